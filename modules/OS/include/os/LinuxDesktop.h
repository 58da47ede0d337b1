#pragma once

// The choice between the two Linux desktop back ends (X11 through Xlib and xcb, Wayland through
// SDL3) and the process-wide start and stop of the chosen one. The platform services object brackets
// every window and the clipboard with initialize() and shutdown(); every X11-or-Wayland branch of the
// window layer asks usesWayland(). Main thread only.

#include <cstdint>
#include <string_view>

namespace os::linux_desktop {

enum class Backend : std::int32_t {
    X11 = 0,
    Wayland = 1,
};

// Picks the back end from the "TOVARIN_LINUX_WINDOW_BACKEND" setting and the values of
// "WAYLAND_DISPLAY" and "GAMESCOPE_WAYLAND_DISPLAY" (an unset variable passes as the empty text).
// "x11" and "wayland" are taken exactly (case and whole text); an empty setting chooses Wayland
// only inside a plain Wayland session, since gamescope sessions are served through Xwayland.
// Any other setting throws std::invalid_argument
// "TOVARIN_LINUX_WINDOW_BACKEND must be x11 or wayland".
Backend selectBackend(std::string_view setting, std::string_view waylandDisplay,
                      std::string_view gamescopeWaylandDisplay);

// Reads the environment, selects the back end and starts it: x11::init() for X11, SDL's video
// subsystem on its Wayland driver for Wayland. Throws std::invalid_argument for a bad setting (before
// anything is started) and std::runtime_error when the chosen back end cannot start.
void initialize();

// Stops the back end that initialize() started; nothing when none was started.
void shutdown();

// True when the back end chosen at start-up is Wayland; false for X11 (also before initialize()).
bool usesWayland() noexcept;

} // namespace os::linux_desktop
