/*
 * Turns one glyph into pixels through FreeType, tells whether a face has colour glyphs, and
 * converts axis values to normalized variation coordinates. A PreparedFace opens the font bytes,
 * and rasterizeGlyphPrepared then tries COLR paints, colour bitmaps and the outline, moving on
 * when a source is absent or reports no image. The outline is emboldened, slanted and shifted in
 * place, in that order, before it is measured and filled. Sizes are held against kRasterCeiling
 * together with the bytes the caller has already used, so an oversized glyph yields Failed.
 */
#include "ui_web/glyph_raster/GlyphRaster.h"

#include "FreeTypeOutline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui_web::glyph_raster {

namespace {

// With a null buffer FreeType reports just the table's length. An error also gives 0, so a missing
// table and an empty one look alike to callers.
std::size_t tableLength(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0)
        return 0;
    return length;
}

// Stricter than testing that the table exists: the glyph list must be non-empty and lie wholly
// inside the table. Version 0 keeps its count and offset in the 14-byte header, while other
// versions are read through a list offset that needs a 34-byte header.
bool colrListsGlyphs(FT_Face face) {
    std::size_t length = tableLength(face, FT_MAKE_TAG('C', 'O', 'L', 'R'));
    if (length < 14)
        return false;
    std::vector<std::uint8_t> table(length);
    FT_ULong got = length;
    if (FT_Load_Sfnt_Table(face, FT_MAKE_TAG('C', 'O', 'L', 'R'), 0, table.data(), &got) != 0)
        return false;
    // Font tables are big-endian, so bytes 01 02 read as 258. The lambdas do no bounds check; the
    // length tests ahead of each read must cover it.
    auto u16 = [&](std::size_t at) { return std::uint32_t(table[at] << 8 | table[at + 1]); };
    auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    std::uint32_t version = u16(0);
    if (version == 0) {
        std::uint32_t count = u16(2), offset = u32(4);
        // Records take 6 bytes, so 10 of them at offset 14 need 74 bytes. The 64-bit product keeps
        // a huge count from wrapping and passing the test.
        return count > 0 && offset + std::uint64_t(count) * 6 <= length;
    }
    if (length < 34)
        return false;
    std::uint32_t listOffset = u32(14);
    if (listOffset == 0 || std::uint64_t(listOffset) + 4 > length)
        return false;
    std::uint32_t count = u32(listOffset);
    return count > 0 && std::uint64_t(listOffset) + 4 + std::uint64_t(count) * 6 <= length;
}

// The negated test sends NaN to 0 along with zero and negatives. Large values are capped before
// the cast, because converting an out-of-range double to an integer is undefined.
std::uint32_t saturatingCeil(double v) {
    if (!(v > 0))
        return 0;
    double c = std::ceil(v);
    return c >= 4294967295.0 ? 4294967295u : std::uint32_t(c);
}

// Subtracting from the ceiling, rather than adding, cannot wrap; the first test keeps the
// subtraction from going below zero.
bool addWithin(std::uint64_t used, std::uint64_t bytes) {
    return used <= kRasterCeiling && bytes <= kRasterCeiling - used;
}

} // namespace

// Failure leaves the face null, which callers must test for. FreeType reads a memory face straight
// from the given bytes without copying them, so data has to outlive this object.
PreparedFace::PreparedFace(const std::uint8_t* data, std::size_t length, std::uint32_t faceIndex,
                           std::span<const std::int16_t> coordinates)
    : coordinates_(coordinates.begin(), coordinates.end()) {
    FT_Library library = nullptr;
    if (data == nullptr || length == 0 || FT_Init_FreeType(&library) != 0)
        return;
    library_ = library;
    FT_Face face = nullptr;
    // FreeType takes the bits above the low 16 of a face index as a named instance, so larger
    // indices are refused here.
    if (faceIndex > 0xFFFF || FT_New_Memory_Face(library, data, FT_Long(length), FT_Long(faceIndex), &face) != 0)
        return;
    face_ = face;
    if (!coordinates_.empty() && FT_HAS_MULTIPLE_MASTERS(face)) {
        std::vector<FT_Fixed> fixed;
        // The scale differs by a factor of four: 1.0 is 16384 in 2.14 and 65536 in 16.16.
        for (std::int16_t c : coordinates_)
            fixed.push_back(FT_Fixed(c) * 4); // 2.14 to 16.16
        FT_Set_Var_Blend_Coordinates(face, FT_UInt(fixed.size()), fixed.data());
    }
    hasColr_ = tableLength(face, FT_MAKE_TAG('C', 'O', 'L', 'R')) >= 14;
    // An sbix table holds its own images, whereas CBLC is an index into CBDT, so those two count
    // only as a pair.
    hasBitmaps_ = tableLength(face, FT_MAKE_TAG('s', 'b', 'i', 'x')) > 0 ||
                  (tableLength(face, FT_MAKE_TAG('C', 'B', 'L', 'C')) > 0 &&
                   tableLength(face, FT_MAKE_TAG('C', 'B', 'D', 'T')) > 0);
}

// The first request for a tag stores the result, and a missing table is stored as empty so it is
// not looked up again. The span views bytes owned by this object and must not outlive it.
std::span<const std::uint8_t> PreparedFace::table(std::uint32_t tag) {
    auto it = tables_.find(tag);
    if (it == tables_.end()) {
        std::vector<std::uint8_t> bytes;
        FT_ULong length = 0;
        if (face_ != nullptr && FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) == 0 && length > 0) {
            bytes.resize(length);
            if (FT_Load_Sfnt_Table(face_, tag, 0, bytes.data(), &length) != 0)
                bytes.clear();
        }
        it = tables_.emplace(tag, std::move(bytes)).first;
    }
    return it->second;
}

// The face goes first, since closing the library also destroys the faces still open in it.
PreparedFace::~PreparedFace() {
    if (face_ != nullptr)
        FT_Done_Face(face_);
    if (library_ != nullptr)
        FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool faceHasColorSource(const std::uint8_t* data, std::size_t length, std::uint32_t faceIndex) {
    PreparedFace prepared(data, length, faceIndex, {});
    FT_Face face = prepared.face();
    if (face == nullptr)
        return false;
    if (colrListsGlyphs(face))
        return true;
    if (tableLength(face, FT_MAKE_TAG('s', 'b', 'i', 'x')) > 0)
        return true;
    return tableLength(face, FT_MAKE_TAG('C', 'B', 'L', 'C')) > 0 && tableLength(face, FT_MAKE_TAG('C', 'B', 'D', 'T')) > 0;
}

// Works on four-byte pixels with alpha last, and leaves a trailing partial pixel alone. Adding 127
// rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
void premultiply(std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i + 4 <= length; i += 4) {
        unsigned a = bytes[i + 3];
        for (int c = 0; c < 3; ++c)
            bytes[i + c] = std::uint8_t((bytes[i + c] * a + 127) / 255);
    }
}

GlyphResult rasterizeGlyphPrepared(colr_raster::ColrRasterizer& colour, PreparedFace& prepared,
                                   const GlyphRasterRequest& request) {
    // 1. Guards.
    if (!(request.size > 0) || !std::isfinite(request.size) || request.size > 4096)
        return Failed{};
    if (!std::isfinite(request.offsetX) || !std::isfinite(request.offsetY))
        return Failed{};
    // Must precede the budget subtraction below, which is unsigned and would wrap to a huge
    // allowance.
    if (request.bytesAlreadyUsed > kRasterCeiling)
        return Failed{};
    FT_Face face = prepared.face();
    if (face == nullptr)
        return Failed{};

    // 2. COLR paints first.
    if (prepared.hasColrTable()) {
        colr_raster::ColrRasterRequest colr;
        colr.coordinates = prepared.coordinates();
        colr.offsetX = request.offsetX;
        colr.offsetY = request.offsetY;
        // The budget counts pixels of four bytes, so 1000 bytes left allow 250 pixels.
        colr.pixelBudget = std::size_t((kRasterCeiling - request.bytesAlreadyUsed) / 4);
        colr.depthLimit = 64;
        colr.operationLimit = 20000;
        colr.font = {request.fontData.data(), request.fontData.size(), request.faceIndex};
        colr.glyphId = request.glyphId;
        colr.size = request.size;
        colr.foreground = request.textColour;
        colr.skew = request.skew.value_or(0.0f);
        if (colr.pixelBudget == 0)
            return Failed{};
        auto result = colr_raster::rasterizeColrAffine(colour, colr, face, {}, std::nullopt);
        // A bad or oversized request fails the glyph. Other errors return an empty colour image
        // rather than NoImage, so the glyph counts as handled and is not retried as a bitmap or
        // outline.
        if (auto* error = std::get_if<colr_raster::ColrRasterError>(&result)) {
            if (error->kind == colr_raster::ColrRasterErrorKind::InvalidRequest ||
                error->kind == colr_raster::ColrRasterErrorKind::OverBudget)
                return Failed{};
            GlyphImage empty;
            empty.content = GlyphContent::Colour;
            return empty;
        }
        if (auto* image = std::get_if<colr_raster::ColrImage>(&result)) {
            std::uint64_t bytes = std::uint64_t(image->width) * image->height * 4;
            if (!addWithin(request.bytesAlreadyUsed, bytes))
                return Failed{};
            GlyphImage out;
            out.pixels = std::move(image->pixels);
            out.left = image->left;
            out.top = image->top;
            out.width = image->width;
            out.height = image->height;
            out.content = GlyphContent::Colour;
            out.usesTextColour = image->usesForeground;
            return out;
        }
    }

    // 3. Colour bitmaps.
    if (prepared.hasColourBitmaps()) {
        // Only NoImage falls through to the outline; a Failed bitmap is returned as it is.
        GlyphResult bitmap = rasterizeWithScaler(colour, prepared, request);
        if (!std::holds_alternative<NoImage>(bitmap))
            return bitmap;
    }

    // 4. Outline, unhinted, in 26.6 pixels with y up.
    FT_Outline* outline = detail::scaledOutline(face, request.glyphId, request.size);
    if (outline == nullptr)
        return NoImage{};
    if (outline->n_points == 0)
        return NoImage{};

    // 5. Embolden by size / 24 pixels in each axis.
    if (request.embolden) {
        // A size of 48 gives 2 pixels, which is 128 in 26.6 units. The ink bounds round the same
        // way, so measured and drawn shapes agree.
        FT_Pos strength = FT_Pos(std::lround(double(request.size) / 24.0 * 64.0));
        FT_Outline_EmboldenXY(outline, strength, strength);
    }
    // 6. Slant: x' = x + tan(angle) × y.
    if (request.skew && *request.skew != 0.0f) {
        // With y up, a positive angle leans the top to the right; 45 degrees gives k = 1, or 65536
        // in 16.16.
        double k = std::tan(double(*request.skew) * M_PI / 180.0);
        FT_Matrix shear{0x10000, FT_Fixed(std::llround(k * 65536.0)), 0, 0x10000};
        FT_Outline_Transform(outline, &shear);
    }
    // Shifting after the shear keeps the offset itself from being slanted.
    FT_Outline_Translate(outline, FT_Pos(std::lround(double(request.offsetX) * 64.0)),
                         FT_Pos(std::lround(double(request.offsetY) * 64.0)));

    // 7. Bounds and the size estimate.
    FT_BBox box;
    if (FT_Outline_Get_BBox(outline, &box) != 0)
        return Failed{};
    double xMin = box.xMin / 64.0, xMax = box.xMax / 64.0, yMin = box.yMin / 64.0, yMax = box.yMax / 64.0;
    std::uint32_t w = saturatingCeil(xMax - xMin), h = saturatingCeil(yMax - yMin);
    // At this limit w + 2 is the largest 32-bit value, so the product below fits in 64 bits.
    if (w > 4294967293u || h > 4294967293u)
        return Failed{};
    if (!addWithin(request.bytesAlreadyUsed, (std::uint64_t(w) + 2) * (std::uint64_t(h) + 2)))
        return Failed{};

    // 8. Placement: the integer pixel box of the outline.
    std::int64_t left = std::int64_t(std::floor(xMin)), right = std::int64_t(std::ceil(xMax));
    std::int64_t bottom = std::int64_t(std::floor(yMin)), top = std::int64_t(std::ceil(yMax));
    std::uint64_t width = std::uint64_t(std::max<std::int64_t>(0, right - left));
    std::uint64_t height = std::uint64_t(std::max<std::int64_t>(0, top - bottom));
    if (!addWithin(request.bytesAlreadyUsed, width * height))
        return Failed{};
    if (left < std::numeric_limits<std::int32_t>::min() || top > std::numeric_limits<std::int32_t>::max())
        return Failed{};

    // 9. Nonzero anti-aliased coverage.
    GlyphImage image;
    image.left = std::int32_t(left);
    image.top = std::int32_t(top);
    image.width = std::uint32_t(width);
    image.height = std::uint32_t(height);
    image.pixels.assign(width * height, 0);
    if (width > 0 && height > 0) {
        // Moves the pixel box's lower-left corner to the origin, as the buffer starts there; a
        // left of -2 shifts the outline right by 128 units.
        FT_Outline_Translate(outline, FT_Pos(-left * 64), FT_Pos(-bottom * 64));
        if (!detail::fillOutlineCoverage(face->glyph->library, outline, image.pixels.data(), image.width,
                                         image.height))
            return Failed{};
    }
    return image;
}

} // namespace ui_web::glyph_raster

namespace ui_web::glyph_raster {

// Returns 2.14 coordinates in the font's axis order. An empty result stands for the default
// instance and also for failure, and the steps after the library opens share one cleanup at the
// end.
std::vector<std::int16_t> normalizedCoordinates(std::span<const std::uint8_t> fontData, std::uint32_t faceIndex,
                                                std::span<const AxisValue> values) {
    std::vector<std::int16_t> out;
    if (values.empty() || fontData.empty() || faceIndex > 0xFFFF)
        return out;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return out;
    FT_Face face = nullptr;
    FT_MM_Var* axes = nullptr;
    if (FT_New_Memory_Face(library, fontData.data(), FT_Long(fontData.size()), FT_Long(faceIndex), &face) == 0 &&
        FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &axes) == 0 && axes->num_axis > 0) {
        std::vector<FT_Fixed> design(axes->num_axis);
        for (FT_UInt i = 0; i < axes->num_axis; ++i) {
            // Each axis starts from its default. Unknown tags and non-finite values are ignored, a
            // repeated tag takes its last value, and results are clamped to the axis range.
            design[i] = axes->axis[i].def;
            for (const AxisValue& v : values)
                if (FT_ULong(v.tag) == axes->axis[i].tag && std::isfinite(v.value))
                    design[i] = std::clamp(FT_Fixed(std::lround(double(v.value) * 65536.0)), axes->axis[i].minimum,
                                           axes->axis[i].maximum);
        }
        std::vector<FT_Fixed> blend(axes->num_axis, 0);
        // Setting design values and reading back blend values lets FreeType do the normalization.
        if (FT_Set_Var_Design_Coordinates(face, FT_UInt(design.size()), design.data()) == 0 &&
            FT_Get_Var_Blend_Coordinates(face, FT_UInt(blend.size()), blend.data()) == 0) {
            bool any = false;
            for (FT_Fixed b : blend) {
                // 16.16 to 2.14, rounded as the variation tables round.
                auto c = std::int16_t(std::clamp<long>(std::lround(double(b) / 4.0), -16384, 16384));
                any |= c != 0;
                out.push_back(c);
            }
            // All zeros is the default instance, returned in the same form as no axis values at
            // all.
            if (!any)
                out.clear();
        }
    }
    // Must run before the library closes, because the axis data is freed through it.
    if (axes != nullptr)
        FT_Done_MM_Var(library, axes);
    if (face != nullptr)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return out;
}

} // namespace ui_web::glyph_raster
