// The console, unhandled rejections and the handled-rejection trace, as the diagnostics that reach
// the runtime's sink from real realms.

#include "Realm/RealmScripts.h"
#include "RealmCoreTestSupport.h"

#include <os/Sha256.h>
#include "tovarin/testing/RecordedCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

namespace tovarin::js_runtime {
namespace {

using test::DiagnosticLog;
using test::evalHandle;
using test::evalText;
using test::makeRuntime;
using test::realmOptions;

// Here from is an index into the whole log, not into the filtered result. Tests that share a log
// note log->size() before they act and pass it in, which leaves out records of earlier realms.
// Order is kept, and a from at or past the end gives an empty list.
std::vector<Diagnostic> ofPhase(const DiagnosticLog& log, DiagnosticPhase phase, std::size_t from = 0) {
    std::vector<Diagnostic> out;
    const std::vector<Diagnostic> all = log.all();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].phase == phase) {
            out.push_back(all[i]);
        }
    }
    return out;
}

// Sets the trace switch for one scope (unset when `value` is empty).
class TraceSwitch {
public:
    // The variable belongs to the whole process, so a realm meant to see it must be created while
    // this object lives. No value removes the variable; a given string is set as it stands, even
    // one without characters, which is a different state from unset.
    explicit TraceSwitch(std::optional<std::string> value) {
        if (value) {
            ::setenv("TOVARIN_JS_TRACE_HANDLED_REJECTIONS", value->c_str(), 1);
        } else {
            ::unsetenv("TOVARIN_JS_TRACE_HANDLED_REJECTIONS");
        }
    }
    // The variable is removed at the end of the scope, not put back to what it held before.
    ~TraceSwitch() { ::unsetenv("TOVARIN_JS_TRACE_HANDLED_REJECTIONS"); }
    // A copy would remove the variable when it dies, while the first object still counts on it.
    TraceSwitch(const TraceSwitch&) = delete;
    TraceSwitch& operator=(const TraceSwitch&) = delete;
};

// Script text and digest are separate constants, so an edit to one of the scripts fails here until
// its digest is updated too.
TEST(RealmConsole, EmbeddedScriptsKeepTheDigestsOfTheirTexts) {
    const struct {
        std::string_view text;
        std::string_view digest;
    } scripts[] = {{detail::consoleScript(), detail::consoleScriptSha256()},
                   {detail::handledRejectionTraceScript(), detail::handledRejectionTraceScriptSha256()}};
    for (const auto& script : scripts) {
        ASSERT_FALSE(script.text.empty());
        // Exactly the characters of the view are hashed, with no terminator.
        EXPECT_EQ(os::sha256(std::as_bytes(std::span(script.text.data(), script.text.size()))), script.digest);
    }
    EXPECT_EQ(detail::ConsoleSourceUrl, "tovarin://js-runtime/console.js");
    EXPECT_EQ(detail::HandledRejectionTraceSourceUrl, "tovarin://js-runtime/handled-rejection-trace.js");
}

TEST(RealmConsole, MethodsReachTheSinkWithTheirTextsAndSeverities) {
    // Each row holds one script and the single record it should leave. Some rows fix how values
    // become text: an Error is written from its name and message even when its toString is
    // replaced, one without a message gives just its name, and a throwing toString gives
    // <unprintable>. Timer labels are compared as strings, so time(1) and time('1') name the same
    // timer.
    const struct {
        const char* source;
        // An empty text is not the same as null: console.log() writes one record with an empty
        // message, while console.assert(1, 'fine') writes no record at all and its severity is not
        // looked at.
        const char* message; // null: nothing is written
        DiagnosticSeverity severity;
    } cases[] = {
        {"console.log()", "", DiagnosticSeverity::Info},
        {"console.log('a', 1, null, undefined)", "a 1 null undefined", DiagnosticSeverity::Info},
        {"console.debug('d')", "d", DiagnosticSeverity::Debug},
        {"console.info('i')", "i", DiagnosticSeverity::Info},
        {"console.warn('w', { toString() { return 'obj'; } })", "w obj", DiagnosticSeverity::Warning},
        {"console.error('e')", "e", DiagnosticSeverity::Error},
        {"const e = new TypeError('bad'); e.toString = () => 'hidden'; console.error('got', e)", "got TypeError: bad",
         DiagnosticSeverity::Error},
        {"console.log(new RangeError(''))", "RangeError", DiagnosticSeverity::Info},
        {"console.log({ toString() { throw new Error('no'); } }, 'still')", "<unprintable> still",
         DiagnosticSeverity::Info},
        {"console.log('%s directives', 'no')", "%s directives no", DiagnosticSeverity::Info},
        {"const warn = console.warn; warn('detached')", "detached", DiagnosticSeverity::Warning},
        {"console.assert(1, 'fine')", nullptr, DiagnosticSeverity::Info},
        {"console.assert(0)", "Assertion failed", DiagnosticSeverity::Error},
        {"console.assert('', 'x', 2)", "Assertion failed: x 2", DiagnosticSeverity::Error},
        {"globalThis.Error = function () { throw 1; }; globalThis.String = () => 'fake'; console.log('kept', 3)",
         "kept 3", DiagnosticSeverity::Info},
        {"console.timeEnd('t')", "Timer 't' does not exist", DiagnosticSeverity::Warning},
        {"console.timeLog()", "Timer 'default' does not exist", DiagnosticSeverity::Warning},
        {"console.time(1); console.time('1')", "Timer '1' already exists", DiagnosticSeverity::Warning},
    };
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Every row gets a new realm, because some replace globals such as Error and String or
        // declare top-level constants that would carry over into the next row.
        auto realm = runtime.createRealm(realmOptions("console"));
        // Taken once the realm exists, so that only records of the row's own script are counted.
        const std::size_t before = log->size();
        (void)evalHandle(*realm, c.source, "game.js");
        const std::vector<Diagnostic> written = ofPhase(*log, DiagnosticPhase::Console, before);
        if (c.message == nullptr) {
            EXPECT_TRUE(written.empty());
            continue;
        }
        // This also shows that the first time(1) in the duplicate timer row is silent, as one
        // record is expected for the two calls.
        ASSERT_EQ(written.size(), 1u);
        const Diagnostic& d = written.front();
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.severity, c.severity);
        EXPECT_EQ(d.realmId, realm->id());
        EXPECT_EQ(d.realmName, "console");
        // The record names the script that called the console, not the console's own script.
        EXPECT_EQ(d.source, "game.js");
        EXPECT_EQ(d.disposition, DiagnosticDisposition::Terminal);
        EXPECT_TRUE(d.cause.empty());
        EXPECT_NE(d.stack.find("game.js:1:"), std::string::npos) << d.stack;
    }
}

// Each recorded case's messages, in order, with the severity of Chromium's level (its log and info
// are both the sink's Info), and whether the case threw.
TEST(RealmConsole, MethodsReportAsChromiumsConsoleDoes) {
    const std::string dir = TOVARIN_CONSOLE_CASES_DIR;
    // A file that cannot be opened reads as an empty string. For the expectations that makes the
    // JSON parser throw, so a missing file cannot pass unnoticed. Binary mode keeps the bytes as
    // they are.
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string cases = read(dir + "/cases.js");
    const nlohmann::json recorded = nlohmann::json::parse(read(dir + "/expectations.json")).at("cases");
    // Without this, an empty list would let the loop below pass having checked nothing.
    ASSERT_FALSE(recorded.empty());
    // A level other than the three named here becomes Info, including one that is misspelt or new.
    const auto severityOf = [](const std::string& level) {
        return level == "debug"     ? DiagnosticSeverity::Debug
               : level == "warning" ? DiagnosticSeverity::Warning
               : level == "error"   ? DiagnosticSeverity::Error
                                    : DiagnosticSeverity::Info;
    };
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    for (const auto& [name, want] : recorded.items()) {
        SCOPED_TRACE(name);
        const std::optional<std::string> body = tovarin::testing::recordedCaseBody(cases, name);
        ASSERT_TRUE(body);
        auto realm = runtime.createRealm(realmOptions("console"));
        const std::size_t before = log->size();
        // The case body runs inside a function, so its result tells how it ended: 'returned' if it
        // ran to the end, or for example 'threw TypeError' if it threw. The line break after the
        // body keeps a trailing line comment in it from swallowing the closing brace.
        EXPECT_EQ(
            evalText(*realm, "(function () {\ntry {\n" + *body +
                                 "\n} catch (e) { return 'threw ' + e.name; }\nreturn 'returned';\n})()"),
            want.at("outcome").get<std::string>());
        const std::vector<Diagnostic> written = ofPhase(*log, DiagnosticPhase::Console, before);
        const nlohmann::json& messages = want.at("messages");
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(written.size(), messages.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            // Each recorded message is a pair, with the level at 0 and the text at 1.
            EXPECT_EQ(written[i].message, messages[i].at(1).get<std::string>()) << i;
            EXPECT_EQ(written[i].severity, severityOf(messages[i].at(0).get<std::string>())) << i;
        }
    }
}

// Timers report their label and elapsed milliseconds, then extra values; an ended timer is gone.
TEST(RealmConsole, TimersReportElapsedTimeUntilTheyEnd) {
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    auto realm = runtime.createRealm(realmOptions("console"));
    const std::size_t before = log->size();
    (void)evalHandle(*realm, "console.time('t'); console.timeLog('t', 'x', 2); console.timeEnd('t'); console.timeEnd('t');"
                             "console.time(); console.timeEnd(undefined)", "game.js");
    const std::vector<Diagnostic> written = ofPhase(*log, DiagnosticPhase::Console, before);
    // Six calls give four records, since starting a timer is silent: the timeLog, the first
    // timeEnd of 't', the warning for the second one, and the end of the default timer.
    ASSERT_EQ(written.size(), 4u);
    // Group 1 is the label, group 2 the whole number and group 5 the extra values. From "t: 0.25
    // ms x 2" they are "t", "0.25" and " x 2". The exponent part is there because JavaScript
    // prints very small numbers in a form like 5e-7.
    const std::regex elapsed(R"(([a-z]+): (\d+(\.\d+)?(e-\d+)?) ms( x 2)?)");
    std::smatch m;
    // The match refers into the message it was made from, so written has to outlive every use of
    // m.
    ASSERT_TRUE(std::regex_match(written[0].message, m, elapsed)) << written[0].message;
    EXPECT_EQ(m[1], "t");
    EXPECT_EQ(m[5], " x 2");
    ASSERT_TRUE(std::regex_match(written[1].message, m, elapsed)) << written[1].message;
    EXPECT_EQ(m[5], "");
    // Elapsed time differs from run to run, so the check asks just that it is not negative.
    EXPECT_GE(std::stod(m[2]), 0.0);
    EXPECT_EQ(written[1].severity, DiagnosticSeverity::Info);
    EXPECT_EQ(written[2].message, "Timer 't' does not exist");
    EXPECT_EQ(written[2].severity, DiagnosticSeverity::Warning);
    ASSERT_TRUE(std::regex_match(written[3].message, m, elapsed)) << written[3].message;
    // Passing undefined as the label ends the timer that time() started without one, so both mean
    // the default label.
    EXPECT_EQ(m[1], "default");
}

TEST(RealmConsole, AReportedErrorIsLocatedWhereItWasThrown) {
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    auto realm = runtime.createRealm(realmOptions());
    (void)evalHandle(*realm,
                     "function fail() {\n"
                     "  return new Error('thrown here');\n"
                     "}\n"
                     "const error = fail();\n"
                     "console.log('plain');\n"
                     "console.error(error);\n",
                     "game.js");
    const std::vector<Diagnostic> written = ofPhase(*log, DiagnosticPhase::Console);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].source, "game.js");
    ASSERT_TRUE(written[0].position.has_value());
    EXPECT_EQ(written[0].position->line, 5u) << "a call without an error names the calling line";
    // The separator line belongs to reported errors, so a plain message has the call's stack
    // alone.
    EXPECT_EQ(written[0].stack.find("reported through console"), std::string::npos);

    const Diagnostic& reported = written[1];
    EXPECT_EQ(reported.message, "Error: thrown here");
    ASSERT_TRUE(reported.position.has_value());
    EXPECT_EQ(reported.source, "game.js");
    EXPECT_EQ(reported.position->line, 2u);
    // A top-level const stays visible to later scripts of the same realm, so the stack can be read
    // back from the very object that was reported.
    const std::string thrownStack = evalText(*realm, "error.stack");
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // stack begins with the error's own stack followed by the separator.
    EXPECT_EQ(reported.stack.rfind(thrownStack + "\n--- reported through console ---\n", 0), 0u) << reported.stack;
    EXPECT_NE(reported.stack.find("game.js:6:"), std::string::npos) << "the console call site follows";
}

// A prepared script's code carries its source positions; each console call must report what the
// same text evaluated from source reports: message, where it was called and the whole stack.
TEST(RealmConsole, APreparedScriptReportsConsoleCallsAsItsSourceDoes) {
    // The rows cover different ways in which a function can be reached, since each needs its
    // positions kept: called at once, called through another function, as a class method, or from
    // a later script.
    const struct {
        const char* name;
        const char* source;
        // Console records expected from the row, including those of the later script. The arrow
        // closure has 2, as start() logs 'library' and then 'ready'.
        std::size_t calls;
        const char* then = nullptr; // evaluated from source after it, in the same realm
    } cases[] = {
        {"top level", "var a = 1;\nconsole.log('top', a);", 1},
        {"nested functions",
         "function inner() {\n  console.warn('nested');\n}\nfunction outer() { inner(); }\nouter();", 1},
        {"arrow closure run at once",
         "(() => {\n  function log(m) {\n    console.log('launcher: ' + m);\n  }\n  function start() {\n"
         "    log('library');\n    if (start) log('ready');\n  }\n  return Promise.resolve(start());\n})();",
         2},
        {"function closure run at once",
         "(function named() {\n  'use strict';\n  console.info('in closure');\n}());", 1},
        {"one long line",
         "var b = 2; (function () { var c = 3; console.log(b + c); })(); console.log('end');", 2},
        {"called from a later script", "function later(n) {\n  console.log('later', n);\n}", 1,
         "const n = 2;\nlater(n);"},
        {"class methods",
         "class Game {\n  constructor() { this.tick(); }\n  tick() {\n    console.debug('tick');\n  "
         "}\n}\nnew Game();",
         1},
        {"reported error",
         "function fail() {\n  return new TypeError('bad');\n}\n(() => { console.error('caught', fail()); "
         "})();",
         1},
        {"deeper than the stack limit",
         "(function down(n) {\n  if (n === 0) {\n    console.log('deep');\n    return;\n  }\n  down(n - "
         "1);\n})(20);",
         1},
        {"assert and timers", "console.assert(false, 'no');\nconsole.timeEnd('none');", 2},
    };
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    // Each run has a realm of its own. Both runs then start from the same state, and top-level
    // declarations such as class Game do not clash with those of the run before.
    const auto consoleRecords = [&](const std::function<void(Realm&)>& run) {
        auto realm = runtime.createRealm(realmOptions("console"));
        const std::size_t before = log->size();
        run(*realm);
        return ofPhase(*log, DiagnosticPhase::Console, before);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both runs use the same address, because it appears in the stacks that are compared as
        // text.
        const std::string url = "https://game.example/bundle/main.js";
        const std::vector<Diagnostic> fromSource = consoleRecords([&](Realm& realm) {
            (void)realm.evaluate(c.source, url);
            if (c.then != nullptr)
                (void)realm.evaluate(c.then, "https://game.example/bundle/then.js");
        });
        PrepareScriptRequest request;
        request.source = c.source;
        request.sourceUrl = url;
        // Preparing is done by the runtime and needs no realm. The address goes in with the
        // request, so evaluating the prepared script below passes none.
        const PrepareScriptResult prepared = runtime.prepareScript(std::move(request));
        ASSERT_TRUE(prepared.script);
        const std::vector<Diagnostic> fromPrepared = consoleRecords([&](Realm& realm) {
            (void)realm.evaluate(prepared.script);
            if (c.then != nullptr)
                (void)realm.evaluate(c.then, "https://game.example/bundle/then.js");
        });
        // Both lists are held to the row's own count, so two empty lists cannot pass as equal.
        ASSERT_EQ(fromSource.size(), c.calls);
        ASSERT_EQ(fromPrepared.size(), c.calls);
        for (std::size_t i = 0; i < c.calls; ++i) {
            const Diagnostic& expected = fromSource[i];
            const Diagnostic& actual = fromPrepared[i];
            EXPECT_EQ(actual.message, expected.message);
            EXPECT_EQ(actual.severity, expected.severity);
            EXPECT_EQ(actual.source, expected.source);
            // Both must have a position or both must lack one, which makes it valid to read the
            // actual one after testing just the expected one.
            ASSERT_EQ(actual.position.has_value(), expected.position.has_value());
            if (expected.position) {
                EXPECT_EQ(actual.position->line, expected.position->line);
                EXPECT_EQ(actual.position->column, expected.position->column);
            }
            // The whole text must agree, also for the deep recursion, where down(20) runs to
            // down(0) and 21 calls are active when the console is reached.
            EXPECT_EQ(actual.stack, expected.stack);
            // Both name the script's own lines, not only the console's.
            EXPECT_NE(expected.stack.find(url + ":"), std::string::npos) << expected.stack;
        }
    }
}

TEST(RealmConsole, TheConsoleIsFrozenAndItsWriterHidden) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    // Own property names come in the order they were added, so adding, removing or moving a method
    // changes this string.
    EXPECT_EQ(evalText(*realm, "Object.getOwnPropertyNames(console).join()"),
              "debug,info,log,warn,error,assert,time,timeLog,timeEnd,count,countReset,group,groupCollapsed,"
              "groupEnd,table,dir,dirxml,trace,clear,profile,profileEnd,timeStamp");
    EXPECT_EQ(evalText(*realm, "Object.isFrozen(console)"), "true");
    EXPECT_EQ(evalText(*realm, "const d = Object.getOwnPropertyDescriptor(globalThis, 'console');"
                               "[d.writable, d.enumerable, d.configurable].join()"),
              "false,false,false");
    // In sloppy mode, writes to read-only properties are ignored without an error, so the script
    // runs on and finds the same console and the same method.
    EXPECT_EQ(evalText(*realm, "const c = console; console = {}; console.log = 1; console === c && typeof c.log"),
              "function");
    // The same write throws in strict mode, which shows that the property is really read-only.
    EXPECT_EQ(evalText(*realm, "(() => { 'use strict'; try { console.log = 1; return 'assigned'; }"
                               " catch (e) { return e.name; } })()"),
              "TypeError");
    // Using typeof on a name that does not exist gives "undefined" instead of throwing, so this
    // asks whether scripts can reach either name as a global.
    EXPECT_EQ(evalText(*realm, "typeof __tovarinConsoleWrite + ' ' + typeof __tovarinHandledRejectionTrace"),
              "undefined undefined");
}

TEST(RealmConsole, UnhandledRejectionsAreReportedAfterTheSecondDrain) {
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    auto realm = runtime.createRealm(realmOptions());

    (void)evalHandle(*realm,
                     "globalThis.lost = Promise.reject(new Error('lost'));\n"
                     "globalThis.late = Promise.reject(new Error('handled late'));\n"
                     "Promise.reject(new Error('handled at once')).catch(() => {});\n"
                     "Promise.reject(42);\n",
                     "game.js");
    // Four promises are rejected above. One has its handler at once, and 'handled late' gets its
    // handler between the two drains, so the second drain has two left to report.
    realm->drainMicrotasks();
    EXPECT_TRUE(ofPhase(*log, DiagnosticPhase::UnhandledRejection).empty()) << "the first drain only marks them";
    (void)evalText(*realm, "late.catch(() => {})");
    realm->drainMicrotasks();

    const std::vector<Diagnostic> reported = ofPhase(*log, DiagnosticPhase::UnhandledRejection);
    ASSERT_EQ(reported.size(), 2u);
    // Reports come in the order of the rejections.
    EXPECT_EQ(reported[0].message, "lost");
    EXPECT_EQ(reported[0].severity, DiagnosticSeverity::Error);
    EXPECT_EQ(reported[0].source, "game.js");
    ASSERT_TRUE(reported[0].position.has_value());
    // The position is the line where the error was made. The reason 42 is no error object, and its
    // text alone becomes the message.
    EXPECT_EQ(reported[0].position->line, 1u);
    EXPECT_EQ(reported[1].message, "42");
    EXPECT_EQ(reported[1].severity, DiagnosticSeverity::Error);
    for (const Diagnostic& d : reported) {
        EXPECT_EQ(d.disposition, DiagnosticDisposition::Continue) << "the realm goes on";
    }

    // A further drain must add nothing, although both promises still have no handler.
    realm->drainMicrotasks();
    EXPECT_EQ(ofPhase(*log, DiagnosticPhase::UnhandledRejection).size(), 2u) << "each is reported once";
    EXPECT_TRUE(ofPhase(*log, DiagnosticPhase::HandledRejection).empty()) << "the trace is off by default";
}

TEST(RealmConsole, ANotifierTakesOverTheReportsUntilItIsRemoved) {
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    auto realm = runtime.createRealm(realmOptions());
    // The notifier records its call before it throws, and the test carries on afterwards, so an
    // exception from a notifier is dropped and does not leave the drain.
    realm->setPromiseRejectionNotifier(evalHandle(*realm,
                                                  "globalThis.calls = [];\n"
                                                  "(function (unhandled, handled) {\n"
                                                  "  calls.push([unhandled.map((v) => v instanceof Promise ? 'p' : String(v)).join(),\n"
                                                  "    handled.map((p) => p === globalThis.first).join()]);\n"
                                                  "  globalThis.lastUnhandled = unhandled;\n"
                                                  "  throw new Error('dropped');\n"
                                                  "})",
                                                  "notifier.js"));
    (void)evalText(*realm, "globalThis.first = Promise.reject(1); Promise.reject(2).catch(() => {}); Promise.reject(3);");
    realm->drainMicrotasks();
    // The first list is flat, with each promise followed by its reason: "p,1,p,3" is two
    // rejections. The promise rejected with 2 already had a handler and is missing. Unlike the
    // realm's own reports, this does not wait for a second drain.
    EXPECT_EQ(evalText(*realm, "JSON.stringify(calls)"), R"([["p,1,p,3",""]])") << "handed over at the first drain";
    // The list holds the very promise the script made, so a notifier can recognise it again when
    // it is later named as handled.
    EXPECT_EQ(evalText(*realm, "lastUnhandled[0] === first"), "true");
    const ValueHandle first = realm->global("first");
    EXPECT_FALSE(realm->promiseHasHandler(first));
    realm->drainMicrotasks();
    EXPECT_EQ(evalText(*realm, "calls.length"), "1") << "a drain without news calls nothing";

    (void)evalText(*realm, "first.catch(() => {}); first.catch(() => {});");
    realm->drainMicrotasks();
    EXPECT_TRUE(realm->promiseHasHandler(first));
    // The second list has promises without reasons. Two handlers were added to first, yet the text
    // is "true" and not "true,true".
    EXPECT_EQ(evalText(*realm, "JSON.stringify(calls[1])"), R"(["","true"])") << "handled once, however many handlers";
    EXPECT_TRUE(ofPhase(*log, DiagnosticPhase::UnhandledRejection).empty()) << "the notifier reports, not the realm";

    // A direct report goes to the sink even while a notifier is set, and it needs no drain.
    realm->reportUnhandledRejection(realm->createString("told"));
    // An empty handle removes the notifier.
    realm->setPromiseRejectionNotifier({});
    (void)evalText(*realm, "Promise.reject(4)");
    // With the notifier gone the usual two steps apply again: one drain marks the rejection and
    // the next reports it.
    realm->drainMicrotasks();
    realm->drainMicrotasks();
    const std::vector<Diagnostic> reported = ofPhase(*log, DiagnosticPhase::UnhandledRejection);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].message, "told");
    EXPECT_EQ(reported[1].message, "4") << "the realm reports again";
    EXPECT_EQ(reported[0].disposition, DiagnosticDisposition::Continue);
    EXPECT_EQ(reported[1].disposition, DiagnosticDisposition::Continue);
    // Neither the direct report nor the rejection after the removal called the old notifier.
    EXPECT_EQ(evalText(*realm, "calls.length"), "2");
    // A value that is not a promise answers true, so it does not look like a rejection waiting for
    // a handler.
    EXPECT_TRUE(realm->promiseHasHandler(realm->createString("no promise")));
}

TEST(RealmConsole, TheTraceSwitchIsReadAtEachRealmConstruction) {
    const struct {
        std::optional<std::string> value;
        // Unset, empty and "0" leave the trace off. The text is not read as a boolean beyond that,
        // so "false" turns it on.
        bool traced;
    } cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"false", true}};
    // The runtime is made once, before any switch is set, so the differing results must come from
    // creating the realm.
    JsRuntime runtime = makeRuntime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // Declared before the realm, so the variable is set when the realm is made and removed at
        // the end of each round.
        const TraceSwitch traceSwitch(c.value);
        auto realm = runtime.createRealm(realmOptions());
        EXPECT_EQ(evalText(*realm, "Promise.prototype.then.__tovarinHandledRejectionTrace === true"),
                  c.traced ? "true" : "false");
        // This list includes properties that are not enumerable, so without the trace the marker
        // must be wholly absent, not just hidden.
        EXPECT_EQ(evalText(*realm, "Object.getOwnPropertyNames(Promise.prototype.then).includes("
                                   "'__tovarinHandledRejectionTrace')"),
                  c.traced ? "true" : "false");
    }
}

TEST(RealmConsole, TracedHandlersReportObjectReasonsOnceAndPrimitivesEachTime) {
    // The switch must be set before createRealm, as a realm that already exists does not pick it
    // up.
    const TraceSwitch traceSwitch(std::string("1"));
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    auto realm = runtime.createRealm(realmOptions());

    (void)evalHandle(*realm,
                     "globalThis.order = [];\n"
                     "const error = new Error('twice caught');\n"
                     "Promise.reject(error).catch((e) => { order.push('first'); throw e; })\n"
                     "  .catch(function (e) { order.push('second'); });\n"
                     "const primitive = Promise.reject(42);\n"
                     "primitive.catch(() => order.push('p1'));\n"
                     "primitive.then(undefined, () => order.push('p2'));\n"
                     "Promise.reject(new Error('no handler here')).then(() => {});\n"
                     "Promise.resolve(1).then((v) => order.push('value ' + v), () => order.push('never'));\n",
                     "game.js");
    realm->drainMicrotasks();
    // The second drain is for the promise without a rejection handler, which is reported no
    // earlier.
    realm->drainMicrotasks();

    // 'second' comes last because its handler is queued only when the first one throws, behind the
    // jobs that were already waiting. 'never' is missing because that promise was fulfilled.
    EXPECT_EQ(evalText(*realm, "order.join()"), "first,p1,p2,value 1,second");
    const std::vector<Diagnostic> traced = ofPhase(*log, DiagnosticPhase::HandledRejection);
    // The Error passes through two handlers and gives one record. The number 42 also has two
    // handlers but gives two, as a primitive has no identity by which to recognise it again.
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0].message, "twice caught");
    EXPECT_EQ(traced[0].severity, DiagnosticSeverity::Warning);
    EXPECT_EQ(traced[0].source, "game.js");
    EXPECT_EQ(traced[1].message, "42");
    EXPECT_EQ(traced[2].message, "42");

    // Only the promise without a rejection handler (and the one its then derived) goes unhandled.
    const std::vector<Diagnostic> unhandled = ofPhase(*log, DiagnosticPhase::UnhandledRejection);
    // The number of reports is left open, since a derived promise may be reported too; the loop
    // checks that each has the expected reason.
    ASSERT_FALSE(unhandled.empty());
    for (const Diagnostic& d : unhandled) {
        EXPECT_EQ(d.message, "no handler here");
    }

    // Native observation goes through the traced then as well.
    std::string observed;
    // The callbacks run during the drain below, not here. The second one writes to a local by
    // reference, so the drain must come before this scope ends.
    ASSERT_TRUE(realm->observePromise(
        evalHandle(*realm, "Promise.reject('observed')"), [] {}, [&](std::string reason) { observed = reason; }));
    realm->drainMicrotasks();
    EXPECT_EQ(observed, "observed");
    const std::vector<Diagnostic> after = ofPhase(*log, DiagnosticPhase::HandledRejection);
    // Three records were there before, so the native observer added exactly one, at index 3.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3].message, "observed");
}

} // namespace
} // namespace tovarin::js_runtime
