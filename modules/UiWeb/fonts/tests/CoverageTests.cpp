#include "FixturePaths.h"
#include "ui_web/text/FontStore.h"

#include <gtest/gtest.h>

using ui_web::text::FontStore;

TEST(Coverage, ClusterRulesOfTheCoverageTest) {
    auto composed = fixtureBytes("other/SigComposed.ttf");
    auto sans = fixtureBytes("SigSans-Regular.ttf");
    auto symbol = fixtureBytes("other/SigSymbol.ttf");
    struct Case {
        const std::vector<uint8_t>* font;
        std::string cluster;
        bool covered;
    } cases[] = {
        {&sans, "\xE2\x80\x8D\xEF\xB8\x8F", true}, // U+200D U+FE0F only
        {&composed, "e\xCC\x81", true},            // e + U+0301 composes to U+00E9
        {&composed, "e", false},
        {&sans, "\xC3\xA9", false}, // U+00E9 decomposes into e + U+0301; no U+0301
        {&composed, "\xC3\xA9", true},
        {&symbol, "A", true}, // symbol map: U+F041
        {&symbol, "C", false},
        {&sans, "Ab", true},
        {&sans, "\xD0\x96", false}, // Cyrillic
    };
    for (const auto& c : cases)
        EXPECT_EQ(FontStore::faceCovers(*c.font, 0, c.cluster), c.covered) << c.cluster;
    std::vector<uint8_t> garbage(100, 7);
    EXPECT_FALSE(FontStore::faceCovers(garbage, 0, "A"));
}

TEST(Coverage, SuitableForHonoursColourAndSelectors) {
    auto emoji = fixtureBytes("other/SigEmoji.ttf");
    auto sans = fixtureBytes("SigSans-Regular.ttf");
    EXPECT_TRUE(FontStore::suitableFor(emoji, true, "\xF0\x9F\x98\x80\xEF\xB8\x8F", false));
    EXPECT_FALSE(FontStore::suitableFor(sans, false, "A", false));
    EXPECT_TRUE(FontStore::suitableFor(sans, false, "A", true));
    EXPECT_TRUE(FontStore::suitableFor(sans, false, "", true));
    EXPECT_TRUE(FontStore::suitableFor(fixtureBytes("other/SigSymbol.ttf"), false, "A", true));
}
