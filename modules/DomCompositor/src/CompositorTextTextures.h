#pragma once

// The compositor's view of text textures: the draw encoder asks this lookup for the raster of a
// text item and samples it as an alpha mask (and an optional premultiplied colour plane). The
// text side owns the rasters, their caches and their GPU textures.

#include "tovarin/dom_core/DisplayList.h"

#include <cstdint>
#include <optional>
#include <webgpu/webgpu.h>

namespace tovarin::dom_compositor {

namespace detail {
struct CachedTextureResource;
}

struct TextTextureResource {
    WGPUTextureView mask = nullptr;  // coverage in the red channel
    WGPUTextureView color = nullptr; // premultiplied colour plane, or null
    std::uint32_t width = 0;         // device pixels
    std::uint32_t height = 0;
    double rasterScale = 0.0;   // device pixels per CSS pixel of the raster
    dom_core::CssPoint origin;  // top-left relative to the item's bounds origin, raster pixels
    bool ready = true;          // false while fonts the text needs are still loading
    std::uint64_t identity = 0; // stable while the same texture is used
    std::uint64_t revision = 0;
    // The cache entry behind the views when the compositor's own text cache serves them: the
    // encoder keeps the entry's bind group in it, so it lives and goes with the entry.
    detail::CachedTextureResource* entry = nullptr;
};

class CompositorTextTextures {
public:
    virtual ~CompositorTextTextures() = default;
    // Called once per encoded frame before the first lookup.
    virtual void beginFrame(std::uint64_t frameNumber) = 0;
    // The texture of a text item (kind 6) at a raster stretch in quarter octaves (-8 to 8); none
    // when it cannot be drawn. Exceptions are the text side's errors and fail the item only.
    virtual std::optional<TextTextureResource>
    textResourceAtStretch(double rasterScale, const dom_core::DisplayItem& item, int stretch) = 0;
    // Once per frame after encoding: drop what was not used.
    virtual void pruneTextureCaches() = 0;
    // GPU objects are going away (device loss or realm teardown).
    virtual void releaseTextures() noexcept = 0;
};

} // namespace tovarin::dom_compositor
