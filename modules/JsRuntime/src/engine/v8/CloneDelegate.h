#pragma once

// The serialiser delegate of structured clone: decides which objects the engine refuses to write.
// Subclasses a V8 class, so its source compiles without RTTI; only plain V8 types cross this
// header.

#include <cstdint>
#include <v8.h>

namespace tovarin::js_runtime::v8_engine {

// The first word of a platform object's record in the byte stream.
enum class PlatformObjectTag : std::uint32_t { DomException = 1 };

// One per serialisation, on the stack. The engine hands every object with internal fields (the
// runtime's host objects, named-properties objects and DOMExceptions) to WriteHostObject, which
// writes a DOMException as its name and message and refuses every other one.
class CloneDelegate final : public v8::ValueSerializer::Delegate {
public:
    // `domExceptionBrand` is the private key every DOMException instance carries.
    CloneDelegate(v8::Isolate* isolate, v8::Local<v8::Private> domExceptionBrand);
    ~CloneDelegate() override;
    CloneDelegate(const CloneDelegate&) = delete;
    CloneDelegate& operator=(const CloneDelegate&) = delete;

    void ThrowDataCloneError(v8::Local<v8::String> message) override;
    v8::Maybe<bool> WriteHostObject(v8::Isolate* isolate, v8::Local<v8::Object> object) override;
    v8::Maybe<std::uint32_t> GetWasmModuleTransferId(v8::Isolate* isolate,
                                                     v8::Local<v8::WasmModuleObject> module) override;

    // Set whenever the delegate itself threw a clone error into the engine; such a failure is
    // reported as a clone failure, never as a script exception.
    bool threwDataCloneError = false;
    v8::Isolate* isolate;
    v8::Local<v8::Private> domExceptionBrand;
    // Set once the serialiser exists; the records are written into it.
    v8::ValueSerializer* serializer = nullptr;
};

// What a realm makes its DOMException instances from: objects of `shape` (internal fields for the
// message and name), carrying `brand`, whose prototype is the realm's DOMException.prototype.
struct DomExceptionKind {
    v8::Local<v8::ObjectTemplate> shape;
    v8::Local<v8::Private> brand;
    v8::Local<v8::Object> prototype;
};

// A DOMException instance; runs no script. Empty when the engine failed (an exception is pending).
v8::MaybeLocal<v8::Object> newDomException(v8::Local<v8::Context> context, const DomExceptionKind& kind,
                                           v8::Local<v8::Value> prototype, v8::Local<v8::String> message,
                                           v8::Local<v8::String> name);

// One per read, on the stack: makes the platform objects of the records CloneDelegate wrote, each
// as an instance of the reading realm's own DOMException. No script runs while a value is read.
class CloneReadDelegate final : public v8::ValueDeserializer::Delegate {
public:
    // An empty kind (a realm not set up yet) refuses every record.
    CloneReadDelegate(v8::Local<v8::Context> context, const DomExceptionKind& domException);
    ~CloneReadDelegate() override;
    CloneReadDelegate(const CloneReadDelegate&) = delete;
    CloneReadDelegate& operator=(const CloneReadDelegate&) = delete;

    v8::MaybeLocal<v8::Object> ReadHostObject(v8::Isolate* isolate) override;

    // Set once the deserialiser exists; the records are read from it.
    v8::ValueDeserializer* deserializer = nullptr;

private:
    v8::Local<v8::Context> context_;
    DomExceptionKind domException_;
};

// A DOMException instance's internal fields: its message, then its name.
inline constexpr int kDomExceptionMessageField = 0;
inline constexpr int kDomExceptionNameField = 1;
inline constexpr int kDomExceptionFieldCount = 2;

} // namespace tovarin::js_runtime::v8_engine
