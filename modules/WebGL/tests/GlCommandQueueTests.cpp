#include "QueueTestSupport.h"
#include "tovarin/webgl/GlCommandQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace tovarin::webgl {
namespace {

using test::Gate;
using test::thrown;

GlCommandQueue::Job job(std::function<void()> body) { return body; }

// Posts an entry that holds the GL thread until the gate opens; returns once it started.
void holdGlThread(GlCommandQueue& queue, Gate& started, Gate& release, std::uint64_t cost = 0) {
    queue.post(cost, [&] { return job([&] {
        started.open();
        release.wait();
    }); });
    ASSERT_TRUE(started.wait());
}

TEST(GlCommandQueue, RefusesZeroCapacities) {
    EXPECT_EQ(thrown([] { GlCommandQueue queue(0, 4096); }), "GL command queue requires positive capacities");
    EXPECT_EQ(thrown([] { GlCommandQueue queue(1024, 0); }), "GL command queue requires positive capacities");
    EXPECT_THROW(GlCommandQueue(0, 1), std::invalid_argument);
}

// A 16-byte entry never fits 15 bytes; with 16 it posts, and a second one waits for the first.
TEST(GlCommandQueue, ByteBudgetBoundsQueuedArguments) {
    {
        GlCommandQueue queue(15, 4096);
        EXPECT_THROW(queue.post(16, [] { return job([] {}); }), std::length_error);
        EXPECT_EQ(thrown([&] { queue.post(16, [] { return job([] {}); }); }), "GL command exceeds queue capacity");
    }
    GlCommandQueue queue(16, 4096);
    Gate started;
    Gate release;
    holdGlThread(queue, started, release, 16);
    std::atomic<bool> secondPosted{false};
    std::atomic<int> creditObserved{0};
    queue.setCreditWaitObserver([&] { ++creditObserved; });
    std::thread poster([&] {
        queue.post(16, [] { return job([] {}); });
        secondPosted = true;
    });
    ASSERT_TRUE(test::eventually([&] { return creditObserved.load() == 1; }));
    // The observer runs before the poster waits, and the first entry still holds its bytes.
    EXPECT_FALSE(secondPosted.load());
    release.open();
    poster.join();
    EXPECT_TRUE(secondPosted.load());
    queue.flush();
    EXPECT_EQ(queue.takeCounters().creditWaits, 1u);
}

// Zero-cost entries are bounded by slots: the 4,097th unrun entry waits and counts one credit wait.
TEST(GlCommandQueue, SlotCountBoundsQueuedEntries) {
    GlCommandQueue queue(8 * 1024 * 1024, 4096);
    Gate started;
    Gate release;
    holdGlThread(queue, started, release);
    std::atomic<int> ran{0};
    for (int i = 0; i < 4096; ++i) {
        queue.post(0, [&] { return job([&] { ++ran; }); });
    }
    EXPECT_EQ(queue.takeCounters().creditWaits, 0u);
    std::atomic<int> observed{0};
    queue.setCreditWaitObserver([&] { ++observed; });
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        queue.post(0, [&] { return job([&] { ++ran; }); });
        posted = true;
    });
    ASSERT_TRUE(test::eventually([&] { return observed.load() == 1; }));
    EXPECT_FALSE(posted.load());
    release.open();
    poster.join();
    // No flush: its own post could find the ring full again and wait for credit too.
    ASSERT_TRUE(test::eventually([&] { return ran.load() == 4097; }));
    const auto counters = queue.takeCounters();
    EXPECT_EQ(counters.creditWaits, 1u);
    EXPECT_EQ(counters.flushWaits, 0u);
    EXPECT_EQ(observed.load(), 1);
    // Reset by the first take (the owner time of the last entry may still be added).
    const auto again = queue.takeCounters();
    EXPECT_EQ(again.creditWaits, 0u);
    EXPECT_EQ(again.flushWaits, 0u);
}

// Batched entries and waited tasks run in the order they were posted.
TEST(GlCommandQueue, EntriesRunInPostingOrder) {
    GlCommandQueue queue(1 << 20, 4096);
    std::vector<int> order; // GL thread only
    for (int i = 0; i < 100; ++i) {
        queue.post(4, [&, i] { return job([&, i] { order.push_back(i); }); });
    }
    const int answer = queue.invokeWithFailurePolicy([&] {
        order.push_back(100);
        return 7;
    });
    EXPECT_EQ(answer, 7);
    queue.post(0, [&] { return job([&] { order.push_back(101); }); });
    queue.flush();
    ASSERT_EQ(order.size(), 102u);
    for (int i = 0; i < 102; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(GlCommandQueue, FlushOnTheGlThreadReturnsAtOnceAndCountsOnlyRealWaits) {
    GlCommandQueue queue(1024, 16);
    (void)queue.takeCounters();
    queue.post(0, [&] { return job([&] {
        EXPECT_TRUE(queue.isOwner());
        queue.flush(); // would deadlock if it waited
    }); });
    EXPECT_FALSE(queue.isOwner());
    queue.flush();
    const auto counters = queue.takeCounters();
    EXPECT_EQ(counters.flushWaits, 1u);
    EXPECT_GT(counters.ownerNanoseconds, 0u);
}

// Shutdown still runs what was queued; later posts and blocked posters fail as closed.
TEST(GlCommandQueue, ShutdownDrainsThenRefuses) {
    auto queue = std::make_unique<GlCommandQueue>(1024, 2);
    Gate started;
    Gate release;
    holdGlThread(*queue, started, release);
    std::atomic<int> ran{0};
    queue->post(0, [&] { return job([&] { ++ran; }); });
    queue->post(0, [&] { return job([&] { ++ran; }); });
    std::atomic<int> observed{0};
    queue->setCreditWaitObserver([&] { ++observed; });
    std::string blockedFailure;
    std::thread blocked([&] { blockedFailure = thrown([&] { queue->post(0, [&] { return job([&] { ++ran; }); }); }); });
    ASSERT_TRUE(test::eventually([&] { return observed.load() == 1; }));
    std::thread closer([&] { queue->shutdown(); });
    blocked.join(); // woken by the shutdown, before the held entry ends
    EXPECT_EQ(blockedFailure, "GL command queue is closed");
    release.open();
    closer.join();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(thrown([&] { queue->post(0, [] { return job([] {}); }); }), "GL command queue is closed");
    EXPECT_EQ(thrown([&] { queue->flush(); }), "GL command queue is closed");
    EXPECT_EQ(thrown([&] { queue->invokeWithFailurePolicy([] { return 1; }); }), "GL command queue is closed");
    queue.reset();
}

// A failure escaping a posted entry surfaces once, from the next waited call of another thread.
TEST(GlCommandQueue, StoredFailureSurfacesOnce) {
    GlCommandQueue queue(1024, 16);
    queue.post(0, [] { return job([] { throw std::runtime_error("first"); }); });
    queue.post(0, [] { return job([] { throw std::runtime_error("second"); }); });
    bool ran = false;
    EXPECT_EQ(thrown([&] { queue.invokeWithFailurePolicy([&] { ran = true; }); }), "first");
    EXPECT_FALSE(ran);
    EXPECT_EQ(thrown([&] { queue.flush(); }), "(nothing thrown)");
    queue.invokeWithFailurePolicy([&] { ran = true; });
    EXPECT_TRUE(ran);

    queue.post(0, [] { return job([] { throw std::runtime_error("again"); }); });
    EXPECT_EQ(thrown([&] { queue.flush(); }), "again");
    EXPECT_EQ(thrown([&] { queue.flush(); }), "(nothing thrown)");
}

// Without rethrow the call runs clean and its copy of the failure can be handed back, unless a newer
// one was stored meanwhile.
TEST(GlCommandQueue, StashedFailureCanBeRestored) {
    GlCommandQueue queue(1024, 16);
    queue.post(0, [] { return job([] { throw std::runtime_error("earlier"); }); });
    std::exception_ptr stash;
    bool ran = false;
    queue.invokeWithFailurePolicy([&] { ran = true; }, false, &stash);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(stash);
    EXPECT_EQ(thrown([&] { queue.flush(); }), "(nothing thrown)");
    queue.invokeWithFailurePolicy([&] { queue.restoreFailure(stash); });
    EXPECT_EQ(thrown([&] { queue.flush(); }), "earlier");

    // A newer failure wins; an empty one changes nothing.
    queue.post(0, [] { return job([] { throw std::runtime_error("newer"); }); });
    queue.invokeWithFailurePolicy([&] {}, false, &stash); // takes "newer" into the stash
    queue.post(0, [] { return job([] { throw std::runtime_error("newest"); }); });
    queue.post(0, [&] { return job([&] {
        queue.restoreFailure(stash);
        queue.restoreFailure(nullptr);
    }); });
    EXPECT_EQ(thrown([&] { queue.flush(); }), "newest");
    EXPECT_EQ(thrown([&] { queue.restoreFailure(stash); }), "GL failure restoration requires the owner");
}

// A stalled queue's thread is left to itself, its entries' gates with it: kept for the process's life.
struct StalledQueue {
    Gate started;
    Gate release;
    GlCommandQueue queue{1024, 16};
};
StalledQueue& keptForGood() {
    static auto* kept = new std::vector<std::unique_ptr<StalledQueue>>();
    kept->push_back(std::make_unique<StalledQueue>());
    kept->back()->queue.setWaitDeadline(test::kDeadline);
    return *kept->back();
}

// A page's synchronous call waits one deadline from its start, whatever it waits on: the work
// queued before it, or its own answer from a GL thread that never gives it. The call's scope
// (shorter than the queue's own deadline here) bounds each wait inside it, and the queue counts
// as stalled once it passed.
TEST(GlCommandQueue, AWaitEndsAtTheDeadlineOfTheCallItIsPartOf) {
    using namespace std::chrono_literals;
    constexpr auto kCallBound = 200ms;
    struct Case {
        const char* name;
        bool heldBefore; // the GL thread is held by an entry posted before the call
    };
    for (const Case c : {Case{"queued behind held work", true}, Case{"running and never answering", false}}) {
        SCOPED_TRACE(c.name);
        StalledQueue& held = keptForGood();
        if (c.heldBefore) {
            holdGlThread(held.queue, held.started, held.release);
        }
        const auto start = std::chrono::steady_clock::now();
        {
            const GlCallDeadline scope(kCallBound);
            EXPECT_THROW(held.queue.invokeAbandonable([&held] {
                held.started.open();
                held.release.wait();
            }),
                         GlThreadStalled);
            // A second wait in the same call has nothing left of its deadline.
            EXPECT_THROW(held.queue.flush(), GlThreadStalled);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(held.queue.isStalled());
        EXPECT_GE(took, kCallBound);
        EXPECT_LT(took, test::kDeadline / 2) << std::chrono::duration<double>(took).count() << " s";
        held.release.open();
    }
}

// A stop of the process ends a wait at its next slice: the call is given up as at its deadline.
TEST(GlCommandQueue, AStopEndsAWaitAtItsNextSlice) {
    static std::atomic<bool> stopping{false};
    setGlWaitStopTest([]() noexcept { return stopping.load(); });
    StalledQueue& held = keptForGood();
    std::thread stopper([&] {
        EXPECT_TRUE(held.started.wait());
        stopping = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(held.queue.invokeAbandonable([&held] {
        held.started.open();
        held.release.wait();
    }),
                 GlThreadStalled);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(held.queue.isStalled());
    EXPECT_LT(took, test::kDeadline / 2) << std::chrono::duration<double>(took).count() << " s";
    setGlWaitStopTest(nullptr);
    stopping = false;
    held.release.open();
}

// On the GL thread a waited call runs directly and leaves a stored failure for the realm thread.
TEST(GlCommandQueue, WaitedCallOnTheGlThreadRunsInline) {
    GlCommandQueue queue(1024, 16);
    queue.post(0, [] { return job([] { throw std::runtime_error("stored"); }); });
    int inner = 0;
    queue.post(0, [&] { return job([&] { inner = queue.invokeWithFailurePolicy([] { return 42; }); }); });
    EXPECT_EQ(thrown([&] { queue.flush(); }), "stored");
    EXPECT_EQ(inner, 42);
}

// Two queues sharing one execution domain: waiting on the other queue from inside an entry could
// never end, and is refused before anything is posted.
TEST(GlCommandQueue, CrossDomainWaitIsRefused) {
    GlCommandQueue first(1024, 16);
    GlCommandQueue second(1024, 16);
    auto domain = std::make_shared<std::recursive_mutex>();
    // Off the GL thread the setter does nothing.
    first.setExecutionDomain(domain);
    EXPECT_NO_THROW(second.invokeWithFailurePolicy([&] { first.rejectCrossDomainWait(); }));
    first.invokeWithFailurePolicy([&] { first.setExecutionDomain(domain); });
    second.invokeWithFailurePolicy([&] { second.setExecutionDomain(domain); });
    std::string refused;
    std::atomic<int> ranOnSecond{0};
    first.post(0, [&] { return job([&] {
        refused = thrown([&] { second.invokeWithFailurePolicy([&] { ++ranOnSecond; }); });
    }); });
    first.flush();
    EXPECT_EQ(refused, "GL cross-domain queue wait would deadlock");
    EXPECT_EQ(ranOnSecond.load(), 0);
    // From a thread outside the domain both queues still serve.
    second.invokeWithFailurePolicy([&] { ++ranOnSecond; });
    EXPECT_EQ(ranOnSecond.load(), 1);
}

TEST(GlCommandQueue, ObserversSeePostsAndTheirFailuresAreSwallowed) {
    GlCommandQueue queue(1024, 16);
    std::atomic<int> posts{0};
    queue.setPostObserver([&] {
        ++posts;
        throw std::runtime_error("observer");
    });
    queue.post(0, [] { return job([] {}); });
    queue.flush(); // posts one more
    EXPECT_EQ(posts.load(), 2);
    queue.setPostObserver({});
    queue.flush();
    EXPECT_EQ(posts.load(), 2);
}

} // namespace
} // namespace tovarin::webgl
