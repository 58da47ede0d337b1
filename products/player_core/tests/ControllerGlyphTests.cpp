// Controller profiles, the prompt chosen for each action and the prompted gamepad.

#include "tovarin/player_core/ControllerGlyph.h"

#include <gtest/gtest.h>

#include <string>

namespace tovarin::player_core {
namespace {

using Family = os::StandardGamepadFamily;
using Art = ControllerGlyphArt;
using Label = ControllerFaceLabel;

// The four labels are in the order south, east, west, north, as the cross, circle, square,
// triangle case below shows.
os::StandardGamepadRecord record(std::string id, std::array<std::string, 4> labels = {}, std::uint64_t steam = 0) {
    os::StandardGamepadRecord r;
    r.id = std::move(id);
    r.buttonLabels = std::move(labels);
    r.steamHandle = steam;
    return r;
}

// The table sets clues against each other to fix their priority. A cross label beats the name
// "Xbox Wireless". On a Deck host an empty name, an Xbox name or a Steam handle gives Deck, while
// the plain name "Some Pad" stays Generic there.
TEST(ControllerProfile, TheFamilyComesFromLabelsThenTheNameThenTheHost) {
    struct Case {
        const char* what;
        os::StandardGamepadRecord record;
        bool deckHost;
        Family family;
    };
    const Case cases[] = {
        {"cross anywhere", record("Xbox Wireless", {"", "", "", "cross"}), false, Family::PlayStation},
        {"a DualSense by name", record("DualSense Wireless Controller"), false, Family::PlayStation},
        {"b then a", record("Some Pad", {"b", "a", "", ""}), false, Family::Nintendo},
        {"a Switch Pro by name", record("Nintendo Switch Pro Controller"), false, Family::Nintendo},
        {"a Steam Deck by name", record("Steam Deck"), false, Family::Deck},
        {"an empty name on a Deck", record(""), true, Family::Deck},
        {"an Xbox name on a Deck", record("Xbox 360 Controller"), true, Family::Deck},
        {"a Steam handle on a Deck", record("Some Pad", {}, 9), true, Family::Deck},
        {"a Steam handle elsewhere", record("Some Pad", {}, 9), false, Family::Generic},
        {"an Xbox name", record("Xbox 360 Controller"), false, Family::Xbox},
        {"a on the south button", record("Some Pad", {"a", "", "", ""}), false, Family::Xbox},
        {"upper-case A is no label", record("Some Pad", {"A", "B", "", ""}), false, Family::Generic},
        {"a name of no family", record("Some Pad"), false, Family::Generic},
        {"an unknown name on a Deck", record("Some Pad"), true, Family::Generic},
    };
    for (const Case& c : cases) {
        const ControllerProfile profile = controllerProfile(c.record, c.deckHost);
        EXPECT_EQ(profile.family, c.family) << c.what;
        // The handle is passed through unchanged, whichever family was chosen.
        EXPECT_EQ(profile.steamHandle, c.record.steamHandle) << c.what;
    }
    const ControllerProfile labelled = controllerProfile(record("x", {"cross", "circle", "square", "triangle"}), false);
    EXPECT_EQ(labelled.faceLabels, (std::array<Label, 4>{Label::cross, Label::circle, Label::square, Label::triangle}));
    // Matching is exact and position by position: "A", the empty text and "z" become none without
    // disturbing the "y" behind them.
    EXPECT_EQ(controllerProfile(record("x", {"A", "", "z", "y"}), false).faceLabels,
              (std::array<Label, 4>{Label::none, Label::none, Label::none, Label::y}));
}

TEST(ControllerGlyph, EachFamilyPromptsItsOwnPicturesAndTexts) {
    struct Case {
        Family family;
        ControllerAction action;
        Art art;
        const char* label;
    };
    using A = ControllerAction;
    // Actions follow button positions, so Nintendo confirms with B and goes back with A, the
    // reverse of Xbox. Art and text are chosen separately: PlayStation shares the menu art value
    // with Xbox but reads "Options". An action outside the enumeration gets faceSouth and an empty
    // text.
    const Case cases[] = {
        {Family::Xbox, A::confirm, Art::letterA, "A"},
        {Family::Xbox, A::back, Art::letterB, "B"},
        {Family::Xbox, A::view, Art::view, "View"},
        {Family::Xbox, A::menu, Art::menu, "Menu"},
        {Family::PlayStation, A::confirm, Art::playstationCross, "\u00d7"},
        {Family::PlayStation, A::back, Art::playstationCircle, "\u25cb"},
        {Family::PlayStation, A::view, Art::create, "Create"},
        {Family::PlayStation, A::menu, Art::menu, "Options"},
        {Family::Nintendo, A::confirm, Art::letterB, "B"},
        {Family::Nintendo, A::back, Art::letterA, "A"},
        {Family::Nintendo, A::view, Art::minus, "\u2212"},
        {Family::Nintendo, A::menu, Art::plus, "+"},
        {Family::Deck, A::confirm, Art::letterA, "A"},
        {Family::Deck, A::back, Art::letterB, "B"},
        {Family::Deck, A::view, Art::view, "View"},
        {Family::Deck, A::menu, Art::menu, "Menu"},
        {Family::Generic, A::confirm, Art::faceSouth, "\u2193"},
        {Family::Generic, A::back, Art::faceEast, "\u2192"},
        {Family::Generic, A::view, Art::view, "Back"},
        {Family::Generic, A::menu, Art::menu, "Menu"},
        {Family::Xbox, static_cast<A>(7), Art::faceSouth, ""},
    };
    for (const Case& c : cases) {
        ControllerProfile profile;
        profile.family = c.family;
        const ControllerGlyph glyph = controllerGlyph(c.action, profile);
        EXPECT_EQ(glyph.art, c.art) << int(c.family) << " " << int(c.action);
        EXPECT_EQ(glyph.label, c.label) << int(c.family) << " " << int(c.action);
    }
    // Labels the controller carries win over its family's.
    ControllerProfile labelled;
    labelled.family = Family::Xbox;
    // Labels override one button at a time. The south button carries a circle, so confirm shows
    // the circle; the east button has no label, so back keeps the Xbox letter B.
    labelled.faceLabels = {Label::circle, Label::none, Label::none, Label::none};
    EXPECT_EQ(controllerGlyph(ControllerAction::confirm, labelled).art, Art::playstationCircle);
    EXPECT_EQ(controllerGlyph(ControllerAction::back, labelled).art, Art::letterB);
    // These are the button indices of the standard gamepad layout. An unknown action maps to index
    // 0.
    EXPECT_EQ(controllerActionButton(ControllerAction::view), 8u);
    EXPECT_EQ(controllerActionButton(ControllerAction::menu), 9u);
    EXPECT_EQ(controllerActionButton(static_cast<ControllerAction>(9)), 0u);
}

// Builds one observed record. The connected flag follows from the kind, so a test that wants a
// snapshot of a pad that is not live must clear it itself. A held pad has button 3 pressed.
os::StandardGamepadRecord pad(std::uint32_t slot, std::uint64_t device, std::string id,
                              os::StandardGamepadRecordKind kind = os::StandardGamepadRecordKind::Snapshot,
                              bool held = false) {
    os::StandardGamepadRecord r;
    r.kind = kind;
    r.index = slot;
    r.deviceId = device;
    r.id = std::move(id);
    r.connected = kind != os::StandardGamepadRecordKind::Disconnected;
    r.buttons[3].pressed = held;
    return r;
}

// Dereferences the optional result, so a pad must be prompted when this is called.
Family prompted(const ControllerPromptSource& source) { return source.controller()->family; }

// The sequence is one story, and each step depends on the pads left by the steps before it. The
// value observe returns says whether the prompted profile changed, not whether the record was
// taken in.
TEST(ControllerPromptSource, ThePadHeldLastIsPromptedElseTheFirstConnected) {
    using Kind = os::StandardGamepadRecordKind;
    ControllerPromptSource source;
    // Neither a disconnection of an unknown pad nor a snapshot that is not connected adds an
    // entry.
    EXPECT_FALSE(source.observe(pad(0, 1, "Xbox", Kind::Disconnected)));
    os::StandardGamepadRecord notLive = pad(0, 1, "Xbox");
    notLive.connected = false;
    EXPECT_FALSE(source.observe(notLive));
    EXPECT_FALSE(source.controller());

    EXPECT_TRUE(source.observe(pad(0, 1, "Xbox"))) << "the first live record, nothing held";
    EXPECT_EQ(prompted(source), Family::Xbox);
    // The second pad is tracked, but with nothing held the first one stays prompted.
    EXPECT_FALSE(source.observe(pad(1, 2, "DualSense")));
    EXPECT_EQ(prompted(source), Family::Xbox);
    EXPECT_FALSE(source.observe(pad(1, 2, "DualSense", Kind::Connected, true))) << "a connection moves nothing";
    // The same held button counts once it arrives in a snapshot, and the prompt moves from Xbox to
    // PlayStation.
    EXPECT_TRUE(source.observe(pad(1, 2, "DualSense", Kind::Snapshot, true)));
    EXPECT_EQ(prompted(source), Family::PlayStation);
    EXPECT_FALSE(source.observe(pad(1, 2, "DualSense"))) << "released, still prompted";
    // A disconnection has to match the device as well as the slot. Slot 1 belongs to device 2, so
    // the message for device 99 is ignored.
    EXPECT_FALSE(source.observe(pad(1, 99, "Xbox", Kind::Disconnected))) << "another device's disconnection";

    // Another device takes the prompted slot: it moves to the end and the first is prompted.
    EXPECT_TRUE(source.observe(pad(1, 3, "Nintendo Switch Pro Controller")));
    // Device 3 replaced device 2 in slot 1 and holds nothing, so the prompt falls back to the pad
    // in slot 0.
    EXPECT_EQ(prompted(source), Family::Xbox);
    EXPECT_TRUE(source.observe(pad(1, 3, "Nintendo Switch Pro Controller", Kind::Snapshot, true)));
    EXPECT_EQ(prompted(source), Family::Nintendo);
    // Two equal profiles: holding the other changes no prompt.
    EXPECT_FALSE(source.observe(pad(2, 4, "Nintendo Switch Pro Controller", Kind::Snapshot, true)));

    // The prompted twin leaves: the first entry is prompted again.
    EXPECT_TRUE(source.observe(pad(2, 4, "x", Kind::Disconnected)));
    // Device 4 was prompted although its equal profile hid the change. When it leaves, the first
    // entry takes over, not the equal pad in slot 1, so the family goes from Nintendo to Xbox.
    EXPECT_EQ(prompted(source), Family::Xbox);
    // Device 3 is not prompted at this point, so its leaving changes nothing visible.
    EXPECT_FALSE(source.observe(pad(1, 3, "x", Kind::Disconnected)));
    // Going from one controller to none counts as a change too.
    EXPECT_TRUE(source.observe(pad(0, 1, "x", Kind::Disconnected))) << "the last one left";
    EXPECT_FALSE(source.controller());
}

// Sixteen pads fill the source. A further one is ignored even while it holds a button, which would
// otherwise win the prompt.
TEST(ControllerPromptSource, ASeventeenthGamepadIsNotTracked) {
    ControllerPromptSource source(true);
    // Fills slots 0 to 15 with devices 100 to 115. Their name fits no family, so they are Generic
    // even on a Deck host.
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
        (void)source.observe(pad(slot, 100 + slot, "Some Pad"));
    }
    EXPECT_FALSE(source.observe(pad(16, 200, "DualSense", os::StandardGamepadRecordKind::Snapshot, true)));
    EXPECT_EQ(prompted(source), Family::Generic);
    // Slot 15 with device 115 is already tracked, so a full source still accepts its record. The
    // profile is worked out again from the new name, and the held button moves the prompt there.
    EXPECT_TRUE(source.observe(pad(15, 115, "Xbox", os::StandardGamepadRecordKind::Snapshot, true)));
    EXPECT_EQ(prompted(source), Family::Deck) << "an Xbox name on a Deck host";
}

} // namespace
} // namespace tovarin::player_core
