// SVG command-stream replay throughput (not a test; run by hand):
//   build/modules/DomCore/dom_core_svg_replay_bench
// A 512 × 512 scene of 240 filled and stroked shapes with gradients and dashes, the same scene
// inside two nested opacity layers, and one full-size rectangle with and without a layer around it.

#include "Canvas2d/SvgReplay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace tovarin::dom_core::detail;

std::vector<double> scene(int layers) {
    std::vector<double> s;
    for (int i = 0; i < layers; ++i)
        s.push_back(14);
    for (int i = 0; i < 240; ++i) {
        const double x = (i * 37) % 480, y = (i * 53) % 480, r = 6 + i % 20;
        s.insert(s.end(), {1, 1, 0, 0, 1, 0, 0, 2});
        switch (i % 4) {
        case 0: // rectangle, solid fill and stroke
            s.insert(s.end(), {3, x, y, 4, x + 2 * r, y, 4, x + 2 * r, y + r, 4, x, y + r, 9, 10, 0, 0.8, 0.2, 0.1, 0.7,
                               11, 2, 0, 0, 4, 0, 0, 0, 1});
            break;
        case 1: // circle with a linear gradient
            s.insert(s.end(), {8, x + r, y + r, r, 0, 2 * std::numbers::pi, 0, 9, 12, 0, 0.9, 0, 0, x, y, 0, x + 2 * r,
                               y, 0, 1, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1});
            break;
        case 2: // curve, dashed round stroke
            s.insert(s.end(), {3, x, y, 5, x + r, y - r, x + 2 * r, y + 2 * r, x + 3 * r, y, 16, 2, 0, 5, 3, 11, 3, 1, 1,
                               4, 0.1, 0.4, 0.9, 1});
            break;
        default: // ellipse under a rotation, radial gradient
            s.insert(s.end(), {1, 0.8, 0.6, -0.6, 0.8, x, y, 2, 3, 2 * r, 0, 7, 2 * r, r, 0, 0, 1, -2 * r, 0, 7, 2 * r, r,
                               0, 0, 1, 2 * r, 0, 9, 12, 1, 1, 1, 1, 0, 0, 0, 0, 0, 2 * r, 1, 0, 0, 1, 0, 0, 2, 0, 1, 1,
                               0, 1, 1, 0, 0.5, 0, 1});
            break;
        }
    }
    for (int i = 0; i < layers; ++i)
        s.insert(s.end(), {15, 0.8});
    return s;
}

void replay(benchmark::State& state, int layers) {
    const std::vector<double> commands = scene(layers);
    for (auto _ : state) {
        DecodedImage image;
        image.width = image.height = 512;
        image.pixels.assign(512 * 512 * 4, std::byte{0});
        renderSvgCommandStream(image, commands, kSvgDefaultScratchBudget, nullptr, nullptr);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 240);
}

void BM_SvgReplayScene(benchmark::State& state) { replay(state, 0); }
void BM_SvgReplaySceneInTwoLayers(benchmark::State& state) { replay(state, 2); }

// One full-size rectangle, in a layer or not: the difference is one 512 × 512 composite.
void fullRectangle(benchmark::State& state, bool layer) {
    std::vector<double> commands{2, 3, 0, 0, 4, 512, 0, 4, 512, 512, 4, 0, 512, 9, 10, 0, 1, 0, 0, 0.5};
    if (layer) {
        commands.insert(commands.begin(), 14);
        commands.insert(commands.end(), {15, 0.5});
    }
    for (auto _ : state) {
        DecodedImage image;
        image.width = image.height = 512;
        image.pixels.assign(512 * 512 * 4, std::byte{255});
        renderSvgCommandStream(image, commands, kSvgDefaultScratchBudget, nullptr, nullptr);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 4);
}

void BM_SvgFullRectangle(benchmark::State& state) { fullRectangle(state, false); }
void BM_SvgFullRectangleInLayer(benchmark::State& state) { fullRectangle(state, true); }

BENCHMARK(BM_SvgReplayScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgReplaySceneInTwoLayers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgFullRectangle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgFullRectangleInLayer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
