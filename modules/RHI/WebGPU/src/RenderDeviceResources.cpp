// The render device's factories of buffers, textures and shader modules, and its uploads.

#include "rhi/RenderDevice.h"
#include "rhi/WgslReflection.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace rhi {

namespace {

// Shared by the buffer factories below: without a context or a device it returns an empty Buffer
// instead of throwing, so callers must test the result before use.
Buffer makeBuffer(detail::DeviceContext* context, std::uint64_t size, WGPUBufferUsage usages, bool mapped) {
    if (context == nullptr || !context->device) {
        return {};
    }
    return Buffer(*context, size, usages, mapped);
}

} // namespace

// WebGPU lets MapRead be combined only with CopyDst, so a readback buffer can be filled by copies
// but never bound to a shader.
Buffer RenderDevice::createReadbackBuffer(std::uint64_t size) {
    return makeBuffer(context_.get(), size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, true);
}

// The allocation hints are accepted and ignored here, as in the other factories that take them.
Buffer RenderDevice::createUniformBuffer(std::uint64_t size, const AllocationHints&) {
    return makeBuffer(context_.get(), size, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, false);
}

Buffer RenderDevice::createStorageBuffer(std::uint64_t size, const AllocationHints&) {
    return makeBuffer(context_.get(), size,
                      WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, false);
}

// Storage is included next to Indirect so that a compute shader can write the draw or dispatch
// arguments that the GPU later reads from the same buffer.
Buffer RenderDevice::createIndirectBuffer(std::uint64_t size, const AllocationHints&) {
    return makeBuffer(context_.get(), size,
                      WGPUBufferUsage_Indirect | WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc |
                          WGPUBufferUsage_CopyDst,
                      false);
}

// The data must hold at least size bytes. With null data the buffer is returned without being
// written or unmapped here, which leaves the filling to the caller.
Buffer RenderDevice::createStagingBuffer(std::uint64_t size, const void* data) {
    Buffer buffer = makeBuffer(context_.get(), size, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, true);
    if (buffer && data != nullptr) {
        std::memcpy(buffer.map(), data, static_cast<std::size_t>(size));
        // WebGPU refuses a submission that uses a mapped buffer, so the mapping has to end before
        // any copy out of this one is submitted.
        buffer.unmap();
    }
    return buffer;
}

// The byte size is stride times count, computed in 64 bits: a stride of 32 with 1000 vertices asks
// for 32000 bytes.
VertexBuffer RenderDevice::createVertexBuffer(std::uint32_t stride, std::uint64_t count, const AllocationHints&) {
    return VertexBuffer(
        makeBuffer(context_.get(), std::uint64_t{stride} * count, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst,
                   false),
        stride);
}

// The numeric value of the IndexType enumerator is used as the size of one index in bytes, so any
// new enumerator must keep that meaning.
IndexBuffer RenderDevice::createIndexBuffer(IndexType type, std::uint64_t count, const AllocationHints&) {
    return IndexBuffer(makeBuffer(context_.get(), static_cast<std::uint64_t>(type) * count,
                                  WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst, false),
                       type);
}

// Takes one of two paths: a buffer with a mapped pointer is written directly and flushed, any
// other goes through the queue. A missing context, an empty buffer or a zero size makes the call
// do nothing, without a report.
void RenderDevice::upload(Buffer& buffer, std::uint64_t offset, std::uint64_t size, const void* data) {
    if (!context_ || !buffer || size == 0) {
        return;
    }
    if (void* mapping = buffer.getMappedPointer()) {
        std::memcpy(static_cast<std::uint8_t*>(mapping) + offset, data, static_cast<std::size_t>(size));
        buffer.flush(offset, size);
        return;
    }
    // WebGPU wants queue writes in multiples of four bytes, so the size is rounded up: 5 becomes
    // 8, while 8 stays 8. The offset is passed on unchanged and must itself be a multiple of four.
    const std::uint64_t padded = (size + 3) & ~std::uint64_t{3};
    // Held for the rest of the function, so that both queue writes below run under the lock that
    // guards the queue.
    std::lock_guard lock(context_->queueLock);
    if (padded == size) {
        wgpuQueueWriteBuffer(context_->queue.get(), buffer.getHandle(), offset, data, static_cast<std::size_t>(size));
        return;
    }
    // Reading the padded size straight from data would run past the caller's memory, hence the
    // copy. The zero padding is written too: 5 bytes at offset 16 cover 16 to 23, and that whole
    // range must lie inside the buffer.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(padded), 0);
    std::memcpy(block.data(), data, static_cast<std::size_t>(size));
    wgpuQueueWriteBuffer(context_->queue.get(), buffer.getHandle(), offset, block.data(), block.size());
}

Texture RenderDevice::createTexture2D(Extent2D extent, PixelFormat format, std::uint32_t mips, std::uint32_t layers,
                                      ImageUsage usage) {
    if (!context_ || !context_->device) {
        return {};
    }
    // The three texture factories differ in what they put into CreateInfo: this one passes a depth
    // of 0 and a face count of 1, the 3D one a real depth and 0 layers, the cubemap one 6 faces.
    return Texture(*context_, Texture::CreateInfo{extent, 0, format, mips, layers, 1, usage});
}

Texture RenderDevice::createTexture3D(Extent2D extent, std::uint32_t depth, PixelFormat format, std::uint32_t mips,
                                      ImageUsage usage) {
    if (!context_ || !context_->device) {
        return {};
    }
    return Texture(*context_, Texture::CreateInfo{extent, depth, format, mips, 0, 1, usage});
}

Texture RenderDevice::createCubemap(std::uint32_t size, PixelFormat format, std::uint32_t mips, std::uint32_t layers,
                                    ImageUsage usage) {
    if (!context_ || !context_->device) {
        return {};
    }
    return Texture(*context_, Texture::CreateInfo{Extent2D{size, size}, 0, format, mips, layers, 6, usage});
}

// Takes over a texture made elsewhere. Unlike the factories above it throws on bad input, and a
// missing context is reported with the same exception as an unsuitable texture.
Texture RenderDevice::wrapBgraRenderTarget(wgpu::Texture texture) {
    const WGPUTexture handle = texture.get();
    // The null test has to stay first, because the short-circuit keeps the queries after it from
    // being called with a null handle.
    const bool suitable = handle != nullptr && context_ &&
                          wgpuTextureGetFormat(handle) == WGPUTextureFormat_BGRA8Unorm &&
                          (wgpuTextureGetUsage(handle) & WGPUTextureUsage_RenderAttachment) != 0 &&
                          wgpuTextureGetDepthOrArrayLayers(handle) == 1 && wgpuTextureGetSampleCount(handle) == 1;
    if (!suitable) {
        throw std::invalid_argument("Expected a single-sample BGRA8 render target");
    }
    // The size is read before the texture is moved into the wrapper on the next line.
    const Extent2D extent{wgpuTextureGetWidth(handle), wgpuTextureGetHeight(handle)};
    return Texture(*context_, std::move(texture), extent, PixelFormat::BGRA8_UNorm);
}

void RenderDevice::setupSampler(Texture& texture, const SamplerInfo& info) { texture.setSampler(getSampler(info)); }

// Reflection is optional and runs before compilation. If it fails, no module is made; if
// compilation fails afterwards, accumulate has already run on the caller's object.
ShaderModule RenderDevice::createShaderModule(ShaderType type, std::string_view source, ShaderReflection* reflection) {
    if (!context_ || !context_->device) {
        return {};
    }
    if (reflection != nullptr && !reflection->accumulate(getStage(type), source)) {
        return {};
    }
    return ShaderModule(*context_, source, toString(type));
}

// An empty optional means the source was accepted. A missing device yields the same text as an
// empty source does in validateWgslSource, so callers can't tell those two apart.
std::optional<std::string> RenderDevice::validateWgsl(std::string_view source) {
    if (!context_ || !context_->device) {
        return std::string("shader composition failed");
    }
    return detail::validateWgslSource(*context_, source);
}

} // namespace rhi
