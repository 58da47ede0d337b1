/*
 * Owns a WebGPU device together with its queue, caches and per-frame resources, and controls how
 * they are created, waited on and torn down. Nearly all state sits in one context object, which
 * adopt can move whole from one RenderDevice to another; that is how the public constructor and
 * replaceDevice work. Callback state is shared between the device object and the context, and
 * tells whether the device was lost. Teardown silences callbacks first, waits for the queue if the
 * device is still live, then frees resources before the context. Renderer-only resources are added
 * separately by initializeRendererSupport.
 */
#include "rhi/RenderDevice.h"

#include "rhi/FutureWait.h"
#include "rhi/GpuHost.h"
#include "rhi/InstancePumpGuard.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace dawn::native {
// The library's own entry point (no public header): drops its upload ring and the device memory
// it keeps for reuse once the work that used them has completed.
void ReduceMemoryUsage(WGPUDevice device);
} // namespace dawn::native

namespace rhi {

namespace {

constexpr std::size_t kRendererCacheReservation = 100;

WGPUFilterMode filterMode(std::int32_t code) {
    return code == 1 ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
}

WGPUMipmapFilterMode mipmapFilterMode(std::int32_t code) {
    return code == 1 ? WGPUMipmapFilterMode_Linear : WGPUMipmapFilterMode_Nearest;
}

WGPUAddressMode addressMode(AddressMode mode) {
    switch (static_cast<std::int32_t>(mode)) {
    case 0:
        return WGPUAddressMode_Repeat;
    case 1:
        return WGPUAddressMode_MirrorRepeat;
    default:
        return WGPUAddressMode_ClampToEdge;
    }
}

WGPUCompareFunction compareFunction(const std::optional<CompareOp>& op) {
    if (!op) {
        // Undefined makes an ordinary sampler; any other value makes a comparison sampler, so a
        // missing op must not become Never.
        return WGPUCompareFunction_Undefined;
    }
    switch (static_cast<std::int32_t>(*op)) {
    case 1:
        return WGPUCompareFunction_Less;
    case 2:
        return WGPUCompareFunction_Equal;
    case 3:
        return WGPUCompareFunction_LessEqual;
    case 4:
        return WGPUCompareFunction_Greater;
    case 5:
        return WGPUCompareFunction_NotEqual;
    case 6:
        return WGPUCompareFunction_GreaterEqual;
    case 7:
        return WGPUCompareFunction_Always;
    default:
        return WGPUCompareFunction_Never; // 0, and any value outside 0 to 7
    }
}

std::uint64_t widen(std::int32_t value) {
    // Sign-extends first, so -1 becomes a key part with all 64 bits set.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

// Truncates towards zero; values outside the 32-bit range (and NaN) saturate instead of overflowing.
std::int32_t truncateLod(float lod) {
    // Converting NaN or an out-of-range float to an integer is undefined behaviour, so these cases
    // are answered before the cast.
    if (std::isnan(lod)) {
        return 0;
    }
    // As a float this constant rounds to 2147483648, so the largest float that gets past the test
    // still fits in 32 bits.
    if (lod >= 2147483647.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (lod <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(lod);
}

DeviceLimits copyLimits(const WGPULimits& limits) {
    DeviceLimits copy;
    copy.maxTextureDimension1D = limits.maxTextureDimension1D;
    copy.maxTextureDimension2D = limits.maxTextureDimension2D;
    copy.maxTextureDimension3D = limits.maxTextureDimension3D;
    copy.maxTextureArrayLayers = limits.maxTextureArrayLayers;
    copy.maxBindGroups = limits.maxBindGroups;
    copy.maxUniformBufferBindingSize = limits.maxUniformBufferBindingSize;
    copy.maxStorageBufferBindingSize = limits.maxStorageBufferBindingSize;
    copy.maxBufferSize = limits.maxBufferSize;
    copy.minUniformBufferOffsetAlignment = limits.minUniformBufferOffsetAlignment;
    copy.minStorageBufferOffsetAlignment = limits.minStorageBufferOffsetAlignment;
    copy.maxColorAttachments = limits.maxColorAttachments;
    copy.maxColorAttachmentBytesPerSample = limits.maxColorAttachmentBytesPerSample;
    copy.maxComputeInvocationsPerWorkgroup = limits.maxComputeInvocationsPerWorkgroup;
    return copy;
}

// Ignores the status: waitForQueueIdle learns the outcome by waiting on the future, but the
// request still carries a callback.
void noWorkDoneCallback(WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}

} // namespace

namespace detail {

// Folds the sampler settings in a fixed order into the key that getSampler uses for its cache. A
// new field that affects samplerDescriptor must be folded in here too, or differing samplers would
// share an entry.
std::uint64_t samplerKey(const SamplerInfo& info) {
    std::uint64_t key = 0;
    key = foldKey(key, widen(info.magFilter));
    key = foldKey(key, widen(info.minFilter));
    key = foldKey(key, widen(info.mipmapFilter));
    key = foldKey(key, widen(static_cast<std::int32_t>(info.addressModeU)));
    key = foldKey(key, widen(static_cast<std::int32_t>(info.addressModeV)));
    key = foldKey(key, widen(static_cast<std::int32_t>(info.addressModeW)));
    // A presence flag goes in before each optional value, so an absent one differs from a present
    // zero. For compareOp, absent folds 0, 0 while code 0 folds 1, 0.
    key = foldKey(key, info.maxAnisotropy ? 1 : 0);
    key = foldKey(
        key, info.maxAnisotropy ? static_cast<std::uint64_t>(std::hash<float>{}(*info.maxAnisotropy)) : 0);
    key = foldKey(key, info.compareOp ? 1 : 0);
    key = foldKey(key, info.compareOp ? widen(static_cast<std::int32_t>(*info.compareOp)) : 0);
    key = foldKey(key, widen(truncateLod(info.minLod)));
    key = foldKey(key, widen(truncateLod(info.maxLod)));
    key = foldKey(key, widen(info.tag));
    return key;
}

WGPUSamplerDescriptor samplerDescriptor(const SamplerInfo& info) {
    WGPUSamplerDescriptor descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
    descriptor.addressModeU = addressMode(info.addressModeU);
    descriptor.addressModeV = addressMode(info.addressModeV);
    descriptor.addressModeW = addressMode(info.addressModeW);
    descriptor.magFilter = filterMode(info.magFilter);
    descriptor.minFilter = filterMode(info.minFilter);
    descriptor.mipmapFilter = mipmapFilterMode(info.mipmapFilter);
    descriptor.lodMinClamp = info.minLod;
    descriptor.lodMaxClamp = info.maxLod;
    descriptor.compare = compareFunction(info.compareOp);
    descriptor.maxAnisotropy = 1;
    const bool allLinear = info.magFilter == 1 && info.minFilter == 1 && info.mipmapFilter == 1;
    // WebGPU rejects anisotropy above 1 unless all three filters are linear, so the request is
    // dropped otherwise. NaN is excluded because clamp would pass it on to the integer cast. A
    // request of 20 becomes 16, 0.5 becomes 1, and 4.7 is cut to 4.
    if (info.maxAnisotropy && allLinear && !std::isnan(*info.maxAnisotropy)) {
        descriptor.maxAnisotropy = static_cast<std::uint16_t>(std::clamp(*info.maxAnisotropy, 1.0f, 16.0f));
    }
    return descriptor;
}

// Blocks until the work submitted so far has completed, the device is lost, or the time bound runs
// out. A timeout is turned into a device loss, so callers get no result and can check isDeviceLost
// afterwards.
void waitForQueueIdle(DeviceContext& context) {
    const auto lost = [&] { return context.callbackState && deviceWasLost(*context.callbackState); };
    if (lost()) {
        return;
    }
    WGPUQueueWorkDoneCallbackInfo callback = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    // In this mode the callback can run only from within a wait on the instance, not from event
    // processing or another thread at an arbitrary time.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = noWorkDoneCallback;
    const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(context.queue.get(), callback);
    // The loss test is passed along so that the wait can also take account of a device that is
    // lost while it runs.
    if (waitForFuture(context.hostContext->instance, future, gpuWaitBound(GpuWait::queueIdle), lost) ==
        FutureWaitResult::TimedOut) {
        loseDeviceAfterWait(context, GpuWait::queueIdle);
    }
}

void loseDeviceAfterWait(DeviceContext& context, GpuWait wait) {
    const GpuWaitBound& row = gpuWaitRow(wait);
    // The bound is converted to fractional seconds for the text: 2500 ms reads as 2.5 s.
    const std::string message = fmt::format("the {} did not end within {:g} s", row.name,
                                            std::chrono::duration<double>(gpuWaitBound(wait)).count());
    spdlog::error("[WebGPU] {}: the device is lost", message);
    // Recording the loss in the shared state is what makes isDeviceLost return true and later
    // waits return at once.
    if (context.callbackState) {
        declareDeviceLost(*context.callbackState, message);
    }
}

// Created on first use and then kept in the context, which owns it; the returned handle is
// borrowed. Filters and address modes are left at the descriptor's defaults, which WebGPU resolves
// to nearest and clamp-to-edge.
WGPUSampler getNearestClampSampler(DeviceContext& context) {
    if (!context.nearestClampSampler) {
        WGPUSamplerDescriptor descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
        descriptor.lodMinClamp = 0.0f;
        descriptor.lodMaxClamp = 32.0f;
        descriptor.compare = WGPUCompareFunction_Undefined;
        descriptor.maxAnisotropy = 1;
        context.nearestClampSampler =
            wgpu::Sampler::acquire(wgpuDeviceCreateSampler(context.device.get(), &descriptor));
    }
    return context.nearestClampSampler.get();
}

} // namespace detail

// Takes over an already created adapter and device. The callback state is copied into the member
// first and moved into the context afterwards, so both refer to the same object.
RenderDevice::RenderDevice(std::shared_ptr<detail::GpuHostContext> hostContext, wgpu::Adapter adapter,
                           wgpu::Device device, std::shared_ptr<detail::DeviceCallbackState> callbackState)
    : callbackState_(callbackState), context_(std::make_unique<detail::DeviceContext>()) {
    detail::DeviceContext& context = *context_;
    context.hostContext = std::move(hostContext);
    context.callbackState = std::move(callbackState);
    context.adapter = std::move(adapter);
    context.device = std::move(device);
    // wgpuDeviceGetQueue returns a reference the caller owns, so acquire takes it over without
    // adding another.
    context.queue = wgpu::Queue::acquire(wgpuDeviceGetQueue(context.device.get()));

    const WGPUDevice handle = context.device.get();
    context.features.depth32FloatStencil8 =
        wgpuDeviceHasFeature(handle, WGPUFeatureName_Depth32FloatStencil8);
    context.features.float32Filterable = wgpuDeviceHasFeature(handle, WGPUFeatureName_Float32Filterable);
    context.features.rg11b10UfloatRenderable =
        wgpuDeviceHasFeature(handle, WGPUFeatureName_RG11B10UfloatRenderable);
    context.features.dualSourceBlending = wgpuDeviceHasFeature(handle, WGPUFeatureName_DualSourceBlending);
    context.features.depthClipControl = wgpuDeviceHasFeature(handle, WGPUFeatureName_DepthClipControl);

    WGPULimits limits = WGPU_LIMITS_INIT;
    (void)wgpuDeviceGetLimits(handle, &limits);
    context.limits = copyLimits(limits);
}

// Builds a device through a temporary host and takes over its contents. The host may go before
// adopt runs, because the context holds its own shared pointer to the host context.
RenderDevice::RenderDevice(DeviceErrorCallbacks callbacks) {
    std::unique_ptr<RenderDevice> made;
    {
        GpuHost host;
        made = host.createDevice(std::move(callbacks));
    }
    adopt(*made);
}

RenderDevice::RenderDevice() : RenderDevice(DeviceErrorCallbacks{}) {}

RenderDevice::~RenderDevice() {
    releaseDevice();
    context_.reset();
    callbackState_.reset();
}

RenderDevice::operator bool() const {
    // Does not look at the callback state: a lost device that was not destroyed still tests true.
    // Code that needs a usable device must check isDeviceLost as well.
    return context_ && context_->device && !released_;
}

bool RenderDevice::isDeviceLost() const {
    // A destroyed, released or moved-from device counts as lost, since each of these sets
    // released_.
    return released_ || (callbackState_ && detail::deviceWasLost(*callbackState_));
}

std::string RenderDevice::getName() const {
    if (!context_ || !context_->hostContext) {
        return {};
    }
    return "WebGPU (" + context_->hostContext->adapterName + ")";
}

PhysicalDeviceInfo RenderDevice::getPhysicalDeviceInfo() const {
    if (!context_ || !context_->hostContext) {
        return {};
    }
    return context_->hostContext->physicalDeviceInfo;
}

const DeviceLimits& RenderDevice::getDeviceLimits() const {
    if (!context_) {
        // A reference into the context is returned, so there is no empty value to fall back on.
        // That reference ends with the context, for example on replaceDevice.
        throw std::runtime_error("Render device has no device context");
    }
    return context_->limits;
}

const DeviceFeatures& RenderDevice::getDeviceFeatures() const {
    if (!context_) {
        throw std::runtime_error("Render device has no device context");
    }
    return context_->features;
}

wgpu::Instance RenderDevice::getWGPUInstance() const {
    if (!context_ || !context_->hostContext) {
        return {};
    }
    return context_->hostContext->instance;
}

wgpu::Device RenderDevice::getWGPUDevice() const {
    return context_ ? context_->device : wgpu::Device{};
}

wgpu::Queue RenderDevice::getWGPUQueue() const {
    return context_ ? context_->queue : wgpu::Queue{};
}

std::string RenderDevice::getMemoryStats() const {
    constexpr double kMiB = 1048576.0;
    const std::uint64_t buffers = context_ ? context_->bufferBytes : 0;
    const std::uint64_t textures = context_ ? context_->textureBytes : 0;
    // 1572864 bytes print as 1.50 MiB; without a context both figures are zero.
    return fmt::format("buffers: {:.2f} MiB, textures: {:.2f} MiB", static_cast<double>(buffers) / kMiB,
                       static_cast<double>(textures) / kMiB);
}

// Returns a borrowed handle that the context's cache keeps alive; callers must not release it.
// Without a device the result is null.
WGPUSampler RenderDevice::getSampler(const SamplerInfo& info) {
    if (!context_ || !context_->device) {
        return nullptr;
    }
    const std::uint64_t key = detail::samplerKey(info);
    auto& cache = context_->samplerCache;
    if (auto found = cache.find(key); found != cache.end()) {
        return found->second.get();
    }
    const WGPUSamplerDescriptor descriptor = detail::samplerDescriptor(info);
    wgpu::Sampler sampler =
        wgpu::Sampler::acquire(wgpuDeviceCreateSampler(context_->device.get(), &descriptor));
    // Read before the move below, which leaves the local sampler empty.
    const WGPUSampler handle = sampler.get();
    cache.emplace(key, std::move(sampler));
    return handle;
}

// Advances the frame-based bookkeeping. frameCount is the number of frames that may be in flight;
// the rings and the garbage list use the same value so that they agree on what the GPU may still
// read.
void RenderDevice::stepGarbage(std::uint8_t frameCount) {
    if (!context_) {
        return;
    }
    context_->garbage.step(frameCount);
    context_->stagingRing.step(frameCount);
    context_->pushDataRing.step(frameCount);
    context_->descriptorSetCache.step();
}

void RenderDevice::waitIdle() {
    if (released_ || isDeviceLost() || !context_ || !context_->device) {
        return;
    }
    detail::waitForQueueIdle(*context_);
}

void RenderDevice::releaseIdleMemory() {
    if (released_ || isDeviceLost() || !context_ || !context_->device) {
        return;
    }
    // Must come before the zero-frame steps below, which give up the usual delay that protects
    // resources still used by the GPU.
    detail::waitForQueueIdle(*context_);
    // Nothing is in flight: everything waiting out its frames can go at once.
    context_->garbage.step(0);
    context_->stagingRing.step(0);
    dawn::native::ReduceMemoryUsage(context_->device.get());
}

void RenderDevice::destroy() {
    if (!context_ || !context_->device || released_) {
        return;
    }
    // Marks the device as unusable but keeps the context, whose objects are freed later by
    // releaseDevice. The flag also turns a second call into a no-op and makes releaseBody skip its
    // wait.
    released_ = true;
    wgpuDeviceDestroy(context_->device.get());
}

void RenderDevice::releaseDevice() {
    if (callbackState_) {
        // Done before any teardown, and even when there is no device left to release.
        detail::quiesceDeviceCallbacks(*callbackState_);
    }
    if (context_ && context_->device) {
        releaseBody();
    }
}

// Requires a context with a device. The order matters: wait for the GPU, drop the objects that
// were made from the device, then drop the context that holds the device itself.
void RenderDevice::releaseBody() {
    // A lost or destroyed device has no work worth waiting for.
    if (!released_ && !isDeviceLost()) {
        detail::waitForQueueIdle(*context_);
    }
    context_->blitter.reset();
    context_->garbage.clear();
    context_->stagingRing.reset();
    // The ring is created only by initializeRendererSupport, so without it there is nothing to
    // report or reset. The log line must precede the reset, which zeroes the high-water mark.
    if (rendererSupport_) {
        spdlog::info("PushDataRing high-water: {} / {} bytes per in-flight window.",
                     context_->pushDataRing.getHighWater(), context_->pushDataRing.getCapacity());
        context_->pushDataRing.reset();
    }
    context_.reset();
    callbackState_.reset();
    rendererSupport_ = false;
    released_ = true;
}

void RenderDevice::replaceDevice(std::unique_ptr<RenderDevice> replacement) {
    // Checked before the release, so a rejected replacement leaves the current device untouched.
    // Both tests are needed because the bool conversion does not notice a loss.
    if (!replacement || !*replacement || replacement->isDeviceLost()) {
        throw std::invalid_argument("Replacement render device must be live");
    }
    releaseDevice();
    // Renderer support comes over with the replacement: if that device never had it,
    // initializeRendererSupport has to be called again.
    adopt(*replacement);
}

// Moves everything out of other and leaves it marked as released with null pointers, so its
// destructor finds nothing to tear down. Whatever this object held must have been released
// beforehand.
void RenderDevice::adopt(RenderDevice& other) {
    callbackState_ = std::move(other.callbackState_);
    context_ = std::move(other.context_);
    rendererSupport_ = std::exchange(other.rendererSupport_, false);
    released_ = std::exchange(other.released_, true);
}

// Repeated calls do nothing once it has succeeded, until the device is released or replaced.
void RenderDevice::initializeRendererSupport() {
    if (rendererSupport_ || !context_) {
        return;
    }
    // The maximum keeps the request from falling below what the cache already holds, as layouts
    // may have been cached before this call.
    context_->bindGroupLayoutCache.reserve(
        std::max(kRendererCacheReservation, context_->bindGroupLayoutCache.size()));
    context_->pipelineLayoutCache.reserve(
        std::max(kRendererCacheReservation, context_->pipelineLayoutCache.size()));
    context_->samplerCache.reserve(std::max(kRendererCacheReservation, context_->samplerCache.size()));
    context_->pushDataRing.create(*context_);
    context_->blitter = std::make_unique<detail::Blitter>(*context_);
    // Set last, so an exception from a step above leaves the flag false and a later call tries
    // again.
    rendererSupport_ = true;
}

} // namespace rhi
