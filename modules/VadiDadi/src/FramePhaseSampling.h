#pragma once

// Frame-phase sampling of a game host: per presented frame, a perf sample for the shell's overlay
// and a window of frame timings logged every 5 s of frame time; the GPU busy split and per-pass GPU
// timings beside it. Owner thread only.

#include "VadiDadiImpl.h"

namespace tovarin::game_host {

class FramePhaseSampler {
public:
    // Throws std::logic_error when an executable module provider breaks the metric contract.
    VadiDadiFramePerfSample record(VadiDadiState state, GuestRealmProvider* provider, const PresentSequenceAudit& audit,
                                   const VadiDadiFramePhaseSample& sample);
    // The snapshot taken on entering Running: the first Running frame already has deltas.
    void setBaseline(const GuestTelemetrySnapshot& snapshot);

    std::optional<float> takeGpuBusyDeltaMs();
    void accumulateGpuQueueSplit(float aggregateBusyMs, float presentMs);
    void reportPassGpuTimings(GuestRealmProvider* provider);
    [[nodiscard]] std::optional<float> latestGpuBusyMs() const { return latestGpuBusyMs_; }

private:
    struct Window {
        std::uint64_t frames = 0;
        double frameMsTotal = 0.0;
        float minFrameMs = std::numeric_limits<float>::infinity();
        float maxFrameMs = 0.0f;
        double pump = 0, jsSelf = 0, jsNative = 0, jsNativeGpu = 0, jsNativeDom = 0, jsNativePhysics = 0,
               jsNativeUnbucketed = 0, compose = 0, settle = 0, domBuild = 0, encode = 0, present = 0, gpuBusy = 0,
               gpuSpan = 0, other = 0;
        std::uint64_t calls = 0, callsGpu = 0, callsDom = 0, callsPhysics = 0, callsUnbucketed = 0, openFrames = 0;
        std::uint64_t youngMs = 0, youngCount = 0, draws = 0, fullMs = 0, fullCount = 0, fullStallMs = 0;
        std::uint64_t gpuBuffer = 0, gpuTexture = 0, objectsLive = 0, objectsHighWater = 0, objectsCapacity = 0,
                      objectsCollected = 0, heap = 0;
        std::array<std::uint64_t, 18> pipeline{};
        bool guestMetricsComplete = true;
        bool moduleLabelsCaptured = false;
        std::vector<ExecutableModuleMetric> modules;
    };

    void resetWindow() { window_ = Window{}; }
    void logWindow(GuestRealmProvider* provider, const PresentSequenceAudit& audit);

    Window window_;
    GuestTelemetrySnapshot previous_;
    std::optional<std::chrono::steady_clock::time_point> lastBudgetWarning_;

    bool busyBaselineSet_ = false;
    double busyBaselineSeconds_ = 0.0;
    std::optional<float> latestGpuBusyMs_;
    std::vector<double> queueBaselineSeconds_;
    std::vector<float> queueBusyDeltaMs_;
    std::vector<double> queueBusyTotalsMs_;
    double aggregateBusyTotalMs_ = 0.0;
    double presentTotalMs_ = 0.0;
    std::uint64_t splitFrames_ = 0;
    std::uint64_t passFrames_ = 0;
    std::optional<std::chrono::steady_clock::time_point> passWindowStart_;
    std::vector<GuestWorkerQueueTelemetry> workers_;
};

// TOVARIN_SCENE_BUDGET_FPS: the leading decimal integer when in 1 to 1000, else 60.
[[nodiscard]] int sceneBudgetTargetFps(const char* text);
// TOVARIN_GAME_GPU_PASS_TIMERS: unset and exactly "0" are off, anything else on.
[[nodiscard]] bool passGpuTimersSetting(const char* text);

} // namespace tovarin::game_host
