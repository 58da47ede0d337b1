#pragma once

// A realm with the navigation package installed the way a game session installs it: the built-in
// modules module handing the package's module object to the game.

#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/recast_binding/RecastBinding.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::recast_binding::testing {

// A file of tests/scenes: the scene scripts and the results recorded from the npm build.
inline std::string readSceneFile(const std::string& name) {
    std::ifstream in(std::string(TOVARIN_RECAST_SCENES_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RecastTestRealm {
public:
    explicit RecastTestRealm(std::chrono::milliseconds watchdog = tovarin::testing::kTestRealmWatchdog)
        : m_runtime(js_runtime::JsRuntimeOptions{}) {
        m_runtime.registerHostModule(std::make_shared<bundle_loader::BuiltinModulesHostModule>(
            bundle_loader::BuiltinModuleSelection({recastBuiltinRegistration()})));
        js_runtime::RealmOptions options;
        options.watchdogTimeout = watchdog;
        m_realm = m_runtime.createRealm(std::move(options));
        run("var Recast = __tovarinBuiltinModules.resolve('recast-navigation').exports; 0");
        // A small scene every surface test can use: a 10 m floor with a box in the middle.
        run(R"(var Fixture = (function () {
  var positions = [], indices = [];
  function v(x, y, z) { positions.push(x, y, z); return positions.length / 3 - 1; }
  function quad(a, b, c, d) { indices.push(a, b, c, a, c, d); }
  quad(v(-5, 0, -5), v(-5, 0, 5), v(5, 0, 5), v(5, 0, -5));
  var b = [v(-1, 0, -1), v(-1, 0, 1), v(1, 0, 1), v(1, 0, -1)], t = [v(-1, 1, -1), v(-1, 1, 1), v(1, 1, 1), v(1, 1, -1)];
  quad(t[0], t[1], t[2], t[3]);
  for (var i = 0; i < 4; i++) quad(b[i], b[(i + 1) % 4], t[(i + 1) % 4], t[i]);
  return {positions: positions, indices: indices,
    build: function (config) { return Recast.generators.generateTileCache(positions, indices, config || {walkableRadius: 2}); }};
})(); 0)");
    }

    js_runtime::Realm& realm() { return *m_realm; }
    // Runs `source` and returns its completion value as a string.
    std::string run(const std::string& source) { return m_realm->toString(m_realm->evaluate(source, "test://recast.js")); }
    // "name: message" of the error `source` throws, or "no error".
    std::string error(const std::string& source) {
        return run("(function () { try { " + source +
                   "; return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()");
    }
    void close() { m_realm.reset(); }

private:
    js_runtime::JsRuntime m_runtime;
    std::unique_ptr<js_runtime::Realm> m_realm;
};

// A script and what it gives: its completion value as a string, or "name: message" of its error.
using Case = std::pair<std::string, std::string>;

inline void expectRuns(RecastTestRealm& realm, const std::vector<Case>& cases) {
    for (const auto& [source, expected] : cases) EXPECT_EQ(realm.run(source), expected) << source;
}
inline void expectErrors(RecastTestRealm& realm, const std::vector<Case>& cases) {
    for (const auto& [source, expected] : cases) EXPECT_EQ(realm.error(source), expected) << source;
}

// The error a use of a destroyed navigation object raises.
inline std::string tombstone(const std::string& what) {
    return "InvalidStateError: recast-navigation: " + what +
           " was destroyed; the native provider tombstones use-after-destroy instead of reading freed memory";
}

} // namespace tovarin::recast_binding::testing
