/*
 * Holds what the platform backends for shared images have in common: default behaviour, the
 * factory and a check of imported memory. The defaults for guest access and for allocating,
 * importing and exporting backings refuse, so a platform overrides just what it supports, while
 * beginAccess and endAccess already do the plain WebGPU calls. Configuration and creation errors
 * are thrown; errors of single operations come back as results. createSharedImageBackend picks the
 * specification, checks both devices against it and only then builds the platform object.
 */
#include "rhi/SharedImageBackend.h"

#include <algorithm>
#include <fmt/format.h>
#include <stdexcept>
#include <utility>

namespace rhi {

// An identity counts as empty only when every field is zero, so a single set byte in a UUID or in
// the name is enough to make it non-empty. The default vulkanDeviceIdentity below returns a
// value-initialised one.
bool VulkanDeviceIdentity::empty() const {
    const auto zero = [](auto value) { return value == 0; };
    return std::all_of(deviceUUID.begin(), deviceUUID.end(), zero) &&
           std::all_of(driverUUID.begin(), driverUUID.end(), zero) && vendorID == 0 && deviceID == 0 &&
           std::all_of(deviceName.begin(), deviceName.end(), zero);
}

namespace detail {

// The members of the end-access state are allocated by the WebGPU library and must be freed
// exactly once; owned_ marks the one object that has to do it.
EndAccessState::~EndAccessState() {
    if (owned_) {
        wgpuSharedTextureMemoryEndAccessStateFreeMembers(state_);
    }
}

// Ownership moves with the flag. The source is reset as well, so it keeps no pointers to members
// that now belong to this object.
EndAccessState::EndAccessState(EndAccessState&& other) noexcept
    : state_(other.state_), owned_(std::exchange(other.owned_, false)) {
    other.state_ = WGPU_SHARED_TEXTURE_MEMORY_END_ACCESS_STATE_INIT;
}

// Frees what this object held before taking over the other state. The self-assignment test
// matters, because otherwise the members would be freed and then kept.
EndAccessState& EndAccessState::operator=(EndAccessState&& other) noexcept {
    if (this != &other) {
        if (owned_) {
            wgpuSharedTextureMemoryEndAccessStateFreeMembers(state_);
        }
        state_ = other.state_;
        owned_ = std::exchange(other.owned_, false);
        other.state_ = WGPU_SHARED_TEXTURE_MEMORY_END_ACCESS_STATE_INIT;
    }
    return *this;
}

void SharedImageBackend::configureVulkanGuest() {
    throw std::runtime_error("Vulkan guest access requires Vulkan");
}

VulkanDeviceIdentity SharedImageBackend::vulkanDeviceIdentity() const {
    return {};
}

SharedImageResult<void> SharedImageBackend::beginVulkanAccess(BackendSlot&,
                                                              const std::function<bool(const GuestVulkanAccess&)>&,
                                                              std::span<const wgpu::SharedFence>,
                                                              std::span<const std::uint64_t>) {
    return sharedImageFailure("Vulkan guest access requires Vulkan");
}

SharedImageResult<wgpu::SharedFence> SharedImageBackend::endVulkanAccess(BackendSlot&) {
    return sharedImageFailure("Vulkan guest access requires Vulkan");
}

void SharedImageBackend::configureD3D11Guest() {
    throw std::runtime_error("D3D11 shared-image access requires the D3D12 backend");
}

std::optional<std::uint64_t> SharedImageBackend::d3d11AdapterLuid() const {
    return std::nullopt;
}

SharedImageResult<void*> SharedImageBackend::beginD3D11Access(BackendSlot&, void*, std::span<const wgpu::SharedFence>,
                                                              std::span<const std::uint64_t>) {
    return sharedImageFailure("D3D11 shared-image access is unavailable");
}

SharedImageResult<wgpu::SharedFence> SharedImageBackend::endD3D11Access(BackendSlot&) {
    return sharedImageFailure("D3D11 shared-image access is unavailable");
}

// The broker operations from here to exportBacking fail with a message instead of throwing, so a
// backend without them can still be used for the rest.
SharedImageResult<std::unique_ptr<PlatformBacking>> SharedImageBackend::allocateBacking(const SharedImageDescription&,
                                                                                        std::string_view) {
    return sharedImageFailure("shared-image broker allocation is not implemented for this backend");
}

SharedImageResult<wgpu::SharedTextureMemory> SharedImageBackend::importBacking(const wgpu::Device&, PlatformBacking&,
                                                                               std::string_view) {
    return sharedImageFailure("shared-image broker import is not implemented for this backend");
}

SharedImageResult<NativeBackingExport> SharedImageBackend::exportBacking(const PlatformBacking&) const {
    return sharedImageFailure("shared-image broker export is not implemented for this backend");
}

NativeAccessState SharedImageBackend::accessState(const PlatformBacking&) const {
    return {};
}

void SharedImageBackend::storeAccessState(PlatformBacking&, const NativeAccessState&) {}

std::size_t SharedImageBackend::cachedSourceFenceCountForTesting() const {
    return 0;
}

// The descriptor is passed through as it is: its fences and layouts are the caller's duty, and its
// arrays must stay alive during the call.
SharedImageResult<void> SharedImageBackend::beginAccess(BackendSlot&, const wgpu::SharedTextureMemory& memory,
                                                        const wgpu::Texture& texture,
                                                        const WGPUSharedTextureMemoryBeginAccessDescriptor& descriptor) {
    if (wgpuSharedTextureMemoryBeginAccess(memory.get(), texture.get(), &descriptor) != WGPUStatus_Success) {
        return sharedImageFailure("Could not begin access to shared texture memory");
    }
    return {};
}

SharedImageResult<EndAccessState> SharedImageBackend::endAccess(BackendSlot&, const wgpu::SharedTextureMemory& memory,
                                                                const wgpu::Texture& texture) {
    WGPUSharedTextureMemoryEndAccessState state = WGPU_SHARED_TEXTURE_MEMORY_END_ACCESS_STATE_INIT;
    const WGPUStatus status = wgpuSharedTextureMemoryEndAccess(memory.get(), texture.get(), &state);
    // Wrapped before the status is looked at, so the state has an owner on the failure path as
    // well as on success.
    EndAccessState owned(state);
    if (status != WGPUStatus_Success) {
        return sharedImageFailure("Could not end access to shared texture memory");
    }
    return owned;
}

// Throws if the backend type has no specification, if a device is null or lacks a feature, or if
// the platform object can't be made. It never returns null.
std::unique_ptr<SharedImageBackend> createSharedImageBackend(wgpu::BackendType type, const wgpu::Device& guest,
                                                             const wgpu::Device& compositor) {
    const SharedImageBackendSpecification* backendSpec = sharedImageBackendSpecification(type);
    if (backendSpec == nullptr) {
        throw std::runtime_error("External shared-image presentation is not implemented for this WebGPU backend");
    }
    // Both devices need both features, because each side imports the memory and synchronises
    // through the fences. A null device is reported with the same message as a missing feature.
    for (const wgpu::Device* device : {&guest, &compositor}) {
        for (const WGPUFeatureName feature : {backendSpec->memoryFeature, backendSpec->fenceFeature}) {
            if (!*device || !wgpuDeviceHasFeature(device->get(), feature)) {
                throw std::runtime_error(fmt::format("Shared-image {} devices require WebGPU feature {}",
                                                     backendSpec->name, static_cast<std::uint32_t>(feature)));
            }
        }
    }
    std::unique_ptr<SharedImageBackend> backend = createPlatformSharedImageBackend(*backendSpec, guest, compositor);
    // The transport is compared too, so a platform factory that returns a backend of another kind
    // is caught here and not at the first access.
    if (!backend || backend->transport() != backendSpec->transport) {
        throw std::runtime_error(fmt::format("Could not create the {} shared-image backend", backendSpec->name));
    }
    return backend;
}

// Checks an import against the description it was made for. The label only goes into the messages.
SharedImageResult<void> validateSharedImageMemory(const wgpu::SharedTextureMemory& memory,
                                                  const SharedImageDescription& description, WGPUTextureUsage required,
                                                  std::string_view label) {
    if (!memory) {
        return sharedImageFailure(fmt::format("{} import returned no shared texture memory", label));
    }
    WGPUSharedTextureMemoryProperties properties = WGPU_SHARED_TEXTURE_MEMORY_PROPERTIES_INIT;
    // These starting values describe no usable image, so a field that the query left untouched
    // would fail the comparisons below rather than pass by chance.
    properties.usage = WGPUTextureUsage_None;
    properties.size = {0, 1, 1};
    properties.format = WGPUTextureFormat_Undefined;
    if (wgpuSharedTextureMemoryGetProperties(memory.get(), &properties) != WGPUStatus_Success) {
        return sharedImageFailure(fmt::format("Could not query {} properties", label));
    }
    if (properties.format != description.format || properties.size.width != description.width ||
        properties.size.height != description.height || properties.size.depthOrArrayLayers != 1) {
        return sharedImageFailure(fmt::format("{} properties do not match the shared image", label));
    }
    // Extra usages are allowed, missing ones are not. With 0x14 required and 0x04 present, the
    // masked value is 0x04, which differs from 0x14, so the import is refused.
    if ((properties.usage & required) != required) {
        return sharedImageFailure(fmt::format("{} usage {} does not contain required usage {}", label,
                                   static_cast<std::uint64_t>(properties.usage), static_cast<std::uint64_t>(required)));
    }
    return {};
}

} // namespace detail
} // namespace rhi
