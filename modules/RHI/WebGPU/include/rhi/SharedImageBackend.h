#pragma once

// The platform shared-image back end: everything that depends on the native graphics API behind
// WebGPU. One back end serves one pair of WebGPU devices on one adapter (the guest or source device
// and the compositor or destination device). It allocates native images both devices can open,
// imports them as shared texture memory, exports them to native consumers, carries image layouts
// between accesses and moves fences between devices.
//
// Threads: a back end is used under its owner's lock (the pool's or the broker back end's). Each
// backing guards its own recorded access state, which the broker reads and stores from several
// threads.

#include "os/Expected.h"
#include "rhi/SharedImageBackendSpecification.h"
#include "rhi/WebGpu.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <string_view>

namespace rhi {

// Size, format and usage of a shared image.
struct SharedImageDescription {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureUsage usage = WGPUTextureUsage_None;
};

// The image layouts and queue family in which the last access left a backing.
struct NativeAccessState {
    bool valid = false;
    std::uint32_t oldLayout = 0; // VkImageLayout
    std::uint32_t newLayout = 0; // VkImageLayout
    std::uint32_t queueFamilyIndex = 0;
};

// What a native guest on Vulkan gets for one access. The descriptors stay owned by the backing (and
// by the fences for the wait semaphores); the guest duplicates what it keeps past the callback.
struct GuestVulkanAccess {
    int memoryFd = -1;
    std::uint64_t allocationSize = 0; // bytes
    std::uint32_t createFlags = 0;    // VkImageCreateFlags
    std::uint32_t usageFlags = 0;     // VkImageUsageFlags
    int releaseSemaphoreFd = -1;      // signal when the guest's work is done
    std::uint32_t layout = 0;         // VkImageLayout the image is in, and the guest waits in
    std::span<const int> waitSemaphoreFds; // binary semaphores to wait on first, in fence order
};

// Identifies a Vulkan physical device across Vulkan instances and APIs. All zero means none.
struct VulkanDeviceIdentity {
    std::array<std::uint8_t, 16> deviceUUID{};
    std::array<std::uint8_t, 16> driverUUID{};
    std::uint32_t vendorID = 0;
    std::uint32_t deviceID = 0;
    std::array<char, 256> deviceName{};

    [[nodiscard]] bool empty() const;
    friend bool operator==(const VulkanDeviceIdentity&, const VulkanDeviceIdentity&) = default;
};

// Queries the identity of a Vulkan physical device of any instance (the WebGL path uses it to find
// the device of its GL implementation that matches a pool's). The handles are VkInstance,
// VkPhysicalDevice and PFN_vkGetInstanceProcAddr. Throws std::runtime_error.
[[nodiscard]] VulkanDeviceIdentity queryVulkanDeviceIdentity(void* instance, void* physicalDevice,
                                                             void* getInstanceProcAddr);

namespace detail {

template <typename T>
using SharedImageResult = os::Expected<T, std::string>;
inline os::Unexpected<std::string> sharedImageFailure(std::string text) {
    return os::Unexpected<std::string>(std::move(text));
}

// A back end's native image; the pool and the broker own backings through this base.
class PlatformBacking {
public:
    virtual ~PlatformBacking() = default;
};

// One pool slot's backing and its memory imported into both devices.
struct BackendSlot {
    std::unique_ptr<PlatformBacking> backing;
    std::uint64_t backingId = 0; // from a process-wide counter starting at 1
    wgpu::SharedTextureMemory guestMemory;
    wgpu::SharedTextureMemory compositorMemory;
};

// How a backing is reached from outside WebGPU (the broker places it after the image descriptor for
// native importers). The descriptor stays owned by the backing.
struct NativeBackingExport {
    std::uint64_t reserved[3] = {0, 0, 0}; // handles of other transports
    int memoryFd = -1;
    std::uint64_t allocationSize = 0; // bytes
    std::uint32_t imageCreateFlags = 0;
    std::uint32_t imageUsage = 0;
    std::uint32_t vkFormat = 0;
    std::uint32_t memoryTypeIndex = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The end of a WebGPU access; owns the arrays the library filled in.
class EndAccessState {
public:
    EndAccessState() = default;
    explicit EndAccessState(WGPUSharedTextureMemoryEndAccessState state) : state_(state), owned_(true) {}
    ~EndAccessState();
    EndAccessState(EndAccessState&& other) noexcept;
    EndAccessState& operator=(EndAccessState&& other) noexcept;
    EndAccessState(const EndAccessState&) = delete;
    EndAccessState& operator=(const EndAccessState&) = delete;

    [[nodiscard]] bool initialized() const { return state_.initialized != 0; }
    [[nodiscard]] std::span<const WGPUSharedFence> fences() const {
        return {state_.fences, state_.fenceCount};
    }
    [[nodiscard]] std::span<const std::uint64_t> signaledValues() const {
        return {state_.signaledValues, state_.fenceCount};
    }

private:
    WGPUSharedTextureMemoryEndAccessState state_ = WGPU_SHARED_TEXTURE_MEMORY_END_ACCESS_STATE_INIT;
    bool owned_ = false;
};

class SharedImageBackend {
public:
    virtual ~SharedImageBackend() = default;

    virtual void configureVulkanGuest();
    [[nodiscard]] virtual VulkanDeviceIdentity vulkanDeviceIdentity() const;
    [[nodiscard]] virtual SharedImageResult<void>
    beginVulkanAccess(BackendSlot& slot, const std::function<bool(const GuestVulkanAccess&)>& access,
                      std::span<const wgpu::SharedFence> waits, std::span<const std::uint64_t> values);
    [[nodiscard]] virtual SharedImageResult<wgpu::SharedFence> endVulkanAccess(BackendSlot& slot);

    virtual void configureD3D11Guest();
    [[nodiscard]] virtual std::optional<std::uint64_t> d3d11AdapterLuid() const;
    [[nodiscard]] virtual SharedImageResult<void*> beginD3D11Access(BackendSlot& slot, void* device,
                                                                    std::span<const wgpu::SharedFence> waits,
                                                                    std::span<const std::uint64_t> values);
    [[nodiscard]] virtual SharedImageResult<wgpu::SharedFence> endD3D11Access(BackendSlot& slot);

    [[nodiscard]] virtual SharedImageResult<std::unique_ptr<PlatformBacking>>
    allocateBacking(const SharedImageDescription& description, std::string_view label);
    [[nodiscard]] virtual SharedImageResult<wgpu::SharedTextureMemory>
    importBacking(const wgpu::Device& device, PlatformBacking& backing, std::string_view label);
    [[nodiscard]] virtual SharedImageResult<NativeBackingExport> exportBacking(const PlatformBacking& backing) const;
    [[nodiscard]] virtual NativeAccessState accessState(const PlatformBacking& backing) const;
    virtual void storeAccessState(PlatformBacking& backing, const NativeAccessState& state);

    // Throws std::runtime_error.
    [[nodiscard]] virtual BackendSlot createSlot(const SharedImageDescription& description,
                                                 std::string_view guestLabel, std::string_view compositorLabel) = 0;
    [[nodiscard]] virtual SharedImageResult<wgpu::SharedFence> bridgeFence(const wgpu::Device& target,
                                                                           const wgpu::SharedFence& fence) = 0;
    [[nodiscard]] virtual std::size_t cachedSourceFenceCountForTesting() const;

    [[nodiscard]] virtual SharedImageResult<void>
    beginAccess(BackendSlot& slot, const wgpu::SharedTextureMemory& memory, const wgpu::Texture& texture,
                const WGPUSharedTextureMemoryBeginAccessDescriptor& descriptor);
    [[nodiscard]] virtual SharedImageResult<EndAccessState>
    endAccess(BackendSlot& slot, const wgpu::SharedTextureMemory& memory, const wgpu::Texture& texture);

    // Drops what the back end holds for its devices when the owning pool is revoked.
    virtual void reset() = 0;
    [[nodiscard]] virtual SharedImageTransport transport() const = 0;
};

// Picks the shared-image description of `type`, checks that both devices have its two features and creates the
// platform back end. Throws std::runtime_error with the reason.
[[nodiscard]] std::unique_ptr<SharedImageBackend>
createSharedImageBackend(wgpu::BackendType type, const wgpu::Device& guest, const wgpu::Device& compositor);

// The platform's factory (this platform: the Vulkan back end). Throws on failure.
[[nodiscard]] std::unique_ptr<SharedImageBackend>
createPlatformSharedImageBackend(const SharedImageBackendSpecification& backendSpec, const wgpu::Device& guest,
                                 const wgpu::Device& compositor);

// Checks that imported memory has the description's size and format, one layer, and every bit of
// `required` in its usage.
[[nodiscard]] SharedImageResult<void> validateSharedImageMemory(const wgpu::SharedTextureMemory& memory,
                                                                const SharedImageDescription& description,
                                                                WGPUTextureUsage required, std::string_view label);

} // namespace detail
} // namespace rhi
