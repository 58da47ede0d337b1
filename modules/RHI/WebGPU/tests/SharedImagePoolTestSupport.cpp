#include "SharedImagePoolTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace rhi::test {

std::function<void(std::string)> ErrorLog::sink() {
    return [shared = shared_](std::string message) {
        std::lock_guard lock(shared->mutex);
        shared->messages.push_back(std::move(message));
    };
}

std::vector<std::string> ErrorLog::messages() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->messages;
}

PoolDevices::PoolDevices() = default;

detail::SharedImageBackendFactory PoolDevices::backendFactory() const {
    return [platform = platform, vkInstance = instance.get()](
               wgpu::BackendType type, const wgpu::Device& guest, const wgpu::Device& compositor) {
        return detail::createVulkanSharedImageBackend(*detail::sharedImageBackendSpecification(type), guest,
                                                      compositor, fakeAccess(platform, vkInstance));
    };
}

std::unique_ptr<SharedImagePool> PoolDevices::makePool(const SharedImagePoolDescriptor& descriptor,
                                                       std::function<void(std::string)> sink) const {
    return std::make_unique<SharedImagePool>(devices.guest(), devices.compositor(), WGPUBackendType_Vulkan,
                                             descriptor, std::move(sink), backendFactory());
}

SharedImagePoolDescriptor poolDescriptor(std::uint32_t slots, WGPUTextureFormat format) {
    SharedImagePoolDescriptor descriptor;
    descriptor.sessionId = 41;
    descriptor.image = {PoolWidth, PoolHeight, format, WGPUTextureUsage_RenderAttachment};
    descriptor.slotCount = slots;
    return descriptor;
}

bool allPixels(const std::vector<std::uint8_t>& pixels, std::array<std::uint8_t, 4> rgba) {
    if (pixels.size() != std::size_t{PoolWidth} * PoolHeight * 4) {
        return false;
    }
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        if (!std::equal(rgba.begin(), rgba.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i))) {
            return false;
        }
    }
    return true;
}

namespace {

// What one guest frame makes on its device; destroyed in reverse order.
struct GuestDevice {
    VkDevice device = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkSemaphore release = VK_NULL_HANDLE;
    std::vector<VkSemaphore> waits;
    VkCommandPool pool = VK_NULL_HANDLE;
    ~GuestDevice() {
        if (device == VK_NULL_HANDLE) {
            return;
        }
        vkDeviceWaitIdle(device);
        vkDestroyCommandPool(device, pool, nullptr);
        for (VkSemaphore wait : waits) {
            vkDestroySemaphore(device, wait, nullptr);
        }
        vkDestroySemaphore(device, release, nullptr);
        vkDestroyImage(device, image, nullptr);
        vkFreeMemory(device, memory, nullptr);
        vkDestroyDevice(device, nullptr);
    }
};

VkImageMemoryBarrier barrier(VkImage image, VkImageLayout from, VkImageLayout to, std::uint32_t srcFamily,
                             std::uint32_t dstFamily) {
    VkImageMemoryBarrier result{};
    result.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    result.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    result.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    result.oldLayout = from;
    result.newLayout = to;
    result.srcQueueFamilyIndex = srcFamily;
    result.dstQueueFamilyIndex = dstFamily;
    result.image = image;
    result.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return result;
}

// Imports a duplicate of `fd` into a fresh semaphore.
bool importSemaphore(VkDevice device, PFN_vkImportSemaphoreFdKHR import, int fd, VkSemaphore& semaphore) {
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    if (vkCreateSemaphore(device, &info, nullptr, &semaphore) != VK_SUCCESS) {
        return false;
    }
    VkImportSemaphoreFdInfoKHR importInfo{
        VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR,  nullptr,  semaphore, 0,
        VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, ::dup(fd)};
    if (import(device, &importInfo) != VK_SUCCESS) {
        ::close(importInfo.fd);
        return false;
    }
    return true;
}

} // namespace

bool nativeGuestRender(const TestVulkanInstance& instance, const GuestVulkanAccess& access, VkFormat vkFormat,
                       VkClearColorValue colour) {
    const auto physical = instance.physicalDevices();
    if (physical.empty()) {
        return false;
    }
    GuestDevice guest;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{
        VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    const char* extensions[] = {VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME,
                                VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME};
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 2;
    deviceInfo.ppEnabledExtensionNames = extensions;
    if (vkCreateDevice(physical[0], &deviceInfo, nullptr, &guest.device) != VK_SUCCESS) {
        return false;
    }
    const auto importSemaphoreFd = reinterpret_cast<PFN_vkImportSemaphoreFdKHR>(
        vkGetDeviceProcAddr(guest.device, "vkImportSemaphoreFdKHR"));
    if (importSemaphoreFd == nullptr) {
        return false;
    }

    VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, nullptr,
                                             VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.pNext = &external;
    imageInfo.flags = access.createFlags;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = vkFormat;
    imageInfo.extent = {PoolWidth, PoolHeight, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = access.usageFlags;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(guest.device, &imageInfo, nullptr, &guest.image) != VK_SUCCESS) {
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(guest.device, guest.image, &requirements);
    std::uint32_t typeIndex = 0;
    while (typeIndex < 32 && (requirements.memoryTypeBits & (1u << typeIndex)) == 0) {
        ++typeIndex;
    }
    VkImportMemoryFdInfoKHR import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR, nullptr,
                                   VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, ::dup(access.memoryFd)};
    VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO, &import,
                                            guest.image, VK_NULL_HANDLE};
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated,
                                      access.allocationSize, typeIndex};
    if (vkAllocateMemory(guest.device, &allocateInfo, nullptr, &guest.memory) != VK_SUCCESS) {
        ::close(import.fd);
        return false;
    }
    if (vkBindImageMemory(guest.device, guest.image, guest.memory, 0) != VK_SUCCESS) {
        return false;
    }
    if (!importSemaphore(guest.device, importSemaphoreFd, access.releaseSemaphoreFd, guest.release)) {
        return false;
    }
    for (const int fd : access.waitSemaphoreFds) {
        guest.waits.push_back(VK_NULL_HANDLE);
        if (!importSemaphore(guest.device, importSemaphoreFd, fd, guest.waits.back())) {
            return false;
        }
    }

    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    if (vkCreateCommandPool(guest.device, &poolInfo, nullptr, &guest.pool) != VK_SUCCESS) {
        return false;
    }
    VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                            guest.pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commands = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(guest.device, &commandInfo, &commands) != VK_SUCCESS) {
        return false;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vkBeginCommandBuffer(commands, &begin);
    const VkImageMemoryBarrier acquire =
        barrier(guest.image, static_cast<VkImageLayout>(access.layout), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_QUEUE_FAMILY_EXTERNAL, 0);
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &acquire);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(commands, guest.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
    const VkImageMemoryBarrier release = barrier(guest.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                 VK_IMAGE_LAYOUT_GENERAL, 0, VK_QUEUE_FAMILY_EXTERNAL);
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &release);
    if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
        return false;
    }
    const std::vector<VkPipelineStageFlags> stages(guest.waits.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(guest.device, 0, 0, &queue);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = static_cast<std::uint32_t>(guest.waits.size());
    submit.pWaitSemaphores = guest.waits.data();
    submit.pWaitDstStageMask = stages.data();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &guest.release;
    return vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS &&
           vkQueueWaitIdle(queue) == VK_SUCCESS;
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

} // namespace rhi::test
