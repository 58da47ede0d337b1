// Clears and copies of the command buffer. WebGPU wants buffer rows of texture copies padded to
// 256 bytes whenever more than one row is copied; tightly packed buffers are accepted anyway by
// copying one row at a time.

#include "CommandBufferEncoding.h"
#include "rhi/CommandBuffer.h"
#include "rhi/HostImage.h"
#include "rhi/DeviceContext.h"
#include "rhi/StagingRing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <spdlog/spdlog.h>

namespace rhi {
namespace {

constexpr std::uint32_t kRowAlignment = 256; // bytes

constexpr std::uint64_t roundUp4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

WGPUTexelCopyTextureInfo textureInfo(const Texture& texture, std::uint32_t mipLevel, std::int32_t x, std::int32_t y,
                                     std::uint32_t z, WGPUTextureAspect aspect) {
    WGPUTexelCopyTextureInfo info = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    info.texture = texture.getImageHandle();
    info.mipLevel = mipLevel;
    info.origin = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), z};
    info.aspect = aspect;
    return info;
}

WGPUTexelCopyBufferInfo bufferInfo(const Buffer& buffer, std::uint64_t offset, std::uint32_t bytesPerRow,
                                   std::uint32_t rowsPerImage) {
    WGPUTexelCopyBufferInfo info = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    info.buffer = buffer.getHandle();
    info.layout.offset = offset;
    info.layout.bytesPerRow = bytesPerRow;
    info.layout.rowsPerImage = rowsPerImage;
    return info;
}

WGPUTextureAspect copyAspect(std::uint32_t aspect) { return detail::toWebGPU(static_cast<ImageAspect>(aspect)); }

void clearPass(WGPUCommandEncoder encoder, WGPUTextureView view, PixelFormat format, std::uint32_t depthSlice,
               const ClearValue& value) {
    WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    WGPURenderPassDepthStencilAttachment depthStencil = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    if (detail::isDepthOrStencil(format)) {
        depthStencil.view = view;
        depthStencil.depthClearValue = std::numeric_limits<float>::quiet_NaN();
        if (detail::hasDepthAspect(format)) {
            depthStencil.depthLoadOp = WGPULoadOp_Clear;
            depthStencil.depthStoreOp = WGPUStoreOp_Store;
            depthStencil.depthClearValue = detail::depthClearOf(value);
        }
        if (detail::hasStencilAspect(format)) {
            depthStencil.stencilLoadOp = WGPULoadOp_Clear;
            depthStencil.stencilStoreOp = WGPUStoreOp_Store;
            depthStencil.stencilClearValue = detail::stencilClearOf(value);
        }
        descriptor.depthStencilAttachment = &depthStencil;
    } else {
        color.view = view;
        color.depthSlice = depthSlice;
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        color.clearValue = detail::toClearColor(value);
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &color;
    }
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
}

constexpr std::uint32_t roundUpRow(std::uint32_t bytes) { return (bytes + kRowAlignment - 1) & ~(kRowAlignment - 1); }

// Depth and stencil copies must cover the whole subresource, so such formats cannot fall back to
// one copy per row; their rows go through a padded buffer and buffer-to-buffer copies instead,
// which need rows of a multiple of 4 bytes.
bool checkDepthStencilRows(PixelFormat format, std::uint32_t rowSize) {
    if (rowSize % 4 == 0) return true;
    spdlog::error("Cannot copy rows of {} bytes of a {} texture: depth and stencil rows must be a multiple of 4 bytes.",
                  rowSize, toString(format));
    return false;
}

// Bytes of one texel of an aspect: a combined depth-stencil format copies its aspects apart, the
// stencil at one byte a texel.
std::uint32_t aspectBytes(PixelFormat format, ImageAspect aspect) {
    if (aspect == ImageAspect::Stencil) return 1;
    if (aspect == ImageAspect::Depth && detail::hasStencilAspect(format)) return 4;
    return getBytesPerPixel(format);
}

} // namespace

Buffer* CommandBuffer::paddedScratch(std::uint64_t size) {
    auto* scratch = new Buffer(*context_, size, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, false);
    // Released by the deferred destruction once the frames in flight have passed.
    context_->garbage.pushBuffer(scratch);
    return scratch;
}

CommandBuffer& CommandBuffer::clear(const Buffer& buffer, const ClearValue&) {
    endActivePass();
    wgpuCommandEncoderClearBuffer(encoder_.get(), buffer.getHandle(), 0, buffer.getSize());
    return *this;
}

CommandBuffer& CommandBuffer::clear(const Texture& texture, const ClearValue& value) {
    endActivePass();
    detail::moveHostFrameToImage(texture);
    const PixelFormat format = texture.getPixelFormat();
    for (std::uint32_t m = 0; m < texture.getNumMipLevels(); ++m) {
        WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
        descriptor.baseMipLevel = m;
        descriptor.mipLevelCount = 1;
        descriptor.arrayLayerCount = 1;
        if (texture.getDepth() > 0) {
            descriptor.dimension = WGPUTextureViewDimension_3D;
            descriptor.baseArrayLayer = 0;
            wgpu::TextureView view =
                wgpu::TextureView::acquire(wgpuTextureCreateView(texture.getImageHandle(), &descriptor));
            const std::uint32_t slices = std::max(texture.getDepth() >> m, 1u);
            for (std::uint32_t s = 0; s < slices; ++s) clearPass(encoder_.get(), view.get(), format, s, value);
            continue;
        }
        const std::uint32_t layers = std::max(texture.getTotalLayers(), 1u);
        for (std::uint32_t l = 0; l < layers; ++l) {
            descriptor.dimension = WGPUTextureViewDimension_2D;
            descriptor.baseArrayLayer = l;
            wgpu::TextureView view =
                wgpu::TextureView::acquire(wgpuTextureCreateView(texture.getImageHandle(), &descriptor));
            clearPass(encoder_.get(), view.get(), format, WGPU_DEPTH_SLICE_UNDEFINED, value);
        }
    }
    return *this;
}

CommandBuffer& CommandBuffer::copyBuffer(const Buffer& source, const Buffer& destination, const BufferCopy& copy) {
    endActivePass();
    wgpuCommandEncoderCopyBufferToBuffer(encoder_.get(), source.getHandle(), copy.srcOffset, destination.getHandle(),
                                         copy.dstOffset, roundUp4(copy.size));
    return *this;
}

CommandBuffer& CommandBuffer::copyBuffer(const Buffer& buffer, const Texture& texture,
                                         std::span<const BufferImageCopy> regions) {
    endActivePass();
    detail::moveHostFrameToImage(texture);
    const PixelFormat format = texture.getPixelFormat();
    const std::uint32_t block = isCompressed(format) ? 4 : 1;
    const std::uint32_t bytesPerBlock = getBytesPerPixel(format);
    for (const BufferImageCopy& region : regions) {
        const Offset3DExtent& extent = region.imageExtent;
        // 1. Rows and pitches in blocks.
        const std::uint32_t blockRows = (extent.height + block - 1) / block;
        const std::uint32_t rowBlocks =
            region.bufferRowLength != 0 ? region.bufferRowLength / block : (extent.width + block - 1) / block;
        const std::uint32_t rowsPerImage = region.bufferImageHeight != 0 ? region.bufferImageHeight / block : blockRows;
        const std::uint32_t bytesPerRow = rowBlocks * bytesPerBlock;
        // 2. Layers for 2D images, depth slices for 3D ones.
        const bool spansLayers = extent.depth < 2;
        const std::uint32_t originZ = spansLayers ? region.imageSubresource.baseLayer
                                                  : static_cast<std::uint32_t>(region.imageOffset.z);
        const std::uint32_t count = spansLayers ? std::max(region.imageSubresource.layerCount, 1u) : extent.depth;
        const WGPUTextureAspect aspect = copyAspect(region.imageSubresource.aspect);
        const std::uint32_t mip = region.imageSubresource.mipLevel;

        // 3. The row-by-row fallback for unpadded rows.
        if (bytesPerRow % kRowAlignment != 0 && (blockRows > 1 || count != 1) && detail::isDepthOrStencil(format)) {
            // AD-HOC: rows are repacked at a 256-byte pitch first (see checkDepthStencilRows).
            if (!checkDepthStencilRows(format, bytesPerRow)) continue;
            const std::uint32_t pitch = roundUpRow(bytesPerRow);
            Buffer* scratch = paddedScratch(std::uint64_t{pitch} * blockRows * count);
            for (std::uint32_t k = 0; k < count; ++k) {
                for (std::uint32_t r = 0; r < blockRows; ++r) {
                    const std::uint64_t from = region.bufferOffset + std::uint64_t{k} * rowsPerImage * bytesPerRow +
                                               std::uint64_t{r} * bytesPerRow;
                    wgpuCommandEncoderCopyBufferToBuffer(encoder_.get(), buffer.getHandle(), from, scratch->getHandle(),
                                                         (std::uint64_t{k} * blockRows + r) * pitch, bytesPerRow);
                }
            }
            const WGPUTexelCopyBufferInfo source = bufferInfo(*scratch, 0, pitch, blockRows);
            const WGPUTexelCopyTextureInfo destination =
                textureInfo(texture, mip, region.imageOffset.x, region.imageOffset.y, originZ, aspect);
            const WGPUExtent3D size{extent.width, extent.height, count};
            wgpuCommandEncoderCopyBufferToTexture(encoder_.get(), &source, &destination, &size);
            continue;
        }
        if (bytesPerRow % kRowAlignment != 0 && (blockRows > 1 || count != 1)) {
            for (std::uint32_t k = 0; k < count; ++k) {
                for (std::uint32_t r = 0; r < blockRows; ++r) {
                    const std::uint32_t v = r * block;
                    const std::uint64_t offset = region.bufferOffset +
                                                 std::uint64_t{k} * rowsPerImage * bytesPerRow +
                                                 std::uint64_t{r} * bytesPerRow;
                    const WGPUTexelCopyBufferInfo source =
                        bufferInfo(buffer, offset, WGPU_COPY_STRIDE_UNDEFINED, WGPU_COPY_STRIDE_UNDEFINED);
                    const WGPUTexelCopyTextureInfo destination =
                        textureInfo(texture, mip, region.imageOffset.x,
                                    region.imageOffset.y + static_cast<std::int32_t>(v), originZ + k, aspect);
                    const WGPUExtent3D size{extent.width, std::min(block, extent.height - v), 1};
                    wgpuCommandEncoderCopyBufferToTexture(encoder_.get(), &source, &destination, &size);
                }
            }
            continue;
        }
        // 4. One copy.
        const bool manyRows = blockRows > 1 || count != 1;
        const WGPUTexelCopyBufferInfo source =
            bufferInfo(buffer, region.bufferOffset, manyRows ? bytesPerRow : WGPU_COPY_STRIDE_UNDEFINED,
                       count != 1 ? rowsPerImage : WGPU_COPY_STRIDE_UNDEFINED);
        const WGPUTexelCopyTextureInfo destination =
            textureInfo(texture, mip, region.imageOffset.x, region.imageOffset.y, originZ, aspect);
        const WGPUExtent3D size{extent.width, extent.height, count};
        wgpuCommandEncoderCopyBufferToTexture(encoder_.get(), &source, &destination, &size);
    }
    return *this;
}

CommandBuffer& CommandBuffer::copyBuffer(const Buffer& buffer, const Texture& texture) {
    BufferImageCopy region;
    region.imageSubresource = {static_cast<std::uint32_t>(ImageAspect::Color), 0, 0, 1};
    region.imageExtent = {texture.getExtent().width, texture.getExtent().height, 1};
    return copyBuffer(buffer, texture, std::span<const BufferImageCopy>(&region, 1));
}

CommandBuffer& CommandBuffer::copyImage(const Texture& texture, const Buffer& buffer, ImageAspect aspect) {
    endActivePass();
    detail::moveHostFrameToImage(texture);
    const Extent2D extent = texture.getExtent();
    // AD-HOC: the row size is that of the copied aspect, not of the whole format.
    const std::uint32_t rowSize = extent.width * aspectBytes(texture.getPixelFormat(), aspect);
    const WGPUTextureAspect wgpuAspect = detail::toWebGPU(aspect);
    if (rowSize % kRowAlignment != 0 && extent.height >= 2 && detail::isDepthOrStencil(texture.getPixelFormat())) {
        // AD-HOC: rows are copied out at a 256-byte pitch and repacked (see checkDepthStencilRows).
        if (!checkDepthStencilRows(texture.getPixelFormat(), rowSize)) return *this;
        const std::uint32_t pitch = roundUpRow(rowSize);
        Buffer* scratch = paddedScratch(std::uint64_t{pitch} * extent.height);
        const WGPUTexelCopyTextureInfo source = textureInfo(texture, 0, 0, 0, 0, wgpuAspect);
        const WGPUTexelCopyBufferInfo destination = bufferInfo(*scratch, 0, pitch, WGPU_COPY_STRIDE_UNDEFINED);
        const WGPUExtent3D size{extent.width, extent.height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder_.get(), &source, &destination, &size);
        for (std::uint32_t y = 0; y < extent.height; ++y) {
            wgpuCommandEncoderCopyBufferToBuffer(encoder_.get(), scratch->getHandle(), std::uint64_t{y} * pitch,
                                                 buffer.getHandle(), std::uint64_t{y} * rowSize, rowSize);
        }
        return *this;
    }
    if (rowSize % kRowAlignment != 0 && extent.height >= 2) {
        for (std::uint32_t y = 0; y < extent.height; ++y) {
            const WGPUTexelCopyTextureInfo source = textureInfo(texture, 0, 0, static_cast<std::int32_t>(y), 0, wgpuAspect);
            const WGPUTexelCopyBufferInfo destination =
                bufferInfo(buffer, std::uint64_t{y} * rowSize, WGPU_COPY_STRIDE_UNDEFINED, WGPU_COPY_STRIDE_UNDEFINED);
            const WGPUExtent3D size{extent.width, 1, 1};
            wgpuCommandEncoderCopyTextureToBuffer(encoder_.get(), &source, &destination, &size);
        }
        return *this;
    }
    const std::uint32_t height = std::max(extent.height, 1u);
    const WGPUTexelCopyTextureInfo source = textureInfo(texture, 0, 0, 0, 0, wgpuAspect);
    const WGPUTexelCopyBufferInfo destination =
        bufferInfo(buffer, 0, height >= 2 ? rowSize : WGPU_COPY_STRIDE_UNDEFINED, WGPU_COPY_STRIDE_UNDEFINED);
    const WGPUExtent3D size{extent.width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder_.get(), &source, &destination, &size);
    return *this;
}

CommandBuffer& CommandBuffer::copyImage(const Texture& source, const Texture& destination, const ImageCopy& copy) {
    endActivePass();
    detail::moveHostFrameToImage(source);
    detail::moveHostFrameToImage(destination);
    // AD-HOC: a combined depth-stencil format is copied whole (all aspects); the library refuses a
    // texture-to-texture copy of one aspect of those formats.
    const PixelFormat format = destination.getPixelFormat();
    const WGPUTextureAspect aspect = detail::hasStencilAspect(format) && detail::hasDepthAspect(format)
                                         ? WGPUTextureAspect_All
                                         : detail::toWebGPU(getAspectMask(format));
    const bool spansLayers = copy.extent.depth < 2;
    const std::uint32_t srcZ = spansLayers ? copy.srcSubresource.baseLayer : static_cast<std::uint32_t>(copy.srcOffset.z);
    const std::uint32_t dstZ = spansLayers ? copy.dstSubresource.baseLayer : static_cast<std::uint32_t>(copy.dstOffset.z);
    const WGPUTexelCopyTextureInfo from =
        textureInfo(source, copy.srcSubresource.mipLevel, copy.srcOffset.x, copy.srcOffset.y, srcZ, aspect);
    const WGPUTexelCopyTextureInfo to =
        textureInfo(destination, copy.dstSubresource.mipLevel, copy.dstOffset.x, copy.dstOffset.y, dstZ, aspect);
    const WGPUExtent3D size{copy.extent.width, std::max(copy.extent.height, 1u),
                            spansLayers ? std::max(copy.srcSubresource.layerCount, 1u) : copy.extent.depth};
    wgpuCommandEncoderCopyTextureToTexture(encoder_.get(), &from, &to, &size);
    return *this;
}

CommandBuffer& CommandBuffer::update(const Buffer& buffer, std::uint64_t offset, std::uint64_t size, const void* data) {
    endActivePass();
    const std::uint64_t padded = roundUp4(size);
    detail::StagingRing::Allocation allocation = context_->stagingRing.allocate(context_->device, padded, 4);
    if (!allocation.data) throw std::runtime_error("No staging memory for a buffer update of this size");
    std::memcpy(allocation.data, data, size);
    // The padding bytes copied behind the data are zeros.
    std::memset(static_cast<std::uint8_t*>(allocation.data) + size, 0, padded - size);
    wgpuCommandEncoderCopyBufferToBuffer(encoder_.get(), allocation.buffer.get(), allocation.offset,
                                         buffer.getHandle(), offset, padded);
    return *this;
}

} // namespace rhi
