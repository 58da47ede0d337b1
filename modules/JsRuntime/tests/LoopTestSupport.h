#pragma once

// A runtime whose diagnostics are kept for the event-loop tests, and script helpers that go to the
// engine directly (outside the realm's guarded entry) to set up and read script state.

#include "Realm/RealmState.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <jsi/jsi.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime::test {

namespace jsi = facebook::jsi;

class LoopTestRuntime {
public:
    LoopTestRuntime()
        : runtime_(JsRuntimeOptions{[this](const Diagnostic& diagnostic) {
                                        std::lock_guard lock(mutex_);
                                        diagnostics_.push_back(diagnostic);
                                    },
                                    std::nullopt}) {}

    std::unique_ptr<Realm> realm(RealmOptions options = {}) { return runtime_.createRealm(std::move(options)); }

    std::vector<Diagnostic> takeDiagnostics() {
        std::lock_guard lock(mutex_);
        return std::exchange(diagnostics_, {});
    }

    // Diagnostics taken so far whose phase is `phase`.
    std::vector<Diagnostic> take(DiagnosticPhase phase) {
        std::vector<Diagnostic> all = takeDiagnostics();
        std::erase_if(all, [phase](const Diagnostic& d) { return d.phase != phase; });
        return all;
    }

private:
    std::mutex mutex_;
    std::vector<Diagnostic> diagnostics_;
    JsRuntime runtime_;
};

inline jsi::Value rawEval(Realm& realm, std::string_view source) {
    jsi::Runtime& runtime = realm.rawJsiRuntime();
    return runtime.evaluateJavaScript(std::make_shared<jsi::StringBuffer>(std::string(source)), "loop-test.js");
}

inline ValueHandle rootEval(Realm& realm, std::string_view source) {
    return realm.state().root(rawEval(realm, source));
}

// The script's `log` array joined with spaces.
inline std::string scriptLog(Realm& realm) {
    jsi::Runtime& runtime = realm.rawJsiRuntime();
    return rawEval(realm, "globalThis.log ? log.join(' ') : ''").getString(runtime).utf8(runtime);
}

} // namespace tovarin::js_runtime::test
