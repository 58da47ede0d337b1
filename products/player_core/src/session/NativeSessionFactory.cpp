/*
 * Turns installed bundles into running sessions and keeps the catalogue of games a launcher can
 * offer. Construction installs the startup bundle and only peeks at the staged games; a staged
 * game is installed later, either by prepare() or by installOffOwnerThread() followed by
 * admitPrepared(), and create() then starts a session from the resulting bundle. Delivered games
 * and launchers enter through the over-the-air index: refreshOtaCatalog() updates the listing and
 * picks a launcher candidate, which resolveLauncherBundle() may adopt when a launcher session
 * starts. The listing in catalog_ is a snapshot, so code that changes bundles, ids or versions has
 * to refresh it afterwards.
 */
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/InputPresentationHostModule.h"
#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/ContentBindings.h"
#include "os/Switches.h"

#include "tovarin/player_core/LauncherHostModule.h"
#include "tovarin/player_core/LauncherIngress.h"
#include "tovarin/player_core/NativeGameSession.h"
#include "tovarin/player_core/PlayerContentManifest.h"
#include "tovarin/player_core/SelectedBuiltinModules.h"
#include "tovarin/player_core/UnusableOtaInstallations.h"

#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/game_host/NativeProviderRegistry.h"
#include "tovarin/js_runtime/JsRuntime.h"

#include "tovarin/config/Config.h"
#include "tovarin/ota_delivery/OtaBundleLease.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tovarin::player_core {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut and not rounded: 1.9 ms is reported as 1. The steady clock keeps the
// figure right when the wall clock is adjusted.
std::int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// In this file kNotInLibrary goes out with error code 0, while cancellation and mismatch go out
// with code 1. kMismatch ends in a colon and a space because the requested game id is appended to
// it.
constexpr const char* kCancelled = "Bundle preparation was cancelled";
constexpr const char* kNotInLibrary = "Game is not present in the staged bundle library";
constexpr const char* kMismatch = "Staged directory id does not match its game manifest: ";

} // namespace

// Builds a factory without content: no installer, no delivered catalogue and no startup bundle, so
// create() answers with an error. perfHud_ reads context_ because the parameter has already been
// moved from, which requires context_ to be declared before perfHud_ in the class.
NativeSessionFactory::NativeSessionFactory(GameSessionSupervisorContext context)
    : context_(std::move(context)),
      perfHud_(std::make_shared<internal::SharedPerfHudState>(context_.perfOverlayByDefault,
                                                              context_.setPerfOverlayVisible)) {}

// Throws when a mount is invalid, the startup bundle cannot be installed, its id collides with a
// staged game in launcher mode, or the product identity is broken. Problems with a single staged
// game are only logged. makeStagedSessionFactory() catches the exception and falls back to the
// factory without content.
NativeSessionFactory::NativeSessionFactory(GameSessionSupervisorContext context, StagedPlayerContent content,
                                           bundle_loader::BundleInstallerOptions installerOptions)
    : NativeSessionFactory(std::move(context)) {
    // Checked before an installer exists, so an invalid mount ends construction before any bundle
    // is installed.
    externalContentBindings_ = game_player::ExternalContentBindings::fromEnvironment();
    if (!externalContentBindings_.error().empty()) {
        throw std::runtime_error("Invalid external content mount: " + externalContentBindings_.error());
    }
    // The options serve this installer and the verifier of delivered games first, and are moved
    // into installerOptions_ only after both. The stored set is what installOffOwnerThread() later
    // builds its own installer from.
    installer_ = std::make_unique<bundle_loader::BundleInstaller>(installerOptions);
    // Delivered games are verified with an installer of their own over the same store.
    verifiedOtaBundles_ = std::make_shared<internal::VerifiedOtaBundles>(installerOptions, nullptr);
    // The catalogue is given a reference to the verifier, so verifiedOtaBundles_ has to be created
    // first.
    otaCatalog_ = std::make_unique<internal::OtaCatalogState>(*verifiedOtaBundles_);
    installerOptions_ = std::move(installerOptions);

    const auto t0 = Clock::now();
    // Everything below depends on this bundle: its manifest supplies the startup id, and launcher
    // resolution compares delivered launchers with its artifact identity. A failure throws out of
    // the constructor.
    startupBundle_ = install(content.startup, "startup");
    const auto t1 = Clock::now();
    spdlog::info("Startup checkpoint: startup-bundle.ready elapsedMs={}",
                 std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count());

    // The vector keeps the order in which the games were staged, which the listing shows; the map
    // beside it serves lookups by id.
    std::vector<std::string> libraryIds;
    for (const StagedLibraryEntry& entry : content.libraries) {
        libraryIds.push_back(entry.id);
        stagedLibraryPaths_.emplace(entry.id, entry.directory);
    }
    // The id comes from the installed manifest and not from the directory name, and delivered
    // launchers are matched against this same id.
    catalog_.startupBundleId = startupBundle_->manifest().id;
    catalog_.launcherMode = content.launcherMode;
    catalog_.installedGameIds = libraryIds;
    // The delivered index names launchers and games alike by id, and resolveDeliveredLauncher()
    // recognises a launcher by the startup id. A staged game with that id could not be told apart
    // from the launcher. Without a launcher the test does not apply.
    if (catalog_.launcherMode && stagedLibraryPaths_.contains(catalog_.startupBundleId)) {
        throw std::runtime_error("Startup bundle id duplicates a staged library bundle: " + catalog_.startupBundleId);
    }
    // Kept as the fixed baseline: updateInstalledGameIds() starts from this list on each call, so
    // a delivered game that leaves the catalogue also leaves the listing.
    stagedGameIds_ = catalog_.installedGameIds;
    // The cards are looked up in the directory that contains the startup bundle, and create()
    // applies them to launcher requests only.
    if (catalog_.launcherMode) {
        developmentCards_ = loadDevelopmentCards(content.startup.parent_path(), stagedGameIds_);
    }

    // A broken product identity must not pass as release floor 0: it would let any delivered
    // launcher replace the staged one.
    const GamesDeliveryConfig delivery = Config::instance().resolveGamesDeliveryConfig(context_.runtimeRoot);
    // An error stops construction only if a product identity was actually declared. Otherwise the
    // release floor is taken as resolved.
    if (delivery.declaredByProductIdentity && !delivery.error.empty()) {
        throw std::runtime_error("Invalid product identity: " + delivery.error);
    }
    // Has to be set before refreshInstalledCatalog() runs below, because the choice of a delivered
    // launcher takes this counter as an input.
    stagedLauncherReleaseCounter_ = delivery.launcherReleaseFloor;

    // What the library manifests declare, read without installing them.
    stagedContentDescriptions_.reserve(stagedLibraryPaths_.size());
    // Both flags start as false, meaning that nothing is known about the game. If the peek fails
    // or the ids differ they stay false, and installedGames() then reports no content state until
    // a bundle is at hand.
    for (const auto& [id, directory] : stagedLibraryPaths_) {
        StagedContentDescription description{directory, false, false};
        auto manifest = installer_->peekManifest(directory);
        if (!manifest) {
            spdlog::warn("Could not peek at staged game manifest | game={} error={}", id, manifest.error().message);
        } else if (manifest->id != id) {
            spdlog::warn("Staged directory id does not match its game manifest | game={} manifest={}", id, manifest->id);
        } else {
            description.manifestMatched = true;
            description.declaresExternalContent = manifest->externalContent.has_value();
        }
        stagedContentDescriptions_.emplace(id, std::move(description));
    }
    // Measured from t1, so the time spent installing the startup bundle is not counted again.
    spdlog::info("Startup checkpoint: staged-descriptions.ready games={} elapsedMs={}", stagedLibraryPaths_.size(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t1).count());
    refreshInstalledCatalog();
    // refreshInstalledCatalog() returns early outside launcher mode, so this call is what fills
    // the listing there.
    refreshInstalledGames();
}

NativeSessionFactory::~NativeSessionFactory() = default;

// Synchronous installation that reports failure by throwing; prepare() turns the exception into an
// error value. The label only shapes the message: "startup" gives "Could not install startup game
// bundle: ...". A factory built without content has no installer_ and ends in the first throw.
std::shared_ptr<const bundle_loader::InstalledBundle> NativeSessionFactory::install(const std::filesystem::path& directory,
                                                                                    std::string_view label) const {
    if (!installer_) {
        throw std::runtime_error("Could not install " + std::string(label) + " game bundle: no bundle store");
    }
    auto installed = installer_->install(directory, bundle_loader::BundleInstallSource::copy);
    if (!installed) {
        throw std::runtime_error("Could not install " + std::string(label) +
                                 " game bundle: " + installed.error().message);
    }
    return installed->bundle;
}

// A staged game that was prepared wins over a delivered one. Null means that neither source has a
// bundle, which create() reports as not prepared.
std::shared_ptr<const bundle_loader::InstalledBundle> NativeSessionFactory::gameBundle(std::string_view gameId) const {
    const auto found = preparedBundles_.find(std::string(gameId));
    if (found != preparedBundles_.end()) {
        return found->second;
    }
    return otaCatalog_ ? otaCatalog_->bundle(gameId) : nullptr;
}

// Describes the staged launcher even while a delivered one is running; runningLauncher() answers
// for the one in use. Empty outside launcher mode or without a startup bundle.
std::optional<ota_delivery::OtaLauncherIdentity> NativeSessionFactory::launcherIdentity() const {
    if (!catalog_.launcherMode || !startupBundle_) {
        return std::nullopt;
    }
    return ota_delivery::OtaLauncherIdentity{catalog_.startupBundleId, std::string(startupBundle_->artifactIdentity()),
                                             stagedLauncherReleaseCounter_};
}

bool NativeSessionFactory::otaVerificationPending(std::string_view gameId) const {
    return otaCatalog_ && otaCatalog_->pending(gameId);
}

// The staged games first, in manifest order, then the delivered ones the catalogue lists.
void NativeSessionFactory::updateInstalledGameIds() {
    // With staged ids a, b and delivered ids b, c the result is a, b, c: an id present in both
    // keeps its staged position and is listed once.
    std::vector<std::string> ids = stagedGameIds_;
    if (otaCatalog_) {
        for (const std::string& id : otaCatalog_->gameIds()) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                ids.push_back(id);
            }
        }
    }
    catalog_.installedGameIds = std::move(ids);
}

// Takes a full picture of the index, not a change to it. With indexUnavailable set, an empty list
// means that the contents are unknown, so the launcher candidate and the recorded versions
// survive.
void NativeSessionFactory::refreshOtaCatalog(std::span<const ota_delivery::OtaInstalledGame> games,
                                             bool indexUnavailable) {
    if (!catalog_.launcherMode || !otaCatalog_) {
        return;
    }
    resolveDeliveredLauncher(games, indexUnavailable);
    otaCatalog_->refresh(games, indexUnavailable, catalog_.startupBundleId, stagedGameIds_);
    // Versions are rebuilt from scratch when the index was readable, so entries that left it lose
    // theirs.
    if (!indexUnavailable) {
        deliveredVersions_.clear();
        for (const ota_delivery::OtaInstalledGame& game : games) {
            deliveredVersions_[game.gameId] = game.version;
        }
    }
    // The ids come first because installedGames(), run by the next call, walks
    // catalog_.installedGameIds.
    updateInstalledGameIds();
    refreshInstalledGames();
}

// Reads the index from disk and passes on one of three results: unreadable, readable without
// games, or readable with games. A missing index counts as the second and not as an error.
void NativeSessionFactory::refreshInstalledCatalog() {
    if (!catalog_.launcherMode || !otaCatalog_) {
        return;
    }
    const std::filesystem::path path = ota_delivery::otaInstalledIndexPath(context_.playerStateRoot);
    auto loaded = ota_delivery::loadOtaInstalledIndex(path);
    // The order of the conditions matters: recovery is attempted only for an index reported as
    // Unusable. One written with a newer schema skips it and is left as it is.
    if (!loaded && loaded.error().code == ota_delivery::OtaIndexLoadErrorCode::Unusable &&
        ota_delivery::recoverCorruptOtaInstalledIndex(path) == ota_delivery::OtaIndexRecovery::Repaired) {
        // The floor record proved the damaged index's floors: read the rebuilt one.
        loaded = ota_delivery::loadOtaInstalledIndex(path);
    }
    // Reached with the first error when recovery was not attempted or did not repair the index,
    // and with the second one when the repaired index could not be loaded either.
    if (!loaded) {
        spdlog::warn("Over-the-air rollback state is unavailable; keeping the current catalog | action={}",
                     loaded.error().code == ota_delivery::OtaIndexLoadErrorCode::NewerSchema
                         ? "update the player"
                         : "repair the installed index explicitly");
        refreshOtaCatalog({}, true);
        return;
    }
    // A missing index beside a floor record loads as an index without games.
    if (!loaded->has_value() || (*loaded)->games.empty()) {
        spdlog::info("No over-the-air games are installed yet | index={}", path.string());
        // Here the empty list is a fact, so false is passed and leftover versions and an unlisted
        // launcher candidate are dropped.
        refreshOtaCatalog({}, false);
        return;
    }
    refreshOtaCatalog((*loaded)->games, false);
}

// Only chooses the candidate; the running launcher stays untouched until resolveLauncherBundle()
// is called for a new session. startupBundle_ must be set, which holds because the caller returns
// early without otaCatalog_, and the constructor that creates the catalogue also installs the
// startup bundle or throws.
void NativeSessionFactory::resolveDeliveredLauncher(std::span<const ota_delivery::OtaInstalledGame> installed,
                                                    bool indexUnavailable) {
    const ota_delivery::OtaInstalledGame* record =
        deliveredLauncherToAdopt(installed, catalog_.startupBundleId, startupBundle_->artifactIdentity(),
                                 stagedLauncherReleaseCounter_, rejectedLauncherIdentities_);
    if (record == nullptr) {
        // An index that cannot be read keeps a candidate it no longer lists.
        const bool listed = std::any_of(installed.begin(), installed.end(), [&](const auto& game) {
            return game.gameId == catalog_.startupBundleId;
        });
        // A readable index without a suitable record drops the candidate, and so does a listed
        // entry that was not chosen. Only an unreadable index that does not list the launcher
        // keeps it.
        if (!indexUnavailable || listed) {
            deliveredLauncherCandidate_.reset();
        }
        return;
    }
    // The same artifact is already loaded, so repeated refreshes do not load it from the store
    // again.
    if (deliveredLauncherCandidate_ && deliveredLauncherCandidate_->artifactIdentity() == record->artifactIdentity) {
        return;
    }
    // On failure the candidate is cleared and not left at an earlier one. The next launcher
    // session then keeps the running bundle, or takes the staged one if none has run yet.
    auto loaded = installer_->load(record->artifactIdentity);
    if (!loaded) {
        spdlog::warn("Delivered launcher is unusable; keeping the staged one | error={}", loaded.error().message);
        deliveredLauncherCandidate_.reset();
        return;
    }
    // The index entry was chosen by id, but the loaded manifest decides what the bundle is.
    // Without this comparison a different bundle could be started as the launcher.
    if ((*loaded)->manifest().id != record->gameId) {
        spdlog::warn("Delivered launcher id does not match its index entry | game={}", record->gameId);
        deliveredLauncherCandidate_.reset();
        return;
    }
    // Bundle, release counter and version describe one candidate and are replaced together, only
    // after both checks passed. resolveLauncherBundle() copies all three in the same way.
    deliveredLauncherCandidate_ = std::move(*loaded);
    candidateReleaseCounter_ = record->releaseCounter;
    candidateVersion_ = record->version;
    spdlog::info("A delivered launcher is ready for the next launcher session | version={}", record->version);
}

// The launcher a new launcher session runs: the candidate at the first session, later only the one
// swap the supervisor allowed; the permission is used up either way.
std::shared_ptr<const bundle_loader::InstalledBundle> NativeSessionFactory::resolveLauncherBundle() {
    // Suppose B is the candidate at the first launcher session: it is adopted at once. If C
    // becomes the candidate later, the next session still runs B unless adoptableLauncherIdentity_
    // names C. Naming an identity that is no longer the candidate changes nothing.
    const bool adopt = deliveredLauncherCandidate_ &&
                       (!runningLauncherBundle_ ||
                        (adoptableLauncherIdentity_ &&
                         *adoptableLauncherIdentity_ == deliveredLauncherCandidate_->artifactIdentity()));
    if (adopt) {
        runningLauncherBundle_ = deliveredLauncherCandidate_;
        runningLauncherReleaseCounter_ = candidateReleaseCounter_;
        runningLauncherVersion_ = candidateVersion_;
    } else if (!runningLauncherBundle_) {
        // First session without a candidate: the staged launcher runs, with its own counter and no
        // version.
        runningLauncherBundle_ = startupBundle_;
        runningLauncherReleaseCounter_ = stagedLauncherReleaseCounter_;
        runningLauncherVersion_.clear();
    }
    adoptableLauncherIdentity_.reset();
    // Comparing the pointers is enough, because the staged launcher is always run through
    // startupBundle_ itself. An empty activeDeliveredLauncherIdentity_ therefore means that no
    // delivered launcher is in use.
    if (runningLauncherBundle_ == startupBundle_) {
        activeDeliveredLauncherIdentity_.reset();
    } else {
        activeDeliveredLauncherIdentity_ = std::string(runningLauncherBundle_->artifactIdentity());
    }
    {
        // liveBundleIdentities_ carries its own mutex, so its copy is written under the lock. It
        // has to follow each change of activeDeliveredLauncherIdentity_, which is why
        // rejectDeliveredLauncher() updates it as well.
        std::lock_guard lock(liveBundleIdentities_->mutex);
        liveBundleIdentities_->launcherIdentity = activeDeliveredLauncherIdentity_.value_or(std::string());
    }
    return runningLauncherBundle_;
}

// While the staged launcher runs, any candidate counts as a pending swap. While a delivered one
// runs, only a candidate with another artifact identity does.
bool NativeSessionFactory::launcherSwapPending() const {
    if (!deliveredLauncherCandidate_) {
        return false;
    }
    return !activeDeliveredLauncherIdentity_ ||
           deliveredLauncherCandidate_->artifactIdentity() != *activeDeliveredLauncherIdentity_;
}

// Empty until a first launcher session has chosen a bundle. For the staged launcher the version is
// blank, since only delivered records supply one.
std::optional<ota_delivery::OtaRunningLauncher> NativeSessionFactory::runningLauncher() const {
    if (!runningLauncherBundle_) {
        return std::nullopt;
    }
    return ota_delivery::OtaRunningLauncher{std::string(runningLauncherBundle_->artifactIdentity()),
                                            runningLauncherReleaseCounter_, runningLauncherVersion_};
}

std::optional<std::string> NativeSessionFactory::launcherCandidateIdentity() const {
    if (!deliveredLauncherCandidate_) {
        return std::nullopt;
    }
    return std::string(deliveredLauncherCandidate_->artifactIdentity());
}

// Goes back to the staged launcher and returns the identity that was turned down, or nothing if no
// delivered launcher was active. It changes which bundle the next launcher session gets; it does
// not start that session.
std::optional<std::string> NativeSessionFactory::rejectDeliveredLauncher() {
    if (!activeDeliveredLauncherIdentity_) {
        return std::nullopt;
    }
    // Moving the string out leaves the optional engaged, so the reset that follows is what marks
    // the delivered launcher as inactive.
    std::string identity = std::move(*activeDeliveredLauncherIdentity_);
    activeDeliveredLauncherIdentity_.reset();
    // Later index refreshes pass this set to the choice of a launcher. It is held in memory by
    // this factory, while the returned identity lets the caller act on it too.
    rejectedLauncherIdentities_.insert(identity);
    // A candidate with a different identity is kept, since the rejection concerns one artifact
    // only.
    if (deliveredLauncherCandidate_ && deliveredLauncherCandidate_->artifactIdentity() == identity) {
        deliveredLauncherCandidate_.reset();
    }
    // Set to the staged bundle and not to null: with no running bundle, resolveLauncherBundle()
    // would treat the next session as the first and adopt a remaining candidate without
    // permission.
    runningLauncherBundle_ = startupBundle_;
    runningLauncherReleaseCounter_ = stagedLauncherReleaseCounter_;
    runningLauncherVersion_.clear();
    adoptableLauncherIdentity_.reset();
    {
        std::lock_guard lock(liveBundleIdentities_->mutex);
        liveBundleIdentities_->launcherIdentity.clear();
    }
    return identity;
}

// The listing is rebuilt only when the catalogue reports a change, so calling this repeatedly with
// no new results does little work.
void NativeSessionFactory::admitVerifiedOtaResults() {
    if (otaCatalog_ && otaCatalog_->admitVerifiedResults()) {
        updateInstalledGameIds();
        refreshInstalledGames();
    }
}

// The saved bindings are read afresh for every listing, so a bind from the command or the launcher
// shows at the next one. A game whose bundle is not at hand yet reports no content state.
std::vector<InstalledGame> NativeSessionFactory::installedGames() const {
    std::vector<InstalledGame> games;
    games.reserve(catalog_.installedGameIds.size());
    // Loaded at most once per listing, and only when some bundle at hand declares external
    // content. Games without such content cost no read of the bindings file.
    std::optional<ContentBindingsRegistry> registry;
    for (const std::string& id : catalog_.installedGameIds) {
        InstalledGame game;
        game.id = id;
        if (const auto version = deliveredVersions_.find(id);
            version != deliveredVersions_.end() && !version->second.empty()) {
            game.version = version->second;
        }
        if (const auto bundle = gameBundle(id)) {
            const auto& declaration = bundle->manifest().externalContent;
            // With the bundle at hand its own manifest decides, and the earlier peek is ignored.
            // No declaration means there is nothing to mount, so the game is ready.
            if (!declaration) {
                game.contentState = ContentState::ready;
            } else {
                if (!registry) {
                    registry = ContentBindingsRegistry::load(context_.playerStateRoot /
                                                             "external-content-bindings.json");
                }
                ExternalContentAvailability availability = resolveExternalContentAvailability(
                    context_.productId, id, *declaration, bundle->path(), externalContentBindings_, *registry);
                game.contentState = availability.state;
                game.contentReason = std::move(availability.reason);
                game.contentCommand = std::move(availability.command);
            }
        } else if (const auto found = stagedContentDescriptions_.find(id);
                   found != stagedContentDescriptions_.end() && found->second.manifestMatched &&
                   !found->second.declaresExternalContent) {
            // A staged game can be called ready before it is installed if its peeked manifest
            // matched and declares no external content. One that does declare it keeps the default
            // state, because resolving availability needs the installed bundle's declaration and
            // path.
            game.contentState = ContentState::ready;
        }
        games.push_back(std::move(game));
    }
    return games;
}

void NativeSessionFactory::refreshInstalledGames() { catalog_.installedGames = installedGames(); }

// The pending test comes first, so a game under verification is not prepared even if a bundle for
// it is already at hand. Without a launcher the remaining answer is always true, because create()
// then uses the startup bundle.
bool NativeSessionFactory::isPrepared(std::string_view gameId) const {
    if (otaVerificationPending(gameId)) {
        return false;
    }
    return !catalog_.launcherMode || preparedBundles_.contains(std::string(gameId)) ||
           (otaCatalog_ && otaCatalog_->bundle(gameId) != nullptr);
}

// Does the slow part of a preparation and hands the bundle back without recording it;
// admitPrepared() does that on the owner's side. offThreadInstaller_ is created and used here
// without a lock, so two of these calls must not overlap.
os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>, SessionStartError>
NativeSessionFactory::installOffOwnerThread(std::string_view gameId, std::stop_token stop) {
    // Only the staged library map is read here; it never changes after construction.
    const auto found = stagedLibraryPaths_.find(std::string(gameId));
    if (found == stagedLibraryPaths_.end()) {
        // A delivered game starts only from its verified installation, never from the index alone.
        const auto claim = otaCatalog_ ? otaCatalog_->claimForPreparation(gameId) : std::nullopt;
        // No catalogue and no claim give the same answer, code 0. A claimed game that fails
        // verification gets code 1 with the verifier's message.
        if (!claim) {
            return os::Unexpected(SessionStartError{0, kNotInLibrary});
        }
        auto verified = verifiedOtaBundles_->awaitOrVerify(*claim, stop);
        if (!verified) {
            return os::Unexpected(SessionStartError{1, verified.error().message});
        }
        return *verified;
    }
    if (stop.stop_requested()) {
        return os::Unexpected(SessionStartError{1, kCancelled});
    }
    try {
        // Created on first use so that this thread does not share installer_ with the owner.
        // installerOptions_ is certain to hold a value here: a factory without content has no
        // staged paths and returns above.
        if (!offThreadInstaller_) {
            offThreadInstaller_ = std::make_unique<bundle_loader::BundleInstaller>(*installerOptions_);
        }
        const auto start = Clock::now();
        auto installed = offThreadInstaller_->install(found->second, bundle_loader::BundleInstallSource::copy, stop);
        if (!installed) {
            return os::Unexpected(SessionStartError{1, installed.error().message});
        }
        // A stop request may arrive after the installer last looked at the token, so a finished
        // installation is still reported as cancelled.
        if (stop.stop_requested()) {
            return os::Unexpected(SessionStartError{1, kCancelled});
        }
        spdlog::info("Library bundle prepared | bundle={} elapsedMs={}", gameId, millisecondsSince(start));
        // A directory staged as "chess" whose manifest says "go" is refused with the mismatch text
        // followed by "chess".
        if (installed->bundle->manifest().id != gameId) {
            return os::Unexpected(SessionStartError{1, kMismatch + std::string(gameId)});
        }
        return installed->bundle;
    } catch (const std::exception& error) {
        // Exceptions become error values, so a caller on another thread has a single way to learn
        // of a failure.
        return os::Unexpected(SessionStartError{1, error.what()});
    } catch (...) {
        return os::Unexpected(SessionStartError{1, "Bundle preparation failed"});
    }
}

// Synchronous counterpart of installOffOwnerThread() plus admitPrepared(), for staged games only.
// A delivered game that is not prepared yet gets the not-in-library error here. Preparing a game
// twice is harmless: the second call returns at once.
os::Expected<void, SessionStartError> NativeSessionFactory::prepare(std::string_view gameId) {
    if (isPrepared(gameId)) {
        return {};
    }
    const auto found = stagedLibraryPaths_.find(std::string(gameId));
    if (found == stagedLibraryPaths_.end()) {
        return os::Unexpected(SessionStartError{0, kNotInLibrary});
    }
    try {
        const auto start = Clock::now();
        auto bundle = install(found->second, gameId);
        spdlog::info("Library bundle prepared | bundle={} elapsedMs={}", gameId, millisecondsSince(start));
        if (bundle->manifest().id == gameId) {
            // Stored only after the id matched, so the key always equals the id in the bundle's
            // manifest. The refresh lets the listing use the full manifest in place of the peek.
            preparedBundles_[std::string(gameId)] = std::move(bundle);
            refreshInstalledGames();
            return {};
        }
        (void)preparationFailed(gameId, SessionStartError{1, {}});
        // preparationFailed() was called for its effect on the listing; the error returned here is
        // the one that carries the text.
        return os::Unexpected(SessionStartError{1, kMismatch + std::string(gameId)});
    } catch (const std::exception& error) {
        (void)preparationFailed(gameId, SessionStartError{1, {}});
        return os::Unexpected(SessionStartError{1, error.what()});
    }
}

// Records the result of an off-thread preparation and says whether it still counts. An id that is
// not staged belongs to the delivered catalogue; without a catalogue there is nothing to record
// and the result stands.
PreparationAdmission NativeSessionFactory::admitPrepared(std::string_view gameId,
                                                         std::shared_ptr<const bundle_loader::InstalledBundle> bundle) {
    if (!stagedLibraryPaths_.contains(std::string(gameId))) {
        if (!otaCatalog_) {
            return PreparationAdmission::stands;
        }
        // The listing is refreshed before the outcome is examined, so it is brought up to date for
        // refused and stale results too.
        const internal::OtaAdmission admission = otaCatalog_->admitPrepared(gameId, std::move(bundle));
        updateInstalledGameIds();
        refreshInstalledGames();
        switch (admission) {
        case internal::OtaAdmission::Admitted:
            return PreparationAdmission::stands;
        // The result no longer fits what the catalogue holds, so the caller is asked for another
        // preparation and not told that the game failed.
        case internal::OtaAdmission::Stale:
            return PreparationAdmission::prepareAgain;
        default:
            return PreparationAdmission::refused;
        }
    }
    // A null bundle is allowed as input and ends in the refusal below, as does a bundle whose
    // manifest names another game.
    if (bundle && bundle->manifest().id == gameId) {
        preparedBundles_[std::string(gameId)] = std::move(bundle);
        refreshInstalledGames();
        return PreparationAdmission::stands;
    }
    (void)preparationFailed(gameId, SessionStartError{1, {}});
    return PreparationAdmission::refused;
}

// Withdraws what the peek claimed: with both flags cleared, installedGames() no longer calls the
// game ready without a bundle. For an id without a description only the listing is refreshed. The
// error itself is not used.
PreparationAdmission NativeSessionFactory::preparationFailed(std::string_view gameId, const SessionStartError&) {
    if (const auto found = stagedContentDescriptions_.find(std::string(gameId)); found != stagedContentDescriptions_.end()) {
        found->second.declaresExternalContent = false;
        found->second.manifestMatched = false;
    }
    refreshInstalledGames();
    return PreparationAdmission::stands;
}

// Launcher sessions use the launcher chosen for this start, a player without a launcher uses the
// startup bundle, and games in launcher mode need a bundle that was prepared earlier. Nothing is
// installed here.
os::Expected<std::unique_ptr<ISession>, SessionStartError> NativeSessionFactory::create(SessionStartRequest request) {
    std::shared_ptr<const bundle_loader::InstalledBundle> bundle;
    if (request.kind == SessionKind::Launcher && catalog_.launcherMode && startupBundle_) {
        // Spends the swap permission at once, before the session has started. If a later step
        // fails, a new attempt runs the bundle chosen here unless another swap is allowed.
        bundle = resolveLauncherBundle();
    } else if (request.kind == SessionKind::Launcher || !catalog_.launcherMode) {
        bundle = startupBundle_;
    } else {
        bundle = gameBundle(request.gameId);
    }
    if (!bundle) {
        return os::Unexpected(SessionStartError{1, "Game bundle is not prepared: " + request.gameId});
    }
    // Without a launcher the startup bundle is the only game, so a request for another id, or for
    // an empty one, is refused.
    if (request.kind == SessionKind::Game && !catalog_.launcherMode && request.gameId != bundle->manifest().id) {
        return os::Unexpected(SessionStartError{0, kNotInLibrary});
    }
    // A launcher request may come without an id; the manifest's id then stands in for it, as it
    // does for the stored request further down.
    auto contentSource =
        prepareContentSource(bundle, request.gameId.empty() ? std::string_view(bundle->manifest().id) : request.gameId);
    if (!contentSource) {
        return os::Unexpected(std::move(contentSource).error());
    }
    NativeGameSessionConfig config;
    // Another player process sharing the delivery state must not remove the tree while it plays.
    config.bundleLease = ota_delivery::OtaBundleLease::take(context_.playerStateRoot, bundle->artifactIdentity());
    config.contentSource = std::move(*contentSource);
    config.label = context_.productDisplayName;
    config.stateRoot = context_.playerStateRoot;
    config.fontDirectories = {context_.runtimeRoot / "console" / "fonts", bundle->path()};
    config.takeCompositor = context_.takeStartupCompositor;
    config.guestVesselDirectory = context_.runtimeRoot / "console" / "guest-vessel";
    config.gpuHost = context_.gpuHost;
    config.renderDevice = context_.renderDevice;
    config.frameController = context_.frameController;
    config.window = context_.window;
    config.inputSystem = context_.inputSystem;
    config.clipboardRequests = context_.clipboardRequests;
    config.activeInputState = context_.activeInputState;
    config.finePointer = context_.finePointer;
    config.menuExitFallback = context_.requestClose;
    config.sessionMenuMode = context_.sessionMenuMode;
    config.touchControlsFlag = context_.touchControlsFlag;
    config.touchControlsChanged = context_.touchControlsChanged;
    config.reducedMotion = context_.reducedMotion;
    config.buttonGlyphSource = context_.buttonGlyphs;
    // The input kind in use now takes precedence, so a new session continues with the device the
    // player last used. The initial mode serves only when no input state exists. The inner cast
    // gives both branches an integer that can be converted to the preference.
    config.inputPreference = static_cast<InputPreference>(
        context_.activeInputState ? static_cast<std::uint32_t>(context_.activeInputState->activeKind())
                                  : context_.initialInputMode);
    config.bundle = bundle;
    config.providerFactory = context_.guestRealmProviderFactory;
    // Read at each session start; if the switch is not set, webStorageRoot keeps its default.
    if (const char* root = ::os::readSwitch("TOVARIN_WEB_STORAGE_ROOT")) {
        config.webStorageRoot = std::string(root);
    }
    config.instanceId = Config::instance().instanceIdOrDefault();
    config.framePolicyFlag = context_.presentDeferEnabled;
    config.framePolicyCallback = context_.onFramePresented;
    config.sessionEndingCallback = context_.flushDeferredPresent;
    config.frameHooks.beforeFrame = context_.beginFrameCapture;
    config.frameHooks.afterFrame = context_.endFrameCapture;
    // The performance overlay draws over the composed frame, into the same target.
    if (context_.drawOverlay) {
        // The callback is captured by value, so the hook does not refer back to this factory. A
        // target without a second view is skipped because the call dereferences it.
        config.frameHooks.drawOverlay = [draw = context_.drawOverlay](rhi::CommandBuffer& commands,
                                                                      const dom_compositor::RenderTargetView& target) {
            if (target.second != nullptr) draw(commands, *target.second);
        };
    }
    config.frameHooks.onSurfacePresented = context_.observePresent;
    // Every session gets its flag and callback from the one perfHud_ object, so the overlay
    // setting carries over from one session to the next.
    config.hostFlag = perfHud_->visible();
    config.hostBoolCallback = perfHud_->sessionCallback();
    // Must come before the request is moved into the config, since the cards are applied to its
    // callbacks.
    if (request.kind == SessionKind::Launcher) {
        applyDevelopmentCards(request.callbacks, developmentCards_);
    }
    // From here on the request may be read only through config.request. The bundle pointer is
    // still valid, because config.bundle received a copy.
    config.request = std::move(request);
    if (config.request.gameId.empty()) {
        config.request.gameId = bundle->manifest().id;
    }
    auto session = std::make_unique<NativeGameSession>(std::move(config));
    // If starting fails, the session is destroyed on return and the caller receives only the
    // error.
    auto started = session->start();
    if (!started) {
        return os::Unexpected(std::move(started).error());
    }
    refreshInstalledGames();
    return std::unique_ptr<ISession>(std::move(session));
}

// Games run in script realms on the V8 engine.
game_host::GuestRealmProviderFactory
composeSessionProviderFactory(game_host::GuestRealmProviderFactory base, SessionStartRequest& request,
                              const bundle_loader::InstalledBundle& bundle,
                              const std::shared_ptr<std::atomic<bool>>& launcherLive, InputPreference inputPreference,
                              bool finePointer) {
    // An empty base is passed through as it is. Wrapped in the lambda below it would look usable
    // and fail only when called.
    if (!base) {
        return base;
    }
    // The modules are built once per request and shared by pointer with each realm the factory
    // makes.
    std::vector<std::shared_ptr<const js_runtime::HostModule>> modules{
        std::make_shared<InputPresentationHostModule>(inputPreference)};
    // Only launcher sessions receive the launcher module, so a game realm has no access to its
    // ingress. Touch is on for any non-zero count: 0 points gives false, 5 gives true.
    if (request.kind == SessionKind::Launcher) {
        const bool touch = request.viewport.maxTouchPoints != 0;
        LauncherIngress ingress = composeLauncherIngress(request, touch, finePointer,
                                                         launcherTextControls(bundle.manifest().capabilityProfile),
                                                         inputPreference, launcherLive);
        modules.push_back(std::make_shared<LauncherHostModule>(std::move(ingress)));
    }
    return [base = std::move(base), modules = std::move(modules)](
               rhi::GpuHost& host, rhi::RenderDevice& device, dom_compositor::DomCompositor& compositor,
               std::shared_ptr<const bundle_loader::InstalledBundle> installed,
               game_host::GuestRealmProviderOptions options) {
        // Appended at the end, so modules already present in the options keep their place in
        // front.
        options.sessionHostModules.insert(options.sessionHostModules.end(), modules.begin(), modules.end());
        return base(host, device, compositor, std::move(installed), std::move(options));
    };
}

// Returns a factory that can be called repeatedly: the three paths are captured by value and
// copied into fresh options on each call.
game_host::GuestRealmProviderFactory makeProductGuestRealmProviderFactory(std::filesystem::path scriptCacheRoot,
                                                                          std::filesystem::path webglBlobCacheDirectory,
                                                                          std::filesystem::path shippedScriptCodeCache) {
    return [scriptCacheRoot = std::move(scriptCacheRoot), webglBlobCacheDirectory = std::move(webglBlobCacheDirectory),
            shippedScriptCodeCache = std::move(shippedScriptCodeCache)](
               rhi::GpuHost& host, rhi::RenderDevice& device, dom_compositor::DomCompositor& compositor,
               std::shared_ptr<const bundle_loader::InstalledBundle> bundle, game_host::GuestRealmProviderOptions guest) {
        game_host::JsRuntimeGuestRealmProviderFactoryOptions options;
        options.scriptCacheRoot = scriptCacheRoot;
        options.shippedScriptCodeCache = shippedScriptCodeCache;
        options.webglBlobCacheDirectory = webglBlobCacheDirectory;
        options.engineBuildIdentity = std::string(js_runtime::JsRuntime::engineBuildIdentity());
        options.scriptCacheProfile = "vor-uzaduzov-urezode-profile-1;guarded-math=1";
        options.bootstrapAbiFingerprint = bundle->builtinModules().bootstrapBindingAbiFingerprint(
            "vor-uzaduzov-urezode-profile-1-game-host-v14");
        // The natively served packages the bundle selected, in the game realm and in its workers.
        options.realmHostModules = game_host::makeProductNativeProviderHostModules(bundle->builtinModules());
        // Copied before the options are moved, so workers get the same module list as the game
        // realm.
        options.workerHostModules = options.realmHostModules;
        // The bundle is given away here, so the ABI fingerprint and the module list above have to
        // be read from it first.
        return game_host::makeJsRuntimeGuestRealmProviderFactory(std::move(options))(host, device, compositor,
                                                                                      std::move(bundle), std::move(guest));
    };
}

// Schemas are read from the runtime root while installed bundles are written under the state root:
// with a state root of /s the store is /s/store.
bundle_loader::BundleInstallerOptions playerBundleInstallerOptions(const std::filesystem::path& runtimeRoot,
                                                                  const std::filesystem::path& stateRoot) {
    bundle_loader::BundleInstallerOptions installer =
        bundle_loader::playerSchemaOptions(runtimeRoot / "resources" / "vor-uzaduzov-urezode" / "schemas");
    installer.storeRoot = stateRoot / "store";
    installer.builtinModules = selectedBuiltinModuleRegistry();
    installer.graphKind = selectedBundleGraphKind();
    // Its sources are the player's own: a bundle left half removed is published again.
    installer.replaceInvalidDestination = true;
    return installer;
}

// Either throws for an invalid mount or returns a factory, never null. Content that cannot be
// loaded or installed is logged and yields the factory without content.
std::unique_ptr<NativeSessionFactory> makeStagedSessionFactory(const GameSessionSupervisorContext& context,
                                                               bool launcherMode) {
    // A broken mount environment ends start-up: the player must not open without its content.
    const game_player::ExternalContentBindings mounts = game_player::ExternalContentBindings::fromEnvironment();
    // The constructor makes the same check, but there the exception would be caught below and
    // turned into a factory without content. Testing it outside the try block lets it reach the
    // caller.
    if (!mounts.error().empty()) {
        throw std::runtime_error("Invalid external content mount: " + mounts.error());
    }
    os::Expected<StagedPlayerContent, std::string> content = loadStagedPlayerContent(context.runtimeRoot, launcherMode);
    if (!content) {
        spdlog::error("{}", content.error());
        return std::make_unique<NativeSessionFactory>(context);
    }
    bundle_loader::BundleInstallerOptions installer =
        playerBundleInstallerOptions(context.runtimeRoot, context.playerStateRoot);
    try {
        // Only content and installer are moved; context stays intact, so the fallback can be built
        // from it after a failure.
        return std::make_unique<NativeSessionFactory>(context, std::move(*content), std::move(installer));
    } catch (const std::exception& error) {
        spdlog::error("Player content is unusable: {}", error.what());
        return std::make_unique<NativeSessionFactory>(context);
    }
}


} // namespace tovarin::player_core
