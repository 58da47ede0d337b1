/*
 * Turns raw host, compositor and physics figures into one sample for the performance overlay, and
 * reads the switches that decide whether and how the overlay first appears. Each call to note
 * copies the figures, converts bytes to MiB, and sets one bit per group of values that the sources
 * marked as present. Physics is the part that depends on earlier calls: its totals only grow, so
 * note keeps the last ones and reports the difference, which means samples must be passed in frame
 * order.
 */
#include "tovarin/player_core/PerfOverlayFeed.h"

#include "os/Switches.h"
#include "tovarin/jolt_binding/PhysicsTelemetry.h"

#include <chrono>
#include <cstdlib>

namespace tovarin::player_core {
namespace {

namespace bit = perf_overlay::metric_bit;

constexpr double kBytesToMiB = 1.0 / (1024.0 * 1024.0);

// Byte counts are unsigned 64-bit; converting through double keeps values of 2^63 and up positive.
float mib(std::uint64_t bytes) { return static_cast<float>(static_cast<double>(bytes) * kBytesToMiB); }

// Rates arrive as doubles (bytes per second) and are truncated to whole bytes first.
float mibFromRate(double bytesPerSecond) {
    // The test against zero also turns NaN and negative rates into 0, since converting those to an
    // unsigned integer is undefined. For example, 1572864.9 bytes per second becomes 1572864,
    // which mib turns into 1.5.
    const std::uint64_t whole = bytesPerSecond > 0.0 ? static_cast<std::uint64_t>(bytesPerSecond) : 0;
    return mib(whole);
}

// Only A to Z change, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The result is a view into the caller's text, so that text must outlive it. Blank or empty input
// gives an empty view.
std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    // Both positions are inclusive, hence the added 1: for "  on " first is 2 and last is 3,
    // giving length 2.
    return text.substr(first, last - first + 1);
}

} // namespace

perf_overlay::PerfOverlayFrameSample PerfOverlayFeed::note(const game_host::VadiDadiFramePerfSample& host,
                                                           const dom_compositor::DomCompositorFrameStats& dom) {
    perf_overlay::PerfOverlayFrameSample out;
    // These two bits are set for every sample; the others depend on flags tested below.
    std::uint32_t available = bit::kFrame | bit::kCompose;

    // Physics: differences between consecutive samples that both carry physics figures.
    if (host.hasPhysics) {
        const jolt_binding::PhysicsTelemetry totals = jolt_binding::physicsTelemetry();
        const std::uint64_t total = totals.worldStepNanoseconds + totals.characterAdvanceNanoseconds;
        const std::uint64_t steps = totals.worldStepCalls;
        // A difference needs an earlier reading, so the first sample with physics just stores the
        // totals and leaves kPhysics unset. Later, totals of 5,000,000 and then 7,500,000 ns give
        // 2.5 ms. The comparison matters because an unsigned subtraction below zero would wrap to
        // a huge value.
        if (hasPreviousPhysics_) {
            // Totals that went backwards give 0 for this frame and reseed.
            out.physicsMs = total >= previousPhysicsNs_
                              ? static_cast<float>(static_cast<double>(total - previousPhysicsNs_) / 1'000'000.0)
                              : 0.0f;
            out.physicsSteps =
                steps >= previousWorldSteps_ ? static_cast<std::uint32_t>(steps - previousWorldSteps_) : 0;
            available |= bit::kPhysics;
        }
        previousPhysicsNs_ = total;
        previousWorldSteps_ = steps;
        // Body counts are current values, not differences, so they are filled in even on the
        // sample that only seeds the totals.
        out.physicsBodies = totals.bodyCount;
        out.physicsActiveBodies = totals.activeBodyCount;
    }
    // Must follow the block above, which needs the flag of the previous sample. A sample without
    // physics clears it, so the next one with physics seeds again instead of reporting several
    // frames of work as one.
    hasPreviousPhysics_ = host.hasPhysics;

    out.frameMs = host.frameMs;
    out.jsMs = host.jsMs;
    // Clamped at zero for samples whose native time exceeds the script total: 8 ms with 9 ms
    // native gives 0, not -1.
    out.jsSelfMs = host.jsMs - host.jsNativeMs > 0.0f ? host.jsMs - host.jsNativeMs : 0.0f;
    out.jsNativeMs = host.jsNativeMs;
    out.jsNativeGpuMs = host.jsNativeGpuMs;
    out.jsNativeDomMs = host.jsNativeDomMs;
    out.jsNativePhysicsMs = host.jsNativePhysicsMs;
    out.jsNativeUnbucketedMs = host.jsNativeUnbucketedMs;
    out.jsNativeCalls = host.jsNativeCalls;
    out.composeMs = host.composeMs;
    out.encodeMs = host.encodeMs;
    out.presentMs = host.presentMs;
    out.gpuBusyMs = host.gpuBusyMs;
    out.gpuSpanMs = host.gpuSpanMs;
    out.gcYoungWord = host.gcWords[0];
    out.gcYoungMs = host.gcWords[1];
    out.gcFullWord = host.gcWords[2];
    out.gcFullMs = host.gcWords[3];
    out.jsHeapMb = mib(host.jsHeapBytes);
    out.guestProcessIdentity[0] = host.webContentProcessIdentity[0];
    out.guestProcessIdentity[1] = host.webContentProcessIdentity[1];
    out.guestCpuSeconds = host.webContentProcessCpuMs;
    out.guestResidentMb = mib(host.webContentProcessMemoryBytes);
    out.guestSampleTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              host.webContentProcessSampledAt.time_since_epoch())
                              .count();
    out.gpuMemBuffersMb = mib(host.gpuBufferBytes);
    out.gpuMemTexturesMb = mib(host.gpuTextureBytes);

    out.htmlBuildMs = dom.prepareMs;
    out.htmlRasterMs = dom.textRasterMs;
    out.htmlUploadMs = dom.uploadMs;
    out.htmlPassRecordMs = dom.passRecordMs;
    out.htmlMs = dom.totalMs;
    out.htmlGpuMs = dom.gpuMs;
    out.domItems = dom.displayItems;
    out.domDrawsPrepared = dom.drawsPrepared;
    out.domGuestDraws = dom.guestDraws;
    out.domGpuCanvasItems = dom.gpuCanvasItems;
    out.domCpuCanvasItems = dom.cpuCanvasItems;
    out.domCanvasImports = dom.canvasImports;

    // Counts keep their low 32 bits; triangles stay 64-bit.
    out.draws = static_cast<std::uint32_t>(host.drawCount);
    out.triangles = host.triangleCount;
    out.renderPasses = static_cast<std::uint32_t>(host.renderPassCount);
    out.computeDispatches = static_cast<std::uint32_t>(host.computeDispatchCount);
    out.pipelineBinds = static_cast<std::uint32_t>(host.pipelineBindCount);

    out.guestFrames = host.guestServiceCount;
    out.guestFrameFlag = host.guestFramePresented ? 1 : 0;

    out.streamQueuedOps = static_cast<float>(static_cast<double>(host.streamQueuedOps));
    out.streamEncodedOps = static_cast<float>(static_cast<double>(host.streamEncodedOps));
    out.streamRetainedMb = mib(host.streamRetainedBytes);
    out.streamSocketMb = mib(host.streamSocketBufferedBytes);
    out.streamDrainMbps = mibFromRate(host.streamDrainBytesPerSecond);
    out.streamBridgeMs = static_cast<float>(host.streamBridgeMs);
    out.streamBridgeRateMb = mibFromRate(host.streamBridgeBytesPerSecond);
    // The mean lag per measurement: a sum of 30 ms over 4 measurements gives 7.5. A count of zero
    // gives 0 instead of a division by zero.
    out.streamBridgeLagMs = host.streamBridgeLagCount == 0
                              ? 0.0f
                              : static_cast<float>(host.streamBridgeLagSumMs /
                                                   static_cast<double>(host.streamBridgeLagCount));
    out.jsExcluded = host.guestSelfClocked ? 1 : 0;

    // The values above were copied whether or not their source had them, so a reader must test
    // these bits to tell a real zero from a missing figure.
    if (host.hasJsTiming) available |= bit::kJs;
    if (host.hasGpuCounters) available |= bit::kGpuCounters;
    if (host.hasGpuMemory) available |= bit::kGpuMemory;
    if (host.hasDomStats) available |= bit::kDom;
    if (host.hasGpuTiming) available |= bit::kGpuTiming;
    if (host.hasHostExtra) available |= bit::kGuestStream;
    if (host.hasStreamQueue) available |= bit::kStreamQueue;
    if (host.hasJsNativeTiming) available |= bit::kJsNative;
    if (host.hasStreamSocket) available |= bit::kStreamSocket;
    if (host.hasStreamBridge) available |= bit::kStreamBridge;
    if (host.hasStreamBridgeLag) available |= bit::kStreamBridgeLag;
    if (host.hasStreamEncodedOps) available |= bit::kStreamEncodedOps;
    if (dom.gpuMsValid) available |= bit::kHtmlGpu;
    if (host.hasGc) available |= bit::kGc;
    if (host.hasFullGc) available |= bit::kGcFull;
    if (host.hasJsHeap) available |= bit::kJsHeap;
    if (host.hasWebContentProcess) available |= bit::kWebContentProcess;
    out.feeds = available;
    out.unavailableFeeds = host.hasWebContentProcessDetail ? bit::kWebContentProcess : 0;
    return out;
}

bool perfOverlayEnabledByDefault() {
    const char* value = ::os::readSwitch("TOVARIN_PERF_OVERLAY");
    if (value == nullptr) {
        return false;
    }
    // Only spaces and tabs are trimmed here: "1\n" stays off.
    const std::string word = lowerAscii(std::string(trimSpacesAndTabs(value)));
    return word == "1" || word == "true" || word == "yes" || word == "on";
}

// An unset switch and an unknown word both give nullopt, leaving the choice of mode to the caller.
// Line ends are trimmed here too, so "Mini\r\n" selects Mini.
std::optional<perf_overlay::PerfOverlayMode> perfOverlayInitialMode() {
    const char* value = ::os::readSwitch("TOVARIN_PERF_OVERLAY_MODE");
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string word = lowerAscii(trim(value));
    if (word == "dot") return perf_overlay::PerfOverlayMode::Dot;
    if (word == "mini") return perf_overlay::PerfOverlayMode::Mini;
    if (word == "full") return perf_overlay::PerfOverlayMode::Full;
    return std::nullopt;
}

// Returns its own string, so the result may outlive the input. Text made up of blanks gives an
// empty string.
std::string trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace tovarin::player_core
