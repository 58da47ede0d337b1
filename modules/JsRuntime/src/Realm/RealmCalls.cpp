// Native code calling script functions, always through the guarded entry.

#include "Realm/NativeTimeStretch.h"
#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ScriptCallBatch.h"

#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovarin::js_runtime {
namespace {

using facebook::jsi::Value;

// Up to 24 arguments live on the stack; more go to one heap array of exactly that length. Only
// the arguments given are made (and ended): a value's destructor is a call into the engine's library.
class CallArguments {
public:
    static constexpr std::size_t kInline = 24;

    CallArguments(const detail::RealmState& state, std::span<const NativeValue> arguments)
        : count_(arguments.size()) {
        if (count_ > kInline) {
            heap_.reserve(count_);
            for (const NativeValue& argument : arguments) {
                heap_.push_back(state.materialize(argument));
            }
        } else {
            for (const NativeValue& argument : arguments) {
                inline_.push(state.materialize(argument));
            }
        }
    }

    CallArguments(detail::RealmState& state, const std::vector<ValueHandle>& arguments,
                  std::optional<double> leadingNumber)
        : count_(arguments.size() + (leadingNumber ? 1 : 0)) {
        const auto put = [&](Value value) {
            if (count_ > kInline) {
                heap_.push_back(std::move(value));
            } else {
                inline_.push(std::move(value));
            }
        };
        if (count_ > kInline) {
            heap_.reserve(count_);
        }
        if (leadingNumber) {
            put(Value(*leadingNumber));
        }
        for (const ValueHandle& handle : arguments) {
            put(state.clone(handle));
        }
    }

    [[nodiscard]] const Value* data() const noexcept {
        return count_ > kInline ? heap_.data() : inline_.data();
    }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }

private:
    // A member, so that the values made before a conversion throws are ended.
    class InlineValues {
    public:
        InlineValues() = default;
        InlineValues(const InlineValues&) = delete;
        InlineValues& operator=(const InlineValues&) = delete;
        ~InlineValues() {
            Value* const values = data();
            while (made_ > 0) {
                std::destroy_at(values + --made_);
            }
        }
        void push(Value value) {
            new (storage_ + made_ * sizeof(Value)) Value(std::move(value));
            ++made_;
        }
        [[nodiscard]] Value* data() noexcept {
            return made_ == 0 ? nullptr : std::launder(reinterpret_cast<Value*>(storage_));
        }
        [[nodiscard]] const Value* data() const noexcept {
            return made_ == 0 ? nullptr : std::launder(reinterpret_cast<const Value*>(storage_));
        }

    private:
        std::size_t made_ = 0;
        alignas(Value) unsigned char storage_[kInline * sizeof(Value)];
    };

    std::size_t count_;
    InlineValues inline_;
    std::vector<Value> heap_;
};

facebook::jsi::Function functionOf(detail::RealmState& state, const Value& value) {
    facebook::jsi::Runtime& rt = state.runtime();
    return value.asObject(rt).asFunction(rt);
}

// OPTIMIZATION: a function value is called as it is held, with no function object (and engine
// handle) made for each call; anything else takes the checked conversion, which throws as before.
Value callEngine(detail::RealmState& state, const Value& function, const Value& thisValue,
                 const Value* arguments, std::size_t count) {
    // ---- native functions: suspend the thread's guest native-time measurement around this call ----
    const detail::NativeStretchPause suspended;
    if (function.isObject()) {
        if (std::optional<Value> result =
                state.engine->runtime().callValue(function, thisValue, arguments, count)) {
            return std::move(*result);
        }
    }
    facebook::jsi::Function callee = functionOf(state, function);
    return state.engine->runtime().call(callee, thisValue, arguments, count);
}

using detail::asValue;

} // namespace

ScopedValue Realm::callScoped(const ValueHandle& function, std::span<const NativeValue> arguments) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    const CallArguments args(state, arguments);
    ScopedValue out;
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            new (out.storage())
                Value(callEngine(state, state.value(function), Value::undefined(), args.data(), args.size()));
            out.engage(this);
        },
        true);
    return out;
}

ValueHandle Realm::call(const ValueHandle& function, std::span<const NativeValue> arguments) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    const CallArguments args(state, arguments);
    Value result = detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            return callEngine(state, state.value(function), Value::undefined(), args.data(), args.size());
        },
        true);
    requireOwnerThread();
    return state.root(std::move(result));
}

ValueHandle Realm::callWithThis(const ValueHandle& function, const ValueHandle& thisValue,
                                std::span<const NativeValue> arguments) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    const CallArguments args(state, arguments);
    return detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            const Value& callee = state.value(function);
            const Value& self = state.value(thisValue);
            return state.root(callEngine(state, callee, self, args.data(), args.size()));
        },
        true);
}

ScopedValue Realm::callWithThisScoped(const ValueHandle& function, const ValueHandle& thisValue,
                                      std::span<const NativeValue> arguments) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    const CallArguments args(state, arguments);
    ScopedValue out;
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            const Value& callee = state.value(function);
            const Value& self = state.value(thisValue);
            new (out.storage()) Value(callEngine(state, callee, self, args.data(), args.size()));
            out.engage(this);
        },
        true);
    return out;
}

void Realm::callDiscardingResult(const ValueHandle& function, std::span<const NativeValue> arguments) {
    requireOwnerThread();
    detail::RealmState& state = *state_;
    const CallArguments args(state, arguments);
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] { (void)callEngine(state, state.value(function), Value::undefined(), args.data(), args.size()); },
        true);
}

ScopedValue Realm::viewCallWithThis(const void* function, const void* thisValue) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    ScopedValue out;
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            new (out.storage()) Value(callEngine(state, asValue(function), asValue(thisValue), nullptr, 0));
            out.engage(this);
        },
        true);
    return out;
}

// ---------------------------------------------------------------------------------------------
// ScriptCallBatch

namespace {

using EngineBatch = v8_engine::V8JsiRuntime::CallBatch;
using BatchArgument = v8_engine::V8JsiRuntime::BatchArgument;

// The engine's value of an argument that names no heap value (undefined, null, a boolean): these
// go to the engine as they are, as numbers do, where any other kind takes the ordinary path.
const Value* batchConstant(const NativeValue& argument) noexcept {
    static const Value kUndefined;
    static const Value kNull(nullptr);
    static const Value kTrue(true);
    static const Value kFalse(false);
    switch (argument.tag) {
    case NativeValue::Undefined:
        return &kUndefined;
    case NativeValue::Null:
        return &kNull;
    case NativeValue::Boolean:
        return argument.boolean ? &kTrue : &kFalse;
    default:
        return nullptr;
    }
}

// A nested entry as the guarded entry makes one inside script: native code the call reaches sees
// a deeper entry, so its own calls take their own path.
class NestedEntry {
public:
    explicit NestedEntry(detail::RealmState& state) noexcept : state_(state) { ++state_.entryDepth; }
    ~NestedEntry() { --state_.entryDepth; }
    NestedEntry(const NestedEntry&) = delete;
    NestedEntry& operator=(const NestedEntry&) = delete;

private:
    detail::RealmState& state_;
};

} // namespace

ScriptCallBatch::ScriptCallBatch(Realm& realm) : realm_(realm) {
    static_assert(sizeof(EngineBatch) <= sizeof(engine_) && alignof(EngineBatch) <= 16);
    detail::RealmState& state = detail::RealmAccess::state(realm);
    // Outside script (no entry on the stack) a call is an outermost entry, with its deadline and
    // checkpoint: the ordinary path's. Off the owner thread the ordinary path refuses each call.
    if (!state.onOwnerThread() || state.entryDepth == 0 || state.closed) {
        return;
    }
    session_.emplace(state.sessionExecutionControl);
    if (!session_->admitted()) {
        session_.reset();
        return;
    }
    new (engine_) EngineBatch(state.engine->runtime());
    engineOpen_ = true;
    state_ = &state;
    depth_ = state.entryDepth;
}

ScriptCallBatch::~ScriptCallBatch() {
    if (engineOpen_) {
        std::destroy_at(std::launder(reinterpret_cast<EngineBatch*>(engine_)));
    }
}

bool ScriptCallBatch::active() const noexcept {
    return state_ != nullptr && state_->entryDepth == depth_ && state_->onOwnerThread();
}

ScopedValue ScriptCallBatch::call(const ValueHandle& function, std::span<const NativeValue> arguments) {
    return active() ? callActive(function, nullptr, arguments) : realm_.callScoped(function, arguments);
}

ScopedValue ScriptCallBatch::callWithThis(const ValueHandle& function, const ValueHandle& thisValue,
                                          std::span<const NativeValue> arguments) {
    return active() ? callActive(function, &thisValue, arguments)
                    : realm_.callWithThisScoped(function, thisValue, arguments);
}

ScopedValue ScriptCallBatch::callActive(const ValueHandle& function, const ValueHandle* thisValue,
                                        std::span<const NativeValue> arguments) {
    detail::RealmState& state = *state_;
    // Numbers and rooted values go to the engine as they are; other kinds take the ordinary path.
    // Raw storage, each slot written whole as it is filled: an array of them is zeroed first on
    // every call (a `rep stos` of 384 bytes), where a filter passes one or two.
    static_assert(std::is_trivially_destructible_v<BatchArgument>);
    alignas(BatchArgument) unsigned char slots[CallArguments::kInline * sizeof(BatchArgument)];
    auto* const args = reinterpret_cast<BatchArgument*>(slots);
    bool direct = arguments.size() <= CallArguments::kInline;
    for (std::size_t i = 0; direct && i < arguments.size(); ++i) {
        const NativeValue& argument = arguments[i];
        if (argument.tag == NativeValue::Number) {
            new (args + i) BatchArgument{nullptr, argument.number};
        } else if (argument.tag == NativeValue::Handle) {
            new (args + i) BatchArgument{&state.value(argument.handle), 0};
        } else if (const Value* constant = batchConstant(argument)) {
            new (args + i) BatchArgument{constant, 0};
        } else {
            direct = false;
        }
    }
    if (!direct) {
        return thisValue == nullptr ? realm_.callScoped(function, arguments)
                                    : realm_.callWithThisScoped(function, *thisValue, arguments);
    }
    const Value& callee = state.value(function);
    const Value undefined = Value::undefined();
    const Value& self = thisValue == nullptr ? undefined : state.value(*thisValue);
    std::optional<Value> result;
    {
        const NestedEntry entry(state);
        const detail::NativeStretchPause suspended; // script time is not native time
        result = std::launder(reinterpret_cast<EngineBatch*>(engine_))
                     ->call(callee, self, std::span<const BatchArgument>(args, arguments.size()));
    }
    if (!result) {
        // No function: the ordinary path's conversion throws its error.
        return thisValue == nullptr ? realm_.callScoped(function, arguments)
                                    : realm_.callWithThisScoped(function, *thisValue, arguments);
    }
    ScopedValue out;
    new (out.storage()) Value(std::move(*result));
    out.engage(&realm_);
    return out;
}

namespace detail {

void RealmState::invokeCallback(const ValueHandle& callback, const std::vector<ValueHandle>& arguments,
                                DiagnosticPhase phase, std::optional<double> leadingNumber) {
    const CallArguments args(*this, arguments, leadingNumber);
    invokeJs(
        *this, phase, {},
        [&] {
            const Value& callee = value(callback);
            if (!callee.isObject() ||
                !engine->runtime().callValue(callee, Value::undefined(), args.data(), args.size())) {
                (void)engine->runtime().call(functionOf(*this, callee), Value::undefined(), args.data(),
                                             args.size());
            }
        },
        true);
}

} // namespace detail

} // namespace tovarin::js_runtime
