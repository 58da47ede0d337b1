// Batches of calls into script from one native call, beside the realm's own call path: the same
// results and failures at every call of a long batch, the ordinary path wherever the batch was
// not made (outside script, and native code its calls reached), catches inside the called script,
// and a deadline that passes inside a batch call.

#include "RealmCoreTestSupport.h"

#include "tovarin/js_runtime/ScriptCallBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

class ScriptCallBatchTest : public ::testing::Test {
protected:
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("batch"));
};

// What one call gave: its result as script shows it, or the failure's type and text.
std::string outcome(Realm& realm, const std::function<ScopedValue()>& call) {
    try {
        const ScopedValue result = call();
        return "value " + result.view().toString();
    } catch (const JsException& error) {
        return std::string("JsException ") + error.what();
    } catch (const std::exception& error) {
        return std::string("exception ") + error.what();
    }
}

// `calls` calls of `function` (with `this` when given) with a number, a rooted value, the call's
// index, undefined, null, true and false, from inside one native call, through a batch or the realm's path;
// then the script that made the native call: what its own catch saw of the failure the native call passed on.
struct CallsRun {
    std::vector<std::string> calls;
    std::string script;
};

CallsRun runCalls(Realm& realm, const ValueHandle& function, const ValueHandle* self, int calls, bool batched,
                  ScriptCallBatch** shown = nullptr) {
    CallsRun run;
    const ValueHandle rooted = evalHandle(realm, "({ tag: 'rooted' })");
    const ValueHandle native = realm.createNativeFunction(
        "callMany", 0,
        [&](const CallFrame&) {
            ScriptCallBatch batch(realm);
            EXPECT_TRUE(batch.active()); // made inside script, used or not
            if (shown != nullptr && batched)
                *shown = &batch;
            std::exception_ptr first;
            for (int i = 0; i < calls; ++i) {
                const NativeValue arguments[] = {
                    NativeValue(1.5),     NativeValue(rooted), NativeValue(double(i)), NativeValue(),
                    NativeValue(nullptr), NativeValue(true),   NativeValue(false)};
                const auto call = [&]() -> ScopedValue {
                    if (batched)
                        return self != nullptr ? batch.callWithThis(function, *self, arguments)
                                               : batch.call(function, arguments);
                    return self != nullptr ? realm.callWithThisScoped(function, *self, arguments)
                                           : realm.callScoped(function, arguments);
                };
                try {
                    const ScopedValue result = call();
                    run.calls.push_back("value " + result.view().toString());
                } catch (const std::exception& error) {
                    run.calls.push_back(std::string("exception ") + error.what());
                    if (!first)
                        first = std::current_exception();
                }
            }
            if (first)
                std::rethrow_exception(first);
            return NativeValue();
        },
        false);
    const ValueHandle caller =
        evalHandle(realm, "(function (callMany) {\n"
                          "  try { callMany(); return 'returned'; }\n"
                          "  catch (e) { return 'caught ' + (e instanceof Error ? e.name + ': ' + e.message"
                          " : typeof e + ' ' + String(e)); }\n"
                          "})");
    const NativeValue arguments[] = {NativeValue(native)};
    run.script = realm.string(realm.call(caller, arguments));
    return run;
}

// Results, `this`, arguments, and failures of every kind at the first, an early, and calls past the
// first 64 of one batch (where its handle scope is renewed), each as the realm's own path gives them.
TEST_F(ScriptCallBatchTest, EveryCallOfABatchGivesWhatTheRealmsCallGives) {
    const ValueHandle self = evalHandle(*realm, "({ x: 7 })");
    struct Case {
        const char* source;
        bool withThis;
    };
    const Case cases[] = {
        {"(function (a, b, i) { return a + i + ':' + b.tag + ':' + typeof this; })", false},
        {"(function (a, b, i) { return this.x * i + a; })", true},
        {"(function (a, b, i) { return i % 3 ? { i: i } : undefined; })", false},
        {"(function (a, b, i) { if (i === 0) throw new RangeError('first ' + i); return i; })", false},
        {"(function (a, b, i) { if (i === 1) throw new TypeError('early ' + i); return i; })", false},
        {"(function (a, b, i) { if (i >= 130) throw 'late ' + i; return i; })", false},
        {"(function (a, b, i) { if (i % 65 === 64) throw i * 2; return i; })", true},
        {"(function (a, b, i) { null.x; })", false},
        {"(function (a, b, i, u, n, t, f) { return [typeof u, n === null, t === true, f === false, "
         "arguments.length]; })",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const ValueHandle function = evalHandle(*realm, c.source);
        const CallsRun want = runCalls(*realm, function, c.withThis ? &self : nullptr, 200, false);
        const CallsRun got = runCalls(*realm, function, c.withThis ? &self : nullptr, 200, true);
        ASSERT_EQ(got.calls.size(), 200u);
        EXPECT_EQ(got.calls, want.calls);
        EXPECT_EQ(got.script, want.script);
    }
    // A value that is no function fails as on the realm's path, with nothing run.
    const ValueHandle plain = evalHandle(*realm, "({ get call() { globalThis.touched = true; return 1; } })");
    const CallsRun want = runCalls(*realm, plain, nullptr, 2, false);
    const CallsRun got = runCalls(*realm, plain, nullptr, 2, true);
    EXPECT_EQ(got.calls, want.calls);
    EXPECT_EQ(got.script, want.script);
    EXPECT_EQ(evalText(*realm, "typeof globalThis.touched"), "undefined");
}

// Seeded plans of what each call of a batch does (returns, throws of every kind, catches inside,
// native calls back out that fail, caught or not, through the outer batch or one of their own),
// each batch against the realm's own path for the same plan.
TEST_F(ScriptCallBatchTest, SeededCallPlansGiveWhatTheRealmsCallGives) {
    ScriptCallBatch* current = nullptr; // the batch of the run in progress, null on the realm's path
    const ValueHandle thrower = evalHandle(*realm, "(function (i) { throw new Error('nested ' + i); })");
    const ValueHandle echo = evalHandle(*realm, "(function (i) { return 'echo ' + i; })");
    const ValueHandle nested = realm->createNativeFunction(
        "nested", 2,
        [&](const CallFrame& frame) {
            const NativeValue arguments[] = {NativeValue(frame.argument(0).number())};
            const int mode = static_cast<int>(frame.argument(1).number());
            const ValueHandle& callee = mode == 3 ? echo : thrower;
            if (mode >= 2) {
                ScriptCallBatch own(*realm);
                return NativeValue(own.call(callee, arguments).view().toString());
            }
            const ScopedValue result =
                current != nullptr ? current->call(callee, arguments) : realm->callScoped(callee, arguments);
            return NativeValue(result.view().toString());
        },
        false);
    const NativeValue nestedArgument[] = {NativeValue(nested)};
    (void)realm->call(evalHandle(*realm, "(function (n) { globalThis.nested = n; })"), nestedArgument);
    const ValueHandle planned = evalHandle(
        *realm, "(function (a, b, i) {\n"
                "  switch (plan[i % plan.length]) {\n"
                "  case 0: return a * i;\n"
                "  case 1: return 'r' + i;\n"
                "  case 2: return { i: i };\n"
                "  case 3: throw new Error('e' + i);\n"
                "  case 4: throw 's' + i;\n"
                "  case 5: throw undefined;\n"
                "  case 6: try { throw new Error('own'); } catch (e) { return e.message + i; }\n"
                "  case 7: try { return nested(i, 0); } catch (e) { return 'caught ' + e.message; }\n"
                "  case 8: return nested(i, 1);\n"
                "  case 9: try { return nested(i, 2); } catch (e) { return 'caught own ' + e.message; }\n"
                "  default: return nested(i, 3);\n"
                "  }\n"
                "})");
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Mostly calls that return, so that failures fall at the first, early and late calls alike.
        std::string plan = "globalThis.plan = [";
        const int length = 1 + static_cast<int>(random() % 150);
        for (int i = 0; i < length; ++i) {
            const std::uint32_t roll = random() % 40;
            plan += std::to_string(roll < 11 ? roll : roll % 3) + ",";
        }
        (void)evalText(*realm, plan + "]; 0");
        const CallsRun want = runCalls(*realm, planned, nullptr, 150, false);
        const CallsRun got = runCalls(*realm, planned, nullptr, 150, true, &current);
        current = nullptr;
        EXPECT_EQ(got.calls, want.calls);
        EXPECT_EQ(got.script, want.script);
    }
}

// With no script on the stack a batch call is an outermost entry: the failure is emitted and thrown
// as JsException, as callScoped does.
TEST_F(ScriptCallBatchTest, OutsideScriptABatchCallIsTheRealmsOutermostEntry) {
    const ValueHandle thrower =
        evalHandle(*realm, "(function () { throw new Error('outer ' + arguments[0]); })");
    const NativeValue arguments[] = {NativeValue(3.0)};
    const std::string want = outcome(*realm, [&] { return realm->callScoped(thrower, arguments); });
    const std::size_t emitted = log->size();
    ScriptCallBatch batch(*realm);
    EXPECT_FALSE(batch.active());
    EXPECT_EQ(outcome(*realm, [&] { return batch.call(thrower, arguments); }), want);
    EXPECT_EQ(want, "JsException outer 3");
    EXPECT_EQ(log->size(), emitted + 1);
}

// Script a batch call runs catches its own exceptions; native code it calls may use the outer batch
// (which then takes the ordinary path) or open its own, whose failure reaches that script's catch.
TEST_F(ScriptCallBatchTest, ScriptABatchCallReachesCatchesAndCallsOnItsOwn) {
    ScriptCallBatch* outer = nullptr;
    std::vector<bool> innerActive;
    const ValueHandle thrower = evalHandle(*realm, "(function (n) { throw new Error('inner ' + n); })");
    const ValueHandle nested = realm->createNativeFunction(
        "nested", 1,
        [&](const CallFrame& frame) {
            const NativeValue arguments[] = {NativeValue(frame.argument(0).number())};
            innerActive.push_back(outer->active());
            if (frame.argument(0).number() == 0) {
                (void)outer->call(thrower, arguments);
            } else {
                ScriptCallBatch own(*realm);
                innerActive.push_back(own.active());
                (void)own.call(thrower, arguments);
            }
            return NativeValue();
        },
        false);
    const NativeValue nestedArgument[] = {NativeValue(nested)};
    const ValueHandle filter = realm->call(
        evalHandle(*realm, "(function (nested) { return function (i) {\n"
                           "  var seen = [];\n"
                           "  try { throw new Error('own ' + i); } catch (e) { seen.push(e.message); }\n"
                           "  try { nested(i % 2); } catch (e) { seen.push(e.message); }\n"
                           "  return seen.join(', ');\n"
                           "}; })"),
        nestedArgument);
    std::vector<std::string> results;
    const ValueHandle native = realm->createNativeFunction(
        "query", 0,
        [&](const CallFrame&) {
            ScriptCallBatch batch(*realm);
            outer = &batch;
            for (int i = 0; i < 4; ++i) {
                const NativeValue arguments[] = {NativeValue(double(i))};
                results.push_back(batch.call(filter, arguments).view().toString());
            }
            return NativeValue();
        },
        false);
    (void)realm->call(native, {});
    EXPECT_EQ(results, (std::vector<std::string>{"own 0, inner 0", "own 1, inner 1", "own 2, inner 0",
                                                 "own 3, inner 1"}));
    // The outer batch is not in force inside script its calls reached; a batch made there is.
    EXPECT_EQ(innerActive, (std::vector<bool>{false, false, true, false, false, true}));
}

// A deadline that passes inside a batch call ends that call and the entry as a watchdog failure;
// no later call runs script, and the realm is usable after.
TEST_F(ScriptCallBatchTest, ADeadlinePassingInABatchCallEndsTheBatchAndTheEntry) {
    const RealmOptions options = realmOptions("runaway");
    auto runaway = runtime.createRealm(options);
    const ValueHandle spin = evalHandle(
        *runaway, "(function (i) { globalThis.calls = i + 1; if (i === 2) for (;;) {} return i; })");
    std::vector<std::string> calls;
    const ValueHandle native = runaway->createNativeFunction(
        "query", 0,
        [&](const CallFrame&) {
            ScriptCallBatch batch(*runaway);
            std::exception_ptr first;
            for (int i = 0; i < 5; ++i) {
                const NativeValue arguments[] = {NativeValue(double(i))};
                calls.push_back(outcome(*runaway, [&] { return batch.call(spin, arguments); }));
            }
            return NativeValue();
        },
        false);
    // The short watchdog starts at the step under test, not at the realm's making or its set-up.
    runaway->setWatchdogTimeout(std::chrono::milliseconds(100));
    try {
        (void)runaway->call(native, {});
        FAIL() << "not interrupted";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Watchdog);
        EXPECT_EQ(error.diagnostic().cause, "execution-time-limit");
    }
    runaway->setWatchdogTimeout(options.watchdogTimeout);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "value 0");
    EXPECT_EQ(calls[1], "value 1");
    for (std::size_t i = 2; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].rfind("exception ", 0), 0u) << calls[i];
    EXPECT_EQ(evalText(*runaway, "globalThis.calls"), "3");
    const ValueHandle ok = evalHandle(*runaway, "(function () { return 5; })");
    EXPECT_EQ(runaway->number(runaway->call(ok, {})), 5.0);
}

} // namespace
} // namespace tovarin::js_runtime::test
