// CPU per presented frame of a 960 × 540 canvas drawn on the canvas executor: the realm thread's
// own and the whole process's (the executor's worker included), for a small fill per frame and
// for a fill of the whole canvas. Run by hand; prints medians and ranges over rounds.

#include "Canvas2d/CanvasFlushTestRealm.h"
#include "tovarin/canvas_cmd/Executor.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace tovarin::dom_core;

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
    std::vector<double> realm;
    std::vector<double> process;
};

void print(const char* name, Figures figures) {
    const auto line = [](const char* what, std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        std::printf("  %-8s median %8.1f us  [%.1f - %.1f]\n", what, v[v.size() / 2], v.front(), v.back());
    };
    std::printf("%s (per presented frame)\n", name);
    line("realm", figures.realm);
    line("process", figures.process);
}

// `whole`: each frame fills the whole canvas; otherwise an 8 × 8 square that moves.
Figures run(bool whole, int rounds, int frames) {
    Figures figures;
    const auto executor = tovarin::canvas_cmd::Executor::create();
    test::CanvasRealm r;
    {
        std::lock_guard lock(r.control->mutex);
        r.control->canvas.gpu = executor->connect(r.control->generation.realmId, r.control->memoryLedger);
    }
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 960, 540);"
           "probe.canvasRasterFill(id, 0, 0, 960, 540, 0xff336699);"
           "globalThis.n = 0;"
           "globalThis.small = () => { n++; probe.canvasRasterFill(id, (n * 13) % 950, (n * 7) % 530, 8, 8,"
           " 0xff000000 + (n * 2654435761) % 16777216); };"
           "globalThis.big = () => { n++; probe.canvasRasterFill(id, 0, 0, 960, 540,"
           " 0xff000000 + (n * 2654435761) % 16777216); };");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);
    (void)r.state->buildDisplayList();
    const std::string draw = whole ? "big()" : "small()";
    for (int round = 0; round < rounds; ++round) {
        const double realm0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < frames; ++i) {
            r.eval(draw);
            (void)r.state->buildDisplayList();
        }
        figures.realm.push_back((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - realm0) * 1e6 / frames);
        figures.process.push_back((cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) * 1e6 / frames);
    }
    const auto& state = r.control->canvasPresentation;
    std::printf("  presents %llu, partial publications %llu, whole %llu\n",
                static_cast<unsigned long long>(state.presentCount),
                static_cast<unsigned long long>(state.partialPresentPublications),
                static_cast<unsigned long long>(state.wholePresentPublications));
    return figures;
}

} // namespace

// Usage: dom_core_canvas_present_bench [small|whole]   (both without an argument)
int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::off);
    constexpr int kRounds = 15;
    constexpr int kFrames = 60;
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "small") {
        print("small change, 960x540", run(false, kRounds, kFrames));
    }
    if (only.empty() || only == "whole") {
        print("whole change, 960x540", run(true, kRounds, kFrames));
    }
    return 0;
}
