// Installs, cancels and uninstalls, the channel and storage readers the launcher reaches.

#include "GameSessionSupervisorImpl.h"

namespace tovarin::player_core::internal {

void GameSessionSupervisorCore::Impl::refreshInstalledCatalog() {
    if (stopping) {
        return;
    }
    factory().refreshInstalledCatalog();
    const auto& fetcher = services.fetcher;
    if (!fetcher || factory().launcherSwapPending()) {
        if (launcherAdoptionAuthorized()) {
            (void)postTask([](Impl& impl) { impl.adoptDeliveredLauncher(); });
        }
        return;
    }
    if (const std::optional<ota_delivery::OtaRunningLauncher> running = factory().runningLauncher()) {
        fetcher->consumeLauncherUpdateOutcome(running->releaseIdentity);
    }
    const ota_delivery::OtaLauncherUpdateStatus status = fetcher->launcherUpdateStatus();
    if (status.phase == 5 && status.policy == 1) {
        fetcher->failLauncherUpdate(status.releaseIdentity, "The delivered launcher could not be adopted.");
    }
}

std::function<ChannelSnapshot()>
GameSessionSupervisorCore::Impl::makeChannelReader(std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
    return [fetcher] {
        ChannelSnapshot snapshot;
        snapshot.fetchedAtSeconds = fetcher->channelFetchedAtSeconds();
        snapshot.source = std::string(ota_delivery::sourceName(fetcher->channelSource()));
        for (const ota_delivery::OtaGameOffer& offer : fetcher->channelOffers()) {
            ChannelGameOffer out;
            out.gameId = offer.gameId;
            out.version = offer.version;
            out.releaseCounter = offer.releaseCounter;
            out.sizeBytes = offer.sizeBytes;
            out.downloadBytes = offer.downloadBytes;
            out.installable = offer.installable;
            out.updateAvailable = offer.updateAvailable;
            out.listedAtSeconds = offer.listedAtSeconds;
            if (offer.card) {
                ChannelGameOffer::Card card{offer.card->cardCounter, offer.card->document, {}};
                for (const ota_delivery::OtaArtRef& art : offer.card->art) {
                    card.art.push_back(ChannelGameOffer::Art{art.role, art.sha256, art.bytes, art.mime,
                                                             art.width, art.height, art.ready});
                }
                out.card = std::move(card);
            }
            snapshot.offers.push_back(std::move(out));
        }
        return snapshot;
    };
}

std::function<void()>
GameSessionSupervisorCore::Impl::makeChannelRefresher(std::shared_ptr<ota_delivery::BundleFetcher> fetcher,
                                                      std::shared_ptr<FeedbackService> feedback) {
    return [fetcher, feedback] {
        fetcher->refreshChannel();
        if (feedback) {
            feedback->requestRefresh();
        }
    };
}

std::function<StorageUsageSnapshot()>
GameSessionSupervisorCore::Impl::makeStorageUsageReader(std::shared_ptr<StorageUsageCache> cache) {
    return [cache] {
        std::lock_guard lock(cache->mutex);
        return cache->snapshot;
    };
}

InstallRequestResult GameSessionSupervisorCore::Impl::refusal(std::string code, std::string message) {
    return InstallRequestResult{false, std::move(code), std::move(message)};
}

std::function<InstallRequestResult(std::string_view)>
GameSessionSupervisorCore::Impl::makeInstallRequester(std::weak_ptr<Gate> weak,
                                                      std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
    return [weak, fetcher](std::string_view gameId) {
        return gated(weak, refusal("UNKNOWN", "Session supervisor is stopped"), [&](Impl& impl) {
            if (!impl.catalog().launcherMode) {
                return refusal("NOT_AVAILABLE", "This player is not running a game catalog");
            }
            // The fetcher's answer is passed on: a request it does not take is no acceptance.
            switch (fetcher->requestInstall(std::string(gameId))) {
            case ota_delivery::InstallQueueAnswer::Queued:
            case ota_delivery::InstallQueueAnswer::AlreadyQueued:
                return InstallRequestResult{true, {}, {}};
            case ota_delivery::InstallQueueAnswer::NotStableId:
                return refusal("INVALID_GAME", "This game id is not valid.");
            case ota_delivery::InstallQueueAnswer::QueueFull:
                return refusal("QUEUE_FULL", "Too many games are waiting to download. Try again later.");
            case ota_delivery::InstallQueueAnswer::Stopping:
                return refusal("NOT_AVAILABLE", "Over-the-air delivery is stopping");
            }
            return refusal("UNKNOWN", "The install request was not taken");
        });
    };
}

std::function<InstallRequestResult(std::string_view)>
GameSessionSupervisorCore::Impl::makeInstallCanceller(std::shared_ptr<ota_delivery::BundleFetcher> fetcher) {
    return [fetcher](std::string_view gameId) {
        switch (fetcher->cancelInstall(std::string(gameId))) {
        case 0:
        case 1:
            return InstallRequestResult{true, {}, {}};
        case 2:
        case 3:
            return refusal("INSTALLING", "This game is already being installed.");
        default:
            return refusal("NOT_ACTIVE", "This game is not being downloaded.");
        }
    };
}

std::function<InstallRequestResult(std::string_view)>
GameSessionSupervisorCore::Impl::makeUninstallRequester(std::weak_ptr<Gate> weak) {
    return [weak](std::string_view gameId) {
        return gated(weak, refusal("UNKNOWN", "Session supervisor is stopped"),
                     [&](Impl& impl) { return impl.requestUninstall(gameId); });
    };
}

InstallRequestResult GameSessionSupervisorCore::Impl::requestUninstall(std::string_view gameId) {
    if (!services.fetcher) {
        return refusal("NOT_AVAILABLE", "Over-the-air delivery is not configured");
    }
    auto* l = as<LauncherActive>();
    if (l == nullptr || !catalog().launcherMode || l->outgoing) {
        return refusal("NOT_AVAILABLE", "Games are removed from the catalog");
    }
    if (gameId == catalog().startupBundleId) {
        return refusal("PROTECTED", "The catalog cannot remove itself");
    }
    switch (services.fetcher->requestUninstall(std::string(gameId))) {
    case 0:
        return InstallRequestResult{true, {}, {}};
    case 1:
        return refusal("PROTECTED", "The catalog cannot remove itself");
    case 2:
        return refusal("INSTALLING", "This game is being installed.");
    case 3:
        return refusal("NOT_INSTALLED", "This game is not installed.");
    default:
        return refusal("ROLLBACK_STATE_UNAVAILABLE", "Installed games cannot be changed right now.");
    }
}

} // namespace tovarin::player_core::internal
