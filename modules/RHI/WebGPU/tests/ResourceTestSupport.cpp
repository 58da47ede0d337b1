/*
 * Moves bytes between CPU vectors and GPU textures or buffers, blocking until the GPU is done, so
 * tests can compare plain memory. Both read functions record a copy into a temporary readback
 * buffer through submitAndWait, then map it and copy the wanted bytes out. Writing goes straight
 * through the queue without an encoder. Callers see tightly packed rows; the row padding needed
 * for copies stays inside.
 */
#include "ResourceTestSupport.h"

#include <cstring>

namespace rhi::test {

namespace {

// Halves the side once per level and stops at 1: a side of 5 gives 2 at level 1 and 1 at level 3,
// where the shift alone would give 0.
std::uint32_t levelSide(std::uint32_t side, std::uint32_t level) { return std::max(side >> level, 1u); }

} // namespace

// The callback runs before this returns, so lambdas may capture locals by reference. It must end
// any pass it opens, because the encoder is finished right after it.
void submitAndWait(RenderDevice& device, const std::function<void(WGPUCommandEncoder)>& record) {
    const WGPUDevice handle = device.getWGPUDevice().get();
    const wgpu::CommandEncoder encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(handle, nullptr));
    record(encoder.get());
    const wgpu::CommandBuffer commands =
        wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(device.getWGPUQueue().get(), 1, &raw);
    device.waitIdle();
}

std::vector<std::uint8_t> readTexture(RenderDevice& device, const Texture& texture, std::uint32_t level,
                                      std::uint32_t layer) {
    const std::uint32_t width = levelSide(texture.getExtent().width, level);
    const std::uint32_t height = levelSide(std::max(texture.getExtent().height, 1u), level);
    const std::uint32_t bpp = getBytesPerPixel(texture.getPixelFormat());
    const std::uint32_t row = width * bpp;
    // WebGPU wants bytesPerRow in a texture-to-buffer copy to be a multiple of 256. A row of 20
    // bytes takes 256, one of 260 takes 512, and one of 256 stays as it is.
    const std::uint32_t paddedRow = (row + 255) & ~255u;
    Buffer readback = device.createReadbackBuffer(std::uint64_t{paddedRow} * height);

    submitAndWait(device, [&](WGPUCommandEncoder encoder) {
        WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        source.texture = texture.getImageHandle();
        source.mipLevel = level;
        source.origin = {0, 0, layer};
        WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
        destination.buffer = readback.getHandle();
        destination.layout.bytesPerRow = paddedRow;
        destination.layout.rowsPerImage = height;
        const WGPUExtent3D size{width, height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
    });

    const auto* mapped = static_cast<const std::uint8_t*>(readback.map());
    std::vector<std::uint8_t> bytes(std::size_t{row} * height);
    // Source and destination advance by different strides, which drops the padding at the end of
    // each mapped row.
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(bytes.data() + std::size_t{y} * row, mapped + std::size_t{y} * paddedRow, row);
    }
    readback.unmap();
    return bytes;
}

void writeTexture(RenderDevice& device, const Texture& texture, const std::vector<std::uint8_t>& bytes,
                  std::uint32_t level, std::uint32_t layer) {
    const std::uint32_t width = levelSide(texture.getExtent().width, level);
    const std::uint32_t height = levelSide(std::max(texture.getExtent().height, 1u), level);
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture.getImageHandle();
    destination.mipLevel = level;
    destination.origin = {0, 0, layer};
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    // Queue writes have no 256-byte row rule, so the caller's packed rows can be passed unpadded.
    layout.bytesPerRow = width * getBytesPerPixel(texture.getPixelFormat());
    layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuQueueWriteTexture(device.getWGPUQueue().get(), &destination, bytes.data(), bytes.size(), &layout, &size);
    device.waitIdle();
}

std::vector<std::uint8_t> readBuffer(RenderDevice& device, WGPUBuffer buffer, std::uint64_t size) {
    // Buffer copies must be a multiple of 4 bytes long, so a size of 5 copies 8. The source buffer
    // must hold the rounded size; the surplus is cut off when the vector is built.
    const std::uint64_t padded = (size + 3) & ~std::uint64_t{3};
    Buffer readback = device.createReadbackBuffer(padded);
    submitAndWait(device, [&](WGPUCommandEncoder encoder) {
        wgpuCommandEncoderCopyBufferToBuffer(encoder, buffer, 0, readback.getHandle(), 0, padded);
    });
    const auto* mapped = static_cast<const std::uint8_t*>(readback.map());
    std::vector<std::uint8_t> bytes(mapped, mapped + size);
    readback.unmap();
    return bytes;
}

} // namespace rhi::test
