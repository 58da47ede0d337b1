/*
 * Draws COLR glyphs from fixture fonts and checks the pixels, the reported region, the error kinds
 * and the rasterizer's caches. A typical test builds a request with colrRequest, runs it through
 * drawColr and then reads the resulting variant, either as an image sampled with pixelAt or as an
 * error taken out by errorOf. The later tests turn to state kept between calls: cached faces,
 * preflight entries and bitmap verdicts, which are tied to a face's serial and dropped on eviction
 * or a change of font generation. The last one feeds damaged tables through the same path.
 */
#include "Fixtures.h"

#include "ui_web/colr_raster/ColrRaster.h"
#include "ui_web/glyph_raster/GlyphRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace ui_web::colr_raster;
using ui_raster_test::fixture;
using ui_raster_test::glyphId;

namespace {

// The request stores a pointer into font, so the vector must stay alive and unchanged in size
// until drawing is done. The limits are generous enough for ordinary glyphs; tests that need a
// refusal lower one of them or raise the size.
ColrRasterRequest colrRequest(const std::vector<std::uint8_t>& font, std::uint32_t glyph, float size = 100) {
    ColrRasterRequest r;
    // 16777216 pixels, which is 64 MiB at four bytes a pixel.
    r.pixelBudget = 67108864 / 4;
    r.depthLimit = 64;
    r.operationLimit = 20000;
    r.font = {font.data(), font.size(), 0};
    r.glyphId = glyph;
    r.size = size;
    r.foreground = {10, 20, 30, 255};
    return r;
}

ColrResult drawColr(ColrRasterizer& rasterizer, const ColrRasterRequest& request,
                const std::optional<ClipRect>& clip = std::nullopt) {
    return rasterizeColrAffine(rasterizer, request, nullptr, {}, clip);
}

// left is the x of the first column, and top is how far the first row lies above the baseline,
// while y grows downwards; hence the minus and the plus. With left 9, top 81 and width 82, the
// point (12, −75) is column 3, row 6, at byte (6 × 82 + 3) × 4 = 1980. Nothing is range-checked,
// so the point must lie inside the image.
std::array<int, 4> pixelAt(const ColrImage& image, int x, int y) { // x, y in the transformed space
    int col = x - image.left, row = y + image.top;
    const std::uint8_t* p = image.pixels.data() + (std::size_t(row) * image.width + std::size_t(col)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// An image and ColrNone both give nullopt, so comparing for equality with a kind also proves that
// the call failed.
std::optional<ColrRasterErrorKind> errorOf(const ColrResult& r) {
    if (auto* e = std::get_if<ColrRasterError>(&r))
        return e->kind;
    return std::nullopt;
}

} // namespace

TEST(ColrRaster, VersionZeroLayersPaintInOrder) {
    auto font = fixture("colr0.ttf");
    ColrRasterizer rasterizer;
    // std::get throws when the result holds an error or nothing, and the test then fails at this
    // point.
    auto image = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr0", "two"))));
    // Ink 10..90 by −80..0 grown by a pixel: the region is 82 × 82 from (9, −81).
    EXPECT_EQ(image.left, 9);
    EXPECT_EQ(image.top, 81);
    EXPECT_EQ(image.width, 82u);
    EXPECT_EQ(image.height, 82u);
    EXPECT_EQ(pixelAt(image, 12, -75), (std::array<int, 4>{255, 0, 0, 255})); // box only: red
    EXPECT_EQ(pixelAt(image, 50, -10), (std::array<int, 4>{0, 0, 255, 255})); // triangle on top: blue
    EXPECT_EQ(pixelAt(image, 9, -40), (std::array<int, 4>{0, 0, 0, 0}));     // the grown margin
    EXPECT_FALSE(image.usesForeground);
}

TEST(ColrRaster, ForegroundAndPaletteErrors) {
    ColrRasterizer rasterizer;
    for (const char* name : {"colr0.ttf", "colr1.ttf"}) {
        auto font = fixture(name);
        bool v0 = std::string(name) == "colr0.ttf";
        auto image = std::get<ColrImage>(
            drawColr(rasterizer, colrRequest(font, glyphId(v0 ? "colr0" : "colr1", v0 ? "fore" : "fore1"))));
        EXPECT_TRUE(image.usesForeground);
        EXPECT_EQ(pixelAt(image, 50, -40), (std::array<int, 4>{10, 20, 30, 255}));
        auto bad = drawColr(rasterizer, colrRequest(font, glyphId(v0 ? "colr0" : "colr1", v0 ? "badindex" : "badindex1")));
        // This has to be an ASSERT: the std::get on the next line would throw if the result were
        // not an error.
        ASSERT_EQ(errorOf(bad), ColrRasterErrorKind::PaletteIndexOutOfRange) << name;
        EXPECT_EQ(std::get<ColrRasterError>(bad).value, 9u);
    }
}

TEST(ColrRaster, MissingTablesAndAbsentGlyphs) {
    ColrRasterizer rasterizer;
    auto plain = fixture("plain.ttf"), colr0 = fixture("colr0.ttf"), colr1 = fixture("colr1.ttf");
    // A font without the table is an error, whereas a glyph without colour layers in a font that
    // has the table is a normal ColrNone. Callers can tell the two apart.
    EXPECT_EQ(errorOf(drawColr(rasterizer, colrRequest(plain, 1))), ColrRasterErrorKind::MissingTable);
    EXPECT_TRUE(std::holds_alternative<ColrNone>(drawColr(rasterizer, colrRequest(colr0, glyphId("colr0", "box")))));
    EXPECT_TRUE(std::holds_alternative<ColrNone>(drawColr(rasterizer, colrRequest(colr1, glyphId("colr1", "box")))));
}

TEST(ColrRaster, InvalidRequests) {
    ColrRasterizer rasterizer;
    auto font = fixture("colr1.ttf");
    auto base = colrRequest(font, glyphId("colr1", "solid"));
    // Six copies of a valid request, with one field spoiled in turn, so that a refusal can be
    // traced to that field.
    std::vector<ColrRasterRequest> cases(6, base);
    cases[0].size = std::numeric_limits<float>::infinity();
    cases[1].size = 0;
    cases[2].skew = std::nanf("");
    cases[3].pixelBudget = 0;
    cases[4].depthLimit = 0;
    cases[5].operationLimit = 0;
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(drawColr(rasterizer, c)), ColrRasterErrorKind::InvalidRequest);
    auto steep = base;
    steep.skew = 90; // a huge but finite tangent proceeds to the budget checks
    // Passes for an image as well as for another error kind, since errorOf gives nullopt for an
    // image.
    EXPECT_NE(errorOf(drawColr(rasterizer, steep)), ColrRasterErrorKind::InvalidRequest);
}

TEST(ColrRaster, HostileGraphsGiveTheirErrors) {
    // One rasterizer serves the whole test, because the repeated request for "many" has to meet
    // the verdict left by the first.
    ColrRasterizer rasterizer;
    auto font = fixture("colr-hostile.ttf");
    EXPECT_EQ(errorOf(drawColr(rasterizer, colrRequest(font, glyphId("hostile", "cycle")))), ColrRasterErrorKind::Malformed);
    EXPECT_EQ(errorOf(drawColr(rasterizer, colrRequest(font, glyphId("hostile", "deep")))), ColrRasterErrorKind::Malformed);
    EXPECT_EQ(errorOf(drawColr(rasterizer, colrRequest(font, glyphId("hostile", "many")))), ColrRasterErrorKind::OverBudget);
    // The verdicts are memoized: asking again answers the same.
    EXPECT_EQ(errorOf(drawColr(rasterizer, colrRequest(font, glyphId("hostile", "many")))), ColrRasterErrorKind::OverBudget);
    // Forty nested composites hold eighty float layers: fine at 40 px, refused at 1000 px.
    EXPECT_TRUE(std::holds_alternative<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("hostile", "nestedcomp"), 40))));
    // Going from 40 to 1000 px makes the area of a layer (1000 / 40)² = 625 times larger, with the
    // nesting unchanged.
    EXPECT_EQ(errorOf(drawColr(rasterizer, colrRequest(font, glyphId("hostile", "nestedcomp"), 1000))),
              ColrRasterErrorKind::OverBudget);
    // A small pixel budget refuses a large glyph before drawing.
    auto big = colrRequest(fixture("colr1.ttf"), glyphId("colr1", "solid"), 400);
    auto font1 = fixture("colr1.ttf");
    // The request was built from a temporary vector that is gone by now, so its font must be
    // pointed at font1 before drawing.
    big.font = {font1.data(), font1.size(), 0};
    // Even the 41 × 40 region that the clip test below gets for this glyph at 100 px has 1640
    // pixels, and here the size is 400.
    big.pixelBudget = 1000;
    EXPECT_EQ(errorOf(drawColr(rasterizer, big)), ColrRasterErrorKind::OverBudget);
}

TEST(ColrRaster, VersionOnePaintsDrawWithoutErrors) {
    auto font = fixture("colr1.ttf");
    ColrRasterizer rasterizer;
    auto ids = nlohmann::json::parse(std::ifstream(std::string(UI_RASTER_FIXTURES) + "/glyph-ids.json"))["colr1"];
    int drawn = 0;
    for (auto& [name, id] : ids.items()) {
        // Left out are glyphs that cannot meet the checks below: box has no colour layers,
        // badindex1 ends in an error, and comp_clear leaves no ink. The rfind call with position 0
        // is a prefix test, which skips the names starting with comp_dest.
        if (name == "box" || name == "tri" || name == "wide" || name == "space" || name == ".notdef" ||
            name == "badindex1" || name == "comp_clear" || name == "comp_dest" || name.rfind("comp_dest", 0) == 0)
            continue;
        auto result = drawColr(rasterizer, colrRequest(font, id.get<std::uint32_t>(), 40));
        auto* image = std::get_if<ColrImage>(&result);
        ASSERT_NE(image, nullptr) << name;
        EXPECT_GT(image->width, 0u) << name;
        bool inked = false;
        for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(image->pixels[i + c], image->pixels[i + 3]) << name; // premultiplied
            inked |= image->pixels[i + 3] != 0;
        }
        EXPECT_TRUE(inked) << name;
        ++drawn;
    }
    // Guards against an id list so short that the loop would prove next to nothing.
    EXPECT_GT(drawn, 30);
}

TEST(ColrRaster, SolidAndColrGlyphMatch) {
    auto font = fixture("colr1.ttf");
    ColrRasterizer rasterizer;
    auto a = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr1", "solid"))));
    auto b = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr1", "colrglyph"))));
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(pixelAt(a, 50, -40), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(ColrRaster, ExtendModesDiffer) {
    auto font = fixture("colr1.ttf");
    ColrRasterizer rasterizer;
    auto pad = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr1", "linear_pad"))));
    auto repeat = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr1", "linear_repeat"))));
    auto reflect = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr1", "linear_reflect"))));
    // The line runs from x = 30 (red) to x = 50 (blue) at 100 px; at x = 60 pad stays blue, repeat
    // starts over near red, reflect comes back half way.
    auto p = pixelAt(pad, 60, -40), r = pixelAt(repeat, 60, -40), f = pixelAt(reflect, 60, -40);
    EXPECT_GT(p[2], 240);
    EXPECT_GT(r[0], 100);
    EXPECT_NEAR(f[0], f[2], 40);
    // x = 20 lies before the start, at −0.5, which pad clamps to 0: pure red.
    EXPECT_EQ(pixelAt(pad, 20, -40), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(ColrRaster, CompositeModes) {
    auto font = fixture("colr1.ttf");
    ColrRasterizer rasterizer;
    // Backdrop yellow at half alpha over the box, source blue at 0.75 over the triangle; a point
    // inside both and one in the box only.
    auto at = [&](const char* mode, int x, int y) {
        auto image = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr1", std::string("comp_") + mode))));
        return pixelAt(image, x, y);
    };
    // Outside the triangle the backdrop stands alone. Colours are premultiplied, so yellow at half
    // alpha reads 255 × 0.5 ≈ 128 in red, green and alpha.
    EXPECT_EQ(at("src_over", 12, -75), (std::array<int, 4>{128, 128, 0, 128}));
    auto over = at("src_over", 50, -10);
    EXPECT_NEAR(over[3], 223, 1); // 0.75 + 0.5 × 0.25
    auto in = at("src_in", 50, -10);
    EXPECT_NEAR(in[3], 96, 1); // 0.75 × 0.5
    // src_in keeps the source where the backdrop has alpha; there is no source at this point, so
    // the backdrop vanishes too.
    EXPECT_EQ(at("src_in", 12, -75)[3], 0);
    auto x = at("xor", 50, -10);
    EXPECT_NEAR(x[3], 128, 1); // 0.75 × 0.5 + 0.5 × 0.25
    auto multiply = at("multiply", 50, -10);
    EXPECT_NEAR(multiply[3], 223, 1);
    // Yellow has no blue, so the multiplied part adds none. What remains is source blue where the
    // backdrop is transparent, 0.75 × 0.5 × 255 ≈ 96, against 0.75 × 255 ≈ 191 for src_over.
    EXPECT_LT(multiply[2], over[2]);
}

TEST(ColrRaster, ClipRectangleBoundsTheRegion) {
    auto font = fixture("colr1.ttf");
    ColrRasterizer rasterizer;
    auto image = std::get<ColrImage>(drawColr(rasterizer, colrRequest(font, glyphId("colr1", "solid")), ClipRect{0, -40, 50, 0}));
    EXPECT_TRUE(image.clipped);
    // The clip cuts the region on three sides: x runs from the glyph's own 9 to 50, giving 41
    // columns, and y from −40 to 0, giving 40 rows.
    EXPECT_EQ(image.left, 9);
    EXPECT_EQ(image.top, 40);
    EXPECT_EQ(image.width, 41u);
    EXPECT_EQ(image.height, 40u);
}

TEST(ColrRaster, FaceCacheEvictsTheLeastRecentlyUsed) {
    auto font = fixture("colr0.ttf");
    // The nine vectors hold equal bytes at different addresses, and the cache counts them as
    // different faces.
    std::vector<std::vector<std::uint8_t>> copies(9, font);
    ColrRasterizer rasterizer;
    auto first = rasterizer.face({copies[0].data(), copies[0].size(), 0});
    EXPECT_EQ(first->serial, 1u);
    EXPECT_EQ(first->palette.size(), 4u);
    EXPECT_EQ(first->palette[1], (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    // Drawing leaves a preflight entry and the next line adds a bitmap verdict, both under the
    // first face's serial, so that eviction has something to remove.
    drawColr(rasterizer, colrRequest(copies[0], glyphId("colr0", "two")));
    rasterizer.rememberBitmapValidation({first->serial, 0, 5}, true);
    EXPECT_TRUE(rasterizer.hasPreflightEntry(first->serial));
    // Eight more faces make nine in total, one above the eight that are kept; the first was used
    // longest ago and goes, along with the entries under its serial.
    for (int i = 1; i < 9; ++i)
        rasterizer.face({copies[std::size_t(i)].data(), copies[std::size_t(i)].size(), 0});
    EXPECT_EQ(rasterizer.cachedFaceCount(), 8u);
    EXPECT_FALSE(rasterizer.hasPreflightEntry(first->serial));
    EXPECT_EQ(rasterizer.bitmapMemoSize(), 0u);
    // Serials are not reused: the copies took 1 to 9, so the evicted face comes back as 10 and
    // cannot match old entries.
    EXPECT_EQ(rasterizer.face({copies[0].data(), copies[0].size(), 0})->serial, 10u);
}

TEST(ColrRaster, FontGenerationChangeEmptiesTheCaches) {
    auto font = fixture("colr0.ttf");
    ColrRasterizer rasterizer;
    auto f = rasterizer.face({font.data(), font.size(), 0});
    rasterizer.rememberBitmapValidation({f->serial, 0, 1}, false);
    // 0 is the generation a new rasterizer starts with, so this call changes nothing; the 7 below
    // is a real change.
    rasterizer.setFontGeneration(0);
    EXPECT_EQ(rasterizer.cachedFaceCount(), 1u);
    EXPECT_EQ(rasterizer.bitmapMemoSize(), 1u);
    rasterizer.setFontGeneration(7);
    EXPECT_EQ(rasterizer.cachedFaceCount(), 0u);
    EXPECT_EQ(rasterizer.bitmapMemoSize(), 0u);
    // The serial count goes on after the caches are emptied, so the same bytes now get 2.
    EXPECT_EQ(rasterizer.face({font.data(), font.size(), 0})->serial, 2u);
}

TEST(ColrRaster, CorruptedTablesNeverCrash) {
    // Every byte of the COLR version 1 table flipped in turn: each call ends with an image, none or an error.
    auto font = fixture("colr1.ttf");
    std::size_t colr = 0;
    // Walks the table directory: a 12-byte header, then 16-byte records with the tag at 0 and the
    // table's big-endian offset at 8.
    for (std::size_t i = 12; i + 16 <= font.size(); i += 16)
        if (std::memcmp(font.data() + i, "COLR", 4) == 0)
            colr = std::size_t(font[i + 8]) << 24 | std::size_t(font[i + 9]) << 16 | std::size_t(font[i + 10]) << 8 | font[i + 11];
    ASSERT_NE(colr, 0u);
    ColrRasterizer rasterizer;
    // Steps of three through the first 600 bytes of the table give at most 200 damaged copies.
    for (std::size_t k = 0; k < 600 && colr + k < font.size(); k += 3) {
        auto copy = font;
        copy[colr + k] ^= 0xA5;
        for (const char* name : {"layers", "linear_pad", "comp_multiply", "colrglyph"}) {
            auto request = colrRequest(copy, glyphId("colr1", name), 24);
            auto result = drawColr(rasterizer, request);
            // ColrNone and errors need no further check. An image must have a buffer that agrees
            // with its own dimensions, even when the table was damaged.
            if (auto* image = std::get_if<ColrImage>(&result)) {
                EXPECT_EQ(image->pixels.size(), std::size_t(image->width) * image->height * 4);
            }
        }
        // copy is freed at the end of the turn, and the next one may land at the same address. k +
        // 1 differs from the previous generation, so the caches are emptied and no result for the
        // old bytes can be served for the new ones.
        rasterizer.setFontGeneration(k + 1);
    }
}
