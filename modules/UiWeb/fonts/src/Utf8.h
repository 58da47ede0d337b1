// UTF-8 helpers of the font code.
#pragma once

#include "os/Utf8.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::detail {

// Decodes the code point at `at`, advancing it; invalid sequences give none and advance by one.
inline std::optional<char32_t> nextCodePoint(std::string_view text, size_t& at) {
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t b0 = byte(at);
    if (b0 < 0x80) {
        ++at;
        return b0;
    }
    int length = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return std::nullopt;
    }
    char32_t c = b0 & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        uint8_t b = byte(at + i);
        if ((b & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return c;
}

inline bool isValidUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();)
        if (!nextCodePoint(text, at))
            return false;
    return true;
}

using os::appendUtf8;

// Code points of valid UTF-8 text (invalid bytes become U+FFFD).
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
