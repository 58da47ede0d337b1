#include "GuestGpuSessionImpl.h"

#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace tovarin::webgpu {

namespace {

constexpr std::array<std::string_view, 23> kInterfaceNames{
    "unknown WebGPU interface", "GPU", "GPUAdapter", "GPUDevice", "GPUQueue", "GPUBuffer", "GPUTexture",
    "GPUTextureView", "GPUSampler", "GPUBindGroupLayout", "GPUPipelineLayout", "GPUBindGroup", "GPUShaderModule",
    "GPURenderPipeline", "GPUCommandEncoder", "GPURenderPassEncoder", "GPUCommandBuffer", "GPUComputePipeline",
    "GPUComputePassEncoder", "GPURenderBundleEncoder", "GPURenderBundle", "GPUCanvasContext", "GPUQuerySet"};

constexpr std::string_view kForeign = "WebGPU object belongs to another guest session or is stale";
constexpr std::string_view kStale = "WebGPU object is stale or no longer usable";

using Impl = GuestGpuSession::Impl;

// Kinds registered in the native-handle index, by variant alternative.
template <typename R> constexpr bool kIndexed =
    std::is_same_v<R, Impl::BufferRecord> || std::is_same_v<R, Impl::TextureRecord> ||
    std::is_same_v<R, Impl::TextureViewRecord> || std::is_same_v<R, Impl::ResourceRecord<wgpu::BindGroupLayout>> ||
    std::is_same_v<R, Impl::PipelineLayoutRecord> || std::is_same_v<R, Impl::ResourceRecord<wgpu::RenderBundle>> ||
    std::is_same_v<R, Impl::QuerySetRecord>;

template <typename R> constexpr bool kHasQueueResource =
    std::is_same_v<R, Impl::BufferRecord> || std::is_same_v<R, Impl::TextureRecord> ||
    std::is_same_v<R, Impl::TextureViewRecord> || std::is_same_v<R, Impl::QuerySetRecord>;

template <typename R> constexpr bool kHasHandle =
    !std::is_same_v<R, std::monostate> && !std::is_same_v<R, Impl::CanvasContextRecord>;

template <typename H> void setNativeLabel(const H& handle, std::string_view label) {
    if (!handle) {
        return;
    }
    const WGPUStringView view{label.data(), label.size()};
    using C = typename H::CType;
    if constexpr (std::is_same_v<C, WGPUBuffer>) {
        wgpuBufferSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUTexture>) {
        wgpuTextureSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUTextureView>) {
        wgpuTextureViewSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUSampler>) {
        wgpuSamplerSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUBindGroupLayout>) {
        wgpuBindGroupLayoutSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUPipelineLayout>) {
        wgpuPipelineLayoutSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUBindGroup>) {
        wgpuBindGroupSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUShaderModule>) {
        wgpuShaderModuleSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPURenderPipeline>) {
        wgpuRenderPipelineSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUComputePipeline>) {
        wgpuComputePipelineSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUCommandEncoder>) {
        wgpuCommandEncoderSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPURenderPassEncoder>) {
        wgpuRenderPassEncoderSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUCommandBuffer>) {
        wgpuCommandBufferSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUComputePassEncoder>) {
        wgpuComputePassEncoderSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPURenderBundleEncoder>) {
        wgpuRenderBundleEncoderSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPURenderBundle>) {
        wgpuRenderBundleSetLabel(handle.get(), view);
    } else if constexpr (std::is_same_v<C, WGPUQuerySet>) {
        wgpuQuerySetSetLabel(handle.get(), view);
    }
}

template <typename R> const void* nativeAddress(const R& record) {
    if constexpr (kIndexed<R>) {
        return static_cast<const void*>(record.handle.get());
    } else {
        return nullptr;
    }
}

} // namespace

std::string_view interfaceName(InterfaceTag tag) noexcept {
    const auto value = static_cast<std::uint32_t>(tag);
    return value < kInterfaceNames.size() ? kInterfaceNames[value] : kInterfaceNames[0];
}

Impl::Slot* Impl::slotFor(js_runtime::NativeObjectToken token, InterfaceTag expected, std::string_view operation) {
    std::string_view failure = kForeign;
    if (token.owner == sessionId && token.slot < slots.size()) {
        Slot& slot = slots[token.slot];
        if (slot.live && slot.generation == token.generation && slot.tag == expected &&
            token.tag == static_cast<std::uint32_t>(expected)) {
            return &slot;
        }
        failure = kStale;
    }
    std::string message(failure);
    message += " (interface=";
    message += interfaceName(expected);
    if (!operation.empty()) {
        message += ", operation=";
        message += operation;
    }
    message += ")";
    validation(message, "");
    return nullptr;
}

Impl::BufferRecord* Impl::bufferFor(js_runtime::NativeObjectToken token) {
    Slot* slot = slotFor(token, InterfaceTag::Buffer, "");
    if (slot == nullptr) {
        return nullptr;
    }
    auto* record = std::get_if<BufferRecord>(&slot->record);
    if (record != nullptr && !record->destroyed) {
        return record;
    }
    validation("GPUBuffer has been destroyed", record != nullptr ? std::string_view(record->label) : "");
    return nullptr;
}

Impl::TextureRecord* Impl::textureFor(js_runtime::NativeObjectToken token) {
    Slot* slot = slotFor(token, InterfaceTag::Texture, "");
    if (slot == nullptr) {
        return nullptr;
    }
    auto* record = std::get_if<TextureRecord>(&slot->record);
    if (record != nullptr && !record->destroyed) {
        return record;
    }
    validation("GPUTexture has been destroyed", record != nullptr ? std::string_view(record->label) : "");
    return nullptr;
}

std::uint32_t Impl::allocateRecord(InterfaceTag tag, Record record) {
    std::size_t index = freeHint;
    while (index < slots.size() && (slots[index].live || slots[index].exhausted)) {
        ++index;
    }
    if (index == slots.size()) {
        if (slots.size() >= kMaxCapacity) {
            throw std::overflow_error("WebGPU guest object table exhausted");
        }
        slots.resize(slots.size() * 2);
    }
    Slot& slot = slots[index];
    slot.releasePending = false;
    slot.live = true;
    slot.pinned = false;
    slot.tag = tag;
    slot.record = std::move(record);
    const auto slotIndex = static_cast<std::uint32_t>(index);
    indexSlot(slotIndex);
    highWater = std::max<std::uint64_t>(highWater, index);
    ++liveCount;
    freeHint = slotIndex + 1;
    return slotIndex;
}

void Impl::endSlot(std::uint32_t index) {
    Slot& slot = slots[index];
    slot.live = false;
    slot.record = std::monostate{};
    if (slot.generation == std::numeric_limits<std::uint32_t>::max()) {
        // A wrapped generation would be 0, which no token may carry, and reusing 1 could make an
        // old token name a new object: the slot stays ended for good.
        slot.exhausted = true;
    } else {
        ++slot.generation;
    }
    --liveCount;
}

void Impl::releaseSlot(js_runtime::NativeObjectToken token) {
    if (token.owner != sessionId || token.slot >= slots.size()) {
        return;
    }
    Slot& slot = slots[token.slot];
    if (!slot.live || slot.generation != token.generation) {
        return;
    }
    unindexSlot(token.slot);
    if (slot.tag == InterfaceTag::RenderPassEncoder) {
        openRenderPasses.erase(token.slot);
    }
    if (auto* buffer = std::get_if<BufferRecord>(&slot.record)) {
        bufferBytes -= std::min(bufferBytes, buffer->chargedBytes);
        buffer->chargedBytes = 0;
    } else if (auto* texture = std::get_if<TextureRecord>(&slot.record)) {
        textureBytes -= std::min(textureBytes, texture->chargedBytes);
        texture->chargedBytes = 0;
    }
    endSlot(token.slot);
    freeHint = std::min(freeHint, token.slot);
}

void Impl::collectSlot(js_runtime::NativeObjectToken token) {
    if (token.owner != sessionId || token.slot >= slots.size()) {
        return;
    }
    Slot& slot = slots[token.slot];
    if (!slot.live || slot.generation != token.generation || static_cast<std::uint32_t>(slot.tag) != token.tag ||
        slot.pinned) {
        return;
    }
    if (auto* buffer = std::get_if<BufferRecord>(&slot.record)) {
        if (buffer->pendingMaps != 0 || !buffer->mappedRanges.empty()) {
            slot.releasePending = true;
            return;
        }
    }
    releaseSlot(token);
    ++collectedReleases;
}

void Impl::terminateResources(bool destroyNative, std::string_view reason, bool emitDiagnostics,
                              bool keepCanvasContexts) {
    for (std::uint32_t index = 0; index < slots.size(); ++index) {
        Slot& slot = slots[index];
        if (!slot.live || std::holds_alternative<std::monostate>(slot.record)) {
            continue;
        }
        if (auto* canvas = std::get_if<CanvasContextRecord>(&slot.record)) {
            canvas->configured = false;
            if (keepCanvasContexts) {
                continue;
            }
        }
        unindexSlot(index);
        std::string label;
        std::visit(
            [&](auto& record) {
                using R = std::decay_t<decltype(record)>;
                if constexpr (!std::is_same_v<R, std::monostate>) {
                    label = record.label;
                }
                if constexpr (std::is_same_v<R, BufferRecord>) {
                    bufferBytes -= std::min(bufferBytes, record.chargedBytes);
                    record.chargedBytes = 0;
                    for (js_runtime::ExternalArrayBuffer& range : record.mappedRanges) {
                        // A realm whose execution ended refuses the call, and no script of it can
                        // reach the range any more.
                        try {
                            realm.detach(range);
                        } catch (...) {
                        }
                    }
                    record.mappedRanges.clear();
                    record.mappedSpans.clear();
                    record.pendingMaps = 0;
                    const auto& slice = record.queueResource->uniformSlice;
                    if (destroyNative && !record.destroyed && record.handle && (!slice || slice->unpacked)) {
                        wgpuBufferDestroy(record.handle.get());
                    }
                    record.destroyed = true;
                    record.queueResource->invalidated = true;
                } else if constexpr (std::is_same_v<R, TextureRecord>) {
                    textureBytes -= std::min(textureBytes, record.chargedBytes);
                    record.chargedBytes = 0;
                    if (destroyNative && !record.destroyed && record.handle && !record.canvasFrameTarget) {
                        wgpuTextureDestroy(record.handle.get());
                    }
                    record.destroyed = true;
                    record.queueResource->invalidated = true;
                }
            },
            slot.record);
        if (emitDiagnostics) {
            emitDiagnostic(SessionDiagnostic{0, SessionDiagnosticKind::Teardown, WGPUErrorType_NoError,
                                             WGPUDeviceLostReason_Unknown, std::string(reason), std::move(label)});
        }
        endSlot(index);
    }
}

void Impl::makeReservedLive(std::uint32_t index, InterfaceTag tag) {
    Slot& slot = slots[index];
    if (slot.live) {
        return;
    }
    slot.tag = tag;
    slot.live = true;
    slot.pinned = true;
    ++liveCount;
    highWater = std::max<std::uint64_t>(highWater, index);
}

void Impl::endReserved(std::uint32_t index) {
    if (slots[index].live) {
        endSlot(index);
    }
}

void Impl::indexSlot(std::uint32_t index) {
    std::visit(
        [&](auto& record) {
            using R = std::decay_t<decltype(record)>;
            if constexpr (kIndexed<R>) {
                if (record.handle) {
                    nativeHandleIndex[nativeAddress(record)].insert(index);
                }
                if constexpr (std::is_same_v<R, BufferRecord>) {
                    record.slotIndex = index;
                }
            }
        },
        slots[index].record);
}

void Impl::unindexSlot(std::uint32_t index) {
    const void* address = std::visit([](const auto& record) { return nativeAddress(record); }, slots[index].record);
    if (address == nullptr) {
        return;
    }
    auto entry = nativeHandleIndex.find(address);
    if (entry == nativeHandleIndex.end()) {
        return;
    }
    entry->second.erase(index);
    if (entry->second.empty()) {
        nativeHandleIndex.erase(entry);
    }
}

std::shared_ptr<Impl::QueueResource> Impl::queueResourceFor(const void* address) const {
    auto entry = nativeHandleIndex.find(address);
    if (entry == nativeHandleIndex.end() || entry->second.empty()) {
        return nullptr;
    }
    return std::visit(
        [](const auto& record) -> std::shared_ptr<QueueResource> {
            using R = std::decay_t<decltype(record)>;
            if constexpr (kHasQueueResource<R>) {
                return record.queueResource;
            } else {
                return nullptr;
            }
        },
        slots[*entry->second.begin()].record);
}

Impl::Slot* Impl::indexedSlot(const void* address) {
    auto entry = nativeHandleIndex.find(address);
    if (address == nullptr || entry == nativeHandleIndex.end() || entry->second.empty()) {
        return nullptr;
    }
    Slot& slot = slots[*entry->second.begin()];
    return slot.live ? &slot : nullptr;
}

// Public table operations.

bool GuestGpuSession::validateObject(js_runtime::NativeObjectToken token, InterfaceTag expected,
                                     std::string_view operation) {
    return impl_->slotFor(token, expected, operation) != nullptr;
}

bool GuestGpuSession::isObjectLive(js_runtime::NativeObjectToken token) const noexcept {
    if (token.owner != impl_->sessionId || token.slot >= impl_->slots.size()) {
        return false;
    }
    const Impl::Slot& slot = impl_->slots[token.slot];
    return slot.live && slot.generation == token.generation && static_cast<std::uint32_t>(slot.tag) == token.tag;
}

TerminalObjectState GuestGpuSession::terminalObjectState(js_runtime::NativeObjectToken token,
                                                         InterfaceTag interface) const noexcept {
    const bool destroyable =
        interface == InterfaceTag::Buffer || interface == InterfaceTag::Texture || interface == InterfaceTag::QuerySet;
    if (token.owner != impl_->sessionId || token.slot >= impl_->slots.size() || token.slot < Impl::kFirstOrdinarySlot ||
        token.generation == 0 || !destroyable || token.tag != static_cast<std::uint32_t>(interface)) {
        return TerminalObjectState::Invalid;
    }
    const Impl::Slot& slot = impl_->slots[token.slot];
    // A retired slot at its last generation has ended whatever its generation says.
    if (token.generation < slot.generation || (slot.exhausted && token.generation == slot.generation)) {
        return TerminalObjectState::Retired;
    }
    if (token.generation == slot.generation && slot.live && slot.tag == interface) {
        return TerminalObjectState::Live;
    }
    return TerminalObjectState::Invalid;
}

js_runtime::NativeObjectToken GuestGpuSession::retiredToken(InterfaceTag interface) {
    const std::uint32_t index = impl_->allocateSlot(interface, std::monostate{});
    const js_runtime::NativeObjectToken token = impl_->tokenFor(index);
    impl_->releaseSlot(token);
    return token;
}

void GuestGpuSession::setResourceLabel(js_runtime::NativeObjectToken token, InterfaceTag interface, std::string label) {
    Impl::Slot* slot = impl_->slotFor(token, interface, "");
    if (slot == nullptr) {
        return;
    }
    std::visit(
        [&](auto& record) {
            using R = std::decay_t<decltype(record)>;
            if constexpr (kHasHandle<R>) {
                bool forward = true;
                if constexpr (std::is_same_v<R, Impl::BufferRecord> || std::is_same_v<R, Impl::TextureRecord>) {
                    forward = !record.destroyed;
                }
                if (forward) {
                    setNativeLabel(record.handle, label);
                }
                record.label = std::move(label);
            }
        },
        slot->record);
}

void GuestGpuSession::setBufferLabel(js_runtime::NativeObjectToken token, std::string label) {
    Impl::Slot* slot = impl_->slotFor(token, InterfaceTag::Buffer, "");
    if (slot == nullptr) {
        return;
    }
    if (auto* buffer = std::get_if<Impl::BufferRecord>(&slot->record)) {
        const auto& slice = buffer->queueResource->uniformSlice;
        if (!buffer->destroyed && (!slice || slice->unpacked)) {
            setNativeLabel(buffer->handle, label);
        }
        buffer->label = std::move(label);
    }
}

std::string GuestGpuSession::resourceLabel(js_runtime::NativeObjectToken token, InterfaceTag interface) {
    Impl::Slot* slot = impl_->slotFor(token, interface, "");
    if (slot == nullptr) {
        return {};
    }
    return std::visit(
        [](const auto& record) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) {
                return {};
            } else {
                return record.label;
            }
        },
        slot->record);
}

GuestBufferInfo GuestGpuSession::bufferInfo(js_runtime::NativeObjectToken token) {
    Impl::Slot* slot = impl_->slotFor(token, InterfaceTag::Buffer, "");
    const auto* buffer = slot != nullptr ? std::get_if<Impl::BufferRecord>(&slot->record) : nullptr;
    if (buffer == nullptr) {
        return {};
    }
    GuestBufferInfo info{buffer->label, buffer->size, buffer->usage, WGPUBufferMapState_Unmapped};
    if (!buffer->destroyed && buffer->handle) {
        info.mapState = wgpuBufferGetMapState(buffer->handle.get());
    }
    return info;
}

GuestTextureInfo GuestGpuSession::textureInfo(js_runtime::NativeObjectToken token) {
    Impl::Slot* slot = impl_->slotFor(token, InterfaceTag::Texture, "");
    const auto* texture = slot != nullptr ? std::get_if<Impl::TextureRecord>(&slot->record) : nullptr;
    if (texture == nullptr) {
        return {};
    }
    return {texture->width,         texture->height,    texture->depthOrArrayLayers,
            texture->mipLevelCount, texture->sampleCount, texture->dimension,
            texture->format,        texture->usage,     texture->textureBindingViewDimension};
}

namespace {

template <typename R, typename S> auto handleOf(S* slot) -> decltype(std::declval<R>().handle) {
    if (slot == nullptr) {
        return {};
    }
    if (const auto* record = std::get_if<R>(&slot->record)) {
        return record->handle;
    }
    return {};
}

} // namespace

wgpu::Buffer GuestGpuSession::bufferHandle(js_runtime::NativeObjectToken token) {
    Impl::Slot* slot = impl_->slotFor(token, InterfaceTag::Buffer, "");
    auto* record = slot != nullptr ? std::get_if<Impl::BufferRecord>(&slot->record) : nullptr;
    return record != nullptr ? impl_->ownBuffer(*record, "nativeHandle") : wgpu::Buffer{};
}
wgpu::Texture GuestGpuSession::textureHandle(js_runtime::NativeObjectToken token) {
    return handleOf<Impl::TextureRecord>(impl_->slotFor(token, InterfaceTag::Texture, ""));
}
wgpu::TextureView GuestGpuSession::textureViewHandle(js_runtime::NativeObjectToken token) {
    return handleOf<Impl::TextureViewRecord>(impl_->slotFor(token, InterfaceTag::TextureView, ""));
}
wgpu::Sampler GuestGpuSession::samplerHandle(js_runtime::NativeObjectToken token) {
    return handleOf<Impl::ResourceRecord<wgpu::Sampler>>(impl_->slotFor(token, InterfaceTag::Sampler, ""));
}
wgpu::BindGroupLayout GuestGpuSession::bindGroupLayoutHandle(js_runtime::NativeObjectToken token) {
    return handleOf<Impl::ResourceRecord<wgpu::BindGroupLayout>>(
        impl_->slotFor(token, InterfaceTag::BindGroupLayout, ""));
}
wgpu::PipelineLayout GuestGpuSession::pipelineLayoutHandle(js_runtime::NativeObjectToken token) {
    return handleOf<Impl::PipelineLayoutRecord>(impl_->slotFor(token, InterfaceTag::PipelineLayout, ""));
}
wgpu::ShaderModule GuestGpuSession::shaderModuleHandle(js_runtime::NativeObjectToken token) {
    return handleOf<Impl::ResourceRecord<wgpu::ShaderModule>>(impl_->slotFor(token, InterfaceTag::ShaderModule, ""));
}
wgpu::QuerySet GuestGpuSession::querySetHandle(js_runtime::NativeObjectToken token) {
    return handleOf<Impl::QuerySetRecord>(impl_->slotFor(token, InterfaceTag::QuerySet, ""));
}

std::uint64_t GuestGpuSession::objectCapacity() const noexcept { return impl_->slots.size(); }
std::uint64_t GuestGpuSession::objectHighWater() const noexcept { return impl_->highWater; }
std::uint64_t GuestGpuSession::liveObjectCount() const noexcept { return impl_->liveCount; }
std::uint64_t GuestGpuSession::collectedObjectReleases() const noexcept { return impl_->collectedReleases; }
GuestGpuMemoryTelemetry GuestGpuSession::guestGpuMemoryTelemetry() const noexcept {
    return {impl_->bufferBytes, impl_->textureBytes};
}

} // namespace tovarin::webgpu
