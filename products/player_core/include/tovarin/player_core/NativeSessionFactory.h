#pragma once

// Turns session start requests into running sessions and keeps what every session shares: the
// overlay visibility, the present deferral, the catalogue of startable games and the bundles
// prepared for launch. Owner thread, except installOffOwnerThread (the preparation worker).

#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/GameSessionSupervisorContext.h"
#include "tovarin/player_core/ISession.h"
#include "tovarin/player_core/SessionTypes.h"
#include "tovarin/player_core/SharedPerfHudState.h"

#include "os/Expected.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::player_core {

enum class ContentState : std::uint8_t {
    ready = 0,
    needsContent = 1,
};

struct InstalledGame {
    std::string id;
    std::optional<std::string> version;
    std::optional<ContentState> contentState; // absent when nothing is known of its content
    std::string contentReason;
    std::string contentCommand;
};

struct SessionCatalog {
    std::string startupBundleId;
    bool launcherMode = false;
    std::vector<std::string> installedGameIds;
    std::vector<InstalledGame> installedGames;
};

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

// Admission results of a preparation: 0 the outcome stands, 1 prepare again, 2 the bundle is not
// the game's.
enum class PreparationAdmission : int {
    stands = 0,
    prepareAgain = 1,
    refused = 2,
};

class NativeSessionFactory {
public:
    // Without staged content: the factory holds only the shared state and creates no session.
    explicit NativeSessionFactory(GameSessionSupervisorContext context);
    // Installs the startup bundle and reads the library's manifests; throws std::runtime_error
    // (with the installer's message) when the staged content cannot be used.
    NativeSessionFactory(GameSessionSupervisorContext context, StagedPlayerContent content,
                         bundle_loader::BundleInstallerOptions installerOptions);
    ~NativeSessionFactory();
    NativeSessionFactory(const NativeSessionFactory&) = delete;
    NativeSessionFactory& operator=(const NativeSessionFactory&) = delete;

    [[nodiscard]] const GameSessionSupervisorContext& context() const { return context_; }
    [[nodiscard]] bool presentDeferEnabled() const { return context_.presentDeferEnabled; }
    // What each new session receives: the current overlay visibility and a callback that changes
    // it for every session at once.
    [[nodiscard]] bool overlayVisible() const { return perfHud_->visible(); }
    [[nodiscard]] std::function<void(bool)> overlayVisibilityCallback() { return perfHud_->sessionCallback(); }

    [[nodiscard]] const SessionCatalog& catalog() const { return catalog_; }
    // The product identity's launcher release floor (0 without a product identity).
    [[nodiscard]] std::uint64_t stagedLauncherReleaseCounter() const { return stagedLauncherReleaseCounter_; }
    [[nodiscard]] std::vector<InstalledGame> installedGames() const;
    [[nodiscard]] bool supportsOffOwnerThreadPreparation() const { return installerOptions_.has_value(); }
    [[nodiscard]] bool isPrepared(std::string_view gameId) const;
    // The worker's preparation of a library game: installs its staged directory into the store.
    [[nodiscard]] os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>, SessionStartError>
    installOffOwnerThread(std::string_view gameId, std::stop_token stop);
    // The owner thread's synchronous preparation.
    [[nodiscard]] os::Expected<void, SessionStartError> prepare(std::string_view gameId);
    PreparationAdmission admitPrepared(std::string_view gameId, std::shared_ptr<const bundle_loader::InstalledBundle> bundle);
    PreparationAdmission preparationFailed(std::string_view gameId, const SessionStartError& error);
    // A started session running the requested game (the startup bundle for a launcher session).
    [[nodiscard]] os::Expected<std::unique_ptr<ISession>, SessionStartError> create(SessionStartRequest request);

private:
    struct StagedContentDescription {
        std::filesystem::path directory;
        bool manifestMatched = false;
        bool declaresExternalContent = false;
    };
    [[nodiscard]] std::shared_ptr<const bundle_loader::InstalledBundle> install(const std::filesystem::path& directory,
                                                                                std::string_view label) const;
    [[nodiscard]] std::shared_ptr<const bundle_loader::InstalledBundle> gameBundle(std::string_view gameId) const;
    void refreshInstalledGames();

    GameSessionSupervisorContext context_;
    std::shared_ptr<internal::SharedPerfHudState> perfHud_;
    std::optional<bundle_loader::BundleInstallerOptions> installerOptions_;
    std::unique_ptr<bundle_loader::BundleInstaller> installer_;
    std::unique_ptr<bundle_loader::BundleInstaller> offThreadInstaller_; // the worker's own
    std::unordered_map<std::string, std::filesystem::path> stagedLibraryPaths_;
    std::unordered_map<std::string, StagedContentDescription> stagedContentDescriptions_;
    std::unordered_map<std::string, std::shared_ptr<const bundle_loader::InstalledBundle>> preparedBundles_;
    std::shared_ptr<const bundle_loader::InstalledBundle> startupBundle_;
    std::vector<std::string> stagedGameIds_;
    std::uint64_t stagedLauncherReleaseCounter_ = 0;
    SessionCatalog catalog_;
};

// The display name of the guest realm provider the system uses.
[[nodiscard]] std::string_view selectedGuestRealmProviderDisplayName();

} // namespace tovarin::player_core
