// The clip mask caches from several threads at once: each thread keeps its own decoded masks, and
// canvases painted on different threads with the same clip get the same pixels.

#include "Canvas2d/CanvasPaintOps.h"
#include "RasterTestSupport.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

std::vector<double> square(double x0, double y0, double x1, double y1) {
    return {1, x0, y0, 2, x1, y0, 2, x1, y1, 2, x0, y1, 3, 5, 0};
}

TEST(CanvasClipThreads, ClearingTouchesOnlyTheCallingThread) {
    clearCanvasClipCache();
    // The promises fix the order: the other thread fills its cache, this one fills and clears its
    // own, then the other counts. Without them the count could be taken before the clearing and
    // prove nothing.
    std::promise<void> filled, cleared;
    std::promise<std::uint64_t> after;
    std::thread other([&] {
        (void)decodeCanvasClipMask(square(0, 0, 3, 3), 8, 8);
        filled.set_value();
        cleared.get_future().wait();
        after.set_value(canvasClipCacheUsageForTesting().entries);
    });
    filled.get_future().wait();
    (void)decodeCanvasClipMask(square(0, 0, 4, 4), 8, 8);
    // Two clips are decoded by now, but the one from the other thread is not counted here.
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 1u);
    clearCanvasClipCache();
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 0u);
    cleared.set_value();
    EXPECT_EQ(after.get_future().get(), 1u);
    other.join();
}

TEST(CanvasClipThreads, ClippedFillsOnSeveralThreadsMatchOneThread) {
    // Eight clips, each a circle written as an arc verb, over 96 × 96 canvases.
    std::vector<std::vector<double>> clips;
    // Radii 20 to 27 around (48, 48): the largest circle spans 21 to 75 and stays within the
    // canvas.
    for (int i = 0; i < 8; ++i)
        clips.push_back({4, 0, 0, 1, 0, 6.283185307179586, 0, 20.0 + i, 0, 0, 20.0 + i, 48, 48, 3, 5, 0});
    const std::vector<double> paint{0, 4278255360.0, 1, 0, 0, 0, 0, 0};
    auto draw = [&](const std::vector<double>& clip, const std::shared_ptr<CanvasClipCache>& cache) {
        DecodedImage r = testing::makeRaster(96, 96);
        const CanvasFillPaint p = decodeCanvasFillPaint(paint);
        PathBuilder b = decodeCanvasPath(std::vector<double>{1, 0, 0, 2, 96, 0, 2, 96, 96, 2, 0, 96, 3});
        paintCanvasFillPath(r, cache, clip, paint, b, p.rule, p.color, p.gradient, 0, 0, p.composite,
                            p.shadowColor);
        return r.pixels;
    };
    std::vector<std::vector<std::byte>> expected;
    const auto mine = std::make_shared<CanvasClipCache>();
    for (const auto& clip : clips)
        expected.push_back(draw(clip, mine));

    std::vector<std::future<int>> workers;
    for (int t = 0; t < 4; ++t)
        workers.push_back(std::async(std::launch::async, [&, t] {
            const auto cache = std::make_shared<CanvasClipCache>(); // one canvas per thread
            int mismatches = 0;
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < clips.size(); ++i) {
                    // Worker t starts at clip t, so the threads tend to paint different clips at
                    // once; t = 3 goes 3 to 7, then 0 to 2. Cycling through eight clips also
                    // defeats a canvas cache that keeps four, so the thread's own cache is
                    // exercised.
                    const std::size_t k = (i + std::size_t(t)) % clips.size();
                    mismatches += draw(clips[k], cache) != expected[k];
                }
            // The count goes back through the future so that the main thread does the asserting;
            // get() would also rethrow an exception from the worker.
            return mismatches;
        }));
    for (auto& w : workers)
        EXPECT_EQ(w.get(), 0);
}

} // namespace
} // namespace tovarin::dom_core::detail
