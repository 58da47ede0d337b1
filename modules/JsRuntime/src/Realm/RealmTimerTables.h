#pragma once

// The records behind the scheduling globals and the performance timeline of one realm: queued
// timers and animation-frame callbacks, and the user-timing entries. Owner thread only.

#include "tovarin/js_runtime/ValueHandle.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovarin::js_runtime::detail {

struct TimerTask {
    std::uint32_t id = 0;
    ValueHandle callback;
    std::vector<ValueHandle> arguments;
    std::optional<std::chrono::nanoseconds> repeatInterval; // set for intervals
};

// Deadline on the realm clock, then the scheduling sequence: equal deadlines run in the order
// they were scheduled or re-armed.
using TimerKey = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

struct AnimationFrameTask {
    std::uint32_t id = 0;
    ValueHandle callback;
};

struct PerformanceEntryRecord {
    std::string name;
    std::string entryType; // "mark" or "measure"
    double startTime = 0.0;
    double duration = 0.0;
};

inline constexpr std::size_t kUserTimingEntryLimit = 1024;

} // namespace tovarin::js_runtime::detail
