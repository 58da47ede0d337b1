// A native function called from script, three ways, beside the same work behind a bare V8 function
// template in the same isolate: a realm native (Realm::createFunction, what bindings use), a JSI host
// function, and the bare template. The aim for realm natives is within 2x of the bare call.
//
// Every callee has a script loop of its own (separate source text, so no call site or feedback is
// shared between callees), as a plain call and as a method call on an object receiver. Each
// iteration runs kCallsPerIteration calls; the per-call figure is the iteration time divided by that
// count (the "items" rate). The last lines print the ratios to the bare call, from the fastest of the
// repetitions when --benchmark_repetitions asks for several, and what the two clock reads of exact
// native-time accounting cost on their own: the part of a realm native no other change removes.

#include "Realm/NativeTimeTicks.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace tovarin::js_runtime {
namespace {

namespace jsi = facebook::jsi;
using v8_engine::V8JsiRuntime;

constexpr int kCallsPerIteration = 10'000;

// Sets an integral result as the native paths do, so that the baseline does the same work.
void bareAddOne(const v8::FunctionCallbackInfo<v8::Value>& info) {
    const double value = info[0].As<v8::Number>()->Value() + 1;
    if (value >= -2147483648.0 && value <= 2147483647.0 && static_cast<double>(static_cast<std::int32_t>(value)) == value &&
        (value != 0 || !std::signbit(value))) {
        info.GetReturnValue().Set(static_cast<std::int32_t>(value));
        return;
    }
    info.GetReturnValue().Set(value);
}

// One loop pair per callee, from source text of its own.
std::string loopsFor(const std::string& callee) {
    return "globalThis." + callee + "CallLoop = (n) => { let x = 0; for (let i = 0; i < n; i++) x = " + callee +
           "(x); return x; };\n"
           "globalThis." +
           callee + "MethodLoop = (n) => { const receiver = { f: " + callee +
           " }; let x = 0; for (let i = 0; i < n; i++) x = receiver.f(x); return x; };\n";
}

struct Bench {
    Bench() : runtime(JsRuntimeOptions{}) {
        RealmOptions options;
        options.name = "bench";
        realm = runtime.createRealm(std::move(options));
        V8JsiRuntime& rt = realm->state().engine->runtime();
        realm->setGlobal("realmNative", realm->createFunction("realmNative", 1, [](const CallFrame& frame) {
            return NativeValue(frame.argument(0).number() + 1);
        }));
        rt.global().setProperty(rt, "host",
                                jsi::Function::createFromHostFunction(
                                    rt, jsi::PropNameID::forAscii(rt, "host"), 1,
                                    [](jsi::Runtime&, const jsi::Value&, const jsi::Value* args, size_t) {
                                        return jsi::Value(args[0].getNumber() + 1);
                                    }));
        {
            V8JsiRuntime::V8Scope scope(rt);
            const v8::Local<v8::Function> bare = v8::FunctionTemplate::New(rt.isolate(), &bareAddOne)
                                                     ->GetFunction(rt.context())
                                                     .ToLocalChecked();
            rt.global().setProperty(rt, "bare", rt.toJsi(bare));
        }
        for (const char* callee : {"realmNative", "host", "bare"}) {
            rt.evaluateSource("'use strict';\n" + loopsFor(callee), std::string(callee) + "-loops.js", 0, 0);
        }
    }

    jsi::Function loop(const std::string& name) {
        V8JsiRuntime& rt = realm->state().engine->runtime();
        return rt.global().getPropertyAsFunction(rt, name.c_str());
    }

    JsRuntime runtime;
    std::unique_ptr<Realm> realm;
};

// Made in main and destroyed before it returns, while the engine platform is still up.
Bench* bench = nullptr;
std::map<std::string, double> nanosPerCall;

void run(benchmark::State& state, const std::string& loopName) {
    V8JsiRuntime& rt = bench->realm->state().engine->runtime();
    const jsi::Function loop = bench->loop(loopName);
    for (auto _ : state) {
        const jsi::Value result = loop.call(rt, jsi::Value(kCallsPerIteration));
        benchmark::DoNotOptimize(result.getNumber());
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

// The two clock reads that native-time accounting makes per outermost native call, alone: the
// part of a realm native's cost that exact accounting cannot shed.
void BM_accountingClockPair(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i) {
            const std::int64_t start = detail::nativeTimeTicks();
            benchmark::DoNotOptimize(start);
            const std::int64_t end = detail::nativeTimeTicks();
            benchmark::DoNotOptimize(end - start);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void registerAll() {
    benchmark::RegisterBenchmark("BM_accountingClockPair", &BM_accountingClockPair);
    for (const char* callee : {"bare", "realmNative", "host"}) {
        for (const char* shape : {"CallLoop", "MethodLoop"}) {
            const std::string loopName = std::string(callee) + shape;
            benchmark::RegisterBenchmark(("BM_" + loopName).c_str(),
                                         [loopName](benchmark::State& state) { run(state, loopName); });
        }
    }
}

// Collects each benchmark's time per call for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                // The fastest repetition: on a shared machine the others carry other work's time.
                const double nanos =
                    run.GetAdjustedRealTime() / kCallsPerIteration *
                    (run.time_unit == benchmark::kNanosecond ? 1.0 : run.time_unit == benchmark::kMicrosecond ? 1e3 : 1e6);
                const std::string name = run.run_name.function_name;
                const auto found = nanosPerCall.find(name);
                if (found == nanosPerCall.end() || nanos < found->second) {
                    nanosPerCall[name] = nanos;
                }
            }
        }
    }
};

} // namespace
} // namespace tovarin::js_runtime

int main(int argc, char** argv) {
    using namespace tovarin::js_runtime;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    {
        Bench instance;
        bench = &instance;
        registerAll();
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        bench = nullptr;
    }
    const auto clock = nanosPerCall.find("BM_accountingClockPair");
    if (clock != nanosPerCall.end()) {
        std::printf("native-time accounting's two clock reads (%s): %.1f ns per call\n",
                    detail::nativeTimeUsesTsc() ? "time-stamp counter" : "steady clock", clock->second);
    }
    for (const char* shape : {"CallLoop", "MethodLoop"}) {
        const auto bare = nanosPerCall.find(std::string("BM_bare") + shape);
        if (bare == nanosPerCall.end() || bare->second <= 0) continue;
        for (const char* callee : {"realmNative", "host"}) {
            const auto found = nanosPerCall.find(std::string("BM_") + callee + shape);
            if (found == nanosPerCall.end()) continue;
            std::printf("%s%s: %.1f ns per call, %.2fx the bare template call (%.1f ns)\n", callee, shape,
                        found->second, found->second / bare->second, bare->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
