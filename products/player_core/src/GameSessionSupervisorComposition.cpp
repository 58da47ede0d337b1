/*
 * Assembles the supervisor from its context and a session factory. Both constructors end in
 * compose, which records the boot install, asks small factory functions for the optional services,
 * and then either parks the session factory or moves everything into a shared core. A service that
 * is off is a null pointer, and the reason is usually logged where that is decided. When there is
 * a bundle fetcher, its completion handler refreshes the storage figures on the fetcher's thread
 * and posts the catalogue refresh to the owner thread.
 */
#include "tovarin/player_core/GameSessionSupervisor.h"

#include "tovarin/bundle_loader/StrictJson.h"
#include "tovarin/config/Config.h"

#include "tovarin/player_core/OwnerThreadTaskQueue.h"

#include "os/AtomicFile.h"
#include "rhi/GpuHost.h"
#include "os/NativeFile.h"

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

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string is treated as unset, so callers never receive an empty
    // path.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// Reads the install id from bootstrap-v1.json in the install directory. An unreadable file,
// malformed JSON, another schema version or an empty id all give nullopt, without telling the
// caller which it was.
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
    // The end checks come before each dereference, and the type checks before each get, because
    // nlohmann's get throws on a mismatched type. A version written as 1.0 or "1" is refused: it
    // must be an unsigned integer.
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

// A base URL alone is not enough; a recorded configuration error also counts as not configured.
bool cloudConfigured(const Config& config) { return !config.cloudBaseUrl.empty() && config.cloudConfigError.empty(); }

// Each factory decides whether its service may run and says why not in one line. The services
// themselves are not built yet, so a configured one is reported off as unavailable.
std::shared_ptr<TelemetryClient> makeTelemetryClient(const Config& config) {
    if (!cloudConfigured(config) || config.telemetryDisabled) {
        // The opt-out is named first, even when no cloud is configured either.
        spdlog::info("Telemetry is off | reason={}", config.telemetryDisabled ? "opted out" : "no cloud configured");
        return nullptr;
    }
    spdlog::info("Telemetry is off | reason=telemetry client unavailable");
    return nullptr;
}

std::shared_ptr<AccountWatch> makeAccountWatch(const Config& config) {
    // A configuration error is reported ahead of the general test, because cloudConfigured would
    // also be false then and the reason would be lost. With neither an error nor a base URL, the
    // account stays off silently.
    if (!config.cloudConfigError.empty()) {
        spdlog::warn("Cloud account is off | reason={}", config.cloudConfigError);
        return nullptr;
    }
    if (cloudConfigured(config)) {
        spdlog::warn("Cloud account is off | reason=account service unavailable");
    }
    return nullptr;
}

std::shared_ptr<ota_delivery::BundleFetcher> makeBundleFetcher(const GameSessionSupervisorContext& context) {
    const GamesDeliveryConfig delivery = Config::instance().resolveGamesDeliveryConfig(context.runtimeRoot);
    // An empty base URL with an error is worth a warning; an empty one without an error just means
    // delivery was not set up, and nothing is logged.
    if (delivery.cdnBaseUrl.empty()) {
        if (!delivery.error.empty()) {
            spdlog::warn("Over-the-air delivery is off | reason={}", delivery.error);
        }
        return nullptr;
    }
    spdlog::warn("Over-the-air delivery is off | reason=bundle fetcher unavailable");
    return nullptr;
}

std::shared_ptr<ota_delivery::NativeRuntimeUpdater> makeNativeUpdater() {
    // Both variables have to be present and not empty; one alone is handled like a start outside
    // the boot-v1 context.
    if (!environmentPath("TOVARIN_BOOT_STATE_ROOT") || !environmentPath("TOVARIN_BOOT_ATTEMPT_DIR")) {
        spdlog::debug("Native updater inactive: no boot-v1 context");
        return nullptr;
    }
    spdlog::error("Native updater disabled | reason=native updater unavailable");
    return nullptr;
}

} // namespace

GpuFacts captureGpuFacts(const rhi::GpuHost& host) {
    const rhi::AdapterCapabilities& adapter = host.adapterCapabilities();
    const char* backend = rhi::backendTypeName(adapter.backendType);
    // The backend name may be null, and building a std::string from a null pointer is undefined,
    // so it becomes an empty string.
    return GpuFacts{adapter.vendor, adapter.device, adapter.description, backend != nullptr ? backend : ""};
}

namespace internal {

// Writes install-v1.json into the boot state root, tying the install directory to its id. It acts
// only when the state root, the attempt and the install directory are all present; otherwise it
// returns without logging. Failures are logged and not passed on, so they do not stop the start.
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
    // An ordered_json keeps the insertion order, so the text is always installDir, installId,
    // schemaVersion. The path is converted to UTF-8 because dump throws on strings that are not
    // valid UTF-8.
    nlohmann::ordered_json record;
    record["installDir"] = os::filePathUtf8(*bootInstallDir);
    record["installId"] = *installId;
    record["schemaVersion"] = 1;
    const auto written = os::writePrivateTextFileDurablyStrict(*bootStateRoot / "install-v1.json", record.dump());
    if (!written) {
        spdlog::error("Cannot record boot install directory | reason={}", written.error().message());
    }
}

} // namespace internal

GameSessionSupervisor::GameSessionSupervisor(GameSessionSupervisorContext context) : viewport_(context.initialViewport) {
    // The factory gets a copy of the context, because compose still needs the original, which is
    // moved only afterwards.
    auto factory = std::make_unique<NativeSessionFactory>(context);
    // A non-owning pointer, taken before the unique_ptr is moved away. It stays valid as long as
    // whoever receives the factory keeps it alive.
    nativeFactory_ = factory.get();
    compose(std::move(context), std::move(factory));
}

GameSessionSupervisor::GameSessionSupervisor(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory)
    : viewport_(context.initialViewport) {
    // Null when the given factory is of another type, so users of nativeFactory_ must test it. The
    // factory itself must not be null: compose dereferences it.
    nativeFactory_ = dynamic_cast<NativeSessionFactory*>(factory.get());
    compose(std::move(context), std::move(factory));
}

// The services of the cloud account, telemetry, device reports and delivery are not built yet:
// each stays off (empty), and the core runs without them.
void GameSessionSupervisor::compose(GameSessionSupervisorContext context, std::unique_ptr<ISessionFactory> factory) {
    // Done ahead of the early return below, so the boot install is recorded even when the player
    // runs no session.
    internal::recordBootInstall(environmentPath("TOVARIN_BOOT_STATE_ROOT"),
                                environmentPath("TOVARIN_BOOT_ATTEMPT_DIR").has_value(), context.bootInstallDir);
    const Config& config = Config::instance();
    telemetry_ = makeTelemetryClient(config);
    fetcher_ = makeBundleFetcher(context);
    updater_ = makeNativeUpdater();
    // An empty function rather than an unset one: calling an unset std::function would throw.
    drainBootMarkers_ = [] {};
    accountWatch_ = makeAccountWatch(config);
    // Shared between the core and the fetcher's completion handler, which guards its writes with
    // the cache's own mutex.
    storageUsage_ = std::make_shared<internal::StorageUsageCache>();

    // A core needs both a startup bundle and an owner thread queue. If either is missing, the
    // factory is kept in idleFactory_, which also keeps nativeFactory_ valid, and core_ is not
    // created.
    if (factory->catalog().startupBundleId.empty() || context.ownerThreadQueue == nullptr) {
        spdlog::warn("No staged player content; the player runs no session");
        idleFactory_ = std::move(factory);
        return;
    }
    internal::GameSessionSupervisorCoreServices services;
    services.factory = std::move(factory);
    services.taskQueue = context.ownerThreadQueue;
    services.initialViewport = context.initialViewport;
    // These copies are taken now, so the members have to be set before this point; a later change
    // to them does not reach the core.
    services.fetcher = fetcher_;
    services.accountWatch = accountWatch_;
    services.telemetry = telemetry_;
    services.signIn = signIn_;
    services.feedback = feedback_;
    services.report = reports_;
    services.storageUsage = storageUsage_;
    services.diagnostics = diagnostics_;
    services.textEntryLease = context.textEntryLease;
    services.windowFullscreen = context.windowFullscreen;
    services.setWindowFullscreen = context.setWindowFullscreen;
    services.nativeUpdateRequired = [] { return false; };
    // Copied out because context is a parameter and ends with this function, while the handler
    // below lives on. The queue itself must outlive the last call of that handler.
    OwnerThreadTaskQueue* queue = context.ownerThreadQueue;
    core_ = std::make_shared<internal::GameSessionSupervisorCore>(std::move(services));

    // Runs on the fetcher's thread after an install or uninstall: measures the disk use and asks
    // the owner thread to re-read the installed catalogue.
    if (fetcher_) {
        // The fetcher stores this handler, so a strong pointer to the fetcher would form a cycle
        // that never frees it. The weak core pointer likewise keeps a late completion from
        // extending the core's life.
        fetcher_->setCompletionHandler([queue, core = std::weak_ptr(core_), cache = storageUsage_,
                                        fetcher = std::weak_ptr(fetcher_)] {
            if (const auto live = fetcher.lock()) {
                // Measured before the lock is taken, so readers of the cache do not wait for the
                // measurement.
                const ota_delivery::OtaStorageUsage usage = live->storageUsage();
                const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
                std::lock_guard lock(cache->mutex);
                // The list is rebuilt from scratch, so a game that was uninstalled drops out of
                // it.
                cache->snapshot.games.clear();
                for (const ota_delivery::OtaGameStorage& game : usage.games) {
                    cache->snapshot.games.emplace_back(game.gameId, game.onDiskBytes);
                }
                cache->snapshot.totalOnDiskBytes = usage.totalBytes;
                cache->snapshot.measuredAtSeconds = static_cast<std::uint64_t>(now);
            }
            (void)queue->post([core] {
                // Locked only here, on the owner thread, because the core may have been destroyed
                // between posting and running the task.
                if (const auto live = core.lock()) {
                    live->refreshInstalledCatalog();
                }
            });
        });
    }
}

} // namespace tovarin::player_core
