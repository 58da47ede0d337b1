// Batched number properties: up to eight number-valued properties of one object read or written in
// one engine entry, and a fast read of own data properties that runs no script. The physics binding
// uses them for the number fields of its value objects.

#include "engine/v8/V8JsiRuntime.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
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

// OPTIMIZATION: not a copy of a model object made once: a shallow copy shares the boxes the engine
// keeps a double field's number in, so a write to one copy showed in every other.
std::optional<jsi::Value> V8JsiRuntime::constructWithNumbers(const jsi::Value& constructor,
                                                             std::span<const double> numbers) {
    if (numbers.size() > kMaxBatchedNames || !constructor.isObject()) {
        return std::nullopt;
    }
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(constructor);
    if (local.IsEmpty() || !local->IsFunction()) {
        return std::nullopt;
    }
    std::array<v8::Local<v8::Value>, kMaxBatchedNames> arguments;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        arguments[i] = v8::Number::New(isolate_, numbers[i]);
    }
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Object> made;
    if (!local.As<v8::Function>()
             ->NewInstance(context(), static_cast<int>(numbers.size()), arguments.data())
             .ToLocal(&made)) {
        throwPendingJsError(tryCatch);
    }
    return jsi::Value(make<jsi::Object>(makePointer(made)));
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

namespace {

using Address = v8::internal::Address;
using Internals = v8::internal::Internals;

Address addressOf(v8::Local<v8::Value> value) {
    return *reinterpret_cast<const Address*>(*value);
}

// The object's shape (its map word) and its properties word, as the engine's own inline checks
// read them.
std::uintptr_t shapeOf(Address object) {
    return static_cast<std::uintptr_t>(Internals::ReadTaggedPointerField(object, Internals::kHeapObjectMapOffset));
}
std::uintptr_t propertiesWordOf(Address object) {
    return static_cast<std::uintptr_t>(Internals::ReadTaggedSignedField(object, v8::internal::kApiTaggedSize));
}

// The address of the object a pointer value holds or lends, read from its handle's slot as the
// engine's inline handle copy does; 0 for none. Good until the engine next allocates.
std::uintptr_t heldAddress(const V8JsiRuntime::V8PointerValue* pointer) {
    if (pointer == nullptr) {
        return 0;
    }
    if (pointer->handle.IsEmpty()) {
        return pointer->lent.IsEmpty() ? 0 : static_cast<std::uintptr_t>(addressOf(pointer->lent));
    }
    static_assert(sizeof(v8::Global<v8::Value>) == sizeof(Address*), "a held handle is its slot's address");
    const Address* slot = nullptr;
    std::memcpy(&slot, &pointer->handle, sizeof slot);
    return static_cast<std::uintptr_t>(*slot);
}

// Shapes lie a few words apart, so the low bits are mixed with higher ones.
std::size_t numberShapeSlot(std::uintptr_t shape, std::size_t slots) {
    return ((shape >> 3) ^ (shape >> 9)) & (slots - 1);
}

// The number in an in-object field: a small integer, or a box of the given shape. False for any
// other value. Reads only; the engine cannot move anything meanwhile.
bool fieldNumber(Address object, int field, std::uintptr_t boxShape, double& out) {
    const int offset = Internals::kJSObjectHeaderSize + field * v8::internal::kApiTaggedSize;
    const Address value = Internals::ReadTaggedSignedField(object, offset);
    if (!Internals::HasHeapObjectTag(value)) {
        out = Internals::SmiValue(value);
        return true;
    }
    const Address box = Internals::ReadTaggedPointerField(object, offset);
    if (shapeOf(box) != boxShape) {
        return false;
    }
    out = Internals::ReadRawField<double>(box, v8::internal::kApiTaggedSize);
    return true;
}

// Fields an object of a listed shape is searched for its names' values (a value object's few).
constexpr int kMaxSearchedFields = 16;

// One number is the same as another only bit for bit: 0 and -0, or two NaNs, are told apart.
bool sameNumber(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

// Objects of one shape made alike (an identity rotation, a zero vector) hold one number in several
// fields; such a name keeps several candidate fields until an object tells them apart, and is read
// from them meanwhile wherever they agree.
void V8JsiRuntime::layOutNumberShape(NumberShapeSlot& slot, std::uintptr_t object, std::span<const double> values) {
    if (heapNumberShape_ == 1 || values.size() > slot.fields.size() ||
        Internals::GetInstanceType(object) != Internals::kJSObjectType) {
        slot.laidOut = false;
        return;
    }
    // The shape's instance size in words is the byte after its own shape word.
    const int words = Internals::ReadRawField<std::uint8_t>(shapeOf(object), v8::internal::kApiTaggedSize);
    const int fields = std::min(words - Internals::kJSObjectHeaderSize / v8::internal::kApiTaggedSize,
                                kMaxSearchedFields);
    std::array<double, kMaxSearchedFields> numbers{};
    std::uint32_t numeric = 0;
    for (int field = 0; field < fields; ++field) {
        if (fieldNumber(object, field, heapNumberShape_, numbers[static_cast<std::size_t>(field)])) {
            numeric |= 1U << field;
        }
    }
    bool laidOut = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint16_t matching = 0;
        for (int field = 0; field < fields; ++field) {
            if ((numeric >> field & 1U) != 0 && sameNumber(numbers[static_cast<std::size_t>(field)], values[i])) {
                matching = static_cast<std::uint16_t>(matching | 1U << field);
            }
        }
        slot.fields[i] = slot.laidOut ? static_cast<std::uint16_t>(slot.fields[i] & matching) : matching;
        laidOut = laidOut && slot.fields[i] != 0;
    }
    slot.laidOut = laidOut;
}

bool V8JsiRuntime::readLaidOutNumbers(const NumberShapeSlot& slot, std::uintptr_t object, std::span<double> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) {
        bool first = true;
        for (std::uint32_t fields = slot.fields[i]; fields != 0; fields &= fields - 1) {
            double number = 0;
            if (!fieldNumber(object, std::countr_zero(fields), heapNumberShape_, number) ||
                (!first && !sameNumber(number, out[i]))) {
                return false;
            }
            out[i] = number;
            first = false;
        }
    }
    return true;
}

V8JsiRuntime::NumberShapeSlot* V8JsiRuntime::listedShape(std::uintptr_t object, std::uintptr_t prototype,
                                                         std::span<const jsi::PropNameID* const> names) {
    NumberShapeSlot& seen = numberShapes_[numberShapeSlot(shapeOf(object), kNumberShapeSlots)];
    const bool listed = seen.epoch == numberShapeEpoch_ && seen.shape == shapeOf(object) &&
                        seen.prototype == prototype && std::equal(names.begin(), names.end(), seen.names.begin()) &&
                        (names.size() == seen.names.size() || seen.names[names.size()] == nullptr);
    return listed ? &seen : nullptr;
}

// OPTIMIZATION: no script can run here (no getters, proxies or interceptors are consulted), so no
// exception capture is needed. An object of a shape checked before in this epoch skips the checks:
// the shape fixes the prototype, the interceptors, the private names and the kind and place of
// every own property, so only the values are read, from their fields once the shape is laid out.
bool V8JsiRuntime::ownNumberProperties(const jsi::Value& target, const jsi::Value& expectedPrototype,
                                       std::span<const jsi::PropNameID* const> names, std::span<double> out) {
    if (out.size() < names.size()) {
        throw std::invalid_argument("Number properties need an output slot for every name");
    }
    if (!target.isObject()) {
        return false;
    }
    const auto* pointer = static_cast<const V8PointerValue*>(getPointerValue(target));
    const bool lent = pointer != nullptr && pointer->isLent();
    const bool listable = names.size() <= std::tuple_size_v<decltype(NumberShapeSlot::names)>;
    // OPTIMIZATION: an argument of the call in progress (an object, or it would not be lent) of a
    // laid-out shape is read from its fields by address, with no handle scope or handles: nothing
    // here allocates, so no object moves meanwhile.
    if (lent && listable) {
        const Address address = addressOf(pointer->lent);
        const NumberShapeSlot* seen =
            expectedPrototype.isObject()
                ? listedShape(address, heldAddress(static_cast<const V8PointerValue*>(getPointerValue(expectedPrototype))),
                              names)
                : nullptr;
        if (seen != nullptr && seen->laidOut && readLaidOutNumbers(*seen, address, out.first(names.size()))) {
            return true;
        }
    }
    std::optional<V8Scope> scope;
    if (!lent && !inNativeCall()) {
        scope.emplace(*this);
    }
    v8::HandleScope handles(isolate_);
    const v8::Local<v8::Value> local = toV8(target);
    if (local.IsEmpty() || !local->IsObject()) {
        return false;
    }
    const v8::Local<v8::Value> prototype = toV8(expectedPrototype);
    if (prototype.IsEmpty()) {
        return false;
    }
    const v8::Local<v8::Context> ctx = isolate_->GetCurrentContext();
    if (emptyPropertiesWord_ == 0) {
        emptyPropertiesWord_ = propertiesWordOf(addressOf(v8::Object::New(isolate_)));
    }
    if (heapNumberShape_ == 0) {
        const Address box = addressOf(v8::Number::New(isolate_, 0.3125));
        const bool boxed = Internals::HasHeapObjectTag(box) &&
                           Internals::ReadRawField<double>(box, v8::internal::kApiTaggedSize) == 0.3125;
        heapNumberShape_ = boxed ? shapeOf(box) : 1;
    }
    // Addresses hold until the engine next allocates (a number read from a double field may), so
    // they are read again before a shape is listed.
    const v8::Local<v8::Object> object = local.As<v8::Object>();
    if (NumberShapeSlot* listed =
            listable ? listedShape(addressOf(local), static_cast<std::uintptr_t>(addressOf(prototype)), names) : nullptr) {
        NumberShapeSlot& seen = *listed;
        if (seen.laidOut && readLaidOutNumbers(seen, addressOf(local), out.first(names.size()))) {
            return true;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            v8::Local<v8::Value> value;
            if (!object->GetRealNamedProperty(ctx, toV8Name(*names[i]).As<v8::Name>()).ToLocal(&value) ||
                !value->IsNumber()) {
                return false;
            }
            out[i] = value.As<v8::Number>()->Value();
        }
        layOutNumberShape(seen, addressOf(local), out.first(names.size()));
        return true;
    }
    if (local->IsProxy() || !object->GetPrototype()->StrictEquals(prototype)) {
        return false;
    }
    if (object->HasNamedLookupInterceptor() || object->HasIndexedLookupInterceptor()) {
        return false;
    }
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
    // Only a shape that describes its objects' properties is listed: one of an object with no
    // properties store or with a hash in its place. An object whose properties live in a dictionary
    // shares its shape with others of other properties.
    if (listable) {
        const Address address = addressOf(local);
        const std::uintptr_t properties = propertiesWordOf(address);
        if (properties == emptyPropertiesWord_ || !Internals::HasHeapObjectTag(properties)) {
            const std::uintptr_t shape = shapeOf(address);
            NumberShapeSlot& slot = numberShapes_[numberShapeSlot(shape, kNumberShapeSlots)];
            slot = NumberShapeSlot{shape, static_cast<std::uintptr_t>(addressOf(prototype)), {}, numberShapeEpoch_};
            std::copy(names.begin(), names.end(), slot.names.begin());
            layOutNumberShape(slot, address, out.first(names.size()));
        }
    }
    return true;
}

} // namespace tovarin::js_runtime::v8_engine
