/*
 * Records events into a GpvPhaseTrace and searches the JSON text that finish() answers for the
 * expected fragments. A trace records from its construction until the first finish(), which is the
 * only one to answer a document. The text is searched rather than parsed, so the expectations also
 * depend on the order of the fields and on how numbers are written.
 */
#include "tovarin/game_host/GpvPhaseTrace.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace tovarin::game_host::gpv {
namespace {

// The search resumes one character after each hit, so overlapping matches would count too.
std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++n;
    }
    return n;
}

TEST(GpvPhaseTrace, RingKeepsTheNewestEventsAndCountsOverwrites) {
    GpvPhaseTrace trace;
    // One event more than the ring holds: 131073 are written, 131072 stay, and the event with
    // sequence 0 is overwritten, so the document starts at sequence 1.
    for (std::size_t i = 0; i < GpvPhaseTrace::kEventCapacity + 1; ++i) {
        trace.recordFrame(GpvPhaseTraceEvent::FrameAdopted, 1, i + 1);
    }
    const auto document = trace.finish("");
    ASSERT_TRUE(document);
    EXPECT_NE(document->find("\"written\":131073,\"retained\":131072"), std::string::npos);
    EXPECT_NE(document->find("\"events\":[{\"sequence\":1,\"event\":\"frameAdopted\""), std::string::npos);
    EXPECT_NE(document->find("\"nativeRingOverwritten\":1,"), std::string::npos);
    EXPECT_TRUE(document->ends_with(",\"guest\":null}"));
    EXPECT_FALSE(trace.finish(""));
    trace.recordFrame(GpvPhaseTraceEvent::FrameAdopted, 1, 1); // inactive: ignored
}

TEST(GpvPhaseTrace, DisplayPeriodChangesAndLineageGaps) {
    GpvPhaseTrace trace;
    // The first period counts as a change. 16.6672 is only 0.0005 away and does not, while 16.6690
    // does, which makes two changes over three calls.
    trace.recordSurfacePresentCall(1, 5, 16.6667, true);
    trace.recordSurfacePresentCall(1, 6, 16.6672, false);
    // The 0 given here in place of 5 or 6 is what counts as one missing tick lineage. The call is
    // still recorded and takes ordinal 3.
    trace.recordSurfacePresentCall(1, 0, 16.6690, false);
    const auto document = trace.finish("{\"frames\":2}");
    ASSERT_TRUE(document);
    EXPECT_EQ(occurrences(*document, "\"event\":\"displayPeriodChanged\""), 2u);
    EXPECT_EQ(occurrences(*document, "\"event\":\"surfacePresentCall\""), 3u);
    EXPECT_NE(document->find("\"tickLineageMissing\":1,"), std::string::npos);
    EXPECT_NE(document->find("\"hostPresentOrdinal\":3"), std::string::npos);
    EXPECT_TRUE(document->ends_with(",\"guest\":{\"frames\":2}}"));
    EXPECT_NE(document->find("\"schema\":\"tovarin.gpv-phase-trace\",\"version\":3"), std::string::npos);
}

TEST(GpvPhaseTrace, InvalidGpuTimingsAndCommandCodesAreDropped) {
    GpvPhaseTraceCommandSummary summary;
    // Codes 0 and 49 are outside the accepted range and add nothing. Code 3 lands in counts[2], as
    // the array starts at code 1.
    summary.add(0, 10);
    summary.add(49, 10);
    summary.add(3, 16);
    EXPECT_EQ(summary.totalCommands, 1u);
    EXPECT_EQ(summary.counts[2], 1u);
    GpvPhaseTrace trace;
    // Of the three timings only the last is kept: the first has 0 as the first metadata value and
    // the second ends before it begins. The third spans 2,500,000 nanoseconds, written as 2.5
    // milliseconds.
    trace.recordExecutorGpuTiming(1, GpvBatchTraceMetadata{0, 1, 1, 0, 0}, 10, 20);
    trace.recordExecutorGpuTiming(1, GpvBatchTraceMetadata{4, 1, 1, 0, 0}, 20, 10);
    trace.recordExecutorGpuTiming(1, GpvBatchTraceMetadata{4, 1, 2, 12.5, 1}, 1'000'000, 3'500'000);
    trace.recordExecutorSubmitSummary(1, GpvBatchTraceMetadata{4, 1, 0, 3.0, 1}, summary);
    const auto document = trace.finish("");
    ASSERT_TRUE(document);
    EXPECT_EQ(occurrences(*document, "\"event\":\"executorGpuTiming\""), 1u);
    EXPECT_NE(document->find("\"gpuSpanMilliseconds\":2.5"), std::string::npos);
    EXPECT_NE(document->find("\"guestMilliseconds\":12.5"), std::string::npos);
    // A send ordinal of 0 means the guest time is not known.
    EXPECT_NE(document->find("\"guestMilliseconds\":null,\"value0\":1,\"value1\":16,\"commandCounts\":[0,0,1,"),
              std::string::npos);
}

TEST(GpvPhaseTrace, RecordersOnOtherThreadsShareTheRing) {
    GpvPhaseTrace trace;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&trace, t] {
            for (int i = 0; i < 1000; ++i) {
                trace.recordFrame(GpvPhaseTraceEvent::FrameDropped, t, std::uint64_t(i + 1));
            }
        });
    }
    // Every thread must be joined before finish(), or events still to come would be missing from
    // the count of 4 * 1000.
    for (std::thread& thread : threads) {
        thread.join();
    }
    const auto document = trace.finish("");
    ASSERT_TRUE(document);
    EXPECT_NE(document->find("\"written\":4000,"), std::string::npos);
}

} // namespace
} // namespace tovarin::game_host::gpv
