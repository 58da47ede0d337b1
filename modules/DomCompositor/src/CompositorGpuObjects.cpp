// The compositor's device handles and GPU objects, and the thread that makes the objects beside
// the caller's start when the device takes calls from two threads.
#include "DomCompositorImpl.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tovarin::dom_compositor {

void DomCompositor::Impl::startGpuObjectsThread() {
    gpuObjectsMade.store(false, std::memory_order_relaxed);
    gpuObjectsThread = rhi::BoundedThread(rhi::GpuWait::compositorThreadJoin, [this] {
        try {
            createGpuObjects();
        } catch (...) {
            gpuObjectsError = std::current_exception();
        }
        gpuObjectsMade.store(true, std::memory_order_release);
    });
}

bool DomCompositor::Impl::gpuObjectsPending() const {
    return gpuObjectsThread.joinable() && !gpuObjectsMade.load(std::memory_order_acquire);
}

void DomCompositor::Impl::awaitGpuObjects() {
    if (gpuObjectsAbandoned) {
        throw std::runtime_error("the DOM compositor's GPU objects were never made");
    }
    if (!gpuObjectsThread.joinable()) {
        return;
    }
    if (!gpuObjectsThread.join(rhi::GpuWait::compositorObjects)) {
        gpuObjectsAbandoned = true;
        throw std::runtime_error("the DOM compositor's GPU objects were not made in time");
    }
    if (std::exception_ptr failure = std::exchange(gpuObjectsError, nullptr)) {
        releaseGpuResources();
        std::rethrow_exception(failure);
    }
}

void DomCompositor::Impl::joinGpuObjects() noexcept {
    if (gpuObjectsThread.joinable() && !gpuObjectsThread.join()) {
        gpuObjectsAbandoned = true;
    }
}

void DomCompositor::Impl::attachGpuHandles() {
    if (device || renderDevice.isDeviceLost()) {
        throw std::logic_error("DOM compositor requires released resources and a live device");
    }
    device = renderDevice.getWGPUDevice();
    queue = renderDevice.getWGPUQueue();
    cpuDevice = false;
    if (const rhi::detail::DeviceContext* context = renderDevice.getContext(); context && context->adapter) {
        WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
        if (wgpuAdapterGetInfo(context->adapter.get(), &info) == WGPUStatus_Success) {
            cpuDevice = info.adapterType == WGPUAdapterType_CPU;
            wgpuAdapterInfoFreeMembers(info);
        }
    }
    canvas.setDevice(device, queue, renderDevice.getWGPUInstance());
    text.textures().attachDevice(renderDevice.getWGPUDevice(), renderDevice.getWGPUQueue(),
                                 renderDevice.getDeviceLimits().maxTextureDimension2D);
    maxSurfaceDimension =
        std::max<std::uint32_t>(1024, renderDevice.getDeviceLimits().maxTextureDimension2D);
}

void DomCompositor::Impl::createGpuObjects() {
    startHelperWarmUp();
    const auto shapeEntries = compositor_internal::shapeLayoutEntries();
    shapeLayout = makeLayout("dom-compositor-shape-layout", shapeEntries);
    const auto textureEntries = compositor_internal::textureLayoutEntries();
    textureLayout = makeLayout("dom-compositor-texture-layout", textureEntries);
    shapePipelineLayout = makePipelineLayout("dom-compositor-shape-pipeline-layout", shapeLayout);
    texturePipelineLayout = makePipelineLayout("dom-compositor-texture-pipeline-layout", textureLayout);

    commonShader = makeShaderModule(detail::commonPaintShaderSource(), "dom-compositor-common-shader");
    // The pipelines take the longest: their creation starts before the other objects are made. A
    // CPU device warms only common ones, so its full module is made last, while they compile.
    if (!cpuDevice) {
        shader = makeShaderModule(detail::paintShaderSource(), "dom-compositor-shader");
    }
    if (commonShader && (shader || cpuDevice) && shapePipelineLayout && texturePipelineLayout) {
        startPipelineWarmUp();
    }
    // The samplers and a stand-in texture of each format the first frame samples (RGBA8 images, R8
    // text masks) come before the warm-up draws: a CPU driver compiles a format's and a sampler's
    // sampling code when the first of them is made, under the lock its queue holds while a draw
    // compiles, so a first text texture made after them waited for those compiles.
    linearSampler = makeSampler("dom-compositor-linear-sampler", WGPUFilterMode_Linear,
                                WGPUAddressMode_ClampToEdge, WGPUAddressMode_ClampToEdge);
    deviceGridSampler = makeSampler("dom-compositor-device-grid-sampler", WGPUFilterMode_Nearest,
                                    WGPUAddressMode_ClampToEdge, WGPUAddressMode_ClampToEdge);
    repeatSamplers[0] = linearSampler;
    repeatSamplers[1] = makeSampler("dom-compositor-repeat-u-sampler", WGPUFilterMode_Linear,
                                    WGPUAddressMode_Repeat, WGPUAddressMode_ClampToEdge);
    repeatSamplers[2] = makeSampler("dom-compositor-repeat-v-sampler", WGPUFilterMode_Linear,
                                    WGPUAddressMode_ClampToEdge, WGPUAddressMode_Repeat);
    repeatSamplers[3] = makeSampler("dom-compositor-repeat-uv-sampler", WGPUFilterMode_Linear,
                                    WGPUAddressMode_Repeat, WGPUAddressMode_Repeat);
    // Stands in for the text and glyph textures a draw does not sample.
    emptyTexture = makeTexture("dom-compositor-empty-texture", 1, 1, WGPUTextureUsage_TextureBinding);
    if (emptyTexture) {
        emptyView = wgpu::TextureView::acquire(wgpuTextureCreateView(emptyTexture.get(), nullptr));
        const std::uint32_t zero = 0;
        writeTexture(emptyTexture.get(), &zero, 1, 1);
    }
    // The text masks' format, bound by the warm-up draws as text binds its masks.
    emptyMaskTexture = makeTexture("dom-compositor-empty-mask", 1, 1, WGPUTextureUsage_TextureBinding,
                                   WGPUTextureFormat_R8Unorm);
    if (emptyMaskTexture) {
        emptyMaskView = wgpu::TextureView::acquire(wgpuTextureCreateView(emptyMaskTexture.get(), nullptr));
        const std::uint8_t zero = 0;
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = emptyMaskTexture.get();
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.bytesPerRow = 1;
        layout.rowsPerImage = 1;
        const WGPUExtent3D size{1, 1, 1};
        wgpuQueueWriteTexture(queue.get(), &destination, &zero, 1, &layout, &size);
    }

    uniformBuffer = makeBuffer("dom-compositor-paint-uniforms", WGPUBufferUsage_Uniform,
                               std::uint64_t{detail::kUniformSlots} * sizeof(PaintUniform));
    clipBuffer = makeBuffer("dom-compositor-rounded-clips", WGPUBufferUsage_Storage,
                            std::uint64_t{detail::kRoundedClipNodes} * sizeof(detail::RoundedClipNode));
    transformBuffer =
        makeBuffer("dom-compositor-transform-nodes", WGPUBufferUsage_Storage,
                   std::uint64_t{detail::kTransformNodes} * sizeof(detail::TransformNodeRecord));
    effectBuffer = makeBuffer("dom-compositor-effect-nodes", WGPUBufferUsage_Storage,
                              std::uint64_t{detail::kEffectStates} * sizeof(detail::EffectState));
    maskBuffer = makeBuffer("dom-compositor-mask-records", WGPUBufferUsage_Storage,
                            std::uint64_t{detail::kMaskRecords} * sizeof(detail::MaskRecord));

    if (shapeLayout && uniformBuffer && clipBuffer && transformBuffer && effectBuffer) {
        shapeBindGroup = shapeBindGroupFor("dom-compositor-shape-bind-group", uniformBuffer.get());
    }

    if (!shapeLayout || !textureLayout || !shapePipelineLayout || !texturePipelineLayout || !commonShader ||
        !linearSampler || !deviceGridSampler || !repeatSamplers[1] || !repeatSamplers[2] ||
        !repeatSamplers[3] || !uniformBuffer || !clipBuffer || !transformBuffer || !effectBuffer ||
        !maskBuffer || !shapeBindGroup || !emptyView || !emptyMaskView) {
        throw std::runtime_error("Could not create DOM compositor resources");
    }
    wgpuQueueWriteBuffer(queue.get(), transformBuffer.get(), 0, &transforms[0], sizeof(transforms[0]));
    wgpuQueueWriteBuffer(queue.get(), effectBuffer.get(), 0, &effects[0], sizeof(effects[0]));

    finishPipelineWarmUp();
    // A CPU device's full module is parsed when a frame first needs a rare paint (pipelineOf): its
    // parsed program stays in memory with the module (about 2.9 MB), and that frame waits far longer
    // for the driver's compile of the pipeline.
    if (!shader && !cpuDevice) {
        throw std::runtime_error("Could not create DOM compositor resources");
    }
}

wgpu::ShaderModule DomCompositor::Impl::makeShaderModule(std::string_view text, const char* label) {
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = rhi::toStringView(text);
    WGPUShaderModuleDescriptor sd = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    sd.nextInChain = &wgsl.chain;
    sd.label = rhi::toStringView(label);
    return wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(device.get(), &sd));
}

} // namespace tovarin::dom_compositor
