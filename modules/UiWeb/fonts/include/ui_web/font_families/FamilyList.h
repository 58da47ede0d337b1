// CSS font-family lists: generic keywords and the list parser. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ui_web::font_families {

enum class CssGeneric : uint8_t {
    Serif = 0,
    SansSerif = 1,
    Monospace = 2,
    Cursive = 3,
    Fantasy = 4,
    SystemUi = 5,
    UiSerif = 6,
    UiSansSerif = 7,
    UiMonospace = 8,
    UiRounded = 9,
    Emoji = 10,
    Math = 11,
    Fangsong = 12,
};
constexpr int kCssGenericCount = 13;

std::string_view genericKeyword(CssGeneric generic);
// A keyword after trimming white space, at most 13 bytes, without regard to ASCII case.
std::optional<CssGeneric> genericFromKeyword(std::string_view text);

// One element of a family list: a named family or a generic family.
struct FamilySpec {
    std::variant<std::string, CssGeneric> value;
    bool isGeneric() const { return std::holds_alternative<CssGeneric>(value); }
    const std::string& name() const { return std::get<std::string>(value); }
    CssGeneric generic() const { return std::get<CssGeneric>(value); }
    // The name, or the generic's keyword.
    std::string text() const;
    bool operator==(const FamilySpec&) const = default;
};
inline FamilySpec namedFamily(std::string name) {
    return FamilySpec{std::move(name)};
}
inline FamilySpec genericFamily(CssGeneric generic) {
    return FamilySpec{generic};
}

// One list item (escapes still in it) read as a family; none when it is unusable.
std::optional<FamilySpec> parseFamilyItem(std::string_view item);
// Splits a CSS font-family value at commas outside quotes; none when no item survives.
std::optional<std::vector<FamilySpec>> parseFamilyList(std::string_view text);

} // namespace ui_web::font_families
