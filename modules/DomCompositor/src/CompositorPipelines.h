#pragma once

// The compositor's render pipelines: their recipes, the paint modules they are made from, and the
// layouts they share with a helper device's warm-up.

#include "rhi/WebGpu.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovarin::dom_compositor::compositor_internal {

struct PipelineEntry {
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    wgpu::RenderPipeline commonShape, commonTexture, commonClippedShape, commonClippedTexture, shape, texture,
        plainShape, plainTexture, blurHorizontal, blurVertical, blit, filterHorizontal, filterVertical,
        filterMatrix, filterShadow, filterReduce, filterResample, backdropReduce, backdropVertical,
        backdropComposite;
};

struct PipelineRecipe {
    const char* vertex;
    const char* fragment;
    bool texture;
    wgpu::RenderPipeline PipelineEntry::*field;
    // The paint module's override constants: the common pipelines leave the rare paints out, and
    // the unclipped ones the clip-node walk too.
    enum class Paint : std::uint8_t { Full, Common, CommonUnclipped } paint = Paint::Full;
    // Its entry points, as the common or plain paints, are in the start-up module too.
    bool startup = false;
};

// The paint module a pipeline is made from. A CPU device makes the start-up one first (its first
// frame and its warm-up need only that) and the whole one when a pipeline first needs it; other
// devices warm the full paints at start too, so they make only the whole one.
enum class PaintModule : std::uint8_t { Startup, Whole };
PaintModule paintModuleOf(const PipelineRecipe& recipe, bool cpuDevice);
std::string_view paintModuleSource(PaintModule module);
wgpu::ShaderModule makePaintModule(WGPUDevice device, PaintModule module);
// The recipe's pipeline over `shader`; the states it points to are the caller's.
WGPURenderPipelineDescriptor describePipeline(const PipelineRecipe& recipe, WGPUShaderModule shader,
                                              WGPUPipelineLayout shapeLayout, WGPUPipelineLayout textureLayout,
                                              WGPUFragmentState& fragment, WGPUColorTargetState& target,
                                              WGPUBlendState& blend, WGPUTextureFormat format);

// Made when a frame first needs them; the first seven (what pages draw) are warmed up ahead, the
// common and plain ones first since a first frame mostly needs only those (text under a clip
// among them).
inline constexpr std::array<PipelineRecipe, 20> kPipelines{{
    {"vertexMain", "shapeFragment", false, &PipelineEntry::commonShape,
     PipelineRecipe::Paint::CommonUnclipped, true},
    {"vertexMain", "textureFragment", true, &PipelineEntry::commonTexture,
     PipelineRecipe::Paint::CommonUnclipped, true},
    {"vertexMain", "textureFragment", true, &PipelineEntry::commonClippedTexture,
     PipelineRecipe::Paint::Common, true},
    {"vertexMain", "plainShapeFragment", false, &PipelineEntry::plainShape, PipelineRecipe::Paint::Full, true},
    {"vertexMain", "plainTextureFragment", true, &PipelineEntry::plainTexture, PipelineRecipe::Paint::Full,
     true},
    {"vertexMain", "shapeFragment", false, &PipelineEntry::shape},
    {"vertexMain", "textureFragment", true, &PipelineEntry::texture},
    {"vertexMain", "shapeFragment", false, &PipelineEntry::commonClippedShape, PipelineRecipe::Paint::Common,
     true},
    {"fullscreenVertex", "blurHorizontal", true, &PipelineEntry::blurHorizontal},
    {"vertexMain", "blurVertical", true, &PipelineEntry::blurVertical},
    {"fullscreenVertex", "blitFragment", true, &PipelineEntry::blit},
    {"fullscreenVertex", "filterHorizontal", true, &PipelineEntry::filterHorizontal},
    {"fullscreenVertex", "filterVertical", true, &PipelineEntry::filterVertical},
    {"fullscreenVertex", "filterMatrix", true, &PipelineEntry::filterMatrix},
    {"fullscreenVertex", "filterShadow", true, &PipelineEntry::filterShadow},
    {"fullscreenVertex", "filterReduce", true, &PipelineEntry::filterReduce},
    {"fullscreenVertex", "filterResample", true, &PipelineEntry::filterResample},
    {"fullscreenVertex", "backdropReduce", true, &PipelineEntry::backdropReduce},
    {"fullscreenVertex", "backdropVertical", true, &PipelineEntry::backdropVertical},
    {"vertexMain", "backdropComposite", true, &PipelineEntry::backdropComposite},
}};

inline constexpr std::size_t kWarmedPipelines = 7;
inline constexpr std::size_t kDriverWarmedPipelines = 5; // without the full paint's
// Of those, drawn ahead on the compositor's own device (the common shape and texture); a helper
// device draws the others.
inline constexpr std::size_t kQueueWarmedPipelines = 2;

// The compositor's two bind group layouts; a helper device compiles against the same ones.
std::array<WGPUBindGroupLayoutEntry, 4> shapeLayoutEntries();
std::array<WGPUBindGroupLayoutEntry, 11> textureLayoutEntries();

} // namespace tovarin::dom_compositor::compositor_internal
