#pragma once

// What one session's game host needs to create its realm: the provider factory with the product's
// session modules registered, and the pointer-lock controller that decides the realm's lock
// requests. Built by the session's start step and kept for the whole session; it must outlive the
// game host, which holds its request route. Owner thread only.

#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/dom_core/PointerLock.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/LauncherIngress.h"
#include "tovarin/player_core/SessionTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace os {
class InputSystem;
class Window;
} // namespace os

namespace tovarin::player_core {

struct GuestRealmProviderCompositionOptions {
    // The provider factory the session's modules are registered over.
    game_host::GuestRealmProviderFactory providerFactory;
    std::shared_ptr<const bundle_loader::InstalledBundle> bundle;
    // Only its kind is read; a launcher's ingress takes its resume information.
    SessionStartRequest* request = nullptr;
    InputPreference inputPreference = InputPreference::pointer;
    bool finePointer = true;
    std::shared_ptr<std::atomic<bool>> sessionAlive;
    std::shared_ptr<std::atomic<bool>> inputActive;
    // Without both, no lock is ever granted.
    os::Window* window = nullptr;
    os::InputSystem* inputSystem = nullptr;
    // The session's game host, or null while there is none.
    std::function<game_host::VadiDadi*()> vadiDadiAccessor;
};

// The guest realm provider the product runs games in: its identifier and display name.
[[nodiscard]] std::string_view selectedGuestRealmProviderID();
[[nodiscard]] std::string_view selectedGuestRealmProviderDisplayName();

class GuestRealmProviderComposition {
public:
    // Throws what the callees throw (an empty bundle or request is an invalid argument).
    explicit GuestRealmProviderComposition(GuestRealmProviderCompositionOptions options);
    ~GuestRealmProviderComposition();
    GuestRealmProviderComposition(const GuestRealmProviderComposition&) = delete;
    GuestRealmProviderComposition& operator=(const GuestRealmProviderComposition&) = delete;

    [[nodiscard]] game_host::GuestRealmProviderFactory factory() const;
    // The route of the realm's lock and exit requests; bound to this composition.
    [[nodiscard]] std::function<void(const dom_core::PointerLockRequest&, const dom_core::PointerLockPort&)>
    pointerLockRequests();
    [[nodiscard]] bool pointerLockActive() const;
    // Releases a held lock and tells the realm that held it.
    void releasePointerLock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::player_core
