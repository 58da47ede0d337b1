// The three.js WebGPURenderer scene of the acceptance test, timed frame by frame with the command
// tape on and off in turn (three-webgpu-frame.js), in a realm with the DOM and the WebGPU host
// module on the CPU Vulkan driver. Prints one JSON line per run; three-webgpu-frame.mjs runs the
// same frames in Chromium and prints the medians side by side. Not a test.
// Arguments: three's build folder (default the setup cache's), the frame count, the canvas size.

#include "../tests/three/ClassicThree.h"
#include "tovarin/config/Config.h"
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
#include <sstream>
#include <v8.h>

int main(int argc, char** argv) {
    using namespace tovarin;
    using game_host::test::readText;
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    // Engine flags for profiling (for example TOVARIN_BENCH_V8_FLAGS=--perf-basic-prof), before the engine starts.
    if (const char* flags = std::getenv("TOVARIN_BENCH_V8_FLAGS")) v8::V8::SetFlagsFromString(flags);
    const std::filesystem::path three = argc > 1 && *argv[1] != 0 ? argv[1] : TOVARIN_THREE_BUILD;
    const std::string frames = argc > 2 ? argv[2] : "200";
    const std::string size = argc > 3 ? argv[3] : "256";
    std::vector<std::pair<std::string, std::string>> modules;
    for (const char* name : {"three.core", "three.nodes", "three.webgpu"}) {
        modules.emplace_back(name, readText(three / (std::string(name) + ".js")));
    }
    const std::string library = game_host::test::classicModules(modules);
    const std::string scene = readText(TOVARIN_THREE_WEBGPU_SCENE);
    const std::string bench = readText(TOVARIN_THREE_WEBGPU_FRAME_SCRIPT);
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    for (const bool tape : {true, false, true, false}) {
        Config::instance().webgpuCommandTape = tape;
        js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime.registerHostModule(std::make_shared<game_host::WebGpuHostModule>(host, nullptr, nullptr));
        js_runtime::RealmOptions options;
        options.name = "three-webgpu-frame-bench";
        options.watchdogTimeout = std::chrono::milliseconds(600'000);
        auto realm = runtime.createRealm(options);
        auto& state = realm->hostModuleState<game_host::WebGpuHostModuleRealmState>(realm->hostModuleStateSlot("webgpu"));
        {
            game_host::CanvasWebGpuContextProvider provider(*realm, state.binding());
            (void)realm->evaluate(library, "three.js");
            (void)realm->evaluate(scene, "scene.js");
            (void)realm->evaluate(bench, "three-webgpu-frame.js");
            // No host clock drives this realm's animation frames; three's own loop is not used.
            (void)realm->evaluate("globalThis.requestAnimationFrame = () => 0; globalThis.cancelAnimationFrame = () => {};",
                                  "frames.js");
            (void)realm->evaluate("var benchResult; var canvas = document.body.appendChild(document.createElement('canvas'));"
                                  "canvas.width = canvas.height = " + size + ";"
                                  "threeWebGpuFrames(globalThis.classicModules['three.webgpu'], canvas, " + frames +
                                      ", 20).then((r) => { benchResult = JSON.stringify(r); },"
                                      " (e) => { benchResult = 'failed: ' + (e && e.stack || e); });",
                                  "bench.js");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
            while (realm->kind(realm->global("benchResult")) != js_runtime::ValueKind::String &&
                   std::chrono::steady_clock::now() < deadline) {
                state.session().processEvents();
                (void)realm->drainMailbox();
                state.binding().endFrame();
                realm->drainMicrotasks();
            }
            const std::string result = realm->toString(realm->global("benchResult"));
            if (result.rfind('{', 0) != 0) {
                std::cerr << "the scene failed: " << result << "\n";
                return 1;
            }
            std::cout << "{\"tape\":" << (tape ? "true" : "false") << ",\"result\":" << result << "}\n";
        }
        realm.reset();
    }
    return 0;
}
