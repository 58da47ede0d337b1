// The blocking wait of a worker realm between pumps: it sleeps on the realm's completion state, so
// every post, external wake, engine work signal and close wakes it, and also wakes on a stop
// request, on a due timer and on every change of the session's pause reasons.

#include "Realm/RealmState.h"
#include "tovarin/js_runtime/EventLoopWait.h"
#include "tovarin/js_runtime/Realm.h"

#include <mutex>
#include <stdexcept>
#include <stop_token>

namespace tovarin::js_runtime {
namespace detail {
namespace {

thread_local void (*waitEnrollmentHook)(void*) noexcept = nullptr;
thread_local void* waitEnrollmentContext = nullptr;

void enrol() noexcept {
    if (waitEnrollmentHook != nullptr) {
        waitEnrollmentHook(waitEnrollmentContext);
    }
}

// Taking and releasing the mutex before signalling: a change made between the waiter's checks and
// its sleep still wakes it.
void wakeAllWaiters(CompletionState& completion) {
    { std::lock_guard lock(completion.mutex); }
    completion.wake.notify_all();
}

} // namespace

void EventLoopWaitTestAccess::setEnrollmentHook(void (*hook)(void*) noexcept, void* context) noexcept {
    waitEnrollmentHook = hook;
    waitEnrollmentContext = hook != nullptr ? context : nullptr;
}

} // namespace detail

EventLoopWaitResult Realm::waitForEventLoopWork(std::stop_token stop) {
    using TimePoint = std::chrono::steady_clock::time_point;
    requireOwnerThread();
    detail::RealmState& state = *state_;
    if (state.entryDepth > 0) {
        throw std::logic_error("Event-loop wait cannot run during JavaScript execution");
    }
    if (state.activeWorkBudget != nullptr) {
        throw std::logic_error("Event-loop wait cannot run while an event-loop pump is active");
    }
    if (state.realmClockSupplied) {
        throw std::logic_error("Blocking event-loop wait requires the default steady clock");
    }

    const std::shared_ptr<detail::CompletionState> completion = state.completion;
    const std::stop_callback onStop(stop, [completion] { detail::wakeAllWaiters(*completion); });
    const std::shared_ptr<SessionExecutionControl>& control = state.sessionExecutionControl;
    std::shared_ptr<std::function<void()>> subscription;
    if (control) {
        subscription = control->subscribe([completion] { detail::wakeAllWaiters(*completion); });
    }

    std::unique_lock lock(completion->mutex);
    for (;;) {
        if (!completion->open) {
            return EventLoopWaitResult::PortClosed;
        }
        if (stop.stop_requested()) {
            return EventLoopWaitResult::StopRequested;
        }
        if (control && control->anyPauseReason()) {
            detail::enrol();
            completion->wake.wait(lock);
            continue;
        }
        if (!completion->ready.empty() || !completion->deferred.empty() || !completion->releasedRoots.empty() ||
            completion->externalWakeBits != 0 || completion->engineWorkPending || state.microtasksPending) {
            return EventLoopWaitResult::WorkReady;
        }
        if (state.timerQueue.empty() || state.timerQueue.begin()->first.first == TimePoint::max()) {
            detail::enrol();
            completion->wake.wait(lock);
            continue;
        }
        const TimePoint deadline = state.timerQueue.begin()->first.first;
        if (state.monotonicNow() >= deadline) {
            return EventLoopWaitResult::TimerDue;
        }
        // The deadline in steady-clock time; the latest time point when paused or out of range.
        const TimePoint until = state.nextTimerDeadline().value_or(TimePoint::max());
        detail::enrol();
        if (until == TimePoint::max()) {
            completion->wake.wait(lock);
        } else {
            completion->wake.wait_until(lock, until);
        }
    }
}

} // namespace tovarin::js_runtime
