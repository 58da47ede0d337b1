#include "Fixtures.h"

#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/ui_web.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Context {
    std::unique_ptr<UiGlyphRasterContext, void (*)(UiGlyphRasterContext*)> p{ui_glyph_raster_create(),
                                                                               ui_glyph_raster_destroy};
};

} // namespace

TEST(GlyphRunRaster, OutlineAndColourPlanesAndTheRetainedRaster) {
    auto plain = ui_raster_test::fixture("plain.ttf");
    auto colr = ui_raster_test::fixture("colr1.ttf");
    UiRasterGlyph boxes[] = {{1, 0, 0, 20}, {1, 0, 0, 20}};
    UiRasterGlyph colour[] = {{ui_raster_test::glyphId("colr1", "solid"), 0, 0, 20}};
    UiRasterGlyphRun runs[] = {{plain.data(), plain.size(), 0, 20, nullptr, 0, 0, 0, 0, 16, boxes, 2},
                               {colr.data(), colr.size(), 0, 20, nullptr, 0, 0, 0, 40, 16, colour, 1}};
    Context context;
    UiTextRaster record{};
    intptr_t size = ui_glyph_runs_rasterize(context.p.get(), runs, 2, 0x000000FF, 1.0, 60, 16, 4, 20, 16, &record,
                                            nullptr, 0);
    ASSERT_GT(size, 0);
    EXPECT_EQ(record.has_colour, 1u);
    EXPECT_EQ(std::size_t(size), std::size_t(record.width) * record.height * 5);
    EXPECT_EQ(record.ready, 1u);
    EXPECT_EQ(record.uses_text_colour, 0u);
    std::uint64_t renders = ui_glyph_raster_render_count(context.p.get());
    // One box drawn: the second is its mask from the outline cache, and the colour glyph was painted
    // once, while its ink bounds were measured.
    EXPECT_EQ(renders, 1u);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    UiTextRaster again{};
    ASSERT_EQ(ui_glyph_runs_rasterize(context.p.get(), runs, 2, 0x000000FF, 1.0, 60, 16, 4, 20, 16, &again,
                                      bytes.data(), bytes.size()),
              size);
    EXPECT_EQ(ui_glyph_raster_render_count(context.p.get()), renders); // copied, not drawn again
    EXPECT_EQ(again.width, record.width);

    // A pixel inside the first box: full coverage, no colour; inside the colour glyph: red, no coverage.
    std::size_t W = record.width, H = record.height;
    int baseline = int(record.baseline), left = int(record.left);
    auto maskAt = [&](int x, int y) { return bytes[std::size_t(y + baseline) * W + std::size_t(x - left)]; };
    auto colourAt = [&](int x, int y) { return bytes.data() + W * H + (std::size_t(y + baseline) * W + std::size_t(x - left)) * 4; };
    EXPECT_EQ(maskAt(10, -8), 255);
    EXPECT_EQ(colourAt(10, -8)[3], 0);
    EXPECT_EQ(maskAt(50, -8), 0);
    EXPECT_EQ(colourAt(50, -8)[0], 255);
    EXPECT_EQ(colourAt(50, -8)[3], 255);
}

TEST(GlyphRunRaster, RefusesBadInput) {
    Context context;
    UiTextRaster record{};
    UiRasterGlyph glyph{1, 0, 0, 10};
    UiRasterGlyphRun run{nullptr, 10, 0, 10, nullptr, 0, 0, 0, 0, 8, &glyph, 1};
    EXPECT_EQ(ui_glyph_runs_rasterize(context.p.get(), &run, 1, 255, 1, 10, 8, 2, 10, 8, &record, nullptr, 0), -1);
    EXPECT_EQ(ui_glyph_runs_rasterize(context.p.get(), nullptr, 0, 255, 0, 10, 8, 2, 10, 8, &record, nullptr, 0), -1);
    EXPECT_EQ(ui_glyph_runs_rasterize(nullptr, nullptr, 0, 255, 1, 10, 8, 2, 10, 8, &record, nullptr, 0), -1);
    // No runs: an empty line box.
    EXPECT_GT(ui_glyph_runs_rasterize(context.p.get(), nullptr, 0, 255, 1, 10, 8, 2, 10, 8, &record, nullptr, 0), 0);
    EXPECT_EQ(record.has_colour, 0u);
}

TEST(GlyphRunRaster, OutlineCacheIsEmptiedWholeWhenFull) {
    auto plain = ui_raster_test::fixture("plain.ttf");
    UiRasterGlyph box[] = {{1, 0, 0, 20}};
    std::vector<UiRasterGlyphRun> runs;
    for (int k = 0; k < 1025; ++k) // 1025 distinct sizes: 1025 distinct masks
        runs.push_back({plain.data(), plain.size(), 0, 8.0f + float(k) / 64.0f, nullptr, 0, 0, 0, 0, 16, box, 1});
    Context context;
    UiTextRaster record{};
    ASSERT_GT(ui_glyph_runs_rasterize(context.p.get(), runs.data(), 1024, 0x000000FF, 1.0, 60, 16, 4, 20, 16,
                                      &record, nullptr, 0),
              0);
    EXPECT_EQ(ui_web::glyph_raster::outlineCacheEntries(*context.p), 1024u);
    ASSERT_GT(ui_glyph_runs_rasterize(context.p.get(), runs.data(), runs.size(), 0x000000FF, 1.0, 60, 16, 4, 20,
                                      16, &record, nullptr, 0),
              0);
    EXPECT_EQ(ui_web::glyph_raster::outlineCacheEntries(*context.p), 1u);
}
