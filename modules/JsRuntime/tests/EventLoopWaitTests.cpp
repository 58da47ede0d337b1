/*
 * Checks when a realm's blocking event-loop wait returns, with which result, and how often it
 * sleeps on the way. In most tests the thread that created the realm calls the wait while a second
 * thread watches a counter fed by the enrollment hook, so that its post, wake, stop or termination
 * lands once the waiter has enrolled. Pumping a frame afterwards runs the ready work, and the
 * script's log array shows what ran and in which order. The remaining tests cover refused calls,
 * removal of the hook, and a complete worker loop built from wait, wake bits and pump.
 */
#include "LoopTestSupport.h"

#include "tovarin/js_runtime/EventLoopWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tovarin::js_runtime {
namespace {

namespace jsi = facebook::jsi;

using test::LoopTestRuntime;
using test::rawEval;
using test::scriptLog;
using Clock = std::chrono::steady_clock;

// Counts the waiter's sleeps; another thread waits for the n-th one. The hook runs while the
// waiter holds the completion state's mutex, so whatever the other thread then does to the realm
// happens after the waiter's checks and is seen by its sleep.
class SleepGate {
public:
    // Member initialisers finish before this body runs, so the counters are ready by the time the
    // hook can fire. The registered address is this object's own, so the gate has to outlive the
    // waits it observes.
    SleepGate() { detail::EventLoopWaitTestAccess::setEnrollmentHook(&SleepGate::hook, this); }
    ~SleepGate() { detail::EventLoopWaitTestAccess::setEnrollmentHook(nullptr, nullptr); }
    // A copy's destructor would clear the hook while the original was still counting.
    SleepGate(const SleepGate&) = delete;
    SleepGate& operator=(const SleepGate&) = delete;

    // The count runs from construction, not from this call, so a sleep that has already happened
    // satisfies it at once. There is no timeout: the caller blocks for as long as the waiter
    // enrolls fewer times than asked.
    void awaitSleeps(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sleeps_ >= count; });
    }
    int sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Also true when the hook has not run yet, so it means something only after a sleep. One call
    // from another thread turns it false for good.
    bool ranOnWaiterThread() {
        std::lock_guard lock(mutex_);
        return onWaiterThread_;
    }

private:
    static void hook(void* context) noexcept {
        auto* self = static_cast<SleepGate*>(context);
        {
            std::lock_guard lock(self->mutex_);
            ++self->sleeps_;
            self->onWaiterThread_ = self->onWaiterThread_ && std::this_thread::get_id() == self->waiter_;
        }
        // Notifying after the inner block has released the mutex lets the woken thread take it
        // without blocking on this one.
        self->changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int sleeps_ = 0;
    bool onWaiterThread_ = true;
    // Taken from the constructing thread, so a gate must be built on the thread that is going to
    // wait.
    std::thread::id waiter_ = std::this_thread::get_id();
};

// The closure owns the word because it runs later, from a pump. The word is pasted into a
// single-quoted script literal, so it must not contain a quote or a backslash. The array is
// created on first use, so a test need not set it up.
CompletionPort::Completion logging(std::string word) {
    return [word = std::move(word)](Realm& realm) {
        rawEval(realm, "(globalThis.log = globalThis.log || []).push('" + word + "')");
    };
}

TEST(EventLoopWaitTest, ReturnsAtOnceForQueuedWorkAClosedPortOrAStop) {
    LoopTestRuntime runtime;
    SleepGate gate;
    {
        auto realm = runtime.realm();
        ASSERT_EQ(realm->completionPort().post(realm->generation(), logging("x")), CompletionPostOutcome::Posted);
        EXPECT_EQ(realm->waitForEventLoopWork({}), EventLoopWaitResult::WorkReady);
        (void)realm->pumpFrame();
        rawEval(*realm, "Promise.resolve().then(() => {})"); // a pending microtask is work too
        // Raises the flag by hand, so the wait has to report work although no completion is
        // queued.
        realm->state().microtasksPending = true;
        EXPECT_EQ(realm->waitForEventLoopWork({}), EventLoopWaitResult::WorkReady);
        (void)realm->pumpFrame();
        // Pushing to log works here because the completion "x" created the array in the first
        // pump. A due timer has its own result, distinct from WorkReady.
        rawEval(*realm, "setTimeout(() => log.push('t'), 0)");
        EXPECT_EQ(realm->waitForEventLoopWork({}), EventLoopWaitResult::TimerDue);
        (void)realm->pumpFrame();
        EXPECT_EQ(scriptLog(*realm), "x t");

        std::stop_source stopped;
        stopped.request_stop();
        EXPECT_EQ(realm->waitForEventLoopWork(stopped.get_token()), EventLoopWaitResult::StopRequested);
        // The token is still stopped from the step before, so both conditions now hold and the
        // result shows which one is tested first.
        realm->requestTermination(RealmTerminationCause{"closed for the test", "test"});
        EXPECT_EQ(realm->waitForEventLoopWork(stopped.get_token()), EventLoopWaitResult::PortClosed)
            << "a closed port is tested before the stop";
    }
    // The gate was built outside the block, so the count covers all the waits above.
    EXPECT_EQ(gate.sleeps(), 0) << "none of these slept";
}

TEST(EventLoopWaitTest, SleepsUntilAnotherThreadPostsWakesOrStops) {
    enum class Signal { Post, Wake, Stop, Close, PostDeferred };
    const struct {
        const char* name;
        Signal signal;
        EventLoopWaitResult expected;
    } cases[] = {
        {"a posted completion", Signal::Post, EventLoopWaitResult::WorkReady},
        {"a deferred completion", Signal::PostDeferred, EventLoopWaitResult::WorkReady},
        {"an external wake", Signal::Wake, EventLoopWaitResult::WorkReady},
        {"a stop request", Signal::Stop, EventLoopWaitResult::StopRequested},
        {"a termination that closes the port", Signal::Close, EventLoopWaitResult::PortClosed},
    };
    LoopTestRuntime runtime;
    // Each case gets its own realm, since the Close case terminates the one it uses and the
    // posting cases leave entries in the log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto realm = runtime.realm();
        // 1e9 ms is about eleven and a half days, so a TimerDue result cannot come from this timer
        // during the test.
        rawEval(*realm, "globalThis.log = []; setTimeout(() => log.push('never'), 1e9)"); // a far timer bounds the sleep
        SleepGate gate;
        std::stop_source stop;
        // Port and generation are fetched on the owner thread before the signaller starts, which
        // then needs the realm itself only to request termination.
        const CompletionPort port = realm->completionPort();
        const RealmGeneration generation = realm->generation();
        Realm* owner = realm.get(); // requestTermination may be called from any thread
        std::thread signaller([&] {
            // Holding the signal back until the first enrollment makes it end a sleep, rather than
            // being found by the checks before one.
            gate.awaitSleeps(1);
            switch (c.signal) {
            case Signal::Post:
                (void)port.post(generation, logging("posted"));
                break;
            case Signal::PostDeferred:
                (void)port.postDeferred(generation, logging("posted"));
                break;
            case Signal::Wake:
                (void)port.externalWake().wake(1);
                break;
            case Signal::Stop:
                stop.request_stop();
                break;
            case Signal::Close:
                owner->requestTermination(RealmTerminationCause{"closed for the test", "test"});
                break;
            }
        });
        EXPECT_EQ(realm->waitForEventLoopWork(stop.get_token()), c.expected);
        // The signaller refers to the gate, stop source and port by reference, so it must finish
        // before this iteration destroys them.
        signaller.join();
        EXPECT_TRUE(gate.ranOnWaiterThread());
        if (c.signal == Signal::Wake) {
            EXPECT_EQ(realm->takeExternalWakeBits(), 1u);
        }
        if (c.signal == Signal::Post || c.signal == Signal::PostDeferred) {
            (void)realm->pumpFrame();
            EXPECT_EQ(scriptLog(*realm), "posted");
        }
    }
}

TEST(EventLoopWaitTest, SleepsUntilTheEarliestTimerIsDue) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    // The 300 ms timer is created first, so the wait has to pick the earliest deadline and not the
    // oldest timer.
    rawEval(*realm, "globalThis.log = []; setTimeout(() => log.push('later'), 300); setTimeout(() => log.push('first'), 50)");
    const auto due = *realm->nextTimerDeadline();
    SleepGate gate;
    EXPECT_EQ(realm->waitForEventLoopWork({}), EventLoopWaitResult::TimerDue);
    EXPECT_GE(Clock::now(), due);
    // Under a slow build the first timer may be due before the wait begins, so no sleep is
    // asserted; a wait that spun instead of sleeping to the deadline would enroll many times.
    EXPECT_LE(gate.sleeps(), 5);
    (void)realm->pumpFrame();
    EXPECT_EQ(scriptLog(*realm), "first");

    // A timer that never fires does not make the wait return.
    rawEval(*realm, "log.length = 0; for (const id of [1, 2]) clearTimeout(id); setTimeout(() => {}, Infinity)");
    (void)realm->pumpFrame(); // releases the roots of the cleared timers, which are work too
    std::stop_source stop;
    // The gate counts from its construction, so sleeps of the first wait must be added in: after
    // one earlier sleep, the stopper waits for the second.
    const int sleptBefore = gate.sleeps();
    std::thread stopper([&] {
        gate.awaitSleeps(sleptBefore + 1);
        stop.request_stop();
    });
    EXPECT_EQ(realm->waitForEventLoopWork(stop.get_token()), EventLoopWaitResult::StopRequested);
    stopper.join();
}

TEST(EventLoopWaitTest, APausedSessionSleepsThroughWorkUntilTheReasonClears) {
    LoopTestRuntime runtime;
    auto control = std::make_shared<SessionExecutionControl>();
    RealmOptions options;
    options.sessionExecutionControl = control;
    auto realm = runtime.realm(options);
    rawEval(*realm, "globalThis.log = []; setTimeout(() => log.push('t'), 0)");
    // Pausing comes after the zero-delay timer is set, so the wait starts with a timer that would
    // otherwise end it.
    control->setPauseReason(control->systemSuspended, true);
    const CompletionPort port = realm->completionPort();
    const RealmGeneration generation = realm->generation();
    SleepGate gate;
    std::thread other([&] {
        gate.awaitSleeps(1);
        (void)port.post(generation, logging("posted")); // wakes the waiter, which sleeps again
        gate.awaitSleeps(2);
        control->setPauseReason(control->systemSuspended, false);
    });
    // Once the pause clears, both the post and the timer are ready, and the completion decides the
    // result.
    EXPECT_EQ(realm->waitForEventLoopWork({}), EventLoopWaitResult::WorkReady);
    other.join();
    EXPECT_GE(gate.sleeps(), 2);
    (void)realm->pumpFrame();
    // The timer was set before the post, yet its entry comes second: the pump runs the queued
    // completion ahead of due timers.
    EXPECT_EQ(scriptLog(*realm), "posted t");
}

TEST(EventLoopWaitTest, TimerDeadlinesAreConvertedBackByThePausedTotal) {
    LoopTestRuntime runtime;
    auto control = std::make_shared<SessionExecutionControl>();
    {
        std::lock_guard lock(control->mutex);
        control->pausedTotal = std::chrono::seconds(2); // the session clock runs 2 s behind
    }
    RealmOptions options;
    options.sessionExecutionControl = control;
    auto realm = runtime.realm(options);
    // Read before the timer is set, so the measured time includes the full 50 ms delay.
    const auto started = Clock::now();
    rawEval(*realm, "setTimeout(() => {}, 50)");
    SleepGate gate;
    EXPECT_EQ(realm->waitForEventLoopWork({}), EventLoopWaitResult::TimerDue);
    const auto slept = Clock::now() - started;
    // With the steady clock at T, the session clock reads T - 2 s and the timer is due there at T
    // - 1.95 s. Adding the paused 2 s back gives T + 50 ms. Without the addition the deadline
    // would already be past; adding it twice would sleep for about 2.05 s.
    EXPECT_GE(slept, std::chrono::milliseconds(50));
    EXPECT_LT(slept, std::chrono::milliseconds(2000)) << "not the realm deadline plus the paused total again";
    EXPECT_LE(gate.sleeps(), 5) << "slept until the deadline instead of spinning on a past one";
}

TEST(EventLoopWaitTest, RefusesOtherThreadsScriptPumpsAndOwnClocks) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    // Returns the message of a logic_error, or the placeholder when the call returns normally.
    // Exceptions of other types pass through to the caller.
    const auto failure = [](auto&& operation) -> std::string {
        try {
            operation();
        } catch (const std::logic_error& error) {
            return error.what();
        }
        return "<no failure>";
    };
    std::string fromOtherThread;
    // The temporary thread is joined within the same statement, so the string is complete before
    // it is compared.
    std::thread([&] { fromOtherThread = failure([&] { (void)realm->waitForEventLoopWork({}); }); }).join();
    EXPECT_EQ(fromOtherThread, "Realm accessed from a non-owner thread");

    Realm* self = realm.get();
    std::string fromScript;
    jsi::Runtime& rt = realm->rawJsiRuntime();
    rt.global().setProperty(rt, "waitHere",
                            jsi::Function::createFromHostFunction(
                                rt, jsi::PropNameID::forAscii(rt, "waitHere"), 0,
                                [&](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
                                    // The exception is caught inside the host function, so it does
                                    // not travel through the script engine and the message arrives
                                    // unaltered.
                                    fromScript = failure([&] { (void)self->waitForEventLoopWork({}); });
                                    return jsi::Value::undefined();
                                }));
    const ValueHandle callWait = test::rootEval(*realm, "(function () { waitHere(); })");
    realm->callDiscardingResult(callWait, {});
    EXPECT_EQ(fromScript, "Event-loop wait cannot run during JavaScript execution");

    std::string fromPump;
    // The completion runs inside pumpFrame, so its wait is nested in an active pump on the owner
    // thread, and the thread check alone would let it through.
    ASSERT_EQ(realm->completionPort().post(realm->generation(),
                                           [&](Realm& r) { fromPump = failure([&] { (void)r.waitForEventLoopWork({}); }); }),
              CompletionPostOutcome::Posted);
    (void)realm->pumpFrame();
    EXPECT_EQ(fromPump, "Event-loop wait cannot run while an event-loop pump is active");

    RealmOptions ownClock;
    // This clock returns the same steady time as the default; supplying one at all is what makes
    // the wait refuse.
    ownClock.clock = [] { return Clock::now(); };
    auto clocked = runtime.realm(ownClock);
    EXPECT_EQ(failure([&] { (void)clocked->waitForEventLoopWork({}); }),
              "Blocking event-loop wait requires the default steady clock");
}

TEST(EventLoopWaitTest, AClearedHookIsNoLongerCalled) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    // A far timer bounds the sleep; the wait ends with a stop once it enrolled, however slow the build.
    rawEval(*realm, "globalThis.far = setTimeout(() => {}, 1e9)");
    std::atomic<int> calls{0};
    detail::EventLoopWaitTestAccess::setEnrollmentHook(
        [](void* context) noexcept { ++*static_cast<std::atomic<int>*>(context); }, &calls);
    std::stop_source stop;
    std::thread stopper([&] {
        // The limit ends the wait even if the hook is not called, so the test then fails on the
        // call count instead of hanging.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (calls.load() == 0 && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        stop.request_stop();
    });
    EXPECT_EQ(realm->waitForEventLoopWork(stop.get_token()), EventLoopWaitResult::StopRequested);
    stopper.join();
    EXPECT_GE(calls.load(), 1);
    rawEval(*realm, "clearTimeout(far)");
    (void)realm->pumpFrame();
    // The null function is what removes the hook; the context still points at the live counter, so
    // a stray call would show up in the count.
    detail::EventLoopWaitTestAccess::setEnrollmentHook(nullptr, &calls);
    const int before = calls.load();
    rawEval(*realm, "setTimeout(() => {}, 2)");
    EXPECT_EQ(realm->waitForEventLoopWork({}), EventLoopWaitResult::TimerDue);
    EXPECT_EQ(calls.load(), before);
}

// Counts occurrences by restarting the search one character past each match: "tick c1 tick" gives
// 2, and an empty log gives 0.
int ticks(const std::string& log) {
    int count = 0;
    for (std::size_t at = log.find("tick"); at != std::string::npos; at = log.find("tick", at + 1)) {
        ++count;
    }
    return count;
}

// The loop a worker thread runs: wait, leave on a stop or a closed port, take the wake bits, pump.
TEST(EventLoopWaitTest, AWorkerLoopRunsPostsAndTimersUntilStopped) {
    LoopTestRuntime runtime;
    // Guards the hand-over of port and generation. The log, wake bits and last result are written
    // by the worker without it and read only after the join.
    std::mutex mutex;
    std::condition_variable ready;
    CompletionPort port;
    RealmGeneration generation;
    std::string log;
    std::uint32_t wakeBits = 0;
    EventLoopWaitResult last{};
    std::stop_source stop;
    std::atomic<bool> done{false};

    std::thread worker([&] {
        // Created on the worker thread, which thereby becomes the owner allowed to wait and pump.
        auto realm = runtime.realm();
        rawEval(*realm, "globalThis.log = []; let n = 0; const id = setInterval(() => { log.push('tick'); if (++n === 2)"
                        " clearInterval(id); }, 1)");
        {
            std::lock_guard lock(mutex);
            port = realm->completionPort();
            generation = realm->generation();
        }
        ready.notify_all();
        for (;;) {
            last = realm->waitForEventLoopWork(stop.get_token());
            if (last == EventLoopWaitResult::StopRequested || last == EventLoopWaitResult::PortClosed) {
                break;
            }
            // Bits are accumulated over the rounds, because the wake may be taken in an earlier
            // round than the one that completes the other conditions.
            wakeBits |= realm->takeExternalWakeBits();
            (void)realm->pumpFrame();
            const std::string now = scriptLog(*realm);
            // The wake may come after the posts and ticks are done: the loop must still take it.
            if (now.find("c3") != std::string::npos && ticks(now) == 2 && wakeBits != 0) {
                // The flag is stored before the notification, so a main thread that starts waiting
                // later sees true and does not block.
                done = true;
                done.notify_all();
            }
        }
        log = scriptLog(*realm);
    });
    {
        std::unique_lock lock(mutex);
        // An open port doubles as the sign that the worker has filled in both values. The
        // predicate is checked under the mutex, so a notification sent before this wait is not
        // lost.
        ready.wait(lock, [&] { return port.open(); });
    }
    for (const char* word : {"c1", "c2", "c3"}) {
        ASSERT_EQ(port.post(generation, logging(word)), CompletionPostOutcome::Posted);
    }
    (void)port.externalWake().wake(1);
    // Stopping only after the worker reports completion keeps the stop from cutting off posts,
    // ticks or the wake bit.
    done.wait(false);
    stop.request_stop();
    worker.join();
    EXPECT_EQ(last, EventLoopWaitResult::StopRequested);
    EXPECT_EQ(wakeBits, 1u);
    // Presence is checked before order because a missing word yields npos, the largest value, and
    // "c1" before a missing "c2" would pass the comparison. Where ticks fall among the words is
    // left open.
    for (const std::string word : {"c1", "c2", "c3"}) {
        EXPECT_NE(log.find(word), std::string::npos) << log;
    }
    EXPECT_LT(log.find("c1"), log.find("c2"));
    EXPECT_LT(log.find("c2"), log.find("c3"));
    EXPECT_EQ(ticks(log), 2) << log;
}

} // namespace
} // namespace tovarin::js_runtime
