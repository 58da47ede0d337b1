// Compiled with -fno-rtti: subclasses v8::ValueSerializer::Delegate.

#include "engine/v8/CloneDelegate.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

// Carries DOMExceptions and serialisable records through V8's value serialiser, which hands
// objects with internal fields to a delegate. WriteHostObject puts a tag word first, then a
// DOMException's name and message, or a record's interface name, field count and fields.
// ReadHostObject takes the same items back in the same order, so the two sides must change
// together. Both hold a record's fields to its interface's kind letters, and both refuse every
// object while their serialiser or deserialiser pointer is null. A record comes back without its
// state: its reader and fields wait in `pending` until the caller finishes it after the read.
void throwError(v8::Isolate* isolate, std::string_view text) {
    v8::Local<v8::String> message;
    if (!v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
             .ToLocal(&message)) {
        // A message V8 cannot turn into a string still raises an Error, with no text, so callers
        // can count on a pending exception.
        message = v8::String::Empty(isolate);
    }
    isolate->ThrowException(v8::Exception::Error(message));
}

// A string as its length in UTF-16 units and the units themselves, lone surrogates kept.
void writeString(v8::Isolate* isolate, v8::ValueSerializer& serializer, v8::Local<v8::String> text) {
    std::vector<std::uint16_t> units(static_cast<std::size_t>(text->Length()));
    if (!units.empty()) {
        // No terminator is needed, since the count written ahead of the units tells the reader
        // where they end.
        text->Write(isolate, units.data(), 0, text->Length(), v8::String::NO_NULL_TERMINATION);
    }
    serializer.WriteUint32(static_cast<std::uint32_t>(units.size()));
    // The units go out in the machine's own byte order, two bytes each: a string of 3 units takes
    // 6 bytes after its count.
    serializer.WriteRawBytes(units.data(), units.size() * sizeof(std::uint16_t));
}

// Reverses writeString. A stream that ends early gives an empty result without throwing, so the
// callers raise the error.
v8::MaybeLocal<v8::String> readString(v8::Isolate* isolate, v8::ValueDeserializer& deserializer) {
    std::uint32_t length = 0;
    const void* bytes = nullptr;
    // The bytes are claimed before the vector is sized, so a length beyond the end of the stream
    // fails without an allocation. Widening comes before the multiplication: in 32 bits,
    // 0x80000000 units times 2 would wrap to 0 bytes.
    if (!deserializer.ReadUint32(&length) ||
        !deserializer.ReadRawBytes(static_cast<std::size_t>(length) * sizeof(std::uint16_t), &bytes)) {
        return {};
    }
    // The bytes need not be aligned for 16-bit reads.
    std::vector<std::uint16_t> units(length);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (length > 0) {
        std::memcpy(units.data(), bytes, units.size() * sizeof(std::uint16_t));
    }
    return v8::String::NewFromTwoByte(isolate, units.data(), v8::NewStringType::kNormal,
                                      static_cast<int>(length));
}

// Whether a field written as `kind` is one of the kind `letter` names.
bool kindMatches(RecordFieldKind kind, char letter) {
    switch (kind) {
    case RecordFieldKind::Number:
        return letter == 'n';
    case RecordFieldKind::String:
        return letter == 's';
    // A boolean's value is part of its kind, so two kinds answer to one letter.
    case RecordFieldKind::True:
    case RecordFieldKind::False:
        return letter == 'b';
    case RecordFieldKind::Bytes:
        return letter == 'u';
    case RecordFieldKind::ClampedBytes:
        return letter == 'c';
    }
    return false;
}

// The kind a field would be written as; false for a value no record holds.
bool recordFieldKind(v8::Local<v8::Value> value, RecordFieldKind& kind) {
    // The tests look at the value as it is and convert nothing. A wrapper such as new Number(1),
    // null, undefined or a BigInt reaches the last branch and is refused, with `kind` left
    // unchanged.
    if (value->IsNumber()) {
        kind = RecordFieldKind::Number;
    } else if (value->IsString()) {
        kind = RecordFieldKind::String;
    } else if (value->IsBoolean()) {
        kind = value->IsTrue() ? RecordFieldKind::True : RecordFieldKind::False;
    } else if (value->IsUint8Array()) {
        kind = RecordFieldKind::Bytes;
    } else if (value->IsUint8ClampedArray()) {
        kind = RecordFieldKind::ClampedBytes;
    } else {
        return false;
    }
    return true;
}

// The letters of a record's kinds, which the registration checked.
std::string kindLetters(v8::Isolate* isolate, v8::Local<v8::Value> letters) {
    // Anything but a string counts as no letters. Both callers compare the size with the number of
    // fields, so that agrees only with a record of no fields.
    if (!letters->IsString()) {
        return {};
    }
    std::string text(static_cast<std::size_t>(letters.As<v8::String>()->Length()), '\0');
    // One char is stored per UTF-16 unit, so the index of a letter is the index of its field.
    letters.As<v8::String>()->WriteOneByte(isolate, reinterpret_cast<std::uint8_t*>(text.data()), 0,
                                           static_cast<int>(text.size()), v8::String::NO_NULL_TERMINATION);
    return text;
}

// One field of a record, of the kind its letter names; false for any other value.
bool writeRecordField(v8::Isolate* isolate, v8::ValueSerializer& serializer, v8::Local<v8::Value> value,
                      char letter) {
    RecordFieldKind fieldKind{};
    // The letter is checked before the first write, so a mismatch adds nothing to the stream. The
    // number 5 under the letter 's' has the kind Number, which wants 'n', and is refused.
    if (!recordFieldKind(value, fieldKind) || !kindMatches(fieldKind, letter)) {
        return false;
    }
    const auto kind = [&](RecordFieldKind k) { serializer.WriteUint32(static_cast<std::uint32_t>(k)); };
    if (value->IsNumber()) {
        kind(RecordFieldKind::Number);
        serializer.WriteDouble(value.As<v8::Number>()->Value());
    } else if (value->IsString()) {
        kind(RecordFieldKind::String);
        writeString(isolate, serializer, value.As<v8::String>());
    } else if (value->IsBoolean()) {
        // The kind word is the whole field; no payload follows it.
        kind(value->IsTrue() ? RecordFieldKind::True : RecordFieldKind::False);
    } else if (value->IsUint8Array() || value->IsUint8ClampedArray()) {
        const v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
        // A view on a detached buffer reports a length of 0, so without this test it would be
        // written as an empty array instead of being refused.
        if (view->Buffer()->WasDetached()) {
            return false;
        }
        kind(value->IsUint8Array() ? RecordFieldKind::Bytes : RecordFieldKind::ClampedBytes);
        const std::size_t length = view->ByteLength();
        // The length travels as 32 bits, and 0x100000000 would be cut to 0. The kind word is
        // already in the stream here, but the caller turns false into an exception that ends the
        // write.
        if (length > 0xffffffffu) {
            return false;
        }
        serializer.WriteUint32(static_cast<std::uint32_t>(length));
        if (length > 0) {
            const auto* data = static_cast<const std::uint8_t*>(view->Buffer()->GetBackingStore()->Data());
            // Just the view's window is written, not its whole buffer: a view at offset 4 with
            // length 3 sends bytes 4 to 6.
            serializer.WriteRawBytes(data + view->ByteOffset(), length);
        }
    } else {
        return false;
    }
    return true;
}

// A field written by writeRecordField; empty when the stream ends or holds another kind than the
// letter names.
v8::MaybeLocal<v8::Value> readRecordField(v8::Isolate* isolate, v8::ValueDeserializer& deserializer,
                                          char letter) {
    std::uint32_t kind = 0;
    // The number is checked against the last enumerator before it is used as a kind, so 6 is
    // refused. Under the letter 'b' both 2 and 3 pass and give true and false, while 1 fails
    // because a string wants 's'.
    if (!deserializer.ReadUint32(&kind) || kind > static_cast<std::uint32_t>(RecordFieldKind::ClampedBytes) ||
        !kindMatches(static_cast<RecordFieldKind>(kind), letter)) {
        return {};
    }
    switch (static_cast<RecordFieldKind>(kind)) {
    case RecordFieldKind::Number: {
        double number = 0;
        if (!deserializer.ReadDouble(&number)) {
            return {};
        }
        return v8::Number::New(isolate, number);
    }
    case RecordFieldKind::String: {
        v8::Local<v8::String> text;
        if (!readString(isolate, deserializer).ToLocal(&text)) {
            return {};
        }
        return text;
    }
    case RecordFieldKind::True:
        return v8::True(isolate);
    case RecordFieldKind::False:
        return v8::False(isolate);
    case RecordFieldKind::Bytes:
    case RecordFieldKind::ClampedBytes: {
        std::uint32_t length = 0;
        const void* bytes = nullptr;
        // ReadRawBytes fails when fewer than `length` bytes remain, so a wrong length is refused
        // before a buffer of that size is made. On success `bytes` points into the deserialiser's
        // input.
        if (!deserializer.ReadUint32(&length) || !deserializer.ReadRawBytes(length, &bytes)) {
            return {};
        }
        // The reading realm's own copy: a clone shares nothing with its source.
        const v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, length);
        if (length > 0) {
            std::memcpy(buffer->GetBackingStore()->Data(), bytes, length);
        }
        if (static_cast<RecordFieldKind>(kind) == RecordFieldKind::Bytes) {
            // Elements are one byte wide, so the byte length is also the element count, here and
            // for the clamped array.
            return v8::Uint8Array::New(buffer, 0, length);
        }
        return v8::Uint8ClampedArray::New(buffer, 0, length);
    }
    }
    return {};
}

} // namespace

// These are the letters kindMatches can accept. A new one needs a RecordFieldKind and a case in
// kindMatches, recordFieldKind, writeRecordField and readRecordField as well.
bool isRecordKindLetter(char letter) noexcept {
    return letter == 'n' || letter == 's' || letter == 'b' || letter == 'u' || letter == 'c';
}

// `serializer` stays null here because a v8::ValueSerializer takes its delegate when constructed;
// the caller sets the pointer afterwards, before writing a value.
CloneDelegate::CloneDelegate(v8::Isolate* owner, v8::Local<v8::Private> brand, v8::Local<v8::Private> records)
    : isolate(owner), domExceptionBrand(brand), recordBrand(records) {}

CloneDelegate::~CloneDelegate() = default;

// V8 calls this with its own message for values it refuses by itself, such as functions. The flag
// is not cleared again in this class.
void CloneDelegate::ThrowDataCloneError(v8::Local<v8::String> message) {
    threwDataCloneError = true;
    isolate->ThrowException(v8::Exception::Error(message));
}

// Tries the DOMException form, then the record form, and throws if neither completes. The field
// count is tested before GetInternalField, whose index must be in range, and the brand tells these
// objects from other host objects with as many fields. A failed brand lookup counts as no brand.
v8::Maybe<bool> CloneDelegate::WriteHostObject(v8::Isolate* /*isolate*/, v8::Local<v8::Object> object) {
    // Only the name and message travel: nothing of the prototype chain or own properties.
    if (serializer != nullptr && object->InternalFieldCount() == kDomExceptionFieldCount &&
        object->HasPrivate(isolate->GetCurrentContext(), domExceptionBrand).FromMaybe(false)) {
        const v8::Local<v8::Value> message = object->GetInternalField(kDomExceptionMessageField);
        const v8::Local<v8::Value> name = object->GetInternalField(kDomExceptionNameField);
        if (message->IsString() && name->IsString()) {
            serializer->WriteUint32(static_cast<std::uint32_t>(PlatformObjectTag::DomException));
            // The name goes first although the message is the first internal field; ReadHostObject
            // relies on this order.
            writeString(isolate, *serializer, name.As<v8::String>());
            writeString(isolate, *serializer, message.As<v8::String>());
            return v8::Just(true);
        }
    }
    if (serializer != nullptr && object->InternalFieldCount() == kRecordFieldCount &&
        object->HasPrivate(isolate->GetCurrentContext(), recordBrand).FromMaybe(false)) {
        const v8::Local<v8::Value> name = object->GetInternalField(kRecordNameField);
        const v8::Local<v8::Value> values = object->GetInternalField(kRecordValuesField);
        const std::string letters = kindLetters(isolate, object->GetInternalField(kRecordKindsField));
        // One letter per value keeps letters[i] in range below. Three values with the letters
        // "nsb" pass; with "ns" the object is refused before its tag is written.
        if (name->IsString() && values->IsArray() && values.As<v8::Array>()->Length() == letters.size()) {
            const v8::Local<v8::Array> fields = values.As<v8::Array>();
            const v8::Local<v8::Context> context = isolate->GetCurrentContext();
            serializer->WriteUint32(static_cast<std::uint32_t>(PlatformObjectTag::SerialisableRecord));
            writeString(isolate, *serializer, name.As<v8::String>());
            serializer->WriteUint32(fields->Length());
            // With 65 fields the loop does not start and the object is refused, matching the limit
            // readRecord applies to the count.
            bool written = fields->Length() <= kMaxRecordFields;
            for (std::uint32_t i = 0; written && i < fields->Length(); ++i) {
                v8::Local<v8::Value> field;
                written = fields->Get(context, i).ToLocal(&field) &&
                          writeRecordField(isolate, *serializer, field, letters[i]);
            }
            if (written) {
                return v8::Just(true);
            }
        }
    }
    // Also reached when a record failed part way. Its first words stay in the stream, but the
    // exception and the Nothing make V8 give up the whole write.
    threwDataCloneError = true;
    throwError(isolate, "Platform object cannot be cloned");
    return v8::Nothing<bool>();
}

// Refuses every module. Returning a number instead would make V8 write it as the module's transfer
// id.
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
    // The brand is what lets WriteHostObject recognise the instance, so a cloned DOMException can
    // be cloned again.
    if (object->SetPrivate(context, kind.brand, v8::True(isolate)).IsNothing() ||
        object->SetPrototype(context, prototype).IsNothing()) {
        return {};
    }
    return object;
}

// Copies handles, not objects, so the handle scope they belong to must outlast the read.
CloneReadDelegate::CloneReadDelegate(v8::Local<v8::Context> context, const DomExceptionKind& domException,
                                     v8::Local<v8::Object> readers)
    : pending(v8::Array::New(context->GetIsolate())), context_(context), domException_(domException),
      readers_(readers) {}

CloneReadDelegate::~CloneReadDelegate() = default;

v8::MaybeLocal<v8::Object> CloneReadDelegate::ReadHostObject(v8::Isolate* isolate) {
    std::uint32_t tag = 0;
    v8::Local<v8::String> name;
    v8::Local<v8::String> message;
    // Reading the tag consumes it, so the value is kept for the DOMException test below. It starts
    // at 0, which no tag uses, so a failed read ends in the refusal.
    if (deserializer != nullptr && deserializer->ReadUint32(&tag) &&
        tag == static_cast<std::uint32_t>(PlatformObjectTag::SerialisableRecord)) {
        return readRecord(isolate);
    }
    if (deserializer == nullptr || domException_.shape.IsEmpty() ||
        tag != static_cast<std::uint32_t>(PlatformObjectTag::DomException) ||
        !readString(isolate, *deserializer).ToLocal(&name) ||
        !readString(isolate, *deserializer).ToLocal(&message)) {
        throwError(isolate, "Unable to deserialize cloned data");
        return {};
    }
    return newDomException(context_, domException_, domException_.prototype, message, name);
}

// The interface's name and fields: an object of the reading realm's prototype of that interface,
// whose reader gives it its state once the value is read.
v8::MaybeLocal<v8::Object> CloneReadDelegate::readRecord(v8::Isolate* isolate) {
    v8::Local<v8::String> name;
    std::uint32_t count = 0;
    v8::Local<v8::Value> entry;
    v8::Local<v8::Value> prototype;
    v8::Local<v8::Value> reader;
    v8::Local<v8::Value> kinds;
    // The conditions run in stream order, name then count, and each guards the next. An interface
    // name the reading realm has not registered finds no entry and is refused.
    if (readers_.IsEmpty() || !readString(isolate, *deserializer).ToLocal(&name) ||
        !deserializer->ReadUint32(&count) || count > kMaxRecordFields ||
        !readers_->GetRealNamedProperty(context_, name).ToLocal(&entry) || !entry->IsArray() ||
        !entry.As<v8::Array>()->Get(context_, 0).ToLocal(&prototype) || !prototype->IsObject() ||
        !entry.As<v8::Array>()->Get(context_, 1).ToLocal(&reader) || !reader->IsFunction() ||
        !entry.As<v8::Array>()->Get(context_, 2).ToLocal(&kinds)) {
        throwError(isolate, "Unable to deserialize cloned data");
        return {};
    }
    const std::string letters = kindLetters(isolate, kinds);
    // The count comes from the stream and the letters from this realm, so they can differ: a count
    // of 3 against "ns" is refused, which keeps letters[i] in range.
    if (letters.size() != count) {
        throwError(isolate, "Unable to deserialize cloned data");
        return {};
    }
    const v8::Local<v8::Array> fields = v8::Array::New(isolate, static_cast<int>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        v8::Local<v8::Value> field;
        if (!readRecordField(isolate, *deserializer, letters[i]).ToLocal(&field)) {
            throwError(isolate, "Unable to deserialize cloned data");
            return {};
        }
        // Defines the element directly, so no setter on Array.prototype can run. On failure V8
        // already has an exception pending, so none is thrown here.
        if (fields->CreateDataProperty(context_, i, field).IsNothing()) {
            return {};
        }
    }
    // Made straight from the prototype, without calling the interface's constructor.
    const v8::Local<v8::Object> made = v8::Object::New(isolate, prototype, nullptr, nullptr, 0);
    // Items are appended in threes once all fields are read, so a record with a bad field leaves
    // no entry. The first record takes indices 0 to 2, the second 3 to 5.
    const std::uint32_t at = pending->Length();
    if (pending->CreateDataProperty(context_, at, made).IsNothing() ||
        pending->CreateDataProperty(context_, at + 1, reader).IsNothing() ||
        pending->CreateDataProperty(context_, at + 2, fields).IsNothing()) {
        return {};
    }
    // The same object sits in `pending`, so the state its reader gives it later shows wherever the
    // cloned value refers to it.
    return made;
}

} // namespace tovarin::js_runtime::v8_engine
