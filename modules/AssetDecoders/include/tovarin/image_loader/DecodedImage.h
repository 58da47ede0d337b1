#pragma once

// Decoded pixels shared by the whole runtime: DOM images, cursors, controller glyphs, WebGL and
// WebGPU texture sources, and the CPU canvas raster (which changes them in place).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tovarin::image_loader {

enum class DecodedPixelFormat : std::uint8_t {
    Rgba8Unorm = 0,  // R, G, B, A bytes
    Rgba32Float = 1, // R, G, B, A host-order floats
};

struct DecodedImage {
    // Rows from the top, tightly packed: width × height × bytesPerTexel() bytes.
    std::vector<std::byte> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    DecodedPixelFormat format = DecodedPixelFormat::Rgba8Unorm;
    // Decoders always give straight alpha; GPU read-backs give premultiplied.
    bool premultipliedAlpha = false;
    // True for 8-bit decodes; Radiance HDR data is linear.
    bool srgb = true;
    // Version of the pixels: a holder that changes them in place adds exactly 1.
    std::uint64_t revision = 0;
    // Set by readers of GPU canvases whose alpha mode says every alpha is 1; decoders leave it false.
    bool opaque = false;

    [[nodiscard]] std::uint64_t bytesPerTexel() const {
        switch (format) {
        case DecodedPixelFormat::Rgba8Unorm:
            return 4;
        case DecodedPixelFormat::Rgba32Float:
            return 16;
        }
        std::abort();
    }
};

} // namespace tovarin::image_loader
