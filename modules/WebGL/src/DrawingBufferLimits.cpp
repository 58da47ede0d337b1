/*
 * Fits a requested drawing buffer into the device's side and pixel limits, and estimates the
 * memory a texture takes; both are plain arithmetic without state.
 */
#include "tovarin/webgl/DrawingBufferLimits.h"

#include <algorithm>

namespace tovarin::webgl {

namespace {
constexpr std::int64_t kMaxPixels = 16'777'216;
}

DrawingBufferSize clampDrawingBufferSize(std::uint32_t width, std::uint32_t height, const DrawingBufferLimits& limits) {
    // The outer max keeps each side limit at 1 or more, even if a reported limit is 0. A requested
    // side of 0 still passes through as 0.
    const std::int64_t sideW =
        std::max<std::int64_t>(1, std::min({limits.maxPbufferWidth, limits.maxViewportWidth, limits.maxRenderbufferSize}));
    const std::int64_t sideH = std::max<std::int64_t>(
        1, std::min({limits.maxPbufferHeight, limits.maxViewportHeight, limits.maxRenderbufferSize}));
    std::int64_t w = std::min<std::int64_t>(width, sideW);
    std::int64_t h = std::min<std::int64_t>(height, sideH);
    // AD-HOC: Mesa reports no pixel limit (0); that means none, not one pixel.
    const std::int64_t pixels =
        limits.maxPbufferPixels <= 0 ? kMaxPixels : std::clamp<std::int64_t>(limits.maxPbufferPixels, 1, kMaxPixels);
    // Halving both sides roughly keeps the aspect ratio: 8192 x 8192 against 16,777,216 pixels
    // becomes 4096 x 4096, which just fits.
    while (w * h > pixels) {
        if (w > 3 && h > 3) {
            w /= 2;
            h /= 2;
            continue;
        }
        // One side is too short to halve further, so the long one shrinks until it fits alone and
        // the other becomes 1. With 4 pixels allowed, 10 x 2 goes through 5 to 2 and returns 2 x
        // 1.
        if (w > 3 || h > 3) {
            std::int64_t& big = w > 3 ? w : h;
            std::int64_t& other = w > 3 ? h : w;
            while (big > 3) {
                big /= 2;
                if (big <= pixels) {
                    other = 1;
                    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
                }
            }
        }
        w = 1;
        h = 1;
        break;
    }
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::uint64_t textureBytes(EstimateFormat format, std::uint32_t width, std::uint32_t height, std::int32_t samples) {
    std::uint64_t perTexel = 4;
    switch (format) {
    case EstimateFormat::BGRA8Unorm:
    case EstimateFormat::Depth24Plus:
        perTexel = 4;
        break;
    case EstimateFormat::RGBA16Float:
        perTexel = 8;
        break;
    case EstimateFormat::Depth24PlusStencil8:
        // Four bytes of depth and one of stencil.
        perTexel = 5;
        break;
    case EstimateFormat::Stencil8:
        perTexel = 1;
        break;
    }
    const std::uint64_t s = static_cast<std::uint64_t>(std::max(samples, 1));
    return std::uint64_t{std::max(width, 1U)} * std::max(height, 1U) * perTexel * s;
}

} // namespace tovarin::webgl
