/*
 * Runs the performance overlay against a real X window in two tests. The first records a clear and
 * then the overlay into one command buffer, presents the image and reads the window's pixels back
 * until the dot appears. The second needs no swapchain and checks only how the native overlay call
 * answers as visibility changes.
 */
#include "ResourceTestSupport.h"
#include "WindowTestSupport.h"
#include "rhi/Swapchain.h"
#include "tovarin/perf_overlay/PerfOverlayRenderer.h"

#include <glm/vec4.hpp>
#include <gtest/gtest.h>

namespace tovarin::perf_overlay {
namespace {

class PerfOverlayWindow : public rhi::test::ResourceTest {
protected:
    void SetUp() override {
        // A failure here returns before the base SetUp runs, and GoogleTest then skips the test
        // body.
        ASSERT_TRUE(rhi::test::ensureDisplay()) << "no X display and no Xvfb";
        ResourceTest::SetUp();
    }
};

// The overlay drawn after the frame's content into the presented image reaches the window.
TEST_F(PerfOverlayWindow, TheStatusDotIsPresentedOverTheFrame) {
    os::Window window = rhi::test::showWindow(120, 80);
    rhi::Swapchain swapchain = device_->createSwapchain(window, rhi::Swapchain::Format::UNorm);
    ASSERT_TRUE(swapchain);
    auto overlay = std::make_unique<PerfOverlayRenderer>(*device_);
    overlay->setFontDirectory(TOVARIN_TEST_FONT_DIR);
    overlay->setInitialMode(PerfOverlayMode::Dot);
    overlay->setVisible(true);

    ASSERT_TRUE(swapchain.acquireNextImage());
    rhi::CommandBuffer commands = device_->createCommandBuffer();
    commands.begin();
    // With a UNorm format the clear colour is stored unconverted: 0.2, 0.4 and 0.6 times 255 give
    // 51, 102 and 153, the 0x336699 expected below.
    commands.clear(swapchain.getCurrentBuffer(), glm::vec4(0.2f, 0.4f, 0.6f, 1.0f));
    overlay->render(commands, swapchain.getCurrentBuffer(), 1.0, false);
    device_->execute(commands, true);
    ASSERT_TRUE(device_->present(swapchain));

    // The dot is 28 x 24 at (16, 80 - 40), its inner square (26..33, 48..55) in the grey blue of
    // no health; the frame's own colour stays around it.
    const std::uint32_t xid = window.getNativeData()->window;
    std::optional<std::vector<std::uint32_t>> pixels;
    // Presented pixels may reach the window late, so it is polled; `pixels` keeps the last read
    // for the checks below.
    const bool presented = rhi::test::pumpEventsUntil([&] {
        pixels = rhi::test::readWindowPixels(xid, 120, 80);
        return pixels && (*pixels)[52 * 120 + 30] == 0x9BB0C9u;
    });
    ASSERT_TRUE(presented) << std::hex << (pixels ? (*pixels)[52 * 120 + 30] : 0u);
    // Row 52 crosses the dot: columns 60 and 15 lie outside its 16..43 span, while 26 and 25
    // straddle the inner square's left edge.
    EXPECT_EQ((*pixels)[52 * 120 + 60], 0x336699u);
    EXPECT_EQ((*pixels)[52 * 120 + 15], 0x336699u);
    EXPECT_EQ((*pixels)[52 * 120 + 26], 0x9BB0C9u);
    EXPECT_NE((*pixels)[52 * 120 + 25], 0x9BB0C9u);
    overlay.reset();
}

TEST_F(PerfOverlayWindow, TheNativeLayerPathGivesWayToTheFrameOnceShown) {
    os::Window window = rhi::test::showWindow(64, 48);
    PerfOverlayRenderer overlay(*device_);
    EXPECT_TRUE(overlay.renderToNativeOverlay(window, 1.0));
    EXPECT_TRUE(overlay.renderToNativeOverlay(window, 1.0));
    overlay.setVisible(true);
    EXPECT_FALSE(overlay.renderToNativeOverlay(window, 1.0));
    // Hiding again does not restore the first answer: having been shown once is enough.
    overlay.setVisible(false);
    EXPECT_FALSE(overlay.renderToNativeOverlay(window, 1.0));
    PerfOverlayNativeLayer layer;
    EXPECT_EQ(layer.metalLayer(), nullptr);
    EXPECT_EQ(layer.drawableExtent().width, 0u);
}

} // namespace
} // namespace tovarin::perf_overlay
