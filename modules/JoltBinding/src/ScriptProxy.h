#pragma once

// What every script-implemented interface shares: the script functions it holds, one per callback
// property, and the one road by which the engine asks them a question.

#include "Binding.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace tovarin::jolt_binding::detail {

// One argument of a callback: the guest address of an engine object, or a number.
struct CallbackArgument {
    CallbackArgument(const void* object) noexcept : pointer(object), isPointer(true) {}
    CallbackArgument(double value) noexcept : number(value) {}
    CallbackArgument(float value) noexcept : number(value) {}
    CallbackArgument(std::uint32_t value) noexcept : number(value) {}
    CallbackArgument(int value) noexcept : number(value) {}
    // An engine object at the caller's one rebound address (EmbindRuntime::ForeignRebinding) of
    // `classId`, made when first needed.
    CallbackArgument(const void* object, std::uint32_t& reboundAddress, std::uint32_t classId) noexcept
        : pointer(object), isPointer(true), rebound(&reboundAddress), reboundClass(classId) {}
    const void* pointer = nullptr;
    double number = 0;
    bool isPointer = false;
    std::uint32_t* rebound = nullptr;
    std::uint32_t reboundClass = 0;
};

// ToNumber then truncation to a signed 32-bit integer; NaN, infinities and numbers past the
// range give the lowest integer.
[[nodiscard]] inline std::int32_t int32Answer(double number) noexcept {
    if (!std::isfinite(number))
        return std::numeric_limits<std::int32_t>::min();
    const double t = std::trunc(number);
    if (t < -2147483648.0 || t > 2147483647.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

// Script proxies the engine may call from inside a world step are counted while they live: a step
// runs on its calling thread alone while any does, since script runs only on its realm's thread.
void noteStepReachableProxy(int delta) noexcept;

// The engine calls activation listeners while it holds body locks and its active-body lock,
// which are not re-entrant: inside such a callback a BodyInterface call that locks is refused
// (the system's non-locking interface is served).
void refuseLockingBodyCallInActivation(EmbindRuntime& runtime, const CallFrame& frame);
// The BodyInterface and PhysicsSystem calls the engine cannot survive, refused before they reach
// it: adding, removing, creating or destroying bodies, and the calls that take the locks a
// running update holds (which are not re-entrant), while the world steps (script called from
// inside its update); waking a body that is not in its world; destroying a body a constraint in
// the world still holds.
enum class BodyCallRisk : std::uint8_t { None, ChangesWorld, LocksSystem, Wakes, WakesWhenAsked, Destroys };
// What of the above a member risks, worked out once when it is defined.
[[nodiscard]] BodyCallRisk bodyCallRisk(std::string_view className, std::string_view member) noexcept;
void refuseUnsafeBodyCall(GeneratedState& state, const CallFrame& frame, std::string_view member,
                          BodyCallRisk risk);

// The script functions a script-implemented interface holds, one per callback property.
template <std::size_t N> class ScriptCallbacks {
public:
    explicit ScriptCallbacks(EmbindRuntime& runtime, bool stepReachable = false)
        : m_runtime(&runtime), m_stepReachable(stepReachable) {
        if (m_stepReachable)
            noteStepReachableProxy(1);
    }
    ~ScriptCallbacks() {
        for (const std::uint64_t id : m_functions)
            m_runtime->releaseGuestFunction(id);
        if (m_runtime->inCallbackScope()) {
            for (ValueHandle& handle : m_handles)
                m_runtime->keepUntilCallbacksEnd(std::move(handle));
            m_runtime->keepUntilCallbacksEnd(std::move(m_self));
        }
        if (m_stepReachable)
            noteStepReachableProxy(-1);
    }
    ScriptCallbacks(const ScriptCallbacks&) = delete;
    ScriptCallbacks& operator=(const ScriptCallbacks&) = delete;

    // A value that is not a function is refused and the old function kept.
    void assign(std::size_t which, ValueView function, ValueView self) {
        const std::uint64_t id = m_runtime->retainGuestFunction(function);
        m_runtime->releaseGuestFunction(m_functions[which]);
        m_functions[which] = id;
        if (m_runtime->inCallbackScope()) {
            m_runtime->keepUntilCallbacksEnd(std::move(m_handles[which]));
            m_runtime->keepUntilCallbacksEnd(std::move(m_self));
        }
        m_handles[which] = function.root();
        m_self = self.root();
    }
    // The function script assigned, or undefined.
    [[nodiscard]] NativeValue assigned(std::size_t which) const {
        return m_handles[which].empty() ? NativeValue() : NativeValue(m_handles[which]);
    }
    [[nodiscard]] EmbindRuntime& runtime() const noexcept { return *m_runtime; }
    // The script object the functions were assigned on.
    [[nodiscard]] const ValueHandle& self() const noexcept { return m_self; }

protected:
    // One engine question to slot `which`; `answer` reads the result. Object arguments become
    // guest addresses, foreign ones valid until the callback returns.
    void invoke(std::string_view className, std::string_view name, std::size_t which,
                std::initializer_list<CallbackArgument> arguments,
                const std::function<void(const ValueHandle&)>& answer) const noexcept {
        if (m_runtime->callbackFailed())
            return;
        try {
            const EmbindRuntime::ForeignCallbackScope scope(*m_runtime);
            NativeValue values[12];
            std::size_t count = 0;
            std::optional<EmbindRuntime::ForeignRebinding> rebinding; // one a callback at most
            for (const CallbackArgument& argument : arguments) {
                if (argument.rebound != nullptr && !rebinding &&
                    !m_runtime->arena().contains(argument.pointer)) {
                    rebinding.emplace(*m_runtime, *argument.rebound, argument.pointer, argument.reboundClass);
                    values[count++] = NativeValue(static_cast<double>(*argument.rebound));
                    continue;
                }
                values[count++] = argument.isPointer ? guestAddress(*m_runtime, argument.pointer)
                                                     : NativeValue(argument.number);
            }
            const auto rooted = [&answer](ValueView result) { answer(result.root()); };
            callScriptCallback(*m_runtime, m_handles[which], m_self, className, name,
                               std::span<const NativeValue>(values, count),
                               answer ? ScriptAnswer(rooted) : ScriptAnswer());
        } catch (...) {
            m_runtime->noteCallbackFailure(std::current_exception());
        }
    }
    void notify(std::string_view className, std::string_view name, std::size_t which,
                std::initializer_list<CallbackArgument> arguments) const noexcept {
        invoke(className, name, which, arguments, nullptr);
    }
    // The result as `read` converts it; `fallback` when the callback failed.
    template <typename Result, typename Read>
    [[nodiscard]] Result ask(std::string_view className, std::string_view name, std::size_t which,
                             std::initializer_list<CallbackArgument> arguments, Result fallback,
                             const Read& read) const noexcept {
        Result result = fallback;
        invoke(className, name, which, arguments, [&](const ValueHandle& value) { result = read(value); });
        return result;
    }
    [[nodiscard]] bool askBoolean(std::string_view className, std::string_view name, std::size_t which,
                                  std::initializer_list<CallbackArgument> arguments, bool fallback) const noexcept {
        return ask(className, name, which, arguments, fallback,
                   [this](const ValueHandle& value) { return m_runtime->realm().toBoolean(value); });
    }
    // ToNumber of the result.
    [[nodiscard]] double askNumber(std::string_view className, std::string_view name, std::size_t which,
                                   std::initializer_list<CallbackArgument> arguments, double fallback) const noexcept {
        return ask(className, name, which, arguments, fallback,
                   [this](const ValueHandle& value) { return m_runtime->realm().toNumber(value); });
    }

    EmbindRuntime* m_runtime;
    std::uint64_t m_functions[N]{};
    ValueHandle m_handles[N];
    ValueHandle m_self; // the wrapper script assigns the functions on: their `this`
    bool m_stepReachable;
};

// The proxy behind a callback property's receiver; any receiver but a live one of the class is null.
template <typename Proxy> Proxy& callbackReceiver(EmbindRuntime& runtime, const CallFrame& frame, std::uint32_t classId,
                                                  const std::string& receiverName) {
    const ValueView self = frame.thisValue();
    const ValueKind kind = self.kind();
    void* pointer = kind == ValueKind::Undefined || kind == ValueKind::Null
                        ? nullptr
                        : runtime.nativePointerOfClass(self, classId);
    if (pointer == nullptr)
        typeError(receiverName + " cannot be null");
    return *static_cast<Proxy*>(pointer);
}

// The callback properties of a script-implemented class the table registers, and its constructor.
struct ScriptClassRecord {
    std::string_view name;
    UpcastFunction upcast = nullptr;
    DestroyHook destroy = nullptr;
    RefCountHook refCount = nullptr;
    std::uint32_t size = 0, alignment = 0;
    // Null for the glue classes between a proxy and its engine interface.
    js_runtime::ValueHandle (*construct)(GeneratedState&, std::uint32_t classId, const CallFrame&) = nullptr;
    NativeValue (*get)(EmbindRuntime&, const CallFrame&, std::uint32_t classId, std::string_view property) = nullptr;
    void (*set)(EmbindRuntime&, const CallFrame&, std::uint32_t classId, std::string_view property) = nullptr;
};
// The record of a proxy or glue class by script name; null for the others.
[[nodiscard]] const ScriptClassRecord* scriptClassRecord(std::string_view name) noexcept;
// Members of the glue classes and of the settings that only the hand-written side can serve.
void installScriptProxyMembers(const std::shared_ptr<GeneratedState>& state);

} // namespace tovarin::jolt_binding::detail
