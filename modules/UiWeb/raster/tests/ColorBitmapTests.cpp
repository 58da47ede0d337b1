/*
 * Exercises the handling of PNG images held in fonts, from chunk walks up to finished glyph
 * images. The first tests build small PNGs in memory with makePng, which assembles them through
 * chunk and put32, and feed them to the chunk and table functions directly. The later ones
 * rasterize glyphs from an installed emoji font and from a fixture font, where SbixCase keeps font
 * bytes, prepared face and rasterizer together. Those tests look at the returned image and also at
 * the verdicts the rasterizer remembers by face serial, strike and glyph.
 */
#include "Fixtures.h"

#include "ui_web/glyph_raster/GlyphRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

using namespace ui_web::glyph_raster;

namespace {

// Appends v with its high byte first, the order used by both PNG and OpenType: the shifts run 24,
// 16, 8, 0 and the cast keeps the low byte, so 20 becomes 0, 0, 0, 20.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(v >> s));
}

// The length counts the data alone, while the CRC covers type and data; that is why start is taken
// after the length is written. type must hold at least four characters, as exactly four are
// copied.
void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    put32(png, std::uint32_t(data.size()));
    std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A w × h RGBA PNG; `raw` overrides the inflated image data.
std::vector<std::uint8_t> makePng(std::uint32_t w, std::uint32_t h, bool exif = false, bool trns = false,
                                  std::uint8_t colourType = 6, const std::vector<std::uint8_t>* raw = nullptr) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    if (exif)
        chunk(png, "eXIf", {'M', 'M', 0, 42});
    if (trns)
        chunk(png, "tRNS", {0, 1});
    int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : 1;
    std::vector<std::uint8_t> rows;
    if (raw) {
        rows = *raw;
    } else {
        for (std::uint32_t y = 0; y < h; ++y) {
            // A filter byte of 0 opens the row, so the inflated size is (w × channels + 1) × h: 17
            // × 4 = 68 bytes for a 4 × 4 RGBA image.
            rows.push_back(0);
            for (std::uint32_t x = 0; x < w * std::uint32_t(channels); ++x)
                rows.push_back(std::uint8_t(200));
        }
    }
    // compress takes the buffer's capacity in size and writes back the length it used; without the
    // resize below, the chunk would carry unused bytes after the stream.
    uLongf size = compressBound(uLong(rows.size()));
    std::vector<std::uint8_t> z(size);
    compress(z.data(), &size, rows.data(), uLong(rows.size()));
    z.resize(size);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

} // namespace

TEST(ColourBitmap, ChunkWalks) {
    auto plain = makePng(2, 2), withExif = makePng(2, 2, true);
    EXPECT_EQ(hasExifChunk(plain), ChunkPresence::No);
    EXPECT_EQ(hasExifChunk(withExif), ChunkPresence::Yes);
    auto cut = plain;
    // IEND takes 12 bytes (length, type and CRC, no data), so the cut leaves its length and two
    // letters of its type.
    cut.resize(cut.size() - 6);
    EXPECT_EQ(hasExifChunk(cut), ChunkPresence::Malformed);

    bool unchanged = false;
    auto same = withoutExif(plain, unchanged);
    ASSERT_TRUE(same);
    EXPECT_TRUE(unchanged);
    auto stripped = withoutExif(withExif, unchanged);
    ASSERT_TRUE(stripped);
    EXPECT_FALSE(unchanged);
    EXPECT_EQ(*stripped, plain);
    EXPECT_FALSE(withoutExif(cut, unchanged));
}

TEST(ColourBitmap, ValidateChunksBoundsTheInflatedSize) {
    auto png = makePng(4, 4);
    bool trns = false;
    std::uint64_t row = 4 * 4;
    // For this image the limit is (16 + 7) × 4 + 1024 = 1116 bytes, well above the 68 its rows
    // inflate to.
    std::uint64_t inflate = (row + 7) * 4 + 1024;
    EXPECT_TRUE(validateChunks(png, inflate, 64 * 16 + 4096, trns));
    EXPECT_FALSE(trns);
    // A stream that inflates past (row + 7) × h + 1024 bytes.
    std::vector<std::uint8_t> huge(200000, 0);
    // The header still says 4 × 4. Equal bytes compress far below the 1 << 20 allowed, so it is
    // the inflated size that causes the refusal.
    auto bomb = makePng(4, 4, false, false, 6, &huge);
    EXPECT_FALSE(validateChunks(bomb, inflate, 1 << 20, trns));
    // Compressed data past its limit, a truncated stream, and no IDAT at all.
    EXPECT_FALSE(validateChunks(png, inflate, 4, trns));
    auto noIdat = makePng(1, 1);
    // The signature takes 8 bytes and IHDR 4 + 4 + 13 + 4 = 25, so 33 bytes end exactly after the
    // header chunk.
    std::vector<std::uint8_t> header(noIdat.begin(), noIdat.begin() + 33);
    EXPECT_FALSE(validateChunks(header, inflate, 4096, trns));
    auto withTrns = makePng(2, 2, false, true, 0);
    // A tRNS chunk is reported through the flag and does not make the call fail.
    EXPECT_TRUE(validateChunks(withTrns, inflate, 4096, trns));
    EXPECT_TRUE(trns);
}

TEST(ColourBitmap, SbixGlyphFollowsOneDupe) {
    // A strike at offset 0: ppem, ppi, then offsets for glyphs 0..2 and the end.
    std::vector<std::uint8_t> table = {0, 20, 0, 72};
    auto png = makePng(1, 1);
    // A glyph record is four bytes of origin offsets, a four-letter type and the data. For a dupe
    // the data is a two-byte glyph id: g1 points to glyph 0, g2 to glyph 1.
    std::vector<std::uint8_t> g0 = {0, 0, 0, 0, 'p', 'n', 'g', ' '};
    g0.insert(g0.end(), png.begin(), png.end());
    std::vector<std::uint8_t> g1 = {0, 0, 0, 0, 'd', 'u', 'p', 'e', 0, 0};
    std::vector<std::uint8_t> g2 = {0, 0, 0, 0, 'd', 'u', 'p', 'e', 0, 1};
    // The records start after the 4-byte strike header and four 4-byte offsets, at 20. The fourth
    // offset marks the end of g2, as a record's length is the gap to the next offset.
    std::uint32_t at = 4 + 4 * 4;
    for (auto* g : {&g0, &g1, &g2}) {
        put32(table, at);
        at += std::uint32_t(g->size());
    }
    put32(table, at);
    for (auto* g : {&g0, &g1, &g2})
        table.insert(table.end(), g->begin(), g->end());
    auto direct = sbixGlyph(table, 0, 0, 0);
    ASSERT_TRUE(direct);
    EXPECT_EQ(std::vector<std::uint8_t>(direct->begin(), direct->end()), png);
    auto viaDupe = sbixGlyph(table, 0, 1, 0);
    ASSERT_TRUE(viaDupe);
    EXPECT_EQ(viaDupe->size(), png.size());
    EXPECT_FALSE(sbixGlyph(table, 0, 2, 0)); // a dupe of a dupe
    EXPECT_FALSE(sbixGlyph(table, 0, 3, 0)); // past the offsets
    EXPECT_FALSE(sbixGlyph(table, 1000, 0, 0));
}

TEST(ColourBitmap, EmojiFromCbdtIsPremultipliedAndRemembered) {
    auto font = ui_raster_test::readFile(ui_raster_test::kEmojiFont);
    if (font.empty())
        GTEST_SKIP() << "Noto Color Emoji is not installed";
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(library, font.data(), FT_Long(font.size()), 0, &face), 0);
    // The glyph id depends on the installed font, so it is looked up by character. FreeType reads
    // the font bytes in place, so they must outlive the face.
    FT_UInt glyph = FT_Get_Char_Index(face, 0x1F600);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    ASSERT_NE(glyph, 0u);

    ui_web::colr_raster::ColrRasterizer colour;
    PreparedFace prepared(font.data(), font.size(), 0, {});
    GlyphRasterRequest request;
    request.fontData = font;
    request.size = 32;
    request.glyphId = std::uint16_t(glyph);
    auto result = rasterizeGlyphPrepared(colour, prepared, request);
    auto* image = std::get_if<GlyphImage>(&result);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->content, GlyphContent::Colour);
    EXPECT_NEAR(double(image->width), 32 * 136 / 109.0, 3);
    EXPECT_GT(image->top, 20);
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            ASSERT_LE(image->pixels[i + std::size_t(c)], image->pixels[i + 3]);
        opaque += image->pixels[i + 3] == 255;
    }
    // pixels.size() / 4 is the pixel count, so / 8 demands that more than half of the pixels be
    // fully opaque.
    EXPECT_GT(opaque, image->pixels.size() / 8);
    EXPECT_EQ(colour.bitmapMemoSize(), 1u);
    // The trial decode is not repeated; the answer stays the same.
    auto again = std::get<GlyphImage>(rasterizeGlyphPrepared(colour, prepared, request));
    EXPECT_EQ(again.pixels, image->pixels);
    EXPECT_EQ(colour.bitmapMemoSize(), 1u);
    // A raster that already holds nearly 64 MiB cannot take the bitmap.
    request.bytesAlreadyUsed = kRasterCeiling - 100;
    EXPECT_TRUE(std::holds_alternative<Failed>(rasterizeGlyphPrepared(colour, prepared, request)));
}

namespace {

// Members are initialised in the order they are declared: font has to come before face, which is
// built from its pointer and size. A new SbixCase starts with its own rasterizer and so with no
// remembered verdicts.
struct SbixCase {
    ui_web::colr_raster::ColrRasterizer colour;
    std::vector<std::uint8_t> font = ui_raster_test::fixture("sbix.ttf");
    PreparedFace face{font.data(), font.size(), 0, {}};

    // With bitmapOnly a refused bitmap shows up as NoImage; the normal path would hide it behind
    // the outline's mask.
    GlyphResult draw(const char* name, float size, bool bitmapOnly = false) {
        GlyphRasterRequest request;
        request.fontData = font;
        request.size = size;
        request.glyphId = ui_raster_test::glyphId("sbix", name);
        return bitmapOnly ? rasterizeWithScaler(colour, face, request) : rasterizeGlyphPrepared(colour, face, request);
    }
    // Asks for the face of the same bytes to obtain the serial that keys the verdicts. An empty
    // result means that no verdict was stored, which differs from a stored false.
    std::optional<bool> verdict(std::size_t strike, const char* name) {
        auto serial = colour.face({font.data(), font.size(), 0})->serial;
        return colour.bitmapValidation({serial, strike, ui_raster_test::glyphId("sbix", name)});
    }
};

} // namespace

TEST(ColourBitmap, SbixStrikeChoice) {
    struct Case {
        float size;
        std::size_t strike;
    } cases[] = {{32, 1}, {100, 2}, {10, 0}, {40, 1}};
    for (const auto& c : cases) {
        // A new case for the size keeps a verdict left by an earlier size from satisfying the
        // strike check.
        SbixCase s;
        auto result = s.draw("good", c.size);
        auto* image = std::get_if<GlyphImage>(&result);
        ASSERT_NE(image, nullptr) << c.size;
        EXPECT_EQ(image->content, GlyphContent::Colour);
        EXPECT_EQ(s.verdict(c.strike, "good"), std::optional<bool>(true)) << c.size;
        // Byte offset of the centre pixel: a 20 × 20 image would give (10 × 20 + 10) × 4 = 840.
        const std::uint8_t* mid = image->pixels.data() + (image->height / 2 * image->width + image->width / 2) * 4;
        EXPECT_EQ(mid[0], 200);
        EXPECT_EQ(mid[1], 40);
        EXPECT_EQ(mid[3], 255);
    }
}

TEST(ColourBitmap, HostileBitmapsAreRefusedBeforeDecoding) {
    SbixCase s;
    // A header that claims 200000 × 200000 pixels fails the memory estimate; nothing is remembered.
    EXPECT_TRUE(std::holds_alternative<Failed>(s.draw("huge", 32)));
    // This tests that the optional is empty; a stored false would make it non-empty and fail here.
    EXPECT_FALSE(s.verdict(1, "huge"));
    // A stream that inflates past its rows, and greyscale with tRNS: invalid, the outline is drawn instead.
    for (const char* name : {"bomb", "greytrns"}) {
        EXPECT_TRUE(std::holds_alternative<NoImage>(s.draw(name, 32, true))) << name;
        EXPECT_EQ(s.verdict(1, name), std::optional<bool>(false)) << name;
        auto result = s.draw(name, 32);
        auto* image = std::get_if<GlyphImage>(&result);
        ASSERT_NE(image, nullptr) << name;
        EXPECT_EQ(image->content, GlyphContent::Mask) << name;
    }
    // A PNG cut to 24 bytes passes the header checks but fails the estimate.
    EXPECT_TRUE(std::holds_alternative<Failed>(s.draw("short", 32)));
}
