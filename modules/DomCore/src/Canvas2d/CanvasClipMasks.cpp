/*
 * Turns a canvas clip, a flat list of doubles holding one or more path regions, into a coverage
 * mask and caches the result. decodeCanvasClipMask uses a cache private to the calling thread and
 * returns a view, while decodeCanvasClipPixels copies that view into a vector. CanvasClipCache is
 * a second, caller-owned cache with its own limits, which resolveCanvasClip uses when it is given
 * one. An empty clip yields an empty mask throughout and touches no cache entry.
 */
#include "Canvas2d/CanvasClipMasks.h"

#include "Canvas2d/CanvasPaintRecords.h"
#include "PathRaster/RasterInternal.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tovarin::dom_core::detail {
namespace {

// Both limits apply to each thread's cache separately: 8 MiB and 64 masks per thread.
constexpr std::uint64_t ThreadClipCacheBytes = 8'388'608;
constexpr std::uint64_t ThreadClipCacheEntries = 64;
constexpr double ClipTolerance = 0.25; // device pixels

RasterMaskCache<std::uint8_t>& canvasClipCache() {
    // Being thread_local, the cache needs no lock, but views into it belong to the thread that
    // made them.
    thread_local RasterMaskCache<std::uint8_t> cache{ThreadClipCacheBytes, ThreadClipCacheEntries};
    return cache;
}

// Width, height, then the clip's doubles bit for bit: 0 and -0 are different clips.
std::vector<std::uint64_t> clipKey(std::span<const double> clip, unsigned width, unsigned height) {
    // The size belongs to the key because the same path gives a different mask at another size. A
    // clip of 10 doubles makes a key of 12 words.
    std::vector<std::uint64_t> key;
    key.reserve(clip.size() + 2);
    key.push_back(width);
    key.push_back(height);
    for (double v : clip)
        key.push_back(doubleBits(v));
    return key;
}

// 64-bit FNV-1a over the raw bytes. It merely narrows the search; resolve still compares the
// bytes, so a collision cannot return a wrong mask.
std::uint64_t clipByteHash(std::span<const double> clip) {
    std::uint64_t h = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(clip.data());
    for (std::size_t i = 0; i < clip.size_bytes(); ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::vector<std::uint8_t> buildClipMask(std::span<const double> clip, unsigned width, unsigned height) {
    std::vector<std::uint8_t> mask;
    bool first = true;
    std::size_t cursor = 0;
    while (cursor < clip.size()) {
        PathBuilder region;
        // Decoding advances `cursor` past one region, which is what moves the loop on to the next.
        const std::optional<PathFillRule> rule = decodeCanvasPathVerbs(region, clip, cursor);
        if (!rule)
            throw std::runtime_error("Canvas clip region is unterminated");
        // Region points are already in device space; arcs arrive flattened.
        const std::vector<PathPolyline> lines = region.flatten(PathTransform{}, ClipTolerance);
        std::vector<std::uint8_t> coverage = rasterizePathCoverage(width, height, lines, *rule);
        // The first region's coverage becomes the mask, and each later one is intersected with it,
        // so a pixel keeps coverage only where the regions overlap.
        if (first) {
            mask = std::move(coverage);
            first = false;
        } else {
            intersectPathCoverage(mask, coverage);
        }
    }
    return mask;
}

} // namespace

CanvasClipMask decodeCanvasClipMask(std::span<const double> clip, unsigned width, unsigned height) {
    CanvasClipMask result;
    if (clip.empty())
        return result;
    const std::vector<std::uint64_t> key = clipKey(clip, width, height);
    RasterMaskCache<std::uint8_t>& cache = canvasClipCache();
    if (const std::vector<std::uint8_t>* hit = cache.find(key)) {
        // The view aims into the cache entry, so it holds until that entry is evicted or the cache
        // is released; a caller that keeps the mask longer must copy it.
        result.view = *hit;
        return result;
    }
    std::vector<std::uint8_t> mask = buildClipMask(clip, width, height);
    if (cache.insert(key, mask)) {
        // insert() puts the new entry first.
        result.view = cache.entries.front().value;
        return result;
    }
    // The cache did not take the mask, so the result owns it. Moving the result keeps the vector's
    // buffer and thus the view, whereas the view of a copied result would still aim at the first
    // one's buffer.
    result.owned = std::move(mask);
    result.view = result.owned;
    return result;
}

std::vector<std::uint8_t> decodeCanvasClipPixels(std::span<const double> clip, unsigned width,
                                                 unsigned height) {
    const CanvasClipMask mask = decodeCanvasClipMask(clip, width, height);
    return std::vector<std::uint8_t>(mask.view.begin(), mask.view.end());
}

void clearCanvasClipCache() {
    // Frees the calling thread's cache alone and ends the life of views taken from it.
    canvasClipCache().release();
}

CanvasClipCacheUsage canvasClipCacheUsageForTesting() {
    const RasterMaskCache<std::uint8_t>& cache = canvasClipCache();
    return {static_cast<std::uint64_t>(cache.entries.size()), cache.bytes};
}

std::span<const std::uint8_t>
CanvasClipCache::resolve(unsigned width, unsigned height, std::span<const double> clip,
                         const std::function<std::vector<std::uint8_t>()>& produce) {
    // 1. No clip: nothing to look up.
    if (clip.empty())
        return {};
    // 2-3. Byte-wise hash, then the entries from least to most recent.
    const std::uint64_t hash = clipByteHash(clip);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        // Cheap tests come first and memcmp decides last. Equal sizes are established before it,
        // so it never reads past the stored clip.
        if (e.width == width && e.height == height && e.hash == hash && e.clip.size() == clip.size() &&
            std::memcmp(e.clip.data(), clip.data(), clip.size_bytes()) == 0) {
            // Moves the hit to the back as the most recent: with entries A, B, C, a hit on A
            // leaves B, C, A.
            std::rotate(entries_.begin() + std::ptrdiff_t(i), entries_.begin() + std::ptrdiff_t(i) + 1,
                        entries_.end());
            return entries_.back().mask;
        }
    }
    // 4. A miss: produce first, so a throwing producer leaves the cache as it was.
    Entry entry;
    entry.width = width;
    entry.height = height;
    entry.hash = hash;
    entry.clip.assign(clip.begin(), clip.end());
    entry.mask = produce();
    // Each double counts 8 bytes: a clip of 10 doubles with a mask of 5000 bytes counts 5080.
    auto sizeOf = [](const Entry& e) { return std::uint64_t(e.clip.size()) * 8 + e.mask.size(); };
    std::uint64_t total = sizeOf(entry);
    for (const Entry& e : entries_)
        total += sizeOf(e);
    std::size_t drop = 0;
    // Drops from the front, the least recent end, until one slot is free and the total with the
    // new entry fits MaxBytes. When nothing is left to drop the loop stops, so a mask larger than
    // MaxBytes is still stored, alone.
    while (entries_.size() - drop > MaxEntries - 1 || (total > MaxBytes && drop < entries_.size())) {
        total -= sizeOf(entries_[drop]);
        ++drop;
    }
    entries_.erase(entries_.begin(), entries_.begin() + std::ptrdiff_t(drop));
    entries_.push_back(std::move(entry));
    return entries_.back().mask;
}

// With a cache the span aims into its entry and `scratch` stays untouched; without one it aims
// into `scratch`, which must outlive the span and not be changed meanwhile. A miss in the given
// cache still goes through the thread's cache, as the producer calls decodeCanvasClipPixels.
std::span<const std::uint8_t> resolveCanvasClip(CanvasClipCache* cache, std::span<const double> clip,
                                                unsigned width, unsigned height,
                                                std::vector<std::uint8_t>& scratch) {
    if (clip.empty())
        return {};
    if (cache)
        return cache->resolve(width, height, clip,
                              [&] { return decodeCanvasClipPixels(clip, width, height); });
    scratch = decodeCanvasClipPixels(clip, width, height);
    return scratch;
}

} // namespace tovarin::dom_core::detail
