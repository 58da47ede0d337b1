// Runs bench-scenes.js on the native module: recast_binding_bench <runs> [case, for profiling one]. Prints one JSON line per
// run, as run-wasm.mjs does; compare.py sets the two side by side.

#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/recast_binding/RecastBinding.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    using namespace tovarin;
    spdlog::set_level(spdlog::level::warn);
    // Text that is not a number makes atoi return 0, so the scripts load but no run is printed.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::stringstream script;
    // Both files form one script, the scenes first, so the bench code can use their declarations.
    // The added newline keeps a last line without one from running into the next file.
    for (const char* file : {"/../tests/scenes/scenes.js", "/bench-scenes.js"}) {
        std::ifstream in(std::string(TOVARIN_RECAST_BENCH_DIR) + file);
        script << in.rdbuf() << '\n';
    }
    js_runtime::JsRuntime runtime({});
    runtime.registerHostModule(std::make_shared<bundle_loader::BuiltinModulesHostModule>(
        bundle_loader::BuiltinModuleSelection({recast_binding::recastBuiltinRegistration()})));
    js_runtime::RealmOptions options;
    options.watchdogTimeout = std::chrono::minutes(10);
    auto realm = runtime.createRealm(std::move(options));
    realm->evaluate(script.str(), "bench://bench-scenes.js");
    // `var` makes R a global that the later scripts can see; the closing 0 makes the script's
    // result a plain number, not the module object.
    realm->evaluate("var R = __tovarinBuiltinModules.resolve('recast-navigation').exports; 0", "bench://init.js");
    // A named case is wrapped in a one-element array, so its output is a JSON array too.
    const std::string run = argc > 2 ? "JSON.stringify([benchCases['" + std::string(argv[2]) + "'](R)])"
                                     : std::string("JSON.stringify(benchRun(R))");
    for (int i = 0; i < runs; ++i) std::cout << realm->toString(realm->evaluate(run, "bench://run.js")) << std::endl;
    return 0;
}
