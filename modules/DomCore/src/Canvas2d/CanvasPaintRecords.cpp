/*
 * Turns flat arrays of doubles into typed paint values: colours, gradients, patterns, filters,
 * dashes, stroke transforms and paths. A fill or stroke block goes through one shared decoder,
 * which first settles how long the base part is, since that decides whether shadow offsets are
 * present and where the gradient starts. Path streams are replayed verb by verb into a
 * PathBuilder, with a cursor that the caller keeps between regions. Decoders throw
 * std::runtime_error on malformed input, whereas the validity predicates only return false.
 * Nothing is kept between calls.
 */
#include "Canvas2d/CanvasPaintRecords.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core::detail {
namespace {

constexpr double TwoPi = 6.283185307179586;
// Passed to flatten together with the arc's matrix. The resulting lines go into the path as they
// are, so the painter cannot refine such an arc afterwards.
constexpr double kArcRecordTolerance = 0.25; // device pixels

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

// The finite test matters because trunc leaves an infinity unchanged, which would otherwise pass
// as an integer.
bool isInteger(double v) {
    return std::isfinite(v) && std::trunc(v) == v;
}

// The range is checked before the cast because converting an out-of-range double to an unsigned
// integer is undefined behaviour. The result holds alpha in the top byte, then red, green and
// blue.
std::uint32_t checkedPackedColor(double packed) {
    if (!isInteger(packed) || packed < 0.0 || packed > 4294967295.0)
        fail("Canvas colour is outside the packed RGBA range");
    return static_cast<std::uint32_t>(packed);
}

// Operand counts by verb code; 0 marks an unknown code.
constexpr std::size_t verbOperands(int verb) {
    // Each count must cover the highest operand index that decodeCanvasPathVerbs or
    // appendCanvasArc reads: 12 for the arc allows v[11]. The truncation check relies on this
    // table alone, so a new operand has to be counted here as well. A 0 does not reject a verb,
    // since Close also has none; the caller's range test does that.
    switch (verb) {
    case 1:
    case 2:
        return 2;
    case 3:
        return 0;
    case 4:
        return 12;
    case 5:
        return 1;
    case 6:
        return 4;
    case 7:
        return 6;
    default:
        return 0;
    }
}

// The arc is flattened here through its own matrix, so that a circle under a non-uniform transform
// comes out an ellipse in device space.
void appendCanvasArc(PathBuilder& builder, const double* v) {
    const double cx = v[0], cy = v[1], r = v[2], start = v[3], end = v[4];
    const bool anticlockwise = v[5] != 0.0;
    const PathTransform matrix{v[6], v[7], v[8], v[9], v[10], v[11]};
    // Under a rotation with a uniform scale (the identity included) the arc stays a circular arc in
    // device space: it is kept as one arc command and flattened where the path is painted, so that
    // a path of 10^5 circles does not hold millions of line commands. Other matrices, arcs reaching
    // past the coordinate budget and huge angles take the flattening below.
    const double scale = std::hypot(matrix.a, matrix.b);
    // Equal diagonal terms with opposite off-diagonal terms exclude mirroring, so the sweep
    // direction carries over unchanged. A NaN fails these comparisons and falls through to the
    // flattening.
    if (matrix.a == matrix.d && matrix.b == -matrix.c && scale > 0.0 && std::isfinite(r) && r >= 0.0 &&
        r * scale <= 20'000'000.0 && std::fabs(start) <= 100'000.0 && std::fabs(end) <= 100'000.0) {
        const PathPoint centre = matrix.apply({cx, cy});
        const double reach = r * scale + std::max(std::fabs(centre.x), std::fabs(centre.y));
        if (reach <= PathCoordinateBudget) {
            // The matrix's rotation is added to both angles and its scale goes into the radius.
            // With a=0, b=2, c=-2, d=0 the scale is 2 and the turn is a quarter circle, so radius
            // 5 from angle 0 becomes radius 10 from angle pi/2.
            const double turn = std::atan2(matrix.b, matrix.a);
            builder.arcCenter(centre.x, centre.y, r * scale, start + turn, end + turn, anticlockwise);
            return;
        }
    }
    // A separate builder keeps the arc apart from the path so far: the matrix applies to the arc
    // only, as the points already in `builder` are not to be transformed again.
    PathBuilder arc;
    arc.arcCenter(cx, cy, r, start, end, anticlockwise);
    const std::vector<PathPolyline> lines = arc.flatten(matrix, kArcRecordTolerance);
    PathPoint first;
    bool found = false;
    for (const PathPolyline& line : lines)
        if (!line.points.empty()) {
            first = line.points.front();
            found = true;
            break;
        }
    // Flattening may give no points at all. The arc's start point is then computed directly, so
    // the path still gets its connecting line or its new subpath.
    if (!found) {
        const double a = std::fabs(start) > 1'000'000.0 ? std::fmod(start, TwoPi) : start;
        first = matrix.apply({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    // An arc joins an open subpath with a straight line to its start, as Canvas arcs do; with no
    // current point it begins a subpath instead.
    if (builder.hasCurrentPoint())
        builder.lineTo(first.x, first.y);
    else
        builder.moveTo(first.x, first.y);
    // Starts at index 1 because the first point has just been emitted above.
    for (const PathPolyline& line : lines)
        for (std::size_t i = 1; i < line.points.size(); ++i)
            builder.lineTo(line.points[i].x, line.points[i].y);
}

} // namespace

// Global alpha scales only the alpha byte; the colour channels are not premultiplied. Packed
// 0x80FF0000 with global alpha 0.5 gives red 255 and alpha 128 * 0.5 = 64. The negated range test
// also rejects NaN.
PathRasterColor canvasPathColor(double packed, double globalAlpha) {
    const std::uint32_t argb = checkedPackedColor(packed);
    if (!(globalAlpha >= 0.0 && globalAlpha <= 1.0))
        fail("Canvas global alpha must be within [0, 1]");
    PathRasterColor color;
    color.r = std::uint8_t(argb >> 16);
    color.g = std::uint8_t(argb >> 8);
    color.b = std::uint8_t(argb);
    const double alpha = double(argb >> 24) * globalAlpha;
    color.a = std::uint8_t(std::clamp<long long>(std::llround(alpha), 0, 255));
    return color;
}

CanvasRasterColor canvasRasterColor(double packed) {
    const std::uint32_t argb = checkedPackedColor(packed);
    return {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb), std::uint8_t(argb >> 24)};
}

// Validation has to come before the cast, so that the enum value is known to be below
// PathCompositeOpCount.
PathCompositeOp canvasCompositeOp(double code) {
    if (!canvasCompositeCodeValid(code))
        fail("Canvas composite operation is unknown");
    return static_cast<PathCompositeOp>(static_cast<int>(code));
}

// NaN fails the first comparison, so it needs no test of its own.
bool canvasCompositeCodeValid(double code) {
    return code >= 0.0 && code < double(PathCompositeOpCount) && code == std::trunc(code);
}

// Returns where the gradient block starts, judged by length alone. With a base of 6, sizes 6 and 8
// have no gradient. Size 24 leaves 18, which is even, so the gradient starts at 6; size 27 leaves
// 21, which is odd, so it starts at 8. Size 7 also yields 8, past the end, and canvasGradientPaint
// then rejects it.
std::size_t canvasPaintBaseArity(std::span<const double> paint, std::size_t base) {
    if (paint.size() < base)
        fail("Canvas paint is too short");
    if (paint.size() == base || paint.size() == base + 2)
        return paint.size();
    // Shadow offsets are followed by an odd gradient block; the older layout put an even block
    // (no terminator) right after the base slots.
    return (paint.size() - base) % 2 == 1 ? base + 2 : base;
}

// A shadow with no blur and no offset would lie exactly under its shape, so it counts as inactive,
// as does a fully transparent one.
bool canvasShadowActive(PathRasterColor shadow, double blur, double offsetX, double offsetY) {
    return shadow.a != 0 && (blur > 0.0 || offsetX != 0.0 || offsetY != 0.0);
}

// An empty optional means that no gradient was recorded, which differs from a gradient whose stops
// were cleared. `start` is the value from canvasPaintBaseArity.
std::optional<PathGradient> canvasGradientPaint(std::span<const double> paint, std::size_t start,
                                                double globalAlpha) {
    constexpr const char* Malformed = "Canvas gradient paint block is malformed";
    // 1. Nothing beyond the start: no gradient.
    if (paint.size() < start)
        fail(Malformed);
    if (paint.size() == start)
        return std::nullopt;
    // 2. An odd block follows shadow offsets and ends in its terminator.
    std::size_t remainder = paint.size() - start;
    // The terminator makes the length odd, which is how this layout is told from the older one.
    // Once it is dropped, the rest must be the header plus two values per stop.
    if (remainder % 2 == 1) {
        if ((start != 8 && start != 17 && start != 19) || paint.back() != -1.0)
            fail(Malformed);
        --remainder;
    }
    // 3. Header.
    const double* g = paint.data() + start;
    if (remainder < CanvasGradientHeaderArity)
        fail(Malformed);
    if (g[0] != 1.0 && g[0] != 2.0 && g[0] != 3.0)
        fail(Malformed);
    // The stated count must match the block's length exactly, which keeps the stop loop within the
    // span. A 27-value fill block starting at 8 leaves 19, then 18 without the terminator; a
    // 14-value header leaves 4, so the count must be 2.
    const double count = g[13];
    if (!isInteger(count) || count < 0.0 || count != double((remainder - CanvasGradientHeaderArity) / 2))
        fail(Malformed);
    if (!(g[3] >= 0.0) || !(g[6] >= 0.0))
        fail(Malformed);
    // 4. Stops, in order within [0, 1].
    PathGradient gradient;
    gradient.kind = g[0] == 3.0   ? PathGradientKind::Conic
                    : g[0] == 2.0 ? PathGradientKind::Radial
                                  : PathGradientKind::Linear;
    gradient.spread = PathGradientSpread::Pad;
    gradient.x0 = g[1];
    gradient.y0 = g[2];
    gradient.r0 = g[3];
    gradient.x1 = g[4];
    gradient.y1 = g[5];
    gradient.r1 = g[6];
    gradient.transform = PathTransform{g[7], g[8], g[9], g[10], g[11], g[12]};
    // A conic gradient travels as its centre and, in the second point's x, its start angle.
    if (gradient.kind == PathGradientKind::Conic) {
        gradient.angle = g[4];
        gradient.x1 = gradient.x0;
        gradient.y1 = gradient.y0;
    }
    const auto n = static_cast<std::size_t>(count);
    gradient.stops.reserve(n);
    double previous = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double offset = g[CanvasGradientHeaderArity + 2 * i];
        // Equal neighbouring offsets are accepted, which allows a hard colour edge. The negated
        // range test catches NaN, which would slip through the ordering comparison.
        if (!(offset >= 0.0 && offset <= 1.0) || offset < previous)
            fail("Canvas gradient stops are not ordered within [0, 1]");
        previous = offset;
        // Stops are decoded at full alpha because global alpha travels separately in `opacity`;
        // using it here too would apply it twice.
        gradient.stops.push_back({offset, canvasPathColor(g[CanvasGradientHeaderArity + 2 * i + 1], 1.0)});
    }
    // 5. Two identical circles paint nothing.
    if (gradient.kind == PathGradientKind::Radial && gradient.x0 == gradient.x1 &&
        gradient.y0 == gradient.y1 && gradient.r0 == gradient.r1)
        gradient.stops.clear();
    gradient.opacity = globalAlpha;
    return gradient;
}

// Decodes up to and including one region end and returns that region's fill rule, or nothing if
// the stream runs out first. `cursor` is left on the next opcode, so repeated calls walk through
// the regions. For 1,0,0, 2,10,0, 3, 5,1 it moves 0, 3, 6, 7, 9 and the result is EvenOdd.
std::optional<PathFillRule> decodeCanvasPathVerbs(PathBuilder& builder, std::span<const double> stream,
                                                  std::size_t& cursor) {
    while (cursor < stream.size()) {
        const double code = stream[cursor];
        if (!isInteger(code) || code < 1.0 || code > 7.0)
            fail("Canvas path stream opcode is unknown");
        const int verb = static_cast<int>(code);
        const std::size_t operands = verbOperands(verb);
        // The loop condition guarantees cursor < size, so this unsigned subtraction cannot wrap
        // around.
        if (stream.size() - cursor - 1 < operands)
            fail("Canvas path stream is truncated");
        const double* v = stream.data() + cursor + 1;
        // Advanced before the dispatch so that the early return at a region end already leaves the
        // cursor past its operand.
        cursor += 1 + operands;
        switch (static_cast<CanvasPathVerb>(verb)) {
        case CanvasPathVerb::MoveTo:
            builder.moveTo(v[0], v[1]);
            break;
        case CanvasPathVerb::LineTo:
            builder.lineTo(v[0], v[1]);
            break;
        case CanvasPathVerb::Close:
            builder.closePath();
            break;
        case CanvasPathVerb::Arc:
            appendCanvasArc(builder, v);
            break;
        case CanvasPathVerb::RegionEnd:
            return v[0] == 1.0 ? PathFillRule::EvenOdd : PathFillRule::NonZero;
        case CanvasPathVerb::Quadratic:
            builder.quadraticTo(v[0], v[1], v[2], v[3]);
            break;
        case CanvasPathVerb::Cubic:
            builder.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        }
    }
    return std::nullopt;
}

// A length test only. A size that passes can still be refused by canvasGradientPaint: 21 is
// accepted here, but the header, stop count and terminator are checked there.
bool canvasFillPaintArityValid(std::size_t size) {
    return size == 6 || size == 8 || size >= 20;
}

bool canvasStrokePaintArityValid(std::size_t size) {
    return size == 15 || size == 17 || size >= 29;
}

bool canvasValuesFinite(std::span<const double> values) {
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

bool canvasImagePaintArityValid(std::size_t size) {
    switch (size) {
    case 6:
    case 7:
    case 11:
    case 12:
    case 17:
    case 20:
    case 21:
    case 24:
        return true;
    default:
        return false;
    }
}

// The size test must stay first, because the slot reads below index the span directly. The finite
// test covers the slots that have no range of their own.
bool canvasImagePaintValid(std::span<const double> p) {
    if (p.size() != CanvasImageArity && p.size() != CanvasImageSourceArity)
        return false;
    if (!canvasValuesFinite(p))
        return false;
    auto flag = [](double v) { return v == 0.0 || v == 1.0; };
    return flag(p[CanvasImageSmoothing]) && flag(p[CanvasImagePrimaryFast]) && p[CanvasImageAlpha] >= 0.0 &&
           p[CanvasImageAlpha] <= 1.0 && p[CanvasImageWidth] >= 0.0 && p[CanvasImageHeight] >= 0.0 &&
           p[CanvasImageShadowBlur] >= 0.0 &&
           (p[CanvasImageQuality] == 0.0 || p[CanvasImageQuality] == 1.0 || p[CanvasImageQuality] == 2.0) &&
           canvasCompositeCodeValid(p[CanvasImageComposite]) &&
           p[CanvasImageVersion] == double(CanvasPaintWireVersion);
}

// Smoothing turned off wins over any quality. A quality other than 1 or 2 falls back to plain
// bilinear.
PathSampleFilter canvasImageSampleFilter(double smoothing, int quality) {
    if (smoothing == 0.0)
        return PathSampleFilter::Nearest;
    if (quality == 1)
        return PathSampleFilter::AveragedBilinear;
    if (quality == 2)
        return PathSampleFilter::AveragedBicubic;
    return PathSampleFilter::Bilinear;
}

// The first value is the offset and the rest are the lengths: 2, 5, 3 gives offset 2 and lengths 5
// and 3. An empty block leaves the dash at its defaults, while an offset without lengths is an
// error. The offset may be negative, the lengths may not.
CanvasLineDash decodeCanvasLineDash(std::span<const double> block) {
    CanvasLineDash dash;
    if (block.empty())
        return dash;
    if (block.size() == 1 || !std::isfinite(block[0]))
        fail("Canvas line dash is malformed");
    for (std::size_t i = 1; i < block.size(); ++i)
        if (!std::isfinite(block[i]) || block[i] < 0.0)
            fail("Canvas line dash is malformed");
    dash.offset = block[0];
    dash.lengths.assign(block.begin() + 1, block.end());
    return dash;
}

// Stroking needs the way back from device to user space, so a matrix without an inverse throws.
// For a=2, d=4, e=10, f=8 and no skew, det is 8 and the inverse is a=0.5, d=0.25, e=-5, f=-2,
// which takes device point (12, 12) back to (1, 1).
CanvasStrokeTransform canvasStrokeTransform(const PathTransform& t) {
    const double det = t.a * t.d - t.b * t.c;
    const double scale = pathTransformMaxScale(t);
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(scale) || !(scale > 0.0))
        fail("Canvas stroke transform is singular");
    CanvasStrokeTransform result;
    result.transform = t;
    result.inverse = PathTransform{t.d / det,
                                   -t.b / det,
                                   -t.c / det,
                                   t.a / det,
                                   (t.c * t.f - t.d * t.e) / det,
                                   (t.b * t.e - t.a * t.f) / det};
    result.maxScale = scale;
    return result;
}

namespace {

// Both blocks hold colour, alpha, composite, shadow colour and shadow blur in that order from
// their colour slot, and the shadow offsets right after the base block.
static_assert(CanvasFillAlpha == CanvasFillColor + 1 && CanvasFillComposite == CanvasFillColor + 2 &&
              CanvasFillShadowColor == CanvasFillColor + 3 && CanvasFillShadowBlur == CanvasFillColor + 4 &&
              CanvasFillShadowOffsetX == CanvasFillBaseArity &&
              CanvasFillShadowOffsetY == CanvasFillBaseArity + 1);
static_assert(CanvasStrokeAlpha == CanvasStrokeColor + 1 && CanvasStrokeComposite == CanvasStrokeColor + 2 &&
              CanvasStrokeShadowColor == CanvasStrokeColor + 3 &&
              CanvasStrokeShadowBlur == CanvasStrokeColor + 4 &&
              CanvasStrokeShadowOffsetX == CanvasStrokeBaseArity &&
              CanvasStrokeShadowOffsetY == CanvasStrokeBaseArity + 1);

// The shared part of a fill or stroke block whose colour is at `colorSlot`.
void decodeShapePaint(CanvasShapePaint& paint, std::span<const double> p, std::size_t colorSlot,
                      std::size_t baseArity) {
    // This also rejects a block shorter than its base, so it has to run before the slot reads
    // below.
    const std::size_t base = canvasPaintBaseArity(p, baseArity);
    const double alpha = p[colorSlot + 1];
    paint.color = canvasPathColor(p[colorSlot], alpha);
    paint.gradient = canvasGradientPaint(p, base, alpha);
    // The shadow fades with the colour's own alpha too, but a gradient casts at full strength.
    const double k = paint.gradient ? 1.0 : double(canvasPathColor(p[colorSlot], 1.0).a) / 255.0;
    // With colour alpha 128, global alpha 0.5 and an opaque shadow, the result is 255 * (128 /
    // 255) * 0.5 = 64. Under a gradient k is 1, and the same shadow gets 128.
    paint.shadowColor = canvasPathColor(p[colorSlot + 3], k * alpha);
    paint.shadowBlur = p[colorSlot + 4];
    paint.composite = canvasCompositeOp(p[colorSlot + 2]);
    // Offsets are read only when the length showed that they are there; otherwise these slots may
    // belong to a gradient.
    if (base == baseArity + 2) {
        paint.shadowOffsetX = p[baseArity];
        paint.shadowOffsetY = p[baseArity + 1];
    }
}

} // namespace

CanvasFillPaint decodeCanvasFillPaint(std::span<const double> p) {
    CanvasFillPaint paint;
    decodeShapePaint(paint, p, CanvasFillColor, CanvasFillBaseArity);
    // Read after decodeShapePaint, which has checked the block's length. A value other than 1
    // means NonZero.
    paint.rule = p[CanvasFillRule] == 1.0 ? PathFillRule::EvenOdd : PathFillRule::NonZero;
    return paint;
}

CanvasStrokePaint decodeCanvasStrokePaint(std::span<const double> p, std::span<const double> lineDash) {
    CanvasStrokePaint paint;
    decodeShapePaint(paint, p, CanvasStrokeColor, CanvasStrokeBaseArity);
    paint.style.lineWidth = p[CanvasStrokeLineWidth];
    const double cap = p[CanvasStrokeLineCap];
    // Unknown cap values become Butt, and joins other than 1 become Miter, rather than being
    // refused.
    paint.style.lineCap = cap == 1.0   ? PathLineCap::Round
                          : cap == 2.0 ? PathLineCap::Square
                                       : PathLineCap::Butt;
    paint.style.lineJoin = p[CanvasStrokeLineJoin] == 1.0 ? PathLineJoin::Round : PathLineJoin::Miter;
    paint.style.miterLimit = p[CanvasStrokeMiterLimit];
    CanvasLineDash dash = decodeCanvasLineDash(lineDash);
    paint.style.dashPattern = std::move(dash.lengths);
    paint.style.dashOffset = dash.offset;
    const double* m = p.data() + CanvasStrokeMatrixA;
    // Throws for a singular matrix, so a returned stroke paint has a usable inverse.
    paint.transform = canvasStrokeTransform(PathTransform{m[0], m[1], m[2], m[3], m[4], m[5]});
    return paint;
}

// Gathers all regions into one path and drops the fill rules they end with. The loop finishes
// because each call either advances the cursor or throws.
PathBuilder decodeCanvasPath(std::span<const double> stream) {
    PathBuilder builder;
    std::size_t cursor = 0;
    while (cursor < stream.size())
        (void)decodeCanvasPathVerbs(builder, stream, cursor);
    return builder;
}

// There are two kinds of refusal: a malformed block throws, while a well-formed one whose matrix
// cannot be inverted returns false. In the latter case `pattern` already has its repeat flags and
// filter set, but its inverse is untouched.
bool decodeCanvasPatternBlock(std::span<const double> block, PathPattern& pattern) {
    const auto flag = [](double v) { return v == 0.0 || v == 1.0; };
    if (block.size() != CanvasPatternBlockArity || !canvasValuesFinite(block) || !flag(block[0]) ||
        !flag(block[1]) || !flag(block[2]) || !(block[3] == 0.0 || block[3] == 1.0 || block[3] == 2.0)) {
        throw std::runtime_error("Invalid Canvas pattern paint");
    }
    pattern.repeatX = block[0] == 1.0;
    pattern.repeatY = block[1] == 1.0;
    pattern.filter = block[2] == 0.0 ? PathSampleFilter::Nearest : PathSampleFilter::Bilinear;
    const double a = block[4], b = block[5], c = block[6], d = block[7], e = block[8], f = block[9];
    const double det = a * d - b * c;
    // The reciprocal is tested too because a tiny determinant such as 1e-310 is not zero, yet its
    // reciprocal overflows to infinity.
    if (!(std::abs(det) > 0.0) || !std::isfinite(1.0 / det)) {
        return false;
    }
    pattern.inverse = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
    return true;
}

// Each step takes five values, its kind and four parameters, and steps keep their order in the
// block. An empty block gives no steps.
std::vector<PathFilterStep> decodeCanvasFilter(std::span<const double> block) {
    if (block.size() % 5 != 0 || !canvasValuesFinite(block)) {
        throw std::runtime_error("Invalid Canvas filter");
    }
    std::vector<PathFilterStep> steps;
    steps.reserve(block.size() / 5);
    for (std::size_t i = 0; i < block.size(); i += 5) {
        const double kind = block[i];
        // The first parameter must not be negative, except for a hue rotation or a drop shadow,
        // where a negative value is accepted. The kind is confirmed as a whole number in range
        // before it is cast to the enum.
        if (!(kind >= 0 && kind < PathFilterKindCount) || std::trunc(kind) != kind ||
            (kind != double(PathFilterKind::HueRotate) && kind != double(PathFilterKind::DropShadow) &&
             block[i + 1] < 0)) {
            throw std::runtime_error("Invalid Canvas filter");
        }
        PathFilterStep step;
        step.kind = static_cast<PathFilterKind>(static_cast<int>(kind));
        for (std::size_t k = 0; k < 4; ++k)
            step.values[k] = block[i + 1 + k];
        // For a drop shadow the third parameter must not be negative, and the fourth must lie
        // within the unsigned 32-bit range.
        if (step.kind == PathFilterKind::DropShadow &&
            (step.values[2] < 0 || step.values[3] < 0 || step.values[3] > 4294967295.0)) {
            throw std::runtime_error("Invalid Canvas filter");
        }
        steps.push_back(step);
    }
    return steps;
}

} // namespace tovarin::dom_core::detail
