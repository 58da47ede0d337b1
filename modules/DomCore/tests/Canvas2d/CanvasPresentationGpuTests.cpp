// A canvas drawn through the realm's raster natives is drawn by the DOM compositor (software
// Vulkan) from the frame set the display-list build carries, and the compositor's acknowledgement
// retires the realm's pending publication.

#include "CanvasFlushTestRealm.h"
#include "CompositorTestSupport.h"
#include "tovarin/canvas_cmd/Executor.h"

#include <gtest/gtest.h>

namespace tovarin::dom_core {
namespace {

using test::CanvasRealm;

TEST(CanvasPresentationGpuTest, TheCompositorDrawsTheLatchedRasterAndAcknowledgesIt) {
    dom_compositor::test::Gpu gpu;
    dom_compositor::DomCompositor compositor{*gpu.device};
    const auto executor = canvas_cmd::Executor::create();
    CanvasRealm r;
    {
        std::lock_guard lock(r.control->mutex);
        r.control->canvas.gpu = executor->connect(r.control->generation.realmId, r.control->memoryLedger);
    }
    // willReadFrequently keeps the canvas on its CPU raster beside the client.
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 8, 4, 2);"
           "probe.canvasRasterFill(id, 0, 0, 4, 4, 0xff00ff00);"
           "probe.canvasRasterFill(id, 4, 0, 4, 4, 0xff0000ff);");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);

    const DisplayList& list = r.state->buildDisplayList();
    EXPECT_EQ(r.control->canvas.records.at(key).onGpu, 0);
    const std::shared_ptr<const CanvasFrameSet> shown = list.canvasFrames;
    ASSERT_TRUE(shown);
    ASSERT_NE(shown->find(key), nullptr);
    EXPECT_TRUE(r.state->paintDirty()) << "the publication waits for the compositor";

    // The canvas's 8 × 4 raster over the item's 40 × 20 pixels: 5 × 5 pixels per texel.
    const dom_compositor::test::Rendered out =
        dom_compositor::test::render(compositor, *gpu.device, list, 64, 32);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.pixel(7, 7), 0x00ff00ffU);
    EXPECT_EQ(out.pixel(32, 12), 0x0000ffffU);
    EXPECT_EQ(compositor.latestFrameStats().cpuCanvasItems, 1U);

    // Not submitted yet: still owed. Once submitted, the host's next build finds nothing owed.
    EXPECT_TRUE(r.state->paintDirty());
    compositor.frameSubmitted();
    EXPECT_EQ(shown->acknowledgement->load(), shown->sequence);
    (void)r.state->buildDisplayList();
    EXPECT_TRUE(r.control->canvasPresentation.pendingPublications.empty());
    EXPECT_FALSE(r.state->paintDirty());

    // A new draw is owed again until a frame showing it is submitted.
    r.eval("probe.canvasRasterFill(id, 0, 0, 1, 1, 0xffff0000);");
    EXPECT_TRUE(r.state->paintDirty());
    const DisplayList& next = r.state->buildDisplayList();
    ASSERT_NE(next.canvasFrames, shown);
    const dom_compositor::test::Rendered again =
        dom_compositor::test::render(compositor, *gpu.device, next, 64, 32);
    ASSERT_FALSE(again.error) << *again.error;
    EXPECT_EQ(again.pixel(2, 2), 0xff0000ffU);
    EXPECT_EQ(again.pixel(7, 7), 0x00ff00ffU);
    EXPECT_TRUE(r.state->paintDirty());
    compositor.frameSubmitted();
    (void)r.state->buildDisplayList();
    EXPECT_FALSE(r.state->paintDirty());
    EXPECT_EQ(r.eval("String(builds)"), "1") << "canvas frames never rebuilt the DOM's list";
}

// A canvas raster reaches its compositor texture whole the first time and after a resize; a
// frame's small draw writes only the rectangle it touched, and the texture shows the whole canvas
// as drawn.
TEST(CanvasPresentationGpuTest, ADrawUploadsOnlyTheRectangleItTouched) {
    dom_compositor::test::Gpu gpu;
    dom_compositor::DomCompositor compositor{*gpu.device};
    CanvasRealm r;
    // 40 x 20 texels over the item's 40 x 20 pixels.
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 40, 20);"
           "probe.canvasRasterFill(id, 0, 0, 40, 20, 0xff00ff00);");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);
    const auto frame = [&] {
        const DisplayList& list = r.state->buildDisplayList();
        const dom_compositor::test::Rendered out = dom_compositor::test::render(compositor, *gpu.device, list, 64, 32);
        EXPECT_FALSE(out.error) << *out.error;
        compositor.frameSubmitted();
        return out;
    };
    dom_compositor::test::Rendered out = frame();
    EXPECT_EQ(out.pixel(20, 10), 0x00ff00ffU);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploads, 1U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 0U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 40U * 20 * 4);

    // 3 x 2 texels at (10, 4), with the rasteriser's margin of two: 7 x 6 texels written.
    r.eval("probe.canvasRasterFill(id, 10, 4, 3, 2, 0xffff0000);");
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 1U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 7U * 6 * 4);
    EXPECT_EQ(out.pixel(11, 5), 0xff0000ffU);
    EXPECT_EQ(out.pixel(9, 3), 0x00ff00ffU);
    EXPECT_EQ(out.pixel(30, 15), 0x00ff00ffU);
    EXPECT_EQ(out.pixel(2, 2), 0x00ff00ffU);

    // Nothing drawn: nothing written.
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploads, 0U);
    EXPECT_EQ(out.pixel(11, 5), 0xff0000ffU);

    // Two draws far apart: their union.
    r.eval("probe.canvasRasterFill(id, 2, 2, 2, 2, 0xff0000ff);"
           "probe.canvasRasterFill(id, 30, 10, 2, 2, 0xff0000ff);");
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 1U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 34U * 14 * 4);
    EXPECT_EQ(out.pixel(3, 3), 0x0000ffffU);
    EXPECT_EQ(out.pixel(31, 11), 0x0000ffffU);
    EXPECT_EQ(out.pixel(11, 5), 0xff0000ffU);

    // A resize clears the canvas without a draw: the whole texture again.
    r.eval("probe.canvasRasterResize(id, 40, 20);"
           "probe.canvasRasterFill(id, 1, 1, 2, 2, 0xffff0000);");
    out = frame();
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterPartialUploads, 0U);
    EXPECT_EQ(compositor.latestFrameStats().canvasRasterUploadBytes, 40U * 20 * 4);
    EXPECT_EQ(out.pixel(2, 2), 0xff0000ffU);
    EXPECT_EQ(out.pixel(11, 5), out.pixel(30, 15)) << "cleared by the resize";
    EXPECT_NE(out.pixel(11, 5), 0xff0000ffU);
    EXPECT_NE(out.pixel(30, 15), 0x00ff00ffU);
}

} // namespace
} // namespace tovarin::dom_core
