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
