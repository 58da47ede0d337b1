/*
 * Keeps operation counters by name, one map per thread, and copies them into rows on request.
 * Reports and resets therefore see only the calling thread's counters.
 */
#include "tovarin/jolt_binding/OperationTelemetry.h"

#include "os/Switches.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace tovarin::jolt_binding {
namespace {

// Entries are never removed, so a counter's address holds for the life of its thread.
std::map<std::string, OperationCounter, std::less<>>& counters() {
    thread_local std::map<std::string, OperationCounter, std::less<>> instance;
    return instance;
}

} // namespace

bool detail::joltTelemetrySwitch(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool joltOperationTelemetryEnabled() {
    // Read on the first call only; changing the switch later has no effect in a running process.
    static const bool enabled = detail::joltTelemetrySwitch(::os::readSwitch("TOVARIN_JOLT_TELEMETRY_LOG"));
    return enabled;
}

OperationCounter& detail::operationCounterAlways(std::string_view name) {
    auto& map = counters();
    // The transparent comparator allows lookup by string_view, so a string is built only for a new
    // name.
    auto found = map.find(name);
    if (found == map.end())
        found = map.emplace(std::string(name), OperationCounter{}).first;
    return found->second;
}

std::vector<JoltOperationTelemetry> joltOperationTelemetry() {
    std::vector<JoltOperationTelemetry> rows;
    for (const auto& [name, counter] : counters()) {
        if (counter.calls != 0)
            rows.push_back({name, counter.calls, counter.selfNanoseconds, counter.workNanoseconds,
                            counter.transitionNanoseconds});
    }
    return rows;
}

void resetJoltOperationTelemetry() {
    // Zeroed in place and not erased, so references handed out earlier stay valid.
    for (auto& [name, counter] : counters())
        counter = OperationCounter{};
}

} // namespace tovarin::jolt_binding
