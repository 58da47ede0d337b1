#pragma once

// What the shell asks of one host frame and what it learns from it, and the presentation fence
// the supervisor holds during a launch handoff.

#include "tovarin/game_host/VadiDadiFramePerfSample.h"
#include "tovarin/game_host/VadiDadiTypes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tovarin::game_host {

enum class FrameDemand : std::uint8_t {
    Continuous = 0, // the host wants frames now
    Idle = 1,       // the host needs no frame
};

// Vetoes presents of a session that lost the screen to another one. Any thread.
class ConsolePresentationFence {
public:
    struct Token {
        std::uint64_t generation = 0;
        bool open = false;
    };

    std::uint64_t suspend();
    bool resume(std::uint64_t generation);
    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] Token capture() const;
    [[nodiscard]] bool isCurrent(const Token& token) const;
    std::optional<bool> performIfCurrent(const Token& token, const std::function<bool()>& fn);

private:
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    bool suspended_ = false;
};

struct ConsoleFrameRequest {
    bool presentWanted = false;  // the swapchain is usable and presenting is not suppressed
    bool forcePresent = false;   // compose and present even without a presentable change
    double requestStamp = 0.0;
    bool handoff = false;
    bool handoffRequiresRunning = false;
    double displayIntervalMs = 0.0; // filled only while the frame-phase trace runs
    std::shared_ptr<ConsolePresentationFence> fence;
    std::optional<ConsolePresentationFence::Token> fenceToken;
};

struct ConsoleFrameOutcome {
    bool hostActive = false;
    bool frameEnded = false;
    bool guestFrameAdopted = false;
    bool guestFramePresented = false;
    bool displayListChanged = false;
    std::optional<std::uint64_t> domRevision;
    bool coversViewport = false;
    bool presented = false;
    bool presentedNow = false;
    bool layersPresented = false;
    bool frameAcquireFailed = false;
    // Nothing changed since the frame on screen: no image was acquired and nothing presented.
    bool unchangedFrameSkipped = false;
    bool phaseSampleRecorded = false;
    FrameDemand frameDemand = FrameDemand::Continuous;
    std::optional<std::chrono::steady_clock::time_point> nextFrameAt;
    VadiDadiState hostState = VadiDadiState::Installed;
    FramePhaseStats stats;
    std::uint64_t guestServiceCount = 0;
    float deferredFlushMs = 0.0f;
    float beginFrameMs = 0.0f;
    float recordMs = 0.0f;
    float endFrameMs = 0.0f;
    float completeHostFrameMs = 0.0f;
    float presentMs = 0.0f;
    float totalPhaseMs = 0.0f;
    float sampleIntervalMs = 0.0f;
    // Filled by the session layers.
    bool startupContentReady = false;
    VadiDadiFramePerfSample perfSample;
    bool perfSampleValid = false;
    float acquireMs = 0.0f;
    float swapchainRecreateMs = 0.0f;
    float hostFrameMs = 0.0f;
};

// One surface present as the frame policy performed it.
struct ConsoleSurfacePresentCall {
    std::uint64_t presentSequence = 0;
    std::uint64_t graphicsRecoveryGeneration = 0;
    bool graphicsRecoveryFrame = false;
    double requestStamp = 0.0;
    std::chrono::steady_clock::time_point stagedAt;
    std::uint64_t inputSequence = 0;
    double inputTimestampMs = 0.0;
    bool layered = false;
    bool deferred = false;
    // The present shows a new frame of the game: a new guest GPU frame, a changed document, or an
    // animation frame the game ran since the last present that showed one.
    bool gameFrame = false;
};

// The per-frame phase timings the frame policy hands the host once per presented frame.
struct VadiDadiFramePhaseSample {
    std::array<std::uint8_t, 7> phaseFlags{};
    float frameMs = 0.0f;
    float pumpMs = 0.0f;
    float composeMs = 0.0f;
    float settleMs = 0.0f;
    float domBuildMs = 0.0f;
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
    std::uint32_t jsNativeCallsGpu = 0;
    std::uint32_t jsNativeCallsDom = 0;
    std::uint32_t jsNativeCallsPhysics = 0;
    std::uint32_t jsNativeCallsUnbucketed = 0;
    std::uint32_t jsNativeOpenFrames = 0;
    std::uint32_t guestServiceCount = 0;
    std::uint8_t guestFramePresented = 0;
    std::uint8_t guestSelfClocked = 0;
};

} // namespace tovarin::game_host
