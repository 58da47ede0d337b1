/*
 * Checks how a clip, a flat stream of doubles, becomes a mask of one byte per pixel, and how two
 * levels of cache keep such masks. decodeCanvasClipMask and decodeCanvasClipPixels go through a
 * cache owned by the calling thread, while a CanvasClipCache keeps the recent masks of one canvas
 * and calls a producer on a miss; resolveCanvasClip joins the two. The thread cache outlives a
 * single test, so the tests that count its entries clear it first.
 */
#include "Canvas2d/CanvasClipMasks.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using testing::messageOf;

// A closed axis-aligned square region with its rule.
std::vector<double> square(double x0, double y0, double x1, double y1, double rule = 0) {
    // Opcode 1 moves, 2 draws a line, 3 closes the path, and 5 ends the region with its fill rule,
    // 0 for nonzero and 1 for even-odd. x1 sits at index 4, which a cache test below uses to tell
    // clips apart.
    return {1, x0, y0, 2, x1, y0, 2, x1, y1, 2, x0, y1, 3, 5, rule};
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Row-major lookup without a bounds check: (4, 10) in a mask 20 wide is byte 204.
std::uint8_t at(std::span<const std::uint8_t> mask, unsigned width, unsigned x, unsigned y) {
    return mask[std::size_t(y) * width + x];
}

TEST(CanvasClipMasks, SquareRegionCoversItsInsideOnly) {
    clearCanvasClipCache();
    // The edges lie on whole pixels, so there is no partial coverage and the loop can demand
    // exactly 255 or 0.
    const std::vector<double> clip{1, 0, 0, 2, 10, 0, 2, 10, 10, 2, 0, 10, 3, 5, 0};
    const std::vector<std::uint8_t> mask = decodeCanvasClipPixels(clip, 20, 20);
    ASSERT_EQ(mask.size(), 400u);
    for (unsigned y = 0; y < 20; ++y)
        for (unsigned x = 0; x < 20; ++x)
            ASSERT_EQ(at(mask, 20, x, y), x < 10 && y < 10 ? 255 : 0) << x << "," << y;
}

TEST(CanvasClipMasks, RegionsIntersect) {
    clearCanvasClipCache();
    // The squares cover 0 to 10 and 5 to 15, so pixels 5 to 9 remain on both axes. The second uses
    // even-odd, which gives the same area for a simple square.
    const std::vector<double> clip = concat(square(0, 0, 10, 10), square(5, 5, 15, 15, 1));
    const std::vector<std::uint8_t> mask = decodeCanvasClipPixels(clip, 20, 20);
    for (unsigned y = 0; y < 20; ++y)
        for (unsigned x = 0; x < 20; ++x)
            ASSERT_EQ(at(mask, 20, x, y), x >= 5 && x < 10 && y >= 5 && y < 10 ? 255 : 0) << x << "," << y;
}

TEST(CanvasClipMasks, EvenOddRegionLeavesTheHoleOpen) {
    // Two nested squares in one region: even-odd keeps only the ring, nonzero (same winding) all.
    const std::vector<double> nested{1, 0, 0, 2, 20, 0, 2, 20, 20, 2, 0, 20, 3,
                                     1, 5, 5, 2, 15, 5, 2, 15, 15, 2, 5, 15, 3};
    // The pair added here ends the region. At (10, 10) the winding is 2, outside by even-odd but
    // inside by nonzero; at (2, 2) it is 1, inside by both.
    const std::vector<std::uint8_t> evenOdd = decodeCanvasClipPixels(concat(nested, {5, 1}), 20, 20);
    const std::vector<std::uint8_t> nonZero = decodeCanvasClipPixels(concat(nested, {5, 0}), 20, 20);
    EXPECT_EQ(at(evenOdd, 20, 10, 10), 0);
    EXPECT_EQ(at(evenOdd, 20, 2, 2), 255);
    EXPECT_EQ(at(nonZero, 20, 10, 10), 255);
}

TEST(CanvasClipMasks, ArcRegionIsRound) {
    // A circle of radius 8 at (10, 10), written as a unit arc carrying its radius in the matrix.
    const std::vector<double> clip{4, 0, 0, 1, 0, 6.283185307179586, 0, 8, 0, 0, 8, 10, 10, 3, 5, 0};
    const std::vector<std::uint8_t> mask = decodeCanvasClipPixels(clip, 20, 20);
    EXPECT_EQ(at(mask, 20, 10, 10), 255);
    EXPECT_EQ(at(mask, 20, 4, 10), 255);
    EXPECT_EQ(at(mask, 20, 0, 0), 0);
    EXPECT_EQ(at(mask, 20, 19, 19), 0);
    // The pixel's corner nearest the centre is (4, 4), about 8.49 away, so a radius of 8 does not
    // give it even partial coverage.
    EXPECT_EQ(at(mask, 20, 3, 3), 0); // outside the circle, inside its bounding box
}

TEST(CanvasClipMasks, MalformedStreamsThrow) {
    struct Case {
        std::vector<double> clip;
        const char* error;
    };
    // The second stream holds a complete region followed by an open one, so a finished region does
    // not excuse what comes after it. The last one breaks off between the two coordinates of a
    // line.
    const Case cases[] = {
        {{1, 0, 0, 2, 10, 0, 2, 10, 10, 3}, "Canvas clip region is unterminated"},
        {concat(square(0, 0, 4, 4), {1, 0, 0, 2, 1, 1}), "Canvas clip region is unterminated"},
        {{1, 0, 0, 9}, "Canvas path stream opcode is unknown"},
        {{1, 0, 0, 2, 10}, "Canvas path stream is truncated"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)decodeCanvasClipMask(c.clip, 8, 8); }), c.error);
}

TEST(CanvasClipMasks, EmptyClipIsNoMask) {
    const CanvasClipMask mask = decodeCanvasClipMask({}, 10, 10);
    EXPECT_TRUE(mask.view.empty());
    CanvasClipCache cache;
    // An empty clip means unclipped: the view is empty rather than filled with 255, the producer
    // is not run and no entry is stored.
    bool produced = false;
    EXPECT_TRUE(cache
                    .resolve(10, 10, {},
                             [&] {
                                 produced = true;
                                 return std::vector<std::uint8_t>(100, 1);
                             })
                    .empty());
    EXPECT_FALSE(produced);
    EXPECT_TRUE(cache.entries().empty());
}

TEST(CanvasClipMasks, ThreadCacheSharesMasksAndKeysOnSizeAndBits) {
    clearCanvasClipCache();
    const std::vector<double> clip = square(1, 1, 7, 7);
    const CanvasClipMask first = decodeCanvasClipMask(clip, 100, 100);
    EXPECT_TRUE(first.owned.empty()); // a view into the cache
    // Comparing addresses proves a hit; comparing bytes would also pass if the mask had been
    // decoded again.
    const std::uint8_t* where = first.view.data();
    const CanvasClipMask again = decodeCanvasClipMask(clip, 100, 100);
    EXPECT_EQ(again.view.data(), where);
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 1u);

    // Another raster size is another mask.
    const CanvasClipMask wider = decodeCanvasClipMask(clip, 200, 100);
    EXPECT_EQ(wider.view.size(), 20000u);
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 2u);

    // 0 and -0 differ bit for bit.
    std::vector<double> negativeZero = square(0, 1, 7, 7);
    const std::vector<std::uint8_t> a = decodeCanvasClipPixels(negativeZero, 100, 100);
    // Index 1 is the first x. The key is compared by bits, so the two equal masks take separate
    // entries: 100 by 100, 200 by 100, zero and negative zero make four.
    negativeZero[1] = -0.0;
    const std::vector<std::uint8_t> b = decodeCanvasClipPixels(negativeZero, 100, 100);
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 4u);
    EXPECT_EQ(a, b);

    clearCanvasClipCache();
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 0u);
    EXPECT_EQ(canvasClipCacheUsageForTesting().bytes, 0u);
}

TEST(CanvasClipMasks, CanvasesOnOneThreadShareDecodedMasks) {
    clearCanvasClipCache();
    const std::vector<double> clip = square(2, 2, 9, 9);
    CanvasClipCache first, second;
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> a = resolveCanvasClip(&first, clip, 16, 16, scratch);
    // The second canvas misses its own cache but finds the mask in the thread's, which is why the
    // thread count stays at one while both canvases hold an entry.
    const std::span<const std::uint8_t> b = resolveCanvasClip(&second, clip, 16, 16, scratch);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 1u);
    EXPECT_EQ(first.entries().size(), 1u);
    EXPECT_EQ(second.entries().size(), 1u);
}

TEST(CanvasClipMasks, MaskBeyondTheThreadBudgetIsOwned) {
    clearCanvasClipCache();
    // 3,000 × 3,000 bytes is more than the thread cache's 8 MiB.
    CanvasClipMask mask = decodeCanvasClipMask(square(0, 0, 10, 10), 3000, 3000);
    // 9,000,000 bytes exceed the 8,388,608 of the thread budget, so the result carries its own
    // bytes and nothing is cached.
    ASSERT_EQ(mask.owned.size(), 9'000'000u);
    EXPECT_EQ(mask.view.data(), mask.owned.data());
    EXPECT_EQ(canvasClipCacheUsageForTesting().entries, 0u);
    EXPECT_EQ(mask.view[0], 255);
    EXPECT_EQ(mask.view[3000 * 20 + 20], 0);
    // Moving keeps the view on its bytes.
    CanvasClipMask moved = std::move(mask);
    EXPECT_EQ(moved.view.data(), moved.owned.data());
}

// Counts its calls, which is how the tests tell a hit from a miss.
struct CountingProducer {
    int calls = 0;
    std::vector<std::uint8_t> operator()(std::size_t bytes, std::uint8_t fill) {
        ++calls;
        return std::vector<std::uint8_t>(bytes, fill);
    }
};

TEST(CanvasClipCache, HitsRotateToTheMostRecentEnd) {
    CanvasClipCache cache;
    CountingProducer producer;
    const std::vector<double> c1 = square(0, 0, 1, 1), c2 = square(0, 0, 2, 2), c3 = square(0, 0, 3, 3);
    // Index 4 is x1, so the masks are filled with 1, 2 and 3 after their clips. The later hit must
    // read 1, not the 0 its own producer would write.
    for (const auto* c : {&c1, &c2, &c3})
        (void)cache.resolve(4, 4, *c, [&] { return producer(16, std::uint8_t(c->at(4))); });
    EXPECT_EQ(producer.calls, 3);
    const std::span<const std::uint8_t> hit = cache.resolve(4, 4, c1, [&] { return producer(16, 0); });
    EXPECT_EQ(producer.calls, 3);
    EXPECT_EQ(hit[0], 1);
    ASSERT_EQ(cache.entries().size(), 3u);
    // Entries run from least to most recently used: c1, c2, c3 becomes c2, c3, c1 after the hit.
    EXPECT_EQ(cache.entries()[0].clip, c2);
    EXPECT_EQ(cache.entries()[1].clip, c3);
    EXPECT_EQ(cache.entries()[2].clip, c1);
    EXPECT_EQ(cache.entries()[2].width, 4u);
}

TEST(CanvasClipCache, FiveClipsKeepTheLastFour) {
    CanvasClipCache cache;
    CountingProducer producer;
    std::vector<std::vector<double>> clips;
    for (int i = 1; i <= 5; ++i)
        clips.push_back(square(0, 0, i, i));
    for (const auto& c : clips)
        (void)cache.resolve(8, 8, c, [&] { return producer(64, 1); });
    EXPECT_EQ(producer.calls, 5);
    ASSERT_EQ(cache.entries().size(), 4u);
    // The four newest clips still hit, leaving the count at five; the first one was dropped and
    // has to be produced again.
    for (int i = 1; i < 5; ++i)
        (void)cache.resolve(8, 8, clips[std::size_t(i)], [&] { return producer(64, 1); });
    EXPECT_EQ(producer.calls, 5);
    (void)cache.resolve(8, 8, clips[0], [&] { return producer(64, 1); });
    EXPECT_EQ(producer.calls, 6);
}

TEST(CanvasClipCache, SizeSignAndThrowingProducers) {
    CanvasClipCache cache;
    CountingProducer producer;
    std::vector<double> clip = square(0, 0, 5, 5);
    (void)cache.resolve(100, 100, clip, [&] { return producer(10000, 1); });
    (void)cache.resolve(200, 100, clip, [&] { return producer(20000, 1); });
    EXPECT_EQ(producer.calls, 2);
    clip[1] = -0.0;
    (void)cache.resolve(100, 100, clip, [&] { return producer(10000, 1); });
    EXPECT_EQ(producer.calls, 3);
    ASSERT_EQ(cache.entries().size(), 3u);
    // A producer that throws leaves the entries as they were.
    EXPECT_EQ(messageOf<std::runtime_error>([&] {
                  (void)cache.resolve(8, 8, square(1, 1, 2, 2), []() -> std::vector<std::uint8_t> {
                      throw std::runtime_error("Canvas clip region is unterminated");
                  });
              }),
              "Canvas clip region is unterminated");
    // The producer must finish before the cache adds or drops anything, or a failed decode would
    // disturb valid entries.
    EXPECT_EQ(cache.entries().size(), 3u);
}

TEST(CanvasClipCache, ByteBudgetDropsOldEntriesButKeepsOneLargeEntry) {
    CanvasClipCache cache;
    CountingProducer producer;
    // Equal to 2048 × 2048. Four such masks are exactly 16 MiB, so the bytes of the clips
    // themselves tip the total over the budget.
    constexpr std::size_t FourMiB = 4'194'304;
    for (int i = 1; i <= 4; ++i)
        (void)cache.resolve(2048, 2048, square(0, 0, i, i), [&] { return producer(FourMiB, 1); });
    // Four 4 MiB masks plus their clips pass 16 MiB: the oldest went.
    EXPECT_EQ(cache.entries().size(), 3u);
    EXPECT_EQ(cache.entries().front().clip, square(0, 0, 2, 2));
    // A single mask above the budget stays, alone.
    (void)cache.resolve(5000, 4000, square(0, 0, 9, 9), [&] { return producer(20'000'000, 1); });
    // The new mask of 20,000,000 bytes pushes out the other three but stays itself, since the
    // caller is handed a view of it.
    ASSERT_EQ(cache.entries().size(), 1u);
    EXPECT_EQ(cache.entries().front().mask.size(), 20'000'000u);
}

TEST(CanvasClipCache, ResolveWithoutACanvasCacheDecodesIntoScratch) {
    clearCanvasClipCache();
    std::vector<std::uint8_t> scratch;
    const std::vector<double> clip = square(0, 0, 2, 2);
    const std::span<const std::uint8_t> view = resolveCanvasClip(nullptr, clip, 4, 4, scratch);
    ASSERT_EQ(view.size(), 16u);
    // Without a canvas cache the view points into scratch, so scratch must outlive it.
    EXPECT_EQ(view.data(), scratch.data());
    EXPECT_EQ(view[0], 255);
    EXPECT_EQ(view[15], 0);
    CanvasClipCache cache;
    const std::span<const std::uint8_t> cached = resolveCanvasClip(&cache, clip, 4, 4, scratch);
    EXPECT_TRUE(std::equal(view.begin(), view.end(), cached.begin(), cached.end()));
    EXPECT_EQ(cache.entries().size(), 1u);
}

} // namespace
} // namespace tovarin::dom_core::detail
