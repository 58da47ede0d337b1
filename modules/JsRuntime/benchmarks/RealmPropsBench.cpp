// Property reads and writes through a realm by atom and by name, beside the bare engine calls they
// end in: a keyed Get/Set with an internalized key made once (what an atom stands for) and with a
// key string made on every call (what a by-name access costs underneath). Also the batched read of
// three number properties beside three single reads.

#include "Realm/RealmState.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace tovarin::js_runtime {
namespace {

namespace jsi = facebook::jsi;
using v8_engine::V8JsiRuntime;

// Passed to the script loop as its count and used again to scale the items figure, so both uses
// have to stay the same number. With 2,000 benchmark iterations the items count is 2,000 * 1000 =
// 2,000,000 probe calls.
constexpr int kNestedCalls = 1000;
int nestedMode = 0; // what the native function of the nested benchmarks does

// The one fixture all benchmarks here share. The same target object is held twice, as a
// ValueHandle for the realm calls and as a v8::Global for the bare ones, so both sides read and
// write the same properties.
struct Bench {
    Bench() : runtime(JsRuntimeOptions{}) {
        RealmOptions options;
        options.name = "bench";
        realm = runtime.createRealm(std::move(options));
        V8JsiRuntime& rt = realm->state().engine->runtime();
        // The assignment expression evaluates to the object itself, so the rooted handle and
        // globalThis.target are one object. The bare side looks it up again by that global name
        // further down.
        object = realm->state().root(rt.evaluateSource("globalThis.target = { x: 1.5, y: 2.5, z: 3.5 }", "bench.js", 0, 0));
        // Atoms are interned once here, which keeps the interning out of the timed loops.
        x = realm->intern("x");
        xyz = {realm->intern("x"), realm->intern("y"), realm->intern("z")};

        // The host function keeps this raw pointer and the fixture's own address, so the fixture
        // must stay where it was built, and script must not call probe after the fixture is gone.
        Realm* self = realm.get();
        rt.global().setProperty(
            rt, "probe",
            jsi::Function::createFromHostFunction(
                rt, jsi::PropNameID::forAscii(rt, "probe"), 1,
                [self, this](jsi::Runtime&, const jsi::Value&, const jsi::Value* args, size_t) {
                    switch (nestedMode) {
                    case 1: {
                        // Reads through the address of the call's own argument, with no rooted
                        // handle involved. Modes 2 and 3 ignore the argument and go through the
                        // rooted handle, which names the same object.
                        ScopedValue read = self->viewProperty(&args[0], x);
                        benchmark::DoNotOptimize(read.engaged());
                        break;
                    }
                    case 2:
                        benchmark::DoNotOptimize(self->property(object, x));
                        break;
                    case 3:
                        benchmark::DoNotOptimize(self->property(object, "x"));
                        break;
                    case 4: {
                        std::array<double, 3> out{};
                        self->viewNumberProperties(&args[0], xyz, out);
                        benchmark::DoNotOptimize(out.data());
                        break;
                    }
                    default:
                        break;
                    }
                    // Every mode returns undefined and leaves its result in native code, so the
                    // modes differ only in the read they make.
                    return jsi::Value::undefined();
                }));
        nestedLoop = realm->state().root(
            rt.evaluateSource("(o, n) => { for (let i = 0; i < n; i++) probe(o); }", "bench.js", 0, 0));

        // Local handles made below end with their handle scope, so the object and key that later
        // benchmarks need are stored in v8::Global.
        V8JsiRuntime::V8Scope scope(rt);
        v8::Isolate* isolate = rt.isolate();
        const v8::Local<v8::Context> context = rt.context();
        bareObject.Reset(isolate, context->Global()
                                      ->Get(context, v8::String::NewFromUtf8Literal(isolate, "target"))
                                      .ToLocalChecked()
                                      .As<v8::Object>());
        // Internalized means the engine's single shared copy of the string, so a keyed access can
        // use it directly instead of first finding that copy.
        bareKey.Reset(isolate, v8::String::NewFromUtf8Literal(isolate, "x", v8::NewStringType::kInternalized));
    }
    // Lets go of the engine references while the realm still exists, then destroys the realm. The
    // runtime is the first member declared, so it is destroyed last.
    ~Bench() {
        bareObject.Reset();
        bareKey.Reset();
        object = ValueHandle();
        nestedLoop = ValueHandle();
        realm.reset();
    }

    JsRuntime runtime;
    std::unique_ptr<Realm> realm;
    ValueHandle object;
    ValueHandle nestedLoop;
    PropertyAtom x;
    std::array<PropertyAtom, 3> xyz;
    v8::Global<v8::Object> bareObject;
    v8::Global<v8::String> bareKey;
};

// The BENCHMARK lines register during static initialization, when this is still null. Benchmark
// bodies therefore read it only when they run, between the two assignments in main.
Bench* bench = nullptr;

void BM_RealmPropertyByAtom(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench->realm->property(bench->object, bench->x));
    }
}

void BM_RealmPropertyByName(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench->realm->property(bench->object, "x"));
    }
}

void BM_RealmViewPropertyByAtom(benchmark::State& state) {
    // The address is taken once before the loop, so getting from handle to value is not in this
    // figure, while BM_RealmPropertyByAtom passes the handle on each iteration.
    const void* value = &bench->realm->state().value(bench->object);
    for (auto _ : state) {
        ScopedValue read = bench->realm->viewProperty(value, bench->x);
        benchmark::DoNotOptimize(read.engaged());
    }
}

void BM_RealmSetPropertyByAtom(benchmark::State& state) {
    for (auto _ : state) {
        // Writes the value x already holds. The object is shared, so a different value or type
        // here would change what benchmarks running later read.
        bench->realm->setProperty(bench->object, bench->x, 1.5);
    }
}

void BM_RealmSetPropertyByName(benchmark::State& state) {
    for (auto _ : state) {
        bench->realm->setProperty(bench->object, "x", 1.5);
    }
}

// One bare engine step per iteration, each in a handle scope of its own as an engine call from
// native code would be; `step` gets the isolate, the context and the target object.
template <typename Step>
void runBare(benchmark::State& state, Step&& step) {
    V8JsiRuntime& rt = bench->realm->state().engine->runtime();
    V8JsiRuntime::V8Scope outer(rt);
    v8::Isolate* isolate = rt.isolate();
    const v8::Local<v8::Context> context = rt.context();
    for (auto _ : state) {
        // Without a scope per iteration, the locals of every step would pile up in the outer scope
        // until the whole run ended.
        v8::HandleScope scope(isolate);
        const v8::Local<v8::Object> object = bench->bareObject.Get(isolate);
        step(isolate, context, object);
    }
}

void BM_BareGetInternalizedKey(benchmark::State& state) {
    runBare(state, [](v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        benchmark::DoNotOptimize(*object->Get(context, bench->bareKey.Get(isolate)).ToLocalChecked());
    });
}

void BM_BareGetNewKeyString(benchmark::State& state) {
    runBare(state, [](v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        // The key is built inside the timed step, so decoding the text is paid on each iteration.
        const v8::Local<v8::String> key = v8::String::NewFromUtf8(isolate, "x").ToLocalChecked();
        benchmark::DoNotOptimize(*object->Get(context, key).ToLocalChecked());
    });
}

void BM_BareSetInternalizedKey(benchmark::State& state) {
    runBare(state, [](v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        // 1.5 is not an integer, so the number has to be made as an engine value, and that is part
        // of the step. FromJust ends the process if the write throws.
        benchmark::DoNotOptimize(
            object->Set(context, bench->bareKey.Get(isolate), v8::Number::New(isolate, 1.5)).FromJust());
    });
}

void BM_RealmThreeNumbersBatched(benchmark::State& state) {
    const void* value = &bench->realm->state().value(bench->object);
    std::array<double, 3> out{};
    for (auto _ : state) {
        // One iteration covers three properties: 90 ns here would be 30 ns per property when set
        // beside a single read.
        bench->realm->viewNumberProperties(value, bench->xyz, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_RealmThreeNumbersPlainData(benchmark::State& state) {
    const void* value = &bench->realm->state().value(bench->object);
    // The target is an object literal, so its prototype is the realm's Object.prototype, the one
    // passed here. The new jsi::Value is a second reference, which leaves the realm's own in
    // place.
    const ValueHandle prototype = bench->realm->state().root(
        jsi::Value(bench->realm->state().runtime(), *bench->realm->state().intrinsics.objectPrototype));
    std::array<double, 3> out{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench->realm->viewOwnNumberProperties(value, prototype, bench->xyz, out));
    }
}

void BM_RealmThreeNumbersOneByOne(benchmark::State& state) {
    const void* value = &bench->realm->state().value(bench->object);
    std::array<double, 3> out{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < 3; ++i) {
            ScopedValue read = bench->realm->viewProperty(value, bench->xyz[i]);
            // The number is copied out while the scoped value is alive, since it ends with each
            // pass of the inner loop.
            out[i] = read.view().number();
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// A value object native code returns: an object given the class's prototype with its three
// number properties added, beside the class's script constructor called with them.
constexpr const char* kValueClass =
    "(function () { function V(x, y, z) { if (!(this instanceof V)) throw new TypeError('new'); "
    "this.x = +x; this.y = +y; this.z = +z; } return V; })()";

void BM_ValueObjectByPrototype(benchmark::State& state) {
    Realm& realm = *bench->realm;
    const ValueHandle constructor = realm.state().root(realm.state().engine->runtime().evaluateSource(kValueClass, "bench.js", 0, 0));
    const ValueHandle prototype = realm.property(constructor, "prototype");
    const std::array<double, 3> values{1.5, 2.5, 3.5};
    for (auto _ : state) {
        // V itself never runs on this path, so neither its instanceof check nor its unary plus
        // conversions are in the figure. The prototype was fetched once before the loop.
        const ValueHandle made = realm.createObject(prototype);
        realm.setNumberProperties(made, bench->xyz, values);
        benchmark::DoNotOptimize(made);
    }
}

void BM_ValueObjectByConstructor(benchmark::State& state) {
    Realm& realm = *bench->realm;
    const ValueHandle constructor = realm.state().root(realm.state().engine->runtime().evaluateSource(kValueClass, "bench.js", 0, 0));
    const std::array<double, 3> values{1.5, 2.5, 3.5};
    for (auto _ : state) {
        // Runs V's body as a construct call, so the instanceof check passes, and unary plus leaves
        // the three numbers as they are.
        benchmark::DoNotOptimize(realm.constructWithNumbers(constructor, values));
    }
}

// Inside script: a native function called from a script loop reads its argument's property, so
// each read is a nested entry without the deadline arming and checkpoint of an outermost one.
// Mode 0 reads nothing and gives the call's own cost.

void runNested(benchmark::State& state, int mode) {
    // Has to be set before the loop runs, because probe reads it on each call. It keeps its value
    // afterwards, so each nested benchmark sets its own.
    nestedMode = mode;
    Realm& realm = *bench->realm;
    const ValueHandle loop = bench->nestedLoop;
    const NativeValue arguments[] = {bench->object, kNestedCalls};
    for (auto _ : state) {
        // One outermost call spans 1000 probe calls, so its own entry cost is spread thin: 1
        // microsecond of it adds 1 ns per probe.
        realm.callDiscardingResult(loop, arguments);
    }
    state.SetItemsProcessed(state.iterations() * kNestedCalls);
}

void BM_NestedCallOnly(benchmark::State& state) {
    // The baseline to subtract from the other nested figures: 50 microseconds here and 80 with a
    // read gives 30,000 ns / 1000 = 30 ns per read.
    runNested(state, 0);
}
void BM_NestedViewPropertyByAtom(benchmark::State& state) {
    runNested(state, 1);
}
void BM_NestedPropertyByAtom(benchmark::State& state) {
    runNested(state, 2);
}
void BM_NestedPropertyByName(benchmark::State& state) {
    runNested(state, 3);
}
void BM_NestedThreeNumbersBatched(benchmark::State& state) {
    // Each probe call counts as one item although it reads three properties.
    runNested(state, 4);
}

// The time column of the nested benchmarks covers 1000 probe calls, while the ones after them time
// a single step, so compare by the items rate.
BENCHMARK(BM_NestedCallOnly);
BENCHMARK(BM_NestedViewPropertyByAtom);
BENCHMARK(BM_NestedPropertyByAtom);
BENCHMARK(BM_NestedPropertyByName);
BENCHMARK(BM_NestedThreeNumbersBatched);
BENCHMARK(BM_RealmPropertyByAtom);
BENCHMARK(BM_RealmPropertyByName);
BENCHMARK(BM_RealmViewPropertyByAtom);
BENCHMARK(BM_BareGetInternalizedKey);
BENCHMARK(BM_BareGetNewKeyString);
BENCHMARK(BM_RealmSetPropertyByAtom);
BENCHMARK(BM_RealmSetPropertyByName);
BENCHMARK(BM_BareSetInternalizedKey);
BENCHMARK(BM_RealmThreeNumbersBatched);
BENCHMARK(BM_RealmThreeNumbersPlainData);
BENCHMARK(BM_RealmThreeNumbersOneByOne);
BENCHMARK(BM_ValueObjectByPrototype);
BENCHMARK(BM_ValueObjectByConstructor);

} // namespace
} // namespace tovarin::js_runtime

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    {
        // The inner block destroys the fixture, and the realm and runtime with it, before Shutdown
        // and before static objects are torn down.
        tovarin::js_runtime::Bench instance;
        tovarin::js_runtime::bench = &instance;
        benchmark::RunSpecifiedBenchmarks();
        tovarin::js_runtime::bench = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
