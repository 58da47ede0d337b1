// Creating 10,000 elements with attributes and appending them, walking the tree through
// firstChild/nextSibling (10 rounds) and reading textContent (10 rounds), each on a fresh tree, in
// a realm with the DOM. Run by hand; bench/tree-bench.mjs runs the same body in headless Chromium.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace {

using namespace tovarin;

struct BenchRealm {
    BenchRealm() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.name = "dom-bench";
        options.heapLimits.maximumBytes = 1024ull * 1024 * 1024;
        options.heapLimits.tripwireBytes = js_runtime::HeapLimits::kNoTripwire;
        realm = runtime->createRealm(std::move(options));
        std::ifstream in(TOVARIN_DOM_BENCH_SCRIPT);
        std::stringstream text;
        text << in.rdbuf();
        (void)realm->evaluate(text.str(), "tree-bench.js");
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

void runKind(benchmark::State& state, const char* kind) {
    BenchRealm bench;
    const std::string call = std::string("runTreeBench('") + kind + "')";
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.realm->evaluate(call, "bench.js"));
    }
}

void BM_BuildTenThousandElements(benchmark::State& state) { runKind(state, "build"); }
void BM_BuildAndWalk(benchmark::State& state) { runKind(state, "walk"); }
void BM_BuildAndTextContent(benchmark::State& state) { runKind(state, "textContent"); }

BENCHMARK(BM_BuildTenThousandElements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndTextContent)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
