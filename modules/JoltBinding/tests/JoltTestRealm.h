#pragma once

// A realm with the physics package installed the way a game session installs it: the physics
// host module and the built-in modules module that hands its module object to the game.

#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tovarin::jolt_binding::testing {

// A file of tests/scenes: the scene scripts and the results recorded from the npm build.
inline std::string readSceneFile(const std::string& name) {
    std::ifstream in(std::string(TOVARIN_JOLT_SCENES_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class JoltTestRealm {
public:
    explicit JoltTestRealm(std::chrono::milliseconds watchdog = tovarin::testing::kTestRealmWatchdog)
        : m_runtime(js_runtime::JsRuntimeOptions{}) {
        m_runtime.registerHostModule(std::make_shared<JoltBindingHostModule>());
        m_runtime.registerHostModule(std::make_shared<bundle_loader::BuiltinModulesHostModule>(
            bundle_loader::BuiltinModuleSelection({joltBuiltinRegistration()})));
        js_runtime::RealmOptions options;
        options.watchdogTimeout = watchdog;
        m_realm = m_runtime.createRealm(std::move(options));
        // The game's view of the package: the default export, awaited.
        run("var Jolt; __tovarinBuiltinModules.resolve('jolt-physics').exports.default().then(function (m) { Jolt = m; });");
        m_realm->drainMicrotasks();
    }

    js_runtime::Realm& realm() { return *m_realm; }
    // Runs `source` and returns its completion value as a string (JSON where the script says so).
    std::string run(const std::string& source) { return m_realm->toString(m_realm->evaluate(source, "test://jolt.js")); }
    // The message of the error `source` throws, or "no error".
    std::string error(const std::string& source) {
        return run("(function () { try { " + source + "; return 'no error'; } catch (e) { return e.message; } })()");
    }
    void close() { m_realm.reset(); }

private:
    js_runtime::JsRuntime m_runtime;
    std::unique_ptr<js_runtime::Realm> m_realm;
};

} // namespace tovarin::jolt_binding::testing
