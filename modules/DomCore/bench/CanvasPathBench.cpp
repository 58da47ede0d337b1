// Long canvas paths in a realm with the DOM (bench/canvas-path-bench.js): strokes of 10^4, 10^5,
// 2 x 10^5 and 10^6-segment polylines of width 1, the 10^4 and 10^6-segment polylines built and not
// drawn (the script's share), and fills of 2 x 10^4 and 2 x 10^5 small circles in one path. Run by
// hand; bench/canvas-path-bench.mjs runs the same body in headless Chromium.
// Beside the wall time each round reports the raster pool's CPU time (pool_cpu_ms); the CPU column
// is the script's thread. TOVARIN_BENCH_REPETITIONS sets the rounds (9 by default), for profiling;
// TOVARIN_BENCH_SETTLE_MS prints the peak and resident size after the rounds and that long after.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/PathRaster.h"
#include "PathRaster/PathRasterTestHooks.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace tovarin;

struct BenchRealm {
    BenchRealm() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.name = "canvas-path-bench";
        options.heapLimits.maximumBytes = 1024ull * 1024 * 1024;
        options.heapLimits.tripwireBytes = js_runtime::HeapLimits::kNoTripwire;
        options.watchdogTimeout = std::chrono::minutes(10);
        realm = runtime->createRealm(std::move(options));
        std::ifstream in(TOVARIN_CANVAS_PATH_BENCH_SCRIPT);
        std::stringstream text;
        text << in.rdbuf();
        (void)realm->evaluate(text.str(), "canvas-path-bench.js");
        (void)realm->evaluate("canvasPathBenchSetup()", "setup.js");
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::shared_ptr<js_runtime::Realm> realm;
};

// One realm per kind, warmed by one round before the first: the repetitions time rounds in it, as
// the peer times rounds in one page after one warm-up round. A realm made for each repetition would
// time a script the engine has not optimized yet (a 10^4-segment path's loop ends before its
// optimized code is ready).
std::string current;
std::unique_ptr<BenchRealm> bench;

BenchRealm& realmFor(const char* kind) {
    if (!bench || current != kind) {
        bench.reset();
        bench = std::make_unique<BenchRealm>();
        current = kind;
        (void)bench->realm->evaluate(std::string("runCanvasPathBench('") + kind + "')", "warm.js");
    }
    return *bench;
}

void runKind(benchmark::State& state, const char* kind) {
    BenchRealm& bench = realmFor(kind);
    const std::string call = std::string("runCanvasPathBench('") + kind + "')";
    const std::uint64_t poolBefore = dom_core::detail::pathRasterWorkersCpuTimeForTesting();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.realm->evaluate(call, "bench.js"));
    }
    state.counters["pool_cpu_ms"] =
        double(dom_core::detail::pathRasterWorkersCpuTimeForTesting() - poolBefore) / 1e6 / double(state.iterations());
}

int repetitions() {
    const char* text = std::getenv("TOVARIN_BENCH_REPETITIONS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 9;
}

// Wall time, since part of the drawing runs on the raster threads; medians come with the range.
void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(repetitions())
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK_CAPTURE(runKind, stroke_10000, "stroke-10000")->Apply(configure);
BENCHMARK_CAPTURE(runKind, stroke_100000, "stroke-100000")->Apply(configure);
BENCHMARK_CAPTURE(runKind, stroke_200000, "stroke-200000")->Apply(configure);
BENCHMARK_CAPTURE(runKind, stroke_1000000, "stroke-1000000")->Apply(configure);
BENCHMARK_CAPTURE(runKind, path_10000, "path-10000")->Apply(configure);
BENCHMARK_CAPTURE(runKind, path_1000000, "path-1000000")->Apply(configure);
BENCHMARK_CAPTURE(runKind, arcs_20000, "arcs-20000")->Apply(configure);
BENCHMARK_CAPTURE(runKind, arcs_200000, "arcs-200000")->Apply(configure);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The process's peak and resident size after the last round and again after an idle spell (a
    // long stroke's storage is let go once draws stop), with the last realm still open.
    if (const char* text = std::getenv("TOVARIN_BENCH_SETTLE_MS"); text && std::atoi(text) > 0) {
        const auto report = [](const char* when) {
            std::ifstream status("/proc/self/status");
            std::string line;
            std::cout << when;
            while (std::getline(status, line))
                if (line.rfind("VmHWM:", 0) == 0 || line.rfind("VmRSS:", 0) == 0)
                    std::cout << ' ' << line.substr(0, 5) << '=' << std::atol(line.c_str() + 6) / 1024 << "MiB";
            std::cout << '\n';
        };
        report("after the rounds:");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text)));
        report("settled:");
    }
    bench.reset(); // before the engine's statics go
    benchmark::Shutdown();
    return 0;
}
