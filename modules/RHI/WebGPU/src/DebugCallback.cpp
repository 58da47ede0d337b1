/*
 * Routes a WebGPU device's uncaptured errors and its loss to the caller's handlers, or to the log
 * when a handler is not set. Both callbacks work on one shared DeviceCallbackState:
 * setupDebugCallbacks writes it into the device descriptor before the device is requested, and the
 * state's mutex guards the handlers. Loss can come from the library or from declareDeviceLost, and
 * whichever comes first is the one reported.
 */
#include "rhi/DebugCallback.h"

#include <spdlog/spdlog.h>
#include <string_view>

namespace rhi::detail {

namespace {

std::string_view viewOf(WGPUStringView message) {
    if (message.data == nullptr) {
        return {};
    }
    // WGPU_STRLEN marks a null-terminated string, whose length must be measured; otherwise the
    // length is explicit and no terminator may be assumed.
    if (message.length == WGPU_STRLEN) {
        return std::string_view(message.data);
    }
    return std::string_view(message.data, message.length);
}

void onUncapturedErrorCallback(const WGPUDevice*, WGPUErrorType type, WGPUStringView message, void* userdata1,
                               void*) {
    auto* state = static_cast<DeviceCallbackState*>(userdata1);
    std::lock_guard lock(state->mutex);
    if (state->quiesced) {
        return;
    }
    if (state->onUncapturedError) {
        state->onUncapturedError(type, message);
    } else {
        spdlog::error("[WebGPU] uncaptured error ({}): {}", static_cast<int>(type), viewOf(message));
    }
}

void onDeviceLostCallback(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message,
                          void* userdata1, void*) {
    // The registration's reference; dropped when this callback returns.
    std::unique_ptr<std::shared_ptr<DeviceCallbackState>> registration(
        static_cast<std::shared_ptr<DeviceCallbackState>*>(userdata1));
    DeviceCallbackState& state = **registration;
    // Set before the lock and the early return, so deviceWasLost answers true even when the loss
    // is not reported.
    state.lost.store(true);
    std::lock_guard lock(state.mutex);
    if (state.quiesced || state.reported.exchange(true)) {
        return;
    }
    if (state.onDeviceLost) {
        state.onDeviceLost(reason, message);
    } else {
        spdlog::warn("[WebGPU] device lost ({}): {}", static_cast<int>(reason), viewOf(message));
    }
}

} // namespace

std::shared_ptr<DeviceCallbackState> makeDeviceCallbackState(DeviceErrorCallbacks callbacks) {
    auto state = std::make_shared<DeviceCallbackState>();
    state->onUncapturedError = std::move(callbacks.onUncapturedError);
    state->onDeviceLost = std::move(callbacks.onDeviceLost);
    return state;
}

void setupDebugCallbacks(WGPUDeviceDescriptor& descriptor, std::shared_ptr<DeviceCallbackState> state,
                         bool spontaneous) {
    descriptor.uncapturedErrorCallbackInfo.callback = onUncapturedErrorCallback;
    // A borrowed pointer, unlike the loss callback's: the reference allocated for userdata1 below
    // keeps the state alive until the loss callback has run.
    descriptor.uncapturedErrorCallbackInfo.userdata1 = state.get();
    descriptor.uncapturedErrorCallbackInfo.userdata2 = nullptr;

    descriptor.deviceLostCallbackInfo.mode =
        spontaneous ? WGPUCallbackMode_AllowSpontaneous : WGPUCallbackMode_AllowProcessEvents;
    descriptor.deviceLostCallbackInfo.callback = onDeviceLostCallback;
    descriptor.deviceLostCallbackInfo.userdata1 = new std::shared_ptr<DeviceCallbackState>(std::move(state));
    descriptor.deviceLostCallbackInfo.userdata2 = nullptr;
}

void quiesceDeviceCallbacks(DeviceCallbackState& state) {
    // Handlers run under this mutex, so taking it waits for one running on another thread; once
    // this returns, later errors and losses are dropped.
    std::lock_guard lock(state.mutex);
    state.quiesced = true;
}

bool deviceWasLost(const DeviceCallbackState& state) {
    return state.lost.load();
}

void declareDeviceLost(DeviceCallbackState& state, std::string_view message) {
    state.lost.store(true);
    std::lock_guard lock(state.mutex);
    if (state.quiesced || state.reported.exchange(true)) {
        return;
    }
    if (state.onDeviceLost) {
        state.onDeviceLost(WGPUDeviceLostReason_Unknown, wgpu::StringView{message.data(), message.size()});
    } else {
        spdlog::warn("[WebGPU] device lost: {}", message);
    }
}

} // namespace rhi::detail
