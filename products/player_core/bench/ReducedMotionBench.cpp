// The desktop's reduced-motion setting read through GIO, beside the cached value a frame keeps.
// Run: player_core_reduced_motion_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include "tovarin/player_core/TouchReducedMotion.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

void DesktopReadPerCall(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovarin::player_core::systemTouchReducedMotion());
    }
}
BENCHMARK(DesktopReadPerCall);

void CachedValuePerCall(benchmark::State& state) {
    std::atomic<bool> cached{tovarin::player_core::systemTouchReducedMotion()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(cached.load(std::memory_order_relaxed));
    }
}
BENCHMARK(CachedValuePerCall);

} // namespace

BENCHMARK_MAIN();
