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

// The one UTF-8 decoder, the Encoding Standard's, one step at a time: the scalar value at `at`,
// advancing past it; or, for an ill-formed subpart (a cut, overlong or surrogate form, a byte never
// used), U+FFFD once for the whole subpart, advancing past it but not past the byte that ended it.
// `illFormed`, when given, is set for the replaced subpart (a U+FFFD written in the bytes is not).
inline char32_t decodeUtf8At(std::string_view bytes, std::size_t& at, bool* illFormed = nullptr) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[at++]);
    if (lead < 0x80)
        return lead;
    std::size_t needed = 0;
    char32_t c = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        c = lead & 0x0F;
        lower = lead == 0xE0 ? 0xA0 : 0x80;
        upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        c = lead & 0x07;
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF;
    }
    for (std::size_t k = 0; k < needed; ++k) {
        const auto next = at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
        if (at >= bytes.size() || next < lower || next > upper)
            break;
        c = (c << 6) | (next & 0x3F);
        lower = 0x80;
        upper = 0xBF;
        ++at;
        if (k + 1 == needed)
            return c;
    }
    if (illFormed)
        *illFormed = true;
    return kReplacementCharacter;
}

// Whether `bytes` is well-formed UTF-8: the decoder replaces nothing in it.
inline bool isWellFormedUtf8(std::string_view bytes) noexcept {
    bool illFormed = false;
    for (std::size_t at = 0; at < bytes.size() && !illFormed;) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        (void)decodeUtf8At(bytes, at, &illFormed);
    }
    return !illFormed;
}

// UTF-8 bytes as UTF-16 units, each ill-formed subpart as one U+FFFD.
std::u16string utf8ToUtf16(std::string_view bytes);
// UTF-8 bytes as well-formed UTF-8, each ill-formed subpart as one U+FFFD (the bytes themselves
// when they are well formed).
std::string wellFormedUtf8(std::string_view bytes);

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
