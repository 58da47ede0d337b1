/*
 * Builds the runtime, realms and scripts that the realm-core tests run on. A test passes a shared
 * log to makeRuntime, whose sink appends each diagnostic to it, then creates realms from
 * realmOptions. The script helpers reach through the realm's state to its engine runtime, and
 * evalHandle hands its result back to that same state to be rooted. The log's one mutex covers
 * both writing and reading, so a test may read while another thread reports.
 */
#include "RealmCoreTestSupport.h"

#include <exception>
#include <utility>

namespace tovarin::js_runtime::test {

void DiagnosticLog::add(const Diagnostic& diagnostic) {
    std::lock_guard lock(mutex_);
    records_.push_back(diagnostic);
}

std::vector<Diagnostic> DiagnosticLog::all() const {
    // The copy is finished before the lock is released, so callers can walk the result while other
    // threads keep adding.
    std::lock_guard lock(mutex_);
    return records_;
}

std::size_t DiagnosticLog::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

JsRuntime makeRuntime(const std::shared_ptr<DiagnosticLog>& log) {
    JsRuntimeOptions options;
    if (log) {
        // Capturing the shared pointer by value keeps the log alive for as long as the sink
        // exists, even if the test drops its own reference.
        options.diagnosticSink = [log](const Diagnostic& diagnostic) { log->add(diagnostic); };
    }
    return JsRuntime(std::move(options));
}

RealmOptions realmOptions(std::string name) {
    RealmOptions options;
    options.name = std::move(name);
    options.nativeTaskLimit = 64;
    options.microtaskLimit = 64;
    options.timerLimit = 64;
    options.animationFrameLimit = 64;
    options.heldAnimationFrameLimit = 4096;
    options.watchdogTimeout = std::chrono::milliseconds(10'000);
    options.conversionScratchBytes = 4096;
    return options;
}

v8_engine::V8JsiRuntime& engineOf(Realm& realm) {
    return realm.state().engine->runtime();
}

ValueHandle evalHandle(Realm& realm, std::string_view source, const std::string& url) {
    jsi::Value value = engineOf(realm).evaluateSource(source, url, 0, 0);
    return realm.state().root(std::move(value));
}

std::string evalText(Realm& realm, std::string_view source) {
    v8_engine::V8JsiRuntime& rt = engineOf(realm);
    return rt.evaluateSource(source, "test.js", 0, 0).toString(rt).utf8(rt);
}

void installNative(Realm& realm, const char* name,
                   std::function<jsi::Value(jsi::Runtime&, const jsi::Value*, size_t)> body) {
    v8_engine::V8JsiRuntime& rt = engineOf(realm);
    jsi::Function function = jsi::Function::createFromHostFunction(
        rt, jsi::PropNameID::forAscii(rt, name), 0,
        [body = std::move(body)](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, size_t count) {
            // The receiver is dropped, and the declared parameter count of 0 only sets the
            // function's length; the arguments actually passed still arrive through args and
            // count.
            return body(runtime, args, count);
        });
    rt.global().setProperty(rt, name, function);
}

std::string thrownMessage(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "<non-standard exception>";
    }
    return "<nothing>";
}

} // namespace tovarin::js_runtime::test
