#pragma once

// CPU conversion of an external image's rectangle into the texels of an 8-bit RGBA or BGRA
// destination: flipY, alpha premultiplication either way, sRGB transfer and the sRGB / Display P3
// gamut. The GPU copy shader follows the same rules. Pure; any thread.

#include "tovarin/image_loader/DecodedImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovarin::webgpu::detail {

struct ExternalImageRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ExternalImageTarget {
    bool flipY = false;
    bool premultiplyAlpha = false;
    bool bgra = false;
    bool destinationDisplayP3 = false;
    bool sourceDisplayP3 = false;
    bool sourceOpaque = false;
};

// width × height × 4 bytes, rows top to bottom. The caller has checked the image and that the
// rectangle lies inside it. A non-finite float texel throws InvalidStateError and writes nothing.
[[nodiscard]] std::vector<std::byte> convertExternalImage(const image_loader::DecodedImage& image,
                                                          ExternalImageRect rect, ExternalImageTarget target);

} // namespace tovarin::webgpu::detail
