/*
 * Remembers one refused installation per game and picks the delivered launcher to adopt from an
 * installed list. The record joins artifact identity and install time, so the same artifact
 * installed again no longer matches: "a@100" differs from "a@200". Choosing the launcher uses only
 * the arguments, not that record.
 */
#include "tovarin/player_core/UnusableOtaInstallations.h"

namespace tovarin::player_core {

std::string installationOf(const ota_delivery::OtaInstalledGame& game) {
    return game.artifactIdentity + "@" + std::to_string(game.installedAt);
}

bool UnusableOtaInstallations::known(const ota_delivery::OtaInstalledGame& game) const {
    const auto found = refusedInstallations_.find(game.gameId);
    return found != refusedInstallations_.end() && found->second == installationOf(game);
}

void UnusableOtaInstallations::accepted(const ota_delivery::OtaInstalledGame& game) {
    refusedInstallations_.erase(game.gameId);
}

void UnusableOtaInstallations::refused(const ota_delivery::OtaInstalledGame& game,
                                       bundle_loader::BundleInstallErrorCode code) {
    // An I/O failure also clears an earlier refusal, so known returns false and the installation
    // can be tried again.
    if (code == bundle_loader::BundleInstallErrorCode::ioFailure) {
        refusedInstallations_.erase(game.gameId);
        return;
    }
    refusedInstallations_.insert_or_assign(game.gameId, installationOf(game));
}

const ota_delivery::OtaInstalledGame*
deliveredLauncherToAdopt(std::span<const ota_delivery::OtaInstalledGame> installed, std::string_view launcherGameId,
                         std::string_view hostLauncherIdentity, std::uint64_t releaseFloor,
                         const std::unordered_set<std::string>& refusedIdentities) {
    for (const ota_delivery::OtaInstalledGame& game : installed) {
        if (game.gameId != launcherGameId) {
            continue;
        }
        // The first entry for the launcher decides; later ones are not tried. With a floor of 7,
        // counter 7 yields null and 8 passes.
        if (game.bad || !game.hostEmbeddedIdentity || *game.hostEmbeddedIdentity != hostLauncherIdentity ||
            game.releaseCounter <= releaseFloor || refusedIdentities.contains(game.artifactIdentity)) {
            return nullptr;
        }
        // Points into the caller's span, so it lasts only as long as that storage.
        return &game;
    }
    return nullptr;
}

} // namespace tovarin::player_core
