#include "X11TextInput.h"

// Placeholder until X11 text input lands: no window gets a text-input state or an input context, so
// text arrives through neither an input method nor the compose table yet.

namespace os::detail {

void initializeTextInput(Window::PlatformData&) {}

void bindTextInputState(Window&) {}

void releaseTextInput(Window::PlatformData& platform) noexcept {
    platform.inputContext = nullptr;
    platform.textInputState = nullptr;
    platform.inputMethod = nullptr;
}

bool hasPreeditCallbacks(const X11TextInputState&) noexcept {
    return false;
}

} // namespace os::detail
