#pragma once

// The command ring of one WebGL context and the GL thread that drains it. The realm thread posts
// batched operations (not waited for) and waited tasks; the GL thread runs them in posting order,
// alone owns the context's EGL and GL state, and between entries polls the texture-source pins.
//
// Credit: a post needs one free slot and room for its cost in the byte budget; a poster without
// credit blocks until an entry finishes or the queue closes. A failure escaping a posted entry is
// stored and surfaces from the next waited call (or flush) of another thread, once.
//
// Threads: any thread may post, flush and wait; the GL thread runs entries and the retirement poll.
// Lock order: the queue lock and the retirement lock are never held together; the execution-domain
// guard is innermost.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovarin::webgl {

// A GL thread that did not answer within the queue's deadline: its context is given up.
struct GlThreadStalled : std::runtime_error {
    GlThreadStalled() : std::runtime_error("The GL thread did not answer in time") {}
};

// A wait on the GL thread sleeps in slices of this length and, between them, asks whether the
// process is stopping or the waiting script was interrupted (its realm's watchdog or termination):
// either gives the wait up as its deadline would, so that the page's task returns and the player's
// loop sees the stop, and script the watchdog ended does not hold its thread for the GL deadline.
inline constexpr std::chrono::milliseconds kGlWaitSlice{10};
// The process's stop test, asked between slices (none: never stopping).
void setGlWaitStopTest(bool (*stopRequested)() noexcept) noexcept;
[[nodiscard]] bool glWaitCutShort() noexcept;

// One deadline for a whole synchronous call of the page on this thread: every wait within it
// (queue credit, the work queued before it, the call's own answer, a second call it makes) ends by
// the deadline the outermost scope set, so waits never add up. Nested scopes keep the outer one's.
class GlCallDeadline {
public:
    explicit GlCallDeadline(std::chrono::nanoseconds bound) noexcept;
    ~GlCallDeadline();
    GlCallDeadline(const GlCallDeadline&) = delete;
    GlCallDeadline& operator=(const GlCallDeadline&) = delete;
    // The deadline of the scope open on this thread, else the clock's end.
    [[nodiscard]] static std::chrono::steady_clock::time_point current() noexcept;

private:
    bool outermost_ = false;
};

// Waits on `cv` until `done` or `deadline`, in slices, giving up after a slice once the wait is cut
// short (an answer within a slice still counts); true when `done` held.
template <class Lock, class Done>
bool waitInSlices(std::condition_variable& cv, Lock& lock, std::chrono::steady_clock::time_point deadline,
                  Done done) {
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto slice = deadline - now < kGlWaitSlice ? deadline : now + kGlWaitSlice;
        if (!cv.wait_until(lock, slice, done) && glWaitCutShort()) {
            return false;
        }
    }
    return true;
}

// The result of one call run on another thread, handed to its waiter. Unlike a future's shared state
// it gives the waiter sole ownership of a failure: the exception is then released on the thread that
// reads it, never concurrently by the thread that raised it.
template <class R>
class WaitedCall {
public:
    template <class F>
    void run(F& f) noexcept {
        int queued = kQueued;
        if (!state_.compare_exchange_strong(queued, kRunning)) {
            return; // its waiter gave up on it before it began
        }
        std::exception_ptr error;
        std::optional<Stored> value;
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                value.emplace();
            } else {
                value.emplace(f());
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            error_ = std::move(error);
            value_ = std::move(value);
            done_ = true;
        }
        finished_.notify_all();
    }

    // As waitUntil, for a call whose job owns all it uses: one that began by `deadline` gets
    // `lateCall` and then until `graceEnd` to answer, and is given up after that (GlThreadStalled).
    // `late` is true once `lateCall` was called.
    R waitGivingUp(std::chrono::steady_clock::time_point deadline,
                   std::chrono::steady_clock::time_point graceEnd, const std::function<void()>& lateCall,
                   bool& late) {
        std::unique_lock lock(mutex_);
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            finished_.wait(lock, [this] { return done_; });
        } else if (!waitInSlices(finished_, lock, deadline, [this] { return done_; })) {
            int queued = kQueued;
            if (state_.compare_exchange_strong(queued, kAbandoned)) {
                throw GlThreadStalled();
            }
            late = true;
            lock.unlock();
            lateCall();
            lock.lock();
            if (!waitInSlices(finished_, lock, graceEnd, [this] { return done_; })) {
                throw GlThreadStalled();
            }
        }
        if (std::exception_ptr error = std::exchange(error_, nullptr)) {
            lock.unlock();
            std::rethrow_exception(std::move(error));
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*value_);
        }
    }

    [[nodiscard]] bool ready() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    R wait() { return waitUntil(std::chrono::steady_clock::time_point::max()); }

    // Waits until `deadline` for a call that has not begun by then, which then never runs:
    // GlThreadStalled. A call that began is waited for to its end, as it may use the caller's data,
    // unless `abandonRunning` (its job then refers to nothing of the caller's); `lateCall` is called
    // at the deadline first, so that whatever holds the call can be ended, and `late` set.
    R waitUntil(std::chrono::steady_clock::time_point deadline, bool abandonRunning = false,
                const std::function<void()>& lateCall = {}, bool* late = nullptr) {
        std::unique_lock lock(mutex_);
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            finished_.wait(lock, [this] { return done_; });
        } else if (!waitInSlices(finished_, lock, deadline, [this] { return done_; })) {
            int queued = kQueued;
            if (state_.compare_exchange_strong(queued, kAbandoned) || abandonRunning) {
                throw GlThreadStalled();
            }
            if (lateCall) {
                lock.unlock();
                lateCall();
                lock.lock();
            }
            if (late != nullptr) {
                *late = true;
            }
            finished_.wait(lock, [this] { return done_; });
        }
        if (std::exception_ptr error = std::exchange(error_, nullptr)) {
            lock.unlock();
            std::rethrow_exception(std::move(error));
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*value_);
        }
    }

private:
    struct Empty {};
    using Stored = std::conditional_t<std::is_void_v<R>, Empty, R>;
    static constexpr int kQueued = 0;
    static constexpr int kRunning = 1;
    static constexpr int kAbandoned = 2;
    std::atomic<int> state_{kQueued};
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::exception_ptr error_;
    std::optional<Stored> value_;
};

class GlCommandQueue {
public:
    using Job = std::function<void()>;

    struct Counters {
        std::uint64_t flushWaits = 0;
        std::uint64_t creditWaits = 0;
        std::uint64_t ownerNanoseconds = 0;
        std::uint64_t retirementIdleTicks = 0;
    };

    // One waiter of `retireGuestPins`; value 0 means free, else the request number it serves.
    struct RetireTicket {
        std::uint64_t value = 0;
        std::counting_semaphore<> wake{0};
        bool done = false;
    };

    static constexpr std::uint64_t kDefaultSlotCount = 4096;
    static constexpr std::size_t kRetireTicketCount = 64;

    // Starts the GL thread and returns once it knows its identity.
    GlCommandQueue(std::uint64_t byteCapacity, std::uint64_t slotCount);
    virtual ~GlCommandQueue();

    GlCommandQueue(const GlCommandQueue&) = delete;
    GlCommandQueue& operator=(const GlCommandQueue&) = delete;

    // `makeJob` runs once, under the queue lock, after credit was obtained.
    void post(std::uint64_t cost, const std::function<Job()>& makeJob);
    // Returns once everything posted before it ran; rethrows a stored GL-thread failure.
    void flush();
    void wakeOwner();
    [[nodiscard]] bool isOwner() const;
    [[nodiscard]] std::uint64_t byteCapacity() const { return byteCapacity_; }
    // The four counters, reset in the same critical section.
    Counters takeCounters();
    // Runs the entries already queued, then ends the GL thread. Never from the GL thread.
    void shutdown();

    // How long another thread waits for the GL thread (a waited call, credit, a flush) before the
    // queue counts as stalled: the queue's own once set, else rhi::GpuWait::glThreadAnswer's bound as it is
    // at each wait (zero: the table's again). A stalled queue runs nothing more, posts drop their work, waits
    // throw GlThreadStalled at once, and its thread is left to itself: it may never return.
    void setWaitDeadline(std::chrono::nanoseconds deadline) { waitDeadline_.store(deadline.count()); }
    [[nodiscard]] std::chrono::nanoseconds waitDeadline() const;
    // The deadline set on this queue; empty when it follows the table's bound.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> ownWaitDeadline() const;
    [[nodiscard]] bool isStalled() const { return stalled_.load(); }
    // The wait deadline from now, or the open call's deadline (GlCallDeadline) when sooner.
    [[nodiscard]] std::chrono::steady_clock::time_point deadlineFromNow() const;
    // Counts the queue as stalled (once); then GlThreadStalled.
    [[noreturn]] void stall();
    // The same without the throw; for the GL thread, which found GL work that does not end.
    void markStalled() noexcept;

    void setCreditWaitObserver(std::function<void()> observer);
    void setPostObserver(std::function<void()> observer);
    void setWaitObserver(std::function<void(bool timed)> observer);

    // Runs `f` on the GL thread and waits for it (directly when already there). A failure stored by
    // earlier posted work is taken first: rethrown instead of running `f` when `rethrowStored`,
    // otherwise dropped; `storedOut`, when given, receives it either way.
    template <class F>
    std::invoke_result_t<F&> invokeWithFailurePolicy(F&& f, bool rethrowStored = true,
                                                     std::exception_ptr* storedOut = nullptr);
    // Runs `f` on the GL thread, owned by its job and referring to nothing of the caller's but what
    // outlives a stalled queue. At the deadline (or a stop) one that has not begun never runs and one
    // that began is given up, the queue counted as stalled (its guarded loops are told to end) and its
    // thread left to itself. GlThreadStalled either way.
    template <class F> std::invoke_result_t<F&> invokeAbandonable(F f);
    // Gives a failure back, unless one is stored already. GL thread only.
    void restoreFailure(std::exception_ptr failure);
    // GL thread only; from any other thread it has no effect.
    void setExecutionDomain(std::shared_ptr<std::recursive_mutex> domain);
    // Throws when the calling thread holds this queue's execution domain: a wait could never end.
    void rejectCrossDomainWait() const;

    // Texture-source pin retirement.
    void setRetirementPoll(std::function<bool()> poll, bool pinsOutstanding);
    void setPinsOutstanding(bool outstanding);
    // Asks for a retirement pass and waits up to `timeoutNanoseconds`; true once a pass that began
    // after the request completed.
    bool retireGuestPins(std::int64_t timeoutNanoseconds);
    [[nodiscard]] std::uint64_t retirementLockAcquisitions() const {
        return retirementLockAcquisitions_.load(std::memory_order_relaxed);
    }
    void setBeforeRetirementLockObserver(std::function<void()> observer);
    void setRetireRequestObserver(std::function<void(std::uint64_t ticket)> observer);

protected:
    // Called once, on the thread that found the queue stalled.
    virtual void onStalled() noexcept {}

private:
    struct Entry {
        Job job;
        std::uint64_t cost = 0;
    };
    void run();
    void retirementStep(bool entryRan);
    void runInDomain(const std::function<void()>& work);
    void storeFailure(std::exception_ptr failure);
    std::exception_ptr takeStoredFailure();
    // Posts a zero-cost waited job and counts one flush wait.
    void postWaited(Job job);
    void releaseTicketsLocked();

    const std::uint64_t byteCapacity_;
    const std::uint64_t slotCount_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable credit_;
    std::vector<Entry> slots_;
    std::uint64_t head_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t queuedBytes_ = 0;
    bool closed_ = false;
    Counters counters_;
    std::function<void()> creditWaitObserver_;
    std::function<void()> postObserver_;

    std::atomic<std::uint64_t> unlockedCount_{0};
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> stalled_{false};
    // Guarded by mutex_: the GL thread runs an entry taken while the queue was not stalled.
    bool running_ = false;
    // Zero until set: the table's bound, read at each wait.
    std::atomic<std::int64_t> waitDeadline_{0};
    std::thread::id ownerId_;
    std::thread thread_;

    // GL thread only.
    std::exception_ptr storedFailure_;

    mutable std::mutex domainGuard_;
    std::shared_ptr<std::recursive_mutex> domain_;

    // Guarded by retirementMutex_.
    mutable std::mutex retirementMutex_;
    std::condition_variable retirementDone_;
    std::atomic<std::uint64_t> retirementLockAcquisitions_{0};
    std::atomic<bool> pinsOutstanding_{false};
    std::atomic<bool> pollInstalled_{false};
    std::atomic<bool> retireRequested_{false};
    std::function<bool()> poll_;
    std::uint64_t pinEpoch_ = 0;
    bool passInProgress_ = false;
    std::vector<std::shared_ptr<RetireTicket>> tickets_;
    std::uint64_t ticketSequence_ = 0;
    std::uint64_t latestRequestedTicket_ = 0;
    std::function<void()> beforeRetirementLockObserver_;
    std::function<void(std::uint64_t)> retireRequestObserver_;
    std::function<void(bool)> waitObserver_;
    // GL thread only (steady clock, nanoseconds).
    std::int64_t lastPollNanoseconds_ = 0;
};

template <class F>
std::invoke_result_t<F&> GlCommandQueue::invokeWithFailurePolicy(F&& f, bool rethrowStored,
                                                                 std::exception_ptr* storedOut) {
    using Result = std::invoke_result_t<F&>;
    if (isOwner()) {
        return f();
    }
    rejectCrossDomainWait();
    if (isStalled()) {
        throw GlThreadStalled();
    }
    const GlCallDeadline scope(waitDeadline());
    auto call = std::make_shared<WaitedCall<Result>>();
    postWaited([this, call, &f, rethrowStored, storedOut] {
        auto frame = [&]() -> Result {
            std::exception_ptr taken = takeStoredFailure();
            if (storedOut != nullptr) {
                *storedOut = taken;
            }
            if (taken && rethrowStored) {
                std::rethrow_exception(std::move(taken));
            }
            return f();
        };
        call->run(frame);
    });
    // A call that began past the deadline uses the caller's data to its end: the queue counts as
    // stalled at the deadline (its guarded loops are told to end), and the call's answer goes.
    bool late = false;
    try {
        if constexpr (std::is_void_v<Result>) {
            call->waitUntil(
                deadlineFromNow(), false, [this] { markStalled(); }, &late);
            if (late) {
                stall();
            }
        } else {
            Result result = call->waitUntil(
                deadlineFromNow(), false, [this] { markStalled(); }, &late);
            if (late) {
                stall();
            }
            return result;
        }
    } catch (const GlThreadStalled&) {
        stall();
    } catch (...) {
        if (late) {
            stall();
        }
        throw;
    }
}

template <class F> std::invoke_result_t<F&> GlCommandQueue::invokeAbandonable(F f) {
    using Result = std::invoke_result_t<F&>;
    if (isOwner()) {
        return f();
    }
    rejectCrossDomainWait();
    if (isStalled()) {
        throw GlThreadStalled();
    }
    const GlCallDeadline scope(waitDeadline());
    auto call = std::make_shared<WaitedCall<Result>>();
    postWaited([this, call, work = std::move(f)]() mutable {
        auto frame = [&]() -> Result {
            if (std::exception_ptr taken = takeStoredFailure()) {
                std::rethrow_exception(std::move(taken));
            }
            return work();
        };
        call->run(frame);
    });
    // Its answer past the deadline would be dropped with the stalled queue: the call is given up
    // at the deadline itself, its guarded loops told to end.
    const auto deadline = deadlineFromNow();
    const auto graceEnd = deadline;
    bool late = false;
    try {
        if constexpr (std::is_void_v<Result>) {
            call->waitGivingUp(
                deadline, graceEnd, [this] { markStalled(); }, late);
            if (late) {
                stall();
            }
        } else {
            Result result = call->waitGivingUp(
                deadline, graceEnd, [this] { markStalled(); }, late);
            if (late) {
                stall();
            }
            return result;
        }
    } catch (const GlThreadStalled&) {
        stall();
    } catch (...) {
        if (late) {
            stall();
        }
        throw;
    }
}

} // namespace tovarin::webgl
