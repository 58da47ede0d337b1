#pragma once

// One frame's figures for the performance overlay. The overlay shows a metric for a frame when the
// metric's mask shares a bit with the sample's availableMask; PerfOverlayMetricBit names the bits.
// Times are milliseconds, sizes MiB, unless a name says otherwise.

#include <chrono>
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
inline constexpr std::uint32_t kGpuTiming = 0x800;      // "gpu", "gpuIdle"
inline constexpr std::uint32_t kHostExtra = 0x2000;     // no metric of its own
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
    float frame = 0.0f;
    float js = 0.0f;
    float jsSelf = 0.0f;
    float jsNative = 0.0f;
    float jsNativeGpu = 0.0f;
    float jsNativeDom = 0.0f;
    float jsNativePhysics = 0.0f;
    float jsNativeUnbucketed = 0.0f;
    std::uint32_t jsNativeCalls = 0;
    float compose = 0.0f;
    float encode = 0.0f;
    float present = 0.0f;
    float gpu = 0.0f;
    float gpuSpan = 0.0f;
    // Collector words in host order; [1] is "gc" and [3] is "gcFull".
    std::uint64_t gcWords[4] = {};
    float jsHeap = 0.0f; // MiB
    std::uint64_t webContentProcessIdentity[2] = {};
    double webContentCpuMs = 0.0;
    float webContentMemory = 0.0f; // MiB
    std::chrono::steady_clock::time_point webContentSampledAt{};
    float gpuMemBuffers = 0.0f;  // MiB
    float gpuMemTextures = 0.0f; // MiB
    float htmlBuild = 0.0f;
    float htmlRaster = 0.0f;
    float htmlUpload = 0.0f;
    float htmlPassRecord = 0.0f;
    float html = 0.0f;
    float htmlGpu = 0.0f;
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
    float physics = 0.0f;
    std::uint32_t physicsSteps = 0;
    std::uint32_t physicsBodies = 0;
    std::uint32_t physicsActiveBodies = 0;
    // Main-loop, entity and UI-toolkit figures: other products fill them, the player leaves 0.
    float sim = 0.0f;
    float loopPhysics = 0.0f;
    float render = 0.0f;
    float wait = 0.0f;
    float ui = 0.0f;
    std::uint16_t steps = 0;
    std::uint32_t entities = 0;
    float uiBuild = 0.0f;
    float uiRaster = 0.0f;
    std::uint32_t guestServiceCount = 0;
    bool guestFramePresented = false;
    // Presentation counters; valid only when presentationCountersValid.
    std::uint64_t surfacePresentationCount = 0;
    std::uint64_t presentNotificationCount = 0;
    bool presentationCountersValid = false;
    bool gameSessionActive = false;
    float streamQueuedOps = 0.0f;
    float streamEncodedOps = 0.0f;
    float streamRetained = 0.0f;   // MiB
    float streamSocket = 0.0f;     // MiB
    float streamDrain = 0.0f;      // MiB per second
    float streamBridge = 0.0f;
    float streamBridgeRate = 0.0f; // MiB per second
    float streamBridgeLag = 0.0f;  // mean per lag sample
    bool guestSelfClocked = false;
    std::uint32_t availableMask = 0;
    // Bit 24: the host's second web content process flag.
    std::uint32_t secondMask = 0;
};

static_assert(std::is_trivially_copyable_v<PerfOverlayFrameSample>);

} // namespace tovarin::perf_overlay
