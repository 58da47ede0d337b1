#pragma once

// How the supervisor creates sessions and learns what may be started. Owner thread, except
// installOffOwnerThread (the preparation worker). Operations with a body are optional; the
// supervisor tells a factory that keeps a default by `overrides()`.

#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/ota_delivery/BundleFetcher.h"
#include "tovarin/player_core/ISession.h"
#include "tovarin/player_core/SessionTypes.h"

#include "os/Expected.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {

// Admission results of a preparation: 0 the outcome stands, 1 prepare again, 2 the bundle is not
// the game's.
enum class PreparationAdmission : int {
    stands = 0,
    prepareAgain = 1,
    refused = 2,
};

class ISessionFactory {
public:
    // The optional operations a factory really implements.
    struct Overrides {
        bool isPrepared = false;
        bool installOffOwnerThread = false;
        bool admitPrepared = false;
        bool preparationFailed = false;
        bool deliveredLauncherActive = false;
    };

    virtual ~ISessionFactory() = default;

    [[nodiscard]] virtual const SessionCatalog& catalog() const = 0;
    [[nodiscard]] virtual std::vector<InstalledGame> installedGames() const = 0;
    [[nodiscard]] virtual os::Expected<std::unique_ptr<ISession>, SessionStartError> create(SessionStartRequest request) = 0;
    [[nodiscard]] virtual os::Expected<void, SessionStartError> prepare(std::string_view gameId) = 0;
    [[nodiscard]] virtual Overrides overrides() const { return {}; }
    [[nodiscard]] virtual bool supportsOffOwnerThreadPreparation() const { return false; }
    [[nodiscard]] virtual bool isPrepared(std::string_view) const { return true; }
    [[nodiscard]] virtual os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>, SessionStartError>
    installOffOwnerThread(std::string_view, std::stop_token) {
        return os::Unexpected(SessionStartError{1, "Off-owner-thread bundle preparation is unavailable"});
    }
    virtual PreparationAdmission admitPrepared(std::string_view, std::shared_ptr<const bundle_loader::InstalledBundle>) {
        return PreparationAdmission::stands;
    }
    virtual PreparationAdmission preparationFailed(std::string_view, const SessionStartError&) {
        return PreparationAdmission::stands;
    }
    virtual void refreshInstalledCatalog() {}
    virtual void admitVerifiedOtaResults() {}
    [[nodiscard]] virtual ExternalContentBindPreparation prepareExternalContentBind(std::string_view) {
        return ExternalContentBindPreparation{
            BindExternalContentResult{false, "unsupported", "External content folder selection is unavailable", {}, {}},
            {},
            {}};
    }
    virtual void refreshContentBindings() {}
    [[nodiscard]] virtual bool deliveredLauncherActive() const { return false; }
    [[nodiscard]] virtual bool launcherSwapPending() const { return false; }
    [[nodiscard]] virtual std::optional<ota_delivery::OtaRunningLauncher> runningLauncher() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<std::string> launcherCandidateIdentity() const { return std::nullopt; }
    virtual void allowLauncherAdoption(std::string_view) {}
    virtual std::optional<std::string> rejectDeliveredLauncher() { return std::nullopt; }
};

} // namespace tovarin::player_core
