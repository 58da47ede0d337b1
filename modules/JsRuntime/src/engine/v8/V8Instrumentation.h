#pragma once

// The JSI instrumentation of one engine runtime: heap figures and collection on request.

#include <jsi/instrumentation.h>

namespace tovarin::js_runtime::v8_engine {

class V8JsiRuntime;

class V8Instrumentation final : public facebook::jsi::Instrumentation {
public:
    explicit V8Instrumentation(V8JsiRuntime& runtime) : runtime_(&runtime) {}

    std::string getRecordedGCStats() override { return {}; }
    std::unordered_map<std::string, int64_t> getHeapInfo(bool includeExpensive) override;
    void collectGarbage(std::string cause) override;
    // Allocations' stacks land in the next heap snapshot's trace tree; no stats updates are sent.
    void startTrackingHeapObjectStackTraces(
        std::function<void(uint64_t, std::chrono::microseconds, std::vector<HeapStatsUpdate>)>) override;
    void stopTrackingHeapObjectStackTraces() override;
    void startHeapSampling(size_t) override {}
    void stopHeapSampling(std::ostream&) override {}
    void createSnapshotToFile(const std::string& path, const HeapSnapshotOptions& options) override;
    void createSnapshotToStream(std::ostream& os, const HeapSnapshotOptions& options) override;
    std::string flushAndDisableBridgeTrafficTrace() override { return {}; }
    void writeBasicBlockProfileTraceToFile(const std::string&) const override {}
    void dumpOpcodeStats(std::ostream&) const override {}
    void dumpProfilerSymbolsToFile(const std::string&) const override {}

private:
    V8JsiRuntime* runtime_;
};

} // namespace tovarin::js_runtime::v8_engine
