/*
 * Admits or refuses a session's work while pause reasons hold, and keeps a session clock that
 * stands still during a pause. Each scope links itself into a per-thread chain, takes a count on
 * the control unless an outer scope's count covers it, and undoes both when destroyed. Reasons,
 * counts and clock fields change under the control's mutex. A changed reason or a falling count
 * runs the pause accounting again, so the clock can stop as the last running work ends.
 */
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <algorithm>
#include <utility>

namespace tovarin::js_runtime {

thread_local SessionExecutionScope* SessionExecutionScope::current_ [[gnu::tls_model("initial-exec")]] =
    nullptr;

// The caller holds the mutex. Repeated calls within one pause change nothing, so pausedSince keeps
// the pause's first moment.
void SessionExecutionControl::updatePauseAccountingLocked() {
    // A session pause refuses new work at once but stops the clock only when running work ends.
    const bool shouldPause = systemSuspended || graphicsRecovery || (sessionPaused && runningWork == 0);
    if (shouldPause && !paused) {
        pausedSince = std::chrono::steady_clock::now();
        paused = true;
    } else if (!shouldPause && paused) {
        // Paused at 10 s and resumed at 14 s adds 4 s: sessionNow answers 10 s throughout the
        // pause and 16 s at 20 s.
        pausedTotal += std::chrono::steady_clock::now() - pausedSince;
        paused = false;
    }
}

void SessionExecutionControl::setPauseReason(bool& reason, bool value) {
    std::vector<std::shared_ptr<std::function<void()>>> callbacks;
    {
        std::lock_guard lock(mutex);
        if (reason == value) {
            return;
        }
        reason = value;
        updatePauseAccountingLocked();
        // Compacts the list in the same pass: `live` trails `entry`, and expired or empty
        // callbacks are overwritten or cut off at the end.
        auto live = subscribers.begin();
        for (auto& entry : subscribers) {
            std::shared_ptr<std::function<void()>> callback = entry.lock();
            if (callback && *callback) {
                callbacks.push_back(std::move(callback));
                if (&*live != &entry) {
                    *live = std::move(entry);
                }
                ++live;
            }
        }
        subscribers.erase(live, subscribers.end());
    }
    // Called without the lock, so a callback may query or change the control. The shared pointers
    // keep each callable alive even if its subscriber lets go meanwhile.
    for (const auto& callback : callbacks) {
        (*callback)();
    }
}

std::shared_ptr<std::function<void()>> SessionExecutionControl::subscribe(std::function<void()> callback) {
    auto subscription = std::make_shared<std::function<void()>>(std::move(callback));
    std::lock_guard lock(mutex);
    std::erase_if(subscribers, [](const std::weak_ptr<std::function<void()>>& entry) { return entry.expired(); });
    // The list holds a weak reference only, so dropping the returned pointer ends the
    // subscription.
    subscribers.push_back(subscription);
    return subscription;
}

bool SessionExecutionControl::anyPauseReason() {
    std::lock_guard lock(mutex);
    return anyPauseReasonLocked();
}

bool SessionExecutionControl::quiescent() {
    std::lock_guard lock(mutex);
    return anyPauseReasonLocked() && runningWork == 0 && runningRecoveryWork == 0;
}

std::chrono::steady_clock::time_point SessionExecutionControl::sessionNow() {
    std::lock_guard lock(mutex);
    const auto reading = paused ? pausedSince : std::chrono::steady_clock::now();
    return reading - std::chrono::duration_cast<std::chrono::steady_clock::duration>(pausedTotal);
}

SessionExecutionScope::SessionExecutionScope(const std::shared_ptr<SessionExecutionControl>& control,
                                             bool joinRunningWork, bool recoveryWork)
    : previous_(current_), recoveryWork_(recoveryWork) {
    SessionExecutionControl* const session = control.get();
    bool insideOrdinaryWork = false;
    for (const SessionExecutionScope* outer = previous_; outer != nullptr; outer = outer->previous_) {
        // An uncounted nested scope has an empty control_, so the walk passes over it and finds
        // the counted scope further out.
        if (outer->control_.get() == session && session != nullptr && outer->admitted_) {
            joinRunningWork = true;
            recoveryWork_ = recoveryWork_ || outer->recoveryWork_;
            insideOrdinaryWork = insideOrdinaryWork || !outer->recoveryWork_;
        }
    }
    // OPTIMIZATION: work nested in admitted ordinary work of the same session is admitted and
    // needs no count of its own (the outer count holds while it runs), so it takes no lock and
    // no reference to the control: a script callback from a native call enters here.
    if (session == nullptr || (insideOrdinaryWork && !recoveryWork_)) {
        admitted_ = true;
    } else {
        control_ = control;
        std::lock_guard lock(control_->mutex);
        // Recovery work asked for inside ordinary work of the session is refused, because the
        // outer scope holds runningWork above zero.
        if (recoveryWork_) {
            admitted_ = control_->graphicsRecovery && control_->runningWork == 0;
            if (admitted_) {
                ++control_->runningRecoveryWork;
            }
        } else if (!control_->anyPauseReasonLocked() || (joinRunningWork && control_->runningWork > 0)) {
            admitted_ = true;
            ++control_->runningWork;
        }
    }
    // A refused scope is linked too, so the destructor can restore previous_ unconditionally.
    // Scopes must therefore end in reverse order on the thread that made them.
    current_ = this;
}

SessionExecutionScope::~SessionExecutionScope() {
    current_ = previous_;
    if (control_ && admitted_) {
        std::lock_guard lock(control_->mutex);
        if (recoveryWork_) {
            --control_->runningRecoveryWork;
        } else {
            --control_->runningWork;
        }
        control_->updatePauseAccountingLocked();
    }
}

namespace detail {

std::function<std::chrono::steady_clock::time_point()>
chooseRealmClock(const std::shared_ptr<SessionExecutionControl>& control,
                 std::function<std::chrono::steady_clock::time_point()> optionClock) {
    if (control) {
        // The captured pointer keeps the control alive as long as the clock is; optionClock is
        // then ignored.
        return [control] { return control->sessionNow(); };
    }
    if (optionClock) {
        return optionClock;
    }
    return [] { return std::chrono::steady_clock::now(); };
}

} // namespace detail

} // namespace tovarin::js_runtime
