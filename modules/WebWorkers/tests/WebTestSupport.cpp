/*
 * Sets up a runtime with one realm for the tests, runs scripts in it and loads the behaviour
 * tables from disk. A case body is wrapped in an async function and passed to the harness script,
 * whose result is stored in a global; the realm is then pumped on the calling thread until that
 * global is set. That global is the only link between the script and the C++ side, so it is
 * cleared before each case. Case files and expectation files are found relative to the same
 * configured directory, and a file that cannot be opened throws.
 */
#include "WebTestSupport.h"

#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tovarin::web_test {

using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

void DiagnosticLog::add(const js_runtime::Diagnostic& diagnostic) {
    std::lock_guard lock(mutex_);
    records_.push_back(diagnostic);
}

// Returns a copy made under the lock, so a caller can walk it while other threads still add
// records.
std::vector<js_runtime::Diagnostic> DiagnosticLog::all() const {
    std::lock_guard lock(mutex_);
    return records_;
}

TestRealm::TestRealm(Modules modules, bool dedicatedWorkerScope) {
    js_runtime::JsRuntimeOptions options;
    // The sink holds only a weak reference, so it does not keep the log alive, and a diagnostic
    // that arrives after the log is gone is dropped.
    std::weak_ptr<DiagnosticLog> weakLog = log;
    options.diagnosticSink = [weakLog](const js_runtime::Diagnostic& diagnostic) {
        if (auto strong = weakLog.lock()) {
            strong->add(diagnostic);
        }
    };
    runtime = std::make_unique<js_runtime::JsRuntime>(std::move(options));
    runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>(
        dedicatedWorkerScope ? web_events::WorkerScopeKind::Dedicated : web_events::WorkerScopeKind::None));
    // The choices build on each other: EventsAndStreams adds streams to events, and All adds
    // compression to both.
    if (modules != Modules::Events) {
        runtime->registerHostModule(std::make_shared<web_streams::WebStreamsHostModule>());
    }
    if (modules == Modules::All) {
        runtime->registerHostModule(std::make_shared<web_streams::WebCompressionHostModule>());
    }
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "web-test";
    realm = runtime->createRealm(std::move(realmOptions));
}

std::string TestRealm::eval(std::string_view source) {
    const ValueHandle value = realm->evaluate(source, "test.js");
    return realm->toString(value);
}

std::string TestRealm::pumpUntilGlobal(std::string_view name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const ValueHandle value = realm->global(name);
        // Anything but undefined ends the wait, null included. The value is looked at before the
        // deadline, so one that is already set is returned even with a zero timeout.
        if (realm->kind(value) != ValueKind::Undefined) {
            return realm->toString(value);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Returned as text instead of thrown, so the caller's comparison fails and shows it.
            return "<timed out>";
        }
        (void)realm->pumpFrame();
        // Sleeps only when no native completion is ready, which avoids a busy loop without
        // delaying work that can run now.
        if (!realm->hasReadyNativeCompletions()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::string TestRealm::runCase(std::string_view body) {
    // Read from disk once per process, but evaluated once in each realm that runs a case.
    static const std::string harness = readFile(std::string(TOVARIN_WEB_EXPECTATIONS) + "/../cases/harness.js");
    if (realm->kind(realm->global("__runCase")) == ValueKind::Undefined) {
        (void)realm->evaluate(harness, "harness.js");
    }
    // Without this, a second case in the same realm would get the outcome of the first one at
    // once.
    realm->setGlobal("__caseOutcome", NativeValue());
    const ValueHandle run = realm->global("__runCase");
    // The line breaks around the body keep a line comment at its end from swallowing the closing
    // brace.
    const ValueHandle fn = realm->evaluate("(async function (log) {\n" + std::string(body) + "\n})", "case.js");
    const std::array<NativeValue, 1> arguments{NativeValue(fn)};
    const ValueHandle promise = realm->call(run, arguments);
    // Only fulfilment is stored, so a harness promise that rejects ends as "<timed out>".
    const ValueHandle store = realm->evaluate("(function (p) { p.then((v) => { globalThis.__caseOutcome = v; }); })",
                                              "harness-store.js");
    const std::array<NativeValue, 1> promiseArgument{NativeValue(promise)};
    realm->callDiscardingResult(store, promiseArgument);
    return pumpUntilGlobal("__caseOutcome");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<BehaviourCase> loadCases(std::string_view table) {
    const std::string text =
        readFile(std::string(TOVARIN_WEB_EXPECTATIONS) + "/../cases/" + std::string(table) + ".cases.js");
    std::vector<BehaviourCase> cases;
    std::istringstream lines(text);
    std::string line;
    constexpr std::string_view marker = "//# case ";
    while (std::getline(lines, line)) {
        // The name is the rest of the marker line, so "//# case a b" gives "a b". Lines before the
        // first marker belong to no case and are skipped.
        if (line.starts_with(marker)) {
            cases.push_back({line.substr(marker.size()), {}});
        } else if (!cases.empty()) {
            cases.back().body += line;
            cases.back().body += '\n';
        }
    }
    return cases;
}

std::vector<std::pair<std::string, std::string>> loadExpectations(std::string_view table) {
    // The ordered variant keeps the order of the file, which runTable relies on; the plain json
    // type would sort the names. A missing "cases" key or an outcome that is not a string throws.
    const nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(readFile(std::string(TOVARIN_WEB_EXPECTATIONS) + "/" + std::string(table) + ".json"));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, outcome] : document.at("cases").items()) {
        out.emplace_back(name, outcome.get<std::string>());
    }
    return out;
}

} // namespace tovarin::web_test
