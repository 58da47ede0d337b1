#pragma once

// Gating of gamepad button presses for the in-session chrome.
//
// FIXME: Only the gamepad identity is here so far; the gate itself (entries, arming, observe) comes
// with the in-session chrome.

#include <cstdint>

namespace tovarin::player_core {

class StandardGamepadButtonGate {
public:
    // One connection of one gamepad: the source's device id and the pad's slot.
    struct Identity {
        std::uint64_t deviceId = 0;
        std::uint32_t slot = 0;

        friend bool operator==(const Identity&, const Identity&) = default;
    };
};

} // namespace tovarin::player_core
