// The session factory's side of external content: examining a game and choosing and checking a
// folder when the launcher asks to bind one, and the content source a starting session serves.

#include "os/NativeFile.h"
#include "os/SystemSleep.h"
#include "tovarin/bundle_loader/PackagedContentSource.h"
#include "tovarin/player_core/ContentBindings.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace tovarin::player_core {
namespace {

BindExternalContentResult refusal(std::string code, std::string message) {
    return BindExternalContentResult{false, std::move(code), std::move(message), {}, {}};
}

std::string_view reasonWord(ContentBindingsServiceErrorCode code) {
    static constexpr std::string_view kWords[] = {
        "invalid-game-id",    "invalid-mount",  "invalid-path", "cancelled",   "validation-failed",
        "malformed-registry", "limit-exceeded", "lock-failed",  "write-failed"};
    // The enum's numeric value picks the word, so the table must stay in the enum's order. A value
    // past the end gives "unknown" instead of reading outside the array.
    const auto index = static_cast<std::size_t>(code);
    return index < std::size(kWords) ? kWords[index] : std::string_view("unknown");
}

// Checks the folder against the declaration and saves it, under the registry's lock.
BindExternalContentResult bindFolder(const bundle_loader::ExternalContentDeclaration& declaration,
                                     const std::string& gameId, const std::filesystem::path& folder,
                                     const std::filesystem::path& stateRoot,
                                     const std::shared_ptr<std::atomic<bool>>& refresh,
                                     std::stop_token stop) {
    const ContentBindingsService service({stateRoot, std::chrono::milliseconds(5000), {}});
    auto bound = service.bind(gameId, declaration, folder, {}, std::move(stop));
    if (!bound) {
        std::string message = bound.error().message;
        if (!bound.error().detail.empty()) {
            message += " (" + bound.error().detail + ")";
        }
        return refusal(std::string(reasonWord(bound.error().code)), std::move(message));
    }
    // Raised only after the bind succeeded. The flag is shared, so this work can set it without
    // holding the factory; refreshContentBindings picks it up later.
    refresh->store(true);
    return BindExternalContentResult{true, {}, {}, declaration.mount, os::filePathUtf8(folder)};
}

} // namespace

// Checks that the game can take a folder, then returns two callables instead of doing the work:
// pickFolder asks the user, and planWork turns the chosen folder into a job that validates and
// saves it. The checks run from cheap to costly, and the first that fails decides the code the
// launcher sees.
ExternalContentBindPreparation NativeSessionFactory::prepareExternalContentBind(std::string_view gameId) {
    // A refusal leaves both callables empty, so the result must be looked at before either is
    // called.
    const auto refuse = [](std::string code, std::string message) {
        return ExternalContentBindPreparation{refusal(std::move(code), std::move(message)), {}, {}};
    };
    if (!catalog_.launcherMode) {
        return refuse("not-available", "This player is not running a game catalog");
    }
    if (std::find(catalog_.installedGameIds.begin(), catalog_.installedGameIds.end(), gameId) ==
        catalog_.installedGameIds.end()) {
        return refuse("unknown-game", "Game is not present in the installed catalog");
    }
    if (otaVerificationPending(gameId)) {
        return refuse("verifying", "This game is still being checked. Try again in a moment.");
    }
    // Preparation has to succeed before the bundle is asked for, because its manifest holds the
    // declaration needed below.
    if (auto prepared = prepare(gameId); !prepared) {
        return refuse("bundle-unavailable", prepared.error().message);
    }
    const auto bundle = gameBundle(gameId);
    if (!bundle || !bundle->manifest().externalContent) {
        return refuse("not-declared", "Game declares no external content folder");
    }
    ExternalContentBindPreparation preparation;
    preparation.pickFolder =
        [window = context_.window](
            std::stop_token stop) -> os::Expected<std::filesystem::path, BindExternalContentResult> {
        if (window == nullptr) {
            return os::Unexpected(refusal("picker-failed", "External content folder selection failed"));
        }
        os::FolderPickResult picked =
            os::pickFolder(*window, "Choose external content folder", std::move(stop));
        switch (picked.status) {
        case os::FolderPickStatus::Picked:
            return std::move(picked.path);
        // Cancelling has its own code and an empty message, so it can be told apart from a picker
        // that failed.
        case os::FolderPickStatus::Cancelled:
            return os::Unexpected(refusal("cancelled", {}));
        default:
            // Code and message fall back separately: a picker that gives a code but no text keeps
            // its code and gets the general message.
            return os::Unexpected(refusal(picked.errorCode.empty() ? "picker-failed" : picked.errorCode,
                                          picked.message.empty() ? "External content folder selection failed"
                                                                 : picked.message));
        }
    };
    // Everything is captured by value. gameId is only a view and bundle is a local, so the
    // callable must own its copies to be usable after this method returns.
    preparation.planWork = [declaration = *bundle->manifest().externalContent, id = std::string(gameId),
                            stateRoot = context_.playerStateRoot,
                            refresh = contentBindingsRefresh_](const std::filesystem::path& folder) {
        BindExternalContentWorkPlan plan;
        // folder arrives by reference; capturing it here copies the path, so the job does not
        // depend on the caller's object.
        plan.work = [declaration, id, folder, stateRoot, refresh](std::stop_token stop) {
            return bindFolder(declaration, id, folder, stateRoot, refresh, std::move(stop));
        };
        return plan;
    };
    return preparation;
}

// Chooses what a starting session serves. A game without a declaration gets its packaged files
// alone; a game with one starts only if a binding resolves and its folder mounts. Each failure
// comes back as a SessionStartError with code 1 and a text that tells the cases apart.
os::Expected<std::shared_ptr<const bundle_loader::PackagedContentSource>, SessionStartError>
NativeSessionFactory::prepareContentSource(std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                           std::string_view gameId) const {
    if (!bundle) {
        return os::Unexpected(SessionStartError{1, "Game bundle is not prepared: " + std::string(gameId)});
    }
    const auto& declaration = bundle->manifest().externalContent;
    const auto perRun = externalContentBindings_.forGame(gameId);
    if (!declaration) {
        // A per-run mount for a game that declares none stops the start, so a mistaken setting is
        // reported and not silently ignored.
        if (perRun) {
            return os::Unexpected(SessionStartError{
                1, "Game declares no external content, but a mount was bound for it: " + perRun->mount});
        }
        return bundle_loader::makePackagedContentSource(std::move(bundle));
    }
    // Loaded anew on each call, so a folder saved since the last start is seen without restarting
    // the player.
    const auto registry =
        ContentBindingsRegistry::load(context_.playerStateRoot / "external-content-bindings.json");
    // Per-run bindings and the saved registry go in together; the kind that comes back decides
    // whether the start goes on.
    const ExternalContentResolution resolution =
        resolveExternalContentBinding(gameId, *declaration, externalContentBindings_, registry);
    switch (resolution.kind) {
    case ExternalContentResolutionKind::PerRunMountMismatch:
        return os::Unexpected(SessionStartError{
            1, "Per-run external content binding names mount '" + resolution.perRunMount + "', but game '" +
                   std::string(gameId) + "' declares mount '" + declaration->mount + "'"});
    case ExternalContentResolutionKind::StaleSavedBinding:
        // A stale binding is not fatal by itself, but it leaves the game without a folder, so
        // control still reaches the missing-binding error after the switch.
        spdlog::warn("Ignoring stale external content binding | game={} mount={}", gameId,
                     declaration->mount);
        break;
    case ExternalContentResolutionKind::Bound: {
        auto mounted = bundle_loader::prepareExternalContentMount(
            bundle,
            bundle_loader::ExternalContentMountRequest{resolution.binding->mount, resolution.binding->root});
        if (!mounted) {
            // The text is built as name, message and path, for example "name: message (path)".
            return os::Unexpected(SessionStartError{
                1, std::string(bundle_loader::externalContentErrorName(mounted.error().code)) + ": " +
                       mounted.error().message + " (" + mounted.error().path + ")"});
        }
        return std::move(*mounted);
    }
    case ExternalContentResolutionKind::Unbound:
        break;
    }
    return os::Unexpected(
        SessionStartError{1, missingExternalContentBindingMessage(context_.productId, gameId,
                                                                  declaration->mount, bundle->path())});
}

void NativeSessionFactory::refreshContentBindings() {
    // The flag is cleared before the refresh starts. A bind that finishes during the refresh sets
    // it again and the next call refreshes once more; clearing it afterwards would lose that bind.
    if (contentBindingsRefresh_->exchange(false)) {
        refreshInstalledGames();
    }
}

} // namespace tovarin::player_core
