/*
 * Checks how busy intervals are merged into times and counts, first on local recorders and then
 * through the process-wide entry points. Intervals enter through record under a queue's address;
 * snapshot gives the union over all queues, and queueSnapshot gives one queue's union, plain sum
 * and count. A recorder has to be enabled before it takes intervals in. The last test uses shared
 * process state and leaves its switch on.
 */
#include "rhi/DawnGpuBusy.h"
#include "rhi/GpuBusyCounters.h"

#include <gtest/gtest.h>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using dawn::native::tovarin::GpuBusyRecorder;

struct Interval {
    int queue;
    double start;
    double end;
};

// The expected values separate busy time, where overlap counts once, from summed time, where each
// interval counts in full.
struct BusyCase {
    const char* name;
    std::vector<Interval> intervals;
    double totalBusy;
    std::uint64_t totalCount;
    double queue0Busy;
    double queue0Summed;
    std::uint64_t queue0Count;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BusyCase's namespace;
// failures then show the case name instead of raw bytes.
void PrintTo(const BusyCase& c, std::ostream* out) {
    *out << c.name;
}

class BusyRecorderCases : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyRecorderCases, MergesIntervalsIntoUnions) {
    const BusyCase& c = GetParam();
    GpuBusyRecorder recorder;
    recorder.setEnabled(true);
    // Only the addresses are handed over, as the queues' identities; the integers stay zero.
    static const int queues[2] = {};
    for (const Interval& interval : c.intervals) {
        recorder.record(&queues[interval.queue], interval.start, interval.end);
    }

    // No case expects -1 or 99, so an output left unwritten shows up as a failure.
    double busy = -1;
    std::uint64_t count = 99;
    recorder.snapshot(&busy, &count);
    EXPECT_DOUBLE_EQ(busy, c.totalBusy);
    EXPECT_EQ(count, c.totalCount);

    double queueBusy = 0, summed = 0;
    std::uint64_t queueCount = 0;
    // Each case records queue 0 first, so index 0 is that queue's slot. The return value is the
    // number of slots claimed.
    const std::size_t claimed = recorder.queueSnapshot(0, &queueBusy, &summed, &queueCount);
    // Ignored intervals claim no slot, so there is nothing further to read.
    if (c.queue0Count == 0) {
        EXPECT_EQ(claimed, 0u);
        return;
    }
    EXPECT_DOUBLE_EQ(queueBusy, c.queue0Busy);
    EXPECT_DOUBLE_EQ(summed, c.queue0Summed);
    EXPECT_EQ(queueCount, c.queue0Count);
}

// Intervals 0 to 2 and 1 to 3 on one queue give a union of 3 and a sum of 4. An interval that ends
// before the latest end seen adds nothing to the union: 5 to 6 followed by 1 to 2 stays at 1,
// while the sum reaches 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusyRecorderCases,
    ::testing::Values(
        BusyCase{"EmptyIntervalIsIgnored", {{0, 1.0, 1.0}}, 0.0, 0, 0, 0, 0},
        BusyCase{"ReversedIntervalIsIgnored", {{0, 2.0, 1.0}}, 0.0, 0, 0, 0, 0},
        BusyCase{"OverlapCountsOnceInTheUnion", {{0, 0.0, 2.0}, {0, 1.0, 3.0}}, 3.0, 2, 3.0, 4.0, 2},
        BusyCase{"EarlierIntervalAddsNothingToTheUnion", {{0, 5.0, 6.0}, {0, 1.0, 2.0}}, 1.0, 2, 1.0, 2.0, 2},
        BusyCase{"TotalsSpanQueues", {{0, 0.0, 1.0}, {1, 0.5, 2.0}}, 2.0, 2, 1.0, 1.0, 1}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

TEST(BusyRecorder, NinthQueueCountsInTheTotalsOnly) {
    GpuBusyRecorder recorder;
    recorder.setEnabled(true);
    int queues[9] = {};
    for (int i = 0; i < 9; ++i) {
        // The nine intervals lie end to end from 0 to 9, so the total is 9 even though just eight
        // queues get a slot.
        recorder.record(&queues[i], i, i + 1.0);
    }

    double busy = 0;
    std::uint64_t count = 0;
    recorder.snapshot(&busy, &count);
    EXPECT_DOUBLE_EQ(busy, 9.0);
    EXPECT_EQ(count, 9u);
    // Null outputs are allowed, which lets a caller ask for the slot count alone.
    EXPECT_EQ(recorder.queueSnapshot(0, nullptr, nullptr, nullptr), 8u);

    // An index at or beyond the count writes nothing.
    double untouched = -7;
    EXPECT_EQ(recorder.queueSnapshot(8, &untouched, &untouched, nullptr), 8u);
    EXPECT_EQ(untouched, -7);
}

TEST(BusyRecorder, SwitchedOffRecorderChangesNothingEvenWhenSupported) {
    GpuBusyRecorder recorder;
    recorder.markSupported();
    recorder.setEnabled(false);
    int queue = 0;
    recorder.record(&queue, 0.0, 1.0);
    double busy = -1;
    std::uint64_t count = 5;
    recorder.snapshot(&busy, &count);
    EXPECT_EQ(busy, 0.0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(recorder.queueSnapshot(0, nullptr, nullptr, nullptr), 0u);
}

TEST(BusyRecorder, ConcurrentQueuesEachGetOneSlot) {
    GpuBusyRecorder recorder;
    recorder.setEnabled(true);
    int queues[4] = {};
    std::vector<std::thread> threads;
    for (int q = 0; q < 4; ++q) {
        threads.emplace_back([&, q] {
            for (int i = 0; i < 1000; ++i) {
                // Each thread adds 1000 intervals of 0.5, which is 500 per queue and 2000 over the
                // four; halves are exact in binary, so no rounding builds up.
                recorder.record(&queues[q], i, i + 0.5);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(recorder.queueSnapshot(0, nullptr, nullptr, nullptr), 4u);
    double summedAll = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        double summed = 0;
        std::uint64_t count = 0;
        recorder.queueSnapshot(i, nullptr, &summed, &count);
        // Which thread claims which slot depends on scheduling, so every slot is held to the same
        // count.
        EXPECT_EQ(count, 1000u);
        summedAll += summed;
    }
    EXPECT_DOUBLE_EQ(summedAll, 2000.0);
}

// No back end of the linked library records intervals, so the process-wide counters stay
// unavailable whatever the switch says, even while intervals arrive through the entry points.
TEST(GpuBusyCounters, UnavailableWhileNoBackEndMarksSupport) {
    tovarin_dawn_gpu_busy_set_enabled(1);
    EXPECT_FALSE(rhi::gpuBusyCounters().has_value());
    EXPECT_TRUE(rhi::gpuQueueBusyCounters().empty());

    static const int queue = 0;
    dawn::native::tovarin::RecordGpuBusyInterval(&queue, 10.0, 11.0);
    // Being switched on and being available are separate: recording reads as enabled here while
    // availability stays 0 and both wrappers return nothing.
    EXPECT_TRUE(dawn::native::tovarin::IsGpuBusyRecordingEnabled());
    EXPECT_EQ(tovarin_dawn_gpu_busy_available(), 0);
    EXPECT_FALSE(rhi::gpuBusyCounters().has_value());
    EXPECT_TRUE(rhi::gpuQueueBusyCounters().empty());
}

} // namespace
