// Compiled with -fno-rtti: subclasses v8::Platform, v8::TaskRunner and v8::Task.

#include "engine/v8/ForegroundPlatform.h"

#include <libplatform/libplatform.h>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <v8-initialization.h>

namespace tovarin::js_runtime::v8_engine {
namespace {

struct WakeState {
    std::mutex mutex;
    std::function<void()> wake; // empty when none is attached
};

// Calls the wake callable of `state` if one is installed, with the state's lock held.
void callWake(WakeState& state) {
    std::lock_guard lock(state.mutex);
    if (state.wake) {
        state.wake();
    }
}

// Runs on an engine worker thread when a delayed foreground task falls due. It holds the state only
// weakly: once every runner of the isolate is gone there is nobody left to wake.
class DelayedWake final : public v8::Task {
public:
    explicit DelayedWake(std::weak_ptr<WakeState> state) : state_(std::move(state)) {}

    void Run() override {
        if (const std::shared_ptr<WakeState> state = state_.lock()) {
            callWake(*state);
        }
    }

private:
    std::weak_ptr<WakeState> state_;
};

class ForegroundRunner final : public v8::TaskRunner {
public:
    ForegroundRunner(std::shared_ptr<v8::TaskRunner> innerRunner, std::shared_ptr<WakeState> wakeState,
                     v8::Platform* innerPlatform)
        : innerRunner_(std::move(innerRunner)), wakeState_(std::move(wakeState)),
          innerPlatform_(innerPlatform) {}

    bool IdleTasksEnabled() override { return false; }
    bool NonNestableTasksEnabled() const override { return true; }
    bool NonNestableDelayedTasksEnabled() const override { return true; }

    void PostTask(std::unique_ptr<v8::Task> task) override {
        innerRunner_->PostTask(std::move(task));
        callWake(*wakeState_);
    }

    void PostNonNestableTask(std::unique_ptr<v8::Task> task) override {
        innerRunner_->PostNonNestableTask(std::move(task));
        callWake(*wakeState_);
    }

    // The engine's queue holds the task until it is due; nothing is woken now. A worker-thread task
    // with the same delay wakes the loop then, so the host needs no timer of its own.
    void PostDelayedTask(std::unique_ptr<v8::Task> task, double delayInSeconds) override {
        innerRunner_->PostDelayedTask(std::move(task), delayInSeconds);
        scheduleDelayedWake(delayInSeconds);
    }

    void PostNonNestableDelayedTask(std::unique_ptr<v8::Task> task, double delayInSeconds) override {
        innerRunner_->PostNonNestableDelayedTask(std::move(task), delayInSeconds);
        scheduleDelayedWake(delayInSeconds);
    }

    // Idle tasks are not supported: the task is dropped.
    void PostIdleTask(std::unique_ptr<v8::IdleTask> /*task*/) override {}

private:
    void scheduleDelayedWake(double delayInSeconds) {
        innerPlatform_->CallDelayedOnWorkerThread(std::make_unique<DelayedWake>(wakeState_), delayInSeconds);
    }

    std::shared_ptr<v8::TaskRunner> innerRunner_;
    std::shared_ptr<WakeState> wakeState_;
    v8::Platform* innerPlatform_;
};

// Owns the shared platform for the life of the process and shuts the engine down at exit.
struct PlatformOwner {
    explicit PlatformOwner(ForegroundPlatform* platform) : platform(platform) {}
    ~PlatformOwner() {
        v8::V8::Dispose();
        v8::V8::DisposePlatform();
        delete platform;
    }
    PlatformOwner(const PlatformOwner&) = delete;
    PlatformOwner& operator=(const PlatformOwner&) = delete;
    ForegroundPlatform* platform;
};

ForegroundPlatform* initialiseSharedPlatform() {
    // libnode links the system ICU with its data built in, so there is no data file to name.
    if (!v8::V8::InitializeICU()) {
        throw std::runtime_error("V8 could not initialise ICU");
    }
    for (const char* flags : kEngineFlagStrings) {
        v8::V8::SetFlagsFromString(flags);
    }
    static PlatformOwner owner(new ForegroundPlatform());
    v8::V8::InitializePlatform(owner.platform);
    // The inline Initialize() also checks our build configuration against the library's.
    if (!v8::V8::Initialize()) {
        throw std::runtime_error("V8 failed to initialise");
    }
    return owner.platform;
}

} // namespace

struct ForegroundPlatform::State {
    std::unique_ptr<v8::Platform> inner;
    std::mutex mutex;
    std::unordered_map<v8::Isolate*, std::shared_ptr<WakeState>> wakeStates;

    // With `mutex` held.
    std::shared_ptr<WakeState>& wakeStateFor(v8::Isolate* isolate) {
        std::shared_ptr<WakeState>& entry = wakeStates[isolate];
        if (!entry) {
            entry = std::make_shared<WakeState>();
        }
        return entry;
    }
};

ForegroundPlatform::ForegroundPlatform()
    : ForegroundPlatform(v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                                          v8::platform::InProcessStackDumping::kDisabled,
                                                          nullptr)) {}

ForegroundPlatform::ForegroundPlatform(std::unique_ptr<v8::Platform> inner)
    : state_(std::make_unique<State>()) {
    if (!inner) {
        throw std::invalid_argument("ForegroundPlatform needs a platform to wrap");
    }
    state_->inner = std::move(inner);
}

// The isolate map goes first, then the wrapped platform.
ForegroundPlatform::~ForegroundPlatform() {
    state_->wakeStates.clear();
    state_->inner.reset();
}

void ForegroundPlatform::attach(v8::Isolate* isolate, std::function<void()> wake) {
    std::lock_guard platformLock(state_->mutex);
    WakeState& entry = *state_->wakeStateFor(isolate);
    std::lock_guard stateLock(entry.mutex);
    // The previous callable is destroyed here, with both locks held.
    std::swap(entry.wake, wake);
    wake = nullptr;
}

void ForegroundPlatform::detach(v8::Isolate* isolate) {
    {
        std::lock_guard platformLock(state_->mutex);
        const auto found = state_->wakeStates.find(isolate);
        if (found != state_->wakeStates.end()) {
            std::shared_ptr<WakeState> entry = std::move(found->second);
            state_->wakeStates.erase(found);
            std::lock_guard stateLock(entry->mutex);
            entry->wake = nullptr;
        }
    }
    v8::platform::NotifyIsolateShutdown(state_->inner.get(), isolate);
}

bool ForegroundPlatform::pump(v8::Isolate* isolate) {
    return v8::platform::PumpMessageLoop(state_->inner.get(), isolate,
                                         v8::platform::MessageLoopBehavior::kDoNotWait);
}

std::shared_ptr<v8::TaskRunner> ForegroundPlatform::GetForegroundTaskRunner(v8::Isolate* isolate) {
    std::lock_guard platformLock(state_->mutex);
    // Made here too, so that a runner handed out before attach wakes once attach installs a callable.
    std::shared_ptr<WakeState> wakeState = state_->wakeStateFor(isolate);
    return std::make_shared<ForegroundRunner>(state_->inner->GetForegroundTaskRunner(isolate),
                                              std::move(wakeState), state_->inner.get());
}

v8::PageAllocator* ForegroundPlatform::GetPageAllocator() {
    return state_->inner->GetPageAllocator();
}
v8::ZoneBackingAllocator* ForegroundPlatform::GetZoneBackingAllocator() {
    return state_->inner->GetZoneBackingAllocator();
}
void ForegroundPlatform::OnCriticalMemoryPressure() {
    state_->inner->OnCriticalMemoryPressure();
}
bool ForegroundPlatform::OnCriticalMemoryPressure(size_t length) {
    return state_->inner->OnCriticalMemoryPressure(length);
}
int ForegroundPlatform::NumberOfWorkerThreads() {
    return state_->inner->NumberOfWorkerThreads();
}
void ForegroundPlatform::CallOnWorkerThread(std::unique_ptr<v8::Task> task) {
    state_->inner->CallOnWorkerThread(std::move(task));
}
void ForegroundPlatform::CallBlockingTaskOnWorkerThread(std::unique_ptr<v8::Task> task) {
    state_->inner->CallBlockingTaskOnWorkerThread(std::move(task));
}
void ForegroundPlatform::CallLowPriorityTaskOnWorkerThread(std::unique_ptr<v8::Task> task) {
    state_->inner->CallLowPriorityTaskOnWorkerThread(std::move(task));
}
void ForegroundPlatform::CallDelayedOnWorkerThread(std::unique_ptr<v8::Task> task, double delayInSeconds) {
    state_->inner->CallDelayedOnWorkerThread(std::move(task), delayInSeconds);
}
bool ForegroundPlatform::IdleTasksEnabled(v8::Isolate* isolate) {
    return state_->inner->IdleTasksEnabled(isolate);
}
std::unique_ptr<v8::JobHandle> ForegroundPlatform::PostJob(v8::TaskPriority priority,
                                                           std::unique_ptr<v8::JobTask> jobTask) {
    return state_->inner->PostJob(priority, std::move(jobTask));
}
double ForegroundPlatform::MonotonicallyIncreasingTime() {
    return state_->inner->MonotonicallyIncreasingTime();
}
double ForegroundPlatform::CurrentClockTimeMillis() {
    return state_->inner->CurrentClockTimeMillis();
}
v8::Platform::StackTracePrinter ForegroundPlatform::GetStackTracePrinter() {
    return state_->inner->GetStackTracePrinter();
}
v8::TracingController* ForegroundPlatform::GetTracingController() {
    return state_->inner->GetTracingController();
}
void ForegroundPlatform::DumpWithoutCrashing() {
    state_->inner->DumpWithoutCrashing();
}
v8::HighAllocationThroughputObserver* ForegroundPlatform::GetHighAllocationThroughputObserver() {
    return state_->inner->GetHighAllocationThroughputObserver();
}

ForegroundPlatform* sharedPlatform() {
    static ForegroundPlatform* const platform = initialiseSharedPlatform();
    return platform;
}

} // namespace tovarin::js_runtime::v8_engine
