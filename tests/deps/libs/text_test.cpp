// fontconfig finds a face, FreeType loads and rasterises it, HarfBuzz shapes with it.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

// Location of one face: a font file may be a collection, and index selects the face within it.
struct FontFile {
    std::string path;
    int index = 0;
};

// Returns fontconfig's best match for the pattern. An empty path means that no configuration could
// be loaded or no file was matched.
FontFile matchFont(const char* pattern)
{
    FontFile result;
    // A configuration of its own, not the process-wide current one, so it can be destroyed at the
    // end of this function.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return result;
    FcPattern* query = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    // Both substitutions must run before FcFontMatch: they apply the configured rules and fill in
    // defaults the bare pattern lacks.
    FcConfigSubstitute(config, query, FcMatchPattern);
    FcDefaultSubstitute(query);
    FcResult status = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, query, &status);
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The string belongs to match, so it is copied before the pattern is destroyed.
        result.path = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &result.index);
    }
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(query);
    FcConfigDestroy(config);
    return result;
}

class FreeTypeFace : public ::testing::Test {
protected:
    void SetUp() override
    {
        font_ = matchFont("sans-serif");
        ASSERT_FALSE(font_.path.empty()) << "fontconfig matched no sans-serif face";
        ASSERT_TRUE(std::filesystem::is_regular_file(font_.path)) << font_.path;
        ASSERT_EQ(FT_Init_FreeType(&library_), 0);
        ASSERT_EQ(FT_New_Face(library_, font_.path.c_str(), font_.index, &face_), 0) << font_.path;
        // Width 0 means the same as the height, so 32 pixels both ways. The size must be set
        // before HarfBuzz takes its scale from the face or a glyph is rendered.
        ASSERT_EQ(FT_Set_Pixel_Sizes(face_, 0, 32), 0);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, hence the null checks. The face goes first,
        // because closing the library destroys the faces that belong to it.
        if (face_)
            FT_Done_Face(face_);
        if (library_)
            FT_Done_FreeType(library_);
    }

    FontFile font_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

TEST_F(FreeTypeFace, HarfBuzzShapesLatinTextOneGlyphPerCharacter)
{
    const std::string text = "Hello, world";
    // Takes its own reference to face_, so destroying this font leaves the face for TearDown to
    // release.
    hb_font_t* font = hb_ft_font_create_referenced(face_);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
    // Sets direction, script and language from the text, which shaping needs and which nothing
    // here sets by hand.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);

    unsigned int count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    EXPECT_EQ(hb_buffer_get_direction(buffer), HB_DIRECTION_LTR);
    // Fatal, because the loop indexes text by glyph number. The text is ASCII, so its 12 bytes are
    // 12 characters.
    ASSERT_EQ(count, text.size());
    for (unsigned int i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "glyph " << i << " ('" << text[i] << "')");
        // After shaping, codepoint holds a glyph index in the font and no longer a Unicode value.
        EXPECT_NE(infos[i].codepoint, 0u) << "missing glyph (.notdef) in " << font_.path;
        // cluster is the byte offset of the source character. It equals i as long as nothing was
        // merged into a ligature or reordered.
        EXPECT_EQ(infos[i].cluster, i);
        EXPECT_GT(positions[i].x_advance, 0);
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
}

TEST_F(FreeTypeFace, RendersGlyphBitmapWithCoverage)
{
    ASSERT_EQ(FT_Load_Char(face_, 'H', FT_LOAD_RENDER), 0);
    const FT_Bitmap& bitmap = face_->glyph->bitmap;
    // The count below reads one byte per pixel, which holds for this 8-bit mode but not for the
    // 1-bit one.
    ASSERT_EQ(bitmap.pixel_mode, FT_PIXEL_MODE_GRAY);
    ASSERT_GT(bitmap.width, 0u);
    ASSERT_GT(bitmap.rows, 0u);
    unsigned int covered = 0;
    for (unsigned int y = 0; y < bitmap.rows; ++y) {
        // Rows are pitch bytes apart, which may exceed the width and may be negative. The signed
        // cast keeps the product from turning unsigned.
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        covered += static_cast<unsigned int>(std::count_if(row, row + bitmap.width, [](unsigned char v) { return v > 0; }));
    }
    EXPECT_GT(covered, 0u);
    // An 'H' is mostly strokes and counter: far from every pixel being covered.
    EXPECT_LT(covered, bitmap.width * bitmap.rows);
}

} // namespace
