// A native function called from script through a host function, beside the same native work
// behind a bare V8 function template in the same isolate. The aim is within 1.5x of the bare call.
//
// Each iteration runs one script loop of kCallsPerIteration calls; the per-call figure is the
// iteration time divided by that count (the "items" rate).

#include "engine/v8/V8JsiRuntime.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

constexpr int kCallsPerIteration = 10'000;

void bareAddOne(const v8::FunctionCallbackInfo<v8::Value>& info) {
    const double value = info[0].As<v8::Number>()->Value();
    info.GetReturnValue().Set(value + 1);
}

// One runtime with `host` (a host function), `bare` (a function template) and the loops over
// them: a plain call and a method call with an object receiver.
struct Bench {
    Bench() {
        runtime =
            std::make_unique<V8JsiRuntime>("bench", V8HeapConfig{}, V8GcSink{}, nullptr, false, nullptr);
        V8JsiRuntime& rt = *runtime;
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
        rt.evaluateSource(R"(
            'use strict';
            globalThis.callLoop = (f, n) => { let x = 0; for (let i = 0; i < n; i++) x = f(x); return x; };
            globalThis.methodLoop = (f, n) => {
                const receiver = { f };
                let x = 0;
                for (let i = 0; i < n; i++) x = receiver.f(x);
                return x;
            };
        )",
                          "bench.js", 0, 0);
        callLoop = std::make_unique<jsi::Function>(rt.global().getPropertyAsFunction(rt, "callLoop"));
        methodLoop = std::make_unique<jsi::Function>(rt.global().getPropertyAsFunction(rt, "methodLoop"));
        host = std::make_unique<jsi::Value>(rt.global().getProperty(rt, "host"));
        bare = std::make_unique<jsi::Value>(rt.global().getProperty(rt, "bare"));
    }
    ~Bench() {
        callLoop.reset();
        methodLoop.reset();
        host.reset();
        bare.reset();
        runtime.reset();
    }

    std::unique_ptr<V8JsiRuntime> runtime;
    std::unique_ptr<jsi::Function> callLoop;
    std::unique_ptr<jsi::Function> methodLoop;
    std::unique_ptr<jsi::Value> host;
    std::unique_ptr<jsi::Value> bare;
};

// Made in main and destroyed before it returns, while the engine platform is still up.
Bench* bench = nullptr;

void run(benchmark::State& state, const jsi::Function& loop, const jsi::Value& function) {
    V8JsiRuntime& rt = *bench->runtime;
    for (auto _ : state) {
        const jsi::Value result = loop.call(rt, function, jsi::Value(kCallsPerIteration));
        benchmark::DoNotOptimize(result.getNumber());
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void BM_HostFunctionCall(benchmark::State& state) {
    run(state, *bench->callLoop, *bench->host);
}
void BM_BareTemplateCall(benchmark::State& state) {
    run(state, *bench->callLoop, *bench->bare);
}
void BM_HostFunctionMethodCall(benchmark::State& state) {
    run(state, *bench->methodLoop, *bench->host);
}
void BM_BareTemplateMethodCall(benchmark::State& state) {
    run(state, *bench->methodLoop, *bench->bare);
}

BENCHMARK(BM_HostFunctionCall);
BENCHMARK(BM_BareTemplateCall);
BENCHMARK(BM_HostFunctionMethodCall);
BENCHMARK(BM_BareTemplateMethodCall);

} // namespace
} // namespace tovarin::js_runtime::v8_engine

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    tovarin::js_runtime::v8_engine::Bench instance;
    tovarin::js_runtime::v8_engine::bench = &instance;
    benchmark::RunSpecifiedBenchmarks();
    tovarin::js_runtime::v8_engine::bench = nullptr;
    benchmark::Shutdown();
    return 0;
}
