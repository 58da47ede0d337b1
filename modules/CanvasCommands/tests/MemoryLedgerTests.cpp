// The realm memory ledger's charges and the executor's connections.

#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/canvas_cmd/MemoryLedger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tovarin::canvas_cmd {
namespace {

std::shared_ptr<RealmMemoryLedger> makeLedger() {
    // The total limit is 768 MiB and the other two are 192 MiB each. The ledger has to live in a
    // shared pointer, because charge() throws std::bad_weak_ptr on one that has no such owner.
    return std::make_shared<RealmMemoryLedger>(805306368, 201326592, 201326592);
}

TEST(MemoryLedger, ChargesAreGivenBackWhenDestroyedOrMovedOver) {
    const auto ledger = makeLedger();
    {
        // The inner scope ends the charges' lives before the last checks. CpuPixels is counted at
        // index 1 and Held at index 2, so the total starts at 4096 + 100 = 4196.
        RealmMemoryLedger::Charge pixels = ledger->charge(MemoryCategory::CpuPixels, 4096);
        RealmMemoryLedger::Charge held = ledger->charge(MemoryCategory::Held, 100);
        EXPECT_EQ(ledger->figures().total, 4196U);
        EXPECT_EQ(ledger->figures().categories[1], 4096U);
        // Moving over a charge releases what the target held and takes the source's bytes.
        pixels = std::move(held);
        // The source is left with 0 bytes, so destroying it later takes nothing off the ledger
        // again. The category travels with the bytes: index 1 falls to 0 and the 100 bytes stay
        // under index 2.
        EXPECT_EQ(held.bytes(), 0U);
        EXPECT_EQ(pixels.category(), MemoryCategory::Held);
        const MemoryLedgerFigures figures = ledger->figures();
        EXPECT_EQ(figures.total, 100U);
        EXPECT_EQ(figures.categories[1], 0U);
        EXPECT_EQ(figures.categories[2], 100U);
        // Move construction hands the 100 bytes on without counting them twice. Three charges are
        // destroyed at the closing brace, but only this one still holds bytes.
        RealmMemoryLedger::Charge moved(std::move(pixels));
        EXPECT_EQ(ledger->figures().total, 100U);
    }
    EXPECT_EQ(ledger->figures().total, 0U);
    EXPECT_EQ(ledger->figures().categories[2], 0U);
    const MemoryLedgerFigures figures = ledger->figures();
    EXPECT_EQ(figures.limit, 805306368U);
    EXPECT_EQ(figures.secondLimit, 201326592U);
    EXPECT_EQ(figures.thirdLimit, 201326592U);
}

TEST(MemoryLedger, RefusesALedgerNotOwnedBySharedPointerAndUnknownCategories) {
    // A ledger on the stack has no shared owner for a charge to hold on to, so charge() throws and
    // the total stays 0.
    RealmMemoryLedger local(1, 2, 3);
    EXPECT_THROW((void)local.charge(MemoryCategory::CpuPixels, 10), std::bad_weak_ptr);
    EXPECT_EQ(local.figures().total, 0U);
    const auto ledger = makeLedger();
    // The category is checked before the figures change: 8 is refused and no bytes are left
    // counted.
    EXPECT_THROW((void)ledger->charge(static_cast<MemoryCategory>(8), 10), std::invalid_argument);
    EXPECT_EQ(ledger->figures().total, 0U);
}

TEST(MemoryLedger, ChargesFromManyThreadsBalance) {
    const auto ledger = makeLedger();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&ledger, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread uses its own category, 0 to 3, and also charges CpuPixels, so the
                // four compete for that counter. The move gives the 16 bytes back and takes over
                // the 8, which go when the loop body ends.
                RealmMemoryLedger::Charge charge = ledger->charge(static_cast<MemoryCategory>(t), 16);
                RealmMemoryLedger::Charge other = ledger->charge(MemoryCategory::CpuPixels, 8);
                charge = std::move(other);
            }
        });
    }
    for (std::thread& thread : threads) {
        // The figures can be compared with 0 only once the threads are done, since a running
        // thread may still hold a charge.
        thread.join();
    }
    EXPECT_EQ(ledger->figures().total, 0U);
    // A total of 0 could hide bytes added to one category and taken from another, so each category
    // is checked as well.
    for (std::uint64_t category : ledger->figures().categories) {
        EXPECT_EQ(category, 0U);
    }
}

TEST(CanvasExecutor, ClientsCloseOnceAndShutdownRefusesNewConnections) {
    const auto executor = Executor::create();
    const auto ledger = makeLedger();
    const auto first = executor->connect(7, ledger);
    const auto second = executor->connect(8, nullptr);
    // Client ids count up from 1 in the order of connecting; they are not the 7 and 8 passed to
    // connect().
    EXPECT_EQ(first->id(), 1U);
    EXPECT_EQ(second->id(), 2U);
    EXPECT_EQ(executor->openClients(), 2U);
    first->close();
    // The second close must not lower the count again: it goes from 2 to 1, not to 0.
    first->close();
    EXPECT_TRUE(first->closed());
    EXPECT_FALSE(second->closed());
    EXPECT_EQ(executor->openClients(), 1U);
    // Shutdown closes the client that is still open, and calling it twice is allowed.
    executor->shutdown();
    executor->shutdown();
    EXPECT_TRUE(second->closed());
    try {
        (void)executor->connect(9, ledger);
        FAIL() << "connect after shutdown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "canvas2d: cancelled");
    }
    // A client outliving its executor still closes harmlessly.
    const auto kept = second;
    EXPECT_TRUE(kept->closed());
}

TEST(CanvasExecutor, AConnectionNeedsASharedLedger) {
    const auto executor = Executor::create();
    // An empty shared pointer is allowed; a ledger the executor cannot share is not.
    const auto client = executor->connect(1, nullptr);
    EXPECT_NE(client, nullptr);
    // This aliasing constructor gives a pointer that is not null but owns nothing. The ledger's
    // weak reference to itself is therefore never set, and the test has to delete the object
    // itself below.
    std::shared_ptr<RealmMemoryLedger> unowned(std::shared_ptr<RealmMemoryLedger>(), new RealmMemoryLedger(1, 1, 1));
    EXPECT_THROW((void)executor->connect(2, unowned), std::bad_weak_ptr);
    delete unowned.get();
    // Only the first connection counts; the refused one leaves no open client behind.
    EXPECT_EQ(executor->openClients(), 1U);
}

TEST(CanvasExecutor, DroppingAClientClosesItAndGivesItsChargesBack) {
    const auto executor = Executor::create();
    const auto ledger = makeLedger();
    (void)executor->connect(1, ledger);
    // The client returned by connect() was not kept, so it is destroyed at the end of that
    // statement and the count is back at 0 here.
    EXPECT_EQ(executor->openClients(), 0U);
    // The worker forgets the closed client in queue order: a later client's present follows it.
    const auto later = executor->connect(2, nullptr);
    (void)later->present({});
    EXPECT_EQ(ledger->figures().total, 0U);
    // One owner means that only this test's pointer is left, so the closed client's reference to
    // the ledger is gone too.
    EXPECT_EQ(ledger.use_count(), 1);
}

} // namespace
} // namespace tovarin::canvas_cmd
