#pragma once

// Which native transport carries shared images on each WebGPU back end, and which device features
// that transport needs. Device requests add both features of the host's back end to every device, so
// that any two devices of the process can exchange images.

#include "rhi/WebGpu.h"

#include <cstdint>
#include <string_view>

namespace rhi {

// Fixed by the platform back end.
enum class SharedImageTransport : std::uint32_t {
    Metal = 1,
    D3D12 = 2,
    Vulkan = 3,
};

namespace detail {

struct SharedImageBackendSpecification {
    std::string_view name;
    wgpu::BackendType backendType;
    SharedImageTransport transport;
    wgpu::FeatureName memoryFeature;
    wgpu::FeatureName fenceFeature;
};

// The shared-image description of `backendType`, or null when that back end has no shared-image transport.
[[nodiscard]] const SharedImageBackendSpecification*
sharedImageBackendSpecification(wgpu::BackendType backendType);

// Whether this platform's shared-image back end needs the instance toggle "allow_unsafe_apis".
[[nodiscard]] bool platformSharedImageNeedsUnsafeApis();

} // namespace detail
} // namespace rhi
