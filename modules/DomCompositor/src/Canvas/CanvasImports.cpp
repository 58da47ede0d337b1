#include "Canvas/CanvasImports.h"

#include "rhi/DawnSharedImageBackend.h"
#include "rhi/ReadbackOwners.h"
#include "rhi/RenderDevice.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/canvas_graphite/CanvasImageBrokerBundle.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

namespace tovarin::dom_compositor::detail {

using canvas_cmd::ImageFailure;
using canvas_cmd::ImageVersionRef;

std::uint64_t canvasRefHash(const ImageVersionRef& ref) {
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15ull;
    std::uint64_t seed = ref.realm + k;
    for (const std::uint64_t w : {ref.canvas, ref.generation, ref.producer, ref.slot, ref.sequence}) {
        seed ^= w + k + (seed << 6) + (seed >> 2);
    }
    return seed;
}

namespace {

std::string_view readFailureText(const rhi::ReadBeginResult& result) {
    if (result.failure != ImageFailure::None) {
        if (static_cast<std::uint8_t>(result.failure) >
            static_cast<std::uint8_t>(ImageFailure::BudgetExceeded)) {
            return "invalid";
        }
        return canvas_cmd::imageFailureText(result.failure);
    }
    switch (result.outcome) {
    case rhi::ReadOutcome::Opened:
        return "ready";
    case rhi::ReadOutcome::Busy:
        return "image pending";
    case rhi::ReadOutcome::Unavailable:
        return "image failed";
    case rhi::ReadOutcome::ProducerLost:
        return "image revoked";
    case rhi::ReadOutcome::ConsumerRejected:
        return "image unsupported";
    default:
        return "invalid";
    }
}

// What a completion callback keeps alive: the consumer state, the bundle whose back end the broker's
// state needs, and the frame whose reads the submission used.
struct Completion {
    std::shared_ptr<CanvasRetirements> state;
    std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> bundle;
    std::optional<rhi::SharedImageBroker> broker;
    std::uint64_t consumerId = 0;
    std::uint64_t deviceToken = 0;
    std::shared_ptr<CanvasFrame> frame;
    std::uint64_t serial = 0;
};

void completed(WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata, void*) {
    std::unique_ptr<Completion> c(static_cast<Completion*>(userdata));
    {
        std::lock_guard lock(c->state->mutex);
        if (status == WGPUQueueWorkDoneStatus_Success) {
            if (c->broker) {
                c->broker->submissionRetired(c->consumerId, c->deviceToken, c->serial);
            }
            c->state->framesInFlight.erase(c->serial);
            c->state->futures.erase(c->serial);
            if (c->state->revoked && c->state->framesInFlight.empty() && c->broker) {
                c->broker->revokeConsumer(c->consumerId, rhi::ConsumerLossProof::Gone);
            }
        } else {
            if (!c->state->deviceLost && c->broker) {
                c->broker->revokeConsumer(c->consumerId, rhi::ConsumerLossProof::Unproven);
            }
            c->state->framesInFlight.erase(c->serial);
            c->state->futures.erase(c->serial);
        }
    }
    // The frame (and with it reads no longer held elsewhere) goes after the state's lock.
    c->frame.reset();
}

} // namespace

CanvasImports::CanvasImports(BindGroupMaker makeBindGroup)
    : makeBindGroup_(std::move(makeBindGroup)), state_(std::make_shared<CanvasRetirements>()) {}

CanvasImports::~CanvasImports() {
    try {
        detach();
        // Pending completions keep the bundle, whose back end needs the devices: let them run while
        // the compositor's device still exists. A live device finishes such work in milliseconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (service() != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        // Nothing more can be ended from a destructor.
    }
}

void CanvasImports::setDevice(wgpu::Device device, wgpu::Queue queue, wgpu::Instance instance) {
    device_ = std::move(device);
    queue_ = std::move(queue);
    instance_ = std::move(instance);
}

bool CanvasImports::attached() const {
    std::lock_guard lock(state_->mutex);
    return state_->broker.has_value();
}

std::uint64_t CanvasImports::consumerId() const {
    std::lock_guard lock(state_->mutex);
    return state_->broker ? state_->consumerId : 0;
}

void CanvasImports::attach(CanvasImageBrokerBinding binding, rhi::RenderDevice& compositorDevice) {
    detach();
    if (!binding.bundle || !binding.bundle->broker || binding.broker != &*binding.bundle->broker ||
        binding.backend == nullptr || binding.backend != binding.bundle->backend.get() ||
        binding.device == nullptr || binding.device != &compositorDevice || binding.realmGeneration == 0 ||
        !device_) {
        return;
    }
    const std::uint64_t token = binding.backend->deviceToken(device_);
    const auto id = binding.broker->registerConsumer(
        {rhi::ConsumerApi::WebGpu, binding.realmGeneration, token, binding.backend->producerIdentity()});
    if (!id.has_value()) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->broker = *binding.broker;
        state_->bundle = std::move(binding.bundle);
        state_->consumerId = *id;
        state_->deviceToken = token;
        state_->realmGeneration = binding.realmGeneration;
    }
    backend_ = binding.backend;
    callback_ = std::move(binding.canvasCallback);
}

void CanvasImports::retireState() {
    bool pending = false;
    {
        std::lock_guard lock(state_->mutex);
        pending = !state_->futures.empty();
    }
    if (pending) {
        retired_.push_back(state_);
    }
    state_ = std::make_shared<CanvasRetirements>();
    backend_ = nullptr;
    callback_ = {};
}

void CanvasImports::detach() {
    importCache_.clear();
    retirementGeneration_ = 0;
    clearHeldCanvasReads(false);
    retainedFrameSet_.reset();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->broker) {
            state_->revoked = true;
            state_->broker->revokeConsumer(state_->consumerId, state_->framesInFlight.empty()
                                                                   ? rhi::ConsumerLossProof::Gone
                                                                   : rhi::ConsumerLossProof::Unproven);
            state_->broker.reset();
            state_->bundle.reset();
        }
    }
    retireState();
}

void CanvasImports::deviceLost() {
    importCache_.clear();
    clearHeldCanvasReads(true);
    retainedFrameSet_.reset();
    std::unordered_map<std::uint64_t, std::shared_ptr<CanvasFrame>> inFlight;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->broker) {
            state_->broker->revokeConsumer(state_->consumerId, rhi::ConsumerLossProof::Quiesced);
        }
        state_->deviceLost = true;
        inFlight.swap(state_->framesInFlight);
        state_->broker.reset();
        state_->bundle.reset();
    }
    inFlight.clear();
    recorded_.reset();
    retireState();
}

void CanvasImports::brokerFailed() {
    std::lock_guard lock(state_->mutex);
    if (state_->broker) {
        state_->broker->revokeConsumer(state_->consumerId, rhi::ConsumerLossProof::Unproven);
    }
    importCache_.clear();
    brokerLost_ = true;
}

void CanvasImports::endRead(HeldCanvasRead& read, bool abandon, CanvasFrameCounters* counters) {
    if (!read.read.open()) {
        return;
    }
    rhi::ImageReadRelease release;
    if (abandon || brokerLost_) {
        release.disposition = rhi::ReleaseDisposition::KeepNativeAccess;
    } else if (read.submission) {
        release.disposition = rhi::ReleaseDisposition::Submitted;
        release.submission = *read.submission;
        release.hasSubmission = true;
    }
    const ImageFailure failure = read.read.end(release);
    if (read.read.open()) {
        read.read.abandon();
    }
    if (counters != nullptr) {
        ++counters->readsEnded;
    }
    if (failure != ImageFailure::None && !brokerLost_) {
        brokerFailed();
    }
}

void CanvasImports::clearHeldCanvasReads(bool abandon, CanvasFrameCounters* counters) {
    for (const auto& read : held_) {
        endRead(*read, abandon, counters);
    }
    held_.clear();
    if (recorded_) {
        for (const auto& read : recorded_->reads) {
            if (!read->submission) {
                endRead(*read, abandon, counters);
            }
        }
    }
    recorded_.reset();
    lastFrame_.reset();
    brokerLost_ = false;
}

void CanvasImports::trimImports(std::uint64_t frameNumber) {
    if (importCache_.size() <= kMaxCachedImports) {
        return;
    }
    if (recorded_) {
        for (const auto& read : recorded_->reads) {
            auto found = importCache_.find(read->ref.slot);
            if (found != importCache_.end() && found->second.texture == read->texture) {
                found->second.lastUsedFrame = frameNumber;
            }
        }
    }
    while (importCache_.size() > kMaxCachedImports) {
        auto oldest =
            std::min_element(importCache_.begin(), importCache_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUsedFrame < b.second.lastUsedFrame;
            });
        importCache_.erase(oldest);
    }
}

bool CanvasImports::resolve(const std::shared_ptr<const dom_core::CanvasFrameSet>& set,
                            std::uint64_t frameNumber, CanvasFrameCounters& counters) {
    recorded_.reset();
    if (!set) {
        return false;
    }
    std::optional<rhi::SharedImageBroker> broker;
    std::uint64_t consumer = 0;
    std::uint64_t token = 0;
    {
        std::lock_guard lock(state_->mutex);
        broker = state_->broker;
        consumer = state_->consumerId;
        token = state_->deviceToken;
    }

    // The very set of the last frame, with its reads still held: nothing to open.
    if (!brokerLost_ && lastFrame_ && lastFrame_->frameSet == set &&
        lastFrame_->reads.size() == held_.size() &&
        (held_.empty() || held_.front()->consumerId == consumer)) {
        recorded_ = lastFrame_;
        const auto n = static_cast<std::uint32_t>(recorded_->reads.size());
        counters.textureReuses += n;
        counters.readsCarried += n;
        trimImports(frameNumber);
        return true;
    }

    lastFrame_.reset();
    auto frame = std::make_shared<CanvasFrame>();
    frame->frameSet = set;
    std::unordered_map<ImageVersionRef, std::shared_ptr<HeldCanvasRead>, CanvasRefHash> heldByRef;
    heldByRef.reserve(held_.size());
    for (const auto& read : held_) {
        if (read->consumerId == consumer) {
            heldByRef.emplace(read->ref, read);
        }
    }
    std::unordered_set<ImageVersionRef, CanvasRefHash> named;
    for (const dom_core::CanvasFrameBinding& binding : set->frames) {
        if (binding.kind == dom_core::CanvasFrameKind::Gpu) {
            named.insert(binding.gpu.ref);
        }
    }
    std::vector<std::shared_ptr<HeldCanvasRead>> fresh;
    std::size_t carried = 0;

    const auto fail = [&](std::string_view reason) {
        for (const auto& read : fresh) {
            endRead(*read, false, &counters);
        }
        counters.fallback = reason;
        if (brokerLost_) {
            clearHeldCanvasReads(true, &counters);
        }
        return false;
    };

    for (const dom_core::CanvasFrameBinding& binding : set->frames) {
        if (binding.kind != dom_core::CanvasFrameKind::Gpu) {
            continue;
        }
        const dom_core::GpuCanvasFrame& gpu = binding.gpu;
        counters.failedBinding = &binding;
        if (gpu.format != 0 || gpu.origin != 0 || gpu.alphaMode != 0 || !broker || backend_ == nullptr) {
            return fail("image unsupported");
        }
        if (gpu.lease.empty()) {
            return fail("image failed");
        }
        if (frame->readsByRef.contains(gpu.ref)) {
            ++counters.readsCarried;
            continue;
        }
        if (auto found = heldByRef.find(gpu.ref); found != heldByRef.end()) {
            frame->reads.push_back(found->second);
            frame->readsByRef.emplace(gpu.ref, found->second);
            if (found->second->texture) {
                frame->texturesByHandle.emplace(found->second->texture->texture.get(),
                                                found->second->texture);
            }
            heldByRef.erase(found);
            ++carried;
            ++counters.readsCarried;
            ++counters.textureReuses;
            continue;
        }
        // Room for one more read: end the held read shown longest ago that this set does not name.
        while (fresh.size() + held_.size() >= kMaxHeldReads) {
            auto victim = held_.end();
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (named.contains((*it)->ref)) {
                    continue;
                }
                if (victim == held_.end() || (*it)->lastSubmittedSerial < (*victim)->lastSubmittedSerial) {
                    victim = it;
                }
            }
            if (victim == held_.end()) {
                return fail("native access busy");
            }
            heldByRef.erase((*victim)->ref);
            endRead(**victim, false, &counters);
            held_.erase(victim);
            if (brokerLost_) {
                return fail("image failed");
            }
        }
        rhi::ReadBeginResult result = broker->beginRead(
            gpu.lease, rhi::ImageConsumer{gpu.ref.realm, consumer, token, rhi::ConsumerApi::WebGpu,
                                          canvas_cmd::ImageUsageSampled});
        if (result.outcome == rhi::ReadOutcome::EmptyImage) {
            ++counters.readsEmpty;
            continue;
        }
        if (result.outcome != rhi::ReadOutcome::Opened || !result.access || !result.access->open()) {
            return fail(readFailureText(result));
        }
        auto read = std::make_shared<HeldCanvasRead>();
        read->read = std::move(*result.access);
        read->ref = gpu.ref;
        read->consumerId = consumer;
        frame->reads.push_back(read);
        frame->readsByRef.emplace(gpu.ref, read);
        fresh.push_back(read);
        ++counters.readsOpened;
    }

    counters.failedBinding = nullptr;
    for (const auto& read : frame->reads) {
        if (read->texture) {
            continue;
        }
        wgpu::Texture texture;
        if (callback_) {
            texture = callback_(read->read);
        } else if (auto imported = backend_->texture(read->read); imported.has_value()) {
            texture = std::move(*imported);
        }
        if (!texture) {
            return fail("image failed");
        }
        if (auto shared = frame->texturesByHandle.find(texture.get());
            shared != frame->texturesByHandle.end()) {
            read->texture = shared->second;
            ++counters.textureReuses;
            continue;
        }
        auto cached = importCache_.find(read->ref.slot);
        if (cached != importCache_.end() && cached->second.texture->texture.get() == texture.get()) {
            cached->second.lastUsedFrame = frameNumber;
            read->texture = cached->second.texture;
            ++counters.textureReuses;
        } else {
            auto import = std::make_shared<GpuCanvasTexture>();
            import->texture = texture;
            import->view = wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr));
            if (!import->view) {
                return fail("image failed");
            }
            import->bindGroup = makeBindGroup_(import->view.get());
            read->texture = import;
            if (cached == importCache_.end() || cached->second.lastUsedFrame != frameNumber) {
                importCache_.insert_or_assign(read->ref.slot, CachedGpuCanvasTexture{import, frameNumber});
            }
            ++counters.imports;
        }
        frame->texturesByHandle.emplace(texture.get(), read->texture);
    }

    // Held reads the new frame does not show end now; a submitted one names its submission.
    std::vector<std::shared_ptr<HeldCanvasRead>> kept;
    kept.reserve(carried + fresh.size());
    for (const auto& read : held_) {
        auto found = frame->readsByRef.find(read->ref);
        if (found != frame->readsByRef.end() && found->second == read) {
            kept.push_back(read);
        } else {
            endRead(*read, false, &counters);
        }
    }
    kept.insert(kept.end(), fresh.begin(), fresh.end());
    held_ = std::move(kept);
    recorded_ = frame;
    lastFrame_ = frame;
    trimImports(frameNumber);
    if (brokerLost_) {
        counters.fallback = "image failed";
        clearHeldCanvasReads(true, &counters);
        return false;
    }
    return true;
}

const HeldCanvasRead* CanvasImports::recordedRead(const ImageVersionRef& ref) const {
    if (!recorded_) {
        return nullptr;
    }
    auto found = recorded_->readsByRef.find(ref);
    return found != recorded_->readsByRef.end() ? found->second.get() : nullptr;
}

std::size_t CanvasImports::recordedTextures() const {
    return recorded_ ? recorded_->texturesByHandle.size() : 0;
}

void CanvasImports::abandonRecordedFrame(CanvasFrameCounters* counters) {
    if (!recorded_) {
        return;
    }
    std::shared_ptr<CanvasFrame> frame = std::move(recorded_);
    for (const auto& read : frame->reads) {
        if (read->submission) {
            continue;
        }
        endRead(*read, false, counters);
        std::erase(held_, read);
    }
    if (lastFrame_ == frame) {
        lastFrame_.reset();
    }
    if (brokerLost_) {
        clearHeldCanvasReads(true, counters);
    }
}

void CanvasImports::housekeeping(CanvasFrameCounters& counters) {
    std::optional<rhi::SharedImageBroker> broker;
    {
        std::lock_guard lock(state_->mutex);
        broker = state_->broker;
    }
    if (broker) {
        const std::uint64_t generation = broker->backingRetirementGeneration();
        if (generation != retirementGeneration_) {
            retirementGeneration_ = generation;
            std::erase_if(importCache_, [&](const auto& entry) { return !broker->hasBacking(entry.first); });
        }
    }
    abandonRecordedFrame(&counters);
}

void CanvasImports::releaseGuestResources() {
    clearHeldCanvasReads(false);
    importCache_.clear();
    retainedFrameSet_.reset();
}

void CanvasImports::frameSubmitted() {
    if (!recorded_) {
        return;
    }
    std::shared_ptr<CanvasFrame> frame = std::move(recorded_);
    std::uint64_t serial = 0;
    auto completion = std::make_unique<Completion>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->broker && !frame->reads.empty() && queue_) {
            serial = ++submissionCounter_;
            for (const auto& read : frame->reads) {
                read->submission =
                    canvas_cmd::SubmissionIdentity{state_->consumerId, state_->deviceToken, serial};
                read->lastSubmittedSerial = serial;
            }
            completion->state = state_;
            completion->bundle = state_->bundle;
            completion->broker = state_->broker;
            completion->consumerId = state_->consumerId;
            completion->deviceToken = state_->deviceToken;
        }
    }
    retainedFrameSet_ = frame->frameSet;
    if (retainedFrameSet_ && retainedFrameSet_->acknowledgement) {
        retainedFrameSet_->acknowledgement->store(retainedFrameSet_->sequence, std::memory_order_release);
    }
    if (serial == 0) {
        return;
    }
    completion->frame = frame;
    completion->serial = serial;
    std::lock_guard lock(state_->mutex);
    state_->framesInFlight.emplace(serial, frame);
    state_->futures.emplace(serial, WGPUFuture{});
    WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = completed;
    info.userdata1 = completion.release();
    // The callback takes the state's lock: it only runs from event processing, never in here.
    state_->futures[serial] = wgpuQueueOnSubmittedWorkDone(queue_.get(), info);
}

std::uint64_t CanvasImports::service() {
    const auto pending = [](const std::shared_ptr<CanvasRetirements>& state) {
        std::lock_guard lock(state->mutex);
        return static_cast<std::uint64_t>(state->futures.size());
    };
    std::erase_if(retired_, [&](const auto& state) { return pending(state) == 0; });
    if (pending(state_) == 0 && retired_.empty()) {
        return 0;
    }
    if (device_) {
        wgpuDeviceTick(device_.get());
    }
    if (instance_) {
        wgpuInstanceProcessEvents(instance_.get());
    }
    std::uint64_t total = pending(state_);
    std::erase_if(retired_, [&](const auto& state) {
        const std::uint64_t n = pending(state);
        total += n;
        return n == 0;
    });
    rhi::drainDawnReadbackOwners();
    return total;
}

std::uint64_t CanvasImports::pendingForTesting() const {
    std::lock_guard lock(state_->mutex);
    return state_->framesInFlight.size();
}

} // namespace tovarin::dom_compositor::detail
