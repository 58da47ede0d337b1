/*
 * Runs posted GL jobs in order on one thread of its own, the owner, and bounds the backlog by a
 * slot count and a byte budget. Posting puts an entry in a ring and wakes the owner's loop, which
 * runs the head entry without the queue lock and then gives the retirement poll its turn. A wait
 * for room or for an answer that passes its deadline marks the queue stalled; from then on posts
 * are dropped and queued entries are discarded. One mutex guards the ring, a second the poll and
 * its tickets, a third the execution domain.
 */
#include "tovarin/webgl/GlCommandQueue.h"
#include "GpuWaitBoundsTesting.h"

#include "GlWaitDeadlineTestHook.h"
#include "rhi/GpuWaitBounds.h"
#include "tovarin/js_runtime/ExecutionInterrupt.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>

namespace tovarin::webgl {

namespace {

// The execution domain the calling thread holds while it runs a queue entry or the poll.
thread_local std::recursive_mutex* currentDomain = nullptr;

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t kIdlePollNanoseconds = 10'000'000;
// Compared with a strict greater-than, so a poll is due once 4,000,000 ns have passed.
constexpr std::int64_t kBusyPollNanoseconds = 3'999'999;

// An empty observer is skipped and a throwing one ignored, so a hook can neither fail a post nor
// end the owner thread.
template <class Observer, class... Args>
void callSwallowing(const Observer& observer, Args&&... args) {
    if (!observer) {
        return;
    }
    try {
        observer(std::forward<Args>(args)...);
    } catch (...) {
    }
}

std::atomic<bool (*)() noexcept> processStopTest{nullptr};

// The deadline of the outermost GlCallDeadline open on this thread.
thread_local std::chrono::steady_clock::time_point openCallDeadline =
    std::chrono::steady_clock::time_point::max();
// Kept apart from the deadline itself, because an open scope with an unlimited bound also holds
// the largest time point.
thread_local bool callDeadlineOpen = false;

// Saturates instead of overflowing: a bound of nanoseconds::max() gives the largest time point,
// which the waits read as no deadline.
std::chrono::steady_clock::time_point fromNow(std::chrono::nanoseconds bound) {
    const auto now = std::chrono::steady_clock::now();
    return bound >= std::chrono::steady_clock::time_point::max() - now
               ? std::chrono::steady_clock::time_point::max()
               : now + bound;
}

} // namespace

void setGlWaitStopTest(bool (*stopRequested)() noexcept) noexcept {
    processStopTest.store(stopRequested);
}

bool glWaitCutShort() noexcept {
    bool (*const test)() noexcept = processStopTest.load();
    return (test != nullptr && test()) || js_runtime::executionInterrupted();
}

// A nested scope changes nothing. If an outer scope of 10 s is open, an inner one of 20 s does not
// extend it, so one call made of several waits shares one limit.
GlCallDeadline::GlCallDeadline(std::chrono::nanoseconds bound) noexcept {
    if (!callDeadlineOpen) {
        callDeadlineOpen = true;
        outermost_ = true;
        openCallDeadline = fromNow(bound);
    }
}

GlCallDeadline::~GlCallDeadline() {
    if (outermost_) {
        callDeadlineOpen = false;
        openCallDeadline = std::chrono::steady_clock::time_point::max();
    }
}

std::chrono::steady_clock::time_point GlCallDeadline::current() noexcept {
    return openCallDeadline;
}

void setDefaultGlWaitDeadlineForTesting(std::chrono::nanoseconds deadline) noexcept {
    // Shorter values are raised, so 5 ms becomes 100 ms.
    const auto bound = std::max<std::chrono::nanoseconds>(deadline, std::chrono::milliseconds(100));
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::glThreadAnswer, bound);
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::glAbandonableJob, bound);
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::glThreadFence, bound);
}

std::chrono::nanoseconds defaultGlWaitDeadline() noexcept {
    return rhi::gpuWaitBound(rhi::GpuWait::glThreadAnswer);
}

GlCommandQueue::GlCommandQueue(std::uint64_t byteCapacity, std::uint64_t slotCount)
    : byteCapacity_(byteCapacity), slotCount_(slotCount) {
    if (byteCapacity == 0 || slotCount == 0) {
        throw std::invalid_argument("GL command queue requires positive capacities");
    }
    slots_.resize(static_cast<std::size_t>(slotCount));
    tickets_.reserve(kRetireTicketCount);
    // Tickets are made once and reused; their number limits how many threads can wait for a
    // retirement pass at a time.
    for (std::size_t i = 0; i < kRetireTicketCount; ++i) {
        tickets_.push_back(std::make_shared<RetireTicket>());
    }
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    // The constructor returns only after the new thread has stored its id, so isOwner never reads
    // an id that is still being written.
    thread_ = std::thread([this, &started] {
        ownerId_ = std::this_thread::get_id();
        started.set_value();
        run();
    });
    ready.wait();
}

GlCommandQueue::~GlCommandQueue() { shutdown(); }

bool GlCommandQueue::isOwner() const { return std::this_thread::get_id() == ownerId_; }

void GlCommandQueue::wakeOwner() {
    // Wakes are merged: while one is pending, further calls add nothing to the semaphore. The
    // owner clears the flag after it takes the token.
    if (wakePending_.exchange(true)) {
        return;
    }
    wake_.release();
}

// Blocks while the ring or the byte budget is full. makeJob runs under mutex_ and only once there
// is room; if it throws, the counts have not moved and nothing is posted. A stalled queue drops
// the work without an error, while a closed one throws.
void GlCommandQueue::post(std::uint64_t cost, const std::function<Job()>& makeJob) {
    // 1. An entry that can never fit is refused before locking.
    if (cost > byteCapacity_) {
        throw std::length_error("GL command exceeds queue capacity");
    }
    std::function<void()> observer;
    if (isStalled()) {
        return; // the context is given up: its work goes nowhere
    }
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            throw std::logic_error("GL command queue is closed");
        }
        // Written as a subtraction because queuedBytes_ + cost could overflow. With a capacity of
        // 100 and 80 queued, a cost of 20 fits and 21 waits.
        const auto hasCredit = [&] { return count_ < slotCount_ && byteCapacity_ - queuedBytes_ >= cost; };
        if (!hasCredit()) {
            rejectCrossDomainWait();
            ++counters_.creditWaits;
            // Copied so that it can run, and its copy be destroyed, without mutex_ held.
            std::function<void()> creditObserver = creditWaitObserver_;
            lock.unlock();
            callSwallowing(creditObserver);
            creditObserver = nullptr;
            lock.lock();
            const auto deadline = deadlineFromNow();
            // Closing and stalling also end the wait, so the causes are told apart again below
            // before a slot is used.
            const auto ready = [&] { return closed_ || hasCredit() || isStalled(); };
            if (deadline == std::chrono::steady_clock::time_point::max()) {
                credit_.wait(lock, ready);
            } else if (!waitInSlices(credit_, lock, deadline, ready)) {
                // Unlocked first, since stall runs the onStalled hook and wakes the other waiters
                // before it throws.
                lock.unlock();
                stall();
            }
            if (isStalled()) {
                return;
            }
            if (closed_) {
                throw std::logic_error("GL command queue is closed");
            }
        }
        // The first free place after the queued entries: with 8 slots, head_ 6 and count_ 3 give
        // slot 1.
        Entry& slot = slots_[static_cast<std::size_t>((head_ + count_) % slotCount_)];
        slot.job = makeJob();
        slot.cost = cost;
        ++count_;
        queuedBytes_ += cost;
        // A copy of count_ that the owner's loop can read without taking mutex_.
        unlockedCount_.store(count_);
        try {
            observer = postObserver_;
        } catch (...) {
        }
    }
    wakeOwner();
    callSwallowing(observer);
}

void GlCommandQueue::postWaited(Job job) {
    // A cost of 0 needs a slot but no bytes, so a used-up byte budget does not hold up a waited
    // job.
    post(0, [&job] { return std::move(job); });
    std::lock_guard lock(mutex_);
    ++counters_.flushWaits;
}

// Entries run in order, so when this job is reached everything posted earlier has finished. The
// job then takes the first stored failure and throws it inside the waited call. On the owner
// thread it returns at once, because the owner would be waiting for itself.
void GlCommandQueue::flush() {
    if (isOwner()) {
        return;
    }
    rejectCrossDomainWait();
    // One limit covers both waits, the one for room in post and the one for the answer.
    const GlCallDeadline scope(waitDeadline());
    // Shared with the job, which may still be queued or running after this caller has given up.
    auto call = std::make_shared<WaitedCall<void>>();
    postWaited([this, call] {
        auto frame = [this] {
            if (std::exception_ptr taken = takeStoredFailure()) {
                std::rethrow_exception(std::move(taken));
            }
        };
        call->run(frame);
    });
    // A stalled queue drops the post silently, and waiting for a job that was never queued would
    // only run into the deadline.
    if (isStalled()) {
        throw GlThreadStalled();
    }
    try {
        call->waitUntil(deadlineFromNow());
    } catch (const GlThreadStalled&) {
        stall();
    }
}

std::chrono::nanoseconds GlCommandQueue::waitDeadline() const {
    // Zero means that this queue has no bound of its own and uses the process default.
    const std::int64_t own = waitDeadline_.load();
    return own != 0 ? std::chrono::nanoseconds(own) : defaultGlWaitDeadline();
}

std::optional<std::chrono::nanoseconds> GlCommandQueue::ownWaitDeadline() const {
    const std::int64_t own = waitDeadline_.load();
    return own != 0 ? std::optional(std::chrono::nanoseconds(own)) : std::nullopt;
}

std::chrono::steady_clock::time_point GlCommandQueue::deadlineFromNow() const {
    // The earlier limit wins: with a 10 s bound and 3 s left in the open call, the wait ends after
    // 3 s.
    return std::min(fromNow(waitDeadline()), GlCallDeadline::current());
}

void GlCommandQueue::markStalled() noexcept {
    // The exchange lets only the first caller lower the thread's priority and run the hook; later
    // ones find the mark set.
    if (!stalled_.exchange(true)) {
        // The thread is left to work that may never end: it runs only when nothing else wants
        // the processor.
        if (thread_.joinable()) {
            rhi::noteThreadLeftInDriver();
            const sched_param parameters{};
            (void)pthread_setschedparam(thread_.native_handle(), SCHED_IDLE, &parameters);
        }
        onStalled();
        // Posters waiting for room wake, see the stall and return without posting.
        credit_.notify_all();
    }
}

void GlCommandQueue::stall() {
    markStalled();
    throw GlThreadStalled();
}

GlCommandQueue::Counters GlCommandQueue::takeCounters() {
    std::lock_guard lock(mutex_);
    Counters taken = counters_;
    counters_ = {};
    return taken;
}

// Refuses new posts, lets the owner run what is already queued, then joins it. A second call, as
// from the destructor after an explicit shutdown, finds no joinable thread and does not join
// again.
void GlCommandQueue::shutdown() {
    rejectCrossDomainWait();
    if (isStalled() && thread_.joinable()) {
        // Its thread may be inside GL for ever; whoever owns a stalled queue keeps it alive.
        thread_.detach();
        return;
    }
    // Set before the tickets are released: a retirement request that gets the lock later sees the
    // flag and gives up instead of waiting for a pass.
    stopRequested_.store(true);
    {
        std::lock_guard lock(retirementMutex_);
        retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
        releaseTicketsLocked();
    }
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wakeOwner();
    credit_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void GlCommandQueue::setCreditWaitObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    std::swap(creditWaitObserver_, observer);
    observer = nullptr;
}

void GlCommandQueue::setPostObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    std::swap(postObserver_, observer);
    observer = nullptr;
}

void GlCommandQueue::setWaitObserver(std::function<void(bool)> observer) {
    {
        std::lock_guard lock(retirementMutex_);
        retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
        std::swap(waitObserver_, observer);
        observer = nullptr;
    }
    // A thread already blocked re-evaluates how it waits.
    wakeOwner();
}

void GlCommandQueue::run() {
    while (true) {
        // 1. Decide how to wait.
        const bool busy = stopRequested_.load() || retireRequested_.load() || unlockedCount_.load() != 0;
        if (busy) {
            // The flag is cleared before the ring is looked at. A post that came earlier is seen
            // in count_, and one that comes later releases a new token, so no wake is lost.
            if (wake_.try_acquire()) {
                wakePending_.store(false);
            }
        } else {
            // A timed wait is needed only when there are pins to poll for; otherwise the thread
            // sleeps until it is woken.
            const bool timed = pinsOutstanding_.load() && pollInstalled_.load();
            std::function<void(bool)> observer;
            {
                std::lock_guard lock(retirementMutex_);
                retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
                observer = waitObserver_;
            }
            callSwallowing(observer, timed);
            observer = nullptr;
            if (timed) {
                if (wake_.try_acquire_for(std::chrono::nanoseconds(kIdlePollNanoseconds))) {
                    wakePending_.store(false);
                } else {
                    std::lock_guard lock(mutex_);
                    ++counters_.retirementIdleTicks;
                }
            } else {
                wake_.acquire();
                wakePending_.store(false);
            }
        }

        // 2.-4. Take the head entry, or end once closed and drained.
        Entry entry;
        bool taken = false;
        bool dropped = false;
        {
            std::lock_guard lock(mutex_);
            // Closing alone does not end the loop: entries queued before it are still taken first.
            if (closed_ && count_ == 0) {
                return;
            }
            if (count_ != 0) {
                Entry& head = slots_[static_cast<std::size_t>(head_)];
                // The slot is emptied at once, so it does not keep alive what the job captured
                // until the ring comes round again.
                entry.job = std::move(head.job);
                head.job = nullptr;
                entry.cost = head.cost;
                head.cost = 0;
                head_ = (head_ + 1) % slotCount_;
                --count_;
                unlockedCount_.store(count_);
                taken = true;
                dropped = stalled_.load();
                running_ = !dropped;
            }
        }

        // 5. Run it with no queue lock held; its bytes stay charged until it finished. A stalled
        // queue's entries are dropped unrun: what they refer to may be gone.
        if (taken && dropped) {
            entry.job = nullptr;
            std::lock_guard lock(mutex_);
            queuedBytes_ -= entry.cost;
            credit_.notify_all();
            continue;
        }
        if (taken) {
            const std::int64_t start = steadyNanoseconds();
            try {
                runInDomain(entry.job);
            } catch (...) {
                // A failing job does not end the thread. Its exception is kept until a flush hands
                // it to a caller.
                storeFailure(std::current_exception());
            }
            // Destroyed before its bytes are given back, so what the job captured is released
            // before a waiting poster gets the credit.
            entry.job = nullptr;
            const std::int64_t elapsed = steadyNanoseconds() - start;
            {
                std::lock_guard lock(mutex_);
                queuedBytes_ -= entry.cost;
                running_ = false;
                counters_.ownerNanoseconds += static_cast<std::uint64_t>(elapsed > 0 ? elapsed : 0);
            }
            credit_.notify_all();
        }

        // 6. Retirement (none once stalled: the pins' owners may be gone).
        if (!isStalled()) {
            retirementStep(taken);
        }

        // 7. Keep going without blocking while entries remain.
        if (unlockedCount_.load() != 0) {
            wakeOwner();
        }
    }
}

// The first failure is kept until it is taken, and later ones are dropped. The calls here come
// from the owner thread, so no lock is taken.
void GlCommandQueue::storeFailure(std::exception_ptr failure) {
    if (!storedFailure_) {
        storedFailure_ = std::move(failure);
    }
}

std::exception_ptr GlCommandQueue::takeStoredFailure() { return std::exchange(storedFailure_, nullptr); }

void GlCommandQueue::restoreFailure(std::exception_ptr failure) {
    if (!isOwner()) {
        throw std::logic_error("GL failure restoration requires the owner");
    }
    // A failure stored in the meantime is not overwritten.
    if (!failure || storedFailure_) {
        return;
    }
    storedFailure_ = std::move(failure);
}

// Ignored without an error when called from another thread.
void GlCommandQueue::setExecutionDomain(std::shared_ptr<std::recursive_mutex> domain) {
    if (!isOwner()) {
        return;
    }
    std::lock_guard guard(domainGuard_);
    std::swap(domain_, domain);
    domain = nullptr;
}

// Throws when the caller already holds this queue's domain through work on another queue. The
// owner needs that same mutex to run the awaited job, so the wait could not finish.
void GlCommandQueue::rejectCrossDomainWait() const {
    std::shared_ptr<std::recursive_mutex> domain;
    {
        std::lock_guard guard(domainGuard_);
        domain = domain_;
    }
    if (!isOwner() && domain && currentDomain == domain.get()) {
        throw std::logic_error("GL cross-domain queue wait would deadlock");
    }
}

void GlCommandQueue::runInDomain(const std::function<void()>& work) {
    // The copy keeps the mutex alive until it is unlocked, even if the work replaces the queue's
    // domain.
    std::shared_ptr<std::recursive_mutex> domain;
    {
        std::lock_guard guard(domainGuard_);
        domain = domain_;
    }
    if (!domain) {
        work();
        return;
    }
    std::lock_guard hold(*domain);
    // Records the held domain for rejectCrossDomainWait. The previous value is put back on both
    // ways out, so nested work leaves the outer record intact.
    std::recursive_mutex* previous = std::exchange(currentDomain, domain.get());
    try {
        work();
    } catch (...) {
        currentDomain = previous;
        throw;
    }
    currentDomain = previous;
}

// Needs retirementMutex_ held. Waiters wake with done false, so their request reports failure and
// not a finished pass.
void GlCommandQueue::releaseTicketsLocked() {
    for (const auto& ticket : tickets_) {
        if (ticket->value != 0) {
            ticket->value = 0;
            ticket->done = false;
            ticket->wake.release();
        }
    }
}

// An empty function removes the poll. Removal waits for a pass in progress, except on the owner
// thread, where that pass may be the caller itself.
void GlCommandQueue::setRetirementPoll(std::function<bool()> poll, bool pinsOutstanding) {
    const bool installing = static_cast<bool>(poll);
    if (!installing) {
        rejectCrossDomainWait(); // removal may wait
    }
    {
        std::unique_lock lock(retirementMutex_);
        retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
        std::swap(poll_, poll);
        poll = nullptr;
        // A pass that began before this change sees a different epoch at its end and leaves the
        // new pin state alone.
        ++pinEpoch_;
        pollInstalled_.store(installing);
        pinsOutstanding_.store(pinsOutstanding && installing);
        if (!installing) {
            releaseTicketsLocked();
            if (!isOwner()) {
                // No copy of the old poll runs once removal returns.
                retirementDone_.wait(lock, [this] { return !passInProgress_; });
            }
        }
    }
    if (installing && pinsOutstanding) {
        wakeOwner();
    }
}

void GlCommandQueue::setPinsOutstanding(bool outstanding) {
    bool request = false;
    {
        std::lock_guard lock(retirementMutex_);
        retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
        ++pinEpoch_;
        const bool previous = pinsOutstanding_.exchange(outstanding);
        // Only the change from none to some asks for an immediate pass; pins already outstanding
        // are polled on the usual schedule.
        request = outstanding && !previous && pollInstalled_.load();
    }
    if (request) {
        retireRequested_.store(true);
        wakeOwner();
    }
}

void GlCommandQueue::retirementStep(bool entryRan) {
    // 1.-2. Poll at once on request; with pins outstanding, when idle or every 4 ms under load.
    const bool requested = retireRequested_.exchange(false);
    bool pollNow = requested;
    if (!pollNow && pinsOutstanding_.load()) {
        const std::int64_t now = steadyNanoseconds();
        if (!entryRan || now - lastPollNanoseconds_ > kBusyPollNanoseconds) {
            lastPollNanoseconds_ = now;
            pollNow = true;
        }
    }
    if (!pollNow) {
        return;
    }
    // 3. The observer runs outside the lock.
    std::function<void()> before;
    {
        std::lock_guard lock(retirementMutex_);
        before = beforeRetirementLockObserver_;
    }
    callSwallowing(before);
    before = nullptr;

    // 4. Copy the poll.
    std::function<bool()> poll;
    std::uint64_t epoch = 0;
    std::uint64_t cutoff = 0;
    {
        std::lock_guard lock(retirementMutex_);
        retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
        // Checked again under the lock, because the poll may have been removed or the pins cleared
        // since the flags were read.
        if (!poll_ || (!requested && !pinsOutstanding_.load())) {
            return;
        }
        poll = poll_;
        epoch = pinEpoch_;
        passInProgress_ = true;
        // Only requests made before the poll starts are answered by it. With a cutoff of 7,
        // tickets 6 and 7 complete and 8 waits for the next pass.
        cutoff = latestRequestedTicket_;
    }

    // 5. A throwing poll keeps the pins outstanding.
    bool remaining = true;
    try {
        runInDomain([&] { remaining = poll(); });
    } catch (...) {
        storeFailure(std::current_exception());
        remaining = true;
    }
    poll = nullptr;

    // 6. A newer report wins over this pass's answer.
    {
        std::lock_guard lock(retirementMutex_);
        retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
        if (pinEpoch_ == epoch) {
            pinsOutstanding_.store(remaining);
        }
        for (const auto& ticket : tickets_) {
            if (ticket->value >= 1 && ticket->value <= cutoff) {
                ticket->done = true;
                ticket->value = 0;
                ticket->wake.release();
            }
        }
        passInProgress_ = false;
    }
    retirementDone_.notify_all();
}

// True means that no poll is installed or that a full pass ran after the request; it does not say
// that every pin is gone. A timeout of 0 or less only asks for a pass and returns false.
bool GlCommandQueue::retireGuestPins(std::int64_t timeoutNanoseconds) {
    rejectCrossDomainWait();
    if (!pollInstalled_.load()) {
        return true;
    }
    if (timeoutNanoseconds <= 0) {
        retireRequested_.store(true);
        wakeOwner();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeoutNanoseconds);
    std::unique_lock lock(retirementMutex_, std::defer_lock);
    // A plain mutex has no timed try; spin on try_lock until the deadline.
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
    if (!poll_) {
        return true;
    }
    if (stopRequested_.load()) {
        return false;
    }
    std::shared_ptr<RetireTicket> ticket;
    // A waiter that timed out leaves its ticket's value set until a pass or a release clears it,
    // so the ticket is not handed out again while an answer is still due.
    for (const auto& candidate : tickets_) {
        // Free, and held by nobody but the table.
        if (candidate->value == 0 && candidate.use_count() == 1) {
            ticket = candidate;
            break;
        }
    }
    if (!ticket) {
        return false;
    }
    // Drains a token left by a pass that answered after its waiter had given up; otherwise this
    // wait would end at once.
    while (ticket->wake.try_acquire()) {
    }
    ticket->done = false;
    ++ticketSequence_;
    ticket->value = ticketSequence_;
    latestRequestedTicket_ = ticketSequence_;
    if (retireRequestObserver_) {
        try {
            retireRequestObserver_(ticketSequence_);
        } catch (...) {
        }
    }
    // Raised after the ticket has its number, so the pass that consumes this request includes the
    // ticket in its cutoff.
    retireRequested_.store(true);
    wakeOwner();
    // The pass needs this mutex to complete the ticket, so the lock cannot be held during the
    // wait.
    lock.unlock();

    if (!ticket->wake.try_acquire_until(deadline)) {
        return false;
    }
    lock.lock();
    // False here means that the ticket was released by a shutdown or by removal of the poll.
    return ticket->done;
}

void GlCommandQueue::setBeforeRetirementLockObserver(std::function<void()> observer) {
    std::lock_guard lock(retirementMutex_);
    std::swap(beforeRetirementLockObserver_, observer);
    observer = nullptr;
}

void GlCommandQueue::setRetireRequestObserver(std::function<void(std::uint64_t)> observer) {
    std::lock_guard lock(retirementMutex_);
    retirementLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
    std::swap(retireRequestObserver_, observer);
    observer = nullptr;
}

} // namespace tovarin::webgl
