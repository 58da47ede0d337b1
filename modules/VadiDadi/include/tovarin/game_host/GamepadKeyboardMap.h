#pragma once

// Gamepad buttons and sticks acting as keyboard keys, merged with the physical keyboards: a code
// held by any number of holders (pads, stick directions, keyboards) is pressed once, from the first
// holder's press to the last holder's release. Owner thread only.

#include "tovarin/bundle_loader/InstalledBundle.h"

#include "os/InputEvents.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovarin::game_host {

class GamepadKeyboardMap {
public:
    using Sticks = std::array<std::optional<std::array<bundle_loader::TouchKey, 4>>, 2>;

    struct Pad {
        std::uint64_t source = 0;
        bool armed = false;
        std::int32_t leftDirection = -1;
        std::int32_t rightDirection = -1;
        std::set<std::string> held;
    };

    void configure(std::vector<bundle_loader::GamepadKeyboardBinding> bindings, Sticks sticks);
    void reset();
    [[nodiscard]] bool enabled() const { return !codes_.empty(); }
    [[nodiscard]] bool suspended() const { return suspended_; }
    void resume() { suspended_ = false; }
    [[nodiscard]] std::set<std::string> ownedCodes() const;
    [[nodiscard]] std::vector<os::KeyboardEvent> edges(const std::set<std::string>& previous,
                                                       const os::NativeInputIdentity& identity) const;
    std::vector<os::KeyboardEvent> suspend(bool clearKeyboard, const os::NativeInputIdentity& identity);
    std::vector<os::KeyboardEvent> gamepad(const os::StandardGamepadRecord& record);
    std::optional<os::KeyboardEvent> keyboard(const os::KeyboardEvent& event);

private:
    void applyStick(const std::array<bundle_loader::TouchKey, 4>& keys, double x, double y, std::int32_t& direction,
                    std::set<std::string>& pressed) const;

    std::vector<bundle_loader::GamepadKeyboardBinding> bindings_;
    Sticks sticks_;
    std::map<std::string, std::string> codes_; // code -> key text
    std::map<std::uint32_t, Pad> pads_;
    std::map<std::string, std::set<std::uint64_t>> keyboardHolds_;
    bool suspended_ = false;
};

} // namespace tovarin::game_host
