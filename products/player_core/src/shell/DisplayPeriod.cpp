/*
 * Caches the refresh period of the window's monitor in nanoseconds, looking the monitor up again
 * only when the cached value may be out of date.
 */
#include "tovarin/player_core/DisplayPeriod.h"

#include <exception>

namespace tovarin::player_core {

namespace {

constexpr std::chrono::nanoseconds kResample{999'999'999};

} // namespace

std::int64_t DisplayPeriod::get(const os::Window& window, Clock::time_point now) {
    const std::optional<std::uint64_t> changes = os::monitorChanges();
    const glm::ivec2 origin = window.getPosition(os::Window::Area::Content);
    const std::optional<std::pair<std::uint64_t, glm::ivec2>> under =
        changes ? std::optional(std::pair{*changes, origin}) : std::nullopt;
    // With both keys known, age is ignored: a new change count or a moved window makes it stale.
    // Otherwise exactly one second is enough.
    const bool stale = under && sampledUnder_ ? under != sampledUnder_
                                              : !sampledAt_ || now - *sampledAt_ > kResample;
    if (!stale) return nanoseconds_;

    sampledAt_ = now;
    sampledUnder_ = under;
    // Stays 0 without a monitor or rate, or after a throw; 60 Hz gives 16666666.
    nanoseconds_ = 0;
    try {
        if (const std::optional<os::MonitorInfo> monitor = os::getMonitor(window); monitor && monitor->refreshRate != 0) {
            nanoseconds_ = static_cast<std::int64_t>((1.0 / double(monitor->refreshRate)) * 1'000'000'000.0);
        }
    } catch (const std::exception&) {
        sampledUnder_.reset(); // read as unknown, and again after a second
    }
    return nanoseconds_;
}

} // namespace tovarin::player_core
