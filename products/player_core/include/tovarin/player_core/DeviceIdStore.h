#pragma once

// The installation id: a random version 4 UUID in `device_id` in the player state root, guarded by
// `device_id.lock` for its read-or-mint and erase cycles. Nothing is kept in memory; any thread, any
// process. Every failure is an empty id (or false from erasure), never an exception.

#include <filesystem>
#include <string>
#include <string_view>

namespace tovarin::player_core {

// 36 lowercase hexadecimal characters in groups 8-4-4-4-12, version 4, variant 1.
[[nodiscard]] bool isCanonicalUuidV4(std::string_view text) noexcept;

// A fresh canonical id from the kernel's random source; empty when it has none.
[[nodiscard]] std::string mintUuidV4();
// A new id for one device report; never stored.
[[nodiscard]] std::string mintDeviceLaunchID();

// The stored id under the lock (2000 ms), else empty; creates nothing but the lock file.
[[nodiscard]] std::string readInstallationID(const std::filesystem::path& directory);
// The stored id without the lock, for callers that may not wait.
[[nodiscard]] std::string readInstallationIDForCapture(const std::filesystem::path& directory);
// The stored id, or a newly minted one written in its place; empty on failure.
[[nodiscard]] std::string readOrCreateInstallationID(const std::filesystem::path& directory);
// True when no id file remains; the lock file stays.
[[nodiscard]] bool eraseInstallationID(const std::filesystem::path& directory);

} // namespace tovarin::player_core
