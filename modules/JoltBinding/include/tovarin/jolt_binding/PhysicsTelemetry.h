#pragma once

// Process-wide physics totals: how often and how long the world stepped and characters advanced,
// with the body counts at the end of the last step. Any thread may record; every update and
// snapshot takes one mutex. The totals only grow for the life of the process.

#include <cstdint>

namespace tovarin::jolt_binding {

struct PhysicsTelemetry {
    std::uint64_t worldStepCalls = 0;
    std::uint64_t worldStepNanoseconds = 0; // finished world steps
    std::uint64_t characterAdvanceCalls = 0;
    std::uint64_t characterAdvanceNanoseconds = 0; // finished character advances
    std::uint32_t bodyCount = 0;                   // at the end of the last step
    std::uint32_t activeBodyCount = 0;             // active rigid bodies at the end of the last step
    std::uint32_t characterAdvancesLastStep = 0;   // between the previous step's end and the last one's

    friend bool operator==(const PhysicsTelemetry&, const PhysicsTelemetry&) = default;
};

// A copy of the totals, taken under their mutex.
[[nodiscard]] PhysicsTelemetry physicsTelemetry();

namespace detail {

void recordWorldStepCall();
// haveSystem false (no physics system) leaves the body counts as they were.
void recordWorldStepFinished(std::uint64_t nanoseconds, std::uint32_t bodyCount, std::uint32_t activeBodyCount,
                             bool haveSystem);
void recordCharacterAdvanceCall();
void recordCharacterAdvanceFinished(std::uint64_t nanoseconds);

} // namespace detail

} // namespace tovarin::jolt_binding
