#pragma once

// Descriptor kind codes shared by the explicit layouts, the WGSL reflection and the descriptor
// sets. The values are part of the layout cache keys.

#include <cstdint>

namespace rhi {

enum class DescriptorKind : std::uint32_t {
    Sampler = 0, // filtering
    ComparisonSampler = 1,
    NonFilteringSampler = 2,
    CombinedImageSampler = 3, // texture at b, its sampler at b + 100
    SampledImage = 4,
    StorageImage = 5,
    UniformBuffer = 6,
    DynamicUniformBuffer = 7,
    StorageBuffer = 8,
    ReadOnlyStorageBuffer = 9,
    PushData = 10, // read-only storage buffer with a dynamic offset at group 0, binding 900
};

} // namespace rhi
