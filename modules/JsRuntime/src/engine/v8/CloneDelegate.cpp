// Compiled with -fno-rtti: subclasses v8::ValueSerializer::Delegate.

#include "engine/v8/CloneDelegate.h"

#include <string_view>

namespace tovarin::js_runtime::v8_engine {
namespace {

void throwError(v8::Isolate* isolate, std::string_view text) {
    v8::Local<v8::String> message;
    if (!v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
             .ToLocal(&message)) {
        message = v8::String::Empty(isolate);
    }
    isolate->ThrowException(v8::Exception::Error(message));
}

} // namespace

CloneDelegate::CloneDelegate(v8::Isolate* owner) : isolate(owner) {}

CloneDelegate::~CloneDelegate() = default;

void CloneDelegate::ThrowDataCloneError(v8::Local<v8::String> message) {
    threwDataCloneError = true;
    isolate->ThrowException(v8::Exception::Error(message));
}

v8::Maybe<bool> CloneDelegate::WriteHostObject(v8::Isolate* /*isolate*/, v8::Local<v8::Object> /*object*/) {
    threwDataCloneError = true;
    throwError(isolate, "Platform object cannot be cloned");
    return v8::Nothing<bool>();
}

v8::Maybe<std::uint32_t> CloneDelegate::GetWasmModuleTransferId(v8::Isolate* /*isolate*/,
                                                                v8::Local<v8::WasmModuleObject> /*module*/) {
    threwDataCloneError = true;
    throwError(isolate, "WebAssembly.Module cannot be cloned");
    return v8::Nothing<std::uint32_t>();
}

} // namespace tovarin::js_runtime::v8_engine
