// The texture-source counters line of the GL-thread notes, and the change between two readings.

#include "tovarin/game_host/WebGlSourceCounters.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tovarin::game_host {
namespace {

using webgl::SourceTransportSnapshot;

// Compares the whole line, so the order of the counters, their labels and the spacing are all
// fixed here. Scalars print even at zero, while a list with no non-zero entry prints as bare
// brackets. A counter added, renamed or moved in the formatter has to change here too.
TEST(WebGlSourceCounters, UntouchedCountersPrintZerosAndEmptyLists) {
    EXPECT_EQ(formatSourceCounters(SourceTransportSnapshot{}),
              "sourceGpuCopies=0 sourceCpuUploads=0 sourceCpuBytes=0 sourceReadbackBytes=0 sourceEndReadRejected=0 "
              "sourceCleanupFailures=0 glLateFailureContextLosses=0 sourceClosedBitmap=0 sourceZeroExtent=0 "
              "sourceNoImage=0 sourceLostWebGl=0 sourceLostDevice=0 internalMakeCurrentCount=0 "
              "internalMakeCurrentNanoseconds=0 sourcePendingAccessHighWater=0 sourceNativeHandleHighWater=0 "
              "sourceGlImportHighWater=0 sourceDetachedContextHighWater=0 sourceQuarantineHighWater=0 "
              "sourceFallbackNativeAccessBusy=0 webglSourceLostDeviceLost=0 sourceFallbacks=[] "
              "glImportLostSources=[] webglSourceLost=[] metalRoundTrips=0 metalMaxRoundTripsPerCanvasFrame=0 "
              "metalMaxSwitchesPerCanvasFrame=0 metalGuestToInternalMakeCurrent10us=[] "
              "metalInternalToGuestMakeCurrent10us=[] metalRoundTripsPerCanvasFrame=[] metalSwitchesPerCanvasFrame=[]");
}

TEST(WebGlSourceCounters, NonZeroEntriesAreListedByTheirKeys) {
    struct Case {
        const char* name;
        std::function<void(SourceTransportSnapshot&)> set;
        std::string expected; // each must appear in the line
        std::string alsoExpected;
    };
    // A list entry prints as a space, its key, an equals sign and the count, so slot 5 of
    // sourceFallbacks holding 2 gives "[ readUnavailable=2]", while the metal histograms use the
    // bucket index itself as key. Two scalars are derived from list slots: sourceFallbacks[6] = 7
    // shows up both as sourceFallbackNativeAccessBusy=7 and as nativeAccessBusy=7 in the list, and
    // webglSourceLost[13] does the same for the device-lost count. The trailing space in some
    // fragments pins the end of the number.
    const Case cases[] = {
        {"fallback", [](auto& s) { s.sourceFallbacks[5] = 2; }, "sourceFallbacks=[ readUnavailable=2]", ""},
        {"import lost", [](auto& s) { s.glImportLostSources[8] = 1; }, "glImportLostSources=[ import failed=1]", ""},
        {"several", [](auto& s) { s.webglSourceLost[1] = 3, s.webglSourceLost[14] = 4; },
         "webglSourceLost=[ invalid descriptor=3 budget exceeded=4]", "webglSourceLostDeviceLost=0 "},
        {"last bucket", [](auto& s) { s.metalInternalToGuestMakeCurrent10us[127] = 9; },
         "metalInternalToGuestMakeCurrent10us=[ 127=9]", "metalGuestToInternalMakeCurrent10us=[] "},
        {"first bucket", [](auto& s) { s.metalRoundTripsPerCanvasFrame[0] = 6, s.metalSwitchesPerCanvasFrame[5] = 1; },
         "metalRoundTripsPerCanvasFrame=[ 0=6] metalSwitchesPerCanvasFrame=[ 5=1]", ""},
        {"busy", [](auto& s) { s.sourceFallbacks[6] = 7; }, "sourceFallbackNativeAccessBusy=7 ",
         "sourceFallbacks=[ nativeAccessBusy=7]"},
        {"device lost", [](auto& s) { s.webglSourceLost[13] = 5; }, "webglSourceLostDeviceLost=5 ",
         "webglSourceLost=[ device lost=5]"},
        {"scalars", [](auto& s) { s.sourceGpuCopies = 11, s.sourceQuarantineHighWater = 12, s.metalRoundTrips = 13; },
         "sourceGpuCopies=11 sourceCpuUploads=0 ", "sourceQuarantineHighWater=12 sourceFallbackNativeAccessBusy=0 "},
    };
    for (const Case& c : cases) {
        // A fresh snapshot for each case, so entries set by one case can't satisfy the next.
        SourceTransportSnapshot snapshot;
        c.set(snapshot);
        const std::string line = formatSourceCounters(snapshot);
        EXPECT_NE(line.find(c.expected), std::string::npos) << c.name << ": " << line;
        EXPECT_NE(line.find(c.alsoExpected), std::string::npos) << c.name << ": " << line;
    }
}

TEST(WebGlSourceCounters, ChangeSinceAnEarlierReading) {
    SourceTransportSnapshot earlier;
    earlier.sourceCpuUploads = 4;
    earlier.sourceFallbacks[2] = 1;
    earlier.readAttempts = 2;
    // Starting from a copy leaves readAttempts at 2 in both readings, which is why its change is
    // expected to be 0 further down.
    SourceTransportSnapshot now = earlier;
    EXPECT_TRUE(now.since(earlier).empty());
    now.sourceCpuUploads = 10;
    now.sourceFallbacks[2] = 3;
    now.metalSwitchesPerCanvasFrame[5] = 1;
    // The status is text and can't be subtracted, so the change carries the later reading's value.
    now.status = "read";
    const SourceTransportSnapshot delta = now.since(earlier);
    // Counters and list slots are subtracted one by one: 10 - 4 = 6 uploads, 3 - 1 = 2 fallbacks,
    // and a slot that was 0 before keeps its full 1.
    EXPECT_EQ(delta.sourceCpuUploads, 6u);
    EXPECT_EQ(delta.sourceFallbacks[2], 2u);
    EXPECT_EQ(delta.metalSwitchesPerCanvasFrame[5], 1u);
    EXPECT_EQ(delta.readAttempts, 0u);
    EXPECT_EQ(delta.status, "read");
    EXPECT_FALSE(delta.empty());
    // A reading below the earlier one (a new transport) counts from zero instead of wrapping.
    EXPECT_EQ(earlier.since(now).sourceCpuUploads, 0u);
    // Only the untouched status is empty.
    SourceTransportSnapshot failed;
    // A single non-zero detail field, with every counter still at zero, is enough to make a
    // reading non-empty.
    failed.lastReadFailureDetail = 1;
    EXPECT_FALSE(failed.empty());
    EXPECT_TRUE(SourceTransportSnapshot{}.empty());
}

} // namespace
} // namespace tovarin::game_host
