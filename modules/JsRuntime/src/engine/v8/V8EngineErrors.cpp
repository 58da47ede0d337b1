// Failures crossing between the engine and native code: caught script exceptions become JSI
// exceptions with their location remembered; native failures become script errors marked as host
// failures.

#include "engine/v8/V8JsiRuntime.h"

#include <algorithm>
#include <utility>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

// The length is passed explicitly, so the text needs no terminator. A failed conversion yields an
// empty string, so callers still raise their error, only without its message.
v8::Local<v8::String> errorString(v8::Isolate* isolate, std::string_view text) {
    v8::Local<v8::String> result;
    if (!v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
             .ToLocal(&result)) {
        return v8::String::Empty(isolate);
    }
    return result;
}

} // namespace

// Never returns normally: a termination becomes a JSINativeException, any other caught exception a
// JSError carrying the script's own value. The second condition covers a termination that this
// TryCatch did not see itself.
void V8JsiRuntime::throwPendingJsError(v8::TryCatch& tryCatch) {
    // An exhausted heap must not read as a deadline: the realm layer would take it for the watchdog's.
    if (tryCatch.HasTerminated() || (!tryCatch.HasCaught() && isolate_->IsExecutionTerminating())) {
        tryCatch.Reset();
        throw jsi::JSINativeException(std::string(terminationMessage()));
    }
    const v8::Local<v8::Value> exception = tryCatch.Exception();
    // Cleared first, so an exception without a usable position cannot report the location of an
    // earlier one.
    lastExceptionLocation_.reset();
    const v8::Local<v8::Message> message = tryCatch.Message();
    if (!message.IsEmpty()) {
        const v8::Local<v8::Context> ctx = context();
        const v8::Maybe<int> line = message->GetLineNumber(ctx);
        const v8::Maybe<int> column = message->GetStartColumn(ctx);
        if (line.IsJust() && column.IsJust() && line.FromJust() >= 1 && column.FromJust() >= 0) {
            const v8::Local<v8::Value> resource = message->GetScriptResourceName();
            ExceptionLocation location;
            if (!resource.IsEmpty() && resource->IsString()) {
                location.file = toStdString(isolate_, resource);
            }
            location.line = static_cast<std::uint64_t>(line.FromJust());
            location.column = static_cast<std::uint64_t>(column.FromJust()) + 1;
            lastExceptionLocation_ = std::move(location);
        }
    }
    // Reset drops the caught exception, so the value and its message have to be read before this.
    tryCatch.Reset();
    throw jsi::JSError(*this, toJsi(exception));
}

// For a V8 call that gave back an empty result; it always throws. The label is used only when
// neither an exception nor a termination explains the failure.
void V8JsiRuntime::throwEmptyResultFailure(v8::TryCatch& tryCatch, std::string_view label) {
    if (tryCatch.HasCaught() || tryCatch.HasTerminated()) {
        throwPendingJsError(tryCatch);
    }
    if (isolate_->IsExecutionTerminating()) {
        throw jsi::JSINativeException(std::string(terminationMessage()));
    }
    throw jsi::JSINativeException("V8 operation failed: " + std::string(label));
}

// Unlike throwEmptyResultFailure, this returns normally when nothing was caught.
void V8JsiRuntime::checkPending(v8::TryCatch& tryCatch) {
    if (tryCatch.HasCaught() || tryCatch.HasTerminated()) {
        throwPendingJsError(tryCatch);
    }
}

// Throws no C++ exception: the error is left pending in the isolate and the caller continues, so
// it should return to the engine without running more script. The private key marks the error for
// isHostFailure without showing among its ordinary properties.
void V8JsiRuntime::throwHostFailure(std::string_view message) {
    V8Scope scope(*this);
    const v8::Local<v8::Context> ctx = context();
    const v8::Local<v8::Value> error = v8::Exception::Error(errorString(isolate_, message));
    if (error->IsObject()) {
        // A failed mark leaves an unmarked Error; the failure itself still reaches script.
        (void)error.As<v8::Object>()->SetPrivate(ctx, v8::Local<v8::Private>::New(isolate_, hostFailureKey_),
                                                 v8::True(isolate_));
    }
    isolate_->ThrowException(error);
}

bool V8JsiRuntime::isHostFailure(const jsi::Value& value) const {
    if (!value.isObject()) {
        return false;
    }
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    if (local.IsEmpty() || !local->IsObject()) {
        return false;
    }
    // Keeps a failure of the check itself from escaping; such a value counts as unmarked.
    v8::TryCatch tryCatch(isolate_);
    return local.As<v8::Object>()
        ->HasPrivate(context(), v8::Local<v8::Private>::New(isolate_, hostFailureKey_))
        .FromMaybe(false);
}

// Hands the location over once: a second call gives nullopt until throwPendingJsError stores
// another.
std::optional<ExceptionLocation> V8JsiRuntime::takeExceptionLocation() noexcept {
    return std::exchange(lastExceptionLocation_, std::nullopt);
}

// Throws a C++ JSError directly, whereas throwHostFailure leaves its error pending in the isolate.
void V8JsiRuntime::throwTypeError(std::string_view message) {
    V8Scope scope(*this);
    throw jsi::JSError(*this, toJsi(v8::Exception::TypeError(errorString(isolate_, message))));
}

void V8JsiRuntime::throwRangeError(std::string_view message) {
    V8Scope scope(*this);
    throw jsi::JSError(*this, toJsi(v8::Exception::RangeError(errorString(isolate_, message))));
}

void V8JsiRuntime::throwHtmlCompilationError(v8::TryCatch& tryCatch, std::string_view url) {
    if (tryCatch.HasTerminated() || !tryCatch.HasCaught()) {
        throwPendingJsError(tryCatch);
    }
    const v8::Local<v8::Value> exception = tryCatch.Exception();
    const v8::Local<v8::Message> message = tryCatch.Message();
    // Only a native error gets the new stack; other thrown values pass on unchanged.
    if (exception.IsEmpty() || !exception->IsNativeError() || message.IsEmpty()) {
        throwPendingJsError(tryCatch);
    }
    const v8::Local<v8::Context> ctx = context();
    std::string text = toStdString(isolate_, message->Get());
    if (text.empty()) {
        text = "SyntaxError";
    }
    constexpr std::string_view kUncaught = "Uncaught ";
    if (text.starts_with(kUncaught)) {
        text.erase(0, kUncaught.size());
    }
    const int line = std::max(1, message->GetLineNumber(ctx).FromMaybe(1));
    // An unknown column falls back to 0 and so becomes 1.
    const int column = std::max(1, message->GetStartColumn(ctx).FromMaybe(0) + 1);
    const std::string stack =
        text + "\n    at " + std::string(url) + ":" + std::to_string(line) + ":" + std::to_string(column);
    {
        // Its own try-catch, so that a failed definition cannot replace the exception being reported.
        v8::TryCatch defineFailure(isolate_);
        const v8::Maybe<bool> defined = exception.As<v8::Object>()->DefineOwnProperty(
            ctx, errorString(isolate_, "stack"), errorString(isolate_, stack), v8::DontEnum);
        static_cast<void>(defined);
    }
    // Has to come last, since it resets the TryCatch; it reads the same error object again, now
    // with the new stack, and records its location.
    throwPendingJsError(tryCatch);
}

} // namespace tovarin::js_runtime::v8_engine
