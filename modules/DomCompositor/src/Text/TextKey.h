#pragma once

// The key of every compositor text cache: the run, its style and everything else that changes the
// pixels, hashed and compared field by field (doubles by value, so +0 equals -0 and NaN never
// matches), with a borrowed form for lookups.

#include "tovarin/dom_core/DisplayList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovarin::dom_compositor::detail {

// Owned key of one text cache entry; every field takes part in equality and hashing.
struct TextKey {
    std::string text;
    dom_core::TextRunStyle style;
    std::string paragraphSource;
    double scale = 0.0;
    std::optional<std::uint32_t> color;
    bool shadow = false;
    double strokeWidth = 0.0;
};

// The borrowed form, so that a lookup that hits builds no key.
struct TextLookup {
    std::string_view text;
    const dom_core::TextRunStyle* style = nullptr;
    std::string_view paragraphSource;
    double scale = 0.0;
    std::optional<std::uint32_t> color;
    bool shadow = false;
    double strokeWidth = 0.0;
};

TextLookup lookupOf(const TextKey& key) noexcept;
TextKey keyOf(const TextLookup& lookup);

struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(const TextLookup& lookup) const noexcept;
    std::size_t operator()(const TextKey& key) const noexcept { return (*this)(lookupOf(key)); }
};

struct TextKeyEqual {
    using is_transparent = void;
    bool operator()(const TextLookup& a, const TextLookup& b) const noexcept;
    bool operator()(const TextKey& a, const TextKey& b) const noexcept {
        return (*this)(lookupOf(a), lookupOf(b));
    }
    bool operator()(const TextKey& a, const TextLookup& b) const noexcept { return (*this)(lookupOf(a), b); }
    bool operator()(const TextLookup& a, const TextKey& b) const noexcept { return (*this)(a, lookupOf(b)); }
};

bool operator==(const TextKey& a, const TextKey& b) noexcept;

// 0xRRGGBBAA of a CSS colour; std::runtime_error "DOM text colour is not finite".
std::uint32_t textForegroundRgba(const dom_core::CssColor& color);
// TOVARIN_TEXT_GLYPH_PROBE, read once per process: on when set, not empty and not exactly "0".
bool textGlyphProbeEnabled();
bool textGlyphProbeSwitch(const char* value);
// At most 96 bytes of the text with control bytes as "?", then "..." when it was longer.
std::string boundedTextProbeField(std::string_view text);

template <class Value> using TextMap = std::unordered_map<TextKey, Value, TextKeyHash, TextKeyEqual>;

} // namespace tovarin::dom_compositor::detail
