#pragma once

// A GPU buffer: one WebGPU buffer, its size (raised to a multiple of 4), the barrier scope command
// recording tracks for it and, while mapped, the host address of the whole-buffer mapping.
//
// `map` is synchronous for the caller: the asynchronous map request is waited for in 10 ms slices
// that pump the instance, and device loss ends the wait with an error. Used on the thread that owns
// the device.

#include "rhi/ImageTypes.h"
#include "rhi/WebGpu.h"

#include <cstdint>

namespace rhi {

namespace detail {
struct DeviceContext;
}

// Accepted by the buffer factories; they change nothing.
struct AllocationHints {
    bool hostVisible = false;
    bool persistent = false;
};

class Buffer {
public:
    Buffer() = default;
    Buffer(detail::DeviceContext& context, std::uint64_t size, WGPUBufferUsage usages, bool mapAtCreation);
    virtual ~Buffer();

    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    explicit operator bool() const { return static_cast<bool>(handle_); }
    [[nodiscard]] WGPUBuffer getHandle() const { return handle_.get(); }
    [[nodiscard]] std::uint64_t getSize() const { return size_; }
    [[nodiscard]] void* getMappedPointer() const { return mapped_; }
    [[nodiscard]] const BarrierScope& getBarrierScope() const { return barrierScope_; }
    void setBarrierScope(const BarrierScope& scope) { barrierScope_ = scope; }

    // Host address of the whole buffer. Throws std::runtime_error "Cannot map a buffer from a lost
    // device", "Device lost while mapping a buffer", "Buffer mapping failed" or "Could not wait for
    // buffer mapping".
    void* map();
    Buffer& unmap();
    // No effect on this back end.
    Buffer& flush(std::uint64_t offset, std::uint64_t size);
    Buffer& invalidate(std::uint64_t offset, std::uint64_t size);

    void _destroy();

private:
    detail::DeviceContext* context_ = nullptr;
    wgpu::Buffer handle_;
    BarrierScope barrierScope_ = kInitialBarrierScope;
    std::uint64_t size_ = 0;
    void* mapped_ = nullptr;
};

class VertexBuffer : public Buffer {
public:
    VertexBuffer() = default;
    VertexBuffer(Buffer&& buffer, std::uint32_t stride) : Buffer(std::move(buffer)), stride_(stride) {}
    ~VertexBuffer() override = default;
    VertexBuffer(VertexBuffer&&) noexcept = default;
    VertexBuffer& operator=(VertexBuffer&&) noexcept = default;

    [[nodiscard]] std::uint32_t getStride() const { return stride_; }
    [[nodiscard]] std::uint64_t getCapacity() const { return stride_ == 0 ? 0 : getSize() / stride_; }

private:
    std::uint32_t stride_ = 0;
};

class IndexBuffer : public Buffer {
public:
    IndexBuffer() = default;
    IndexBuffer(Buffer&& buffer, IndexType type) : Buffer(std::move(buffer)), indexType_(type) {}
    ~IndexBuffer() override = default;
    IndexBuffer(IndexBuffer&&) noexcept = default;
    IndexBuffer& operator=(IndexBuffer&&) noexcept = default;

    [[nodiscard]] IndexType getIndexType() const { return indexType_; }
    [[nodiscard]] std::uint32_t getStride() const { return static_cast<std::uint32_t>(indexType_); }
    [[nodiscard]] std::uint64_t getCapacity() const { return getStride() == 0 ? 0 : getSize() / getStride(); }

private:
    IndexType indexType_ = IndexType::Undefined;
};

} // namespace rhi
