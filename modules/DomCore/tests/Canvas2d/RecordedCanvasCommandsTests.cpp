#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "RasterTestSupport.h"

#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using testing::makeRaster;
using testing::messageOf;

// A gate a recorded command waits at, so the test knows the drain is held up.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

bool poolHasWorkers() {
    return warmPathRasterWorkers() > 0;
}

// Starts a call on another thread; done() tells whether it has returned.
template <class F> struct Pending {
    std::atomic<bool> finished{false};
    std::future<bool> result;
    explicit Pending(F f)
        : result(std::async(std::launch::async, [this, f = std::move(f)]() mutable {
              const bool r = f();
              finished = true;
              return r;
          })) {}
};

TEST(RecordedCanvasCommands, CommandsRunInRecordingOrder) {
    std::vector<int> order; // touched only by the commands, one at a time, and after a flush
    RecordedCanvasCommands queue;
    // The last command writes: a flush the command budget forced inside a record may have taken
    // the flag of every command before it, at a point the drain's progress decides.
    for (int i = 0; i < 5000; ++i)
        queue.record([&order, i] {
            order.push_back(i);
            return i % 2 == 1;
        }, 16);
    EXPECT_TRUE(queue.flush());
    ASSERT_EQ(order.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(order[std::size_t(i)], i);
    EXPECT_FALSE(queue.flush()); // the dirty flag was taken
}

TEST(RecordedCanvasCommands, FlushSettlesBeforeTheRasterIsRead) {
    auto raster = std::make_shared<DecodedImage>();
    resizeCanvasRaster(*raster, 400, 300);
    DecodedImage reference = *raster;
    RecordedCanvasCommands queue;
    for (int i = 0; i < 300; ++i) {
        const double x = (i * 37) % 350, y = (i * 53) % 250;
        const CanvasRasterColor c{std::uint8_t(i * 5), std::uint8_t(255 - i), std::uint8_t(i * 11),
                                  std::uint8_t(40 + i % 200)};
        queue.record([raster, x, y, c] { return fillCanvasRasterRect(*raster, x + 0.3, y + 0.6, 120.5, 90.25, c); },
                     0);
        fillCanvasRasterRect(reference, x + 0.3, y + 0.6, 120.5, 90.25, c);
        if (i % 97 == 0) {
            queue.flush();
            std::vector<unsigned char> read(40 * 40 * 4), want(40 * 40 * 4);
            readCanvasRasterImageData(*raster, x, y, 40, 40, read);
            readCanvasRasterImageData(reference, x, y, 40, 40, want);
            ASSERT_EQ(read, want) << i;
        }
    }
    EXPECT_TRUE(queue.flush());
    EXPECT_EQ(raster->pixels, reference.pixels);
    EXPECT_EQ(raster->revision, reference.revision);
}

TEST(RecordedCanvasCommands, DirtyFlagAndPresentationMark) {
    RecordedCanvasCommands queue;
    EXPECT_FALSE(queue.flush());
    queue.record([] { return false; }, 0);
    EXPECT_FALSE(queue.flush());
    queue.record([] { return true; }, 0);
    queue.record([] { return false; }, 0);
    EXPECT_TRUE(queue.flush());
    queue.record([] { return true; }, 0);
    queue.beginPresentation(); // whether or not it ran, it belongs to the presentation
    EXPECT_FALSE(queue.flush());
    queue.record([] { return true; }, 0);
    EXPECT_TRUE(queue.flush());
}

TEST(RecordedCanvasCommands, CommandsQueuedBeforeThePresentationDoNotRaiseDirty) {
    if (!poolHasWorkers())
        GTEST_SKIP() << "the raster pool has no workers: recording draws at once";
    Gate gate;
    RecordedCanvasCommands queue;
    queue.record([&gate] {
        gate.wait();
        return true;
    }, 0);
    queue.record([] { return true; }, 0);
    queue.beginPresentation(); // both still queued or running
    gate.open();
    EXPECT_FALSE(queue.flush());
    queue.record([] { return true; }, 0);
    EXPECT_TRUE(queue.flush());
}

// Draws wait for a few more before a worker is woken, but never past a flush, and a batch, a draw
// of many bytes or over a large area starts drawing with no flush at all: each case's last command
// signals from the drain while the test records nothing more (a drain that never started leaves
// the wait unanswered).
TEST(RecordedCanvasCommands, ABatchOrALargeDrawStartsTheDrainWithoutAFlush) {
    if (!poolHasWorkers())
        GTEST_SKIP() << "the raster pool has no workers: recording draws at once";
    struct Case {
        const char* name;
        std::size_t commands;
        unsigned long lastBytes;
        std::uint64_t lastPixels;
    };
    const Case cases[] = {
        {"a batch of small draws", RecordedCanvasCommands::drainStartCount, 0, 1},
        {"one draw of many bytes", 1, RecordedCanvasCommands::drainStartBytes, 0},
        {"small draws reaching the byte mark", 3, RecordedCanvasCommands::drainStartBytes - 2, 0},
        {"one draw over a large area", 1, 0, RecordedCanvasCommands::drainStartPixels},
        {"small draws reaching the area mark", 3, 0, RecordedCanvasCommands::drainStartPixels - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedCanvasCommands queue;
        std::atomic<std::size_t> ran{0};
        std::promise<std::size_t> reached;
        for (std::size_t i = 1; i < c.commands; ++i)
            queue.record([&ran] { return ++ran > 0; }, 1, {}, 1);
        queue.record([&] {
            reached.set_value(ran.load());
            return true;
        }, c.lastBytes, {}, c.lastPixels);
        EXPECT_EQ(reached.get_future().get(), c.commands - 1); // in order, before any flush
        EXPECT_TRUE(queue.flush());
    }
    // Fewer draws than a batch, small ones, are drawn by the flush.
    RecordedCanvasCommands queue;
    std::atomic<int> ran{0};
    for (std::size_t i = 1; i < RecordedCanvasCommands::drainStartCount; ++i)
        queue.record([&ran] { return ++ran > 0; }, 1, {}, 1);
    EXPECT_TRUE(queue.flush());
    EXPECT_EQ(ran.load(), int(RecordedCanvasCommands::drainStartCount) - 1);
}

// A run of banded draws alone in the queue waits for a batch's worth, but a full batch, a draw that
// is not banded or a flush draws it, in recording order: each case's last command signals from the
// drain while the test records nothing more (a run held for good leaves the wait unanswered). The
// drain waits at a gate until all but the last are queued, and holds the run short of a batch.
TEST(RecordedCanvasCommands, AHeldBandedRunIsDrawnByABatchAnotherDrawOrAFlush) {
    if (!poolHasWorkers())
        GTEST_SKIP() << "the raster pool has no workers: recording draws at once";
    const auto banded = [](std::uint32_t extent, const std::function<void(bool)>& settle) {
        RecordedCanvasCommands::Banding banding;
        banding.width = banding.height = extent; // below the pool's threshold: drawn whole
        banding.settle = settle;
        return banding;
    };
    struct Case {
        const char* name;
        bool lastBanded;
    };
    const Case cases[] = {
        {"a banded draw completing the batch", true},
        {"a draw that is not banded", false},
    };
    const std::size_t held = RecordedCanvasCommands::bandedBatchTarget - 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedCanvasCommands queue;
        Gate gate;
        std::vector<std::size_t> order; // written by the drain alone until the flush
        std::atomic<std::size_t> settled{0};
        const auto settle = [&settled](bool) { ++settled; };
        std::promise<std::vector<std::size_t>> reached;
        queue.record([&gate] {
            gate.wait();
            return false;
        }, 0);
        for (std::size_t i = 0; i < held; ++i)
            queue.record([&order, i] {
                order.push_back(i);
                return true;
            }, 1, banded(8, settle), 1);
        gate.open();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!queue.holdsDrawsForTesting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(queue.holdsDrawsForTesting()) << "a run short of a batch was drawn at once";
        queue.record([&] {
            reached.set_value(order);
            return true;
        }, 1, c.lastBanded ? banded(8, settle) : RecordedCanvasCommands::Banding{}, 1);
        auto future = reached.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the run was held";
        const std::vector<std::size_t> before = future.get();
        ASSERT_EQ(before.size(), held);
        for (std::size_t i = 0; i < held; ++i)
            ASSERT_EQ(before[i], i);
        EXPECT_TRUE(queue.flush());
        EXPECT_EQ(settled.load(), held + (c.lastBanded ? 1 : 0));
    }
    // A held run and no more draws: the flush draws every one, in order, and reports the writes.
    for (const std::size_t count : {RecordedCanvasCommands::drainStartCount, held}) {
        RecordedCanvasCommands queue;
        std::vector<std::size_t> order;
        std::atomic<std::size_t> settled{0};
        for (std::size_t i = 0; i < count; ++i)
            queue.record([&order, i, count] {
                order.push_back(i);
                return i + 1 == count;
            }, 1, banded(8, [&settled](bool) { ++settled; }), 1);
        EXPECT_TRUE(queue.flush());
        ASSERT_EQ(order.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(order[i], i);
        EXPECT_EQ(settled.load(), count);
        EXPECT_FALSE(queue.flush());
    }
}

// A full batch of banded draws that no flush waits for is drawn as one band on the draining worker,
// each draw once, while the script goes on recording; a run a flush waits for is drawn in bands over
// the pool, each draw once a band. The extent is large enough for the pool to split.
TEST(RecordedCanvasCommands, ABatchNoFlushWaitsForIsDrawnAsOneBand) {
    if (!poolHasWorkers())
        GTEST_SKIP() << "the raster pool has no workers: recording draws at once";
    const std::size_t count = RecordedCanvasCommands::bandedBatchTarget;
    const auto banded = [] {
        RecordedCanvasCommands::Banding banding;
        banding.width = 800;
        banding.height = 600;
        banding.settle = [](bool) {};
        return banding;
    };
    RecordedCanvasCommands queue;
    std::vector<std::atomic<int>> runs(count);
    std::promise<void> reached;
    std::atomic<bool> signalled{false};
    for (std::size_t i = 0; i < count; ++i)
        queue.record([&, i] {
            ++runs[i];
            if (i + 1 == count && !signalled.exchange(true))
                reached.set_value();
            return true;
        }, 1, banded(), 1);
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a full batch waited for a flush";
    EXPECT_TRUE(queue.flush());
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(runs[i].load(), 1) << i;
    // Short of a batch the run is held; the flush draws it over the pool, from a worker.
    std::vector<std::atomic<int>> flushed(count - 1);
    for (std::size_t i = 0; i + 1 < count; ++i)
        queue.record([&, i] {
            ++flushed[i];
            return true;
        }, 1, banded(), 1);
    EXPECT_TRUE(queue.flush());
    for (std::size_t i = 0; i + 1 < count; ++i)
        ASSERT_EQ(flushed[i].load(), int(std::min(warmPathRasterWorkers(), 600u))) << i;
}

// In a banded batch a failing draw, or a failing settle step, costs only its own draw: the others
// settle with their own writes, the first failure in recording order is rethrown once, and a write
// by the rest still raises dirty at the next flush.
TEST(RecordedCanvasCommands, AFailureInABandedBatchEndsOnlyItsOwnDraw) {
    const std::size_t count = RecordedCanvasCommands::drainStartCount;
    const std::size_t failingDraw = 5, failingSettle = 3, writer = 9;
    RecordedCanvasCommands queue;
    std::vector<int> settledWith(count, -1); // written by the drain alone until the flush
    for (std::size_t i = 0; i < count; ++i) {
        RecordedCanvasCommands::Banding banding;
        banding.width = banding.height = 8;
        banding.settle = [&settledWith, i](bool wrote) {
            settledWith[i] = wrote ? 1 : 0;
            if (i == failingSettle)
                throw std::logic_error("settle");
        };
        queue.record([i]() -> bool {
            if (i == failingDraw)
                throw std::runtime_error("draw");
            return i == writer;
        }, 1, std::move(banding), 1);
    }
    EXPECT_EQ(messageOf<std::logic_error>([&] { queue.flush(); }), "settle");
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(settledWith[i], i == failingDraw ? -1 : i == writer ? 1 : 0) << i;
    EXPECT_TRUE(queue.flush());
    EXPECT_FALSE(queue.flush());
}

// A drawn closure is freed on the thread that recorded it (its blocks came from that thread's
// allocator), and what it holds is gone once a flush returns: for draws that wrote, that threw and
// that carried a settle step, and for those a forced flush settled.
TEST(RecordedCanvasCommands, DrawnClosuresAreFreedOnTheOwnerThreadBeforeTheFlushReturns) {
    struct Held {
        explicit Held(std::thread::id* slot) : freedOn(slot) {}
        Held(const Held&) = delete;
        ~Held() { *freedOn = std::this_thread::get_id(); }
        std::thread::id* freedOn;
    };
    struct Case {
        const char* name;
        bool throws;
        bool settles;
    };
    for (const Case c : {Case{"a draw", false, false}, Case{"a failing draw", true, false},
                         Case{"a draw with a settle step", false, true}}) {
        SCOPED_TRACE(c.name);
        RecordedCanvasCommands queue;
        std::thread::id drawFreed, settleFreed;
        auto held = std::make_shared<Held>(&drawFreed);
        auto settleHeld = std::make_shared<Held>(&settleFreed);
        const std::weak_ptr<Held> watch = held, settleWatch = settleHeld;
        RecordedCanvasCommands::Banding banding;
        if (c.settles) {
            banding.width = banding.height = 1;
            banding.settle = [settleHeld = std::move(settleHeld)](bool) {};
        }
        queue.record([held = std::move(held), throws = c.throws]() -> bool {
            if (throws)
                throw std::runtime_error("failed");
            return true;
        }, 0, std::move(banding));
        settleHeld.reset();
        if (c.throws)
            EXPECT_EQ(messageOf<std::runtime_error>([&] { queue.flush(); }), "failed");
        else
            EXPECT_TRUE(queue.flush());
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(drawFreed, std::this_thread::get_id());
        if (c.settles) {
            EXPECT_TRUE(settleWatch.expired());
            EXPECT_EQ(settleFreed, std::this_thread::get_id());
        }
    }
    // Past the command budget the record settles the queue itself; the closures go on this thread.
    RecordedCanvasCommands queue;
    std::vector<std::thread::id> freed(RecordedCanvasCommands::pendingCommandBudget + 1);
    for (std::thread::id& slot : freed)
        queue.record([held = std::make_shared<Held>(&slot)] { return true; }, 0);
    EXPECT_TRUE(queue.flush());
    for (std::size_t i = 0; i < freed.size(); ++i)
        ASSERT_EQ(freed[i], std::this_thread::get_id()) << i;
}

// A closure's storage comes back to the thread that freed it and is taken again oldest first, class
// by class; storage past the largest class, and a closure freed after its thread's storage has gone
// (by a thread-exit destructor), go to the allocator.
TEST(RecordedCanvasCommands, DrawStorageIsKeptPerThreadAndTakenOldestFirst) {
    std::thread([] {
        void* first = takeRecordedDrawStorage(300);
        void* second = takeRecordedDrawStorage(300);
        void* third = takeRecordedDrawStorage(300);
        void* small = takeRecordedDrawStorage(40);
        giveRecordedDrawStorage(first, 300);
        giveRecordedDrawStorage(second, 290); // the same class
        giveRecordedDrawStorage(small, 40);
        EXPECT_EQ(takeRecordedDrawStorage(260), first);
        EXPECT_EQ(takeRecordedDrawStorage(300), second);
        EXPECT_EQ(takeRecordedDrawStorage(64), small);
        void* fresh = takeRecordedDrawStorage(300); // none kept: from the allocator
        EXPECT_NE(fresh, first);
        EXPECT_NE(fresh, second);
        EXPECT_NE(fresh, third);
        for (void* block : {first, second, third, fresh})
            giveRecordedDrawStorage(block, 300);
        giveRecordedDrawStorage(small, 64);
        void* large = takeRecordedDrawStorage(5000);
        std::memset(large, 1, 5000);
        giveRecordedDrawStorage(large, 5000);
    }).join();
    // A pooled closure in a std::function is made and freed there; one that outlives its thread's
    // storage, held by a thread-local made first, is freed after it.
    std::atomic<int> drawn{0};
    std::thread([&drawn] {
        thread_local std::function<bool()> outliving;
        const auto draw = [&drawn, held = std::make_shared<int>(7)] { return ++drawn == *held; };
        std::function<bool()> closure = PooledRecordedDraw<decltype(draw)>{draw};
        EXPECT_FALSE(closure());
        std::function<bool()> copy = closure;
        EXPECT_FALSE(copy());
        outliving = std::move(closure);
    }).join();
    EXPECT_EQ(drawn.load(), 2);
}

TEST(RecordedCanvasCommands, TheFirstExceptionIsRethrownOnceAndDirtySurvivesIt) {
    RecordedCanvasCommands queue;
    std::atomic<int> ran{0};
    queue.record([] { return true; }, 0);
    queue.record([]() -> bool { throw std::runtime_error("first"); }, 0);
    queue.record([&ran] { return ++ran > 0; }, 0); // commands keep running after a failure
    queue.record([]() -> bool { throw std::runtime_error("second"); }, 0);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { queue.flush(); }), "first");
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(queue.flush()); // the second failure is never reported; the dirty flag is
    EXPECT_FALSE(queue.flush());
    queue.record([]() -> bool { throw std::logic_error("third"); }, 0);
    EXPECT_EQ(messageOf<std::logic_error>([&] { queue.flush(); }), "third");
    EXPECT_FALSE(queue.flush()); // a throwing command counts as no write
}

// An idle queue draws on the caller's thread at once, as a drain would have: its write raises dirty
// after the presentation mark, its failure waits for the next flush; a queue holding or drawing
// anything runs nothing and leaves the draw to be recorded.
// Seeded runs of records (banded or not, small or large), flushes, presentations and idle draws:
// every draw runs once, after every draw recorded before it, by the flush that follows it, and each
// flush reports exactly the writes of the draws recorded after the last presentation began.
TEST(RecordedCanvasCommands, SeededRecordingsRunEveryDrawOnceInOrder) {
    constexpr std::size_t steps = 600;
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto chance = [&](unsigned percent) { return random() % 100 < percent; };
        RecordedCanvasCommands queue;
        std::vector<std::atomic<int>> runs(steps);
        std::atomic<std::size_t> early{0};
        std::size_t made = 0, since = 0; // draws made, and made since the last flush
        std::size_t mark = 0;            // draws made when the last presentation began
        bool dirty = false;              // a draw made after the mark and the last flush writes
        const auto drawOf = [&](std::size_t index, bool writes) {
            return [&runs, &early, index, writes] {
                if (index > 0 && runs[index - 1].load() == 0)
                    ++early;
                ++runs[index];
                return writes;
            };
        };
        const auto expectAllRan = [&] {
            for (std::size_t i = 0; i < made; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "draw " << i << " of " << made;
        };
        for (std::size_t step = 0; step < steps; ++step) {
            const unsigned kind = random() % 100;
            if (kind < 80) {
                const std::size_t index = made++;
                const bool writes = chance(30);
                dirty = dirty || (writes && index >= mark);
                ++since;
                RecordedCanvasCommands::Banding banding;
                if (chance(60)) {
                    // One row of a small extent: a band of its own, so draws keep their order.
                    banding.width = banding.height = 8;
                    banding.bottom = 1;
                    banding.settle = [](bool) {};
                }
                const std::uint64_t pixels =
                    chance(3) ? RecordedCanvasCommands::drainStartPixels : random() % 64;
                ASSERT_FALSE(queue.record(drawOf(index, writes), random() % 4096, std::move(banding), pixels))
                    << "no budget was reached";
            } else if (kind < 88) {
                ASSERT_EQ(queue.flush(), dirty) << "after " << since << " draws";
                expectAllRan();
                dirty = false;
                since = 0;
            } else if (kind < 94) {
                queue.beginPresentation();
                mark = made;
                dirty = false;
            } else {
                const std::size_t index = made++;
                const bool writes = chance(50);
                dirty = dirty || (writes && index >= mark);
                ++since;
                if (queue.drawIfIdle(drawOf(index, writes))) {
                    ASSERT_EQ(runs[index].load(), 1) << "an idle draw runs at once";
                } else {
                    ASSERT_FALSE(queue.record(drawOf(index, writes), 0));
                }
            }
        }
        EXPECT_EQ(queue.flush(), dirty);
        expectAllRan();
        EXPECT_EQ(early.load(), 0u) << "draws ran before one recorded ahead of them";
    }
}

TEST(RecordedCanvasCommands, AnIdleQueueDrawsAtOnceAndABusyOneRunsNothing) {
    RecordedCanvasCommands queue;
    const std::thread::id owner = std::this_thread::get_id();
    std::thread::id ranOn;
    EXPECT_TRUE(queue.drawIfIdle([&] {
        ranOn = std::this_thread::get_id();
        return true;
    }));
    EXPECT_EQ(ranOn, owner);
    EXPECT_TRUE(queue.flush());
    EXPECT_FALSE(queue.flush());
    EXPECT_TRUE(queue.drawIfIdle([] { return false; }));
    EXPECT_FALSE(queue.flush());
    EXPECT_TRUE(queue.drawIfIdle([]() -> bool { throw std::runtime_error("direct"); }));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { queue.flush(); }), "direct");
    EXPECT_FALSE(queue.flush());

    // Queued, not yet drained: the queue keeps it and runs nothing now.
    bool ran = false;
    queue.record([] { return false; }, 0);
    EXPECT_FALSE(queue.drawIfIdle([&] { return ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(queue.flush());
    if (!poolHasWorkers())
        return;
    // Drawing on a worker: the same.
    Gate gate;
    std::atomic<bool> started{false};
    queue.record([&] {
        started = true;
        gate.wait();
        return false;
    }, 0, {}, RecordedCanvasCommands::drainStartPixels);
    while (!started)
        std::this_thread::yield();
    EXPECT_FALSE(queue.drawIfIdle([&] { return ran = true; }));
    gate.open();
    EXPECT_FALSE(queue.flush());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(queue.drawIfIdle([&] { return ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(queue.flush());
}

TEST(RecordedCanvasCommands, TheCommandBudgetFlushesBeforeThe1025thCommand) {
    if (!poolHasWorkers())
        GTEST_SKIP() << "the raster pool has no workers: recording draws at once";
    Gate gate;
    std::atomic<int> ran{0};
    RecordedCanvasCommands queue;
    queue.record([&] {
        gate.wait();
        ++ran;
        return true;
    }, 0);
    for (int i = 1; i < 1024; ++i)
        EXPECT_FALSE(queue.record([&ran] { return ++ran < 0; }, 0)) << i; // no flush needed yet
    int ranWhenRecorded = -1;
    Pending pending([&] { return queue.record([&] { ranWhenRecorded = ran.load(); return false; }, 0); });
    // Held up by the gate, the 1,025th record can only return through a flush that waited for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pending.finished.load());
    gate.open();
    EXPECT_TRUE(pending.result.get()); // the forced flush's dirty flag
    EXPECT_FALSE(queue.flush());
    EXPECT_EQ(ranWhenRecorded, 1024);
}

TEST(RecordedCanvasCommands, TheByteBudgetFlushesAndAFailingFlushDropsTheNewDraw) {
    if (!poolHasWorkers())
        GTEST_SKIP() << "the raster pool has no workers: recording draws at once";
    Gate gate;
    RecordedCanvasCommands queue;
    queue.record([&gate]() -> bool {
        gate.wait();
        throw std::runtime_error("held");
    }, RecordedCanvasCommands::pendingByteBudget); // exactly the budget: no flush
    EXPECT_FALSE(queue.record([] { return true; }, 0));
    std::atomic<bool> lateRan{false};
    Pending pending([&] { return queue.record([&lateRan] { return lateRan = true; }, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pending.finished.load());
    gate.open();
    EXPECT_EQ(messageOf<std::runtime_error>([&] { pending.result.get(); }), "held");
    EXPECT_TRUE(queue.flush()); // the command after the failure wrote
    EXPECT_FALSE(lateRan.load());

    // A single command larger than the budget is recorded and drawn (after settling the queue).
    EXPECT_FALSE(queue.record([] { return true; }, ~0ul)); // the settled queue had nothing dirty
    EXPECT_TRUE(queue.flush());
}

// The targets draws write into live while any draw of them waits or runs, held once by the queue
// however many draws name them, and are let go once a flush has drawn them all (or the queue is
// destroyed): the draws hold plain pointers. Each target's last outside holder lets go while the
// drain is held up behind a gate.
TEST(RecordedCanvasCommands, KeptTargetsLiveUntilTheirDrawsHaveRun) {
    struct Case {
        const char* name;
        bool secondTarget; // the draws switch to another target half-way
        bool destroy;      // the queue is destroyed instead of flushed
    };
    const Case cases[] = {
        {"one target, flushed", false, false},
        {"two targets, flushed", true, false},
        {"one target, destroyed", false, true},
        {"two targets, destroyed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_shared<std::vector<int>>(64, 0);
        auto second = std::make_shared<std::vector<int>>(64, 0);
        const std::weak_ptr<std::vector<int>> firstSeen = first, secondSeen = second;
        std::atomic<int> alive{0};
        Gate gate;
        auto queue = std::make_unique<RecordedCanvasCommands>();
        queue->record(
            [&gate] {
                gate.wait();
                return false;
            },
            0, {}, RecordedCanvasCommands::drainStartPixels); // starts the drain at once
        constexpr int Draws = 300;
        for (int i = 0; i < Draws; ++i) {
            const bool useSecond = c.secondTarget && i >= Draws / 2;
            const std::weak_ptr<std::vector<int>>& seen = useSecond ? secondSeen : firstSeen;
            queue->keepTarget(seen);
            std::vector<int>* target = useSecond ? second.get() : first.get();
            queue->record(
                [target, seen, &alive, i] {
                    alive += seen.expired() ? 0 : 1;
                    (*target)[std::size_t(i) % target->size()] += 1;
                    return true;
                },
                0);
        }
        EXPECT_EQ(queue->keptTargetsForTesting(), c.secondTarget ? 2U : 1U) << "one reference a target";
        first.reset();
        second.reset();
        EXPECT_FALSE(firstSeen.expired()) << "let go with its draws still queued";
        gate.open();
        if (c.destroy) {
            queue.reset();
        } else {
            queue->flush();
            EXPECT_EQ(queue->keptTargetsForTesting(), 0U);
        }
        EXPECT_EQ(alive.load(), Draws);
        EXPECT_TRUE(firstSeen.expired()) << "kept past the flush that drew it";
        EXPECT_TRUE(secondSeen.expired());
    }
}

TEST(RecordedCanvasCommands, DestroyingWaitsForTheDrainAndSwallowsTheFailure) {
    std::atomic<int> ran{0};
    {
        RecordedCanvasCommands queue;
        queue.record([]() -> bool { throw std::runtime_error("dropped"); }, 0);
        for (int i = 0; i < 200; ++i)
            queue.record([&ran] {
                std::this_thread::yield();
                return ++ran > 0;
            }, 0);
    }
    EXPECT_EQ(ran.load(), 200);
}

// Several owners, each recording into its own canvases while the drains draw on the pool; every
// canvas ends exactly as drawing its commands in order would leave it.
TEST(RecordedCanvasCommands, ConcurrentRecordingAndDraining) {
    constexpr int Owners = 4, CanvasesPerOwner = 3, Commands = 120;
    struct Canvas {
        std::shared_ptr<DecodedImage> raster = std::make_shared<DecodedImage>();
        DecodedImage reference;
        std::unique_ptr<RecordedCanvasCommands> queue = std::make_unique<RecordedCanvasCommands>();
        bool dirtySeen = false;
    };
    std::vector<std::vector<Canvas>> canvases(Owners);
    for (auto& owned : canvases) {
        owned.resize(CanvasesPerOwner);
        for (Canvas& c : owned) {
            resizeCanvasRaster(*c.raster, 300, 260); // large enough to split into row bands
            c.reference = *c.raster;
        }
    }
    std::vector<std::thread> owners;
    for (int o = 0; o < Owners; ++o)
        owners.emplace_back([&, o] {
            for (int i = 0; i < Commands; ++i)
                for (int k = 0; k < CanvasesPerOwner; ++k) {
                    Canvas& c = canvases[std::size_t(o)][std::size_t(k)];
                    const double x = (i * 31 + k * 7) % 200 - 10.5, y = (i * 17 + o * 5) % 180 - 5.25;
                    const CanvasRasterColor colour{std::uint8_t(i * 3 + o), std::uint8_t(k * 70), std::uint8_t(i),
                                                   std::uint8_t(i % 3 == 0 ? 255 : 60 + i)};
                    auto raster = c.raster;
                    if (i % 7 == 3) {
                        // At once where the queue is idle, else recorded behind what it holds.
                        const auto fill = [raster, x, y, colour] {
                            return fillCanvasRasterRect(*raster, x, y, 90.5, 60.25, colour);
                        };
                        if (!c.queue->drawIfIdle(fill))
                            c.queue->record(fill, sizeof(colour));
                        fillCanvasRasterRect(c.reference, x, y, 90.5, 60.25, colour);
                    } else if (i % 5 == 4) {
                        c.queue->record([raster, x, y] { return clearCanvasRasterRect(*raster, x, y, 60.5, 40.5); }, 0);
                        clearCanvasRasterRect(c.reference, x, y, 60.5, 40.5);
                    } else {
                        c.queue->record(
                            [raster, x, y, colour] { return fillCanvasRasterRect(*raster, x, y, 150.25, 120.75, colour); },
                            sizeof(colour));
                        fillCanvasRasterRect(c.reference, x, y, 150.25, 120.75, colour);
                    }
                    if (i % 40 == 39)
                        c.queue->beginPresentation();
                    if (i % 25 == 24)
                        c.dirtySeen = c.queue->flush() || c.dirtySeen;
                }
            for (Canvas& c : canvases[std::size_t(o)])
                c.dirtySeen = c.queue->flush() || c.dirtySeen;
        });
    for (std::thread& t : owners)
        t.join();
    for (auto& owned : canvases)
        for (Canvas& c : owned) {
            EXPECT_TRUE(c.dirtySeen);
            EXPECT_EQ(c.raster->pixels, c.reference.pixels);
            EXPECT_EQ(c.raster->revision, c.reference.revision);
        }
}

} // namespace
} // namespace tovarin::dom_core::detail
