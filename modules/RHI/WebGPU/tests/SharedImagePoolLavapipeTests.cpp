// Pools on lavapipe, which shares memory by descriptor but exports no semaphores: the host's pool
// factory and the pool itself refuse, and both devices keep working.

#include "SharedImagePoolTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace rhi {
namespace {

using test::thrownText;

TEST(LavapipeSharedImagePool, PoolsAreRefusedAndNoDeviceIsLost) {
    test::PoolDevices pool;
    const wgpu::Device guest = pool.devices.guest();
    const wgpu::Device compositor = pool.devices.compositor();
    const auto& backendSpec = *detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan);
    ASSERT_FALSE(wgpuDeviceHasFeature(guest.get(), backendSpec.fenceFeature));
    const WGPUFeatureName missing = test::missingSharedImageFeature(guest);
    test::ErrorLog errors;
    EXPECT_EQ(thrownText([&] {
                  (void)pool.devices.host->createSharedImagePool(guest, compositor, test::poolDescriptor(),
                                                                 errors.sink());
              }),
              fmt::format("Shared-image Vulkan devices require WebGPU feature {}",
                          static_cast<std::uint32_t>(missing)));

    // Even with the DRM match supplied, the allocation device refuses a driver without semaphore
    // export, and the pool's construction leaves nothing behind.
    const std::string supplied =
        thrownText([&] { (void)pool.makePool(test::poolDescriptor(), errors.sink()); });
    EXPECT_EQ(supplied.rfind("Vulkan DRM 226:128 lacks ", 0), 0u) << supplied;
    EXPECT_TRUE(errors.messages().empty());

    for (const wgpu::Device& device : {guest, compositor}) {
        const auto pixels = test::clearAndReadBack(*pool.devices.host, device, WGPUTextureFormat_RGBA8Unorm,
                                                   test::PoolWidth, test::PoolHeight, {1, 0, 0, 1});
        EXPECT_TRUE(test::allPixels(pixels, {255, 0, 0, 255}));
    }
}

} // namespace
} // namespace rhi
