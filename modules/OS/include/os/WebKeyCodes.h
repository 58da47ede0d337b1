#pragma once

// Translation from the window layer's key codes to the UI Events vocabulary (`code`, `key`,
// location), completion of keyboard events, wheel notches and the pointer event that accompanies a
// mouse event. Pure functions, safe on any thread; code texts view static storage.

#include "os/InputEvents.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// The DOM `code` of a key code; "Unidentified" for 0, the side-neutral Shift, Control and Alt, and
// every code without a fixed code (punctuation is named by the back ends from their scan codes).
std::string_view webKeyboardCode(KeyCode keyCode);

// The DOM `key` value. Named keys ignore `character`; any other key spells the character (a Unicode
// scalar value) in UTF-8, or gives "Unidentified" when there is none.
std::string webKeyboardKey(KeyCode keyCode, std::uint32_t character);

// The key location a key code or a code text implies (kKeyLocation*).
std::uint8_t webKeyboardLocation(KeyCode keyCode);
std::uint8_t webKeyboardLocationFromCode(std::string_view code);

// The legacy `keyCode` of keydown and keyup (the Windows virtual-key number browsers report): the
// key code itself, one number for both sides of Shift, Control and Alt, and for keys the window
// layer names only by their code (punctuation) the number of the US layout's key; 0 when unknown.
std::uint32_t webLegacyKeyCode(KeyCode keyCode, std::string_view code);

// Fills a key of "Unidentified" from the key code and character, and an undetermined location (0)
// from the code text, then from the key code. Every other field passes through.
KeyboardEvent normalizeWebKeyboardEvent(KeyboardEvent event);

struct WheelDelta {
    double deltaX = 0.0;
    double deltaY = 0.0;
    std::uint8_t deltaMode = kWheelDeltaLine;
};

// One notch is three lines on the notch's axis; an unknown axis scrolls nothing.
WheelDelta wheelDetentDelta(MouseWheel axis, double notches);

// The pointer event that accompanies a mouse move or button event, as Pointer Events define it for
// a mouse; nothing for other events and for mouse events without a pointer meaning.
std::optional<InputEvent> mousePointerCompanion(const InputEvent& event);

} // namespace os
