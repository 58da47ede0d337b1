#pragma once

// Draws a controller button prompt into the shell fragment: the glyph Steam Input supplies for the
// very controller, else one of the pictures built into the program, else a short text.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ShellFragment.h"
#include "tovarin/player_core/ControllerGlyph.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::player_core {

// The built-in PNG of an art as the family draws it; empty for an art above 16.
[[nodiscard]] std::span<const std::byte> controllerGlyphPng(ControllerGlyphArt art, os::StandardGamepadFamily family);

class ControllerGlyphPainter {
public:
    using Image = std::shared_ptr<const image_loader::DecodedImage>;
    using SteamImageSource = std::function<Image(std::uint64_t steamHandle, ControllerAction action)>;
    using Decoder = std::function<Image(std::span<const std::byte> png)>;

    static constexpr std::size_t kCacheEntries = 24;

    // Either may be empty; without a decoder the image codec decodes the pictures.
    ControllerGlyphPainter(SteamImageSource steamImage = {}, Decoder decoder = {});

    // One display item for the action's prompt on the profile; `color` colours only the text.
    void append(game_host::ShellFragment& fragment, dom_core::CssRect rect, ControllerAction action,
                const ControllerProfile& profile, const dom_core::ViewportState& viewport, dom_core::CssColor color);
    // The decoded built-in picture, null when it could not be decoded (then never tried again).
    [[nodiscard]] Image asset(ControllerGlyphArt art, os::StandardGamepadFamily family);

private:
    SteamImageSource steamImage_;
    Decoder decoder_;
    std::vector<std::pair<const std::byte*, Image>> cache_; // oldest first
};

// What the chrome's controls of one session are built from.
struct ControllerGlyphContext {
    bool deckHost = false;
    std::shared_ptr<ControllerGlyphPainter> painter; // may be null: a control then makes its own
};

} // namespace tovarin::player_core

namespace tovarin::player_core {

// One session's glyph context: whether this host is a Steam Deck, and a new painter whose Steam
// image source asks the process's Steam session. Owner thread.
[[nodiscard]] ControllerGlyphContext composeControllerGlyphContext();

} // namespace tovarin::player_core
