#pragma once

#include <cstdint>
#include <optional>

namespace rhi {

enum class AddressMode : std::int32_t {
    Repeat = 0,
    MirroredRepeat = 1,
    ClampToEdge = 2, // and any other value
};

enum class CompareOp : std::int32_t {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessOrEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterOrEqual = 6,
    Always = 7,
};

// A sampler description. Filter codes are coded like the texel filter: 1 linear, anything else
// nearest.
struct SamplerInfo {
    std::int32_t magFilter = 0;
    std::int32_t minFilter = 0;
    std::int32_t mipmapFilter = 0;
    AddressMode addressModeU = AddressMode::ClampToEdge;
    AddressMode addressModeV = AddressMode::ClampToEdge;
    AddressMode addressModeW = AddressMode::ClampToEdge;
    // Used only when all three filters are linear; clamped to 1..16.
    std::optional<float> maxAnisotropy;
    std::optional<CompareOp> compareOp; // absent: no comparison
    float minLod = 0.0f;
    float maxLod = 32.0f;
    // No WebGPU counterpart: only tells otherwise equal descriptions apart in the cache.
    std::int32_t tag = 0;
};

} // namespace rhi
