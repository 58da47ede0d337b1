// Property atoms, property reads, assignments and definitions, arrays, globals and named-properties
// objects. Every operation that may run script is one guarded entry; the standard functions it
// needs are the realm's captured intrinsics, never the current globals.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovarin::js_runtime {
namespace {

using facebook::jsi::Value;

// This is 2^32 - 1, the largest length a script array can have; the largest index is one lower,
// 4,294,967,294. That is why lengths are refused with `>` and element indexes with `>=` against
// the same constant.
constexpr unsigned long kMaxArrayLength = 0xFFFF'FFFFul;

using detail::asValue;

facebook::jsi::Function intrinsicFunction(facebook::jsi::Runtime& rt, const std::optional<Value>& intrinsic) {
    return intrinsic->getObject(rt).getFunction(rt);
}

// The script string of an atom's key (definitions take a value key).
Value atomKeyString(facebook::jsi::Runtime& rt, const facebook::jsi::PropNameID& key) {
    return facebook::jsi::String::createFromUtf8(rt, key.utf8(rt));
}

// Object.defineProperty(object, key, descriptor) with `this` undefined; the result is dropped.
void defineWith(detail::RealmState& state, const facebook::jsi::Object& object, Value key,
                const facebook::jsi::Object& descriptor) {
    facebook::jsi::Runtime& rt = state.runtime();
    // JSI values are move-only, so the object and the descriptor are passed as new references to
    // the same script objects, and the caller keeps its own. The key is consumed.
    const std::array<Value, 3> arguments{Value(rt, object), std::move(key), Value(rt, descriptor)};
    (void)intrinsicFunction(rt, state.intrinsics.objectDefineProperty).call(rt, arguments.data(), arguments.size());
}

// A descriptor without a prototype, so nothing a script put on Object.prototype reaches it.
facebook::jsi::Object dataDescriptor(detail::RealmState& state, Value value, PropertyAttributes attributes) {
    facebook::jsi::Runtime& rt = state.runtime();
    // Object.defineProperty looks its fields up through the prototype chain. An inherited `get`,
    // for example, would clash with `value` and make the call throw, so the object is created with
    // a null prototype through the captured Object.create.
    facebook::jsi::Object descriptor =
        intrinsicFunction(rt, state.intrinsics.objectCreate).call(rt, Value::null()).asObject(rt);
    descriptor.setProperty(rt, "value", std::move(value));
    // All three flags are written even when false. An attribute missing from the descriptor would
    // become false on a new property but keep its current setting on an existing one, so the
    // result would depend on what the object already had.
    descriptor.setProperty(rt, "enumerable", attributes.enumerable);
    descriptor.setProperty(rt, "configurable", attributes.configurable);
    descriptor.setProperty(rt, "writable", attributes.writable);
    return descriptor;
}

// Called before any guarded entry is opened, so the caller gets a plain std::range_error.
// 4,294,967,295 passes and 4,294,967,296 is refused.
void requireArrayLength(unsigned long length) {
    if (length > kMaxArrayLength) {
        throw std::range_error("JavaScript array length is too large");
    }
}

// Shared by the handle and the view form of element reads; both call it inside their guarded
// entry. A value that is not an object, or not an array, fails in asObject or asArray.
Value elementOf(facebook::jsi::Runtime& rt, const Value& value, unsigned long index) {
    const facebook::jsi::Array array = value.asObject(rt).asArray(rt);
    // With three elements, indexes 0 to 2 are read and 3 throws. A read past the end is an error
    // here, not the `undefined` a script would get.
    if (index >= array.size(rt)) {
        throw NativeError(NativeErrorKind::RangeError, "JavaScript array index is out of range");
    }
    return array.getValueAtIndex(rt, index);
}

ScopedValue scoped(Realm* realm, Value value) {
    ScopedValue out;
    // The value is move-constructed straight into the wrapper's own storage, so no root table
    // entry is made. It must exist before engage ties the wrapper to the realm.
    new (out.storage()) Value(std::move(value));
    out.engage(realm);
    return out;
}

} // namespace

namespace detail {

const facebook::jsi::PropNameID& RealmState::atom(PropertyAtom atom) const {
    // Both tests are needed: indexes are small and dense, so an atom of another realm would often
    // be within range and name an unrelated key. The reference returned points into atomKeys, and
    // a later intern that grows the table may move it.
    if (atom.realmId() != realmId || atom.index() >= atomKeys.size()) {
        throw std::invalid_argument("Property atom belongs to another realm");
    }
    return atomKeys[atom.index()];
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// atoms

PropertyAtom Realm::intern(std::string_view name) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    // An owned copy serves the lookup and is later moved into the index, so a new name is copied
    // only once.
    std::string key(name);
    // A name seen before gets its old index back without touching the engine, so equal names give
    // equal atoms within a realm.
    if (const auto found = state.atomIndex.find(key); found != state.atomIndex.end()) {
        return PropertyAtom(state.realmId, found->second);
    }
    // The next index is the current table size. Names and symbols share the table: after two names
    // and one symbol, the next new atom has index 3.
    const std::size_t count = state.atomKeys.size();
    // Stopping here means kInvalidIndex is never given to a real atom, so an atom carrying it
    // fails the range check in RealmState::atom.
    if (count >= PropertyAtom::kInvalidIndex) {
        throw std::range_error("Property atom table is full");
    }
    facebook::jsi::Runtime& rt = state.runtime();
    state.atomKeys.push_back(
        facebook::jsi::PropNameID::forUtf8(rt, reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    // The key table and the name index must agree. If the index insertion throws, the key just
    // added is taken off again, and the next intern starts from the same count as this one did.
    try {
        state.atomIndex.emplace(std::move(key), static_cast<std::uint32_t>(count));
    } catch (...) {
        state.atomKeys.pop_back();
        throw;
    }
    return PropertyAtom(state.realmId, static_cast<std::uint32_t>(count));
}

PropertyAtom Realm::internSymbol(const ValueHandle& symbol) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    const Value& value = state.value(symbol);
    // Checked before getSymbol, which expects the value to be a symbol already.
    if (!value.isSymbol()) {
        throw std::invalid_argument("Only a symbol is interned as a symbol atom");
    }
    facebook::jsi::Runtime& rt = state.runtime();
    facebook::jsi::PropNameID key = facebook::jsi::PropNameID::forSymbol(rt, value.getSymbol(rt));
    // Symbol atoms are few (a binding's well-known symbols), so they are found by comparison.
    for (const std::uint32_t index : state.symbolAtoms) {
        // The comparison is by symbol identity, not description, so two separate symbols with the
        // same description get different atoms.
        if (facebook::jsi::PropNameID::compare(rt, state.atomKeys[index], key)) {
            return PropertyAtom(state.realmId, index);
        }
    }
    const std::size_t count = state.atomKeys.size();
    if (count >= PropertyAtom::kInvalidIndex) {
        throw std::range_error("Property atom table is full");
    }
    // Room is reserved first so that the push_back into symbolAtoms below cannot fail for lack of
    // memory. Otherwise a key could stay in atomKeys without being listed as a symbol, and the
    // same symbol would be interned again under another index.
    state.symbolAtoms.reserve(state.symbolAtoms.size() + 1);
    state.atomKeys.push_back(std::move(key));
    state.symbolAtoms.push_back(static_cast<std::uint32_t>(count));
    return PropertyAtom(state.realmId, static_cast<std::uint32_t>(count));
}

// ---------------------------------------------------------------------------------------------
// reads and assignments

namespace {

// The by-atom, by-key and by-name forms differ only in how the key is found. Target and key are
// resolved inside the entry, so a foreign atom or a non-object fails the entry like any other error.
template <typename Target, typename Key, typename Wrap>
auto readIn(detail::RealmState& state, Target&& target, Key&& key, Wrap&& wrap) {
    // The type `key` returns picks the getProperty overload: a PropNameID, a Value or a C string.
    // `wrap` also runs inside the entry, on the value just read, and its result becomes the result
    // of the call.
    return detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        const facebook::jsi::Object object = target(rt);
        return wrap(object.getProperty(rt, key()));
    });
}

template <typename Target, typename Key>
void assignIn(detail::RealmState& state, Target&& target, Key&& key, const NativeValue& value) {
    detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        const facebook::jsi::Object object = target(rt);
        // The target is resolved and the value converted before the property is touched, so a
        // failure in either leaves the object unchanged.
        Value assigned = state.materialize(value);
        object.setProperty(rt, key(), std::move(assigned));
    });
}

auto objectOf(const detail::RealmState& state, const ValueHandle& handle) {
    // The lambda holds references to the state and the handle and must not outlive the caller's
    // arguments. Its users pass it straight to readIn or assignIn, which finish with it before
    // returning. asObject throws for a value that is not an object.
    return [&state, &handle](facebook::jsi::Runtime& rt) { return state.value(handle).asObject(rt); };
}

auto globalObject() {
    return [](facebook::jsi::Runtime& rt) { return rt.global(); };
}

auto atomKey(const detail::RealmState& state, PropertyAtom atom) {
    // The reference return type is spelled out because a plain lambda would return by value, and a
    // PropNameID cannot be copied. The atom itself is small and is captured by value.
    return [&state, atom]() -> const facebook::jsi::PropNameID& { return state.atom(atom); };
}

auto valueKey(const detail::RealmState& state, const ValueHandle& key) {
    return [&state, &key]() -> const Value& { return state.value(key); };
}

auto nameKey(const std::string& key) {
    // Only a reference to the string is kept, so the string must live until the read or assignment
    // has finished. Callers hold it in a local for that reason.
    return [&key] { return key.c_str(); };
}

Value asIs(Value value) {
    return value;
}

} // namespace

ValueHandle Realm::property(const ValueHandle& object, const ValueHandle& key) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    // The read, including any getter it runs, finishes inside the entry; the result is rooted
    // after the entry has returned.
    return state.root(readIn(state, objectOf(state, object), valueKey(state, key), asIs));
}

ValueHandle Realm::property(const ValueHandle& object, PropertyAtom atom) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    return state.root(readIn(state, objectOf(state, object), atomKey(state, atom), asIs));
}

ValueHandle Realm::property(const ValueHandle& object, std::string_view name) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    // A string_view need not end in a null character, but nameKey hands the engine a C string, so
    // the name is copied first.
    const std::string key(name);
    return state.root(readIn(state, objectOf(state, object), nameKey(key), asIs));
}

void Realm::setProperty(const ValueHandle& object, PropertyAtom atom, NativeValue value) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    assignIn(state, objectOf(state, object), atomKey(state, atom), value);
}

void Realm::setProperty(const ValueHandle& object, std::string_view name, NativeValue value) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    const std::string key(name);
    assignIn(state, objectOf(state, object), nameKey(key), value);
}

// ---------------------------------------------------------------------------------------------
// definitions

namespace {

// Object.defineProperty with a prototype-less data descriptor; `key` makes the value key.
template <typename Key>
void defineDataIn(detail::RealmState& state, const ValueHandle& object, Key&& key, const NativeValue& value,
                  PropertyAttributes attributes) {
    detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        const facebook::jsi::Object target = state.value(object).asObject(rt);
        // The value is converted while the descriptor is built, and the key is made after that.
        // Any failure up to this point happens before Object.defineProperty is called, so the
        // target is unchanged.
        const facebook::jsi::Object descriptor = dataDescriptor(state, state.materialize(value), attributes);
        defineWith(state, target, key(rt), descriptor);
    });
}

} // namespace

void Realm::defineDataProperty(const ValueHandle& object, PropertyAtom atom, NativeValue value,
                               PropertyAttributes attributes) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    defineDataIn(
        state, object, [&](facebook::jsi::Runtime& rt) { return atomKeyString(rt, state.atom(atom)); }, value,
        attributes);
}

void Realm::defineDataProperty(const ValueHandle& object, const ValueHandle& key, NativeValue value,
                               PropertyAttributes attributes) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    defineDataIn(
        state, object, [&](facebook::jsi::Runtime&) { return state.clone(key); }, value, attributes);
}

void Realm::defineDataProperty(const ValueHandle& object, std::string_view name, NativeValue value,
                               PropertyAttributes attributes) {
    // The name becomes a script string held by this handle, and the value-key overload does the
    // rest, including its thread check and guarded entry. The handle keeps the string alive until
    // that call returns.
    const ValueHandle key = createString(name);
    defineDataProperty(object, key, std::move(value), attributes);
}

void Realm::defineLazyDataProperty(const ValueHandle& object, std::string_view name, PropertyAttributes attributes,
                                   std::function<NativeValue()> resolve) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    // V8's attribute bits: read-only 1, not enumerable 2, not configurable 4.
    const int bits = (attributes.writable ? 0 : 1) | (attributes.enumerable ? 0 : 2) | (attributes.configurable ? 0 : 4);
    detail::nativeCall(state, [&] {
        // `resolve` is moved into the callback given to the engine and is not called here; its
        // native value is converted only when the callback runs. The callback refers to the state
        // by reference, and the state owns the engine that receives it.
        state.engine->defineLazyProperty(state.value(object), name, bits,
                                         [&state, resolve = std::move(resolve)] { return state.materialize(resolve()); });
    });
}

void Realm::defineAccessorProperty(const ValueHandle& object, PropertyAtom atom, const ValueHandle& getter,
                                   const ValueHandle& setter, PropertyAttributes attributes) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        const facebook::jsi::Object target = state.value(object).asObject(rt);
        facebook::jsi::Object descriptor(rt);
        descriptor.setProperty(rt, "get", state.clone(getter));
        if (!setter.empty()) {
            descriptor.setProperty(rt, "set", state.clone(setter));
        }
        // attributes.writable is not used: an accessor has no such attribute, and a descriptor
        // mixing `writable` with `get` or `set` makes Object.defineProperty throw.
        descriptor.setProperty(rt, "enumerable", attributes.enumerable);
        descriptor.setProperty(rt, "configurable", attributes.configurable);
        defineWith(state, target, atomKeyString(rt, state.atom(atom)), descriptor);
    });
}

std::vector<std::string> Realm::ownEnumerablePropertyNames(const ValueHandle& value) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    return detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        const Value& resolved = state.value(value);
        // The value goes to the captured Object.keys without an object check, so the script rules
        // apply: the string "ab" yields "0" and "1", while null and undefined throw. Symbol keys
        // and inherited properties are not listed.
        const facebook::jsi::Array keys =
            intrinsicFunction(rt, state.intrinsics.objectKeys).call(rt, resolved).asObject(rt).asArray(rt);
        std::vector<std::string> names;
        names.reserve(keys.size(rt));
        for (std::size_t i = 0; i < keys.size(rt); ++i) {
            // Each name is copied out as UTF-8, so the returned vector holds no engine references
            // and needs no rooting.
            names.push_back(keys.getValueAtIndex(rt, i).asString(rt).utf8(rt));
        }
        return names;
    });
}

// ---------------------------------------------------------------------------------------------
// arrays

ValueHandle Realm::createArray(unsigned long length) {
    requireOwnerThread();
    requireArrayLength(length);
    detail::RealmState& state = *state_;
    Value array = detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        Value created(facebook::jsi::Array(rt, length));
        // The prototype is set explicitly to the Array.prototype captured when the realm was
        // built. The call gets a second reference to the array, because `created` itself is
        // returned from the entry.
        const std::array<Value, 2> arguments{Value(rt, created), Value(rt, *state.intrinsics.arrayPrototype)};
        (void)intrinsicFunction(rt, state.intrinsics.objectSetPrototypeOf).call(rt, arguments.data(), arguments.size());
        return created;
    });
    return state.root(std::move(array));
}

ValueHandle Realm::createNullPrototypeArray(unsigned long length) {
    requireOwnerThread();
    requireArrayLength(length);
    // Starts from an ordinary array and replaces its prototype in a second entry. The result is
    // still a true array, with its `length` and accepted by asArray, but inherits no methods such
    // as `push`. If the second entry throws, the handle is dropped with the exception.
    ValueHandle array = createArray(length);
    detail::RealmState& state = *state_;
    detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        const std::array<Value, 2> arguments{state.clone(array), Value::null()};
        (void)intrinsicFunction(rt, state.intrinsics.objectSetPrototypeOf).call(rt, arguments.data(), arguments.size());
    });
    return array;
}

ValueHandle Realm::arrayElement(const ValueHandle& array, unsigned long index) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    // The element leaves the entry as a bare value and is rooted on the next line, once the entry
    // is over.
    Value element = detail::nativeCall(state, [&] { return elementOf(state.runtime(), state.value(array), index); });
    return state.root(std::move(element));
}

void Realm::setArrayElement(const ValueHandle& array, unsigned long index, NativeValue value) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    detail::nativeCall(state, [&] {
        facebook::jsi::Runtime& rt = state.runtime();
        const facebook::jsi::Array target = state.value(array).asObject(rt).asArray(rt);
        // Conversion comes before the index test, so when both the value and the index are bad,
        // the conversion error is the one reported.
        Value assigned = state.materialize(value);
        // The engine takes 32-bit element indexes, and 4,294,967,295 is no array index at all:
        // refused rather than written to a wrapped-around element.
        if (index >= kMaxArrayLength) {
            throw std::range_error("JavaScript array index is too large");
        }
        target.setValueAtIndex(rt, index, std::move(assigned));
    });
}

// ---------------------------------------------------------------------------------------------
// globals

ValueHandle Realm::global(std::string_view name) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    const std::string key(name);
    // A module installing on first use reads what it assigned without settling the lazy property,
    // which may be the very one whose read installs it.
    if (state.installingDeferredModule) {
        // Only names this installation has already stored are answered here; any other name falls
        // through to an ordinary read of the global object.
        if (const auto kept = state.deferredGlobalValues.find(key); kept != state.deferredGlobalValues.end()) {
            return detail::nativeCall(state, [&] {
                facebook::jsi::Runtime& rt = state.runtime();
                // The table keeps its value, so the handle gets a new reference to the same script
                // value.
                return state.root(facebook::jsi::Value(rt, kept->second));
            });
        }
    }
    return state.root(readIn(state, globalObject(), nameKey(key), asIs));
}

// There are two paths. Normally this is a plain assignment on the global object; while a deferred
// module installs, the value is offered to the table that `global` reads first.
void Realm::setGlobal(std::string_view name, NativeValue value) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    const std::string key(name);
    if (state.installingDeferredModule) {
        // A module installing on first use fills its lazy globals instead of assigning them.
        detail::nativeCall(state, [&] {
            Value materialized = state.materialize(value);
            // True means the value was kept for the module's lazy property, and nothing may be
            // written to the global object. False means the name is not one of that module's
            // globals, so the same converted value is assigned in the usual way.
            if (!state.keepDeferredGlobal(name, materialized)) {
                facebook::jsi::Runtime& rt = state.runtime();
                rt.global().setProperty(rt, key.c_str(), std::move(materialized));
            }
        });
        return;
    }
    assignIn(state, globalObject(), nameKey(key), value);
}

// ---------------------------------------------------------------------------------------------
// named-properties objects

ValueHandle Realm::createNamedPropertiesObject(const ValueHandle& prototype, const ValueHandle& resolver) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    Value created = detail::nativeCall(state, [&] {
        // Resolving the handles into locals fixes their order, resolver first; the order in which
        // call arguments are evaluated is unspecified. It also keeps a failing handle inside the
        // guarded entry.
        const Value& resolverValue = state.value(resolver);
        const Value& prototypeValue = state.value(prototype);
        return state.engine->createNamedPropertiesObject(prototypeValue, resolverValue);
    });
    return state.root(std::move(created));
}

void Realm::setNamedPropertyPresence(const ValueHandle& object, const ValueHandle& name, bool present) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    detail::nativeCall(state, [&] {
        // The name is resolved before the object, in locals for the same reason as in
        // createNamedPropertiesObject.
        const Value& nameValue = state.value(name);
        const Value& objectValue = state.value(object);
        state.engine->setNamedPropertyPresence(objectValue, nameValue, present);
    });
}

// ---------------------------------------------------------------------------------------------
// view forms

namespace {

auto viewedObject(const void* value) {
    // The pointer is read as a JSI value with no null or type check, so it must point to a live
    // one for the whole call. Nothing here roots it.
    return [value](facebook::jsi::Runtime& rt) { return asValue(value).asObject(rt); };
}

auto scopedTo(Realm* realm) {
    // As the wrapping step of readIn, this builds the ScopedValue inside the entry, so a view read
    // returns without adding to the realm's root table.
    return [realm](Value read) { return scoped(realm, std::move(read)); };
}

} // namespace

ScopedValue Realm::viewProperty(const void* value, PropertyAtom atom) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return readIn(state, viewedObject(value), atomKey(state, atom), scopedTo(this));
}

ScopedValue Realm::viewProperty(const void* value, const ValueHandle& key) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    return readIn(state, viewedObject(value), valueKey(state, key), scopedTo(this));
}

ScopedValue Realm::viewArrayElement(const void* value, unsigned long index) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    // Uses the same bounds check as arrayElement, so an index equal to the length throws a
    // RangeError here too.
    return detail::nativeCall(state, [&] { return scoped(this, elementOf(state.runtime(), asValue(value), index)); });
}

namespace {

detail::RealmState& viewState(Realm* realm) {
    // A view without a realm is refused here, before the pointer is dereferenced. The state is
    // then fetched without a thread check; the Realm view methods called next start with
    // requireExecutionAllowed.
    if (realm == nullptr) {
        throw std::invalid_argument("JavaScript value view has no realm");
    }
    return detail::RealmAccess::state(*realm);
}

} // namespace

ScopedValue ValueView::property(PropertyAtom atom) const {
    // The detour through the state leads back to the same realm, with viewState's null check done
    // on the way.
    return viewState(realm_).realm.viewProperty(value_, atom);
}

ScopedValue ValueView::property(const ValueHandle& key) const {
    return viewState(realm_).realm.viewProperty(value_, key);
}

ScopedValue ValueView::arrayElement(unsigned long index) const {
    return viewState(realm_).realm.viewArrayElement(value_, index);
}

} // namespace tovarin::js_runtime
