#pragma once

// What the registration of the package's surface is built from: method, accessor and constructor
// definition with the arity rule, argument conversion with the finite-number rule, value-class
// results and write-back, and the per-class destroy, upcast and reference-count hooks.

#include "tovarin/jolt_binding/EmbindRuntime.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <Jolt/Jolt.h>
#include <Jolt/Physics/Body/BodyID.h>

#include <array>
#include <cstddef>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovarin::jolt_binding::detail {

using js_runtime::CallFrame;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using js_runtime::ValueView;

using Callable = std::function<NativeValue(const CallFrame&)>;

// One overload: its parameter count and body.
struct Overload {
    std::size_t parameters;
    Callable body;
};

[[noreturn]] void invalidArity(std::string_view className, std::string_view method, std::size_t count);
// Trailing undefined arguments do not count.
[[nodiscard]] std::size_t effectiveArity(const CallFrame& frame);
// The overload the arity rule picks among `overloads` (sorted by parameter count).
[[nodiscard]] Callable dispatchByArity(std::string className, std::string method, std::vector<Overload> overloads);
void defineMethod(Realm& realm, const ValueHandle& target, std::string_view name, std::size_t length, Callable body,
                  std::string_view label);
void defineAccessor(Realm& realm, const ValueHandle& target, std::string_view name, Callable getter, Callable setter);

struct BatchState;

enum class ValueClass : std::uint8_t { Vec3, RVec3, Quat, Float3, BodyID, Count };

// The components a script-filled value result passes through (see ValueResult); script reads them
// as a Float64Array.
struct ResultScratch final : js_runtime::ExternalArrayBufferBacking {
    alignas(16) std::array<double, 4> values{};
    ValueHandle view;
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(values.data()); }
    [[nodiscard]] std::size_t size() const override { return sizeof(values); }
    [[nodiscard]] bool transferable() const override { return false; }
};

// What one registration shares: the runtime, value-class prototypes and component atoms, and the
// reused result objects of value-returning call sites.
struct GeneratedState {
    explicit GeneratedState(EmbindRuntime& owner) : runtime(owner) {}
    EmbindRuntime& runtime;
    std::array<ValueHandle, static_cast<std::size_t>(ValueClass::Count)> prototypes;
    // The script constructors native code makes value objects with, so that they take the shape
    // script's own have (no prototype write, no property added per object).
    std::array<ValueHandle, static_cast<std::size_t>(ValueClass::Count)> constructors;
    // Value objects are instances of both brands of their class, arena wrappers of the second only.
    std::array<ValueHandle, static_cast<std::size_t>(ValueClass::Count)> valueBrands;
    std::array<ValueHandle, static_cast<std::size_t>(ValueClass::Count)> wrapperBrands;
    std::array<std::vector<js_runtime::PropertyAtom>, static_cast<std::size_t>(ValueClass::Count)> atoms;
    std::array<std::uint32_t, static_cast<std::size_t>(ValueClass::Count)> classIds{}; // their arena forms
    ValueHandle module;
    // Class ids by the table's class index, and the members the hand-written registration
    // defined ("Class.member"), which the table leaves alone.
    std::vector<std::uint32_t> tableClassIds;
    std::unordered_set<std::string> definedMembers;
    // Per table member: the reused value object of a Vec3 or Quat result, and the arena return
    // slot (+1; 0 until first use) of a class result by value.
    std::vector<ValueHandle> memberValues;
    std::vector<std::uint32_t> memberSlots;
    // Batched shape queries; none until their runtime is installed.
    std::shared_ptr<BatchState> batch;
    // Tells the realm's global object, which the engine passes to native members called with an
    // undefined or null receiver; made on first use.
    ValueHandle globalReceiverCheck;
    // Value results filled in script: the components' scratch and the script that makes the members.
    std::shared_ptr<ResultScratch> resultScratch;
    ValueHandle resultFiller;
    ValueHandle idPerReceiver;
    // Makes a class's script constructor around its native one; empty before the script is in.
    ValueHandle constructorOver;
    // The references script took with AddRef, per arena block of a reference-counted object:
    // (the block's generation, count). Release gives back only these; the others belong to the
    // engine's holders (a body's shape, a compound's parts) and script's Release cannot free what
    // they hold.
    std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> scriptReferences;
};

// AddRef from script on the object at `native`: counted as script's.
void noteScriptReference(GeneratedState& state, const void* native);
// Release from script on the object at `native`: true when script holds a reference to give back
// (now given), false when every reference it has belongs to an engine holder.
[[nodiscard]] bool takeScriptReference(GeneratedState& state, const void* native);

[[nodiscard]] std::string_view valueClassName(ValueClass kind);
[[nodiscard]] std::span<const std::string_view> valueComponents(ValueClass kind);

// Reads the components of a value-class argument (a value object or any object with the named
// number properties) and checks that each is finite as given; one beyond the engine's float range
// reaches the engine as an infinity.
void readValueComponents(GeneratedState& state, ValueView value, ValueClass kind, std::string_view name,
                         std::span<float> out);
// The components of an arena wrapper of the value class; false for a value that is none.
bool wrappedValueComponents(GeneratedState& state, ValueView value, ValueClass kind, std::span<double> out);
[[nodiscard]] JPH::Vec3 vec3Argument(GeneratedState& state, ValueView value, std::string_view name);
[[nodiscard]] JPH::RVec3 rvec3Argument(GeneratedState& state, ValueView value, std::string_view name);
[[nodiscard]] JPH::Quat quatArgument(GeneratedState& state, ValueView value, std::string_view name);
[[nodiscard]] JPH::BodyID bodyIdArgument(GeneratedState& state, ValueView value, std::string_view name);
[[nodiscard]] double numberArgument(ValueView value);
[[nodiscard]] float floatArgument(ValueView value, std::string_view name);
[[nodiscard]] std::uint32_t uint32Argument(ValueView value);
// ToUint32 of a number of magnitude 2^63 or more, infinities and NaN.
[[nodiscard]] std::uint32_t uint32OfLargeNumber(double number);
// ToUint32 of a number.
[[nodiscard]] inline std::uint32_t uint32OfNumber(double number) {
    // Below 2^63 the integer part is exact in 64 bits, and its low half is the remainder modulo 2^32
    // that the general path takes with fmod.
    if (std::fabs(number) < 9223372036854775808.0)
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(number)));
    return uint32OfLargeNumber(number);
}
// Sets the changed components of an out-parameter object (ordinary assignments).
void writeBackComponents(GeneratedState& state, ValueView value, ValueClass kind, std::span<const float> before,
                         std::span<const float> after);

// A reused value object for one call site's results. Once its member is made by
// ClassBuilder::valueMethod, a call leaves the components in the registration's scratch and
// returns undefined; the member's script part fills the object.
class ValueResult {
public:
    ValueResult(std::shared_ptr<GeneratedState> state, ValueClass kind) : m_state(std::move(state)), m_kind(kind) {}
    NativeValue operator()(std::span<const double> components);
    [[nodiscard]] ValueClass kind() const noexcept { return m_kind; }
    [[nodiscard]] const ValueHandle& object();
    void fillInScript() noexcept { m_scriptFilled = true; }
    NativeValue vec3(JPH::Vec3Arg v) { return (*this)(std::array<double, 3>{v.GetX(), v.GetY(), v.GetZ()}); }
    NativeValue quat(JPH::QuatArg q) { return (*this)(std::array<double, 4>{q.GetX(), q.GetY(), q.GetZ(), q.GetW()}); }
    NativeValue bodyId(JPH::BodyID id) { return (*this)(std::array<double, 1>{double(id.GetIndexAndSequenceNumber())}); }

private:
    std::shared_ptr<GeneratedState> m_state;
    ValueClass m_kind;
    ValueHandle m_object;
    bool m_scriptFilled = false;
};

// What reads a callback's result: a callable the caller keeps for the call, or none. Not owning,
// so a question makes no function object.
class ScriptAnswer {
public:
    ScriptAnswer() noexcept = default;
    ScriptAnswer(std::nullptr_t) noexcept {}
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ScriptAnswer>>>
    ScriptAnswer(const F& read) noexcept
        : m_read(&read), m_call([](const void* f, ValueView value) { (*static_cast<const F*>(f))(value); }) {}
    explicit operator bool() const noexcept { return m_call != nullptr; }
    void operator()(ValueView value) const { m_call(m_read, value); }

private:
    const void* m_read = nullptr;
    void (*m_call)(const void*, ValueView) = nullptr;
};

// One engine question to a script callback of `className`.`callback` (the function script
// assigned, empty when none). The engine never sees a script failure: the first one is kept by
// the runtime, and the engine call that asked throws it once it returns (rethrowCallbackFailure);
// until then the engine gets its default answers. `answer` reads the script's result.
// The function runs with `this` the script object it was assigned on (`self`; undefined when
// empty), as the package calls it, so listeners keep their state on themselves.
void callScriptCallback(EmbindRuntime& runtime, const ValueHandle& callback, const ValueHandle& self,
                        std::string_view className, std::string_view name,
                        std::span<const NativeValue> arguments, ScriptAnswer answer) noexcept;
[[nodiscard]] inline NativeValue guestAddress(EmbindRuntime& runtime, const void* pointer) {
    return NativeValue(static_cast<double>(runtime.guestPointer(pointer)));
}

// ---- per-class hooks ----

template <typename T> void destroyArena(EmbindRuntime& runtime, std::uint32_t address) {
    std::destroy_at(static_cast<T*>(runtime.arenaData(address)));
}
template <typename Derived, typename Base> void* upcastObject(void* pointer) {
    return static_cast<Base*>(static_cast<Derived*>(pointer));
}
template <typename T> std::uint32_t refCountArena(const void* pointer) {
    return static_cast<const T*>(pointer)->GetRefCount();
}

// ---- a class being registered ----

class ClassBuilder {
public:
    ClassBuilder(std::shared_ptr<GeneratedState> state, const ClassInfo& info);
    // More members for a class registered and finished before.
    static ClassBuilder extend(std::shared_ptr<GeneratedState> state, std::uint32_t classId);
    [[nodiscard]] std::uint32_t id() const noexcept { return m_id; }
    [[nodiscard]] const ValueHandle& prototype() const noexcept { return m_prototype; }
    // The constructor: `overloads` return the new object's wrapper; none makes the class
    // unconstructible from script.
    ClassBuilder& constructors(std::vector<Overload> overloads);
    ClassBuilder& method(std::string_view name, std::vector<Overload> overloads);
    ClassBuilder& method(std::string_view name, std::size_t parameters, Callable body) {
        return method(name, std::vector<Overload>{{parameters, std::move(body)}});
    }
    // Whose object a value result is: one for every call of the member (the package's reused
    // result of a by-value return), or one per receiver (its wrapper of the receiver's field).
    enum class ResultReuse { PerMember, PerReceiver };
    // A method whose results are `result`'s object (which no other member returns), or with
    // PerReceiver one BodyID object per receiver.
    ClassBuilder& valueMethod(std::string_view name, std::size_t parameters,
                              const std::shared_ptr<ValueResult>& result, Callable body,
                              ResultReuse reuse = ResultReuse::PerMember);
    // get_/set_ methods and an accessor property of the same attribute.
    ClassBuilder& attribute(std::string_view name, Callable getter, Callable setter);
    // A member of the package the engine this runtime is built on lacks: it exists, and every
    // call throws naming the engine version it needs.
    ClassBuilder& unavailable(std::string_view name, std::size_t parameters, std::string_view engineVersion);
    // Callback properties of script-implemented classes: accessors only.
    ClassBuilder& callbackProperty(std::string_view name, Callable getter, Callable setter);
    void finish();

private:
    struct Extend {};
    ClassBuilder(Extend, std::shared_ptr<GeneratedState> state, std::uint32_t classId);

    std::shared_ptr<GeneratedState> m_state;
    const ClassInfo& m_info;
    std::uint32_t m_id;
    ValueHandle m_prototype;
    std::vector<Overload> m_constructors;
};

// The receiver of a method of class `T` (registered as `classId`).
// The native object a member is called on; an undefined or null receiver fails with the label
// followed by " cannot be null", anything else that is no live object of the class as the
// runtime's lookup says.
void* receiverPointer(GeneratedState& state, const CallFrame& frame, std::uint32_t classId, std::string_view label,
                      std::string_view labelSuffix = {});

template <typename T> T& receiver(GeneratedState& state, const CallFrame& frame, std::uint32_t classId,
                                  std::string_view className) {
    void* pointer = receiverPointer(state, frame, classId, className, " receiver");
    if (pointer == nullptr)
        typeError(std::string(className) + " receiver cannot be null");
    return *static_cast<T*>(pointer);
}

// An object parameter: null for undefined or null.
template <typename T> T* objectArgument(GeneratedState& state, ValueView value, std::uint32_t classId) {
    // OPTIMIZATION: the token first: a wrapper, the common argument, needs no kind from the engine.
    const std::optional<js_runtime::NativeObjectToken> token = value.nativeObjectToken();
    if (!token) {
        const ValueKind kind = value.kind();
        if (kind == ValueKind::Undefined || kind == ValueKind::Null)
            return nullptr;
    }
    return static_cast<T*>(state.runtime.nativePointer(value, token, classId));
}

template <typename T> T& referenceArgument(GeneratedState& state, ValueView value, std::uint32_t classId,
                                           std::string_view name) {
    T* pointer = objectArgument<T>(state, value, classId);
    if (pointer == nullptr)
        typeError(std::string(name) + " cannot be null");
    return *pointer;
}

// ---- registration parts ----

// Class ids of the registered classes, filled in registration order.
struct Registry {
    std::uint32_t shape = 0, convexShape = 0, sphereShape = 0, boxShape = 0, bodyCreationSettings = 0;
    std::uint32_t body = 0, bodyInterface = 0, physicsSystem = 0, joltSettings = 0, joltInterface = 0;
    std::uint32_t broadPhaseLayer = 0, broadPhaseLayerInterface = 0, broadPhaseLayerInterfaceTable = 0;
    std::uint32_t objectVsBroadPhaseLayerFilter = 0, objectVsBroadPhaseLayerFilterTable = 0;
    std::uint32_t objectLayerPairFilter = 0, objectLayerPairFilterTable = 0;
    std::uint32_t broadPhaseLayerFilter = 0, defaultBroadPhaseLayerFilter = 0;
    std::uint32_t objectLayerFilter = 0, defaultObjectLayerFilter = 0;
    std::uint32_t bodyFilter = 0, shapeFilter = 0, bodyFilterJS = 0;
    std::uint32_t narrowPhaseQuery = 0, rrayCast = 0, rayCastSettings = 0;
    std::uint32_t castRayCollector = 0, castRayClosestHit = 0, broadPhaseCastResult = 0, rayCastResult = 0;
    std::uint32_t contactListener = 0, contactListenerJS = 0, aaBox = 0, collidePointCollector = 0;
};

// The value prototype the glue script made for class `name`; a logic error when it made none.
[[nodiscard]] ValueHandle valueClassPrototype(Realm& realm, const ValueHandle& glueResult, std::string_view name);
// A class's constructor running `body`: a script function that calls the native one once the value
// classes' script is in (a `new` of a native function takes the engine's generic call path, and
// makes a receiver the result replaces), the native function itself before.
[[nodiscard]] ValueHandle classConstructor(GeneratedState& state, const std::string& name, std::size_t length,
                                           Callable body);
// An uncallable function named `name` + "Value" whose "prototype" is `prototype`, for instanceof tests.
[[nodiscard]] ValueHandle valueClassBrand(Realm& realm, const ValueHandle& prototype, std::string_view name);
void installValueClasses(const std::shared_ptr<GeneratedState>& state);
void registerWorld(const std::shared_ptr<GeneratedState>& state, Registry& registry);
void registerShapesAndBodies(const std::shared_ptr<GeneratedState>& state, Registry& registry);
void registerQueries(const std::shared_ptr<GeneratedState>& state, Registry& registry);
// Everything of the package's surface the hand-written registration left out, from the generated
// table, and the module constants.
void completeSurface(const std::shared_ptr<GeneratedState>& state);
// Members written by hand over the table's classes, where the library declares them otherwise.
void registerLibraryGlue(const std::shared_ptr<GeneratedState>& state);
// The whole surface on `module`: classes, members, constants and value classes.
std::shared_ptr<GeneratedState> registerJoltGenerated(EmbindRuntime& runtime, const ValueHandle& module);

} // namespace tovarin::jolt_binding::detail
