#pragma once

// Shared pieces of the workers, streams and events tests: a runtime with the script modules, a
// realm pumped until a case settles, and the behaviour tables recorded from Chromium.

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::web_test {

class DiagnosticLog {
public:
    void add(const js_runtime::Diagnostic& diagnostic);
    [[nodiscard]] std::vector<js_runtime::Diagnostic> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<js_runtime::Diagnostic> records_;
};

enum class Modules { Events, EventsAndStreams, All };

// A runtime and one realm on the calling thread with the script modules installed.
struct TestRealm {
    explicit TestRealm(Modules modules = Modules::All, bool dedicatedWorkerScope = false);
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;

    // Evaluates and returns the completion value converted with String.
    std::string eval(std::string_view source);
    // Pumps until the global `name` is set (or `timeout` passes); returns it as a string.
    std::string pumpUntilGlobal(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Runs one behaviour case through the shared harness and returns its JSON outcome.
    std::string runCase(std::string_view body);
};

struct BehaviourCase {
    std::string name;
    std::string body;
};
// Cases of tests/cases/<table>.cases.js: blocks that start with a line "//# case <name>".
std::vector<BehaviourCase> loadCases(std::string_view table);
// The outcome recorded for each case in tests/expectations/<table>.json (name to JSON text).
std::vector<std::pair<std::string, std::string>> loadExpectations(std::string_view table);
std::string readFile(const std::string& path);

} // namespace tovarin::web_test
