// Whole-script evaluation through the compiled-code cache, and classic document scripts.

#include "EvalTestSupport.h"
#include "engine/EmbeddedSource.h"

#include <os/Sha256.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>

namespace tovarin::js_runtime::test {
namespace {

using ::testing::HasSubstr;
using v8_engine::V8CodeCache;

// Enough functions that the code cache carries compiled code, not only the top level.
constexpr std::string_view kScript = R"js(
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
var Counter = class { constructor() { this.n = 0; } add(k) { this.n += k; return this; } };
globalThis.runs = (globalThis.runs || 0) + 1;
`${fib(15)}:${new Counter().add(2).add(3).n}`
)js";
// fib(15) is 610, and the counter goes from 0 by way of 2 to 5.
constexpr std::string_view kResult = "610:5";
const std::string kUrl = "tovarin://bundle/game.js";

struct Evaluated {
    std::string result;
    CacheLine line;
};

// Runs the script under its own log capture and returns the result with the single cache line it
// must log. With no line at all, the default CacheLine is returned, whose empty outcome fails the
// caller's comparison and does not crash the test.
Evaluated evaluateOnce(v8_engine::V8JsiRuntime& runtime, std::string_view source = kScript,
                       const std::string& url = kUrl) {
    LogCapture capture;
    Evaluated evaluated;
    const jsi::Value value = runtime.evaluateSource(source, url, 0, 0);
    evaluated.result = value.isString() ? value.getString(runtime).utf8(runtime) : "<not a string>";
    const auto lines = capture.linesWith("v8 code cache |");
    EXPECT_EQ(lines.size(), 1u);
    if (!lines.empty()) {
        evaluated.line = parseCacheLine(lines.back());
    }
    return evaluated;
}

// An entry file is the cache's own header followed by the payload that V8 made. The tests use this
// offset to damage one part or the other.
constexpr std::size_t kPayloadOffset = V8CodeCache::kHeaderBytes;

// Three engines use one directory one after the other. Each lives in its own block because
// destroying it is what makes sure its entries are on disk before the files are examined.
TEST(ScriptEvaluation, TheSecondEngineInstanceConsumesWhatTheFirstStored) {
    ScratchDirectory scratch;
    const auto directory = scratch.path() / "v8-code-cache";
    std::uint64_t published = 0;
    {
        CachedEngine first(directory, "first");
        const Evaluated evaluated = evaluateOnce(*first.runtime);
        EXPECT_EQ(evaluated.result, kResult);
        EXPECT_EQ(evaluated.line.realm, "first");
        EXPECT_EQ(evaluated.line.url, kUrl);
        EXPECT_EQ(evaluated.line.outcome, "miss");
        EXPECT_GE(evaluated.line.compileMs, 0.0);
        EXPECT_GT(evaluated.line.bytes, 0u);
        // Kept so that the size of the file and the size the second engine reports can be compared
        // with it.
        published = evaluated.line.bytes;
    }
    const auto entries = cacheEntries(directory);
    ASSERT_EQ(entries.size(), 1u);
    const std::vector<std::uint8_t> stored = readFile(entries.front());
    // The logged byte count covers the payload alone, so the file is larger by exactly the header.
    EXPECT_EQ(stored.size(), kPayloadOffset + published);
    // Equal bytes alone would not show whether the file had been written again with the same
    // content, so the time is compared too.
    const auto writtenAt = std::filesystem::last_write_time(entries.front());

    {
        CachedEngine second(directory, "second");
        const Evaluated evaluated = evaluateOnce(*second.runtime);
        EXPECT_EQ(evaluated.result, kResult);
        EXPECT_EQ(evaluated.line.outcome, "accepted");
        EXPECT_EQ(evaluated.line.bytes, published);
        // An accepted entry leaves nothing to create, so the time for making cache data must be
        // zero to both decimals.
        EXPECT_EQ(evaluated.line.createMs, "0.00");
    }
    // An accepted entry is not written again.
    ASSERT_EQ(cacheEntries(directory), entries);
    EXPECT_EQ(readFile(entries.front()), stored);
    EXPECT_EQ(std::filesystem::last_write_time(entries.front()), writtenAt);

    // Another URL or offset is another entry.
    {
        CachedEngine third(directory, "third");
        EXPECT_EQ(evaluateOnce(*third.runtime, kScript, "tovarin://bundle/other.js").line.outcome, "miss");
        LogCapture capture;
        // The text and the URL are those of the stored entry; only the third argument differs, 3
        // in place of 0, and that alone must cause a miss.
        third.runtime->evaluateSource(kScript, kUrl, 3, 0);
        ASSERT_EQ(capture.linesWith("v8 code cache |").size(), 1u);
        EXPECT_EQ(parseCacheLine(capture.linesWith("v8 code cache |").front()).outcome, "miss");
    }
    // The first entry, the one for the other URL and the one for the other offset make three.
    EXPECT_EQ(cacheEntries(directory).size(), 3u);
}

// Text built into the program carries its digest from the build: its entry must be the one its
// text names when hashed, or the entries already stored (and the shipped ones) would miss.
TEST(ScriptEvaluation, BuiltInTextWithItsBuildDigestSharesTheEntryOfItsText) {
    // Hashed over the raw bytes of the script, to play the part of a digest worked out at build
    // time. The string must stay alive while the embedded sources made below refer to it.
    const std::string digest = os::sha256(std::as_bytes(std::span(kScript.data(), kScript.size())));
    // Plain text goes through evaluateSource; the other two go through evaluateJavaScript as an
    // embedded source, with the digest withheld or supplied.
    enum class Way { Plain, Embedded, EmbeddedWithDigest };
    const auto evaluate = [&](v8_engine::V8JsiRuntime& runtime, Way way) {
        LogCapture capture;
        jsi::Value value;
        if (way == Way::Plain) {
            value = runtime.evaluateSource(kScript, kUrl, 0, 0);
        } else {
            const std::string_view known = way == Way::EmbeddedWithDigest ? std::string_view(digest) : "";
            value = runtime.evaluateJavaScript(std::make_shared<detail::EmbeddedSource>(kScript, known), kUrl);
        }
        EXPECT_EQ(value.isString() ? value.getString(runtime).utf8(runtime) : "", kResult);
        const auto lines = capture.linesWith("v8 code cache |");
        // A value-returning lambda cannot use the fatal assertions, so a missing or doubled line
        // is turned into a text that equals no outcome and fails the caller's check.
        return lines.size() == 1 ? parseCacheLine(lines.front()).outcome : std::string("<no single line>");
    };
    struct Case {
        Way first;
        Way second;
    };
    // The first way fills an empty cache and the second must find that entry. Plain and digest are
    // tried in both orders, so neither way of naming the entry may differ from the other.
    const Case cases[] = {
        {Way::Plain, Way::EmbeddedWithDigest},
        {Way::EmbeddedWithDigest, Way::Plain},
        {Way::Embedded, Way::EmbeddedWithDigest},
        {Way::EmbeddedWithDigest, Way::EmbeddedWithDigest},
    };
    for (const Case& c : cases) {
        // Labels a failing pair with two digits, first way then second: Plain followed by
        // EmbeddedWithDigest gives 0 * 10 + 2 = 2, and the reverse gives 20.
        SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
        ScratchDirectory scratch;
        const auto directory = scratch.path() / "v8-code-cache";
        {
            CachedEngine first(directory, "first");
            EXPECT_EQ(evaluate(*first.runtime, c.first), "miss");
        }
        CachedEngine second(directory, "second");
        EXPECT_EQ(evaluate(*second.runtime, c.second), "accepted");
        // Had the two ways named different entries, a second file would be possible here; a single
        // one shows that they share it.
        EXPECT_EQ(cacheEntries(directory).size(), 1u);
    }
}

// The first engine stores an entry, the second meets it damaged and replaces it, and the third
// shows that the replacement is usable.
TEST(ScriptEvaluation, AnEntryTheEngineRejectsIsReplacedByAFreshOne) {
    ScratchDirectory scratch;
    const auto directory = scratch.path() / "v8-code-cache";
    { CachedEngine first(directory); evaluateOnce(*first.runtime); }
    const auto entries = cacheEntries(directory);
    ASSERT_EQ(entries.size(), 1u);
    // The engine's own version hash sits after its magic number: the entry now looks as if another
    // engine build had written it.
    std::vector<std::uint8_t> foreign = readFile(entries.front());
    // Makes sure the payload really contains the byte changed below.
    ASSERT_GT(foreign.size(), kPayloadOffset + 8);
    // XOR with 0xff inverts all eight bits, so the byte differs whatever it was. The cache's own
    // header is left alone, which lets the entry get as far as V8 before it is refused.
    foreign[kPayloadOffset + 4] ^= 0xff;
    writeFile(entries.front(), foreign);
    {
        CachedEngine second(directory);
        const Evaluated evaluated = evaluateOnce(*second.runtime);
        EXPECT_EQ(evaluated.result, kResult);
        EXPECT_EQ(evaluated.line.outcome, "rejected");
        EXPECT_GT(evaluated.line.bytes, 0u);
    }
    // The replacement goes under the same name, so the list of paths is unchanged while the
    // content is not.
    ASSERT_EQ(cacheEntries(directory), entries);
    EXPECT_NE(readFile(entries.front()), foreign);
    {
        CachedEngine third(directory);
        EXPECT_EQ(evaluateOnce(*third.runtime).line.outcome, "accepted");
    }
}

TEST(ScriptEvaluation, AnEntryThatCannotBeExaminedGivesErrorAndTheScriptStillRuns) {
    ScratchDirectory scratch;
    const auto directory = scratch.path() / "v8-code-cache";
    CachedEngine engine(directory);
    // Must be asked for with the same text, URL and offsets that evaluateOnce uses, or the
    // obstacle would be put under another name.
    const V8CodeCache::Identity identity = engine.cache->identity(kScript, kUrl, 0, 0);
    // A directory takes the place of the entry file: the path exists, but it cannot be read as an
    // entry.
    std::filesystem::create_directories(directory / (identity.hex + ".v8cc"));
    const Evaluated evaluated = evaluateOnce(*engine.runtime);
    EXPECT_EQ(evaluated.result, kResult);
    // Reported apart from a miss, which would mean that there was no usable entry and nothing else
    // had gone wrong.
    EXPECT_EQ(evaluated.line.outcome, "error");
}

// The build's read-only tier: used when the user's cache has no entry, never written or cleaned,
// and anything wrong with it is compiled from source; the user's cache fills as without it.
TEST(ScriptEvaluation, AShippedEntryServesAnEmptyCacheAndAFaultyOneIsCompiledFromSource) {
    namespace fs = std::filesystem;
    ScratchDirectory scratch;
    // Stands in for the build: an ordinary engine makes the entry here, and its bytes are later
    // copied into the shipped directories.
    const fs::path made = scratch.path() / "made";
    {
        CachedEngine maker(made, "maker");
        ASSERT_EQ(evaluateOnce(*maker.runtime).line.outcome, "miss");
        // Written explicitly after the script has run, while the engine is still alive; exactly
        // one entry is due because one script was evaluated.
        ASSERT_EQ(maker.runtime->writeCodeCacheAfterFirstUse(), 1u);
    }
    const auto madeEntries = cacheEntries(made);
    ASSERT_EQ(madeEntries.size(), 1u);
    const std::vector<std::uint8_t> entry = readFile(madeEntries.front());
    // The shipped copy must keep this name, since an entry is looked up by the identity in its
    // file name.
    const std::string name = madeEntries.front().filename().string();
    // A script of the same length as kScript (a V8 code cache alone does not tell them apart).
    std::string sameLength(kScript);
    // Swaps seven characters for seven. fib(16) is 987, so the result tells which of the two
    // scripts really ran.
    sameLength.replace(sameLength.find("fib(15)"), 7, "fib(16)");
    ASSERT_EQ(sameLength.size(), kScript.size());

    // Builds a damage step that inverts the one byte at the given offset.
    const auto flip = [](std::size_t offset) {
        return [offset](std::vector<std::uint8_t>& file) { file[offset] ^= 0xff; };
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage; // empty: no file at all
        std::string_view source;
        const char* outcome;
        const char* result;
    };
    // The outcome shows how far a shipped entry got. A wrong header field, a wrong size or a
    // missing file gives "miss"; an entry whose header passes but whose payload V8 refuses gives
    // "rejected"; "shipped" means it was used. The result must be right in every case.
    const Case cases[] = {
        {"as the build made it", [](std::vector<std::uint8_t>&) {}, kScript, "shipped", "610:5"},
        {"no shipped directory", {}, kScript, "miss", "610:5"},
        {"another script of the same length", [](std::vector<std::uint8_t>&) {}, sameLength, "miss", "987:5"},
        {"wrong magic", flip(0), kScript, "miss", "610:5"},
        {"another format version", flip(8), kScript, "miss", "610:5"},
        {"another identity in the header", flip(16), kScript, "miss", "610:5"},
        {"truncated", [](std::vector<std::uint8_t>& file) { file.resize(file.size() / 2); }, kScript, "miss",
         "610:5"},
        {"length field past the end", flip(48), kScript, "miss", "610:5"},
        // The engine's own header names the V8 version that made the payload.
        {"another engine version", flip(kPayloadOffset + 4), kScript, "rejected", "610:5"},
        {"payload cut short behind an agreeing header",
         [](std::vector<std::uint8_t>& file) {
             // Halves the payload and then writes the new length into the header, so that the
             // header's size check passes and V8 itself has to notice the cut.
             const std::size_t payload = (file.size() - kPayloadOffset) / 2;
             file.resize(kPayloadOffset + payload);
             for (std::size_t index = 0; index < 8; ++index) {
                 // Stores the length as eight bytes, lowest first, at offsets 48 to 55. A payload
                 // of 0x1234 bytes gives 0x34 at 48, 0x12 at 49 and zeros after that.
                 file[48 + index] = static_cast<std::uint8_t>(payload >> (8 * index));
             }
         },
         kScript, "rejected", "610:5"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directories are new in each round, so no entry from an earlier case can serve a
        // later one.
        const fs::path user = scratch.path() / ("user-" + std::to_string(round));
        const fs::path shipped = scratch.path() / ("shipped-" + std::to_string(round));
        ++round;
        // Damage is done to a copy, which leaves the good entry for the next case.
        std::vector<std::uint8_t> file = entry;
        // An empty function is the case without a shipped directory; the engine is still given its
        // path, which then names nothing.
        if (c.damage) {
            c.damage(file);
            fs::create_directories(shipped);
            writeFile(shipped / name, file);
            // Without write permission on the directory, an ordinary user can neither add nor
            // remove files in it while the engine runs.
            fs::permissions(shipped, fs::perms::owner_write, fs::perm_options::remove);
        }
        {
            CachedEngine engine(user, "test", shipped);
            const Evaluated evaluated = evaluateOnce(*engine.runtime, c.source);
            EXPECT_EQ(evaluated.line.outcome, c.outcome);
            EXPECT_EQ(evaluated.result, c.result);
            (void)engine.runtime->writeCodeCacheAfterFirstUse();
        }
        if (c.damage) {
            // Restored so that the scratch directory can delete its content at the end.
            fs::permissions(shipped, fs::perms::owner_write, fs::perm_options::add);
            // Even a faulty entry has to stay as it was, neither deleted nor repaired.
            EXPECT_EQ(cacheEntries(shipped), std::vector<fs::path>{shipped / name});
            EXPECT_EQ(readFile(shipped / name), file);
        } else {
            EXPECT_FALSE(fs::exists(shipped));
        }
        // The user's cache holds its own entry now, and the next start takes it from there.
        ASSERT_EQ(cacheEntries(user).size(), 1u);
        // The shipped directory is offered again, so "accepted" in place of "shipped" shows that
        // the user's own entry is preferred.
        CachedEngine next(user, "test", shipped);
        EXPECT_EQ(evaluateOnce(*next.runtime, c.source).line.outcome, "accepted");
    }
}

TEST(ScriptEvaluation, WithoutACacheEveryEvaluationLogsAMiss) {
    // This runtime is built with a null cache, yet it logs the same kind of line as one that has a
    // cache.
    auto runtime = newRuntime(WebAssembly::Off, {}, "plain");
    LogCapture capture;
    EXPECT_EQ(runtime->evaluateSource("6 * 7", "plain.js", 0, 0).getNumber(), 42);
    const auto lines = capture.linesWith("v8 code cache |");
    ASSERT_EQ(lines.size(), 1u);
    // Pins the names, order and separators of the fields, which parseCacheLine relies on. Only the
    // compile time may vary; with no cache data made, createMs and bytes must be zero.
    EXPECT_THAT(lines.front(), ::testing::MatchesRegex(R"(v8 code cache \| realm=plain \| url=plain\.js \| )"
                                                       R"(outcome=miss \| compileMs=[0-9]+\.[0-9]{2} \| )"
                                                       R"(createMs=0\.00 \| bytes=0)"));
}

TEST(ScriptEvaluation, ASyntaxErrorIsLoggedThenThrownAndNothingIsStored) {
    ScratchDirectory scratch;
    const auto directory = scratch.path() / "v8-code-cache";
    {
        CachedEngine engine(directory);
        LogCapture capture;
        try {
            engine.runtime->evaluateSource("let = = 1;", "broken.js", 0, 0);
            ADD_FAILURE() << "no exception";
        } catch (const jsi::JSError& error) {
            EXPECT_THAT(error.getStack(), HasSubstr("SyntaxError"));
        }
        // The line has to be logged before the exception leaves evaluateSource, or a failed
        // compilation would not show up in the log.
        const auto lines = capture.linesWith("v8 code cache |");
        ASSERT_EQ(lines.size(), 1u);
        const CacheLine line = parseCacheLine(lines.front());
        EXPECT_EQ(line.outcome, "miss");
        // A line without the field would parse as -1, so this also shows that the time was logged
        // for a failed compilation.
        EXPECT_GE(line.compileMs, 0.0);
        EXPECT_EQ(line.bytes, 0u);

        // A script that throws while running is not stored either.
        EXPECT_THROW(engine.runtime->evaluateSource("throw new Error('run')", "throws.js", 0, 0), jsi::JSError);
        // The runtime stays usable.
        EXPECT_EQ(engine.runtime->evaluateSource("1 + 1", "after.js", 0, 0).getNumber(), 2);
    }
    EXPECT_EQ(cacheEntries(directory).size(), 1u); // only after.js
}

// The cache directory is empty, so the evaluation has to compile. Time spent on that is added to
// the credit, which must therefore be higher afterwards than before.
TEST(ScriptEvaluation, CompilationDoesNotCountAgainstTheDeadline) {
    ScratchDirectory scratch;
    CachedEngine engine(scratch.path() / "v8-code-cache");
    engine.runtime->armExecutionDeadline(10000);
    const std::int64_t before = engine.runtime->executionDeadlineCredit();
    evaluateOnce(*engine.runtime);
    EXPECT_GT(engine.runtime->executionDeadlineCredit(), before);
    // Taken off again so that the deadline does not stay armed past the measurement.
    engine.runtime->disarmExecutionDeadline();
}

TEST(ClassicScript, ReportsWhetherItCompiledAndGivesTheCompletionValue) {
    auto runtime = newRuntime();
    bool compiled = false;
    // The value of the script is that of its last expression statement, here the variable page.
    EXPECT_EQ(runtime->runClassicScript("var page = 'ok'; page", "index.html", &compiled)
                  .getString(*runtime)
                  .utf8(*runtime),
              "ok");
    EXPECT_TRUE(compiled);

    // Reset so that the check after the throw shows a fresh write: this script compiles and fails
    // only when it runs, and the flag must tell those two apart.
    compiled = false;
    try {
        runtime->runClassicScript("throw new TypeError('late')", "index.html", &compiled);
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_EQ(error.getMessage(), "late");
    }
    EXPECT_TRUE(compiled);

    try {
        // The semicolon where an expression should begin is the ninth character, hence 1:9 at the
        // end of the stack.
        runtime->runClassicScript("var x = ;", "bad.html", &compiled);
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_THAT(error.getStack(), ::testing::EndsWith("at bad.html:1:9"));
    }
    EXPECT_FALSE(compiled);
    // Classic scripts never reach the code cache.
    LogCapture capture;
    // A caller that does not care whether the script compiled may pass null for the flag.
    runtime->runClassicScript("1", "index.html", nullptr);
    EXPECT_TRUE(capture.linesWith("v8 code cache |").empty());
}

} // namespace
} // namespace tovarin::js_runtime::test
