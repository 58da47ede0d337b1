/*
 * Keeps process-wide totals of world steps and character advances. One mutex guards them, so any
 * thread may record, and readers get a copy taken under the lock.
 */
#include "tovarin/jolt_binding/PhysicsTelemetry.h"

#include <mutex>

namespace tovarin::jolt_binding {
namespace {

struct Totals {
    std::mutex mutex;
    PhysicsTelemetry snapshot;
    // Character advances since the last step ended; not part of the snapshot.
    std::uint32_t advancesSinceStep = 0;
};

Totals& totals() {
    static Totals instance;
    return instance;
}

} // namespace

PhysicsTelemetry physicsTelemetry() {
    Totals& t = totals();
    std::lock_guard lock(t.mutex);
    return t.snapshot;
}

namespace detail {

void recordWorldStepCall() {
    Totals& t = totals();
    std::lock_guard lock(t.mutex);
    ++t.snapshot.worldStepCalls;
}

void recordWorldStepFinished(std::uint64_t nanoseconds, std::uint32_t bodyCount, std::uint32_t activeBodyCount,
                             bool haveSystem) {
    Totals& t = totals();
    std::lock_guard lock(t.mutex);
    t.snapshot.worldStepNanoseconds += nanoseconds;
    // Advances since the previous step are moved into the snapshot and the count restarts: three
    // advances and a step give 3, and a second step straight after gives 0.
    t.snapshot.characterAdvancesLastStep = t.advancesSinceStep;
    t.advancesSinceStep = 0;
    // Without a system the counts passed in mean nothing, so the earlier ones are kept.
    if (haveSystem) {
        t.snapshot.bodyCount = bodyCount;
        t.snapshot.activeBodyCount = activeBodyCount;
    }
}

void recordCharacterAdvanceCall() {
    Totals& t = totals();
    std::lock_guard lock(t.mutex);
    ++t.snapshot.characterAdvanceCalls;
    ++t.advancesSinceStep;
}

void recordCharacterAdvanceFinished(std::uint64_t nanoseconds) {
    Totals& t = totals();
    std::lock_guard lock(t.mutex);
    t.snapshot.characterAdvanceNanoseconds += nanoseconds;
}

} // namespace detail
} // namespace tovarin::jolt_binding
