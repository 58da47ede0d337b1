#pragma once

// Canvas clip masks: a clip stream (path regions, each ended by its fill rule) becomes one coverage
// byte per texel of the destination raster, 255 full and 0 none; an empty mask clips nothing. Masks
// are cached per thread (shared by every canvas painted on that thread) and per canvas (its few
// latest clips), so the common case of the same clip as the previous draw costs one hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tovarin::dom_core::detail {

// A decoded clip mask: `view` points either into the calling thread's clip cache (`owned` is then
// empty), valid until that cache's next insertion, or at `owned`. Move only, so the view never
// outlives its bytes.
struct CanvasClipMask {
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> view;

    CanvasClipMask() = default;
    CanvasClipMask(CanvasClipMask&&) noexcept = default;
    CanvasClipMask& operator=(CanvasClipMask&&) noexcept = default;
    CanvasClipMask(const CanvasClipMask&) = delete;
    CanvasClipMask& operator=(const CanvasClipMask&) = delete;
};

// Throws "Canvas clip region is unterminated" for a region without its end verb, and the path
// stream errors of the record decoders.
[[nodiscard]] CanvasClipMask decodeCanvasClipMask(std::span<const double> clip, unsigned width,
                                                  unsigned height);
[[nodiscard]] std::vector<std::uint8_t> decodeCanvasClipPixels(std::span<const double> clip, unsigned width,
                                                               unsigned height);
// Empties the calling thread's clip mask cache; other threads' caches are left alone.
void clearCanvasClipCache();

// Entries and bytes the calling thread's clip mask cache holds (tests and diagnostics).
struct CanvasClipCacheUsage {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};
[[nodiscard]] CanvasClipCacheUsage canvasClipCacheUsageForTesting();

// One canvas's latest clip masks. Not locked: a canvas is painted by one thread at a time.
class CanvasClipCache {
public:
    static constexpr std::size_t MaxEntries = 4;
    static constexpr std::uint64_t MaxBytes = 16'777'216;

    struct Entry {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t hash = 0; // byte-wise FNV-1a of the clip stream
        std::vector<double> clip;
        std::vector<std::uint8_t> mask;
    };

    // The mask of this clip at this raster size; `produce` runs only on a miss. The view stays valid
    // until the next resolve on this cache. An empty clip gives an empty view.
    std::span<const std::uint8_t> resolve(unsigned width, unsigned height, std::span<const double> clip,
                                          const std::function<std::vector<std::uint8_t>()>& produce);

    // Least recently used first.
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The clip mask of a paint operation on a width × height raster, through the canvas's cache when it
// has one; `scratch` holds the mask otherwise. Valid until the next resolve on the same cache.
[[nodiscard]] std::span<const std::uint8_t> resolveCanvasClip(CanvasClipCache* cache,
                                                              std::span<const double> clip, unsigned width,
                                                              unsigned height,
                                                              std::vector<std::uint8_t>& scratch);

} // namespace tovarin::dom_core::detail
