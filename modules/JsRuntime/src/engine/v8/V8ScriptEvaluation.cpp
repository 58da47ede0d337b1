// Script evaluation. Compilation does not count against the execution deadline: its time is
// credited back before the script runs.

#include "engine/v8/V8JsiRuntime.h"

#include <spdlog/spdlog.h>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

constexpr std::size_t kMaxHtmlScriptUrlBytes = 8192;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

v8::MaybeLocal<v8::String> newSourceString(v8::Isolate* isolate, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(v8::String::kMaxLength)) {
        return {};
    }
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(text.size()));
}

} // namespace

jsi::Value V8JsiRuntime::evaluateSource(std::string_view source, const std::string& url, std::uint32_t line,
                                        std::uint32_t column) {
    lastExceptionLocation_.reset();
    const auto t0 = std::chrono::steady_clock::now();
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    const v8::Local<v8::Context> ctx = context();

    v8::Local<v8::String> resourceName;
    v8::Local<v8::String> text;
    if (!newSourceString(isolate_, url).ToLocal(&resourceName) ||
        !newSourceString(isolate_, source).ToLocal(&text)) {
        creditExecutionDeadline(t0);
        throw jsi::JSINativeException("Script source could not be converted to a V8 string");
    }
    v8::ScriptOrigin origin(isolate_, resourceName, static_cast<int>(line), static_cast<int>(column));

    // FIXME: the compiled-code cache joins here (lookup before compiling, consume or erase, publish
    // after the run); until then every evaluation is a miss.
    const char* outcome = "miss";
    const double createMs = 0.0;
    const std::uint64_t bytes = 0;
    const auto logCacheLine = [&](double compileMs) {
        spdlog::info(
            "v8 code cache | realm={} | url={} | outcome={} | compileMs={:.2f} | createMs={:.2f} | bytes={}",
            name_, url, outcome, compileMs, createMs, bytes);
    };

    const auto t1 = std::chrono::steady_clock::now();
    v8::ScriptCompiler::Source compilerSource(text, origin);
    v8::Local<v8::Script> script;
    const bool compiled = v8::ScriptCompiler::Compile(ctx, &compilerSource).ToLocal(&script);
    const double compileMs = millisecondsSince(t1);
    creditExecutionDeadline(t0);
    if (!compiled) {
        logCacheLine(compileMs);
        throwPendingJsError(tryCatch);
    }

    v8::Local<v8::Value> result;
    if (!script->Run(ctx).ToLocal(&result)) {
        logCacheLine(compileMs);
        throwPendingJsError(tryCatch);
    }
    logCacheLine(compileMs);
    throwIfTerminationPendingAtBoundary();
    maybeFireHeapTripwire();
    return toJsi(result);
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
    return evaluateSource(source, sourceURL, 0, 0);
}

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
    if (compiled != nullptr) {
        *compiled = true;
    }
    v8::Local<v8::Value> result;
    if (!script->Run(ctx).ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    throwIfTerminationPendingAtBoundary();
    maybeFireHeapTripwire();
    return toJsi(result);
}

} // namespace tovarin::js_runtime::v8_engine
