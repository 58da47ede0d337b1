#pragma once

// The timings of one main-loop iteration, in milliseconds. The base application's loop fills the
// update, physics and frame times; whoever renders fills the render, wait and present times.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tovarin::perf_metrics {

struct FrameMetrics {
    float frameMs = 0.0f;     // iteration start to the end of its render step (steady clock)
    float simMs = 0.0f;       // update plus post-update, less the time moved to the UI
    float physicsMs = 0.0f;   // all fixed steps of the iteration together
    float renderMs = 0.0f;    // garbage step before rendering to the end of the submission
    float waitMs = 0.0f;      // frame acquire plus the present (or its deferral)
    float uiMs = 0.0f;        // UI tick when it worked, post-render, and re-attributed update time
    float gpuMs = 0.0f;       // not written by the loop; free for a renderer that measures the GPU
    float idleMs = 0.0f;      // not written by the loop; free for a shell that sleeps between frames
    float presentMs = 0.0f;   // acquire plus submission plus present
    std::uint16_t physicsSteps = 0;
};

inline constexpr std::size_t kFrameMetricsHistorySize = 512;

// The last frames, written at `count % kFrameMetricsHistorySize`.
struct FrameMetricsHistory {
    const std::array<FrameMetrics, kFrameMetricsHistorySize>& frames;
    std::uint64_t count = 0;
};

} // namespace tovarin::perf_metrics
