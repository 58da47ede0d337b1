#pragma once

// The render layer's device: one WebGPU device with its queue and everything the layer keeps per
// device, all of it in one `rhi::detail::DeviceContext`. Devices come from the GPU host; the main
// device of the shell (`rhi::GpuHost::createDevice`) also gets renderer support.
//
// Threads: a device is used by one thread at a time (normally the main thread); queue submissions and
// queue writes from other threads are serialised by the context's queue lock. Waits pump the
// instance on the calling thread.
//
// Objects created on a device hold a plain reference to its context, so they must be destroyed before
// the device is released or replaced.

#include "rhi/Buffer.h"
#include "rhi/CommandBuffer.h"
#include "rhi/DebugCallback.h"
#include "rhi/DeviceContext.h"
#include "rhi/DeviceLimits.h"
#include "rhi/GpuHostContext.h"
#include "rhi/Pipeline.h"
#include "rhi/PipelineLayout.h"
#include "rhi/SamplerInfo.h"
#include "rhi/ShaderModule.h"
#include "rhi/Swapchain.h"
#include "rhi/Texture.h"
#include "rhi/WebGpu.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rhi {

class ShaderReflection;

class RenderDevice {
public:
    // Used by the GPU host's device requests: builds the context; no renderer support.
    RenderDevice(std::shared_ptr<detail::GpuHostContext> hostContext, wgpu::Adapter adapter,
                 wgpu::Device device, std::shared_ptr<detail::DeviceCallbackState> callbackState);
    // Stand-alone main device: a temporary GPU host makes it (with renderer support) and is dropped;
    // the host context lives on in the device's context.
    explicit RenderDevice(DeviceErrorCallbacks callbacks);
    RenderDevice();
    // Silences the callbacks, waits for the queue unless lost, and releases everything.
    ~RenderDevice();

    // Holders keep references to the device object itself (recovery swaps its contents in place), so
    // it is neither copied nor moved; `replaceDevice` is how contents move.
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    // A context with a device exists and the device was not released or destroyed.
    explicit operator bool() const;
    // Released, destroyed, or reported lost by the library.
    [[nodiscard]] bool isDeviceLost() const;

    // "WebGPU (<adapter name>)"; empty without a context.
    [[nodiscard]] std::string getName() const;
    [[nodiscard]] PhysicalDeviceInfo getPhysicalDeviceInfo() const;
    // Both throw std::runtime_error on a released device.
    [[nodiscard]] const DeviceLimits& getDeviceLimits() const;
    [[nodiscard]] const DeviceFeatures& getDeviceFeatures() const;
    // New references; empty without a context.
    [[nodiscard]] wgpu::Instance getWGPUInstance() const;
    [[nodiscard]] wgpu::Device getWGPUDevice() const;
    [[nodiscard]] wgpu::Queue getWGPUQueue() const;
    // "buffers: {:.2f} MiB, textures: {:.2f} MiB".
    [[nodiscard]] std::string getMemoryStats() const;

    // The context, for the layer's own objects; null after release.
    [[nodiscard]] detail::DeviceContext* getContext() const { return context_.get(); }

    // The cached sampler for the description: the handle (not a new reference) stays valid while
    // the context lives. Descriptions that differ only in fractional parts of the level-of-detail
    // bounds share a sampler. Null on a released device.
    [[nodiscard]] WGPUSampler getSampler(const SamplerInfo& info);

    // The window's presentation surface on this device (see rhi/Swapchain.h).
    [[nodiscard]] Swapchain createSwapchain(const os::Window& window,
                                            Swapchain::Format format = Swapchain::Format::UNorm,
                                            VerticalSync mode = VerticalSync::On);
    // Presents the swapchain's current image; false when the device is lost or released, or the
    // swapchain has no current image.
    [[nodiscard]] bool present(Swapchain& swapchain);

    // Bind groups held by the descriptor-set cache; 0 without a context.
    [[nodiscard]] std::size_t getBindGroupCacheSize() const;
    // A command buffer in state Initial; an Invalid one on a released device.
    [[nodiscard]] CommandBuffer createCommandBuffer();
    // Ends the buffer, finishes the staging chunks, submits under the queue lock (state Pending) and,
    // with `wait`, waits for the queue in pumped slices.
    void execute(CommandBuffer& commandBuffer, bool wait);
    // One-shot: a temporary buffer, begun, recorded by `record`, executed with a wait.
    void execute(const std::function<void(CommandBuffer&)>& record);
    // Entry point "main". Without a layout the source is reflected and the layout derived from it;
    // the work-group size is then the reflection's, else (0, 0, 0). Empty when the source fails.
    [[nodiscard]] ComputePipeline createComputePipeline(std::string_view source,
                                                        std::optional<PipelineLayout> layout = std::nullopt);
    // Explicit layouts, cached per key: (key, new reference) and a layout with new references.
    [[nodiscard]] std::pair<std::uint64_t, wgpu::BindGroupLayout>
    createDescriptorSetLayout(const std::vector<LayoutBinding>& bindings);
    [[nodiscard]] PipelineLayout createPipelineLayout(const PipelineLayoutInfo& info);

    // Buffers; the hints change nothing. Empty buffers on a released device.
    [[nodiscard]] Buffer createReadbackBuffer(std::uint64_t size);
    [[nodiscard]] Buffer createUniformBuffer(std::uint64_t size, const AllocationHints& hints = {});
    [[nodiscard]] Buffer createStorageBuffer(std::uint64_t size, const AllocationHints& hints = {});
    [[nodiscard]] Buffer createIndirectBuffer(std::uint64_t size, const AllocationHints& hints = {});
    // Mapped at creation; with `data` the bytes are copied in and the buffer is unmapped.
    [[nodiscard]] Buffer createStagingBuffer(std::uint64_t size, const void* data = nullptr);
    [[nodiscard]] VertexBuffer createVertexBuffer(std::uint32_t stride, std::uint64_t count,
                                                  const AllocationHints& hints = {});
    [[nodiscard]] IndexBuffer createIndexBuffer(IndexType type, std::uint64_t count,
                                                const AllocationHints& hints = {});
    // A buffer with a persistent host mapping is written there; any other through the queue (under
    // the queue lock), padded with zeros to a multiple of 4 bytes.
    void upload(Buffer& buffer, std::uint64_t offset, std::uint64_t size, const void* data);

    // Textures; mips 0 asks for the full chain, layers 0 for no array.
    [[nodiscard]] Texture createTexture2D(Extent2D extent, PixelFormat format, std::uint32_t mips = 1,
                                          std::uint32_t layers = 0, ImageUsage usage = ImageUsage::Sampled);
    [[nodiscard]] Texture createTexture3D(Extent2D extent, std::uint32_t depth, PixelFormat format,
                                          std::uint32_t mips = 1, ImageUsage usage = ImageUsage::Sampled);
    [[nodiscard]] Texture createCubemap(std::uint32_t size, PixelFormat format, std::uint32_t mips = 1,
                                        std::uint32_t layers = 0, ImageUsage usage = ImageUsage::Sampled);
    // Takes over a single-sample BGRA8 render target; throws std::invalid_argument "Expected a
    // single-sample BGRA8 render target" otherwise.
    [[nodiscard]] Texture wrapBgraRenderTarget(wgpu::Texture texture);
    // Stores the cached sampler for the description in the texture.
    void setupSampler(Texture& texture, const SamplerInfo& info);

    // With a reflection, the source is first merged into it for the type's stage; a failed merge
    // gives an empty module without compiling. Labelled with the type's name.
    [[nodiscard]] ShaderModule createShaderModule(ShaderType type, std::string_view source,
                                                  ShaderReflection* reflection = nullptr);
    // The compiler's message for a rejected source; nothing for a valid one.
    [[nodiscard]] std::optional<std::string> validateWgsl(std::string_view source);

    // Per-frame step of the deferred destruction with the number of frames in flight.
    void stepGarbage(std::uint8_t frameCount);
    // Unless released or lost: waits for the queue in pumped 10 ms slices.
    void waitIdle();
    // For a device that will draw nothing for a while: waits for the queue, then frees the deferred
    // garbage, the retired staging chunks and the graphics library's upload ring and unused device
    // memory. The next upload makes what it needs again. Not while a frame is being recorded.
    void releaseIdleMemory();
    // Destroys the WebGPU device now; the context and caches stay until release.
    void destroy();
    // Silences the callbacks and releases the context.
    void releaseDevice();
    // Moves a live replacement's context into this object after releasing this one's. Throws
    // std::invalid_argument "Replacement render device must be live" (nothing changes) otherwise.
    void replaceDevice(std::unique_ptr<RenderDevice> replacement);
    // Pre-sizes the caches and makes the per-frame helpers; at most once per context.
    void initializeRendererSupport();

    // Hands a buffer or texture to the deferred destruction (age 0). On a released device the object
    // is destroyed at once: no GPU work can still use it.
    template <class T>
    requires(std::derived_from<T, Buffer> || std::derived_from<T, Texture>) void _pushGarbage(T* object) {
        if (!context_) {
            delete object;
            return;
        }
        if constexpr (std::derived_from<T, Buffer>) {
            context_->garbage.pushBuffer(object);
        } else {
            context_->garbage.pushTexture(object);
        }
    }

private:
    void releaseBody();
    // Takes the other device's whole state, leaving it released.
    void adopt(RenderDevice& other);

    std::shared_ptr<detail::DeviceCallbackState> callbackState_;
    std::unique_ptr<detail::DeviceContext> context_;
    bool rendererSupport_ = false;
    bool released_ = false;
};

namespace detail {

// The key under which `getSampler` caches a description.
[[nodiscard]] std::uint64_t samplerKey(const SamplerInfo& info);
// The library's descriptor for a description (no label).
[[nodiscard]] WGPUSamplerDescriptor samplerDescriptor(const SamplerInfo& info);

} // namespace detail
} // namespace rhi
