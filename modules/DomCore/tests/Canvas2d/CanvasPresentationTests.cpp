// A canvas drawn through the realm's raster natives reaches the display list: the host's paint
// query sees the draw, and the next display-list build carries a frame set with the raster.

#include "CanvasFlushTestRealm.h"

#include <gtest/gtest.h>

namespace tovarin::dom_core {
namespace {

using test::CanvasRealm;
using test::pixelAt;

TEST(CanvasPresentationTest, ACanvasFilledThroughItsNativesReachesTheNextDisplayList) {
    CanvasRealm r;
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 8, 4);"
           "probe.canvasRasterFill(id, 0, 0, 4, 4, 0xff00ff00);");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);

    const DisplayList& list = r.state->buildDisplayList();
    EXPECT_EQ(r.eval("String(builds)"), "1");
    ASSERT_EQ(list.items.size(), 1U);
    EXPECT_EQ(list.items[0].canvasIdentity, key);
    // The list is the realm's retained one: keep the set it carries now.
    const std::shared_ptr<const CanvasFrameSet> first = list.canvasFrames;
    ASSERT_TRUE(first);
    const CanvasFrameBinding* frame = first->find(key);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, CanvasFrameKind::Cpu);
    EXPECT_EQ(frame->publication, CanvasPublicationKind::Raster);
    ASSERT_TRUE(frame->image);
    ASSERT_EQ(frame->image->width, 8U);
    ASSERT_EQ(frame->image->height, 4U);
    EXPECT_EQ(pixelAt(*frame->image, 0, 0), 0x00ff00ffU);
    EXPECT_EQ(pixelAt(*frame->image, 3, 3), 0x00ff00ffU);
    EXPECT_EQ(pixelAt(*frame->image, 4, 0), 0U);
    EXPECT_EQ(r.control->canvasPresentation.displayedCanvases, std::vector<std::uint64_t>{key});
    const std::uint64_t serial = first->sequence;
    EXPECT_NE(serial, 0U);
    EXPECT_FALSE(r.state->paintDirty());

    // A draw after the build: the host's paint query sees it, and the next build, with the DOM
    // unchanged, carries the new pixels in a newer set without running the script's build.
    r.eval("probe.canvasRasterFill(id, 4, 0, 4, 4, 0x80ff0000);");
    EXPECT_TRUE(r.state->paintDirty());
    const DisplayList& next = r.state->buildDisplayList();
    EXPECT_EQ(r.eval("String(builds)"), "1");
    ASSERT_TRUE(next.canvasFrames);
    EXPECT_GT(next.canvasFrames->sequence, serial);
    const CanvasFrameBinding* redrawn = next.canvasFrames->find(key);
    ASSERT_NE(redrawn, nullptr);
    EXPECT_EQ(pixelAt(*redrawn->image, 0, 0), 0x00ff00ffU);
    EXPECT_EQ(pixelAt(*redrawn->image, 5, 1), 0xff000080U);
    EXPECT_EQ(redrawn->version, frame->version);
    EXPECT_GT(redrawn->sequence, frame->sequence);
    EXPECT_EQ(pixelAt(*frame->image, 5, 1), 0U) << "the set shown before keeps its pixels";
    EXPECT_FALSE(r.state->paintDirty());

    // Nothing drawn: no new set.
    const DisplayList& same = r.state->buildDisplayList();
    EXPECT_EQ(same.canvasFrames->sequence, next.canvasFrames->sequence);

    // Released: the next build's set no longer has the canvas.
    r.eval("probe.canvasRelease(id, canvas);");
    const DisplayList& released = r.state->buildDisplayList();
    ASSERT_TRUE(released.canvasFrames);
    EXPECT_EQ(released.canvasFrames->find(key), nullptr);
}

} // namespace
} // namespace tovarin::dom_core
