#pragma once

// An SVG command stream turned into canvas executor commands instead of pixels: the same walker and
// checks as the CPU replay, but every paint record becomes a FillPath, StrokePath or Text command
// and every opacity layer a temporary canvas drawn back into its parent. What the commands cannot
// say, or what would go over the byte budget, makes the translation give up with a reason; the
// caller then draws the stream on the CPU.

#include "Canvas2d/SvgTextRaster.h"
#include "tovarin/canvas_cmd/Op.h"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace tovarin::dom_core::detail {

// Why a translation gave up; the values index the realm's fallback counters.
enum class SvgGpuFallback : std::uint8_t {
    GradientSpread = 0, // a reflected or repeated gradient
    RadialCircles = 1,  // a radial gradient between two equal circles
    LayerDepth = 2,     // a 33rd nested opacity layer
    UnknownOpcode = 3,
    MiterLimit = 4, // an infinite miter limit
    Budget = 5,     // any byte, step, coordinate or work limit
};
inline constexpr std::size_t kSvgGpuFallbackReasons = 6;

// One step of a translation: a command for a canvas, or a layer canvas (by id) that has been
// drawn into its parent and is the consumer's to release.
using SvgCanvasStep = std::variant<canvas_cmd::Op, std::uint64_t>;
using SvgCanvasTranslation = std::variant<std::vector<SvgCanvasStep>, SvgGpuFallback>;

// The steps that draw `commands` on canvas `canvasId` (width × height), layer canvases taking ids
// from `firstLayerCanvasId` on. Malformed streams throw the walker's errors; an extent above
// 32,767 a side or 16,777,216 pixels throws std::length_error.
[[nodiscard]] SvgCanvasTranslation translateSvgCanvas(std::span<const double> commands, std::uint64_t canvasId,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::uint64_t byteBudget, std::uint64_t firstLayerCanvasId,
                                                      const SvgTextRasterFunction& textRaster,
                                                      SvgTextRasterCache* textCache);

// The image paint record that draws a whole width × height canvas at (0, 0) with `alpha`.
[[nodiscard]] std::vector<double> svgCanvasImagePaint(std::uint32_t width, std::uint32_t height, double alpha);

} // namespace tovarin::dom_core::detail
