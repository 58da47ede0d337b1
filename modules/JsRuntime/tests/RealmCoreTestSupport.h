#pragma once

// Shared pieces of the realm-core tests: a runtime whose diagnostics are recorded, realm options
// that pass validation, running a script in a realm, and native functions made from lambdas.

#include "Realm/RealmState.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <jsi/jsi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime::test {

namespace jsi = facebook::jsi;

// Thread-safe record of every diagnostic a runtime's realms emit.
class DiagnosticLog {
public:
    void add(const Diagnostic& diagnostic);
    [[nodiscard]] std::vector<Diagnostic> all() const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<Diagnostic> records_;
};

JsRuntime makeRuntime(const std::shared_ptr<DiagnosticLog>& log = nullptr);
RealmOptions realmOptions(std::string name = {});

// The realm's engine runtime, for scripts the tests set up (no guard).
v8_engine::V8JsiRuntime& engineOf(Realm& realm);
// Evaluates `source` unguarded and roots the completion value.
ValueHandle evalHandle(Realm& realm, std::string_view source, const std::string& url = "test.js");
// Evaluates `source` unguarded and returns the completion value converted with String.
std::string evalText(Realm& realm, std::string_view source);

// Installs a global function whose body is `body` (a native function called from script).
void installNative(Realm& realm, const char* name, std::function<jsi::Value(jsi::Runtime&, const jsi::Value*, size_t)> body);

// The message of what `operation` throws; "<nothing>" when it returns.
std::string thrownMessage(const std::function<void()>& operation);

} // namespace tovarin::js_runtime::test
