#include "Fixtures.h"

#include "ui_web/glyph_raster/GlyphRaster.h"

#include <gtest/gtest.h>

using namespace ui_web::glyph_raster;

TEST(InkBounds, OutlineAndColourGlyphsOfOneLine) {
    auto plain = ui_raster_test::fixture("plain.ttf");
    auto colr = ui_raster_test::fixture("colr1.ttf");
    // Two boxes at 10 px (advance 10), then a colour glyph.
    std::vector<InkRunGlyph> glyphs = {{1, 0, 0, 10}, {1, 0, 0, 10}};
    std::vector<InkRunGlyph> colour = {{ui_raster_test::glyphId("colr1", "solid"), 0, 0, 10}};
    std::vector<InkRun> line = {{plain, 0, 10, {}, false, 0, 0, 8, glyphs},
                                {colr, 0, 10, {}, false, 0, 20, 8, colour}};
    std::vector<std::span<const InkRun>> lines = {line};
    ui_web::colr_raster::ColrRasterizer rasterizer;
    auto result = singleRasterInkBounds(rasterizer, lines, std::nullopt, 2.0, 60);
    ASSERT_TRUE(result);
    // The colour glyph at x 40 paints 2..18 by 0..16 above a baseline at 16 device px; its image
    // is grown by a pixel (left 1, top 17, 18 × 18) and the box adds 2 more on every side.
    EXPECT_DOUBLE_EQ(result->box.x0, 0);
    EXPECT_DOUBLE_EQ(result->box.x1, 40 + 1 + 18 + 2);
    EXPECT_DOUBLE_EQ(result->box.y0, 16 - 17 - 2);
    EXPECT_DOUBLE_EQ(result->box.y1, 16 - 17 + 18 + 2);
    EXPECT_GT(result->chargedBytes, 0u);
}

TEST(InkBounds, SkewAndOversizeRuns) {
    auto plain = ui_raster_test::fixture("plain.ttf");
    std::vector<InkRunGlyph> glyphs = {{1, 0, 0, 10}};
    std::vector<InkRun> line = {{plain, 0, 100, {}, false, 20, 0, 80, glyphs}};
    std::vector<std::span<const InkRun>> lines = {line};
    ui_web::colr_raster::ColrRasterizer rasterizer;
    auto slanted = singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 100);
    ASSERT_TRUE(slanted);
    EXPECT_GT(slanted->box.x1, 100); // the top of the box leans past the advance
    line[0].fontSize = 5000;
    EXPECT_FALSE(singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 100));
    line[0].fontSize = 0; // skipped
    auto none = singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 100);
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::isinf(none->box.y0));
}

TEST(InkBounds, OutlineBoundsAreCachedAndTheFullCacheIsEmptiedWhole) {
    auto plain = ui_raster_test::fixture("plain.ttf");
    std::vector<InkRunGlyph> glyphs = {{1, 0, 0, 10}, {2, 0, 0, 10}};
    std::vector<InkRun> line = {{plain, 0, 10, {}, false, 0, 0, 8, glyphs}};
    std::vector<std::span<const InkRun>> lines = {line};
    ui_web::colr_raster::ColrRasterizer rasterizer;
    OutlineBoundsCache cache;
    auto fresh = singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 20);
    auto first = singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 20, &cache);
    ASSERT_TRUE(fresh && first);
    EXPECT_EQ(cache.entries(), 2u);
    EXPECT_EQ(cache.bytes(), 2u * 72);
    auto hit = singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 20, &cache);
    ASSERT_TRUE(hit);
    EXPECT_EQ(cache.entries(), 2u);
    for (const auto* r : {&*first, &*hit}) {
        EXPECT_EQ(r->box.x0, fresh->box.x0);
        EXPECT_EQ(r->box.x1, fresh->box.x1);
        EXPECT_EQ(r->box.y0, fresh->box.y0);
        EXPECT_EQ(r->box.y1, fresh->box.y1);
        EXPECT_EQ(r->chargedBytes, fresh->chargedBytes);
    }
    // Another size, skew or synthesis is another key.
    line[0].embolden = true;
    (void)singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 20, &cache);
    EXPECT_EQ(cache.entries(), 4u);
    // Filled to 1024 entries, the next new key empties the cache and leaves one entry.
    line[0].embolden = false;
    std::vector<InkRunGlyph> one = {{1, 0, 0, 10}};
    line[0].glyphs = one;
    for (int size = 1; cache.entries() < OutlineBoundsCache::kEntries; ++size) {
        line[0].fontSize = float(size) / 4;
        ASSERT_TRUE(singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 20, &cache));
    }
    EXPECT_EQ(cache.entries(), 1024u);
    line[0].fontSize = 3000;
    ASSERT_TRUE(singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 20, &cache));
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_EQ(cache.bytes(), 72u);
}

TEST(InkBounds, ColourImagesAreEnteredOncePerRunAndGlyphWithinTheirAllowance) {
    auto colr = ui_raster_test::fixture("colr1.ttf");
    const std::uint32_t solid = ui_raster_test::glyphId("colr1", "solid");
    const std::uint32_t fore = ui_raster_test::glyphId("colr1", "fore1");
    std::vector<InkRunGlyph> twice = {{solid, 0, 0, 10}, {solid, 0, 0, 10}, {fore, 0, 0, 10}};
    std::vector<InkRunGlyph> once = {{solid, 0, 0, 10}};
    // Runs 0 and 2 hold the glyph; run 1 has no size and still takes its ordinal.
    std::vector<InkRun> line = {{colr, 0, 10, {}, false, 0, 0, 8, twice},
                                {colr, 0, 0, {}, false, 0, 30, 8, once},
                                {colr, 0, 10, {}, false, 0, 40, 8, once}};
    std::vector<std::span<const InkRun>> lines = {line};
    ui_web::colr_raster::ColrRasterizer rasterizer;
    InkGlyphMap map;
    ASSERT_TRUE(singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 50, nullptr, &map));
    ASSERT_EQ(map.images.size(), 2u); // the text-colour glyph is measured in grey and never kept
    EXPECT_EQ(map.images.count({0, solid}), 1u);
    EXPECT_EQ(map.images.count({2, solid}), 1u);
    std::uint64_t bytes = 0;
    for (const auto& [key, image] : map.images)
        bytes += image.pixels.size();
    EXPECT_EQ(map.bytes, bytes);
    EXPECT_FALSE(map.refused);

    // Once one image does not fit, no later one is entered, however small.
    InkGlyphMap tight;
    tight.bytes = InkGlyphMap::kBytes - map.images.begin()->second.pixels.size() + 1;
    line[2].fontSize = 2;
    ASSERT_TRUE(singleRasterInkBounds(rasterizer, lines, std::nullopt, 1.0, 50, nullptr, &tight));
    EXPECT_TRUE(tight.refused);
    EXPECT_TRUE(tight.images.empty());
}
