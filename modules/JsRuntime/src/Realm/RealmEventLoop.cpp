// The realm's frame pump: microtask checkpoints, the mailbox of completions and message tasks,
// per-pump work budgets and their warnings, the heap-tripwire report and the realm clock.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tovarin::js_runtime {
namespace detail {
namespace {

// A script callback queued with Realm::postMessageTask. A type of its own so that the mailbox can
// tell message tasks from other completions by the stored target.
struct MessageTask {
    // Holding the handle keeps the function reachable for as long as the task waits in the
    // mailbox.
    ValueHandle callback;

    void operator()(Realm& realm) const {
        // Checked again when the task runs, since the realm's condition may have changed since it
        // was queued. Whatever this or the call throws is caught in `RealmState::drainMailbox`.
        realm.requireExecutionAllowed();
        (void)realm.call(callback, {});
    }
};

// `target` matches the exact stored type, so a lambda that wraps a `MessageTask` would count as an
// ordinary completion, and so does an empty function.
bool isMessageTask(const std::function<void(Realm&)>& completion) noexcept {
    return completion.target<MessageTask>() != nullptr;
}

// Makes `budget` the active one for the lifetime of this object.
class ActiveBudget {
public:
    // Keeps the budget's address, so the budget must be declared before this object and outlive
    // it.
    ActiveBudget(RealmState& state, WorkBudget& budget) : state_(state) { state_.activeWorkBudget = &budget; }
    // Resets to null instead of restoring an earlier budget, so two of these must not nest.
    // Callers look at `activeWorkBudget` before creating one.
    ~ActiveBudget() { state_.activeWorkBudget = nullptr; }
    ActiveBudget(const ActiveBudget&) = delete;
    ActiveBudget& operator=(const ActiveBudget&) = delete;

private:
    RealmState& state_;
};

Diagnostic loopDiagnostic(DiagnosticPhase phase, DiagnosticSeverity severity, std::string message,
                          std::string cause = {}) {
    Diagnostic diagnostic;
    diagnostic.phase = phase;
    diagnostic.severity = severity;
    diagnostic.message = std::move(message);
    diagnostic.cause = std::move(cause);
    return diagnostic;
}

} // namespace

// Copies the limits as they stand now: a limit changed later affects the next budget, not one
// already in use.
WorkBudget RealmState::makeWorkBudget() const {
    WorkBudget budget;
    budget.remainingTasks = nativeTaskLimit;
    budget.remainingMicrotasks = microtaskLimit;
    budget.remainingTimers = timerLimit;
    budget.remainingAnimationFrames = animationFrameLimit;
    return budget;
}

// Warns once per kind and budget. The flags live in the budget, so a second hit in the same pump
// stays silent while the next pump can warn again.
void RealmState::reportQuota(QuotaKind kind, WorkBudget& budget) {
    bool& reported = budget.reported[static_cast<std::size_t>(kind)];
    if (reported) {
        return;
    }
    // Set before emitting, so that reaching this again from the emit with the same budget does not
    // warn twice.
    reported = true;
    const QuotaText text = quotaText(kind);
    emit(loopDiagnostic(DiagnosticPhase::EventLoop, DiagnosticSeverity::Warning, text.message, text.cause));
}

// Claims a crossing with an atomic exchange, so one crossing gives one warning however many
// checkpoints follow. The snapshot's outcome is looked at only after a crossing has been claimed.
void RealmState::consumeHeapTripwire() {
    if (!heapTripwire->crossed.exchange(false)) {
        return;
    }
    emit(loopDiagnostic(DiagnosticPhase::Heap, DiagnosticSeverity::Warning,
                        "Realm heap tripwire crossed after garbage collection", "heap-tripwire"));
    if (!heapTripwire->snapshotDone.exchange(false)) {
        return;
    }
    if (heapTripwire->snapshotFailedUnknown || heapTripwire->snapshotError) {
        // The unknown-failure flag wins over the error code, which may hold nothing useful in that
        // case.
        const std::string reason = heapTripwire->snapshotFailedUnknown ? std::string("unknown snapshot failure")
                                                                       : heapTripwire->snapshotError.message();
        emit(loopDiagnostic(DiagnosticPhase::Heap, DiagnosticSeverity::Warning,
                            "Heap tripwire snapshot failed for " + heapTripwire->snapshotPathUtf8 + ": " + reason,
                            "heap-tripwire-snapshot-failed"));
    } else {
        // Integer division drops the fraction: 2'500'000 ns is written as duration_ms=2.
        emit(loopDiagnostic(DiagnosticPhase::Heap, DiagnosticSeverity::Warning,
                            "Heap tripwire snapshot written to " + heapTripwire->snapshotPathUtf8 +
                                " | duration_ms=" + std::to_string(heapTripwire->snapshotNanos.load() / 1'000'000),
                            "heap-tripwire-snapshot"));
    }
}

// Turns the realm clock into one that does not step back: readings of 10, 8 and 12 come out as 10,
// 10 and 12.
std::chrono::steady_clock::time_point RealmState::monotonicNow() {
    const auto reading = realmClock();
    if (reading > lastClockReading) {
        lastClockReading = reading;
    }
    return lastClockReading;
}

// Whole nanoseconds are divided as a double, which keeps fractions of a millisecond: 1'500'000 ns
// gives 1.5.
double RealmState::nowMilliseconds() {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(monotonicNow() - clockOrigin).count();
    return static_cast<double>(nanos) / 1'000'000.0;
}

// True if one of three sources has work: a drain that stopped early, work flagged through the
// completion state, or the engine itself. The lock is released before the engine is asked.
bool RealmState::microtaskDrainNeeded() const {
    if (microtasksPending) {
        return true;
    }
    {
        std::lock_guard lock(completion->mutex);
        if (completion->engineWorkPending) {
            return true;
        }
    }
    return !engine->microtaskDrainIdle();
}

void RealmState::checkpoint() {
    // A pump checkpoints at its start and after each completion, and most completions end with
    // an entry that checkpointed already: those drains would run nothing.
    if (!microtaskDrainNeeded()) {
        releaseRoots();
        consumeHeapTripwire();
        // Called directly because no drain runs on this path; on the other one `drainMicrotasks`
        // notifies the observers as it returns.
        notifyCheckpointObservers();
        return;
    }
    if (activeWorkBudget != nullptr) {
        drainMicrotasks(*activeWorkBudget);
    } else {
        // Outside a pump the checkpoint gets a full budget of its own, so it is still bounded by
        // the realm's microtask limit.
        WorkBudget fresh = makeWorkBudget();
        drainMicrotasks(fresh);
    }
    releaseRoots();
    consumeHeapTripwire();
}

// Observers may lead back to a checkpoint; the flag makes that inner call return at once instead
// of starting a second round.
void RealmState::notifyCheckpointObservers() noexcept {
    if (checkpointObservers.empty() || notifyingCheckpointObservers) {
        return;
    }
    notifyingCheckpointObservers = true;
    for (std::size_t i = 0; i < checkpointObservers.size(); ++i) {
        if (checkpointObservers[i].second) {
            // The function is noexcept, so an escaping exception would end the process. Swallowing
            // it here also lets the remaining observers run.
            try {
                checkpointObservers[i].second();
            } catch (...) {
            }
        }
    }
    notifyingCheckpointObservers = false;
    // Removal during the round only empties an entry, which keeps the indexes of the loop valid;
    // the emptied entries are erased here.
    std::erase_if(checkpointObservers, [](const auto& entry) { return !entry.second; });
}

// Returns true only when the engine reports its queue empty. False covers a session that was not
// admitted, termination, a spent budget and an engine that stopped with work left.
bool RealmState::drainMicrotasks(WorkBudget& budget) {
    // However the drain ends, the task that led to it has ended.
    struct Ended {
        RealmState& state;
        // Declared before the session scope and therefore destroyed after it: observers run once
        // that scope has closed, also when admission was refused.
        ~Ended() { state.notifyCheckpointObservers(); }
    } ended{*this};
    SessionExecutionScope session(sessionExecutionControl);
    if (!session.admitted()) {
        return false;
    }
    {
        std::lock_guard lock(completion->mutex);
        // Cleared before the draining starts, so work flagged meanwhile stays visible to the next
        // `microtaskDrainNeeded`.
        completion->engineWorkPending = false;
    }
    constexpr bool kWholeQueuePerDrain = RealmEngine::drainsWholeMicrotaskQueue();
    // With 3 microtasks left and a queue that does not empty, three steps bring the budget to 0
    // and the loop ends with the rest pending. A step that throws leaves `emptied` false and is
    // charged like the others.
    while (budget.remainingMicrotasks > 0 && !terminationRequested()) {
        bool emptied = false;
        try {
            emptied = invokeJs(
                *this, DiagnosticPhase::Microtask, {}, [this] { return runtime().drainMicrotasks(1); }, false);
        } catch (const JsException&) {
            // Reported by the guard; an unfinished step.
        } catch (const RealmExecutionTerminated&) {
            break;
        } catch (const std::exception& error) {
            emit(loopDiagnostic(DiagnosticPhase::Microtask, DiagnosticSeverity::Error, error.what()));
        } catch (...) {
            emit(loopDiagnostic(DiagnosticPhase::Microtask, DiagnosticSeverity::Error,
                                "Microtask threw a non-standard exception"));
        }
        releaseRoots();
        consumeHeapTripwire();
        if (emptied) {
            // The step that empties the queue returns before the decrement and costs nothing.
            microtasksPending = false;
            return true;
        }
        --budget.remainingMicrotasks;
        // An engine that takes the whole queue per call gets one attempt here; what remains waits
        // for a later drain.
        if (kWholeQueuePerDrain) {
            break;
        }
    }
    if (!terminationRequested()) {
        // Makes `drainMailbox` finish these microtasks before it starts another task.
        microtasksPending = true;
        reportQuota(QuotaKind::Microtasks, budget);
    }
    return false;
}

// Runs queued tasks one at a time, each followed by a checkpoint, and returns how many were
// started, including those that threw. Deferred message tasks are not counted.
std::uint64_t RealmState::drainMailbox(WorkBudget& budget) {
    std::uint64_t ran = 0;
    releaseRoots();
    {
        std::lock_guard lock(completion->mutex);
        // Tasks put off by an earlier drain rejoin behind those already ready, in their own order.
        // This happens once per drain, so a task deferred below is not picked up again by the same
        // loop.
        while (!completion->deferred.empty()) {
            completion->ready.push_back(std::move(completion->deferred.front()));
            completion->deferred.pop_front();
        }
    }
    const CompletionPort ownPort(completion);
    for (;;) {
        if (terminationRequested()) {
            break;
        }
        // Leftover microtasks go before the next task. If they cannot be finished, or finishing
        // them used up the budget, the tasks stay queued.
        if (microtasksPending && (!drainMicrotasks(budget) || budget.remainingMicrotasks == 0)) {
            break;
        }
        // Admission is asked for each task, and before it is popped, so a refusal leaves the task
        // in the queue.
        SessionExecutionScope session(sessionExecutionControl);
        if (!session.admitted()) {
            break;
        }
        std::function<void(Realm&)> next;
        {
            std::lock_guard lock(completion->mutex);
            if (completion->ready.empty()) {
                break;
            }
            // With no tasks left in the budget, a native completion stays at the front and ends
            // the drain. A message task is still popped, so that it can be deferred below.
            if (budget.remainingTasks == 0 && !isMessageTask(completion->ready.front())) {
                break;
            }
            // Moved out under the lock but run after it is released, because the task may post to
            // this mailbox and take the same mutex.
            next = std::move(completion->ready.front());
            completion->ready.pop_front();
        }
        const bool messageTask = isMessageTask(next);
        // The time is checked before a task starts, so the last one may overrun. Three tasks of
        // 1.5 ms add up to 4.5 ms: the third still starts at 3 ms, the fourth is deferred. Native
        // completions behind it can go on running while tasks remain.
        if (messageTask && (budget.remainingTasks == 0 || budget.messageTaskNanos > 3'999'999)) {
            // Message tasks yield to the next drain once the task count or their time share is
            // spent; dropped if the port closed meanwhile.
            (void)ownPort.postDeferred(realmGeneration, std::move(next));
            continue;
        }
        --budget.remainingTasks;
        ++ran;
        const auto started = std::chrono::steady_clock::now();
        try {
            next(realm);
        } catch (const JsException&) {
            // Reported by the guard.
        } catch (const RealmExecutionTerminated&) {
        } catch (const std::exception& error) {
            emit(loopDiagnostic(DiagnosticPhase::NativeCompletion, DiagnosticSeverity::Error, error.what()));
        } catch (...) {
            emit(loopDiagnostic(DiagnosticPhase::NativeCompletion, DiagnosticSeverity::Error,
                                "Native completion threw a non-standard exception"));
        }
        next = nullptr; // captured resources go before the checkpoint
        if (!terminationRequested()) {
            checkpoint();
        }
        if (messageTask) {
            // Measured after the checkpoint, so microtasks started by a message task count towards
            // its time share.
            budget.messageTaskNanos +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        }
        if (microtasksPending || budget.remainingMicrotasks == 0) {
            break;
        }
    }
    // Using up the count exactly is no reason to warn: a limit of 5 with 5 tasks run and an empty
    // ready queue stays silent. The queue is read under the lock and the warning emitted after it.
    if (!terminationRequested() && budget.remainingTasks == 0) {
        bool workLeft = false;
        {
            std::lock_guard lock(completion->mutex);
            workLeft = !completion->ready.empty();
        }
        if (workLeft) {
            reportQuota(QuotaKind::Tasks, budget);
        }
    }
    return ran;
}

// Runs one frame in fixed order: checkpoint, mailbox, timers, animation frames. All draw on one
// budget, so microtasks used early leave fewer for later stages.
FramePumpResult RealmState::pumpFrame(FramePumpOptions options) {
    if (entryDepth > 0) {
        throw std::logic_error("Event-loop frame pump cannot run during JavaScript execution");
    }
    // While the session is paused nothing runs, not even the checkpoint, and queued work stays
    // where it is.
    if (sessionExecutionControl && sessionExecutionControl->anyPauseReason()) {
        return {};
    }
    WorkBudget budget = makeWorkBudget();
    if (activeWorkBudget != nullptr) {
        throw std::logic_error("Event-loop frame pump is already active");
    }
    const ActiveBudget active(*this, budget);
    FramePumpResult result;
    // Returns a copy of `result` as it stands at the call, so fields must be set before it.
    const auto finish = [this, &result] {
        releaseRoots();
        consumeHeapTripwire();
        return result;
    };

    checkpoint();
    if (terminationRequested()) {
        return finish();
    }
    result.mailboxCompletions = drainMailbox(budget);
    if (terminationRequested()) {
        return finish();
    }
    result.timerCallbacks = drainTimers(budget);
    // Termination during the timers leaves `completed` unset, yet the counts so far are returned.
    // Skipping animation frames on request still counts as a completed frame.
    if (!terminationRequested()) {
        if (!options.skipAnimationFrames) {
            result.animationFrameCallbacks = drainAnimationFrames(budget);
        }
        result.completed = true;
    }
    return finish();
}

} // namespace detail

std::uint32_t Realm::takeExternalWakeBits() {
    requireOwnerThread();
    std::lock_guard lock(state_->completion->mutex);
    // Read and cleared in one step under the lock: each bit is handed out once, and one set
    // afterwards waits for the next call.
    return std::exchange(state_->completion->externalWakeBits, 0u);
}

bool Realm::hasReadyNativeCompletions() const {
    requireOwnerThread();
    const detail::CompletionState& completion = *state_->completion;
    std::lock_guard lock(state_->completion->mutex);
    // Deferred message tasks count as ready, since the next drain takes them up.
    return completion.engineWorkPending || !completion.ready.empty() || !completion.deferred.empty();
}

void Realm::postMessageTask(ValueHandle callback) {
    requireExecutionAllowed();
    std::function<void(Realm&)> task = detail::MessageTask{std::move(callback)};
    detail::CompletionState& completion = *state_->completion;
    bool queued = false;
    {
        std::lock_guard lock(completion.mutex);
        // A closed mailbox, or one that belongs to another realm generation, refuses the task
        // without an error to the caller.
        if (completion.open && completion.realmGeneration == state_->realmGeneration) {
            completion.ready.push_back(std::move(task));
            queued = true;
        }
    }
    if (queued) {
        // Notified after the lock is released, so the woken thread does not block on it straight
        // away.
        completion.wake.notify_one();
    }
    // Otherwise `task` is dropped here, after the lock: its handle records the released root.
}

std::uint64_t Realm::addCheckpointObserver(std::function<void()> observer) {
    requireOwnerThread();
    const std::uint64_t id = state_->nextCheckpointObserver++;
    state_->checkpointObservers.emplace_back(id, std::move(observer));
    return id;
}

// An unknown id changes nothing. During a notification round the entry is only emptied, and
// `notifyCheckpointObservers` erases it at the end.
void Realm::removeCheckpointObserver(std::uint64_t id) noexcept {
    if (!state_) {
        return;
    }
    auto& observers = state_->checkpointObservers;
    for (auto& entry : observers) {
        if (entry.first == id) {
            entry.second = nullptr;
        }
    }
    if (!state_->notifyingCheckpointObservers) {
        std::erase_if(observers, [](const auto& entry) { return !entry.second; });
    }
}

FramePumpResult Realm::pumpFrame() {
    return pumpFrame(FramePumpOptions{});
}

FramePumpResult Realm::pumpFrame(FramePumpOptions options) {
    requireExecutionAllowed();
    return state_->pumpFrame(options);
}

void Realm::drainMicrotasks() {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    if (state.entryDepth > 0) {
        throw std::logic_error("Realm microtasks cannot drain during JavaScript execution");
    }
    // A call from a native completion inside a pump has no script on the stack and gets this far.
    // It shares the pump's budget and so gains no extra microtasks.
    if (state.activeWorkBudget != nullptr) {
        state.drainMicrotasks(*state.activeWorkBudget);
        return;
    }
    detail::WorkBudget budget = state.makeWorkBudget();
    const detail::ActiveBudget active(state, budget);
    state.drainMicrotasks(budget);
}

std::uint64_t Realm::drainMailbox() {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    if (state.entryDepth > 0) {
        throw std::logic_error("Realm mailbox cannot drain during JavaScript execution");
    }
    if (state.activeWorkBudget != nullptr) {
        return state.drainMailbox(*state.activeWorkBudget);
    }
    detail::WorkBudget budget = state.makeWorkBudget();
    // Made active so that the checkpoints after each task draw on this same budget instead of a
    // fresh one each.
    const detail::ActiveBudget active(state, budget);
    return state.drainMailbox(budget);
}

} // namespace tovarin::js_runtime

namespace tovarin::js_runtime {

std::size_t Realm::writeCodeCacheAfterFirstUse() {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    if (state.entryDepth > 0) {
        throw std::logic_error("Realm code cache cannot be written during JavaScript execution");
    }
    return state.engine->writeCodeCacheAfterFirstUse();
}

IdleCollection Realm::collectGarbageWhileIdle() {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    if (state.entryDepth > 0) {
        throw std::logic_error("Realm heap cannot be collected for idleness during JavaScript execution");
    }
    IdleCollection collection;
    // Read on both sides of the collection, so the caller can work out what was freed from the
    // difference.
    collection.usedBytesBefore = state.engine->allocatedBytes();
    state.engine->collectGarbageWhileIdle();
    collection.usedBytesAfter = state.engine->allocatedBytes();
    return collection;
}

bool Realm::collectBetweenFrames() {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    if (state.entryDepth > 0) {
        throw std::logic_error("Realm cannot collect between frames during JavaScript execution");
    }
    return state.engine->collectYoungGenerationBetweenFrames();
}

} // namespace tovarin::js_runtime
