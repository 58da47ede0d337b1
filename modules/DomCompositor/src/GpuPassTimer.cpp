#include "GpuPassTimer.h"

#include "os/Switches.h"

#include <cstdlib>
#include <cstring>
#include <spdlog/spdlog.h>
#include <string_view>

namespace tovarin::dom_compositor::detail {
namespace {

bool timerSwitch() {
    static const bool on = [] {
        const char* value = ::os::readSwitch("TOVARIN_GAME_GPU_TIMER");
        if (value == nullptr) {
            return true;
        }
        const std::string_view v(value);
        return !(v == "0" || v == "false" || v == "off" || v == "no");
    }();
    return on;
}

wgpu::Buffer makeBuffer(WGPUDevice device, const char* label, WGPUBufferUsage usage) {
    WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.usage = usage;
    d.size = 16;
    return wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device, &d));
}

void onMapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    auto* pending = static_cast<std::pair<GpuPassTimer*, std::size_t>*>(userdata1);
    pending->first->mapped(pending->second, status == WGPUMapAsyncStatus_Success);
}

} // namespace

std::shared_ptr<GpuPassTimer> GpuPassTimer::create(const wgpu::Device& device) {
    std::shared_ptr<GpuPassTimer> timer;
    if (timerSwitch() && device && wgpuDeviceHasFeature(device.get(), WGPUFeatureName_TimestampQuery)) {
        timer = std::make_shared<GpuPassTimer>();
        WGPUQuerySetDescriptor q = WGPU_QUERY_SET_DESCRIPTOR_INIT;
        q.label = rhi::toStringView("dom-compositor-pass-timer");
        q.type = WGPUQueryType_Timestamp;
        q.count = 2;
        timer->querySet_ = wgpu::QuerySet::acquire(wgpuDeviceCreateQuerySet(device.get(), &q));
        timer->resolve_ = makeBuffer(device.get(), "dom-compositor-pass-timer-resolve",
                                     WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
        bool complete = timer->querySet_ && timer->resolve_;
        for (std::size_t i = 0; i < 3; ++i) {
            timer->readback_[i] = makeBuffer(device.get(), "dom-compositor-pass-timer-readback",
                                             WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
            timer->pending_[i] = {timer.get(), i};
            complete = complete && timer->readback_[i];
        }
        if (!complete) {
            timer.reset();
        }
    }
    spdlog::info("dom compositor gpu pass timer | enabled={}", timer != nullptr);
    return timer;
}

GpuPassTimer::~GpuPassTimer() {
    for (std::size_t i = 3; i-- > 0;) {
        readback_[i] = {};
    }
}

void GpuPassTimer::drain() {
    for (std::size_t i = 0; i < 3; ++i) {
        {
            const std::lock_guard lock(mutex_);
            if (!copied_[i] || closed_) {
                continue;
            }
            copied_[i] = false;
            mapPending_[i] = true;
            if (!keepAlive_) {
                keepAlive_ = shared_from_this();
            }
        }
        WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        info.callback = onMapped;
        info.userdata1 = &pending_[i];
        wgpuBufferMapAsync(readback_[i].get(), WGPUMapMode_Read, 0, 16, info);
    }
}

bool GpuPassTimer::available() {
    if (framesUntilReading_ > 0) {
        --framesUntilReading_;
        return false;
    }
    const std::lock_guard lock(mutex_);
    if (closed_ || mapPending_[next_] || copied_[next_]) {
        return false;
    }
    framesUntilReading_ = kFramesPerReading - 1;
    return true;
}

void GpuPassTimer::stamp(WGPUCommandEncoder encoder, bool begin) {
    WGPUPassTimestampWrites writes = WGPU_PASS_TIMESTAMP_WRITES_INIT;
    writes.querySet = querySet_.get();
    writes.beginningOfPassWriteIndex = begin ? 0 : WGPU_QUERY_SET_INDEX_UNDEFINED;
    writes.endOfPassWriteIndex = begin ? WGPU_QUERY_SET_INDEX_UNDEFINED : 1;
    WGPUComputePassDescriptor d = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
    d.label = rhi::toStringView("dom-compositor-timestamp");
    d.timestampWrites = &writes;
    const wgpu::ComputePassEncoder pass =
        wgpu::ComputePassEncoder::acquire(wgpuCommandEncoderBeginComputePass(encoder, &d));
    wgpuComputePassEncoderEnd(pass.get());
}

void GpuPassTimer::beginPass(WGPUCommandEncoder encoder) {
    stamp(encoder, true);
}

void GpuPassTimer::endPass(WGPUCommandEncoder encoder) {
    stamp(encoder, false);
}

void GpuPassTimer::collect(WGPUCommandEncoder encoder) {
    wgpuCommandEncoderResolveQuerySet(encoder, querySet_.get(), 0, 2, resolve_.get(), 0);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, resolve_.get(), 0, readback_[next_].get(), 0, 16);
    const std::lock_guard lock(mutex_);
    copied_[next_] = true;
    next_ = (next_ + 1) % 3;
}

void GpuPassTimer::mapped(std::size_t slot, bool success) {
    std::shared_ptr<GpuPassTimer> release;
    const std::lock_guard lock(mutex_);
    if (success && !closed_) {
        std::uint64_t stamps[2] = {0, 0};
        if (const void* data = wgpuBufferGetConstMappedRange(readback_[slot].get(), 0, 16)) {
            std::memcpy(stamps, data, sizeof stamps);
            if (stamps[1] >= stamps[0]) {
                reading_ = {static_cast<float>(static_cast<double>(stamps[1] - stamps[0]) / 1'000'000.0),
                            true};
            }
        }
        wgpuBufferUnmap(readback_[slot].get());
    }
    mapPending_[slot] = false;
    if (!mapPending_[0] && !mapPending_[1] && !mapPending_[2]) {
        release = std::move(keepAlive_); // the timer may go once this callback returns
    }
}

void GpuPassTimer::close() noexcept {
    std::array<wgpu::Buffer, 3> buffers;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        buffers = readback_;
    }
    for (std::size_t i = 3; i-- > 0;) {
        if (buffers[i]) {
            wgpuBufferDestroy(buffers[i].get());
        }
    }
}

GpuPassTimer::Reading GpuPassTimer::reading() const {
    const std::lock_guard lock(mutex_);
    return reading_;
}

} // namespace tovarin::dom_compositor::detail
