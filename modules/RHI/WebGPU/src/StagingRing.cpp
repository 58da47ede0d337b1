/*
 * Hands out mapped, copy-source memory for uploads by moving an offset through chunks. `allocate`
 * fills the active chunks while they are mapped, `finish` unmaps and retires them, and `step` ages
 * the retired ones until they are dropped. `finish` has to come before the copies are submitted,
 * because WebGPU rejects a submit that uses a mapped buffer.
 */
#include "rhi/StagingRing.h"

#include <algorithm>
#include <limits>

namespace rhi::detail {

StagingRing::Allocation StagingRing::allocate(const wgpu::Device& device, std::uint64_t size,
                                              std::uint64_t alignment) {
    alignment = std::max<std::uint64_t>(alignment, 1);
    for (Chunk& chunk : active_) {
        // Rounds `used` up to a multiple: 10 with alignment 256 gives padded 265 and offset 256,
        // while 256 stays at 256.
        const std::uint64_t padded = chunk.used + alignment - 1;
        const std::uint64_t aligned = padded - padded % alignment;
        if (aligned + size <= chunk.size) {
            chunk.used = aligned + size;
            return Allocation{chunk.buffer, aligned, chunk.mapping + aligned};
        }
    }
    const std::uint64_t chunkSize = std::max(size, kMinChunkSize);
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.label = toStringView("StagingRing chunk");
    descriptor.usage = WGPUBufferUsage_CopySrc;
    descriptor.size = chunkSize;
    descriptor.mappedAtCreation = WGPU_TRUE;
    Chunk chunk;
    chunk.buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &descriptor));
    chunk.size = chunkSize;
    chunk.used = size;
    if (chunk.buffer && chunkSize <= std::numeric_limits<std::size_t>::max()) {
        chunk.mapping = static_cast<std::uint8_t*>(
            wgpuBufferGetMappedRange(chunk.buffer.get(), 0, static_cast<std::size_t>(chunkSize)));
    }
    // Out of memory or beyond the device's limits: nothing to write into, nothing kept.
    if (!chunk.mapping) return {};
    active_.push_back(chunk);
    return Allocation{chunk.buffer, 0, chunk.mapping};
}

void StagingRing::finish() {
    for (Chunk& chunk : active_) {
        // Ends the life of the pointers handed out by `allocate`.
        wgpuBufferUnmap(chunk.buffer.get());
        retired_.push_back(Retired{0, std::move(chunk.buffer)});
    }
    active_.clear();
}

void StagingRing::step(std::uint32_t frameCount) {
    for (Retired& record : retired_) {
        ++record.age;
    }
    // With a `frameCount` of 2 a buffer survives two steps and goes on the third, at age 3.
    std::erase_if(retired_, [frameCount](const Retired& record) { return record.age > frameCount; });
}

void StagingRing::reset() {
    active_.clear();
    retired_.clear();
}

} // namespace rhi::detail
