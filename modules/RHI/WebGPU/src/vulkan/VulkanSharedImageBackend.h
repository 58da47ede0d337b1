#pragma once

// The Vulkan shared-image back end. It opens a private Vulkan allocation device on the physical GPU
// of the WebGPU adapter (matched by DRM render node, on the Vulkan instance the WebGPU library uses),
// creates every image there with dedicated memory exported as an opaque file descriptor, and imports
// that memory into any WebGPU device of the same instance and render node. A native guest on Vulkan
// receives the same memory and semaphores directly.

#include "rhi/SharedImageBackend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vulkan/vulkan.h>

namespace rhi::detail {

// The device numbers of a DRM render node.
struct DrmRenderNode {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    friend bool operator==(const DrmRenderNode&, const DrmRenderNode&) = default;
};

// How the back end reaches the WebGPU library's Vulkan side and the DRM identity of devices. The
// production value reads them from the library and the drivers; a test supplies the match that the
// CPU drivers on a build machine cannot give.
struct VulkanPlatformAccess {
    // The render node of a WebGPU device's adapter; throws std::runtime_error when it has none.
    std::function<DrmRenderNode(const wgpu::Device&)> renderNode;
    // The Vulkan instance the library uses for a device; null when it gives none.
    std::function<VkInstance(const wgpu::Device&)> instance;
    // The library's instance-level function lookup for a device.
    std::function<PFN_vkVoidFunction(const wgpu::Device&, const char*)> instanceProcAddr;
    // The render node of a physical device with the given extensions; none when it has none (or
    // lacks "VK_EXT_physical_device_drm").
    std::function<std::optional<DrmRenderNode>(VkPhysicalDevice, const std::vector<std::string>& extensions,
                                                PFN_vkGetPhysicalDeviceProperties2)>
        physicalDeviceRenderNode;
};

// Reads everything from the linked WebGPU library and the Vulkan drivers.
[[nodiscard]] VulkanPlatformAccess dawnVulkanPlatformAccess();

// The allocation device. Immutable after `initialize`; shared by the back end and every backing it
// made, so backings may outlive the back end.
struct VulkanAllocator {
    VulkanAllocator() = default;
    ~VulkanAllocator();
    VulkanAllocator(const VulkanAllocator&) = delete;
    VulkanAllocator& operator=(const VulkanAllocator&) = delete;

    // Throws std::runtime_error; on failure whatever was made is destroyed with the object.
    void initialize(const wgpu::Device& device, const DrmRenderNode& node, const VulkanPlatformAccess& access);

    wgpu::Device device;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice vkDevice = VK_NULL_HANDLE;
    PFN_vkDestroyDevice destroyDevice = nullptr;
    PFN_vkCreateImage createImage = nullptr;
    PFN_vkDestroyImage destroyImage = nullptr;
    PFN_vkGetImageMemoryRequirements getImageMemoryRequirements = nullptr;
    PFN_vkAllocateMemory allocateMemory = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkBindImageMemory bindImageMemory = nullptr;
    PFN_vkGetMemoryFdKHR getMemoryFd = nullptr;
    PFN_vkCreateSemaphore createSemaphore = nullptr;
    PFN_vkDestroySemaphore destroySemaphore = nullptr;
    PFN_vkGetSemaphoreFdKHR getSemaphoreFd = nullptr;
    PFN_vkGetPhysicalDeviceImageFormatProperties2 getImageFormatProperties2 = nullptr;
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    VkPhysicalDeviceProperties properties{};
    std::array<std::uint8_t, VK_UUID_SIZE> deviceUUID{};
    std::array<std::uint8_t, VK_UUID_SIZE> driverUUID{};
    std::string description;
};

class VulkanImageBacking final : public PlatformBacking {
public:
    ~VulkanImageBacking() override;

    std::shared_ptr<VulkanAllocator> allocator;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    int memoryFd = -1;
    int releaseSemaphoreFd = -1;
    VkSemaphore releaseSemaphore = VK_NULL_HANDLE;
    std::uint64_t allocationSize = 0; // bytes
    std::uint32_t memoryTypeIndex = 0;
    SharedImageDescription description;
    bool poolBacking = false;
    std::uint32_t imageUsage = 0; // VkImageUsageFlags
    mutable std::mutex accessMutex;
    NativeAccessState nativeState{false, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED,
                                  VK_QUEUE_FAMILY_EXTERNAL};
};

class VulkanSharedImageBackend final : public SharedImageBackend {
public:
    // Throws std::runtime_error when the devices do not share one render node and one Vulkan
    // instance, or when no allocation device can be made.
    VulkanSharedImageBackend(const SharedImageBackendSpecification& backendSpec, const wgpu::Device& guest,
                             const wgpu::Device& compositor, VulkanPlatformAccess access);
    ~VulkanSharedImageBackend() override;

    void configureVulkanGuest() override;
    [[nodiscard]] VulkanDeviceIdentity vulkanDeviceIdentity() const override;
    [[nodiscard]] SharedImageResult<void>
    beginVulkanAccess(BackendSlot& slot, const std::function<bool(const GuestVulkanAccess&)>& access,
                      std::span<const wgpu::SharedFence> waits, std::span<const std::uint64_t> values) override;
    [[nodiscard]] SharedImageResult<wgpu::SharedFence> endVulkanAccess(BackendSlot& slot) override;

    [[nodiscard]] SharedImageResult<std::unique_ptr<PlatformBacking>>
    allocateBacking(const SharedImageDescription& description, std::string_view label) override;
    [[nodiscard]] SharedImageResult<wgpu::SharedTextureMemory>
    importBacking(const wgpu::Device& device, PlatformBacking& backing, std::string_view label) override;
    [[nodiscard]] SharedImageResult<NativeBackingExport> exportBacking(const PlatformBacking& backing) const override;
    [[nodiscard]] NativeAccessState accessState(const PlatformBacking& backing) const override;
    void storeAccessState(PlatformBacking& backing, const NativeAccessState& state) override;

    [[nodiscard]] BackendSlot createSlot(const SharedImageDescription& description, std::string_view guestLabel,
                                         std::string_view compositorLabel) override;
    [[nodiscard]] SharedImageResult<wgpu::SharedFence> bridgeFence(const wgpu::Device& target,
                                                                   const wgpu::SharedFence& fence) override;

    [[nodiscard]] SharedImageResult<void>
    beginAccess(BackendSlot& slot, const wgpu::SharedTextureMemory& memory, const wgpu::Texture& texture,
                const WGPUSharedTextureMemoryBeginAccessDescriptor& descriptor) override;
    [[nodiscard]] SharedImageResult<EndAccessState>
    endAccess(BackendSlot& slot, const wgpu::SharedTextureMemory& memory, const wgpu::Texture& texture) override;

    void reset() override {}
    [[nodiscard]] SharedImageTransport transport() const override { return SharedImageTransport::Vulkan; }

private:
    enum class BackingKind { Pool, Broker };
    [[nodiscard]] SharedImageResult<std::unique_ptr<VulkanImageBacking>>
    allocateBackingImpl(const SharedImageDescription& description, BackingKind kind);
    [[nodiscard]] bool sameProducer(const wgpu::Device& device) const;

    VulkanPlatformAccess access_;
    wgpu::Device guestDevice_;
    wgpu::Device compositorDevice_;
    std::shared_ptr<VulkanAllocator> allocator_;
    bool vulkanGuestConfigured_ = false;
};

// The back end with explicit platform access (production passes `dawnVulkanPlatformAccess()`).
[[nodiscard]] std::unique_ptr<SharedImageBackend>
createVulkanSharedImageBackend(const SharedImageBackendSpecification& backendSpec, const wgpu::Device& guest,
                               const wgpu::Device& compositor, VulkanPlatformAccess access);

} // namespace rhi::detail
