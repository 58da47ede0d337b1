#pragma once

// Which kind of input the user is using right now (keyboard and mouse, or a gamepad) and which
// connected gamepad counts as the user's.
//
// A gamepad takes over only after it has been seen at rest or with every button released, so a pad
// that is already held, drifting or re-enumerating does not steal the input kind. Analogue inputs
// press at 0.55 and release at 0.35. Pads enumerated at start-up, or reappearing within half a second
// of a disconnect, do not count as newly plugged in; losing the last pad while it was in use is
// reported only after half a second.
//
// Main thread only: the shell writes it and the sessions read it through a shared const reference,
// without locks.

#include "os/InputEvents.h"
#include "tovarin/player_core/StandardGamepadButtonGate.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::player_core {

enum class ActiveInputKind : std::uint32_t {
    Pointer = 0, // keyboard and mouse
    Touch = 1,
    Gamepad = 2,
};

class ActiveInputState {
public:
    using Clock = std::chrono::steady_clock;
    using Identity = StandardGamepadButtonGate::Identity;

    struct KnownGamepad {
        Identity identity;
        std::string gamepadId;
        // Seen completely at rest since it was added or since the last focus change.
        bool seenAtRest = false;
        // Seen with no button down since it was added or since the last focus change.
        bool releaseSeen = false;
        // Inputs active at the last evaluated record: bits 0-16 buttons, 17 + 2k / 18 + 2k axis k
        // pushed to the negative / positive side.
        std::uint32_t activeMask = 0;
    };

    explicit ActiveInputState(ActiveInputKind initialKind);

    // Updates the state from one window input event or gamepad record.
    void observe(const os::InputEvent& event, Clock::time_point now);
    void selectGamepad(std::optional<Identity> identity);
    // Whether a pad that connects now counts as plugged in by the user.
    [[nodiscard]] bool hotPlugged(Clock::time_point now) const;
    // True once when a controller loss has stayed pending for more than half a second.
    [[nodiscard]] bool settle(Clock::time_point now);

    [[nodiscard]] ActiveInputKind activeKind() const { return activeKind_; }
    // The selected pad's slot; -1 while none is selected.
    [[nodiscard]] std::int64_t selectedGamepadSlot() const { return selectedGamepadSlot_; }
    [[nodiscard]] const std::optional<Identity>& selectedGamepad() const { return selectedGamepad_; }
    [[nodiscard]] bool windowFocused() const { return windowFocused_; }
    // Connected pads in order of first sight.
    [[nodiscard]] const std::vector<KnownGamepad>& knownGamepads() const { return knownGamepads_; }

private:
    void observeGamepad(const os::StandardGamepadRecord& record, Clock::time_point now);
    void removeGamepad(const os::StandardGamepadRecord& record, Clock::time_point now);
    void clearSelectionIf(const Identity& identity);

    std::optional<Identity> selectedGamepad_;
    std::int64_t selectedGamepadSlot_ = -1;
    ActiveInputKind activeKind_;
    bool windowFocused_ = true;
    std::optional<Clock::time_point> controllerLossAt_;
    std::optional<Clock::time_point> firstGamepadRecordAt_;
    std::optional<Clock::time_point> lastGamepadDisconnectAt_;
    std::vector<KnownGamepad> knownGamepads_;
};

} // namespace tovarin::player_core
