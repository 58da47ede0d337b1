#pragma once

// One frame's figures for the performance overlay. A frame gives a metric a value when the
// metric's feed bit is in the sample's feeds; metric_bit names the bits. Times are milliseconds,
// sizes MiB ("Mb"), unless a name says otherwise.

#include <cstdint>
#include <type_traits>

namespace tovarin::perf_overlay {

enum class PerfOverlayMode : std::uint8_t {
    Dot = 0,
    Mini = 1,
    Full = 2,
};

namespace metric_bit {
inline constexpr std::uint32_t kFrame = 0x1;            // "frame", "present"
inline constexpr std::uint32_t kMainLoop = 0x2;         // not produced by the player
inline constexpr std::uint32_t kCompose = 0x4;          // "compose", "encode"
inline constexpr std::uint32_t kJs = 0x8;               // "js", "jsSelf"
inline constexpr std::uint32_t kGpuCounters = 0x10;     // "draws", "triangles", "renderPasses", ...
inline constexpr std::uint32_t kGpuMemory = 0x20;       // "gpuMem", "gpuMemBuffers", "gpuMemTextures"
inline constexpr std::uint32_t kDom = 0x40;             // "html", "htmlBuild", "htmlRaster", "domItems"
inline constexpr std::uint32_t kPhysics = 0x80;         // "physics", "physicsSteps", "physicsBodies", ...
inline constexpr std::uint32_t kEntities = 0x100;       // not produced by the player
inline constexpr std::uint32_t kUiToolkit = 0x200;      // not produced by the player
inline constexpr std::uint32_t kHostGauges = 0x400;     // sampled by the overlay itself
inline constexpr std::uint32_t kGpuTiming = 0x800;      // "gpu", "gpuIdle"
inline constexpr std::uint32_t kGuestStream = 0x2000;   // the guest frame rate, no metric of its own
inline constexpr std::uint32_t kStreamQueue = 0x4000;   // "streamQueuedOps", "streamRetained"
inline constexpr std::uint32_t kJsNative = 0x8000;      // "jsNative" and its buckets, "jsNativeCalls"
inline constexpr std::uint32_t kStreamSocket = 0x10000; // "streamSocket", "streamDrain"
inline constexpr std::uint32_t kStreamBridge = 0x20000; // "streamBridge", "streamBridgeRate"
inline constexpr std::uint32_t kStreamBridgeLag = 0x40000;   // "streamBridgeLag"
inline constexpr std::uint32_t kStreamEncodedOps = 0x80000;  // "streamEncodedOps"
inline constexpr std::uint32_t kHtmlGpu = 0x100000;          // "htmlGpu"
inline constexpr std::uint32_t kGc = 0x200000;               // "gc"
inline constexpr std::uint32_t kGcFull = 0x400000;           // "gcFull"
inline constexpr std::uint32_t kJsHeap = 0x800000;           // "jsHeap"
inline constexpr std::uint32_t kWebContentProcess = 0x1000000; // "webCpu", "webRam"
} // namespace metric_bit

struct PerfOverlayFrameSample {
    float frameMs = 0.0f;
    float jsMs = 0.0f;
    float jsSelfMs = 0.0f;
    float jsNativeMs = 0.0f;
    float jsNativeGpuMs = 0.0f;
    float jsNativeDomMs = 0.0f;
    float jsNativePhysicsMs = 0.0f;
    float jsNativeUnbucketedMs = 0.0f;
    std::uint32_t jsNativeCalls = 0;
    float composeMs = 0.0f;
    float encodeMs = 0.0f;
    float presentMs = 0.0f;
    float gpuBusyMs = 0.0f;
    float gpuSpanMs = 0.0f;
    // The collector's words in host order; the overlay reads only the two times.
    std::uint64_t gcYoungWord = 0;
    std::uint64_t gcYoungMs = 0;
    std::uint64_t gcFullWord = 0;
    std::uint64_t gcFullMs = 0;
    float jsHeapMb = 0.0f;
    // Both words non-zero when valid.
    std::uint64_t guestProcessIdentity[2] = {};
    double guestCpuSeconds = 0.0;
    float guestResidentMb = 0.0f;
    // Steady-clock nanoseconds of the two guest figures; 0 when there are none.
    std::int64_t guestSampleTime = 0;
    float gpuMemBuffersMb = 0.0f;
    float gpuMemTexturesMb = 0.0f;
    float htmlBuildMs = 0.0f;
    float htmlRasterMs = 0.0f;
    float htmlUploadMs = 0.0f;
    float htmlPassRecordMs = 0.0f;
    float htmlMs = 0.0f;
    float htmlGpuMs = 0.0f;
    std::uint32_t domItems = 0;
    std::uint32_t domDrawsPrepared = 0;
    std::uint32_t domGuestDraws = 0;
    std::uint32_t domGpuCanvasItems = 0;
    std::uint32_t domCpuCanvasItems = 0;
    std::uint32_t domCanvasImports = 0;
    std::uint32_t draws = 0;
    std::uint64_t triangles = 0;
    std::uint32_t renderPasses = 0;
    std::uint32_t computeDispatches = 0;
    std::uint32_t pipelineBinds = 0;
    float physicsMs = 0.0f;
    std::uint32_t physicsSteps = 0;
    std::uint32_t physicsBodies = 0;
    std::uint32_t physicsActiveBodies = 0;
    // Main-loop, entity and UI-toolkit figures: other products fill them, the player leaves 0.
    float simMs = 0.0f;
    float loopPhysicsMs = 0.0f;
    float renderMs = 0.0f;
    float waitMs = 0.0f;
    float uiMs = 0.0f;
    std::uint16_t steps = 0;
    std::uint32_t entities = 0;
    float uiBuildMs = 0.0f;
    float uiRasterMs = 0.0f;
    std::uint32_t guestFrames = 0;
    std::uint8_t guestFrameFlag = 0;
    // Monotonic counters; valid only when countersValid.
    std::uint64_t presentCount = 0;
    std::uint64_t sessionFrameCount = 0;
    bool countersValid = false;
    bool gameSessionActive = false;
    float streamQueuedOps = 0.0f;
    float streamEncodedOps = 0.0f;
    float streamRetainedMb = 0.0f;
    float streamSocketMb = 0.0f;
    float streamDrainMbps = 0.0f;
    float streamBridgeMs = 0.0f;
    float streamBridgeRateMb = 0.0f;
    float streamBridgeLagMs = 0.0f;
    // JavaScript time is not judged this frame.
    std::uint8_t jsExcluded = 0;
    std::uint32_t feeds = 0;
    // Feeds the platform refuses to measure.
    std::uint32_t unavailableFeeds = 0;
};

static_assert(std::is_trivially_copyable_v<PerfOverlayFrameSample>);

} // namespace tovarin::perf_overlay
