#include "EngineTestRuntime.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::eval;
namespace jsi = facebook::jsi;

// The text of the native exception `f` throws, or "<no exception>" / "<other exception>".
template <typename F> std::string nativeFailure(F&& f) {
    try {
        f();
        return "<no exception>";
    } catch (const jsi::JSINativeException& error) {
        return error.what();
    } catch (...) {
        return "<other exception>";
    }
}

// Waits for the watchdog to expire the armed deadline (it runs on its own thread, late under load).
bool waitForExpiry(V8JsiRuntime& runtime) {
    const auto limit = Clock::now() + 20s;
    while (!runtime.deadlineExpired()) {
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ExecutionDeadline, AnEndlessLoopIsStoppedWithinItsDeadlineAndTheEngineStaysUsable) {
    auto runtime = test::newRuntime();
    runtime->armExecutionDeadline(50);
    const auto start = Clock::now();
    EXPECT_EQ(nativeFailure([&] { eval(*runtime, "for (;;) {}"); }), kTimeLimitMessage);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 45ms);
    EXPECT_LT(took, 10s) << "the watchdog thread may be late on a loaded machine, never this late";
    EXPECT_TRUE(runtime->deadlineExpired());
    runtime->disarmExecutionDeadline();
    EXPECT_TRUE(runtime->deadlineExpired()) << "the flag stays readable after the entry unwound";

    // Disarming cancelled the termination: script runs again, armed or not.
    EXPECT_EQ(eval(*runtime, "6 * 7").getNumber(), 42);
    runtime->armExecutionDeadline(1000);
    EXPECT_FALSE(runtime->deadlineExpired());
    EXPECT_EQ(eval(*runtime, "let n = 0; for (let i = 0; i < 1000; ++i) n += i; n").getNumber(), 499500);
    runtime->disarmExecutionDeadline();
    EXPECT_FALSE(runtime->permanentlyTerminated());
}

TEST(ExecutionDeadline, ArmingAgainCancelsAnExpiryThatHappenedBetweenEntries) {
    auto runtime = test::newRuntime();
    runtime->armExecutionDeadline(1);
    ASSERT_TRUE(waitForExpiry(*runtime)); // expires with no script running
    runtime->armExecutionDeadline(1000);
    EXPECT_EQ(eval(*runtime, "'still runs'").getString(*runtime).utf8(*runtime), "still runs");
    runtime->disarmExecutionDeadline();
}

TEST(ExecutionDeadline, CreditedTimeMovesTheDeadline) {
    auto runtime = test::newRuntime();
    const std::int64_t before = runtime->executionDeadlineCredit();
    runtime->armExecutionDeadline(50);
    runtime->creditExecutionDeadline(Clock::now() - 3s);
    const std::int64_t credited = runtime->executionDeadlineCredit() - before;
    EXPECT_GE(credited, 3'000'000'000);
    EXPECT_LT(credited, 10'000'000'000);
    // 150 ms of work, three times the armed 50 ms, fits in the deadline the credit moved; the
    // margin covers a loaded machine that stops this thread for a while.
    EXPECT_TRUE(eval(*runtime, "const end = Date.now() + 150; while (Date.now() < end) {} true").getBool());
    EXPECT_FALSE(runtime->deadlineExpired());
    runtime->disarmExecutionDeadline();

    // Nothing armed or expired, or a credit from the future: nothing changes.
    const std::int64_t settled = runtime->executionDeadlineCredit();
    runtime->creditExecutionDeadline(Clock::now() - 100ms);
    runtime->armExecutionDeadline(1000);
    runtime->creditExecutionDeadline(Clock::now() + 1s);
    EXPECT_EQ(runtime->executionDeadlineCredit(), settled);
    runtime->disarmExecutionDeadline();
}

TEST(ExecutionDeadline, ACreditAfterExpiryThatMovesTheDeadlineAheadRearmsAndCancels) {
    auto runtime = test::newRuntime();
    runtime->armExecutionDeadline(10);
    ASSERT_TRUE(waitForExpiry(*runtime));
    // More than the expiry wait may take, so the deadline is surely ahead again.
    runtime->creditExecutionDeadline(Clock::now() - 30s);
    EXPECT_FALSE(runtime->deadlineExpired());
    EXPECT_EQ(eval(*runtime, "1 + 2").getNumber(), 3);
    runtime->disarmExecutionDeadline();
}

// This thread and five busy threads share one processor until it ends, so this thread waits for
// the processor about five sixths of the time.
class SharedProcessor {
public:
    SharedProcessor() {
        pthread_getaffinity_np(pthread_self(), sizeof previous_, &previous_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        for (int i = 0; i < 5 && pinned_; ++i) {
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
            pthread_setaffinity_np(spinners_.back().native_handle(), sizeof one, &one);
        }
    }
    ~SharedProcessor() {
        stop_.store(true);
        for (std::thread& spinner : spinners_) spinner.join();
        pthread_setaffinity_np(pthread_self(), sizeof previous_, &previous_);
    }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t previous_{};
    bool pinned_ = false;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

TEST(ExecutionDeadline, TimeTheThreadWaitsForAProcessorDoesNotCount) {
    if (access("/proc/thread-self/schedstat", R_OK) != 0) GTEST_SKIP() << "the kernel keeps no scheduler statistics";
    auto runtime = test::newRuntime();
    SharedProcessor shared;
    ASSERT_TRUE(shared.pinned());
    // 1.2 s on the clock is twice the armed 600 ms, but the script runs for about a sixth of it.
    runtime->armExecutionDeadline(600);
    EXPECT_TRUE(eval(*runtime, "const end = Date.now() + 1200; while (Date.now() < end) {} true").getBool());
    EXPECT_FALSE(runtime->deadlineExpired());
    runtime->disarmExecutionDeadline();

    // An endless loop that waits as much is still stopped, once it has run for its deadline.
    runtime->armExecutionDeadline(100);
    const auto start = Clock::now();
    EXPECT_EQ(nativeFailure([&] { eval(*runtime, "for (;;) {}"); }), kTimeLimitMessage);
    EXPECT_GE(Clock::now() - start, 95ms);
    runtime->disarmExecutionDeadline();
}

// The engine may notice a termination only when script next checks for interrupts; a call that
// returns before then still fails at the boundary.
TEST(ExecutionDeadline, ACallThatReturnsWhileTerminationIsPendingFails) {
    auto runtime = test::newRuntime();
    const jsi::Function five =
        eval(*runtime, "(function () { return 5; })").getObject(*runtime).getFunction(*runtime);
    runtime->armExecutionDeadline(1);
    ASSERT_TRUE(waitForExpiry(*runtime));
    EXPECT_EQ(nativeFailure([&] { five.call(*runtime); }), kTimeLimitMessage);
    runtime->disarmExecutionDeadline();
    EXPECT_EQ(five.call(*runtime).getNumber(), 5);
}

TEST(ExecutionDeadline, PermanentTerminationFromAnotherThreadStopsScriptForGood) {
    auto runtime = test::newRuntime();
    std::thread terminator([&] {
        std::this_thread::sleep_for(50ms);
        runtime->requestPermanentTermination();
    });
    EXPECT_EQ(nativeFailure([&] { eval(*runtime, "for (;;) {}"); }), kTimeLimitMessage);
    terminator.join();
    EXPECT_TRUE(runtime->permanentlyTerminated());
    EXPECT_FALSE(runtime->heapLimitTerminated());

    // Arming never cancels a permanent termination, and disarming does not either.
    runtime->armExecutionDeadline(1000);
    EXPECT_EQ(nativeFailure([&] { eval(*runtime, "1 + 1"); }), kTimeLimitMessage);
    runtime->disarmExecutionDeadline();
    EXPECT_EQ(nativeFailure([&] { eval(*runtime, "1 + 1"); }), kTimeLimitMessage);
    EXPECT_THROW(runtime->throwIfTerminationPending(), V8TerminationSignal);
}

TEST(ExecutionDeadline, PermanentTerminationWhileIdleTerminatesTheNextEntry) {
    auto runtime = test::newRuntime();
    runtime->requestPermanentTermination();
    EXPECT_EQ(nativeFailure([&] { eval(*runtime, "1 + 1"); }), kTimeLimitMessage);
    EXPECT_EQ(nativeFailure([&] { runtime->throwIfTerminationPendingAtBoundary(); }), kTimeLimitMessage);
}

// A script that allocates without end meets the heap limit: the runtime terminates it for good
// instead of letting the engine abort the process.
TEST(HeapLimit, AScriptThatAllocatesWithoutEndIsTerminatedAndTheProcessSurvives) {
    V8HeapConfig heap;
    heap.initialHeapBytes = 8ull * 1024 * 1024;
    heap.maxHeapBytes = 48ull * 1024 * 1024;
    auto runtime = test::newRuntime(test::WebAssembly::Off, heap);
    runtime->armExecutionDeadline(60'000);
    EXPECT_EQ(nativeFailure([&] {
                  eval(*runtime,
                       "const hoard = []; for (;;) hoard.push(new Array(4096).fill({ n: hoard.length }));");
              }),
              kHeapLimitMessage);
    EXPECT_TRUE(runtime->heapLimitTerminated());
    EXPECT_TRUE(runtime->permanentlyTerminated());
    EXPECT_FALSE(runtime->deadlineExpired());
    EXPECT_EQ(nativeFailure([&] { runtime->throwIfTerminationPendingAtBoundary(); }), kHeapLimitMessage);

    runtime->armExecutionDeadline(1000);
    EXPECT_NE(nativeFailure([&] { eval(*runtime, "hoard.length"); }), "<no exception>");
    runtime->disarmExecutionDeadline();
}

// The room past the limit is granted once; later calls keep the limit where it is.
TEST(HeapLimit, TheExtraRoomIsGrantedOnce) {
    auto runtime = test::newRuntime();
    const std::size_t limit = 48u * 1024 * 1024;
    const std::size_t raised = V8JsiRuntime::nearHeapLimitCallback(runtime.get(), limit, limit / 6);
    EXPECT_GT(raised, limit);
    EXPECT_TRUE(runtime->heapLimitTerminated());
    EXPECT_TRUE(runtime->permanentlyTerminated());
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(V8JsiRuntime::nearHeapLimitCallback(runtime.get(), raised, limit / 6), raised);
    }
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine
