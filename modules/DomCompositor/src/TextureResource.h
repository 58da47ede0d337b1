#pragma once

// The sampled textures of the compositor: decoded images, CPU canvas rasters and text rasters are
// each one `TextureResource` in a `CachedTextureResource` entry of their cache. Members are declared
// so that destruction releases the bind groups before the views and textures they name, and the
// image source last.

#include "rhi/WebGpu.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::dom_compositor::detail {

struct TextureResource {
    std::shared_ptr<const image_loader::DecodedImage> source; // images only
    wgpu::Texture texture;                                    // the image, or a text raster's coverage (R8)
    wgpu::TextureView view;
    wgpu::Texture secondTexture; // colour plane of text rasters with colour glyphs; empty otherwise
    wgpu::TextureView secondView;
    wgpu::BindGroup defaultBindGroup;
    wgpu::BindGroup deviceGridBindGroup;
    wgpu::BindGroup variantBindGroup;
    std::array<wgpu::BindGroup, 3> repeatBindGroups; // repeat x, repeat y, repeat both
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t identity = 0; // from the compositor's one identity counter
};

struct CachedTextureResource {
    TextureResource resource;
    std::uint32_t uploadedWidth = 0;
    std::uint32_t uploadedHeight = 0;
    std::uint64_t revision = 0;
    std::uint64_t lastUsed = 0; // frame of the last use
    // Text rasters: placement (device pixels, as the rasteriser places the raster), the raster
    // scale actually used, whether every glyph was ready, the accounted bytes, and the short-lived
    // mark (over 4 MiB or rastered below the asked scale: dropped after 2 idle frames).
    double left = 0.0;
    double top = 0.0;
    double baseline = 0.0;
    double scale = 0.0;
    bool complete = false;
    std::uint64_t bytes = 0;
    bool transient = false;
};

} // namespace tovarin::dom_compositor::detail
