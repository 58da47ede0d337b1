/*
 * Assembles the services behind a game session supervisor from configuration, environment and the
 * caller's context, then hands them to the session core. The helpers return null or an empty value
 * when their service cannot run, so a run without cloud, delivery or staged content still
 * completes composition. compose() calls them in dependency order: telemetry, then the bundle
 * fetcher whose channel feeds the device facts, then the reporter, diagnostics, account watch and
 * sign-in, which capture what was built before them. Many callbacks hold weak pointers, so a
 * service that is gone turns its hook into a no-op or a file-level fallback. Background threads
 * reach the core by posting to the owner thread's queue.
 */
#include "tovarin/player_core/GameSessionSupervisor.h"

#include "os/Switches.h"
#include "tovarin/bundle_loader/StrictJson.h"
#include "tovarin/config/Config.h"

#include "tovarin/ota_delivery/BootRecords.h"
#include "tovarin/ota_delivery/NativeRuntimeUpdater.h"
#include "tovarin/ota_delivery/ReleaseTrustRoot.h"
#include "tovarin/player_core/AccountWatchHooks.h"
#include "tovarin/player_core/BootMarkerWriter.h"
#include "tovarin/player_core/DeviceReportState.h"
#include "tovarin/player_core/HostContract.generated.h"
#include "tovarin/player_core/DeviceReporter.h"
#include "tovarin/player_core/LauncherChanges.h"
#include "tovarin/player_core/GuestRealmProviderComposition.h"
#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "tovarin/player_core/PlatformExternalUrl.h"
#include "tovarin/steamworks/ProcessRuntime.h"

#include "os/AtomicFile.h"
#include "rhi/GpuHost.h"
#include "os/NativeFile.h"
#include "os/Window.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace tovarin::player_core {
namespace {

// A switch that is unset and one set to an empty string both give nullopt, so callers need only
// test for a value. The path is not checked against the disk.
std::optional<std::filesystem::path> environmentPath(::os::Switch name) {
    const char* value = ::os::readSwitch(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// Gives the id only if the file opens, parses as strict JSON, is an object, has schemaVersion 1 as
// an unsigned integer and has a non-empty string installId. For example, a schemaVersion of 2 or
// of "1" in quotes gives nullopt. Nothing is logged here; recordBootInstall reports the missing
// id.
std::optional<std::string> bootstrapInstallId(const std::filesystem::path& installDir) {
    std::ifstream in(installDir / "bootstrap-v1.json", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<nlohmann::json> document = bundle_loader::parseStrictJson(text);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto version = document->find("schemaVersion");
    const auto id = document->find("installId");
    // The order of tests matters: the end() checks come before the iterators are dereferenced, and
    // the type checks before get and get_ref, because nlohmann throws on a type mismatch.
    if (version == document->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1 ||
        id == document->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return id->get<std::string>();
}

// A factory with nothing to start, for a player without staged content.
class IdleSessionFactory final : public ISessionFactory {
public:
    const SessionCatalog& catalog() const override { return catalog_; }
    std::vector<InstalledGame> installedGames() const override { return {}; }
    os::Expected<std::unique_ptr<ISession>, SessionStartError> create(SessionStartRequest) override {
        return os::Unexpected(SessionStartError{1, "No staged player content"});
    }
    os::Expected<void, SessionStartError> prepare(std::string_view) override {
        return os::Unexpected(SessionStartError{1, "No staged player content"});
    }

private:
    SessionCatalog catalog_;
};

// A URL alone is not enough, since a configuration error also rules the cloud out. Telemetry,
// account services, device reports, diagnostics, feedback and reports are all gated by this one
// test.
bool cloudConfigured(const Config& config) { return !config.cloudBaseUrl.empty() && config.cloudConfigError.empty(); }

// Each factory decides whether its service may run and says why not in one line. An opt-out by the
// environment is noted in the state root, so queues kept before it are not sent by a later run.
std::shared_ptr<TelemetryClient> makeTelemetryClient(const Config& config, const GameSessionSupervisorContext& context) {
    // When both conditions hold, the log names the opt-out rather than the missing cloud.
    // Returning null is normal here, and the hooks built later check for it.
    if (!cloudConfigured(config) || config.telemetryDisabled) {
        spdlog::info("Telemetry is off | reason={}", config.telemetryDisabled ? "opted out" : "no cloud configured");
        if (config.telemetryDisabled && !context.playerStateRoot.empty()) {
            (void)noteTelemetryOptedOutByEnvironment(context.playerStateRoot);
        }
        return nullptr;
    }
    if (context.playerStateRoot.empty()) {
        spdlog::info("Telemetry is off | reason=no state root");
        return nullptr;
    }
    spdlog::info("Telemetry is on | endpoint={}", config.cloudBaseUrl);
    TelemetryClient::Options options;
    options.origin = config.cloudBaseUrl;
    // The account watch, sign-in, device reporter, feedback and report services are given this
    // same session path, so it has to stay the same for all of them.
    options.sessionFile = config.consoleSessionPath;
    options.stateRoot = context.playerStateRoot;
    options.platform = "linux";
    options.appVersion = context.appVersion.empty() ? "unknown" : context.appVersion;
    options.build = context.build;
    options.osVersion = context.osVersion;
    options.deviceModel = context.deviceModel;
    options.flushInterval = 60000;
    options.heartbeatInterval = 120000;
    options.firstHeartbeatDelay = 15000;
    options.clientEventInterval = 15000;
    options.signedInClientEventInterval = 60000;
    options.clientHeartbeatInterval = 30000;
    options.maxBackoff = 900000;
    options.requestTimeout = 10000;
    return std::make_shared<TelemetryClient>(internal::makeTelemetryClientOptions(std::move(options)));
}

// The device as the catalogue product's device report describes it.
DeviceReportFacts deviceReportFacts(const GameSessionSupervisorContext& context, std::optional<std::string> channel) {
    // The channel comes from makeBundleFetcher, so the fetcher must be composed before this runs.
    // It is empty when delivery is off.
    DeviceReportFacts facts;
    // Product mode 1 is the catalogue and other values report as the player; compose() calls this
    // only for mode 1.
    facts.product = context.productMode == 1 ? "game_catalogue" : "game_player";
    facts.platform = "linux";
    facts.appVersion = context.appVersion;
    facts.build = context.build;
    facts.osVersion = context.osVersion;
    facts.deviceModel = context.deviceModel;
    facts.distribution = context.distribution;
    facts.hostContract = kHostContract;
    facts.channel = std::move(channel);
    // GPU and display details are optional. Without a host or display facts the fields keep their
    // defaults and the rest of the report is still filled.
    if (context.gpuHost != nullptr) {
        GpuAdapterFacts gpu = captureGpuFacts(*context.gpuHost);
        facts.gpuVendor = std::move(gpu.vendor);
        facts.gpuModel = std::move(gpu.device);
        facts.gpuDriver = std::move(gpu.description);
        facts.gpuBackend = std::move(gpu.backend);
    }
    if (context.displayFacts) {
        facts.displayCount = context.displayFacts->monitorCount;
        facts.primaryWidth = context.displayFacts->primaryWidth;
        facts.primaryHeight = context.displayFacts->primaryHeight;
        facts.primaryScale = context.displayFacts->primaryScale;
        // Adding 0.5 before the truncating cast rounds to the nearest whole number, so a rate of
        // 59.94 becomes 60.44 and is stored as 60. Rates of zero or below are skipped, which also
        // keeps a negative value out of the unsigned cast.
        if (context.displayFacts->primaryRefreshRate && *context.displayFacts->primaryRefreshRate > 0) {
            facts.primaryRefreshHz = static_cast<std::uint32_t>(*context.displayFacts->primaryRefreshRate + 0.5);
        }
    }
    facts.jsEngine = std::string(selectedGuestRealmProviderID());
    return facts;
}

// The account services exist whenever the cloud settings are valid and name a cloud.
std::shared_ptr<AccountWatch> makeAccountWatch(const Config& config, const std::shared_ptr<TelemetryClient>& telemetry,
                                               const std::shared_ptr<DeviceReporter>& reporter,
                                               const std::filesystem::path& stateRoot,
                                               const std::shared_ptr<LauncherChanges>& changes) {
    // A faulty configuration earns a warning while an absent cloud stays silent, which is why this
    // test is separate from the next. With no watch, makeSignInService returns null as well.
    if (!config.cloudConfigError.empty()) {
        spdlog::warn("Cloud account is off | reason={}", config.cloudConfigError);
        return nullptr;
    }
    if (!cloudConfigured(config)) {
        return nullptr;
    }
    removeStaleCloudSessionFiles(config.consoleSessionPath);
    AccountWatch::Options options;
    options.origin = config.cloudBaseUrl;
    options.sessionPath = config.consoleSessionPath;
    options.staleAfter = 60;
    options.currentSteamSubject = makePlatformSteamSubject();
    options.currentSteamPersona = makePlatformSteamPersona();
    internal::addAccountWatchIdentityHooks(options, telemetry, reporter);
    // The weak capture keeps the watch from extending the notifier's life; once the notifier is
    // gone, a publication does nothing.
    options.onPublished = [weak = std::weak_ptr(changes)] {
        if (auto live = weak.lock()) live->notify();
    };
    // The hook is set only with a state root, because its fallback works on files below it. The
    // reporter hears of the change first. A live telemetry client then erases its own state and
    // supplies the result; with no client the files are erased directly, which covers leftovers
    // from an earlier run.
    if (!stateRoot.empty()) {
        // A discarded session's account leaves with its telemetry.
        options.eraseAccountState = [weakTelemetry = std::weak_ptr(telemetry), weakReporter = std::weak_ptr(reporter),
                                     stateRoot] {
            if (auto live = weakReporter.lock()) live->onAccountChanged();
            if (auto client = weakTelemetry.lock()) return client->eraseAuthenticatedStateForAccountChange();
            return eraseAuthenticatedTelemetryStateForAccountChange(stateRoot);
        };
    }
    return std::make_shared<AccountWatch>(std::move(options));
}

// Without a telemetry client the publication hook stays empty; the account-deletion erasure covers
// the state root whether or not this run collects.
std::shared_ptr<SignInService> makeSignInService(const Config& config, const std::shared_ptr<AccountWatch>& accountWatch,
                                                 const std::shared_ptr<TelemetryClient>& telemetry,
                                                 const std::shared_ptr<DeviceDiagnosticsService>& diagnostics,
                                                 const std::shared_ptr<DeviceReporter>& reporter,
                                                 const std::filesystem::path& stateRoot) {
    // Sign-in announces a new session by refreshing the watch, so it cannot exist without one.
    if (!accountWatch) return nullptr;
    SignInService::Options options;
    options.origin = config.cloudBaseUrl;
    options.sessionPath = config.consoleSessionPath;
    options.requestTimeout = 30000;
    options.requireSignIn = false;
    // The steady clock does not jump when the system time is changed, so intervals measured with
    // it stay correct.
    options.now = [] { return std::chrono::steady_clock::now(); };
    // The watch is held strongly, so it lives at least as long as this hook, while the reporter is
    // held weakly. The reporter is told of the account change before the refresh, so a session
    // validated by that refresh reaches a reporter that has already dealt with the change.
    options.announce = [watch = accountWatch, weakReporter = std::weak_ptr(reporter)](std::stop_token stop) {
        if (auto live = weakReporter.lock()) live->onAccountChanged();
        watch->refreshNow(std::move(stop));
    };
    options.appleIdentity = makePlatformAppleIdentity();
    options.steamIdentity = makePlatformSteamIdentity();
    if (telemetry) {
        std::weak_ptr<TelemetryClient> weak = telemetry;
        options.publishSession = [weak](std::optional<std::string> token) {
            if (auto client = weak.lock()) client->publishIdentity(std::move(token));
        };
    }
    // Follows the same order as the erasure hook of the account watch, but is set even without a
    // state root. With neither a client nor a root there are no files to erase, so it returns
    // true.
    options.eraseForAccountChange = [weak = std::weak_ptr(telemetry), weakReporter = std::weak_ptr(reporter), stateRoot] {
        if (auto live = weakReporter.lock()) live->onAccountChanged();
        if (auto client = weak.lock()) return client->eraseAuthenticatedStateForAccountChange();
        return stateRoot.empty() || eraseAuthenticatedTelemetryStateForAccountChange(stateRoot);
    };
    // Deletion hooks need a place on disk. The pending mark captures only the path, so it can be
    // written whether or not a telemetry client is alive.
    if (!stateRoot.empty()) {
        std::weak_ptr<TelemetryClient> weak = telemetry;
        options.markAccountDeletion = [stateRoot] { return markTelemetryErasurePending(stateRoot); };
        std::weak_ptr<DeviceDiagnosticsService> weakDiagnostics = diagnostics;
        options.eraseForAccountDeletion = [weak, weakDiagnostics, weakReporter = std::weak_ptr(reporter), stateRoot] {
            // The device reports of this run are cancelled and their threads idle before files go.
            if (auto service = weakDiagnostics.lock()) service->eraseForAccountDeletion();
            // The local shared pointer keeps the client alive for the whole erasure. Exactly one
            // route supplies the result: the reporter, which gets a null client when telemetry is
            // off, else the client itself, else the file-level erasure.
            auto client = weak.lock();
            if (auto live = weakReporter.lock()) return live->eraseForAccountDeletion(client.get());
            if (client) return client->eraseForAccountDeletion();
            return eraseTelemetryStateForAccountDeletion(stateRoot);
        };
    }
    return std::make_shared<SignInService>(std::move(options));
}

// Picks the keys that may sign game releases. Keys declared by the product identity are resolved
// without looking at the runtime root; otherwise the runtime root is taken into account together
// with the configured keys. An empty result makes bundleFetcherOptions turn delivery off.
std::vector<ota_delivery::OtaTrustedKey> releaseTrustRoot(const GameSessionSupervisorContext& context,
                                                          const GamesDeliveryConfig& delivery) {
    return delivery.declaredByProductIdentity
               ? ota_delivery::declaredIdentityTrustRoot(delivery.releaseTrustKeys)
               : ota_delivery::effectiveReleaseTrustRoot(context.runtimeRoot, delivery.releaseTrustKeys);
}

// Keeps the fetcher together with the channel it was built for, because the device facts report
// that channel later. Both members stay empty when delivery is off.
struct BundleFetcherComposition {
    std::shared_ptr<ota_delivery::BundleFetcher> fetcher;
    std::optional<std::string> channel;
};

// The over-the-air fetcher, when delivery is configured; a fetcher that cannot be built (its
// installer's schemas missing) leaves delivery off with a warning.
BundleFetcherComposition makeBundleFetcher(const GameSessionSupervisorContext& context,
                                           std::shared_ptr<TelemetryClient> telemetry,
                                           std::optional<ota_delivery::OtaLauncherIdentity> launcher,
                                           std::shared_ptr<internal::LiveBundleIdentities> live) {
    const GamesDeliveryConfig delivery = Config::instance().resolveGamesDeliveryConfig(context.runtimeRoot);
    auto options = internal::bundleFetcherOptions(context, delivery, std::move(telemetry), std::move(launcher),
                                                  std::move(live), kHostContract);
    if (!options) {
        return {};
    }
    // Copied out before the options are moved into the fetcher, since a moved-from string no
    // longer holds a dependable value. This is the name derived from the host contract, not the
    // plain release channel.
    std::string channel = options->channel;
    try {
        return {ota_delivery::makeBundleFetcher(std::move(*options)), std::move(channel)};
    } catch (const std::exception& error) {
        spdlog::warn("Over-the-air delivery is off | reason={}", error.what());
        return {};
    }
}

// Builds an updater only if a chain of conditions holds: both boot directories are given, a CDN is
// configured without error, the native release identity can be read and its platform matches.
// Expected absences are silent or logged at debug level, while an unreadable identity or wrong
// platform is an error. Null is a valid result, and wireNativeUpdater then reports that no native
// update is required.
std::shared_ptr<ota_delivery::NativeRuntimeUpdater> makeNativeUpdater(const GameSessionSupervisorContext& context) {
    const auto stateRoot = ota_delivery::bootStateRootFromEnvironment();
    const auto attemptDir = ota_delivery::bootAttemptDirFromEnvironment();
    if (!stateRoot || !attemptDir) {
        spdlog::debug("Native updater inactive: no boot-v1 context");
        return nullptr;
    }
    const GamesDeliveryConfig delivery = Config::instance().resolveGamesDeliveryConfig(context.runtimeRoot);
    // Nothing is logged here because bundleFetcherOptions has already warned about a delivery
    // error; compose() runs it first with the same runtime root.
    if (delivery.cdnBaseUrl.empty() || !delivery.error.empty()) {
        return nullptr;
    }
    // Native code is signed by its own keys, never by the game release keys.
    std::vector<ota_delivery::OtaTrustedKey> keys = ota_delivery::nativeReleaseTrustRoot();
    // Two layers are at work: the outer value tells whether the inspection succeeded, the inner
    // optional whether an identity exists at all. It starts as an error and is replaced either by
    // the result of the read or by the text of the exception.
    os::Expected<std::optional<ota_delivery::NativeReleaseIdentity>, std::string> identity =
        os::Unexpected(std::string("Cannot inspect native release identity."));
    try {
        identity = ota_delivery::readNativeReleaseIdentity(context.runtimeRoot, keys);
    } catch (const std::exception& error) {
        identity = os::Unexpected(std::string(error.what()));
    }
    if (!identity) {
        spdlog::error("Native updater disabled | reason={}", identity.error());
        return nullptr;
    }
    // A runtime without an identity is an ordinary case, not a failure, hence the debug level here
    // and the error level above.
    if (!*identity) {
        spdlog::debug("Native updater inactive: no native release identity");
        return nullptr;
    }
    if ((*identity)->platform != "linux-x86_64") {
        spdlog::error("Native updater disabled: identity platform mismatch");
        return nullptr;
    }
    // The double dereference passes through both layers, which the tests above have shown to be
    // filled. The plain release channel is passed here, unlike the game fetcher, which uses a
    // channel derived from the host contract.
    return std::make_shared<ota_delivery::NativeRuntimeUpdater>(ota_delivery::nativeUpdaterOptions(
        **identity, delivery.cdnBaseUrl, delivery.releaseChannel, std::move(keys), *stateRoot, *attemptDir));
}

// What the launcher sees of the native updater.
void wireNativeUpdater(internal::GameSessionSupervisorCoreServices& services,
                       const std::shared_ptr<ota_delivery::NativeRuntimeUpdater>& updater) {
    // Only nativeUpdateRequired is assigned in this case. The snapshot, apply and refresh hooks
    // stay unassigned, so their users have to test them before a call.
    if (!updater) {
        services.nativeUpdateRequired = [] { return false; };
        return;
    }
    // These hooks hold the updater by shared pointer, so it stays alive for as long as any of them
    // does.
    services.nativeUpdateRequired = [updater] { return updater->floorBlocksGames(); };
    services.nativeUpdateSnapshot = [updater] {
        // The status is read once, so the state text, the floor flag and the version all belong to
        // the same reading.
        const ota_delivery::NativeUpdateStatus status = updater->status();
        return NativeUpdateSnapshot{std::string(ota_delivery::nativeUpdateStateText(status.state)),
                                    status.floorBlocksGames, status.version};
    };
    services.applyNativeUpdate = [updater] {
        if (updater->apply()) return InstallRequestResult{true, {}, {}};
        return InstallRequestResult{false, "NOT_READY", "Native update is not ready"};
    };
    // Success here means that the request was passed on, not that an update was found; progress is
    // read through the snapshot hook.
    services.refreshNativeUpdate = [updater] {
        updater->refresh();
        return InstallRequestResult{true, {}, {}};
    };
}

} // namespace

// Describes the first monitor and counts all of them. It gives nullopt if the query throws or
// finds no monitor, and deviceReportFacts then leaves the display fields out. Sizes, scales and
// rates that are not positive are treated as unknown and keep their defaults.
std::optional<DisplayFacts> captureDisplayFacts() {
    std::vector<os::MonitorInfo> monitors;
    try {
        monitors = os::getMonitors();
    } catch (const std::exception& error) {
        spdlog::warn("Display facts are unavailable | reason={}", error.what());
        return std::nullopt;
    }
    if (monitors.empty()) return std::nullopt;
    const os::MonitorInfo& primary = monitors.front(); // the primary ones come first
    DisplayFacts facts;
    facts.monitorCount = static_cast<std::uint32_t>(monitors.size());
    // Width and height are taken together or not at all: an extent of 1920 by 0 sets neither.
    // Testing for positive values first also keeps a negative size from wrapping to a huge
    // unsigned number.
    if (primary.pixelExtent.x > 0 && primary.pixelExtent.y > 0) {
        facts.primaryWidth = static_cast<std::uint32_t>(primary.pixelExtent.x);
        facts.primaryHeight = static_cast<std::uint32_t>(primary.pixelExtent.y);
    }
    if (primary.contentScale > 0.0f) facts.primaryScale = primary.contentScale;
    if (primary.refreshRate > 0) facts.primaryRefreshRate = primary.refreshRate;
    return facts;
}

// A backend without a name is reported as empty text, so a null pointer is not carried into the
// facts.
GpuAdapterFacts captureGpuFacts(const rhi::GpuHost& host) {
    const rhi::AdapterCapabilities& adapter = host.adapterCapabilities();
    const char* backend = rhi::backendTypeName(adapter.backendType);
    return GpuAdapterFacts{adapter.vendor, adapter.device, adapter.description, backend != nullptr ? backend : ""};
}


namespace internal {

// Connects the account watch to telemetry and the reporter through weak captures, so the watch
// keeps neither alive. The validation hook is installed in every case because it also serves the
// reporter; the other two concern telemetry alone and are skipped without a client. It must run
// before the options are moved into the watch.
void addAccountWatchIdentityHooks(AccountWatch::Options& options, const std::shared_ptr<TelemetryClient>& telemetry,
                                  const std::shared_ptr<DeviceReporter>& reporter) {
    options.onSessionValidated = [weakTelemetry = std::weak_ptr(telemetry),
                                  weakReporter = std::weak_ptr(reporter)](const std::string& token) {
        // An empty token is ignored and so cannot replace or clear an identity; clearing is left
        // to the hooks below.
        if (token.empty()) return;
        if (auto client = weakTelemetry.lock()) client->publishIdentityFromSession(token);
        if (auto live = weakReporter.lock()) live->onValidatedSession(token);
    };
    if (!telemetry) return;
    options.onSignedOut = [weakTelemetry = std::weak_ptr(telemetry)] {
        if (auto client = weakTelemetry.lock()) client->publishIdentityFromSession(std::nullopt);
    };
    // Both this hook and the sign-out hook pass nullopt, but through different client calls.
    // Sign-out uses the same call as a validated session, while a kept foreign session uses the
    // one that sign-in publishes through.
    options.onForeignSessionKept = [weakTelemetry = std::weak_ptr(telemetry)] {
        if (auto client = weakTelemetry.lock()) client->publishIdentity(std::nullopt);
    };
}

// Translates an install report into a telemetry event, where nullopt means that nothing is
// recorded. Outcome 0 is a start, 1 a completion and 2 a failure. For example, outcome 2 with
// Cancelled gives nullopt, while outcome 2 with another code and 5000 total bytes gives
// InstallFailed with the code's name and bytesTotal 5000.
std::optional<TelemetryEvent> installReportEvent(const ota_delivery::OtaInstallReport& report) {
    TelemetryEvent event;
    switch (report.outcome) {
    case 0:
        event.type = TelemetryEventType::InstallStarted;
        break;
    case 1:
        event.type = TelemetryEventType::InstallCompleted;
        break;
    case 2:
        if (report.errorCode == ota_delivery::OtaInstallErrorCode::Cancelled) {
            return std::nullopt; // the player stopped it: no failure to count
        }
        event.type = TelemetryEventType::InstallFailed;
        break;
    default:
        event.type = TelemetryEventType::InstallFailed;
        break;
    }
    event.gameId = report.gameId;
    if (report.outcome == 2) {
        event.errorCode = std::string(ota_delivery::otaInstallErrorCodeName(report.errorCode));
    }
    event.version = report.version;
    event.artifactIdentity = report.artifactIdentity;
    // A total of zero is left out of the event instead of being sent as a size of 0.
    if (report.totalBytes != 0) {
        event.bytesTotal = static_cast<std::int64_t>(report.totalBytes);
    }
    return event;
}

std::optional<ota_delivery::BundleFetcherOptions>
bundleFetcherOptions(const GameSessionSupervisorContext& context, const GamesDeliveryConfig& delivery,
                     std::shared_ptr<TelemetryClient> telemetry,
                     std::optional<ota_delivery::OtaLauncherIdentity> launcher,
                     std::shared_ptr<LiveBundleIdentities> live, std::uint32_t contract) {
    // No URL and no error means that delivery was simply not configured, so this ends quietly. If
    // an error is present, the next test warns about it even when the URL is empty.
    if (delivery.cdnBaseUrl.empty() && delivery.error.empty()) {
        return std::nullopt;
    }
    if (!delivery.error.empty()) {
        spdlog::warn("Over-the-air delivery is off | reason={}", delivery.error);
        return std::nullopt;
    }
    std::vector<ota_delivery::OtaTrustedKey> keys = releaseTrustRoot(context, delivery);
    // With no key, no release signature could be checked, so delivery is turned off rather than
    // started.
    if (keys.empty()) {
        spdlog::warn("Over-the-air delivery is off | reason=no release signing key");
        return std::nullopt;
    }
    ota_delivery::BundleFetcherOptions options;
    options.cdnBaseUrl = delivery.cdnBaseUrl;
    // The channel is derived from both the release channel and the host contract number.
    // makeBundleFetcher hands this derived name on to the device facts.
    options.channel = ota_delivery::contractChannel(delivery.releaseChannel, contract);
    options.deliveryBinding = delivery.deliveryBinding;
    options.trustedKeys = std::move(keys);
    options.stateRoot = context.playerStateRoot;
    options.installerOptions = playerBundleInstallerOptions(context.runtimeRoot, context.playerStateRoot);
    options.launcherIdentity = std::move(launcher);
    options.contract = contract;
    options.launcherAutoUpdate = Config::instance().otaLauncherAutoUpdate;
    // Evaluated at each call rather than once, so the fetcher sees the launcher identity current
    // at that moment, read under its mutex. A missing or empty identity gives an empty list, not a
    // list holding an empty string.
    options.liveIdentities = [live = std::move(live)]() -> std::vector<std::string> {
        if (!live) {
            return {};
        }
        std::lock_guard lock(live->mutex);
        if (live->launcherIdentity.empty()) {
            return {};
        }
        return {live->launcherIdentity};
    };
    // The handler owns the client, so telemetry stays alive while the fetcher holds this handler.
    // It is set even when telemetry is off and then drops the reports.
    options.installReportHandler = [telemetry = std::move(telemetry)](const ota_delivery::OtaInstallReport& report) {
        if (!telemetry) {
            return;
        }
        if (auto event = installReportEvent(report)) {
            telemetry->record(std::move(*event));
        }
    };
    // 3,600,000 ms is one hour (60 x 60 x 1000).
    options.channelRefreshIntervalMs = 3'600'000;
    // 268,435,456 bytes is 256 MiB (256 x 1024 x 1024).
    options.cardArtCacheBudgetBytes = 268'435'456;
    options.publicationLockTimeoutMs = 30'000;
    return options;
}

// Stores where this boot was installed, together with the id from its bootstrap record, in the
// boot state root. All three inputs are needed, and a start without them returns silently.
// Failures are logged and not passed on, so composition continues.
void recordBootInstall(const std::optional<std::filesystem::path>& bootStateRoot, bool bootAttemptPresent,
                       const std::optional<std::filesystem::path>& bootInstallDir) {
    if (!bootStateRoot || !bootAttemptPresent || !bootInstallDir) {
        return;
    }
    const std::optional<std::string> installId = bootstrapInstallId(*bootInstallDir);
    if (!installId) {
        spdlog::error("Cannot record boot install directory | reason=bootstrap installId unavailable");
        return;
    }
    // ordered_json writes keys in insertion order, so the order of the assignments below is the
    // order in the file.
    nlohmann::ordered_json record;
    // nlohmann's dump throws on text that is not valid UTF-8, so the path is converted instead of
    // being stored in its native form.
    record["installDir"] = os::filePathUtf8(*bootInstallDir);
    record["installId"] = *installId;
    record["schemaVersion"] = 1;
    const auto written = os::writePrivateTextFileDurablyStrict(*bootStateRoot / "install-v1.json", record.dump());
    if (!written) {
        spdlog::error("Cannot record boot install directory | reason={}", written.error().message());
    }
}

} // namespace internal

// The factory is given the context without a move because compose() still needs it. nativeFactory_
// is a plain pointer taken before ownership moves on; the object then lives in the core or in
// idleFactory_.
GameSessionSupervisor::GameSessionSupervisor(GameSessionSupervisorContext context) : viewport_(context.initialViewport) {
    auto factory = std::make_unique<NativeSessionFactory>(context);
    nativeFactory_ = factory.get();
    compose(std::move(context), std::move(factory));
}

// For a factory of another type the cast gives null, and compose() then works without verified
// bundles, a launcher identity or live bundle identities.
GameSessionSupervisor::GameSessionSupervisor(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory)
    : viewport_(context.initialViewport) {
    nativeFactory_ = dynamic_cast<NativeSessionFactory*>(factory.get());
    compose(std::move(context), std::move(factory));
}

// Takes the native factory from the caller instead of finding it by a cast, so the owning factory
// may be of another type. The pointer is not owned here and must stay valid for as long as the
// supervisor uses it.
GameSessionSupervisor::GameSessionSupervisor(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory,
                                             NativeSessionFactory* native)
    : nativeFactory_(native), viewport_(context.initialViewport) {
    compose(std::move(context), std::move(factory));
}

// Builds the services in their fixed order; the device reporter is not built yet and stays off
// (empty): the core runs without it.
void GameSessionSupervisor::compose(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory) {
    // Only the presence of the attempt directory matters for this record; its path is read
    // separately below for the boot markers.
    internal::recordBootInstall(environmentPath("TOVARIN_BOOT_STATE_ROOT"),
                                environmentPath("TOVARIN_BOOT_ATTEMPT_DIR").has_value(), context.bootInstallDir);
    const Config& config = Config::instance();
    telemetry_ = makeTelemetryClient(config, context);
    // Read now because the factory is moved away before this flag is used for the last time.
    const bool gameCatalog = factory->catalog().launcherMode;
    // The catalogue's launcher asks the player first: until that choice is stored this run
    // collects and sends no telemetry; the choice, when it allows it, switches it on.
    if (telemetry_ && gameCatalog && context.productMode == 1 && !deviceReportChoiceStored(context.playerStateRoot)) {
        (void)telemetry_->setEnabled(false);
        spdlog::info("Telemetry waits for the player's choice");
    }
    std::optional<ota_delivery::OtaLauncherIdentity> launcherIdentity;
    std::shared_ptr<internal::LiveBundleIdentities> liveIdentities;
    // These values must be taken before the fetcher is built, which receives two of them. Another
    // kind of factory leaves them empty, and no bundle verification is started at the end.
    if (nativeFactory_ != nullptr) {
        verifiedOtaBundles_ = nativeFactory_->verifiedOtaBundles();
        launcherIdentity = nativeFactory_->launcherIdentity();
        liveIdentities = nativeFactory_->liveBundleIdentities();
    }
    BundleFetcherComposition delivery = makeBundleFetcher(context, telemetry_, std::move(launcherIdentity), liveIdentities);
    fetcher_ = std::move(delivery.fetcher);
    const std::optional<std::string> fetcherChannel = delivery.channel;
    updater_ = makeNativeUpdater(context);

    // Boot milestones are written only for a boot trial whose attempt record can be read.
    std::shared_ptr<internal::BootMarkerWriter> bootMarkers;
    // bootMarkers stays null outside a boot trial, and the hooks that capture it then do nothing.
    // The updater has to be composed first because the writer is told whether one exists.
    if (const auto attemptDir = ota_delivery::bootAttemptDirFromEnvironment()) {
        if (auto attempt = ota_delivery::readBootAttempt(*attemptDir)) {
            bootMarkers = std::make_shared<internal::BootMarkerWriter>(*attemptDir, std::move(*attempt),
                                                                       updater_ != nullptr);
            if (!updater_) {
                spdlog::error("Native boot trial cannot become healthy: updater was not constructed");
            }
        }
    }
    // Assigned before the early return for missing content, so it can be called whether or not a
    // core was created.
    drainBootMarkers_ = [bootMarkers] {
        if (bootMarkers) bootMarkers->drain();
    };
    // Device reports belong to the game catalogue product only.
    std::optional<DeviceReportFacts> deviceFacts;
    // The facts are gathered even when telemetry is disabled, because starting diagnostics needs
    // them later. The opt-out holds back only the reporter.
    if (cloudConfigured(config) && context.productMode == 1 && !context.playerStateRoot.empty()) {
        deviceFacts = deviceReportFacts(context, fetcherChannel);
        if (!config.telemetryDisabled) {
            try {
                DeviceReporter::Options options;
                options.cloudOrigin = config.cloudBaseUrl;
                options.stateDirectory = context.playerStateRoot;
                options.sessionFile = config.consoleSessionPath;
                options.reportInputs = installationReportInputs(*deviceFacts);
                // Asks the configuration again at each call, so the answer does not rest on values
                // captured during composition.
                options.reportingAllowed = [] {
                    const Config& current = Config::instance();
                    return cloudConfigured(current) && !current.telemetryDisabled;
                };
                reporter_ = std::make_shared<DeviceReporter>(std::move(options));
            } catch (const std::exception& error) {
                // The reporter stays null and composition goes on; the weak pointers taken from it
                // below then fail to lock and their hooks skip it.
                spdlog::warn("Device facts could not be collected | reason={}", error.what());
            }
        }
    }
    // Device diagnostics belong to the game catalogue product only.
    if (cloudConfigured(config) && context.productMode == 1 && context.playerStateRoot.empty()) {
        // Without a state root the service gets default options and none of the hooks below. It is
        // not started either, because deviceFacts is empty in that case.
        diagnostics_ = std::make_shared<DeviceDiagnosticsService>();
    } else if (cloudConfigured(config) && context.productMode == 1) {
        DeviceDiagnosticsService::Options options;
        options.stateRoot = context.playerStateRoot;
        options.origin = config.cloudBaseUrl;
        options.diagnosticsAvailable = [] {
            const Config& current = Config::instance();
            return cloudConfigured(current) && !current.telemetryDisabled;
        };
        std::weak_ptr<TelemetryClient> weak = telemetry_;
        // Telemetry is switched first and its answer decides what the reporter is told. If
        // enabling is requested but setEnabled returns false, the reporter gets false and so does
        // the caller. With no client the result is true, and the reporter simply follows the
        // request.
        options.applyEnabled = [weak, weakReporter = std::weak_ptr(reporter_)](bool enabled) {
            auto client = weak.lock();
            const bool result = client ? client->setEnabled(enabled) : true;
            if (auto live = weakReporter.lock()) live->setDiagnosticsEnabled(enabled && result);
            return result;
        };
        diagnostics_ = std::make_shared<DeviceDiagnosticsService>(std::move(options));
    }
    launcherChanges_ = std::make_shared<LauncherChanges>();
    // The watch and sign-in capture pointers to the services built above. Moving either call
    // earlier would capture null pointers, and those hooks would stay inactive for the whole run.
    accountWatch_ = makeAccountWatch(config, telemetry_, reporter_, context.playerStateRoot, launcherChanges_);
    signIn_ = makeSignInService(config, accountWatch_, telemetry_, diagnostics_, reporter_, context.playerStateRoot);
    if (cloudConfigured(config)) {
        // These options are filled by position, so their values must follow the order of the
        // fields in the options type.
        feedback_ = std::make_shared<FeedbackService>(
            FeedbackService::Options{config.cloudBaseUrl, config.consoleSessionPath, {}, {}, {}, {}, 30});
        reports_ = std::make_shared<ReportService>(
            ReportService::Options{config.cloudBaseUrl, config.consoleSessionPath, {}, {}});
    }
    // The core and the fetcher's completion handler share this cache, so it has to exist before
    // both.
    storageUsage_ = std::make_shared<internal::StorageUsageCache>();

    // Placed after the account and feedback services, so these exist even when no session can run.
    // Returning here leaves core_ null, diagnostics not started and the callbacks below unset.
    // Keeping the factory in idleFactory_ keeps nativeFactory_ pointing at a live object.
    if (factory->catalog().startupBundleId.empty() || context.ownerThreadQueue == nullptr) {
        spdlog::warn("No staged player content; the player runs no session");
        idleFactory_ = std::move(factory);
        return;
    }
    internal::GameSessionSupervisorCoreServices services;
    services.factory = std::move(factory);
    services.taskQueue = context.ownerThreadQueue;
    services.initialViewport = context.initialViewport;
    services.fetcher = fetcher_;
    services.accountWatch = accountWatch_;
    services.telemetry = telemetry_;
    services.signIn = signIn_;
    services.feedback = feedback_;
    services.report = reports_;
    services.storageUsage = storageUsage_;
    services.diagnostics = diagnostics_;
    services.launcherChanges = launcherChanges_;
    // The Steam session is supplied as a function rather than a value, so it need not exist yet
    // during composition.
    services.openExternalDestination = makePlatformExternalUrl([] { return steamworks::ProcessRuntime::session(); });
    services.textEntryLease = context.textEntryLease;
    services.windowFullscreen = context.windowFullscreen;
    services.setWindowFullscreen = context.setWindowFullscreen;
    // Ready and healthy go to the same writer and differ only in the flag, false for ready and
    // true for healthy. Both hooks only enqueue; drainBootMarkers_ acts on that same writer.
    services.markBootReady = [bootMarkers] {
        if (bootMarkers) bootMarkers->enqueue(false);
    };
    services.markBootHealthy = [bootMarkers] {
        if (bootMarkers) bootMarkers->enqueue(true);
    };
    // Has to run before the services are moved into the core.
    wireNativeUpdater(services, updater_);
    // The queue belongs to the caller. The callbacks below keep this plain pointer, so the queue
    // must outlive the threads that post to it.
    OwnerThreadTaskQueue* queue = context.ownerThreadQueue;
    core_ = std::make_shared<internal::GameSessionSupervisorCore>(std::move(services));
    // This is the last use of the facts, so they can be moved; the reporter has already taken its
    // inputs from them.
    if (diagnostics_ && deviceFacts) diagnostics_->start(std::move(*deviceFacts));

    // Runs on a verification thread: the core takes the settled outcomes on the owner thread.
    if (gameCatalog && verifiedOtaBundles_) {
        // The core is locked inside the posted task and not on the verification thread, so that
        // thread cannot end up dropping the last reference to it. If the core is gone by then, the
        // task does nothing.
        verifiedOtaBundles_->start([queue, core = std::weak_ptr(core_)] {
            (void)queue->post([core] {
                if (const auto live = core.lock()) {
                    live->otaVerificationSettled();
                }
            });
        });
    }

    // Runs on the fetcher's thread after an install or uninstall: measures the disk use and asks
    // the owner thread to re-read the installed catalogue.
    if (fetcher_) {
        // The fetcher stores this handler, so it captures itself weakly; a shared pointer would
        // form a cycle and the fetcher would never be destroyed.
        fetcher_->setCompletionHandler([queue, core = std::weak_ptr(core_), cache = storageUsage_,
                                        fetcher = std::weak_ptr(fetcher_), changes = launcherChanges_] {
            if (const auto live = fetcher.lock()) {
                const ota_delivery::OtaStorageUsage usage = live->storageUsage();
                const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
                // The disk use is measured before the lock is taken, so readers of the cache wait
                // only for the copy. The guard ends with this block, so the mutex is not held
                // while the task is posted.
                std::lock_guard lock(cache->mutex);
                // The list is rebuilt from nothing, so a game that was uninstalled disappears from
                // the snapshot.
                cache->snapshot.games.clear();
                for (const ota_delivery::OtaGameStorage& game : usage.games) {
                    cache->snapshot.games.emplace_back(game.gameId, game.onDiskBytes);
                }
                cache->snapshot.totalOnDiskBytes = usage.totalBytes;
                cache->snapshot.measuredAtSeconds = static_cast<std::uint64_t>(now);
            }
            (void)queue->post([core, changes] {
                // If the core is gone, only the catalogue refresh is skipped; the notifier is held
                // strongly and is still called.
                if (const auto live = core.lock()) {
                    live->refreshInstalledCatalog();
                }
                // After the catalogue, so that the launcher reads the new one.
                changes->notify();
            });
        });
    }
}

} // namespace tovarin::player_core
