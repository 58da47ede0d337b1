#include "QueueTestSupport.h"
#include "tovarin/webgl/GlCommandQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace tovarin::webgl {
namespace {

using test::Gate;
using test::eventually;

constexpr std::int64_t kLongWait = 20'000'000'000; // nanoseconds

// A new report of pins wakes the idle GL thread for one pass; an answer of "none left" sends it back
// to waiting without limit.
TEST(GlRetirement, PinsWakeOnePassAndAnEmptyAnswerStopsPolling) {
    GlCommandQueue queue(1024, 16);
    std::atomic<int> polls{0};
    std::atomic<int> untimedWaits{0};
    std::atomic<int> timedWaits{0};
    queue.setWaitObserver([&](bool timed) { ++(timed ? timedWaits : untimedWaits); });
    queue.setRetirementPoll([&] {
        ++polls;
        return false;
    }, false);
    ASSERT_TRUE(eventually([&] { return untimedWaits.load() >= 1; }));
    EXPECT_EQ(polls.load(), 0);
    const int waitsBefore = untimedWaits.load();
    queue.setPinsOutstanding(true);
    ASSERT_TRUE(eventually([&] { return polls.load() >= 1 && untimedWaits.load() > waitsBefore; }));
    // Back to waiting without limit: nothing polls any more.
    queue.flush();
    const int settled = polls.load();
    queue.flush();
    queue.flush();
    EXPECT_EQ(polls.load(), settled);
    EXPECT_LE(settled, 2); // the request's pass, and at most one timed expiry racing it
}

// While pins remain, the idle thread waits at most 10 ms and polls after each expiry.
TEST(GlRetirement, OutstandingPinsMakeIdleWaitsTimed) {
    GlCommandQueue queue(1024, 16);
    std::atomic<int> polls{0};
    std::atomic<int> timedWaits{0};
    queue.setWaitObserver([&](bool timed) {
        if (timed) {
            ++timedWaits;
        }
    });
    queue.setRetirementPoll([&] { return ++polls < 4; }, true);
    ASSERT_TRUE(eventually([&] { return polls.load() >= 4; }));
    queue.flush();
    EXPECT_GE(timedWaits.load(), 1);
    EXPECT_GE(queue.takeCounters().retirementIdleTicks, 1u);
    const int settled = polls.load();
    queue.flush();
    queue.flush();
    EXPECT_EQ(polls.load(), settled); // the last answer cleared the pins
}

TEST(GlRetirement, RetireRequestsWithoutAPollOrWithoutWaiting) {
    GlCommandQueue queue(1024, 16);
    EXPECT_TRUE(queue.retireGuestPins(0));
    std::atomic<int> polls{0};
    queue.setRetirementPoll([&] {
        ++polls;
        return false;
    }, false);
    EXPECT_FALSE(queue.retireGuestPins(0));
    ASSERT_TRUE(eventually([&] { return polls.load() == 1; }));
    EXPECT_TRUE(queue.retireGuestPins(kLongWait));
    EXPECT_EQ(polls.load(), 2);
}

// A pass that began before a newer report keeps that report: its own answer is dropped.
TEST(GlRetirement, NewerReportWinsOverARunningPass) {
    GlCommandQueue queue(1024, 16);
    Gate inPoll;
    Gate release;
    std::atomic<int> polls{0};
    queue.setRetirementPoll([&] {
        if (++polls == 1) {
            inPoll.open();
            release.wait();
        }
        return false;
    }, true);
    ASSERT_TRUE(inPoll.wait());
    queue.setPinsOutstanding(true);
    release.open();
    // The pins stay outstanding, so the thread polls again and then clears them.
    ASSERT_TRUE(eventually([&] { return polls.load() >= 2; }));
}

// Removing the poll releases its waiters with false; removal from the realm thread returns only
// after a running copy of the old poll ended.
TEST(GlRetirement, RemovalReleasesWaitersAndWaitsForTheRunningPoll) {
    GlCommandQueue queue(1024, 16);
    Gate beforeLock;
    Gate releaseObserver;
    std::atomic<bool> holdObserver{true};
    queue.setBeforeRetirementLockObserver([&] {
        if (holdObserver.load()) {
            beforeLock.open();
            releaseObserver.wait();
        }
    });
    queue.setRetirementPoll([] { return false; }, false);
    std::atomic<int> requests{0};
    queue.setRetireRequestObserver([&](std::uint64_t) { ++requests; });
    bool answer = true;
    std::thread waiter([&] { answer = queue.retireGuestPins(kLongWait); });
    ASSERT_TRUE(beforeLock.wait());
    ASSERT_EQ(requests.load(), 1);
    queue.setRetirementPoll({}, false);
    waiter.join();
    EXPECT_FALSE(answer);
    holdObserver = false;
    releaseObserver.open();
    queue.flush();

    Gate inPoll;
    Gate releasePoll;
    std::atomic<bool> pollEnded{false};
    queue.setRetirementPoll([&] {
        inPoll.open();
        releasePoll.wait();
        pollEnded = true;
        return false;
    }, true);
    ASSERT_TRUE(inPoll.wait());
    std::atomic<bool> removed{false};
    bool endedAtRemoval = false;
    std::thread remover([&] {
        queue.setRetirementPoll({}, false);
        endedAtRemoval = pollEnded.load();
        removed = true;
    });
    EXPECT_FALSE(removed.load());
    releasePoll.open();
    remover.join();
    EXPECT_TRUE(endedAtRemoval);
}

// At most 64 requests wait at once; one pass completes them all.
TEST(GlRetirement, SixtyFifthRequestIsRefusedAtOnce) {
    GlCommandQueue queue(1024, 16);
    Gate beforeLock;
    Gate release;
    std::atomic<bool> hold{true};
    queue.setBeforeRetirementLockObserver([&] {
        if (hold.load()) {
            beforeLock.open();
            release.wait();
        }
    });
    std::atomic<int> requests{0};
    queue.setRetireRequestObserver([&](std::uint64_t) { ++requests; });
    queue.setRetirementPoll([] { return false; }, false);
    std::vector<std::thread> waiters;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 64; ++i) {
        waiters.emplace_back([&] {
            if (queue.retireGuestPins(kLongWait)) {
                ++succeeded;
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return requests.load() == 64; }));
    EXPECT_FALSE(queue.retireGuestPins(kLongWait));
    EXPECT_EQ(requests.load(), 64);
    hold = false;
    release.open();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(succeeded.load(), 64);
    EXPECT_GT(queue.retirementLockAcquisitions(), 64u);
}

// A throwing poll is stored like an entry's failure and keeps the pins outstanding.
TEST(GlRetirement, ThrowingPollIsStoredAndKeepsPolling) {
    GlCommandQueue queue(1024, 16);
    std::atomic<int> polls{0};
    queue.setRetirementPoll([&]() -> bool {
        if (++polls == 1) {
            throw std::runtime_error("poll failed");
        }
        return false;
    }, true);
    ASSERT_TRUE(eventually([&] { return polls.load() >= 2; }));
    EXPECT_EQ(test::thrown([&] { queue.flush(); }), "poll failed");
}

// Shutdown releases a waiting request with false.
TEST(GlRetirement, ShutdownReleasesWaitingRequests) {
    auto queue = std::make_unique<GlCommandQueue>(1024, 16);
    Gate beforeLock;
    Gate release;
    queue->setBeforeRetirementLockObserver([&] {
        beforeLock.open();
        release.wait();
    });
    queue->setRetirementPoll([] { return false; }, false);
    bool answer = true;
    std::thread waiter([&] { answer = queue->retireGuestPins(kLongWait); });
    ASSERT_TRUE(beforeLock.wait());
    std::thread closer([&] { queue->shutdown(); });
    waiter.join();
    EXPECT_FALSE(answer);
    release.open();
    closer.join();
    EXPECT_FALSE(queue->retireGuestPins(kLongWait));
}

} // namespace
} // namespace tovarin::webgl
