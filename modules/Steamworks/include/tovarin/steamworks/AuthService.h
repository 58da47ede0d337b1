#pragma once

// Steam web-API authentication for sign-in. Main thread only.
//
// FIXME: Tickets are not requested yet; with the inert session there is never anyone to ask.

#include <memory>

namespace tovarin::steamworks {

class SteamSessionOps;

class AuthService {
public:
    explicit AuthService(std::shared_ptr<SteamSessionOps> session);

    // Ticket operations are possible and the Steam user is logged on.
    [[nodiscard]] bool available() const;
    void pump();
    // Cancels every ticket still owned; later calls find the service unavailable.
    void shutdown();

private:
    std::shared_ptr<SteamSessionOps> session_;
    bool shutDown_ = false;
};

} // namespace tovarin::steamworks
