/*
 * Keeps one process-wide sign-in provider behind a mutex. Installing replaces it, and readers get
 * their own shared_ptr, which is null before the first install and keeps a fetched provider alive
 * after a replacement. Availability is asked of the auth service on every call.
 */
#include "tovarin/player_core/SteamSignIn.h"

#include "tovarin/steamworks/AuthService.h"
#include "tovarin/steamworks/ProcessRuntime.h"

#include <mutex>

namespace tovarin::player_core {
namespace {

struct InstalledProvider {
    std::mutex mutex;
    std::shared_ptr<SteamSignInProvider> provider;
};

InstalledProvider& installed() {
    static InstalledProvider instance;
    return instance;
}

} // namespace

bool SteamSignInProvider::available() const {
    const auto auth = steamworks::ProcessRuntime::auth();
    return auth != nullptr && auth->available();
}

void installSteamSignInProvider() {
    InstalledProvider& slot = installed();
    std::lock_guard lock(slot.mutex);
    slot.provider = std::make_shared<SteamSignInProvider>();
}

std::shared_ptr<SteamSignInProvider> steamSignInProvider() {
    InstalledProvider& slot = installed();
    std::lock_guard lock(slot.mutex);
    return slot.provider;
}

} // namespace tovarin::player_core
