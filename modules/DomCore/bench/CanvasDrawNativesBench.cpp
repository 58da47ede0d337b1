// The canvas draw natives from script, end to end: argument checks, decoding on the realm thread,
// the hand-off to the canvas's recorded draws and their drain on the raster workers. Each iteration
// makes 100 calls from one script and then waits for the canvas to settle. Not a test: run by hand,
//   build/modules/DomCore/dom_core_canvas_draw_bench
#include "CanvasDrawProbe.h"

#include <benchmark/benchmark.h>

namespace {

using tovarin::dom_core::testing::CanvasDrawProbe;

// A 64-sided polygon of radius 100 around (128, 128), as a path stream.
constexpr const char* kSetup =
    "globalThis.POLYGON = (() => { const p = [1, 228, 128]; for (let i = 1; i < 64; ++i) {"
    "  const a = i * Math.PI / 32; p.push(2, 128 + 100 * Math.cos(a), 128 + 100 * Math.sin(a)); }"
    "  p.push(3); return new F(p); })();"
    "globalThis.E = new F([]);"
    "globalThis.FILL = new F([0, 0x80ff0000, 1, 0, 0, 0, 0, 0]);"
    "globalThis.SHADOWED = new F([0, 0x80ff0000, 1, 0, 0xff000000, 4, 3, 3]);"
    "globalThis.STROKE = new F([0xff0000ff, 1, 0, 0, 0, 3, 1, 1, 10, 1, 0, 0, 1, 0, 0, 0, 0]);"
    "globalThis.DASH = new F([0, 6, 4]);"
    "globalThis.CLIP = new F([4, 128, 128, 90, 0, 2 * Math.PI, 0, 1, 0, 0, 1, 0, 0, 5, 0]);";

// Shared body of the path benchmarks. The call is pasted into the loop as source text, so it must
// be one expression without a closing semicolon and may use only dst, probe and the names kSetup
// defines.
void run(benchmark::State& state, const char* call) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(256, 256));
    probe.eval(kSetup);
    const std::string loop = std::string("for (let i = 0; i < 100; ++i) { ") + call + "; }";
    for (auto _ : state) {
        probe.eval(loop);
        // Reading the pixels is part of the timed work: without it an iteration would measure only
        // the recording and leave the drawing to pile up behind it.
        benchmark::DoNotOptimize(probe.pixels(1).data());
    }
    // Counts draws, not scripts, so the reported rate is per call. The factor must match the
    // loop's 100.
    state.SetItemsProcessed(state.iterations() * 100);
}

void FillPath(benchmark::State& state) {
    run(state, "probe.canvasRasterFillPath(dst, POLYGON, E, FILL)");
}
// Same polygon as FillPath, so the difference between the two is the joint cost of clip and
// shadow.
void FillPathClippedShadowed(benchmark::State& state) {
    run(state, "probe.canvasRasterFillPath(dst, POLYGON, CLIP, SHADOWED)");
}
void StrokePathDashed(benchmark::State& state) {
    run(state, "probe.canvasRasterStrokePath(dst, POLYGON, E, STROKE, DASH)");
}

void Text(benchmark::State& state) {
    CanvasDrawProbe probe;
    probe.define("dst", probe.canvas(256, 256));
    probe.eval(
        "globalThis.TEXT = new F([16, 400, 0, 10, 40, 0, 0, 0xff000000, 1, 0, 0, 0, 100, 0, 16, 0, 0, 0, 2]);"
        "globalThis.GEOMETRY = new F([1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 0]); globalThis.E = new "
        "F([]);");
    {
        // The inner block releases the lock before the timed loop starts.
        std::lock_guard lock(probe.control->mutex);
        // Answers any request with the same 96 × 20 run, 1,920 coverage values, which keeps font
        // lookup and shaping out of the measurement. Filling that run is still included whenever
        // the provider is called.
        probe.control->canvasTextRasterProvider = [](const tovarin::dom_core::CanvasTextRasterRequest&) {
            tovarin::dom_core::CanvasTextRasterResult result;
            result.available = true;
            result.run.width = 96;
            result.run.height = 20;
            result.run.coverage.assign(96 * 20, 200);
            result.originX = 10;
            result.originY = 26;
            return result;
        };
    }
    for (auto _ : state) {
        probe.eval("for (let i = 0; i < 100; ++i) probe.canvasRasterText(dst, 'Score 1234', 'serif', E, "
                   "TEXT, GEOMETRY);");
        benchmark::DoNotOptimize(probe.pixels(1).data());
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void DataUrl(benchmark::State& state) {
    CanvasDrawProbe probe;
    const std::uint64_t identity = probe.canvas(256, 256);
    probe.bindElement(identity, "element");
    probe.define("dst", identity);
    probe.eval(kSetup);
    // Drawn once, outside the timing, so the loop measures the export of a canvas with content.
    // Each iteration is a single call, hence no item count.
    probe.eval("probe.canvasRasterFillPath(dst, POLYGON, E, FILL)");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            probe.eval("probe.canvasRasterDataUrl(dst, element, 256, 256, 'image/png', 1).length"));
    }
}

// Wall time is used because the raster workers do part of the job, and the calling thread's CPU
// time would not include them.
BENCHMARK(FillPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FillPathClippedShadowed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StrokePathDashed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Text)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DataUrl)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Stays outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
