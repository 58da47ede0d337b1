#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {
namespace compositor_internal {

void PipelineWarmUp::start(WGPUDevice device, WGPUInstance instance, WGPUTextureFormat format,
                           const std::array<WGPURenderPipelineDescriptor, kWarmedPipelines>& descriptors,
                           std::size_t count) {
    instance_ = instance;
    state_ = std::make_shared<State>();
    state_->format = format;
    for (std::size_t i = 0; i < std::min(count, kWarmedPipelines); ++i) {
        state_->pending[i] = true;
        WGPUCreateRenderPipelineAsyncCallbackInfo info = WGPU_CREATE_RENDER_PIPELINE_ASYNC_CALLBACK_INFO_INIT;
        // Not spontaneous: a completion on the worker takes the device lock, which a device being
        // destroyed holds while it waits for its workers.
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        info.callback = &PipelineWarmUp::done;
        info.userdata1 = new Slot{state_, i};
        (void)wgpuDeviceCreateRenderPipelineAsync(device, &descriptors[i], info);
    }
}

void PipelineWarmUp::done(WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView,
                          void* userdata1, void*) {
    std::unique_ptr<Slot> slot(static_cast<Slot*>(userdata1));
    wgpu::RenderPipeline made = wgpu::RenderPipeline::acquire(pipeline);
    const std::lock_guard lock(slot->state->mutex);
    if (status == WGPUCreatePipelineAsyncStatus_Success) {
        slot->state->made[slot->index] = std::move(made);
    }
    slot->state->pending[slot->index] = false;
    slot->state->changed.notify_all();
}

wgpu::RenderPipeline PipelineWarmUp::take(WGPUTextureFormat format,
                                          wgpu::RenderPipeline PipelineEntry::*field) {
    return wait(format, field, true);
}

wgpu::RenderPipeline PipelineWarmUp::peek(WGPUTextureFormat format,
                                          wgpu::RenderPipeline PipelineEntry::*field) {
    return wait(format, field, false);
}

wgpu::RenderPipeline PipelineWarmUp::wait(WGPUTextureFormat format,
                                          wgpu::RenderPipeline PipelineEntry::*field, bool take) {
    std::size_t index = kWarmedPipelines;
    for (std::size_t i = 0; i < kWarmedPipelines; ++i) {
        if (kPipelines[i].field == field) {
            index = i;
        }
    }
    if (!state_ || state_->format != format || index == kWarmedPipelines) {
        return {};
    }
    // Completions come with the instance's events; a stuck compile falls back to the caller's own
    // creation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock lock(state_->mutex);
    while (state_->pending[index] && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        if (instance_ != nullptr) {
            wgpuInstanceProcessEvents(instance_);
        }
        lock.lock();
        state_->changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return !state_->pending[index]; });
    }
    if (!take) {
        return state_->made[index];
    }
    return std::move(state_->made[index]);
}

namespace {

// The common pipelines compile the paint module with its rare paints pruned, the unclipped ones
// also without the clip-node walk.
constexpr char kFullPaintName[] = "fullPaint";
constexpr char kClipNodesName[] = "clipNodes";
const std::array<WGPUConstantEntry, 2> kCommonPaintConstants{{
    {nullptr, {kFullPaintName, sizeof(kFullPaintName) - 1}, 0.0},
    {nullptr, {kClipNodesName, sizeof(kClipNodesName) - 1}, 0.0},
}};

} // namespace
} // namespace compositor_internal

WGPURenderPipelineDescriptor DomCompositor::Impl::pipelineDescriptor(const PipelineRecipe& recipe,
                                                                     WGPUFragmentState& fragment,
                                                                     WGPUColorTargetState& target,
                                                                     WGPUBlendState& blend,
                                                                     WGPUTextureFormat format) const {
    blend = WGPU_BLEND_STATE_INIT;
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = format;
    target.blend = &blend;
    target.writeMask = WGPUColorWriteMask_All;
    fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = shader.get();
    fragment.entryPoint = rhi::toStringView(recipe.fragment);
    if (recipe.paint != PipelineRecipe::Paint::Full) {
        fragment.constantCount = recipe.paint == PipelineRecipe::Paint::Common ? 1 : 2;
        fragment.constants = kCommonPaintConstants.data();
    }
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor d = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    d.label = rhi::toStringView("dom-compositor-pipeline");
    d.layout = recipe.texture ? texturePipelineLayout.get() : shapePipelineLayout.get();
    d.vertex.module = shader.get();
    d.vertex.entryPoint = rhi::toStringView(recipe.vertex);
    d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    d.primitive.frontFace = WGPUFrontFace_CCW;
    d.primitive.cullMode = WGPUCullMode_None;
    d.multisample.count = 1;
    d.multisample.mask = 0xFFFFFFFFu;
    d.fragment = &fragment;
    return d;
}

WGPURenderPipeline DomCompositor::Impl::pipelineOf(PipelineEntry& entry,
                                                   wgpu::RenderPipeline PipelineEntry::*field) {
    wgpu::RenderPipeline& made = entry.*field;
    if (!made) {
        made = warmed.take(entry.format, field);
    }
    if (!made) {
        const auto recipe = std::find_if(kPipelines.begin(), kPipelines.end(),
                                         [&](const PipelineRecipe& r) { return r.field == field; });
        WGPUFragmentState fragment;
        WGPUColorTargetState target;
        WGPUBlendState blend;
        const WGPURenderPipelineDescriptor d =
            pipelineDescriptor(*recipe, fragment, target, blend, entry.format);
        made = wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(device.get(), &d));
        if (!made) {
            throw std::runtime_error("Could not create DOM compositor pipeline");
        }
    }
    return made.get();
}

wgpu::BindGroup DomCompositor::Impl::shapeBindGroupFor(const char* label, WGPUBuffer uniform) {
    std::array<WGPUBindGroupEntry, 4> entries{};
    for (auto& e : entries) {
        e = WGPU_BIND_GROUP_ENTRY_INIT;
    }
    entries[0].binding = 0;
    entries[0].buffer = uniform;
    entries[0].size = 256;
    entries[1].binding = 3;
    entries[1].buffer = clipBuffer.get();
    entries[1].size = WGPU_WHOLE_SIZE;
    entries[2].binding = 5;
    entries[2].buffer = transformBuffer.get();
    entries[2].size = WGPU_WHOLE_SIZE;
    entries[3].binding = 6;
    entries[3].buffer = effectBuffer.get();
    entries[3].size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor bd = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    bd.label = rhi::toStringView(label);
    bd.layout = shapeLayout.get();
    bd.entryCount = entries.size();
    bd.entries = entries.data();
    return wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device.get(), &bd));
}

void DomCompositor::Impl::warmDriverShaders() {
    // The window's format, as the pipelines warmed up.
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.label = rhi::toStringView("dom-compositor-warm-target");
    td.usage = WGPUTextureUsage_RenderAttachment;
    td.dimension = WGPUTextureDimension_2D;
    td.size = {1, 1, 1};
    td.format = WGPUTextureFormat_BGRA8Unorm;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    const wgpu::Texture target = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &td));
    // Its own uniform: the frame's slots are the frame's.
    wgpu::Buffer uniform =
        makeBuffer("dom-compositor-warm-uniform", WGPUBufferUsage_Uniform, sizeof(PaintUniform));
    if (!target || !uniform) {
        return;
    }
    const wgpu::TextureView view = wgpu::TextureView::acquire(wgpuTextureCreateView(target.get(), nullptr));
    PaintUniform u{};
    u.viewportKindOpacity = {1.0f, 1.0f, 0.0f, 1.0f};
    u.rect = {0.0f, 0.0f, 1.0f, 1.0f};
    u.clip = {0.0f, 0.0f, 1.0f, 1.0f};
    u.sourceRect = {0.0f, 0.0f, 1.0f, 1.0f};
    u.device = {1.0f, 0.0f, 0.0f, 0.0f};
    wgpuQueueWriteBuffer(queue.get(), uniform.get(), 0, &u, sizeof(u));

    const wgpu::BindGroup shapeGroup = shapeBindGroupFor("dom-compositor-warm-shape-bind-group", uniform.get());
    const wgpu::BindGroup textureGroup =
        textureBindGroup("dom-compositor-warm-texture-bind-group", emptyView.get(), linearSampler.get(),
                         nullptr, uniform.get());
    if (!view || !shapeGroup) {
        return;
    }

    std::array<wgpu::RenderPipeline, kDriverWarmedPipelines> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = warmed.peek(WGPUTextureFormat_BGRA8Unorm, kPipelines[i].field);
        if (!made[i]) {
            return;
        }
    }
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    ed.label = rhi::toStringView("dom-compositor-warm-encoder");
    const wgpu::CommandEncoder encoder =
        wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device.get(), &ed));
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view.get();
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pd = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pd.label = rhi::toStringView("dom-compositor-warm-pass");
    pd.colorAttachmentCount = 1;
    pd.colorAttachments = &attachment;
    const wgpu::RenderPassEncoder pass =
        wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pd));
    const std::uint32_t offset = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
        wgpuRenderPassEncoderSetPipeline(pass.get(), made[i].get());
        wgpuRenderPassEncoderSetBindGroup(
            pass.get(), 0, kPipelines[i].texture ? textureGroup.get() : shapeGroup.get(), 1, &offset);
        wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass.get());
    const wgpu::CommandBuffer commands =
        wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer buffers[] = {commands.get()};
    wgpuQueueSubmit(queue.get(), 1, buffers);
}

} // namespace tovarin::dom_compositor
