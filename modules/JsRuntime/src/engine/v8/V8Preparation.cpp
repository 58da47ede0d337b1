// Script preparation: compiling ahead of time in a temporary isolate on any thread, keeping only the
// engine's code cache, and evaluating those bytes later in a realm's runtime. Also the JSI
// preparation slots, which only prove that a source compiles.

#include "engine/v8/ForegroundPlatform.h"
#include "engine/v8/V8JsiRuntime.h"

#include <os/StackThread.h>

#include <memory>
#include <stdexcept>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

// Compiles a script in a short-lived isolate and returns either its code cache bytes or the error
// with its position. Those bytes later go, together with the source text, to evaluatePreparedCode,
// which runs the script in the runtime's own isolate and may queue it for a richer cache entry.
// Both sides build text and origin through the same two helpers, so they treat limits and offsets
// alike. The JSI pair at the end keeps no compiled code: it compiles once to report errors early
// and evaluates from the stored source.
constexpr std::string_view kInvalidSource = "Prepared script source is not valid UTF-8";

// Too long a text gives an empty handle before its size is narrowed to int. The caller decides
// what that means: an error for a source, a replacement for a URL.
v8::MaybeLocal<v8::String> boundedString(v8::Isolate* isolate, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(v8::String::kMaxLength)) {
        return {};
    }
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(text.size()));
}

// An origin as every preparation path builds it. A URL the engine cannot hold gives an empty
// resource name rather than a failure, so that only the source decides.
v8::ScriptOrigin preparedOrigin(v8::Isolate* isolate, const std::string& sourceUrl, std::uint32_t lineOffset,
                                std::uint32_t columnOffset) {
    v8::Local<v8::String> resourceName;
    // Going through c_str() ends the URL at its first NUL byte, even if the string is longer.
    if (!boundedString(isolate, std::string_view(sourceUrl.c_str())).ToLocal(&resourceName)) {
        resourceName = v8::String::Empty(isolate);
    }
    return v8::ScriptOrigin(isolate, resourceName, static_cast<int>(lineOffset), static_cast<int>(columnOffset));
}

// Leaves and disposes the temporary isolate on every path out of the compilation.
struct TemporaryIsolate {
    explicit TemporaryIsolate(v8::Isolate* created) : isolate(created) {}
    ~TemporaryIsolate() {
        // The platform lets go first, while the pointer still names a live isolate; Dispose frees
        // it.
        sharedPlatform()->detach(isolate);
        isolate->Dispose();
    }
    // A copy would dispose the same isolate a second time.
    TemporaryIsolate(const TemporaryIsolate&) = delete;
    TemporaryIsolate& operator=(const TemporaryIsolate&) = delete;
    v8::Isolate* isolate;
};

} // namespace

V8JsiRuntime::PreparationOutput V8JsiRuntime::compileForPreparation(std::string_view source,
                                                                   const std::string& sourceUrl,
                                                                   std::uint32_t lineOffset,
                                                                   std::uint32_t columnOffset) {
    // V8 needs its platform in place before an isolate is created, so this call comes first
    // although its result is ignored.
    sharedPlatform();
    const auto [stackLow, stackHigh] = os::currentThreadStackBounds();

    std::shared_ptr<v8::ArrayBuffer::Allocator> allocator(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator_shared = allocator;
    TemporaryIsolate temporary(v8::Isolate::New(params));
    v8::Isolate* isolate = temporary.isolate;
    // The stack grows downwards, so a limit at the midpoint leaves the engine the upper half:
    // bounds 1000 and 9000 give 5000. Deeply nested source then hits the engine's limit before the
    // thread's real stack runs out.
    isolate->SetStackLimit(stackLow + (stackHigh - stackLow) / 2);
    // The cached top level and eager functions keep their source positions: a realm that formats a
    // stack through them (each console call does) would otherwise parse the whole script again.
    v8::CpuProfiler::UseDetailedSourcePositionsForProfiling(isolate);

    // Declared outside the block below because it must outlive the engine scopes. Those scopes
    // have to close before `temporary` disposes the isolate, on a throw as well, and the output
    // carries plain bytes and text, no handles.
    PreparationOutput output;
    {
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope handles(isolate);
        const v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope contextScope(context);
        v8::TryCatch tryCatch(isolate);

        v8::ScriptOrigin origin = preparedOrigin(isolate, sourceUrl, lineOffset, columnOffset);
        v8::Local<v8::String> text;
        // Failures take two routes: a source the engine cannot hold, or a cache it cannot create,
        // throws, while a script that does not compile returns normally with errorMessage set.
        if (!boundedString(isolate, source).ToLocal(&text)) {
            throw std::runtime_error(std::string(kInvalidSource));
        }
        v8::ScriptCompiler::Source compilerSource(text, origin);
        v8::Local<v8::Script> script;
        if (v8::ScriptCompiler::Compile(context, &compilerSource).ToLocal(&script)) {
            std::unique_ptr<v8::ScriptCompiler::CachedData> cache(
                v8::ScriptCompiler::CreateCodeCache(script->GetUnboundScript()));
            if (!cache || cache->data == nullptr || cache->length < 1) {
                throw std::runtime_error("Prepared script code cache could not be created");
            }
            // The cache object is owned here and dies with this branch, so its bytes are copied
            // out.
            const auto* begin = reinterpret_cast<const std::byte*>(cache->data);
            output.bytes.assign(begin, begin + cache->length);
        } else {
            // errorMessage ends up non-empty on this route, even when nothing was caught or the
            // exception converts to empty text.
            output.errorMessage = tryCatch.HasCaught() ? toStdString(isolate, tryCatch.Exception()) : std::string();
            if (output.errorMessage.empty()) {
                output.errorMessage = "SyntaxError";
            }
            const v8::Local<v8::Message> message = tryCatch.Message();
            if (!message.IsEmpty()) {
                // Engine lines count from 1, which leaves 0 free to mean that the line is unknown.
                const int lineNumber = message->GetLineNumber(context).FromMaybe(0);
                output.errorLine = lineNumber > 0 ? static_cast<std::uint32_t>(lineNumber) : 0;
                const int startColumn = message->GetStartColumn(context).FromMaybe(-1);
                // Engine columns count from 0 and the output from 1: start column 4 is reported as
                // 5, and an unknown column (-1) as 1.
                output.errorColumn = startColumn >= 0 ? static_cast<std::uint32_t>(startColumn) + 1 : 1;
            }
        }
    }
    return output;
}

jsi::Value V8JsiRuntime::evaluatePreparedCode(std::string_view source, std::span<const std::byte> bytes,
                                              const std::string& sourceUrl, std::uint32_t lineOffset,
                                              std::uint32_t columnOffset, bool compileOnRejection,
                                              bool cachedAfterFirstUse) {
    // Drops the location left by an earlier exception, so it cannot be taken for one raised by
    // this evaluation.
    lastExceptionLocation_.reset();
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    const v8::Local<v8::Context> ctx = context();

    v8::ScriptOrigin origin = preparedOrigin(isolate_, sourceUrl, lineOffset, columnOffset);
    v8::Local<v8::String> text;
    if (!boundedString(isolate_, source).ToLocal(&text)) {
        throw jsi::JSINativeException(std::string(kInvalidSource));
    }
    // Read in place: the prepared data outlives this call.
    auto* cached = new v8::ScriptCompiler::CachedData(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                      static_cast<int>(bytes.size()),
                                                      v8::ScriptCompiler::CachedData::BufferNotOwned);
    // The source object takes ownership of `cached` and deletes it, while BufferNotOwned leaves
    // the bytes themselves with the caller.
    v8::ScriptCompiler::Source compilerSource(text, origin, cached);
    v8::Local<v8::Script> script;
    if (!v8::ScriptCompiler::Compile(ctx, &compilerSource, v8::ScriptCompiler::kConsumeCodeCache)
             .ToLocal(&script)) {
        // The code below uses `script` without another check, so this path relies on
        // throwPendingJsError not returning.
        throwPendingJsError(tryCatch);
    }
    // Rejection is not a compile failure: the engine still reports success and only sets this
    // flag, for instance when the cache came from a different source length or engine version. It
    // therefore needs its own check.
    if (compilerSource.GetCachedData()->rejected) {
        if (!compileOnRejection)
            throw jsi::JSINativeException("Prepared script code cache was rejected");
        // A new source object without cached data, so this attempt depends on the text alone; the
        // shared origin keeps error positions the same.
        v8::ScriptCompiler::Source plainSource(text, origin);
        if (!v8::ScriptCompiler::Compile(ctx, &plainSource).ToLocal(&script)) {
            throwPendingJsError(tryCatch);
        }
    }
    v8::Local<v8::Value> result;
    if (!script->Run(ctx).ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    // The prepared entry holds the top level and eager functions only: without this each start
    // compiles the functions its first frame calls again. Same identity as the preparation's.
    if (codeCache_ != nullptr && !codeCacheRewritten_ && !cachedAfterFirstUse) {
        try {
            // The global handle keeps the compiled script alive after this call's handle scope
            // closes.
            codeCacheRewrites_.push_back(
                CodeCacheRewrite{codeCache_->identity(source, sourceUrl, lineOffset, columnOffset),
                                 v8::Global<v8::UnboundScript>(isolate_, script->GetUnboundScript())});
        } catch (...) {
            // Only a later start's time depends on it.
        }
    }
    return completeAtBoundary(result);
}

// Compiles only to surface errors now. The unbound script is dropped on return, and the result
// holds its own copies of source and URL, so the buffer need not outlive the call. A null buffer
// counts as an empty source.
std::shared_ptr<const jsi::PreparedJavaScript>
V8JsiRuntime::prepareJavaScript(const std::shared_ptr<const jsi::Buffer>& buffer, std::string sourceURL) {
    auto prepared = std::make_shared<V8Prepared>();
    if (buffer) {
        prepared->source.assign(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    }
    prepared->sourceUrl = std::move(sourceURL);

    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    v8::ScriptOrigin origin = preparedOrigin(isolate_, prepared->sourceUrl, 0, 0);
    v8::Local<v8::String> text;
    if (!boundedString(isolate_, prepared->source).ToLocal(&text)) {
        throw jsi::JSINativeException(std::string(kInvalidSource));
    }
    v8::ScriptCompiler::Source compilerSource(text, origin);
    v8::Local<v8::UnboundScript> unbound;
    if (!v8::ScriptCompiler::CompileUnboundScript(isolate_, &compilerSource).ToLocal(&unbound)) {
        throwPendingJsError(tryCatch);
    }
    return prepared;
}

jsi::Value V8JsiRuntime::evaluatePreparedJavaScript(const std::shared_ptr<const jsi::PreparedJavaScript>& js) {
    // A null pointer casts to null too, so a missing preparation and one from another engine end
    // in the same exception.
    const auto* prepared = dynamic_cast<const V8Prepared*>(js.get());
    if (prepared == nullptr) {
        throw jsi::JSINativeException("Prepared script was not made by this engine");
    }
    return evaluateSource(prepared->source, prepared->sourceUrl, 0, 0);
}

} // namespace tovarin::js_runtime::v8_engine
