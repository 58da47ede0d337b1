#pragma once

// Sign-in through Steam: registers the process-wide Steam sign-in over the process Steam runtime's
// authentication service, once at start and before the supervisor takes its copies. With the inert
// Steam session nothing is registered. Main thread for the installation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovarin::player_core {

struct SteamIdentity;

// One web-API ticket request as the authentication service answers it.
struct SteamAuthTicket {
    std::string status; // "issued", "unavailable", "failed", "cancelled"
    std::string reason;
    std::string ticket; // lowercase hexadecimal
    std::uint64_t handle = 0;
    std::uint64_t steamId = 0;
};

// What the provider needs of the authentication service; each function holds the service.
struct SteamAuthPort {
    std::function<bool()> available;
    std::function<std::uint64_t()> steamId;
    std::function<std::string()> personaName;
    std::function<SteamAuthTicket(std::string_view identity, std::stop_token, std::chrono::nanoseconds)> acquire;
    std::function<void(std::uint64_t handle)> release;
};

inline constexpr std::string_view kSteamWebApiIdentity = "olvenmark-catalogue-v1";

// Registers over the process Steam runtime's service (nothing with the inert session).
void installSteamSignInProvider();
// Registers over `auth` when it is usable and knows the Steam user; logs either way.
void installSteamSignInProvider(const std::optional<SteamAuthPort>& auth);
// The identity a ticket answer gives, with `release` always set.
[[nodiscard]] SteamIdentity steamIdentityFromTicket(const SteamAuthTicket& ticket, std::function<void()> release);

} // namespace tovarin::player_core
