// 1,000 pointer moves of one frame posted through the native input port (merged into one task)
// and delivered to a recording script. Run by hand: build/modules/DomCore/dom_core_input_port_bench

#include "InputTestSupport.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tovarin::dom_core;

void coalescedPointerMoves(benchmark::State& state) {
    test::InputRealm realm;
    const NativeInputPort port(realm.control);
    std::vector<RoutedInputRecord> batch(1000);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        os::PointerMoveEvent move;
        move.x = static_cast<std::int32_t>(i);
        move.movementX = 1;
        move.identity = test::identity(static_cast<double>(i));
        batch[i].event = move;
        batch[i].target = realm.target(1);
        batch[i].hasCssGeometry = true;
        batch[i].clientX = static_cast<double>(i);
    }
    for (auto _ : state) {
        const InputPostResult result = port.postBatch(batch);
        benchmark::DoNotOptimize(result.tasks);
        realm.realm->drainMailbox();
    }
    realm.log();
}
BENCHMARK(coalescedPointerMoves)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
