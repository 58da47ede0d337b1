#pragma once

// Helpers of the shared-image back-end tests: two real WebGPU devices on one adapter, a Vulkan
// instance of the tests' own on the same driver, and platform access that supplies the DRM match the
// CPU drivers cannot report (they have no render node). Everything else runs on the real driver.

#include "RhiTestSupport.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "vulkan/VulkanSharedImageBackend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rhi::test {

// A Vulkan 1.1 instance made through the loader; destroyed with the object.
class TestVulkanInstance {
public:
    TestVulkanInstance();
    ~TestVulkanInstance();
    TestVulkanInstance(const TestVulkanInstance&) = delete;
    TestVulkanInstance& operator=(const TestVulkanInstance&) = delete;

    [[nodiscard]] VkInstance get() const { return instance_; }
    [[nodiscard]] std::vector<VkPhysicalDevice> physicalDevices() const;

private:
    VkInstance instance_ = VK_NULL_HANDLE;
};

// What the supplied platform access answers; tests change it to reach each refusal.
struct FakePlatform {
    detail::DrmRenderNode node{226, 128};
    std::map<WGPUDevice, detail::DrmRenderNode> nodeOverrides;
    std::map<WGPUDevice, VkInstance> instanceOverrides;
    // What every physical device answers; none: it has no render node.
    std::optional<detail::DrmRenderNode> physicalNode = detail::DrmRenderNode{226, 128};
};

// Platform access that borrows `instance` for every device unless the platform overrides it.
[[nodiscard]] detail::VulkanPlatformAccess fakeAccess(std::shared_ptr<FakePlatform> platform, VkInstance instance);

// A host and two devices of its adapter, named after their roles.
struct DevicePair {
    DevicePair();
    TemporaryDirectory state;
    std::unique_ptr<GpuHost> host;
    std::unique_ptr<RenderDevice> guestDevice;
    std::unique_ptr<RenderDevice> compositorDevice;
    [[nodiscard]] wgpu::Device guest() const { return guestDevice->getWGPUDevice(); }
    [[nodiscard]] wgpu::Device compositor() const { return compositorDevice->getWGPUDevice(); }
};

// Clears `texture` on `device` to the colour and waits for nothing.
void clearTexture(const wgpu::Device& device, const wgpu::Texture& texture, WGPUColor colour);

// Copies a `width` x `height` RGBA8 texture into a buffer and reads it back, pumping `host`.
[[nodiscard]] std::vector<std::uint8_t> readTexture(const GpuHost& host, const wgpu::Device& device,
                                                    const wgpu::Texture& texture, std::uint32_t width,
                                                    std::uint32_t height);

// Makes a `width` x `height` texture of `format` on `device`, clears it to `colour` and reads it back:
// whether the device still renders.
[[nodiscard]] std::vector<std::uint8_t> clearAndReadBack(const GpuHost& host, const wgpu::Device& device,
                                                         WGPUTextureFormat format, std::uint32_t width,
                                                         std::uint32_t height, WGPUColor colour);

// The WebGPU feature the device lacks for Vulkan shared images: the memory one if it lacks it, else
// the fence one.
[[nodiscard]] WGPUFeatureName missingSharedImageFeature(const wgpu::Device& device);

// What `action` throws (the exception's text), or "(nothing thrown)".
[[nodiscard]] std::string thrownText(const std::function<void()>& action);

} // namespace rhi::test

namespace rhi::test {

// A native guest on the tests' own Vulkan device: opens the shared memory of a guest access, waits on
// every wait semaphore of the access, clears the `width` x `height` `vkFormat` image to `colour`,
// releases it in the general layout to the external queue family and signals the access's release
// semaphore. Waits for its own queue; false on any failure.
[[nodiscard]] bool nativeGuestDraw(const TestVulkanInstance& instance, const GuestVulkanAccess& access,
                                   VkFormat vkFormat, std::uint32_t width, std::uint32_t height,
                                   VkClearColorValue colour);

// The same for a first access, which has nothing to wait on (false if it has), into an RGBA8 image.
[[nodiscard]] bool nativeGuestClear(const TestVulkanInstance& instance, const GuestVulkanAccess& access,
                                    std::uint32_t width, std::uint32_t height, VkClearColorValue colour);

} // namespace rhi::test
