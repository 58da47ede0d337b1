/*
 * Checks the telemetry counters through their record functions alone, with no physics world behind
 * them. One test feeds hand-picked durations from a single thread and compares two snapshots; the
 * other records from two threads while the main thread keeps taking snapshots.
 */
#include "tovarin/jolt_binding/PhysicsTelemetry.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovarin::jolt_binding {
namespace {

// The totals are process-wide, so each test checks differences from the state it found.
TEST(PhysicsTelemetry, StepsAndAdvancesAccumulateAndBodyCountsFollowTheLastStep) {
    const PhysicsTelemetry before = physicsTelemetry();

    detail::recordCharacterAdvanceCall();
    detail::recordCharacterAdvanceFinished(300);
    detail::recordCharacterAdvanceCall();
    detail::recordCharacterAdvanceFinished(200);
    detail::recordWorldStepCall();
    // Only this step reports body counts, so 12 and 5 must outlast the next one; the durations add
    // up to 1'000 + 500 = 1'500.
    detail::recordWorldStepFinished(1'000, 12, 5, true);
    // A step without a physics system keeps the body counts.
    detail::recordWorldStepCall();
    detail::recordWorldStepFinished(500, 0, 0, false);

    const PhysicsTelemetry after = physicsTelemetry();
    EXPECT_EQ(after.worldStepCalls - before.worldStepCalls, 2u);
    EXPECT_EQ(after.worldStepNanoseconds - before.worldStepNanoseconds, 1'500u);
    EXPECT_EQ(after.characterAdvanceCalls - before.characterAdvanceCalls, 2u);
    EXPECT_EQ(after.characterAdvanceNanoseconds - before.characterAdvanceNanoseconds, 500u);
    // Compared directly, not as a difference: body counts are the latest values, not running
    // totals.
    EXPECT_EQ(after.bodyCount, 12u);
    EXPECT_EQ(after.activeBodyCount, 5u);
    // The second step saw no advances since the first one ended.
    EXPECT_EQ(after.characterAdvancesLastStep, 0u);
}

TEST(PhysicsTelemetry, RecordsFromTwoThreadsAreNotLostAndSnapshotsNeverGoBack) {
    const PhysicsTelemetry before = physicsTelemetry();
    constexpr int kSteps = 20'000;

    // The lambdas capture nothing: kSteps is a constexpr whose value alone is read.
    std::thread stepper([] {
        for (int i = 0; i < kSteps; ++i) {
            detail::recordWorldStepCall();
            detail::recordWorldStepFinished(2, 1, 1, true);
        }
    });
    std::thread character([] {
        for (int i = 0; i < kSteps; ++i) {
            detail::recordCharacterAdvanceCall();
            detail::recordCharacterAdvanceFinished(3);
        }
    });
    PhysicsTelemetry last = before;
    for (int i = 0; i < 1'000; ++i) {
        const PhysicsTelemetry now = physicsTelemetry();
        // EXPECT, not ASSERT: a fatal failure would return with both threads still joinable, and
        // destroying them would terminate the process.
        EXPECT_GE(now.worldStepCalls, last.worldStepCalls);
        EXPECT_GE(now.characterAdvanceNanoseconds, last.characterAdvanceNanoseconds);
        last = now;
    }
    stepper.join();
    character.join();

    // Taken after both joins, so every record is in: 20'000 steps of 2 ns give 40'000, and
    // advances of 3 ns give 60'000.
    const PhysicsTelemetry after = physicsTelemetry();
    EXPECT_EQ(after.worldStepCalls - before.worldStepCalls, std::uint64_t{kSteps});
    EXPECT_EQ(after.worldStepNanoseconds - before.worldStepNanoseconds, 2u * kSteps);
    EXPECT_EQ(after.characterAdvanceCalls - before.characterAdvanceCalls, std::uint64_t{kSteps});
    EXPECT_EQ(after.characterAdvanceNanoseconds - before.characterAdvanceNanoseconds, 3u * kSteps);
}

} // namespace
} // namespace tovarin::jolt_binding
