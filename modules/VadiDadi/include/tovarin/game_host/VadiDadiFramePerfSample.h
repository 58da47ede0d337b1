/*
 * Carries one frame's measurements as a single flat value, with presence flags kept beside the
 * numbers. VadiDadi::recordFramePhaseSample returns it by value, so a reader holds its own copy
 * and shares no state with the host. A reader should test a section's flag before using its
 * figures, since a measured zero and an absent one look the same.
 */
#pragma once

// The game host's per-frame figures for the performance overlay: which sections are present,
// then the timings (milliseconds), counters and sizes (bytes). A field of an absent section is 0.

#include <chrono>
#include <cstdint>
#include <type_traits>

namespace tovarin::game_host {

// Every member has an initialiser, so a default-constructed sample reports all sections absent.
struct VadiDadiFramePerfSample {
    // Which figures are present.
    bool hasGc = false;
    bool hasFullGc = false;
    bool hasJsHeap = false;
    bool hasGpuCounters = false;
    bool hasGpuMemory = false;
    bool hasWebContentProcess = false;
    bool hasWebContentProcessDetail = false;
    bool hasGpuTiming = false;
    bool hasJsTiming = false;
    bool hasJsNativeTiming = false;
    bool hasDomStats = false;
    bool hasPhysics = false;
    bool hasHostExtra = false;

    float frameMs = 0.0f;
    float jsMs = 0.0f;
    float composeMs = 0.0f;
    float encodeMs = 0.0f;
    float presentMs = 0.0f;
    float gpuBusyMs = 0.0f;
    float gpuSpanMs = 0.0f;
    float jsNativeMs = 0.0f;
    float jsNativeGpuMs = 0.0f;
    float jsNativeDomMs = 0.0f;
    float jsNativePhysicsMs = 0.0f;
    float jsNativeUnbucketedMs = 0.0f;
    std::uint32_t jsNativeCalls = 0;
    std::uint32_t guestServiceCount = 0;
    bool guestFramePresented = false;
    bool guestSelfClocked = false;
    // Collector words; [1] counts young-generation collections, [3] full collections.
    std::uint64_t gcWords[4] = {};
    std::uint64_t drawCount = 0;
    std::uint64_t triangleCount = 0;
    std::uint64_t renderPassCount = 0;
    std::uint64_t computeDispatchCount = 0;
    std::uint64_t pipelineBindCount = 0;
    std::uint64_t gpuBufferBytes = 0;
    std::uint64_t gpuTextureBytes = 0;
    std::uint64_t jsHeapBytes = 0;
    std::uint64_t webContentProcessIdentity[2] = {};
    std::uint64_t webContentProcessMemoryBytes = 0;
    double webContentProcessCpuMs = 0.0;
    // The default is the clock's epoch, not a real sampling moment, and steady-clock times are
    // only good for differences, not for wall-clock dates.
    std::chrono::steady_clock::time_point webContentProcessSampledAt{};
    std::uint64_t streamQueuedOps = 0;
    std::uint64_t streamRetainedBytes = 0;
    std::uint64_t streamSocketBufferedBytes = 0;
    double streamDrainBytesPerSecond = 0.0;
    std::uint64_t streamEncodedOps = 0;
    double streamBridgeMs = 0.0;
    double streamBridgeBytesPerSecond = 0.0;
    // Kept as a sum with its count so that a mean can be derived: 12 ms over 4 gives 3 ms. A count
    // of 0 has no mean and must be checked before dividing.
    double streamBridgeLagSumMs = 0.0;
    std::uint64_t streamBridgeLagCount = 0;
    bool hasStreamQueue = false;
    bool hasStreamSocket = false;
    bool hasStreamEncodedOps = false;
    bool hasStreamBridge = false;
    bool hasStreamBridgeLag = false;
};

// Keeps the sample copyable as raw bytes; adding a std::string or std::vector member would stop
// the build here.
static_assert(std::is_trivially_copyable_v<VadiDadiFramePerfSample>);

} // namespace tovarin::game_host
