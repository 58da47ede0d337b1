#pragma once

// Per-operation call counts and times of the physics binding, kept only when
// TOVARIN_JOLT_TELEMETRY_LOG is exactly "1" (decided once per process). Any thread may record;
// records, reads and resets take one mutex. Operations appear in the order they were first seen.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::jolt_binding {

struct JoltOperationTelemetry {
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t totalNanoseconds = 0;
    std::uint64_t workNanoseconds = 0;       // inside the physics library
    std::uint64_t transitionNanoseconds = 0; // crossing between script and native code

    friend bool operator==(const JoltOperationTelemetry&, const JoltOperationTelemetry&) = default;
};

[[nodiscard]] bool joltOperationTelemetryEnabled();
[[nodiscard]] std::vector<JoltOperationTelemetry> joltOperationTelemetry();
void resetJoltOperationTelemetry();

namespace detail {
// Exactly "1" turns the telemetry on.
[[nodiscard]] bool joltTelemetrySwitch(const char* value);
// Adds one call of `operation`; does nothing while the telemetry is off.
void recordJoltOperation(std::string_view operation, std::uint64_t totalNanoseconds,
                         std::uint64_t workNanoseconds, std::uint64_t transitionNanoseconds);
// Records whatever the switch says; for tests.
void recordJoltOperationAlways(std::string_view operation, std::uint64_t totalNanoseconds,
                               std::uint64_t workNanoseconds, std::uint64_t transitionNanoseconds);
// Adds transition time to `operation` without counting a call.
void recordJoltTransitionAlways(std::string_view operation, std::uint64_t transitionNanoseconds);
} // namespace detail

} // namespace tovarin::jolt_binding
