#include "GpuWaitBoundsTesting.h"
#include "rhi/BoundedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// What a body shares with the test: it outlives the BoundedThread that ran it.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool ended = false;
};

void waitOpen(Latch& latch) {
    std::unique_lock lock(latch.mutex);
    (void)latch.changed.wait_for(lock, 30s, [&] { return latch.open; });
}

// A body ending before the bound is joined; one still running at it is left and the join returns
// at the bound, and the left body goes on to its end on what it owns.
TEST(BoundedThread, JoinsInTimeOrLeavesTheBodyAtTheBound) {
    struct Case {
        const char* name;
        bool openBeforeJoin;
        bool joined;
    };
    constexpr Case kCases[] = {{"ends in time", true, true}, {"still running", false, false}};
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::cacheWriterJoin, 100ms);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto latch = std::make_shared<Latch>();
        auto thread = std::make_unique<rhi::BoundedThread>(rhi::GpuWait::cacheWriterJoin, [latch] {
            waitOpen(*latch);
            const std::lock_guard lock(latch->mutex);
            latch->ended = true;
            latch->changed.notify_all();
        });
        if (c.openBeforeJoin) {
            std::unique_lock lock(latch->mutex);
            latch->open = true;
            latch->changed.notify_all();
            // The bound is the join's alone: a thread started on a loaded machine may reach its
            // body later than it.
            ASSERT_TRUE(latch->changed.wait_for(lock, 30s, [&] { return latch->ended; }));
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(thread->join(), c.joined);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(thread->joinable());
        EXPECT_LT(waited, 10s);
        if (!c.joined) {
            EXPECT_GE(waited, 100ms);
        }
        thread.reset();
        std::unique_lock lock(latch->mutex);
        latch->open = true;
        latch->changed.notify_all();
        EXPECT_TRUE(latch->changed.wait_for(lock, 30s, [&] { return latch->ended; }));
    }
    rhi::setGpuWaitBoundForTesting(rhi::GpuWait::cacheWriterJoin, 0ns);
}

} // namespace
