/*
 * Turns the asynchronous C interface into blocking calls. Each request is registered with a
 * callback that stores its result through a user pointer, and waitFor() then blocks on the
 * returned future, so the result is in place when the wait ends. open() has to succeed before the
 * other helpers are used, since they pass the stored handles on unchecked. Errors that no scope
 * catches gather in uncapturedErrors, while popErrorScope() returns the caught ones as text.
 */
#pragma once

// A WebGPU device made with the library's plain C interface, for the tests of this folder that
// need a real device (lavapipe in CI) without the render device: an instance with timed waits,
// the default adapter and a device with an optional chained descriptor. Every wait is bounded.

#include <webgpu/webgpu.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rhi::test {

inline constexpr std::uint64_t kWaitNanoseconds = 20'000'000'000; // 20 s, for a slow CPU driver

// The view borrows the characters, so the text must outlive the call it is passed to. The explicit
// length means no terminator is needed.
inline WGPUStringView toView(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

inline std::string toString(WGPUStringView view) {
    if (view.data == nullptr) return {};
    // WGPU_STRLEN marks a null-terminated string and is not a real length; used as one, it would
    // read far past the text.
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

// Owns its four handles, so a copy would release them twice. The object must also stay at one
// address while the device lives, because open() registers `this` with the error callback.
class RawGpuDevice {
public:
    RawGpuDevice() = default;
    RawGpuDevice(const RawGpuDevice&) = delete;
    RawGpuDevice& operator=(const RawGpuDevice&) = delete;
    ~RawGpuDevice() { close(); }

    // `chain` is put in front of the device descriptor's chain (may be null). False with a message
    // when no device could be made.
    bool open(WGPUChainedStruct* chain, std::string& message) {
        WGPUInstanceDescriptor instanceDesc = WGPU_INSTANCE_DESCRIPTOR_INIT;
        // waitFor() passes a timeout above zero, which the library accepts only on an instance
        // created with timed waits enabled.
        instanceDesc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
        instanceDesc.capabilities.timedWaitAnyMaxCount = 4;
        instance = wgpuCreateInstance(&instanceDesc);
        if (instance == nullptr) {
            message = "wgpuCreateInstance failed";
            return false;
        }

        WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
        WGPURequestAdapterCallbackInfo adapterCallback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
        // In this mode the callback runs only inside wgpuInstanceWaitAny, so the writes to
        // `adapter` and `message` happen during waitFor() and not at some later time.
        adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        adapterCallback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView text,
                                      void* userdata1, void* userdata2) {
            *static_cast<WGPUAdapter*>(userdata1) = status == WGPURequestAdapterStatus_Success ? adapter : nullptr;
            *static_cast<std::string*>(userdata2) = toString(text);
        };
        adapterCallback.userdata1 = &adapter;
        adapterCallback.userdata2 = &message;
        // The wait comes first because it fills `adapter`. A completed wait can still carry a
        // failed request, hence the second test. The instance made so far stays in its member for
        // close() to release.
        if (!waitFor(wgpuInstanceRequestAdapter(instance, &options, adapterCallback)) || adapter == nullptr) {
            message = "no adapter: " + message;
            return false;
        }

        WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
        // The chain is borrowed: the caller keeps it alive until open() returns.
        desc.nextInChain = chain;
        desc.label = toView("cache and reflection test device");
        desc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType type, WGPUStringView text,
                                                       void* userdata1, void*) {
            // The text is copied because the view is valid only during the callback. The number in
            // front is the error type.
            static_cast<RawGpuDevice*>(userdata1)->uncapturedErrors.push_back(std::to_string(type) + ": " +
                                                                              toString(text));
        };
        desc.uncapturedErrorCallbackInfo.userdata1 = this;
        WGPURequestDeviceCallbackInfo deviceCallback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
        deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        deviceCallback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView text,
                                     void* userdata1, void* userdata2) {
            *static_cast<WGPUDevice*>(userdata1) = status == WGPURequestDeviceStatus_Success ? device : nullptr;
            *static_cast<std::string*>(userdata2) = toString(text);
        };
        deviceCallback.userdata1 = &device;
        deviceCallback.userdata2 = &message;
        if (!waitFor(wgpuAdapterRequestDevice(adapter, &desc, deviceCallback)) || device == nullptr) {
            message = "no device: " + message;
            return false;
        }
        queue = wgpuDeviceGetQueue(device);
        return true;
    }

    void close() {
        // Handles go in the reverse order of their creation. The null checks let this run after an
        // open() that stopped halfway.
        if (queue) wgpuQueueRelease(queue);
        if (device) {
            // Destroying ends the device even if something else still holds a reference; releasing
            // alone would only drop this one.
            wgpuDeviceDestroy(device);
            wgpuDeviceRelease(device);
        }
        if (adapter) wgpuAdapterRelease(adapter);
        if (instance) {
            // Gives callbacks that are still pending a chance to run while the instance and this
            // object exist.
            wgpuInstanceProcessEvents(instance);
            wgpuInstanceRelease(instance);
        }
        // Cleared handles make a second close() do nothing, as when the destructor follows an
        // explicit call.
        queue = nullptr;
        device = nullptr;
        adapter = nullptr;
        instance = nullptr;
    }

    bool waitFor(WGPUFuture future) const {
        WGPUFutureWaitInfo info{future, WGPU_FALSE};
        // True means the future completed within the bound, not that the operation succeeded;
        // callers check the status their callback stored.
        return wgpuInstanceWaitAny(instance, 1, &info, kWaitNanoseconds) == WGPUWaitStatus_Success && info.completed;
    }

    WGPUShaderModule createModule(std::string_view code) const {
        WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
        wgsl.code = toView(code);
        WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
        // The WGSL source travels as a chained struct, and both it and `code` are needed only
        // until the create call returns. Faulty WGSL shows up as a device error, in a scope or in
        // uncapturedErrors, and not as a null handle.
        desc.nextInChain = &wgsl.chain;
        return wgpuDeviceCreateShaderModule(device, &desc);
    }

    // Scopes form a stack, so each push needs its own popErrorScope(). Errors of other kinds pass
    // through this one.
    void pushValidationScope() const { wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation); }

    // The message of the error the scope caught; empty when none. "(no answer)" when the pop never
    // completed.
    std::string popErrorScope() const {
        struct Result {
            // Kept apart from `type`, so that a pop that failed is not mistaken for a scope that
            // caught nothing.
            bool done = false;
            WGPUErrorType type = WGPUErrorType_NoError;
            std::string message;
        } result;
        WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView text,
                               void* userdata1, void*) {
            auto* out = static_cast<Result*>(userdata1);
            out->done = status == WGPUPopErrorScopeStatus_Success;
            out->type = type;
            out->message = toString(text);
        };
        callback.userdata1 = &result;
        if (!waitFor(wgpuDevicePopErrorScope(device, callback)) || !result.done) return "(no answer)";
        if (result.type == WGPUErrorType_NoError) return {};
        // An error without text is given its type number as text, because an empty result stands
        // for no error.
        return result.message.empty() ? "error " + std::to_string(result.type) : result.message;
    }

    // Maps a MapRead buffer and copies `size` bytes out; empty on failure.
    std::vector<std::uint8_t> readBuffer(WGPUBuffer buffer, std::size_t size) const {
        bool mapped = false;
        WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
            *static_cast<bool*>(userdata1) = status == WGPUMapAsyncStatus_Success;
        };
        callback.userdata1 = &mapped;
        // WebGPU maps ranges whose size is a multiple of 4, so `size` has to be one.
        if (!waitFor(wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback)) || !mapped) return {};
        const auto* data = static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size));
        std::vector<std::uint8_t> bytes;
        // The bytes are copied before the unmap, which makes the pointer invalid. A null range
        // leaves the result empty, and the buffer is still unmapped.
        if (data != nullptr) bytes.assign(data, data + size);
        wgpuBufferUnmap(buffer);
        return bytes;
    }

    WGPUInstance instance = nullptr;
    WGPUAdapter adapter = nullptr;
    WGPUDevice device = nullptr;
    WGPUQueue queue = nullptr;
    // In order of arrival. close() leaves the list alone, so it can still be read afterwards.
    std::vector<std::string> uncapturedErrors;
};

} // namespace rhi::test
