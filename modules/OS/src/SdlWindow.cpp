#include "SdlWindow.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>

#include <stdexcept>

// Placeholder for the Wayland back end until its SDL implementation lands: creation refuses, so no
// window ever holds an SDL window and none of the window operations below can be reached.

namespace os::detail {

namespace {

[[noreturn]] void unavailable() {
    throw std::logic_error("the SDL window back end is not available in this build");
}

} // namespace

void SdlWindow::create(Window&, const Window*, glm::ivec2, glm::ivec2, float, std::string_view) {
    throw std::runtime_error("Wayland window creation failed: the SDL window back end is not available in this build");
}

void SdlWindow::rebind(Window&) {}
void SdlWindow::setPosition(Window&, glm::ivec2) {}
void SdlWindow::setExtent(Window&, glm::ivec2) { unavailable(); }
void SdlWindow::setAlpha(Window&, float) { unavailable(); }
void SdlWindow::setCaption(Window&, std::string_view) { unavailable(); }
void SdlWindow::show(Window&, Window::ShowMode) { unavailable(); }
void SdlWindow::hide(Window&) { unavailable(); }
void SdlWindow::minimize(Window&) { unavailable(); }
void SdlWindow::maximize(Window&) { unavailable(); }
void SdlWindow::focus(Window&) { unavailable(); }
void SdlWindow::fullscreen(Window&, bool) { unavailable(); }
void SdlWindow::close(Window&) { unavailable(); }

bool SdlWindow::quitRequested() {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return false;
    SDL_Event event;
    return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_QUIT, SDL_EVENT_QUIT) > 0;
}

std::vector<MonitorInfo> SdlWindow::monitors() { return {}; }
std::optional<MonitorInfo> SdlWindow::monitor(const Window&) { return std::nullopt; }
void SdlWindow::textInput(Window&, bool, const Window::TextInputTraits&) { unavailable(); }
void SdlWindow::destroy(Window&) {}
int SdlWindow::poll() { return 0; }

} // namespace os::detail
