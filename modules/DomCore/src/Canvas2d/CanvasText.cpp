/*
 * Checks the number blocks of a canvas text draw, has a provider rasterise the run, and later
 * composites the kept answer onto a canvas raster. Validation has to pass first, because building
 * the request indexes and casts slots without checking them again. The build step compares the
 * provider's sizes with its bytes before it hands out a raster, and it splits the primary raster
 * from the rest of the answer, so painting needs both halves. Glyph bytes may sit in a raster's
 * own vectors or in one packed buffer, for the whole run or per piece; Planes gives the blitting
 * code one view of all these layouts.
 */
#include "Canvas2d/CanvasText.h"

#include "Canvas2d/CanvasClipMasks.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasPaintRecords.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core {

// The paint block's slot names and the record decoders.
using namespace detail;

namespace {

using detail::PathRasterColor;
using Kind = CanvasTextError::Kind;

// NaN fails the floor comparison because it equals nothing, and an infinity passes that comparison
// but fails a finite bound, so a value accepted here can be cast to an integer type that holds the
// range.
bool integerIn(double value, double low, double high) {
    return value == std::floor(value) && value >= low && value <= high;
}

// Where the dash lengths start (after the fixed slots, or after the spacing ones too); 0 when the
// count in slot 13 fits neither.
std::size_t dashStart(std::span<const double> geometry) {
    // The geometry must already hold the 14 fixed slots, or this read and the unsigned
    // subtractions below go wrong. The total size and the count together pick one layout: with 17
    // slots, a count of 3 means dashes from slot 14, a count of 1 means dashes from slot 16, and a
    // count of 0 means the kerned form with no dashes.
    const double count = geometry[CanvasTextGeometryDashCount];
    if (count == double(geometry.size() - CanvasTextGeometryArity)) {
        return CanvasTextGeometryArity;
    }
    if (geometry.size() >= CanvasTextGeometrySpacedArity &&
        count == double(geometry.size() - CanvasTextGeometrySpacedArity)) {
        return CanvasTextGeometrySpacedArity;
    }
    if (geometry.size() >= CanvasTextGeometryKernedArity &&
        count == double(geometry.size() - CanvasTextGeometryKernedArity)) {
        return CanvasTextGeometryKernedArity;
    }
    return 0;
}

bool allFinite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The byte planes of one raster: alpha (width × height) and optional premultiplied colour.
struct Planes {
    std::span<const std::uint8_t> alpha;
    // Four bytes per pixel, or empty when the glyphs have no colours of their own. Both spans
    // borrow from the raster or result they were made from, which must outlive them.
    std::span<const std::uint8_t> color;
};

// The sizes must match exactly here, whereas a packed buffer may be longer than its planes need.
bool ownPlanesFit(const TextRaster& raster, std::uint64_t pixels) {
    return raster.coverage.size() == pixels && (raster.color.empty() || raster.color.size() == pixels * 4);
}

// Bytes [offset, offset + count) of the packed buffer, when they are all inside it.
bool packedRange(const std::vector<std::uint8_t>& packed, std::uint64_t offset, std::uint64_t count) {
    // Comparing the remainder avoids forming offset + count, which could wrap around. With 100
    // bytes, offset 90 and count 10 pass, while offset 100 is refused even for a count of 0.
    return offset < packed.size() && packed.size() - offset >= count;
}

// A piece's place on the canvas: a kept answer's pieces are moved by the result's shift.
std::int64_t pieceX(const CanvasTextRasterResult& result, const CanvasTextGlyph& layer) {
    // The sum is made in 64 bits so that a large position plus a large shift cannot overflow
    // 32-bit arithmetic.
    return std::int64_t(layer.x) + result.shiftX;
}
std::int64_t pieceY(const CanvasTextRasterResult& result, const CanvasTextGlyph& layer) {
    return std::int64_t(layer.y) + result.shiftY;
}

// Accepts a piece when its shifted box lies wholly inside the primary raster's extent and its
// planes lie inside their bytes. The shadow pass relies on that extent, since it merges the pieces
// into one mask of the primary's size.
bool layerFits(const CanvasTextRasterResult& result, const CanvasTextGlyph& layer) {
    const TextRaster& primary = result.run;
    const std::int64_t left = result.originX;
    const std::int64_t top = result.originY;
    const std::int64_t x = pieceX(result, layer);
    const std::int64_t y = pieceY(result, layer);
    if (x < left || y < top || x + layer.raster.width > left + std::int64_t(primary.width) ||
        y + layer.raster.height > top + std::int64_t(primary.height)) {
        return false;
    }
    const std::uint64_t pixels = std::uint64_t(layer.raster.width) * layer.raster.height;
    const std::vector<std::uint8_t>& packed = result.pieceBytes();
    if (!packed.empty()) {
        // A colour offset of 0 means the piece has no colour plane, so colour bytes cannot start
        // at the front of the buffer. A coverage offset of 0 is an ordinary position.
        return packedRange(packed, layer.coverageOffset, pixels) &&
               (layer.colorOffset == 0 || packedRange(packed, layer.colorOffset, pixels * 4));
    }
    return ownPlanesFit(layer.raster, pixels);
}

// `text` is passed apart from `result` because buildCanvasText moves the primary raster out and
// leaves only its width and height in result.run. Empty planes tell the callers that there is
// nothing to draw from the primary.
Planes primaryPlanes(const CanvasTextRasterResult& result, const TextRaster& text) {
    if (!result.pieces().empty()) {
        return {}; // the layers carry every glyph pixel
    }
    const std::uint64_t pixels = std::uint64_t(text.width) * text.height;
    if (!result.packed.empty()) {
        // The packed primary holds the whole alpha plane first and the colour plane after it, five
        // bytes per pixel in all. A 10 × 4 run has 40 alpha bytes at 0 and 160 colour bytes at 40,
        // so it needs 200.
        const std::uint64_t need = result.hasColor ? pixels * 5 : pixels;
        if (result.packed.size() < need) {
            return {};
        }
        Planes planes{std::span(result.packed).first(pixels), {}};
        if (result.hasColor) {
            planes.color = std::span(result.packed).subspan(pixels, pixels * 4);
        }
        return planes;
    }
    if (!ownPlanesFit(text, pixels)) {
        return {};
    }
    return {text.coverage, text.color};
}

// Finds a piece's bytes by its offsets into the shared buffer, or in its own raster when that
// buffer is empty. If the coverage range does not fit, the planes come back empty and the piece is
// skipped; if just the colour range does not fit, the piece is painted as a plain mask.
Planes layerPlanes(const CanvasTextRasterResult& result, const CanvasTextGlyph& layer) {
    const std::uint64_t pixels = std::uint64_t(layer.raster.width) * layer.raster.height;
    const std::vector<std::uint8_t>& packed = result.pieceBytes();
    if (!packed.empty()) {
        if (!packedRange(packed, layer.coverageOffset, pixels)) {
            return {};
        }
        Planes planes{std::span(packed).subspan(layer.coverageOffset, pixels), {}};
        if (layer.colorOffset != 0 && packedRange(packed, layer.colorOffset, pixels * 4)) {
            planes.color = std::span(packed).subspan(layer.colorOffset, pixels * 4);
        }
        return planes;
    }
    if (!ownPlanesFit(layer.raster, pixels)) {
        return {};
    }
    return {layer.raster.coverage, layer.raster.color};
}

// Picks the blit by what the glyphs carry and what paints them. Plain coverage takes the pattern
// first, then the gradient, then the flat colour. Glyphs with a colour plane go to blitPathText
// even when a pattern is given, so they keep their own colours. Returns whether a pixel changed;
// empty coverage changes nothing.
bool paintGlyphs(detail::DecodedImage& raster, const Planes& planes, std::uint32_t width,
                 std::uint32_t height, std::int64_t x, std::int64_t y, PathRasterColor color,
                 const std::optional<detail::PathGradient>& gradient, detail::PathCompositeOp op,
                 std::span<const std::uint8_t> clip, const detail::PathPattern* pattern) {
    if (planes.alpha.empty()) {
        return false;
    }
    if (pattern != nullptr && planes.color.empty()) {
        return detail::blitPathAlphaMaskPattern(raster, planes.alpha, width, height, x, y, *pattern, op, clip);
    }
    if (!planes.color.empty()) {
        return detail::blitPathText(raster, planes.alpha, planes.color, width, height, x, y, color,
                                    gradient ? &*gradient : nullptr, op, clip);
    }
    if (gradient) {
        return detail::blitPathAlphaMaskGradient(raster, planes.alpha, width, height, x, y, *gradient, op,
                                                 clip);
    }
    return detail::blitPathAlphaMask(raster, planes.alpha, width, height, x, y, color, op, clip);
}

} // namespace

// Turns a result that leans on shared pieces into one that holds its own copies, leaving the
// shared ones untouched. The packed bytes are copied whole, so the pieces' offsets into them still
// hold. Without shared pieces the result stays as it is.
void ownCanvasTextPieces(CanvasTextRasterResult& result) {
    if (!result.shared) {
        return;
    }
    result.glyphs = result.shared->glyphs;
    result.packed = result.shared->packed;
    for (CanvasTextGlyph& layer : result.glyphs) {
        // The shift is folded into each position while shiftX and shiftY still hold it: x 12 with
        // a shift of 30 becomes 42. They are zeroed afterwards, since pieceX and pieceY would
        // otherwise add the shift a second time.
        layer.x = static_cast<std::int32_t>(pieceX(result, layer));
        layer.y = static_cast<std::int32_t>(pieceY(result, layer));
    }
    result.shared.reset();
    result.shiftX = result.shiftY = 0;
}

CanvasTextError textError(CanvasTextError::Kind kind, std::string message) {
    return CanvasTextError{kind, std::move(message)};
}

std::optional<CanvasTextError> validateCanvasTextArguments(std::span<const double> paint,
                                                           std::span<const double> geometry) {
    const std::size_t n = paint.size();
    // The block is the fixed part alone, that part plus 2 slots, or that part plus 14 or more; an
    // excess of 1 or of 3 to 13 is refused. This comes first because the later checks index the
    // fixed slots directly.
    if (!(n == CanvasTextArity || n == CanvasTextArity + 2 || n >= CanvasTextArity + 14)) {
        return textError(Kind::InvalidArgument, "Canvas paint block has the wrong arity");
    }
    if (!allFinite(paint)) {
        return textError(Kind::InvalidArgument, "Canvas paint block must be finite");
    }
    if (paint[CanvasTextVersion] != 2) {
        return textError(Kind::InvalidArgument, "Canvas text paint version is invalid");
    }

    const auto badGeometry = [] { return textError(Kind::InvalidArgument, "Invalid Canvas text geometry"); };
    // The size test stands before the line cap read, and this whole check before dashStart,
    // because both index slots that a shorter block would not have.
    if (!allFinite(geometry) || geometry.size() < CanvasTextGeometryArity ||
        !integerIn(geometry[CanvasTextGeometryLineCap], 0, 2)) {
        return badGeometry();
    }
    const std::size_t dashes = dashStart(geometry);
    // The kerned layout also contains the direction slot, so the first test covers both longer
    // layouts, while kerning is checked just for the longest. In the plain layout slots 14 to 16
    // may be dash lengths and must not be read as settings.
    if (dashes == 0 ||
        (dashes >= CanvasTextGeometrySpacedArity && !integerIn(geometry[CanvasTextGeometryDirection], 0, 2)) ||
        (dashes == CanvasTextGeometryKernedArity && !integerIn(geometry[CanvasTextGeometryKerning], 0, 2))) {
        return badGeometry();
    }
    // Dash lengths of 0 are accepted; one negative length refuses the whole block.
    for (std::size_t i = dashes; i < geometry.size(); ++i) {
        if (geometry[i] < 0) {
            return badGeometry();
        }
    }
    const double mode = geometry[CanvasTextGeometryMode];
    // A maximum width of 0 is allowed, but line width and miter limit must be above 0. They are
    // checked in both modes, so a fill has to send valid stroke settings too.
    if (geometry[CanvasTextGeometryMaxWidth] < 0 || (mode != 0 && mode != 1) ||
        !(geometry[CanvasTextGeometryLineWidth] > 0) ||
        !integerIn(geometry[CanvasTextGeometryLineJoin], 0, 2) ||
        !(geometry[CanvasTextGeometryMiterLimit] > 0) || !integerIn(paint[CanvasTextAlign], 0, 2) ||
        !integerIn(paint[CanvasTextBaseline], 0, 5)) {
        return badGeometry();
    }

    const double alpha = paint[CanvasTextAlpha];
    const double style = paint[CanvasTextStyle];
    const double stretch = paint[CanvasTextStretch];
    const double oblique = paint[CanvasTextOblique];
    const double optical = paint[CanvasTextOpticalSize];
    // A non-zero oblique angle is accepted only with style 2. The alpha bound matters later:
    // buildCanvasText scales it by 255 and stores the outcome in one byte.
    if (!(alpha >= 0 && alpha <= 1) || !integerIn(paint[CanvasTextComposite], 0, detail::PathCompositeOpCount - 1) ||
        paint[CanvasTextShadowBlur] < 0 || !integerIn(style, 0, 2) || !(stretch >= 0 && stretch <= 1000) ||
        !(oblique >= -90 && oblique <= 90) || (oblique != 0 && style != 2) ||
        !(optical >= 0 && optical <= 65536)) {
        return textError(Kind::InvalidArgument, "Canvas text font style is invalid");
    }
    return std::nullopt;
}

// Copies checked slots into the provider's request. The unsigned casts lose nothing, because
// validation let through only small whole numbers in those slots.
CanvasTextRasterRequest canvasTextRequest(std::string_view text, std::string_view family,
                                          std::span<const double> paint, std::span<const double> geometry,
                                          std::uint32_t color) {
    CanvasTextRasterRequest request;
    request.text = text;
    request.style.fontSize = paint[CanvasTextSize];
    request.style.opticalSize = paint[CanvasTextOpticalSize];
    request.style.fontWeight = paint[CanvasTextWeight];
    request.style.lineHeight = paint[CanvasTextSize];
    // A spaced glyph's advance saturates at 32,768 px: spacing past a million pixels draws the same.
    request.style.letterSpacing = std::clamp(paint[CanvasTextLetterSpacing], -1048576.0, 1048576.0);
    request.style.fontStretch = paint[CanvasTextStretch];
    request.style.fontStyle = static_cast<std::int32_t>(paint[CanvasTextStyle]);
    request.style.obliqueAngle = paint[CanvasTextOblique];
    request.style.fontFamily = std::string(family);
    request.style.lineHeightNormal = false;
    request.a = geometry[0];
    request.b = geometry[1];
    request.c = geometry[2];
    request.d = geometry[3];
    request.e = geometry[4];
    request.f = geometry[5];
    request.x = paint[CanvasTextX];
    request.y = paint[CanvasTextY];
    request.maxWidth = geometry[CanvasTextGeometryMaxWidth];
    request.lineWidth = geometry[CanvasTextGeometryLineWidth];
    request.miterLimit = geometry[CanvasTextGeometryMiterLimit];
    request.mode = static_cast<std::uint32_t>(geometry[CanvasTextGeometryMode]);
    request.align = static_cast<std::uint32_t>(paint[CanvasTextAlign]);
    request.baseline = static_cast<std::uint32_t>(paint[CanvasTextBaseline]);
    request.lineJoin = static_cast<std::uint32_t>(geometry[CanvasTextGeometryLineJoin]);
    request.color = color;
    // Validation has ruled out a start of 0 here; with 0, the whole geometry block would be copied
    // as dash lengths.
    const std::size_t dashes = dashStart(geometry);
    request.dashes.assign(geometry.begin() + std::ptrdiff_t(dashes), geometry.end());
    request.dashOffset = geometry[CanvasTextGeometryDashOffset];
    request.lineCap = static_cast<std::uint32_t>(geometry[CanvasTextGeometryLineCap]);
    // For shorter layouts the word spacing, direction and kerning keep the request's own defaults.
    if (dashes >= CanvasTextGeometrySpacedArity) {
        request.wordSpacing = geometry[CanvasTextGeometryWordSpacing];
        request.direction = static_cast<std::uint32_t>(geometry[CanvasTextGeometryDirection]);
    }
    if (dashes == CanvasTextGeometryKernedArity) {
        request.kerning = static_cast<std::uint32_t>(geometry[CanvasTextGeometryKerning]);
    }

    return request;
}

// Answers with a build whose status says what happened, or with an error when the paint does not
// decode or the provider's sizes and bytes disagree. An unavailable or empty build is not an
// error.
std::variant<CanvasTextBuild, CanvasTextError>
buildCanvasText(const CanvasTextRasterProvider& provider, std::string_view text, std::string_view family,
                std::span<const double> paint, std::span<const double> geometry,
                const CanvasTextSizeFunction& canvasSize, const std::function<void()>& afterRaster,
                bool patternPaint) {
    // 1. The fill colour and the optional gradient.
    CanvasTextBuild build;
    // std::length_error derives from std::exception, so its handler must come first, or a length
    // limit would be reported as a raster failure.
    try {
        build.color = detail::canvasPathColor(paint[CanvasTextColor], paint[CanvasTextAlpha]);
        build.gradient = detail::canvasGradientPaint(paint, CanvasTextArity, paint[CanvasTextAlpha]);
    } catch (const std::length_error& error) {
        return textError(Kind::OutOfRange, error.what());
    } catch (const std::exception& error) {
        return textError(Kind::RasterFailure, error.what());
    }
    // 2. Under a gradient the colour only carries the global alpha (for colour glyphs).
    if (build.gradient) {
        // An alpha of 0.5 gives 127.5, which rounds to 128.
        build.color =
            PathRasterColor{0, 0, 0, static_cast<std::uint8_t>(std::llround(255.0 * paint[CanvasTextAlpha]))};
    }

    // 3. The request.
    CanvasTextRasterRequest request = canvasTextRequest(
        text, family, paint, geometry,
        std::uint32_t(build.color.r) << 24 | std::uint32_t(build.color.g) << 16 |
            std::uint32_t(build.color.b) << 8 | std::uint32_t(build.color.a));
    // This function is told only that a pattern is used, not what it looks like, so a fixed opaque
    // grey serves as the shader colour below. A gradient with stops takes precedence over it.
    request.shaderPaint = build.gradient.has_value() || patternPaint;
    if (build.gradient && !build.gradient->stops.empty()) {
        // Chromium corrects a gradient's glyph masks for the mean of its stop colours.
        std::array<double, 3> sum{};
        for (const PathGradientStop& stop : build.gradient->stops) {
            sum[0] += stop.color.r;
            sum[1] += stop.color.g;
            sum[2] += stop.color.b;
        }
        const double n = double(build.gradient->stops.size());
        // The mean ignores the stops' positions and their alpha, and the result is made opaque.
        // Stops of pure red and pure blue average 127.5 in both channels, which rounds to 128 and
        // gives 0x800080ff.
        request.shaderColor = std::uint32_t(std::lround(sum[0] / n)) << 24 |
                              std::uint32_t(std::lround(sum[1] / n)) << 16 |
                              std::uint32_t(std::lround(sum[2] / n)) << 8 | 0xffu;
    } else if (patternPaint) {
        request.shaderColor = 0x808080ffu;
    }

    // 4. A singular transform draws nothing.
    if (request.a * request.d - request.b * request.c == 0) {
        build.status = CanvasTextBuild::Status::Empty;
        return build;
    }

    // 5. The region every glyph pixel that can reach the canvas, directly or as shadow, lies in.
    const auto [width, height] = canvasSize();
    // The blur is given three times its value as reach on each side, capped at 4096 pixels so that
    // a huge blur does not ask for an unbounded region.
    const double margin = std::min(std::ceil(3.0 * paint[CanvasTextShadowBlur]), 4096.0);
    const double ox = paint[CanvasTextShadowOffsetX];
    const double oy = paint[CanvasTextShadowOffsetY];
    // The order is left, top, right, bottom. A shadow moved right can bring in glyphs that lie
    // left of the canvas, so each offset widens the opposite side. For a 300 × 150 canvas with
    // blur 4 and offsets 10 and -5, the margin is 12 and the region is -22, -12, 312, 167.
    request.shadow = {-margin - (ox > 0 ? ox : 0), -margin - (oy > 0 ? oy : 0),
                      width + margin + (ox < 0 ? -ox : 0), height + margin + (oy < 0 ? -oy : 0)};

    // 6. Rasterise; the host hears of it whatever the answer.
    CanvasTextRasterResult result = provider(request);
    if (afterRaster) {
        afterRaster();
    }
    // 7. The provider declined.
    if (!result.available) {
        build.status = CanvasTextBuild::Status::Unavailable;
        return build;
    }

    // 8. The answer must describe its bytes.
    const std::uint64_t pixels = std::uint64_t(result.run.width) * result.run.height;
    // The product is taken in 64 bits and limited before the bytes are looked at. The primary's
    // own bytes are checked only when there are no pieces, because with pieces primaryPlanes does
    // not use them.
    bool maskFits = pixels <= CanvasTextRasterPixelLimit;
    if (maskFits && result.pieces().empty()) {
        if (!result.packed.empty()) {
            // The first test guarantees that the subtraction in the second cannot wrap below zero.
            maskFits = result.packed.size() >= pixels &&
                       (!result.hasColor || result.packed.size() - pixels >= pixels * 4);
        } else {
            maskFits = ownPlanesFit(result.run, pixels);
        }
    }
    if (!maskFits) {
        return textError(Kind::RasterFailure, "Text raster provider returned a malformed mask");
    }
    for (const CanvasTextGlyph& layer : result.pieces()) {
        if (!layerFits(result, layer)) {
            return textError(Kind::RasterFailure, "Text raster provider returned a malformed glyph layer");
        }
    }

    // 9. Nothing to draw, or the raster.
    if (pixels == 0) {
        build.status = CanvasTextBuild::Status::Empty;
        return build;
    }
    build.status = CanvasTextBuild::Status::Raster;
    build.raster = std::move(result.run);
    // The moved-from raster is replaced by a fresh one that keeps just the size, so result.run
    // still gives the extent without holding the pixels twice over. This must happen before the
    // result itself is moved into the build.
    result.run = TextRaster{};
    result.run.width = build.raster.width;
    result.run.height = build.raster.height;
    build.result = std::move(result);
    return build;
}

namespace detail {

namespace {
bool paintCanvasTextDirect(DecodedImage& raster, const CanvasTextRasterResult& result, const TextRaster& text,
                           std::span<const std::uint8_t> clipMask, const std::vector<double>& paint,
                           PathRasterColor color, const std::optional<PathGradient>& gradient, PathCompositeOp op,
                           PathRasterColor shadowColor, const PathPattern* pattern);
} // namespace

// Chooses how the draw meets the canvas. Shadows that need the layered model go through
// paintThroughShadowLayers; the rest go through drawPathComposited, and paintCanvasTextDirect then
// draws shadow and glyphs itself. Recorded paint blocks may be short here, so each slot's presence
// is tested before it is read.
bool paintCanvasText(DecodedImage& raster, const CanvasTextRasterResult& result, const TextRaster& text,
                     const std::vector<double>& clip, const std::vector<double>& paint, PathRasterColor color,
                     const std::optional<PathGradient>& gradient, PathCompositeOp op,
                     PathRasterColor shadowColor, const PathPattern* pattern) {
    // The clip mask for this raster's size.
    const CanvasClipMask mask = decodeCanvasClipMask(clip, raster.width, raster.height);
    // A shadowed run under a blend operation or a filter, or painted with a pattern (whose record
    // carries no colour for the shadow to take its alpha from): the layered drawing model.
    const double blur = paint.size() > CanvasTextShadowBlur ? paint[CanvasTextShadowBlur] : 0.0;
    const double ox = paint.size() > CanvasTextShadowOffsetY ? paint[CanvasTextShadowOffsetX] : 0.0;
    const double oy = paint.size() > CanvasTextShadowOffsetY ? paint[CanvasTextShadowOffsetY] : 0.0;
    if (shadowColor.a != 0 && (blur > 0 || ox != 0 || oy != 0) && paint.size() > CanvasTextShadowColor &&
        (pattern != nullptr || !pathCompositeDirect(op) || activePathFilter() != nullptr))
        return paintThroughShadowLayers(raster, op, mask.view, canvasPathColor(paint[CanvasTextShadowColor], 1.0),
                                        blur, ox, oy, [&](DecodedImage& layer) {
                                            // The layer is drawn with no clip and with
                                            // source-over, since the outer call receives the real
                                            // clip and operation; giving them to both would apply
                                            // them twice.
                                            return paintCanvasTextDirect(layer, result, text, {}, paint, color,
                                                                         gradient, PathCompositeOp::SourceOver,
                                                                         PathRasterColor{}, pattern);
                                        });
    return drawPathComposited(raster, op, mask.view,
                              [&](DecodedImage& target, PathCompositeOp drawOp, std::span<const std::uint8_t> within) {
                                  // The lambda must draw with the target, operation and clip it is
                                  // handed, not with the outer ones, as drawPathComposited decides
                                  // what they are for this pass.
                                  return paintCanvasTextDirect(target, result, text, within, paint, color, gradient,
                                                               drawOp, shadowColor, pattern);
                              });
}

namespace {
// Draws straight into the given raster, shadow before glyphs so that the text lies on top of it.
// It returns true when either step changed a pixel.
bool paintCanvasTextDirect(DecodedImage& raster, const CanvasTextRasterResult& result, const TextRaster& text,
                           std::span<const std::uint8_t> clipMask, const std::vector<double>& paint,
                           PathRasterColor color, const std::optional<PathGradient>& gradient, PathCompositeOp op,
                           PathRasterColor shadowColor, const PathPattern* pattern) {
    // 1. The primary planes (none when layers carry the glyphs).
    const Planes primary = primaryPlanes(result, text);
    const std::uint32_t width = text.width;
    const std::uint32_t height = text.height;
    const std::int64_t x = result.originX;
    const std::int64_t y = result.originY;
    const std::span<const CanvasTextGlyph> pieces = result.pieces();
    const bool layered = !pieces.empty();

    // 3, 4a. The shadow, from the primary or from every layer merged into the primary's extent.
    bool changed = false;
    const double blur = paint.size() > CanvasTextShadowBlur ? paint[CanvasTextShadowBlur] : 0.0;
    const double ox = paint.size() > CanvasTextShadowOffsetY ? paint[CanvasTextShadowOffsetX] : 0.0;
    const double oy = paint.size() > CanvasTextShadowOffsetY ? paint[CanvasTextShadowOffsetY] : 0.0;
    // A shadow with neither blur nor offset is not drawn at all, even if its colour is visible.
    if (shadowColor.a != 0 && (blur > 0 || ox != 0 || oy != 0) && width > 0 && height > 0) {
        // The fill colour's own alpha (the shadow colour carries the global alpha); a colour slot
        // outside the packed range (the replayer's blocks are not checked here) counts as none.
        const double packed = paint.size() > CanvasTextColor ? paint[CanvasTextColor] : 0.0;
        // The range test comes before the cast because converting an out-of-range double to an
        // unsigned integer is undefined. This slot keeps alpha in the top byte, unlike the
        // request's colour, where it is the lowest: 0x80FF0000 yields 128.
        const auto ownAlpha = packed >= 0 && packed <= 4294967295.0
                                  ? static_cast<std::uint8_t>(static_cast<std::uint32_t>(packed) >> 24)
                                  : std::uint8_t{0};
        const PathGradient* shadowGradient = gradient ? &*gradient : nullptr;
        std::vector<std::uint8_t> coverage;
        if (!layered) {
            if (!primary.alpha.empty()) {
                coverage = textShadowCoverage(primary.alpha, primary.color, width, height, x, y, ownAlpha,
                                              shadowGradient);
            }
        } else {
            // All pieces are gathered into one mask and blurred once. Blurring them one by one
            // would let the shadows of neighbouring glyphs build up on each other where they
            // overlap.
            coverage.assign(std::size_t(width) * height, 0);
            for (const CanvasTextGlyph& layer : pieces) {
                const Planes planes = layerPlanes(result, layer);
                if (planes.alpha.empty()) {
                    continue;
                }
                const std::uint32_t lw = layer.raster.width;
                const std::uint32_t lh = layer.raster.height;
                const std::int64_t lx = pieceX(result, layer);
                const std::int64_t ly = pieceY(result, layer);
                const std::vector<std::uint8_t> values =
                    textShadowCoverage(planes.alpha, planes.color, lw, lh, lx, ly, ownAlpha, shadowGradient);
                const std::int64_t dx = lx - x;
                const std::int64_t dy = ly - y;
                for (std::uint32_t row = 0; row < lh; ++row) {
                    const std::int64_t ty = dy + row;
                    // Rows and columns outside the merged mask are skipped here as well, so the
                    // write below stays in bounds without depending on the checks made at build
                    // time.
                    if (ty < 0 || ty >= std::int64_t(height)) {
                        continue;
                    }
                    for (std::uint32_t column = 0; column < lw; ++column) {
                        const std::int64_t tx = dx + column;
                        if (tx < 0 || tx >= std::int64_t(width)) {
                            continue;
                        }
                        const unsigned v = values[std::size_t(row) * lw + column];
                        std::uint8_t& c = coverage[std::size_t(ty) * width + std::size_t(tx)];
                        // Coverage is combined as source-over, with rounding, so overlapping
                        // pieces neither overflow nor erase each other. Two values of 128 give 128
                        // + (128 × 127 + 127) / 255 = 192; a v of 0 leaves c unchanged and a v of
                        // 255 gives 255.
                        c = static_cast<std::uint8_t>(v + (c * (255u - v) + 127u) / 255u);
                    }
                }
            }
        }
        if (!coverage.empty()) {
            // The blit stands to the left of the `||` on purpose: with `changed` first,
            // short-circuiting would skip the drawing once something had changed. The glyph calls
            // below depend on the same order.
            changed = blitPathAlphaMaskShadow(raster, coverage, width, height, x, y, shadowColor, blur,
                                              clipMask, op, ox, oy, nullptr) ||
                      changed;
        }
    }

    // 4b. The glyphs: the primary's own, or each layer's at its origin.
    if (!layered) {
        changed =
            paintGlyphs(raster, primary, width, height, x, y, color, gradient, op, clipMask, pattern) || changed;
    } else {
        // Pieces are painted in the order they are stored, each at its shifted place, so where
        // they overlap a later one is composited over an earlier one.
        for (const CanvasTextGlyph& layer : pieces) {
            changed = paintGlyphs(raster, layerPlanes(result, layer), layer.raster.width, layer.raster.height,
                                  pieceX(result, layer), pieceY(result, layer), color, gradient, op, clipMask,
                                  pattern) ||
                      changed;
        }
    }
    return changed;
}
} // namespace

} // namespace detail
} // namespace tovarin::dom_core
