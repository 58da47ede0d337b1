/*
 * Checks the functions that turn key codes and characters into the web's code, key and location
 * values, complete a keyboard event, scale wheel notches to pixels, and derive a pointer event
 * from a mouse event. Tables of cases are run through one function at a time, and the messages
 * name the failing row. Key codes are written as plain integers and cast by key(), which lets the
 * tables reach values that name no key. The pointer tests fill a mouse sample with distinctive
 * values through sampleWithButtons() and compare the companion event with it through two shared
 * helpers.
 */
#include "os/WebKeyCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using os::KeyCode;

// Lets loops and tables use numbers with no code text, such as -2 or 300.
KeyCode key(int value) { return static_cast<KeyCode>(value); }

// Every key code that has a code text, written out independently of the implementation's tables.
std::map<int, std::string> expectedCodeTexts() {
    // Irregular entries come first and the regular runs are added below. 16, 17 and 18, the
    // modifiers without a side, are absent, so the test expects "Unidentified" for them.
    std::map<int, std::string> codes{
        {8, "Backspace"}, {9, "Tab"}, {12, "NumpadClear"}, {13, "Enter"}, {19, "Pause"}, {20, "CapsLock"},
        {27, "Escape"}, {32, "Space"}, {33, "PageUp"}, {34, "PageDown"}, {35, "End"}, {36, "Home"},
        {37, "ArrowLeft"}, {38, "ArrowUp"}, {39, "ArrowRight"}, {40, "ArrowDown"}, {44, "PrintScreen"},
        {45, "Insert"}, {46, "Delete"}, {91, "MetaLeft"}, {92, "MetaRight"}, {93, "ContextMenu"},
        {106, "NumpadMultiply"}, {107, "NumpadAdd"}, {108, "NumpadComma"}, {109, "NumpadSubtract"},
        {110, "NumpadDecimal"}, {111, "NumpadDivide"}, {144, "NumLock"}, {145, "ScrollLock"},
        {160, "ShiftLeft"}, {161, "ShiftRight"}, {162, "ControlLeft"}, {163, "ControlRight"},
        {164, "AltLeft"}, {165, "AltRight"}};
    // 48 gives "Digit0" and 57 gives "Digit9".
    for (int i = 0; i < 10; ++i) codes[48 + i] = "Digit" + std::to_string(i);
    // 65 gives "KeyA" and 90 gives "KeyZ". The std::string is needed: adding a char to the bare
    // literal would move a pointer instead of appending.
    for (int i = 0; i < 26; ++i) codes[65 + i] = std::string("Key") + static_cast<char>('A' + i);
    // 96 gives "Numpad0" and 105 gives "Numpad9", next to the operators that start at 106.
    for (int i = 0; i < 10; ++i) codes[96 + i] = "Numpad" + std::to_string(i);
    // 112 gives "F1" and 123 gives "F12"; 124 and above stay unidentified apart from the lock and
    // modifier keys listed above.
    for (int i = 0; i < 12; ++i) codes[112 + i] = "F" + std::to_string(i + 1);
    return codes;
}

TEST(WebKeyboardCode, EveryKeyCodeMapsToItsCodeTextOrUnidentified) {
    const auto expected = expectedCodeTexts();
    // Runs past both ends of the table, whose largest key is 165, so gaps such as 41 and values
    // out of range are checked as well as the entries.
    for (int value = -2; value <= 300; ++value) {
        const auto found = expected.find(value);
        const std::string want = found == expected.end() ? "Unidentified" : found->second;
        EXPECT_EQ(os::webKeyboardCode(key(value)), want) << "key code " << value;
    }
}

// The key text drops what the code text keeps: 160 and 161 are both "Shift", 12 is "Clear" rather
// than "NumpadClear", and 32 is a space rather than "Space".
TEST(WebKeyboardKey, NamedKeysIgnoreTheCharacter) {
    const std::map<int, std::string> named{
        {8, "Backspace"}, {9, "Tab"}, {12, "Clear"}, {13, "Enter"}, {16, "Shift"}, {160, "Shift"},
        {161, "Shift"}, {17, "Control"}, {162, "Control"}, {163, "Control"}, {18, "Alt"}, {164, "Alt"},
        {165, "Alt"}, {19, "Pause"}, {20, "CapsLock"}, {27, "Escape"}, {32, " "}, {33, "PageUp"},
        {34, "PageDown"}, {35, "End"}, {36, "Home"}, {37, "ArrowLeft"}, {38, "ArrowUp"},
        {39, "ArrowRight"}, {40, "ArrowDown"}, {44, "PrintScreen"}, {45, "Insert"}, {46, "Delete"},
        {91, "Meta"}, {92, "Meta"}, {93, "ContextMenu"}, {112, "F1"}, {118, "F7"}, {123, "F12"},
        {144, "NumLock"}, {145, "ScrollLock"}};
    for (const auto& [code, text] : named) {
        // No character, a plain "a" and a lone surrogate: a named key must give the same text for
        // all three.
        for (std::uint32_t character : {0u, 0x61u, 0xD800u}) {
            EXPECT_EQ(os::webKeyboardKey(key(code), character), text) << "key code " << code;
        }
    }
}

TEST(WebKeyboardKey, OtherKeysSpellTheCharacterWhenItIsAScalarValue) {
    struct Case {
        int keyCode;
        std::uint32_t character;
        std::string key;
    };
    // The rows sit on the edges of what can be spelled: 0, both ends of the surrogate range and
    // 0x110000 are refused, while 0x10FFFF is the last value accepted. The result is UTF-8, so
    // 0xE9 becomes the two bytes C3 A9.
    const Case cases[] = {
        {65, 0, "Unidentified"},
        {65, 0x61, "a"},
        {65, 0xD800, "Unidentified"},
        {65, 0xDFFF, "Unidentified"},
        {65, 0x110000, "Unidentified"},
        {65, 0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {96, 0x30, "0"},
        {0, 0xE9, "\xC3\xA9"},         // key code 0 spells the character: how the SDL back end names keys
        {0, 0x20AC, "\xE2\x82\xAC"},
        {0, 0x1F600, "\xF0\x9F\x98\x80"},
        {186, 0x3B, ";"},             // punctuation has no key code table entry
        {124, 0, "Unidentified"},     // F13 is not named here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::webKeyboardKey(key(c.keyCode), c.character), c.key)
            << "key code " << c.keyCode << " character " << c.character;
    }
}

TEST(WebKeyboardLocation, FromKeyCode) {
    struct Case {
        int keyCode;
        std::uint8_t location;
    };
    // 0 is standard, 1 left, 2 right and 3 the numeric keypad. Rows lie on both sides of the
    // limits: 96 and 111 are keypad keys and 112 is not; 160 to 165 alternate left and right,
    // while 159 and 166 are standard. Key code 13 gives 0, so the keypad's Enter needs its code
    // text to be told apart.
    const Case cases[] = {
        {0, 0},   {16, 0},  {17, 0},  {18, 0},  {65, 0},  {91, 1},  {92, 2},  {93, 0},  {96, 3},
        {105, 3}, {106, 3}, {108, 3}, {111, 3}, {112, 0}, {12, 3},  {144, 0}, {145, 0}, {159, 0},
        {160, 1}, {161, 2}, {162, 1}, {163, 2}, {164, 1}, {165, 2}, {166, 0}, {255, 0}, {13, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::webKeyboardLocation(key(c.keyCode)), c.location) << "key code " << c.keyCode;
    }
}

TEST(WebKeyboardLocation, FromCodeText) {
    struct Case {
        const char* code;
        std::uint8_t location;
    };
    // "Numpad" must be there in full and in this case, so "Nump" and "numpadEnter" give 0.
    // "OSLeft" gives 0 too, which shows that ending in "Left" is not enough.
    const Case cases[] = {
        {"NumpadEnter", 3}, {"Numpad", 3},      {"Numpad0", 3},     {"Nump", 0},        {"OSLeft", 0},
        {"altleft", 0},     {"ControlLeft", 1}, {"AltLeft", 1},     {"MetaLeft", 1},    {"ShiftLeft", 1},
        {"AltRight", 2},    {"MetaRight", 2},   {"ShiftRight", 2},  {"ControlRight", 2}, {"", 0},
        {"KeyA", 0},        {"Unidentified", 0}, {"numpadEnter", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::webKeyboardLocationFromCode(c.code), c.location) << "code " << c.code;
    }
}

// Without a side the code text cannot be chosen, yet the key text is still "Shift"; the sided code
// fills in all three.
TEST(WebKeyboardCode, SideNeutralAndSidedModifiers) {
    EXPECT_EQ(os::webKeyboardCode(KeyCode::Shift), "Unidentified");
    EXPECT_EQ(os::webKeyboardKey(KeyCode::Shift, 0), "Shift");
    EXPECT_EQ(os::webKeyboardLocation(KeyCode::Shift), os::kKeyLocationStandard);
    EXPECT_EQ(os::webKeyboardCode(KeyCode::ShiftRight), "ShiftRight");
    EXPECT_EQ(os::webKeyboardKey(KeyCode::ShiftRight, 0), "Shift");
    EXPECT_EQ(os::webKeyboardLocation(KeyCode::ShiftRight), os::kKeyLocationRight);
}

// Fills the fields that normalising reads or must keep; the test sets the others on its own copy.
os::KeyboardEvent keyboard(int keyCode, std::uint32_t character, std::string code, std::string keyText,
                           std::uint8_t location) {
    os::KeyboardEvent event;
    event.state = os::kKeyPressed;
    event.keyCode = key(keyCode);
    event.character = character;
    event.code = std::move(code);
    event.key = std::move(keyText);
    event.location = location;
    return event;
}

TEST(NormalizeWebKeyboardEvent, CompletesKeyAndLocationOnly) {
    struct Case {
        const char* name;
        os::KeyboardEvent in;
        std::string key;
        std::uint8_t location;
    };
    // A key is filled in only if it is "Unidentified", and a location only if it is 0. So "a"
    // stays although the character is "b", and location 2 stays although "ShiftLeft" alone would
    // give 1. Enter is a named key and ignores its character 0x41. For "ControlLeft" key code 0
    // yields no location, so the code text supplies 1.
    const Case cases[] = {
        {"known key kept", keyboard(65, 0x62, "KeyA", "a", 0), "a", 0},
        {"enter filled", keyboard(13, 0x41, "Enter", "Unidentified", 0), "Enter", 0},
        {"location 2 kept", keyboard(160, 0, "ShiftLeft", "Shift", 2), "Shift", 2},
        {"location from key code", keyboard(92, 0, "Unidentified", "Unidentified", 0), "Meta", 2},
        {"location from code", keyboard(0, 0, "ControlLeft", "Control", 0), "Control", 1},
        {"numpad digit", keyboard(96, 0x30, "Numpad0", "Unidentified", 0), "0", 3},
        {"numpad clear by key code", keyboard(12, 0, "Unidentified", "Unidentified", 0), "Clear", 3},
        {"character spelled", keyboard(0, 0xE9, "Unidentified", "Unidentified", 0), "\xC3\xA9", 0},
    };
    for (const auto& c : cases) {
        os::KeyboardEvent in = c.in;
        // Values unlike the defaults from here on, so that a field lost on the way shows up as a
        // difference.
        in.repeated = true;
        in.modifiers = {true, false, true, false};
        in.identity.window = 42;
        in.identity.timestamp = 7.5;
        in.identity.deliveryReceipt = std::make_shared<os::InputDeliveryReceipt>();
        const auto out = os::normalizeWebKeyboardEvent(in);
        EXPECT_EQ(out.key, c.key) << c.name;
        EXPECT_EQ(out.location, c.location) << c.name;
        // The code text and every other field pass through.
        EXPECT_EQ(out.code, in.code) << c.name;
        EXPECT_EQ(out.keyCode, in.keyCode) << c.name;
        EXPECT_EQ(out.character, in.character) << c.name;
        EXPECT_EQ(out.state, in.state) << c.name;
        EXPECT_TRUE(out.repeated) << c.name;
        EXPECT_EQ(out.modifiers, in.modifiers) << c.name;
        EXPECT_EQ(out.identity.window, 42u) << c.name;
        EXPECT_EQ(out.identity.timestamp, 7.5) << c.name;
        // Shared pointers compare by address: the same receipt must be carried over, not an equal
        // one.
        EXPECT_EQ(out.identity.deliveryReceipt, in.identity.deliveryReceipt) << c.name;
    }
}

// Chromium 156 under Xvfb gives one wheel button tick deltaY 120 in pixels (DomCore's
// tests/Input/record/expectations/pointer-state.json, recorded through xdotool).
TEST(WheelDetentDelta, OneNotchIsChromiumsHundredAndTwentyPixelsOnItsAxis) {
    struct Case {
        int axis;
        double notches;
        double deltaX;
        double deltaY;
    };
    // Axis 1 is vertical and axis 0 horizontal, and the sign is kept. Fractions scale too: 2.5
    // notches are 2.5 * 120 = 300. An unknown axis gives zero on both, still in pixel mode.
    const Case cases[] = {
        {1, 1.0, 0.0, 120.0}, {1, -1.0, 0.0, -120.0}, {0, -1.0, -120.0, 0.0},
        {0, 2.5, 300.0, 0.0}, {2, 1.0, 0.0, 0.0},     {-1, 1.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto delta = os::wheelDetentDelta(static_cast<os::MouseWheel>(c.axis), c.notches);
        EXPECT_EQ(delta.deltaX, c.deltaX) << "axis " << c.axis;
        EXPECT_EQ(delta.deltaY, c.deltaY) << "axis " << c.axis;
        EXPECT_EQ(delta.deltaMode, os::kWheelDeltaPixel) << "axis " << c.axis;
    }
}

// Paired fields differ, such as 10 and 20 or 1.5 and -2.5, so a swapped x and y cannot pass. Each
// call makes a new receipt, which ties a companion to its own sample.
os::MouseSample sampleWithButtons(std::uint32_t buttons) {
    os::MouseSample sample;
    sample.x = 10;
    sample.y = 20;
    sample.screenX = 110;
    sample.screenY = 220;
    sample.movementX = 1.5;
    sample.movementY = -2.5;
    sample.buttons = buttons;
    sample.modifiers = {false, true, false, true};
    sample.pointerLocked = true;
    sample.identity.window = 9;
    sample.identity.source = 1;
    sample.identity.timestamp = 123.25;
    sample.identity.deliveryReceipt = std::make_shared<os::InputDeliveryReceipt>();
    return sample;
}

// Both sides are seen as MouseSample, so one helper serves move and button events alike.
void expectMouseFieldsCopied(const os::MouseSample& pointer, const os::MouseSample& mouse) {
    EXPECT_EQ(pointer.x, mouse.x);
    EXPECT_EQ(pointer.y, mouse.y);
    EXPECT_EQ(pointer.screenX, mouse.screenX);
    EXPECT_EQ(pointer.screenY, mouse.screenY);
    EXPECT_EQ(pointer.movementX, mouse.movementX);
    EXPECT_EQ(pointer.movementY, mouse.movementY);
    EXPECT_EQ(pointer.buttons, mouse.buttons);
    EXPECT_EQ(pointer.modifiers, mouse.modifiers);
    EXPECT_EQ(pointer.pointerLocked, mouse.pointerLocked);
    EXPECT_EQ(pointer.identity.window, mouse.identity.window);
    EXPECT_EQ(pointer.identity.source, mouse.identity.source);
    EXPECT_EQ(pointer.identity.timestamp, mouse.identity.timestamp);
    EXPECT_EQ(pointer.identity.deliveryReceipt, mouse.identity.deliveryReceipt);
}

// A mouse has fixed pointer values: id 1, primary, a contact of 1 by 1 and no tilt or twist.
// Pressure alone varies, so the caller passes it in. Button events are checked through this same
// parameter type.
void expectMousePointerFields(const os::PointerMoveEvent& pointer, double pressure) {
    EXPECT_EQ(pointer.pointerId, 1);
    EXPECT_EQ(pointer.pointerType, os::kPointerTypeMouse);
    EXPECT_TRUE(pointer.primary);
    EXPECT_EQ(pointer.width, 1.0);
    EXPECT_EQ(pointer.height, 1.0);
    EXPECT_EQ(pointer.pressure, pressure);
    EXPECT_EQ(pointer.tangentialPressure, 0.0);
    EXPECT_EQ(pointer.tiltX, 0.0);
    EXPECT_EQ(pointer.tiltY, 0.0);
    EXPECT_EQ(pointer.twist, 0.0);
}

TEST(MousePointerCompanion, MoveGivesPointerMoveWithPressureWhileButtonsAreHeld) {
    // Mask 4 has its lowest bit clear, so it shows that any held button gives pressure 0.5, not
    // just the first.
    for (std::uint32_t buttons : {0u, 1u, 4u}) {
        os::MouseMoveEvent move;
        // Assigning through the base reference sets the shared mouse fields and leaves the rest of
        // the event at its defaults.
        static_cast<os::MouseSample&>(move) = sampleWithButtons(buttons);
        const auto companion = os::mousePointerCompanion(os::InputEvent{move});
        ASSERT_TRUE(companion.has_value());
        // Pins the alternative's position in the variant as well as its type: 2 for a pointer
        // move, and 3 for a pointer button in the next test.
        ASSERT_EQ(companion->index(), 2u);
        const auto& pointer = std::get<os::PointerMoveEvent>(*companion);
        expectMouseFieldsCopied(pointer, move);
        expectMousePointerFields(pointer, buttons != 0 ? 0.5 : 0.0);
        // The streamed part is evaluated only if the check fails, so the violation is dereferenced
        // only for an event found invalid.
        EXPECT_TRUE(os::isValidInputEvent(*companion)) << *os::inputEventViolation(*companion);
    }
}

TEST(MousePointerCompanion, ButtonEventsMapTheirAction) {
    struct Case {
        int state;
        int button;
        std::uint32_t buttons; // held mask of the mouse sample
        bool hasCompanion;
        int pointerAction;
        double pressure;
    };
    // Buttons 0 to 4 have a pointer number, while -1 and 5 give no companion. A release keeps
    // pressure 0.5 if the mask still shows a held button, as with mask 2, and drops to 0
    // otherwise. State 7 still gives a companion, with action -1, whereas states 2 and -1 give
    // none.
    const Case cases[] = {
        {1, 0, 0, true, 1, 0.5},  // a press is contact even before the mask shows it
        {1, 2, 4, true, 1, 0.5},
        {0, 1, 0, true, 0, 0.0},
        {0, 0, 2, true, 0, 0.5},  // another button still held
        {2, 0, 1, false, 0, 0.0}, // double click
        {-1, 0, 0, false, 0, 0.0},
        {7, 4, 0, true, -1, 0.0}, // unknown action
        {1, 5, 0, false, 0, 0.0}, // no pointer number for button 5
        {1, -1, 0, false, 0, 0.0},
    };
    for (const auto& c : cases) {
        os::MouseButtonEvent mouse;
        static_cast<os::MouseSample&>(mouse) = sampleWithButtons(c.buttons);
        mouse.state = c.state;
        mouse.button = static_cast<os::MouseButton>(c.button);
        mouse.clickCount = 1;
        const auto companion = os::mousePointerCompanion(os::InputEvent{mouse});
        // Has to stop the test on a mismatch: the next line skips a missing companion and relies
        // on its absence having been expected.
        ASSERT_EQ(companion.has_value(), c.hasCompanion) << "state " << c.state << " button " << c.button;
        if (!companion) continue;
        ASSERT_EQ(companion->index(), 3u);
        const auto& pointer = std::get<os::PointerButtonEvent>(*companion);
        expectMouseFieldsCopied(pointer, mouse);
        expectMousePointerFields(pointer, c.pressure);
        EXPECT_EQ(pointer.state, c.pointerAction);
        EXPECT_EQ(pointer.button, mouse.button);
    }
}

// A pointer event is among the inputs: feeding a companion move back in must not produce another
// one.
TEST(MousePointerCompanion, OtherEventsGiveNone) {
    EXPECT_FALSE(os::mousePointerCompanion(os::InputEvent{os::KeyboardEvent{}}).has_value());
    EXPECT_FALSE(os::mousePointerCompanion(os::InputEvent{os::MouseWheelEvent{}}).has_value());
    EXPECT_FALSE(os::mousePointerCompanion(os::InputEvent{os::PointerMoveEvent{}}).has_value());
    EXPECT_FALSE(os::mousePointerCompanion(os::InputEvent{os::StandardGamepadRecord{}}).has_value());
}

} // namespace
