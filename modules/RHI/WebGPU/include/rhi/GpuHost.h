#pragma once

// The process's single entry into the WebGPU library. The application shell creates one host at
// start-up, before any render device, and keeps it for the life of the process. The host selects the
// adapter, requests every WebGPU device of the process, pumps the instance's events and re-selects the
// adapter after a GPU loss.
//
// Threads: the host belongs to the thread that created it (the main thread). `refreshAdapter` swaps
// the context without a lock and must not run while another thread uses the host; everything else
// reads only the immutable context.

#include "rhi/DeviceRequest.h"
#include "rhi/GpuHostContext.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tovarin {
class Config;
}

namespace rhi {

class RenderDevice;
class SharedImagePool;
struct SharedImagePoolDescriptor;

namespace detail {

// The switches the host reads, once, while it is created.
struct GpuHostSettings {
    bool busyCounters = true;  // TOVARIN_GPU_BUSY_COUNTERS
    bool pipelineCache = true; // TOVARIN_GPU_PIPELINE_CACHE
    bool fastPath = false;     // TOVARIN_GPU_FAST_PATH
    bool gameGpuTimer = true;  // TOVARIN_GAME_GPU_TIMER
    // The application state directory; the pipeline cache lives in its "dawn-pipeline-cache".
    std::filesystem::path stateDirectory;
    // The CPU driver's shader cache folder; empty when it keeps none (see DriverShaderStamp.h).
    std::filesystem::path driverShaderCacheDir;
    // Opens the pipeline cache; `openDawnPipelineCache` unless a test or tool supplies its own.
    std::function<std::shared_ptr<DevicePipelineCache>(const std::filesystem::path&, std::uint64_t)>
        openPipelineCache = openDawnPipelineCache;

    [[nodiscard]] static GpuHostSettings fromConfig(const tovarin::Config& config);
};

// Builds a host context: busy-counter switch, pipeline cache, fast path, instance, adapter and its
// snapshot. Throws std::runtime_error; nothing is left behind on failure.
[[nodiscard]] std::shared_ptr<GpuHostContext> createGpuHostContext(const GpuHostSettings& settings);

} // namespace detail

class GpuHost {
public:
    // Reads its switches from the process-wide configuration.
    GpuHost();
    // For tests and tools: switches given directly.
    explicit GpuHost(const detail::GpuHostSettings& settings);
    // Another handle on a host already made: devices it creates share its instance and adapter.
    explicit GpuHost(std::shared_ptr<detail::GpuHostContext> context);
    ~GpuHost();

    GpuHost(const GpuHost&) = delete;
    GpuHost& operator=(const GpuHost&) = delete;

    [[nodiscard]] wgpu::Instance instance() const;
    // Valid until the next `refreshAdapter`.
    [[nodiscard]] const AdapterCapabilities& adapterCapabilities() const;
    [[nodiscard]] const std::shared_ptr<detail::GpuHostContext>& context() const { return context_; }

    // Pumps the instance (library callbacks such as device-request completions and device loss run
    // here, on the calling thread), then drains the deferred readback owners.
    void processEvents() const;

    // Selects the adapter again into a new context; devices made earlier keep the old one. On an
    // exception the host stays on its old context.
    void refreshAdapter();

    // The general asynchronous request. `onComplete` runs exactly once: inside this call when a
    // presentation feature is missing, otherwise inside the library's event processing (default), as
    // soon as the library completes it, on the thread that does (with `request.answerAtOnce`), or
    // inside the caller's wait on `*future` (with `request.waitAny`). `future` may be null unless
    // `request.waitAny` is set. Throws std::invalid_argument for an empty `onComplete` or a wait-any
    // request without a future.
    void requestDevice(DeviceRequest request, DeviceErrorCallbacks callbacks,
                       std::function<void(DeviceRequestResult)> onComplete, wgpu::Future* future) const;

    // The main render device, with renderer support; blocks (pumping the instance) until it exists.
    // Throws std::runtime_error when it cannot be had within 30 seconds.
    [[nodiscard]] std::unique_ptr<RenderDevice> createDevice(DeviceErrorCallbacks callbacks) const;
    [[nodiscard]] std::unique_ptr<RenderDevice> createDevice() const;

    // A shared-image pool between two devices of this host's adapter. Throws std::invalid_argument
    // for devices that are missing, foreign or on another adapter or back end, std::runtime_error
    // when the back end has no shared-image transport, and whatever the pool's construction throws.
    [[nodiscard]] std::unique_ptr<SharedImagePool> createSharedImagePool(const wgpu::Device& guest,
                                                                         const wgpu::Device& compositor,
                                                                         SharedImagePoolDescriptor descriptor,
                                                                         std::function<void(std::string)> errorSink) const;

private:
    std::shared_ptr<detail::GpuHostContext> context_;
};

// "Undefined", "Null", "WebGPU", "D3D11", "D3D12", "Metal", "Vulkan", "OpenGL", "OpenGLES"; any other
// value "Unknown".
[[nodiscard]] const char* backendTypeName(wgpu::BackendType backend);

// The address of `wgpuDeviceCreateShaderModule` as linked into the render layer; two different values
// in one process mean two copies of the library.
[[nodiscard]] const void* dawnLinkIdentity();

} // namespace rhi
