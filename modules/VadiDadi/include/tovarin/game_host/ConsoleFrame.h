#pragma once

// What the shell asks of one host frame and what it learns from it.

#include "tovarin/game_host/VadiDadiFramePerfSample.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tovarin::game_host {

enum class FrameDemand : std::uint8_t {
    Continuous = 0, // the host wants frames now
    Idle = 1,       // the host needs no frame
};

struct ConsoleFrameRequest {
    bool presentationPossible = false;  // window shown, system awake, swapchain usable
    bool presentationRequested = false; // present even without new content
    float displayPeriodMs = 0.0f;       // 0 when the frame-phase trace is off
};

struct ConsoleFrameOutcome {
    bool frameRendered = false;          // a host frame was composed and submitted
    bool framePresented = false;         // a surface was presented, a deferred one included
    bool renderedFramePresented = false; // this call's frame reached the surface
    bool startupContentReady = false;    // the guest's content is presentable
    bool acquisitionFailed = false;      // no swapchain image could be acquired
    VadiDadiFramePerfSample perfSample;
    bool perfSampleValid = false;
    FrameDemand frameDemand = FrameDemand::Continuous;
    std::optional<std::chrono::steady_clock::time_point> nextWakeAt;
    // Host-frame timings (milliseconds).
    float acquireMs = 0.0f;
    float recordMs = 0.0f;
    float swapchainRecreateMs = 0.0f;
    float hostFrameMs = 0.0f;
};

// One surface present as the frame policy performed it.
struct ConsoleSurfacePresentCall {
    bool presented = false; // a fresh frame reached the surface
};

} // namespace tovarin::game_host
