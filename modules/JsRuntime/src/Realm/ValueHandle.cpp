/*
 * Roots engine values for native code and reads, converts and creates them through handles, views
 * and scoped values. A rooted value sits in the realm's table under an id, and handles share a
 * ValueRoot naming that id. When the last handle goes, the ValueRoot only queues the id, and the
 * realm erases the entry later in releaseRoots or releaseRootsFrom. Handle accessors find their
 * value through RealmState::value, which checks the owner, while views read a borrowed value
 * directly. Accessors check the owner thread or the right to execute before they touch the engine.
 */
#include "tovarin/js_runtime/ValueHandle.h"

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {

using facebook::jsi::Value;

namespace {

static_assert(sizeof(Value) <= 32 && alignof(Value) <= 16, "ScopedValue storage must fit one engine value");

using detail::asValue;

// The view's realm; its view operations check the thread themselves.
Realm& realmOf(Realm* realm) {
    if (realm == nullptr) {
        throw std::invalid_argument("JavaScript value view has no realm");
    }
    return *realm;
}

// The exact readers refuse a value of another type instead of converting it, so they run no
// script.
bool exactBoolean(const Value& value) {
    if (!value.isBool()) {
        throw std::invalid_argument("JavaScript value is not boolean");
    }
    return value.getBool();
}

double exactNumber(const Value& value) {
    if (!value.isNumber()) {
        throw std::invalid_argument("JavaScript value is not numeric");
    }
    return value.getNumber();
}

std::string exactString(detail::RealmState& state, const Value& value) {
    if (!value.isString()) {
        throw std::invalid_argument("JavaScript value is not a string");
    }
    std::string out;
    state.engine->stringUtf8(value, out);
    return out;
}

// Script's own Number(1n) gives 1 without an error, so callers must test for a BigInt before they
// reach scriptNumber.
[[noreturn]] void throwBigIntNumber() {
    throw NativeError(NativeErrorKind::TypeError, "Cannot convert BigInt to a WebIDL number");
}

// Calls the constructor held in the intrinsics, not whatever the global name is bound to at the
// moment.
bool scriptBoolean(detail::RealmState& state, const Value& value) {
    facebook::jsi::Runtime& rt = state.runtime();
    return state.intrinsics.boolean->getObject(rt).getFunction(rt).call(rt, value).getBool();
}

// Can run script: an object's valueOf or Symbol.toPrimitive is called, and a symbol makes it
// throw. The string "12" gives 12 and "abc" gives NaN.
double scriptNumber(detail::RealmState& state, const Value& value) {
    facebook::jsi::Runtime& rt = state.runtime();
    return state.intrinsics.number->getObject(rt).getFunction(rt).call(rt, value).getNumber();
}

// A string converts to itself; only other values pay for the engine's String call.
std::string scriptString(detail::RealmState& state, const Value& value) {
    facebook::jsi::Runtime& rt = state.runtime();
    if (value.isString()) {
        return exactString(state, value);
    }
    return value.toString(rt).utf8(rt);
}

bool instanceOfConstructor(detail::RealmState& state, const Value& value, const ValueHandle& constructor) {
    // A primitive answers false before the constructor is resolved, so an empty or foreign
    // constructor handle throws only when the value is an object.
    if (!value.isObject()) {
        return false;
    }
    facebook::jsi::Runtime& rt = state.runtime();
    const Value& ctor = state.value(constructor);
    facebook::jsi::Function function = ctor.asObject(rt).asFunction(rt);
    return value.getObject(rt).instanceOf(rt, function);
}

std::optional<std::size_t> arrayLengthOf(detail::RealmState& state, const Value& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    facebook::jsi::Runtime& rt = state.runtime();
    facebook::jsi::Object object = value.getObject(rt);
    // Typed arrays and array-like objects are not arrays here and give nullopt, which differs from
    // the 0 of an empty array.
    if (!object.isArray(rt)) {
        return std::nullopt;
    }
    return object.getArray(rt).size(rt);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// roots

namespace detail {

// Touches no engine value, only the queue under its mutex. Once the completion state is gone,
// closed or of another generation, nothing is queued, since the id would no longer name an entry
// of the same table.
ValueRoot::~ValueRoot() {
    const std::shared_ptr<CompletionState> state = completion.lock();
    if (!state) {
        return;
    }
    bool wasEmpty = false;
    bool queued = false;
    {
        std::lock_guard lock(state->mutex);
        if (state->open && state->realmGeneration == generation) {
            wasEmpty = state->releasedRoots.empty();
            state->releasedRoots.push_back(id);
            // Mirrors the queue's length so that it can be read without the mutex. Being relaxed,
            // it orders nothing else: the ids themselves must still be read under the lock.
            state->releasedRootCount.store(state->releasedRoots.size(), std::memory_order_relaxed);
            queued = true;
        }
    }
    // Only the step from empty to filled wakes the waiter, so a burst of releases notifies once.
    // The lock is already free then, and the woken thread need not wait for it.
    if (queued && wasEmpty) {
        state->wake.notify_one();
    }
}

ValueHandle RealmState::root(Value value) {
    // The root is allocated first so that a failed allocation leaves the table unchanged.
    auto root = std::make_shared<ValueRoot>(completion, realmGeneration, 0);
    const std::uint64_t id = nextRootId++;
    // Reusing a spare map node saves an allocation. The id is fresh, so the insertion cannot meet
    // an existing key, and the move leaves spareRootNode empty.
    if (!spareRootNode.empty()) {
        spareRootNode.key() = id;
        spareRootNode.mapped() = std::move(value);
        const auto inserted = roots.insert(std::move(spareRootNode));
        root->id = id;
        // A node-based map keeps its elements' addresses when others are inserted or erased, so
        // this pointer holds until the entry itself is erased.
        root->stored = &inserted.position->second;
        return ValueHandle(std::move(root));
    }
    const auto [stored, added] = roots.emplace(id, std::move(value));
    root->id = id;
    root->stored = &stored->second;
    return ValueHandle(std::move(root));
}

// Makes no ValueRoot, so no handle's end will queue this id; whoever receives it is responsible
// for the entry.
std::uint64_t RealmState::store(Value value) {
    const std::uint64_t id = nextRootId++;
    roots.emplace(id, std::move(value));
    return id;
}

// The result refers into the table, so the caller must keep a handle to the value alive while
// using it. Empty handles, handles of another realm or generation, and stale ids all throw
// std::invalid_argument.
const Value& RealmState::value(const ValueHandle& handle) const {
    if (handle.empty()) {
        throw std::invalid_argument("JavaScript value handle is empty");
    }
    const ValueRoot& root = *handle.root();
    // OPTIMIZATION: every use of a handle comes here; the owner test needs no share of the root's
    // completion state (the realm holds its own, so a root of this realm cannot have expired).
    const bool ours = !root.completion.owner_before(completion) && !completion.owner_before(root.completion);
    if (!ours || root.generation != realmGeneration) {
        throw std::invalid_argument("JavaScript value belongs to another realm");
    }
    // OPTIMIZATION: a live handle's entry stays in the table until the realm closes.
    if (root.stored != nullptr && !closed) {
        return *static_cast<const Value*>(root.stored);
    }
    // Once the realm is closed the stored pointer may name an erased entry, so the id is looked up
    // instead.
    const auto found = roots.find(root.id);
    if (found == roots.end()) {
        throw std::invalid_argument("JavaScript value handle is stale");
    }
    return found->second;
}

Value RealmState::clone(const ValueHandle& handle) const {
    // Takes a second engine reference to the same JavaScript value; an object is not copied.
    return Value(*jsi, value(handle));
}

void RealmState::releaseRoots() {
    std::vector<std::uint64_t> released;
    {
        std::lock_guard lock(completion->mutex);
        // Emptied by a swap so that the entries are destroyed outside the lock. A ValueRoot that
        // ends meanwhile, on this thread or another, can then queue itself without a deadlock.
        released.swap(completion->releasedRoots);
        completion->releasedRootCount.store(0, std::memory_order_relaxed);
    }
    for (const std::uint64_t id : released) {
        roots.erase(id);
    }
}

// Erases the released roots whose id is at least `first`, except `kept`. With first 10, kept 12,
// queuedBefore 2 and a queue of 3, 5, 12, 4, 13, the search begins at 12, only 13 is erased, and
// 3, 5, 12, 4 stay queued.
void RealmState::releaseRootsFrom(std::uint64_t first, std::uint64_t kept, std::size_t queuedBefore) noexcept {
    std::vector<std::uint64_t> released;
    {
        std::lock_guard lock(completion->mutex);
        std::vector<std::uint64_t>& queued = completion->releasedRoots;
        // A root the call made was released during it, so it was queued after the `queuedBefore`
        // entries there were as it began: a roots queue left long by a task's earlier calls (a
        // settings object made in one call and destroyed in the next) is not searched again at
        // every call. A checkpoint inside the call shortens the queue; what this misses then
        // waits for the next checkpoint. Those the call made go to the back; the others stay
        // queued for the checkpoint.
        const auto from = queued.begin() + static_cast<std::ptrdiff_t>(std::min(queuedBefore, queued.size()));
        // The order of the queued ids carries no meaning, so a partition that does not preserve it
        // is enough.
        const auto made = std::partition(from, queued.end(), [first, kept](std::uint64_t id) {
            return id < first || id == kept;
        });
        if (made == queued.end()) {
            return;
        }
        // The ids are copied before they leave the queue, so a failed allocation loses none of
        // them and nothing escapes this noexcept method.
        try {
            released.assign(made, queued.end());
        } catch (...) {
            return; // left for the checkpoint
        }
        queued.erase(made, queued.end());
        completion->releasedRootCount.store(queued.size(), std::memory_order_relaxed);
    }
    for (const std::uint64_t id : released) {
        roots.erase(id);
    }
}

// The primitive tests must come first: objectKind may be asked about objects only. Arrays and
// typed arrays have no kind of their own and report Object.
ValueKind RealmState::kind(const Value& value) const {
    if (value.isUndefined()) {
        return ValueKind::Undefined;
    }
    if (value.isNull()) {
        return ValueKind::Null;
    }
    if (value.isBool()) {
        return ValueKind::Boolean;
    }
    if (value.isNumber()) {
        return ValueKind::Number;
    }
    if (value.isString()) {
        return ValueKind::String;
    }
    if (value.isSymbol()) {
        return ValueKind::Symbol;
    }
    if (value.isBigInt()) {
        return ValueKind::BigInt;
    }
    // OPTIMIZATION: told from the value itself; a copy of the object would take an engine handle.
    switch (engine->objectKind(value)) {
    case 1:
        return ValueKind::Function;
    case 2:
        return ValueKind::ArrayBuffer;
    default:
        return ValueKind::Object;
    }
}

Value RealmState::materialize(const NativeValue& native) const {
    switch (native.tag) {
    case NativeValue::Null:
        return Value::null();
    case NativeValue::Boolean:
        return Value(native.boolean);
    case NativeValue::Number:
        return Value(native.number);
    case NativeValue::String:
        // The length is passed along, so a string with embedded zero bytes arrives whole.
        return facebook::jsi::String::createFromUtf8(*jsi, reinterpret_cast<const std::uint8_t*>(native.string.data()),
                                                     native.string.size());
    case NativeValue::Handle:
        return clone(native.handle);
    // Any tag not handled above becomes undefined rather than an error.
    default:
        return Value::undefined();
    }
}

} // namespace detail

// True only for this moment: the realm may close as soon as the lock is released. Unlike the
// accessors, it answers without the owner thread and without throwing for an empty or outlived
// handle.
bool ValueHandle::valid() const {
    if (!root_) {
        return false;
    }
    const std::shared_ptr<detail::CompletionState> state = root_->completion.lock();
    if (!state) {
        return false;
    }
    std::lock_guard lock(state->mutex);
    return state->open && state->realmGeneration == root_->generation;
}

// ---------------------------------------------------------------------------------------------
// Realm: handle accessors, conversions, creation

ValueKind Realm::kind(const ValueHandle& value) const {
    state_->requireOwnerThread();
    return state_->kind(state_->value(value));
}

bool Realm::boolean(const ValueHandle& value) const {
    state_->requireOwnerThread();
    return exactBoolean(state_->value(value));
}

double Realm::number(const ValueHandle& value) const {
    state_->requireOwnerThread();
    return exactNumber(state_->value(value));
}

std::string Realm::string(const ValueHandle& value) const {
    state_->requireOwnerThread();
    return exactString(*state_, state_->value(value));
}

bool Realm::strictlyEquals(const ValueHandle& a, const ValueHandle& b) const {
    state_->requireOwnerThread();
    const Value& second = state_->value(b);
    const Value& first = state_->value(a);
    // Follows the === operator: NaN differs from itself, 0 equals -0, and no conversion runs.
    return Value::strictEquals(state_->runtime(), first, second);
}

bool Realm::toBoolean(const ValueHandle& value) const {
    state_->requireOwnerThread();
    const Value& resolved = state_->value(value);
    // A value that is already boolean skips the engine call and the error handling around it.
    if (resolved.isBool()) {
        return resolved.getBool();
    }
    return detail::invokeJs(
        *state_, DiagnosticPhase::NativeCall, {}, [&] { return scriptBoolean(*state_, resolved); }, true);
}

double Realm::toNumber(const ValueHandle& value) const {
    state_->requireOwnerThread();
    // Script run by the conversion may add roots, but this reference stays good while the caller's
    // handle lives, as its id is not queued before then.
    const Value& resolved = state_->value(value);
    if (resolved.isNumber()) {
        return resolved.getNumber();
    }
    if (resolved.isBigInt()) {
        throwBigIntNumber();
    }
    return detail::invokeJs(
        *state_, DiagnosticPhase::NativeCall, {}, [&] { return scriptNumber(*state_, resolved); }, true);
}

std::string Realm::toString(const ValueHandle& value) const {
    requireExecutionAllowed();
    return detail::invokeJs(
        *state_, DiagnosticPhase::NativeCall, {}, [&] { return scriptString(*state_, state_->value(value)); }, true);
}

ValueHandle Realm::createObject() {
    requireExecutionAllowed();
    facebook::jsi::Runtime& rt = state_->runtime();
    // Uses the held Object.create and Object.prototype, so the global Object as script sees it now
    // is not consulted.
    Value created = state_->intrinsics.objectCreate->getObject(rt).getFunction(rt).call(
        rt, Value(rt, *state_->intrinsics.objectPrototype));
    return state_->root(std::move(created));
}

ValueHandle Realm::createNullPrototypeObject() {
    requireExecutionAllowed();
    facebook::jsi::Runtime& rt = state_->runtime();
    // With no prototype the object inherits nothing: a lookup of "toString" finds only what was
    // set on the object itself.
    Value created = state_->intrinsics.objectCreate->getObject(rt).getFunction(rt).call(rt, Value::null());
    return state_->root(std::move(created));
}

ValueHandle Realm::createObject(const ValueHandle& prototype) {
    state_->requireOwnerThread();
    facebook::jsi::Runtime& rt = state_->runtime();
    Value created(facebook::jsi::Object::create(rt, state_->value(prototype)));
    return state_->root(std::move(created));
}

ValueHandle Realm::createString(std::string_view utf8) {
    state_->requireOwnerThread();
    facebook::jsi::Runtime& rt = state_->runtime();
    return state_->root(
        facebook::jsi::String::createFromUtf8(rt, reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

ValueHandle Realm::rootView(const void* value) {
    state_->requireOwnerThread();
    // A view only borrows its value. The copy made here is an engine reference of its own, so the
    // handle can outlive the call that supplied the view.
    return state_->root(Value(state_->runtime(), asValue(value)));
}

// ---------------------------------------------------------------------------------------------
// Realm: views

ValueKind Realm::viewKind(const void* value) const {
    state_->requireOwnerThread();
    return state_->kind(asValue(value));
}

bool Realm::viewBoolean(const void* value) const {
    state_->requireOwnerThread();
    return exactBoolean(asValue(value));
}

// Unlike Realm::toBoolean, this does not go through invokeJs, so an engine error reaches the
// caller as it was thrown. The same holds for viewToNumber and viewString.
bool Realm::viewToBoolean(const void* value) const {
    state_->requireOwnerThread();
    const Value& v = asValue(value);
    return v.isBool() ? v.getBool() : scriptBoolean(*state_, v);
}

double Realm::viewNumber(const void* value) const {
    state_->requireOwnerThread();
    return exactNumber(asValue(value));
}

double Realm::viewToNumber(const void* value) const {
    state_->requireOwnerThread();
    const Value& v = asValue(value);
    if (v.isNumber()) {
        return v.getNumber();
    }
    // Tested ahead of scriptNumber, which would convert the BigInt without complaint.
    if (v.isBigInt()) {
        throwBigIntNumber();
    }
    return scriptNumber(*state_, v);
}

std::string Realm::viewString(const void* value, bool convert) const {
    state_->requireOwnerThread();
    return convert ? scriptString(*state_, asValue(value)) : exactString(*state_, asValue(value));
}

ScopedValue Realm::viewToStringValue(const void* value) {
    requireExecutionAllowed();
    ScopedValue out;
    detail::invokeJs(
        *state_, DiagnosticPhase::NativeCall, {},
        [&] {
            facebook::jsi::Runtime& rt = state_->runtime();
            const Value& in = asValue(value);
            // A string is shared by reference and any other value converted in the engine, so the
            // text never passes through UTF-8.
            new (out.storage()) Value(in.isString() ? Value(rt, in) : Value(in.toString(rt)));
            // Marked as filled only after the construction succeeded. If the conversion throws,
            // `out` stays unengaged and its destructor does not touch the raw storage.
            out.engage(this);
        },
        true);
    return out;
}

std::optional<std::size_t> Realm::arrayLength(const ValueHandle& value) const {
    state_->requireOwnerThread();
    return arrayLengthOf(*state_, state_->value(value));
}

std::optional<std::size_t> Realm::viewArrayLength(const void* value) const {
    state_->requireOwnerThread();
    return arrayLengthOf(*state_, asValue(value));
}

bool Realm::viewStrictlyEquals(const void* value, const ValueHandle& other) const {
    state_->requireOwnerThread();
    // The view's value needs no owner check, but the handle goes through RealmState::value and
    // throws if it is empty or from another realm.
    return Value::strictEquals(state_->runtime(), asValue(value), state_->value(other));
}

bool Realm::viewInstanceOf(const void* value, const ValueHandle& constructor) const {
    state_->requireOwnerThread();
    return instanceOfConstructor(*state_, asValue(value), constructor);
}

// ---------------------------------------------------------------------------------------------
// ValueView

ValueKind ValueView::kind() const {
    return realmOf(realm_).viewKind(value_);
}
bool ValueView::boolean() const {
    return realmOf(realm_).viewBoolean(value_);
}
bool ValueView::toBoolean() const {
    return realmOf(realm_).viewToBoolean(value_);
}
// OPTIMIZATION: the commonest argument read in bindings, so the realm's state is read here
// instead of through Realm::viewNumber.
double ValueView::number() const {
    detail::RealmAccess::state(realmOf(realm_)).requireOwnerThread();
    return exactNumber(asValue(value_));
}
double ValueView::toNumber() const {
    return realmOf(realm_).viewToNumber(value_);
}
std::string ValueView::string() const {
    return realmOf(realm_).viewString(value_, false);
}
std::string ValueView::toString() const {
    return realmOf(realm_).viewString(value_, true);
}
ScopedValue ValueView::toStringValue() const {
    return realmOf(realm_).viewToStringValue(value_);
}
std::optional<std::size_t> ValueView::arrayLength() const {
    return realmOf(realm_).viewArrayLength(value_);
}
bool ValueView::strictlyEquals(const ValueHandle& other) const {
    return realmOf(realm_).viewStrictlyEquals(value_, other);
}
bool ValueView::instanceOf(const ValueHandle& constructor) const {
    return realmOf(realm_).viewInstanceOf(value_, constructor);
}
ValueHandle ValueView::root() const {
    return realmOf(realm_).rootView(value_);
}
// Passes on only the raw value of thisValue; the realm comes from the view being called.
ScopedValue ValueView::callWithThis(ValueView thisValue) const {
    return realmOf(realm_).viewCallWithThis(value_, thisValue.value());
}

// ---------------------------------------------------------------------------------------------
// ScopedValue and CallFrame

ScopedValue::ScopedValue(ScopedValue&& other) noexcept : realm_(other.realm_), engaged_(other.engaged_) {
    if (engaged_) {
        // A moved-from engine value is still an object that needs destroying, hence the release of
        // the source right after.
        new (storage_) Value(std::move(*reinterpret_cast<Value*>(other.storage_)));
        other.release();
    }
    other.realm_ = nullptr;
}

ScopedValue& ScopedValue::operator=(ScopedValue&& other) noexcept {
    // Without this test, self-assignment would destroy the value in release() and have nothing
    // left to move.
    if (this == &other) {
        return *this;
    }
    // The old value must end before the storage is reused. This also clears engaged_, so taking
    // over from an empty source leaves this one empty.
    release();
    realm_ = other.realm_;
    if (other.engaged_) {
        new (storage_) Value(std::move(*reinterpret_cast<Value*>(other.storage_)));
        engaged_ = true;
        other.release();
    }
    other.realm_ = nullptr;
    return *this;
}

ScopedValue::~ScopedValue() {
    release();
}

// May be called repeatedly: engaged_ is cleared with the value, so the destructor after a move or
// an earlier release does nothing.
void ScopedValue::release() noexcept {
    if (engaged_) {
        std::launder(reinterpret_cast<Value*>(storage_))->~Value();
        engaged_ = false;
    }
}

// Ties the header's constant to the real size of an engine value, so a mismatch stops the build.
static_assert(sizeof(Value) == CallFrame::kEngineValueSize);

void CallFrame::throwArgumentOutOfRange() {
    throw std::out_of_range("JavaScript argument index is out of range");
}

} // namespace tovarin::js_runtime
