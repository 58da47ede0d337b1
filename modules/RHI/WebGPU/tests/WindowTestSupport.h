#pragma once

// Real X11 windows for the swapchain tests: one private Xvfb for the test process (the runner's
// DISPLAY only when Xvfb cannot start), a shown window, and the window's pixels as another X client
// sees them.

#include "os/Window.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace rhi::test {

// Points DISPLAY at a running X server and opens the window layer on it; false when there is none.
[[nodiscard]] bool ensureDisplay();

// A mapped top-level window of the given content size, after the server has shown it.
[[nodiscard]] os::Window showWindow(std::int32_t width, std::int32_t height);

// Pumps the window layer's events until `done` answers true; false after `timeout`.
[[nodiscard]] bool pumpEventsUntil(const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The window's pixels as 0xRRGGBB values, row by row, read through a connection of its own.
[[nodiscard]] std::optional<std::vector<std::uint32_t>>
readWindowPixels(std::uint32_t window, std::uint32_t width, std::uint32_t height);

// Reads the window until every pixel equals `rgb`; the last reading (or nothing) otherwise.
[[nodiscard]] bool waitForWindowColour(std::uint32_t window, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rgb, std::uint32_t* seen = nullptr);

} // namespace rhi::test
