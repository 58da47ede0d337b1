#pragma once

// The game host: runs one installed game bundle on the owner thread through its lifecycle and
// drives its host frames. Owner thread only.
//
// FIXME: Only the surface the shell reads exists: a host stays installed, asks for no frames,
// offers no failure screen or system menu, and keeps its input to itself (the activity detector
// sees every event). The realm, frame phases and failure handling arrive with the host core.

#include "tovarin/dom_compositor/DomCompositorFrameStats.h"
#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/InputActivityDetector.h"

#include "os/InputEvents.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tovarin::game_host {

enum class VadiDadiState : std::uint8_t {
    Installed = 0,
    Preparing = 1,
    Booting = 2,
    Running = 3,
    Failed = 4,
    Stopping = 5,
    Stopped = 6,
};

// Which realm incarnation a host runs; changes on every boot and restart.
struct VadiDadiGeneration {
    std::uint64_t instance = 0;
    std::uint64_t generation = 0;

    friend bool operator==(const VadiDadiGeneration&, const VadiDadiGeneration&) = default;
};

// Window pixels.
struct HostRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

class VadiDadi {
public:
    VadiDadi();
    ~VadiDadi();
    VadiDadi(const VadiDadi&) = delete;
    VadiDadi& operator=(const VadiDadi&) = delete;

    [[nodiscard]] VadiDadiState state() const;
    [[nodiscard]] FrameDemand frameDemand() const;
    [[nodiscard]] std::optional<VadiDadiGeneration> generation() const;
    [[nodiscard]] bool gpvPhaseTraceEnabled() const;
    [[nodiscard]] bool systemMenuOpen() const;
    [[nodiscard]] std::optional<HostRect> failureRestartButton() const;
    // A press on the failure screen; true when consumed.
    [[nodiscard]] bool handleFailurePointerDown(double x, double y);
    [[nodiscard]] dom_compositor::DomCompositorFrameStats latestDomStats() const;
    // Latest completed GPU busy time and span of the host's frames (milliseconds).
    [[nodiscard]] std::optional<float> latestGpuBusyMs() const;
    [[nodiscard]] std::optional<float> latestGpuSpanMs() const;

    void routeInput(const os::InputEvent& event);
    void windowPointerLeft(const os::WindowPointerLeftEvent& event);
    // When the user last gave input that counted as activity.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> lastInputActivity() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::game_host
