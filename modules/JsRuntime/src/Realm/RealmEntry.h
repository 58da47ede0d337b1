#pragma once

// The one path into script for every realm operation that may run engine code: owner-thread and
// termination refusals, the session pause, a pending watchdog recovery, the execution deadline of
// the outermost entry, script failures turned into JsException (passed on unchanged inside a nested
// entry), permanent termination and deadline expiry after the call, and the microtask checkpoint
// that ends the outermost entry. Templates so that each operation's body is inlined.

#include "Realm/RealmState.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tovarin::js_runtime::detail {

// One guarded entry, on the stack.
class JsEntryScope {
public:
    JsEntryScope(RealmState& state, bool armed) : state_(state), armed_(armed) {
        ++state_.entryDepth;
        if (!armed_) {
            return;
        }
        enteredAt_ = std::chrono::steady_clock::now();
        snapshotNanosAtEntry_ = state_.heapTripwire->snapshotNanos.load();
        creditAtEntry_ = state_.engine->executionDeadlineCredit();
        try {
            state_.engine->armExecutionDeadline(static_cast<std::uint64_t>(state_.watchdogTimeout.count()));
        } catch (...) {
            --state_.entryDepth;
            throw;
        }
        deadlineArmed_ = true;
    }
    ~JsEntryScope() {
        disarm();
        leave();
    }
    JsEntryScope(const JsEntryScope&) = delete;
    JsEntryScope& operator=(const JsEntryScope&) = delete;

    [[nodiscard]] bool armed() const noexcept { return armed_; }
    void disarm() noexcept {
        if (deadlineArmed_) {
            deadlineArmed_ = false;
            state_.engine->disarmExecutionDeadline();
        }
    }
    void leave() noexcept {
        if (!left_) {
            left_ = true;
            --state_.entryDepth;
        }
    }

    // Running time of this entry without time the engine credited (compilation) or spent on heap
    // snapshots.
    [[nodiscard]] std::int64_t effectiveRunningNanos() const noexcept {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - enteredAt_).count();
        const auto snapshots = static_cast<std::int64_t>(state_.heapTripwire->snapshotNanos.load() - snapshotNanosAtEntry_);
        const auto credit = state_.engine->executionDeadlineCredit() - creditAtEntry_;
        return elapsed - snapshots - credit;
    }

private:
    RealmState& state_;
    bool armed_;
    bool deadlineArmed_ = false;
    bool left_ = false;
    std::chrono::steady_clock::time_point enteredAt_{};
    std::uint64_t snapshotNanosAtEntry_ = 0;
    std::int64_t creditAtEntry_ = 0;
};

// A failure is the watchdog's when the armed entry ran at least the watchdog timeout, or when its
// text says so ("time limit" / "Time limit", as the engine words interruptions).
inline bool isWatchdogFailure(const RealmState& state, const JsEntryScope& scope, std::string_view message) noexcept {
    if (scope.armed()) {
        const std::int64_t limitNanos = static_cast<std::int64_t>(state.watchdogTimeout.count()) * 1'000'000;
        if (scope.effectiveRunningNanos() >= limitNanos) {
            return true;
        }
    }
    return message.find("time limit") != std::string_view::npos || message.find("Time limit") != std::string_view::npos;
}

inline constexpr std::string_view kWatchdogLimitMessage = "JavaScript execution exceeded the realm watchdog limit";

inline void markWatchdogDiagnostic(Diagnostic& diagnostic) {
    diagnostic.phase = DiagnosticPhase::Watchdog;
    diagnostic.cause = "execution-time-limit";
    if (diagnostic.message.empty()) {
        diagnostic.message = std::string(kWatchdogLimitMessage);
    }
}

// An error record of this realm for the entry labelled `label`, when there is no script error to
// read it from.
inline Diagnostic guardDiagnostic(const RealmState& state, DiagnosticPhase phase, std::string_view label,
                                  std::string message, std::string cause) {
    Diagnostic diagnostic;
    diagnostic.realmId = state.realmId;
    diagnostic.realmName = state.name;
    diagnostic.phase = phase;
    diagnostic.severity = DiagnosticSeverity::Error;
    diagnostic.source = std::string(label);
    diagnostic.message = std::move(message);
    diagnostic.cause = std::move(cause);
    return diagnostic;
}

template <typename F>
std::invoke_result_t<F&> invokeJsGuarded(RealmState& state, DiagnosticPhase phase, std::string_view label, F&& body,
                                         bool checkpointAfter) {
    using Result = std::invoke_result_t<F&>;
    constexpr bool kVoid = std::is_void_v<Result>;

    const bool requested = state.terminationRequested();
    if (requested && state.entryDepth == 0) {
        throw RealmExecutionTerminated();
    }
    JsEntryScope scope(state, !requested && state.entryDepth == 0);

    std::exception_ptr pending;
    using Stored = std::conditional_t<kVoid, bool, std::optional<Result>>;
    Stored result{};

    const auto recordFailure = [&](Diagnostic diagnostic, bool watchdog) {
        if (watchdog) {
            state.watchdogRecoveryPending = true;
            markWatchdogDiagnostic(diagnostic);
        }
        if (!state.terminationRequested()) {
            state.emit(diagnostic);
        }
        pending = std::make_exception_ptr(JsException(std::move(diagnostic)));
    };

    try {
        if constexpr (kVoid) {
            body();
            result = true;
        } else {
            result.emplace(body());
        }
    } catch (const facebook::jsi::JSError& error) {
        if (!scope.armed()) {
            throw;
        }
        const std::optional<v8_engine::ExceptionLocation> thrownAt =
            phase == DiagnosticPhase::Timer || phase == DiagnosticPhase::AnimationFrame
                ? state.engine->takeExceptionLocation()
                : std::nullopt;
        Diagnostic diagnostic = state.diagnostic(error, phase, label);
        const bool watchdog = isWatchdogFailure(state, scope, diagnostic.message);
        if (!watchdog && (phase == DiagnosticPhase::Timer || phase == DiagnosticPhase::AnimationFrame) &&
            state.dispatchUncaughtException(error.value(), diagnostic, thrownAt)) {
            // The page's error handlers took it: nothing to report, the loop goes on.
            pending = std::make_exception_ptr(JsException(std::move(diagnostic)));
        } else {
            recordFailure(std::move(diagnostic), watchdog);
        }
    } catch (const facebook::jsi::JSIException& error) {
        if (!scope.armed()) {
            throw;
        }
        // An exhausted heap is reported once, as the heap's, below; never as the watchdog's.
        if (state.engine->heapLimitTerminated()) {
            pending = std::current_exception();
        } else {
            Diagnostic diagnostic = exceptionDiagnostic(state, error, phase, label);
            const bool watchdog = isWatchdogFailure(state, scope, diagnostic.message);
            recordFailure(std::move(diagnostic), watchdog);
        }
    } catch (const std::exception& error) {
        if (scope.armed() && state.engine->heapLimitTerminated()) {
            pending = std::current_exception(); // replaced below by the heap's report
        } else if (isWatchdogFailure(state, scope, error.what())) {
            recordFailure(guardDiagnostic(state, DiagnosticPhase::Watchdog, label, error.what(), "execution-time-limit"),
                          true);
        } else {
            pending = std::current_exception();
        }
    } catch (...) {
        pending = std::current_exception();
    }

    if (scope.armed()) {
        if (state.engine->fatallyTerminated()) {
            const bool wasRequested = state.termination->requested.exchange(true);
            state.closeCompletionPort();
            if (!wasRequested) {
                Diagnostic diagnostic =
                    state.engine->heapLimitTerminated()
                        ? guardDiagnostic(state, DiagnosticPhase::Heap, label,
                                          "JavaScript heap limit exceeded; the realm is terminated", "heap-limit")
                        : guardDiagnostic(state, DiagnosticPhase::Heap, label,
                                          "JavaScript execution was terminated permanently", "termination");
                state.emit(diagnostic);
                if (!pending || state.engine->heapLimitTerminated()) {
                    pending = std::make_exception_ptr(JsException(std::move(diagnostic)));
                }
            }
        }
        if (!pending && state.engine->deadlineExpired()) {
            recordFailure(guardDiagnostic(state, DiagnosticPhase::Watchdog, label, std::string(kWatchdogLimitMessage),
                                          "execution-time-limit"),
                          true);
        }
        scope.disarm();
    }
    scope.leave();

    if (checkpointAfter && scope.armed() && !state.terminationRequested()) {
        if (pending) {
            // The first failure is the one reported; a failing checkpoint reports its own records.
            try {
                state.checkpoint();
            } catch (...) {
            }
        } else {
            state.checkpoint();
        }
    }
    if (pending) {
        std::rethrow_exception(pending);
    }
    if constexpr (!kVoid) {
        return std::move(*result);
    }
}

template <typename F>
std::invoke_result_t<F&> invokeJs(RealmState& state, DiagnosticPhase phase, std::string_view label, F&& body,
                                  bool checkpointAfter) {
    if (state.terminationRequested() && state.entryDepth == 0) {
        throw RealmExecutionTerminated();
    }
    SessionExecutionScope session(state.sessionExecutionControl);
    if (!session.admitted()) {
        throw SessionExecutionPaused();
    }
    if (state.entryDepth == 0 && std::exchange(state.watchdogRecoveryPending, false) &&
        state.watchdogRecoveryStep.has_value()) {
        state.runWatchdogRecovery();
    }
    return invokeJsGuarded(state, phase, label, std::forward<F>(body), checkpointAfter);
}

// The common entry of the realm's native operations: unlabelled, with a checkpoint afterwards.
template <typename F>
std::invoke_result_t<F&> nativeCall(RealmState& state, F&& body) {
    return invokeJs(state, DiagnosticPhase::NativeCall, {}, std::forward<F>(body), true);
}

} // namespace tovarin::js_runtime::detail
