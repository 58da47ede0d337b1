#pragma once
// Coverage of FreeType outlines with FreeType's anti-aliasing rasteriser.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdint>

namespace ui_web::glyph_raster::detail {

// Fills `outline` (26.6, y up, origin at the buffer's bottom-left) into `rows` top-first rows of
// `width` bytes with nonzero winding, adding onto what is there (saturating).
inline bool fillOutlineCoverage(FT_Library library, FT_Outline* outline, std::uint8_t* buffer, std::uint32_t width,
                                std::uint32_t rows) {
    if (width > 0x7FFFFFFF || rows > 0x7FFFFFFF)
        return false;
    outline->flags &= ~FT_OUTLINE_EVEN_ODD_FILL;
    FT_Bitmap target{};
    target.rows = rows;
    target.width = width;
    target.pitch = int(width);
    target.buffer = buffer;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    return FT_Outline_Get_Bitmap(library, outline, &target) == 0;
}

// The glyph's unhinted outline at `size` pixels per em (26.6, y up) in the face's glyph slot, or
// null without one. Faces whose bitmap strikes make FreeType refuse a scaled size (sbix) are
// loaded unscaled and scaled here.
inline FT_Outline* scaledOutline(FT_Face face, unsigned glyph, float size) {
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(double(size) * 64.0)), 72, 72) == 0) {
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return nullptr;
        return &face->glyph->outline;
    }
    if (face->units_per_EM == 0 ||
        FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return nullptr;
    double k = double(size) * 64.0 / face->units_per_EM;
    FT_Fixed f = FT_Fixed(std::llround(k * 65536.0));
    FT_Matrix scale{f, 0, 0, f};
    FT_Outline_Transform(&face->glyph->outline, &scale);
    return &face->glyph->outline;
}

} // namespace ui_web::glyph_raster::detail
