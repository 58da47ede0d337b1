#include "tovarin/jolt_binding/ArenaHeap.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace tovarin::jolt_binding {
namespace {

// The index must choose exactly what a plain address-ordered first-fit scan chooses. The scan
// here is the reference: a list of free blocks walked from the lowest address.
struct ReferenceFirstFit {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> free; // address, size; sorted
    std::optional<std::uint32_t> allocate(std::uint32_t size, std::uint32_t alignment) {
        for (std::size_t i = 0; i < free.size(); ++i) {
            auto [address, blockSize] = free[i];
            const std::uint64_t aligned = (std::uint64_t{address} + alignment - 1) / alignment * alignment;
            if (aligned + size > std::uint64_t{address} + blockSize)
                continue;
            free.erase(free.begin() + static_cast<long>(i));
            if (aligned > address)
                insert(address, static_cast<std::uint32_t>(aligned - address));
            const std::uint64_t tail = std::uint64_t{address} + blockSize - aligned - size;
            if (tail > 0)
                insert(static_cast<std::uint32_t>(aligned + size), static_cast<std::uint32_t>(tail));
            return static_cast<std::uint32_t>(aligned);
        }
        return std::nullopt;
    }
    void insert(std::uint32_t address, std::uint32_t size) {
        auto at = std::lower_bound(free.begin(), free.end(), std::make_pair(address, 0u));
        at = free.insert(at, {address, size});
        // merge with neighbours
        auto index = at - free.begin();
        if (index + 1 < static_cast<long>(free.size()) && free[index].first + free[index].second == free[index + 1].first) {
            free[index].second += free[index + 1].second;
            free.erase(free.begin() + index + 1);
        }
        if (index > 0 && free[index - 1].first + free[index - 1].second == free[index].first) {
            free[index - 1].second += free[index].second;
            free.erase(free.begin() + index);
        }
    }
};

TEST(FirstFitRangeTest, ChoosesWhatAnAddressOrderedScanChooses) {
    FirstFitRange range(64, 1u << 20);
    ReferenceFirstFit reference;
    reference.free.push_back({64, (1u << 20) - 64});
    std::mt19937 random(7);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> live;
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            const std::uint32_t size = 1 + random() % (random() % 8 == 0 ? 4096 : 96);
            const std::uint32_t alignment = 1u << (random() % 7);
            const auto got = range.allocate(size, alignment);
            const auto expected = reference.allocate(size, alignment);
            ASSERT_EQ(got, expected) << "step " << step << " size " << size << " alignment " << alignment;
            if (got)
                live.push_back({*got, size});
        } else {
            const std::size_t index = random() % live.size();
            range.release(live[index].first, live[index].second);
            reference.insert(live[index].first, live[index].second);
            live.erase(live.begin() + static_cast<long>(index));
        }
    }
    EXPECT_EQ(range.freeBlockCount(), reference.free.size());
}

TEST(ArenaHeapTest, ReleasedBlocksZeroTheirGenerationAndMergeBack) {
    ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
    const auto a = arena.allocate(100, 16, ArenaHeap::Region::Engine);
    const auto b = arena.allocate(100, 16, ArenaHeap::Region::Engine);
    EXPECT_GE(a.address, arena.scriptBytes()); // engine objects stay out of the script region
    EXPECT_NE(a.generation, 0u);
    EXPECT_EQ(arena.liveBlockAt(a.address + 50)->address, a.address);
    arena.release(a.record, a.generation + 1); // a stale generation frees nothing
    EXPECT_EQ(a.record->generation, a.generation);
    arena.release(a.record, a.generation);
    EXPECT_EQ(a.record->generation, 0u);
    EXPECT_FALSE(arena.liveBlockAt(a.address));
    arena.free(b.address);
    EXPECT_EQ(arena.liveBlocks(), 0u);
    EXPECT_EQ(arena.allocate(100, 16, ArenaHeap::Region::Engine).address, a.address);
    const auto script = arena.allocate(0, 16, ArenaHeap::Region::Script);
    EXPECT_LT(script.address, arena.scriptBytes());
    EXPECT_NE(script.address, 0u);
    EXPECT_EQ(script.address % 16, 0u);
}

// Frees and releases that name no block of this arena's, or a block that has since ended, change
// nothing: the live blocks keep their generations and the bytes in use stay as they were.
TEST(ArenaHeapTest, MisdirectedFreesAndReleasesChangeNothing) {
    ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
    ArenaHeap other(std::size_t{16} << 20, std::size_t{4} << 20);
    const auto plain = arena.allocate(100, 16, ArenaHeap::Region::Engine);
    const auto kept = arena.allocateReusable(48, 16, ArenaHeap::Region::Engine);
    const auto ended = arena.allocateReusable(48, 16, ArenaHeap::Region::Engine);
    arena.release(ended.record, ended.generation); // kept by its pool, counted free
    const auto twin = other.allocate(100, 16, ArenaHeap::Region::Engine);
    ASSERT_EQ(twin.address, plain.address);
    const std::size_t inUse = arena.bytesInUse();
    const std::size_t blocks = arena.liveBlocks();
    const struct {
        const char* name;
        std::function<void()> misuse;
    } cases[] = {
        {"an inner address", [&] { arena.free(plain.address + 16); }},
        {"an address no block starts at", [&] { arena.free(plain.address + 4096); }},
        {"address zero and a null record",
         [&] {
             arena.free(0);
             arena.release(nullptr, 1);
         }},
        {"another arena's record at the same address", [&] { arena.release(twin.record, twin.generation); }},
        {"a stale generation", [&] { arena.release(plain.record, plain.generation + 1); }},
        {"a kept block released again",
         [&] {
             arena.release(ended.record, ended.generation);
             arena.free(ended.address);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.misuse();
        EXPECT_EQ(arena.bytesInUse(), inUse);
        EXPECT_EQ(arena.liveBlocks(), blocks);
        EXPECT_EQ(plain.record->generation, plain.generation);
        EXPECT_EQ(kept.record->generation, kept.generation);
        EXPECT_EQ(arena.liveBlockAt(plain.address + 99)->generation, plain.generation);
        EXPECT_FALSE(arena.liveBlockAt(ended.address));
        EXPECT_EQ(twin.record->generation, twin.generation);
    }
    // A record taken again for a new block answers only to the new generation.
    arena.release(plain.record, plain.generation);
    const auto next = arena.allocate(100, 16, ArenaHeap::Region::Engine);
    ASSERT_EQ(next.record, plain.record);
    arena.release(plain.record, plain.generation);
    EXPECT_EQ(arena.liveBlockAt(next.address)->generation, next.generation);
    EXPECT_EQ(arena.bytesInUse(), inUse);
}

// Inner addresses name the block holding them, as it is now: lookups alternate between blocks, and
// a block found is freed and its space taken by smaller ones.
TEST(ArenaHeapTest, InnerAddressesNameTheBlockThatHoldsThemNow) {
    ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
    const auto a = arena.allocate(256, 16, ArenaHeap::Region::Engine);
    const auto b = arena.allocate(64, 16, ArenaHeap::Region::Engine);
    ASSERT_EQ(arena.liveBlockAt(a.address + 200)->address, a.address);
    arena.free(a.address);
    const auto c = arena.allocate(64, 16, ArenaHeap::Region::Engine);
    const auto d = arena.allocate(64, 16, ArenaHeap::Region::Engine);
    ASSERT_EQ(c.address, a.address); // the freed space is taken first
    ASSERT_EQ(d.address, a.address + 64);
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> probes[] = {
        {a.address + 200, std::nullopt}, {a.address + 10, c.address}, {a.address + 70, d.address},
        {a.address + 63, c.address},     {b.address + 63, b.address}, {a.address + 128, std::nullopt},
        {d.address, d.address},
    };
    for (const auto& [address, holder] : probes) {
        const auto found = arena.liveBlockAt(address);
        EXPECT_EQ(found ? std::optional(found->address) : std::nullopt, holder) << address - a.address;
    }
    arena.free(d.address);
    EXPECT_FALSE(arena.liveBlockAt(d.address + 1));
    EXPECT_EQ(arena.liveBlockAt(c.address + 1)->address, c.address);
}

// The lock-free answer for the block a thread just took must be the locked index's answer, and
// only for that block while it stays taken: a seeded run of takes, frees and releases of every
// kind, with every address seen probed after each step; then another thread and another arena.
TEST(ArenaHeapTest, TheLastTakenBlockIsAnsweredOnlyAsTheIndexAnswersIt) {
    ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
    ArenaHeap::ValuePool& pool = arena.valuePool(48, 16, ArenaHeap::Region::Engine);
    std::mt19937 random(0x7A4E);
    std::vector<ArenaHeap::Allocation> live;
    std::vector<std::uint32_t> seen;
    std::optional<ArenaHeap::Allocation> last;
    for (int step = 0; step < 3000; ++step) {
        const unsigned op = random() % 6;
        if (op < 3 || live.empty()) {
            const ArenaHeap::Allocation taken =
                op == 0   ? arena.allocate(16 + random() % 300, 16, ArenaHeap::Region::Engine)
                : op == 1 ? arena.allocateReusable(16 + random() % 100, 16, ArenaHeap::Region::Engine)
                          : arena.allocateValue(pool);
            live.push_back(taken);
            seen.push_back(taken.address);
            last = taken;
        } else {
            const std::size_t at = random() % live.size();
            if (op == 3)
                arena.free(live[at].address);
            else
                arena.release(live[at].record, live[at].generation);
            live.erase(live.begin() + static_cast<long>(at));
        }
        const bool lastLive = last && std::any_of(live.begin(), live.end(), [&](const auto& a) {
                                  return a.record == last->record && a.generation == last->generation;
                              });
        for (const std::uint32_t address :
             {seen[random() % seen.size()], last->address, last->address + 16}) {
            const auto fast = arena.lastTakenHere(address);
            const bool expected = lastLive && address == last->address;
            ASSERT_EQ(fast.has_value(), expected) << "step " << step << " address " << address;
            if (!fast)
                continue;
            const auto indexed = arena.liveBlockAt(address);
            ASSERT_TRUE(indexed);
            EXPECT_EQ(fast->address, indexed->address);
            EXPECT_EQ(fast->record, indexed->record);
            EXPECT_EQ(fast->generation, indexed->generation);
        }
    }
    const auto mine = arena.allocate(64, 16, ArenaHeap::Region::Engine);
    ASSERT_TRUE(arena.lastTakenHere(mine.address));
    bool otherThreadSaw = true;
    std::thread([&] { otherThreadSaw = arena.lastTakenHere(mine.address).has_value(); }).join();
    EXPECT_FALSE(otherThreadSaw);
    ArenaHeap other(std::size_t{16} << 20, std::size_t{4} << 20);
    EXPECT_FALSE(other.lastTakenHere(mine.address));
    const auto there = other.allocate(64, 16, ArenaHeap::Region::Engine);
    EXPECT_FALSE(arena.lastTakenHere(there.address)); // the thread's last block is the other arena's
    EXPECT_TRUE(other.lastTakenHere(there.address));
}

TEST(ArenaHeapTest, ExhaustionNamesTheSizeSetting) {
    ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
    try {
        (void)arena.allocate(std::size_t{13} << 20, 16, ArenaHeap::Region::Engine);
        FAIL() << "a block beyond the engine region was given";
    } catch (const ArenaExhaustion& error) {
        EXPECT_NE(std::string(error.what()).find("increase TOVARIN_JOLT_ARENA_BYTES within [16777216, 1073741824]"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_THROW((void)arena.allocate(8, 0, ArenaHeap::Region::Engine), std::invalid_argument);
}

// 100,000 small blocks with every other one freed: a linear first-fit scan would walk tens of
// thousands of free holes per request; the index finds each fit at once.
TEST(ArenaHeapTest, ManyFragmentedBlocksStayCheapToAllocate) {
    ArenaHeap arena(std::size_t{64} << 20, std::size_t{4} << 20);
    std::vector<ArenaHeap::Allocation> blocks;
    for (int i = 0; i < 100000; ++i)
        blocks.push_back(arena.allocate(64, 16, ArenaHeap::Region::Engine));
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        arena.release(blocks[i].record, blocks[i].generation);
    // Every hole holds 64 bytes: a 128-byte request skips all of them for the top of the region.
    const auto big = arena.allocate(128, 16, ArenaHeap::Region::Engine);
    EXPECT_GT(big.address, blocks.back().address);
    const auto small = arena.allocate(48, 16, ArenaHeap::Region::Engine);
    EXPECT_EQ(small.address, blocks[0].address);
}


// A released value keeps its block for the next value of its layout, which every class of that
// layout shares; the block is neither free nor live meanwhile.
TEST(ArenaHeapTest, ValuePoolsKeepReleasedBlocksForTheirLayout) {
    ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
    ArenaHeap::ValuePool& pool = arena.valuePool(24, 8, ArenaHeap::Region::Engine);
    EXPECT_EQ(&arena.valuePool(24, 8, ArenaHeap::Region::Engine), &pool);
    EXPECT_NE(&arena.valuePool(24, 16, ArenaHeap::Region::Engine), &pool);
    for (const auto& [size, alignment] : {std::pair<std::size_t, std::size_t>{24, 0}, {0, 8}}) {
        try {
            (void)arena.valuePool(size, alignment, ArenaHeap::Region::Engine);
            ADD_FAILURE() << size << "/" << alignment << " made a pool";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Jolt arena value classes require non-zero size and alignment");
        }
    }
    const auto first = arena.allocateValue(pool);
    EXPECT_GE(first.address, arena.scriptBytes());
    EXPECT_EQ(first.address % 8, 0u);
    const std::size_t inUse = arena.bytesInUse();
    arena.release(first.record, first.generation);
    EXPECT_EQ(first.record->generation, 0u);
    EXPECT_FALSE(arena.liveBlockAt(first.address));
    EXPECT_EQ(arena.bytesInUse(), inUse - 32); // kept by the pool, and counted as free
    arena.free(first.address);            // a kept block is not the caller's to free
    arena.release(first.record, first.generation);
    // A plain allocation does not take the kept block.
    const auto plain = arena.allocate(24, 8, ArenaHeap::Region::Engine);
    EXPECT_NE(plain.address, first.address);
    const std::size_t withPlain = arena.bytesInUse();
    const auto again = arena.allocateValue(pool);
    EXPECT_EQ(again.address, first.address);
    EXPECT_EQ(arena.bytesInUse(), withPlain + 32);
    EXPECT_NE(again.generation, first.generation);
    EXPECT_NE(again.generation, 0u);
    EXPECT_EQ(arena.liveBlockAt(first.address)->generation, again.generation);
    // Released once more and reclaimed, the block is free and merges back.
    arena.release(again.record, again.generation);
    arena.free(plain.address);
    EXPECT_TRUE(arena.reclaimPooled());
    EXPECT_FALSE(arena.reclaimPooled());
    EXPECT_EQ(arena.bytesInUse(), 0u);
    EXPECT_EQ(arena.liveBlocks(), 0u);
}

// When only the blocks the pools keep stand in the way, an allocation takes them back instead of
// failing.
TEST(ArenaHeapTest, AllocationReclaimsPooledBlocksBeforeFailing) {
    ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
    const std::size_t engineBytes = arena.totalBytes() - arena.scriptBytes();
    ArenaHeap::ValuePool& pool = arena.valuePool(std::size_t{1} << 20, 16, ArenaHeap::Region::Engine);
    std::vector<ArenaHeap::Allocation> values;
    for (std::size_t i = 0; i < engineBytes >> 20; ++i)
        values.push_back(arena.allocateValue(pool));
    EXPECT_THROW((void)arena.allocate(std::size_t{1} << 20, 16, ArenaHeap::Region::Engine), ArenaExhaustion);
    for (const auto& value : values)
        arena.release(value.record, value.generation);
    const auto big = arena.allocate(engineBytes / 2, 16, ArenaHeap::Region::Engine);
    EXPECT_EQ(big.address, arena.scriptBytes());
    EXPECT_EQ(arena.bytesInUse(), engineBytes / 2);
    // The pool starts over with fresh blocks.
    const auto value = arena.allocateValue(pool);
    EXPECT_GE(value.address, big.address + engineBytes / 2);
}


// Kept small blocks must leave the arena what the plain first-fit path makes of it: live blocks
// never overlap and sit in their region at their alignment, the bytes in use are the live blocks'
// rounded sizes, inner addresses name their holder, and a kept block is freed before the arena
// reports itself full.
TEST(ArenaHeapTest, ReusableBlocksKeepTheArenasInvariants) {
    struct Pattern {
        const char* name;
        std::uint32_t maxSize;    // sizes 1..maxSize
        std::uint32_t alignments; // alignments 1 << 0 .. 1 << (alignments - 1)
        unsigned freeOneIn;       // a step frees a block with probability 1 / freeOneIn
        unsigned plainOneIn;      // a step allocates through the plain path with probability 1 / plainOneIn
        ArenaHeap::Region region;
    } patterns[] = {
        {"bodies-and-settings", 400, 7, 2, 0, ArenaHeap::Region::Engine},
        {"one-size churn", 48, 1, 2, 0, ArenaHeap::Region::Engine},
        {"mixed with plain blocks", 1100, 8, 3, 4, ArenaHeap::Region::Engine},
        {"script region, wide alignments", 2000, 13, 3, 5, ArenaHeap::Region::Script},
        {"as many frees as blocks", 1024, 7, 1, 3, ArenaHeap::Region::Engine},
    };
    const auto rounded = [](std::uint32_t size) { return (std::max<std::uint32_t>(size, 1) + 15) & ~15u; };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        ArenaHeap arena(std::size_t{16} << 20, std::size_t{4} << 20);
        const std::uint64_t low = p.region == ArenaHeap::Region::Script ? 16 : arena.scriptBytes();
        const std::uint64_t high = p.region == ArenaHeap::Region::Script ? arena.scriptBytes() : arena.totalBytes();
        struct Block {
            ArenaHeap::Allocation allocation;
            std::uint32_t size;
        };
        std::map<std::uint32_t, Block> live;
        std::uint64_t liveBytes = 0;
        std::mt19937 random(11);
        for (int step = 0; step < 6000; ++step) {
            if (!live.empty() && random() % (p.freeOneIn + 1) == 0) {
                auto victim = std::next(live.begin(), static_cast<long>(random() % live.size()));
                const Block block = victim->second;
                if (random() % 2 == 0)
                    arena.free(block.allocation.address);
                else
                    arena.release(block.allocation.record, block.allocation.generation);
                liveBytes -= rounded(block.size);
                live.erase(victim);
                ASSERT_FALSE(arena.liveBlockAt(block.allocation.address)) << "step " << step;
                arena.free(block.allocation.address); // a second free is ignored
                continue;
            }
            const std::uint32_t size = 1 + random() % p.maxSize;
            const std::uint32_t alignment = 1u << (random() % p.alignments);
            const bool plain = p.plainOneIn != 0 && random() % p.plainOneIn == 0;
            const ArenaHeap::Allocation got =
                plain ? arena.allocate(size, alignment, p.region) : arena.allocateReusable(size, alignment, p.region);
            ASSERT_EQ(got.address % std::max<std::uint32_t>(alignment, 16), 0u) << "step " << step;
            ASSERT_GE(got.address, low);
            ASSERT_LE(std::uint64_t{got.address} + rounded(size), high);
            ASSERT_NE(got.generation, 0u);
            const auto after = live.lower_bound(got.address);
            if (after != live.end()) {
                ASSERT_LE(std::uint64_t{got.address} + rounded(size), after->first) << "step " << step;
            }
            if (after != live.begin()) {
                ASSERT_LE(std::uint64_t{std::prev(after)->first} + rounded(std::prev(after)->second.size), got.address)
                    << "step " << step;
            }
            live.emplace(got.address, Block{got, size});
            liveBytes += rounded(size);
            ASSERT_EQ(arena.bytesInUse(), liveBytes) << "step " << step;
            const auto holder = arena.liveBlockAt(got.address + rounded(size) - 1);
            ASSERT_TRUE(holder);
            ASSERT_EQ(holder->address, got.address);
            ASSERT_EQ(holder->generation, got.generation);
        }
        for (const auto& [address, block] : live) {
            ASSERT_EQ(arena.liveBlockAt(address)->generation, block.allocation.generation);
            arena.release(block.allocation.record, block.allocation.generation);
        }
        EXPECT_EQ(arena.bytesInUse(), 0u);
        // Only kept blocks stand in the way: the whole region is still one block.
        const auto whole = arena.allocate(high - low, 16, p.region);
        EXPECT_EQ(whole.address, low);
        arena.release(whole.record, whole.generation);
        EXPECT_FALSE(arena.reclaimPooled());
        EXPECT_EQ(arena.liveBlocks(), 0u);
    }
}

// Filled with kept-size blocks, the arena fails as the plain path does, and once they are
// released it gives the space back to any request.
TEST(ArenaHeapTest, ReusableBlocksFailAsPlainOnesDoAndGiveWayWhenReleased) {
    const std::size_t total = std::size_t{16} << 20, script = std::size_t{4} << 20;
    std::string messages[2];
    std::size_t counts[2] = {};
    for (int reusable = 0; reusable < 2; ++reusable) {
        ArenaHeap arena(total, script);
        std::vector<ArenaHeap::Allocation> blocks;
        try {
            for (;;)
                blocks.push_back(reusable ? arena.allocateReusable(1000, 64, ArenaHeap::Region::Engine)
                                          : arena.allocate(1000, 64, ArenaHeap::Region::Engine));
        } catch (const ArenaExhaustion& error) {
            messages[reusable] = error.what();
        }
        counts[reusable] = blocks.size();
        for (const auto& block : blocks)
            arena.release(block.record, block.generation);
        const auto whole = arena.allocate(total - script, 16, ArenaHeap::Region::Engine);
        EXPECT_EQ(whole.address, script);
    }
    EXPECT_FALSE(messages[0].empty());
    EXPECT_GT(counts[0], 10000u);
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(messages[1], messages[0]);
    ArenaHeap arena(total, script);
    // A released block is kept for its size: the plain path goes elsewhere, the next one of its
    // rounded size and alignment takes it with a new generation.
    const auto kept = arena.allocateReusable(200, 64, ArenaHeap::Region::Engine);
    arena.free(kept.address);
    const auto plain = arena.allocate(200, 64, ArenaHeap::Region::Engine);
    EXPECT_NE(plain.address, kept.address);
    const auto again = arena.allocateReusable(193, 64, ArenaHeap::Region::Engine);
    EXPECT_EQ(again.address, kept.address);
    EXPECT_NE(again.generation, kept.generation);
    EXPECT_EQ(arena.bytesInUse(), 2u * 208);
    EXPECT_THROW((void)arena.allocateReusable(8, 0, ArenaHeap::Region::Engine), std::invalid_argument);
    EXPECT_THROW((void)arena.allocateReusable(8, 24, ArenaHeap::Region::Engine), std::invalid_argument);
}


TEST(ArenaHeapTest, TheSizeSettingTakesPlainDecimalBytesWithinItsBounds) {
    EXPECT_EQ(ArenaHeap::parseArenaBytes("16777216"), 16777216u);
    EXPECT_EQ(ArenaHeap::parseArenaBytes("1073741824"), 1073741824u);
    EXPECT_EQ(ArenaHeap::parseArenaBytes("0067108864"), 67108864u);
    for (const char* text : {"16777215", "1073741825", "", "64M", " 67108864", "+67108864", "-67108864", "67108864 ",
                             "99999999999999999999999"}) {
        try {
            (void)ArenaHeap::parseArenaBytes(text);
            ADD_FAILURE() << "'" << text << "' was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "TOVARIN_JOLT_ARENA_BYTES must be a base-10 byte count within [16777216, 1073741824]")
                << text;
        }
    }
}

} // namespace
} // namespace tovarin::jolt_binding
