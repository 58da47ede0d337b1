#include "LoopTestSupport.h"

#include "os/EventPoll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace tovarin::js_runtime {
namespace {

namespace jsi = facebook::jsi;
using test::LoopTestRuntime;
using test::rawEval;
using test::rootEval;
using test::scriptLog;

template <typename F>
std::string failureText(F&& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no failure>";
}

// A completion that appends `word` to the script's log through the engine.
CompletionPort::Completion logging(std::string word) {
    return [word = std::move(word)](Realm& realm) { rawEval(realm, "(globalThis.log = globalThis.log || []).push('" + word + "')"); };
}

// A completion that queues a promise reaction logging `word`.
CompletionPort::Completion queueingMicrotask(std::string word) {
    return [word = std::move(word)](Realm& realm) {
        rawEval(realm, "(globalThis.log = globalThis.log || []); Promise.resolve().then(() => log.push('" + word + "'))");
    };
}

using Reason = bool SessionExecutionControl::*;

TEST(RealmLoopTest, EachPauseReasonHoldsThePumpEntriesAndTheClock) {
    const struct {
        const char* name;
        Reason reason;
    } reasons[] = {{"session pause", &SessionExecutionControl::sessionPaused},
                   {"system suspension", &SessionExecutionControl::systemSuspended},
                   {"graphics recovery", &SessionExecutionControl::graphicsRecovery}};
    LoopTestRuntime runtime;
    for (const auto& c : reasons) {
        SCOPED_TRACE(c.name);
        auto control = std::make_shared<SessionExecutionControl>();
        RealmOptions options;
        options.sessionExecutionControl = control;
        auto realm = runtime.realm(options);
        EXPECT_EQ(realm->sessionExecutionControl(), control);
        const ValueHandle function = rootEval(*realm, "(function () { return 1; })");
        ASSERT_EQ(realm->completionPort().post(realm->generation(), logging("ran")), CompletionPostOutcome::Posted);

        control->setPauseReason((*control).*c.reason, true);
        EXPECT_EQ(realm->pumpFrame(), FramePumpResult{});
        EXPECT_TRUE(realm->hasReadyNativeCompletions()) << "the queue stays as it was";
        EXPECT_EQ(failureText([&] { (void)realm->call(function, {}); }), "Session execution is paused");
        EXPECT_THROW((void)realm->call(function, {}), SessionExecutionPaused);
        const double frozen = realm->state().nowMilliseconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_EQ(realm->state().nowMilliseconds(), frozen) << "the realm clock stands still while paused";

        control->setPauseReason((*control).*c.reason, false);
        const FramePumpResult resumed = realm->pumpFrame();
        EXPECT_EQ(resumed.mailboxCompletions, 1u);
        EXPECT_TRUE(resumed.completed);
        EXPECT_EQ(scriptLog(*realm), "ran");
        EXPECT_NO_THROW((void)realm->call(function, {}));
        EXPECT_GE(realm->state().nowMilliseconds(), frozen);
        std::lock_guard lock(control->mutex);
        EXPECT_GE(control->pausedTotal, std::chrono::milliseconds(3)) << "the paused time is taken off the clock";
    }
    EXPECT_TRUE(runtime.takeDiagnostics().empty());
}

TEST(RealmLoopTest, CompletionsFromManyThreadsRunOnTheOwnerInPostOrder) {
    LoopTestRuntime runtime;
    RealmOptions options;
    options.nativeTaskLimit = 64;
    auto realm = runtime.realm(options);
    const CompletionPort port = realm->completionPort();
    const pthread_t owner = pthread_self();
    constexpr int kThreads = 8;
    constexpr int kPosts = 50;
    std::vector<int> next(kThreads, 0); // owner-thread data: completions touch it without a lock
    bool inOrder = true;
    bool onOwner = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                auto completion = [&, t, i](Realm&) {
                    onOwner = onOwner && pthread_equal(pthread_self(), owner) != 0;
                    inOrder = inOrder && next[t] == i;
                    next[t] = i + 1;
                };
                const auto outcome = i % 2 == 0 ? port.post(realm->generation(), completion)
                                                : port.postBatch(realm->generation(), {completion});
                EXPECT_EQ(outcome, CompletionPostOutcome::Posted);
            }
        });
    }
    std::uint64_t ran = 0;
    int pumps = 0;
    while (ran < kThreads * kPosts) {
        ran += realm->pumpFrame().mailboxCompletions;
        ++pumps;
        std::this_thread::yield();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ran, static_cast<std::uint64_t>(kThreads * kPosts));
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(onOwner);
    EXPECT_GE(pumps, kThreads * kPosts / 64) << "the task limit spreads the work over pumps";
}

TEST(RealmLoopTest, StaleGenerationsAndClosedRealmsAreRefused) {
    LoopTestRuntime runtime;
    auto first = runtime.realm();
    auto second = runtime.realm();
    EXPECT_EQ(second->completionPort().post(first->generation(), logging("stale")), CompletionPostOutcome::Refused);

    const CompletionPort kept = first->completionPort();
    const ExternalWakeHandle wake = kept.externalWake();
    const RealmGeneration generation = first->generation();
    first.reset();
    EXPECT_FALSE(kept.open());
    EXPECT_EQ(kept.post(generation, logging("late")), CompletionPostOutcome::Refused);
    EXPECT_EQ(wake.wake(1), ExternalWakeOutcome::Gone);
    EXPECT_EQ(second->pumpFrame().mailboxCompletions, 0u);
}

TEST(RealmLoopTest, ExternalWakeBitsAndOwnerOnlyQueries) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    const ExternalWakeHandle wake = realm->completionPort().externalWake();
    std::thread([&] {
        EXPECT_EQ(wake.wake(0), ExternalWakeOutcome::NothingToDeliver);
        EXPECT_EQ(wake.wake(1), ExternalWakeOutcome::Delivered);
        EXPECT_EQ(wake.wake(4), ExternalWakeOutcome::Delivered);
    }).join();
    EXPECT_EQ(realm->takeExternalWakeBits(), 5u);
    EXPECT_EQ(realm->takeExternalWakeBits(), 0u);

    const struct {
        const char* name;
        std::function<void()> operation;
    } ownerOnly[] = {
        {"takeExternalWakeBits", [&] { (void)realm->takeExternalWakeBits(); }},
        {"hasReadyNativeCompletions", [&] { (void)realm->hasReadyNativeCompletions(); }},
        {"pumpFrame", [&] { (void)realm->pumpFrame(); }},
        {"drainMailbox", [&] { (void)realm->drainMailbox(); }},
        {"drainMicrotasks", [&] { realm->drainMicrotasks(); }},
        {"postMessageTask", [&] { realm->postMessageTask(ValueHandle()); }},
        {"setWatchdogTimeout", [&] { realm->setWatchdogTimeout(std::chrono::milliseconds(10)); }},
        {"setWatchdogRecoveryCallback", [&] { realm->setWatchdogRecoveryCallback({}, {}); }},
    };
    for (const auto& c : ownerOnly) {
        SCOPED_TRACE(c.name);
        std::string text;
        std::thread([&] { text = failureText(c.operation); }).join();
        EXPECT_EQ(text, "Realm accessed from a non-owner thread");
    }
    EXPECT_NO_THROW((void)realm->terminationPort().open()) << "termination is for any thread";
}

TEST(RealmLoopTest, OnePumpRunsCheckpointThenEachCompletionWithItsOwnCheckpoint) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    const CompletionPort port = realm->completionPort();
    const RealmGeneration generation = realm->generation();
    rawEval(*realm, "globalThis.log = []; Promise.resolve().then(() => log.push('before'))");
    ASSERT_EQ(port.post(generation, queueingMicrotask("m1")), CompletionPostOutcome::Posted);
    ASSERT_EQ(port.post(generation,
                        [port, generation](Realm& r) {
                            rawEval(r, "log.push('c2')");
                            EXPECT_EQ(port.postDeferred(generation, logging("deferred")), CompletionPostOutcome::Posted);
                            EXPECT_EQ(port.post(generation, logging("same-drain")), CompletionPostOutcome::Posted);
                        }),
              CompletionPostOutcome::Posted);
    ASSERT_EQ(port.postDeferred(generation, logging("deferred-before")), CompletionPostOutcome::Posted);
    ASSERT_EQ(port.post(generation, queueingMicrotask("m3")), CompletionPostOutcome::Posted);

    const FramePumpResult first = realm->pumpFrame();
    EXPECT_EQ(first.mailboxCompletions, 5u);
    EXPECT_TRUE(first.completed);
    EXPECT_EQ(scriptLog(*realm), "before m1 c2 m3 deferred-before same-drain");
    EXPECT_TRUE(realm->hasReadyNativeCompletions()) << "only the deferred completion is queued";

    const FramePumpResult second = realm->pumpFrame(FramePumpOptions{true});
    EXPECT_EQ(second.mailboxCompletions, 1u);
    EXPECT_EQ(second.animationFrameCallbacks, 0u);
    EXPECT_TRUE(second.completed);
    EXPECT_EQ(scriptLog(*realm), "before m1 c2 m3 deferred-before same-drain deferred");
    EXPECT_TRUE(runtime.takeDiagnostics().empty());
}

TEST(RealmLoopTest, SpentTaskBudgetLeavesWorkAndWarnsOncePerPump) {
    LoopTestRuntime runtime;
    RealmOptions options;
    options.nativeTaskLimit = 2;
    auto realm = runtime.realm(options);
    const CompletionPort port = realm->completionPort();
    for (const char* word : {"a", "b", "c", "d", "e"}) {
        ASSERT_EQ(port.post(realm->generation(), logging(word)), CompletionPostOutcome::Posted);
    }
    const struct {
        std::uint64_t ran;
        const char* log;
        std::size_t warnings;
    } pumps[] = {{2, "a b", 1}, {2, "a b c d", 1}, {1, "a b c d e", 0}};
    for (const auto& expected : pumps) {
        SCOPED_TRACE(expected.log);
        EXPECT_EQ(realm->pumpFrame().mailboxCompletions, expected.ran);
        EXPECT_EQ(scriptLog(*realm), expected.log);
        const std::vector<Diagnostic> warnings = runtime.take(DiagnosticPhase::EventLoop);
        ASSERT_EQ(warnings.size(), expected.warnings);
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0].message, "Native task work limit reached with work remaining");
            EXPECT_EQ(warnings[0].cause, "tasks");
            EXPECT_EQ(warnings[0].severity, DiagnosticSeverity::Warning);
            EXPECT_EQ(warnings[0].realmName, realm->name());
        }
    }

    // A stand-alone drain uses a fresh budget from the same limits.
    for (const char* word : {"f", "g", "h"}) {
        ASSERT_EQ(port.post(realm->generation(), logging(word)), CompletionPostOutcome::Posted);
    }
    EXPECT_EQ(realm->drainMailbox(), 2u);
    EXPECT_EQ(runtime.take(DiagnosticPhase::EventLoop).size(), 1u);
}

TEST(RealmLoopTest, MessageTasksYieldToOrdinaryCompletionsWhenTheCountIsSpent) {
    LoopTestRuntime runtime;
    RealmOptions options;
    options.nativeTaskLimit = 2;
    auto realm = runtime.realm(options);
    const CompletionPort port = realm->completionPort();
    rawEval(*realm, "globalThis.log = []");
    ASSERT_EQ(port.post(realm->generation(), logging("c1")), CompletionPostOutcome::Posted);
    ASSERT_EQ(port.post(realm->generation(), logging("c2")), CompletionPostOutcome::Posted);
    realm->postMessageTask(rootEval(*realm, "(function () { log.push('task'); })"));
    ASSERT_EQ(port.post(realm->generation(), logging("c3")), CompletionPostOutcome::Posted);

    EXPECT_EQ(realm->pumpFrame().mailboxCompletions, 2u);
    EXPECT_EQ(scriptLog(*realm), "c1 c2");
    EXPECT_EQ(realm->pumpFrame().mailboxCompletions, 2u);
    EXPECT_EQ(scriptLog(*realm), "c1 c2 c3 task");

    // A message task that throws is reported by the guard; the drain goes on.
    realm->postMessageTask(rootEval(*realm, "(function () { throw new Error('task failed'); })"));
    ASSERT_EQ(port.post(realm->generation(), logging("after")), CompletionPostOutcome::Posted);
    runtime.takeDiagnostics();
    EXPECT_EQ(realm->pumpFrame().mailboxCompletions, 2u);
    EXPECT_EQ(scriptLog(*realm), "c1 c2 c3 task after");
    const std::vector<Diagnostic> failures = runtime.take(DiagnosticPhase::NativeCall);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].message.find("task failed"), std::string::npos);

    // Dropped silently once the port is closed.
    realm->state().closeCompletionPort();
    realm->postMessageTask(rootEval(*realm, "(function () { log.push('never'); })"));
    EXPECT_FALSE(realm->hasReadyNativeCompletions());
}

// A queued callback that throws is reported as a microtask diagnostic (not printed by the engine),
// and the callbacks queued after it still run.
TEST(RealmLoopTest, AThrowingMicrotaskIsReportedAndTheQueueGoesOn) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    testing::internal::CaptureStdout();
    rawEval(*realm, "globalThis.log = [];"
                    " queueMicrotask(() => { throw new TypeError('from a microtask'); });"
                    " queueMicrotask(() => { log.push('after'); });");
    realm->drainMicrotasks();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("from a microtask"), std::string::npos) << "the engine printed the exception itself";
    EXPECT_EQ(scriptLog(*realm), "after");
    const std::vector<Diagnostic> diagnostics = runtime.takeDiagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].phase, DiagnosticPhase::Microtask);
    EXPECT_EQ(diagnostics[0].severity, DiagnosticSeverity::Error);
    EXPECT_EQ(diagnostics[0].disposition, DiagnosticDisposition::Continue);
    EXPECT_NE(diagnostics[0].message.find("from a microtask"), std::string::npos) << diagnostics[0].message;
    EXPECT_NE(diagnostics[0].stack.find("TypeError"), std::string::npos) << diagnostics[0].stack;
}

TEST(RealmLoopTest, AnInterruptedMicrotaskSpendsTheMicrotaskBudgetAndStopsTheMailbox) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    const CompletionPort port = realm->completionPort();
    ASSERT_EQ(port.post(realm->generation(),
                        [](Realm& r) { rawEval(r, "globalThis.log = []; Promise.resolve().then(() => { for (;;) {} })"); }),
              CompletionPostOutcome::Posted);
    ASSERT_EQ(port.post(realm->generation(), logging("next")), CompletionPostOutcome::Posted);
    // The short watchdog starts at the step under test, not at the realm's making or its set-up.
    realm->setWatchdogTimeout(std::chrono::milliseconds(50));

    EXPECT_EQ(realm->pumpFrame().mailboxCompletions, 1u);
    EXPECT_EQ(scriptLog(*realm), "");
    std::vector<Diagnostic> diagnostics = runtime.takeDiagnostics();
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].phase, DiagnosticPhase::Watchdog);
    EXPECT_EQ(diagnostics[0].cause, "execution-time-limit");
    EXPECT_EQ(diagnostics[1].phase, DiagnosticPhase::EventLoop);
    EXPECT_EQ(diagnostics[1].message, "Microtask work limit reached with work remaining");
    EXPECT_EQ(diagnostics[1].cause, "microtasks");

    // The next pump's checkpoint finds the queue empty and the mailbox goes on.
    EXPECT_EQ(realm->pumpFrame().mailboxCompletions, 1u);
    EXPECT_EQ(scriptLog(*realm), "next");
    EXPECT_TRUE(runtime.takeDiagnostics().empty());
}

TEST(RealmLoopTest, FailingCompletionsBecomeDiagnosticsAndTheDrainGoesOn) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    const CompletionPort port = realm->completionPort();
    const struct {
        const char* name;
        CompletionPort::Completion completion;
        const char* message;
    } cases[] = {
        {"standard exception", [](Realm&) { throw std::runtime_error("abc"); }, "abc"},
        {"other exception", [](Realm&) { throw 7; }, "Native completion threw a non-standard exception"},
        {"nested pump", [](Realm& r) { (void)r.pumpFrame(); }, "Event-loop frame pump is already active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(port.post(realm->generation(), c.completion), CompletionPostOutcome::Posted);
        ASSERT_EQ(port.post(realm->generation(), logging(c.name)), CompletionPostOutcome::Posted);
        EXPECT_EQ(realm->pumpFrame().mailboxCompletions, 2u);
        const std::vector<Diagnostic> diagnostics = runtime.takeDiagnostics();
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].phase, DiagnosticPhase::NativeCompletion);
        EXPECT_EQ(diagnostics[0].severity, DiagnosticSeverity::Error);
        EXPECT_EQ(diagnostics[0].message, c.message);
    }
    EXPECT_EQ(scriptLog(*realm), "standard exception other exception nested pump");
}

TEST(RealmLoopTest, DrainsRefuseToRunInsideScript) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    jsi::Runtime& rt = realm->rawJsiRuntime();
    std::vector<std::string> texts;
    const auto native = jsi::Function::createFromHostFunction(
        rt, jsi::PropNameID::forAscii(rt, "native"), 0,
        [&](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
            texts.push_back(failureText([&] { (void)realm->pumpFrame(); }));
            texts.push_back(failureText([&] { (void)realm->drainMailbox(); }));
            texts.push_back(failureText([&] { realm->drainMicrotasks(); }));
            texts.push_back(failureText([&] { realm->setWatchdogTimeout(std::chrono::milliseconds(5)); }));
            return jsi::Value::undefined();
        });
    const ValueHandle handle = realm->state().root(jsi::Value(rt, native));
    (void)realm->call(handle, {});
    EXPECT_EQ(texts, (std::vector<std::string>{"Event-loop frame pump cannot run during JavaScript execution",
                                               "Realm mailbox cannot drain during JavaScript execution",
                                               "Realm microtasks cannot drain during JavaScript execution",
                                               "Realm watchdog timeout cannot change during JavaScript execution"}));
}

TEST(RealmLoopTest, WatchdogTimeoutRange) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(4'294'967'296LL),
                               std::chrono::milliseconds(-1)}) {
        EXPECT_EQ(failureText([&] { realm->setWatchdogTimeout(timeout); }), "Realm watchdog timeout is out of range");
    }
    EXPECT_NO_THROW(realm->setWatchdogTimeout(std::chrono::milliseconds(1)));
    EXPECT_NO_THROW(realm->setWatchdogTimeout(std::chrono::milliseconds(4'294'967'295LL)));
    EXPECT_EQ(realm->state().watchdogTimeout, std::chrono::milliseconds(4'294'967'295LL));
}

TEST(RealmLoopTest, RunAwayScriptIsInterruptedAndRecoveredBeforeTheNextEntry) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    rawEval(*realm, "globalThis.log = []; globalThis.loopRecovery = false;");
    const ValueHandle runaway = rootEval(*realm, "(function () { log.push('loop'); for (;;) {} })");
    const ValueHandle benign = rootEval(*realm, "(function () { log.push('call'); })");
    const ValueHandle recover =
        rootEval(*realm, "(function () { log.push('recover'); if (loopRecovery) { for (;;) {} } })");
    const ValueHandle reset = rootEval(*realm, "(function () { log.push('reset'); })");
    EXPECT_THROW(realm->setWatchdogRecoveryCallback(rootEval(*realm, "42"), {}), std::exception);
    realm->setWatchdogRecoveryCallback(recover, reset);
    // From here every entry is under test: the recovery runs at the next entry's start.
    realm->setWatchdogTimeout(std::chrono::milliseconds(50));

    try {
        (void)realm->call(runaway, {});
        FAIL() << "the run-away script returned";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Watchdog);
        EXPECT_EQ(error.diagnostic().cause, "execution-time-limit");
    }
    EXPECT_EQ(runtime.take(DiagnosticPhase::Watchdog).size(), 1u);
    (void)realm->call(benign, {});
    EXPECT_EQ(scriptLog(*realm), "loop recover call");

    // A first step that runs away too is followed by the fallback in the same recovery run.
    rawEval(*realm, "log.length = 0; loopRecovery = true;");
    EXPECT_THROW((void)realm->call(runaway, {}), JsException);
    (void)realm->call(benign, {});
    EXPECT_EQ(scriptLog(*realm), "loop recover reset call");
    const std::vector<Diagnostic> watchdog = runtime.take(DiagnosticPhase::Watchdog);
    ASSERT_EQ(watchdog.size(), 2u) << "the loop and the first recovery step";
    EXPECT_EQ(watchdog[1].source, "tovarin://watchdog-recovery");
    (void)realm->call(benign, {});
    EXPECT_EQ(scriptLog(*realm), "loop recover reset call call") << "recovery ran once";
}

TEST(RealmLoopTest, TerminationFromAnotherThreadInterruptsRunningScript) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    jsi::Runtime& rt = realm->rawJsiRuntime();
    std::mutex mutex;
    std::condition_variable running;
    bool entered = false;
    rt.global().setProperty(
        rt, "signal",
        jsi::Function::createFromHostFunction(
            rt, jsi::PropNameID::forAscii(rt, "signal"), 0,
            [&](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
                {
                    std::lock_guard lock(mutex);
                    entered = true;
                }
                running.notify_one();
                return jsi::Value::undefined();
            }));
    const ValueHandle longScript = rootEval(*realm, "(function () { signal(); for (;;) {} })");
    const CompletionPort port = realm->completionPort();

    bool terminated = false;
    bool second = true;
    std::thread terminator([&] {
        std::unique_lock lock(mutex);
        running.wait(lock, [&] { return entered; });
        lock.unlock();
        realm->requestTermination({"Worker close requested", "worker-close", {}, DiagnosticSeverity::Error});
        terminated = realm->terminationRequested();
        second = realm->terminationPort().request({});
    });
    EXPECT_THROW((void)realm->call(longScript, {}), JsException);
    terminator.join();
    EXPECT_TRUE(terminated);
    EXPECT_FALSE(second) << "a second request terminates nothing";
    EXPECT_TRUE(realm->executionTerminating());
    EXPECT_FALSE(realm->terminationPort().open());

    EXPECT_EQ(failureText([&] { (void)realm->call(longScript, {}); }), "Realm execution has terminated");
    EXPECT_THROW((void)realm->pumpFrame(), detail::RealmExecutionTerminated);
    EXPECT_EQ(port.post(realm->generation(), logging("late")), CompletionPostOutcome::Refused);
    const std::vector<Diagnostic> termination = runtime.take(DiagnosticPhase::RealmTermination);
    ASSERT_EQ(termination.size(), 1u);
    EXPECT_EQ(termination[0].message, "Worker close requested");
    EXPECT_EQ(termination[0].cause, "worker-close");
    EXPECT_EQ(termination[0].realmId, realm->id());

    const RealmTerminationPort kept = realm->terminationPort();
    realm.reset();
    EXPECT_FALSE(kept.open());
    EXPECT_FALSE(kept.request({}));
}

TEST(RealmLoopTest, ACompletionThatTerminatesStopsThePumpAfterTheMailbox) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    const CompletionPort port = realm->completionPort();
    ASSERT_EQ(port.post(realm->generation(), logging("first")), CompletionPostOutcome::Posted);
    ASSERT_EQ(port.post(realm->generation(), [](Realm& r) { r.requestTermination({}); }),
              CompletionPostOutcome::Posted);
    ASSERT_EQ(port.post(realm->generation(), logging("dropped")), CompletionPostOutcome::Posted);
    const FramePumpResult result = realm->pumpFrame();
    EXPECT_EQ(result.mailboxCompletions, 2u);
    EXPECT_FALSE(result.completed);
    const std::vector<Diagnostic> termination = runtime.take(DiagnosticPhase::RealmTermination);
    ASSERT_EQ(termination.size(), 1u);
    EXPECT_EQ(termination[0].message, "Realm execution terminated");
}

TEST(RealmLoopTest, HeapTripwireIsReportedOncePerCrossingWithTheSnapshotOutcome) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    const std::string path(realm->heapSnapshotPath());
    const struct {
        const char* name;
        std::error_code error;
        bool unknown;
        std::uint64_t nanos;
        std::string message;
        const char* cause;
    } cases[] = {
        {"not supported", std::make_error_code(std::errc::operation_not_supported), false, 0,
         "Heap tripwire snapshot failed for " + path + ": " +
             std::make_error_code(std::errc::operation_not_supported).message(),
         "heap-tripwire-snapshot-failed"},
        {"unknown", {}, true, 0, "Heap tripwire snapshot failed for " + path + ": unknown snapshot failure",
         "heap-tripwire-snapshot-failed"},
        {"written", {}, false, 3'999'999, "Heap tripwire snapshot written to " + path + " | duration_ms=3",
         "heap-tripwire-snapshot"},
    };
    detail::HeapTripwireState& tripwire = *realm->state().heapTripwire;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the engine leaves behind when the used heap reaches the tripwire.
        tripwire.snapshotError = c.error;
        tripwire.snapshotFailedUnknown = c.unknown;
        tripwire.snapshotNanos = c.nanos;
        tripwire.snapshotDone = true;
        tripwire.crossed = true;
        (void)realm->pumpFrame();
        (void)realm->pumpFrame();
        const std::vector<Diagnostic> heap = runtime.take(DiagnosticPhase::Heap);
        ASSERT_EQ(heap.size(), 2u);
        EXPECT_EQ(heap[0].message, "Realm heap tripwire crossed after garbage collection");
        EXPECT_EQ(heap[0].cause, "heap-tripwire");
        EXPECT_EQ(heap[0].severity, DiagnosticSeverity::Warning);
        EXPECT_EQ(heap[1].message, c.message);
        EXPECT_EQ(heap[1].cause, c.cause);
    }
    EXPECT_NE(path.find("heap-tripwire-"), std::string::npos);
}

} // namespace
} // namespace tovarin::js_runtime

namespace tovarin::js_runtime {
namespace {

TEST(RealmLoopClockTest, TheRealmClockNeverRunsBackwards) {
    test::LoopTestRuntime runtime;
    const std::vector<int> seconds = {10, 12, 11, 15};
    auto next = std::make_shared<std::size_t>(0);
    RealmOptions options;
    options.clock = [seconds, next] {
        const int s = seconds[std::min(*next, seconds.size() - 1)];
        ++*next;
        return std::chrono::steady_clock::time_point(std::chrono::seconds(s));
    };
    auto realm = runtime.realm(options);
    detail::RealmState& state = realm->state();
    EXPECT_EQ(state.nowMilliseconds(), 2000.0);
    EXPECT_EQ(state.nowMilliseconds(), 2000.0) << "a reading behind the last one is not taken";
    EXPECT_EQ(state.nowMilliseconds(), 5000.0);
}

// A realm the main loop drives through frames has nobody waiting on its mailbox: work posted from
// another thread must end the loop's idle wait. A realm without frames (a worker's) waits itself.
TEST(RealmLoopTest, WorkPostedToAFrameDrivenRealmEndsTheMainLoopsIdleWait) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    LoopTestRuntime runtime;
    // Whatever an earlier test left pending is taken first.
    (void)os::waitEvents(Clock::now());
    for (const bool frames : {true, false}) {
        SCOPED_TRACE(frames ? "animation frames" : "no animation frames");
        RealmOptions options;
        options.animationFrames = frames;
        auto realm = runtime.realm(options);
        const CompletionPort port = realm->completionPort();
        const RealmGeneration generation = realm->generation();
        const Clock::time_point start = Clock::now();
        std::thread poster([&] {
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(port.post(generation, logging("posted")), CompletionPostOutcome::Posted);
            EXPECT_EQ(port.externalWake().wake(1), ExternalWakeOutcome::Delivered);
        });
        const os::EventWaitResult result = os::waitEvents(start + (frames ? 10s : 150ms));
        poster.join();
        if (frames) {
            EXPECT_EQ(result, os::EventWaitResult::Woken);
            EXPECT_LT(Clock::now() - start, 5s);
        } else {
            EXPECT_EQ(result, os::EventWaitResult::DeadlinePassed);
        }
        realm->pumpFrame();
        EXPECT_EQ(scriptLog(*realm), "posted");
        (void)os::waitEvents(Clock::now());
    }
}

} // namespace
} // namespace tovarin::js_runtime
