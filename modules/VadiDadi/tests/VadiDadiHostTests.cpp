// A game host driven end to end: a scripted provider over a real script realm, the console frame
// policy over a real frame controller, pixels read back from the window under Xvfb on lavapipe.

#include "HostTestSupport.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"

#include <gtest/gtest.h>

#include "tovarin/dom_compositor/DomCompositor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

namespace tovarin::game_host::test {
namespace {

using namespace std::chrono_literals;

using GamepadKeys = std::vector<bundle_loader::GamepadKeyboardBinding>;

// The manifest carries just an id, a profile and the gamepad bindings, so what a test sees follows
// from the profile it names. The id "test" is fixed because other expectations depend on it: the
// log line with realm=game:test and the profile file names that begin with "game-test-".
std::shared_ptr<const bundle_loader::InstalledBundle> bundleWith(std::string profile, GamepadKeys keys = {}) {
    bundle_loader::GameManifest manifest;
    manifest.id = "test";
    manifest.capabilityProfile = std::move(profile);
    manifest.gamepadKeyboardButtons = std::move(keys);
    return installedBundle(std::move(manifest));
}

// Owns the window, the scripted provider's state, the host and the frame policy for one test. A
// test steers the guest by writing to state_ before start() or between frames, then moves
// everything forward with advance(). Input, failures and restarts are mostly queued by one call
// and seen after the next frame, so the place of an advance() in a test matters.
class HostTest : public ::testing::Test {
protected:
    // The window size is read here, so a derived fixture has to set windowWidth_ and windowHeight_
    // in its constructor. A failed ASSERT in SetUp keeps the test body from running, which is why
    // the bodies use gpu_ without checking it.
    void SetUp() override {
        ASSERT_TRUE(ensureDisplay()) << "no Xvfb";
        gpu_ = std::make_unique<GpuWindow>(windowWidth_, windowHeight_);
        ASSERT_TRUE(gpu_->device && static_cast<bool>(gpu_->frames));
        state_ = std::make_shared<ScriptState>();
    }
    // Runs against the order of construction: the policy holds references to the host, the device
    // and the frame controller, and the host holds references into gpu_. Dropping gpu_ earlier
    // would leave them pointing at destroyed objects.
    void TearDown() override {
        policy_.reset();
        host_.reset();
        // gpu_ is still null when SetUp stopped at the display check, and the device may be
        // missing when its second check failed. TearDown runs in both cases. The wait lets
        // submitted work finish before the window's objects go.
        if (gpu_ && gpu_->device) {
            gpu_->device->waitIdle();
        }
        gpu_.reset();
    }

    // Builds the host and a policy over it, and leaves the host Installed: the test calls start()
    // itself. The provider factory, the viewport and onRealmRetired are set after the caller's
    // options, so values given for those three are overwritten. The returned reference is good
    // until the next makeHost or TearDown.
    VadiDadi& makeHost(std::string profile = "vor-uzaduzov-urezode/3", VadiDadiOptions options = {},
                       GamepadKeys keys = {}, ConsoleFramePolicy::Config config = {}) {
        options.providerFactory = ScriptedProvider::factory(state_);
        options.initialViewport.width = gpu_->width;
        options.initialViewport.height = gpu_->height;
        options.onRealmRetired = [this] { ++retired_; };
        host_ = std::make_unique<VadiDadi>(*gpu_->host, *gpu_->device, bundleWith(std::move(profile), std::move(keys)),
                                           std::move(options));
        ConsoleFramePolicy::Hooks hooks;
        // Counts the presents the policy makes to the surface. A test that must show "no present"
        // compares this counter before and after, because the number of presents during a boot is
        // not fixed.
        hooks.onSurfacePresented = [this](const ConsoleSurfacePresentCall&) { ++surfacePresents_; };
        policy_ = std::make_unique<ConsoleFramePolicy>(*host_, *gpu_->device, gpu_->frames, config, std::move(hooks));
        return *host_;
    }

    // Without `force`, a frame that has nothing new to show is not presented. Tests that need a
    // frame whatever the page did pass true. The fence is null unless a test wants to veto the
    // present.
    ConsoleFrameOutcome advance(bool force = false, std::shared_ptr<ConsolePresentationFence> fence = nullptr) {
        ConsoleFrameRequest request;
        request.presentWanted = true;
        request.forcePresent = force;
        request.fence = std::move(fence);
        return policy_->advance(request);
    }

    // Advances until the host runs, at most `frames` times.
    void runUntilRunning(int frames = 10) {
        // The bound turns a host that fails or hangs into a test failure instead of an endless
        // loop. The ASSERT after the loop returns from this helper alone; the calling test goes
        // on, so later expectations may fail as well.
        for (int i = 0; i < frames && host_->state() != VadiDadiState::Running; ++i) {
            (void)advance();
        }
        ASSERT_EQ(host_->state(), VadiDadiState::Running);
    }

    // The window shows `rgb` at (x, y) within a few presents.
    bool showsColour(std::int32_t x, std::int32_t y, std::uint32_t rgb, std::uint32_t tolerance = 3) {
        // Polls because the window may follow the present: up to 60 reads with 10 ms between them,
        // so at least 0.6 s before it gives up. On failure lastSeen_ holds the last colour read,
        // for the caller's message; it is touched by mismatches, not by a match.
        for (int attempt = 0; attempt < 60; ++attempt) {
            gpu_->device->waitIdle();
            if (const auto seen = gpu_->pixel(x, y)) {
                // Each channel is compared on its own, as signed ints, since an unsigned
                // difference below zero would wrap to a huge value. With the default tolerance of
                // 3, 0x029B02 passes for 0x009900 (differences 2, 2, 2), while 0x049900 does not.
                const auto near = [&](int shift) {
                    return std::abs(int((*seen >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) <= int(tolerance);
                };
                if (near(16) && near(8) && near(0)) {
                    return true;
                }
                lastSeen_ = *seen;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Several expectations are worked out from 160 pixels: the menu panel at x 16 and 128 wide,
    // and insets of 160 * 0.04 = 6.4. Changing the default size means changing those numbers too.
    std::int32_t windowWidth_ = 160;
    std::int32_t windowHeight_ = 120;
    // Declared before the window and the host, so it is constructed first and destroyed last.
    // Counts run over the whole test and add up across hosts and restarts: a second occurrence of
    // a line gives 2, not 1.
    LogLines log_;
    std::unique_ptr<GpuWindow> gpu_;
    std::shared_ptr<ScriptState> state_;
    std::unique_ptr<VadiDadi> host_;
    std::unique_ptr<ConsoleFramePolicy> policy_;
    // Goes up once for each realm the host retires, and is not reset when a test makes another
    // host.
    int retired_ = 0;
    int surfacePresents_ = 0;
    std::uint32_t lastSeen_ = 0;
};

// Two polls before the source is ready keep the host in Preparing after start(), so that state can
// be observed. Each boot transition must be logged exactly once, though several frames pass on the
// way to Running.
TEST_F(HostTest, BootsThroughPreparationToRunningAndStopsOnce) {
    state_->pollsUntilPrepared = 2;
    state_->entrySource = "Promise.resolve(1)";
    VadiDadi& host = makeHost();
    EXPECT_EQ(host.state(), VadiDadiState::Installed);
    host.start();
    EXPECT_EQ(host.state(), VadiDadiState::Preparing);
    // There is no generation yet while the bundle is being prepared; it appears on the way to
    // Running. Code that reads the generation after start() has to allow for an empty value.
    EXPECT_FALSE(host.generation().has_value());
    runUntilRunning();
    EXPECT_TRUE(host.generation().has_value());
    EXPECT_EQ(log_.count("game host boot | transition=preparing realm=game:test"), 1u);
    EXPECT_EQ(log_.count("game host boot | transition=source-ready elapsedMs="), 1u);
    EXPECT_EQ(log_.count("game host boot | transition=booting realm="), 1u);
    EXPECT_EQ(log_.count("game host boot | transition=running elapsedMs="), 1u);
    EXPECT_EQ(log_.count("game host boot | summary outcome=running failureStage=none restartedAfter=none"), 1u);
    EXPECT_EQ(log_.count("sourceReadyElapsedMs="), 1u);
    EXPECT_THROW(host.start(), std::logic_error);

    host.stop(GuestTeardownCause{"Game host stopped", "host-stop", "game-host", 1});
    EXPECT_EQ(host.state(), VadiDadiState::Stopped);
    // Stopping again is allowed and does nothing: the realm count and the teardown count below
    // stay at 1. A second start(), by contrast, throws.
    host.stop(GuestTeardownCause{"Game host stopped", "host-stop", "game-host", 1});
    EXPECT_EQ(retired_, 1);
    EXPECT_EQ(state_->teardowns, 1u);
}

// The exception is caught inside the thread, since one that leaves a thread function ends the
// process. join() comes before `message` is read, so there is no race on it. The state is still
// Installed afterwards: the refusal happens before anything is changed.
TEST_F(HostTest, OperationsRefuseOtherThreads) {
    VadiDadi& host = makeHost();
    std::string message;
    std::thread([&] {
        try {
            host.start();
        } catch (const std::logic_error& error) {
            message = error.what();
        }
    }).join();
    EXPECT_EQ(message, "VadiDadi operation must run on its owner thread");
    EXPECT_EQ(host.state(), VadiDadiState::Installed);
}

// The entry returns a promise that stays pending, which holds the host in Booting. The sleep goes
// 50 ms past the 300 ms budget, and the single frame after it finds the budget spent and ends the
// boot.
TEST_F(HostTest, StartupPromiseThatNeverSettlesFailsAtTheDeadline) {
    state_->entrySource = "new Promise(() => {})";
    VadiDadiOptions options;
    // Entry 12 is the startup budget in milliseconds, as the expected message shows: 300 here
    // becomes "within 300 ms" there.
    options.guestSettings[12] = 300;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/3", std::move(options));
    host.start();
    EXPECT_EQ(host.state(), VadiDadiState::Booting);
    std::this_thread::sleep_for(350ms);
    (void)advance();
    ASSERT_EQ(host.state(), VadiDadiState::Failed);
    ASSERT_TRUE(host.failure());
    EXPECT_EQ(host.failure()->stage, VadiDadiFailureStage::Boot);
    EXPECT_EQ(host.failure()->category, std::optional<std::string>("startup-deadline"));
    EXPECT_EQ(host.failure()->message, "Game bundle startup did not complete within 300 ms: the startup promise never settled");
    EXPECT_EQ(log_.count("summary outcome=failed failureStage=boot"), 1u);
}

// The suspended sleep of 4100 ms is longer than the whole budget of 4000 ms, so counting it would
// fail the boot on the frame after the resume. The budget is large because the time awake is
// counted, and the first frames can be slow.
TEST_F(HostTest, SystemSleepDuringABootDoesNotSpendTheStartupDeadline) {
    state_->entrySource = "new Promise(() => {})";
    VadiDadiOptions options;
    options.guestSettings[12] = 4000;
    options.systemSuspensionSupported = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/3", std::move(options));
    host.start();
    ASSERT_EQ(host.state(), VadiDadiState::Booting);
    // The first frames (pipelines built) before the sleep, so the frame after it is a quick one.
    for (int i = 0; i < 3; ++i) {
        (void)advance();
    }
    ASSERT_EQ(host.state(), VadiDadiState::Booting);
    ASSERT_TRUE(host.setSystemSuspended(true).has_value());
    std::this_thread::sleep_for(4100ms); // the machine sleeps past the whole budget
    ASSERT_TRUE(host.setSystemSuspended(false).has_value());
    (void)advance();
    EXPECT_EQ(host.state(), VadiDadiState::Booting);
    EXPECT_FALSE(host.failure());
}

// Under this profile the 1 ms budget has no effect: after 10 ms and two frames the host is still
// Booting. The boot can still be failed by the guest's own notice, and that failure carries the
// same category as an expired deadline, startup-deadline.
TEST_F(HostTest, UngatedProfileNeverArmsTheDeadlineAndRejectionTextFailsTheBoot) {
    state_->entrySource = "new Promise(() => {})";
    VadiDadiOptions options;
    options.guestSettings[12] = 1;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    host.start();
    std::this_thread::sleep_for(10ms);
    (void)advance();
    (void)advance();
    EXPECT_EQ(host.state(), VadiDadiState::Booting);

    // Called directly, standing in for the realm. The notice carries just a text, which becomes
    // the failure's message as it is; the state is looked at after the next frame.
    state_->lastHooks.onStartupFailed("guest startup timed out");
    (void)advance();
    ASSERT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_EQ(host.failure()->category, std::optional<std::string>("startup-deadline"));
    EXPECT_EQ(host.failure()->message, "guest startup timed out");
}

// tryRestart() only queues the restart: the request is Pending, a second call is refused with
// RestartPending, and the next frame performs it. The new realm gets another generation while the
// old one is retired once, so two realms are created and one is retired.
TEST_F(HostTest, RestartBuildsANewGenerationAndRefusesStaleHooks) {
    VadiDadi& host = makeHost();
    host.start();
    runUntilRunning();
    const auto first = host.generation();
    // Copied before the restart, so that the late call at the end of the test goes through the
    // first realm's hooks and not through those of its successor.
    const GuestStartupHooks oldHooks = state_->lastHooks;

    const VadiDadiRestartAttempt attempt = host.tryRestart();
    EXPECT_FALSE(attempt.blocker);
    EXPECT_EQ(attempt.status.request, VadiDadiRestartRequestState::Pending);
    EXPECT_EQ(host.tryRestart().blocker, std::optional(VadiDadiRestartBlocker::RestartPending));
    (void)advance();
    EXPECT_EQ(host.restartStatus().request, VadiDadiRestartRequestState::Performed);
    EXPECT_EQ(log_.count("game host restart | source=internal-api"), 1u);
    ASSERT_TRUE(host.generation());
    EXPECT_NE(*host.generation(), *first);
    EXPECT_EQ(state_->realmsCreated, 2u);
    EXPECT_EQ(retired_, 1);
    EXPECT_EQ(log_.count("restartedAfter=internal-api-restart"), 1u);

    // The old realm's failure notice reaches nothing.
    runUntilRunning();
    oldHooks.onStartupFailed("late failure of the old realm");
    (void)advance();
    EXPECT_EQ(host.state(), VadiDadiState::Running);
}

// Goes from quiet to changed in three steps. Frames with nothing to do are not begun; a rebuilt
// list with an equal picture is compared and skipped; a new colour is presented once. The reported
// demand follows, Idle with the timer as wake-up time and then Continuous.
TEST_F(HostTest, StaticPageStopsPresentingAndSleepsUntilItsTimer) {
    // The trailing `undefined` is the script's completion value. Without it the value would be
    // what setTimeout returns, and the entry's value is what the host looks at for a startup
    // promise.
    state_->entrySource = "setTimeout(() => {}, 30000); undefined";
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    ConsoleFrameOutcome outcome;
    for (int i = 0; i < 3; ++i) {
        outcome = advance();
    }
    // Taken after three settling frames, because the boot and the first picture present a number
    // of times that is not pinned here.
    const int presents = surfacePresents_;
    EXPECT_FALSE(host.hasPresentableChange());
    for (int i = 0; i < 5; ++i) {
        outcome = advance();
        EXPECT_FALSE(outcome.frameEnded);
        EXPECT_FALSE(outcome.presented);
    }
    EXPECT_EQ(surfacePresents_, presents);
    EXPECT_EQ(outcome.frameDemand, FrameDemand::Idle);
    // The wake-up is the realm's timer (far enough off for a slow sanitizer build).
    ASSERT_TRUE(outcome.nextFrameAt);
    ASSERT_NE(state_->realm, nullptr);
    EXPECT_EQ(outcome.nextFrameAt, state_->realm->nextTimerDeadline());
    EXPECT_GT(*outcome.nextFrameAt - std::chrono::steady_clock::now(), 33ms);

    // A guest list built again with the same picture presents nothing; a change presents again, once.
    ++state_->listRevision;
    outcome = advance();
    EXPECT_TRUE(outcome.unchangedFrameSkipped);
    EXPECT_FALSE(outcome.frameEnded);
    EXPECT_EQ(surfacePresents_, presents);
    // 0.6 * 255 = 153 = 0x99, so this colour reads back as 0x009999, against the page's 0x009900
    // before. The list revision has to move with it, as it did above for the unchanged picture.
    state_->pageColour = {0.0, 0.6, 0.6, 1.0};
    ++state_->listRevision;
    outcome = advance();
    EXPECT_FALSE(outcome.unchangedFrameSkipped);
    EXPECT_TRUE(outcome.frameEnded);
    EXPECT_TRUE(outcome.presentedNow);
    EXPECT_TRUE(outcome.displayListChanged);
    EXPECT_EQ(outcome.frameDemand, FrameDemand::Continuous);
    EXPECT_EQ(surfacePresents_, presents + 1);
    EXPECT_TRUE(showsColour(80, 60, 0x009999));
}

// With deferral on, a frame is staged first and presented later. The first frame ends without a
// present; the second presents the first one's image and stages its own, so `presented` and
// presentPending() are both true after it. The 1 ms interval keeps the host busy between them.
TEST_F(HostTest, DeferredPresentIsFlushedAfterTheQuietPeriod) {
    ConsoleFramePolicy::Config config;
    config.deferPresent = true;
    config.deferredPresentFlushAfterMs = 250.0f;
    state_->entrySource = "setInterval(() => {}, 1); undefined";
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", {}, {}, config);
    host.start();
    ConsoleFrameOutcome outcome = advance(true);
    EXPECT_TRUE(outcome.frameEnded);
    EXPECT_FALSE(outcome.presentedNow);
    // The next frame of a busy host presents the staged one before staging its own.
    outcome = advance(true);
    EXPECT_TRUE(outcome.presented);
    EXPECT_TRUE(policy_->presentPending());
    ++state_->listRevision;
    // 10 ms more than the 250 ms flush period. The request that follows wants no present of its
    // own, so the present it reports can only be the staged one.
    std::this_thread::sleep_for(260ms);
    ConsoleFrameRequest quiet;
    quiet.presentWanted = false;
    outcome = policy_->advance(quiet);
    EXPECT_TRUE(outcome.presented);
    EXPECT_FALSE(policy_->presentPending());
    (void)host;
}

// The veto sits at the present, not at the frame: the frame is still built and ended, and only
// showing it is refused. Suspending also makes a token captured earlier stale, and resuming takes
// the fence's present generation. After that the same fence lets a frame through.
TEST_F(HostTest, SuspendedFenceVetoesThePresent) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    auto fence = std::make_shared<ConsolePresentationFence>();
    const ConsolePresentationFence::Token stale = fence->capture();
    fence->suspend();
    const int before = surfacePresents_;
    ConsoleFrameOutcome outcome = advance(true, fence);
    EXPECT_TRUE(outcome.frameEnded);
    EXPECT_FALSE(outcome.presented);
    EXPECT_EQ(surfacePresents_, before);
    EXPECT_FALSE(fence->isCurrent(stale));
    EXPECT_TRUE(fence->resume(fence->generation()));
    outcome = advance(true, fence);
    EXPECT_TRUE(outcome.presentedNow);
}

// Walks the failure screen from appearing to restarting. It is presented once with the failing
// frame, then rests until a notice changes it, and a press on its button queues a restart that the
// next frame performs.
TEST_F(HostTest, FailureScreenShowsItsRestartButtonAndRestartsTheGame) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    EXPECT_TRUE(showsColour(80, 60, 0x009900));
    const auto first = host.generation();
    // Left for the scripted provider to report on the next frame. The third field is the category,
    // empty here; a category can change how the host reacts, as the background-suspension test
    // shows.
    state_->pendingFailure = VadiDadiFailure{VadiDadiFailureStage::Runtime, "script exploded", {}, {}, {}};
    // The failing frame already presents the failure screen, once.
    ConsoleFrameOutcome outcome = advance();
    ASSERT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_EQ(log_.count("Game host terminal failure | stage=runtime message=script exploded"), 1u);
    EXPECT_TRUE(outcome.presentedNow);
    EXPECT_FALSE(host.hasPresentableChange());
    // The screen is already shown and nothing on it has changed, so no frame is begun. Setting the
    // notice is what makes a present necessary again.
    outcome = advance();
    EXPECT_FALSE(outcome.frameEnded);
    host.setFailureNotice("Try again");
    EXPECT_TRUE(host.hasPresentableChange());
    outcome = advance();
    EXPECT_TRUE(outcome.presentedNow);
    const auto button = host.failureRestartButton();
    ASSERT_TRUE(button);
    // The button's 8 % white fill over the failure screen's dark red (0.11, 0.02, 0.04).
    EXPECT_TRUE(showsColour(int(button->x + 8), int(button->y + 8), 0x2E191E, 4)) << std::hex << lastSeen_;
    // The background is 0.11, 0.02, 0.04 times 255, which is 28, 5, 10 or 0x1C050A. The button's
    // red is 0.11 * 0.92 + 0.08 = 0.1812, times 255 = 46 = 0x2E; green and blue come out as 0x19
    // and 0x1E the same way.
    EXPECT_TRUE(showsColour(4, 4, 0x1C050A, 4)) << std::hex << lastSeen_;

    // The right edge is outside, the left edge inside.
    EXPECT_FALSE(host.handleFailurePointerDown(button->x + button->width, button->y + 1));
    // True means the press was taken by the button. The restart itself waits for the next frame,
    // as with tryRestart().
    EXPECT_TRUE(host.handleFailurePointerDown(button->x, button->y));
    (void)advance();
    EXPECT_EQ(log_.count("game host restart | source=failure-button"), 1u);
    EXPECT_NE(host.state(), VadiDadiState::Failed);
    ASSERT_TRUE(host.generation());
    EXPECT_NE(*host.generation(), *first);
    runUntilRunning();
    (void)advance(true);
    EXPECT_TRUE(showsColour(80, 60, 0x009900));
}

// A failure in the WarmUp stage offers no way to restart, so there is no button rectangle and a
// press on the screen is not taken. A caller has to expect failureRestartButton() to be empty even
// when the host is Failed.
TEST_F(HostTest, WarmUpFailureShowsNoRestartButton) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    state_->pendingFailure = VadiDadiFailure{VadiDadiFailureStage::WarmUp, "asset missing", {}, {}, {}};
    (void)advance();
    (void)advance();
    EXPECT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_FALSE(host.failureRestartButton());
    EXPECT_FALSE(host.handleFailurePointerDown(10, 10));
    // A second failure is only logged.
    EXPECT_EQ(host.failure()->message, "asset missing");
}

TEST_F(HostTest, SystemMenuIsDrawnOverTheGuestFrame) {
    int visibility = 0;
    VadiDadiOptions options;
    // Opening adds 1 and closing subtracts 10, so the total tells what happened: 1 after one
    // opening, and 1 - 10 = -9 after one opening and one closing. A repeated notice of either kind
    // would give another number.
    options.onSystemMenuVisibility = [&](bool open) { visibility += open ? 1 : -10; };
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    host.start();
    runUntilRunning();
    os::KeyboardEvent chord;
    chord.state = os::kKeyPressed;
    chord.keyCode = os::KeyCode::KeyD;
    chord.code = "KeyD";
    chord.modifiers.control = true;
    chord.modifiers.shift = true;
    EXPECT_EQ(host.routeInput(chord), InputRouteResult::MenuConsumed);
    EXPECT_TRUE(host.systemMenuOpen());
    EXPECT_EQ(visibility, 1);
    // The release of the chord goes to the menu as well. If it were routed on, the game would see
    // a key go up that it never saw go down.
    chord.state = os::kKeyReleased;
    EXPECT_EQ(host.routeInput(chord), InputRouteResult::MenuConsumed);
    const ConsoleFrameOutcome outcome = advance();
    EXPECT_TRUE(outcome.presentedNow);
    EXPECT_FALSE(host.shellItems().empty());
    // The panel is 128 wide at x 16 in a 160-pixel viewport: its fill blends over the green page.
    const dom_core::CssRect panel = SystemMenu::panelRect(host.viewport());
    EXPECT_EQ(panel.x, 16.0);
    EXPECT_EQ(panel.width, 128.0);
    const double a = 0.93;
    // The fill covers 93 % and the page shows through with the remaining 7 %. Green is 0.06 * 0.93
    // + 0.6 * 0.07 = 0.0978, times 255 = 25 = 0x19; red and blue have no page part and give 0x0C
    // and 0x13, so the expected colour is 0x0C1913.
    const auto blend = [&](double fill, double page) { return std::uint32_t(std::lround((fill * a + page * (1 - a)) * 255)); };
    const std::uint32_t expected = (blend(0.05, 0.0) << 16) | (blend(0.06, 0.6) << 8) | blend(0.08, 0.0);
    // Below the rounded corner, where the 1-pixel border ring no longer passes.
    EXPECT_TRUE(showsColour(int(panel.x + 3), int(panel.y + 30), expected, 4)) << std::hex << lastSeen_;
    EXPECT_TRUE(showsColour(4, 4, 0x009900)) << std::hex << lastSeen_;
    // While open, keys stay away from the game.
    os::KeyboardEvent escape;
    escape.state = os::kKeyPressed;
    escape.keyCode = os::KeyCode::Escape;
    EXPECT_EQ(host.routeInput(escape), InputRouteResult::MenuConsumed);
    EXPECT_FALSE(host.systemMenuOpen());
    EXPECT_EQ(visibility, -9);
}

// Two sources hold the same key in overlapping spans: pad down, key down, pad up, key up. The
// guest must see a press at the first down and a release at the last up, with nothing between
// them, so exactly two key events arrive.
TEST_F(HostTest, GamepadButtonAndPhysicalKeyShareOneKeyPress) {
    GamepadKeys keys;
    keys.push_back({0, "KeyZ", "z"});
    VadiDadiOptions options;
    options.gamepadKeyboardEnabled = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options), keys);
    host.start();
    runUntilRunning();
    // Removes what arrived during the boot, so that the comparison at the end sees this test's
    // input alone. The routed events wait in a queue until the advance() below hands them to the
    // provider.
    state_->received.clear();

    os::StandardGamepadRecord pad;
    pad.kind = os::StandardGamepadRecordKind::Connected;
    pad.deviceId = 7;
    pad.id = "pad";
    (void)host.routeInput(pad);
    pad.kind = os::StandardGamepadRecordKind::Snapshot;
    (void)host.routeInput(pad); // at rest: arms the pad
    pad.buttons[0].pressed = true;
    pad.buttons[0].value = 1.0;
    (void)host.routeInput(pad);
    os::KeyboardEvent z;
    z.state = os::kKeyPressed;
    z.keyCode = os::KeyCode::KeyZ;
    z.code = "KeyZ";
    z.key = "z";
    z.identity.window = 1;
    z.identity.source = 3;
    (void)host.routeInput(z);
    pad.buttons[0] = {};
    (void)host.routeInput(pad);
    z.state = os::kKeyReleased;
    (void)host.routeInput(z);
    (void)advance();

    std::vector<std::pair<std::int32_t, std::string>> keyEvents;
    for (const os::InputEvent& event : state_->received) {
        if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
            keyEvents.emplace_back(key->state, key->code);
        }
    }
    const std::vector<std::pair<std::int32_t, std::string>> expected{{os::kKeyPressed, "KeyZ"}, {os::kKeyReleased, "KeyZ"}};
    EXPECT_EQ(keyEvents, expected);
}

// The pad's press turned into a KeyZ press in the guest, so losing focus has to end it with a KeyZ
// release. The release must come first: a focus event ahead of it would tell the page it has lost
// input while the key still counts as held.
TEST_F(HostTest, FocusLossReleasesHeldGamepadKeysBeforeTheFocusEvent) {
    GamepadKeys keys;
    keys.push_back({0, "KeyZ", "z"});
    VadiDadiOptions options;
    options.gamepadKeyboardEnabled = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options), keys);
    host.start();
    runUntilRunning();
    os::StandardGamepadRecord pad;
    pad.deviceId = 7;
    pad.id = "pad";
    (void)host.routeInput(pad);
    pad.buttons[0].pressed = true;
    (void)host.routeInput(pad);
    (void)advance();
    // The frame just before delivered the press; clearing it leaves the two events that the loss
    // of focus produces, the release and the focus event itself.
    state_->received.clear();
    (void)host.routeInput(os::InputFocusEvent{false, {}});
    (void)advance();
    ASSERT_EQ(state_->received.size(), 2u);
    const auto* release = std::get_if<os::KeyboardEvent>(&state_->received[0]);
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(release->state, os::kKeyReleased);
    EXPECT_EQ(release->code, "KeyZ");
    EXPECT_TRUE(std::holds_alternative<os::InputFocusEvent>(state_->received[1]));
}

// A suspended host blocks a key press, but still routes the notice that the pointer has left, so
// the guest is not left with a pointer that is gone. Suspending also releases held input. The same
// press is accepted once the host is resumed.
TEST_F(HostTest, SuspensionBlocksInputButNotPointerLeft) {
    VadiDadiOptions options;
    options.systemSuspensionSupported = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    host.start();
    runUntilRunning();
    ASSERT_TRUE(host.setSystemSuspended(true).has_value());
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    key.keyCode = os::KeyCode::KeyA;
    EXPECT_EQ(host.routeInput(key), InputRouteResult::Blocked);
    EXPECT_EQ(host.windowPointerLeft(os::WindowPointerLeftEvent{}), InputRouteResult::Routed);
    EXPECT_GE(state_->inputReleases, 1u);
    ASSERT_TRUE(host.setSystemSuspended(false).has_value());
    EXPECT_EQ(host.routeInput(key), InputRouteResult::Routed);
}

// The start is remembered and not refused: the host stays Installed while suspended, and the
// resume begins the boot without another start(). How far the boot gets within that call is left
// open, so the test only asks that Installed is over.
TEST_F(HostTest, StartWhileSuspendedRunsOnResume) {
    VadiDadiOptions options;
    options.systemSuspensionSupported = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    ASSERT_TRUE(host.setSystemSuspended(true).has_value());
    host.start();
    EXPECT_EQ(host.state(), VadiDadiState::Installed);
    ASSERT_TRUE(host.setSystemSuspended(false).has_value());
    EXPECT_NE(host.state(), VadiDadiState::Installed);
}

// Each case boots a new host and feeds it lists of module metrics until one breaks the rules. The
// breach has to end as a Runtime failure of the host with the exact message; an exception that
// escaped advance() would fail the test.
TEST_F(HostTest, BrokenModuleMetricsFailTheHostInsteadOfTheProcess) {
    struct Case {
        std::vector<std::vector<ExecutableModuleMetric>> rounds;
        const char* message;
    };
    // The cases differ in what breaks. One list names physics/steps twice; in the next the list
    // grows from one label to two; in the last the count stays at one but the label changes from
    // steps to bodies, and that has a message of its own.
    const std::vector<Case> cases{
        {{{{"physics", "steps", 1.0}, {"physics", "steps", 2.0}}},
         "Executable module metric labels must be non-empty and unique per provider"},
        {{{{"physics", "steps", 1.0}}, {{"physics", "steps", 1.0}, {"nav", "steps", 1.0}}},
         "Executable module metric labels changed during a frame window"},
        {{{{"physics", "steps", 1.0}}, {{"physics", "bodies", 1.0}}}, "Executable module metrics are not stable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new state per case, so that the metrics callback of the case before is not there while
        // the next host boots.
        state_ = std::make_shared<ScriptState>();
        VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
        host.start();
        runUntilRunning();
        auto rounds = std::make_shared<std::vector<std::vector<ExecutableModuleMetric>>>(c.rounds);
        auto next = std::make_shared<std::size_t>(0);
        // The index moves after each frame and not after each call, so a frame that asks more than
        // once gets the same list. It is held at the last list: with one list the index stays 0
        // however many frames run.
        state_->metrics = [rounds, next] { return (*rounds)[std::min(*next, rounds->size() - 1)]; };
        for (int i = 0; i < 4 && host.state() == VadiDadiState::Running; ++i) {
            std::this_thread::sleep_for(2ms);
            (void)advance(true);
            ++*next;
        }
        ASSERT_EQ(host.state(), VadiDadiState::Failed);
        EXPECT_EQ(host.failure()->stage, VadiDadiFailureStage::Runtime);
        EXPECT_EQ(host.failure()->message, c.message);
    }
}

TEST_F(HostTest, FrameWindowLogsAfterFiveSecondsOfFrames) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    VadiDadiFramePhaseSample sample;
    sample.frameMs = 16.7f;
    // 299 samples of 16.7 ms make 4993.3 ms, just short of five seconds, so nothing is logged yet.
    // The sample after the loop brings the sum to 5010 ms and the line appears with frames=300.
    for (int i = 0; i < 299; ++i) {
        (void)host.recordFramePhaseSample(sample);
    }
    EXPECT_EQ(log_.count("VadiDadi frame phases: frames="), 0u);
    (void)host.recordFramePhaseSample(sample);
    EXPECT_EQ(log_.count("VadiDadi frame phases: frames=300 frame=16.70ms"), 1u);
    EXPECT_EQ(log_.count("guestMetrics=unavailable"), 1u);
    // A frame that is not counted still returns its sample.
    sample.frameMs = 0.0f;
    sample.composeMs = 3.0f;
    EXPECT_EQ(host.recordFramePhaseSample(sample).composeMs, 3.0f);
}

// Covers what the constructor refuses and what waits until start(). A missing bundle and a zero in
// entry 13 throw at once, while a missing provider factory is accepted and becomes a Preparation
// failure when the host starts, with no frame needed.
TEST_F(HostTest, ConstructionChecksBundleAndBootPolicy) {
    VadiDadiOptions options;
    options.providerFactory = ScriptedProvider::factory(state_);
    try {
        VadiDadi host(*gpu_->host, *gpu_->device, nullptr, std::move(options));
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "VadiDadi requires one installed bundle");
    }
    VadiDadiOptions zero;
    zero.guestSettings[13] = 0;
    EXPECT_THROW(VadiDadi(*gpu_->host, *gpu_->device, bundleWith("x"), std::move(zero)), std::invalid_argument);
    VadiDadiOptions one;
    // 1 is accepted where 0 was refused, which fixes the lower bound of this entry.
    one.guestSettings[13] = 1;
    VadiDadi a(*gpu_->host, *gpu_->device, bundleWith("x"), std::move(one));
    VadiDadi b(*gpu_->host, *gpu_->device, bundleWith("x"), VadiDadiOptions{});
    // Both hosts are built one directly after the other. Another host constructed between them
    // would break the plus one.
    EXPECT_EQ(b.instanceIdentity(), a.instanceIdentity() + 1);
    // Without a factory the start is a preparation failure.
    b.start();
    ASSERT_TRUE(b.failure());
    EXPECT_EQ(b.failure()->stage, VadiDadiFailureStage::Preparation);
    EXPECT_EQ(b.failure()->message, "VadiDadi requires a guest realm provider factory");
}

// While the hold is on, frames go by without running the page's animation callbacks, and each
// granted permit lets one round through. Two permits over five frames give exactly two rounds and
// leave none over. Stepping and releasing need the token that acquiring returned.
TEST_F(HostTest, AnimationFrameHoldStepsByPermit) {
    state_->entrySource = "globalThis.rounds = 0; function tick() { rounds++; requestAnimationFrame(tick); } requestAnimationFrame(tick); undefined";
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    auto held = host.acquireAnimationFrames();
    ASSERT_TRUE(held.has_value());
    // These three calls must fail without disturbing the hold: acquiring it twice, asking for 601
    // steps, and releasing it with a wrong token. The counts checked below would show it if one of
    // them had an effect.
    EXPECT_EQ(host.acquireAnimationFrames().error(), AnimationFrameHoldError::AlreadyHeld);
    EXPECT_EQ(host.stepAnimationFrames(601, held->token).error(), AnimationFrameHoldError::StepCountOutOfRange);
    EXPECT_EQ(host.releaseAnimationFrames(held->token + 1).error(), AnimationFrameHoldError::TokenMismatch);
    const auto before = host.animationFrameHold().completedRounds;
    for (int i = 0; i < 3; ++i) {
        (void)advance();
    }
    EXPECT_EQ(host.animationFrameHold().completedRounds, before);
    ASSERT_TRUE(host.stepAnimationFrames(2, held->token).has_value());
    for (int i = 0; i < 5; ++i) {
        (void)advance();
    }
    EXPECT_EQ(host.animationFrameHold().completedRounds, before + 2);
    EXPECT_EQ(host.animationFrameHold().permits, 0u);
    ASSERT_TRUE(host.releaseAnimationFrames(held->token).has_value());
}


// The defaults, severity 3 and not continuing, describe an error that can end the boot, so a test
// changes one argument to see what makes it harmless. The message is built from the category,
// which lets the table predict it: "evaluation" gives "boom in evaluation".
GuestDiagnostic scriptError(std::string category, std::uint8_t severity = 3, bool continues = false) {
    GuestDiagnostic diagnostic;
    diagnostic.category = std::move(category);
    diagnostic.message = "boom in " + diagnostic.category;
    diagnostic.severity = severity;
    diagnostic.continues = continues;
    return diagnostic;
}

// Each row lists the diagnostics present at the entry, and whether the host has failed right after
// start(). Rows without a stage expect the host to go on booting. The observer is told of each
// guest diagnostic, also of those that do not fail the host.
TEST_F(HostTest, GuestDiagnosticsDecideTerminalFailures) {
    struct Case {
        std::vector<GuestDiagnostic> guest;
        std::vector<webgpu::SessionDiagnostic> gpu;
        bool recovery;
        std::optional<VadiDadiFailureStage> stage;
        std::string message;
    };
    const auto diagnostic = [](webgpu::SessionDiagnosticKind kind, std::string message) {
        webgpu::SessionDiagnostic d;
        d.kind = kind;
        d.message = std::move(message);
        return d;
    };
    webgpu::SessionDiagnostic validation = diagnostic(webgpu::SessionDiagnosticKind::Validation, "bad bind group");
    webgpu::SessionDiagnostic uncaptured = diagnostic(webgpu::SessionDiagnosticKind::UncapturedError, "bad pipeline");
    webgpu::SessionDiagnostic lost = diagnostic(webgpu::SessionDiagnosticKind::DeviceLost, "gone");
    webgpu::SessionDiagnostic destroyed = diagnostic(webgpu::SessionDiagnosticKind::DeviceLost, "destroyed");
    // A device loss with this reason is an ordinary end and not a failure. The same kind without
    // the reason fails the boot, as the "gone" rows show.
    destroyed.lostReason = webgpu::kDeviceLossReasonDestroyed;
    webgpu::SessionDiagnostic transport = diagnostic(webgpu::SessionDiagnosticKind::PresentationTransport, "pool");
    GuestDiagnostic stale = scriptError("evaluation");
    // An epoch that matches no realm made here. The diagnostic would otherwise fail the boot,
    // being an evaluation error with severity 3, so the row shows that the epoch is looked at as
    // well.
    stale.epoch = GuestRealmEpoch{999, 999};
    // The first row gathers one harmless variant of each sort: category console, severity 2, an
    // error the guest continues after, realm-termination, and the stale epoch. In the second row
    // both errors could end the boot, and the first one supplies the message.
    const std::vector<Case> cases{
        {{scriptError("console"), scriptError("evaluation", 2), scriptError("timer", 3, true),
          scriptError("realm-termination"), stale},
         {},
         false,
         std::nullopt,
         ""},
        {{scriptError("evaluation"), scriptError("timer")}, {}, false, VadiDadiFailureStage::Boot, "boom in evaluation"},
        {{scriptError("compilation")}, {}, false, VadiDadiFailureStage::Preparation, "boom in compilation"},
        {{scriptError("host-module-installation")}, {}, false, VadiDadiFailureStage::ModuleInstallation,
         "boom in host-module-installation"},
        {{}, {validation, uncaptured}, false, std::nullopt, ""},
        {{}, {transport}, false, VadiDadiFailureStage::Presentation, "pool"},
        {{}, {destroyed}, false, std::nullopt, ""},
        {{}, {lost}, false, VadiDadiFailureStage::Boot, "gone"},
        {{}, {lost}, true, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        state_ = std::make_shared<ScriptState>();
        state_->diagnosticsAtEntry = c.guest;
        state_->gpuDiagnosticsAtEntry = c.gpu;
        VadiDadiOptions options;
        options.graphicsRecoverySupported = c.recovery;
        int observed = 0;
        options.onGuestDiagnosticObserved = [&](const GuestDiagnostic&) { ++observed; };
        VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
        host.start();
        EXPECT_EQ(observed, int(c.guest.size()));
        if (c.stage) {
            ASSERT_EQ(host.state(), VadiDadiState::Failed);
            EXPECT_EQ(host.failure()->stage, *c.stage);
            EXPECT_EQ(host.failure()->message, c.message);
        } else {
            EXPECT_EQ(host.state(), VadiDadiState::Booting);
        }
        // Comparing with c.recovery works because the one row that turns recovery on is also a row
        // with a lost device. A new row with recovery on but no loss would need a field of its
        // own.
        EXPECT_EQ(host.graphicsRecoveryRequested(), c.recovery);
    }
    // Two rows lose the device with the message "gone", and log_ spans the whole table, so just
    // one of the two may write this line.
    EXPECT_EQ(log_.count("Guest GPU device lost: gone"), 1u);
}

// The provider's refusal surfaces within start() itself, without a frame. Its text is passed on
// unchanged as the failure's message, and the stage and category are those of module installation.
TEST_F(HostTest, RealmCreationFailureIsAModuleInstallationFailure) {
    state_->createRealmError = "module dom-core refused";
    VadiDadi& host = makeHost();
    host.start();
    ASSERT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_EQ(host.failure()->stage, VadiDadiFailureStage::ModuleInstallation);
    EXPECT_EQ(host.failure()->message, "module dom-core refused");
    EXPECT_EQ(host.failure()->category, std::optional<std::string>("host-module-installation"));
    EXPECT_EQ(retired_, 0); // no realm was made
}

TEST_F(HostTest, SamplingProfilesArePublishedThroughATemporaryFile) {
    const std::filesystem::path directory = gpu_->stateDirectory / "profiles";
    state_->profiling = true;
    VadiDadiOptions options;
    options.samplingProfile = SamplingProfileOptions{directory, 0};
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    host.start();
    runUntilRunning();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Exactly one entry also shows that the temporary file is gone: had it stayed beside the
    // published one, there would be two. The name is checked by its start and its end, since the
    // part between is not fixed.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("game-test-", 0), 0u);
    EXPECT_TRUE(names[0].ends_with("-boot.cpuprofile")) << names[0];
    // An empty profile is not published.
    state_->profileText.clear();
    state_->pendingFailure = VadiDadiFailure{VadiDadiFailureStage::Runtime, "x", {}, {}, {}};
    (void)advance();
    EXPECT_EQ(state_->profilesFinished, 1u); // the gameplay profile was off: nothing active at failure
    (void)host;
}

// A failure with the category background-suspension is answered with a restart instead of the
// failure screen, but only twice in a row. The third one stays, so three realms are created in
// all: the first and two restarted ones.
TEST_F(HostTest, BackgroundSuspensionFailuresRestartTwiceThenFail) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    // From here the restarted realms never become presentable, so the budget is not refilled.
    state_->firstPresentableOnFirstFrame = false;
    ConsoleFrameRequest quiet;
    for (int i = 0; i < 3; ++i) {
        // Set anew in each round, since each realm has to fail by itself. Two frames follow, so
        // that both the failure and the restart it causes are over before the state is checked:
        // Booting after rounds 0 and 1, Failed after round 2.
        state_->pendingFailure =
            VadiDadiFailure{VadiDadiFailureStage::Runtime, "suspended", std::string("background-suspension"), {}, {}};
        (void)policy_->advance(quiet);
        (void)policy_->advance(quiet);
        if (i < 2) {
            EXPECT_EQ(host.state(), VadiDadiState::Booting);
        }
    }
    EXPECT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_EQ(host.failure()->category, std::optional<std::string>("background-suspension"));
    EXPECT_EQ(log_.count("Game host restarting after suspension | stage=runtime message=suspended"), 2u);
    EXPECT_EQ(log_.count("game host restart | source=background-resume"), 2u);
    EXPECT_EQ(state_->realmsCreated, 3u);
}

// With no timer and no animation frame the page is Idle. A mouse move raises the demand for a
// short while, and hiding the document cancels that at once: the record of the last input is
// cleared, so the host is Idle again without waiting for the 250 ms to pass.
TEST_F(HostTest, FrameDemandFollowsTimersInputAndHiddenDocument) {
    state_->entrySource = "undefined";
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    for (int i = 0; i < 3; ++i) {
        (void)advance();
    }
    EXPECT_EQ(host.frameDemand(), FrameDemand::Idle);
    os::MouseMoveEvent move;
    EXPECT_EQ(host.routeInput(move), InputRouteResult::Routed);
    EXPECT_EQ(host.frameDemand(), FrameDemand::Continuous); // input activity within 250 ms
    host.setGuestDocumentHidden(true);
    EXPECT_FALSE(host.lastInputActivity());
    EXPECT_EQ(state_->published.back().visibility, dom_core::ViewportVisibility::Hidden);
    (void)advance();
    EXPECT_EQ(host.frameDemand(), FrameDemand::Idle);
    host.setGuestDocumentHidden(false);
}

// The line between the two runs at 33 ms. A timer 400 ms away leaves the host Idle with a time to
// wake up; one 30 ms away asks for frames at once. Both timers are pending at the second query,
// and the nearer one decides.
TEST_F(HostTest, NearTimerWantsFramesNowAndAFarOneSchedulesTheWakeUp) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    for (int i = 0; i < 3; ++i) {
        (void)advance();
    }
    ASSERT_NE(state_->realm, nullptr);
    (void)state_->realm->evaluate("globalThis.far = setTimeout(() => {}, 400); undefined", "tovarin-test://far.js");
    FrameSchedule schedule = host.frameSchedule();
    EXPECT_EQ(schedule.demand, FrameDemand::Idle);
    ASSERT_TRUE(schedule.nextFrameAt);
    EXPECT_GT(*schedule.nextFrameAt - std::chrono::steady_clock::now(), 33ms);
    (void)state_->realm->evaluate("setTimeout(() => {}, 30); undefined", "tovarin-test://near.js");
    schedule = host.frameSchedule();
    EXPECT_EQ(schedule.demand, FrameDemand::Continuous);
    ASSERT_TRUE(schedule.nextFrameAt);
    EXPECT_LE(*schedule.nextFrameAt - std::chrono::steady_clock::now(), 33ms);
}

// The guest sees ids of the host's own, counted up from 2 here and not used again: contact 40
// becomes 2, 41 becomes 3, and 42 becomes 4 although 2 is free by then. A contact has to be
// pressed before its moves or its release mean anything.
TEST_F(HostTest, TouchContactsGetGuestIdsAndSecondPressesAreDropped) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    state_->received.clear();
    const auto touchButton = [](std::int32_t id, std::int32_t state) {
        os::PointerButtonEvent event;
        event.pointerId = id;
        event.pointerType = os::kPointerTypeTouch;
        event.state = state;
        event.identity.window = 5;
        return event;
    };
    (void)host.routeInput(touchButton(40, os::kPointerButtonPressed));
    (void)host.routeInput(touchButton(40, os::kPointerButtonPressed)); // dropped
    (void)host.routeInput(touchButton(41, os::kPointerButtonPressed));
    (void)host.routeInput(touchButton(40, os::kPointerButtonReleased));
    (void)host.routeInput(touchButton(42, os::kPointerButtonPressed));
    os::PointerMoveEvent stray;
    stray.pointerType = os::kPointerTypeTouch;
    stray.pointerId = 77;
    (void)host.routeInput(stray); // never pressed: dropped
    (void)advance();
    std::vector<std::pair<std::int32_t, bool>> seen;
    for (const os::InputEvent& event : state_->received) {
        if (const auto* button = std::get_if<os::PointerButtonEvent>(&event)) {
            seen.emplace_back(button->pointerId, button->primary);
        }
    }
    // Five button events go in and four come out, because the second press of contact 40 is
    // dropped. Contact 2 is primary for both its press and its release. Contact 4 is not, since 41
    // is still down when it begins; a new primary needs all touches lifted first.
    const std::vector<std::pair<std::int32_t, bool>> expected{{2, true}, {3, false}, {2, true}, {4, false}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(host.canStartGuestContact());
}

// The first half shows that typed characters are refused under profile 3 and taken under profile
// 4. The second half fills the queue with a character, a key press and a gamepad connection, then
// gives up input ownership before a frame could deliver any of it.
TEST_F(HostTest, TextInputNeedsProfileFourAndOwnershipReleasePurgesTheQueue) {
    VadiDadi& three = makeHost("vor-uzaduzov-urezode/3");
    three.start();
    EXPECT_EQ(three.routeInput(os::InputCharacterEvent{u'a', {}}), InputRouteResult::UnsupportedTextInput);
    state_ = std::make_shared<ScriptState>();
    VadiDadi& four = makeHost("vor-uzaduzov-urezode/4");
    four.start();
    EXPECT_EQ(four.routeInput(os::InputCharacterEvent{u'a', {}}), InputRouteResult::Routed);
    os::KeyboardEvent press;
    press.state = os::kKeyPressed;
    press.keyCode = os::KeyCode::KeyQ;
    (void)four.routeInput(press);
    os::StandardGamepadRecord connect;
    connect.kind = os::StandardGamepadRecordKind::Connected;
    connect.id = "pad";
    connect.axes[0] = 0.7;
    connect.buttons[3].pressed = true;
    (void)four.routeInput(connect);
    EXPECT_EQ(four.inputQueueProgress().pending, 3u);
    const auto releases = four.inputQueueProgress().releaseCount;
    four.releaseInputOwnership();
    // Of the three waiting events the character and the key press are thrown away. The connection
    // stays, because it is how the guest hears of the pad, but its contents are set to rest: axis
    // 0 goes from 0.7 to 0 and button 3 is no longer pressed.
    EXPECT_EQ(four.inputQueueProgress().pending, 1u);
    EXPECT_EQ(four.inputQueueProgress().releaseCount, releases + 1);
    state_->received.clear();
    (void)advance();
    ASSERT_EQ(state_->received.size(), 1u);
    const auto* kept = std::get_if<os::StandardGamepadRecord>(&state_->received[0]);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->axes[0], 0.0);
    EXPECT_FALSE(kept->buttons[3].pressed);
}

// The wider insets reach the guest through the published viewport, while the host's own viewport()
// keeps the real ones. That is why they can be worked out anew on a resize without adding up.
TEST_F(HostTest, ScreenshotModeWidensOnlyThePublishedInsets) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    os::KeyboardEvent chord;
    chord.state = os::kKeyPressed;
    chord.keyCode = os::KeyCode::KeyD;
    chord.modifiers.control = true;
    chord.modifiers.shift = true;
    (void)host.routeInput(chord);
    os::KeyboardEvent down;
    down.state = os::kKeyPressed;
    down.keyCode = os::KeyCode::ArrowDown;
    // Three presses, each with its release, move the selection from row 0 to row 3, the "iPad
    // screenshots" row. A row added above it in the menu would make this loop stop at the wrong
    // one.
    for (int i = 0; i < 3; ++i) {
        (void)host.routeInput(down);
        down.state = os::kKeyReleased;
        (void)host.routeInput(down);
        down.state = os::kKeyPressed;
    }
    os::KeyboardEvent enter;
    enter.state = os::kKeyPressed;
    enter.keyCode = os::KeyCode::Enter;
    const std::size_t before = state_->published.size();
    EXPECT_EQ(host.routeInput(enter), InputRouteResult::MenuConsumed);
    ASSERT_EQ(state_->published.size(), before + 1);
    EXPECT_DOUBLE_EQ(state_->published.back().safeAreaInsets.left, 160 * 0.04);
    EXPECT_DOUBLE_EQ(state_->published.back().safeAreaInsets.right, 160 * 0.04);
    // Copied from the host's own viewport, so its insets are still 0. After the resize the guest
    // gets 200 * 0.04 = 8, computed from the new width and not from the 6.4 published before.
    dom_core::ViewportState wider = host.viewport();
    wider.width = 200;
    host.resize(wider);
    EXPECT_DOUBLE_EQ(state_->published.back().safeAreaInsets.right, 8.0);
    EXPECT_EQ(host.viewport().safeAreaInsets.right, 0.0);
}

// A pause filters input by kind. A key and a gamepad snapshot are blocked and dropped, and a touch
// is routed as usual. The pause can be asked for only once the host runs, so the first request
// returns false.
TEST_F(HostTest, SessionPauseKeepsOnlyTouchAndNeutralGamepadNotices) {
    VadiDadiOptions options;
    options.sessionPauseSupported = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    host.start();
    EXPECT_FALSE(host.requestSessionPause(true)); // not running yet
    runUntilRunning();
    ASSERT_TRUE(host.requestSessionPause(true));
    EXPECT_EQ(host.sessionPauseState(), GuestSessionPauseState::Paused);
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    key.keyCode = os::KeyCode::KeyA;
    EXPECT_EQ(host.routeInput(key), InputRouteResult::Blocked);
    os::StandardGamepadRecord snapshot;
    snapshot.id = "pad";
    EXPECT_EQ(host.routeInput(snapshot), InputRouteResult::Blocked);
    os::StandardGamepadRecord connect = snapshot;
    connect.kind = os::StandardGamepadRecordKind::Connected;
    connect.axes[1] = 0.5;
    EXPECT_EQ(host.routeInput(connect), InputRouteResult::Blocked);
    os::PointerButtonEvent touch;
    touch.pointerType = os::kPointerTypeTouch;
    touch.state = os::kPointerButtonPressed;
    EXPECT_EQ(host.routeInput(touch), InputRouteResult::Routed);
    // The touch is one of the two. The other is the gamepad connection, which is queued although
    // its result is Blocked. A caller must therefore not take Blocked to mean that nothing will
    // reach the guest.
    EXPECT_EQ(host.inputQueueProgress().pending, 2u);
}

// Shows both sides of readiness. During the boot the translucent page is not enough and no frame
// is begun, even though the request forces a present. Once the host runs, the same page will do,
// and the forced handoff frame is presented.
TEST_F(HostTest, HandoffWaitsForAFrameThatCoversTheViewport) {
    state_->pageColour = {0.0, 0.6, 0.0, 0.5}; // translucent: no opaque coverage
    state_->entrySource = "new Promise(() => {})";
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    ConsoleFrameRequest request;
    request.presentWanted = true;
    request.forcePresent = true;
    request.handoff = true;
    request.handoffRequiresRunning = true;
    // Booting before startup settles: not ready for a handoff.
    ConsoleFrameOutcome outcome = policy_->advance(request);
    EXPECT_FALSE(outcome.presented);
    EXPECT_FALSE(outcome.frameEnded);
    // The entry's promise stays pending, so the test reports the settled startup by hand. This is
    // what lets runUntilRunning() succeed.
    state_->lastHooks.onStartupSettled();
    runUntilRunning();
    EXPECT_TRUE(host.handoffPresentationReady()); // drawable guest content once running
    outcome = policy_->advance(request);
    EXPECT_TRUE(outcome.frameEnded);
    EXPECT_TRUE(outcome.presentedNow);
    // An empty callback commits the handoff. A callback that throws makes the commit return false;
    // the exception does not reach the caller.
    EXPECT_TRUE(host.commitHandoffPresentation({}));
    EXPECT_FALSE(host.commitHandoffPresentation([]() -> bool { throw std::runtime_error("no"); }));
}

TEST_F(HostTest, HandoffToAGameThatNeverBecomesReadyCostsNoSwapchains) {
    state_->pageColour = {0.0, 0.6, 0.0, 0.5};
    state_->entrySource = "new Promise(() => {})"; // its startup never settles
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    ConsoleFrameRequest request;
    request.presentWanted = true;
    request.forcePresent = true;
    request.handoff = true;
    for (int i = 0; i < 10; ++i) {
        (void)policy_->advance(request);
    }
    ASSERT_EQ(host.state(), VadiDadiState::Booting);
    // Read after ten warm-up frames, so that whatever the window needs at first is already
    // included. The count must be above zero, or an unchanged count at the end would prove
    // nothing.
    const std::uint64_t configured = gpu_->swapchain.configurationCount();
    ASSERT_GT(configured, 0u);
    // 150 requests that want and force a present, all turned down before a frame is begun. The
    // ASSERTs end the test at the first one that gets further.
    for (int i = 0; i < 150; ++i) {
        const ConsoleFrameOutcome outcome = policy_->advance(request);
        ASSERT_FALSE(outcome.frameEnded);
        ASSERT_FALSE(outcome.presented);
    }
    gpu_->device->waitIdle();
    // Counted on the swapchain itself: the process's threads also come and go with the driver's
    // and the script engine's pools, more of them on a busy machine.
    EXPECT_EQ(gpu_->swapchain.configurationCount(), configured);
    EXPECT_EQ(surfacePresents_, 0);
    // With nothing staged there is no image to release, and the discard still answers usable.
    EXPECT_TRUE(policy_->discardDeferredPresent());
}

// The overlay hook throws in the middle of a begun frame. The policy has to catch that, close the
// frame, fail the host and still call afterFrame, with false because the frame did not end.
// Otherwise whatever beforeFrame opened would stay open.
TEST_F(HostTest, AFrameThatFailsAfterBeginningClosesItAndTellsTheFrameHooks) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    std::vector<int> hookCalls; // 1 before, 2 after (ended), 3 after (not ended)
    ConsoleFramePolicy::Hooks hooks;
    hooks.beforeFrame = [&] { hookCalls.push_back(1); };
    hooks.afterFrame = [&](bool ended) { hookCalls.push_back(ended ? 2 : 3); };
    hooks.drawOverlay = [](rhi::CommandBuffer&, const dom_compositor::RenderTargetView&) {
        throw std::runtime_error("overlay broke");
    };
    // Replaces the policy from makeHost, because hooks are fixed when a policy is built. The new
    // one lacks the counting hook, so surfacePresents_ does not move from here on.
    policy_ = std::make_unique<ConsoleFramePolicy>(host, *gpu_->device, gpu_->frames, ConsoleFramePolicy::Config{},
                                                   std::move(hooks));
    const ConsoleFrameOutcome outcome = advance(true);
    EXPECT_FALSE(outcome.presented);
    EXPECT_EQ(outcome.hostState, VadiDadiState::Failed);
    EXPECT_EQ(hookCalls, (std::vector<int>{1, 3}));
    EXPECT_EQ(log_.count("Console frame failed: overlay broke"), 1u);
    // The frame controller is still usable: a new frame begins.
    EXPECT_NE(gpu_->frames.beginFrame(), nullptr);
    gpu_->frames.endFrame();
    gpu_->frames.recreate();
}

// The order is part of the contract: attaching a device is an error until
// prepareGraphicsRecovery() has released the guest's resources. The provider cannot recover, yet
// that shows only on the frame after the attachment, as a Runtime failure. Presentation is then
// unblocked, so that the failure screen can be drawn.
TEST_F(HostTest, GraphicsLossWithoutProviderSupportFailsCleanly) {
    state_->gpuDiagnosticsAtEntry = {};
    VadiDadiOptions options;
    options.graphicsRecoverySupported = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    host.start();
    runUntilRunning();
    EXPECT_EQ(host.attachGraphicsDevice(2).error(), "Guest graphics resources were not released before device attachment");
    const auto prepared = host.prepareGraphicsRecovery();
    ASSERT_TRUE(prepared.has_value());
    EXPECT_TRUE(*prepared); // the unsupported step is staged; the guest counts as released
    EXPECT_TRUE(host.graphicsRecoveryBlocksPresentation());
    EXPECT_EQ(retired_, 1);
    EXPECT_TRUE(*host.prepareGraphicsRecovery()); // again: nothing changes
    ASSERT_TRUE(host.attachGraphicsDevice(2).has_value());
    (void)advance();
    ASSERT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_EQ(host.failure()->stage, VadiDadiFailureStage::Runtime);
    EXPECT_EQ(host.failure()->message, "Graphics recovery is unsupported by this provider");
    EXPECT_EQ(host.failure()->category, std::optional<std::string>("graphics-recovery"));
    EXPECT_FALSE(host.graphicsRecoveryBlocksPresentation());
    // The failure screen is drawn on the next frames.
    (void)advance();
    EXPECT_TRUE(host.failureRestartButton());
}

// The provider is the same kind as in the test before. What differs is the option
// graphicsRecoverySupported, left off here, so the preparation is refused at once and no failure
// is staged.
TEST_F(HostTest, GraphicsRecoveryNeedsItsSwitch) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    EXPECT_EQ(host.prepareGraphicsRecovery().error(), "Guest provider does not support graphics recovery");
}

TEST_F(HostTest, ChromeOverItsBudgetIsDroppedWholeWithOneWarningPerEpisode) {
    // Shared with the callback, so the test can change the number of items between frames without
    // building a new host.
    auto items = std::make_shared<int>(39);
    VadiDadiOptions options;
    options.appendShellItems = [items](ShellFragment& fragment, const dom_core::ViewportState&) {
        for (int i = 0; i < *items; ++i) {
            dom_core::DisplayItem item;
            item.bounds = {0, 0, 4, 4};
            (void)fragment.append(item);
        }
    };
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2", std::move(options));
    host.start();
    runUntilRunning();
    os::KeyboardEvent chord;
    chord.state = os::kKeyPressed;
    chord.keyCode = os::KeyCode::KeyD;
    chord.modifiers.control = true;
    chord.modifiers.shift = true;
    (void)host.routeInput(chord); // the menu takes 25 of the 64 places
    (void)advance();
    // Menu and product items together, with the product's 39 all accepted: 25 + 39 = 64 just fits.
    // One more item goes over the limit.
    const std::size_t withMenu = host.shellItems().size();
    EXPECT_GT(withMenu, 39u);
    EXPECT_LE(withMenu, 64u);
    *items = 40;
    (void)advance();
    (void)advance();
    // With 40 items none of them is drawn, not even the first 39, so what is left is the menu
    // alone. Two frames ran over the budget but warned once; the frame with 10 items ends that
    // episode, and the next excess warns again.
    EXPECT_EQ(host.shellItems().size(), withMenu - 39);
    EXPECT_EQ(log_.count("product shell display items skipped: exceeded the 39-item chrome budget"), 1u);
    *items = 10;
    (void)advance();
    *items = 40;
    (void)advance();
    EXPECT_EQ(log_.count("product shell display items skipped: exceeded the 39-item chrome budget"), 2u);
}

// The page's own reload request is honoured while the game runs, within the same frame. From the
// failure screen it is ignored, so that a broken page cannot restart itself again and again; a
// request from the host's side still works there.
TEST_F(HostTest, GuestReloadRestartsARunningGameButNotAFailedOne) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    const auto first = host.generation();
    state_->reloadRequested = true;
    (void)advance();
    EXPECT_EQ(log_.count("game host restart | source=guest-reload"), 1u);
    EXPECT_NE(host.generation(), first);
    runUntilRunning();
    EXPECT_EQ(log_.count("restartedAfter=guest-reload-restart"), 1u);

    state_->pendingFailure = VadiDadiFailure{VadiDadiFailureStage::Runtime, "down", {}, {}, {}};
    (void)advance();
    ASSERT_EQ(host.state(), VadiDadiState::Failed);
    state_->reloadRequested = true;
    (void)advance();
    EXPECT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_EQ(log_.count("game host restart | source=guest-reload"), 1u);
    // A request through the programming interface is honoured from the failure.
    EXPECT_FALSE(host.tryRestart().blocker);
    (void)advance();
    EXPECT_NE(host.state(), VadiDadiState::Failed);
}

TEST_F(HostTest, SystemMenuRestartRowRestartsTheGame) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    const auto first = host.generation();
    os::KeyboardEvent chord;
    chord.state = os::kKeyPressed;
    chord.keyCode = os::KeyCode::KeyD;
    chord.modifiers.control = true;
    chord.modifiers.shift = true;
    (void)host.routeInput(chord);
    os::KeyboardEvent up;
    up.state = os::kKeyPressed;
    up.keyCode = os::KeyCode::ArrowUp; // row 0 -> row 4, "Restart game"
    (void)host.routeInput(up);
    os::KeyboardEvent enter;
    enter.state = os::kKeyPressed;
    enter.keyCode = os::KeyCode::Enter;
    EXPECT_EQ(host.routeInput(enter), InputRouteResult::MenuConsumed);
    EXPECT_FALSE(host.systemMenuOpen());
    // Enter closes the menu and queues the restart. Until the frame below performs it, further
    // requests are blocked as pending, just as after tryRestart().
    EXPECT_EQ(host.restartEligibility(), std::optional(VadiDadiRestartBlocker::RestartPending));
    (void)advance();
    EXPECT_EQ(log_.count("game host restart | source=system-menu"), 1u);
    EXPECT_NE(host.generation(), first);
}

// The sleep is not counted, but the rest of the budget is: awake past it, the boot still fails.
TEST_F(HostTest, StartupDeadlineStillEndsABootAfterSuspension) {
    state_->entrySource = "new Promise(() => {})";
    VadiDadiOptions options;
    // Each of the two 80 ms sleeps alone is longer than this 50 ms budget. The first, spent
    // suspended, must leave the boot alone; the second, spent awake, must end it.
    options.guestSettings[12] = 50;
    options.systemSuspensionSupported = true;
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/3", std::move(options));
    host.start();
    ASSERT_TRUE(host.setSystemSuspended(true).has_value());
    std::this_thread::sleep_for(80ms);
    (void)advance(true);
    EXPECT_EQ(host.state(), VadiDadiState::Booting); // nothing is checked while suspended
    ASSERT_TRUE(host.setSystemSuspended(false).has_value());
    std::this_thread::sleep_for(80ms); // awake past the whole budget
    (void)advance();
    ASSERT_EQ(host.state(), VadiDadiState::Failed);
    EXPECT_EQ(host.failure()->category, std::optional<std::string>("startup-deadline"));
}

// ---- words on the host's own screens ----
//
// The compositor's text raster is compared with Chromium's in the compositor's own tests; what is
// checked here is that the host's screens reach it: each text item's words are inked inside its
// line box, cell by cell of the monospaced face, in its colour, and nothing is inked elsewhere.

struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Rows follow one another from the top, width entries each, with red in bits 16 to 23, green
    // in 8 to 15 and blue in 0 to 7. at() does not check its arguments, so the callers keep their
    // loops inside the image.
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// The largest difference of the three channels, not their sum, so a limit means the same for a
// grey as for a pure colour. For 0x2E191E and 0x1C050A the differences are 18, 20 and 20, and the
// result is 20.
int channelDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0}) {
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return d;
}

// Alpha is left out, so the result matches the window only for items drawn opaque. Channels
// outside 0 to 1 are clamped first; 0.6 becomes 153, which is 0x99.
std::uint32_t toRgb(const dom_core::CssColor& c) {
    const auto byte = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// DejaVu Sans Mono, regular and bold, advances 1233/2048 em per character (its hmtx table);
// the text engine rounds that to whole pixels as hinted text without subpixel positioning is laid.
double nominalAdvance(const dom_core::TextRunStyle& style) { return style.fontSize * 1233.0 / 2048.0 + style.letterSpacing; }

// High enough that the restart button's fill, which is 20 away from the screen's background,
// counts as ground and not as ink.
constexpr int kInk = 60; // a channel this far from the background is ink

struct Ink {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t rgb = 0;
};

// The most common colour of a rectangle: the background the words are drawn on.
std::uint32_t background(const Image& image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    // The rectangle must hold at least one pixel, because the result of max_element on an empty
    // map cannot be read; the caller asserts this. When two colours are equally common, the lower
    // value wins, since the map is ordered and the first maximum is taken.
    std::map<std::uint32_t, int> counts;
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) {
            ++counts[image.at(x, y)];
        }
    }
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Checks one text item's words, laid out `width` wide; `clip` bounds the region looked at (the
// panel of a menu).
void expectWordsDrawn(const Image& image, const dom_core::DisplayItem& item, double width, const dom_core::CssRect& clip) {
    SCOPED_TRACE("text \"" + item.text + "\"");
    const double n = double(item.text.size());
    // An empty text would divide by zero, so callers leave empty lines out. The size counts bytes,
    // which equals characters for the plain ASCII words used here. At font size 12 without letter
    // spacing the nominal advance is 7.22, so a measured 7 passes the limit of 0.5.
    const double a = width / n;
    EXPECT_NEAR(a, nominalAdvance(item.textStyle), 0.5) << "not the monospaced face";
    const double left = item.bounds.x;
    const double top = item.bounds.y;
    const double bottom = top + item.textStyle.lineHeight;
    // The region reaches one cell beyond the run on each side and 4 pixels above and below the
    // line box, so that ink in the wrong place is seen. It is then cut to the image and to `clip`,
    // which keeps at() within bounds.
    const auto x0 = std::int32_t(std::max({0.0, clip.x, std::floor(left - a)}));
    const auto x1 = std::int32_t(std::min({double(image.width), clip.x + clip.width, std::ceil(left + n * a + a)}));
    const auto y0 = std::int32_t(std::max({0.0, clip.y, top - 4}));
    const auto y1 = std::int32_t(std::min({double(image.height), clip.y + clip.height, bottom + 4}));
    ASSERT_LT(x0, x1);
    ASSERT_LT(y0, y1);
    const std::uint32_t ground = background(image, x0, y0, x1, y1);
    std::vector<Ink> ink;
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) {
            if (channelDistance(image.at(x, y), ground) > kInk) {
                ink.push_back({x, y, image.at(x, y)});
            }
        }
    }
    ASSERT_FALSE(ink.empty()) << "no ink on background 0x" << std::hex << ground;
    // Inside the line box and the run's cells, with a pixel of antialiasing.
    for (const Ink& p : ink) {
        EXPECT_TRUE(p.y >= top && p.y < bottom) << "ink at y " << p.y << " outside the line box " << top << " to " << bottom;
        EXPECT_TRUE(p.x >= left - 1 && p.x < left + n * a + 1)
            << "ink at x " << p.x << " outside the run " << left << " to " << left + n * a;
        // Stops at the first bad pixel instead of reporting hundreds. HasFailure() covers the
        // whole test, so a failure recorded earlier also ends the check here, before the cells are
        // looked at.
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    // Every character cell holds ink in its middle, every space cell none.
    for (std::size_t k = 0; k < item.text.size(); ++k) {
        // Letters are looked for in the middle 60 % of a cell, spaces in the middle half, so a
        // neighbour's overhang does not count against a space. With left 10 and a 7, cell 2 spans
        // 24 to 31: a letter needs ink between 25.4 and 29.6, a space must have none between 25.75
        // and 29.25.
        const bool space = item.text[k] == ' ';
        const double from = left + (double(k) + (space ? 0.25 : 0.2)) * a;
        const double to = left + (double(k) + (space ? 0.75 : 0.8)) * a;
        const bool inked = std::any_of(ink.begin(), ink.end(), [&](const Ink& p) { return p.x + 0.5 >= from && p.x + 0.5 < to; });
        EXPECT_EQ(inked, !space) << "cell " << k << " ('" << item.text[k] << "') at x " << from << " to " << to;
    }
    // The most covered pixel is (nearly: a stem of small text is not a whole pixel wide) the item's
    // colour.
    const Ink& strongest = *std::max_element(ink.begin(), ink.end(), [&](const Ink& p, const Ink& q) {
        return channelDistance(p.rgb, ground) < channelDistance(q.rgb, ground);
    });
    const std::uint32_t colour = toRgb(item.primaryColor);
    // The limit grows with the contrast, because a thin stem mixes in a share of the ground. White
    // on 0x1C050A is 250 away, so 4 + 250 * 15 / 100 = 41 is allowed.
    EXPECT_LE(channelDistance(strongest.rgb, colour), 4 + channelDistance(ground, colour) * 15 / 100)
        << std::hex << "strongest ink 0x" << strongest.rgb << ", colour 0x" << colour << " on 0x" << ground;
}

// A window large enough for the failure screen's and the system menu's words.
class HostTextTest : public HostTest {
protected:
    // Set in the constructor because SetUp, which runs after it, creates the window from these two
    // values.
    HostTextTest() {
        windowWidth_ = 480;
        windowHeight_ = 360;
    }

    // The window once it shows the frame just presented: the one that has `rgb` at (x, y), which
    // the frame before it has not.
    std::optional<Image> imageShowing(std::int32_t x, std::int32_t y, std::uint32_t rgb) {
        if (!showsColour(x, y, rgb, 4)) {
            ADD_FAILURE() << std::hex << "0x" << lastSeen_ << " at " << std::dec << x << ", " << y;
            return std::nullopt;
        }
        // The poll looked at one pixel; this reads the whole window again. No frame is presented
        // between the two reads, so they show the same picture.
        std::optional<std::vector<std::uint32_t>> pixels = gpu_->pixels();
        if (!pixels) {
            return std::nullopt;
        }
        return Image{gpu_->width, gpu_->height, std::move(*pixels)};
    }

    // The menu is open when this returns but not yet on screen: it is drawn by the next frame. The
    // ASSERT ends this helper alone, not the test that calls it.
    void openSystemMenu(VadiDadi& host) {
        os::KeyboardEvent chord;
        chord.state = os::kKeyPressed;
        chord.keyCode = os::KeyCode::KeyD;
        chord.code = "KeyD";
        chord.modifiers.control = true;
        chord.modifiers.shift = true;
        ASSERT_EQ(host.routeInput(chord), InputRouteResult::MenuConsumed);
    }
};

// Returns pointers into `items`, in the list's order. The vector has to outlive them and must not
// change while they are in use, so take them after the frame that builds the list.
std::vector<const dom_core::DisplayItem*> textItems(const std::vector<dom_core::DisplayItem>& items) {
    std::vector<const dom_core::DisplayItem*> texts;
    for (const dom_core::DisplayItem& item : items) {
        if (item.kind == dom_core::DisplayItemKind::Text) {
            texts.push_back(&item);
        }
    }
    return texts;
}

// Every pixel that differs from the screen's background lies in one of `boxes`.
void expectNoInkOutside(const Image& image, std::uint32_t ground, const std::vector<dom_core::CssRect>& boxes) {
    // Works with a limit of 4 and not kInk, so that faint marks count too; that is also why the
    // button has to be among the boxes. Each box is widened by one pixel for antialiasing. The
    // first stray pixel is kept for the message, or -1, -1 when there is none.
    std::size_t stray = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> first;
    for (std::int32_t y = 0; y < image.height; ++y) {
        for (std::int32_t x = 0; x < image.width; ++x) {
            if (channelDistance(image.at(x, y), ground) <= 4) {
                continue;
            }
            const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const dom_core::CssRect& r) {
                return x >= r.x - 1 && x < r.x + r.width + 1 && y >= r.y - 1 && y < r.y + r.height + 1;
            });
            if (!inside) {
                ++stray;
                first = first.value_or(std::pair{x, y});
            }
        }
    }
    EXPECT_EQ(stray, 0u) << "first at " << (first ? first->first : -1) << ", " << (first ? first->second : -1);
}

// Drives a real host into a failure, lays out the same screen a second time on its own, and checks
// the window's pixels against that layout. The title, message, notice and label given to the
// layout must be the ones the host uses, or the words are looked for in the wrong place.
TEST_F(HostTextTest, FailureScreenInksItsTitleMessageNoticeAndButtonLabel) {
    struct Case {
        VadiDadiFailureStage stage;
        std::optional<std::string> notice;
        bool noticeBeforeFailure;
        std::vector<std::string> lines; // title, then the message's lines
        std::string label;
    };
    // A notice is joined to the message by "\n\n", which gives an empty line between them and so
    // four lines in all. WarmUp has no button and asks for a relaunch instead. In the Boot case
    // the notice is gone, leaving the title and one line.
    const std::vector<Case> cases{
        {VadiDadiFailureStage::Runtime, "Try again", false,
         {"Something went wrong", "The game hit a problem and had to stop.", "", "Try again"}, "Restart game"},
        {VadiDadiFailureStage::WarmUp, std::nullopt, false,
         {"Something went wrong", "The game hit a problem and had to stop.", "", "Please relaunch the player."}, ""},
        // Recording the failure clears a notice set before it: the screen never shows it.
        {VadiDadiFailureStage::Boot, "Too early", true,
         {"Something went wrong", "The game hit a problem and had to stop."}, "Restart game"},
    };
    // Used for layout alone, to learn where each line goes; nothing in this test is drawn with it.
    dom_compositor::DomCompositor layout(*gpu_->device);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(failureStageName(c.stage)));
        // The policy refers to the host, so it goes first, as in TearDown. Both are gone before
        // the next case builds its own pair.
        policy_.reset();
        host_.reset();
        VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
        host.start();
        runUntilRunning();
        ASSERT_TRUE(showsColour(4, 4, 0x009900)); // the page, not an earlier failure screen
        if (c.notice && c.noticeBeforeFailure) {
            host.setFailureNotice(*c.notice);
        }
        state_->pendingFailure = VadiDadiFailure{c.stage, "script exploded", {}, {}, {}};
        (void)advance();
        ASSERT_EQ(host.state(), VadiDadiState::Failed);
        std::string message = "The game hit a problem and had to stop.";
        if (c.notice && !c.noticeBeforeFailure) {
            host.setFailureNotice(*c.notice);
            ASSERT_TRUE(advance().presentedNow);
            message += "\n\n" + *c.notice;
        } else if (c.label.empty()) {
            message += "\n\nPlease relaunch the player.";
        }
        // Where the screen's layout puts each line: what the host hands the compositor.
        const dom_compositor::DiagnosticFrame frame =
            dom_compositor::buildDiagnosticFrame(layout, "Something went wrong", message, host.viewport(), c.label);
        const std::vector<const dom_core::DisplayItem*> texts = textItems(frame.list.items);
        // The empty line counts as a text item of its own, and the button's label, if there is
        // one, comes last.
        ASSERT_EQ(texts.size(), c.lines.size() + (c.label.empty() ? 0 : 1));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(texts[i]->text, c.lines[i]);
        }
        ASSERT_EQ(frame.actionRect.has_value(), !c.label.empty());
        if (frame.actionRect) {
            EXPECT_EQ(texts.back()->text, c.label);
            const auto button = host.failureRestartButton();
            ASSERT_TRUE(button);
            EXPECT_EQ(button->y, frame.actionRect->y);
        }

        // Near the bottom of the button (8 % white over the background), which a notice moves down;
        // without a button, the screen's background.
        const std::uint32_t ground = toRgb(frame.list.items.front().primaryColor);
        const std::optional<Image> image =
            frame.actionRect ? imageShowing(std::int32_t(frame.actionRect->x + 8),
                                            std::int32_t(frame.actionRect->y + frame.actionRect->height - 8), 0x2E191E)
                             : imageShowing(4, 4, ground);
        ASSERT_TRUE(image);
        const dom_core::CssRect screen{0, 0, double(image->width), double(image->height)};
        std::vector<dom_core::CssRect> boxes;
        for (const dom_core::DisplayItem* text : texts) {
            // The empty line has no words to look for and no width to divide by its length.
            if (!text->text.empty()) {
                expectWordsDrawn(*image, *text, text->bounds.width, screen);
                boxes.push_back({text->bounds.x, text->bounds.y, text->bounds.width, text->textStyle.lineHeight});
            }
        }
        // The button's fill differs from the background by 20, far above the limit of 4, so its
        // whole rectangle is allowed and not only its label.
        if (frame.actionRect) {
            boxes.push_back(*frame.actionRect);
        }
        expectNoInkOutside(*image, ground, boxes);
    }
}

TEST_F(HostTextTest, SystemMenuInksItsTitleRowLabelsDetailsAndFooter) {
    VadiDadi& host = makeHost("vor-uzaduzov-urezode/2");
    host.start();
    runUntilRunning();
    ASSERT_TRUE(showsColour(4, 4, 0x009900));
    openSystemMenu(host);
    ASSERT_TRUE(advance().presentedNow);
    const std::vector<const dom_core::DisplayItem*> texts = textItems(host.shellItems());
    // One title, a label and a detail for each of the five rows, and the footer: 1 + 10 + 1 = 12
    // items in drawing order. The details show a fresh menu, in which nothing has been switched
    // on.
    const std::vector<std::string> expected{"ENGINE DEBUG", "Show Colliders", "unavailable", "Performance HUD",
                                            "unavailable", "Show debug UX", "off", "iPad screenshots", "off",
                                            "Restart game", "replays the entry from zero",
                                            "Enter toggles - Cmd/Ctrl+Shift+D closes"};
    ASSERT_EQ(texts.size(), expected.size());
    const dom_core::CssRect panel = SystemMenu::panelRect(host.viewport());
    // The panel's fill (0.05, 0.06, 0.08 at 0.93) over the green page, above the first row.
    const auto blend = [](double fill, double page) { return std::uint32_t(std::lround((fill * 0.93 + page * 0.07) * 255)); };
    const std::uint32_t fill = (blend(0.05, 0.0) << 16) | (blend(0.06, 0.6) << 8) | blend(0.08, 0.0);
    const std::optional<Image> image = imageShowing(std::int32_t(panel.x + 3), std::int32_t(panel.y + 30), fill);
    ASSERT_TRUE(image);
    // The items are 460 wide whatever their words; the run's own width comes from the text engine.
    dom_compositor::DomCompositor layout(*gpu_->device);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i]->text, expected[i]);
        // The search stays inside the panel, because beyond its edge lies the green page, which
        // would be taken for ink.
        expectWordsDrawn(*image, *texts[i], layout.measureText(texts[i]->text, texts[i]->textStyle).width, panel);
    }
}

} // namespace
} // namespace tovarin::game_host::test
