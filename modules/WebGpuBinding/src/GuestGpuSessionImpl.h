#pragma once

// The session's private state: identity, lifecycle, diagnostics and the object table. Owner
// thread of the realm; nothing here is locked.

#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "RetainedResources.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

// Exported by the library without a header of its own: whether a handle is an error object.
namespace dawn::native {
bool CheckIsErrorForTesting(void* objectHandle);
} // namespace dawn::native

namespace tovarin::webgpu {

// A name for one session's compile threads, a different one for each session (see CompileThreadName).
[[nodiscard]] std::string nextCompileThreadName();

class GuestGpuSession::Impl {
public:
    using QueueResource = webgpu::QueueResource;
    using RetainedSet = std::shared_ptr<RetainedResources>;
    using DynamicBindings = std::shared_ptr<const std::vector<std::uint32_t>>;

    template <typename T> struct ResourceRecord {
        T handle;
        std::string label;
        RetainedSet retained;            // what a bind group or bundle references
        DynamicBindings dynamicBindings; // a layout's bindings with dynamic offsets
    };
    template <typename T> struct SingleUseResourceRecord {
        T handle;
        std::string label;
        std::uint32_t topology = 0; // of the pipeline last set
        RetainedSet retained;       // a pass shares its encoder's set
    };
    struct LayoutCacheEntry {
        std::uint32_t groupIndex = 0;
        js_runtime::NativeObjectToken layout;
    };
    template <typename T> struct PipelineRecord {
        T handle;
        std::string label;
        std::vector<LayoutCacheEntry> bindGroupLayouts;
        std::uint32_t topology = 0;
        std::vector<DynamicBindings> groupDynamicBindings;
    };
    // A canvas frame a texture, view, encoder or command buffer belongs to: the context's slot and
    // generation, and the pool's slot and frame number.
    struct FrameTargetDependency {
        std::uint32_t contextIndex = 0;
        std::uint32_t contextGeneration = 0;
        std::uint32_t frameSlot = 0;
        std::uint64_t frame = 0;
        bool operator==(const FrameTargetDependency&) const = default;
    };
    struct BufferRecord {
        wgpu::Buffer handle;
        std::uint32_t slotIndex = 0;
        std::string label;
        std::uint64_t size = 0;
        std::uint64_t usage = 0;
        bool destroyed = false;
        std::vector<js_runtime::ExternalArrayBuffer> mappedRanges;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> mappedSpans; // [begin, end) of each range handed out
        std::uint64_t pendingMaps = 0;
        std::uint64_t mappedMode = 0;
        std::uint64_t mappedOffset = 0;
        std::uint64_t mappedSize = 0;
        std::uint64_t chargedBytes = 0;
        std::shared_ptr<QueueResource> queueResource = std::make_shared<QueueResource>();
    };
    struct TextureRecord {
        wgpu::Texture handle;
        std::string label;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t depthOrArrayLayers = 0;
        std::uint32_t mipLevelCount = 0;
        std::uint32_t sampleCount = 0;
        WGPUTextureDimension dimension{};
        WGPUTextureFormat format{};
        std::uint64_t usage = 0;
        WGPUTextureViewDimension textureBindingViewDimension{};
        bool destroyed = false;
        bool canvasFrameTarget = false;
        std::optional<FrameTargetDependency> frameTarget;
        std::uint64_t chargedBytes = 0;
        std::shared_ptr<QueueResource> queueResource = std::make_shared<QueueResource>();
    };
    struct TextureViewRecord {
        wgpu::TextureView handle;
        std::string label;
        std::shared_ptr<QueueResource> queueResource; // the texture's
        std::optional<FrameTargetDependency> frameTarget;
    };
    struct PipelineLayoutRecord {
        wgpu::PipelineLayout handle;
        std::string label;
        std::vector<DynamicBindings> groupDynamicBindings;
    };
    struct CommandEncoderRecord {
        wgpu::CommandEncoder handle;
        std::string label;
        std::vector<FrameTargetDependency> frameTargets; // the canvas frames its commands touch
        RetainedSet retained;
    };
    struct CommandBufferRecord {
        wgpu::CommandBuffer handle;
        std::string label;
        std::vector<FrameTargetDependency> frameTargets;
        RetainedSet retained;
    };
    struct QuerySetRecord {
        wgpu::QuerySet handle;
        std::string label;
        std::shared_ptr<QueueResource> queueResource = std::make_shared<QueueResource>();
    };
    struct CanvasContextState;
    struct CanvasContextRecord {
        std::string label;
        bool configured = false;
        std::shared_ptr<CanvasContextState> state; // the frame-target pool and the current texture
    };

    using Record = std::variant<std::monostate, BufferRecord, TextureRecord, TextureViewRecord,
                                ResourceRecord<wgpu::Sampler>, ResourceRecord<wgpu::BindGroupLayout>,
                                PipelineLayoutRecord, ResourceRecord<wgpu::BindGroup>,
                                ResourceRecord<wgpu::ShaderModule>, PipelineRecord<wgpu::RenderPipeline>,
                                PipelineRecord<wgpu::ComputePipeline>, CommandEncoderRecord,
                                SingleUseResourceRecord<wgpu::RenderPassEncoder>, CommandBufferRecord,
                                SingleUseResourceRecord<wgpu::ComputePassEncoder>,
                                SingleUseResourceRecord<wgpu::RenderBundleEncoder>,
                                ResourceRecord<wgpu::RenderBundle>, QuerySetRecord, CanvasContextRecord>;
    static_assert(std::variant_size_v<Record> == 19);

    struct Slot {
        std::uint32_t generation = 1;
        InterfaceTag tag{};
        bool live = false;
        bool pinned = false;
        bool releasePending = false;
        // The generation has reached its last value: the slot is never handed out again, so no
        // token of a later object can equal one of an earlier.
        bool exhausted = false;
        Record record;
    };

    // One asynchronous operation on its way to the realm: registered, completed once, delivered or
    // cancelled once. Shared by the table, the library callback and the queued task.
    struct PendingAsync {
        std::uint64_t id = 0;
        std::string_view operation;
        std::int64_t startedAt = 0;
        std::atomic<std::int32_t> state{0}; // 0 waiting, 1 completed, 2 finished
        bool owedByDawn = true;
        std::function<void(js_runtime::Realm&)> cancel;
        std::function<void(js_runtime::Realm&)> deliver;
        virtual ~PendingAsync() = default;
        virtual void clearWaitingCompletion() = 0;
    };
    template <typename T> struct PendingAsyncOperation final : PendingAsync {
        std::function<std::function<void(js_runtime::Realm&)>(T)> waitingCompletion;
        void clearWaitingCompletion() override { waitingCompletion = nullptr; }
    };
    using Task = std::function<void(js_runtime::Realm&)>;

    static constexpr std::uint32_t kInitialCapacity = 8'192;
    static constexpr std::uint32_t kAdapterOnlyCapacity = 8;
    static constexpr std::uint32_t kFirstOrdinarySlot = 5;
    static constexpr std::uint64_t kMaxCapacity = std::uint64_t{1} << 31;

    Impl(rhi::GpuHost& host, js_runtime::Realm& realm, wgpu::Device compositorDevice, DiagnosticSink sink,
         std::uint32_t capacity = kInitialCapacity);

    // Identity.
    rhi::GpuHost& host;
    js_runtime::Realm& realm;
    js_runtime::CompletionPort completionPort;
    js_runtime::RealmGeneration realmGeneration;
    std::uint64_t sessionId = 0;
    std::weak_ptr<GuestGpuSession> self;
    wgpu::Device compositorDevice;

    // Lifecycle.
    GuestGpuSessionState state = GuestGpuSessionState::NoDevice;
    bool deviceRequested = false;
    bool destroyLoss = false;
    std::uint64_t deviceGeneration = 1;
    std::optional<std::uint64_t> lossCancellationGeneration;

    // The sessions of the realm's later devices, and the canvases drawn by them: {context, stand-in}.
    std::vector<std::shared_ptr<GuestGpuSession>> siblings;
    // The sessions one event pump visits, kept so a pump allocates nothing; a pump reached again
    // from inside one (a callback that pumps) lists them apart.
    std::vector<GuestGpuSession*> pumpSessions;
    bool pumping = false;
    std::vector<std::pair<js_runtime::NativeObjectToken, js_runtime::NativeObjectToken>> canvasStandIns;

    // Diagnostics.
    DiagnosticSink sink;
    DiagnosticListener listener;
    std::uint64_t nextDiagnosticSequence = 1;

    // Object table.
    std::vector<Slot> slots;
    std::uint32_t freeHint = kFirstOrdinarySlot;
    std::uint64_t highWater = 0;
    std::uint64_t liveCount = 0;
    std::uint64_t collectedReleases = 0;
    std::unordered_map<const void*, std::set<std::uint32_t>> nativeHandleIndex;
    std::uint64_t bufferBytes = 0;
    std::uint64_t textureBytes = 0;
    std::set<std::uint32_t> openRenderPasses;

    // Guest device.
    std::unique_ptr<rhi::RenderDevice> guestDevice;
    std::vector<wgpu::FeatureName> deviceFeatures;
    std::vector<wgpu::FeatureName> guestDeviceFeatures;
    wgpu::Limits deviceLimits = WGPU_LIMITS_INIT;
    wgpu::CompatibilityModeLimits deviceStageLimits = WGPU_COMPATIBILITY_MODE_LIMITS_INIT;
    std::string deviceLabel;
    std::string queueLabel;
    bool guestRequestedTimestamps = false;
    std::uint8_t timestampMode = 0; // 0 off, 1 all, 2 main
    bool passCensus = false;

    // One of the process's guest devices, held from its request until it is lost, destroyed or
    // refused. Past the budget a request answers a device that is already lost.
    class DeviceCharge {
    public:
        DeviceCharge() = default;
        DeviceCharge(const DeviceCharge&) = delete;
        DeviceCharge& operator=(const DeviceCharge&) = delete;
        ~DeviceCharge() { release(); }
        [[nodiscard]] bool take();
        void release() noexcept;
        [[nodiscard]] bool held() const noexcept { return held_; }

    private:
        bool held_ = false;
    };
    DeviceCharge deviceCharge;
    // The device answered past the budget: made live for its wrapper, then lost.
    void answerLostDevice(const std::string& message);
    void loseAnsweredDevice(std::string message);

    struct DeviceRequestPayload {
        std::int32_t status = 0;
        bool overBudget = false;
        std::unique_ptr<rhi::RenderDevice> device;
        std::string message;
        ~DeviceRequestPayload();
    };
    // The library makes a device inside its request call, in the driver, so the call runs on a
    // thread of its own (one at a time in the process) and leaves its result here. The page's task
    // waits for it up to GpuWait::guestDeviceRequestHold, then a later pump takes it; past
    // GpuWait::guestDeviceRequest the page's request fails and the thread is left to its call.
    struct DeviceRequestMailbox {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<rhi::DeviceRequestResult> result;
        // The library's answer until its call has returned.
        std::optional<rhi::DeviceRequestResult> early;
        bool returned = false;
        // A device nobody took (the session ended first) is destroyed by the last owner, on
        // whichever thread that is: nothing else ever used it.
        ~DeviceRequestMailbox();
    };
    std::shared_ptr<DeviceRequestMailbox> deviceMailbox;
    std::shared_ptr<PendingAsyncOperation<std::shared_ptr<DeviceRequestPayload>>> deviceOperation;
    std::int64_t deviceRequestStart = 0;
    // Requests given up at their bound: a device they still make is destroyed when it comes.
    std::vector<std::shared_ptr<DeviceRequestMailbox>> lateDeviceRequests;
    void watchDeviceRequest();

    // Asynchronous completion.
    std::mutex completionMutex;
    std::map<std::uint64_t, std::shared_ptr<PendingAsync>> pendingAsync;
    std::atomic<std::uint64_t> nextAsyncId{1};
    std::atomic<std::uint64_t> pendingHostCompletionCount{0};
    std::atomic<std::uint64_t> dawnCallbacksOwed{0};
    std::atomic<std::uint64_t> guestCompletionsOwed{0};
    bool holdGuestCompletions = false;
    std::vector<std::function<void()>> heldCompletions;
    std::mutex readyMutex;
    std::map<std::uint64_t, Task> readyCompletions;
    std::atomic<std::uint64_t> nextReadySequence{0};
    std::uint64_t nextDeliverySequence = 0;
    bool drainPosted = false;

    // Frame submission.
    bool frameSubmitEnabled = true;
    FrameSubmitPolicy policy;
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    std::vector<wgpu::CommandBuffer> pendingBatch;
    std::uint64_t pendingCommandBuffers = 0;
    std::chrono::steady_clock::time_point firstPendingTime{};
    bool pendingWrites = false;
    std::uint64_t pendingUploadBytes = 0;
    wgpu::CommandBuffer heldFrameStart;
    std::uint64_t dawnSubmits = 0;
    // One work-done future per frame that submitted work, oldest first; the host holds animation
    // frames while too many are unfinished.
    std::deque<WGPUFuture> frameFences;
    // Slots that held a canvas context when it was made, ascending, so that the per-frame canvas
    // steps do not walk the whole object table; an entry whose slot no longer holds one is dropped.
    std::vector<std::uint32_t> canvasContextSlots;
    template <typename F> void forEachCanvasContext(F&& visit) {
        std::size_t kept = 0;
        for (const std::uint32_t index : canvasContextSlots) {
            Slot* slot = index < slots.size() ? &slots[index] : nullptr;
            auto* record = slot != nullptr && slot->live ? std::get_if<CanvasContextRecord>(&slot->record) : nullptr;
            if (record == nullptr) {
                continue;
            }
            canvasContextSlots[kept++] = index;
            if (record->state) {
                visit(index, *record->state);
            }
        }
        canvasContextSlots.resize(kept);
    }
    // When the oldest frame fence not yet seen complete was set; its frame's work must finish
    // within gpuWorkDeadline() or the device is lost (the frame thread never waits on it).
    std::optional<std::chrono::steady_clock::time_point> unfinishedSince;
    // When frames held by GPU work past their bound (GpuWait::gpuFrameLetThrough) last let one animation
    // frame through.
    std::chrono::steady_clock::time_point heldFrameReleasedAt{};
    // Set by setGpuWorkDeadline; until then the process's default as it is at each check.
    std::optional<std::chrono::nanoseconds> ownGpuWorkDeadline;
    [[nodiscard]] std::chrono::nanoseconds gpuWorkDeadline() const {
        return ownGpuWorkDeadline.value_or(GuestGpuSession::defaultGpuWorkDeadline());
    }
    // Asynchronous pipeline creations not yet answered, with when each began: one older than
    // pipelineCompileDeadline() (the process's default as it is at each check) loses the device and
    // leaves it to its compile.
    [[nodiscard]] static std::chrono::nanoseconds pipelineCompileDeadline() {
        return GuestGpuSession::defaultPipelineCompileDeadline();
    }
    std::vector<std::pair<std::int64_t, std::weak_ptr<PendingAsync>>> compilingPipelines;
    // Set while a loss leaves the native device to a compile that never ended: it is kept, never
    // destroyed nor called again, and the ended device is one of its own.
    bool abandonNativeDevice = false;
    // The name of the threads the library starts for this session's compiles (see CompileThreadName).
    std::string compileThreadName = nextCompileThreadName();
    void loseDeviceToStuckCompile(std::chrono::nanoseconds bound);
    void watchPipelineCompiles();
    // Modules whose entry points make more inlined calls than a pipeline may compile, with the
    // count; held so that a handle is never reused while listed. Emptied when the device ends.
    std::unordered_map<WGPUShaderModule, std::pair<wgpu::ShaderModule, std::uint64_t>> oversizedModules;
    std::uint64_t submitsAtLastFence = 0;
    void fenceFrame();
    // Drops finished fences; while `limit` or more are left, waits for the oldest until `until`.
    std::size_t framesInFlight(std::size_t limit, std::chrono::steady_clock::time_point until);
    std::map<std::string, std::uint64_t> earlySubmits;
    std::vector<RetainedSet> retainedPool;
    // Positions in the pool of sets nobody held at the last submission, and where the short
    // search for one freed since goes on: taking a set stays cheap with thousands in use.
    std::vector<std::size_t> freeRetained;
    std::size_t retainedCursor = 0;

    // Binding barrier.
    std::shared_ptr<BindingTapeControl> tapeControl;
    std::function<void(BindingBoundary)> boundaryCallback;
    bool boundaryFailureReported = false;

    // Queue-write staging.
    struct StagingPage {
        wgpu::Buffer buffer;
        std::uint64_t capacity = 0;
        std::uint64_t used = 0;
        std::vector<std::byte> cpu;
    };
    struct StagingSlice {
        wgpu::Buffer buffer;
        std::uint64_t offset = 0;
    };
    struct BufferCopy {
        wgpu::Buffer source;
        wgpu::Buffer destination;
        std::uint64_t sourceOffset = 0;
        std::uint64_t destinationOffset = 0;
        std::uint64_t size = 0;
    };
    std::vector<StagingPage> stagingPages;
    std::size_t currentStagingPage = 0;
    BufferCopy pendingCopy;
    wgpu::CommandEncoder copyEncoder;
    std::vector<std::byte> textureRows;
    QueueStagingTelemetry staging;
    QueueStagingTelemetry stagingAtFrameEnd;
    QueueStagingTelemetry stagingLastFrame;

    // Uniform arena.
    using UniformPage = webgpu::UniformPage;
    using UniformSlice = webgpu::UniformSlice;
    bool arenaEnabled = true;
    bool arenaFlushing = false;
    std::vector<std::shared_ptr<UniformPage>> uniformPages;
    std::map<std::string, std::uint64_t> uniformFallbacks;
    std::uint64_t uniformRuns = 0;
    std::uint64_t uniformRunsAtFrameEnd = 0;
    std::uint64_t uniformRunsLastFrame = 0;
    [[nodiscard]] std::uint64_t arenaAlignment() const noexcept {
        return std::max<std::uint64_t>(UniformPage::kBlock, deviceLimits.minUniformBufferOffsetAlignment);
    }
    std::shared_ptr<UniformSlice> allocateUniform(const GuestBufferDescriptor& descriptor);
    void unpackUniform(BufferRecord& record, const char* reason);
    void flushUniforms();
    // A buffer's own native buffer, taken out of the arena first when it lives there.
    wgpu::Buffer ownBuffer(BufferRecord& record, const char* reason) {
        unpackUniform(record, reason);
        return record.handle;
    }
    // After a copy into an arena buffer: its arena region gets the same bytes.
    void mirrorIntoArena(WGPUCommandEncoder encoder, const BufferRecord& record);

    // Encoding and pipelines.
    GuestRenderTelemetry render;
    struct PreparationCounters {
        std::array<std::atomic<std::uint64_t>, 18> values{};
    };
    PreparationCounters preparation;
    struct SlowPipelineWarnings {
        std::mutex mutex;
        std::int64_t windowStart = 0;
        std::uint32_t loggedInWindow = 0;
        std::uint32_t suppressed = 0;
    };
    SlowPipelineWarnings slowPipelines;

    // GPU timers and the guest's timestamp policy.
    struct FrameGpuTimer {
        wgpu::QuerySet querySet;
        wgpu::Buffer resolve;
        wgpu::Texture stampTexture;
        wgpu::TextureView stampView;
        std::array<wgpu::Buffer, 3> readback;
        std::array<bool, 3> busy{};
        std::uint64_t ring = 0;
        bool initialised = false;
        bool supported = false;
        bool beginWritten = false;
        std::optional<float> latestMs;
        std::uint32_t completions = 0;
        std::uint32_t status = 0;
        std::uint64_t beginTicks = 0;
        std::uint64_t endTicks = 0;
    };
    struct PassAggregate {
        std::uint64_t gpuSamples = 0;
        double gpuMsTotal = 0.0;
        std::uint64_t draws = 0;
        std::uint64_t vertices = 0;
        std::uint64_t bundles = 0;
        std::uint64_t passes = 0;
        std::uint32_t colorAttachments = 0;
        bool depthStencil = false;
        std::string label;
    };
    struct PassGpuTimer {
        static constexpr std::uint32_t kMaxPasses = 96;
        wgpu::QuerySet querySet;
        wgpu::Buffer resolve;
        std::array<wgpu::Buffer, 2> readback;
        std::array<bool, 2> busy{};
        std::uint64_t readIndex = 0;
        std::vector<std::int32_t> shapes;
        std::vector<std::uint64_t> draws, vertices, bundles;
        std::vector<std::string> labels;
        std::uint32_t current = 0;
        bool inPass = false;
        std::uint64_t frameDispatches = 0, frameWorkgroups = 0;
        std::uint64_t accumulatedDispatches = 0, accumulatedWorkgroups = 0, accumulatedFrames = 0;
        std::uint64_t frameCounter = 0;
        bool sampledFrame = false;
        bool enabled = false;
        bool creationTried = false;
        bool supported = false;
        std::uint64_t pendingIndex = 0, pendingBytes = 0;
        bool readbackRequested = false;
        std::array<std::vector<std::string>, 2> labelsInFlight;
        std::map<std::string, PassAggregate> aggregates;
    };
    struct GuestPassTimestampPolicy {
        static constexpr std::size_t kMaxPasses = 512;
        std::uint32_t renderPasses = 0;
        std::uint32_t computePasses = 0;
        std::uint32_t mainPassOrdinal = 0;
        std::vector<std::uint32_t> drawCounts;
        std::vector<std::string> labels;
        std::vector<bool> stampBits, keepBits;
        std::unordered_map<std::uint32_t, std::uint32_t> passMap; // pass slot to ordinal
        std::uint64_t boundaryCounter = 0;
    };
    FrameGpuTimer frameTimer;
    // The host times frames on the GPU: each new device makes the timer's objects at once.
    bool frameTimerWanted = false;
    void initialiseFrameGpuTimer();
    PassGpuTimer passTimer;
    GuestPassTimestampPolicy guestTimestamps;
    // Applies the timestamp policy to a beginning render pass and gives it a pass timer when due.
    // The pass's index in the census, when it has one.
    std::optional<std::uint32_t> beginRenderPassTiming(WGPURenderPassDescriptor& descriptor,
                                                       WGPUPassTimestampWrites& timerWrites, std::string_view label);
    [[nodiscard]] std::optional<std::uint32_t> reservePassTimestampSlot(const WGPURenderPassDescriptor& descriptor,
                                                                        std::string_view label);
    void countPassDraw(std::uint32_t passSlot, std::uint64_t count, std::uint64_t instances);
    void countPassBundles(std::uint64_t bundles);
    void countDispatch(std::uint64_t workgroups);
    void resolvePassGpuTimestamps(WGPUCommandEncoder encoder);
    void mapPassGpuReadback();
    void resetGpuTimers();
    // Canvas contexts.
    std::uint64_t canvasFallbacks = 0;
    bool canvasFallbackLogged = false;
    void endCanvasFrames();
    // A canvas's frames could not be presented: a transport diagnostic on the realm thread, dropped
    // when the device generation has moved on by then. Any thread.
    void enqueuePresentationFailure(std::string message, std::uint64_t generation);
    [[nodiscard]] std::function<void(std::string)> presentationFailureSink();
    void expireCanvasTexture(CanvasContextState& state);
    // A view of a canvas frame's texture lives as long as that frame.
    void noteCanvasTextureView(js_runtime::NativeObjectToken texture, js_runtime::NativeObjectToken view);
    void dropCanvasFrames(CanvasContextState& state);
    // Work touching a canvas frame may only be recorded and submitted while that frame is current.
    void trackFrameTarget(CommandEncoderRecord& encoder, const std::optional<FrameTargetDependency>& dependency);
    [[nodiscard]] bool frameTargetCurrent(const FrameTargetDependency& dependency);
    // Work writing the frame reached the queue: the frame is presented at its end.
    void markFrameTargetSubmitted(const std::optional<FrameTargetDependency>& dependency);

    // External-image copies: counters by name, the importer, the reads of copies being encoded,
    // and the pins that keep submitted reads until the queue is done with them.
    struct RetainedImageRead {
        std::shared_ptr<GuestImportRead> read;
        std::shared_ptr<std::atomic<bool>> done;
        std::shared_ptr<std::atomic<std::uint32_t>> status;
        std::shared_ptr<GuestImageImporter> importer;
        std::uint64_t serial = 0;
    };
    std::map<std::string, std::uint64_t> externalImageCounters;
    std::shared_ptr<GuestImageImporter> imageImporter;
    std::vector<std::shared_ptr<GuestImportRead>> trackedImageReads;
    std::vector<RetainedImageRead> imagePins;
    std::uint64_t externalImageSerial = 0;
    std::map<WGPUTextureFormat, wgpu::RenderPipeline> copyPipelines;
    void countExternalImage(std::string_view kind, canvas_cmd::ImageFailure failure);
    void retireDoneImagePins();
    // At loss or teardown: reads end as lost, pins and pipelines go, the importer hears of it.
    void endImagePins(bool teardown);

    // Devices parked by GPUDevice.destroy(), destroyed at the next pump.
    std::vector<std::unique_ptr<rhi::RenderDevice>> retiredDevices;

    [[nodiscard]] bool usableDevice() const noexcept { return guestDevice && static_cast<bool>(*guestDevice); }
    // After a loss, creations still reach an ended device, which answers with error objects. The
    // realm's sessions share the first one that ended, so the library can let go of every later
    // one (it keeps and ticks each device referenced from outside).
    wgpu::Device endedDevice;
    std::shared_ptr<wgpu::Device> realmEndedDevice = std::make_shared<wgpu::Device>();
    [[nodiscard]] WGPUDevice device() const noexcept {
        return guestDevice ? guestDevice->getWGPUDevice().get() : endedDevice.get();
    }
    // False, with the validation error, when no device was ever made.
    bool creationDevice(std::string_view label) {
        if (device() != nullptr) {
            return true;
        }
        validation("GPUDevice is not active", label);
        return false;
    }
    [[nodiscard]] WGPUQueue queue() const noexcept { return guestDevice ? guestDevice->getWGPUQueue().get() : nullptr; }

    // Submission and the barrier.
    void flush(std::string_view reason);
    void flushIfOverBudget();
    void enqueueFrameStart();
    void dispatchBindingBoundary(BindingBoundary boundary) noexcept;
    void drainTapeIfPending() noexcept;
    [[nodiscard]] bool tapeActive() const noexcept;
    void setBypassDepth(std::int32_t delta) noexcept;
    void submitNow(std::span<const WGPUCommandBuffer> buffers);
    RetainedSet acquireQueueResources();
    void track(RetainedSet& set, const std::shared_ptr<QueueResource>& resource);
    void trackAll(RetainedSet& set, const RetainedSet& from);

    // Staging.
    StagingSlice stageWrite(std::span<const std::byte> bytes, std::uint64_t alignment);
    void copyStagedBuffer(const StagingSlice& slice, const wgpu::Buffer& destination, std::uint64_t destinationOffset,
                          std::uint64_t size);
    void finishBufferCopy();
    void finishWrites();
    [[nodiscard]] bool writesStaged() const noexcept {
        return frameSubmitEnabled && (!pendingBatch.empty() || static_cast<bool>(copyEncoder));
    }
    void releaseStaging();

    // Loss and teardown.
    void handleDeviceLoss(wgpu::DeviceLostReason reason, std::string message, bool retireDevice,
                          bool pageWorkPastDeadline = false);
    void teardownOwned(std::string_view reason, bool emitDiagnostics);
    void destroyRetiredDevices();
    void collectIfQuiet();

    [[nodiscard]] std::vector<DynamicBindings> layoutDynamicBindings(WGPUPipelineLayout layout) const;
    template <typename R> R* recordFor(js_runtime::NativeObjectToken token, InterfaceTag tag) {
        Slot* slot = slotFor(token, tag, "");
        return slot != nullptr ? std::get_if<R>(&slot->record) : nullptr;
    }
    // The lowest live slot indexed under a native handle, or null.
    [[nodiscard]] Slot* indexedSlot(const void* address);

    // Diagnostics.
    void emitDiagnostic(SessionDiagnostic diagnostic);
    void validation(std::string_view message, std::string_view label);
    // Pops the frame fences that completed, without waiting; loses the device when the oldest
    // unfinished one is older than the deadline.
    void watchGpuProgress();
    // Destroys a device whose queue is idle; one still busy is parked until it is (a destroy
    // would wait for its work without a bound). `givenUp`: its work outlived the work deadline,
    // so the exit does not wait for it either.
    void endNativeDevice(std::unique_ptr<rhi::RenderDevice> device, bool givenUp = false);
    // The device's oldest unfinished frame fence is older than the work deadline.
    [[nodiscard]] bool workPastDeadline() const;

    // Object table.
    [[nodiscard]] js_runtime::NativeObjectToken tokenFor(std::uint32_t index) const noexcept {
        const Slot& slot = slots[index];
        return {sessionId, index, slot.generation, static_cast<std::uint32_t>(slot.tag)};
    }
    [[nodiscard]] Slot* slotFor(js_runtime::NativeObjectToken token, InterfaceTag expected, std::string_view operation);
    [[nodiscard]] BufferRecord* bufferFor(js_runtime::NativeObjectToken token);
    [[nodiscard]] TextureRecord* textureFor(js_runtime::NativeObjectToken token);
    template <typename R> std::uint32_t allocateSlot(InterfaceTag tag, R record) {
        return allocateRecord(tag, Record(std::move(record)));
    }
    std::uint32_t allocateRecord(InterfaceTag tag, Record record);
    void releaseSlot(js_runtime::NativeObjectToken token);
    void collectSlot(js_runtime::NativeObjectToken token);
    // Ends a slot's object: generation forward (or the slot retired at its last generation).
    void endSlot(std::uint32_t index);
    void terminateResources(bool destroyNative, std::string_view reason, bool emitDiagnostics, bool keepCanvasContexts);
    void makeReservedLive(std::uint32_t index, InterfaceTag tag);
    void endReserved(std::uint32_t index);
    void indexSlot(std::uint32_t index);
    void unindexSlot(std::uint32_t index);
    [[nodiscard]] std::shared_ptr<QueueResource> queueResourceFor(const void* address) const;

    // Device loss: delivered on the realm thread, ignored for an older device generation.
    void enqueueDeviceLoss(std::uint64_t generation, wgpu::DeviceLostReason reason, std::string message);
    void publishDevice(std::unique_ptr<rhi::RenderDevice> device);

    // Asynchronous completion.
    template <typename T>
    std::shared_ptr<PendingAsyncOperation<T>> makeAsync(std::string_view operation, Task cancel,
                                                        std::function<Task(T)> converter) {
        auto op = std::make_shared<PendingAsyncOperation<T>>();
        op->id = nextAsyncId.fetch_add(1);
        op->operation = operation;
        op->startedAt = steadyNanoseconds();
        op->cancel = std::move(cancel);
        op->waitingCompletion = std::move(converter);
        return op;
    }
    // Enters an operation into the table. A lost device answers at once through the ready queue
    // with `afterLoss` (what a destroyed device answers), so no request is left unsettled; a
    // session tearing down answers nothing. False when the operation was not entered.
    bool registerAsync(const std::shared_ptr<PendingAsync>& operation, Task afterLoss);
    template <typename T> bool completeAsync(const std::shared_ptr<PendingAsyncOperation<T>>& operation, T result);
    void deliverAsync(const std::shared_ptr<PendingAsync>& operation, js_runtime::Realm& realm);
    // `afterLoss` answers instead when the device is lost (see registerAsync).
    void deferAsync(Task deliver, Task cancel, Task afterLoss = nullptr);
    void enqueue(Task task);
    void postDrain();
    void drain(js_runtime::Realm& realm);
    void finishAsyncOwned(bool runCancellations);
    void holdCompletions(bool hold);
    [[nodiscard]] static std::int64_t steadyNanoseconds() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Keeps a device's queue for 10 s past its end (process-wide; any thread).
void retainQueuePastScheduledHandlers(const rhi::RenderDevice* device);
// What the process's stop test answers (false without one); any thread.
[[nodiscard]] bool processStopRequested() noexcept;
// A pipeline compile begun on `device`'s library worker, and its end (any thread): a device is
// destroyed only once none runs, since its destruction would wait for them.
void beginDriverCompile(WGPUDevice device);
void endDriverCompile(WGPUDevice device);
// The library starts a thread of its own for each compile, named after the thread that asked for
// it: while one of these lives, the calling thread carries `name`, so that a compile's thread can
// be told by its name and, once left to a compile that never ends, put last in line.
class CompileThreadName {
public:
    explicit CompileThreadName(const std::string& name) noexcept;
    ~CompileThreadName();
    CompileThreadName(const CompileThreadName&) = delete;
    CompileThreadName& operator=(const CompileThreadName&) = delete;

private:
    char saved_[16] = {};
    bool renamed_ = false;
};
// Gives every live thread named `name` the idle scheduling class, so that any other thread runs
// first; answers how many it reached (any thread).
std::size_t idleCompileThreads(const std::string& name) noexcept;
// Keeps a device left to a compile that never ended for the process's life (any thread).
void abandonDevice(std::unique_ptr<rhi::RenderDevice> device);
// A device of the host, destroyed at once: what calls after a loss reach when the lost device
// itself may not be called. Null when none could be made.
[[nodiscard]] wgpu::Device endedStandIn(const rhi::GpuHost& host);

template <typename T>
bool GuestGpuSession::Impl::completeAsync(const std::shared_ptr<PendingAsyncOperation<T>>& operation, T result) {
    if (!operation) {
        return false;
    }
    std::unique_lock lock(completionMutex);
    if (holdGuestCompletions) {
        auto holder = std::make_shared<T>(std::move(result));
        heldCompletions.push_back([weak = self, operation, holder] {
            if (auto session = weak.lock()) {
                session->impl().completeAsync(operation, std::move(*holder));
            }
        });
        return true;
    }
    if (operation->owedByDawn) {
        operation->owedByDawn = false;
        dawnCallbacksOwed.fetch_sub(1);
        guestCompletionsOwed.fetch_sub(1);
    }
    if (operation->state.load() != 0) {
        return false;
    }
    operation->deliver = operation->waitingCompletion(std::move(result));
    operation->waitingCompletion = nullptr;
    operation->state.store(1);
    lock.unlock();
    enqueue([weak = self, operation = std::shared_ptr<PendingAsync>(operation)](js_runtime::Realm& realm) {
        if (auto session = weak.lock()) {
            session->impl().deliverAsync(operation, realm);
        }
    });
    return true;
}

} // namespace tovarin::webgpu
