#pragma once
// Coverage of FreeType outlines with FreeType's anti-aliasing rasteriser.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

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

} // namespace ui_web::glyph_raster::detail
