#pragma once

// Tells which input events count as user activity. Every keyboard, mouse, pointer, wheel, text,
// focus and pointer-left event does; a gamepad record carries the pad's whole state on every poll,
// so it counts only when it shows a held button or a clear move away from the slot's baseline (the
// last state that counted). Owner thread only.

#include "os/InputEvents.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tovarin::game_host {

class InputActivityDetector {
public:
    struct GamepadBaseline {
        std::string id;
        std::array<double, 4> axes{};
        std::array<double, 17> buttonValues{};
        std::array<bool, 17> buttonPressed{};
    };

    [[nodiscard]] bool observe(const os::InputEvent& event);
    [[nodiscard]] bool observeGamepad(const os::StandardGamepadRecord& record);
    // Forgets every baseline.
    void reset();

    // Record values that are not finite fall back to `previous` (or 0 without one).
    [[nodiscard]] static GamepadBaseline baselineOf(const os::StandardGamepadRecord& record,
                                                    const GamepadBaseline* previous);
    [[nodiscard]] static bool axisMoved(double from, double to);
    [[nodiscard]] static bool movedFrom(const GamepadBaseline& from, const GamepadBaseline& to);
    // Snaps near-rest values to zero, so drift does not accumulate against a noisy rest position.
    static void settleAtRest(GamepadBaseline& baseline);
    [[nodiscard]] static bool anyPressed(const GamepadBaseline& baseline);

private:
    std::unordered_map<std::uint32_t, GamepadBaseline> baselines_;
};

} // namespace tovarin::game_host
