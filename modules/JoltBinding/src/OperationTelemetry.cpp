#include "tovarin/jolt_binding/OperationTelemetry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tovarin::jolt_binding {
namespace {

struct Operations {
    std::mutex mutex;
    std::vector<JoltOperationTelemetry> records;
};

Operations& operations() {
    static Operations instance;
    return instance;
}

} // namespace

bool detail::joltTelemetrySwitch(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool joltOperationTelemetryEnabled() {
    static const bool enabled = detail::joltTelemetrySwitch(std::getenv("TOVARIN_JOLT_TELEMETRY_LOG"));
    return enabled;
}

std::vector<JoltOperationTelemetry> joltOperationTelemetry() {
    Operations& o = operations();
    const std::lock_guard lock(o.mutex);
    return o.records;
}

void resetJoltOperationTelemetry() {
    Operations& o = operations();
    const std::lock_guard lock(o.mutex);
    o.records.clear();
}

namespace {

// With the mutex held.
JoltOperationTelemetry& recordOf(Operations& o, std::string_view operation) {
    for (JoltOperationTelemetry& existing : o.records) {
        if (existing.name == operation)
            return existing;
    }
    JoltOperationTelemetry& record = o.records.emplace_back();
    record.name = std::string(operation);
    return record;
}

} // namespace

void detail::recordJoltTransitionAlways(std::string_view operation, std::uint64_t transitionNanoseconds) {
    Operations& o = operations();
    const std::lock_guard lock(o.mutex);
    recordOf(o, operation).transitionNanoseconds += transitionNanoseconds;
}

void detail::recordJoltOperationAlways(std::string_view operation, std::uint64_t totalNanoseconds,
                                       std::uint64_t workNanoseconds, std::uint64_t transitionNanoseconds) {
    Operations& o = operations();
    const std::lock_guard lock(o.mutex);
    JoltOperationTelemetry* record = &recordOf(o, operation);
    ++record->calls;
    record->totalNanoseconds += totalNanoseconds;
    record->workNanoseconds += workNanoseconds;
    record->transitionNanoseconds += transitionNanoseconds;
}

void detail::recordJoltOperation(std::string_view operation, std::uint64_t totalNanoseconds,
                                 std::uint64_t workNanoseconds, std::uint64_t transitionNanoseconds) {
    if (joltOperationTelemetryEnabled()) {
        recordJoltOperationAlways(operation, totalNanoseconds, workNanoseconds, transitionNanoseconds);
    }
}

} // namespace tovarin::jolt_binding
