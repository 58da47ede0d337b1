/*
 * Turns gamepad buttons and stick directions into web keyboard events and merges them with real
 * key presses, so a code held by several inputs reaches the game as one press and one release. A
 * code is owned while a keyboard source or a pad holds it. gamepad() and suspend() capture the
 * owned set, change state and let edges() emit the difference, while keyboard() forwards or
 * swallows the event it was given. Until configure() supplies codes, gamepad() yields nothing and
 * keyboard() passes events through.
 */
#include "tovarin/game_host/GamepadKeyboardMap.h"

#include "os/WebKeyCodes.h"

#include <cmath>
#include <numbers>

namespace tovarin::game_host {
namespace {

// A stick lets go at 0.18 but needs 0.35 to engage from rest. A radius of 0.25 keeps a held
// direction yet starts none, which stops flicker near the threshold.
constexpr double kDeadZone = 0.18;
constexpr double kEngage = 0.35;

double radius(double x, double y) { return std::sqrt(x * x + y * y); }

} // namespace

void GamepadKeyboardMap::configure(std::vector<bundle_loader::GamepadKeyboardBinding> bindings, Sticks sticks) {
    bindings_ = std::move(bindings);
    sticks_ = std::move(sticks);
    codes_.clear();
    // emplace keeps the first key stored for a code, so a button binding wins over a stick key
    // with the same code.
    for (const auto& binding : bindings_) {
        codes_.emplace(binding.code, binding.key);
    }
    for (const auto& stick : sticks_) {
        if (stick) {
            for (const auto& key : *stick) {
                codes_.emplace(key.code, key.key);
            }
        }
    }
    reset();
}

// Drops all holds without producing release events, unlike suspend().
void GamepadKeyboardMap::reset() {
    pads_.clear();
    keyboardHolds_.clear();
    suspended_ = false;
}

std::set<std::string> GamepadKeyboardMap::ownedCodes() const {
    std::set<std::string> owned;
    for (const auto& [code, holders] : keyboardHolds_) {
        if (!holders.empty()) {
            owned.insert(code);
        }
    }
    for (const auto& [slot, pad] : pads_) {
        owned.insert(pad.held.begin(), pad.held.end());
    }
    return owned;
}

std::vector<os::KeyboardEvent> GamepadKeyboardMap::edges(const std::set<std::string>& previous,
                                                         const os::NativeInputIdentity& identity) const {
    const std::set<std::string> now = ownedCodes();
    std::vector<os::KeyboardEvent> events;
    for (const auto& [code, key] : codes_) {
        const bool before = previous.contains(code);
        const bool after = now.contains(code);
        if (before == after) {
            continue;
        }
        os::KeyboardEvent event;
        event.state = after ? os::kKeyPressed : os::kKeyReleased;
        event.keyCode = os::KeyCode::None;
        event.repeated = false;
        event.code = code;
        event.key = key;
        event.location = os::webKeyboardLocationFromCode(code);
        event.identity.window = 1;
        event.identity.source = identity.source;
        event.identity.timestamp = identity.timestamp;
        events.push_back(std::move(event));
    }
    return events;
}

// With clearKeyboard false, codes held by a real key stay owned and get no release here.
std::vector<os::KeyboardEvent> GamepadKeyboardMap::suspend(bool clearKeyboard, const os::NativeInputIdentity& identity) {
    const std::set<std::string> previous = ownedCodes();
    suspended_ = true;
    if (clearKeyboard) {
        keyboardHolds_.clear();
    }
    for (auto& [slot, pad] : pads_) {
        pad.armed = false;
        pad.leftDirection = -1;
        pad.rightDirection = -1;
        pad.held.clear();
    }
    return edges(previous, identity);
}

void GamepadKeyboardMap::applyStick(const std::array<bundle_loader::TouchKey, 4>& keys, double x, double y,
                                    std::int32_t& direction, std::set<std::string>& pressed) const {
    const double r = radius(x, y);
    constexpr double kQuarter = std::numbers::pi * 0.25;
    const auto newDirection = [&] {
        // Sectors of 45 degrees, with 0 at right and 2 at down, as positive y means down. Adding 8
        // before the modulo lifts negative angles: -90 degrees gives -2, then 6, which is up.
        return static_cast<std::int32_t>((static_cast<long>(std::lround(std::atan2(y, x) / kQuarter)) + 8) % 8);
    };
    if (r <= kDeadZone) {
        direction = -1;
    } else if (direction == -1) {
        if (r >= kEngage) {
            direction = newDirection();
        }
    } else {
        // remainder() wraps the difference into ±180 degrees. A held direction changes only when
        // the stick is more than 45 degrees off its centre, though a sector reaches just 22.5:
        // right (0) survives at 40 degrees and becomes right plus down (1) at 50.
        const double d = std::remainder(std::atan2(y, x) - direction * kQuarter, 2.0 * std::numbers::pi);
        if (std::abs(d) > kQuarter) {
            direction = newDirection();
        }
    }
    // Keys in the order up 0, down 1, left 2, right 3.
    static constexpr std::array<std::array<int, 2>, 8> kKeys{{{3, -1}, {3, 1}, {1, -1}, {2, 1}, {2, -1}, {2, 0},
                                                              {0, -1}, {3, 0}}};
    if (direction >= 0) {
        for (const int index : kKeys[static_cast<std::size_t>(direction)]) {
            if (index >= 0) {
                pressed.insert(keys[static_cast<std::size_t>(index)].code);
            }
        }
    }
}

std::vector<os::KeyboardEvent> GamepadKeyboardMap::gamepad(const os::StandardGamepadRecord& record) {
    if (codes_.empty()) {
        return {};
    }
    const std::set<std::string> previous = ownedCodes();
    os::NativeInputIdentity identity;
    identity.source = record.deviceId;
    identity.timestamp = record.timestamp;
    if (record.kind == os::StandardGamepadRecordKind::Disconnected || !record.connected) {
        const auto found = pads_.find(record.index);
        // A late disconnect from a device that has been replaced in this slot must not drop its
        // successor's holds.
        if (found != pads_.end() && found->second.source == record.deviceId) {
            pads_.erase(found);
        }
        return edges(previous, identity);
    }
    Pad& pad = pads_[record.index];
    if (pad.source != record.deviceId || record.kind == os::StandardGamepadRecordKind::Connected) {
        pad = Pad{};
        pad.source = record.deviceId;
    }
    std::set<std::string> pressed;
    for (const auto& binding : bindings_) {
        if (record.buttons.at(binding.button).pressed) {
            pressed.insert(binding.code);
        }
    }
    if (suspended_ || record.kind != os::StandardGamepadRecordKind::Snapshot) {
        return edges(previous, identity);
    }
    // After suspend() a pad must first be seen at rest, so a button held throughout does not fire
    // on return. The resting snapshot only arms the pad; presses count from the next one.
    if (!pad.armed) {
        bool rest = pressed.empty();
        for (std::size_t stick = 0; stick < 2; ++stick) {
            if (sticks_[stick] && radius(record.axes[stick * 2], record.axes[stick * 2 + 1]) > kDeadZone) {
                rest = false;
            }
        }
        if (rest) {
            pad.armed = true;
            pad.held = std::move(pressed);
        }
        return edges(previous, identity);
    }
    if (sticks_[0]) {
        applyStick(*sticks_[0], record.axes[0], record.axes[1], pad.leftDirection, pressed);
    }
    if (sticks_[1]) {
        applyStick(*sticks_[1], record.axes[2], record.axes[3], pad.rightDirection, pressed);
    }
    pad.held = std::move(pressed);
    return edges(previous, identity);
}

std::optional<os::KeyboardEvent> GamepadKeyboardMap::keyboard(const os::KeyboardEvent& event) {
    if (codes_.empty()) {
        return event;
    }
    os::KeyboardEvent n = os::normalizeWebKeyboardEvent(event);
    if (!codes_.contains(n.code)) {
        return event;
    }
    std::set<std::uint64_t>& holders = keyboardHolds_[n.code];
    const std::uint64_t source = event.identity.source;
    // A fresh press from a source still listed means its release was not seen. Forgetting that
    // hold first lets the press through, unless another source or a pad also holds the code.
    if (n.state == os::kKeyPressed && !n.repeated) {
        holders.erase(source);
    }
    const std::set<std::string> previous = ownedCodes();
    const bool ownedBefore = previous.contains(n.code);
    if (n.state == os::kKeyPressed) {
        holders.insert(source);
        if (n.repeated) {
            return n;
        }
        if (ownedBefore) {
            return std::nullopt;
        }
        n.repeated = false;
        return n;
    }
    if (n.state == os::kKeyReleased) {
        holders.erase(source);
        // Forwarded only when the last holder lets go. If a pad still holds the code, edges()
        // emits the release later.
        if (!ownedBefore || ownedCodes().contains(n.code)) {
            return std::nullopt;
        }
        return n;
    }
    return std::nullopt;
}

} // namespace tovarin::game_host
