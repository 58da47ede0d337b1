// Batched number properties: up to eight number-valued properties of one object read or written in
// one engine entry, and a fast read of own data properties that runs no script. The physics binding
// uses them for the number fields of its value objects.

#include "engine/v8/V8JsiRuntime.h"

#include <array>
#include <stdexcept>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

// More names than this are left to the caller's ordinary path.
constexpr std::size_t kMaxBatchedNames = 8;

} // namespace

bool V8JsiRuntime::setNumberProperties(const jsi::Value& target,
                                       std::span<const jsi::PropNameID* const> names,
                                       std::span<const double> values) {
    if (names.size() > kMaxBatchedNames) {
        return false;
    }
    if (values.size() < names.size()) {
        throw std::invalid_argument("Number properties need a value for every name");
    }
    // The callers pass objects they made; anything else is left to their ordinary path.
    if (!target.isObject()) {
        return false;
    }
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    const v8::Local<v8::Context> ctx = context();
    const v8::Local<v8::Object> object = toV8(target).As<v8::Object>();
    std::array<v8::Local<v8::Value>, kMaxBatchedNames> keys;
    for (std::size_t i = 0; i < names.size(); ++i) {
        keys[i] = toV8Name(*names[i]);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (object->Set(ctx, keys[i], v8::Number::New(isolate_, values[i])).IsNothing()) {
            throwPendingJsError(tryCatch);
        }
    }
    return true;
}

bool V8JsiRuntime::numberProperties(jsi::Object& object, std::span<const jsi::PropNameID* const> names,
                                    const jsi::Function& convert, std::span<double> out) {
    if (names.size() > kMaxBatchedNames) {
        return false;
    }
    if (out.size() < names.size()) {
        throw std::invalid_argument("Number properties need an output slot for every name");
    }
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    const v8::Local<v8::Context> ctx = context();
    const v8::Local<v8::Object> source = objectLocal(object);
    std::array<v8::Local<v8::Value>, kMaxBatchedNames> keys;
    for (std::size_t i = 0; i < names.size(); ++i) {
        keys[i] = toV8Name(*names[i]);
    }
    v8::Local<v8::Function> converter;
    for (std::size_t i = 0; i < names.size(); ++i) {
        v8::Local<v8::Value> value;
        if (!source->Get(ctx, keys[i]).ToLocal(&value)) {
            throwPendingJsError(tryCatch);
        }
        if (value->IsNumber()) {
            out[i] = value.As<v8::Number>()->Value();
            continue;
        }
        if (value->IsBigInt()) {
            isolate_->ThrowException(v8::Exception::TypeError(
                v8::String::NewFromUtf8Literal(isolate_, "Cannot convert BigInt to a WebIDL number")));
            throwPendingJsError(tryCatch);
        }
        if (converter.IsEmpty()) {
            converter = objectLocal(convert).As<v8::Function>();
        }
        v8::Local<v8::Value> argv[] = {value};
        v8::Local<v8::Value> converted;
        if (!converter->Call(ctx, v8::Undefined(isolate_), 1, argv).ToLocal(&converted)) {
            throwPendingJsError(tryCatch);
        }
        const v8::Maybe<double> number = converted->NumberValue(ctx);
        if (number.IsNothing()) {
            throwPendingJsError(tryCatch);
        }
        out[i] = number.FromJust();
    }
    return true;
}

// OPTIMIZATION: no script can run here (no getters, proxies or interceptors are consulted), so no
// exception capture is needed.
bool V8JsiRuntime::ownNumberProperties(const jsi::Value& target, const jsi::Value& expectedPrototype,
                                       std::span<const jsi::PropNameID* const> names, std::span<double> out) {
    if (out.size() < names.size()) {
        throw std::invalid_argument("Number properties need an output slot for every name");
    }
    if (!target.isObject()) {
        return false;
    }
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(target);
    if (local.IsEmpty() || !local->IsObject() || local->IsProxy()) {
        return false;
    }
    const v8::Local<v8::Object> object = local.As<v8::Object>();
    const v8::Local<v8::Value> prototype = toV8(expectedPrototype);
    if (prototype.IsEmpty() || !object->GetPrototype()->StrictEquals(prototype)) {
        return false;
    }
    if (object->HasNamedLookupInterceptor() || object->HasIndexedLookupInterceptor()) {
        return false;
    }
    const v8::Local<v8::Context> ctx = context();
    const v8::Maybe<bool> hasNativeState =
        object->HasPrivate(ctx, v8::Local<v8::Private>::New(isolate_, nativeStateKey_));
    if (hasNativeState.IsNothing() || hasNativeState.FromJust()) {
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const v8::Local<v8::Value> key = toV8Name(*names[i]);
        if (key.IsEmpty()) {
            return false;
        }
        const v8::Local<v8::Name> name = key.As<v8::Name>();
        v8::Local<v8::Value> value;
        if (!object->HasRealNamedProperty(ctx, name).FromMaybe(false) ||
            object->HasRealNamedCallbackProperty(ctx, name).FromMaybe(true) ||
            !object->GetRealNamedProperty(ctx, name).ToLocal(&value) || !value->IsNumber()) {
            return false;
        }
        out[i] = value.As<v8::Number>()->Value();
    }
    return true;
}

} // namespace tovarin::js_runtime::v8_engine
