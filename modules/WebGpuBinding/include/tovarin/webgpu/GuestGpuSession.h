#pragma once

// The WebGPU session of one guest realm: every object the guest holds lives in one slot of its
// object table and is named by an object token {session id, slot, generation, interface}, so a
// token that outlived its object, belongs to another realm or names the wrong interface is caught
// and reported, never dereferenced. Owner thread of the realm.
//
// FIXME: Built: the object table, states and diagnostics, adapter and device requests, device loss
// and recovery, the completion queue, error scopes, work-done, buffer maps and mapped ranges, and
// buffer and texture creation. Queue-write staging and the uniform arena, the other resources,
// pipelines, encoding, submission, the command tape boundary, GPU timers, canvas presentation and
// image pins arrive later; the frame surface below answers as a session without them.

#include "rhi/DeviceRequest.h"
#include "rhi/PresentedFrame.h"
#include "rhi/WebGpu.h"
#include "tovarin/js_runtime/NativeObject.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgpu/SessionDiagnostic.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rhi {
class GpuHost;
class RenderDevice;
struct AdapterCapabilities;
} // namespace rhi

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::webgpu {

enum class InterfaceTag : std::uint32_t {
    Gpu = 1,
    Adapter = 2,
    Device = 3,
    Queue = 4,
    Buffer = 5,
    Texture = 6,
    TextureView = 7,
    Sampler = 8,
    BindGroupLayout = 9,
    PipelineLayout = 10,
    BindGroup = 11,
    ShaderModule = 12,
    RenderPipeline = 13,
    CommandEncoder = 14,
    RenderPassEncoder = 15,
    CommandBuffer = 16,
    ComputePipeline = 17,
    ComputePassEncoder = 18,
    RenderBundleEncoder = 19,
    RenderBundle = 20,
    CanvasContext = 21,
    QuerySet = 22,
};

// "GPU" ... "GPUQuerySet"; any other value "unknown WebGPU interface".
[[nodiscard]] std::string_view interfaceName(InterfaceTag tag) noexcept;

enum class GuestGpuSessionState : std::uint32_t {
    NoDevice = 0,
    DeviceRequested = 1,
    Active = 2,
    LossForced = 3,
    DeviceLost = 4,
    RecoveryPrepared = 5,
    TearingDown = 6,
    TornDown = 7,
};

enum class TerminalObjectState : std::uint32_t { Live = 0, Retired = 1, Invalid = 2 };

struct GuestBufferInfo {
    std::string label;
    std::uint64_t size = 0;
    std::uint64_t usage = 0;
    WGPUBufferMapState mapState = WGPUBufferMapState_Unmapped;
};

struct GuestTextureInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depthOrArrayLayers = 0;
    std::uint32_t mipLevelCount = 0;
    std::uint32_t sampleCount = 0;
    WGPUTextureDimension dimension{};
    WGPUTextureFormat format{};
    std::uint64_t usage = 0;
    WGPUTextureViewDimension textureBindingViewDimension{};
};

struct GuestGpuMemoryTelemetry {
    std::uint64_t bufferBytes = 0;
    std::uint64_t textureBytes = 0;
};

struct GuestPassGpuTiming {
    std::uint32_t passIndex = 0;
    std::string label;
    std::uint32_t colourAttachments = 0;
    std::uint8_t depthAttachment = 0;
    std::uint64_t timedSamples = 0;
    std::uint64_t drawCalls = 0;
    std::uint64_t vertices = 0;
    std::uint64_t renderBundles = 0;
    double frames = 0.0;
    double gpuMsTotal = 0.0;
};

// The frame GPU timer's progress: queries answered, its status and the last pair of ticks.
struct FrameGpuTimerDebug {
    std::uint64_t completions = 0;
    std::uint32_t status = 0;
    std::uint64_t beginTicks = 0;
    std::uint64_t endTicks = 0;
};

// A completion the session still owes the guest: its operation label, its id and its age.
struct PendingHostCompletion {
    std::string_view operation; // a static label
    std::uint64_t id = 0;
    float ageMs = 0.0f;
};

struct GuestDeviceRequestResult {
    std::uint32_t status = 0; // 0 success
    js_runtime::NativeObjectToken device;
    std::string message;
    bool adapterConsumed = false;
};

// Status and type values are the library's own enumerations, passed through.
struct QueueWorkDoneResult {
    WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Success;
    std::string message;
};
struct PopErrorScopeResult {
    WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Success;
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
};
struct MapAsyncResult {
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Success;
    std::string message;
};

struct GuestBufferDescriptor {
    std::string label;
    std::uint64_t size = 0;
    std::uint64_t usage = 0;
    bool mappedAtCreation = false;
};

// The bytes a texture of `descriptor` allocates over its mip levels; 0 for an unknown format. Any
// thread.
[[nodiscard]] std::uint64_t guestTextureAllocationBytes(const WGPUTextureDescriptor& descriptor) noexcept;

using DiagnosticSink = std::function<void(const SessionDiagnostic&)>;
using DiagnosticListener = std::function<void(js_runtime::Realm&, const SessionDiagnostic&)>;

class GuestGpuSession : public std::enable_shared_from_this<GuestGpuSession> {
public:
    class Impl;

    // The compositor device is a new reference to `compositor`'s native device.
    [[nodiscard]] static std::shared_ptr<GuestGpuSession> create(rhi::GpuHost& host, rhi::RenderDevice& compositor,
                                                                 js_runtime::Realm& realm, DiagnosticSink sink);
    // Without a compositor device: canvas presentation is unavailable.
    [[nodiscard]] static std::shared_ptr<GuestGpuSession> create(rhi::GpuHost& host, js_runtime::Realm& realm,
                                                                 DiagnosticSink sink);

    GuestGpuSession(rhi::GpuHost& host, js_runtime::Realm& realm, wgpu::Device compositorDevice, DiagnosticSink sink);
    // Tears the session down without diagnostics. Must run on the realm's owner thread.
    ~GuestGpuSession();
    GuestGpuSession(const GuestGpuSession&) = delete;
    GuestGpuSession& operator=(const GuestGpuSession&) = delete;

    [[nodiscard]] std::uint64_t id() const noexcept;
    [[nodiscard]] GuestGpuSessionState state() const noexcept;
    [[nodiscard]] bool deviceRequested() const noexcept;
    [[nodiscard]] std::uint64_t deviceGeneration() const noexcept;
    [[nodiscard]] std::optional<std::uint64_t> lossCancellationGeneration() const noexcept;
    [[nodiscard]] const rhi::AdapterCapabilities& adapterCapabilities() const;
    [[nodiscard]] std::span<const wgpu::FeatureName> deviceFeatures() const noexcept;
    [[nodiscard]] std::span<const wgpu::FeatureName> guestDeviceFeatures() const noexcept;
    // Throw std::logic_error "Guest WebGPU device is not active" without a guest device.
    [[nodiscard]] const wgpu::Limits& deviceLimits() const;
    [[nodiscard]] const wgpu::CompatibilityModeLimits& deviceStageLimits() const;
    [[nodiscard]] js_runtime::NativeObjectToken gpuToken() const noexcept;
    [[nodiscard]] js_runtime::NativeObjectToken adapterToken() const noexcept;
    [[nodiscard]] js_runtime::NativeObjectToken deviceToken() const noexcept;
    [[nodiscard]] js_runtime::NativeObjectToken queueToken() const noexcept;
    [[nodiscard]] std::string_view deviceLabel() const noexcept;
    [[nodiscard]] std::string_view queueLabel() const noexcept;
    // Without a usable guest device the new label is dropped.
    void setDeviceLabel(std::string label);
    void setQueueLabel(std::string label);
    [[nodiscard]] rhi::RenderDevice* nativeDeviceForTesting() const noexcept;

    // Adapter and device. Completions run on the realm thread, at most once: at once for the
    // refusals, otherwise from the completion queue. An empty completion: std::invalid_argument.
    void requestAdapter(bool forceFallbackAdapter,
                        std::function<void(js_runtime::Realm&, js_runtime::NativeObjectToken)> completion);
    void requestDevice(rhi::DeviceRequest request,
                       std::function<void(js_runtime::Realm&, GuestDeviceRequestResult)> completion);
    // Loss and recovery: drops per-device state once nothing is owed; adopts a compositor device.
    [[nodiscard]] bool prepareRecovery();
    bool attachCompositorDevice(const wgpu::Device& device);

    // Resources on the guest device; the library validates descriptors. Without a usable device a
    // creation reports a validation error and returns the all-zero token.
    [[nodiscard]] js_runtime::NativeObjectToken createBuffer(GuestBufferDescriptor descriptor);
    [[nodiscard]] js_runtime::NativeObjectToken createTexture(const WGPUTextureDescriptor& descriptor, std::string label);
    void destroyBuffer(js_runtime::NativeObjectToken buffer);
    void destroyTexture(js_runtime::NativeObjectToken texture);

    // Mapped bytes: an ArrayBuffer over the library's own mapped memory, detached at unmap. Failures
    // throw NativeError OperationError. unmapBuffer answers the bytes that were mapped for writing.
    [[nodiscard]] js_runtime::ValueHandle getMappedRange(js_runtime::NativeObjectToken buffer, std::uint64_t offset,
                                                         std::optional<std::uint64_t> size);
    std::uint64_t unmapBuffer(js_runtime::NativeObjectToken buffer);

    // Error scopes, work-done and buffer maps. Callbacks run on the realm thread from the completion
    // queue; after a device loss they are answered as a destroyed device answers.
    void pushErrorScope(WGPUErrorFilter filter);
    void popErrorScope(std::function<void(js_runtime::Realm&, PopErrorScopeResult)> callback);
    void onSubmittedWorkDone(js_runtime::NativeObjectToken queue,
                             std::function<void(js_runtime::Realm&, QueueWorkDoneResult)> callback);
    void mapBufferAsync(js_runtime::NativeObjectToken buffer, WGPUMapMode mode, std::uint64_t offset, std::uint64_t size,
                        std::function<void(js_runtime::Realm&, MapAsyncResult)> callback);

    // Diagnostics.
    void setDiagnosticListener(DiagnosticListener listener);
    void injectValidationError(std::string_view message);

    // Object table.
    bool validateObject(js_runtime::NativeObjectToken token, InterfaceTag expected, std::string_view operation);
    [[nodiscard]] bool isObjectLive(js_runtime::NativeObjectToken token) const noexcept;
    [[nodiscard]] TerminalObjectState terminalObjectState(js_runtime::NativeObjectToken token,
                                                          InterfaceTag interface) const noexcept;
    [[nodiscard]] js_runtime::NativeObjectToken retiredToken(InterfaceTag interface);
    void setResourceLabel(js_runtime::NativeObjectToken token, InterfaceTag interface, std::string label);
    [[nodiscard]] std::string resourceLabel(js_runtime::NativeObjectToken token, InterfaceTag interface);
    void setBufferLabel(js_runtime::NativeObjectToken token, std::string label);
    [[nodiscard]] GuestBufferInfo bufferInfo(js_runtime::NativeObjectToken token);
    [[nodiscard]] GuestTextureInfo textureInfo(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::Buffer bufferHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::Texture textureHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::TextureView textureViewHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::Sampler samplerHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::BindGroupLayout bindGroupLayoutHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::PipelineLayout pipelineLayoutHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::ShaderModule shaderModuleHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] wgpu::QuerySet querySetHandle(js_runtime::NativeObjectToken token);
    [[nodiscard]] std::uint64_t objectCapacity() const noexcept;
    [[nodiscard]] std::uint64_t objectHighWater() const noexcept;
    [[nodiscard]] std::uint64_t liveObjectCount() const noexcept;
    [[nodiscard]] std::uint64_t collectedObjectReleases() const noexcept;
    [[nodiscard]] GuestGpuMemoryTelemetry guestGpuMemoryTelemetry() const noexcept;

    // Frame surface the realm provider drives. One pump: collected wrappers, then the library.
    void processEvents();
    void markGuestFrameBoundary() { ++frameBoundaries_; }
    void retireImagePins(std::uint64_t budgetNanoseconds) { (void)budgetNanoseconds; }
    void writeFrameGpuTimestampEnd() {}
    void writeFrameGpuTimestampBegin() {}
    // Whether the timer is supported and whether that is known yet; without a device, neither.
    [[nodiscard]] std::array<bool, 2> frameGpuTimerSupported() const { return {false, false}; }
    [[nodiscard]] FrameGpuTimerDebug frameGpuTimerDebug() const { return {}; }
    void setPassGpuTimingsEnabled(bool enabled) { passGpuTimings_ = enabled; }
    [[nodiscard]] bool passGpuTimingsEnabled() const { return passGpuTimings_; }
    // Every pending operation, oldest first.
    [[nodiscard]] std::vector<PendingHostCompletion> outstandingHostCompletions() const;
    [[nodiscard]] std::uint64_t pendingHostCompletions() const noexcept;
    [[nodiscard]] std::uint64_t guestCompletionsOwedByDawn() const noexcept;
    void holdGuestCompletionsForTesting(bool hold);
    [[nodiscard]] std::optional<rhi::PresentedFrame> takePresentedFrame() { return std::nullopt; }
    [[nodiscard]] std::array<std::uint64_t, 18> pipelinePreparationTelemetry() const { return {}; }
    [[nodiscard]] std::array<std::uint64_t, 6> guestRenderTelemetry() const { return {}; }
    [[nodiscard]] std::uint64_t configuredFrameTargetSlotCount() const { return 0; }
    [[nodiscard]] std::optional<float> latestFrameGpuMs() const { return std::nullopt; }
    [[nodiscard]] std::vector<GuestPassGpuTiming> takePassGpuTimings() { return {}; }
    [[nodiscard]] std::uint64_t eventPumps() const { return eventPumps_; }
    [[nodiscard]] std::uint64_t frameBoundaries() const { return frameBoundaries_; }

    [[nodiscard]] Impl& impl() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    std::uint64_t eventPumps_ = 0;
    std::uint64_t frameBoundaries_ = 0;
    bool passGpuTimings_ = false;
};

} // namespace tovarin::webgpu
