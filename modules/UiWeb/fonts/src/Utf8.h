// UTF-8 helpers of the font code.
#pragma once

#include "os/Utf8.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::detail {

// Decodes the code point at `at`, advancing it, by the one UTF-8 decoder; an ill-formed subpart
// gives none and is passed over whole.
inline std::optional<char32_t> nextCodePoint(std::string_view text, size_t& at) {
    bool illFormed = false;
    const char32_t c = os::decodeUtf8At(text, at, &illFormed);
    if (illFormed)
        return std::nullopt;
    return c;
}

inline bool isValidUtf8(std::string_view text) {
    return os::isWellFormedUtf8(text);
}

using os::appendUtf8;

// Code points of UTF-8 text (each ill-formed subpart becomes one U+FFFD).
inline std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t at = 0; at < text.size();)
        out.push_back(nextCodePoint(text, at).value_or(0xFFFD));
    return out;
}

inline bool isCssWhitespace(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Code points that need no glyph of their own in a coverage test.
inline bool isCoverageExempt(char32_t c) {
    return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

inline bool asciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = char(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace ui_web::detail
