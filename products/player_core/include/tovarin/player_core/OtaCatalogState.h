#pragma once

// Which delivered games the player lists and may start. An installation is never started on the
// strength of the installed index alone: it is verified first, refused installations are
// remembered for the run, and verification work is kept only for listed or claimed installations.
// Owner thread, except claimForPreparation (the preparation worker).

#include "tovarin/player_core/UnusableOtaInstallations.h"
#include "tovarin/player_core/VerifiedOtaBundles.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::player_core::internal {

enum class OtaAdmission : int {
    Admitted = 0,
    Stale = 1,   // the catalogue moved on; nothing changes
    Refused = 2, // the bundle does not match its index entry
};

class OtaCatalogState {
public:
    using Bundle = std::shared_ptr<const bundle_loader::InstalledBundle>;

    explicit OtaCatalogState(VerifiedOtaBundles& verifiedBundles);

    // Rebuilds the listing from the installed index, leaving out the startup bundle and the staged
    // games. With `indexUnavailable` the admitted games stay listed under their earlier keys.
    void refresh(std::span<const ota_delivery::OtaInstalledGame> games, bool indexUnavailable,
                 std::string_view startupBundleId, std::span<const std::string> stagedGameIds);
    // Takes over settled verifications; true when anything changed.
    bool admitVerifiedResults();
    // The installation a preparation may claim for the game. Any thread.
    [[nodiscard]] std::optional<OtaInstallationKey> claimForPreparation(std::string_view gameId);
    [[nodiscard]] OtaAdmission admitPrepared(std::string_view gameId, Bundle bundle);
    // True when the failure is ignored; false when the installation was refused and removed.
    bool preparationFailed(const OtaInstallationKey& key, bundle_loader::BundleInstallErrorCode code);

    [[nodiscard]] bool pending(std::string_view gameId) const;
    [[nodiscard]] Bundle bundle(std::string_view gameId) const;
    // The listed ids, in listing order.
    [[nodiscard]] const std::vector<std::string>& gameIds() const { return gameIds_; }

private:
    using KeyMap = std::unordered_map<std::string, OtaInstallationKey>;

    bool accept(const OtaInstallationKey& key, const VerifiedOtaBundles::Outcome& result);
    void publishSnapshot();

    VerifiedOtaBundles& verifiedBundles_;
    std::vector<std::string> gameIds_;
    std::unordered_map<std::string, Bundle> admittedBundles_;
    KeyMap awaitingVerification_;
    KeyMap retryingVerification_;
    KeyMap entries_;
    UnusableOtaInstallations unusable_;
    std::mutex snapshotMutex_;
    KeyMap claimable_; // guarded by snapshotMutex_
    KeyMap claimed_;   // guarded by snapshotMutex_
};

} // namespace tovarin::player_core::internal
