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

} // namespace
} // namespace tovarin::dom_core
