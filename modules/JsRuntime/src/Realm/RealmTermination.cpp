// The watchdog limit and its recovery steps, and terminating a realm from any thread.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <stdexcept>

namespace tovarin::js_runtime {
namespace detail {
namespace {

constexpr std::string_view kRecoveryLabel = "tovarin://watchdog-recovery";

Diagnostic recoveryDiagnostic(std::string message) {
    Diagnostic diagnostic;
    diagnostic.phase = DiagnosticPhase::WatchdogRecovery;
    diagnostic.severity = DiagnosticSeverity::Error;
    diagnostic.source = std::string(kRecoveryLabel);
    diagnostic.message = std::move(message);
    return diagnostic;
}

// One step, inside the entry that is about to run (its session scope is already open), without
// the closing checkpoint: the operation that asked for recovery checkpoints itself.
void runWatchdogRecoveryStep(RealmState& state, const facebook::jsi::Value& step) {
    try {
        invokeJsGuarded(
            state, DiagnosticPhase::WatchdogRecovery, kRecoveryLabel,
            [&state, &step] {
                facebook::jsi::Runtime& runtime = state.runtime();
                (void)step.getObject(runtime).asFunction(runtime).call(runtime);
            },
            false);
    } catch (const JsException&) {
        if (state.terminationRequested()) {
            throw;
        }
    } catch (const std::exception& error) {
        state.emit(recoveryDiagnostic(error.what()));
    } catch (...) {
        state.emit(recoveryDiagnostic("Watchdog recovery threw a non-standard exception"));
    }
}

facebook::jsi::Value recoveryFunction(RealmState& state, const ValueHandle& handle) {
    facebook::jsi::Runtime& runtime = state.runtime();
    const facebook::jsi::Value& value = state.value(handle);
    facebook::jsi::Function function = value.asObject(runtime).asFunction(runtime);
    return facebook::jsi::Value(runtime, function);
}

} // namespace

void RealmState::runWatchdogRecovery() {
    if (!watchdogRecoveryStep.has_value()) {
        return;
    }
    runWatchdogRecoveryStep(*this, *watchdogRecoveryStep);
    if (watchdogRecoveryPending && watchdogRecoveryFinish.has_value()) {
        // The first step ran into the watchdog itself: the fallback resets what it could not.
        watchdogRecoveryPending = false;
        runWatchdogRecoveryStep(*this, *watchdogRecoveryFinish);
    }
}

} // namespace detail

std::shared_ptr<SessionExecutionControl> Realm::sessionExecutionControl() const {
    return state_->sessionExecutionControl;
}

void Realm::setWatchdogTimeout(std::chrono::milliseconds timeout) {
    requireOwnerThread();
    detail::requireValidWatchdogTimeout(timeout);
    if (state_->entryDepth > 0) {
        throw std::logic_error("Realm watchdog timeout cannot change during JavaScript execution");
    }
    state_->watchdogTimeout = timeout;
}

void Realm::setWatchdogRecoveryCallback(const ValueHandle& recover, const ValueHandle& fallback) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    facebook::jsi::Value step = detail::recoveryFunction(state, recover);
    std::optional<facebook::jsi::Value> finish;
    if (!fallback.empty()) {
        finish.emplace(detail::recoveryFunction(state, fallback));
    }
    state.watchdogRecoveryStep = std::move(step);
    state.watchdogRecoveryFinish = std::move(finish);
}

RealmTerminationPort Realm::terminationPort() const {
    return RealmTerminationPort(state_->termination);
}

void Realm::requestTermination(RealmTerminationCause cause) {
    (void)RealmTerminationPort(state_->termination).request(cause);
    // Whatever the request found: queued work is dropped and a sleeping worker realm wakes.
    state_->completion->close();
}

bool Realm::terminationRequested() const noexcept {
    return state_->termination->requested.load();
}

bool Realm::executionTerminating() const {
    const detail::RealmState& state = *state_;
    if (state.terminationRequested()) {
        return true;
    }
    return state.engine && (state.engine->fatallyTerminated() || state.engine->deadlineExpired());
}

} // namespace tovarin::js_runtime
