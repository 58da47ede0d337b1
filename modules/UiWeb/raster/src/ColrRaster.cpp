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

void ColrRasterizer::setFontGeneration(std::uintptr_t generation) {
    if (generation == generation_)
        return;
    generation_ = generation;
    faces_.clear();
    preflight_.clear();
    bitmapMemo_.clear();
}

void ColrRasterizer::rememberBitmapValidation(const BitmapKey& key, bool valid) { bitmapMemo_[key] = valid; }

std::optional<bool> ColrRasterizer::bitmapValidation(const BitmapKey& key) const {
    auto it = bitmapMemo_.find(key);
    if (it == bitmapMemo_.end())
        return std::nullopt;
    return it->second;
}

namespace {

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
    ~OwnedFace() {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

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

Affine multiply(const Affine& m, const Affine& n) { // m after n
    return {m.a * n.a + m.c * n.b,     m.b * n.a + m.d * n.b,     m.a * n.c + m.c * n.d,
            m.b * n.c + m.d * n.d,     m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

std::optional<Affine> invert(const Affine& m) {
    double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || det == 0)
        return std::nullopt;
    Affine r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
    r.e = -(r.a * m.e + r.c * m.f);
    r.f = -(r.b * m.e + r.d * m.f);
    return r;
}

double fixed(FT_Fixed v) { return double(v) / 65536.0; }

struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    bool empty() const { return !(x0 < x1 && y0 < y1); }
    void add(double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    void merge(const Box& o) {
        if (o.empty())
            return;
        x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
    }
    Box intersect(const Box& o) const {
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
    case FT_COLR_COMPOSITE_OVERLAY: return blendChannel(FT_COLR_COMPOSITE_HARD_LIGHT, cs, cb);
    case FT_COLR_COMPOSITE_DARKEN: return std::min(cb, cs);
    case FT_COLR_COMPOSITE_LIGHTEN: return std::max(cb, cs);
    case FT_COLR_COMPOSITE_COLOR_DODGE:
        if (cb == 0) return 0;
        if (cs >= 1) return 1;
        return std::min(1.0, cb / (1 - cs));
    case FT_COLR_COMPOSITE_COLOR_BURN:
        if (cb >= 1) return 1;
        if (cs <= 0) return 0;
        return 1 - std::min(1.0, (1 - cb) / cs);
    case FT_COLR_COMPOSITE_HARD_LIGHT:
        return cs <= 0.5 ? cb * 2 * cs : blendChannel(FT_COLR_COMPOSITE_SCREEN, cb, 2 * cs - 1);
    case FT_COLR_COMPOSITE_SOFT_LIGHT: {
        if (cs <= 0.5)
            return cb - (1 - 2 * cs) * cb * (1 - cb);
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
double lum(const Rgb& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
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
Rgb setSat(Rgb c, double s) {
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[mx]) mx = i;
        if (c[i] < c[mn]) mn = i;
    }
    if (mx == mn) return {0, 0, 0};
    int md = 3 - mx - mn;
    c[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
    c[mx] = s;
    c[mn] = 0;
    return c;
}

bool separable(FT_Composite_Mode mode) {
    return mode >= FT_COLR_COMPOSITE_SCREEN && mode <= FT_COLR_COMPOSITE_MULTIPLY;
}

// Composites source over backdrop (premultiplied) by the COLR composite mode.
std::array<double, 4> composite(FT_Composite_Mode mode, const float* s, const float* b) {
    double as = s[3], ab = b[3];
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
        for (double& v : r) v = std::min(v, 1.0);
        return r;
    }
    default: break;
    }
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
        mixed = setLum(cb, lum(cs));
    }
    std::array<double, 4> out;
    for (int i = 0; i < 3; ++i)
        out[i] = s[i] * (1 - ab) + b[i] * (1 - as) + as * ab * std::clamp(mixed[i], 0.0, 1.0);
    out[3] = as + ab - as * ab;
    return out;
}

// Walks a glyph's paint graph through FreeType, once to measure and once to draw.
class Painter {
public:
    Painter(FT_Face face, const ColrRasterRequest& request, const std::vector<std::array<std::uint8_t, 4>>& palette,
            std::optional<Box> clip)
        : face_(face), request_(request), palette_(palette), callerClip_(clip) {}

    // Region of the draw pass; none for the measure pass.
    void setRegion(std::uint32_t width, std::uint32_t height) {
        width_ = width;
        height_ = height;
        drawing_ = true;
    }

    std::optional<ColrRasterError> error;
    Box ink;
    bool usesForeground = false;
    bool clipped = false;
    std::uint64_t shadingWork = 0;
    std::uint64_t clipPushes = 0;

    void paintRoot(FT_OpaquePaint root, const Affine& m, Layer* out) {
        paint(root, m, out, nullptr, fullBox(), 0);
    }

    void paintLayersV0(std::uint32_t glyph, const Affine& m, Layer* out) {
        FT_LayerIterator it{};
        it.p = nullptr;
        FT_UInt layerGlyph = 0, colourIndex = 0;
        while (!error && FT_Get_Color_Glyph_Layer(face_, glyph, &layerGlyph, &colourIndex, &it)) {
            if (!charge(1))
                return;
            auto colour = paletteColour(colourIndex, 1.0);
            if (!colour)
                return;
            fillGlyph(layerGlyph, m, out, nullptr, fullBox(), [&](double, double) { return *colour; }, 0);
        }
    }

private:
    FT_Face face_;
    const ColrRasterRequest& request_;
    const std::vector<std::array<std::uint8_t, 4>>& palette_;
    std::optional<Box> callerClip_;
    bool drawing_ = false;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint64_t operations_ = 0;
    std::set<FT_UInt> colrGlyphPath_;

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

    bool charge(std::uint64_t n) {
        if (__builtin_add_overflow(operations_, n, &operations_))
            operations_ = std::numeric_limits<std::uint64_t>::max();
        if (operations_ > request_.operationLimit) {
            fail({Kind::OverBudget});
            return false;
        }
        return true;
    }

    std::optional<std::array<double, 4>> paletteColour(FT_UInt index, double alpha) {
        std::array<std::uint8_t, 4> c;
        if (index == 0xFFFF) {
            c = request_.foreground;
            usesForeground = true;
        } else if (index < palette_.size()) {
            c = palette_[index];
        } else {
            fail({Kind::PaletteIndexOutOfRange, std::uint32_t(index)});
            return std::nullopt;
        }
        return std::array<double, 4>{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0 * alpha};
    }

    // The glyph's outline in font units, transformed by m into the pass's pixel space.
    bool transformedOutline(FT_UInt glyph, const Affine& m, std::vector<FT_Vector>& points,
                            std::vector<char>& tags, std::vector<short>& contours, Box& bounds) {
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            fail({Kind::MissingOutline, std::uint32_t(glyph)});
            return false;
        }
        const FT_Outline& o = face_->glyph->outline;
        if (!charge(std::uint64_t(o.n_points)))
            return false;
        points.resize(std::size_t(o.n_points));
        tags.assign(o.tags, o.tags + o.n_points);
        contours.assign(o.contours, o.contours + o.n_contours);
        for (int i = 0; i < o.n_points; ++i) {
            double x = double(o.points[i].x), y = double(o.points[i].y);
            double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
            if (!std::isfinite(px) || !std::isfinite(py) || std::abs(px) > 1e7 || std::abs(py) > 1e7) {
                fail({Kind::OutlineFailed});
                return false;
            }
            bounds.add(px, py);
            // FreeType fills y up from the bitmap's bottom row.
            points[std::size_t(i)] = {FT_Pos(std::lround(px * 64.0)), FT_Pos(std::lround((double(height_) - py) * 64.0))};
        }
        return true;
    }

    template <class Shade>
    void fillGlyph(FT_UInt glyph, const Affine& m, Layer* out, const std::vector<std::uint8_t>* mask, Box clip,
                   Shade&& shade, unsigned depth) {
        (void)depth;
        std::vector<FT_Vector> points;
        std::vector<char> tags;
        std::vector<short> contours;
        Box bounds;
        if (!transformedOutline(glyph, m, points, tags, contours, bounds))
            return;
        if (contours.size() >= 2)
            ++clipPushes;
        Box inked = bounds.intersect(clip);
        if (!drawing_) {
            Box kept = inked;
            if (callerClip_) {
                Box cut = kept.intersect(*callerClip_);
                if (!kept.empty() && (cut.x0 > kept.x0 || cut.y0 > kept.y0 || cut.x1 < kept.x1 || cut.y1 < kept.y1))
                    clipped = true;
                kept = cut;
            }
            if (!kept.empty()) {
                ink.merge(kept);
                double area = (std::ceil(kept.x1) - std::floor(kept.x0)) * (std::ceil(kept.y1) - std::floor(kept.y0));
                std::uint64_t add = area >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(area);
                if (__builtin_add_overflow(shadingWork, add, &shadingWork))
                    shadingWork = std::numeric_limits<std::uint64_t>::max();
            }
            return;
        }
        if (points.empty() || out == nullptr)
            return;
        std::vector<std::uint8_t> coverage(std::size_t(width_) * height_, 0);
        FT_Outline outline{};
        outline.n_points = short(points.size());
        outline.n_contours = short(contours.size());
        outline.points = points.data();
        outline.tags = tags.data();
        outline.contours = contours.data();
        if (!glyph_raster::detail::fillOutlineCoverage(face_->glyph->library, &outline, coverage.data(), width_,
                                                       height_)) {
            fail({Kind::OutlineFailed});
            return;
        }
        if (mask != nullptr)
            for (std::size_t i = 0; i < coverage.size(); ++i)
                coverage[i] = std::uint8_t((coverage[i] * (*mask)[i] + 127) / 255);
        blendShade(*out, coverage, width_, height_, shade);
    }

    // Source-over of the shade into out under coverage.
    template <class Colour>
    static void blendShade(Layer& out, const std::vector<std::uint8_t>& coverage, std::uint32_t width,
                           std::uint32_t height, Colour&& colourAt) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::size_t i = std::size_t(y) * width + x;
                if (coverage[i] == 0)
                    continue;
                std::array<double, 4> c = colourAt(x + 0.5, y + 0.5); // straight
                double a = c[3] * coverage[i] / 255.0;
                float* p = out.data() + i * 4;
                for (int k = 0; k < 3; ++k)
                    p[k] = float(c[k] * a + p[k] * (1 - a));
                p[3] = float(a + p[3] * (1 - a));
            }
    }

    std::optional<std::vector<Stop>> stops(FT_ColorLine& line) {
        std::vector<Stop> out;
        FT_ColorStop stop;
        std::size_t count = line.color_stop_iterator.num_color_stops;
        if (count >= 2 && !charge(count))
            return std::nullopt;
        while (FT_Get_Colorline_Stops(face_, &stop, &line.color_stop_iterator)) {
            auto c = paletteColour(stop.color.palette_index, stop.color.alpha / 16384.0);
            if (!c)
                return std::nullopt;
            out.push_back({fixed(stop.stop_offset), *c});
        }
        std::stable_sort(out.begin(), out.end(), [](const Stop& a, const Stop& b) { return a.offset < b.offset; });
        return out;
    }

    static double extendT(double t, FT_PaintExtend extend) {
        if (extend == FT_COLR_PAINT_EXTEND_REPEAT)
            return t - std::floor(t);
        if (extend == FT_COLR_PAINT_EXTEND_REFLECT) {
            double r = std::fmod(std::abs(t), 2.0);
            return r > 1 ? 2 - r : r;
        }
        return std::clamp(t, 0.0, 1.0);
    }

    // Colour at t on a colour line normalised to its first and last stops; interpolated unpremultiplied.
    static std::array<double, 4> colourAt(const std::vector<Stop>& s, double t, FT_PaintExtend extend) {
        if (s.empty())
            return {0, 0, 0, 0};
        if (s.size() == 1)
            return s[0].colour;
        double first = s.front().offset, last = s.back().offset;
        if (last - first <= 0)
            return t < first ? s.front().colour : s.back().colour;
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

    // A fill paint evaluated per pixel through the inverse of m, into out under mask.
    using ShadeFn = std::function<std::array<double, 4>(double, double)>;

    void fillRegion(Layer* out, const std::vector<std::uint8_t>* mask, const Box& clip, const ShadeFn& shade) {
        if (!charge(1))
            return;
        if (!drawing_) {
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

    std::optional<ShadeFn> shadeOf(const FT_COLR_Paint& p, const Affine& m) {
        auto inverse = invert(m);
        if (p.format == FT_COLR_PAINTFORMAT_SOLID) {
            auto c = paletteColour(p.u.solid.color.palette_index, p.u.solid.color.alpha / 16384.0);
            if (!c)
                return std::nullopt;
            auto colour = *c;
            return ShadeFn([colour](double, double) { return colour; });
        }
        if (!inverse) // a degenerate transform paints nothing
            return ShadeFn([](double, double) { return std::array<double, 4>{0, 0, 0, 0}; });
        Affine inv = *inverse;
        if (p.format == FT_COLR_PAINTFORMAT_LINEAR_GRADIENT) {
            FT_ColorLine line = p.u.linear_gradient.colorline;
            auto s = stops(line);
            if (!s)
                return std::nullopt;
            double x0 = fixed(p.u.linear_gradient.p0.x), y0 = fixed(p.u.linear_gradient.p0.y);
            double x1 = fixed(p.u.linear_gradient.p1.x), y1 = fixed(p.u.linear_gradient.p1.y);
            double x2 = fixed(p.u.linear_gradient.p2.x), y2 = fixed(p.u.linear_gradient.p2.y);
            // p0→p1 projected onto the normal of p0→p2.
            double nx = -(y2 - y0), ny = x2 - x0, nn = nx * nx + ny * ny;
            double dx = x1 - x0, dy = y1 - y0;
            if (nn > 0) {
                double k = (dx * nx + dy * ny) / nn;
                dx = nx * k, dy = ny * k;
            }
            double dd = dx * dx + dy * dy;
            FT_PaintExtend extend = line.extend;
            auto stopsCopy = *s;
            return ShadeFn([=](double px, double py) {
                double fx = inv.a * px + inv.c * py + inv.e, fy = inv.b * px + inv.d * py + inv.f;
                if (dd <= 0)
                    return std::array<double, 4>{0, 0, 0, 0};
                double t = ((fx - x0) * dx + (fy - y0) * dy) / dd;
                return colourAt(stopsCopy, t, extend);
            });
        }
        if (p.format == FT_COLR_PAINTFORMAT_RADIAL_GRADIENT) {
            FT_ColorLine line = p.u.radial_gradient.colorline;
            auto s = stops(line);
            if (!s)
                return std::nullopt;
            double cx0 = fixed(p.u.radial_gradient.c0.x), cy0 = fixed(p.u.radial_gradient.c0.y);
            double cx1 = fixed(p.u.radial_gradient.c1.x), cy1 = fixed(p.u.radial_gradient.c1.y);
            double r0 = fixed(p.u.radial_gradient.r0), r1 = fixed(p.u.radial_gradient.r1);
            FT_PaintExtend extend = line.extend;
            auto stopsCopy = *s;
            return ShadeFn([=](double px, double py) {
                double fx = inv.a * px + inv.c * py + inv.e, fy = inv.b * px + inv.d * py + inv.f;
                // Largest t with |p − c(t)| = r(t) and r(t) ≥ 0 (two-point conical gradient).
                double cdx = cx1 - cx0, cdy = cy1 - cy0, dr = r1 - r0;
                double pdx = fx - cx0, pdy = fy - cy0;
                double a = cdx * cdx + cdy * cdy - dr * dr;
                double b = pdx * cdx + pdy * cdy + r0 * dr;
                double c = pdx * pdx + pdy * pdy - r0 * r0;
                double t;
                if (std::abs(a) < 1e-12) {
                    if (b == 0)
                        return std::array<double, 4>{0, 0, 0, 0};
                    t = c / (2 * b);
                } else {
                    double disc = b * b - a * c;
                    if (disc < 0)
                        return std::array<double, 4>{0, 0, 0, 0};
                    double sq = std::sqrt(disc);
                    t = (b + sq) / a;
                    if (r0 + t * dr < 0)
                        t = (b - sq) / a;
                }
                if (r0 + t * dr < 0)
                    return std::array<double, 4>{0, 0, 0, 0};
                return colourAt(stopsCopy, t, extend);
            });
        }
        if (p.format == FT_COLR_PAINTFORMAT_SWEEP_GRADIENT) {
            FT_ColorLine line = p.u.sweep_gradient.colorline;
            auto s = stops(line);
            if (!s)
                return std::nullopt;
            double cx = fixed(p.u.sweep_gradient.center.x), cy = fixed(p.u.sweep_gradient.center.y);
            double start = fixed(p.u.sweep_gradient.start_angle) * 180.0;
            double end = fixed(p.u.sweep_gradient.end_angle) * 180.0;
            FT_PaintExtend extend = line.extend;
            auto stopsCopy = *s;
            return ShadeFn([=](double px, double py) {
                double fx = inv.a * px + inv.c * py + inv.e, fy = inv.b * px + inv.d * py + inv.f;
                double angle = std::atan2(fy - cy, fx - cx) * 180.0 / M_PI;
                if (angle < 0)
                    angle += 360;
                if (end == start)
                    return std::array<double, 4>{0, 0, 0, 0};
                return colourAt(stopsCopy, (angle - start) / (end - start), extend);
            });
        }
        fail({Kind::Malformed});
        return std::nullopt;
    }

    void paint(FT_OpaquePaint opaque, const Affine& m, Layer* out, const std::vector<std::uint8_t>* mask, Box clip,
               unsigned depth) {
        if (error)
            return;
        if (depth >= request_.depthLimit) {
            fail({Kind::Depth});
            return;
        }
        FT_COLR_Paint p;
        if (!FT_Get_Paint(face_, opaque, &p)) {
            fail({Kind::Malformed});
            return;
        }
        switch (p.format) {
        case FT_COLR_PAINTFORMAT_COLR_LAYERS: {
            FT_LayerIterator it = p.u.colr_layers.layer_iterator;
            FT_OpaquePaint child{};
            while (!error && FT_Get_Paint_Layers(face_, &it, &child))
                paint(child, m, out, mask, clip, depth + 1);
            return;
        }
        case FT_COLR_PAINTFORMAT_SOLID:
        case FT_COLR_PAINTFORMAT_LINEAR_GRADIENT:
        case FT_COLR_PAINTFORMAT_RADIAL_GRADIENT:
        case FT_COLR_PAINTFORMAT_SWEEP_GRADIENT: {
            auto shade = shadeOf(p, m);
            if (!shade)
                return;
            fillRegion(out, mask, clip, *shade);
            return;
        }
        case FT_COLR_PAINTFORMAT_GLYPH: {
            if (!charge(1))
                return;
            // Clip by the glyph outline, then paint the child inside it.
            std::vector<FT_Vector> points;
            std::vector<char> tags;
            std::vector<short> contours;
            Box bounds;
            if (!transformedOutline(p.u.glyph.glyphID, m, points, tags, contours, bounds))
                return;
            ++clipPushes;
            Box inner = bounds.intersect(clip);
            if (!drawing_) {
                measureInk(inner, p.u.glyph.paint, m, depth);
                return;
            }
            std::vector<std::uint8_t> coverage(std::size_t(width_) * height_, 0);
            if (!points.empty()) {
                FT_Outline outline{};
                outline.n_points = short(points.size());
                outline.n_contours = short(contours.size());
                outline.points = points.data();
                outline.tags = tags.data();
                outline.contours = contours.data();
                if (!glyph_raster::detail::fillOutlineCoverage(face_->glyph->library, &outline, coverage.data(),
                                                               width_, height_)) {
                    fail({Kind::OutlineFailed});
                    return;
                }
            }
            if (mask != nullptr)
                for (std::size_t i = 0; i < coverage.size(); ++i)
                    coverage[i] = std::uint8_t((coverage[i] * (*mask)[i] + 127) / 255);
            paint(p.u.glyph.paint, m, out, &coverage, inner, depth + 1);
            return;
        }
        case FT_COLR_PAINTFORMAT_COLR_GLYPH: {
            FT_UInt id = p.u.colr_glyph.glyphID;
            if (!colrGlyphPath_.insert(id).second) {
                fail({Kind::Cycle});
                return;
            }
            FT_OpaquePaint root{};
            if (!FT_Get_Color_Glyph_Paint(face_, id, FT_COLOR_NO_ROOT_TRANSFORM, &root)) {
                fail({Kind::GlyphNotFound, std::uint32_t(id)});
                return;
            }
            paint(root, m, out, mask, clip, depth + 1);
            colrGlyphPath_.erase(id);
            return;
        }
        case FT_COLR_PAINTFORMAT_TRANSFORM: {
            const FT_Affine23& t = p.u.transform.affine;
            Affine local{fixed(t.xx), fixed(t.yx), fixed(t.xy), fixed(t.yy), fixed(t.dx), fixed(t.dy)};
            transformed(p.u.transform.paint, m, local, out, mask, clip, depth);
            return;
        }
        case FT_COLR_PAINTFORMAT_TRANSLATE:
            transformed(p.u.translate.paint, m, {1, 0, 0, 1, fixed(p.u.translate.dx), fixed(p.u.translate.dy)}, out,
                        mask, clip, depth);
            return;
        case FT_COLR_PAINTFORMAT_SCALE: {
            double sx = fixed(p.u.scale.scale_x), sy = fixed(p.u.scale.scale_y);
            double cx = fixed(p.u.scale.center_x), cy = fixed(p.u.scale.center_y);
            transformed(p.u.scale.paint, m, {sx, 0, 0, sy, cx - sx * cx, cy - sy * cy}, out, mask, clip, depth);
            return;
        }
        case FT_COLR_PAINTFORMAT_ROTATE: {
            double a = fixed(p.u.rotate.angle) * M_PI;
            double cx = fixed(p.u.rotate.center_x), cy = fixed(p.u.rotate.center_y);
            double c = std::cos(a), s = std::sin(a);
            transformed(p.u.rotate.paint, m, {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy}, out, mask,
                        clip, depth);
            return;
        }
        case FT_COLR_PAINTFORMAT_SKEW: {
            double tx = std::tan(fixed(p.u.skew.x_skew_angle) * M_PI);
            double ty = std::tan(fixed(p.u.skew.y_skew_angle) * M_PI);
            double cx = fixed(p.u.skew.center_x), cy = fixed(p.u.skew.center_y);
            // x' = x − tan(x angle)·y, y' = tan(y angle)·x + y, about the centre.
            transformed(p.u.skew.paint, m, {1, ty, -tx, 1, tx * cy, -ty * cx}, out, mask, clip, depth);
            return;
        }
        case FT_COLR_PAINTFORMAT_COMPOSITE: {
            if (!charge(1))
                return;
            if (!drawing_) {
                paint(p.u.composite.backdrop_paint, m, nullptr, nullptr, clip, depth + 1);
                paint(p.u.composite.source_paint, m, nullptr, nullptr, clip, depth + 1);
                return;
            }
            Layer backdrop(std::size_t(width_) * height_ * 4, 0.0f), source(backdrop.size(), 0.0f);
            paint(p.u.composite.backdrop_paint, m, &backdrop, nullptr, clip, depth + 1);
            paint(p.u.composite.source_paint, m, &source, nullptr, clip, depth + 1);
            if (error || out == nullptr)
                return;
            FT_Composite_Mode mode = p.u.composite.composite_mode;
            for (std::size_t i = 0; i < std::size_t(width_) * height_; ++i) {
                auto c = composite(mode, &source[i * 4], &backdrop[i * 4]);
                double cov = mask ? (*mask)[i] / 255.0 : 1.0;
                float* o = out->data() + i * 4;
                for (int k = 0; k < 4; ++k)
                    c[k] *= cov;
                for (int k = 0; k < 4; ++k)
                    o[k] = float(c[k] + o[k] * (1 - c[3]));
            }
            return;
        }
        default:
            fail({Kind::Malformed});
            return;
        }
    }

    void transformed(FT_OpaquePaint child, const Affine& m, const Affine& local, Layer* out,
                     const std::vector<std::uint8_t>* mask, Box clip, unsigned depth) {
        if (!charge(1))
            return;
        paint(child, multiply(m, local), out, mask, clip, depth + 1);
    }

    // The measure pass: the ink of a glyph clip is its box once something fills inside it.
    void measureInk(Box inner, FT_OpaquePaint child, const Affine& m, unsigned depth) {
        Box saved = ink;
        ink = Box{};
        bool outer = filledInMeasure_;
        filledInMeasure_ = false;
        paint(child, m, nullptr, nullptr, inner, depth + 1);
        bool filled = filledInMeasure_;
        filledInMeasure_ = outer;
        Box childInk = ink;
        ink = saved;
        if (!filled && childInk.empty())
            return;
        Box kept = filled ? inner : childInk.intersect(inner);
        if (callerClip_) {
            Box cut = kept.intersect(*callerClip_);
            if (!kept.empty() && (cut.x0 > kept.x0 || cut.y0 > kept.y0 || cut.x1 < kept.x1 || cut.y1 < kept.y1))
                clipped = true;
            kept = cut;
        }
        if (kept.empty())
            return;
        ink.merge(kept);
        double area = (std::ceil(kept.x1) - std::floor(kept.x0)) * (std::ceil(kept.y1) - std::floor(kept.y0));
        std::uint64_t add = !(area > 0) ? 0 : area >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(area);
        if (__builtin_add_overflow(shadingWork, add, &shadingWork))
            shadingWork = std::numeric_limits<std::uint64_t>::max();
    }

    bool filledInMeasure_ = false;

};

} // namespace

std::shared_ptr<const FaceCache> ColrRasterizer::face(const ColrFontRef& font) {
    // 1-2. Linear search, least recently used first.
    for (std::size_t i = 0; i < faces_.size(); ++i) {
        auto& f = faces_[i];
        if (f->faceIndex == font.faceIndex && f->length == font.length && f->data == font.data &&
            f->generation == generation_) {
            auto hit = f;
            faces_.erase(faces_.begin() + std::ptrdiff_t(i));
            faces_.push_back(hit);
            return hit;
        }
    }
    // 3. A new entry with CPAL palette 0.
    auto entry = std::make_shared<FaceCache>();
    {
        OwnedFace opened(font, {});
        entry->palette = readPalette(opened.face);
    }
    entry->data = font.data;
    entry->length = font.length;
    entry->generation = generation_;
    entry->serial = ++faceCounter_;
    entry->faceIndex = font.faceIndex;
    faces_.push_back(entry);
    // 4. Evict the least recently used past 8, with its preflight and memo entries.
    if (faces_.size() > 8) {
        std::uint64_t evicted = faces_.front()->serial;
        faces_.erase(faces_.begin());
        preflight_.erase(evicted);
        for (auto it = bitmapMemo_.begin(); it != bitmapMemo_.end();)
            it = std::get<0>(it->first) == evicted ? bitmapMemo_.erase(it) : std::next(it);
    }
    return entry;
}

bool colrHasGlyph(FT_Face face, std::uint32_t glyphId) {
    FT_OpaquePaint root{};
    if (FT_Get_Color_Glyph_Paint(face, glyphId, FT_COLOR_NO_ROOT_TRANSFORM, &root))
        return true;
    FT_LayerIterator it{};
    FT_UInt layer = 0, colour = 0;
    return FT_Get_Color_Glyph_Layer(face, glyphId, &layer, &colour, &it) != 0;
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
    std::optional<OwnedFace> owned;
    FT_Face face = callerFace;
    if (face == nullptr) {
        owned.emplace(request.font, request.coordinates);
        face = owned->face;
    }
    if (face == nullptr)
        return ColrRasterError{Kind::MissingTable};

    // 4-5. The colour glyph.
    auto colr = loadTable(face, FT_MAKE_TAG('C', 'O', 'L', 'R'));
    if (colr.size() < 14)
        return ColrRasterError{Kind::MissingTable};
    FT_OpaquePaint root{};
    bool v1 = FT_Get_Color_Glyph_Paint(face, request.glyphId, FT_COLOR_NO_ROOT_TRANSFORM, &root) != 0;
    bool v0 = false;
    if (!v1) {
        FT_LayerIterator it{};
        FT_UInt layer = 0, colour = 0;
        v0 = FT_Get_Color_Glyph_Layer(face, request.glyphId, &layer, &colour, &it) != 0;
    }
    if (!v1 && !v0) {
        std::uint32_t version = std::uint32_t(colr[0] << 8 | colr[1]);
        if (version != 0 && colr.size() >= 18) {
            std::uint64_t list = std::uint32_t(colr[14]) << 24 | std::uint32_t(colr[15]) << 16 |
                                 std::uint32_t(colr[16]) << 8 | colr[17];
            if (list != 0 && list + 4 <= colr.size()) {
                std::uint64_t n = std::uint32_t(colr[list]) << 24 | std::uint32_t(colr[list + 1]) << 16 |
                                  std::uint32_t(colr[list + 2]) << 8 | colr[list + 3];
                std::uint64_t lo = 0, hi = std::min<std::uint64_t>(n, (colr.size() - list - 4) / 6);
                while (lo < hi) {
                    std::uint64_t mid = (lo + hi) / 2, at = list + 4 + 6 * mid;
                    std::uint32_t id = std::uint32_t(colr[at] << 8 | colr[at + 1]);
                    if (id == request.glyphId)
                        return ColrRasterError{Kind::Malformed};
                    if (id < request.glyphId)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
            }
        }
        return ColrNone{};
    }

    // 6. Preflight of the raw graph.
    if (auto e = detail::preflightPaintGraph(colr, request.glyphId, request.operationLimit,
                                             rasterizer.preflightEntry(cache->serial), cache->serial))
        return *e;

    // 7-9. Units per em and the glyph transform.
    auto head = loadTable(face, FT_MAKE_TAG('h', 'e', 'a', 'd'));
    if (head.size() <= 53)
        return ColrRasterError{Kind::MissingTable};
    std::uint32_t unitsPerEm = std::uint32_t(head[18] << 8 | head[19]);
    if (unitsPerEm == 0)
        return ColrRasterError{Kind::MissingTable};
    double scale = double(request.size) / unitsPerEm;
    double k = std::tan(double(request.skew) * 0.017453292519943295);
    if (!std::isfinite(scale) || !std::isfinite(k))
        return ColrRasterError{Kind::InvalidRequest};
    Affine glyph{scale, 0, k * scale, -scale, double(request.offsetX), -double(request.offsetY)};
    Affine m = multiply(transform, glyph);

    std::optional<Box> callerClip;
    if (clip)
        callerClip = Box{clip->x0, clip->y0, clip->x1, clip->y1};

    // 10. Measure pass.
    Painter measure(face, request, cache->palette, callerClip);
    if (v1)
        measure.paintRoot(root, m, nullptr);
    else
        measure.paintLayersV0(request.glyphId, m, nullptr);
    if (measure.error)
        return *measure.error;
    std::uint64_t budget64 = 0;
    bool budget64Overflow = __builtin_mul_overflow(std::uint64_t(request.pixelBudget), 64ull, &budget64);
    if (!budget64Overflow && measure.shadingWork > budget64)
        return ColrRasterError{Kind::OverBudget};

    // 11. Nothing painted.
    if (measure.ink.empty()) {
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
        auto keep = [](double v, double r) { return std::isnan(r) ? v : r; };
        x0 = keep(x0, std::max(x0, callerClip->x0));
        y0 = keep(y0, std::max(y0, callerClip->y0));
        x1 = keep(x1, std::min(x1, callerClip->x1));
        y1 = keep(y1, std::min(y1, callerClip->y1));
        x1 = std::max(x1, x0);
        y1 = std::max(y1, y0);
    }
    x0 = std::floor(x0), y0 = std::floor(y0), x1 = std::ceil(x1), y1 = std::ceil(y1);

    // 13. Range.
    double width = x1 - x0, height = y1 - y0;
    if (!(x0 >= -2147483648.0 && x0 <= 2147483647.0) || !(y0 > -2147483648.0 && y0 <= 2147483647.0) ||
        !(width >= 1 && width <= 65535) || !(height >= 1 && height <= 65535))
        return ColrRasterError{Kind::OverBudget};

    // 14. Admission against the pixel budget.
    std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    std::uint64_t clips = std::max<std::uint64_t>(1, measure.clipPushes);
    std::uint64_t pc = 0, budget4 = 0;
    bool budget4Overflow = __builtin_mul_overflow(std::uint64_t(request.pixelBudget), 4ull, &budget4);
    if (__builtin_mul_overflow(pixels, clips, &pc) || (!budget4Overflow && pc > budget4) || pc >= (1ull << 60))
        return ColrRasterError{Kind::OverBudget};
    std::uint64_t heavy = 0;
    std::uint64_t cap = std::min<std::uint64_t>(budget64Overflow ? ~0ull : budget64, 1073741824ull);
    if (__builtin_mul_overflow(pc, 16ull, &heavy) || __builtin_add_overflow(heavy, measure.shadingWork, &heavy) ||
        heavy > cap)
        return ColrRasterError{Kind::OverBudget};

    // 15-17. Render pass into the region.
    auto w = std::uint32_t(width), h = std::uint32_t(height);
    Painter render(face, request, cache->palette, std::nullopt);
    render.setRegion(w, h);
    Layer layer(std::size_t(w) * h * 4, 0.0f);
    Affine shifted = multiply(Affine{1, 0, 0, 1, -x0, -y0}, m);
    if (v1)
        render.paintRoot(root, shifted, &layer);
    else
        render.paintLayersV0(request.glyphId, shifted, &layer);
    if (render.error)
        return *render.error;

    // 18. The image.
    ColrImage image;
    image.width = w;
    image.height = h;
    image.left = std::int32_t(x0);
    image.top = std::int32_t(-y0);
    image.usesForeground = measure.usesForeground;
    image.clipped = measure.clipped;
    image.pixels.resize(layer.size());
    for (std::size_t i = 0; i < layer.size(); ++i)
        image.pixels[i] = std::uint8_t(std::clamp(std::lround(layer[i] * 255.0f), 0l, 255l));
    return image;
}

} // namespace ui_web::colr_raster
