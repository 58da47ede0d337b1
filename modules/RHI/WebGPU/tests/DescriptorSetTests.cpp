/*
 * Checks how bound resources become WebGPU bind groups: equal bindings share a cached group, idle
 * groups are evicted, null or undeclared bindings are dropped, and depth textures get a fixed
 * sampler. Each test takes builders from the fixture's command buffer and builds against a layout;
 * comparing the returned handles shows whether two builds met in the cache. Layouts come from the
 * device, which registers their bindings, or from rawLayout, which does not, and the builder
 * filters undeclared bindings only for the first kind.
 */
#include "ResourceTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "rhi/DescriptorSet.h"
#include "rhi/DeviceContext.h"

#include <gtest/gtest.h>

namespace rhi {
namespace {

constexpr std::uint32_t kComputeStage = static_cast<std::uint32_t>(ShaderStages::Compute);

class DescriptorSets : public test::ResourceTest {
protected:
    void SetUp() override {
        test::ResourceTest::SetUp();
        commands_ = device_->createCommandBuffer();
    }
    void TearDown() override {
        // The command buffer came from device_, so it is dropped before the base class tears down,
        // in the reverse order of SetUp.
        commands_ = CommandBuffer{};
        test::ResourceTest::TearDown();
    }
    DescriptorSetBuilder builder() { return commands_.createDescriptorSetBuilder(); }

    // A layout the layer did not make (not in the layout-bindings registry).
    wgpu::BindGroupLayout rawLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
        WGPUBindGroupLayoutDescriptor descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        // acquire takes over the reference that the create call returns. The entries are only read
        // during the call, so callers may pass a temporary list.
        return wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(context().device.get(), &descriptor));
    }

    CommandBuffer commands_;
};

TEST_F(DescriptorSets, EqualBindingsShareOneCachedGroup) {
    Buffer a = device_->createUniformBuffer(256);
    Buffer b = device_->createUniformBuffer(256);
    const auto [key, layout] = device_->createDescriptorSetLayout({{0, 6, 1, kComputeStage}, {1, 6, 1, kComputeStage}});

    // Bound out of order and with binding 0 set twice: the last value wins, which leaves a at 0
    // and b at 1, the same set as `second`.
    const WGPUBindGroup first = builder()
                                    .bind(1, bindings::UniformBuffer{&b})
                                    .bind(0, bindings::UniformBuffer{&b})
                                    .bind(0, bindings::UniformBuffer{&a}) // replaces the value at 0
                                    .build(layout);
    const WGPUBindGroup second =
        builder().bind(0, bindings::UniformBuffer{&a}).bind(1, bindings::UniformBuffer{&b}).build(layout);
    EXPECT_EQ(first, second);
    EXPECT_EQ(device_->getBindGroupCacheSize(), 1u);

    // An explicit size is another key from the whole-size marker.
    const WGPUBindGroup sized = builder()
                                    .bind(0, bindings::UniformBuffer{&a, 0, 256})
                                    .bind(1, bindings::UniformBuffer{&b})
                                    .build(layout);
    // The key holds the size as it was given, not the bytes covered: both groups span all 256
    // bytes of `a` and still get separate entries.
    EXPECT_NE(sized, first);
    EXPECT_EQ(device_->getBindGroupCacheSize(), 2u);
    EXPECT_STREQ(toString(ResourceBinding{bindings::StorageImage{}}), "StorageImage");
}

TEST_F(DescriptorSets, IdleGroupsAreEvictedAfter240Steps) {
    // The eviction message is logged at debug level, so the level is lowered for this test and put
    // back to info at the end.
    spdlog::set_level(spdlog::level::debug);
    Buffer used = device_->createStorageBuffer(64);
    Buffer idle = device_->createStorageBuffer(64);
    const auto [key, layout] = device_->createDescriptorSetLayout({{0, 8, 1, kComputeStage}});
    auto build = [&](const Buffer& buffer) { return builder().bind(0, bindings::StorageBuffer{&buffer}).build(layout); };
    (void)build(idle); // last used at step 0
    // Each round uses one group and advances the counter once. After 240 rounds the idle group is
    // exactly 240 steps old, which is still within the limit.
    for (int step = 1; step <= 240; ++step) {
        (void)build(used);
        device_->stepGarbage(2);
    }
    EXPECT_EQ(device_->getBindGroupCacheSize(), 2u);
    EXPECT_EQ(log_.count("bind-group cache: evicted"), 0u);
    (void)build(used);
    device_->stepGarbage(2); // counter 241: the idle group goes, the used one stays
    EXPECT_EQ(device_->getBindGroupCacheSize(), 1u);
    EXPECT_EQ(log_.count(spdlog::level::debug, "[rhi] bind-group cache: evicted 1 idle group(s), 1 live."), 1u);
    spdlog::set_level(spdlog::level::info);
}

TEST_F(DescriptorSets, NullAndUndeclaredBindingsAreLeftOut) {
    // The unregistered, empty layout keeps every binding, so a null buffer must be dropped for the
    // group to match it.
    const wgpu::BindGroupLayout empty = rawLayout({});
    EXPECT_NE(builder().bind(3, bindings::UniformBuffer{nullptr}).build(empty), nullptr);
    EXPECT_EQ(log_.count(spdlog::level::err, "[rhi] bind group: null buffer at binding 3."), 1u);

    // A registered layout drops bindings it does not declare, silently.
    Buffer buffer = device_->createStorageBuffer(64);
    const auto [key, layout] = device_->createDescriptorSetLayout({{0, 8, 1, kComputeStage}});
    // Binding 5 is dropped, so the group holds one entry and matches the one-entry layout.
    EXPECT_NE(builder().bind(0, bindings::StorageBuffer{&buffer}).bind(5, bindings::StorageBuffer{&buffer}).build(layout),
              nullptr);
}

TEST_F(DescriptorSets, DepthTexturesAreSampledWithTheNearestSampler) {
    WGPUBindGroupLayoutEntry texture = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    texture.binding = 2;
    texture.visibility = WGPUShaderStage_Compute;
    WGPUBindGroupLayoutEntry sampler = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    // A combined image sampler bound at 2 fills two layout entries: the texture at 2 and its
    // sampler at 102, which is 100 higher.
    sampler.binding = 102;
    sampler.visibility = WGPUShaderStage_Compute;
    sampler.sampler.type = WGPUSamplerBindingType_NonFiltering;

    texture.texture.sampleType = WGPUTextureSampleType_Depth;
    const wgpu::BindGroupLayout depthLayout = rawLayout({texture, sampler});
    // rawLayout received a copy of the entry, so changing the sample type here leaves depthLayout
    // as it was.
    texture.texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
    const wgpu::BindGroupLayout colorLayout = rawLayout({texture, sampler});

    SamplerInfo nearest;
    SamplerInfo other = nearest;
    other.addressModeU = AddressMode::Repeat;
    const WGPUSampler a = device_->getSampler(nearest);
    const WGPUSampler b = device_->getSampler(other);
    // The samplers must differ, or the comparisons below would pass or fail for the wrong reason.
    ASSERT_NE(a, b);

    const Texture depth = device_->createTexture2D({4, 4}, PixelFormat::Depth32F, 1, 0, ImageUsage::Sampled);
    const Texture color = device_->createTexture2D({4, 4}, PixelFormat::R32F, 1, 0, ImageUsage::Sampled);
    auto build = [&](const Texture& t, WGPUSampler s, const wgpu::BindGroupLayout& layout) {
        return builder().bind(2, bindings::CombinedImageSampler{&t, ImageAspect::Depth, s}).build(layout);
    };
    // Both samplers are replaced by the nearest-clamp one, so the keys agree.
    EXPECT_EQ(build(depth, a, depthLayout), build(depth, b, depthLayout));
    auto buildColor = [&](WGPUSampler s) {
        return builder().bind(2, bindings::CombinedImageSampler{&color, ImageAspect::Color, s}).build(colorLayout);
    };
    // The counterpart for a colour texture: the caller's sampler is kept and is part of the key,
    // so two samplers give two groups.
    EXPECT_NE(buildColor(a), buildColor(b));
}

} // namespace
} // namespace rhi
