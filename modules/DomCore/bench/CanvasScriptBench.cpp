// The canvas work of bench/canvas-bench.js in a realm with the DOM and the text engine over the
// system's DejaVu Sans: 1,000 twenty-character fillText, strokeText and measureText calls (the same
// texts every round, and texts never given before), the same for 1,000 short labels of mixed scripts
// over the system's fonts (Latin, Cyrillic, CJK and emoji falling back as in the player), 1,000 new
// score lines outlined on a tilted transform, 1,000 rotated nine-argument drawImage calls, a
// 1280 x 720 pattern fillRect, and getImageData/putImageData at 1920 x 1080.
// Run by hand; bench/canvas-bench.mjs runs the same body in headless Chromium.

#include "TextEngineProviders.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace tovarin;

struct BenchRealm {
    // `systemFonts`: every installed font, as the player has them, rather than DejaVu Sans alone.
    explicit BenchRealm(bool systemFonts) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        module = std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{});
        runtime->registerHostModule(module);
        js_runtime::RealmOptions options;
        options.name = "canvas-bench";
        options.heapLimits.maximumBytes = 1024ull * 1024 * 1024;
        options.heapLimits.tripwireBytes = js_runtime::HeapLimits::kNoTripwire;
        // On a loaded machine the DOM prelude's install alone has taken over the default five seconds.
        options.watchdogTimeout = std::chrono::minutes(10);
        realm = runtime->createRealm(std::move(options));
        auto& dom = realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        std::shared_ptr<UiTextContext> fonts(systemFonts ? ui_text_context_new()
                                                         : ui_text_context_new_bundled_only(),
                                             dom_core::test::TextContextDeleter{});
        const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        if (!systemFonts)
            ui_text_register_font_file(fonts.get(), font, std::strlen(font));
        dom.installTextMeasureProvider(dom_core::test::engineMeasure(fonts));
        dom.installCanvasTextRasterProvider(dom_core::test::engineCanvasText(fonts), [] {});
        std::ifstream in(TOVARIN_CANVAS_BENCH_SCRIPT);
        std::stringstream text;
        text << in.rdbuf();
        (void)realm->evaluate(text.str(), "canvas-bench.js");
        (void)realm->evaluate("canvasBenchSetup()", "setup.js");
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::shared_ptr<dom_core::DomCoreHostModule> module;
    std::shared_ptr<js_runtime::Realm> realm;
};

void runKind(benchmark::State& state, const char* kind) {
    BenchRealm bench(std::strncmp(kind, "mixed", 5) == 0);
    const std::string call = std::string("runCanvasBench('") + kind + "')";
    for (int i = 0; i < 3; ++i) (void)bench.realm->evaluate(call, "warm.js");
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.realm->evaluate(call, "bench.js"));
    }
}

void BM_FillTextThousand(benchmark::State& state) { runKind(state, "fillText"); }
void BM_FillTextThousandNew(benchmark::State& state) { runKind(state, "fillTextNew"); }
void BM_StrokeTextThousand(benchmark::State& state) { runKind(state, "strokeText"); }
void BM_StrokeTextThousandNew(benchmark::State& state) { runKind(state, "strokeTextNew"); }
void BM_MeasureTextThousand(benchmark::State& state) { runKind(state, "measureText"); }
void BM_MeasureTextThousandNew(benchmark::State& state) { runKind(state, "measureTextNew"); }
void BM_MixedFillTextThousand(benchmark::State& state) {
    runKind(state, "mixedFillText");
}
void BM_MixedFillTextThousandNew(benchmark::State& state) {
    runKind(state, "mixedFillTextNew");
}
void BM_MixedStrokeTextThousand(benchmark::State& state) {
    runKind(state, "mixedStrokeText");
}
void BM_MixedStrokeTextThousandNew(benchmark::State& state) {
    runKind(state, "mixedStrokeTextNew");
}
void BM_MixedMeasureTextThousand(benchmark::State& state) {
    runKind(state, "mixedMeasureText");
}
void BM_MixedMeasureTextThousandNew(benchmark::State& state) {
    runKind(state, "mixedMeasureTextNew");
}
void BM_TiltedStrokeTextThousandNew(benchmark::State& state) {
    runKind(state, "tiltedStrokeTextNew");
}
void BM_DrawImageRotatedThousand(benchmark::State& state) { runKind(state, "drawImageRotated"); }
void BM_PatternFill1280x720(benchmark::State& state) { runKind(state, "patternFill"); }
void BM_GetPutImageData1920x1080(benchmark::State& state) { runKind(state, "imageData"); }
void BM_PutImageData1920x1080(benchmark::State& state) { runKind(state, "putImageData"); }

// Wall time decides the iteration count: most of the drawing runs on the raster threads, so the
// realm thread's CPU time alone would run hundreds of rounds. Medians come with the range.
void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(15)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_FillTextThousand)->Apply(configure);
BENCHMARK(BM_FillTextThousandNew)->Apply(configure);
BENCHMARK(BM_StrokeTextThousand)->Apply(configure);
BENCHMARK(BM_StrokeTextThousandNew)->Apply(configure);
BENCHMARK(BM_MeasureTextThousand)->Apply(configure);
BENCHMARK(BM_MeasureTextThousandNew)->Apply(configure);
BENCHMARK(BM_MixedFillTextThousand)->Apply(configure);
BENCHMARK(BM_MixedFillTextThousandNew)->Apply(configure);
BENCHMARK(BM_MixedStrokeTextThousand)->Apply(configure);
BENCHMARK(BM_MixedStrokeTextThousandNew)->Apply(configure);
BENCHMARK(BM_MixedMeasureTextThousand)->Apply(configure);
BENCHMARK(BM_MixedMeasureTextThousandNew)->Apply(configure);
BENCHMARK(BM_TiltedStrokeTextThousandNew)->Apply(configure);
BENCHMARK(BM_DrawImageRotatedThousand)->Apply(configure);
BENCHMARK(BM_PatternFill1280x720)->Apply(configure);
BENCHMARK(BM_GetPutImageData1920x1080)->Apply(configure);
BENCHMARK(BM_PutImageData1920x1080)->Apply(configure);

} // namespace

#include "ScriptBenchMain.h"
