/*
 * Checks how whole runs of glyphs are drawn into one raster through the C interface, and what a
 * context keeps between calls. The usual order is two calls with the same arguments: the first has
 * no buffer, fills the record and returns the byte count, and the second copies the pixels into a
 * buffer of that size. The output is a coverage plane of one byte per pixel, followed by a
 * four-byte colour plane only when some glyph needs it. Render counts and cache sizes show whether
 * work was reused or repeated.
 */
#include "Fixtures.h"

#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/ui_web.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <memory>

namespace {

// Owns one context and destroys it at the end of the test, even when an ASSERT returns early. The
// caches and the render count belong to the context, so a new one starts from nothing.
struct Context {
    std::unique_ptr<UiGlyphRasterContext, void (*)(UiGlyphRasterContext*)> p{ui_glyph_raster_create(),
                                                                               ui_glyph_raster_destroy};
};

} // namespace

TEST(GlyphRunRaster, OutlineAndColourPlanesAndTheRetainedRaster) {
    auto plain = ui_raster_test::fixture("plain.ttf");
    auto colr = ui_raster_test::fixture("colr1.ttf");
    // The last number of a glyph is its advance. Two boxes of 20 fill 0 to 40, which is why the
    // colour run below starts at x 40.
    UiRasterGlyph boxes[] = {{1, 0, 0, 20}, {1, 0, 0, 20}};
    UiRasterGlyph colour[] = {{ui_raster_test::glyphId("colr1", "solid"), 0, 0, 20}};
    UiRasterGlyphRun runs[] = {{plain.data(), plain.size(), 0, 20, nullptr, 0, 0, 0, 0, 16, boxes, 2},
                               {colr.data(), colr.size(), 0, 20, nullptr, 0, 0, 0, 40, 16, colour, 1}};
    Context context;
    UiTextRaster record{};
    // A null buffer of length 0 asks for the size; the raster is still drawn and retained in the
    // context.
    intptr_t size = ui_glyph_runs_rasterize(context.p.get(), runs, 2, 0x000000FF, 1.0, 60, 16, 4, 20, 16, &record,
                                            nullptr, 0);
    ASSERT_GT(size, 0);
    EXPECT_EQ(record.has_colour, 1u);
    // Five bytes per pixel: one of coverage and four of colour.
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
    // The lookups below take x along the line and y relative to the baseline, negative upwards.
    // Adding the baseline turns y into a row, and subtracting left turns x into a column.
    int baseline = int(record.baseline), left = int(record.left);
    auto maskAt = [&](int x, int y) { return bytes[std::size_t(y + baseline) * W + std::size_t(x - left)]; };
    // The colour plane starts right after the W * H coverage bytes.
    auto colourAt = [&](int x, int y) { return bytes.data() + W * H + (std::size_t(y + baseline) * W + std::size_t(x - left)) * 4; };
    // At 20 px the box covers x 2 to 18 and reaches 16 above the baseline, so (10, -8) is its
    // centre. The colour glyph starts at 40, which puts its centre at x 50.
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
    // A null font pointer with a nonzero length is refused; the next two calls are refused for a
    // zero scale and a null context.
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
    // Steps of 1/64 are exact in a float, so no two sizes between 8 and 24 round to the same value
    // and share a mask.
    for (int k = 0; k < 1025; ++k) // 1025 distinct sizes: 1025 distinct masks
        runs.push_back({plain.data(), plain.size(), 0, 8.0f + float(k) / 64.0f, nullptr, 0, 0, 0, 0, 16, box, 1});
    Context context;
    UiTextRaster record{};
    ASSERT_GT(ui_glyph_runs_rasterize(context.p.get(), runs.data(), 1024, 0x000000FF, 1.0, 60, 16, 4, 20, 16,
                                      &record, nullptr, 0),
              0);
    EXPECT_EQ(ui_web::glyph_raster::outlineCacheEntries(*context.p), 1024u);
    // The first 1024 masks are already cached; the last run brings the one new key, which clears
    // the full cache and is then stored alone.
    ASSERT_GT(ui_glyph_runs_rasterize(context.p.get(), runs.data(), runs.size(), 0x000000FF, 1.0, 60, 16, 4, 20,
                                      16, &record, nullptr, 0),
              0);
    EXPECT_EQ(ui_web::glyph_raster::outlineCacheEntries(*context.p), 1u);
}

// Within one run a glyph is drawn once, a glyph without an image is asked once; another run asks again.
TEST(GlyphRunRaster, ARunRasterizesEachGlyphOnce) {
    // This test needs the system emoji font: without it the vector is empty and opening the face
    // below fails the test.
    auto emoji = ui_raster_test::readFile(ui_raster_test::kEmojiFont);
    auto plain = ui_raster_test::fixture("plain.ttf");
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, emoji.data(), FT_Long(emoji.size()), 0, &face), 0);
    // Runs take glyph ids, not characters, so FreeType is used here just to find the id for
    // U+1F600.
    const FT_UInt grin = FT_Get_Char_Index(face, 0x1F600);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    ASSERT_NE(grin, 0u);
    const std::uint32_t space = 4;
    UiRasterGlyph faces[] = {{grin, 0, 0, 40}, {grin, 0, 0, 40}, {grin, 0, 0, 40}};
    UiRasterGlyph spaces[] = {{space, 0, 0, 10}, {space, 0, 0, 10}, {space, 0, 0, 10}};
    // The faces take 0 to 120 and the spaces 120 to 150, so the lone face at 150 stands clear of
    // the first three.
    UiRasterGlyphRun runs[] = {{emoji.data(), emoji.size(), 0, 24, nullptr, 0, 0, 0, 0, 20, faces, 3},
                               {plain.data(), plain.size(), 0, 20, nullptr, 0, 0, 0, 120, 20, spaces, 3},
                               {emoji.data(), emoji.size(), 0, 24, nullptr, 0, 0, 0, 150, 20, faces, 1}};
    Context context;
    UiTextRaster record{};
    intptr_t size = ui_glyph_runs_rasterize(context.p.get(), runs, 3, 0x000000FF, 1.0, 190, 20, 5, 28, 20, &record,
                                            nullptr, 0);
    ASSERT_GT(size, 0);
    EXPECT_EQ(record.has_colour, 1u);
    // One for the face in the first run, one for the space and one for the face in the last run.
    // Without reuse inside a run it would be seven.
    EXPECT_EQ(ui_glyph_raster_render_count(context.p.get()), 3u);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    ASSERT_EQ(ui_glyph_runs_rasterize(context.p.get(), runs, 3, 0x000000FF, 1.0, 190, 20, 5, 28, 20, &record,
                                      bytes.data(), bytes.size()),
              size);
    const std::size_t w = record.width, h = record.height;
    const std::uint8_t* colour = bytes.data() + w * h;
    // Counts the pixels with nonzero alpha between two x positions on the line. The range is
    // clamped to the raster, so 1e9 and -1e9 simply mean no limit on that side.
    const auto alphaColumns = [&](double from, double to) {
        std::size_t lit = 0;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = std::size_t(std::max(0.0, from - record.left)); x < std::min<double>(w, to - record.left); ++x)
                lit += colour[(y * w + x) * 4 + 3] != 0;
        return lit;
    };
    // All three faces of the first run are drawn, like the lone one of the last run.
    const std::size_t lone = alphaColumns(140, 1e9);
    EXPECT_GT(lone, 0u);
    // An exact multiple can be expected because the faces start at whole pixels (0, 40, 80 and
    // 150) and so have the same coverage.
    EXPECT_EQ(alphaColumns(-1e9, 120), 3 * lone);
}

// The planes are chosen before drawing: a face with COLR whose glyphs have no paint needs no colour
// plane, and a coverage-only raster keeps the strongest coverage where glyphs overlap.
TEST(GlyphRunRaster, PlanesFollowTheGlyphsColourSourcesAndCoverageOverlapsByMaximum) {
    auto colr = ui_raster_test::fixture("colr1.ttf");
    auto plain = ui_raster_test::fixture("plain.ttf");
    const std::uint32_t tri = 2;
    UiRasterGlyph plainInColr[] = {{1, 0, 0, 20}, {tri, 0, 0, 20}};
    UiRasterGlyphRun colrRun{colr.data(), colr.size(), 0, 20, nullptr, 0, 0, 0, 0, 16, plainInColr, 2};
    EXPECT_FALSE(ui_web::glyph_raster::layoutHasColour(&colrRun, 1, 1.0));
    UiRasterGlyph painted[] = {{ui_raster_test::glyphId("colr1", "solid"), 0, 0, 20}};
    UiRasterGlyphRun paintedRun{colr.data(), colr.size(), 0, 20, nullptr, 0, 0, 0, 0, 16, painted, 1};
    EXPECT_TRUE(ui_web::glyph_raster::layoutHasColour(&paintedRun, 1, 1.0));
    Context context;
    UiTextRaster record{};
    intptr_t size = ui_glyph_runs_rasterize(context.p.get(), &colrRun, 1, 0x000000FF, 1.0, 40, 16, 4, 20, 16, &record,
                                            nullptr, 0);
    ASSERT_GT(size, 0);
    EXPECT_EQ(record.has_colour, 0u);
    EXPECT_EQ(std::size_t(size), std::size_t(record.width) * record.height);

    // Uses a new context per call, so the second drawing can't be served from the raster or masks
    // of the first. If sizing fails, the vector stays empty, which the ASSERT on the single
    // drawing catches.
    const auto draw = [&](const UiRasterGlyph* glyphs, std::size_t count) {
        // The fractional size and origin put edges between pixels. Overlap can only be told apart
        // on partly covered pixels, as full ones give 255 either way.
        UiRasterGlyphRun run{plain.data(), plain.size(), 0, 20.3f, nullptr, 0, 0, 0, 0.4f, 16, glyphs, count};
        UiTextRaster r{};
        Context fresh;
        intptr_t n = ui_glyph_runs_rasterize(fresh.p.get(), &run, 1, 0x000000FF, 1.0, 21, 16, 4, 20, 16, &r, nullptr, 0);
        std::vector<std::uint8_t> bytes(n > 0 ? std::size_t(n) : 0);
        EXPECT_EQ(ui_glyph_runs_rasterize(fresh.p.get(), &run, 1, 0x000000FF, 1.0, 21, 16, 4, 20, 16, &r, bytes.data(),
                                          bytes.size()),
                  n);
        return bytes;
    };
    UiRasterGlyph once[] = {{tri, 0, 0, 20}};
    // The first glyph has no advance, so the second lands exactly on top of it. Adding coverage
    // would turn an edge value of 100 into 200; taking the maximum keeps 100, hence the same bytes
    // as one triangle.
    UiRasterGlyph twice[] = {{tri, 0, 0, 0}, {tri, 0, 0, 20}};
    const auto single = draw(once, 1);
    ASSERT_FALSE(single.empty());
    EXPECT_NE(std::count_if(single.begin(), single.end(), [](std::uint8_t v) { return v > 0 && v < 255; }), 0)
        << "the triangle has partly covered pixels";
    EXPECT_EQ(draw(twice, 2), single);
}

TEST(GlyphRunRaster, AGlyphPastTheSixteenBitRangeIsSkippedAndLeavesTheRasterProvisional) {
    auto plain = ui_raster_test::fixture("plain.ttf");
    // 70000 is above 65535. Cut down to 16 bits it would become 4464, the id of a different glyph,
    // so it has to be skipped instead.
    UiRasterGlyph glyphs[] = {{1, 0, 0, 20}, {70000, 0, 0, 20}};
    UiRasterGlyphRun run{plain.data(), plain.size(), 0, 20, nullptr, 0, 0, 0, 0, 16, glyphs, 2};
    Context context;
    UiTextRaster record{};
    ASSERT_GT(ui_glyph_runs_rasterize(context.p.get(), &run, 1, 0x000000FF, 1.0, 40, 16, 4, 20, 16, &record, nullptr, 0), 0);
    // The call still returns a size and a raster; only the ready flag tells the caller that
    // something was left out.
    EXPECT_EQ(record.ready, 0u);
    // Leaves just the valid box in the run, which shows that the large id alone kept the flag at
    // 0.
    run.glyph_count = 1;
    ASSERT_GT(ui_glyph_runs_rasterize(context.p.get(), &run, 1, 0x000000FF, 1.0, 40, 16, 4, 20, 16, &record, nullptr, 0), 0);
    EXPECT_EQ(record.ready, 1u);
}
