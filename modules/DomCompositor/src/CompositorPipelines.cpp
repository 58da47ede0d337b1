#include "DomCompositorImpl.h"
#include "GpuPassTimer.h"
#include "HelperDeviceTestHook.h"

#include "rhi/DriverShaderStamp.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuHost.h"
#include "rhi/GpuWaitBounds.h"

#include <optional>

namespace tovarin::dom_compositor {

HelperWarmUpCounts HelperWarmUpProgress::counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

HelperWarmUpCounts
HelperWarmUpProgress::waitUntil(const std::function<bool(const HelperWarmUpCounts&)>& reached) const {
    std::unique_lock lock(mutex_);
    (void)changed_.wait_until(lock, rhi::gpuWaitDeadline(rhi::GpuWait::helperWarmUpProgress),
                              [&] { return counts_.finished || reached(counts_); });
    return counts_;
}

void HelperWarmUpProgress::update(const std::function<void(HelperWarmUpCounts&)>& change) {
    {
        const std::lock_guard lock(mutex_);
        change(counts_);
    }
    changed_.notify_all();
}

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

wgpu::RenderPipeline PipelineWarmUp::ready(std::size_t index, bool& pending) {
    pending = false;
    if (!state_ || index >= kWarmedPipelines) {
        return {};
    }
    const std::lock_guard lock(state_->mutex);
    pending = state_->pending[index];
    return state_->made[index];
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
    const auto deadline = rhi::gpuWaitDeadline(rhi::GpuWait::compositorWarmUp);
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

// The unclipped common pipelines compile without the clip-node walk.
constexpr char kClipNodesName[] = "clipNodes";
const WGPUConstantEntry kUnclippedConstant{nullptr, {kClipNodesName, sizeof(kClipNodesName) - 1}, 0.0};

WGPUBindGroupLayoutEntry bufferEntry(std::uint32_t binding, WGPUBufferBindingType type, bool dynamic,
                                     std::uint64_t minSize, WGPUShaderStage visibility) {
    WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    e.visibility = visibility;
    e.buffer.type = type;
    e.buffer.hasDynamicOffset = dynamic;
    e.buffer.minBindingSize = minSize;
    return e;
}

WGPUBindGroupLayoutEntry samplerEntry(std::uint32_t binding) {
    WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    e.visibility = WGPUShaderStage_Fragment;
    e.sampler.type = WGPUSamplerBindingType_Filtering;
    return e;
}

WGPUBindGroupLayoutEntry textureEntry(std::uint32_t binding) {
    WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    e.visibility = WGPUShaderStage_Fragment;
    e.texture.sampleType = WGPUTextureSampleType_Float;
    e.texture.viewDimension = WGPUTextureViewDimension_2D;
    return e;
}

WGPURenderPipelineDescriptor describePipeline(const PipelineRecipe& recipe, WGPUShaderModule fullShader,
                                              WGPUShaderModule commonShader, WGPUPipelineLayout shapeLayout,
                                              WGPUPipelineLayout textureLayout,
                                              WGPUFragmentState& fragment, WGPUColorTargetState& target,
                                              WGPUBlendState& blend, WGPUTextureFormat format) {
    blend = WGPU_BLEND_STATE_INIT;
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = format;
    target.blend = &blend;
    target.writeMask = WGPUColorWriteMask_All;
    const WGPUShaderModule shader = recipe.paint == PipelineRecipe::Paint::Full ? fullShader : commonShader;
    fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = shader;
    fragment.entryPoint = rhi::toStringView(recipe.fragment);
    if (recipe.paint == PipelineRecipe::Paint::CommonUnclipped) {
        fragment.constantCount = 1;
        fragment.constants = &kUnclippedConstant;
    }
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor d = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    d.label = rhi::toStringView("dom-compositor-pipeline");
    d.layout = recipe.texture ? textureLayout : shapeLayout;
    d.vertex.module = shader;
    d.vertex.entryPoint = rhi::toStringView(recipe.vertex);
    d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    d.primitive.frontFace = WGPUFrontFace_CCW;
    d.primitive.cullMode = WGPUCullMode_None;
    d.multisample.count = 1;
    d.multisample.mask = 0xFFFFFFFFu;
    d.fragment = &fragment;
    return d;
}

} // namespace

// A uniform that draws a pixel-sized rectangle at the origin.
detail::PaintUniform warmUniform() {
    detail::PaintUniform u{};
    u.viewportKindOpacity = {1.0f, 1.0f, 0.0f, 1.0f};
    u.rect = {0.0f, 0.0f, 1.0f, 1.0f};
    u.clip = {0.0f, 0.0f, 1.0f, 1.0f};
    u.sourceRect = {0.0f, 0.0f, 1.0f, 1.0f};
    u.device = {1.0f, 0.0f, 0.0f, 0.0f};
    return u;
}

wgpu::TextureView warmTarget(WGPUDevice device, wgpu::Texture& texture) {
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.label = rhi::toStringView("dom-compositor-warm-target");
    td.usage = WGPUTextureUsage_RenderAttachment;
    td.dimension = WGPUTextureDimension_2D;
    td.size = {1, 1, 1};
    td.format = WGPUTextureFormat_BGRA8Unorm;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device, &td));
    if (!texture) {
        return {};
    }
    return wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr));
}

void submitWarmDraws(WGPUDevice device, WGPUQueue queue, WGPUTextureView view, std::span<const WarmDraw> draws,
                     WGPUBindGroup shapeGroup, WGPUBindGroup textureGroup) {
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    ed.label = rhi::toStringView("dom-compositor-warm-encoder");
    const wgpu::CommandEncoder encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device, &ed));
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view;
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
    for (const WarmDraw& draw : draws) {
        wgpuRenderPassEncoderSetPipeline(pass.get(), draw.pipeline);
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, kPipelines[draw.recipe].texture ? textureGroup : shapeGroup,
                                          1, &offset);
        wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass.get());
    const wgpu::CommandBuffer commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer buffers[] = {commands.get()};
    wgpuQueueSubmit(queue, 1, buffers);
}

namespace {

wgpu::Buffer helperBuffer(WGPUDevice device, WGPUBufferUsage usage, std::uint64_t size) {
    WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
    d.label = rhi::toStringView("dom-compositor-warm-helper-buffer");
    d.usage = usage | WGPUBufferUsage_CopyDst;
    d.size = size;
    return wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device, &d));
}

void noWorkDone(WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}

// Waits in slices for the queue's work up to `future`, without pumping the instance: the other
// devices' callbacks belong to their own threads. False when asked to stop first or the wait fails.
bool drawDone(WGPUInstance instance, WGPUFuture future, const std::atomic<bool>& stop) {
    for (;;) {
        WGPUFutureWaitInfo info{future, WGPU_FALSE};
        const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, rhi::detail::kWaitSliceNanoseconds);
        if (status == WGPUWaitStatus_Success && info.completed) {
            return true;
        }
        if (status != WGPUWaitStatus_TimedOut || stop.load(std::memory_order_relaxed)) {
            return false;
        }
    }
}

// The pass timer's first reading has the library convert its timestamps with a compute pipeline of
// its own, which the driver compiles when it first runs: resolved once here, it is in the driver's
// cache before a frame of the page needs it. True once done; a device without timestamps has
// nothing to warm.
HelperDeviceHook& helperDeviceHook();

bool resolveTimestampsOnce(rhi::RenderDevice& renderDevice, const std::atomic<bool>& stop) {
    const std::shared_ptr<detail::GpuPassTimer> timer =
        detail::GpuPassTimer::create(renderDevice.getWGPUDevice());
    if (!timer) {
        return true;
    }
    WGPUDevice device = renderDevice.getWGPUDevice().get();
    WGPUQueue queue = renderDevice.getWGPUQueue().get();
    const wgpu::CommandEncoder encoder =
        wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device, nullptr));
    timer->beginPass(encoder.get());
    timer->endPass(encoder.get());
    timer->collect(encoder.get());
    const wgpu::CommandBuffer commands =
        wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer buffers[] = {commands.get()};
    wgpuQueueSubmit(queue, 1, buffers);
    if (const HelperDeviceHook& hook = helperDeviceHook()) {
        hook(HelperDeviceMoment::TimestampsSubmitted, stop);
    }
    WGPUQueueWorkDoneCallbackInfo done = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    done.mode = WGPUCallbackMode_WaitAnyOnly;
    done.callback = noWorkDone;
    const bool finished =
        drawDone(renderDevice.getWGPUInstance().get(), wgpuQueueOnSubmittedWorkDone(queue, done), stop);
    timer->close();
    return finished;
}

HelperDeviceHook& helperDeviceHook() {
    static HelperDeviceHook hook;
    return hook;
}

// The helper device's side: the compositor's layouts and shader, recipes [first, last) made one by
// one, each drawn once. A draw is submitted only once the one before it is done, and never after a
// stop: releasing the device waits for the queue, so a close waits for at most one draw's compile
// (beside at most one pipeline's creation).
void warmOnDevice(rhi::RenderDevice& renderDevice, std::size_t first, std::size_t last,
                  const std::atomic<bool>& stop, HelperWarmUpProgress& progress) {
    WGPUDevice device = renderDevice.getWGPUDevice().get();
    WGPUInstance instance = renderDevice.getWGPUInstance().get();
    WGPUQueue queue = renderDevice.getWGPUQueue().get();
    const auto layout = [&](std::span<const WGPUBindGroupLayoutEntry> entries) {
        WGPUBindGroupLayoutDescriptor d = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
        d.entryCount = entries.size();
        d.entries = entries.data();
        return wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(device, &d));
    };
    const auto pipelineLayout = [&](const wgpu::BindGroupLayout& group) {
        WGPUBindGroupLayout handle = group.get();
        WGPUPipelineLayoutDescriptor d = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
        d.bindGroupLayoutCount = 1;
        d.bindGroupLayouts = &handle;
        return wgpu::PipelineLayout::acquire(wgpuDeviceCreatePipelineLayout(device, &d));
    };
    const auto shapeEntries = shapeLayoutEntries();
    const auto textureEntries = textureLayoutEntries();
    const wgpu::BindGroupLayout shapeLayout = layout(shapeEntries);
    const wgpu::BindGroupLayout textureLayout = layout(textureEntries);
    const wgpu::PipelineLayout shapePipelineLayout = pipelineLayout(shapeLayout);
    const wgpu::PipelineLayout texturePipelineLayout = pipelineLayout(textureLayout);

    // It draws only common and plain pipelines.
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = rhi::toStringView(detail::commonPaintShaderSource());
    WGPUShaderModuleDescriptor sd = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    sd.nextInChain = &wgsl.chain;
    const wgpu::ShaderModule shader = wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(device, &sd));

    WGPUSamplerDescriptor samplerDescriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
    samplerDescriptor.magFilter = WGPUFilterMode_Linear;
    samplerDescriptor.minFilter = WGPUFilterMode_Linear;
    samplerDescriptor.lodMaxClamp = 32.0f;
    const wgpu::Sampler sampler = wgpu::Sampler::acquire(wgpuDeviceCreateSampler(device, &samplerDescriptor));
    const wgpu::Buffer uniform = helperBuffer(device, WGPUBufferUsage_Uniform, sizeof(detail::PaintUniform));
    const wgpu::Buffer clips = helperBuffer(device, WGPUBufferUsage_Storage, sizeof(detail::RoundedClipNode));
    const wgpu::Buffer transforms = helperBuffer(device, WGPUBufferUsage_Storage, sizeof(detail::TransformNodeRecord));
    const wgpu::Buffer effects = helperBuffer(device, WGPUBufferUsage_Storage, sizeof(detail::EffectState));
    const wgpu::Buffer masks = helperBuffer(device, WGPUBufferUsage_Storage, 1424);
    WGPUTextureDescriptor ed = WGPU_TEXTURE_DESCRIPTOR_INIT;
    ed.usage = WGPUTextureUsage_TextureBinding;
    ed.dimension = WGPUTextureDimension_2D;
    ed.size = {1, 1, 1};
    ed.format = WGPUTextureFormat_RGBA8Unorm;
    const wgpu::Texture empty = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device, &ed));
    wgpu::Texture targetTexture;
    const wgpu::TextureView target = warmTarget(device, targetTexture);
    if (!shapePipelineLayout || !texturePipelineLayout || !shader || !sampler || !uniform || !clips ||
        !transforms || !effects || !masks || !empty || !target) {
        spdlog::warn("dom compositor helper warm-up | could not make its resources");
        return;
    }
    const wgpu::TextureView emptyView = wgpu::TextureView::acquire(wgpuTextureCreateView(empty.get(), nullptr));
    const detail::PaintUniform u = warmUniform();
    wgpuQueueWriteBuffer(queue, uniform.get(), 0, &u, sizeof(u));

    std::array<WGPUBindGroupEntry, 11> e{};
    for (std::uint32_t i = 0; i < e.size(); ++i) {
        e[i] = WGPU_BIND_GROUP_ENTRY_INIT;
        e[i].binding = i;
    }
    e[0].buffer = uniform.get();
    e[0].size = 256;
    e[1].sampler = sampler.get();
    e[2].textureView = emptyView.get();
    e[3].buffer = clips.get();
    e[4].textureView = emptyView.get();
    e[5].buffer = transforms.get();
    e[6].buffer = effects.get();
    e[7].textureView = emptyView.get();
    e[8].textureView = emptyView.get();
    e[9].sampler = sampler.get();
    e[10].buffer = masks.get();
    WGPUBindGroupDescriptor bd = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    bd.layout = textureLayout.get();
    bd.entryCount = e.size();
    bd.entries = e.data();
    const wgpu::BindGroup textureGroup = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device, &bd));
    const std::array<WGPUBindGroupEntry, 4> shapeBinds{e[0], e[3], e[5], e[6]};
    bd.layout = shapeLayout.get();
    bd.entryCount = shapeBinds.size();
    bd.entries = shapeBinds.data();
    const wgpu::BindGroup shapeGroup = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device, &bd));
    if (!textureGroup || !shapeGroup) {
        spdlog::warn("dom compositor helper warm-up | could not make its bind groups");
        return;
    }
    progress.update([](HelperWarmUpCounts& c) { c.resourcesMade = true; });
    // The device compiles a pipeline while it is made, its queue when it first draws: the next one
    // is made while the last one draws.
    const auto stopping = [&] {
        if (!stop.load(std::memory_order_relaxed)) {
            return false;
        }
        progress.update([](HelperWarmUpCounts& c) { c.stopped = true; });
        return true;
    };
    std::optional<WGPUFuture> drawing;
    const auto lastDrawn = [&] {
        if (!drawing) {
            return true;
        }
        if (!drawDone(instance, *drawing, stop)) {
            return false;
        }
        drawing.reset();
        progress.update([](HelperWarmUpCounts& c) { ++c.drawn; });
        return true;
    };
    for (std::size_t i = first; i < last; ++i) {
        if (stopping()) {
            return;
        }
        WGPUFragmentState fragment;
        WGPUColorTargetState colorTarget;
        WGPUBlendState blend;
        const WGPURenderPipelineDescriptor d =
            describePipeline(kPipelines[i], nullptr, shader.get(), shapePipelineLayout.get(),
                             texturePipelineLayout.get(), fragment, colorTarget, blend, WGPUTextureFormat_BGRA8Unorm);
        const wgpu::RenderPipeline made = wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(device, &d));
        if (!made) {
            return;
        }
        progress.update([](HelperWarmUpCounts& c) { ++c.made; });
        const bool drawn = lastDrawn();
        if (stopping() || !drawn) {
            return;
        }
        const WarmDraw draw{i, made.get()};
        submitWarmDraws(device, queue, target.get(), std::span(&draw, 1), shapeGroup.get(), textureGroup.get());
        WGPUQueueWorkDoneCallbackInfo done = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
        done.mode = WGPUCallbackMode_WaitAnyOnly;
        done.callback = noWorkDone;
        drawing = wgpuQueueOnSubmittedWorkDone(queue, done);
        progress.update([](HelperWarmUpCounts& c) {
            ++c.submitted;
            c.mostInFlight = std::max(c.mostInFlight, c.submitted - c.drawn);
        });
    }
    if (!lastDrawn()) {
        stopping();
        return;
    }
    if (stopping()) {
        return;
    }
    // The resolve's wait ends at a stop too: counted as one, as the draws' waits are.
    if (!resolveTimestampsOnce(renderDevice, stop)) {
        stopping();
        return;
    }
    progress.update([](HelperWarmUpCounts& c) { c.timestampsResolved = true; });
}

} // namespace

std::array<WGPUBindGroupLayoutEntry, 4> shapeLayoutEntries() {
    constexpr auto vf = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    return {
        bufferEntry(0, WGPUBufferBindingType_Uniform, true, 256, vf),
        bufferEntry(3, WGPUBufferBindingType_ReadOnlyStorage, false, 64, WGPUShaderStage_Fragment),
        bufferEntry(5, WGPUBufferBindingType_ReadOnlyStorage, false, 64, vf),
        bufferEntry(6, WGPUBufferBindingType_ReadOnlyStorage, false, 32, vf),
    };
}

std::array<WGPUBindGroupLayoutEntry, 11> textureLayoutEntries() {
    constexpr auto vf = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    return {
        bufferEntry(0, WGPUBufferBindingType_Uniform, true, 256, vf),
        samplerEntry(1),
        textureEntry(2),
        bufferEntry(3, WGPUBufferBindingType_ReadOnlyStorage, false, 64, WGPUShaderStage_Fragment),
        textureEntry(4),
        bufferEntry(5, WGPUBufferBindingType_ReadOnlyStorage, false, 64, vf),
        bufferEntry(6, WGPUBufferBindingType_ReadOnlyStorage, false, 32, vf),
        textureEntry(7),
        textureEntry(8),
        samplerEntry(9),
        bufferEntry(10, WGPUBufferBindingType_ReadOnlyStorage, false, 1424, WGPUShaderStage_Fragment),
    };
}

void PipelineWarmUp::warmOnHelperDevice(std::shared_ptr<rhi::detail::GpuHostContext> host, std::size_t first,
                                        std::size_t last, std::string identity) {
    if (helper_.joinable() || !host || first >= last) {
        return;
    }
    helperStop_ = std::make_shared<std::atomic<bool>>(false);
    helperProgress_ = std::make_shared<HelperWarmUpProgress>();
    helperProgress_->update([&](HelperWarmUpCounts& c) { c.pipelines = last - first; });
    // The body owns all it uses, so a helper stuck in the driver past its join bound can be left.
    helper_ = rhi::BoundedThread(rhi::GpuWait::compositorThreadJoin, [host = std::move(host), first, last,
                                                                      identity = std::move(identity),
                                                                      stop = helperStop_,
                                                                      progress = helperProgress_] {
        const auto began = std::chrono::steady_clock::now();
        long long deviceMs = -1;
        try {
            // Making the device cannot be cut short: a close before it skips it, and one during it
            // gets the device released before anything is made on it.
            const auto stopped = [&] { return stop->load(std::memory_order_relaxed); };
            const HelperDeviceHook& hook = helperDeviceHook();
            progress->update([](HelperWarmUpCounts& c) { c.makingDevice = true; });
            if (hook)
                hook(HelperDeviceMoment::BeforeDevice, *stop);
            if (stopped()) {
                progress->update([](HelperWarmUpCounts& c) { c.stopped = true; });
            } else {
                // On an instance of its own: the frame thread's pumps tick every device of theirs
                // and would wait out this thread's compiles on the device's lock.
                rhi::GpuHost gpu(rhi::detail::contextOnOwnInstance(*host));
                std::unique_ptr<rhi::RenderDevice> device = gpu.createDevice();
                deviceMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                               .count();
                if (hook)
                    hook(HelperDeviceMoment::DeviceMade, *stop);
                bool stoppedAtDevice = false;
                progress->update([&](HelperWarmUpCounts& c) {
                    c.deviceMade = true;
                    stoppedAtDevice = c.stoppedAtDevice = c.stopped = stopped();
                });
                if (!stoppedAtDevice) {
                    warmOnDevice(*device, first, last, *stop, *progress);
                }
                progress->update([](HelperWarmUpCounts& c) { c.pendingAtRelease = c.submitted - c.drawn; });
                device.reset();
            }
        } catch (const std::exception& error) {
            // The first frame then compiles them itself.
            spdlog::warn("dom compositor helper warm-up failed | {}", error.what());
        }
        HelperWarmUpCounts counts;
        progress->update([&](HelperWarmUpCounts& c) {
            c.finished = true;
            counts = c;
        });
        if (counts.drawn == counts.pipelines && counts.timestampsResolved && !counts.stopped) {
            rhi::detail::writeDriverShaderStamp(host->driverShaderStamp, identity);
        }
        spdlog::info(
            "dom compositor helper warm-up | pipelines={} drawn={} timestamps={} stopped={} deviceMade={} "
            "stoppedAtDevice={} pendingAtRelease={} deviceMs={} wallMs={}",
            counts.pipelines, counts.drawn, counts.timestampsResolved, counts.stopped, counts.deviceMade,
            counts.stoppedAtDevice, counts.pendingAtRelease, deviceMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count());
    });
}

std::shared_ptr<const HelperWarmUpProgress> PipelineWarmUp::helperProgress() const {
    return helperProgress_;
}

PipelineWarmUp::~PipelineWarmUp() {
    if (helper_.joinable()) {
        helperStop_->store(true, std::memory_order_relaxed);
        (void)helper_.join();
    }
}

} // namespace compositor_internal

void setHelperDeviceHookForTesting(HelperDeviceHook hook) {
    compositor_internal::helperDeviceHook() = std::move(hook);
}

WGPURenderPipelineDescriptor DomCompositor::Impl::pipelineDescriptor(const PipelineRecipe& recipe,
                                                                     WGPUFragmentState& fragment,
                                                                     WGPUColorTargetState& target,
                                                                     WGPUBlendState& blend,
                                                                     WGPUTextureFormat format) const {
    return compositor_internal::describePipeline(recipe, shader.get(), commonShader.get(), shapePipelineLayout.get(),
                                                 texturePipelineLayout.get(), fragment, target, blend, format);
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
        if (recipe->paint == PipelineRecipe::Paint::Full && !shader) {
            shader = makeShaderModule(detail::paintShaderSource(), "dom-compositor-shader");
            if (!shader) {
                throw std::runtime_error("Could not create DOM compositor shader");
            }
        }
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

void DomCompositor::Impl::startHelperWarmUp() {
    // Read before any warm-up stores anything. The driver's cache lives apart from the pipeline cache
    // (the user's cache folder, not the state), so either may be empty alone: only both filled skip the
    // helper's warm-up.
    bool freshPipelineCache = true;
    std::shared_ptr<rhi::detail::GpuHostContext> host;
    if (const rhi::detail::DeviceContext* context = renderDevice.getContext(); context && context->hostContext) {
        host = context->hostContext;
        warmUpIdentity = driverShaderIdentity(*host);
        if (host->pipelineCache) {
            freshPipelineCache =
                host->pipelineCache->snapshot().entries == 0 ||
                !rhi::detail::driverShaderStampMatches(host->driverShaderStamp, warmUpIdentity);
        }
    }
    freshPipelineCacheAtWarmUp = freshPipelineCache;
    if (cpuDevice && freshPipelineCache) {
        // The helper makes its own device and objects, so its compiles start now rather than after
        // this device's modules and buffers: they are the first frame's longest wait.
        warmed.warmOnHelperDevice(std::move(host), kQueueWarmedPipelines, kDriverWarmedPipelines,
                                  std::move(warmUpIdentity));
    }
}

void DomCompositor::Impl::startPipelineWarmUp() {
    // The window's swapchain is BGRA8: the pipelines of a plain page compile while it is built.
    std::array<WGPUFragmentState, kWarmedPipelines> fragments;
    std::array<WGPUColorTargetState, kWarmedPipelines> targets;
    std::array<WGPUBlendState, kWarmedPipelines> blends;
    std::array<WGPURenderPipelineDescriptor, kWarmedPipelines> descriptors;
    for (std::size_t i = 0; i < kWarmedPipelines; ++i) {
        descriptors[i] =
            pipelineDescriptor(kPipelines[i], fragments[i], targets[i], blends[i], WGPUTextureFormat_BGRA8Unorm);
    }
    // A CPU driver keeps every pipeline's shaders in memory: it makes the full paint's when a frame
    // first needs them, which costs it little next to the draw that compiles them.
    warmed.start(device.get(), renderDevice.getWGPUInstance().get(), WGPUTextureFormat_BGRA8Unorm, descriptors,
                 cpuDevice ? kDriverWarmedPipelines : kWarmedPipelines);
}

std::string DomCompositor::Impl::driverShaderIdentity(const rhi::detail::GpuHostContext& host) const {
    const rhi::AdapterCapabilities& a = host.capabilities;
    const std::size_t shaders = std::hash<std::string_view>{}(detail::commonPaintShaderSource()) ^
                                (std::hash<std::string_view>{}(detail::paintShaderSource()) << 1);
    // The warm-up's work beside the paint shaders is named too (which pipelines, on which device):
    // a stamp written before it did that work does not speak for it.
    std::string warmed;
    for (std::size_t i = 0; i < kDriverWarmedPipelines; ++i) {
        warmed += fmt::format("{}{}/{}{}",
                              i == kQueueWarmedPipelines ? " + "
                              : i == 0                   ? ""
                                                         : " ",
                              kPipelines[i].fragment, static_cast<int>(kPipelines[i].paint),
                              kPipelines[i].texture ? "t" : "");
    }
    return fmt::format("{:08x}:{:08x} {} | {} | {} | shaders {:016x} | {} | timestamp resolve\n", a.vendorID,
                       a.deviceID, a.device, a.architecture, a.description, shaders, warmed);
}

void DomCompositor::Impl::finishPipelineWarmUp() {
    if (!warmed.started()) {
        return;
    }
    if (cpuDevice && freshPipelineCacheAtWarmUp) {
        // The driver's queue compiles one draw at a time: the helper device compiles the rest beside
        // it, and the first frame finds those in the driver's shader cache.
        warmDriverShaders(kQueueWarmedPipelines);
    } else if (cpuDevice) {
        earlyWarmDraws.armed = true;
    }
}

bool DomCompositor::Impl::standInsMade() const {
    return linearSampler && deviceGridSampler && repeatSamplers[1] && repeatSamplers[2] &&
           repeatSamplers[3] && emptyView && emptyMaskView;
}

bool DomCompositor::Impl::prepareWarmDraws(compositor_internal::EarlyWarmDraws& warm) {
    if (warm.view) {
        return true;
    }
    warm.view = compositor_internal::warmTarget(device.get(), warm.target);
    // Its own uniform: the frame's slots are the frame's.
    warm.uniform = makeBuffer("dom-compositor-warm-uniform", WGPUBufferUsage_Uniform, sizeof(PaintUniform));
    if (!warm.view || !warm.uniform) {
        return false;
    }
    const PaintUniform u = compositor_internal::warmUniform();
    wgpuQueueWriteBuffer(queue.get(), warm.uniform.get(), 0, &u, sizeof(u));
    warm.shapeGroup = shapeBindGroupFor("dom-compositor-warm-shape-bind-group", warm.uniform.get());
    // An R8 mask, as the page's text binds.
    warm.textureGroup = textureBindGroup("dom-compositor-warm-texture-bind-group", emptyMaskView.get(),
                                         linearSampler.get(), nullptr, warm.uniform.get());
    return static_cast<bool>(warm.shapeGroup);
}

void DomCompositor::Impl::warmDriverShaders(std::size_t count) {
    compositor_internal::EarlyWarmDraws warm;
    if (count == 0 || !prepareWarmDraws(warm)) {
        return;
    }
    std::vector<wgpu::RenderPipeline> made(std::min(count, kDriverWarmedPipelines));
    std::vector<compositor_internal::WarmDraw> draws(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = warmed.peek(WGPUTextureFormat_BGRA8Unorm, kPipelines[i].field);
        if (!made[i]) {
            return;
        }
        draws[i] = {i, made[i].get()};
    }
    warmDrawsBeforeStandIns = warmDrawsBeforeStandIns || !standInsMade();
    compositor_internal::submitWarmDraws(device.get(), queue.get(), warm.view.get(), draws, warm.shapeGroup.get(),
                                         warm.textureGroup.get());
    pipelinesDrawnAhead += draws.size();
}

void DomCompositor::Impl::drawWarmedPipelinesReady() {
    compositor_internal::EarlyWarmDraws& warm = earlyWarmDraws;
    if (!warm.armed || !attached()) {
        return;
    }
    // Completions come with the instance's events; this only fires those already due.
    if (WGPUInstance instance = renderDevice.getWGPUInstance().get(); instance != nullptr) {
        wgpuInstanceProcessEvents(instance);
    }
    // One pass for all that came back since the last look.
    std::array<wgpu::RenderPipeline, kDriverWarmedPipelines> made;
    std::array<compositor_internal::WarmDraw, kDriverWarmedPipelines> draws;
    std::size_t count = 0;
    bool waiting = false;
    for (std::size_t i = 0; i < kDriverWarmedPipelines; ++i) {
        if (warm.drawn[i]) {
            continue;
        }
        bool pending = false;
        made[count] = warmed.ready(i, pending);
        if (pending) {
            waiting = true;
            continue;
        }
        // Failed or already taken by a frame: nothing to draw ahead.
        warm.drawn[i] = true;
        if (made[count]) {
            draws[count] = {i, made[count].get()};
            ++count;
        }
    }
    if (count > 0) {
        if (!prepareWarmDraws(warm)) {
            warm = {};
            return;
        }
        warmDrawsBeforeStandIns = warmDrawsBeforeStandIns || !standInsMade();
        compositor_internal::submitWarmDraws(device.get(), queue.get(), warm.view.get(), std::span(draws.data(), count),
                                             warm.shapeGroup.get(), warm.textureGroup.get());
        pipelinesDrawnAhead += count;
    }
    if (!waiting) {
        warm = {};
    }
}

void DomCompositor::Impl::endWarmDrawsAhead() {
    if (earlyWarmDraws.armed) {
        drawWarmedPipelinesReady();
        earlyWarmDraws = {};
    }
}

} // namespace tovarin::dom_compositor
