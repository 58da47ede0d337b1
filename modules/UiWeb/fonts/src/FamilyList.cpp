/*
 * Parses a CSS font family list into generic keywords and named families. parseFamilyList cuts the
 * text at commas that are neither quoted nor escaped and hands each raw piece to parseFamilyItem,
 * which decodes escapes and decides between keyword and name. Pieces that can't be used are
 * dropped without failing the rest, and the list is none only when nothing remains. Both functions
 * must agree on what quotes and backslashes mean, or a piece would be cut in the wrong place.
 */
#include "ui_web/font_families/FamilyList.h"

#include "Utf8.h"

#include <array>

namespace ui_web::font_families {

namespace {

// Indexed by the numeric value of CssGeneric in both directions, so the order here must match the
// enumerators.
constexpr std::array<std::string_view, kCssGenericCount> kKeywords = {
    "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",   "math",    "fangsong",
};

bool isWs(char c) {
    // The cast through uint8_t keeps bytes from 0x80 up from being sign-extended into huge code
    // points where char is signed.
    return detail::isCssWhitespace(char32_t(uint8_t(c)));
}
bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that isHex accepted. Setting bit 0x20 lowercases a letter, so 'F' becomes
// 'f' and gives 15.
int hexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Keeps the escaped mark next to the bytes so that parseFamilyItem can tell a typed space from one
// written as an escape.
struct DecodedChar {
    std::string bytes;
    bool escaped = false;
};

enum class QuoteMode { Inside, Outside };

// Decodes backslash escapes of [begin, end); none when an escaped line break stands outside
// quotes.
std::optional<std::vector<DecodedChar>> decodeEscapes(std::string_view text, QuoteMode mode) {
    std::vector<DecodedChar> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '\\') {
            size_t start = i;
            detail::nextCodePoint(text, i);
            out.push_back({std::string(text.substr(start, i - start)), false});
            continue;
        }
        ++i;
        if (i >= text.size()) {
            // A backslash at the very end has nothing to escape and becomes U+FFFD.
            std::string r;
            detail::appendUtf8(r, 0xFFFD);
            out.push_back({r, true});
            break;
        }
        char n = text[i];
        if (n == '\n' || n == '\f' || n == '\r') {
            if (mode == QuoteMode::Outside)
                return std::nullopt;
            // Inside quotes an escaped line break vanishes, with CR LF counted as one break.
            i += (n == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (isHex(n)) {
            char32_t value = 0;
            int digits = 0;
            while (i < text.size() && digits < 6 && isHex(text[i])) {
                value = value * 16 + char32_t(hexValue(text[i]));
                ++i;
                ++digits;
            }
            // One white space after the digits ends the escape and is swallowed: "\41 B" reads 4 *
            // 16 + 1 = 65 and decodes to "AB".
            if (i < text.size()) {
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    i += 2;
                else if (isWs(text[i]))
                    ++i;
            }
            if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
                value = 0xFFFD;
            std::string r;
            detail::appendUtf8(r, value);
            out.push_back({r, true});
            continue;
        }
        size_t start = i;
        detail::nextCodePoint(text, i);
        out.push_back({std::string(text.substr(start, i - start)), true});
    }
    return out;
}

} // namespace

std::string_view genericKeyword(CssGeneric generic) {
    return kKeywords[size_t(generic)];
}

std::optional<CssGeneric> genericFromKeyword(std::string_view text) {
    while (!text.empty() && (isWs(text.front()) || text.front() == '\v'))
        text.remove_prefix(1);
    while (!text.empty() && (isWs(text.back()) || text.back() == '\v'))
        text.remove_suffix(1);
    // The longest keyword, "ui-sans-serif", has 13 characters; a longer one added to the table
    // needs this limit raised.
    if (text.size() > 13)
        return std::nullopt;
    for (size_t k = 0; k < kKeywords.size(); ++k) {
        auto keyword = kKeywords[k];
        // Equal length turns the prefix test into a whole-word match that ignores ASCII case.
        if (keyword.size() == text.size() && detail::asciiStartsWithNoCase(text, keyword))
            return CssGeneric(k);
    }
    return std::nullopt;
}

std::string FamilySpec::text() const {
    return isGeneric() ? std::string(genericKeyword(generic())) : name();
}

std::optional<FamilySpec> parseFamilyItem(std::string_view item) {
    size_t start = 0;
    while (start < item.size() && isWs(item[start]))
        ++start;
    item.remove_prefix(start);
    if (item.empty())
        return std::nullopt;

    // A quoted item is a name whatever it spells, so "serif" in quotes does not become the
    // generic.
    if (item[0] == '"' || item[0] == '\'') {
        char quote = item[0];
        size_t i = 1;
        std::optional<size_t> close;
        while (i < item.size()) {
            if (item[i] == '\\') {
                // Steps over the escaped byte so that an escaped quote doesn't close the string.
                // This may pass the end, which simply ends the loop with no closing quote; the
                // content then runs to the end of the item.
                i += 2;
                continue;
            }
            if (item[i] == quote) {
                close = i;
                break;
            }
            ++i;
        }
        std::string_view content = item.substr(1, close ? *close - 1 : std::string_view::npos);
        if (close) {
            for (size_t k = *close + 1; k < item.size(); ++k)
                if (!isWs(item[k]))
                    return std::nullopt;
        }
        auto decoded = decodeEscapes(content, QuoteMode::Inside);
        std::string name;
        // Dereferenced without a check because decodeEscapes returns none only in Outside mode.
        for (const auto& c : *decoded)
            name += c.bytes;
        if (name.empty())
            return std::nullopt;
        return namedFamily(std::move(name));
    }

    auto decoded = decodeEscapes(item, QuoteMode::Outside);
    if (!decoded)
        return std::nullopt;
    // Collapse runs of literal white space; escaped white space stays as written.
    std::string name;
    bool pendingSpace = false;
    for (const auto& c : *decoded) {
        bool ws = !c.escaped && c.bytes.size() == 1 && isWs(c.bytes[0]);
        if (ws) {
            pendingSpace = true;
            continue;
        }
        // A space is written only once another character follows, so leading and trailing runs
        // disappear and "Times   New " becomes "Times New".
        if (pendingSpace && !name.empty())
            name += ' ';
        pendingSpace = false;
        name += c.bytes;
    }
    if (name.empty())
        return std::nullopt;
    // Unescaped edge spaces are gone by now, so one found here was escaped. genericFromKeyword
    // would trim it, and "serif\20" would wrongly match serif instead of staying a name.
    bool edgeSpace = isWs(name.front()) || isWs(name.back());
    if (!edgeSpace) {
        if (auto generic = genericFromKeyword(name))
            return genericFamily(*generic);
    }
    return namedFamily(std::move(name));
}

std::optional<std::vector<FamilySpec>> parseFamilyList(std::string_view text) {
    std::vector<FamilySpec> out;
    size_t itemStart = 0;
    char openQuote = 0;
    bool escape = false;
    bool atStart = true;
    // Empty pieces parse to none, so "Arial,,serif" yields two families.
    auto split = [&](size_t end) {
        if (auto item = parseFamilyItem(text.substr(itemStart, end - itemStart)))
            out.push_back(std::move(*item));
        itemStart = end + 1;
        atStart = true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (escape) {
            escape = false;
            continue;
        }
        if (c == '\\') {
            escape = true;
            atStart = false;
            continue;
        }
        // Commas within quotes don't split; an unclosed quote takes in the rest of the text.
        if (openQuote) {
            if (c == openQuote)
                openQuote = 0;
            continue;
        }
        // A quote opens a string only as the first non-space character of an item. In "O'Neil,
        // serif" the apostrophe is literal and the comma still splits.
        if (atStart) {
            if (c == '"' || c == '\'') {
                openQuote = c;
                atStart = false;
            } else if (c == ',') {
                split(i);
            } else if (!isWs(c)) {
                atStart = false;
            }
            continue;
        }
        if (c == ',')
            split(i);
    }
    // After a trailing comma itemStart equals the size, which substr accepts; the empty piece adds
    // nothing.
    if (itemStart <= text.size()) {
        if (auto item = parseFamilyItem(text.substr(itemStart)))
            out.push_back(std::move(*item));
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace ui_web::font_families
