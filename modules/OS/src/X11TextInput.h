#pragma once

// The X11 window's text input: its input context on the process's X input method and its text-input
// state (composition translator, compose table, pending text records). The window object calls these
// at creation, on every registration (creation and moves) and at native teardown. Main thread only.

#include "os/Window.h"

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

} // namespace os::detail
