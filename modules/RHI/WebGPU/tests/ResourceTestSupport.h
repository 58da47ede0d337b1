#pragma once

// Small helpers for the resource tests: a main device with renderer support, one-off command
// submissions, and pixel and byte readback through real readback buffers.

#include "RhiTestSupport.h"
#include "rhi/Buffer.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "rhi/Texture.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace rhi::test {

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = host_.createDevice();
        ASSERT_TRUE(device_ && *device_);
    }
    // Every test also checks that the library reported no validation error.
    void TearDown() override {
        if (device_) {
            device_->waitIdle();
        }
        device_.reset();
        EXPECT_EQ(log_.count("uncaptured error"), 0u);
    }

    detail::DeviceContext& context() { return *device_->getContext(); }

    LogCapture log_;
    TemporaryDirectory state_;
    GpuHost host_{hostSettings(state_.path())};
    std::unique_ptr<RenderDevice> device_;
};

// Records with `record`, submits, and waits for the queue.
void submitAndWait(RenderDevice& device, const std::function<void(WGPUCommandEncoder)>& record);

// The bytes of one mip level and layer of a texture, tightly packed rows.
[[nodiscard]] std::vector<std::uint8_t> readTexture(RenderDevice& device, const Texture& texture,
                                                    std::uint32_t level = 0, std::uint32_t layer = 0);

// Fills one mip level and layer with tightly packed rows.
void writeTexture(RenderDevice& device, const Texture& texture, const std::vector<std::uint8_t>& bytes,
                  std::uint32_t level = 0, std::uint32_t layer = 0);

// The first `size` bytes of a buffer with the copy-source usage.
[[nodiscard]] std::vector<std::uint8_t> readBuffer(RenderDevice& device, WGPUBuffer buffer, std::uint64_t size);

} // namespace rhi::test
