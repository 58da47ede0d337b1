#pragma once

// The WebGPU session of one guest realm: every object the guest holds lives in one slot of its
// object table and is named by an object token {session id, slot, generation, interface}, so a
// token that outlived its object, belongs to another realm or names the wrong interface is caught
// and reported, never dereferenced. Owner thread of the realm.
//
// FIXME: GPU timers and the pass census, canvas presentation and image pins
// arrive later; the frame surface below answers as a session without them.

#include "rhi/DeviceRequest.h"
#include "rhi/PresentedFrame.h"
#include "rhi/WebGpu.h"
#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/js_runtime/NativeObject.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgpu/SessionDiagnostic.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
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

// The shortest deadline the process takes for the sessions it makes (see setDefaultGpuWorkDeadline).
inline constexpr std::chrono::nanoseconds kShortestGpuWorkDeadline = std::chrono::milliseconds(100);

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

struct ShaderCompilationMessage {
    std::string message;
    WGPUCompilationMessageType type{};
    std::uint64_t lineNum = 0;
    std::uint64_t linePos = 0; // UTF-16 code units where the library gives them
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
struct ShaderCompilationInfoResult {
    WGPUCompilationInfoRequestStatus status = WGPUCompilationInfoRequestStatus_Success;
    std::vector<ShaderCompilationMessage> messages;
};

// A pipeline token only for a success that made a slot.
struct ComputePipelineAsyncResult {
    WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_Success;
    js_runtime::NativeObjectToken pipeline;
    std::string message;
};
struct RenderPipelineAsyncResult {
    WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_Success;
    js_runtime::NativeObjectToken pipeline;
    std::string message;
};

// Cumulative from the session's creation; durations in steady-clock nanoseconds.
struct GuestPipelinePreparationTelemetry {
    std::uint64_t shaderModules = 0;
    std::uint64_t shaderModuleNs = 0;
    std::uint64_t renderPipelineSync = 0;
    std::uint64_t renderPipelineSyncNs = 0;
    std::uint64_t renderPipelineAsync = 0;
    std::uint64_t renderPipelineAsyncCompleted = 0;
    std::uint64_t renderPipelineAsyncFailures = 0;
    std::uint64_t renderPipelineAsyncPending = 0;
    std::uint64_t renderPipelineAsyncNs = 0;
    std::uint64_t renderPipelineAsyncMaxNs = 0;
    std::uint64_t computePipelineSync = 0;
    std::uint64_t computePipelineSyncNs = 0;
    std::uint64_t computePipelineAsync = 0;
    std::uint64_t computePipelineAsyncCompleted = 0;
    std::uint64_t computePipelineAsyncFailures = 0;
    std::uint64_t computePipelineAsyncPending = 0;
    std::uint64_t computePipelineAsyncNs = 0;
    std::uint64_t computePipelineAsyncMaxNs = 0;
};

struct GuestRenderTelemetry {
    std::uint64_t drawCalls = 0;
    std::uint64_t primitives = 0;
    std::uint64_t renderPasses = 0;
    std::uint64_t computePasses = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t pipelineSwitches = 0;
};

// Queue-write staging since the session began (or over the last completed frame).
struct QueueStagingTelemetry {
    std::uint64_t bytesStaged = 0;
    std::uint64_t bytesUploaded = 0; // alignment padding included
    std::uint64_t pageUploads = 0;
    std::uint64_t bufferCopies = 0;
};

struct UniformArenaTelemetry {
    std::uint64_t liveSlices = 0;
    std::uint64_t pages = 0;
    std::uint64_t uploadedRuns = 0;
    std::uint64_t lastFrameUploadedRuns = 0;
};

// The texel block of a format for copies; bytesPerBlock 0: no whole-texel copy block.
struct GuestTextureCopyBlock {
    std::uint32_t blockWidth = 1;
    std::uint32_t blockHeight = 1;
    std::uint32_t bytesPerBlock = 0;
};
[[nodiscard]] GuestTextureCopyBlock guestTextureCopyBlock(WGPUTextureFormat format) noexcept;

struct GuestTexelCopyBufferInfo {
    js_runtime::NativeObjectToken buffer;
    std::uint64_t offset = 0;
    std::uint32_t bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
    std::uint32_t rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
};
// How a canvas version copied on the GPU must be converted for its destination.
struct ExternalImageConversion {
    std::uint8_t sourceFormat = 0;      // 0 BGRA8, 1 RGBA8
    std::uint8_t sourceAlpha = 0;       // 0 premultiplied, 1 unpremultiplied, 2 opaque
    std::uint8_t sourceColorSpace = 0;  // 0 sRGB, 1 Display P3
    std::uint8_t sourceOrientation = 0; // 1 when the rows are stored bottom-up
    bool flipY = false;
    bool premultiplyAlpha = false;
    bool destinationDisplayP3 = false;
    WGPUTextureFormat destinationFormat = WGPUTextureFormat_Undefined;
};
// What an image importer hands the session for a broker version it opened on the guest device:
// the texture, and a lease that must stay open until the GPU work sampling it is done.
struct GuestImportCompletion {
    std::uint32_t outcome = 0; // 0 submitted, 1 abandoned, 2 lost
    std::uint64_t generation = 0;
    std::uint32_t submissionCount = 0;
    std::uint32_t reserved = 0;
    std::uint64_t serial = 0;
};
struct GuestImportCompletionResult {
    canvas_cmd::ImageFailure failure = canvas_cmd::ImageFailure::None;
    bool finished = false;
};
class GuestImportLease {
public:
    virtual ~GuestImportLease() = default;
    virtual GuestImportCompletionResult complete(GuestImportCompletion completion) = 0;
};
struct GuestImportedImage {
    wgpu::Texture texture;
    std::unique_ptr<GuestImportLease> lease;
};
struct GuestReadUnavailable {
    std::uint8_t reason = 0; // 2 the native access is busy, 4 the device is lost
    canvas_cmd::ImageFailure failure = canvas_cmd::ImageFailure::None;
};
class GuestImageImporter {
public:
    virtual ~GuestImageImporter() = default;
    virtual std::variant<GuestImportedImage, GuestReadUnavailable> importVersion(const canvas_cmd::GpuSource& version,
                                                                                 const wgpu::Device& device) = 0;
    // The generation stamped on completed reads; 0 for the session's device generation.
    virtual std::uint64_t importGeneration() = 0;
    virtual void submissionRetired(unsigned long) {}
    virtual void deviceLost() {}
    virtual void deviceDestroyed() {}
    virtual void teardownRetired() {}
};
// One imported version: completed at most once; one destroyed unfinished is abandoned.
struct GuestImportRead {
    GuestImportRead(GuestImportedImage image, canvas_cmd::CanvasSourceBinding source);
    ~GuestImportRead();
    GuestImportRead(const GuestImportRead&) = delete;
    GuestImportRead& operator=(const GuestImportRead&) = delete;
    GuestImportCompletionResult complete(GuestImportCompletion completion);

    GuestImportedImage image;
    canvas_cmd::CanvasSourceBinding source; // keeps the broker version referenced
    bool finished = false;
};

// copyExternalImageVersion's answer when the copy was issued or there was nothing to copy; smaller
// values are the ImageFailure that sent the caller to the CPU path.
inline constexpr std::uint32_t kExternalImageCopied = 256;

struct GuestTexelCopyTextureInfo {
    js_runtime::NativeObjectToken texture;
    std::uint32_t mipLevel = 0;
    WGPUOrigin3D origin{0, 0, 0};
    WGPUTextureAspect aspect = WGPUTextureAspect_All;
};

// The warning of a synchronous pipeline creation that took 33 ms or more; nothing otherwise.
[[nodiscard]] std::optional<std::string> slowSynchronousPipelineWarning(std::string_view kind, std::string_view label,
                                                                        std::uint64_t elapsedNs);

// When batched guest submissions leave early; 0 (or, for the age, not positive) turns a rule off.
struct FrameSubmitPolicy {
    std::uint64_t maxCommandBuffers = 32;
    std::uint64_t maxUploadBytes = 2'097'152;
    std::int64_t maxAgeMs = 4;
};

// What the session asks of the binding's command tape before native work of its own.
enum class BindingBoundary : std::uint32_t {
    Drain = 0,
    Enter = 1,      // drain, then hold recording off
    Leave = 2,      // end of an Enter
    Invalidate = 3, // drop what is pending, forget every cached id
    Close = 4,      // drain, then record nothing ever again
};

// The tape's control words, shared with the tape script on the realm thread.
struct BindingTapeControl {
    enum Word : std::size_t { PendingOps = 0, StagedBytes = 1, Depth = 2, Epoch = 3, Active = 4, PassEpoch = 5 };
    std::array<std::int32_t, 6> words{};
};

// Canvas contexts. A context's frame targets rotate over three textures of a backing: shared images
// the compositor samples, plain textures whose frames are read back for the compositor to upload
// (where the devices cannot share images), or plain textures that are never shown.
struct GuestCanvasExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const GuestCanvasExtent&, const GuestCanvasExtent&) = default;
};
struct GuestFrameTargetCapabilities {
    GuestCanvasExtent extent;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    std::uint64_t usage = 0;
    bool premultipliedAlpha = false;
};
// The extent inside is ignored: the context's own extent is used.
struct GuestCanvasConfiguration {
    js_runtime::NativeObjectToken device;
    GuestFrameTargetCapabilities capabilities;
};
enum class GuestFrameTargetEndReason : std::uint32_t { FrameEnded = 0, Reconfigured = 1, Unconfigured = 2 };
struct GuestFrameEnd {
    std::uint32_t slot = 0;
    std::uint64_t frame = 0;
    bool acquired = false;
    bool submitted = false;
    GuestFrameTargetEndReason reason = GuestFrameTargetEndReason::FrameEnded;
};
// A read-back frame: RGBA8 rows, top row first.
struct GuestCanvasPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::byte> rgba;
    std::uint64_t frame = 0;
};
// The newest frame of one context: a shared-image frame or read-back pixels.
struct GuestCanvasFrame {
    js_runtime::NativeObjectToken context;
    std::optional<rhi::PresentedFrame> frame;
    std::optional<GuestCanvasPixels> pixels;
    bool premultipliedAlpha = false;
};

class GuestFrameTargetBacking {
public:
    virtual ~GuestFrameTargetBacking() = default;
    virtual void configure(const wgpu::Device& device, const GuestFrameTargetCapabilities& capabilities,
                           unsigned slotCount) = 0;
    virtual void unconfigure() = 0;
    // Empty on failure.
    virtual wgpu::Texture acquire(unsigned slot, unsigned long frame) = 0;
    virtual void endFrame(const GuestFrameEnd& end) = 0;
    virtual std::optional<rhi::PresentedFrame> takePresentedFrame() = 0;
    virtual std::optional<GuestCanvasPixels> takePresentedPixels() { return std::nullopt; }
};

[[nodiscard]] std::unique_ptr<GuestFrameTargetBacking>
createSharedFrameTargetBacking(rhi::GpuHost& host, const wgpu::Device& compositorDevice, std::uint64_t ownerId,
                               std::function<void(std::string)> errorSink);
[[nodiscard]] std::unique_ptr<GuestFrameTargetBacking> createOffscreenFrameTargetBacking();
// Offscreen textures whose frames are copied into buffers, mapped and handed out as pixels.
[[nodiscard]] std::unique_ptr<GuestFrameTargetBacking> createReadbackFrameTargetBacking();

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

    // Several devices in one realm: each adapter after the first is a session of its own, made
    // on this one's host, compositor and realm with its settings. This session pumps them, ends
    // their frames, presents their canvases and tears them down with itself.
    [[nodiscard]] std::shared_ptr<GuestGpuSession> createSibling();
    // This session or one of its siblings by id; null for any other.
    [[nodiscard]] GuestGpuSession* sessionById(std::uint64_t id) noexcept;
    // True when nothing but the adapter, device and queue lives and no work or answer is owed:
    // with their wrappers gone too, nothing can reach the session any more.
    [[nodiscard]] bool holdsOnlyItsDevice() const;
    // Lets the sibling `id` go, unheard: it ends with its last owner. Nothing for any other id.
    void releaseSibling(std::uint64_t id);
    // A context of this session configured with a sibling's device draws into `standIn`, a
    // context of that sibling; its frames are presented as `context`'s. A zero `standIn` ends it.
    void setCanvasStandIn(js_runtime::NativeObjectToken context, js_runtime::NativeObjectToken standIn);
    [[nodiscard]] js_runtime::NativeObjectToken canvasStandIn(js_runtime::NativeObjectToken context) const noexcept;
    // The drawable size of a context; zero for a stale one.
    [[nodiscard]] GuestCanvasExtent canvasExtent(js_runtime::NativeObjectToken context) const;
    [[nodiscard]] std::uint64_t id() const noexcept;
    [[nodiscard]] GuestGpuSessionState state() const noexcept;
    [[nodiscard]] bool deviceRequested() const noexcept;
    [[nodiscard]] std::uint64_t deviceGeneration() const noexcept;
    [[nodiscard]] std::optional<std::uint64_t> lossCancellationGeneration() const noexcept;
    [[nodiscard]] const rhi::AdapterCapabilities& adapterCapabilities() const;
    // The WGSL language features the library's instance reports.
    [[nodiscard]] std::vector<WGPUWGSLLanguageFeatureName> wgslLanguageFeatures() const;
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
    // Loss and recovery, of this session and the realm's later ones: drops per-device state once
    // nothing is owed; adopts a compositor device.
    // `destroyDevice` is GPUDevice.destroy(): the device is parked and destroyed at the next pump.
    void destroyDevice();
    void beginRecoveryLoss();
    [[nodiscard]] bool prepareRecovery();
    bool attachCompositorDevice(const wgpu::Device& device);
    void teardown(std::string_view reason);
    void induceLossForTesting(wgpu::DeviceLostReason reason, std::string_view message);
    [[nodiscard]] std::function<void()> deviceLossNotificationForTesting();
    // Releases every queue the process keeps past its device's end; how many there were.
    static std::size_t releaseRetiredQueuesForTesting();
    [[nodiscard]] std::size_t retiredDeviceCountForTesting() const noexcept;

    // Resources on the guest device; the library validates descriptors. Without a usable device a
    // creation reports a validation error and returns the all-zero token.
    [[nodiscard]] js_runtime::NativeObjectToken createBuffer(GuestBufferDescriptor descriptor);
    [[nodiscard]] js_runtime::NativeObjectToken createTexture(const WGPUTextureDescriptor& descriptor, std::string label);
    void destroyBuffer(js_runtime::NativeObjectToken buffer);
    void destroyTexture(js_runtime::NativeObjectToken texture);
    void destroyQuerySet(js_runtime::NativeObjectToken querySet);
    // The all-zero token when the texture does not resolve.
    [[nodiscard]] js_runtime::NativeObjectToken createTextureView(js_runtime::NativeObjectToken texture,
                                                                  const WGPUTextureViewDescriptor& descriptor,
                                                                  std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken createSampler(const WGPUSamplerDescriptor& descriptor, std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken createQuerySet(const WGPUQuerySetDescriptor& descriptor,
                                                               std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken createBindGroupLayout(const WGPUBindGroupLayoutDescriptor& descriptor,
                                                                      std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken createPipelineLayout(const WGPUPipelineLayoutDescriptor& descriptor,
                                                                     std::string label);
    // `resourceTokens` runs beside the entries: the GPUBuffer of a buffer binding, the GPUTexture
    // bound directly (its default view in the entry), else all-zero. Empty: no tokens given.
    [[nodiscard]] js_runtime::NativeObjectToken createBindGroup(const WGPUBindGroupDescriptor& descriptor,
                                                                std::string label,
                                                                std::span<const js_runtime::NativeObjectToken> resourceTokens);
    [[nodiscard]] js_runtime::NativeObjectToken createShaderModule(const WGPUShaderModuleDescriptor& descriptor,
                                                                   std::string label);
    // Repeated calls for one index give the same layout while it lives.
    [[nodiscard]] js_runtime::NativeObjectToken computePipelineGetBindGroupLayout(js_runtime::NativeObjectToken pipeline,
                                                                                  std::uint32_t index);
    [[nodiscard]] js_runtime::NativeObjectToken renderPipelineGetBindGroupLayout(js_runtime::NativeObjectToken pipeline,
                                                                                 std::uint32_t index);

    // Pipelines. The asynchronous completions run once on the realm thread; after a device loss
    // they answer as a destroyed device does, with a pipeline that is not usable.
    [[nodiscard]] js_runtime::NativeObjectToken createComputePipeline(const WGPUComputePipelineDescriptor& descriptor,
                                                                      std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken createRenderPipeline(const WGPURenderPipelineDescriptor& descriptor,
                                                                     std::string label);
    void createComputePipelineAsync(const WGPUComputePipelineDescriptor& descriptor, std::string label,
                                    std::function<void(js_runtime::Realm&, ComputePipelineAsyncResult)> completion);
    void createRenderPipelineAsync(const WGPURenderPipelineDescriptor& descriptor, std::string label,
                                   std::function<void(js_runtime::Realm&, RenderPipelineAsyncResult)> completion);
    [[nodiscard]] GuestPipelinePreparationTelemetry pipelinePreparationTelemetry() const noexcept;

    // Command encoding. A token that does not resolve is reported as a validation error and the
    // operation does nothing; creating operations then return the all-zero token.
    [[nodiscard]] js_runtime::NativeObjectToken createCommandEncoder(const WGPUCommandEncoderDescriptor& descriptor,
                                                                     std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken beginRenderPass(js_runtime::NativeObjectToken encoder,
                                                                const WGPURenderPassDescriptor& descriptor,
                                                                std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken beginComputePass(js_runtime::NativeObjectToken encoder,
                                                                 const WGPUComputePassDescriptor& descriptor,
                                                                 std::string label);
    void endRenderPass(js_runtime::NativeObjectToken pass);
    void endComputePass(js_runtime::NativeObjectToken pass);
    [[nodiscard]] js_runtime::NativeObjectToken finishCommandEncoder(js_runtime::NativeObjectToken encoder,
                                                                     const WGPUCommandBufferDescriptor& descriptor,
                                                                     std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken
    createRenderBundleEncoder(const WGPURenderBundleEncoderDescriptor& descriptor, std::string label);
    [[nodiscard]] js_runtime::NativeObjectToken finishRenderBundle(js_runtime::NativeObjectToken bundleEncoder,
                                                                   const WGPURenderBundleDescriptor& descriptor,
                                                                   std::string label);
    [[nodiscard]] bool renderBundleForExecute(js_runtime::NativeObjectToken bundle, WGPURenderBundle& out);
    void renderPassExecuteBundles(js_runtime::NativeObjectToken pass, std::span<const WGPURenderBundle> bundles);
    void commandEncoderCopyBufferToBuffer(js_runtime::NativeObjectToken encoder, js_runtime::NativeObjectToken source,
                                          std::uint64_t sourceOffset, js_runtime::NativeObjectToken destination,
                                          std::uint64_t destinationOffset, std::uint64_t size);
    void commandEncoderCopyBufferToTexture(js_runtime::NativeObjectToken encoder, GuestTexelCopyBufferInfo source,
                                           GuestTexelCopyTextureInfo destination, WGPUExtent3D size);
    void commandEncoderCopyTextureToBuffer(js_runtime::NativeObjectToken encoder, GuestTexelCopyTextureInfo source,
                                           GuestTexelCopyBufferInfo destination, WGPUExtent3D size);
    void commandEncoderCopyTextureToTexture(js_runtime::NativeObjectToken encoder, GuestTexelCopyTextureInfo source,
                                            GuestTexelCopyTextureInfo destination, WGPUExtent3D size);
    void commandEncoderClearBuffer(js_runtime::NativeObjectToken encoder, js_runtime::NativeObjectToken buffer,
                                   std::uint64_t offset, std::uint64_t size);
    void resolveQuerySet(js_runtime::NativeObjectToken encoder, js_runtime::NativeObjectToken querySet,
                         std::uint32_t firstQuery, std::uint32_t queryCount, js_runtime::NativeObjectToken destination,
                         std::uint64_t destinationOffset);
    // Declares a render attachment (texture or view) of the pass about to begin.
    void commandEncoderUseTexture(js_runtime::NativeObjectToken encoder, js_runtime::NativeObjectToken textureOrView);
    void commandEncoderPushDebugGroup(js_runtime::NativeObjectToken encoder, std::string_view label);
    void commandEncoderPopDebugGroup(js_runtime::NativeObjectToken encoder);
    void commandEncoderInsertDebugMarker(js_runtime::NativeObjectToken encoder, std::string_view label);

    void renderPassSetPipeline(js_runtime::NativeObjectToken pass, js_runtime::NativeObjectToken pipeline);
    void renderPassSetBindGroup(js_runtime::NativeObjectToken pass, std::uint32_t index,
                                std::optional<js_runtime::NativeObjectToken> group,
                                std::span<const std::uint32_t> dynamicOffsets);
    void renderPassSetVertexBuffer(js_runtime::NativeObjectToken pass, std::uint32_t slot,
                                   std::optional<js_runtime::NativeObjectToken> buffer, std::uint64_t offset,
                                   std::uint64_t size);
    void renderPassSetIndexBuffer(js_runtime::NativeObjectToken pass, js_runtime::NativeObjectToken buffer,
                                  WGPUIndexFormat format, std::uint64_t offset, std::uint64_t size);
    void renderPassDraw(js_runtime::NativeObjectToken pass, std::uint32_t vertexCount, std::uint32_t instanceCount,
                        std::uint32_t firstVertex, std::uint32_t firstInstance);
    void renderPassDrawIndexed(js_runtime::NativeObjectToken pass, std::uint32_t indexCount,
                               std::uint32_t instanceCount, std::uint32_t firstIndex, std::int32_t baseVertex,
                               std::uint32_t firstInstance);
    void renderPassDrawIndirect(js_runtime::NativeObjectToken pass, js_runtime::NativeObjectToken buffer,
                                std::uint64_t offset);
    void renderPassDrawIndexedIndirect(js_runtime::NativeObjectToken pass, js_runtime::NativeObjectToken buffer,
                                       std::uint64_t offset);
    void renderPassSetViewport(js_runtime::NativeObjectToken pass, float x, float y, float width, float height,
                               float minDepth, float maxDepth);
    void renderPassSetScissorRect(js_runtime::NativeObjectToken pass, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t width, std::uint32_t height);
    void renderPassSetBlendConstant(js_runtime::NativeObjectToken pass, WGPUColor color);
    void renderPassSetStencilReference(js_runtime::NativeObjectToken pass, std::uint32_t reference);
    // Immediate data of a render or compute pass or a bundle encoder.
    void setImmediates(js_runtime::NativeObjectToken encoder, std::uint32_t rangeOffset, std::span<const std::byte> data);
    void renderPassBeginOcclusionQuery(js_runtime::NativeObjectToken pass, std::uint32_t queryIndex);
    void renderPassEndOcclusionQuery(js_runtime::NativeObjectToken pass);
    void renderPassPushDebugGroup(js_runtime::NativeObjectToken pass, std::string_view label);
    void renderPassPopDebugGroup(js_runtime::NativeObjectToken pass);
    void renderPassInsertDebugMarker(js_runtime::NativeObjectToken pass, std::string_view label);

    void computePassSetPipeline(js_runtime::NativeObjectToken pass, js_runtime::NativeObjectToken pipeline);
    void computePassSetBindGroup(js_runtime::NativeObjectToken pass, std::uint32_t index,
                                 std::optional<js_runtime::NativeObjectToken> group,
                                 std::span<const std::uint32_t> dynamicOffsets);
    void computePassDispatchWorkgroups(js_runtime::NativeObjectToken pass, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t z);
    void computePassDispatchWorkgroupsIndirect(js_runtime::NativeObjectToken pass, js_runtime::NativeObjectToken buffer,
                                               std::uint64_t offset);
    void computePassPushDebugGroup(js_runtime::NativeObjectToken pass, std::string_view label);
    void computePassPopDebugGroup(js_runtime::NativeObjectToken pass);
    void computePassInsertDebugMarker(js_runtime::NativeObjectToken pass, std::string_view label);

    void renderBundleSetPipeline(js_runtime::NativeObjectToken bundleEncoder, js_runtime::NativeObjectToken pipeline);
    void renderBundleSetBindGroup(js_runtime::NativeObjectToken bundleEncoder, std::uint32_t index,
                                  std::optional<js_runtime::NativeObjectToken> group,
                                  std::span<const std::uint32_t> dynamicOffsets);
    void renderBundleSetVertexBuffer(js_runtime::NativeObjectToken bundleEncoder, std::uint32_t slot,
                                     std::optional<js_runtime::NativeObjectToken> buffer, std::uint64_t offset,
                                     std::uint64_t size);
    void renderBundleSetIndexBuffer(js_runtime::NativeObjectToken bundleEncoder, js_runtime::NativeObjectToken buffer,
                                    WGPUIndexFormat format, std::uint64_t offset, std::uint64_t size);
    void renderBundleDraw(js_runtime::NativeObjectToken bundleEncoder, std::uint32_t vertexCount,
                          std::uint32_t instanceCount, std::uint32_t firstVertex, std::uint32_t firstInstance);
    void renderBundleDrawIndexed(js_runtime::NativeObjectToken bundleEncoder, std::uint32_t indexCount,
                                 std::uint32_t instanceCount, std::uint32_t firstIndex, std::int32_t baseVertex,
                                 std::uint32_t firstInstance);
    void renderBundleDrawIndirect(js_runtime::NativeObjectToken bundleEncoder, js_runtime::NativeObjectToken buffer,
                                  std::uint64_t offset);
    void renderBundleDrawIndexedIndirect(js_runtime::NativeObjectToken bundleEncoder,
                                         js_runtime::NativeObjectToken buffer, std::uint64_t offset);
    void renderBundlePushDebugGroup(js_runtime::NativeObjectToken bundleEncoder, std::string_view label);
    void renderBundlePopDebugGroup(js_runtime::NativeObjectToken bundleEncoder);
    void renderBundleInsertDebugMarker(js_runtime::NativeObjectToken bundleEncoder, std::string_view label);
    [[nodiscard]] GuestRenderTelemetry guestRenderTelemetry() const noexcept;

    // Submission. The binding checks every command buffer of a submit first, then submits all of
    // them, or retires all of them when one was refused.
    [[nodiscard]] bool commandBufferForSubmit(js_runtime::NativeObjectToken commandBuffer, WGPUCommandBuffer& out);
    void submit(js_runtime::NativeObjectToken queue, std::span<const js_runtime::NativeObjectToken> commandBuffers,
                std::span<const WGPUCommandBuffer> nativeBuffers);
    void retireCommandBuffers(std::span<const js_runtime::NativeObjectToken> commandBuffers) noexcept;
    void setFrameSubmitEnabled(bool enabled);
    void setFrameSubmitPolicy(FrameSubmitPolicy policy);
    void setFrameSubmitClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);
    [[nodiscard]] std::uint64_t dawnSubmitCount() const noexcept;
    [[nodiscard]] const std::map<std::string, std::uint64_t>& earlySubmitCounts() const noexcept;
    // Empty arguments remove the barrier.
    void setBindingBarrier(std::shared_ptr<BindingTapeControl> control,
                           std::function<void(BindingBoundary)> boundary) noexcept;

    // Queue writes, kept in the guest's order under frame batching.
    void writeBuffer(js_runtime::NativeObjectToken queue, js_runtime::NativeObjectToken buffer, std::uint64_t offset,
                     std::span<const std::byte> data);
    // External images: a canvas version copied on the GPU (kExternalImageCopied), or the failure
    // that leaves the copy to the CPU path. Without an importer every valid GPU source answers
    // ImportFailed.
    [[nodiscard]] std::uint32_t copyExternalImageVersion(js_runtime::NativeObjectToken queue,
                                                         const canvas_cmd::CanvasSourceBinding& source,
                                                         WGPUOrigin3D sourceOrigin, ExternalImageConversion conversion,
                                                         js_runtime::NativeObjectToken destination,
                                                         std::uint32_t mipLevel, WGPUOrigin3D destinationOrigin,
                                                         WGPUTextureAspect aspect, WGPUExtent3D copySize);
    // "webgpu.externalImage.fallback{import failed}" and its kin, by failure text.
    void countExternalImageFallback(canvas_cmd::ImageFailure failure);
    void countExternalImageLostEarly(canvas_cmd::ImageFailure failure);
    void countExternalImageLostLate(canvas_cmd::ImageFailure failure);
    [[nodiscard]] std::map<std::string, std::uint64_t> externalImageCounters() const;
    void setImageImporter(std::shared_ptr<GuestImageImporter> importer);
    // Releases the reads of copies the queue finished, pumping events up to `timeout` (one pass
    // when it is not positive).
    void retireImagePins(std::chrono::nanoseconds timeout);
    [[nodiscard]] std::uint64_t outstandingImagePins() const;
    void trackExternalImageReadForTesting(std::shared_ptr<GuestImportRead> read);
    void writeTexture(js_runtime::NativeObjectToken queue, js_runtime::NativeObjectToken texture,
                      std::uint32_t mipLevel, WGPUOrigin3D origin, WGPUTextureAspect aspect,
                      std::span<const std::byte> data, WGPUTexelCopyBufferLayout layout, WGPUExtent3D size);
    // Small uniform buffers share arena pages; the setting affects later creations only.
    void setUniformArenaEnabled(bool enabled);
    [[nodiscard]] UniformArenaTelemetry uniformArenaTelemetry() const noexcept;
    // Reason word to count: creations refused and buffers moved out of the arena.
    [[nodiscard]] std::map<std::string, std::uint64_t> uniformArenaFallbacks() const;
    [[nodiscard]] QueueStagingTelemetry queueStagingTelemetry() const noexcept;
    [[nodiscard]] QueueStagingTelemetry lastFrameQueueStagingTelemetry() const noexcept;

    // Compilation messages of a shader module; status CallbackCancelled for a stale module.
    void shaderCompilationInfo(js_runtime::NativeObjectToken shaderModule,
                               std::function<void(js_runtime::Realm&, ShaderCompilationInfoResult)> callback);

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

    // Frame surface the realm provider drives. One pump: tape, retired devices, collected
    // wrappers, the batch budget, then the library. `endFrame` makes the frame's one submission.
    void processEvents();
    void endFrame();
    // The most frames of this session or its siblings whose submitted work the GPU has not
    // finished, after waiting up to `wait` while `limit` or more of one session were unfinished.
    // Only work already submitted is waited for, so the wait always ends.
    [[nodiscard]] std::size_t awaitFramesInFlight(std::size_t limit, std::chrono::nanoseconds wait);
    // A frame's GPU work that has not finished this long after the frame ended (an endless shader,
    // a dispatch of hours) loses the device, reason unknown; the page goes on and the device's
    // native end waits, off the frame thread's way, until its work is done. Applies to the
    // siblings made after the call too.
    void setGpuWorkDeadline(std::chrono::nanoseconds deadline) noexcept;
    // The deadline of every session without one set by setGpuWorkDeadline, in the whole process, read
    // at each check from now on: the bound of GpuWait::gpuDeviceWork until changed, and never below
    // kShortestGpuWorkDeadline. For a player whose sessions are made out of the caller's reach (a test
    // that cannot wait the default out, and shortens it once its page's set-up is done).
    static void setDefaultGpuWorkDeadline(std::chrono::nanoseconds deadline) noexcept;
    [[nodiscard]] static std::chrono::nanoseconds defaultGpuWorkDeadline() noexcept;
    // A pipeline whose driver compile has not ended this long after its creation began loses the
    // device, reason unknown; the compile's thread and the native device are left for good. A
    // synchronous creation holds the page's task, so it waits at most GpuWait::gpuPipelineCompileSync. The
    // bound of GpuWait::gpuPipelineCompile until changed, for every session, read at each check from now on
    // (a test that cannot wait the default out); never below kShortestGpuWorkDeadline.
    static void setDefaultPipelineCompileDeadline(std::chrono::nanoseconds deadline) noexcept;
    [[nodiscard]] static std::chrono::nanoseconds defaultPipelineCompileDeadline() noexcept;
    // The process's stop request (a stop signal), asked by a synchronous creation waiting for its
    // compile: once it answers true the wait ends as at its deadline, so that the close is not held.
    // Any thread; null for none.
    static void setProcessStopTest(bool (*stopRequested)() noexcept) noexcept;
    // For tests: how long the next device request's thread waits, holding the driver, before it
    // asks the library (a driver slow to make a device); zero for none.
    static void setDeviceRequestDelayForTesting(std::chrono::nanoseconds delay) noexcept;
    // Guest devices live in the process (each counted from its request until it is lost, destroyed
    // or refused), and how many it makes before a request answers a lost device.
    [[nodiscard]] static std::int64_t liveGuestDeviceCount() noexcept;
    [[nodiscard]] static std::int64_t guestDeviceBudget() noexcept;
    // Devices whose work had not finished when they ended, not yet destroyed (process-wide).
    [[nodiscard]] static std::size_t parkedDeviceCount();
    // Gives parked devices' work its bounded wait at exit (the exit's own handler does the same);
    // work still running past it is left inside the driver. Call before the process's exit.
    static void settleParkedDevicesBeforeExit();
    // Devices left to a compile that outlived its deadline, never destroyed (process-wide).
    [[nodiscard]] static std::size_t abandonedDeviceCount();
    // Census and main-pass choice for the frame that just ended.
    void markGuestFrameBoundary();
    void retireImagePins(std::uint64_t budgetNanoseconds) { (void)budgetNanoseconds; }
    // GPU timers: the frame's begin stamp before its first guest work, the end stamp after its last.
    void writeFrameGpuTimestampBegin();
    void writeFrameGpuTimestampEnd();
    // The end stamp without draining the tape first: for callers that drained it themselves.
    void writeFrameGpuTimestampEndAfterBoundary();
    // {supported, known}: whether the timer works, and whether that is known yet.
    [[nodiscard]] std::array<bool, 2> frameGpuTimerSupported() const;
    [[nodiscard]] FrameGpuTimerDebug frameGpuTimerDebug() const;
    void setPassGpuTimingsEnabled(bool enabled);
    [[nodiscard]] bool passGpuTimingsEnabled() const;
    // Every pending operation, oldest first.
    [[nodiscard]] std::vector<PendingHostCompletion> outstandingHostCompletions() const;
    [[nodiscard]] std::uint64_t pendingHostCompletions() const noexcept;
    [[nodiscard]] std::uint64_t guestCompletionsOwedByDawn() const noexcept;
    void holdGuestCompletionsForTesting(bool hold);
    // The newest shared-image frame of any context since the last take (the others are dropped).
    [[nodiscard]] std::optional<rhi::PresentedFrame> takePresentedFrame();
    // Every context's newest frame since the last take, one per context, in slot order.
    [[nodiscard]] std::vector<GuestCanvasFrame> takeCanvasFrames();
    // 3 for each configured context.
    [[nodiscard]] std::uint64_t configuredFrameTargetSlotCount() const;
    // Canvas contexts. Without a backing the context presents to the compositor: through shared
    // images, or, where a pool cannot be made, by read-back (logged once and counted).
    [[nodiscard]] js_runtime::NativeObjectToken createCanvasContext(GuestCanvasExtent extent,
                                                                    std::unique_ptr<GuestFrameTargetBacking> backing = {});
    // A zero width or height is ignored; the change takes effect at the next current texture.
    void updateCanvasExtent(js_runtime::NativeObjectToken context, GuestCanvasExtent extent);
    [[nodiscard]] bool canvasContextConfigured(js_runtime::NativeObjectToken context) const;
    void configureCanvasContext(js_runtime::NativeObjectToken context, const GuestCanvasConfiguration& configuration);
    void unconfigureCanvasContext(js_runtime::NativeObjectToken context);
    // The frame's texture (the same token all frame long), or a zero token.
    [[nodiscard]] js_runtime::NativeObjectToken currentCanvasTexture(js_runtime::NativeObjectToken context);
    // Contexts that present by read-back because no shared-image pool could be made.
    [[nodiscard]] std::uint64_t canvasPresentationFallbacks() const;
    [[nodiscard]] std::optional<float> latestFrameGpuMs() const;
    // Pass timings by label since the last call, then the compute row; empties the aggregates.
    [[nodiscard]] std::vector<GuestPassGpuTiming> takePassGpuTimings();
    [[nodiscard]] std::uint64_t eventPumps() const { return eventPumps_; }
    [[nodiscard]] std::uint64_t frameBoundaries() const { return frameBoundaries_; }

    [[nodiscard]] Impl& impl() noexcept { return *impl_; }

private:
    // A session for an adapter only: its object table grows to the usual size when it asks for a
    // device (a page may ask for thousands of adapters and use few).
    struct AdapterOnly {};
    GuestGpuSession(AdapterOnly, rhi::GpuHost& host, js_runtime::Realm& realm, wgpu::Device compositorDevice,
                    DiagnosticSink sink);

    bool prepareOwnRecovery();

    std::unique_ptr<Impl> impl_;
    std::uint64_t eventPumps_ = 0;
    std::uint64_t frameBoundaries_ = 0;
};

} // namespace tovarin::webgpu
