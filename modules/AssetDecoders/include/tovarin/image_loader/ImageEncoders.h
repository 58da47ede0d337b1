#pragma once

// Encoding straight 8-bit RGBA texels (width × 4 bytes per row) as image files, for canvas export.
// Any thread.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovarin {

// A complete PNG file; empty when a side is 0, the texels are null or encoding fails.
[[nodiscard]] std::vector<std::uint8_t> encodePngRgba8(std::uint32_t width, std::uint32_t height,
                                                       const std::uint8_t* texels);

// "image/jpeg" (exactly): a baseline JPEG of the texels composited on black, at quality
// trunc(q × 100 + 0.5) (at least 1), q replaced by 0.92 outside [0, 1]. "image/webp" (exactly): a
// WebP file, lossless at q = 1, else lossy at q × 100 with alpha (q replaced by 0.8 outside
// [0, 1]). Any other type: the PNG.
// Empty when a side is 0 or above 32,767, the texels are null or the writer fails.
[[nodiscard]] std::vector<std::uint8_t> encodeCanvasRgba8(std::uint32_t width, std::uint32_t height,
                                                          const std::uint8_t* texels, std::string_view type,
                                                          double quality);

} // namespace tovarin
