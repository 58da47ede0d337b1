// SVG text records: decoding, drawing run rasters through the SVG transform (fill by resampling,
// stroke by the traced half-coverage outline) and the realm's cache of run rasters. The run rasters
// come from a block-glyph provider: each scalar is a solid block, so where ink must land is known.

#include "Canvas2d/SvgReplay.h"
#include "Canvas2d/SvgTextRaster.h"
#include "RasterTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;
using Stream = std::vector<double>;

// Blocks of round(0.5 × size) by round(0.7 × size) pixels, one pixel apart, standing on the
// baseline at the raster's bottom edge; the origin is the start of the baseline.
struct BlockProvider {
    // Counts provider calls, which lets a test tell a reused raster from a fresh one.
    int calls = 0;
    std::vector<TextRunStyle> styles;
    std::vector<unsigned> colors;
    // At size 10, "ab" gives blocks of 5 × 7 and a raster 2 × (5 + 1) = 12 wide, so a blank column
    // also follows the last block. There is one block per byte of text, which equals one per
    // scalar only for ASCII.
    TextRaster operator()(std::string_view text, const TextRunStyle& style, unsigned color) {
        ++calls;
        styles.push_back(style);
        colors.push_back(color);
        const auto glyph = std::uint32_t(std::lround(style.fontSize * 0.5));
        const auto height = std::uint32_t(std::lround(style.fontSize * 0.7));
        const auto count = std::uint32_t(text.size());
        TextRaster raster;
        raster.width = count * (glyph + 1);
        raster.height = height;
        raster.coverage.assign(std::size_t(raster.width) * height, 0);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t g = 0; g < count; ++g)
                for (std::uint32_t x = 0; x < glyph; ++x)
                    raster.coverage[std::size_t(y) * raster.width + g * (glyph + 1) + x] = 255;
        raster.originX = 0;
        // Placing the origin at the height puts the baseline under the last row: a size 10 run
        // drawn at y 20 inks rows 13 to 19.
        raster.originY = height;
        return raster;
    }
};

// Builds one text record: opcode 17, sixteen header values, the text's scalars, then the family's.
// Overrides are indexed within the header, so index 9 is element 10 of the finished stream.
// Overriding the counts at 14 or 15 also requires changing the scalars that follow, or the record
// no longer decodes to its end.
Stream textStream(const std::string& text, double x, double y, double size,
                  std::initializer_list<std::pair<std::size_t, double>> overrides = {}) {
    Stream header{x, y, size, 400, 0, 0, 100, 0, 0, 0, 0, 0, size * 0.7, 0, double(text.size()), 1};
    for (auto [i, v] : overrides)
        header[i] = v;
    Stream out{17};
    out.insert(out.end(), header.begin(), header.end());
    // Without the unsigned cast, a byte above 127 would become a negative scalar where char is
    // signed.
    for (char c : text)
        out.push_back(double(static_cast<unsigned char>(c)));
    // The one-letter family matches the count of 1 that ends the header.
    out.push_back('s');
    return out;
}

// Decoding starts at index 1, past the opcode, and must stop exactly at the end of the stream. A
// header field added to only one side therefore fails in the tests that decode through here.
SvgTextGeometry decode(const Stream& stream) {
    std::size_t index = 1;
    SvgTextGeometry text = decodeSvgText(stream, index);
    EXPECT_EQ(index, stream.size());
    return text;
}

TEST(SvgTextDecode, AnchorsBaselinesAndStyle) {
    struct Case {
        double anchor, baseline, x, y;
    };
    // x 10, y 50, size 16, advance 100, ascent 10, descent 4.
    for (const Case& c : std::vector<Case>{{0, 0, 10, 50},
                                           {1, 0, -40, 50},
                                           {2, 0, -90, 50},
                                           {0, 1, 10, 54},
                                           {0, 2, 10, 53},
                                           {0, 3, 10, 58}}) {
        // Anchor moves only x: with an advance of 100, anchor 1 takes off half (10 - 50 = -40) and
        // anchor 2 all of it (10 - 100 = -90). Baseline moves only y, downwards.
        const SvgTextGeometry text =
            decode(textStream("ab", 10, 50, 16, {{9, c.anchor}, {10, c.baseline}, {11, 100}, {12, 10}, {13, 4}}));
        EXPECT_DOUBLE_EQ(text.x, c.x) << c.anchor << " " << c.baseline;
        EXPECT_DOUBLE_EQ(text.y, c.y) << c.anchor << " " << c.baseline;
    }
    // Distinct values in header slots 3 to 8 make two swapped style fields show up. The line
    // height is expected to equal the font size, with lineHeightNormal off.
    const SvgTextGeometry text =
        decode(textStream("ab", 0, 0, 16, {{3, 700}, {4, 2}, {5, 1.5}, {6, 75}, {7, -12}, {8, 20}}));
    EXPECT_EQ(text.text, "ab");
    EXPECT_EQ(text.style.fontFamily, "s");
    EXPECT_EQ(text.style.fontSize, 16);
    EXPECT_EQ(text.style.lineHeight, 16);
    EXPECT_EQ(text.style.fontWeight, 700);
    EXPECT_EQ(text.style.fontStyle, 2);
    EXPECT_EQ(text.style.letterSpacing, 1.5);
    EXPECT_EQ(text.style.fontStretch, 75);
    EXPECT_EQ(text.style.obliqueAngle, -12);
    EXPECT_EQ(text.style.opticalSize, 20);
    EXPECT_FALSE(text.style.lineHeightNormal);
    EXPECT_EQ(text.scalarCount, 2u);
}

TEST(SvgTextDecode, ScalarsBecomeUtf8) {
    Stream stream = textStream("xy", 0, 0, 10, {{14, 3}, {15, 2}});
    // Keeps the opcode and the sixteen header values and drops the placeholder scalars "xy" and
    // "s", so the three text and two family scalars appended next agree with the overridden
    // counts.
    stream.resize(17);
    stream.insert(stream.end(), {0xE9, 0x20AC, 0x1F600, 'D', 0xFFFD});
    const SvgTextGeometry text = decode(stream);
    EXPECT_EQ(text.text, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(text.style.fontFamily, "D\xEF\xBF\xBD");
    // Scalars are counted, not bytes: the three take 2 + 3 + 4 = 9 bytes of UTF-8.
    EXPECT_EQ(text.scalarCount, 3u);
}

TEST(SvgTextSample, BilinearWithZeroOutside) {
    TextRaster raster;
    raster.width = 2;
    raster.height = 1;
    raster.coverage = {200, 100};
    // Whole coordinates fall on pixels, so half a pixel to the left blends 200 equally with the
    // zero outside, giving 100. Halfway between the two pixels gives (200 + 100) / 2 = 150.
    EXPECT_DOUBLE_EQ(sample(raster, -0.5, 0), 100);
    EXPECT_DOUBLE_EQ(sample(raster, 0.5, 0), 150);
    EXPECT_DOUBLE_EQ(sample(raster, 0, 0.5), 100);
    // Colour alpha adds to the coverage, capped at 255.
    raster.color = {0, 0, 0, 100, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(sample(raster, 0, 0), 255);
}

struct SvgTextPaint : ::testing::Test {
    BlockProvider blocks;
    SvgTextRasterFunction provider() {
        // Capturing this keeps the counts in the fixture's own blocks; wrapping blocks itself
        // would count in a copy. Functions returned by separate provider() calls thus add to the
        // same totals, which start at zero for each test.
        return [this](std::string_view t, const TextRunStyle& s, unsigned c) { return blocks(t, s, c); };
    }
};

TEST_F(SvgTextPaint, FillResamplesTheRunAtTheDeviceScale) {
    // "ab" at (4, 20), size 10: blocks of 5 × 7 user units, at x 4..9 and 10..15, y 13..20.
    DecodedImage image = makeRaster(40, 40);
    const PathRasterColor red{255, 0, 0, 255};
    paintSvgText(image, decode(textStream("ab", 4, 20, 10)), PathTransform{}, provider(), red, nullptr, nullptr,
                 kSvgDefaultScratchBudget, nullptr);
    EXPECT_EQ(pixel(image, 6, 16), rgba(255, 0, 0, 255));
    EXPECT_EQ(pixel(image, 12, 16), rgba(255, 0, 0, 255));
    EXPECT_EQ(channel(image, 6, 11, 3), 0);
    EXPECT_EQ(channel(image, 17, 16, 3), 0);
    // The provider is asked for opaque white although the text is painted red, so the raster
    // serves as a mask and the paint colour is applied afterwards.
    EXPECT_EQ(blocks.colors.at(0), 0xFFFFFFFFu);

    // Under scale 2 the run is rasterised at size 20 and lands at twice the place.
    DecodedImage scaled = makeRaster(40, 40);
    paintSvgText(scaled, decode(textStream("a", 4, 20, 10)), PathTransform{2, 0, 0, 2, 0, 0}, provider(), red,
                 nullptr, nullptr, kSvgDefaultScratchBudget, nullptr);
    EXPECT_EQ(blocks.styles.back().fontSize, 20);
    EXPECT_EQ(blocks.styles.back().lineHeight, 20);
    // At size 20 the block is 10 × 14 with its origin at (8, 40), covering x 8..18 and y 26..40.
    // The two inked samples lie near opposite corners, and the two empty ones just right of and
    // just above the block.
    EXPECT_EQ(pixel(scaled, 9, 27), rgba(255, 0, 0, 255));
    EXPECT_EQ(pixel(scaled, 16, 39), rgba(255, 0, 0, 255));
    EXPECT_EQ(channel(scaled, 19, 33, 3), 0);
    EXPECT_EQ(channel(scaled, 12, 24, 3), 0);
}

TEST_F(SvgTextPaint, StrokeTracesTheHalfCoverageOutline) {
    // One block of 10 × 14 at (10, 10)–(20, 24), stroked 2 wide: a ring around the block's edge,
    // the inside left empty.
    DecodedImage image = makeRaster(40, 40);
    PathStrokeStyle style;
    style.lineWidth = 2;
    paintSvgText(image, decode(textStream("a", 10, 24, 20)), PathTransform{}, provider(), {0, 0, 255, 255}, nullptr,
                 &style, kSvgDefaultScratchBudget, nullptr);
    // A stroke 2 wide reaches one pixel to either side of the outline. Columns 10 and 19 and rows
    // 10 and 23 lie just inside the block's edges, so the ring covers them fully, while the middle
    // stays empty because the stroke replaces the fill.
    EXPECT_EQ(channel(image, 15, 17, 3), 0);  // inside the block
    EXPECT_EQ(channel(image, 15, 5, 3), 0);   // well outside
    EXPECT_EQ(channel(image, 10, 17, 3), 255); // on the left edge
    EXPECT_EQ(channel(image, 19, 17, 3), 255); // on the right edge
    EXPECT_EQ(channel(image, 15, 10, 3), 255); // on the top edge
    EXPECT_EQ(channel(image, 15, 23, 3), 255); // on the bottom edge
}

TEST_F(SvgTextPaint, RefusalsAndNothingDrawn) {
    const SvgTextGeometry text = decode(textStream("a", 4, 20, 10));
    DecodedImage image = makeRaster(20, 20);
    // Returns the exception's message, or "no exception" if nothing was thrown. The calls share
    // one image, so the revision check below has to come before the first call that really draws.
    auto paint = [&](const PathTransform& t, const SvgTextRasterFunction& p, std::uint64_t budget) {
        return messageOf<std::runtime_error>(
            [&] { paintSvgText(image, text, t, p, {0, 0, 0, 255}, nullptr, nullptr, budget, nullptr); });
    };
    EXPECT_EQ(paint({}, nullptr, kSvgDefaultScratchBudget), "SVG text raster provider is unavailable");
    // A transform that collapses everything to a point is no error: the call returns normally and
    // leaves the image's revision at 0. A non-finite transform is refused instead.
    EXPECT_EQ(paint({0, 0, 0, 0, 0, 0}, provider(), kSvgDefaultScratchBudget), "no exception");
    EXPECT_EQ(image.revision, 0u);
    EXPECT_EQ(paint({INFINITY, 0, 0, 1, 0, 0}, provider(), kSvgDefaultScratchBudget), "SVG text transform is invalid");
    const SvgTextGeometry big = decode(textStream("a", 0, 0, 100));
    // The budget here is the largest possible, yet the run is refused: size 100 under scale 50
    // asks for a font size of 5000, which exceeds a limit that the budget does not lift.
    EXPECT_EQ(messageOf<std::runtime_error>([&] {
                  paintSvgText(image, big, {50, 0, 0, 50, 0, 0}, provider(), {0, 0, 0, 255}, nullptr, nullptr,
                               ~0ull, nullptr);
              }),
              "svg-scratch-budget");
    // The estimated raster (ceil((20 + 40) × 1) by ceil(7 + 40)) must fit an eighth of the budget.
    EXPECT_EQ(paint({}, provider(), 60 * 47 * 8 - 1), "svg-scratch-budget");
    // 60 × 47 is 2820, so a budget of 22560 has an eighth of exactly 2820 and passes; one less
    // leaves under 2820 and is refused.
    EXPECT_EQ(paint({}, provider(), 60 * 47 * 8), "no exception");

    // Answers with a fixed raster whatever is asked, so the checks on the provider's result can be
    // reached one at a time.
    auto answering = [](TextRaster r) {
        return SvgTextRasterFunction([r](std::string_view, const TextRunStyle&, unsigned) { return r; });
    };
    EXPECT_EQ(paint({}, answering(TextRaster{}), kSvgDefaultScratchBudget),
              "SVG text raster provider returned an empty mask");
    TextRaster shortMask;
    shortMask.width = 4;
    shortMask.height = 4;
    // A 4 × 4 mask needs 16 coverage values; 15 would let sampling read past the end.
    shortMask.coverage.assign(15, 255);
    EXPECT_EQ(paint({}, answering(shortMask), kSvgDefaultScratchBudget),
              "SVG text raster provider returned an invalid mask");
    // Completing the coverage to 16 leaves the colour data as the only mismatch: 10 bytes where 16
    // pixels of four channels need 64.
    TextRaster badColor = shortMask;
    badColor.coverage.push_back(255);
    badColor.color.assign(10, 0);
    EXPECT_EQ(paint({}, answering(badColor), kSvgDefaultScratchBudget),
              "SVG text raster provider returned an invalid mask");
    TextRaster farOrigin = badColor;
    // Empty colour data is valid, as in the block provider's rasters, so only the distant origin
    // can cause this refusal.
    farOrigin.color.clear();
    farOrigin.originX = 2e7;
    EXPECT_EQ(paint({}, answering(farOrigin), kSvgDefaultScratchBudget),
              "SVG text raster provider returned an invalid mask");
}

TEST_F(SvgTextPaint, ReplayPaintsThePendingTextInsteadOfThePath) {
    // A path square at the top left, then a text record, then fill and stroke: the text is filled
    // and stroked (two provider calls), the square is not drawn.
    Stream stream{1, 1, 0, 0, 1, 0, 0, 2, 3, 0, 0, 4, 3, 0, 4, 3, 3, 9};
    const Stream text = textStream("a", 10, 24, 20);
    stream.insert(stream.end(), text.begin(), text.end());
    // The red fill (10) and the blue stroke (11) both have to find the text, so painting it once
    // must not clear the pending record.
    stream.insert(stream.end(), {10, 0, 1, 0, 0, 1, 11, 2, 0, 0, 4, 0, 0, 1, 1});
    const std::vector<std::uint8_t> pixels = renderSvgCommandStreamForTest(stream, 40, 40, provider());
    EXPECT_EQ(blocks.calls, 2);
    // Reads the blue channel, which is 0 in the red fill and 255 where the stroke has covered it.
    auto at = [&](int x, int y) { return pixels[(std::size_t(y) * 40 + x) * 4 + 2]; };
    auto alpha = [&](int x, int y) { return pixels[(std::size_t(y) * 40 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(1, 1), 0);
    EXPECT_EQ(pixels[(17 * 40 + 15) * 4 + 0], 255); // filled red inside
    EXPECT_EQ(at(10, 17), 255);                     // stroked blue on the edge
    // A begin after the text drops it: the fill then draws the (empty) path.
    Stream dropped = text;
    dropped.insert(dropped.end(), {2, 10, 0, 1, 0, 0, 1});
    EXPECT_EQ(renderSvgCommandStreamForTest(dropped, 40, 40, provider()),
              std::vector<std::uint8_t>(40 * 40 * 4, 0));
    // The count stays at 2, so a dropped text is not even rasterised.
    EXPECT_EQ(blocks.calls, 2);
}

TEST(SvgTextRasterCacheTest, LeastRecentlyUsedWithinAQuarterOfTheBudget) {
    BlockProvider blocks;
    const SvgTextRasterFunction provider = [&](std::string_view t, const TextRunStyle& s, unsigned c) {
        return blocks(t, s, c);
    };
    SvgTextRasterCache cache;
    TextRunStyle style;
    style.fontSize = 2; // 1 × 1 blocks: tiny rasters
    const std::uint64_t budget = 1 << 26;
    // One more entry than the 256 the cache keeps. The rasters are a few bytes each, so the entry
    // limit is what evicts, not the budget.
    for (int i = 0; i < 257; ++i) {
        const std::string text = "t" + std::to_string(i);
        cache.retain(text, style, cache.rasterize(provider, text, style, 1 << 20), budget);
        if (i == 0) {
            ASSERT_NE(cache.find("t0", style), nullptr);
        }
    }
    EXPECT_EQ(cache.size(), 256u);
    // "t0" was last looked up before the other 256 were added, so it is the oldest and the one to
    // go.
    EXPECT_EQ(cache.find("t0", style), nullptr);
    // This lookup also marks "t1" as most recently used, which the trim below depends on.
    EXPECT_NE(cache.find("t1", style), nullptr);
    TextRunStyle other = style;
    other.fontWeight = 700;
    // The weight is part of the key, so the same text in another weight misses.
    EXPECT_EQ(cache.find("t1", other), nullptr);

    // "t1" was just used: trimming to one entry's cost keeps it.
    const std::uint64_t before = cache.totalCost();
    // The average cost of the 256 entries has room for one entry but not two. "t1" fits because
    // its short text and 4-byte raster cost less than the average.
    cache.trim(before / 256);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_NE(cache.find("t1", style), nullptr);

    // A raster costing more than a quarter of the budget is not kept.
    TextRunStyle large = style;
    large.fontSize = 200;
    auto raster = cache.rasterize(provider, "big", large, 1 << 20);
    // Mirrors the cache's own cost: the coverage's capacity rather than its size, the 3 bytes of
    // "big", the family name and a constant 288. A change to the cache's accounting must be
    // repeated here.
    const std::uint64_t cost = raster->coverage.capacity() + 3 + large.fontFamily.size() + 288;
    // A quarter of 4 × cost - 1 falls just short of the cost, so the raster is quietly not kept.
    // At 4 × cost the quarter equals it, and equality is enough.
    cache.retain("big", large, raster, 4 * cost - 1);
    EXPECT_EQ(cache.find("big", large), nullptr);
    cache.retain("big", large, raster, 4 * cost);
    EXPECT_NE(cache.find("big", large), nullptr);

    // The cache starts at generation (0, 0), so setting the same pair keeps the entries. A change
    // in either number empties it, as the steps below show for each in turn.
    cache.setGeneration(0, 0);
    EXPECT_NE(cache.size(), 0u);
    cache.setGeneration(1, 0);
    EXPECT_EQ(cache.size(), 0u);
    cache.retain("t1", style, cache.rasterize(provider, "t1", style, 1 << 20), budget);
    cache.setGeneration(1, 0);
    EXPECT_EQ(cache.size(), 1u);
    cache.setGeneration(1, 5);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(SvgTextRasterCacheTest, ChargesSettleToTheRealSizeAndRefuseMore) {
    struct Recorder final : SvgTextCharge {
        // Points at the test's own variable, so the settled value can be read even after the cache
        // has released the charge.
        std::uint64_t* settled;
        explicit Recorder(std::uint64_t* s) : settled(s) {}
        void settle(std::uint64_t actual) override { *settled = actual; }
    };
    std::uint64_t settled = 0, reserved = 0;
    // Called with the byte limit given to rasterize, since the real size is not known until the
    // provider has answered. The charge it returns is then settled to that size.
    SvgTextRasterCache cache([&](std::uint64_t bytes) {
        reserved = bytes;
        return std::make_shared<Recorder>(&settled);
    });
    BlockProvider blocks;
    const SvgTextRasterFunction provider = [&](std::string_view t, const TextRunStyle& s, unsigned c) {
        return blocks(t, s, c);
    };
    TextRunStyle style;
    style.fontSize = 10;
    auto raster = cache.rasterize(provider, "ab", style, 4096);
    EXPECT_EQ(reserved, 4096u);
    // "ab" at size 10 is 12 × 7 = 84 bytes of coverage, so the charge drops from the 4096 reserved
    // to the vector's capacity. The limit of 10 in the next call cannot hold it and is refused.
    EXPECT_EQ(settled, raster->coverage.capacity());
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)cache.rasterize(provider, "ab", style, 10); }),
              "svg-scratch-budget");
}

TEST_F(SvgTextPaint, CachedRunsAreReusedAcrossReplays) {
    SvgTextRasterCache cache;
    const Stream stream = [] {
        Stream s = textStream("ab", 4, 20, 10);
        s.insert(s.end(), {10, 0, 0, 0, 0, 1});
        return s;
    }();
    DecodedImage first = makeRaster(30, 30), second = makeRaster(30, 30);
    // Both replays share the cache: the first rasterises and stores the run, and the second finds
    // it by text and style, leaving the call count at 1. Neither colour nor position is part of
    // that key.
    renderSvgCommandStream(first, stream, kSvgDefaultScratchBudget, provider(), &cache);
    renderSvgCommandStream(second, stream, kSvgDefaultScratchBudget, provider(), &cache);
    EXPECT_EQ(blocks.calls, 1);
    EXPECT_EQ(first.pixels, second.pixels);
    EXPECT_EQ(cache.size(), 1u);
}

} // namespace
} // namespace tovarin::dom_core::detail
