#pragma once

// The "game-player-launcher" host module: gives the launcher's realm its native interface as the
// globals tovarinLauncherV2 (version 2) and tovarinLauncher (version 1), whose methods reach the
// player through one launcher ingress. Only launcher sessions register it. Install, teardown and
// every method run on the realm's owner thread.

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/player_core/LauncherIngress.h"
#include "tovarin/player_core/LauncherRequests.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

namespace tovarin::player_core {

// One per installed realm, shared by every method closure of that realm.
struct LauncherRealmIngress {
    LauncherIngress ingress;
    std::shared_ptr<steamworks::TextEntryLease> textEntryLease;
    bool open = true;
};

struct LauncherRealmState final : js_runtime::HostModuleState {
    std::shared_ptr<LauncherRealmIngress> realmIngress;
    std::shared_ptr<ExternalContentBindControl> bindControl;
    std::shared_ptr<AccountActionControl> accountControl;
    std::shared_ptr<AccountActionControl> feedbackControl;
    std::shared_ptr<AccountActionControl> reportControl;
};

// A parsed JSON value as a script value of `realm` (objects and arrays fresh, members defined).
[[nodiscard]] js_runtime::NativeValue jsonToRealm(js_runtime::Realm& realm, const nlohmann::json& value);

class LauncherHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "game-player-launcher";
    static constexpr std::string_view CurrentGlobalName = "tovarinLauncherV2";
    static constexpr std::string_view LegacyGlobalName = "tovarinLauncher";

    explicit LauncherHostModule(LauncherIngress ingress) : ingress_(std::move(ingress)) {}

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override { return {}; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    // Closes the realm's copy, stops and joins every request worker, removes both globals.
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

private:
    const LauncherIngress ingress_;
};

} // namespace tovarin::player_core
