#include "os/GamepadFamilies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Family = os::StandardGamepadFamily;

Family family(int value) { return static_cast<Family>(value); }

TEST(GamepadFamilyNames, ValuesAboveFourReadAsGeneric) {
    const std::pair<int, const char*> cases[] = {
        {0, "xbox"}, {1, "playstation"}, {2, "nintendo"}, {3, "deck"}, {4, "generic"}, {5, "generic"},
        {7, "generic"}, {255, "generic"}};
    for (const auto& [value, name] : cases) EXPECT_EQ(os::standardGamepadFamilyName(family(value)), name) << value;
}

TEST(GamepadFaceLabels, TokensAreExactAndLowerCase) {
    for (const char* token : {"a", "b", "x", "y", "cross", "circle", "square", "triangle"})
        EXPECT_TRUE(os::isStandardGamepadFaceLabelToken(token)) << token;
    for (const char* text : {"A", "Cross", "", "cross ", "circl", "triangles", "z", "\u00D7"})
        EXPECT_FALSE(os::isStandardGamepadFaceLabelToken(text)) << text;
}

TEST(GamepadFaceLabels, GlyphsAndImpliedFamilies) {
    struct Case {
        const char* token;
        const char* glyph;
        std::optional<Family> family;
    };
    const Case cases[] = {
        {"a", "A", std::nullopt},
        {"b", "B", std::nullopt},
        {"x", "X", std::nullopt},
        {"y", "Y", std::nullopt},
        {"cross", "\xC3\x97", Family::PlayStation},       // U+00D7
        {"circle", "\xE2\x97\x8B", Family::PlayStation},  // U+25CB
        {"square", "\xE2\x96\xA1", Family::PlayStation},  // U+25A1
        {"triangle", "\xE2\x96\xB3", Family::PlayStation}, // U+25B3
        {"Cross", "", std::nullopt},
        {"", "", std::nullopt},
        {"home", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::standardGamepadFaceGlyph(c.token), c.glyph) << c.token;
        EXPECT_EQ(os::standardGamepadFamilyFromFaceLabel(c.token), c.family) << c.token;
    }
}

TEST(GamepadFaceLabels, PositionsPerFamily) {
    struct Case {
        int family;
        std::uint64_t position;
        const char* label;
    };
    const Case cases[] = {
        {0, 0, "a"}, {0, 1, "b"}, {0, 2, "x"}, {0, 3, "y"},
        {1, 0, "cross"}, {1, 1, "circle"}, {1, 2, "square"}, {1, 3, "triangle"},
        {2, 0, "b"}, {2, 1, "a"}, {2, 2, "y"}, {2, 3, "x"},
        {3, 0, "a"}, {3, 3, "y"},
        {4, 0, ""}, {4, 3, ""},
        {2, 4, ""}, {0, ~std::uint64_t{0}, ""},
        {9, 0, ""}, // reads as generic
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::standardGamepadFacePosition(family(c.family), c.position), c.label)
            << "family " << c.family << " position " << c.position;
    }
}

TEST(GamepadButtonLabels, PrintedAndCompactLabels) {
    struct Case {
        int family;
        std::uint64_t button;
        const char* printed;
        const char* compact;
    };
    const Case cases[] = {
        {0, 0, "A", "A"},
        {0, 8, "View", "View"},
        {0, 16, "Guide", "Guide"},
        {1, 0, "\xC3\x97", "\xC3\x97"},
        {1, 3, "\xE2\x96\xB3", "\xE2\x96\xB3"},
        {1, 8, "Create / Share", "Create"},
        {1, 9, "Options", "Options"},
        {1, 16, "PS", "PS"},
        {2, 0, "B", "B"},
        {2, 6, "ZL", "ZL"},
        {2, 8, "\xE2\x88\x92", "\xE2\x88\x92"}, // U+2212 minus sign, not a hyphen
        {2, 9, "+", "+"},
        {2, 16, "Home", "Home"},
        {3, 4, "L1", "L1"},
        {3, 16, "Steam", "Steam"},
        {4, 0, "\xE2\x86\x93", "\xE2\x86\x93"}, // arrows for an unknown pad's face buttons
        {4, 1, "\xE2\x86\x92", "\xE2\x86\x92"},
        {4, 2, "\xE2\x86\x90", "\xE2\x86\x90"},
        {4, 3, "\xE2\x86\x91", "\xE2\x86\x91"},
        {4, 8, "Back", "Back"},
        {4, 11, "Right stick press", "Right stick press"},
        {9, 0, "\xE2\x86\x93", "\xE2\x86\x93"},
        {1, 17, "", ""},
        {0, 1000, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::standardGamepadButtonLabel(family(c.family), c.button), c.printed)
            << "family " << c.family << " button " << c.button;
        EXPECT_EQ(os::standardGamepadCompactButtonLabel(family(c.family), c.button), c.compact)
            << "family " << c.family << " button " << c.button;
    }
}

TEST(GamepadButtonLabels, EveryFamilyLabelsEveryButtonAndSharesTheDpad) {
    for (int f = 0; f < 5; ++f) {
        for (std::uint64_t button = 0; button < os::kStandardGamepadButtonCount; ++button)
            EXPECT_FALSE(os::standardGamepadButtonLabel(family(f), button).empty()) << f << " " << button;
        EXPECT_EQ(os::standardGamepadButtonLabel(family(f), 12), "D-pad up");
        EXPECT_EQ(os::standardGamepadButtonLabel(family(f), 13), "D-pad down");
        EXPECT_EQ(os::standardGamepadButtonLabel(family(f), 14), "D-pad left");
        EXPECT_EQ(os::standardGamepadButtonLabel(family(f), 15), "D-pad right");
        // The printed face labels are the glyphs of the family's face tokens.
        for (std::uint64_t position = 0; position < 4 && f != 4; ++position) {
            EXPECT_EQ(os::standardGamepadButtonLabel(family(f), position),
                      os::standardGamepadFaceGlyph(os::standardGamepadFacePosition(family(f), position)));
        }
    }
}

TEST(GamepadIdentity, MatchesPerFamily) {
    struct Case {
        const char* id;
        int family;
        bool matches;
    };
    const Case cases[] = {
        {"Nintendo Switch Pro Controller", 2, true},
        {"SWITCH PRO", 2, true},        // by the sequence, case folded
        {"Pro Switch", 2, false},       // "pro" comes before "switch"
        {"SwitchPro", 2, true},
        {"Joy-Con (L)", 2, true},
        {"057E:2009", 2, true},
        {"Steam Deck", 3, true},
        {"Valve Steam Virtual Controller", 3, true},
        {"Neptune", 3, true},
        {"Deck Steam", 3, false},
        {"Microsoft X-Box 360 pad", 0, true},
        {"045e:028e", 0, true},
        {"XInput Controller", 0, true},
        {"PS4 Controller", 1, false},
        {"DualSense Wireless Controller", 1, true},
        {"Sony Interactive Entertainment", 1, true},
        {"054C:0CE6", 1, true},
        {"", 0, false},
        {"", 3, false},
        {"Xbox Wireless Controller", 4, false}, // generic never matches
        {"Xbox Wireless Controller", 7, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::standardGamepadIdentityMatches(family(c.family), c.id), c.matches)
            << "'" << c.id << "' family " << c.family;
    }
}

TEST(GamepadIdentity, ClassificationFollowsPrecedenceAndDeckHardware) {
    struct Case {
        const char* id;
        bool onDeck;
        Family family;
    };
    const Case cases[] = {
        {"Nintendo Switch Pro Controller", false, Family::Nintendo},
        {"SWITCH PRO", false, Family::Nintendo},
        {"Pro Switch", false, Family::Generic},
        {"Steam Deck", false, Family::Deck},
        {"Valve Steam Virtual Controller", false, Family::Deck},
        {"Microsoft X-Box 360 pad", false, Family::Xbox},
        {"045e:028e", false, Family::Xbox},
        {"PS4 Controller", false, Family::Generic},
        {"Sony Xbox Controller", false, Family::PlayStation}, // playstation is tried first
        {"", false, Family::Generic},
        {"", true, Family::Deck},
        {"Xbox Wireless Controller", true, Family::Deck},
        {"Xbox Wireless Controller", false, Family::Xbox},
        {"DualSense", true, Family::PlayStation},
        {"Generic USB Joystick", true, Family::Generic},
        {"8BitDo SN30 Pro", false, Family::Generic},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::classifyStandardGamepadFamily(c.id, c.onDeck), c.family)
            << "'" << c.id << "' on deck " << c.onDeck;
    }
}

TEST(GamepadFamilies, UnknownPadIsGenericFromLabelsAndName) {
    // A device without labels and with an unknown name: nothing names a family, and its face
    // buttons print as arrows.
    os::StandardGamepadRecord record;
    record.id = "USB Gamepad";
    std::optional<Family> fromLabels;
    for (const auto& label : record.buttonLabels) {
        if (auto f = os::standardGamepadFamilyFromFaceLabel(label)) fromLabels = f;
    }
    EXPECT_FALSE(fromLabels.has_value());
    const Family f = os::classifyStandardGamepadFamily(record.id, false);
    EXPECT_EQ(f, Family::Generic);
    EXPECT_EQ(os::standardGamepadButtonLabel(f, 0), "\xE2\x86\x93");
    EXPECT_EQ(os::standardGamepadButtonLabel(f, 3), "\xE2\x86\x91");
}

} // namespace
