#pragma once

// The constant description of the product, chosen at build time and passed by const reference to the
// process entry, the configuration and the player shell.

#include <cstdint>
#include <string_view>

namespace tovarin::player_core {

struct ProductRuntimePolicy {
    std::string_view productId;
    // Window title, logger name and the name in user-facing texts.
    std::string_view displayName;
    // Directory name of the product's state under the user state directory.
    std::string_view stateKey;
    // 1: the product carries its own content set with the launcher; anything else is a single-game
    // player that needs an explicit game bundle.
    std::uint32_t launcherMode = 0;
};

inline constexpr std::uint32_t kLauncherModeWithContentSet = 1;

} // namespace tovarin::player_core

namespace tovarin::game_catalogue {

inline constexpr player_core::ProductRuntimePolicy kGameCataloguePolicy{
    .productId = "game_catalogue",
    .displayName = "Brevane",
    .stateKey = "game_catalogue",
    .launcherMode = player_core::kLauncherModeWithContentSet,
};

} // namespace tovarin::game_catalogue
