// Shared parts of the WebGPU smoke tests: an instance, adapter and device on the machine's Vulkan
// driver (lavapipe here), bounded waits, and error scopes.
#pragma once

#include <webgpu/webgpu.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::webgpu_test {

using namespace std::chrono_literals;

// Every wait is bounded: a driver that never answers fails the test instead of hanging it.
inline constexpr std::chrono::nanoseconds kWaitTimeout = 10s;

// The view only borrows the characters, so the text must outlive every use of the result. The
// length is passed explicitly, so no terminating null is needed.
inline WGPUStringView toView(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

// Copies the view, because message views given to callbacks are only good for the duration of the
// call.
inline std::string toString(WGPUStringView view) {
  // This test has to come first: building a std::string from a null pointer is undefined.
  if (view.data == nullptr) return {};
  // WGPU_STRLEN is a marker, not a size: the text then runs to its terminating null.
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

// Waits for one future through the instance; false when it did not complete in time.
inline bool waitFor(WGPUInstance instance, WGPUFuture future,
                    std::chrono::nanoseconds timeout = kWaitTimeout) {
  // The second field is an output: the wait sets it once the future has completed.
  WGPUFutureWaitInfo info{future, WGPU_FALSE};
  // A timeout above zero needs the timedWaitAnyEnable capability that SetUp requests. The count is
  // in nanoseconds, so the default of 10s is passed as 10000000000.
  WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, static_cast<uint64_t>(timeout.count()));
  return status == WGPUWaitStatus_Success && info.completed;
}

// Starts as "no answer" and is filled by the callback in popErrorScope. Check completed first:
// type and message say nothing about the scope while it is false.
struct ErrorScopeResult {
  bool completed = false;
  WGPUErrorType type = WGPUErrorType_Unknown;
  std::string message;
};

// Instance with timed waits, the default adapter and a device; uncaptured errors are collected and
// must stay empty unless a test expects one.
class GpuTest : public ::testing::Test {
protected:
  // Runs in dependency order, instance, adapter, device, each made from the one before.
  void SetUp() override {
    WGPUInstanceDescriptor instanceDesc = WGPU_INSTANCE_DESCRIPTOR_INIT;
    instanceDesc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
    instanceDesc.capabilities.timedWaitAnyMaxCount = 4;
    instance_ = wgpuCreateInstance(&instanceDesc);
    ASSERT_NE(instance_, nullptr) << "wgpuCreateInstance failed";

    requestAdapter(nullptr);
    // A failed ASSERT inside requestAdapter only leaves that helper, so without this check
    // requestDevice would run with a null adapter.
    if (HasFatalFailure()) return;
    requestDevice(nullptr, 0);
  }

  // GoogleTest also runs this after a fatal failure in SetUp, hence the null check on each handle.
  // Handles are released in the reverse order of their creation.
  void TearDown() override {
    if (queue_) wgpuQueueRelease(queue_);
    if (device_) {
      wgpuDeviceDestroy(device_);
      wgpuDeviceRelease(device_);
    }
    if (adapter_) wgpuAdapterRelease(adapter_);
    if (instance_) {
      // Gives callbacks that are still pending a chance to run while the fixture they point to
      // exists.
      wgpuInstanceProcessEvents(instance_);
      wgpuInstanceRelease(instance_);
    }
    // Checked last so that errors raised while the device is torn down count too. The streamed
    // part is evaluated only on failure, when the vector has a first element.
    EXPECT_TRUE(uncapturedErrors_.empty()) << "uncaptured device errors, the first: " << uncapturedErrors_.front();
  }

  // Compatible surface may be null.
  void requestAdapter(WGPUSurface compatibleSurface) {
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.compatibleSurface = compatibleSurface;
    WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    // With this mode the callback runs only inside wgpuInstanceWaitAny, which is why waitFor must
    // follow the request.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // A lambda without captures converts to the C function pointer needed here, so the fixture and
    // the flag travel through the userdata pointers.
    callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                           void* userdata1, void* userdata2) {
      auto* self = static_cast<GpuTest*>(userdata1);
      // On success the callback receives a reference that the fixture now owns and TearDown
      // releases.
      self->adapter_ = status == WGPURequestAdapterStatus_Success ? adapter : nullptr;
      self->adapterMessage_ = toString(message);
      *static_cast<bool*>(userdata2) = true;
    };
    bool called = false;
    callback.userdata1 = this;
    callback.userdata2 = &called;
    WGPUFuture future = wgpuInstanceRequestAdapter(instance_, &options, callback);
    ASSERT_TRUE(waitFor(instance_, future)) << "no answer to requestAdapter in time";
    ASSERT_TRUE(called);
    ASSERT_NE(adapter_, nullptr) << "no adapter: " << adapterMessage_;
  }

  // Makes both device_ and queue_. A null feature list with count 0 asks for no optional features.
  void requestDevice(const WGPUFeatureName* features, size_t featureCount) {
    WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
    desc.label = toView("smoke test device");
    desc.requiredFeatures = features;
    desc.requiredFeatureCount = featureCount;
    // This callback belongs to the device rather than to one request, so it can fire until the
    // device is gone and the fixture must live that long. Each entry is the numeric error type, a
    // colon and the message.
    desc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType type, WGPUStringView message,
                                                   void* userdata1, void*) {
      static_cast<GpuTest*>(userdata1)->uncapturedErrors_.push_back(std::to_string(type) + ": " +
                                                                    toString(message));
    };
    desc.uncapturedErrorCallbackInfo.userdata1 = this;

    WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
                           void* userdata1, void*) {
      auto* self = static_cast<GpuTest*>(userdata1);
      self->device_ = status == WGPURequestDeviceStatus_Success ? device : nullptr;
      self->deviceMessage_ = toString(message);
    };
    callback.userdata1 = this;
    WGPUFuture future = wgpuAdapterRequestDevice(adapter_, &desc, callback);
    ASSERT_TRUE(waitFor(instance_, future)) << "no answer to requestDevice in time";
    ASSERT_NE(device_, nullptr) << "no device: " << deviceMessage_;
    // The getter returns a reference of its own, which has to be released separately from the
    // device.
    queue_ = wgpuDeviceGetQueue(device_);
    ASSERT_NE(queue_, nullptr);
  }

  // Swaps in a device with other features on the same adapter. Both handles must be set on entry,
  // and objects made from the old device can't be used with the new one.
  void replaceDevice(const WGPUFeatureName* features, size_t featureCount) {
    wgpuQueueRelease(queue_);
    queue_ = nullptr;
    wgpuDeviceDestroy(device_);
    wgpuDeviceRelease(device_);
    // Cleared before the new request, so that if it fails TearDown does not release the old device
    // twice.
    device_ = nullptr;
    requestDevice(features, featureCount);
  }

  // Needs a scope pushed earlier on device_; scopes pop in last-in, first-out order. ASSERT can't
  // be used in a function that returns a value, so a timeout is recorded as a non-fatal failure
  // and the result comes back with completed false.
  ErrorScopeResult popErrorScope() {
    ErrorScopeResult result;
    WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                           void* userdata1, void*) {
      auto* out = static_cast<ErrorScopeResult*>(userdata1);
      out->completed = status == WGPUPopErrorScopeStatus_Success;
      out->type = type;
      out->message = toString(message);
    };
    callback.userdata1 = &result;
    WGPUFuture future = wgpuDevicePopErrorScope(device_, callback);
    EXPECT_TRUE(waitFor(instance_, future)) << "no answer to popErrorScope in time";
    return result;
  }

  // Waits until the queue has finished everything submitted so far.
  void finishQueue() {
    WGPUQueueWorkDoneCallbackInfo callback = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*) {
      *static_cast<bool*>(userdata1) = status == WGPUQueueWorkDoneStatus_Success;
    };
    bool done = false;
    callback.userdata1 = &done;
    // Two checks are needed: the wait shows that an answer came, while done shows that the answer
    // was success.
    ASSERT_TRUE(waitFor(instance_, wgpuQueueOnSubmittedWorkDone(queue_, callback)))
        << "queue work not done in time";
    ASSERT_TRUE(done);
  }

  // The caller owns the module and releases it. Invalid WGSL is reported through an error scope or
  // the uncaptured error callback, not by a null result.
  WGPUShaderModule createWgslModule(std::string_view code) {
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = toView(code);
    WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    // The WGSL source is an extension struct, reached through the descriptor's chain pointer.
    desc.nextInChain = &wgsl.chain;
    return wgpuDeviceCreateShaderModule(device_, &desc);
  }

  WGPUInstance instance_ = nullptr;
  WGPUAdapter adapter_ = nullptr;
  WGPUDevice device_ = nullptr;
  WGPUQueue queue_ = nullptr;
  std::string adapterMessage_;
  std::string deviceMessage_;
  // A test that provokes an uncaptured error on purpose must clear this before TearDown looks at
  // it.
  std::vector<std::string> uncapturedErrors_;
};

}  // namespace tovarin::webgpu_test
