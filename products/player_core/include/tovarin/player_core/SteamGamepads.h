#pragma once

// Merges the SDL gamepad records with the Steam Input controllers into the records the sessions
// see, and the glyph set through which in-session controls find each pad's Steam button images.
// Main thread only.
//
// FIXME: With the inert Steam session there are never Steam controllers: the merge passes the SDL
// records through and only keeps its memory; controllers that SDL does not see are not added yet.

#include "tovarin/steamworks/SteamSession.h"

#include "os/StandardGamepad.h"

#include <cstdint>
#include <map>
#include <vector>

namespace tovarin::player_core {

// Standard gamepad device id -> Steam Input controller handle.
using SteamControllerMap = std::map<std::uint64_t, std::uint64_t>;

class SteamGamepads {
public:
    [[nodiscard]] std::vector<os::StandardGamepadRecord> update(std::vector<os::StandardGamepadRecord> records,
                                                                const steamworks::InputSnapshot& controllers,
                                                                double nowMs, bool sessionChanged,
                                                                bool windowFocused);
    // Forgets the remembered records and their timestamps (the shell does so when the active
    // session changes); the controller map stays.
    void clearRemembered();

    [[nodiscard]] const SteamControllerMap& controllerMap() const { return controllerMap_; }
    [[nodiscard]] std::size_t rememberedCount() const { return remembered_.size(); }

private:
    struct Remembered {
        os::StandardGamepadRecord record;
        double seenAtMs = 0.0;
    };
    std::map<std::uint64_t, Remembered> remembered_; // by device id
    SteamControllerMap controllerMap_;
};

class SteamButtonGlyphs {
public:
    // Publishes the current Steam controllers and their mapping for glyph lookups.
    void publish(steamworks::InputSnapshot controllers, SteamControllerMap controllerMap);

    [[nodiscard]] const steamworks::InputSnapshot& controllers() const { return controllers_; }
    [[nodiscard]] const SteamControllerMap& controllerMap() const { return controllerMap_; }

private:
    steamworks::InputSnapshot controllers_;
    SteamControllerMap controllerMap_;
};

} // namespace tovarin::player_core
