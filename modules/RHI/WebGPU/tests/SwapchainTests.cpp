#include "ResourceTestSupport.h"
#include "WindowTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "rhi/DeviceContext.h"
#include "rhi/Swapchain.h"
#include "X11ShmPresenter.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace rhi {
namespace {

class SwapchainTest : public test::ResourceTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::ensureDisplay()) << "no X display and no Xvfb";
        ResourceTest::SetUp();
    }

    // Acquires, clears the current image to `colour`, presents.
    void clearAndPresent(Swapchain& swapchain, const glm::vec4& colour) {
        ASSERT_TRUE(swapchain.acquireNextImage());
        CommandBuffer commands = device_->createCommandBuffer();
        commands.begin();
        commands.clear(swapchain.getCurrentBuffer(), colour);
        device_->execute(commands, true);
        EXPECT_TRUE(device_->present(swapchain));
    }

    void expectWindowColour(const os::Window& window, Extent2D extent, std::uint32_t rgb) {
        std::uint32_t seen = 0;
        EXPECT_TRUE(test::waitForWindowColour(window.getNativeData()->window, extent.width, extent.height,
                                              rgb, &seen))
            << std::hex << "expected 0x" << rgb << ", a pixel was 0x" << seen;
    }

    // The 64 × 48 window shows green in the 16 × 8 rectangle at (8, 4) and red everywhere else.
    void expectGreenChangeOverRed(const os::Window& window) {
        std::optional<std::vector<std::uint32_t>> pixels;
        ASSERT_TRUE(test::pumpEventsUntil([&] {
            pixels = test::readWindowPixels(window.getNativeData()->window, 64, 48);
            return pixels && (*pixels)[5 * 64 + 9] == 0x00FF00u;
        }));
        for (std::uint32_t y = 0; y < 48; ++y) {
            for (std::uint32_t x = 0; x < 64; ++x) {
                const bool changed = x >= 8 && x < 24 && y >= 4 && y < 12;
                ASSERT_EQ((*pixels)[y * 64 + x], changed ? 0x00FF00u : 0xFF0000u) << x << "," << y;
            }
        }
    }
};

TEST_F(SwapchainTest, PresentsClearedImagesIntoTheWindow) {
    os::Window window = test::showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::UNorm, VerticalSync::On);
    ASSERT_TRUE(swapchain);
    EXPECT_EQ(swapchain.getExtent(), (Extent2D{64, 48}));
    EXPECT_EQ(swapchain.getPixelFormat(), PixelFormat::BGRA8_UNorm);
    EXPECT_EQ(swapchain.getNumBuffers(), swapchain.getPresentationPath() == PresentationPath::X11Shm ? 1u : 2u);
    EXPECT_EQ(getRenderArea(swapchain), (Rect2D{0, 0, 64, 48}));

    clearAndPresent(swapchain, {1.0f, 0.2f, 0.0f, 1.0f});
    ASSERT_EQ(swapchain.getBuffers().size(), 1u);
    EXPECT_EQ(swapchain.getCurrentBufferIndex(), 0u);
    const Texture& image = swapchain.getCurrentBuffer();
    EXPECT_EQ(image.getExtent(), (Extent2D{64, 48}));
    EXPECT_EQ(image.getPixelFormat(), PixelFormat::BGRA8_UNorm);
    expectWindowColour(window, {64, 48}, 0xFF3300);

    // The next frame replaces the single wrapper and its pixels replace the first frame's.
    clearAndPresent(swapchain, {0.0f, 0.2f, 1.0f, 1.0f});
    EXPECT_EQ(swapchain.getBuffers().size(), 1u);
    expectWindowColour(window, {64, 48}, 0x0033FF);
}

TEST_F(SwapchainTest, RecreateFollowsTheResizedWindow) {
    os::Window window = test::showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window);
    clearAndPresent(swapchain, {1.0f, 0.0f, 0.0f, 1.0f});

    window.setExtent({96, 80});
    ASSERT_TRUE(test::pumpEventsUntil([&] { return window.getExtent() == glm::ivec2(96, 80); }));
    swapchain.recreate();
    EXPECT_TRUE(swapchain.getBuffers().empty());
    EXPECT_EQ(swapchain.getExtent(), (Extent2D{96, 80}));
    clearAndPresent(swapchain, {0.0f, 1.0f, 0.0f, 1.0f});
    EXPECT_EQ(swapchain.getCurrentBuffer().getExtent(), (Extent2D{96, 80}));
    expectWindowColour(window, {96, 80}, 0x00FF00);
}

// Work still queued on the old image when the swapchain is remade (a window manager's configure
// while a frame is drawn) keeps that image until it is done; the new image shows the next frame.
TEST_F(SwapchainTest, RecreateWithWorkQueuedOnTheOldImage) {
    os::Window window = test::showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(swapchain.acquireNextImage());
        CommandBuffer commands = device_->createCommandBuffer();
        commands.begin();
        commands.clear(swapchain.getCurrentBuffer(), glm::vec4{1.0f, 0.0f, 0.0f, 1.0f});
        device_->execute(commands, false);
        swapchain.recreate();
        EXPECT_TRUE(swapchain.getBuffers().empty());
        clearAndPresent(swapchain, {0.0f, 1.0f, 0.0f, 1.0f});
        expectWindowColour(window, {64, 48}, 0x00FF00);
    }
    EXPECT_FALSE(device_->isDeviceLost());
}

// Without a recreate the surface may report itself outdated or suboptimal; either way the image
// handed out matches the configured extent.
TEST_F(SwapchainTest, AcquireAfterAResizeWithoutRecreate) {
    os::Window window = test::showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window);
    clearAndPresent(swapchain, {1.0f, 0.0f, 0.0f, 1.0f});
    window.setExtent({80, 40});
    ASSERT_TRUE(test::pumpEventsUntil([&] { return window.getExtent() == glm::ivec2(80, 40); }));
    ASSERT_TRUE(swapchain.acquireNextImage());
    EXPECT_EQ(swapchain.getCurrentBuffer().getExtent(), swapchain.getExtent());
}

TEST_F(SwapchainTest, SrgbReportsTheSrgbPixelFormatOverAUnormSurface) {
    os::Window window = test::showWindow(32, 32);
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::sRGB, VerticalSync::On);
    EXPECT_EQ(swapchain.getPixelFormat(), PixelFormat::BGRA8_sRGB);
    ASSERT_TRUE(swapchain.acquireNextImage());
    EXPECT_EQ(wgpuTextureGetFormat(swapchain.getCurrentBuffer().getImageHandle()),
              WGPUTextureFormat_BGRA8Unorm);
    EXPECT_EQ(swapchain.getCurrentBuffer().getPixelFormat(), PixelFormat::BGRA8_sRGB);
}

// The mode asked for when the surface lists it, FIFO otherwise; readback follows copy-source.
TEST_F(SwapchainTest, PresentModeFallsBackToFifoAndReadbackFollowsTheCapabilities) {
    os::Window window = test::showWindow(32, 32);
    ::setenv("TOVARIN_X11_SHM_PRESENT", "0", 1);
    Swapchain swapchain = device_->createSwapchain(window);
    ::unsetenv("TOVARIN_X11_SHM_PRESENT");
    ASSERT_EQ(swapchain.getPresentationPath(), PresentationPath::Surface);
    WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
    ASSERT_EQ(wgpuSurfaceGetCapabilities(swapchain.getSurface(), context().adapter.get(), &caps),
              WGPUStatus_Success);
    const std::vector<WGPUPresentMode> listed(caps.presentModes, caps.presentModes + caps.presentModeCount);
    const bool copySource = (caps.usages & WGPUTextureUsage_CopySrc) != 0;
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    EXPECT_EQ(swapchain.supportsReadback(), copySource);

    struct Case {
        VerticalSync mode;
        WGPUPresentMode requested;
    };
    for (const Case& c :
         {Case{VerticalSync::Off, WGPUPresentMode_Immediate}, Case{VerticalSync::On, WGPUPresentMode_Fifo},
          Case{VerticalSync::Mailbox, WGPUPresentMode_Mailbox},
          Case{static_cast<VerticalSync>(7), WGPUPresentMode_Fifo}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(detail::requestedPresentMode(c.mode), c.requested);
        swapchain.recreate(c.mode);
        EXPECT_EQ(swapchain.getVerticalSync(), c.mode);
        const bool available = std::find(listed.begin(), listed.end(), c.requested) != listed.end();
        EXPECT_EQ(swapchain.getPresentMode(), available ? c.requested : WGPUPresentMode_Fifo);
        EXPECT_TRUE(swapchain.acquireNextImage());
    }
    // A recreate without a mode keeps the stored one.
    swapchain.recreate();
    EXPECT_EQ(swapchain.getVerticalSync(), static_cast<VerticalSync>(7));
}

// The CPU device's frames reach the window through MIT-SHM, which the test's Xvfb offers:
// a frame puts only the rectangle it says changed (a frame that lies about it shows the lie), and a
// new size puts the whole frame again.
TEST_F(SwapchainTest, ACpuDevicePutsTheChangedRectangleThroughSharedMemory) {
    os::Window window = test::showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window);
    ASSERT_EQ(swapchain.getPresentationPath(), PresentationPath::X11Shm);
    ASSERT_NE(swapchain.getX11Presenter(), nullptr);
    EXPECT_EQ(swapchain.getSurface(), nullptr);
    EXPECT_TRUE(swapchain.supportsReadback());
    clearAndPresent(swapchain, {1.0f, 0.0f, 0.0f, 1.0f});
    expectWindowColour(window, {64, 48}, 0xFF0000);
    EXPECT_EQ(swapchain.getX11Presenter()->counters().bytesWritten, 64u * 48u * 4u);
    // A device that takes host memory (lavapipe does) copies frames into the segment itself.
    const bool hostMemory =
        wgpuDeviceHasFeature(device_->getWGPUDevice().get(), WGPUFeatureName_HostMappedPointer);
    EXPECT_EQ(swapchain.copiesIntoSegment(), hostMemory);

    // A green frame said to change only 16 × 8 pixels at (8, 4).
    swapchain.setPresentDamage(Rect2D{8, 4, 16, 8});
    clearAndPresent(swapchain, {0.0f, 1.0f, 0.0f, 1.0f});
    EXPECT_EQ(swapchain.getX11Presenter()->counters().bytesWritten, 64u * 48u * 4u + 16u * 8u * 4u);
    ASSERT_NO_FATAL_FAILURE(expectGreenChangeOverRed(window));
    // An empty change puts nothing; a damage reaching past the frame is cut at its edge.
    swapchain.setPresentDamage(Rect2D{0, 0, 0, 0});
    clearAndPresent(swapchain, {0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(swapchain.getX11Presenter()->counters().puts, 2u);
    swapchain.setPresentDamage(Rect2D{-8, 40, 200, 200});
    clearAndPresent(swapchain, {0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(swapchain.getX11Presenter()->counters().bytesWritten, 64u * 48u * 4u + 16u * 8u * 4u + 64u * 8u * 4u);

    window.setExtent({96, 80});
    ASSERT_TRUE(test::pumpEventsUntil([&] { return window.getExtent() == glm::ivec2(96, 80); }));
    swapchain.recreate();
    swapchain.setPresentDamage(Rect2D{0, 0, 1, 1});
    clearAndPresent(swapchain, {1.0f, 1.0f, 0.0f, 1.0f});
    expectWindowColour(window, {96, 80}, 0xFFFF00);
    // Rows of 96 pixels are padded in the segment to the device's 256-byte copy pitch.
    EXPECT_EQ(swapchain.copiesIntoSegment(), hostMemory);
    EXPECT_EQ(swapchain.getX11Presenter()->stride(), 128u * 4u);
}

// The read-back buffer let go while idle is made again by the next frame, at the window's size then.
TEST_F(SwapchainTest, FramesAfterAnIdleReleaseReachTheWindowWhole) {
    os::Window window = test::showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window);
    ASSERT_EQ(swapchain.getPresentationPath(), PresentationPath::X11Shm);
    swapchain.releaseIdleMemory(); // before any frame
    clearAndPresent(swapchain, {1.0f, 0.0f, 0.0f, 1.0f});
    expectWindowColour(window, {64, 48}, 0xFF0000);

    swapchain.releaseIdleMemory();
    swapchain.releaseIdleMemory();
    device_->releaseIdleMemory();
    swapchain.setPresentDamage(Rect2D{8, 4, 16, 8});
    clearAndPresent(swapchain, {0.0f, 1.0f, 0.0f, 1.0f});
    ASSERT_NO_FATAL_FAILURE(expectGreenChangeOverRed(window));

    // Let go, then resized: the next buffer holds the larger frame.
    swapchain.releaseIdleMemory();
    window.setExtent({96, 80});
    ASSERT_TRUE(test::pumpEventsUntil([&] { return window.getExtent() == glm::ivec2(96, 80); }));
    swapchain.recreate();
    swapchain.releaseIdleMemory();
    clearAndPresent(swapchain, {1.0f, 1.0f, 0.0f, 1.0f});
    expectWindowColour(window, {96, 80}, 0xFFFF00);
}

// The image frames are drawn into is known by its identity, not its handle: the same while the
// swapchain stands, new once it is made again, and changed by a writer that says it drew over it.
TEST_F(SwapchainTest, TheSharedMemoryImageKeepsItsIdentityUntilMadeAgainOrDrawnOver) {
    os::Window window = test::showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window);
    ASSERT_EQ(swapchain.getPresentationPath(), PresentationPath::X11Shm);
    const auto acquired = [&] {
        EXPECT_TRUE(swapchain.acquireNextImage());
        return swapchain.getCurrentBuffer().getContentIdentity();
    };
    const std::uint64_t first = acquired();
    EXPECT_NE(first, 0u);
    clearAndPresent(swapchain, {1.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(acquired(), first) << "the one image again";
    swapchain.getCurrentBuffer().markOverdrawn();
    const std::uint64_t drawnOver = acquired();
    EXPECT_NE(drawnOver, first);
    EXPECT_EQ(acquired(), drawnOver) << "a new wrapper of the same image keeps the change";

    swapchain.recreate();
    const std::uint64_t same = acquired();
    EXPECT_NE(same, drawnOver) << "made again at the same size";
    window.setExtent({96, 80});
    ASSERT_TRUE(test::pumpEventsUntil([&] { return window.getExtent() == glm::ivec2(96, 80); }));
    swapchain.recreate();
    const std::uint64_t resized = acquired();
    EXPECT_NE(resized, 0u);
    EXPECT_NE(resized, same) << "made again at a new size";
    EXPECT_NE(resized, first);
}

TEST_F(SwapchainTest, MoveLeavesTheSourceEmpty) {
    os::Window window = test::showWindow(32, 32);
    Swapchain first = device_->createSwapchain(window);
    ASSERT_TRUE(first.acquireNextImage());
    Swapchain second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.getNumBuffers(), 0u);
    EXPECT_FALSE(first.acquireNextImage());
    first.recreate(); // an empty swapchain has nothing to reconfigure
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.getBuffers().size(), 1u);

    // Assignment tears down the destination's own surface first; an empty one can take it back.
    first = std::move(second);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(device_->present(first));
    EXPECT_FALSE(device_->present(second));
}

TEST(Extent2D, AspectRatioOfAZeroHeightIsEpsilon) {
    EXPECT_FLOAT_EQ((Extent2D{1280, 0}.getAspectRatio()), 1.1920929e-07f);
    EXPECT_FLOAT_EQ((Extent2D{1280, 720}.getAspectRatio()), 1280.0f / 720.0f);
}

} // namespace
} // namespace rhi
