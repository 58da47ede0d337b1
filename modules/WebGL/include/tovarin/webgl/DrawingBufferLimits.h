#pragma once

// Pure size rules of the drawing buffer: the resize clamp against GL and EGL limits and the GPU
// memory estimate. Any thread.

#include <cstdint>

namespace tovarin::webgl {

struct DrawingBufferSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const DrawingBufferSize&, const DrawingBufferSize&) = default;
};

struct DrawingBufferLimits {
    std::int64_t maxPbufferWidth = 0;
    std::int64_t maxPbufferHeight = 0;
    // 0 when EGL reports none (Mesa does); then only the canvas raster limit applies.
    std::int64_t maxPbufferPixels = 0;
    std::int64_t maxViewportWidth = 0;
    std::int64_t maxViewportHeight = 0;
    std::int64_t maxRenderbufferSize = 0;
};

// The size a resize to (width, height) obtains: each side within the smallest side limit, then
// halved until the area fits the pixel limit (1 .. 16,777,216).
[[nodiscard]] DrawingBufferSize clampDrawingBufferSize(std::uint32_t width, std::uint32_t height,
                                                       const DrawingBufferLimits& limits);

// Bytes of a single-level 2D texture (WebGPU counting: bytes per texel times texels times samples).
enum class EstimateFormat { BGRA8Unorm, RGBA16Float, Depth24PlusStencil8, Depth24Plus, Stencil8 };
[[nodiscard]] std::uint64_t textureBytes(EstimateFormat format, std::uint32_t width, std::uint32_t height,
                                         std::int32_t samples);

} // namespace tovarin::webgl
