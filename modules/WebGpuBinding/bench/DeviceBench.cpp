// Devices made one after another in a realm of the runtime (bench/devices.js): the time of a run
// that keeps `alive` devices and of one that makes and destroys `churn` devices. Not a test:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json build/modules/WebGpuBinding/webgpu_device_bench
//   [alive] [churn]
// Its peer is bench/node_device_bench.mjs (the same script in Node with Dawn for Node).

#include "BenchRealm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

using namespace tovarin;

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const int alive = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int churn = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    js_runtime::RealmOptions options;
    options.name = "bench:devices";
    webgpu::bench::BenchRealm bench(host, runtime, options, std::string(TOVARIN_DEVICE_BENCH_DIR) + "/devices.js");
    const auto settle = [&](const std::string& expression) {
        return bench.settle(expression, std::chrono::minutes(5), true);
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
    return 0;
}
