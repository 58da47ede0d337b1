// Dedicated workers end to end: a parent realm with the "worker" module and workers on their own
// threads and realms, answering postMessage with clone and transfer, reporting errors, closing
// themselves, and being joined on every path (terminate mid-script, the owner realm closing first,
// a worker that never answers, a worker that fails to start).

#include "WebTestSupport.h"

#include "Workers/WorkerBindingDetail.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"
#include "tovarin/worker_binding/WorkerHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <future>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace tovarin::worker_binding {
namespace {

using js_runtime::Realm;
using web_test::DiagnosticLog;

// Worker scripts by URL; unknown URLs resolve to nothing.
// Worker threads resolve too (nested workers, importScripts): lookups take the lock.
struct Scripts {
    // Guards `sources` and nothing else. The resolver reads the other fields after it has released
    // the lock, so a test changes those while no worker can be resolving, and a later change
    // reaches just the workers resolved after it.
    std::mutex mutex;
    // std::less<> lets `find` take the string_view URL as it is, without building a std::string
    // for the lookup.
    std::map<std::string, std::string, std::less<>> sources;
    // For scripts that arrive while workers may already be running. A URL added twice keeps the
    // later source; a worker that was resolved before that holds its own copy. Tests that fill the
    // map before their first worker exists write to `sources` directly instead.
    void add(const std::string& url, std::string source) {
        std::lock_guard lock(mutex);
        sources[url] = std::move(source);
    }
    // Copied into the ResolvedWorker at each lookup. FailedStartUpArrivesAsAnErrorEvent counts on
    // this: it starts one worker under a limit that is too small, puts the defaults back, and
    // starts the next with the same Parent.
    worker_host::WorkerControlLimits limits = defaultWorkerControlLimits();
    std::chrono::milliseconds watchdog{5000};
    // The watchdog from the entry on; the worker's start keeps `watchdog`.
    std::optional<std::chrono::milliseconds> entryWatchdog;
    // One log for the workers of a test, separate from Parent's own log, so that a test can tell
    // which side reported a diagnostic.
    std::shared_ptr<DiagnosticLog> workerLog = std::make_shared<DiagnosticLog>();
    std::shared_ptr<js_runtime::SessionExecutionControl> unusedControl;
    std::vector<std::shared_ptr<const js_runtime::HostModule>> extraModules;

    // The returned function captures `this`, so a Scripts has to outlive the realms that resolve
    // through it. Tests get that by declaring it before the Parent: locals are destroyed in
    // reverse order, so the Parent goes first.
    WorkerResolver resolver() {
        return [this](std::string_view url) -> std::optional<ResolvedWorker> {
            // A unique_lock rather than a lock_guard because it is released by hand below, once
            // the source has been copied into `entry`. After that point `found` must not be used,
            // since another thread may replace the string it refers to.
            std::unique_lock lock(mutex);
            const auto found = sources.find(url);
            if (found == sources.end()) {
                return std::nullopt;
            }
            ResolvedWorker resolved;
            resolved.entry = worker_host::WorkerEntrySource{found->second, std::string(url)};
            lock.unlock();
            // The sink holds the log weakly, so it does not keep the log alive; a diagnostic that
            // comes after the log is gone is dropped.
            std::weak_ptr<DiagnosticLog> weak = workerLog;
            resolved.runtimeOptions.diagnosticSink = [weak](const js_runtime::Diagnostic& d) {
                if (auto log = weak.lock()) {
                    log->add(d);
                }
            };
            resolved.realmOptions.name = "worker";
            // Two bounds travel separately: this one is the realm's, and `entryWatchdog` is handed
            // on beside it. A test can so cut an endless entry after 50 ms without shortening the
            // realm's 5 s.
            resolved.realmOptions.watchdogTimeout = watchdog;
            resolved.entryWatchdogTimeout = entryWatchdog;
            resolved.limits = limits;
            resolved.hostModules = {
                std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::Dedicated),
                std::make_shared<web_streams::WebStreamsHostModule>(),
                std::make_shared<web_streams::WebCompressionHostModule>()};
            resolved.globalSetup = web_events::workerMessageDelivery;
            resolved.hostModules.insert(resolved.hostModules.end(), extraModules.begin(), extraModules.end());
            return resolved;
        };
    }
};

// Gives worker realms `waitForRelease()`: blocks the worker until the test releases it (true) or
// 20 s pass (false).
class GateModule final : public js_runtime::HostModule {
public:
    std::string_view name() const override { return "test-gate"; }
    // The installed function captures the module by raw pointer, so the module must live as long
    // as the realms it was installed in. The test's own shared_ptr and the one in
    // `Scripts::extraModules` see to that.
    std::unique_ptr<js_runtime::HostModuleState> install(Realm& realm) const override {
        realm.setGlobal("waitForRelease", realm.createFunction("waitForRelease", 0, [this](const js_runtime::CallFrame&) {
            std::unique_lock lock(mutex_);
            // wait_for with a predicate returns the predicate's last value, which becomes the
            // script's answer: true as soon as `released_` is set, false after 20 s. A release
            // that came before the call is not lost, because the flag is tested before the first
            // sleep.
            return js_runtime::NativeValue(changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; }));
        }));
        return std::make_unique<js_runtime::HostModuleState>();
    }
    void teardown(Realm&, js_runtime::HostModuleState&) const override {}
    void release() const {
        {
            // The flag changes under the lock, so a worker between testing it and going to sleep
            // cannot miss the notification. The inner scope ends before notify_all, and the woken
            // worker does not have to wait for this lock.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    // Mutable because `install` is const: the function it creates sees the module through a const
    // `this` and still has to lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool released_ = false;
};

// The owner's side of a test: a runtime and a realm with the events and worker modules, driven by
// hand. Its loop moves when a test calls pumpFrame, directly or through waitFor, so a test that
// does neither holds the parent still while its workers run on.
struct Parent {
    // `messagesPerTask` goes to the worker module as its bound for one drain. `extraModules` are
    // for the parent realm alone; modules for the workers go through `Scripts::extraModules`.
    explicit Parent(Scripts& scripts, std::uint64_t messagesPerTask = 16,
                    const std::vector<std::shared_ptr<const js_runtime::HostModule>>& extraModules = {}) {
        js_runtime::JsRuntimeOptions options;
        std::weak_ptr<DiagnosticLog> weak = log;
        options.diagnosticSink = [weak](const js_runtime::Diagnostic& d) {
            if (auto strong = weak.lock()) {
                strong->add(d);
            }
        };
        runtime = std::make_unique<js_runtime::JsRuntime>(std::move(options));
        // Modules are registered before createRealm, so that the one realm made below is created
        // with them.
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(makeWorkerHostModule(scripts.resolver(), messagesPerTask));
        for (const auto& module : extraModules) {
            runtime->registerHostModule(module);
        }
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "parent";
        realm = runtime->createRealm(std::move(realmOptions));
    }
    // Returns the completion value as a string, so numbers are compared as text: "0" for a
    // detached buffer's length, "3" for a count of events.
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "parent.js")); }
    // Polls a global that the script sets when it has finished; undefined means not yet, so a
    // script must store something else. The value is tested before the pump, so one that is
    // already there returns at once. Time running out gives the text "<timed out>" rather than an
    // exception, and a comparison in the test then fails with readable output.
    std::string waitFor(std::string_view global, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const js_runtime::ValueHandle value = realm->global(global);
            if (realm->kind(value) != js_runtime::ValueKind::Undefined) {
                return realm->toString(value);
            }
            (void)realm->pumpFrame();
            // Gives the worker threads time to run between two pumps instead of spinning on the
            // parent's loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "<timed out>";
    }
    // Declaration order matters: members are destroyed from the last to the first, so the realm
    // goes before the runtime that created it, and the log outlives both and can still take what
    // they report while closing.
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<Realm> realm;
};

// Covers both ways of sending. The plain object is cloned and echoed, while the buffer is named in
// the transfer list and leaves the parent. It holds 1 << 20 = 1048576 bytes with 7 at the start
// and 9 at the end, so the reply shows that the contents arrived and not just the length.
TEST(Workers, EchoWithCloneAndTransferDetachingTheSendersBuffer) {
    Scripts scripts;
    scripts.sources["echo.js"] = R"(
        onmessage = (e) => {
          if (e.data && e.data.buffer) {
            const view = new Uint8Array(e.data.buffer);
            postMessage({ length: e.data.buffer.byteLength, first: view[0], last: view[view.length - 1] });
          } else {
            postMessage({ echo: e.data, isTrusted: e.isTrusted, scope: Object.prototype.toString.call(self) });
          }
        };)";
    Parent parent(scripts);
    parent.eval(R"(
        globalThis.got = [];
        const w = new Worker('echo.js');
        w.onmessage = (e) => { got.push(JSON.stringify(e.data)); if (got.length === 2) globalThis.done = got.join('|'); };
        w.postMessage({ a: [1, 2], s: 'x' });
        const buffer = new ArrayBuffer(1 << 20);
        new Uint8Array(buffer)[0] = 7; new Uint8Array(buffer)[(1 << 20) - 1] = 9;
        w.postMessage({ buffer }, [buffer]);
        globalThis.detached = buffer.byteLength;)");
    // Read before the parent has been pumped: the transfer detaches the buffer inside postMessage
    // itself, not when the worker receives it.
    EXPECT_EQ(parent.eval("detached"), "0");
    EXPECT_EQ(parent.waitFor("done"),
              R"({"echo":{"a":[1,2],"s":"x"},"isTrusted":true,"scope":"[object DedicatedWorkerGlobalScope]"}|)"
              R"({"length":1048576,"first":7,"last":9})");
    // The worker has answered both messages and is idle, but nothing has closed it, so it still
    // counts as running.
    EXPECT_EQ(workerDiagnosticsForTesting(*parent.realm).running, 1u);
}

// A worker's own platform objects stay out of its messages, as in a browser: an event, an abort
// controller, an event target or a stream posted from the worker throws DataCloneError there,
// and plain data beside it still travels.
TEST(Workers, AWorkersPlatformObjectsAreRefusedByItsPostMessage) {
    Scripts scripts;
    scripts.sources["refuse.js"] = R"(
        const made = { event: new Event('x'), controller: new AbortController(), target: new EventTarget(),
          stream: new ReadableStream() };
        const answers = Object.keys(made).map((key) => {
          try { postMessage(made[key]); return key + ':sent'; } catch (e) { return key + ':' + e.name; }
        });
        postMessage({ answers, plain: [1, { a: 'b' }] });)";
    Parent parent(scripts);
    parent.eval(R"(
        const w = new Worker('refuse.js');
        w.onmessage = (e) => { globalThis.done = JSON.stringify(e.data); };)");
    // A post that returned normally would leave ':sent' in its entry. The entries come in the
    // order of the keys of `made`, which is the order they were written in.
    EXPECT_EQ(parent.waitFor("done"),
              R"({"answers":["event:DataCloneError","controller:DataCloneError","target:DataCloneError",)"
              R"("stream:DataCloneError"],"plain":[1,{"a":"b"}]})");
}

// The worker's entry cannot finish before the test releases it, and the test releases it only
// once the constructor and the posts have returned: a constructor that waited for the entry would
// see its worker answer false, 20 s later.
TEST(Workers, ConstructorAndPostsReturnBeforeTheWorkersEntryHasRun) {
    Scripts scripts;
    auto gate = std::make_shared<GateModule>();
    // Both the worker realm, through the resolver, and the test use this same gate object, which
    // is how `release` on the test's thread reaches the blocked entry.
    scripts.extraModules.push_back(gate);
    scripts.sources["gated.js"] = R"(
        const released = waitForRelease();
        onmessage = (e) => postMessage([e.data, released].join(':'));)";
    Parent parent(scripts);
    // The three posts are made while the entry is held at the gate, before `onmessage` is
    // assigned, so they have to be kept until the worker can take them.
    parent.eval(R"(globalThis.got = [];
        const w = new Worker('gated.js');
        w.onmessage = (e) => { got.push(e.data); if (got.length === 3) globalThis.done = got.join(); };
        for (let i = 0; i < 3; i++) w.postMessage(i);)");
    gate->release();
    // The limit of 30 s is longer than the gate's own 20 s. If the gate ran out, the answers would
    // arrive as "0:false" and so on, which says more than a timeout would.
    EXPECT_EQ(parent.waitFor("done", std::chrono::seconds(30)), "0:true,1:true,2:true");
}

// With a small byte budget the worker outruns its parent, waits at the budget, and every message
// still arrives once, in order.
TEST(Workers, AWorkerThatOutrunsItsParentWaitsAtTheByteBudgetAndLosesNothing) {
    Scripts scripts;
    // The third number, 4096, is the byte budget, and it makes a full queue hold the worker back.
    // ReceiverChecksAndQueueLimits leaves that number out, and there a full queue refuses the post
    // with an exception.
    scripts.limits = {4, 4, 4096};
    scripts.sources["flood.js"] = R"(
        const pad = 'x'.repeat(1000);
        for (let i = 0; i < 300; i++) postMessage({ i, pad });
        postMessage('done');)";
    Parent parent(scripts);
    parent.eval(R"(globalThis.next = 0; globalThis.inOrder = true;
        const w = new Worker('flood.js');
        w.onmessage = (e) => {
          if (e.data === 'done') { globalThis.done = next + ':' + inOrder; return; }
          inOrder = inOrder && e.data.i === next; next++;
        };)");
    // Not pumped yet: the worker fills its budget and waits there.
    std::vector<WorkerQueueTelemetry> telemetry;
    // Watches the queue from outside without pumping the parent, so no message is taken and the
    // byte count can only grow until the worker stops at its budget.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        workerQueueTelemetry(*parent.realm, false, telemetry);
        if (!telemetry.empty() && telemetry[0].stats.workerToParent.bytes >= 4096) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops the test here if no telemetry came, because the next line indexes the vector.
    ASSERT_EQ(telemetry.size(), 1u);
    const worker_host::WorkerQueueStats held = telemetry[0].stats.workerToParent;
    EXPECT_GE(held.bytes, 4096u);
    EXPECT_LT(held.bytes, 4096u + 2048u); // the budget plus at most one message
    // Fewer than 300 published means the worker really is held in its loop and has not simply
    // finished before the parent looked.
    EXPECT_LT(held.published, 300u);
    // From here on the parent is pumped, which frees bytes and lets the worker go on. "300:true"
    // is the number of messages seen and whether each index matched the running count, so a lost,
    // doubled or swapped message would change it.
    EXPECT_EQ(parent.waitFor("done", std::chrono::seconds(30)), "300:true");
    workerQueueTelemetry(*parent.realm, false, telemetry);
    ASSERT_EQ(telemetry.size(), 1u);
    // The 300 numbered messages and the closing 'done'.
    EXPECT_EQ(telemetry[0].stats.workerToParent.published, 301u);
    // With at least 1000 bytes of padding in a message, five of them hold 5000 bytes and are past
    // the budget of 4096, so the queue should stay at about five however long the parent is idle.
    // Six leaves room for one more.
    EXPECT_LE(telemetry[0].stats.workerToParent.peakDepth, 6u);
    // Waiting at the budget is not counted as a refusal.
    EXPECT_EQ(telemetry[0].fullRejections, 0u);
}

// A worker that posts more than the mailboxes' slot counts at top level, and a parent that posts
// more than that unread, under the default limits: nothing throws and nothing is lost.
TEST(Workers, DefaultLimitsNeverRefuseABurst) {
    // The worker's handler cannot run before its entry has ended, so 'got 500' is posted after the
    // worker's own 500 numbers. With order kept, `count` has reached 500 when it arrives, which
    // gives "worker 500". An error event would add its own entry to `events` and spoil that
    // result.
    Scripts scripts;
    scripts.sources["burst.js"] = R"(
        let seen = 0;
        onmessage = () => { if (++seen === 500) postMessage('got 500'); };
        for (let i = 0; i < 500; i++) postMessage(i);)";
    Parent parent(scripts);
    parent.eval(R"(globalThis.count = 0; globalThis.events = [];
        const w = new Worker('burst.js');
        w.onmessage = (e) => { if (e.data === 'got 500') events.push('worker ' + count); else count++;
                               if (events.length === 1 && count === 500) globalThis.done = events.join(); };
        w.onerror = (e) => events.push('error ' + e.message);
        for (let i = 0; i < 500; i++) w.postMessage(i);)");
    EXPECT_EQ(parent.waitFor("done", std::chrono::seconds(30)), "worker 500");
}

// `sources` stays empty, so the resolver answers nullopt. The script attaches `onerror` after the
// constructor has returned and still hears the event, so the failure is neither thrown by the
// constructor nor dispatched inside it.
TEST(Workers, UnknownScriptReportsAnErrorEventAfterTheConstructorReturns) {
    Scripts scripts;
    Parent parent(scripts);
    parent.eval(R"(const w = new Worker('missing.js');
        w.onerror = (e) => { globalThis.done = [e.type, e.message, e.filename, e.lineno, e.cancelable].join('|'); };)");
    EXPECT_EQ(parent.waitFor("done"), "error|Worker script 'missing.js' was not found|missing.js|0|true");
}

// Two workers show the two outcomes. 'throws.js' looks at the error without cancelling it, so it
// goes on to the parent; 'handles.js' calls preventDefault, which ends it there, and if it went
// further the parent's handler would write 'leaked'.
TEST(Workers, UncaughtWorkerErrorGoesToTheWorkersOnerrorThenToTheParent) {
    Scripts scripts;
    scripts.sources["throws.js"] = R"(
        onerror = (e) => { postMessage('own onerror saw: ' + e.message); };
        setTimeout(() => { throw new RangeError('worker broke'); }, 0);)";
    scripts.sources["handles.js"] = R"(
        onerror = (e) => { e.preventDefault(); postMessage('handled'); };
        setTimeout(() => { throw new Error('quiet'); }, 0);)";
    Parent parent(scripts);
    parent.eval(R"(
        globalThis.events = [];
        const a = new Worker('throws.js');
        a.onmessage = (e) => events.push(e.data);
        a.onerror = (e) => { events.push('parent: ' + e.message); globalThis.doneA = events.join('|'); };
        const b = new Worker('handles.js');
        b.onmessage = (e) => { globalThis.doneB = e.data; };
        b.onerror = (e) => { globalThis.doneB = 'leaked ' + e.message; };)");
    // `doneA` is put together inside the parent's onerror, so finding the worker's own message in
    // it shows that this message was delivered before the error. The checks look for parts of the
    // text because the wording around the thrown message is not what is tested.
    const std::string a = parent.waitFor("doneA");
    EXPECT_NE(a.find("own onerror saw: "), std::string::npos) << a;
    EXPECT_NE(a.find("parent: "), std::string::npos) << a;
    EXPECT_NE(a.find("worker broke"), std::string::npos) << a;
    EXPECT_EQ(parent.waitFor("doneB"), "handled");
}

// An onerror that throws has not cancelled the first error, so that one still goes to the parent.
// The second must not be fed back to the same handler, which would throw again without end; it is
// forwarded after the first.
TEST(Workers, OnerrorThatThrowsForwardsBothErrorsInOrder) {
    Scripts scripts;
    scripts.sources["double.js"] = R"(
        onerror = () => { throw new TypeError('onerror broke'); };
        setTimeout(() => { throw new RangeError('first failure'); }, 0);)";
    Parent parent(scripts);
    parent.eval(R"(globalThis.errors = [];
        new Worker('double.js').onerror = (e) => { errors.push(e.message); if (errors.length === 2) globalThis.done = errors.join('|'); };)");
    const std::string done = parent.waitFor("done");
    const auto first = done.find("first failure");
    const auto second = done.find("onerror broke");
    ASSERT_NE(first, std::string::npos) << done;
    ASSERT_NE(second, std::string::npos) << done;
    EXPECT_LT(first, second);
}

// Follows two messages through one worker. 'handled' makes the listener throw, the worker's
// onerror cancels it and posts 'onerror:1'. 'loud' throws too, is counted as 'onerror:2', is not
// cancelled, and so reaches the parent as well. That makes three events.
TEST(Workers, ListenerExceptionInTheWorkerReachesItsOnerrorAndThenTheParent) {
    Scripts scripts;
    scripts.sources["listener.js"] = R"(
        let seen = 0;
        onerror = (e) => { seen++; if (e.message.includes('handled')) e.preventDefault(); postMessage('onerror:' + seen); };
        addEventListener('message', (e) => { throw new Error(e.data); });)";
    Parent parent(scripts);
    parent.eval(R"(globalThis.events = [];
        const w = new Worker('listener.js');
        w.onmessage = (e) => events.push(e.data);
        w.onerror = (e) => { events.push('parent:' + (e.message.includes('loud') ? 'loud' : e.message)); };
        w.postMessage('handled'); w.postMessage('loud');)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for a count rather than for a global, since the events come from two different
    // handlers and neither of them knows which is the last.
    while (parent.eval("events.length") != "3" && std::chrono::steady_clock::now() < deadline) {
        (void)parent.realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(parent.eval("events.join()"), "onerror:1,onerror:2,parent:loud");
}

TEST(Workers, CloseInsideTheWorkerFinalisesItAfterItsLastMessages) {
    Scripts scripts;
    // close() does not stop the script at once: the call after it still runs, but its message is
    // dropped, while the two posted before it are delivered.
    scripts.sources["bye.js"] = "postMessage('one'); postMessage('two'); close(); postMessage('never');";
    Parent parent(scripts);
    parent.eval(R"(globalThis.got = [];
        const w = new Worker('bye.js'); w.onmessage = (e) => got.push(e.data);)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Finalisation comes after the last messages, so once it is seen `got` is complete and can be
    // read without further pumping.
    while (workerDiagnosticsForTesting(*parent.realm).finalized == 0 && std::chrono::steady_clock::now() < deadline) {
        (void)parent.realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(workerDiagnosticsForTesting(*parent.realm).finalized, 1u);
    EXPECT_EQ(parent.eval("got.join()"), "one,two");
}

TEST(Workers, TerminateMidScriptJoinsTheThread) {
    Scripts scripts;
    // The post ahead of the loop tells the parent that the handler has been entered, so terminate
    // meets a script that does not return by itself.
    scripts.sources["spin.js"] = "onmessage = () => { postMessage('spinning'); for (;;) {} };";
    Parent parent(scripts);
    parent.eval(R"(globalThis.w = new Worker('spin.js');
        w.onmessage = (e) => { globalThis.done = e.data; }; w.postMessage(1);)");
    EXPECT_EQ(parent.waitFor("done"), "spinning");
    // The second terminate and the post to a worker that is gone must both pass without an
    // exception, because one would surface from this evaluation.
    parent.eval("w.terminate(); w.terminate(); w.postMessage('after');");
    // Read straight after the call with no pump in between: terminate has stopped the script and
    // finalised the worker by the time it returns. `finalized` is 1, so the repeated call was not
    // counted again.
    const WorkerDiagnostics diagnostics = workerDiagnosticsForTesting(*parent.realm);
    EXPECT_EQ(diagnostics.finalized, 1u);
    EXPECT_EQ(diagnostics.running, 0u);
}

TEST(Workers, OwnerRealmClosingFirstStopsEveryWorker) {
    Scripts scripts;
    scripts.sources["idle.js"] = "onmessage = () => {};";
    scripts.sources["spin.js"] = "for (;;) {}";
    {
        Parent parent(scripts);
        // A worker stuck in its entry script never answers: start-up would not end, so it runs
        // its endless loop in a message handler instead.
        scripts.sources["stuck.js"] = "onmessage = () => { for (;;) {} };";
        // The stuck worker sits between two idle ones, so closing has to get past it to reach the
        // last. Nothing waits for the loop to be entered, so the teardown may meet the workers at
        // whatever point of their start they have come to.
        parent.eval(R"(globalThis.ws = [new Worker('idle.js'), new Worker('stuck.js'), new Worker('idle.js')];
            ws[1].postMessage(0);)");
        // Workers count as running from the constructor on, before the parent has been pumped.
        EXPECT_EQ(workerDiagnosticsForTesting(*parent.realm).running, 3u);
        // Closes the realm alone, while the runtime, the log and the Scripts behind the resolver
        // are still alive.
        parent.realm.reset(); // teardown finalises the workers in order and joins their threads
    }
    // Getting here is the check: the reset above returned although one worker had been sent into
    // an endless loop.
    SUCCEED();
}

TEST(Workers, FailedStartUpArrivesAsAnErrorEvent) {
    Scripts scripts;
    scripts.sources["bad.js"] = "throw new TypeError('entry failed');";
    // One slot of the worker's output queue is kept for its close message. A capacity of 1 leaves
    // none for ordinary messages, so the start is refused because of the limits, whatever the
    // script holds.
    scripts.limits.workerToParent = 1;
    scripts.sources["small.js"] = "";
    Parent parent(scripts);
    parent.eval(R"(globalThis.errors = [];
        new Worker('small.js').onerror = (e) => { errors.push(e.message); globalThis.first = 1; };)");
    EXPECT_EQ(parent.waitFor("first"), "1");
    // No script sets `never`, so this just pumps the parent for 50 ms. A second error event for
    // the same failure would have time to arrive and would show up in the joined list below.
    EXPECT_EQ(parent.waitFor("never", std::chrono::milliseconds(50)), "<timed out>");
    EXPECT_EQ(parent.eval("errors.join()"), "Worker output queue must reserve one close slot");
    // The resolver copies the limits at each lookup, so the worker made next starts under the
    // defaults and fails in its script instead.
    scripts.limits = defaultWorkerControlLimits();
    parent.eval(R"(new Worker('bad.js').onerror = (e) => { globalThis.done = e.message + '|' + e.filename; };)");
    const std::string done = parent.waitFor("done");
    EXPECT_NE(done.find("entry failed"), std::string::npos) << done;
    EXPECT_NE(done.find("|bad.js"), std::string::npos) << done;
}

TEST(Workers, EntryThatNeverEndsIsCutByTheWorkersWatchdog) {
    Scripts scripts;
    // Shortens the entry's bound alone; the realm's watchdog keeps its 5 s.
    scripts.entryWatchdog = std::chrono::milliseconds(50);
    scripts.sources["forever.js"] = "for (;;) {}";
    Parent parent(scripts);
    parent.eval(R"(new Worker('forever.js').onerror = (e) => { globalThis.done = e.filename; };)");
    EXPECT_EQ(parent.waitFor("done"), "forever.js");
    // An entry that is cut ends the worker. One that throws does not:
    // EntryErrorIsReportedAndTheWorkerKeepsRunning shows the thread going on after that.
    EXPECT_EQ(workerDiagnosticsForTesting(*parent.realm).running, 0u);
}

TEST(Workers, ReceiverChecksAndQueueLimits) {
    Scripts scripts;
    scripts.sources["idle.js"] = "";
    scripts.sources["flood.js"] = R"(
        let refused = '';
        let refusals = 0;
        try { for (let i = 0; i < 100; i++) postMessage(i); } catch (e) { refused = e.name + ': ' + e.message; refusals++; }
        const retry = () => {
          try { postMessage(refused + '|' + refusals); } catch (e) { refusals++; setTimeout(retry, 1); }
        };
        setTimeout(retry, 1);)";
    // The second number is the queue towards the parent: 4 slots, of which one is kept for the
    // close message. The loop in 'flood.js' therefore gets 0, 1 and 2 through, and the post of 3
    // throws.
    scripts.limits = {64, 4};
    Parent parent(scripts);
    // Takes postMessage from the prototype and calls it on a plain object, so the receiver check
    // is what answers. The 'idle.js' worker made on the way stays the first entry of the
    // telemetry, which puts 'flood.js' at telemetry[1].
    EXPECT_EQ(parent.eval("try { Object.getPrototypeOf(new Worker('idle.js')).postMessage.call({}, 1) } catch (e) { e.message }"),
              "Receiver is not a Worker");
    parent.eval(R"(globalThis.got = [];
        new Worker('flood.js').onmessage = (e) => { got.push(e.data); if (typeof e.data === 'string') globalThis.done = got.join(); };)");
    // The worker starts without the parent waiting for it: the parent takes nothing until the
    // first burst has been refused, so that exactly capacity - 1 of it got through.
    std::vector<WorkerQueueTelemetry> telemetry;
    // The parent must not be pumped in this loop. Taking a message would free a slot, a later
    // number would get through, and the prefix expected below would no longer hold.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        workerQueueTelemetry(*parent.realm, false, telemetry);
        if (telemetry.size() == 2 && telemetry[1].fullRejections >= 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Every refused post counts, the retries' included; the worker reports how many it saw.
    const std::string done = parent.waitFor("done");
    const std::string prefix = "0,1,2,OperationError: Worker message queue is full|";
    ASSERT_TRUE(done.starts_with(prefix)) << done;
    // What follows the prefix is the worker's own count. It differs from run to run, because a
    // retry is made about every millisecond until a slot is free, so it is read out and compared
    // instead of being written down here.
    const std::uint64_t refusals = std::stoull(done.substr(prefix.size()));
    workerQueueTelemetry(*parent.realm, true, telemetry);
    ASSERT_EQ(telemetry.size(), 2u);
    EXPECT_EQ(telemetry[1].url, "flood.js");
    // Workers are numbered from 1 in the order they were made, so the second one has index 2
    // although it stands at position 1 of the vector.
    EXPECT_EQ(telemetry[1].index, 2);
    EXPECT_EQ(telemetry[1].fullRejections, refusals);
}

TEST(Workers, MessagesPerTaskBoundsEachDrain) {
    Scripts scripts;
    scripts.sources["three.js"] = "postMessage(1); postMessage(2); postMessage(3);";
    // With a bound of 1 the three messages cannot share a drain. The parent has to come back for
    // the rest by itself, and the order must hold across the tasks.
    Parent parent(scripts, 1);
    parent.eval(R"(globalThis.got = [];
        new Worker('three.js').onmessage = (e) => { got.push(e.data); if (got.length === 3) globalThis.done = got.join(); };)");
    EXPECT_EQ(parent.waitFor("done"), "1,2,3");
}

TEST(Workers, HandlerThatThrowsStillLetsTheNextMessageThrough) {
    Scripts scripts;
    // Both messages are posted at top level, so they can be waiting together and fall into the
    // same drain of up to 16. An exception from the handler for 'a' must not take 'b' with it.
    scripts.sources["two.js"] = "postMessage('a'); postMessage('b');";
    Parent parent(scripts);
    parent.eval(R"(new Worker('two.js').onmessage = (e) => { if (e.data === 'a') throw new Error('first'); globalThis.done = e.data; };)");
    EXPECT_EQ(parent.waitFor("done"), "b");
    // Reported once, to the parent realm's diagnostics.
    int reports = 0;
    for (const auto& diagnostic : parent.log->all()) {
        reports += diagnostic.message.find("first") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
}

TEST(Workers, ErrorEventThatCannotBeBuiltCostsOnlyItsOwnPacket) {
    Scripts scripts;
    // The timers keep the two apart: the error is sent first and the message about 20 ms later, so
    // 'after' can only arrive if the parent got past the failed event.
    scripts.sources["late.js"] = R"(
        setTimeout(() => { throw new Error('boom'); }, 0);
        setTimeout(() => postMessage('after'), 20);)";
    Parent parent(scripts);
    // Replaces the parent's ErrorEvent with a constructor that throws, so the worker's error
    // cannot be turned into an event. The parent's onerror then has nothing to receive; if it did
    // run, `done` would read 'onerror ran'.
    parent.eval(R"(globalThis.ErrorEvent = function () { throw new Error('no error events'); };
        const w = new Worker('late.js');
        w.onerror = () => { globalThis.done = 'onerror ran'; };
        w.onmessage = (e) => { globalThis.done = e.data; };)");
    EXPECT_EQ(parent.waitFor("done"), "after");
    // The construction failure is reported once, to the parent realm's diagnostics.
    int reports = 0;
    for (const auto& diagnostic : parent.log->all()) {
        reports += diagnostic.message.find("no error events") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
}

// The window's share of the rejection events: a global that is an event target with the two
// handler attributes, as the DOM's window makes it.
void makeGlobalWindowLike(Realm& realm) {
    // The source evaluates to a function instead of acting at once, so that the internals are
    // passed in as an argument and do not have to be put on the global, where test scripts could
    // see them.
    const js_runtime::ValueHandle setup = realm.evaluate(R"((function (internals) {
        Object.setPrototypeOf(globalThis, internals.EventTarget.prototype);
        internals.initializeEventTarget(globalThis);
        const target = () => globalThis;
        internals.defineEventHandler(globalThis, 'rejectionhandled', target);
        internals.defineEventHandler(globalThis, 'unhandledrejection', target);
    }))", "window-stand-in.js");
    const std::array<js_runtime::NativeValue, 1> arguments{js_runtime::NativeValue(web_events::webEventsInternals(realm))};
    realm.callDiscardingResult(setup, arguments);
}

// Runs the scripts the "worker-platform" and "dom-core-worker" modules embed (text codecs and their
// streams, Blob, File and ImageData) in a realm, each with its clone registrar.
class WorkerPlatformScript final : public js_runtime::HostModule {
public:
    std::string_view name() const override { return "worker-platform"; }
    std::unique_ptr<js_runtime::HostModuleState> install(Realm& realm) const override {
        // Read from disk once for the process. The parent's realm and worker realms on other
        // threads both install this module, and the initialisation of a function-local static is
        // safe when several threads arrive at it together.
        static const std::string source = web_test::readFile(TOVARIN_WORKER_PRELUDE);
        static const std::string dom = web_test::readFile(TOVARIN_DOM_WORKER_PRELUDE);
        realm.setGlobal("__tovarinSerialisable",
                        js_runtime::NativeValue(realm.createSerialisableRegistrar()));
        (void)realm.evaluate(source, "worker.js");
        // Replaces the registrar under the same name before the second script is evaluated, so the
        // two scripts do not share one.
        realm.setGlobal("__tovarinSerialisable",
                        js_runtime::NativeValue(realm.createSerialisableRegistrar()));
        (void)realm.evaluate(dom, "dom-core-worker.js");
        return std::make_unique<js_runtime::HostModuleState>();
    }
    void teardown(Realm&, js_runtime::HostModuleState&) const override {}
};

// The behaviour tables run in a parent realm whose `makeWorker(source)` registers the source under
// a fresh URL (the recorder makes a blob worker from it in Chromium). With `workerPlatform` the
// parent has streams too, and both sides the text codecs and blobs.
void runWorkerTable(std::string_view table, bool windowLikeParent = false, bool workerPlatform = false) {
    const auto cases = web_test::loadCases(table);
    const auto expectations = web_test::loadExpectations(table);
    ASSERT_EQ(cases.size(), expectations.size()) << "re-record " << table;
    static const std::string harness =
        web_test::readFile(std::string(TOVARIN_WEB_EXPECTATIONS) + "/../cases/harness.js");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Fresh for each case, so globals, workers and script URLs do not carry over to the next.
        // It is declared before the Parent because the resolver and `__registerWorker` both refer
        // to it.
        Scripts scripts;
        std::vector<std::shared_ptr<const js_runtime::HostModule>> parentModules;
        if (workerPlatform) {
            // The resolver already gives workers the streams module, so they just need the
            // platform scripts. The parent has neither and gets both.
            scripts.extraModules.push_back(std::make_shared<WorkerPlatformScript>());
            parentModules = {std::make_shared<web_streams::WebStreamsHostModule>(),
                             std::make_shared<WorkerPlatformScript>()};
        }
        Parent parent(scripts, 16, parentModules);
        Realm& realm = *parent.realm;
        if (windowLikeParent) {
            makeGlobalWindowLike(realm);
        }
        if (workerPlatform) {
            // As a page's realm is once its platform is installed: the streams refuse clones.
            (void)realm.markPlatformInterfaces();
        }
        // Shared with the native function, which keeps it alive for as long as the function
        // exists. The numbers start at 0 for each case: 'case-worker-0.js', then
        // 'case-worker-1.js'.
        auto registered = std::make_shared<int>(0);
        realm.setGlobal("__registerWorker", realm.createFunction("__registerWorker", 1, [&scripts, registered](const js_runtime::CallFrame& frame) {
            const std::string url = "case-worker-" + std::to_string((*registered)++) + ".js";
            // Goes through `add` because a case can register another script while its earlier
            // workers are running and may be resolving.
            scripts.add(url, frame.argument(0).toString());
            return js_runtime::NativeValue(url);
        }));
        (void)realm.evaluate("globalThis.makeScriptUrl = (source) => __registerWorker(source);"
                             "globalThis.makeWorker = (source) => new Worker(__registerWorker(source));", "make-worker.js");
        (void)realm.evaluate(harness, "harness.js");
        const js_runtime::ValueHandle fn =
            realm.evaluate("(async function (log) {\n" + cases[i].body + "\n})", "case.js");
        const std::array<js_runtime::NativeValue, 1> arguments{js_runtime::NativeValue(fn)};
        const js_runtime::ValueHandle promise = realm.call(realm.global("__runCase"), arguments);
        // Stores the fulfilled value where waitFor can see it. No rejection handler is given, so a
        // rejected case leaves `outcome` undefined, and "<timed out>" is what gets compared with
        // the expectation.
        const js_runtime::ValueHandle store =
            realm.evaluate("(function (p) { p.then((v) => { globalThis.outcome = v; }); })", "store.js");
        const std::array<js_runtime::NativeValue, 1> promiseArgument{js_runtime::NativeValue(promise)};
        realm.callDiscardingResult(store, promiseArgument);
        // Cases and expectations are paired by position. Equal counts alone would not notice a
        // renamed or moved case, so the names must agree as well.
        ASSERT_EQ(cases[i].name, expectations[i].first);
        EXPECT_EQ(parent.waitFor("outcome"), expectations[i].second) << table << ": " << cases[i].name;
    }
}

// Strings that are not well formed, to a worker and back in structured clones (as a value, in a
// list, as a key and in a map): the worker sees the units sent and the reply comes back the same,
// as in Chromium, for every string of the DOM core's generator.
TEST(Workers, IllFormedStringsCrossTheWorkerBoundaryAsChromium) {
    const std::string dir = TOVARIN_ILL_FORMED_TEXT_DIR;
    Scripts scripts;
    Parent parent(scripts);
    Realm& realm = *parent.realm;
    // Numbers the worker URLs, so that each source the script registers gets a URL of its own and
    // does not replace an earlier one.
    auto registered = std::make_shared<int>(0);
    realm.setGlobal("__registerWorker",
                    realm.createFunction("__registerWorker", 1,
                                         [&scripts, registered](const js_runtime::CallFrame& frame) {
                                             const std::string url = "ill-formed-worker-" +
                                                                     std::to_string((*registered)++) + ".js";
                                             scripts.add(url, frame.argument(0).toString());
                                             return js_runtime::NativeValue(url);
                                         }));
    (void)realm.evaluate(web_test::readFile(dir + "/strings.js"), "strings.js");
    (void)realm.evaluate(web_test::readFile(dir + "/roads.js"), "roads.js");
    (void)parent.eval("illFormedWorkerMessages((source) => new Worker(__registerWorker(source)))"
                      ".then((m) => { globalThis.messages = JSON.stringify(m); });");
    const std::string answer = parent.waitFor("messages", std::chrono::seconds(30));
    // Checked by itself because the timeout text is not JSON and would make the parse below throw.
    ASSERT_NE(answer, "<timed out>");
    const auto ours = nlohmann::json::parse(answer);
    const auto recorded = nlohmann::json::parse(web_test::readFile(dir + "/expectations.json"))["cases"];
    // Equal sizes, together with the check in the loop that each of our names is recorded, mean
    // that both sides hold the same set of cases.
    ASSERT_EQ(ours.size(), recorded.size());
    for (const auto& [name, outcome] : ours.items()) {
        // Must come before the lookup: `recorded` is const, and operator[] on a const json object
        // requires the key to exist.
        ASSERT_TRUE(recorded.contains(name) && recorded[name].contains("worker message")) << name;
        EXPECT_EQ(outcome, recorded[name]["worker message"]) << name;
    }
}

TEST(Workers, MatchesChromiumBehaviourTable) { runWorkerTable("workers"); }
TEST(Workers, KeepsItsDeparturesFromChromium) { runWorkerTable("workers-departures"); }
TEST(Workers, LifecycleMatchesChromiumBehaviourTable) { runWorkerTable("worker-lifecycle"); }
// The parent's global has to be an event target here, because these cases listen for rejection
// events in the window as well as in the worker.
TEST(Workers, RejectionEventsMatchChromiumInWindowAndWorker) { runWorkerTable("rejections", true); }
// TextDecoder's stream option, TextEncoderStream and TextDecoderStream, in a page and in its worker.
TEST(Workers, TextStreamsMatchChromiumInPageAndWorker) {
    runWorkerTable("text-streams", false, true);
}
// A value holding an instance of an interface the worker's realm does not have (the DOM's ImageData
// or DOMMatrix in a game's worker) cannot be read there: the worker gets a messageerror in place of
// the whole message, nothing of it, and the next message arrives as sent. The same the other way.
TEST(Workers, AnInterfaceTheReaderLacksIsAMessageErrorAndTheNextMessageArrives) {
    // The parent sends four messages and expects four notes. The object with the ParentProbe
    // becomes a messageerror in the worker; 'after' arrives normally; 'send' makes the worker post
    // its own Probe, which becomes a messageerror in the parent; { a: 1 } arrives normally and is
    // answered with its key list, "a".
    Scripts scripts;
    scripts.add("lacks.js", R"JS(
      onmessageerror = (e) => postMessage(['messageerror', e.data === null, e.isTrusted, e.ports.length]);
      onmessage = (e) => {
        if (e.data === 'send') { postMessage(globalThis.makeProbe()); return; }
        postMessage(['message', typeof e.data === 'string' ? e.data : Object.keys(e.data).join()]);
      };
      class Probe {}
      const state = new WeakMap();
      registerProbe('Probe', 'n', Probe.prototype, (o) => state.has(o) ? [state.get(o)] : undefined, () => {});
      globalThis.makeProbe = () => { const p = new Probe(); state.set(p, 1); return [p]; };
    )JS");
    // Only the worker registers a reader for its own probe; the parent has none.
    class ProbeRegistrar final : public js_runtime::HostModule {
    public:
        std::string_view name() const override { return "probe-registrar"; }
        std::unique_ptr<js_runtime::HostModuleState> install(Realm& realm) const override {
            realm.setGlobal("registerProbe", js_runtime::NativeValue(realm.createSerialisableRegistrar()));
            return std::make_unique<js_runtime::HostModuleState>();
        }
        void teardown(Realm&, js_runtime::HostModuleState&) const override {}
    };
    // Installed through the Scripts, so it reaches worker realms before their entry script runs
    // and calls `registerProbe`. The parent realm does not get it.
    scripts.extraModules.push_back(std::make_shared<ProbeRegistrar>());
    Parent parent(scripts);
    Realm& realm = *parent.realm;
    // The parent registers an interface under another name, 'ParentProbe', so neither side has a
    // reader for what the other one sends.
    realm.setGlobal("registerParentProbe", js_runtime::NativeValue(realm.createSerialisableRegistrar()));
    (void)parent.eval(R"JS(
      class ParentProbe {}
      const state = new WeakMap();
      registerParentProbe('ParentProbe', 'n', ParentProbe.prototype, (o) => [state.get(o)], (made, f) => state.set(made, f[0]));
      const probe = new ParentProbe();
      state.set(probe, 7);
      const got = [];
      const w = new Worker('lacks.js');
      const note = (text) => { got.push(text); if (got.length === 4) globalThis.done = got.join(' / '); };
      w.onmessage = (e) => note(Array.isArray(e.data) ? e.data.join() : String(e.data));
      // A Worker has no onmessageerror attribute, as in Chromium: a listener hears it.
      w.addEventListener('messageerror', (e) => note('parent messageerror ' + (e.data === null)));
      w.postMessage({ probe, list: [probe, 1] });
      w.postMessage('after');
      w.postMessage('send');
      w.postMessage({ a: 1 });
    )JS");
    EXPECT_EQ(parent.waitFor("done"),
              "messageerror,true,true,0 / message,after / parent messageerror true / message,a");
}

// Blobs and files to a worker and back, bare, nested and repeated, as Chromium delivers them.
TEST(Workers, BlobsCrossToWorkersAndBackAsInChromium) {
    runWorkerTable("worker-blobs", false, true);
}
// Points, rectangles, quads and matrices, blobs, files and images made, used, cloned and posted
// in a page and in its worker, and what a clone refuses, as Chromium gives them.
TEST(Workers, GeometryAndBlobsInWorkersMatchChromium) {
    runWorkerTable("worker-geometry", false, true);
}
TEST(Workers, KeepsItsDeparturesForImagesToWorkers) {
    runWorkerTable("worker-blobs-departures", false, true);
}

// Unhandled-rejection diagnostics that mention `word`.
int rejectionReports(const DiagnosticLog& log, std::string_view word) {
    int count = 0;
    for (const js_runtime::Diagnostic& diagnostic : log.all()) {
        // Restricted to the unhandled-rejection phase, so an ordinary error whose text happens to
        // contain the word is not counted.
        if (diagnostic.phase == js_runtime::DiagnosticPhase::UnhandledRejection &&
            diagnostic.message.find(word) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// 'late' gets its handler only once it was announced: a timer of the first task could run before the
// announcement when that task takes long.
constexpr std::string_view kQuietAndLoud = R"(
    let late;
    addEventListener('unhandledrejection', (e) => {
      if (e.reason === 'quiet') e.preventDefault();
      if (e.reason === 'late') setTimeout(() => { late.catch(() => {}); setTimeout(() => done('done'), 10); }, 0);
    });
    Promise.reject('quiet');
    Promise.reject('loud');
    late = Promise.reject('late');
)";

TEST(RejectionEvents, CancelledOnesAreNotReportedAndTheOthersOnceInTheWindow) {
    Scripts scripts;
    Parent parent(scripts);
    // Has to come before the script, which calls addEventListener on the global.
    makeGlobalWindowLike(*parent.realm);
    (void)parent.eval("const done = (v) => { globalThis.finished = v; };" + std::string(kQuietAndLoud));
    ASSERT_EQ(parent.waitFor("finished"), "done");
    // 'quiet' was cancelled by preventDefault in the listener, and that keeps it out of the
    // diagnostics. 'loud' was seen by the same listener but not cancelled, so it is reported.
    EXPECT_EQ(rejectionReports(*parent.log, "quiet"), 0);
    EXPECT_EQ(rejectionReports(*parent.log, "loud"), 1);
    // Handling it later announces it again but reports nothing more.
    EXPECT_EQ(rejectionReports(*parent.log, "late"), 1);
}

TEST(RejectionEvents, CancelledOnesAreNotReportedAndTheOthersOnceInAWorker) {
    Scripts scripts;
    // The shared script ends by calling `done`, which each test supplies. Here it posts to the
    // parent, so that the parent's waitFor can see the end of a script that runs in the worker.
    scripts.sources["rejections.js"] = "const done = (v) => postMessage(v);" + std::string(kQuietAndLoud);
    Parent parent(scripts);
    (void)parent.eval("const w = new Worker('rejections.js'); w.onmessage = (e) => { globalThis.finished = e.data; };");
    ASSERT_EQ(parent.waitFor("finished"), "done");
    // The worker's runtime has its own sink, set in the resolver, so its reports are looked for in
    // `workerLog` and not in the parent's log.
    EXPECT_EQ(rejectionReports(*scripts.workerLog, "quiet"), 0);
    EXPECT_EQ(rejectionReports(*scripts.workerLog, "loud"), 1);
    EXPECT_EQ(rejectionReports(*scripts.workerLog, "late"), 1);
    EXPECT_EQ(rejectionReports(*parent.log, ""), 0);
}

TEST(RejectionEvents, AGlobalThatIsNoEventTargetStillReportsEachUnhandledRejectionOnce) {
    Scripts scripts;
    // The global is left as it is, without makeGlobalWindowLike, so no event can be dispatched and
    // reporting must work without one. 'handled' gets its catch in the same task that rejects it,
    // before rejections are announced, and so is not reported.
    Parent parent(scripts);
    (void)parent.eval(R"(
        Promise.reject('plain');
        const handled = Promise.reject('handled');
        handled.catch(() => {});
        // Queued by a task that runs after the rejections were handed over, so after their announcement.
        setTimeout(() => setTimeout(() => { globalThis.finished = 'done'; }, 10), 0);)");
    ASSERT_EQ(parent.waitFor("finished"), "done");
    EXPECT_EQ(rejectionReports(*parent.log, "plain"), 1);
    EXPECT_EQ(rejectionReports(*parent.log, "handled"), 0);
}

TEST(Workers, ModuleRefusesZeroMessagesPerTask) {
    // The factory itself throws, before there is a runtime to register the module with.
    EXPECT_THROW((void)makeWorkerHostModule({}, 0), std::invalid_argument);
}

TEST(WorkerRuntimeThread, StopWithoutStartReturnsAndSecondStartIsRefused) {
    worker_host::WorkerRuntimeThread thread;
    // Stopping a thread that was not started must return and leave the object usable, because the
    // first start below has to succeed.
    thread.stop();
    worker_host::WorkerRuntimeThreadOptions options;
    options.entry = worker_host::WorkerEntrySource{"", "empty.js"};
    auto first = thread.start(options);
    ASSERT_TRUE(std::holds_alternative<worker_host::WorkerParentEndpoint>(first));
    // Refused with a failure value and not an exception. The first worker is left running, which
    // is why the test still has to stop it.
    auto second = thread.start(options);
    ASSERT_TRUE(std::holds_alternative<worker_host::WorkerStartFailure>(second));
    EXPECT_EQ(std::get<worker_host::WorkerStartFailure>(second).message, "Worker thread already started");
    thread.stop();
    EXPECT_FALSE(thread.joinable());
}

// A failure found before the thread exists is start's answer; one found on the worker thread comes
// later through startFailed, and start has already returned the endpoint.
TEST(WorkerRuntimeThread, StartFailuresCarryTheirStage) {
    struct Case {
        // Changes one thing in otherwise default options, so the failure can be put down to that
        // change.
        std::function<void(worker_host::WorkerRuntimeThreadOptions&)> setup;
        bool onWorkerThread;
        worker_host::WorkerStartStage stage;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](auto& o) { o.realmOptions.clock = [] { return std::chrono::steady_clock::now(); }; }, false,
         worker_host::WorkerStartStage::Realm, "Worker realm requires the default steady clock"},
        {[](auto& o) {
             // A pause that is already set when start is called is found on the caller's thread,
             // so the answer is start's return value and no thread is created.
             auto paused = std::make_shared<js_runtime::SessionExecutionControl>();
             paused->setPauseReason(paused->sessionPaused, true);
             o.realmOptions.sessionExecutionControl = paused;
         },
         false, worker_host::WorkerStartStage::Realm, "Session execution is paused"},
        {[](auto& o) {
             // The binder runs on the worker thread, after start has returned. Its exception must
             // not leave that thread; it is turned into a failure of the Setup stage that carries
             // the exception's text.
             o.realmBinder = [](Realm&, worker_host::WorkerRealmBinding) -> worker_host::WorkerInboundHandler {
                 throw std::runtime_error("binder refused");
             };
         },
         true, worker_host::WorkerStartStage::Setup, "binder refused"},
        {[](auto& o) {
             o.entryWatchdogTimeout = std::chrono::milliseconds(50);
             o.entry = worker_host::WorkerEntrySource{"for (;;) {}", "forever.js"};
         },
         true, worker_host::WorkerStartStage::Entry, ""},
        // The entry's bound at its least: the start's own script (20 ms here) runs under the
        // realm's watchdog, and only the entry is cut.
        {[](auto& o) {
             o.entryWatchdogTimeout = std::chrono::milliseconds(1);
             o.realmBinder = [](Realm& realm,
                                worker_host::WorkerRealmBinding) -> worker_host::WorkerInboundHandler {
                 (void)realm.evaluate("const end = Date.now() + 20; while (Date.now() < end) {}", "setup.js");
                 return {};
             };
             o.entry = worker_host::WorkerEntrySource{"for (;;) {}", "forever.js"};
         },
         true, worker_host::WorkerStartStage::Entry, ""},
        {[](auto& o) { o.entryWatchdogTimeout = std::chrono::milliseconds(0); }, false,
         worker_host::WorkerStartStage::Realm, "Realm watchdog timeout is out of range"},
    };
    for (const Case& c : cases) {
        worker_host::WorkerRuntimeThread thread;
        worker_host::WorkerRuntimeThreadOptions options;
        std::promise<worker_host::WorkerStartFailure> later;
        auto reported = later.get_future();
        // Runs on the worker thread and hands the failure over through the promise. A second
        // set_value would throw, so the test also relies on startFailed being called at most once.
        options.startFailed = [&later](worker_host::WorkerStartFailure failure) { later.set_value(std::move(failure)); };
        c.setup(options);
        auto outcome = thread.start(options);
        worker_host::WorkerStartFailure failure;
        if (c.onWorkerThread) {
            ASSERT_TRUE(std::holds_alternative<worker_host::WorkerParentEndpoint>(outcome)) << c.message;
            // Bounded, so a failure that is not reported makes the test fail after 20 s instead of
            // blocking it for good.
            ASSERT_EQ(reported.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.message;
            failure = reported.get();
            // Joins the worker while `later`, which the startFailed callback holds by reference,
            // is still in scope.
            thread.stop();
        } else {
            ASSERT_TRUE(std::holds_alternative<worker_host::WorkerStartFailure>(outcome)) << c.message;
            failure = std::get<worker_host::WorkerStartFailure>(outcome);
        }
        EXPECT_EQ(failure.stage, c.stage) << failure.message;
        EXPECT_TRUE(failure.message.starts_with(c.message)) << failure.message;
        // Holds on both paths: either the thread was not created, or stop has just joined it.
        EXPECT_FALSE(thread.joinable());
    }
}

// Browsers keep a worker whose entry threw: the error is the realm's uncaught error, and the
// worker's loop still runs.
TEST(WorkerRuntimeThread, EntryErrorIsReportedAndTheWorkerKeepsRunning) {
    auto log = std::make_shared<DiagnosticLog>();
    worker_host::WorkerRuntimeThread thread;
    worker_host::WorkerRuntimeThreadOptions options;
    options.runtimeOptions.diagnosticSink = [log](const js_runtime::Diagnostic& d) { log->add(d); };
    // A plain bool is enough although the callback would run on the worker thread: it is read
    // after stop() has joined that thread, and the join orders the write before the read.
    bool failed = false;
    options.startFailed = [&failed](worker_host::WorkerStartFailure) { failed = true; };
    options.entry = worker_host::WorkerEntrySource{"\n  throw 5", "entry.js"};
    auto outcome = thread.start(options);
    ASSERT_TRUE(std::holds_alternative<worker_host::WorkerParentEndpoint>(outcome));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<js_runtime::Diagnostic> reported;
    // start returned before the entry had run, so the report has to be waited for. It arrives on
    // the worker's thread through the sink.
    while (!reported && std::chrono::steady_clock::now() < deadline) {
        for (const auto& d : log->all()) {
            if (d.source == "entry.js" && d.severity == js_runtime::DiagnosticSeverity::Error) {
                reported = d;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->disposition, js_runtime::DiagnosticDisposition::Terminal);
    ASSERT_TRUE(reported->position.has_value());
    EXPECT_EQ(reported->position->line, 2u);
    // The thread and its endpoint are still there after the uncaught error. A watchdog cut, by
    // contrast, is reported through startFailed, which this test expects not to be called.
    EXPECT_TRUE(thread.joinable());
    EXPECT_TRUE(std::get<worker_host::WorkerParentEndpoint>(outcome).isOpen());
    thread.stop();
    EXPECT_FALSE(failed);
}

TEST(WorkerRuntimeThread, CloseDuringFirstEvaluationStillStartsAndParks) {
    worker_host::WorkerRuntimeThread thread;
    worker_host::WorkerRuntimeThreadOptions options;
    // Allocated before the start because the handle comes into being later, on the worker thread.
    // The binder fills it in, and `closeNow` shares ownership, so it stays valid for as long as
    // the script can call the function.
    auto closeHandle = std::make_shared<worker_host::WorkerCloseHandle>();
    options.realmBinder = [closeHandle](Realm& realm, worker_host::WorkerRealmBinding binding) {
        *closeHandle = binding.closeHandle;
        realm.setGlobal("closeNow", realm.createFunction("closeNow", 0, [closeHandle](const js_runtime::CallFrame&) {
            (void)closeHandle->requestClose();
            return js_runtime::NativeValue();
        }));
        // An empty handler: this worker is sent no messages.
        return worker_host::WorkerInboundHandler();
    };
    // Asks for the close from inside the entry and then loops for ever, so the request arrives
    // while the first evaluation is still running and the script does not return by itself.
    options.entry = worker_host::WorkerEntrySource{"closeNow(); for (;;) {}", "closing.js"};
    auto outcome = thread.start(options);
    ASSERT_TRUE(std::holds_alternative<worker_host::WorkerParentEndpoint>(outcome));
    // A worker that has asked to close still has a thread to be joined. That is left to stop(),
    // which must return in spite of the endless loop.
    EXPECT_TRUE(thread.joinable());
    thread.stop();
}

TEST(WorkerMessages, ScriptFactoryBuildsTheSameEventAsTheNativePath) {
    web_test::TestRealm test(web_test::Modules::Events);
    Realm& realm = *test.realm;
    const js_runtime::ValueHandle freeze = detail::captureObjectFreeze(realm);
    const js_runtime::ValueHandle factory = detail::captureMessageEventFactory(realm);
    const js_runtime::ValueHandle target = realm.evaluate("({ name: 'target' })", "t.js");
    const js_runtime::ValueHandle data = realm.evaluate("({ n: 1 })", "d.js");
    // Writes an event out as one string, so that two events can be compared as a whole: for each
    // own property its name, flags, value type, getter name and, for functions, name and length.
    // preventDefault and stopImmediatePropagation are called first, so the flags that follow show
    // the state after them.
    const js_runtime::ValueHandle describe = realm.evaluate(R"((function (e) {
        const shape = Object.getOwnPropertyNames(e).map((k) => {
          const d = Object.getOwnPropertyDescriptor(e, k);
          return [k, d.enumerable, d.configurable, d.writable, typeof d.value, d.get && d.get.name,
                  typeof d.value === 'function' ? d.value.name + '/' + d.value.length : ''].join(':');
        });
        e.preventDefault(); e.stopImmediatePropagation();
        return [Object.isFrozen(e), e.defaultPrevented, e.data.n, e.target.name, ...shape].join('|');
    }))", "describe.js");
    const auto shapeOf = [&](const js_runtime::ValueHandle& event) {
        const std::array<js_runtime::NativeValue, 1> arguments{js_runtime::NativeValue(event)};
        return realm.toString(realm.call(describe, arguments));
    };
    const std::string native = shapeOf(detail::messageEvent(realm, freeze, "message", data, target));
    // The overload that takes the factory builds the event in script, the one without it builds it
    // natively. A difference in the order, flags or function names of the properties makes the
    // strings differ.
    EXPECT_EQ(shapeOf(detail::messageEvent(realm, freeze, factory, "message", data, target)), native);
    // Guards against both paths being wrong in the same way. The start reads: frozen, not
    // prevented even after preventDefault because a message event is not cancelable, data.n is 1,
    // the target's name, then `type` as enumerable but neither configurable nor writable.
    EXPECT_NE(native.find("true|false|1|target|type:true:false:false:string"), std::string::npos) << native;
    // Error events keep the events module's ErrorEvent; cancelable, so preventDefault holds.
    const js_runtime::ValueHandle errorEvent = detail::errorEvent(realm, freeze, "m", "f.js", target);
    realm.setGlobal("errorEvent", errorEvent);
    // The event is frozen and yet defaultPrevented turns true, so the cancelled state is not kept
    // in an ordinary own property of the object. The gap between the commas is `error`: join
    // writes null and undefined as nothing.
    EXPECT_EQ(test.eval("errorEvent.preventDefault(); [errorEvent instanceof ErrorEvent, errorEvent.defaultPrevented, "
                        "errorEvent.lineno, errorEvent.error, errorEvent.target.name, Object.isFrozen(errorEvent)].join()"),
              "true,true,0,,target,true");
}

TEST(WorkerGlobalScope, BoundedErrorTextNeverSplitsASequence) {
    // 1023 bytes of 'a' and a two-byte character make 1025. A cut at 1024 would keep the first
    // byte of the character without the second, so the whole character is dropped and 1023 bytes
    // remain.
    std::string label(1023, 'a');
    label += "\xC3\xA9"; // a two-byte sequence across byte 1024
    EXPECT_EQ(detail::boundedErrorText(label, 1024).size(), 1023u);
}

} // namespace
} // namespace tovarin::worker_binding
