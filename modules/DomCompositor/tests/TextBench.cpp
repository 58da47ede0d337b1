// Text texture costs on a page of 2,000 runs (DejaVu Sans, registered-fonts-only context): a cold
// build without a device (raster, keying, insertion) and with lavapipe (the uploads too), an
// unchanged frame (cache hit rate) and a frame where 200 runs change their text (churn).
#include "TextTestSupport.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tovarin::dom_compositor::detail;

constexpr int kRuns = 2000;

// Member order matters: the text object is built from the font directory's path, so the directory
// must be initialised first and is destroyed last.
struct Page {
    text_test::FontDirectory fonts{text_test::dejaVu("DejaVuSans.ttf"),
                                   text_test::dejaVu("DejaVuSans-Bold.ttf")};
    std::unique_ptr<CompositorText> text = text_test::textWith(fonts.path());
    std::vector<tovarin::dom_core::DisplayItem> items;

    Page() {
        spdlog::set_level(spdlog::level::warn);
        items.reserve(kRuns);
        for (int i = 0; i < kRuns; ++i) {
            tovarin::dom_core::DisplayItem item;
            item.kind = tovarin::dom_core::DisplayItemKind::Text;
            // The index makes every text different, so no run can reuse the raster of another.
            item.text = "Item " + std::to_string(i) + " of the inventory";
            // Sizes cycle through 12 to 16, and every seventh run is bold: run 8 is 15 in regular
            // weight, run 14 is 16 in bold.
            item.textStyle = text_test::style("DejaVu Sans", 12.0 + i % 5);
            item.textStyle.fontWeight = i % 7 == 0 ? 700.0 : 400.0;
            item.bounds = {0.0, 20.0 * i, 220.0, 18.0};
            item.primaryColor = {0.1, 0.1, 0.1, 1.0};
            items.push_back(std::move(item));
        }
    }

    // One frame: a texture lookup for each run between beginFrame and the pruning. The summed
    // widths give the benchmarks a result to keep, so the lookups can't be optimised away.
    std::uint64_t drawFrame() {
        text->beginFrame();
        std::uint64_t width = 0;
        for (const auto& item : items) {
            width += text->textures().textResourceAtStretch(item, 1.0, 0).resource.width;
        }
        text->pruneTextureCaches();
        return width;
    }
};

void BM_TextTextureBuild(benchmark::State& state) {
    Page page;
    for (auto _ : state) {
        page.text->invalidateShapedText(false);
        // The UI library's own raster cache would answer a second build; drop it as a font change does.
        page.text->setConsoleGenericFontFamilies();
        benchmark::DoNotOptimize(page.drawFrame());
    }
    state.counters["runs"] = kRuns;
    // No frame is drawn before the loop, so the total covers the timed builds alone and the
    // division gives the cost of one build.
    state.counters["rasterMs"] = page.text->textures().stats().rasterMs / double(state.iterations());
}
BENCHMARK(BM_TextTextureBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextTextureBuildUpload(benchmark::State& state) {
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    std::unique_ptr<rhi::RenderDevice> device = host.createDevice();
    {
        // The page lives in an inner block so that its textures are detached and destroyed while
        // the device still exists.
        Page page;
        page.text->textures().attachDevice(device->getWGPUDevice(), device->getWGPUQueue(),
                                           device->getDeviceLimits().maxTextureDimension2D);
        for (auto _ : state) {
            page.text->invalidateShapedText(false);
            page.text->setConsoleGenericFontFamilies();
            benchmark::DoNotOptimize(page.drawFrame());
            // Waiting inside the loop counts the device's work in the iteration that submitted it,
            // rather than letting it pile up into the next.
            device->waitIdle();
        }
        const auto& stats = page.text->textures().stats();
        state.counters["rasterMs"] = stats.rasterMs / double(state.iterations());
        state.counters["uploadMs"] = stats.uploadMs / double(state.iterations());
        page.text->textures().detachDevice();
    }
    device->waitIdle();
}
BENCHMARK(BM_TextTextureBuildUpload)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnchangedFrame(benchmark::State& state) {
    Page page;
    // The first frame fills the cache outside the timing. The counters are read after it, so its
    // misses don't lower the hit rate.
    page.drawFrame();
    const auto before = page.text->textures().stats();
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.drawFrame());
    }
    const auto after = page.text->textures().stats();
    const double hits = double(after.hits - before.hits);
    const double misses = double(after.misses - before.misses);
    state.counters["hitRate"] = hits / (hits + misses);
    state.counters["entries"] = double(page.text->textures().entries());
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_TextChurn(benchmark::State& state) {
    Page page;
    page.drawFrame();
    std::uint64_t frame = 0;
    const auto before = page.text->textures().stats();
    for (auto _ : state) {
        // 200 counters tick each frame.
        for (int i = 0; i < 200; ++i) {
            // Every tenth run changes, from 0 to 1990. As i stays below 1000, no number returns in
            // a later frame: frame 3 with i = 5 gives "Score 3005", and frame 4 starts at 4000.
            // Each changed text is therefore new to the cache.
            page.items[std::size_t(i) * 10].text = "Score " + std::to_string(frame * 1000 + std::uint64_t(i));
        }
        ++frame;
        benchmark::DoNotOptimize(page.drawFrame());
    }
    const auto after = page.text->textures().stats();
    // With 200 new texts a frame, a figure well above 200 would mean that unchanged runs are being
    // rebuilt too.
    state.counters["missesPerFrame"] = double(after.misses - before.misses) / double(state.iterations());
    // Entries and size are read once after the last frame, so they show what pruning has left of
    // the outdated texts.
    state.counters["entries"] = double(page.text->textures().entries());
    state.counters["cacheMiB"] = double(page.text->textures().bytes()) / 1048576.0;
}
BENCHMARK(BM_TextChurn)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
