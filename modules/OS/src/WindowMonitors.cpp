/*
 * Describes the connected monitors and finds the one a window sits on. Under Wayland every query
 * is answered by the SDL window layer, except the change counter, which has no value there. Under
 * X11 getMonitors builds the list afresh from RandR on each call, and getMonitor searches that
 * list.
 */
#include "os/Window.h"

#include "SdlWindow.h"
#include "WindowInternal.h"
#include "os/LinuxDesktop.h"
#include "x11/Display.h"

namespace os {

namespace detail {

// Averages the two axes and divides by 96 dpi. An axis without a physical size counts as 96: 1920
// pixels over 254 mm give 192, a missing height gives 96, so the scale is 1.5.
float monitorContentScale(glm::ivec2 extent, glm::ivec2 millimetres) {
    constexpr float kReferenceDpi = 96.0f;
    constexpr float kMillimetresPerInch = 25.4f;
    const auto density = [&](std::int32_t pixels, std::int32_t mm) {
        return mm <= 0 ? kReferenceDpi : static_cast<float>(pixels) * kMillimetresPerInch / static_cast<float>(mm);
    };
    return (density(extent.y, millimetres.y) + density(extent.x, millimetres.x)) * 0.5f / kReferenceDpi;
}

bool monitorContains(const MonitorInfo& monitor, glm::ivec2 point) {
    // 64-bit so that far-off coordinates cannot wrap.
    const auto within = [](std::int64_t value, std::int64_t start, std::int64_t length) {
        return value >= start && value <= start + length;
    };
    return within(point.x, monitor.position.x, monitor.extent.x) &&
           within(point.y, monitor.position.y, monitor.extent.y);
}

} // namespace detail

std::vector<MonitorInfo> getMonitors() {
    if (linux_desktop::usesWayland()) return detail::SdlWindow::monitors();

    std::vector<MonitorInfo> monitors;
    monitors.reserve(3);
    x11::iterateMonitors([&](const xcb_randr_monitor_info_t& m) {
        MonitorInfo info;
        info.position = {m.x, m.y};
        info.extent = {m.width, m.height};
        info.contentScale = detail::monitorContentScale(
            info.extent, {static_cast<std::int32_t>(m.width_in_millimeters), static_cast<std::int32_t>(m.height_in_millimeters)});
        info.refreshRate = x11::refreshRate(m);
        info.primary = m.primary != 0;
        info.workPosition = info.position;
        info.workExtent = info.extent;
        info.pixelExtent = info.extent;
        info.pixelRatio = 1.0f;
        // The primary monitor goes to the front, so callers find it first; the others keep their
        // RandR order.
        if (info.primary) monitors.insert(monitors.begin(), info);
        else monitors.push_back(info);
    });
    return monitors;
}

std::optional<MonitorInfo> getMonitor(const Window& window) {
    if (linux_desktop::usesWayland()) return detail::SdlWindow::monitor(window);

    // The top-left corner of the content area decides, so a window whose corner lies off every
    // monitor yields no monitor.
    const glm::ivec2 origin = window.getPosition(Window::Area::Content);
    for (const MonitorInfo& monitor : getMonitors()) {
        if (detail::monitorContains(monitor, origin)) return monitor;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> monitorChanges() {
    if (linux_desktop::usesWayland()) return std::nullopt;
    return x11::monitorChanges();
}

} // namespace os
