#pragma once

// The over-the-air bundle fetcher as the player's supervisor uses it: queues installs, cancels and
// uninstalls of delivered games, and pauses its transfers while the system sleeps. Thread-safe.
// makeBundleFetcher builds the real one; the interface stays abstract so that the supervisor's
// tests can stand a fake in.

#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/ota_delivery/OtaFileStream.h"
#include "tovarin/ota_delivery/OtaManifest.h"
#include "tovarin/ota_delivery/ReleaseTrustRoot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

// What became of an install request. A request the fetcher does not take is answered as such,
// never dropped without notice.
enum class InstallQueueAnswer : int {
    Queued = 0,
    AlreadyQueued = 1, // queued or running already
    NotStableId = 2,
    QueueFull = 3,
    Stopping = 4,
};

enum class OtaChannelSource : int {
    None = 0,
    Cached = 1,
    Live = 2,
};

// "cached", "live"; "none" for anything else.
[[nodiscard]] inline std::string_view sourceName(OtaChannelSource source) {
    switch (source) {
    case OtaChannelSource::Cached:
        return "cached";
    case OtaChannelSource::Live:
        return "live";
    default:
        return "none";
    }
}

struct OtaGameOffer {
    std::string gameId;
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::uint64_t sizeBytes = 0;
    std::optional<std::uint64_t> downloadBytes;
    bool installable = false;
    bool updateAvailable = false;
    std::optional<std::uint64_t> listedAtSeconds;
    std::optional<OtaChannelCard> card;
    std::string artifactIdentity;
    std::uint32_t minContract = 0;
};

enum class OtaInstallErrorCode : int {
    NotConfigured = 0,
    RollbackStateUnavailable = 1,
    NotOffered = 2,
    ManifestRejected = 3,
    Network = 4,
    InsufficientSpace = 5,
    DigestMismatch = 6,
    IdentityMismatch = 7,
    InstallRejected = 8,
    InstallationFailed = 9,
    Cancelled = 10,
    Unknown = 11, // also the code of a state or report that carries no failure
};

[[nodiscard]] inline std::string_view otaInstallErrorCodeName(OtaInstallErrorCode code) {
    static constexpr std::string_view kNames[] = {"NOT_CONFIGURED",    "ROLLBACK_STATE_UNAVAILABLE",
                                                  "NOT_OFFERED",       "MANIFEST_REJECTED",
                                                  "NETWORK",           "INSUFFICIENT_SPACE",
                                                  "DIGEST_MISMATCH",   "IDENTITY_MISMATCH",
                                                  "INSTALL_REJECTED",  "INSTALLATION_FAILED",
                                                  "CANCELLED"};
    const int index = static_cast<int>(code);
    return index >= 0 && index < 11 ? kNames[index] : std::string_view("UNKNOWN");
}

// Phases: 0 queued, 1 resolving its release, 2 downloading, 3 installing, 4 installed, 5 failed.
struct OtaInstallState {
    std::string gameId;
    int phase = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesCached = 0;
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t queuePosition = 0;
    std::string version;
    OtaInstallErrorCode errorCode = OtaInstallErrorCode::NotConfigured;
    std::string message;
};

struct OtaGameStorage {
    std::string gameId;
    std::uint64_t onDiskBytes = 0;
};

struct OtaStorageUsage {
    std::vector<OtaGameStorage> games;
    std::uint64_t totalBytes = 0;
};

// The delivered launcher's update. Phases: 0 disabled, 1 checking, 2 up to date, 3 offered,
// 4 downloading, 5 ready, 6 failed; policy 1 required, 0 optional.
struct OtaLauncherUpdateStatus {
    int phase = 0;
    int policy = 0;
    std::string currentVersion;
    std::string releaseIdentity; // of the offered or ready release
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesCached = 0;
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t queuePosition = 0;
    std::string version;
    OtaInstallErrorCode errorCode = OtaInstallErrorCode::NotConfigured;
    std::string message;
};

// The launcher the runtime carries, as the fetcher tells delivered launchers apart from it.
struct OtaLauncherIdentity {
    std::string bundleId;
    std::string artifactIdentity;
    std::uint64_t releaseCounter = 0;
};

// The delivered launcher release that runs now.
struct OtaRunningLauncher {
    std::string releaseIdentity;
    std::uint64_t releaseCounter = 0;
    std::string version;
};

// What the fetcher reports about one install. Outcomes: 0 started, 1 completed, 2 failed.
struct OtaInstallReport {
    std::string gameId;
    int outcome = 0;
    std::string version;
    std::string artifactIdentity;
    std::uint64_t totalBytes = 0; // 0 when unknown
    OtaInstallErrorCode errorCode = OtaInstallErrorCode::NotConfigured; // of a failure
};

// What a fetcher is built with. Fields not set keep a usable default.
struct BundleFetcherOptions {
    std::string cdnBaseUrl;
    std::string channel;
    std::string deliveryBinding;
    std::vector<OtaTrustedKey> trustedKeys;
    std::filesystem::path stateRoot;
    bundle_loader::BundleInstallerOptions installerOptions;
    std::optional<OtaLauncherIdentity> launcherIdentity;
    std::uint32_t contract = 0;
    bool launcherAutoUpdate = true;
    // Artifact identities in use, which the fetcher never removes. Any thread.
    std::function<std::vector<std::string>()> liveIdentities;
    std::function<void(const OtaInstallReport&)> installReportHandler;
    std::uint64_t channelRefreshIntervalMs = 0;
    std::uint64_t cardArtCacheBudgetBytes = 0;
    std::uint64_t publicationLockTimeoutMs = 0;
    // How slow a mirror may be before a game file's transfer is dropped and tried again, and a
    // channel or release document's fetch fails as retryable.
    OtaFileStreamPacing transferPacing;
    // Seconds since the epoch for expiry and fetch times; empty reads the system clock.
    std::function<std::int64_t()> clock;
    // Called with a fixed step name at the points where a crash must leave sound state ("pending",
    // "downloaded", "materialized", "published", "index-saved", "dropping", "channel-cached"); empty
    // in the player.
    std::function<void(std::string_view)> stepHook;
};

class BundleFetcher {
public:
    virtual ~BundleFetcher() = default;

    virtual InstallQueueAnswer requestInstall(std::string gameId) = 0;
    // 0 removed from the queue, 1 the running transfer was told to stop, 2 already installing,
    // 4 neither queued nor running (or stopping, or the delivered launcher's id).
    virtual int cancelInstall(const std::string& gameId) = 0;
    // 0 removal queued, 1 the delivered launcher's id, 2 a download or install is pending,
    // 3 not installed, 4 stopping or the installed records cannot be changed.
    virtual int requestUninstall(const std::string& gameId) = 0;

    [[nodiscard]] virtual std::uint64_t channelFetchedAtSeconds() const { return 0; }
    [[nodiscard]] virtual OtaChannelSource channelSource() const { return OtaChannelSource::None; }
    [[nodiscard]] virtual std::vector<OtaGameOffer> channelOffers() const { return {}; }
    virtual void refreshChannel() {}
    [[nodiscard]] virtual std::vector<OtaInstallState> installStates() const { return {}; }
    // Every game of the installed index, sorted.
    [[nodiscard]] virtual std::vector<std::string> installedGameIds() const { return {}; }
    // Rebuilds a damaged installed index where its floors can be proven; an error text otherwise.
    virtual std::optional<std::string> repairDeliveryState() { return std::string("Not supported."); }
    [[nodiscard]] virtual OtaStorageUsage storageUsage() const { return {}; }
    virtual void requestCardArt(std::vector<std::string>) {}
    [[nodiscard]] virtual std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)> cardArtResolver() const {
        return {};
    }

    [[nodiscard]] virtual OtaLauncherUpdateStatus launcherUpdateStatus() const { return {}; }
    virtual bool startLauncherUpdate() { return false; }
    // 0 or 1 cancelled, 2 already installing, 3 required, 4 none active.
    virtual int cancelLauncherUpdate() { return 4; }
    // Records the release as refused for later boots; false when that could not be recorded.
    virtual bool rejectLauncherRelease(const std::string&) { return false; }
    virtual void failLauncherUpdate(std::string_view, std::string) {}
    virtual void consumeLauncherUpdateOutcome(std::string_view) {}
    virtual void noteRunningLauncher(OtaRunningLauncher) {}

    virtual void pauseTransfers() {}
    virtual void resumeTransfers() {}
    virtual void pauseArtTransfers() {}
    virtual void resumeArtTransfers() {}
    virtual void resumePendingDownloads() {}
    [[nodiscard]] virtual bool hasActiveDownloads() const { return false; }
    virtual void setCompletionHandler(std::function<void()>) {}
    virtual void shutdown() {}
};

// The fetcher over HTTPS into `options.stateRoot`; its loop thread starts at once.
[[nodiscard]] std::shared_ptr<BundleFetcher> makeBundleFetcher(BundleFetcherOptions options);

} // namespace tovarin::ota_delivery
