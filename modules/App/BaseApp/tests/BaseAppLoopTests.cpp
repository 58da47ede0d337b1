/*
 * Runs a real BaseApp main loop against an X display and checks what it does from start to close:
 * logging, presenting, window sizes, metrics, device recovery and frame captures. Each test builds
 * a ProbeApp from the fixture's configuration, installs hooks and calls run(), which blocks until
 * a hook closes the loop or an exception leaves it. The hooks run inside the loop and steer it by
 * the probe's counters; the assertions after run() then read those counters, the futures and the
 * log file. Tests that need a frame on screen wait for the counters to show it, since the window
 * server answers asynchronously.
 */
#include "LoopTestSupport.h"

#include "os/InjectedInput.h"
#include "os/SystemSleep.h"
#include "rhi/WebGpu.h"
#include "tovarin/app/BaseApp.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarin::app::BaseApp;
using tovarin::app::RenderTargetView;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Every test ends its loop itself; this only keeps a broken one from running for ever.
constexpr int kIterationLimit = 20000;

using tovarin::app::test::count;
using tovarin::app::test::readFile;

// Both objects are static so that the argument pointers stay valid for every application built
// here. The name comes first because the vector points into its buffer.
std::vector<char*>& programArgs() {
    static std::string name = "base_app_loop_tests";
    static std::vector<char*> args{name.data()};
    return args;
}

// The base application with the per-frame hooks a test scripts: it clears every frame to red,
// counts the steps it is called for and recovers from GPU loss when allowed to.
class ProbeApp : public BaseApp {
public:
    explicit ProbeApp(const Config& config) : BaseApp(programArgs(), config) {}

    // Hooks may be left empty; preUpdate and update are tested before they are called, and release
    // has a default that reports success.
    std::function<void(ProbeApp&)> preUpdate;
    std::function<void(ProbeApp&)> update;
    // Returning true tells the recovery that the old device is no longer held; false makes the
    // loop ask again in a later iteration.
    std::function<bool(ProbeApp&)> release = [](ProbeApp&) { return true; };
    // With false the loop still iterates and records metrics but renders nothing.
    bool acquire = true;

    int iterations = 0;
    int rendered = 0;
    int updates = 0;
    int releaseCalls = 0;
    int closeRequests = 0;
    int framesCaptured = 0;
    int keysRouted = 0;
    // Holds -1 until a frame has been captured, so a missing capture cannot be mistaken for one
    // taken before any key.
    int keysRoutedAtCapture = -1;
    std::vector<std::uint64_t> attached;
    std::vector<int> stepsPerFrame;

    std::uint64_t presented() { return getFrameController().surfacePresentationCount(); }
    // Forces the loss on the real device, so the loop meets it in the same way as a loss it did
    // not expect.
    void loseDevice() {
        wgpuDeviceForceLoss(getRenderDevice().getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                            rhi::toStringView("lost by the test"));
    }

    using BaseApp::_setSystemSleeping;
    using BaseApp::systemAsleep;

protected:
    // Counts before calling the hook, so a hook sees the number of the current iteration, starting
    // at 1. Passing the limit closes with a failure, which turns a stuck test into a non-zero exit
    // code.
    void _onPreUpdate(Seconds) override {
        if (++iterations > kIterationLimit) closeWithFailure();
        if (preUpdate) preUpdate(*this);
    }
    void _onUpdate(Seconds) override {
        ++updates;
        if (update) update(*this);
    }
    bool _shouldAcquireFrame() const override { return acquire; }
    void _onRender(rhi::CommandBuffer& commands, RenderTargetView target, Seconds) override {
        // Opaque red is what the capture test later expects to read back as 255, 0, 0, 255.
        commands.clear(*target.second, rhi::ClearValue{glm::vec4{1.0f, 0.0f, 0.0f, 1.0f}});
        ++rendered;
    }
    bool _releaseGpuResources() override {
        ++releaseCalls;
        return release(*this);
    }
    void _attachGpuDevice(std::uint64_t generation) override { attached.push_back(generation); }
    void _onCloseRequested() override { ++closeRequests; }
    void _onFrameMetrics(tovarin::perf_metrics::FrameMetrics& metrics) override {
        // The loop leaves this field alone: it marks which iteration a ring entry came from.
        metrics.idleMs = float(iterations);
        // Records how many fixed steps each iteration ran, so a test can check the first one.
        stepsPerFrame.push_back(metrics.physicsSteps);
    }
    void _onFrameCaptured(FrameCapture&) override {
        ++framesCaptured;
        keysRoutedAtCapture = keysRouted;
    }
    // Counts key events on their way through and then hands every event to the base class, so
    // normal routing still takes place.
    void _routeInput(const os::InputEvent& event) override {
        if (std::holds_alternative<os::KeyboardEvent>(event)) ++keysRouted;
        BaseApp::_routeInput(event);
    }
};

class BaseAppLoop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tovarin::app::test::ensureDisplay()) TOVARIN_SKIP_WITHOUT_PEER() << "no X server";
        // mkdtemp replaces the X characters in place, so it needs a writable string, and
        // afterwards the string holds the real directory name.
        std::string pattern = (fs::temp_directory_path() / "tovarin-base-app-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        config_.title = "Base app test";
        config_.logFilePath = dir_ / "logs" / ("runtime-" + std::to_string(::getpid()) + ".log");
        config_.windowExtent = {kWidth, kHeight};
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(dir_, ignored);
    }

    // Reads the file afresh on each call, so a test can look again after doing more.
    std::string log() const { return readFile(config_.logFilePath); }

    fs::path dir_;
    BaseApp::Config config_;
};

TEST_F(BaseAppLoop, StartsLogsCheckpointsAndPresents) {
    std::optional<ProbeApp> app;
    app.emplace(config_);
    EXPECT_EQ(app->logFilePath(), config_.logFilePath);
    EXPECT_EQ(app->deviceGeneration(), 1u);
    EXPECT_EQ(app->swapchainGeneration(), 1u);
    EXPECT_EQ(app->getFixedStepInterpolationAlpha(), 1.0f);
    // Closes from the pre-update hook once a frame has been presented, so the loop goes through at
    // least one complete frame.
    app->preUpdate = [](ProbeApp& self) {
        if (self.presented() >= 1) self.close();
    };
    app->run();

    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_GE(app->presented(), 1u);
    EXPECT_EQ(app->stepsPerFrame.front(), 1) << "the first frame time is one fixed step";
    // The iteration that sees the close neither updates nor renders.
    EXPECT_EQ(app->updates, app->iterations - 1);

    const std::string text = log();
    // Each search starts where the previous line was found, so the loop checks the order of the
    // lines as well as their presence.
    std::size_t at = 0;
    for (const char* line : {"Build identity: ", "Startup checkpoint: render-device.begin",
                             "Startup checkpoint: render-device.ready", "Startup checkpoint: window.begin",
                             "Startup checkpoint: window.ready", "Startup checkpoint: input-context.begin",
                             "Startup checkpoint: input-context.ready",
                             "Startup checkpoint: swapchain.ready extent=320x240 buffers=1.",
                             "Startup checkpoint: frame-controller.ready",
                             "Application close requested; leaving the main loop after this frame."}) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found;
    }

    // A failure after the close still counts, without a second line.
    app->closeWithFailure();
    // The exit code changes even though the loop has already ended, and the count below stays at
    // one close line.
    EXPECT_EQ(app->exitCode(), 1);
    EXPECT_EQ(count(log(), "Application close requested"), 1u);
    app.reset();
}

TEST_F(BaseAppLoop, WindowManagerCloseEndsLoop) {
    ProbeApp app(config_);
    bool sent = false;
    int sentAt = 0;
    // The message goes out once, after the first presentation, so a single close request is
    // expected. A failed ASSERT inside the lambda leaves just the lambda, not the test; `sent`
    // then stays false and the next iteration tries again.
    app.preUpdate = [&](ProbeApp& self) {
        if (!sent && self.presented() >= 1) {
            ASSERT_TRUE(tovarin::app::test::sendDeleteWindow(self.getWindow().getNativeData()->window));
            sent = true;
            sentAt = self.iterations;
        }
    };
    app.run();

    EXPECT_TRUE(sent);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(app.closeRequests, 1);
    // The event may arrive in the iteration that sent it or in a later one, so no exact count is
    // expected. The check below it rules out that the iteration limit ended the loop.
    EXPECT_GE(app.iterations, sentAt);
    EXPECT_LT(app.iterations, kIterationLimit);
    const std::string text = log();
    EXPECT_EQ(count(text, "Window close event received; shutting down the application."), 1u) << text;
    EXPECT_EQ(count(text, "Application close requested; leaving the main loop after this frame."), 1u);
}

// The requested content size wins over the frame size; without it the frame size applies.
TEST_F(BaseAppLoop, WindowSizeOverrides) {
    struct SizeCase {
        std::optional<tovarin::app::WindowExtent> content, frame;
        // Tells which measure of the window must reach the expected size: its content or its outer
        // frame.
        os::Window::Area area;
        glm::ivec2 expected;
    };
    for (const SizeCase& c : {SizeCase{tovarin::app::WindowExtent{400, 300}, tovarin::app::WindowExtent{900, 900},
                                       os::Window::Area::Content, {400, 300}},
                              SizeCase{std::nullopt, tovarin::app::WindowExtent{500, 200}, os::Window::Area::Frame,
                                       {500, 200}}}) {
        // Both fields are written in every round because the configuration object is shared by the
        // two cases.
        config_.windowContentExtent = c.content;
        config_.windowFrameExtent = c.frame;
        ProbeApp app(config_);
        // The server applies the size asynchronously; the window and then the swapchain follow.
        app.preUpdate = [&](ProbeApp& self) {
            const glm::ivec2 content = self.getWindow().getExtent(os::Window::Area::Content);
            const rhi::Extent2D swapchain = self.getSwapchain().getExtent();
            // Three things must agree before closing: the window has the requested size, the
            // swapchain matches the window's content size, and a frame has been rendered. If they
            // never do, the iteration limit yields exit code 1.
            if (self.getWindow().getExtent(c.area) == c.expected && swapchain.width == std::uint32_t(content.x) &&
                swapchain.height == std::uint32_t(content.y) && self.rendered > 0)
                self.close();
        };
        app.run();
        EXPECT_EQ(app.exitCode(), 0) << "the window never reached " << c.expected.x << "x" << c.expected.y;
    }
}

// With deferred presents every rendered frame is still presented: by the next frame's flush and,
// for the last one, after the loop.
TEST_F(BaseAppLoop, DeferredPresentsAreNeverLost) {
    config_.deferPresent = true;
    ProbeApp app(config_);
    app.preUpdate = [](ProbeApp& self) {
        // Checked before the update, so closing here prevents a sixth frame and leaves exactly
        // five to be presented.
        if (self.rendered == 5) self.close();
    };
    app.run();
    EXPECT_EQ(app.rendered, 5);
    EXPECT_EQ(app.presented(), 5u);
}

// 600 iterations fill the 512-entry ring: it holds iterations 89 to 600, the next slot is 88.
TEST_F(BaseAppLoop, MetricsRingKeepsLastFrames) {
    ProbeApp app(config_);
    // The ring is filled without acquiring frames, so the 600 iterations do no rendering.
    app.acquire = false;
    app.preUpdate = [](ProbeApp& self) {
        // The iteration that closes records no metrics, so closing in number 601 leaves 600
        // entries.
        if (self.iterations == 601) self.close();
    };
    app.run();

    const auto history = app.getFrameMetricsHistory();
    EXPECT_EQ(history.count, 600u);
    // Iteration n is stored at (n - 1) modulo 512: 600 lands in slot 87, 89 in slot 88 as the
    // oldest one left, and 513 in slot 0.
    EXPECT_EQ(history.frames[87].idleMs, 600.0f);
    EXPECT_EQ(history.frames[88].idleMs, 89.0f);
    EXPECT_EQ(history.frames[0].idleMs, 513.0f);
    EXPECT_EQ(app.rendered, 0);
}

// A device lost during an update is recovered in the following iterations: captures around it are
// invalidated or refused, the product is told the new generation, and frames come again.
TEST_F(BaseAppLoop, DeviceLossIsRecovered) {
    ProbeApp app(config_);
    std::optional<std::future<BaseApp::FrameCapture>> beforeLoss;
    std::optional<std::future<BaseApp::FrameCapture>> duringRecovery;
    std::optional<std::future<BaseApp::FrameCapture>> afterRecovery;
    std::uint64_t presentedBeforeLoss = 0;
    bool lost = false;

    app.update = [&](ProbeApp& self) {
        // Waits for two presentations so that the loss hits a loop that is already running
        // normally. The flag keeps the recovered device from being lost again.
        if (!lost && self.presented() >= 2) {
            presentedBeforeLoss = self.presented();
            // Requested in the same update as the loss, just before it, so no frame can serve it
            // before the device is gone.
            beforeLoss = self.requestFrameCapture(std::chrono::steady_clock::now() + 30s,
                                                  BaseApp::FrameCaptureSource::Window);
            self.loseDevice();
            lost = true;
        }
    };
    // The first releases report that something still holds the old device.
    app.release = [&](ProbeApp& self) {
        // Asked from inside the first release call, when the recovery is under way, so this
        // request is refused and not queued.
        if (self.releaseCalls == 1) {
            duringRecovery = self.requestFrameCapture(std::chrono::steady_clock::now() + 30s,
                                                      BaseApp::FrameCaptureSource::Window);
        }
        // The first two calls answer false, so the recovery has to retry and succeeds on the
        // third.
        return self.releaseCalls >= 3;
    };
    app.preUpdate = [&](ProbeApp& self) {
        // Nothing happens until the new device is attached. Then one capture is requested, and the
        // loop closes once its future is ready, which shows that frames are produced again.
        if (self.attached.empty()) return;
        if (!afterRecovery) {
            afterRecovery = self.requestFrameCapture(std::chrono::steady_clock::now() + 30s,
                                                     BaseApp::FrameCaptureSource::Window);
        } else if (afterRecovery->wait_for(0s) == std::future_status::ready) {
            self.close();
        }
    };
    app.run();

    ASSERT_TRUE(lost);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(app.releaseCalls, 3);
    // One entry with the value 2: the product was attached once, and the first device is not
    // announced through this hook.
    EXPECT_EQ(app.attached, std::vector<std::uint64_t>{2});
    EXPECT_EQ(app.deviceGeneration(), 2u);
    EXPECT_GE(app.swapchainGeneration(), 2u); // resizes and exposures may add re-creations
    EXPECT_FALSE(app.getRenderDevice().isDeviceLost());
    EXPECT_GT(app.presented(), presentedBeforeLoss) << "no frame after the recovery";

    // Turns the outcome of a future into text. It takes a reference because get() consumes the
    // future, and a future cannot be copied.
    const auto failure = [](std::future<BaseApp::FrameCapture>& future) -> std::string {
        try {
            future.get();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no failure";
    };
    ASSERT_TRUE(beforeLoss && duringRecovery && afterRecovery);
    EXPECT_EQ(failure(*beforeLoss), "frame capture invalidated by GPU device recovery");
    EXPECT_EQ(failure(*duringRecovery), "frame capture unavailable during GPU device recovery");
    // This future must hold a value; a stored exception would be thrown here and fail the test.
    const BaseApp::FrameCapture capture = afterRecovery->get();
    EXPECT_EQ(capture.extent.width, std::uint32_t(kWidth));

    const std::string text = log();
    // The release is logged once although the hook was called three times.
    EXPECT_EQ(count(text, "GPU recovery: releasing device generation 1"), 1u) << text;
    EXPECT_EQ(count(text, "GPU recovery: attached device generation 2"), 1u) << text;
}

// A product without recovery support cannot carry on after a loss.
TEST_F(BaseAppLoop, LossWithoutRecoverySupportIsFatal) {
    // Overrides neither _releaseGpuResources nor _attachGpuDevice, so the base class behaviour
    // decides what a loss means.
    struct NoRecovery : BaseApp {
        explicit NoRecovery(const Config& config) : BaseApp(programArgs(), config) {}
        int iterations = 0;
        void _onUpdate(Seconds) override {
            // The loss is triggered in the second update, and the failure has to leave run() as an
            // exception.
            if (++iterations == 2) {
                wgpuDeviceForceLoss(getRenderDevice().getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                                    rhi::toStringView("lost by the test"));
            }
            // Closing normally after too many updates makes run() return, which the FAIL below
            // then reports.
            if (iterations > kIterationLimit) close();
        }
    };
    NoRecovery app(config_);
    try {
        app.run();
        FAIL() << "the loop ended without the failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "This product does not support GPU device recovery");
    }
}

// Sleep announced on the system bus while the device is lost: nothing is released while asleep,
// and after the wake the recovery completes.
TEST_F(BaseAppLoop, RecoveryWaitsForWakeFromSystemSleep) {
    // Declared first and so destroyed last, after the announcer, the source and the application
    // that are used with it.
    tovarin::app::test::PrivateSystemBus bus;
    if (bus.address().empty()) TOVARIN_SKIP_WITHOUT_PEER() << "dbus-daemon could not be started";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    tovarin::app::test::SleepAnnouncer announcer(bus.address());
    ASSERT_TRUE(announcer.ok());
    // Built after DBUS_SYSTEM_BUS_ADDRESS has been set, so that it listens on the private bus and
    // not on the machine's own.
    os::LinuxSystemSleepSource source;
    ASSERT_TRUE(source.available());

    ProbeApp app(config_);
    // The test advances one phase at a time, each step waiting for the effect of the one before:
    // announce sleep, see it arrive, lose the device, stay asleep, announce the wake, see the
    // recovery, close.
    enum class Phase { Awake, Announced, LostAsleep, Woken, Done } phase = Phase::Awake;
    int asleepIterations = 0;
    // Stays at -1 if the sleeping phase never completes, which the check for 0 then catches.
    int releasesWhileAsleep = -1;
    app.preUpdate = [&](ProbeApp& self) {
        // Bus events are handed to the application on the loop's thread, before the phase is
        // looked at, so a sleep change takes effect in the same iteration.
        for (const os::SystemSleepEvent& event : source.poll()) self._setSystemSleeping(event.sleeping);
        switch (phase) {
        case Phase::Awake:
            if (self.presented() >= 1) {
                ASSERT_TRUE(announcer.announce(true));
                phase = Phase::Announced;
            }
            break;
        case Phase::Announced:
            // The announcement travels over the bus, so the device is not lost until the
            // application knows that it is asleep.
            if (self.systemAsleep()) {
                self.loseDevice();
                phase = Phase::LostAsleep;
            }
            break;
        case Phase::LostAsleep:
            // The loop keeps turning while asleep, a millisecond at a time.
            if (++asleepIterations == 50) {
                releasesWhileAsleep = self.releaseCalls;
                ASSERT_TRUE(announcer.announce(false));
                phase = Phase::Woken;
            }
            break;
        case Phase::Woken:
            if (!self.attached.empty() && self.rendered > 0 && self.presented() > 1) phase = Phase::Done;
            break;
        case Phase::Done:
            // Closing is left to the next iteration, so the phase still reads Done after the loop
            // and proves that every step was reached.
            self.close();
            break;
        }
    };
    app.run();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    EXPECT_EQ(phase, Phase::Done);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(releasesWhileAsleep, 0) << "released the device while the system slept";
    EXPECT_FALSE(app.systemAsleep());
    EXPECT_EQ(app.attached, std::vector<std::uint64_t>{2});
    EXPECT_EQ(count(log(), "GPU recovery: releasing device generation 1"), 1u);
}

// Captures asked for from another thread: two window captures share one read-back of the red
// frame; a game-viewport capture has no texture here; a request past its deadline expires.
TEST_F(BaseAppLoop, FrameCapturesReadBackTheRenderedFrame) {
    ProbeApp app(config_);
    std::optional<std::future<BaseApp::FrameCapture>> first, second, viewport, expired;
    // All four requests are made before the loop starts, so they are waiting when the first frame
    // is rendered.
    std::thread requester([&] {
        const auto later = std::chrono::steady_clock::now() + 30s;
        first = app.requestFrameCapture(later, BaseApp::FrameCaptureSource::Window);
        second = app.requestFrameCapture(later, BaseApp::FrameCaptureSource::Window);
        viewport = app.requestFrameCapture(later, BaseApp::FrameCaptureSource::GameViewport);
        // The deadline already lies one second in the past, so this request can only expire.
        expired = app.requestFrameCapture(std::chrono::steady_clock::now() - 1s, BaseApp::FrameCaptureSource::Window);
    });
    // Joining before run() also makes the futures written by the other thread visible to this one.
    requester.join();
    app.preUpdate = [&](ProbeApp& self) {
        // The first future alone is not enough, as the viewport and expired requests must have
        // been answered too.
        if (first->wait_for(0s) == std::future_status::ready && !self.hasPendingFrameCapture()) self.close();
    };
    app.run();

    const BaseApp::FrameCapture a = first->get();
    const BaseApp::FrameCapture b = second->get();
    // One callback for two window requests shows that they shared the read-back; the equal pixels
    // below confirm it.
    EXPECT_EQ(app.framesCaptured, 1);
    ASSERT_EQ(a.extent.width, std::uint32_t(kWidth));
    ASSERT_EQ(a.extent.height, std::uint32_t(kHeight));
    // Tightly packed rows of four bytes per pixel: 320 x 240 x 4 = 307200 bytes.
    ASSERT_EQ(a.pixels.size(), std::size_t(kWidth) * kHeight * 4);
    EXPECT_EQ(a.pixels, b.pixels);
    // Bad pixels are counted and checked once, so a wrong frame gives one failure and not one for
    // each of 76800 pixels.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        if (a.pixels[i] != std::byte{255} || a.pixels[i + 1] != std::byte{0} || a.pixels[i + 2] != std::byte{0} ||
            a.pixels[i + 3] != std::byte{255})
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "pixels that are not opaque red (R, G, B, A order)";

    // The pairs hold pointers because a std::future cannot be copied into them.
    for (auto [future, text] : {std::pair{&*viewport, "game viewport frame capture is unavailable"},
                                std::pair{&*expired, "frame capture request expired before a frame was presented"}}) {
        try {
            future->get();
            ADD_FAILURE() << "no failure for: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
}

// A capture asked for while injected input is about to be dispatched waits for it, so it shows
// the input's effect.
TEST_F(BaseAppLoop, CaptureWaitsForDueInjectedInput) {
    ProbeApp app(config_);
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    key.keyCode = os::KeyCode::KeyA;
    // Armed once a frame is on screen, so the key is due after it however slow the start was.
    std::optional<std::future<BaseApp::FrameCapture>> capture;
    app.preUpdate = [&](ProbeApp& self) {
        // The request follows at once while the key is due 100 ms later, so a capture that did not
        // wait would be taken before the key is routed. The test on `capture` makes this happen
        // once.
        if (!capture && self.rendered >= 1) {
            os::enqueueInjectedEventAt(&self.getWindow(), key, std::chrono::steady_clock::now() + 100ms);
            capture = self.requestFrameCapture(std::chrono::steady_clock::now() + 30s,
                                               BaseApp::FrameCaptureSource::Window);
        }
        if (capture && capture->wait_for(0s) == std::future_status::ready) self.close();
    };
    app.run();

    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->get().extent.width, std::uint32_t(kWidth));
    EXPECT_EQ(app.keysRouted, 1);
    // _onFrameCaptured stores the key count at the moment of capture, so 1 means the key had
    // already gone through _routeInput.
    EXPECT_EQ(app.keysRoutedAtCapture, 1) << "captured before the injected key was dispatched";
    EXPECT_GT(app.rendered, 1) << "the first frames came before the key and were not captured";
}

// Requests nobody served are broken promises once the application is gone.
TEST_F(BaseAppLoop, PendingCapturesBreakOnDestruction) {
    // Lives outside the inner scope so that it survives the application, whose loop is never run
    // here.
    std::future<BaseApp::FrameCapture> future;
    {
        ProbeApp app(config_);
        future = app.requestFrameCapture(std::chrono::steady_clock::now() + 30s, BaseApp::FrameCaptureSource::Window);
    }
    // Destroying a promise without a result stores a broken_promise error, which get() throws as
    // std::future_error.
    EXPECT_THROW(future.get(), std::future_error);
}

} // namespace
