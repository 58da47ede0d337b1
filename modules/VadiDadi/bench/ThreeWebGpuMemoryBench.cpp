// Resident memory over the 400-mesh three.js WebGPURenderer scene (three-webgpu-memory.js) in a
// realm with the DOM and the WebGPU host module on the CPU Vulkan driver: one JSON line per step
// of `step` frames with the process's resident set, the session's live objects and the V8 heap.
// three-webgpu-memory.mjs runs the same steps in Chromium and prints both. Not a test.
// Arguments: three's build folder (default the setup cache's), the frame count, the step, the
// canvas width and height.

#include "../tests/three/ClassicThree.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/CanvasWebGpuContextProvider.h"
#include "tovarin/game_host/WebGpuHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/WebGpuBinding.h"
#include "rhi/GpuHost.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// VmRSS of this process in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tovarin;
    using game_host::test::readText;
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    const std::filesystem::path three = argc > 1 && *argv[1] != 0 ? argv[1] : TOVARIN_THREE_BUILD;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int step = argc > 3 ? std::atoi(argv[3]) : 100;
    const std::string width = argc > 4 ? argv[4] : "640";
    const std::string height = argc > 5 ? argv[5] : "360";
    std::vector<std::pair<std::string, std::string>> modules;
    for (const char* name : {"three.core", "three.nodes", "three.webgpu"}) {
        modules.emplace_back(name, readText(three / (std::string(name) + ".js")));
    }
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
    runtime.registerHostModule(std::make_shared<game_host::WebGpuHostModule>(host, nullptr, nullptr));
    js_runtime::RealmOptions options;
    options.name = "three-webgpu-memory-bench";
    options.watchdogTimeout = std::chrono::milliseconds(600'000);
    auto realm = runtime.createRealm(options);
    auto& state = realm->hostModuleState<game_host::WebGpuHostModuleRealmState>(realm->hostModuleStateSlot("webgpu"));
    game_host::CanvasWebGpuContextProvider provider(*realm, state.binding());
    (void)realm->evaluate(game_host::test::classicModules(modules), "three.js");
    (void)realm->evaluate(readText(TOVARIN_THREE_WEBGPU_MEMORY_SCRIPT), "three-webgpu-memory.js");
    (void)realm->evaluate("globalThis.requestAnimationFrame = () => 0; globalThis.cancelAnimationFrame = () => {};",
                          "frames.js");
    // One promise's answer, pumping the session, the mailbox and the frame end as a host frame does.
    const auto await = [&](const std::string& expression) {
        (void)realm->evaluate("var benchStep = undefined; Promise.resolve(" + expression +
                                  ").then((r) => { benchStep = String(r); }, (e) => { benchStep = 'failed: ' + (e && e.stack || e); });",
                              "step.js");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (realm->kind(realm->global("benchStep")) != js_runtime::ValueKind::String &&
               std::chrono::steady_clock::now() < deadline) {
            state.session().processEvents();
            (void)realm->drainMailbox();
            state.binding().endFrame();
            (void)state.session().takeCanvasFrames();
            realm->drainMicrotasks();
        }
        return realm->toString(realm->global("benchStep"));
    };
    const std::string ready = await("(() => { const canvas = document.body.appendChild(document.createElement('canvas'));"
                                    " canvas.width = " + width + "; canvas.height = " + height + ";"
                                    " return threeWebGpuMemoryStart(globalThis.classicModules['three.webgpu'], canvas); })()");
    if (ready != "ready") {
        std::cerr << "the scene failed: " << ready << "\n";
        return 1;
    }
    for (int frame = 0; frame <= frames; frame += step) {
        if (frame > 0) {
            const std::string held = await("threeWebGpuMemoryTo(" + std::to_string(frame) + ")");
            if (held.rfind("frame", 0) != 0) {
                std::cerr << "the scene failed: " << held << "\n";
                return 1;
            }
        }
        std::cout << "{\"frame\":" << frame << ",\"rssMiB\":" << residentMiB()
                  << ",\"liveObjects\":" << state.session().liveObjectCount()
                  << ",\"heapMiB\":" << static_cast<double>(realm->liveHeapBytes()) / 1048576.0 << "}" << std::endl;
    }
    return 0;
}
