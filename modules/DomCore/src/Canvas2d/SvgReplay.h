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

// What the walker calls instead of drawing when it translates a stream into other commands. Every
// check of the stream stays the walker's; the hooks may give up by throwing.
class SvgReplayTranslation {
public:
    virtual ~SvgReplayTranslation() = default;
    // One paint record: the pending text when there is one, else the current path.
    virtual void paint(const PathBuilder& path, const SvgTextGeometry* text, const PathTransform& transform,
                       PathFillRule rule, PathRasterColor color, const PathGradient* gradient,
                       const PathStrokeStyle* stroke, std::uint64_t textBudget) = 0;
    // A layer opened past the scratch check, or a 33rd nested one (which the CPU refuses).
    virtual void pushLayer() = 0;
    [[noreturn]] virtual void layerDepthExceeded() = 0;
    virtual void popLayer(double alpha) = 0;
    [[noreturn]] virtual void unknownOpcode() = 0;
};

// Draws the stream over the current pixels of `image`; `textCache` may be null. Image records name
// the decoded images of `images` by index.
void renderSvgCommandStream(DecodedImage& image, std::span<const double> commands,
                            unsigned long scratchBudget, const SvgTextRasterFunction& textRaster,
                            SvgTextRasterCache* textCache, std::span<const DecodedImage* const> images = {});
// The record walker behind renderSvgCommandStream. With a translation it draws nothing: `image`
// gives only the extent, and the paint and layer records go to the translation.
void replaySvgCommandStream(DecodedImage& image, std::span<const double> commands,
                            unsigned long scratchBudget, const SvgTextRasterFunction& textRaster,
                            SvgTextRasterCache* textCache, SvgReplayTranslation* translation = nullptr,
                            std::span<const DecodedImage* const> images = {});

// Tests only: a fresh width × height raster, rendered with a 64 MiB budget and no text cache.
[[nodiscard]] std::vector<std::uint8_t> renderSvgCommandStreamForTest(std::span<const double> commands,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      const SvgTextRasterFunction& textRaster);

} // namespace tovarin::dom_core::detail
