// Throughput of the canvas raster operations on a 1024 × 768 canvas: opaque and translucent rectangle
// fills (interior copy rows and lookup tables), stroked rectangles, clears, 256 × 256 ImageData
// round trips, and recorded draws through a canvas's queue (record plus drain of 1,000 small fills).

#include "Canvas2d/CanvasExport.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/RecordedCanvasCommands.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using namespace tovarin::dom_core::detail;

// Every benchmark here starts from this one uniform, partly transparent colour, so draws land on
// pixels that already have content instead of on an empty raster.
DecodedImage canvas() {
    DecodedImage r;
    resizeCanvasRaster(r, 1024, 768);
    fillCanvasRasterRect(r, 0, 0, 1024, 768, {30, 60, 90, 200});
    return r;
}

// The left edge steps by an eighth of a pixel from 10.5 to 13.625 and then starts over, 26
// positions in all, so the edge coverage varies. The right edge reaches 1013.625 at most, so
// nothing is clipped by the 1024-wide canvas.
void fillRects(benchmark::State& state, std::uint8_t alpha) {
    DecodedImage r = canvas();
    double shift = 0;
    for (auto _ : state) {
        fillCanvasRasterRect(r, 10.5 + shift, 20.25, 1000, 700, {200, 100, 50, alpha});
        shift = shift > 3 ? 0 : shift + 0.125;
    }
    // Counts the nominal 1000 × 700 area per fill, not the partly covered edge pixels.
    state.SetItemsProcessed(state.iterations() * 1000 * 700);
}
void BM_FillOpaque(benchmark::State& state) { fillRects(state, 255); }
void BM_FillTranslucent(benchmark::State& state) { fillRects(state, 128); }

void BM_FillSmall(benchmark::State& state) {
    DecodedImage r = canvas();
    int i = 0;
    for (auto _ : state) {
        // The remainders keep each square inside the canvas: x ends at 1019.5 at most and y at
        // 759. The multipliers scatter successive squares, which take 37,000 draws to repeat a
        // position.
        fillCanvasRasterRect(r, (i * 37) % 1000 + 0.5, (i * 53) % 740, 20, 20, {1, 2, 3, 180});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StrokeRect(benchmark::State& state) {
    DecodedImage r = canvas();
    for (auto _ : state)
        strokeCanvasRasterRect(r, 100.5, 100.5, 800, 500, 9, {250, 0, 0, 160});
    state.SetItemsProcessed(state.iterations());
}

void BM_ClearRect(benchmark::State& state) {
    DecodedImage r = canvas();
    // The half-pixel inset leaves the outermost pixels partly covered, from 0.5 to 1023.5 across.
    // Later passes clear an interior that the first has already emptied.
    for (auto _ : state)
        clearCanvasRasterRect(r, 0.5, 0.5, 1023, 767);
    state.SetItemsProcessed(state.iterations() * 1024 * 768);
}

void BM_ImageDataRoundTrip(benchmark::State& state) {
    DecodedImage r = canvas();
    std::vector<unsigned char> block(256 * 256 * 4);
    for (auto _ : state) {
        readCanvasRasterImageData(r, 100, 100, 256, 256, block);
        // The columns written, 400 to 655, lie apart from those read, 100 to 355, so each round
        // reads the same pixels.
        putCanvasRasterImageData(r, block, 256, 256, 400, 300);
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

void BM_RecordedSmallFills(benchmark::State& state) {
    auto r = std::make_shared<DecodedImage>(canvas());
    RecordedCanvasCommands queue;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const double x = (i * 37) % 1000, y = (i * 53) % 740;
            // The closure shares ownership of the raster and copies x and y, which are gone by the
            // time a deferred command runs.
            queue.record([r, x, y] { return fillCanvasRasterRect(*r, x, y, 20, 20, {9, 9, 9, 255}); }, 0);
        }
        // Draining inside the timed loop charges the drawing to the round that recorded it and
        // stops commands piling up between rounds.
        queue.flush();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PngExport(benchmark::State& state) {
    DecodedImage r = canvas();
    for (auto _ : state)
        benchmark::DoNotOptimize(canvasRasterPngBytes(r));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FillOpaque);
BENCHMARK(BM_FillTranslucent);
BENCHMARK(BM_FillSmall);
BENCHMARK(BM_StrokeRect);
BENCHMARK(BM_ClearRect);
BENCHMARK(BM_ImageDataRoundTrip);
BENCHMARK(BM_RecordedSmallFills);
BENCHMARK(BM_PngExport);

} // namespace

BENCHMARK_MAIN();
