#pragma once

// Structured clone and transfer for one engine runtime over the engine's value serialiser: writes
// values into clone and transfer payloads, reads payloads back into values, and installs the
// script-visible `structuredClone` and the private marker with which the realm's own scripts make
// objects uncloneable.
//
// Threads: everything runs on the runtime's owner thread. The payloads it makes are immutable
// (clone) or singly owned (transfer) and may be read by another runtime on another thread: the
// byte stream does not depend on the isolate, and backing stores attach to buffers of any isolate.
//
// This file derives from no V8 class; the serialiser delegate lives in CloneDelegate.h.

#include "engine/v8/StructuredCloneScript.h"
#include "engine/v8/V8JsiRuntime.h"
#include "tovarin/js_runtime/ClonePacket.h"
#include "tovarin/js_runtime/DataCloneError.h"

#include <cstdint>
#include <jsi/jsi.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <v8.h>
#include <vector>

namespace tovarin::js_runtime::v8_engine {

// The serialiser's byte stream, header included. Array buffers and views inside the value are
// copied into it; it refers to no native memory.
class V8ClonePayload final : public detail::ClonePayload {
public:
    [[nodiscard]] std::size_t byteSize() const noexcept override { return bytes.size(); }
    std::vector<std::uint8_t> bytes;
};

// One transferred array buffer: its position in the transfer list (the byte stream refers to it by
// this number) and its contents, which the source realm no longer sees.
struct V8TransferRecord {
    std::uint32_t transferId = 0;
    std::shared_ptr<v8::BackingStore> backingStore;
};

class V8TransferPayload final : public detail::TransferPayload {
public:
    [[nodiscard]] std::size_t byteSize() const noexcept override {
        std::size_t total = bytes.size();
        for (const V8TransferRecord& record : records) {
            total += record.backingStore ? record.backingStore->ByteLength() : 0;
        }
        return total;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<V8TransferRecord> records; // in transfer-list order
};

// The private symbol that marks an object uncloneable; the same symbol for every call on one
// isolate.
v8::Local<v8::Private> uncloneableKey(v8::Isolate* isolate);

class V8CloneTransfer {
public:
    // What a failed serialisation reports.
    enum class SerializationErrorMode : std::uint32_t {
        // Native callers: every failure, a script exception raised while writing included, is a
        // DataCloneError.
        NativeCaller = 0,
        // The script-visible clone: a script exception raised while writing (a getter, say)
        // passes through as itself.
        ScriptCaller = 1,
    };

    // Binds to the runtime, which must outlive this object; nothing is installed yet. The installed
    // functions point at this object, so no script of the runtime may run once it is destroyed
    // (the realm engine destroys it right before the runtime).
    explicit V8CloneTransfer(V8JsiRuntime& runtime);
    ~V8CloneTransfer();
    V8CloneTransfer(const V8CloneTransfer&) = delete;
    V8CloneTransfer& operator=(const V8CloneTransfer&) = delete;

    // Installs `structuredClone`, `__tovarinMarkUncloneable` and, when the realm has none,
    // `DOMException`. Called once, before any other script of the realm runs.
    void installGlobals();

    ClonePacket serializeClone(const facebook::jsi::Value& value);
    ClonePacket serializeClone(const facebook::jsi::Value& value, SerializationErrorMode mode);
    // Only when the whole serialisation succeeded are the listed buffers detached; any failure
    // leaves every one of them as it was.
    TransferPacket serializeTransfer(const facebook::jsi::Value& value,
                                     std::span<const facebook::jsi::Value> transferList);
    TransferPacket serializeTransfer(const facebook::jsi::Value& value,
                                     std::span<const facebook::jsi::Value> transferList,
                                     SerializationErrorMode mode);

    // Marks the buffer so that every later transfer of it fails with a TypeError and detaches
    // nothing.
    void refuseTransfer(const facebook::jsi::ArrayBuffer& arrayBuffer);
    // Marks the object as a platform object that no clone writes (DataCloneError), even where it is
    // a DOMException instance, as a platform interface derived from DOMException is.
    void refuseClone(const facebook::jsi::Object& object);
    // Once the platform has installed its interfaces: every global constructor the language does
    // not define, but those named and those registered serialisable, becomes a platform interface,
    // whose instances (made by it, by a subclass, or given its prototype) no clone writes. Returns
    // how many it marked.
    std::size_t markPlatformInterfaces(std::span<const std::string_view> serialisable);
    // A platform interface whose instances clones write (Blob, ImageData, ...): `write(object)`
    // gives an array of numbers, strings, booleans and Uint8(Clamped)Arrays holding an instance's
    // state, of the kinds `kinds` names a letter each (see isRecordKindLetter; a record of other
    // kinds is a DataCloneError, and a read of one fails), or anything else for an object that only borrows
    // the prototype (copied as the ordinary object it is); a field over a detached buffer is a
    // DataCloneError. A read makes an object of the reading realm's prototype of the interface of the same
    // name and, once the whole value is read, calls `read(object, fields)` to give it its state. Both are the
    // realm's own script.
    void registerSerialisable(const facebook::jsi::String& name, const facebook::jsi::String& kinds,
                              const facebook::jsi::Object& prototype, const facebook::jsi::Function& write,
                              const facebook::jsi::Function& read);

    // The packet stays valid and may be read again.
    facebook::jsi::Value deserializeClone(const ClonePacket& packet);
    // Takes the payload out first, so the packet is empty afterwards whether the read succeeds or
    // fails; the new buffers take over the transferred contents without a copy.
    facebook::jsi::Value deserializeTransfer(TransferPacket&& packet);

private:
    struct UncloneableKeyCell;

    facebook::jsi::Value readPacket(std::span<const std::uint8_t> bytes,
                                    std::span<const V8TransferRecord> records);
    // Throws DataCloneError when the serialiser would reach an object carrying the uncloneable
    // marker. Gives what to serialise in place of `value`: the value itself, or, when reading it
    // runs getters, a copy holding what they returned. Empty when script failed while reading.
    v8::MaybeLocal<v8::Value> refuseMarkedObjects(v8::Local<v8::Context> context, v8::Local<v8::Value> value);
    [[noreturn]] void reportSerializationFailure(v8::TryCatch& tryCatch, bool delegateThrew,
                                                 SerializationErrorMode mode);
    [[noreturn]] void reportPendingV8Failure(v8::TryCatch& tryCatch);

    // The script-visible clone (`__tovarinClone`) and the DOMException it throws.
    facebook::jsi::Value cloneFromScript(const facebook::jsi::Value* args, std::size_t count);
    facebook::jsi::Value makeDomException(const char* message);
    static void markUncloneable(const v8::FunctionCallbackInfo<v8::Value>& info);
    static void makeDomExceptionObject(const v8::FunctionCallbackInfo<v8::Value>& info);
    static void domExceptionField(const v8::FunctionCallbackInfo<v8::Value>& info);

    V8JsiRuntime& runtime_;
    std::optional<facebook::jsi::Function> domExceptionConstructor_;
    std::unique_ptr<UncloneableKeyCell> uncloneableKeySlot_;
    // The global's names when the clone globals were installed: the language's own.
    std::unordered_set<std::string> languageGlobals_;
};

} // namespace tovarin::js_runtime::v8_engine
