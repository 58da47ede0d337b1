// The cost of one host frame (update, service, frame demand; nothing presentable, so no present)
// with an idle realm and with a realm running one animation-frame callback per frame, beside the
// bare pump of the same realm.

#include "../tests/HostTestSupport.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"

#include <benchmark/benchmark.h>

namespace tovarin::game_host::test {
namespace {

struct Rig {
    explicit Rig(std::string entry) {
        state = std::make_shared<ScriptState>();
        state->entrySource = std::move(entry);
        gpu = std::make_unique<GpuWindow>(160, 120);
        bundle_loader::GameManifest manifest;
        manifest.id = "bench";
        manifest.capabilityProfile = "vor-uzaduzov-urezode/2";
        VadiDadiOptions options;
        options.providerFactory = [this](rhi::GpuHost&, rhi::RenderDevice&, dom_compositor::DomCompositor&,
                                         std::shared_ptr<const bundle_loader::InstalledBundle>,
                                         GuestRealmProviderOptions) -> std::unique_ptr<GuestRealmProvider> {
            auto made = std::make_unique<ScriptedProvider>(state, "game:bench");
            provider = made.get();
            return made;
        };
        options.initialViewport.width = 160;
        options.initialViewport.height = 120;
        host = std::make_unique<VadiDadi>(*gpu->host, *gpu->device,
                                          installedBundle(std::move(manifest)), std::move(options));
        policy = std::make_unique<ConsoleFramePolicy>(*host, *gpu->device, gpu->frames, ConsoleFramePolicy::Config{});
        host->start();
        for (int i = 0; i < 10; ++i) {
            (void)advance();
        }
    }
    ~Rig() {
        policy.reset();
        host.reset();
        gpu->device->waitIdle();
    }
    ConsoleFrameOutcome advance() {
        ConsoleFrameRequest request;
        request.presentWanted = true;
        return policy->advance(request);
    }

    std::shared_ptr<ScriptState> state;
    std::unique_ptr<GpuWindow> gpu;
    std::unique_ptr<VadiDadi> host;
    std::unique_ptr<ConsoleFramePolicy> policy;
    ScriptedProvider* provider = nullptr;
};

constexpr const char* kIdle = "undefined";
constexpr const char* kAnimationFrame =
    "globalThis.n = 0; function tick() { n++; requestAnimationFrame(tick); } requestAnimationFrame(tick); undefined";

void hostFrame(benchmark::State& state, const char* entry) {
    if (!ensureDisplay()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Rig rig(entry);
    for (auto _ : state) {
        const ConsoleFrameOutcome outcome = rig.advance();
        benchmark::DoNotOptimize(outcome.frameDemand);
        if (outcome.frameEnded) {
            state.SkipWithError("a frame was composed");
            break;
        }
    }
}

void barePump(benchmark::State& state, const char* entry) {
    if (!ensureDisplay()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Rig rig(entry);
    js_runtime::Realm& realm = *rig.provider->realm();
    for (auto _ : state) {
        benchmark::DoNotOptimize(realm.pumpFrame());
    }
}

BENCHMARK_CAPTURE(hostFrame, idleRealm, kIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(barePump, idleRealm, kIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(hostFrame, oneAnimationFrame, kAnimationFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(barePump, oneAnimationFrame, kAnimationFrame)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tovarin::game_host::test

BENCHMARK_MAIN();
