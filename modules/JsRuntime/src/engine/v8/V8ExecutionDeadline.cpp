// The execution deadline: a watchdog thread per runtime that terminates script whose armed deadline
// has passed, time credited back for compilation and cache work and for the time the running thread
// waited for a processor, permanent termination and the heap limit.

#include "engine/v8/V8JsiRuntime.h"

#include "tovarin/js_runtime/ExecutionInterrupt.h"

#include "os/ThreadSchedStat.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

namespace tovarin::js_runtime {
namespace {
thread_local const std::atomic<bool>* currentInterruptFlag = nullptr;
} // namespace

const std::atomic<bool>* currentExecutionInterruptFlag() noexcept {
    return currentInterruptFlag;
}

const std::atomic<bool>* detail::exchangeExecutionInterruptFlag(const std::atomic<bool>* flag) noexcept {
    return std::exchange(currentInterruptFlag, flag);
}

} // namespace tovarin::js_runtime

namespace tovarin::js_runtime::v8_engine {
namespace {

std::int64_t steadyNanoseconds(std::chrono::steady_clock::time_point point) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
}

std::int64_t nowNanoseconds() {
    return steadyNanoseconds(std::chrono::steady_clock::now());
}

std::chrono::steady_clock::time_point steadyPoint(std::int64_t nanoseconds) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(nanoseconds)));
}

// The calling thread's run-queue wait (ns); an entry arms on every call, so the file stays open.
std::int64_t ownQueuedNanoseconds() {
    thread_local os::ThreadSchedStat file;
    const std::optional<os::ThreadTimes> times = file.read();
    return times ? times->queued : -1;
}

std::int64_t queuedNanosecondsOf(int thread) {
    const std::optional<os::ThreadTimes> times = os::ThreadSchedStat(thread).read();
    return times ? times->queued : -1;
}

// On a loaded machine a ready script thread can wait seconds for a processor; that wait moves the
// deadline, so the limit measures the script's own running and blocking. True when it moved past now.
bool creditRunQueueWait(DeadlineState& state, std::int64_t now) {
    if (state.queuedAtArm < 0) {
        return false;
    }
    const std::int64_t queued = queuedNanosecondsOf(state.ownerThread);
    if (queued <= state.queuedAtArm) {
        return false;
    }
    state.deadline += queued - state.queuedAtArm;
    state.queuedAtArm = queued;
    return now < state.deadline;
}

// The watchdog's loop: one absolute wait on the monotonic clock per armed deadline, no polling.
void watchdogLoop(DeadlineState& state) {
    std::unique_lock lock(state.mutex);
    while (!state.stop) {
        if (!state.armed) {
            state.waitingUntil = INT64_MAX;
            state.wakeCondition.wait(lock);
            continue;
        }
        state.waitingUntil = state.deadline;
        state.wakeCondition.wait_until(lock, steadyPoint(state.deadline));
        if (const std::int64_t now = nowNanoseconds();
            !state.stop && state.armed && now >= state.deadline && !creditRunQueueWait(state, now)) {
            state.armed = false;
            state.expired = true;
            state.interrupted.store(true);
            state.terminationRequested = true;
            state.isolate->TerminateExecution();
        }
    }
}

} // namespace

void V8JsiRuntime::startWatchdog() {
    DeadlineState& state = *deadline_;
    state.thread = std::thread([&state] { watchdogLoop(state); });
}

void V8JsiRuntime::stopWatchdog() noexcept {
    DeadlineState& state = *deadline_;
    {
        std::lock_guard lock(state.mutex);
        state.stop = true;
        state.armed = false;
        if (state.interruptFlagInstalled) {
            (void)detail::exchangeExecutionInterruptFlag(state.previousInterruptFlag);
            state.interruptFlagInstalled = false;
        }
    }
    state.wakeCondition.notify_all();
    if (state.thread.joinable()) {
        state.thread.join();
    }
}

void V8JsiRuntime::requestTerminationLocked() noexcept {
    deadline_->terminationRequested = true;
    isolate_->TerminateExecution();
}

void V8JsiRuntime::cancelTerminationLocked() noexcept {
    deadline_->terminationRequested = false;
    isolate_->CancelTerminateExecution();
}

void V8JsiRuntime::armExecutionDeadline(std::uint64_t milliseconds) {
    DeadlineState& state = *deadline_;
    thread_local const int thread = os::currentThreadId();
    const std::int64_t queued = ownQueuedNanoseconds();
    {
        std::lock_guard lock(state.mutex);
        state.ownerThread = thread;
        state.queuedAtArm = queued;
        if (state.permanentlyTerminated) {
            // The engine forgets a termination once script has unwound from it; ask again so that
            // a permanently terminated runtime never runs the new entry.
            requestTerminationLocked();
        } else if (state.expired) {
            // A previous expiry must not kill the new entry.
            cancelTerminationLocked();
        }
        state.armed = true;
        state.expired = false;
        state.interrupted.store(state.permanentlyTerminated);
        if (!state.interruptFlagInstalled) {
            state.previousInterruptFlag = detail::exchangeExecutionInterruptFlag(&state.interrupted);
            state.interruptFlagInstalled = true;
        }
        const std::uint64_t capped = std::min<std::uint64_t>(milliseconds, 9'000'000'000'000ull);
        state.deadline = nowNanoseconds() + static_cast<std::int64_t>(capped) * 1'000'000;
        // Every outermost entry arms a deadline; waking the watchdog each time costs more than
        // the entry itself. A wait that ends before the new deadline re-reads it then.
        if (state.deadline >= state.waitingUntil) return;
    }
    state.wakeCondition.notify_all();
}

// The watchdog is not woken: its timed wait ends at the old deadline and finds nothing armed.
void V8JsiRuntime::disarmExecutionDeadline() noexcept {
    DeadlineState& state = *deadline_;
    std::lock_guard lock(state.mutex);
    if (state.interruptFlagInstalled) {
        (void)detail::exchangeExecutionInterruptFlag(state.previousInterruptFlag);
        state.interruptFlagInstalled = false;
    }
    state.armed = false;
    if (state.expired && !state.permanentlyTerminated) {
        cancelTerminationLocked();
    }
}

void V8JsiRuntime::creditExecutionDeadline(std::chrono::steady_clock::time_point since) noexcept {
    const std::int64_t credit = nowNanoseconds() - steadyNanoseconds(since);
    if (credit <= 0) {
        return;
    }
    DeadlineState& state = *deadline_;
    {
        std::lock_guard lock(state.mutex);
        if (state.permanentlyTerminated || !(state.armed || state.expired)) {
            return;
        }
        deadlineCredit_.fetch_add(credit);
        state.deadline += credit;
        if (state.expired && nowNanoseconds() < state.deadline) {
            // The expiry came from time that no longer counts.
            state.armed = true;
            state.expired = false;
            state.interrupted.store(false);
            cancelTerminationLocked();
        }
    }
    state.wakeCondition.notify_all();
}

std::int64_t V8JsiRuntime::executionDeadlineCredit() const noexcept {
    return deadlineCredit_.load();
}

bool V8JsiRuntime::deadlineExpired() const {
    std::lock_guard lock(deadline_->mutex);
    return deadline_->expired;
}

bool V8JsiRuntime::permanentlyTerminated() const {
    std::lock_guard lock(deadline_->mutex);
    return deadline_->permanentlyTerminated;
}

void V8JsiRuntime::requestPermanentTermination() noexcept {
    std::lock_guard lock(deadline_->mutex);
    deadline_->permanentlyTerminated = true;
    deadline_->interrupted.store(true);
    requestTerminationLocked();
}

bool V8JsiRuntime::terminationPending() const {
    if (isolate_->IsExecutionTerminating()) {
        return true;
    }
    return deadline_->terminationRequested.load();
}

void V8JsiRuntime::throwIfTerminationPending() const {
    if (terminationPending()) {
        throw V8TerminationSignal{};
    }
}

void V8JsiRuntime::throwIfTerminationPendingAtBoundary() const {
    if (!terminationPending()) {
        return;
    }
    throw facebook::jsi::JSINativeException(std::string(terminationMessage()));
}

facebook::jsi::Value V8JsiRuntime::completeAtBoundary(v8::Local<v8::Value> result) {
    throwIfTerminationPendingAtBoundary();
    maybeFireHeapTripwire();
    return toJsi(result);
}

// Runs inside a collection on the owner thread. The extra room, granted once, lets the engine unwind
// the script it is about to terminate instead of failing the whole process; a script that still
// grows after that gets no more.
std::size_t V8JsiRuntime::nearHeapLimitCallback(void* data, std::size_t currentHeapLimit,
                                                std::size_t /*initialHeapLimit*/) {
    auto* runtime = static_cast<V8JsiRuntime*>(data);
    if (runtime->heapLimitReached_) return currentHeapLimit;
    spdlog::error("V8 heap limit reached | used_bytes={} | terminating the realm", currentHeapLimit);
    runtime->heapLimitReached_ = true;
    {
        std::lock_guard lock(runtime->deadline_->mutex);
        runtime->deadline_->permanentlyTerminated = true;
        runtime->deadline_->interrupted.store(true);
        runtime->requestTerminationLocked();
    }
    return currentHeapLimit + currentHeapLimit / 4 + 8 * 1024 * 1024;
}

} // namespace tovarin::js_runtime::v8_engine
