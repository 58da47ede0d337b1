#pragma once

// The Wayland back end of os::Window, on SDL3: static operations over the window object. A window
// whose native data holds an SDL window is served here; every other window goes to X11. Main thread
// only.

#include "os/EventPoll.h"
#include "os/Window.h"

#include <chrono>

#include <glm/vec2.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace os::detail {

class SdlWindow {
public:
    // Fills the window's native data; throws std::invalid_argument for a parent (Wayland has no
    // plain child windows) and std::runtime_error when SDL cannot make a native Wayland window.
    static void create(Window& window, const Window* parent, glm::ivec2 position, glm::ivec2 extent, float alpha,
                       std::string_view caption);
    // Points the registry entry of the window's id at this object after a move.
    static void rebind(Window& window);
    static void setPosition(Window& window, glm::ivec2 position);
    static void setExtent(Window& window, glm::ivec2 pixels);
    static void setAlpha(Window& window, float alpha);
    static void setCaption(Window& window, std::string_view caption);
    static void show(Window& window, Window::ShowMode mode);
    static void hide(Window& window);
    static void minimize(Window& window);
    static void maximize(Window& window);
    static void focus(Window& window);
    // Throws std::runtime_error with SDL's error text when SDL refuses.
    static void fullscreen(Window& window, bool on);
    static void close(Window& window);
    // Takes at most one quit event out of SDL's queue.
    static bool quitRequested();
    static std::vector<MonitorInfo> monitors();
    static std::optional<MonitorInfo> monitor(const Window& window);
    static void textInput(Window& window, bool enabled, const Window::TextInputTraits& traits);
    static void destroy(Window& window);
    // One frame's events; returns how many were handled.
    static int poll();
    // The idle wait on the Wayland connection (os::waitEvents): reads what arrives into the
    // library's queues, for the next poll to dispatch.
    static EventWaitResult waitForEvents(int wake, std::chrono::steady_clock::time_point until);
};

} // namespace os::detail
