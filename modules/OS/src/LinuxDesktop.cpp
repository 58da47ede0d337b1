/*
 * Chooses between X11 and Wayland once at start-up and brings up the matching display layer. An
 * explicit setting wins over detection from the environment. The choice is stored for usesWayland
 * and for shutdown, which must undo the same back end that initialize started.
 */
#include "os/LinuxDesktop.h"

#include "os/Switches.h"
#include "x11/Display.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace os::linux_desktop {

namespace {

Backend backend = Backend::X11; // set once at start-up
bool started = false;

// An unset variable reads as empty text, so selectBackend treats the two alike.
std::string_view environmentText(EnvironmentName name) {
    const char* value = readEnvironment(name);
    return value ? std::string_view(value) : std::string_view();
}

} // namespace

Backend selectBackend(std::string_view setting, std::string_view waylandDisplay,
                      std::string_view gamescopeWaylandDisplay) {
    if (setting == "x11") return Backend::X11;
    if (setting == "wayland") return Backend::Wayland;
    if (!setting.empty()) throw std::invalid_argument("TOVARIN_LINUX_WINDOW_BACKEND must be x11 or wayland");
    // gamescope exports a Wayland display of its own but serves games through Xwayland.
    return !waylandDisplay.empty() && gamescopeWaylandDisplay.empty() ? Backend::Wayland : Backend::X11;
}

void initialize() {
    if (started) throw std::logic_error("os::linux_desktop::initialize: the desktop back end is already started");
    const Backend chosen = selectBackend(environmentText("TOVARIN_LINUX_WINDOW_BACKEND"),
                                         environmentText("WAYLAND_DISPLAY"),
                                         environmentText("GAMESCOPE_WAYLAND_DISPLAY"));
    backend = chosen;
    if (chosen == Backend::X11) {
        x11::init();
    } else {
        // Override priority makes this hint win over a video driver named in the environment.
        SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "wayland", SDL_HINT_OVERRIDE);
        SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
            throw std::runtime_error(std::string("Wayland initialization failed: ") + SDL_GetError());
        }
    }
    // Set only after success, so a start that threw can be tried again and shutdown does nothing
    // for it.
    started = true;
}

void shutdown() {
    if (!started) return;
    if (backend == Backend::Wayland) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    else x11::shutdown();
    started = false;
}

// Gives X11 until initialize has stored its choice, and keeps the last choice after shutdown.
bool usesWayland() noexcept {
    return backend == Backend::Wayland;
}

} // namespace os::linux_desktop
