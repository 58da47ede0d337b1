#pragma once

// The process-wide engine platform: V8's default platform with one addition, a per-isolate wake
// callable that runs whenever a foreground task is posted for that isolate (and again when a
// delayed one falls due), so that a realm's owner thread sleeping in its event loop comes back and
// pumps the isolate.
//
// The class subclasses v8::Platform, so its virtual members are defined in ForegroundPlatform.cpp,
// which is compiled without RTTI; files with RTTI may call the non-virtual members.

#include <functional>
#include <memory>
#include <v8-platform.h>

namespace v8 {
class Isolate;
}

namespace tovarin::js_runtime::v8_engine {

class ForegroundPlatform final : public v8::Platform {
public:
    struct State;

    // Wraps a new default platform: engine-chosen worker pool, no idle tasks, no in-process stack
    // dumping, the default tracing controller.
    ForegroundPlatform();
    // Wraps `inner`, which must have been made by v8::platform::NewDefaultPlatform (pump and
    // detach use its message loop and shutdown notification).
    explicit ForegroundPlatform(std::unique_ptr<v8::Platform> inner);
    ~ForegroundPlatform() override;
    ForegroundPlatform(const ForegroundPlatform&) = delete;
    ForegroundPlatform& operator=(const ForegroundPlatform&) = delete;

    // Installs or replaces the isolate's wake callable. Any thread. The callable runs on the posting
    // thread (or an engine worker for delayed tasks) with the isolate's wake lock held: it must be
    // cheap, must not block and must not post to the same isolate or call attach or detach.
    void attach(v8::Isolate* isolate, std::function<void()> wake);
    // Forgets the isolate's wake callable and tells the engine platform the isolate is shutting
    // down. Runners handed out earlier keep posting into the engine's queue but wake nobody.
    void detach(v8::Isolate* isolate);
    // Owner thread of the isolate: runs at most one due foreground task without waiting; true when
    // one ran.
    bool pump(v8::Isolate* isolate);

    // v8::Platform, forwarded to the wrapped platform except GetForegroundTaskRunner.
    v8::PageAllocator* GetPageAllocator() override;
    v8::ZoneBackingAllocator* GetZoneBackingAllocator() override;
    void OnCriticalMemoryPressure() override;
    bool OnCriticalMemoryPressure(size_t length) override;
    int NumberOfWorkerThreads() override;
    std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate* isolate) override;
    void CallOnWorkerThread(std::unique_ptr<v8::Task> task) override;
    void CallBlockingTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override;
    void CallLowPriorityTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override;
    void CallDelayedOnWorkerThread(std::unique_ptr<v8::Task> task, double delayInSeconds) override;
    bool IdleTasksEnabled(v8::Isolate* isolate) override;
    std::unique_ptr<v8::JobHandle> PostJob(v8::TaskPriority priority,
                                           std::unique_ptr<v8::JobTask> jobTask) override;
    double MonotonicallyIncreasingTime() override;
    double CurrentClockTimeMillis() override;
    StackTracePrinter GetStackTracePrinter() override;
    v8::TracingController* GetTracingController() override;
    void DumpWithoutCrashing() override;
    v8::HighAllocationThroughputObserver* GetHighAllocationThroughputObserver() override;

private:
    std::unique_ptr<State> state_;
};

// The process-wide platform. The first call (thread-safe, once per process) initialises ICU with
// its built-in data, sets the engine flags, creates the platform and initialises the engine with
// it; every call returns the same pointer. The platform lives until process exit.
ForegroundPlatform* sharedPlatform();

// The flag strings handed to the engine before it initialises, one call each, in this order.
inline constexpr const char* kEngineFlagStrings[] = {
    "--expose-gc", "--enable-sharedarraybuffer-per-context --wasm-max-mem-pages=16384",
    // A hot loop's optimized entry compiles on a compiler thread while the loop runs on; on the
    // main thread it stalls the frame for the whole compile (several ms for a query loop).
    "--concurrent-osr",
    // Measured, not set: --interrupt-budget=16384, --always-sparkplug, --no-write-protect-code-memory.
};

} // namespace tovarin::js_runtime::v8_engine
