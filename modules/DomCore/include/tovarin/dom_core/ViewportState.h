#pragma once

// The viewport the shell publishes to the sessions: what a document sees as its window size,
// device pixel ratio, visibility and insets. Plain value; copied freely between threads.

#include <cstdint>
#include <vector>

namespace tovarin::dom_core {

enum class ViewportVisibility : std::uint8_t {
    Visible = 0,
    Hidden = 1,
};

struct ViewportInsets {
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double left = 0.0;

    friend bool operator==(const ViewportInsets&, const ViewportInsets&) = default;
};

// An area of the window that host-drawn shell UI covers (window pixels).
struct ShellUiRegion {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const ShellUiRegion&, const ShellUiRegion&) = default;
};

struct ViewportState {
    std::uint32_t width = 0;  // CSS pixels; the device pixel ratio maps them to device pixels
    std::uint32_t height = 0;
    double devicePixelRatio = 1.0;
    double rasterScale = 1.0;
    ViewportVisibility visibility = ViewportVisibility::Visible;
    std::uint32_t maxTouchPoints = 0;
    ViewportInsets safeAreaInsets;
    ViewportInsets keyboardInsets;
    std::vector<ShellUiRegion> shellUiRegions;

    [[nodiscard]] bool hidden() const;

    friend bool operator==(const ViewportState&, const ViewportState&) = default;
};

// Throws std::invalid_argument with the first failed check's message.
void validateViewport(const ViewportState& state);

} // namespace tovarin::dom_core
