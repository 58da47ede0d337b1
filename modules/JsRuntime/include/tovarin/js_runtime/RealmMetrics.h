#pragma once

// What the host reads of a realm's heap, collections and tables for its frame statistics and
// telemetry, and the young-generation valve it uses to decide when the young generation is nearly
// full.

#include <cstdint>

namespace tovarin::js_runtime {

// Heap bytes used since the realm finished creating its engine, against the young generation's
// configured size.
struct YoungGenerationUsage {
    std::uint64_t usedBytes = 0;
    std::uint64_t capacityBytes = 0;

    bool operator==(const YoungGenerationUsage&) const = default;
};

// Collections counted by the engine's collection callbacks and their whole milliseconds.
struct YoungGenerationMetrics {
    std::uint64_t collections = 0;
    std::uint64_t milliseconds = 0;

    bool operator==(const YoungGenerationMetrics&) const = default;
};

struct FullGenerationMetrics {
    std::uint64_t collections = 0;
    std::uint64_t milliseconds = 0;

    bool operator==(const FullGenerationMetrics&) const = default;
};

struct RealmResourceSnapshot {
    std::uint64_t roots = 0;              // live value roots
    std::uint64_t pendingCompletions = 0; // queued completions, deferred ones included
    std::uint64_t timers = 0;
    std::uint64_t animationFrames = 0;
    std::uint64_t hostModuleStateCount = 0; // slots of the host-module state vector

    bool operator==(const RealmResourceSnapshot&) const = default;
};

// The used heap around a collection the host asked for while the page idles.
struct IdleCollection {
    std::uint64_t usedBytesBefore = 0;
    std::uint64_t usedBytesAfter = 0;
};

// True from 85 % of a non-zero capacity (rounded up); a capacity of 0 never reaches it.
[[nodiscard]] constexpr bool youngGenerationValveThresholdReached(YoungGenerationUsage usage) noexcept {
    if (usage.capacityBytes == 0) {
        return false;
    }
    const std::uint64_t threshold =
        (usage.capacityBytes / 100) * 85 + ((usage.capacityBytes % 100) * 85 + 99) / 100;
    return usage.usedBytes >= threshold;
}

} // namespace tovarin::js_runtime
