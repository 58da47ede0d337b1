// Colour glyph images as sampled onto the device, kept between canvas text calls: sampling a
// scaled emoji's image between its texels was most of drawing a new label holding one, and a
// changing label puts its emoji at the same few places again.
//
// A key is the image's own key and every input the sampling reads, each as the bits of its value
// (the placement's six numbers, the sampled box's corner and size), so a hit is the same bytes the
// sampling would give. Counted where it is kept: past its entries or bytes it is emptied whole.
// Owned by one text context's thread, as the other canvas caches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ui_web::text {

struct ColourSampleKey {
    std::array<std::uint64_t, 15> words{};
    bool operator==(const ColourSampleKey&) const = default;
};

struct ColourSampleKeyHash {
    std::size_t operator()(const ColourSampleKey& key) const {
        // Each word by its own odd multiplier, summed, then mixed.
        std::uint64_t h = 0, m = 0x9e3779b97f4a7c15ull;
        for (std::uint64_t w : key.words) {
            h += (w ^ (w >> 29)) * m;
            m += 0x6a09e667f3bcc90aull;
        }
        h ^= h >> 32;
        h *= 0xff51afd7ed558ccdull;
        return std::size_t(h ^ (h >> 29));
    }
};

class ColourSampleCache {
public:
    // Bytes an entry is charged beyond its pixels: the key, the map node and the vector's header.
    static constexpr std::uint64_t kEntryOverhead = sizeof(ColourSampleKey) + 64;

    ColourSampleCache(std::size_t entryLimit, std::uint64_t byteLimit)
        : entryLimit_(entryLimit), byteLimit_(byteLimit) {}

    // The kept premultiplied RGBA, valid until the next keep or clear.
    const std::vector<std::uint8_t>* find(const ColourSampleKey& key) const {
        const auto found = samples_.find(key);
        return found == samples_.end() ? nullptr : &found->second;
    }

    // Keeps a copy of `colour` under `key`; one costing more than the whole budget is not kept.
    void keep(const ColourSampleKey& key, const std::vector<std::uint8_t>& colour) {
        const std::uint64_t cost = colour.size() + kEntryOverhead;
        if (cost > byteLimit_ || entryLimit_ == 0 || samples_.count(key) != 0)
            return;
        if (samples_.size() >= entryLimit_ || bytes_ + cost > byteLimit_)
            clear();
        samples_.emplace(key, colour);
        bytes_ += cost;
    }

    void clear() {
        samples_.clear();
        bytes_ = 0;
    }

    std::size_t entries() const { return samples_.size(); }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::unordered_map<ColourSampleKey, std::vector<std::uint8_t>, ColourSampleKeyHash> samples_;
    std::uint64_t bytes_ = 0;
    std::size_t entryLimit_;
    std::uint64_t byteLimit_;
};

} // namespace ui_web::text
