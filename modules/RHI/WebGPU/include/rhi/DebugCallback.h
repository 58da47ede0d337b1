#pragma once

// The two callbacks of every WebGPU device (uncaptured errors and device loss) and the shared state
// they report into. The state records the loss, forwards both events to the owner's handlers or logs
// them, and can be silenced before the device is torn down.
//
// Threads: the callbacks run on whichever thread the library delivers them (a pumping or waiting
// thread, or any library thread in the spontaneous mode). The recursive mutex makes silencing and
// handler calls mutually exclusive; a handler may silence the state on its own thread.

#include "rhi/WebGpu.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace rhi {

// Either handler may be empty; an empty handler leaves the default log line in place.
struct DeviceErrorCallbacks {
    std::function<void(wgpu::ErrorType, wgpu::StringView message)> onUncapturedError;
    std::function<void(wgpu::DeviceLostReason, wgpu::StringView message)> onDeviceLost;
};

namespace detail {

// Always held by shared pointer: by the pending request and then the render device, and by the
// device-lost registration.
struct DeviceCallbackState {
    std::function<void(wgpu::ErrorType, wgpu::StringView)> onUncapturedError;
    std::function<void(wgpu::DeviceLostReason, wgpu::StringView)> onDeviceLost;
    std::recursive_mutex mutex;
    bool quiesced = false;         // under `mutex`; once set it stays set
    std::atomic<bool> lost{false}; // written before `mutex` is taken, read without it
    std::atomic<bool> reported{false}; // the loss handler (or its log line) ran: it runs once
};

// Moves the handlers into a new state: not silenced, not lost.
[[nodiscard]] std::shared_ptr<DeviceCallbackState> makeDeviceCallbackState(DeviceErrorCallbacks callbacks);

// Installs both callbacks on `descriptor`. The device-lost callback (mode AllowProcessEvents, or
// AllowSpontaneous when `spontaneous`) owns one reference to the state until it has run; the
// uncaptured-error callback refers to the state without owning it.
void setupDebugCallbacks(WGPUDeviceDescriptor& descriptor, std::shared_ptr<DeviceCallbackState> state,
                         bool spontaneous);

// From now on neither handlers nor default log lines run; the loss is still recorded.
void quiesceDeviceCallbacks(DeviceCallbackState& state);

[[nodiscard]] bool deviceWasLost(const DeviceCallbackState& state);

// A wait on the device's work passed its bound: the device is lost from now on, whatever the
// library says later, and the loss handler runs (once, here or for the library's own loss).
void declareDeviceLost(DeviceCallbackState& state, std::string_view message);

} // namespace detail
} // namespace rhi
