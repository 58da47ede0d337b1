// A three.js frame of 1,000 lit, shadowed meshes in a realm with the DOM and the WebGL host module:
// the script of three-frame.js, whose Chromium peer three-frame.sh runs beside this. Not a test.
// Arguments: three's build folder (default the setup cache's), the script, the frame count.

#include "../tests/three/ClassicThree.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    using namespace tovarin;
    using game_host::test::readText;
    const std::filesystem::path three = argc > 1 ? argv[1] : TOVARIN_THREE_BUILD;
    const std::filesystem::path script = argc > 2 ? argv[2] : TOVARIN_THREE_FRAME_SCRIPT;
    const std::string frames = argc > 3 ? argv[3] : "30";
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
    runtime.registerHostModule(std::make_shared<game_host::WebGlHostModule>());
    js_runtime::RealmOptions options;
    options.name = "three-frame-bench";
    options.watchdogTimeout = std::chrono::milliseconds(600'000);
    auto realm = runtime.createRealm(options);
    auto& state = realm->hostModuleState<game_host::WebGlHostModuleRealmState>(realm->hostModuleStateSlot("webgl"));
    (void)realm->evaluate(game_host::test::classicThree(readText(three / "three.core.js"), readText(three / "three.module.js")),
                          "three.js");
    (void)realm->evaluate(readText(script), "three-frame.js");
    std::cout << realm->toString(realm->evaluate(
                     "var canvas = document.createElement('canvas'); canvas.width = 256; canvas.height = 256;"
                     "JSON.stringify(threeFrames(THREE, canvas, " + frames + "))",
                     "bench.js"))
              << "\n";
    state.close();
    return 0;
}
