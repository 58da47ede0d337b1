#pragma once

// The stored cloud session, `console-session.json`: the origin that issued it, the session token (the
// user's secret, never put into a message), the sign-in method and, for Steam sign-ins, the identity
// it is bound to. Owner-only, never a link, at most 64 KiB; changed only under `console-session.lock`
// beside it and only by atomic replacement. Any thread; no state in memory; failures are results.

#include "os/Expected.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

struct CloudSessionIdentity {
    std::string provider;
    std::string subject;
};
[[nodiscard]] bool operator==(const CloudSessionIdentity& a, const CloudSessionIdentity& b) noexcept;

enum class CloudSessionReadStatus : std::int32_t {
    Absent = 0,
    OtherOrigin = 1,
    Unusable = 2,
    Present = 3,
};

struct CloudSessionRead {
    CloudSessionReadStatus status = CloudSessionReadStatus::Absent;
    std::string session;
    std::string detail;
    CloudSessionIdentity identity;
    std::string method;
};

enum class CloudSessionIdentityUpdateStatus : std::int32_t {
    Updated = 0,
    Replaced = 1,
    Failed = 2,
};

struct CloudSessionIdentityUpdate {
    CloudSessionIdentityUpdateStatus status = CloudSessionIdentityUpdateStatus::Failed;
    std::int64_t writtenAt = 0; // modification time after the write, file-system clock nanoseconds
    std::string message;
};

enum class CloudSessionClearStatus : std::int32_t {
    Removed = 0,
    Replaced = 1,
    Absent = 2,
    Failed = 3,
};

struct CloudSessionClearResult {
    CloudSessionClearStatus status = CloudSessionClearStatus::Failed;
    std::string message;
};

// scheme://host[:port] with scheme and host lowered and a default port dropped; empty when refused.
[[nodiscard]] std::string normalizeOrigin(std::string_view origin);

// Takes no lock.
[[nodiscard]] CloudSessionRead readCloudSession(const std::filesystem::path& path,
                                                std::string_view expectedOrigin);

// Error texts: empty on success.
[[nodiscard]] std::string writeCloudSessionWithIdentity(const std::filesystem::path& path,
                                                        std::string_view origin, std::string_view session,
                                                        const CloudSessionIdentity& identity,
                                                        std::string_view method);
[[nodiscard]] std::string writeCloudSession(const std::filesystem::path& path, std::string_view origin,
                                            std::string_view session);

// Rewrites the identity only while the same session (and, when given, the expected identity) is stored.
[[nodiscard]] CloudSessionIdentityUpdate
updateCloudSessionIdentityIfMatches(const std::filesystem::path& path, std::string_view origin,
                                    std::string_view session, const CloudSessionIdentity& expected,
                                    const CloudSessionIdentity& identity);
// Empty when updated, "replaced" when another session is stored, else the failure.
[[nodiscard]] std::string updateCloudSessionIdentityIfTokenMatches(const std::filesystem::path& path,
                                                                   std::string_view origin,
                                                                   std::string_view session,
                                                                   const CloudSessionIdentity& identity);

[[nodiscard]] CloudSessionClearResult discardCloudSessionIfMatches(const std::filesystem::path& path,
                                                                   std::string_view origin,
                                                                   std::string_view session,
                                                                   const CloudSessionIdentity& identity);
// Empty also when nothing or another token is stored.
[[nodiscard]] std::string clearCloudSessionIfTokenMatches(const std::filesystem::path& path,
                                                          std::string_view origin, std::string_view session);
[[nodiscard]] std::string clearCloudSession(const std::filesystem::path& path);
// Removes, under the session lock, what killed writers left beside the session file (their
// temporary copies hold tokens). Every writer and remover does it too; the player also at start.
void removeStaleCloudSessionFiles(const std::filesystem::path& path);
// A session file of this origin that others may read holds a token that must be taken as leaked:
// removes the file under the session lock and gives its token, so it can be signed out. Nothing
// for a private file, another origin, or a file that cannot be parsed or removed.
[[nodiscard]] std::optional<std::string> takeExposedCloudSession(const std::filesystem::path& path,
                                                                 std::string_view origin);

// Under the lock: whether the stored session for `origin` holds `session`.
[[nodiscard]] os::Expected<bool, std::string>
cloudSessionHoldsToken(const std::filesystem::path& path, std::string_view origin, std::string_view session);

} // namespace tovarin::player_core
