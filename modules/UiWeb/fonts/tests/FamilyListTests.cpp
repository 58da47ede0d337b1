#include "ui_web/font_families/FamilyList.h"
#include "ui_web/platform_fonts/SystemFace.h"

#include <gtest/gtest.h>

using namespace ui_web::font_families;

namespace {

std::vector<FamilySpec> parsed(std::string_view text) {
    return parseFamilyList(text).value_or(std::vector<FamilySpec>{});
}

struct ListCase {
    std::string text;
    std::vector<FamilySpec> expected;
};

} // namespace

TEST(FamilyList, ParsesItemsQuotesEscapesAndGenerics) {
    std::vector<ListCase> cases = {
        {"\"Open Sans\", serif", {namedFamily("Open Sans"), genericFamily(CssGeneric::Serif)}},
        {"Times   New  Roman , MONOSPACE",
         {namedFamily("Times New Roman"), genericFamily(CssGeneric::Monospace)}},
        {"\"a\" b, serif", {genericFamily(CssGeneric::Serif)}},
        {"'x,y'", {namedFamily("x,y")}},
        {"\\73 erif", {genericFamily(CssGeneric::Serif)}},
        {"\"serif\"", {namedFamily("serif")}},
        {",,", {}},
        {"Foo\\\nBar, serif", {genericFamily(CssGeneric::Serif)}},
        {"\"Foo\\\nBar\"", {namedFamily("FooBar")}},
        {"\"unterminated, still one", {namedFamily("unterminated, still one")}},
        {"A\"B, C", {namedFamily("A\"B"), namedFamily("C")}},
        {"\\0 x", {namedFamily("\xEF\xBF\xBDx")}},
        {"Foo\\", {namedFamily("Foo\xEF\xBF\xBD")}},
        {"system-ui, ui-rounded, emoji, math, fangsong",
         {genericFamily(CssGeneric::SystemUi), genericFamily(CssGeneric::UiRounded),
          genericFamily(CssGeneric::Emoji), genericFamily(CssGeneric::Math),
          genericFamily(CssGeneric::Fangsong)}},
        {"\\20 serif", {namedFamily(" serif")}},
        {"  \t\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text), c.expected) << c.text;
    EXPECT_FALSE(parseFamilyList(",,").has_value());
}

TEST(FamilyList, NamesCompareByFullLowerCaseOnly) {
    using ui_web::platform_fonts::familyNamesEqual;
    EXPECT_TRUE(familyNamesEqual("DejaVu Sans", "dejavu SANS"));
    EXPECT_TRUE(familyNamesEqual("ÉCOLE", "école"));
    EXPECT_FALSE(familyNamesEqual("Straße", "STRASSE"));
    EXPECT_TRUE(familyNamesEqual("İstanbul", "i\xCC\x87stanbul"));
    EXPECT_FALSE(familyNamesEqual("Arial", "Arial "));
}
