#pragma once

// What a device request asks for and what it yields. Every WebGPU device of the process comes from
// the GPU host through `rhi::GpuHost::requestDevice` (asynchronous) or `createDevice` (the main
// device, synchronous).

#include "rhi/DebugCallback.h"
#include "rhi/RenderDevice.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rhi {

struct DeviceRequest {
    std::string label; // also names the device in log lines
    std::string defaultQueueLabel;
    // The host appends the presentation features of its back end.
    std::vector<wgpu::FeatureName> requiredFeatures;
    std::optional<wgpu::Limits> requiredLimits; // absent: the library's defaults
    // Travels with the request; the library is not asked for these (the core per-stage limits apply).
    std::optional<wgpu::CompatibilityModeLimits> compatibilityLimits;
    std::vector<std::string> enabledToggles; // extra device toggles by name
    // The caller waits for the request's future itself instead of pumping events.
    bool waitAny = false;
    // Without `waitAny`: the answer runs as soon as the library has it (inside the request when the
    // device is made there) instead of at the next event processing.
    bool answerAtOnce = false;
};

inline constexpr std::int32_t kDeviceRequestSucceeded = 0;
inline constexpr std::int32_t kDeviceRequestFailed = 2;
inline constexpr std::int32_t kDeviceRequestCancelled = 3;

struct DeviceRequestResult {
    std::int32_t status = kDeviceRequestFailed; // kDeviceRequest...
    std::unique_ptr<RenderDevice> device;       // set only on success
    std::string message;                        // empty on success and when the library gave none
};

} // namespace rhi
