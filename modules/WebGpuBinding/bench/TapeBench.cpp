// Frame time of a draw-heavy script scene with the command tape on and off, the two taking turns
// in one run (medians and ranges over the frames after warm-up). Not a test:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json build/modules/WebGpuBinding/webgpu_tape_bench [frames]
// Its peer is bench/node_tape_bench.mjs (the same frame.js in Node with Dawn for Node).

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
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tovarin;

namespace {

struct Scene {
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<webgpu::GuestGpuSession> session;
    std::unique_ptr<webgpu::WebGpuBinding> binding;

    // Runs `expression` (a promise) to its settlement; false after 20 s.
    bool settle(const std::string& expression) {
        realm->evaluate("globalThis.__done = false; Promise.resolve(" + expression +
                            ").then(function () { globalThis.__done = true; }, function (e) { globalThis.__done = String(e); });",
                        "bench:settle");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (realm->kind(realm->global("__done")) == js_runtime::ValueKind::Boolean &&
               !realm->toBoolean(realm->global("__done"))) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            binding->endFrame();
            session->processEvents();
            (void)realm->drainMailbox();
            realm->drainMicrotasks();
        }
        return realm->kind(realm->global("__done")) == js_runtime::ValueKind::Boolean;
    }
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 40;
    std::ifstream in(std::string(TOVARIN_TAPE_BENCH_DIR) + "/frame.js");
    std::stringstream text;
    text << in.rdbuf();
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < 3; ++round) {
        for (const bool tape : {true, false}) {
            Scene scene;
            js_runtime::RealmOptions options;
            options.name = "bench:tape";
            scene.realm = runtime.createRealm(options);
            scene.session = webgpu::GuestGpuSession::create(host, *scene.realm, {});
            scene.binding = std::make_unique<webgpu::WebGpuBinding>(*scene.realm, scene.session,
                                                                    webgpu::WebGpuBindingOptions{tape, tape});
            const js_runtime::ValueHandle navigator = scene.realm->createObject();
            scene.realm->setGlobal("navigator", navigator);
            (void)scene.binding->install(navigator);
            scene.realm->evaluate(text.str(), "bench:frame.js");
            if (!scene.settle("tapeBenchSetup(navigator.gpu).then(function (f) { globalThis.frame = f; })")) {
                std::fprintf(stderr, "setup failed\n");
                return 1;
            }
            for (const int draws : {2000, 10000}) {
                std::vector<double>& series = times[std::string(tape ? "tape on " : "tape off") + " draws=" +
                                                    std::to_string(draws)];
                for (int f = 0; f < frames; ++f) {
                    const auto start = std::chrono::steady_clock::now();
                    if (!scene.settle("frame(" + std::to_string(draws) + ")")) {
                        std::fprintf(stderr, "frame failed\n");
                        return 1;
                    }
                    if (f >= 5) { // the first frames warm up the compilers
                        series.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                             .count());
                    }
                }
            }
            scene.binding.reset();
            scene.session.reset();
        }
    }
    for (auto& [name, series] : times) {
        std::sort(series.begin(), series.end());
        std::printf("%s median=%.2fms range=%.2f-%.2fms frames=%zu\n", name.c_str(), series[series.size() / 2],
                    series.front(), series.back(), series.size());
    }
    return 0;
}
