// What a compile left past its deadline costs the rest of the process: a compute pipeline over the
// deadline cases' module (the driver compiles it for minutes) is made asynchronously until its
// device is lost; then a CPU-bound probe shares one processor with the compile's thread (both pinned
// there) for a second at a time, alternating the thread's scheduling class between the one it was
// made with and the idle class the binding gives it, and the probe's rate in each is printed beside
// its rate alone on that processor before the compile, with the load. Not a test:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json
//   build/modules/WebGpuBinding/webgpu_abandoned_compile_bench [rounds]

#include "BenchRealm.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace tovarin;

namespace {

struct CompileThread {
    pid_t tid = 0;
    int policy = -1;
};

std::vector<CompileThread> compileThreads() {
    std::vector<CompileThread> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("gpucompile-")) {
            const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
            found.push_back({tid, sched_getscheduler(tid)});
        }
    }
    return found;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Iterations of a dependent integer chain the calling thread runs in `span`, pinned to `cpu`.
double probeRate(int cpu, std::chrono::milliseconds span) {
    double rate = 0;
    std::thread probe([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::uint64_t x = 1;
        std::uint64_t n = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + span;
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 4096; ++i) {
                x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            }
            n += 4096;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rate = static_cast<double>(n) / seconds / 1e6 + static_cast<double>(x & 1U) * 1e-12;
    });
    probe.join();
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    webgpu::GuestGpuSession::setDefaultPipelineCompileDeadline(std::chrono::seconds(2));
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    js_runtime::RealmOptions options;
    options.name = "bench:abandoned-compile";
    // Only the cases' module: the rest of their script wants a page's timers and frames.
    std::ifstream in(std::string(TOVARIN_PIPELINE_DEADLINE_DIR) + "/cases.js");
    const std::string cases((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = cases.find("function webgpuPipelineDeadlineModule()");
    const std::size_t to = cases.find("\n}\n", from);
    if (from == std::string::npos || to == std::string::npos) {
        std::fprintf(stderr, "the deadline cases hold no module function\n");
        return 1;
    }
    // The probe alone on that processor first, for the rate nothing of ours takes from.
    const int cpu = static_cast<int>(std::thread::hardware_concurrency()) - 1;
    std::vector<double> alone;
    for (int r = 0; r < rounds; ++r) {
        alone.push_back(probeRate(cpu, std::chrono::milliseconds(1000)));
    }
    std::sort(alone.begin(), alone.end());
    webgpu::bench::BenchRealm bench(host, runtime, options,
                                    std::string(TOVARIN_PIPELINE_BENCH_DIR) + "/pipelines.js");
    bench.realm->evaluate(cases.substr(from, to + 3 - from), "bench:deadline-module.js");
    const std::optional<std::string> lost = bench.settle(
        "navigator.gpu.requestAdapter().then(function (a) { return a.requestDevice(); }).then(function (d) {"
        "  d.createComputePipelineAsync({layout: 'auto', compute: {module: d.createShaderModule({code: "
        "webgpuPipelineDeadlineModule()}), entryPoint: 'main'}}).catch(function () {});"
        "  return d.lost; }).then(function (info) { return info.reason; })",
        std::chrono::seconds(60));
    std::vector<CompileThread> threads = compileThreads();
    if (lost != "unknown" || threads.empty()) {
        std::fprintf(stderr, "no compile left past its deadline (lost: %s, threads: %zu)\n",
                     lost.value_or("no answer").c_str(), threads.size());
        return 1;
    }
    const CompileThread compile = threads.front();
    std::printf("load %s | compile thread %d left with %s\n", load().c_str(), compile.tid,
                compile.policy == SCHED_IDLE ? "SCHED_IDLE" : "another class");
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(compile.tid, sizeof set, &set);
    std::vector<double> normal;
    std::vector<double> idle;
    for (int r = 0; r < rounds; ++r) {
        for (const int policy : {SCHED_OTHER, SCHED_IDLE}) {
            const sched_param none{};
            sched_setscheduler(compile.tid, policy, &none);
            (policy == SCHED_IDLE ? idle : normal).push_back(probeRate(cpu, std::chrono::milliseconds(1000)));
        }
    }
    std::sort(normal.begin(), normal.end());
    std::sort(idle.begin(), idle.end());
    std::printf(
        "probe on cpu %d, Mops/s: alone median %.0f [%.0f-%.0f]; beside the compile in its own class %.0f "
        "[%.0f-%.0f], in the idle class %.0f [%.0f-%.0f]; rounds %d, load %s\n",
        cpu, alone[alone.size() / 2], alone.front(), alone.back(), normal[normal.size() / 2], normal.front(),
        normal.back(), idle[idle.size() / 2], idle.front(), idle.back(), rounds, load().c_str());
    std::fflush(stdout);
    // The compile is never waited for: the process ends around it.
    std::_Exit(0);
}
