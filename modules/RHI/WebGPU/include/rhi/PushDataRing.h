#pragma once

// Emulated push constants: each 64-byte push-data block goes into the next slice of one 4 MiB
// storage buffer, and the slice's offset becomes the dynamic offset of bind group 0. The ring never
// blocks and never asks whether the GPU is done with a slice; it measures the bytes handed out within
// the frames in flight and warns (once) when that exceeds its capacity.
//
// `write` may run on several threads (the cursor advances atomically); `create`, `step` and `reset`
// run on the device's owning thread.

#include "rhi/WebGpu.h"

#include <atomic>
#include <cstdint>
#include <deque>

namespace rhi::detail {

struct DeviceContext;

class PushDataRing {
public:
    static constexpr std::uint64_t kRingBytes = 4'194'304;
    static constexpr std::uint32_t kSliceBytes = 64;
    static constexpr std::uint32_t kHighWaterReportFrame = 900;

    PushDataRing() = default;
    PushDataRing(const PushDataRing&) = delete;
    PushDataRing& operator=(const PushDataRing&) = delete;

    void create(DeviceContext& context);
    // Copies 64 bytes into the next slice; returns its byte offset.
    std::uint32_t write(DeviceContext& context, const void* data);
    void step(std::uint32_t frameCount);
    void reset();

    [[nodiscard]] WGPUBuffer getBuffer() const { return buffer_.get(); }
    [[nodiscard]] std::uint64_t getCapacity() const { return capacity_; }
    [[nodiscard]] std::uint32_t getStride() const { return stride_; }
    [[nodiscard]] std::uint64_t getHighWater() const { return highWater_; }
    [[nodiscard]] std::size_t historySize() const { return history_.size(); }

    // Stride and capacity for a minimum storage-buffer offset alignment (0 counts as 1).
    [[nodiscard]] static std::uint32_t strideFor(std::uint32_t alignment);
    [[nodiscard]] static std::uint64_t capacityFor(std::uint32_t stride);

private:
    wgpu::Buffer buffer_;
    std::uint64_t capacity_ = 0;
    std::uint32_t stride_ = kSliceBytes;
    std::atomic<std::uint64_t> cursor_{0};
    std::deque<std::uint64_t> history_;
    std::uint64_t highWater_ = 0;
    std::uint32_t frames_ = 0;
    bool overrunReported_ = false;
};

} // namespace rhi::detail
