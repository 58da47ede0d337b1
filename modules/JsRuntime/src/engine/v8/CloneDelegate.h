#pragma once

// The serialiser delegate of structured clone: decides which objects the engine refuses to write.
// Subclasses a V8 class, so its source compiles without RTTI; only plain V8 types cross this
// header.

#include <cstdint>
#include <v8.h>

namespace tovarin::js_runtime::v8_engine {

// The first word of a platform object's record in the byte stream.
enum class PlatformObjectTag : std::uint32_t { DomException = 1, SerialisableRecord = 2 };

// What one field of a serialisable record is written as.
enum class RecordFieldKind : std::uint32_t {
    Number = 0,
    String = 1,
    True = 2,
    False = 3,
    Bytes = 4,
    ClampedBytes = 5
};

// The kinds an interface's records hold, one letter a field: 'n' a number, 's' a string, 'b' a
// boolean, 'u' a Uint8Array, 'c' a Uint8ClampedArray. Both the writer and the reader hold a record
// to its interface's letters, so that a reader never sees a field of another kind.
[[nodiscard]] bool isRecordKindLetter(char letter) noexcept;

// Fields a record may hold; a longer one in a byte stream is damage, refused before anything is
// allocated for it.
inline constexpr std::uint32_t kMaxRecordFields = 64;

// A serialisable platform object stands in the value the serialiser writes as an instance of this
// shape: its interface's name, the record (an array of numbers, strings, booleans and byte arrays)
// its interface's script made of its internal state, and the interface's kind letters.
inline constexpr int kRecordNameField = 0;
inline constexpr int kRecordValuesField = 1;
inline constexpr int kRecordKindsField = 2;
inline constexpr int kRecordFieldCount = 3;

// One per serialisation, on the stack. The engine hands every object with internal fields (the
// runtime's host objects, named-properties objects, DOMExceptions and records of serialisable
// platform objects) to WriteHostObject, which writes a DOMException as its name and message, a
// record as its interface's name and fields, and refuses every other one.
class CloneDelegate final : public v8::ValueSerializer::Delegate {
public:
    // `domExceptionBrand` is the private key every DOMException instance carries.
    CloneDelegate(v8::Isolate* isolate, v8::Local<v8::Private> domExceptionBrand,
                  v8::Local<v8::Private> recordBrand);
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
    // The private key every record of a serialisable platform object carries.
    v8::Local<v8::Private> recordBrand;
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

// One per read, on the stack: makes the platform objects of the records CloneDelegate wrote, in the
// reading realm: a DOMException as an instance of its own DOMException, a serialisable platform
// object as an object of its interface's prototype, listed in `pending` for its reader. `readers`
// holds, on a null prototype, an array [prototype, reader, kind letters] per interface name. No
// script runs while a value is read.
class CloneReadDelegate final : public v8::ValueDeserializer::Delegate {
public:
    // An empty kind (a realm not set up yet) refuses every DOMException, empty readers every record.
    CloneReadDelegate(v8::Local<v8::Context> context, const DomExceptionKind& domException,
                      v8::Local<v8::Object> readers);
    ~CloneReadDelegate() override;
    CloneReadDelegate(const CloneReadDelegate&) = delete;
    CloneReadDelegate& operator=(const CloneReadDelegate&) = delete;

    v8::MaybeLocal<v8::Object> ReadHostObject(v8::Isolate* isolate) override;

    // Set once the deserialiser exists; the records are read from it.
    v8::ValueDeserializer* deserializer = nullptr;
    // The serialisable platform objects made while the value was read, each as three items: an
    // object with its interface's prototype and nothing else yet, the interface's reader, which
    // gives it its state once the whole value is read (the engine runs no script while it reads),
    // and the fields it was written with. Kept in an array made before the read, since the engine
    // frees the handles made inside a Map or Set once it has read that.
    v8::Local<v8::Array> pending;

private:
    v8::MaybeLocal<v8::Object> readRecord(v8::Isolate* isolate);

    v8::Local<v8::Context> context_;
    DomExceptionKind domException_;
    v8::Local<v8::Object> readers_;
};

// A DOMException instance's internal fields: its message, then its name.
inline constexpr int kDomExceptionMessageField = 0;
inline constexpr int kDomExceptionNameField = 1;
inline constexpr int kDomExceptionFieldCount = 2;

} // namespace tovarin::js_runtime::v8_engine
