#pragma once

// Turns session start requests into running sessions and keeps what every session shares: the
// overlay visibility, the present deferral, the catalogue of startable games and the bundles
// prepared for launch. Owner thread, except installOffOwnerThread (the preparation worker).

#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/bundle_loader/PackagedContentSource.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/LauncherIngress.h"
#include "tovarin/player_core/GameSessionSupervisorContext.h"
#include "tovarin/player_core/ISession.h"
#include "tovarin/player_core/DevelopmentCards.h"
#include "tovarin/player_core/ExternalContentBindings.h"
#include "tovarin/player_core/ISessionFactory.h"
#include "tovarin/player_core/SessionTypes.h"
#include "tovarin/player_core/OtaCatalogState.h"
#include "tovarin/player_core/SharedPerfHudState.h"
#include "tovarin/player_core/VerifiedOtaBundles.h"
#include "tovarin/ota_delivery/BundleFetcher.h"
#include "tovarin/ota_delivery/OtaInstalledGame.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"

#include "os/Expected.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovarin::player_core {

namespace internal {

// The delivered launcher that launcher sessions run (empty while the staged one runs): written by
// the factory on the owner thread, read by the bundle fetcher's threads, both under the mutex.
struct LiveBundleIdentities {
    std::mutex mutex;
    std::string launcherIdentity;
};

} // namespace internal

// The bundles staged with the runtime: the startup bundle and, in launcher mode, the library games.
struct StagedLibraryEntry {
    std::string id;
    std::filesystem::path directory;
};
struct StagedPlayerContent {
    bool launcherMode = false;
    std::filesystem::path startup;
    std::vector<StagedLibraryEntry> libraries;
};

class NativeSessionFactory final : public ISessionFactory {
public:
    // Without staged content: the factory holds only the shared state and creates no session.
    explicit NativeSessionFactory(GameSessionSupervisorContext context);
    // Installs the startup bundle and reads the library's manifests; throws std::runtime_error
    // (with the installer's message) when the staged content cannot be used.
    NativeSessionFactory(GameSessionSupervisorContext context, StagedPlayerContent content,
                         bundle_loader::BundleInstallerOptions installerOptions);
    ~NativeSessionFactory() override;
    NativeSessionFactory(const NativeSessionFactory&) = delete;
    NativeSessionFactory& operator=(const NativeSessionFactory&) = delete;

    [[nodiscard]] const GameSessionSupervisorContext& context() const { return context_; }
    [[nodiscard]] bool presentDeferEnabled() const { return context_.presentDeferEnabled; }
    // What each new session receives: the current overlay visibility and a callback that changes
    // it for every session at once.
    [[nodiscard]] bool overlayVisible() const { return perfHud_->visible(); }
    [[nodiscard]] std::function<void(bool)> overlayVisibilityCallback() { return perfHud_->sessionCallback(); }

    [[nodiscard]] const SessionCatalog& catalog() const override { return catalog_; }
    // What the composition root wires into the delivery services. The verification service is
    // absent without a bundle store; `launcherIdentity` is empty in direct mode.
    [[nodiscard]] std::shared_ptr<internal::VerifiedOtaBundles> verifiedOtaBundles() const { return verifiedOtaBundles_; }
    [[nodiscard]] std::shared_ptr<internal::LiveBundleIdentities> liveBundleIdentities() const { return liveBundleIdentities_; }
    [[nodiscard]] std::optional<ota_delivery::OtaLauncherIdentity> launcherIdentity() const;
    // Rebuilds the delivered part of the catalogue from the installed index (launcher mode only):
    // delivered games are listed while they are verified and startable once they passed.
    void refreshOtaCatalog(std::span<const ota_delivery::OtaInstalledGame> games, bool indexUnavailable);
    // Rereads "ota/installed.json" under the player state root and refreshes from it; an index that
    // cannot be read keeps what the catalogue offers and adds nothing.
    void refreshInstalledCatalog() override;
    void admitVerifiedOtaResults() override;
    // True while a delivered game's installation is still being verified.
    [[nodiscard]] bool otaVerificationPending(std::string_view gameId) const;
    // The product identity's launcher release floor (0 without a product identity).
    [[nodiscard]] std::uint64_t stagedLauncherReleaseCounter() const { return stagedLauncherReleaseCounter_; }
    [[nodiscard]] std::vector<InstalledGame> installedGames() const override;
    [[nodiscard]] bool supportsOffOwnerThreadPreparation() const override { return installerOptions_.has_value(); }
    [[nodiscard]] Overrides overrides() const override { return Overrides{true, true, true, true, true}; }
    // The delivered launcher: the candidate found in the installed index, the one launcher sessions
    // run now, and the one swap the supervisor may allow.
    [[nodiscard]] bool deliveredLauncherActive() const override { return activeDeliveredLauncherIdentity_.has_value(); }
    [[nodiscard]] bool launcherSwapPending() const override;
    [[nodiscard]] std::optional<ota_delivery::OtaRunningLauncher> runningLauncher() const override;
    [[nodiscard]] std::optional<std::string> launcherCandidateIdentity() const override;
    void allowLauncherAdoption(std::string_view identity) override { adoptableLauncherIdentity_ = std::string(identity); }
    std::optional<std::string> rejectDeliveredLauncher() override;
    [[nodiscard]] bool isPrepared(std::string_view gameId) const override;
    // The worker's preparation of a library game: installs its staged directory into the store.
    [[nodiscard]] os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>, SessionStartError>
    installOffOwnerThread(std::string_view gameId, std::stop_token stop) override;
    // The owner thread's synchronous preparation.
    [[nodiscard]] os::Expected<void, SessionStartError> prepare(std::string_view gameId) override;
    PreparationAdmission admitPrepared(std::string_view gameId,
                                       std::shared_ptr<const bundle_loader::InstalledBundle> bundle) override;
    PreparationAdmission preparationFailed(std::string_view gameId, const SessionStartError& error) override;
    // A started session running the requested game (the startup bundle for a launcher session).
    [[nodiscard]] os::Expected<std::unique_ptr<ISession>, SessionStartError> create(SessionStartRequest request) override;
    // The checks, folder picker and folder check of a binding the launcher asks for.
    [[nodiscard]] ExternalContentBindPreparation prepareExternalContentBind(std::string_view gameId) override;
    // After a successful bind: lists the installed games again, once per bind.
    void refreshContentBindings() override;
    // What a starting session serves: the bundle and, when declared, its bound external mount.
    [[nodiscard]] os::Expected<std::shared_ptr<const bundle_loader::PackagedContentSource>, SessionStartError>
    prepareContentSource(std::shared_ptr<const bundle_loader::InstalledBundle> bundle, std::string_view gameId) const;

private:
    struct StagedContentDescription {
        std::filesystem::path directory;
        bool manifestMatched = false;
        bool declaresExternalContent = false;
    };
    [[nodiscard]] std::shared_ptr<const bundle_loader::InstalledBundle> install(const std::filesystem::path& directory,
                                                                                std::string_view label) const;
    [[nodiscard]] std::shared_ptr<const bundle_loader::InstalledBundle> gameBundle(std::string_view gameId) const;
    void resolveDeliveredLauncher(std::span<const ota_delivery::OtaInstalledGame> installed, bool indexUnavailable);
    [[nodiscard]] std::shared_ptr<const bundle_loader::InstalledBundle> resolveLauncherBundle();
    void refreshInstalledGames();
    void updateInstalledGameIds();

    GameSessionSupervisorContext context_;
    std::shared_ptr<internal::SharedPerfHudState> perfHud_;
    std::optional<bundle_loader::BundleInstallerOptions> installerOptions_;
    std::unique_ptr<bundle_loader::BundleInstaller> installer_;
    std::unique_ptr<bundle_loader::BundleInstaller> offThreadInstaller_; // the worker's own
    std::unordered_map<std::string, std::filesystem::path> stagedLibraryPaths_;
    std::unordered_map<std::string, StagedContentDescription> stagedContentDescriptions_;
    std::unordered_map<std::string, std::shared_ptr<const bundle_loader::InstalledBundle>> preparedBundles_;
    std::shared_ptr<internal::VerifiedOtaBundles> verifiedOtaBundles_;
    std::unique_ptr<internal::OtaCatalogState> otaCatalog_; // refers to verifiedOtaBundles_
    std::shared_ptr<internal::LiveBundleIdentities> liveBundleIdentities_ =
        std::make_shared<internal::LiveBundleIdentities>();
    std::shared_ptr<const bundle_loader::InstalledBundle> startupBundle_;
    std::shared_ptr<const bundle_loader::InstalledBundle> deliveredLauncherCandidate_;
    std::uint64_t candidateReleaseCounter_ = 0;
    std::string candidateVersion_;
    std::shared_ptr<const bundle_loader::InstalledBundle> runningLauncherBundle_;
    std::uint64_t runningLauncherReleaseCounter_ = 0;
    std::string runningLauncherVersion_;
    std::optional<std::string> adoptableLauncherIdentity_;
    std::unordered_set<std::string> rejectedLauncherIdentities_;
    std::optional<std::string> activeDeliveredLauncherIdentity_;
    std::vector<std::string> stagedGameIds_;
    // The version of each delivered game the installed index lists, for the library to show.
    std::unordered_map<std::string, std::string> deliveredVersions_;
    std::uint64_t stagedLauncherReleaseCounter_ = 0;
    DevelopmentCards developmentCards_; // added to every launcher session's channel
    game_player::ExternalContentBindings externalContentBindings_; // per run, from the environment
    // Set by a bind's work off the owner thread, which may outlive the factory.
    std::shared_ptr<std::atomic<bool>> contentBindingsRefresh_ = std::make_shared<std::atomic<bool>>(false);
    SessionCatalog catalog_;
};

// The provider factory of one session: `base` with the input presentation module (presenting
// `inputPreference`) and, in a launcher session, the launcher module over the ingress composed from
// `request` (its resume information moved out) registered in the realm. `launcherLive` is the
// session's live flag: the module answers stale values once it is cleared.
[[nodiscard]] game_host::GuestRealmProviderFactory
composeSessionProviderFactory(game_host::GuestRealmProviderFactory base, SessionStartRequest& request,
                              const bundle_loader::InstalledBundle& bundle,
                              const std::shared_ptr<std::atomic<bool>>& launcherLive,
                              InputPreference inputPreference = InputPreference::pointer, bool finePointer = true);

// The player's installer options: the bundle store under `stateRoot` and the schemas the runtime
// ships under `runtimeRoot`.
[[nodiscard]] bundle_loader::BundleInstallerOptions playerBundleInstallerOptions(const std::filesystem::path& runtimeRoot,
                                                                               const std::filesystem::path& stateRoot);

// The product's provider factory: every call builds a script-runtime provider of its own, caching
// compiled scripts under `scriptCacheRoot` and WebGL's compiled programs under
// `webglBlobCacheDirectory` (empty: none); `shippedScriptCodeCache` (empty: none) is the build's
// read-only code cache of the player's own scripts, read when the one under the root has no entry.
[[nodiscard]] game_host::GuestRealmProviderFactory
makeProductGuestRealmProviderFactory(std::filesystem::path scriptCacheRoot,
                                     std::filesystem::path webglBlobCacheDirectory = {},
                                     std::filesystem::path shippedScriptCodeCache = {});

// The factory over the content staged under the context's runtime root, installed into the
// player's bundle store. Content that cannot be used is logged and gives a factory without
// content, which runs no session.
[[nodiscard]] std::unique_ptr<NativeSessionFactory> makeStagedSessionFactory(const GameSessionSupervisorContext& context,
                                                                            bool launcherMode);

} // namespace tovarin::player_core
