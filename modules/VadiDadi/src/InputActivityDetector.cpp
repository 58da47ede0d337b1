/*
 * Decides whether an input event is real user activity or only the noise of a resting gamepad.
 * Events other than gamepad records count at once; gamepad records are compared with a baseline
 * kept for each slot. The baseline moves only when activity is reported, so slow drift adds up
 * until it passes the threshold.
 */
#include "tovarin/game_host/InputActivityDetector.h"

#include <cmath>

namespace tovarin::game_host {
namespace {

constexpr double kAxisMoveThreshold = 0.05; // minimum change of an axis or button value
constexpr double kAxisActiveRadius = 0.25;  // an axis change counts beyond this magnitude only
constexpr double kButtonActiveValue = 0.1;  // a button value change counts above this only
constexpr double kAxisRest = 0.15;
constexpr double kButtonRest = 0.1;

} // namespace

bool InputActivityDetector::observe(const os::InputEvent& event) {
    if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event)) {
        return observeGamepad(*record);
    }
    return true;
}

bool InputActivityDetector::observeGamepad(const os::StandardGamepadRecord& record) {
    using Kind = os::StandardGamepadRecordKind;
    if (record.kind == Kind::Connected) {
        // A connection counts as activity whatever the sticks read, and it replaces what the slot
        // held before.
        baselines_[record.index] = baselineOf(record, nullptr);
        return true;
    }
    if (record.kind == Kind::Disconnected) {
        auto it = baselines_.find(record.index);
        // The id must match, so a late disconnect of an earlier pad does not erase the baseline of
        // the pad now in that slot.
        if (it != baselines_.end() && it->second.id == record.id) {
            baselines_.erase(it);
        }
        return true;
    }
    // Any other kind is a state record.
    auto it = baselines_.find(record.index);
    if (it != baselines_.end() && it->second.id == record.id) {
        GamepadBaseline current = baselineOf(record, &it->second);
        // A held button keeps reporting activity on each record, although nothing changes between
        // them.
        if (!anyPressed(current) && !movedFrom(it->second, current)) {
            return false; // the baseline stays where the last activity left it
        }
        settleAtRest(current);
        it->second = std::move(current);
        return true;
    }
    // A new slot, or another pad in a known slot, starts over against rest.
    GamepadBaseline current = baselineOf(record, nullptr);
    // Compared with a default baseline, a pad that first shows up with a button down or a stick
    // pushed out is active at once.
    const bool active = movedFrom(GamepadBaseline{}, current);
    settleAtRest(current);
    baselines_[record.index] = std::move(current);
    return active;
}

void InputActivityDetector::reset() { baselines_.clear(); }

InputActivityDetector::GamepadBaseline InputActivityDetector::baselineOf(const os::StandardGamepadRecord& record,
                                                                         const GamepadBaseline* previous) {
    GamepadBaseline baseline;
    baseline.id = record.id;
    for (std::size_t i = 0; i < baseline.axes.size(); ++i) {
        const double value = record.axes[i];
        // A NaN or infinite reading takes the previous value, so a broken sample never looks like
        // movement; without a previous one it reads as 0.
        baseline.axes[i] = std::isfinite(value) ? value : (previous != nullptr ? previous->axes[i] : 0.0);
    }
    for (std::size_t i = 0; i < baseline.buttonValues.size(); ++i) {
        const double value = record.buttons[i].value;
        baseline.buttonValues[i] =
            std::isfinite(value) ? value : (previous != nullptr ? previous->buttonValues[i] : 0.0);
        baseline.buttonPressed[i] = record.buttons[i].pressed;
    }
    return baseline;
}

bool InputActivityDetector::axisMoved(double from, double to) {
    // Both tests must hold. From 0.20 to 0.26 counts, as it moves 0.06 and ends beyond 0.25; from
    // 0.10 to 0.24 does not, as both ends lie inside the radius.
    return std::abs(to - from) > kAxisMoveThreshold &&
           (std::abs(from) > kAxisActiveRadius || std::abs(to) > kAxisActiveRadius);
}

bool InputActivityDetector::movedFrom(const GamepadBaseline& from, const GamepadBaseline& to) {
    for (std::size_t i = 0; i < from.axes.size(); ++i) {
        if (axisMoved(from.axes[i], to.axes[i])) {
            return true;
        }
    }
    for (std::size_t i = 0; i < from.buttonValues.size(); ++i) {
        if (from.buttonPressed[i] != to.buttonPressed[i]) {
            return true;
        }
        // Signed comparison: a value counts only above the threshold, never below its negative.
        const double a = from.buttonValues[i];
        const double b = to.buttonValues[i];
        if (std::abs(b - a) > kAxisMoveThreshold && (a > kButtonActiveValue || b > kButtonActiveValue)) {
            return true;
        }
    }
    return false;
}

// Snaps small leftovers to zero, so an axis that comes to rest at 0.12 is later measured from 0
// and not from its own offset.
void InputActivityDetector::settleAtRest(GamepadBaseline& baseline) {
    for (double& axis : baseline.axes) {
        if (std::abs(axis) < kAxisRest) {
            axis = 0.0;
        }
    }
    for (std::size_t i = 0; i < baseline.buttonValues.size(); ++i) {
        if (baseline.buttonValues[i] < kButtonRest && !baseline.buttonPressed[i]) {
            baseline.buttonValues[i] = 0.0;
        }
    }
}

bool InputActivityDetector::anyPressed(const GamepadBaseline& baseline) {
    for (bool pressed : baseline.buttonPressed) {
        if (pressed) {
            return true;
        }
    }
    return false;
}

} // namespace tovarin::game_host
