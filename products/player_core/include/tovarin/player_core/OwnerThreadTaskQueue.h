#pragma once

// The hand-off from worker threads to the owner thread (the process's main thread): workers post
// tasks, the owner runs them at its next drain, once per frame. Open from construction until the
// first cancel, which settles everything still queued and refuses later posts for good. Destroying
// the queue cancels it, so no waiter is left with an unsettled result.
//
// Any thread may post, cancel or call invokeSyncFor; only the owner drains. Every thread that may
// still post or wait must be finished before the queue is destroyed.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tovarin::player_core {

class OwnerThreadTaskQueue {
public:
    struct TaskResult {
        bool ok = false;
        std::string error; // empty when ok
    };

    // What a synchronous call does with its task when the wait times out.
    enum class TimeoutMode : std::uint8_t {
        CancelPending = 0, // withdraw the task if it has not started
        LeaveQueued = 1,   // leave it queued to run later; its result is dropped
    };

    static constexpr const char* kUnavailableReason = "engine-thread-unavailable";
    static constexpr const char* kTimeoutReason = "engine-thread-timeout";

    explicit OwnerThreadTaskQueue(std::thread::id owner);
    ~OwnerThreadTaskQueue();
    OwnerThreadTaskQueue(const OwnerThreadTaskQueue&) = delete;
    OwnerThreadTaskQueue& operator=(const OwnerThreadTaskQueue&) = delete;

    // Queues the task for the next drain. False (the task is destroyed unrun) once cancelled. An
    // empty task is not queued and gives true.
    bool post(std::function<void()> task);
    // On the owner thread: runs every task queued at the moment of the call, in order. A posted
    // task's exception is logged and the batch goes on; a synchronous task's exception goes to its
    // waiter. Elsewhere: does nothing.
    void drain();
    // Closes the queue for good and settles every queued task as cancelled with the reason (an
    // empty reason is stored as kUnavailableReason). Later calls replace the reason.
    void cancel(std::string reason);
    // Runs the task on the owner thread and waits up to `timeoutMs` (0 or less: no limit). True when
    // it ran and returned; false with the text in *error (when not null) otherwise; an exception of
    // the task is rethrown here. On the owner thread the task runs at once.
    bool invokeSyncFor(std::function<void()> task, std::int64_t timeoutMs, std::string* error,
                       TimeoutMode mode = TimeoutMode::CancelPending);
    // Called on the posting thread when the queue turns from empty to non-empty (an empty function
    // removes it).
    void setWakeHandler(std::function<void()> handler);

    [[nodiscard]] bool isOwnerThread() const;
    [[nodiscard]] std::size_t queuedTaskCount() const;

private:
    struct TaskControl {
        enum State : std::uint8_t { Queued = 0, Running = 1, Abandoned = 2, Finished = 3 };
        std::atomic<std::uint8_t> state{Queued};
        std::promise<TaskResult> result;
    };
    struct Task {
        std::function<void()> run;
        std::shared_ptr<TaskControl> control; // set only for synchronous calls
    };

    const std::thread::id owner_;
    mutable std::mutex mutex_;
    bool open_ = true;
    std::string cancellationReason_;
    std::deque<Task> tasks_;
    std::function<void()> wakeHandler_;
};

} // namespace tovarin::player_core
