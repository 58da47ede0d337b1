// What a WebGL call costs on the realm thread before the dispatch does any work: scalar, list and
// object calls through the generated binding over a dispatch that does nothing, beside a plain
// native function that reads the same arguments.
// Not a test: run by hand (--benchmark_repetitions=9 gives medians and ranges).

#include "generated/RecordingDispatch.h"

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/generated/WebGlGenerated.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tovarin;

// The script loop makes this many calls per benchmark iteration, which spreads the cost of
// entering the script once over 1000 calls.
constexpr int kCallsPerIteration = 1000;

// Members are declared in dependency order: the realm comes from the runtime, and the binding is
// built on a reference to the realm.
struct Setup {
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm;
    std::unique_ptr<webgl::generated::WebGlGenerated> binding;

    Setup() {
        js_runtime::RealmOptions options;
        options.name = "webgl-bench";
        options.watchdogTimeout = std::chrono::milliseconds(60'000);
        realm = runtime.createRealm(options);
        binding = std::make_unique<webgl::generated::WebGlGenerated>(*realm);
        binding->install();
        realm->setGlobal("gl", js_runtime::NativeValue(binding->createContext(std::make_shared<webgl::generated::test::NullDispatch>())));
        realm->setGlobal("peer", js_runtime::NativeValue(realm->createFunction("peer", 2, [](const js_runtime::CallFrame& f) {
            // DoNotOptimize keeps both argument reads in the build, since their results are
            // otherwise unused.
            benchmark::DoNotOptimize(f.argument(0).kind());
            benchmark::DoNotOptimize(f.argument(1).toNumber());
            return js_runtime::NativeValue();
        })));
    }
    // The binding refers to the realm, so it must go first; the runtime outlives both as the first
    // member.
    ~Setup() {
        binding.reset();
        realm.reset();
    }
    void run(benchmark::State& state, const char* body) {
        // The body is pasted into the loop, so "peer(loc, 1);" runs n times per call of the
        // function. The arrays and the buffer are made once per call, outside that loop, and add a
        // small share to every benchmark, the native peer included.
        const js_runtime::ValueHandle loop = realm->evaluate(
            std::string("(n) => { const loc = null, list = new Float32Array(16), plain = Array.from(list);"
                        " const buffer = gl.createBuffer(); for (let i = 0; i < n; i++) { ") + body + " } }",
            "bench.js");
        const js_runtime::NativeValue count(kCallsPerIteration);
        for (auto _ : state) {
            realm->callDiscardingResult(loop, std::span<const js_runtime::NativeValue>(&count, 1));
        }
        // Counts script calls, not iterations: 200 iterations report 200,000 items.
        state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
    }
};

// The temporary Setup lives until run returns, and its construction falls outside the timed loop.
void PlainNativePeer(benchmark::State& state) { Setup().run(state, "peer(loc, 1);"); }
BENCHMARK(PlainNativePeer);

void ScalarCall(benchmark::State& state) { Setup().run(state, "gl.uniform1f(loc, 1);"); }
BENCHMARK(ScalarCall);

void ObjectCall(benchmark::State& state) { Setup().run(state, "gl.bindBuffer(34962, buffer);"); }
BENCHMARK(ObjectCall);

void TypedArrayListCall(benchmark::State& state) { Setup().run(state, "gl.uniformMatrix4fv(loc, false, list);"); }
BENCHMARK(TypedArrayListCall);

// Passes the same sixteen zeros as the typed array case, but from an ordinary script array, so the
// two differ only in how the list is read.
void PlainArrayListCall(benchmark::State& state) { Setup().run(state, "gl.uniformMatrix4fv(loc, false, plain);"); }
BENCHMARK(PlainArrayListCall);

} // namespace

BENCHMARK_MAIN();
