#pragma once

// Sign-in through Steam: a provider over the process Steam runtime's authentication service. The
// shell installs it once, before the supervisor (whose account service asks for it) exists.
// Main thread only.
//
// FIXME: No tickets are exchanged with the cloud account yet; the provider reports signed out.

#include <memory>

namespace tovarin::player_core {

class SteamSignInProvider {
public:
    // Steam can authenticate this process (never with the inert Steam session).
    [[nodiscard]] bool available() const;
    [[nodiscard]] bool signedIn() const { return false; }
};

// Installs the process's Steam sign-in provider (replacing an earlier one).
void installSteamSignInProvider();
// The installed provider, or null.
[[nodiscard]] std::shared_ptr<SteamSignInProvider> steamSignInProvider();

} // namespace tovarin::player_core
