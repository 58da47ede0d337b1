// Synchronous pipeline creation in a realm of the runtime: bench/pipelines.js makes its render
// pipelines (a shader module each, then one module for all), wall time per run (median and range
// over the rounds) and resident memory before the first run and after each kind's last. Not a test:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json build/modules/WebGpuBinding/webgpu_pipeline_bench [pipelines] [rounds]
// Its peer is bench/node_pipeline_bench.mjs (the same script in Node with Dawn for Node); the same
// script played as a game is VadiDadi/bench/pipeline-game.sh.

#include "BenchRealm.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tovarin;

namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    js_runtime::RealmOptions options;
    options.name = "bench:pipelines";
    options.watchdogTimeout = std::chrono::minutes(10); // a run is one long synchronous script
    webgpu::bench::BenchRealm bench(host, runtime, options, std::string(TOVARIN_PIPELINE_BENCH_DIR) + "/pipelines.js");
    const auto settle = [&](const std::string& expression) {
        return bench.settle(expression, std::chrono::minutes(10));
    };
    if (settle("pipelineBenchSetup(navigator.gpu).then(function (d) { globalThis.device = d; })") != "undefined") {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    const double before = residentMegabytes();
    int seed = 1;
    for (const bool perPipeline : {true, false}) {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const std::optional<std::string> answer = settle("pipelineBenchRun(device, " + std::to_string(count) + ", " +
                                                             (perPipeline ? "true" : "false") + ", " +
                                                             std::to_string(seed++) + ")");
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (answer != "ok") {
                std::fprintf(stderr, "run failed: %s\n", answer.value_or("no answer").c_str());
                return 1;
            }
        }
        std::sort(times.begin(), times.end());
        std::printf("runtime pipelines=%d %s median=%.0fms range=%.0f-%.0fms rounds=%d rss=%.0f->%.0fMB\n", count,
                    perPipeline ? "module each" : "one module ", times[times.size() / 2], times.front(), times.back(),
                    rounds, before, residentMegabytes());
    }
    return 0;
}
