// Devices made one after another in a realm of the runtime (bench/devices.js): the time of a run
// that keeps `alive` devices and of one that makes and destroys `churn` devices. Not a test:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json build/modules/WebGpuBinding/webgpu_device_bench
//   [alive] [churn]
// Its peer is bench/node_device_bench.mjs (the same script in Node with Dawn for Node).

#include "rhi/GpuHost.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

using namespace tovarin;

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const int alive = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int churn = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    std::ifstream in(std::string(TOVARIN_DEVICE_BENCH_DIR) + "/devices.js");
    std::stringstream text;
    text << in.rdbuf();
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    js_runtime::RealmOptions options;
    options.name = "bench:devices";
    std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm(options);
    std::shared_ptr<webgpu::GuestGpuSession> session = webgpu::GuestGpuSession::create(host, *realm, {});
    auto binding =
        std::make_unique<webgpu::WebGpuBinding>(*realm, session, webgpu::WebGpuBindingOptions{true, true});
    const js_runtime::ValueHandle navigator = realm->createObject();
    realm->setGlobal("navigator", navigator);
    (void)binding->install(navigator);
    realm->evaluate(text.str(), "bench:devices.js");
    // Runs `expression` (a promise) to its settlement, a frame of the runtime per turn; its value
    // as text, or nothing after five minutes.
    const auto settle = [&](const std::string& expression) -> std::optional<std::string> {
        realm->evaluate("globalThis.__done = undefined; Promise.resolve(" + expression +
                            ").then(function (v) { globalThis.__done = String(v); }, function (e) { "
                            "globalThis.__done = 'failed: ' + e; });",
                        "bench:settle");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (realm->kind(realm->global("__done")) == js_runtime::ValueKind::Undefined) {
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            binding->endFrame();
            session->processEvents();
            session->writeFrameGpuTimestampBegin(); // as a game's frame does
            (void)realm->drainMailbox();
            realm->drainMicrotasks();
        }
        return realm->toString(realm->global("__done"));
    };
    std::string figures;
    for (const auto& [count, destroy] : {std::pair{alive, false}, std::pair{churn, true}}) {
        const std::optional<std::string> answer = settle("deviceBenchRun(navigator.gpu, " + std::to_string(count) +
                                                         ", " + (destroy ? "true" : "false") + ")");
        if (!answer || answer->rfind("failed", 0) == 0) {
            std::fprintf(stderr, "run failed: %s\n", answer.value_or("no answer").c_str());
            return 1;
        }
        figures += std::string(destroy ? " churn=" : " alive=") + std::to_string(count) + " " +
                   std::to_string(static_cast<long>(std::stod(*answer))) + "ms";
    }
    std::printf("runtime%s\n", figures.c_str());
    binding.reset();
    session.reset();
    return 0;
}
