// The value surface of the engine runtime: how JSI values are held as engine values and the JSI
// operations on strings, names, symbols, big integers, objects, arrays, functions and microtasks.

#include "engine/v8/ForegroundPlatform.h"
#include "engine/v8/V8JsiRuntime.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

int narrowLength(size_t length) {
    return static_cast<int>(length);
}

} // namespace

// -- conversion

jsi::Value V8JsiRuntime::toJsi(v8::Local<v8::Value> value) {
    // Emptiness is tested first because any other question to an empty handle would read through a
    // null pointer. Undefined, null, booleans and numbers are copied into the result; the other
    // kinds are held by a pointer to the engine value.
    if (value.IsEmpty() || value->IsUndefined()) {
        return jsi::Value::undefined();
    }
    if (value->IsNull()) {
        return jsi::Value::null();
    }
    if (value->IsBoolean()) {
        return jsi::Value(value->BooleanValue(isolate_));
    }
    // Covers small integers as well as doubles, as JSI has the one number type.
    if (value->IsNumber()) {
        return jsi::Value(value.As<v8::Number>()->Value());
    }
    if (value->IsString()) {
        return make<jsi::String>(makePointer(value));
    }
    if (value->IsSymbol()) {
        return make<jsi::Symbol>(makePointer(value));
    }
    if (value->IsBigInt()) {
        return make<jsi::BigInt>(makePointer(value));
    }
    // Whatever is left is an object, functions and arrays included; callers narrow it themselves.
    return make<jsi::Object>(makePointer(value));
}

// The reverse of toJsi. The handle belongs to the innermost open handle scope, so the caller needs
// one open and must not keep the result beyond it.
v8::Local<v8::Value> V8JsiRuntime::toV8(const jsi::Value& value) const {
    if (value.isUndefined()) {
        return v8::Undefined(isolate_);
    }
    if (value.isNull()) {
        return v8::Null(isolate_);
    }
    if (value.isBool()) {
        return v8::Boolean::New(isolate_, value.getBool());
    }
    if (value.isNumber()) {
        return v8::Number::New(isolate_, value.getNumber());
    }
    return toLocal(getPointerValue(value));
}

// Returned as a plain value because a name may be a string or a symbol.
v8::Local<v8::Value> V8JsiRuntime::toV8Name(const jsi::PropNameID& name) const {
    return toLocal(getPointerValue(name));
}

v8::Local<v8::Object> V8JsiRuntime::objectLocal(const jsi::Object& object) const {
    const v8::Local<v8::Value> local = toLocal(getPointerValue(object));
    return local.IsEmpty() ? v8::Local<v8::Object>() : local.As<v8::Object>();
}

// -- pointer values, strings, names and symbols

facebook::jsi::IRuntime::PointerValue* V8JsiRuntime::cloneSymbol(const PointerValue* pv) {
    // The pointers of all kinds hold an engine value in the same way, so one clone routine serves
    // them all.
    return cloneObject(pv);
}
facebook::jsi::IRuntime::PointerValue* V8JsiRuntime::cloneBigInt(const PointerValue* pv) {
    return cloneObject(pv);
}
facebook::jsi::IRuntime::PointerValue* V8JsiRuntime::cloneString(const PointerValue* pv) {
    return cloneObject(pv);
}
facebook::jsi::IRuntime::PointerValue* V8JsiRuntime::clonePropNameID(const PointerValue* pv) {
    return cloneObject(pv);
}
// Makes a second pointer to the same engine value, not a copy of the value: a cloned object is
// still the same object to script. Nothing here runs script, so a handle scope is enough.
facebook::jsi::IRuntime::PointerValue* V8JsiRuntime::cloneObject(const PointerValue* pv) {
    V8HandleOnlyScope scope(*this);
    return makePointer(toLocal(pv));
}

// ASCII is a subset of UTF-8, so the bytes pass on unchanged.
jsi::PropNameID V8JsiRuntime::createPropNameIDFromAscii(const char* str, size_t length) {
    return createPropNameIDFromUtf8(reinterpret_cast<const uint8_t*>(str), length);
}

jsi::PropNameID V8JsiRuntime::createPropNameIDFromUtf8(const uint8_t* utf8, size_t length) {
    V8Scope scope(*this);
    v8::Local<v8::String> name;
    // Internalized strings are unique by content inside the engine, which suits property keys:
    // equal names share one string and a lookup can compare by address.
    if (!v8::String::NewFromUtf8(isolate_, reinterpret_cast<const char*>(utf8),
                                 v8::NewStringType::kInternalized, narrowLength(length))
             .ToLocal(&name)) {
        throw jsi::JSINativeException("V8 operation failed: property name allocation");
    }
    return make<jsi::PropNameID>(makePointer(name));
}

jsi::PropNameID V8JsiRuntime::createPropNameIDFromString(const jsi::String& str) {
    V8Scope scope(*this);
    // The name refers to the same engine string; no text is converted on the way.
    return make<jsi::PropNameID>(makePointer(toLocal(getPointerValue(str))));
}

jsi::PropNameID V8JsiRuntime::createPropNameIDFromSymbol(const jsi::Symbol& sym) {
    V8Scope scope(*this);
    // This is why a property name may hold a symbol, and why utf8 and compare below have to allow
    // for one.
    return make<jsi::PropNameID>(makePointer(toLocal(getPointerValue(sym))));
}

std::string V8JsiRuntime::utf8(const jsi::PropNameID& name) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8Name(name);
    // A symbol described as "id" gives "Symbol(id)", the same text as a string with those
    // characters. Use compare, not this text, to tell two names apart.
    if (!local.IsEmpty() && local->IsSymbol()) {
        return "Symbol(" + toStdString(isolate_, local.As<v8::Symbol>()->Description(isolate_)) + ")";
    }
    return toStdString(isolate_, local);
}

bool V8JsiRuntime::compare(const jsi::PropNameID& a, const jsi::PropNameID& b) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> left = toV8Name(a);
    const v8::Local<v8::Value> right = toV8Name(b);
    // Two empty names are equal and an empty one equals no other. Otherwise strings are compared
    // by content and symbols by identity, so two separate symbols with the same description
    // differ.
    if (left.IsEmpty() || right.IsEmpty()) {
        return left.IsEmpty() && right.IsEmpty();
    }
    return left->StrictEquals(right);
}

std::string V8JsiRuntime::symbolToString(const jsi::Symbol& symbol) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toLocal(getPointerValue(symbol));
    v8::Local<v8::String> text;
    // ToDetailString is used because the language's ordinary string conversion throws a TypeError
    // for a symbol. An empty handle or a failed conversion gives the bare "Symbol()".
    if (local.IsEmpty() || !local->ToDetailString(context()).ToLocal(&text)) {
        return "Symbol()";
    }
    return toStdString(isolate_, text);
}

jsi::String V8JsiRuntime::createStringFromAscii(const char* str, size_t length) {
    return createStringFromUtf8(reinterpret_cast<const uint8_t*>(str), length);
}

jsi::String V8JsiRuntime::createStringFromUtf8(const uint8_t* utf8, size_t length) {
    V8Scope scope(*this);
    v8::Local<v8::String> text;
    // Unlike a property name, the string is not internalized. A failed conversion reaches the
    // caller as a native exception rather than a script error.
    if (!v8::String::NewFromUtf8(isolate_, reinterpret_cast<const char*>(utf8), v8::NewStringType::kNormal,
                                 narrowLength(length))
             .ToLocal(&text)) {
        throw jsi::JSINativeException("V8 operation failed: string allocation");
    }
    return make<jsi::String>(makePointer(text));
}

std::string V8JsiRuntime::utf8(const jsi::String& str) {
    V8Scope scope(*this);
    return toStdString(isolate_, toLocal(getPointerValue(str)));
}

// The value must hold a string, as the cast below does not test it. The caller's buffer is filled
// in place, so passing the same one again reuses its memory.
void V8JsiRuntime::stringUtf8(const jsi::Value& value, std::string& out) const {
    V8HandleOnlyScope scope(*this);
    const v8::Local<v8::String> text = toLocal(getPointerValue(value)).As<v8::String>();
    // Most script text is ASCII held one byte a character: its bytes are its UTF-8 as they are.
    if (text->IsOneByte()) {
        // One byte a character, so the character count is also the size of the buffer. No
        // terminator is written, because there is no room reserved for one.
        const int length = text->Length();
        out.resize(static_cast<std::size_t>(length));
        text->WriteOneByte(isolate_, reinterpret_cast<std::uint8_t*>(out.data()), 0, length,
                           v8::String::NO_NULL_TERMINATION);
        // One-byte strings are Latin-1, which agrees with UTF-8 only below 0x80. "café" is copied
        // as four bytes ending in 0xE9, which is not valid UTF-8, so it goes on to the full
        // conversion. "cafe" is finished here.
        if (std::none_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            return;
        }
    }
    writeUsvUtf8(isolate_, text, out);
}

// An empty handle equals nothing here, not even another empty one, unlike in compare.
bool V8JsiRuntime::strictEqualPointers(const jsi::IRuntime::PointerValue* a,
                                       const jsi::IRuntime::PointerValue* b) const {
    V8HandleOnlyScope scope(*this);
    const v8::Local<v8::Value> left = toLocal(a);
    const v8::Local<v8::Value> right = toLocal(b);
    return !left.IsEmpty() && !right.IsEmpty() && left->StrictEquals(right);
}

// This and the three overloads below share one engine comparison, which decides by kind: symbols
// and objects are equal by identity, big integers and strings by value.
bool V8JsiRuntime::strictEquals(const jsi::Symbol& a, const jsi::Symbol& b) const {
    return strictEqualPointers(getPointerValue(a), getPointerValue(b));
}
bool V8JsiRuntime::strictEquals(const jsi::BigInt& a, const jsi::BigInt& b) const {
    return strictEqualPointers(getPointerValue(a), getPointerValue(b));
}
bool V8JsiRuntime::strictEquals(const jsi::String& a, const jsi::String& b) const {
    return strictEqualPointers(getPointerValue(a), getPointerValue(b));
}
bool V8JsiRuntime::strictEquals(const jsi::Object& a, const jsi::Object& b) const {
    return strictEqualPointers(getPointerValue(a), getPointerValue(b));
}

// -- big integers

jsi::BigInt V8JsiRuntime::createBigIntFromInt64(int64_t value) {
    V8Scope scope(*this);
    return make<jsi::BigInt>(makePointer(v8::BigInt::New(isolate_, value)));
}

jsi::BigInt V8JsiRuntime::createBigIntFromUint64(uint64_t value) {
    V8Scope scope(*this);
    // The unsigned constructor is needed for values from 2^63 up: as a signed number,
    // 18446744073709551615 would become -1.
    return make<jsi::BigInt>(makePointer(v8::BigInt::NewFromUnsigned(isolate_, value)));
}

// Only the lossless flag matters; the converted number is dropped. 2^63 gives false here and true
// in bigintIsUint64, while -1 does the opposite.
bool V8JsiRuntime::bigintIsInt64(const jsi::BigInt& value) {
    V8Scope scope(*this);
    bool lossless = false;
    toLocal(getPointerValue(value)).As<v8::BigInt>()->Int64Value(&lossless);
    return lossless;
}

bool V8JsiRuntime::bigintIsUint64(const jsi::BigInt& value) {
    V8Scope scope(*this);
    bool lossless = false;
    toLocal(getPointerValue(value)).As<v8::BigInt>()->Uint64Value(&lossless);
    return lossless;
}

// Keeps the low 64 bits: -1 gives 18446744073709551615 and 2^64 + 5 gives 5. A caller that needs
// the exact value asks bigintIsInt64 or bigintIsUint64 first.
uint64_t V8JsiRuntime::truncate(const jsi::BigInt& value) {
    V8Scope scope(*this);
    return toLocal(getPointerValue(value)).As<v8::BigInt>()->Uint64Value();
}

// Through the script's own BigInt.prototype.toString, so the radix rules are the language's.
jsi::String V8JsiRuntime::bigintToString(const jsi::BigInt& value, int radix) {
    // Each step reads a property that script may have replaced, so every result is tested for its
    // kind before it is cast. With the built-in method, 255 in radix 16 gives "ff" and a radix
    // outside 2 to 36 throws a RangeError.
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    const v8::Local<v8::Context> ctx = context();
    const auto key = [this](const char* text) {
        // ToLocalChecked ends the process on failure, so this helper is meant only for the short
        // fixed names used below.
        return v8::String::NewFromUtf8(isolate_, text).ToLocalChecked();
    };
    v8::Local<v8::Value> bigIntCtor;
    // Covers two cases: the lookup threw, or it succeeded with something that is not an object.
    // Both end in the same failure call, with a label naming the step.
    if (!ctx->Global()->Get(ctx, key("BigInt")).ToLocal(&bigIntCtor) || !bigIntCtor->IsObject()) {
        throwEmptyResultFailure(tryCatch, "BigInt lookup");
    }
    v8::Local<v8::Value> prototype;
    if (!bigIntCtor.As<v8::Object>()->Get(ctx, key("prototype")).ToLocal(&prototype) ||
        !prototype->IsObject()) {
        throwEmptyResultFailure(tryCatch, "BigInt.prototype lookup");
    }
    v8::Local<v8::Value> toString;
    if (!prototype.As<v8::Object>()->Get(ctx, key("toString")).ToLocal(&toString) ||
        !toString->IsFunction()) {
        throwEmptyResultFailure(tryCatch, "BigInt.prototype.toString lookup");
    }
    v8::Local<v8::Value> argv[] = {v8::Integer::New(isolate_, radix)};
    v8::Local<v8::Value> result;
    // The big integer itself is the receiver, as in `value.toString(radix)`.
    if (!toString.As<v8::Function>()->Call(ctx, toLocal(getPointerValue(value)), 1, argv).ToLocal(&result)) {
        throwEmptyResultFailure(tryCatch, "BigInt.prototype.toString call");
    }
    // A replaced toString may return anything, and a jsi::String must not be made around another
    // kind of value.
    if (!result->IsString()) {
        throw jsi::JSINativeException("V8 operation failed: BigInt.prototype.toString call");
    }
    return make<jsi::String>(makePointer(result));
}

// -- objects, properties and arrays

jsi::Object V8JsiRuntime::createObject() {
    V8Scope scope(*this);
    return make<jsi::Object>(makePointer(v8::Object::New(isolate_)));
}

// Not through the global Object.create, which script may replace (and a script call per object).
jsi::Object V8JsiRuntime::createObjectWithPrototype(const jsi::Value& prototype) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(prototype);
    // Null is accepted and gives an object that inherits nothing. Undefined, numbers and other
    // primitives raise a TypeError before any object is made.
    if (local.IsEmpty() || !(local->IsObject() || local->IsNull())) {
        throw jsi::JSError::createTypeError(*this, "Object prototype may only be an Object or null");
    }
    const v8::Local<v8::Object> object = v8::Object::New(isolate_);
    v8::TryCatch tryCatch(isolate_);
    // FromMaybe(false) treats a thrown exception and a plain refusal alike, so an object without
    // the requested prototype is never returned.
    if (!object->SetPrototype(context(), local).FromMaybe(false)) {
        throwEmptyResultFailure(tryCatch, "prototype write");
    }
    return make<jsi::Object>(makePointer(object));
}

jsi::Object V8JsiRuntime::global() {
    V8Scope scope(*this);
    return make<jsi::Object>(makePointer(context()->Global()));
}

// A getter or proxy trap may run script here, hence the full scope and the TryCatch. A property
// that does not exist is no failure: it reads as undefined, and an empty result means the lookup
// itself was cut short.
jsi::Value V8JsiRuntime::getProperty(const jsi::Object& object, const jsi::PropNameID& name) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> result;
    if (!objectLocal(object)->Get(context(), toV8Name(name)).ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    return toJsi(result);
}

jsi::Value V8JsiRuntime::getProperty(const jsi::Object& object, const jsi::String& name) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> result;
    // The key is already an engine string, so no text is converted. A numeric string works as in
    // script: "3" reaches the element at index 3.
    if (!objectLocal(object)->Get(context(), toLocal(getPointerValue(name))).ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    return toJsi(result);
}

bool V8JsiRuntime::hasProperty(const jsi::Object& object, const jsi::PropNameID& name) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    // Answers like the `in` operator, so inherited properties count.
    const v8::Maybe<bool> present = objectLocal(object)->Has(context(), toV8Name(name));
    // FromJust ends the process when there is no answer, so this case, a throwing proxy trap for
    // example, has to be dealt with first.
    if (present.IsNothing()) {
        throwPendingJsError(tryCatch);
    }
    return present.FromJust();
}

bool V8JsiRuntime::hasProperty(const jsi::Object& object, const jsi::String& name) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    const v8::Maybe<bool> present = objectLocal(object)->Has(context(), toLocal(getPointerValue(name)));
    if (present.IsNothing()) {
        throwPendingJsError(tryCatch);
    }
    return present.FromJust();
}

// A write refused outside strict code (an answer of false) is not a failure.
void V8JsiRuntime::setPropertyValue(const jsi::Object& object, const jsi::PropNameID& name,
                                    const jsi::Value& value) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    // Nothing means that an exception was thrown, by a setter or a proxy trap for instance.
    // Setters run inside this call.
    if (objectLocal(object)->Set(context(), toV8Name(name), toV8(value)).IsNothing()) {
        throwPendingJsError(tryCatch);
    }
}

void V8JsiRuntime::setPropertyValue(const jsi::Object& object, const jsi::String& name,
                                    const jsi::Value& value) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    if (objectLocal(object)->Set(context(), toLocal(getPointerValue(name)), toV8(value)).IsNothing()) {
        throwPendingJsError(tryCatch);
    }
}

// As a for-in loop lists them: inherited too, enumerable only, no symbols, indices as strings.
jsi::Array V8JsiRuntime::getPropertyNames(const jsi::Object& object) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Array> names;
    // For an object {b: 1, 7: 2} whose prototype adds an enumerable c, the result is "7", "b",
    // "c": integer keys come first and inherited names last.
    if (!objectLocal(object)
             ->GetPropertyNames(context(), v8::KeyCollectionMode::kIncludePrototypes,
                                static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                v8::IndexFilter::kIncludeIndices, v8::KeyConversionMode::kConvertToString)
             .ToLocal(&names)) {
        throwPendingJsError(tryCatch);
    }
    // The engine array is wrapped as an object and narrowed by asArray, which checks the kind.
    return make<jsi::Object>(makePointer(names)).asArray(*this);
}

bool V8JsiRuntime::instanceOf(const jsi::Object& object, const jsi::Function& function) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    // As in script, a Symbol.hasInstance method on the right-hand side decides the answer, so this
    // can run script and can throw.
    const v8::Maybe<bool> result = objectLocal(object)->InstanceOf(context(), objectLocal(function));
    if (result.IsNothing()) {
        throwPendingJsError(tryCatch);
    }
    return result.FromJust();
}

// This and the other kind tests only look at the type of the value. No script runs and nothing can
// throw, so they need neither a context nor a TryCatch.
bool V8JsiRuntime::isArray(const jsi::Object& object) const {
    V8HandleOnlyScope scope(*this);
    return objectLocal(object)->IsArray();
}
bool V8JsiRuntime::isArrayBuffer(const jsi::Object& object) const {
    V8HandleOnlyScope scope(*this);
    return objectLocal(object)->IsArrayBuffer();
}
bool V8JsiRuntime::isTypedArray(const jsi::Object& object) const {
    V8HandleOnlyScope scope(*this);
    return objectLocal(object)->IsTypedArray();
}
bool V8JsiRuntime::isUint8Array(const jsi::Object& object) const {
    V8HandleOnlyScope scope(*this);
    return objectLocal(object)->IsUint8Array();
}
// Returns 1 for a function, 2 for an ArrayBuffer and 0 for everything else, primitives included. A
// typed array gives 0, since it is a view and not the buffer itself.
int V8JsiRuntime::objectKind(const jsi::Value& value) const {
    // OPTIMIZATION: an argument of the native call in progress is asked through the call's own
    // handle, with no isolate lookup, handle scope or handle of its own (every object argument a
    // binding checks for null comes here).
    if (value.isObject()) {
        const auto* pointer = static_cast<const V8PointerValue*>(getPointerValue(value));
        // A lent pointer refers to a handle owned by the native call in progress, so it can be
        // read directly but only while that call lasts.
        if (pointer != nullptr && pointer->isLent()) {
            const v8::Local<v8::Value>& lent = pointer->lent;
            return lent->IsFunction() ? 1 : lent->IsArrayBuffer() ? 2 : 0;
        }
    }
    // Every other value takes the general way; a primitive is turned into an engine value and ends
    // as 0.
    V8HandleOnlyScope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    if (local.IsEmpty()) {
        return 0;
    }
    return local->IsFunction() ? 1 : local->IsArrayBuffer() ? 2 : 0;
}

bool V8JsiRuntime::isFunction(const jsi::Object& object) const {
    V8HandleOnlyScope scope(*this);
    return objectLocal(object)->IsFunction();
}

jsi::Array V8JsiRuntime::createArray(size_t length) {
    // 4294967295 is the largest length a JavaScript array can have. The test comes before any
    // engine work, and what it throws is a C++ exception, not a script RangeError.
    if (length > 0xFFFF'FFFFu) throw std::range_error("JavaScript array length is too large");
    V8Scope scope(*this);
    // Up to 2147483647 the length fits the engine's constructor. A length of 3000000000 does not,
    // and takes the second way below.
    if (length <= static_cast<size_t>(std::numeric_limits<int>::max())) {
        return make<jsi::Object>(makePointer(v8::Array::New(isolate_, narrowLength(length)))).asArray(*this);
    }
    // The engine's constructor takes an int: longer arrays of holes get their length set afterwards,
    // as `new Array(length)` would.
    v8::Local<v8::Array> array = v8::Array::New(isolate_, 0);
    v8::TryCatch tryCatch(isolate_);
    // Passed as a double, which holds every length up to 4294967295 exactly. Setting the length
    // only creates holes, so no elements are filled in.
    if (array->Set(context(), v8::String::NewFromUtf8Literal(isolate_, "length"),
                   v8::Number::New(isolate_, static_cast<double>(length)))
            .IsNothing()) {
        throwPendingJsError(tryCatch);
    }
    return make<jsi::Object>(makePointer(array)).asArray(*this);
}

size_t V8JsiRuntime::size(const jsi::Array& array) {
    V8HandleOnlyScope scope(*this);
    return objectLocal(array).As<v8::Array>()->Length();
}

jsi::Value V8JsiRuntime::getValueAtIndex(const jsi::Array& array, size_t index) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> result;
    // Reads as `array[index]` does in script: a hole or an index past the end is looked up on the
    // prototype chain and normally gives undefined.
    if (!objectLocal(array)->Get(context(), static_cast<uint32_t>(index)).ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    return toJsi(result);
}

void V8JsiRuntime::setValueAtIndexImpl(const jsi::Array& array, size_t index, const jsi::Value& value) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    // Writes as `array[index] = value` does, so an index past the end makes the array longer. As
    // with the property writes above, only an exception counts as a failure.
    if (objectLocal(array)->Set(context(), static_cast<uint32_t>(index), toV8(value)).IsNothing()) {
        throwPendingJsError(tryCatch);
    }
}

size_t V8JsiRuntime::size(const jsi::ArrayBuffer& buffer) {
    V8HandleOnlyScope scope(*this);
    // A detached buffer has a length of 0.
    return objectLocal(buffer).As<v8::ArrayBuffer>()->ByteLength();
}

// The memory belongs to the buffer, not to the caller. The pointer is good only while the buffer
// is alive and not detached, so it should be fetched again after script has run.
uint8_t* V8JsiRuntime::data(const jsi::ArrayBuffer& buffer) {
    V8HandleOnlyScope scope(*this);
    return static_cast<uint8_t*>(objectLocal(buffer).As<v8::ArrayBuffer>()->Data());
}

bool V8JsiRuntime::detached(const jsi::ArrayBuffer& buffer) {
    V8HandleOnlyScope scope(*this);
    return objectLocal(buffer).As<v8::ArrayBuffer>()->WasDetached();
}

// -- weak objects

jsi::WeakObject V8JsiRuntime::createWeakObject(const jsi::Object& object) {
    V8Scope scope(*this);
    V8PointerValue* pointer = makePointer(objectLocal(object));
    // No callback: the engine clears the handle when the object is collected.
    pointer->handle.SetWeak();
    return make<jsi::WeakObject>(pointer);
}

jsi::Value V8JsiRuntime::lockWeakObject(const jsi::WeakObject& weak) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toLocal(getPointerValue(weak));
    // An empty handle means that the object has been collected. Otherwise toJsi makes a new strong
    // pointer, so the object stays alive for as long as the caller holds the result.
    if (local.IsEmpty()) {
        return jsi::Value::undefined();
    }
    return toJsi(local);
}

// -- calls and microtasks

jsi::Value V8JsiRuntime::call(const jsi::Function& function, const jsi::Value& jsThis, const jsi::Value* args,
                              size_t count) {
    V8Scope scope(*this);
    // The cast does not test anything: the type jsi::Function already promises a callable value.
    // callValue is the variant for a value of unknown kind.
    return callLocal(objectLocal(function).As<v8::Function>(), jsThis, args, count);
}

// An empty optional means that the value is not a function and nothing was run. That keeps it
// apart from a function that ran and returned undefined.
std::optional<jsi::Value> V8JsiRuntime::callValue(const jsi::Value& function, const jsi::Value& jsThis,
                                                  const jsi::Value* args, size_t count) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(function);
    if (!local->IsFunction()) {
        return std::nullopt;
    }
    return callLocal(local.As<v8::Function>(), jsThis, args, count);
}

// Inside the caller's scope.
jsi::Value V8JsiRuntime::callLocal(v8::Local<v8::Function> function, const jsi::Value& jsThis,
                                   const jsi::Value* args, size_t count) {
    v8::TryCatch tryCatch(isolate_);
    constexpr size_t kStackArguments = 16;
    // OPTIMIZATION: raw storage, each slot made as it is filled: an array of handles is zeroed
    // first on every call (a `rep stos`, slow to start), where a script callback passes one or two.
    static_assert(std::is_trivially_destructible_v<v8::Local<v8::Value>>);
    // Aligned raw bytes hold no objects yet. No destructor is run for the slots afterwards, which
    // the assertion above makes correct.
    alignas(v8::Local<v8::Value>) unsigned char stackArguments[kStackArguments * sizeof(v8::Local<v8::Value>)];
    std::vector<v8::Local<v8::Value>> heapArguments;
    v8::Local<v8::Value>* argv = reinterpret_cast<v8::Local<v8::Value>*>(stackArguments);
    // Up to 16 arguments stay on the stack; a 17th moves all of them to the heap.
    if (count > kStackArguments) {
        heapArguments.resize(count);
        argv = heapArguments.data();
    }
    for (size_t i = 0; i < count; ++i) {
        // Constructs the handle in its slot. In the heap case it replaces the empty handle that
        // resize put there. Slots past `count` are never constructed, and the engine is told the
        // count, so it does not read them.
        new (argv + i) v8::Local<v8::Value>(toV8(args[i]));
    }
    v8::Local<v8::Value> result;
    if (!function->Call(context(), toV8(jsThis), narrowLength(count), argv).ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    // A call can return a normal result although termination has been requested, so this is tested
    // even after success and before the result is handed out.
    throwIfTerminationPendingAtBoundary();
    return toJsi(result);
}

// Lets many calls share one scope and one TryCatch instead of opening both each time. Within a
// native call the engine has already been entered, so entry_ stays empty; otherwise it holds a
// scope for the life of the batch.
V8JsiRuntime::CallBatch::CallBatch(V8JsiRuntime& runtime)
    : runtime_(runtime), entry_(runtime.inNativeCall() ? std::nullopt : std::make_optional<V8Scope>(runtime)),
      tryCatch_(runtime.isolate_) {
    // As a V8Scope counts itself: script the calls run may queue microtasks for the next drain.
    if (!entry_) {
        ++runtime.scopesOpened_;
    }
}

V8JsiRuntime::CallBatch::~CallBatch() {
    // An exception native code raised between the calls, outside any call, goes on to the script
    // that called the native code, as it would with no batch.
    if (tryCatch_.HasCaught() && !tryCatch_.HasTerminated()) {
        // A TryCatch swallows what it has caught when it goes away, so without this the exception
        // would be lost together with the batch.
        tryCatch_.ReThrow();
    }
}

// The batched form of callValue: the value is tested in the same way, and an empty optional again
// means that it is not a function.
std::optional<jsi::Value> V8JsiRuntime::CallBatch::call(const jsi::Value& function, const jsi::Value& jsThis,
                                                        std::span<const BatchArgument> arguments) {
    v8::Isolate* const isolate = runtime_.isolate_;
    // Opens a fresh handle scope on the first call and after every kCallsPerScope calls, so the
    // handles of a long batch are freed in portions instead of piling up until its end.
    if (callsInScope_ == 0 || callsInScope_ == kCallsPerScope) {
        // Handle scopes nest like a stack, so the old one is closed before the next is opened.
        handles_.reset();
        handles_.emplace(isolate);
        // The context handle lived in the scope just closed, so it is fetched again for the new
        // one.
        context_ = runtime_.context();
        callsInScope_ = 0;
    }
    // Counted before the function test, because a call that turns out not to be possible has made
    // a handle as well.
    ++callsInScope_;
    const v8::Local<v8::Value> callee = runtime_.toV8(function);
    if (!callee->IsFunction()) {
        return std::nullopt;
    }
    constexpr size_t kStackArguments = 16;
    static_assert(std::is_trivially_destructible_v<v8::Local<v8::Value>>);
    alignas(
        v8::Local<v8::Value>) unsigned char stackArguments[kStackArguments * sizeof(v8::Local<v8::Value>)];
    std::vector<v8::Local<v8::Value>> heapArguments;
    v8::Local<v8::Value>* argv = reinterpret_cast<v8::Local<v8::Value>*>(stackArguments);
    if (arguments.size() > kStackArguments) {
        heapArguments.resize(arguments.size());
        argv = heapArguments.data();
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        // An argument is either a pointer to a value or, when that pointer is null, a plain
        // number, which becomes an engine number without a jsi::Value in between.
        const BatchArgument& argument = arguments[i];
        new (argv + i) v8::Local<v8::Value>(
            argument.value != nullptr ? runtime_.toV8(*argument.value)
                                      : v8::Local<v8::Value>(v8::Number::New(isolate, argument.number)));
    }
    v8::Local<v8::Value> result;
    if (!callee.As<v8::Function>()
             ->Call(context_, runtime_.toV8(jsThis), narrowLength(arguments.size()), argv)
             .ToLocal(&result)) {
        // Reports through the batch's own tryCatch_, as there is none for the single call.
        runtime_.throwPendingJsError(tryCatch_);
    }
    runtime_.throwIfTerminationPendingAtBoundary();
    return runtime_.toJsi(result);
}

jsi::Value V8JsiRuntime::callAsConstructor(const jsi::Function& function, const jsi::Value* args,
                                           size_t count) {
    V8Scope scope(*this);
    v8::TryCatch tryCatch(isolate_);
    std::vector<v8::Local<v8::Value>> argv;
    argv.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        argv.push_back(toV8(args[i]));
    }
    v8::Local<v8::Object> result;
    // As `new function(...)` in script: the result is an object whatever the function returns, and
    // a function that is no constructor, such as an arrow function, throws a TypeError.
    if (!objectLocal(function)
             .As<v8::Function>()
             ->NewInstance(context(), narrowLength(count), argv.data())
             .ToLocal(&result)) {
        throwPendingJsError(tryCatch);
    }
    return toJsi(result);
}

void V8JsiRuntime::queueMicrotask(const jsi::Function& callback) {
    V8Scope scope(*this);
    // Only puts the function in the queue, which keeps it alive until it runs; drainMicrotasks is
    // what empties the queue.
    isolate_->EnqueueMicrotask(objectLocal(callback).As<v8::Function>());
}

// One drain empties the whole queue and runs every foreground task that is due; the hint is not
// used.
bool V8JsiRuntime::drainMicrotasks(int /*maxMicrotasksHint*/) {
    V8Scope scope(*this);
    ForegroundPlatform* platform = sharedPlatform();
    // Microtasks go first, then the foreground tasks. A task may queue further microtasks, so the
    // checkpoint is repeated until pump returns false.
    do {
        isolate_->PerformMicrotaskCheckpoint();
        // Terminated script makes the checkpoint stop without an error of its own, so the flag is
        // asked. Throwing here skips everything after the loop: scopesAtDrain_ keeps its old value
        // and the rejections are not flushed.
        if (terminationPending()) {
            throw jsi::JSINativeException(std::string(terminationMessage()));
        }
    } while (platform->pump(isolate_));
    // Before the rejection reports: script they run may queue microtasks for the next drain.
    scopesAtDrain_ = scopesOpened_;
    // Comes after the loop, when every microtask of this drain has had its chance to attach a
    // handler to a rejected promise.
    flushPendingRejections();
    drainReleasedBuffers();
    maybeFireHeapTripwire();
    return true;
}

} // namespace tovarin::js_runtime::v8_engine
