/*
 * Subtracts one snapshot of transport counters from a later one, and tells whether a snapshot
 * shows no activity. Both jobs use one template that pairs the numeric counters of two snapshots
 * and hands each pair to a callback, so a counter listed there takes part in the difference and in
 * the emptiness test alike. The status and last-failure fields stay outside that pairing: the
 * difference keeps the later snapshot's values, and the emptiness test compares them with fixed
 * resting values.
 */
#include "tovarin/webgl/SourceTransportSnapshot.h"

#include <algorithm>

namespace tovarin::webgl {

namespace {

// Calls `f(a.field, b.field)` for every counter of the two snapshots.
template <class A, class B, class F>
void eachCounter(A& a, B& b, F&& f) {
    f(a.readAttempts, b.readAttempts);
    f(a.sourceCpuUploads, b.sourceCpuUploads);
    f(a.sourceCpuBytes, b.sourceCpuBytes);
    f(a.sourceReadbackBytes, b.sourceReadbackBytes);
    f(a.sourceGpuCopies, b.sourceGpuCopies);
    f(a.glLateFailureContextLosses, b.glLateFailureContextLosses);
    f(a.sourceEndReadRejected, b.sourceEndReadRejected);
    f(a.sourceCleanupFailures, b.sourceCleanupFailures);
    f(a.sourceClosedBitmap, b.sourceClosedBitmap);
    f(a.sourceZeroExtent, b.sourceZeroExtent);
    f(a.sourceNoImage, b.sourceNoImage);
    f(a.sourceLostWebGl, b.sourceLostWebGl);
    f(a.sourceLostDevice, b.sourceLostDevice);
    f(a.internalMakeCurrentCount, b.internalMakeCurrentCount);
    f(a.internalMakeCurrentNanoseconds, b.internalMakeCurrentNanoseconds);
    // Marks and maxima go through the same subtraction in since: 5 before and 7 now gives 2, the
    // rise of the mark.
    f(a.sourcePendingAccessHighWater, b.sourcePendingAccessHighWater);
    f(a.sourceNativeHandleHighWater, b.sourceNativeHandleHighWater);
    f(a.sourceGlImportHighWater, b.sourceGlImportHighWater);
    f(a.sourceDetachedContextHighWater, b.sourceDetachedContextHighWater);
    f(a.sourceQuarantineHighWater, b.sourceQuarantineHighWater);
    // The index runs to the first array's size, so the second must be at least as long.
    const auto each = [&f](auto& x, auto& y) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            f(x[i], y[i]);
        }
    };
    each(a.sourceFallbacks, b.sourceFallbacks);
    each(a.glImportLostSources, b.glImportLostSources);
    each(a.webglSourceLost, b.webglSourceLost);
    each(a.metalGuestToInternalMakeCurrent10us, b.metalGuestToInternalMakeCurrent10us);
    each(a.metalInternalToGuestMakeCurrent10us, b.metalInternalToGuestMakeCurrent10us);
    each(a.metalRoundTripsPerCanvasFrame, b.metalRoundTripsPerCanvasFrame);
    each(a.metalSwitchesPerCanvasFrame, b.metalSwitchesPerCanvasFrame);
    f(a.metalRoundTrips, b.metalRoundTrips);
    f(a.metalMaxRoundTripsPerCanvasFrame, b.metalMaxRoundTripsPerCanvasFrame);
    f(a.metalMaxSwitchesPerCanvasFrame, b.metalMaxSwitchesPerCanvasFrame);
}

} // namespace

SourceTransportSnapshot SourceTransportSnapshot::since(const SourceTransportSnapshot& earlier) const {
    SourceTransportSnapshot delta = *this;
    // A counter that went back (a new transport) counts from zero rather than wrapping.
    eachCounter(delta, earlier, [](std::uint64_t& value, const std::uint64_t& before) {
        // 10 before and 14 now gives 4; 10 before and 3 now gives 0.
        value = value >= before ? value - before : 0;
    });
    return delta;
}

bool SourceTransportSnapshot::empty() const {
    bool zero = true;
    // The walk needs a pair, so the snapshot is passed twice and the second value is ignored.
    eachCounter(*this, *this, [&zero](const std::uint64_t& value, const std::uint64_t&) { zero = zero && value == 0; });
    return zero && status == "notAttempted" && lastReadFailure == 3 && lastReadFailureDetail == 0;
}

} // namespace tovarin::webgl
