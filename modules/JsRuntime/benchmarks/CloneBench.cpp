// Structured clone of a mixed object graph (benchmarks/clone-graph.js) beside bare V8 value
// serialisation of the same graph. The aim is within 1.2x of the bare engine; Node's own
// structuredClone on the same graph is timed by clone-graph-node.js. With marked objects in the
// realm every clone first searches the value through the engine's public interface; the walk floor
// benchmark shows what the least such walk costs beside the engine's own serialiser. A realm with a
// serialisable interface besides (as every realm with a DOM has) also looks for its prototype on
// each object's chain: timed beside the realm with marks only.

#include "engine/v8/V8CloneTransfer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <spdlog/spdlog.h>
#include <sstream>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

std::string readGraphScript() {
    std::ifstream file(TOVARIN_CLONE_BENCH_GRAPH);
    if (!file) {
        throw std::runtime_error("cannot read " TOVARIN_CLONE_BENCH_GRAPH);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One realm with the clone globals and the graph in the global `graph`.
struct Bench {
    enum class Realm { Plain, Marked, Serialisable };
    explicit Bench(Realm kind) {
        const bool withMarks = kind != Realm::Plain;
        runtime =
            std::make_unique<V8JsiRuntime>("bench", V8HeapConfig{}, V8GcSink{}, nullptr, false, nullptr);
        clone = std::make_unique<V8CloneTransfer>(*runtime);
        clone->installGlobals();
        runtime->evaluateSource(readGraphScript(), "clone-graph.js", 0, 0);
        runtime->evaluateSource("globalThis.graph = makeCloneGraph();", "bench.js", 0, 0);
        if (withMarks) {
            // A realm whose scripts marked objects: every clone then looks for marked objects first.
            runtime->evaluateSource("__tovarinMarkUncloneable({});", "bench.js", 0, 0);
        }
        if (kind == Realm::Serialisable) {
            runtime->evaluateSource("globalThis.Tile = class Tile {};", "bench.js", 0, 0);
            jsi::Runtime& rt = *runtime;
            clone->registerSerialisable(
                jsi::String::createFromAscii(rt, "Tile"), jsi::String::createFromAscii(rt, "n"),
                runtime->evaluateSource("Tile.prototype", "bench.js", 0, 0).asObject(rt),
                runtime->evaluateSource("(() => [1])", "bench.js", 0, 0).asObject(rt).asFunction(rt),
                runtime->evaluateSource("(() => {})", "bench.js", 0, 0).asObject(rt).asFunction(rt));
        }
        graph = std::make_unique<jsi::Value>(runtime->global().getProperty(*runtime, "graph"));
        structuredClone = std::make_unique<jsi::Function>(
            runtime->global().getPropertyAsFunction(*runtime, "structuredClone"));
    }
    ~Bench() {
        structuredClone.reset();
        graph.reset();
        clone.reset();
        runtime.reset();
    }

    std::unique_ptr<V8JsiRuntime> runtime;
    std::unique_ptr<V8CloneTransfer> clone;
    std::unique_ptr<jsi::Value> graph;
    std::unique_ptr<jsi::Function> structuredClone;
};

// Made in main and destroyed before it returns, while the engine platform is still up.
std::unique_ptr<Bench> gPlain;
std::unique_ptr<Bench> gMarked;
std::unique_ptr<Bench> gSerialisable;

Bench& plainBench() {
    return *gPlain;
}

Bench& markedBench() {
    return *gMarked;
}

Bench& serialisableBench() {
    return *gSerialisable;
}

// Bare engine: serialiser and deserialiser without a delegate, the buffer freed after reading.
void BM_BareV8RoundTrip(benchmark::State& state) {
    Bench& bench = plainBench();
    V8JsiRuntime& runtime = *bench.runtime;
    for (auto _ : state) {
        V8JsiRuntime::V8Scope scope(runtime);
        const v8::Local<v8::Context> context = runtime.context();
        const v8::Local<v8::Value> value = runtime.toV8(*bench.graph);
        v8::ValueSerializer serializer(runtime.isolate());
        serializer.WriteHeader();
        if (!serializer.WriteValue(context, value).FromMaybe(false)) {
            state.SkipWithError("bare serialisation failed");
            break;
        }
        const auto [data, size] = serializer.Release();
        v8::ValueDeserializer deserializer(runtime.isolate(), data, size);
        v8::Local<v8::Value> copy;
        const bool read = deserializer.ReadHeader(context).FromMaybe(false) &&
                          deserializer.ReadValue(context).ToLocal(&copy);
        std::free(data);
        if (!read) {
            state.SkipWithError("bare deserialisation failed");
            break;
        }
        benchmark::DoNotOptimize(copy);
    }
}

void BM_BareV8Serialize(benchmark::State& state) {
    Bench& bench = plainBench();
    V8JsiRuntime& runtime = *bench.runtime;
    for (auto _ : state) {
        V8JsiRuntime::V8Scope scope(runtime);
        v8::ValueSerializer serializer(runtime.isolate());
        serializer.WriteHeader();
        if (!serializer.WriteValue(runtime.context(), runtime.toV8(*bench.graph)).FromMaybe(false)) {
            state.SkipWithError("bare serialisation failed");
            break;
        }
        const auto [data, size] = serializer.Release();
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
}

// The least that any serialiser of our own over the engine's public interface would have to do:
// list each object's own enumerable string keys and read each value once (Map and Set entries
// through their entry arrays), keeping a seen set for identity and cycles, writing nothing and
// checking nothing. When this alone costs more than the bare serialiser, such a serialiser cannot
// come near it.
void BM_PublicInterfaceWalkFloor(benchmark::State& state) {
    Bench& bench = plainBench();
    V8JsiRuntime& runtime = *bench.runtime;
    std::size_t values = 0;
    for (auto _ : state) {
        V8JsiRuntime::V8Scope scope(runtime);
        v8::Isolate* isolate = runtime.isolate();
        const v8::Local<v8::Context> context = runtime.context();
        // Open addressing by identity hash, sized for the graph so that it never grows.
        std::vector<std::pair<int, v8::Local<v8::Object>>> seen(8192);
        std::vector<v8::Local<v8::Object>> pending;
        values = 0;
        const auto visit = [&](v8::Local<v8::Value> value) {
            ++values;
            if (!value->IsObject()) {
                return;
            }
            const v8::Local<v8::Object> object = value.As<v8::Object>();
            const int hash = object->GetIdentityHash();
            for (std::size_t i = static_cast<unsigned>(hash) * 0x9E3779B1u % seen.size();; i = (i + 1) % seen.size()) {
                if (seen[i].second.IsEmpty()) {
                    seen[i] = {hash, object};
                    break;
                }
                if (seen[i].first == hash && seen[i].second == object) {
                    return;
                }
            }
            pending.push_back(object);
        };
        visit(runtime.toV8(*bench.graph));
        while (!pending.empty()) {
            const v8::Local<v8::Object> object = pending.back();
            pending.pop_back();
            if (object->IsArrayBufferView() || object->IsArrayBuffer() || object->IsDate() || object->IsRegExp()) {
                continue;
            }
            v8::Local<v8::Array> list;
            if (object->IsMap() || object->IsSet()) {
                list = object->IsMap() ? object.As<v8::Map>()->AsArray() : object.As<v8::Set>()->AsArray();
                for (std::uint32_t i = 0; i < list->Length(); ++i) {
                    visit(list->Get(context, i).ToLocalChecked());
                }
                continue;
            }
            if (!object->GetPropertyNames(context, v8::KeyCollectionMode::kOwnOnly,
                                          static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                          v8::IndexFilter::kIncludeIndices, v8::KeyConversionMode::kConvertToString)
                     .ToLocal(&list)) {
                state.SkipWithError("key listing failed");
                return;
            }
            for (std::uint32_t i = 0; i < list->Length(); ++i) {
                visit(object->Get(context, list->Get(context, i).ToLocalChecked()).ToLocalChecked());
            }
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["values"] = static_cast<double>(values);
}

void nativeRoundTrip(benchmark::State& state, Bench& bench) {
    for (auto _ : state) {
        const ClonePacket packet = bench.clone->serializeClone(*bench.graph);
        jsi::Value copy = bench.clone->deserializeClone(packet);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_NativeCloneRoundTrip(benchmark::State& state) {
    nativeRoundTrip(state, plainBench());
}

void BM_NativeCloneRoundTripWithMarkedObjectsInTheRealm(benchmark::State& state) {
    nativeRoundTrip(state, markedBench());
}

void nativeSerialize(benchmark::State& state, Bench& bench) {
    for (auto _ : state) {
        ClonePacket packet = bench.clone->serializeClone(*bench.graph);
        benchmark::DoNotOptimize(packet);
    }
}

void BM_NativeSerializeClone(benchmark::State& state) {
    nativeSerialize(state, plainBench());
}

void BM_NativeSerializeCloneWithMarkedObjectsInTheRealm(benchmark::State& state) {
    nativeSerialize(state, markedBench());
}

void BM_NativeSerializeCloneWithASerialisableInterfaceInTheRealm(benchmark::State& state) {
    nativeSerialize(state, serialisableBench());
}

void BM_ScriptStructuredClone(benchmark::State& state) {
    Bench& bench = plainBench();
    for (auto _ : state) {
        jsi::Value copy = bench.structuredClone->call(*bench.runtime, *bench.graph);
        benchmark::DoNotOptimize(copy);
    }
}

BENCHMARK(BM_BareV8RoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeCloneRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeCloneRoundTripWithMarkedObjectsInTheRealm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptStructuredClone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareV8Serialize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeSerializeClone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeSerializeCloneWithMarkedObjectsInTheRealm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeSerializeCloneWithASerialisableInterfaceInTheRealm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublicInterfaceWalkFloor)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the closing ratios (the fastest when
// --benchmark_repetitions asks for several).
std::map<std::string, double> microsPerIteration;
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                // The fastest repetition: on a shared machine the others carry other work's time.
                const std::string name = run.run_name.function_name;
                const auto found = microsPerIteration.find(name);
                if (found == microsPerIteration.end() || run.GetAdjustedRealTime() < found->second) {
                    microsPerIteration[name] = run.GetAdjustedRealTime();
                }
            }
        }
    }
};

void printRatios() {
    const auto ratio = [](const char* name, const char* base) {
        const auto a = microsPerIteration.find(name);
        const auto b = microsPerIteration.find(base);
        if (a == microsPerIteration.end() || b == microsPerIteration.end() || b->second <= 0) return;
        std::printf("%s: %.2fx %s\n", name, a->second / b->second, base);
    };
    ratio("BM_NativeSerializeClone", "BM_BareV8Serialize");
    ratio("BM_NativeSerializeCloneWithMarkedObjectsInTheRealm", "BM_BareV8Serialize");
    ratio("BM_NativeSerializeCloneWithASerialisableInterfaceInTheRealm",
          "BM_NativeSerializeCloneWithMarkedObjectsInTheRealm");
    ratio("BM_PublicInterfaceWalkFloor", "BM_BareV8Serialize");
    ratio("BM_NativeCloneRoundTrip", "BM_BareV8RoundTrip");
    ratio("BM_NativeCloneRoundTripWithMarkedObjectsInTheRealm", "BM_BareV8RoundTrip");
    ratio("BM_ScriptStructuredClone", "BM_BareV8RoundTrip");
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn); // every evaluation logs a code-cache line at info
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    using tovarin::js_runtime::v8_engine::Bench;
    tovarin::js_runtime::v8_engine::gPlain = std::make_unique<Bench>(Bench::Realm::Plain);
    tovarin::js_runtime::v8_engine::gMarked = std::make_unique<Bench>(Bench::Realm::Marked);
    tovarin::js_runtime::v8_engine::gSerialisable = std::make_unique<Bench>(Bench::Realm::Serialisable);
    tovarin::js_runtime::v8_engine::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    tovarin::js_runtime::v8_engine::printRatios();
    tovarin::js_runtime::v8_engine::gSerialisable.reset();
    tovarin::js_runtime::v8_engine::gMarked.reset();
    tovarin::js_runtime::v8_engine::gPlain.reset();
    benchmark::Shutdown();
    return 0;
}
