/*
 * Tests the shared V8 platform against a bare isolate with no realm around it. Tasks are posted
 * through a runner handle, an attached callable is told that work arrived, and nothing runs until
 * the test's own thread calls pump. The tests therefore count wakes and runs separately: a wake
 * shows that the post was noticed, a run that pump found the task due. The last test swaps the
 * counter for the realm's real wake callable and sleeps on its completion state.
 */
#include "EngineTestSupport.h"
#include "engine/v8/ForegroundPlatform.h"
#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace tovarin::js_runtime::v8_engine {
namespace {

using namespace std::chrono_literals;
using test::ForegroundRunnerHandle;

// An isolate with a wake counter attached, detached and disposed at the end.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { isolate_ = test::newBareIsolate(); }
    void TearDown() override { test::disposeBareIsolate(isolate_); }

    void attachCounter() {
        // The callable captures the fixture, so the isolate must be detached or disposed before
        // the fixture goes away.
        sharedPlatform()->attach(isolate_, [this] { ++wakes_; });
    }

    v8::Isolate* isolate_ = nullptr;
    std::atomic<int> wakes_{0};
};

TEST(SharedPlatform, InitialisesOnceWhenCalledFromTwoThreads) {
    ForegroundPlatform* first = nullptr;
    ForegroundPlatform* second = nullptr;
    std::thread a([&] { first = sharedPlatform(); });
    std::thread b([&] { second = sharedPlatform(); });
    a.join();
    b.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(sharedPlatform(), first);
}

TEST_F(PlatformTest, TaskForAnUnattachedIsolateWakesNobodyAndRunsAtTheNextPump) {
    // The result of pump tells whether it found work, so false here shows that the isolate starts
    // with nothing queued.
    EXPECT_FALSE(sharedPlatform()->pump(isolate_)) << "no task is due yet";
    std::atomic<int> runs{0};
    ForegroundRunnerHandle runner(isolate_);
    runner.post(runs);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(sharedPlatform()->pump(isolate_));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(sharedPlatform()->pump(isolate_));
}

TEST_F(PlatformTest, PostsWakeTheAttachedCallableIncludingRunnersHandedOutBeforeAttach) {
    std::atomic<int> runs{0};
    ForegroundRunnerHandle early(isolate_);
    attachCounter();
    early.post(runs);
    ForegroundRunnerHandle late(isolate_);
    EXPECT_TRUE(late.nonNestableTasksEnabled());
    late.postNonNestable(runs);
    // One wake from the runner made before the attach and one from the runner made after it.
    EXPECT_EQ(wakes_, 2);

    // A second attach replaces the callable.
    std::atomic<int> replacementWakes{0};
    sharedPlatform()->attach(isolate_, [&] { ++replacementWakes; });
    late.post(runs);
    EXPECT_EQ(wakes_, 2);
    EXPECT_EQ(replacementWakes, 1);

    // Pumping until false avoids assuming how many tasks one call runs.
    while (sharedPlatform()->pump(isolate_)) {
    }
    EXPECT_EQ(runs, 3);
}

TEST_F(PlatformTest, AfterDetachEarlierRunnersWakeNobody) {
    attachCounter();
    ForegroundRunnerHandle runner(isolate_);
    sharedPlatform()->detach(isolate_);
    std::atomic<int> runs{0};
    runner.post(runs);
    EXPECT_EQ(wakes_, 0);
}

TEST_F(PlatformTest, IdleTasksAreOffAndDropped) {
    ForegroundRunnerHandle runner(isolate_);
    EXPECT_FALSE(runner.idleTasksEnabled());
    std::atomic<int> runs{0};
    runner.postIdle(runs);
    EXPECT_FALSE(sharedPlatform()->pump(isolate_));
    EXPECT_EQ(runs, 0);
}

// The realm's wake callable, as the engine gets it: the owner thread sleeps on the completion state
// and a worker thread of the engine wakes it when the delayed task falls due.
TEST_F(PlatformTest, DelayedTaskWakesTheSleepingLoopWhenItFallsDue) {
    // Shared ownership lets the wake callback hold the state as well, since it may be called from
    // another thread.
    auto state = std::make_shared<detail::CompletionState>();
    sharedPlatform()->attach(isolate_, detail::makeEngineWakeCallback(state));
    std::atomic<int> runs{0};
    ForegroundRunnerHandle runner(isolate_);

    const auto posted = std::chrono::steady_clock::now();
    runner.postDelayed(runs, 0.3);
    EXPECT_FALSE(sharedPlatform()->pump(isolate_)) << "the task is not due yet";
    ASSERT_TRUE(state->waitForEngineWork(posted + 20s)) << "the delayed wake never came";
    const auto woken = std::chrono::steady_clock::now() - posted;
    // The task is due after 300 ms; the bound of 250 ms leaves 50 ms for differences between
    // clocks.
    EXPECT_GE(woken, 250ms);
    EXPECT_LT(woken, 10s) << "a loaded machine may be late, never this late";

    // Due now, or within moments of the wake.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The wake may come slightly before the task counts as due, so an empty pump is retried after
    // a short sleep.
    while (runs == 0 && std::chrono::steady_clock::now() < until) {
        if (!sharedPlatform()->pump(isolate_)) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine
