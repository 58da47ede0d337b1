#include "EngineTestRuntime.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

using namespace std::chrono_literals;
using test::eval;
using test::evalString;
namespace jsi = facebook::jsi;

TEST(V8JsiRuntimeProfile, WithoutWebAssemblyTheSharedMemoryAndWasmGlobalsAreGoneAndStringsDoNotCompile) {
    auto runtime = test::newRuntime();
    EXPECT_EQ(evalString(*runtime, "[typeof SharedArrayBuffer, typeof Atomics, typeof WebAssembly].join()"),
              "undefined,undefined,undefined");
    EXPECT_EQ(evalString(*runtime, R"js(
        const attempts = [() => eval('1 + 1'), () => new Function('return 1')];
        attempts.map((f) => { try { f(); return 'ran'; } catch (e) { return e.name; } }).join()
    )js"),
              "EvalError,EvalError");
}

TEST(V8JsiRuntimeProfile, WithWebAssemblyTheGuardedObjectStaysWithoutStreaming) {
    auto runtime = test::newRuntime(test::WebAssembly::On);
    EXPECT_EQ(
        evalString(*runtime,
                   "[typeof SharedArrayBuffer, typeof Atomics, typeof WebAssembly,"
                   " typeof WebAssembly.compileStreaming, typeof WebAssembly.instantiateStreaming].join()"),
        "undefined,undefined,object,undefined,undefined");
    EXPECT_EQ(evalString(*runtime, "try { eval('1'); 'ran' } catch (e) { e.name }"), "EvalError");
}

// With WebAssembly hidden from the engine, the guard has nothing to wrap and fails.
TEST(V8JsiRuntimeProfile, AGuardThatCannotRunRefusesConstructionAndLeavesNothingBehind) {
    test::newRuntime(); // the engine is initialised before its flags change
    v8::V8::SetFlagsFromString("--no-expose-wasm");
    try {
        test::newRuntime(test::WebAssembly::On);
        ADD_FAILURE() << "constructed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(
            error.what(),
            "The V8 realm still exposes unguarded WebAssembly; the console profile declares that capability "
            "absent");
    }
    v8::V8::SetFlagsFromString("--expose-wasm");
    EXPECT_NO_THROW(test::newRuntime(test::WebAssembly::On));
}

TEST(V8JsiRuntimeIdentity, DescriptionNamesTheRuntimeAndTheEngineVersion) {
    auto runtime = test::newRuntime(test::WebAssembly::Off, {}, "main");
    EXPECT_EQ(runtime->description(),
              "V8JsiRuntime(main, v8 " + std::string(V8JsiRuntime::v8Version()) + ")");
    EXPECT_EQ(V8JsiRuntime::v8Version().substr(0, 5), "10.2.");
    EXPECT_FALSE(runtime->isInspectable());
    const auto info = runtime->instrumentation().getHeapInfo(false);
    EXPECT_EQ(info.size(), 7u);
    EXPECT_GT(info.at("v8_usedHeapBytes"), 0);
    EXPECT_EQ(info.at("v8_externalMemoryPressureBytes"), 0);
}

// The expensive figures add the bytecode the heap holds: a function compiled when first called
// grows it, and the cheap figures leave the heap walk out.
TEST(V8JsiRuntimeIdentity, TheExpensiveHeapInfoCountsBytecodeCompiledOnFirstCall) {
    auto runtime = test::newRuntime();
    eval(*runtime, "globalThis.later = function () { let s = 0; for (let i = 0; i < 10; i++) s += i * i; return s; };");
    EXPECT_EQ(runtime->instrumentation().getHeapInfo(false).count("v8_bytecodeAndMetadataBytes"), 0u);
    const std::int64_t before = runtime->instrumentation().getHeapInfo(true).at("v8_bytecodeAndMetadataBytes");
    EXPECT_EQ(evalString(*runtime, "String(later())"), "285");
    EXPECT_GT(runtime->instrumentation().getHeapInfo(true).at("v8_bytecodeAndMetadataBytes"), before);
}

// Loops long enough that optimized code compiled on a compiler thread enters them part way, in a
// runtime torn down as soon as they return (a compile may still be in flight); the sums are the
// sums Python's exact arithmetic gives for the same loops.
TEST(V8JsiRuntimeIdentity, LoopsEnteredPartWayByCompilerThreadCodeKeepTheirSums) {
    struct Case {
        const char* loop;
        const char* sum;
    };
    const Case cases[] = {
        {"let s = 0; for (let i = 0; i < 3000000; i++) s += i; return s;", "4499998500000"},
        {"let s = 0; for (let i = 0; i < 3000000; i++) { if (i % 7 === 0) continue; s += i; } return s;",
         "3857141142858"},
        // The sum turns from whole numbers to fractions part way through the loop.
        {"let s = 0; for (let i = 0; i < 3000000; i++) s += i < 2000000 ? i : i + 0.5; return s;",
         "4499999000000"},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            auto runtime = test::newRuntime();
            EXPECT_EQ(evalString(*runtime, std::string("String((() => { ") + c.loop + " })())"), c.sum) << c.loop;
        }
    }
}

TEST(V8JsiRuntimePool, KeepsAtMostItsCapacityAndNothingOnceClosed) {
    auto runtime = test::newRuntime();
    {
        std::vector<jsi::Object> objects;
        for (int i = 0; i < 5000; ++i) {
            objects.push_back(runtime->createObject());
        }
    }
    EXPECT_EQ(runtime->pointerPool().size(), V8JsiRuntime::PointerValuePool::kCapacity);

    V8JsiRuntime::PointerValuePool pool;
    std::vector<V8JsiRuntime::V8PointerValue*> values;
    for (std::size_t i = 0; i <= V8JsiRuntime::PointerValuePool::kCapacity; ++i) {
        values.push_back(new V8JsiRuntime::V8PointerValue(&pool));
    }
    for (std::size_t i = 0; i < V8JsiRuntime::PointerValuePool::kCapacity; ++i) {
        ASSERT_TRUE(pool.put(values[i]));
    }
    EXPECT_FALSE(pool.put(values.back())) << "full";
    pool.close();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_FALSE(pool.put(values.back())) << "closed";
    delete values.back();
}

TEST(V8JsiRuntimeLifecycle, DestroyingARuntimeWithAnArmedDeadlineJoinsTheWatchdogAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    {
        auto runtime = test::newRuntime();
        runtime->armExecutionDeadline(60'000);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Every road from a script string to native text writes a lone surrogate as U+FFFD, as Chromium's
// TextEncoder does, over the DOM core's ill-formed strings (tests/text/ill-formed/record.mjs there).
TEST(V8JsiRuntimeValues, StringsReachNativeTextAsChromiumsTextEncoderWritesThem) {
    std::ifstream in(TOVARIN_ILL_FORMED_TEXT_RECORD, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json cases = nlohmann::json::parse(text.str()).at("cases");
    ASSERT_GT(cases.size(), 100u);
    auto runtime = test::newRuntime();
    jsi::Runtime& rt = *runtime;
    const jsi::Function make =
        eval(*runtime, "(units) => String.fromCharCode(...units)").getObject(rt).getFunction(rt);
    const jsi::Function thrown = eval(*runtime, "(s) => { try { null[s]; } catch (e) { return e.message; } }")
                                     .getObject(rt)
                                     .getFunction(rt);
    const auto hexOf = [](std::string_view bytes) {
        std::string out;
        for (const char c : bytes) {
            out += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
            out += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
        }
        return out;
    };
    for (const auto& [name, outcomes] : cases.items()) {
        jsi::Array units(rt, outcomes.at("units").size());
        for (std::size_t i = 0; i < outcomes.at("units").size(); ++i) {
            units.setValueAtIndex(rt, i, outcomes.at("units")[i].get<double>());
        }
        const jsi::Value value = make.call(rt, units);
        const std::string want = outcomes.at("text encoder").get<std::string>();
        EXPECT_EQ(hexOf(value.getString(rt).utf8(rt)), want) << name;
        std::string buffer;
        runtime->stringUtf8(value, buffer);
        EXPECT_EQ(hexOf(buffer), want) << name;
        EXPECT_EQ(hexOf(jsi::PropNameID::forString(rt, value.getString(rt)).utf8(rt)), want) << name;
        // An engine message quoting the string quotes those bytes.
        const std::string message = thrown.call(rt, value).getString(rt).utf8(rt);
        EXPECT_NE(hexOf(message).find(want), std::string::npos) << name;
    }
}

// A few values through the JSI surface, enough to show that conversion and the captured operations
// work on this runtime.
TEST(V8JsiRuntimeValues, NamesPropertiesCallsAndMicrotasks) {
    auto runtime = test::newRuntime();
    jsi::Runtime& rt = *runtime;

    const jsi::PropNameID ascii = jsi::PropNameID::forAscii(rt, "key");
    const jsi::PropNameID utf8 = jsi::PropNameID::forUtf8(rt, std::string("key"));
    EXPECT_TRUE(jsi::PropNameID::compare(rt, ascii, utf8));
    const jsi::Symbol symbol = eval(*runtime, "Symbol('tag')").getSymbol(rt);
    EXPECT_EQ(jsi::PropNameID::forSymbol(rt, symbol).utf8(rt), symbol.toString(rt));
    EXPECT_EQ(symbol.toString(rt), "Symbol(tag)");

    const jsi::Object object = eval(*runtime, R"js(
        const base = { inherited: 1 };
        const o = Object.create(base);
        o[2] = 'two'; o.own = 3; o[Symbol('hidden')] = 4;
        Object.defineProperty(o, 'quiet', { value: 5, enumerable: false });
        o
    )js")
                                   .getObject(rt);
    const jsi::Array names = object.getPropertyNames(rt);
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < names.size(rt); ++i) {
        listed.push_back(names.getValueAtIndex(rt, i).getString(rt).utf8(rt));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"2", "own", "inherited"}));

    const jsi::Object frozen = eval(*runtime, "Object.freeze({ a: 1 })").getObject(rt);
    frozen.setProperty(rt, "a", 2);
    EXPECT_EQ(frozen.getProperty(rt, "a").getNumber(), 1);

    const jsi::Function sum =
        eval(*runtime, "(...xs) => xs.reduce((a, b) => a + b, 0)").getObject(rt).getFunction(rt);
    std::vector<jsi::Value> many;
    for (int i = 1; i <= 20; ++i) {
        many.emplace_back(i);
    }
    EXPECT_EQ(sum.call(rt, static_cast<const jsi::Value*>(many.data()), many.size()).getNumber(), 210);

    eval(*runtime, "globalThis.order = []; Promise.resolve().then(() => order.push('promise'));");
    rt.queueMicrotask(eval(*runtime, "() => order.push('queued')").getObject(rt).getFunction(rt));
    EXPECT_EQ(evalString(*runtime, "order.join()"), "");
    EXPECT_TRUE(rt.drainMicrotasks(0));
    EXPECT_EQ(evalString(*runtime, "order.join()"), "promise,queued");

    const jsi::BigInt big = eval(*runtime, "2n ** 70n").getBigInt(rt);
    EXPECT_FALSE(big.isUint64(rt));
    EXPECT_EQ(big.toString(rt, 16).utf8(rt), "400000000000000000");
    eval(*runtime, "BigInt.prototype.toString = 5");
    try {
        big.toString(rt, 10);
        ADD_FAILURE() << "converted";
    } catch (const jsi::JSINativeException& error) {
        EXPECT_STREQ(error.what(), "V8 operation failed: BigInt.prototype.toString lookup");
    }
}

TEST(V8JsiRuntimeValues, WeakObjectsLetGoOfCollectedObjects) {
    auto runtime = test::newRuntime();
    jsi::Runtime& rt = *runtime;
    std::optional<jsi::WeakObject> weak;
    {
        const jsi::Object object = eval(*runtime, "({ alive: true })").getObject(rt);
        weak.emplace(rt, object);
        EXPECT_TRUE(weak->lock(rt).isObject());
    }
    eval(*runtime, "gc()");
    EXPECT_TRUE(weak->lock(rt).isUndefined());
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine

namespace tovarin::js_runtime::v8_engine {
namespace {

struct NewSpace {
    std::uint64_t used = 0;
    std::uint64_t capacity = 0;
};

NewSpace newSpace(v8::Isolate* isolate) {
    v8::HeapSpaceStatistics space;
    for (std::size_t i = 0; i < isolate->NumberOfHeapSpaces(); ++i) {
        if (isolate->GetHeapSpaceStatistics(&space, i) && std::string_view(space.space_name()) == "new_space") {
            return {space.space_used_size(), space.space_used_size() + space.space_available_size()};
        }
    }
    return {};
}

void countScavenge(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
    ++*static_cast<std::uint64_t*>(data);
}

// A frame that leaves the new space where as much again would fill it has it collected once it is
// handed over, so the next frame's script allocates as much with no collection; a light frame
// adds none.
TEST(V8JsiRuntimeBetweenFrames, TheYoungGenerationIsCollectedAfterAFrameWhoseLikeWouldFillItInTheNext) {
    auto runtime = test::newRuntime();
    v8::Isolate* isolate = runtime->isolate();
    std::uint64_t scavenges = 0;
    isolate->AddGCEpilogueCallback(&countScavenge, &scavenges, v8::kGCTypeScavenge);
    test::eval(*runtime, "globalThis.churn = () => { let last; for (let i = 0; i < 200; ++i) last = { i, pair: [i, i] };"
                         " return last.i; }; gc({ type: 'minor' })");
    (void)runtime->collectYoungGenerationBetweenFrames();
    // Short-lived objects until `share` of the new space is taken; false when the frame collected.
    const auto frame = [&](double share) {
        const std::uint64_t before = scavenges;
        const NewSpace start = newSpace(isolate);
        while (scavenges == before && newSpace(isolate).used < start.used + std::uint64_t(share * double(start.capacity))) {
            test::eval(*runtime, "churn()");
        }
        return scavenges == before;
    };
    const struct {
        double share;
        bool collected;
    } frames[] = {{0.1, false}, {0.45, true}, {0.45, true}, {0.05, false}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.share);
        ASSERT_TRUE(frame(f.share)) << "collected inside the frame";
        const std::uint64_t before = scavenges;
        EXPECT_EQ(runtime->collectYoungGenerationBetweenFrames(), f.collected);
        EXPECT_EQ(scavenges - before, f.collected ? 1u : 0u);
        if (f.collected) {
            EXPECT_LT(newSpace(isolate).used, newSpace(isolate).capacity / 10);
        }
    }
    isolate->RemoveGCEpilogueCallback(&countScavenge, &scavenges);
}

NewSpace newLargeObjectSpace(v8::Isolate* isolate) {
    v8::HeapSpaceStatistics space;
    for (std::size_t i = 0; i < isolate->NumberOfHeapSpaces(); ++i) {
        if (isolate->GetHeapSpaceStatistics(&space, i) &&
            std::string_view(space.space_name()) == "new_large_object_space") {
            return {space.space_used_size(), space.space_used_size() + space.space_available_size()};
        }
    }
    return {};
}

// The same for the young large objects (arrays of more than a page, such as a frame's tables): a
// frame whose arrays leave that space where as many again would fill it has it collected once it
// is handed over, though the new space itself is nearly empty.
TEST(V8JsiRuntimeBetweenFrames, TheYoungGenerationIsCollectedAfterAFrameWhoseLargeArraysWouldFillItInTheNext) {
    auto runtime = test::newRuntime();
    v8::Isolate* isolate = runtime->isolate();
    std::uint64_t scavenges = 0;
    isolate->AddGCEpilogueCallback(&countScavenge, &scavenges, v8::kGCTypeScavenge);
    test::eval(*runtime, "globalThis.table = () => { globalThis.tables.push(new Array(20000).fill(0.5)); };"
                         " globalThis.tables = []; gc({ type: 'minor' })");
    (void)runtime->collectYoungGenerationBetweenFrames();
    // Each frame's tables replace the last frame's; false when the frame collected.
    const auto frame = [&](double share) {
        const std::uint64_t before = scavenges;
        test::eval(*runtime, "globalThis.tables = []");
        const NewSpace start = newLargeObjectSpace(isolate);
        EXPECT_GT(start.capacity, 0u);
        while (scavenges == before &&
               newLargeObjectSpace(isolate).used < start.used + std::uint64_t(share * double(start.capacity))) {
            test::eval(*runtime, "table()");
        }
        return scavenges == before;
    };
    const struct {
        double share;
        bool collected;
    } frames[] = {{0.1, false}, {0.45, true}, {0.45, true}, {0.05, false}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.share);
        ASSERT_TRUE(frame(f.share)) << "collected inside the frame";
        EXPECT_LT(newSpace(isolate).used, newSpace(isolate).capacity / 2);
        const std::uint64_t before = scavenges;
        EXPECT_EQ(runtime->collectYoungGenerationBetweenFrames(), f.collected);
        EXPECT_EQ(scavenges - before, f.collected ? 1u : 0u);
    }
    isolate->RemoveGCEpilogueCallback(&countScavenge, &scavenges);
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine
