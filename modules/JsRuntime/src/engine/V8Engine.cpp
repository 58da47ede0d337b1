// The V8 engine back end: identity texts and script preparation.

#include "engine/V8Engine.h"

#include "engine/v8/ForegroundPlatform.h"
#include "engine/v8/V8JsiRuntime.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"
#include "tovarin/js_runtime/v8_engine/V8EngineBuild.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovarin::js_runtime {

// An empty PreparedScript has no data behind it, so each of these accessors tests data_ and
// answers with an empty value instead of dereferencing null. The view borrows from the data and
// must not outlive it.
std::string_view PreparedScript::sourceUrl() const noexcept {
    return data_ ? std::string_view(data_->sourceUrl) : std::string_view();
}

std::uint32_t PreparedScript::bytecodeVersion() const noexcept {
    return data_ ? data_->bytecodeVersion : 0;
}

// Borrowed like sourceUrl: the span points into the data's own vector. It is empty for an empty
// script and can also be empty for a script that carries a compile error.
std::span<const std::byte> PreparedScript::bytecode() const noexcept {
    return data_ ? std::span<const std::byte>(data_->bytecode) : std::span<const std::byte>();
}

} // namespace tovarin::js_runtime

namespace tovarin::js_runtime::detail {

namespace {

// One request the compilation thread took over: pending until `script` is set, then published until
// the same request asks for it again.
struct ScheduledCompilation {
    std::string sourceUrl;
    std::uint32_t lineOffset = 0;
    std::uint32_t columnOffset = 0;
    std::string source; // emptied once published; the script then holds the text
    // Set before the entry is shared and not changed afterwards, so each repeated request gets
    // this same completion and prepare can read it after releasing the lock.
    std::shared_ptr<PrepareScriptCompletion> completion;
    PreparedScript script;

    // Called under the lane's mutex, because publishing sets the script and empties the source in
    // one locked step. Position and URL count as well as text: the same text at line offset 0 and
    // at line offset 10 is two requests. The long text comparison comes last, so cheaper
    // differences settle it first.
    [[nodiscard]] bool matches(const PrepareScriptRequest& request) const {
        const std::string_view text = script ? std::string_view(script.data()->source) : std::string_view(source);
        return lineOffset == request.lineOffset && columnOffset == request.columnOffset &&
               sourceUrl == request.sourceUrl && text == request.source;
    }
};

struct CompilationJob {
    // Shared with the table, so the compilation stays alive for the thread even if prepare hands
    // the script out and erases the entry meanwhile.
    std::shared_ptr<ScheduledCompilation> compilation;
    std::promise<ScriptCompilationOutcome> promise;
};

// The compiled-code cache the realms of the runtime share, when it has one: a script prepared
// before (or evaluated by a realm) under the same identity is taken from it instead of compiled.
class PreparationCodeCache {
public:
    explicit PreparationCodeCache(std::unique_ptr<v8_engine::V8CodeCache> cache) : cache_(std::move(cache)) {}

    [[nodiscard]] std::optional<v8_engine::V8CodeCache::Identity> identity(const PreparedScriptData& data) const {
        // Without a cache there is no identity. lookup and publish dereference cache_ without a
        // test, so they may be called only with an identity obtained here.
        if (!cache_)
            return std::nullopt;
        try {
            // The identity holds the engine's flags, which are set when it starts: asked before, it
            // would name every entry with the defaults and never match a realm's name for the script.
            (void)v8_engine::sharedPlatform();
            return cache_->identity(data.source, data.sourceUrl, data.lineOffset, data.columnOffset);
        } catch (const std::exception&) {
            // A failure here costs only the cache: the caller compiles as if none were configured.
            return std::nullopt;
        }
    }
    struct Found {
        std::vector<std::uint8_t> bytes; // empty on a miss
        bool afterFirstUse = false;
    };
    // Any thread; a damaged entry is a miss.
    [[nodiscard]] Found lookup(const v8_engine::V8CodeCache::Identity& identity) const {
        // prepare may run on several threads beside the compilation thread, so the mutex lets one
        // lookup or publication at a time reach the cache. Forming an identity takes no lock.
        const std::lock_guard lock(mutex_);
        try {
            auto found = cache_->lookup(identity);
            if (found.status != v8_engine::V8CodeCache::LookupStatus::Hit)
                return {};
            return {std::move(found.bytes), found.afterFirstUse};
        } catch (const std::exception&) {
            return {};
        }
    }
    void publish(v8_engine::V8CodeCache::Identity identity, const std::vector<std::byte>& bytes) const {
        const std::lock_guard lock(mutex_);
        try {
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
            cache_->publish(std::move(identity), std::vector<std::uint8_t>(begin, begin + bytes.size()));
        } catch (const std::exception&) {
            // The cache only saves time; the prepared script stands without it.
        }
    }

private:
    std::unique_ptr<v8_engine::V8CodeCache> cache_;
    mutable std::mutex mutex_;
};

// Takes the code from the cache or compiles it, and returns data that holds either bytes or an
// error message. The strings come by value: prepare moves its request in, while the compilation
// thread passes a copy, since matches still compares the pending text during the compilation.
std::shared_ptr<PreparedScriptData> compilePrepared(const PreparationCodeCache* cache, std::string source,
                                                    std::string sourceUrl, std::uint32_t lineOffset,
                                                    std::uint32_t columnOffset) {
    auto data = std::make_shared<PreparedScriptData>();
    data->sourceUrl = std::move(sourceUrl);
    data->lineOffset = lineOffset;
    data->columnOffset = columnOffset;
    data->source = std::move(source);
    // Formed from the filled data, so the source, URL and offsets must be set first. An empty
    // identity, whether from a missing cache or a failure, skips both the lookup and the
    // publication below.
    const auto identity = cache ? cache->identity(*data) : std::nullopt;
    if (identity) {
        auto cached = cache->lookup(*identity);
        if (!cached.bytes.empty()) {
            const auto* begin = reinterpret_cast<const std::byte*>(cached.bytes.data());
            data->bytecode.assign(begin, begin + cached.bytes.size());
            data->fromCodeCache = true;
            // Kept with the bytes because evaluatePrepared passes both flags on to the runtime
            // along with the code.
            data->codeCacheAfterFirstUse = cached.afterFirstUse;
            return data;
        }
    }
    v8_engine::V8JsiRuntime::PreparationOutput output = v8_engine::V8JsiRuntime::compileForPreparation(
        data->source, data->sourceUrl, data->lineOffset, data->columnOffset);
    data->bytecode = std::move(output.bytes);
    data->errorMessage = std::move(output.errorMessage);
    data->errorLine = output.errorLine;
    data->errorColumn = output.errorColumn;
    // A script that failed to compile is not stored, so it is compiled again at the next request.
    // The identity is set only when cache is not null, which makes the call below valid.
    if (identity && data->errorMessage.empty())
        cache->publish(*identity, data->bytecode);
    return data;
}

// The given outcome applies only if the script carries no error; otherwise the answer is
// CompileFailed, even for a script taken from the table. The error is read before the script is
// moved into the result.
PrepareScriptResult answerFor(PreparedScript script, PrepareScriptOutcome success) {
    PrepareScriptResult result;
    result.outcome = static_cast<std::uint32_t>(script.data()->errorMessage.empty() ? success
                                                                                    : PrepareScriptOutcome::CompileFailed);
    result.script = std::move(script);
    return result;
}

} // namespace

// The compilation thread: started by the first scheduled request, stopped and joined with the back
// end. Jobs still queued then are dropped, which leaves their completions holding a broken promise.
struct EngineBackend::Impl {
    std::unique_ptr<PreparationCodeCache> codeCache;
    // Unset means that prepare compiles on the calling thread whatever the length. Zero sends each
    // request that is not already in the table to the compilation thread.
    std::optional<std::size_t> backgroundBytes;
    std::mutex mutex;
    // The _any form is needed for the wait that takes a stop token: a stop request then wakes the
    // thread without a separate notification.
    std::condition_variable_any wake;
    std::list<std::shared_ptr<ScheduledCompilation>> compilations;
    std::deque<CompilationJob> jobs;
    std::jthread worker;

    ~Impl() {
        // The thread uses the mutex, the queue and the code cache, so it must end before they are
        // destroyed. A stop is noticed only at the wait, so a compilation already running finishes
        // first and the destructor waits for it.
        if (worker.joinable()) {
            worker.request_stop();
            worker.join();
        }
    }

    void run(const std::stop_token& stop) {
        for (;;) {
            CompilationJob job;
            {
                std::unique_lock lock(mutex);
                // The wait returns true when jobs are queued even if a stop was requested, so the
                // stop is tested separately; otherwise the thread would work through the whole
                // queue before ending.
                if (!wake.wait(lock, stop, [&] { return !jobs.empty(); }) || stop.stop_requested())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            ScheduledCompilation& compilation = *job.compilation;
            try {
                // Only this thread changes the text, and only under the lock.
                auto data = compilePrepared(codeCache.get(), compilation.source, compilation.sourceUrl,
                                            compilation.lineOffset, compilation.columnOffset);
                {
                    const std::lock_guard lock(mutex);
                    compilation.script = PreparedScript(std::move(data));
                    // Swapping with an empty string gives the buffer back, which clear need not
                    // do. It happens under the same lock as setting the script, so matches sees
                    // either the pending text or the published one.
                    std::string().swap(compilation.source);
                }
                // Fulfilled after the script is in place and the lock is released, so a waiter
                // that repeats its request at once finds the script published.
                job.promise.set_value(ScriptCompilationOutcome::Published);
            } catch (...) {
                {
                    const std::lock_guard lock(mutex);
                    // The entry goes before the promise fails, so a waiter that asks again gets a
                    // fresh attempt instead of the failed completion.
                    compilations.remove(job.compilation);
                }
                job.promise.set_exception(std::current_exception());
            }
        }
    }
};

std::unique_ptr<EngineBackend> EngineBackend::create(const std::optional<ScriptCacheOptions>& /*cacheOptions*/,
                                                     const std::shared_ptr<const RuntimeServices>& services,
                                                     std::optional<std::size_t> backgroundCompilationBytes) {
    spdlog::info("V8 engine backend | v8={} origin={} identity={}", v8_engine::V8JsiRuntime::v8Version(),
                 "configured", v8_engine::engineBuildDigest());
    auto backend = std::make_unique<EngineBackend>();
    backend->impl_->backgroundBytes = backgroundCompilationBytes;
    // The cache is optional: without services or a directory, or when opening it fails, the back
    // end still prepares scripts and compiles each one. The subdirectory is the one
    // RealmEngine::create uses, so both sides find each other's entries.
    if (services && services->codeCacheDirectory) {
        try {
            backend->impl_->codeCache = std::make_unique<PreparationCodeCache>(std::make_unique<v8_engine::V8CodeCache>(
                *services->codeCacheDirectory / "v8-code-cache", services->codeCacheQuotas.maxEntryBytes,
                services->codeCacheQuotas.maxTotalBytes, services->shippedCodeCacheDirectory));
        } catch (const std::exception&) {
            spdlog::warn("V8 code cache unavailable | realm=preparation");
        }
    }
    return backend;
}

EngineBackend::EngineBackend() : impl_(std::make_unique<Impl>()) {}
EngineBackend::~EngineBackend() = default;

std::string EngineBackend::engineID() const {
    return "v8";
}

std::string EngineBackend::engineName() const {
    return "V8";
}

std::string EngineBackend::engineBuildIdentity() const {
    return "v8:" + std::string(v8_engine::engineBuildDigest());
}

PrepareScriptResult EngineBackend::prepare(PrepareScriptRequest request) const {
    if (impl_->backgroundBytes) {
        Impl& lane = *impl_;
        // Held from the search through the scheduling, so two threads with the same request cannot
        // both miss the table and queue it twice.
        std::unique_lock lock(lane.mutex);
        for (auto it = lane.compilations.begin(); it != lane.compilations.end(); ++it) {
            if (!(*it)->matches(request))
                continue;
            if (!(*it)->script) {
                PrepareScriptResult pending;
                pending.outcome = static_cast<std::uint32_t>(PrepareScriptOutcome::Scheduled);
                pending.completion = (*it)->completion;
                return pending;
            }
            // A published script is handed out once; the table keeps only what is still owed.
            PreparedScript script = std::move((*it)->script);
            lane.compilations.erase(it);
            lock.unlock();
            return answerFor(std::move(script), PrepareScriptOutcome::CacheHit);
        }
        // The limit is inclusive: with 1000, a source of 1000 bytes is scheduled and one of 999 is
        // compiled here. The size is read before the source is moved away below.
        if (request.source.size() >= *lane.backgroundBytes) {
            auto compilation = std::make_shared<ScheduledCompilation>();
            compilation->sourceUrl = std::move(request.sourceUrl);
            compilation->lineOffset = request.lineOffset;
            compilation->columnOffset = request.columnOffset;
            compilation->source = std::move(request.source);
            std::promise<ScriptCompilationOutcome> promise;
            compilation->completion = std::make_shared<PrepareScriptCompletion>(promise.get_future().share());
            // Tested under the lock, so only one thread is ever started. A new thread blocks on
            // the mutex in run until the job is queued.
            if (!lane.worker.joinable())
                lane.worker = std::jthread([&lane](const std::stop_token& stop) { lane.run(stop); });
            lane.compilations.push_back(compilation);
            lane.jobs.push_back({compilation, std::move(promise)});
            lock.unlock();
            // Notified after unlocking, so the woken thread need not wait for this one to release
            // the mutex.
            lane.wake.notify_one();
            PrepareScriptResult scheduled;
            scheduled.outcome = static_cast<std::uint32_t>(PrepareScriptOutcome::Scheduled);
            scheduled.completion = compilation->completion;
            return scheduled;
        }
    }
    // Reached without a background size or with a shorter source. The lane's lock is already
    // released, so callers can compile on their own threads at the same time.
    return answerFor(PreparedScript(compilePrepared(impl_->codeCache.get(), std::move(request.source),
                                                    std::move(request.sourceUrl), request.lineOffset,
                                                    request.columnOffset)),
                     PrepareScriptOutcome::Compiled);
}

BytecodeCacheIdentity EngineBackend::cacheIdentity(const PrepareScriptRequest& /*request*/) const {
    throw std::logic_error("The V8 engine lane has no bytecode cache identity");
}

facebook::jsi::Value evaluatePrepared(v8_engine::V8JsiRuntime& runtime, const PreparedScriptData& data) {
    if (!data.errorMessage.empty()) {
        throw std::runtime_error(data.errorMessage);
    }
    // V8's code cache bytes do not contain the script's text, so the source goes along with them,
    // under the same URL and offsets it was compiled with.
    return runtime.evaluatePreparedCode(data.source, data.bytecode, data.sourceUrl, data.lineOffset,
                                        data.columnOffset, data.fromCodeCache, data.codeCacheAfterFirstUse);
}

} // namespace tovarin::js_runtime::detail
