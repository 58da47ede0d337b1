/*
 * Keeps finished text rasters ordered from least to most recently used, bounded by entry count and
 * total bytes. Lookup moves a hit to the back, insertion evicts from the front, and cost_ holds
 * the sum of entryCost over the kept entries. A raster that does not use the text colour is stored
 * without one and answers lookups in any colour.
 */
#include "ui_web/raster_cache/RasterCache.h"

#include <algorithm>
#include <cstring>

namespace ui_web::raster_cache {
namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameFields(const SingleRasterKey& a, const SingleRasterKey& b) {
    return a.text == b.text && a.family == b.family && sameBits(a.fontSize, b.fontSize) &&
           sameBits(a.weight, b.weight) && sameBits(a.lineHeight, b.lineHeight) &&
           sameBits(a.letterSpacing, b.letterSpacing) && sameBits(a.stretch, b.stretch) &&
           sameBits(a.obliqueAngle, b.obliqueAngle) && sameBits(a.opticalSize, b.opticalSize) &&
           sameBits(a.scale, b.scale) && a.generation == b.generation && a.fontStyle == b.fontStyle;
}

} // namespace

SingleRasterKey SingleRasterKey::make(std::string_view text, std::string_view family, std::uint32_t colour,
                                      const UiTextRunStyle& style, double scale, std::uint64_t generation) {
    SingleRasterKey key;
    key.text = std::string(text);
    key.family = std::string(family);
    key.colour = colour;
    key.fontSize = style.font_size;
    key.weight = style.font_weight;
    key.lineHeight = style.line_height;
    key.letterSpacing = style.letter_spacing;
    key.stretch = style.font_stretch;
    key.obliqueAngle = style.oblique_angle;
    key.opticalSize = style.optical_size;
    key.scale = scale;
    key.generation = generation;
    key.fontStyle = style.font_style;
    return key;
}

// Not symmetric: a stored key without a colour matches any lookup colour, but a stored red matches
// only red, so the argument order matters.
bool SingleRasterKey::matches(const SingleRasterKey& stored, const SingleRasterKey& lookup) {
    return sameFields(stored, lookup) && (!stored.colour || stored.colour == lookup.colour);
}

bool SingleRasterKey::operator==(const SingleRasterKey& other) const {
    return sameFields(*this, other) && colour == other.colour;
}

std::uint64_t entryCost(const SingleRasterKey& key, std::size_t pixelBytes) {
    return std::uint64_t(key.text.size()) + key.family.size() + 200 + pixelBytes;
}

// The hit is re-added at the back, so use the returned pointer before the next get, insert or
// clear.
const RasterEntry* RasterCache::get(const SingleRasterKey& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const RasterEntry& e) { return SingleRasterKey::matches(e.key, key); });
    if (it == entries_.end())
        return nullptr;
    RasterEntry hit = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(hit));
    return &entries_.back();
}

void RasterCache::insert(SingleRasterKey key, const UiTextRaster& record, std::vector<std::uint8_t> bytes) {
    // Dropped before the duplicate search, so the same text in another colour replaces this entry.
    if (record.uses_text_colour == 0)
        key.colour.reset();
    std::uint64_t cost = entryCost(key, bytes.size());
    // Rejected before anything is removed, so an oversized raster evicts nothing.
    if (cost > kRasterCacheBytes)
        return;
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const RasterEntry& e) { return e.key == key; });
    if (same != entries_.end()) {
        cost_ -= entryCost(same->key, same->bytes.size());
        entries_.erase(same);
    }
    while (!entries_.empty() && (entries_.size() >= kRasterCacheEntries || cost_ + cost > kRasterCacheBytes)) {
        cost_ -= entryCost(entries_.front().key, entries_.front().bytes.size());
        entries_.pop_front();
    }
    entries_.push_back({std::move(key), record, std::move(bytes)});
    cost_ += cost;
}

void RasterCache::clear() {
    entries_.clear();
    cost_ = 0;
}

} // namespace ui_web::raster_cache
