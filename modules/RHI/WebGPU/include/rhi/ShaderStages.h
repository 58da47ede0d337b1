#pragma once

// Shader stage vocabulary of the render layer. The stage bits equal WebGPU's shader-stage bits, so
// they pass to layout visibilities unchanged.

#include <bit>
#include <cstdint>

namespace rhi {

enum class ShaderType : std::uint32_t {
    Vertex = 0,
    Fragment = 1,
    Compute = 2,
};

enum class ShaderStages : std::uint32_t {
    None = 0,
    Vertex = 1,
    Fragment = 2,
    Compute = 4,
};

constexpr ShaderStages operator|(ShaderStages a, ShaderStages b) {
    return static_cast<ShaderStages>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr ShaderStages operator&(ShaderStages a, ShaderStages b) {
    return static_cast<ShaderStages>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr ShaderStages& operator|=(ShaderStages& a, ShaderStages b) { return a = a | b; }

constexpr bool hasAnyStage(ShaderStages set, ShaderStages wanted) { return (set & wanted) != ShaderStages::None; }

// The stage bit of a type; None for values outside the enumeration.
constexpr ShaderStages getStage(ShaderType type) {
    switch (type) {
    case ShaderType::Vertex: return ShaderStages::Vertex;
    case ShaderType::Fragment: return ShaderStages::Fragment;
    case ShaderType::Compute: return ShaderStages::Compute;
    }
    return ShaderStages::None;
}

constexpr std::uint32_t countStages(ShaderStages stages) {
    return static_cast<std::uint32_t>(std::popcount(static_cast<std::uint32_t>(stages)));
}

} // namespace rhi
