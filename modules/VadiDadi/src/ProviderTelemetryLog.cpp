/*
 * Logs usage counters of the WebGPU and Jolt bindings, one line for every 300 counted frames. Each
 * frameEnded is meant to be called once per frame; it returns the line it logged, or nothing when
 * logging is off or the frame is not due.
 */
#include "tovarin/game_host/ProviderTelemetryLog.h"

#include "os/Switches.h"
#include "tovarin/jolt_binding/OperationTelemetry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <spdlog/spdlog.h>
#include <vector>

namespace tovarin::game_host {

// Only the exact text "1" switches logging on; "true", "01" and null leave it off.
bool telemetryLogSwitch(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool webGpuTelemetryLogEnabled() {
    // The switch is read on the first call and kept for the life of the process.
    static const bool enabled = telemetryLogSwitch(::os::readSwitch("TOVARIN_WEBGPU_TELEMETRY_LOG"));
    return enabled;
}

std::optional<std::string> WebGpuTelemetryLog::frameEnded(const webgpu::WebGpuBinding& binding) {
    // While disabled, the short circuit also stops the frame count. Enabled, it reports at 300,
    // 600 and so on.
    if (!enabled_ || ++frames_ % 300 != 0) {
        return std::nullopt;
    }
    std::vector<webgpu::WebGpuOperationTelemetry> operations = binding.telemetry();
    // Busiest first; operations with equal counts keep the binding's order.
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

std::optional<std::string> JoltTelemetryLog::frameEnded() {
    if (!enabled_) {
        return std::nullopt;
    }
    // Drops what was counted before the end of the first frame, such as startup work. Nothing here
    // resets the counters again, so each report shows running totals.
    if (frames_ == 0) {
        jolt_binding::resetJoltOperationTelemetry();
    }
    if (++frames_ % 300 != 0) {
        return std::nullopt;
    }
    std::vector<jolt_binding::JoltOperationTelemetry> operations = jolt_binding::joltOperationTelemetry();
    std::ranges::stable_sort(operations,
                             [](const auto& a, const auto& b) { return a.totalNanoseconds > b.totalNanoseconds; });
    std::string list;
    std::uint64_t calls = 0;
    for (const jolt_binding::JoltOperationTelemetry& operation : operations) {
        // Whole microseconds, rounded down: 1999 ns prints as 1us.
        list += fmt::format(" {}={} ({}us,work={}us,transition={}us)", operation.name, operation.calls,
                            operation.totalNanoseconds / 1000, operation.workNanoseconds / 1000,
                            operation.transitionNanoseconds / 1000);
        calls += operation.calls;
    }
    std::string line = fmt::format("jolt binding telemetry | frames={} totalCalls={} |{}", frames_, calls, list);
    spdlog::info("{}", line);
    return line;
}

} // namespace tovarin::game_host
