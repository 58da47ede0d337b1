/*
 * Runs over-the-air delivery on one worker thread. Requests from outside change queues and flags
 * under the mutex and wake the thread; run() then takes one job at a time: uninstalls first, then
 * a channel refresh, installs and card art. Requested installs are mirrored in the pending
 * download queue on disk, so a restart picks them up again. Cancel and pause reach a running job
 * through cancelSource, and recordFailure() decides whether an attempt has failed, was stopped or
 * goes back in the queue. Slow file work is done with the mutex released, and methods ending in
 * "Locked" expect it to be held.
 */
#include "BundleFetcherImpl.h"

#include "os/NativeFile.h"
#include "tovarin/bundle_loader/ContentPaths.h"

#include <algorithm>
#include <cmath>
#include <spdlog/spdlog.h>

namespace tovarin::ota_delivery {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxInstallQueue = 64;

// Forwards to the implementation, which is held by shared_ptr so that an art resolver can refer to
// it weakly. The destructor calls shutdown() itself, because a resolver call in progress may keep
// the implementation alive a little longer, and the worker thread must not run on until then.
class RealBundleFetcher final : public BundleFetcher {
public:
    explicit RealBundleFetcher(BundleFetcherOptions options)
        : impl_(std::make_shared<BundleFetcherImpl>(std::move(options))) {
        impl_->start();
    }
    ~RealBundleFetcher() override { impl_->shutdown(); }

    InstallQueueAnswer requestInstall(std::string gameId) override { return impl_->requestInstall(std::move(gameId)); }
    int cancelInstall(const std::string& gameId) override { return impl_->cancelInstall(gameId); }
    int requestUninstall(const std::string& gameId) override { return impl_->requestUninstall(gameId); }
    std::uint64_t channelFetchedAtSeconds() const override { return impl_->channelFetchedAtSeconds(); }
    OtaChannelSource channelSource() const override { return impl_->channelSource(); }
    std::vector<OtaGameOffer> channelOffers() const override { return impl_->channelOffers(); }
    void refreshChannel() override { impl_->refreshChannel(); }
    std::vector<OtaInstallState> installStates() const override { return impl_->installStates(); }
    std::vector<std::string> installedGameIds() const override { return impl_->installedGameIds(); }
    std::optional<std::string> repairDeliveryState() override { return impl_->repairDeliveryState(); }
    OtaStorageUsage storageUsage() const override { return impl_->storageUsage(); }
    void pauseTransfers() override { impl_->pauseTransfers(); }
    void resumeTransfers() override { impl_->resumeTransfers(); }
    void resumePendingDownloads() override { impl_->resumePendingDownloads(); }
    bool hasActiveDownloads() const override { return impl_->hasActiveDownloads(); }
    void setCompletionHandler(std::function<void()> handler) override {
        impl_->setCompletionHandler(std::move(handler));
    }
    void shutdown() override { impl_->shutdown(); }
    OtaLauncherUpdateStatus launcherUpdateStatus() const override { return impl_->launcherUpdateStatus(); }
    bool startLauncherUpdate() override { return impl_->startLauncherUpdate(); }
    int cancelLauncherUpdate() override { return impl_->cancelLauncherUpdate(); }
    bool rejectLauncherRelease(const std::string& identity) override { return impl_->rejectLauncherRelease(identity); }
    void failLauncherUpdate(std::string_view identity, std::string message) override {
        impl_->failLauncherUpdate(identity, std::move(message));
    }
    void consumeLauncherUpdateOutcome(std::string_view identity) override { impl_->consumeLauncherUpdateOutcome(identity); }
    void noteRunningLauncher(OtaRunningLauncher launcher) override { impl_->noteRunningLauncher(std::move(launcher)); }
    void pauseArtTransfers() override { impl_->pauseArtTransfers(); }
    void resumeArtTransfers() override { impl_->resumeArtTransfers(); }
    void requestCardArt(std::vector<std::string> digests) override { impl_->requestCardArt(digests); }
    // Holds the fetcher only weakly: art asked for after the fetcher is gone is simply absent.
    std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)> cardArtResolver() const override {
        std::weak_ptr<BundleFetcherImpl> weak = impl_;
        return [weak](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
            auto impl = weak.lock();
            if (!impl) return std::nullopt;
            return impl->resolveCardArt(key);
        };
    }

private:
    std::shared_ptr<BundleFetcherImpl> impl_;
};

OtaInstallState freshState(const std::string& gameId) {
    OtaInstallState state;
    state.gameId = gameId;
    state.phase = Queued;
    state.errorCode = OtaInstallErrorCode::Unknown;
    return state;
}

} // namespace

std::shared_ptr<BundleFetcher> makeBundleFetcher(BundleFetcherOptions options) {
    return std::make_shared<RealBundleFetcher>(std::move(options));
}

std::string rollbackStateMessage(OtaIndexLoadErrorCode code) {
    return code == OtaIndexLoadErrorCode::NewerSchema
               ? "Rollback protection state was written by a newer player. Update the player before installing content."
               : "Rollback protection state is damaged. Repair it explicitly and restart the player before installing "
                 "content.";
}

bool isLowerHexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The native paths are settled first, because the content store and the paths after it are built
// from options.stateRoot; options must therefore stay declared ahead of those members. An
// installed index that does not load does not fail construction: its error is kept in
// authorizationLoadError, which makes requestUninstall() refuse until repairDeliveryState() clears
// it.
BundleFetcherImpl::BundleFetcherImpl(BundleFetcherOptions given)
    : options([&] {
          given.stateRoot = os::nativeFilePath(given.stateRoot);
          given.installerOptions.storeRoot = os::nativeFilePath(given.installerOptions.storeRoot);
          return std::move(given);
      }()),
      contentStore(options.stateRoot / "files",
                   [this](std::string_view digest) {
                       // Removing a damaged file needs the publication lock and the root set. If
                       // the lock is not had within 30 seconds, or the roots cannot be listed, the
                       // answer is false and nothing is removed here.
                       auto lock = publicationLock(std::chrono::milliseconds(30'000));
                       if (!lock) return false;
                       auto roots = rootSetUnderLock({});
                       return roots && removeWithRootsUnderLock(digest, *roots, RemovalMode::Damaged);
                   },
                   false),
      downloadRoot(options.stateRoot / "download"), pendingDownloadsPath(otaPendingDownloadsPath(options.stateRoot)),
      installedIndexPath(otaInstalledIndexPath(options.stateRoot)) {
    AuthorizationLoad loaded = loadAuthorizationIndex(installedIndexPath);
    authorizationIndex = std::move(loaded.index);
    authorizationLoadError = loaded.error;
    transport = net_transport::makePlatformHttpTransport();
    installer = std::make_unique<bundle_loader::BundleInstaller>(options.installerOptions);
}

// The thread comes last: until it runs nobody else touches the queues, which is why
// scheduleChannelArtLocked() can go without the mutex here. The cached channel has to be loaded
// first, since art is scheduled from it.
void BundleFetcherImpl::start() {
    loadCachedChannel();
    if (auto lock = publicationLock(std::chrono::milliseconds(30'000))) (void)rootSetUnderLock({});
    if (currentChannel) scheduleChannelArtLocked(*currentChannel);
    sweepDeadStaging();
    requeuePersistedDownloads();
    requeueInterruptedRemovals();
    loopThread = std::thread([this] { run(); });
}

BundleFetcherImpl::~BundleFetcherImpl() {
    shutdown();
    installer.reset();
    transport.reset();
}

// shutdownMutex is held for the whole call, so a second caller waits for the first and then
// returns with the thread already joined. The completion handler runs on the loop thread and so
// must not call this: the thread would be joining itself. Queued installs are dropped from memory
// only; their entries in the pending queue on disk stay for the next start.
void BundleFetcherImpl::shutdown() {
    std::lock_guard serial(shutdownMutex);
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
        installQueue.clear();
        uninstallQueue.clear();
        cancelSource.cancel();
    }
    workCondition.notify_all();
    if (loopThread.joinable()) loopThread.join();
    bool owned = false;
    {
        std::lock_guard lock(mutex);
        owned = !ownedArtReservations.empty();
    }
    if (owned) {
        auto lock = publicationLock(std::chrono::milliseconds(2'000));
        releaseOwnedArtReservations();
    }
}

std::int64_t BundleFetcherImpl::now() const {
    if (options.clock) return options.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool BundleFetcherImpl::isLauncher(std::string_view id) const {
    return options.launcherIdentity && options.launcherIdentity->bundleId == id;
}

void BundleFetcherImpl::step(std::string_view name) const {
    if (options.stepHook) options.stepHook(name);
}

// The handler runs with the mutex released, so it may call back into readers such as
// installStates(). It is called through a copy, so a handler replaced at that moment can still be
// called once more.
void BundleFetcherImpl::notifyOwner() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex);
        handler = completionHandler;
    }
    if (handler) handler();
}

void BundleFetcherImpl::setCompletionHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex);
    completionHandler = std::move(handler);
}

// ---- the loop ----

void BundleFetcherImpl::run() {
    // An exception leaving a thread function ends the process. A failed reclaim can be dropped,
    // because it is tried again after uninstalls and refreshes.
    try {
        reclaimOrphanedTrees();
    } catch (...) {
    }
    for (;;) {
        enum class Work { Uninstall, Refresh, Install, Art } work;
        std::string id;
        ArtJob art;
        {
            std::unique_lock lock(mutex);
            awaitWork(lock);
            if (stopping) return;
            const auto nowTime = Clock::now();
            // A key without a retry entry may run at once. The empty key stands for the channel
            // refresh, game ids for installs.
            auto eligible = [&](const std::string& key) {
                auto found = recoveryRetries.find(key);
                return found == recoveryRetries.end() || found->second.retryAt <= nowTime;
            };
            if (!uninstallQueue.empty()) {
                work = Work::Uninstall;
                id = uninstallQueue.front();
                uninstallQueue.pop_front();
            } else if (refreshRequested && eligible("")) {
                refreshRequested = false;
                work = Work::Refresh;
            } else if (auto chosen = std::find_if(installQueue.begin(), installQueue.end(), eligible);
                       chosen != installQueue.end()) {
                // The id moves from the queue to currentInstall under one lock, so
                // markCancelledLocked() finds it in one place or the other. An install still
                // waiting for its retry time is passed over and does not block those behind it.
                work = Work::Install;
                id = *chosen;
                installQueue.erase(chosen);
                currentInstall = id;
            } else {
                auto best = artQueue.end();
                for (auto it = artQueue.begin(); it != artQueue.end(); ++it) {
                    // The strict comparison lets the earlier job win a tie: of priorities 1, 3 and
                    // 3 the first 3 is taken.
                    if (it->notBefore <= nowTime && (best == artQueue.end() || it->priority > best->priority)) best = it;
                }
                if (best == artQueue.end()) continue;
                work = Work::Art;
                art = *best;
                artQueue.erase(best);
                artTransferActive = true;
                currentArtKey = art.key;
            }
            // Every job starts with clean marks and a cancellation source of its own; otherwise a
            // cancel meant for the previous job would stop this one, or a pause that is over would
            // make its failure look interrupted.
            interrupted = false;
            cancelledInstall.clear();
            rateGameId.clear();
            rateValid = false;
            bytesPerSecond = 0;
            refreshing = work == Work::Refresh;
            cancelSource = cloud_assets::CloudAssetCancellationSource();
        }
        try {
            switch (work) {
            case Work::Uninstall:
                runUninstall(id);
                reclaimOrphanedTrees();
                remeasure();
                notifyOwner();
                break;
            case Work::Refresh:
                runChannelRefresh();
                // Trees kept while another process played them go once nobody does.
                reclaimOrphanedTrees();
                {
                    std::lock_guard lock(mutex);
                    refreshing = false;
                }
                notifyOwner();
                break;
            case Work::Art:
                prefetchArt(art);
                {
                    std::lock_guard lock(mutex);
                    artTransferActive = false;
                    currentArtKey.clear();
                }
                notifyOwner();
                break;
            case Work::Install:
                try {
                    install(id);
                } catch (const std::exception& error) {
                    recordFailure(id, OtaInstallErrorCode::Unknown, error.what(), false);
                } catch (...) {
                    recordFailure(id, OtaInstallErrorCode::Unknown, "Unknown install failure.", false);
                }
                sweepDownloadCache(false);
                remeasure();
                {
                    std::lock_guard lock(mutex);
                    currentInstall.clear();
                }
                notifyOwner();
                break;
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            currentInstall.clear();
            refreshing = false;
            artTransferActive = false;
            currentArtKey.clear();
        }
    }
}

// Called with the mutex held and returns with it held, once some job may run or the fetcher is
// stopping. Each round tests everything afresh and then sleeps until the nearest moment something
// falls due: with a refresh in 60 seconds, an install retry in 2 and an art job in 5, it sleeps 2.
// Wake-ups without cause are harmless for the same reason.
void BundleFetcherImpl::awaitWork(std::unique_lock<std::mutex>& lock) {
    const auto interval = std::chrono::milliseconds(static_cast<std::int64_t>(options.channelRefreshIntervalMs));
    const bool periodic = options.channelRefreshIntervalMs > 0;
    auto refreshDue = Clock::now() + interval;
    for (;;) {
        // The mutex is let go while the file lock is tried, so queues and flags may change
        // meanwhile and are tested only after it is taken again. A lock held elsewhere is not
        // waited for; while reservations remain, the waits below last 250 milliseconds at most
        // before the next try.
        if (!ownedArtReservations.empty()) {
            lock.unlock();
            if (auto held = os::InterprocessLock::tryAcquire(otaInstalledLockPath(installedIndexPath));
                held && held->has_value())
                releaseOwnedArtReservations();
            lock.lock();
        }
        // Tested before the pause, because uninstalls go on while transfers are paused.
        if (stopping || !uninstallQueue.empty()) return;
        if (paused) {
            if (ownedArtReservations.empty()) {
                workCondition.wait(lock, [&] { return !paused || !uninstallQueue.empty() || stopping; });
                // The next periodic refresh moves a whole interval past the end of this wait, so
                // resuming does not set one off by itself.
                refreshDue = Clock::now() + interval;
            } else {
                workCondition.wait_for(lock, std::chrono::milliseconds(250));
            }
            continue;
        }
        const auto nowTime = Clock::now();
        if (periodic && nowTime >= refreshDue) {
            refreshRequested = true;
            refreshDue = nowTime + interval;
        }
        auto retryOf = [&](const std::string& key) -> std::optional<SteadyTime> {
            auto found = recoveryRetries.find(key);
            if (found == recoveryRetries.end()) return std::nullopt;
            return found->second.retryAt;
        };
        if (refreshRequested && (!retryOf("") || *retryOf("") <= nowTime)) return;
        std::optional<SteadyTime> deadline;
        if (periodic) deadline = refreshDue;
        auto narrow = [&](SteadyTime at) {
            if (at > nowTime && (!deadline || at < *deadline)) deadline = at;
        };
        for (const std::string& id : installQueue) {
            auto at = retryOf(id);
            if (!at || *at <= nowTime) return;
            narrow(*at);
        }
        if (refreshRequested) {
            if (auto at = retryOf("")) narrow(*at);
        }
        if (artJobDueLocked(nowTime)) return;
        if (!artPaused) {
            for (const ArtJob& job : artQueue) narrow(job.notBefore);
        }
        if (!ownedArtReservations.empty()) {
            const auto soon = nowTime + std::chrono::milliseconds(250);
            if (!deadline || soon < *deadline) deadline = soon;
        }
        if (deadline) {
            workCondition.wait_until(lock, *deadline);
        } else {
            workCondition.wait(lock);
        }
    }
}

// The map is moved out so that the store is asked without the mutex, and put back with the new
// sums. In between channelOffers() finds no measurement and leaves downloadBytes at its default. A
// release of three files of 100, 40 and 10 bytes, with the first one held, measures 50.
void BundleFetcherImpl::remeasure() {
    std::map<std::string, MeasuredRelease> measured;
    {
        std::lock_guard lock(mutex);
        measured.swap(measuredReleases);
    }
    for (auto& [id, release] : measured) {
        std::uint64_t sum = 0;
        for (const OtaContentItem& item : release.items) {
            if (!contentStore.holds(item.sha256, item.bytes)) sum += item.bytes;
        }
        release.downloadBytes = sum;
    }
    std::lock_guard lock(mutex);
    measuredReleases = std::move(measured);
}

// ---- pause, resume, refresh and simple readers ----

void BundleFetcherImpl::pauseTransfers() {
    {
        // A pause cuts short a refresh, an art transfer and an install up to its download phase;
        // an install past that runs on. The interrupted mark tells deferInterruptedAttemptLocked()
        // that the cancellation came from here, so the attempt goes back in the queue instead of
        // failing.
        std::lock_guard lock(mutex);
        if (stopping || paused) return;
        paused = true;
        artPaused = true;
        for (auto& [key, retry] : recoveryRetries) retry = RecoveryRetry{};
        bool cancel = refreshing || artTransferActive;
        if (!currentInstall.empty()) {
            auto found = states.find(currentInstall);
            if (found != states.end() && found->second.phase <= Downloading) cancel = true;
        }
        if (cancel) {
            interrupted = true;
            cancelSource.cancel();
        }
    }
    workCondition.notify_one();
}

void BundleFetcherImpl::resumeTransfers() {
    {
        std::lock_guard lock(mutex);
        if (stopping || !paused) return;
        paused = false;
        artPaused = false;
        channelFromCache = true;
    }
    workCondition.notify_one();
}

// A request that is still waiting absorbs further ones; one made while a refresh runs is kept, as
// run() has cleared the flag by then.
void BundleFetcherImpl::refreshChannel() {
    {
        std::lock_guard lock(mutex);
        if (stopping || refreshRequested) return;
        refreshRequested = true;
    }
    workCondition.notify_one();
}

std::uint64_t BundleFetcherImpl::channelFetchedAtSeconds() const {
    std::lock_guard lock(mutex);
    return currentChannel && channelFetchedAt > 0 ? static_cast<std::uint64_t>(channelFetchedAt) : 0;
}

OtaChannelSource BundleFetcherImpl::channelSource() const {
    std::lock_guard lock(mutex);
    if (!currentChannel) return OtaChannelSource::None;
    return channelFromCache ? OtaChannelSource::Cached : OtaChannelSource::Live;
}

bool BundleFetcherImpl::hasActiveDownloads() const {
    std::lock_guard lock(mutex);
    if (!installQueue.empty()) return true;
    return std::any_of(states.begin(), states.end(), [](const auto& entry) {
        return entry.second.phase != Installed && entry.second.phase != Failed;
    });
}

// Offers are copies built for each call, with the launcher left out. A measured download size is
// used only if it belongs to the very release now on offer, since the channel may have moved on
// after the measuring.
std::vector<OtaGameOffer> BundleFetcherImpl::channelOffers() const {
    std::lock_guard lock(mutex);
    std::vector<OtaGameOffer> offers;
    if (!currentChannel) return offers;
    for (const OtaChannelGame& game : currentChannel->games) {
        if (isLauncher(game.gameId)) continue;
        OtaGameOffer offer;
        offer.gameId = game.gameId;
        offer.version = game.version;
        offer.releaseCounter = game.releaseCounter;
        offer.artifactIdentity = game.artifactIdentity;
        offer.sizeBytes = game.totalBytes;
        offer.minContract = game.minContract;
        offer.listedAtSeconds = game.listedAt;
        auto measured = measuredReleases.find(game.gameId);
        if (measured != measuredReleases.end() && measured->second.releaseCounter == game.releaseCounter &&
            measured->second.artifactIdentity == game.artifactIdentity) {
            offer.downloadBytes = measured->second.downloadBytes;
        }
        offer.installable = options.contract >= game.minContract;
        const OtaInstalledGame* installed = authorizationIndex.find(game.gameId);
        // Only an installed game with a lower counter counts: 5 installed and 7 offered is an
        // update, 7 and 7 or 8 and 7 is not.
        offer.updateAvailable = installed != nullptr && installed->releaseCounter < game.releaseCounter;
        offer.card = game.card;
        if (offer.card) {
            for (OtaArtRef& art : offer.card->art) art.ready = readyArt.contains(art.sha256) && !badArt.contains(art.sha256);
        }
        offers.push_back(std::move(offer));
    }
    return offers;
}

// Without new samples the rate decays towards 0 with the smoothing's time constant.
std::uint64_t BundleFetcherImpl::reportedRateLocked(const std::string& id, int phase, SteadyTime nowTime) const {
    if (phase != Downloading || id != rateGameId || !rateValid || bytesPerSecond <= 0) return 0;
    // The caller may have read the time before a newer sample was stored, which makes elapsed
    // negative; the rate is then passed on undamped. Otherwise 3,000,000 bytes per second fall to
    // about 1,100,000 after 1.5 seconds without a sample and to about 406,000 after 3. Anything
    // below one byte per second reads as 0.
    const double elapsed = std::chrono::duration<double>(nowTime - rateSampledAt).count();
    const double rate = elapsed > 0 ? bytesPerSecond * std::exp(-elapsed / 1.5) : bytesPerSecond;
    return rate < 1.0 ? 0 : static_cast<std::uint64_t>(rate);
}

std::uint32_t BundleFetcherImpl::queuePositionLocked(const std::string& id) const {
    auto queued = std::find(installQueue.begin(), installQueue.end(), id);
    return queued == installQueue.end() ? 0 : static_cast<std::uint32_t>(queued - installQueue.begin() + 1);
}

std::vector<OtaInstallState> BundleFetcherImpl::installStates() const {
    const auto nowTime = Clock::now();
    std::lock_guard lock(mutex);
    std::vector<OtaInstallState> out;
    for (const auto& [id, state] : states) {
        if (isLauncher(id)) continue;
        OtaInstallState copy = state;
        copy.bytesPerSecond = reportedRateLocked(id, copy.phase, nowTime);
        copy.queuePosition = queuePositionLocked(id);
        out.push_back(std::move(copy));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.gameId < b.gameId; });
    return out;
}

std::vector<std::string> BundleFetcherImpl::installedGameIds() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> ids;
    for (const OtaInstalledGame& game : authorizationIndex.games) ids.push_back(game.gameId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::string> BundleFetcherImpl::repairDeliveryState() {
    // An empty result means the index is usable. Unprovable rollback floors end the repair with a
    // message, because resetting them would let an older release pass. The index is read again
    // from disk and swapped in only if it loads, and only then is the load error cleared, which
    // lets uninstalls through again.
    switch (recoverCorruptOtaInstalledIndex(installedIndexPath)) {
    case OtaIndexRecovery::Unprovable:
        return std::string(
            "The installed index cannot be repaired: its rollback floors are unprovable and must not be reset.");
    case OtaIndexRecovery::NewerSchema:
    case OtaIndexRecovery::Unavailable:
        return std::string("The installed index could not be repaired.");
    default:
        break;
    }
    AuthorizationLoad loaded = loadAuthorizationIndex(installedIndexPath);
    if (loaded.error) return std::string("Delivery state is still unusable after repair.");
    std::lock_guard lock(mutex);
    authorizationIndex = std::move(loaded.index);
    authorizationLoadError.reset();
    return std::nullopt;
}

// ---- install requests ----

bool BundleFetcherImpl::pendingLocked(const std::string& gameId) const {
    if (std::find(installQueue.begin(), installQueue.end(), gameId) != installQueue.end()) return true;
    auto found = states.find(gameId);
    return found != states.end() && found->second.phase >= Queued && found->second.phase <= Installing;
}

// With persisting set, the id is marked until its entry on disk is written, which forgetPending()
// waits for. The launcher gets in only while automatic updates are on and its update was not
// cancelled. Acceptance wipes the state of an earlier failure and its back-off.
bool BundleFetcherImpl::enqueueLocked(const std::string& gameId, bool persisting, bool front) {
    if (!bundle_loader::isStableBundleId(gameId) || stopping || pendingLocked(gameId) ||
        installQueue.size() >= kMaxInstallQueue ||
        (isLauncher(gameId) && (!options.launcherAutoUpdate || launcherUpdateCancelled))) {
        return false;
    }
    recoveryRetries.erase(gameId);
    states[gameId] = freshState(gameId);
    if (front) {
        installQueue.push_front(gameId);
    } else {
        installQueue.push_back(gameId);
    }
    if (persisting) persistingIds.insert(gameId);
    if (artTransferActive) cancelSource.cancel(); // the install goes before the art
    return true;
}

// The install is queued in memory first and written to disk after the mutex is released, as the
// file lock may take up to two seconds. The worker may thus finish before the entry exists;
// persistingIds makes forgetPending() wait, or the late entry would outlive its install and be
// resumed at the next start. The checks before enqueueLocked() repeat its own so that the caller
// learns which one refused.
InstallQueueAnswer BundleFetcherImpl::requestInstall(std::string gameId) {
    {
        std::lock_guard lock(mutex);
        if (!bundle_loader::isStableBundleId(gameId)) return InstallQueueAnswer::NotStableId;
        if (stopping) return InstallQueueAnswer::Stopping;
        if (pendingLocked(gameId)) return InstallQueueAnswer::AlreadyQueued;
        if (installQueue.size() >= kMaxInstallQueue) return InstallQueueAnswer::QueueFull;
        if (!enqueueLocked(gameId, true, false)) return InstallQueueAnswer::NotStableId;
    }
    workCondition.notify_one();
    rememberPending(OtaPendingDownload{gameId, 0, {}, false});
    {
        std::lock_guard lock(mutex);
        persistingIds.erase(gameId);
    }
    persistCondition.notify_all();
    return InstallQueueAnswer::Queued;
}

// One read, change and write of the queue file under its interprocess lock. It is best effort: if
// the lock is not had within two seconds, the change is not made and a warning is logged. A file
// of a newer schema is left as it is, while one that cannot be read is replaced, starting from an
// empty queue.
void BundleFetcherImpl::mutatePending(const std::function<void(OtaPendingDownloads&)>& change) {
    std::error_code error;
    fs::create_directories(pendingDownloadsPath.parent_path(), error);
    if (error) return;
    auto lock = os::InterprocessLock::acquire(otaPendingDownloadsLockPath(options.stateRoot),
                                              std::chrono::milliseconds(2'000));
    if (!lock) {
        spdlog::warn("Could not lock the pending download queue | error={}", lock.error().message());
        return;
    }
    OtaPendingDownloads queue;
    if (fs::exists(pendingDownloadsPath, error)) {
        auto loaded = OtaPendingDownloads::load(pendingDownloadsPath);
        if (loaded) {
            queue = std::move(*loaded);
        } else if (loaded.error() == OtaPendingDownloadsErrorCode::NewerSchema) {
            spdlog::warn("Pending download queue was written by a newer player | path={}",
                         os::filePathUtf8(pendingDownloadsPath));
            return;
        } else {
            spdlog::warn("Replacing an unreadable pending download queue | path={}",
                         os::filePathUtf8(pendingDownloadsPath));
        }
    }
    change(queue);
    if (!queue.save(pendingDownloadsPath)) {
        spdlog::warn("Could not record the pending download queue | path={}", os::filePathUtf8(pendingDownloadsPath));
    }
}

void BundleFetcherImpl::rememberPending(OtaPendingDownload download) {
    mutatePending([&](OtaPendingDownloads& queue) {
        const bool present = std::any_of(queue.downloads.begin(), queue.downloads.end(),
                                         [&](const OtaPendingDownload& entry) { return entry.gameId == download.gameId; });
        // A plain request carries no digests and must not overwrite an entry that may have them.
        // If the file already lists 120 digests from an interrupted download, they stay, and
        // garbage collection goes on keeping those files.
        if (present && download.contentDigests.empty()) return;
        queue.record(download);
    });
}

// Waits until requestInstall() is done writing its entry for this game, so the removal cannot come
// first and leave the entry behind. Must be called without the mutex held, since it takes the
// mutex itself.
void BundleFetcherImpl::forgetPending(const std::string& gameId) {
    {
        std::unique_lock lock(mutex);
        persistCondition.wait(lock, [&] { return !persistingIds.contains(gameId); });
    }
    mutatePending([&](OtaPendingDownloads& queue) { queue.remove(gameId); });
}

std::vector<std::string> BundleFetcherImpl::pendingContentDigests(const std::string& gameId) const {
    std::error_code error;
    if (!fs::exists(pendingDownloadsPath, error)) return {};
    auto loaded = OtaPendingDownloads::load(pendingDownloadsPath);
    if (!loaded) return {};
    for (const OtaPendingDownload& entry : loaded->downloads) {
        if (entry.gameId == gameId) return entry.contentDigests;
    }
    return {};
}

void BundleFetcherImpl::requeuePersistedDownloads() {
    std::error_code error;
    if (!fs::exists(pendingDownloadsPath, error)) return;
    auto loaded = OtaPendingDownloads::load(pendingDownloadsPath);
    if (!loaded) {
        spdlog::warn("Unusable pending download queue; nothing was resumed | path={}",
                     os::filePathUtf8(pendingDownloadsPath));
        return;
    }
    for (const OtaPendingDownload& entry : loaded->downloads) {
        bool accepted = false;
        {
            std::lock_guard lock(mutex);
            accepted = enqueueLocked(entry.gameId, false, false);
            // A resumed launcher update gets a blank offer, so that the required flag from its
            // entry is carried over the restart.
            if (accepted && isLauncher(entry.gameId) && !launcherOffer) {
                launcherOffer = LauncherOffer{};
                launcherOffer->required = entry.required;
            }
        }
        if (!accepted) continue;
        workCondition.notify_one();
        spdlog::info("Resuming an interrupted over-the-air install | game={}", entry.gameId);
    }
}

// Answers 0 when the install was still waiting and is now dropped, 1 when a running download was
// told to stop, 2 when it is already installing and can no longer be stopped, and 4 when there is
// nothing to cancel or the fetcher is stopping. The queue is searched first, because an attempt
// put back for a retry can be queued while currentInstall still names it.
int BundleFetcherImpl::markCancelledLocked(const std::string& gameId) {
    if (stopping) return 4;
    auto queued = std::find(installQueue.begin(), installQueue.end(), gameId);
    if (queued != installQueue.end()) {
        installQueue.erase(queued);
        recoveryRetries.erase(gameId);
        OtaInstallState& state = states[gameId];
        state.gameId = gameId;
        state.phase = Failed;
        state.errorCode = OtaInstallErrorCode::Cancelled;
        state.message = "The download was stopped before it started.";
        return 0;
    }
    auto found = states.find(gameId);
    if (found == states.end() || gameId != currentInstall || attemptSettled) return 4;
    if (found->second.phase <= Downloading) {
        cancelledInstall = gameId;
        cancelSource.cancel();
        return 1;
    }
    return found->second.phase == Installing ? 2 : 4;
}

// With answer 0 the clean-up is done here; with 1 recordFailure() does it when the attempt ends.
// The digests are read before the entry goes, and the entry goes before the content, because a
// queued entry keeps its files from being collected.
int BundleFetcherImpl::cancelInstall(const std::string& gameId) {
    if (isLauncher(gameId)) return 4;
    int result = 0;
    {
        std::lock_guard lock(mutex);
        result = markCancelledLocked(gameId);
    }
    if (result == 0) {
        std::vector<std::string> digests = pendingContentDigests(gameId);
        forgetPending(gameId);
        discardStoppedDownloadContent(digests, gameId);
    }
    return result;
}

// A transient network failure is retried after 1, 2 and 4 seconds whether or not a pause cut the
// attempt short; a first failure is not taken as final.
bool BundleFetcherImpl::deferInterruptedAttemptLocked(const std::string& key, OtaInstallErrorCode code, bool transient) {
    // During a stop nothing is deferred; recordFailure() then leaves the entry on disk for the
    // next start.
    if (stopping) return false;
    const bool transientNetwork = code == OtaInstallErrorCode::Network && transient;
    if (interrupted && (code == OtaInstallErrorCode::Cancelled || transientNetwork)) {
        recoveryRetries.try_emplace(key);
        return true;
    }
    if (transientNetwork) {
        RecoveryRetry& retry = recoveryRetries[key];
        // attempts runs through 0, 1 and 2 and gives waits of 1, 2 and 4 seconds. The next failure
        // finds 3, falls through and is final.
        if (retry.attempts <= 2) {
            retry.retryAt = Clock::now() + std::chrono::seconds(1LL << retry.attempts);
            ++retry.attempts;
            return true;
        }
    }
    recoveryRetries.erase(key);
    return false;
}

void BundleFetcherImpl::report(const OtaInstallReport& value) const {
    if (!options.installReportHandler) return;
    try {
        options.installReportHandler(value);
    } catch (...) {
    }
}

// Settles an attempt in three steps: decide under the mutex, clean up on disk without it, then
// publish Failed. The state keeps its active phase during the clean-up, so a new request for the
// game is answered AlreadyQueued; if it were accepted there, forgetPending() could delete the
// entry of the new request.
void BundleFetcherImpl::recordFailure(const std::string& gameId, OtaInstallErrorCode code, std::string message,
                                      bool transient) {
    bool cleanUp = false;
    bool keepPending = false;
    {
        std::unique_lock lock(mutex);
        // A stop asked for by the user wins over any retry, whatever error the aborted transfer
        // came back with.
        if (cancelledInstall == gameId) {
            recoveryRetries.erase(gameId);
            message = "The download was stopped.";
            attemptSettled = true;
            code = OtaInstallErrorCode::Cancelled;
            cleanUp = true;
        } else if (deferInterruptedAttemptLocked(gameId, code, transient)) {
            OtaInstallState& state = states[gameId];
            state.gameId = gameId;
            state.phase = Queued;
            state.message.clear();
            installQueue.push_front(gameId);
            spdlog::info("Over-the-air transfer waiting to resume | game={}", gameId);
            lock.unlock();
            workCondition.notify_one();
            return;
        } else {
            recoveryRetries.erase(gameId);
            attemptSettled = true;
            // On shutdown the entry on disk is kept, so the next start resumes the download.
            keepPending = stopping;
            cleanUp = !stopping && code == OtaInstallErrorCode::Cancelled;
        }
    }
    if (cleanUp) {
        std::vector<std::string> digests = isLauncher(gameId) ? std::vector<std::string>{} : pendingContentDigests(gameId);
        forgetPending(gameId);
        discardStoppedDownloadContent(digests, gameId);
    } else if (!keepPending) {
        forgetPending(gameId);
    }
    {
        std::lock_guard lock(mutex);
        OtaInstallState& state = states[gameId];
        state.gameId = gameId;
        state.errorCode = code;
        state.phase = Failed;
        state.message = message;
        attemptSettled = false;
    }
    spdlog::warn("Over-the-air install failed | game={} code={} error={}", gameId, otaInstallErrorCodeName(code), message);
    OtaInstallReport failure;
    failure.gameId = gameId;
    failure.outcome = 2;
    failure.errorCode = code;
    report(failure);
}

// ---- uninstall requests ----

int BundleFetcherImpl::requestUninstall(const std::string& gameId) {
    {
        // Answers 0 when the removal is queued, also if it already was, 1 for the launcher, 2
        // while an install of the game is pending, 3 when it is not installed and 4 when the
        // fetcher is stopping or the installed index could not be loaded.
        std::lock_guard lock(mutex);
        if (isLauncher(gameId)) return 1;
        if (stopping || authorizationLoadError) return 4;
        if (pendingLocked(gameId)) return 2;
        if (authorizationIndex.find(gameId) == nullptr) return 3;
        // A failure shown from here on is this removal's.
        if (auto found = states.find(gameId); found != states.end() && found->second.phase == Failed)
            states.erase(found);
        if (std::find(uninstallQueue.begin(), uninstallQueue.end(), gameId) == uninstallQueue.end())
            uninstallQueue.push_back(gameId);
    }
    workCondition.notify_one();
    return 0;
}

// ---- storage usage ----

namespace {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, since the sum itself would wrap: UINT64_MAX - 10 plus 20 gives
    // UINT64_MAX, not 9.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Adds up the regular files below root, counting a file identity once per set, so several hard
// links to one file count once. The second set and its sum are optional but go together, and are
// kept apart because a file new to one set may be known to the other. A root that is no directory
// counts 0, and a walk that fails halfway returns what it has so far.
std::uint64_t directoryBytes(const fs::path& root, std::set<os::NativeFileIdentity>& seen,
                             std::set<os::NativeFileIdentity>* alsoSeen, std::uint64_t* alsoBytes) {
    std::error_code error;
    if (!fs::is_directory(root, error)) return 0;
    fs::recursive_directory_iterator walk(root, error);
    if (error) return 0;
    std::uint64_t total = 0;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *walk;
        std::error_code entryError;
        bool regular = entry.is_regular_file(entryError);
        if (!regular && entry.is_symlink(entryError)) regular = fs::is_regular_file(entry.path(), entryError);
        if (!regular) continue;
        const std::uintmax_t size = fs::file_size(entry.path(), entryError);
        if (entryError) continue;
        auto identity = os::nativeFileIdentity(entry.path());
        if (!identity) {
            total = saturatingAdd(total, size);
            if (alsoSeen) *alsoBytes = saturatingAdd(*alsoBytes, size);
            continue;
        }
        if (seen.insert(*identity).second) total = saturatingAdd(total, size);
        if (alsoSeen && alsoSeen->insert(*identity).second) *alsoBytes = saturatingAdd(*alsoBytes, size);
    }
    if (error) spdlog::debug("Storage walk stopped | path={}", os::filePathUtf8(root));
    return total;
}

} // namespace

// The list is copied so that the walks run without the mutex. Each game gets a set of its own,
// while allSeen spans all of them: two games of 100 bytes that share 30 through hard links show
// 100 each but 170 in total. The content store and the download directory then add only files not
// already counted.
OtaStorageUsage BundleFetcherImpl::storageUsage() const {
    std::vector<OtaInstalledGame> games;
    {
        std::lock_guard lock(mutex);
        games = authorizationIndex.games;
    }
    OtaStorageUsage usage;
    std::set<os::NativeFileIdentity> allSeen;
    for (const OtaInstalledGame& game : games) {
        std::set<os::NativeFileIdentity> gameSeen;
        std::uint64_t bytes =
            directoryBytes(installer->installedPath(game.artifactIdentity), gameSeen, &allSeen, &usage.totalBytes);
        if (game.previous && game.previous->artifactIdentity != game.artifactIdentity) {
            bytes = saturatingAdd(bytes, directoryBytes(installer->installedPath(game.previous->artifactIdentity),
                                                        gameSeen, &allSeen, &usage.totalBytes));
        }
        usage.games.push_back(OtaGameStorage{game.gameId, bytes});
    }
    std::sort(usage.games.begin(), usage.games.end(), [](const auto& a, const auto& b) { return a.gameId < b.gameId; });
    usage.totalBytes = saturatingAdd(usage.totalBytes, directoryBytes(contentStore.root(), allSeen, nullptr, nullptr));
    usage.totalBytes = saturatingAdd(usage.totalBytes, directoryBytes(downloadRoot, allSeen, nullptr, nullptr));
    return usage;
}

} // namespace tovarin::ota_delivery
