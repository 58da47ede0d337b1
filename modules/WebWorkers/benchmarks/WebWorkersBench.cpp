// Workers, streams and compression throughput: postMessage round trips to a worker (a small
// object, and a transferred 16 MB buffer), 256 MB through a TransformStream, and a gzip round trip
// of 64 MB. benchmarks/node_peer.mjs measures the same on Node's worker_threads and web streams.
// BM_RoundTrips10000 runs benchmarks/round-trips.js, the page script whose Chromium figures
// benchmarks/chromium_peer.mjs prints.

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"
#include "tovarin/worker_binding/WorkerHostModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>

namespace {

using namespace tovarin;

// A message with a truthy `buffer` goes back with that buffer in the transfer list, so its storage
// moves both ways instead of being copied. Anything else is cloned back. The `e.data &&` test
// keeps a null message from throwing on the property read.
constexpr std::string_view kEcho = R"(onmessage = (e) => {
  if (e.data && e.data.buffer) postMessage({ buffer: e.data.buffer }, [e.data.buffer]);
  else postMessage(e.data);
};)";

// The echo worker of round-trips.js, read from the page script once it has been evaluated.
std::mutex pageEchoMutex;
// Written on the benchmark's thread and read by resolve(), which the worker module may also call
// on worker threads, so both sides hold pageEchoMutex.
std::string pageEcho;

// Matches the two names exactly; any other URL gives nullopt. It uses no Host state, so it can
// serve every Host and whichever thread asks.
std::optional<worker_binding::ResolvedWorker> resolve(std::string_view url) {
    std::string source;
    if (url == "echo.js") {
        source = std::string(kEcho);
    } else if (url == "page-echo.js") {
        // The lock covers only the copy. The worker then owns its source, and a later assignment
        // to pageEcho cannot change it.
        std::lock_guard lock(pageEchoMutex);
        source = pageEcho;
    } else {
        return std::nullopt;
    }
    worker_binding::ResolvedWorker resolved;
    resolved.entry = worker_host::WorkerEntrySource{std::move(source), std::string(url)};
    resolved.limits = worker_binding::defaultWorkerControlLimits();
    // Events come first because their internals are lent to modules installed after them, and
    // compression builds on the global TransformStream, so it follows streams. The kind must be
    // Dedicated: the globalSetup function below returns an empty handle in other realms, and
    // messages would have no delivery function.
    resolved.hostModules = {std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::Dedicated),
                            std::make_shared<web_streams::WebStreamsHostModule>(),
                            std::make_shared<web_streams::WebCompressionHostModule>()};
    resolved.globalSetup = web_events::workerMessageDelivery;
    return resolved;
}

// The parent side of one benchmark run. The finish() callback captures `this`, so a Host must stay
// at one address for as long as its realm lives.
struct Host {
    Host() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<web_streams::WebStreamsHostModule>());
        runtime->registerHostModule(std::make_shared<web_streams::WebCompressionHostModule>());
        // 64 is the number of messages per task; 0 would throw std::invalid_argument.
        runtime->registerHostModule(worker_binding::makeWorkerHostModule(resolve, 64));
        realm = runtime->createRealm(js_runtime::RealmOptions{});
        // `finish()` ends the current iteration without a global read per loop turn.
        realm->setGlobal("finish", realm->createFunction("finish", 0, [this](const js_runtime::CallFrame&) {
            done = true;
            return js_runtime::NativeValue();
        }));
    }
    // Runs the loop until script calls finish().
    void runUntilDone() {
        // No stop is ever requested on this source, so the wait ends through event loop work and
        // the loop through finish().
        std::stop_source never;
        // Tested before the first wait, so a finish() called synchronously by the script costs no
        // turn. Callers must therefore clear `done` before calling into script; clearing it
        // afterwards could lose that signal and leave the loop waiting.
        while (!done) {
            ++turns;
            if (!realm->hasReadyNativeCompletions()) {
                (void)realm->waitForEventLoopWork(never.get_token());
            }
            (void)realm->pumpFrame();
        }
    }
    // Declared before `realm`: members are destroyed in reverse order, so the realm goes while its
    // runtime still exists.
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    bool done = false;
    std::uint64_t turns = 0; // loop turns, reported per iteration
};

// The worker is created once, outside the timed loop, but nothing waits for it to come up, so any
// startup still pending falls into the first iteration.
void BM_WorkerRoundTripSmallObject(benchmark::State& state) {
    Host host;
    (void)host.realm->evaluate(R"(
        globalThis.w = new Worker('echo.js');
        w.onmessage = () => { finish(); };
        globalThis.message = { id: 1, name: 'ping', values: [1, 2, 3] };)", "bench.js");
    // Evaluates to a function handle, so an iteration pays for a call and not for compiling the
    // source again.
    const js_runtime::ValueHandle post = host.realm->evaluate("(function () { w.postMessage(message); })", "post.js");
    for (auto _ : state) {
        host.done = false;
        host.realm->callDiscardingResult(post, {});
        host.runUntilDone();
    }
    // kAvgIterations divides the total by the iteration count: 30 turns over 10 iterations report
    // 3.
    state.counters["turns"] = benchmark::Counter(static_cast<double>(host.turns), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WorkerRoundTripSmallObject)->Unit(benchmark::kMicrosecond);

// Posting detaches the parent's buffer. The handler stores the returned one in the global before
// it calls finish(), so the next iteration again has 16,777,216 bytes to send.
void BM_WorkerRoundTripTransfer16MB(benchmark::State& state) {
    Host host;
    (void)host.realm->evaluate(R"(
        globalThis.buffer = new ArrayBuffer(16 << 20);
        globalThis.w = new Worker('echo.js');
        w.onmessage = (e) => { buffer = e.data.buffer; finish(); };)", "bench.js");
    const js_runtime::ValueHandle post =
        host.realm->evaluate("(function () { w.postMessage({ buffer }, [buffer]); })", "post.js");
    for (auto _ : state) {
        host.done = false;
        host.realm->callDiscardingResult(post, {});
        host.runUntilDone();
    }
}
BENCHMARK(BM_WorkerRoundTripTransfer16MB)->Unit(benchmark::kMicrosecond);

// One iteration: 10,000 round trips of round-trips.js (kind 0: a 1 KB object, 1: a transferred
// 1 MB buffer); the time is the script's own measurement.
void BM_RoundTrips10000(benchmark::State& state) {
    Host host;
    std::ifstream file(TOVARIN_ROUND_TRIPS_SCRIPT);
    std::ostringstream text;
    text << file.rdbuf();
    (void)host.realm->evaluate(text.str(), "round-trips.js");
    {
        std::lock_guard lock(pageEchoMutex);
        // Must be filled before `run` is first called, since creating 'page-echo.js' makes
        // resolve() read it.
        pageEcho = host.realm->toString(host.realm->global("echoWorkerSource"));
    }
    // Both outcomes set `elapsed` and then call finish(), so a rejected promise ends the loop too,
    // with -1 as its mark.
    const js_runtime::ValueHandle run = host.realm->evaluate(R"((function (kind) {
        roundTrips(() => new Worker('page-echo.js'), kind, 10000).then((ms) => { globalThis.elapsed = ms; finish(); },
                                                                      (e) => { globalThis.elapsed = -1; finish(); });
    }))", "run.js");
    const std::array<js_runtime::NativeValue, 1> kind{js_runtime::NativeValue(state.range(0) == 0 ? "object" : "transfer")};
    for (auto _ : state) {
        host.done = false;
        host.realm->callDiscardingResult(run, kind);
        host.runUntilDone();
        const double ms = host.realm->number(host.realm->global("elapsed"));
        if (ms < 0) {
            state.SkipWithError("round trips failed");
            return;
        }
        // Manual time is in seconds: a script result of 2500 ms is recorded as 2.5, which is 250
        // microseconds for each of the 10,000 trips.
        state.SetIterationTime(ms / 1000.0);
    }
}
// One iteration already holds 10,000 trips, so the spread comes from the five repetitions, over
// which min and max are taken.
BENCHMARK(BM_RoundTrips10000)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

// For scale: one pump of an idle realm, and one completion posted and run, on the parent realm.
void BM_IdlePump(benchmark::State& state) {
    Host host;
    for (auto _ : state) {
        (void)host.realm->pumpFrame();
    }
}
BENCHMARK(BM_IdlePump)->Unit(benchmark::kMicrosecond);

void BM_CompletionPostAndPump(benchmark::State& state) {
    Host host;
    const js_runtime::CompletionPort port = host.realm->completionPort();
    // Captured by reference in each posted completion, so it has to outlive the pump that runs
    // them.
    int ran = 0;
    for (auto _ : state) {
        (void)port.post(host.realm->generation(), [&ran](js_runtime::Realm&) { ++ran; });
        (void)host.realm->pumpFrame();
    }
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_CompletionPostAndPump)->Unit(benchmark::kMicrosecond);

// For scale: one guarded property read on the parent realm (what each envelope field costs).
void BM_GuardedPropertyRead(benchmark::State& state) {
    Host host;
    const js_runtime::ValueHandle object = host.realm->evaluate("({ kind: 0 })", "object.js");
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.realm->property(object, "kind"));
    }
}
BENCHMARK(BM_GuardedPropertyRead)->Unit(benchmark::kMicrosecond);

// 268,435,456 bytes are 4,096 chunks of 65,536, so `sent` lands exactly on `total`. The same chunk
// object is enqueued every time, which leaves stream overhead as the main cost and not allocation.
void BM_TransformStream256MB(benchmark::State& state) {
    Host host;
    const js_runtime::ValueHandle run = host.realm->evaluate(R"((function () {
        const chunk = new Uint8Array(65536);
        let sent = 0;
        const total = 256 << 20;
        let received = 0;
        new ReadableStream({ pull(c) { if (sent >= total) { c.close(); return; } c.enqueue(chunk); sent += chunk.length; } })
          .pipeThrough(new TransformStream({ transform(x, c) { c.enqueue(x); } }))
          .pipeTo(new WritableStream({ write(x) { received += x.length; } }))
          .then(() => { if (received !== total) throw new Error('short'); finish(); });
    }))", "bench.js");
    for (auto _ : state) {
        host.done = false;
        host.realm->callDiscardingResult(run, {});
        host.runUntilDone();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (256 << 20));
}
BENCHMARK(BM_TransformStream256MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The chunk pattern is deterministic and keeps values within 0 to 63: index 1 gives 30, index 2
// gives 60. Two bits of each byte are thus always zero, which leaves gzip something to compress.
void BM_GzipRoundTrip64MB(benchmark::State& state) {
    Host host;
    const js_runtime::ValueHandle run = host.realm->evaluate(R"((function () {
        const chunk = new Uint8Array(65536);
        for (let i = 0; i < chunk.length; i++) chunk[i] = (i * 2654435761 >>> 24) & 0x3f;
        let sent = 0;
        const total = 64 << 20;
        let received = 0;
        new ReadableStream({ pull(c) { if (sent >= total) { c.close(); return; } c.enqueue(chunk); sent += chunk.length; } })
          .pipeThrough(new CompressionStream('gzip'))
          .pipeThrough(new DecompressionStream('gzip'))
          .pipeTo(new WritableStream({ write(x) { received += x.length; } }))
          .then(() => { if (received !== total) throw new Error('short'); finish(); });
    }))", "bench.js");
    for (auto _ : state) {
        host.done = false;
        host.realm->callDiscardingResult(run, {});
        host.runUntilDone();
    }
    // Counts the uncompressed input once per iteration, although each byte passes through both the
    // compressor and the decompressor.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_GzipRoundTrip64MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
