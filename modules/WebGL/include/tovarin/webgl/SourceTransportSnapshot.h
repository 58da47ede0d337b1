#pragma once

// A copy of the texture-source transport counters as the host reads them. Without a transport
// every counter stays zero and the status says no read was attempted.

#include <array>
#include <cstdint>
#include <string>

namespace tovarin::webgl {

struct SourceTransportSnapshot {
    std::uint64_t readAttempts = 0;
    std::string status = "notAttempted";
    std::uint8_t lastReadFailure = 3;
    std::uint8_t lastReadFailureDetail = 0;
    std::uint64_t sourceCpuUploads = 0;
    std::uint64_t sourceCpuBytes = 0;
    std::uint64_t sourceReadbackBytes = 0;
    std::uint64_t sourceGpuCopies = 0;
    std::uint64_t glLateFailureContextLosses = 0;
    std::uint64_t sourceEndReadRejected = 0;
    std::uint64_t sourceCleanupFailures = 0;
    std::uint64_t sourceClosedBitmap = 0;
    std::uint64_t sourceZeroExtent = 0;
    std::uint64_t sourceNoImage = 0;
    std::uint64_t sourceLostWebGl = 0;
    std::uint64_t sourceLostDevice = 0;
    std::uint64_t internalMakeCurrentCount = 0;
    std::uint64_t internalMakeCurrentNanoseconds = 0;
    std::uint64_t sourcePendingAccessHighWater = 0;
    std::uint64_t sourceNativeHandleHighWater = 0;
    std::uint64_t sourceGlImportHighWater = 0;
    std::uint64_t sourceDetachedContextHighWater = 0;
    std::uint64_t sourceQuarantineHighWater = 0;
    std::array<std::uint64_t, 10> sourceFallbacks{};     // by fallback reason
    std::array<std::uint64_t, 15> glImportLostSources{}; // by shared-image failure
    std::array<std::uint64_t, 15> webglSourceLost{};     // by shared-image failure
    std::array<std::uint64_t, 128> metalGuestToInternalMakeCurrent10us{};
    std::array<std::uint64_t, 128> metalInternalToGuestMakeCurrent10us{};
    std::array<std::uint64_t, 4> metalRoundTripsPerCanvasFrame{};
    std::array<std::uint64_t, 6> metalSwitchesPerCanvasFrame{};
    std::uint64_t metalRoundTrips = 0;
    std::uint64_t metalMaxRoundTripsPerCanvasFrame = 0;
    std::uint64_t metalMaxSwitchesPerCanvasFrame = 0;

    // Counter by counter `*this - earlier` (never below zero); status and bytes stay this one's.
    [[nodiscard]] SourceTransportSnapshot since(const SourceTransportSnapshot& earlier) const;
    // Every counter zero and the status as without a transport.
    [[nodiscard]] bool empty() const;
};

} // namespace tovarin::webgl
