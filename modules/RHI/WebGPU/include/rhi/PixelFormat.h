#pragma once

// Texel formats, image aspects and usages of the render layer, and their WebGPU translations.
// Values outside an enumeration map as documented per function; nothing here fails.

#include "rhi/ShaderStages.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <webgpu/webgpu.h>

namespace rhi {

enum class PixelFormat : std::uint32_t {
    Undefined = 0,
    R8_UNorm,
    RG8_UNorm,
    RGBA8_UNorm,
    RGBA8_sRGB,
    R8_SNorm,
    RG8_SNorm,
    RGBA8_SNorm,
    BGRA8_UNorm,
    BGRA8_sRGB,
    R8UI,
    RG8UI,
    RGBA8UI,
    R8I,
    RG8I,
    RGBA8I,
    R16_UNorm,
    RG16_UNorm,
    RGBA16_UNorm,
    R16_SNorm,
    RG16_SNorm,
    RGBA16_SNorm,
    R16F,
    RG16F,
    RGBA16F,
    R16UI,
    RG16UI,
    RGBA16UI,
    R16I,
    RG16I,
    RGBA16I,
    R32F,
    RG32F,
    RGBA32F,
    R32UI,
    RG32UI,
    RGBA32UI,
    R32I,
    RG32I,
    RGBA32I,
    ETC2_RGB8_UNorm,
    ETC2_RGBA8_UNorm,
    ETC2_RGB8A1_UNorm,
    ETC2_RGB8_sRGB,
    ETC2_RGBA8_sRGB,
    ETC2_RGB8A1_sRGB,
    BC2_UNorm,
    BC2_sRGB,
    BC3_UNorm,
    BC3_sRGB,
    Depth16,
    Depth32F,
    Stencil8,
    Depth16_Stencil8, // no WebGPU counterpart
    Depth24_Stencil8,
    Depth32F_Stencil8,
};
inline constexpr std::uint32_t kPixelFormatCount = 56;

enum class ImageAspect : std::uint32_t { None = 0, Color = 1, Depth = 2, Stencil = 3 };

enum class ImageUsage : std::uint32_t {
    None = 0,
    TransferSrc = 1,
    TransferDst = 2,
    Storage = 4,
    RenderTarget = 8,
    Sampled = 16,
};

constexpr ImageUsage operator|(ImageUsage a, ImageUsage b) {
    return static_cast<ImageUsage>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr ImageUsage operator&(ImageUsage a, ImageUsage b) {
    return static_cast<ImageUsage>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr ImageUsage& operator|=(ImageUsage& a, ImageUsage b) { return a = a | b; }
constexpr bool hasUsage(ImageUsage set, ImageUsage wanted) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(wanted)) != 0;
}

// "Vertex", "Fragment", "Compute"; "Undefined" otherwise.
[[nodiscard]] const char* toString(ShaderType type);
// The enumerator's name; "Undefined" above 55.
[[nodiscard]] const char* toString(PixelFormat format);
// Names of the set usage bits joined with ", "; bits without a name are skipped.
[[nodiscard]] std::string toString(ImageUsage usage);
// Per pixel, or per 4 x 4 block for compressed formats; 0 above 55.
[[nodiscard]] std::uint32_t getBytesPerPixel(PixelFormat format);
// The format's default aspect; Color above 55.
[[nodiscard]] ImageAspect getAspectMask(PixelFormat format);
// ETC2_RGB8_UNorm through BC3_sRGB.
[[nodiscard]] bool isCompressed(PixelFormat format);
// Colour formats a render pass may draw into.
[[nodiscard]] bool isColorRenderable(PixelFormat format);
// Colour formats usable as storage textures.
[[nodiscard]] bool isStorageCapable(PixelFormat format);

[[nodiscard]] std::string join(const std::vector<std::string>& texts, std::string_view separator);

namespace detail {

// Undefined above 55 and for Depth16_Stencil8.
[[nodiscard]] WGPUTextureFormat toWebGPU(PixelFormat format);
// Depth -> depth-only, Stencil -> stencil-only, anything else -> all.
[[nodiscard]] WGPUTextureAspect toWebGPU(ImageAspect aspect);
// Bits without a WebGPU counterpart are dropped.
[[nodiscard]] WGPUTextureUsage toWebGPU(ImageUsage usage);

} // namespace detail
} // namespace rhi
