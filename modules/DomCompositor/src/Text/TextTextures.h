#pragma once

// Text textures: one GPU texture (R8 coverage, with an RGBA8 colour texture beside it when the run
// has colour glyphs) per text display item, keyed by everything that changes its pixels, rastered
// at quarter-octave scales with a slightly larger cached raster reused, and paragraph textures held
// across a font change. The encoder samples them; it makes each entry's bind group on first use.
// Owner thread of the compositor only.

#include "Text/TextKey.h"
#include "TextureResource.h"
#include "rhi/WebGpu.h"
#include "tovarin/dom_core/DisplayList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tovarin::dom_compositor::detail {

class CompositorText;
struct RasterizedText;


struct TextTextureStats {
    std::uint64_t misses = 0;
    std::uint64_t hits = 0;
    double rasterMs = 0.0;
    double uploadMs = 0.0;
};

class TextTextures {
public:
    static constexpr std::uint64_t kHeldBytes = 8388608;
    static constexpr std::uint64_t kTransientBytes = 4194304;
    static constexpr std::uint64_t kBudgetBytes = 33554432;
    static constexpr std::uint64_t kPrunedBytes = 29360128;

    explicit TextTextures(CompositorText& text);

    // Without a device, entries keep their geometry and no GPU objects (tests, benchmarks).
    void attachDevice(wgpu::Device device, wgpu::Queue queue, std::uint32_t maxTextureDimension2D);
    void detachDevice() noexcept;

    // The texture of a text item drawn at transform stretch `stretch` (quarter octaves, -8 to 8)
    // over the list's raster scale. Throws the rasterizer's errors and StaleParagraphFragment.
    CachedTextureResource& textResourceAtStretch(const dom_core::DisplayItem& item, double scale, int stretch);
    // Only the held textures; after a missing paragraph fragment.
    CachedTextureResource* heldTextResourceAtStretch(const dom_core::DisplayItem& item, double scale,
                                                 int stretch);
    CachedTextureResource* cachedTextResource(const dom_core::DisplayItem& item, double scale, bool held);
    CachedTextureResource& textResource(const dom_core::DisplayItem& item, double scale);

    // Empties the cache; with `hold`, recently drawn paragraph textures (at most 8 MiB) move to the
    // held textures first.
    void invalidate(bool hold);
    void prune();
    void clear() noexcept;

    [[nodiscard]] std::size_t entries() const noexcept { return cache_.size(); }
    [[nodiscard]] std::size_t heldEntries() const noexcept { return held_.size(); }
    [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::uint64_t heldBytes() const noexcept { return heldBytes_; }
    [[nodiscard]] std::uint32_t maxTextureSide() const noexcept { return maxSide_; }
    [[nodiscard]] const TextTextureStats& stats() const noexcept { return stats_; }
    // The stroke (device pixels) the last stroked raster took, for tests.
    [[nodiscard]] double lastStrokeRadius() const noexcept { return lastStrokeRadius_; }

    // The step-4 scale of a text item: limits by font size, area and longest side. `reduced` is set
    // when the area or side limit lowered it.
    static double rasterScale(const dom_core::DisplayItem& item, double scale, std::uint32_t maxSide,
                              bool& reduced);

private:
    RasterizedText rasterAt(const dom_core::DisplayItem& item, double scale, unsigned int color);
    void upload(CachedTextureResource& entry, const RasterizedText& raster);

    CompositorText& text_;
    wgpu::Device device_;
    wgpu::Queue queue_;
    std::uint32_t maxSide_ = 16384;
    TextMap<CachedTextureResource> cache_;
    TextMap<CachedTextureResource> held_;
    std::uint64_t bytes_ = 0;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t heldFrame_ = 0;
    std::optional<std::uint64_t> reportedGeneration_;
    std::uint64_t probeCount_ = 0;
    double lastStrokeRadius_ = 0.0;
    bool sweepWarned_ = false;
    TextTextureStats stats_;
};

} // namespace tovarin::dom_compositor::detail
