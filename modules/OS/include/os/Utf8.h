#pragma once

// The one UTF-8 encoder of the runtime. Script strings are UTF-16 and may hold lone surrogates
// (half an emoji after `s.slice()`); native text is UTF-8. Where one becomes the other, each lone
// surrogate becomes U+FFFD, as the conversion to a USV string and TextEncoder do, so any script
// string reaches native code as well-formed UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Whether `c` is a Unicode scalar value (a code point that is not a surrogate).
constexpr bool isUnicodeScalarValue(char32_t c) noexcept {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}
constexpr bool isHighSurrogate(char32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool isLowSurrogate(char32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Bytes of `c` in UTF-8 (1 to 4); a surrogate or a value past U+10FFFF counts as U+FFFD's 3.
constexpr std::size_t utf8Width(char32_t c) noexcept {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 || !isUnicodeScalarValue(c) ? 3 : 4;
}

// Appends `c` as UTF-8; a surrogate or a value past U+10FFFF is written as U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// UTF-16 code units as UTF-8: a surrogate pair is its scalar, each lone surrogate U+FFFD.
void appendUtf16AsUtf8(std::string& out, std::u16string_view units);
std::string utf16ToUtf8(std::u16string_view units);

// JSON as the script's JSON.stringify writes it escapes a lone surrogate ("\ud83d"), which strict
// readers (the JSON library's among them) refuse. Whether `json` holds such an escape, and the same
// text with each one as "\ufffd": the escape's scalar, as a USV string would hold it. Escapes are
// found as a JSON lexer finds them (a backslash starts a two-character escape or a \uXXXX one), so an
// escaped backslash before "u" is left alone.
bool hasLoneSurrogateEscape(std::string_view json) noexcept;
std::string replaceLoneSurrogateEscapes(std::string_view json);
// What a strict reader is given: `json` itself when it holds no such escape, else the replaced copy,
// kept in `storage`.
std::string_view jsonForStrictReader(std::string_view json, std::string& storage);

} // namespace os
