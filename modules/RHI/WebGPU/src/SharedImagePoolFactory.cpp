/*
 * Builds a shared-image pool for a guest and a compositor device once both are known to be able to
 * share textures. Each device is traced back to its adapter and instance: the instance must be
 * this host's own, the adapter must match the selected one, and both must run on one back end that
 * has a shared-image specification. The pool is constructed after the last check, so a refused
 * call leaves nothing behind.
 */
#include "rhi/GpuHost.h"
#include "rhi/SharedImagePool.h"

#include <stdexcept>

namespace rhi {

namespace {

struct DeviceAdapter {
    wgpu::Adapter adapter;
    wgpu::Instance instance;
};

// The result owns both handles; a device without an adapter yields an empty instance, which the
// caller rejects.
DeviceAdapter adapterOf(const wgpu::Device& device) {
    DeviceAdapter result;
    result.adapter = wgpu::Adapter::acquire(wgpuDeviceGetAdapter(device.get()));
    if (result.adapter) {
        result.instance = wgpu::Instance::acquire(wgpuAdapterGetInstance(result.adapter.get()));
    }
    return result;
}

struct AdapterMatch {
    bool matches = false;
    wgpu::BackendType backend = WGPUBackendType_Undefined;
};

// A failed info query leaves `matches` false, so an adapter that cannot describe itself counts as
// the wrong one.
AdapterMatch matchAdapter(const AdapterCapabilities& capabilities, const wgpu::Adapter& adapter) {
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    AdapterMatch result;
    if (wgpuAdapterGetInfo(adapter.get(), &info) == WGPUStatus_Success) {
        result.matches = detail::matchesSelectedAdapter(capabilities, info);
        result.backend = info.backendType;
    }
    // The library owns the strings in `info`, so just the verdict and the plain back-end value
    // leave the function.
    wgpuAdapterInfoFreeMembers(info);
    return result;
}

} // namespace

std::unique_ptr<SharedImagePool>
GpuHost::createSharedImagePool(const wgpu::Device& guest, const wgpu::Device& compositor,
                               SharedImagePoolDescriptor descriptor,
                               std::function<void(std::string)> errorSink) const {
    if (!guest || !compositor) {
        throw std::invalid_argument("Shared-image devices are required");
    }
    const DeviceAdapter guestAdapter = adapterOf(guest);
    const DeviceAdapter compositorAdapter = adapterOf(compositor);
    for (const DeviceAdapter* adapter : {&guestAdapter, &compositorAdapter}) {
        if (!adapter->instance || adapter->instance.get() != context_->instance.get()) {
            throw std::invalid_argument("Shared-image devices must belong to this GpuHost");
        }
    }
    const AdapterMatch guestMatch = matchAdapter(context_->capabilities, guestAdapter.adapter);
    const AdapterMatch compositorMatch = matchAdapter(context_->capabilities, compositorAdapter.adapter);
    if (!guestMatch.matches || !compositorMatch.matches) {
        throw std::invalid_argument("Shared-image devices must use the selected physical adapter");
    }
    // From here on one back-end value stands for both devices.
    if (guestMatch.backend != compositorMatch.backend) {
        throw std::invalid_argument("Shared-image devices must use the same WebGPU backend");
    }
    if (detail::sharedImageBackendSpecification(guestMatch.backend) == nullptr) {
        throw std::runtime_error(
            "External shared-image presentation is not implemented for this WebGPU backend");
    }
    return std::make_unique<SharedImagePool>(guest, compositor, guestMatch.backend, descriptor,
                                             std::move(errorSink));
}

} // namespace rhi
