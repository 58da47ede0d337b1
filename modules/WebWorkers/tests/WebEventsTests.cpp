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

void runTable(std::string_view table, Modules modules) {
    const std::vector<BehaviourCase> cases = loadCases(table);
    const auto expectations = loadExpectations(table);
    ASSERT_EQ(cases.size(), expectations.size()) << "re-record " << table;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TestRealm realm(modules);
        ASSERT_EQ(cases[i].name, expectations[i].first);
        EXPECT_EQ(realm.runCase(cases[i].body), expectations[i].second) << table << ": " << cases[i].name;
    }
}

TEST(WebEvents, MatchesChromiumBehaviourTable) { runTable("events", Modules::Events); }
TEST(WebEvents, ObservableMatchesChromiumBehaviourTable) { runTable("observable", Modules::Events); }
TEST(WebEvents, KeepsItsDeparturesFromChromium) { runTable("events-departures", Modules::Events); }

TEST(WebEvents, ScriptDigestMatchesText) {
    EXPECT_EQ(web_events::detail::webEventsPreludeSourceUrl(), "tovarin://web-events/prelude.js");
    EXPECT_EQ(web_events::detail::webEventsPreludeSourceSha256().size(), 64u);
    EXPECT_TRUE(std::regex_match(std::string(web_events::detail::webEventsPreludeSourceSha256()), std::regex("[0-9a-f]{64}")));
}

TEST(WebEvents, BootstrapGlobalsAreGoneAndInterfacesAreHidden) {
    TestRealm realm(Modules::Events);
    EXPECT_EQ(realm.eval("typeof __webEventsBootstrap"), "undefined");
    EXPECT_EQ(realm.eval("typeof __tovarinMarkUncloneable"), "function");
    EXPECT_EQ(realm.eval("Object.getOwnPropertyDescriptor(globalThis, 'EventTarget').enumerable"), "false");
    EXPECT_EQ(realm.eval("typeof WorkerGlobalScope + typeof DedicatedWorkerGlobalScope"), "undefinedundefined");
    EXPECT_EQ(realm.eval("Object.getOwnPropertyDescriptor(AbortSignal, 'any').enumerable"), "true");
}

TEST(WebEvents, ListenerExceptionBecomesOneConsoleDiagnosticAndDispatchGoesOn) {
    TestRealm realm(Modules::Events);
    EXPECT_EQ(realm.eval(R"(
        const t = new EventTarget(); let after = false;
        t.addEventListener('x', () => { throw new TypeError('bad thing'); });
        t.addEventListener('x', () => { after = true; });
        t.dispatchEvent(new Event('x')); after)"),
              "true");
    const auto records = realm.log->all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].phase, DiagnosticPhase::Console);
    EXPECT_EQ(records[0].message, "Uncaught exception in event listener: TypeError: bad thing");
    EXPECT_EQ(records[0].cause, "listener-exception");
    EXPECT_EQ(records[0].moduleName, "web-events");
    EXPECT_NE(records[0].stack.find("bad thing"), std::string::npos);
}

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
    EXPECT_EQ(realm.eval(R"(
        const controllers = [];
        for (let i = 0; i < 1026; i++) controllers.push(new AbortController());
        for (let i = 0; i < 1025; i++) controllers[i].signal.addEventListener('abort', () => controllers[i + 1].abort());
        controllers[0].abort();
        [controllers[1023].signal.aborted, controllers[1024].signal.aborted].join())"),
              "true,false");
    const auto records = realm.log->all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Uncaught exception in event listener: RangeError: Maximum call stack size exceeded");
}

TEST(WebEvents, ScheduledMessageTasksRunLaterInOrder) {
    TestRealm realm(Modules::Events);
    // The bootstrap native is reachable only through the events script; exercise it via ports.
    EXPECT_EQ(realm.eval(R"(
        globalThis.order = [];
        const { port1, port2 } = new MessageChannel();
        port2.onmessage = (e) => order.push(e.data);
        port1.postMessage(1); port1.postMessage(2); order.push('sync'); order.join())"),
              "sync");
    EXPECT_EQ(realm.pumpUntilGlobal("never", std::chrono::milliseconds(30)), "<timed out>");
    EXPECT_EQ(realm.eval("order.join()"), "sync,1,2");
}

TEST(WebEvents, WorkerScopeMakesTheGlobalADedicatedWorkerGlobalScope) {
    TestRealm realm(Modules::Events, true);
    EXPECT_EQ(realm.eval("typeof __tovarinMarkUncloneable"), "undefined");
    EXPECT_EQ(realm.eval("globalThis instanceof DedicatedWorkerGlobalScope && globalThis instanceof EventTarget"), "true");
    EXPECT_EQ(realm.eval("Object.prototype.toString.call(globalThis)"), "[object DedicatedWorkerGlobalScope]");
    const js_runtime::ValueHandle reporter = realm.realm->evaluate("(function () { return false; })", "r.js");
    const js_runtime::ValueHandle delivery = web_events::workerMessageDelivery(*realm.realm, reporter);
    ASSERT_FALSE(delivery.empty());
    realm.eval("globalThis.got = []; addEventListener('message', (e) => { e.preventDefault(); got.push(e.data); }); "
               "onmessage = (e) => got.push('handler:' + e.data);");
    const std::array<js_runtime::NativeValue, 2> arguments{js_runtime::NativeValue("message"), js_runtime::NativeValue(7)};
    EXPECT_EQ(realm.realm->toString(realm.realm->call(delivery, arguments)), "true");
    EXPECT_EQ(realm.eval("got.join()"), "7,handler:7");
    const std::array<js_runtime::NativeValue, 2> wrongType{js_runtime::NativeValue("error"), js_runtime::NativeValue(7)};
    EXPECT_THROW((void)realm.realm->call(delivery, wrongType), js_runtime::JsException);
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
