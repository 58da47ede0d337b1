/*
 * Builds real shared-image pools whose back end queries a fake platform, and gives tests the means
 * to judge them. Reports pass through a sink into a mutex-guarded list, while the remaining
 * helpers supply a valid descriptor, compare pixels and count open descriptors.
 */
#include "SharedImagePoolTestSupport.h"

#include <algorithm>
#include <filesystem>

namespace rhi::test {

std::function<void(std::string)> ErrorLog::sink() {
    // The sink holds its own reference to the record, so a pool may still report after the
    // ErrorLog is gone.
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
    // The platform is kept alive by the factory, but the instance is only a raw handle, so this
    // PoolDevices must outlive its use.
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
    // Pool construction refuses session 0.
    descriptor.sessionId = 41;
    descriptor.image = {PoolWidth, PoolHeight, format, WGPUTextureUsage_RenderAttachment};
    descriptor.slotCount = slots;
    return descriptor;
}

bool allPixels(const std::vector<std::uint8_t>& pixels, std::array<std::uint8_t, 4> rgba) {
    // 64 x 32 x 4 gives 8192 bytes; the exact size also keeps each four-byte comparison below
    // inside the buffer.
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

bool nativeGuestRender(const TestVulkanInstance& instance, const GuestVulkanAccess& access, VkFormat vkFormat,
                       VkClearColorValue colour) {
    return nativeGuestDraw(instance, access, vkFormat, PoolWidth, PoolHeight, colour);
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    // Iterating opens a descriptor that is itself listed, so compare counts only with each other.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

} // namespace rhi::test
