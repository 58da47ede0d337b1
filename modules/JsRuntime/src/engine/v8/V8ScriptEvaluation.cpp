// Script evaluation. Compilation does not count against the execution deadline: its time is
// credited back before the script runs.

#include "engine/v8/V8JsiRuntime.h"

#include "engine/EmbeddedSource.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

// These limits apply to runClassicScript and compileFunction; evaluateSource does not test them.
// Sizes are counted in bytes and compared with `>`, so a value equal to the limit passes: a URL of
// 8192 bytes is accepted and one of 8193 raises a RangeError.
constexpr std::size_t kMaxHtmlScriptUrlBytes = 8192;
constexpr std::size_t kMaxHtmlParameters = 32;
constexpr std::size_t kMaxHtmlScopes = 16;
constexpr std::size_t kMaxHtmlNameBytes = 128;
// The largest 32-bit signed int, so the line number survives the cast to int that compileFunction
// makes for the script origin.
constexpr std::uint32_t kMaxHtmlLine = 2147483647;

bool isIdentifierStart(char c) {
    return c == '$' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Digits are allowed from the second character on: "on2" passes, "2on" and "a-b" do not. Bytes
// beyond ASCII fall outside every range and are refused, whether char is signed or not.
bool isAsciiIdentifier(std::string_view name) {
    if (name.empty() || !isIdentifierStart(name.front())) {
        return false;
    }
    for (const char c : name.substr(1)) {
        if (!isIdentifierStart(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The engine reads built-in ASCII text where it lies instead of keeping a copy on its heap (two
// bytes a character once any character is beyond Latin-1).
class EmbeddedOneByteText final : public v8::String::ExternalOneByteStringResource {
public:
    explicit EmbeddedOneByteText(std::string_view text) : text_(text) {}
    const char* data() const override { return text_.data(); }
    size_t length() const override { return text_.size(); }
    // One resource serves every string over the same text and is kept for the life of the
    // process, as the text is: an engine that is never torn down (a process ending through exit)
    // then leaves nothing behind.
    void Dispose() override {}

private:
    // A view, not a copy: the engine may read these characters as long as any string over them
    // lives, so the text has to stay in place until the process ends.
    std::string_view text_;
};

// Finds or makes the resource for a text. The key is the address and the length, not the content,
// so equal texts stored in two places get two resources. Only text that stays in memory for the
// whole process may be passed.
EmbeddedOneByteText* embeddedText(std::string_view text) {
    // The map is shared by the whole process, so runtimes on different threads may get here at the
    // same time.
    static std::mutex mutex;
    static auto* const kept =
        new std::map<std::pair<const char*, std::size_t>, std::unique_ptr<EmbeddedOneByteText>>();
    const std::lock_guard<std::mutex> lock(mutex);
    // A text seen for the first time gets an empty slot, filled just below. The resource sits
    // behind a unique_ptr, so the returned pointer stays valid as the map grows.
    auto& slot = (*kept)[{text.data(), text.size()}];
    if (slot == nullptr) {
        slot = std::make_unique<EmbeddedOneByteText>(text);
    }
    return slot.get();
}

bool isAscii(std::string_view text) {
    // The cast matters where char is signed: byte 0xC3 would be negative there and pass as less
    // than 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Returns an empty handle when the text is too long or the engine cannot make the string, and
// callers must test for it. The length test comes first, which also makes the later cast to int
// fit.
v8::MaybeLocal<v8::String> newSourceString(v8::Isolate* isolate, std::string_view text,
                                           bool embedded = false) {
    if (text.size() > static_cast<std::size_t>(v8::String::kMaxLength)) {
        return {};
    }
    // External one-byte text is read as Latin-1, so UTF-8 beyond ASCII cannot go this way: the
    // bytes C3 A9 would become two characters instead of one. Such text is decoded into a string
    // on the engine's heap, even when embedded.
    if (embedded && isAscii(text)) {
        return v8::String::NewExternalOneByte(isolate, embeddedText(text));
    }
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(text.size()));
}

} // namespace

// Compiles from a cache entry where there is a usable one and from source otherwise, runs the
// script, then stores or queues a new entry. A script that fails to compile or throws leaves
// before anything is stored.
jsi::Value V8JsiRuntime::evaluateSource(std::string_view source, const std::string& url, std::uint32_t line,
                                        std::uint32_t column, bool embedded, std::string_view sourceSha256) {
    lastExceptionLocation_.reset();
    // Taken before the scope opens, so string conversion and the cache lookup are credited back
    // along with the compilation.
    const auto t0 = std::chrono::steady_clock::now();
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    const v8::Local<v8::Context> ctx = context();

    v8::Local<v8::String> resourceName;
    v8::Local<v8::String> text;
    if (!newSourceString(isolate_, url).ToLocal(&resourceName) ||
        !newSourceString(isolate_, source, embedded).ToLocal(&text)) {
        creditExecutionDeadline(t0);
        throw jsi::JSINativeException("Script source could not be converted to a V8 string");
    }
    v8::ScriptOrigin origin(isolate_, resourceName, static_cast<int>(line), static_cast<int>(column));

    // Cache problems only change the outcome word; they never fail the evaluation.
    const char* outcome = "miss";
    double compileMs = 0.0;
    double createMs = 0.0;
    std::uint64_t bytes = 0;
    // Stays empty without a cache or when the lookup throws. The later cache steps test it, so an
    // empty identity switches all of them off.
    std::optional<V8CodeCache::Identity> identity;
    V8CodeCache::LookupResult lookup;
    if (codeCache_ != nullptr) {
        try {
            identity = codeCache_->identity(source, url, line, column, sourceSha256);
            lookup = codeCache_->lookup(*identity);
            if (lookup.status == V8CodeCache::LookupStatus::Error) {
                outcome = "error";
            }
        } catch (...) {
            outcome = "error";
            // The identity may already be set when the lookup is what threw. Clearing it keeps
            // this evaluation from storing or queueing an entry. A lookup that merely reports
            // Error keeps its identity, and a new entry is published after the run.
            identity.reset();
            lookup = {};
        }
    }
    // Captures by reference, so each exit logs the values as they stand then: after a failed
    // compilation or run, createMs is still 0.
    const auto logCacheLine = [&] {
        spdlog::info(
            "v8 code cache | realm={} | url={} | outcome={} | compileMs={:.2f} | createMs={:.2f} | bytes={}",
            name_, url, outcome, compileMs, createMs, bytes);
    };

    // Starts the compile time shown in the log; the deadline credit runs from t0 instead.
    const auto t1 = std::chrono::steady_clock::now();
    v8::Local<v8::Script> script;
    bool compiled = false;
    bool compileWithoutCache = true;
    if (identity && lookup.status == V8CodeCache::LookupStatus::Hit) {
        bytes = lookup.bytes.size();
        // The engine reads the entry in place; `lookup` outlives the compilation.
        auto* cached = new v8::ScriptCompiler::CachedData(lookup.bytes.data(), static_cast<int>(lookup.bytes.size()),
                                                          v8::ScriptCompiler::CachedData::BufferNotOwned);
        v8::ScriptCompiler::Source cachedSource(text, origin, cached); // owns `cached`
        compiled = v8::ScriptCompiler::Compile(ctx, &cachedSource, v8::ScriptCompiler::kConsumeCodeCache)
                       .ToLocal(&script);
        // The failed attempt may have left an exception behind. It is cleared so that the plain
        // compilation below starts afresh and any error reported is its own. The entry is erased
        // so that it is not tried again.
        if (!compiled) {
            tryCatch.Reset();
            outcome = "error";
            codeCache_->erase(*identity);
        } else {
            compileWithoutCache = false;
            // When the engine rejects the cached data it compiles from the source in the same
            // call, so the script is usable and no second compilation is needed. The "rejected"
            // outcome leads to a new entry being published after the run.
            if (cachedSource.GetCachedData()->rejected) {
                outcome = "rejected";
                codeCache_->erase(*identity);
            } else {
                outcome = lookup.shipped ? "shipped" : "accepted";
            }
        }
    }
    if (compileWithoutCache) {
        v8::ScriptCompiler::Source plainSource(text, origin);
        compiled = v8::ScriptCompiler::Compile(ctx, &plainSource).ToLocal(&script);
    }
    compileMs = millisecondsSince(t1);
    // Credited before the result is tested, so a failed compilation is credited too. The run that
    // follows counts against the deadline.
    creditExecutionDeadline(t0);
    if (!compiled) {
        logCacheLine();
        throwPendingJsError(tryCatch);
    }

    v8::Local<v8::Value> result;
    if (!script->Run(ctx).ToLocal(&result)) {
        logCacheLine();
        throwPendingJsError(tryCatch);
    }

    // The entry taken now holds the top level only: written again once the page has been used. A
    // shipped entry is written into the user's cache then too, so that it fills as without one.
    const bool accepted = std::string_view(outcome) == "accepted" || std::string_view(outcome) == "shipped";
    // Queued for writeCodeCacheAfterFirstUse until that has run once. Only an entry accepted from
    // the cache and already written after first use is left out: a shipped entry is queued even
    // with afterFirstUse set, and so is a miss that is published below.
    if (codeCache_ != nullptr && identity && !codeCacheRewritten_ &&
        !(std::string_view(outcome) == "accepted" && lookup.afterFirstUse)) {
        // The Global keeps the script alive after this scope closes. The identity is copied, as
        // the publishing step below still needs it.
        codeCacheRewrites_.push_back(
            CodeCacheRewrite{*identity, v8::Global<v8::UnboundScript>(isolate_, script->GetUnboundScript())});
    }
    // Reached on a miss, a rejection or an error that kept its identity. The script has already
    // run by now, so a failure here changes the logged outcome and not the result.
    if (!accepted && codeCache_ != nullptr && identity) {
        const auto t2 = std::chrono::steady_clock::now();
        try {
            // CreateCodeCache hands ownership of the data to the caller. It is freed at the end of
            // this block, which is why publish gets its own copy of the bytes.
            std::unique_ptr<v8::ScriptCompiler::CachedData> data(
                v8::ScriptCompiler::CreateCodeCache(script->GetUnboundScript()));
            if (data && data->data != nullptr && data->length > 0) {
                bytes = static_cast<std::uint64_t>(data->length);
                codeCache_->publish(*identity, std::vector<std::uint8_t>(data->data, data->data + data->length));
            } else {
                outcome = "error";
            }
        } catch (...) {
            outcome = "error";
        }
        createMs = millisecondsSince(t2);
        // Making the entry happens after the run, but it is not script time either, so it is
        // credited from its own start.
        creditExecutionDeadline(t2);
    }
    logCacheLine();
    return completeAtBoundary(result);
}

// Does its work once: the queue is taken over and the flag stops evaluateSource from adding to it
// again. Functions are compiled lazily, so an entry made now also holds those that have been
// called since the top level ran. Returns how many entries were handed to the cache.
std::size_t V8JsiRuntime::writeCodeCacheAfterFirstUse() {
    std::vector<CodeCacheRewrite> rewrites = std::move(codeCacheRewrites_);
    // A moved-from vector is valid but its content is unspecified; clearing makes it surely empty.
    codeCacheRewrites_.clear();
    // Set before the early return, so that queueing ends even when there was nothing to write.
    codeCacheRewritten_ = true;
    if (codeCache_ == nullptr || rewrites.empty()) {
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    V8Scope scope(*this);
    std::size_t queued = 0;
    std::uint64_t bytes = 0;
    for (CodeCacheRewrite& rewrite : rewrites) {
        // Each entry has its own try block, so one that fails does not stop the rest.
        try {
            std::unique_ptr<v8::ScriptCompiler::CachedData> data(
                v8::ScriptCompiler::CreateCodeCache(rewrite.script.Get(isolate_)));
            if (data && data->data != nullptr && data->length > 0) {
                bytes += static_cast<std::uint64_t>(data->length);
                codeCache_->publish(std::move(rewrite.identity),
                                    std::vector<std::uint8_t>(data->data, data->data + data->length), true);
                ++queued;
            }
        } catch (...) {
            // Dropped: the entry already stored stays valid.
        }
        rewrite.script.Reset();
    }
    spdlog::info("v8 code cache after first use | realm={} | entries={} | bytes={} | createMs={:.2f}", name_, queued,
                 bytes, millisecondsSince(t0));
    return queued;
}

jsi::Value V8JsiRuntime::evaluateJavaScriptWithOrigin(std::string_view source, const std::string& url,
                                                      std::uint32_t line, std::uint32_t column) {
    return evaluateSource(source, url, line, column);
}

jsi::Value V8JsiRuntime::evaluateJavaScript(const std::shared_ptr<const jsi::Buffer>& buffer,
                                            const std::string& sourceURL) {
    if (!buffer) {
        throw jsi::JSINativeException("Script source could not be converted to a V8 string");
    }
    const std::string_view source(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    // Only an EmbeddedSource may be read in place, since embeddedText keeps its address for the
    // life of the process. The text of any other buffer is copied into the engine and the buffer
    // may go after the call.
    const auto* embedded = dynamic_cast<const detail::EmbeddedSource*>(buffer.get());
    return evaluateSource(source, sourceURL, 0, 0, embedded != nullptr,
                          embedded != nullptr ? embedded->sha256() : std::string_view());
}

// Runs a script without the code cache and without crediting the deadline. The optional `compiled`
// tells the caller where a throw came from: false means the URL limit, the strings or the
// compilation, true means the script itself threw.
jsi::Value V8JsiRuntime::runClassicScript(std::string_view source, const std::string& url, bool* compiled) {
    if (compiled != nullptr) {
        *compiled = false;
    }
    lastExceptionLocation_.reset();
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    if (url.size() > kMaxHtmlScriptUrlBytes) {
        throw jsi::JSError::createRangeError(*this, "HTML script URL exceeds limit");
    }
    const v8::Local<v8::Context> ctx = context();
    v8::Local<v8::String> resourceName;
    v8::Local<v8::String> text;
    if (!newSourceString(isolate_, url).ToLocal(&resourceName) ||
        !newSourceString(isolate_, source).ToLocal(&text)) {
        throwEmptyResultFailure(tryCatch, "HTML script string allocation failed");
    }
    v8::ScriptOrigin origin(isolate_, resourceName);
    v8::ScriptCompiler::Source compilerSource(text, origin);
    v8::Local<v8::Script> script;
    if (!v8::ScriptCompiler::Compile(ctx, &compilerSource).ToLocal(&script)) {
        throwHtmlCompilationError(tryCatch, url);
    }
    // Set before the run, so it stays true when the script throws.
    if (compiled != nullptr) {
        *compiled = true;
    }
    v8::Local<v8::Value> result;
    if (!script->Run(ctx).ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    return completeAtBoundary(result);
}

// Compiles a body into a function with the given parameters, without calling it. The scopes act
// like nested `with` objects: a free name in the body is looked up in them before the global
// object, starting with the last one.
jsi::Value V8JsiRuntime::compileFunction(std::string_view body, std::span<const std::string> parameterNames,
                                         std::span<const jsi::Value> scopes, const std::string& url,
                                         std::uint32_t line, std::string_view name) {
    lastExceptionLocation_.reset();
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);

    // Every limit is tested before anything is compiled.
    if (parameterNames.size() > kMaxHtmlParameters || scopes.size() > kMaxHtmlScopes ||
        url.size() > kMaxHtmlScriptUrlBytes || name.size() > kMaxHtmlNameBytes || line > kMaxHtmlLine) {
        throw jsi::JSError::createRangeError(*this, "HTML script metadata exceeds limit");
    }
    // An empty name means the function gets none; it passes here and SetName is skipped below.
    if (!name.empty() && !isAsciiIdentifier(name)) {
        throw jsi::JSError::createTypeError(*this, "Invalid HTML function name");
    }
    constexpr std::string_view kAllocationLabel = "HTML script string allocation failed";
    std::vector<v8::Local<v8::String>> parameters;
    parameters.reserve(parameterNames.size());
    // Only the length of a parameter is tested here. One that is not an identifier, such as "a-b",
    // makes CompileFunction return nothing.
    for (const std::string& parameter : parameterNames) {
        if (parameter.size() > kMaxHtmlNameBytes) {
            throw jsi::JSError::createRangeError(*this, "HTML script parameter exceeds limit");
        }
        v8::Local<v8::String> text;
        if (!newSourceString(isolate_, parameter).ToLocal(&text)) {
            throwEmptyResultFailure(tryCatch, kAllocationLabel);
        }
        parameters.push_back(text);
    }
    std::vector<v8::Local<v8::Object>> extensions;
    extensions.reserve(scopes.size());
    for (const jsi::Value& scopeValue : scopes) {
        // As<v8::Object>() only casts, so the kind has to be tested before it.
        if (!scopeValue.isObject()) {
            throw jsi::JSError::createTypeError(*this, "HTML script scope must be an object");
        }
        extensions.push_back(toV8(scopeValue).As<v8::Object>());
    }

    const v8::Local<v8::Context> ctx = context();
    v8::Local<v8::String> resourceName;
    if (!newSourceString(isolate_, url).ToLocal(&resourceName)) {
        throwEmptyResultFailure(tryCatch, kAllocationLabel);
    }
    v8::ScriptOrigin origin(isolate_, resourceName, static_cast<int>(line), 0);
    v8::Local<v8::String> text;
    if (!newSourceString(isolate_, body).ToLocal(&text)) {
        throwEmptyResultFailure(tryCatch, kAllocationLabel);
    }
    v8::ScriptCompiler::Source compilerSource(text, origin);
    v8::Local<v8::Function> function;
    if (!v8::ScriptCompiler::CompileFunction(ctx, &compilerSource, parameters.size(), parameters.data(),
                                             extensions.size(), extensions.data())
             .ToLocal(&function)) {
        // An empty result has two causes. With an exception or a termination it is a compilation
        // error in the body; with neither, the engine refused the parameters or scopes before
        // parsing and left no exception to pass on, so one is made here.
        if (tryCatch.HasCaught() || tryCatch.HasTerminated()) {
            throwHtmlCompilationError(tryCatch, url);
        }
        throw jsi::JSError::createTypeError(*this, "Invalid HTML function parameters or scopes");
    }
    if (!name.empty()) {
        v8::Local<v8::String> functionName;
        if (!newSourceString(isolate_, name).ToLocal(&functionName)) {
            throwEmptyResultFailure(tryCatch, kAllocationLabel);
        }
        function->SetName(functionName);
    }
    return completeAtBoundary(function);
}

} // namespace tovarin::js_runtime::v8_engine
