#pragma once

// The frame period of the display a window is on, from its monitor's current mode. Where the window
// layer reports monitor changes it is read again only after one, or after the window has moved;
// elsewhere once a second.

#include "os/Window.h"

#include <glm/vec2.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace tovarin::player_core {

class DisplayPeriod {
public:
    using Clock = std::chrono::steady_clock;

    // Nanoseconds; 0 when the rate is unknown. On the thread that polls the window's events.
    [[nodiscard]] std::int64_t get(const os::Window& window, Clock::time_point now);

private:
    std::int64_t nanoseconds_ = 0;
    std::optional<Clock::time_point> sampledAt_;
    // The change count and window origin the sample was taken under; empty when it is retaken by time.
    std::optional<std::pair<std::uint64_t, glm::ivec2>> sampledUnder_;
};

} // namespace tovarin::player_core
