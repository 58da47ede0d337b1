#pragma once

// Replay of an SVG command stream into a straight RGBA8 raster with the software path rasteriser:
// fills and strokes in stream order, opacity layers of the raster's size composited on close, text
// records through the SVG text painter. The scratch budget bounds the rasters alive at once (the
// image and every open layer count width × height × 4 bytes each); going over it fails with
// "svg-scratch-budget". Failures are thrown; records before the failing one stay drawn, so callers
// replay into a fresh raster.

#include "Canvas2d/SvgTextRaster.h"
#include "tovarin/dom_core/PathRaster.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tovarin::dom_core::detail {

inline constexpr std::size_t kSvgMaxOpenLayers = 32;
inline constexpr unsigned long kSvgDefaultScratchBudget = 67'108'864;

// Draws the stream over the current pixels of `image`; `textCache` may be null.
void renderSvgCommandStream(DecodedImage& image, std::span<const double> commands, unsigned long scratchBudget,
                            const SvgTextRasterFunction& textRaster, SvgTextRasterCache* textCache);
// The record walker behind renderSvgCommandStream.
void replaySvgCommandStream(DecodedImage& image, std::span<const double> commands, unsigned long scratchBudget,
                            const SvgTextRasterFunction& textRaster, SvgTextRasterCache* textCache);

// Tests only: a fresh width × height raster, rendered with a 64 MiB budget and no text cache.
[[nodiscard]] std::vector<std::uint8_t> renderSvgCommandStreamForTest(std::span<const double> commands,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      const SvgTextRasterFunction& textRaster);

} // namespace tovarin::dom_core::detail
