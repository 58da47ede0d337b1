#pragma once

// The internals of a device request, visible to the module's tests.

#include "rhi/DebugCallback.h"
#include "rhi/DeviceRequest.h"
#include "rhi/GpuHostContext.h"
#include "rhi/WebGpu.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rhi::detail {

// "skip_validation", "disable_robustness", "disable_lazy_clear_for_mapped_at_creation_buffer",
// "disable_workgroup_init".
[[nodiscard]] std::span<const char* const> fastPathDeviceToggles();

inline constexpr const char* kDisableBlobCacheToggle = "disable_blob_cache";

// Keeps one request alive until its completion has run; what the device descriptor points at lives
// here, so the state is never moved once `descriptor` is filled.
struct RequestState {
    std::shared_ptr<GpuHostContext> hostContext;
    DeviceRequest request;
    std::shared_ptr<DeviceCallbackState> callbackState;
    std::function<void(DeviceRequestResult)> onComplete;
    wgpu::Adapter adapter;
    std::optional<WGPUDawnCacheDeviceDescriptor> cacheDescriptor;
    std::optional<WGPUDawnTogglesDescriptor> togglesDescriptor;
    std::optional<WGPUDawnDeviceAllocatorControl> allocatorControl;
    std::vector<const char*> enabledToggleNames;
    WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
};

// Appends the presentation features of the host's back end to `requiredFeatures` (each once) when
// the adapter has both. When it lacks one, nothing is appended and the result names the first
// missing feature: "Required {} presentation feature {} is not supported.".
[[nodiscard]] std::optional<std::string>
addPresentationFeatures(const AdapterCapabilities& capabilities,
                        std::vector<wgpu::FeatureName>& requiredFeatures);

// The device memory blocks the library suballocates buffers and textures from, in bytes, when the
// adapter lets a device choose (the library's own are 8 MiB). On the CPU driver each block is
// process memory, and a block once written stays dirty while one allocation in it lives: Comet
// Run's device memory, 17.1 MiB in 8 MiB blocks, is 15.9 MiB in these.
inline constexpr std::size_t kDeviceHeapBlockBytes = 2u << 20;

// Fills `state.descriptor` from the request and the host context: label, features, limits, queue
// label, then the chain (toggles first, then the allocator's block size of kDeviceHeapBlockBytes
// when the request holds the allocator-control feature, then the pipeline cache's descriptor). Logs
// the cache line.
void fillDeviceDescriptor(RequestState& state);

// The request result status for the library's completion status.
[[nodiscard]] std::int32_t deviceRequestStatus(WGPURequestDeviceStatus status, bool hasDevice);

} // namespace rhi::detail
