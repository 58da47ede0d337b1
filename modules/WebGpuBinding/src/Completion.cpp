/*
 * Tracks asynchronous operations from registration to their end and runs their results on the
 * realm in a fixed order. An operation enters pendingAsync through registerAsync and leaves
 * through either deliverAsync or finishAsyncOwned; its atomic state decides which of them owns it.
 * Ready tasks get a sequence number in enqueue, and one posted drain runs them by that number.
 * completionMutex guards the operations and readyMutex the queue; tasks run with neither held, so
 * they may call back in.
 */
#include "GuestGpuSessionImpl.h"

#include "tovarin/js_runtime/Realm.h"

#include <algorithm>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;

// Returns true only if the operation was recorded. After device loss afterLoss is queued in its
// place; during teardown nothing is queued.
bool Impl::registerAsync(const std::shared_ptr<PendingAsync>& operation, Task afterLoss) {
    std::unique_lock lock(completionMutex);
    switch (state) {
    case GuestGpuSessionState::DeviceLost:
    case GuestGpuSessionState::RecoveryPrepared:
        // Released first because enqueue() can end in finishAsyncOwned(), which takes this mutex
        // itself.
        lock.unlock();
        if (afterLoss) {
            enqueue(std::move(afterLoss));
        }
        return false;
    case GuestGpuSessionState::TearingDown:
    case GuestGpuSessionState::TornDown:
        return false;
    default:
        break;
    }
    pendingAsync.emplace(operation->id, operation);
    dawnCallbacksOwed.fetch_add(1);
    guestCompletionsOwed.fetch_add(1);
    pendingHostCompletionCount.fetch_add(1);
    return true;
}

void Impl::deliverAsync(const std::shared_ptr<PendingAsync>& operation, js_runtime::Realm& target) {
    Task deliver;
    {
        const std::lock_guard lock(completionMutex);
        std::int32_t completed = 1;
        // Only the step from 1 to 2 wins. An operation already claimed by finishAsyncOwned() is at
        // 2, so its delivery is dropped here.
        if (!operation->state.compare_exchange_strong(completed, 2)) {
            return;
        }
        deliver = std::move(operation->deliver);
        operation->deliver = nullptr;
        operation->cancel = nullptr;
        operation->clearWaitingCompletion();
        pendingAsync.erase(operation->id);
    }
    // Lowered before the task runs, so code called by it no longer sees this operation as pending.
    pendingHostCompletionCount.fetch_sub(1);
    if (deliver) {
        deliver(target);
    }
}

void Impl::deferAsync(Task deliver, Task cancel, Task afterLoss) {
    auto operation = makeAsync<Task>("deferred", std::move(cancel), [](Task task) { return task; });
    if (registerAsync(operation, std::move(afterLoss))) {
        completeAsync(operation, std::move(deliver));
    }
}

void Impl::enqueue(Task task) {
    const std::uint64_t sequence = nextReadySequence.fetch_add(1);
    {
        const std::lock_guard lock(readyMutex);
        readyCompletions.emplace(sequence, std::move(task));
        // A drain already on its way will pick the task up, so at most one is posted at a time.
        if (drainPosted) {
            return;
        }
        drainPosted = true;
    }
    postDrain();
}

void Impl::postDrain() {
    const auto outcome = completionPort.post(realmGeneration, [weak = self](js_runtime::Realm& target) {
        if (auto session = weak.lock()) {
            session->impl().drain(target);
        }
    });
    if (outcome == js_runtime::CompletionPostOutcome::Posted) {
        return;
    }
    // The realm is gone: nothing may call script any more.
    std::map<std::uint64_t, Task> dropped;
    {
        const std::lock_guard lock(readyMutex);
        // Swapped out so that the tasks are destroyed after the lock is released.
        dropped.swap(readyCompletions);
        drainPosted = false;
    }
    dropped.clear();
    // Cancellations are skipped as well, since they are run against the realm.
    finishAsyncOwned(false);
}

void Impl::drain(js_runtime::Realm& target) {
    for (;;) {
        Task task;
        {
            const std::lock_guard lock(readyMutex);
            // Looks for the exact next number, not the lowest present. If 7 and 9 are queued while
            // 8 has its number but is not yet inserted, the loop runs 7 and stops; inserting 8
            // posts a new drain, which runs 8 and 9.
            auto next = readyCompletions.find(nextDeliverySequence);
            if (next == readyCompletions.end()) {
                drainPosted = false;
                return;
            }
            task = std::move(next->second);
            readyCompletions.erase(next);
            ++nextDeliverySequence;
        }
        try {
            task(target);
        } catch (...) {
            // The failed task is already out of the queue and is not retried. The rest need a new
            // drain, because the exception leaves this loop.
            bool more = false;
            {
                const std::lock_guard lock(readyMutex);
                more = !readyCompletions.empty();
                drainPosted = more;
            }
            if (more) {
                postDrain();
            }
            throw;
        }
    }
}

void Impl::finishAsyncOwned(bool runCancellations) {
    std::vector<std::shared_ptr<PendingAsync>> kept;
    {
        const std::lock_guard lock(completionMutex);
        for (auto& [id, operation] : pendingAsync) {
            // Claims each operation not yet at 2, so a delivery racing with this call cannot run
            // it as well.
            if (operation->state.exchange(2) != 2) {
                kept.push_back(operation);
            }
        }
        pendingAsync.clear();
    }
    std::vector<Task> cancellations;
    for (const std::shared_ptr<PendingAsync>& operation : kept) {
        Task cancel = std::move(operation->cancel);
        operation->cancel = nullptr;
        {
            const std::lock_guard lock(completionMutex);
            operation->clearWaitingCompletion();
        }
        operation->deliver = nullptr;
        if (runCancellations && cancel) {
            cancellations.push_back(std::move(cancel));
        }
        pendingHostCompletionCount.fetch_sub(1);
    }
    // Run last, once every claimed operation is detached and the count is settled.
    for (Task& cancel : cancellations) {
        cancel(realm);
    }
}

void Impl::holdCompletions(bool hold) {
    std::vector<std::function<void()>> replays;
    {
        const std::lock_guard lock(completionMutex);
        holdGuestCompletions = hold;
        if (hold) {
            return;
        }
        // Taken out under the lock and replayed after it, so a replay may take completionMutex
        // itself.
        replays.swap(heldCompletions);
    }
    for (const auto& replay : replays) {
        replay();
    }
}

std::vector<PendingHostCompletion> GuestGpuSession::outstandingHostCompletions() const {
    const std::int64_t now = Impl::steadyNanoseconds();
    std::vector<PendingHostCompletion> rows;
    const std::lock_guard lock(impl_->completionMutex);
    rows.reserve(impl_->pendingAsync.size());
    for (const auto& [id, operation] : impl_->pendingAsync) {
        // Nanoseconds to milliseconds: 2,500,000 becomes 2.5. The sort below puts the oldest
        // first.
        rows.push_back({operation->operation, id, static_cast<float>(now - operation->startedAt) / 1'000'000.0f});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ageMs > b.ageMs; });
    return rows;
}

std::uint64_t GuestGpuSession::pendingHostCompletions() const noexcept {
    // Read without the lock, so it can briefly differ from the size of pendingAsync:
    // deliverAsync() erases the entry first and lowers the count afterwards.
    return impl_->pendingHostCompletionCount.load();
}

std::uint64_t GuestGpuSession::guestCompletionsOwedByDawn() const noexcept {
    return impl_->guestCompletionsOwed.load();
}

void GuestGpuSession::holdGuestCompletionsForTesting(bool hold) { impl_->holdCompletions(hold); }

} // namespace tovarin::webgpu
