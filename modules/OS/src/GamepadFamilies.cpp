/*
 * Looks up gamepad names, face glyphs and button labels in constant tables, and classifies a
 * controller by the text of its identity string. Family lookups by row pass through familyRow, so
 * an unknown family value reads the Generic row, while a button or position past the end gives an
 * empty view. Classification tries the families in precedence order, the first match wins, and
 * Generic is what remains when none fits.
 */
#include "os/GamepadFamilies.h"

#include <algorithm>

namespace os {

namespace {

// Clamps instead of failing: a value above Generic's becomes Generic's row. This relies on Generic
// having the highest value and on table rows following the enum's order.
std::size_t familyRow(StandardGamepadFamily family) {
    const auto value = static_cast<std::size_t>(family);
    return std::min(value, static_cast<std::size_t>(StandardGamepadFamily::Generic));
}

// Only A to Z change, to lower case, whatever the locale; bytes of multi-byte characters pass
// through unchanged.
char foldAsciiUpper(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first position at or after `start` where `needle` (lower case) occurs in `haystack` with the
// haystack's ASCII capitals folded; npos for an empty or absent needle.
std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle, std::size_t start) {
    // The size comparison must come before the subtraction, which would wrap around for a needle
    // longer than the haystack. With sizes 8 and 4, the last usable start is 4.
    if (needle.empty() || needle.size() > haystack.size() || start > haystack.size() - needle.size())
        return std::string_view::npos;
    for (std::size_t at = start; at + needle.size() <= haystack.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; i < needle.size(); ++i) {
            if (foldAsciiUpper(haystack[at + i]) != needle[i]) {
                same = false;
                break;
            }
        }
        if (same) return at;
    }
    return std::string_view::npos;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return findIgnoringCase(haystack, needle, 0) != std::string_view::npos;
}

} // namespace

std::string_view standardGamepadFamilyName(StandardGamepadFamily family) {
    return kStandardGamepadFamilyNames[familyRow(family)];
}

// Tokens are compared exactly here, with case, unlike the identity search.
bool isStandardGamepadFaceLabelToken(std::string_view text) {
    return std::any_of(kStandardGamepadFaceGlyphs.begin(), kStandardGamepadFaceGlyphs.end(),
                       [&](const StandardGamepadFaceGlyph& entry) { return entry.token == text; });
}

std::string_view standardGamepadFaceGlyph(std::string_view token) {
    for (const auto& entry : kStandardGamepadFaceGlyphs) {
        if (entry.token == token) return entry.glyph;
    }
    return {};
}

std::optional<StandardGamepadFamily> standardGamepadFamilyFromFaceLabel(std::string_view token) {
    for (const auto& entry : kStandardGamepadFaceTokenFamilies) {
        if (entry.token == token) return entry.family;
    }
    return std::nullopt;
}

std::string_view standardGamepadFacePosition(StandardGamepadFamily family, std::uint64_t position) {
    if (position >= kStandardGamepadFaceButtonCount) return {};
    return kStandardGamepadFacePositions[familyRow(family)][position];
}

std::string_view standardGamepadButtonLabel(StandardGamepadFamily family, std::uint64_t button) {
    if (button >= kStandardGamepadButtonCount) return {};
    return kStandardGamepadPalettes[familyRow(family)][button];
}

std::string_view standardGamepadCompactButtonLabel(StandardGamepadFamily family, std::uint64_t button) {
    // The compact table holds exceptions only; a button without an entry there falls back to its
    // normal label.
    const std::size_t row = familyRow(family);
    for (const auto& entry : kStandardGamepadCompactLabels) {
        if (static_cast<std::size_t>(entry.family) == row && entry.button == button) return entry.label;
    }
    return standardGamepadButtonLabel(family, button);
}

bool standardGamepadIdentityMatches(StandardGamepadFamily family, std::string_view id) {
    // Generic stands for the lack of a match, so it never matches by itself, and neither does an
    // empty id.
    if (id.empty() || familyRow(family) == static_cast<std::size_t>(StandardGamepadFamily::Generic))
        return false;
    for (const auto& entry : kStandardGamepadIdentityTokens) {
        if (entry.family == family && containsIgnoringCase(id, entry.token)) return true;
    }
    for (const auto& entry : kStandardGamepadIdentitySequences) {
        if (entry.family != family) continue;
        const std::size_t first = findIgnoringCase(id, entry.first, 0);
        if (first == std::string_view::npos) continue;
        // The second part must start after the end of the first: found at 3 with length 4, the
        // search goes on from 7. Trying only the leftmost first part misses nothing, since a later
        // one would leave less text to search.
        if (findIgnoringCase(id, entry.second, first + entry.first.size()) != std::string_view::npos)
            return true;
    }
    return false;
}

StandardGamepadFamily classifyStandardGamepadFamily(std::string_view id, bool onDeckHardware) {
    // Order matters when an id fits several families. The deck rule applies only when the walk
    // reaches Xbox, so a family listed earlier still wins by its own name.
    for (const StandardGamepadFamily family : kStandardGamepadIdentityPrecedence) {
        // On deck hardware the built-in controller may present itself nameless or as an xbox pad.
        if (family == StandardGamepadFamily::Xbox && onDeckHardware &&
            (id.empty() || standardGamepadIdentityMatches(StandardGamepadFamily::Xbox, id)))
            return StandardGamepadFamily::Deck;
        if (standardGamepadIdentityMatches(family, id)) return family;
    }
    return StandardGamepadFamily::Generic;
}

} // namespace os
