// The shared-image back end on lavapipe, which shares memory by descriptor but exports no
// semaphores: the back end reports itself unusable and the devices are not lost.

#include "SharedImageTestSupport.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace rhi {
namespace {

using test::thrownText;

// Checks at two levels that shared images are refused when the driver cannot export a fence or
// semaphore. The first test goes through the general back-end factory, which names a missing
// WebGPU feature, and the second calls the Vulkan factory directly, which names a missing device
// extension. Both compare the whole exception text, so rewording either message breaks them.
TEST(LavapipeSharedImages, BackendWithoutExportableFencesIsUnusableAndLosesNoDevice) {
    test::DevicePair devices;
    const auto& backendSpec = *detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan);
    ASSERT_FALSE(wgpuDeviceHasFeature(devices.guest().get(), backendSpec.fenceFeature));
    // Looked up on the guest at run time, so the expected number follows what this driver lacks.
    const WGPUFeatureName missing = test::missingSharedImageFeature(devices.guest());
    EXPECT_EQ(thrownText([&] {
                  (void)detail::createSharedImageBackend(WGPUBackendType_Vulkan, devices.guest(), devices.compositor());
              }),
              fmt::format("Shared-image Vulkan devices require WebGPU feature {}", static_cast<std::uint32_t>(missing)));

    // Both devices still render and read back.
    for (const wgpu::Device& device : {devices.guest(), devices.compositor()}) {
        const auto pixels =
            test::clearAndReadBack(*devices.host, device, WGPUTextureFormat_RGBA8Unorm, 4, 4, {1, 0, 0, 1});
        // RGBA8 stores red first, so the clear's red of 1.0 reads back as 255 in element 0.
        EXPECT_EQ(pixels[0], 255);
    }
}

// With the DRM match supplied, the allocator itself refuses a driver without semaphore export.
TEST(LavapipeSharedImages, AllocatorRefusesDriverWithoutSemaphoreExport) {
    test::DevicePair devices;
    test::TestVulkanInstance instance;
    const auto physical = instance.physicalDevices();
    ASSERT_FALSE(physical.empty());
    std::uint32_t count = 0;
    // With a null array this call only yields the count, which sizes the vector the second call
    // fills.
    vkEnumerateDeviceExtensionProperties(physical[0], nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(physical[0], nullptr, &count, extensions.data());
    const auto has = [&](const char* name) {
        return std::any_of(extensions.begin(), extensions.end(),
                           [&](const VkExtensionProperties& e) { return std::string(e.extensionName) == name; });
    };
    // The message holds one name, so the order matters: if both extensions are absent, the memory
    // one is expected.
    const char* missing = !has(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME) ? VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME
                          : !has(VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME)
                              ? VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME
                              : nullptr;
    // With both extensions present there is no missing name to expect in the message.
    if (missing == nullptr) {
        GTEST_SKIP() << "this lavapipe exports semaphores";
    }
    auto platform = std::make_shared<test::FakePlatform>();
    EXPECT_EQ(thrownText([&] {
                  (void)detail::createVulkanSharedImageBackend(
                      *detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan), devices.guest(),
                      devices.compositor(), test::fakeAccess(platform, instance.get()));
              }),
              fmt::format("Vulkan DRM 226:128 lacks {}", missing));
}

} // namespace
} // namespace rhi
