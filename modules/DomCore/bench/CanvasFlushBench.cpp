// Cost of one canvas paint flush of a realm on the CPU road: a realm without canvases (the quick
// exit), 32 canvases of 512 × 512 that did not change (nothing copied, nothing latched), and the
// same realm with one canvas drawn between flushes (one raster copied, one set latched).

#include "DomCoreRealmControl.h"
#include "LayoutBridge/CanvasPaintFlush.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tovarin::dom_core;
using tovarin::image_loader::DecodedImage;

std::shared_ptr<DecodedImage> addCanvas(detail::RealmControl& control, std::uint64_t key) {
    auto image = std::make_shared<DecodedImage>();
    image->width = 512;
    image->height = 512;
    image->pixels.assign(std::size_t{512} * 512 * 4, std::byte{128});
    image->revision = 1;
    detail::CanvasRasterRecord& record = control.canvas.records[key];
    record.mode = 1;
    record.raster = image;
    return image;
}

void BM_FlushWithoutCanvases(benchmark::State& state) {
    detail::RealmControl control;
    for (auto _ : state) {
        flushCanvasPaint(control, false, false);
    }
}
BENCHMARK(BM_FlushWithoutCanvases);

void BM_FlushUnchangedCanvases(benchmark::State& state) {
    detail::RealmControl control;
    for (std::uint64_t key = 1; key <= 32; ++key) {
        addCanvas(control, key);
    }
    flushCanvasPaint(control, false, false);
    for (auto _ : state) {
        flushCanvasPaint(control, false, false);
    }
    state.counters["serial"] = static_cast<double>(control.canvasPresentation.frameSerial);
}
BENCHMARK(BM_FlushUnchangedCanvases);

void BM_FlushOneDrawnCanvas(benchmark::State& state) {
    detail::RealmControl control;
    std::shared_ptr<DecodedImage> drawn;
    for (std::uint64_t key = 1; key <= 32; ++key) {
        drawn = addCanvas(control, key);
    }
    flushCanvasPaint(control, false, false);
    for (auto _ : state) {
        ++drawn->revision;
        flushCanvasPaint(control, false, false);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_FlushOneDrawnCanvas);

} // namespace

BENCHMARK_MAIN();
