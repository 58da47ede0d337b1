#pragma once

// The session's private state: identity, lifecycle, diagnostics and the object table. Owner
// thread of the realm; nothing here is locked.

#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tovarin::webgpu {

class GuestGpuSession::Impl {
public:
    // What queued work keeps of a resource it uses; shared by the record and its users.
    struct QueueResource {
        bool destroyed = false;
        bool arenaPacked = false; // still packed in a shared uniform page
    };

    template <typename T> struct ResourceRecord {
        T handle;
        std::string label;
        std::shared_ptr<void> retainedA;
        std::shared_ptr<void> retainedB;
    };
    template <typename T> struct SingleUseResourceRecord {
        T handle;
        std::string label;
    };
    template <typename T> struct PipelineRecord {
        T handle;
        std::string label;
    };
    struct BufferRecord {
        wgpu::Buffer handle;
        std::uint32_t slotIndex = 0;
        std::string label;
        std::uint64_t size = 0;
        std::uint64_t usage = 0;
        bool destroyed = false;
        std::vector<js_runtime::ExternalArrayBuffer> mappedRanges;
        std::uint64_t pendingMaps = 0;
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
        std::uint64_t chargedBytes = 0;
        std::shared_ptr<QueueResource> queueResource = std::make_shared<QueueResource>();
    };
    struct TextureViewRecord {
        wgpu::TextureView handle;
        std::string label;
        std::shared_ptr<QueueResource> queueResource = std::make_shared<QueueResource>();
    };
    struct PipelineLayoutRecord {
        wgpu::PipelineLayout handle;
        std::string label;
    };
    struct CommandEncoderRecord {
        wgpu::CommandEncoder handle;
        std::string label;
    };
    struct CommandBufferRecord {
        wgpu::CommandBuffer handle;
        std::string label;
    };
    struct QuerySetRecord {
        wgpu::QuerySet handle;
        std::string label;
        std::shared_ptr<QueueResource> queueResource = std::make_shared<QueueResource>();
    };
    // The frame-target pool arrives with canvas presentation.
    struct CanvasContextRecord {
        std::string label;
        bool configured = false;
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

    static constexpr std::uint32_t kInitialCapacity = 8'192;
    static constexpr std::uint32_t kFirstOrdinarySlot = 5;
    static constexpr std::uint64_t kMaxCapacity = std::uint64_t{1} << 31;

    Impl(rhi::GpuHost& host, js_runtime::Realm& realm, wgpu::Device compositorDevice, DiagnosticSink sink);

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

    [[nodiscard]] bool usableDevice() const noexcept { return guestDevice && static_cast<bool>(*guestDevice); }

    // Diagnostics.
    void emitDiagnostic(SessionDiagnostic diagnostic);
    void validation(std::string_view message, std::string_view label);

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
    void collectWrappers();
    void teardown(std::string_view reason, bool emitDiagnostics);
};

} // namespace tovarin::webgpu
