/*
 * Carries work from other threads to one owner thread, which runs it when it calls drain. Work
 * arrives either without a waiter or with a control block whose promise blocks the caller until a
 * result, an exception or a timeout. The mutex guards the queue, the open flag, the wake handler
 * and the cancellation reason, and is released before tasks or the wake handler run. An atomic
 * state in the control block decides whether the drain or a waiter that timed out gets a task.
 */
#include "tovarin/player_core/OwnerThreadTaskQueue.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <utility>

namespace tovarin::player_core {
namespace {

void callWakeHandler(const std::function<void()>& handler) {
    if (!handler) {
        return;
    }
    // The poster is a worker with nothing to report to; a failing wake must not lose its task.
    try {
        handler();
    } catch (...) {
    }
}

} // namespace

OwnerThreadTaskQueue::OwnerThreadTaskQueue(std::thread::id owner) : owner_(owner) {}

// Waiters still queued are released with the cancellation result instead of an unsettled promise.
OwnerThreadTaskQueue::~OwnerThreadTaskQueue() { cancel(cancellationReason_); }

// An empty task counts as success, even after cancel; otherwise false means the queue is closed
// and the task was not queued.
bool OwnerThreadTaskQueue::post(std::function<void()> task) {
    if (!task) {
        return true;
    }
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return false;
        }
        // Only the step from empty to non-empty wakes the owner: three posts before a drain give
        // one wake, since that drain takes all three.
        if (tasks_.empty()) {
            wake = wakeHandler_;
        }
        tasks_.push_back(Task{std::move(task), nullptr});
    }
    callWakeHandler(wake);
    return true;
}

void OwnerThreadTaskQueue::drain() {
    if (!isOwnerThread()) {
        return;
    }
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping lets tasks post more work without deadlock. Whatever they add waits for the
        // next drain, and triggers a new wake because the queue is now empty.
        batch.swap(tasks_);
    }
    for (Task& task : batch) {
        if (!task.control) {
            // One failing task must not drop the rest of the batch: a launch waiting on a later
            // completion would wait for ever.
            try {
                task.run();
            } catch (const std::exception& error) {
                spdlog::error("Owner-thread task failed: {}", error.what());
            } catch (...) {
                spdlog::error("Owner-thread task failed with a non-standard exception");
            }
            continue;
        }
        std::uint8_t expected = TaskControl::Queued;
        if (!task.control->state.compare_exchange_strong(expected, TaskControl::Running)) {
            // The waiter gave up before the task started.
            task.control->result.set_value(TaskResult{false, kTimeoutReason});
            continue;
        }
        try {
            task.run();
            // The state leaves Running before the promise is settled, so a released waiter never
            // sees its task as still running.
            task.control->state = TaskControl::Finished;
            task.control->result.set_value(TaskResult{true, {}});
        } catch (...) {
            task.control->state = TaskControl::Finished;
            task.control->result.set_exception(std::current_exception());
        }
    }
}

// Closes the queue for good and drops queued tasks without running them. A batch that drain has
// already taken is not affected.
void OwnerThreadTaskQueue::cancel(std::string reason) {
    std::deque<Task> taken;
    std::string storedReason;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        cancellationReason_ = reason.empty() ? std::string(kUnavailableReason) : std::move(reason);
        storedReason = cancellationReason_;
        taken.swap(tasks_);
    }
    for (Task& task : taken) {
        if (task.control) {
            std::uint8_t expected = TaskControl::Queued;
            task.control->state.compare_exchange_strong(expected, TaskControl::Abandoned);
            task.control->result.set_value(TaskResult{false, storedReason});
        }
    }
}

bool OwnerThreadTaskQueue::invokeSyncFor(std::function<void()> task, std::int64_t timeoutMs, std::string* error,
                                         TimeoutMode mode) {
    if (!task) {
        return true;
    }
    // Only the owner drains, so waiting here would block for ever. The task runs at once, ahead of
    // queued work, and its exceptions go straight to the caller.
    if (isOwnerThread()) {
        task();
        return true;
    }
    auto control = std::make_shared<TaskControl>();
    std::future<TaskResult> future = control->result.get_future();
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            if (error != nullptr) {
                *error = cancellationReason_.empty() ? std::string(kUnavailableReason) : cancellationReason_;
            }
            return false;
        }
        if (tasks_.empty()) {
            wake = wakeHandler_;
        }
        tasks_.push_back(Task{std::move(task), control});
    }
    callWakeHandler(wake);

    bool ready = true;
    // Zero or a negative timeout waits without limit.
    if (timeoutMs <= 0) {
        future.wait();
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        ready = future.wait_until(deadline) == std::future_status::ready;
    }
    if (ready) {
        TaskResult result = future.get(); // rethrows the task's exception
        if (result.ok) {
            return true;
        }
        if (error != nullptr) {
            *error = result.error.empty() ? std::string(kTimeoutReason) : result.error;
        }
        return false;
    }
    // A task already Running cannot be withdrawn, so a timeout does not prove that it had no
    // effect. With LeaveQueued, even an unstarted task stays and may run later.
    if (mode != TimeoutMode::LeaveQueued) {
        std::lock_guard lock(mutex_);
        std::uint8_t expected = TaskControl::Queued;
        if (control->state.compare_exchange_strong(expected, TaskControl::Abandoned)) {
            // A drain that already took it into its batch skips it by the state.
            for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
                if (it->control == control) {
                    tasks_.erase(it);
                    break;
                }
            }
        }
    }
    if (error != nullptr) {
        *error = kTimeoutReason;
    }
    return false;
}

void OwnerThreadTaskQueue::setWakeHandler(std::function<void()> handler) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wakeHandler_ = std::move(handler);
        // Tasks queued before a handler existed woke nobody, and later posts to a non-empty queue
        // stay silent, so the new handler is called here.
        if (open_ && !tasks_.empty()) {
            wake = wakeHandler_;
        }
    }
    callWakeHandler(wake);
}

bool OwnerThreadTaskQueue::isOwnerThread() const { return std::this_thread::get_id() == owner_; }

// Tasks in a batch that drain is still working through are not counted.
std::size_t OwnerThreadTaskQueue::queuedTaskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

} // namespace tovarin::player_core
