#pragma once

// Process identity that survives id reuse (an id plus its start time), and
// the calling process's memory and processor use. Stateless; any thread.

#include <cstdint>
#include <optional>

namespace os {

struct ProcessStats {
    std::uint64_t residentBytes = 0;
    // A platform's preferred memory figure; 0 when not available (Linux).
    std::uint64_t alternateMemoryBytes = 0;
    // Empty when not available (Linux).
    std::optional<std::uint64_t> additionalMemoryBytes;
    double userCpuSeconds = 0.0;
    double systemCpuSeconds = 0.0;
};

[[nodiscard]] std::uint64_t ownProcessId();
// Whether a process with that id exists (also one owned by another user).
[[nodiscard]] bool processExists(std::uint64_t pid);
// Start time in clock ticks since boot, as the kernel reports it; empty when
// it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> processStartTime(std::uint64_t pid);
// Fills `stats` and returns true; leaves it untouched and returns false when
// the figures cannot be read.
[[nodiscard]] bool queryProcessStats(ProcessStats& stats);

} // namespace os
