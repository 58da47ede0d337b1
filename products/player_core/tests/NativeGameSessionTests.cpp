// A native game session over a real game host: a scripted provider on a real script realm, a real
// device and frame controller, a window under Xvfb on lavapipe.

#include "HostTestSupport.h"
#include "TestBundles.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/ota_delivery/OtaBundleLease.h"
#include "tovarin/player_core/NativeGameSession.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "tovarin/player_core/SessionChrome.h"
#include "tovarin/player_core/StagedBundlePreparationService.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovarin::player_core {
namespace {

using game_host::GuestTeardownIntent;
namespace gt = game_host::test;

// Drives one game session through the calls a supervisor would make: build a config, start,
// advance frame by frame, route input, shut down. What the session does is read back from the
// shared state_ that the scripted provider works on, from the log, from the shell's display items
// and from the counters fed by the config's callbacks. The counts in state_ add up over the
// sessions of one test, so tests compare against an earlier reading or clear a list first. Input
// tests ask the shortcut stage before the control stage, and text drawn by the shell is checked
// after an advance. Two tests near the middle let a session factory create the sessions, covering
// bundle preparation and the choice of launcher.
class NativeGameSessionTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but not TearDown, so TearDown has to cope with a
    // gpu_ that was never created.
    void SetUp() override {
        ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
        // The window has the same 160 by 120 size as the viewport that config() requests, which is
        // why tests can use fixed points such as (2, 110) as places inside the game.
        gpu_ = std::make_unique<gt::GpuWindow>(160, 120);
        ASSERT_TRUE(gpu_->device && static_cast<bool>(gpu_->frames));
        state_ = std::make_shared<gt::ScriptState>();
    }
    void TearDown() override {
        // The session goes first because its config holds raw pointers to the host, the device and
        // the frame controller that gpu_ owns. Then the device runs idle, and only then is gpu_
        // released.
        session_.reset();
        if (gpu_ && gpu_->device) {
            gpu_->device->waitIdle();
        }
        gpu_.reset();
    }

    // Builds the plain case: a game with no catalogue return offered and no touch controls
    // declared. Tests change the returned config before moving it into a session. The callbacks
    // capture the fixture, so a session made from it must be gone before the fixture is.
    NativeGameSessionConfig config(std::string profile = "vor-uzaduzov-urezode/3") {
        bundle_loader::GameManifest manifest;
        manifest.id = "sky-garden";
        manifest.capabilityProfile = std::move(profile);
        NativeGameSessionConfig c;
        c.label = "Brevane";
        // Each call gives the same path within a test, so whatever one session saves under it is
        // there for the next session of that test.
        c.stateRoot = gpu_->stateDirectory / "state";
        c.gpuHost = gpu_->host.get();
        c.renderDevice = gpu_->device.get();
        c.frameController = &gpu_->frames;
        c.bundle = gt::installedBundle(std::move(manifest));
        // state_ is read when config() runs. A test that wants a fresh ScriptState has to replace
        // state_ before calling config(), or the new session reports into the old one.
        c.providerFactory = gt::ScriptedProvider::factory(state_);
        c.instanceId = "ab";
        c.request.gameId = "sky-garden";
        c.request.kind = SessionKind::Game;
        c.request.viewport.width = 160;
        c.request.viewport.height = 120;
        c.request.callbacks.onGameRunning = [this] { ++running_; };
        c.request.callbacks.onFailure = [this](const SessionFailure& failure) { failures_.push_back(failure); };
        c.sessionEndingCallback = [this] { ++endings_; };
        return c;
    }

    // Runs one frame with presentation wanted. The result is empty when the session has not
    // started or has been shut down, which tests use as a check of its own. session_ itself must
    // not be null.
    std::optional<game_host::ConsoleFrameOutcome> advance() {
        game_host::ConsoleFrameRequest request;
        request.presentWanted = true;
        return session_->advance(request);
    }

    // Advances at most ten frames, so a game that never gets to Running fails the test instead of
    // hanging it. The session must have been started, since host() is dereferenced. A failed
    // ASSERT leaves only this helper; the calling test carries on with its next line.
    void runUntilRunning() {
        for (int i = 0; i < 10 && session_->host()->state() != game_host::VadiDadiState::Running; ++i) {
            ASSERT_TRUE(advance());
        }
        ASSERT_EQ(session_->host()->state(), game_host::VadiDadiState::Running);
    }

    gt::LogLines log_;
    std::unique_ptr<gt::GpuWindow> gpu_;
    // Shared with the provider. Tests set pendingFailure or pollsUntilPrepared to steer the
    // script, and read teardowns, inputReleases, pauseState, received and published to see what
    // reached the game.
    std::shared_ptr<gt::ScriptState> state_;
    // Its callbacks write to the counters and the list declared below, which C++ destroys before
    // this member. TearDown therefore resets the session while they are still alive.
    std::unique_ptr<NativeGameSession> session_;
    int running_ = 0;
    // Counts sessionEndingCallback calls over all sessions of a test, so a test that runs several
    // sessions sets it back to zero itself.
    int endings_ = 0;
    std::vector<SessionFailure> failures_;
};

// Follows one session through its whole life: unstarted, started, refused a second start, running,
// shut down, and shut down again. The checks after shutdown() matter because the host is null by
// then, and these calls must still answer without it.
TEST_F(NativeGameSessionTest, StartsAdvancesToRunningAndEndsOnce) {
    state_->pollsUntilPrepared = 2;
    session_ = std::make_unique<NativeGameSession>(config());
    EXPECT_EQ(session_->host(), nullptr);
    EXPECT_FALSE(advance()); // not started: no frame policy
    ASSERT_TRUE(session_->start());
    EXPECT_EQ(log_.count("Brevane launched bundle 'sky-garden'."), 1u);
    // config() offers no catalogue return, so the hint about the shortcut must not be logged. The
    // test that does offer it expects the full hint exactly once.
    EXPECT_EQ(log_.count("return to the game catalog"), 0u);
    EXPECT_TRUE(session_->inputActive());

    // The refused start must report an error and leave the first start's host in place. The result
    // is asserted to be a failure before error() is read, because there is only an error to read
    // in that case.
    const auto second = session_->start();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, 1u);
    EXPECT_EQ(second.error().message, "Native game session can start only once");
    ASSERT_NE(session_->host(), nullptr); // the running session is untouched

    runUntilRunning();
    EXPECT_EQ(running_, 1);
    (void)advance();
    EXPECT_EQ(running_, 1); // only the transition counts

    session_->shutdown();
    EXPECT_EQ(session_->host(), nullptr);
    // The first shutdown tears the guest down and reports the ending. The second must not tear it
    // down again, so the count stays at 1.
    EXPECT_EQ(state_->teardowns, 1u);
    EXPECT_EQ(endings_, 1);
    session_->shutdown();
    EXPECT_EQ(state_->teardowns, 1u);
    EXPECT_FALSE(advance());
    // The game id and kind remain readable after shutdown, while handoffReady() falls back to
    // false.
    EXPECT_EQ(session_->gameId(), "sky-garden");
    EXPECT_EQ(session_->kind(), SessionKind::Game);
    EXPECT_FALSE(session_->handoffReady());
    // With no host left there is nothing to put to sleep, and that counts as success, so a caller
    // passing on a sleep report need not know whether the session has ended.
    EXPECT_TRUE(session_->setSystemSleeping(true));
}

// The intent set last before shutdown() decides whether sessionEndingCallback fires. A launcher
// handoff silences it and gives up input at once, before any shutdown. Setting the intent back to
// None undoes both, as the last row shows: handoff then None gives one ending and active input.
TEST_F(NativeGameSessionTest, TeardownIntentChoosesWhatShutdownDoes) {
    struct Case {
        // Applied in order after the game is running. The empty list stands for a session whose
        // intent is never touched.
        std::vector<GuestTeardownIntent> intents;
        int endings;
        bool inputActiveBeforeShutdown;
    };
    const Case cases[] = {
        {{}, 1, true},
        {{GuestTeardownIntent::ReturnToCatalogue}, 1, true},
        {{GuestTeardownIntent::LauncherHandoff}, 0, false},
        {{GuestTeardownIntent::LauncherHandoff, GuestTeardownIntent::LauncherHandoff}, 0, false},
        {{GuestTeardownIntent::LauncherHandoff, GuestTeardownIntent::None}, 1, true},
    };
    for (const Case& c : cases) {
        // The counter runs on across sessions, so without this the second row would see 2 endings
        // where it expects 1.
        endings_ = 0;
        session_ = std::make_unique<NativeGameSession>(config());
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        for (const GuestTeardownIntent intent : c.intents) {
            session_->setTeardownIntent(intent);
        }
        EXPECT_EQ(session_->inputActive(), c.inputActiveBeforeShutdown);
        session_->shutdown();
        EXPECT_EQ(endings_, c.endings);
        // Destroys the session before the next round builds another. Assigning over session_ alone
        // would construct the new session while the old one still existed, both on the same device
        // and frame controller.
        session_.reset();
    }
}

// A session launched by handoff runs and draws without input while the previous session still has
// it. Input passes over only when commitHandoffPresentation() is called and its callback reports
// success.
TEST_F(NativeGameSessionTest, HandoffLaunchOwnsNoInputUntilItsPresentationIsCommitted) {
    NativeGameSessionConfig c = config();
    c.request.handoffLaunch = true;
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    EXPECT_FALSE(session_->inputActive());
    runUntilRunning();
    // Readiness may come some frames after Running, so up to ten more frames are allowed before
    // the test gives up.
    for (int i = 0; i < 10 && !session_->handoffReady(); ++i) {
        (void)advance();
    }
    ASSERT_TRUE(session_->handoffReady());
    // A callback that returns false leaves the session as it was, without input but still able to
    // commit. The next call on the same session proves this by succeeding.
    EXPECT_FALSE(session_->commitHandoffPresentation([] { return false; }));
    EXPECT_FALSE(session_->inputActive());
    EXPECT_TRUE(session_->commitHandoffPresentation([] { return true; }));
    EXPECT_TRUE(session_->inputActive());
}

// Builds a key event, where chord holds control and shift together as the catalogue and system
// menu shortcuts need. The event's code string is not filled in, so this helper does not suit
// checks made with keysSeen().
os::InputEvent keyEvent(os::KeyCode code, std::int32_t state, bool chord = false) {
    os::KeyboardEvent event;
    event.keyCode = code;
    event.state = state;
    event.modifiers.control = chord;
    event.modifiers.shift = chord;
    return event;
}

// Builds one half of a click, the press unless told otherwise. A full click takes a second event
// with the released state, which matters because the close button acts on the release.
os::InputEvent clickAt(std::int32_t x, std::int32_t y, std::int32_t state = os::kMouseButtonPressed) {
    os::MouseButtonEvent event;
    event.x = x;
    event.y = y;
    event.state = state;
    return event;
}

// Looks for a text item that equals the whole string, so "Touch opacity: 50%" is not found in a
// dialog that shows another percentage. Tests advance a frame after a change before asking, so
// that the shell has drawn the new state.
bool shellShows(const game_host::VadiDadi& host, std::string_view text) {
    for (const dom_core::DisplayItem& item : host.shellItems()) {
        if (item.kind == dom_core::DisplayItemKind::Text && item.text == text) return true;
    }
    return false;
}

// Covers the keyboard way out: the shortcut opens a confirmation, Escape and Enter both dismiss
// it, and only a click on its exit button reports UserExit. It then checks the progress display
// that follows and that a shut down session takes no keys.
TEST_F(NativeGameSessionTest, TheShortcutAsksFirstAndAConfirmedExitReturnsToTheCatalogue) {
    std::vector<SessionEndReason> exits;
    NativeGameSessionConfig c = config();
    c.request.catalogReturnOffered = true;
    c.request.callbacks.onExit = [&](SessionEndReason reason) { exits.push_back(reason); };
    // Copied before the config is moved into the session, because the position of the exit button
    // is worked out from it later.
    const dom_core::ViewportState viewport = c.request.viewport;
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    EXPECT_EQ(log_.count("Press Cmd/Ctrl+Shift+L to return to the game catalog."), 1u);
    runUntilRunning();
    // True means the chrome took the event and the game must not get it. The || asks the second
    // stage only when the first declines, so no event is handled twice.
    const auto route = [&](const os::InputEvent& event) {
        // The supervisor's order: the first stage, then the control.
        return session_->routeCatalogReturnShortcut(event) || session_->routeCatalogReturnControl(event);
    };

    // Keys that are not the chrome's are the game's.
    EXPECT_FALSE(route(keyEvent(os::KeyCode::Enter, os::kKeyPressed)));
    // The same key as the shortcut but without control and shift, so it has to stay with the game.
    EXPECT_FALSE(route(keyEvent(os::KeyCode::KeyL, os::kKeyPressed)));

    // The start and the first frames may already have released input, so the test compares with
    // this reading and not with zero.
    const std::uint32_t releases = state_->inputReleases;
    // Calls the first stage directly, not through route, to show that the shortcut is taken there
    // and does not depend on the control stage.
    EXPECT_TRUE(session_->routeCatalogReturnShortcut(keyEvent(os::KeyCode::KeyL, os::kKeyPressed, true)));
    EXPECT_TRUE(session_->catalogReturnConfirmationOpen());
    EXPECT_GT(state_->inputReleases, releases) << "the game lets go of its held input";
    EXPECT_TRUE(route(keyEvent(os::KeyCode::KeyL, os::kKeyReleased, true))) << "the open confirmation takes it";
    (void)advance();
    EXPECT_TRUE(shellShows(*session_->host(), "Exit game?"));

    // Escape keeps playing; nothing ended.
    EXPECT_TRUE(route(keyEvent(os::KeyCode::Escape, os::kKeyPressed)));
    EXPECT_FALSE(session_->catalogReturnConfirmationOpen());
    (void)advance();
    EXPECT_FALSE(shellShows(*session_->host(), "Exit game?")) << "the dismissed dialog is redrawn away";
    EXPECT_TRUE(exits.empty());

    // Enter stays as well: a held Enter must never leave the game.
    (void)route(keyEvent(os::KeyCode::KeyL, os::kKeyReleased, true));
    // The dismissed confirmation can be opened again by the same shortcut, and each reopening here
    // follows a release of the key.
    ASSERT_TRUE(route(keyEvent(os::KeyCode::KeyL, os::kKeyPressed, true)));
    EXPECT_TRUE(route(keyEvent(os::KeyCode::Enter, os::kKeyPressed)));
    EXPECT_FALSE(session_->catalogReturnConfirmationOpen());
    EXPECT_TRUE(exits.empty());
    (void)route(keyEvent(os::KeyCode::KeyL, os::kKeyReleased, true));
    ASSERT_TRUE(route(keyEvent(os::KeyCode::KeyL, os::kKeyPressed, true)));
    // The rectangle is computed from the viewport alone, so it matches the dialog on screen only
    // because the session was given the same viewport. Aiming at the centre keeps the truncation
    // to whole pixels harmless.
    const dom_core::CssRect exit = CatalogReturnControl::exitRect(viewport);
    const auto ex = static_cast<std::int32_t>(exit.x + exit.width / 2);
    const auto ey = static_cast<std::int32_t>(exit.y + exit.height / 2);
    EXPECT_TRUE(route(clickAt(ex, ey)));
    // The release belongs to the confirmation as well. If it were passed on, the game would see a
    // button go up that it never saw go down.
    EXPECT_TRUE(route(clickAt(ex, ey, os::kMouseButtonReleased)));
    // Exactly one exit for the whole test so far: the dismissals by Escape and Enter must have
    // added none.
    EXPECT_EQ(exits, std::vector<SessionEndReason>{SessionEndReason::UserExit});
    // The session sets the intent itself when the exit is confirmed, so the later shutdown already
    // knows that it leads back to the catalogue.
    EXPECT_EQ(session_->teardownIntent(), GuestTeardownIntent::ReturnToCatalogue);

    // The supervisor shows the return while the launcher starts, and may take it back.
    session_->beginCatalogReturnProgress();
    EXPECT_TRUE(session_->catalogReturnProgressActive());
    EXPECT_TRUE(route(keyEvent(os::KeyCode::Enter, os::kKeyPressed))) << "no second exit while returning";
    EXPECT_EQ(exits.size(), 1u);
    (void)advance();
    EXPECT_TRUE(shellShows(*session_->host(), "Exiting the game\u2026"));
    // Ends only the progress display. The exit reported earlier is not taken back by this call in
    // the session's callbacks.
    session_->cancelCatalogReturnProgress();
    EXPECT_FALSE(session_->catalogReturnProgressActive());

    session_->shutdown();
    // After shutdown even the full shortcut is declined and there is no control rectangle, so no
    // input is held back by chrome that is no longer drawn.
    EXPECT_FALSE(route(keyEvent(os::KeyCode::KeyL, os::kKeyPressed, true)));
    EXPECT_FALSE(session_->catalogReturnControlRect());
}

// The player turns the performance overlay on and off in the session: Ctrl+Shift+D opens the
// system menu, its "Performance HUD" row toggles the overlay the shell draws; a session whose shell
// draws no overlay offers a row that does nothing.
TEST_F(NativeGameSessionTest, TheSystemMenuTurnsThePerformanceOverlayOnAndOff) {
    // Runs the same key presses with and without a drawing hook. The hook's body is empty since
    // its presence alone decides whether the row does something.
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "overlay drawn" : "no overlay");
        std::vector<bool> shown;
        NativeGameSessionConfig c = config();
        if (drawn)
            c.frameHooks.drawOverlay = [](rhi::CommandBuffer&, const dom_compositor::RenderTargetView&) {};
        // Collects each visibility the session reports, so the test can check the order of the
        // changes as well as their number.
        c.hostBoolCallback = [&](bool visible) { shown.push_back(visible); };
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        // The reference is good only until shutdown(), after which the session has no host. It is
        // not used past that point.
        game_host::VadiDadi& host = *session_->host();
        // Sends the key straight to the host, past the session's two chrome stages, because the
        // system menu belongs to the host. Press and release are followed by one frame, so each
        // step is drawn before the next.
        auto press = [&](os::KeyCode code, bool chord = false) {
            host.routeInput(keyEvent(code, os::kKeyPressed, chord));
            host.routeInput(keyEvent(code, os::kKeyReleased, chord));
            (void)advance();
        };
        press(os::KeyCode::KeyD, true);
        ASSERT_TRUE(host.systemMenuOpen());
        EXPECT_TRUE(shellShows(host, "Performance HUD"));
        // One step down reaches the overlay row. The two Enters then switch it on and off again,
        // which gives {true, false} with a hook and an empty list without one.
        press(os::KeyCode::ArrowDown);
        press(os::KeyCode::Enter);
        press(os::KeyCode::Enter);
        const std::vector<bool> expected = drawn ? std::vector<bool>{true, false} : std::vector<bool>{};
        EXPECT_EQ(shown, expected);
        session_->shutdown();
        // The callback refers to the list declared in this loop round, so the session has to go
        // before the round ends.
        session_.reset();
    }
}

// Covers the pointer and accessibility ways to the same exit. A click needs press and release on
// the button, the open confirmation claims the whole viewport, and gamepad records that arrive
// meanwhile are passed on with nothing held.
TEST_F(NativeGameSessionTest, TheCloseButtonIsHitTestedClickedAndOfferedToAccessibility) {
    std::vector<SessionEndReason> exits;
    NativeGameSessionConfig c = config();
    c.request.catalogReturnOffered = true;
    c.request.callbacks.onExit = [&](SessionEndReason reason) { exits.push_back(reason); };
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();

    const std::optional<dom_core::CssRect> rect = session_->catalogReturnControlRect();
    ASSERT_TRUE(rect);
    const auto x = static_cast<std::int32_t>(rect->x + rect->width / 2);
    const auto y = static_cast<std::int32_t>(rect->y + rect->height / 2);
    EXPECT_TRUE(session_->catalogReturnControlHitTest(x, y));
    // A point near the lower left corner of the 160 by 120 viewport, away from the button. The
    // same point is tested again once the confirmation is open, when it must hit.
    EXPECT_FALSE(session_->catalogReturnControlHitTest(2, 110));
    // The accessibility snapshot has to give the very rectangle used for hit testing, so that
    // assistive tools and the pointer agree on where the button is.
    EXPECT_EQ(session_->catalogReturnAccessibilitySnapshot().close, rect);

    // A click beside the button is the game's; on it, the control's.
    EXPECT_FALSE(session_->routeCatalogReturnShortcut(clickAt(2, 110)));
    EXPECT_FALSE(session_->routeCatalogReturnControl(clickAt(2, 110)));
    // The first stage leaves plain clicks alone, even those on the button. Only the second stage
    // knows the button, so a caller that skipped it would hand the click to the game.
    EXPECT_FALSE(session_->routeCatalogReturnShortcut(clickAt(x, y)));
    EXPECT_TRUE(session_->routeCatalogReturnControl(clickAt(x, y)));
    EXPECT_FALSE(session_->catalogReturnConfirmationOpen()) << "it opens on the release";
    EXPECT_FALSE(session_->routeCatalogReturnShortcut(clickAt(x, y, os::kMouseButtonReleased)));
    EXPECT_TRUE(session_->routeCatalogReturnControl(clickAt(x, y, os::kMouseButtonReleased)));
    EXPECT_TRUE(session_->catalogReturnConfirmationOpen());
    EXPECT_TRUE(session_->catalogReturnControlHitTest(2, 110)) << "the open confirmation covers the game";
    EXPECT_TRUE(session_->catalogReturnAccessibilitySnapshot().exit);

    // A controller change while the control owns the input reaches the game without its buttons.
    os::StandardGamepadRecord gone;
    gone.kind = os::StandardGamepadRecordKind::Disconnected;
    gone.connected = false;
    gone.id = "pad";
    gone.buttons[0] = {1.0, true, true};
    gone.axes[0] = 1.0;
    // Forgets what the game received earlier, so the loop below judges only records that came
    // after the confirmation opened.
    state_->received.clear();
    EXPECT_TRUE(session_->routeCatalogReturnShortcut(gone) || session_->routeCatalogReturnControl(gone));
    (void)advance();
    bool neutral = false;
    for (const os::InputEvent& event : state_->received) {
        if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event)) {
            // Assigned, not accumulated, so the last gamepad record decides. It must still be a
            // disconnect, with button 0 up and axis 0 at rest.
            neutral = record->kind == os::StandardGamepadRecordKind::Disconnected && !record->buttons[0].pressed &&
                      record->axes[0] == 0.0;
        }
    }
    EXPECT_TRUE(neutral);

    // The numbers name the accessible actions: 1 dismisses the confirmation, 0 presses the close
    // button and so opens it again, and 2 confirms the exit. That order leaves exactly one
    // UserExit.
    EXPECT_TRUE(session_->activateCatalogReturnAccessibility(1));
    EXPECT_FALSE(session_->catalogReturnConfirmationOpen());
    EXPECT_TRUE(session_->activateCatalogReturnAccessibility(0));
    EXPECT_TRUE(session_->activateCatalogReturnAccessibility(2));
    EXPECT_EQ(exits, std::vector<SessionEndReason>{SessionEndReason::UserExit});
}

// A change of the close button is due on screen even while the game stands still; activating the
// button as if clicked opens the confirmation, whose confirmation ends the session.
TEST_F(NativeGameSessionTest, TheChromeAsksForAFrameWhenItChangesAndActivatesAsIfClicked) {
    std::vector<SessionEndReason> exits;
    NativeGameSessionConfig c = config();
    c.request.catalogReturnOffered = true;
    c.request.callbacks.onExit = [&](SessionEndReason reason) { exits.push_back(reason); };
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    EXPECT_FALSE(session_->presentationPending()) << "nothing to show before the start";
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    // Gives the first presentation up to three frames to settle. The check after it sets a
    // baseline, without which a pending frame later on could not be put down to the close button.
    for (int i = 0; i < 3 && session_->presentationPending(); ++i) (void)advance();
    ASSERT_FALSE(session_->presentationPending()) << "presented once, nothing is pending";

    const std::uint32_t releases = state_->inputReleases;
    EXPECT_TRUE(session_->activateCatalogReturnControl());
    EXPECT_TRUE(session_->catalogReturnConfirmationOpen());
    EXPECT_GT(state_->inputReleases, releases) << "the confirmation takes the game's input";
    // Opening the confirmation makes a frame due without any change in the game. One advance has
    // to satisfy it, or a caller that draws on demand would never come to rest.
    EXPECT_TRUE(session_->presentationPending());
    (void)advance();
    EXPECT_FALSE(session_->presentationPending());
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(session_->activateCatalogReturnAccessibility(2));
    EXPECT_EQ(exits, std::vector<SessionEndReason>{SessionEndReason::UserExit});
    // Confirming through accessibility must leave the same intent as a click on the exit button,
    // so shutdown takes the same road either way.
    EXPECT_EQ(session_->teardownIntent(), GuestTeardownIntent::ReturnToCatalogue);

    session_->shutdown();
    // A shut down session asks for no frames and has no button to activate. Both calls must cope
    // with the missing host.
    EXPECT_FALSE(session_->presentationPending());
    EXPECT_FALSE(session_->activateCatalogReturnControl());
    session_.reset();

    // Without catalogue return there is nothing to activate.
    session_ = std::make_unique<NativeGameSession>(config());
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    EXPECT_FALSE(session_->activateCatalogReturnControl());
}

// An exit callback alone does not switch the chrome on; catalogue return has to be offered too.
// Here it is not, so the shortcut and a click near the top right corner pass through both stages
// and the rectangle, hit test and accessibility action all come back empty or false.
TEST_F(NativeGameSessionTest, WithoutCatalogueReturnTheChromeTakesNothing) {
    NativeGameSessionConfig c = config();
    int exits = 0;
    c.request.callbacks.onExit = [&](SessionEndReason) { ++exits; };
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    EXPECT_EQ(log_.count("Press Cmd/Ctrl+Shift+L to return to the game catalog."), 0u);
    for (const os::InputEvent& event : {keyEvent(os::KeyCode::KeyL, os::kKeyPressed, true), clickAt(150, 20)}) {
        EXPECT_FALSE(session_->routeCatalogReturnShortcut(event));
        EXPECT_FALSE(session_->routeCatalogReturnControl(event));
    }
    EXPECT_FALSE(session_->catalogReturnControlRect());
    EXPECT_FALSE(session_->catalogReturnControlHitTest(150, 20));
    EXPECT_FALSE(session_->catalogReturnAccessibilitySnapshot().close);
    // Action 0 opens the confirmation when a close button exists. Here it must be refused, not
    // accepted and ignored.
    EXPECT_FALSE(session_->activateCatalogReturnAccessibility(0));
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(session_->sessionMenuOpen());
}

// A game that declares shell regions is told which part of its viewport the close button covers;
// one that does not gets an empty list. Both still receive the new size and visibility after a
// resize.
TEST_F(NativeGameSessionTest, TheGameSeesTheViewportLeftByTheChrome) {
    struct Case {
        // Goes into the manifest's shellUiRegions. The close button itself is offered in both
        // rounds, so the declaration is the only difference.
        bool declared;
        std::size_t regions;
    };
    for (const Case& k : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(k.declared);
        NativeGameSessionConfig c = config();
        c.request.catalogReturnOffered = true;
        bundle_loader::GameManifest manifest;
        manifest.id = "sky-garden";
        manifest.capabilityProfile = "vor-uzaduzov-urezode/3";
        manifest.shellUiRegions = k.declared;
        c.bundle = gt::installedBundle(std::move(manifest));
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        EXPECT_EQ(session_->guestViewport().shellUiRegions.size(), k.regions);

        dom_core::ViewportState hidden;
        hidden.width = 200;
        hidden.height = 100;
        hidden.visibility = dom_core::ViewportVisibility::Hidden;
        // Without this, back() below could be a viewport published before the resize.
        state_->published.clear();
        session_->resize(hidden);
        (void)advance();
        ASSERT_FALSE(state_->published.empty());
        const dom_core::ViewportState& seen = state_->published.back();
        EXPECT_EQ(seen.width, 200u);
        EXPECT_EQ(seen.visibility, dom_core::ViewportVisibility::Hidden);
        ASSERT_EQ(seen.shellUiRegions.size(), k.regions);
        if (k.declared) {
            // The region has to be worked out from the new 200 by 100 viewport. A rectangle kept
            // from the 160 by 120 start would not follow the button when the window changes.
            const dom_core::CssRect close = CatalogReturnControl::hitRect(hidden);
            EXPECT_EQ(seen.shellUiRegions[0], (dom_core::ShellUiRegion{close.x, close.y, close.width, close.height}));
        }
        session_.reset();
    }
}

// Sleep and overlay reports may come repeatedly. Repeating a sleep state is accepted and changes
// nothing, and an overlay releases the game's input only on the change from inactive to active:
// two reports in a row add 1, and off then on adds the second.
TEST_F(NativeGameSessionTest, SleepAndOverlaysFollowTheShellsReports) {
    NativeGameSessionConfig c = config();
    c.request.catalogReturnOffered = true;
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();

    EXPECT_TRUE(session_->setSystemSleeping(true));
    EXPECT_TRUE(session_->systemSleeping());
    EXPECT_TRUE(session_->setSystemSleeping(true));
    EXPECT_TRUE(session_->setSystemSleeping(false));
    EXPECT_FALSE(session_->systemSleeping());

    // An overlay takes the game's held input once, however often it is reported.
    const std::uint32_t releases = state_->inputReleases;
    session_->setPlatformOverlayActive(true);
    session_->setPlatformOverlayActive(true);
    EXPECT_EQ(state_->inputReleases, releases + 1);
    session_->setPlatformOverlayActive(false);
    session_->setPlatformOverlayActive(true);
    EXPECT_EQ(state_->inputReleases, releases + 2) << "a new overlay releases again";
    session_->setPlatformOverlayActive(false);
    EXPECT_FALSE(session_->sessionMenuOpen());
    EXPECT_EQ(state_->pauseState, 0) << "without a session menu nothing pauses the game";
}

// Builds a gamepad record with the listed buttons fully down and all else at its defaults. An
// empty list is a pad at rest, which the menu tests send between presses so that each press is a
// new one.
os::InputEvent padRecord(std::initializer_list<std::size_t> down,
                         os::StandardGamepadRecordKind kind = os::StandardGamepadRecordKind::Snapshot) {
    os::StandardGamepadRecord record;
    record.kind = kind;
    record.id = "pad";
    for (const std::size_t b : down) {
        record.buttons[b] = {1.0, true, true};
    }
    return record;
}

// Counts the gamepad records of one kind that the game received. The null test comes first, so
// other kinds of event are passed over without being read.
std::size_t gamepadRecordsSeen(const gt::ScriptState& state, os::StandardGamepadRecordKind kind) {
    std::size_t n = 0;
    for (const os::InputEvent& event : state.received) {
        const auto* record = std::get_if<os::StandardGamepadRecord>(&event);
        n += record != nullptr && record->kind == kind;
    }
    return n;
}

// Walks the session menu with a gamepad: Start opens it and pauses the game, B resumes, and the
// exit row followed by its confirmation ends the session. It also checks which records still reach
// the game while the menu is open.
TEST_F(NativeGameSessionTest, TheSessionMenuPausesTheGameAndLeavesForTheCatalogue) {
    std::vector<SessionEndReason> exits;
    NativeGameSessionConfig c = config();
    c.request.catalogReturnOffered = true;
    c.sessionMenuMode = 1;
    c.request.callbacks.onExit = [&](SessionEndReason reason) { exits.push_back(reason); };
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    constexpr std::size_t kStart = GamepadSessionMenu::kButtonStart;
    const auto route = [&](const os::InputEvent& event) {
        return session_->routeCatalogReturnShortcut(event) || session_->routeCatalogReturnControl(event);
    };

    // Closed: a snapshot reaches the game through the menu; Start opens it and pauses the game.
    state_->received.clear();
    // Taken by the chrome and yet seen by the game: with a session menu the pad's records travel
    // through the menu, which hands them on while closed. Here a true result does not mean that
    // the game gets nothing.
    EXPECT_TRUE(route(padRecord({})));
    (void)advance();
    EXPECT_EQ(gamepadRecordsSeen(*state_, os::StandardGamepadRecordKind::Snapshot), 1u);
    const std::uint32_t releases = state_->inputReleases;
    EXPECT_TRUE(route(padRecord({kStart})));
    EXPECT_TRUE(session_->sessionMenuOpen());
    // In these tests pauseState is 2 while the menu or an overlay holds the game and 0 once it
    // runs again.
    EXPECT_EQ(state_->pauseState, 2);
    EXPECT_GT(state_->inputReleases, releases);
    EXPECT_TRUE(session_->catalogReturnControlHitTest(1, 1)) << "the open menu covers the viewport";
    // The last point inside a 160 by 120 viewport. Coordinates start at 0, so x = 160 and x = -1
    // in the next checks are both outside.
    EXPECT_TRUE(session_->catalogReturnControlHitTest(159, 119));
    EXPECT_FALSE(session_->catalogReturnControlHitTest(160, 10));
    EXPECT_FALSE(session_->catalogReturnControlHitTest(-1, 10));
    (void)advance();
    EXPECT_TRUE(shellShows(*session_->host(), "Paused"));
    EXPECT_TRUE(shellShows(*session_->host(), "Exit to catalogue"));

    // Open: snapshots are swallowed, connection changes still reach the game.
    state_->received.clear();
    EXPECT_TRUE(route(padRecord({})));
    // A connection change has to get through even while paused, or the game would resume with a
    // wrong idea of which controllers exist.
    EXPECT_TRUE(route(padRecord({}, os::StandardGamepadRecordKind::Connected)));
    (void)advance();
    EXPECT_EQ(gamepadRecordsSeen(*state_, os::StandardGamepadRecordKind::Snapshot), 0u);
    EXPECT_EQ(gamepadRecordsSeen(*state_, os::StandardGamepadRecordKind::Connected), 1u);

    // B resumes the game once the pad, disarmed by its connection record, is at rest again.
    EXPECT_TRUE(route(padRecord({GamepadSessionMenu::kButtonB})));
    EXPECT_TRUE(session_->sessionMenuOpen());
    EXPECT_TRUE(route(padRecord({})));
    EXPECT_TRUE(route(padRecord({GamepadSessionMenu::kButtonB})));
    EXPECT_FALSE(session_->sessionMenuOpen());
    EXPECT_EQ(state_->pauseState, 0);
    EXPECT_TRUE(route(padRecord({})));

    // An overlay shown over the open menu keeps the game paused when it goes away.
    EXPECT_TRUE(route(padRecord({kStart})));
    // The menu and the overlay both want the game paused. Taking the overlay away removes only its
    // own reason, so pauseState stays at 2 while the menu is open.
    session_->setPlatformOverlayActive(true);
    session_->setPlatformOverlayActive(false);
    EXPECT_EQ(state_->pauseState, 2);

    // Down and A ask first; down and A again leave for the catalogue.
    for (int step = 0; step < 2; ++step) {
        // Checked at the start of both rounds. In the second it proves that the first A only
        // opened the confirmation.
        EXPECT_TRUE(exits.empty());
        EXPECT_TRUE(route(padRecord({})));
        EXPECT_TRUE(route(padRecord({GamepadSessionMenu::kButtonDown})));
        EXPECT_TRUE(route(padRecord({})));
        EXPECT_TRUE(route(padRecord({GamepadSessionMenu::kButtonA})));
    }
    // One exit after two rounds of down and A, with the same reason and intent as the keyboard and
    // mouse ways out.
    EXPECT_EQ(exits, std::vector<SessionEndReason>{SessionEndReason::UserExit});
    EXPECT_EQ(session_->teardownIntent(), GuestTeardownIntent::ReturnToCatalogue);
}

// With a session menu configured, an overlay pauses the game without opening the menu, and a lost
// controller opens the menu. The exit confirmation comes before both: while it is open, controller
// loss changes nothing.
TEST_F(NativeGameSessionTest, OverlaysAndControllerLossPauseTheGameThroughTheMenu) {
    NativeGameSessionConfig c = config();
    c.request.catalogReturnOffered = true;
    c.sessionMenuMode = 1;
    c.request.callbacks.onExit = [](SessionEndReason) {};
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();

    session_->setPlatformOverlayActive(true);
    EXPECT_EQ(state_->pauseState, 2);
    EXPECT_FALSE(session_->sessionMenuOpen());
    session_->setPlatformOverlayActive(false);
    EXPECT_EQ(state_->pauseState, 0);

    // While the exit confirmation owns the input, controller loss leaves it alone.
    ASSERT_TRUE(session_->routeCatalogReturnShortcut(keyEvent(os::KeyCode::KeyL, os::kKeyPressed, true)));
    session_->controllerLost();
    EXPECT_FALSE(session_->sessionMenuOpen());
    // Also closes the open confirmation, not just a running progress display. With the input free
    // again, the second controller loss can open the menu.
    session_->cancelCatalogReturnProgress();
    session_->controllerLost();
    EXPECT_TRUE(session_->sessionMenuOpen());
    EXPECT_EQ(state_->pauseState, 2);
    EXPECT_FALSE(session_->catalogReturnConfirmationOpen());
}

// The menu needs a way out, either catalogue return or the quit fallback, and a session of kind
// Game. A launcher gets none even when both are present.
TEST_F(NativeGameSessionTest, WithoutAWayOutOrInTheLauncherThereIsNoSessionMenu) {
    struct Case {
        const char* what;
        SessionKind kind;
        bool offered;
        bool fallback;
        // Whether Start is expected to open the menu for this combination.
        bool menu;
    };
    const Case cases[] = {
        {"game with catalogue return", SessionKind::Game, true, false, true},
        {"game with only the quit fallback", SessionKind::Game, false, true, true},
        {"game with neither", SessionKind::Game, false, false, false},
        {"launcher", SessionKind::Launcher, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int quits = 0;
        NativeGameSessionConfig c = config();
        c.request.kind = k.kind;
        c.request.catalogReturnOffered = k.offered;
        c.sessionMenuMode = 1;
        c.request.callbacks.onExit = [](SessionEndReason) {};
        if (k.fallback) c.menuExitFallback = [&] { ++quits; };
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        (void)session_->routeCatalogReturnShortcut(padRecord({}));
        (void)session_->routeCatalogReturnShortcut(padRecord({GamepadSessionMenu::kButtonStart}));
        EXPECT_EQ(session_->sessionMenuOpen(), k.menu);
        // True only for the second row, where leaving through the menu has to call the fallback
        // because there is no catalogue to return to.
        if (k.menu && !k.offered) {
            // "Exit game", then its confirmation.
            for (int step = 0; step < 2; ++step) {
                (void)session_->routeCatalogReturnShortcut(padRecord({}));
                (void)session_->routeCatalogReturnShortcut(padRecord({GamepadSessionMenu::kButtonDown}));
                (void)session_->routeCatalogReturnShortcut(padRecord({}));
                (void)session_->routeCatalogReturnShortcut(padRecord({GamepadSessionMenu::kButtonA}));
            }
            // Exactly one call after two rounds: the first A asks, the second confirms.
            EXPECT_EQ(quits, 1) << "without catalogue return the way out quits";
        }
        // The fallback refers to quits, which ends with this loop round, so the session must be
        // gone first.
        session_.reset();
    }
}

// A failure raised by the running script reaches onFailure once, marked as a runtime failure that
// allows a restart, and with a sequence that starts at 1. Ending the session is left to whoever
// receives the report.
TEST_F(NativeGameSessionTest, HostFailuresAreReportedWithTheirOrdinal) {
    session_ = std::make_unique<NativeGameSession>(config("vor-uzaduzov-urezode/2"));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    // Set once the game is running, and reported in the course of the next frame.
    state_->pendingFailure =
        game_host::VadiDadiFailure{game_host::VadiDadiFailureStage::Runtime, "script exploded", {}, {}, {}};
    (void)advance();
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_TRUE(failures_[0].runtime);
    EXPECT_TRUE(failures_[0].restartable);
    EXPECT_EQ(failures_[0].message, "script exploded");
    EXPECT_EQ(failures_[0].sequence, 1u);
    EXPECT_EQ(log_.count("VadiDadi failed: script exploded"), 1u);
    ASSERT_NE(session_->host(), nullptr); // a failure does not end the session
}

// Without a bundle, start() returns an error with a message and leaves no host behind. advance()
// then answers with an empty result, as it does after a normal shutdown.
TEST_F(NativeGameSessionTest, AFailedStartLeavesTheSessionShutDown) {
    NativeGameSessionConfig noBundle = config();
    noBundle.bundle.reset();
    session_ = std::make_unique<NativeGameSession>(std::move(noBundle));
    auto started = session_->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, 1u);
    EXPECT_FALSE(started.error().message.empty());
    EXPECT_EQ(session_->host(), nullptr);
    EXPECT_FALSE(advance());
}

// A launcher may ask for installs only while it is in charge. During a handoff and after shutdown
// the request is refused before it reaches the supervisor's callback, and setting the intent back
// to None allows it again.
TEST_F(NativeGameSessionTest, ALauncherLosesItsMutationsInHandoffAndAtShutdown) {
    NativeGameSessionConfig c = config();
    c.request.kind = SessionKind::Launcher;
    int installs = 0;
    c.request.callbacks.requestInstall = [&](std::string_view) {
        ++installs;
        return InstallRequestResult{true, "", ""};
    };
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    // Goes through the session's own callbacks() on each call, as the launcher would. Calling the
    // function put into the config would bypass the check under test.
    const auto requestInstall = [&] { return session_->callbacks().requestInstall("g").accepted; };
    ASSERT_TRUE(session_->start());
    EXPECT_TRUE(requestInstall());
    session_->setTeardownIntent(GuestTeardownIntent::LauncherHandoff);
    EXPECT_FALSE(requestInstall());
    session_->setTeardownIntent(GuestTeardownIntent::None);
    EXPECT_TRUE(requestInstall());
    session_->shutdown();
    EXPECT_FALSE(requestInstall());
    // Four requests were made, but only the two accepted ones reached the callback. The refused
    // ones must not have started an install.
    EXPECT_EQ(installs, 2);
}

TEST_F(NativeGameSessionTest, OnlyALauncherRealmGetsTheLauncherModule) {
    for (const SessionKind kind : {SessionKind::Launcher, SessionKind::Game}) {
        std::vector<std::string> modules;
        NativeGameSessionConfig c = config();
        c.request.kind = kind;
        // Both kinds are given resume information, so the launcher module has to depend on the
        // session kind and not on there being something to resume.
        c.request.resume = ResumeInfo{"comet-run", SessionEndReason::Crash, std::nullopt};
        // Wraps the normal factory to note the names of the host modules and then calls it
        // unchanged. The original is copied into inner before the assignment replaces it, so the
        // wrapper does not end up calling itself.
        c.providerFactory = [inner = c.providerFactory, &modules](
                                rhi::GpuHost& host, rhi::RenderDevice& device, dom_compositor::DomCompositor& compositor,
                                std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                game_host::GuestRealmProviderOptions options) {
            // The names are read before options is moved on to the inner factory, since a
            // moved-from list may no longer hold them.
            for (const auto& module : options.sessionHostModules) {
                modules.emplace_back(module->name());
            }
            return inner(host, device, compositor, std::move(bundle), std::move(options));
        };
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        std::vector<std::string> expected{"game-input-presentation"};
        if (kind == SessionKind::Launcher) expected.emplace_back("game-player-launcher");
        // Compares the whole list in order: the input module comes first for both kinds, and the
        // launcher module follows for a launcher only.
        EXPECT_EQ(modules, expected);
        session_.reset();
    }
}

// The main road: a staged library game is installed on the preparation worker, handed back
// through the owner-thread queue, admitted, created as a session and run in the game host.
TEST_F(NativeGameSessionTest, AFactoryPreparesAndRunsAnInstalledLibraryGame) {
    namespace bt = bundle_loader::testing;
    bt::ScratchDirectory scratch;
    bt::TestBundle launcher = bt::TestBundle::make(bt::BundleForm::profile3);
    launcher.manifest["id"] = "launcher";
    launcher.write(scratch.path() / "startup");
    bt::TestBundle game = bt::TestBundle::make(bt::BundleForm::profile3);
    game.manifest["id"] = "sky-garden";
    game.write(scratch.path() / "sky-garden");

    GameSessionSupervisorContext context;
    context.productDisplayName = "Brevane";
    context.playerStateRoot = scratch.path() / "state";
    context.runtimeRoot = scratch.path();
    context.gpuHost = gpu_->host.get();
    context.renderDevice = gpu_->device.get();
    context.frameController = &gpu_->frames;
    context.guestRealmProviderFactory = gt::ScriptedProvider::factory(state_);
    // Names the launcher's directory and maps each game id to the directory of its staged bundle.
    // The factory installs from these into the store given beside it.
    StagedPlayerContent content{true, scratch.path() / "startup", {{"sky-garden", scratch.path() / "sky-garden"}}};
    NativeSessionFactory factory(context, content, bt::testInstallerOptions(scratch.path() / "store"));

    SessionStartRequest request;
    request.gameId = "sky-garden";
    request.kind = SessionKind::Game;
    request.viewport.width = 160;
    request.viewport.height = 120;
    // Passed as a copy, because the same request is used again after preparation. A game that is
    // known but not installed must be refused with a message that names it.
    const auto early = factory.create(request);
    ASSERT_FALSE(early); // not prepared yet
    EXPECT_EQ(early.error().message, "Game bundle is not prepared: sky-garden");

    // The queue belongs to this thread, which is the one that drains it below.
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    std::optional<internal::PreparationResult> result;
    // The first function installs on the service's worker and gets a stop token. The second only
    // posts the outcome to the queue, so the factory's owner-thread state is not touched from the
    // worker.
    internal::StagedBundlePreparationService service(
        [&](std::string_view id, std::stop_token stop) { return factory.installOffOwnerThread(id, stop); },
        [&](std::string, internal::PreparationResult prepared) {
            // The outcome is moved into the task, and result is written only when drain() runs
            // that task on this thread. That is why the waiting loop can read result without a
            // lock.
            return queue.post([&, prepared = std::move(prepared)]() mutable { result = std::move(prepared); });
        });
    ASSERT_TRUE(service.enqueue("sky-garden"));
    // Installation runs on another thread, so the wait is limited by time and not by a number of
    // frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result && std::chrono::steady_clock::now() < deadline) {
        queue.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Two questions in one: did an outcome arrive before the deadline, and was it a successful
    // installation?
    ASSERT_TRUE(result && *result);
    service.acknowledge("sky-garden");
    // Only admission on the owner thread makes the installed bundle usable by create(). The two
    // stars unwrap the optional and then the successful outcome.
    EXPECT_EQ(factory.admitPrepared("sky-garden", **result), PreparationAdmission::stands);

    auto created = factory.create(request);
    ASSERT_TRUE(created) << created.error().message;
    // The session comes back already started: its host exists without any call to start() here.
    std::unique_ptr<ISession> session = std::move(*created);
    EXPECT_EQ(session->gameId(), "sky-garden");
    ASSERT_NE(session->host(), nullptr);
    EXPECT_EQ(session->host()->bundle().manifest().id, "sky-garden");
    game_host::ConsoleFrameRequest frame;
    frame.presentWanted = true;
    // Repeats the loop of runUntilRunning() because that helper works on the fixture's session_,
    // while this session is held through the interface.
    for (int i = 0; i < 10 && session->host()->state() != game_host::VadiDadiState::Running; ++i) {
        ASSERT_TRUE(session->advance(frame));
    }
    EXPECT_EQ(session->host()->state(), game_host::VadiDadiState::Running);
    EXPECT_EQ(log_.count("Brevane launched bundle 'sky-garden'."), 1u);
    // Every player process sharing the state sees the tree in use while the session lives.
    const std::string identity(session->host()->bundle().artifactIdentity());
    EXPECT_TRUE(ota_delivery::otaBundleLeased(context.playerStateRoot, identity));
    session->shutdown();
    EXPECT_EQ(session->host(), nullptr);
    // The lease is expected to be gone once the session object is destroyed. Until then the
    // installed tree must count as in use, even for other processes.
    session.reset();
    EXPECT_FALSE(ota_delivery::otaBundleLeased(context.playerStateRoot, identity));
    // Stops the worker while the factory, the queue and the result that its functions refer to are
    // all still alive.
    service.shutdown();
}

// A delivered launcher found in the installed index runs from the first launcher session; later
// ones change launcher only with the supervisor's one-time permission, and a rejected delivered
// launcher gives way to the staged one for the rest of the run.
TEST_F(NativeGameSessionTest, LauncherSessionsRunTheDeliveredLauncherOnlyAsAllowed) {
    namespace bt = bundle_loader::testing;
    bt::ScratchDirectory scratch;
    // Writes a launcher bundle whose only difference is the text of one asset. The three bundles
    // share a manifest id, so this text is what gives them different artifact identities.
    const auto write = [&](const std::string& dir, const std::string& note) {
        bt::TestBundle launcher = bt::TestBundle::make(bt::BundleForm::profile3);
        launcher.manifest["id"] = "launcher";
        launcher.addAsset("data/note.txt", note, "text/plain", "data");
        launcher.write(scratch.path() / dir);
    };
    write("startup", "staged");
    write("delivered-1", "one");
    write("delivered-2", "two");
    GameSessionSupervisorContext context;
    context.productDisplayName = "Brevane";
    context.playerStateRoot = scratch.path() / "state";
    context.runtimeRoot = scratch.path();
    context.gpuHost = gpu_->host.get();
    context.renderDevice = gpu_->device.get();
    context.frameController = &gpu_->frames;
    context.guestRealmProviderFactory = gt::ScriptedProvider::factory(state_);
    NativeSessionFactory factory(context, StagedPlayerContent{true, scratch.path() / "startup", {}},
                                 bt::testInstallerOptions(scratch.path() / "store"));
    // Taken before any delivered launcher is known, as the identity to which the factory must
    // return at the end.
    const std::string staged = factory.launcherIdentity()->artifactIdentity;

    // A second installer on the same store as the factory. What it installs is found by the
    // factory through the index entries built below.
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(scratch.path() / "store"));
    // Installs a delivered bundle and builds the index entry for it, tied to the staged launcher
    // of this player. It uses EXPECT and not ASSERT because ASSERT can only be used where the
    // function returns nothing.
    const auto record = [&](const std::string& dir, std::uint64_t counter) {
        auto installed = installer.install(scratch.path() / dir, bundle_loader::BundleInstallSource::copy);
        EXPECT_TRUE(installed);
        ota_delivery::OtaInstalledGame game;
        game.gameId = "launcher";
        game.artifactIdentity = std::string(installed->bundle->artifactIdentity());
        game.version = dir;
        game.releaseCounter = counter;
        game.hostEmbeddedIdentity = staged;
        return game;
    };
    const ota_delivery::OtaInstalledGame one = record("delivered-1", 5);
    const ota_delivery::OtaInstalledGame two = record("delivered-2", 6);
    ota_delivery::OtaInstalledGame floor = two;
    // A valid, installed bundle whose counter merely equals the staged launcher's. It must not
    // become the candidate; counter 5 in the next refresh does.
    floor.releaseCounter = factory.stagedLauncherReleaseCounter(); // not newer than the staged one

    factory.refreshOtaCatalog(std::vector{floor}, false);
    EXPECT_FALSE(factory.launcherCandidateIdentity());
    factory.refreshOtaCatalog(std::vector{one}, false);
    EXPECT_EQ(factory.launcherCandidateIdentity(), one.artifactIdentity);
    EXPECT_TRUE(factory.launcherSwapPending());

    // Creates a launcher session, notes which bundle it runs and ends it. The session is destroyed
    // on return, so no two launchers overlap.
    const auto launch = [&]() -> std::string {
        SessionStartRequest request;
        request.gameId = "launcher";
        request.kind = SessionKind::Launcher;
        request.viewport.width = 160;
        request.viewport.height = 120;
        auto created = factory.create(std::move(request));
        EXPECT_TRUE(created) << created.error().message;
        if (!created) return {};
        // Copied before shutdown(), after which host() is null and the bundle can no longer be
        // asked.
        const std::string identity((*created)->host()->bundle().artifactIdentity());
        (*created)->shutdown();
        return identity;
    };
    const auto live = [&] {
        // The identities are shared under this mutex. The returned string is copied before the
        // lock is released, so callers compare their own copy.
        std::lock_guard lock(factory.liveBundleIdentities()->mutex);
        return factory.liveBundleIdentities()->launcherIdentity;
    };

    EXPECT_EQ(launch(), one.artifactIdentity); // the first session takes the candidate unasked
    EXPECT_TRUE(factory.deliveredLauncherActive());
    EXPECT_FALSE(factory.launcherSwapPending());
    // Still known after the session has ended, because the factory and not the session remembers
    // which launcher this run uses.
    EXPECT_EQ(factory.runningLauncher()->releaseCounter, 5u);
    EXPECT_EQ(factory.runningLauncher()->version, "delivered-1");
    EXPECT_EQ(live(), one.artifactIdentity);

    factory.refreshOtaCatalog(std::vector{two}, false);
    // A newer candidate is only pending. The next launch keeps the first launcher, so a launcher
    // is not exchanged without the supervisor knowing.
    EXPECT_TRUE(factory.launcherSwapPending());
    EXPECT_EQ(launch(), one.artifactIdentity); // no permission: the running launcher stays
    // The permission names one identity and lasts for one launch. This one names the running
    // launcher, so two launches in a row must both stay with it, and the pending candidate needs a
    // permission of its own.
    factory.allowLauncherAdoption(one.artifactIdentity); // not the candidate: used up, no swap
    EXPECT_EQ(launch(), one.artifactIdentity);
    EXPECT_EQ(launch(), one.artifactIdentity);
    factory.allowLauncherAdoption(two.artifactIdentity);
    EXPECT_EQ(launch(), two.artifactIdentity);
    EXPECT_EQ(factory.runningLauncher()->releaseCounter, 6u);

    // Returns the identity that was turned down and also drops it as a candidate, so the next
    // launch has only the staged launcher to choose.
    EXPECT_EQ(factory.rejectDeliveredLauncher(), two.artifactIdentity);
    EXPECT_FALSE(factory.deliveredLauncherActive());
    EXPECT_FALSE(factory.launcherCandidateIdentity());
    EXPECT_EQ(live(), "");
    EXPECT_EQ(launch(), staged);
    EXPECT_EQ(factory.runningLauncher()->version, "");
    factory.refreshOtaCatalog(std::vector{two}, false); // never chosen again in this run
    EXPECT_FALSE(factory.launcherCandidateIdentity());
    // The staged launcher is running now, so there is no delivered one left to reject and the
    // result is empty.
    EXPECT_FALSE(factory.rejectDeliveredLauncher());
}

// -- Touch controls

bundle_loader::TouchControls touchDeclaration() {
    // The stick's keys are listed as up, down, left and right: pushing it to the right presses the
    // fourth, KeyD. Each key has a code, a key value and a label; the button's label "Jump" is the
    // text that tests look for on screen.
    bundle_loader::TouchControls controls;
    controls.stick = {bundle_loader::TouchKey{"KeyW", "w", ""}, bundle_loader::TouchKey{"KeyS", "s", ""},
                      bundle_loader::TouchKey{"KeyA", "a", ""}, bundle_loader::TouchKey{"KeyD", "d", ""}};
    controls.buttons = {bundle_loader::TouchKey{"Space", " ", "Jump"}};
    return controls;
}

os::InputEvent fingerAt(std::int32_t id, double x, double y, bool down) {
    // Builds a touch press or release. The id tells fingers apart, so a press and its release need
    // the same one. Coordinates are cut to whole pixels, which is harmless for the inner points
    // used here.
    os::PointerButtonEvent event;
    event.pointerId = id;
    event.pointerType = os::kPointerTypeTouch;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    event.state = down ? os::kPointerButtonPressed : os::kPointerButtonReleased;
    return event;
}

os::InputEvent fingerMovedTo(std::int32_t id, double x, double y) {
    // A move carries no pressed state. It only means something for a finger whose press was sent
    // earlier with the same id.
    os::PointerMoveEvent event;
    event.pointerId = id;
    event.pointerType = os::kPointerTypeTouch;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    return event;
}

// The keys the game received, as "+Code" and "-Code".
std::string keysSeen(const gt::ScriptState& state) {
    // For example, a press of Space followed by a press of KeyD gives "+Space +KeyD". Events that
    // are not keys are skipped, and keys stay in the order of arrival.
    std::string out;
    for (const os::InputEvent& event : state.received) {
        if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
            out += (out.empty() ? "" : " ") + std::string(key->state == os::kKeyPressed ? "+" : "-") + key->code;
        }
    }
    return out;
}

// Plays with several fingers and then checks each event that must release the held keys: opening
// the menu, sleep and a change of settings. A finger still resting on the screen must not leave a
// key stuck down in the game.
TEST_F(NativeGameSessionTest, TouchControlsPlayTheGameAndLetGoWhenTheMenuOpensTheSystemSleepsOrSettingsChange) {
    bundle_loader::GameManifest manifest;
    manifest.id = "sky-garden";
    manifest.capabilityProfile = "vor-uzaduzov-urezode/3";
    manifest.touchControls = touchDeclaration();
    manifest.shellUiRegions = true;
    NativeGameSessionConfig c = config();
    c.bundle = gt::installedBundle(std::move(manifest));
    // Larger than the window, which is enough for layout and input. Its middle is x = 320, the
    // line used below to tell on which side the stick lies.
    c.request.viewport.width = 640;
    c.request.viewport.height = 400;
    c.sessionMenuMode = 1;
    int quits = 0;
    // Catalogue return is not offered here, so this fallback is the way out that the session menu
    // needs in order to exist.
    c.menuExitFallback = [&] { ++quits; };
    int keyPresses = 0;
    c.touchControlsFlag = true;
    // Called for a key press made through the controls, as the count of 1 after the first touch on
    // the button shows.
    c.touchControlsChanged = [&] { ++keyPresses; };
    const std::filesystem::path settingsFile = c.stateRoot / "touch-controls.json";
    std::filesystem::create_directories(c.stateRoot);
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the session is built and reads them.
    std::ofstream(settingsFile) << R"({"leftHanded": false, "opacity": 0.8, "size": 1})";
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    ASSERT_TRUE(session_->touchControlSettings());
    EXPECT_EQ(session_->touchControlSettings()->opacity, 0.8);
    // Belongs to the session, so it may be used only while that session lives. It exists from the
    // start, but becomes active only when the game runs.
    const TouchControls* touch = session_->touchControls();
    ASSERT_NE(touch, nullptr);
    EXPECT_FALSE(touch->active()) << "not before the game runs";
    runUntilRunning();
    (void)advance();
    ASSERT_TRUE(touch->active());
    ASSERT_TRUE(touch->visible());
    (void)advance();
    EXPECT_TRUE(shellShows(*session_->host(), "Jump")) << "the controls are drawn over the game";
    // The game's viewport leaves the stick, the button and the pause button (no close button here).
    EXPECT_EQ(session_->guestViewport().shellUiRegions.size(), 3u);
    ASSERT_FALSE(state_->published.empty());
    EXPECT_EQ(state_->published.back(), session_->guestViewport());
    // The viewport is pushed to the game when it changes, not once per frame, so another frame
    // must leave this count alone.
    const std::size_t published = state_->published.size();
    (void)advance();
    EXPECT_EQ(state_->published.size(), published) << "an unchanged viewport is not pushed again";
    dom_core::ViewportState same;
    same.width = 640;
    same.height = 400;
    // Even a resize to the same size has to reach the game. At least two pushes are expected: one
    // as the controls are taken up again and one from the resize itself, both with equal content.
    session_->resize(same);
    // Let go and taken up again, the controls republish; the resize itself pushes once more.
    const std::size_t resized = state_->published.size();
    ASSERT_GE(resized, published + 2);
    EXPECT_EQ(state_->published[resized - 1], state_->published[resized - 2]) << "a resize always reaches the game";
    EXPECT_EQ(state_->published.back(), session_->guestViewport());
    (void)advance();
    EXPECT_EQ(state_->published.size(), resized);
    ASSERT_TRUE(touch->active());

    const auto route = [&](const os::InputEvent& event) {
        return session_->routeCatalogReturnShortcut(event) || session_->routeCatalogReturnControl(event);
    };
    const dom_core::CssRect jumpRect = touch->buttonHitRect(0);
    const struct {
        double x, y;
    } jump{jumpRect.x + jumpRect.width / 2, jumpRect.y + jumpRect.height / 2};
    const dom_core::CssRect area = touch->stickArea();
    const double stickX = area.x + area.width / 2;
    const double stickY = area.y + area.height / 2;
    state_->received.clear();
    EXPECT_TRUE(route(fingerAt(1, jump.x, jump.y, true)));
    EXPECT_EQ(keyPresses, 1);
    EXPECT_TRUE(route(fingerAt(2, stickX, stickY, true)));
    // Fifty pixels to the right of where the finger went down is far enough to count as a push to
    // the right, so KeyD goes down in addition to the held Space.
    EXPECT_TRUE(route(fingerMovedTo(2, stickX + 50, stickY)));
    EXPECT_FALSE(route(fingerAt(3, 320, 150, true))) << "a touch on the game is the game's";
    (void)advance();
    // Only two keys in order of touch. The third finger was declined by both stages and must not
    // have produced a key.
    EXPECT_EQ(keysSeen(*state_), "+Space +KeyD");

    // The pause button opens the session menu over the paused game: the controls let go of their
    // keys and the game's input is released.
    const std::uint32_t releases = state_->inputReleases;
    // Five pixels in from the corner is inside the button and away from its edge.
    const dom_core::CssRect pause = touch->pauseRect();
    EXPECT_TRUE(route(fingerAt(4, pause.x + 5, pause.y + 5, true)));
    EXPECT_TRUE(session_->sessionMenuOpen());
    EXPECT_EQ(state_->pauseState, 2);
    // Checked before the next frame: the controls let go as part of opening the menu, so the
    // paused game is not left with held keys until something is drawn.
    EXPECT_FALSE(touch->active());
    EXPECT_GT(state_->inputReleases, releases);
    (void)advance();
    EXPECT_FALSE(touch->active()) << "not under the open menu";
    EXPECT_FALSE(shellShows(*session_->host(), "Jump"));
    // The stick, the Jump button and the pause button are all withdrawn, so the three regions drop
    // to none, and the game is told.
    EXPECT_EQ(session_->guestViewport().shellUiRegions.size(), 0u);
    EXPECT_EQ(state_->published.back(), session_->guestViewport());

    // Closed again, the controls come back; sleep lets go of what they hold.
    EXPECT_TRUE(route(padRecord({})));
    // B closes the menu because the record before it showed the pad at rest.
    EXPECT_TRUE(route(padRecord({GamepadSessionMenu::kButtonB})));
    EXPECT_TRUE(route(padRecord({})));
    (void)advance();
    ASSERT_TRUE(touch->active());
    // The pad used on the menu hid the controls: the next touch only brings them back.
    EXPECT_FALSE(touch->visible());
    // Hidden controls decline this touch and its release, so neither presses Space. A player who
    // cannot see the button would otherwise trigger it by accident.
    EXPECT_FALSE(route(fingerAt(5, jump.x, jump.y, true)));
    EXPECT_FALSE(route(fingerAt(5, jump.x, jump.y, false)));
    EXPECT_TRUE(touch->visible());
    // Starts a new record, so the keys counted below come only from the press made while the
    // controls are visible.
    state_->received.clear();
    EXPECT_TRUE(route(fingerAt(5, jump.x, jump.y, true)));
    ASSERT_TRUE(session_->setSystemSleeping(true));
    EXPECT_FALSE(touch->active());
    ASSERT_TRUE(session_->setSystemSleeping(false));
    (void)advance();
    EXPECT_TRUE(touch->active());
    // The finger was never lifted, so the release of Space can only come from going to sleep.
    // Waking up must not press it again.
    EXPECT_EQ(keysSeen(*state_), "+Space -Space");

    // New settings release held keys, move the controls and are saved as normalised.
    state_->received.clear();
    EXPECT_TRUE(route(fingerAt(6, jump.x, jump.y, true)));
    // The values are size, left-handedness and opacity. The opacity of 5.0 is out of range and is
    // kept and saved as 1.0, and the stick moves to the right half for a left-handed player.
    session_->setTouchControlSettings(TouchControlSettings{1, true, 5.0});
    EXPECT_EQ(session_->touchControlSettings(), (TouchControlSettings{1, true, 1.0}));
    EXPECT_GT(touch->stickArea().x, 320.0);
    (void)advance();
    EXPECT_EQ(keysSeen(*state_), "+Space -Space");
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(settingsFile)),
              (nlohmann::json{{"leftHanded", true}, {"opacity", 1.0}, {"size", 1}}));
    // Opening and closing the menu several times never confirmed an exit, so the fallback must not
    // have run.
    EXPECT_EQ(quits, 0);
}

// The session menu over a touch game holds the player's touch settings: a change made there moves
// the controls, is saved to "touch-controls.json" and is shown by the menu at once, as is a change
// made through the session.
TEST_F(NativeGameSessionTest, TheSessionMenuChangesAndSavesTheTouchSettings) {
    bundle_loader::GameManifest manifest;
    manifest.id = "sky-garden";
    manifest.capabilityProfile = "vor-uzaduzov-urezode/3";
    manifest.touchControls = touchDeclaration();
    NativeGameSessionConfig c = config();
    c.bundle = gt::installedBundle(std::move(manifest));
    c.request.viewport.width = 640;
    c.request.viewport.height = 400;
    c.sessionMenuMode = 1;
    // Does nothing when called. It is here because the menu needs a way out to exist.
    c.menuExitFallback = [] {};
    int desktopReads = 0;
    c.reducedMotion = [&desktopReads] {
        ++desktopReads;
        return false;
    };
    const std::filesystem::path settingsFile = c.stateRoot / "touch-controls.json";
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    (void)advance();
    const TouchControls* touch = session_->touchControls();
    ASSERT_NE(touch, nullptr);
    ASSERT_TRUE(touch->active());
    EXPECT_LT(touch->stickArea().x, 320.0) << "right-handed: the stick on the left";

    const auto route = [&](const os::InputEvent& event) {
        return session_->routeCatalogReturnShortcut(event) || session_->routeCatalogReturnControl(event);
    };
    // The desktop's reduced-motion setting is read once a frame, not for every input event.
    const int readsBefore = desktopReads;
    EXPECT_GT(readsBefore, 0);
    // Alternates press and release for one finger in the middle of the game: down on 0, 2 and 4,
    // up on 1 and 3. None of the five events may ask the desktop again.
    for (int i = 0; i < 5; ++i) (void)route(fingerAt(7, 320, 200, i % 2 == 0));
    EXPECT_EQ(desktopReads, readsBefore);
    (void)advance();
    // Exactly one more reading for one more frame, which shows that the setting is refreshed and
    // not kept from the start.
    EXPECT_EQ(desktopReads, readsBefore + 1);
    const dom_core::CssRect pause = touch->pauseRect();
    ASSERT_TRUE(route(fingerAt(1, pause.x + 5, pause.y + 5, true)));
    ASSERT_TRUE(session_->sessionMenuOpen());
    (void)advance();
    EXPECT_TRUE(shellShows(*session_->host(), "Left-handed: Off"));
    EXPECT_TRUE(shellShows(*session_->host(), "Touch opacity: 100%"));

    // A finger on the left-handed row, then the keyboard on the opacity row.
    dom_core::ViewportState v;
    v.width = 640;
    v.height = 400;
    // A separate menu used only to find out where the rows lie. It gets the same settings rows and
    // is opened, so that its layout matches the one in the session.
    GamepadSessionMenu layout(false);
    layout.setTouchSettings(TouchControlSettings{}, {});
    (void)layout.openForControllerLoss();
    // Row 3 is the left-handed row in this layout. Adding or moving a row above it means changing
    // this number.
    const dom_core::CssRect hand = layout.menuRowRect(v, 3);
    EXPECT_TRUE(route(fingerAt(2, hand.x + 10, hand.y + 10, true)));
    EXPECT_TRUE(route(fingerAt(2, hand.x + 10, hand.y + 10, false)));
    EXPECT_TRUE(session_->sessionMenuOpen()) << "a settings row leaves the menu open";
    EXPECT_EQ(session_->touchControlSettings(), (TouchControlSettings{1, true, 1.0}));
    // The file is written as soon as the row is used, with the menu still open, so a session that
    // ends abruptly keeps the choice.
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(settingsFile)),
              (nlohmann::json{{"leftHanded", true}, {"opacity", 1.0}, {"size", 1}}));
    // The finger left the selection on the left-handed row, so one step down reaches the opacity
    // row.
    EXPECT_TRUE(route(keyEvent(os::KeyCode::ArrowDown, os::kKeyPressed)));
    EXPECT_TRUE(route(keyEvent(os::KeyCode::Enter, os::kKeyPressed)));
    // Enter moves opacity to its next step, and from 1.0 that is 0.5. Left-handedness from the
    // step before must be kept.
    EXPECT_EQ(session_->touchControlSettings(), (TouchControlSettings{1, true, 0.5}));
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(settingsFile)),
              (nlohmann::json{{"leftHanded", true}, {"opacity", 0.5}, {"size", 1}}));
    (void)advance();
    EXPECT_TRUE(shellShows(*session_->host(), "Left-handed: On"));
    EXPECT_TRUE(shellShows(*session_->host(), "Touch opacity: 50%"));
    EXPECT_FALSE(touch->active()) << "not under the open menu";

    // Set through the session, the menu shows it too.
    session_->setTouchControlSettings(TouchControlSettings{1, true, 0.8});
    (void)advance();
    EXPECT_TRUE(shellShows(*session_->host(), "Touch opacity: 80%"));

    // Closed, the controls come back on the other side, and a new session starts with what was saved.
    EXPECT_TRUE(route(keyEvent(os::KeyCode::Escape, os::kKeyPressed)));
    EXPECT_FALSE(session_->sessionMenuOpen());
    (void)advance();
    ASSERT_TRUE(touch->active());
    // The stick was left of 320 at the start and is now right of it, so the change made in the
    // menu holds once the controls return.
    EXPECT_GT(touch->stickArea().x, 320.0);
    session_->shutdown();
    // Reads the file as a new session would. It must hold the last value, 0.8, and not the 0.5
    // chosen in the menu before it.
    EXPECT_EQ(loadTouchControlSettings(settingsFile), (TouchControlSettings{1, true, 0.8}));
}

// A finger on the close button opens the session menu when there is one; without a menu it reaches
// the close button itself, so a touch player can still leave. The controls' viewport carries the
// close button's region, and their pause button stays off beside it.
TEST_F(NativeGameSessionTest, AFingerOnTheCloseButtonOpensTheMenuOrTheConfirmation) {
    for (const bool withMenu : {true, false}) {
        SCOPED_TRACE(withMenu ? "session menu" : "no session menu");
        state_ = std::make_shared<gt::ScriptState>(); // a game of its own, not paused by the last one
        bundle_loader::GameManifest manifest;
        manifest.id = "sky-garden";
        manifest.capabilityProfile = "vor-uzaduzov-urezode/3";
        manifest.touchControls = touchDeclaration();
        NativeGameSessionConfig c = config();
        c.bundle = gt::installedBundle(std::move(manifest));
        c.request.viewport.width = 640;
        c.request.viewport.height = 400;
        c.request.catalogReturnOffered = true;
        c.request.callbacks.onExit = [](SessionEndReason) {};
        c.sessionMenuMode = withMenu ? 1 : 0;
        c.touchControlsFlag = true;
        // Kept before the config is moved away, because the close button's position is computed
        // from it below.
        const dom_core::ViewportState viewport = c.request.viewport;
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        (void)advance();
        const TouchControls* touch = session_->touchControls();
        ASSERT_TRUE(touch != nullptr && touch->active());
        // The same declaration gives three regions when no catalogue return is offered. Here the
        // close button already opens the menu or the way out, so the pause button is left off.
        EXPECT_EQ(touch->regions().size(), 2u) << "stick and button, no pause button beside the close button";
        const dom_core::CssRect close = CatalogReturnControl::hitRect(viewport);
        const os::InputEvent finger = fingerAt(9, close.x + close.width / 2, close.y + close.height / 2, true);
        // The first stage takes the finger only when there is a menu to open. Without one it
        // declines, and the same event goes on to the close button in the second stage.
        const bool first = session_->routeCatalogReturnShortcut(finger);
        EXPECT_EQ(first, withMenu);
        if (withMenu) {
            EXPECT_TRUE(session_->sessionMenuOpen());
            EXPECT_FALSE(session_->catalogReturnConfirmationOpen());
        } else {
            EXPECT_TRUE(session_->routeCatalogReturnControl(finger));
            // Without a menu, a finger works like a mouse click on the button: the confirmation
            // opens when it is lifted, so both halves have to reach the control.
            const os::InputEvent lifted = fingerAt(9, close.x + close.width / 2, close.y + close.height / 2, false);
            EXPECT_FALSE(session_->routeCatalogReturnShortcut(lifted));
            EXPECT_TRUE(session_->routeCatalogReturnControl(lifted));
            EXPECT_TRUE(session_->catalogReturnConfirmationOpen());
        }
        session_->shutdown();
        session_.reset();
    }
}

// Controls need both a session of kind Game and a declaration in the manifest. Each round lacks
// one of the two: the game declares nothing, and the launcher declares controls but is no game.
TEST_F(NativeGameSessionTest, OnlyAGameThatDeclaresTouchControlsGetsThem) {
    for (const SessionKind kind : {SessionKind::Game, SessionKind::Launcher}) {
        SCOPED_TRACE(static_cast<int>(kind));
        bundle_loader::GameManifest manifest;
        manifest.id = "sky-garden";
        manifest.capabilityProfile = "vor-uzaduzov-urezode/3";
        if (kind == SessionKind::Launcher) manifest.touchControls = touchDeclaration();
        NativeGameSessionConfig c = config();
        c.bundle = gt::installedBundle(std::move(manifest));
        c.request.kind = kind;
        // Worked out before the config is moved into the session, which would leave stateRoot
        // unusable.
        const std::filesystem::path settingsFile = c.stateRoot / "touch-controls.json";
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
        EXPECT_EQ(session_->touchControls(), nullptr);
        EXPECT_FALSE(session_->touchControlSettings());
        // Without controls the new settings must be dropped, not saved, so no settings file may
        // appear in either round.
        session_->setTouchControlSettings(TouchControlSettings{1, true, 0.5});
        EXPECT_FALSE(std::filesystem::exists(settingsFile));
        session_->shutdown();
        session_.reset();
    }
}

} // namespace
} // namespace tovarin::player_core
