#include "tovarin/player_core/OwnerThreadTaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovarin::player_core {
namespace {

TEST(OwnerThreadTaskQueue, TasksFromTwoWorkersRunOnTheOwnerInPostingOrderAndNoneIsLost) {
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    constexpr int kPerWorker = 2'000;
    std::vector<int> ranA;
    std::vector<int> ranB;
    std::atomic<int> wakes{0};
    queue.setWakeHandler([&] { ++wakes; });

    const auto worker = [&](std::vector<int>& sink) {
        for (int i = 0; i < kPerWorker; ++i) {
            // The tasks touch owner-only state; they must run on the draining thread.
            ASSERT_TRUE(queue.post([&sink, i] { sink.push_back(i); }));
        }
    };
    std::thread a(worker, std::ref(ranA));
    std::thread b(worker, std::ref(ranB));
    std::thread stranger([&] { queue.drain(); }); // not the owner: runs nothing
    stranger.join();
    while (ranA.size() + ranB.size() < 2u * kPerWorker) {
        queue.drain();
        std::this_thread::yield();
    }
    a.join();
    b.join();
    queue.drain();

    std::vector<int> expected(kPerWorker);
    for (int i = 0; i < kPerWorker; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(ranA, expected);
    EXPECT_EQ(ranB, expected);
    EXPECT_GE(wakes.load(), 1);
    EXPECT_EQ(queue.queuedTaskCount(), 0u);
    EXPECT_TRUE(queue.post({})); // an empty task is accepted, not queued
    EXPECT_EQ(queue.queuedTaskCount(), 0u);
}

TEST(OwnerThreadTaskQueue, SynchronousCallsRunOnTheOwnerAndCarryTheirResult) {
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    std::atomic<bool> finished{false};
    bool ran = false;
    bool okResult = false;
    std::thread worker([&] {
        std::string error;
        okResult = queue.invokeSyncFor([&] { ran = true; }, 0, &error);
        finished = true;
    });
    while (!finished.load()) {
        queue.drain();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(okResult);

    // On the owner the task runs at once, even without a drain.
    bool direct = false;
    EXPECT_TRUE(queue.invokeSyncFor([&] { direct = true; }, 5, nullptr));
    EXPECT_TRUE(direct);
}

TEST(OwnerThreadTaskQueue, ATaskExceptionIsRethrownInTheWaitingThread) {
#if defined(__SANITIZE_THREAD__)
    // The exception object's reference count lives in the uninstrumented standard library, which
    // the thread sanitizer reports as a race.
    GTEST_SKIP() << "exception hand-over across threads is not visible to the thread sanitizer";
#endif
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    std::atomic<bool> finished{false};
    bool threw = false;
    std::thread worker([&] {
        try {
            (void)queue.invokeSyncFor([] { throw std::runtime_error("task failed"); }, 0, nullptr);
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "task failed";
        }
        finished = true;
    });
    while (!finished.load()) {
        queue.drain(); // the owner's drain itself does not throw for a waited task
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(threw);
}

TEST(OwnerThreadTaskQueue, TimedOutCallsAreWithdrawnOrLeftQueuedByMode) {
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    using Mode = OwnerThreadTaskQueue::TimeoutMode;
    int runs = 0;
    for (Mode mode : {Mode::CancelPending, Mode::LeaveQueued}) {
        std::string error;
        bool result = true;
        // Nobody drains while the worker waits, so the call always times out.
        std::thread worker([&] { result = queue.invokeSyncFor([&] { ++runs; }, 10, &error, mode); });
        worker.join();
        EXPECT_FALSE(result);
        EXPECT_EQ(error, OwnerThreadTaskQueue::kTimeoutReason);
    }
    EXPECT_EQ(queue.queuedTaskCount(), 1u); // only the LeaveQueued task stayed
    queue.drain();
    EXPECT_EQ(runs, 1);
}

TEST(OwnerThreadTaskQueue, CancelSettlesWaitersAndRefusesLaterWork) {
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    bool posted = false;
    ASSERT_TRUE(queue.post([&] { posted = true; }));

    std::string waiterError;
    bool waiterResult = true;
    std::thread waiter([&] { waiterResult = queue.invokeSyncFor([] {}, 0, &waiterError); });
    while (queue.queuedTaskCount() < 2) {
        std::this_thread::yield();
    }
    queue.cancel("Brevane is shutting down.");
    waiter.join();
    EXPECT_FALSE(waiterResult);
    EXPECT_EQ(waiterError, "Brevane is shutting down.");

    queue.drain();
    EXPECT_FALSE(posted); // settled as cancelled, never run
    EXPECT_FALSE(queue.post([] {}));

    std::string laterError;
    std::thread later([&] { EXPECT_FALSE(queue.invokeSyncFor([] {}, 0, &laterError)); });
    later.join();
    EXPECT_EQ(laterError, "Brevane is shutting down.");

    queue.cancel("");
    std::thread last([&] { EXPECT_FALSE(queue.invokeSyncFor([] {}, 0, &laterError)); });
    last.join();
    EXPECT_EQ(laterError, OwnerThreadTaskQueue::kUnavailableReason);
}

TEST(OwnerThreadTaskQueue, AThrowingTaskIsLoggedAndTheRestOfTheBatchStillRuns) {
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    std::vector<int> ran;
    queue.setWakeHandler([] { throw std::runtime_error("wake failed"); }); // swallowed
    ASSERT_TRUE(queue.post([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(queue.post([&] { ran.push_back(1); }));
    ASSERT_TRUE(queue.post([] { throw 42; }));

    // A waiter queued behind the throwing tasks gets its result in the same drain.
    std::atomic<bool> waiterResult{false};
    std::thread waiter([&] { waiterResult = queue.invokeSyncFor([&] { ran.push_back(2); }, 0, nullptr); });
    while (queue.queuedTaskCount() < 4) {
        std::this_thread::yield();
    }
    EXPECT_NO_THROW(queue.drain());
    waiter.join();
    EXPECT_TRUE(waiterResult);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.queuedTaskCount(), 0u);
}

} // namespace
} // namespace tovarin::player_core
