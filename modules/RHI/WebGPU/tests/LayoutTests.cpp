#include "ResourceTestSupport.h"
#include "rhi/DeviceContext.h"
#include "rhi/PipelineLayout.h"
#include "rhi/WgslReflection.h"

#include <gtest/gtest.h>

namespace rhi {
namespace {

using Layouts = test::ResourceTest;

constexpr std::uint32_t kCompute = static_cast<std::uint32_t>(ShaderStages::Compute);

ShaderReflection reflect(const char* source) {
    ShaderReflection reflection;
    EXPECT_TRUE(reflection.accumulate(ShaderStages::Compute, source));
    return reflection;
}

TEST_F(Layouts, ExplicitLayoutsAreCreatedOncePerKeyWithEmptySets) {
    PipelineLayout::Builder builder;
    builder.addUniformBuffer(2, 0, ShaderStages::Compute).addStorageBuffer(2, 1, ShaderStages::Compute);
    builder.addPushConstantRange({ShaderStages::Compute, 0, 16}).addPushConstantRange({ShaderStages::Compute, 32, 16});

    const PipelineLayout first = builder.build(*device_);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.getNumDescriptorSets(), 3u);
    EXPECT_EQ(first.getEmptySetMask(), 0b011u);
    EXPECT_EQ(first.getPushDataSize(), 48u);
    EXPECT_EQ(first.getDescriptorSet(0), first.getDescriptorSet(1)); // both the empty layout
    EXPECT_FALSE(first.getDescriptorSet(5));

    const std::size_t layouts = context().bindGroupLayoutCache.size();
    const std::size_t pipelineLayouts = context().pipelineLayoutCache.size();
    const PipelineLayout second = builder.build(*device_);
    EXPECT_EQ(second.getHandle(), first.getHandle());
    EXPECT_EQ(second.getDescriptorSet(2), first.getDescriptorSet(2));
    EXPECT_EQ(context().bindGroupLayoutCache.size(), layouts);
    EXPECT_EQ(context().pipelineLayoutCache.size(), pipelineLayouts);
}

TEST_F(Layouts, ExplicitOrderMattersAndCombinedSamplersTakeTwoBindings) {
    const LayoutBinding uniform{0, 6, 1, kCompute};
    const LayoutBinding storage{1, 8, 1, kCompute};
    const auto [keyA, layoutA] = device_->createDescriptorSetLayout({uniform, storage});
    const auto [keyB, layoutB] = device_->createDescriptorSetLayout({storage, uniform});
    EXPECT_NE(keyA, keyB);
    EXPECT_NE(layoutA, layoutB);
    EXPECT_EQ(device_->createDescriptorSetLayout({}).first, 0u);

    const auto [key, layout] = device_->createDescriptorSetLayout({{0, 3, 1, kCompute}});
    const auto& registered = context().layoutBindings.at(detail::handleKey(layout.get()));
    EXPECT_EQ(registered, (std::vector<std::uint32_t>{0, 100}));
}

TEST_F(Layouts, ReflectedLayoutsSortBindingsAndMarkPushData) {
    const ShaderReflection reflection = reflect(R"(
        struct Push { value: vec4u, };
        @group(0) @binding(900) var<storage, read> push: Push;
        @group(1) @binding(0) var<storage, read_write> out: array<u32>;
        @compute @workgroup_size(4) fn main() { out[0] = push.value.x; })");
    const PipelineLayout layout = reflectPipelineLayout(*device_, reflection);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout.getPushDataSize(), 64u);
    EXPECT_EQ(layout.getNumDescriptorSets(), 2u);
    const auto set0 = detail::handleKey(layout._getSetHandle(0));
    EXPECT_TRUE(context().pushDataLayouts.contains(set0));
    EXPECT_TRUE(context().pushDataOnlyLayouts.contains(set0));

    // With one more binding beside it, set 0 is a push-data layout only.
    const std::vector<LayoutBinding> mixed{{900, 10, 1, kCompute}, {0, 6, 1, kCompute}};
    const auto [mixedKey, mixedLayout] = detail::createBindGroupLayout(context(), mixed, nullptr, 0);
    EXPECT_TRUE(context().pushDataLayouts.contains(detail::handleKey(mixedLayout.get())));
    EXPECT_FALSE(context().pushDataOnlyLayouts.contains(detail::handleKey(mixedLayout.get())));
    // The reflected path sorts first, so the order of the description does not matter.
    const std::vector<LayoutBinding> reversed{{0, 6, 1, kCompute}, {900, 10, 1, kCompute}};
    EXPECT_EQ(detail::createBindGroupLayout(context(), reversed, nullptr, 0).first, mixedKey);
}

// A combined image sampler of a depth texture: the sampler entry must match what the shader
// declares, or the library refuses the pipeline.
TEST_F(Layouts, ReflectedDepthSamplersMatchTheShaderOnTheLibrary) {
    struct Case {
        const char* sampler;
        const char* read;
    };
    const Case cases[] = {
        {"sampler_comparison", "textureSampleCompareLevel(depth, s, vec2f(0.5), 0.5)"},
        {"sampler", "textureSampleLevel(depth, s, vec2f(0.5), 0)"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string(R"(
            @group(0) @binding(0) var depth: texture_depth_2d;
            @group(0) @binding(100) var s: )") + c.sampler + R"(;
            @group(0) @binding(1) var<storage, read_write> out: array<f32>;
            @compute @workgroup_size(1) fn main() { out[0] = )" + c.read + "; }";
        const ShaderReflection reflection = reflect(source.c_str());
        PipelineLayoutInfo info;
        info.sets[0] = {{0, 3, 1, kCompute}, {1, 8, 1, kCompute}};
        PipelineLayout layout = detail::createPipelineLayout(context(), info, &reflection);
        ASSERT_TRUE(layout);
        const ComputePipeline pipeline = device_->createComputePipeline(source, std::move(layout));
        EXPECT_TRUE(pipeline) << c.sampler;
        device_->waitIdle();
        EXPECT_EQ(log_.count("uncaptured error"), 0u) << c.sampler;
    }
    // An unfilterable float texture gets a non-filtering sampler.
    ShaderReflection unfilterable;
    unfilterable.descriptorSets[0][0] = {DescriptorKind::SampledImage, 1, ShaderStages::Compute,
                                         ShaderReflection::kView2D, ShaderReflection::kSampleUnfilterableFloat};
    const auto [key, layout] = detail::createBindGroupLayout(context(), {{0, 3, 1, kCompute}}, &unfilterable, 0);
    EXPECT_TRUE(layout);
}

TEST_F(Layouts, EmptyAndPushDataOnlyBindGroupsAreMadeOncePerLayout) {
    const auto [key, empty] = device_->createDescriptorSetLayout({});
    const WGPUBindGroup group = detail::getEmptyBindGroup(context(), empty.get());
    EXPECT_NE(group, nullptr);
    EXPECT_EQ(detail::getEmptyBindGroup(context(), empty.get()), group);

    const auto [pushKey, push] = detail::createBindGroupLayout(context(), {{900, 10, 1, kCompute}}, nullptr, 0);
    const WGPUBindGroup pushGroup = detail::getPushDataOnlyBindGroup(context(), push.get());
    EXPECT_NE(pushGroup, nullptr);
    EXPECT_EQ(detail::getPushDataOnlyBindGroup(context(), push.get()), pushGroup);
}

TEST(Pipelines, WorkGroupsCoverAnExtent) {
    EXPECT_EQ(calcNumWorkGroups({1920, 1080}, {8, 8}), glm::uvec2(240, 135));
    EXPECT_EQ(calcNumWorkGroups({1, 1}, {16, 16}), glm::uvec2(1, 1));
}

TEST_F(Layouts, ComputePipelinesFromSourceWithAndWithoutALayout) {
    const char* source = R"(
        @group(0) @binding(0) var<storage, read_write> out: array<u32>;
        @compute @workgroup_size(8, 4, 1) fn main() { out[0] = 1u; })";
    ComputePipeline reflected = device_->createComputePipeline(source);
    ASSERT_TRUE(reflected);
    EXPECT_EQ(reflected.getWorkGroupSize(), glm::uvec3(8, 4, 1));
    EXPECT_TRUE(reflected.getDescriptorSetLayout(0));
    EXPECT_FALSE(reflected.getDescriptorSetLayout(4));

    PipelineLayout::Builder builder;
    builder.addStorageBuffer(0, 0, ShaderStages::Compute);
    const ComputePipeline given = device_->createComputePipeline(source, builder.build(*device_));
    ASSERT_TRUE(given);
    EXPECT_EQ(given.getWorkGroupSize(), glm::uvec3(0, 0, 0));

    // A moved-from pipeline keeps its alternative but holds no pipeline.
    ComputePipeline moved = std::move(reflected);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(reflected); // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(std::get<2>(reflected._getHandle()));

    EXPECT_FALSE(device_->createComputePipeline("this is not wgsl"));
}

} // namespace
} // namespace rhi
