#pragma once

// Gating of gamepad button presses for the in-session chrome: a watched button counts only on a pad
// that has been seen with all watched buttons released since it was last disarmed, so a button held
// when the chrome takes over never acts for it.

#include "os/InputEvents.h"

#include <cstdint>
#include <vector>

namespace tovarin::player_core {

class StandardGamepadButtonGate {
public:
    // One connection of one gamepad: the source's device id and the pad's slot.
    struct Identity {
        std::uint64_t deviceId = 0;
        std::uint32_t slot = 0;

        friend bool operator==(const Identity&, const Identity&) = default;
    };

    [[nodiscard]] static Identity identityOf(const os::StandardGamepadRecord& record) {
        return Identity{record.deviceId, record.index};
    }

    // The watched buttons (bit n for standard button n, within `mask`) this record presses on an
    // armed pad; 0 otherwise.
    [[nodiscard]] unsigned observe(const os::StandardGamepadRecord& record, unsigned mask);
    void disarm();
    [[nodiscard]] bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        Identity identity;
        bool armed = false;
    };
    std::vector<Entry> entries_;
};

} // namespace tovarin::player_core
