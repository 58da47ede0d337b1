// Scripts run in realms: prepared scripts shared by two realms, source text, host scripts evaluated
// once, classic scripts whose errors go to a reporter, script-element sources with their outcome
// record, and event-handler functions with their limits.

#include "RealmCoreTestSupport.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

using Reporter = std::function<bool(const Diagnostic&, const ValueHandle&)>;

// Fixture that gives a test its own diagnostic log, a runtime reporting into that log, and one
// realm named "eval". The members build on each other in declaration order, the log first, then
// the runtime, then the realm, and are destroyed in reverse, so the realm goes before the runtime
// that made it. Reordering them would initialise one from another that does not exist yet.
class RealmEvaluation : public ::testing::Test {
protected:
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("eval"));

    // Compiles without running. A source that does not compile still gives a non-empty script
    // here; its error comes out when the script is evaluated, which the tests of broken scripts
    // rely on.
    PreparedScript prepare(std::string source, std::string url) {
        PrepareScriptRequest request;
        request.source = std::move(source);
        request.sourceUrl = std::move(url);
        return runtime.prepareScript(std::move(request)).script;
    }

    // Runs `describe` (a function source) on `value` and returns the text it gives.
    std::string describe(const ValueHandle& value, std::string_view describe) {
        // The source must be a function expression, since its completion value is what gets
        // called. It runs in the fixture's realm, so instanceof checks in it compare against that
        // realm's constructors.
        const ValueHandle function = realm->evaluate(describe, "describe.js");
        const std::array<NativeValue, 1> arguments{NativeValue(value)};
        return realm->string(realm->call(function, arguments));
    }
};

// Measures live heap bytes around one evaluation per case. Embedding alone does not avoid the
// copy: the embedded text with a non-ASCII filler is expected to grow the heap just as ordinary
// evaluation does.
TEST_F(RealmEvaluation, EmbeddedAsciiTextStaysOffTheScriptHeapWhereOtherTextIsCopied) {
    // Each source carries 4 MiB of comment, so a copy on the script heap shows in its live bytes;
    // the texts differ so that no case finds another's compiled script.
    constexpr std::size_t kComment = std::size_t{4} << 20;
    // The comment sits inside the function body, so the function's text read back with toString
    // has to contain all of it. Filling stops at the first length of at least 4 MiB, which a
    // two-byte filler may pass by one byte.
    const auto source = [&](std::string_view word, std::string_view filler) {
        std::string text = "(function () { return '" + std::string(word) + "'; /*";
        while (text.size() < kComment)
            text += filler;
        return text + "*/ })";
    };
    // Static storage keeps the texts alive past the test body. The fixture's realm is destroyed
    // only after the body's locals are gone, so text it may still refer to instead of copying has
    // to outlast it.
    static const std::string kAscii = source("ascii", "x");
    // The filler is the UTF-8 form of U+00DF: two bytes in the source, a character that fits
    // Latin-1 but is not ASCII.
    static const std::string kLatin1 = source("latin-1", "\xc3\x9f");
    static const std::string kPlain = source("plain", "x");
    struct Case {
        const char* word;
        const std::string* text;
        bool embedded;
        bool copied;
    };
    for (const Case c : {Case{"ascii", &kAscii, true, false}, Case{"latin-1", &kLatin1, true, true},
                         Case{"plain", &kPlain, false, true}}) {
        const std::uint64_t before = realm->liveHeapBytes();
        const ValueHandle function = c.embedded
                                         ? realm->evaluateEmbedded(*c.text, std::string(c.word) + ".js")
                                         : realm->evaluate(*c.text, std::string(c.word) + ".js");
        // The handle is still held at this second reading, so the function and its source count as
        // live. Reading after its release could miss a copy that was made.
        const std::uint64_t grown = realm->liveHeapBytes() - before;
        EXPECT_EQ(realm->string(realm->call(function, {})), c.word);
        // The function's own text, as the engine reads it back from the source.
        EXPECT_EQ(describe(function, "(f) => f.toString()"), c.text->substr(1, c.text->size() - 2)) << c.word;
        // The bounds are 2 MiB for a copy and 512 KiB for none. The Latin-1 text sets the upper
        // one: its 4 MiB of two-byte fillers come to 2,097,175 characters, which at one byte each
        // is just 23 over 2,097,152. A higher bound would fail for a copy stored that compactly.
        if (c.copied) {
            EXPECT_GT(grown, kComment / 2) << c.word;
        } else {
            EXPECT_LT(grown, kComment / 8) << c.word;
        }
    }
}

// The script counts its own runs in a global, so its result tells whose globals it used: 1 * 10
// and then 2 * 10 in the first realm, and 10 again in the second, whose counter starts from
// nothing.
TEST_F(RealmEvaluation, APreparedScriptRunsInEveryRealmOfItsRuntimeWithItsOwnGlobals) {
    const PreparedScript script =
        prepare("globalThis.count = (globalThis.count || 0) + 1; count * 10", "bundle/main.js");
    ASSERT_TRUE(script);
    std::unique_ptr<Realm> second = runtime.createRealm(realmOptions("second"));
    EXPECT_EQ(realm->number(realm->evaluate(script)), 10);
    EXPECT_EQ(realm->number(realm->evaluate(script)), 20);
    EXPECT_EQ(second->number(second->evaluate(script)), 10);
    // Checked before the empty script is tried, so the test says nothing on whether that refusal
    // is also emitted.
    EXPECT_EQ(log->size(), 0u);

    EXPECT_EQ(thrownMessage([&] { (void)realm->evaluate(PreparedScript{}); }), "Prepared script is empty");
}

TEST_F(RealmEvaluation, APreparationErrorIsEmittedAndThrownWithTheScriptsUrl) {
    const PreparedScript broken = prepare("let x = ;", "bundle/broken.js");
    // Preparation reports no failure through the handle: it is non-empty although the source has a
    // syntax error.
    ASSERT_TRUE(broken);
    try {
        (void)realm->evaluate(broken);
        FAIL() << "no exception";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Evaluation);
        EXPECT_EQ(error.diagnostic().source, "bundle/broken.js");
        EXPECT_NE(error.diagnostic().message.find("Unexpected token"), std::string::npos) << error.what();
    }
    // One record for preparing and evaluating together, so the same error is not emitted at both
    // steps.
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(log->all()[0].source, "bundle/broken.js");
}

TEST_F(RealmEvaluation, SourceTextGivesItsCompletionValueOrAJsExceptionAtTheThrow) {
    EXPECT_EQ(realm->number(realm->evaluate("1 + 2", "sum.js")), 3);
    try {
        (void)realm->evaluate("globalThis.before = true;\n  throw new Error('x');", "game/boot.js");
        FAIL() << "no exception";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Evaluation);
        EXPECT_EQ(error.diagnostic().message, "x");
        EXPECT_EQ(error.diagnostic().source, "game/boot.js");
        // Columns count from 1. After two spaces, throw fills columns 3 to 7, so column 9 is the
        // new expression that makes the error.
        EXPECT_EQ(error.diagnostic().position, (SourceLocation{2, 9}));
    }
    // Statements before the throw keep their effect; a failed evaluation is not rolled back.
    EXPECT_EQ(evalText(*realm, "globalThis.before"), "true");
    EXPECT_EQ(log->size(), 1u);
}

TEST_F(RealmEvaluation, AHostScriptRunsOncePerUrl) {
    const std::string source = "globalThis.runs = (globalThis.runs || 0) + 1; ({ version: 1 })";
    const ValueHandle first = realm->evaluateHostOnce(source, "tovarin://host/dom.js");
    const ValueHandle again = realm->evaluateHostOnce(source, "tovarin://host/dom.js");
    // Each run of the source would make a new object, so strict equality shows that the first
    // result was kept and handed out again.
    EXPECT_TRUE(realm->strictlyEquals(first, again));
    EXPECT_EQ(evalText(*realm, "runs"), "1");
    // The URL is the key, but the source is compared too. Reusing a URL for other text is an error
    // and does not silently return the old result.
    EXPECT_EQ(thrownMessage([&] { (void)realm->evaluateHostOnce("1", "tovarin://host/dom.js"); }),
              "evaluateHostOnce: a different source was already evaluated as tovarin://host/dom.js");

    // A failed evaluation is not remembered: the next call runs the script again.
    const std::string flaky =
        "globalThis.tries = (globalThis.tries || 0) + 1; if (tries === 1) throw new Error('first'); tries";
    // The first run raises tries to 1 and throws. The second raises it to 2 and succeeds, and the
    // third call returns the remembered 2; running again would give 3.
    EXPECT_THROW((void)realm->evaluateHostOnce(flaky, "tovarin://host/flaky.js"), JsException);
    EXPECT_EQ(realm->number(realm->evaluateHostOnce(flaky, "tovarin://host/flaky.js")), 2);
    EXPECT_EQ(realm->number(realm->evaluateHostOnce(flaky, "tovarin://host/flaky.js")), 2);
}

// The reporter's return value decides emission: true means the error was handled and nothing
// reaches the log, false leaves it to be emitted once. Either way evaluateClassicScript returns
// normally.
TEST_F(RealmEvaluation, AClassicScriptErrorGoesToTheReporterAndIsEmittedOnlyWhenUnhandled) {
    struct Case {
        bool handled;
        std::size_t emitted;
    };
    for (const Case& c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.handled);
        // Both cases share the fixture's log, so what a case emitted is the growth since this
        // reading and not the total.
        const std::size_t before = log->size();
        std::vector<Diagnostic> seen;
        std::string thrownMessageText;
        realm->evaluateClassicScript("globalThis.ran = 'partly';\nnull.property;", "game/entry.js",
                                     [&](const Diagnostic& diagnostic, const ValueHandle& thrown) {
                                         seen.push_back(diagnostic);
                                         // The reporter may use the realm while it runs: here it
                                         // reads a property of the thrown value, which has to
                                         // match the diagnostic's message.
                                         thrownMessageText =
                                             realm->string(realm->property(thrown, "message"));
                                         return c.handled;
                                     });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].phase, DiagnosticPhase::Evaluation);
        EXPECT_EQ(seen[0].disposition, DiagnosticDisposition::Continue);
        EXPECT_EQ(seen[0].source, "game/entry.js");
        // Column 6 is the name after the dot: null takes columns 1 to 4 and the dot column 5.
        EXPECT_EQ(seen[0].position, (SourceLocation{2, 6}));
        EXPECT_EQ(thrownMessageText, seen[0].message);
        EXPECT_EQ(log->size() - before, c.emitted);
        EXPECT_EQ(evalText(*realm, "ran"), "partly");
    }
    // The realm keeps running.
    EXPECT_EQ(realm->number(realm->evaluate("40 + 2", "after.js")), 42);
}

// Reading the error's cause runs its getter; one that throws (at another place) changes nothing
// of where the error is reported.
TEST_F(RealmEvaluation, AThrowingCauseGetterKeepsTheScriptErrorsPosition) {
    std::vector<Diagnostic> seen;
    realm->evaluateClassicScript("function trap() {\n  throw new Error('in the getter');\n}\n"
                                 "const e = new Error('thrown');\n"
                                 "Object.defineProperty(e, 'cause', { get: trap });\n"
                                 "    throw e;",
                                 "game/cause.js", [&](const Diagnostic& diagnostic, const ValueHandle&) {
                                     seen.push_back(diagnostic);
                                     return true;
                                 });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "thrown");
    EXPECT_EQ(seen[0].source, "game/cause.js");
    EXPECT_EQ(seen[0].position, (SourceLocation{6, 5}));
    // The cause stays empty because its getter threw; that second error is not put in its place.
    EXPECT_EQ(seen[0].cause, "");
}

TEST_F(RealmEvaluation, ASyntaxErrorOfAClassicScriptIsReportedAtItsPositionAndRunsNothing) {
    std::vector<Diagnostic> seen;
    realm->evaluateClassicScript("globalThis.ran = true;\nlet = = 1;", "game/bad.js",
                                 [&](const Diagnostic& d, const ValueHandle&) {
                                     seen.push_back(d);
                                     return true;
                                 });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, DiagnosticPhase::Evaluation);
    EXPECT_EQ(seen[0].source, "game/bad.js");
    // Has to stop the test when there is no position, as the next check dereferences the optional.
    ASSERT_TRUE(seen[0].position.has_value());
    EXPECT_EQ(seen[0].position->line, 2u);
    EXPECT_EQ(evalText(*realm, "typeof globalThis.ran"), "undefined");
}

TEST_F(RealmEvaluation, AClassicScriptErrorRaisedInAnotherScriptCarriesThatScriptsName) {
    (void)realm->evaluate("function fail() {\n  throw new Error('from lib');\n}", "lib/util.js");
    std::optional<Diagnostic> seen;
    realm->evaluateClassicScript("fail();", "game/entry.js", [&](const Diagnostic& d, const ValueHandle&) {
        seen = d;
        return true;
    });
    ASSERT_TRUE(seen.has_value());
    // Placed where the engine saw the throw, not at the script being run.
    EXPECT_EQ(seen->source, "lib/util.js");
    // Column 3 is the throw keyword itself, whereas the exception from plain evaluation of a
    // similar line points at the new expression, column 9.
    EXPECT_EQ(seen->position, (SourceLocation{2, 3}));
    EXPECT_EQ(seen->message, "from lib");
}

TEST_F(RealmEvaluation, AFailingReporterAddsItsOwnDiagnosticAndTheOperationStillReturns) {
    realm->evaluateClassicScript(
        "throw new TypeError('script failure');", "game/entry.js",
        [](const Diagnostic&, const ValueHandle&) -> bool { throw std::runtime_error("reporter failure"); });
    const std::vector<Diagnostic> records = log->all();
    // A reporter that throws has not handled the error, so the script's own failure is emitted
    // first and the reporter's follows it, under the URL of the script being run.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "script failure");
    EXPECT_EQ(records[1].message, "reporter failure");
    EXPECT_EQ(records[1].source, "game/entry.js");
    EXPECT_EQ(records[1].disposition, DiagnosticDisposition::Continue);

    EXPECT_EQ(thrownMessage([&] { realm->evaluateClassicScript("1", "x.js", Reporter{}); }),
              "Classic script exception reporter is empty");
    // Both arguments are empty here and the message speaks of the script, so the script is checked
    // before the reporter.
    EXPECT_EQ(thrownMessage([&] { realm->evaluateClassicScript(PreparedScript{}, "x.js", Reporter{}); }),
              "Prepared classic script is empty");
}

TEST_F(RealmEvaluation, APreparedClassicScriptThatFailedToCompileHandsTheReporterASyntaxError) {
    const PreparedScript broken = prepare("globalThis.ran = true;\nlet x = ;", "bundle/lib.js");
    std::optional<Diagnostic> seen;
    std::string thrownText;
    realm->evaluateClassicScript(
        broken, "bundle/lib.js", [&](const Diagnostic& d, const ValueHandle& thrown) {
            seen = d;
            // Runs script from within the reporter. instanceof holds only if the error object was
            // made with this realm's own SyntaxError, not merely given that name.
            thrownText = describe(thrown, "(e) => (e instanceof SyntaxError) + ' ' + e.message");
            return false;
        });
    ASSERT_TRUE(seen.has_value());
    // The diagnostic names the error; the error's message, as one the engine throws, does not.
    ASSERT_TRUE(seen->message.starts_with("SyntaxError: ")) << seen->message;
    // The prefix "SyntaxError: " is 13 characters long. The check above has to pass first, or the
    // cut would remove part of the message.
    EXPECT_EQ(thrownText, "true " + seen->message.substr(13));
    // In "let x = ;" the semicolon, where an expression was expected, is column 9.
    EXPECT_EQ(seen->position, (SourceLocation{2, 9}));
    EXPECT_EQ(seen->disposition, DiagnosticDisposition::Continue);
    EXPECT_EQ(evalText(*realm, "typeof globalThis.ran"), "undefined");
    // The reporter returned false, so the error is emitted, and once only although it came up at
    // preparation.
    ASSERT_EQ(log->size(), 1u);

    // A prepared script that compiled runs under the URL given, and its errors are reported too.
    const PreparedScript good = prepare("globalThis.ran = true; undefinedName;", "bundle/good.js");
    std::optional<Diagnostic> runtimeError;
    realm->evaluateClassicScript(good, "bundle/good.js", [&](const Diagnostic& d, const ValueHandle&) {
        runtimeError = d;
        return true;
    });
    ASSERT_TRUE(runtimeError.has_value());
    EXPECT_EQ(runtimeError->message, "undefinedName is not defined");
    EXPECT_EQ(evalText(*realm, "globalThis.ran"), "true");
}

// A timeout bypasses the reporter, so a page's error handling cannot mark it as handled. It
// reaches the caller as a JsException in the Watchdog phase.
TEST_F(RealmEvaluation, AClassicScriptPastTheWatchdogIsNotReportedButThrown) {
    // A realm of its own keeps the short timeout and the stopped script away from the fixture's
    // realm.
    std::unique_ptr<Realm> watched = runtime.createRealm(realmOptions("watched"));
    bool reported = false;
    // The short watchdog starts at the step under test, not at the realm's making or its set-up.
    watched->setWatchdogTimeout(std::chrono::milliseconds(50));
    try {
        watched->evaluateClassicScript("for (;;) {}", "game/spin.js",
                                       [&](const Diagnostic&, const ValueHandle&) {
                                           reported = true;
                                           return true;
                                       });
        FAIL() << "no exception";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Watchdog);
        EXPECT_EQ(error.diagnostic().source, "game/spin.js");
    }
    EXPECT_FALSE(reported);
}

TEST_F(RealmEvaluation, AScriptElementSourceIsLimitedTo65536Bytes) {
    std::string atLimit = "globalThis.size = 1;";
    // Padding with spaces reaches the limit exactly without changing the completion value, which
    // stays 1. One more space is then the smallest source to be refused.
    atLimit.resize(65536, ' ');
    // With false as the last argument the result is the script's completion value; with true it is
    // an outcome record.
    EXPECT_EQ(realm->number(realm->runClassicScript(atLimit, "inline.js", false)), 1);
    const std::string overLimit = atLimit + " ";
    try {
        (void)realm->runClassicScript(overLimit, "inline.js", false);
        FAIL() << "no exception";
    } catch (const JsException& error) {
        EXPECT_STREQ(error.what(), "HTML script exceeds 65536 bytes");
    }

    // Inside script the limit is an ordinary RangeError the calling script can catch.
    installNative(*realm, "runInline", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        (void)realm->runClassicScript(overLimit, "inline.js", false);
        return jsi::Value::undefined();
    });
    // The native function is called from running script here, so the refusal has to arrive as a
    // script exception. The catch clause turns it into text that shows both its constructor and
    // its message.
    const ValueHandle caught = realm->evaluate(
        "try { runInline(); 'ran' } catch (e) { e.constructor.name + ': ' + e.message }", "caller.js");
    EXPECT_EQ(realm->string(caught), "RangeError: HTML script exceeds 65536 bytes");
}

// With the outcome record asked for, a failing script does not throw to the caller. "compiled"
// tells the two failures apart: a syntax error gives false, while "throw 5" compiled and failed as
// it ran.
TEST_F(RealmEvaluation, AScriptElementOutcomeRecordsFailureErrorAndCompilation) {
    struct Case {
        const char* source;
        const char* expected; // prototype-free | keys | failed | error | compiled
    };
    const Case cases[] = {
        {"let = = 1;", "true|failed,error,compiled|true|SyntaxError|false"},
        {"throw 5;", "true|failed,error,compiled|true|5|true"},
        {"globalThis.fine = 1;", "true|failed,compiled|false|-|true"},
    };
    // Key order is part of the expectation. A dash stands for a missing error key, so a success
    // that carried an error key set to undefined would not pass.
    const char* describeOutcome =
        "(o) => [Object.getPrototypeOf(o) === null, Object.keys(o).join(), o.failed,"
        " !('error' in o) ? '-' : o.error instanceof SyntaxError ? 'SyntaxError' : String(o.error),"
        " o.compiled].join('|')";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const ValueHandle outcome = realm->runClassicScript(c.source, "inline.js", true);
        EXPECT_EQ(describe(outcome, describeOutcome), c.expected);
    }
    // Failures are left to whoever reads the record; none of the three cases emits a diagnostic.
    EXPECT_EQ(log->size(), 0u);
}

TEST_F(RealmEvaluation, AnEventHandlerResolvesNamesThroughItsScopesBeforeTheGlobalScope) {
    (void)realm->evaluate("globalThis.shadowed = 'global'; globalThis.onlyGlobal = 'g';", "setup.js");
    const ValueHandle element = realm->evaluate("({ shadowed: 'element', value: 7 })", "scope.js");
    const ValueHandle form = realm->evaluate("({ value: 1, formName: 'f' })", "scope.js");
    const std::array<std::string, 1> parameters{"event"};
    // Outermost first, as the document nests them: the element's names shadow the form's.
    const std::array<ValueHandle, 2> scopes{form, element};
    // The result traces the lookup: shadowed comes from the element and not the global, value is
    // the element's 7 and not the form's 1, formName is found only on the form, and onlyGlobal
    // falls through both scopes to the global.
    const ValueHandle handler =
        realm->compileFunction("return [event, shadowed, value, formName, onlyGlobal].join();", parameters,
                               scopes, "page.html", 12, "onclick");
    const std::array<NativeValue, 1> arguments{NativeValue("click")};
    EXPECT_EQ(realm->string(realm->call(handler, arguments)), "click,element,7,f,g");
    EXPECT_EQ(describe(handler, "(f) => f.name"), "onclick");
}

TEST_F(RealmEvaluation, EventHandlerLimits) {
    const ValueHandle scope = realm->createObject();
    // Gives the message of the exception, or "<nothing>" when the function compiled. The same
    // object stands in for every scope, since only their number matters here.
    const auto compile = [&](std::size_t parameterCount, std::size_t scopeCount, std::size_t bodyBytes,
                             std::string_view name) {
        std::vector<std::string> parameters;
        for (std::size_t i = 0; i < parameterCount; ++i) {
            parameters.push_back("p" + std::to_string(i));
        }
        const std::vector<ValueHandle> scopes(scopeCount, scope);
        std::string body = "return 1;";
        // Sizes below the nine characters of "return 1;" would cut the statement; the smallest
        // used is 16, so the rest is just trailing spaces.
        body.resize(bodyBytes, ' ');
        return thrownMessage(
            [&] { (void)realm->compileFunction(body, parameters, scopes, "page.html", 1, name); });
    };
    struct Case {
        std::size_t parameters;
        std::size_t scopes;
        std::size_t bodyBytes;
        const char* name;
        const char* expected;
    };
    // The first row sits on all three limits at once and is accepted. Each later row breaks a
    // single rule, by one item, one byte or a name starting with a digit, so its message can be
    // traced to that rule.
    const Case cases[] = {
        {32, 16, 65536, "handler", "<nothing>"},
        {33, 0, 16, "", "HTML script metadata exceeds limit"},
        {0, 17, 16, "", "HTML script metadata exceeds limit"},
        {0, 0, 65537, "", "HTML script exceeds 65536 bytes"},
        {0, 0, 16, "1handler", "Invalid HTML function name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(compile(c.parameters, c.scopes, c.bodyBytes, c.name), c.expected);
    }
    // A string value is refused as a scope, not wrapped in an object.
    const std::array<ValueHandle, 1> notAnObject{realm->createString("text")};
    EXPECT_EQ(thrownMessage(
                  [&] { (void)realm->compileFunction("return 1;", {}, notAnObject, "page.html", 1, ""); }),
              "HTML script scope must be an object");
    // A body that does not compile leaves as the engine's SyntaxError.
    try {
        (void)realm->compileFunction("return (", {}, {}, "page.html", 1, "");
        FAIL() << "no exception";
    } catch (const JsException& error) {
        // Even a failure to compile carries the Evaluation phase, with the URL given for the
        // handler as its source.
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::Evaluation);
        EXPECT_EQ(error.diagnostic().source, "page.html");
    }
}

} // namespace
} // namespace tovarin::js_runtime::test
