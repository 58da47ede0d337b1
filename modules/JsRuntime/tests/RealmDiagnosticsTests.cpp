// Diagnostics from script failures (labels, stack frames, causes, thrown values), native error
// kinds as script errors, the sink and its stamped copy, and capturing failures without emitting.

#include "RealmCoreTestSupport.h"

#include <gtest/gtest.h>

namespace tovarin::js_runtime::test {
namespace {

// Members are destroyed in reverse order, so the realm goes before the runtime that created it.
// Keep the log first, because the runtime's initializer reads it.
class RealmDiagnostics : public ::testing::Test {
protected:
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("diagnostics"));
};

TEST(StackFrames, TheFirstUsableFrameNamesFileLineAndColumn) {
    struct Case {
        const char* stack;
        const char* skipped;
        std::optional<detail::StackFrame> expected;
    };
    // The third case skips lib.js and so yields game.js at 4:5, with a tab indent and a carriage
    // return in the text. The fourth has no "at" prefix, so everything before the position, "run@"
    // included, counts as the file. The rest must give no frame: a colon without numbers, a
    // missing column, a line number too large for any built-in integer type, and empty text.
    const Case cases[] = {
        {"Error: boom\n    at run (game/main.js:12:7)", "", detail::StackFrame{"game/main.js", 12, 7}},
        {"Error: boom\n    at game/main.js:3:1", "", detail::StackFrame{"game/main.js", 3, 1}},
        {"Error: boom\n\tat lib.js:1:2\r\n    at game.js:4:5", "lib.js", detail::StackFrame{"game.js", 4, 5}},
        {"run@game/other.js:8:9", "", detail::StackFrame{"run@game/other.js", 8, 9}},
        {"Error: a:b", "", std::nullopt},
        {"    at x.js:1:", "", std::nullopt},
        {"    at x.js:99999999999999999999:1", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto frame = detail::firstStackFrame(c.stack, c.skipped);
        // This has to stop the test on a mismatch, since the block below dereferences the expected
        // frame whenever an actual one was found.
        ASSERT_EQ(frame.has_value(), c.expected.has_value()) << c.stack;
        if (frame) {
            EXPECT_EQ(frame->file, c.expected->file) << c.stack;
            EXPECT_EQ(frame->line, c.expected->line) << c.stack;
            EXPECT_EQ(frame->column, c.expected->column) << c.stack;
        }
    }
}

TEST_F(RealmDiagnostics, TheLabelFollowedByLineAndColumnWinsOverTheFirstFrame) {
    struct Case {
        const char* stack;
        const char* expectedSource;
        std::optional<SourceLocation> expectedPosition;
    };
    // In the first case lib/other.js:1:1 comes earlier in the stack, yet the label's own frame
    // gives 40:9. In the last one nothing can be parsed, so the source stays the label and the
    // position is empty.
    const Case cases[] = {
        {"Error: x\n    at a (lib/other.js:1:1)\n    at b (game/main.js:40:9)", "game/main.js", SourceLocation{40, 9}},
        // Followed by a letter, then by ':' and digits with no second ':': both skipped.
        {"Error: x\n    at game/main.jsx:2:2\n    at game/main.js:7\n    at game/main.js:5:6)", "game/main.js",
         SourceLocation{5, 6}},
        // No usable occurrence of the label: the first frame that is not the label's file.
        {"Error: x\n    at game/main.js:zz:1\n    at lib.js:3:4", "lib.js", SourceLocation{3, 4}},
        {"no frames here", "game/main.js", std::nullopt},
    };
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    for (const Case& c : cases) {
        // Passing value, message and stack separately lets each case dictate the exact stack text
        // instead of depending on what the engine would produce.
        const jsi::JSError error(jsi::Value(rt, jsi::String::createFromAscii(rt, "x")), "x", c.stack);
        const Diagnostic d = realm->state().diagnostic(error, DiagnosticPhase::Evaluation, "game/main.js");
        EXPECT_EQ(d.source, c.expectedSource) << c.stack;
        EXPECT_EQ(d.position, c.expectedPosition) << c.stack;
        EXPECT_EQ(d.phase, DiagnosticPhase::Evaluation);
        EXPECT_EQ(d.realmName, "diagnostics");
    }
}

TEST_F(RealmDiagnostics, ThrownValuesAndCausesBecomeRecordFields) {
    // A thrown number has no message or stack of its own: the message is its string form, and the
    // stack is a fixed placeholder that yields no position.
    const Diagnostic number = realm->diagnosticForException(evalHandle(*realm, "42"));
    EXPECT_EQ(number.message, "42");
    EXPECT_EQ(number.stack, "no stack");
    EXPECT_EQ(number.position, std::nullopt);

    const Diagnostic caused = realm->diagnosticForException(evalHandle(
        *realm, "new Error('outer', { cause: new RangeError('inner', { cause: new Error('deepest') }) })"));
    EXPECT_EQ(caused.message, "outer");
    // Only the direct cause is recorded, as name and message; the nested 'deepest' error does not
    // appear.
    EXPECT_EQ(caused.cause, "RangeError: inner");

    // Reading the message of this object throws. The record must still be built, and its message
    // carries the getter's failure.
    const ValueHandle trap = evalHandle(*realm, "({ get message() { throw new Error('getter failed'); } })");
    const Diagnostic fromValue =
        realm->state().diagnostic(realm->state().value(trap), DiagnosticPhase::UnhandledRejection,
                                  DiagnosticSeverity::Warning);
    EXPECT_NE(fromValue.message.find("getter failed"), std::string::npos) << fromValue.message;
    EXPECT_EQ(fromValue.severity, DiagnosticSeverity::Warning);
    EXPECT_EQ(log->size(), 0u) << "building records emits nothing";
}

// A cause that cannot be read leaves the record as the error made it: its message, stack and
// position, and no cause.
TEST_F(RealmDiagnostics, AThrowingCauseGetterLeavesTheErrorsOwnFields) {
    // The stack is assigned by hand so that the expected position is 12:7 wherever the script
    // itself sits. The doubled backslash leaves the newline escape for the script to interpret.
    // The cause is an accessor, so it throws when read and not when the error is created.
    const ValueHandle thrown = evalHandle(*realm,
                                          "(() => { const e = new Error('boom');"
                                          " e.stack = 'Error: boom\\n    at run (game/main.js:12:7)';"
                                          " Object.defineProperty(e, 'cause', { get() { throw new Error('cause getter'); } });"
                                          " return e; })()");
    const Diagnostic fromValue = realm->diagnosticForException(thrown);
    EXPECT_EQ(fromValue.message, "boom");
    EXPECT_EQ(fromValue.source, "game/main.js");
    EXPECT_EQ(fromValue.position, (SourceLocation{12, 7}));
    EXPECT_EQ(fromValue.cause, "");

    // The same error now goes through the overload taking a value, and further down through the
    // one taking a JSError, because each route has to survive the failing getter.
    const Diagnostic fromRejection = realm->state().diagnostic(
        realm->state().value(thrown), DiagnosticPhase::UnhandledRejection, DiagnosticSeverity::Error);
    EXPECT_EQ(fromRejection.message, "boom");
    EXPECT_EQ(fromRejection.position, (SourceLocation{12, 7}));
    EXPECT_EQ(fromRejection.cause, "");

    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    // A jsi::Value cannot be copied implicitly, so this makes a second reference through the
    // runtime and leaves the rooted one usable.
    const jsi::JSError error(jsi::Value(rt, realm->state().value(thrown)), "boom",
                             "Error: boom\n    at run (game/main.js:12:7)");
    const Diagnostic fromError = realm->state().diagnostic(error, DiagnosticPhase::Evaluation, "game/main.js");
    EXPECT_EQ(fromError.message, "boom");
    EXPECT_EQ(fromError.position, (SourceLocation{12, 7}));
    EXPECT_EQ(fromError.cause, "");
}

TEST_F(RealmDiagnostics, NativeErrorKindsBecomeScriptErrors) {
    struct Case {
        NativeErrorKind kind;
        // A '-' in the second field means the name is inherited rather than set on the object.
        // RuntimeError has no script class of its own here: it is a plain Error carrying its own
        // name property.
        const char* expected; // instanceof Error, own name, name, constructor
    };
    const Case cases[] = {
        {NativeErrorKind::Error, "true|Error|Error|Error"},
        {NativeErrorKind::TypeError, "true|-|TypeError|TypeError"},
        {NativeErrorKind::RangeError, "true|-|RangeError|RangeError"},
        {NativeErrorKind::AbortError, "true|-|AbortError|DOMException"},
        {NativeErrorKind::InvalidStateError, "true|-|InvalidStateError|DOMException"},
        {NativeErrorKind::DataCloneError, "true|-|DataCloneError|DOMException"},
        {NativeErrorKind::NotSupportedError, "true|-|NotSupportedError|DOMException"},
        {NativeErrorKind::OperationError, "true|-|OperationError|DOMException"},
        {NativeErrorKind::RuntimeError, "true|RuntimeError|RuntimeError|Error"},
    };
    // The function looks up OriginalError when it is called, so it can be compiled before the next
    // line defines that global.
    const ValueHandle describe = evalHandle(*realm,
                                            "(e => [e instanceof OriginalError, Object.hasOwn(e, 'name') ? e.name : '-',"
                                            " e.name, e.constructor.name].join('|') + '/' + e.message)");
    // Replacing the global Error shows that createError does not depend on what script left there.
    // An error built with the replacement would fail the instanceof check and report a different
    // constructor name.
    evalText(*realm, "globalThis.OriginalError = Error; globalThis.Error = function Replaced() {}; 0");
    for (const Case& c : cases) {
        const NativeValue arguments[] = {realm->createError(c.kind, "went wrong")};
        // For TypeError, the joined text must be "true|-|TypeError|TypeError/went wrong".
        EXPECT_EQ(realm->string(realm->call(describe, arguments)), std::string(c.expected) + "/went wrong");
    }
}

TEST_F(RealmDiagnostics, CaptureReturnsTheRecordWithoutEmittingAndTheRealmGoesOn) {
    // An operation that returns normally produces no record.
    EXPECT_EQ(realm->captureException([] {}, true), std::nullopt);
    const ValueHandle thrower = evalHandle(*realm, "(function () { throw new Error('captured'); })");
    const auto captured = realm->captureException(
        [&] {
            v8_engine::V8JsiRuntime& rt = engineOf(*realm);
            // The call goes straight to the engine, so the script error leaves the lambda as a C++
            // exception for captureException to turn into a record.
            realm->state().value(thrower).getObject(rt).getFunction(rt).call(rt);
        },
        true);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->message, "captured");
    EXPECT_EQ(captured->phase, DiagnosticPhase::NativeCall);
    EXPECT_EQ(log->size(), 0u);
    // Running another script shows that the captured exception did not stay pending in the realm.
    EXPECT_EQ(evalText(*realm, "1 + 1"), "2");

    // Native failures pass through the guard unchanged, kind included.
    try {
        (void)realm->captureException([] { throw NativeError(NativeErrorKind::RangeError, "native"); }, true);
        // Reached only if captureException returned; without it, a swallowed native error would
        // let the test pass.
        ADD_FAILURE() << "swallowed";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.kind(), NativeErrorKind::RangeError);
        EXPECT_STREQ(error.what(), "native");
    }
    EXPECT_EQ(log->size(), 0u);
}

TEST(RealmDiagnosticSink, ASinkThatThrowsDisturbsNoOperation) {
    JsRuntimeOptions options;
    // Declared before the runtime, because the sink refers to it and must not outlive it.
    int calls = 0;
    options.diagnosticSink = [&](const Diagnostic&) {
        ++calls;
        throw std::runtime_error("sink failure");
    };
    JsRuntime runtime(std::move(options));
    auto realm = runtime.createRealm(realmOptions());
    const ValueHandle thrower = evalHandle(*realm, "(function () { throw new Error('reported'); })");
    // The caller must see the script's own message, not "sink failure", even though the sink threw
    // while that error was being reported.
    EXPECT_EQ(thrownMessage([&] { realm->callDiscardingResult(thrower, {}); }), "reported");
    Diagnostic direct;
    EXPECT_NO_THROW(realm->diagnosticSink()(direct));
    // One call came from the reported script error and one from the direct use of the realm's
    // sink, so throwing the first time did not disable it.
    EXPECT_EQ(calls, 2);
}

TEST_F(RealmDiagnostics, TheSinkCopyStampsTheRealmAndWorksFromAnyThread) {
    // The sink is held as a separate copy, so the worker needs no access to the realm object
    // itself.
    const auto sink = realm->diagnosticSink();
    Diagnostic record;
    // These identity fields are deliberately wrong: the sink must overwrite both with the realm's
    // own, while the message passes through untouched.
    record.realmId = 999;
    record.realmName = "someone else";
    record.message = "from a worker";
    std::thread worker([&] { sink(record); });
    // Joining first guarantees that the record has been added before the log is read.
    worker.join();
    // A fatal check, because the lines below index the first record.
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(log->all()[0].realmId, std::optional<std::uint64_t>(realm->id()));
    EXPECT_EQ(log->all()[0].realmName, "diagnostics");
    EXPECT_EQ(log->all()[0].message, "from a worker");
}

} // namespace
} // namespace tovarin::js_runtime::test
