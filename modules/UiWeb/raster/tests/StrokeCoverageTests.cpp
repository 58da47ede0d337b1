#include "ui_web/glyph_raster/StrokeCoverage.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ui_web::glyph_raster;

TEST(StrokeCoverage, ContrastTables) {
    struct Case {
        std::uint32_t colour;
        int at64, at127, at192;
    } cases[] = {{0x000000FF, 34, 74, 128}, {0xFF0000FF, 34, 74, 128}, {0xFFFFFFFF, 58, 118, 185}};
    for (const auto& c : cases) {
        auto t = strokeContrastTable(c.colour);
        EXPECT_EQ(t[64], c.at64) << std::hex << c.colour;
        EXPECT_EQ(t[127], c.at127);
        EXPECT_EQ(t[192], c.at192);
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[255], 255);
    }
    EXPECT_EQ(strokeContrastTable(0x808080FF), strokeContrastTable(0xBFBFBFFF)); // only the top two bits count
}

TEST(StrokeCoverage, FullEmptyAndEdges) {
    const std::uint32_t w = 5, h = 2;
    std::vector<std::uint8_t> full((4 * w + 8) * h * 4, 255), empty(full.size(), 0), out(w * h, 7);
    canvasStrokeCoverage(full, w, h, 0x336699FF, out);
    for (auto v : out)
        EXPECT_EQ(v, 255);
    canvasStrokeCoverage(empty, w, h, 0x336699FF, out);
    for (auto v : out)
        EXPECT_EQ(v, 0);
    // A stroke covering the left half of the subsamples: coverage falls off across the edge.
    std::vector<std::uint8_t> half(full.size(), 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < 2 * w + 4; ++x)
            half[(y * (4 * w + 8) + x) * 4 + 3] = 255;
    canvasStrokeCoverage(half, w, h, 0xFFFFFFFF, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[4], 0);
    EXPECT_GT(out[2], 0);
    EXPECT_LT(out[2], 255);
    // With the neutral table the edge keeps the plain low-pass of its coverage, which a dark
    // colour's table lowers.
    std::vector<std::uint8_t> neutral(w * h), dark(w * h);
    canvasStrokeCoverage(half, w, h, neutralStrokeContrastTable(), neutral);
    canvasStrokeCoverage(half, w, h, 0x000000FF, dark);
    EXPECT_EQ(neutral[0], 255);
    EXPECT_GT(neutral[2], dark[2]);
    EXPECT_NEAR(neutral[2], 128, 12);
    std::vector<std::uint8_t> untouched(3, 9);
    canvasStrokeCoverage(full, 0, h, 0, untouched);
    EXPECT_EQ(untouched[0], 9);
}
