// The engine of one realm: collection analytics and the heap tripwire as the realm records see
// them, the wake choice, construction with and without a code cache, and the forwarded operations
// whose wrapping adds behaviour of its own.

#include "engine/RealmEngine.h"
#include "engine/V8Engine.h"

#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tovarin::js_runtime::detail {
namespace {

namespace jsi = facebook::jsi;

jsi::Value eval(RealmEngine& engine, const std::string& source) {
    return engine.runtime().evaluateSource(source, "test.js", 0, 0);
}

// A realm's records, as the realm core would make them.
struct Records {
    std::shared_ptr<RuntimeServices> services = std::make_shared<RuntimeServices>();
    std::vector<Diagnostic> diagnostics;
    std::shared_ptr<HeapTripwireState> tripwire = std::make_shared<HeapTripwireState>();
    std::shared_ptr<YoungGenerationAnalyticsState> young = std::make_shared<YoungGenerationAnalyticsState>();
    std::shared_ptr<FullGenerationAnalyticsState> full = std::make_shared<FullGenerationAnalyticsState>();

    Records() {
        services->diagnosticSink = [this](const Diagnostic& diagnostic) { diagnostics.push_back(diagnostic); };
    }

    RealmEngineInit init(RealmOptions options = {}) const {
        RealmEngineInit init;
        init.realmName = "engine-test";
        init.realmId = 7;
        init.options = std::move(options);
        init.services = services;
        init.heapTripwire = tripwire;
        init.youngGenerationAnalytics = young;
        init.fullGenerationAnalytics = full;
        return init;
    }
};

class TempDirectory {
public:
    TempDirectory()
        : path_(std::filesystem::temp_directory_path() /
                ("tovarin-realm-engine-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(RealmEngineCollections, MillisecondsCarryTheSubMillisecondRemainderAcrossCollections) {
    Records records;
    const auto observe =
        makeYoungCollectionObserver(records.young, makeGcAnalyticsReporter(records.services, 7, "engine-test"));

    struct Step {
        std::uint64_t microseconds;
        std::uint64_t collections;
        std::uint64_t milliseconds;
        const char* durationText;
    };
    // Each step's remainder carries into the next.
    const Step steps[] = {
        {600, 1, 0, "duration_ms=0"},
        {600, 2, 1, "duration_ms=0"},  // remainder 200
        {400, 3, 1, "duration_ms=0"},  // remainder 600
        {2500, 4, 4, "duration_ms=2"}, // 3,100: three more, remainder 100
        {900, 5, 5, "duration_ms=0"},  // exactly the remainder's complement
    };
    for (const Step& step : steps) {
        observe(step.microseconds);
        EXPECT_EQ(records.young->collections.load(), step.collections) << step.microseconds;
        EXPECT_EQ(records.young->milliseconds.load(), step.milliseconds) << step.microseconds;
        ASSERT_FALSE(records.diagnostics.empty());
        EXPECT_NE(records.diagnostics.back().message.find(step.durationText), std::string::npos)
            << records.diagnostics.back().message;
    }
    ASSERT_EQ(records.diagnostics.size(), std::size(steps));
    const Diagnostic& first = records.diagnostics.front();
    EXPECT_EQ(first.message, "gc analytics | kind=v8-approximation collection=young duration_ms=0");
    EXPECT_EQ(first.realmId, std::optional<std::uint64_t>(7));
    EXPECT_EQ(first.realmName, "engine-test");
    EXPECT_EQ(first.phase, DiagnosticPhase::Heap);
    EXPECT_EQ(first.severity, DiagnosticSeverity::Info);
    // The tag is the record's cause word, as for every other tagged runtime record; nothing else is set.
    EXPECT_EQ(first.cause, "gc-analytics");
    EXPECT_EQ(first.source, "");
    EXPECT_EQ(first.position, std::nullopt);
    EXPECT_EQ(first.stack, "");
    EXPECT_EQ(first.disposition, Diagnostic{}.disposition);
}

TEST(RealmEngineCollections, FullCollectionsKeepARemainderOfTheirOwnAndASinkFailureStaysInside) {
    Records records;
    records.services->diagnosticSink = [](const Diagnostic&) { throw std::runtime_error("sink down"); };
    const auto reporter = makeGcAnalyticsReporter(records.services, 7, "engine-test");
    const auto young = makeYoungCollectionObserver(records.young, reporter);
    const auto full = makeFullCollectionObserver(records.full, reporter);

    young(999);
    EXPECT_NO_THROW(full(1500));
    EXPECT_EQ(records.full->collections.load(), 1u);
    EXPECT_EQ(records.full->milliseconds.load(), 1u); // not 2: the young remainder is not shared
    EXPECT_EQ(records.young->milliseconds.load(), 0u);

    // Without analytics the observer only counts.
    const auto silent = makeFullCollectionObserver(records.full, {});
    silent(3000);
    EXPECT_EQ(records.full->collections.load(), 2u);
    EXPECT_EQ(records.full->milliseconds.load(), 4u);
}

TEST(RealmEngineTripwire, OnlyTheClaimWinnerRecordsTheSnapshotResult) {
    auto state = std::make_shared<HeapTripwireState>();
    const auto fire = makeHeapTripwireObserver(state);
    fire(1024);
    EXPECT_TRUE(state->crossed.load());
    EXPECT_TRUE(state->snapshotClaimed.load());
    EXPECT_TRUE(state->snapshotDone.load());
    EXPECT_EQ(state->snapshotError, std::make_error_code(std::errc::operation_not_supported));
    EXPECT_EQ(state->snapshotError.value(), 95);

    // The claim is taken already: a later call only marks the crossing.
    auto claimed = std::make_shared<HeapTripwireState>();
    claimed->snapshotClaimed = true;
    claimed->snapshotError = std::make_error_code(std::errc::io_error);
    makeHeapTripwireObserver(claimed)(2048);
    EXPECT_TRUE(claimed->crossed.load());
    EXPECT_FALSE(claimed->snapshotDone.load());
    EXPECT_EQ(claimed->snapshotError, std::make_error_code(std::errc::io_error));
}

TEST(RealmEngineWake, AnimationFramesWithoutWebAssemblyGetNoPlatformWake) {
    struct Case {
        bool animationFrames;
        bool webAssembly;
        bool passed;
    };
    const Case cases[] = {{false, false, true}, {false, true, true}, {true, true, true}, {true, false, false}};
    int woken = 0;
    const std::function<void()> wake = [&woken] { ++woken; };
    for (const Case& c : cases) {
        RealmOptions options;
        options.animationFrames = c.animationFrames;
        options.webAssembly = c.webAssembly;
        const auto chosen = engineWakeFor(options, wake);
        EXPECT_EQ(static_cast<bool>(chosen), c.passed) << c.animationFrames << c.webAssembly;
        if (chosen) {
            const int before = woken;
            chosen();
            EXPECT_EQ(woken, before + 1);
        }
    }
}

TEST(RealmEngineCreate, WithoutACacheRootTheEngineRunsWithoutCacheAndWithTheCloneGlobals) {
    Records records;
    RealmOptions options;
    options.heapLimits = {8ull << 20, 128ull << 20, 96ull << 20};
    HeapLimits limits{};
    auto engine = RealmEngine::create(records.init(options), limits);
    EXPECT_EQ(limits, options.heapLimits);
    EXPECT_FALSE(engine->hasCodeCache());
    EXPECT_EQ(engine->runtime().name(), "engine-test");
    EXPECT_TRUE(RealmEngine::drainsWholeMicrotaskQueue());
    EXPECT_GT(engine->allocatedBytes(), 0u);
    EXPECT_EQ(engine->allocatedBytes(), engine->totalAllocatedBytes());
    EXPECT_EQ(eval(*engine, "typeof structuredClone").getString(engine->runtime()).utf8(engine->runtime()),
              "function");
    engine->close();
    EXPECT_EQ(eval(*engine, "1 + 1").getNumber(), 2); // close leaves the engine usable
}

TEST(RealmEngineCreate, ACacheRootGivesACacheAndAnUnusableOneLeavesTheRealmWithout) {
    TempDirectory directory;
    Records records;
    records.services->codeCacheDirectory = directory.path();
    HeapLimits limits;
    {
        auto engine = RealmEngine::create(records.init(), limits);
        EXPECT_TRUE(engine->hasCodeCache());
        EXPECT_EQ(eval(*engine, "6 * 7").getNumber(), 42);
    }

    // Limits the cache refuses: the realm still comes up, without a cache.
    auto refusing = std::make_shared<RuntimeServices>(*records.services);
    refusing->codeCacheQuotas.maxEntryBytes = 1;
    records.services = refusing;
    auto engine = RealmEngine::create(records.init(), limits);
    EXPECT_FALSE(engine->hasCodeCache());
    EXPECT_EQ(eval(*engine, "6 * 7").getNumber(), 42);
}

// Functions the top-level run does not call: compiled lazily by the first use.
constexpr const char* kLazyScript = R"js(
globalThis.layout = function (n) {
    function box(i) { return { w: i * 2, h: i + 1 }; }
    let area = 0;
    for (let i = 0; i < n; ++i) { const b = box(i); area += b.w * b.h; }
    return area;
};
globalThis.paint = (items) => items.map((item) => item.toUpperCase()).join('|');
'ready'
)js";

TEST(RealmEngineCodeCache, AnEntryWrittenAgainAfterFirstUseIsTakenNextStartAndABrokenOneIsRefused) {
    TempDirectory directory;
    Records records;
    records.services->codeCacheDirectory = directory.path();
    HeapLimits limits;
    const std::filesystem::path cacheDirectory = directory.path() / "v8-code-cache";
    const v8_engine::V8CodeCache reader(cacheDirectory, 16 << 20, 64 << 20);

    // One start: the script, its first use, then the write after first use (queued entries are
    // written by the time the engine is gone). Returns how many entries that write queued.
    const auto start = [&] {
        auto engine = RealmEngine::create(records.init(), limits);
        EXPECT_EQ(eval(*engine, kLazyScript).getString(engine->runtime()).utf8(engine->runtime()), "ready");
        EXPECT_EQ(eval(*engine, "layout(40)").getNumber(), 42640);
        EXPECT_EQ(eval(*engine, "paint(['a', 'b'])").getString(engine->runtime()).utf8(engine->runtime()), "A|B");
        const std::size_t queued = engine->writeCodeCacheAfterFirstUse();
        EXPECT_EQ(engine->writeCodeCacheAfterFirstUse(), 0u); // once per runtime
        return queued;
    };
    // First start: a miss, stored, then written again and marked (with every other script the
    // start evaluated).
    EXPECT_GE(start(), 1u);
    // Named once the engine is up: the identity holds the engine's build.
    const v8_engine::V8CodeCache::Identity identity = reader.identity(kLazyScript, "test.js", 0, 0);
    const std::filesystem::path entry = cacheDirectory / (identity.hex + ".v8cc");
    const auto lookupMarked = [&] {
        const auto found = reader.lookup(identity);
        return found.status == v8_engine::V8CodeCache::LookupStatus::Hit && found.afterFirstUse;
    };
    ASSERT_TRUE(lookupMarked());
    const auto firstWrite = std::filesystem::last_write_time(entry);
    const auto firstSize = std::filesystem::file_size(entry);

    // The next start takes the marked entry and leaves it as it is.
    EXPECT_EQ(start(), 0u);
    EXPECT_EQ(std::filesystem::last_write_time(entry), firstWrite);
    EXPECT_EQ(std::filesystem::file_size(entry), firstSize);

    // A rewrite torn short or with a damaged payload is refused at the next start, which compiles
    // from the source, behaves the same and writes a good marked entry again.
    struct Damage {
        const char* name;
        void (*apply)(std::vector<char>& file);
    };
    constexpr std::size_t kHeader = v8_engine::V8CodeCache::kHeaderBytes;
    const Damage damages[] = {
        {"torn", [](std::vector<char>& file) { file.resize(file.size() / 2); }},
        // Cut short behind a header that agrees with it: only the engine can tell.
        {"payload cut short",
         [](std::vector<char>& file) {
             const std::size_t payload = (file.size() - kHeader) / 2;
             file.resize(kHeader + payload);
             for (std::size_t i = 0; i < 8; ++i) file[48 + i] = static_cast<char>(payload >> (8 * i));
         }},
        // The engine's version word in the payload (its second 32-bit word).
        {"another engine's payload",
         [](std::vector<char>& file) {
             for (std::size_t i = 4; i < 8; ++i) file[kHeader + i] = static_cast<char>(file[kHeader + i] ^ 0xFF);
         }},
    };
    for (const Damage& damage : damages) {
        std::vector<char> file;
        {
            std::ifstream in(entry, std::ios::binary);
            file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        damage.apply(file);
        {
            std::ofstream out(entry, std::ios::binary | std::ios::trunc);
            out.write(file.data(), static_cast<std::streamsize>(file.size()));
        }
        EXPECT_EQ(start(), 1u) << damage.name;
        EXPECT_TRUE(lookupMarked()) << damage.name;
    }
}

// A prepared script (a bundle's entry) is written again after its first use in a realm, with the
// functions that use compiled, once; the next start's preparation takes that entry and its realm
// leaves it as it is.
TEST(RealmEngineCodeCache, APreparedScriptIsWrittenAgainAfterFirstUseOnce) {
    TempDirectory directory;
    Records records;
    records.services->codeCacheDirectory = directory.path();
    HeapLimits limits;
    const v8_engine::V8CodeCache reader(directory.path() / "v8-code-cache", 16 << 20, 64 << 20);

    struct Start {
        std::size_t queued = 0;
        bool fromCodeCache = false;
        bool afterFirstUse = false;
    };
    const auto start = [&] {
        Start seen;
        const auto backend = EngineBackend::create(std::nullopt, records.services, std::nullopt);
        PrepareScriptRequest request;
        request.source = kLazyScript;
        request.sourceUrl = "bundle/main.js";
        const PrepareScriptResult prepared = backend->prepare(std::move(request));
        EXPECT_TRUE(prepared.script);
        if (!prepared.script) return seen;
        seen.fromCodeCache = prepared.script.data()->fromCodeCache;
        seen.afterFirstUse = prepared.script.data()->codeCacheAfterFirstUse;
        auto engine = RealmEngine::create(records.init(), limits);
        jsi::Runtime& runtime = engine->runtime();
        EXPECT_EQ(engine->evaluatePrepared(*prepared.script.data()).getString(runtime).utf8(runtime), "ready");
        EXPECT_EQ(eval(*engine, "layout(40)").getNumber(), 42640);
        EXPECT_EQ(eval(*engine, "paint(['a', 'b'])").getString(runtime).utf8(runtime), "A|B");
        seen.queued = engine->writeCodeCacheAfterFirstUse();
        return seen;
    };

    const Start first = start();
    EXPECT_FALSE(first.fromCodeCache);
    EXPECT_GE(first.queued, 1u);
    const v8_engine::V8CodeCache::Identity identity = reader.identity(kLazyScript, "bundle/main.js", 0, 0);
    const auto written = reader.lookup(identity);
    ASSERT_EQ(written.status, v8_engine::V8CodeCache::LookupStatus::Hit);
    EXPECT_TRUE(written.afterFirstUse);
    // More than the preparation alone stores: the functions compiled by their first calls.
    const auto preparedOnly = v8_engine::V8JsiRuntime::compileForPreparation(kLazyScript, "bundle/main.js", 0, 0);
    ASSERT_TRUE(preparedOnly.errorMessage.empty()) << preparedOnly.errorMessage;
    EXPECT_GT(written.bytes.size(), preparedOnly.bytes.size());
    const std::filesystem::path entry = directory.path() / "v8-code-cache" / (identity.hex + ".v8cc");
    const auto firstWrite = std::filesystem::last_write_time(entry);

    const Start second = start();
    EXPECT_TRUE(second.fromCodeCache);
    EXPECT_TRUE(second.afterFirstUse);
    EXPECT_EQ(second.queued, 0u);
    EXPECT_EQ(std::filesystem::last_write_time(entry), firstWrite);
    EXPECT_EQ(reader.lookup(identity).bytes, written.bytes);
}

// The preparation names its entry once the engine has its flags (the name holds them), as a realm
// names the script; seen in a fresh process, where the preparation is the engine's first use.
TEST(RealmEngineCodeCacheDeathTest, AFirstPreparationNamesItsEntryAsARealmDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempDirectory directory;
            auto services = std::make_shared<RuntimeServices>();
            services->codeCacheDirectory = directory.path();
            bool prepared = false;
            {
                const auto backend = EngineBackend::create(std::nullopt, services, std::nullopt);
                PrepareScriptRequest request;
                request.source = kLazyScript;
                request.sourceUrl = "bundle/main.js";
                prepared = static_cast<bool>(backend->prepare(std::move(request)).script);
            } // the backend's cache has written its entry
            const v8_engine::V8CodeCache reader(directory.path() / "v8-code-cache", 16 << 20, 64 << 20);
            const bool found = reader.lookup(reader.identity(kLazyScript, "bundle/main.js", 0, 0)).status ==
                               v8_engine::V8CodeCache::LookupStatus::Hit;
            std::error_code ignored;
            std::filesystem::remove_all(directory.path(), ignored);
            std::_Exit(prepared && found ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RealmEngineCreate, RealCollectionsAndTheTripwireReachTheRealmRecords) {
    Records records;
    RealmOptions options;
    options.gcAnalytics = true;
    options.heapLimits.tripwireBytes = 4ull << 20;
    HeapLimits limits;
    auto engine = RealmEngine::create(records.init(options), limits);
    // Far more short-lived garbage than the 16 MiB young generation holds.
    eval(*engine, "for (let i = 0; i < 400000; ++i) { globalThis.last = {i, s: 'x'.repeat(64) + i}; }");
    EXPECT_GT(records.young->collections.load(), 0u);
    ASSERT_FALSE(records.diagnostics.empty());
    EXPECT_NE(records.diagnostics.front().message.find("collection=young"), std::string::npos);
    EXPECT_TRUE(records.tripwire->crossed.load());
    EXPECT_EQ(records.tripwire->snapshotError, std::make_error_code(std::errc::operation_not_supported));
}

TEST(RealmEngineOperations, FailedPreparationsThrowTheirTextAndEvaluateNothing) {
    Records records;
    HeapLimits limits;
    auto engine = RealmEngine::create(records.init(), limits);
    PreparedScriptData failed;
    failed.source = "globalThis.ran = true;";
    failed.errorMessage = "SyntaxError: Unexpected end of input";
    try {
        engine->evaluatePrepared(failed);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SyntaxError: Unexpected end of input");
    }
    EXPECT_TRUE(eval(*engine, "globalThis.ran === undefined").getBool());


    // Prepared bytes run in the realm.
    PreparedScriptData data;
    data.source = "globalThis.ran = 'prepared'; 40 + 2";
    data.sourceUrl = "prepared.js";
    auto output = v8_engine::V8JsiRuntime::compileForPreparation(data.source, data.sourceUrl, 0, 0);
    ASSERT_TRUE(output.errorMessage.empty()) << output.errorMessage;
    data.bytecode = std::move(output.bytes);
    EXPECT_EQ(engine->evaluatePrepared(data).getNumber(), 42);
}

TEST(RealmEngineOperations, ExceptionLocationsAreTakenOnce) {
    Records records;
    HeapLimits limits;
    auto engine = RealmEngine::create(records.init(), limits);
    EXPECT_THROW(engine->runtime().evaluateSource("\n  throw new Error('x');", "a.js", 0, 0), jsi::JSError);
    const auto location = engine->takeExceptionLocation();
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->file, "a.js");
    EXPECT_EQ(location->line, 2u);
    EXPECT_EQ(engine->takeExceptionLocation(), std::nullopt);
}

TEST(RealmEngineOperations, TheRejectionTrackerSeesUnhandledReasonsAndCanBeReplaced) {
    Records records;
    HeapLimits limits;
    auto engine = RealmEngine::create(records.init(), limits);
    std::vector<std::string> first;
    std::vector<std::string> second;
    const auto trackInto = [&engine](std::vector<std::string>& into) {
        return [&engine, &into](const jsi::Value& reason) {
            into.push_back(reason.getString(engine->runtime()).utf8(engine->runtime()));
        };
    };
    engine->installPromiseRejectionTracker(trackInto(first));
    engine->installPromiseRejectionTracker(trackInto(second));
    eval(*engine, "Promise.reject('lost'); Promise.reject('caught late').catch(() => {});");
    for (int i = 0; i < 2; ++i) {
        engine->runtime().drainMicrotasks();
        engine->runtime().flushPendingRejections();
    }
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<std::string>{"lost"});
}

TEST(RealmEngineOperations, CloneAndTransferRoundTripBetweenRealmEngines) {
    Records records;
    HeapLimits limits;
    auto source = RealmEngine::create(records.init(), limits);
    auto target = RealmEngine::create(records.init(), limits);
    jsi::Runtime& from = source->runtime();
    jsi::Runtime& to = target->runtime();

    const ClonePacket clone = source->serializeClone(eval(*source, "({a: [1, 2, 3], s: 'text'})"));
    ASSERT_TRUE(clone);
    for (int i = 0; i < 2; ++i) { // a clone packet may be read again
        to.global().setProperty(to, "got", target->deserializeClone(clone));
        EXPECT_EQ(eval(*target, "got.a.join() + got.s").getString(to).utf8(to), "1,2,3text");
    }

    const jsi::Value buffer = eval(*source, "globalThis.buffer = new Uint8Array([5, 6, 7]).buffer");
    const jsi::Value list[] = {jsi::Value(from, buffer)};
    TransferPacket transfer = source->serializeTransfer(eval(*source, "({buffer})"), list);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(eval(*source, "buffer.byteLength").getNumber(), 0); // detached on success
    to.global().setProperty(to, "moved", target->deserializeTransfer(std::move(transfer)));
    EXPECT_FALSE(transfer);
    EXPECT_EQ(eval(*target, "Array.from(new Uint8Array(moved.buffer)).join()").getString(to).utf8(to), "5,6,7");

    // Native callers get a DataCloneError for anything uncloneable, and the list stays attached.
    const jsi::Value kept = eval(*source, "globalThis.kept = new ArrayBuffer(4)");
    const jsi::Value keptList[] = {jsi::Value(from, kept)};
    EXPECT_ANY_THROW(source->serializeTransfer(eval(*source, "({f() {}, kept})"), keptList));
    EXPECT_EQ(eval(*source, "kept.byteLength").getNumber(), 4);
}

TEST(RealmEngineOperations, RequestedTerminationIsPermanent) {
    Records records;
    HeapLimits limits;
    auto engine = RealmEngine::create(records.init(), limits);
    EXPECT_FALSE(engine->fatallyTerminated());
    engine->requestTermination();
    EXPECT_TRUE(engine->fatallyTerminated());
    EXPECT_FALSE(engine->heapLimitTerminated());
}

// The young generation's size (both semi-spaces), from the engine's own space statistics.
std::uint64_t newSpaceBytes(v8::Isolate* isolate) {
    for (std::size_t i = 0; i < isolate->NumberOfHeapSpaces(); ++i) {
        v8::HeapSpaceStatistics space;
        isolate->GetHeapSpaceStatistics(&space, i);
        if (std::string_view(space.space_name()) == "new_space") return std::uint64_t{space.space_size()};
    }
    return 0;
}

// A young generation grown by garbage and shrunk again by a memory-reducing collection keeps one
// 1 MiB semi-space, unless the realm's heap may grow beyond the session's default 1 GiB (the
// launcher's and an ordinary game's): then it stays at its 8 MiB floor. Read from the engine's own
// space statistics.
TEST(RealmEngineCreate, OnlyARealmGivenMoreThanTheSessionHeapKeepsAYoungGenerationFloor) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    const struct {
        std::uint64_t maximumMiB;
        std::uint64_t reducedBytes;
    } cases[] = {{256, 1 * kMiB}, {1024, 1 * kMiB}, {1025, 8 * kMiB}, {4192, 8 * kMiB}};
    for (const auto& c : cases) {
        Records records;
        RealmOptions options;
        options.heapLimits = {256 * kMiB, c.maximumMiB * kMiB, HeapLimits::kNoTripwire};
        HeapLimits limits;
        auto engine = RealmEngine::create(records.init(options), limits);
        v8::Isolate* isolate = engine->runtime().isolate();
        eval(*engine, "for (let i = 0; i < 400000; ++i) { globalThis.last = {i, s: 'x'.repeat(64) + i}; }");
        const std::uint64_t grown = newSpaceBytes(isolate);
        {
            v8::Isolate::Scope scope(isolate);
            isolate->LowMemoryNotification();
        }
        EXPECT_GT(grown, c.reducedBytes) << c.maximumMiB;
        EXPECT_EQ(newSpaceBytes(isolate), c.reducedBytes) << c.maximumMiB;
    }
}

// A young generation whose objects survive grows to its maximum: two 8 MiB semi-spaces for the
// launcher and an ordinary game, two of 64 MiB for a realm whose heap may grow beyond the session's
// 1 GiB (a page of a million boxes scavenges an eighth as often). Read from the engine's space
// statistics, which count both semi-spaces.
TEST(RealmEngineCreate, OnlyARealmGivenMoreThanTheSessionHeapGrowsItsYoungGenerationPastEightMiB) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    const struct {
        std::uint64_t maximumMiB;
        std::uint64_t largestBytes;
    } cases[] = {{256, 16 * kMiB}, {1024, 16 * kMiB}, {1025, 128 * kMiB}, {4192, 128 * kMiB}};
    for (const auto& c : cases) {
        Records records;
        RealmOptions options;
        options.heapLimits = {256 * kMiB, c.maximumMiB * kMiB, HeapLimits::kNoTripwire};
        HeapLimits limits;
        auto engine = RealmEngine::create(records.init(options), limits);
        v8::Isolate* isolate = engine->runtime().isolate();
        std::uint64_t largest = 0;
        for (int round = 0; round < 12; ++round) {
            eval(*engine,
                 "globalThis.kept = globalThis.kept || []; for (let i = 0; i < 200000; ++i) kept.push({i, s: 'k' + i});");
            largest = std::max(largest, newSpaceBytes(isolate));
        }
        EXPECT_EQ(largest, c.largestBytes) << c.maximumMiB;
    }
}

// A young generation grown past its floor by a large first layout goes back to it once frames in
// a row allocate little (a realm whose heap may grow beyond the session's 1 GiB: 8 MiB, its floor),
// and stays grown while frames keep allocating objects or large arrays, or when the quiet frames
// are too few; an ordinary realm's young generation is left to the engine. Read from the engine's
// space statistics.
TEST(RealmEngineCreate, AGrownYoungGenerationReturnsToItsFloorAfterQuietFrames) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    const std::string objects = "for (let i = 0; i < 100000; ++i) globalThis.last = {i, s: 'b' + i};";
    // Twenty tables of 32,768 numbers: 5 MiB of young large objects, few small ones.
    const std::string tables = "globalThis.tables = []; for (let i = 0; i < 20; ++i) tables.push(new Array(32768).fill(0.5));";
    const std::uint32_t quiet = RealmEngine::quietFramesBeforeYoungReduction();
    const struct {
        const char* name;
        std::uint64_t maximumMiB;
        std::uint32_t frames;
        const std::string* frameScript; // null: nothing runs in the frame
        std::uint64_t expectedBytes; // 0: as grown
    } cases[] = {
        {"quiet", 4192, quiet, nullptr, 8 * kMiB},
        {"quiet, one frame short", 4192, quiet - 1, nullptr, 0},
        {"allocating objects", 4192, 8, &objects, 0},
        {"allocating large arrays", 4192, 8, &tables, 0},
        {"ordinary realm", 1024, 8, nullptr, 0},
    };
    for (const auto& c : cases) {
        Records records;
        RealmOptions options;
        options.heapLimits = {256 * kMiB, c.maximumMiB * kMiB, HeapLimits::kNoTripwire};
        HeapLimits limits;
        auto engine = RealmEngine::create(records.init(options), limits);
        v8::Isolate* isolate = engine->runtime().isolate();
        for (int round = 0; round < 12; ++round) {
            eval(*engine,
                 "globalThis.kept = globalThis.kept || []; for (let i = 0; i < 200000; ++i) kept.push({i, s: 'k' + i});");
        }
        // The layout's own frame is handed over first; the ones after it are the quiet or busy ones.
        (void)engine->collectYoungGenerationBetweenFrames();
        const std::uint64_t grown = newSpaceBytes(isolate);
        ASSERT_GT(grown, 8 * kMiB) << c.name;
        for (std::uint32_t frame = 0; frame < c.frames; ++frame) {
            if (c.frameScript != nullptr) eval(*engine, *c.frameScript);
            (void)engine->collectYoungGenerationBetweenFrames();
        }
        EXPECT_EQ(newSpaceBytes(isolate), c.expectedBytes == 0 ? grown : c.expectedBytes) << c.name;
        EXPECT_EQ(eval(*engine, "kept.length").getNumber(), 12 * 200000) << c.name;
    }
}

} // namespace
} // namespace tovarin::js_runtime::detail
