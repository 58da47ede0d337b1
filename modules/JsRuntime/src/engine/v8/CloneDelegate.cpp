// Compiled with -fno-rtti: subclasses v8::ValueSerializer::Delegate.

#include "engine/v8/CloneDelegate.h"

#include <cstring>
#include <string_view>
#include <vector>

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

// A string as its length in UTF-16 units and the units themselves, lone surrogates kept.
void writeString(v8::Isolate* isolate, v8::ValueSerializer& serializer, v8::Local<v8::String> text) {
    std::vector<std::uint16_t> units(static_cast<std::size_t>(text->Length()));
    if (!units.empty()) {
        text->Write(isolate, units.data(), 0, text->Length(), v8::String::NO_NULL_TERMINATION);
    }
    serializer.WriteUint32(static_cast<std::uint32_t>(units.size()));
    serializer.WriteRawBytes(units.data(), units.size() * sizeof(std::uint16_t));
}

v8::MaybeLocal<v8::String> readString(v8::Isolate* isolate, v8::ValueDeserializer& deserializer) {
    std::uint32_t length = 0;
    const void* bytes = nullptr;
    if (!deserializer.ReadUint32(&length) ||
        !deserializer.ReadRawBytes(static_cast<std::size_t>(length) * sizeof(std::uint16_t), &bytes)) {
        return {};
    }
    // The bytes need not be aligned for 16-bit reads.
    std::vector<std::uint16_t> units(length);
    if (length > 0) {
        std::memcpy(units.data(), bytes, units.size() * sizeof(std::uint16_t));
    }
    return v8::String::NewFromTwoByte(isolate, units.data(), v8::NewStringType::kNormal,
                                      static_cast<int>(length));
}

} // namespace

CloneDelegate::CloneDelegate(v8::Isolate* owner, v8::Local<v8::Private> brand)
    : isolate(owner), domExceptionBrand(brand) {}

CloneDelegate::~CloneDelegate() = default;

void CloneDelegate::ThrowDataCloneError(v8::Local<v8::String> message) {
    threwDataCloneError = true;
    isolate->ThrowException(v8::Exception::Error(message));
}

v8::Maybe<bool> CloneDelegate::WriteHostObject(v8::Isolate* /*isolate*/, v8::Local<v8::Object> object) {
    // Only the name and message travel: nothing of the prototype chain or own properties.
    if (serializer != nullptr && object->InternalFieldCount() == kDomExceptionFieldCount &&
        object->HasPrivate(isolate->GetCurrentContext(), domExceptionBrand).FromMaybe(false)) {
        const v8::Local<v8::Value> message = object->GetInternalField(kDomExceptionMessageField);
        const v8::Local<v8::Value> name = object->GetInternalField(kDomExceptionNameField);
        if (message->IsString() && name->IsString()) {
            serializer->WriteUint32(static_cast<std::uint32_t>(PlatformObjectTag::DomException));
            writeString(isolate, *serializer, name.As<v8::String>());
            writeString(isolate, *serializer, message.As<v8::String>());
            return v8::Just(true);
        }
    }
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

v8::MaybeLocal<v8::Object> newDomException(v8::Local<v8::Context> context, const DomExceptionKind& kind,
                                           v8::Local<v8::Value> prototype, v8::Local<v8::String> message,
                                           v8::Local<v8::String> name) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::Object> object;
    if (!kind.shape->NewInstance(context).ToLocal(&object)) {
        return {};
    }
    object->SetInternalField(kDomExceptionMessageField, message);
    object->SetInternalField(kDomExceptionNameField, name);
    if (object->SetPrivate(context, kind.brand, v8::True(isolate)).IsNothing() ||
        object->SetPrototype(context, prototype).IsNothing()) {
        return {};
    }
    return object;
}

CloneReadDelegate::CloneReadDelegate(v8::Local<v8::Context> context, const DomExceptionKind& domException)
    : context_(context), domException_(domException) {}

CloneReadDelegate::~CloneReadDelegate() = default;

v8::MaybeLocal<v8::Object> CloneReadDelegate::ReadHostObject(v8::Isolate* isolate) {
    std::uint32_t tag = 0;
    v8::Local<v8::String> name;
    v8::Local<v8::String> message;
    if (deserializer == nullptr || domException_.shape.IsEmpty() || !deserializer->ReadUint32(&tag) ||
        tag != static_cast<std::uint32_t>(PlatformObjectTag::DomException) ||
        !readString(isolate, *deserializer).ToLocal(&name) ||
        !readString(isolate, *deserializer).ToLocal(&message)) {
        throwError(isolate, "Unable to deserialize cloned data");
        return {};
    }
    return newDomException(context_, domException_, domException_.prototype, message, name);
}

} // namespace tovarin::js_runtime::v8_engine
