#pragma once

// The shell's SDL gamepads for the frame loop. A failing gamepad source never ends the player: the
// first exception from a poll logs "Gamepad input unavailable; keyboard/mouse remain active", hands
// out the Disconnected records of every open pad and ends gamepad input for the process; keyboard
// and mouse go on.
//
// Main thread only (the source's thread).

#include "os/SdlStandardGamepadSource.h"

#include <memory>
#include <vector>

namespace tovarin::player_core {

class GamepadPolling {
public:
    GamepadPolling() = default;
    explicit GamepadPolling(std::unique_ptr<os::SdlStandardGamepadSource> source) : source_(std::move(source)) {}

    // The frame's records from the source (see SdlStandardGamepadSource::poll); nothing once ended.
    std::vector<os::StandardGamepadRecord> poll(double now, bool reannounce, bool includeInput);

    [[nodiscard]] bool active() const noexcept { return source_ != nullptr; }
    // Closes the source; no records.
    void reset() noexcept { source_.reset(); }

private:
    std::unique_ptr<os::SdlStandardGamepadSource> source_;
    double lastPolledAt_ = 0.0; // the latest time a poll took: disconnection records are stamped no earlier
};

} // namespace tovarin::player_core
