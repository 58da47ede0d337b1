#pragma once

// The X11 window's text input: its input context on the process's X input method and its text-input
// state (composition translator, compose table, pending text records). The window object calls these
// at creation, on every registration (creation and moves) and at native teardown. Main thread only.

#include "os/Window.h"
#include "os/X11TextComposition.h"
#include "x11/Keyboard.h"

#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace os {

// One per X11 window: what its input context's callbacks and the poll keep between native events.
struct X11TextInputState {
    Window* window = nullptr;
    _XIM** inputMethodSlot = nullptr;
    _XIC** inputContextSlot = nullptr;
    x11_input::CompositionTranslator translator;
    x11::TextCompose compose; // used while the window has no input context
    bool preeditCallbacks = false;
    NativeInputIdentity identity; // of the native event being handled; callbacks stamp records with it
    std::vector<InputEvent> pending;
};

} // namespace os

namespace os::detail {

// Makes sure the window has a text-input state and, when an input method can be had, an input
// context. Cheap when both exist; every failure leaves the window without an input context.
void initializeTextInput(Window::PlatformData& platform);

// Points the text-input state (when there is one) back at the window and its handle slots at the
// window's own platform fields, after the window object was created or moved.
void bindTextInputState(Window& window);

// Native teardown of the window's text input, after the window left the registry: destroys the input
// context and the text-input state, clears the handles, and closes the input method once no window
// is registered any more.
void releaseTextInput(Window::PlatformData& platform) noexcept;

// Whether the state's input context was created with pre-edit callbacks.
bool hasPreeditCallbacks(const X11TextInputState& state) noexcept;

// The process's input method, as the poll and the callbacks see it.
x11_input::InputMethodLifecycle& inputMethodLifecycle() noexcept;

void appendEvents(X11TextInputState& state, std::vector<InputEvent>&& events);
// Publishes the pending records in order; records added meanwhile wait for the next call.
void publishPendingTextInput(Window& window, X11TextInputState& state);
// Replays the key presses through which an input method commits text, after XFilterEvent: their text
// goes to the windows' translators, other key events back to the xcb poll and the rest back into
// Xlib's queue, each in the order queued.
void drainSyntheticLookupEvents(_XDisplay* display);
// When the input method was destroyed since the last call: clears every window's handles and ends
// its composition with the records published. Returns whether it did.
bool runInputMethodDestroyedStep();
// The text an input method commits for the Xlib key event (an XKeyEvent); absent when the input
// method went away meanwhile.
std::optional<std::u16string> lookupUtf8(_XIC* inputContext, void* keyEvent);
// Focus of the input context (XSetICFocus / XUnsetICFocus), guarded against a vanishing input method.
void setInputContextFocus(_XIC* inputContext, bool focused);
// Xutf8ResetIC: the pre-edit text the input method drops, as UTF-16 when it had any.
std::optional<std::u16string> resetInputContext(_XIC* inputContext);
// XFilterEvent on an Xlib event (an XEvent), guarded; false when the input method went away.
bool filterInputMethodEvent(void* event);

} // namespace os::detail
