// Native functions (script functions whose bodies are native callables) and native-object
// wrappers (the one script object per realm that stands for a native object named by a token).

#include "Realm/NativeObjects.h"
#include "Realm/NativeTimeStretch.h"
#include "Realm/NativeTimeTicks.h"
#include "Realm/RealmState.h"
#include "engine/v8/V8JsiRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/detail/GuestNativeTimeLedger.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace tovarin::js_runtime {

using facebook::jsi::Value;
namespace jsi = facebook::jsi;

namespace detail {

thread_local GuestNativeTimeLedger guestNativeTimeLedger [[gnu::tls_model("initial-exec")]];

namespace {

// One native call on the ledger: the outermost call of the thread opens a stretch and closes it on
// every exit; nested calls only raise the depth, so their time belongs to the outer stretch.
class NativeCallStretch {
public:
    explicit NativeCallStretch(std::uint8_t category) noexcept {
        GuestNativeTimeLedger& ledger = guestNativeTimeLedger;
        if (ledger.activeDepth++ == 0) {
            ledger.activeCategory = category;
            ++ledger.totalCalls;
            ++ledger.callsByCategory[category];
            ledger.stretchStart = nativeTimeTicks();
        }
    }
    ~NativeCallStretch() {
        GuestNativeTimeLedger& ledger = guestNativeTimeLedger;
        if (ledger.activeDepth > 0 && --ledger.activeDepth == 0) {
            closeNativeStretch(ledger);
        }
    }
    NativeCallStretch(const NativeCallStretch&) = delete;
    NativeCallStretch& operator=(const NativeCallStretch&) = delete;
};

// Promise.reject of the captured intrinsic, so that scripts replacing it change nothing here.
Value rejectedPromise(RealmState& state, const Value& reason) {
    jsi::Runtime& rt = state.runtime();
    const jsi::Object promise = state.intrinsics.promise->getObject(rt);
    const jsi::Function reject = state.intrinsics.promiseReject->getObject(rt).getFunction(rt);
    return reject.callWithThis(rt, promise, reason);
}

// The roots one native call makes: those it dropped are released as it returns, so that values
// script let go of within a task are collectable before the task ends. Roots made before the call
// stay until the checkpoint, since code outside the call may still read them.
struct CallRoots {
    explicit CallRoots(RealmState& realmState) noexcept
        : state(realmState), first(realmState.nextRootId),
          queuedBefore(realmState.completion->releasedRootCount.load(std::memory_order_relaxed)) {}
    ~CallRoots() {
        // OPTIMIZATION: a call whose one root was its result, moved out of the table, left nothing
        // to release, so the release queue's lock is not taken.
        if (state.nextRootId != first && !(movedFirst && state.nextRootId == first + 1)) {
            state.releaseRootsFrom(first, kept, queuedBefore);
        }
    }
    CallRoots(const CallRoots&) = delete;
    CallRoots& operator=(const CallRoots&) = delete;

    RealmState& state;
    const std::uint64_t first;
    const std::size_t queuedBefore;
    std::uint64_t kept = 0;
    // The call's first root was its result and left the table with it.
    bool movedFirst = false;
};

// Owned by the engine's record of the function; the engine's callback calls it directly.
struct NativeFunctionClosure final : v8_engine::V8JsiRuntime::NativeFunctionBody {
    NativeFunctionClosure(RealmState* realmState, std::function<NativeValue(const CallFrame&)> body,
                          bool returnsPromise, std::uint8_t category)
        : state(realmState), callable(std::move(body)), promiseReturning(returnsPromise), timeCategory(category) {}

    RealmState* state;
    std::function<NativeValue(const CallFrame&)> callable;
    bool promiseReturning;
    std::uint8_t timeCategory;

    Result call(const Value& thisValue, const Value* arguments, std::size_t count) override {
        const NativeCallStretch stretch(timeCategory);
        CallRoots callRoots(*state);
        jsi::Runtime& rt = state->runtime();
        try {
            const CallFrame frame(&state->realm, &thisValue, arguments, count);
            NativeValue result = callable(frame);
            // OPTIMIZATION: numbers, the commonest result, need no materialising call, and a rooted
            // value is returned as it is, without a handle of its own. The call's roots are dropped
            // as it returns, except the one the engine still has to read.
            if (result.tag == NativeValue::Number) {
                return {Value(result.number)};
            }
            if (result.tag == NativeValue::Handle && !result.handle.empty()) {
                const Value& value = state->value(result.handle);
                const std::uint64_t id = result.handle.root()->id;
                if (id >= callRoots.first && result.handle.root().use_count() == 1) {
                    // Made by this call and held by nothing else: moved out, so that a collection
                    // later in the task can take it once script lets go.
                    // Its entry leaves the table here, so the handle's end has nothing to queue
                    // for release.
                    result.handle.root()->stored = nullptr;
                    result.handle.root()->completion.reset();
                    auto owned = state->roots.extract(id);
                    callRoots.movedFirst = id == callRoots.first;
                    Value moved = std::move(owned.mapped());
                    state->spareRootNode = std::move(owned);
                    return {std::move(moved)};
                }
                callRoots.kept = id;
                return {Value(), &value};
            }
            return {state->materialize(result)};
        } catch (const v8_engine::V8TerminationSignal&) {
            // Termination stays in force; no promise can be made for it.
            throw;
        } catch (const NativeError& error) {
            const NativeErrorKind kind = error.kind();
            if (!promiseReturning) {
                if (kind == NativeErrorKind::TypeError) {
                    throw jsi::JSError::createTypeError(rt, error.what());
                }
                if (kind == NativeErrorKind::RangeError) {
                    throw jsi::JSError::createRangeError(rt, error.what());
                }
                throw jsi::JSError(rt, makeErrorValue(*state, kind, error.what()));
            }
            return {rejectedPromise(*state, makeErrorValue(*state, kind, error.what()))};
        } catch (const jsi::JSError& error) {
            if (!promiseReturning) {
                throw;
            }
            return {rejectedPromise(*state, error.value())};
        } catch (const std::exception& error) {
            // Engine-interface failures, JsException, termination and pause refusals alike.
            if (!promiseReturning) {
                throw;
            }
            return {rejectedPromise(*state, makeErrorValue(*state, NativeErrorKind::Error, error.what()))};
        } catch (...) {
            if (!promiseReturning) {
                throw;
            }
            return {rejectedPromise(*state,
                                    makeErrorValue(*state, NativeErrorKind::Error, "Native promise operation failed"))};
        }
    }
};

using detail::asValue;

// The wrapper state of a value, or null for anything else. Runs no script.
NativeObjectState* wrapperStateOf(RealmState& state, const Value& value) {
    if (!value.isObject()) {
        return nullptr;
    }
    // The state lives on in the wrapper, which the caller's value keeps alive.
    jsi::NativeState* attached = state.engine->nativeStatePointer(value);
    // OPTIMIZATION: the class is final, so its exact type names it without a cast search.
    if (attached == nullptr || typeid(*attached) != typeid(NativeObjectState)) {
        return nullptr;
    }
    return static_cast<NativeObjectState*>(attached);
}

// A Manual wrapper carries its token and retirement in the object's own words (owner low and
// high, slot, generation, tag, retired), so it needs no native record to be freed with it.
enum : std::size_t { kOwnerLow, kOwnerHigh, kSlot, kGeneration, kTag, kRetired };
using WrapperWords = std::array<std::uint32_t, RealmEngine::kObjectWords>;

WrapperWords wrapperWords(const NativeObjectToken& token) {
    return {static_cast<std::uint32_t>(token.owner), static_cast<std::uint32_t>(token.owner >> 32), token.slot,
            token.generation, token.tag, 0};
}

// What a wrapper says of itself; `state` is set for a wrapper with native state (a Collected one).
struct WrapperView {
    NativeObjectToken token;
    bool retired = false;
    NativeObjectState* state = nullptr;
};

std::optional<WrapperView> wrapperOf(RealmState& state, const Value& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    WrapperWords words{};
    if (state.engine->objectWords(value, words)) {
        const NativeObjectToken token{(std::uint64_t{words[kOwnerHigh]} << 32) | words[kOwnerLow], words[kSlot],
                                      words[kGeneration], words[kTag]};
        return WrapperView{token, words[kRetired] != 0, nullptr};
    }
    NativeObjectState* native = wrapperStateOf(state, value);
    if (native == nullptr) {
        return std::nullopt;
    }
    return WrapperView{native->token, native->retired, native};
}

// A new wrapper object of `prototype` for `token`: a word object when it can be one (Manual), else
// one carrying native state.
jsi::Object makeWrapperObject(RealmState& state, const NativeObjectToken& token, const Value& prototypeValue,
                              bool collected) {
    jsi::Runtime& rt = state.runtime();
    std::weak_ptr<CollectedNativeObjects> queue;
    if (collected) {
        queue = state.collectedNativeObjects;
    } else if (std::optional<jsi::Object> made = state.engine->createWordObject(prototypeValue, wrapperWords(token))) {
        return std::move(*made);
    }
    auto native = std::make_shared<NativeObjectState>(token, std::move(queue));
    if (prototypeValue.isObject()) {
        return state.engine->createNativeStateObject(prototypeValue, std::move(native));
    }
    jsi::Object plain = jsi::Object::create(rt, prototypeValue);
    plain.setNativeState(rt, std::move(native));
    return plain;
}

} // namespace

GuestNativeTimeSuspension::GuestNativeTimeSuspension() noexcept {
    const PausedNativeStretch paused = pauseNativeStretch();
    depth_ = paused.depth;
    category_ = paused.category;
}

GuestNativeTimeSuspension::~GuestNativeTimeSuspension() {
    resumeNativeStretch(PausedNativeStretch{depth_, category_});
}

// ---------------------------------------------------------------------------------------------
// collected-token queue

void CollectedNativeObjects::close() noexcept {
    std::lock_guard lock(mutex);
    closed = true;
    tokensByOwner.clear();
    overflowed = false;
}

void CollectedNativeObjects::queue(const NativeObjectToken& token) noexcept {
    std::lock_guard lock(mutex);
    if (closed) {
        return;
    }
    try {
        tokensByOwner[token.owner].push_back(token);
    } catch (...) {
        overflowed = true;
    }
}

NativeObjectState::~NativeObjectState() {
    if (const std::shared_ptr<CollectedNativeObjects> queue = collection.lock()) {
        queue->queue(token);
    }
}

void NativeObjectCollectionTestAccess::simulateOverflow(Realm& realm) {
    realm.requireOwnerThread();
    CollectedNativeObjects& queue = *realm.state().collectedNativeObjects;
    std::lock_guard lock(queue.mutex);
    queue.tokensByOwner.clear();
    queue.overflowed = true;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// native functions

ValueHandle Realm::createNativeFunction(std::string name, std::size_t parameterCount,
                                        std::function<NativeValue(const CallFrame&)> callback, bool promiseReturning) {
    requireExecutionAllowed();
    if (!callback) {
        throw std::invalid_argument("Native function is empty");
    }
    if (parameterCount > std::numeric_limits<std::uint32_t>::max()) {
        throw std::range_error("Native function parameter count is too large");
    }
    detail::RealmState& state = *state_;
    jsi::Runtime& rt = state.runtime();
    const std::uint8_t category = std::min(detail::guestNativeTimeLedger.creationCategory, detail::kNativeTimeOther);
    auto closure = std::make_unique<detail::NativeFunctionClosure>(&state, std::move(callback), promiseReturning,
                                                                  category);
    const jsi::PropNameID propertyName = jsi::PropNameID::forUtf8(rt, name);
    jsi::Function function = state.engine->runtime().createNativeFunction(
        propertyName, static_cast<unsigned int>(parameterCount), std::move(closure));
    if (parameterCount > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        // The engine keeps a function's own length as a signed 32-bit number; wider lengths are
        // set on the property itself (configurable, neither writable nor enumerable, as before).
        jsi::Object descriptor(rt);
        descriptor.setProperty(rt, "value", static_cast<double>(parameterCount));
        state.intrinsics.objectDefineProperty->getObject(rt).getFunction(rt).call(
            rt, Value(rt, function), jsi::String::createFromAscii(rt, "length"), Value(std::move(descriptor)));
    }
    return state.root(Value(std::move(function)));
}

ValueHandle Realm::createFunction(std::string name, std::size_t parameterCount,
                                  std::function<NativeValue(const CallFrame&)> callback) {
    return createNativeFunction(std::move(name), parameterCount, std::move(callback), false);
}

// ---------------------------------------------------------------------------------------------
// native objects

ValueHandle Realm::wrapNativeObject(NativeObjectToken token, const ValueHandle& prototype,
                                    NativeObjectLifetime lifetime) {
    requireOwnerThread();
    if (token.owner == 0 || token.slot == 0 || token.generation == 0 || token.tag == 0) {
        throw std::invalid_argument("Native object token is incomplete");
    }
    detail::RealmState& state = *state_;
    jsi::Runtime& rt = state.runtime();
    const bool collected = lifetime == NativeObjectLifetime::Collected;
    // OPTIMIZATION: an owner listed by slot finds its wrapper by index, with no hashing and no
    // table node made or freed per wrapper (a world's bodies, made and destroyed by the thousand).
    if (detail::SlotListedOwner* listed = state.slotListed(token.owner)) {
        if (collected) {
            throw std::invalid_argument("Native objects listed by slot are Manual");
        }
        if (token.slot >= listed->bySlot.size()) {
            listed->bySlot.resize(std::max<std::size_t>(token.slot + 1, 2 * listed->bySlot.size()));
        }
        detail::SlotListedNativeObject& at = listed->bySlot[token.slot];
        const bool same = at.generation == token.generation && at.tag == token.tag;
        if (listed->holds) {
            constexpr std::uint32_t kChunk = detail::RealmEngine::kSlotChunkValues;
            if (at.held && same) {
                return state.root(
                    state.engine->slotChunkValue(listed->chunks[token.slot / kChunk], token.slot % kChunk));
            }
            while (listed->chunks.size() <= token.slot / kChunk) {
                listed->chunks.push_back(state.engine->createSlotChunk());
            }
            jsi::Object object = detail::makeWrapperObject(state, token, state.value(prototype), false);
            state.engine->setSlotChunkObject(listed->chunks[token.slot / kChunk], token.slot % kChunk,
                                             object);
            at.generation = token.generation;
            at.tag = token.tag;
            at.held = true;
            return state.root(Value(std::move(object)));
        }
        if (at.wrapper && same) {
            Value live = at.wrapper->lock(rt);
            if (live.isObject()) {
                return state.root(std::move(live));
            }
        }
        const jsi::Object object = detail::makeWrapperObject(state, token, state.value(prototype), false);
        at.generation = token.generation;
        at.tag = token.tag;
        at.wrapper.emplace(rt, object);
        return state.root(Value(rt, object));
    }
    if (const auto found = state.nativeObjectCache.find(token); found != state.nativeObjectCache.end()) {
        Value live = found->second.wrapper->lock(rt);
        if (live.isObject()) {
            return state.root(std::move(live));
        }
        state.nativeObjectCache.erase(found);
    }
    const jsi::Object object = detail::makeWrapperObject(state, token, state.value(prototype), collected);
    detail::NativeObjectCacheEntry entry;
    entry.wrapper.emplace(rt, object);
    entry.reportsCollection = collected;
    if (state.nativeObjectCache.size() >= state.nativeObjectCacheSweepAt) {
        std::erase_if(state.nativeObjectCache, [&](const auto& listed) {
            return !listed.second.reportsCollection && !listed.second.wrapper->lock(rt).isObject();
        });
        state.nativeObjectCacheSweepAt = std::max<std::size_t>(1024, 2 * state.nativeObjectCache.size());
    }
    state.nativeObjectCache.emplace(token, std::move(entry));
    return state.root(Value(rt, object));
}

namespace {

void listBySlot(detail::RealmState& state, std::uint64_t owner, bool hold) {
    if (owner == 0 || state.slotListed(owner) != nullptr) {
        return;
    }
    // Each token is listed in one place.
    for (const auto& [token, entry] : state.nativeObjectCache) {
        if (token.owner == owner) {
            throw std::logic_error("Native object owner already has wrappers in the token table");
        }
    }
    detail::SlotListedOwner listed{owner, {}};
    listed.holds = hold;
    state.slotListedNativeObjects.push_back(std::move(listed));
}

// Lets go of the held wrapper at a slot.
void dropHeld(detail::RealmState& state, detail::SlotListedOwner& listed, std::uint32_t slot) {
    detail::SlotListedNativeObject& at = listed.bySlot[slot];
    if (at.held) {
        constexpr std::uint32_t kChunk = detail::RealmEngine::kSlotChunkValues;
        state.engine->setSlotChunkValue(listed.chunks[slot / kChunk], slot % kChunk, Value::undefined());
        at.held = false;
    }
}

} // namespace

void Realm::listNativeObjectsBySlot(std::uint64_t owner) {
    requireOwnerThread();
    listBySlot(*state_, owner, false);
}

void Realm::holdNativeObjectsBySlot(std::uint64_t owner) {
    requireOwnerThread();
    listBySlot(*state_, owner, true);
}

ValueHandle Realm::wrapNewNativeObject(NativeObjectToken token, const ValueHandle& prototype) {
    requireOwnerThread();
    if (token.owner == 0 || token.slot == 0 || token.generation == 0 || token.tag == 0) {
        throw std::invalid_argument("Native object token is incomplete");
    }
    detail::RealmState& state = *state_;
    jsi::Runtime& rt = state.runtime();
    const Value& prototypeValue = state.value(prototype);
    // OPTIMIZATION: no table entry and no weak reference, which a token wrapped once never needs.
    if (std::optional<jsi::Object> made = state.engine->createWordObject(prototypeValue, detail::wrapperWords(token))) {
        return state.root(Value(std::move(*made)));
    }
    auto native = std::make_shared<detail::NativeObjectState>(token, std::weak_ptr<detail::CollectedNativeObjects>());
    if (prototypeValue.isObject()) {
        return state.root(Value(rt, state.engine->createNativeStateObject(prototypeValue, std::move(native))));
    }
    jsi::Object plain = jsi::Object::create(rt, prototypeValue);
    plain.setNativeState(rt, std::move(native));
    return state.root(Value(rt, plain));
}

void Realm::holdNativeObject(const ValueHandle& wrapper) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    const Value& value = state.value(wrapper);
    const std::optional<detail::WrapperView> view = detail::wrapperOf(state, value);
    detail::SlotListedOwner* listed = view ? state.slotListed(view->token.owner) : nullptr;
    if (listed == nullptr || !listed->holds || view->retired || view->state != nullptr) {
        throw std::invalid_argument(
            "Value is not a Manual native object of an owner that holds its wrappers");
    }
    const NativeObjectToken& token = view->token;
    if (token.slot >= listed->bySlot.size()) {
        listed->bySlot.resize(std::max<std::size_t>(token.slot + 1, 2 * listed->bySlot.size()));
    }
    detail::SlotListedNativeObject& at = listed->bySlot[token.slot];
    if (at.held && at.generation == token.generation && at.tag == token.tag) {
        return;
    }
    constexpr std::uint32_t kChunk = detail::RealmEngine::kSlotChunkValues;
    while (listed->chunks.size() <= token.slot / kChunk) {
        listed->chunks.push_back(state.engine->createSlotChunk());
    }
    state.engine->setSlotChunkObject(listed->chunks[token.slot / kChunk], token.slot % kChunk,
                                     value.getObject(state.runtime()));
    at.generation = token.generation;
    at.tag = token.tag;
    at.held = true;
}

void Realm::retireNativeObject(const ValueHandle& wrapper) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    const Value& value = state.value(wrapper);
    // A non-object is refused by the engine interface's own conversion.
    (void)value.asObject(state.runtime());
    const std::optional<detail::WrapperView> view = detail::wrapperOf(state, value);
    if (!view) {
        throw std::invalid_argument("Value is not a native object");
    }
    if (view->retired) {
        return;
    }
    if (detail::NativeObjectState* native = view->state) {
        native->retired = true;
        native->collection.reset();
    } else {
        state.engine->setObjectWord(value, detail::kRetired, 1);
    }
    // A wrapper made outside the table leaves the listed one of its token alone.
    if (detail::SlotListedOwner* listed = state.slotListed(view->token.owner)) {
        if (view->token.slot < listed->bySlot.size()) {
            detail::SlotListedNativeObject& at = listed->bySlot[view->token.slot];
            if (at.generation == view->token.generation && at.tag == view->token.tag) {
                jsi::Runtime& rt = state.runtime();
                constexpr std::uint32_t kChunk = detail::RealmEngine::kSlotChunkValues;
                if (at.held && Value::strictEquals(
                                   rt,
                                   state.engine->slotChunkValue(listed->chunks[view->token.slot / kChunk],
                                                                view->token.slot % kChunk),
                                   value)) {
                    dropHeld(state, *listed, view->token.slot);
                } else if (at.wrapper && Value::strictEquals(rt, at.wrapper->lock(rt), value)) {
                    at.wrapper.reset();
                }
            }
        }
        return;
    }
    if (const auto found = state.nativeObjectCache.find(view->token); found != state.nativeObjectCache.end() &&
        Value::strictEquals(state.runtime(), found->second.wrapper->lock(state.runtime()), value)) {
        state.nativeObjectCache.erase(found);
    }
}

void Realm::forgetNativeObject(NativeObjectToken token) {
    requireOwnerThread();
    if (detail::SlotListedOwner* listed = state_->slotListed(token.owner)) {
        if (token.slot < listed->bySlot.size()) {
            detail::SlotListedNativeObject& at = listed->bySlot[token.slot];
            if (at.generation == token.generation && at.tag == token.tag) {
                at.wrapper.reset();
                dropHeld(*state_, *listed, token.slot);
            }
        }
        return;
    }
    // OPTIMIZATION: a token dropped as its object goes leaves no entry for the sweep to lock.
    state_->nativeObjectCache.erase(token);
}

std::vector<NativeObjectToken> Realm::takeCollectedNativeObjects(std::uint64_t owner) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    jsi::Runtime& rt = state.runtime();
    detail::CollectedNativeObjects& queue = *state.collectedNativeObjects;

    bool rescan = false;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.closed) {
            return {};
        }
        rescan = std::exchange(queue.overflowed, false);
    }
    if (rescan) {
        // Some tokens may have been lost: every collected wrapper still listed is queued again.
        for (const auto& [token, entry] : state.nativeObjectCache) {
            if (!entry.reportsCollection || entry.wrapper->lock(rt).isObject()) {
                continue;
            }
            std::lock_guard lock(queue.mutex);
            try {
                queue.tokensByOwner[token.owner].push_back(token);
            } catch (...) {
                queue.overflowed = true;
                break;
            }
        }
    }

    std::vector<NativeObjectToken> taken;
    {
        std::lock_guard lock(queue.mutex);
        const auto list = queue.tokensByOwner.find(owner);
        if (list == queue.tokensByOwner.end()) {
            return {};
        }
        taken.swap(list->second);
    }

    std::vector<NativeObjectToken> result;
    try {
        result.reserve(taken.size());
        for (const NativeObjectToken& token : taken) {
            const auto found = state.nativeObjectCache.find(token);
            // Retired, already reported, never wrapped here, or wrapped afresh since.
            if (found == state.nativeObjectCache.end() || found->second.wrapper->lock(rt).isObject()) {
                continue;
            }
            state.nativeObjectCache.erase(found);
            result.push_back(token);
        }
    } catch (...) {
        std::lock_guard lock(queue.mutex);
        queue.overflowed = true;
    }

    // The storage goes back so that next frame's collections need no allocation.
    taken.clear();
    {
        std::lock_guard lock(queue.mutex);
        const auto list = queue.tokensByOwner.find(owner);
        if (list != queue.tokensByOwner.end() && list->second.empty()) {
            list->second.swap(taken);
        }
    }
    return result;
}

std::optional<NativeObjectToken> Realm::nativeObjectToken(const ValueHandle& value) const {
    requireOwnerThread();
    const std::optional<detail::WrapperView> wrapper = detail::wrapperOf(*state_, state_->value(value));
    if (!wrapper) {
        return std::nullopt;
    }
    return wrapper->token;
}

bool Realm::forgetCollectedNativeObjects(std::uint64_t owner) {
    return forgetCollectedNativeObjects(std::span<const std::uint64_t>(&owner, 1)).front();
}

std::vector<bool> Realm::forgetCollectedNativeObjects(std::span<const std::uint64_t> owners) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    std::vector<bool> live(owners.size(), false);
    if (owners.empty()) {
        return live;
    }
    // One walk however many owners ask: a realm holding many ended sessions asks for each of them.
    std::unordered_map<std::uint64_t, std::size_t> first;
    first.reserve(owners.size());
    for (std::size_t i = 0; i < owners.size(); ++i) {
        first.emplace(owners[i], i);
    }
    jsi::Runtime& rt = state.runtime();
    for (auto listed = state.nativeObjectCache.begin(); listed != state.nativeObjectCache.end();) {
        const auto asked = first.find(listed->first.owner);
        if (asked == first.end()) {
            ++listed;
        } else if (listed->second.wrapper->lock(rt).isObject()) {
            live[asked->second] = true;
            ++listed;
        } else {
            listed = state.nativeObjectCache.erase(listed);
        }
    }
    for (detail::SlotListedOwner& listed : state.slotListedNativeObjects) {
        const auto asked = first.find(listed.owner);
        if (asked == first.end()) {
            continue;
        }
        for (detail::SlotListedNativeObject& at : listed.bySlot) {
            if (at.held) {
                live[asked->second] = true;
            }
            if (!at.wrapper) {
                continue;
            }
            if (at.wrapper->lock(rt).isObject()) {
                live[asked->second] = true;
            } else {
                at.wrapper.reset();
            }
        }
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
        live[i] = live[first.at(owners[i])]; // an owner named twice answers alike
    }
    detail::CollectedNativeObjects& queue = *state.collectedNativeObjects;
    std::lock_guard lock(queue.mutex);
    for (const std::uint64_t owner : owners) {
        queue.tokensByOwner.erase(owner);
    }
    return live;
}

namespace {

// Inline in both readers: every wrapper argument of a binding call is read through the view's.
// OPTIMIZATION: a word wrapper's token is written field by field into the result, not copied from
// a view, whose copy read back wider than its stores wrote it (a load the processor cannot forward).
inline std::optional<NativeObjectToken> viewedToken(detail::RealmState& state, const void* value) {
    state.requireOwnerThread();
    const Value& viewed = detail::asValue(value);
    if (!viewed.isObject()) {
        return std::nullopt;
    }
    detail::WrapperWords words{};
    if (state.engine->objectWords(viewed, words)) {
        return std::optional<NativeObjectToken>(std::in_place,
                                                (std::uint64_t{words[detail::kOwnerHigh]} << 32) | words[detail::kOwnerLow],
                                                words[detail::kSlot], words[detail::kGeneration], words[detail::kTag]);
    }
    if (const detail::NativeObjectState* native = detail::wrapperStateOf(state, viewed)) {
        return native->token;
    }
    return std::nullopt;
}

} // namespace

std::optional<NativeObjectToken> Realm::viewNativeObjectToken(const void* value) const {
    return viewedToken(*state_, value);
}

bool Realm::viewNativeObjectRetired(const void* value) const {
    requireOwnerThread();
    const std::optional<detail::WrapperView> wrapper = detail::wrapperOf(*state_, detail::asValue(value));
    return wrapper && wrapper->retired;
}

std::optional<NativeObjectToken> ValueView::nativeObjectToken() const {
    if (realm_ == nullptr) {
        throw std::invalid_argument("JavaScript value view has no realm");
    }
    return viewedToken(detail::RealmAccess::state(*realm_), value_);
}

bool ValueView::nativeObjectRetired() const {
    if (realm_ == nullptr) {
        throw std::invalid_argument("JavaScript value view has no realm");
    }
    return realm_->viewNativeObjectRetired(value_);
}

} // namespace tovarin::js_runtime
