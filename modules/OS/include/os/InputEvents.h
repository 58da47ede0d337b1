#pragma once

// The input-event vocabulary: every native input of the window layer reaches the rest of the program
// as one `os::InputEvent`. Positions are window pixels (`x`, `y` relative to the content area,
// `screenX`, `screenY` relative to the root window); scaling to CSS pixels happens in the DOM input
// path. Times are milliseconds on the input clock (InputClock.h) or the X server clock.

#include "os/StandardGamepad.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace os {

// A consumer may attach one to follow an event through delivery. Every copy of an event shares it;
// the back ends never set one. The DOM input path settles it once, by compare-and-swap from 0: 1
// the event was delivered and taken, 2 it was delivered unused, merged away, refused or dropped.
struct InputDeliveryReceipt {
    std::atomic<std::uint32_t> state{0};
};

inline constexpr std::uint32_t kInputReceiptPending = 0;
inline constexpr std::uint32_t kInputReceiptTaken = 1;
inline constexpr std::uint32_t kInputReceiptUnused = 2;

// The first settlement wins; later ones change nothing. Any thread.
inline void settleInputReceipt(const std::shared_ptr<InputDeliveryReceipt>& receipt, std::uint32_t state) noexcept {
    if (!receipt)
        return;
    std::uint32_t expected = kInputReceiptPending;
    receipt->state.compare_exchange_strong(expected, state, std::memory_order_acq_rel);
}

struct NativeInputIdentity {
    // X11 window id, or SDL window id on Wayland. 0 until the window publishes the event.
    std::uint64_t window = 0;
    // 1 for events taken from a native stream or built for text input; X11 focus events carry 0.
    std::uint64_t source = 0;
    // Milliseconds. 0 means "no time yet": publication stamps it with the input clock.
    double timestamp = 0.0;
    std::shared_ptr<InputDeliveryReceipt> deliveryReceipt;
};

struct InputModifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;

    friend bool operator==(const InputModifiers&, const InputModifiers&) = default;
};

// Windows virtual-key numbering. The enumerators carry the DOM `code` each key stands for; Shift,
// Control and Alt are the side-neutral modifiers, which have no code of their own.
enum class KeyCode : std::int32_t {
    None = 0x00,
    Backspace = 0x08,
    Tab = 0x09,
    NumpadClear = 0x0C,
    Enter = 0x0D,
    Shift = 0x10,
    Control = 0x11,
    Alt = 0x12,
    Pause = 0x13,
    CapsLock = 0x14,
    Escape = 0x1B,
    Space = 0x20,
    PageUp = 0x21,
    PageDown = 0x22,
    End = 0x23,
    Home = 0x24,
    ArrowLeft = 0x25,
    ArrowUp = 0x26,
    ArrowRight = 0x27,
    ArrowDown = 0x28,
    PrintScreen = 0x2C,
    Insert = 0x2D,
    Delete = 0x2E,
    Digit0 = 0x30, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    KeyA = 0x41, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    MetaLeft = 0x5B,
    MetaRight = 0x5C,
    ContextMenu = 0x5D,
    Numpad0 = 0x60, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    NumpadMultiply = 0x6A,
    NumpadAdd = 0x6B,
    NumpadComma = 0x6C, // the keypad separator
    NumpadSubtract = 0x6D,
    NumpadDecimal = 0x6E,
    NumpadDivide = 0x6F,
    F1 = 0x70, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    NumLock = 0x90,
    ScrollLock = 0x91,
    ShiftLeft = 0xA0,
    ShiftRight = 0xA1,
    ControlLeft = 0xA2,
    ControlRight = 0xA3,
    AltLeft = 0xA4,
    AltRight = 0xA5,
};

enum class MouseButton : std::int32_t { Left = 0, Right = 1, Middle = 2, X1 = 3, X2 = 4 };
enum class MouseWheel : std::int32_t { Horizontal = 0, Vertical = 1 };
enum class TextCompositionPhase : std::int32_t { Started = 0, Updated = 1, Committed = 2, Ended = 3 };
enum class EditingCommand : std::uint8_t { Copy = 0, Cut = 1, SelectAll = 2, Paste = 3 };

// Values of the plain integer fields, named for readability at call sites.
inline constexpr std::int32_t kMouseButtonReleased = 0;
inline constexpr std::int32_t kMouseButtonPressed = 1;
inline constexpr std::int32_t kMouseButtonDoubleClick = 2;
inline constexpr std::int32_t kPointerButtonReleased = 0;
inline constexpr std::int32_t kPointerButtonPressed = 1;
inline constexpr std::int32_t kPointerButtonCancelled = 2;
inline constexpr std::int32_t kKeyReleased = 0;
inline constexpr std::int32_t kKeyPressed = 1;
inline constexpr std::uint8_t kPointerTypeMouse = 0;
inline constexpr std::uint8_t kPointerTypePen = 1;
inline constexpr std::uint8_t kPointerTypeTouch = 2;
// UI Events key locations; 0 also marks a location not determined yet.
inline constexpr std::uint8_t kKeyLocationStandard = 0;
inline constexpr std::uint8_t kKeyLocationLeft = 1;
inline constexpr std::uint8_t kKeyLocationRight = 2;
inline constexpr std::uint8_t kKeyLocationNumpad = 3;
// UI Events wheel delta modes.
inline constexpr std::uint8_t kWheelDeltaPixel = 0;
inline constexpr std::uint8_t kWheelDeltaLine = 1;
inline constexpr std::uint8_t kWheelDeltaPage = 2;

// The longest text a paste command may carry (bytes).
inline constexpr std::size_t kMaxPasteTextBytes = 1'048'576;

// The fields every mouse and pointer record begins with.
struct MouseSample {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t screenX = 0;
    std::int32_t screenY = 0;
    double movementX = 0.0; // since the previous pointer sample of the same window
    double movementY = 0.0;
    // Held buttons: 1 primary, 2 secondary, 4 auxiliary, 8 back, 16 forward.
    std::uint32_t buttons = 0;
    InputModifiers modifiers;
    bool pointerLocked = false;
    std::uint8_t coordinateSpace = 0; // 0 (window pixels) is the only valid value
    NativeInputIdentity identity;
};

struct MouseMoveEvent : MouseSample {};

struct MouseButtonEvent : MouseSample {
    std::int32_t state = kMouseButtonReleased; // released, pressed, doubleClick
    MouseButton button = MouseButton::Left;
    std::uint8_t clickCount = 1;
};

struct PointerMoveEvent : MouseSample {
    std::int32_t pointerId = 0;
    std::uint8_t pointerType = kPointerTypeMouse;
    bool primary = false;
    double width = 0.0;
    double height = 0.0;
    double pressure = 0.0;           // 0 to 1
    double tangentialPressure = 0.0; // -1 to 1
    double tiltX = 0.0;              // degrees, -90 to 90
    double tiltY = 0.0;
    double twist = 0.0;              // degrees, [0, 360)
};

struct PointerButtonEvent : PointerMoveEvent {
    std::int32_t state = kPointerButtonReleased; // released, pressed, cancelled
    MouseButton button = MouseButton::Left;
};

struct MouseWheelEvent {
    MouseWheel axis = MouseWheel::Vertical;
    float step = 0.0f; // signed native amount in detents
    double deltaX = 0.0; // positive is right and down, in `deltaMode` units
    double deltaY = 0.0;
    double deltaZ = 0.0;
    std::uint8_t deltaMode = kWheelDeltaPixel;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t screenX = 0;
    std::int32_t screenY = 0;
    std::uint32_t buttons = 0;
    InputModifiers modifiers;
    bool pointerLocked = false;
    std::uint8_t coordinateSpace = 0;
    NativeInputIdentity identity;
};

struct KeyboardEvent {
    std::int32_t state = kKeyReleased;
    KeyCode keyCode = KeyCode::None;
    std::uint32_t character = 0; // Unicode scalar produced on a press, else 0
    bool repeated = false;
    std::string code = "Unidentified";
    std::string key = "Unidentified";
    std::uint8_t location = kKeyLocationStandard;
    InputModifiers modifiers; // including the key's own effect
    bool isComposing = false;
    NativeInputIdentity identity;
};

// One UTF-16 code unit of committed text; a character beyond the BMP arrives as two events, high
// surrogate first.
struct InputCharacterEvent {
    char16_t codeUnit = 0;
    NativeInputIdentity identity;
};

struct TextCompositionEvent {
    TextCompositionPhase phase = TextCompositionPhase::Started;
    std::u16string text;           // pre-edit text when updated, committed text when committed
    std::int32_t cursorOffset = -1; // UTF-16 units into `text`, -1 for none
    NativeInputIdentity identity;
};

struct EditingCommandEvent {
    EditingCommand command = EditingCommand::Copy;
    std::string text; // UTF-8 paste text; empty for the other commands
    NativeInputIdentity identity;
};

struct InputFocusEvent {
    bool focused = false;
    NativeInputIdentity identity;
};

// The pointer left the window's content area.
struct WindowPointerLeftEvent {
    NativeInputIdentity identity;
};

// The index of each alternative is part of the type: visitors and session traces rely on it.
using InputEvent = std::variant<MouseMoveEvent,        // 0
                                MouseButtonEvent,      // 1
                                PointerMoveEvent,      // 2
                                PointerButtonEvent,    // 3
                                MouseWheelEvent,       // 4
                                KeyboardEvent,         // 5
                                InputCharacterEvent,   // 6
                                TextCompositionEvent,  // 7
                                EditingCommandEvent,   // 8
                                InputFocusEvent,       // 9
                                WindowPointerLeftEvent, // 10
                                StandardGamepadRecord>; // 11

static_assert(std::variant_size_v<InputEvent> == 12);
static_assert(std::is_same_v<std::variant_alternative_t<5, InputEvent>, KeyboardEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<11, InputEvent>, StandardGamepadRecord>);

// Names under which enumerated values are written in traces and logs; empty for a value outside
// the listed ones.
std::string_view mouseButtonName(MouseButton button);
std::string_view mouseButtonStateName(std::int32_t state);
std::string_view pointerButtonStateName(std::int32_t state);
std::string_view pointerTypeName(std::uint8_t pointerType);
std::string_view keyStateName(std::int32_t state);
std::string_view textCompositionPhaseName(TextCompositionPhase phase);
std::string_view editingCommandName(EditingCommand command);

// Checks a delivered event against the rules every producer keeps and the DOM input path enforces:
// a filled-in identity with a finite, non-negative time; finite amounts; enumerated fields within
// their values; coordinate space 0; click count 1 or 2; a caret within its text; paste text that is
// non-empty UTF-8 of at most kMaxPasteTextBytes (and no text for the other commands); gamepad
// records as StandardGamepad.h says. Returns the first broken rule as a sentence, nothing when the
// event is valid.
std::optional<std::string> inputEventViolation(const InputEvent& event);
bool isValidInputEvent(const InputEvent& event);

} // namespace os
