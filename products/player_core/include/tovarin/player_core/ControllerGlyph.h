#pragma once

// Button prompts of the in-session chrome: which controller the player holds, which picture and
// fallback text stand for an action on it, and which of the connected gamepads is prompted (the one
// on which a button was held last, else the first connected).

#include "os/GamepadFamilies.h"
#include "os/StandardGamepad.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovarin::player_core {

enum class ControllerAction : std::uint8_t { confirm = 0, back = 1, view = 2, menu = 3 };

enum class ControllerFaceLabel : std::uint8_t {
    none = 0,
    a = 1,
    b = 2,
    x = 3,
    y = 4,
    cross = 5,
    circle = 6,
    square = 7,
    triangle = 8,
};

struct ControllerProfile {
    os::StandardGamepadFamily family = os::StandardGamepadFamily::Generic;
    std::array<ControllerFaceLabel, 4> faceLabels{}; // south, east, west, north
    std::uint64_t steamHandle = 0;

    friend bool operator==(const ControllerProfile&, const ControllerProfile&) = default;
};

enum class ControllerGlyphArt : std::uint8_t {
    letterA = 0,
    letterB = 1,
    letterX = 2,
    letterY = 3,
    playstationCross = 4,
    playstationCircle = 5,
    playstationSquare = 6,
    playstationTriangle = 7,
    faceSouth = 8,
    faceEast = 9,
    faceWest = 10,
    faceNorth = 11,
    view = 12,
    menu = 13,
    create = 14,
    minus = 15,
    plus = 16,
};

struct ControllerGlyph {
    ControllerGlyphArt art = ControllerGlyphArt::faceSouth;
    std::string_view label; // drawn when no picture can be shown
};

// The standard button an action stands for; 0 for an unknown action.
[[nodiscard]] std::size_t controllerActionButton(ControllerAction action);
[[nodiscard]] ControllerProfile controllerProfile(const os::StandardGamepadRecord& record, bool deckHost);
[[nodiscard]] ControllerGlyph controllerGlyph(ControllerAction action, const ControllerProfile& profile);

// Follows the gamepad records of every frame; allocates nothing.
class ControllerPromptSource {
public:
    static constexpr std::size_t kCapacity = 16;

    explicit ControllerPromptSource(bool deckHost = false) : deckHost_(deckHost) {}

    // True when the prompted profile changed, so the caller redraws.
    bool observe(const os::StandardGamepadRecord& record);
    // Empty while no gamepad is tracked.
    [[nodiscard]] std::optional<ControllerProfile> controller() const;

private:
    struct TrackedController {
        std::uint64_t instanceId = 0;
        std::uint32_t index = 0;
        ControllerProfile profile;
    };
    [[nodiscard]] const ControllerProfile& prompted() const;
    void remove(std::size_t entry);
    void store(std::size_t entry, const os::StandardGamepadRecord& record);

    bool deckHost_;
    std::array<TrackedController, kCapacity> tracked_{};
    std::size_t count_ = 0;
    std::size_t active_ = kCapacity; // none chosen: the first entry is prompted
};

} // namespace tovarin::player_core
