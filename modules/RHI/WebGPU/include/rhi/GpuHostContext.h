#pragma once

// The state that the GPU host shares with every pending device request and every device made from
// it: the instance, the selected adapter and its capability snapshot, the pipeline cache and the
// fast-path switch. A context is immutable once built; re-selecting the adapter builds a new one.

#include "rhi/DevicePipelineCache.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rhi {

// Snapshot of the selected adapter.
struct AdapterCapabilities {
    std::string vendor; // absent strings are empty
    std::string architecture;
    std::string device;
    std::string description;
    wgpu::BackendType backendType = WGPUBackendType_Undefined;
    wgpu::AdapterType adapterType = WGPUAdapterType_Unknown;
    std::uint32_t vendorID = 0;
    std::uint32_t deviceID = 0;
    std::uint32_t subgroupMinSize = 0;
    std::uint32_t subgroupMaxSize = 0;
    // The selected adapter is the library's fallback (software) adapter.
    bool fallbackAdapter = false;
    // Every supported feature, ascending by numeric value.
    std::vector<wgpu::FeatureName> features;
    wgpu::Limits limits = WGPU_LIMITS_INIT; // chain pointer null
    wgpu::CompatibilityModeLimits compatibilityLimits = WGPU_COMPATIBILITY_MODE_LIMITS_INIT; // chain null

    [[nodiscard]] bool hasFeature(wgpu::FeatureName feature) const;
};

struct PhysicalDeviceInfo {
    std::uint32_t vendorID = 0;
    std::uint32_t deviceID = 0;
    std::string_view name; // views the host context's adapter name
};

namespace detail {

// Fields are set once while the context is built and read without locks afterwards.
struct GpuHostContext {
    GpuHostContext();
    ~GpuHostContext();
    // `physicalDeviceInfo` views `adapterName`, so a context is never copied member by member.
    GpuHostContext(const GpuHostContext&) = delete;
    GpuHostContext& operator=(const GpuHostContext&) = delete;

    // Declared first so that it is released last.
    std::shared_ptr<DevicePipelineCache> pipelineCache; // empty when the cache is off
    bool fastPath = false;
    // Where the driver's shader cache is stamped as holding the player's shaders; empty: it keeps none.
    std::filesystem::path driverShaderStamp;
    // The instance was made with the library's unsafe interfaces on (game GPU timer, shared images).
    bool unsafeApis = false;
    wgpu::Instance instance;
    wgpu::Adapter adapter;
    wgpu::RequestAdapterOptions adapterOptions = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    AdapterCapabilities capabilities;
    wgpu::BackendType backend = WGPUBackendType_Undefined;
    std::string adapterName;
    PhysicalDeviceInfo physicalDeviceInfo;

    // Sets `backend`, `adapterName` and `physicalDeviceInfo` from `capabilities`.
    void adoptCapabilities();
};

// A context like `shared` (same cache, switches and adapter) on an instance of its own. For a device
// that a background thread works on with long synchronous calls: pumping an instance ticks every
// device made from it and waits on each one's lock, so on the shared instance the frame thread would
// wait out the background thread's compiles. Throws std::runtime_error when the adapter found differs.
[[nodiscard]] std::shared_ptr<GpuHostContext> contextOnOwnInstance(const GpuHostContext& shared);

// Reads the capability snapshot of `adapter`. Throws std::runtime_error when the library refuses the
// info or the limits.
[[nodiscard]] AdapterCapabilities snapshotCapabilities(const wgpu::Adapter& adapter);

// Gives the four stage-specific storage limits that the adapter left undefined the matching core
// per-stage limit, when that one is defined.
void fillUndefinedCompatibilityLimits(const wgpu::Limits& limits,
                                      wgpu::CompatibilityModeLimits& compatibility);

// True when `info` describes the adapter of the snapshot: ids, back end, adapter type, device name and
// architecture agree (absent strings compare as empty; vendor and description are not compared).
[[nodiscard]] bool matchesSelectedAdapter(const AdapterCapabilities& capabilities,
                                          const WGPUAdapterInfo& info);

// The names joined with ", ".
[[nodiscard]] std::string joinToggleNames(std::span<const char* const> names);

} // namespace detail
} // namespace rhi
