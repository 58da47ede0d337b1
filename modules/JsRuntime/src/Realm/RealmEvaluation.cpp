// Running scripts in a realm: prepared scripts and source text, host scripts evaluated once, classic
// scripts whose errors go to a reporter instead of the caller, script-element sources and
// event-handler functions. Everything runs inside the guarded entry, labelled with the script's URL.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "engine/EmbeddedSource.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/detail/PreparedScriptData.h"

#include <array>
#include <jsi/jsi.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::js_runtime {
namespace {

using facebook::jsi::Value;
using Reporter = std::function<bool(const Diagnostic&, const ValueHandle&)>;

constexpr std::size_t kMaxHtmlScriptBytes = 65536;
constexpr std::size_t kMaxHtmlParameterNames = 32;
constexpr std::size_t kMaxHtmlScopeObjects = 16;
constexpr std::string_view kHtmlScriptTooLarge = "HTML script exceeds 65536 bytes";
constexpr std::string_view kHtmlMetadataTooLarge = "HTML script metadata exceeds limit";

Diagnostic evaluationRecord(const detail::RealmState& state, const std::string& source, std::string message) {
    Diagnostic diagnostic;
    diagnostic.realmId = state.realmId;
    diagnostic.realmName = state.name;
    diagnostic.phase = DiagnosticPhase::Evaluation;
    diagnostic.severity = DiagnosticSeverity::Error;
    diagnostic.source = source;
    diagnostic.message = std::move(message);
    return diagnostic;
}

Value evaluateText(detail::RealmState& state, std::string_view source, const std::string& url) {
    auto buffer = std::make_shared<facebook::jsi::StringBuffer>(std::string(source));
    return state.runtime().evaluateJavaScript(buffer, url);
}

// Script errors that must not be reported as ordinary ones: the realm is being stopped, or the
// error stands for a native failure inside a native function.
bool passesToGuard(const detail::RealmState& state, const facebook::jsi::JSError& error) {
    return state.engine->fatallyTerminated() || state.engine->deadlineExpired() ||
           state.terminationRequested() || state.engine->isHostFailure(error.value());
}

// Records of failures around a classic script that the script's caller does not see.
void emitContinuing(const detail::RealmState& state, Diagnostic diagnostic) {
    diagnostic.disposition = DiagnosticDisposition::Continue;
    state.emit(std::move(diagnostic));
}

// Emits the record of a reporter that threw: `reporterFailure` is its exception.
void emitReporterFailure(const detail::RealmState& state, const std::string& url,
                         std::exception_ptr reporterFailure) {
    try {
        std::rethrow_exception(reporterFailure);
    } catch (const facebook::jsi::JSError& error) {
        emitContinuing(state, state.diagnostic(error, DiagnosticPhase::Evaluation, url));
    } catch (const std::exception& error) {
        emitContinuing(state, evaluationRecord(state, url, error.what()));
    } catch (...) {
        emitContinuing(state, evaluationRecord(state, url, "Classic script exception reporter failed"));
    }
}

// An ordinary script error of a classic script: its record (placed where the engine saw the
// error) and the thrown value go to the reporter; the record is emitted unless the reporter
// handled it. Nothing propagates, not even the reporter's own failure.
void reportClassicScriptError(detail::RealmState& state, const facebook::jsi::JSError& error,
                              const std::string& url, const Reporter& reporter) {
    // Taken first: building the record reads the error's cause, and a getter that throws there
    // would leave its own location behind.
    auto location = state.engine->takeExceptionLocation();
    Diagnostic diagnostic = state.diagnostic(error, DiagnosticPhase::Evaluation, url);
    if (location) {
        if (!location->file.empty()) {
            diagnostic.source = std::move(location->file);
        }
        diagnostic.position = SourceLocation{location->line, location->column};
    }
    diagnostic.disposition = DiagnosticDisposition::Continue;
    const ValueHandle thrown = state.root(Value(state.runtime(), error.value()));
    std::exception_ptr reporterFailure;
    bool handled = false;
    try {
        handled = reporter(diagnostic, thrown);
    } catch (...) {
        reporterFailure = std::current_exception();
    }
    if (!handled || reporterFailure) {
        state.emit(diagnostic);
    }
    if (reporterFailure) {
        emitReporterFailure(state, url, reporterFailure);
    }
}

void requireReporter(const Reporter& reporter) {
    if (!reporter) {
        throw std::invalid_argument("Classic script exception reporter is empty");
    }
}

// Runs a classic script in the guarded entry: an ordinary script error goes to the reporter, one
// the guard must see passes on to it.
template <typename Run>
void runReported(detail::RealmState& state, const std::string& url, const Reporter& reporter, Run&& run) {
    detail::invokeJs(
        state, DiagnosticPhase::Evaluation, url,
        [&] {
            try {
                run();
            } catch (const facebook::jsi::JSError& error) {
                if (passesToGuard(state, error)) {
                    throw;
                }
                reportClassicScriptError(state, error, url, reporter);
            }
        },
        true);
}

// Script-element sources and event-handler bodies: one evaluation entry labelled with the URL, in
// which their shared size limit is thrown as a script error before `body` runs.
template <typename F>
ValueHandle runHtmlScript(detail::RealmState& state, const std::string& url, std::size_t bytes, F&& body) {
    return detail::invokeJs(
        state, DiagnosticPhase::Evaluation, url,
        [&] {
            facebook::jsi::Runtime& rt = state.runtime();
            if (bytes > kMaxHtmlScriptBytes) {
                throw facebook::jsi::JSError::createRangeError(rt, std::string(kHtmlScriptTooLarge));
            }
            return body(rt);
        },
        true);
}

} // namespace

ValueHandle Realm::evaluate(const PreparedScript& script) {
    requireExecutionAllowed();
    if (!script) {
        throw std::invalid_argument("Prepared script is empty");
    }
    detail::RealmState& state = *state_;
    const std::string label(script.sourceUrl());
    const detail::PreparedScriptData& data = *script.data();
    return detail::invokeJs(
        state, DiagnosticPhase::Evaluation, label,
        [&] {
            Value completion;
            try {
                completion = state.engine->evaluatePrepared(data);
            } catch (const std::runtime_error& error) {
                // The prepared data could not be run at all (a preparation error, rejected code).
                Diagnostic diagnostic = evaluationRecord(state, label, error.what());
                state.emit(diagnostic);
                throw JsException(std::move(diagnostic));
            }
            return state.root(std::move(completion));
        },
        true);
}

ValueHandle Realm::evaluate(std::string_view source, std::string url) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return detail::invokeJs(
        state, DiagnosticPhase::Evaluation, url, [&] { return state.root(evaluateText(state, source, url)); },
        true);
}

ValueHandle Realm::evaluateEmbedded(std::string_view source, std::string url, std::string_view sourceSha256) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return detail::invokeJs(
        state, DiagnosticPhase::Evaluation, url,
        [&] {
            return state.root(
                state.runtime().evaluateJavaScript(std::make_shared<detail::EmbeddedSource>(source, sourceSha256),
                                                   url));
        },
        true);
}

ValueHandle Realm::evaluateHostOnce(std::string_view source, std::string url) {
    requireOwnerThread();
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    if (const auto found = state.hostScriptMemo.find(url); found != state.hostScriptMemo.end()) {
        if (found->second.source != source) {
            throw std::invalid_argument("evaluateHostOnce: a different source was already evaluated as " +
                                        url);
        }
        return found->second.completion;
    }
    ValueHandle completion = evaluate(source, url);
    state.hostScriptMemo.emplace(std::move(url),
                                 detail::RealmState::HostScriptMemoEntry{std::string(source), completion});
    return completion;
}

void Realm::evaluateClassicScript(std::string_view source, std::string url, const Reporter& reporter) {
    requireExecutionAllowed();
    requireReporter(reporter);
    detail::RealmState& state = *state_;
    runReported(state, url, reporter, [&] { (void)evaluateText(state, source, url); });
}

void Realm::evaluateClassicScript(const PreparedScript& script, std::string url, const Reporter& reporter) {
    requireExecutionAllowed();
    if (!script) {
        throw std::invalid_argument("Prepared classic script is empty");
    }
    requireReporter(reporter);
    detail::RealmState& state = *state_;
    const detail::PreparedScriptData& data = *script.data();

    if (!data.errorMessage.empty()) {
        // The script never compiled: the reporter sees a SyntaxError made from the preparation's
        // message, and nothing of the script runs.
        Diagnostic diagnostic = evaluationRecord(state, url, data.errorMessage);
        diagnostic.disposition = DiagnosticDisposition::Continue;
        diagnostic.position = SourceLocation{data.errorLine, data.errorColumn};
        // The engine's text names the error ("SyntaxError: ..."); the error's own message does
        // not, as when the engine throws it.
        constexpr std::string_view kNamed = "SyntaxError: ";
        const std::string_view bare = std::string_view(data.errorMessage).starts_with(kNamed)
                                          ? std::string_view(data.errorMessage).substr(kNamed.size())
                                          : std::string_view(data.errorMessage);
        const ValueHandle syntaxError = global("SyntaxError");
        const std::array<NativeValue, 1> arguments{NativeValue(std::string(bare))};
        const ValueHandle thrown = call(syntaxError, arguments);
        try {
            if (!reporter(diagnostic, thrown)) {
                state.emit(diagnostic);
            }
        } catch (const std::exception& error) {
            state.emit(diagnostic);
            emitContinuing(state, evaluationRecord(state, url, error.what()));
        }
        return;
    }

    runReported(state, url, reporter, [&] { (void)state.engine->evaluatePrepared(data); });
}

ValueHandle Realm::runClassicScript(std::string_view source, std::string url, bool reportOutcome) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return runHtmlScript(state, url, source.size(), [&](facebook::jsi::Runtime& rt) {
        if (!reportOutcome) {
            return state.root(state.engine->runClassicScript(source, url));
        }
        const facebook::jsi::Function create = state.intrinsics.objectCreate->asObject(rt).asFunction(rt);
        const facebook::jsi::Object outcome = create.call(rt, Value::null()).asObject(rt);
        bool compiled = false;
        try {
            (void)state.engine->runClassicScript(source, url, &compiled);
            outcome.setProperty(rt, "failed", false);
        } catch (const facebook::jsi::JSError& error) {
            if (passesToGuard(state, error)) {
                throw;
            }
            outcome.setProperty(rt, "failed", true);
            outcome.setProperty(rt, "error", Value(rt, error.value()));
        }
        outcome.setProperty(rt, "compiled", compiled);
        return state.root(Value(rt, outcome));
    });
}

ValueHandle Realm::compileFunction(std::string_view body, std::span<const std::string> parameterNames,
                                   std::span<const ValueHandle> scopeObjects, std::string url,
                                   unsigned int line, std::string_view name) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return runHtmlScript(state, url, body.size(), [&](facebook::jsi::Runtime& rt) {
        if (parameterNames.size() > kMaxHtmlParameterNames || scopeObjects.size() > kMaxHtmlScopeObjects) {
            throw facebook::jsi::JSError::createRangeError(rt, std::string(kHtmlMetadataTooLarge));
        }
        std::vector<Value> scopes;
        scopes.reserve(scopeObjects.size());
        for (const ValueHandle& scope : scopeObjects) {
            scopes.push_back(state.clone(scope));
        }
        return state.root(state.engine->compileFunction(body, parameterNames, scopes, url, line, name));
    });
}

} // namespace tovarin::js_runtime
