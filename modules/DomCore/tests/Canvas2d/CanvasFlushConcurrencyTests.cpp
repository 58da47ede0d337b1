// The hand-over between threads: a canvas keeps drawing on the raster workers while a compositor
// thread reads the sets the realm latched and acknowledges them. The compositor only ever sees
// the set's own copies, and every publication is retired once a set showing it was consumed.

#include "Canvas2d/RecordedCanvasCommands.h"
#include "DomCoreRealmControl.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "LayoutBridge/CanvasPaintFlush.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tovarin::dom_core::detail {
namespace {

// What the host hands the compositor thread: the latest latched set.
struct Handoff {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const CanvasFrameSet> set;
    bool done = false;
};

TEST(CanvasFlushConcurrencyTest, TheCompositorReadsLatchedCopiesWhileTheCanvasDraws) {
    const auto executor = canvas_cmd::Executor::create();
    auto control = std::make_shared<RealmControl>();
    control->canvas.gpu = executor->connect(1, nullptr); // publications wait for acknowledgement
    auto raster = std::make_shared<image_loader::DecodedImage>();
    raster->width = 64;
    raster->height = 64;
    raster->pixels.assign(64 * 64 * 4, std::byte{0});
    {
        CanvasRasterRecord& record = control->canvas.records[1];
        record.mode = 1;
        record.raster = raster;
        record.recorded = std::make_shared<RecordedCanvasCommands>();
    }

    Handoff handoff;
    std::uint64_t consumedSerial = 0;
    std::thread compositor([&] {
        std::shared_ptr<const CanvasFrameSet> last;
        for (;;) {
            std::unique_lock lock(handoff.mutex);
            handoff.changed.wait(lock, [&] { return handoff.done || handoff.set != last; });
            if (handoff.set == last) {
                return;
            }
            last = handoff.set;
            lock.unlock();
            // Draw: read every texel of the set's copy, then acknowledge the set.
            std::uint64_t sum = 0;
            for (const CanvasFrameBinding& binding : last->frames) {
                for (const std::byte byte : binding.image->pixels) {
                    sum += std::to_integer<std::uint64_t>(byte);
                }
            }
            EXPECT_EQ(sum % 64, 0U) << "a set shows whole draws only";
            last->acknowledgement->store(last->sequence, std::memory_order_release);
            consumedSerial = last->sequence;
        }
    });

    for (int frame = 1; frame <= 64; ++frame) {
        std::lock_guard lock(control->mutex);
        // Each draw writes one byte into every row, on a raster worker.
        control->canvas.records[1].recorded->record(
            [raster, frame] {
                for (std::size_t row = 0; row < 64; ++row) {
                    raster->pixels[row * 64 * 4] = static_cast<std::byte>(static_cast<std::uint8_t>(frame));
                }
                ++raster->revision;
                return true;
            },
            0);
        flushCanvasPaint(*control, false, false);
        std::lock_guard handed(handoff.mutex);
        handoff.set = control->canvasPresentation.latchedFrames;
        handoff.changed.notify_one();
    }
    {
        std::lock_guard handed(handoff.mutex);
        handoff.done = true;
        handoff.changed.notify_one();
    }
    compositor.join();

    std::lock_guard lock(control->mutex);
    EXPECT_EQ(consumedSerial, control->canvasPresentation.frameSerial);
    EXPECT_EQ(control->canvasPresentation.frameSerial, 64U);
    flushCanvasPaint(*control, false, false);
    EXPECT_TRUE(control->canvasPresentation.pendingPublications.empty());
    EXPECT_EQ(std::to_integer<int>(control->canvasPresentation.latchedFrames->find(1)->image->pixels[0]), 64);
}

} // namespace
} // namespace tovarin::dom_core::detail
