// Scripts prepared ahead of time on another thread and evaluated later in realm runtimes, and the
// JSI preparation slots.

#include "EvalTestSupport.h"
#include "engine/V8Engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tovarin::js_runtime::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Prepares on a worker and hands the result back. The caller reads result and failure only after
// join, which orders the accesses without a lock. An exception leaving a thread's function would
// end the process, so it is carried over as an exception_ptr and thrown again here.
PrepareScriptResult prepareOnAnotherThread(PrepareScriptRequest request) {
    PrepareScriptResult result;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            // The backend lives only inside this block, so the result must stay usable after the
            // engine object that made it is destroyed.
            detail::EngineBackend backend;
            result = backend.prepare(std::move(request));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

PrepareScriptRequest request(std::string source, std::string url, std::uint32_t line = 0,
                             std::uint32_t column = 0) {
    PrepareScriptRequest made;
    made.source = std::move(source);
    made.sourceUrl = std::move(url);
    made.lineOffset = line;
    made.columnOffset = column;
    made.artifactIdentity = "bundle-identity";
    return made;
}

TEST(ScriptPreparation, PreparedOnAnotherThreadRunsInAnyRealm) {
    // The last expression gives the script its completion value, 2 * 21 = 42, and the counter
    // shows how often the script ran in a realm.
    const PrepareScriptResult prepared = prepareOnAnotherThread(request(
        "function double(x) { return 2 * x; }\nglobalThis.loaded = (globalThis.loaded || 0) + 1;\ndouble(21)",
        "tovarin-library:///sha256/abc"));
    EXPECT_EQ(prepared.outcome, static_cast<std::uint32_t>(PrepareScriptOutcome::Compiled));
    EXPECT_TRUE(prepared.message.empty());
    EXPECT_EQ(prepared.completion, nullptr);
    ASSERT_TRUE(prepared.script);
    EXPECT_EQ(prepared.script.sourceUrl(), "tovarin-library:///sha256/abc");
    EXPECT_EQ(prepared.script.bytecodeVersion(), 0u);
    EXPECT_FALSE(prepared.script.bytecode().empty());

    // Two realms, each on a thread of its own, evaluate the same shared data.
    for (int realm = 0; realm < 2; ++realm) {
        // The thread is joined within the same iteration, so capturing the loop variable and
        // prepared by reference is sound. The realms run one after the other, not at once.
        std::thread owner([&] {
            auto runtime = newRuntime(WebAssembly::Off, {}, "realm-" + std::to_string(realm));
            {
                // The capture ends before the plain eval below, so that only log lines of the
                // prepared evaluation are looked at.
                LogCapture capture;
                EXPECT_EQ(detail::evaluatePrepared(*runtime, *prepared.script.data()).getNumber(), 42);
                // Prepared code takes its own path, outside the on-disk cache.
                EXPECT_TRUE(capture.linesWith("v8 code cache |").empty());
            }
            // A count of 1 in the second realm as well shows that the script ran once there and
            // that globals are not shared.
            EXPECT_EQ(eval(*runtime, "loaded").getNumber(), 1);
        });
        owner.join();
    }
}

TEST(ScriptPreparation, ASyntaxErrorIsAResultAndEvaluatingItThrowsItsText) {
    // A failed compilation does not throw from prepare. It still yields a script object, which
    // carries the error text and position in place of bytecode.
    const PrepareScriptResult prepared = prepareOnAnotherThread(request("let ok = 1;\nlet = = 2;", "broken.js"));
    EXPECT_EQ(prepared.outcome, static_cast<std::uint32_t>(PrepareScriptOutcome::CompileFailed));
    ASSERT_TRUE(prepared.script);
    const detail::PreparedScriptData& data = *prepared.script.data();
    EXPECT_THAT(data.errorMessage, StartsWith("SyntaxError"));
    EXPECT_EQ(data.errorLine, 2u);
    // Columns count from 1: "let " takes four, the first '=' is column 5 and the second is column
    // 7.
    EXPECT_EQ(data.errorColumn, 7u); // the second '='
    EXPECT_TRUE(prepared.script.bytecode().empty());

    auto runtime = newRuntime();
    try {
        detail::evaluatePrepared(*runtime, data);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), data.errorMessage);
    }
}

TEST(ScriptPreparation, AnEmptyPreparedScriptHoldsNothing) {
    // The accessors must answer with empty values although there is no script data behind them.
    const PreparedScript empty;
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty.sourceUrl().empty());
    EXPECT_EQ(empty.bytecodeVersion(), 0u);
    EXPECT_TRUE(empty.bytecode().empty());
}

TEST(ScriptPreparation, BytesOfAnotherEngineBuildAreRejectedAndNothingRuns) {
    const PrepareScriptResult prepared =
        prepareOnAnotherThread(request("globalThis.ran = true; 1", "foreign.js"));
    // Works on a copy, so the prepared script itself stays as it was.
    detail::PreparedScriptData foreign = *prepared.script.data();
    ASSERT_GT(foreign.bytecode.size(), 8u);
    // Flipping all eight bits changes the byte whatever its value was; the size check above keeps
    // the index in range.
    foreign.bytecode[4] ^= std::byte{0xff}; // the engine's version hash
    auto runtime = newRuntime();
    try {
        detail::evaluatePrepared(*runtime, foreign);
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSINativeException& error) {
        EXPECT_STREQ(error.what(), "Prepared script code cache was rejected");
    }
    // The script's first statement would have set this global, so undefined shows that rejection
    // came before anything ran.
    EXPECT_TRUE(eval(*runtime, "globalThis.ran").isUndefined());
}

TEST(ScriptPreparation, OffsetsMoveTheReportedErrorPositions) {
    const PrepareScriptResult prepared =
        prepareOnAnotherThread(request("1;\n  throw new Error('late');", "offset.js", 10, 0));
    auto runtime = newRuntime();
    try {
        detail::evaluatePrepared(*runtime, *prepared.script.data());
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_EQ(error.getMessage(), "late");
        EXPECT_THAT(error.getStack(), HasSubstr("offset.js:12:"));
    }
    EXPECT_EQ(runtime->takeExceptionLocation(), (v8_engine::ExceptionLocation{"offset.js", 12, 3}));
}

TEST(ScriptPreparation, TheEngineLaneHasNoBytecodeCacheIdentity) {
    detail::EngineBackend backend;
    try {
        (void)backend.cacheIdentity(PrepareScriptRequest{});
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "The V8 engine lane has no bytecode cache identity");
    }
    EXPECT_EQ(backend.engineID(), "v8");
    EXPECT_EQ(backend.engineName(), "V8");
    EXPECT_THAT(backend.engineBuildIdentity(), ::testing::MatchesRegex("v8:[0-9a-f]{64}"));
}

TEST(JsiPreparation, ProvesTheSourceCompilesAndEvaluatesThroughTheCodeCache) {
    ScratchDirectory scratch;
    // The directory is declared before the engine and so is removed after it, while the engine's
    // cache lies inside it.
    CachedEngine engine(scratch.path() / "v8-code-cache");
    jsi::Runtime& runtime = *engine.runtime;
    const auto buffer = std::make_shared<jsi::StringBuffer>("[1, 2, 3].length");
    const auto prepared = runtime.prepareJavaScript(buffer, "prepared.js");
    ASSERT_NE(prepared, nullptr);
    // Capturing starts after the preparation, so the single cache line expected below belongs to
    // the evaluation.
    LogCapture capture;
    EXPECT_EQ(runtime.evaluatePreparedJavaScript(prepared).getNumber(), 3);
    const auto lines = capture.linesWith("v8 code cache |");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseCacheLine(lines.front()).url, "prepared.js");

    // Through the JSI slot a syntax error is thrown at once, unlike EngineBackend::prepare, which
    // reports it in its result.
    EXPECT_THROW(runtime.prepareJavaScript(std::make_shared<jsi::StringBuffer>("let = = 1"), "bad.js"),
                 jsi::JSError);
}

} // namespace
} // namespace tovarin::js_runtime::test
