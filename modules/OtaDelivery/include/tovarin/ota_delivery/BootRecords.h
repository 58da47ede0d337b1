#pragma once

// The runtime's side of a native boot trial: the attempt record the outer launcher leaves in the
// attempt directory, and the ready and healthy markers the runtime writes back into it.

#include "os/Expected.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tovarin::ota_delivery {

// The current boot attempt. `slot` is "seed" or a native slot id; `nonce` a token.
struct BootAttempt {
    std::string slot;
    std::string nonce;
};

// `TOVARIN_BOOT_STATE_ROOT` and `TOVARIN_BOOT_ATTEMPT_DIR` as paths when set and not empty.
[[nodiscard]] std::optional<std::filesystem::path> bootStateRootFromEnvironment();
[[nodiscard]] std::optional<std::filesystem::path> bootAttemptDirFromEnvironment();

// Reads and checks "<attemptDir>/boot-v1.json"; errors are fixed sentences.
[[nodiscard]] os::Expected<BootAttempt, std::string> readBootAttempt(const std::filesystem::path& attemptDir);

// Write "ready-v1" and "healthy-v1" in the attempt directory: owner-only, durably, replacing an
// earlier marker. Fail with "Invalid boot attempt." for an attempt that does not validate.
[[nodiscard]] os::Expected<void, std::string> writeBootReady(const std::filesystem::path& attemptDir,
                                                             const BootAttempt& attempt);
[[nodiscard]] os::Expected<void, std::string> writeBootHealthy(const std::filesystem::path& attemptDir,
                                                               const BootAttempt& attempt);

} // namespace tovarin::ota_delivery
