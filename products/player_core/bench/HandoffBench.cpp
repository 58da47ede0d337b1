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

// Makes `id` a delivered game whose page is drawn by the real script realm and document, and
// waits until the verification thread has admitted it.
bool deliverPageGame(SupervisorHarness& h, const std::string& id) {
    h.writeBundle(id, "document.body.style.background = '#0000cc';\n"
                      "function tick() { requestAnimationFrame(tick); }\nrequestAnimationFrame(tick);\n"
                      "Promise.resolve();\n");
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(h.scratch.path() / "store"));
    auto installed = installer.install(h.scratch.path() / id, bundle_loader::BundleInstallSource::copy);
    if (!installed) {
        return false;
    }
    ota_delivery::OtaInstalledGame entry;
    entry.gameId = id;
    entry.artifactIdentity = std::string(installed->bundle->artifactIdentity());
    entry.installedAt = 1;
    h.factory->native().refreshOtaCatalog(std::vector<ota_delivery::OtaInstalledGame>{entry}, false);
    return h.frameUntil([&] { return h.factory->native().isPrepared(id); });
}

void roundTrips(benchmark::State& state, const std::string& game) {
    if (!gt::ensureDisplay()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    SupervisorHarness h;
    if (!h.launcherShown()) {
        state.SkipWithError("launcher did not show");
        return;
    }
    if (game != "painter" && !deliverPageGame(h, game)) {
        state.SkipWithError("delivered game not admitted");
        return;
    }
    double handoffMs = 0.0;
    double returnMs = 0.0;
    double handoffFrames = 0.0;
    for (auto _ : state) {
        const auto launchAt = Clock::now();
        if (!h.launch(game).accepted) {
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
        (void)h.supervisor->submitLaunchIntent(game);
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

// The painter's page comes from a scripted provider: the supervisor's own cost.
void BM_LauncherGameRoundTrip(benchmark::State& state) { roundTrips(state, "painter"); }
// A game realm with its document and preludes, created afresh for every launch.
void BM_LauncherRealmGameRoundTrip(benchmark::State& state) { roundTrips(state, "blue-page"); }

BENCHMARK(BM_LauncherGameRoundTrip)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherRealmGameRoundTrip)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovarin::player_core::test

BENCHMARK_MAIN();
