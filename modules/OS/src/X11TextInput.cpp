/*
 * Connects windows to the X input method: one XIM shared by the process and one input context per
 * window. Xlib callbacks turn pre-edit changes into samples for the window's translator, and the
 * resulting events collect in the state's pending list until publishPendingTextInput injects them.
 * Xlib calls can run the destroy callback before they return, so code here saves the lifecycle
 * generation beforehand and compares it afterwards before it trusts a handle. initializeTextInput
 * builds the state and context, bindTextInputState points the state at its Window, and
 * releaseTextInput tears both down and closes the shared method after the last window.
 */
#include "X11TextInput.h"

#include "WindowInternal.h"
#include "os/EventPoll.h"
#include "x11/Display.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

// Xlib last: its macros (None, KeyPress, Status, ...) must not reach our own headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace os {

namespace {

using x11_input::CompositionSample;

XIM g_sharedInputMethod = nullptr;
std::uint64_t g_inputMethodConnection = 0; // the generation of the display connection the input method lives on
// True while XCloseIM runs, so that ximDestroyed ignores a close started here and does not report
// it as a lost input method.
bool g_sharedInputMethodClosing = false;
x11_input::InputMethodLifecycle g_lifecycle;
// Non-owning: each state belongs to its window's platform data. releaseTextInput removes the entry
// before deleting the state, because ximDestroyed dereferences all of them.
std::vector<X11TextInputState*> g_textInputStates;
std::once_flag g_localeOnce;
// Set by the single attempt under g_localeOnce; if that fails, no input method is opened for the
// rest of the process.
bool g_localeReady = false;
bool g_inputMethodHeld = false;

// Xlib keeps every callback as an XIMProc and calls it with its own signature.
template <typename F>
XIMProc asProc(F* function) {
    return reinterpret_cast<XIMProc>(reinterpret_cast<void (*)()>(function));
}

// Pass the generation read before an Xlib call. False means the input method was opened, closed or
// destroyed meanwhile, and handles saved earlier must not be used.
bool stillValid(std::uint64_t generation) {
    return g_lifecycle.callStillValid(generation);
}

// The caret of -1 means the end of the pre-edit text; ximPreeditDraw overwrites it with the
// reported one.
CompositionSample sampleOf(std::uint8_t kind, const NativeInputIdentity& identity) {
    CompositionSample sample;
    sample.kind = kind;
    sample.caret = -1;
    sample.identity = identity;
    return sample;
}

// Queues the events instead of injecting them, so no window handler runs inside an Xlib callback.
void translateInto(X11TextInputState& state, const CompositionSample& sample) {
    detail::appendEvents(state, state.translator.translate(sample));
}

int ximPreeditStart(XIC, XPointer client, XPointer) {
    // The client pointer is the state given to XCreateIC, so the state has to outlive the context.
    // releaseTextInput deletes it only after its XDestroyIC step.
    auto& state = *reinterpret_cast<X11TextInputState*>(client);
    translateInto(state, sampleOf(CompositionSample::Start, state.identity));
    return -1; // no limit on the pre-edit length
}

void ximPreeditDone(XIC, XPointer client, XPointer) {
    auto& state = *reinterpret_cast<X11TextInputState*>(client);
    translateInto(state, sampleOf(CompositionSample::Done, state.identity));
}

void ximPreeditDraw(XIC, XPointer client, XPointer call) {
    auto& state = *reinterpret_cast<X11TextInputState*>(client);
    const auto* draw = reinterpret_cast<const XIMPreeditDrawCallbackStruct*>(call);
    if (!draw) return;
    CompositionSample sample = sampleOf(CompositionSample::Draw, state.identity);
    const bool hasText = draw->text != nullptr;
    // The string is a union, and encoding_is_wchar says which member is valid. The length that
    // goes with it counts characters, not bytes, in both cases.
    const bool hasString = hasText && (draw->text->encoding_is_wchar ? draw->text->string.wide_char != nullptr
                                                                      : draw->text->string.multi_byte != nullptr);
    if (hasString) {
        std::optional<std::u16string> text;
        if (draw->text->encoding_is_wchar) {
            text = x11_input::utf16FromWideString(draw->text->string.wide_char, draw->text->length);
        } else {
            text = x11_input::utf16FromLocaleCharacters(draw->text->string.multi_byte, draw->text->length);
        }
        if (!text) return; // a draw we cannot read is dropped
        sample.text = std::move(*text);
    }
    sample.caret = draw->caret;
    // Negative values become 0 before the cast to unsigned; -1 would otherwise turn into a
    // position far past any text.
    sample.changeFirst = static_cast<std::uint64_t>(std::max(draw->chg_first, 0));
    sample.changeLength = static_cast<std::uint64_t>(std::max(draw->chg_length, 0));
    sample.replaces = x11_input::drawHasReplacement(hasText, hasString, draw->chg_length);
    translateInto(state, sample);
}

// The position is in and out: Xlib expects the new caret, in characters, written back into the
// structure.
void ximPreeditCaret(XIC, XPointer client, XPointer call) {
    auto& state = *reinterpret_cast<X11TextInputState*>(client);
    auto* caret = reinterpret_cast<XIMPreeditCaretCallbackStruct*>(call);
    if (!caret) return;
    const auto direction = static_cast<int>(caret->direction);
    // Xlib's caret directions run from 0 to 11, and the cast below relies on CaretDirection
    // sharing that numbering. Anything else is ignored and the position stays unwritten.
    if (direction < 0 || direction > 11) return;
    auto moved = state.translator.moveCaret(static_cast<x11_input::CaretDirection>(direction), caret->position,
                                            state.identity);
    caret->position = moved.caret;
    detail::appendEvents(state, std::move(moved.events));
}

// Called by Xlib when the input method goes away. Its contexts are gone with it, so the handles
// are only cleared, never destroyed. Publishing waits for runInputMethodDestroyedStep, which
// markDestroyed arms.
void ximDestroyed(XIM, XPointer, XPointer) {
    if (g_sharedInputMethodClosing) return;
    g_sharedInputMethod = nullptr;
    g_lifecycle.markDestroyed();
    for (X11TextInputState* state : g_textInputStates) {
        if (state->inputMethodSlot) *state->inputMethodSlot = nullptr;
        if (state->inputContextSlot) *state->inputContextSlot = nullptr;
        // Ends an open composition. During a lookup cycle the translator only notes this, and
        // finishLookupCycle in the later step emits the Ended.
        translateInto(*state, sampleOf(CompositionSample::Done, state->identity));
    }
}

// Needs an open method. The global is cleared before XCloseIM, so nothing reached during the close
// finds the old handle.
void closeSharedInputMethod() {
    XIM im = std::exchange(g_sharedInputMethod, nullptr);
    g_sharedInputMethodClosing = true;
    XCloseIM(im);
    g_sharedInputMethodClosing = false;
    g_lifecycle.markUnavailable();
}

bool openSharedInputMethod(Display* display) {
    XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
    if (!im) return false;
    g_sharedInputMethod = im;
    g_inputMethodConnection = x11::getConnectionGeneration();
    g_lifecycle.markAvailable();
    // Read after markAvailable, which bumps the number; an earlier reading would make the check
    // below fail every time.
    const std::uint64_t generation = g_lifecycle.generation();
    XIMCallback destroy{nullptr, asProc(&ximDestroyed)};
    char* failed = XSetIMValues(im, XNDestroyCallback, &destroy, nullptr);
    // If the method was destroyed during the call, im is a dead handle and must not be closed.
    // This test therefore comes before the one on failed.
    if (!stillValid(generation) || g_sharedInputMethod != im) return false;
    // XSetIMValues returns the name of the first value it could not set, or null. Without the
    // destroy callback a lost method would go unnoticed, so it is given up.
    if (failed) {
        closeSharedInputMethod();
        return false;
    }
    return true;
}

} // namespace

namespace detail {

x11_input::InputMethodLifecycle& inputMethodLifecycle() noexcept {
    return g_lifecycle;
}

// Can be called again at any time: it creates just what is still absent, and an early return
// leaves the rest to the next call. The state is made first, so it exists even when no input
// method can be opened.
void initializeTextInput(Window::PlatformData& platform) {
    auto* display = static_cast<Display*>(platform.display ? platform.display : x11::getDisplay());
    if (!display || platform.window == 0) return;
    if (!platform.textInputState) {
        auto* state = new X11TextInputState;
        state->inputMethodSlot = &platform.inputMethod;
        state->inputContextSlot = &platform.inputContext;
        g_textInputStates.push_back(state);
        platform.textInputState = state;
    }
    X11TextInputState& state = *platform.textInputState;
    if (g_inputMethodHeld) return;
    std::call_once(g_localeOnce, [] {
        // An empty name takes the locale and the input method modifiers from the environment.
        // setlocale acts on the whole process, and LC_CTYPE alone is changed, so number formatting
        // keeps its locale.
        g_localeReady = std::setlocale(LC_CTYPE, "") != nullptr && XSupportsLocale() &&
                        XSetLocaleModifiers("") != nullptr;
    });
    if (!g_localeReady) return;
    if (g_sharedInputMethod && g_inputMethodConnection != x11::getConnectionGeneration()) {
        // Its display was closed under it (shutdown with windows left); the handle is gone with it.
        g_sharedInputMethod = nullptr;
        g_lifecycle.markUnavailable();
    }
    if (!g_sharedInputMethod && !openSharedInputMethod(display)) return;
    if (platform.inputContext) return; // every poll comes here: no style query for a window that has one
    XIM im = g_sharedInputMethod;
    const std::uint64_t generation = g_lifecycle.generation();

    XIMStyles* styles = nullptr;
    // XGetIMValues also returns null on success and otherwise the name of the failed value.
    if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) != nullptr || !styles) return;
    // The first supported style in this order wins. Callbacks let the window receive the pre-edit
    // text; the second style leaves its display to the input method; the last has no pre-edit at
    // all. A method offering only the last two gets the second.
    XIMStyle chosen = 0;
    for (const XIMStyle preferred : {XIMStyle{XIMPreeditCallbacks | XIMStatusNothing},
                                     XIMStyle{XIMPreeditNothing | XIMStatusNothing},
                                     XIMStyle{XIMPreeditNone | XIMStatusNone}}) {
        XIMStyle* end = styles->supported_styles + styles->count_styles;
        if (std::find(styles->supported_styles, end, preferred) != end) {
            chosen = preferred;
            break;
        }
    }
    XFree(styles);
    if (chosen == 0) return;
    // The style query can take a round trip to the input method, so the destroy callback may have
    // run, leaving im stale.
    if (!stillValid(generation) || g_sharedInputMethod != im || platform.inputContext) return;

    const bool callbacks = (chosen & XIMPreeditCallbacks) != 0;
    const ::Window xwindow = platform.window;
    XIC ic = nullptr;
    if (callbacks) {
        // The nested list stores pointers to these four callback structures, so they must stay in
        // scope until XCreateIC has returned.
        auto client = reinterpret_cast<XPointer>(&state);
        XIMCallback start{client, asProc(&ximPreeditStart)};
        XIMCallback done{client, asProc(&ximPreeditDone)};
        XIMCallback draw{client, asProc(&ximPreeditDraw)};
        XIMCallback caret{client, asProc(&ximPreeditCaret)};
        XVaNestedList list = XVaCreateNestedList(0, XNPreeditStartCallback, &start, XNPreeditDoneCallback, &done,
                                                 XNPreeditDrawCallback, &draw, XNPreeditCaretCallback, &caret,
                                                 nullptr);
        if (!list) return;
        ic = XCreateIC(im, XNInputStyle, chosen, XNClientWindow, xwindow, XNFocusWindow, xwindow,
                       XNPreeditAttributes, list, nullptr);
        XFree(list);
    } else {
        ic = XCreateIC(im, XNInputStyle, chosen, XNClientWindow, xwindow, XNFocusWindow, xwindow, nullptr);
    }
    // After a generation change the new context is gone with its method, so it is neither stored
    // nor destroyed.
    if (!stillValid(generation) || g_sharedInputMethod != im || !ic) return;
    state.preeditCallbacks = callbacks;
    state.compose.reset();
    platform.inputMethod = im;
    platform.inputContext = ic;

    unsigned long filterMask = 0;
    // Asks which X events the input method needs to see for this window; a mask of 0 means the
    // selection can stay as it is.
    XGetICValues(ic, XNFilterEvents, &filterMask, nullptr);
    if (!stillValid(generation) || !platform.inputContext || filterMask == 0) return;
    // Setting the event mask replaces this client's whole selection on the window. The fixed bits
    // must go along with the filter bits, or the window would stop receiving those events.
    const std::uint32_t mask = static_cast<std::uint32_t>(filterMask) | 0x7B806Fu;
    if (auto* connection = x11::getConnection()) {
        x11::check(xcb_change_window_attributes_checked(connection, platform.window, XCB_CW_EVENT_MASK, &mask));
    }
}

// The slots point into the window's platform data. If that data changes its address, this has to
// run again, or ximDestroyed would write through the old pointers.
void bindTextInputState(Window& window) {
    auto& platform = WindowAccess::platform(window);
    if (!platform.textInputState) return;
    platform.textInputState->window = &window;
    platform.textInputState->inputMethodSlot = &platform.inputMethod;
    platform.textInputState->inputContextSlot = &platform.inputContext;
}

void releaseTextInput(Window::PlatformData& platform) noexcept {
    // The context may be destroyed only on the display connection it was made on. Once that
    // connection is closed or replaced, XDestroyIC would use freed Xlib data, so the handle is
    // just dropped.
    const bool live = g_inputMethodConnection != 0 && g_inputMethodConnection == x11::getConnectionGeneration() &&
                      platform.connectionGeneration == g_inputMethodConnection;
    if (platform.inputContext && g_lifecycle.available() && live) {
        const std::uint64_t generation = g_lifecycle.generation();
        XDestroyIC(platform.inputContext);
        (void)stillValid(generation);
    }
    platform.inputContext = nullptr;
    if (X11TextInputState* state = std::exchange(platform.textInputState, nullptr)) {
        std::erase(g_textInputStates, state);
        delete state;
    }
    platform.inputMethod = nullptr;
    // The count decides whether this was the last window, so the window being released must
    // already be unregistered for the shared method to close.
    if (registeredWindows().empty() && g_sharedInputMethod) {
        if (g_inputMethodConnection == x11::getConnectionGeneration()) {
            closeSharedInputMethod();
        } else {
            g_sharedInputMethod = nullptr; // closed with its display
            g_lifecycle.markUnavailable();
        }
    }
}

bool hasPreeditCallbacks(const X11TextInputState& state) noexcept {
    return state.preeditCallbacks;
}

void appendEvents(X11TextInputState& state, std::vector<InputEvent>&& events) {
    state.pending.insert(state.pending.end(), std::make_move_iterator(events.begin()),
                         std::make_move_iterator(events.end()));
}

void publishPendingTextInput(Window& window, X11TextInputState& state) {
    // The list is emptied before the first handler runs. Events a handler causes go into the fresh
    // list and wait for the next publish, and the loop's own vector is not modified.
    std::vector<InputEvent> events = std::exchange(state.pending, {});
    for (const InputEvent& event : events) window.injectInputEvent(event);
}

// The second half of ximDestroyed, run outside the Xlib callback, where handlers may be called. It
// returns true once per destruction and false otherwise.
bool runInputMethodDestroyedStep() {
    if (!g_lifecycle.takeDestroyed()) return false;
    // A snapshot: publishing may run handlers that create or destroy windows.
    for (const std::uint32_t id : registeredWindowIds()) {
        Window* window = findRegisteredWindow(id);
        if (!window) continue;
        auto& platform = WindowAccess::platform(*window);
        platform.inputMethod = nullptr;
        platform.inputContext = nullptr;
        if (X11TextInputState* state = platform.textInputState) {
            // finishLookupCycle must precede the reset below, which discards held events and a
            // pending end without emitting them.
            appendEvents(*state, state->translator.finishLookupCycle(state->identity));
            publishPendingTextInput(*window, *state);
            if (WindowAccess::platform(*window).textInputState == state) state->translator.reset();
        }
    }
    return true;
}

// Empty optional: the input method went away during the call or the text was malformed. Empty
// string: the key gave no text. Callers must keep the two apart.
std::optional<std::u16string> lookupUtf8(_XIC* inputContext, void* keyEvent) {
    auto* event = static_cast<XKeyEvent*>(keyEvent);
    const std::uint64_t generation = g_lifecycle.generation();
    std::string buffer(64, '\0');
    KeySym keysym = 0;
    Status status = 0;
    int length = Xutf8LookupString(inputContext, event, buffer.data(), static_cast<int>(buffer.size()), &keysym,
                                   &status);
    if (!stillValid(generation)) return std::nullopt;
    // On overflow Xlib reports the bytes it needs and delivers nothing, so the same event is
    // looked up again. A need of 100 bytes gives a buffer of 101.
    if (status == XBufferOverflow) {
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = Xutf8LookupString(inputContext, event, buffer.data(), static_cast<int>(buffer.size()), &keysym,
                                   &status);
        if (!stillValid(generation)) return std::nullopt;
    }
    // The other statuses report no characters, so the buffer holds no text for them and the result
    // is an empty string.
    if ((status == XLookupChars || status == XLookupBoth) && length > 0) {
        return x11_input::utf16FromUtf8(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    return std::u16string{};
}

void setInputContextFocus(_XIC* inputContext, bool focused) {
    if (!inputContext || !g_lifecycle.available()) return;
    if (focused) {
        XSetICFocus(inputContext);
    } else {
        XUnsetICFocus(inputContext);
    }
}

// Returns the text the input method gives up on reset. The result is empty when there is no
// context, no text or malformed text, or when the method vanished during the call.
std::optional<std::u16string> resetInputContext(_XIC* inputContext) {
    if (!inputContext || !g_lifecycle.available()) return std::nullopt;
    const std::uint64_t generation = g_lifecycle.generation();
    char* text = Xutf8ResetIC(inputContext);
    std::optional<std::u16string> result;
    if (text) {
        result = x11_input::utf16FromUtf8(text);
        // Freed before the validity check, so the early return does not leak the string.
        XFree(text);
    }
    if (!stillValid(generation)) return std::nullopt;
    return result;
}

bool filterInputMethodEvent(void* event) {
    if (!g_lifecycle.available()) return false;
    const std::uint64_t generation = g_lifecycle.generation();
    // A window of 0 makes Xlib use the event's own window.
    const bool filtered = XFilterEvent(static_cast<XEvent*>(event), 0) == True;
    // If the method died while filtering, the event counts as unfiltered, so the key is still
    // handled as a plain one instead of being lost.
    return filtered && stillValid(generation);
}

// Empties Xlib's own event queue and sorts it three ways: presses with key code 0 are looked up
// for text, real key events move to the deferred xcb queue, and the rest return to Xlib.
void drainSyntheticLookupEvents(_XDisplay* display) {
    if (!display) return;
    std::vector<XEvent> events;
    // QueuedAlready counts what Xlib holds in memory without reading the connection. Taking
    // exactly that many events keeps XNextEvent from blocking.
    for (int queued = XEventsQueued(display, QueuedAlready); queued > 0; --queued) {
        XEvent event;
        XNextEvent(display, &event);
        events.push_back(event);
    }
    if (events.empty()) return;
    std::vector<x11_input::QueuedLookupEvent> described;
    for (const XEvent& event : events) {
        x11_input::QueuedLookupEvent entry;
        if (event.type == KeyPress || event.type == KeyRelease) {
            entry.kind = event.type == KeyPress ? x11_input::QueuedLookupEvent::Press
                                                : x11_input::QueuedLookupEvent::Release;
            entry.keyCode = event.xkey.keycode;
            entry.identity.source = 1;
            entry.identity.timestamp = static_cast<double>(event.xkey.time);
        }
        described.push_back(std::move(entry));
    }
    const auto partition = x11_input::partitionLookupQueue(described);
    for (const std::size_t index : partition.synthetic) {
        Window* window = findRegisteredWindow(static_cast<std::uint32_t>(events[index].xkey.window));
        if (!window) continue;
        auto& platform = WindowAccess::platform(*window);
        X11TextInputState* state = platform.textInputState;
        if (!state || !platform.inputContext) continue;
        // The event's own time replaces the state's identity unless it is 0, in which case the
        // previous identity stays.
        state->identity = x11_input::syntheticLookupIdentity(state->identity, described[index].identity);
        if (auto text = lookupUtf8(platform.inputContext, &events[index].xkey)) {
            appendEvents(*state, state->translator.translateLookupText(std::move(*text), state->identity));
        }
    }
    // Repacks each kept key event in its xcb form and defers it. The ascending indices preserve
    // the order in which the keys arrived.
    for (const std::size_t index : partition.kept) {
        const XEvent& event = events[index];
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const XKeyEvent& key = event.xkey;
        // calloc matches xcb, whose events are released with free, and zeroes the fields not set
        // below. The size covers a full generic event, which is larger than a key event.
        auto* raw = static_cast<xcb_key_press_event_t*>(std::calloc(1, sizeof(xcb_generic_event_t) + 4));
        if (!raw) continue;
        raw->response_type = static_cast<std::uint8_t>(key.type == KeyPress ? XCB_KEY_PRESS : XCB_KEY_RELEASE);
        // The top bit of the type marks an event sent by another client: a key press, type 2,
        // becomes 0x82.
        if (key.send_event) raw->response_type |= 0x80;
        raw->detail = static_cast<xcb_keycode_t>(key.keycode);
        // The protocol carries 16 bits of the sequence number, while Xlib widens it: serial 65540
        // is stored as 4.
        raw->sequence = static_cast<std::uint16_t>(key.serial);
        raw->time = static_cast<xcb_timestamp_t>(key.time);
        raw->root = static_cast<xcb_window_t>(key.root);
        raw->event = static_cast<xcb_window_t>(key.window);
        raw->child = static_cast<xcb_window_t>(key.subwindow);
        raw->root_x = static_cast<std::int16_t>(key.x_root);
        raw->root_y = static_cast<std::int16_t>(key.y_root);
        raw->event_x = static_cast<std::int16_t>(key.x);
        raw->event_y = static_cast<std::int16_t>(key.y);
        raw->state = static_cast<std::uint16_t>(key.state);
        raw->same_screen = static_cast<std::uint8_t>(key.same_screen);
        x11::deferEvent(x11::OwnedEvent(reinterpret_cast<xcb_generic_event_t*>(raw)));
    }
    // Done after the drain loop, which would otherwise take the same events out again.
    for (const std::size_t index : x11_input::reversePutBackOrder(described)) {
        XPutBackEvent(display, &events[index]);
    }
}

} // namespace detail

// Holding keeps initializeTextInput from opening a method or creating contexts; existing contexts
// stay in use. After a release the next call to initializeTextInput catches up.
void holdInputMethod(bool held) {
    g_inputMethodHeld = held;
}

} // namespace os
