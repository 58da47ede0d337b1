#pragma once

// Per-operation call counts and times of the physics binding, kept only when
// TOVARIN_JOLT_TELEMETRY_LOG is exactly "1" (decided once per process). Counters are per thread
// and per operation name; a snapshot or reset reads the calling thread's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::jolt_binding {

struct OperationCounter {
    std::uint64_t calls = 0;
    std::uint64_t selfNanoseconds = 0;       // nested operations and their transitions excluded
    std::uint64_t workNanoseconds = 0;       // inside the physics library
    std::uint64_t transitionNanoseconds = 0; // crossing between script and native code
};

struct JoltOperationTelemetry {
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t totalNanoseconds = 0; // self time
    std::uint64_t workNanoseconds = 0;
    std::uint64_t transitionNanoseconds = 0;

    friend bool operator==(const JoltOperationTelemetry&, const JoltOperationTelemetry&) = default;
};

[[nodiscard]] bool joltOperationTelemetryEnabled();
// The calling thread's operations that were called, in name order.
[[nodiscard]] std::vector<JoltOperationTelemetry> joltOperationTelemetry();
// Zeroes the calling thread's counters.
void resetJoltOperationTelemetry();

namespace detail {
// Exactly "1" turns the telemetry on.
[[nodiscard]] bool joltTelemetrySwitch(const char* value);
// The calling thread's counter of `name`, made on first use, whatever the switch says.
[[nodiscard]] OperationCounter& operationCounterAlways(std::string_view name);
} // namespace detail

} // namespace tovarin::jolt_binding
