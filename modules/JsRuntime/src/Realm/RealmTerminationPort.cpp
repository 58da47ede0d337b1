#include "tovarin/js_runtime/RealmTermination.h"

#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include <utility>

namespace tovarin::js_runtime {

RealmTerminationPort::RealmTerminationPort(std::shared_ptr<detail::RealmTerminationState> state)
    : state_(std::move(state)) {}

bool RealmTerminationPort::open() const noexcept {
    if (!state_) {
        return false;
    }
    try {
        std::lock_guard lock(state_->mutex);
        return static_cast<bool>(state_->engineTerminationHook) && !state_->requested.load();
    } catch (...) {
        return false;
    }
}

bool RealmTerminationPort::request(RealmTerminationCause cause) const {
    if (!state_) {
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->engineTerminationHook || state_->requested.load()) {
            return false;
        }
        state_->requested.store(true);
        // Held under the mutex so that the realm cannot close its engine meanwhile; the hook only
        // marks the engine terminated and interrupts running script, safe from any thread.
        state_->engineTerminationHook();
    }
    Diagnostic diagnostic;
    diagnostic.realmId = state_->realmId;
    diagnostic.realmName = state_->realmName;
    diagnostic.phase = DiagnosticPhase::RealmTermination;
    diagnostic.message = cause.message.empty() ? std::string("Realm execution terminated") : std::string(cause.message);
    diagnostic.cause = std::string(cause.cause);
    diagnostic.moduleName = std::string(cause.moduleName);
    diagnostic.severity = cause.severity;
    if (state_->services && state_->services->diagnosticSink) {
        try {
            state_->services->diagnosticSink(diagnostic);
        } catch (...) {
            // A diagnostic sink never sees an exception escape back into the realm.
        }
    }
    return true;
}

} // namespace tovarin::js_runtime
