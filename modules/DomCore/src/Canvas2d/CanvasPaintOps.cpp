/*
 * Paints rectangles, paths and images into a canvas raster and reports whether anything was
 * written. A path is flattened to device-space polylines, outlined first when it is stroked, and
 * painted through the resolved clip mask; an image record is brought to one of a few slot layouts,
 * whose length picks the blit. Direct composite operations without a filter go straight to the
 * raster, shadow first, while the rest work through temporary layers. Path and image draws hold
 * the raster's revision in a guard, so one draw counts as one change however many passes it takes.
 */
#include "Canvas2d/CanvasPaintOps.h"

#include "Canvas2d/CanvasRaster.h"
#include "PathRaster/RasterInternal.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core::detail {
namespace {

constexpr double CanvasPathTolerance = 0.25; // device pixels

// A paint operation may write through several raster operations (shadow, then paint); it still
// counts as one change of the canvas.
class OneRevision {
public:
    // The count is read here, so the guard has to be made before the first pass that writes. It
    // keeps a reference, and the raster must outlive it.
    explicit OneRevision(DecodedImage& raster) : raster_(raster), before_(raster.revision) {}
    // Sets the count to its starting value plus one or plus nothing, whatever the passes did to
    // it: from 7, a shadow and a paint that each raised it still end at 8. While a band is active
    // the count is not touched here. The result is passed through so that callers can return it
    // directly.
    bool finish(bool wrote) {
        if (!pathRasterBandActive())
            raster_.revision = before_ + (wrote ? 1 : 0);
        return wrote;
    }

private:
    DecodedImage& raster_;
    std::uint64_t before_;
};

bool hasArea(const DecodedImage& image) {
    return image.width != 0 && image.height != 0;
}

// The returned mask is a view that may point into scratch, so callers declare scratch beside it
// and keep it alive until the draw is done.
std::span<const std::uint8_t> clipFor(const std::shared_ptr<CanvasClipCache>& cache,
                                      const std::vector<double>& clip, const DecodedImage& raster,
                                      std::vector<std::uint8_t>& scratch) {
    return resolveCanvasClip(cache.get(), clip, raster.width, raster.height, scratch);
}

// An empty image of the raster's size, so that layer and raster pixels match one to one when the
// layer is composited back. The pixels are not copied, and the revision is not carried over.
DecodedImage transparentLayerLike(const DecodedImage& raster) {
    DecodedImage layer;
    layer.width = raster.width;
    layer.height = raster.height;
    layer.pixels.assign(raster.pixels.size(), std::byte{0});
    return layer;
}

// The paint alone: a pattern, a gradient or a plain colour.
bool paintShape(DecodedImage& raster, PathContours lines, PathFillRule rule, PathRasterColor color,
                const std::optional<PathGradient>& gradient, PathCompositeOp op, std::span<const std::uint8_t> mask,
                const PathPattern* pattern) {
    // A pattern wins over a gradient, and a gradient over the colour, so a caller may pass all
    // three and only the first one present is used.
    if (pattern)
        return fillPathPattern(raster, lines, rule, *pattern, op, mask);
    if (gradient)
        return fillPathGradient(raster, lines, rule, *gradient, op, mask);
    return fillPath(raster, lines, rule, color, op, mask);
}

// Shadow under the paint, then the paint; both through the same clip. The shadow is cast by the
// outline (a gradient's by its alpha); patterns, filters and the blend operations take
// paintThroughShadowLayers instead.
bool paintPolylines(DecodedImage& raster, PathContours lines, PathFillRule rule,
                    PathRasterColor color, const std::optional<PathGradient>& gradient, double blur,
                    double offsetX, double offsetY, PathCompositeOp op, PathRasterColor shadow,
                    std::span<const std::uint8_t> mask, const PathPattern* pattern) {
    bool wrote = false;
    if (!pattern && canvasShadowActive(shadow, blur, offsetX, offsetY)) {
        if (gradient) {
            // The global alpha is already in the shadow colour.
            PathGradient opaque = *gradient;
            // With a global alpha of 0.5, keeping the gradient's opacity would count the alpha
            // twice and leave the shadow at 0.25.
            opaque.opacity = 1.0;
            wrote |=
                fillPathGradientShadow(raster, lines, rule, opaque, shadow, blur, mask, op, offsetX, offsetY);
        } else {
            wrote |= fillPathShadow(raster, lines, rule, shadow, blur, mask, op, nullptr, offsetX, offsetY);
        }
    }
    // The paint stands on the left of the || so that it runs even when the shadow has already
    // written something.
    return paintShape(raster, lines, rule, color, gradient, op, mask, pattern) || wrote;
}

// Whether a shadowed draw needs the layered drawing model: the direct operations draw the shadow
// and the shape straight into the raster, each under the operation, which is the same thing.
bool shadowNeedsLayers(PathCompositeOp op, const PathPattern* pattern) {
    // A pattern needs layers because the direct route casts the shadow from the outline, which
    // knows nothing of the pattern's transparent parts. A filter needs them because the shadow
    // must come from the filtered shape.
    return pattern != nullptr || !pathCompositeDirect(op) || activePathFilter() != nullptr;
}

int recordQuality(double q) {
    // Written as a negated range test so that NaN fails it too. Converting NaN or a value outside
    // int's range is undefined in C++, so these become INT_MIN; within the range the fraction is
    // dropped, 2.9 giving 2 and -2.9 giving -2.
    if (!(q >= double(INT_MIN) && q <= double(INT_MAX)))
        return INT_MIN;
    return static_cast<int>(std::trunc(q));
}

bool drawImageShapeDirect(DecodedImage& raster, const DecodedImage& source, std::span<const double> p,
                          std::span<const std::uint8_t> clip, int quality);

// The operations beyond the direct ones draw the image with source-over into a layer first.
bool drawImageShape(DecodedImage& raster, const DecodedImage& source, std::span<const double> p,
                    std::span<const std::uint8_t> clip, int quality) {
    // A six-value record ends before the composite slot, so it means source-over.
    const PathCompositeOp op = p.size() == 6 ? PathCompositeOp::SourceOver : canvasCompositeOp(p[6]);
    if (pathCompositeDirect(op) && activePathFilter() == nullptr)
        return drawImageShapeDirect(raster, source, p, clip, quality);
    std::vector<double> plain(p.begin(), p.end());
    plain[6] = double(PathCompositeOp::SourceOver);
    // A shadowed image under a blend operation or a filter: the layered drawing model.
    const std::size_t shadowSlot = p.size() == 11 || p.size() == 12 ? 7 : p.size() == 21 ? 17 : 0;
    // Slot 0 holds x, so the value 0 can stand for a layout without a shadow. The test uses the
    // colour with the global alpha in it, so a fully transparent draw does not pay for the shadow
    // layers.
    if (shadowSlot != 0 &&
        canvasShadowActive(canvasPathColor(p[shadowSlot], p[5]), p[shadowSlot + 1], p[shadowSlot + 2],
                           p[shadowSlot + 3])) {
        // Clears the shadow colour in the copy, so that the direct draw into the layer does not
        // cast a second shadow. The colour handed on takes alpha 1.0, since the layer's pixels
        // already carry the global alpha: at 0.5 the shadow stays at 0.5 and does not drop to
        // 0.25.
        plain[shadowSlot] = 0.0;
        return paintThroughShadowLayers(raster, op, clip, canvasPathColor(p[shadowSlot], 1.0), p[shadowSlot + 1],
                                        p[shadowSlot + 2], p[shadowSlot + 3], [&](DecodedImage& layer) {
                                            return drawImageShapeDirect(layer, source, plain, {}, quality);
                                        });
    }
    return drawPathComposited(raster, op, clip,
                              [&](DecodedImage& target, PathCompositeOp, std::span<const std::uint8_t> none) {
                                  // The operation passed in is left unnamed because the copied
                                  // record already says source-over; the real operation and the
                                  // clip are applied when the layer is composited.
                                  return drawImageShapeDirect(target, source, plain, none, quality);
                              });
}

bool drawImageShapeDirect(DecodedImage& raster, const DecodedImage& source, std::span<const double> p,
                          std::span<const std::uint8_t> clip, int quality) {
    // These six slots mean the same in each layout; what follows them depends on the record's
    // length. The size tests below are negated comparisons, so a NaN alpha, width or height also
    // ends the draw without writing.
    const double x = p[0], y = p[1], width = p[2], height = p[3], smoothing = p[4], alpha = p[5];
    // 2. Nothing to draw.
    if (!(alpha > 0.0) || !(width > 0.0) || !(height > 0.0) || !hasArea(source))
        return false;
    // 4. Filter and composite.
    const PathSampleFilter filter = canvasImageSampleFilter(smoothing, quality);
    const PathCompositeOp op = p.size() == 6 ? PathCompositeOp::SourceOver : canvasCompositeOp(p[6]);
    bool wrote = false;
    switch (p.size()) {
    case 11:
    case 12: {
        // 5. Untransformed, with a shadow.
        const PathRasterColor shadow = canvasPathColor(p[7], alpha);
        const double blur = p[8], offsetX = p[9], offsetY = p[10];
        const bool active = canvasShadowActive(shadow, blur, offsetX, offsetY);
        // Slot 11 equal to 1.0 marks an image to be copied at its place without scaling; a record
        // of 11 values, or another flag value, takes the scaled blit. In both branches the shadow
        // is written before the image, which has to lie on top of it.
        if (p.size() == 12 && p[11] == 1.0) {
            if (active)
                wrote |= blitPathRasterScaledShadow(raster, source, std::round(x), std::round(y), width,
                                                    height, filter, shadow, blur, offsetX, offsetY, clip, op);
            wrote |= drawCanvasRasterImage(raster, source, x, y);
        } else {
            if (active)
                wrote |= blitPathRasterScaledShadow(raster, source, x, y, width, height, filter, shadow, blur,
                                                    offsetX, offsetY, clip, op);
            wrote |= blitPathRasterScaled(raster, source, x, y, width, height, filter, alpha, clip, op);
        }
        return wrote;
    }
    case 17:
    case 21: {
        // 6. Transformed, with a source rectangle.
        const PathTransform matrix{p[7], p[8], p[9], p[10], p[11], p[12]};
        const double sx = p[13], sy = p[14], sw = p[15], sh = p[16];
        // The source rectangle must lie wholly inside the source, or nothing is drawn: with a
        // source 100 wide, sx 60 and sw 50 reach 110 and the draw ends here. It also keeps the
        // divisions by sw and sh below away from zero.
        if (!(sw > 0.0) || !(sh > 0.0) || !(sx >= 0.0) || !(sy >= 0.0) || sx + sw > double(source.width) ||
            sy + sh > double(source.height))
            return false;
        // Maps the source rectangle to the destination rectangle and then through the record's
        // matrix. A source part 50 wide drawn 100 wide gets the scale 2, so a point 10 texels into
        // it lands 20 units right of x before the matrix applies.
        PathTransform transform =
            composePathTransforms(matrix, PathTransform{width / sw, 0.0, 0.0, height / sh, x, y});
        bool shadowed = false;
        if (p.size() == 21) {
            const PathRasterColor shadow = canvasPathColor(p[17], alpha);
            const double blur = p[18], offsetX = p[19], offsetY = p[20];
            shadowed = canvasShadowActive(shadow, blur, offsetX, offsetY);
            if (shadowed)
                wrote |= blitPathRasterAffineShadow(raster, source, transform, sx, sy, sw, sh, filter, shadow,
                                                    blur, offsetX, offsetY, clip, op);
        }
        // AD-HOC: as Chromium's raster does, whole texels drawn one to one under a translation alone
        // are placed on the nearest whole pixels and copied, not resampled at the fraction.
        PathSampleFilter placed = filter;
        // Left out when a shadow was drawn, because the shadow used the unsnapped transform and
        // the image could move up to half a pixel away from it. The whole-number tests on the
        // source rectangle matter as well: a fractional one would still need resampling.
        if (!shadowed && (filter == PathSampleFilter::Bilinear || filter == PathSampleFilter::Nearest) &&
            transform.a == 1.0 && transform.b == 0.0 && transform.c == 0.0 && transform.d == 1.0 &&
            sx == std::floor(sx) && sy == std::floor(sy) && sw == std::floor(sw) && sh == std::floor(sh)) {
            // Halves go up on both sides of zero, 2.5 to 3 and -2.5 to -2, where std::round would
            // turn -2.5 into -3. Images half a pixel off therefore all move the same way.
            transform.e = std::floor(transform.e + 0.5);
            transform.f = std::floor(transform.f + 0.5);
            placed = PathSampleFilter::Nearest;
        }
        wrote |= blitPathRasterAffine(raster, source, transform, sx, sy, sw, sh, placed, alpha, clip, op);
        return wrote;
    }
    default:
        // 7. The plain scaled shapes.
        return blitPathRasterScaled(raster, source, x, y, width, height, filter, alpha, clip, op);
    }
}

} // namespace

// Draws the shape into a layer of its own, filters it, casts the shadow from the resulting alpha
// into a second layer, and composites the shadow and then the shape under the operation and clip.
// The callback should paint with source-over, without a clip or a shadow, since those are handled
// here. Its return value is ignored; the alpha scan decides whether there is anything to draw. The
// shadow colour must leave out the global alpha, which the shape already carries.
bool paintThroughShadowLayers(DecodedImage& raster, PathCompositeOp op, std::span<const std::uint8_t> clip,
                              PathRasterColor shadowWithoutAlpha, double blur, double offsetX, double offsetY,
                              const std::function<bool(DecodedImage&)>& drawShape) {
    requireCanvasRasterExtent(raster);
    DecodedImage shape = transparentLayerLike(raster);
    drawShape(shape);
    if (const std::vector<PathFilterStep>* filter = activePathFilter(); filter != nullptr)
        applyPathFilter(shape, *filter);
    // The shadow is cast from the shape's inked box only, so its blur costs what the shape covers.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(shape.pixels.data());
    // A half-open box that starts inside out, so it stays recognisable as empty if no pixel has
    // alpha. A single inked pixel at (3, 5) gives left 3, right 4, top 5 and bottom 6, a box of 1
    // by 1.
    std::uint32_t left = shape.width, right = 0, top = shape.height, bottom = 0;
    for (std::uint32_t y = 0; y < shape.height; ++y) {
        const std::uint8_t* row = bytes + std::size_t(y) * shape.width * 4;
        for (std::uint32_t x = 0; x < shape.width; ++x) {
            if (row[std::size_t(x) * 4 + 3] == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            // Rows are visited from top to bottom, so the latest inked row is the lowest and needs
            // no max.
            bottom = y + 1;
        }
    }
    const bool inked = left < right;
    // An unbounded operation also changes pixels the shape does not cover, so it has to be
    // composited even with both layers empty.
    if (!inked && !pathCompositeUnbounded(op))
        return false;
    DecodedImage shadow = transparentLayerLike(raster);
    if (inked) {
        const std::uint32_t w = right - left, h = bottom - top;
        std::vector<std::uint8_t> alpha(std::size_t(w) * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                alpha[std::size_t(y) * w + x] = bytes[(std::size_t(top + y) * shape.width + left + x) * 4 + 3];
        blitPathAlphaMaskShadow(shadow, alpha, w, h, left, top, shadowWithoutAlpha, blur, {},
                                PathCompositeOp::SourceOver, offsetX, offsetY);
    }
    // The shadow goes first so that the shape is composited over it. The clip is applied here and
    // was left out above; applied earlier, it would cut the shape and so change the shadow cast
    // from it.
    bool wrote = compositePathLayer(raster, shadow, op, clip);
    wrote |= compositePathLayer(raster, shape, op, clip);
    return wrote;
}


bool paintCanvasFill(DecodedImage& raster, double x, double y, double width, double height,
                     const CanvasRasterColor& color) {
    return fillCanvasRasterRect(raster, x, y, width, height, color);
}

bool paintCanvasStroke(DecodedImage& raster, double x, double y, double width, double height,
                       double lineWidth, const CanvasRasterColor& color) {
    return strokeCanvasRasterRect(raster, x, y, width, height, lineWidth, color);
}

bool paintCanvasClear(DecodedImage& raster, double x, double y, double width, double height) {
    return clearCanvasRasterRect(raster, x, y, width, height);
}

bool paintCanvasClearBounds(DecodedImage& raster, double left, double top, double right, double bottom) {
    return clearCanvasRasterBounds(raster, left, top, right, bottom);
}

bool paintCanvasDraw(DecodedImage& raster, const std::shared_ptr<const DecodedImage>& source, double x,
                     double y) {
    // A missing source counts as nothing drawn and returns false before it is dereferenced.
    return source && drawCanvasRasterImage(raster, *source, x, y);
}

bool paintCanvasDrawImage(DecodedImage& raster, const std::shared_ptr<const DecodedImage>& source, double x,
                          double y) {
    return source && drawCanvasRasterImage(raster, *source, x, y);
}

bool paintCanvasPut(DecodedImage& raster, std::span<const std::uint8_t> pixels, unsigned width,
                    unsigned height, double x, double y) {
    return putCanvasRasterImageData(raster, pixels, width, height, x, y);
}

bool paintCanvasDrawScaled(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                           const std::shared_ptr<const DecodedImage>& source, const std::vector<double>& clip,
                           std::span<const double> paint) {
    requireCanvasRasterExtent(raster);
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> mask = clipFor(clipCache, clip, raster, scratch);
    if (!source)
        return false;
    // The quality 0 counts for the older layouts only; the 20- and 24-value records bring their
    // own, which replaces it.
    return drawCanvasImagePaint(raster, *source, paint, mask, 0);
}

bool paintCanvasDrawImageScaled(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                                const std::shared_ptr<const DecodedImage>& source,
                                const std::vector<double>& clip, std::span<const double> paint) {
    return paintCanvasDrawScaled(raster, clipCache, source, clip, paint);
}

namespace {

// `flatten` gives the path's device-space polylines, once the canvas is known to have an area; they
// stay the caller's, which may keep their storage.
template <class Flatten>
bool paintFillPath(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                   const std::vector<double>& clip, const std::vector<double>& paint, Flatten& flatten,
                   PathFillRule rule, PathRasterColor fill, const std::optional<PathGradient>& gradient,
                   double shadowOffsetX, double shadowOffsetY, PathCompositeOp op, PathRasterColor shadow,
                   const PathPattern* pattern) {
    requireCanvasRasterExtent(raster);
    // The guard is made before the clip and the painting. An exit for a canvas without area may
    // skip finish, since nothing has been written by then.
    OneRevision revision(raster);
    // 1. Clip mask.
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> mask = clipFor(clipCache, clip, raster, scratch);
    if (!hasArea(raster))
        return false;
    // 2. The path is already in device space.
    std::vector<PathPolyline>& lines = flatten();
    // 3-5. Shadow, then fill.
    const double blur = paint.size() > CanvasFillShadowBlur ? paint[CanvasFillShadowBlur] : 0.0;
    // A pattern's record carries no colour, so its shadow was decoded transparent.
    if (pattern)
        shadow = canvasPathColor(paint[CanvasFillShadowColor], paint[CanvasFillAlpha]);
    // Layers are used when the direct route could not give the right shadow. Otherwise the call
    // below draws shadow and paint together, or the paint alone when the shadow is inactive.
    if (canvasShadowActive(shadow, blur, shadowOffsetX, shadowOffsetY) && shadowNeedsLayers(op, pattern))
        return revision.finish(paintThroughShadowLayers(
            raster, op, mask, canvasPathColor(paint[CanvasFillShadowColor], 1.0), blur, shadowOffsetX,
            shadowOffsetY, [&](DecodedImage& layer) {
                // Painted with source-over and no mask, because the layers are composited under
                // the real operation and clip afterwards.
                return paintShape(layer, lines, rule, fill, gradient, PathCompositeOp::SourceOver, {}, pattern);
            }));
    return revision.finish(drawPathComposited(
        raster, op, mask, [&](DecodedImage& target, PathCompositeOp drawOp, std::span<const std::uint8_t> clip) {
            return paintPolylines(target, lines, rule, fill, gradient, blur, shadowOffsetX, shadowOffsetY, drawOp,
                                  shadow, clip, pattern);
        }));
}

// The user-space box outside which no dash of a stroke reaches the canvas or its shadow's part of it,
// for a dashing too long to be done whole.
void cullDashesToCanvas(PathStrokeStyle& style, const DecodedImage& raster, const std::vector<double>& paint,
                        double offsetX, double offsetY, const PathTransform& inverse) {
    const double blur = paint.size() > CanvasStrokeShadowBlur ? paint[CanvasStrokeShadowBlur] : 0.0;
    // How far outside the canvas a stroke can lie and still put shadow on it. Offsets of 10 and 5
    // with a blur of 4 give 10 + 5 + 12 + 2 = 29, so a canvas 300 wide is searched from -29 to
    // 329. If the sum is not finite, the style's cull box stays as it was.
    const double margin = std::fabs(offsetX) + std::fabs(offsetY) + 3.0 * std::fabs(blur) + 2.0;
    if (!std::isfinite(margin))
        return;
    const double w = double(raster.width), h = double(raster.height);
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    // All four corners are mapped, because a rotation or skew can make any of them the extreme
    // one. The result is the upright box around the mapped corners, which may be larger than
    // needed but leaves no part of the canvas out.
    for (const PathPoint corner : {PathPoint{-margin, -margin}, PathPoint{w + margin, -margin},
                                   PathPoint{-margin, h + margin}, PathPoint{w + margin, h + margin}}) {
        const PathPoint p = inverse.apply(corner);
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    // Feeds the reach below. With a line width of 4, a miter limit of 10 and dashes of 5 and 3,
    // the period is 8 and the reach 4 * 0.5 * 10 + 2 * 8 + 1 = 37 user units, added on each side.
    double period = 0.0;
    for (double v : style.dashPattern)
        period += v;
    // A dash cut at the box is cut past where its cap, join or miter could reach the canvas.
    const double reach = style.lineWidth * 0.5 * std::max(style.miterLimit, 2.0) + 2.0 * period + 1.0;
    style.dashCullLeft = left - reach;
    style.dashCullTop = top - reach;
    style.dashCullRight = right + reach;
    style.dashCullBottom = bottom + reach;
}

template <class Flatten>
bool paintStrokePath(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                     const std::vector<double>& clip, const std::vector<double>& paint, Flatten& flatten,
                     const PathStrokeStyle& style, const PathTransform& transform, const PathTransform& inverse,
                     double maxScale, PathRasterColor stroke, const std::optional<PathGradient>& gradient,
                     double shadowOffsetX, double shadowOffsetY, PathCompositeOp op, PathRasterColor shadow,
                     const PathPattern* pattern) {
    requireCanvasRasterExtent(raster);
    // The negated test also catches NaN. The scale divides the tolerance further down, so zero or
    // infinity would give a useless outline precision; this throws even for a canvas without area.
    if (!(maxScale > 0.0) || !std::isfinite(maxScale))
        throw std::runtime_error("Canvas stroke transform is singular");
    OneRevision revision(raster);
    // 1. Clip mask.
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> mask = clipFor(clipCache, clip, raster, scratch);
    if (!hasArea(raster))
        return false;
    // 2. Back to user space, where the line width is measured.
    std::vector<PathPolyline>& user = flatten();
    if (!pathTransformIsIdentity(inverse))
        transformPathPolylinesInPlace(user, inverse);
    // 3. Outline within a quarter of a device pixel; a hairline a pixel wide, painted fainter.
    PathStrokeStyle outlined = style;
    // Works on a copy of the style, as it may change the width. The returned coverage is below 1
    // for a widened hairline and is applied to the colours and opacities below.
    const double coverage = widenHairlineStroke(outlined, maxScale);
    // Comes after the widening, since the reach of a dash depends on the final line width.
    if (!outlined.dashPattern.empty())
        cullDashesToCanvas(outlined, raster, paint, shadowOffsetX, shadowOffsetY, inverse);
    // Borrows the outline storage and hands it back in the destructor, so every exit from here on
    // returns it, a thrown error included. The painting calls below finish before that happens,
    // which lets their callbacks read the outline by reference.
    struct Held {
        PathOutlineChain outline = takeHeldPathOutline();
        ~Held() { holdPathOutline(std::move(outline)); }
    } held;
    PathOutlineChain& polygons = held.outline;
    // The tolerance is a device distance, so it is divided by the scale to get user units: at a
    // scale of 2 it becomes 0.125, which the transform brings back to 0.25 pixels.
    strokePathOutline(user, outlined, CanvasPathTolerance / maxScale, false, polygons);
    // 4. And out to device space again.
    if (!pathTransformIsIdentity(transform))
        transformPathOutlineInPlace(polygons, transform);
    // 5. Shadow and paint, always nonzero.
    const double blur = paint.size() > CanvasStrokeShadowBlur ? paint[CanvasStrokeShadowBlur] : 0.0;
    // Scales a colour's alpha by the coverage, rounded to the nearest step: alpha 200 at a
    // coverage of 0.25 becomes 50.
    const auto fainter = [coverage](PathRasterColor c) {
        c.a = std::uint8_t(std::lround(c.a * coverage));
        return c;
    };
    std::optional<PathGradient> paintGradient = gradient;
    std::optional<PathPattern> paintPattern;
    if (pattern)
        paintPattern = *pattern;
    // Gradients and patterns have an opacity in place of a colour alpha, so the coverage goes
    // there. Copies are changed, because the caller's gradient and pattern are const and may serve
    // later draws.
    if (coverage < 1.0) {
        if (paintGradient)
            paintGradient->opacity *= coverage;
        if (paintPattern)
            paintPattern->opacity *= coverage;
    }
    const PathPattern* strokePattern = paintPattern ? &*paintPattern : nullptr;
    if (strokePattern)
        shadow = canvasPathColor(paint[CanvasStrokeShadowColor], paint[CanvasStrokeAlpha]);
    // The choice is the same as for fills, but tests the shadow before any fading.
    if (canvasShadowActive(shadow, blur, shadowOffsetX, shadowOffsetY) && shadowNeedsLayers(op, strokePattern))
        return revision.finish(paintThroughShadowLayers(
            raster, op, mask, canvasPathColor(paint[CanvasStrokeShadowColor], 1.0), blur, shadowOffsetX,
            shadowOffsetY, [&](DecodedImage& layer) {
                // The shape is made fainter here and the shadow colour is not, because the shadow
                // is cast from the shape's alpha and picks up the coverage from it. Nonzero
                // winding keeps overlapping parts of the outline, as at joins, from cutting holes
                // in each other.
                return paintShape(layer, polygons, PathFillRule::NonZero, fainter(stroke), paintGradient,
                                  PathCompositeOp::SourceOver, {}, strokePattern);
            }));
    return revision.finish(drawPathComposited(
        raster, op, mask, [&](DecodedImage& target, PathCompositeOp drawOp, std::span<const std::uint8_t> clip) {
            // On the direct route the shadow comes from the outline, or from the gradient at full
            // opacity, and neither carries the coverage; the shadow colour therefore has to be
            // made fainter itself.
            return paintPolylines(target, polygons, PathFillRule::NonZero, fainter(stroke), paintGradient, blur,
                                  shadowOffsetX, shadowOffsetY, drawOp, fainter(shadow), clip,
                                  paintPattern ? &*paintPattern : nullptr);
        }));
}


// A path of lines gets its one polyline's storage back, for the next draw.
struct FlattenedLines {
    PathLines& path;
    std::vector<PathPolyline> lines;
    // Returns a reference to the member, so the polylines live as long as this object, which the
    // paint call below outlasts in no case.
    std::vector<PathPolyline>& operator()() { return lines = flattenPathLines(path, CanvasPathTolerance); }
    ~FlattenedLines() {
        // Storage goes back when there is exactly one polyline and the path owns none, so points
        // still held by the path are not overwritten. What returns is storage for reuse, not the
        // original path: after a stroke the points may have been moved to user space.
        if (lines.size() == 1 && path.points.capacity() == 0)
            path.points = std::move(lines.front().points);
    }
};

struct FlattenedPath {
    PathBuilder& path;
    std::vector<PathPolyline> lines;
    // Flattened with the identity transform, because the path's points are already in device
    // space.
    std::vector<PathPolyline>& operator()() { return lines = path.flatten(PathTransform{}, CanvasPathTolerance); }
};

// The overloads let the two paint templates below choose the flattener from the path's type. The
// result refers to the path, which must outlive it.
FlattenedPath flattenerOf(PathBuilder& path) {
    return {path, {}};
}
FlattenedLines flattenerOf(PathLines& path) {
    return {path, {}};
}

} // namespace

// The path is taken by non-const reference because flattening may take its storage, so callers
// should not count on its points after the draw.
template <class Path>
bool paintCanvasFillPath(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                         const std::vector<double>& clip, const std::vector<double>& paint, Path& path,
                         PathFillRule rule, PathRasterColor fill, const std::optional<PathGradient>& gradient,
                         double shadowOffsetX, double shadowOffsetY, PathCompositeOp op,
                         PathRasterColor shadow, const PathPattern* pattern) {
    auto flatten = flattenerOf(path);
    return paintFillPath(raster, clipCache, clip, paint, flatten, rule, fill, gradient, shadowOffsetX,
                         shadowOffsetY, op, shadow, pattern);
}

template <class Path>
bool paintCanvasStrokePath(DecodedImage& raster, const std::shared_ptr<CanvasClipCache>& clipCache,
                           const std::vector<double>& clip, const std::vector<double>& paint,
                           Path& path, const PathStrokeStyle& style, const PathTransform& transform,
                           const PathTransform& inverse, double maxScale, PathRasterColor stroke,
                           const std::optional<PathGradient>& gradient, double shadowOffsetX,
                           double shadowOffsetY, PathCompositeOp op, PathRasterColor shadow,
                           const PathPattern* pattern) {
    auto flatten = flattenerOf(path);
    return paintStrokePath(raster, clipCache, clip, paint, flatten, style, transform, inverse, maxScale, stroke,
                           gradient, shadowOffsetX, shadowOffsetY, op, shadow, pattern);
}

// The templates are defined in this source file, so other files can link against just the path
// types instantiated here. Another path type needs a flattenerOf overload and its own pair of
// instantiations.
template bool paintCanvasFillPath(DecodedImage&, const std::shared_ptr<CanvasClipCache>&, const std::vector<double>&,
                                  const std::vector<double>&, PathBuilder&, PathFillRule, PathRasterColor,
                                  const std::optional<PathGradient>&, double, double, PathCompositeOp,
                                  PathRasterColor, const PathPattern*);
template bool paintCanvasFillPath(DecodedImage&, const std::shared_ptr<CanvasClipCache>&, const std::vector<double>&,
                                  const std::vector<double>&, PathLines&, PathFillRule, PathRasterColor,
                                  const std::optional<PathGradient>&, double, double, PathCompositeOp,
                                  PathRasterColor, const PathPattern*);
template bool paintCanvasStrokePath(DecodedImage&, const std::shared_ptr<CanvasClipCache>&, const std::vector<double>&,
                                    const std::vector<double>&, PathBuilder&, const PathStrokeStyle&,
                                    const PathTransform&, const PathTransform&, double, PathRasterColor,
                                    const std::optional<PathGradient>&, double, double, PathCompositeOp,
                                    PathRasterColor, const PathPattern*);
template bool paintCanvasStrokePath(DecodedImage&, const std::shared_ptr<CanvasClipCache>&, const std::vector<double>&,
                                    const std::vector<double>&, PathLines&, const PathStrokeStyle&,
                                    const PathTransform&, const PathTransform&, double, PathRasterColor,
                                    const std::optional<PathGradient>&, double, double, PathCompositeOp,
                                    PathRasterColor, const PathPattern*);

// Checks the record's length and both extents, rewrites script records into the slot layouts that
// drawImageShape reads, and paints under one revision. A wrong length throws; a canvas without
// area returns false. The source may be the raster itself.
bool drawCanvasImagePaint(DecodedImage& raster, const DecodedImage& source, std::span<const double> paint,
                          std::span<const std::uint8_t> clip, int quality) {
    if (!canvasImagePaintArityValid(paint.size()))
        throw std::runtime_error("Canvas paint block has the wrong arity");
    requireCanvasRasterExtent(raster);
    requireCanvasRasterExtent(source);
    OneRevision revision(raster);

    // 1. The script's 20- and 24-value records, rewritten into the older shapes (kept in place: a
    // sprite batch made and freed one per draw and band).
    std::array<double, 21> shape{};
    // Views either the caller's record or the local array, so the array has to stay in scope until
    // the draw returns.
    std::span<const double> p = paint;
    if (paint.size() == CanvasImageArity || paint.size() == CanvasImageSourceArity) {
        quality = recordQuality(paint[CanvasImageQuality]);
        const double a = paint[CanvasImageMatrixA], b = paint[CanvasImageMatrixB],
                     c = paint[CanvasImageMatrixC], d = paint[CanvasImageMatrixD],
                     e = paint[CanvasImageMatrixE], f = paint[CanvasImageMatrixF];
        // The translation is not tested, because it can be folded into the position: x 10 with e 5
        // becomes 15. Any scale, rotation or skew needs the full matrix and takes the other
        // branch, as does a record with its own source rectangle.
        if (paint.size() == CanvasImageArity && paint[CanvasImagePrimaryFast] == 1.0 && a == 1.0 &&
            b == 0.0 && c == 0.0 && d == 1.0) {
            shape = {paint[CanvasImageX] + e,         paint[CanvasImageY] + f,
                     paint[CanvasImageWidth],         paint[CanvasImageHeight],
                     paint[CanvasImageSmoothing],     paint[CanvasImageAlpha],
                     paint[CanvasImageComposite],     paint[CanvasImageShadowColor],
                     paint[CanvasImageShadowBlur],    paint[CanvasImageShadowOffsetX],
                     paint[CanvasImageShadowOffsetY], 1.0};
            // Twelve values, the last being 1.0, select the unscaled copy in drawImageShapeDirect.
            p = std::span<const double>(shape.data(), 12);
        } else {
            // The shorter record has no source rectangle, so the whole source is used, from 0, 0
            // to its width and height.
            const bool own = paint.size() == CanvasImageSourceArity;
            shape = {paint[CanvasImageX],
                     paint[CanvasImageY],
                     paint[CanvasImageWidth],
                     paint[CanvasImageHeight],
                     paint[CanvasImageSmoothing],
                     paint[CanvasImageAlpha],
                     paint[CanvasImageComposite],
                     a,
                     b,
                     c,
                     d,
                     e,
                     f,
                     own ? paint[CanvasImageSourceX] : 0.0,
                     own ? paint[CanvasImageSourceY] : 0.0,
                     own ? paint[CanvasImageSourceWidth] : double(source.width),
                     own ? paint[CanvasImageSourceHeight] : double(source.height),
                     paint[CanvasImageShadowColor],
                     paint[CanvasImageShadowBlur],
                     paint[CanvasImageShadowOffsetX],
                     paint[CanvasImageShadowOffsetY]};
            // The order and the length of 21 must match what drawImageShapeDirect reads: matrix
            // from slot 7, source rectangle from 13, shadow from 17.
            p = std::span<const double>(shape.data(), 21);
        }
    }
    if (!hasArea(raster))
        return false;
    // 3. A canvas drawn into itself reads the pixels as they were before the draw.
    if (&source == &raster) {
        const DecodedImage copy = source;
        return revision.finish(drawImageShape(raster, copy, p, clip, quality));
    }
    return revision.finish(drawImageShape(raster, source, p, clip, quality));
}

// Tells whether a draw may be split into bands. It accepts script records with a direct operation,
// no active shadow and a transform that rotates or skews, and answers false for the rest. It
// paints nothing and must follow the same layout choices as drawCanvasImagePaint.
bool canvasImagePaintBandable(const DecodedImage& source, std::span<const double> paint) {
    if (paint.size() != CanvasImageArity && paint.size() != CanvasImageSourceArity)
        return false;
    const double a = paint[CanvasImageMatrixA], b = paint[CanvasImageMatrixB], c = paint[CanvasImageMatrixC],
                 d = paint[CanvasImageMatrixD], e = paint[CanvasImageMatrixE], f = paint[CanvasImageMatrixF];
    // The untransformed shapes take the rectangle blits, which keep a per-thread sample cache.
    if (paint.size() == CanvasImageArity && paint[CanvasImagePrimaryFast] == 1.0 && a == 1.0 && b == 0.0 &&
        c == 0.0 && d == 1.0)
        return false;
    // A record the draw refuses stays whole, so its error comes from the draw as before.
    if (!canvasCompositeCodeValid(paint[CanvasImageComposite]) ||
        !pathCompositeDirect(canvasCompositeOp(paint[CanvasImageComposite])))
        return false;
    // A colour that cannot be decoded throws; the answer is then false, which leaves the error to
    // the draw itself.
    try {
        if (canvasShadowActive(canvasPathColor(paint[CanvasImageShadowColor], paint[CanvasImageAlpha]),
                               paint[CanvasImageShadowBlur], paint[CanvasImageShadowOffsetX],
                               paint[CanvasImageShadowOffsetY]))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // The same transform the draw composes; without rotation or skew it takes the rectangle blits.
    const bool own = paint.size() == CanvasImageSourceArity;
    const double sw = own ? paint[CanvasImageSourceWidth] : double(source.width);
    const double sh = own ? paint[CanvasImageSourceHeight] : double(source.height);
    const PathTransform transform =
        composePathTransforms(PathTransform{a, b, c, d, e, f},
                              PathTransform{paint[CanvasImageWidth] / sw, 0.0, 0.0, paint[CanvasImageHeight] / sh,
                                            paint[CanvasImageX], paint[CanvasImageY]});
    // Either off-diagonal term is enough. A quarter turn has b = 1, which stays nonzero after the
    // scaling and gives true; a plain doubling leaves both at 0 and gives false.
    return transform.b != 0.0 || transform.c != 0.0;
}

} // namespace tovarin::dom_core::detail
