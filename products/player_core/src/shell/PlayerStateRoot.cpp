/*
 * Gives each product its own state folder: directory /s and key demo lead to /s/demo/game_host.
 */
#include "tovarin/player_core/PlayerStateRoot.h"

namespace tovarin::player_core {

std::filesystem::path playerStateRoot(const std::filesystem::path& stateDirectory,
                                      const ProductRuntimePolicy& policy) {
    return stateDirectory / std::filesystem::path(policy.stateKey) / "game_host";
}

} // namespace tovarin::player_core
