#pragma once

// Conversions shared by the command buffer's passes and its clears.

#include "rhi/CommandBuffer.h"

#include <variant>
#include <webgpu/webgpu.h>

namespace rhi::detail {

// float4, int4 and uint4 component-wise; depth and stencil values replicated into all channels.
inline WGPUColor toClearColor(const ClearValue& value) {
    switch (value.index()) {
    case 0: {
        const auto& v = std::get<0>(value);
        return {v.x, v.y, v.z, v.w};
    }
    case 1: {
        const auto& v = std::get<1>(value);
        return {double(v.x), double(v.y), double(v.z), double(v.w)};
    }
    case 2: {
        const auto& v = std::get<2>(value);
        return {double(v.x), double(v.y), double(v.z), double(v.w)};
    }
    case 3: {
        const double d = std::get<3>(value);
        return {d, d, d, d};
    }
    default: {
        const double d = std::get<4>(value);
        return {d, d, d, d};
    }
    }
}

inline float depthClearOf(const ClearValue& value) {
    return value.index() == 3 ? std::get<3>(value) : 0.0f;
}
inline std::uint32_t stencilClearOf(const ClearValue& value) {
    return value.index() == 4 ? std::get<4>(value) : 0u;
}

inline bool hasStencilAspect(PixelFormat format) {
    return format == PixelFormat::Stencil8 || format == PixelFormat::Depth16_Stencil8 ||
           format == PixelFormat::Depth24_Stencil8 || format == PixelFormat::Depth32F_Stencil8;
}
// Depth formats and the combined depth-stencil ones report the depth aspect.
inline bool hasDepthAspect(PixelFormat format) { return getAspectMask(format) == ImageAspect::Depth; }
inline bool isDepthOrStencil(PixelFormat format) { return hasDepthAspect(format) || hasStencilAspect(format); }

} // namespace rhi::detail
