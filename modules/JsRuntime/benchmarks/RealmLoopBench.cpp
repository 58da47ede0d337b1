// The realm's event loop under load: one frame pump over many due timers and queued completions,
// and the latency from a settlement on another thread to the script callback it unblocks (through
// a promise resolver, and through the completion port alone). The latency loops poll a flag set by
// a native function, so that a poll evaluates nothing.

#include "LoopTestSupport.h"

#include "tovarin/js_runtime/EventLoopWait.h"
#include "tovarin/js_runtime/Promise.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tovarin::js_runtime {
namespace {

using Clock = std::chrono::steady_clock;
using test::LoopTestRuntime;
using test::rawEval;
using test::rootEval;

// One persistent thread that runs the jobs handed to it, in order.
class OtherThread {
public:
    OtherThread()
        : thread_([this](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              while (!stop.stop_requested()) {
                  changed_.wait(lock, stop, [this] { return static_cast<bool>(job_); });
                  if (job_) {
                      auto job = std::exchange(job_, nullptr);
                      lock.unlock();
                      job();
                      lock.lock();
                  }
              }
          }) {}

    void run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        changed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::function<void()> job_;
    std::jthread thread_;
};

RealmOptions roomyOptions(std::uint64_t items) {
    RealmOptions options;
    options.nativeTaskLimit = items + 1;
    options.timerLimit = items + 1;
    options.microtaskLimit = items + 1;
    return options;
}

// Per iteration: `timers` zero-delay timers and `completions` completions queued, then one pump
// that runs all of them (only the pump is timed).
void BM_FramePumpTimersAndCompletions(benchmark::State& state) {
    const auto timers = static_cast<std::uint64_t>(state.range(0));
    const auto completions = static_cast<std::uint64_t>(state.range(1));
    LoopTestRuntime runtime;
    auto realm = runtime.realm(roomyOptions(std::max(timers, completions)));
    const ValueHandle schedule =
        rootEval(*realm, "globalThis.ran = 0; (n) => { for (let i = 0; i < n; ++i) setTimeout(() => { ++ran; }, 0); }");
    const CompletionPort port = realm->completionPort();
    const RealmGeneration generation = realm->generation();
    std::uint64_t ran = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const NativeValue count[] = {NativeValue(static_cast<double>(timers))};
        realm->callDiscardingResult(schedule, count);
        for (std::uint64_t i = 0; i < completions; ++i) {
            (void)port.post(generation, [&ran](Realm&) { ++ran; });
        }
        state.ResumeTiming();
        const FramePumpResult result = realm->pumpFrame();
        benchmark::DoNotOptimize(result);
        if (result.timerCallbacks != timers || result.mailboxCompletions != completions) {
            state.SkipWithError("the pump left work behind");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (timers + completions)));
}
BENCHMARK(BM_FramePumpTimersAndCompletions)
    ->Args({100, 100})
    ->Args({1000, 1000})
    ->Args({1000, 0})
    ->Args({0, 1000})
    ->Unit(benchmark::kMicrosecond);

// A native function that notes its call in `done`: the latency loops poll a C++ flag, so nothing
// is evaluated (or logged) per poll.
ValueHandle doneMarker(Realm& realm, bool& done) {
    return realm.createFunction("markDone", 0, [&done](const CallFrame&) {
        done = true;
        return NativeValue();
    });
}

// Manual time: from the settlement on another thread until the owner, woken from its event-loop
// wait, has run the promise's `then` callback in a pump.
void BM_CrossThreadResolveToPromiseCallback(benchmark::State& state) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    bool done = false;
    const ValueHandle attach = rootEval(*realm, "(p, markDone) => { p.then(() => { markDone(); }); }");
    const ValueHandle marker = doneMarker(*realm, done);
    OtherThread other;
    for (auto _ : state) {
        Promise promise = realm->createPromise();
        const NativeValue arguments[] = {NativeValue(promise.value), NativeValue(marker)};
        realm->callDiscardingResult(attach, arguments);
        done = false;
        Clock::time_point posted;
        other.run([&posted, resolver = promise.resolver] {
            posted = Clock::now();
            (void)resolver.resolve(1);
        });
        while (!done) {
            (void)realm->waitForEventLoopWork({});
            (void)realm->pumpFrame();
        }
        const auto finished = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(finished - posted).count());
    }
}
BENCHMARK(BM_CrossThreadResolveToPromiseCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same road without the promise: a completion posted on another thread that calls a script
// function.
void BM_CrossThreadCompletionToScriptCallback(benchmark::State& state) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    bool done = false;
    const ValueHandle marker = doneMarker(*realm, done);
    const ValueHandle callback = rootEval(*realm, "(markDone) => () => { markDone(); }");
    const NativeValue markerArgument[] = {NativeValue(marker)};
    const ValueHandle bound = realm->call(callback, markerArgument);
    const CompletionPort port = realm->completionPort();
    const RealmGeneration generation = realm->generation();
    OtherThread other;
    for (auto _ : state) {
        done = false;
        Clock::time_point posted;
        other.run([&] {
            posted = Clock::now();
            (void)port.post(generation, [&bound](Realm& r) { r.callDiscardingResult(bound, {}); });
        });
        while (!done) {
            (void)realm->waitForEventLoopWork({});
            (void)realm->pumpFrame();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - posted).count());
    }
}
BENCHMARK(BM_CrossThreadCompletionToScriptCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tovarin::js_runtime

BENCHMARK_MAIN();
