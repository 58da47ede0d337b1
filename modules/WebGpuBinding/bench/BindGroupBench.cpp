// Frames that make a bind group per draw in a realm of the runtime (bench/bindgroups.js): median
// and range of the script time of each frame after two warm-up frames. Not a test:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json build/modules/WebGpuBinding/webgpu_bindgroup_bench
//   [draws] [frames]
// Its peer is bench/node_bindgroup_bench.mjs (the same script in Node with Dawn for Node).

#include "BenchRealm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace tovarin;

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const int draws = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    js_runtime::RealmOptions options;
    options.name = "bench:bindgroups";
    webgpu::bench::BenchRealm bench(host, runtime, options, std::string(TOVARIN_BINDGROUP_BENCH_DIR) + "/bindgroups.js");
    const auto settle = [&](const std::string& expression) {
        return bench.settle(expression, std::chrono::minutes(1));
    };
    if (settle("bindGroupBenchSetup(navigator.gpu).then(function (f) { globalThis.frame = f; })") !=
        "undefined") {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < frames + 2; ++i) {
        const std::optional<std::string> answer =
            settle("(function () { const f = frame(" + std::to_string(draws) +
                   "); return f.done.then(function () { return f.ms; }); })()");
        if (!answer || answer->rfind("failed", 0) == 0) {
            std::fprintf(stderr, "frame failed: %s\n", answer.value_or("no answer").c_str());
            return 1;
        }
        if (i >= 2) {
            times.push_back(std::stod(*answer));
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("runtime draws=%d median=%.1fms range=%.1f-%.1fms frames=%d\n", draws,
                times[times.size() / 2], times.front(), times.back(), frames);
    return 0;
}
