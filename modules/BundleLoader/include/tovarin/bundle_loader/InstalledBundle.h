#pragma once

// An installed game bundle as its readers see it: the parsed manifest and the declared files.
// Shared read-only; any thread.
//
// FIXME: Only what the game host reads exists: a bundle made from its manifest and declared file
// list. Installation, verification and the manifest parser arrive with the bundle installer.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::bundle_loader {

// One gamepad button acting as a key; `button` is the W3C standard button index.
struct GamepadKeyboardBinding {
    std::uint32_t button = 0;
    std::string code;
    std::string key;
};

struct TouchKey {
    std::string code;
    std::string key;
    std::string label;
};

struct GamepadKeyboardSection {
    std::vector<GamepadKeyboardBinding> buttons;             // manifest order
    std::array<std::optional<std::array<TouchKey, 4>>, 2> sticks; // left, right; keys up, down, left, right
};

struct GameManifest {
    std::string id;
    std::string capabilityProfile;
    std::vector<std::string> warmUp;
    bool webAssembly = false;
    std::optional<GamepadKeyboardSection> gamepadKeyboard;
};

struct ContentDescriptor {
    std::string path;
    std::uint8_t kind = 0; // 7 is an image
    std::uint64_t bytes = 0;
};

class InstalledBundle {
public:
    explicit InstalledBundle(GameManifest manifest, std::vector<ContentDescriptor> content = {})
        : manifest_(std::move(manifest)) {
        for (ContentDescriptor& entry : content) {
            std::string path = entry.path;
            content_.emplace(std::move(path), std::move(entry));
        }
    }

    [[nodiscard]] const GameManifest& manifest() const { return manifest_; }
    [[nodiscard]] std::optional<ContentDescriptor> content(const std::string& path) const {
        const auto found = content_.find(path);
        if (found == content_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

private:
    GameManifest manifest_;
    std::map<std::string, ContentDescriptor> content_;
};

} // namespace tovarin::bundle_loader
