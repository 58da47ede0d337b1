#include "tovarin/game_host/ProviderTelemetryLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <spdlog/spdlog.h>
#include <vector>

namespace tovarin::game_host {

bool telemetryLogSwitch(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool webGpuTelemetryLogEnabled() {
    static const bool enabled = telemetryLogSwitch(std::getenv("TOVARIN_WEBGPU_TELEMETRY_LOG"));
    return enabled;
}

std::optional<std::string> WebGpuTelemetryLog::frameEnded(const webgpu::WebGpuBinding& binding) {
    if (!enabled_ || ++frames_ % 300 != 0) {
        return std::nullopt;
    }
    std::vector<webgpu::WebGpuOperationTelemetry> operations = binding.operationTelemetry();
    std::ranges::stable_sort(operations, [](const auto& a, const auto& b) { return a.calls > b.calls; });
    std::string list;
    for (const webgpu::WebGpuOperationTelemetry& operation : operations) {
        list += fmt::format(" {}={} ({}B)", operation.name, operation.calls, operation.bytes);
    }
    std::string line = fmt::format("webgpu binding telemetry | frames={} totalCalls={} |{}", frames_,
                                   binding.operationCallCount(), list);
    spdlog::info("{}", line);
    return line;
}

} // namespace tovarin::game_host
