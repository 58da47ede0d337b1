/*
 * Tests the order and bookkeeping of timers, animation frames and microtasks as scripts see them.
 * Scripts push marks into a log array, a manual clock is moved by hand, and pumpFrame runs what
 * has become due; the log then shows the order. Time stands still between moves of that clock, so
 * deadlines are exact. The tests of pausing run on the real clock instead and keep to delays that
 * are far off or zero. Several tests also read the realm's state directly, where script cannot see
 * a queue or an id counter.
 */
#include "TimerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

namespace tovarin::js_runtime {
namespace {

namespace jsi = facebook::jsi;

using test::clockRealm;
using test::LoopTestRuntime;
using test::ManualClock;
using test::manualClockOptions;
using test::rawEval;
using test::scriptFailure;
using test::scriptLog;

// Runs `script`, then one pump per entry of `advances` (the clock moved by that many ms first),
// with "|" logged after each pump.
std::string pumpedLog(LoopTestRuntime& runtime, const std::string& script, const std::vector<double>& advances) {
    // Declared before the realm that is built on it, so it is destroyed after the realm.
    ManualClock clock;
    auto realm = clockRealm(runtime, clock);
    rawEval(*realm, script);
    // An entry of 0 pumps without moving the clock. With {0, 5, 5} the pumps happen at 0, 5 and 10
    // ms, so a 10 ms timer runs in the third.
    for (const double advance : advances) {
        clock.advanceMs(advance);
        (void)realm->pumpFrame();
        rawEval(*realm, "log.push('|')");
    }
    return scriptLog(*realm);
}

// Each expected order is the one the HTML event loop gives the same script: a microtask checkpoint
// after every task and callback, timers by deadline and then by scheduling order, animation-frame
// callbacks once per rendered frame after the frame's timers, frames requested by a frame callback
// in the next frame.
TEST(RealmTimerTest, ScriptsSeeTheBrowserOrderOfTimersFramesAndMicrotasks) {
    // Each row is a script, the clock moves between pumps and the joined log. In the row on
    // separate ids, both t1 and r1 are 1: clearTimeout(r1) therefore cancels the first timer and
    // cancelAnimationFrame(t2) finds no frame 2, which leaves t2 and r1 to run.
    const struct {
        const char* name;
        const char* script;
        // In the late-interval row the first run at 10 ms moves the clock on to 45. The second
        // pump runs the overdue interval once and counts 10 ms from there, so nothing is due at 50
        // and the next run is at 55. Deadlines on a fixed grid would have fired at 50.
        std::vector<double> advances;
        // Two bars in a row mean a pump that ran nothing. In the row with the 10 ms interval and
        // the 25 ms timeout, the third pump is at 30 ms and finds both due; the earlier deadline
        // goes first, hence "t i".
        const char* expected;
    } cases[] = {
        {"microtasks run after the script and after each timer callback",
         "setTimeout(() => { log.push('t1'); Promise.resolve().then(() => log.push('p1'));"
         "  queueMicrotask(() => log.push('q1')); }, 0);"
         "setTimeout(() => log.push('t2'), 0);"
         "Promise.resolve().then(() => log.push('p0'));"
         "log.push('script');",
         {0}, "script p0 t1 p1 q1 t2 |"},
        {"timers run by deadline, equal deadlines in scheduling order",
         "setTimeout(() => log.push('a'), 10); setTimeout(() => log.push('b'), 0);"
         "setTimeout(() => log.push('c'), 10); setTimeout(() => log.push('d'), 5);",
         {0, 5, 5}, "b | d | a c |"},
        {"an interval and a timeout interleave by deadline",
         "let runs = 0; const id = setInterval(() => { log.push('i'); if (++runs === 3) clearInterval(id); }, 10);"
         "setTimeout(() => log.push('t'), 25);",
         {10, 10, 10, 10}, "i | i | t i | |"},
        {"a timer scheduled by a timer callback runs in a later pump",
         "setTimeout(() => { log.push('a'); setTimeout(() => log.push('c'), 0); }, 0);"
         "setTimeout(() => log.push('b'), 0);",
         {0, 0}, "a b | c |"},
        {"frame callbacks after the frame's timers; a frame requested in a frame runs next frame",
         "requestAnimationFrame(() => { log.push('r1'); Promise.resolve().then(() => log.push('rp1'));"
         "  requestAnimationFrame(() => log.push('r3')); });"
         "requestAnimationFrame(() => log.push('r2'));"
         "setTimeout(() => log.push('t'), 0);",
         {16, 16, 16}, "t r1 rp1 r2 | r3 | |"},
        {"frame callbacks of one frame share its timestamp on the realm clock",
         "for (const n of [1, 2, 3]) requestAnimationFrame(t => log.push('r' + n + '@' + t));",
         {16}, "r1@16 r2@16 r3@16 |"},
        {"queueMicrotask and promise jobs share one queue in order",
         "queueMicrotask(() => log.push('q1')); Promise.resolve().then(() => log.push('p1'));"
         "queueMicrotask(() => { log.push('q2'); queueMicrotask(() => log.push('q3')); });"
         "Promise.resolve().then(() => log.push('p2'));",
         {0}, "q1 p1 q2 p2 q3 |"},
        {"a callback that clears a timer due later in the same drain stops it",
         "setTimeout(() => { log.push('a'); clearTimeout(idB); }, 0);"
         "const idB = setTimeout(() => log.push('b'), 0); setTimeout(() => log.push('c'), 0);",
         {0}, "a c |"},
        {"an interval that clears itself runs once",
         "const id = setInterval(() => { log.push('i'); clearInterval(id); }, 0);", {0, 0}, "i | |"},
        {"setInterval(f, 0) runs once per pump",
         "let runs = 0; const id = setInterval(() => { log.push('i'); if (++runs === 3) clearInterval(id); }, 0);",
         {0, 0, 0, 0}, "i | i | i | |"},
        {"a late interval runs once and is measured from its dispatch",
         "setInterval(() => { log.push('i'); if (log.length === 1) advanceClock(35); }, 10);",
         {10, 0, 5, 5}, "i | i | | i |"},
        {"a failing callback stops neither the drain nor its interval",
         "setInterval(() => { log.push('i'); throw new Error('boom'); }, 0); setTimeout(() => log.push('t'), 0);",
         {0, 0}, "i t | i |"},
        {"extra arguments are passed on and this is undefined",
         "setTimeout(function (a, b) { 'use strict'; log.push(String(this), a, b, arguments.length); }, 0, 1, 'x');",
         {0}, "undefined 1 x 2 |"},
        {"extra arguments are ignored and detached functions work, as callers such as mithril pass them",
         "const raf = requestAnimationFrame; raf(() => log.push('r'), 0);"
         "const queue = queueMicrotask; queue(() => log.push('q'), 1, 2);",
         {16}, "q r |"},
        {"a missing, undefined, negative or NaN delay is due at once",
         "for (const d of [undefined, -5, NaN]) setTimeout(() => log.push(String(d)), d);"
         "setTimeout(() => log.push('none'));",
         {0}, "undefined -5 NaN none |"},
        {"a 1 ms timer is not due before 1 ms has passed",
         "setTimeout(() => log.push('late'), 1); setTimeout(() => log.push('now'), 0);", {0.5, 0.5}, "now | late |"},
        // Not the browser's order: the runtime has no minimum delay for nested timers, so the chain
        // keeps running once per pump on a clock that does not move.
        {"zero-delay timers nested beyond five levels are not clamped",
         "let depth = 0; function nest() { log.push('n' + (++depth)); if (depth < 7) setTimeout(nest, 0); }"
         "setTimeout(nest, 0);",
         {0, 0, 0, 0, 0, 0, 0}, "n1 | n2 | n3 | n4 | n5 | n6 | n7 |"},
        {"timer and frame ids are separate spaces that start at 1",
         "const t1 = setTimeout(() => log.push('t1'), 0); const t2 = setTimeout(() => log.push('t2'), 0);"
         "const r1 = requestAnimationFrame(() => log.push('r1')); log.push(t1, t2, r1);"
         "cancelAnimationFrame(t2); clearTimeout(r1);",
         {0}, "1 2 1 t2 r1 |"},
        {"clearInterval cancels a timeout and malformed ids cancel nothing",
         "const a = setTimeout(() => log.push('a'), 0); const b = setTimeout(() => log.push('b'), 0);"
         "clearInterval(b); for (const id of [0, -1, 1.5, '1', undefined, null, {}]) clearTimeout(id); clearTimeout();",
         {0}, "a |"},
    };
    // The runtime is shared by the rows, but pumpedLog creates a realm for each, so ids start at 1
    // and the log is empty every time.
    LoopTestRuntime runtime;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pumpedLog(runtime, c.script, c.advances), c.expected);
    }
}

// A completion is a task of its own: its promise jobs run before the pump moves on to the timers,
// and the frame callbacks come last, as rendering follows the tasks in a browser.
TEST(RealmTimerTest, OnePumpRunsCompletionsThenTimersThenFramesEachFollowedByItsMicrotasks) {
    LoopTestRuntime runtime;
    ManualClock clock;
    auto realm = clockRealm(runtime, clock);
    // Queued in the reverse of the order in which they should run, frame first and timer second,
    // so the log cannot match by order of scheduling.
    rawEval(*realm, "requestAnimationFrame(() => { log.push('r'); queueMicrotask(() => log.push('rm')); });"
                    "setTimeout(() => { log.push('t'); queueMicrotask(() => log.push('tm')); }, 0);"
                    "queueMicrotask(() => log.push('m'));");
    // The thread takes the port and the generation by value and does not touch the realm itself.
    // The posted function receives the realm later, when the pump runs it.
    std::thread poster([port = realm->completionPort(), generation = realm->generation()] {
        (void)port.post(generation, [](Realm& r) {
            rawEval(r, "log.push('c'); Promise.resolve().then(() => log.push('cp'))");
        });
    });
    // Joined before the pump, so the completion is certain to be waiting when the pump starts.
    poster.join();
    const FramePumpResult result = realm->pumpFrame();
    // One completion, one timer callback and one frame callback are counted. The four microtasks
    // m, cp, tm and rm show up in the log alone.
    EXPECT_EQ(result, (FramePumpResult{1, 1, 1, true}));
    EXPECT_EQ(scriptLog(*realm), "m c cp t tm r rm");
}

TEST(RealmTimerTest, BadArgumentsThrowAndScheduleNothing) {
    // A string is refused like any other value that is not a function, so setTimeout does not
    // compile source text here.
    const struct {
        const char* expression;
        const char* failure;
    } cases[] = {
        {"setTimeout()", "TypeError: Timer callback must be a function"},
        {"setTimeout('log.push(1)', 10)", "TypeError: Timer callback must be a function"},
        {"setInterval({}, 1)", "TypeError: Timer callback must be a function"},
        {"requestAnimationFrame()", "TypeError: Animation-frame callback must be a function"},
        {"queueMicrotask(1)", "TypeError: Microtask callback must be a function"},
    };
    LoopTestRuntime runtime;
    ManualClock clock;
    auto realm = clockRealm(runtime, clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(scriptFailure(*realm, c.expression), c.failure);
    }
    (void)realm->pumpFrame();
    // The pump gives a wrongly queued callback its chance to run, and the two checks after it make
    // sure that no timer or frame request was left behind.
    EXPECT_EQ(scriptLog(*realm), "");
    EXPECT_FALSE(realm->nextTimerDeadline().has_value());
    EXPECT_FALSE(realm->hasAnimationFrameCallbacks());
}

// Each delay is converted as Chromium converts it: timers of 0 .. 30 ms scheduled just after the
// case's timer tell its delay by how many of them run first, as the recording measured it.
TEST(RealmTimerTest, DelaysConvertAsChromiumConvertsThem) {
    const struct {
        const char* scheduler;
        // JavaScript source for the second argument, pasted unchanged into the script below.
        const char* delay;
        // Compared with calls as it stood right after the scheduling call, before any timer could
        // run. A conversion put off until the timer ran would be missed by that count.
        int valueOfRuns;
        // Either "throws" with the error's name, "runs at" with the number of earlier probe
        // timers, or "waits" if the timer had not run by the last pump.
        const char* outcome;
    } cases[] = {
#include "timers/RecordedTimerDelays.inc"
    };
    LoopTestRuntime runtime;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheduler) + "(f, " + c.delay + ")");
        ManualClock clock;
        auto realm = clockRealm(runtime, clock);
        // The probes are scheduled after the case's timer on a clock that stands still. With a
        // delay of 5 the probes for 0 to 4 ms run first, and the probe for 5 has the same deadline
        // but comes later, so before is 5. The test for null keeps the first run of an interval
        // and ignores repeats.
        rawEval(*realm, std::string("var calls = 0, before = 0, at = null, threw = null;"
                                    "try { ") +
                            c.scheduler + "(() => { if (at === null) at = before; }, " + c.delay +
                            "); } catch (e) { threw = e.name; }"
                            "var made = calls;"
                            "for (let ms = 0; ms <= 30; ++ms) setTimeout(() => { ++before; }, ms);");
        (void)realm->pumpFrame();
        // Together with the pump at 0 this covers 0 to 99 ms. A delay from 31 to 99 runs after all
        // 31 probes and gives 31, so longer delays within that range are not told apart, and one
        // of 100 or more gives "waits".
        for (int ms = 1; ms < 100; ++ms) {
            clock.advanceMs(1);
            (void)realm->pumpFrame();
        }
        jsi::Runtime& rt = realm->rawJsiRuntime();
        // The counts and results are script globals made with var, so later evaluations in the
        // same realm can read them.
        EXPECT_EQ(rawEval(*realm, "made").getNumber(), c.valueOfRuns);
        EXPECT_EQ(rawEval(*realm, "threw ? 'throws ' + threw : at !== null ? 'runs at ' + at : 'waits'")
                      .getString(rt)
                      .utf8(rt),
                  c.outcome);
    }
}

TEST(RealmTimerTest, GlobalsHaveTheirNamesLengthsAndOnlyFrameRealmsGetFrames) {
    LoopTestRuntime runtime;
    ManualClock clock;
    // The flag decides whether the realm gets animation frames; the two realms are otherwise set
    // up alike.
    auto frames = runtime.realm(manualClockOptions(clock, true));
    auto plain = runtime.realm(manualClockOptions(clock, false));
    // Yields name/length for a global that is a function and name:type for one that is not, so a
    // missing function reads as "requestAnimationFrame:undefined".
    const char* shape =
        "['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'requestAnimationFrame',"
        " 'cancelAnimationFrame', 'queueMicrotask'].map(n => typeof globalThis[n] === 'function'"
        " ? globalThis[n].name + '/' + globalThis[n].length : n + ':' + typeof globalThis[n]).join(' ')";
    jsi::Runtime& rt = frames->rawJsiRuntime();
    EXPECT_EQ(rawEval(*frames, shape).getString(rt).utf8(rt),
              "setTimeout/2 setInterval/2 clearTimeout/1 clearInterval/1 requestAnimationFrame/1 "
              "cancelAnimationFrame/1 queueMicrotask/1");
    // Strings are read with the runtime of the realm that made them, so the plain realm needs its
    // own reference.
    jsi::Runtime& prt = plain->rawJsiRuntime();
    EXPECT_EQ(rawEval(*plain, shape).getString(prt).utf8(prt),
              "setTimeout/2 setInterval/2 clearTimeout/1 clearInterval/1 requestAnimationFrame:undefined "
              "cancelAnimationFrame:undefined queueMicrotask/1");
    // Object.keys lists string keys in creation order and leaves out non-enumerable ones, so one
    // comparison checks both the order of installation and the kind of property.
    EXPECT_EQ(rawEval(*plain, "Object.keys(globalThis).filter(k => ['setTimeout', 'queueMicrotask', 'performance']"
                              ".includes(k)).join(' ')")
                  .getString(prt)
                  .utf8(prt),
              "setTimeout queueMicrotask performance")
        << "installed in order as ordinary data properties";
    // Assigning 5 and deleting would fail or have no effect on read-only or non-configurable
    // properties.
    EXPECT_EQ(rawEval(*plain, "setTimeout = 5; delete globalThis.queueMicrotask; typeof setTimeout + ' ' +"
                              " typeof globalThis.queueMicrotask")
                  .getString(prt)
                  .utf8(prt),
              "number undefined")
        << "script may overwrite or delete them";
}

TEST(RealmTimerTest, SpentBudgetsLeaveWorkForTheNextPumpAndWarnOncePerPump) {
    LoopTestRuntime runtime;
    ManualClock clock;
    RealmOptions options = manualClockOptions(clock);
    // With limits of 2 and five callbacks of each kind, the work is spread over three pumps as 2,
    // 2 and 1.
    options.timerLimit = 2;
    options.animationFrameLimit = 2;
    auto realm = clockRealm(runtime, clock, options);
    rawEval(*realm, "for (const n of [1, 2, 3, 4, 5]) { setTimeout(() => log.push('t' + n), 0);"
                    " requestAnimationFrame(() => log.push('r' + n)); }");

    // Taking the diagnostics also removes them, since the second call below finds two and not
    // four. It therefore has to be called once after each pump whose warnings are to be told
    // apart.
    const auto warnings = [&] {
        std::vector<std::string> texts;
        for (const Diagnostic& d : runtime.take(DiagnosticPhase::EventLoop)) {
            EXPECT_EQ(d.severity, DiagnosticSeverity::Warning);
            texts.push_back(d.message + " (" + d.cause + ")");
        }
        return texts;
    };
    FramePumpResult first = realm->pumpFrame();
    EXPECT_EQ(first.timerCallbacks, 2u);
    EXPECT_EQ(first.animationFrameCallbacks, 2u);
    // A spent budget still counts as a completed pump; the warnings report the work left over.
    EXPECT_TRUE(first.completed);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Timer work limit reached with work remaining (timers)",
                                                    "Animation-frame work limit reached with work remaining "
                                                    "(animation-frames)"}));
    (void)realm->pumpFrame();
    EXPECT_EQ(warnings().size(), 2u) << "reported again in the next pump";
    const FramePumpResult last = realm->pumpFrame();
    EXPECT_EQ(last.timerCallbacks, 1u);
    EXPECT_EQ(last.animationFrameCallbacks, 1u);
    EXPECT_TRUE(warnings().empty()) << "no work left behind";
    // Frames r1 and r2 run before t3 although t3 was already due: timers beyond the limit do not
    // hold up the frames of the same pump.
    EXPECT_EQ(scriptLog(*realm), "t1 t2 r1 r2 t3 t4 r3 r4 t5 r5");

    // A timer still queued but not yet due is no work left behind.
    rawEval(*realm, "log.length = 0; setTimeout(() => log.push('a'), 0); setTimeout(() => log.push('b'), 0);"
                    " setTimeout(() => log.push('later'), 50);");
    // Two timers are due and the limit is 2, so the budget is used up exactly with nothing due
    // remaining.
    EXPECT_EQ(realm->pumpFrame().timerCallbacks, 2u);
    EXPECT_TRUE(warnings().empty());

    // Cancelled timers and frames count against nothing.
    rawEval(*realm, "log.length = 0; setTimeout(() => { log.push('x'); clearTimeout(y); }, 0);"
                    " const y = setTimeout(() => log.push('y'), 0); setTimeout(() => log.push('z'), 0);"
                    " const f = requestAnimationFrame(() => log.push('f')); cancelAnimationFrame(f);"
                    " requestAnimationFrame(() => log.push('g'));");
    // The drain took x and y; y was cancelled, so z waits for the next pump without a warning.
    const FramePumpResult third = realm->pumpFrame();
    // Two timers were taken but one ran, so a cancelled timer still uses its place in the drain,
    // though it is not counted as a callback.
    EXPECT_EQ(third.timerCallbacks, 1u);
    EXPECT_EQ(third.animationFrameCallbacks, 1u);
    EXPECT_EQ(scriptLog(*realm), "x g");
    EXPECT_TRUE(warnings().empty());
    // The clock has not moved, so the 50 ms timer from the step before is still waiting and z is
    // the only one due.
    EXPECT_EQ(realm->pumpFrame().timerCallbacks, 1u);
    EXPECT_EQ(scriptLog(*realm), "x g z");
}

TEST(RealmTimerTest, SkippedFramesWaitAndFailingCallbacksAreReportedOnceEach) {
    LoopTestRuntime runtime;
    ManualClock clock;
    auto realm = clockRealm(runtime, clock);
    rawEval(*realm, "requestAnimationFrame(() => { log.push('frame'); throw new TypeError('frame broke'); });"
                    "setTimeout(() => { throw new RangeError('timer broke'); }, 0);"
                    "setTimeout(() => log.push('after'), 0);");
    // The flag skips the frame callbacks for this pump. The timers still run, and the frame
    // request stays queued for the next pump.
    const FramePumpResult skipped = realm->pumpFrame(FramePumpOptions{true});
    EXPECT_EQ(skipped.animationFrameCallbacks, 0u);
    EXPECT_TRUE(skipped.completed);
    EXPECT_TRUE(realm->hasAnimationFrameCallbacks());
    const std::vector<Diagnostic> timer = runtime.take(DiagnosticPhase::Timer);
    // One entry for the callback that threw. The second timer still ran, as "after" in the final
    // log shows.
    ASSERT_EQ(timer.size(), 1u);
    EXPECT_NE(timer[0].message.find("timer broke"), std::string::npos) << timer[0].message;
    EXPECT_EQ(timer[0].severity, DiagnosticSeverity::Error);

    EXPECT_EQ(realm->pumpFrame().animationFrameCallbacks, 1u);
    EXPECT_FALSE(realm->hasAnimationFrameCallbacks());
    const std::vector<Diagnostic> frame = runtime.take(DiagnosticPhase::AnimationFrame);
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_NE(frame[0].message.find("frame broke"), std::string::npos) << frame[0].message;
    // The frame callback logs before it throws, so its mark is there although it failed. It comes
    // second because its frame was skipped in the first pump.
    EXPECT_EQ(scriptLog(*realm), "after frame");
}

TEST(RealmTimerTest, DeadlinesOfHugeAndInfiniteDelays) {
    LoopTestRuntime runtime;
    ManualClock clock;
    auto realm = clockRealm(runtime, clock);
    detail::RealmState& state = realm->state();

    // Script delays stop at the largest 32-bit delay; the native scheduler takes any.
    const std::uint32_t forever =
        state.scheduleTimer(state.root(rawEval(*realm, "() => log.push('never')")), {},
                            std::numeric_limits<double>::infinity(), false);
    // The infinite delay becomes the latest time the clock type can express. An empty result would
    // mean that no timer is queued at all.
    EXPECT_EQ(realm->nextTimerDeadline(), std::chrono::steady_clock::time_point::max());
    // A year passes on the manual clock and the timer is still not due.
    clock.advance(std::chrono::hours(24 * 365));
    (void)realm->pumpFrame();
    EXPECT_EQ(scriptLog(*realm), "");

    // 2 ** 31 - 1 is 2147483647 ms, a little under 25 days. Its deadline replaces the endless one
    // as the nearest.
    rawEval(*realm, "setTimeout(() => log.push('far'), 2 ** 31 - 1)");
    const auto far = realm->nextTimerDeadline();
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(*far - state.monotonicNow(), std::chrono::milliseconds(2147483647));

    rawEval(*realm, "setTimeout(() => log.push('soon'), 2.5)");
    // The fraction of a script delay is dropped, so 2.5 becomes 2 ms and not 3.
    EXPECT_EQ(*realm->nextTimerDeadline() - state.monotonicNow(), std::chrono::milliseconds(2));
    state.cancelTimer(forever);
}

TEST(RealmTimerTest, HeldFramesAdmitAtMostTheBacklogLimit) {
    LoopTestRuntime runtime;
    ManualClock clock;
    RealmOptions options = manualClockOptions(clock);
    options.heldAnimationFrameLimit = 4096;
    auto realm = clockRealm(runtime, clock, options);
    realm->setAnimationFramesHeld(true);
    // Fills the backlog to the limit exactly. The request after it is number 4097 and throws a
    // RangeError in the script that made it.
    rawEval(*realm, "for (let i = 0; i < 4096; ++i) requestAnimationFrame(() => {})");
    EXPECT_EQ(scriptFailure(*realm, "requestAnimationFrame(() => {})"),
              "RangeError: animation-frame backlog exceeded while frames are held");
    EXPECT_EQ(realm->state().animationFrameQueue.size(), 4096u) << "the refused request queued nothing";

    // The limit applies while frames are held. After release two more requests are accepted, which
    // brings the queue to 4098, above the limit.
    realm->setAnimationFramesHeld(false);
    EXPECT_EQ(scriptFailure(*realm, "requestAnimationFrame(() => {}); requestAnimationFrame(() => {})"), "no error");
    EXPECT_EQ(realm->state().animationFrameQueue.size(), 4098u);
    EXPECT_TRUE(realm->hasAnimationFrameCallbacks()) << "holding neither runs nor drops queued callbacks";
}

TEST(RealmTimerTest, CallbackIdsWrapAndSkipIdsStillHeld) {
    LoopTestRuntime runtime;
    ManualClock clock;
    auto realm = clockRealm(runtime, clock);
    detail::RealmState& state = realm->state();
    // The counter is set just below the wrap, since reaching it by scheduling would take over four
    // billion timers. After 4294967295 the next id is 1, because 0 is not handed out.
    state.nextTimerId = std::numeric_limits<std::uint32_t>::max();
    jsi::Runtime& rt = realm->rawJsiRuntime();
    EXPECT_EQ(rawEval(*realm, "[setTimeout(() => {}, 1), setTimeout(() => {}, 1), setInterval(() => {}, 1)].join(' ')")
                  .getString(rt)
                  .utf8(rt),
              "4294967295 1 2")
        << "ids wrap from 4294967295 to 1";
    // An id still held is skipped after a wrap.
    state.nextTimerId = 2;
    // The timers with ids 1 and 2 were not pumped and still exist. The counter at 2 therefore
    // moves past the taken id, hands out 3 and stops at 4.
    EXPECT_EQ(rawEval(*realm, "setTimeout(() => {}, 1)").getNumber(), 3.0);
    EXPECT_EQ(state.nextTimerId, 4u);
}

TEST(RealmTimerTest, PausedSessionsHoldTimersAndShiftDeadlinesByThePausedTime) {
    LoopTestRuntime runtime;
    auto control = std::make_shared<SessionExecutionControl>();
    RealmOptions options;
    options.sessionExecutionControl = control;
    // This realm runs on the steady clock. The delay of 100 seconds is far longer than the test,
    // so the timer cannot fire during it.
    auto realm = runtime.realm(options);
    rawEval(*realm, "globalThis.log = []; setTimeout(() => log.push('fired'), 100000)");
    const auto before = realm->nextTimerDeadline();
    ASSERT_TRUE(before.has_value());

    control->setPauseReason(control->systemSuspended, true);
    // While the session is paused no deadline can be met, so the reported one lies at the end of
    // time, although the timer is still queued.
    EXPECT_EQ(realm->nextTimerDeadline(), std::chrono::steady_clock::time_point::max());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    control->setPauseReason(control->systemSuspended, false);

    std::chrono::nanoseconds paused;
    {
        // The control's mutex is held while its pause total is read.
        std::lock_guard lock(control->mutex);
        paused = control->pausedTotal;
    }
    EXPECT_GE(paused, std::chrono::milliseconds(5));
    // The comparison is exact: after a pause of 6 ms the deadline lies 6 ms later, so the timer
    // waits as long in running time as it would have without the pause.
    EXPECT_EQ(realm->nextTimerDeadline(), *before + paused) << "the paused time moves the steady-clock deadline";
    EXPECT_EQ(scriptLog(*realm), "");
}

TEST(RealmTimerTest, APauseOrTerminationInsideADrainLeavesTheRestQueued) {
    LoopTestRuntime runtime;
    auto control = std::make_shared<SessionExecutionControl>();
    RealmOptions options;
    options.sessionExecutionControl = control;
    options.animationFrames = true;
    auto realm = runtime.realm(options);
    jsi::Runtime& rt = realm->rawJsiRuntime();
    Realm* self = realm.get();
    rt.global().setProperty(rt, "pauseSession",
                            jsi::Function::createFromHostFunction(
                                rt, jsi::PropNameID::forAscii(rt, "pauseSession"), 0,
                                [control](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
                                    // Runs inside a timer callback, so the pause begins in the
                                    // middle of a drain. The callback itself finishes, and the
                                    // drain stops before the next timer.
                                    control->setPauseReason(control->sessionPaused, true);
                                    return jsi::Value::undefined();
                                }));
    rt.global().setProperty(rt, "terminate",
                            jsi::Function::createFromHostFunction(
                                rt, jsi::PropNameID::forAscii(rt, "terminate"), 0,
                                [self](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
                                    self->requestTermination(RealmTerminationCause{"stop here", "test"});
                                    return jsi::Value::undefined();
                                }));
    rawEval(*realm, "globalThis.log = []; setTimeout(() => { log.push('a'); pauseSession(); }, 0);"
                    "setTimeout(() => log.push('b'), 0); requestAnimationFrame(() => log.push('r'));");
    // Both timers were due, but the pause set by the first leaves b in the queue, and the frame
    // callback has to wait as well.
    EXPECT_EQ(realm->pumpFrame().timerCallbacks, 1u);
    EXPECT_EQ(realm->state().timerQueue.size(), 1u);
    control->setPauseReason(control->sessionPaused, false);
    const FramePumpResult resumed = realm->pumpFrame();
    EXPECT_EQ(resumed.timerCallbacks, 1u);
    EXPECT_EQ(resumed.animationFrameCallbacks, 1u);
    EXPECT_EQ(scriptLog(*realm), "a b r") << "b and the frame waited for the session";

    rawEval(*realm, "log.length = 0; setTimeout(() => { log.push('c'); terminate(); }, 0);"
                    "setTimeout(() => log.push('d'), 0); requestAnimationFrame(() => log.push('s'));");
    // The callback that asks for termination still counts as run. Timer d and the frame s stay
    // queued, and completed is false, which tells the caller that the pump was cut short.
    const FramePumpResult stopped = realm->pumpFrame();
    EXPECT_EQ(stopped.timerCallbacks, 1u);
    EXPECT_EQ(stopped.animationFrameCallbacks, 0u);
    EXPECT_FALSE(stopped.completed);
    EXPECT_EQ(realm->state().timerQueue.size(), 1u);
    EXPECT_TRUE(realm->hasAnimationFrameCallbacks());
}

TEST(RealmTimerTest, QueriesAndTheHoldSwitchRefuseOtherThreads) {
    LoopTestRuntime runtime;
    auto realm = runtime.realm();
    // Filled by the other thread and read after the join, so the two threads do not use it at the
    // same time.
    std::vector<std::string> failures;
    std::thread other([&] {
        const auto failure = [&](auto&& operation) {
            try {
                operation();
                // A call that was not refused leaves an entry too, so the list keeps three entries
                // and shows which call went through.
                failures.emplace_back("<no failure>");
            } catch (const std::logic_error& error) {
                failures.emplace_back(error.what());
            }
        };
        failure([&] { realm->setAnimationFramesHeld(true); });
        failure([&] { (void)realm->hasAnimationFrameCallbacks(); });
        failure([&] { (void)realm->nextTimerDeadline(); });
    });
    other.join();
    EXPECT_EQ(failures, std::vector<std::string>(3, "Realm accessed from a non-owner thread"));
    // The refused call asked for true, and the flag is still false, so the thread was checked
    // before the write.
    EXPECT_FALSE(realm->state().animationFramesHeld);
}

} // namespace
} // namespace tovarin::js_runtime
