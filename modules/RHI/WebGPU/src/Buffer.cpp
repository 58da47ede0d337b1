/*
 * Owns a WebGPU buffer and turns its asynchronous mapping into a blocking call. map() starts the
 * request, waits for its future within a bound and caches the pointer until unmap(), so repeated
 * calls cost nothing. A lost device or a failed mapping ends in an exception, and a wait that
 * times out also gives up the device.
 */
#include "rhi/Buffer.h"

#include "rhi/DeviceContext.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuWaitBounds.h"

#include <spdlog/spdlog.h>
#include <stdexcept>
#include <utility>

namespace rhi {

namespace {

void onMapped(WGPUMapAsyncStatus status, WGPUStringView message, void*, void*) {
    if (status != WGPUMapAsyncStatus_Success) {
        spdlog::error("[WebGPU] MapAsync failed: {}", toString(message));
    }
}

// A context without callback state counts as not lost.
bool contextLost(const detail::DeviceContext& context) {
    return context.callbackState && detail::deviceWasLost(*context.callbackState);
}

} // namespace

Buffer::Buffer(detail::DeviceContext& context, std::uint64_t size, WGPUBufferUsage usages, bool mapAtCreation)
    : context_(&context) {
    // Rounds up to a multiple of 4, which WebGPU requires for mapping: 5 becomes 8, while 8 stays.
    // size_ keeps the raised value.
    const std::uint64_t raised = (size + 3) & ~std::uint64_t{3};
    const bool mapped = mapAtCreation && (usages & WGPUBufferUsage_MapWrite) != 0;
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.usage = usages;
    descriptor.size = raised;
    descriptor.mappedAtCreation = mapped ? WGPU_TRUE : WGPU_FALSE;
    handle_ = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(context.device.get(), &descriptor));
    size_ = raised;
    if (mapped && handle_) {
        mapped_ = wgpuBufferGetMappedRange(handle_.get(), 0, static_cast<std::size_t>(raised));
    }
}

Buffer::~Buffer() = default;

Buffer::Buffer(Buffer&& other) noexcept : Buffer() {
    *this = std::move(other);
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        // The old buffer is released before the other's state is taken over; the source ends up
        // empty with size 0.
        handle_.reset();
        context_ = std::exchange(other.context_, nullptr);
        handle_ = std::move(other.handle_);
        barrierScope_ = std::exchange(other.barrierScope_, kInitialBarrierScope);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, nullptr);
    }
    return *this;
}

void* Buffer::map() {
    if (context_ == nullptr || !handle_) {
        throw std::runtime_error("Buffer mapping failed");
    }
    if (contextLost(*context_)) {
        throw std::runtime_error("Cannot map a buffer from a lost device");
    }
    if (mapped_ != nullptr) {
        return mapped_;
    }
    const bool read = (wgpuBufferGetUsage(handle_.get()) & WGPUBufferUsage_MapRead) != 0;
    WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    // The callback runs only inside the wait on this future, not at some other event processing.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = onMapped;
    const WGPUFuture future = wgpuBufferMapAsync(handle_.get(), read ? WGPUMapMode_Read : WGPUMapMode_Write, 0,
                                                 static_cast<std::size_t>(size_), callback);
    const auto result =
        detail::waitForFuture(context_->hostContext->instance, future, gpuWaitBound(GpuWait::bufferMap),
                              [this] { return contextLost(*context_); });
    switch (result) {
    // After a timeout the device is given up, then handled like an abandoned wait: unmapping
    // cancels the pending request before the throw.
    case detail::FutureWaitResult::TimedOut:
        detail::loseDeviceAfterWait(*context_, GpuWait::bufferMap);
        [[fallthrough]];
    case detail::FutureWaitResult::Abandoned:
        wgpuBufferUnmap(handle_.get());
        throw std::runtime_error("Device lost while mapping a buffer");
    case detail::FutureWaitResult::Completed:
        break;
    default:
        throw std::runtime_error("Could not wait for buffer mapping");
    }
    // A completed wait does not mean success, as onMapped merely logs a failure; the map state
    // decides.
    if (contextLost(*context_) || wgpuBufferGetMapState(handle_.get()) != WGPUBufferMapState_Mapped) {
        throw std::runtime_error("Buffer mapping failed");
    }
    const std::size_t whole = static_cast<std::size_t>(size_);
    // A buffer mapped for reading yields only a const range.
    mapped_ = read ? const_cast<void*>(wgpuBufferGetConstMappedRange(handle_.get(), 0, whole))
                   : wgpuBufferGetMappedRange(handle_.get(), 0, whole);
    if (mapped_ == nullptr) {
        throw std::runtime_error("Buffer mapping failed");
    }
    return mapped_;
}

Buffer& Buffer::unmap() {
    if (mapped_ != nullptr) {
        wgpuBufferUnmap(handle_.get());
        mapped_ = nullptr;
    }
    return *this;
}

// Both leave the buffer untouched and return it for chaining.
Buffer& Buffer::flush(std::uint64_t, std::uint64_t) { return *this; }
Buffer& Buffer::invalidate(std::uint64_t, std::uint64_t) { return *this; }

// Drops this object's reference; a later map() throws.
void Buffer::_destroy() {
    handle_.reset();
    context_ = nullptr;
    size_ = 0;
    mapped_ = nullptr;
}

} // namespace rhi
