#include "tovarin/player_core/ActiveInputState.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace tovarin::player_core {
namespace {

using namespace std::chrono_literals;

constexpr double kPressThreshold = 0.55;
constexpr double kReleaseThreshold = 0.35; // while the input was already active
constexpr double kButtonRestLimit = 0.1;
constexpr double kAxisRestLimit = 0.2;
constexpr std::uint32_t kButtonBits = 0x1FFFF;
constexpr std::uint32_t kFirstAxisBit = 17;

// A disconnect this recent makes a reappearing pad a re-enumeration, not a new plug-in.
constexpr auto kReconnectGrace = 499'999'999ns;
// Pads that connect this soon after the first gamepad record were there at start-up.
constexpr auto kStartupEnumeration = 1'999'999'999ns;
// A controller loss is reported once it has lasted longer than this.
constexpr auto kControllerLossSettle = 499'999'999ns;

bool bitSet(std::uint32_t mask, std::uint32_t bit) {
    return (mask & (1u << bit)) != 0;
}

double threshold(std::uint32_t previousMask, std::uint32_t bit) {
    return bitSet(previousMask, bit) ? kReleaseThreshold : kPressThreshold;
}

std::uint32_t activeMask(const os::StandardGamepadRecord& record, std::uint32_t previous) {
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < os::kStandardGamepadButtonCount; ++i) {
        const auto& button = record.buttons[i];
        if (button.pressed || button.value >= threshold(previous, i)) {
            mask |= 1u << i;
        }
    }
    for (std::uint32_t k = 0; k < os::kStandardGamepadAxisCount; ++k) {
        const double value = record.axes[k];
        const std::uint32_t negativeBit = kFirstAxisBit + 2 * k;
        const std::uint32_t positiveBit = negativeBit + 1;
        if (-value >= threshold(previous, negativeBit)) {
            mask |= 1u << negativeBit;
        } else if (value >= threshold(previous, positiveBit)) {
            mask |= 1u << positiveBit;
        }
    }
    return mask;
}

// NaN is never at rest: every comparison below fails for it.
bool atRest(const os::StandardGamepadRecord& record) {
    for (const auto& button : record.buttons) {
        if (button.pressed || !(button.value < kButtonRestLimit)) {
            return false;
        }
    }
    for (const double axis : record.axes) {
        if (!(std::abs(axis) < kAxisRestLimit)) {
            return false;
        }
    }
    return true;
}

// A NaN amount counts as movement.
bool nonZero(double value) {
    return value != 0.0;
}

// Whether a window event shows the user at the keyboard or mouse.
bool isPointerActivity(const os::InputEvent& event) {
    return std::visit(
        [](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, os::MouseMoveEvent> || std::is_same_v<T, os::PointerMoveEvent>) {
                return nonZero(e.movementX) || nonZero(e.movementY);
            } else if constexpr (std::is_same_v<T, os::MouseButtonEvent>) {
                return e.state == os::kMouseButtonPressed || e.state == os::kMouseButtonDoubleClick;
            } else if constexpr (std::is_same_v<T, os::PointerButtonEvent>) {
                return e.state == os::kPointerButtonPressed;
            } else if constexpr (std::is_same_v<T, os::MouseWheelEvent>) {
                return nonZero(e.step) || nonZero(e.deltaX) || nonZero(e.deltaY);
            } else if constexpr (std::is_same_v<T, os::KeyboardEvent>) {
                return e.state == os::kKeyPressed && !e.repeated;
            } else {
                // Text input, composition, editing commands and pointer-left never count.
                return false;
            }
        },
        event);
}

} // namespace

ActiveInputState::ActiveInputState(ActiveInputKind initialKind) : activeKind_(initialKind) {}

void ActiveInputState::observe(const os::InputEvent& event, Clock::time_point now) {
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
        // Every pad must be seen at rest (or released) again before it counts.
        windowFocused_ = focus->focused;
        for (KnownGamepad& pad : knownGamepads_) {
            pad.seenAtRest = false;
            pad.releaseSeen = false;
        }
        return;
    }
    if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event)) {
        observeGamepad(*record, now);
        return;
    }
    if (!windowFocused_) {
        return;
    }
    if (isPointerActivity(event)) {
        controllerLossAt_.reset();
        activeKind_ = ActiveInputKind::Pointer;
    }
}

void ActiveInputState::selectGamepad(std::optional<Identity> identity) {
    selectedGamepad_ = identity;
    selectedGamepadSlot_ = identity ? static_cast<std::int64_t>(identity->slot) : -1;
}

bool ActiveInputState::hotPlugged(Clock::time_point now) const {
    if (lastGamepadDisconnectAt_ && now - *lastGamepadDisconnectAt_ <= kReconnectGrace) {
        return false;
    }
    return firstGamepadRecordAt_ && now - *firstGamepadRecordAt_ > kStartupEnumeration;
}

bool ActiveInputState::settle(Clock::time_point now) {
    if (controllerLossAt_ && now - *controllerLossAt_ > kControllerLossSettle) {
        controllerLossAt_.reset();
        return true;
    }
    return false;
}

void ActiveInputState::clearSelectionIf(const Identity& identity) {
    if (selectedGamepad_ && *selectedGamepad_ == identity) {
        selectGamepad(std::nullopt);
    }
}

void ActiveInputState::removeGamepad(const os::StandardGamepadRecord& record, Clock::time_point now) {
    const bool wasInUse = activeKind_ == ActiveInputKind::Gamepad && !knownGamepads_.empty();
    const Identity identity{record.deviceId, record.index};
    const auto removed = std::erase_if(knownGamepads_, [&](const KnownGamepad& pad) {
        return pad.identity == identity && pad.gamepadId == record.id;
    });
    if (removed == 0) {
        return;
    }
    lastGamepadDisconnectAt_ = now;
    clearSelectionIf(identity);
    if (!knownGamepads_.empty()) {
        return;
    }
    if (wasInUse) {
        controllerLossAt_ = now;
    }
    activeKind_ = ActiveInputKind::Pointer;
}

void ActiveInputState::observeGamepad(const os::StandardGamepadRecord& record, Clock::time_point now) {
    // 1. Note the first record of the process: pads announced soon after it were there at start-up.
    if (!firstGamepadRecordAt_) {
        firstGamepadRecordAt_ = now;
    }
    // 2. A pad that went away.
    if (record.kind == os::StandardGamepadRecordKind::Disconnected || !record.connected) {
        removeGamepad(record, now);
        return;
    }
    const Identity identity{record.deviceId, record.index};

    // 3. Another pad that held this slot is gone.
    for (auto it = knownGamepads_.begin(); it != knownGamepads_.end();) {
        if (it->identity.slot == identity.slot &&
            (it->identity.deviceId != identity.deviceId || it->gamepadId != record.id)) {
            clearSelectionIf(it->identity);
            it = knownGamepads_.erase(it);
        } else {
            ++it;
        }
    }

    // 4. Find the pad; 5. or add it.
    auto found = std::find_if(knownGamepads_.begin(), knownGamepads_.end(),
                              [&](const KnownGamepad& pad) { return pad.identity == identity; });
    std::size_t index = static_cast<std::size_t>(found - knownGamepads_.begin());
    if (found == knownGamepads_.end()) {
        knownGamepads_.push_back(KnownGamepad{identity, record.id});
        index = knownGamepads_.size() - 1;
        if (controllerLossAt_) {
            // Plugged back in before the loss settled.
            controllerLossAt_.reset();
            activeKind_ = ActiveInputKind::Gamepad;
        } else if (!windowFocused_) {
            return;
        } else if (record.kind == os::StandardGamepadRecordKind::Connected && hotPlugged(now)) {
            selectGamepad(identity);
            activeKind_ = ActiveInputKind::Gamepad;
        }
    }

    // 6. Only state snapshots in a focused window are evaluated.
    if (!windowFocused_ || record.kind == os::StandardGamepadRecordKind::Connected) {
        return;
    }
    KnownGamepad& pad = knownGamepads_[index];

    // 7-8. Inputs active now, with hysteresis on the previous mask.
    const std::uint32_t previous = pad.activeMask;
    const std::uint32_t mask = activeMask(record, previous);
    pad.activeMask = mask;
    const std::uint32_t newlyActive = mask & ~previous;

    // 9. A fresh button press on a pad that has been seen released takes over.
    bool tookOver = false;
    if ((mask & kButtonBits) != 0) {
        if (pad.releaseSeen && (newlyActive & kButtonBits) != 0) {
            selectGamepad(identity);
            activeKind_ = ActiveInputKind::Gamepad;
            tookOver = true;
        }
    } else {
        pad.releaseSeen = true;
    }

    // 10. With no pad selected, any fresh input on a pad seen at rest selects it.
    if (!tookOver && !selectedGamepad_ && pad.seenAtRest && newlyActive != 0) {
        selectGamepad(identity);
        activeKind_ = ActiveInputKind::Gamepad;
    }

    // 11. Rest tracking.
    if (atRest(record)) {
        pad.seenAtRest = true;
    } else if (pad.seenAtRest && newlyActive != 0) {
        activeKind_ = ActiveInputKind::Gamepad;
    }
}

} // namespace tovarin::player_core
