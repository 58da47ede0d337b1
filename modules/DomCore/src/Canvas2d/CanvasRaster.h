#pragma once

// Operations that work on a canvas raster directly, without the coverage scanner: sizing the store,
// analytic rectangle fill, stroke and clear, the unscaled image draw and the ImageData texel copies.
// Every drawing operation returns whether it wrote (changed or may have changed a texel) and then adds
// exactly 1 to the raster's revision. A store whose byte count is not width × height × 4 is refused
// with std::runtime_error before anything is written.

#include "tovarin/dom_core/PathRaster.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovarin::dom_core::detail {

// Straight RGBA8 with the bytes R, G, B, A in memory (0xAABBGGRR as an integer), without any global
// alpha; the colour of the plain rectangle operations.
struct CanvasRasterColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    [[nodiscard]] std::uint32_t packed() const {
        return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) |
               (std::uint32_t(a) << 24);
    }
    [[nodiscard]] static CanvasRasterColor fromPacked(std::uint32_t v) {
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    friend bool operator==(const CanvasRasterColor&, const CanvasRasterColor&) = default;
};
static_assert(sizeof(CanvasRasterColor) == 4);

// Chromium's canvas limits: a side of at most 65,535 pixels and at most 16,384 x 16,384 pixels in
// all. A canvas beyond them keeps its size but has no pixels: it draws nothing and reads as
// transparent black.
inline constexpr std::uint32_t canvasRasterMaximumDimension = 65535;
inline constexpr std::uint64_t canvasRasterMaximumTexels = 268435456;
[[nodiscard]] inline constexpr bool canvasRasterExtentUsable(std::uint64_t width, std::uint64_t height) {
    return width <= canvasRasterMaximumDimension && height <= canvasRasterMaximumDimension &&
           width * height <= canvasRasterMaximumTexels;
}

// An axis-aligned device-space rectangle; usable when finite with left < right and top < bottom.
struct RectGeometry {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    [[nodiscard]] bool usable() const;
};

// Texel box, end exclusive.
struct PixelBox {
    std::uint32_t firstColumn = 0, firstRow = 0, endColumn = 0, endRow = 0;
    bool nonEmpty = false;
};

// Texels the rectangle touches.
[[nodiscard]] PixelBox pixelBounds(const RectGeometry& rect, std::uint32_t width, std::uint32_t height);
// Texels the rectangle covers completely.
[[nodiscard]] PixelBox interiorBounds(const RectGeometry& rect, std::uint32_t width, std::uint32_t height);
// Area of texel (x, y) inside the rectangle; 0 for an unusable rectangle.
[[nodiscard]] double pixelCoverage(const RectGeometry& rect, std::uint32_t x, std::uint32_t y);

// Throws "Canvas raster backing store does not match its extent".
void requireCanvasRasterExtent(const DecodedImage& raster);

// Transparent black of the new size (also when the size is unchanged). Throws std::length_error
// "Canvas 2D backing store exceeds the supported extent" past the limits, leaving the raster alone.
void resizeCanvasRaster(DecodedImage& raster, unsigned width, unsigned height);

// Exact-area anti-aliased source-over fill.
bool fillCanvasRasterRect(DecodedImage& raster, double x, double y, double width, double height,
                          CanvasRasterColor colour);
// Outline centred on the edges with mitred corners.
bool strokeCanvasRasterRect(DecodedImage& raster, double x, double y, double width, double height,
                            double lineWidth, CanvasRasterColor colour);
// Erases with exact-area coverage; reports a write whenever it touched a texel.
bool clearCanvasRasterRect(DecodedImage& raster, double x, double y, double width, double height);
// Erases the box with vertical supersampling; reports a write only when a texel changed.
bool clearCanvasRasterBounds(DecodedImage& raster, double left, double top, double right, double bottom);
// The whole source, unscaled, at the rounded position, source-over; no alpha, composite or clip.
bool drawCanvasRasterImage(DecodedImage& destination, const DecodedImage& source, double x, double y);
// Copies texels verbatim; data must hold width × height × 4 bytes ("ImageData storage does not match
// its extent").
bool putCanvasRasterImageData(DecodedImage& raster, std::span<const unsigned char> data, unsigned width,
                              unsigned height, double x, double y);
// Reads a rectangle of texels; transparent black outside the raster.
void readCanvasRasterImageData(const DecodedImage& raster, double x, double y, unsigned width, unsigned height,
                               std::span<unsigned char> out);

} // namespace tovarin::dom_core::detail
