/*
 * Translates key codes and mouse records into the key names, locations, legacy numbers and pointer
 * records that web input events carry. Key lookups test numeric ranges first and index a table by
 * the distance from the first code of the range, then fall back to a switch. For a keyboard
 * record, normalizeWebKeyboardEvent ties the lookups together and fills just the fields that still
 * hold their unset marker. For mouse records, mousePointerCompanion picks the helper that builds
 * the matching pointer record. No state is kept between calls, so the order of calls does not
 * matter.
 */
#include "os/WebKeyCodes.h"

#include "os/Utf8.h"

#include <array>
#include <utility>

namespace os {

namespace {

// Entry i belongs to the code i places after the first of its range. The lookup tables therefore
// depend on KeyCode numbering each group without gaps and in this order.
constexpr std::array<std::string_view, 10> DigitCodes{
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
constexpr std::array<std::string_view, 26> LetterCodes{
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::array<std::string_view, 10> NumpadCodes{
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
constexpr std::array<std::string_view, 12> FunctionCodes{
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};

// Doubles as the answer for unknown keys and as the marker by which normalizeWebKeyboardEvent
// recognises a key text that still has to be worked out.
constexpr std::string_view kUnidentified = "Unidentified";

constexpr std::int32_t value(KeyCode keyCode) { return static_cast<std::int32_t>(keyCode); }

// Both ends count as inside. The table lookups rely on this check to keep their index in bounds:
// F1 gives index 0 and F12 gives 11, the last of twelve entries.
bool inRange(std::int32_t code, KeyCode first, KeyCode last) {
    return code >= value(first) && code <= value(last);
}

// Key text of the keys whose meaning does not depend on the layout; empty for the others.
std::string_view namedKey(std::int32_t code) {
    if (inRange(code, KeyCode::F1, KeyCode::F12)) return FunctionCodes[code - value(KeyCode::F1)];
    switch (static_cast<KeyCode>(code)) {
    case KeyCode::Backspace: return "Backspace";
    case KeyCode::Tab: return "Tab";
    // The key text drops the numpad prefix; webKeyboardCode keeps it and returns "NumpadClear" for
    // the same key.
    case KeyCode::NumpadClear: return "Clear";
    case KeyCode::Enter: return "Enter";
    // Generic and sided modifiers share one key text. The side is told by the location value
    // instead.
    case KeyCode::Shift:
    case KeyCode::ShiftLeft:
    case KeyCode::ShiftRight: return "Shift";
    case KeyCode::Control:
    case KeyCode::ControlLeft:
    case KeyCode::ControlRight: return "Control";
    case KeyCode::Alt:
    case KeyCode::AltLeft:
    case KeyCode::AltRight: return "Alt";
    case KeyCode::Pause: return "Pause";
    case KeyCode::CapsLock: return "CapsLock";
    case KeyCode::Escape: return "Escape";
    // The text of the space bar is the character it types, while its code is the word "Space".
    case KeyCode::Space: return " ";
    case KeyCode::PageUp: return "PageUp";
    case KeyCode::PageDown: return "PageDown";
    case KeyCode::End: return "End";
    case KeyCode::Home: return "Home";
    case KeyCode::ArrowLeft: return "ArrowLeft";
    case KeyCode::ArrowUp: return "ArrowUp";
    case KeyCode::ArrowRight: return "ArrowRight";
    case KeyCode::ArrowDown: return "ArrowDown";
    case KeyCode::PrintScreen: return "PrintScreen";
    case KeyCode::Insert: return "Insert";
    case KeyCode::Delete: return "Delete";
    case KeyCode::MetaLeft:
    case KeyCode::MetaRight: return "Meta";
    case KeyCode::ContextMenu: return "ContextMenu";
    case KeyCode::NumLock: return "NumLock";
    case KeyCode::ScrollLock: return "ScrollLock";
    // Letters, digits and punctuation end here. The empty view tells webKeyboardKey to use the
    // typed character.
    default: return {};
    }
}

// Pointer Events values for a mouse: pointer 1, primary, 1 x 1, half pressure while a button is held.
PointerMoveEvent pointerFromMouse(const MouseSample& sample) {
    PointerMoveEvent pointer;
    // Assigning through the base reference copies the whole mouse part at once and leaves the
    // pointer fields to be set one by one below.
    static_cast<MouseSample&>(pointer) = sample;
    pointer.pointerId = 1;
    pointer.pointerType = kPointerTypeMouse;
    pointer.primary = true;
    pointer.width = 1.0;
    pointer.height = 1.0;
    // The held mask decides, not the event kind: a move with no button down has pressure 0.0, a
    // drag has 0.5.
    pointer.pressure = sample.buttons != 0 ? 0.5 : 0.0;
    pointer.tangentialPressure = 0.0;
    pointer.tiltX = 0.0;
    pointer.tiltY = 0.0;
    pointer.twist = 0.0;
    return pointer;
}

// Gives the pointer record for a button event, or nothing when the button or its state has no
// pointer counterpart.
std::optional<InputEvent> pointerCompanionOfButton(const MouseButtonEvent& mouse) {
    // Buttons beyond x2 have no Pointer Events number; negative ones are not buttons at all.
    const auto button = static_cast<std::int32_t>(mouse.button);
    if (button < static_cast<std::int32_t>(MouseButton::Left) || button > static_cast<std::int32_t>(MouseButton::X2))
        return std::nullopt;
    std::int32_t action = -1;
    switch (mouse.state) {
    case kMouseButtonPressed: action = kPointerButtonPressed; break;
    case kMouseButtonReleased: action = kPointerButtonReleased; break;
    // A double click repeats a press the pointer already saw; -1 is no button action at all.
    case kMouseButtonDoubleClick:
    case -1: return std::nullopt;
    default: action = -1; break;
    }
    PointerButtonEvent pointer;
    // Must come before the pressure correction, because this assignment overwrites pressure. A
    // first press whose mask still reads 0 gets 0.0 here and 0.5 right after.
    static_cast<PointerMoveEvent&>(pointer) = pointerFromMouse(mouse);
    // The pressed button may not be in the held mask yet: the press itself is contact.
    if (action == kPointerButtonPressed) pointer.pressure = 0.5;
    pointer.state = action;
    pointer.button = mouse.button;
    return InputEvent{std::move(pointer)};
}

} // namespace

// Names the physical key, regardless of layout. Generic Shift, Control and Alt do not say which of
// the two keys was hit, so they end in the default and read "Unidentified". The views point at
// string literals and stay valid for the whole run.
std::string_view webKeyboardCode(KeyCode keyCode) {
    const std::int32_t code = value(keyCode);
    if (inRange(code, KeyCode::Digit0, KeyCode::Digit9)) return DigitCodes[code - value(KeyCode::Digit0)];
    // KeyC lies two places after KeyA, so it picks LetterCodes[2], which is "KeyC".
    if (inRange(code, KeyCode::KeyA, KeyCode::KeyZ)) return LetterCodes[code - value(KeyCode::KeyA)];
    if (inRange(code, KeyCode::Numpad0, KeyCode::Numpad9)) return NumpadCodes[code - value(KeyCode::Numpad0)];
    if (inRange(code, KeyCode::F1, KeyCode::F12)) return FunctionCodes[code - value(KeyCode::F1)];
    switch (keyCode) {
    case KeyCode::Backspace: return "Backspace";
    case KeyCode::Tab: return "Tab";
    case KeyCode::NumpadClear: return "NumpadClear";
    case KeyCode::Enter: return "Enter";
    case KeyCode::Pause: return "Pause";
    case KeyCode::CapsLock: return "CapsLock";
    case KeyCode::Escape: return "Escape";
    case KeyCode::Space: return "Space";
    case KeyCode::PageUp: return "PageUp";
    case KeyCode::PageDown: return "PageDown";
    case KeyCode::End: return "End";
    case KeyCode::Home: return "Home";
    case KeyCode::ArrowLeft: return "ArrowLeft";
    case KeyCode::ArrowUp: return "ArrowUp";
    case KeyCode::ArrowRight: return "ArrowRight";
    case KeyCode::ArrowDown: return "ArrowDown";
    case KeyCode::PrintScreen: return "PrintScreen";
    case KeyCode::Insert: return "Insert";
    case KeyCode::Delete: return "Delete";
    case KeyCode::MetaLeft: return "MetaLeft";
    case KeyCode::MetaRight: return "MetaRight";
    case KeyCode::ContextMenu: return "ContextMenu";
    case KeyCode::NumpadMultiply: return "NumpadMultiply";
    case KeyCode::NumpadAdd: return "NumpadAdd";
    case KeyCode::NumpadComma: return "NumpadComma";
    case KeyCode::NumpadSubtract: return "NumpadSubtract";
    case KeyCode::NumpadDecimal: return "NumpadDecimal";
    case KeyCode::NumpadDivide: return "NumpadDivide";
    case KeyCode::NumLock: return "NumLock";
    case KeyCode::ScrollLock: return "ScrollLock";
    case KeyCode::ShiftLeft: return "ShiftLeft";
    case KeyCode::ShiftRight: return "ShiftRight";
    case KeyCode::ControlLeft: return "ControlLeft";
    case KeyCode::ControlRight: return "ControlRight";
    case KeyCode::AltLeft: return "AltLeft";
    case KeyCode::AltRight: return "AltRight";
    default: return kUnidentified;
    }
}

// Named keys win over the character, so Enter reads "Enter" even when it arrives with character
// 13. Otherwise the character is encoded as UTF-8: KeyA with character 97 gives "a", and with
// character 0 it gives "Unidentified".
std::string webKeyboardKey(KeyCode keyCode, std::uint32_t character) {
    if (const std::string_view named = namedKey(value(keyCode)); !named.empty()) return std::string(named);
    if (character == 0 || !isUnicodeScalarValue(character))
        return std::string(kUnidentified);
    std::string text;
    appendUtf8(text, character);
    return text;
}

// Works by elimination on the numeric order of KeyCode, so the tests must stay in this order.
// NumpadClear is numbered outside the numpad range and needs its own test.
std::uint8_t webKeyboardLocation(KeyCode keyCode) {
    const std::int32_t code = value(keyCode);
    // Num Lock itself is a standard key, as browsers report it.
    if (inRange(code, KeyCode::Numpad0, KeyCode::NumpadDivide) || keyCode == KeyCode::NumpadClear)
        return kKeyLocationNumpad;
    // Together with the next test this leaves ShiftLeft to AltRight for the parity rule at the
    // end: ShiftRight is at distance 1 and reads right, ControlLeft at distance 2 and reads left.
    if (code > value(KeyCode::AltRight)) return kKeyLocationStandard;
    // The Meta keys are numbered below ShiftLeft, so the parity rule never sees them and they are
    // picked out by name.
    if (code < value(KeyCode::ShiftLeft)) {
        if (keyCode == KeyCode::MetaLeft) return kKeyLocationLeft;
        if (keyCode == KeyCode::MetaRight) return kKeyLocationRight;
        return kKeyLocationStandard;
    }
    // ShiftLeft, ShiftRight, ControlLeft, ... alternate left and right.
    return (code - value(KeyCode::ShiftLeft)) % 2 == 0 ? kKeyLocationLeft : kKeyLocationRight;
}

std::uint8_t webKeyboardLocationFromCode(std::string_view code) {
    // Every sided or numpad code is longer than five bytes.
    if (code.size() <= 5) return kKeyLocationStandard;
    // "NumLock" does not begin with "Numpad" and so stays a standard key, in line with
    // webKeyboardLocation.
    if (code.starts_with("Numpad")) return kKeyLocationNumpad;
    if (code == "AltLeft" || code == "MetaLeft" || code == "ShiftLeft" || code == "ControlLeft")
        return kKeyLocationLeft;
    if (code == "AltRight" || code == "MetaRight" || code == "ShiftRight" || code == "ControlRight")
        return kKeyLocationRight;
    return kKeyLocationStandard;
}

// Sided modifiers fold into their generic number and other known keys return their own value. The
// code text matters only for KeyCode::None: with "Comma" it gives 188, and with a name outside the
// table 0.
std::uint32_t webLegacyKeyCode(KeyCode keyCode, std::string_view code) {
    switch (keyCode) {
    case KeyCode::ShiftLeft:
    case KeyCode::ShiftRight:
        return static_cast<std::uint32_t>(KeyCode::Shift);
    case KeyCode::ControlLeft:
    case KeyCode::ControlRight:
        return static_cast<std::uint32_t>(KeyCode::Control);
    case KeyCode::AltLeft:
    case KeyCode::AltRight:
        return static_cast<std::uint32_t>(KeyCode::Alt);
    case KeyCode::None:
        break;
    default:
        return static_cast<std::uint32_t>(value(keyCode));
    }
    // The OEM numbers of the punctuation keys, by their position on a US keyboard.
    static constexpr std::pair<std::string_view, std::uint32_t> punctuation[] = {
        {"Semicolon", 186}, {"Equal", 187},        {"Comma", 188},     {"Minus", 189},
        {"Period", 190},    {"Slash", 191},        {"Backquote", 192}, {"BracketLeft", 219},
        {"Backslash", 220}, {"BracketRight", 221}, {"Quote", 222},     {"IntlBackslash", 226},
    };
    for (const auto& [name, number] : punctuation)
        if (name == code) return number;
    return 0;
}

// Works on its own copy, so the caller's record stays as it was. Values that were already filled
// in are kept.
KeyboardEvent normalizeWebKeyboardEvent(KeyboardEvent event) {
    if (event.key == kUnidentified) event.key = webKeyboardKey(event.keyCode, event.character);
    if (event.location == kKeyLocationStandard) {
        // The code text is asked first because it can name a side that a generic key code lacks:
        // "ShiftRight" with KeyCode::Shift gives the right location. The key code is the fallback.
        event.location = webKeyboardLocationFromCode(event.code);
        if (event.location == kKeyLocationStandard) event.location = webKeyboardLocation(event.keyCode);
    }
    return event;
}

// The sign of notches carries through: -1.5 vertical notches give a deltaY of -180. The other axis
// keeps its initial value.
WheelDelta wheelDetentDelta(MouseWheel axis, double notches) {
    // Chromium on X11 reports a wheel button tick as 120 pixels and scrolls that far.
    constexpr double kPixelsPerNotch = 120.0;
    WheelDelta delta;
    delta.deltaMode = kWheelDeltaPixel;
    if (axis == MouseWheel::Horizontal)
        delta.deltaX = notches * kPixelsPerNotch;
    else if (axis == MouseWheel::Vertical)
        delta.deltaY = notches * kPixelsPerNotch;
    return delta;
}

// Matches the exact record type, so pointer records yield nothing and a companion passed in again
// does not produce another one.
std::optional<InputEvent> mousePointerCompanion(const InputEvent& event) {
    if (const auto* move = std::get_if<MouseMoveEvent>(&event)) return InputEvent{pointerFromMouse(*move)};
    if (const auto* button = std::get_if<MouseButtonEvent>(&event)) return pointerCompanionOfButton(*button);
    return std::nullopt;
}

} // namespace os
