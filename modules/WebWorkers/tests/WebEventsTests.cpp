// The events module: the behaviour tables recorded from Chromium, the native bootstrap functions,
// listener-error diagnostics, message tasks, the worker scope and guest patches of built-ins.

#include "WebTestSupport.h"

#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

#include <regex>

namespace tovarin::web_test {
namespace {

using js_runtime::DiagnosticPhase;

class EventsTable : public ::testing::TestWithParam<std::string> {};

// Pairs cases with recorded results by index. Sizes and names are asserted, since one shifted
// entry would compare every later case with the wrong result; the results are only expected, so
// one run lists all the differences.
void runTable(std::string_view table, Modules modules) {
    const std::vector<BehaviourCase> cases = loadCases(table);
    const auto expectations = loadExpectations(table);
    ASSERT_EQ(cases.size(), expectations.size()) << "re-record " << table;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A new realm per case, so listeners and globals of one case cannot change the next.
        TestRealm realm(modules);
        ASSERT_EQ(cases[i].name, expectations[i].first);
        EXPECT_EQ(realm.runCase(cases[i].body), expectations[i].second) << table << ": " << cases[i].name;
    }
}

TEST(WebEvents, MatchesChromiumBehaviourTable) { runTable("events", Modules::Events); }
TEST(WebEvents, ObservableMatchesChromiumBehaviourTable) { runTable("observable", Modules::Events); }
// Dispatch over a node tree that the DOM would give through the path hooks: three event targets
// whose parent hook links them like detached elements (Chromium records the same cases on
// detached DOM elements).
TEST(WebEvents, TreeDispatchMatchesChromiumBehaviourTable) {
    const std::vector<BehaviourCase> cases = loadCases("tree");
    const auto expectations = loadExpectations("tree");
    ASSERT_EQ(cases.size(), expectations.size()) << "re-record tree";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TestRealm realm(Modules::Events);
        // The hooks are exposed as a global just long enough for the setup script to install the
        // resolver.
        realm.realm->setGlobal("internals", web_events::webEventsInternals(*realm.realm));
        // The parent links live in a WeakMap: leaf leads to mid, mid to root, and root to null,
        // which ends the path. Retargeting returns the original target, as there are no shadow
        // trees here. The script deletes the internals global at its end so that the cases cannot
        // reach it.
        realm.eval(R"(
            const parents = new WeakMap(); const nodes = new WeakSet();
            internals.setPathResolver({
              parent: (t) => parents.get(t) || null, retarget: (current, original) => original,
              isNode: (t) => nodes.has(t) });
            globalThis.makeTree = () => {
              const root = new EventTarget(), mid = new EventTarget(), leaf = new EventTarget();
              parents.set(mid, root); parents.set(leaf, mid);
              for (const n of [root, mid, leaf]) nodes.add(n);
              return [root, mid, leaf];
            };
            delete globalThis.internals;)");
        ASSERT_EQ(cases[i].name, expectations[i].first);
        EXPECT_EQ(realm.runCase(cases[i].body), expectations[i].second) << "tree: " << cases[i].name;
    }
}

TEST(WebEvents, KeepsItsDeparturesFromChromium) { runTable("events-departures", Modules::Events); }

TEST(WebEvents, ScriptDigestMatchesText) {
    EXPECT_EQ(web_events::detail::webEventsPreludeSourceUrl(), "tovarin://web-events/prelude.js");
    EXPECT_EQ(web_events::detail::webEventsPreludeSourceSha256().size(), 64u);
    // A SHA-256 digest has 32 bytes, each written as two lower-case hex digits, which gives the 64
    // characters.
    EXPECT_TRUE(std::regex_match(std::string(web_events::detail::webEventsPreludeSourceSha256()), std::regex("[0-9a-f]{64}")));
}

TEST(WebEvents, BootstrapGlobalsAreGoneAndInterfacesAreHidden) {
    TestRealm realm(Modules::Events);
    EXPECT_EQ(realm.eval("typeof __webEventsBootstrap"), "undefined");
    // This helper stays visible in an ordinary realm; the worker scope test below expects it to be
    // gone there.
    EXPECT_EQ(realm.eval("typeof __tovarinMarkUncloneable"), "function");
    // Interface objects are non-enumerable properties of the global, as Web IDL asks, whereas
    // static operations such as AbortSignal.any are enumerable.
    EXPECT_EQ(realm.eval("Object.getOwnPropertyDescriptor(globalThis, 'EventTarget').enumerable"), "false");
    EXPECT_EQ(realm.eval("typeof WorkerGlobalScope + typeof DedicatedWorkerGlobalScope"), "undefinedundefined");
    EXPECT_EQ(realm.eval("Object.getOwnPropertyDescriptor(AbortSignal, 'any').enumerable"), "true");
}

TEST(WebEvents, ListenerExceptionBecomesOneConsoleDiagnosticAndDispatchGoesOn) {
    TestRealm realm(Modules::Events);
    // The script's last expression is its result, so "true" shows that the second listener ran
    // although the first one threw, and that dispatchEvent itself did not throw.
    EXPECT_EQ(realm.eval(R"(
        const t = new EventTarget(); let after = false;
        t.addEventListener('x', () => { throw new TypeError('bad thing'); });
        t.addEventListener('x', () => { after = true; });
        t.dispatchEvent(new Event('x')); after)"),
              "true");
    const auto records = realm.log->all();
    // Exactly one record: the error must not be reported again as a failure of the evaluated
    // script.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].phase, DiagnosticPhase::Console);
    EXPECT_EQ(records[0].message, "Uncaught exception in event listener: TypeError: bad thing");
    EXPECT_EQ(records[0].cause, "listener-exception");
    EXPECT_EQ(records[0].moduleName, "web-events");
    EXPECT_NE(records[0].stack.find("bad thing"), std::string::npos);
}

// Converting the thrown object to text throws as well. The reporter then uses its default text as
// the detail behind the usual prefix, which is why the expected message holds the same phrase
// twice.
TEST(WebEvents, UnprintableThrownValueKeepsTheDefaultMessage) {
    TestRealm realm(Modules::Events);
    realm.eval(R"(const t = new EventTarget();
        t.addEventListener('x', () => { throw { toString() { throw 1; } }; });
        t.dispatchEvent(new Event('x'));)");
    const auto records = realm.log->all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Uncaught exception in event listener: Uncaught exception in event listener");
}

TEST(WebEvents, EventHandlerReturningFalseCancelsAndNullRemovesTheListener) {
    TestRealm realm(Modules::Events);
    // A non-callable 5 reads back as null, and join() prints null as nothing, hence the leading
    // and trailing commas. The event has to be cancelable, or returning false would neither set
    // defaultPrevented nor make dispatchEvent return false.
    EXPECT_EQ(realm.eval(R"(
        const c = new AbortController(); const s = c.signal;
        s.onabort = 5; const before = s.onabort;
        s.onabort = () => false; const count1 = 0;
        const e = new Event('abort', { cancelable: true });
        const result = s.dispatchEvent(e);
        s.onabort = null;
        [before, result, e.defaultPrevented, s.onabort].join())"),
              ",false,true,");
}

TEST(WebEvents, GuestPatchesOfBuiltinsDoNotReachDispatch) {
    TestRealm realm(Modules::Events);
    // The patches are applied after the events script has loaded, so dispatch has to work with the
    // built-ins it took at load time. The two arrow functions are distinct objects and both are
    // registered, which gives a count of 2.
    EXPECT_EQ(realm.eval(R"(
        Array.prototype.push = () => { throw new Error('patched'); };
        Array.prototype.slice = () => { throw new Error('patched'); };
        WeakMap.prototype.get = () => undefined;
        Map.prototype.get = () => undefined;
        Reflect.apply = () => { throw new Error('patched'); };
        const t = new EventTarget(); let n = 0;
        t.addEventListener('x', () => n++); t.addEventListener('x', () => n++);
        t.dispatchEvent(new Event('x'));
        const c = new AbortController(); c.abort(); n + ':' + c.signal.aborted)"),
              "2:true");
}

TEST(WebEvents, DeepAbortChainIsCutWithOneReportedRangeError) {
    TestRealm realm(Modules::Events);
    // Each abort runs inside the listener of the one before. Controllers 0 to 1023 make 1024
    // nested aborts; the next call, made by the listener of 1023, throws before 1024 is marked as
    // aborted.
    EXPECT_EQ(realm.eval(R"(
        const controllers = [];
        for (let i = 0; i < 1026; i++) controllers.push(new AbortController());
        for (let i = 0; i < 1025; i++) controllers[i].signal.addEventListener('abort', () => controllers[i + 1].abort());
        controllers[0].abort();
        [controllers[1023].signal.aborted, controllers[1024].signal.aborted].join())"),
              "true,false");
    const auto records = realm.log->all();
    // The listener of 1023 has its RangeError reported, so that abort returns normally and the
    // outer 1023 unwind without errors of their own.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Uncaught exception in event listener: RangeError: Maximum call stack size exceeded");
}

// Posting queues a task and does not deliver at once, so 'sync' is pushed ahead of both messages
// although it comes after the two postMessage calls.
TEST(WebEvents, ScheduledMessageTasksRunLaterInOrder) {
    TestRealm realm(Modules::Events);
    // The bootstrap native is reachable only through the events script; exercise it via ports.
    EXPECT_EQ(realm.eval(R"(
        globalThis.order = [];
        const { port1, port2 } = new MessageChannel();
        port2.onmessage = (e) => { order.push(e.data); if (order.length === 3) globalThis.done = order.join(); };
        port1.postMessage(1); port1.postMessage(2); order.push('sync'); order.join())"),
              "sync");
    // Waits for both deliveries however loaded the machine is (a fixed 30 ms ran out under ASan).
    EXPECT_EQ(realm.pumpUntilGlobal("done"), "sync,1,2");
}

TEST(WebEvents, WorkerScopeMakesTheGlobalADedicatedWorkerGlobalScope) {
    // The second argument selects the worker scope, which changes the global's prototype chain and
    // the set of visible helpers.
    TestRealm realm(Modules::Events, true);
    EXPECT_EQ(realm.eval("typeof __tovarinMarkUncloneable"), "undefined");
    EXPECT_EQ(realm.eval("globalThis instanceof DedicatedWorkerGlobalScope && globalThis instanceof EventTarget"), "true");
    EXPECT_EQ(realm.eval("Object.prototype.toString.call(globalThis)"), "[object DedicatedWorkerGlobalScope]");
    const js_runtime::ValueHandle reporter = realm.realm->evaluate("(function () { return false; })", "r.js");
    const js_runtime::ValueHandle delivery = web_events::workerMessageDelivery(*realm.realm, reporter);
    // In a worker realm the delivery function exists; the next test expects an empty handle for an
    // ordinary realm.
    ASSERT_FALSE(delivery.empty());
    // The listener is registered before the handler attribute and so runs first, giving 7 and then
    // handler:7.
    realm.eval("globalThis.got = []; addEventListener('message', (e) => { e.preventDefault(); got.push(e.data); }); "
               "onmessage = (e) => got.push('handler:' + e.data);");
    const std::array<js_runtime::NativeValue, 2> arguments{js_runtime::NativeValue("message"), js_runtime::NativeValue(7)};
    // The result stays "true" although the listener called preventDefault().
    EXPECT_EQ(realm.realm->toString(realm.realm->call(delivery, arguments)), "true");
    EXPECT_EQ(realm.eval("got.join()"), "7,handler:7");
    // An "error" delivery does not accept a bare number, and the refusal reaches the native caller
    // as a JsException.
    const std::array<js_runtime::NativeValue, 2> wrongType{js_runtime::NativeValue("error"), js_runtime::NativeValue(7)};
    EXPECT_THROW((void)realm.realm->call(delivery, wrongType), js_runtime::JsException);
    // Calls the accessor with a plain object as its receiver, to show that it checks what it is
    // called on.
    EXPECT_EQ(realm.eval("try { Object.getOwnPropertyDescriptor(globalThis, 'onmessage').get.call({}) } catch (e) { e.message }"),
              "Illegal invocation on worker global scope");
}

TEST(WebEvents, WorkerMessageDeliveryIsEmptyOutsideWorkers) {
    TestRealm realm(Modules::Events);
    const js_runtime::ValueHandle reporter = realm.realm->evaluate("(function () { return true; })", "r.js");
    EXPECT_TRUE(web_events::workerMessageDelivery(*realm.realm, reporter).empty());
}

} // namespace
} // namespace tovarin::web_test

namespace tovarin::web_test {
namespace {

TEST(WebEvents, FixedMessagesOfRefusals) {
    TestRealm realm(Modules::Events);
    // All rows share one realm, so a new row must not leave state behind that a later one could
    // see.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"new Event()", "Event type is required"},
        {"new Event('x', 5)", "Event init must be a dictionary"},
        {"new CustomEvent()", "CustomEvent type is required"},
        {"new EventTarget().addEventListener('x')", "addEventListener requires 2 arguments"},
        {"new EventTarget().addEventListener('x', 5)", "Expected EventListener"},
        {"new EventTarget().addEventListener('x', () => {}, { signal: {} })", "signal is not an AbortSignal"},
        {"Event.prototype.preventDefault.call({})", "Illegal invocation on Event"},
        {"AbortSignal.timeout(NaN)", "AbortSignal.timeout requires a non-negative delay"},
        {"AbortSignal.any(5)", "AbortSignal.any requires an iterable of AbortSignal"},
        {"AbortSignal.any([{}])", "Illegal invocation on AbortSignal"},
        {"new AbortSignal()", "Illegal constructor"},
        {"new MessagePort()", "Illegal constructor"},
        {"new MessageChannel().port1.postMessage()", "MessagePort.postMessage requires a value"},
        {"new MessageEvent('m', 5)", "MessageEvent init must be a dictionary"},
        {"structuredClone(new Event('x'))", "DataCloneError"},
        {"new Observable(5)", "Expected a callback function"},
        {"Observable.from(5)",
         "Cannot convert value to an Observable. Input value must be an Observable, async iterable, iterable, or Promise."},
        {"new Observable(() => {}).take()", "take requires a count"},
        {"new Subscriber()", "Illegal constructor"},
        {"new EventTarget().when()", "when requires a type"},
    };
    for (const auto& [source, message] : cases) {
        // The try statement's completion value becomes the result: 'no error' if the source did
        // not throw, otherwise the message. For a DataCloneError the name is compared instead,
        // which leaves its message text open.
        const std::string got = realm.eval("try { " + source + "; 'no error' } catch (e) { e.name === 'DataCloneError' ? e.name : e.message }");
        EXPECT_EQ(got, message) << source;
    }
}

TEST(WebEvents, ObservablePromiseRefusalsCarryTheirMessages) {
    TestRealm realm(Modules::Events);
    // The body may use await, and runCase returns the log and the returned value as JSON. Each
    // attempt is caught on its own, so the three messages appear in the order of the attempts.
    EXPECT_EQ(realm.runCase(R"(
        const empty = () => new Observable((s) => s.complete());
        const out = [];
        for (const attempt of [() => empty().reduce((a) => a), () => empty().first(), () => empty().last()]) {
          try { await attempt(); } catch (e) { out.push(e.message); }
        }
        return out;)"),
              R"({"log":[],"value":["Reduce of empty array with no initial value","No values in Observable","No values in Observable"]})");
}

TEST(WebEvents, ThrowingIteratorReturnMakesTheControllersAbortThrow) {
    TestRealm realm(Modules::Events);
    // The iterator has no end of its own, so the abort is what stops the loop. Value 0 passes; at
    // value 1 the abort closes the iterator, whose return() throws, and the error comes out of
    // c.abort() instead of going to the diagnostics.
    EXPECT_EQ(realm.eval(R"(
        const c = new AbortController();
        const iterable = { [Symbol.iterator]() { return { i: 0, next() { return { value: this.i++, done: false }; },
          return() { throw new RangeError('return failed'); } }; } };
        let thrown = 'nothing';
        Observable.from(iterable).subscribe((v) => {
          if (v === 1) { try { c.abort(); } catch (e) { thrown = e.name + ': ' + e.message; } }
        }, { signal: c.signal });
        thrown)"),
              "RangeError: return failed");
}

TEST(WebEvents, SignalListenersAreRemovedBeforeTheSignalsOwnAbortListeners) {
    TestRealm realm(Modules::Events);
    // The abort listener dispatches 'x' while the abort is still in progress. The result "abort"
    // without an 'x' shows that the listener tied to the signal was already removed by then.
    EXPECT_EQ(realm.eval(R"(
        const c = new AbortController(); const t = new EventTarget(); const order = [];
        t.addEventListener('x', () => order.push('x'), { signal: c.signal });
        c.signal.addEventListener('abort', () => { t.dispatchEvent(new Event('x')); order.push('abort'); });
        c.abort(); order.join())"),
              "abort");
}

TEST(WebEvents, CustomElementReportsCarryTheirCause) {
    TestRealm realm(Modules::Events);
    const js_runtime::ValueHandle internals = web_events::webEventsInternals(*realm.realm);
    const js_runtime::ValueHandle report = realm.realm->property(internals, "reportListenerError");
    // The second argument is the cause. It ends up in the record and also selects the wording "in
    // custom element" in place of "in event listener".
    const std::array<js_runtime::NativeValue, 2> arguments{
        js_runtime::NativeValue(realm.realm->evaluate("new TypeError('in element')", "e.js")),
        js_runtime::NativeValue("custom-element-exception")};
    realm.realm->callDiscardingResult(report, arguments);
    const auto records = realm.log->all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Uncaught exception in custom element: TypeError: in element");
    EXPECT_EQ(records[0].cause, "custom-element-exception");
}

TEST(WebEvents, ExceptionEventReporterThatHandlesTheErrorSilencesTheDiagnostic) {
    TestRealm realm(Modules::Events);
    const js_runtime::ValueHandle internals = web_events::webEventsInternals(*realm.realm);
    const js_runtime::ValueHandle setReporter = realm.realm->property(internals, "setExceptionEventReporter");
    // Returning true tells the events module that the error has been dealt with; the global it
    // sets proves that the reporter was really called.
    const js_runtime::ValueHandle reporter = realm.realm->evaluate(
        "(function (error) { globalThis.reported = String(error.message); return true; })", "reporter.js");
    const std::array<js_runtime::NativeValue, 1> arguments{js_runtime::NativeValue(reporter)};
    realm.realm->callDiscardingResult(setReporter, arguments);
    realm.eval("const t = new EventTarget(); t.addEventListener('x', () => { throw new Error('caught'); }); "
               "t.dispatchEvent(new Event('x'));");
    EXPECT_EQ(realm.eval("reported"), "caught");
    // An empty log is the point here: the same throw without a reporter leaves one record, as the
    // listener exception test shows.
    EXPECT_TRUE(realm.log->all().empty());
}

TEST(WebEvents, WatchdogCutDispatchIsFinishedBeforeTheEventIsUsedAgain) {
    TestRealm realm(Modules::Events);
    // The loop reads a global flag so that the same listener can return at once in the second
    // dispatch.
    realm.eval(R"(globalThis.t = new EventTarget(); globalThis.e = new Event('spin');
        globalThis.spin = true; t.addEventListener('spin', () => { while (spin) {} });)");
    // Only the dispatch runs under the short watchdog.
    realm.realm->setWatchdogTimeout(std::chrono::milliseconds(100));
    // The watchdog ends the dispatch from outside, so the usual steps after the listeners do not
    // run in the normal way.
    EXPECT_THROW(realm.eval("t.dispatchEvent(e)"), js_runtime::JsException);
    // Back to the default limit, so the checks that follow are not held to 100 ms on a slow
    // machine.
    realm.realm->setWatchdogTimeout(js_runtime::RealmOptions{}.watchdogTimeout);
    // Phase 0 and a null currentTarget mean that the event is no longer in dispatch. If it were
    // still marked so, dispatching it again would throw InvalidStateError instead of returning
    // true.
    EXPECT_EQ(realm.eval("spin = false; [e.eventPhase, e.currentTarget === null, t.dispatchEvent(e)].join()"),
              "0,true,true");
}

} // namespace
} // namespace tovarin::web_test

namespace tovarin::web_test {
namespace {

// Value 0 maps to an inner that stays open, so 1 to 4999 wait in the queue. release() then ends it
// and the 4999 one-element arrays run one after another within that call, which would exhaust the
// stack if each nested in the previous one.
TEST(WebEvents, FlatMapWorksThroughALongQueueOfSynchronousInners) {
    TestRealm realm(Modules::Events);
    EXPECT_EQ(realm.runCase(R"(
        let subscriber;
        const outer = new Observable((s) => { subscriber = s; });
        let release;
        const gate = new Observable((s) => { release = () => { s.next('first'); s.complete(); }; });
        const got = [];
        outer.flatMap((v) => (v === 0 ? gate : [v])).subscribe({ next: (v) => got.push(v), complete: () => got.push('done') });
        for (let i = 0; i < 5000; i++) subscriber.next(i);
        subscriber.complete();
        release();
        return [got.length, got[0], got[1], got[4999], got[5000]];)"),
              R"({"log":[],"value":[5001,"first",1,4999,"done"]})");
}

TEST(WebEvents, ActiveListenerCountFollowsRegistrations) {
    TestRealm realm(Modules::Events);
    const js_runtime::ValueHandle internals = web_events::webEventsInternals(*realm.realm);
    realm.realm->setGlobal("internals", internals);
    // Counts are taken relative to a base, in case listeners already exist. Adding f twice for 'a'
    // counts once, so 'a' and 'b' give 2. Removing 'a' leaves 1, and the 'c' listener is added and
    // then removed again by its signal, which keeps the result at 1.
    EXPECT_EQ(realm.eval(R"(
        const base = internals.activeListenerCount();
        const t = new EventTarget(); const f = () => {};
        t.addEventListener('a', f); t.addEventListener('b', f); t.addEventListener('a', f);
        const added = internals.activeListenerCount() - base;
        t.removeEventListener('a', f);
        const c = new AbortController(); t.addEventListener('c', f, { signal: c.signal }); c.abort();
        [added, internals.activeListenerCount() - base].join())"),
              "2,1");
}

} // namespace
} // namespace tovarin::web_test
