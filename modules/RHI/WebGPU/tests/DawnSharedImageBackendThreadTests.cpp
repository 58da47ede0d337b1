// The broker's WebGPU back end read from several threads: the producer's identity is asked while
// other threads add and drop devices. The platform back ends here only answer the identity, so the
// test needs no shared-image support from the driver.

#include "SharedImageTestSupport.h"
#include "rhi/DawnSharedImageBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace rhi {
namespace {

class IdentityOnlyBackend final : public detail::SharedImageBackend {
public:
    VulkanDeviceIdentity vulkanDeviceIdentity() const override {
        VulkanDeviceIdentity identity;
        identity.deviceUUID.fill(7);
        identity.driverUUID.fill(9);
        return identity;
    }
    detail::BackendSlot createSlot(const SharedImageDescription&, std::string_view, std::string_view) override {
        throw std::runtime_error("not used");
    }
    detail::SharedImageResult<wgpu::SharedFence> bridgeFence(const wgpu::Device&, const wgpu::SharedFence&) override {
        return os::Unexpected(std::string("not used"));
    }
    void reset() override {}
    SharedImageTransport transport() const override { return SharedImageTransport{}; }
};

TEST(DawnSharedImageThreads, ProducerIdentityIsReadWhileDevicesComeAndGo) {
    test::DevicePair devices;
    const wgpu::Device producer = devices.guest();
    // Only the producer gets a platform back end: every other device is refused and dropped again.
    DawnSharedImageBackend backend(producer, WGPUBackendType_Vulkan,
                                   [producer](wgpu::BackendType, const wgpu::Device&, const wgpu::Device& other)
                                       -> std::unique_ptr<detail::SharedImageBackend> {
                                       if (other.get() != producer.get()) return nullptr;
                                       return std::make_unique<IdentityOnlyBackend>();
                                   });
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; i < 300; ++i) {
            const std::uint64_t token = backend.deviceToken(devices.compositor());
            EXPECT_FALSE(backend.registerConsumer({ConsumerApi::WebGpu, 1, token, {}}));
        }
        stop = true;
    });
    int reads = 0;
    while (!stop || reads == 0) {
        const DeviceIdentity identity = backend.producerIdentity();
        ASSERT_EQ(identity.deviceUUID[0], 7);
        ASSERT_EQ(identity.driverUUID[15], 9);
        ++reads;
    }
    churn.join();
}

// A factory that gives no back end for the producer is refused at construction, not kept to be
// dereferenced later.
TEST(DawnSharedImageThreads, AFactoryWithoutAProducerBackEndIsRefused) {
    test::DevicePair devices;
    EXPECT_EQ(test::thrownText([&] {
                  DawnSharedImageBackend backend(
                      devices.guest(), WGPUBackendType_Vulkan,
                      [](wgpu::BackendType, const wgpu::Device&, const wgpu::Device&) { return nullptr; });
              }),
              "Shared images have no platform back end for the producer device");
}

} // namespace
} // namespace rhi
