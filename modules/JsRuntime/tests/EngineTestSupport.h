#pragma once

// Helpers for the engine tests. EngineTestSupport.cpp is compiled without RTTI because it
// subclasses v8::Task; what crosses this header is plain data.

#include <atomic>
#include <memory>

namespace v8 {
class Isolate;
}

namespace tovarin::js_runtime::test {

// A foreground task runner of the shared platform for one isolate, as the engine would obtain it.
class ForegroundRunnerHandle {
public:
    explicit ForegroundRunnerHandle(v8::Isolate* isolate);
    ~ForegroundRunnerHandle();
    ForegroundRunnerHandle(const ForegroundRunnerHandle&) = delete;
    ForegroundRunnerHandle& operator=(const ForegroundRunnerHandle&) = delete;

    // Each posted task adds one to `runs` when it runs; `runs` must outlive the task.
    void post(std::atomic<int>& runs);
    void postNonNestable(std::atomic<int>& runs);
    void postDelayed(std::atomic<int>& runs, double delaySeconds);
    void postIdle(std::atomic<int>& runs);
    bool idleTasksEnabled() const;
    bool nonNestableTasksEnabled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An isolate of its own on the shared platform, for platform tests that need no runtime.
v8::Isolate* newBareIsolate();
// Detaches it from the shared platform and disposes it.
void disposeBareIsolate(v8::Isolate* isolate);

} // namespace tovarin::js_runtime::test
