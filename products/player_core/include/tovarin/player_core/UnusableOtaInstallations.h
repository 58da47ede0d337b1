#pragma once

// Which installation of each delivered game was refused, so the same installation is not verified
// again and again; and the delivered launcher the next launcher session may adopt. In memory only,
// for one run.

#include "tovarin/bundle_loader/BundleInstallError.h"
#include "tovarin/ota_delivery/OtaInstalledGame.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tovarin::player_core {

// "<artifact identity>@<installed at>": the same bundle installed again is another installation.
[[nodiscard]] std::string installationOf(const ota_delivery::OtaInstalledGame& game);

class UnusableOtaInstallations {
public:
    [[nodiscard]] bool known(const ota_delivery::OtaInstalledGame& game) const;
    void accepted(const ota_delivery::OtaInstalledGame& game);
    // An input/output failure (code 0) says nothing about the content: it forgets the game.
    void refused(const ota_delivery::OtaInstalledGame& game, bundle_loader::BundleInstallErrorCode code);

private:
    std::unordered_map<std::string, std::string> refusedInstallations_;
};

// The delivered launcher to adopt instead of the runtime-carried one, or null: the first record of
// the launcher's id, when it is not bad, was installed for this launcher build, is newer than the
// release floor and was not rejected in this run.
[[nodiscard]] const ota_delivery::OtaInstalledGame*
deliveredLauncherToAdopt(std::span<const ota_delivery::OtaInstalledGame> installed, std::string_view launcherGameId,
                         std::string_view hostLauncherIdentity, std::uint64_t releaseFloor,
                         const std::unordered_set<std::string>& refusedIdentities);

} // namespace tovarin::player_core
