#pragma once

// Host-writable ranges for buffer updates recorded into a command buffer. Chunks are WebGPU buffers
// mapped at creation, at least 1 MiB each; `finish` unmaps and retires them at submission, and `step`
// releases them once the frames in flight have passed. No lock: one recording thread per device.

#include "rhi/WebGpu.h"

#include <cstdint>
#include <vector>

namespace rhi::detail {

class StagingRing {
public:
    static constexpr std::uint64_t kMinChunkSize = 1'048'576;

    struct Allocation {
        wgpu::Buffer buffer; // a new reference to the chunk
        std::uint64_t offset = 0;
        void* data = nullptr;
    };

    StagingRing() = default;
    StagingRing(const StagingRing&) = delete;
    StagingRing& operator=(const StagingRing&) = delete;

    // `size` bytes at an offset that is a multiple of `alignment` (0 counts as 1); no buffer and a null
    // `data` when the device cannot give a mapped chunk that large.
    [[nodiscard]] Allocation allocate(const wgpu::Device& device, std::uint64_t size, std::uint64_t alignment);
    void finish();
    void step(std::uint32_t frameCount);
    void reset();

    [[nodiscard]] std::size_t activeChunkCount() const { return active_.size(); }
    [[nodiscard]] std::size_t retiredChunkCount() const { return retired_.size(); }
    [[nodiscard]] std::uint64_t activeChunkSize(std::size_t index) const { return active_.at(index).size; }

private:
    struct Chunk {
        wgpu::Buffer buffer;
        std::uint64_t size = 0;
        std::uint64_t used = 0;
        std::uint8_t* mapping = nullptr;
    };
    struct Retired {
        std::uint32_t age = 0;
        wgpu::Buffer buffer;
    };

    std::vector<Chunk> active_;
    std::vector<Retired> retired_;
};

} // namespace rhi::detail
