/*
 * Runs script against the performance object of a realm and compares the answers, mostly as text.
 * The fixture builds its realm on a hand-driven clock, so times read from that clock are exact and
 * move only when a test advances it. Marks and measures go into one store inside the realm: script
 * records them, a later measure looks marks up by name, and queries hand back copies. The calls
 * within a test therefore build on one another, and their order decides what the later
 * expectations see.
 */
#include "TimerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovarin::js_runtime {
namespace {

namespace jsi = facebook::jsi;

using test::clockRealm;
using test::LoopTestRuntime;
using test::ManualClock;
using test::rawEval;
using test::scriptFailure;

// Converts the result with JavaScript's own string conversion, so a number compares as script
// would print it: 12.345 becomes "12.345" and a missing value becomes "undefined". The conversion
// must use the runtime that produced the value.
std::string text(Realm& realm, const std::string& source) {
    jsi::Runtime& rt = realm.rawJsiRuntime();
    return rawEval(realm, source).toString(rt).utf8(rt);
}

// Googletest constructs a new fixture for each test, so no entry carries over between tests.
// Members are destroyed in reverse order, which makes realm_ go before the clock and the runtime
// it was made from; keep it declared last.
class PerformanceTimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        realm_ = clockRealm(runtime_, clock_);
    }

    Realm& realm() { return *realm_; }
    std::string eval(const std::string& source) { return text(*realm_, source); }

    LoopTestRuntime runtime_;
    ManualClock clock_;
    std::unique_ptr<Realm> realm_;
};

TEST_F(PerformanceTimelineTest, TheObjectHasExactlyItsMembersInOrder) {
    // Object.keys follows creation order, so the one string pins the set of members, their order,
    // each function's declared parameter count and the type of what is not a function. Adding or
    // moving a member means changing this text.
    EXPECT_EQ(eval("Object.keys(performance).map(k => typeof performance[k] === 'function'"
                   " ? k + '/' + performance[k].length : k + ':' + typeof performance[k]).join(' ')"),
              "now/0 timeOrigin:number mark/2 measure/3 clearMarks/1 clearMeasures/1 getEntriesByType/1 "
              "getEntriesByName/2");
    // typeof of an absent property gives "undefined" without throwing, so this shows that the two
    // members do not exist.
    EXPECT_EQ(eval("[typeof performance.getEntries, typeof performance.toJSON].join(' ')"), "undefined undefined");
}

TEST_F(PerformanceTimelineTest, NowFollowsTheRealmClockAndTimeOriginTheWallClock) {
    EXPECT_EQ(eval("performance.now()"), "0");
    // 12,345 microseconds are 12.345 milliseconds: the reading keeps its fraction instead of being
    // cut to whole milliseconds.
    clock_.advance(std::chrono::microseconds(12'345));
    EXPECT_EQ(eval("performance.now()"), "12.345");
    const double wall = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
    const double origin = rawEval(realm(), "performance.timeOrigin").getNumber();
    // The two wall clock readings are taken at different moments, so they are compared with a
    // tolerance of one minute, in milliseconds.
    EXPECT_NEAR(origin, wall, 60'000.0);
    clock_.advanceMs(1000);
    // Exact equality is meant here. An origin worked out again from the advanced realm clock would
    // differ by 1000.
    EXPECT_EQ(rawEval(realm(), "performance.timeOrigin").getNumber(), origin) << "copied once";

    // The default steady clock starts near 0 and never goes back.
    auto steady = runtime_.realm();
    // The loop sits in one script so that 1000 readings follow each other closely. Equal
    // neighbours pass and only a decrease returns 'back'; a first reading outside 0 to 1000 ms is
    // reported with its value.
    EXPECT_EQ(text(*steady, "(() => { let last = performance.now(); const first = last;"
                            " for (let i = 0; i < 1000; ++i) { const t = performance.now(); if (t < last) return 'back';"
                            " last = t; } return first >= 0 && first < 1000 ? 'ok' : 'far ' + first; })()"),
              "ok");
}

TEST_F(PerformanceTimelineTest, MarksRecordTheirStartTimeAndSerialiseToFourFields) {
    clock_.advanceMs(7.5);
    // toJSON is an enumerable property of the entry, so Object.keys lists it. JSON.stringify calls
    // it and prints what it returns, which is why the text holds just the four data fields.
    EXPECT_EQ(eval("(() => { const m = performance.mark('a');"
                   " return Object.keys(m).join(',') + ' ' + [m.name, m.entryType, m.startTime, m.duration].join(',') +"
                   " ' ' + JSON.stringify(m) + ' ' + m.toJSON.name + '/' + m.toJSON.length; })()"),
              "name,entryType,startTime,duration,toJSON a,mark,7.5,0 "
              "{\"name\":\"a\",\"entryType\":\"mark\",\"startTime\":7.5,\"duration\":0} toJSON/0");
    // An explicit startTime of 3 wins over the clock's 7.5, and the detail option appears nowhere
    // in the entry's text.
    EXPECT_EQ(eval("JSON.stringify(performance.mark('b', { startTime: 3, detail: 1 }))"),
              "{\"name\":\"b\",\"entryType\":\"mark\",\"startTime\":3,\"duration\":0}");
    EXPECT_EQ(eval("performance.mark('c', 42).startTime"), "7.5") << "a number as options is ignored";
    // An empty string is a valid name, and options without a startTime are accepted.
    EXPECT_EQ(eval("performance.mark('', {}).name === ''"), "true");
    // Entries are copies: changing one changes nothing stored.
    EXPECT_EQ(eval("(() => { const [m] = performance.getEntriesByName('a'); m.startTime = 99;"
                   " return performance.getEntriesByName('a')[0].startTime; })()"),
              "7.5");
    // toJSON reads the entry at call time.
    EXPECT_EQ(eval("(() => { const m = performance.mark('d'); m.name = 'renamed'; delete m.duration;"
                   " return JSON.stringify(m.toJSON()); })()"),
              "{\"name\":\"renamed\",\"entryType\":\"mark\",\"startTime\":7.5}");
}

TEST_F(PerformanceTimelineTest, MeasuresResolveTheirBoundaries) {
    // Marks stand at 5 ('early') and at 10 and 20 ('twice'), and the clock reads 50 when the rows
    // run. A missing start means 0 and a missing end means now. A name picks the latest mark, so
    // 'twice' gives 20 and a duration of 50 - 20 = 30. An end of 30 with a duration of 5 puts the
    // start at 25.
    const struct {
        const char* call;
        const char* entry; // startTime/duration
    } cases[] = {
        {"performance.measure('m')", "0/50"},
        {"performance.measure('m', undefined)", "0/50"},
        {"performance.measure('m', 'twice')", "20/30"},
        {"performance.measure('m', 'early', 'twice')", "5/15"},
        {"performance.measure('m', 10, 10)", "10/0"},
        {"performance.measure('m', 10, undefined)", "10/40"},
        {"performance.measure('m', { start: 10, duration: 5 })", "10/5"},
        {"performance.measure('m', { end: 30, duration: 5 })", "25/5"},
        {"performance.measure('m', { start: 'early' })", "5/45"},
        {"performance.measure('m', { end: 'twice' })", "0/20"},
        {"performance.measure('m', {})", "0/50"},
    };
    clock_.advanceMs(5);
    eval("performance.mark('early')");
    // The two marks share a name on purpose: a lookup that took the first one would give 10/40 in
    // the third row instead of 20/30.
    eval("performance.mark('twice', { startTime: 10 }); performance.mark('twice', { startTime: 20 })");
    clock_.advanceMs(45);
    // Measures from earlier rows stay in the store, but no row uses 'm' as a boundary, so the rows
    // do not influence each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(eval(std::string("(() => { const m = ") + c.call +
                       "; return m.entryType + ' ' + m.startTime + '/' + m.duration; })()"),
                  std::string("measure ") + c.entry);
    }
}

TEST_F(PerformanceTimelineTest, BadCallsFailWithTheirMessagesAndRecordNothing) {
    // Some rows fail only through a derived value or a combination: an end of 10 with a duration
    // of 15 would start at -5, and start 1, end 2, duration 1 is refused although the numbers
    // agree. With both boundaries bad, the start is the one reported. Null and functions count as
    // a bad start, not as absent options.
    const struct {
        const char* call;
        const char* failure;
    } cases[] = {
        {"performance.mark()", "performance.mark requires a name string"},
        {"performance.mark(1)", "performance.mark requires a name string"},
        {"performance.mark('x', { startTime: -1 })",
         "User Timing startTime must be a finite, non-negative number of milliseconds"},
        {"performance.mark('x', { startTime: Infinity })",
         "User Timing startTime must be a finite, non-negative number of milliseconds"},
        {"performance.mark('x', { startTime: '1' })", "performance.mark startTime must be a number"},
        {"performance.measure()", "performance.measure requires a name string"},
        {"performance.measure('x', 'missing')", "performance.measure names the mark 'missing', which does not exist"},
        {"performance.measure('x', { end: 10, duration: 15 })",
         "performance.measure boundaries must be finite, non-negative and ordered start before end"},
        {"performance.measure('x', { duration: 5 })", "performance.measure needs a start or an end alongside a duration"},
        {"performance.measure('x', { start: 1, end: 2, duration: 1 })",
         "performance.measure cannot take start, end and duration together"},
        {"performance.measure('x', { start: 1, duration: '1' })", "performance.measure duration must be a number"},
        {"performance.measure('x', { start: 1, duration: -1 })",
         "User Timing duration must be a finite, non-negative number of milliseconds"},
        {"performance.measure('x', { start: null, end: 'missing' })",
         "User Timing start must be a timestamp or the name of an existing mark"},
        {"performance.measure('x', { start: 1, end: {} })",
         "User Timing end must be a timestamp or the name of an existing mark"},
        {"performance.measure('x', 20, 10)",
         "performance.measure boundaries must be finite, non-negative and ordered start before end"},
        {"performance.measure('x', null)", "User Timing start must be a timestamp or the name of an existing mark"},
        {"performance.measure('x', () => 1)", "User Timing start must be a timestamp or the name of an existing mark"},
        {"performance.measure('x', -1)", "User Timing start must be a finite, non-negative number of milliseconds"},
        {"performance.measure('x', 1, NaN)", "User Timing end must be a finite, non-negative number of milliseconds"},
        {"performance.clearMarks(1)", "performance.clearMarks requires a name string or none"},
        {"performance.clearMeasures(null)", "performance.clearMeasures requires a name string or none"},
        {"performance.getEntriesByType()", "performance.getEntriesByType requires an entry type string"},
        {"performance.getEntriesByName(1)", "performance.getEntriesByName requires a name string"},
        {"performance.getEntriesByName('x', null)", "performance.getEntriesByName entry type must be a string when given"},
        {"performance.mark('t').toJSON.call(1)", "toJSON must be called on a performance entry"},
        {"performance.mark('t').toJSON.call(undefined)", "toJSON must be called on a performance entry"},
        {"performance.mark('t').toJSON.call(null)", "toJSON must be called on a performance entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(scriptFailure(realm(), c.call), std::string("Error: ") + c.failure);
    }
    // The failing mark and measure rows that pass a string name use 'x', so an empty result shows
    // that none of them stored an entry before throwing. The toJSON rows do record marks, named
    // 't', which this query leaves out.
    EXPECT_EQ(eval("performance.getEntriesByName('x').length"), "0");
}

TEST_F(PerformanceTimelineTest, QueriesAndClearsFilterByNameAndType) {
    // The clock stays at 0, so just the last mark, with its explicit startTime of 1, can be told
    // from the first mark 'a' by time.
    eval("performance.mark('a'); performance.mark('b'); performance.measure('a'); performance.measure('c');"
         "performance.mark('a', { startTime: 1 });");
    // Both entry types begin with 'm', so the second letter tells them apart: "a:b@0" is the mark
    // 'b' at 0, and "e:c@0" the measure 'c' at 0.
    const auto entries = [&](const std::string& query) {
        return eval("performance." + query + ".map(e => e.entryType[1] + ':' + e.name + '@' + e.startTime).join(' ')");
    };
    EXPECT_EQ(entries("getEntriesByType('mark')"), "a:a@0 a:b@0 a:a@1");
    EXPECT_EQ(entries("getEntriesByType('measure')"), "e:a@0 e:c@0");
    // An unknown type string is no error; it matches nothing and gives an empty array.
    EXPECT_EQ(entries("getEntriesByType('paint')"), "");
    EXPECT_EQ(entries("getEntriesByName('a')"), "a:a@0 e:a@0 a:a@1");
    EXPECT_EQ(entries("getEntriesByName('a', undefined)"), "a:a@0 e:a@0 a:a@1");
    EXPECT_EQ(entries("getEntriesByName('a', 'measure')"), "e:a@0");
    // Must run before the clears, since r[2] needs the three marks to be present.
    EXPECT_EQ(eval("(() => { const r = performance.getEntriesByType('mark'); return Array.isArray(r) &&"
                   " r[0].toJSON === r[2].toJSON && r[0].toJSON !== performance.getEntriesByType('mark')[0].toJSON; })()"),
              "true")
        << "one toJSON per query result";

    eval("performance.clearMarks('a')");
    // Both marks named 'a' are gone, while the measure of the same name stays.
    EXPECT_EQ(entries("getEntriesByName('a')"), "e:a@0");
    eval("performance.clearMarks()");
    EXPECT_EQ(entries("getEntriesByType('mark')"), "");
    EXPECT_EQ(entries("getEntriesByType('measure')"), "e:a@0 e:c@0") << "clearMarks leaves the measures";
    // Passing undefined clears everything, as no argument does; null, by contrast, is refused.
    eval("performance.clearMeasures(undefined)");
    EXPECT_EQ(entries("getEntriesByType('measure')"), "");
}

TEST_F(PerformanceTimelineTest, TheStoreKeepsTheNewest1024Entries) {
    // 1030 marks are six too many for 1024 places, so m0 to m5 drop out and m6 becomes the oldest.
    eval("for (let i = 0; i < 1030; ++i) performance.mark('m' + i, { startTime: i })");
    EXPECT_EQ(eval("(() => { const r = performance.getEntriesByType('mark');"
                   " return r.length + ' ' + r[0].name + ' ' + r[r.length - 1].name; })()"),
              "1024 m6 m1029");
    // A dropped mark is gone for name lookups too, not just for queries.
    EXPECT_EQ(scriptFailure(realm(), "performance.measure('gone', 'm5')"),
              "Error: performance.measure names the mark 'm5', which does not exist");
    // The store is full and m6 is its oldest entry. The boundaries must be resolved before room is
    // made for the new measure, or m6 would be missing.
    EXPECT_EQ(eval("performance.measure('kept', 'm6', 'm1029').startTime"), "6");
    // One entry was added to a full store and the size is unchanged, so measures count towards the
    // same limit as marks.
    EXPECT_EQ(realm().state().userTimingEntries.size(), 1024u);
}

} // namespace
} // namespace tovarin::js_runtime
