// Compiled with -fno-rtti: subclasses v8::Task and v8::IdleTask.

#include "EngineTestSupport.h"

#include "engine/v8/ForegroundPlatform.h"

#include <v8.h>

namespace tovarin::js_runtime::test {
namespace {

class CountingTask final : public v8::Task {
public:
    explicit CountingTask(std::atomic<int>& runs) : runs_(runs) {}
    void Run() override { ++runs_; }

private:
    std::atomic<int>& runs_;
};

class CountingIdleTask final : public v8::IdleTask {
public:
    explicit CountingIdleTask(std::atomic<int>& runs) : runs_(runs) {}
    // The deadline is ignored, as adding one to a counter needs no time budget.
    void Run(double /*deadlineInSeconds*/) override { ++runs_; }

private:
    std::atomic<int>& runs_;
};

// Gives the allocator an owner that a function-local static can hold.
struct BareIsolate {
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator{v8::ArrayBuffer::Allocator::NewDefaultAllocator()};
};

} // namespace

// Defined here so that the header needs no V8 type beyond the forward-declared isolate.
struct ForegroundRunnerHandle::Impl {
    std::shared_ptr<v8::TaskRunner> runner;
};

ForegroundRunnerHandle::ForegroundRunnerHandle(v8::Isolate* isolate) : impl_(std::make_unique<Impl>()) {
    // Fetched once and shared by all posts of this handle, so they go to the same runner.
    impl_->runner = v8_engine::sharedPlatform()->GetForegroundTaskRunner(isolate);
}

// Defaulted here, where Impl is complete; unique_ptr cannot delete the incomplete type that the
// header shows.
ForegroundRunnerHandle::~ForegroundRunnerHandle() = default;

void ForegroundRunnerHandle::post(std::atomic<int>& runs) {
    impl_->runner->PostTask(std::make_unique<CountingTask>(runs));
}

void ForegroundRunnerHandle::postNonNestable(std::atomic<int>& runs) {
    impl_->runner->PostNonNestableTask(std::make_unique<CountingTask>(runs));
}

void ForegroundRunnerHandle::postDelayed(std::atomic<int>& runs, double delaySeconds) {
    impl_->runner->PostDelayedTask(std::make_unique<CountingTask>(runs), delaySeconds);
}

void ForegroundRunnerHandle::postIdle(std::atomic<int>& runs) {
    impl_->runner->PostIdleTask(std::make_unique<CountingIdleTask>(runs));
}

bool ForegroundRunnerHandle::idleTasksEnabled() const {
    return impl_->runner->IdleTasksEnabled();
}

bool ForegroundRunnerHandle::nonNestableTasksEnabled() const {
    return impl_->runner->NonNestableTasksEnabled();
}

v8::Isolate* newBareIsolate() {
    // Called for its effect: V8 needs its platform in place before an isolate is created.
    v8_engine::sharedPlatform();
    // One allocator per process is enough for these short-lived isolates.
    static BareIsolate shared;
    v8::Isolate::CreateParams params;
    // The isolate gets a bare pointer, so the allocator must outlive it; the static lasts until
    // the process ends.
    params.array_buffer_allocator = shared.allocator.get();
    return v8::Isolate::New(params);
}

void disposeBareIsolate(v8::Isolate* isolate) {
    // Detached first, while the pointer still names a live isolate; after Dispose() the address
    // could be given to another one.
    v8_engine::sharedPlatform()->detach(isolate);
    isolate->Dispose();
}

} // namespace tovarin::js_runtime::test
