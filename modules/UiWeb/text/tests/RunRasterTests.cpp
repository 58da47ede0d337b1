// The text-run raster entry: refusals, the two-call protocol, and a run that lands where its
// metrics put it; the coverage union that merges overlapping glyphs.
#include "TextTestSupport.h"
#include "ui_web/text/CoverageUnion.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

struct Raster {
    intptr_t bytes = -1;
    UiTextRaster record{};
    std::vector<uint8_t> pixels;
};

Raster rasterize(UiTextContext* c, std::string_view text, const UiTextRunStyle& style, double scale) {
    Raster r;
    r.bytes =
        ui_text_rasterize_scaled(c, text.data(), text.size(), &style, 255, &r.record, scale, nullptr, 0);
    if (r.bytes > 0) {
        r.pixels.assign(size_t(r.bytes), 0);
        UiTextRaster second{};
        EXPECT_EQ(ui_text_rasterize_scaled(c, text.data(), text.size(), &style, 255, &second, scale,
                                           r.pixels.data(), r.pixels.size()),
                  r.bytes);
        EXPECT_EQ(second.width, r.record.width);
    }
    return r;
}

} // namespace

TEST(RunRaster, RefusesBadScalesSizesAndText) {
    auto c = contextWith({kDejaVu});
    UiTextRunStyle s = runStyle("DejaVu Sans", 16);
    UiTextRaster out{};
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(ui_text_rasterize_scaled(c.get(), "a", 1, &s, 255, &out, scale, nullptr, 0), -1) << scale;
    EXPECT_EQ(ui_text_rasterize_scaled(c.get(), "a", 1, &s, 255, &out, 256.5, nullptr, 0), -1); // 4104 px
    EXPECT_GT(ui_text_rasterize_scaled(c.get(), "a", 1, &s, 255, &out, 256.0, nullptr, 0), 0);
    EXPECT_EQ(ui_text_rasterize_scaled(c.get(), "\xff", 1, &s, 255, &out, 1.0, nullptr, 0), -1);
    EXPECT_EQ(ui_text_rasterize_scaled(c.get(), "a", 1, nullptr, 255, &out, 1.0, nullptr, 0), -1);
    EXPECT_EQ(ui_text_rasterize(nullptr, "a", 1, &s, 255, &out, nullptr, 0), -1);
}

TEST(RunRaster, EmptyTextIsABlankLineBox) {
    auto c = contextWith({kDejaVu});
    Raster r = rasterize(c.get(), "", runStyle("DejaVu Sans", 16), 1.0);
    ASSERT_GT(r.bytes, 0);
    EXPECT_EQ(size_t(r.bytes), size_t(r.record.width) * r.record.height);
    EXPECT_EQ(r.record.has_colour, 0u);
    for (uint8_t p : r.pixels)
        EXPECT_EQ(p, 0);
}

TEST(RunRaster, ScalesTheRunAndKeepsItsBaseline) {
    auto c = contextWith({kDejaVu});
    UiTextRunStyle s = runStyle("DejaVu Sans", 20);
    Raster one = rasterize(c.get(), "Hx", s, 1.0);
    Raster two = rasterize(c.get(), "Hx", s, 2.0);
    ASSERT_GT(one.bytes, 0);
    ASSERT_GT(two.bytes, 0);
    // Ink doubles; the one-pixel margins and whole-pixel pen positions do not.
    EXPECT_NEAR(double(two.record.width), 2.0 * one.record.width, 6.0);
    EXPECT_TRUE(one.record.ready);
    // The H's stem rests on the baseline: the row above the baseline is inked, the row below is not.
    auto inked = [&](const Raster& r, int row) {
        int n = 0;
        for (uint32_t x = 0; x < r.record.width; ++x)
            n += r.pixels[size_t(row) * r.record.width + x] > 128;
        return n;
    };
    int baseline = int(std::lround(one.record.baseline));
    EXPECT_GT(inked(one, baseline - 1), 2);
    EXPECT_EQ(inked(one, baseline + 1), 0);
}

TEST(RunRaster, LetterSpacingMovesEachGlyphAsTheMeasureDoes) {
    auto c = contextWith({kDejaVu});
    UiTextRunStyle plain = runStyle("DejaVu Sans", 20);
    UiTextRunStyle spaced = plain;
    spaced.letter_spacing = 6;
    UiTextMetrics a{}, b{};
    ASSERT_EQ(ui_text_measure(c.get(), "HHHH", 4, &plain, &a), 0);
    ASSERT_EQ(ui_text_measure(c.get(), "HHHH", 4, &spaced, &b), 0);
    EXPECT_NEAR(b.width - a.width, 24.0, 0.01); // after each of the four
    auto inkRight = [](const Raster& r) {
        int right = -1;
        for (uint32_t y = 0; y < r.record.height; ++y)
            for (uint32_t x = 0; x < r.record.width; ++x)
                if (r.pixels[size_t(y) * r.record.width + x] > 128)
                    right = std::max(right, int(x));
        return right;
    };
    Raster one = rasterize(c.get(), "HHHH", plain, 1.0);
    Raster two = rasterize(c.get(), "HHHH", spaced, 1.0);
    ASSERT_GT(one.bytes, 0);
    ASSERT_GT(two.bytes, 0);
    // The fourth H stands three spacings further right.
    EXPECT_EQ(inkRight(two) - inkRight(one), 18);
}

// Every glyph value over every held value, in rows of every length up to two vector blocks and at
// every offset, against the per-pixel rule the canvas raster merged glyphs with: a clear glyph pixel
// leaves the mask, a full one or a clear mask takes the glyph's value, others a + b(1 - a) rounded.
TEST(CoverageUnion, RowsEqualThePerPixelRuleForEveryPair) {
    auto rule = [](unsigned glyph, unsigned held) {
        if (glyph == 0)
            return held;
        if (held == 0 || glyph == 255)
            return glyph;
        return std::min(255u, glyph + (held * (255 - glyph) + 127) / 255);
    };
    std::vector<uint8_t> glyph(65536), held(65536);
    for (size_t i = 0; i < glyph.size(); ++i) {
        glyph[i] = uint8_t(i >> 8);
        held[i] = uint8_t(i * 7 + (i >> 8)); // every held value meets every glyph value
    }
    for (size_t length = 1; length <= 33; ++length)
        for (size_t start = 0; start + length <= glyph.size(); start += length) {
            std::vector<uint8_t> row(held.begin() + start, held.begin() + start + length);
            ui_web::text::uniteCoverageRow(row.data(), glyph.data() + start, length);
            for (size_t k = 0; k < length; ++k)
                ASSERT_EQ(row[k], rule(glyph[start + k], held[start + k]))
                    << "glyph " << int(glyph[start + k]) << " held " << int(held[start + k]) << " length " << length;
        }
}
