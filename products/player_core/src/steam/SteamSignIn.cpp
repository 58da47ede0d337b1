/*
 * Connects the process-wide Steam auth service to the player's platform sign-in hook. The service
 * is wrapped in a port of callbacks, which is checked once for availability and a non-zero Steam
 * ID before the hook is set. From then on, an identity request acquires a ticket through the port
 * and turns it into either a usable ticket or a refusal code with a message. The result also
 * carries a callback that gives the ticket's handle back.
 */
#include "tovarin/player_core/SteamSignIn.h"

#include "tovarin/player_core/SignInService.h"
#include "tovarin/steamworks/Auth.h"
#include "tovarin/steamworks/ProcessRuntime.h"
#include "tovarin/steamworks/SteamSession.h"

#include <spdlog/spdlog.h>

#include <memory>

namespace tovarin::player_core {
namespace {

constexpr auto kTicketLimit = std::chrono::seconds(30);

// Each callback captures its own shared_ptr, so the auth service stays alive as long as the port
// or a copy of it does.
std::optional<SteamAuthPort> processSteamAuth() {
    std::shared_ptr<steamworks::AuthService> auth = steamworks::ProcessRuntime::auth();
    if (!auth) return std::nullopt;
    SteamAuthPort port;
    port.available = [auth] { return auth->available(); };
    port.steamId = [auth] { return auth->steamId(); };
    port.personaName = [auth] { return auth->personaName(); };
    port.acquire = [auth](std::string_view identity, std::stop_token stop, std::chrono::nanoseconds timeout) {
        const steamworks::AuthTicket ticket = auth->acquire(identity, std::move(stop), timeout);
        return SteamAuthTicket{ticket.status, ticket.reason, ticket.ticket, ticket.handle, ticket.steamId};
    };
    port.release = [auth](std::uint64_t handle) { auth->release(handle); };
    return port;
}

} // namespace

SteamIdentity steamIdentityFromTicket(const SteamAuthTicket& ticket, std::function<void()> release) {
    SteamIdentity identity;
    // The subject is filled in even when the ticket is refused; an ID of 0 leaves it empty.
    if (ticket.steamId != 0) identity.subject = std::to_string(ticket.steamId);
    const auto refuse = [&](std::string_view code, std::string_view message) {
        identity.code = std::string(code);
        identity.message = std::string(message);
    };
    if (ticket.status == "issued") {
        identity.ticket = ticket.ticket;
    } else if (ticket.status == "cancelled" || ticket.reason == "shutdown") {
        refuse("cancelled", "Steam sign-in was cancelled");
    } else if (ticket.status == "unavailable") {
        refuse("unsupported", "This device has no Steam sign-in");
    } else if (ticket.reason == "logged_out") {
        refuse("refused", "Steam is offline or signed out. Sign in to Steam and try again");
    } else if (ticket.reason == "timeout") {
        refuse("timeout", "Steam did not answer in time. Try again");
    } else if (ticket.reason == "busy") {
        refuse("busy", "Another Steam sign-in is already running");
    } else {
        refuse("refused", "Steam did not issue a sign-in ticket. Restart Steam and try again");
    }
    // Attached on refusals too, so a handle can be released whatever the outcome.
    identity.release = std::move(release);
    return identity;
}

void installSteamSignInProvider(const std::optional<SteamAuthPort>& auth) {
    // The short-circuit matters, because calling an empty std::function throws.
    const bool available = auth && auth->available && auth->available();
    const bool steamIdKnown = auth && auth->steamId && auth->steamId() != 0;
    if (!available || !steamIdKnown) {
        spdlog::info("Steam sign-in not registered | available={} steam_id_known={}", available, steamIdKnown);
        return;
    }
    // The callbacks below outlive this call, so they hold copies of the port and not the caller's
    // reference.
    const SteamAuthPort port = *auth;
    PlatformSteamSignIn signIn;
    signIn.identity = [port](std::stop_token stop) {
        const SteamAuthTicket ticket =
            port.acquire(kSteamWebApiIdentity, std::move(stop), std::chrono::nanoseconds(kTicketLimit));
        return steamIdentityFromTicket(ticket, [release = port.release, handle = ticket.handle] {
            if (release) release(handle);
        });
    };
    signIn.subject = [port] {
        // Read again on each call, so the subject becomes empty if the ID has dropped to 0 since
        // registration.
        const std::uint64_t id = port.steamId();
        return id == 0 ? std::string() : std::to_string(id);
    };
    signIn.persona = [port] { return port.personaName ? port.personaName() : std::string(); };
    setPlatformSteamSignIn(std::move(signIn));
    spdlog::info("Steam sign-in registered");
}

void installSteamSignInProvider() { installSteamSignInProvider(processSteamAuth()); }

} // namespace tovarin::player_core
