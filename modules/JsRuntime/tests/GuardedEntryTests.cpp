// The guarded entry and the calls into script: failures at the outermost entry versus inside
// script, refusals of a terminated realm and a paused session, the watchdog classification, the
// checkpoint that ends the outermost entry, and argument passing.

#include "RealmCoreTestSupport.h"

#include "tovarin/js_runtime/ExecutionInterrupt.h"
#include "tovarin/js_runtime/RealmTermination.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

class GuardedEntry : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the realm goes first, then the runtime that made it,
    // then the log, so diagnostics emitted during teardown still have somewhere to go.
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("guarded"));
};

TEST_F(GuardedEntry, AnOutermostScriptFailureIsEmittedAndThrownAsJsException) {
    const ValueHandle thrower = evalHandle(*realm,
                                           "(function () {\n"
                                           "  Promise.resolve().then(() => { globalThis.queuedRan = true; });\n"
                                           "  throw new Error('outer failure');\n"
                                           "})",
                                           "game/main.js");
    try {
        (void)realm->callScoped(thrower, {});
        FAIL() << "no exception";
    } catch (const JsException& error) {
        EXPECT_STREQ(error.what(), "outer failure");
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::NativeCall);
        EXPECT_EQ(error.diagnostic().source, "game/main.js");
        EXPECT_EQ(error.diagnostic().position, (SourceLocation{3, 9}));
    }
    // The failure is both thrown to the native caller and written to the log, but it must be
    // written once.
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(log->all()[0].message, "outer failure");
    EXPECT_EQ(log->all()[0].realmName, "guarded");
    // Microtasks queued before the failure still ran in the closing checkpoint.
    EXPECT_EQ(evalText(*realm, "globalThis.queuedRan"), "true");
}

TEST_F(GuardedEntry, InsideScriptTheFailureReachesTheCallingScriptUnchanged) {
    const ValueHandle thrower = evalHandle(*realm, "(function () { throw new TypeError('inner failure'); })");
    // The native function re-enters the realm while the outer script is still on the stack, so the
    // failing call is not the outermost entry. Its exception has to travel through native code and
    // come out in the script's catch as the same TypeError.
    installNative(*realm, "callBack", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        realm->callDiscardingResult(thrower, {});
        return jsi::Value::undefined();
    });
    const ValueHandle outer = evalHandle(*realm,
                                         "(function () {\n"
                                         "  try { callBack(); return 'not thrown'; }\n"
                                         "  catch (e) { return e.constructor.name + ': ' + e.message; }\n"
                                         "})");
    EXPECT_EQ(realm->string(realm->call(outer, {})), "TypeError: inner failure");
    // The script handled the error, so nothing may have been reported on the way.
    EXPECT_EQ(log->size(), 0u);
}

TEST_F(GuardedEntry, TheCheckpointRunsWhenTheOutermostEntryEndsOnly) {
    // Pushes 'queued' at once and leaves 'microtask' to a promise reaction, so the contents of
    // `order` show whether a checkpoint has run yet.
    const ValueHandle queue = evalHandle(*realm,
                                         "(function () {\n"
                                         "  globalThis.order = [];\n"
                                         "  Promise.resolve().then(() => order.push('microtask'));\n"
                                         "  order.push('queued');\n"
                                         "})");
    std::string seenInside;
    installNative(*realm, "nested", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        realm->callDiscardingResult(queue, {});
        // This evaluation is itself nested in the outer call. Neither the end of the call above
        // nor the end of this one may run the microtask, so the text read is just "queued".
        seenInside = evalText(*realm, "order.join()");
        return jsi::Value::undefined();
    });
    const ValueHandle outer = evalHandle(*realm, "(function () { nested(); order.push('outer'); })");
    realm->callDiscardingResult(outer, {});
    EXPECT_EQ(seenInside, "queued");
    // The outer script pushes 'outer' after the nested call returned, and the reaction runs once
    // that script has ended, which puts 'microtask' last.
    EXPECT_EQ(evalText(*realm, "order.join()"), "queued,outer,microtask");
}

TEST_F(GuardedEntry, ATerminatedRealmRefusesOutermostEntriesButLetsScriptUnwind) {
    // Both functions are created before the termination, because evaluating new script afterwards
    // would be an outermost entry and be refused itself.
    const ValueHandle function = evalHandle(*realm, "(function () { return 1; })");
    const ValueHandle reader = evalHandle(*realm, "(function () { return 'read inside'; })");
    RealmTerminationPort port(realm->state().termination);
    std::string inside;
    installNative(*realm, "terminateThenCall", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        // The request is made while script is running, so the calls that follow it in this
        // function are nested in an entry that was admitted earlier.
        port.request({});
        // Nested: the guard lets it in (the engine itself may already refuse to run script).
        inside = thrownMessage([&] { (void)realm->call(reader, {}); });
        return jsi::Value::undefined();
    });
    const ValueHandle outer = evalHandle(*realm, "(function () { terminateThenCall(); })");
    // The outer call still ends in an exception, whose wording is left open here because it
    // depends on how the engine unwinds.
    EXPECT_ANY_THROW(realm->callDiscardingResult(outer, {}));
    // Leaves two outcomes open: the nested call may succeed or the engine may stop it, but the
    // guard's own refusal must not appear.
    EXPECT_NE(inside, "Realm execution has terminated");

    constexpr const char* kTerminated = "Realm execution has terminated";
    // Counted after the terminating call, so whatever that call emitted does not affect the
    // comparison below.
    const std::size_t emitted = log->size();
    EXPECT_EQ(thrownMessage([&] { (void)realm->call(function, {}); }), kTerminated);
    EXPECT_EQ(thrownMessage([&] { (void)realm->callScoped(function, {}); }), kTerminated);
    EXPECT_EQ(thrownMessage([&] { realm->callDiscardingResult(function, {}); }), kTerminated);
    EXPECT_EQ(thrownMessage([&] { (void)realm->createError(NativeErrorKind::Error, "x"); }), kTerminated);
    // The callable given to captureException does nothing, so the message can come only from the
    // entry being refused.
    EXPECT_EQ(thrownMessage([&] { (void)realm->captureException([] {}, true); }), kTerminated);
    EXPECT_EQ(log->size(), emitted) << "refusals emit nothing";

    // Argument conversion comes first for callDiscardingResult, after the refusal for callScoped.
    const NativeValue bad[] = {NativeValue(ValueHandle())};
    // The same bad argument tells the two orders apart. An empty handle fails conversion, so its
    // message appears where conversion comes first, and the termination message appears where the
    // guard comes first.
    EXPECT_EQ(thrownMessage([&] { realm->callDiscardingResult(function, bad); }), "JavaScript value handle is empty");
    EXPECT_EQ(thrownMessage([&] { (void)realm->callScoped(function, bad); }), kTerminated);
}

TEST_F(GuardedEntry, APausedSessionRefusesEntriesExceptWorkNestedInAnAdmittedOne) {
    // The test keeps its own reference to the control, so it can pause the session from inside a
    // call and inspect the counters while the realm uses the same object.
    auto control = std::make_shared<SessionExecutionControl>();
    RealmOptions options = realmOptions("paused");
    options.sessionExecutionControl = control;
    auto pausable = runtime.createRealm(options);
    const ValueHandle function = evalHandle(*pausable, "(function () { return 'ran'; })");
    std::string nestedResult;
    // Read from inside work nested two deep, after the inner call ended: the session still runs.
    std::vector<bool> stillRunning;
    // Calls quiescent() before taking the mutex, so that the call is not made with the lock held;
    // the plain fields are then read together under the lock. All three conditions must hold for
    // the session to count as running.
    const auto running = [&] {
        const bool quiet = control->quiescent();
        std::lock_guard lock(control->mutex);
        return !quiet && !control->paused && control->runningWork > 0;
    };
    installNative(*pausable, "look", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        stillRunning.push_back(running());
        return jsi::Value::undefined();
    });
    const ValueHandle deeper = evalHandle(*pausable, "(function () { look(); return 'ran'; })");
    installNative(*pausable, "pauseThenCall", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        // The pause arrives in the middle of admitted work. The two calls below are new entries
        // made while paused, and they pass because they are nested in the outer call.
        control->setPauseReason(control->sessionPaused, true);
        nestedResult = pausable->string(pausable->call(function, {}));
        // The first inner call has ended by now. If its end had cleared the running work instead
        // of giving back its own share, this would record false while the outer call is still
        // active.
        stillRunning.push_back(running());
        nestedResult += pausable->string(pausable->call(deeper, {}));
        stillRunning.push_back(running());
        return jsi::Value::undefined();
    });
    const ValueHandle outer = evalHandle(*pausable, "(function () { pauseThenCall(); })");
    pausable->callDiscardingResult(outer, {});
    EXPECT_EQ(nestedResult, "ranran");
    // The three readings come from after the first inner call, from `look` inside the second one,
    // and from after the second one.
    EXPECT_EQ(stillRunning, (std::vector<bool>{true, true, true}));
    // The clock stops once the outer work has ended.
    EXPECT_TRUE(control->quiescent());
    {
        std::lock_guard lock(control->mutex);
        EXPECT_TRUE(control->paused);
        EXPECT_EQ(control->runningWork, 0u);
    }

    // The same call that was admitted while nested is now outermost, and the pause is still set,
    // so it must be refused with the exception type reserved for pauses.
    try {
        (void)pausable->call(function, {});
        ADD_FAILURE() << "admitted while paused";
    } catch (const SessionExecutionPaused& error) {
        EXPECT_STREQ(error.what(), "Session execution is paused");
    }
    // Lifting the pause is enough to admit calls again; the realm and the function handle are the
    // ones used before the refusal.
    control->setPauseReason(control->sessionPaused, false);
    EXPECT_EQ(pausable->string(pausable->call(function, {})), "ran");
}

TEST_F(GuardedEntry, FailuresWordedAsTimeLimitsAreWatchdogFailures) {
    struct Case {
        const char* message;
        bool watchdog;
    };
    // The classification goes by the message text. "Time limit" and "time limit" are both
    // recognised, also in the middle of a longer message, while the all-capitals form stays an
    // ordinary script failure.
    const Case cases[] = {{"Time limit reached", true}, {"script time limit", true}, {"TIME LIMIT", false}};
    for (const Case& c : cases) {
        const ValueHandle thrower = evalHandle(*realm, "(function (m) { throw new Error(m); })");
        const NativeValue arguments[] = {NativeValue(c.message)};
        try {
            realm->callDiscardingResult(thrower, arguments);
            ADD_FAILURE() << c.message;
        } catch (const JsException& error) {
            // Comparing the two booleans checks both directions at once: a matching message must
            // get the watchdog phase, and "TIME LIMIT" must not.
            EXPECT_EQ(error.diagnostic().phase == DiagnosticPhase::Watchdog, c.watchdog) << c.message;
            EXPECT_EQ(error.diagnostic().cause == "execution-time-limit", c.watchdog) << c.message;
        }
    }
}

TEST_F(GuardedEntry, ARunawayScriptIsInterruptedAsAWatchdogFailure) {
    const RealmOptions options = realmOptions("runaway");
    auto runaway = runtime.createRealm(options);
    // An endless loop with no calls in it can be left only by interrupting the engine from outside
    // the script.
    const ValueHandle spin = evalHandle(*runaway, "(function () { for (;;) {} })");
    // The short watchdog starts at the step under test, not at the realm's making or its set-up.
    runaway->setWatchdogTimeout(std::chrono::milliseconds(50));
    try {
        runaway->callDiscardingResult(spin, {});
        FAIL() << "not interrupted";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Watchdog);
        EXPECT_EQ(error.diagnostic().cause, "execution-time-limit");
    }
    // Restores the configured timeout, so that the evaluation and the call below are not held to
    // 50 ms on a slow machine.
    runaway->setWatchdogTimeout(options.watchdogTimeout);
    // The realm stays usable.
    const ValueHandle ok = evalHandle(*runaway, "(function () { return 5; })");
    EXPECT_EQ(runaway->number(runaway->call(ok, {})), 5.0);
}

// Native work started by script sees its entry's interrupt flag: none outside script, clear while
// the deadline holds, set once it passed, so that a native loop polling it ends as a watchdog failure.
TEST_F(GuardedEntry, NativeWorkSeesItsEntrysDeadlinePass) {
    // No entry is active on this thread yet, so there is no flag to point to.
    EXPECT_EQ(currentExecutionInterruptFlag(), nullptr);
    const RealmOptions options = realmOptions("native-runaway");
    auto runaway = runtime.createRealm(options);
    bool clearAtStart = false;
    double spunSeconds = 0;
    // The lambda is handed to the realm as a function and is the outermost entry itself, with no
    // script around it. It records its findings in locals of the test, which outlive the calls.
    const ValueHandle spin = runaway->createNativeFunction("spin", 0, [&](const CallFrame&) {
        clearAtStart = currentExecutionInterruptFlag() != nullptr && !executionInterrupted();
        const auto start = std::chrono::steady_clock::now();
        // The loop has its own bound of 10 seconds, so the test ends with a failure instead of
        // hanging if the flag is never raised.
        while (!executionInterrupted() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        }
        spunSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return NativeValue();
    }, false);
    // The short watchdog starts at the step under test, not at the realm's making or its set-up.
    runaway->setWatchdogTimeout(std::chrono::milliseconds(100));
    try {
        // The native function returns normally after seeing the flag. The exception therefore
        // comes from the entry, which turns the passed deadline into a watchdog failure.
        runaway->callDiscardingResult(spin, {});
        FAIL() << "not interrupted";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Watchdog);
    }
    runaway->setWatchdogTimeout(options.watchdogTimeout);
    EXPECT_TRUE(clearAtStart);
    // Between the 100 ms deadline and the loop's own 10 second bound, 5 seconds separates an
    // interrupted loop from one that ran to its end, even on a loaded machine.
    EXPECT_LT(spunSeconds, 5.0);
    // The flag pointer belongs to the entry and must be gone once the call has ended, also when it
    // ended by an exception.
    EXPECT_EQ(currentExecutionInterruptFlag(), nullptr);
    // The next entry starts clear.
    const ValueHandle look = runaway->createNativeFunction("look", 0, [&](const CallFrame&) {
        clearAtStart = currentExecutionInterruptFlag() != nullptr && !executionInterrupted();
        return NativeValue();
    }, false);
    // Reset first, because the value left by the earlier call is already true and would hide a
    // `look` that never ran.
    clearAtStart = false;
    runaway->callDiscardingResult(look, {});
    EXPECT_TRUE(clearAtStart);
}

TEST_F(GuardedEntry, TheHeapLimitTerminatesTheRealmForGoodWithOneHeapDiagnostic) {
    RealmOptions options = realmOptions("hoarder");
    // The two sizes are 8 MiB and 48 MiB, small enough for the loop below to reach the limit
    // quickly.
    options.heapLimits = {8ull << 20, 48ull << 20, HeapLimits::kNoTripwire};
    auto hoarder = runtime.createRealm(options);
    // Taken while the realm is healthy, so that the test can watch this same port close when the
    // realm is terminated.
    const CompletionPort port = hoarder->completionPort();
    // Every array stays reachable through `h`, so garbage collection cannot win the space back.
    // With 4096 slots of at least 4 bytes, one push keeps 16 KiB or more, and 48 MiB is used up
    // after about 3072 pushes at the latest.
    const ValueHandle hoard =
        evalHandle(*hoarder, "(function () { const h = []; for (;;) h.push(new Array(4096).fill({ n: h.length })); })");
    // Compiled before the heap runs out, because a terminated realm would refuse the evaluation.
    const ValueHandle harmless = evalHandle(*hoarder, "(function () { return 1; })");

    // The caller is told the heap ran out, not that the watchdog fired.
    try {
        hoarder->callDiscardingResult(hoard, {});
        ADD_FAILURE() << "not terminated";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Heap);
        EXPECT_EQ(error.diagnostic().message, "JavaScript heap limit exceeded; the realm is terminated");
    }
    std::size_t heapRecords = 0;
    for (const Diagnostic& d : log->all()) {
        // The log is shared with the fixture's own realm, so records are picked by realm name
        // before they are counted.
        if (d.realmName != "hoarder") continue;
        EXPECT_EQ(d.phase, DiagnosticPhase::Heap) << d.message;
        EXPECT_EQ(d.message, "JavaScript heap limit exceeded; the realm is terminated");
        EXPECT_EQ(d.cause, "heap-limit");
        ++heapRecords;
    }
    // Filling the heap, the termination and the failed call together leave one record, not one for
    // each stage.
    EXPECT_EQ(heapRecords, 1u);
    EXPECT_FALSE(port.open());

    const std::size_t emitted = log->size();
    EXPECT_EQ(thrownMessage([&] { (void)hoarder->call(harmless, {}); }), "Realm execution has terminated");
    EXPECT_EQ(log->size(), emitted);
}

TEST_F(GuardedEntry, ArgumentsPassInOrderInlineAndOnTheHeap) {
    // Returning the count together with the values shows lost, added and reordered arguments
    // alike. With no arguments the join is empty, so the text is just "0:".
    const ValueHandle join = evalHandle(*realm, "(function (...a) { return a.length + ':' + a.join(','); })");
    for (const int count : {0, 24, 25}) {
        std::vector<NativeValue> arguments;
        std::string expected = std::to_string(count) + ":";
        for (int i = 0; i < count; ++i) {
            arguments.emplace_back(i);
            // The separator goes before every value but the first, as join does: three values
            // would give "0,1,2".
            expected += (i ? "," : "") + std::to_string(i);
        }
        EXPECT_EQ(realm->string(realm->call(join, arguments)), expected);
    }

    const ValueHandle self = evalHandle(*realm, "({ tag: 'self' })");
    const ValueHandle readThis = evalHandle(*realm, "(function (x) { return this.tag + x; })");
    const NativeValue one[] = {NativeValue(1)};
    EXPECT_EQ(realm->string(realm->callWithThis(readThis, self, one)), "self1");
    // The scoped form returns a ScopedValue, which is read here through its view within the same
    // statement, so it is not used after its lifetime.
    EXPECT_EQ(realm->callWithThisScoped(readThis, self, one).view().string(), "self1");

    // The number is passed last but arrives as the callback's first argument, ahead of the listed
    // values: 7.5, then b, then c.
    realm->state().invokeCallback(evalHandle(*realm, "(function (...a) { globalThis.got = a.join(); })"),
                                  {realm->createString("b"), realm->createString("c")}, DiagnosticPhase::Timer, 7.5);
    EXPECT_EQ(evalText(*realm, "got"), "7.5,b,c");

    // Looks for a part of the message, so the rest of its wording may change without breaking the
    // test.
    EXPECT_EQ(thrownMessage([&] { (void)realm->call(realm->createString("f"), {}); }).find("expected an Object") !=
                  std::string::npos,
              true);
    // An object that is no function is refused by every form, with nothing run.
    const ValueHandle plain = evalHandle(*realm, "({ get call() { globalThis.touched = true; return 1; } })");
    // The getter on `plain` sets a global when its `call` property is read, so the check after the
    // loop shows whether an attempt touched the object before refusing it.
    for (const auto& attempt : std::initializer_list<std::function<void()>>{
             [&] { (void)realm->call(plain, one); },
             [&] { (void)realm->callScoped(plain, one); },
             [&] { (void)realm->callWithThis(plain, self, one); },
             [&] { (void)realm->callWithThisScoped(plain, self, one); },
             [&] { realm->callDiscardingResult(plain, one); }}) {
        EXPECT_EQ(thrownMessage(attempt), "Object is an object, expected a function");
    }
    EXPECT_EQ(evalText(*realm, "typeof touched"), "undefined");
}

TEST_F(GuardedEntry, ViewCallsUseTheViewedThisValue) {
    const ValueHandle function = evalHandle(*realm, "(function () { return this.n * 2; })");
    const ValueHandle self = evalHandle(*realm, "({ n: 21 })");
    detail::RealmState& state = realm->state();
    // The view is given the address of the handle's engine value, so the handle must stay alive
    // for as long as the view is used.
    const ValueView view(realm.get(), &state.value(function));
    const ScopedValue result = view.callWithThis(ValueView(realm.get(), &state.value(self)));
    EXPECT_EQ(result.view().number(), 42.0);
}

// A checkpoint observer sees a task end once its microtasks have run too, never in between: what
// the task and its promise reactions changed is handed on together.
TEST_F(GuardedEntry, CheckpointObserversRunWhenATaskAndItsMicrotasksAreDone) {
    // Counts finished tasks. `mark` copies the current count each time script calls it, which
    // shows from inside the task whether an observer has run already.
    int ended = 0;
    std::vector<int> seenInScript;
    installNative(*realm, "mark", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        seenInScript.push_back(ended);
        return jsi::Value::undefined();
    });
    const std::uint64_t id = realm->addCheckpointObserver([&] { ++ended; });
    (void)realm->evaluate("mark(); Promise.resolve().then(() => { mark(); return null; }).then(() => mark());",
                          "task.js");
    // One entry from the task itself and one from each of the two chained reactions.
    ASSERT_EQ(seenInScript.size(), 3u);
    // The three counts are compared with each other, not with zero, so earlier entries that also
    // raised the count would not matter.
    EXPECT_EQ(seenInScript[0], seenInScript[1]);
    EXPECT_EQ(seenInScript[1], seenInScript[2]);
    // The observer has run since the last reaction, so the count is now above what that reaction
    // saw.
    EXPECT_GT(ended, seenInScript[2]);

    realm->removeCheckpointObserver(id);
    // Read after the removal, so the evaluation below is the one thing that could still change the
    // count.
    const int before = ended;
    (void)realm->evaluate("mark();", "later.js");
    EXPECT_EQ(ended, before);
}

} // namespace
} // namespace tovarin::js_runtime::test
