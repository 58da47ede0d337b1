// Array buffers over native memory, payloads tied to the life of script objects, declared external
// memory, and buffer sources (ArrayBuffers, typed arrays, DataViews) described to native code.
//
// The engine frees a backing store on whatever thread it likes; the native buffer behind it is
// queued in the registry and dropped on the owner thread by the next drain, so that native owners
// never see an engine thread.

#include "engine/v8/V8JsiRuntime.h"
#include "engine/v8/V8Payloads.h"
#include "tovarin/js_runtime/NativeError.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991; // 2^53 - 1
constexpr std::size_t kMaxExternalMemoryBytes = std::numeric_limits<std::uint32_t>::max();

// What the engine's release callback needs: the buffer to hand back and where to queue it.
struct BackingStoreRelease {
    std::shared_ptr<jsi::MutableBuffer> buffer;
    std::weak_ptr<V8JsiRuntime::ExternalBufferRegistry> registry;
};

// Any thread. Without a registry (the runtime is gone) the buffer is dropped right here.
void releaseBackingStore(void* /*data*/, size_t /*length*/, void* context) {
    std::unique_ptr<BackingStoreRelease> release(static_cast<BackingStoreRelease*>(context));
    if (const auto registry = release->registry.lock()) {
        std::lock_guard lock(registry->mutex);
        registry->released.push_back(std::move(release->buffer));
    }
}

// Zero-length buffers may have no memory at all; the engine skips the release callback of a backing
// store without a data pointer, so they get this byte instead (never read or written).
std::uint8_t zeroLengthByte = 0;

void freeZeroedBytes(void* data, size_t /*length*/, void* /*context*/) {
    std::free(data);
}

// The engine's own typed array types: name and bytes per element. The types exclude each other, so
// the order is only the tests' cost: the most borrowed first (an empty Float64Array, a canvas draw's
// clip when there is none, is borrowed at every sprite and took nine tests listed last).
struct IntrinsicTypedArray {
    bool (v8::Value::*is)() const;
    std::string_view name;
    std::uint64_t elementSize;
};

constexpr IntrinsicTypedArray kIntrinsicTypedArrays[] = {
    {&v8::Value::IsFloat64Array, "Float64Array", 8},
    {&v8::Value::IsUint8Array, "Uint8Array", 1},
    {&v8::Value::IsFloat32Array, "Float32Array", 4},
    {&v8::Value::IsUint32Array, "Uint32Array", 4},
    {&v8::Value::IsInt8Array, "Int8Array", 1},
    {&v8::Value::IsUint8ClampedArray, "Uint8ClampedArray", 1},
    {&v8::Value::IsInt16Array, "Int16Array", 2},
    {&v8::Value::IsUint16Array, "Uint16Array", 2},
    {&v8::Value::IsInt32Array, "Int32Array", 4},
    {&v8::Value::IsBigInt64Array, "BigInt64Array", 8},
    {&v8::Value::IsBigUint64Array, "BigUint64Array", 8},
};

const IntrinsicTypedArray* intrinsicTypedArrayOf(v8::Local<v8::Value> value) {
    for (const IntrinsicTypedArray& type : kIntrinsicTypedArrays) {
        if (((*value)->*type.is)()) {
            return &type;
        }
    }
    return nullptr;
}

// Bytes per element by the array's type, for arrays that have no elements to divide by.
std::uint64_t typedArrayElementSize(v8::Local<v8::Value> value) {
    const IntrinsicTypedArray* type = intrinsicTypedArrayOf(value);
    return type == nullptr ? 1 : type->elementSize;
}

BufferSourceSlots sharedSlots(BufferSourceKind kind) {
    BufferSourceSlots slots;
    slots.kind = kind;
    slots.shared = true;
    return slots;
}

} // namespace

// -- array buffers over native memory

jsi::ArrayBuffer V8JsiRuntime::createArrayBuffer(std::shared_ptr<jsi::MutableBuffer> buffer) {
    V8Scope scope(*this);
    if (!buffer) {
        throw std::invalid_argument("MutableBuffer is required");
    }
    std::uint8_t* data = buffer->data();
    const std::size_t size = buffer->size();
    if (data == nullptr) {
        // AD-HOC: script would write through a null pointer; only an empty buffer may lack memory.
        if (size != 0) {
            throw std::invalid_argument("MutableBuffer has no memory for its size");
        }
        data = &zeroLengthByte;
    }
    auto release =
        std::make_unique<BackingStoreRelease>(BackingStoreRelease{std::move(buffer), bufferRegistry_});
    std::unique_ptr<v8::BackingStore> store =
        v8::ArrayBuffer::NewBackingStore(data, size, &releaseBackingStore, release.get());
    // From here the engine owns the release context and calls back exactly once.
    static_cast<void>(release.release());
    const v8::Local<v8::ArrayBuffer> arrayBuffer = v8::ArrayBuffer::New(isolate_, std::move(store));
    return make<jsi::ArrayBuffer>(makePointer(arrayBuffer));
}

bool V8JsiRuntime::microtaskDrainIdle() const {
    if (scopesOpened_ != scopesAtDrain_ || !pendingRejections_.empty() || !lateHandledPromises_.empty()) {
        return false;
    }
    std::lock_guard lock(bufferRegistry_->mutex);
    return bufferRegistry_->released.empty();
}

void V8JsiRuntime::drainReleasedBuffers() {
    std::vector<std::shared_ptr<jsi::MutableBuffer>> released;
    {
        std::lock_guard lock(bufferRegistry_->mutex);
        released.swap(bufferRegistry_->released);
    }
    for (std::shared_ptr<jsi::MutableBuffer>& buffer : released) {
        buffer.reset();
    }
}

// -- payloads

void V8JsiRuntime::trackPayload(v8::Local<v8::Object> object, PayloadKind kind, std::uint64_t id) {
    auto record = std::make_unique<WeakPayload>();
    record->runtime = this;
    record->kind = kind;
    record->id = id;
    record->handle.Reset(isolate_, object);
    WeakPayload* tracked = record.get();
    weakPayloads_.insert(tracked);
    static_cast<void>(record.release());
    tracked->handle.SetWeak(tracked, &V8PayloadCallbacks::weakPayloadFirstPass,
                            v8::WeakCallbackType::kParameter);
}

// Inside a collection: only the handle may be touched here.
void V8PayloadCallbacks::weakPayloadFirstPass(const v8::WeakCallbackInfo<V8JsiRuntime::WeakPayload>& info) {
    info.GetParameter()->handle.Reset();
    info.SetSecondPassCallback(&V8PayloadCallbacks::weakPayloadSecondPass);
}

void V8PayloadCallbacks::weakPayloadSecondPass(const v8::WeakCallbackInfo<V8JsiRuntime::WeakPayload>& info) {
    V8JsiRuntime::WeakPayload* record = info.GetParameter();
    V8JsiRuntime* runtime = record->runtime;
    // A record missing from the set belongs to a runtime that is being destroyed; it frees it.
    if (runtime->weakPayloads_.erase(record) == 0) {
        return;
    }
    std::unique_ptr<V8JsiRuntime::WeakPayload> owned(record);
    runtime->releasePayload(record->kind, record->id);
    owned->handle.Reset();
}

void V8JsiRuntime::releasePayload(PayloadKind kind, std::uint64_t id) {
    // The entry leaves its table before it is destroyed, so that its destructor finds the tables
    // consistent.
    switch (kind) {
    case PayloadKind::HostFunction: {
        const auto node = hostFunctions_.extract(id);
        break;
    }
    case PayloadKind::HostObject: {
        const auto node = hostObjects_.extract(id);
        break;
    }
    case PayloadKind::NativeState: {
        ++nativeStateCacheEpoch_;
        const auto node = nativeStates_.extract(id);
        break;
    }
    case PayloadKind::NamedProperties: {
        const auto node = namedPropertiesEntries_.extract(id);
        break;
    }
    case PayloadKind::ExternalMemory: {
        const auto node = externalMemoryEntries_.extract(id);
        if (!node.empty()) {
            const std::uint64_t bytes = *node.mapped();
            isolate_->AdjustAmountOfExternalAllocatedMemory(-static_cast<std::int64_t>(bytes));
            externalMemoryBytes_ -= bytes;
        }
        break;
    }
    }
}

std::size_t V8JsiRuntime::payloadCount(PayloadKind kind) const noexcept {
    switch (kind) {
    case PayloadKind::HostFunction:
        return hostFunctions_.size();
    case PayloadKind::HostObject:
        return hostObjects_.size();
    case PayloadKind::NativeState:
        return nativeStates_.size();
    case PayloadKind::ExternalMemory:
        return externalMemoryEntries_.size();
    case PayloadKind::NamedProperties:
        return namedPropertiesEntries_.size();
    }
    return 0;
}

// -- external memory

// The engine's accounting goes through AdjustAmountOfExternalAllocatedMemory, the 10.2 form of the
// external-memory accounter.
void V8JsiRuntime::setExternalMemoryPressure(const jsi::Object& object, size_t bytes) {
    V8Scope scope(*this);
    const v8::Local<v8::Object> target = objectLocal(object);
    if (target->IsProxy()) {
        throw jsi::JSINativeException("Cannot set external memory on Proxy");
    }
    if (bytes > kMaxExternalMemoryBytes) {
        throw jsi::JSINativeException("Cannot set external memory above UINT32_MAX");
    }
    const v8::Local<v8::Context> ctx = context();
    const v8::Local<v8::Private> key = v8::Local<v8::Private>::New(isolate_, externalMemoryKey_);
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> stored;
    if (!target->GetPrivate(ctx, key).ToLocal(&stored)) {
        throwEmptyResultFailure(tryCatch, "private property read");
    }
    if (stored->IsExternal()) {
        auto* cell = static_cast<std::uint64_t*>(stored.As<v8::External>()->Value());
        const std::int64_t change = static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(*cell);
        isolate_->AdjustAmountOfExternalAllocatedMemory(change);
        externalMemoryBytes_ =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(externalMemoryBytes_) + change);
        *cell = bytes;
        return;
    }
    auto cell = std::make_unique<std::uint64_t>(bytes);
    if (!target->SetPrivate(ctx, key, v8::External::New(isolate_, cell.get())).FromMaybe(false)) {
        throwEmptyResultFailure(tryCatch, "private property write");
    }
    isolate_->AdjustAmountOfExternalAllocatedMemory(static_cast<std::int64_t>(bytes));
    externalMemoryBytes_ += bytes;
    const std::uint64_t id = nextPayloadId_++;
    externalMemoryEntries_.emplace(id, std::move(cell));
    trackPayload(target, PayloadKind::ExternalMemory, id);
}

// -- detaching

// The engine refuses (fatally) to detach a buffer that is not detachable, such as WebAssembly
// memory; such a buffer is left as it is and callers read `detached`.
void V8JsiRuntime::detachArrayBuffer(const jsi::ArrayBuffer& arrayBuffer) {
    V8Scope scope(*this);
    const v8::Local<v8::ArrayBuffer> buffer = objectLocal(arrayBuffer).As<v8::ArrayBuffer>();
    if (!buffer->WasDetached() && buffer->IsDetachable()) {
        buffer->Detach();
    }
}

// -- buffer sources

// 10.2 has neither resizable buffers (without a flag this runtime never sets) nor Float16Array, so
// `resizable` always reads false and no array is sized as Float16.
std::optional<BufferSourceSlots> V8JsiRuntime::bufferSourceSlots(v8::Local<v8::Value> value, bool withData) {
    if (value.IsEmpty()) {
        return std::nullopt;
    }
    BufferSourceSlots slots;
    v8::Local<v8::Value> underlying;
    if (value->IsArrayBufferView()) {
        const v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
        slots.kind = value->IsTypedArray() ? BufferSourceKind::TypedArray : BufferSourceKind::DataView;
        // OPTIMIZATION: a view whose buffer the engine has not made yet is not asked for it.
        if (!withData && !view->HasBuffer()) {
            return slots;
        }
        underlying = view->Buffer();
    } else if (value->IsArrayBuffer() || value->IsSharedArrayBuffer()) {
        slots.kind = BufferSourceKind::ArrayBuffer;
        underlying = value;
    } else {
        return std::nullopt;
    }

    if (underlying->IsSharedArrayBuffer()) {
        return sharedSlots(slots.kind);
    }
    const v8::Local<v8::ArrayBuffer> buffer = underlying.As<v8::ArrayBuffer>();
    if (buffer->WasDetached()) {
        slots.detached = true;
        return slots;
    }
    auto* const bufferData = static_cast<std::uint8_t*>(buffer->Data());

    if (slots.kind == BufferSourceKind::ArrayBuffer) {
        slots.byteLength = buffer->ByteLength();
        slots.noBackingMemory = bufferData == nullptr && slots.byteLength != 0;
        if (withData && bufferData != nullptr) {
            slots.data = bufferData;
            slots.dataLength = slots.byteLength;
        }
        return slots;
    }

    const v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    slots.byteLength = view->ByteLength();
    if (!withData) {
        slots.noBackingMemory = bufferData == nullptr && slots.byteLength != 0;
        return slots;
    }
    slots.byteOffset = view->ByteOffset();
    if (slots.kind == BufferSourceKind::TypedArray) {
        const std::size_t count = value.As<v8::TypedArray>()->Length();
        slots.elementSize = count != 0 ? slots.byteLength / count : typedArrayElementSize(value);
    }
    if (bufferData == nullptr) {
        slots.noBackingMemory = slots.byteLength != 0;
        return slots;
    }
    slots.data = bufferData + slots.byteOffset;
    slots.dataLength = slots.byteLength;
    return slots;
}

std::optional<BufferSourceSlots> V8JsiRuntime::bufferSourceSlots(const jsi::Value& value, bool withData) {
    V8Scope scope(*this);
    return bufferSourceSlots(toV8(value), withData);
}

BufferSourceSlots V8JsiRuntime::typedArraySlots(const jsi::TypedArray& typedArray) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = objectLocal(typedArray);
    if (local.IsEmpty() || !local->IsTypedArray()) {
        throwTypeError("Expected a TypedArray");
    }
    const std::optional<BufferSourceSlots> slots = bufferSourceSlots(local, true);
    if (slots->shared) {
        throwTypeError("SharedArrayBuffer is not supported");
    }
    return *slots;
}

size_t V8JsiRuntime::byteOffset(const jsi::TypedArray& typedArray) {
    return static_cast<size_t>(typedArraySlots(typedArray).byteOffset);
}

size_t V8JsiRuntime::byteLength(const jsi::TypedArray& typedArray) {
    return static_cast<size_t>(typedArraySlots(typedArray).byteLength);
}

size_t V8JsiRuntime::length(const jsi::TypedArray& typedArray) {
    V8Scope scope(*this);
    static_cast<void>(typedArraySlots(typedArray));
    return objectLocal(typedArray).As<v8::TypedArray>()->Length();
}

jsi::ArrayBuffer V8JsiRuntime::buffer(const jsi::TypedArray& typedArray) {
    V8Scope scope(*this);
    static_cast<void>(typedArraySlots(typedArray));
    const v8::Local<v8::ArrayBuffer> arrayBuffer = objectLocal(typedArray).As<v8::TypedArray>()->Buffer();
    return make<jsi::ArrayBuffer>(makePointer(arrayBuffer));
}

// The memory is allocated here rather than by the engine, whose own allocation failure is fatal.
jsi::Uint8Array V8JsiRuntime::createUint8Array(size_t length) {
    V8Scope scope(*this);
    if (length > kMaxSafeInteger) {
        throwRangeError("Uint8Array length is out of range");
    }
    v8::Local<v8::ArrayBuffer> arrayBuffer;
    if (length == 0) {
        arrayBuffer = v8::ArrayBuffer::New(isolate_, 0);
    } else {
        void* bytes = length <= v8::TypedArray::kMaxLength ? std::calloc(length, 1) : nullptr;
        if (bytes == nullptr) {
            throwRangeError("Uint8Array allocation failed");
        }
        arrayBuffer = v8::ArrayBuffer::New(
            isolate_, v8::ArrayBuffer::NewBackingStore(bytes, length, &freeZeroedBytes, nullptr));
    }
    return make<jsi::Uint8Array>(makePointer(v8::Uint8Array::New(arrayBuffer, 0, length)));
}

jsi::Uint8Array V8JsiRuntime::createUint8Array(const jsi::ArrayBuffer& buffer, size_t byteOffset,
                                               size_t length) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = objectLocal(buffer);
    const std::optional<BufferSourceSlots> slots = bufferSourceSlots(local, false);
    if (!slots || slots->kind != BufferSourceKind::ArrayBuffer || slots->shared || slots->detached) {
        throwTypeError("Uint8Array requires an attached ArrayBuffer");
    }
    if (length > kMaxSafeInteger || byteOffset > slots->byteLength ||
        length > slots->byteLength - byteOffset || length > v8::TypedArray::kMaxLength) {
        throwRangeError("Uint8Array range is out of bounds");
    }
    return make<jsi::Uint8Array>(
        makePointer(v8::Uint8Array::New(local.As<v8::ArrayBuffer>(), byteOffset, length)));
}

// -- intrinsic typed arrays

bool V8JsiRuntime::isUint32Array(const jsi::Value& value) const {
    V8HandleOnlyScope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    return !local.IsEmpty() && local->IsUint32Array();
}

std::string_view V8JsiRuntime::intrinsicTypedArrayName(const jsi::Value& value) const {
    if (!value.isObject()) {
        return {};
    }
    V8HandleOnlyScope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    if (local.IsEmpty() || !local->IsTypedArray()) {
        return {};
    }
    const IntrinsicTypedArray* type = intrinsicTypedArrayOf(local);
    return type == nullptr ? std::string_view{} : type->name;
}

BorrowedBytes V8JsiRuntime::borrowIntrinsicTypedArrayBytes(const jsi::Value& value) {
    // No context: nothing here runs script or makes objects (an on-heap array's buffer moves its
    // bytes off the heap without one), and entering the context was a cost of every canvas draw.
    V8HandleOnlyScope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    if (local.IsEmpty() || !local->IsTypedArray()) {
        throw NativeError(NativeErrorKind::TypeError, "Expected a TypedArray");
    }
    const v8::Local<v8::TypedArray> array = local.As<v8::TypedArray>();
    const v8::Local<v8::Value> underlying = array->Buffer();
    if (underlying->IsSharedArrayBuffer()) {
        throw NativeError(NativeErrorKind::TypeError, "Shared TypedArray buffers are not supported");
    }
    const v8::Local<v8::ArrayBuffer> buffer = underlying.As<v8::ArrayBuffer>();
    if (buffer->WasDetached()) {
        throw NativeError(NativeErrorKind::TypeError, "TypedArray buffer is detached");
    }
    const std::size_t offset = array->ByteOffset();
    const std::size_t length = array->ByteLength();
    const std::size_t bufferLength = buffer->ByteLength();
    if (offset > bufferLength || length > bufferLength - offset) {
        throw NativeError(NativeErrorKind::TypeError, "TypedArray range is invalid");
    }
    BorrowedBytes bytes;
    auto* const data = static_cast<std::uint8_t*>(buffer->Data());
    bytes.data = data == nullptr ? nullptr : data + offset;
    bytes.byteLength = length;
    // Asking the engine for the type walks up to eleven type tests; the length divides once.
    const std::size_t count = array->Length();
    bytes.elementSize = count != 0 ? length / count : typedArrayElementSize(local);
    bytes.isArrayBuffer = false;
    return bytes;
}

} // namespace tovarin::js_runtime::v8_engine
