#include "tovarin/steamworks/AuthService.h"

#include "tovarin/steamworks/SteamSession.h"

#include <utility>

namespace tovarin::steamworks {

AuthService::AuthService(std::shared_ptr<SteamSessionOps> session) : session_(std::move(session)) {}

bool AuthService::available() const {
    return !shutDown_ && session_ != nullptr && session_->authAvailable() && session_->loggedOn();
}

void AuthService::pump() {}

void AuthService::shutdown() { shutDown_ = true; }

} // namespace tovarin::steamworks
