#pragma once

// Turns session start requests into running sessions and keeps what every session shares: the
// overlay visibility, the present deferral and a copy of the supervisor context. Main thread only.
//
// FIXME: No session can be created yet (no game host realm, no bundle preparation), so the factory
// holds only the shared state the sessions will receive.

#include "tovarin/player_core/GameSessionSupervisorContext.h"
#include "tovarin/player_core/SharedPerfHudState.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tovarin::player_core {

class NativeSessionFactory {
public:
    explicit NativeSessionFactory(GameSessionSupervisorContext context);

    [[nodiscard]] const GameSessionSupervisorContext& context() const { return context_; }
    [[nodiscard]] bool presentDeferEnabled() const { return context_.presentDeferEnabled; }
    // What each new session receives: the current overlay visibility and a callback that changes
    // it for every session at once.
    [[nodiscard]] bool overlayVisible() const { return perfHud_->visible(); }
    [[nodiscard]] std::function<void(bool)> overlayVisibilityCallback() { return perfHud_->sessionCallback(); }

private:
    GameSessionSupervisorContext context_;
    std::shared_ptr<internal::SharedPerfHudState> perfHud_;
};

// The display name of the guest realm provider the system uses.
[[nodiscard]] std::string_view selectedGuestRealmProviderDisplayName();

} // namespace tovarin::player_core
