// What a WebGL call costs the realm thread on a GL thread: a batched operation (one locked slot
// write, no wait) beside its peer, a waited call (one round trip to the GL thread), and a waited
// call on an idle GL thread after a burst of batched work.
// Not a test: run by hand (--benchmark_repetitions=9 gives medians and ranges).

#include "tovarin/webgl/GlCommandQueue.h"

#include <atomic>
#include <benchmark/benchmark.h>

namespace {

using tovarin::webgl::GlCommandQueue;

void BatchedPost(benchmark::State& state) {
    GlCommandQueue queue(8 * 1024 * 1024, GlCommandQueue::kDefaultSlotCount);
    std::atomic<std::uint64_t> sum{0};
    for (auto _ : state) {
        queue.post(16, [&] { return GlCommandQueue::Job([&] { sum.fetch_add(1, std::memory_order_relaxed); }); });
    }
    queue.flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BatchedPost);

void WaitedCall(benchmark::State& state) {
    GlCommandQueue queue(8 * 1024 * 1024, GlCommandQueue::kDefaultSlotCount);
    int value = 0;
    for (auto _ : state) {
        value = queue.invokeWithFailurePolicy([&] { return value + 1; });
    }
    benchmark::DoNotOptimize(value);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WaitedCall);

// 1,000 batched operations, then one waited call: a frame's worth of GL calls with one query.
void BurstThenWait(benchmark::State& state) {
    GlCommandQueue queue(8 * 1024 * 1024, GlCommandQueue::kDefaultSlotCount);
    std::uint64_t sum = 0; // GL thread only
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            queue.post(16, [&] { return GlCommandQueue::Job([&] { ++sum; }); });
        }
        benchmark::DoNotOptimize(queue.invokeWithFailurePolicy([&] { return sum; }));
    }
    state.SetItemsProcessed(state.iterations() * 1001);
}
BENCHMARK(BurstThenWait);

} // namespace

BENCHMARK_MAIN();
