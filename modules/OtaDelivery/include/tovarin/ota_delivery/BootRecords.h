#pragma once

// The runtime's side of a native boot trial: the boot environment, the state lock of the boot
// state root, the attempt record the outer launcher leaves in the attempt directory, the ready,
// healthy and restart records the runtime writes back, the boot state with its repair, and the
// pending native update. Every record is compact JSON written durably and read strictly.

#include "os/Expected.h"
#include "os/InterprocessLock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

// The current boot attempt. `slot` is "seed" or a native slot id; `nonce` a token.
struct BootAttempt {
    std::string slot;
    std::string nonce;
};

struct BootState {
    std::uint64_t generation = 0;
    std::optional<std::string> active;
    std::optional<std::string> previous;
    std::optional<std::string> candidate;
    std::vector<std::string> rejected;
    bool fresh = false; // written from nothing by the repair: no slot is known
};

struct PendingNativeUpdate {
    std::string requestId;
    std::uint64_t expectedGeneration = 0;
    std::string candidate;
};

// The held lock on "state.lock" of a boot state root; functions that must run under it take it as
// proof.
class StateLock {
public:
    // Waits up to 5 s; the error is the lock failure's message.
    [[nodiscard]] static os::Expected<StateLock, std::string> acquire(const std::filesystem::path& root);
    StateLock(StateLock&&) noexcept = default;
    StateLock& operator=(StateLock&&) noexcept = default;
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    explicit StateLock(os::InterprocessLock lock) : lock_(std::move(lock)) {}
    os::InterprocessLock lock_;
};

// `TOVARIN_BOOT_STATE_ROOT` and `TOVARIN_BOOT_ATTEMPT_DIR` as paths when set and not empty.
[[nodiscard]] std::optional<std::filesystem::path> bootStateRootFromEnvironment();
[[nodiscard]] std::optional<std::filesystem::path> bootAttemptDirFromEnvironment();

// 4 to 64 lowercase hexadecimal digits.
[[nodiscard]] bool validNativeSlotId(std::string_view text);

// Reads and checks "<attemptDir>/boot-v1.json"; errors are fixed sentences.
[[nodiscard]] os::Expected<BootAttempt, std::string> readBootAttempt(const std::filesystem::path& attemptDir);

// Write "ready-v1" and "healthy-v1" in the attempt directory: owner-only, durably, replacing an
// earlier marker. Fail with "Invalid boot attempt." for an attempt that does not validate.
[[nodiscard]] os::Expected<void, std::string> writeBootReady(const std::filesystem::path& attemptDir,
                                                             const BootAttempt& attempt);
[[nodiscard]] os::Expected<void, std::string> writeBootHealthy(const std::filesystem::path& attemptDir,
                                                               const BootAttempt& attempt);
// "restart-v1.json": asks the outer launcher to restart into the pending update `requestId`.
[[nodiscard]] os::Expected<void, std::string> writeBootRestart(const std::filesystem::path& attemptDir,
                                                               const BootAttempt& attempt, std::string_view requestId);

// "<root>/boot-v1.json" as a boot state.
[[nodiscard]] os::Expected<BootState, std::string> readBootState(const std::filesystem::path& root);

// Keeps a valid boot state; otherwise rebuilds it from "boot-v1.previous.json" or writes a fresh
// one, always with a generation past every one seen.
[[nodiscard]] os::Expected<BootState, std::string> repairBootState(const StateLock& lock,
                                                                   const std::filesystem::path& root);

// Writes "pending-v1.json" for `candidate`; false (nothing written) when the boot state rejected
// that slot.
[[nodiscard]] os::Expected<bool, std::string> writePendingNativeUpdateLocked(const StateLock& lock,
                                                                             const std::filesystem::path& root,
                                                                             std::string_view candidate,
                                                                             std::string_view requestId);
[[nodiscard]] os::Expected<bool, std::string> writePendingNativeUpdate(const std::filesystem::path& root,
                                                                       std::string_view candidate,
                                                                       std::string_view requestId);
// Nothing when there is no record.
[[nodiscard]] os::Expected<std::optional<PendingNativeUpdate>, std::string>
readPendingNativeUpdate(const std::filesystem::path& root);

} // namespace tovarin::ota_delivery
