/*
 * Turns one snapshot of source transport counters into a single line of key=value text. Scalar
 * counters are printed even at zero, while array counters go through listText, which drops zero
 * entries and takes a key function to name each index. The code only reads the snapshot and keeps
 * no state between calls.
 */
#include "tovarin/game_host/WebGlSourceCounters.h"

#include "tovarin/canvas_cmd/ImageFailure.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tovarin::game_host {

namespace {

// Position is the lookup key: entry i names sourceFallbacks[i], so order and length must follow
// that array. The lookup has no bounds check.
constexpr std::array<std::string_view, 10> kFallbackReasons = {
    "none",
    "unsupportedFormat",
    "unsupportedContext",
    "unsupportedExtent",
    "unsupportedUnpack",
    "readUnavailable",
    "nativeAccessBusy",
    "ownerDestinationRejected",
    "ownerDestinationUnsupported",
    "ownerDestinationIncomplete",
};
// Must stay the position of "nativeAccessBusy" in the table above, counting from zero.
constexpr std::size_t kNativeAccessBusy = 6;

// " key=count" for every non-zero entry, in index order.
template <std::size_t N, class Key>
std::string listText(const std::array<std::uint64_t, N>& counts, Key key) {
    // Counts {0, 4, 0, 2} with indexKey give " 1=4 3=2"; all zeros give an empty string, which the
    // caller shows as [].
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (counts[i] != 0) {
            text += fmt::format(" {}={}", key(i), counts[i]);
        }
    }
    return text;
}

// The array index is cast straight to ImageFailure, so arrays listed with this key must be indexed
// by the enum's numeric values.
std::string failureKey(std::size_t code) {
    return std::string(canvas_cmd::imageFailureText(static_cast<canvas_cmd::ImageFailure>(code)));
}

std::string indexKey(std::size_t index) { return std::to_string(index); }

} // namespace

std::string formatSourceCounters(const webgl::SourceTransportSnapshot& c) {
    const auto fallbackKey = [](std::size_t i) { return std::string(kFallbackReasons[i]); };
    // The device-lost and busy counts get their own keys so they show even at zero; when non-zero
    // they appear again inside their lists.
    const auto deviceLost = static_cast<std::size_t>(canvas_cmd::ImageFailure::DeviceLost);
    // Arguments fill the placeholders by position, so a new counter needs its key and its argument
    // at the same place; swapping two integers still compiles but mislabels both.
    return fmt::format(
        "sourceGpuCopies={} sourceCpuUploads={} sourceCpuBytes={} sourceReadbackBytes={} sourceEndReadRejected={} "
        "sourceCleanupFailures={} glLateFailureContextLosses={} sourceClosedBitmap={} sourceZeroExtent={} "
        "sourceNoImage={} sourceLostWebGl={} sourceLostDevice={} internalMakeCurrentCount={} "
        "internalMakeCurrentNanoseconds={} sourcePendingAccessHighWater={} sourceNativeHandleHighWater={} "
        "sourceGlImportHighWater={} sourceDetachedContextHighWater={} sourceQuarantineHighWater={} "
        "sourceFallbackNativeAccessBusy={} webglSourceLostDeviceLost={} sourceFallbacks=[{}] "
        "glImportLostSources=[{}] webglSourceLost=[{}] metalRoundTrips={} metalMaxRoundTripsPerCanvasFrame={} "
        "metalMaxSwitchesPerCanvasFrame={} metalGuestToInternalMakeCurrent10us=[{}] "
        "metalInternalToGuestMakeCurrent10us=[{}] metalRoundTripsPerCanvasFrame=[{}] metalSwitchesPerCanvasFrame=[{}]",
        c.sourceGpuCopies, c.sourceCpuUploads, c.sourceCpuBytes, c.sourceReadbackBytes, c.sourceEndReadRejected,
        c.sourceCleanupFailures, c.glLateFailureContextLosses, c.sourceClosedBitmap, c.sourceZeroExtent,
        c.sourceNoImage, c.sourceLostWebGl, c.sourceLostDevice, c.internalMakeCurrentCount,
        c.internalMakeCurrentNanoseconds, c.sourcePendingAccessHighWater, c.sourceNativeHandleHighWater,
        c.sourceGlImportHighWater, c.sourceDetachedContextHighWater, c.sourceQuarantineHighWater,
        c.sourceFallbacks[kNativeAccessBusy], c.webglSourceLost[deviceLost], listText(c.sourceFallbacks, fallbackKey),
        listText(c.glImportLostSources, failureKey), listText(c.webglSourceLost, failureKey), c.metalRoundTrips,
        c.metalMaxRoundTripsPerCanvasFrame, c.metalMaxSwitchesPerCanvasFrame,
        listText(c.metalGuestToInternalMakeCurrent10us, indexKey),
        listText(c.metalInternalToGuestMakeCurrent10us, indexKey), listText(c.metalRoundTripsPerCanvasFrame, indexKey),
        listText(c.metalSwitchesPerCanvasFrame, indexKey));
}

} // namespace tovarin::game_host
