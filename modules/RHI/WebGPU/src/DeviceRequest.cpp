/*
 * Requests WebGPU devices from the host's adapter, either with a completion callback or as a
 * blocking call. requestDevice gathers what the library reads by pointer into one heap-allocated
 * RequestState, fills the descriptor from it and hands a reference to the completion, which builds
 * the RenderDevice and passes the result on. createDevice picks the main device's features and
 * limits, runs requestDevice on another thread and then pumps or waits until the result slot is
 * filled. One deadline bounds both halves of that wait.
 */
#include "rhi/DeviceRequest.h"

#include "DeviceRequestState.h"
#include "LibraryCallWithin.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuHost.h"
#include "rhi/GpuWaitBounds.h"
#include "rhi/InstancePumpGuard.h"
#include "rhi/ReadbackOwners.h"
#include "rhi/RenderDevice.h"
#include "rhi/SharedImageBackendSpecification.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <os/NativeFile.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <thread>

// Exported by the linked library (C++ interface of its native part): the toggles a device uses.
namespace dawn::native {
std::vector<const char*> GetTogglesUsed(WGPUDevice device);
}

namespace rhi {

namespace {

constexpr const char* kMainDeviceLabel = "Pellam Games renderer device";
// Host-mapped buffers let a CPU device copy frames straight into the window's shared segment.
constexpr std::array<wgpu::FeatureName, 7> kMainDeviceOptionalFeatures = {
    WGPUFeatureName_Float32Filterable,  WGPUFeatureName_RG11B10UfloatRenderable,
    WGPUFeatureName_DualSourceBlending, WGPUFeatureName_DepthClipControl,
    WGPUFeatureName_TimestampQuery,     WGPUFeatureName_ImplicitDeviceSynchronization,
    WGPUFeatureName_HostMappedPointer};

// Compares the text, since equal toggle names from the library and from this code need not share
// an address.
bool contains(const std::vector<const char*>& names, const char* name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* candidate) { return std::strcmp(candidate, name) == 0; });
}

void logDeviceToggles(const RenderDevice& device, const detail::GpuHostContext& hostContext,
                      const std::string& label) {
    const bool d3d12 = hostContext.backend == WGPUBackendType_D3D12;
    if (!d3d12 && !hostContext.fastPath) {
        return;
    }
    // Asks the finished device rather than the request, because a requested toggle may not have
    // taken effect.
    const std::vector<const char*> used = dawn::native::GetTogglesUsed(device.getWGPUDevice().get());
    if (d3d12) {
        const bool dxc = contains(used, "use_dxc");
        spdlog::info("WebGPU D3D12 device '{}': shader compiler={}", label, dxc ? "DXC" : "FXC");
        if (!dxc) {
            spdlog::warn("WebGPU D3D12 adapter uses legacy FXC; DXC requires Shader Model 6.0");
        }
    }
    if (hostContext.fastPath) {
        spdlog::info("WebGPU fast path device '{}': active toggles [{}]", label,
                     detail::joinToggleNames(used));
        for (const char* toggle : detail::fastPathDeviceToggles()) {
            if (!contains(used, toggle)) {
                spdlog::warn("WebGPU fast path toggle '{}' did not take on device '{}'", toggle, label);
            }
        }
    }
}

void onRequestDeviceCompleted(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
                              void* userdata1, void*) {
    // The completion's reference to the request state; dropped when this returns.
    std::unique_ptr<std::shared_ptr<detail::RequestState>> record(
        static_cast<std::shared_ptr<detail::RequestState>*>(userdata1));
    detail::RequestState& state = **record;
    // Moved out of the shared state, so the handler and what it captures end with this call even
    // if another reference to the state remains.
    std::function<void(DeviceRequestResult)> onComplete = std::move(state.onComplete);
    // Takes over the reference the callback receives, so a device that arrives with a failing
    // status is released on return.
    wgpu::Device owned = wgpu::Device::acquire(device);

    DeviceRequestResult result;
    result.status = detail::deviceRequestStatus(status, owned != nullptr);
    if (result.status == kDeviceRequestSucceeded) {
        // Success empties the state of its adapter and callback state; the host context is not
        // moved, because the toggle log below still reads it.
        result.device = std::make_unique<RenderDevice>(state.hostContext, std::move(state.adapter),
                                                       std::move(owned), std::move(state.callbackState));
        logDeviceToggles(*result.device, *state.hostContext, state.request.label);
    } else {
        result.message = toString(message);
    }
    if (onComplete) {
        onComplete(std::move(result));
    }
}

} // namespace

namespace detail {

// Returns a message when a shared-image feature is missing. nullopt means either that both
// features are now in the list or that the backend has no specification, in which case nothing is
// added.
std::optional<std::string> addPresentationFeatures(const AdapterCapabilities& capabilities,
                                                   std::vector<wgpu::FeatureName>& requiredFeatures) {
    const SharedImageBackendSpecification* backendSpec =
        sharedImageBackendSpecification(capabilities.backendType);
    if (backendSpec == nullptr) {
        return std::nullopt;
    }
    // Checks both features before adding either, so a refusal leaves requiredFeatures as it was
    // and the request can go on without them.
    for (const wgpu::FeatureName feature : {backendSpec->memoryFeature, backendSpec->fenceFeature}) {
        if (!capabilities.hasFeature(feature)) {
            return "Required " + std::string(backendSpec->name) + " presentation feature " +
                   std::to_string(static_cast<std::uint32_t>(feature)) + " is not supported.";
        }
    }
    for (const wgpu::FeatureName feature : {backendSpec->memoryFeature, backendSpec->fenceFeature}) {
        if (std::find(requiredFeatures.begin(), requiredFeatures.end(), feature) == requiredFeatures.end()) {
            requiredFeatures.push_back(feature);
        }
    }
    return std::nullopt;
}

// The descriptor points into state: the label, feature list, limits, chained structs and toggle
// names. The state must therefore stay where it is, with those members unchanged, until the
// request has been issued. Filling it again starts from a fresh descriptor and an empty toggle
// list.
void fillDeviceDescriptor(RequestState& state) {
    DeviceRequest& request = state.request;
    WGPUDeviceDescriptor& descriptor = state.descriptor;
    descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
    descriptor.label = toStringView(request.label);
    descriptor.requiredFeatureCount = request.requiredFeatures.size();
    descriptor.requiredFeatures =
        request.requiredFeatures.empty() ? nullptr : request.requiredFeatures.data();
    if (request.requiredLimits) {
        // Only the core limits go to the library; compatibility limits travel with the request.
        request.requiredLimits->nextInChain = nullptr;
        descriptor.requiredLimits = &*request.requiredLimits;
    }
    descriptor.defaultQueue.label = toStringView(request.defaultQueueLabel);

    const GpuHostContext& host = *state.hostContext;
    state.enabledToggleNames.clear();
    if (host.pipelineCache) {
        state.cacheDescriptor = host.pipelineCache->deviceDescriptor();
        // Each extension struct is put at the head of the chain. With all three present the
        // library walks toggles, then allocator control, then the pipeline cache.
        state.cacheDescriptor->chain.next = descriptor.nextInChain;
        descriptor.nextInChain = &state.cacheDescriptor->chain;
        const PipelineCacheStatistics stats = host.pipelineCache->written();
        spdlog::info("WebGPU pipeline cache device creation: dir='{}' entries={} bytes={}",
                     os::genericFilePathUtf8(host.pipelineCache->directory()), stats.entries, stats.bytes);
    } else {
        state.enabledToggleNames.push_back(kDisableBlobCacheToggle);
        spdlog::info("WebGPU pipeline cache device creation: disabled");
    }
    if (host.fastPath) {
        for (const char* toggle : fastPathDeviceToggles()) {
            state.enabledToggleNames.push_back(toggle);
        }
    }
    for (const std::string& toggle : request.enabledToggles) {
        // Borrows the characters of the strings in request.enabledToggles, which must outlive the
        // descriptor's use.
        state.enabledToggleNames.push_back(toggle.c_str());
    }

    // Keyed on the feature list, because the struct belongs to that feature; requestDevice adds
    // the feature before it calls this.
    if (std::find(request.requiredFeatures.begin(), request.requiredFeatures.end(),
                  wgpu::FeatureName(WGPUFeatureName_DawnDeviceAllocatorControl)) !=
        request.requiredFeatures.end()) {
        state.allocatorControl = WGPUDawnDeviceAllocatorControl(WGPU_DAWN_DEVICE_ALLOCATOR_CONTROL_INIT);
        state.allocatorControl->allocatorHeapBlockSize = kDeviceHeapBlockBytes;
        state.allocatorControl->chain.next = descriptor.nextInChain;
        descriptor.nextInChain = &state.allocatorControl->chain;
    }
    // Comes last because data() is taken here: a name pushed afterwards could move the array and
    // leave enabledToggles dangling.
    if (!state.enabledToggleNames.empty()) {
        state.togglesDescriptor = WGPUDawnTogglesDescriptor(WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT);
        state.togglesDescriptor->enabledToggleCount = state.enabledToggleNames.size();
        state.togglesDescriptor->enabledToggles = state.enabledToggleNames.data();
        state.togglesDescriptor->chain.next = descriptor.nextInChain;
        descriptor.nextInChain = &state.togglesDescriptor->chain;
    }
}

std::int32_t deviceRequestStatus(WGPURequestDeviceStatus status, bool hasDevice) {
    if (status == WGPURequestDeviceStatus_Success) {
        // A success status without a device counts as failed, so callers can rely on a device
        // whenever the status is kDeviceRequestSucceeded.
        return hasDevice ? kDeviceRequestSucceeded : kDeviceRequestFailed;
    }
    if (status == WGPURequestDeviceStatus_CallbackCancelled) {
        return kDeviceRequestCancelled;
    }
    return kDeviceRequestFailed;
}

} // namespace detail

void GpuHost::requestDevice(DeviceRequest request, DeviceErrorCallbacks callbacks,
                            std::function<void(DeviceRequestResult)> onComplete, wgpu::Future* future) const {
    if (!onComplete) {
        throw std::invalid_argument("WebGPU device completion callback is required");
    }
    // A WaitAny-only completion runs inside a wait on its future, so without the future it could
    // never arrive.
    if (request.waitAny && future == nullptr) {
        throw std::invalid_argument("WaitAny device request requires a future output");
    }

    // AD-HOC: an adapter without the shared-image features still gets its device (lavapipe, the CPU
    // driver of GPU-less machines, exports no semaphores); such a device cannot share images, and the
    // shared-image back end refuses it when asked.
    if (std::optional<std::string> missing =
            detail::addPresentationFeatures(context_->capabilities, request.requiredFeatures)) {
        spdlog::warn("WebGPU device '{}' is requested without shared images: {}", request.label, *missing);
    }

    // Requested wherever the adapter offers it, so that fillDeviceDescriptor sets the heap block
    // size; it must be in the list before that call.
    constexpr auto kAllocatorControl = wgpu::FeatureName(WGPUFeatureName_DawnDeviceAllocatorControl);
    if (context_->capabilities.hasFeature(kAllocatorControl) &&
        std::find(request.requiredFeatures.begin(), request.requiredFeatures.end(), kAllocatorControl) ==
            request.requiredFeatures.end()) {
        request.requiredFeatures.push_back(kAllocatorControl);
    }
    auto state = std::make_shared<detail::RequestState>();
    state->hostContext = context_;
    // The request moves in before the descriptor is filled, as the descriptor keeps pointers to
    // its strings and vectors.
    state->request = std::move(request);
    state->callbackState = detail::makeDeviceCallbackState(std::move(callbacks));
    state->onComplete = std::move(onComplete);
    state->adapter = context_->adapter;

    detail::fillDeviceDescriptor(*state);
    // waitAny also lets the loss callback run spontaneously, so reporting a loss does not depend
    // on someone pumping events.
    detail::setupDebugCallbacks(state->descriptor, state->callbackState, state->request.waitAny);

    WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    // waitAny takes precedence over answerAtOnce. AllowSpontaneous lets the completion run on an
    // arbitrary thread, even before wgpuAdapterRequestDevice returns; AllowProcessEvents holds it
    // until a pump or a wait.
    callback.mode = state->request.waitAny        ? WGPUCallbackMode_WaitAnyOnly
                    : state->request.answerAtOnce ? WGPUCallbackMode_AllowSpontaneous
                                                  : WGPUCallbackMode_AllowProcessEvents;
    callback.callback = onRequestDeviceCompleted;
    // The completion frees this allocation; the local reference keeps the descriptor alive through
    // the call even if the completion has already run.
    callback.userdata1 = new std::shared_ptr<detail::RequestState>(state);
    const WGPUFuture issued = wgpuAdapterRequestDevice(state->adapter.get(), &state->descriptor, callback);
    if (future != nullptr) {
        *future = issued;
    }
}

std::unique_ptr<RenderDevice> GpuHost::createDevice() const {
    return createDevice(DeviceErrorCallbacks{});
}

std::unique_ptr<RenderDevice> GpuHost::createDevice(DeviceErrorCallbacks callbacks) const {
    // Written by whichever thread runs the completion (another thread's pump where this one may not
    // pump), read by this one.
    struct ResultSlot {
        std::mutex mutex;
        std::optional<DeviceRequestResult> result;
        bool ready() {
            std::lock_guard lock(mutex);
            return result.has_value();
        }
    };
    // Shared with the completion, which may still write to it after this call has timed out and
    // thrown.
    auto slot = std::make_shared<ResultSlot>();
    const AdapterCapabilities& capabilities = context_->capabilities;

    DeviceRequest request;
    request.label = kMainDeviceLabel;
    request.requiredLimits = capabilities.limits;
    request.compatibilityLimits = capabilities.compatibilityLimits;
    request.waitAny = false;
    // Checked here so that the error names the missing feature before a request is made.
    if (!capabilities.hasFeature(WGPUFeatureName_Depth32FloatStencil8)) {
        throw std::runtime_error(
            "Required WebGPU device feature " +
            std::to_string(static_cast<std::uint32_t>(WGPUFeatureName_Depth32FloatStencil8)) +
            " is not supported.");
    }
    request.requiredFeatures.push_back(WGPUFeatureName_Depth32FloatStencil8);
    // WebGPU enables features on request, so each optional one the adapter has must be listed.
    // Absence is not an error; for Float32Filterable it is logged, since the failure would
    // otherwise show up later, at validation.
    for (const wgpu::FeatureName feature : kMainDeviceOptionalFeatures) {
        if (capabilities.hasFeature(feature)) {
            request.requiredFeatures.push_back(feature);
        } else if (feature == WGPUFeatureName_Float32Filterable) {
            spdlog::warn(
                "WebGPU adapter lacks Float32Filterable: binding a float32 texture to a filtering binding "
                "will fail validation");
        }
    }

    // The library makes the device inside the request's call, in the driver: the call runs on a
    // thread of its own, which owns the request, so that this wait ends at its bound. A device made
    // after it is destroyed with the slot's last share.
    const auto deadline = gpuWaitDeadline(GpuWait::hostDeviceRequest);
    const auto timedOut = [] {
        return std::runtime_error(fmt::format(
            "WebGPU device request did not complete within {:g} s; the adapter never answered (possible "
            "causes include a wedged driver or a missing GPU runtime library beside the executable)",
            std::chrono::duration<double>(gpuWaitBound(GpuWait::hostDeviceRequest)).count()));
    };
    struct Job {
        std::shared_ptr<detail::GpuHostContext> context;
        DeviceRequest request;
        DeviceErrorCallbacks callbacks;
    };
    // What the call needs moves into the job, including a reference to the host context, so the
    // thread can finish after this function has thrown and this GpuHost is gone.
    auto job = std::make_shared<Job>(Job{context_, std::move(request), std::move(callbacks)});
    const std::optional<wgpu::Future> issued =
        detail::callWithin<wgpu::Future>(deadline, "gpuhostdevice", [job, slot] {
            wgpu::Future made{};
            const GpuHost host(job->context);
            host.requestDevice(
                std::move(job->request), std::move(job->callbacks),
                [slot](DeviceRequestResult result) {
                    std::lock_guard lock(slot->mutex);
                    slot->result = std::move(result);
                },
                &made);
            return made;
        });
    // Empty means the call itself outlasted the deadline; it may still complete later, into a slot
    // nobody reads.
    if (!issued) {
        throw timedOut();
    }
    const wgpu::Future future = *issued;

    // The request completes inside a pump or inside a wait on its future (its callback mode allows
    // both). Where this thread may not pump, only another thread's pump can complete it, so the loop
    // only sleeps between looks.
    const wgpu::Instance& instance = context_->instance;
    // The slot is tested before the deadline, so a result that arrived during the last slice is
    // used even when time has run out.
    while (!slot->ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw timedOut();
        }
        if (instancePumpForbiddenOnThisThread()) {
            pumpInstance(instance); // skipped, and reported once
            std::this_thread::sleep_for(std::chrono::nanoseconds(detail::kWaitSliceNanoseconds));
            continue;
        }
        // The wait is cut into short slices so that the deadline, the slot and the pump each get a
        // turn.
        WGPUFutureWaitInfo info{future, WGPU_FALSE};
        const WGPUWaitStatus status =
            wgpuInstanceWaitAny(instance.get(), 1, &info, detail::kWaitSliceNanoseconds);
        // The wait may have run the completion itself, in which case another pump is not needed.
        if (slot->ready()) {
            break;
        }
        if (status != WGPUWaitStatus_TimedOut && status != WGPUWaitStatus_Success) {
            // A refused wait returns at once; keep the 10 ms pace instead of spinning.
            std::this_thread::sleep_for(std::chrono::nanoseconds(detail::kWaitSliceNanoseconds));
        }
        pumpInstance(instance);
        drainDawnReadbackOwners();
    }

    DeviceRequestResult result;
    {
        // The completion fills the slot under the same mutex, so this sees the whole result.
        std::lock_guard lock(slot->mutex);
        result = std::move(*slot->result);
    }
    if (result.status != kDeviceRequestSucceeded || !result.device) {
        throw std::runtime_error("Could not create WebGPU device: " + result.message);
    }
    // Runs on the calling thread after the device has arrived; the completion in requestDevice
    // does not make this call, so its other callers receive the device without it.
    result.device->initializeRendererSupport();
    return std::move(result.device);
}

} // namespace rhi
