#pragma once

// Merges the window layer's gamepad records with the Steam Input controllers into one list per
// frame: every gamepad keeps a stable slot, a listed controller's window-layer twin is hidden,
// connections and disconnections follow from what the previous frame published, and input is blank
// while the window has no focus. Main thread only.

#include "tovarin/steamworks/SteamSession.h"

#include "os/StandardGamepad.h"

#include <cstdint>
#include <map>
#include <vector>

namespace tovarin::player_core {

// Steam Input controller handle -> gamepad slot.
using SteamControllerSlots = std::map<std::uint64_t, std::uint32_t>;

class SteamGamepads {
public:
    // The records to deliver this frame, in order: disconnections, then per slot its connection,
    // the frame's earlier snapshots and the current one. Every record is stamped `nowMs`.
    [[nodiscard]] std::vector<os::StandardGamepadRecord>
    update(const std::vector<os::StandardGamepadRecord>& sourceRecords,
           const std::vector<steamworks::InputController>& controllers, double nowMs, bool sessionChanged,
           bool windowFocused);

    [[nodiscard]] const SteamControllerSlots& controllerSlots() const { return controllerSlots_; }

private:
    std::map<std::uint32_t, os::StandardGamepadRecord> sourceBySlot_;
    std::map<std::uint32_t, os::StandardGamepadRecord> publishedBySlot_;
    SteamControllerSlots controllerSlots_;
};

class SteamButtonGlyphs {
public:
    // Publishes the current Steam controllers and their slots for glyph lookups.
    void publish(steamworks::InputSnapshot controllers, SteamControllerSlots controllerSlots);

    [[nodiscard]] const steamworks::InputSnapshot& controllers() const { return controllers_; }
    [[nodiscard]] const SteamControllerSlots& controllerSlots() const { return controllerSlots_; }

private:
    steamworks::InputSnapshot controllers_;
    SteamControllerSlots controllerSlots_;
};

} // namespace tovarin::player_core
