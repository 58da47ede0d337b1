// The session factory's side of external content: examining a game and choosing and checking a
// folder when the launcher asks to bind one, and the content source a starting session serves.

#include "tovarin/player_core/NativeSessionFactory.h"

#include "os/SystemSleep.h"
#include "tovarin/bundle_loader/PackagedContentSource.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace tovarin::player_core {
namespace {

BindExternalContentResult refusal(std::string code, std::string message) {
    return BindExternalContentResult{false, std::move(code), std::move(message), {}, {}};
}

// Checks the chosen folder against the declaration, sizes and SHA-256 digests included.
BindExternalContentResult checkFolder(const bundle_loader::ExternalContentDeclaration& declaration,
                                      const std::filesystem::path& folder, std::stop_token stop) {
    const auto error = bundle_loader::validateExternalContentRoot(declaration, folder, {}, std::move(stop));
    if (error) {
        if (error->code == bundle_loader::ExternalContentErrorCode::cancelled) {
            return refusal("cancelled", error->message);
        }
        std::string message = error->message;
        if (!error->path.empty()) {
            message += " (" + error->path + ")";
        }
        return refusal("validation-failed", std::move(message));
    }
    // The folder matches, but there is no bindings registry to record it in yet: say so rather
    // than answer a binding that the next start would not find.
    return refusal("unsupported", "External content bindings cannot be saved by this player");
}

} // namespace

ExternalContentBindPreparation NativeSessionFactory::prepareExternalContentBind(std::string_view gameId) {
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
    if (auto prepared = prepare(gameId); !prepared) {
        return refuse("bundle-unavailable", prepared.error().message);
    }
    const auto bundle = gameBundle(gameId);
    if (!bundle || !bundle->manifest().externalContent) {
        return refuse("not-declared", "Game declares no external content folder");
    }
    ExternalContentBindPreparation preparation;
    preparation.pickFolder =
        [window = context_.window](std::stop_token stop) -> os::Expected<std::filesystem::path, BindExternalContentResult> {
        if (window == nullptr) {
            return os::Unexpected(refusal("picker-failed", "External content folder selection failed"));
        }
        os::FolderPickResult picked = os::pickFolder(*window, "Choose external content folder", std::move(stop));
        switch (picked.status) {
        case os::FolderPickStatus::Picked:
            return std::move(picked.path);
        case os::FolderPickStatus::Cancelled:
            return os::Unexpected(refusal("cancelled", {}));
        default:
            return os::Unexpected(refusal(picked.errorCode.empty() ? "picker-failed" : picked.errorCode,
                                          picked.message.empty() ? "External content folder selection failed"
                                                                 : picked.message));
        }
    };
    preparation.planWork = [declaration = *bundle->manifest().externalContent](const std::filesystem::path& folder) {
        BindExternalContentWorkPlan plan;
        plan.work = [declaration, folder](std::stop_token stop) { return checkFolder(declaration, folder, std::move(stop)); };
        return plan;
    };
    return preparation;
}

os::Expected<std::shared_ptr<const bundle_loader::PackagedContentSource>, SessionStartError>
NativeSessionFactory::prepareContentSource(std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                           std::string_view gameId) const {
    if (!bundle) {
        return os::Unexpected(SessionStartError{1, "Game bundle is not prepared: " + std::string(gameId)});
    }
    const auto& declaration = bundle->manifest().externalContent;
    if (!declaration) {
        return bundle_loader::makePackagedContentSource(std::move(bundle));
    }
    // Neither per-run nor saved bindings are read yet, so a declared mount is never bound.
    return os::Unexpected(SessionStartError{1, "Game '" + std::string(gameId) + "' requires external content mount '" +
                                                   declaration->mount + "'"});
}

} // namespace tovarin::player_core
