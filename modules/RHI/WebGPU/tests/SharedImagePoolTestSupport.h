#pragma once

// Helpers of the pool tests: pools on two real devices whose back end gets the DRM match the CPU
// drivers cannot report, a sink that records what a pool reports, and a GL-like native guest that
// renders into a pool image on a Vulkan device of its own.

#include "SharedImageTestSupport.h"
#include "rhi/SharedImagePool.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rhi::test {

// Thread-safe record of a pool's reports.
class ErrorLog {
public:
    [[nodiscard]] std::function<void(std::string)> sink();
    [[nodiscard]] std::vector<std::string> messages() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Two devices, the tests' Vulkan instance and a platform that matches them.
class PoolDevices {
public:
    PoolDevices();

    [[nodiscard]] detail::SharedImageBackendFactory backendFactory() const;
    [[nodiscard]] std::unique_ptr<SharedImagePool> makePool(const SharedImagePoolDescriptor& descriptor,
                                                            std::function<void(std::string)> sink) const;

    DevicePair devices;
    TestVulkanInstance instance;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
};

// A descriptor of `slots` 64 x 32 images of `format` with usage RenderAttachment.
[[nodiscard]] SharedImagePoolDescriptor
poolDescriptor(std::uint32_t slots = 3, WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm);

inline constexpr std::uint32_t PoolWidth = 64;
inline constexpr std::uint32_t PoolHeight = 32;

// Whether every pixel of an RGBA8 read equals `rgba`.
[[nodiscard]] bool allPixels(const std::vector<std::uint8_t>& pixels, std::array<std::uint8_t, 4> rgba);

// nativeGuestDraw on a `PoolWidth` x `PoolHeight` image of `vkFormat`.
[[nodiscard]] bool nativeGuestRender(const TestVulkanInstance& instance, const GuestVulkanAccess& access,
                                     VkFormat vkFormat, VkClearColorValue colour);

// The number of open file descriptors of the process.
[[nodiscard]] std::size_t openDescriptorCount();

} // namespace rhi::test
