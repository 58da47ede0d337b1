#pragma once

// What the window back ends (X11 polling, X11 text input, the SDL back end) reach inside a window:
// the fields their polling keeps current, the registry of X11 windows and the shared close rule.
// Main thread only.

#include "os/Window.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace os::detail {

struct WindowAccess {
    static Window::PlatformData& platform(Window& w) noexcept { return w.platform_; }
    static glm::ivec2& frameInset(Window& w) noexcept { return w.frameInset_; }
    static glm::ivec2& position(Window& w) noexcept { return w.position_; }
    static glm::ivec2& extent(Window& w) noexcept { return w.extent_; }
    static Window::State& state(Window& w) noexcept { return w.state_; }
    static bool& focused(Window& w) noexcept { return w.focused_; }
    static bool& shown(Window& w) noexcept { return w.shown_; }
    static std::array<bool, 256>& keyDown(Window& w) noexcept { return w.keyDown_; }
    static bool& windowedFullscreen(Window& w) noexcept { return w.windowedFullscreen_; }
    static std::optional<glm::ivec2>& lastMousePosition(Window& w) noexcept { return w.lastMousePosition_; }
    static std::string& caption(Window& w) noexcept { return w.caption_; }
    static float& alpha(Window& w) noexcept { return w.alpha_; }

    static bool userCloseAllowed(const Window& w) noexcept { return w.userCloseAllowed_; }
    static bool hostFullscreen(const Window& w) noexcept { return w.hostFullscreen_; }
    static bool fullscreenAllowed(const Window& w) noexcept { return w.fullscreenAllowed_; }
    static bool shown(const Window& w) noexcept { return w.shown_; }
};

// X11 window id -> window object, for finding the window an X event belongs to. Windows enter on
// creation and on every move and leave when their native window is destroyed.
std::unordered_map<std::uint32_t, Window*>& registeredWindows();

// The registered ids at this moment: a snapshot to walk while handlers may create or destroy windows.
std::vector<std::uint32_t> registeredWindowIds();

// The window a registered X11 window id belongs to; null when none.
Window* findRegisteredWindow(std::uint32_t id);

// A close request from the window manager (or SDL), as both back ends handle it: ignored while user
// close is not allowed; otherwise published as CloseWindowEvent, or, without a handler for it, the
// window is destroyed. Returns whether the request was honoured.
bool handleUserCloseRequest(Window& window);

// Monitor rules of the X11 back end.
// Scale from the physical size: 96 dots per inch is 1.0; an axis without a size counts as 96.
float monitorContentScale(glm::ivec2 extent, glm::ivec2 millimetres);
// Edges included on all four sides.
bool monitorContains(const MonitorInfo& monitor, glm::ivec2 point);

} // namespace os::detail
