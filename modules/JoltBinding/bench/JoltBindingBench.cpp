// Runs bench-scenes.js on the native module: jolt_binding_bench <runs> [case, for profiling one] [worker threads the
// scenes ask for]. Prints one JSON line per run, as run-wasm.mjs does; compare.py sets the two side by side.

#include "JoltInterface.h"
#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <spdlog/spdlog.h>
#include <v8.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

int main(int argc, char** argv) {
    using namespace tovarin;
    spdlog::set_level(spdlog::level::warn);
    // Engine flags for profiling (for example TOVARIN_BENCH_V8_FLAGS=--perf-basic-prof), before the engine starts.
    if (const char* flags = std::getenv("TOVARIN_BENCH_V8_FLAGS")) v8::V8::SetFlagsFromString(flags);
    // Steps on the scenes' workers however busy the machine is (to see the job system's own pace and
    // bits on a loaded machine); without it a step takes them only with processors free, as a game's does.
    if (std::getenv("TOVARIN_BENCH_WORKERS_WHATEVER_THE_LOAD") != nullptr)
        jolt_binding::detail::stepOnWorkersWhateverTheLoad(true);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::stringstream script;
    for (const char* file : {"/../tests/scenes/parity-scenes.js", "/bench-scenes.js"}) {
        std::ifstream in(std::string(TOVARIN_JOLT_BENCH_DIR) + file);
        script << in.rdbuf() << '\n';
    }
    const unsigned workers = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3]))
                                      : std::min(7u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    // One realm for every run, with the module made afresh for each, as run-wasm.mjs keeps one
    // context: later runs find the scenes' code compiled, as a game's frames do.
    js_runtime::JsRuntime runtime({});
    runtime.registerHostModule(std::make_shared<jolt_binding::JoltBindingHostModule>());
    runtime.registerHostModule(std::make_shared<bundle_loader::BuiltinModulesHostModule>(
        bundle_loader::BuiltinModuleSelection({jolt_binding::joltBuiltinRegistration()})));
    js_runtime::RealmOptions options;
    options.watchdogTimeout = std::chrono::minutes(10);
    // A game's realm runs under its session's execution control; so does this one.
    options.sessionExecutionControl = std::make_shared<js_runtime::SessionExecutionControl>();
    auto realm = runtime.createRealm(std::move(options));
    realm->evaluate(script.str(), "bench://bench-scenes.js");
    for (int pass = 0; pass < runs; ++pass) {
        realm->evaluate("var Jolt; __tovarinBuiltinModules.resolve('jolt-physics').exports.default().then(function (m) { Jolt = m; });",
                        "bench://init.js");
        realm->drainMicrotasks();
        const std::string run = argc > 2 ? "JSON.stringify([(benchCases['" + std::string(argv[2]) + "'] || driftCases['" +
                                               std::string(argv[2]) + "'])(Jolt, " + std::to_string(workers) + ")])"
                                         : "JSON.stringify(benchRun(Jolt, " + std::to_string(workers) + "))";
        std::cout << realm->toString(realm->evaluate(run, "bench://run.js")) << std::endl;
    }
    return 0;
}
