#pragma once

// Everything one render device owns. The device holds its context by unique ownership; every other
// render-layer object (buffers, textures, swapchains, command buffers, descriptor builders, the
// blitter) keeps a plain reference to it. Because the context is separate from the device object, a
// lost device can be replaced in place: the new device's context moves into the existing
// `rhi::RenderDevice`.
//
// Threads: the caches, rings and garbage lists take no lock; a device is used by one thread at a
// time. `queueLock` serialises queue submissions and queue buffer writes across threads.

#include "rhi/Blitter.h"
#include "rhi/DebugCallback.h"
#include "rhi/DescriptorSet.h"
#include "rhi/DeviceLimits.h"
#include "rhi/GarbageCollector.h"
#include "rhi/GpuHostContext.h"
#include "rhi/GpuWaitBounds.h"
#include "rhi/KeyFolding.h"
#include "rhi/PipelineLayout.h"
#include "rhi/PushDataRing.h"
#include "rhi/StagingRing.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <tsl/robin_map.h>
#include <tsl/robin_set.h>
#include <vector>

namespace rhi::detail {

template <class Value> using KeyedCache = tsl::robin_map<std::uint64_t, Value, KeyHash>;
using HandleSet = tsl::robin_set<std::uint64_t, KeyHash>; // handles as 64-bit keys, not owned

// Members in declaration order; destruction runs in reverse. The caches own one reference to each
// stored object; nothing is evicted from them during the life of the context.
struct DeviceContext {
    std::shared_ptr<GpuHostContext> hostContext;        // instance, adapter name, physical device info
    std::shared_ptr<DeviceCallbackState> callbackState; // the device's, may be null
    wgpu::Adapter adapter;
    wgpu::Device device;
    wgpu::Queue queue;
    DeviceFeatures features;
    DeviceLimits limits;

    KeyedCache<wgpu::BindGroupLayout> bindGroupLayoutCache;
    KeyedCache<PipelineLayout> pipelineLayoutCache;
    KeyedCache<wgpu::Sampler> samplerCache;
    wgpu::Sampler nearestClampSampler;           // null until first use
    KeyedCache<wgpu::BindGroup> emptyBindGroups; // keyed by layout handle
    DescriptorSetCache descriptorSetCache;
    StagingRing stagingRing;
    PushDataRing pushDataRing;
    HandleSet pushDataLayouts;
    HandleSet pushDataOnlyLayouts;
    KeyedCache<std::vector<std::uint32_t>> layoutBindings; // layout handle -> sorted binding numbers
    KeyedCache<wgpu::BindGroup> pushDataOnlyBindGroups;    // keyed by layout handle
    GarbageCollector garbage;
    std::unique_ptr<Blitter> blitter; // may be null
    std::uint64_t bufferBytes = 0;  // nothing in the render layer adds to it yet
    std::uint64_t textureBytes = 0; // nothing in the render layer adds to it yet
    std::mutex queueLock;
};

// Waits until the queue has finished the work submitted so far, in 10 ms slices that pump the
// instance; returns early (without an error) once the device is lost, and loses the device when
// its bound (GpuWait::queueIdle) passes first.
void waitForQueueIdle(DeviceContext& context);

// A wait on this device's work passed its bound: the device is lost for its owner (see
// declareDeviceLost); a context without callback state has nobody to tell.
void loseDeviceAfterWait(DeviceContext& context, GpuWait wait);

// The nearest-filtering, clamp-to-edge sampler of the context, made on first use. The handle stays
// valid while the context lives.
[[nodiscard]] WGPUSampler getNearestClampSampler(DeviceContext& context);

} // namespace rhi::detail
