#pragma once

// Window-state persistence over the real window: frame rectangle, monitors, setters and sampling
// through os::Window and the window layer's monitor list. Main thread only; the window must outlive
// the adapter.

#include "tovarin/player_core/WindowStatePersistence.h"

namespace os {
class Window;
struct MonitorInfo;
} // namespace os

namespace tovarin::player_core {

// The work areas and primary flags, in the window layer's order.
[[nodiscard]] std::vector<WindowMonitor> windowMonitorsFrom(const std::vector<os::MonitorInfo>& monitors);

class OsWindowStateWindow final : public WindowStateWindow {
public:
    explicit OsWindowStateWindow(os::Window& window) : window_(window) {}

    [[nodiscard]] WindowRect frameRect() const override;
    [[nodiscard]] std::vector<WindowMonitor> monitors() const override;
    void setFrameExtent(std::int32_t width, std::int32_t height) override;
    void setPosition(std::int32_t x, std::int32_t y) override;
    void maximize() override;
    void setHostFullscreen(bool fullscreen) override;
    void setFullscreenAllowed(bool allowed) override;
    [[nodiscard]] WindowStateSample sample() const override;

private:
    os::Window& window_;
};

} // namespace tovarin::player_core
