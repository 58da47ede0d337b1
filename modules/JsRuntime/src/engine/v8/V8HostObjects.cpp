// Host objects, host functions and native state: script objects whose property accesses and calls
// are answered by native code, and native records attached to ordinary objects.
//
// Native exceptions never unwind through the engine. Each callback catches them and turns them into
// a script exception (or, for a termination, into nothing) before it returns to the engine.

#include "engine/v8/V8JsiRuntime.h"
#include "engine/v8/V8Payloads.h"
#include "tovarin/js_runtime/detail/NativeCallProbe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tovarin::js_runtime::detail {

thread_local NativeCallProbeFrame* nativeCallProbe [[gnu::tls_model("initial-exec")]] = nullptr;
thread_local bool nativeCallProbesEnabled [[gnu::tls_model("initial-exec")]] = false;

} // namespace tovarin::js_runtime::detail

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

constexpr std::string_view kUnknownNativeException = "Unknown native exception";
constexpr std::string_view kUnknownHostFunctionException = "Unknown native exception in host function";

// Host functions with at most this many arguments convert them without allocating.
constexpr int kStackArguments = 8;

// Runs native work called from script and turns what it throws into a script exception.
template <typename Work>
void runFromScript(V8JsiRuntime& runtime, std::string_view unknownMessage, Work&& work) {
    try {
        work();
    } catch (const V8TerminationSignal&) {
        // The engine's own termination stays in force; nothing is thrown into it.
    } catch (const jsi::JSError& error) {
        // A script exception that crossed native code continues as itself.
        const v8::Local<v8::Value> thrown = runtime.toV8(error.value());
        runtime.isolate()->ThrowException(thrown.IsEmpty() ? v8::Undefined(runtime.isolate()).As<v8::Value>()
                                                           : thrown);
    } catch (const std::exception& error) {
        runtime.throwHostFailure(error.what());
    } catch (...) {
        runtime.throwHostFailure(unknownMessage);
    }
}

std::uint64_t steadyNanoseconds() noexcept {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Links a frame for the call while the thread's probes are on; with them off it only reads the
// switch.
class NativeCallProbeScope {
public:
    // OPTIMIZATION: the frame is filled in only while probes are on.
    NativeCallProbeScope() noexcept : active_(detail::nativeCallProbesEnabled) {
        if (active_) {
            new (&frame_) detail::NativeCallProbeFrame();
            frame_.active = true;
            frame_.start = steadyNanoseconds();
            frame_.previous = detail::nativeCallProbe;
            detail::nativeCallProbe = &frame_;
        }
    }
    ~NativeCallProbeScope() {
        if (!active_) {
            return;
        }
        detail::nativeCallProbe = frame_.previous;
        if (frame_.sink != nullptr) {
            const std::uint64_t elapsed = steadyNanoseconds() - frame_.start;
            frame_.sink(frame_.sinkContext, elapsed - std::min(frame_.excluded, elapsed));
        }
    }
    NativeCallProbeScope(const NativeCallProbeScope&) = delete;
    NativeCallProbeScope& operator=(const NativeCallProbeScope&) = delete;

private:
    static_assert(std::is_trivially_destructible_v<detail::NativeCallProbeFrame>);

    bool active_;
    union {
        detail::NativeCallProbeFrame frame_;
    };
};

using LentPointer = V8JsiRuntime::V8PointerValue;

// Room for values lent to one native call; only the slots that lend() built are destroyed.
template <std::size_t N> class LentSlots {
    static_assert(N <= 32);

public:
    LentSlots() = default;
    ~LentSlots() {
        for (std::uint32_t mask = built_; mask != 0; mask &= mask - 1) {
            std::launder(reinterpret_cast<LentPointer*>(storage_[std::countr_zero(mask)]))->~LentPointer();
        }
    }
    LentSlots(const LentSlots&) = delete;
    LentSlots& operator=(const LentSlots&) = delete;

    jsi::Value lend(std::size_t index, v8::Local<v8::Value> value) {
        bool built = false;
        jsi::Value lent = V8PayloadCallbacks::lend(value, storage_[index], built);
        built_ |= static_cast<std::uint32_t>(built) << index;
        return lent;
    }

private:
    alignas(LentPointer) unsigned char storage_[N][sizeof(LentPointer)];
    std::uint32_t built_ = 0; // bit i: slot i holds a pointer value
};

// The receiver and up to kStackArguments arguments lent to one call, without allocation. A lent
// value holds no handle and belongs to no pool, so destroying one does nothing: they are left as
// they are when the call ends.
class LentCall {
public:
    [[gnu::always_inline]] explicit LentCall(const v8::FunctionCallbackInfo<v8::Value>& info)
        : count_(static_cast<std::size_t>(info.Length())) {
        lend(0, info.This());
        for (std::size_t i = 0; i < count_; ++i) {
            lend(i + 1, info[static_cast<int>(i)]);
        }
    }
    LentCall(const LentCall&) = delete;
    LentCall& operator=(const LentCall&) = delete;

    const jsi::Value& receiver() const { return values()[0]; }
    const jsi::Value* arguments() const { return values() + 1; }
    std::size_t size() const { return count_; }

private:
    // OPTIMIZATION: small integers, objects and undefined, the commonest arguments and receivers,
    // are lent inline; everything else goes through lend().
    void lend(std::size_t slot, v8::Local<v8::Value> value) {
        using Internals = v8::internal::Internals;
        if (!value.IsEmpty()) {
            const auto address = *reinterpret_cast<const v8::internal::Address*>(*value);
            if (!Internals::HasHeapObjectTag(address)) {
                new (values_[slot]) jsi::Value(static_cast<double>(Internals::SmiValue(address)));
                return;
            }
            if (Internals::GetInstanceType(address) > Internals::kOddballType) { // see lend()
                new (values_[slot]) jsi::Value(V8PayloadCallbacks::lendObject(value, pointers_[slot]));
                return;
            }
        }
        if (value.IsEmpty() || value->IsUndefined()) {
            new (values_[slot]) jsi::Value();
            return;
        }
        bool built = false;
        new (values_[slot]) jsi::Value(V8PayloadCallbacks::lend(value, pointers_[slot], built));
    }
    const jsi::Value* values() const { return std::launder(reinterpret_cast<const jsi::Value*>(values_)); }

    alignas(LentPointer) unsigned char pointers_[kStackArguments + 1][sizeof(LentPointer)];
    alignas(jsi::Value) unsigned char values_[kStackArguments + 1][sizeof(jsi::Value)];
    std::size_t count_;
};

// OPTIMIZATION: an integral number that fits 32 bits is set without an engine call.
[[gnu::always_inline]] inline void setNumberReturnValue(const v8::FunctionCallbackInfo<v8::Value>& info, double number) {
    if (number >= -2147483648.0 && number <= 2147483647.0) {
        const auto integral = static_cast<std::int32_t>(number);
        if (static_cast<double>(integral) == number && (integral != 0 || !std::signbit(number))) {
            info.GetReturnValue().Set(integral);
            return;
        }
    }
    info.GetReturnValue().Set(number);
}

// A result other than a number as the call's return value; the common kinds need no engine handle.
void setOtherReturnValue(V8JsiRuntime& runtime, const v8::FunctionCallbackInfo<v8::Value>& info,
                         const jsi::Value& result) {
    if (result.isUndefined()) {
        info.GetReturnValue().SetUndefined();
    } else if (result.isBool()) {
        info.GetReturnValue().Set(result.getBool());
    } else if (result.isNull()) {
        info.GetReturnValue().SetNull();
    } else {
        const v8::Local<v8::Value> local = runtime.toV8(result);
        if (local.IsEmpty()) {
            info.GetReturnValue().SetUndefined();
        } else {
            info.GetReturnValue().Set(local);
        }
    }
}

// OPTIMIZATION: numbers, the commonest result, are set inline.
[[gnu::always_inline]] inline void setReturnValue(V8JsiRuntime& runtime,
                                                  const v8::FunctionCallbackInfo<v8::Value>& info,
                                                  const jsi::Value& result) {
    if (result.isNumber()) {
        setNumberReturnValue(info, result.getNumber());
    } else {
        setOtherReturnValue(runtime, info, result);
    }
}

template <typename Entry> Entry* entryOf(v8::Local<v8::Value> data) {
    return static_cast<Entry*>(data.As<v8::External>()->Value());
}

[[gnu::always_inline]] inline void setReturnValue(V8JsiRuntime& runtime,
                                                  const v8::FunctionCallbackInfo<v8::Value>& info,
                                                  const V8JsiRuntime::NativeFunctionBody::Result& result) {
    setReturnValue(runtime, info, result.kept != nullptr ? *result.kept : result.value);
}

// Calls `call` with the receiver and arguments lent, sets its result as the return value and turns
// what it throws into a script exception.
template <typename Call>
void callWithLentValues(V8JsiRuntime& runtime, const v8::FunctionCallbackInfo<v8::Value>& info, Call&& call) {
    runFromScript(runtime, kUnknownHostFunctionException, [&] {
        // OPTIMIZATION: the receiver and up to 8 arguments are lent to the callee (it sees them by
        // const reference) instead of each taking a persistent handle.
        const int count = info.Length();
        if (count <= kStackArguments) {
            const LentCall lent(info);
            setReturnValue(runtime, info, call(lent.receiver(), lent.arguments(), lent.size()));
            return;
        }
        LentSlots<1> slots;
        const jsi::Value receiver = slots.lend(0, info.This());
        std::vector<jsi::Value> arguments;
        arguments.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            arguments.push_back(runtime.toJsi(info[i]));
        }
        setReturnValue(runtime, info, call(receiver, arguments.data(), arguments.size()));
    });
}

// The entry of the host object whose interceptor runs (set before the object reaches script).
V8JsiRuntime::HostObjectEntry* hostObjectEntryOf(v8::Local<v8::Object> holder) {
    return static_cast<V8JsiRuntime::HostObjectEntry*>(holder->GetAlignedPointerFromInternalField(0));
}

} // namespace

// -- host objects

jsi::Object V8JsiRuntime::createObject(std::shared_ptr<jsi::HostObject> hostObject) {
    V8Scope scope(*this);
    const std::uint64_t id = nextPayloadId_++;
    auto owned = std::make_unique<HostObjectEntry>();
    owned->hostObject = std::move(hostObject);
    owned->runtime = this;
    HostObjectEntry* entry = owned.get();
    hostObjects_.emplace(id, std::move(owned));

    // AD-HOC: one template for all host objects, the entry in internal field 0. The engine keeps
    // every template's first instance for the context's lifetime, so a template per host object
    // would leak about a kilobyte per object.
    if (hostObjectTemplate_.IsEmpty()) {
        const v8::Local<v8::ObjectTemplate> objectTemplate = v8::ObjectTemplate::New(isolate_);
        // The internal field also marks the object as a platform object, which clone refuses.
        objectTemplate->SetInternalFieldCount(1);
        objectTemplate->SetHandler(v8::NamedPropertyHandlerConfiguration(
            &V8PayloadCallbacks::hostObjectGetter, &V8PayloadCallbacks::hostObjectSetter, nullptr, nullptr,
            &V8PayloadCallbacks::hostObjectEnumerator, {}, v8::PropertyHandlerFlags::kNone));
        hostObjectTemplate_.Reset(isolate_, objectTemplate);
    }
    const v8::Local<v8::ObjectTemplate> objectTemplate =
        v8::Local<v8::ObjectTemplate>::New(isolate_, hostObjectTemplate_);
    const v8::Local<v8::External> data = v8::External::New(isolate_, entry);

    const v8::Local<v8::Context> ctx = context();
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Object> instance;
    if (!objectTemplate->NewInstance(ctx).ToLocal(&instance)) {
        hostObjects_.erase(id);
        throwEmptyResultFailure(tryCatch, "host object instantiation");
    }
    instance->SetAlignedPointerInInternalField(0, entry);
    if (!instance->SetPrivate(ctx, v8::Local<v8::Private>::New(isolate_, hostObjectKey_), data)
             .FromMaybe(false)) {
        hostObjects_.erase(id);
        throwEmptyResultFailure(tryCatch, "private property write");
    }
    trackPayload(instance, PayloadKind::HostObject, id);
    return make<jsi::Object>(makePointer(instance));
}

// The entry stored under `key`; the caller's scope holds the handle.
v8::Local<v8::Value> V8JsiRuntime::storedEntry(const jsi::Object& object, const v8::Global<v8::Private>& key,
                                               const char* notOurs) {
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> stored;
    if (!objectLocal(object)->GetPrivate(context(), v8::Local<v8::Private>::New(isolate_, key)).ToLocal(&stored)) {
        throwEmptyResultFailure(tryCatch, "private property read");
    }
    if (!stored->IsExternal()) {
        throw jsi::JSINativeException(notOurs);
    }
    return stored;
}

std::shared_ptr<jsi::HostObject> V8JsiRuntime::getHostObject(const jsi::Object& object) {
    V8Scope scope(*this);
    return entryOf<HostObjectEntry>(storedEntry(object, hostObjectKey_, "Object is not a host object"))->hostObject;
}

bool V8JsiRuntime::isHostObject(const jsi::Object& object) const {
    V8Scope scope(*this);
    return objectLocal(object)
        ->HasPrivate(context(), v8::Local<v8::Private>::New(isolate_, hostObjectKey_))
        .FromMaybe(false);
}

// The engine's interceptors answer "intercepted" by a set return value; leaving it unset lets the
// access proceed as without them.
void V8PayloadCallbacks::hostObjectGetter(v8::Local<v8::Name> name,
                                          const v8::PropertyCallbackInfo<v8::Value>& info) {
    auto* entry = hostObjectEntryOf(info.Holder());
    V8JsiRuntime* runtime = entry == nullptr ? nullptr : entry->runtime;
    if (runtime == nullptr) {
        return;
    }
    v8::HandleScope handles(info.GetIsolate());
    // Undefined unless the host object answers (also after a failure, whose exception wins).
    info.GetReturnValue().SetUndefined();
    runFromScript(*runtime, kUnknownNativeException, [&] {
        // OPTIMIZATION: the name is lent, not held (the host object sees it by const reference).
        LentPointer lentName(name);
        const jsi::PropNameID propertyName = V8JsiRuntime::make<jsi::PropNameID>(&lentName);
        const jsi::Value result = entry->hostObject->get(*runtime, propertyName);
        const v8::Local<v8::Value> local = runtime->toV8(result);
        if (!local.IsEmpty()) {
            info.GetReturnValue().Set(local);
        }
    });
}

// The write goes to the host object only; the script object never gets the property.
void V8PayloadCallbacks::hostObjectSetter(v8::Local<v8::Name> name, v8::Local<v8::Value> value,
                                          const v8::PropertyCallbackInfo<v8::Value>& info) {
    auto* entry = hostObjectEntryOf(info.Holder());
    V8JsiRuntime* runtime = entry == nullptr ? nullptr : entry->runtime;
    if (runtime == nullptr) {
        return;
    }
    v8::HandleScope handles(info.GetIsolate());
    info.GetReturnValue().Set(value);
    runFromScript(*runtime, kUnknownNativeException, [&] {
        LentPointer lentName(name);
        const jsi::PropNameID propertyName = V8JsiRuntime::make<jsi::PropNameID>(&lentName);
        LentSlots<1> slots;
        const jsi::Value written = slots.lend(0, value);
        entry->hostObject->set(*runtime, propertyName, written);
    });
}

void V8PayloadCallbacks::hostObjectEnumerator(const v8::PropertyCallbackInfo<v8::Array>& info) {
    auto* entry = hostObjectEntryOf(info.Holder());
    V8JsiRuntime* runtime = entry == nullptr ? nullptr : entry->runtime;
    if (runtime == nullptr) {
        return;
    }
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope handles(isolate);
    runFromScript(*runtime, kUnknownNativeException, [&] {
        const std::vector<jsi::PropNameID> names = entry->hostObject->getPropertyNames(*runtime);
        const v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
        const v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The result of each write is not looked at.
            static_cast<void>(
                array->Set(ctx, static_cast<std::uint32_t>(i), runtime->toV8Name(names[i])).IsJust());
        }
        info.GetReturnValue().Set(array);
    });
}

// -- lazy globals

void V8JsiRuntime::defineLazyGlobal(std::string_view name, std::function<jsi::Value()> resolve) {
    V8Scope scope(*this);
    defineLazyProperty(jsi::Value(*this, global()), name, v8::None, std::move(resolve));
}

void V8JsiRuntime::defineLazyProperty(const jsi::Value& object, std::string_view name, int attributes,
                                      std::function<jsi::Value()> resolve) {
    V8Scope scope(*this);
    const v8::Local<v8::Context> ctx = context();
    const v8::Local<v8::Value> target = toV8(object);
    if (target.IsEmpty() || !target->IsObject()) {
        throw jsi::JSINativeException("A lazy property needs an object");
    }
    auto owned = std::make_unique<LazyPropertyEntry>();
    owned->resolve = std::move(resolve);
    owned->runtime = this;
    const v8::Local<v8::External> data = v8::External::New(isolate_, owned.get());
    const v8::Local<v8::String> key =
        v8::String::NewFromUtf8(isolate_, name.data(), v8::NewStringType::kInternalized, static_cast<int>(name.size()))
            .ToLocalChecked();
    v8::TryCatch tryCatch(isolate_);
    if (!target.As<v8::Object>()
             ->SetLazyDataProperty(ctx, key, &V8PayloadCallbacks::lazyPropertyGetter, data,
                                   static_cast<v8::PropertyAttribute>(attributes))
             .FromMaybe(false)) {
        throwEmptyResultFailure(tryCatch, "lazy global definition");
    }
    lazyProperties_.push_back(std::move(owned));
}

// The engine makes the property a data property holding what this returns.
void V8PayloadCallbacks::lazyPropertyGetter(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
    auto* entry = static_cast<V8JsiRuntime::LazyPropertyEntry*>(info.Data().As<v8::External>()->Value());
    info.GetReturnValue().SetUndefined();
    V8JsiRuntime* runtime = entry->runtime;
    if (runtime == nullptr) {
        return;
    }
    v8::HandleScope handles(info.GetIsolate());
    runFromScript(*runtime, kUnknownNativeException, [&] {
        const jsi::Value result = entry->resolve();
        const v8::Local<v8::Value> local = runtime->toV8(result);
        if (!local.IsEmpty()) {
            info.GetReturnValue().Set(local);
        }
    });
}

// -- host functions

jsi::Function V8JsiRuntime::createFunctionFromHostFunction(const jsi::PropNameID& name,
                                                           unsigned int paramCount,
                                                           jsi::HostFunctionType function) {
    auto owned = std::make_unique<HostFunctionEntry>();
    owned->function = std::move(function);
    return V8PayloadCallbacks::makeFunction(*this, std::move(owned), &V8PayloadCallbacks::hostFunctionTrampoline,
                                            name, paramCount, true);
}

V8JsiRuntime::NativeFunctionBody::~NativeFunctionBody() = default;

jsi::Function V8JsiRuntime::createNativeFunction(const jsi::PropNameID& name, unsigned int paramCount,
                                                 std::unique_ptr<NativeFunctionBody> body) {
    if (!body) {
        throw std::invalid_argument("Native function body is empty");
    }
    auto owned = std::make_unique<HostFunctionEntry>();
    owned->body = std::move(body);
    return V8PayloadCallbacks::makeFunction(*this, std::move(owned), &V8PayloadCallbacks::nativeFunctionTrampoline,
                                            name, paramCount, false);
}

jsi::Function V8PayloadCallbacks::makeFunction(V8JsiRuntime& runtime,
                                               std::unique_ptr<V8JsiRuntime::HostFunctionEntry> owned,
                                               v8::FunctionCallback callback, const jsi::PropNameID& name,
                                               unsigned int paramCount, bool hostFunction) {
    V8JsiRuntime::V8Scope scope(runtime);
    v8::Isolate* isolate = runtime.isolate_;
    const std::uint64_t id = runtime.nextPayloadId_++;
    owned->runtime = &runtime;
    V8JsiRuntime::HostFunctionEntry* entry = owned.get();
    runtime.hostFunctions_.emplace(id, std::move(owned));

    const v8::Local<v8::External> data = v8::External::New(isolate, entry);
    const v8::Local<v8::Context> ctx = runtime.context();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Function> instance;
    // AD-HOC: a function made from a template is kept by the context for its whole lifetime, so a
    // host function would never be collected; Function::New makes the same function (a template of
    // its own, no signature, the length, construction allowed, side effects) without that cache.
    if (!v8::Function::New(ctx, callback, data, static_cast<int>(paramCount), v8::ConstructorBehavior::kAllow,
                           v8::SideEffectType::kHasSideEffect)
             .ToLocal(&instance)) {
        runtime.hostFunctions_.erase(id);
        runtime.throwEmptyResultFailure(tryCatch, "host function instantiation");
    }
    const v8::Local<v8::Value> nameValue = runtime.toV8Name(name);
    if (!nameValue.IsEmpty() && nameValue->IsString()) {
        instance->SetName(nameValue.As<v8::String>());
    }
    if (hostFunction &&
        !instance->SetPrivate(ctx, key(runtime, runtime.hostFunctionKey_), data).FromMaybe(false)) {
        runtime.hostFunctions_.erase(id);
        runtime.throwEmptyResultFailure(tryCatch, "private property write");
    }
    runtime.trackPayload(instance, V8JsiRuntime::PayloadKind::HostFunction, id);
    return V8JsiRuntime::make<jsi::Function>(runtime.makePointer(instance));
}

jsi::HostFunctionType& V8JsiRuntime::getHostFunction(const jsi::Function& function) {
    V8Scope scope(*this);
    return entryOf<HostFunctionEntry>(storedEntry(function, hostFunctionKey_, "Function is not a host function"))
        ->function;
}

bool V8JsiRuntime::isHostFunction(const jsi::Function& function) const {
    V8Scope scope(*this);
    return objectLocal(function)
        ->HasPrivate(context(), v8::Local<v8::Private>::New(isolate_, hostFunctionKey_))
        .FromMaybe(false);
}

void V8PayloadCallbacks::hostFunctionTrampoline(const v8::FunctionCallbackInfo<v8::Value>& info) {
    NativeCallProbeScope probe;
    auto* entry = entryOf<V8JsiRuntime::HostFunctionEntry>(info.Data());
    V8JsiRuntime* runtime = entry->runtime;
    if (runtime == nullptr) {
        return;
    }
    v8::HandleScope handles(info.GetIsolate());
    callWithLentValues(*runtime, info, [&](const jsi::Value& receiver, const jsi::Value* arguments, std::size_t count) {
        return entry->function(*runtime, receiver, arguments, count);
    });
}

// OPTIMIZATION: no handle scope of its own; the engine opens one around every function callback.
void V8PayloadCallbacks::nativeFunctionTrampoline(const v8::FunctionCallbackInfo<v8::Value>& info) {
    NativeCallProbeScope probe;
    auto* entry = entryOf<V8JsiRuntime::HostFunctionEntry>(info.Data());
    V8JsiRuntime* runtime = entry->runtime;
    if (runtime == nullptr) {
        return;
    }
    V8JsiRuntime::NativeFunctionBody& body = *entry->body;
    callWithLentValues(*runtime, info, [&](const jsi::Value& receiver, const jsi::Value* arguments, std::size_t count) {
        return body.call(receiver, arguments, count);
    });
}

// The kinds are told from the engine's tags and instance type, as its own inline checks do; they
// are disjoint, so the result is toJsi's.
jsi::Value V8PayloadCallbacks::lend(v8::Local<v8::Value> value, void* slot, bool& built) {
    if (value.IsEmpty()) {
        return jsi::Value::undefined();
    }
    using Internals = v8::internal::Internals;
    const auto address = *reinterpret_cast<const v8::internal::Address*>(*value);
    if (!Internals::HasHeapObjectTag(address)) {
        return jsi::Value(static_cast<double>(Internals::SmiValue(address)));
    }
    const int type = Internals::GetInstanceType(address);
    if (type < Internals::kFirstNonstringType) {
        built = true;
        return V8JsiRuntime::make<jsi::String>(new (slot) LentPointer(value));
    }
    // OPTIMIZATION: the primitive heap types (symbol, big integer, heap number, oddball) end at
    // the oddball type; every script value past it is an object.
    if (type > Internals::kOddballType) {
        built = true;
        return V8JsiRuntime::make<jsi::Object>(new (slot) LentPointer(value));
    }
    if (value->IsUndefined()) {
        return jsi::Value::undefined();
    }
    if (value->IsNull()) {
        return jsi::Value::null();
    }
    if (value->IsNumber()) {
        return jsi::Value(value.As<v8::Number>()->Value());
    }
    if (value->IsBoolean()) {
        return jsi::Value(value->IsTrue());
    }
    built = true;
    if (value->IsSymbol()) {
        return V8JsiRuntime::make<jsi::Symbol>(new (slot) LentPointer(value));
    }
    return V8JsiRuntime::make<jsi::BigInt>(new (slot) LentPointer(value));
}

// -- native state

namespace {

// Field 0 of a native-state object holds this marker's address, field 1 its entry; field 0 of a
// word object holds the other marker, the next fields its words (each shifted clear of the tag bit).
alignas(8) constexpr char kNativeStateMarker = 0;
alignas(8) constexpr char kWordObjectMarker = 0;
constexpr int kNativeStateFields = 2;
constexpr int kWordObjectFields = 1 + static_cast<int>(V8JsiRuntime::kObjectWords);

V8JsiRuntime::NativeStateEntry* internalNativeState(v8::Local<v8::Object> object) {
    if (object->InternalFieldCount() != kNativeStateFields ||
        object->GetAlignedPointerFromInternalField(0) != &kNativeStateMarker) {
        return nullptr;
    }
    return static_cast<V8JsiRuntime::NativeStateEntry*>(object->GetAlignedPointerFromInternalField(1));
}

void* wordField(std::uint32_t word) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word) << 1);
}

} // namespace

V8JsiRuntime::InternalFieldClass* V8JsiRuntime::internalFieldClass(v8::Local<v8::Object> prototype, int fields) {
    for (InternalFieldClass* recent : recentFieldClasses_) {
        if (recent != nullptr && recent->fields == fields && recent->prototype == prototype) {
            return recent;
        }
    }
    const auto remember = [&](InternalFieldClass* found) {
        recentFieldClasses_[nextRecentFieldClass_++ % recentFieldClasses_.size()] = found;
        return found;
    };
    const int hash = prototype->GetIdentityHash();
    for (auto [at, end] = internalFieldClasses_.equal_range(hash); at != end; ++at) {
        if (at->second.fields == fields && at->second.prototype == prototype) {
            return remember(&at->second);
        }
    }
    if (internalFieldClasses_.size() >= kMaxInternalFieldClasses) {
        return nullptr;
    }
    // The constructor never reaches script: only its instances do, and its prototype is set
    // before the first one is made, so they all share one shape.
    const v8::Local<v8::FunctionTemplate> functionTemplate =
        v8::FunctionTemplate::New(isolate_, nullptr, {}, {}, 0, v8::ConstructorBehavior::kAllow);
    const v8::Local<v8::ObjectTemplate> instances = functionTemplate->InstanceTemplate();
    instances->SetInternalFieldCount(fields);
    const v8::Local<v8::Context> ctx = context();
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Function> constructor;
    if (!functionTemplate->GetFunction(ctx).ToLocal(&constructor) ||
        !constructor
             ->Set(ctx, v8::String::NewFromUtf8Literal(isolate_, "prototype", v8::NewStringType::kInternalized),
                   prototype)
             .FromMaybe(false)) {
        throwEmptyResultFailure(tryCatch, "internal field class");
    }
    InternalFieldClass entry;
    entry.fields = fields;
    entry.prototype.Reset(isolate_, prototype);
    entry.instances.Reset(isolate_, instances);
    return remember(&internalFieldClasses_.emplace(hash, std::move(entry))->second);
}

jsi::Object V8JsiRuntime::createNativeStateObject(const jsi::Value& prototype,
                                                  std::shared_ptr<jsi::NativeState> state) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(prototype);
    if (local.IsEmpty() || !local->IsObject()) {
        throw jsi::JSError::createTypeError(*this, "Native state object prototype must be an object");
    }
    InternalFieldClass* fieldClass = internalFieldClass(local.As<v8::Object>(), kNativeStateFields);
    if (fieldClass == nullptr) {
        jsi::Object object = createObjectWithPrototype(prototype);
        setNativeState(object, std::move(state));
        return object;
    }
    const v8::Local<v8::ObjectTemplate> instances = v8::Local<v8::ObjectTemplate>::New(isolate_, fieldClass->instances);
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Object> instance;
    if (!instances->NewInstance(context()).ToLocal(&instance)) {
        throwEmptyResultFailure(tryCatch, "native state object");
    }
    const std::uint64_t id = nextPayloadId_++;
    auto owned = std::make_unique<NativeStateEntry>();
    owned->state = std::move(state);
    NativeStateEntry* entry = owned.get();
    nativeStates_.emplace(id, std::move(owned));
    instance->SetAlignedPointerInInternalField(0, const_cast<char*>(&kNativeStateMarker));
    instance->SetAlignedPointerInInternalField(1, entry);
    trackPayload(instance, PayloadKind::NativeState, id);
    return make<jsi::Object>(makePointer(instance));
}

std::optional<jsi::Object> V8JsiRuntime::createWordObject(const jsi::Value& prototype,
                                                          std::span<const std::uint32_t, kObjectWords> words) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(prototype);
    if (local.IsEmpty() || !local->IsObject()) {
        return std::nullopt;
    }
    InternalFieldClass* fieldClass = internalFieldClass(local.As<v8::Object>(), kWordObjectFields);
    if (fieldClass == nullptr) {
        return std::nullopt;
    }
    std::array<void*, kWordObjectFields> values{};
    values[0] = const_cast<char*>(&kWordObjectMarker);
    for (std::size_t i = 0; i < kObjectWords; ++i) {
        values[i + 1] = wordField(words[i]);
    }
    if (fieldClass->model.IsEmpty()) {
        v8::TryCatch tryCatch(isolate_);
        v8::Local<v8::Object> model;
        if (!v8::Local<v8::ObjectTemplate>::New(isolate_, fieldClass->instances)->NewInstance(context()).ToLocal(&model)) {
            throwEmptyResultFailure(tryCatch, "word object");
        }
        std::array<int, kWordObjectFields> indices{};
        for (int i = 0; i < kWordObjectFields; ++i) {
            indices[static_cast<std::size_t>(i)] = i;
        }
        model->SetAlignedPointerInInternalFields(kWordObjectFields, indices.data(), values.data());
        fieldClass->model.Reset(isolate_, model);
    }
    // OPTIMIZATION: a copy of the class's model has its shape and field count without the
    // template's instantiation; its words are then written in place.
    const v8::Local<v8::Object> instance = v8::Local<v8::Object>::New(isolate_, fieldClass->model)->Clone();
#if defined(V8_SANDBOXED_EXTERNAL_POINTERS) || defined(V8_ENABLE_CHECKS)
    std::array<int, kWordObjectFields> indices{};
    for (int i = 0; i < kWordObjectFields; ++i) {
        indices[static_cast<std::size_t>(i)] = i;
    }
    instance->SetAlignedPointerInInternalFields(kWordObjectFields, indices.data(), values.data());
#else
    // The fields where readWordFields reads them; an even word is a small integer to the
    // collector, so the stores need no barrier (as the engine's own aligned-pointer store).
    using Internals = v8::internal::Internals;
    const auto address = *reinterpret_cast<const v8::internal::Address*>(*instance);
    for (int i = 0; i < kWordObjectFields; ++i) {
        auto* field = reinterpret_cast<v8::internal::Address*>(address - v8::internal::kHeapObjectTag +
                                                               Internals::kJSObjectHeaderSize +
                                                               Internals::kEmbedderDataSlotSize * i);
        __atomic_store_n(field, reinterpret_cast<v8::internal::Address>(values[static_cast<std::size_t>(i)]),
                         __ATOMIC_RELAXED);
    }
#endif
    return make<jsi::Object>(makePointer(instance));
}

// The words of a word object read straight from its fields, as the engine's inline field read does
// once it knows the object has them.
bool V8JsiRuntime::readWordFields(v8::Local<v8::Object> object, std::span<std::uint32_t, kObjectWords> out) {
#if defined(V8_SANDBOXED_EXTERNAL_POINTERS) || defined(V8_ENABLE_CHECKS)
    if (object->InternalFieldCount() != kWordObjectFields) {
        return false;
    }
    const auto field = [&](int index) { return object->GetAlignedPointerFromInternalField(index); };
#else
    using Internals = v8::internal::Internals;
    const auto address = *reinterpret_cast<const v8::internal::Address*>(*object);
    // OPTIMIZATION: the shape fixes the field count, so a shape asked since the last collection is
    // not asked again (the engine's count is an out-of-line call), whichever answer it gave.
    const std::uintptr_t shape = Internals::ReadTaggedPointerField(address, Internals::kHeapObjectMapOffset);
    if (wordShapes_.epoch != numberShapeEpoch_) {
        wordShapes_ = WordShapes{numberShapeEpoch_, {}};
    }
    constexpr std::uint64_t kFibonacci = 0x9E3779B97F4A7C15ULL;
    WordShape& slot = wordShapes_.slots[static_cast<std::size_t>((std::uint64_t{shape} * kFibonacci) >> 58)];
    static_assert(std::tuple_size_v<decltype(wordShapes_.slots)> == 64);
    if (slot.shape != shape) {
        slot = WordShape{shape, object->InternalFieldCount() == kWordObjectFields};
    }
    if (!slot.words) {
        return false;
    }
    const auto field = [address](int index) {
        return reinterpret_cast<void*>(Internals::ReadRawField<v8::internal::Address>(
            address, Internals::kJSObjectHeaderSize + Internals::kEmbedderDataSlotSize * index));
    };
#endif
    if (field(0) != &kWordObjectMarker) {
        return false;
    }
    // Stored in pairs, so a caller's read of a 64-bit pair (a token's owner) is forwarded from one
    // store instead of waiting for two narrower ones to reach the cache.
    static_assert(kObjectWords % 2 == 0 && std::endian::native == std::endian::little);
    const auto word = [&](std::size_t i) {
        return std::uint64_t{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(field(static_cast<int>(i + 1))) >> 1)};
    };
    for (std::size_t i = 0; i < kObjectWords; i += 2) {
        const std::uint64_t pair = word(i) | word(i + 1) << 32;
        std::memcpy(&out[i], &pair, sizeof pair);
    }
    return true;
}

bool V8JsiRuntime::objectWords(const jsi::Value& value, std::span<std::uint32_t, kObjectWords> out) {
    if (!value.isObject()) {
        return false;
    }
    // OPTIMIZATION: a value lent to the native call in progress (so on the isolate's thread, in
    // its context) is read through the call's own handle, with no handle scope or handle of its own;
    // it is lent as an object only when it is one, so the engine is not asked again.
    const auto* pointer = static_cast<const V8PointerValue*>(getPointerValue(value));
    if (pointer != nullptr && pointer->isLent()) {
        return readWordFields(pointer->lent.As<v8::Object>(), out);
    }
    std::optional<V8Scope> scope;
    if (!inNativeCall()) {
        scope.emplace(*this);
    }
    v8::HandleScope handles(isolate_);
    const v8::Local<v8::Value> local = toV8(value);
    if (local.IsEmpty() || !local->IsObject()) {
        return false;
    }
    return readWordFields(local.As<v8::Object>(), out);
}

void V8JsiRuntime::setObjectWord(const jsi::Value& value, std::size_t index, std::uint32_t word) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    if (index >= kObjectWords || local.IsEmpty() || !local->IsObject()) {
        throw std::invalid_argument("Value is not a word object");
    }
    const v8::Local<v8::Object> object = local.As<v8::Object>();
    if (object->InternalFieldCount() != kWordObjectFields ||
        object->GetAlignedPointerFromInternalField(0) != &kWordObjectMarker) {
        throw std::invalid_argument("Value is not a word object");
    }
    object->SetAlignedPointerInInternalField(static_cast<int>(index + 1), wordField(word));
}

jsi::Object V8JsiRuntime::createSlotChunk() {
    V8Scope scope(*this);
    if (slotChunkTemplate_.IsEmpty()) {
        const v8::Local<v8::ObjectTemplate> chunkTemplate = v8::ObjectTemplate::New(isolate_);
        chunkTemplate->SetInternalFieldCount(static_cast<int>(kSlotChunkValues));
        slotChunkTemplate_.Reset(isolate_, chunkTemplate);
    }
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Object> chunk;
    if (!v8::Local<v8::ObjectTemplate>::New(isolate_, slotChunkTemplate_)
             ->NewInstance(context())
             .ToLocal(&chunk)) {
        throwEmptyResultFailure(tryCatch, "slot chunk");
    }
    // New fields read as undefined, as the fields of a chunk let go of do.
    for (int i = 0; i < static_cast<int>(kSlotChunkValues); ++i) {
        chunk->SetInternalField(i, v8::Undefined(isolate_));
    }
    return make<jsi::Object>(makePointer(chunk));
}

void V8JsiRuntime::setSlotChunkValue(const jsi::Object& chunk, std::uint32_t index, const jsi::Value& value) {
    V8HandleOnlyScope scope(*this);
    if (index >= kSlotChunkValues) {
        throw std::out_of_range("Slot chunk index is out of range");
    }
    objectLocal(chunk)->SetInternalField(static_cast<int>(index), toV8(value));
}

void V8JsiRuntime::setSlotChunkObject(const jsi::Object& chunk, std::uint32_t index,
                                      const jsi::Object& object) {
    V8HandleOnlyScope scope(*this);
    if (index >= kSlotChunkValues) {
        throw std::out_of_range("Slot chunk index is out of range");
    }
    objectLocal(chunk)->SetInternalField(static_cast<int>(index), objectLocal(object));
}

jsi::Value V8JsiRuntime::slotChunkValue(const jsi::Object& chunk, std::uint32_t index) {
    V8HandleOnlyScope scope(*this);
    if (index >= kSlotChunkValues) {
        throw std::out_of_range("Slot chunk index is out of range");
    }
    return toJsi(objectLocal(chunk)->GetInternalField(static_cast<int>(index)).As<v8::Value>());
}

bool V8JsiRuntime::hasNativeState(const jsi::Object& object) {
    V8Scope scope(*this);
    if (internalNativeState(objectLocal(object)) != nullptr) {
        return true;
    }
    return objectLocal(object)
        ->HasPrivate(context(), v8::Local<v8::Private>::New(isolate_, nativeStateKey_))
        .FromMaybe(false);
}

std::shared_ptr<jsi::NativeState> V8JsiRuntime::getNativeState(const jsi::Object& object) {
    V8Scope scope(*this);
    if (const NativeStateEntry* internal = internalNativeState(objectLocal(object))) {
        return internal->state;
    }
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> stored;
    if (!objectLocal(object)
             ->GetPrivate(context(), v8::Local<v8::Private>::New(isolate_, nativeStateKey_))
             .ToLocal(&stored)) {
        throwEmptyResultFailure(tryCatch, "private property read");
    }
    if (!stored->IsExternal()) {
        return nullptr;
    }
    return entryOf<NativeStateEntry>(stored)->state;
}

// Replacing keeps the entry (and its tracking); there is no removal, so once set the object keeps
// native state for its lifetime.
void V8JsiRuntime::setNativeState(const jsi::Object& object, std::shared_ptr<jsi::NativeState> state) {
    V8Scope scope(*this);
    const v8::Local<v8::Context> ctx = context();
    const v8::Local<v8::Object> target = objectLocal(object);
    if (NativeStateEntry* internal = internalNativeState(target)) {
        std::shared_ptr<jsi::NativeState> old = std::exchange(internal->state, std::move(state));
        return;
    }
    const v8::Local<v8::Private> key = v8::Local<v8::Private>::New(isolate_, nativeStateKey_);
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> stored;
    if (!target->GetPrivate(ctx, key).ToLocal(&stored)) {
        throwEmptyResultFailure(tryCatch, "private property read");
    }
    if (stored->IsExternal()) {
        // The old state goes only after the entry holds the new one.
        std::shared_ptr<jsi::NativeState> old =
            std::exchange(entryOf<NativeStateEntry>(stored)->state, std::move(state));
        return;
    }
    const std::uint64_t id = nextPayloadId_++;
    auto owned = std::make_unique<NativeStateEntry>();
    owned->state = std::move(state);
    NativeStateEntry* entry = owned.get();
    nativeStates_.emplace(id, std::move(owned));
    if (!target->SetPrivate(ctx, key, v8::External::New(isolate_, entry)).FromMaybe(false)) {
        nativeStates_.erase(id);
        throwEmptyResultFailure(tryCatch, "private property write");
    }
    trackPayload(target, PayloadKind::NativeState, id);
}

std::shared_ptr<jsi::NativeState> V8JsiRuntime::nativeState(const jsi::Value& value) {
    if (!value.isObject()) {
        return nullptr;
    }
    V8Scope scope(*this);
    const v8::Local<v8::Value> local = toV8(value);
    if (local.IsEmpty() || !local->IsObject()) {
        return nullptr;
    }
    if (const NativeStateEntry* internal = internalNativeState(local.As<v8::Object>())) {
        return internal->state;
    }
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Value> stored;
    if (!local.As<v8::Object>()
             ->GetPrivate(context(), v8::Local<v8::Private>::New(isolate_, nativeStateKey_))
             .ToLocal(&stored) ||
        !stored->IsExternal()) {
        return nullptr;
    }
    return entryOf<NativeStateEntry>(stored)->state;
}

jsi::NativeState* V8JsiRuntime::nativeStatePointer(const jsi::Value& value) {
    if (!value.isObject()) {
        return nullptr;
    }
    // OPTIMIZATION: wrapper lookups run on every argument of a native call, where the isolate and
    // a context are already entered; a handle scope is all the read needs there. The private
    // property read runs no script, so no exception can arise to catch.
    if (!inNativeCall()) {
        return nativeState(value).get();
    }
    v8::HandleScope handles(isolate_);
    const v8::Local<v8::Value> local = toV8(value);
    if (local.IsEmpty() || !local->IsObject()) {
        return nullptr;
    }
    if (const NativeStateEntry* internal = internalNativeState(local.As<v8::Object>())) {
        return internal->state.get();
    }
    // An object's entry stays for its lifetime (replacing the state keeps it), so a cached entry
    // is good for as long as its address names the object.
    const auto address = static_cast<std::uintptr_t>(*reinterpret_cast<const v8::internal::Address*>(*local));
    NativeStateCacheSlot& slot = nativeStateCache_[(address >> 3) & (kNativeStateCacheSlots - 1)];
    if (slot.address == address && slot.epoch == nativeStateCacheEpoch_) {
        return slot.entry->state.get();
    }
    v8::Local<v8::Value> stored;
    if (!local.As<v8::Object>()
             ->GetPrivate(isolate_->GetCurrentContext(), v8::Local<v8::Private>::New(isolate_, nativeStateKey_))
             .ToLocal(&stored) ||
        !stored->IsExternal()) {
        return nullptr;
    }
    NativeStateEntry* entry = entryOf<NativeStateEntry>(stored);
    slot = {address, nativeStateCacheEpoch_, entry};
    return entry->state.get();
}

} // namespace tovarin::js_runtime::v8_engine
