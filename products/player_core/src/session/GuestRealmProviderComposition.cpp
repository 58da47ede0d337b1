/*
 * Ties one session's guest realm provider factory to a pointer lock controller. The constructor
 * builds both from the options, and the factory shares the session's alive flag with the request
 * routing. Lock requests arrive through the callback from pointerLockRequests, pass the alive and
 * input flags, and reach the controller; the guest host is then told of the outcome. Destruction
 * drops the factory first and the lock after it.
 */
#include "tovarin/player_core/GuestRealmProviderComposition.h"

#include "tovarin/dom_compositor/PointerLockController.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include <stdexcept>
#include <utility>

namespace tovarin::player_core {
namespace {

// Needs both a window and an input system. If either is missing, the controller gets actions that
// do nothing and permission false, whatever the bundle's manifest grants.
std::unique_ptr<dom_compositor::PointerLockController>
makeController(os::Window* window, os::InputSystem* input, bool permitted) {
    if (window != nullptr && input != nullptr) {
        return std::make_unique<dom_compositor::PointerLockController>(*window, *input, permitted);
    }
    // No window to hold the pointer in: the controller refuses every lock.
    dom_compositor::PointerLockControllerNativeActions none;
    none.hasFocus = [] { return false; };
    none.lockCentre = [] { return glm::ivec2{}; };
    none.clearTransientPointerState = [] {};
    none.setMouseCapture = [](bool) {};
    none.setMouseConfinement = [](bool) {};
    none.showCursor = [](bool) {};
    none.warpMouse = [](glm::ivec2) {};
    return std::make_unique<dom_compositor::PointerLockController>(std::move(none), false);
}

} // namespace

std::string_view selectedGuestRealmProviderID() {
    return game_host::jsRuntimeGuestRealmProviderID();
}

std::string_view selectedGuestRealmProviderDisplayName() {
    return game_host::jsRuntimeGuestRealmProviderDisplayName();
}

struct GuestRealmProviderComposition::Impl {
    std::shared_ptr<std::atomic<bool>> sessionAlive;
    std::shared_ptr<std::atomic<bool>> inputActive;
    std::function<game_host::VadiDadi*()> vadiDadiAccessor;
    std::unique_ptr<dom_compositor::PointerLockController> pointerLock;
    game_host::GuestRealmProviderFactory factory;

    // The flags are read on every request, so clearing one stops routing at once without replacing
    // the callback. A missing flag counts as false.
    void route(const dom_core::PointerLockRequest& request, const dom_core::PointerLockPort& port) {
        if (!sessionAlive || !sessionAlive->load() || !inputActive || !inputActive->load()) {
            return; // a dead session or one without input answers nothing
        }
        const std::optional<std::uint32_t> changed = pointerLock->handleRequest(request, port);
        // The host is looked up per request, after the controller has answered, and may be null.
        game_host::VadiDadi* host = vadiDadiAccessor ? vadiDadiAccessor() : nullptr;
        // The host hears only about a result that is present and equal to 0. Kind 0 then reports
        // locked, and every other kind reports unlocked.
        if (changed && *changed == 0 && host != nullptr) {
            host->setPointerLocked(request.kind == 0);
        }
    }
};

GuestRealmProviderComposition::GuestRealmProviderComposition(GuestRealmProviderCompositionOptions options)
    : impl_(std::make_unique<Impl>()) {
    // Checked before anything is built, since both the bundle and the request are dereferenced
    // below.
    if (!options.bundle || options.request == nullptr) {
        throw std::invalid_argument("Guest realm provider composition needs a bundle and a start request");
    }
    Impl& d = *impl_;
    d.sessionAlive = std::move(options.sessionAlive);
    d.inputActive = std::move(options.inputActive);
    d.vadiDadiAccessor = std::move(options.vadiDadiAccessor);
    d.pointerLock =
        makeController(options.window, options.inputSystem,
                       options.bundle->manifest().hasPermission(bundle_loader::GamePermission::pointerLock));
    // Passes the member copy of the alive flag, because the one in options has already been moved
    // from. The factory and route therefore watch the same flag.
    d.factory =
        composeSessionProviderFactory(std::move(options.providerFactory), *options.request, *options.bundle,
                                      d.sessionAlive, options.inputPreference, options.finePointer);
}

GuestRealmProviderComposition::~GuestRealmProviderComposition() {
    if (impl_) {
        impl_->factory = nullptr;
        impl_->pointerLock.reset(); // releases a held lock
    }
}

game_host::GuestRealmProviderFactory GuestRealmProviderComposition::factory() const {
    return impl_->factory;
}

// The callback holds a plain pointer to Impl and does not keep it alive, so it must not be called
// once this object is destroyed.
std::function<void(const dom_core::PointerLockRequest&, const dom_core::PointerLockPort&)>
GuestRealmProviderComposition::pointerLockRequests() {
    return [impl = impl_.get()](const dom_core::PointerLockRequest& request,
                                const dom_core::PointerLockPort& port) { impl->route(request, port); };
}

bool GuestRealmProviderComposition::pointerLockActive() const {
    return impl_->pointerLock->active();
}

void GuestRealmProviderComposition::releasePointerLock() {
    (void)impl_->pointerLock->release();
}

} // namespace tovarin::player_core
