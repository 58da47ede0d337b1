// Unicode properties the coverage test and the cluster splitter need, over generated tables.
#pragma once

#include "UnicodeTables.generated.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace ui_web::detail {

// The table must be sorted and free of overlaps: the last range starting at or before `c` is then
// the one range that can hold it. A `c` below the first range finds none.
template <size_t N> bool inRanges(const generated::CodePointRange (&table)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(table), std::end(table), c,
                               [](char32_t v, const generated::CodePointRange& r) { return v < r.first; });
    return it != std::begin(table) && c <= std::prev(it)->last;
}

inline bool isGraphemeExtend(char32_t c) {
    return inRanges(generated::kGraphemeExtend, c);
}
inline bool isSpacingMark(char32_t c) {
    return inRanges(generated::kGraphemeSpacingMark, c);
}
inline bool isEmojiPresentation(char32_t c) {
    return inRanges(generated::kEmojiPresentation, c);
}
inline bool isExtendedPictographic(char32_t c) {
    return inRanges(generated::kExtendedPictographic, c);
}

// Hangul syllables without a trailing consonant are computed, not looked up. 0xAC1C has index 28,
// which gives 0x1100 + 0 and 0x1161 + 28 / 28 = 0x1162.
inline std::optional<std::pair<char32_t, char32_t>> twoPointDecomposition(char32_t c) {
    constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
    constexpr char32_t kTCount = 28, kNCount = 588, kSCount = 11172;
    if (c >= kSBase && c < kSBase + kSCount) {
        char32_t index = c - kSBase;
        if (index % kTCount == 0)
            return std::pair{kLBase + index / kNCount, kVBase + (index % kNCount) / kTCount};
        // An LVT syllable decomposes into three jamo.
        return std::nullopt;
    }
    const auto& t = generated::kTwoPointDecompositions;
    // The binary search needs the table sorted by its first member.
    auto it = std::lower_bound(std::begin(t), std::end(t), c,
                               [](const generated::CodePointTriple& e, char32_t v) { return e.a < v; });
    if (it == std::end(t) || it->a != c)
        return std::nullopt;
    (void)kTBase;
    return std::pair{it->b, it->c};
}

// Joins a leading consonant with a vowel, or such a syllable with a trailing consonant, by
// arithmetic: 0x1100 and 0x1162 give 0xAC00 + 1 * 28 = 0xAC1C.
inline std::optional<char32_t> composePair(char32_t a, char32_t b) {
    constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
    constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = 588, kSCount = 11172;
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    // The remainder test keeps out syllables that already have a trailing consonant. `b` must
    // exceed kTBase, which itself stands for having none: 0xAC00 with 0x11A8 gives 0xAC01.
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
        b < kTBase + kTCount)
        return a + (b - kTBase);
    (void)kNCount;
    const auto& t = generated::kCompositions;
    // Needs the table ordered by first member, then second.
    auto it = std::lower_bound(std::begin(t), std::end(t), std::pair{a, b},
                               [](const generated::CodePointTriple& e, std::pair<char32_t, char32_t> v) {
                                   return std::pair{e.a, e.b} < v;
                               });
    if (it == std::end(t) || it->a != a || it->b != b)
        return std::nullopt;
    return it->c;
}

} // namespace ui_web::detail
