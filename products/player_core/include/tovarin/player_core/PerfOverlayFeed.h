#pragma once

// Turns the game host's per-frame figures into the performance overlay's frame sample, and reads
// the overlay's start-up switches from the environment. Main thread only (the shell's render step).

#include "tovarin/dom_compositor/DomCompositorFrameStats.h"
#include "tovarin/game_host/VadiDadiFramePerfSample.h"
#include "tovarin/perf_overlay/PerfOverlayFrameSample.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

class PerfOverlayFeed {
public:
    // One overlay sample from one host sample and the DOM compositor's statistics. The physics
    // figures are differences from the previous call's totals; the first call of a run of samples
    // with physics figures only seeds them. The presentation counters are left zero and invalid.
    [[nodiscard]] perf_overlay::PerfOverlayFrameSample note(const game_host::VadiDadiFramePerfSample& host,
                                                            const dom_compositor::DomCompositorFrameStats& dom);

private:
    std::uint64_t previousPhysicsNs_ = 0; // world-step plus character-advance nanoseconds
    std::uint64_t previousWorldSteps_ = 0;
    bool hasPreviousPhysics_ = false;
};

// `TOVARIN_PERF_OVERLAY`, trimmed of spaces and tabs and lower-cased, is "1", "true", "yes" or "on".
[[nodiscard]] bool perfOverlayEnabledByDefault();
// `TOVARIN_PERF_OVERLAY_MODE`, trimmed and lower-cased: "dot", "mini" or "full"; anything else
// leaves the overlay's own default.
[[nodiscard]] std::optional<perf_overlay::PerfOverlayMode> perfOverlayInitialMode();
// Drops spaces, tabs, carriage returns and line feeds at both ends.
[[nodiscard]] std::string trim(std::string_view text);

} // namespace tovarin::player_core
