/*
 * Tracks which over-the-air games are listed, which of their bundles are admitted and which
 * installations still wait for verification. A refresh rebuilds this from the index, and finished
 * verifications are folded in between refreshes. A preparation claims a key first and later
 * settles it as admitted or failed. The mutex covers only the claims and the claimable copy; the
 * other maps are used without it, so methods that touch them must not run at the same time.
 * Changes reach claimants through publishSnapshot.
 */
#include "tovarin/player_core/OtaCatalogState.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace tovarin::player_core::internal {
namespace {

using bundle_loader::BundleInstallErrorCode;

// How a key is handed to the refusal memory: only its three fields matter there.
ota_delivery::OtaInstalledGame installation(const OtaInstallationKey& key) {
    ota_delivery::OtaInstalledGame game;
    game.gameId = key.gameId;
    game.artifactIdentity = key.artifactIdentity;
    game.installedAt = key.installedAt;
    return game;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void appendOnce(std::vector<std::string>& ids, const std::string& id) {
    if (!contains(ids, id)) {
        ids.push_back(id);
    }
}

template <typename Map>
bool holdsExactly(const Map& map, const std::string& id, const OtaInstallationKey& key) {
    const auto found = map.find(id);
    return found != map.end() && found->second == key;
}

} // namespace

OtaCatalogState::OtaCatalogState(VerifiedOtaBundles& verifiedBundles) : verifiedBundles_(verifiedBundles) {}

// Settles one verification outcome. It updates the refusal memory and the admitted bundles but not
// gameIds_ or the waiting maps; callers adjust those from the returned value.
bool OtaCatalogState::accept(const OtaInstallationKey& key, const VerifiedOtaBundles::Outcome& result) {
    if (result.has_value() && *result && (*result)->manifest().id == key.gameId &&
        (*result)->artifactIdentity() == key.artifactIdentity) {
        unusable_.accepted(installation(key));
        admittedBundles_[key.gameId] = *result;
        return true;
    }
    // These defaults cover a bundle that verified but whose id or artifact identity differs from
    // the key. A failed verification replaces them with its own error.
    BundleInstallErrorCode code = BundleInstallErrorCode::invalidManifest;
    std::string text = "Bundle does not match index entry";
    if (!result.has_value()) {
        code = result.error().code;
        text = result.error().message;
    }
    spdlog::warn("Skipping unusable over-the-air bundle | game={} error={}", key.gameId, text);
    unusable_.refused(installation(key), code);
    admittedBundles_.erase(key.gameId);
    return false;
}

// Builds the new lists in locals and swaps them in at the end, because the loop compares each row
// with the previous entries_ and retryingVerification_.
void OtaCatalogState::refresh(std::span<const ota_delivery::OtaInstalledGame> games, bool indexUnavailable,
                              std::string_view startupBundleId, std::span<const std::string> stagedGameIds) {
    std::vector<std::string> ids;
    // With no readable index, admitted games stay listed even if games does not name them.
    if (indexUnavailable) {
        for (const auto& entry : admittedBundles_) {
            ids.push_back(entry.first);
        }
    }
    KeyMap awaiting;
    KeyMap retrying;
    KeyMap entries;
    for (const ota_delivery::OtaInstalledGame& game : games) {
        // Skipped ids never enter entries, so with a readable index any bundle admitted for them
        // earlier is dropped further down.
        if (game.gameId == startupBundleId ||
            std::find(stagedGameIds.begin(), stagedGameIds.end(), game.gameId) != stagedGameIds.end()) {
            continue;
        }
        const OtaInstallationKey key{game.gameId, game.artifactIdentity, game.installedAt};
        entries.try_emplace(game.gameId, key);

        const auto admitted = admittedBundles_.find(game.gameId);
        // With a readable index a bundle is kept only if the whole key equals the previous one.
        // The same artifact with a new installedAt is therefore looked at again.
        if (admitted != admittedBundles_.end() &&
            (indexUnavailable || (admitted->second->artifactIdentity() == game.artifactIdentity &&
                                  holdsExactly(entries_, game.gameId, key)))) {
            appendOnce(ids, game.gameId);
            if (indexUnavailable) {
                if (const auto old = entries_.find(game.gameId); old != entries_.end()) {
                    // Keeps the key the admitted bundle was listed under, not the one from a row
                    // read while the index was unavailable.
                    entries.insert_or_assign(game.gameId, old->second);
                }
            }
            continue;
        }
        admittedBundles_.erase(game.gameId);
        std::erase(ids, game.gameId);
        if (unusable_.known(game)) {
            continue; // stays refused; not verified again
        }
        // Read before submit, so an earlier I/O failure is still noticed if submitting starts the
        // key afresh.
        const auto before = verifiedBundles_.result(key);
        const bool transient =
            before && !before->has_value() && before->error().code == BundleInstallErrorCode::ioFailure;
        // Carries the retry state over from the last refresh. Otherwise a retry still running
        // would count as a first verification and the game would be listed again before it passed.
        const bool wasRetrying = holdsExactly(retryingVerification_, game.gameId, key);
        verifiedBundles_.submit(key);
        const auto after = verifiedBundles_.result(key);
        if (after) {
            if (accept(key, *after)) {
                appendOnce(ids, game.gameId);
            }
        } else if (transient || wasRetrying) {
            // A retry waits unlisted, whereas a first verification below is listed while it waits.
            retrying.insert_or_assign(game.gameId, key);
        } else {
            awaiting.insert_or_assign(game.gameId, key);
            appendOnce(ids, game.gameId);
        }
    }
    if (!indexUnavailable) {
        std::erase_if(admittedBundles_, [&](const auto& entry) { return !entries.contains(entry.first); });
    } else {
        // Admitted games missing from games keep their old key; without it publishSnapshot would
        // leave them out of the claimable set.
        for (const auto& entry : admittedBundles_) {
            const auto old = entries_.find(entry.first);
            if (old != entries_.end() && !entries.contains(entry.first)) {
                entries.emplace(entry.first, old->second);
            }
        }
    }
    gameIds_ = std::move(ids);
    awaitingVerification_ = std::move(awaiting);
    retryingVerification_ = std::move(retrying);
    entries_ = std::move(entries);
    publishSnapshot();
}

// Polls both waiting maps and settles keys that have a result. A first verification that fails
// takes its game off the list, and a retry that passes puts it back. Returns whether anything was
// settled.
bool OtaCatalogState::admitVerifiedResults() {
    bool changed = false;
    for (KeyMap* waiting : {&awaitingVerification_, &retryingVerification_}) {
        for (auto it = waiting->begin(); it != waiting->end();) {
            const auto result = verifiedBundles_.result(it->second);
            if (!result) {
                ++it;
                continue;
            }
            if (accept(it->second, *result)) {
                appendOnce(gameIds_, it->first);
            } else {
                std::erase(gameIds_, it->first);
            }
            it = waiting->erase(it);
            changed = true;
        }
    }
    if (changed) {
        publishSnapshot();
    }
    return changed;
}

void OtaCatalogState::publishSnapshot() {
    std::vector<OtaInstallationKey> wanted;
    wanted.reserve(entries_.size());
    for (const auto& entry : entries_) {
        wanted.push_back(entry.second);
    }
    std::lock_guard lock(snapshotMutex_);
    // Claimed keys are retained even when a refresh has dropped them from entries_, since a
    // preparation may still be using them.
    for (const auto& entry : claimed_) {
        wanted.push_back(entry.second);
    }
    claimable_ = entries_;
    // A listed installation that was refused is in none of the three maps, so it cannot be
    // claimed.
    std::erase_if(claimable_, [this](const auto& entry) {
        return !awaitingVerification_.contains(entry.first) && !retryingVerification_.contains(entry.first) &&
               !admittedBundles_.contains(entry.first);
    });
    // Under the lock, so a claim taken meanwhile is not dropped by the service.
    verifiedBundles_.retain(wanted);
}

// Uses only the two maps under the mutex, so it can run beside a refresh. The claim lasts until
// admitPrepared or preparationFailed removes it; a second claim for the same id replaces the
// first.
std::optional<OtaInstallationKey> OtaCatalogState::claimForPreparation(std::string_view gameId) {
    std::lock_guard lock(snapshotMutex_);
    const auto found = claimable_.find(std::string(gameId));
    if (found == claimable_.end()) {
        return std::nullopt;
    }
    claimed_.insert_or_assign(found->first, found->second);
    return found->second;
}

// Returns false when the installation is now refused, and true when it is not: either the key is
// no longer the listed one, or the failure may pass.
bool OtaCatalogState::preparationFailed(const OtaInstallationKey& failedKey, BundleInstallErrorCode code) {
    const OtaInstallationKey key = failedKey; // may refer into the claims erased below
    {
        std::lock_guard lock(snapshotMutex_);
        claimed_.erase(key.gameId);
    }
    if (!holdsExactly(entries_, key.gameId, key)) {
        publishSnapshot();
        return true; // no longer listed
    }
    const auto result = verifiedBundles_.result(key);
    // An I/O failure alone does not condemn the installation. It does once the verification
    // service also holds a failed result for this key.
    if (code != BundleInstallErrorCode::ioFailure || (result && !result->has_value())) {
        unusable_.refused(installation(key), code);
        awaitingVerification_.erase(key.gameId);
        retryingVerification_.erase(key.gameId);
        admittedBundles_.erase(key.gameId);
        std::erase(gameIds_, key.gameId);
        publishSnapshot();
        return false;
    }
    publishSnapshot();
    return true;
}

// Removes the claim first, whatever the outcome. Stale means the listing moved on and nothing is
// held against the game; Refused means the bundle itself did not fit.
OtaAdmission OtaCatalogState::admitPrepared(std::string_view gameId, Bundle bundle) {
    const std::string id(gameId);
    std::optional<OtaInstallationKey> claim;
    {
        std::lock_guard lock(snapshotMutex_);
        if (auto found = claimed_.find(id); found != claimed_.end()) {
            claim = found->second;
            claimed_.erase(found);
        }
    }
    const auto refusedOrStale = [this](const OtaInstallationKey& key) {
        return preparationFailed(key, BundleInstallErrorCode::invalidManifest) ? OtaAdmission::Stale
                                                                               : OtaAdmission::Refused;
    };
    if (!bundle || bundle->manifest().id != id) {
        // Without a claim there is no key to record a refusal against, so the refusal memory stays
        // as it was.
        if (claim) {
            return refusedOrStale(*claim);
        }
        publishSnapshot();
        return OtaAdmission::Refused;
    }
    const auto entry = entries_.find(id);
    // The claim must still equal the current entry. If a refresh brought a new installedAt while
    // the bundle was being prepared, that bundle is discarded here.
    if (entry == entries_.end() || !claim || *claim != entry->second || !contains(gameIds_, id)) {
        publishSnapshot();
        return OtaAdmission::Stale;
    }
    if (bundle->artifactIdentity() != claim->artifactIdentity) {
        return refusedOrStale(entry->second);
    }
    unusable_.accepted(installation(entry->second));
    admittedBundles_[id] = std::move(bundle);
    awaitingVerification_.erase(id);
    retryingVerification_.erase(id);
    publishSnapshot();
    return OtaAdmission::Admitted;
}

// True only for a first verification; a game waiting on a retry is not reported as pending.
bool OtaCatalogState::pending(std::string_view gameId) const {
    return awaitingVerification_.contains(std::string(gameId));
}

OtaCatalogState::Bundle OtaCatalogState::bundle(std::string_view gameId) const {
    const auto found = admittedBundles_.find(std::string(gameId));
    return found == admittedBundles_.end() ? nullptr : found->second;
}

} // namespace tovarin::player_core::internal
