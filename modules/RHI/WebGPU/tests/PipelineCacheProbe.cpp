// One run of the WebGPU library against a pipeline cache: opens the cache on the given directory,
// creates a device with the cache chained in, builds and runs a fixed set of compute and render
// pipelines, checks their results, tears everything down and prints the cache statistics as one
// line of "name=value" pairs.
//
//   rhi_pipeline_cache_probe <directory> [cap-bytes]
//
// Or, without a device, stores <count> entries of <bytes> each ("key <i>", bytes from i), prints
// "queued", closes the cache with a budget of <close-ms> and prints its statistics, the dropped
// count and the close's time ("close_us"):
//
//   rhi_pipeline_cache_probe --stores <directory> <count> <bytes> <close-ms>
//
// Exit status: 0 all results right, 1 usage or device failure, 2 a wrong result.

#include "RawGpuDevice.h"

#include "rhi/DawnPipelineCache.h"
#include "SyntheticPipelineBlobs.h"

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

using rhi::test::RawGpuDevice;
using rhi::test::toView;
using rhi::test::syntheticKey;
using rhi::test::syntheticValue;
namespace fs = std::filesystem;

constexpr std::uint32_t kElements = 64;

// Three distinct compute shaders: element i becomes i * factor + offset.
constexpr std::uint32_t kComputeVariants[][2] = {{3, 1}, {5, 7}, {11, 2}};

std::string computeSource(std::uint32_t factor, std::uint32_t offset) {
    return "@group(0) @binding(0) var<storage, read_write> values : array<u32>;\n"
           "@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id : vec3u) {\n"
           "  values[id.x] = id.x * " +
           std::to_string(factor) + "u + " + std::to_string(offset) + "u;\n}\n";
}

bool runCompute(RawGpuDevice& gpu, std::uint32_t factor, std::uint32_t offset) {
    const std::string source = computeSource(factor, offset);
    WGPUShaderModule module = gpu.createModule(source);
    WGPUComputePipelineDescriptor pipelineDesc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipelineDesc.compute.module = module;
    pipelineDesc.compute.entryPoint = toView("main");
    WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(gpu.device, &pipelineDesc);

    const std::uint64_t bytes = kElements * sizeof(std::uint32_t);
    WGPUBufferDescriptor storageDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
    storageDesc.size = bytes;
    storageDesc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
    WGPUBuffer storage = wgpuDeviceCreateBuffer(gpu.device, &storageDesc);
    WGPUBufferDescriptor readbackDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
    readbackDesc.size = bytes;
    readbackDesc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    WGPUBuffer readback = wgpuDeviceCreateBuffer(gpu.device, &readbackDesc);

    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = 0;
    entry.buffer = storage;
    entry.size = bytes;
    WGPUBindGroupDescriptor groupDesc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    groupDesc.layout = layout;
    groupDesc.entryCount = 1;
    groupDesc.entries = &entry;
    WGPUBindGroup group = wgpuDeviceCreateBindGroup(gpu.device, &groupDesc);

    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    wgpuComputePassEncoderSetPipeline(pass, pipeline);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    wgpuComputePassEncoderEnd(pass);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, storage, 0, readback, 0, bytes);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu.queue, 1, &commands);

    const std::vector<std::uint8_t> result = gpu.readBuffer(readback, bytes);
    bool right = result.size() == bytes;
    for (std::uint32_t i = 0; right && i < kElements; ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, result.data() + i * sizeof(value), sizeof(value));
        right = value == i * factor + offset;
    }

    wgpuCommandBufferRelease(commands);
    wgpuComputePassEncoderRelease(pass);
    wgpuCommandEncoderRelease(encoder);
    wgpuBindGroupRelease(group);
    wgpuBindGroupLayoutRelease(layout);
    wgpuBufferRelease(readback);
    wgpuBufferRelease(storage);
    wgpuComputePipelineRelease(pipeline);
    wgpuShaderModuleRelease(module);
    return right;
}

// A full-target triangle in one flat colour (RGBA8 values), read back from a 4 x 4 target.
bool runRender(RawGpuDevice& gpu, const std::uint8_t (&colour)[4]) {
    const std::string source =
        "@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {\n"
        "  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));\n"
        "  return vec4f(p[i], 0.0, 1.0);\n}\n"
        "@fragment fn fs() -> @location(0) vec4f {\n  return vec4f(" +
        std::to_string(colour[0]) + ".0, " + std::to_string(colour[1]) + ".0, " + std::to_string(colour[2]) +
        ".0, " + std::to_string(colour[3]) + ".0) / 255.0;\n}\n";
    constexpr std::uint32_t kSize = 4;
    constexpr std::uint32_t kBytesPerRow = 256;

    WGPUTextureDescriptor textureDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    textureDesc.size = {kSize, kSize, 1};
    textureDesc.format = WGPUTextureFormat_RGBA8Unorm;
    textureDesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    WGPUTexture target = wgpuDeviceCreateTexture(gpu.device, &textureDesc);
    WGPUTextureView view = wgpuTextureCreateView(target, nullptr);

    WGPUShaderModule module = gpu.createModule(source);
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
    WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(gpu.device, &pipelineDesc);

    WGPUBufferDescriptor bufferDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
    bufferDesc.size = std::uint64_t{kBytesPerRow} * kSize;
    bufferDesc.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
    WGPUBuffer readback = wgpuDeviceCreateBuffer(gpu.device, &bufferDesc);

    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {0.0, 0.0, 0.0, 0.0};
    WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass);
    WGPUTexelCopyTextureInfo source_ = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    source_.texture = target;
    WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    destination.buffer = readback;
    destination.layout.bytesPerRow = kBytesPerRow;
    destination.layout.rowsPerImage = kSize;
    const WGPUExtent3D extent{kSize, kSize, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &source_, &destination, &extent);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu.queue, 1, &commands);

    const std::vector<std::uint8_t> pixels = gpu.readBuffer(readback, bufferDesc.size);
    bool right = pixels.size() == bufferDesc.size;
    for (std::uint32_t y = 0; right && y < kSize; ++y) {
        for (std::uint32_t x = 0; right && x < kSize; ++x) {
            const std::uint8_t* texel = pixels.data() + y * kBytesPerRow + x * 4;
            for (int c = 0; c < 4; ++c) right = right && std::abs(int{texel[c]} - int{colour[c]}) <= 1;
        }
    }

    wgpuCommandBufferRelease(commands);
    wgpuRenderPassEncoderRelease(pass);
    wgpuCommandEncoderRelease(encoder);
    wgpuBufferRelease(readback);
    wgpuRenderPipelineRelease(pipeline);
    wgpuShaderModuleRelease(module);
    wgpuTextureViewRelease(view);
    wgpuTextureRelease(target);
    return right;
}

int storeAndClose(char** argv) {
    const fs::path directory = argv[2];
    const auto count = std::strtoull(argv[3], nullptr, 10);
    const auto bytes = std::strtoull(argv[4], nullptr, 10);
    const std::chrono::milliseconds budget(std::strtoll(argv[5], nullptr, 10));
    rhi::detail::DawnPipelineCache cache(directory);
    const WGPUDawnCacheDeviceDescriptor d = cache.deviceDescriptor();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string key = syntheticKey(i);
        const std::string value = syntheticValue(i, bytes);
        d.storeDataFunction(key.data(), key.size(), value.data(), value.size(), d.functionUserdata);
    }
    std::printf("queued\n");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t dropped = cache.close(budget);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const rhi::detail::PipelineCacheStatistics stats = cache.snapshot();
    std::printf("stores=%llu failures=%llu entries=%llu dropped=%llu close_us=%lld\n",
                static_cast<unsigned long long>(stats.stores), static_cast<unsigned long long>(stats.failures),
                static_cast<unsigned long long>(stats.entries), static_cast<unsigned long long>(dropped),
                static_cast<long long>(took.count()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--stores") {
        return storeAndClose(argv);
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <directory> [cap-bytes]\n", argv[0]);
        return 1;
    }
    try {
        const std::uint64_t cap = argc == 3 ? std::strtoull(argv[2], nullptr, 10)
                                            : rhi::detail::kPipelineCacheCapBytes;
        rhi::detail::DawnPipelineCache cache(argv[1], cap);
        WGPUDawnCacheDeviceDescriptor cacheDescriptor = cache.deviceDescriptor();

        bool right = true;
        {
            RawGpuDevice gpu;
            std::string message;
            if (!gpu.open(&cacheDescriptor.chain, message)) {
                std::fprintf(stderr, "%s\n", message.c_str());
                return 1;
            }
            for (const auto& variant : kComputeVariants) right = runCompute(gpu, variant[0], variant[1]) && right;
            static constexpr std::uint8_t kColours[][4] = {{255, 128, 64, 255}, {16, 200, 96, 255}};
            for (const auto& colour : kColours) right = runRender(gpu, colour) && right;
            right = right && gpu.uncapturedErrors.empty();
            for (const std::string& error : gpu.uncapturedErrors) std::fprintf(stderr, "device error %s\n", error.c_str());
        }

        const rhi::detail::PipelineCacheStatistics stats = cache.snapshot();
        std::printf("hits=%llu stores=%llu lookups=%llu misses=%llu failures=%llu corrupt=%llu evicted=%llu "
                    "entries=%llu bytes=%llu right=%d\n",
                    static_cast<unsigned long long>(stats.hits), static_cast<unsigned long long>(stats.stores),
                    static_cast<unsigned long long>(stats.lookups), static_cast<unsigned long long>(stats.misses),
                    static_cast<unsigned long long>(stats.failures), static_cast<unsigned long long>(stats.corrupt),
                    static_cast<unsigned long long>(stats.evicted), static_cast<unsigned long long>(stats.entries),
                    static_cast<unsigned long long>(stats.bytes), right ? 1 : 0);
        return right ? 0 : 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
