#pragma once

// The compositor as a consumer of the shared-image broker: its registration for one realm, the reads
// it holds on the canvas versions a frame shows, the textures those versions were imported as, and
// the submissions that still use them. A frame set is resolved before any item is drawn; reads stay
// held across frames while the same versions are shown and end when a version leaves the set, when
// read slots run short, or when the consumer goes away. Owner thread, except the completion
// callbacks, which touch only the consumer state under its mutex.

#include "rhi/SharedImageBroker.h"
#include "rhi/WebGpu.h"
#include "tovarin/canvas_cmd/ImageDescriptor.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/dom_core/CanvasFrameSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::dom_compositor::detail {

// Over the six words in order: seed = w0 + k, then seed ^= w + k + (seed << 6) + (seed >> 2).
std::uint64_t canvasRefHash(const canvas_cmd::ImageVersionRef& ref);

struct CanvasRefHash {
    std::size_t operator()(const canvas_cmd::ImageVersionRef& ref) const {
        return static_cast<std::size_t>(canvasRefHash(ref));
    }
};

// An imported canvas texture with its view and paint bind group; released bind group first.
struct GpuCanvasTexture {
    wgpu::Texture texture;
    wgpu::TextureView view;
    wgpu::BindGroup bindGroup;
    ~GpuCanvasTexture() {
        bindGroup = {};
        view = {};
        texture = {};
    }
};

// One open read of one canvas version. An access still open when the record goes away is ended as
// one that no submission used.
struct HeldCanvasRead {
    rhi::ReadAccess read;
    std::shared_ptr<const GpuCanvasTexture> texture;
    canvas_cmd::ImageVersionRef ref;
    std::uint64_t consumerId = 0;
    std::optional<canvas_cmd::SubmissionIdentity> submission;
    std::uint64_t lastSubmittedSerial = 0;
};

struct CanvasFrame {
    std::vector<std::shared_ptr<HeldCanvasRead>> reads;
    std::shared_ptr<const dom_core::CanvasFrameSet> frameSet;
    std::unordered_map<canvas_cmd::ImageVersionRef, std::shared_ptr<HeldCanvasRead>, CanvasRefHash>
        readsByRef;
    std::unordered_map<WGPUTexture, std::shared_ptr<const GpuCanvasTexture>> texturesByHandle;
};

// The consumer state, shared with the completion callbacks; every field under `mutex`.
struct CanvasRetirements {
    std::mutex mutex;
    std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> bundle;
    std::optional<rhi::SharedImageBroker> broker;
    std::uint64_t consumerId = 0;
    std::uint64_t deviceToken = 0;
    std::uint64_t realmGeneration = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<CanvasFrame>> framesInFlight;
    std::unordered_map<std::uint64_t, WGPUFuture> futures;
    bool revoked = false;
    bool deviceLost = false;
};

struct CachedGpuCanvasTexture {
    std::shared_ptr<const GpuCanvasTexture> texture;
    std::uint64_t lastUsedFrame = 0;
};

// What one frame's resolution and draws counted.
struct CanvasFrameCounters {
    std::uint32_t imports = 0;
    std::uint32_t textureReuses = 0;
    std::uint32_t readsCarried = 0;
    std::uint32_t readsOpened = 0;
    std::uint32_t readsEnded = 0;
    std::uint32_t readsEmpty = 0;
    std::string_view fallback;
    // The binding at fault when one was; it lives in the frame set being resolved.
    const dom_core::CanvasFrameBinding* failedBinding = nullptr;
};

class CanvasImports {
public:
    static constexpr std::size_t kMaxHeldReads = 2048;
    static constexpr std::size_t kMaxCachedImports = 1024;

    // Makes the paint bind group of an imported texture's view.
    using BindGroupMaker = std::function<wgpu::BindGroup(WGPUTextureView)>;

    explicit CanvasImports(BindGroupMaker makeBindGroup);
    ~CanvasImports();
    CanvasImports(const CanvasImports&) = delete;
    CanvasImports& operator=(const CanvasImports&) = delete;

    // The compositor's device; completions are waited for through its queue and instance.
    void setDevice(wgpu::Device device, wgpu::Queue queue, wgpu::Instance instance);

    void attach(CanvasImageBrokerBinding binding, rhi::RenderDevice& compositorDevice);
    void detach();
    void deviceLost();
    [[nodiscard]] bool attached() const;

    // Resolves the list's frame set into the frame being recorded; false with the reason in
    // `counters.fallback` when the set's GPU canvases cannot be drawn from imports.
    bool resolve(const std::shared_ptr<const dom_core::CanvasFrameSet>& set, std::uint64_t frameNumber,
                 CanvasFrameCounters& counters);
    // The read of a version in the frame being recorded, or null.
    [[nodiscard]] const HeldCanvasRead* recordedRead(const canvas_cmd::ImageVersionRef& ref) const;
    // Before a frame is resolved: imports whose backing the broker retired are dropped, and a
    // frame recorded earlier but never submitted lets go of the reads it opened.
    void housekeeping(CanvasFrameCounters& counters);
    // An encode failed: its frame is not submitted, and the reads it alone used end.
    void abandonRecordedFrame(CanvasFrameCounters* counters = nullptr);
    // The guest's resources go: every held read ends and the imports are dropped.
    void releaseGuestResources();

    void frameSubmitted();
    // Fires due completions; the submissions still pending.
    std::uint64_t service();
    [[nodiscard]] std::uint64_t pendingForTesting() const;

    // Ends every held read: normally, or abandoned (after a device loss or a failed broker).
    void clearHeldCanvasReads(bool abandon, CanvasFrameCounters* counters = nullptr);
    void trimImports(std::uint64_t frameNumber);

    [[nodiscard]] std::size_t heldReads() const { return held_.size(); }
    [[nodiscard]] std::size_t cachedImports() const { return importCache_.size(); }
    [[nodiscard]] std::size_t recordedTextures() const;
    [[nodiscard]] std::uint64_t consumerId() const;
    [[nodiscard]] std::shared_ptr<const dom_core::CanvasFrameSet> retainedFrameSet() const {
        return retainedFrameSet_;
    }

private:
    void endRead(HeldCanvasRead& read, bool abandon, CanvasFrameCounters* counters);
    void brokerFailed();
    void retireState();

    BindGroupMaker makeBindGroup_;
    wgpu::Device device_;
    wgpu::Queue queue_;
    wgpu::Instance instance_;
    std::shared_ptr<CanvasRetirements> state_;
    std::vector<std::shared_ptr<CanvasRetirements>> retired_;
    rhi::DawnSharedImageBackend* backend_ = nullptr;
    std::function<wgpu::Texture(const rhi::ReadAccess&)> callback_;
    std::vector<std::shared_ptr<HeldCanvasRead>> held_;
    std::shared_ptr<CanvasFrame> recorded_;
    std::shared_ptr<CanvasFrame> lastFrame_;
    std::shared_ptr<const dom_core::CanvasFrameSet> retainedFrameSet_;
    std::unordered_map<std::uint64_t, CachedGpuCanvasTexture> importCache_;
    std::uint64_t submissionCounter_ = 0;
    std::uint64_t retirementGeneration_ = 0;
    bool brokerLost_ = false;
};

} // namespace tovarin::dom_compositor::detail
