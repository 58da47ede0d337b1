/*
 * Adapts an os::Window to the interface that window state persistence works with. Restoring goes
 * through the setters, while sample() reads the live window into a plain value that can be
 * compared or stored. Each call is passed straight to the window, so no state is cached here.
 */
#include "tovarin/player_core/OsWindowStateWindow.h"

#include "os/Window.h"

namespace tovarin::player_core {

// Keeps the order of the monitors and takes their work areas, not their full extents.
std::vector<WindowMonitor> windowMonitorsFrom(const std::vector<os::MonitorInfo>& monitors) {
    std::vector<WindowMonitor> result;
    result.reserve(monitors.size());
    for (const os::MonitorInfo& m : monitors) {
        result.push_back({{m.workPosition.x, m.workPosition.y, m.workExtent.x, m.workExtent.y}, m.primary});
    }
    return result;
}

// Position and extent both use the Frame area, so the rectangle includes the decorations.
WindowRect OsWindowStateWindow::frameRect() const {
    const glm::ivec2 position = window_.getPosition(os::Window::Area::Frame);
    const glm::ivec2 extent = window_.getExtent(os::Window::Area::Frame);
    return {position.x, position.y, extent.x, extent.y};
}

std::vector<WindowMonitor> OsWindowStateWindow::monitors() const {
    return windowMonitorsFrom(os::getMonitors());
}

void OsWindowStateWindow::setFrameExtent(std::int32_t width, std::int32_t height) {
    window_.setFrameExtent({width, height});
}

void OsWindowStateWindow::setPosition(std::int32_t x, std::int32_t y) {
    window_.setPosition({x, y});
}

void OsWindowStateWindow::maximize() {
    window_.maximize();
}

void OsWindowStateWindow::setHostFullscreen(bool fullscreen) {
    window_.setHostFullscreen(fullscreen);
}

void OsWindowStateWindow::setFullscreenAllowed(bool allowed) {
    window_.setFullscreenAllowed(allowed);
}

WindowStateSample OsWindowStateWindow::sample() const {
    WindowStateSample s;
    s.open = window_.isOpen();
    s.windowedFullscreen = window_.isWindowedFullscreen();
    s.hostFullscreen = window_.isHostFullscreen();
    s.minimized = window_.getState() == os::Window::State::Minimized;
    s.maximized = window_.getState() == os::Window::State::Maximized;
    // A window that reports no normal frame leaves this field at its default.
    if (auto frame = window_.getNormalFrame()) {
        s.normalFrame = WindowRect{frame->first.x, frame->first.y, frame->second.x, frame->second.y};
    }
    return s;
}

} // namespace tovarin::player_core
