/*
 * Drains the waiting X11 events and turns them into the records that windows publish; under
 * Wayland pollEvents hands the whole job to SDL. handleEvent offers client messages and property
 * changes to the input method, then dispatches by event type to a handler that finds its window by
 * id. Key events pass through the input method and a text translator, and the resulting text is
 * published after the key itself. Filtering and publishing can run handlers that destroy windows,
 * so the code looks windows up again by id after such steps instead of keeping pointers.
 */
#include "X11EventPoll.h"

#include "SdlWindow.h"
#include "WindowInternal.h"
#include "X11TextInput.h"
#include "os/EventPoll.h"
#include "os/InjectedInput.h"
#include "os/InputClock.h"
#include "os/KeyboardLayouts.h"
#include "os/LinuxDesktop.h"
#include "os/WebKeyCodes.h"
#include "os/WindowEvents.h"
#include "os/X11TextComposition.h"
#include "x11/Clipboard.h"
#include "x11/Display.h"
#include "x11/Keyboard.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// Xlib last: its macros (None, KeyPress, ...) must not reach our own headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace os {

namespace {

// Zero is the answer for a key that has no number. handleKey still builds its sample for such a
// key, which is then told apart by its web code.
constexpr KeyCode kNoKey = static_cast<KeyCode>(0);

// Pairs an XKB key name, which says where a key sits on the keyboard, with the web code for the
// same position.
struct NamedCode {
    std::string_view name;
    std::string_view code;
};

// Holds the names that the row rule cannot derive. webCodeFromXkbName searches this table before
// the rows, and AE13 depends on being listed: its column lies past the twelve entries of a row, so
// the row rule rejects it.
constexpr NamedCode kXkbNames[] = {
    {"ESC", "Escape"},        {"TLDE", "Backquote"},      {"TAB", "Tab"},          {"BKSL", "Backslash"},
    {"CAPS", "CapsLock"},     {"RTRN", "Enter"},          {"LFSH", "ShiftLeft"},   {"RTSH", "ShiftRight"},
    {"LCTL", "ControlLeft"},  {"RCTL", "ControlRight"},   {"LALT", "AltLeft"},     {"RALT", "AltRight"},
    {"LWIN", "MetaLeft"},     {"RWIN", "MetaRight"},      {"MENU", "ContextMenu"}, {"SPCE", "Space"},
    {"BKSP", "Backspace"},    {"LEFT", "ArrowLeft"},      {"RGHT", "ArrowRight"},  {"UP", "ArrowUp"},
    {"DOWN", "ArrowDown"},    {"HOME", "Home"},           {"END", "End"},          {"PGUP", "PageUp"},
    {"PGDN", "PageDown"},     {"INS", "Insert"},          {"DELE", "Delete"},      {"NMLK", "NumLock"},
    {"SCLK", "ScrollLock"},   {"KPEN", "NumpadEnter"},    {"KPDV", "NumpadDivide"}, {"KPMU", "NumpadMultiply"},
    {"KPSU", "NumpadSubtract"}, {"KPAD", "NumpadAdd"},    {"KPDL", "NumpadDecimal"}, {"I129", "NumpadComma"}, {"LSGT", "IntlBackslash"},
    {"AE13", "IntlYen"},      {"AB11", "IntlRo"},
};

// The row tables are indexed by the two-digit column minus one, so their order must follow the
// keys from left to right: AE01 is Digit1 and AE10 is Digit0. The codes name positions as on a US
// keyboard, whatever the active layout types there.
constexpr std::array<std::string_view, 12> kRowAE = {"Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6",
                                                     "Digit7", "Digit8", "Digit9", "Digit0", "Minus",  "Equal"};
constexpr std::array<std::string_view, 12> kRowAD = {"KeyQ", "KeyW", "KeyE", "KeyR", "KeyT",        "KeyY",
                                                     "KeyU", "KeyI", "KeyO", "KeyP", "BracketLeft", "BracketRight"};
constexpr std::array<std::string_view, 12> kRowAC = {"KeyA", "KeyS", "KeyD", "KeyF", "KeyG",      "KeyH",
                                                     "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote", ""};
constexpr std::array<std::string_view, 12> kRowAB = {"KeyZ", "KeyX", "KeyC",  "KeyV",   "KeyB",  "KeyN",
                                                     "KeyM", "Comma", "Period", "Slash", "", ""};
constexpr std::array<std::string_view, 12> kRowFK = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                     "F7", "F8", "F9", "F10", "F11", "F12"};
// Indexed by the digit that ends KP0 to KP9, so the entries must stay in numeric order.
constexpr std::string_view kNumpadDigits[] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                                              "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};

struct NamedKey {
    std::string_view code;
    std::int32_t key;
};

// Serves keyCodeFromWebCode, the fallback for keys that convertKey does not know. Where both know
// a key their numbers must agree, or the same key would change its number with the layout.
// ContextMenu has no case in convertKey, so that key gets 0x5D only from here. Enter and
// NumpadEnter share 0x0D and differ only in their web codes.
constexpr NamedKey kNamedKeys[] = {
    {"Backspace", 0x08},     {"Tab", 0x09},           {"Enter", 0x0D},         {"NumpadEnter", 0x0D},
    {"ShiftLeft", 0xA0},     {"ShiftRight", 0xA1},    {"ControlLeft", 0xA2},   {"ControlRight", 0xA3},
    {"AltLeft", 0xA4},       {"AltRight", 0xA5},      {"MetaLeft", 0x5B},      {"MetaRight", 0x5C},
    {"CapsLock", 0x14},      {"Escape", 0x1B},        {"Space", 0x20},         {"PageUp", 0x21},
    {"PageDown", 0x22},      {"End", 0x23},           {"Home", 0x24},          {"ArrowLeft", 0x25},
    {"ArrowUp", 0x26},       {"ArrowRight", 0x27},    {"ArrowDown", 0x28},     {"Insert", 0x2D},
    {"Delete", 0x2E},        {"ContextMenu", 0x5D},   {"NumpadMultiply", 0x6A}, {"NumpadAdd", 0x6B},
    {"NumpadClear", 0x0C},   {"NumpadComma", 0x6C},   {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E},
    {"NumpadDivide", 0x6F},  {"NumLock", 0x90},       {"ScrollLock", 0x91},
};

// Reads the X state mask: 0x1 is Shift, 0x4 Control, 0x8 Mod1 and 0x40 Mod4, so Alt and Meta are
// taken to sit on Mod1 and Mod4. A state of 0x44 gives control and meta. Caps Lock and Num Lock
// bits are ignored.
InputModifiers modifiersOf(std::uint16_t state) {
    InputModifiers m;
    m.shift = (state & 0x1) != 0;
    m.control = (state & 0x4) != 0;
    m.alt = (state & 0x8) != 0;
    m.meta = (state & 0x40) != 0;
    return m;
}

// Converts X's button bits to the browser's, where left is 1, right 2 and middle 4. X numbers the
// middle button 2 (0x200) and the right one 3 (0x400), hence the crossed order. With left and
// right held, 0x500 gives 3. The bits of the wheel buttons are dropped.
std::uint32_t buttonsOf(std::uint16_t state) {
    std::uint32_t buttons = 0;
    if (state & 0x100) buttons |= 1;
    if (state & 0x400) buttons |= 2;
    if (state & 0x200) buttons |= 4;
    return buttons;
}

NativeInputIdentity pointerIdentity(std::uint32_t window, xcb_timestamp_t time) {
    NativeInputIdentity identity;
    identity.window = window;
    identity.source = 1;
    // A server time of zero means "current time" in X and names no moment, so the local
    // millisecond clock is used instead.
    identity.timestamp = time != 0 ? static_cast<double>(time) : nativeInputTimestampMilliseconds();
    return identity;
}

// The equivalent Xlib key event, for the input method.
XEvent xlibKeyEvent(const xcb_key_press_event_t& e, Display* display) {
    XEvent event;
    // XEvent is a union larger than the key event, so it is cleared first; fields not set below
    // would otherwise hold stack garbage when the input method reads them.
    std::memset(&event, 0, sizeof(event));
    XKeyEvent& key = event.xkey;
    // The top bit of response_type marks an event sent by another client. It is masked off to get
    // the type and kept separately in send_event.
    key.type = (e.response_type & 0x7F) == XCB_KEY_PRESS ? KeyPress : KeyRelease;
    key.serial = e.sequence;
    key.send_event = (e.response_type & 0x80) != 0;
    key.display = display;
    key.window = e.event;
    key.root = e.root;
    key.subwindow = e.child;
    key.time = e.time;
    key.x = e.event_x;
    key.y = e.event_y;
    key.x_root = e.root_x;
    key.y_root = e.root_y;
    key.state = e.state;
    key.keycode = e.detail;
    key.same_screen = e.same_screen;
    return event;
}

// XFilterEvent, then the key presses the input method queued meanwhile; the input method may vanish
// at either step. Returns whether the input method consumed the event.
bool filterThroughInputMethod(XEvent& xevent) {
    Display* display = xevent.xany.display;
    const bool filtered = detail::filterInputMethodEvent(&xevent);
    detail::runInputMethodDestroyedStep();
    detail::drainSyntheticLookupEvents(display);
    detail::runInputMethodDestroyedStep();
    return filtered;
}

// Stores the new state and publishes only what follows from entering or leaving Minimized. Normal
// to Maximized changes the stored state without an event from here; Minimized to Normal publishes
// hidden as false and then a resize with the stored extent. Map and unmap notifications pass
// fromProperty as false, which skips the fullscreen update and the early return for an unchanged
// state.
void handleWindowState(Window& window, std::uint32_t id, bool fromProperty) {
    if (fromProperty) {
        window.observePlatformFullscreen(x11::isFullscreen(x11::getWindowStates(id)));
        // Observing the fullscreen change can end with the window destroyed, and the reference
        // held here must then not be touched.
        if (!detail::findRegisteredWindow(id)) return;
    }
    const Window::State next = detail::getState(id);
    Window::State& stored = detail::WindowAccess::state(window);
    if (fromProperty && next == stored) return;
    const bool wasMinimized = stored == Window::State::Minimized;
    // The old state is read before this line and the new one stored before publishing, so a
    // handler that asks for the state sees the one it is being told about.
    stored = next;
    const bool hidden = next == Window::State::Minimized;
    if (wasMinimized != hidden) window.publish(WindowVisibilityEvent{hidden});
    if (!hidden && wasMinimized) window.publish(ResizeWindowEvent{detail::WindowAccess::extent(window)});
}

// Presses and releases share one event layout, so one handler serves both. The input method sees
// the event first, then the keyboard record is published, then any text, so listeners hear of a
// key before the characters it makes.
void handleKey(const xcb_key_press_event_t& e) {
    Window* window = detail::findRegisteredWindow(e.event);
    if (!window) return;
    auto& platform = detail::WindowAccess::platform(*window);
    const bool press = (e.response_type & 0x7F) == XCB_KEY_PRESS;
    auto& keyDown = detail::WindowAccess::keyDown(*window);
    // A press of a key still marked as down is a repeat, so the old mark must be read before the
    // next line overwrites it. handleFocus clears the marks when focus is lost.
    const bool repeated = press && keyDown[e.detail];
    keyDown[e.detail] = press;

    NativeInputIdentity identity;
    identity.source = 1;
    identity.timestamp = static_cast<double>(e.time);

    bool filtered = false;
    std::optional<std::u16string> looked;
    X11TextInputState* state = platform.textInputState;
    if (state && platform.inputContext) {
        // The identity is stored and the lookup cycle opened before filtering, because the input
        // method can deliver text while the filter call is still running.
        state->identity = identity;
        state->translator.beginLookupCycle();
        XEvent xevent = xlibKeyEvent(e, static_cast<Display*>(x11::getDisplay()));
        filtered = filterThroughInputMethod(xevent);
        // Handlers ran while pending records were published: the window may be gone or moved.
        window = detail::findRegisteredWindow(e.event);
        if (!window) return;
        _XIC* context = detail::WindowAccess::platform(*window).inputContext;
        // Text is looked up only for a press the input method left alone: a consumed key has no
        // text of its own, and a release types nothing. The context is fetched again above because
        // it may have vanished during filtering.
        if (!filtered && context && press) looked = detail::lookupUtf8(context, &xevent);
    }

    const std::optional<std::uint32_t> character = x11::characterLookup(e.detail, e.state);
    const std::string_view code = detail::webCodeFromXkbName(x11::getPhysicalKeyName(e.detail));
    // The symbol of the layout decides first and the physical position second. If the key at the Q
    // position types an A, the key code is 0x41 while the web code stays KeyQ. A symbol that
    // convertKey does not list, such as a Cyrillic letter, takes its number from the position.
    const KeyCode keyCode = detail::convertKey(e.detail, e.state).value_or(detail::keyCodeFromWebCode(code));

    InputModifiers modifiers = modifiersOf(e.state);
    // X's state describes the moment before the event, so a modifier's own press or release is not
    // yet in it: pressing Shift alone arrives with the Shift bit clear, releasing it with the bit
    // set. This corrects the flag of the modifier that is changing.
    switch (static_cast<std::int32_t>(keyCode)) {
    case 0x10: case 0xA0: case 0xA1: modifiers.shift = press; break;
    case 0x11: case 0xA2: case 0xA3: modifiers.control = press; break;
    case 0x12: case 0xA4: case 0xA5: modifiers.alt = press; break;
    case 0x5B: case 0x5C: modifiers.meta = press; break;
    default: break;
    }

    x11_input::KeySample sample;
    sample.action = press ? kKeyPressed : kKeyReleased;
    sample.keyCode = keyCode;
    // A lookup that yields zero counts as no character, so the field stays unset.
    if (character && *character != 0) sample.character = character;
    sample.repeated = repeated;
    sample.code = code;
    sample.modifiers = modifiers;
    sample.identity = identity;
    x11_input::TranslatedKeySample translated = x11_input::translateKeySample(sample);

    if (x11_input::shouldPublishKeyboardAfterFilter(filtered)) {
        window->injectInputEvent(translated.keyboard);
        window = detail::findRegisteredWindow(e.event);
        if (!window) return;
    }

    auto& live = detail::WindowAccess::platform(*window);
    // Read again, because the earlier pointer dates from before the handlers ran and may belong to
    // a destroyed window.
    state = live.textInputState;
    if (!state) return;
    // The lookup cycle opened before filtering is finished here even when there is no text, for
    // releases and consumed keys as well, so that records gathered during the cycle are published
    // and the next key starts a new one.
    if (live.inputContext) {
        if (looked) detail::appendEvents(*state, state->translator.translateLookupText(std::move(*looked), identity));
        detail::appendEvents(*state, state->translator.finishLookupCycle(identity));
        detail::publishPendingTextInput(*window, *state);
    } else if (press && !filtered) {
        const std::uint32_t keysym = x11::lookupKeySym(e.detail, e.state);
        if (auto text = x11_input::utf16FromUtf8(state->compose.feed(keysym))) {
            detail::appendEvents(*state, state->translator.translateLookupText(std::move(*text), identity));
            detail::appendEvents(*state, state->translator.finishLookupCycle(identity));
            detail::publishPendingTextInput(*window, *state);
        }
    }
}

void handleButton(const xcb_button_press_event_t& e) {
    Window* window = detail::findRegisteredWindow(e.event);
    if (!window) return;
    const bool press = (e.response_type & 0x7F) == XCB_BUTTON_PRESS;
    // A root position of (0, 0) reads as unknown: the window completes it from its own position.
    if (x11::isMouseWheelEvent(e)) {
        // X reports each wheel step as a press and a release, so only the press counts; otherwise
        // every step would scroll twice.
        if (!press) return;
        MouseWheelEvent wheel;
        // Up and left are negative deltas, as browsers report them; the native step keeps X's sense.
        const bool vertical = e.detail <= 5;
        const bool towardsOrigin = e.detail == 4 || e.detail == 6;
        wheel.axis = vertical ? MouseWheel::Vertical : MouseWheel::Horizontal;
        wheel.step = towardsOrigin ? 1.0f : -1.0f;
        const WheelDelta delta = wheelDetentDelta(wheel.axis, towardsOrigin ? -1.0 : 1.0);
        wheel.deltaX = delta.deltaX;
        wheel.deltaY = delta.deltaY;
        wheel.deltaMode = delta.deltaMode;
        wheel.x = e.event_x;
        wheel.y = e.event_y;
        wheel.screenX = e.root_x;
        wheel.screenY = e.root_y;
        wheel.buttons = buttonsOf(e.state);
        wheel.modifiers = modifiersOf(e.state);
        wheel.identity = pointerIdentity(e.event, e.time);
        window->injectInputEvent(wheel);
        return;
    }
    // Buttons beyond the third that are not wheel steps are dropped. The check also keeps the two
    // tables below in range, since they are indexed by the button number minus one.
    if (e.detail < 1 || e.detail > 3) return;
    static constexpr MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right};
    // These bits must match buttonsOf: X's second button is the middle one, whose bit is 4, and
    // its third is the right one, whose bit is 2.
    static constexpr std::uint32_t kBits[] = {1, 4, 2};
    MouseButtonEvent button;
    button.x = e.event_x;
    button.y = e.event_y;
    button.screenX = e.root_x;
    button.screenY = e.root_y;
    button.state = press ? kMouseButtonPressed : kMouseButtonReleased;
    button.button = kButtons[e.detail - 1];
    button.clickCount = 1;
    // X's state field describes the moment before the event.
    button.buttons = buttonsOf(e.state);
    // Adds or removes the button that is changing. Pressing left while right is held starts from 2
    // and gives 3; releasing left again starts from 3 and gives 2.
    if (press) button.buttons |= kBits[e.detail - 1];
    else button.buttons &= ~kBits[e.detail - 1];
    button.modifiers = modifiersOf(e.state);
    button.identity = pointerIdentity(e.event, e.time);
    window->injectInputEvent(button);
}

void handleMotion(const xcb_motion_notify_event_t& e) {
    Window* window = detail::findRegisteredWindow(e.event);
    if (!window) return;
    // Screen position and movement are completed by the window, as for every input record.
    MouseMoveEvent move;
    move.x = e.event_x;
    move.y = e.event_y;
    move.screenX = e.root_x;
    move.screenY = e.root_y;
    // Motion changes no button, so the mask needs no correction, unlike in handleButton.
    move.buttons = buttonsOf(e.state);
    move.modifiers = modifiersOf(e.state);
    move.identity = pointerIdentity(e.event, e.time);
    window->injectInputEvent(move);
}

// The pointer left the window: the page hears it leave, and hovers nothing. A leave while a button
// is held is the implicit grab's (motion is still reported) and a leave into a child window is no
// leave of the content area; grab and ungrab crossings are not the pointer moving.
void handleLeave(const xcb_leave_notify_event_t& e) {
    Window* window = detail::findRegisteredWindow(e.event);
    if (!window)
        return;
    constexpr std::uint16_t kButtonMasks =
        XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    if (e.mode != XCB_NOTIFY_MODE_NORMAL || e.detail == XCB_NOTIFY_DETAIL_INFERIOR ||
        (e.state & kButtonMasks) != 0)
        return;
    window->injectInputEvent(WindowPointerLeftEvent{pointerIdentity(e.event, e.time)});
}

// The touches on each window, as the pointer ids they became; the first touch of a contact group
// is the primary one. Pointer id 1 is the mouse's.
struct WindowTouches {
    // Maps X's touch id to the pointer id handed out when the touch began, so that later updates
    // and the end report the same pointer.
    std::unordered_map<std::uint32_t, std::int32_t> touches;
    // Holds X's touch id, not the pointer id. It is cleared when that touch ends and set again
    // only by a touch that begins when no other is held, so a second finger is not promoted when
    // the first one lifts.
    std::optional<std::uint32_t> primary;
};
// Keyed by window id. handleTouchEvent creates an entry on demand and drops it when the last touch
// on the window ends.
std::unordered_map<std::uint32_t, WindowTouches> g_touches;
// The counter is shared by all windows and only rises, so a new touch does not take over the id of
// one that has just ended.
std::int32_t g_nextTouchPointerId = 2;

// Converts a 16.16 fixed-point number to the nearest whole pixel, halves going away from zero:
// 98304 / 65536 is 1.5 and becomes 2.
std::int32_t fromFixed1616(xcb_input_fp1616_t value) {
    return static_cast<std::int32_t>(std::lround(static_cast<double>(value) / 65536.0));
}

void handleFocus(const xcb_focus_in_event_t& e) {
    Window* window = detail::findRegisteredWindow(e.event);
    if (!window) return;
    // Grabs, such as those behind a window manager's keyboard shortcuts, produce focus events
    // although the user has not moved to another window.
    if (e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB ||
        e.mode == XCB_NOTIFY_MODE_WHILE_GRABBED) {
        return;
    }
    // Only these details count as the window itself gaining or losing focus. Inferior, for one,
    // means focus moved between the window and its own child, and the virtual kinds mean it merely
    // passed through the window.
    if (e.detail != XCB_NOTIFY_DETAIL_ANCESTOR && e.detail != XCB_NOTIFY_DETAIL_NONLINEAR &&
        e.detail != XCB_NOTIFY_DETAIL_NONE) {
        return;
    }
    const bool focusIn = (e.response_type & 0x7F) == XCB_FOCUS_IN;
    detail::WindowAccess::focused(*window) = focusIn;
    auto& platform = detail::WindowAccess::platform(*window);
    if (focusIn) {
        detail::setInputContextFocus(platform.inputContext, true);
    } else {
        // Keys held now will be released in some other window, so their release events do not
        // arrive here. Left marked, they would make their next press look like a repeat.
        detail::WindowAccess::keyDown(*window).fill(false);
        NativeInputIdentity identity;
        identity.source = 1;
        identity.timestamp = nativeInputTimestampMilliseconds();
        if (X11TextInputState* state = platform.textInputState) {
            // Drops a half-typed compose sequence, so that it does not combine with the first key
            // typed after focus returns.
            state->compose.reset();
            if (platform.inputContext) {
                state->identity = identity;
                state->translator.beginLookupCycle();
                // Losing focus ends a running composition. Text handed back by the reset goes in
                // first, the Done sample then closes the composition, and finishing the cycle
                // comes last, so the text is queued ahead of the end of the composition.
                if (auto text = detail::resetInputContext(platform.inputContext)) {
                    detail::appendEvents(*state, state->translator.translateLookupText(std::move(*text), identity));
                }
                x11_input::CompositionSample done;
                done.kind = x11_input::CompositionSample::Done;
                done.identity = identity;
                detail::appendEvents(*state, state->translator.translate(done));
                detail::appendEvents(*state, state->translator.finishLookupCycle(identity));
                detail::publishPendingTextInput(*window, *state);
                window = detail::findRegisteredWindow(e.event);
                if (!window) return;
                // The text state is fetched again because publishing may have replaced or removed
                // it, and only a live translator is reset.
                if (X11TextInputState* live = detail::WindowAccess::platform(*window).textInputState) {
                    live->translator.reset();
                }
            }
        }
        // Focus is taken from the context only after it was reset. The platform data is looked up
        // anew, since window may have been reassigned above.
        detail::setInputContextFocus(detail::WindowAccess::platform(*window).inputContext, false);
    }
    if (!detail::WindowAccess::focused(*window)) detail::WindowAccess::lastMousePosition(*window).reset();
    InputFocusEvent focus;
    focus.focused = focusIn;
    focus.identity.window = e.event;
    focus.identity.source = 0;
    focus.identity.timestamp = nativeInputTimestampMilliseconds();
    window->publish(focus);
}

// Client messages and property notifications may carry input-method protocol traffic. Returns true
// when the input method consumed the event.
bool preFilterForInputMethod(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7F;
    auto* display = static_cast<Display*>(x11::getDisplay());
    if (!display) return false;
    XEvent xevent;
    std::memset(&xevent, 0, sizeof(xevent));
    NativeInputIdentity identity;
    identity.source = 1;
    if (type == XCB_CLIENT_MESSAGE) {
        const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(event);
        XClientMessageEvent& m = xevent.xclient;
        m.type = ClientMessage;
        m.serial = e.sequence;
        m.send_event = (e.response_type & 0x80) != 0;
        m.display = display;
        m.window = e.window;
        m.message_type = e.type;
        m.format = e.format;
        // The format gives the item width, and twenty bytes, ten shorts or five 32-bit items fill
        // the same message. Xlib keeps 32-bit items in longs, which are 64 bits wide on common
        // 64-bit Linux, so they are widened one by one; a plain byte copy would pack two items
        // into one long.
        if (e.format == 8) std::memcpy(m.data.b, e.data.data8, 20);
        else if (e.format == 16) for (int i = 0; i < 10; ++i) m.data.s[i] = static_cast<short>(e.data.data16[i]);
        else for (int i = 0; i < 5; ++i) m.data.l[i] = static_cast<long>(e.data.data32[i]);
        // Client messages carry no time of their own, so the local clock supplies one; property
        // events bring the server's.
        identity.timestamp = nativeInputTimestampMilliseconds();
    } else {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        XPropertyEvent& p = xevent.xproperty;
        p.type = PropertyNotify;
        p.serial = e.sequence;
        p.send_event = (e.response_type & 0x80) != 0;
        p.display = display;
        p.window = e.window;
        p.atom = e.atom;
        p.time = e.time;
        p.state = e.state;
        identity.timestamp = static_cast<double>(e.time);
    }
    std::vector<X11TextInputState*> states;
    // The input method's traffic need not name the window it will affect, so a lookup cycle is
    // opened on every window that has both a text state and a context. The states are remembered
    // so that the same ones are finished after filtering.
    for (const auto& [id, window] : detail::registeredWindows()) {
        auto& platform = detail::WindowAccess::platform(*window);
        if (!platform.textInputState || !platform.inputContext) continue;
        platform.textInputState->identity = identity;
        platform.textInputState->translator.beginLookupCycle();
        states.push_back(platform.textInputState);
    }
    // With no input context open there is nobody to offer the event to, and it goes on to normal
    // dispatch.
    if (states.empty()) return false;
    const bool filtered = filterThroughInputMethod(xevent);
    for (X11TextInputState* state : states) {
        // States of windows destroyed meanwhile are gone; only live ones are finished.
        bool live = false;
        // The remembered pointers may dangle, so each is only compared with those of registered
        // windows and dereferenced after a match. The registry is searched anew for each state,
        // because publishing for one window can destroy the next.
        for (const auto& [id, window] : detail::registeredWindows()) {
            if (detail::WindowAccess::platform(*window).textInputState == state) live = true;
        }
        if (!live) continue;
        detail::appendEvents(*state, state->translator.finishLookupCycle(state->identity));
        if (state->window) detail::publishPendingTextInput(*state->window, *state);
    }
    return filtered;
}

void handleEvent(const xcb_generic_event_t& event) {
    // Masking the top bit lets events sent by other clients be dispatched like those from the
    // server.
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE || type == XCB_PROPERTY_NOTIFY) {
        if (preFilterForInputMethod(event)) {
            // A consumed event goes no further, neither to the clipboard nor to a window. The
            // flush sends any requests that filtering left queued.
            x11::flush();
            return;
        }
    }
    switch (type) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        handleKey(reinterpret_cast<const xcb_key_press_event_t&>(event));
        break;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
        handleButton(reinterpret_cast<const xcb_button_press_event_t&>(event));
        break;
    case XCB_MOTION_NOTIFY:
        handleMotion(reinterpret_cast<const xcb_motion_notify_event_t&>(event));
        break;
    case XCB_LEAVE_NOTIFY:
        handleLeave(reinterpret_cast<const xcb_leave_notify_event_t&>(event));
        break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
        handleFocus(reinterpret_cast<const xcb_focus_in_event_t&>(event));
        break;
    case XCB_EXPOSE: {
        const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
        Window* window = detail::findRegisteredWindow(e.window);
        if (!window) break;
        // An expose event describes only the uncovered rectangle, so the full size is asked for by
        // window id. The stored extent is updated before the event that carries it.
        detail::WindowAccess::extent(*window) = x11::getExtent(e.window);
        window->publish(ResizeWindowEvent{detail::WindowAccess::extent(*window)});
        break;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: {
        // Both carry the window in the same place.
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (Window* window = detail::findRegisteredWindow(e.window)) handleWindowState(*window, e.window, false);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        Window* window = detail::findRegisteredWindow(e.window);
        if (!window) break;
        // The coordinates in a configure event can be relative to the window manager's frame
        // instead of the screen, so the position is asked for by window id.
        detail::WindowAccess::position(*window) = x11::getPosition(e.window);
        window->publish(MoveWindowEvent{detail::WindowAccess::position(*window)});
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // The clipboard code has the first claim on property changes; one that it takes is not
        // examined as window state.
        if (x11::handleClipboardPropertyNotify(e)) break;
        Window* window = detail::findRegisteredWindow(e.window);
        if (!window) break;
        switch (x11::getChangedPropertyID(e)) {
        case x11::WindowStateProperty: handleWindowState(*window, e.window, true); break;
        // Only the stored frame inset is refreshed; no event goes out from here.
        case x11::FrameExtentsProperty: detail::WindowAccess::frameInset(*window) = x11::getFrameExtents(e.window); break;
        default: break;
        }
        break;
    }
    case XCB_SELECTION_REQUEST:
        x11::handleSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
    case XCB_SELECTION_NOTIFY:
        x11::handleSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
        break;
    case XCB_CLIENT_MESSAGE: {
        const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(event);
        Window* window = detail::findRegisteredWindow(e.window);
        if (window && x11::isCloseMessage(e)) detail::handleUserCloseRequest(*window);
        break;
    }
    case XCB_GE_GENERIC: {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        xcb_connection_t* c = x11::getConnection();
        const xcb_query_extension_reply_t* input = c != nullptr ? xcb_get_extension_data(c, &xcb_input_id) : nullptr;
        // The server assigns extension opcodes at run time, so a generic event can be recognised
        // only by comparing it with the opcode queried for XInput. Without the extension the event
        // is ignored.
        if (input == nullptr || input->present == 0 || generic.extension != input->major_opcode) break;
        if (generic.event_type == XCB_INPUT_TOUCH_BEGIN || generic.event_type == XCB_INPUT_TOUCH_UPDATE ||
            generic.event_type == XCB_INPUT_TOUCH_END) {
            // Touch begin, update and end share one layout, so the begin type serves for all three
            // and event_type tells them apart.
            detail::handleTouchEvent(reinterpret_cast<const xcb_input_touch_begin_event_t&>(event));
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

namespace detail {

// A touch becomes a touch pointer in window pixels: down, moves while held, then up.
void handleTouchEvent(const xcb_input_touch_begin_event_t& e) {
    Window* window = findRegisteredWindow(e.event);
    if (!window) return;
    const bool begin = e.event_type == XCB_INPUT_TOUCH_BEGIN;
    const bool ends = e.event_type == XCB_INPUT_TOUCH_END;
    // This lookup creates an empty entry when the window has none, which is why the early return
    // below erases it again for an unknown touch.
    WindowTouches& touches = g_touches[e.event];
    auto known = touches.touches.find(e.detail);
    if (known == touches.touches.end()) {
        if (!begin) {
            if (touches.touches.empty()) g_touches.erase(e.event);
            return; // a touch that began before the window knew of it
        }
        // Must run before the insertion: a touch is the primary one exactly when the window holds
        // no other at its start.
        if (touches.touches.empty()) touches.primary = e.detail;
        known = touches.touches.emplace(e.detail, g_nextTouchPointerId++).first;
    } else if (begin) {
        return; // already down
    }
    PointerButtonEvent record;
    record.x = fromFixed1616(e.event_x);
    record.y = fromFixed1616(e.event_y);
    record.screenX = fromFixed1616(e.root_x);
    record.screenY = fromFixed1616(e.root_y);
    // A held touch reports bit 1, the same bit as the left mouse button, and its end reports no
    // buttons.
    record.buttons = ends ? 0u : 1u;
    record.modifiers = modifiersOf(static_cast<std::uint16_t>(e.mods.effective & 0xFFFF));
    record.identity = pointerIdentity(e.event, e.time);
    record.pointerId = known->second;
    record.pointerType = kPointerTypeTouch;
    record.primary = touches.primary == e.detail;
    record.width = 1.0;
    record.height = 1.0;
    record.pressure = ends ? 0.0 : 0.5; // the pressure of a touch without its own, as browsers give it
    // The bookkeeping is finished before the record is published, so listeners run with the touch
    // already gone. known and touches may be invalid after this block, so the pointer id and
    // primary flag had to be copied into the record above.
    if (ends) {
        touches.touches.erase(known);
        if (touches.primary == e.detail) touches.primary.reset();
        if (touches.touches.empty()) g_touches.erase(e.event);
    }
    if (e.event_type == XCB_INPUT_TOUCH_UPDATE) {
        // An update is passed on as the move part of the record, so it is published as a move and
        // not as a button change.
        window->injectInputEvent(static_cast<const PointerMoveEvent&>(record));
        return;
    }
    record.state = begin ? kPointerButtonPressed : kPointerButtonReleased;
    window->injectInputEvent(record);
}

// Maps the key's symbol in the layout to a key number, or to nothing if the symbol is not listed,
// which makes handleKey fall back to the physical position.
std::optional<KeyCode> convertKey(std::uint8_t keyCode, std::uint16_t state) {
    std::uint32_t sym = x11::getKeySym(keyCode);
    // A keypad key means what Num Lock makes of it: a digit, or a navigation key.
    if (sym >= XK_KP_Space && sym <= XK_KP_9) {
        // The state decides between the two meanings of a keypad key: if the lookup gives XK_KP_7
        // the result is 0x67, and if it gives XK_KP_Home the result is 0x24. A lookup of zero
        // keeps the first symbol.
        if (const std::uint32_t translated = x11::lookupKeySym(keyCode, state); translated != 0) sym = translated;
    }
    auto k = [](std::int32_t v) { return std::optional<KeyCode>(static_cast<KeyCode>(v)); };
    if (sym == XK_space) return k(0x20);
    // Digits, letters, keypad digits and function keys run consecutively in both numberings, so an
    // offset is enough. Both letter cases give one number: XK_q is 16 past XK_a and XK_Q 16 past
    // XK_A, so each gives 0x51.
    if (sym >= XK_0 && sym <= XK_9) return k(0x30 + static_cast<std::int32_t>(sym - XK_0));
    if (sym >= XK_A && sym <= XK_Z) return k(0x41 + static_cast<std::int32_t>(sym - XK_A));
    if (sym >= XK_a && sym <= XK_z) return k(0x41 + static_cast<std::int32_t>(sym - XK_a));
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return k(0x60 + static_cast<std::int32_t>(sym - XK_KP_0));
    if (sym >= XK_F1 && sym <= XK_F12) return k(0x70 + static_cast<std::int32_t>(sym - XK_F1));
    switch (sym) {
    case XK_BackSpace: return k(0x08);
    case XK_Tab: return k(0x09);
    case XK_Clear: return k(0x0C);
    case XK_Return: case XK_KP_Enter: return k(0x0D);
    case XK_Pause: return k(0x13);
    case XK_Scroll_Lock: return k(0x91);
    case XK_Escape: return k(0x1B);
    case XK_Home: return k(0x24);
    case XK_Left: return k(0x25);
    case XK_Up: return k(0x26);
    case XK_Right: return k(0x27);
    case XK_Down: return k(0x28);
    case XK_Prior: return k(0x21);
    case XK_Next: return k(0x22);
    case XK_End: return k(0x23);
    case XK_Print: return k(0x2C);
    case XK_Insert: return k(0x2D);
    case XK_Num_Lock: return k(0x90);
    // Without Num Lock the keypad digits are navigation keys, and browsers name them so.
    case XK_KP_Insert: return k(0x2D);
    case XK_KP_End: return k(0x23);
    case XK_KP_Down: return k(0x28);
    case XK_KP_Next: return k(0x22);
    case XK_KP_Left: return k(0x25);
    // The middle keypad key without Num Lock, which has no direction and shares its number with
    // Clear.
    case XK_KP_Begin: return k(0x0C);
    case XK_KP_Right: return k(0x27);
    case XK_KP_Home: return k(0x24);
    case XK_KP_Up: return k(0x26);
    case XK_KP_Prior: return k(0x21);
    case XK_KP_Delete: case XK_Delete: return k(0x2E);
    case XK_KP_Multiply: return k(0x6A);
    case XK_KP_Add: return k(0x6B);
    case XK_KP_Separator: return k(0x6C);
    case XK_KP_Subtract: return k(0x6D);
    case XK_KP_Decimal: return k(0x6E);
    case XK_KP_Divide: return k(0x6F);
    case XK_Shift_L: return k(0xA0);
    case XK_Shift_R: return k(0xA1);
    case XK_Control_L: return k(0xA2);
    case XK_Control_R: return k(0xA3);
    case XK_Caps_Lock: return k(0x14);
    case XK_Alt_L: return k(0xA4);
    case XK_Alt_R: return k(0xA5);
    case XK_Super_L: case XK_Hyper_L: return k(0x5B);
    case XK_Super_R: case XK_Hyper_R: return k(0x5C);
    default: return std::nullopt;
    }
}

std::string_view webCodeFromXkbRow(std::string_view name, std::string_view prefix,
                                   const std::array<std::string_view, 12>& row) {
    // Accepts exactly the prefix and two digits from 01 to 12; anything else gives an empty
    // result, which tells the caller to try the next row. For AD03 the column is 3, so entry 2 is
    // taken, KeyE.
    if (name.size() != 4 || name.substr(0, 2) != prefix) return {};
    const char a = name[2];
    const char b = name[3];
    if (a < '0' || a > '9' || b < '0' || b > '9') return {};
    const int n = (a - '0') * 10 + (b - '0');
    if (n < 1 || n > 12) return {};
    return row[static_cast<std::size_t>(n - 1)];
}

std::string_view webCodeFromXkbName(std::string_view name) {
    // Listed names come first, then the rows, then the keypad digits. A name that none of them
    // knows becomes Unidentified, the web's own code for such keys, so the result is not empty.
    for (const NamedCode& entry : kXkbNames) {
        if (entry.name == name) return entry.code;
    }
    for (const auto& [prefix, row] : {std::pair{std::string_view("AE"), &kRowAE}, std::pair{std::string_view("AD"), &kRowAD},
                                      std::pair{std::string_view("AC"), &kRowAC}, std::pair{std::string_view("AB"), &kRowAB},
                                      std::pair{std::string_view("FK"), &kRowFK}}) {
        const std::string_view code = webCodeFromXkbRow(name, prefix, *row);
        if (!code.empty()) return code;
    }
    if (name.size() == 3 && name.substr(0, 2) == "KP" && name[2] >= '0' && name[2] <= '9') {
        return kNumpadDigits[name[2] - '0'];
    }
    return "Unidentified";
}

KeyCode keyCodeFromWebCode(std::string_view code) {
    // Matches only when exactly one character follows the prefix. Numpad5 therefore becomes 0x65
    // here, while NumpadEnter falls through to the table.
    auto suffix = [&](std::string_view prefix) -> std::optional<char> {
        if (code.size() == prefix.size() + 1 && code.substr(0, prefix.size()) == prefix) return code.back();
        return std::nullopt;
    };
    if (auto c = suffix("Key"); c && *c >= 'A' && *c <= 'Z') return static_cast<KeyCode>(0x41 + (*c - 'A'));
    if (auto c = suffix("Digit"); c && *c >= '0' && *c <= '9') return static_cast<KeyCode>(0x30 + (*c - '0'));
    if (auto c = suffix("Numpad"); c && *c >= '0' && *c <= '9') return static_cast<KeyCode>(0x60 + (*c - '0'));
    for (const NamedKey& entry : kNamedKeys) {
        if (entry.code == code) return static_cast<KeyCode>(entry.key);
    }
    // Parses F1 to F12 as a decimal number: F12 gives 0x70 + 12 - 1, which is 0x7B. A leading
    // zero, as in F05, is refused, and so is a number above 12.
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        int n = 0;
        for (const char c : code.substr(1)) {
            if (c < '0' || c > '9') return kNoKey;
            n = n * 10 + (c - '0');
        }
        if (code[1] != '0' && n >= 1 && n <= 12) return static_cast<KeyCode>(0x70 + n - 1);
    }
    return kNoKey;
}

Window::State getState(std::uint32_t windowId) {
    // An unmapped window counts as minimized whatever its state property says, but this is asked
    // only for registered windows. Next the property decides, with minimized ahead of maximized,
    // so a maximized window that is iconified reports Minimized.
    if (findRegisteredWindow(windowId) && x11::isUnmapped(windowId)) return Window::State::Minimized;
    const x11::WindowStates states = x11::getWindowStates(windowId);
    if (states.empty()) return Window::State::Normal;
    if (x11::isMinimized(states)) return Window::State::Minimized;
    if (x11::isMaximized(states)) return Window::State::Maximized;
    return Window::State::Normal;
}

} // namespace detail

// Returns the number of X events handled plus the result of pumping injected events. Text input is
// prepared for the windows before the queue is read, so that the first key event already finds its
// input context.
int pollEvents() {
    if (linux_desktop::usesWayland()) return detail::SdlWindow::poll();
    if (detail::SdlWindow::quitRequested()) {
        // A quit request reaches each window as a close. A window that listens for the close event
        // decides for itself; one without a listener is destroyed. The loop goes by id because
        // either step can remove other windows.
        for (const std::uint32_t id : detail::registeredWindowIds()) {
            Window* window = detail::findRegisteredWindow(id);
            if (!window) continue;
            if (window->contains<CloseWindowEvent>()) window->publish(CloseWindowEvent{});
            else window->_destroy();
        }
    }
    detail::runInputMethodDestroyedStep();
    for (const std::uint32_t id : detail::registeredWindowIds()) {
        Window* window = detail::findRegisteredWindow(id);
        if (!window) continue;
        auto& platform = detail::WindowAccess::platform(*window);
        // Remembered before initialisation, so that a context created in this round can be told
        // from one that existed before.
        const bool hadContext = platform.inputContext != nullptr;
        detail::initializeTextInput(platform);
        detail::bindTextInputState(*window);
        detail::runInputMethodDestroyedStep();
        window = detail::findRegisteredWindow(id);
        if (!window) continue;
        auto& live = detail::WindowAccess::platform(*window);
        // The focus event of an already focused window came before its new context existed, so the
        // context has to be told here; otherwise it would stay unfocused until the window next
        // gained focus.
        if (!hadContext && live.inputContext && detail::WindowAccess::focused(*window)) {
            detail::setInputContextFocus(live.inputContext, true);
            detail::runInputMethodDestroyedStep();
        }
    }
    // Without an X connection there is no queue to read, but keyboard layouts and injected events
    // are still served.
    if (!x11::getConnection()) {
        refreshLinuxKeyboardLayouts();
        return static_cast<int>(pumpInjectedEvents());
    }
    x11::pumpClipboardRequests();
    // Sends the requests queued so far before the queue is read, so the server can act on them
    // while events are being handled.
    x11::flush();
    int count = 0;
    for (x11::OwnedEvent event = x11::pollForEvent(); event; event = x11::pollForEvent()) {
        handleEvent(*event);
        // Flushing after each event sends replies, such as answers to selection requests, at once
        // instead of after the whole queue is drained.
        x11::flush();
        ++count;
    }
    refreshLinuxKeyboardLayouts(); // after the poll, which tells it of keyboard changes
    x11::pumpClipboardRequests();
    return count + static_cast<int>(pumpInjectedEvents());
}

} // namespace os
