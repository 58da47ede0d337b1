#include "ResourceTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "rhi/DeviceContext.h"
#include "rhi/WgslReflection.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace rhi {
namespace {

// The layer defines no graphics pipeline of its own; callers derive one like this.
class GraphicsPipeline final : public BasePipeline {
public:
    GraphicsPipeline(PipelineLayout layout, wgpu::RenderPipeline pipeline)
        : BasePipeline(std::move(layout), Handle{std::in_place_index<1>, std::move(pipeline)}) {}
    BindPoint getBindPoint() const override { return BindPoint::Graphics; }
};

// Colour from the push data; the triangle covers the whole target.
constexpr const char* kFillShader = R"(
struct Push { color: vec4f, };
@group(0) @binding(900) var<storage, read> push: Push;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    let uv = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4f(uv * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return push.color; }
)";

// out[slot] = push value; the slot and the value both come from the push data.
constexpr const char* kStoreShader = R"(
struct Push { slot: u32, value: u32, };
@group(0) @binding(900) var<storage, read> push: Push;
@group(1) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() { out[push.slot] = push.value; }
)";

// Uses group 1 only: group 0 is an empty set the recorder binds on its own.
constexpr const char* kGroupOneShader = R"(
@group(1) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() { out[0] = 77u; }
)";

class Commands : public test::ResourceTest {
protected:
    GraphicsPipeline fillPipeline() {
        ShaderReflection reflection;
        EXPECT_TRUE(reflection.accumulate(ShaderStages::Vertex | ShaderStages::Fragment, kFillShader));
        PipelineLayout layout = reflectPipelineLayout(*device_, reflection);
        const wgpu::ShaderModule module = detail::createShaderModule(context(), kFillShader, "fill");
        WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
        target.format = WGPUTextureFormat_RGBA8Unorm;
        WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
        fragment.module = module.get();
        fragment.entryPoint = toStringView("fs");
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
        descriptor.layout = layout.getHandle();
        descriptor.vertex.module = module.get();
        descriptor.vertex.entryPoint = toStringView("vs");
        descriptor.fragment = &fragment;
        wgpu::RenderPipeline pipeline =
            wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(context().device.get(), &descriptor));
        return GraphicsPipeline(std::move(layout), std::move(pipeline));
    }

    std::vector<std::uint32_t> readWords(const Buffer& buffer, std::size_t count) {
        const std::vector<std::uint8_t> bytes = test::readBuffer(*device_, buffer.getHandle(), count * 4);
        std::vector<std::uint32_t> words(count);
        std::memcpy(words.data(), bytes.data(), count * 4);
        return words;
    }
};

TEST_F(Commands, RenderPassDrawsWithPushedColourInsideTheScissor) {
    const GraphicsPipeline pipeline = fillPipeline();
    const Texture target = device_->createTexture2D({8, 8}, PixelFormat::RGBA8_UNorm, 1, 0,
                                                    ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    CommandBuffer commands = device_->createCommandBuffer();
    EXPECT_EQ(commands.getState(), CommandBuffer::State::Initial);
    commands.begin();
    FramebufferInfo framebuffer;
    framebuffer.area = {0, 0, 8, 8};
    framebuffer.colorAttachments.push_back({&target, {}, {}, glm::vec4(1, 0, 0, 1), true});
    commands.beginRendering(framebuffer);
    commands.bindPipeline(pipeline);
    const glm::vec4 green(0, 1, 0, 1);
    commands.pushConstants(ShaderStages::Fragment, 0, sizeof(green), &green);
    commands.setScissor({0, 0, 4, 8});
    commands.drawFullScreenTriangle();
    // A second colour between two draws: one new upload, set 0 rebound at the new offset.
    const glm::vec4 blue(0, 0, 1, 1);
    commands.pushConstants(ShaderStages::Fragment, 0, sizeof(blue), &blue);
    commands.setScissor({4, 0, 2, 8});
    commands.drawFullScreenTriangle();
    commands.endRendering();
    device_->execute(commands, true);
    EXPECT_EQ(commands.getState(), CommandBuffer::State::Pending);

    const std::vector<std::uint8_t> pixels = test::readTexture(*device_, target);
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t{y} * 8 + x) * 4;
        return std::array<std::uint8_t, 4>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    };
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::array<std::uint8_t, 4> expected = x < 4   ? std::array<std::uint8_t, 4>{0, 255, 0, 255}
                                                         : x < 6 ? std::array<std::uint8_t, 4>{0, 0, 255, 255}
                                                                 : std::array<std::uint8_t, 4>{255, 0, 0, 255};
            ASSERT_EQ(at(x, y), expected) << x << "," << y;
        }
    }
    commands.reset();
    EXPECT_EQ(commands.getState(), CommandBuffer::State::Initial);
}

TEST_F(Commands, IndexedDrawsBindTheIndexBufferWithItsFormat) {
    const GraphicsPipeline pipeline = fillPipeline();
    const Texture target = device_->createTexture2D({4, 4}, PixelFormat::RGBA8_UNorm, 1, 0,
                                                    ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    IndexBuffer indices = device_->createIndexBuffer(IndexType::UInt16, 4);
    const std::uint16_t values[4] = {0, 1, 2, 0};
    device_->upload(indices, 0, sizeof(values), values);
    device_->execute([&](CommandBuffer& commands) {
        FramebufferInfo framebuffer;
        framebuffer.area = {0, 0, 4, 4};
        framebuffer.colorAttachments.push_back({&target, {}, {}, glm::vec4(0), true});
        commands.beginRendering(framebuffer);
        commands.bindPipeline(pipeline);
        const glm::vec4 white(1);
        commands.pushConstants(ShaderStages::Fragment, 0, sizeof(white), &white);
        GeometryInfo geometry;
        geometry.indexBuffer = &indices;
        geometry.numIndices = 3;
        commands.draw(geometry);
        commands.endRendering();
    });
    EXPECT_EQ(test::readTexture(*device_, target), std::vector<std::uint8_t>(4 * 4 * 4, 255));
}

TEST_F(Commands, DispatchesShareOnePassAndPushDataChangesBetweenThem) {
    const ComputePipeline pipeline = device_->createComputePipeline(kStoreShader);
    ASSERT_TRUE(pipeline);
    Buffer out = device_->createStorageBuffer(16);
    Buffer readback = device_->createStorageBuffer(16);

    device_->execute([&](CommandBuffer& commands) {
        commands.clear(out);
        const WGPUBindGroup group = commands.createDescriptorSetBuilder()
                                        .bind(0, bindings::StorageBuffer{&out})
                                        .build(pipeline.getDescriptorSetLayout(1));
        commands.bindDescriptorSet(1, group);
        for (std::uint32_t slot = 0; slot < 3; ++slot) {
            const std::uint32_t push[2] = {slot, 10 + slot};
            commands.pushConstants(ShaderStages::Compute, 0, sizeof(push), push);
            commands.dispatch(pipeline, {1, 1, 1});
        }
        // The copy needs the plain encoder: the compute pass is closed first.
        commands.copyBuffer(out, readback, {0, 0, 16});
    });
    EXPECT_EQ(readWords(readback, 4), (std::vector<std::uint32_t>{10, 11, 12, 0}));
}

TEST_F(Commands, PushDataIsBoundEvenWithoutPushConstantsAndEmptySetsAreFilled) {
    const ComputePipeline store = device_->createComputePipeline(kStoreShader);
    const ComputePipeline groupOne = device_->createComputePipeline(kGroupOneShader);
    ASSERT_TRUE(store && groupOne);
    EXPECT_EQ(groupOne.getLayout().getEmptySetMask(), 0b01u);
    Buffer out = device_->createStorageBuffer(16);

    device_->execute([&](CommandBuffer& commands) {
        commands.clear(out);
        const WGPUBindGroup group = commands.createDescriptorSetBuilder()
                                        .bind(0, bindings::StorageBuffer{&out})
                                        .build(store.getDescriptorSetLayout(1));
        commands.bindDescriptorSet(1, group);
        // No pushConstants in this recording: the zero block is uploaded once and bound.
        commands.dispatch(store, {1, 1, 1});
    });
    device_->execute([&](CommandBuffer& commands) {
        const WGPUBindGroup group = commands.createDescriptorSetBuilder()
                                        .bind(0, bindings::StorageBuffer{&out})
                                        .build(groupOne.getDescriptorSetLayout(1));
        commands.bindDescriptorSet(1, group);
        commands.dispatch(groupOne, {1, 1, 1});
    });
    // The first wrote 0 at slot 0; the second wrote 77 there.
    EXPECT_EQ(readWords(out, 1), (std::vector<std::uint32_t>{77}));
}

TEST_F(Commands, BindGroupsDoNotSurviveAPass) {
    const ComputePipeline pipeline = device_->createComputePipeline(kGroupOneShader);
    const GraphicsPipeline fill = fillPipeline();
    const Texture target = device_->createTexture2D({4, 4}, PixelFormat::RGBA8_UNorm, 1, 0, ImageUsage::RenderTarget);
    Buffer out = device_->createStorageBuffer(16);
    device_->execute([&](CommandBuffer& commands) {
        const WGPUBindGroup group = commands.createDescriptorSetBuilder()
                                        .bind(0, bindings::StorageBuffer{&out})
                                        .build(pipeline.getDescriptorSetLayout(1));
        // Bound before the pass: applied at the first dispatch.
        commands.bindDescriptorSet(1, group);
        commands.dispatch(pipeline, {1, 1, 1});
        // A graphics pipeline closes the compute pass.
        commands.bindPipeline(fill);
        FramebufferInfo framebuffer;
        framebuffer.area = {0, 0, 4, 4};
        framebuffer.colorAttachments.push_back({&target, {}, {}, glm::vec4(0), true});
        commands.beginRendering(framebuffer);
        commands.drawFullScreenTriangle();
        commands.endRendering();
        commands.bindDescriptorSet(1, group);
        commands.dispatch(pipeline, {1, 1, 1});
    });
    EXPECT_EQ(readWords(out, 1), (std::vector<std::uint32_t>{77}));
}

TEST_F(Commands, DebugGroupsCloseWithTheirPasses) {
    const Texture target = device_->createTexture2D({4, 4}, PixelFormat::RGBA8_UNorm, 1, 0, ImageUsage::RenderTarget);
    CommandBuffer commands = device_->createCommandBuffer();
    commands.begin();
    commands._pushDebugGroup("frame");
    FramebufferInfo framebuffer;
    framebuffer.area = {0, 0, 4, 4};
    framebuffer.colorAttachments.push_back({&target, {}, {}, glm::vec4(0), true});
    commands.beginRendering(framebuffer);
    commands._popDebugGroup(); // the encoder's group: popped after the pass ends
    commands._pushDebugGroup("inside");
    EXPECT_EQ(commands._markerDepth(), 1u);
    commands.endRendering(); // seals "inside"
    commands._popDebugGroup(); // its group was closed with the pass: nothing happens
    EXPECT_EQ(commands._markerDepth(), 0u);
    commands._pushDebugGroup("left open");
    EXPECT_TRUE(commands._invariant(CommandBuffer::State::Recording, CommandBuffer::OutsideRenderPass));
    commands.end(); // drops the entry without popping
    EXPECT_EQ(commands._markerDepth(), 0u);
    // The library refuses to finish an encoder with an open group; close it ourselves.
    wgpuCommandEncoderPopDebugGroup(commands.getHandle());
    device_->execute(commands, true);
}

TEST_F(Commands, LifecycleStates) {
    CommandBuffer commands = device_->createCommandBuffer();
    commands.begin();
    commands.reset(); // Recording: no effect
    EXPECT_EQ(commands.getState(), CommandBuffer::State::Recording);
    EXPECT_FALSE(commands._invariant(CommandBuffer::State::Recording, CommandBuffer::PipelineBound));
    CommandBuffer moved = std::move(commands);
    EXPECT_EQ(commands.getState(), CommandBuffer::State::Invalid); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(commands.getHandle(), nullptr);
    EXPECT_EQ(moved.getState(), CommandBuffer::State::Recording);
    moved.end();
    EXPECT_EQ(moved.getState(), CommandBuffer::State::Executable);
    moved.reset();
    EXPECT_EQ(moved.getState(), CommandBuffer::State::Initial);
    EXPECT_EQ(CommandBuffer{}.getState(), CommandBuffer::State::Invalid);
}

} // namespace
} // namespace rhi
