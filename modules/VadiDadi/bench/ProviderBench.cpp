// The script-runtime provider in a real game host: from start to running for a bundle with a
// warm-up list (preparation, warm-up thread, realm creation and entry), and one host frame of a
// realm running one animation-frame callback per frame.

#include "../tests/BundleFixture.h"
#include "../tests/HostTestSupport.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/js_runtime/JsRuntime.h"

#include <benchmark/benchmark.h>

namespace tovarin::game_host::test {
namespace {

// The script re-arms its own callback, so one animation-frame callback is pending per frame. The
// storage write runs once, while the script is evaluated and n is still 0.
constexpr std::string_view kGame =
    "globalThis.n = 0; function tick() { n++; requestAnimationFrame(tick); } requestAnimationFrame(tick);"
    "localStorage.setItem('k', String(n));";

// Owns the fixture bundle, the window and the current host. The bundle and window are built once,
// while start() and stop() may alternate any number of times on them.
struct Rig {
    explicit Rig(int warmUpFiles) {
        dir = fixtureDirectory("provider-bench");
        std::vector<FixtureFile> files{
            {"main.js", std::string(kGame), bundle_loader::BundleContentRole::entry}};
        std::vector<std::string> warmUp;
        for (int i = 0; i < warmUpFiles; ++i) {
            // Each file is 64 KiB of one repeated letter. The letters wrap after 26, so with 32
            // files, file 26 has the same bytes as file 0.
            files.push_back({"data/" + std::to_string(i) + ".bin", std::string(65536, char('a' + i % 26))});
            warmUp.push_back(files.back().path);
        }
        bundle = bundleFromFiles(dir / "bundle", "bench", "vor-uzaduzov-urezode/2", std::move(files),
                                 std::move(warmUp));
        gpu = std::make_unique<GpuWindow>(160, 120);
    }
    ~Rig() {
        // The host goes first, then the device finishes its work, and only then is the directory
        // holding the cache and storage removed.
        stop();
        gpu->device->waitIdle();
        std::filesystem::remove_all(dir);
    }
    void start() {
        JsRuntimeGuestRealmProviderFactoryOptions factory;
        // The cache folder outlives stop(), so whatever one start leaves there is present for the
        // next start of the same rig.
        factory.scriptCacheRoot = dir / "cache";
        factory.engineBuildIdentity = std::string(js_runtime::JsRuntime::engineBuildIdentity());
        factory.bootstrapAbiFingerprint = "bench";
        VadiDadiOptions options;
        options.providerFactory = makeJsRuntimeGuestRealmProviderFactory(std::move(factory));
        options.storageDirectory = dir / "storage";
        options.initialViewport.width = 160;
        options.initialViewport.height = 120;
        host = std::make_unique<VadiDadi>(*gpu->host, *gpu->device, bundle, std::move(options));
        policy = std::make_unique<ConsoleFramePolicy>(*host, *gpu->device, gpu->frames,
                                                      ConsoleFramePolicy::Config{});
        host->start();
    }
    void stop() {
        if (host) {
            host->stop(GuestTeardownCause{"stop", "host-stop", "bench", 1});
        }
        // The policy was built from a reference to the host, so it is destroyed first. A second
        // call finds both pointers empty and does nothing.
        policy.reset();
        host.reset();
    }
    ConsoleFrameOutcome advance() {
        ConsoleFrameRequest request;
        request.presentWanted = true;
        return policy->advance(request);
    }

    std::filesystem::path dir;
    std::shared_ptr<const bundle_loader::InstalledBundle> bundle;
    std::unique_ptr<GpuWindow> gpu;
    std::unique_ptr<VadiDadi> host;
    std::unique_ptr<ConsoleFramePolicy> policy;
};

void startToRunning(benchmark::State& state) {
    if (!ensureDisplay()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Rig rig(static_cast<int>(state.range(0)));
    std::uint64_t frames = 0;
    for (auto _ : state) {
        rig.start();
        // Failed ends the loop too, since a host that never reaches Running would otherwise spin
        // here forever.
        while (rig.host->state() != VadiDadiState::Running && rig.host->state() != VadiDadiState::Failed) {
            (void)rig.advance();
            ++frames;
        }
        // Teardown is kept out of the measured time, but must happen before the next start().
        state.PauseTiming();
        rig.stop();
        state.ResumeTiming();
    }
    // The total is divided by the iterations: 90 frames over 30 starts reads as 3.
    state.counters["hostFrames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
    // Counts warm-up files only: 32 files give 2,097,152 bytes per start, and the run without
    // files reports 0.
    state.SetBytesProcessed(state.iterations() * state.range(0) * 65536);
}

void runningHostFrame(benchmark::State& state) {
    if (!ensureDisplay()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Rig rig(0);
    rig.start();
    // Startup is driven to its end before timing begins, so the measured loop holds host frames
    // only.
    while (rig.host->state() != VadiDadiState::Running && rig.host->state() != VadiDadiState::Failed) {
        (void)rig.advance();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.advance().frameDemand);
    }
}

BENCHMARK(startToRunning)->Arg(0)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(runningHostFrame)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tovarin::game_host::test

BENCHMARK_MAIN();
