#pragma once

// The state one fetcher shares between its public operations, its loop thread and the download
// workers of an install. Every field from `mutex` on is read and written with `mutex` held.

#include "os/InterprocessLock.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/cloud_assets/ByteDownloader.h"
#include "tovarin/net_transport/HttpTransport.h"
#include "tovarin/ota_delivery/BundleFetcher.h"
#include "tovarin/ota_delivery/OtaContentStore.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"
#include "tovarin/ota_delivery/OtaPendingDownloads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tovarin::ota_delivery {

using SteadyTime = std::chrono::steady_clock::time_point;

// The channel document is read whole by the same reader as any signed document, so its download
// takes what that reader takes; the cached copy adds the binding it was fetched under.
inline constexpr std::uint64_t kChannelBodyBytes = kMaxSignedDocumentBytes;
inline constexpr std::uint64_t kChannelCacheBytes = kChannelBodyBytes + 65'536;

enum InstallPhase : int { Queued = 0, Preparing = 1, Downloading = 2, Installing = 3, Installed = 4, Failed = 5 };

struct RecoveryRetry {
    int attempts = 0;
    SteadyTime retryAt{};
};

struct ArtJob {
    std::string key; // the art digest
    int priority = 1; // 1 prefetch, 2 poster, 3 requested by the launcher
    int attempts = 0;
    SteadyTime notBefore{};
};

struct OtaContentItem {
    std::string sha256;
    std::uint64_t bytes = 0;
};

struct MeasuredRelease {
    std::uint64_t releaseCounter = 0;
    std::string artifactIdentity;
    std::uint64_t downloadBytes = 0;
    std::vector<OtaContentItem> items;
};

// The delivered launcher release on offer; a placeholder has no identity and zero counters.
struct LauncherOffer {
    std::string artifactIdentity;
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t minimumReleaseCounter = 0;
    bool required = false;
};

enum LauncherUpdateState : int { Unchecked = 0, Current = 1, Offered = 2, ChannelUnreachable = 3, StateUnreadable = 4 };

struct ChannelFailure {
    OtaInstallErrorCode code = OtaInstallErrorCode::Unknown;
    std::string message;
    bool retryable = false;
};

struct TextFailure {
    OtaInstallErrorCode code = OtaInstallErrorCode::Unknown;
    bool retryable = false;
    bool tooLarge = false; // the document is longer than the cap it was fetched with
};

struct RootSet {
    std::set<std::string> roots;
    std::set<std::string> pins;
    std::set<std::string> reserved;
    std::uint64_t reservedBytes = 0;
};

enum class RemovalMode { Unrooted, Damaged, Evict };

struct AuthorizationLoad {
    OtaInstalledIndex index;
    std::optional<OtaIndexLoadErrorCode> error;
};

[[nodiscard]] AuthorizationLoad loadAuthorizationIndex(const std::filesystem::path& path);
void mergeAuthorization(OtaInstalledIndex& into, const OtaInstalledIndex& from);
[[nodiscard]] std::string joinUrl(std::string base, std::string_view path);
// The signed release is the one its channel entry offers, size included: the space check and the
// launcher's progress rely on the offered size.
[[nodiscard]] bool releaseMatchesOffer(const OtaReleaseManifest& release, const OtaChannelGame& entry);
[[nodiscard]] std::string rollbackStateMessage(OtaIndexLoadErrorCode code);
// A write that failed for want of room: the error itself says so, or too little room is left for
// the atomic rewrite of the index beside the current one.
[[nodiscard]] bool outOfSpace(const std::error_code& error);
[[nodiscard]] bool tooFullToRecord(const std::filesystem::path& directory, const OtaInstalledIndex& index);
[[nodiscard]] bool isLowerHexDigest(std::string_view text);
// The cached channel's file name for a binding: 16 hex digits of its SHA-256 and ".json".
[[nodiscard]] std::string channelCacheName(std::string_view binding);
// The next number of this process's art reservation and pin files.
[[nodiscard]] std::uint64_t nextArtLease();

class BundleFetcherImpl {
public:
    explicit BundleFetcherImpl(BundleFetcherOptions options);
    ~BundleFetcherImpl();
    BundleFetcherImpl(const BundleFetcherImpl&) = delete;
    BundleFetcherImpl& operator=(const BundleFetcherImpl&) = delete;

    void start();
    void shutdown();

    // Public operations.
    InstallQueueAnswer requestInstall(std::string gameId);
    int cancelInstall(const std::string& gameId);
    int requestUninstall(const std::string& gameId);
    void refreshChannel();
    std::uint64_t channelFetchedAtSeconds() const;
    OtaChannelSource channelSource() const;
    std::vector<OtaGameOffer> channelOffers() const;
    std::vector<OtaInstallState> installStates() const;
    std::vector<std::string> installedGameIds() const;
    OtaStorageUsage storageUsage() const;
    std::optional<std::string> repairDeliveryState();
    void pauseTransfers();
    void resumeTransfers();
    void resumePendingDownloads() { requeuePersistedDownloads(); }
    bool hasActiveDownloads() const;
    void setCompletionHandler(std::function<void()> handler);
    std::uint64_t reportedRateLocked(const std::string& id, int phase, SteadyTime nowTime) const;
    std::uint32_t queuePositionLocked(const std::string& id) const;

    // Loop and scheduler.
    void run();
    void awaitWork(std::unique_lock<std::mutex>& lock);
    void notifyOwner();
    void remeasure();
    std::int64_t now() const;
    bool isLauncher(std::string_view id) const;
    void step(std::string_view name) const;

    // Reloads the installed index into the authorization index; the load error that stands.
    std::optional<OtaIndexLoadErrorCode> refreshAuthorization();

    // Channel.
    std::string channelBinding() const;
    std::filesystem::path channelCachePath() const;
    os::Expected<std::string, TextFailure> fetchText(std::string_view path, std::uint64_t maxBytes);
    os::Expected<OtaChannelManifest, ChannelFailure> fetchChannel();
    bool cachedEnvelopeExpired(const std::string& envelopeText) const;
    void loadCachedChannel();
    void runChannelRefresh();
    bool migrateLegacyFloorUnderLock(OtaInstalledIndex& index);

    // Offers.
    void measureOfferedDownloads(const OtaChannelManifest& manifest);

    // Requests, pending queue and failures.
    bool enqueueLocked(const std::string& gameId, bool persisting, bool front);
    bool pendingLocked(const std::string& gameId) const;
    void rememberPending(OtaPendingDownload download);
    void forgetPending(const std::string& gameId);
    void mutatePending(const std::function<void(OtaPendingDownloads&)>& change);
    void requeuePersistedDownloads();
    int markCancelledLocked(const std::string& gameId);
    bool deferInterruptedAttemptLocked(const std::string& key, OtaInstallErrorCode code, bool transient);
    void recordFailure(const std::string& gameId, OtaInstallErrorCode code, std::string message, bool transient);
    std::vector<std::string> pendingContentDigests(const std::string& gameId) const;
    void report(const OtaInstallReport& report) const;

    // Downloads.
    bool download(const OtaReleaseManifest& manifest);
    bool flushObjects(const OtaReleaseManifest& manifest);
    bool reserveSpaceFor(const OtaReleaseManifest& manifest, const std::vector<const OtaReleaseFile*>& missing);
    std::filesystem::path partPathFor(std::string_view sha256) const;
    std::filesystem::path partLockPathFor(std::string_view sha256) const;
    void sweepDownloadCache(bool publicationLockHeld);
    void sweepStalePartials(const std::vector<std::string>& keepPartials, const std::set<std::string>& keepArt);
    void discardStoppedDownloadContent(const std::vector<std::string>& digests, const std::string& gameId);

    // Install and publication.
    void install(const std::string& gameId);
    void publish(const OtaReleaseManifest& manifest, std::uint64_t channelCounter);
    void recordOrphanAfterFailedPublication(const std::string& identity);
    std::filesystem::path stagingRoot() const;
    void sweepDeadStaging();

    // Uninstall.
    void runUninstall(const std::string& gameId);
    // A removal that a full disk kept from being recorded: frees the game's trees and objects
    // first, behind a marker that the next start finishes the removal from.
    bool freeSpaceForRemoval(const std::string& gameId, const OtaInstalledIndex& merged,
                             const std::vector<OtaRetainedRelease>& releases);
    void failUninstall(const std::string& gameId, bool diskFull, bool filesFreed);
    std::filesystem::path removalMarkerPath(const std::string& gameId) const;
    void requeueInterruptedRemovals();

    // The delivered launcher.
    void requestLauncherUpdate(const OtaChannelManifest& manifest);
    bool launcherOfferRequiredLocked(std::uint64_t minimumReleaseCounter) const;
    void setLauncherOfferLocked(const OtaChannelGame& entry);
    void noteRunningLauncher(OtaRunningLauncher launcher);
    OtaLauncherUpdateStatus launcherUpdateStatus() const;
    bool startLauncherUpdate();
    int cancelLauncherUpdate();
    void failLauncherUpdate(std::string_view artifactIdentity, std::string message);
    void consumeLauncherUpdateOutcome(std::string_view artifactIdentity);
    bool rejectLauncherRelease(const std::string& artifactIdentity);

    // Card art.
    void enqueueArtJobLocked(ArtJob job, bool bypassCurrent);
    void scheduleChannelArtLocked(const OtaChannelManifest& manifest);
    void requestCardArt(const std::vector<std::string>& digests);
    void prefetchArt(ArtJob job);
    std::optional<std::filesystem::path> reserveArt(const OtaArtRef& reference, int priority);
    void releaseOwnedArtReservations();
    std::optional<std::vector<std::uint8_t>> resolveCardArt(std::string_view key);
    void pauseArtTransfers();
    void resumeArtTransfers();
    bool artJobDueLocked(SteadyTime nowTime) const;

    // Publication lock, retention and reclamation.
    os::Expected<os::InterprocessLock, os::InterprocessLockError> publicationLock(std::chrono::milliseconds wait) const;
    std::optional<RootSet> rootSetUnderLock(std::string_view binding) const;
    RootSet rootSetOfIndexUnderLock(const OtaInstalledIndex& index, std::string_view binding) const;
    bool removeWithRootsUnderLock(std::string_view digest, const RootSet& roots, RemovalMode mode) const;
    std::vector<std::string> unrootedIdentities(const OtaInstalledIndex& index,
                                                const std::vector<OtaRetainedRelease>& releases) const;
    void dropRetainedReleases(OtaInstalledIndex& index, const std::vector<OtaRetainedRelease>& releases);
    void reclaimOrphanedTrees();
    std::set<std::string> cachedArtRootsUnderLock(const OtaInstalledIndex& index, std::string_view binding) const;
    // Named by the installed records, the carried launcher or this process's live identities.
    bool identityRooted(const OtaInstalledIndex& index, std::string_view identity) const;
    // Held by a lease of any process sharing the state root.
    bool identityLeased(std::string_view identity) const;

    BundleFetcherOptions options;
    OtaContentStore contentStore;
    std::filesystem::path downloadRoot;
    std::filesystem::path pendingDownloadsPath;
    std::filesystem::path installedIndexPath;

    mutable std::mutex mutex;
    std::mutex shutdownMutex;
    std::condition_variable workCondition;
    std::condition_variable persistCondition;
    std::set<std::string> persistingIds;
    std::deque<std::string> installQueue;
    std::deque<std::string> uninstallQueue;
    std::unordered_map<std::string, OtaInstallState> states;
    OtaInstalledIndex authorizationIndex;
    std::optional<OtaIndexLoadErrorCode> authorizationLoadError;
    std::string currentInstall;
    std::string cancelledInstall;
    bool attemptSettled = false;
    std::string rateGameId;
    SteadyTime rateSampledAt{};
    bool rateValid = false;
    double bytesPerSecond = 0;
    std::function<void()> completionHandler;
    cloud_assets::CloudAssetCancellationSource cancelSource;
    std::optional<OtaChannelManifest> currentChannel;
    std::map<std::string, MeasuredRelease> measuredReleases;
    std::int64_t channelFetchedAt = 0;
    bool channelFromCache = false;
    std::deque<ArtJob> artQueue;
    std::map<std::string, ArtJob> parkedArtJobs;
    std::vector<std::filesystem::path> ownedArtReservations;
    std::map<std::string, OtaArtRef> artRefs;
    std::set<std::string> readyArt;
    std::set<std::string> badArt;
    std::set<std::string> posterArt;
    std::map<std::string, std::uint64_t> artChannelCounters;
    std::list<std::string> artMemoryOrder;
    std::map<std::string, std::pair<std::shared_ptr<const std::vector<std::uint8_t>>, std::list<std::string>::iterator>>
        artMemoryCache;
    std::uint64_t artMemoryBytes = 0;
    std::uint64_t artGeneration = 0;
    std::map<std::string, std::int64_t> artRequestTimes;
    bool artPaused = false;
    bool artTransferActive = false;
    std::string currentArtKey;
    std::optional<LauncherOffer> launcherOffer;
    std::optional<OtaRunningLauncher> runningLauncher;
    bool launcherUpdateCancelled = false;
    int launcherUpdateState = Unchecked;
    std::map<std::string, RecoveryRetry> recoveryRetries;
    bool paused = false;
    bool interrupted = false;
    bool refreshing = false;
    bool refreshRequested = false;
    bool stopping = false;
    std::unique_ptr<net_transport::HttpTransport> transport;
    std::unique_ptr<bundle_loader::BundleInstaller> installer;
    std::thread loopThread;
};

} // namespace tovarin::ota_delivery
