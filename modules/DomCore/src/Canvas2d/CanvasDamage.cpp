/*
 * Bounds what a canvas draw may touch by folding its geometry into a box that starts inside out,
 * so the first point sets all four sides. Fills, strokes, images and text then follow one order:
 * grow the box for edges or line width, add the shadow copy, widen to the whole canvas when the
 * composite operation calls for it, and cut to the clip last. Input that cannot be bounded, such
 * as a short paint block, an unreadable stream or a non-finite point, gives the whole canvas
 * rather than a guess. Filters are added by a separate call, and canvasDamageBox turns the result
 * into texels.
 */
#include "Canvas2d/CanvasDamage.h"

#include "Canvas2d/CanvasPaintRecords.h"

#include <algorithm>
#include <cmath>

namespace tovarin::dom_core::detail {
namespace {

// Beyond what the rasterisers spread: a shadow's blur reaches about three standard deviations
// (half the blur each), so twice the blur covers it; anti-aliasing one pixel more.
constexpr double kEdge = 2.0;

// A blur of 10 reaches 22 pixels; a negative blur counts as 0 and still leaves the edge of 2.
double shadowReach(double blur) { return 2.0 * std::max(0.0, blur) + kEdge; }

// The bounds of every point a path stream names (control points included, so curves stay inside),
// or the whole canvas for a stream it cannot read.
CanvasDamage streamBounds(std::span<const double> stream) {
    CanvasDamage bounds;
    std::size_t i = 0;
    const auto operands = [&](std::size_t n) { return i + n <= stream.size(); };
    while (i < stream.size()) {
        const double verb = stream[i++];
        if (verb == 1 || verb == 2) {
            if (!operands(2))
                return CanvasDamage::everything();
            bounds.add(stream[i], stream[i + 1], stream[i], stream[i + 1]);
            i += 2;
        } else if (verb == 3) {
        } else if (verb == 5) {
            // The operand is no coordinate, so it is skipped unread; if it is missing, i lands
            // past the end and the loop stops.
            i += 1;
        } else if (verb == 6 || verb == 7) {
            const std::size_t n = verb == 6 ? 4 : 6;
            if (!operands(n))
                return CanvasDamage::everything();
            for (std::size_t k = 0; k < n; k += 2)
                bounds.add(stream[i + k], stream[i + k + 1], stream[i + k], stream[i + k + 1]);
            i += n;
        } else if (verb == 4) {
            // A circle's bounding square through the arc's transform.
            if (!operands(12))
                return CanvasDamage::everything();
            // The three operands after the radius are not read: a partial arc gets the bounds of
            // its full circle, which can only be too large.
            const double x = stream[i], y = stream[i + 1], r = std::abs(stream[i + 2]);
            const double a = stream[i + 6], b = stream[i + 7], c = stream[i + 8], d = stream[i + 9],
                         e = stream[i + 10], f = stream[i + 11];
            for (const double px : {x - r, x + r}) {
                for (const double py : {y - r, y + r}) {
                    const double tx = a * px + c * py + e;
                    const double ty = b * px + d * py + f;
                    bounds.add(tx, ty, tx, ty);
                }
            }
            i += 12;
        } else {
            return CanvasDamage::everything();
        }
    }
    return bounds;
}

// The shape's damage with its shadow (a moved, blurred copy) when the shadow paints.
void addShadow(CanvasDamage& damage, double colour, double blur, double offsetX, double offsetY) {
    // 16777216 is 2^24, the lowest packed colour whose top byte is not 0. An empty damage has no
    // box to copy, so callers grow theirs first.
    if (damage.whole || damage.empty() || !std::isfinite(colour) || colour < 16777216.0 ||
        !std::isfinite(blur) || !std::isfinite(offsetX) || !std::isfinite(offsetY)) {
        return; // a shadow whose alpha byte is 0 paints nothing
    }
    // Such a shadow lies exactly under the shape and adds no pixels.
    if (blur <= 0.0 && offsetX == 0.0 && offsetY == 0.0)
        return;
    // The union keeps the shape as well as the copy: a span of 10 to 20 with blur 4 and offset 5
    // has a shadow from 5 to 35, and the result is 5 to 35.
    CanvasDamage shadow = damage;
    shadow.left += offsetX;
    shadow.right += offsetX;
    shadow.top += offsetY;
    shadow.bottom += offsetY;
    shadow.grow(shadowReach(blur));
    damage.add(shadow);
}

// The operations that clear outside their shape touch everything inside the clip.
bool unbounded(double composite) {
    // An unknown code counts as unbounded, and the short circuit keeps it from reaching
    // canvasCompositeOp.
    return !canvasCompositeCodeValid(composite) || pathCompositeUnbounded(canvasCompositeOp(composite));
}

CanvasDamage finish(CanvasDamage damage, double composite, std::span<const double> clip) {
    // Widening has to come before the cut, so that an unbounded operation under a clip ends up
    // with the clip's bounds and not the whole canvas.
    if (unbounded(composite))
        damage = CanvasDamage::everything();
    damage.clipTo(clip);
    return damage;
}

} // namespace

void CanvasDamage::add(double x0, double y0, double x1, double y1) {
    if (whole)
        return;
    // Once set, whole stays set through later adds; the min and max below accept corners in either
    // order, so a negative width works.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        whole = true;
        return;
    }
    left = std::min(left, std::min(x0, x1));
    top = std::min(top, std::min(y0, y1));
    right = std::max(right, std::max(x0, x1));
    bottom = std::max(bottom, std::max(y0, y1));
}

void CanvasDamage::add(const CanvasDamage& other) {
    if (other.whole) {
        whole = true;
        return;
    }
    // An untouched box still holds infinities, which the overload below would take for an
    // unbounded draw. The test uses >= so that a box of zero width or height, such as a level
    // line, still counts.
    if (!(other.right >= other.left && other.bottom >= other.top))
        return;
    add(other.left, other.top, other.right, other.bottom);
}

void CanvasDamage::grow(double by) {
    // Unlike empty(), this accepts zero width or height, so growing gives a level line an area; an
    // untouched box stays empty.
    if (whole || !(right >= left && bottom >= top))
        return;
    left -= by;
    top -= by;
    right += by;
    bottom += by;
}

void CanvasDamage::clipTo(std::span<const double> clip) {
    if (clip.empty())
        return;
    CanvasDamage bounds = streamBounds(clip);
    // A clip that cannot be bounded cuts nothing, leaving the damage larger than needed but never
    // too small.
    if (bounds.whole)
        return;
    bounds.grow(kEdge);
    if (whole) {
        *this = bounds;
        return;
    }
    // When shape and clip do not meet, left passes right or top passes bottom, which empty()
    // reports as no damage.
    left = std::max(left, bounds.left);
    top = std::max(top, bounds.top);
    right = std::min(right, bounds.right);
    bottom = std::min(bottom, bounds.bottom);
}

CanvasDamageBox canvasDamageBox(const CanvasDamage& damage, std::uint32_t width, std::uint32_t height) {
    if (damage.whole)
        return {0, 0, width, height};
    if (damage.empty())
        return {};
    // Rounding outwards keeps partly covered texels: 10.2 to 20.1 becomes x 10, width 11. Clamping
    // before the casts keeps the values within the unsigned range, and a box wholly off the canvas
    // collapses to zero size.
    const double x0 = std::clamp(std::floor(damage.left), 0.0, double(width));
    const double y0 = std::clamp(std::floor(damage.top), 0.0, double(height));
    const double x1 = std::clamp(std::ceil(damage.right), 0.0, double(width));
    const double y1 = std::clamp(std::ceil(damage.bottom), 0.0, double(height));
    if (!(x1 > x0 && y1 > y0))
        return {};
    return {std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
}

CanvasDamage rectDamage(double x, double y, double width, double height, double by) {
    CanvasDamage damage;
    damage.add(x, y, x + width, y + height);
    damage.grow(by + kEdge);
    return damage;
}

CanvasDamage fillPathDamage(std::span<const double> path, std::span<const double> clip,
                            std::span<const double> paint) {
    if (paint.size() < CanvasFillBaseArity)
        return CanvasDamage::everything();
    return fillPathDamage(streamBounds(path), clip, paint);
}

CanvasDamage fillPathDamage(CanvasDamage damage, std::span<const double> clip, std::span<const double> paint) {
    if (paint.size() < CanvasFillBaseArity)
        return CanvasDamage::everything();
    // Growing first matters: addShadow ignores an empty box, and a level line has no height until
    // now.
    damage.grow(kEdge);
    // Only the longer block has offset slots, so they are read only when the arity says so.
    const bool offsets = canvasPaintBaseArity(paint, CanvasFillBaseArity) == CanvasFillShadowArity;
    addShadow(damage, paint[CanvasFillShadowColor], paint[CanvasFillShadowBlur],
              offsets ? paint[CanvasFillShadowOffsetX] : 0.0, offsets ? paint[CanvasFillShadowOffsetY] : 0.0);
    return finish(damage, paint[CanvasFillComposite], clip);
}

CanvasDamage strokePathDamage(std::span<const double> path, std::span<const double> clip,
                              std::span<const double> paint) {
    if (paint.size() < CanvasStrokeBaseArity)
        return CanvasDamage::everything();
    return strokePathDamage(streamBounds(path), clip, paint);
}

CanvasDamage strokePathDamage(CanvasDamage damage, std::span<const double> clip, std::span<const double> paint) {
    if (paint.size() < CanvasStrokeBaseArity)
        return CanvasDamage::everything();
    // Half the line in user space, through the largest stretch of the stroke transform, with the
    // longest join or cap it can have.
    const double a = paint[CanvasStrokeMatrixA], b = paint[CanvasStrokeMatrixA + 1],
                 c = paint[CanvasStrokeMatrixA + 2], d = paint[CanvasStrokeMatrixA + 3];
    // The largest singular value of the 2x2 matrix. For a = 3, d = 2, b = c = 0: squares 13, det
    // 6, the inner root 5, stretch sqrt(9) = 3. The max guards against rounding just below zero.
    const double squares = a * a + b * b + c * c + d * d;
    const double det = a * d - b * c;
    const double stretch = std::sqrt(0.5 * (squares + std::sqrt(std::max(0.0, squares * squares - 4.0 * det * det))));
    // The corner of a square cap lies sqrt(2) half widths from the line's end, so a small miter
    // limit must not go below that. Width 4, stretch 3 and limit 10 grow the box by 62.
    const double reach = std::max(paint[CanvasStrokeMiterLimit], std::sqrt(2.0));
    damage.grow(0.5 * std::abs(paint[CanvasStrokeLineWidth]) * stretch * reach + kEdge);
    const bool offsets = canvasPaintBaseArity(paint, CanvasStrokeBaseArity) == CanvasStrokeShadowArity;
    addShadow(damage, paint[CanvasStrokeShadowColor], paint[CanvasStrokeShadowBlur],
              offsets ? paint[CanvasStrokeShadowOffsetX] : 0.0, offsets ? paint[CanvasStrokeShadowOffsetY] : 0.0);
    return finish(damage, paint[CanvasStrokeComposite], clip);
}

CanvasDamage imagePaintDamage(std::span<const double> clip, std::span<const double> paint) {
    if (paint.size() != CanvasImageArity && paint.size() != CanvasImageSourceArity)
        return CanvasDamage::everything(); // the older shapes place the image in ways of their own
    CanvasDamage damage;
    const double x = paint[CanvasImageX], y = paint[CanvasImageY];
    const double w = paint[CanvasImageWidth], h = paint[CanvasImageHeight];
    const double a = paint[CanvasImageMatrixA], b = paint[CanvasImageMatrixB], c = paint[CanvasImageMatrixC],
                 d = paint[CanvasImageMatrixD], e = paint[CanvasImageMatrixE], f = paint[CanvasImageMatrixF];
    // All four corners are mapped because a rotation can make any of them the extreme: a quarter
    // turn (b = 1, c = -1) takes a 10 x 20 image at the origin to x -20 to 0, y 0 to 10.
    for (const double px : {x, x + w}) {
        for (const double py : {y, y + h}) {
            const double tx = a * px + c * py + e;
            const double ty = b * px + d * py + f;
            damage.add(tx, ty, tx, ty);
        }
    }
    damage.grow(kEdge);
    addShadow(damage, paint[CanvasImageShadowColor], paint[CanvasImageShadowBlur], paint[CanvasImageShadowOffsetX],
              paint[CanvasImageShadowOffsetY]);
    return finish(damage, paint[CanvasImageComposite], clip);
}

CanvasDamage textDamage(double x, double y, double width, double height, std::span<const double> clip,
                        std::span<const double> paint) {
    if (paint.size() < CanvasTextArity)
        return CanvasDamage::everything();
    // rectDamage has already added the edge, so there is no further grow before the shadow.
    CanvasDamage damage = rectDamage(x, y, width, height);
    addShadow(damage, paint[CanvasTextShadowColor], paint[CanvasTextShadowBlur], paint[CanvasTextShadowOffsetX],
              paint[CanvasTextShadowOffsetY]);
    return finish(damage, paint[CanvasTextComposite], clip);
}

void filterDamage(CanvasDamage& damage, const std::vector<PathFilterStep>* filter) {
    if (filter == nullptr || damage.whole || damage.empty())
        return;
    // Steps apply in order, each to the damage left by those before it, so a shadow after a blur
    // copies the blurred extent. Other kinds leave the bounds alone.
    for (const PathFilterStep& step : *filter) {
        if (step.kind == PathFilterKind::Blur) {
            // The factor here is 3, not the 2 of shadowReach: a value of 4 grows the box by 14.
            damage.grow(3.0 * step.values[0] + kEdge);
        } else if (step.kind == PathFilterKind::DropShadow) {
            CanvasDamage shadow = damage;
            shadow.left += step.values[0];
            shadow.right += step.values[0];
            shadow.top += step.values[1];
            shadow.bottom += step.values[1];
            shadow.grow(3.0 * step.values[2] + kEdge);
            damage.add(shadow);
        }
    }
}

} // namespace tovarin::dom_core::detail
