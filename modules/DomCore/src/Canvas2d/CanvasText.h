#pragma once

// Canvas 2D text: the paint and geometry blocks of fillText/strokeText are checked, the realm's
// canvas text raster provider rasterises the run into canvas pixels (cut to what the canvas or the
// shadow can reach), and the recorded build is later composited onto the canvas raster: shadow
// first, then the glyphs, under the draw's composite operation and clip.
//
// validateCanvasTextArguments and buildCanvasText run on the realm thread; paintCanvasText on the
// thread that replays the canvas's commands.

#include "Canvas2d/CanvasPaintRecords.h"
#include "tovarin/dom_core/PathRaster.h"
#include "tovarin/dom_core/TextRaster.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovarin::dom_core {

// Text geometry slots (the paint block's are detail::CanvasText*): 14 fixed ones, then optionally
// the word spacing and the direction (and after them the kerning), then the dash lengths slot 13
// counts.
inline constexpr std::size_t CanvasTextGeometryMaxWidth = 6;
inline constexpr std::size_t CanvasTextGeometryMode = 7;
inline constexpr std::size_t CanvasTextGeometryLineWidth = 8;
inline constexpr std::size_t CanvasTextGeometryLineJoin = 9;
inline constexpr std::size_t CanvasTextGeometryMiterLimit = 10;
inline constexpr std::size_t CanvasTextGeometryLineCap = 11;
inline constexpr std::size_t CanvasTextGeometryDashOffset = 12;
inline constexpr std::size_t CanvasTextGeometryDashCount = 13;
inline constexpr std::size_t CanvasTextGeometryArity = 14;
inline constexpr std::size_t CanvasTextGeometryWordSpacing = 14;
inline constexpr std::size_t CanvasTextGeometryDirection = 15; // 0 from the text, 1 ltr, 2 rtl
inline constexpr std::size_t CanvasTextGeometrySpacedArity = 16;
inline constexpr std::size_t CanvasTextGeometryKerning = 16; // fontKerning: 0 auto, 1 none, 2 normal
inline constexpr std::size_t CanvasTextGeometryKernedArity = 17;

// A text raster of more pixels than this is refused as malformed.
inline constexpr std::uint64_t CanvasTextRasterPixelLimit = 8388608;

struct CanvasTextError {
    enum class Kind : std::uint8_t {
        InvalidArgument = 0, // a block broke a rule: TypeError
        RasterFailure = 1,   // the provider's answer or the paint would not decode: InvalidStateError
        OutOfRange = 2,      // decoding the paint hit a length limit: RangeError
    };
    Kind kind = Kind::InvalidArgument;
    std::string message;
};

[[nodiscard]] CanvasTextError textError(CanvasTextError::Kind kind, std::string message);

struct CanvasTextBuild {
    enum class Status : std::uint8_t {
        Unavailable = 0, // the provider declined; the call answers false
        Empty = 1,       // nothing to draw
        Raster = 2,
    };
    Status status = Status::Unavailable;
    // The provider's answer with its primary raster moved out into `raster` (raster status only).
    CanvasTextRasterResult result;
    TextRaster raster;
    detail::PathRasterColor color;
    std::optional<detail::PathGradient> gradient;
};

// Canvas raster width and height in pixels.
using CanvasTextSizeFunction = std::function<std::array<double, 2>()>;

// Nothing when both blocks are acceptable, else an InvalidArgument error.
[[nodiscard]] std::optional<CanvasTextError> validateCanvasTextArguments(std::span<const double> paint,
                                                                         std::span<const double> geometry);

// The provider's request for checked blocks, in the given mode and text colour (0xRRGGBBAA).
[[nodiscard]] CanvasTextRasterRequest canvasTextRequest(std::string_view text, std::string_view family,
                                                        std::span<const double> paint,
                                                        std::span<const double> geometry, std::uint32_t color);

// The blocks must have passed validateCanvasTextArguments. Exceptions of the provider, the size
// function and afterRaster propagate. `patternPaint`: the text is painted with a pattern.
[[nodiscard]] std::variant<CanvasTextBuild, CanvasTextError>
buildCanvasText(const CanvasTextRasterProvider& provider, std::string_view text, std::string_view family,
                std::span<const double> paint, std::span<const double> geometry,
                const CanvasTextSizeFunction& canvasSize, const std::function<void()>& afterRaster,
                bool patternPaint = false);

namespace detail {

// Composites a built text raster; `op` and `shadowColor` (with the global alpha in it) are decoded
// by the caller from paint slots 9 and 10. A pattern, when given, paints the glyph coverage in place
// of the colour or gradient (colour glyphs keep their own colours). True when a pixel changed.
bool paintCanvasText(DecodedImage& raster, const CanvasTextRasterResult& result, const TextRaster& text,
                     const std::vector<double>& clip, const std::vector<double>& paint, PathRasterColor color,
                     const std::optional<PathGradient>& gradient, PathCompositeOp op,
                     PathRasterColor shadowColor, const PathPattern* pattern = nullptr);

} // namespace detail
} // namespace tovarin::dom_core
