#include "GuestGpuSessionImpl.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;

namespace {

constexpr std::string_view kDestroyedResource = "GPUCommandBuffer references a destroyed resource";
constexpr std::string_view kExpiredCanvas = "GPUCommandBuffer references an expired canvas texture";

} // namespace

// Binding barrier.

bool Impl::tapeActive() const noexcept {
    return tapeControl && tapeControl->words[BindingTapeControl::Active] != 0;
}

void Impl::setBypassDepth(std::int32_t delta) noexcept {
    if (tapeControl) {
        tapeControl->words[BindingTapeControl::Depth] += delta;
    }
}

void Impl::drainTapeIfPending() noexcept {
    if (tapeControl && tapeControl->words[BindingTapeControl::PendingOps] != 0) {
        dispatchBindingBoundary(BindingBoundary::Drain);
    }
}

void Impl::dispatchBindingBoundary(BindingBoundary boundary) noexcept {
    if (!tapeControl) {
        return;
    }
    bool failed = !boundaryCallback;
    if (!failed) {
        try {
            boundaryCallback(boundary);
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        // What the tape holds cannot reach the library any more: drop it, never half of it.
        tapeControl->words[BindingTapeControl::PendingOps] = 0;
        tapeControl->words[BindingTapeControl::StagedBytes] = 0;
        if (!boundaryFailureReported) {
            boundaryFailureReported = true;
            spdlog::error("Discarding private WebGPU tape after boundary failure");
        }
    }
}

void GuestGpuSession::setBindingBarrier(std::shared_ptr<BindingTapeControl> control,
                                        std::function<void(BindingBoundary)> boundary) noexcept {
    std::swap(impl_->tapeControl, control);
    std::swap(impl_->boundaryCallback, boundary);
}

// Retained sets.

Impl::RetainedSet Impl::acquireQueueResources() {
    while (!freeRetained.empty()) {
        const std::size_t index = freeRetained.back();
        freeRetained.pop_back();
        if (index < retainedPool.size() && retainedPool[index].use_count() == 1) {
            retainedPool[index]->clear();
            return retainedPool[index];
        }
    }
    // A few sets after the last one taken, which may have been let go since.
    for (std::size_t tried = 0; tried < 8 && tried < retainedPool.size(); ++tried) {
        retainedCursor = retainedCursor + 1 < retainedPool.size() ? retainedCursor + 1 : 0;
        RetainedSet& set = retainedPool[retainedCursor];
        if (set.use_count() == 1) {
            set->clear();
            return set;
        }
    }
    return retainedPool.emplace_back(std::make_shared<RetainedResources>());
}

void Impl::track(RetainedSet& set, const std::shared_ptr<QueueResource>& resource) {
    if (!resource) {
        return;
    }
    if (!set) {
        set = acquireQueueResources();
    }
    set->insert(resource);
}

void Impl::trackAll(RetainedSet& set, const RetainedSet& from) {
    if (!from || from == set) {
        return;
    }
    for (const auto& resource : from->entries()) {
        track(set, resource);
    }
}

// The batch.

void Impl::enqueueFrameStart() {
    if (heldFrameStart) {
        pendingBatch.push_back(std::move(heldFrameStart));
        heldFrameStart = nullptr;
    }
}

void Impl::submitNow(std::span<const WGPUCommandBuffer> buffers) {
    ++dawnSubmits;
    wgpuQueueSubmit(queue(), buffers.size(), buffers.data());
    pendingWrites = false;
    pendingCommandBuffers = 0;
    firstPendingTime = {};
}

void Impl::flush(std::string_view reason) {
    if (!guestDevice) {
        pendingBatch.clear();
        pendingCommandBuffers = 0;
        pendingWrites = false;
        return;
    }
    finishWrites();
    if (pendingBatch.empty() && !pendingWrites) {
        return;
    }
    if (!reason.empty()) {
        ++earlySubmits[std::string(reason)];
    }
    for (StagingPage& page : stagingPages) {
        if (page.used == 0) {
            continue;
        }
        wgpuQueueWriteBuffer(queue(), page.buffer.get(), 0, page.cpu.data(), page.used);
        ++staging.pageUploads;
        staging.bytesUploaded += page.used;
        page.used = 0;
    }
    std::vector<WGPUCommandBuffer> natives;
    natives.reserve(pendingBatch.size());
    for (const wgpu::CommandBuffer& buffer : pendingBatch) {
        natives.push_back(buffer.get());
    }
    submitNow(natives);
    pendingBatch.clear();
    pendingUploadBytes = 0;
    currentStagingPage = 0;
    freeRetained.clear();
    for (std::size_t index = 0; index < retainedPool.size(); ++index) {
        if (retainedPool[index].use_count() == 1) {
            retainedPool[index]->clear();
            freeRetained.push_back(index);
        }
    }
}

void Impl::flushIfOverBudget() {
    if (!frameSubmitEnabled) {
        return;
    }
    if (policy.maxCommandBuffers != 0 && pendingCommandBuffers >= policy.maxCommandBuffers) {
        flush("workThreshold");
    } else if (policy.maxUploadBytes != 0 && pendingUploadBytes >= policy.maxUploadBytes) {
        flush("workThreshold");
    } else if (pendingCommandBuffers != 0 && policy.maxAgeMs > 0 &&
               clock() - firstPendingTime >= std::chrono::milliseconds(policy.maxAgeMs)) {
        flush("age");
    }
}

// Submission.

bool GuestGpuSession::commandBufferForSubmit(NativeObjectToken commandBuffer, WGPUCommandBuffer& out) {
    Impl& s = *impl_;
    auto* record = s.recordFor<Impl::CommandBufferRecord>(commandBuffer, InterfaceTag::CommandBuffer);
    if (record == nullptr) {
        return false;
    }
    if (record->retained) {
        for (const auto& resource : record->retained->entries()) {
            if (resource->arenaDestroyed) {
                s.validation(kDestroyedResource, record->label);
                return false;
            }
            if (resource->canvasTexture && resource->invalidated) {
                s.validation(kExpiredCanvas, record->label);
                return false;
            }
        }
    }
    for (const Impl::FrameTargetDependency& dependency : record->frameTargets) {
        if (!s.frameTargetCurrent(dependency)) {
            s.validation(kExpiredCanvas, record->label);
            return false;
        }
    }
    out = record->handle.get();
    return true;
}

void GuestGpuSession::submit(NativeObjectToken queue, std::span<const NativeObjectToken> commandBuffers,
                             std::span<const WGPUCommandBuffer> nativeBuffers) {
    Impl& s = *impl_;
    if (s.slotFor(queue, InterfaceTag::Queue, "") == nullptr || commandBuffers.size() != nativeBuffers.size() ||
        !s.guestDevice) {
        return;
    }
    s.enqueueFrameStart();
    bool immediate = !s.frameSubmitEnabled;
    if (s.frameSubmitEnabled) {
        for (const NativeObjectToken& token : commandBuffers) {
            if (!isObjectLive(token) || token.tag != static_cast<std::uint32_t>(InterfaceTag::CommandBuffer)) {
                continue;
            }
            const auto* record = std::get_if<Impl::CommandBufferRecord>(&s.slots[token.slot].record);
            if (record == nullptr) {
                continue;
            }
            bool needsValidation = !record->handle || dawn::native::CheckIsErrorForTesting(record->handle.get());
            if (!needsValidation && record->retained) {
                for (const auto& resource : record->retained->entries()) {
                    if (resource->invalidated ||
                        (resource->buffer && wgpuBufferGetMapState(resource->buffer.get()) != WGPUBufferMapState_Unmapped)) {
                        needsValidation = true;
                        break;
                    }
                }
            }
            if (needsValidation) {
                s.flush("submitValidation");
                immediate = true;
                break;
            }
        }
    }
    s.finishWrites();
    if (immediate) {
        if (!s.pendingBatch.empty()) {
            s.flush(""); // staged copies written for this submit go ahead of it
        }
        s.submitNow(nativeBuffers);
    } else {
        if (commandBuffers.empty()) {
            s.flushIfOverBudget();
            return;
        }
        if (s.pendingCommandBuffers == 0 && s.policy.maxAgeMs > 0) {
            s.firstPendingTime = s.clock();
        }
        s.pendingCommandBuffers += commandBuffers.size();
        for (const WGPUCommandBuffer buffer : nativeBuffers) {
            wgpuCommandBufferAddRef(buffer);
            s.pendingBatch.push_back(wgpu::CommandBuffer::acquire(buffer));
        }
    }
    for (const NativeObjectToken& token : commandBuffers) {
        if (isObjectLive(token) && token.tag == static_cast<std::uint32_t>(InterfaceTag::CommandBuffer)) {
            if (const auto* record = std::get_if<Impl::CommandBufferRecord>(&s.slots[token.slot].record)) {
                for (const Impl::FrameTargetDependency& dependency : record->frameTargets) {
                    s.markFrameTargetSubmitted(dependency);
                }
            }
            s.releaseSlot(token);
        }
    }
    s.flushIfOverBudget();
}

void GuestGpuSession::retireCommandBuffers(std::span<const NativeObjectToken> commandBuffers) noexcept {
    for (const NativeObjectToken& token : commandBuffers) {
        impl_->releaseSlot(token);
    }
}

void GuestGpuSession::setFrameSubmitEnabled(bool enabled) {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    s.enqueueFrameStart();
    s.flush("configuration");
    s.frameSubmitEnabled = enabled;
}

void GuestGpuSession::setFrameSubmitPolicy(FrameSubmitPolicy policy) {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    s.flush("configuration");
    s.policy = policy;
}

void GuestGpuSession::setFrameSubmitClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    Impl& s = *impl_;
    s.drainTapeIfPending();
    s.flush("configuration");
    if (clock) {
        s.clock = std::move(clock);
    }
}

std::uint64_t GuestGpuSession::dawnSubmitCount() const noexcept { return impl_->dawnSubmits; }
const std::map<std::string, std::uint64_t>& GuestGpuSession::earlySubmitCounts() const noexcept {
    return impl_->earlySubmits;
}

} // namespace tovarin::webgpu
