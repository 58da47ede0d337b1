// The kept colour samples: what is kept is found under an equal key only, and the cache never
// holds more than its entries and bytes.
#include "ui_web/text/ColourSampleCache.h"

#include <gtest/gtest.h>

#include <cstring>

using ui_web::text::ColourSampleCache;
using ui_web::text::ColourSampleKey;

namespace {

ColourSampleKey keyOf(std::uint64_t seed) {
    ColourSampleKey key;
    for (std::size_t i = 0; i < key.words.size(); ++i)
        key.words[i] = seed * 0x100000001b3ull + i;
    return key;
}

std::uint64_t bitsOf(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
}

TEST(ColourSampleCache, AKeyDifferingInAnyWordFindsNothing) {
    ColourSampleCache cache(64, 1 << 20);
    const ColourSampleKey kept = keyOf(7);
    const std::vector<std::uint8_t> colour(4 * 9, 200);
    cache.keep(kept, colour);
    ASSERT_NE(cache.find(kept), nullptr);
    EXPECT_EQ(*cache.find(kept), colour);
    // Each word alone changed, by one bit and by a value that compares equal as a number
    // (-0 against +0 in a placement word): the key is the bits.
    for (std::size_t i = 0; i < kept.words.size(); ++i) {
        ColourSampleKey other = kept;
        other.words[i] ^= 1;
        EXPECT_EQ(cache.find(other), nullptr) << "word " << i;
    }
    ColourSampleKey zero = kept, negativeZero = kept;
    zero.words[6] = bitsOf(0.0);
    negativeZero.words[6] = bitsOf(-0.0);
    cache.keep(zero, colour);
    EXPECT_NE(cache.find(zero), nullptr);
    EXPECT_EQ(cache.find(negativeZero), nullptr);
}

TEST(ColourSampleCache, NeverHoldsMoreThanItsBounds) {
    struct Case {
        const char* name;
        std::size_t entryLimit;
        std::uint64_t byteLimit;
        std::size_t sampleBytes;
        int keeps;
    };
    const std::uint64_t each = 400 + ColourSampleCache::kEntryOverhead;
    const Case cases[] = {
        {"entries bind", 8, 1 << 20, 400, 100},
        {"bytes bind", 4096, 5 * each, 400, 100},
        {"a sample larger than the budget", 16, 1000, 4000, 10},
        {"no entries", 0, 1 << 20, 400, 10},
        {"one entry", 1, 1 << 20, 400, 10},
    };
    for (const Case& c : cases) {
        ColourSampleCache cache(c.entryLimit, c.byteLimit);
        const std::vector<std::uint8_t> colour(c.sampleBytes, 9);
        for (int i = 0; i < c.keeps; ++i) {
            cache.keep(keyOf(std::uint64_t(i)), colour);
            EXPECT_LE(cache.entries(), c.entryLimit) << c.name;
            EXPECT_LE(cache.bytes(), c.byteLimit) << c.name;
            EXPECT_EQ(cache.bytes(), cache.entries() * (c.sampleBytes + ColourSampleCache::kEntryOverhead))
                << c.name;
            // What was just kept is there whenever it fits at all.
            const bool fits =
                c.entryLimit > 0 && c.sampleBytes + ColourSampleCache::kEntryOverhead <= c.byteLimit;
            EXPECT_EQ(cache.find(keyOf(std::uint64_t(i))) != nullptr, fits) << c.name << " keep " << i;
        }
    }
}

TEST(ColourSampleCache, FullIsEmptiedWholeAndClearForgetsAll) {
    ColourSampleCache cache(4, 1 << 20);
    const std::vector<std::uint8_t> colour(16, 1);
    for (std::uint64_t i = 0; i < 4; ++i)
        cache.keep(keyOf(i), colour);
    EXPECT_EQ(cache.entries(), 4u);
    // Keeping a key already kept takes no room.
    cache.keep(keyOf(2), colour);
    EXPECT_EQ(cache.entries(), 4u);
    cache.keep(keyOf(4), colour);
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_NE(cache.find(keyOf(4)), nullptr);
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(cache.find(keyOf(i)), nullptr);
    cache.clear();
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_EQ(cache.find(keyOf(4)), nullptr);
}

} // namespace
