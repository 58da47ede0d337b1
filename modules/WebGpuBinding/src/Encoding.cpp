/*
 * Records the guest's command encoders, passes, render bundles and copies onto the native encoders
 * behind them. A call resolves its tokens to records, adds the resources it uses to the receiver's
 * retained list and then issues the native command; a token that does not resolve leaves the
 * command out. Those lists follow the work: finishing an encoder moves its list into the command
 * buffer or bundle, and executing a bundle adds the bundle's list to the pass. Templates hold what
 * render passes, bundle encoders and partly compute passes have in common. Draws, passes and
 * dispatches are counted along the way in one telemetry record per session.
 */
#include "GuestGpuSessionImpl.h"

#include <optional>
#include <string>

namespace tovarin::webgpu {

using Impl = GuestGpuSession::Impl;
using js_runtime::NativeObjectToken;

namespace {

using RenderPass = Impl::SingleUseResourceRecord<wgpu::RenderPassEncoder>;
using ComputePass = Impl::SingleUseResourceRecord<wgpu::ComputePassEncoder>;
using BundleEncoder = Impl::SingleUseResourceRecord<wgpu::RenderBundleEncoder>;
using Bundle = Impl::ResourceRecord<wgpu::RenderBundle>;

// Passes the length explicitly, so the text needs no terminating zero.
WGPUStringView view(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

// This lookup and the three after it pair a record type with its interface tag, so the two cannot
// be mismatched at a call site. A null result means there is nothing to record on, and the callers
// either test it or hand it to a helper that does.
RenderPass* renderPass(Impl& s, NativeObjectToken token) {
    return s.recordFor<RenderPass>(token, InterfaceTag::RenderPassEncoder);
}
ComputePass* computePass(Impl& s, NativeObjectToken token) {
    return s.recordFor<ComputePass>(token, InterfaceTag::ComputePassEncoder);
}
BundleEncoder* bundleEncoder(Impl& s, NativeObjectToken token) {
    return s.recordFor<BundleEncoder>(token, InterfaceTag::RenderBundleEncoder);
}
Impl::CommandEncoderRecord* commandEncoder(Impl& s, NativeObjectToken token) {
    return s.recordFor<Impl::CommandEncoderRecord>(token, InterfaceTag::CommandEncoder);
}

// Estimates primitives for the telemetry. In a triangle list, 7 vertices and 2 instances give 2 *
// (7 / 3) = 4, the spare vertex being dropped; in a strip, 5 vertices give 3 triangles per
// instance. Line and point topologies count as 0.
std::uint64_t primitives(std::uint32_t topology, std::uint64_t count, std::uint64_t instances) {
    if (topology == WGPUPrimitiveTopology_TriangleList) {
        return instances * (count / 3);
    }
    if (topology == WGPUPrimitiveTopology_TriangleStrip) {
        // The comparison guards the unsigned subtraction: a strip of 1 vertex would otherwise wrap
        // to a huge number instead of giving 0.
        return count > 2 ? instances * (count - 2) : 0;
    }
    return 0;
}

// Binds a group on a render pass, compute pass or bundle encoder. The group is looked up before
// the receiver is tested, so a bad group is noticed even when the receiver is bad too. Without a
// group, a null handle goes to the library, which clears the slot.
template <typename R> void setBindGroup(Impl& s, R* receiver, std::uint32_t index, std::optional<NativeObjectToken> group,
                                        std::span<const std::uint32_t> offsets) {
    WGPUBindGroup native = nullptr;
    if (group) {
        auto* record = s.recordFor<Impl::ResourceRecord<wgpu::BindGroup>>(*group, InterfaceTag::BindGroup);
        if (record == nullptr || receiver == nullptr) {
            return;
        }
        // The receiver takes over everything the group holds on to, so those resources stay
        // retained with the recorded work even if the guest drops the group.
        s.trackAll(receiver->retained, record->retained);
        native = record->handle.get();
    }
    if (receiver == nullptr) {
        return;
    }
    using E = typename decltype(receiver->handle)::CType;
    // The native call is picked at compile time from the C type of the receiver's handle. The last
    // branch takes whatever is neither a render nor a compute pass, so a new kind of receiver
    // needs its own branch before it.
    if constexpr (std::is_same_v<E, WGPURenderPassEncoder>) {
        wgpuRenderPassEncoderSetBindGroup(receiver->handle.get(), index, native, offsets.size(), offsets.data());
    } else if constexpr (std::is_same_v<E, WGPUComputePassEncoder>) {
        wgpuComputePassEncoderSetBindGroup(receiver->handle.get(), index, native, offsets.size(), offsets.data());
    } else {
        wgpuRenderBundleEncoderSetBindGroup(receiver->handle.get(), index, native, offsets.size(), offsets.data());
    }
}

// The buffer of a command: resolved even when the receiver failed, so both errors are reported.
template <typename R> Impl::BufferRecord* commandBuffer(Impl& s, R* receiver, NativeObjectToken buffer) {
    Impl::BufferRecord* record = s.bufferFor(buffer);
    if (record == nullptr || receiver == nullptr) {
        return nullptr;
    }
    // Reached only when both sides resolved, so a command that will not be recorded retains
    // nothing. A non-null result therefore also tells the caller that the receiver is not null.
    s.track(receiver->retained, record->queueResource);
    return record;
}

// Serves render passes and bundle encoders; compute passes have a method of their own because
// their pipelines are another record type. A pipeline record without a native handle is skipped
// just like one that does not resolve.
template <typename R> void setPipeline(Impl& s, R* receiver, NativeObjectToken pipeline) {
    auto* record = s.recordFor<Impl::PipelineRecord<wgpu::RenderPipeline>>(pipeline, InterfaceTag::RenderPipeline);
    if (record == nullptr || receiver == nullptr || !record->handle) {
        return;
    }
    // Kept on the receiver because the draw calls do not carry a topology; countDraw reads it to
    // turn vertex counts into primitives.
    receiver->topology = record->topology;
    ++s.render.pipelineSwitches;
    if constexpr (std::is_same_v<R, RenderPass>) {
        wgpuRenderPassEncoderSetPipeline(receiver->handle.get(), record->handle.get());
    } else {
        wgpuRenderBundleEncoderSetPipeline(receiver->handle.get(), record->handle.get());
    }
}

// The commands render passes and bundle encoders share, by receiver.
template <typename R> struct Recording;
// Lets the shared templates name a command once and have the receiver type choose the native
// function. Only render passes and bundle encoders have a specialization, so using a shared draw
// helper with a compute pass does not compile.
template <> struct Recording<RenderPass> {
    using E = WGPURenderPassEncoder;
    static constexpr auto setVertexBuffer = wgpuRenderPassEncoderSetVertexBuffer;
    static constexpr auto setIndexBuffer = wgpuRenderPassEncoderSetIndexBuffer;
    static constexpr auto draw = wgpuRenderPassEncoderDraw;
    static constexpr auto drawIndexed = wgpuRenderPassEncoderDrawIndexed;
    static constexpr auto drawIndirect = wgpuRenderPassEncoderDrawIndirect;
    static constexpr auto drawIndexedIndirect = wgpuRenderPassEncoderDrawIndexedIndirect;
    static constexpr auto pushDebugGroup = wgpuRenderPassEncoderPushDebugGroup;
    static constexpr auto popDebugGroup = wgpuRenderPassEncoderPopDebugGroup;
    static constexpr auto insertDebugMarker = wgpuRenderPassEncoderInsertDebugMarker;
};
// Must offer the same names as the render pass table, since the templates use either one without
// knowing which.
template <> struct Recording<BundleEncoder> {
    using E = WGPURenderBundleEncoder;
    static constexpr auto setVertexBuffer = wgpuRenderBundleEncoderSetVertexBuffer;
    static constexpr auto setIndexBuffer = wgpuRenderBundleEncoderSetIndexBuffer;
    static constexpr auto draw = wgpuRenderBundleEncoderDraw;
    static constexpr auto drawIndexed = wgpuRenderBundleEncoderDrawIndexed;
    static constexpr auto drawIndirect = wgpuRenderBundleEncoderDrawIndirect;
    static constexpr auto drawIndexedIndirect = wgpuRenderBundleEncoderDrawIndexedIndirect;
    static constexpr auto pushDebugGroup = wgpuRenderBundleEncoderPushDebugGroup;
    static constexpr auto popDebugGroup = wgpuRenderBundleEncoderPopDebugGroup;
    static constexpr auto insertDebugMarker = wgpuRenderBundleEncoderInsertDebugMarker;
};

// Separates two cases without a usable buffer: no token at all sends a null handle, which unsets
// the slot, while a token that fails to resolve records nothing and leaves the slot's earlier
// binding in place.
template <typename R> void setVertexBuffer(Impl& s, R* receiver, std::uint32_t slot, std::optional<NativeObjectToken> buffer,
                                           std::uint64_t offset, std::uint64_t size) {
    WGPUBuffer native = nullptr;
    if (buffer) {
        auto* held = commandBuffer(s, receiver, *buffer);
        if (held == nullptr) {
            return;
        }
        native = held->handle.get();
    }
    // Still needed for the case without a buffer, where commandBuffer was not called and so nobody
    // has tested the receiver yet.
    if (receiver != nullptr) {
        Recording<R>::setVertexBuffer(receiver->handle.get(), slot, native, offset, size);
    }
}

template <typename R> void setIndexBuffer(Impl& s, R* receiver, NativeObjectToken buffer, WGPUIndexFormat format,
                                          std::uint64_t offset, std::uint64_t size) {
    // An index buffer is mandatory, unlike a vertex buffer. A non-null result covers the receiver
    // as well, which is why it is used here without a test of its own.
    if (auto* held = commandBuffer(s, receiver, buffer)) {
        Recording<R>::setIndexBuffer(receiver->handle.get(), held->handle.get(), format, offset, size);
    }
}

// Adds one call and its primitives to the session's totals. For indexed draws the count is the
// number of indices: 36 indices and 10 instances of a triangle list add 120 primitives. The
// topology is that of the pipeline last set on this receiver.
template <typename R> void countDraw(Impl& s, const R& receiver, std::uint64_t count, std::uint64_t instances) {
    ++s.render.drawCalls;
    s.render.primitives += primitives(receiver.topology, count, instances);
}

// Indirect draws count a call and no primitives.
template <typename R, typename F> void drawIndirect(Impl& s, R* receiver, NativeObjectToken buffer, std::uint64_t offset,
                                                    F call) {
    // The vertex and instance counts lie in a GPU buffer and are unknown while recording, so
    // primitives cannot be estimated. The native function arrives as an argument because plain and
    // indexed indirect draws differ in nothing else.
    if (auto* held = commandBuffer(s, receiver, buffer)) {
        ++s.render.drawCalls;
        call(receiver->handle.get(), held->handle.get(), offset);
    }
}

// Replaces the guest's buffer token with the native handle and copies the layout unchanged. The
// buffer has to be resolved by the caller, and unpackUniform has to have run, because the handle
// is read here.
WGPUTexelCopyBufferInfo nativeCopy(const GuestTexelCopyBufferInfo& info, const Impl::BufferRecord& buffer) {
    return {{info.offset, info.bytesPerRow, info.rowsPerImage}, buffer.handle.get()};
}
WGPUTexelCopyTextureInfo nativeCopy(const GuestTexelCopyTextureInfo& info, const Impl::TextureRecord& texture) {
    return {texture.handle.get(), info.mipLevel, info.origin, info.aspect};
}

constexpr std::string_view kMissingCopySource = "Source buffer is missing COPY_SRC usage";

} // namespace

// Creates an encoder and returns its token, or an empty token when the session has no device to
// create on. The budget check comes first, so a flush it causes happens before the new encoder
// exists.
NativeObjectToken GuestGpuSession::createCommandEncoder(const WGPUCommandEncoderDescriptor& descriptor,
                                                        std::string label) {
    Impl& s = *impl_;
    s.flushIfOverBudget();
    if (!s.creationDevice(label)) {
        return {};
    }
    Impl::CommandEncoderRecord record;
    // acquire takes over the reference that the create call returned, so the record's handle
    // releases it when the record goes. The other create, begin and finish calls here follow the
    // same pattern.
    record.handle = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(s.device(), &descriptor));
    record.label = std::move(label);
    // A command encoder gets its list from acquireQueueResources, and finishCommandEncoder later
    // moves that list into the command buffer. A bundle encoder starts with the record's default
    // instead.
    record.retained = s.acquireQueueResources();
    return s.tokenFor(s.allocateSlot(InterfaceTag::CommandEncoder, std::move(record)));
}

// Opens a render pass on an encoder and returns the pass's token. The encoder must resolve first;
// otherwise nothing is counted and no slot is taken.
NativeObjectToken GuestGpuSession::beginRenderPass(NativeObjectToken encoder, const WGPURenderPassDescriptor& descriptor,
                                                   std::string label) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    if (record == nullptr) {
        return {};
    }
    ++s.render.renderPasses;
    // A copy, since beginRenderPassTiming receives the descriptor by reference and the caller's is
    // const. timerWrites lives in this scope so that a pointer to it in the copy stays valid up to
    // the native begin call.
    WGPURenderPassDescriptor copy = descriptor;
    WGPUPassTimestampWrites timerWrites = WGPU_PASS_TIMESTAMP_WRITES_INIT;
    // Runs before the label is moved into the pass record, because it reads the label as well.
    const std::optional<std::uint32_t> censusIndex = s.beginRenderPassTiming(copy, timerWrites, label);
    RenderPass pass;
    pass.label = std::move(label);
    // The pass starts from the encoder's retained list, and the query sets below are added to the
    // pass's own field.
    pass.retained = record->retained;
    if (copy.occlusionQuerySet != nullptr) {
        s.track(pass.retained, s.queueResourceFor(copy.occlusionQuerySet));
    }
    // Looks at the copy, not at the caller's descriptor, so the query set retained is the one the
    // native pass will really write to. The descriptor holds native handles rather than tokens,
    // hence the lookup by handle.
    if (copy.timestampWrites != nullptr) {
        s.track(pass.retained, s.queueResourceFor(copy.timestampWrites->querySet));
    }
    pass.handle = wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(record->handle.get(), &copy));
    const std::uint32_t index = s.allocateSlot(InterfaceTag::RenderPassEncoder, std::move(pass));
    // Notes the slot as an open render pass. The index rather than the token is stored, and the
    // census entry below is filed under the same index.
    s.openRenderPasses.insert(index);
    if (censusIndex) {
        s.guestTimestamps.passMap[index] = *censusIndex;
    }
    return s.tokenFor(index);
}

// Opens a compute pass. It works like beginRenderPass but without the render timing step; instead,
// the timestamp mode can strip the guest's own writes.
NativeObjectToken GuestGpuSession::beginComputePass(NativeObjectToken encoder,
                                                    const WGPUComputePassDescriptor& descriptor, std::string label) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    if (record == nullptr) {
        return {};
    }
    ++s.render.computePasses;
    ++s.guestTimestamps.computePasses;
    WGPUComputePassDescriptor copy = descriptor;
    // Mode 2 comes from the switch value "main". Clearing the pointer in the copy also keeps the
    // query set from being retained below, since the pass no longer writes to it.
    if (s.timestampMode == 2) {
        copy.timestampWrites = nullptr;
    }
    ComputePass pass;
    pass.label = std::move(label);
    pass.retained = record->retained;
    if (copy.timestampWrites != nullptr) {
        s.track(pass.retained, s.queueResourceFor(copy.timestampWrites->querySet));
    }
    pass.handle = wgpu::ComputePassEncoder::acquire(wgpuCommandEncoderBeginComputePass(record->handle.get(), &copy));
    return s.tokenFor(s.allocateSlot(InterfaceTag::ComputePassEncoder, std::move(pass)));
}

// Ends the native pass, then gives up its slot. The order matters because record points into that
// slot and its handle is needed for the native call. Afterwards the guest's token no longer stands
// for an open pass.
void GuestGpuSession::endRenderPass(NativeObjectToken pass) {
    Impl& s = *impl_;
    if (auto* record = renderPass(s, pass)) {
        wgpuRenderPassEncoderEnd(record->handle.get());
        s.releaseSlot(pass);
    }
}

// Follows the same order as endRenderPass: native end first, slot afterwards. An unresolved token
// ends nothing and releases nothing.
void GuestGpuSession::endComputePass(NativeObjectToken pass) {
    Impl& s = *impl_;
    if (auto* record = computePass(s, pass)) {
        wgpuComputePassEncoderEnd(record->handle.get());
        s.releaseSlot(pass);
    }
}

// Turns an encoder into a command buffer. The encoder's slot is given up in the process, so an
// encoder can be finished once, and the guest continues with the new token.
NativeObjectToken GuestGpuSession::finishCommandEncoder(NativeObjectToken encoder,
                                                        const WGPUCommandBufferDescriptor& descriptor,
                                                        std::string label) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    if (record == nullptr) {
        return {};
    }
    Impl::CommandBufferRecord buffer;
    buffer.handle = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(record->handle.get(), &descriptor));
    buffer.label = std::move(label);
    // Retained resources and frame targets move along with the commands, so whoever handles the
    // command buffer knows what it depends on.
    buffer.retained = std::move(record->retained);
    buffer.frameTargets = std::move(record->frameTargets);
    // record points into this slot and must not be used after the release. The handle, the list
    // and the frame targets have been dealt with above, and the command buffer is allocated only
    // afterwards.
    s.releaseSlot(encoder);
    return s.tokenFor(s.allocateSlot(InterfaceTag::CommandBuffer, std::move(buffer)));
}

// Creates an encoder for a reusable bundle of render commands. Unlike createCommandEncoder it
// makes no budget check, and it returns an empty token if there is no device to create on.
NativeObjectToken GuestGpuSession::createRenderBundleEncoder(const WGPURenderBundleEncoderDescriptor& descriptor,
                                                             std::string label) {
    Impl& s = *impl_;
    if (!s.creationDevice(label)) {
        return {};
    }
    BundleEncoder record;
    record.handle = wgpu::RenderBundleEncoder::acquire(wgpuDeviceCreateRenderBundleEncoder(s.device(), &descriptor));
    record.label = std::move(label);
    return s.tokenFor(s.allocateSlot(InterfaceTag::RenderBundleEncoder, std::move(record)));
}

// Ends bundle recording and returns the bundle's token. The bundle inherits the encoder's retained
// list, which renderPassExecuteBundles later adds to each pass that runs it.
NativeObjectToken GuestGpuSession::finishRenderBundle(NativeObjectToken bundleEncoderToken,
                                                      const WGPURenderBundleDescriptor& descriptor, std::string label) {
    Impl& s = *impl_;
    auto* record = bundleEncoder(s, bundleEncoderToken);
    if (record == nullptr) {
        return {};
    }
    Bundle bundle;
    bundle.retained = std::move(record->retained);
    bundle.handle = wgpu::RenderBundle::acquire(wgpuRenderBundleEncoderFinish(record->handle.get(), &descriptor));
    bundle.label = std::move(label);
    // Comes after the list has moved and the native finish has returned, because both read the
    // encoder's record in this slot.
    s.releaseSlot(bundleEncoderToken);
    return s.tokenFor(s.allocateSlot(InterfaceTag::RenderBundle, std::move(bundle)));
}

// Resolves a bundle token to its native handle, giving the caller what renderPassExecuteBundles
// expects. On failure it returns false and leaves out as it was. The handle is borrowed: the
// bundle's record keeps the reference.
bool GuestGpuSession::renderBundleForExecute(NativeObjectToken bundle, WGPURenderBundle& out) {
    auto* record = impl_->recordFor<Bundle>(bundle, InterfaceTag::RenderBundle);
    if (record == nullptr) {
        return false;
    }
    out = record->handle.get();
    return true;
}

void GuestGpuSession::renderPassExecuteBundles(NativeObjectToken pass, std::span<const WGPURenderBundle> bundles) {
    Impl& s = *impl_;
    auto* record = renderPass(s, pass);
    if (record == nullptr) {
        return;
    }
    for (const WGPURenderBundle bundle : bundles) {
        // The bundles arrive as native handles, so their records are found through the handle
        // index. A handle without a bundle record adds nothing to the retained list but is still
        // passed on to the library with the rest.
        Impl::Slot* slot = s.indexedSlot(bundle);
        if (slot != nullptr && slot->tag == InterfaceTag::RenderBundle) {
            if (const auto* held = std::get_if<Bundle>(&slot->record)) {
                s.trackAll(record->retained, held->retained);
            }
        }
    }
    // Counts the bundles for the pass. The draws inside were added to the session's totals when
    // the bundle was recorded, so executing one bundle ten times does not add them ten times.
    s.countPassBundles(bundles.size());
    wgpuRenderPassEncoderExecuteBundles(record->handle.get(), bundles.size(), bundles.data());
}

// Copies.

void GuestGpuSession::commandEncoderCopyBufferToBuffer(NativeObjectToken encoder, NativeObjectToken source,
                                                       std::uint64_t sourceOffset, NativeObjectToken destination,
                                                       std::uint64_t destinationOffset, std::uint64_t size) {
    Impl& s = *impl_;
    // All three tokens are resolved before the first test, so one bad token does not hide another.
    // The remaining copy commands do the same.
    auto* record = commandEncoder(s, encoder);
    auto* from = s.bufferFor(source);
    auto* to = s.bufferFor(destination);
    if (record == nullptr || from == nullptr || to == nullptr) {
        return;
    }
    // Both buffers go through this step before their handles are read for the native copy. Keep
    // that order when adding a command that takes a buffer.
    s.unpackUniform(*from, "copyBuffer");
    s.unpackUniform(*to, "copyBuffer");
    // The usage is tested here and a failure is injected into the encoder, so it surfaces as an
    // encoder validation error rather than from this call. Nothing is retained for the refused
    // copy. Offsets, sizes and the destination's usage are left to the library's own validation.
    if ((from->usage & WGPUBufferUsage_CopySrc) == 0) {
        wgpuCommandEncoderInjectValidationError(record->handle.get(), view(kMissingCopySource));
        return;
    }
    s.track(record->retained, from->queueResource);
    s.track(record->retained, to->queueResource);
    wgpuCommandEncoderCopyBufferToBuffer(record->handle.get(), from->handle.get(), sourceOffset, to->handle.get(),
                                         destinationOffset, size);
    // Recorded on the same encoder after the copy, so it runs in order and sees the bytes just
    // written. The texture-to-buffer copy and the buffer clear end with this step for the same
    // reason.
    s.mirrorIntoArena(record->handle.get(), *to);
}

void GuestGpuSession::commandEncoderCopyBufferToTexture(NativeObjectToken encoder, GuestTexelCopyBufferInfo source,
                                                        GuestTexelCopyTextureInfo destination, WGPUExtent3D size) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    auto* buffer = s.bufferFor(source.buffer);
    auto* texture = s.textureFor(destination.texture);
    if (record == nullptr || buffer == nullptr || texture == nullptr) {
        return;
    }
    // Done before the usage test and before nativeCopy reads the handle. The texture needs no such
    // step.
    s.unpackUniform(*buffer, "copyBufferToTexture");
    if ((buffer->usage & WGPUBufferUsage_CopySrc) == 0) {
        wgpuCommandEncoderInjectValidationError(record->handle.get(), view(kMissingCopySource));
        return;
    }
    // Placed after the usage test, so a refused copy leaves the encoder without a dependency on a
    // frame target.
    s.trackFrameTarget(*record, texture->frameTarget);
    s.track(record->retained, buffer->queueResource);
    s.track(record->retained, texture->queueResource);
    const WGPUTexelCopyBufferInfo from = nativeCopy(source, *buffer);
    const WGPUTexelCopyTextureInfo to = nativeCopy(destination, *texture);
    wgpuCommandEncoderCopyBufferToTexture(record->handle.get(), &from, &to, &size);
}

void GuestGpuSession::commandEncoderCopyTextureToBuffer(NativeObjectToken encoder, GuestTexelCopyTextureInfo source,
                                                        GuestTexelCopyBufferInfo destination, WGPUExtent3D size) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    auto* texture = s.textureFor(source.texture);
    auto* buffer = s.bufferFor(destination.buffer);
    if (record == nullptr || buffer == nullptr || texture == nullptr) {
        return;
    }
    // A texture that is only read is noted as a frame target too, since the commands depend on its
    // contents for that frame. There is no usage test here; the library checks both sides.
    s.trackFrameTarget(*record, texture->frameTarget);
    s.unpackUniform(*buffer, "copyTextureToBuffer");
    s.track(record->retained, texture->queueResource);
    s.track(record->retained, buffer->queueResource);
    const WGPUTexelCopyTextureInfo from = nativeCopy(source, *texture);
    const WGPUTexelCopyBufferInfo to = nativeCopy(destination, *buffer);
    wgpuCommandEncoderCopyTextureToBuffer(record->handle.get(), &from, &to, &size);
    s.mirrorIntoArena(record->handle.get(), *buffer);
}

void GuestGpuSession::commandEncoderCopyTextureToTexture(NativeObjectToken encoder, GuestTexelCopyTextureInfo source,
                                                         GuestTexelCopyTextureInfo destination, WGPUExtent3D size) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    auto* from = s.textureFor(source.texture);
    auto* to = s.textureFor(destination.texture);
    if (record == nullptr || from == nullptr || to == nullptr) {
        return;
    }
    // Source and destination can each belong to a frame, so both are offered. The call takes the
    // optional value as it is, which spares the copy commands a test for textures that belong to
    // none.
    s.trackFrameTarget(*record, from->frameTarget);
    s.trackFrameTarget(*record, to->frameTarget);
    s.track(record->retained, from->queueResource);
    s.track(record->retained, to->queueResource);
    const WGPUTexelCopyTextureInfo a = nativeCopy(source, *from);
    const WGPUTexelCopyTextureInfo b = nativeCopy(destination, *to);
    wgpuCommandEncoderCopyTextureToTexture(record->handle.get(), &a, &b, &size);
}

void GuestGpuSession::commandEncoderClearBuffer(NativeObjectToken encoder, NativeObjectToken buffer,
                                                std::uint64_t offset, std::uint64_t size) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    auto* target = s.bufferFor(buffer);
    if (record == nullptr || target == nullptr) {
        return;
    }
    // A clear writes to the buffer just as a copy does, so it takes the same steps: unpack,
    // retain, native command, mirror.
    s.unpackUniform(*target, "clearBuffer");
    s.track(record->retained, target->queueResource);
    wgpuCommandEncoderClearBuffer(record->handle.get(), target->handle.get(), offset, size);
    s.mirrorIntoArena(record->handle.get(), *target);
}

void GuestGpuSession::resolveQuerySet(NativeObjectToken encoder, NativeObjectToken querySet, std::uint32_t firstQuery,
                                      std::uint32_t queryCount, NativeObjectToken destination,
                                      std::uint64_t destinationOffset) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    // The query set is a third kind of token beside the encoder and the buffer. It is retained
    // together with the destination, as the resolve reads it when the commands run.
    auto* queries = s.recordFor<Impl::QuerySetRecord>(querySet, InterfaceTag::QuerySet);
    auto* buffer = s.bufferFor(destination);
    if (record == nullptr || queries == nullptr || buffer == nullptr) {
        return;
    }
    s.unpackUniform(*buffer, "queryResolve");
    s.track(record->retained, queries->queueResource);
    s.track(record->retained, buffer->queueResource);
    wgpuCommandEncoderResolveQuerySet(record->handle.get(), queries->handle.get(), firstQuery, queryCount,
                                      buffer->handle.get(), destinationOffset);
}

// Tells the encoder that a texture or view will serve as a render attachment. No native command is
// recorded; the call only retains the resource and notes the frame target it may belong to.
void GuestGpuSession::commandEncoderUseTexture(NativeObjectToken encoder, NativeObjectToken textureOrView) {
    Impl& s = *impl_;
    auto* record = commandEncoder(s, encoder);
    std::shared_ptr<QueueResource> resource;
    std::optional<Impl::FrameTargetDependency> frameTarget;
    // The guest may pass either a texture or a view of one, and the token's tag says which. Both
    // records carry a queue resource and a frame target, so the code after the branches treats
    // them alike.
    if (textureOrView.tag == static_cast<std::uint32_t>(InterfaceTag::Texture)) {
        if (auto* texture = s.textureFor(textureOrView)) {
            resource = texture->queueResource;
            frameTarget = texture->frameTarget;
        }
    } else if (textureOrView.tag == static_cast<std::uint32_t>(InterfaceTag::TextureView)) {
        if (auto* view = s.recordFor<Impl::TextureViewRecord>(textureOrView, InterfaceTag::TextureView)) {
            resource = view->queueResource;
            frameTarget = view->frameTarget;
        }
    } else {
        // Another kind of object is reported as a validation error, and the encoder is left
        // unchanged.
        s.validation("Render attachment must be a GPUTexture or GPUTextureView", "");
        return;
    }
    // Tested last, so a bad attachment is resolved and reported even when the encoder's own token
    // was bad.
    if (record != nullptr) {
        s.track(record->retained, resource);
        s.trackFrameTarget(*record, frameTarget);
    }
}

// Debug groups and markers go straight to the native encoder. Whether pushes and pops match is not
// tracked here; the library checks that when the encoder is finished.
void GuestGpuSession::commandEncoderPushDebugGroup(NativeObjectToken encoder, std::string_view label) {
    if (auto* record = commandEncoder(*impl_, encoder)) {
        wgpuCommandEncoderPushDebugGroup(record->handle.get(), view(label));
    }
}
void GuestGpuSession::commandEncoderPopDebugGroup(NativeObjectToken encoder) {
    if (auto* record = commandEncoder(*impl_, encoder)) {
        wgpuCommandEncoderPopDebugGroup(record->handle.get());
    }
}
void GuestGpuSession::commandEncoderInsertDebugMarker(NativeObjectToken encoder, std::string_view label) {
    if (auto* record = commandEncoder(*impl_, encoder)) {
        wgpuCommandEncoderInsertDebugMarker(record->handle.get(), view(label));
    }
}

// Render passes.

void GuestGpuSession::renderPassSetPipeline(NativeObjectToken pass, NativeObjectToken pipeline) {
    Impl& s = *impl_;
    // The lookup result goes on untested, because setPipeline resolves the pipeline first and then
    // tests both. The one-line wrappers for bind groups and vertex buffers rely on their helpers
    // in the same way.
    setPipeline(s, renderPass(s, pass), pipeline);
}
void GuestGpuSession::renderPassSetBindGroup(NativeObjectToken pass, std::uint32_t index,
                                             std::optional<NativeObjectToken> group,
                                             std::span<const std::uint32_t> dynamicOffsets) {
    Impl& s = *impl_;
    setBindGroup(s, renderPass(s, pass), index, group, dynamicOffsets);
}
void GuestGpuSession::renderPassSetVertexBuffer(NativeObjectToken pass, std::uint32_t slot,
                                                std::optional<NativeObjectToken> buffer, std::uint64_t offset,
                                                std::uint64_t size) {
    Impl& s = *impl_;
    setVertexBuffer(s, renderPass(s, pass), slot, buffer, offset, size);
}
void GuestGpuSession::renderPassSetIndexBuffer(NativeObjectToken pass, NativeObjectToken buffer,
                                               WGPUIndexFormat format, std::uint64_t offset, std::uint64_t size) {
    Impl& s = *impl_;
    setIndexBuffer(s, renderPass(s, pass), buffer, format, offset, size);
}
void GuestGpuSession::renderPassDraw(NativeObjectToken pass, std::uint32_t vertexCount, std::uint32_t instanceCount,
                                     std::uint32_t firstVertex, std::uint32_t firstInstance) {
    Impl& s = *impl_;
    if (auto* record = renderPass(s, pass)) {
        countDraw(s, *record, vertexCount, instanceCount);
        // Counts the draw a second time, for this pass, under the slot from the pass's token.
        // countDraw above only feeds the session's totals.
        s.countPassDraw(pass.slot, vertexCount, instanceCount);
        Recording<RenderPass>::draw(record->handle.get(), vertexCount, instanceCount, firstVertex, firstInstance);
    }
}
void GuestGpuSession::renderPassDrawIndexed(NativeObjectToken pass, std::uint32_t indexCount,
                                            std::uint32_t instanceCount, std::uint32_t firstIndex,
                                            std::int32_t baseVertex, std::uint32_t firstInstance) {
    Impl& s = *impl_;
    if (auto* record = renderPass(s, pass)) {
        // Counts with the number of indices in place of vertices. baseVertex is signed and may be
        // negative; it shifts which vertices are read and does not affect the count.
        countDraw(s, *record, indexCount, instanceCount);
        s.countPassDraw(pass.slot, indexCount, instanceCount);
        Recording<RenderPass>::drawIndexed(record->handle.get(), indexCount, instanceCount, firstIndex, baseVertex,
                                      firstInstance);
    }
}
void GuestGpuSession::renderPassDrawIndirect(NativeObjectToken pass, NativeObjectToken buffer, std::uint64_t offset) {
    Impl& s = *impl_;
    // Passes the native function for drawIndirect to call. The per-pass count of renderPassDraw is
    // missing here because its vertex and instance numbers are not known.
    drawIndirect(s, renderPass(s, pass), buffer, offset, Recording<RenderPass>::drawIndirect);
}
void GuestGpuSession::renderPassDrawIndexedIndirect(NativeObjectToken pass, NativeObjectToken buffer,
                                                    std::uint64_t offset) {
    Impl& s = *impl_;
    drawIndirect(s, renderPass(s, pass), buffer, offset, Recording<RenderPass>::drawIndexedIndirect);
}
void GuestGpuSession::renderPassSetViewport(NativeObjectToken pass, float x, float y, float width, float height,
                                            float minDepth, float maxDepth) {
    // State-setting commands such as this one retain nothing and count nothing. Their values are
    // forwarded as they are, and the library validates the ranges.
    if (auto* record = renderPass(*impl_, pass)) {
        wgpuRenderPassEncoderSetViewport(record->handle.get(), x, y, width, height, minDepth, maxDepth);
    }
}
void GuestGpuSession::renderPassSetScissorRect(NativeObjectToken pass, std::uint32_t x, std::uint32_t y,
                                               std::uint32_t width, std::uint32_t height) {
    if (auto* record = renderPass(*impl_, pass)) {
        wgpuRenderPassEncoderSetScissorRect(record->handle.get(), x, y, width, height);
    }
}
void GuestGpuSession::renderPassSetBlendConstant(NativeObjectToken pass, WGPUColor color) {
    if (auto* record = renderPass(*impl_, pass)) {
        wgpuRenderPassEncoderSetBlendConstant(record->handle.get(), &color);
    }
}
// Serves the three encoder kinds that take immediate data, with the token's tag choosing the
// lookup and the native call. Another tag is ignored without an error. The span's length is in
// bytes.
void GuestGpuSession::setImmediates(NativeObjectToken encoder, std::uint32_t rangeOffset,
                                    std::span<const std::byte> data) {
    Impl& s = *impl_;
    switch (static_cast<InterfaceTag>(encoder.tag)) {
    case InterfaceTag::RenderPassEncoder:
        if (auto* record = renderPass(s, encoder)) {
            wgpuRenderPassEncoderSetImmediateData(record->handle.get(), rangeOffset, data.data(), data.size());
        }
        break;
    case InterfaceTag::ComputePassEncoder:
        if (auto* record = computePass(s, encoder)) {
            wgpuComputePassEncoderSetImmediateData(record->handle.get(), rangeOffset, data.data(), data.size());
        }
        break;
    case InterfaceTag::RenderBundleEncoder:
        if (auto* record = bundleEncoder(s, encoder)) {
            wgpuRenderBundleEncoderSetImmediateData(record->handle.get(), rangeOffset, data.data(), data.size());
        }
        break;
    default:
        break;
    }
}

void GuestGpuSession::renderPassSetStencilReference(NativeObjectToken pass, std::uint32_t reference) {
    if (auto* record = renderPass(*impl_, pass)) {
        wgpuRenderPassEncoderSetStencilReference(record->handle.get(), reference);
    }
}
// Takes only an index, because the query set was given in the pass descriptor and beginRenderPass
// has already retained it.
void GuestGpuSession::renderPassBeginOcclusionQuery(NativeObjectToken pass, std::uint32_t queryIndex) {
    if (auto* record = renderPass(*impl_, pass)) {
        wgpuRenderPassEncoderBeginOcclusionQuery(record->handle.get(), queryIndex);
    }
}
void GuestGpuSession::renderPassEndOcclusionQuery(NativeObjectToken pass) {
    if (auto* record = renderPass(*impl_, pass)) {
        wgpuRenderPassEncoderEndOcclusionQuery(record->handle.get());
    }
}
void GuestGpuSession::renderPassPushDebugGroup(NativeObjectToken pass, std::string_view label) {
    if (auto* record = renderPass(*impl_, pass)) {
        Recording<RenderPass>::pushDebugGroup(record->handle.get(), view(label));
    }
}
void GuestGpuSession::renderPassPopDebugGroup(NativeObjectToken pass) {
    if (auto* record = renderPass(*impl_, pass)) {
        Recording<RenderPass>::popDebugGroup(record->handle.get());
    }
}
void GuestGpuSession::renderPassInsertDebugMarker(NativeObjectToken pass, std::string_view label) {
    if (auto* record = renderPass(*impl_, pass)) {
        Recording<RenderPass>::insertDebugMarker(record->handle.get(), view(label));
    }
}

// Compute passes.

void GuestGpuSession::computePassSetPipeline(NativeObjectToken pass, NativeObjectToken pipeline) {
    Impl& s = *impl_;
    auto* record = computePass(s, pass);
    // Both tokens are resolved before the test, and a pipeline whose native handle is empty is
    // skipped, as setPipeline does for render pipelines. No topology is stored, since a dispatch
    // has no primitives to count.
    auto* held = s.recordFor<Impl::PipelineRecord<wgpu::ComputePipeline>>(pipeline, InterfaceTag::ComputePipeline);
    if (record != nullptr && held != nullptr && held->handle) {
        wgpuComputePassEncoderSetPipeline(record->handle.get(), held->handle.get());
    }
}
void GuestGpuSession::computePassSetBindGroup(NativeObjectToken pass, std::uint32_t index,
                                              std::optional<NativeObjectToken> group,
                                              std::span<const std::uint32_t> dynamicOffsets) {
    Impl& s = *impl_;
    setBindGroup(s, computePass(s, pass), index, group, dynamicOffsets);
}
void GuestGpuSession::computePassDispatchWorkgroups(NativeObjectToken pass, std::uint32_t x, std::uint32_t y,
                                                    std::uint32_t z) {
    Impl& s = *impl_;
    if (auto* record = computePass(s, pass)) {
        ++s.render.dispatches;
        // The first factor is widened before multiplying, so the product is computed in 64 bits.
        // 2048 * 2048 * 2048 is 8,589,934,592, which in 32 bits would wrap to 0.
        s.countDispatch(static_cast<std::uint64_t>(x) * y * z);
        wgpuComputePassEncoderDispatchWorkgroups(record->handle.get(), x, y, z);
    }
}
void GuestGpuSession::computePassDispatchWorkgroupsIndirect(NativeObjectToken pass, NativeObjectToken buffer,
                                                            std::uint64_t offset) {
    Impl& s = *impl_;
    auto* record = computePass(s, pass);
    // commandBuffer accepts a compute pass too, and a non-null result means record is usable. The
    // workgroup numbers lie in the GPU buffer, so the dispatch is counted but countDispatch gets
    // nothing.
    if (auto* held = commandBuffer(s, record, buffer)) {
        ++s.render.dispatches;
        wgpuComputePassEncoderDispatchWorkgroupsIndirect(record->handle.get(), held->handle.get(), offset);
    }
}
void GuestGpuSession::computePassPushDebugGroup(NativeObjectToken pass, std::string_view label) {
    if (auto* record = computePass(*impl_, pass)) {
        wgpuComputePassEncoderPushDebugGroup(record->handle.get(), view(label));
    }
}
void GuestGpuSession::computePassPopDebugGroup(NativeObjectToken pass) {
    if (auto* record = computePass(*impl_, pass)) {
        wgpuComputePassEncoderPopDebugGroup(record->handle.get());
    }
}
void GuestGpuSession::computePassInsertDebugMarker(NativeObjectToken pass, std::string_view label) {
    if (auto* record = computePass(*impl_, pass)) {
        wgpuComputePassEncoderInsertDebugMarker(record->handle.get(), view(label));
    }
}

// Bundle encoders.

void GuestGpuSession::renderBundleSetPipeline(NativeObjectToken encoder, NativeObjectToken pipeline) {
    Impl& s = *impl_;
    // Goes through the same template as a render pass, so the bundle encoder remembers its own
    // topology for the draws recorded into it.
    setPipeline(s, bundleEncoder(s, encoder), pipeline);
}
void GuestGpuSession::renderBundleSetBindGroup(NativeObjectToken encoder, std::uint32_t index,
                                               std::optional<NativeObjectToken> group,
                                               std::span<const std::uint32_t> dynamicOffsets) {
    Impl& s = *impl_;
    setBindGroup(s, bundleEncoder(s, encoder), index, group, dynamicOffsets);
}
void GuestGpuSession::renderBundleSetVertexBuffer(NativeObjectToken encoder, std::uint32_t slot,
                                                  std::optional<NativeObjectToken> buffer, std::uint64_t offset,
                                                  std::uint64_t size) {
    Impl& s = *impl_;
    setVertexBuffer(s, bundleEncoder(s, encoder), slot, buffer, offset, size);
}
void GuestGpuSession::renderBundleSetIndexBuffer(NativeObjectToken encoder, NativeObjectToken buffer,
                                                 WGPUIndexFormat format, std::uint64_t offset, std::uint64_t size) {
    Impl& s = *impl_;
    setIndexBuffer(s, bundleEncoder(s, encoder), buffer, format, offset, size);
}
void GuestGpuSession::renderBundleDraw(NativeObjectToken encoder, std::uint32_t vertexCount,
                                       std::uint32_t instanceCount, std::uint32_t firstVertex,
                                       std::uint32_t firstInstance) {
    Impl& s = *impl_;
    if (auto* record = bundleEncoder(s, encoder)) {
        // Counted once, while recording. There is no per-pass count as in renderPassDraw, because
        // a bundle does not belong to a pass until it is executed.
        countDraw(s, *record, vertexCount, instanceCount);
        Recording<BundleEncoder>::draw(record->handle.get(), vertexCount, instanceCount, firstVertex, firstInstance);
    }
}
void GuestGpuSession::renderBundleDrawIndexed(NativeObjectToken encoder, std::uint32_t indexCount,
                                              std::uint32_t instanceCount, std::uint32_t firstIndex,
                                              std::int32_t baseVertex, std::uint32_t firstInstance) {
    Impl& s = *impl_;
    if (auto* record = bundleEncoder(s, encoder)) {
        // Uses the topology of the pipeline last set on this bundle encoder, independent of the
        // pass that later executes the bundle.
        countDraw(s, *record, indexCount, instanceCount);
        Recording<BundleEncoder>::drawIndexed(record->handle.get(), indexCount, instanceCount, firstIndex, baseVertex,
                                      firstInstance);
    }
}
void GuestGpuSession::renderBundleDrawIndirect(NativeObjectToken encoder, NativeObjectToken buffer,
                                               std::uint64_t offset) {
    Impl& s = *impl_;
    // The indirect buffer is retained on the bundle encoder. It moves into the finished bundle and
    // from there into the passes that execute it.
    drawIndirect(s, bundleEncoder(s, encoder), buffer, offset, Recording<BundleEncoder>::drawIndirect);
}
void GuestGpuSession::renderBundleDrawIndexedIndirect(NativeObjectToken encoder, NativeObjectToken buffer,
                                                      std::uint64_t offset) {
    Impl& s = *impl_;
    drawIndirect(s, bundleEncoder(s, encoder), buffer, offset, Recording<BundleEncoder>::drawIndexedIndirect);
}
void GuestGpuSession::renderBundlePushDebugGroup(NativeObjectToken encoder, std::string_view label) {
    // Labels recorded here become part of the bundle, and finishing it checks that groups are
    // balanced within the bundle itself.
    if (auto* record = bundleEncoder(*impl_, encoder)) {
        Recording<BundleEncoder>::pushDebugGroup(record->handle.get(), view(label));
    }
}
void GuestGpuSession::renderBundlePopDebugGroup(NativeObjectToken encoder) {
    if (auto* record = bundleEncoder(*impl_, encoder)) {
        Recording<BundleEncoder>::popDebugGroup(record->handle.get());
    }
}
void GuestGpuSession::renderBundleInsertDebugMarker(NativeObjectToken encoder, std::string_view label) {
    if (auto* record = bundleEncoder(*impl_, encoder)) {
        Recording<BundleEncoder>::insertDebugMarker(record->handle.get(), view(label));
    }
}

// Returns the counters by value, so the caller holds a snapshot that later commands do not change.
// Reading does not reset them.
GuestRenderTelemetry GuestGpuSession::guestRenderTelemetry() const noexcept { return impl_->render; }

} // namespace tovarin::webgpu
