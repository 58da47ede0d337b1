#pragma once

#include "tovarin/player_core/ProductRuntimePolicy.h"

#include <filesystem>

namespace tovarin::player_core {

// `<state directory>/<state key>/game_host`: the player's own state (logs, window.json, content
// bindings). Path arithmetic only; nothing is touched on disk.
[[nodiscard]] std::filesystem::path playerStateRoot(const std::filesystem::path& stateDirectory,
                                                    const ProductRuntimePolicy& policy);

} // namespace tovarin::player_core
