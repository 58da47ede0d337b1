// The broker's WebGPU back end on lavapipe, which shares memory by descriptor but exports no
// semaphores: no back end can be made for its devices, and the devices are not lost.

#include "SharedImageTestSupport.h"
#include "rhi/DawnSharedImageBackend.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace rhi {
namespace {

TEST(LavapipeDawnSharedImages, BackendWithoutExportableFencesIsRefusedAndLosesNoDevice) {
    test::DevicePair devices;
    const auto& backendSpec = *detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan);
    ASSERT_FALSE(wgpuDeviceHasFeature(devices.guest().get(), backendSpec.fenceFeature));
    const WGPUFeatureName missing = test::missingSharedImageFeature(devices.guest());
    std::string thrown;
    try {
        DawnSharedImageBackend backend(devices.guest(), WGPUBackendType_Vulkan);
    } catch (const std::runtime_error& error) {
        thrown = error.what();
    }
    EXPECT_EQ(thrown,
              fmt::format("Shared-image Vulkan devices require WebGPU feature {}", static_cast<std::uint32_t>(missing)));

    for (const wgpu::Device& device : {devices.guest(), devices.compositor()}) {
        const auto pixels =
            test::clearAndReadBack(*devices.host, device, WGPUTextureFormat_BGRA8Unorm, 4, 4, {1, 0, 0, 1});
        EXPECT_EQ(pixels[2], 255); // red, in BGRA order
    }
}

} // namespace
} // namespace rhi
