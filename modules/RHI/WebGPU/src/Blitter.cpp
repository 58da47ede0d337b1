/*
 * Draws one texture level into another with a full-screen triangle, for scaled copies and for
 * filling mip chains. Both public operations build single-level, single-layer views and pass them
 * to _blitPass, which records one render pass into the caller's encoder and submits nothing.
 * Samplers, the shader module and one pipeline per destination format are created on first use and
 * kept in the object, so later passes reuse them. The caches have no lock. The encoder must have
 * no other pass open when a call starts.
 */
#include "rhi/Blitter.h"

#include "rhi/DeviceContext.h"
#include "rhi/ShaderModule.h"
#include "rhi/Texture.h"

#include <algorithm>

namespace rhi::detail {

namespace {

// The full-screen triangle: v = 0 addresses the first texel row while framebuffer y grows downward.
constexpr const char* kBlitSource = R"(
@group(0) @binding(0) var t_src : texture_2d<f32>;
@group(0) @binding(1) var s_src : sampler;

struct VertexOutput {
    @builtin(position) position : vec4f,
    @location(0) uv : vec2f,
};

@vertex
fn vs_main(@builtin(vertex_index) i : u32) -> VertexOutput {
    let uv = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    var out : VertexOutput;
    out.position = vec4f(uv * 2.0 - 1.0, 0.0, 1.0);
    out.uv = vec2f(uv.x, 1.0 - uv.y);
    return out;
}

@fragment
fn fs_main(in : VertexOutput) -> @location(0) vec4f {
    return textureSample(t_src, s_src, in.uv);
}
)";

// Makes a new view of exactly one mip level and one layer. The 2D dimension is set explicitly
// because the shader binds a texture_2d and a colour attachment covers a single layer; a cube face
// is reached as a plain layer this way. The caller owns the returned reference.
wgpu::TextureView levelView(const Texture& texture, std::uint32_t level, std::uint32_t layer) {
    WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
    descriptor.dimension = WGPUTextureViewDimension_2D;
    descriptor.baseMipLevel = level;
    descriptor.mipLevelCount = 1;
    descriptor.baseArrayLayer = layer;
    descriptor.arrayLayerCount = 1;
    return wgpu::TextureView::acquire(wgpuTextureCreateView(texture.getImageHandle(), &descriptor));
}

} // namespace

Blitter::Blitter(DeviceContext& context) : context_(context) {}

Blitter::~Blitter() = default;

WGPUSampler Blitter::_getSampler(TexelFilter filter) {
    const bool linear = filter == TexelFilter::Linear;
    // A reference to the cache slot, so the creation below fills the member itself and the next
    // call with the same filter skips it.
    wgpu::Sampler& sampler = linear ? linear_ : nearest_;
    if (!sampler) {
        WGPUSamplerDescriptor descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
        descriptor.label = toStringView("Blitter");
        // Clamping keeps linear filtering at a border from mixing in texels of the opposite edge.
        descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
        descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
        descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
        descriptor.magFilter = linear ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
        descriptor.minFilter = descriptor.magFilter;
        // The source views hold a single level, so there is nothing to blend between levels.
        descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
        descriptor.lodMinClamp = 0.0f;
        descriptor.lodMaxClamp = 32.0f;
        descriptor.compare = WGPUCompareFunction_Undefined;
        descriptor.maxAnisotropy = 1;
        sampler = wgpu::Sampler::acquire(wgpuDeviceCreateSampler(context_.device.get(), &descriptor));
    }
    return sampler.get();
}

// Returns a pipeline that the cache owns; the caller must not release it. The format is the key
// because a WebGPU pipeline is fixed to the format of its colour target.
WGPURenderPipeline Blitter::_getPipeline(WGPUTextureFormat format) {
    const auto key = static_cast<std::uint32_t>(format);
    if (auto found = pipelines_.find(key); found != pipelines_.end()) {
        return found->second.get();
    }
    // The module does not depend on the format, so the first pipeline creates it and the later
    // ones share it.
    if (!shader_) {
        shader_ = createShaderModule(context_, kBlitSource, "Blitter");
    }

    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = format;
    // Without blending the sampled colour replaces the destination, alpha included.
    target.blend = nullptr;
    target.writeMask = WGPUColorWriteMask_All;

    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = shader_.get();
    fragment.entryPoint = toStringView("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;

    WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    descriptor.label = toStringView("Blitter");
    // The bind group layout is derived from the shader: texture at binding 0, sampler at binding
    // 1. Changing the bindings in the source means changing the entries in _blitPass too.
    descriptor.layout = nullptr; // automatic
    descriptor.vertex.module = shader_.get();
    descriptor.vertex.entryPoint = toStringView("vs_main");
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.depthStencil = nullptr;
    // One sample per pixel, so a destination must not be multisampled.
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFFu;
    descriptor.multisample.alphaToCoverageEnabled = WGPU_FALSE;
    descriptor.fragment = &fragment;

    wgpu::RenderPipeline pipeline =
        wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(context_.device.get(), &descriptor));
    // Read before the move, which leaves the local handle empty.
    const WGPURenderPipeline handle = pipeline.get();
    pipelines_.emplace(key, std::move(pipeline));
    return handle;
}

// Records one draw from source to destination. The format must be that of the destination view,
// since it selects the pipeline. Without a rectangle the viewport stays at its default, the whole
// attachment.
void Blitter::_blitPass(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView destination,
                        WGPUTextureFormat format, WGPULoadOp loadOp, const std::optional<BlitRect>& rect,
                        TexelFilter filter) {
    const WGPURenderPipeline pipeline = _getPipeline(format);
    const WGPUSampler sampler = _getSampler(filter);

    // A layout that WebGPU derived automatically belongs to its own pipeline, so it is fetched
    // from the pipeline in use and the group cannot be shared between formats.
    const wgpu::BindGroupLayout layout =
        wgpu::BindGroupLayout::acquire(wgpuRenderPipelineGetBindGroupLayout(pipeline, 0));
    WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
    entries[0].binding = 0;
    entries[0].textureView = source;
    entries[1].binding = 1;
    entries[1].sampler = sampler;
    WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    groupDescriptor.label = toStringView("Blitter");
    groupDescriptor.layout = layout.get();
    groupDescriptor.entryCount = 2;
    groupDescriptor.entries = entries;
    const wgpu::BindGroup group =
        wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(context_.device.get(), &groupDescriptor));

    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = destination;
    // WebGPU accepts a depth slice for 3D views only, and levelView makes 2D ones.
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.resolveTarget = nullptr;
    attachment.loadOp = loadOp;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = WGPUColor{0.0, 0.0, 0.0, 0.0};
    WGPURenderPassDescriptor passDescriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDescriptor.label = toStringView("Blitter");
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &attachment;

    const wgpu::RenderPassEncoder pass =
        wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    // The viewport squeezes the triangle into the rectangle, so the texture coordinates run from 0
    // to 1 across it; the scissor cuts off the parts of the triangle that reach beyond.
    if (rect) {
        wgpuRenderPassEncoderSetViewport(pass.get(), static_cast<float>(rect->x), static_cast<float>(rect->y),
                                         static_cast<float>(rect->width), static_cast<float>(rect->height), 0.0f,
                                         1.0f);
        wgpuRenderPassEncoderSetScissorRect(pass.get(), rect->x, rect->y, rect->width, rect->height);
    }
    // No vertex buffer is bound: indices 0, 1 and 2 become the clip positions (-1,-1), (3,-1) and
    // (-1,3), one triangle that covers the whole viewport without a diagonal seam.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    ++passes_;
}

// Scales the whole source level into the destination rectangle, using the base layer of each
// subresource. Source and destination must not be the same level and layer, because a pass cannot
// sample what it renders to.
void Blitter::blit(WGPUCommandEncoder encoder, const Texture& source, const Texture& destination,
                   const BlitRegion& region, TexelFilter filter) {
    const wgpu::TextureView sourceView =
        levelView(source, region.srcSubresource.mipLevel, region.srcSubresource.baseLayer);
    const wgpu::TextureView destinationView =
        levelView(destination, region.dstSubresource.mipLevel, region.dstSubresource.baseLayer);
    // Turns two corners into origin and size: (16, 8) and (80, 40) give x 16, y 8, width 64,
    // height 32. The second corner must not lie before the first, or the unsigned size becomes
    // huge.
    const BlitRect rect{static_cast<std::uint32_t>(region.dstOffsets[0].x),
                        static_cast<std::uint32_t>(region.dstOffsets[0].y),
                        static_cast<std::uint32_t>(region.dstOffsets[1].x - region.dstOffsets[0].x),
                        static_cast<std::uint32_t>(region.dstOffsets[1].y - region.dstOffsets[0].y)};
    // Loading keeps the destination's pixels outside the rectangle.
    _blitPass(encoder, sourceView.get(), destinationView.get(), toWebGPU(destination.getPixelFormat()),
              WGPULoadOp_Load, rect, filter);
}

void Blitter::generateMipmaps(WGPUCommandEncoder encoder, const Texture& texture, TexelFilter filter) {
    const WGPUTextureFormat format = toWebGPU(texture.getPixelFormat());
    // A count of 0 means not an array and still has one layer. A plain cube gives 1 * 6 = 6, a
    // cube array of 2 gives 12.
    const std::uint32_t layers = std::max(texture.getNumLayers(), 1u) * (isCubemap(texture) ? 6u : 1u);
    if (texture.getNumMipLevels() <= 1) {
        return;
    }
    // Levels must go upward, since each one is drawn from the level just above it. A cube with 4
    // levels takes 3 * 6 = 18 passes.
    for (std::uint32_t level = 1; level < texture.getNumMipLevels(); ++level) {
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            const wgpu::TextureView above = levelView(texture, level - 1, layer);
            const wgpu::TextureView target = levelView(texture, level, layer);
            // The draw covers the whole level, so its old content need not be loaded. Reading and
            // writing one texture in a pass is valid here because the two views name different
            // levels.
            _blitPass(encoder, above.get(), target.get(), format, WGPULoadOp_Clear, std::nullopt, filter);
        }
    }
}

} // namespace rhi::detail
