// The compositor's GPU objects: buffers, layouts, textures and bind groups, and their release.

#include "DomCompositorImpl.h"

namespace tovarin::dom_compositor {

// Creates the wgpu objects the compositor draws with and drops them again at two depths: guest
// content alone, or everything tied to the device. The make helpers each fill a descriptor and
// hand the raw handle to an owning wrapper, while textureBindGroup combines views with the shared
// buffers, linear sampler and layout, which must therefore exist first. releaseGpuResources runs
// releaseGuestResources on its way and ends by dropping the queue and device, so the object can be
// attached afresh. The constructor body only sets CPU-side defaults and switches.
DomCompositor::Impl::Impl(rhi::RenderDevice& device, std::optional<bool> systemFonts,
                          DomCompositorFilterOptionsForTesting filter,
                          std::optional<DomCompositorEffectCacheOptionsForTesting> cache)
    : renderDevice(device), text(systemFonts) {
    // Start every record as the identity, so a point maps to itself until real transforms are
    // written: x' = 1*x + 0*y, y' = 0*x + 1*y.
    for (auto& t : transforms) {
        t.forward0 = {1, 0, 0, 1};
        t.forward1 = {0, 1, 0, 0};
        t.inverse0 = {1, 0, 0, 0};
        t.inverse1 = {0, 1, 0, 0};
    }
    for (auto& e : effects) {
        e.opacity = {1, 0, 0, 0};
    }
    // Without cache options surfaceBudgetOverride is left alone, and surfaceBudget() then derives
    // the limit from the frame size.
    if (cache) {
        effectCacheEnabled = cache->enabled;
        surfaceBudgetOverride = cache->surfaceBudgetBytes;
    } else {
        effectCacheEnabled = effectCacheSwitch();
    }
    blurDownsample = filter.blurDownsample.value_or(blurDownsampleSwitch());
    reducedSurfaceCap = filter.reducedSurfaceBudgetBytes;
}

// CopyDst is added to whatever usage is asked for, because queue writes into a buffer require it.
// The new handle is not checked here.
wgpu::Buffer DomCompositor::Impl::makeBuffer(const char* label, WGPUBufferUsage usage, std::uint64_t size) {
    WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.usage = usage | WGPUBufferUsage_CopyDst;
    d.size = size;
    return wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &d));
}

// One filter serves both magnification and minification. Mip filtering has no visible effect on
// textures from makeTexture, which have a single level.
wgpu::Sampler DomCompositor::Impl::makeSampler(const char* label, WGPUFilterMode filter, WGPUAddressMode u,
                                               WGPUAddressMode v) {
    WGPUSamplerDescriptor d = WGPU_SAMPLER_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.magFilter = filter;
    d.minFilter = filter;
    d.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    d.addressModeU = u;
    d.addressModeV = v;
    d.addressModeW = WGPUAddressMode_ClampToEdge;
    d.lodMinClamp = 0.0f;
    d.lodMaxClamp = 32.0f;
    d.maxAnisotropy = 1;
    return wgpu::Sampler::acquire(wgpuDeviceCreateSampler(device.get(), &d));
}

wgpu::BindGroupLayout DomCompositor::Impl::makeLayout(const char* label,
                                                      std::span<const WGPUBindGroupLayoutEntry> entries) {
    WGPUBindGroupLayoutDescriptor d = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.entryCount = entries.size();
    d.entries = entries.data();
    return wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(device.get(), &d));
}

wgpu::PipelineLayout DomCompositor::Impl::makePipelineLayout(const char* label,
                                                             const wgpu::BindGroupLayout& layout) {
    // The descriptor stores a pointer to this local, so it has to live until the create call below
    // has returned.
    WGPUBindGroupLayout handle = layout.get();
    WGPUPipelineLayoutDescriptor d = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.bindGroupLayoutCount = 1;
    d.bindGroupLayouts = &handle;
    return wgpu::PipelineLayout::acquire(wgpuDeviceCreatePipelineLayout(device.get(), &d));
}

// Handles come before objects: the make helpers all create through `device`, which is empty after
// releaseGpuResources.
void DomCompositor::Impl::attachGpuDevice() {
    attachGpuHandles();
    createGpuObjects();
}

// CopyDst is added because writeTexture uploads through the queue. One mip level and one sample
// are fixed, so callers cannot get a multisampled target here.
wgpu::Texture DomCompositor::Impl::makeTexture(const char* label, std::uint32_t width, std::uint32_t height,
                                               WGPUTextureUsage usage, WGPUTextureFormat format) {
    WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.usage = usage | WGPUTextureUsage_CopyDst;
    d.dimension = WGPUTextureDimension_2D;
    d.size = {width, height, 1};
    d.format = format;
    d.mipLevelCount = 1;
    d.sampleCount = 1;
    return wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &d));
}

// Expects tightly packed rows of 4-byte texels, at least width * height * 4 bytes in all. A 3x2
// image has 12 bytes per row and 24 in total. The pixels may be freed once this returns, since a
// queue write copies them.
void DomCompositor::Impl::writeTexture(WGPUTexture texture, const void* pixels, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t x, std::uint32_t y) {
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture;
    destination.origin = {x, y, 0};
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = width * 4;
    layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuQueueWriteTexture(queue.get(), &destination, pixels, std::size_t{width} * height * 4, &layout, &size);
}

// All texture draws share one layout, so each of its 11 bindings must be filled even when a draw
// needs fewer. The group refers to the buffers as they are now; replacing one of them means
// building the group again.
wgpu::BindGroup DomCompositor::Impl::textureBindGroup(const char* label, WGPUTextureView view,
                                                      WGPUSampler sampler, WGPUTextureView colorView,
                                                      WGPUBuffer uniform) {
    // Entry i gets binding i, so the indices below are also the binding numbers.
    std::array<WGPUBindGroupEntry, 11> e{};
    for (std::uint32_t i = 0; i < e.size(); ++i) {
        e[i] = WGPU_BIND_GROUP_ENTRY_INIT;
        e[i].binding = i;
    }
    // Binding 0 spans one 256-byte uniform slot, matching the slot * 256 offsets used for draws
    // and passes.
    e[0].buffer = uniform != nullptr ? uniform : uniformBuffer.get();
    e[0].size = 256;
    e[1].sampler = sampler;
    e[2].textureView = view;
    e[3].buffer = clipBuffer.get();
    e[3].size = WGPU_WHOLE_SIZE;
    // Views a draw does not sample are the main view again.
    e[4].textureView = colorView != nullptr ? colorView : view;
    e[5].buffer = transformBuffer.get();
    e[5].size = WGPU_WHOLE_SIZE;
    e[6].buffer = effectBuffer.get();
    e[6].size = WGPU_WHOLE_SIZE;
    e[7].textureView = view;
    e[8].textureView = view;
    e[9].sampler = linearSampler.get();
    e[10].buffer = maskBuffer.get();
    e[10].size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor d = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    d.label = rhi::toStringView(label);
    d.layout = textureLayout.get();
    d.entryCount = e.size();
    d.entries = e.data();
    wgpu::BindGroup group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device.get(), &d));
    if (!group) {
        throw std::runtime_error("Could not create DOM texture bind group");
    }
    return group;
}

// Finds the entry for a target format or appends one. A new entry has nothing but its format set,
// so the caller has to fill in the rest. Nothing is evicted: a new format throws once the table is
// full.
PipelineEntry& DomCompositor::Impl::pipeline(WGPUTextureFormat format) {
    for (std::size_t i = 0; i < pipelineCount; ++i) {
        if (pipelines[i].format == format) {
            return pipelines[i];
        }
    }
    if (pipelineCount == pipelines.size()) {
        throw std::runtime_error("DOM compositor target format cache is full");
    }
    pipelines[pipelineCount] = PipelineEntry{};
    pipelines[pipelineCount].format = format;
    return pipelines[pipelineCount++];
}

// Ends what belongs to the guest but keeps the device, shared buffers, samplers, layouts and
// pipelines. The try block is needed because an exception leaving a noexcept function would
// terminate the process.
void DomCompositor::Impl::releaseGuestResources() noexcept {
    forgetDamage();
    repeatDigest.reset();
    try {
        canvas.releaseGuestResources();
    } catch (...) {
        // A broker lock that fails leaves nothing more to end here.
    }
    activeCanvasSet.reset();
    destroyEffectSurfaces();
    canvasLayers.clear();
    imageTextures.clear();
    pendingCanvasRasters.clear();
    canvasRasterTextures.clear();
    textBindings.clear();
    if (textTextures) {
        textTextures->releaseTextures();
    }
    // The frame count may restart because the surface pools, whose lastFrame stamps were taken
    // from it, were emptied above.
    frameNumber = 0;
}

// Surfaces are referred to by index or slot number, so any such number kept from before this call
// is void afterwards.
void DomCompositor::Impl::destroyEffectSurfaces() noexcept {
    surfaces.clear();
    reducedSurfaces.clear();
    retainedEffects.clear();
    stats.effectSurfaceBytes = 0;
}

// Clearing the size, the sequence and the uniform flag along with the texture keeps a later frame
// from taking the old retained image for a current one.
void DomCompositor::Impl::releaseRetained() noexcept {
    retainedBindGroup = {};
    retainedView = {};
    retainedTexture = {};
    retainedWidth = retainedHeight = 0;
    retainedGuestSequence.reset();
    retainedUniformValid = false;
    retainedList = DisplayList{};
}

// Works from users down to what they use: canvas and guest content first, then pipelines, bind
// groups and buffers, and the queue and device last.
void DomCompositor::Impl::releaseGpuResources() noexcept {
    try {
        canvas.deviceLost();
    } catch (...) {
        // A broker lock that fails leaves nothing more to release here.
    }
    // The instance stays: completions of work submitted before still run through it.
    canvas.setDevice({}, {}, renderDevice.getWGPUInstance());
    releaseGuestResources();
    forgetDamage();
    text.textures().detachDevice();
    retainedBindGroup = {};
    retainedView = {};
    retainedTexture = {};
    retainedWidth = retainedHeight = 0;
    retainedUniformValid = false;
    canvasLayers.clear();
    releaseDraws(detail::kDrawRecords);
    // Entries are emptied as well as the count, since resetting the count alone would leave the
    // old pipelines referenced by the table.
    for (auto& p : pipelines) {
        p = PipelineEntry{};
    }
    pipelineCount = 0;
    earlyWarmDraws = {};
    warmed.reset();
    shapeBindGroup = {};
    emptyView = {};
    emptyTexture = {};
    emptyMaskView = {};
    emptyMaskTexture = {};
    warmDrawsBeforeStandIns = false;
    uniformBuffer = clipBuffer = transformBuffer = effectBuffer = maskBuffer = {};
    shader = commonShader = {};
    linearSampler = deviceGridSampler = {};
    repeatSamplers = {};
    shapePipelineLayout = texturePipelineLayout = {};
    shapeLayout = textureLayout = {};
    stats = DomCompositorFrameStats{};
    // The timer is closed before it is destroyed, and clearing the attempted flag lets the next
    // device try for one again.
    if (passTimer) {
        passTimer->close();
        passTimer.reset();
    }
    passTimerAttempted = false;
    uploadSlots.clear();
    queue = {};
    device = {};
}

// Resets at most `count` records, clamped to the array, so kDrawRecords can be passed for all of
// them. A reset draw also loses its item pointer and its reduced passes.
void DomCompositor::Impl::releaseDraws(std::size_t count) noexcept {
    for (std::size_t i = 0; i < count && i < draws.size(); ++i) {
        draws[i] = Draw{};
    }
}

} // namespace tovarin::dom_compositor
