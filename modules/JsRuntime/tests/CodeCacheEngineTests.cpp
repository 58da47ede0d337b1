// The cache with real V8 code caches: one isolate per engine instance, evaluating through the cache
// the way script evaluation does (look up, consume, erase what the engine refuses, publish a fresh
// entry after the run unless the stored one was accepted).

#include "CodeCacheTestSupport.h"

#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <functional>
#include <memory>
#include <string>

namespace tovarin::js_runtime::test {
namespace {

namespace fs = std::filesystem;
using v8_engine::V8CodeCache;

constexpr std::uint64_t kEngineCacheLimit = 16 << 20;

// Enough functions that the code cache carries compiled code, not only the top level.
constexpr std::string_view kScript = R"js(
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
class Counter { constructor() { this.n = 0; } add(k) { this.n += k; return this; } }
const words = [];
for (let i = 0; i < 5; i++) words.push('w' + i);
`${fib(15)}:${new Counter().add(2).add(3).n}:${words.join(',')}`
)js";
constexpr std::string_view kResult = "610:5:w0,w1,w2,w3,w4";
constexpr std::string_view kUrl = "tovarin://bundle/game.js";

enum class FreshEntry { Publish, Skip };

struct Evaluation {
    std::string outcome; // "miss", "accepted", "rejected" or "error"
    std::string result;
    std::size_t cachedBytes = 0; // read on a hit
};

class Engine {
public:
    Engine() {
        ensureEngine();
        allocator_.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
        v8::Isolate::CreateParams params;
        params.array_buffer_allocator = allocator_.get();
        isolate_ = v8::Isolate::New(params);
        v8::Isolate::Scope isolateScope(isolate_);
        v8::HandleScope handles(isolate_);
        context_.Reset(isolate_, v8::Context::New(isolate_));
    }
    ~Engine() {
        context_.Reset();
        isolate_->Dispose();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Evaluation evaluate(V8CodeCache& cache, std::string_view source, std::string_view url, FreshEntry fresh) {
        v8::Isolate::Scope isolateScope(isolate_);
        v8::HandleScope handles(isolate_);
        const v8::Local<v8::Context> context = context_.Get(isolate_);
        v8::Context::Scope contextScope(context);
        v8::TryCatch tryCatch(isolate_);

        const v8::Local<v8::String> text = utf8(source);
        v8::ScriptOrigin origin(isolate_, utf8(url));
        Evaluation evaluation{"miss"};

        const V8CodeCache::Identity identity = cache.identity(source, url, 0, 0);
        const V8CodeCache::LookupResult found = cache.lookup(identity);
        v8::Local<v8::Script> script;
        if (found.status == V8CodeCache::LookupStatus::Hit) {
            evaluation.cachedBytes = found.bytes.size();
            // The source owns the record; the engine reads the bytes in place.
            v8::ScriptCompiler::Source withCache(
                text, origin,
                new v8::ScriptCompiler::CachedData(found.bytes.data(), static_cast<int>(found.bytes.size())));
            if (!v8::ScriptCompiler::Compile(context, &withCache, v8::ScriptCompiler::kConsumeCodeCache)
                     .ToLocal(&script)) {
                tryCatch.Reset();
                evaluation.outcome = "error";
                cache.erase(identity);
            } else if (withCache.GetCachedData()->rejected) {
                evaluation.outcome = "rejected";
                cache.erase(identity);
            } else {
                evaluation.outcome = "accepted";
            }
        } else if (found.status == V8CodeCache::LookupStatus::Error) {
            evaluation.outcome = "error";
        }
        if (script.IsEmpty()) {
            v8::ScriptCompiler::Source plain(text, origin);
            script = v8::ScriptCompiler::Compile(context, &plain).ToLocalChecked();
        }
        const v8::Local<v8::Value> value = script->Run(context).ToLocalChecked();
        evaluation.result = *v8::String::Utf8Value(isolate_, value);

        if (evaluation.outcome != "accepted" && fresh == FreshEntry::Publish) {
            const std::unique_ptr<v8::ScriptCompiler::CachedData> data(
                v8::ScriptCompiler::CreateCodeCache(script->GetUnboundScript()));
            if (data && data->length > 0) {
                cache.publish(identity, Bytes(data->data, data->data + data->length));
            }
        }
        return evaluation;
    }

private:
    v8::Local<v8::String> utf8(std::string_view text) {
        return v8::String::NewFromUtf8(isolate_, text.data(), v8::NewStringType::kNormal,
                                       static_cast<int>(text.size()))
            .ToLocalChecked();
    }

    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
    v8::Isolate* isolate_ = nullptr;
    v8::Global<v8::Context> context_;
};

class CodeCacheEngineTest : public ::testing::Test {
protected:
    fs::path directory() const { return scratch / "v8-code-cache"; }

    // One engine instance with its own cache object, as one realm: evaluates, then drains its writer.
    Evaluation evaluateInNewEngine(FreshEntry fresh = FreshEntry::Publish) {
        Engine engine;
        V8CodeCache cache(directory(), kEngineCacheLimit, kEngineCacheLimit);
        return engine.evaluate(cache, kScript, kUrl, fresh);
    }

    fs::path entry() const {
        ensureEngine();
        const V8CodeCache cache(directory(), kEngineCacheLimit, kEngineCacheLimit);
        return entryPath(directory(), cache.identity(kScript, kUrl, 0, 0));
    }

    ScratchDirectory scratch;
};

TEST_F(CodeCacheEngineTest, TheSecondEngineConsumesWhatTheFirstStored) {
    const Evaluation first = evaluateInNewEngine();
    EXPECT_EQ(first.outcome, "miss");
    EXPECT_EQ(first.result, kResult);
    ASSERT_TRUE(fs::exists(entry()));
    const auto stored = fs::last_write_time(entry());

    const Evaluation second = evaluateInNewEngine();
    // Accepted means the engine did not mark the cached data as rejected.
    EXPECT_EQ(second.outcome, "accepted");
    EXPECT_EQ(second.result, kResult);
    EXPECT_EQ(second.cachedBytes + V8CodeCache::kHeaderBytes, fs::file_size(entry()));
    // An accepted entry is not written again.
    EXPECT_EQ(fs::last_write_time(entry()), stored);
}

TEST_F(CodeCacheEngineTest, UnusableEntriesAreRefusedRemovedAndReplaced) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* outcome; // how the next evaluation meets the damaged entry
    };
    const Case cases[] = {
        {"wrong magic", [](Bytes& file) { file[0] = 'X'; }, "miss"},
        {"truncated file", [](Bytes& file) { file.resize(file.size() / 2); }, "miss"},
        // The engine's own header in the payload names the V8 version that made it (its second
        // 32-bit word); a cache from any other version has another value there.
        {"another engine version",
         [](Bytes& file) {
             for (std::size_t index = 4; index < 8; ++index) {
                 file[V8CodeCache::kHeaderBytes + index] ^= 0xFF;
             }
         },
         "rejected"},
        // A payload cut short behind a header that agrees with it: only the engine can tell.
        {"truncated engine payload",
         [](Bytes& file) {
             const std::size_t payload = (file.size() - V8CodeCache::kHeaderBytes) / 2;
             file.resize(V8CodeCache::kHeaderBytes + payload);
             for (std::size_t index = 0; index < 8; ++index) {
                 file[48 + index] = static_cast<std::uint8_t>(payload >> (8 * index));
             }
         },
         "rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory());
        ASSERT_EQ(evaluateInNewEngine().outcome, "miss");

        Bytes file = readBytes(entry());
        c.damage(file);
        writeBytes(entry(), file);

        const Evaluation refused = evaluateInNewEngine(FreshEntry::Skip);
        EXPECT_EQ(refused.outcome, c.outcome);
        EXPECT_EQ(refused.result, kResult);
        EXPECT_FALSE(fs::exists(entry()));

        // The next run stores a fresh entry, and the one after that accepts it.
        EXPECT_EQ(evaluateInNewEngine().outcome, "miss");
        EXPECT_EQ(evaluateInNewEngine().outcome, "accepted");
    }
}

TEST_F(CodeCacheEngineTest, AnotherSourceUnderTheSameUrlLooksElsewhere) {
    ASSERT_EQ(evaluateInNewEngine().outcome, "miss");
    Engine engine;
    V8CodeCache cache(directory(), kEngineCacheLimit, kEngineCacheLimit);
    const Evaluation changed = engine.evaluate(cache, "'changed'", kUrl, FreshEntry::Skip);
    EXPECT_EQ(changed.outcome, "miss");
    EXPECT_EQ(changed.result, "changed");
    EXPECT_TRUE(fs::exists(entry()));
}

} // namespace
} // namespace tovarin::js_runtime::test
