// On SwiftShader, which exports semaphores: the adapter has both shared-image features, so every
// device gets them.

#include "RhiTestSupport.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"

#include <gtest/gtest.h>

namespace rhi {
namespace {

TEST(SwiftShaderHost, EveryDeviceGetsThePresentationFeatures) {
    test::TemporaryDirectory state;
    GpuHost host(test::hostSettings(state.path()));
    ASSERT_NE(host.adapterCapabilities().device.find("SwiftShader"), std::string::npos);
    ASSERT_TRUE(host.adapterCapabilities().hasFeature(WGPUFeatureName_SharedTextureMemoryOpaqueFD));
    ASSERT_TRUE(host.adapterCapabilities().hasFeature(WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD));
    test::LogCapture log;

    std::optional<DeviceRequestResult> result;
    host.requestDevice(
        DeviceRequest{.label = "page device"}, {}, [&](DeviceRequestResult r) { result = std::move(r); },
        nullptr);
    ASSERT_TRUE(test::pumpUntil(
        host, [&] { return result.has_value(); }, std::chrono::seconds(30)));
    ASSERT_EQ(result->status, kDeviceRequestSucceeded) << result->message;

    std::unique_ptr<RenderDevice> main = host.createDevice();
    for (const RenderDevice* device : {result->device.get(), main.get()}) {
        const WGPUDevice handle = device->getWGPUDevice().get();
        EXPECT_TRUE(wgpuDeviceHasFeature(handle, WGPUFeatureName_SharedTextureMemoryOpaqueFD));
        EXPECT_TRUE(wgpuDeviceHasFeature(handle, WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD));
    }
    EXPECT_EQ(log.count("without shared images"), 0u);
}

} // namespace
} // namespace rhi
