#pragma once

// Small image and geometry vocabulary of the render layer, shared by textures, buffers, command
// buffers, the swapchain and the blitter.

#include <cstdint>
#include <glm/vec2.hpp>
#include <limits>

namespace rhi {

struct Extent2D {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Usable when both sides are non-zero.
    explicit operator bool() const { return width != 0 && height != 0; }
    operator glm::uvec2() const { return {width, height}; }
    [[nodiscard]] float getAspectRatio() const {
        return height == 0 ? std::numeric_limits<float>::epsilon()
                           : static_cast<float>(width) / static_cast<float>(height);
    }
    friend bool operator==(const Extent2D&, const Extent2D&) = default;
};

struct Rect2D {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Rect2D&, const Rect2D&) = default;
};

// What command recording last did with a resource; recorded, never interpreted by WebGPU itself.
struct BarrierScope {
    std::uint32_t stageMask = 0;
    std::uint32_t accessMask = 0;
    friend bool operator==(const BarrierScope&, const BarrierScope&) = default;
};
inline constexpr BarrierScope kInitialBarrierScope{1, 0};

enum class ImageLayout : std::uint32_t { Undefined = 0 };

enum class CubeFace : std::uint32_t { PositiveX = 0, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

// 1 linear, any other value nearest.
enum class TexelFilter : std::uint32_t { Nearest = 0, Linear = 1 };

// The index size in bytes.
enum class IndexType : std::uint32_t { Undefined = 0, UInt16 = 2, UInt32 = 4 };

struct Offset3D {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

struct ImageSubresource {
    std::uint32_t aspect = 0; // rhi::ImageAspect value
    std::uint32_t mipLevel = 0;
    std::uint32_t baseLayer = 0;
    std::uint32_t layerCount = 1;
};

struct BlitRegion {
    ImageSubresource srcSubresource;
    Offset3D srcOffsets[2];
    ImageSubresource dstSubresource;
    Offset3D dstOffsets[2];
};

} // namespace rhi
