#pragma once

// The WebGPU and physics bindings' call summaries, written every 300 host-clocked guest frames when
// TOVARIN_WEBGPU_TELEMETRY_LOG or TOVARIN_JOLT_TELEMETRY_LOG is "1". Owner thread.

#include "tovarin/webgpu/WebGpuBinding.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovarin::game_host {

// On exactly for "1".
[[nodiscard]] bool telemetryLogSwitch(const char* value);
// The process's switch, read once.
[[nodiscard]] bool webGpuTelemetryLogEnabled();

class WebGpuTelemetryLog {
public:
    explicit WebGpuTelemetryLog(bool enabled) : enabled_(enabled) {}
    // Counts one frame; on every 300th writes the line and returns it.
    std::optional<std::string> frameEnded(const webgpu::WebGpuBinding& binding);

private:
    bool enabled_;
    std::uint64_t frames_ = 0;
};

// The physics summary: the binding's counters are reset on the first frame seen, so the counts are
// the provider's own.
class JoltTelemetryLog {
public:
    explicit JoltTelemetryLog(bool enabled) : enabled_(enabled) {}
    std::optional<std::string> frameEnded();

private:
    bool enabled_;
    std::uint64_t frames_ = 0;
};

} // namespace tovarin::game_host
