#pragma once

// The WebGPU binding's call summary, written every 300 host-clocked guest frames when
// TOVARIN_WEBGPU_TELEMETRY_LOG is "1". Owner thread.
//
// FIXME: The physics binding's summary joins it when the physics binding counts its operations.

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

} // namespace tovarin::game_host
