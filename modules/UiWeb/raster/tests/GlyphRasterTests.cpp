/*
 * Checks how a single glyph becomes a pixel image: its placement and coverage, the limits on size
 * and memory, synthetic bold and slant, and the choice between a mask and a colour image. Most
 * tests build a request with requestFor, change the field under test and pass it to draw, whose
 * result is an image, NoImage or Failed. The expected numbers are worked out from the known shapes
 * in the fixture fonts. The remaining tests cover alpha premultiplication, colour font detection
 * and the byte layout of a record.
 */
#include "Fixtures.h"

#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/ui_web.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ui_web::glyph_raster;
using ui_raster_test::fixture;
using ui_raster_test::glyphId;

namespace {

// Sets just font, size and glyph; other fields keep their defaults, so a test changes only what it
// is about.
GlyphRasterRequest requestFor(const std::vector<std::uint8_t>& font, std::uint16_t glyph, float size) {
    GlyphRasterRequest r;
    r.fontData = font;
    r.size = size;
    r.glyphId = glyph;
    return r;
}

// Builds a new rasterizer and face for each call, so no state carries over from one draw to the
// next. The face is given a bare pointer into the font, which has to stay alive during the call.
GlyphResult draw(const std::vector<std::uint8_t>& font, const GlyphRasterRequest& request) {
    ui_web::colr_raster::ColrRasterizer colour;
    PreparedFace face(font.data(), font.size(), 0, {});
    return rasterizeGlyphPrepared(colour, face, request);
}

} // namespace

TEST(Premultiply, RoundsAndLeavesPartialGroups) {
    // One whole RGBA pixel and two stray bytes. With alpha 128, green becomes 128 * 128 / 255 =
    // 64.25, stored as 64; the stray bytes have no alpha of their own and stay as they are.
    std::uint8_t px[6] = {255, 128, 0, 128, 200, 100};
    premultiply(px, sizeof px);
    EXPECT_EQ(px[0], 128);
    EXPECT_EQ(px[1], 64);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 128);
    EXPECT_EQ(px[4], 200);
    EXPECT_EQ(px[5], 100);
    std::uint8_t opaque[4] = {10, 20, 30, 255}, clear[4] = {10, 20, 30, 0};
    premultiply(opaque, 4);
    premultiply(clear, 4);
    EXPECT_EQ(opaque[0], 10);
    EXPECT_EQ(clear[0], 0);
}

TEST(GlyphRaster, OutlineBoxCoversItsPixelBox) {
    auto font = fixture("plain.ttf");
    // The box spans 100..900 by 0..800 units of a 1000-unit em: 10..90 by 0..80 pixels at 100 px.
    auto result = draw(font, requestFor(font, 1, 100));
    auto* image = std::get_if<GlyphImage>(&result);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->content, GlyphContent::Mask);
    EXPECT_EQ(image->left, 10);
    // The top is counted upwards from the baseline to the first row: 800 units at 100 px is 80.
    EXPECT_EQ(image->top, 80);
    EXPECT_EQ(image->width, 80u);
    EXPECT_EQ(image->height, 80u);
    ASSERT_EQ(image->pixels.size(), 80u * 80u);
    for (std::uint8_t v : image->pixels)
        ASSERT_EQ(v, 255);
}

TEST(GlyphRaster, SubpixelOffsetGivesPartialEdgeCoverage) {
    auto font = fixture("plain.ttf");
    auto request = requestFor(font, 1, 100);
    // The box now spans 10.25 to 90.25, so it touches columns 10 to 90, which makes 81. The first
    // column is covered by 0.75 (about 191 of 255) and the last by 0.25 (about 64).
    request.offsetX = 0.25f;
    auto result = draw(font, request);
    auto* image = std::get_if<GlyphImage>(&result);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->left, 10);
    EXPECT_EQ(image->width, 81u);
    // Row 40 is halfway down the box, so only the left and right edges affect these two pixels.
    int first = image->pixels[40 * 81], last = image->pixels[40 * 81 + 80];
    EXPECT_NEAR(first, 191, 2); // three quarters covered
    EXPECT_NEAR(last, 64, 2);
}

TEST(GlyphRaster, SizeValidation) {
    auto font = fixture("plain.ttf");
    struct Case {
        float size;
        // True for any result but Failed, so NoImage would count as accepted too. The upper limit
        // is inclusive: 4096 passes and 4096.5 doesn't.
        bool ok;
    } cases[] = {{0.0f, false}, {-1.0f, false}, {std::nanf(""), false}, {4096.5f, false},
                 {std::numeric_limits<float>::infinity(), false}, {4096.0f, true}, {1.0f, true}};
    for (const auto& c : cases) {
        auto result = draw(font, requestFor(font, 2, c.size));
        EXPECT_EQ(!std::holds_alternative<Failed>(result), c.ok) << c.size;
    }
    auto bad = requestFor(font, 1, 12);
    bad.offsetX = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::holds_alternative<Failed>(draw(font, bad)));
    bad = requestFor(font, 1, 12);
    bad.bytesAlreadyUsed = kRasterCeiling + 1;
    EXPECT_TRUE(std::holds_alternative<Failed>(draw(font, bad)));
}

TEST(GlyphRaster, MemoryCeilingSharedWithTheCaller) {
    auto font = fixture("plain.ttf");
    auto request = requestFor(font, 1, 100);
    // The mask needs 80 * 80 = 6400 bytes and this leaves 6399.
    request.bytesAlreadyUsed = kRasterCeiling - 80 * 80 + 1; // one byte short for the mask
    EXPECT_TRUE(std::holds_alternative<Failed>(draw(font, request)));
    // Leaves 6724 bytes, somewhat more than the mask itself, so the exact point where drawing
    // starts to succeed isn't pinned.
    request.bytesAlreadyUsed = kRasterCeiling - 82 * 82;
    EXPECT_TRUE(std::holds_alternative<GlyphImage>(draw(font, request)));
}

TEST(GlyphRaster, EmptyGlyphHasNoImage) {
    auto font = fixture("plain.ttf");
    // Having nothing to draw is a result of its own, distinct from Failed; the id 999 gives it as
    // well.
    EXPECT_TRUE(std::holds_alternative<NoImage>(draw(font, requestFor(font, 4, 20)))); // space
    EXPECT_TRUE(std::holds_alternative<NoImage>(draw(font, requestFor(font, 999, 20))));
}

TEST(GlyphRaster, EmboldenWidensBySizeOverTwentyFour) {
    auto font = fixture("plain.ttf");
    for (float size : {48.0f, 96.0f}) {
        auto plain = std::get<GlyphImage>(draw(font, requestFor(font, 1, size)));
        auto request = requestFor(font, 1, size);
        request.embolden = true;
        auto bold = std::get<GlyphImage>(draw(font, request));
        // Expects about 2 px more at size 48 and 4 px more at 96. The cast to double comes before
        // the subtraction because the widths are unsigned and a narrower bold image would wrap
        // around.
        EXPECT_NEAR(double(bold.width) - plain.width, size / 24.0, 1.0) << size;
        EXPECT_NEAR(double(bold.height) - plain.height, size / 24.0, 1.0) << size;
    }
}

TEST(GlyphRaster, SkewShearsTheTopToTheRight) {
    auto font = fixture("plain.ttf");
    auto request = requestFor(font, 1, 100);
    request.skew = 20.0f;
    auto image = std::get<GlyphImage>(draw(font, request));
    // x' = x + tan(20°)·y: the 80 px tall box gains about 29 px of width; the bottom-left stays.
    EXPECT_NEAR(double(image.width), 80 + 80 * std::tan(20 * M_PI / 180), 1.0);
    EXPECT_EQ(image.left, 10);
    // Rows run from the top down. The last column is only partly covered, since the sheared edge
    // ends near 109.1, so the test looks one column further in.
    EXPECT_GT(image.pixels[image.width - 2], 128);              // top row, right end
    EXPECT_EQ(image.pixels[(image.height - 1) * image.width + image.width - 2], 0); // bottom row, right end
}

TEST(GlyphRaster, ColourSources) {
    auto plain = fixture("plain.ttf"), colr0 = fixture("colr0.ttf"), colr1 = fixture("colr1.ttf");
    EXPECT_FALSE(faceHasColorSource(plain.data(), plain.size(), 0));
    EXPECT_TRUE(faceHasColorSource(colr0.data(), colr0.size(), 0));
    EXPECT_TRUE(faceHasColorSource(colr1.data(), colr1.size(), 0));
    // Bytes that are no font at all must give a plain false.
    std::vector<std::uint8_t> junk(100, 7);
    EXPECT_FALSE(faceHasColorSource(junk.data(), junk.size(), 0));
    auto emoji = ui_raster_test::readFile(ui_raster_test::kEmojiFont);
    // The emoji font belongs to the system, not to the fixtures; where it isn't installed the
    // vector is empty and this check is skipped.
    if (!emoji.empty()) {
        EXPECT_TRUE(faceHasColorSource(emoji.data(), emoji.size(), 0));
    }
}

// The kind of image is decided per glyph, not per font: a glyph without colour data in a colour
// font still gives a coverage mask.
TEST(GlyphRaster, OutlineGlyphOfAColourFaceIsAMask) {
    auto font = fixture("colr0.ttf");
    auto image = std::get<GlyphImage>(draw(font, requestFor(font, glyphId("colr0", "box"), 40)));
    EXPECT_EQ(image.content, GlyphContent::Mask);
}

TEST(GlyphRaster, MalformedColourGlyphDrawsNothingInsteadOfTheOutline) {
    auto font = fixture("colr-hostile.ttf");
    auto result = draw(font, requestFor(font, glyphId("hostile", "cycle"), 40));
    auto* image = std::get_if<GlyphImage>(&result);
    ASSERT_NE(image, nullptr);
    // The result is a colour image of zero width, neither Failed nor a mask, so a caller has to
    // accept an image without pixels.
    EXPECT_EQ(image->content, GlyphContent::Colour);
    EXPECT_EQ(image->width, 0u);
    EXPECT_TRUE(image->pixels.empty());
    // Past the operation budget the glyph fails instead.
    EXPECT_TRUE(std::holds_alternative<Failed>(draw(font, requestFor(font, glyphId("hostile", "many"), 40))));
}

TEST(CanvasTextRasterRecord, LayoutIsPinned) {
    // These are byte offsets and a total size. Adding, resizing or reordering fields of the record
    // shifts them, so such a change has to be made here as well.
    EXPECT_EQ(sizeof(UiCanvasTextRaster), 112u);
    EXPECT_EQ(offsetof(UiCanvasTextRaster, left), 48u);
    EXPECT_EQ(offsetof(UiCanvasTextRaster, piece_count), 68u);
    EXPECT_EQ(offsetof(UiCanvasTextRaster, clipped), 72u);
    EXPECT_EQ(offsetof(UiCanvasTextRaster, ink_left), 80u);
    EXPECT_EQ(offsetof(UiCanvasTextRaster, ink_bottom), 104u);
}
