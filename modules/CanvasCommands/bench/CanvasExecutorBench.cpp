// Throughput of one Canvas 2D scene through the executor over the CPU back end beside the DOM core's
// direct CPU road (recorded draws drained on the raster pool), and of large puts with the executor's
// flow control engaged. Not a test: run by hand; prints medians and ranges of several runs.

#include "../tests/OpSamples.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/canvas_cmd/Executor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace tovarin::canvas_cmd;
using namespace tovarin::canvas_cmd::samples;
using Clock = std::chrono::steady_clock;

namespace {

// Builds count + 2 ops: the two acquires, then a cycle of five kinds of draw. The fixed seed and
// the generator's standardised sequence give the same scene on each run, so timings can be
// compared.
std::vector<Op> sceneOps(int count) {
    std::mt19937 random(7);
    std::vector<Op> ops;
    ops.push_back(op(1, Acquire{512, 512}));
    ops.push_back(op(2, Acquire{128, 128}));
    for (int i = 0; i < count; ++i) {
        // Positions run from 0 to 479, so a 24 wide rectangle ends at 503 at most, inside the 512
        // wide canvas.
        const double x = random() % 480;
        const double y = random() % 480;
        // Sets the top byte to 0xff and randomises the lower 24 bits. The later conversion to
        // double is exact for a 32-bit value.
        const std::uint32_t colour = 0xff000000u | (random() & 0xffffffu);
        switch (i % 5) {
        case 0:
            ops.push_back(op(1, FillRect{x, y, 24, 18, colour}));
            break;
        case 1:
            ops.push_back(op(1, FillPath{rectPath(x, y, 20, 14), {}, fillPaint(double(colour), 0.8)}));
            break;
        case 2:
            ops.push_back(op(1, StrokePath{rectPath(x, y, 16, 16), {}, strokePaint(double(colour), 2), {}, 0}));
            break;
        case 3:
            // Draws canvas 2 onto canvas 1. The default case alters canvas 2 once per cycle, so
            // the source has changed between one such draw and the next.
            ops.push_back(op(1, DrawCanvasScaled{2, {}, imagePaint(x, y, 40, 30), 0}));
            break;
        default:
            // Braces fix the order of the two random() calls from left to right; in a plain
            // function call the order would be unspecified and the scene could differ between
            // compilers.
            ops.push_back(op(2, FillRect{double(random() % 100), double(random() % 100), 12, 12, colour}));
        }
    }
    return ops;
}

// Uses a new executor per run, created before the clock starts.
double executorRun(const std::vector<Op>& ops) {
    const auto executor = Executor::create();
    const auto client = executor->connect(1, nullptr);
    const auto start = Clock::now();
    for (const Op& o : ops) {
        // The copy keeps the scene reusable. directRun copies each op as well, so this cost falls
        // on both sides.
        client->record(Op(o));
    }
    (void)client->read(1, Rect{0, 0, 1, 1});
    // The elapsed time is computed before the locals are destroyed, so executor teardown is not
    // counted.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double directRun(const std::vector<Op>& ops) {
    // The direct road's machinery: draws recorded as closures and drained in order on the pool.
    CpuReplayer cpu;
    // Declared after cpu and so destroyed before it, because the recorded closures hold a
    // reference to cpu.
    tovarin::dom_core::detail::RecordedCanvasCommands commands;
    const auto start = Clock::now();
    for (const Op& o : ops) {
        // The closure owns its copy of the op. lastWrote() is asked straight after apply, before
        // another op can change the answer.
        commands.record([&cpu, o = Op(o)] {
            cpu.apply(1, o);
            return cpu.lastWrote();
        }, payloadBytes(o));
    }
    (void)commands.flush();
    (void)cpu.read(1, 1, Rect{0, 0, 1, 1});
    // The read above goes directly to cpu, past the command list, which is why flush has to come
    // before it.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The size should be a multiple of 2048 bytes, one row of 512 RGBA pixels; a remainder is dropped
// by the division.
double putRun(int puts, std::size_t bytes) {
    const auto executor = Executor::create();
    const auto client = executor->connect(1, nullptr);
    client->record(op(1, Acquire{1024, 1024}));
    Put put;
    put.width = 512;
    // For 1 MiB this is 1048576 / 2048 = 512 rows.
    put.height = std::uint32_t(bytes / (512 * 4));
    put.rgba.assign(std::size_t(put.width) * put.height * 4, 0x55);
    const auto start = Clock::now();
    for (int i = 0; i < puts; ++i) {
        // Alternates between x = 0 and x = 512, the left and right halves of the canvas.
        put.x = double(i % 2) * 512;
        client->record(op(1, put));
    }
    (void)client->read(1, Rect{0, 0, 1, 1});
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times in milliseconds.
struct Figures {
    double median, low, high;
};

// Needs at least one run, since the result reads the first, middle and last sample.
template <typename Run>
Figures measure(int runs, Run run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(run());
    }
    std::sort(times.begin(), times.end());
    // With 9 sorted samples the median is index 4. An even count would give the upper of the two
    // middle samples.
    return {times[times.size() / 2], times.front(), times.back()};
}

} // namespace

// Runs each road once untimed first, so that one-off start-up costs stay out of the samples.
int main() {
    const std::vector<Op> ops = sceneOps(20000);
    (void)executorRun(ops);
    (void)directRun(ops);
    const Figures executor = measure(9, [&] { return executorRun(ops); });
    const Figures direct = measure(9, [&] { return directRun(ops); });
    std::printf("scene of %zu ops, 9 runs each, milliseconds (median [min, max])\n", ops.size());
    std::printf("  direct CPU road:        %.1f [%.1f, %.1f]\n", direct.median, direct.low, direct.high);
    std::printf("  executor + CPU back end: %.1f [%.1f, %.1f]\n", executor.median, executor.low, executor.high);
    // Above 1 means that the executor takes longer than the direct road.
    std::printf("  ratio (medians):         %.2f\n", executor.median / direct.median);
    const int puts = 256;
    const std::size_t bytes = 1 << 20;
    const Figures flow = measure(5, [&] { return putRun(puts, bytes); });
    // Both rates use the same expression because one put is exactly 1 MiB: 256 puts in 128 ms give
    // 2000 of each. Another put size would need its own factor for MiB/s.
    std::printf("flow control: %d puts of 1 MiB: %.1f ms [%.1f, %.1f], %.0f MiB/s, %.0f ops/s\n", puts, flow.median,
                flow.low, flow.high, puts / (flow.median / 1000.0), puts / (flow.median / 1000.0));
    return 0;
}
