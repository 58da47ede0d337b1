#pragma once

#include <cstdint>

namespace rhi {

// Copied from the WebGPU device limits when the device is made; the names are those of the limits.
struct DeviceLimits {
    std::uint32_t maxTextureDimension1D = 0;
    std::uint32_t maxTextureDimension2D = 0;
    std::uint32_t maxTextureDimension3D = 0;
    std::uint32_t maxTextureArrayLayers = 0;
    std::uint32_t maxBindGroups = 0;
    std::uint64_t maxUniformBufferBindingSize = 0; // bytes
    std::uint64_t maxStorageBufferBindingSize = 0; // bytes
    std::uint64_t maxBufferSize = 0;               // bytes
    std::uint32_t minUniformBufferOffsetAlignment = 0;
    std::uint32_t minStorageBufferOffsetAlignment = 0;
    std::uint32_t maxColorAttachments = 0;
    std::uint32_t maxColorAttachmentBytesPerSample = 0;
    std::uint32_t maxComputeInvocationsPerWorkgroup = 0;
};

// Which of the features the renderer cares about the device has.
struct DeviceFeatures {
    bool depth32FloatStencil8 = false;
    bool float32Filterable = false;
    bool rg11b10UfloatRenderable = false;
    bool dualSourceBlending = false;
    bool depthClipControl = false;
    // Kept for layout; always false.
    bool reserved0 = false;
    bool reserved1 = false;
};
static_assert(sizeof(DeviceFeatures) == 7);

} // namespace rhi
