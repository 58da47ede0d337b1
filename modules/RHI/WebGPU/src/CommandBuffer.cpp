#include "rhi/CommandBuffer.h"

#include "CommandBufferEncoding.h"
#include "rhi/Blitter.h"
#include "rhi/DeviceContext.h"
#include "rhi/HostImage.h"
#include "rhi/PipelineLayout.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace rhi {
namespace {

WGPUIndexFormat indexFormatOf(IndexType type) {
    switch (type) {
    case IndexType::UInt16: return WGPUIndexFormat_Uint16;
    case IndexType::UInt32: return WGPUIndexFormat_Uint32;
    default: return WGPUIndexFormat_Undefined;
    }
}

// The layer view for an attachment, else the default view.
wgpu::TextureView attachmentView(const AttachmentInfo& info) {
    if (info.layer) {
        std::optional<CubeFace> face;
        if (info.face) face = static_cast<CubeFace>(*info.face);
        return info.texture->getLayer(*info.layer, face);
    }
    return info.texture->getImageView();
}

} // namespace

CommandBuffer::CommandBuffer(detail::DeviceContext& context)
    : context_(&context), state_(State::Initial), allocator_(context) {}

CommandBuffer::CommandBuffer(CommandBuffer&& other) noexcept { *this = std::move(other); }

CommandBuffer& CommandBuffer::operator=(CommandBuffer&& other) noexcept {
    if (this == &other) return *this;
    renderPass_.reset();
    computePass_.reset();
    encoder_.reset();
    context_ = std::exchange(other.context_, nullptr);
    state_ = std::exchange(other.state_, State::Invalid);
    encoder_ = std::move(other.encoder_);
    renderPass_ = std::move(other.renderPass_);
    computePass_ = std::move(other.computePass_);
    allocator_ = std::move(other.allocator_);
    pipeline_ = std::exchange(other.pipeline_, nullptr);
    pipelineDirty_ = std::exchange(other.pipelineDirty_, false);
    vertexBuffer_ = std::exchange(other.vertexBuffer_, nullptr);
    vertexOffset_ = std::exchange(other.vertexOffset_, 0);
    indexBuffer_ = std::exchange(other.indexBuffer_, nullptr);
    bindGroups_ = std::exchange(other.bindGroups_, {});
    boundSets_ = std::exchange(other.boundSets_, 0);
    dirtySets_ = std::exchange(other.dirtySets_, 0);
    pushData_ = other.pushData_;
    pushWritten_ = std::exchange(other.pushWritten_, false);
    pushDirty_ = std::exchange(other.pushDirty_, false);
    pushDataOffset_ = std::exchange(other.pushDataOffset_, kNoPushDataOffset);
    markers_ = std::move(other.markers_);
    other.markers_.clear();
    deferredPops_ = std::exchange(other.deferredPops_, 0);
    insideRenderPass_ = std::exchange(other.insideRenderPass_, false);
    return *this;
}

CommandBuffer::~CommandBuffer() { _destroy(); }

void CommandBuffer::_destroy() {
    // Open passes are dropped without ending them: the encoder is discarded with them.
    renderPass_.reset();
    computePass_.reset();
    encoder_.reset();
    resetRecordingState();
    markers_.clear();
    deferredPops_ = 0;
    insideRenderPass_ = false;
    state_ = State::Invalid;
}

DescriptorSetBuilder CommandBuffer::createDescriptorSetBuilder() {
    return DescriptorSetBuilder(*context_, allocator_, context_->descriptorSetCache);
}

void CommandBuffer::begin() {
    // Passes left open by an abandoned recording belong to the old encoder.
    renderPass_.reset();
    computePass_.reset();
    insideRenderPass_ = false;
    encoder_ = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(context_->device.get(), nullptr));
    state_ = State::Recording;
}

void CommandBuffer::end() {
    endActivePass();
    flushDeferredMarkerPops();
    markers_.clear();
    resetRecordingState();
    state_ = State::Executable;
}

void CommandBuffer::reset() {
    if (state_ != State::Executable && state_ != State::Pending) return;
    encoder_.reset();
    allocator_.reset();
    state_ = State::Initial;
}

void CommandBuffer::resetRecordingState() {
    pushWritten_ = false;
    pushDirty_ = false;
    pipeline_ = nullptr;
    pipelineDirty_ = false;
    vertexBuffer_ = nullptr;
    vertexOffset_ = 0;
    indexBuffer_ = nullptr;
    boundSets_ = 0;
    dirtySets_ = 0;
    pushDataOffset_ = kNoPushDataOffset;
}

void CommandBuffer::bindPipeline(const BasePipeline& pipeline) {
    if (pipeline.getBindPoint() == BindPoint::Graphics && computePass_) endActivePass();
    if (&pipeline != pipeline_) {
        pipeline_ = &pipeline;
        pipelineDirty_ = true;
        pushDirty_ = pushWritten_;
    }
}

void CommandBuffer::bindDescriptorSet(std::uint32_t set, WGPUBindGroup bindGroup) {
    bindGroups_[set] = bindGroup;
    boundSets_ |= 1u << set;
    dirtySets_ |= 1u << set;
}

void CommandBuffer::pushConstants(ShaderStages, std::uint32_t offset, std::uint32_t size, const void* data) {
    std::memcpy(pushData_.data() + offset, data, size);
    pushWritten_ = true;
    pushDirty_ = true;
}

// Closing a compute pass.
void CommandBuffer::endActivePass() {
    if (!computePass_) return;
    sealPassMarkers(MarkerTarget::ComputePass);
    wgpuComputePassEncoderEnd(computePass_.get());
    computePass_.reset();
    flushDeferredMarkerPops();
    boundSets_ = 0;
}

void CommandBuffer::invalidatePassState() {
    vertexBuffer_ = nullptr;
    vertexOffset_ = 0;
    indexBuffer_ = nullptr;
    dirtySets_ = boundSets_;
    pipelineDirty_ = pipeline_ != nullptr;
    pushDirty_ = pushWritten_;
}

void CommandBuffer::sealPassMarkers(MarkerTarget target) {
    for (auto it = markers_.rbegin(); it != markers_.rend() && *it == target; ++it) {
        if (target == MarkerTarget::RenderPass) {
            wgpuRenderPassEncoderPopDebugGroup(renderPass_.get());
        } else {
            wgpuComputePassEncoderPopDebugGroup(computePass_.get());
        }
        *it = MarkerTarget::Sealed;
    }
}

void CommandBuffer::flushDeferredMarkerPops() {
    for (; deferredPops_ > 0; --deferredPops_) {
        wgpuCommandEncoderPopDebugGroup(encoder_.get());
    }
}

void CommandBuffer::beginRendering(const FramebufferInfo& framebuffer) {
    endActivePass();

    // 2. Colour attachments.
    std::array<WGPURenderPassColorAttachment, 8> colors{};
    std::array<wgpu::TextureView, 9> views; // hold the views until the pass has begun
    const std::size_t colorCount = std::min<std::size_t>(framebuffer.colorAttachments.size(), colors.size());
    for (std::size_t i = 0; i < colorCount; ++i) {
        const AttachmentInfo& info = framebuffer.colorAttachments[i];
        if (info.texture != nullptr) {
            detail::moveHostFrameToImage(*info.texture);
        }
        WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        views[i] = attachmentView(info);
        attachment.view = views[i].get();
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = info.clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
        attachment.storeOp = WGPUStoreOp_Store;
        if (info.clear) attachment.clearValue = detail::toClearColor(info.clearValue);
        colors[i] = attachment;
    }

    // 3-5. Depth and stencil.
    WGPURenderPassDepthStencilAttachment depthStencil = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    const AttachmentInfo* dsInfo = framebuffer.depthAttachment     ? &*framebuffer.depthAttachment
                                   : framebuffer.stencilAttachment ? &*framebuffer.stencilAttachment
                                                                   : nullptr;
    if (dsInfo != nullptr) {
        const PixelFormat format = dsInfo->texture->getPixelFormat();
        wgpu::TextureView& view = views[8];
        if (detail::hasStencilAspect(format)) {
            std::uint32_t baseLayer = 0;
            if (dsInfo->layer && dsInfo->face) {
                baseLayer = *dsInfo->layer * 6 + *dsInfo->face;
            } else if (dsInfo->layer) {
                baseLayer = *dsInfo->layer;
            }
            WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
            descriptor.dimension = WGPUTextureViewDimension_2D;
            descriptor.baseMipLevel = 0;
            descriptor.mipLevelCount = 1;
            descriptor.baseArrayLayer = baseLayer;
            descriptor.arrayLayerCount = 1;
            descriptor.aspect = WGPUTextureAspect_All;
            view = wgpu::TextureView::acquire(wgpuTextureCreateView(dsInfo->texture->getImageHandle(), &descriptor));
        } else {
            view = attachmentView(*dsInfo);
        }
        depthStencil.view = view.get();
        depthStencil.depthClearValue = std::numeric_limits<float>::quiet_NaN();
        if (detail::hasDepthAspect(format)) {
            const AttachmentInfo* depth = framebuffer.depthAttachment ? &*framebuffer.depthAttachment : nullptr;
            if (depth == nullptr || framebuffer.depthReadOnly) {
                depthStencil.depthReadOnly = 1;
            } else if (depth->clear) {
                depthStencil.depthLoadOp = WGPULoadOp_Clear;
                depthStencil.depthStoreOp = WGPUStoreOp_Store;
                depthStencil.depthClearValue = detail::depthClearOf(depth->clearValue);
            } else {
                depthStencil.depthLoadOp = WGPULoadOp_Load;
                depthStencil.depthStoreOp = WGPUStoreOp_Store;
            }
        }
        if (detail::hasStencilAspect(format)) {
            const AttachmentInfo* stencil = framebuffer.stencilAttachment ? &*framebuffer.stencilAttachment : nullptr;
            if (stencil != nullptr && !framebuffer.stencilReadOnly) {
                if (stencil->clear) {
                    depthStencil.stencilLoadOp = WGPULoadOp_Clear;
                    depthStencil.stencilStoreOp = WGPUStoreOp_Store;
                    depthStencil.stencilClearValue = detail::stencilClearOf(stencil->clearValue);
                } else {
                    depthStencil.stencilLoadOp = WGPULoadOp_Load;
                    depthStencil.stencilStoreOp = WGPUStoreOp_Store;
                }
            } else {
                depthStencil.stencilReadOnly = 1;
            }
        }
    }

    // 6. Begin the pass.
    WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    descriptor.colorAttachmentCount = colorCount;
    descriptor.colorAttachments = colors.data();
    descriptor.depthStencilAttachment = dsInfo != nullptr ? &depthStencil : nullptr;
    renderPass_ = wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder_.get(), &descriptor));
    insideRenderPass_ = true;
    invalidatePassState();

    // 7. Viewport and scissor cover the render area.
    setViewport(framebuffer.area);
    setScissor(framebuffer.area);
}

void CommandBuffer::endRendering() {
    sealPassMarkers(MarkerTarget::RenderPass);
    wgpuRenderPassEncoderEnd(renderPass_.get());
    renderPass_.reset();
    insideRenderPass_ = false;
    flushDeferredMarkerPops();
    boundSets_ = 0;
}

void CommandBuffer::setViewport(const Rect2D& rect) {
    wgpuRenderPassEncoderSetViewport(renderPass_.get(), static_cast<float>(rect.x), static_cast<float>(rect.y),
                                     static_cast<float>(rect.width), static_cast<float>(rect.height), 0.0f, 1.0f);
}

void CommandBuffer::setScissor(const Rect2D& rect) {
    wgpuRenderPassEncoderSetScissorRect(renderPass_.get(), static_cast<std::uint32_t>(rect.x),
                                        static_cast<std::uint32_t>(rect.y), rect.width, rect.height);
}

bool CommandBuffer::preparePushData() {
    const PipelineLayout& layout = pipeline_->getLayout();
    if (layout.getPushDataSize() == 0) {
        pushDirty_ = false;
        return false;
    }
    if (pushDirty_ || pushDataOffset_ == kNoPushDataOffset) {
        pushDataOffset_ = context_->pushDataRing.write(*context_, pushData_.data());
        dirtySets_ |= 1u;
        pushDirty_ = false;
    }
    const WGPUBindGroupLayout set0 = layout._getSetHandle(0);
    if (context_->pushDataOnlyLayouts.contains(detail::handleKey(set0))) {
        const WGPUBindGroup group = detail::getPushDataOnlyBindGroup(*context_, set0);
        if (group != bindGroups_[0] || (boundSets_ & 1u) == 0) {
            bindGroups_[0] = group;
            boundSets_ |= 1u;
            dirtySets_ |= 1u;
        }
    }
    return true;
}

// Sets the dirty bind groups through `setBindGroup(index, group, offsetCount, offsets)`; group 0
// carries the push-data offset when push data is bound.
template <typename SetBindGroup>
void CommandBuffer::flushBindGroups(SetBindGroup&& setBindGroup) {
    const bool pushData = preparePushData();
    for (std::uint32_t i = 0; i < 4 && dirtySets_ != 0; ++i) {
        const std::uint32_t bit = 1u << i;
        if ((dirtySets_ & bit) == 0) continue;
        if (i == 0 && pushData) {
            setBindGroup(0u, bindGroups_[0], std::size_t{1}, &pushDataOffset_);
        } else {
            setBindGroup(i, bindGroups_[i], std::size_t{0}, nullptr);
        }
        dirtySets_ &= ~bit;
    }
    bindEmptySets();
}

void CommandBuffer::flushRenderState() {
    if (pipelineDirty_) {
        wgpuRenderPassEncoderSetPipeline(renderPass_.get(), std::get<wgpu::RenderPipeline>(pipeline_->_getHandle()).get());
        pipelineDirty_ = false;
    }
    flushBindGroups([this](std::uint32_t index, WGPUBindGroup group, std::size_t count, const std::uint32_t* offsets) {
        wgpuRenderPassEncoderSetBindGroup(renderPass_.get(), index, group, count, offsets);
    });
}

void CommandBuffer::flushComputeState() {
    if (pipelineDirty_) {
        wgpuComputePassEncoderSetPipeline(computePass_.get(),
                                          std::get<wgpu::ComputePipeline>(pipeline_->_getHandle()).get());
        pipelineDirty_ = false;
    }
    flushBindGroups([this](std::uint32_t index, WGPUBindGroup group, std::size_t count, const std::uint32_t* offsets) {
        wgpuComputePassEncoderSetBindGroup(computePass_.get(), index, group, count, offsets);
    });
}

void CommandBuffer::bindEmptySets() {
    const PipelineLayout& layout = pipeline_->getLayout();
    const std::uint32_t missing = layout.getEmptySetMask() & ~boundSets_;
    if (missing == 0) return;
    for (std::uint32_t j = 0; j < layout.getNumDescriptorSets(); ++j) {
        const std::uint32_t bit = 1u << j;
        if ((missing & bit) == 0) continue;
        const WGPUBindGroup group = detail::getEmptyBindGroup(*context_, layout._getSetHandle(j));
        if (renderPass_) {
            wgpuRenderPassEncoderSetBindGroup(renderPass_.get(), j, group, 0, nullptr);
        } else {
            wgpuComputePassEncoderSetBindGroup(computePass_.get(), j, group, 0, nullptr);
        }
        boundSets_ |= bit;
    }
}

void CommandBuffer::setVertexBuffer(const Buffer* buffer, std::uint64_t offset) {
    if (buffer == vertexBuffer_ && offset == vertexOffset_) return;
    if (buffer != nullptr) {
        wgpuRenderPassEncoderSetVertexBuffer(renderPass_.get(), 0, buffer->getHandle(), offset, WGPU_WHOLE_SIZE);
    }
    vertexBuffer_ = buffer;
    vertexOffset_ = offset;
}

void CommandBuffer::setIndexBuffer(const IndexBuffer* buffer) {
    if (buffer == indexBuffer_) return;
    wgpuRenderPassEncoderSetIndexBuffer(renderPass_.get(), buffer->getHandle(), indexFormatOf(buffer->getIndexType()),
                                        0, WGPU_WHOLE_SIZE);
    indexBuffer_ = buffer;
}

// A buffer bound at another offset is bound again at 0; a null one is only remembered.
void CommandBuffer::bindGeometryVertexBuffer(const Buffer* buffer) {
    if (buffer == vertexBuffer_ && vertexOffset_ == 0) return;
    if (buffer != nullptr) {
        wgpuRenderPassEncoderSetVertexBuffer(renderPass_.get(), 0, buffer->getHandle(), 0, WGPU_WHOLE_SIZE);
    }
    vertexBuffer_ = buffer;
    vertexOffset_ = 0;
}

void CommandBuffer::draw(const GeometryInfo& geometry, std::uint32_t instanceCount) {
    flushRenderState();
    bindGeometryVertexBuffer(geometry.vertexBuffer);
    if (geometry.indexBuffer != nullptr && geometry.numIndices != 0) {
        setIndexBuffer(geometry.indexBuffer);
        wgpuRenderPassEncoderDrawIndexed(renderPass_.get(), geometry.numIndices, instanceCount, geometry.indexOffset,
                                         static_cast<std::int32_t>(geometry.vertexOffset), 0);
    } else {
        wgpuRenderPassEncoderDraw(renderPass_.get(), geometry.numVertices, instanceCount, geometry.vertexOffset, 0);
    }
}

void CommandBuffer::drawIndirect(const GeometryInfo& geometry, const Buffer& buffer, std::uint64_t offset) {
    flushRenderState();
    bindGeometryVertexBuffer(geometry.vertexBuffer);
    if (geometry.indexBuffer != nullptr && geometry.numIndices != 0) {
        setIndexBuffer(geometry.indexBuffer);
        wgpuRenderPassEncoderDrawIndexedIndirect(renderPass_.get(), buffer.getHandle(), offset);
    } else {
        wgpuRenderPassEncoderDrawIndirect(renderPass_.get(), buffer.getHandle(), offset);
    }
}

void CommandBuffer::drawFullScreenTriangle() {
    flushRenderState();
    vertexBuffer_ = nullptr;
    vertexOffset_ = 0;
    wgpuRenderPassEncoderDraw(renderPass_.get(), 3, 1, 0, 0);
}

void CommandBuffer::drawCube() {
    flushRenderState();
    vertexBuffer_ = nullptr;
    vertexOffset_ = 0;
    wgpuRenderPassEncoderDraw(renderPass_.get(), 36, 1, 0, 0);
}

void CommandBuffer::dispatch(const glm::uvec3& groupCount) {
    if (!computePass_) {
        computePass_ = wgpu::ComputePassEncoder::acquire(wgpuCommandEncoderBeginComputePass(encoder_.get(), nullptr));
        invalidatePassState();
    }
    flushComputeState();
    wgpuComputePassEncoderDispatchWorkgroups(computePass_.get(), groupCount.x, groupCount.y, groupCount.z);
}

void CommandBuffer::dispatch(const ComputePipeline& pipeline, const glm::uvec3& groupCount) {
    bindPipeline(pipeline);
    dispatch(groupCount);
}

void CommandBuffer::blit(const Texture& source, const Texture& destination, TexelFilter filter) {
    BlitRegion region{};
    region.srcSubresource = {static_cast<std::uint32_t>(ImageAspect::Color), 0, 0, 1};
    region.srcOffsets[1] = {static_cast<std::int32_t>(source.getExtent().width),
                            static_cast<std::int32_t>(source.getExtent().height), 1};
    region.dstSubresource = {static_cast<std::uint32_t>(ImageAspect::Color), 0, 0, 1};
    region.dstOffsets[1] = {static_cast<std::int32_t>(destination.getExtent().width),
                            static_cast<std::int32_t>(destination.getExtent().height), 1};
    blit(source, destination, region, filter);
}

void CommandBuffer::blit(const Texture& source, const Texture& destination, const BlitRegion& region,
                         TexelFilter filter) {
    endActivePass();
    detail::moveHostFrameToImage(source);
    detail::moveHostFrameToImage(destination);
    if (!context_->blitter) context_->blitter = std::make_unique<detail::Blitter>(*context_);
    context_->blitter->blit(encoder_.get(), source, destination, region, filter);
}

void CommandBuffer::generateMipmaps(const Texture& texture, TexelFilter filter) {
    endActivePass();
    if (!context_->blitter) context_->blitter = std::make_unique<detail::Blitter>(*context_);
    context_->blitter->generateMipmaps(encoder_.get(), texture, filter);
}

void CommandBuffer::_pushDebugGroup(std::string_view label) {
    const WGPUStringView text = toStringView(label);
    if (renderPass_) {
        wgpuRenderPassEncoderPushDebugGroup(renderPass_.get(), text);
        markers_.push_back(MarkerTarget::RenderPass);
    } else if (computePass_) {
        wgpuComputePassEncoderPushDebugGroup(computePass_.get(), text);
        markers_.push_back(MarkerTarget::ComputePass);
    } else {
        flushDeferredMarkerPops();
        wgpuCommandEncoderPushDebugGroup(encoder_.get(), text);
        markers_.push_back(MarkerTarget::Encoder);
    }
}

void CommandBuffer::_popDebugGroup() {
    if (markers_.empty()) return;
    const MarkerTarget target = markers_.back();
    markers_.pop_back();
    switch (target) {
    case MarkerTarget::RenderPass: wgpuRenderPassEncoderPopDebugGroup(renderPass_.get()); break;
    case MarkerTarget::ComputePass: wgpuComputePassEncoderPopDebugGroup(computePass_.get()); break;
    case MarkerTarget::Sealed: break;
    case MarkerTarget::Encoder:
        if (renderPass_ || computePass_) {
            ++deferredPops_;
        } else {
            wgpuCommandEncoderPopDebugGroup(encoder_.get());
        }
        break;
    }
}

bool CommandBuffer::_invariant(State state, std::uint32_t flags) const {
    if (context_ == nullptr || state_ != state) return false;
    if (state != State::Initial && !encoder_) return false;
    if (flags & PipelineBound) {
        if (pipeline_ == nullptr || !*pipeline_) return false;
        if ((flags & GraphicsPipelineBound) && pipeline_->getBindPoint() != BindPoint::Graphics) return false;
        if ((flags & ComputePipelineBound) && pipeline_->getBindPoint() != BindPoint::Compute) return false;
    }
    if (flags & InsideRenderPass) return insideRenderPass_;
    if (flags & OutsideRenderPass) return !insideRenderPass_;
    return true;
}

} // namespace rhi
