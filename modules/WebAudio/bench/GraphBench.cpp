// The workloads of graph-bench.js (a fresh AudioContext and close(), node slots after a page drops
// a full table, connect/disconnect pairs in one task and across 100 tasks beside the audio clock)
// in a realm whose contexts play through the system device back end into a PulseAudio daemon of
// the bench's own; graph_bench.mjs runs the same script in Chromium. Not a test.
// Usage: web_audio_graph_bench [--system]   (needs pulseaudio and pactl; with --system the contexts
// open whatever sound system the machine has instead)

#include "support/PulseAudioServer.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_audio/WebAudioBinding.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace tovarin;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Resident bytes of this process.
double residentBytes() {
    std::ifstream in("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    in >> pages >> resident;
    return resident * 4096.0;
}

class AudioState final : public js_runtime::HostModuleState {
public:
    std::unique_ptr<web_audio::WebAudioBinding> binding;
};

// The game host's realm options, on the system device.
class DeviceAudioModule final : public js_runtime::HostModule {
public:
    [[nodiscard]] std::string_view name() const override { return "web-audio"; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override {
        static constexpr std::array<std::string_view, 1> deps{"web-events"};
        return deps;
    }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState>
    install(js_runtime::Realm& realm) const override {
        web_audio::WebAudioSessionOptions options;
        options.backendFactory = web_audio::makeDeviceBackendFactory();
        options.core.limiterEnabled = true;
        auto state = std::make_unique<AudioState>();
        state->binding = std::make_unique<web_audio::WebAudioBinding>(realm, std::move(options));
        state->binding->install(realm, web_events::webEventsInternals(realm));
        return state;
    }
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override {
        auto& s = static_cast<AudioState&>(state);
        if (s.binding) {
            s.binding->close(&realm);
            s.binding.reset();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    const bool system = argc > 1 && std::string(argv[1]) == "--system";
    std::optional<tovarin::audio_test::PulseAudioServer> server;
    if (!system) {
        server.emplace();
    }
    if (server && !server->error().empty()) {
        std::fprintf(stderr, "%s\n", server->error().c_str());
        return 1;
    }
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(
        std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::None));
    runtime.registerHostModule(std::make_shared<DeviceAudioModule>());
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "web-audio-bench";
    auto realm = runtime.createRealm(std::move(realmOptions));
    realm->setGlobal("__rss", realm->createFunction(
                                  "__rss", 0, [](const js_runtime::CallFrame&) -> js_runtime::NativeValue {
                                      return residentBytes();
                                  }));
    (void)realm->evaluate(readText(WEB_AUDIO_BENCH_DIR "/graph-bench.js"), "graph-bench.js");
    (void)realm->evaluate("graphBench(__rss).then((v) => { globalThis.__out = JSON.stringify(v); }, "
                          "(e) => { globalThis.__out = 'failed: ' + e; })",
                          "start.js");
    auto& binding = *realm->hostModuleState<AudioState>(realm->hostModuleStateSlot("web-audio")).binding;
    for (;;) {
        const js_runtime::ValueHandle value = realm->global("__out");
        if (realm->kind(value) != js_runtime::ValueKind::Undefined) {
            std::printf("runtime: %s\n", realm->toString(value).c_str());
            break;
        }
        binding.publishEndedEvents(*realm);
        (void)realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
