#include "tovarin/player_core/GamepadPolling.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tovarin::player_core {

std::vector<os::StandardGamepadRecord> GamepadPolling::poll(double now, bool reannounce, bool includeInput) {
    if (!source_) return {};
    try {
        std::vector<os::StandardGamepadRecord> records = source_->poll(now, reannounce, includeInput);
        lastPolledAt_ = now;
        return records;
    } catch (const std::exception& e) {
        spdlog::warn("Gamepad input unavailable; keyboard/mouse remain active: {}", e.what());
    } catch (...) {
        spdlog::warn("Gamepad input unavailable; keyboard/mouse remain active");
    }
    // The game hears every pad go; a time the source refuses falls back to the last one it took.
    std::vector<os::StandardGamepadRecord> records;
    const double at = std::isfinite(now) ? std::max(now, lastPolledAt_) : lastPolledAt_;
    try {
        records = source_->disconnectAll(at);
    } catch (...) {
        // Nothing more to hand on; the source ends either way.
    }
    source_.reset();
    return records;
}

} // namespace tovarin::player_core
