#pragma once

// Binds one window to the input system: keeps the input bounds equal to the window's client area in
// screen space as the window moves and resizes, and forwards the relative mouse motion the window
// reports, gated by a callback (the shell withholds native motion while native input is blocked).
// Installs the window's handlers for moves, resizes and relative motion, replacing any others, and
// removes them again when it goes. Main thread only.

#include <functional>

namespace os {

class InputSystem;
class Window;

class InputContext {
public:
    // An empty callback accepts every relative motion.
    InputContext(Window& window, InputSystem& inputSystem, std::function<bool()> callback);
    ~InputContext();
    InputContext(const InputContext&) = delete;
    InputContext& operator=(const InputContext&) = delete;

    void refreshInputBoundsInScreenSpace();

private:
    Window& window_;
    InputSystem& inputSystem_;
};

} // namespace os
