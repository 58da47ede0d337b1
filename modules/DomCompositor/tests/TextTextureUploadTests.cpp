// Text textures on a device (lavapipe): the coverage plane reaches an R8 texture byte for byte, and
// a device loss drops every texture.
#include "TextTestSupport.h"
#include "rhi/Buffer.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace tovarin;
using namespace tovarin::dom_compositor::detail;

// Text textures are sampled only (no copy source), so a compute pass reads the texels back.
constexpr const char* kReadShader = R"(
@group(0) @binding(0) var plane : texture_2d<f32>;
@group(0) @binding(1) var<storage, read_write> out : array<u32>;
@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id : vec3u) {
    let size = textureDimensions(plane);
    out[id.y * size.x + id.x] = u32(round(textureLoad(plane, vec2i(id.xy), 0).r * 255.0));
}
)";

// Runs the shader once per texel, copies its results to a mappable buffer and narrows them to
// bytes. Blocks until the device is idle.
std::vector<std::uint8_t> readR8(rhi::RenderDevice& device, const wgpu::TextureView& view,
                                 std::uint32_t width, std::uint32_t height) {
    const WGPUDevice gpu = device.getWGPUDevice().get();
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = rhi::toStringView(kReadShader);
    WGPUShaderModuleDescriptor moduleDescriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    moduleDescriptor.nextInChain = &wgsl.chain;
    auto module = wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(gpu, &moduleDescriptor));
    WGPUComputePipelineDescriptor pipelineDescriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipelineDescriptor.compute.module = module.get();
    pipelineDescriptor.compute.entryPoint = rhi::toStringView("main");
    WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(gpu, &pipelineDescriptor);
    // Four bytes per texel, since the shader stores each value as a whole u32.
    const std::uint64_t bytes = std::uint64_t(width) * height * 4;
    WGPUBufferDescriptor storageDescriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    storageDescriptor.size = bytes;
    // WebGPU doesn't let a storage buffer be mapped for reading, so the results are written here
    // and then copied to the readback buffer.
    storageDescriptor.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
    auto storage = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(gpu, &storageDescriptor));
    rhi::Buffer readback = device.createReadbackBuffer(bytes);
    WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
    entries[0].binding = 0;
    entries[0].textureView = view.get();
    entries[1].binding = 1;
    entries[1].buffer = storage.get();
    entries[1].size = bytes;
    WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    // The pipeline was made without an explicit layout, so this one is derived from the shader.
    // The entries above must therefore match its binding numbers. The call hands out a reference
    // that is released below.
    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
    groupDescriptor.layout = layout;
    groupDescriptor.entryCount = 2;
    groupDescriptor.entries = entries;
    auto group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(gpu, &groupDescriptor));
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu, nullptr);
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    wgpuComputePassEncoderSetPipeline(pass, pipeline);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
    // With a workgroup size of 1, width × height groups give one invocation per texel, and its id
    // is the texel position.
    wgpuComputePassEncoderDispatchWorkgroups(pass, width, height, 1);
    // The pass has to end before the encoder can record the copy.
    wgpuComputePassEncoderEnd(pass);
    wgpuComputePassEncoderRelease(pass);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, storage.get(), 0, readback.getHandle(), 0, bytes);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(device.getWGPUQueue().get(), 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    // Raw handles are released by hand, while those wrapped through acquire release themselves.
    // Submitted work keeps what it needs, so this may happen before the wait.
    wgpuBindGroupLayoutRelease(layout);
    wgpuComputePipelineRelease(pipeline);
    // The copy must have finished before the buffer is mapped, or the bytes would not be there
    // yet.
    device.waitIdle();
    const auto* texels = static_cast<const std::uint32_t*>(readback.map());
    std::vector<std::uint8_t> out(std::size_t(width) * height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The shader scaled the value back to 0 to 255, so the narrowing loses nothing.
        out[i] = static_cast<std::uint8_t>(texels[i]);
    }
    readback.unmap();
    return out;
}

TEST(TextTextureUpload, CoverageReachesTheTexture) {
    rhi::detail::GpuHostSettings settings;
    settings.pipelineCache = false;
    rhi::GpuHost host(settings);
    std::unique_ptr<rhi::RenderDevice> device = host.createDevice();
    text_test::FontDirectory fonts({text_test::dejaVu("DejaVuSans.ttf")});
    // Declared after the device and the fonts, so it is destroyed before both of them.
    auto text = text_test::textWith(fonts.path());
    // Attached before the first texture is requested, so that the request below creates a real
    // texture.
    text->textures().attachDevice(device->getWGPUDevice(), device->getWGPUQueue(),
                                  device->getDeviceLimits().maxTextureDimension2D);
    EXPECT_GE(text->textures().maxTextureSide(), 1024u);

    dom_core::DisplayItem item;
    item.kind = dom_core::DisplayItemKind::Text;
    item.text = "Upload me";
    item.textStyle = text_test::style("DejaVu Sans", 18.0);
    item.bounds = {0.0, 0.0, 120.0, 24.0};
    item.primaryColor = {0.0, 0.0, 0.0, 1.0};
    CachedTextureResource& entry = text->textures().textResourceAtStretch(item, 1.5, 0);
    ASSERT_TRUE(entry.resource.texture);
    ASSERT_TRUE(entry.resource.view);
    // Plain glyphs need the coverage plane only.
    EXPECT_FALSE(entry.resource.secondTexture);
    // The first texture made in this fresh state gets identity 1.
    EXPECT_EQ(entry.resource.identity, 1u);
    // The same run, rastered directly at the same scale, serves as the reference. The texture must
    // hold these bytes unchanged.
    const RasterizedText expected = text->rasterizer().rasterize(item.text, item.textStyle, 1.5, 255);
    // Checked first, because the same bytes at another row length would be a different picture.
    ASSERT_EQ(entry.resource.width, expected.width);
    EXPECT_EQ(readR8(*device, entry.resource.view, entry.resource.width, entry.resource.height), expected.coverage);
    EXPECT_GT(text->textures().stats().uploadMs, 0.0);

    // Detaching drops the cached textures, so the entry reference above must not be used from here
    // on. It happens while the device is still alive.
    text->textures().detachDevice();
    EXPECT_EQ(text->textures().entries(), 0u);
    device->waitIdle();
}

} // namespace
