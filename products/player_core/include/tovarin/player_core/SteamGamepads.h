#pragma once

// Merges the window layer's gamepad records with the Steam Input controllers into one list per
// frame: every gamepad keeps a stable slot, a listed controller's window-layer twin is hidden,
// connections and disconnections follow from what the previous frame published, and input is blank
// while the window has no focus. Main thread only.

#include "tovarin/game_host/ButtonGlyphSurface.h"
#include "tovarin/player_core/ControllerGlyph.h"
#include "tovarin/steamworks/SteamSession.h"

#include "os/StandardGamepad.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::player_core {

// Steam Input controller handle -> gamepad slot.
using SteamControllerSlots = std::map<std::uint64_t, std::uint32_t>;

class SteamGamepads {
public:
    // The records to deliver this frame, in order: disconnections, then per slot its connection,
    // the frame's earlier snapshots and the current one. Every record is stamped `nowMs`.
    [[nodiscard]] std::vector<os::StandardGamepadRecord>
    update(const std::vector<os::StandardGamepadRecord>& sourceRecords,
           const std::vector<steamworks::InputController>& controllers, double nowMs, bool sessionChanged,
           bool windowFocused);

    [[nodiscard]] const SteamControllerSlots& controllerSlots() const { return controllerSlots_; }

private:
    std::map<std::uint32_t, os::StandardGamepadRecord> sourceBySlot_;
    std::map<std::uint32_t, os::StandardGamepadRecord> publishedBySlot_;
    SteamControllerSlots controllerSlots_;
};

// The button glyphs of Steam Input controllers, published per gamepad slot for games. Published
// once a frame on the owner thread; read from any thread.
class SteamButtonGlyphs final : public game_host::ButtonGlyphSource {
public:
    // The snapshot the merge used (null when none) and its controller slots.
    void publish(steamworks::InputSnapshot controllers, const SteamControllerSlots& slots);

    [[nodiscard]] std::uint64_t revision() const override { return revision_.load(); }
    [[nodiscard]] std::shared_ptr<const game_host::ButtonGlyphs> glyphs(unsigned slot) const override;

private:
    // One published controller, by identity only.
    struct Published {
        std::uint32_t slot = 0;
        std::uint64_t handle = 0;
        std::uint8_t type = 0;
        const void* bindings = nullptr;
        const void* glyphs = nullptr;

        friend bool operator==(const Published&, const Published&) = default;
    };

    std::vector<Published> published_;
    mutable std::mutex mutex_;
    std::map<unsigned, std::shared_ptr<const game_host::ButtonGlyphs>> glyphs_;
    steamworks::InputSnapshot controllers_; // keeps the identities above alive
    std::atomic<std::uint64_t> revision_{1};
};

// The decoded Steam pictures of a controller's confirm and back buttons, cached per bindings list.
class SteamControllerGlyphImages {
public:
    static constexpr std::size_t kEntries = 16;

    [[nodiscard]] std::shared_ptr<const image_loader::DecodedImage>
    image(const std::vector<steamworks::InputController>& controllers, std::uint64_t steamHandle,
          ControllerAction action);

private:
    struct Entry {
        std::weak_ptr<const std::vector<steamworks::InputActionBinding>> source;
        std::array<std::shared_ptr<const image_loader::DecodedImage>, 2> images;
        std::array<bool, 2> resolved{};
    };
    std::vector<Entry> entries_;
};

// A PNG picture in a base64 data URL, decoded to 8-bit RGBA; null for anything else.
[[nodiscard]] std::shared_ptr<const image_loader::DecodedImage> decodePngDataUrl(std::string_view url);

} // namespace tovarin::player_core
