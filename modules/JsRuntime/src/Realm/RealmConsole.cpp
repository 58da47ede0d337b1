// What a realm's script says and loses, as diagnostics: the unhandled-rejection tracker, the
// console over one native writer, and the optional trace of rejections that handlers receive.

#include "Realm/RealmEntry.h"
#include "Realm/RealmScripts.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"
#include "os/Switches.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tovarin::js_runtime::detail {
namespace {

namespace jsi = facebook::jsi;
using facebook::jsi::Value;

constexpr std::string_view kReportedThroughConsole = "\n--- reported through console ---\n";

DiagnosticSeverity consoleSeverity(std::string_view level) noexcept {
    if (level == "debug") {
        return DiagnosticSeverity::Debug;
    }
    if (level == "warn") {
        return DiagnosticSeverity::Warning;
    }
    if (level == "error") {
        return DiagnosticSeverity::Error;
    }
    return DiagnosticSeverity::Info;
}

// The thrown stack goes first, so that source and position name where a reported error was thrown.
std::string combinedStack(std::string interception, std::string thrown) {
    if (thrown.empty()) {
        return interception;
    }
    if (interception.empty()) {
        return thrown;
    }
    thrown.append(kReportedThroughConsole);
    thrown.append(interception);
    return thrown;
}

bool traceSwitchOn() noexcept {
    const char* value = ::os::readSwitch("TOVARIN_JS_TRACE_HANDLED_REJECTIONS");
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

void evaluateInstaller(RealmState& state, std::string_view source, std::string_view url) {
    const std::string label(url);
    invokeJs(
        state, DiagnosticPhase::Evaluation, label,
        [&] {
            (void)state.runtime().evaluateJavaScript(std::make_shared<jsi::StringBuffer>(std::string(source)), label);
        },
        true);
}

} // namespace

void RealmState::installPromiseRejectionTracker() {
    // A rejection nobody handled is reported; the realm goes on.
    engine->installPromiseRejectionTracker([this](const Value& reason) {
        Diagnostic record = diagnostic(reason, DiagnosticPhase::UnhandledRejection, DiagnosticSeverity::Error);
        record.disposition = DiagnosticDisposition::Continue;
        emit(std::move(record));
    });
    // A queued callback that throws ends only itself: reported, and the queue goes on.
    engine->installUncaughtExceptionReporter([this](const Value& thrown) {
        const std::optional<v8_engine::ExceptionLocation> thrownAt = engine->takeExceptionLocation();
        Diagnostic record = diagnostic(thrown, DiagnosticPhase::Microtask, DiagnosticSeverity::Error);
        record.disposition = DiagnosticDisposition::Continue;
        if (dispatchUncaughtException(thrown, record, thrownAt)) {
            return; // the page's error handlers took it
        }
        emit(std::move(record));
    });
}

void RealmState::installConsole() {
    jsi::Runtime& rt = runtime();
    const jsi::Function writer = jsi::Function::createFromHostFunction(
        rt, jsi::PropNameID::forAscii(rt, "__tovarinConsoleWrite"), 4,
        [this](jsi::Runtime& runtime, const Value&, const Value* arguments, std::size_t count) -> Value {
            bool strings = count == 4;
            for (std::size_t i = 0; strings && i < count; ++i) {
                strings = arguments[i].isString();
            }
            if (!strings) {
                throw std::invalid_argument("console writer expects level, message, interception stack, and thrown stack");
            }
            const std::string level = arguments[0].getString(runtime).utf8(runtime);
            Diagnostic record;
            record.realmId = realmId;
            record.realmName = name;
            record.phase = DiagnosticPhase::Console;
            record.message = arguments[1].getString(runtime).utf8(runtime);
            record.stack = combinedStack(arguments[2].getString(runtime).utf8(runtime),
                                         arguments[3].getString(runtime).utf8(runtime));
            record.severity = consoleSeverity(level);
            if (auto frame = firstStackFrame(record.stack, ConsoleSourceUrl)) {
                record.source = std::move(frame->file);
                record.position = SourceLocation{frame->line, frame->column};
            }
            emit(std::move(record));
            return Value::undefined();
        });
    rt.global().setProperty(rt, "__tovarinConsoleWrite", writer);
    evaluateInstaller(*this, consoleScript(), ConsoleSourceUrl);
}

void RealmState::installHandledRejectionTrace() {
    if (!traceSwitchOn()) {
        return;
    }
    jsi::Runtime& rt = runtime();
    const jsi::Function report = jsi::Function::createFromHostFunction(
        rt, jsi::PropNameID::forAscii(rt, "__tovarinHandledRejectionTrace"), 1,
        [this](jsi::Runtime&, const Value&, const Value* arguments, std::size_t count) -> Value {
            if (count > 0) {
                emit(diagnostic(arguments[0], DiagnosticPhase::HandledRejection, DiagnosticSeverity::Warning));
            }
            return Value::undefined();
        });
    rt.global().setProperty(rt, "__tovarinHandledRejectionTrace", report);
    evaluateInstaller(*this, handledRejectionTraceScript(), HandledRejectionTraceSourceUrl);
}

} // namespace tovarin::js_runtime::detail

namespace tovarin::js_runtime {

namespace jsi = facebook::jsi;

namespace detail {

void RealmState::clearRejectionNotifier() noexcept {
    if (engine) {
        engine->installPromiseRejectionNotifier(nullptr);
    }
    rejectionNotifier.reset();
    uncaughtExceptionDispatcher.reset();
}

bool RealmState::dispatchUncaughtException(const jsi::Value& thrown, const Diagnostic& record,
                                           const std::optional<v8_engine::ExceptionLocation>& where) {
    if (!uncaughtExceptionDispatcher.has_value() || dispatchingUncaughtException || closed || terminationRequested()) {
        return false;
    }
    dispatchingUncaughtException = true;
    bool handled = false;
    try {
        jsi::Runtime& rt = runtime();
        const jsi::Function dispatch = uncaughtExceptionDispatcher->asObject(rt).asFunction(rt);
        const jsi::Value arguments[] = {
            jsi::Value(rt, thrown),
            jsi::String::createFromUtf8(rt, where ? where->file : record.source),
            jsi::Value(static_cast<double>(where ? where->line : record.position ? record.position->line : 0)),
            jsi::Value(static_cast<double>(where ? where->column : record.position ? record.position->column : 0)),
        };
        const jsi::Value answer = dispatch.call(rt, arguments, std::size(arguments));
        handled = answer.isBool() && answer.getBool();
    } catch (...) {
        // The dispatch reports its own listeners' failures; the error stays unhandled.
        handled = false;
    }
    dispatchingUncaughtException = false;
    return handled;
}

} // namespace detail

void Realm::setUncaughtExceptionDispatcher(const ValueHandle& dispatch) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    if (dispatch.empty()) {
        state.uncaughtExceptionDispatcher.reset();
        return;
    }
    jsi::Runtime& rt = state.runtime();
    state.uncaughtExceptionDispatcher.emplace(rt, state.value(dispatch).asObject(rt).asFunction(rt));
}

void Realm::setPromiseRejectionNotifier(const ValueHandle& notify) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    if (notify.empty()) {
        state.clearRejectionNotifier();
        return;
    }
    jsi::Runtime& rt = state.runtime();
    state.rejectionNotifier.emplace(rt, state.value(notify).asObject(rt).asFunction(rt));
    state.engine->installPromiseRejectionNotifier(
        [&state](std::span<const jsi::Value> unhandled, std::span<const jsi::Value> handled) {
            if (!state.rejectionNotifier.has_value() || state.closed) {
                return;
            }
            jsi::Runtime& runtime = state.runtime();
            jsi::Array unhandledArray(runtime, unhandled.size());
            for (std::size_t i = 0; i < unhandled.size(); ++i) {
                unhandledArray.setValueAtIndex(runtime, i, jsi::Value(runtime, unhandled[i]));
            }
            jsi::Array handledArray(runtime, handled.size());
            for (std::size_t i = 0; i < handled.size(); ++i) {
                handledArray.setValueAtIndex(runtime, i, jsi::Value(runtime, handled[i]));
            }
            const jsi::Function notifier = state.rejectionNotifier->asObject(runtime).asFunction(runtime);
            (void)notifier.call(runtime, std::move(unhandledArray), std::move(handledArray));
        });
}

bool Realm::promiseHasHandler(const ValueHandle& value) const {
    requireOwnerThread();
    return state_->engine->promiseHasHandler(state_->value(value));
}

void Realm::reportUnhandledRejection(const ValueHandle& reason) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    Diagnostic record = state.diagnostic(state.value(reason), DiagnosticPhase::UnhandledRejection, DiagnosticSeverity::Error);
    record.disposition = DiagnosticDisposition::Continue;
    state.emit(std::move(record));
}

} // namespace tovarin::js_runtime
