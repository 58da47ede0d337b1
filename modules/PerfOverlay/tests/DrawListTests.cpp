#include "PerfOverlayDrawList.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tovarin::perf_overlay {
namespace {

// A glyph table with distinct advances, so sums show which glyphs were counted.
DrawList listWithGlyphs() {
    DrawList list;
    list.atlasWidth = 160;
    list.atlasHeight = 60;
    list.solidU = 0.5f;
    list.solidV = 0.25f;
    for (std::size_t i = 0; i < kGlyphCount; ++i) {
        list.glyphs[i] = {7.0 + double(i) / 8.0, 1.0, 5, 9, std::uint32_t(10 * (i % 16)), std::uint32_t(10 * (i / 16))};
    }
    return list;
}

double advance(const DrawList& list, char c) { return list.glyphs[static_cast<unsigned char>(c) - kFirstGlyph].advance; }

TEST(PerfOverlayScaleKey, RoundsFontSizeAndLineHeight) {
    const struct {
        double scale;
        double font;
        double line;
    } cases[] = {{1, 12, 16}, {1.25, 15, 20}, {1.5, 18, 24}, {2, 24, 32}, {1.1, 13, 18}, {1.01, 12, 16},
                 {1.04, 12, 17}, {0, 12, 16}, {-2, 12, 16}, {std::numeric_limits<double>::quiet_NaN(), 12, 16}};
    for (const auto& c : cases) {
        const PerfOverlayRenderScaleKey key = perfOverlayRenderScaleKey(c.scale);
        EXPECT_EQ(key.fontSize, c.font) << c.scale;
        EXPECT_EQ(key.lineHeight, c.line) << c.scale;
    }
    EXPECT_TRUE(perfOverlayScaleInvalidatesLayout(false, 1.0, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(perfOverlayScaleInvalidatesLayout(true, 1.0, 1.0));
    EXPECT_FALSE(perfOverlayScaleInvalidatesLayout(false, 1.5, 1.5));
}

TEST(PerfOverlayDrawList, RectanglesWithoutAreaOrAlphaAddNothing) {
    DrawList list = listWithGlyphs();
    list.pushRect(0, 0, 0, 5, 0xFFFFFFFFu);
    list.pushRect(0, 0, 5, -1, 0xFFFFFFFFu);
    list.pushRect(0, 0, 5, 5, 0xFFFFFF00u);
    EXPECT_TRUE(list.entries.empty());
    list.pushRect(1.5, 2, 3, 4, 0xFF800040u);
    ASSERT_EQ(list.entries.size(), 1u);
    const GlyphInstance& g = list.entries[0];
    EXPECT_EQ(g.rect[0], 1.5f);
    EXPECT_EQ(g.rect[3], 4.0f);
    EXPECT_EQ(g.uv[0], 0.5f);
    EXPECT_EQ(g.uv[1], 0.25f);
    EXPECT_EQ(g.uv[2], 0.0f);
    EXPECT_FLOAT_EQ(g.color[0], 1.0f);
    EXPECT_FLOAT_EQ(g.color[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(g.color[2], 0.0f);
    EXPECT_FLOAT_EQ(g.color[3], 64.0f / 255.0f);
}

TEST(PerfOverlayDrawList, BordersAreFourEdgesInOrder) {
    DrawList list = listWithGlyphs();
    list.pushBorder(10, 20, 30, 40, 0xFFFFFFFFu, 25); // thicker than half: overlapping edges
    ASSERT_EQ(list.entries.size(), 4u);
    const float expected[4][4] = {{10, 20, 30, 25}, {10, 35, 30, 25}, {10, 20, 25, 40}, {15, 20, 25, 40}};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(list.entries[i].rect[k], expected[i][k]) << i << "," << k;
        }
    }
    list.clear();
    list.pushBorder(0, 0, 10, 10, 0xFFFFFFFFu, 0);
    EXPECT_TRUE(list.entries.empty());
    list.pushBorder(0, 0, 0, 10, 0xFFFFFFFFu, 1); // only the sides
    EXPECT_EQ(list.entries.size(), 2u);
}

TEST(PerfOverlayDrawList, TextAdvancesCountSpacesAndUtf8AsZero) {
    DrawList list = listWithGlyphs();
    const double width = list.drawText(3.4, 7.6, "a b", 0xFFFFFF00u); // alpha 0 still draws
    EXPECT_DOUBLE_EQ(width, advance(list, 'a') + advance(list, '0') + advance(list, 'b'));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].rect[0], float(std::round(3.4) + 1.0));
    EXPECT_EQ(list.entries[0].rect[1], float(std::round(7.6) - 1.0));
    EXPECT_EQ(list.entries[1].rect[0], float(std::round(3.4 + advance(list, 'a') + advance(list, '0')) + 1.0));
    const std::size_t b = 'b' - kFirstGlyph;
    EXPECT_FLOAT_EQ(list.entries[1].uv[0], float(10.0 * (b % 16) / 160.0));
    EXPECT_FLOAT_EQ(list.entries[1].uv[3], 9.0f / 60.0f);

    list.clear();
    EXPECT_DOUBLE_EQ(list.drawText(0, 0, "\xC3\xA9", 0xFFFFFFFFu), 2 * advance(list, '0'));
    EXPECT_TRUE(list.entries.empty());
    EXPECT_DOUBLE_EQ(list.textWidth(""), 0.0);
    EXPECT_DOUBLE_EQ(list.textWidth("   "), 3 * advance(list, '0'));
    EXPECT_DOUBLE_EQ(list.textWidth("a b"), width);
}

TEST(PerfOverlayDrawList, EntriesPastCapacityAreDroppedButTextStillAdvances) {
    DrawList list = listWithGlyphs();
    for (std::size_t i = 0; i + 1 < kMaxGlyphInstances; ++i) {
        list.pushRect(0, 0, 1, 1, 0xFFFFFFFFu);
    }
    const double width = list.drawText(0, 0, "xyz", 0xFFFFFFFFu);
    EXPECT_EQ(list.entries.size(), kMaxGlyphInstances);
    EXPECT_DOUBLE_EQ(width, advance(list, 'x') + advance(list, 'y') + advance(list, 'z'));
    list.pushRect(0, 0, 1, 1, 0xFFFFFFFFu);
    EXPECT_EQ(list.entries.size(), kMaxGlyphInstances);
}

} // namespace
} // namespace tovarin::perf_overlay

namespace tovarin::perf_overlay {
namespace {

TEST(PerfOverlayTooltip, BodiesWrapAtFortyTwoBytes) {
    using Lines = std::vector<std::string>;
    const std::string fortyTwo = std::string(20, 'a') + " " + std::string(21, 'b');
    const struct {
        std::string body;
        Lines lines;
    } cases[] = {
        {"", {}},
        {fortyTwo, {fortyTwo}},
        {fortyTwo + "c", {std::string(20, 'a'), std::string(21, 'b') + "c"}},
        {"a\n\nb", {"a", "", "b"}},
        {"  a   b  ", {"a b"}},
        {"x " + std::string(50, 'w') + " y", {"x", std::string(50, 'w'), "y"}},
        {"tab\there\r", {"tab\there\r"}},
        {"end\n", {"end"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrapTooltipBody(c.body), c.lines) << c.body;
    }
}

} // namespace
} // namespace tovarin::perf_overlay
