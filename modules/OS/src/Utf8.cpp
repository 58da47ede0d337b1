#include "os/Utf8.h"

namespace os {
namespace {

int hexDigit(char c) noexcept {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// The unit of a \uXXXX escape at `at` (the backslash), or -1 when none is there.
long escapedUnit(std::string_view json, std::size_t at) noexcept {
    // The length test comes first, so a position past the end, as in the look-ahead for a second
    // escape, gives -1.
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') {
        return -1;
    }
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigit(json[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

// Calls `lone(at)` for the backslash of each lone surrogate escape, in order; stops when it answers
// false.
template <typename Visitor> void forEachLoneSurrogateEscape(std::string_view json, Visitor&& lone) {
    for (std::size_t at = json.find('\\'); at != std::string_view::npos; at = json.find('\\', at)) {
        const long unit = escapedUnit(json, at);
        if (unit < 0) {
            at += 2; // a two-character escape, or a broken one the reader will refuse
            continue;
        }
        if (isHighSurrogate(char32_t(unit))) {
            const long low = escapedUnit(json, at + 6);
            if (low >= 0 && isLowSurrogate(char32_t(low))) {
                at += 12;
                continue;
            }
        }
        if ((isHighSurrogate(char32_t(unit)) || isLowSurrogate(char32_t(unit))) && !lone(at)) {
            return;
        }
        // Only one escape is skipped, so after a lone high surrogate the next escape is judged
        // afresh and can still start a valid pair.
        at += 6;
    }
}

} // namespace

void appendUtf8(std::string& out, char32_t c) {
    // Surrogates and values beyond U+10FFFF have no UTF-8 form. After this line one of the four
    // lengths below fits; U+20AC, for example, becomes E2 82 AC.
    if (!isUnicodeScalarValue(c)) {
        c = kReplacementCharacter;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16AsUtf8(std::string& out, std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (isHighSurrogate(c) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, c); // a surrogate left alone here is lone: U+FFFD
    }
}

std::string utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    appendUtf16AsUtf8(out, units);
    return out;
}

bool hasLoneSurrogateEscape(std::string_view json) noexcept {
    bool found = false;
    forEachLoneSurrogateEscape(json, [&](std::size_t) {
        found = true;
        return false;
    });
    return found;
}

std::string replaceLoneSurrogateEscapes(std::string_view json) {
    std::string out(json);
    forEachLoneSurrogateEscape(json, [&](std::size_t at) {
        // Four digits replace four digits, so offsets found in json stay valid in out.
        out.replace(at + 2, 4, "fffd");
        return true;
    });
    return out;
}

// The result points into json or into storage, so both must outlive it. storage is written only
// when a repair is needed.
std::string_view jsonForStrictReader(std::string_view json, std::string& storage) {
    if (!hasLoneSurrogateEscape(json)) {
        return json;
    }
    storage = replaceLoneSurrogateEscapes(json);
    return storage;
}

std::u16string utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        // decodeUtf8At moves at forward; the loop has no step of its own.
        const char32_t c = decodeUtf8At(bytes, at);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string wellFormedUtf8(std::string_view bytes) {
    if (isWellFormedUtf8(bytes))
        return std::string(bytes);
    std::string out;
    // The spare bytes are for replacements, since U+FFFD takes three bytes and may stand for a
    // single bad one.
    out.reserve(bytes.size() + 16);
    for (std::size_t at = 0; at < bytes.size();)
        appendUtf8(out, decodeUtf8At(bytes, at));
    return out;
}

} // namespace os
