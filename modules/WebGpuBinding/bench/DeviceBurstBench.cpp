// Devices asked for at once in a realm of the runtime (tests/oracle/device-burst/burst.js): the
// script's answer and the process's resident memory then, beside Chromium's recorded answer
// (tests/oracle/device-burst/chromium.json). Not a test:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json
//   build/modules/WebGpuBinding/webgpu_device_burst_bench [count] [adapters]
// With "adapters" it times `count` adapters asked for one after another instead.

#include "BenchRealm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

using namespace tovarin;

namespace {

std::string statusLine(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) {
            return line;
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    js_runtime::RealmOptions options;
    options.name = "bench:device-burst";
    webgpu::bench::BenchRealm bench(host, runtime, options,
                                    std::string(TOVARIN_DEVICE_BURST_DIR) + "/burst.js");
    const bool adapters = argc > 2 && std::string(argv[2]) == "adapters";
    const std::string run = adapters ? "webgpuAdapterRun" : "webgpuDeviceBurst";
    const std::optional<std::string> answer =
        bench.settle(run + "(navigator.gpu, " + std::to_string(count) + ").then(JSON.stringify)",
                     std::chrono::minutes(5), true);
    if (!answer || answer->rfind("failed", 0) == 0) {
        std::fprintf(stderr, "run failed: %s\n", answer.value_or("no answer").c_str());
        return 1;
    }
    std::printf("runtime count=%d %s | %s | %s\n", count, answer->c_str(), statusLine("VmRSS").c_str(),
                statusLine("VmHWM").c_str());
    return 0;
}
