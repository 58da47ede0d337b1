// The cost of a realm: creating one with default options (engine, intrinsics, event-loop globals,
// console and rejection tracking) and destroying it again, on one runtime.

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace tovarin::js_runtime {
namespace {

void BM_RealmCreateDestroy(benchmark::State& state) {
    JsRuntime runtime(JsRuntimeOptions{});
    // The first realm also pays for the process-wide engine start; keep it out of the figure.
    runtime.createRealm(RealmOptions{}).reset();
    for (auto _ : state) {
        std::unique_ptr<Realm> realm = runtime.createRealm(RealmOptions{});
        benchmark::DoNotOptimize(realm.get());
        realm.reset();
    }
}
BENCHMARK(BM_RealmCreateDestroy)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tovarin::js_runtime

BENCHMARK_MAIN();
