#pragma once

// Gamepad families and what each prints on the standard buttons: the tables prompts, menus and
// controller art draw from, and the classification of a device name into a family. Constant data
// and pure functions, safe on any thread. Every lookup reads a family value above 4 as generic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "os/StandardGamepad.h"

namespace os {

enum class StandardGamepadFamily : std::uint8_t {
    Xbox = 0,
    PlayStation = 1,
    Nintendo = 2,
    Deck = 3,
    Generic = 4,
};

inline constexpr std::size_t kStandardGamepadFamilyCount = 5;

inline constexpr std::array<std::string_view, kStandardGamepadFamilyCount> kStandardGamepadFamilyNames{
    "xbox", "playstation", "nintendo", "deck", "generic"};

// Face-label tokens of the face buttons, by family; positions south, east, west, north.
inline constexpr std::array<std::array<std::string_view, kStandardGamepadFaceButtonCount>,
                            kStandardGamepadFamilyCount>
    kStandardGamepadFacePositions{{
        {"a", "b", "x", "y"},
        {"cross", "circle", "square", "triangle"},
        {"b", "a", "y", "x"},
        {"a", "b", "x", "y"},
        {"", "", "", ""},
    }};

// The printed label of each standard button, by family then standard button index (UTF-8).
inline constexpr std::array<std::array<std::string_view, kStandardGamepadButtonCount>,
                            kStandardGamepadFamilyCount>
    kStandardGamepadPalettes{{
        {"A", "B", "X", "Y", "LB", "RB", "LT", "RT", "View", "Menu", "LS", "RS", "D-pad up",
         "D-pad down", "D-pad left", "D-pad right", "Guide"},
        {"\u00D7", "\u25CB", "\u25A1", "\u25B3", "L1", "R1", "L2", "R2", "Create / Share", "Options",
         "L3", "R3", "D-pad up", "D-pad down", "D-pad left", "D-pad right", "PS"},
        {"B", "A", "Y", "X", "L", "R", "ZL", "ZR", "\u2212", "+", "LS", "RS", "D-pad up",
         "D-pad down", "D-pad left", "D-pad right", "Home"},
        {"A", "B", "X", "Y", "L1", "R1", "L2", "R2", "View", "Menu", "L3", "R3", "D-pad up",
         "D-pad down", "D-pad left", "D-pad right", "Steam"},
        {"\u2193", "\u2192", "\u2190", "\u2191", "Left bumper", "Right bumper", "Left trigger",
         "Right trigger", "Back", "Menu", "Left stick press", "Right stick press", "D-pad up",
         "D-pad down", "D-pad left", "D-pad right", "Guide"},
    }};

struct StandardGamepadLabelOverride {
    StandardGamepadFamily family;
    std::size_t button;
    std::string_view label;
};

// Where the compact label differs from the printed one.
inline constexpr std::array<StandardGamepadLabelOverride, 1> kStandardGamepadCompactLabels{{
    {StandardGamepadFamily::PlayStation, 8, "Create"},
}};

struct StandardGamepadFaceGlyph {
    std::string_view token;
    std::string_view glyph;
};

// The eight face-label tokens (exact, lower case) and the glyph each is drawn as (UTF-8).
inline constexpr std::array<StandardGamepadFaceGlyph, 8> kStandardGamepadFaceGlyphs{{
    {"a", "A"},
    {"b", "B"},
    {"x", "X"},
    {"y", "Y"},
    {"cross", "\u00D7"},
    {"circle", "\u25CB"},
    {"square", "\u25A1"},
    {"triangle", "\u25B3"},
}};

struct StandardGamepadFaceTokenFamily {
    std::string_view token;
    StandardGamepadFamily family;
};

// Tokens that fix a family; the letters are shared by xbox, nintendo and deck and fix none.
inline constexpr std::array<StandardGamepadFaceTokenFamily, 4> kStandardGamepadFaceTokenFamilies{{
    {"cross", StandardGamepadFamily::PlayStation},
    {"circle", StandardGamepadFamily::PlayStation},
    {"square", StandardGamepadFamily::PlayStation},
    {"triangle", StandardGamepadFamily::PlayStation},
}};

struct StandardGamepadIdentityToken {
    StandardGamepadFamily family;
    std::string_view token; // lower case; the ids are folded to match
};

// Texts that name a family anywhere in a device name. The four-digit ones are USB vendor numbers.
inline constexpr std::array<StandardGamepadIdentityToken, 13> kStandardGamepadIdentityTokens{{
    {StandardGamepadFamily::PlayStation, "dualsense"},
    {StandardGamepadFamily::PlayStation, "dualshock"},
    {StandardGamepadFamily::PlayStation, "playstation"},
    {StandardGamepadFamily::PlayStation, "sony"},
    {StandardGamepadFamily::PlayStation, "054c"},
    {StandardGamepadFamily::Nintendo, "nintendo"},
    {StandardGamepadFamily::Nintendo, "joy-con"},
    {StandardGamepadFamily::Nintendo, "057e"},
    {StandardGamepadFamily::Deck, "neptune"},
    {StandardGamepadFamily::Xbox, "xbox"},
    {StandardGamepadFamily::Xbox, "x-box"},
    {StandardGamepadFamily::Xbox, "xinput"},
    {StandardGamepadFamily::Xbox, "045e"},
}};

struct StandardGamepadIdentitySequence {
    StandardGamepadFamily family;
    std::string_view first;
    std::string_view second; // must occur after the end of the first occurrence of `first`
};

inline constexpr std::array<StandardGamepadIdentitySequence, 3> kStandardGamepadIdentitySequences{{
    {StandardGamepadFamily::Nintendo, "switch", "pro"},
    {StandardGamepadFamily::Deck, "steam", "deck"},
    {StandardGamepadFamily::Deck, "steam", "controller"},
}};

// Shape makers first: a "Sony Xbox Controller" is a PlayStation pad.
inline constexpr std::array<StandardGamepadFamily, 4> kStandardGamepadIdentityPrecedence{
    StandardGamepadFamily::PlayStation, StandardGamepadFamily::Nintendo, StandardGamepadFamily::Deck,
    StandardGamepadFamily::Xbox};

struct StandardGamepadControlLabel {
    std::string_view controlId;
    std::string_view label;
};

// Labels of controls that are not single buttons.
inline constexpr std::array<StandardGamepadControlLabel, 4> kStandardGamepadControlLabels{{
    {"left-stick", "Left stick"},
    {"right-stick", "Right stick"},
    {"dpad", "D-pad"},
    {"dpad-vertical", "D-pad up/down"},
}};

// The label functions return views into the tables above, empty when there is no answer.
std::string_view standardGamepadFamilyName(StandardGamepadFamily family);
bool isStandardGamepadFaceLabelToken(std::string_view text);
std::string_view standardGamepadFaceGlyph(std::string_view token);
std::optional<StandardGamepadFamily> standardGamepadFamilyFromFaceLabel(std::string_view token);
// Position 0 south, 1 east, 2 west, 3 north.
std::string_view standardGamepadFacePosition(StandardGamepadFamily family, std::uint64_t position);
std::string_view standardGamepadButtonLabel(StandardGamepadFamily family, std::uint64_t button);
std::string_view standardGamepadCompactButtonLabel(StandardGamepadFamily family, std::uint64_t button);

// Whether a device name names the family (ASCII case folded). An empty name matches nothing; generic
// never matches.
bool standardGamepadIdentityMatches(StandardGamepadFamily family, std::string_view id);
// The family of a device name. `onDeckHardware` is the caller's knowledge that the program runs on
// deck hardware: a nameless or xbox-like pad there is the built-in deck controller.
StandardGamepadFamily classifyStandardGamepadFamily(std::string_view id, bool onDeckHardware);

} // namespace os
