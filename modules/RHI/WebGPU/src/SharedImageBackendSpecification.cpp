#include "rhi/SharedImageBackendSpecification.h"

namespace rhi::detail {

namespace {

constexpr SharedImageBackendSpecification MetalSpecification{
    "Metal", WGPUBackendType_Metal, SharedImageTransport::Metal, WGPUFeatureName_SharedTextureMemoryIOSurface,
    WGPUFeatureName_SharedFenceMTLSharedEvent};

constexpr SharedImageBackendSpecification VulkanSpecification{
    "Vulkan", WGPUBackendType_Vulkan, SharedImageTransport::Vulkan,
    WGPUFeatureName_SharedTextureMemoryOpaqueFD, WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD};

// The library declares no D3D12-resource texture memory feature; the DXGI shared handle is the
// closest it has and the D3D12 back end is not built for this platform anyway.
constexpr SharedImageBackendSpecification D3D12Specification{
    "D3D12", WGPUBackendType_D3D12, SharedImageTransport::D3D12,
    WGPUFeatureName_SharedTextureMemoryDXGISharedHandle, WGPUFeatureName_SharedFenceDXGISharedHandle};

} // namespace

const SharedImageBackendSpecification* sharedImageBackendSpecification(wgpu::BackendType backendType) {
    switch (backendType) {
    case WGPUBackendType_Metal:
        return &MetalSpecification;
    case WGPUBackendType_Vulkan:
        return &VulkanSpecification;
    case WGPUBackendType_D3D12:
        return &D3D12Specification;
    default:
        return nullptr;
    }
}

// The shared texture memory and fence features are unsafe APIs in the library.
bool platformSharedImageNeedsUnsafeApis() {
    return true;
}

} // namespace rhi::detail
