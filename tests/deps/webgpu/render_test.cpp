// Dawn renders a triangle into a texture on lavapipe; the pixels come back through a mapped buffer.
#include "webgpu_test_support.h"

#include <array>
#include <cstdlib>

namespace tovarin::webgpu_test {
namespace {

using WebGpuRender = GpuTest;

// Draws one triangle over a cleared texture and checks chosen texels on the CPU, with no window
// involved. A single command buffer holds the render pass and the copy into a readback buffer, so
// the copy sees the finished drawing. The buffer is then mapped, which completes through a future,
// and its bytes are compared with the two expected colours. The texture size, the row stride and
// the shader's coordinates together decide which texels lie inside the triangle.
constexpr uint32_t kSize = 64;             // texels on each side
// 64 texels of 4 bytes fill exactly 256 bytes, so the rows carry no padding.
constexpr uint32_t kBytesPerRow = 256;     // copy rows must be 256-byte aligned
constexpr std::array<uint8_t, 4> kTriangle = {255, 128, 64, 255};
constexpr std::array<uint8_t, 4> kClear = {0, 51, 204, 255};

// The corners come from the vertex index, so no vertex buffer is needed. Clip coordinates from
// -0.5 to 0.5 cover texels 16 to 48 of 64; with y flipped, the base lies at row 48 and the apex at
// row 16, column 32. The fragment colour is kTriangle divided by 255.
constexpr const char* kShader = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-0.5, -0.5), vec2f(0.5, -0.5), vec2f(0.0, 0.5));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f {
  return vec4f(1.0, 128.0 / 255.0, 64.0 / 255.0, 1.0);
}
)";

TEST_F(WebGpuRender, TriangleReadsBackThroughAMappedBuffer) {
  WGPUTextureDescriptor textureDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  textureDesc.size = {kSize, kSize, 1};
  textureDesc.format = WGPUTextureFormat_RGBA8Unorm;
  // CopySrc is what allows the later copy out of the render target.
  textureDesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  WGPUTexture target = wgpuDeviceCreateTexture(device_, &textureDesc);
  WGPUTextureView view = wgpuTextureCreateView(target, nullptr);

  WGPUShaderModule module = createWgslModule(kShader);
  WGPUColorTargetState colorTarget = WGPU_COLOR_TARGET_STATE_INIT;
  colorTarget.format = WGPUTextureFormat_RGBA8Unorm;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = toView("fs");
  fragment.targetCount = 1;
  fragment.targets = &colorTarget;
  WGPURenderPipelineDescriptor pipelineDesc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  pipelineDesc.vertex.module = module;
  pipelineDesc.vertex.entryPoint = toView("vs");
  pipelineDesc.fragment = &fragment;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device_, &pipelineDesc);
  ASSERT_NE(pipeline, nullptr);

  WGPUBufferDescriptor bufferDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bufferDesc.size = uint64_t{kBytesPerRow} * kSize;
  // WebGPU lets MapRead be combined only with CopyDst, so the pixels must arrive by a copy.
  bufferDesc.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  WGPUBuffer readback = wgpuDeviceCreateBuffer(device_, &bufferDesc);

  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = view;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {kClear[0] / 255.0, kClear[1] / 255.0, kClear[2] / 255.0, 1.0};
  WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  passDesc.colorAttachmentCount = 1;
  passDesc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  // The pass has to end before the encoder accepts the copy command.
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = target;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = readback;
  destination.layout.bytesPerRow = kBytesPerRow;
  destination.layout.rowsPerImage = kSize;
  WGPUExtent3D copySize = {kSize, kSize, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &copySize);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue_, 1, &commands);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);

  WGPUBufferMapCallbackInfo mapCallback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  // In this mode the callback runs only inside a wait on the future, so it writes to the local
  // mapStatus while that is still in scope.
  mapCallback.mode = WGPUCallbackMode_WaitAnyOnly;
  mapCallback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    *static_cast<WGPUMapAsyncStatus*>(userdata1) = status;
  };
  // Starts as an error, so a callback that never ran cannot pass for success.
  WGPUMapAsyncStatus mapStatus = WGPUMapAsyncStatus_Error;
  mapCallback.userdata1 = &mapStatus;
  WGPUFuture mapped = wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, bufferDesc.size, mapCallback);
  ASSERT_TRUE(waitFor(instance_, mapped)) << "the read-back buffer was not mapped in time";
  ASSERT_EQ(mapStatus, WGPUMapAsyncStatus_Success);
  EXPECT_EQ(wgpuBufferGetMapState(readback), WGPUBufferMapState_Mapped);

  // This pointer is valid only until the unmap, so every pixel check comes before it.
  const auto* pixels = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback, 0, bufferDesc.size));
  ASSERT_NE(pixels, nullptr);
  // Finds a texel by row stride and 4 bytes per texel: (32, 46) starts at 46 * 256 + 32 * 4 =
  // 11904.
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = pixels + y * kBytesPerRow + x * 4;
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  // Allows each channel to be off by one, which leaves room for rounding when the float colours
  // become 8-bit values.
  auto near = [](std::array<uint8_t, 4> a, std::array<uint8_t, 4> b) {
    for (size_t i = 0; i < 4; ++i)
      if (std::abs(int(a[i]) - int(b[i])) > 1) return false;
    return true;
  };
  // Widened to int so that a failure prints numbers rather than characters.
  auto show = [](std::array<uint8_t, 4> p) {
    return testing::PrintToString(std::array<int, 4>{p[0], p[1], p[2], p[3]});
  };
  // Texture rows run top to bottom; the triangle's apex points up.
  EXPECT_TRUE(near(pixel(kSize / 2, kSize / 2), kTriangle)) << show(pixel(kSize / 2, kSize / 2));
  // Row 64 * 3 / 4 - 2 = 46 lies just above the base edge at row 48.
  EXPECT_TRUE(near(pixel(kSize / 2, kSize * 3 / 4 - 2), kTriangle)) << show(pixel(kSize / 2, kSize * 3 / 4 - 2));
  // The four corners and a texel at row 2, well above the apex at row 16, must keep the clear
  // colour.
  for (auto [x, y] : {std::pair{0u, 0u}, {kSize - 1, 0u}, {0u, kSize - 1}, {kSize - 1, kSize - 1},
                      {kSize / 2, 2u}}) {
    EXPECT_TRUE(near(pixel(x, y), kClear)) << "(" << x << ", " << y << ") " << show(pixel(x, y));
  }
  wgpuBufferUnmap(readback);

  wgpuBufferRelease(readback);
  wgpuRenderPipelineRelease(pipeline);
  wgpuShaderModuleRelease(module);
  wgpuTextureViewRelease(view);
  wgpuTextureRelease(target);
}

}  // namespace
}  // namespace tovarin::webgpu_test
