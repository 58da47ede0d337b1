#pragma once

// Scaled copies between textures and mip-chain generation, both by drawing: each blit is one render
// pass drawing a full-screen triangle that samples the source level into the destination level.
// One per device context; keeps one shader module, one pipeline per destination format and two
// samplers, all made on first need. Used on the device's recording thread.

#include "rhi/ImageTypes.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <optional>
#include <tsl/robin_map.h>

namespace rhi {
class Texture;
}

namespace rhi::detail {

struct DeviceContext;

class Blitter {
public:
    struct BlitRect {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    explicit Blitter(DeviceContext& context);
    ~Blitter();
    Blitter(const Blitter&) = delete;
    Blitter& operator=(const Blitter&) = delete;

    // Stretches the whole source level into the destination rectangle; texels outside it are kept.
    void blit(WGPUCommandEncoder encoder, const Texture& source, const Texture& destination,
              const BlitRegion& region, TexelFilter filter);
    // Fills mip levels 1 and up of every layer from the level above.
    void generateMipmaps(WGPUCommandEncoder encoder, const Texture& texture, TexelFilter filter);

    [[nodiscard]] std::size_t pipelineCount() const { return pipelines_.size(); }
    [[nodiscard]] std::uint64_t passCount() const { return passes_; }

    WGPUSampler _getSampler(TexelFilter filter);
    WGPURenderPipeline _getPipeline(WGPUTextureFormat format);
    void _blitPass(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView destination,
                   WGPUTextureFormat format, WGPULoadOp loadOp, const std::optional<BlitRect>& rect,
                   TexelFilter filter);

private:
    DeviceContext& context_;
    wgpu::ShaderModule shader_;
    tsl::robin_map<std::uint32_t, wgpu::RenderPipeline> pipelines_;
    wgpu::Sampler nearest_;
    wgpu::Sampler linear_;
    std::uint64_t passes_ = 0; // passes encoded so far
};

} // namespace rhi::detail
