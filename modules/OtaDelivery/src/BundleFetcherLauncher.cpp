#include "BundleFetcherImpl.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace tovarin::ota_delivery {

using Clock = std::chrono::steady_clock;

// A channel entry must beat the running delivered launcher, else the launcher this build stages.
bool BundleFetcherImpl::launcherOfferRequiredLocked(std::uint64_t minimumReleaseCounter) const {
    const std::uint64_t baseline = runningLauncher ? runningLauncher->releaseCounter : options.launcherIdentity->releaseCounter;
    return baseline < minimumReleaseCounter;
}

void BundleFetcherImpl::setLauncherOfferLocked(const OtaChannelGame& entry) {
    launcherOffer = LauncherOffer{entry.artifactIdentity,      entry.version, entry.releaseCounter, entry.totalBytes,
                                  entry.minimumReleaseCounter, launcherOfferRequiredLocked(entry.minimumReleaseCounter)};
}

void BundleFetcherImpl::requestLauncherUpdate(const OtaChannelManifest& manifest) {
    if (!options.launcherIdentity || !options.launcherAutoUpdate) return;
    const OtaLauncherIdentity& staged = *options.launcherIdentity;
    auto entry = std::find_if(manifest.games.begin(), manifest.games.end(),
                              [&](const OtaChannelGame& game) { return game.gameId == staged.bundleId; });
    bool queued = false;
    bool required = false;
    {
        std::lock_guard lock(mutex);
        auto current = [&] {
            if (launcherOffer && launcherOffer->artifactIdentity.empty()) launcherOffer.reset();
            launcherUpdateState = Current;
        };
        if (entry == manifest.games.end() || options.contract < entry->minContract ||
            entry->artifactIdentity == staged.artifactIdentity || staged.releaseCounter >= entry->releaseCounter) {
            return current();
        }
        if (runningLauncher && (runningLauncher->releaseIdentity == entry->artifactIdentity ||
                                runningLauncher->releaseCounter >= entry->releaseCounter)) {
            return current();
        }
        const std::string& id = staged.bundleId;
        if (launcherOffer && launcherOffer->artifactIdentity != entry->artifactIdentity && !pendingLocked(id) &&
            currentInstall != id) {
            states.erase(id);
        }
        setLauncherOfferLocked(*entry);
        launcherUpdateState = Offered;
        if (const OtaInstalledGame* record = authorizationIndex.find(id)) {
            if (record->releaseCounter > entry->releaseCounter) {
                launcherUpdateState = Current;
                return;
            }
            if (record->artifactIdentity == entry->artifactIdentity && !record->bad &&
                record->hostEmbeddedIdentity == staged.artifactIdentity) {
                if (!pendingLocked(id)) {
                    OtaInstallState& state = states[id];
                    state.gameId = id;
                    state.phase = Installed;
                    state.bytesDone = state.bytesTotal = entry->totalBytes;
                    state.version = entry->version;
                    state.errorCode = OtaInstallErrorCode::Unknown;
                    state.message.clear();
                }
                return;
            }
        }
        required = launcherOffer->required;
        if (!required) return;
        auto state = states.find(id);
        if (state != states.end() && state->second.phase == Failed &&
            state->second.errorCode != OtaInstallErrorCode::Cancelled)
            return;
        queued = enqueueLocked(id, true, true);
    }
    if (!queued) return;
    workCondition.notify_one();
    rememberPending(OtaPendingDownload{staged.bundleId, 0, {}, true});
    {
        std::lock_guard lock(mutex);
        persistingIds.erase(staged.bundleId);
    }
    persistCondition.notify_all();
}

void BundleFetcherImpl::noteRunningLauncher(OtaRunningLauncher launcher) {
    std::lock_guard lock(mutex);
    runningLauncher = std::move(launcher);
    if (launcherOffer && !launcherOffer->artifactIdentity.empty())
        launcherOffer->required = runningLauncher->releaseCounter < launcherOffer->minimumReleaseCounter;
}

OtaLauncherUpdateStatus BundleFetcherImpl::launcherUpdateStatus() const {
    const auto nowTime = Clock::now();
    std::lock_guard lock(mutex);
    OtaLauncherUpdateStatus status;
    status.errorCode = OtaInstallErrorCode::Unknown;
    if (!options.launcherIdentity || !options.launcherAutoUpdate) return status;
    const std::string& id = options.launcherIdentity->bundleId;
    status.policy = launcherOffer && launcherOffer->required ? 1 : 0;
    if (runningLauncher) status.currentVersion = runningLauncher->version;
    if (launcherOffer) status.releaseIdentity = launcherOffer->artifactIdentity;
    const bool placeholder = launcherOffer && launcherOffer->artifactIdentity.empty();
    auto found = states.find(id);
    if (found != states.end()) {
        const OtaInstallState& state = found->second;
        status.bytesDone = state.bytesDone;
        status.bytesTotal = state.bytesTotal;
        status.bytesCached = state.bytesCached;
        status.version = state.version;
        status.errorCode = state.errorCode;
        status.message = state.message;
        status.bytesPerSecond = reportedRateLocked(id, state.phase, nowTime);
        status.queuePosition = queuePositionLocked(id);
        if (state.phase <= Installing) {
            status.phase = 4;
        } else if (state.phase == Installed) {
            status.phase = 5;
        } else if (currentInstall == id || launcherUpdateCancelled) {
            status.phase = 4;
        } else if (!launcherOffer || launcherOffer->required) {
            status.phase = 6;
        } else if (state.errorCode == OtaInstallErrorCode::Cancelled) {
            status.phase = placeholder ? 1 : 3;
        } else {
            status.phase = 6;
        }
    } else {
        switch (launcherUpdateState) {
        case Unchecked:
            status.phase = 1;
            break;
        case Current:
            status.phase = 2;
            break;
        case Offered:
            status.phase = 3;
            if (launcherOffer && launcherOffer->required) {
                status.phase = 6;
                status.message = "The launcher update could not be queued.";
            }
            break;
        case ChannelUnreachable:
            status.phase = 6;
            status.errorCode = OtaInstallErrorCode::Network;
            status.message = "The delivery channel could not be reached.";
            break;
        default:
            status.phase = 6;
            status.errorCode = OtaInstallErrorCode::RollbackStateUnavailable;
            status.message = "This device's delivery state could not be read.";
            break;
        }
    }
    if (launcherOffer && (status.phase == 3 || status.version.empty())) {
        status.version = launcherOffer->version;
        status.bytesTotal = launcherOffer->totalBytes;
    }
    return status;
}

bool BundleFetcherImpl::startLauncherUpdate() {
    if (!options.launcherIdentity || !options.launcherAutoUpdate) return false;
    const std::string& id = options.launcherIdentity->bundleId;
    bool required = false;
    {
        std::lock_guard lock(mutex);
        if (!launcherOffer) return false;
        auto found = states.find(id);
        if (found != states.end() ? found->second.phase != Failed
                                  : launcherUpdateState != Offered && launcherUpdateState != ChannelUnreachable &&
                                        launcherUpdateState != StateUnreadable) {
            return false;
        }
        if (!enqueueLocked(id, true, true)) return false;
        required = launcherOffer->required;
    }
    workCondition.notify_one();
    rememberPending(OtaPendingDownload{id, 0, {}, required});
    {
        std::lock_guard lock(mutex);
        persistingIds.erase(id);
    }
    persistCondition.notify_all();
    return true;
}

int BundleFetcherImpl::cancelLauncherUpdate() {
    if (!options.launcherIdentity || !options.launcherAutoUpdate) return 4;
    const std::string& id = options.launcherIdentity->bundleId;
    int result = 4;
    {
        std::lock_guard lock(mutex);
        if (launcherOffer && launcherOffer->required) return 3;
        result = markCancelledLocked(id);
        if (result != 0) return result;
        launcherUpdateCancelled = true;
    }
    forgetPending(id);
    std::lock_guard lock(mutex);
    launcherUpdateCancelled = false;
    return result;
}

void BundleFetcherImpl::failLauncherUpdate(std::string_view artifactIdentity, std::string message) {
    std::lock_guard lock(mutex);
    if (!options.launcherIdentity || !launcherOffer || launcherOffer->artifactIdentity != artifactIdentity) return;
    OtaInstallState& state = states[options.launcherIdentity->bundleId];
    state.gameId = options.launcherIdentity->bundleId;
    state.phase = Failed;
    state.errorCode = OtaInstallErrorCode::InstallRejected;
    state.message = std::move(message);
}

void BundleFetcherImpl::consumeLauncherUpdateOutcome(std::string_view artifactIdentity) {
    if (!options.launcherIdentity) return;
    const std::string& id = options.launcherIdentity->bundleId;
    std::lock_guard lock(mutex);
    bool matches = artifactIdentity.empty();
    if (launcherOffer) {
        matches = matches || launcherOffer->artifactIdentity == artifactIdentity;
    } else if (const OtaInstalledGame* record = authorizationIndex.find(id)) {
        matches = matches || record->artifactIdentity == artifactIdentity;
    }
    if (!matches) return;
    auto found = states.find(id);
    if (found == states.end() ||
        !(found->second.phase == Installed ||
          (found->second.phase == Failed && found->second.errorCode != OtaInstallErrorCode::Cancelled)))
        return;
    states.erase(found);
    launcherOffer.reset();
    launcherUpdateState = Current;
}

bool BundleFetcherImpl::rejectLauncherRelease(const std::string& artifactIdentity) {
    if (!options.launcherIdentity) return false;
    const std::string& id = options.launcherIdentity->bundleId;
    {
        std::lock_guard lock(mutex);
        authorizationIndex.markReleaseBad(id, artifactIdentity);
    }
    auto lock = publicationLock(std::chrono::milliseconds(5'000));
    if (!lock) {
        spdlog::error("Could not lock rollback protection state to refuse a launcher release | {}", lock.error().message());
        return false;
    }
    auto loaded = loadOtaInstalledIndex(installedIndexPath);
    if (!loaded) {
        {
            std::lock_guard guard(mutex);
            if (!authorizationLoadError) authorizationLoadError = loaded.error().code;
        }
        spdlog::error("Could not refuse a launcher release while rollback state is unreadable");
        return false;
    }
    OtaInstalledIndex index = loaded->value_or(OtaInstalledIndex{});
    {
        std::lock_guard guard(mutex);
        mergeAuthorization(index, authorizationIndex);
    }
    if (!index.markReleaseBad(id, artifactIdentity)) {
        spdlog::error("The launcher release that failed is no longer what this device holds | game={}", id);
        return false;
    }
    if (!index.save(installedIndexPath)) {
        spdlog::error("Could not record a launcher release refusal | game={}", id);
        return false;
    }
    {
        std::lock_guard guard(mutex);
        authorizationIndex = std::move(index);
    }
    spdlog::error("Refused the delivered launcher release for good | game={} identity={}", id, artifactIdentity);
    return true;
}

} // namespace tovarin::ota_delivery
