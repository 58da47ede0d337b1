/*
 * Turns a COLR colour glyph into a premultiplied 8-bit RGBA image. rasterizeColrAffine finds the
 * glyph's version 1 paint or version 0 layers, runs the preflight, then sends a Painter over them
 * twice: first to measure ink and cost, then, once the budgets admit the region, to draw into a
 * float layer. ColrBytes does the table reads and remembers any that fail, so its users must test
 * `bad` before they trust a value. ColrRasterizer keeps palettes, preflight results and bitmap
 * verdicts between calls, tied together by a face serial. A font generation change drops them all.
 */
#include "ui_web/colr_raster/ColrRaster.h"

#include "ColrPreflight.h"
#include "FreeTypeOutline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include FT_OUTLINE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <set>

namespace ui_web::colr_raster {

using Kind = ColrRasterErrorKind;

// ---- Rasterizer state ----

ColrRasterizer::ColrRasterizer() = default;
ColrRasterizer::~ColrRasterizer() = default;

// Cached faces are matched by pointer and length, not by content, so a new generation must drop
// everything derived from the old fonts. `faceCounter_` keeps running, so serials given out before
// are not handed out again here.
void ColrRasterizer::setFontGeneration(std::uintptr_t generation) {
    if (generation == generation_)
        return;
    generation_ = generation;
    faces_.clear();
    preflight_.clear();
    bitmapMemo_.clear();
}

void ColrRasterizer::rememberBitmapValidation(const BitmapKey& key, bool valid) { bitmapMemo_[key] = valid; }

// Three answers: valid, invalid, or nothing when the key has not been tested yet. Callers must not
// read an empty result as invalid.
std::optional<bool> ColrRasterizer::bitmapValidation(const BitmapKey& key) const {
    auto it = bitmapMemo_.find(key);
    if (it == bitmapMemo_.end())
        return std::nullopt;
    return it->second;
}

namespace {

// Copies a whole sfnt table out of the face. The first call passes no buffer and a zero length,
// which makes FreeType report the size; the second fills the buffer. A table that is absent, empty
// or unreadable gives an empty vector.
std::vector<std::uint8_t> loadTable(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0)
        return {};
    std::vector<std::uint8_t> table(length);
    if (FT_Load_Sfnt_Table(face, tag, 0, table.data(), &length) != 0)
        return {};
    return table;
}

// A face opened for one call when the caller has none.
struct OwnedFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // A failure leaves `face` null, which callers test. The face reads from `font.data` without
    // copying it, so that memory must outlive this object.
    OwnedFace(const ColrFontRef& font, std::span<const std::int16_t> coordinates) {
        if (font.data == nullptr || font.length == 0 || FT_Init_FreeType(&library) != 0)
            return;
        if (FT_New_Memory_Face(library, font.data, FT_Long(font.length), FT_Long(font.faceIndex), &face) != 0) {
            face = nullptr;
            return;
        }
        if (!coordinates.empty() && FT_HAS_MULTIPLE_MASTERS(face)) {
            std::vector<FT_Fixed> fixed;
            for (std::int16_t c : coordinates)
                fixed.push_back(FT_Fixed(c) * 4);
            FT_Set_Var_Blend_Coordinates(face, FT_UInt(fixed.size()), fixed.data());
        }
    }
    // The face goes first, because FT_Done_FreeType also destroys the faces the library still
    // holds.
    ~OwnedFace() {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

// Copies palette 0, since FreeType's colour array belongs to the face and the face may be closed
// right after. An empty result still allows glyphs that use only the foreground colour.
std::vector<std::array<std::uint8_t, 4>> readPalette(FT_Face face) {
    std::vector<std::array<std::uint8_t, 4>> out;
    FT_Palette_Data data;
    if (face == nullptr || FT_Palette_Data_Get(face, &data) != 0 || data.num_palettes == 0)
        return out;
    FT_Color* colours = nullptr;
    if (FT_Palette_Select(face, 0, &colours) != 0 || colours == nullptr)
        return out;
    for (FT_UShort i = 0; i < data.num_palette_entries; ++i)
        out.push_back({colours[i].red, colours[i].green, colours[i].blue, colours[i].alpha});
    return out;
}

// An Affine maps x to a·x + c·y + e and y to b·x + d·y + f. With m doubling and n moving by 3, the
// result has e = 2·3 = 6: the move is doubled as well.
Affine multiply(const Affine& m, const Affine& n) { // m after n
    return {m.a * n.a + m.c * n.b,     m.b * n.a + m.d * n.b,     m.a * n.c + m.c * n.d,
            m.b * n.c + m.d * n.d,     m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

// Inverts the 2x2 part, then picks the translation that undoes m's. For a scale of 2 with e = 6
// this gives a = 0.5 and e = -3. There is no result when the determinant is zero or not finite.
std::optional<Affine> invert(const Affine& m) {
    double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || det == 0)
        return std::nullopt;
    Affine r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
    r.e = -(r.a * m.e + r.c * m.f);
    r.f = -(r.b * m.e + r.d * m.f);
    return r;
}

// Starts inside out, from +infinity to -infinity, so the first added point sets all four edges and
// an untouched box reads as empty.
struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    // Written as a negation so that a NaN edge also counts as empty. A box without width or height
    // is empty too.
    bool empty() const { return !(x0 < x1 && y0 < y1); }
    void add(double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    void merge(const Box& o) {
        // An empty box may still have finite edges, for instance after a disjoint `intersect`;
        // merging those would stretch the result.
        if (o.empty())
            return;
        x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
    }
    Box intersect(const Box& o) const {
        // Disjoint boxes give crossed edges, which `empty` recognises. The argument order matters:
        // std::max and std::min return their first argument when the second is NaN, so a NaN edge
        // in `o` leaves this box's edge in place.
        Box r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r;
    }
};

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0; // premultiplied, 0..1
};

struct Stop {
    double offset;
    std::array<double, 4> colour; // straight
};

// Premultiplied float layer of the region.
using Layer = std::vector<float>;

// Blend of separable and non-separable modes on straight colours.
double blendChannel(FT_Composite_Mode mode, double cb, double cs) {
    switch (mode) {
    case FT_COLR_COMPOSITE_SCREEN: return cb + cs - cb * cs;
    // Overlay is hard light with the roles swapped. For cb 0.25 and cs 0.8 it evaluates 0.8 · 2 ·
    // 0.25 = 0.4.
    case FT_COLR_COMPOSITE_OVERLAY: return blendChannel(FT_COLR_COMPOSITE_HARD_LIGHT, cs, cb);
    case FT_COLR_COMPOSITE_DARKEN: return std::min(cb, cs);
    case FT_COLR_COMPOSITE_LIGHTEN: return std::max(cb, cs);
    case FT_COLR_COMPOSITE_COLOR_DODGE:
        // Tested before the source, so a black backdrop stays black even under a full source,
        // where the division would be 0/0.
        if (cb == 0) return 0;
        if (cs >= 1) return 1;
        return std::min(1.0, cb / (1 - cs));
    case FT_COLR_COMPOSITE_COLOR_BURN:
        // A full backdrop wins over a zero source; the second test then keeps the division away
        // from zero.
        if (cb >= 1) return 1;
        if (cs <= 0) return 0;
        return 1 - std::min(1.0, (1 - cb) / cs);
    case FT_COLR_COMPOSITE_HARD_LIGHT:
        // Both branches give cb at cs = 0.5, so the curve has no jump there.
        return cs <= 0.5 ? cb * 2 * cs : blendChannel(FT_COLR_COMPOSITE_SCREEN, cb, 2 * cs - 1);
    case FT_COLR_COMPOSITE_SOFT_LIGHT: {
        if (cs <= 0.5)
            return cb - (1 - 2 * cs) * cb * (1 - cb);
        // The polynomial and the root meet at cb = 0.25, where both give 0.5.
        double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    }
    case FT_COLR_COMPOSITE_DIFFERENCE: return std::abs(cb - cs);
    case FT_COLR_COMPOSITE_EXCLUSION: return cb + cs - 2 * cb * cs;
    case FT_COLR_COMPOSITE_MULTIPLY: return cb * cs;
    default: return cs;
    }
}

using Rgb = std::array<double, 3>;
// The weights sum to 1, so adding d to every channel raises the result by exactly d. setLum relies
// on this.
double lum(const Rgb& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
// Pulls channels back into range by scaling their distance from the luminosity, which stays the
// same. {1.2, 0.6, 0.6} has luminosity 0.78 and becomes about {1, 0.686, 0.686}. The extremes are
// taken before the loop so that all channels get the same factor.
Rgb clipColour(Rgb c) {
    double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (double& v : c) {
        if (n < 0) v = l + (v - l) * l / (l - n);
        if (x > 1) v = l + (v - l) * (1 - l) / (x - l);
    }
    return c;
}
Rgb setLum(Rgb c, double l) {
    double d = l - lum(c);
    for (double& v : c) v += d;
    return clipColour(c);
}
double sat(const Rgb& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
// Stretches the channels so that the smallest is 0 and the largest is s, keeping their order.
// {0.2, 0.8, 0.5} with s = 0.3 becomes {0, 0.3, 0.15}.
Rgb setSat(Rgb c, double s) {
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[mx]) mx = i;
        if (c[i] < c[mn]) mn = i;
    }
    // The indexes move only on a strict difference, so they are equal just when the colour is
    // grey. Returning here also avoids a division by zero.
    if (mx == mn) return {0, 0, 0};
    int md = 3 - mx - mn;
    // The middle channel must be computed first, as it needs the old extremes that the next two
    // lines overwrite.
    c[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
    c[mx] = s;
    c[mn] = 0;
    return c;
}

// Relies on FreeType numbering the separable modes consecutively from screen to multiply.
bool separable(FT_Composite_Mode mode) {
    return mode >= FT_COLR_COMPOSITE_SCREEN && mode <= FT_COLR_COMPOSITE_MULTIPLY;
}

// Composites source over backdrop (premultiplied) by the COLR composite mode.
std::array<double, 4> composite(FT_Composite_Mode mode, const float* s, const float* b) {
    double as = s[3], ab = b[3];
    // Porter-Duff sum: the weights apply to premultiplied values, alpha included. Source-over with
    // a source alpha of 0.5 on an opaque backdrop gives alpha 0.5 + 1 · 0.5 = 1.
    auto pd = [&](double fa, double fb) {
        return std::array<double, 4>{s[0] * fa + b[0] * fb, s[1] * fa + b[1] * fb, s[2] * fa + b[2] * fb,
                                     as * fa + ab * fb};
    };
    switch (mode) {
    case FT_COLR_COMPOSITE_CLEAR: return {0, 0, 0, 0};
    case FT_COLR_COMPOSITE_SRC: return pd(1, 0);
    case FT_COLR_COMPOSITE_DEST: return pd(0, 1);
    case FT_COLR_COMPOSITE_SRC_OVER: return pd(1, 1 - as);
    case FT_COLR_COMPOSITE_DEST_OVER: return pd(1 - ab, 1);
    case FT_COLR_COMPOSITE_SRC_IN: return pd(ab, 0);
    case FT_COLR_COMPOSITE_DEST_IN: return pd(0, as);
    case FT_COLR_COMPOSITE_SRC_OUT: return pd(1 - ab, 0);
    case FT_COLR_COMPOSITE_DEST_OUT: return pd(0, 1 - as);
    case FT_COLR_COMPOSITE_SRC_ATOP: return pd(ab, 1 - as);
    case FT_COLR_COMPOSITE_DEST_ATOP: return pd(1 - ab, as);
    case FT_COLR_COMPOSITE_XOR: return pd(1 - ab, 1 - as);
    case FT_COLR_COMPOSITE_PLUS: {
        auto r = pd(1, 1);
        // The plain sum can exceed 1 where both sides are strong, so colour and alpha are capped.
        for (double& v : r) v = std::min(v, 1.0);
        return r;
    }
    default: break;
    }
    // The blend formulas need straight colours. A side with zero alpha has none, so black stands
    // in; its weight in the sum below is zero anyway.
    Rgb cs{as > 0 ? s[0] / as : 0, as > 0 ? s[1] / as : 0, as > 0 ? s[2] / as : 0};
    Rgb cb{ab > 0 ? b[0] / ab : 0, ab > 0 ? b[1] / ab : 0, ab > 0 ? b[2] / ab : 0};
    Rgb mixed;
    if (separable(mode)) {
        for (int i = 0; i < 3; ++i) mixed[i] = blendChannel(mode, cb[i], cs[i]);
    } else if (mode == FT_COLR_COMPOSITE_HSL_HUE) {
        mixed = setLum(setSat(cs, sat(cb)), lum(cb));
    } else if (mode == FT_COLR_COMPOSITE_HSL_SATURATION) {
        mixed = setLum(setSat(cb, sat(cs)), lum(cb));
    } else if (mode == FT_COLR_COMPOSITE_HSL_COLOR) {
        mixed = setLum(cs, lum(cb));
    } else {
        // Luminosity is the mode left over, because `paint` refuses numbers above 27 before it
        // calls here.
        mixed = setLum(cb, lum(cs));
    }
    std::array<double, 4> out;
    // Each side shows unblended where the other is transparent, and the mixed colour counts only
    // where both overlap. With both alphas at 0.5 the overlap weighs 0.25 and the final alpha is
    // 0.75.
    for (int i = 0; i < 3; ++i)
        out[i] = s[i] * (1 - ab) + b[i] * (1 - as) + as * ab * std::clamp(mixed[i], 0.0, 1.0);
    out[3] = as + ab - as * ab;
    return out;
}

// The raw COLR table, read with bounds checks; every failed read is recorded as malformed.
struct ColrBytes {
    std::span<const std::uint8_t> t;
    // Stays set once a read has failed. Failed reads return 0, so code can read several fields and
    // test this once before it uses them.
    bool bad = false;
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= t.size() && n <= t.size() - at; }
    std::uint32_t u8(std::uint64_t at) {
        if (!has(at, 1)) {
            bad = true;
            return 0;
        }
        return t[std::size_t(at)];
    }
    std::uint32_t u16(std::uint64_t at) { return u8(at) << 8 | u8(at + 1); }
    std::uint32_t u24(std::uint64_t at) { return u16(at) << 8 | u8(at + 2); }
    std::uint32_t u32(std::uint64_t at) { return u16(at) << 16 | u16(at + 2); }
    // Goes through a 16-bit signed type to restore the sign: 0xFFFE reads as -2, not 65534.
    double i16(std::uint64_t at) { return double(std::int16_t(std::uint16_t(u16(at)))); }
    // Signed with 14 fraction bits, so 0x4000 is 1.0 and the range is -2 to just under 2.
    double f2dot14(std::uint64_t at) { return i16(at) / 16384.0; }
    // Signed with 16 fraction bits, so 0x00018000 is 1.5.
    double fixed32(std::uint64_t at) { return double(std::int32_t(u32(at))) / 65536.0; }
};

// Finds the paint offset of a version 1 base glyph (binary search), or none.
std::optional<std::uint64_t> baseGlyphPaint(ColrBytes& colr, std::uint32_t glyph) {
    if (colr.t.size() < 34 || colr.u16(0) < 1)
        return std::nullopt;
    std::uint64_t list = colr.u32(14);
    if (list == 0 || !colr.has(list, 4))
        return std::nullopt;
    std::uint64_t n = colr.u32(list);
    // The record count is cut to what fits after the list's 4-byte header, so the search stays
    // inside the table. `has(list, 4)` above keeps the subtraction from wrapping.
    std::uint64_t lo = 0, hi = std::min<std::uint64_t>(n, (colr.t.size() - list - 4) / 6);
    while (lo < hi) {
        std::uint64_t mid = (lo + hi) / 2, at = list + 4 + 6 * mid;
        std::uint32_t id = colr.u16(at);
        if (id == glyph)
            return list + colr.u32(at + 2);
        if (id < glyph)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

// First layer and count of a version 0 base glyph record, or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> baseGlyphLayers(ColrBytes& colr, std::uint32_t glyph) {
    // These header fields exist in every COLR version, so a version 1 table can also supply
    // version 0 layers.
    std::uint64_t count = colr.u16(2), at = colr.u32(4);
    if (colr.bad || !colr.has(at, count * 6))
        return std::nullopt;
    std::uint64_t lo = 0, hi = count;
    while (lo < hi) {
        std::uint64_t mid = (lo + hi) / 2, r = at + 6 * mid;
        std::uint32_t id = colr.u16(r);
        if (id == glyph) {
            // A record without layers counts as no colour glyph, so the caller gets ColrNone
            // instead of an empty image.
            if (colr.u16(r + 4) == 0)
                return std::nullopt;
            return std::make_pair(colr.u16(r + 2), colr.u16(r + 4));
        }
        if (id < glyph)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

// Walks a glyph's paint graph, once to measure and once to draw.
class Painter {
public:
    // Starts in measuring mode, and `setRegion` switches it to drawing. The table, request and
    // palette are held by reference and must outlive the painter.
    Painter(FT_Face face, ColrBytes& colr, const ColrRasterRequest& request,
            const std::vector<std::array<std::uint8_t, 4>>& palette, std::optional<Box> clip)
        : face_(face), colr_(colr), request_(request), palette_(palette), callerClip_(clip) {}

    // Call before painting. From here on, fills write pixels, and the unbounded area becomes the
    // region with its origin at the top left.
    void setRegion(std::uint32_t width, std::uint32_t height) {
        width_ = width;
        height_ = height;
        drawing_ = true;
    }

    // The first failure. `paint` returns at once when it is set, so later failures don't hide the
    // cause.
    std::optional<ColrRasterError> error;
    // The union of the painted boxes in pixel space, filled by the measure pass only.
    Box ink;
    bool usesForeground = false;
    bool clipped = false;
    // Sum of the pixel areas of the inked boxes, each rounded outward. Overlapping boxes are
    // counted again, since each one costs shading time.
    std::uint64_t shadingWork = 0;
    // Number of glyph clips met. Admission multiplies the region's pixels by it, because each clip
    // fills a coverage buffer of the region's size.
    std::uint64_t clipPushes = 0;
    std::uint64_t maxCompositeDepth = 0; // nested composites, each holding two float layers while drawn

    void paintRoot(std::uint64_t root, const Affine& m, Layer* out) {
        paint(root, m, out, nullptr, fullBox(), 0);
        // Catches a failed read that no step inside the walk tested. `fail` keeps an earlier error
        // if there is one.
        if (colr_.bad)
            fail({Kind::Malformed});
    }

    void paintLayersV0(std::uint32_t first, std::uint32_t count, const Affine& m, Layer* out) {
        std::uint64_t layers = colr_.u32(8), total = colr_.u16(12);
        // The sum is widened to 64 bits before it is compared. Once the whole layer array is known
        // to fit, the reads in the loop can't fail.
        if (std::uint64_t(first) + count > total || !colr_.has(layers, total * 4)) {
            fail({Kind::Malformed});
            return;
        }
        for (std::uint32_t i = 0; i < count && !error; ++i) {
            std::uint64_t at = layers + 4ull * (first + i);
            std::uint32_t glyph = colr_.u16(at), index = colr_.u16(at + 2);
            if (!charge(1))
                return;
            // Version 0 layers carry no alpha of their own, so the palette's alpha is used
            // unchanged.
            auto colour = paletteColour(index, 1.0);
            if (!colour)
                return;
            auto c = *colour;
            fillGlyph(glyph, m, out, nullptr, fullBox(), ShadeFn([c](double, double) { return c; }));
        }
    }

private:
    using ShadeFn = std::function<std::array<double, 4>(double, double)>;

    FT_Face face_;
    ColrBytes& colr_;
    const ColrRasterRequest& request_;
    const std::vector<std::array<std::uint8_t, 4>>& palette_;
    std::optional<Box> callerClip_;
    bool drawing_ = false;
    // Set when a fill is reached with no glyph clip between it and the glyph being measured.
    // measureInk saves, clears and restores it around each glyph.
    bool filledInMeasure_ = false;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint64_t operations_ = 0;
    std::uint64_t compositeDepth_ = 0;
    // Ids of the ColrGlyph paints open on the current path. An id is removed on the way out, so
    // two siblings may use the same glyph.
    std::set<std::uint32_t> colrGlyphPath_;

    // While measuring there is no region yet, so the area is infinite and only glyph outlines
    // bound it. A fill outside any glyph therefore adds no ink.
    Box fullBox() const {
        if (drawing_)
            return Box{0, 0, double(width_), double(height_)};
        double inf = std::numeric_limits<double>::infinity();
        return Box{-inf, -inf, inf, inf};
    }

    void fail(ColrRasterError e) {
        if (!error)
            error = e;
    }

    // Sticks at the maximum on overflow instead of wrapping back under the limit. Exactly
    // `operationLimit` operations are allowed. Each Painter has its own count, so the draw pass
    // starts again from zero.
    bool charge(std::uint64_t n) {
        if (__builtin_add_overflow(operations_, n, &operations_))
            operations_ = std::numeric_limits<std::uint64_t>::max();
        if (operations_ > request_.operationLimit) {
            fail({Kind::OverBudget});
            return false;
        }
        return true;
    }

    std::optional<std::array<double, 4>> paletteColour(std::uint32_t index, double alpha) {
        std::array<std::uint8_t, 4> c;
        // This index means the request's foreground colour. The flag is also set while measuring,
        // which is where the finished image takes it from.
        if (index == 0xFFFF) {
            c = request_.foreground;
            usesForeground = true;
        } else if (index < palette_.size()) {
            c = palette_[index];
        } else {
            fail({Kind::PaletteIndexOutOfRange, index});
            return std::nullopt;
        }
        // The paint's alpha scales the palette's: an entry alpha of 128 with a paint alpha of 0.5
        // gives about 0.25. The result is straight, not premultiplied.
        return std::array<double, 4>{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0 * std::clamp(alpha, 0.0, 1.0)};
    }

    // The glyph's outline in font units, transformed by m into the pass's pixel space.
    bool transformedOutline(std::uint32_t glyph, const Affine& m, std::vector<FT_Vector>& points,
                            std::vector<char>& tags, std::vector<short>& contours, Box& bounds) {
        // The outline is loaded unscaled because `m` already holds the size. A glyph such as a
        // space still has an outline, only with no points, and is not an error.
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            fail({Kind::MissingOutline, glyph});
            return false;
        }
        const FT_Outline& o = face_->glyph->outline;
        if (!charge(std::uint64_t(o.n_points)))
            return false;
        // The data is copied because the face has one glyph slot, and the next glyph loaded in the
        // walk overwrites it.
        points.resize(std::size_t(o.n_points));
        tags.assign(o.tags, o.tags + o.n_points);
        contours.assign(o.contours, o.contours + o.n_contours);
        for (int i = 0; i < o.n_points; ++i) {
            double x = double(o.points[i].x), y = double(o.points[i].y);
            double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
            // The bound of 1e7 keeps the 26.6 values near 6.4e8, inside 32 bits, and it keeps
            // lround away from NaN and infinity.
            if (!std::isfinite(px) || !std::isfinite(py) || std::abs(px) > 1e7 || std::abs(py) > 1e7) {
                fail({Kind::OutlineFailed});
                return false;
            }
            // Control points are included, so the box encloses the curves but may be somewhat
            // larger than the shape.
            bounds.add(px, py);
            // FreeType fills y up from the bitmap's bottom row.
            points[std::size_t(i)] = {FT_Pos(std::lround(px * 64.0)), FT_Pos(std::lround((double(height_) - py) * 64.0))};
        }
        return true;
    }

    bool coverageOf(std::vector<FT_Vector>& points, std::vector<char>& tags, std::vector<short>& contours,
                    const std::vector<std::uint8_t>* mask, std::vector<std::uint8_t>& coverage) {
        coverage.assign(std::size_t(width_) * height_, 0);
        // An outline without points leaves the coverage at zero, so it hides everything painted
        // inside it.
        if (!points.empty()) {
            FT_Outline outline{};
            outline.n_points = short(points.size());
            outline.n_contours = short(contours.size());
            outline.points = points.data();
            outline.tags = tags.data();
            outline.contours = contours.data();
            if (!glyph_raster::detail::fillOutlineCoverage(face_->glyph->library, &outline, coverage.data(), width_,
                                                           height_)) {
                fail({Kind::OutlineFailed});
                return false;
            }
        }
        if (mask != nullptr)
            for (std::size_t i = 0; i < coverage.size(); ++i)
                coverage[i] = std::uint8_t((coverage[i] * (*mask)[i] + 127) / 255);
        return true;
    }

    void noteInk(Box kept) {
        if (callerClip_) {
            Box cut = kept.intersect(*callerClip_);
            // Set only when the caller's clip really removes part of a visible box, so a clip that
            // merely surrounds the glyph doesn't count.
            if (!kept.empty() && (cut.x0 > kept.x0 || cut.y0 > kept.y0 || cut.x1 < kept.x1 || cut.y1 < kept.y1))
                clipped = true;
            kept = cut;
        }
        if (kept.empty())
            return;
        ink.merge(kept);
        double area = (std::ceil(kept.x1) - std::floor(kept.x0)) * (std::ceil(kept.y1) - std::floor(kept.y0));
        // Converting a double beyond the 64-bit range is undefined, so the value is capped just
        // below 2^64. The negated test turns a NaN area into 0.
        std::uint64_t add = !(area > 0) ? 0 : area >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(area);
        if (__builtin_add_overflow(shadingWork, add, &shadingWork))
            shadingWork = std::numeric_limits<std::uint64_t>::max();
    }

    // A layer of version 0: the glyph filled with one colour.
    void fillGlyph(std::uint32_t glyph, const Affine& m, Layer* out, const std::vector<std::uint8_t>* mask, Box clip,
                   const ShadeFn& shade) {
        std::vector<FT_Vector> points;
        std::vector<char> tags;
        std::vector<short> contours;
        Box bounds;
        if (!transformedOutline(glyph, m, points, tags, contours, bounds))
            return;
        if (contours.size() >= 2)
            ++clipPushes;
        // Measuring needs only the box; coverage is not computed until the region's size is known.
        if (!drawing_) {
            noteInk(bounds.intersect(clip));
            return;
        }
        std::vector<std::uint8_t> coverage;
        if (out == nullptr || !coverageOf(points, tags, contours, mask, coverage))
            return;
        blendShade(*out, coverage, width_, height_, shade);
    }

    // Source-over of the shade into out under coverage.
    static void blendShade(Layer& out, const std::vector<std::uint8_t>& coverage, std::uint32_t width,
                           std::uint32_t height, const ShadeFn& colourAt) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::size_t i = std::size_t(y) * width + x;
                if (coverage[i] == 0)
                    continue;
                // Colours are sampled at pixel centres, and only where there is coverage, which
                // saves gradient work outside the shape.
                std::array<double, 4> c = colourAt(x + 0.5, y + 0.5); // straight
                // Multiplying the straight colour by this alpha premultiplies it, so `out` stays
                // premultiplied. An opaque colour at coverage 128 has a = 0.502.
                double a = c[3] * coverage[i] / 255.0;
                float* p = out.data() + i * 4;
                for (int k = 0; k < 3; ++k)
                    p[k] = float(c[k] * a + p[k] * (1 - a));
                p[3] = float(a + p[3] * (1 - a));
            }
    }

    // The colour line at `at`; `variable` lines have 10-byte stops.
    std::optional<std::pair<std::vector<Stop>, std::uint32_t>> colourLine(std::uint64_t at, bool variable) {
        std::uint32_t extend = colr_.u8(at);
        std::uint64_t count = colr_.u16(at + 1), stride = variable ? 10 : 6;
        if (colr_.bad || !colr_.has(at + 3, count * stride)) {
            fail({Kind::Malformed});
            return std::nullopt;
        }
        // A line with a single stop is one flat colour and costs nothing extra; longer lines
        // charge one operation per stop.
        if (count >= 2 && !charge(count))
            return std::nullopt;
        std::vector<Stop> out;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t s = at + 3 + i * stride;
            auto c = paletteColour(colr_.u16(s + 2), colr_.f2dot14(s + 4));
            if (!c)
                return std::nullopt;
            out.push_back({colr_.f2dot14(s), *c});
        }
        // Stops may be stored out of order. The stable sort keeps those with equal offsets in file
        // order, which decides the two sides of a hard edge.
        std::stable_sort(out.begin(), out.end(), [](const Stop& a, const Stop& b) { return a.offset < b.offset; });
        // Unknown extend modes act as 0, which is pad.
        return std::make_pair(std::move(out), extend > 2 ? 0u : extend);
    }

    // Folds t into 0..1. For t = 1.25, pad gives 1, repeat 0.25 and reflect 0.75; for t = -0.25
    // they give 0, 0.75 and 0.25.
    static double extendT(double t, std::uint32_t extend) {
        if (extend == 1)
            return t - std::floor(t);
        if (extend == 2) {
            double r = std::fmod(std::abs(t), 2.0);
            return r > 1 ? 2 - r : r;
        }
        return std::clamp(t, 0.0, 1.0);
    }

    // Colour at t on a colour line normalised to its first and last stops; interpolated unpremultiplied.
    static std::array<double, 4> colourAt(const std::vector<Stop>& s, double t, std::uint32_t extend) {
        if (s.empty() || !std::isfinite(t))
            return {0, 0, 0, 0};
        if (s.size() == 1)
            return s[0].colour;
        double first = s.front().offset, last = s.back().offset;
        // All stops share one offset, so the line becomes a step there. This also avoids dividing
        // by zero.
        if (last - first <= 0)
            return t < first ? s.front().colour : s.back().colour;
        // Extending works on the span between the first and last stop, not on 0..1. With stops
        // from 0.2 to 0.8 and repeat, t = 1.1 is 1.5 spans along, folds to 0.5 and lands at 0.5.
        double u = extendT((t - first) / (last - first), extend) * (last - first) + first;
        if (u <= first)
            return s.front().colour;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (u <= s[i].offset) {
                double span = s[i].offset - s[i - 1].offset;
                double f = span > 0 ? (u - s[i - 1].offset) / span : 1;
                std::array<double, 4> c;
                for (int k = 0; k < 4; ++k)
                    c[k] = s[i - 1].colour[k] + (s[i].colour[k] - s[i - 1].colour[k]) * f;
                return c;
            }
        }
        return s.back().colour;
    }

    // Builds a function from pixel position to straight colour. Every field is read here and
    // captured by value, so a failed read shows in `bad` before any pixel is shaded. The measure
    // pass calls it too, which brings out palette and table errors before drawing.
    std::optional<ShadeFn> shadeOf(std::uint64_t o, std::uint32_t format, const Affine& m) {
        if (format == 2 || format == 3) {
            auto c = paletteColour(colr_.u16(o + 1), colr_.f2dot14(o + 3));
            if (!c)
                return std::nullopt;
            auto colour = *c;
            return ShadeFn([colour](double, double) { return colour; });
        }
        bool variable = format % 2 == 1;
        auto line = colourLine(o + colr_.u24(o + 1), variable);
        if (!line)
            return std::nullopt;
        auto inverse = invert(m);
        if (!inverse) // a degenerate transform paints nothing
            return ShadeFn([](double, double) { return std::array<double, 4>{0, 0, 0, 0}; });
        Affine inv = *inverse;
        auto stops = line->first;
        std::uint32_t extend = line->second;
        // Gradient geometry is in font units, so each pixel is taken back through the inverse of
        // the full transform.
        auto toFont = [inv](double px, double py) {
            return std::pair{inv.a * px + inv.c * py + inv.e, inv.b * px + inv.d * py + inv.f};
        };
        if (format == 4 || format == 5) {
            double x0 = colr_.i16(o + 4), y0 = colr_.i16(o + 6), x1 = colr_.i16(o + 8), y1 = colr_.i16(o + 10);
            double x2 = colr_.i16(o + 12), y2 = colr_.i16(o + 14);
            // p0→p1 projected onto the normal of p0→p2.
            double nx = -(y2 - y0), ny = x2 - x0, nn = nx * nx + ny * ny;
            double dx = x1 - x0, dy = y1 - y0;
            if (nn > 0) {
                double k = (dx * nx + dy * ny) / nn;
                dx = nx * k, dy = ny * k;
            }
            double dd = dx * dx + dy * dy;
            return ShadeFn([=](double px, double py) {
                auto [fx, fy] = toFont(px, py);
                // The vector has no length when p1 equals p0 or lies on the line through p0 and
                // p2. Nothing is painted then.
                if (dd <= 0)
                    return std::array<double, 4>{0, 0, 0, 0};
                return colourAt(stops, ((fx - x0) * dx + (fy - y0) * dy) / dd, extend);
            });
        }
        if (format == 6 || format == 7) {
            double cx0 = colr_.i16(o + 4), cy0 = colr_.i16(o + 6), r0 = colr_.u16(o + 8);
            double cx1 = colr_.i16(o + 10), cy1 = colr_.i16(o + 12), r1 = colr_.u16(o + 14);
            return ShadeFn([=](double px, double py) {
                auto [fx, fy] = toFont(px, py);
                // Largest t with |p − c(t)| = r(t) and r(t) ≥ 0 (two-point conical gradient).
                double cdx = cx1 - cx0, cdy = cy1 - cy0, dr = r1 - r0;
                double pdx = fx - cx0, pdy = fy - cy0;
                // Squaring the circle equation gives a·t² - 2b·t + c = 0. For a shared centre,
                // radii 0 and 100 and a point 50 away, a = -10000, b = 0 and c = 2500. The first
                // root is -0.5 with a negative radius, so the second, 0.5, is used.
                double a = cdx * cdx + cdy * cdy - dr * dr;
                double b = pdx * cdx + pdy * cdy + r0 * dr;
                double c = pdx * pdx + pdy * pdy - r0 * r0;
                double t;
                // With a near zero the quadratic term drops out and the equation is linear, with
                // the single root c / 2b.
                if (std::abs(a) < 1e-9) {
                    if (b == 0)
                        return std::array<double, 4>{0, 0, 0, 0};
                    t = c / (2 * b);
                } else {
                    double disc = b * b - a * c;
                    // No circle of the family passes through this point, so it stays transparent.
                    if (disc < 0)
                        return std::array<double, 4>{0, 0, 0, 0};
                    double sq = std::sqrt(disc);
                    t = (b + sq) / a;
                    if (r0 + t * dr < 0)
                        t = (b - sq) / a;
                }
                if (r0 + t * dr < 0)
                    return std::array<double, 4>{0, 0, 0, 0};
                return colourAt(stops, t, extend);
            });
        }
        if (format == 8 || format == 9) {
            double cx = colr_.i16(o + 4), cy = colr_.i16(o + 6);
            // The stored angles are biased by half a turn: -1 is 0 degrees, 0 is 180 and 1 is 360.
            double start = colr_.f2dot14(o + 8) * 180.0 + 180.0, end = colr_.f2dot14(o + 10) * 180.0 + 180.0;
            return ShadeFn([=](double px, double py) {
                auto [fx, fy] = toFont(px, py);
                double angle = std::atan2(fy - cy, fx - cx) * 180.0 / M_PI;
                // atan2 returns -180 to 180, while the stops are placed on 0 to 360.
                if (angle < 0)
                    angle += 360;
                if (end == start)
                    return std::array<double, 4>{0, 0, 0, 0};
                return colourAt(stops, (angle - start) / (end - start), extend);
            });
        }
        fail({Kind::Malformed});
        return std::nullopt;
    }

    void fillRegion(Layer* out, const std::vector<std::uint8_t>* mask, const Box& clip, const ShadeFn& shade) {
        if (!drawing_) {
            // A fill has no extent of its own, so it only leaves a mark; measureInk then inks the
            // box of the glyph around it.
            filledInMeasure_ = true;
            return;
        }
        if (out == nullptr)
            return;
        std::vector<std::uint8_t> coverage(std::size_t(width_) * height_, 0);
        for (std::uint32_t y = 0; y < height_; ++y)
            for (std::uint32_t x = 0; x < width_; ++x)
                if (x + 0.5 >= clip.x0 && x + 0.5 < clip.x1 && y + 0.5 >= clip.y0 && y + 0.5 < clip.y1)
                    coverage[std::size_t(y) * width_ + x] = mask ? (*mask)[std::size_t(y) * width_ + x] : 255;
        blendShade(*out, coverage, width_, height_, shade);
    }

    void paint(std::uint64_t o, const Affine& m, Layer* out, const std::vector<std::uint8_t>* mask, Box clip,
               unsigned depth) {
        if (error)
            return;
        // Checked before any read, and the root has depth 0, so a limit of 1 allows only a root
        // without children.
        if (depth >= request_.depthLimit) {
            fail({Kind::Depth});
            return;
        }
        std::uint32_t format = colr_.u8(o);
        if (colr_.bad) {
            fail({Kind::Malformed});
            return;
        }
        // Child offsets count from the start of this paint. A failed read gives `o` itself, so
        // `bad` must be tested before the child is painted.
        auto child = [&](std::uint64_t at) { return o + colr_.u24(at); };
        switch (format) {
        case 1: { // ColrLayers
            std::uint32_t count = colr_.u8(o + 1);
            std::uint64_t first = colr_.u32(o + 2), list = colr_.u32(18);
            if (list == 0 || colr_.bad) {
                fail({Kind::Malformed});
                return;
            }
            for (std::uint64_t i = first; i < first + count && !error; ++i) {
                std::uint64_t layer = list + colr_.u32(list + 4 + 4 * i);
                if (colr_.bad) {
                    fail({Kind::Malformed});
                    return;
                }
                // Layers share one target, so each is drawn over those before it. They also share
                // the mask and clip of the enclosing glyph.
                paint(layer, m, out, mask, clip, depth + 1);
            }
            return;
        }
        case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: {
            if (!charge(1))
                return;
            auto shade = shadeOf(o, format, m);
            // When shadeOf has already recorded a more precise error, such as a palette index,
            // `fail` keeps that one.
            if (!shade || colr_.bad) {
                fail({Kind::Malformed});
                return;
            }
            fillRegion(out, mask, clip, *shade);
            return;
        }
        case 10: { // Glyph: clip by the outline, then paint the child inside it
            if (!charge(1))
                return;
            std::uint64_t inner = child(o + 1);
            std::uint32_t glyph = colr_.u16(o + 4);
            std::vector<FT_Vector> points;
            std::vector<char> tags;
            std::vector<short> contours;
            Box bounds;
            // placeholder
            if (!transformedOutline(glyph, m, points, tags, contours, bounds))
                return;
            ++clipPushes;
            // The outline was placed with this paint's `m`, so transforms further down move the
            // fill but not this clip.
            Box box = bounds.intersect(clip);
            if (!drawing_) {
                measureInk(box, inner, m, depth);
                return;
            }
            std::vector<std::uint8_t> coverage;
            if (!coverageOf(points, tags, contours, mask, coverage))
                return;
            // The new coverage already includes the outer mask, so it replaces the mask instead of
            // joining it.
            paint(inner, m, out, &coverage, box, depth + 1);
            return;
        }
        case 11: { // ColrGlyph
            std::uint32_t id = colr_.u16(o + 1);
            // A glyph that is still open further up the path would recurse without end.
            if (!colrGlyphPath_.insert(id).second) {
                fail({Kind::Cycle});
                return;
            }
            auto root = baseGlyphPaint(colr_, id);
            if (!root) {
                fail({Kind::GlyphNotFound, id});
                return;
            }
            paint(*root, m, out, mask, clip, depth + 1);
            colrGlyphPath_.erase(id);
            return;
        }
        case 12: case 13: { // Transform: Affine2x3 of 16.16 values
            std::uint64_t t = child(o + 4);
            // The six values are stored in the order a to f, so they go straight into the Affine.
            Affine local{colr_.fixed32(t), colr_.fixed32(t + 4), colr_.fixed32(t + 8),
                         colr_.fixed32(t + 12), colr_.fixed32(t + 16), colr_.fixed32(t + 20)};
            transformed(child(o + 1), m, local, out, mask, clip, depth);
            return;
        }
        case 14: case 15:
            transformed(child(o + 1), m, {1, 0, 0, 1, colr_.i16(o + 4), colr_.i16(o + 6)}, out, mask, clip, depth);
            return;
        case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: {
            // Uniform formats store one scale, so their centre begins at byte 6 instead of byte 8.
            bool uniform = format >= 20;
            bool centred = format == 18 || format == 19 || format == 22 || format == 23;
            double sx = colr_.f2dot14(o + 4), sy = uniform ? sx : colr_.f2dot14(o + 6);
            std::uint64_t c = o + (uniform ? 6 : 8);
            double cx = centred ? colr_.i16(c) : 0, cy = centred ? colr_.i16(c + 2) : 0;
            // Scaling about a centre moves the origin by centre - scale · centre. With a scale of
            // 2 and cx = 100, e is -100 and x = 100 stays at 100.
            transformed(child(o + 1), m, {sx, 0, 0, sy, cx - sx * cx, cy - sy * cy}, out, mask, clip, depth);
            return;
        }
        case 24: case 25: case 26: case 27: {
            // An angle of 1.0 is a half turn, so a stored 0.5 is 90 degrees, counter-clockwise in
            // the font's y-up space.
            double a = colr_.f2dot14(o + 4) * M_PI;
            bool centred = format >= 26;
            double cx = centred ? colr_.i16(o + 6) : 0, cy = centred ? colr_.i16(o + 8) : 0;
            double c = std::cos(a), s = std::sin(a);
            transformed(child(o + 1), m, {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy}, out, mask, clip,
                        depth);
            return;
        }
        case 28: case 29: case 30: case 31: {
            // A stored 0.25 is 45 degrees with tangent 1, which moves the point (0,10) to x = -10
            // when there is no centre.
            double tx = std::tan(colr_.f2dot14(o + 4) * M_PI), ty = std::tan(colr_.f2dot14(o + 6) * M_PI);
            bool centred = format >= 30;
            double cx = centred ? colr_.i16(o + 8) : 0, cy = centred ? colr_.i16(o + 10) : 0;
            // x' = x − tan(x angle)·y, y' = tan(y angle)·x + y, about the centre.
            transformed(child(o + 1), m, {1, ty, -tx, 1, tx * cy, -ty * cx}, out, mask, clip, depth);
            return;
        }
        case 32: { // Composite
            if (!charge(1))
                return;
            std::uint64_t source = child(o + 1), backdrop = child(o + 5);
            std::uint32_t mode = colr_.u8(o + 4);
            // The last composite mode FreeType names is 27, so the cast below gets a valid
            // enumerator.
            if (mode > 27 || colr_.bad) {
                fail({Kind::Malformed});
                return;
            }
            if (!drawing_) {
                // Counts nesting, not the total: two composites side by side need their layers one
                // after the other, nested ones at the same time. Both children add ink whatever
                // the mode keeps of them.
                maxCompositeDepth = std::max(maxCompositeDepth, ++compositeDepth_);
                paint(backdrop, m, nullptr, nullptr, clip, depth + 1);
                paint(source, m, nullptr, nullptr, clip, depth + 1);
                --compositeDepth_;
                return;
            }
            // Each side is drawn alone on a transparent layer, because the modes need the two
            // results separately.
            Layer back(std::size_t(width_) * height_ * 4, 0.0f), src(back.size(), 0.0f);
            // The mask is withheld from both children and applied once to the result. Masking each
            // side as well would thin the antialiased edges twice.
            paint(backdrop, m, &back, nullptr, clip, depth + 1);
            paint(source, m, &src, nullptr, clip, depth + 1);
            if (error || out == nullptr)
                return;
            for (std::size_t i = 0; i < std::size_t(width_) * height_; ++i) {
                auto c = composite(FT_Composite_Mode(mode), &src[i * 4], &back[i * 4]);
                double cov = mask ? (*mask)[i] / 255.0 : 1.0;
                float* px = out->data() + i * 4;
                for (int k = 0; k < 4; ++k)
                    c[std::size_t(k)] *= cov;
                // c is premultiplied and already scaled by the coverage, so this is a plain
                // source-over onto what `out` holds.
                for (int k = 0; k < 4; ++k)
                    px[k] = float(c[std::size_t(k)] + px[k] * (1 - c[3]));
            }
            return;
        }
        default:
            fail({Kind::Malformed});
            return;
        }
    }

    void transformed(std::uint64_t childPaint, const Affine& m, const Affine& local, Layer* out,
                     const std::vector<std::uint8_t>* mask, Box clip, unsigned depth) {
        // Callers read the offset and matrix while building the arguments, so a failed read is
        // caught here, before it is used.
        if (colr_.bad) {
            fail({Kind::Malformed});
            return;
        }
        if (!charge(1))
            return;
        // The local transform applies first and the inherited one after it, so nested transforms
        // act from the inside out.
        paint(childPaint, multiply(m, local), out, mask, clip, depth + 1);
    }

    // The measure pass: a glyph clip inks its box once something fills inside it.
    void measureInk(Box inner, std::uint64_t childPaint, const Affine& m, unsigned depth) {
        // The child is measured against a fresh box and flag, so its ink can be told apart from
        // what was found before.
        Box saved = ink;
        ink = Box{};
        bool outer = filledInMeasure_;
        filledInMeasure_ = false;
        paint(childPaint, m, nullptr, nullptr, inner, depth + 1);
        bool filled = filledInMeasure_;
        // A fill inside this glyph is bounded by it, so it must not count as a bare fill of the
        // glyph further out.
        filledInMeasure_ = outer;
        Box childInk = ink;
        ink = saved;
        if (!filled && childInk.empty())
            return;
        // A bare fill reaches the whole clip box. Without one, only the ink of nested glyphs
        // counts, cut to this clip.
        noteInk(filled ? inner : childInk.intersect(inner));
    }
};

} // namespace

std::shared_ptr<const FaceCache> ColrRasterizer::face(const ColrFontRef& font) {
    // 1-2. Linear search, least recently used first.
    for (std::size_t i = 0; i < faces_.size(); ++i) {
        // placeholder
        auto& f = faces_[i];
        if (f->faceIndex == font.faceIndex && f->length == font.length && f->data == font.data &&
            f->generation == generation_) {
            // The pointer is copied first, because `f` refers into the vector that the next line
            // changes. Moving the entry to the back marks it as most recently used.
            auto hit = f;
            faces_.erase(faces_.begin() + std::ptrdiff_t(i));
            faces_.push_back(hit);
            return hit;
        }
    }
    // 3. A new entry with CPAL palette 0.
    auto entry = std::make_shared<FaceCache>();
    {
        // The face is open only for this block. A font that can't be opened still gets an entry,
        // with an empty palette.
        OwnedFace opened(font, {});
        entry->palette = readPalette(opened.face);
    }
    entry->data = font.data;
    entry->length = font.length;
    entry->generation = generation_;
    // The serial names this entry in the preflight and bitmap caches, so their data can't be taken
    // for that of a later font at the same address.
    entry->serial = ++faceCounter_;
    entry->faceIndex = font.faceIndex;
    faces_.push_back(entry);
    // 4. Evict the least recently used past 8, with its preflight and memo entries.
    if (faces_.size() > 8) {
        // Read before the erase, since it is the key for clearing the other two caches. A caller
        // that holds the shared pointer can go on using the evicted entry.
        std::uint64_t evicted = faces_.front()->serial;
        faces_.erase(faces_.begin());
        preflight_.erase(evicted);
        for (auto it = bitmapMemo_.begin(); it != bitmapMemo_.end();)
            it = std::get<0>(it->first) == evicted ? bitmapMemo_.erase(it) : std::next(it);
    }
    return entry;
}

// Answers for version 1 paints and version 0 layers alike, without checking that the glyph can be
// drawn. It loads the table on every call.
bool colrHasGlyph(FT_Face face, std::uint32_t glyphId) {
    auto table = loadTable(face, FT_MAKE_TAG('C', 'O', 'L', 'R'));
    if (table.size() < 14)
        return false;
    ColrBytes colr{table};
    return baseGlyphPaint(colr, glyphId).has_value() || baseGlyphLayers(colr, glyphId).has_value();
}

ColrResult rasterizeColrAffine(ColrRasterizer& rasterizer, const ColrRasterRequest& request, FT_Face callerFace,
                               const Affine& transform, const std::optional<ClipRect>& clip) {
    // 1. The request.
    if (!std::isfinite(request.size) || !(request.size > 0) || !std::isfinite(request.skew) ||
        !std::isfinite(request.offsetX) || !std::isfinite(request.offsetY) || request.pixelBudget == 0 ||
        request.depthLimit == 0 || request.operationLimit == 0)
        return ColrRasterError{Kind::InvalidRequest};

    // 2-3. The face.
    auto cache = rasterizer.face(request.font);
    // Declared outside the branch so that a face opened here stays open through both passes.
    std::optional<OwnedFace> owned;
    FT_Face face = callerFace;
    if (face == nullptr) {
        // The request's coordinates apply only to a face opened here; a caller's face is used as
        // it is set. The palette comes from `request.font` in either case.
        owned.emplace(request.font, request.coordinates);
        face = owned->face;
    }
    if (face == nullptr)
        return ColrRasterError{Kind::MissingTable};

    // 4-5. The colour glyph.
    auto table = loadTable(face, FT_MAKE_TAG('C', 'O', 'L', 'R'));
    if (table.size() < 14)
        return ColrRasterError{Kind::MissingTable};
    ColrBytes colr{table};
    std::optional<std::uint64_t> root = baseGlyphPaint(colr, request.glyphId);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> layers;
    // A version 1 paint takes precedence; the version 0 layers are the fallback.
    if (!root)
        layers = baseGlyphLayers(colr, request.glyphId);
    // A glyph without colour data is not an error, so the caller can draw it as a plain outline.
    if (!root && !layers)
        return ColrNone{};

    // 6. Preflight of the raw graph.
    if (auto e = detail::preflightPaintGraph(table, request.glyphId, request.operationLimit,
                                             rasterizer.preflightEntry(cache->serial), cache->serial))
        return *e;

    // 7-9. Units per em and the glyph transform.
    auto head = loadTable(face, FT_MAKE_TAG('h', 'e', 'a', 'd'));
    if (head.size() <= 53)
        return ColrRasterError{Kind::MissingTable};
    // Bytes 18 and 19 of `head` hold the units per em, big-endian: 0x03 and 0xE8 make 1000.
    std::uint32_t unitsPerEm = std::uint32_t(head[18] << 8 | head[19]);
    if (unitsPerEm == 0)
        return ColrRasterError{Kind::MissingTable};
    double scale = double(request.size) / unitsPerEm;
    double k = std::tan(double(request.skew) * 0.017453292519943295);
    if (!std::isfinite(scale) || !std::isfinite(k))
        return ColrRasterError{Kind::InvalidRequest};
    // Turns font units into pixels and flips y, as fonts point up and images down. The skew adds k
    // · scale · y to x. A positive offsetY moves the glyph up. At size 32 with 1000 units the
    // scale is 0.032.
    Affine glyph{scale, 0, k * scale, -scale, double(request.offsetX), -double(request.offsetY)};
    Affine m = multiply(transform, glyph);

    std::optional<Box> callerClip;
    if (clip)
        callerClip = Box{clip->x0, clip->y0, clip->x1, clip->y1};

    // 10. Measure pass.
    Painter measure(face, colr, request, cache->palette, callerClip);
    if (root)
        measure.paintRoot(*root, m, nullptr);
    else
        measure.paintLayersV0(layers->first, layers->second, m, nullptr);
    if (measure.error)
        return *measure.error;
    std::uint64_t budget64 = 0;
    bool budget64Overflow = __builtin_mul_overflow(std::uint64_t(request.pixelBudget), 64ull, &budget64);
    // An overflowed product means that the budget exceeds any 64-bit amount of work, so the test
    // is skipped.
    if (!budget64Overflow && measure.shadingWork > budget64)
        return ColrRasterError{Kind::OverBudget};

    // 11. Nothing painted.
    if (measure.ink.empty()) {
        // The flags still matter: `clipped` tells a glyph cut away by the clip from one that has
        // no ink.
        ColrImage empty;
        empty.usesForeground = measure.usesForeground;
        empty.clipped = measure.clipped;
        return empty;
    }

    // 12. Region: the ink grown by a pixel, cut by the caller's clip, snapped outward.
    Box ink = measure.ink;
    if (!std::isfinite(ink.x0) || !std::isfinite(ink.y0) || !std::isfinite(ink.x1) || !std::isfinite(ink.y1))
        return ColrRasterError{Kind::Malformed};
    double x0 = ink.x0 - 1, y0 = ink.y0 - 1, x1 = ink.x1 + 1, y1 = ink.y1 + 1;
    if (callerClip) {
        // Keeps the uncut edge if the comparison gives NaN.
        auto keep = [](double v, double r) { return std::isnan(r) ? v : r; };
        x0 = keep(x0, std::max(x0, callerClip->x0));
        y0 = keep(y0, std::max(y0, callerClip->y0));
        x1 = keep(x1, std::min(x1, callerClip->x1));
        y1 = keep(y1, std::min(y1, callerClip->y1));
        // Crossed edges collapse to zero size, which the range check below refuses.
        x1 = std::max(x1, x0);
        y1 = std::max(y1, y0);
    }
    // Ink from 2.3 to 9.1 grows to 1.3 and 10.1 and snaps to 1 and 11, a width of 10. Whole-pixel
    // edges let the image be placed without resampling.
    x0 = std::floor(x0), y0 = std::floor(y0), x1 = std::ceil(x1), y1 = std::ceil(y1);

    // 13. Range.
    double width = x1 - x0, height = y1 - y0;
    // y0 must lie strictly above -2^31 because the image stores -y0 in 32 bits. The negated tests
    // also refuse NaN.
    if (!(x0 >= -2147483648.0 && x0 <= 2147483647.0) || !(y0 > -2147483648.0 && y0 <= 2147483647.0) ||
        !(width >= 1 && width <= 65535) || !(height >= 1 && height <= 65535))
        return ColrRasterError{Kind::OverBudget};

    // 14. Admission against the pixel budget.
    std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // At least one, so a glyph without counted clips still pays for its pixels.
    std::uint64_t clips = std::max<std::uint64_t>(1, measure.clipPushes);
    std::uint64_t pc = 0, budget4 = 0;
    bool budget4Overflow = __builtin_mul_overflow(std::uint64_t(request.pixelBudget), 4ull, &budget4);
    // Pixels times clips may reach four times the budget. A region of 100 by 50 with 3 clips costs
    // 15000 and needs a pixel budget of at least 3750.
    if (__builtin_mul_overflow(pixels, clips, &pc) || (!budget4Overflow && pc > budget4) || pc >= (1ull << 60))
        return ColrRasterError{Kind::OverBudget};
    std::uint64_t heavy = 0;
    // The combined cost is held to 64 times the budget, and to 2^30 however large the budget is.
    std::uint64_t cap = std::min<std::uint64_t>(budget64Overflow ? ~0ull : budget64, 1073741824ull);
    if (__builtin_mul_overflow(pc, 16ull, &heavy) || __builtin_add_overflow(heavy, measure.shadingWork, &heavy) ||
        heavy > cap)
        return ColrRasterError{Kind::OverBudget};

    // The float layers of nested composites (two per level, 16 bytes a pixel) stay within four
    // raster ceilings.
    std::uint64_t layerBytes = 0;
    // The extra level covers the base layer. At 1000 by 1000 pixels, a nesting of 7 needs
    // 256,000,000 bytes and fits under 268,435,456; a nesting of 8 does not.
    if (__builtin_mul_overflow(pixels, 32 * (measure.maxCompositeDepth + 1), &layerBytes) ||
        layerBytes > 4 * 67108864ull)
        return ColrRasterError{Kind::OverBudget};

    // 15-17. Render pass into the region.
    auto w = std::uint32_t(width), h = std::uint32_t(height);
    // No caller clip is passed, as the region has already been cut by it.
    Painter render(face, colr, request, cache->palette, std::nullopt);
    render.setRegion(w, h);
    Layer layer(std::size_t(w) * h * 4, 0.0f);
    // Moves the region's corner to the origin. The shift is a whole number of pixels, so sampling
    // positions match those of the measure pass.
    Affine shifted = multiply(Affine{1, 0, 0, 1, -x0, -y0}, m);
    if (root)
        render.paintRoot(*root, shifted, &layer);
    else
        render.paintLayersV0(layers->first, layers->second, shifted, &layer);
    if (render.error)
        return *render.error;

    // 18. The image.
    ColrImage image;
    image.width = w;
    image.height = h;
    image.left = std::int32_t(x0);
    // Counted upward from the origin to the top row: y0 = -20 gives top = 20.
    image.top = std::int32_t(-y0);
    image.usesForeground = measure.usesForeground;
    // Only the measure pass knew the clip, so this flag has to come from there.
    image.clipped = measure.clipped;
    image.pixels.resize(layer.size());
    for (std::size_t i = 0; i < layer.size(); ++i)
        image.pixels[i] = std::uint8_t(std::clamp(std::lround(layer[i] * 255.0f), 0l, 255l));
    return image;
}

} // namespace ui_web::colr_raster
