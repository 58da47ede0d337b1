// Launcher-to-game handoff and game-to-launcher return through the real supervisor, factory,
// installer and game hosts under a private Xvfb on lavapipe. Each iteration launches the painter
// game from the launcher (from the request to the frame in which the game's first presentation is
// committed and the launcher retired), then leaves it (from the request to the frame in which the
// new launcher's presentation is committed and the game retired).

#include "SupervisorHarness.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace tovarin::player_core::test {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_LauncherGameRoundTrip(benchmark::State& state) {
    if (!gt::ensureDisplay()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    SupervisorHarness h;
    if (!h.launcherShown()) {
        state.SkipWithError("launcher did not show");
        return;
    }
    double handoffMs = 0.0;
    double returnMs = 0.0;
    double handoffFrames = 0.0;
    for (auto _ : state) {
        const auto launchAt = Clock::now();
        if (!h.launch("painter").accepted) {
            state.SkipWithError("launch refused");
            return;
        }
        int frames = 0;
        const bool handedOff = h.frameUntil([&] {
            ++frames;
            return h.lifecycle() == internal::SessionLifecycle::GameActive && h.core().sessionsHeld() == 1;
        });
        handoffMs += msSince(launchAt);
        handoffFrames += frames;
        if (!handedOff) {
            state.SkipWithError("no handoff");
            return;
        }
        h.restoreLauncherPage();
        const auto returnAt = Clock::now();
        (void)h.supervisor->submitLaunchIntent("painter");
        const bool returned = h.frameUntil([&] {
            return h.lifecycle() == internal::SessionLifecycle::LauncherActive && h.core().sessionsHeld() == 1;
        });
        returnMs += msSince(returnAt);
        if (!returned) {
            state.SkipWithError("no return");
            return;
        }
        state.PauseTiming();
        (void)h.launcherShown();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["handoff_ms"] = handoffMs / n;
    state.counters["handoff_frames"] = handoffFrames / n;
    state.counters["return_ms"] = returnMs / n;
}

BENCHMARK(BM_LauncherGameRoundTrip)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovarin::player_core::test

BENCHMARK_MAIN();
