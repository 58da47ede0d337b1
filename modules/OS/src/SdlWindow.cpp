/*
 * Turns SDL's event queue into records injected into the Window each event belongs to, using a
 * table from SDL window id to per-window input state. poll pumps SDL, drains the queue in two
 * passes and routes events through dispatch to the handlers; at the end it settles held key
 * presses, pending composition ends and close requests. Deliveries run application code that may
 * remove a window, so ids are carried across them and entries are looked up again. create adds an
 * entry and destroy removes it, and the first and last entry also install and clear the key
 * filter. waitForEvents sleeps between polls on the Wayland connection and a wake descriptor.
 */
#include "SdlWindow.h"

#include "EventWaitInternal.h"

#include "WindowInternal.h"
#include "os/InjectedInput.h"
#include "os/InputClock.h"
#include "os/KeyboardLayouts.h"
#include "os/WebKeyCodes.h"
#include "os/X11TextComposition.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_video.h>

#include <wayland-client-core.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

// The Wayland back end: SDL3 owns the native window and its event queue; every frame the queued SDL
// events become the same window events and input records the X11 back end produces. Main thread only.

namespace os::detail {

namespace {

// Input state that must outlive a single event. An entry lives from create to destroy, and its
// defaults describe a window without focus, held keys or composition.
struct Entry {
    // Not owned. rebind must replace it when another Window object takes over the native window,
    // since deliveries go through this pointer.
    Window* window = nullptr;
    bool textInputEnabled = false;
    bool composing = false;
    // Set by an empty editing text while composing. A commit or a new editing text may still
    // follow in the batch, so the end is only sent when poll finishes.
    bool compositionEndPending = false;
    // Gives text the identity of the press that produced it; a release or the loss of focus clears
    // it.
    std::optional<NativeInputIdentity> lastKeyDownIdentity;
    // A press waits for the next event, so text of the same batch can still correct its key.
    std::optional<KeyboardEvent> pendingKey;
    // Filled only where handleText corrects a press. The next press of the code, its release or a
    // focus loss removes the pair.
    std::unordered_map<std::string, std::string> keysByCode; // code -> key a release must repeat
    // Mask with the bits of buttonBit. Motion events overwrite it from SDL's own state, and wheel
    // records reuse it.
    std::uint32_t buttons = 0;
    // Acted on after the queue is drained, so a window is not closed before its earlier input has
    // been delivered.
    bool closeRequested = false;
    // Fingers on the window and their pointer ids; the first finger of a touch is the primary one.
    std::unordered_map<SDL_FingerID, std::int32_t> fingers;
    // Empty once the primary finger lifts, even if others stay down; a new one is chosen only when
    // a finger lands on an untouched window.
    std::optional<SDL_FingerID> primaryFinger;
    // Counts up for each new finger and is not wound back, so a finger that returns gets a new id.
    std::int32_t nextPointerId = 2;
};

// A node-based map: adding windows keeps pointers to other entries valid, while erasing an entry
// ends the pointers to that one.
std::unordered_map<std::uint32_t, Entry>& registry() {
    static std::unordered_map<std::uint32_t, Entry> windows;
    return windows;
}

// Looked up again after every delivery: a handler may destroy or move the window.
Entry* findEntry(std::uint32_t id) {
    auto& windows = registry();
    const auto found = windows.find(id);
    return found == windows.end() ? nullptr : &found->second;
}

// For calls that make no sense on an unregistered window. Event handling uses findEntry instead,
// because there a missing entry is an ordinary outcome.
Entry& requireEntry(const Window& window) {
    Entry* entry = findEntry(window.getNativeData()->window);
    if (!entry) throw std::out_of_range("the window has no SDL back-end entry");
    return *entry;
}

SDL_Window* sdlOf(const Window& window) { return window.getNativeData()->sdlWindow; }

// The timestamp is the moment of handling, not the one SDL put on the event.
NativeInputIdentity freshIdentity(std::uint32_t id) {
    return NativeInputIdentity{id, 1, nativeInputTimestampMilliseconds(), {}};
}

// The key the scancode gives under the event's modifiers, not SDL's layout-neutral key-event key.
bool SDLCALL captureKey(void*, SDL_Event* event) {
    // SDL runs the filter as an event enters the queue, so the key is resolved with the layout in
    // force at that moment rather than when poll reads it.
    if (event->type == SDL_EVENT_KEY_DOWN || event->type == SDL_EVENT_KEY_UP) {
        // Passing false asks for the character the modifiers really give: on a US layout Shift
        // with the A key yields 'A', not 'a'. handleKey takes its character from this field.
        event->key.key = SDL_GetKeyFromScancode(event->key.scancode, event->key.mod, false);
    }
    // Returning false would drop the event from the queue.
    return true;
}

// Pixel size over logical size per axis; 1 for an axis without a logical size.
glm::vec2 scale(SDL_Window* window) {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    // For example, 800 logical units shown on 1200 pixels give 1.5. The test also avoids a
    // division by zero when SDL reports no size.
    return {w > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f,
            h > 0 ? static_cast<float>(ph) / static_cast<float>(h) : 1.0f};
}

std::int32_t scaled(float value, float factor) {
    // Truncates toward zero: 10.5 at factor 1.5 is 15.75 and becomes 15, while -0.5 becomes 0.
    const double v = std::trunc(static_cast<double>(value) * factor);
    // The negated comparison is also true for NaN, which then becomes 0; other values caught here
    // are pinned to the minimum.
    if (!(v > INT32_MIN)) return v != v ? 0 : INT32_MIN;
    // The upper bound is tested before the cast, because converting an out-of-range double to an
    // integer is undefined.
    return v >= INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v);
}

using x11_input::utf16FromUtf8;

// The scalar of a text that is exactly one character; 0 otherwise.
std::uint32_t singleScalar(std::u16string_view text) {
    if (text.size() == 1) return text[0];
    if (text.size() == 2 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        // For D83D DE00 this is 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
        return (static_cast<std::uint32_t>(text[0]) - 0xD800) * 0x400 + (text[1] - 0xDC00) + 0x10000;
    }
    return 0;
}

// Maps by physical position, not by layout: SDL scancodes follow the USB keyboard numbering, so
// the same key gives the same code on every layout.
KeyCode keyCodeFromScancode(SDL_Scancode scancode) {
    const int s = static_cast<int>(scancode);
    // Letters are consecutive in both numberings: scancode 4 becomes 65, the code of 'A', and 29
    // becomes 90, that of 'Z'.
    if (s >= 4 && s <= 29) return static_cast<KeyCode>(s + 61);
    // Digits 1 to 9 become 49 to 57. Zero follows nine on the USB side, so it needs its own case
    // below.
    if (s >= 30 && s <= 38) return static_cast<KeyCode>(s + 19);
    // F1 to F12 become 112 to 123.
    if (s >= 58 && s <= 69) return static_cast<KeyCode>(s + 54);
    // Keypad 1 to 9 become 97 to 105; keypad 0 comes after them in the scancodes and is a separate
    // case.
    if (s >= 89 && s <= 97) return static_cast<KeyCode>(s + 8);
    switch (s) {
    case 39: return KeyCode::Digit0;
    case 40: return KeyCode::Enter;
    case 41: return KeyCode::Escape;
    case 42: return KeyCode::Backspace;
    case 43: return KeyCode::Tab;
    case 44: return KeyCode::Space;
    case 57: return KeyCode::CapsLock;
    case 70: return KeyCode::PrintScreen;
    case 71: return KeyCode::ScrollLock;
    case 72: return KeyCode::Pause;
    case 73: return KeyCode::Insert;
    case 74: return KeyCode::Home;
    case 75: return KeyCode::PageUp;
    case 76: return KeyCode::Delete;
    case 77: return KeyCode::End;
    case 78: return KeyCode::PageDown;
    case 79: return KeyCode::ArrowRight;
    case 80: return KeyCode::ArrowLeft;
    case 81: return KeyCode::ArrowDown;
    case 82: return KeyCode::ArrowUp;
    case 83: return KeyCode::NumLock;
    case 84: return KeyCode::NumpadDivide;
    case 85: return KeyCode::NumpadMultiply;
    case 86: return KeyCode::NumpadSubtract;
    case 87: return KeyCode::NumpadAdd;
    // Both Enter keys share this key code; codeFromScancode tells them apart by the scancode.
    case 88: return KeyCode::Enter;
    case 98: return KeyCode::Numpad0;
    case 99: return KeyCode::NumpadDecimal;
    case 101: return KeyCode::ContextMenu;
    case 224: return KeyCode::ControlLeft;
    case 225: return KeyCode::ShiftLeft;
    case 226: return KeyCode::AltLeft;
    case 227: return KeyCode::MetaLeft;
    case 228: return KeyCode::ControlRight;
    case 229: return KeyCode::ShiftRight;
    case 230: return KeyCode::AltRight;
    case 231: return KeyCode::MetaRight;
    // Punctuation ends here as well. Such a key still gets its code from the scancode and its key
    // from the character.
    default: return KeyCode::None;
    }
}

// Punctuation has no key code of its own; its code comes from the scancode.
std::string_view codeFromScancode(SDL_Scancode scancode, KeyCode keyCode) {
    switch (static_cast<int>(scancode)) {
    case 45: return "Minus";
    case 46: return "Equal";
    case 47: return "BracketLeft";
    case 48: return "BracketRight";
    case 49: return "Backslash";
    case 51: return "Semicolon";
    case 52: return "Quote";
    case 53: return "Backquote";
    case 54: return "Comma";
    case 55: return "Period";
    case 56: return "Slash";
    // Tested by scancode before the fallback, which sees only KeyCode::Enter and could not tell
    // the keypad key from the main one.
    case 88: return "NumpadEnter";
    case 100: return "IntlBackslash";
    default: return webKeyboardCode(keyCode);
    }
}

InputModifiers modifiersFrom(SDL_Keymod mod) {
    // Each mask joins the left and right bits of one modifier, in the order control, shift, alt,
    // meta. A state of 0x0041, left control with left shift, sets the first two fields.
    return InputModifiers{(mod & 0x00C0) != 0, (mod & 0x0003) != 0, (mod & 0x0300) != 0, (mod & 0x0C00) != 0};
}

// The bits follow the web's buttons mask, where right is 2 and middle is 4. SDL numbers middle
// before right, so shifting by the button number would swap them.
std::uint32_t buttonBit(std::uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_X1: return 8;
    case SDL_BUTTON_X2: return 16;
    default: return 0;
    }
}

// Must give the same bits as buttonBit, since both feed Entry::buttons.
std::uint32_t buttonsFromState(SDL_MouseButtonFlags state) {
    std::uint32_t buttons = 0;
    if (state & SDL_BUTTON_LMASK) buttons |= 1;
    if (state & SDL_BUTTON_RMASK) buttons |= 2;
    if (state & SDL_BUTTON_MMASK) buttons |= 4;
    if (state & SDL_BUTTON_X1MASK) buttons |= 8;
    if (state & SDL_BUTTON_X2MASK) buttons |= 16;
    return buttons;
}

// Rapid clicks keep counting in SDL; records know single and double clicks only, so a run of clicks
// reads as pairs: 1, 2, 1, 2, ...
std::uint8_t clickCountFrom(std::uint8_t clicks) {
    // Without this case zero would pass the even test below and read as a double click.
    if (clicks == 0) return 1;
    return (clicks % 2 == 0) ? 2 : 1;
}

// Delivers the held press, if there is one. The handler may destroy the window, so callers must
// look the entry up again afterwards.
void flushKey(std::uint32_t id) {
    Entry* entry = findEntry(id);
    if (!entry || !entry->pendingKey) return;
    // The press is taken out and the slot emptied before delivery, so a nested call cannot send it
    // twice and nothing is read from an entry the handler removed.
    KeyboardEvent event = std::move(*entry->pendingKey);
    entry->pendingKey.reset();
    entry->window->injectInputEvent(event);
}

// May be called at any time: without an open composition it only clears the pending mark. The
// flags change before the delivery, so a nested call sends no second end.
void endComposition(std::uint32_t id, const NativeInputIdentity& identity) {
    Entry* entry = findEntry(id);
    if (!entry) return;
    entry->compositionEndPending = false;
    if (!entry->composing) return;
    entry->composing = false;
    entry->window->injectInputEvent(TextCompositionEvent{TextCompositionPhase::Ended, {}, -1, identity});
}

// The caller has checked that the entry exists. After a delivery, entry and window may be
// dangling, so each case either stops there or looks the entry up again.
void handleWindowEvent(std::uint32_t id, const SDL_Event& event) {
    Entry* entry = findEntry(id);
    Window& window = *entry->window;
    SDL_Window* sdl = sdlOf(window);
    switch (event.type) {
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: {
        glm::ivec2 pixels{0, 0};
        SDL_GetWindowSizeInPixels(sdl, &pixels.x, &pixels.y);
        // Stored before publishing and without regard to listeners, so a resize handler already
        // reads the new extent from the window.
        WindowAccess::extent(window) = pixels;
        if (window.contains<ResizeWindowEvent>()) window.publish(ResizeWindowEvent{pixels});
        break;
    }
    case SDL_EVENT_WINDOW_MINIMIZED:
        WindowAccess::state(window) = Window::State::Minimized;
        window.publish(WindowVisibilityEvent{true});
        break;
    case SDL_EVENT_WINDOW_MAXIMIZED:
        WindowAccess::state(window) = Window::State::Maximized;
        window.publish(WindowVisibilityEvent{false});
        break;
    case SDL_EVENT_WINDOW_RESTORED:
        WindowAccess::state(window) = Window::State::Normal;
        window.publish(WindowVisibilityEvent{false});
        break;
    case SDL_EVENT_WINDOW_MOUSE_LEAVE:
        window.injectInputEvent(WindowPointerLeftEvent{freshIdentity(id)});
        break;
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
        // Set before the focus record goes out, so a handler that asks the window sees the new
        // state.
        WindowAccess::focused(window) = true;
        // SDL's text-input state follows the entry each time the focus returns.
        if (entry->textInputEnabled) SDL_StartTextInput(sdl);
        else SDL_StopTextInput(sdl);
        window.injectInputEvent(InputFocusEvent{true, freshIdentity(id)});
        break;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        WindowAccess::focused(window) = false;
        // Key and button state ends with the focus; otherwise later text could take the identity
        // of an old press, or a release the corrected key of one.
        entry->lastKeyDownIdentity.reset();
        entry->keysByCode.clear();
        entry->buttons = 0;
        // The composition ends before the focus loss is reported, and its handler may destroy the
        // window, hence the new lookup on the next line.
        endComposition(id, freshIdentity(id));
        if (Entry* again = findEntry(id)) again->window->injectInputEvent(InputFocusEvent{false, freshIdentity(id)});
        break;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        handleUserCloseRequest(window);
        break;
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
        // Reads the current flag instead of trusting the event type, so several queued changes all
        // report the state the window has now.
        window.observePlatformFullscreen((SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN) != 0);
        break;
    default:
        break; // shown, hidden, exposed, moved, display and scale changes: nothing to report
    }
}

// Builds the record for a press or release. A release is delivered at once, while a press is
// parked in pendingKey for handleText to correct or flushKey to send.
void handleKey(std::uint32_t id, const SDL_KeyboardEvent& key) {
    Entry* entry = findEntry(id);
    const bool press = key.type == SDL_EVENT_KEY_DOWN;
    const KeyCode keyCode = keyCodeFromScancode(key.scancode);
    // SDL marks keys without a character with one of these two high bits: F1 is 0x4000003A and
    // fails the test, 'a' is 0x61 and passes.
    const bool hasCharacter = key.key != 0 && (key.key & 0x40000000u) == 0 && (key.key & 0x20000000u) == 0;
    KeyboardEvent event;
    event.state = press ? kKeyPressed : kKeyReleased;
    event.keyCode = keyCode;
    event.character = press && hasCharacter ? key.key : 0;
    event.repeated = key.repeat;
    event.code = std::string(codeFromScancode(key.scancode, keyCode));
    // The key names the character also on a release, as browsers report key-up events.
    event.key = webKeyboardKey(keyCode, hasCharacter ? key.key : 0);
    event.modifiers = modifiersFrom(key.mod);
    event.identity = freshIdentity(id);
    // Normalized before the code serves as a map key, so a press, its correction and its release
    // use the same string.
    event = normalizeWebKeyboardEvent(std::move(event));
    event.isComposing = entry->composing;
    if (press) {
        entry->lastKeyDownIdentity = event.identity;
        // A correction from an earlier press must not reach this one's release; handleText stores
        // a new pair if it corrects the key again.
        entry->keysByCode.erase(event.code);
        // Overwrites nothing: poll flushes the held press before it dispatches another key event.
        entry->pendingKey = std::move(event);
        return;
    }
    entry->lastKeyDownIdentity.reset();
    // If the press went out as "A" after correction while the release computes "a", the release
    // repeats "A", so both name the same key.
    if (const auto found = entry->keysByCode.find(event.code); found != entry->keysByCode.end()) {
        event.key = found->second;
        entry->keysByCode.erase(found);
    }
    entry->window->injectInputEvent(event);
}

// Text either commits an open composition or becomes character records. Before that it may correct
// the press still held, which then goes out ahead of the text.
void handleText(std::uint32_t id, const SDL_TextInputEvent& input) {
    Entry* entry = findEntry(id);
    const auto text = utf16FromUtf8(input.text ? std::string_view(input.text) : std::string_view());
    // Text dropped here leaves the press held; the next event or the end of poll sends it
    // unchanged.
    if (!text || !entry->textInputEnabled) return;
    // Copied by value, because the flush below may run a handler that removes the entry.
    const NativeInputIdentity identity = entry->lastKeyDownIdentity ? *entry->lastKeyDownIdentity : freshIdentity(id);
    // During a composition the text comes from the input method and says nothing about the key
    // itself.
    if (entry->pendingKey && !entry->composing) {
        KeyboardEvent& held = *entry->pendingKey;
        if (!held.modifiers.control && !held.modifiers.alt && !held.modifiers.meta) {
            const std::uint32_t c = singleScalar(*text);
            // Leaves out the control ranges 0 to 31 and 127 to 159, and also the 0 that
            // singleScalar gives for text of several characters.
            if (c > 31 && !(c >= 127 && c <= 159)) {
                const auto heldKey = utf16FromUtf8(held.key);
                // A named key such as Enter has several characters and gives 0 here.
                const std::uint32_t k = heldKey ? singleScalar(*heldKey) : 0;
                // Corrects only when the text is the upper-case form of the held key. With "a"
                // held and text "A", the upper-case symbol is 0x41, equal to c, so the key becomes
                // "A". With "a" held and text "á" nothing matches and the key stays.
                if (xkb_keysym_to_utf32(xkb_keysym_to_upper(xkb_utf32_to_keysym(k))) == c) {
                    std::string corrected = webKeyboardKey(KeyCode::None, c);
                    if (corrected != held.key) {
                        held.key = corrected;
                        entry->keysByCode[held.code] = std::move(corrected);
                    }
                }
            }
        }
    }
    // The press must precede the characters it produced.
    flushKey(id);
    entry = findEntry(id);
    if (!entry) return;
    if (entry->composing) {
        // The commit goes out before the end and replaces character records: committed text is not
        // sent a second time as single characters.
        entry->window->injectInputEvent(TextCompositionEvent{TextCompositionPhase::Committed, *text, -1, identity});
        endComposition(id, freshIdentity(id));
        return;
    }
    // One record per UTF-16 unit, so a character outside the basic plane arrives as two records
    // with the same identity. Each delivery may destroy the window, so the entry is looked up
    // every time.
    for (const char16_t unit : *text) {
        entry = findEntry(id);
        if (!entry) return;
        entry->window->injectInputEvent(InputCharacterEvent{unit, identity});
    }
}

void handleEditing(std::uint32_t id, const SDL_TextEditingEvent& editing) {
    Entry* entry = findEntry(id);
    const auto text = utf16FromUtf8(editing.text ? std::string_view(editing.text) : std::string_view());
    if (!text || !entry->textInputEnabled) return;
    if (text->empty()) {
        // Marks the end only if a composition is open; an empty text without one is ignored.
        entry->compositionEndPending = entry->composing;
        return;
    }
    entry->compositionEndPending = false;
    if (!entry->composing) {
        // Set before the delivery, so a handler that switches text input off finds an open
        // composition to end.
        entry->composing = true;
        entry->window->injectInputEvent(TextCompositionEvent{TextCompositionPhase::Started, {}, -1, freshIdentity(id)});
        entry = findEntry(id);
        if (!entry) return;
    }
    // SDL counts the caret in code points; records count UTF-16 units.
    std::int32_t offset = 0;
    // With an emoji followed by "a", three units in all, a start of 1 gives offset 2 and a start
    // of 2 gives 3. A start past the text stops at its length, and a negative one gives 0.
    for (std::int32_t points = 0; points < editing.start && static_cast<std::size_t>(offset) < text->size(); ++points) {
        const char16_t unit = (*text)[static_cast<std::size_t>(offset)];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && static_cast<std::size_t>(offset) + 1 < text->size();
        offset += pair ? 2 : 1;
    }
    entry->window->injectInputEvent(TextCompositionEvent{TextCompositionPhase::Updated, *text, offset, freshIdentity(id)});
}

// A finger becomes a touch pointer in window pixels: down, moves while held, then up or cancelled.
void handleFinger(std::uint32_t id, const SDL_TouchFingerEvent& finger, Uint32 type) {
    Entry* entry = findEntry(id);
    Window& window = *entry->window;
    SDL_Window* sdl = sdlOf(window);
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(sdl, &pw, &ph);
    const bool down = type == SDL_EVENT_FINGER_DOWN;
    auto known = entry->fingers.find(finger.fingerID);
    if (known == entry->fingers.end()) {
        if (!down) return; // a finger that went down before the window knew of it
        // Fingers that join later stay secondary, even after the first one lifts.
        if (entry->fingers.empty()) entry->primaryFinger = finger.fingerID;
        known = entry->fingers.emplace(finger.fingerID, entry->nextPointerId++).first;
    } else if (down) {
        return; // already down
    }
    const bool ends = type == SDL_EVENT_FINGER_UP || type == SDL_EVENT_FINGER_CANCELED;
    PointerButtonEvent record;
    // SDL gives finger positions as fractions of the window, so 0.25 on a window 1920 pixels wide
    // becomes 480.
    record.x = scaled(finger.x, static_cast<float>(pw));
    record.y = scaled(finger.y, static_cast<float>(ph));
    record.movementX = static_cast<double>(finger.dx) * pw;
    record.movementY = static_cast<double>(finger.dy) * ph;
    record.buttons = ends ? 0u : 1u;
    record.modifiers = modifiersFrom(SDL_GetModState());
    record.identity = freshIdentity(id);
    record.pointerId = known->second;
    record.pointerType = kPointerTypeTouch;
    record.primary = entry->primaryFinger == finger.fingerID;
    record.width = 1.0;
    record.height = 1.0;
    record.pressure = ends ? 0.0 : std::clamp(static_cast<double>(finger.pressure), 0.0, 1.0);
    if (ends) {
        // Removed before the delivery, since the handler may destroy the entry; the record already
        // holds the pointer id and the primary flag.
        entry->fingers.erase(known);
        if (entry->primaryFinger == finger.fingerID) entry->primaryFinger.reset();
    }
    if (type == SDL_EVENT_FINGER_MOTION) {
        // The cast hands over only the base part, so the record arrives as a move and not as a
        // button change.
        window.injectInputEvent(static_cast<const PointerMoveEvent&>(record));
        return;
    }
    record.state = down ? kPointerButtonPressed
                        : (type == SDL_EVENT_FINGER_CANCELED ? kPointerButtonCancelled : kPointerButtonReleased);
    window.injectInputEvent(record);
}

void handleMouse(std::uint32_t id, const SDL_Event& event) {
    // The mouse SDL makes of a finger: the finger itself arrives as a touch pointer, and the page
    // makes its compatibility mouse events from that.
    if ((event.type == SDL_EVENT_MOUSE_MOTION && event.motion.which == SDL_TOUCH_MOUSEID) ||
        ((event.type == SDL_EVENT_MOUSE_BUTTON_DOWN || event.type == SDL_EVENT_MOUSE_BUTTON_UP) &&
         event.button.which == SDL_TOUCH_MOUSEID))
        return;
    Entry* entry = findEntry(id);
    Window& window = *entry->window;
    SDL_Window* sdl = sdlOf(window);
    // SDL reports mouse positions in logical units; these factors turn them into window pixels, so
    // 100 at factor 1.5 becomes 150.
    const glm::vec2 f = scale(sdl);
    const InputModifiers modifiers = modifiersFrom(SDL_GetModState());
    switch (event.type) {
    case SDL_EVENT_MOUSE_MOTION: {
        // The event carries the full button state, which also restores the mask after a focus loss
        // cleared it during a drag.
        entry->buttons = buttonsFromState(event.motion.state);
        MouseMoveEvent move;
        move.x = scaled(event.motion.x, f.x);
        move.y = scaled(event.motion.y, f.y);
        // Movement keeps its fraction, unlike the position, so slow motion does not round away to
        // nothing.
        move.movementX = static_cast<double>(event.motion.xrel) * f.x;
        move.movementY = static_cast<double>(event.motion.yrel) * f.y;
        move.buttons = entry->buttons;
        move.modifiers = modifiers;
        move.pointerLocked = SDL_GetWindowRelativeMouseMode(sdl);
        move.identity = freshIdentity(id);
        window.injectInputEvent(move);
        break;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        static constexpr MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                                   MouseButton::X1, MouseButton::X2};
        // A button outside the five has no web meaning; records with it would be refused downstream.
        if (event.button.button < 1 || event.button.button > 5) break;
        const bool down = event.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        const std::uint32_t bit = buttonBit(event.button.button);
        // The mask changes before the record is filled: a press includes its own bit and a release
        // does not. With left held, pressing right gives 1 | 2 = 3, and releasing left then leaves
        // 2.
        if (down) entry->buttons |= bit;
        else entry->buttons &= ~bit;
        MouseButtonEvent button;
        button.state = down ? kMouseButtonPressed : kMouseButtonReleased;
        // The table follows SDL's numbering from 1, so button 3 reads index 2, Right. The range
        // check above keeps the index inside it.
        button.button = kButtons[event.button.button - 1];
        button.clickCount = clickCountFrom(event.button.clicks);
        button.x = scaled(event.button.x, f.x);
        button.y = scaled(event.button.y, f.y);
        button.buttons = entry->buttons;
        button.modifiers = modifiers;
        button.identity = freshIdentity(id);
        window.injectInputEvent(button);
        break;
    }
    case SDL_EVENT_MOUSE_WHEEL: {
        const SDL_MouseWheelEvent& w = event.wheel;
        // Undoes a flipped scroll direction for the deltas. SDL counts y upward while deltaY grows
        // downward, so one notch up gives -1 normally and +1 when flipped.
        const double s = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        MouseWheelEvent wheel;
        // One SDL event may move both axes. axis and step then describe the vertical part, while
        // the deltas below carry both.
        if (w.y != 0.0f) {
            wheel.axis = MouseWheel::Vertical;
            wheel.step = w.y;
        } else {
            wheel.axis = MouseWheel::Horizontal;
            wheel.step = w.x;
        }
        // A notch is Chromium's 120 pixels, as the X11 window layer gives it.
        const WheelDelta vertical = wheelDetentDelta(MouseWheel::Vertical, -static_cast<double>(w.y) * s);
        const WheelDelta horizontal = wheelDetentDelta(MouseWheel::Horizontal, static_cast<double>(w.x) * s);
        wheel.deltaX = horizontal.deltaX;
        wheel.deltaY = vertical.deltaY;
        wheel.deltaZ = 0.0;
        wheel.deltaMode = vertical.deltaMode;
        float mx = 0.0f, my = 0.0f;
        SDL_GetMouseState(&mx, &my);
        wheel.x = scaled(mx, f.x);
        wheel.y = scaled(my, f.y);
        wheel.buttons = entry->buttons;
        wheel.modifiers = modifiers;
        wheel.identity = freshIdentity(id);
        window.injectInputEvent(wheel);
        break;
    }
    default:
        break;
    }
}

// The window an event of the polled range belongs to; 0 for events that carry none.
std::uint32_t eventWindowId(const SDL_Event& event) {
    if (event.type >= SDL_EVENT_WINDOW_FIRST && event.type <= SDL_EVENT_WINDOW_LAST) return event.window.windowID;
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: return event.key.windowID;
    case SDL_EVENT_TEXT_EDITING: return event.edit.windowID;
    case SDL_EVENT_TEXT_INPUT: return event.text.windowID;
    case SDL_EVENT_MOUSE_MOTION: return event.motion.windowID;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: return event.button.windowID;
    case SDL_EVENT_MOUSE_WHEEL: return event.wheel.windowID;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION:
    case SDL_EVENT_FINGER_CANCELED: return event.tfinger.windowID;
    default: return 0;
    }
}

// The entry must exist when this is called, because the handlers use it without a check; poll
// tests that just before.
void dispatch(std::uint32_t id, const SDL_Event& event) {
    if (event.type >= SDL_EVENT_WINDOW_FIRST && event.type <= SDL_EVENT_WINDOW_LAST) {
        handleWindowEvent(id, event);
        return;
    }
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: handleKey(id, event.key); break;
    case SDL_EVENT_TEXT_INPUT: handleText(id, event.text); break;
    case SDL_EVENT_TEXT_EDITING: handleEditing(id, event.edit); break;
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL: handleMouse(id, event); break;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION:
    case SDL_EVENT_FINGER_CANCELED: handleFinger(id, event.tfinger, event.type); break;
    default: break;
    }
}

// Fails only when the display has no bounds, for instance after it was unplugged. A missing usable
// area falls back to the full bounds and an unknown mode to a refresh rate of 0.
std::optional<MonitorInfo> monitorRecord(SDL_DisplayID display) {
    SDL_Rect bounds{};
    if (!SDL_GetDisplayBounds(display, &bounds)) return std::nullopt;
    SDL_Rect usable{};
    if (!SDL_GetDisplayUsableBounds(display, &usable)) usable = bounds;
    MonitorInfo info;
    info.position = {bounds.x, bounds.y};
    info.extent = {bounds.w, bounds.h};
    info.workPosition = {usable.x, usable.y};
    info.workExtent = {usable.w, usable.h};
    info.contentScale = SDL_GetDisplayContentScale(display);
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(display);
    // Rounded to the nearest whole rate, so 59.94 becomes 60.
    info.refreshRate = mode ? static_cast<std::int32_t>(std::lroundf(mode->refresh_rate)) : 0;
    info.primary = display == SDL_GetPrimaryDisplay();
    return info;
}

} // namespace

void SdlWindow::create(Window& window, const Window* parent, glm::ivec2, glm::ivec2 extent, float alpha,
                       std::string_view caption) {
    if (parent) throw std::invalid_argument("Wayland child windows require an explicit popup role");
    auto& windows = registry();
    // The filter is global to SDL, so only the first window installs it, before creation, so that
    // no key event is queued unresolved. The failure paths take it out again if no other window
    // exists.
    if (windows.empty()) SDL_SetEventFilter(captureKey, nullptr);
    const std::string title(caption);
    SDL_Window* sdl = SDL_CreateWindow(title.c_str(), extent.x, extent.y,
                                       SDL_WINDOW_VULKAN | SDL_WINDOW_HIGH_PIXEL_DENSITY | SDL_WINDOW_RESIZABLE |
                                           SDL_WINDOW_HIDDEN);
    if (!sdl) {
        // The text is copied first, since later SDL calls may replace the error.
        const std::string message = std::string("Wayland window creation failed: ") + SDL_GetError();
        if (windows.empty()) SDL_SetEventFilter(nullptr, nullptr);
        throw std::runtime_error(message);
    }
    const SDL_PropertiesID properties = SDL_GetWindowProperties(sdl);
    void* display = SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER, nullptr);
    void* surface = SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER, nullptr);
    // Under a different SDL video driver these properties are absent. Nothing has been written to
    // the Window yet, so the throw leaves it unchanged.
    if (!display || !surface) {
        SDL_DestroyWindow(sdl);
        if (windows.empty()) SDL_SetEventFilter(nullptr, nullptr);
        throw std::runtime_error("SDL did not create a native Wayland window");
    }
    auto& platform = WindowAccess::platform(window);
    platform.display = display;
    platform.waylandSurface = surface;
    platform.sdlWindow = sdl;
    platform.window = SDL_GetWindowID(sdl);
    WindowAccess::position(window) = {0, 0};
    // The size asked for stands until a pixel-size event brings the real one.
    WindowAccess::extent(window) = extent;
    WindowAccess::caption(window) = title;
    WindowAccess::focused(window) = false;
    WindowAccess::alpha(window) = alpha; // as asked; setAlpha clamps and sends it
    Entry entry;
    entry.window = &window;
    windows.try_emplace(platform.window, std::move(entry));
    // Brings SDL in line with the entry, which starts with text input off.
    SDL_StopTextInput(sdl);
}

void SdlWindow::rebind(Window& window) {
    // The id in the native data stays the same when a Window moves, so only the back pointer
    // changes. Without an entry there is nothing to do.
    if (Entry* entry = findEntry(window.getNativeData()->window)) entry->window = &window;
}

void SdlWindow::setPosition(Window&, glm::ivec2) {
    // Wayland clients cannot place their windows.
}

void SdlWindow::setExtent(Window& window, glm::ivec2 pixels) {
    SDL_Window* sdl = sdlOf(window);
    // SDL takes logical sizes: 1200 pixels at factor 1.5 ask for 800, with any fraction cut off.
    const glm::vec2 f = scale(sdl);
    // The stored extent follows when SDL reports the new pixel size.
    SDL_SetWindowSize(sdl, static_cast<int>(static_cast<float>(pixels.x) / f.x),
                      static_cast<int>(static_cast<float>(pixels.y) / f.y));
}

void SdlWindow::setAlpha(Window& window, float alpha) {
    // NaN fails the first comparison and becomes 0; 1.7 becomes 1.
    const float clamped = alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f;
    WindowAccess::alpha(window) = clamped;
    SDL_SetWindowOpacity(sdlOf(window), clamped);
}

void SdlWindow::setCaption(Window& window, std::string_view caption) {
    WindowAccess::caption(window) = std::string(caption);
    // Uses the stored string because a string_view need not end in a null character.
    SDL_SetWindowTitle(sdlOf(window), WindowAccess::caption(window).c_str());
}

void SdlWindow::show(Window& window, Window::ShowMode mode) {
    SDL_ShowWindow(sdlOf(window));
    if (mode != Window::ShowMode::Background) SDL_RaiseWindow(sdlOf(window));
    WindowAccess::shown(window) = true;
}

void SdlWindow::hide(Window& window) {
    SDL_HideWindow(sdlOf(window));
    WindowAccess::shown(window) = false;
}

void SdlWindow::minimize(Window& window) { SDL_MinimizeWindow(sdlOf(window)); }
void SdlWindow::maximize(Window& window) { SDL_MaximizeWindow(sdlOf(window)); }
void SdlWindow::focus(Window& window) { SDL_RaiseWindow(sdlOf(window)); }

void SdlWindow::fullscreen(Window& window, bool on) {
    if (!SDL_SetWindowFullscreen(sdlOf(window), on)) throw std::runtime_error(SDL_GetError());
    // Reached only when SDL accepted the request; a failure throws and keeps the old flag.
    WindowAccess::windowedFullscreen(window) = on;
}

// Only marks the window. The closing stage of poll then publishes the close event or destroys the
// window.
void SdlWindow::close(Window& window) { requireEntry(window).closeRequested = true; }

bool SdlWindow::quitRequested() {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return false;
    SDL_Event event;
    // Takes one quit event off the queue without pumping, so poll no longer sees it and does not
    // mark the windows for it.
    return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_QUIT, SDL_EVENT_QUIT) > 0;
}

std::vector<MonitorInfo> SdlWindow::monitors() {
    int count = 0;
    SDL_DisplayID* displays = SDL_GetDisplays(&count);
    if (!displays) throw std::runtime_error(SDL_GetError());
    std::vector<MonitorInfo> result;
    try {
        for (int i = 0; i < count; ++i) {
            // A display whose bounds cannot be read is skipped, so the list may be shorter than
            // count.
            if (auto record = monitorRecord(displays[i])) result.push_back(*record);
        }
    } catch (...) {
        // The array belongs to the caller and must go back through SDL_free, also when growing the
        // result throws.
        SDL_free(displays);
        throw;
    }
    SDL_free(displays);
    return result;
}

std::optional<MonitorInfo> SdlWindow::monitor(const Window& window) {
    if (!sdlOf(window)) return std::nullopt;
    const SDL_DisplayID display = SDL_GetDisplayForWindow(sdlOf(window));
    if (display == 0) return std::nullopt;
    return monitorRecord(display);
}

void SdlWindow::textInput(Window& window, bool enabled, const Window::TextInputTraits&) {
    Entry& entry = requireEntry(window);
    // Stored before the focus check, because the focus-gain case reads it to start or stop SDL's
    // text input.
    entry.textInputEnabled = enabled;
    SDL_Window* sdl = sdlOf(window);
    // Without the focus the next focus gain applies the state.
    if (SDL_GetKeyboardFocus() != sdl || !sdl) return;
    if (enabled) {
        SDL_StartTextInput(sdl);
        return;
    }
    SDL_StopTextInput(sdl);
    const std::uint32_t id = window.getNativeData()->window;
    // Needed only with the focus: losing it has already ended any open composition.
    endComposition(id, freshIdentity(id));
}

void SdlWindow::destroy(Window& window) {
    auto& platform = WindowAccess::platform(window);
    // Makes a second call harmless, since the native data is reset at the end of the first.
    if (!platform.sdlWindow) return;
    auto& windows = registry();
    // The entry dies with its SDL window, whoever it still points at.
    windows.erase(platform.window);
    if (windows.empty()) SDL_SetEventFilter(nullptr, nullptr);
    // The entry is gone before the SDL window, so events still queued for this id find no entry
    // and poll drops them.
    SDL_DestroyWindow(platform.sdlWindow);
    platform = {};
}

// Returns the number of SDL events taken, including those dropped for want of a window, plus the
// injected ones.
int SdlWindow::poll() {
    SDL_PumpEvents();
    refreshLinuxKeyboardLayouts();
    int count = 0;
    SDL_Event event;
    // Events are taken by numeric type range without pumping again. Finger types lie above this
    // range, hence the second loop.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_QUIT, SDL_EVENT_MOUSE_WHEEL) > 0) {
        ++count;
        if (event.type == SDL_EVENT_QUIT) {
            // Only marks the windows, so input queued behind the quit is still delivered.
            for (auto& [id, entry] : registry()) entry.closeRequested = true;
            continue;
        }
        const std::uint32_t id = eventWindowId(event);
        if (id == 0 || !findEntry(id)) continue;
        // A held press goes out before whatever follows it, except the text it produced.
        if (event.type != SDL_EVENT_TEXT_INPUT) {
            flushKey(id);
            // Sending the held press ran a handler that may have destroyed the window this event
            // is for.
            if (!findEntry(id)) continue;
        }
        dispatch(id, event);
    }
    // Fingers after the other input of the batch: SDL queues them after it.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_FINGER_DOWN, SDL_EVENT_FINGER_CANCELED) > 0) {
        ++count;
        const std::uint32_t id = eventWindowId(event);
        if (id == 0 || !findEntry(id)) continue;
        flushKey(id);
        if (!findEntry(id)) continue;
        dispatch(id, event);
    }

    std::vector<std::uint32_t> ids;
    ids.reserve(registry().size());
    // The ids are copied because the handlers below may add or remove windows, which would break
    // iteration over the map itself.
    for (const auto& [id, entry] : registry()) ids.push_back(id);
    std::vector<std::uint32_t> closing;
    for (const std::uint32_t id : ids) {
        // No text came for a press that is still held, so it goes out now and does not wait for
        // the next frame.
        flushKey(id);
        Entry* entry = findEntry(id);
        if (entry && entry->compositionEndPending) endComposition(id, freshIdentity(id));
        entry = findEntry(id);
        if (entry && entry->closeRequested) closing.push_back(id);
    }
    for (const std::uint32_t id : closing) {
        Entry* entry = findEntry(id);
        if (!entry) continue;
        // Cleared before the event, so a handler that keeps the window open is not asked again at
        // the next poll, and the entry is not touched after it may be gone.
        entry->closeRequested = false;
        Window& window = *entry->window;
        if (window.contains<CloseWindowEvent>()) window.publish(CloseWindowEvent{});
        else window._destroy();
    }
    return count + static_cast<int>(pumpInjectedEvents());
}

EventWaitResult SdlWindow::waitForEvents(int wake, std::chrono::steady_clock::time_point until) {
    auto* display = static_cast<wl_display*>(
        SDL_GetPointerProperty(SDL_GetGlobalProperties(), SDL_PROP_GLOBAL_VIDEO_WAYLAND_WL_DISPLAY_POINTER, nullptr));
    // Without a Wayland display only the wake descriptor and the deadline can end the wait.
    if (!display) return waitOnDescriptors(-1, wake, until, nullptr);
    // The library repeats a held key itself while it pumps, so a held key keeps the frame cadence.
    int keyCount = 0;
    const bool* keys = SDL_GetKeyboardState(&keyCount);
    for (int i = 0; keys && i < keyCount; ++i) {
        if (keys[i]) {
            // Shortens the wait but never extends it: a deadline 500 ms away becomes 16 ms, and
            // one 5 ms away stays.
            until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(16));
            break;
        }
    }
    // The multi-queue protocol: events already read for the default queue are dispatched by the
    // next poll, so they count as ready.
    if (wl_display_prepare_read(display) != 0) return EventWaitResult::EventsReady;
    // Requests still buffered must reach the compositor before sleeping, or the replies waited for
    // might not come. EAGAIN means the socket is full, which does not prevent reading. From the
    // successful prepare on, each path must either read or cancel.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return waitOnDescriptors(-1, wake, until, nullptr);
    }
    bool readable = false;
    const EventWaitResult result = waitOnDescriptors(wl_display_get_fd(display), wake, until, &readable);
    if (readable) {
        // Queued for the library (or the presenter's own queue); a failure shows at the next pump.
        (void)wl_display_read_events(display);
        // A wake is reported as such even if events were read too; they stay queued for the next
        // poll.
        return result == EventWaitResult::Woken ? result : EventWaitResult::EventsReady;
    }
    // Nothing was read, so the announced read is withdrawn; otherwise other threads reading this
    // display could block on it.
    wl_display_cancel_read(display);
    return result;
}

} // namespace os::detail
