// A native game session over a real page in a real script realm: the page asks for pointer lock, the
// session's composition decides and Escape, focus loss or the chrome end it; the page asks which input
// the player uses. A window under Xvfb on lavapipe.

#include "BundleFixture.h"
#include "HostTestSupport.h"
#include "RealRealmSession.h"
#include "os/InputSystem.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/NativeGameSession.h"
#include "tovarin/player_core/SessionChrome.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace tovarin::player_core {
namespace {

namespace gt = game_host::test;

// The page writes what it sees into log, which the tests read and empty through taken(). Each
// mousedown asks for the lock, so a test gets it again with another click. The change and error
// events and the promise's outcome are logged apart, so their order can be checked as well.
constexpr std::string_view kLockPage = R"JS(
globalThis.log = [];
document.addEventListener('pointerlockchange', () =>
  log.push('change ' + (document.pointerLockElement === document.body ? 'body' : 'none')));
document.addEventListener('pointerlockerror', () => log.push('error'));
window.addEventListener('mousedown', () => {
  const asked = document.body.requestPointerLock();
  if (asked && asked.then) asked.then(() => log.push('resolved'), () => log.push('rejected'));
});
window.addEventListener('mousemove', (e) =>
  log.push('move ' + e.movementX + ',' + e.movementY + ' at ' + e.clientX + ',' + e.clientY));
window.addEventListener('keydown', (e) => log.push('keydown ' + e.key));
window.addEventListener('keyup', (e) => log.push('keyup ' + e.key));
)JS";

// The page as the only file of a bundle, with the permission when the game declares it.
std::shared_ptr<const bundle_loader::InstalledBundle> lockBundle(const std::filesystem::path& dir,
                                                                 bool permitted) {
    const gt::FixtureFile page{"main.js", std::string(kLockPage), bundle_loader::BundleContentRole::entry,
                               "text/javascript"};
    std::filesystem::create_directories(dir / "bundle");
    std::ofstream(dir / "bundle" / page.path, std::ios::binary) << page.text;
    auto data = std::make_shared<bundle_loader::InstalledBundle::Data>();
    data->identity = std::string(64, 'b');
    data->path = dir / "bundle";
    data->manifest.schemaVersion = 4;
    data->manifest.id = "lock-game";
    data->manifest.capabilityProfile = "vor-uzaduzov-urezode/2";
    if (permitted)
        data->manifest.permissions.push_back(bundle_loader::GamePermission::pointerLock);
    // The index maps the path to position 0 of contents, so the page must stay the first entry
    // there. Both the manifest's entry and the graph's entry are copies of that same record.
    data->contentIndex.emplace(page.path, 0);
    data->contents.push_back(gt::describe(page));
    data->manifest.entry = data->contents.back();
    data->manifest.inProcessGraph.emplace();
    data->manifest.inProcessGraph->entry = data->contents.back();
    return std::make_shared<bundle_loader::InstalledBundle>(std::move(data));
}

os::NativeInputIdentity windowInput() {
    static double timestamp = 0;
    os::NativeInputIdentity identity;
    identity.window = 1;
    identity.source = 1;
    // The counter is static, so each event made here is later than the one before, across sessions
    // and tests in the process.
    identity.timestamp = ++timestamp;
    return identity;
}

// Only the press is made. The tests send no matching release, since the page asks for the lock on
// mousedown.
os::InputEvent press(std::int32_t x, std::int32_t y) {
    os::MouseButtonEvent e;
    e.x = x;
    e.y = y;
    e.button = os::MouseButton::Left;
    e.state = os::kMouseButtonPressed;
    e.buttons = 1;
    e.identity = windowInput();
    return e;
}

// What the window layer reports in relative mode: the motion, the position where it was.
os::InputEvent motion(std::int32_t x, std::int32_t y, double dx, double dy) {
    os::MouseMoveEvent e;
    e.x = x;
    e.y = y;
    e.movementX = dx;
    e.movementY = dy;
    e.identity = windowInput();
    return e;
}

os::InputEvent escape(std::int32_t state) {
    os::KeyboardEvent e;
    e.keyCode = os::KeyCode::Escape;
    e.key = "Escape";
    e.code = "Escape";
    e.state = state;
    e.identity = windowInput();
    return e;
}

// Fixture for one session at a time on a real window. Events go in through route(), which asks the
// session first and the game second; advance() runs the frames in which the page reacts; taken()
// and evaluated() read the page's realm. provider_ is filled through config() and belongs to the
// session built from it, so the helpers speak to the latest one.
class RealRealmSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
        gpu_ = std::make_unique<gt::GpuWindow>(160, 120);
        ASSERT_TRUE(gpu_->device && static_cast<bool>(gpu_->frames));
        dir_ = gt::fixtureDirectory("pointer-lock");
        input_ = std::make_unique<os::InputSystem>();
    }
    void TearDown() override {
        // The session goes first because it uses the window and the input system. The device must
        // then be idle before the window is dropped. gpu_ is checked because TearDown also runs
        // after an assertion in SetUp has failed.
        session_.reset();
        if (gpu_ && gpu_->device)
            gpu_->device->waitIdle();
        gpu_.reset();
        std::filesystem::remove_all(dir_);
    }

    NativeGameSessionConfig config(bool permitted) {
        NativeGameSessionConfig c = test::realRealmSessionConfig(*gpu_, *input_, dir_, "lock-game", provider_);
        // The bundle is written anew on each call, so a test can build a second session with
        // another permission in the same directory.
        c.bundle = lockBundle(dir_, permitted);
        return c;
    }

    void advance(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            game_host::ConsoleFrameRequest request;
            request.presentWanted = true;
            (void)session_->advance(request);
        }
    }
    void runUntilRunning() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Start-up needs an unknown number of frames. The loop also stops on Failed, so a broken
        // start is reported at once and not after ten seconds.
        while (session_->host()->state() != game_host::VadiDadiState::Running &&
               session_->host()->state() != game_host::VadiDadiState::Failed &&
               std::chrono::steady_clock::now() < end) {
            advance();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(session_->host()->state(), game_host::VadiDadiState::Running);
    }
    // The supervisor's order, then the game for what no stage took.
    bool route(const os::InputEvent& event) {
        // True means the session took the event and the game did not get it. The host's own answer
        // is dropped, so false says only that neither session stage wanted it.
        if (session_->routeCatalogReturnShortcut(event) || session_->routeCatalogReturnControl(event))
            return true;
        (void)session_->host()->routeInput(event);
        return false;
    }
    // The page's log since the last call.
    std::string taken() {
        js_runtime::Realm* realm = provider_ != nullptr ? provider_->realm() : nullptr;
        if (realm == nullptr)
            return "<no realm>";
        // splice(0) returns the entries and empties the log in one step, so each check sees only
        // what happened since the last one.
        return realm->toString(realm->evaluate("log.splice(0).join('; ')", "tovarin-test://probe.js"));
    }
    std::string evaluated(std::string_view expression) {
        js_runtime::Realm* realm = provider_ != nullptr ? provider_->realm() : nullptr;
        return realm ? realm->toString(realm->evaluate(expression, "tovarin-test://probe.js")) : "<no realm>";
    }
    // A click that asks for the lock, and the frames that answer it.
    void askForTheLock() {
        // The position matters: the page's pointer stays at 40,30 for as long as the lock holds,
        // and later checks expect it there.
        EXPECT_FALSE(route(press(40, 30)));
        advance(3);
    }
    // The lock needs both: capture and confinement. The release checks expect this to be false,
    // which means at least one of them has ended.
    bool nativelyHeld() const { return input_->isMouseCaptureActive() && input_->isMouseConfinementActive(); }

    gt::LogLines log_;
    std::unique_ptr<gt::GpuWindow> gpu_;
    std::filesystem::path dir_;
    std::unique_ptr<os::InputSystem> input_;
    std::unique_ptr<NativeGameSession> session_;
    game_host::JsRuntimeGuestRealmProvider* provider_ = nullptr;
};

// Follows one session through lock, relative motion, Escape, a second lock with a lost key
// release, and free motion again.
TEST_F(RealRealmSessionTest, TheGameGetsTheLockMovesRelativelyAndEscapeEndsIt) {
    session_ = std::make_unique<NativeGameSession>(config(true));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    EXPECT_FALSE(session_->pointerLockActive());
    askForTheLock();
    EXPECT_TRUE(session_->pointerLockActive());
    EXPECT_TRUE(nativelyHeld()) << "the native pointer is captured and confined";
    // The order is part of the check: the change event reaches the page before the promise
    // resolves.
    EXPECT_EQ(taken(), "change body; resolved");

    // Locked, the page sees only the motion; the pointer stays where the lock took it.
    EXPECT_FALSE(route(motion(90, 70, 5, -3)));
    advance();
    // The event's own position differs each time, 90,70 and then 10,10, yet the page must see
    // 40,30 with only the movement values passed on.
    EXPECT_FALSE(route(motion(10, 10, -2, 4)));
    advance();
    EXPECT_EQ(taken(), "move 5,-3 at 40,30; move -2,4 at 40,30");

    // Escape ends the lock; neither its press, its repeats nor its release reach the game.
    EXPECT_TRUE(route(escape(os::kKeyPressed)));
    // Checked before another frame runs: the session ends the lock while routing the key. The page
    // hears of it in the frames that follow.
    EXPECT_FALSE(session_->pointerLockActive());
    EXPECT_FALSE(nativelyHeld());
    os::InputEvent repeat = escape(os::kKeyPressed);
    std::get<os::KeyboardEvent>(repeat).repeated = true;
    EXPECT_TRUE(route(repeat));
    // Once Escape has ended the lock, the session keeps taking that key until it is released.
    // Otherwise the game would get a repeat or a release without the press.
    EXPECT_TRUE(route(escape(os::kKeyReleased)));
    advance(2);
    EXPECT_EQ(taken(), "change none");
    // The next Escape is the game's again.
    EXPECT_FALSE(route(escape(os::kKeyPressed)));
    EXPECT_FALSE(route(escape(os::kKeyReleased)));
    advance();
    EXPECT_EQ(taken(), "keydown Escape; keyup Escape");

    // An Escape whose release was lost with the focus does not swallow the next one.
    askForTheLock();
    ASSERT_TRUE(session_->pointerLockActive());
    (void)taken();
    // This press has no release: the focus goes away first. If the session still waited for it,
    // the next Escape would be taken from the game.
    EXPECT_TRUE(route(escape(os::kKeyPressed)));
    os::InputFocusEvent lost;
    lost.identity = windowInput();
    (void)route(lost);
    os::InputFocusEvent back;
    back.focused = true;
    back.identity = windowInput();
    (void)route(back);
    EXPECT_FALSE(route(escape(os::kKeyPressed)));
    EXPECT_FALSE(route(escape(os::kKeyReleased)));
    advance(2);
    const std::string after = taken();
    // Searched for and not compared whole, because the log also holds the entries from the end of
    // the lock.
    EXPECT_NE(after.find("keydown Escape; keyup Escape"), std::string::npos) << after;

    // Unlocked, motion is measured from the pointer's own positions again.
    EXPECT_FALSE(route(motion(50, 30, 0, 0)));
    // Both events carry a movement of 0,0, so 3,4 can only come from the positions: 53 - 50 and 34
    // - 30. The first motion just sets the starting point.
    EXPECT_FALSE(route(motion(53, 34, 0, 0)));
    advance();
    const std::string unlocked = taken();
    EXPECT_NE(unlocked.find("move 3,4 at 53,34"), std::string::npos) << unlocked;
}

// Runs several ways of ending the lock on one session. Each has to leave it ready for another
// click, or the next case cannot get the lock.
TEST_F(RealRealmSessionTest, FocusLossTheChromeThePageAndShutdownReleaseTheLock) {
    NativeGameSessionConfig c = config(true);
    c.sessionMenuMode = 1;
    // The offer of a return to the catalogue, the menu mode and the exit callback are set for this
    // test, which uses both the shortcut and the session menu.
    c.request.catalogReturnOffered = true;
    c.request.callbacks.onExit = [](SessionEndReason) {};
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    advance();

    const auto focusLost = [&] {
        os::InputFocusEvent lost;
        lost.focused = false;
        lost.identity = windowInput();
        EXPECT_FALSE(route(lost)) << "the game hears of the lost focus too";
        // The focus is given back so that the next case starts with a focused window.
        os::InputFocusEvent back;
        back.focused = true;
        back.identity = windowInput();
        (void)route(back);
    };
    const auto shortcut = [&] {
        os::KeyboardEvent l;
        l.keyCode = os::KeyCode::KeyL;
        l.key = "L";
        l.code = "KeyL";
        l.state = os::kKeyPressed;
        l.modifiers.control = true;
        l.modifiers.shift = true;
        l.identity = windowInput();
        EXPECT_TRUE(route(l));
        EXPECT_TRUE(session_->catalogReturnConfirmationOpen()) << "the confirmation opens over a locked game";
        // The confirmation is closed again, as it would otherwise still be open when the next case
        // clicks into the game.
        session_->cancelCatalogReturnProgress();
    };
    const auto menu = [&] {
        // Losing the controller opens the session menu. It stays open here; the loop closes it
        // after the lock has been checked.
        session_->controllerLost();
        EXPECT_TRUE(session_->sessionMenuOpen());
    };
    const auto pageExits = [&] {
        (void)evaluated("document.exitPointerLock()");
        // The page's own exit takes effect through frames, so unlike the other releases this one
        // runs some before it returns.
        advance(2);
        // The host hears of it too: the pointer moves freely again.
        EXPECT_FALSE(route(motion(50, 30, 0, 0)));
        advance();
        // The page sees 3,4 only if the host has also left relative mode, because the event itself
        // reports a movement of 0,0.
        EXPECT_FALSE(route(motion(53, 34, 0, 0)));
        advance();
    };
    struct Case {
        const char* name;
        std::function<void()> release;
        // Further text the page's log must contain; null when the end of the lock is enough.
        const char* alsoSeen = nullptr;
    };
    for (const Case& each :
         {Case{"focus loss", focusLost}, Case{"session menu", menu}, Case{"shortcut", shortcut},
          Case{"the page's own exit", pageExits, "move 3,4 at 53,34"}}) {
        SCOPED_TRACE(each.name);
        askForTheLock();
        ASSERT_TRUE(session_->pointerLockActive());
        EXPECT_TRUE(nativelyHeld());
        EXPECT_FALSE(session_->catalogReturnControlRect()) << "no close button over a locked game";
        (void)taken();
        each.release();
        // No frame runs between the release and this check, so focus loss, menu and shortcut must
        // free the pointer at once.
        EXPECT_FALSE(session_->pointerLockActive());
        EXPECT_FALSE(nativelyHeld());
        if (session_->sessionMenuOpen()) {
            // Closed again with the gamepad's B, as a player would: the pad counts once seen at rest.
            os::StandardGamepadRecord b;
            b.kind = os::StandardGamepadRecordKind::Snapshot;
            (void)route(b);
            // Three snapshots are needed: at rest, B down, B up. The menu is expected to be closed
            // after the last one.
            b.buttons[GamepadSessionMenu::kButtonB].pressed = true;
            (void)route(b);
            b.buttons[GamepadSessionMenu::kButtonB].pressed = false;
            (void)route(b);
            ASSERT_FALSE(session_->sessionMenuOpen());
        }
        advance(2);
        const std::string seen = taken();
        // The log may hold more than this, such as the motion of the page's own exit, so the entry
        // is searched for.
        EXPECT_NE(seen.find("change none"), std::string::npos) << seen;
        if (each.alsoSeen != nullptr) {
            EXPECT_NE(seen.find(each.alsoSeen), std::string::npos) << seen;
        }
    }

    askForTheLock();
    ASSERT_TRUE(nativelyHeld());
    // Shut down with the lock still held, and checked while the session object exists, so it is
    // shutdown() and not the destructor that frees the pointer.
    session_->shutdown();
    EXPECT_FALSE(nativelyHeld()) << "an ended session leaves the pointer free";
}

// An Escape that only the realm's input layer sees (no session routing before it) ends the lock
// there; the native capture ends with it and the game hears the change, not the key.
TEST_F(RealRealmSessionTest, AnEscapeTheRealmsInputLayerTakesAlsoEndsTheNativeCapture) {
    session_ = std::make_unique<NativeGameSession>(config(true));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    askForTheLock();
    ASSERT_TRUE(session_->pointerLockActive());
    ASSERT_TRUE(nativelyHeld());
    (void)taken();
    (void)session_->host()->routeInput(escape(os::kKeyPressed));
    (void)session_->host()->routeInput(escape(os::kKeyReleased));
    // The events went straight to the host, past route(). The native state is therefore checked
    // after some frames and not directly after the key.
    advance(3);
    EXPECT_FALSE(session_->pointerLockActive());
    EXPECT_FALSE(nativelyHeld()) << "the pointer is free again";
    // One entry only: neither the press nor the release of this Escape may show up as a key event.
    EXPECT_EQ(taken(), "change none");
}

TEST_F(RealRealmSessionTest, WithoutThePermissionOrWithoutInputNothingIsLocked) {
    session_ = std::make_unique<NativeGameSession>(config(false));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    askForTheLock();
    EXPECT_FALSE(session_->pointerLockActive());
    EXPECT_FALSE(nativelyHeld());
    // A refusal is an answer: the page gets the error event first and then the rejected promise.
    // Compare the handoff session below, where it gets neither.
    EXPECT_EQ(taken(), "error; rejected");
    session_->shutdown();
    // The first session is gone before the second is made, as both use the same window and input
    // system.
    session_.reset();

    // A session that does not own the input yet (a handoff launch) leaves the request unanswered.
    NativeGameSessionConfig c = config(true);
    c.request.handoffLaunch = true;
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    (void)session_->host()->routeInput(press(40, 30));
    advance(3);
    EXPECT_FALSE(session_->pointerLockActive());
    EXPECT_FALSE(nativelyHeld());
    // An empty log means no change, no error and a promise that is still open: the request was
    // neither granted nor refused.
    EXPECT_EQ(taken(), "");
}

// The same real realm asks the session which input the player uses and which pad is theirs.
TEST_F(RealRealmSessionTest, TheGameAsksWhichInputThePlayerUses) {
    // The test keeps a share of the state that the session reads. It can feed events in through
    // observe(), without routing them, and see the page's answers change.
    auto state = std::make_shared<ActiveInputState>(ActiveInputKind::Pointer);
    NativeGameSessionConfig c = config(false);
    c.activeInputState = state;
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    const std::string_view ask =
        "__tovarinNativeConsole.activeInput() + ' ' + __tovarinNativeConsole.activeGamepadIndex()";
    EXPECT_EQ(evaluated(ask), "pointer null");

    // One base time with steps of whole seconds keeps the observations in order without any
    // waiting.
    const auto now = ActiveInputState::Clock::now();
    os::StandardGamepadRecord pad;
    pad.id = "pad";
    pad.kind = os::StandardGamepadRecordKind::Connected;
    state->observe(pad, now);
    pad.kind = os::StandardGamepadRecordKind::Snapshot;
    state->observe(pad, now + std::chrono::seconds(1));
    // The pad is first connected and seen at rest, then a button goes down. After that press the
    // active kind must be the gamepad.
    pad.buttons[0].pressed = true;
    pad.buttons[0].value = 1.0;
    state->observe(pad, now + std::chrono::seconds(2));
    ASSERT_EQ(state->activeKind(), ActiveInputKind::Gamepad);
    EXPECT_EQ(evaluated(ask), "gamepad " + std::to_string(state->selectedGamepadSlot()));

    os::KeyboardEvent key;
    // Keyboard input counts as the pointer kind; there is no kind of its own for it in the answer.
    key.keyCode = os::KeyCode::KeyA;
    key.state = os::kKeyPressed;
    state->observe(key, now + std::chrono::seconds(3));
    ASSERT_EQ(state->activeKind(), ActiveInputKind::Pointer);
    EXPECT_EQ(evaluated("__tovarinNativeConsole.activeInput()"), "pointer") << "asked again, not remembered";
    session_->shutdown();
    session_.reset();

    // Without the shell's record the game is not offered the questions.
    session_ = std::make_unique<NativeGameSession>(config(false));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    // The function itself is absent, not just without a result, so a page can test for it with
    // typeof before it asks.
    EXPECT_EQ(evaluated("typeof __tovarinNativeConsole.activeInput"), "undefined");
}

// A launcher realm composed by the session hears what the device offers.
TEST_F(RealRealmSessionTest, ALauncherRealmIsToldWhatTheDeviceOffers) {
    struct Case {
        bool finePointer;
        std::uint32_t touchPoints;
        InputPreference preference;
        const char* expected;
    };
    // The two cases differ in each input, so a fixed answer could not pass both. Touch is false
    // for 0 touch points and true for 5; textControls is false in both. The preference is read
    // from two objects, which must agree.
    for (const Case& c :
         {Case{false, 0, InputPreference::gamepad, R"([false,false,false,"gamepad","gamepad"])"},
          Case{true, 5, InputPreference::touch, R"([true,true,false,"touch","touch"])"}}) {
        SCOPED_TRACE(c.expected);
        // this-> is needed because the new variable is also named config and hides the method,
        // even within its own initializer.
        NativeGameSessionConfig config = this->config(false);
        config.request.kind = SessionKind::Launcher;
        config.request.viewport.maxTouchPoints = c.touchPoints;
        config.finePointer = c.finePointer;
        config.inputPreference = c.preference;
        session_ = std::make_unique<NativeGameSession>(std::move(config));
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        // Each case has a new session with its own realm, so declaring c again does not clash with
        // the case before.
        EXPECT_EQ(
            evaluated("const c = tovarinLauncherV2.capabilities; JSON.stringify([c.finePointer, c.touch, "
                      "c.textControls, tovarinLauncherV2.preferredInput, tovarinInput.preferredInput])"),
            c.expected);
        session_->shutdown();
        session_.reset();
    }
}

} // namespace
} // namespace tovarin::player_core
