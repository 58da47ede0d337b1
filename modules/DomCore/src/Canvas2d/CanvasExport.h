#pragma once

// Canvas export: a canvas raster as PNG or JPEG bytes and as Base64 data URLs. The functions only
// read the raster; the caller settles the canvas's recorded draws first. Failures are
// std::runtime_error.

#include "tovarin/dom_core/PathRaster.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::dom_core::detail {

[[nodiscard]] std::vector<std::uint8_t> canvasRasterPngBytes(const DecodedImage& raster);
// JPEG for exactly "image/jpeg", WebP for exactly "image/webp", PNG for any other type; a quality
// outside [0, 1] means 0.92 for JPEG and 0.8 for WebP.
[[nodiscard]] std::vector<std::uint8_t> canvasRasterBytes(const DecodedImage& raster, std::string_view type,
                                                          double quality);
// Standard alphabet, "=" padding, no line breaks.
[[nodiscard]] std::string encodeCanvasRasterBase64(std::span<const std::uint8_t> bytes);
// "data:image/png;base64,…"
[[nodiscard]] std::string canvasRasterPngDataUrl(const DecodedImage& raster);
// "data:" + type as given + ";base64,…"
[[nodiscard]] std::string canvasRasterDataUrl(const DecodedImage& raster, std::string_view type, double quality);

} // namespace tovarin::dom_core::detail
