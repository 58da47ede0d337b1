// Compilations a runtime schedules on its compilation thread: the completion reader, the repeated
// request that serves the published script, and a runtime destroyed with compilations in flight;
// and preparation through the runtime's compiled-code cache.

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/detail/PreparedScriptData.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

namespace tovarin::js_runtime {
namespace {

using Outcome = PrepareScriptOutcome;

// Only the source and the URL are set; the remaining fields keep their defaults. Two calls with
// equal arguments therefore make equal requests, which the tests rely on when they ask again for a
// script that was scheduled earlier.
PrepareScriptRequest request(std::string source, std::string url) {
    PrepareScriptRequest made;
    made.source = std::move(source);
    made.sourceUrl = std::move(url);
    return made;
}

// Polls ready() instead of calling outcome(), because outcome() throws while the result is
// pending. There is no time limit, so a completion that never settles hangs the test rather than
// failing it.
void waitFor(const PrepareScriptCompletion& completion) {
    while (!completion.ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::uint32_t code(Outcome outcome) {
    return static_cast<std::uint32_t>(outcome);
}

// The argument is the source size from which compilation moves to the thread. With 64, the six
// characters of "21 * 2" are compiled inside the call, while a source of more than 200 characters
// is scheduled.
JsRuntimeOptions background(std::size_t bytes) {
    JsRuntimeOptions options;
    options.backgroundCompilationBytes = bytes;
    return options;
}

TEST(PrepareScriptCompletionReader, ReadsAnOutcomeOnlyOnceItIsThere) {
    std::promise<ScriptCompilationOutcome> promise;
    // A shared future can be read repeatedly, whereas get() on a plain future leaves it without a
    // state. The two equal reads at the end of this test depend on that.
    const PrepareScriptCompletion completion(promise.get_future().share());
    EXPECT_FALSE(completion.ready());
    try {
        (void)completion.outcome();
        // Reached only if outcome() returned normally; without this line a missing exception would
        // let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Script compilation is not complete");
    }
    promise.set_value(ScriptCompilationOutcome::Unpublished);
    EXPECT_TRUE(completion.ready());
    EXPECT_EQ(completion.outcome(), ScriptCompilationOutcome::Unpublished);
    EXPECT_EQ(completion.outcome(), ScriptCompilationOutcome::Unpublished);
}

TEST(PrepareScriptCompletionReader, RethrowsAStoredExceptionAndNeverRunsDeferredWork) {
    std::promise<ScriptCompilationOutcome> promise;
    const PrepareScriptCompletion failed(promise.get_future().share());
    // A stored exception also completes the future, so ready() becomes true and the failure shows
    // only when the outcome is read.
    promise.set_exception(std::make_exception_ptr(std::runtime_error("lane broke")));
    ASSERT_TRUE(failed.ready());
    EXPECT_THROW(
        {
            try {
                (void)failed.outcome();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "lane broke");
                // The inner handler checks the message and then throws again, so that EXPECT_THROW
                // still sees the exception and can check its type.
                throw;
            }
        },
        std::runtime_error);

    bool ran = false;
    // A deferred function runs on the thread that first calls wait() or get() on its future. The
    // reader must therefore report not ready and throw before it touches the result; otherwise the
    // work would run here and set the flag.
    const PrepareScriptCompletion deferred(std::async(std::launch::deferred, [&] {
                                               ran = true;
                                               return ScriptCompilationOutcome::Published;
                                           }).share());
    EXPECT_FALSE(deferred.ready());
    EXPECT_THROW((void)deferred.outcome(), std::logic_error);
    EXPECT_FALSE(ran);

    // A default-constructed shared future has no state to ask about, so it is refused at
    // construction and not at the first read.
    EXPECT_THROW(PrepareScriptCompletion(std::shared_future<ScriptCompilationOutcome>()), std::invalid_argument);
}

TEST(ScheduledPreparation, WithoutACompilationThreadEveryScriptCompilesAtOnce) {
    const JsRuntime runtime({});
    const auto answer = runtime.prepareScript(request(std::string(4096, ' ') + "1", "large.js"));
    EXPECT_EQ(answer.outcome, code(Outcome::Compiled));
    EXPECT_TRUE(answer.script);
    EXPECT_EQ(answer.completion, nullptr);
}

TEST(ScheduledPreparation, ALargeSourceIsPublishedThenServedOnceToTheSameRequest) {
    JsRuntime runtime(background(64));
    // Below the size: compiled at once, as without the thread.
    EXPECT_EQ(runtime.prepareScript(request("21 * 2", "small.js")).outcome, code(Outcome::Compiled));

    // The script counts its own runs in a global and ends in 42, so both the value and the number
    // of evaluations can be checked. The 200 dashes only lift the source over the 64 byte limit.
    const std::string source = "globalThis.runs = (globalThis.runs || 0) + 1;\n/*" + std::string(200, '-') + "*/ 6 * 7";
    const auto scheduled = runtime.prepareScript(request(source, "tovarin-library:///sha256/aa.js"));
    ASSERT_EQ(scheduled.outcome, code(Outcome::Scheduled));
    ASSERT_NE(scheduled.completion, nullptr);
    EXPECT_FALSE(scheduled.script);
    waitFor(*scheduled.completion);
    EXPECT_EQ(scheduled.completion->outcome(), ScriptCompilationOutcome::Published);

    // Another URL or offset is another script and is scheduled on its own.
    const auto other = runtime.prepareScript(request(source, "tovarin-library:///sha256/bb.js"));
    EXPECT_EQ(other.outcome, code(Outcome::Scheduled));
    EXPECT_NE(other.completion, scheduled.completion);

    // This must come after the wait, since a script can be served only once it is published. The
    // request for the other URL in between does not displace it.
    const auto served = runtime.prepareScript(request(source, "tovarin-library:///sha256/aa.js"));
    ASSERT_EQ(served.outcome, code(Outcome::CacheHit));
    ASSERT_TRUE(served.script);
    EXPECT_EQ(served.script.sourceUrl(), "tovarin-library:///sha256/aa.js");
    auto realm = runtime.createRealm({});
    EXPECT_EQ(realm->number(realm->evaluate(served.script)), 42);
    // The count goes from undefined to 0 + 1 = 1, which shows that neither compiling on the thread
    // nor handing the script out ran it.
    EXPECT_EQ(realm->number(realm->global("runs")), 1);

    // Handed out once: the next ask compiles again.
    const auto again = runtime.prepareScript(request(source, "tovarin-library:///sha256/aa.js"));
    EXPECT_EQ(again.outcome, code(Outcome::Scheduled));
    waitFor(*other.completion);
    waitFor(*again.completion);
}

TEST(ScheduledPreparation, ASyntaxErrorIsPublishedWithItsErrorAndFailsWhenEvaluated) {
    JsRuntime runtime(background(8));
    const auto scheduled = runtime.prepareScript(request("let ok = 1;\nlet = = 2;", "broken.js"));
    ASSERT_EQ(scheduled.outcome, code(Outcome::Scheduled));
    waitFor(*scheduled.completion);
    // Published means that a result is available, not that the source is valid. The syntax error
    // appears only in the outcome of the repeated request.
    EXPECT_EQ(scheduled.completion->outcome(), ScriptCompilationOutcome::Published);
    const auto served = runtime.prepareScript(request("let ok = 1;\nlet = = 2;", "broken.js"));
    ASSERT_EQ(served.outcome, code(Outcome::CompileFailed));
    // A failed compilation still yields a script object; it carries the error that evaluate()
    // throws below.
    ASSERT_TRUE(served.script);
    auto realm = runtime.createRealm({});
    EXPECT_THROW((void)realm->evaluate(served.script), std::exception);
    // A syntax error rejects the source as a whole, so the valid first line does not run either.
    EXPECT_TRUE(realm->kind(realm->global("ok")) == ValueKind::Undefined);
}

TEST(ScheduledPreparation, DestroyingTheRuntimeSettlesEveryCompletionInFlight) {
    // Declared outside the block so that the completions outlive the runtime and can be read after
    // its destructor.
    std::vector<std::shared_ptr<PrepareScriptCompletion>> completions;
    {
        JsRuntime runtime(background(8));
        auto realm = runtime.createRealm({});
        for (int i = 0; i < 12; ++i) {
            // The variable name makes each source distinct although the URL is shared. A literal
            // of 20000 digits evaluates to Infinity but is valid syntax, so a compilation that
            // finishes is published.
            auto answer = runtime.prepareScript(
                request("var x" + std::to_string(i) + " = [" + std::string(20000, '1') + "];", "many.js"));
            ASSERT_EQ(answer.outcome, code(Outcome::Scheduled));
            completions.push_back(answer.completion);
        }
        realm.reset();
    }
    // The thread was joined: each compilation either finished or was dropped as a broken promise,
    // and none is left pending.
    for (const auto& completion : completions) {
        // Checked without waitFor(), because the destructor itself has to settle each completion;
        // polling here could hide a late one or hang.
        ASSERT_TRUE(completion->ready());
        try {
            EXPECT_EQ(completion->outcome(), ScriptCompilationOutcome::Published);
        } catch (const std::future_error& error) {
            EXPECT_EQ(error.code(), std::future_errc::broken_promise);
        }
    }
}

// Owns a temporary directory for one test. It is declared before the runtimes that use it, so it
// is destroyed after them and the files are removed when no runtime is left.
struct CacheDirectory {
    CacheDirectory() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / ("tovarin-prepare-cache-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~CacheDirectory() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor, which would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Each call names the same directory, which is how runtimes created one after another share
    // entries.
    [[nodiscard]] JsRuntimeOptions options() const {
        JsRuntimeOptions made;
        made.scriptCache = ScriptCacheOptions{path, {}, {}, {}, kDefaultCodeCacheMaxEntryBytes,
                                              kDefaultCodeCacheMaxTotalBytes};
        return made;
    }
    std::filesystem::path path;
};

TEST(CachedPreparation, ASecondRuntimeTakesTheScriptFromTheCodeCacheAndDamagedBytesOnlyCostACompile) {
    // The engine refuses, later in the same process, code caches made around the process's very
    // first compilation (the next process takes them); one compilation first keeps this test about
    // the cache itself.
    {
        const JsRuntime first(JsRuntimeOptions{});
        (void)first.prepareScript(request("0", "tovarin-library:///sha256/first.js"));
    }
    const CacheDirectory cache;
    const std::string source = "function twice(x) { return 2 * x; }\ntwice(21)";
    {
        const JsRuntime cold(cache.options());
        const auto first = cold.prepareScript(request(source, "tovarin-library:///sha256/cc.js"));
        ASSERT_EQ(first.outcome, code(Outcome::Compiled));
        EXPECT_FALSE(first.script.data()->fromCodeCache);
    } // the cache's writer finishes with the runtime

    const JsRuntime warm(cache.options());
    const auto second = warm.prepareScript(request(source, "tovarin-library:///sha256/cc.js"));
    // A script taken from the code cache still reports Compiled; CacheHit is the answer for a
    // script published by the thread. Only fromCodeCache tells the two cases here apart.
    ASSERT_EQ(second.outcome, code(Outcome::Compiled));
    EXPECT_TRUE(second.script.data()->fromCodeCache);
    // Another URL is another entry.
    EXPECT_FALSE(warm.prepareScript(request(source, "tovarin-library:///sha256/dd.js")).script.data()->fromCodeCache);
    // A failed compilation is never stored.
    EXPECT_EQ(warm.prepareScript(request("let = = 1;", "bad.js")).outcome, code(Outcome::CompileFailed));
    // The repeat must fail like the first request, not be answered from a stored entry.
    EXPECT_EQ(warm.prepareScript(request("let = = 1;", "bad.js")).outcome, code(Outcome::CompileFailed));
    auto realm = const_cast<JsRuntime&>(warm).createRealm({});
    EXPECT_EQ(realm->number(realm->evaluate(second.script)), 42);

    // Bytes the engine refuses (here a changed version word) are compiled from the source instead.
    for (const auto& entry : std::filesystem::directory_iterator(cache.path / "v8-code-cache")) {
        std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        // The offset skips the cache's own header and four more bytes, so the change lands in the
        // engine's data and the header stays intact.
        file.seekg(v8_engine::V8CodeCache::kHeaderBytes + 4);
        const char byte = static_cast<char>(file.get());
        // Reading moved the position on by one, so it is set back to overwrite the same byte. A
        // file stream also needs a seek between reading and writing.
        file.seekp(v8_engine::V8CodeCache::kHeaderBytes + 4);
        // XOR with a nonzero value changes any byte, for example 0x00 to 0x5a, so the entry is
        // sure to differ.
        file.put(static_cast<char>(byte ^ 0x5a));
    }
    const JsRuntime damaged(cache.options());
    const auto third = damaged.prepareScript(request(source, "tovarin-library:///sha256/cc.js"));
    // Still true for the altered entry: the flag says that bytes came from the cache, not that the
    // engine accepted them. The 42 below shows that the script works regardless.
    ASSERT_TRUE(third.script.data()->fromCodeCache);
    auto other = const_cast<JsRuntime&>(damaged).createRealm({});
    EXPECT_EQ(other->number(other->evaluate(third.script)), 42);
}

} // namespace
} // namespace tovarin::js_runtime
