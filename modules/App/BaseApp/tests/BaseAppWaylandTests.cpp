// The base application's loop on Wayland (a private headless weston), where frames reach the
// compositor through the swapchain's wl_shm path: they are presented, a lost GPU device is recovered
// in place and presenting resumes, and the loop ends cleanly.

#include "WestonServer.h"
#include "rhi/WebGpu.h"
#include "tovarin/app/BaseApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tovarin::app::BaseApp;
using tovarin::app::RenderTargetView;

// Ends a stuck loop by count, next to the time limit that the test itself checks.
constexpr int kIterationLimit = 20000;

// Static storage keeps the argument pointers valid for as long as an application may use them.
std::vector<char*>& programArgs() {
    static std::string name = "base_app_wayland_tests";
    static std::vector<char*> args{name.data()};
    return args;
}

// Clears every frame to magenta, cyan once a recovered device is attached; the test scripts each
// update.
class WaylandProbeApp : public BaseApp {
public:
    explicit WaylandProbeApp(const Config& config) : BaseApp(programArgs(), config) {}
    std::function<void(WaylandProbeApp&)> update;
    std::vector<std::uint64_t> attached;
    int iterations = 0;

    std::uint64_t presented() { return getFrameController().surfacePresentationCount(); }
    // Forces a real loss, after which the loop has to release the old device and attach a new one.
    void loseDevice() {
        wgpuDeviceForceLoss(getRenderDevice().getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                            rhi::toStringView("lost by the test"));
    }

protected:
    void _onPreUpdate(Seconds) override {
        if (++iterations > kIterationLimit) closeWithFailure();
    }
    void _onUpdate(Seconds) override {
        if (update) update(*this);
    }
    void _onRender(rhi::CommandBuffer& commands, RenderTargetView target, Seconds) override {
        // The colour changes with the first attached device, so a cyan pixel must come from a
        // frame rendered after the recovery and cannot be left over from before it.
        const glm::vec4 colour = attached.empty() ? glm::vec4{1.0f, 0.0f, 1.0f, 1.0f} : glm::vec4{0.0f, 1.0f, 1.0f, 1.0f};
        commands.clear(*target.second, rhi::ClearValue{colour});
    }
    // Nothing here holds on to the device, so the first request to release it succeeds.
    bool _releaseGpuResources() override { return true; }
    void _attachGpuDevice(std::uint64_t generation) override { attached.push_back(generation); }
};

class BaseAppWayland : public ::testing::Test {
protected:
    void SetUp() override {
        weston_ = std::make_unique<tovarin::test::WestonServer>();
        // A failed ASSERT in SetUp keeps the test body from running without a compositor.
        ASSERT_TRUE(weston_->running()) << weston_->error();
        // The environment must point to the private server, with the Wayland backend chosen and
        // DISPLAY removed, before the test body creates its application.
        weston_->exportEnvironment();
        ::setenv("TOVARIN_LINUX_WINDOW_BACKEND", "wayland", 1);
        ::unsetenv("DISPLAY");
        std::string pattern = (fs::temp_directory_path() / "tovarin-base-app-wayland-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        config_.title = "Base app Wayland test";
        config_.logFilePath = dir_ / "logs" / ("runtime-" + std::to_string(::getpid()) + ".log");
        config_.windowExtent = {320, 240};
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        // The compositor goes last. The application is a local of the test body and is already
        // destroyed by now, so it never outlives its server.
        weston_.reset();
    }

    std::unique_ptr<tovarin::test::WestonServer> weston_;
    fs::path dir_;
    BaseApp::Config config_;
};

TEST_F(BaseAppWayland, PresentsRecoversALostDeviceAndEndsCleanly) {
    WaylandProbeApp app(config_);
    // The frame counts as shown when every pixel of the window has the colour: 320 x 240 = 76800.
    const std::size_t area = 320u * 240u;
    // A failed screenshot counts as zero matching pixels, so the caller just tries again in a
    // later update.
    const auto shown = [&](std::uint32_t rgb) {
        const auto shot = weston_->screenshot();
        return shot ? shot->count(rgb) : 0u;
    };
    // A limit in real time, since iterations that take screenshots can be slow; passing it gives a
    // non-zero exit code.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool shownBeforeLoss = false, shownAfterRecovery = false;
    std::uint64_t presentedBeforeLoss = 0;
    app.update = [&](WaylandProbeApp& self) {
        if (std::chrono::steady_clock::now() > deadline) {
            self.closeWithFailure();
        } else if (!shownBeforeLoss) {
            // The presentation count is tested first, so no screenshot is taken until two frames
            // have gone out. The colour then shows that they reached the compositor and were not
            // merely counted.
            if (self.presented() >= 2 && shown(0xFF00FF) == area) {
                shownBeforeLoss = true;
                // Kept so that the recovery has to add presentations of its own before the test
                // can end.
                presentedBeforeLoss = self.presented();
                self.loseDevice();
            }
        } else if (!self.attached.empty() && self.presented() > presentedBeforeLoss && shown(0x00FFFF) == area) {
            shownAfterRecovery = true;
            self.close();
        }
    };
    app.run();

    EXPECT_TRUE(shownBeforeLoss) << "the window's frames did not reach the compositor";
    EXPECT_TRUE(shownAfterRecovery) << "no frames reached the compositor after the recovery";
    EXPECT_EQ(app.exitCode(), 0);
    // A single entry, 2, shows that one recovery was enough.
    EXPECT_EQ(app.attached, std::vector<std::uint64_t>{2});
    EXPECT_FALSE(app.getRenderDevice().isDeviceLost());
}

} // namespace
