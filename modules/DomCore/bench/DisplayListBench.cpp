// Decoding 4,096 display items: the full decode, and the incremental decode with 1 % of the item
// records changed. Run by hand: build/modules/DomCore/dom_core_display_list_bench

#include "WireBuilder.h"

#include "tovarin/dom_core/DisplayListDecoder.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tovarin::dom_core;

test::WireBuilder frame() {
    test::WireBuilder builder;
    // Each transform after the first is given the index of the one before it, for example 5 for
    // transform 6; the first is given 0.
    for (int i = 0; i < 64; ++i)
        builder.transforms.push_back(test::identityTransform(i == 0 ? 0 : i - 1));
    for (int i = 0; i < 4096; ++i) {
        test::ItemRecord item;
        item[0] = i % 3 == 0 ? 2 : 1; // solid and border items
        item[1] = i;
        // The remainder stays within the 64 transforms above, so each index is used by 64 of the
        // 4,096 items.
        item[74] = i % 64;
        item[60] = i;
        builder.items.push_back(item);
    }
    return builder;
}

void fullDecode(benchmark::State& state) {
    const std::vector<double> wire = frame().build();
    DecodedImageMap none;
    MappedDisplayListSources sources(none, none, none);
    // One list serves all iterations, so every decode after the first writes into a list that is
    // already filled.
    DisplayList list;
    for (auto _ : state) {
        decodeDisplayList(wire, {}, 0, sources, list);
        benchmark::DoNotOptimize(list.items.data());
    }
}
BENCHMARK(fullDecode)->Unit(benchmark::kMicrosecond);

void incrementalDecodeOnePercent(benchmark::State& state) {
    test::WireBuilder builder = frame();
    // Built before the edits below, so the two wires differ in just the edited records.
    const std::vector<double> previous = builder.build();
    // Steps through items 0, 100, up to 4000: 41 of 4,096, or about 1 %.
    for (int i = 0; i < 4096; i += 100)
        builder.items[static_cast<std::size_t>(i)][14] = 0.5; // 41 items change colour
    const std::vector<double> wire = builder.build();
    DecodedImageMap none;
    MappedDisplayListSources sources(none, none, none);
    DisplayList list;
    // The incremental decode starts from a list that holds the previous wire's items, so this full
    // decode must come first; it stays outside the timing.
    decodeDisplayList(previous, {}, 0, sources, list);
    for (auto _ : state) {
        decodeDisplayListIncrementally(wire, previous, {}, 0, sources, list);
        benchmark::DoNotOptimize(list.items.data());
    }
}
BENCHMARK(incrementalDecodeOnePercent)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
