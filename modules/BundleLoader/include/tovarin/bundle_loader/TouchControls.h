#pragma once

// On-screen touch controls and gamepad-stick keyboard declarations of game.json.

#include "os/Expected.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tovarin::bundle_loader {

struct TouchKey {
    std::string code;  // web keyboard code ("KeyA", "ArrowUp")
    std::string key;   // the key value the table gives for `code`
    std::string label; // empty for stick directions
};

struct TouchControls {
    std::array<TouchKey, 4> stick; // up, down, left, right
    std::vector<TouchKey> buttons; // at most four
    std::string accent = "#FFFFFF";
    double stickAnchor = 0;   // percent, 0 to 50
    double buttonsAnchor = 0; // percent, 0 to 50
};

// "wasd", "arrows" or an object of exactly up/down/left/right codes.
[[nodiscard]] os::Expected<std::array<TouchKey, 4>, std::string>
parseKeyboardStick(const nlohmann::json& value);
// Takes the whole manifest object; failures begin "touchControls: ".
[[nodiscard]] os::Expected<TouchControls, std::string> parseTouchControls(const nlohmann::json& manifest);

namespace detail {
// The key value of a web keyboard code, or empty when the code is not supported.
[[nodiscard]] std::string keyFor(const std::string& code);
} // namespace detail

} // namespace tovarin::bundle_loader
