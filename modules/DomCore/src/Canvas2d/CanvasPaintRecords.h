#pragma once

// Canvas paint records, wire version 2: the flat arrays of doubles that the DOM script's canvas front
// end writes for every drawing call, and the decoders that every reader (the canvas natives, the
// command validators, the CPU and GPU back ends) shares. The drawing state lives in the script; a
// record carries finished device-space geometry plus one paint block. Every decoder throws
// std::runtime_error with a fixed text and changes nothing outside its result.

#include "Canvas2d/CanvasRaster.h" // CanvasRasterColor
#include "tovarin/dom_core/PathGeometry.h"
#include "tovarin/dom_core/PathRaster.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tovarin::dom_core::detail {

inline constexpr int CanvasPaintWireVersion = 2;

// Path verb codes of a path or clip stream.
enum class CanvasPathVerb : std::uint8_t {
    MoveTo = 1,    // x, y
    LineTo = 2,    // x, y
    Close = 3,     // no operands
    Arc = 4,       // cx, cy, r, start, end, anticlockwise, a, b, c, d, e, f (user space + matrix)
    RegionEnd = 5, // rule (clip streams only)
    Quadratic = 6, // cx, cy, x, y
    Cubic = 7,     // c1x, c1y, c2x, c2y, x, y
};

// ---- Fill paint block ----
inline constexpr std::size_t CanvasFillRule = 0;
inline constexpr std::size_t CanvasFillColor = 1;
inline constexpr std::size_t CanvasFillAlpha = 2;
inline constexpr std::size_t CanvasFillComposite = 3;
inline constexpr std::size_t CanvasFillShadowColor = 4;
inline constexpr std::size_t CanvasFillShadowBlur = 5;
inline constexpr std::size_t CanvasFillShadowOffsetX = 6;
inline constexpr std::size_t CanvasFillShadowOffsetY = 7;
inline constexpr std::size_t CanvasFillBaseArity = 6;
inline constexpr std::size_t CanvasFillShadowArity = 8;

// ---- Stroke paint block ----
inline constexpr std::size_t CanvasStrokeColor = 0;
inline constexpr std::size_t CanvasStrokeAlpha = 1;
inline constexpr std::size_t CanvasStrokeComposite = 2;
inline constexpr std::size_t CanvasStrokeShadowColor = 3;
inline constexpr std::size_t CanvasStrokeShadowBlur = 4;
inline constexpr std::size_t CanvasStrokeLineWidth = 5;
inline constexpr std::size_t CanvasStrokeLineCap = 6;
inline constexpr std::size_t CanvasStrokeLineJoin = 7;
inline constexpr std::size_t CanvasStrokeMiterLimit = 8;
inline constexpr std::size_t CanvasStrokeMatrixA = 9; // a, b, c, d, e, f in 9..14
inline constexpr std::size_t CanvasStrokeShadowOffsetX = 15;
inline constexpr std::size_t CanvasStrokeShadowOffsetY = 16;
inline constexpr std::size_t CanvasStrokeBaseArity = 15;
inline constexpr std::size_t CanvasStrokeShadowArity = 17;

// ---- Gradient block (appended to a fill, stroke or text block) ----
inline constexpr std::size_t CanvasGradientHeaderArity = 14; // kind, two circles, matrix, stop count

// ---- Image paint record ----
inline constexpr std::size_t CanvasImageX = 0;
inline constexpr std::size_t CanvasImageY = 1;
inline constexpr std::size_t CanvasImageWidth = 2;
inline constexpr std::size_t CanvasImageHeight = 3;
inline constexpr std::size_t CanvasImageSmoothing = 4;
inline constexpr std::size_t CanvasImageAlpha = 5;
inline constexpr std::size_t CanvasImageComposite = 6;
inline constexpr std::size_t CanvasImageQuality = 7;
inline constexpr std::size_t CanvasImageMatrixA = 8;
inline constexpr std::size_t CanvasImageMatrixB = 9;
inline constexpr std::size_t CanvasImageMatrixC = 10;
inline constexpr std::size_t CanvasImageMatrixD = 11;
inline constexpr std::size_t CanvasImageMatrixE = 12;
inline constexpr std::size_t CanvasImageMatrixF = 13;
inline constexpr std::size_t CanvasImageShadowColor = 14;
inline constexpr std::size_t CanvasImageShadowBlur = 15;
inline constexpr std::size_t CanvasImageShadowOffsetX = 16;
inline constexpr std::size_t CanvasImageShadowOffsetY = 17;
inline constexpr std::size_t CanvasImagePrimaryFast = 18;
inline constexpr std::size_t CanvasImageVersion = 19;
inline constexpr std::size_t CanvasImageSourceX = 20;
inline constexpr std::size_t CanvasImageSourceY = 21;
inline constexpr std::size_t CanvasImageSourceWidth = 22;
inline constexpr std::size_t CanvasImageSourceHeight = 23;
inline constexpr std::size_t CanvasImageArity = 20;
inline constexpr std::size_t CanvasImageSourceArity = 24;

// ---- Text paint block ----
inline constexpr std::size_t CanvasTextSize = 0;
inline constexpr std::size_t CanvasTextWeight = 1;
inline constexpr std::size_t CanvasTextStyle = 2;
inline constexpr std::size_t CanvasTextX = 3;
inline constexpr std::size_t CanvasTextY = 4;
inline constexpr std::size_t CanvasTextAlign = 5;
inline constexpr std::size_t CanvasTextBaseline = 6;
inline constexpr std::size_t CanvasTextColor = 7;
inline constexpr std::size_t CanvasTextAlpha = 8;
inline constexpr std::size_t CanvasTextComposite = 9;
inline constexpr std::size_t CanvasTextShadowColor = 10;
inline constexpr std::size_t CanvasTextShadowBlur = 11;
inline constexpr std::size_t CanvasTextStretch = 12;
inline constexpr std::size_t CanvasTextOblique = 13;
inline constexpr std::size_t CanvasTextOpticalSize = 14;
inline constexpr std::size_t CanvasTextLetterSpacing = 15;
inline constexpr std::size_t CanvasTextShadowOffsetX = 16;
inline constexpr std::size_t CanvasTextShadowOffsetY = 17;
inline constexpr std::size_t CanvasTextVersion = 18;
inline constexpr std::size_t CanvasTextArity = 19;

// The gradient block is always odd (15 + 2n values) and only follows a block with shadow offsets
// when its start is one of these; that is how readers tell it from the offsets.
static_assert(CanvasFillShadowArity == CanvasFillBaseArity + 2);
static_assert(CanvasStrokeShadowArity == CanvasStrokeBaseArity + 2);
static_assert(CanvasTextArity == CanvasTextShadowOffsetY + 2);
static_assert(CanvasImageSourceArity == CanvasImageArity + 4);

// ---- Shared decoders ----

// A packed 0xAARRGGBB colour (an integer in [0, 4294967295]) with its alpha multiplied by the global
// alpha in [0, 1], rounded half away from zero.
[[nodiscard]] PathRasterColor canvasPathColor(double packed, double globalAlpha);
// The same colour without any global alpha, for the plain rectangle operations.
[[nodiscard]] CanvasRasterColor canvasRasterColor(double packed);
// Wire composite code: the operation's number (0 source-over, 1 destination-out, 2 lighter, ...).
[[nodiscard]] PathCompositeOp canvasCompositeOp(double code);
[[nodiscard]] bool canvasCompositeCodeValid(double code);
// Index at which an optional gradient block starts in a fill (base 6) or stroke (base 15) block.
[[nodiscard]] std::size_t canvasPaintBaseArity(std::span<const double> paint, std::size_t base);
// Whether a shadow in this colour, blur and offsets paints anything.
[[nodiscard]] bool canvasShadowActive(PathRasterColor shadow, double blur, double offsetX, double offsetY);
// The gradient block beginning at `start`; nothing when the paint ends there.
[[nodiscard]] std::optional<PathGradient> canvasGradientPaint(std::span<const double> paint,
                                                              std::size_t start, double globalAlpha);
// Appends verbs from `cursor` until the stream ends (nothing) or a region end is read (its rule, with
// the cursor just past it).
std::optional<PathFillRule> decodeCanvasPathVerbs(PathBuilder& builder, std::span<const double> stream,
                                                  std::size_t& cursor);

// ---- Record checks and call preparation shared by the readers ----

// Lengths the readers admit: fill 6, 8 or at least 20; stroke 15, 17 or at least 29.
[[nodiscard]] bool canvasFillPaintArityValid(std::size_t size);
[[nodiscard]] bool canvasStrokePaintArityValid(std::size_t size);
[[nodiscard]] bool canvasValuesFinite(std::span<const double> values);
// Image record lengths the readers admit: 6, 7, 11, 12, 17, 20, 21 or 24.
[[nodiscard]] bool canvasImagePaintArityValid(std::size_t size);
// A 20- or 24-value image record: every value finite, smoothing and primary-fast 0 or 1, alpha in
// [0, 1], destination size and shadow blur not negative, quality 0, 1 or 2, composite known,
// version 2. False for any other length.
[[nodiscard]] bool canvasImagePaintValid(std::span<const double> paint);
// Image smoothing slot and quality (0 low, 1 medium, 2 high) to a sampling filter.
[[nodiscard]] PathSampleFilter canvasImageSampleFilter(double smoothing, int quality);

// The line-dash block split: empty for a solid line, else [offset, lengths...]. Throws "Canvas line
// dash is malformed" for a single value, a non-finite offset, or a negative or non-finite length.
struct CanvasLineDash {
    std::vector<double> lengths;
    double offset = 0.0;
};
[[nodiscard]] CanvasLineDash decodeCanvasLineDash(std::span<const double> block);

// A stroke transform with its inverse and largest scale; throws "Canvas stroke transform is
// singular" unless the determinant is finite and not 0 and the largest scale finite and above 0.
struct CanvasStrokeTransform {
    PathTransform transform;
    PathTransform inverse;
    double maxScale = 1.0;
};
[[nodiscard]] CanvasStrokeTransform canvasStrokeTransform(const PathTransform& transform);

// What fill and stroke paint blocks both carry: the colour or gradient, the shadow (which fades
// with the colour's own alpha unless the paint is a gradient) and the composite operation.
struct CanvasShapePaint {
    PathRasterColor color;
    std::optional<PathGradient> gradient;
    PathRasterColor shadowColor;
    double shadowBlur = 0.0;
    double shadowOffsetX = 0.0;
    double shadowOffsetY = 0.0;
    PathCompositeOp composite = PathCompositeOp::SourceOver;
};

// A fill paint block decoded the way every caller of the fill paint operation prepares it.
struct CanvasFillPaint : CanvasShapePaint {
    PathFillRule rule = PathFillRule::NonZero;
};
[[nodiscard]] CanvasFillPaint decodeCanvasFillPaint(std::span<const double> paint);

// A stroke paint block and its line-dash block, decoded the same way for the stroke paint operation.
struct CanvasStrokePaint : CanvasShapePaint {
    PathStrokeStyle style;
    CanvasStrokeTransform transform;
};
[[nodiscard]] CanvasStrokePaint decodeCanvasStrokePaint(std::span<const double> paint,
                                                        std::span<const double> lineDash);

// A pattern block: repeat x, repeat y, smoothing (each 0 or 1), quality (0, 1 or 2), then the
// matrix a, b, c, d, e, f from the image's pixels to the canvas. Fills the pattern's repetition,
// filter and inverse matrix (not its image or opacity); false for a singular matrix, which draws
// nothing. Throws std::runtime_error "Invalid Canvas pattern paint" for any other block.
inline constexpr std::size_t CanvasPatternBlockArity = 10;
[[nodiscard]] bool decodeCanvasPatternBlock(std::span<const double> block, PathPattern& pattern);

// A filter block of five-number steps (the kind, then four values): the steps in order. Throws
// std::runtime_error "Invalid Canvas filter" for an unknown kind, a negative amount (hue-rotate
// and drop-shadow offsets may be negative), a negative shadow blur or a shadow colour out of range.
[[nodiscard]] std::vector<PathFilterStep> decodeCanvasFilter(std::span<const double> block);

// A whole path stream decoded into a fresh builder (region ends, which only clip streams carry, are
// passed over).
[[nodiscard]] PathBuilder decodeCanvasPath(std::span<const double> stream);

} // namespace tovarin::dom_core::detail
