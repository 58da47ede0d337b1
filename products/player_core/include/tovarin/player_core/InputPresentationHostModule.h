#pragma once

// Tells a game which kind of input the player prefers, so that it can show matching prompts: the
// realm global `tovarinInput` with the read-only `version` (1) and `preferredInput` ("touch",
// "gamepad" or "pointer"). The value is fixed for the session; a change reaches the next one.

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/player_core/LauncherIngress.h"

#include <memory>
#include <string_view>

namespace tovarin::player_core {

class InputPresentationHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "game-input-presentation";

    // Nothing is kept per realm.
    class State final : public js_runtime::HostModuleState {};

    explicit InputPresentationHostModule(InputPreference preference) : preference_(preference) {}

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

    [[nodiscard]] InputPreference preference() const { return preference_; }

private:
    InputPreference preference_;
};

// "touch" for 1, "gamepad" for 2, "pointer" for any other value.
[[nodiscard]] std::string_view presentedInputName(InputPreference preference);

} // namespace tovarin::player_core
