// Finished text-run rasters kept by the text engine: a small least-recently-used cache, and one
// pending slot that carries a raster too large for the cache from a caller's size query to its
// fill call. Keys carry the resolution generation, so a font change makes every entry miss.
#pragma once

#include "ui_web/ui_web.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::raster_cache {

struct SingleRasterKey {
    std::string text;
    std::string family;
    std::optional<std::uint32_t> colour; // absent when the pixels do not depend on it
    double fontSize = 0, weight = 0, lineHeight = 0, letterSpacing = 0, stretch = 0, obliqueAngle = 0,
           opticalSize = 0;
    double scale = 1;
    std::uint64_t generation = 0;
    std::uint32_t fontStyle = 0;

    static SingleRasterKey make(std::string_view text, std::string_view family, std::uint32_t colour,
                                const UiTextRunStyle& style, double scale, std::uint64_t generation);
    // A stored key without a colour serves a lookup of any colour.
    static bool matches(const SingleRasterKey& stored, const SingleRasterKey& lookup);
    bool operator==(const SingleRasterKey& other) const;
};

struct RasterEntry {
    SingleRasterKey key;
    UiTextRaster record{};
    std::vector<std::uint8_t> bytes;
};

inline constexpr std::size_t kRasterCacheEntries = 64;
inline constexpr std::uint64_t kRasterCacheBytes = 8388608;

std::uint64_t entryCost(const SingleRasterKey& key, std::size_t pixelBytes);

class RasterCache {
public:
    // The first matching entry from the oldest, moved to the newest end.
    const RasterEntry* get(const SingleRasterKey& key);
    void insert(SingleRasterKey key, const UiTextRaster& record, std::vector<std::uint8_t> bytes);
    void clear();
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::uint64_t cost() const { return cost_; }

private:
    std::deque<RasterEntry> entries_;
    std::uint64_t cost_ = 0;
};

// The caches of one text engine.
struct TextRasterCaches {
    RasterCache rasters;
    std::optional<RasterEntry> pending;
    void clear() {
        rasters.clear();
        pending.reset();
    }
};

} // namespace ui_web::raster_cache
