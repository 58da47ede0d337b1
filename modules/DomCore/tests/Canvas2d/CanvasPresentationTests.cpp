// A canvas drawn through the realm's raster natives reaches the display list: the host's paint
// query sees the draw, and the next display-list build carries a frame set with the raster.

#include "CanvasFlushTestRealm.h"
#include "tovarin/canvas_cmd/Executor.h"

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

// A realm whose canvases draw on a canvas executor over its CPU back end, presenting
// synchronously or asynchronously.
struct ExecutorCanvasRealm {
    explicit ExecutorCanvasRealm(bool async) {
        std::lock_guard lock(r.control->mutex);
        r.control->canvas.gpu = executor->connect(r.control->generation.realmId, r.control->memoryLedger);
        r.control->canvasPresentation.asyncPresent = async;
    }
    ~ExecutorCanvasRealm() { executor->shutdown(); }
    // The latched set's pixel at (x, y) of canvas `key`, 0 without a binding.
    std::uint32_t latchedPixel(std::uint64_t key, std::uint32_t x, std::uint32_t y) {
        std::lock_guard lock(r.control->mutex);
        const auto& set = r.control->canvasPresentation.latchedFrames;
        const CanvasFrameBinding* binding = set ? set->find(key) : nullptr;
        return binding && binding->image ? pixelAt(*binding->image, x, y) : 0;
    }
    void flush(bool settle, bool presenting) {
        std::lock_guard lock(r.control->mutex);
        flushCanvasPaint(*r.control, settle, presenting);
    }
    // The compositor consumed the latched set.
    void consume() {
        std::lock_guard lock(r.control->mutex);
        if (const auto& set = r.control->canvasPresentation.latchedFrames) {
            set->acknowledgement->store(set->sequence);
        }
    }
    bool inFlight() {
        std::lock_guard lock(r.control->mutex);
        return !r.control->canvasPresentation.presentTicket.empty();
    }

    std::shared_ptr<canvas_cmd::Executor> executor = canvas_cmd::Executor::create();
    CanvasRealm r;
};

TEST(CanvasExecutorPresentationTest, PresentsAreCollectedAtOnceOrByTheNextFlush) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        ExecutorCanvasRealm e(async);
        e.r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
                 "probe.canvasRasterAcquire(id, canvas, 8, 4);"
                 "probe.canvasRasterFill(id, 0, 0, 4, 4, 0xff00ff00);");
        const std::uint64_t key = std::stoull(e.r.eval("String(id)"));
        ASSERT_EQ(e.r.control->canvas.records.at(key).onGpu, 1);
        e.r.showCanvas(key);
        // The first build finds out which canvases the list draws; by the end of the second the
        // canvas was presented, the realm's first present collected by the flush that began it.
        (void)e.r.state->buildDisplayList();
        e.consume();
        const DisplayList& list = e.r.state->buildDisplayList();
        e.consume();
        ASSERT_TRUE(list.canvasFrames);
        const CanvasFrameBinding* frame = list.canvasFrames->find(key);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->publication, CanvasPublicationKind::Presentation);
        EXPECT_EQ(e.latchedPixel(key, 0, 0), 0x00ff00ffU);
        EXPECT_FALSE(e.inFlight());
        const std::uint64_t presents = e.r.control->canvasPresentation.presentCount;
        EXPECT_GE(presents, 1U);

        // A later draw: a plain flush begins its present; synchronously it is collected at once,
        // asynchronously it stays in flight until the next presenting flush collects it.
        e.r.eval("probe.canvasRasterFill(id, 0, 0, 4, 4, 0xffff0000);");
        e.flush(false, false);
        EXPECT_EQ(e.r.control->canvasPresentation.presentCount, presents + 1);
        EXPECT_EQ(e.inFlight(), async);
        EXPECT_EQ(e.latchedPixel(key, 0, 0), async ? 0x00ff00ffU : 0xff0000ffU);
        EXPECT_TRUE(e.r.control->paintDirty);
        e.consume();
        e.flush(false, true);
        EXPECT_FALSE(e.inFlight());
        EXPECT_EQ(e.latchedPixel(key, 0, 0), 0xff0000ffU);
        EXPECT_EQ(e.r.control->canvasPresentation.presentCount, presents + 1) << "a presenting flush only collects";

        // A settling flush: synchronously it touches nothing; asynchronously it collects what it
        // begins.
        e.r.eval("probe.canvasRasterFill(id, 0, 0, 1, 1, 0xff0000ff);");
        e.consume();
        e.flush(true, false);
        EXPECT_EQ(e.r.control->canvasPresentation.presentCount, presents + (async ? 2 : 1));
        EXPECT_FALSE(e.inFlight());
        EXPECT_EQ(e.latchedPixel(key, 0, 0), async ? 0x0000ffffU : 0xff0000ffU);
        EXPECT_GT(e.r.control->canvasPresentation.copiedBytes, 0U);
    }
}

// Only displayed executor canvases present; one the display list does not draw keeps its last
// binding, and a zero-area one presents although nothing shows it.
TEST(CanvasExecutorPresentationTest, OnlyDisplayedOrZeroAreaCanvasesPresent) {
    ExecutorCanvasRealm e(false);
    e.r.eval("globalThis.a = {}; globalThis.ida = probe.canvasRegister(a); probe.canvasRasterAcquire(ida, a, 4, 4);"
             "globalThis.b = {}; globalThis.idb = probe.canvasRegister(b); probe.canvasRasterAcquire(idb, b, 4, 4);"
             "globalThis.z = {}; globalThis.idz = probe.canvasRegister(z); probe.canvasRasterAcquire(idz, z, 0, 4);"
             "probe.canvasRasterFill(ida, 0, 0, 4, 4, 0xff00ff00); probe.canvasRasterFill(idb, 0, 0, 4, 4, 0xff00ff00);");
    const std::uint64_t shown = std::stoull(e.r.eval("String(ida)"));
    const std::uint64_t hidden = std::stoull(e.r.eval("String(idb)"));
    const std::uint64_t empty = std::stoull(e.r.eval("String(idz)"));
    e.r.showCanvas(shown);
    (void)e.r.state->buildDisplayList();
    const DisplayList& list = e.r.state->buildDisplayList();
    ASSERT_TRUE(list.canvasFrames);
    EXPECT_NE(list.canvasFrames->find(shown), nullptr);
    EXPECT_EQ(list.canvasFrames->find(hidden), nullptr);
    EXPECT_NE(list.canvasFrames->find(empty), nullptr);
    const auto& records = e.r.control->canvas.records;
    EXPECT_EQ(records.at(shown).presentedOpCount, records.at(shown).opCount);
    EXPECT_NE(records.at(hidden).presentedOpCount, records.at(hidden).opCount);
}

} // namespace
} // namespace tovarin::dom_core
