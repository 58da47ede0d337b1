/*
 * Hands out fixed-size slices of one GPU storage buffer in a circle. create sizes the buffer,
 * write advances a shared cursor and uploads to the slot it lands on, and step measures how far
 * the cursor moved over recent frames. The cursor itself keeps growing in bytes; the wrap happens
 * when an offset is taken from it.
 */
#include "rhi/PushDataRing.h"

#include "rhi/DeviceContext.h"

#include <algorithm>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace rhi::detail {

// Rounds the slice size up to a multiple of the alignment, taking 0 as 1 to keep the modulo
// defined. A 100 byte slice with alignment 256 gives padded 355, remainder 99, stride 256.
std::uint32_t PushDataRing::strideFor(std::uint32_t alignment) {
    const std::uint32_t a = std::max<std::uint32_t>(alignment, 1);
    const std::uint32_t padded = kSliceBytes + a - 1;
    return padded - padded % a;
}

// A whole number of strides, so a wrapped offset stays aligned and the last slice ends inside the
// buffer.
std::uint64_t PushDataRing::capacityFor(std::uint32_t stride) { return kRingBytes - kRingBytes % stride; }

void PushDataRing::create(DeviceContext& context) {
    stride_ = strideFor(context.limits.minStorageBufferOffsetAlignment);
    capacity_ = capacityFor(stride_);
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.label = toStringView("PushDataRing");
    descriptor.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
    descriptor.size = capacity_;
    buffer_ = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(context.device.get(), &descriptor));
}

std::uint32_t PushDataRing::write(DeviceContext& context, const void* data) {
    // Only pipelines with push data reach here, and those exist only on devices with the ring.
    if (!buffer_ || capacity_ == 0) {
        throw std::runtime_error("Push data written to a device without a push-data ring");
    }
    // The atomic add gives concurrent callers different cursor positions without a lock.
    const std::uint64_t previous = cursor_.fetch_add(stride_, std::memory_order_relaxed);
    const std::uint64_t offset = previous % capacity_;
    wgpuQueueWriteBuffer(context.queue.get(), buffer_.get(), offset, data, kSliceBytes);
    return static_cast<std::uint32_t>(offset);
}

void PushDataRing::step(std::uint32_t frameCount) {
    if (!buffer_) {
        return;
    }
    const std::uint64_t cursor = cursor_.load(std::memory_order_relaxed);
    history_.push_back(cursor);
    // One more entry than frames, as a window needs both its ends. With frameCount 2 and cursors
    // 0, 256, 768, 1024, the 0 is dropped and the window is 768.
    const std::size_t keep = static_cast<std::size_t>(std::max<std::uint32_t>(frameCount, 1)) + 1;
    while (history_.size() > keep) {
        history_.pop_front();
    }
    const std::uint64_t window = cursor - history_.front();
    highWater_ = std::max(highWater_, window);
    if (window > capacity_ && !overrunReported_) {
        overrunReported_ = true;
        spdlog::warn("PushDataRing overrun: {} bytes written within one in-flight window exceed the {} byte "
                     "capacity; earlier draws may read overwritten slices.",
                     window, capacity_);
    }
    if (++frames_ == kHighWaterReportFrame) {
        spdlog::info("PushDataRing high-water after {} frames: {} / {} bytes per in-flight window.",
                     kHighWaterReportFrame, highWater_, capacity_);
    }
}

void PushDataRing::reset() {
    buffer_.reset();
    cursor_.exchange(0);
    history_.clear();
    highWater_ = 0;
    frames_ = 0;
    overrunReported_ = false;
}

} // namespace rhi::detail
