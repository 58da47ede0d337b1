/*
 * Turns one display item into the 256-byte uniform its draw reads, and then judges from a filled
 * uniform which cheaper shader variant may draw it. paintUniform fills the general fields first
 * and then overwrites some slots by item kind, so what a slot means depends on the kind.
 * plainPaint, commonPaint and clipNodesMayCut read those same slots back and must change together
 * with the filling. Doubles pass through narrow on their way into the uniform, so a value a float
 * can't hold throws instead of reaching the GPU.
 */
#include "PaintUniforms.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace tovarin::dom_compositor::detail {
namespace {

using dom_core::DisplayItem;
using dom_core::DisplayItemKind;

// Held as a double so that range checks happen before the conversion.
constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());

// All the overloads end here, so one NaN in a rect, colour or radius makes the whole fill throw.
Vec4 vec(double x, double y, double z, double w) {
    return {narrow(x), narrow(y), narrow(z), narrow(w)};
}
Vec4 vec(const dom_core::CssRect& r) {
    return vec(r.x, r.y, r.width, r.height);
}
Vec4 vec(const dom_core::CssColor& c) {
    return vec(c.r, c.g, c.b, c.a);
}
Vec4 vec(const std::array<double, 4>& v) {
    return vec(v[0], v[1], v[2], v[3]);
}

// Vertical radii with each missing one taken from its horizontal radius.
std::array<double, 4> verticalOrHorizontal(const std::array<double, 4>& h, const std::array<double, 4>& v) {
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = v[i] >= 0.0 ? v[i] : h[i];
    }
    return out;
}

} // namespace

// The test comes before the cast because converting a double beyond float's range is undefined
// behaviour.
float narrow(double value) {
    if (!std::isfinite(value) || std::fabs(value) > kFloatMax) {
        throw std::runtime_error("DOM compositor value is outside float range");
    }
    return static_cast<float>(value);
}

// NaN is handled apart since clamping compares, and NaN has no order. Infinities end at the
// largest finite float of their sign.
float clampToFloat(double value) noexcept {
    if (std::isnan(value)) {
        return 0.0f;
    }
    return static_cast<float>(std::clamp(value, -kFloatMax, kFloatMax));
}

// Negative spread just shrinks the radius, down to 0. Under a positive spread a radius above the
// spread grows by all of it, while a smaller one grows by less, so that a sharp corner stays
// sharp: radius 0 gives 0. With radius 5, spread 10 and extent 100, t is 0.1, k is 0.999 and q is
// 0.5, which gives 5 + 10 * (1 - 0.125 * 0.999), about 13.75 instead of 15.
double shadowRadius(double radius, double spread, double extent) {
    const double r = radius > 0.0 ? radius : 0.0;
    const double s = spread;
    if (!(s > 0.0)) {
        return std::max(r + s, 0.0);
    }
    if (r > s) {
        return r + s;
    }
    double k = 1.0;
    if (extent > 0.0) {
        // The share of the side that two such corners take up. The more of it they fill, the
        // closer the result comes to the full radius + spread, and past the whole side it is just
        // that.
        const double t = 2.0 * r / extent;
        if (t > 1.0) {
            return r + s;
        }
        k = 1.0 - t * t * t;
    }
    const double q = 1.0 - r / s;
    return r + s * (1.0 - q * q * q * k);
}

// The checkmark flag wins over the item's kind. Kinds without a case of their own share 0, the
// number plainPaint and commonPaint take for a plain shape.
std::uint32_t paintKind(const DisplayItem& item) {
    if ((item.flags & dom_core::kDisplayItemFlagCheckmark) != 0) {
        return 6;
    }
    switch (item.kind) {
    case DisplayItemKind::Border:
        return 1;
    case DisplayItemKind::BoxShadow:
        return 2;
    case DisplayItemKind::RadialGradient:
        return 3;
    case DisplayItemKind::ConicGradient:
        return 4;
    case DisplayItemKind::LinearGradient:
        return 5;
    default:
        return 0;
    }
}

// Exact comparison with zero is enough, as these slots hold zeros written as such, not computed
// near-zeros.
bool plainPaint(const PaintUniform& u, bool textured) noexcept {
    const auto zero = [](const Vec4& v) {
        return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f;
    };
    // Clip node, transform node and glyph; the effect node only scales the opacity.
    if (u.roundedClip[0] != 0.0f || u.roundedClip[1] != 0.0f || u.roundedClip[3] != 0.0f) {
        return false;
    }
    // Radii both ways: the vertical ones are the border widths' slot for these paints.
    if (!zero(u.radii) || !zero(u.borderWidths)) {
        return false;
    }
    // Textured draws are told by the mask field and shapes by the paint kind.
    return textured ? u.texturePaint[2] == 0.0f : u.viewportKindOpacity[2] == 0.0f;
}

bool commonPaint(const PaintUniform& u, bool textured) noexcept {
    // The shader's own tests, where its full paint branches off; corners are elliptical where the
    // vertical radii are not the horizontal ones.
    const auto circular = [](const Vec4& radii, const Vec4& radiiY) {
        return radii[0] == radiiY[0] && radii[1] == radiiY[1] && radii[2] == radiiY[2] &&
               radii[3] == radiiY[3];
    };
    if (!textured) {
        const float kind = u.viewportKindOpacity[2];
        // For kind 0 the borderWidths slot holds the vertical radii, as paintUniform leaves it.
        if (kind == 0.0f) {
            return circular(u.radii, u.borderWidths);
        }
        // Borders whose four sides are solid (style code 0), the inner corners as the shader makes them.
        if (kind != 1.0f ||
            !(u.stops[0] < 0.5f && u.stops[1] < 0.5f && u.stops[2] < 0.5f && u.stops[3] < 0.5f) ||
            !circular(u.radii, u.sourceRect)) {
            return false;
        }
        const Vec4& w = u.borderWidths;
        // Round outer corners can still have elliptical inner ones when adjoining sides differ.
        // Radius 10 with a left side of 2 and a top side of 4 leaves 8 by 6, so the border needs
        // the full paint; widths beyond the radius leave 0 both ways and pass.
        const auto inner = [](float r, float side) { return std::max(0.0f, r - side); };
        const Vec4 innerRadii{inner(u.radii[0], w[3]), inner(u.radii[1], w[1]), inner(u.radii[2], w[1]),
                              inner(u.radii[3], w[3])};
        const Vec4 innerRadiiY{inner(u.sourceRect[0], w[0]), inner(u.sourceRect[1], w[0]),
                               inner(u.sourceRect[2], w[2]), inner(u.sourceRect[3], w[2])};
        return circular(innerRadii, innerRadiiY);
    }
    if (u.roundedClip[3] > 0.5f || !circular(u.radii, u.borderWidths)) {
        return false; // a glyph run, or elliptical corners
    }
    // Values above 3.5 are composites, for which paint[0] tells of a mask; between 0.5 and 3.5
    // paint[1] is the blur. The order of the two tests matters, since a composite would pass the
    // second one's kind check too.
    const float kind = u.texturePaint[2];
    if (kind > 3.5f) {
        return !(u.paint[0] > 0.5f); // a composite under a mask
    }
    return !(kind > 0.5f && u.paint[1] > 0.0f); // a blurred text mask
}

// Errs towards true: a needless walk costs time, while a wrong false would lose a cut. Walks from
// the draw's node up through its parents and answers false only if the draw lies well inside each
// of them.
bool clipNodesMayCut(const PaintUniform& u, std::span<const RoundedClipNode> nodes) noexcept {
    // Node indices count from 1, and 0 means no clip node.
    const float first = u.roundedClip[0];
    if (first == 0.0f) {
        return false;
    }
    // The walk tests screen points in each node's space: only the page's own space is told here.
    if (u.roundedClip[1] != 0.0f || !(first >= 1.0f && first <= static_cast<float>(nodes.size())) ||
        first != std::floor(first)) {
        return true;
    }
    // What the draw paints: its rect, the edges' ramp of half a device pixel beyond it, and a pixel
    // more for rounding.
    constexpr float kReach = 1.0f;
    const float left = u.rect[0] - kReach;
    const float top = u.rect[1] - kReach;
    const float right = u.rect[0] + u.rect[2] + kReach;
    const float bottom = u.rect[1] + u.rect[3] + kReach;
    // Catches negative sizes as well as NaN and infinite edges, with which the containment tests
    // below would mean nothing.
    if (!(right >= left && bottom >= top && std::isfinite(right) && std::isfinite(bottom))) {
        return true;
    }
    // Parents precede their children, so the chain ends.
    for (auto index = static_cast<std::uint32_t>(first); index != 0;) {
        if (index > nodes.size()) {
            return true;
        }
        const RoundedClipNode& n = nodes[index - 1];
        // A transformed node can't be compared in page space. A parent index that isn't lower than
        // the node's own is refused, which keeps the loop from running forever on a cycle.
        if (n.parentAndPadding[1] != 0 || n.parentAndPadding[0] >= index) {
            return true;
        }
        float radius = 0.0f;
        if (n.parentAndPadding[2] == 0) {
            for (std::size_t i = 0; i < 4; ++i) {
                // Checked one by one because a NaN could get lost in the comparisons of std::max.
                if (!std::isfinite(n.radii[i]) || !std::isfinite(n.radiiY[i])) {
                    return true;
                }
                // The largest radius of all corners stands for each of them, which can only make
                // the test stricter.
                radius = std::max({radius, n.radii[i], n.radiiY[i]});
            }
        }
        // A rounded node cuts nothing in the band between its corners either way, a pixel inside
        // its edges.
        const float x0 = n.bounds[0];
        const float y0 = n.bounds[1];
        const float x1 = x0 + n.bounds[2];
        const float y1 = y0 + n.bounds[3];
        const auto within = [&](float insetX, float insetY) {
            return left >= x0 + insetX && right <= x1 - insetX && top >= y0 + insetY && bottom <= y1 - insetY;
        };
        // For a node of 100 by 50 at the origin with radius 10, the draw with its reach must fit x
        // 11 to 89 and y 1 to 49, or x 1 to 99 and y 11 to 39. A draw of 40 by 30 at (20, 5)
        // reaches from (19, 4) to (61, 36) and fits the first.
        if (!(within(radius + kReach, kReach) || within(kReach, radius + kReach))) {
            return true;
        }
        index = n.parentAndPadding[0];
    }
    return false;
}

// Each segment covers three intervals between stops, so this is (n - 1) / 3 rounded up: 5 and 7
// stops need 2 segments, 8 need 3. Tables of up to four stops, empty ones included, take one.
std::size_t gradientSegmentCount(const DisplayItem& item) noexcept {
    const std::size_t n = item.gradientStopTable.size();
    return n <= 4 ? 1 : (n - 1 + 2) / 3;
}

void applyGradientSegment(const DisplayItem& item, std::size_t segment, PaintUniform& u) {
    const std::vector<dom_core::GradientStop>& table = item.gradientStopTable;
    // Short tables leave the uniform as it is, with the item's own colours and gradientStops.
    if (table.size() <= 4) {
        return;
    }
    const std::size_t last = table.size() - 1;
    const std::size_t first = std::min(3 * segment, last);
    const auto stop = [&](std::size_t j) -> const dom_core::GradientStop& {
        // Past the table's end the last stop repeats. With 5 stops, segment 1 starts at stop 3 and
        // holds stops 3, 4, 4 and 4.
        return table[std::min(first + j, last)];
    };
    u.color0 = vec(stop(0).color);
    u.color1 = vec(stop(1).color);
    u.color2 = vec(stop(2).color);
    u.color3 = vec(stop(3).color);
    u.stops = vec(stop(0).position, stop(1).position, stop(2).position, stop(3).position);
    // Stands for an open end. Infinity would not do, because narrow throws on it.
    constexpr double kOpen = 1e30;
    const bool lastSegment = segment + 1 >= gradientSegmentCount(item);
    // Takes over paint[0] and the whole texturePaint slot: where the segment starts and ends, then
    // the start and length of the whole table. With 5 stops, segment 0 draws up to stop 3 and
    // segment 1 from there on, so the two meet without overlapping ranges.
    u.paint[0] = 1.0f;
    u.texturePaint = vec(segment == 0 ? -kOpen : stop(0).position, lastSegment ? kOpen : stop(3).position,
                         table.front().position, table.back().position - table.front().position);
}

// The order of the steps counts: geometry first, then the general slots, then the slots that
// shadows, borders and gradients reuse. Moving a general assignment below the kind-specific part
// would wipe out what that part wrote.
PaintUniform paintUniform(const DisplayItem& item, const dom_core::DisplayList& list,
                          const TextureFacts& texture) {
    PaintUniform u;
    u.viewportKindOpacity = vec(list.width, list.height, paintKind(item), item.opacity);

    dom_core::CssRect rect = item.bounds;
    dom_core::CssRect src = item.sourceRect;
    std::array<double, 4> h = item.radii.horizontal;
    std::array<double, 4> v = item.radii.vertical;
    // A mask is drawn at its raster's own size and place, not the item's bounds: 200 texels at
    // scale 2 cover 100 units, and a raster origin of -4 shifts the rect by -2. Without a raster
    // scale of its own the list's is used.
    if (texture.maskTexture && texture.textureWidth != 0 && texture.textureHeight != 0) {
        const double s = texture.rasterScale > 0.0 ? texture.rasterScale : list.rasterScale;
        rect = {item.bounds.x + texture.rasterOrigin.x / s, item.bounds.y + texture.rasterOrigin.y / s,
                texture.textureWidth / s, texture.textureHeight / s};
    }
    if (texture.maskTexture && item.blurRadius > 0.0) {
        const double b = item.blurRadius;
        // At least 1, so that an empty rect doesn't divide by zero below.
        const double w = std::max(rect.width, 1.0);
        const double hh = std::max(rect.height, 1.0);
        rect = {rect.x - 2 * b, rect.y - 2 * b, rect.width + 4 * b, rect.height + 4 * b};
        // The source rect grows in the same proportion as the drawn one, so the mask's content
        // stays in place. Blur 5 on a width of 100 gives a rect of 120 starting 10 earlier, and a
        // source width of 1 becomes 1.2 starting at -0.1. The origin moves first because it needs
        // the width from before the scaling.
        src.x -= (2 * b / w) * src.width;
        src.y -= (2 * b / hh) * src.height;
        src.width *= (w + 4 * b) / w;
        src.height *= (hh + 4 * b) / hh;
    }
    const bool shadow = item.kind == DisplayItemKind::BoxShadow;
    const bool inset = shadow && (item.flags & dom_core::kDisplayItemFlagInsetShadow) != 0;
    if (shadow) {
        const double s = item.spreadRadius;
        const dom_core::CssRect& b = item.bounds;
        const double ox = item.shadowOffset.x;
        const double oy = item.shadowOffset.y;
        dom_core::CssRect caster;
        double e = s;
        // An outer caster is the box moved by the offset and grown by the spread: 50 by 20 at (10,
        // 10) with offset (2, 3) and spread 4 gives 58 by 28 at (8, 9). An inset one shrinks
        // instead, and its radii with it, hence the negated e. Sizes stop at 0 when the spread
        // eats the box up.
        if (!inset) {
            caster = {b.x + ox - s, b.y + oy - s, std::max(b.width + 2 * s, 0.0),
                      std::max(b.height + 2 * s, 0.0)};
        } else {
            caster = {b.x + ox + s, b.y + oy + s, std::max(b.width - 2 * s, 0.0),
                      std::max(b.height - 2 * s, 0.0)};
            e = -s;
        }
        src = caster;
        std::array<double, 4> ch{};
        std::array<double, 4> cv{};
        // With no vertical radius given, the corners stay circular: one radius is computed against
        // the longer side, and the negative vertical values are kept so that verticalOrHorizontal
        // later copies the adjusted horizontal ones. Otherwise each axis is adjusted against its
        // own side.
        const bool noneGiven = v[0] < 0 && v[1] < 0 && v[2] < 0 && v[3] < 0;
        for (std::size_t i = 0; i < 4; ++i) {
            if (noneGiven) {
                ch[i] = shadowRadius(h[i], e, std::max(b.width, b.height));
                cv[i] = v[i];
            } else {
                const double vi = v[i] >= 0.0 ? v[i] : h[i];
                ch[i] = shadowRadius(h[i], e, b.width);
                cv[i] = shadowRadius(vi, e, b.height);
            }
        }
        h = ch;
        v = cv;
        // An inset shadow paints inside the box, so its rect needs no margin.
        if (!inset) {
            // Three sigma of the blur (sigma is half the blur radius) and a pixel for the edge.
            const double m = 1.5 * std::max(item.blurRadius, 0.0) + 1.0;
            rect = {caster.x - m, caster.y - m, caster.width + 2 * m, caster.height + 2 * m};
        }
    }
    u.rect = vec(rect);
    u.clip = vec(item.clip);
    u.radii = vec(h);

    u.color0 = vec(item.primaryColor);
    // Without the flag for per-side colours the four sides share the primary colour, whatever the
    // item's other colours hold.
    if (item.kind == DisplayItemKind::Border &&
        (item.flags & dom_core::kDisplayItemFlagPerSideBorderColors) == 0) {
        u.color1 = u.color2 = u.color3 = u.color0;
    } else {
        u.color1 = vec(item.secondaryColor);
        u.color2 = vec(item.tertiaryColor);
        u.color3 = vec(item.quaternaryColor);
    }
    // paint[0] stays 0 here; applyGradientSegment sets it to 1 for a long gradient. The angle goes
    // from degrees to radians.
    u.paint = vec(0.0, item.blurRadius, item.spreadRadius, item.gradientAngle * std::numbers::pi / 180.0);

    const bool canvas = item.kind == DisplayItemKind::Canvas;
    double premultipliedSource = 0.0;
    double unpremultiplySafe = 0.0;
    // Where alpha is 1 throughout, straight and premultiplied colours are equal, so an opaque
    // image counts as premultiplied however it is stored.
    if (item.image && item.image->opaque) {
        premultipliedSource = 1.0;
        unpremultiplySafe = item.image->premultipliedAlpha ? 1.0 : 0.0;
    }
    u.texturePaint =
        vec(unpremultiplySafe, canvas ? 1.0 : 0.0, texture.maskTexture ? 1.0 : 0.0, premultipliedSource);
    u.stops = vec(item.gradientStops);
    u.sourceRect = vec(src);
    // The last component, which commonPaint reads as the glyph mark, starts at 0.
    u.roundedClip = vec(item.roundedClipNode, item.transformNode, item.effectNode, 0.0);
    u.device =
        vec(list.rasterScale, (item.flags & dom_core::kDisplayItemFlagRepeatingGradient) != 0 ? 1.0 : 0.0,
            inset ? 1.0 : 0.0, 0.0);
    const bool tableExtended = (item.flags & dom_core::kDisplayItemFlagTableExtendedGradient) != 0;
    if (item.kind == DisplayItemKind::BackgroundImage || tableExtended) {
        // The repeat axes are stored inverted: 0 repeats and 1 doesn't.
        u.layer = vec((item.flags & dom_core::kDisplayItemFlagRepeatX) != 0 ? 0.0 : 1.0,
                      (item.flags & dom_core::kDisplayItemFlagRepeatY) != 0 ? 0.0 : 1.0,
                      tableExtended ? 1.0 : 0.0, 0.0);
    }
    // A shadow needs two rounded boxes. The caster has its rect in sourceRect, its horizontal
    // radii in radii and its vertical ones in stops; the item's own box goes into layer, with its
    // radii in borderWidths and texturePaint.
    if (shadow) {
        u.layer = vec(item.bounds);
        u.borderWidths = vec(item.radii.horizontal);
        u.texturePaint = vec(verticalOrHorizontal(item.radii.horizontal, item.radii.vertical));
        u.stops = vec(verticalOrHorizontal(h, v));
    } else if (item.kind == DisplayItemKind::Border) {
        // The widths take the slot where other paints keep vertical radii, so those move to
        // sourceRect and the style codes to stops, where commonPaint looks for them.
        u.borderWidths = vec(item.borderWidths);
        u.sourceRect = vec(verticalOrHorizontal(h, v));
        const auto code = [&](std::size_t i) { return static_cast<double>(item.borderStyles[i]); };
        u.stops = vec(code(0), code(1), code(2), code(3));
    } else {
        u.borderWidths = vec(verticalOrHorizontal(h, v));
    }
    // Explicit radii replace the blur and spread written above; both must be positive, or neither
    // is used.
    if (item.kind == DisplayItemKind::RadialGradient && item.radialRadii.x > 0.0 && item.radialRadii.y > 0.0) {
        u.paint[1] = narrow(item.radialRadii.x);
        u.paint[2] = narrow(item.radialRadii.y);
    }
    // A long gradient is drawn from its last segment here; the compositor draws the others first.
    applyGradientSegment(item, gradientSegmentCount(item) - 1, u);
    return u;
}

} // namespace tovarin::dom_compositor::detail
