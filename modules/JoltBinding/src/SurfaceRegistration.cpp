// The rest of the package's surface from the generated table: every class the hand-written
// registration did not make gets its prototype (chained to its base), constructor and class
// record, and every member not yet defined gets its generated thunk, or one that refuses the
// call when the member has none; then the enumeration constants.

#include "BatchedQueries.h"
#include "MemoryReferenceChecks.h"
#include "ShapeChecks.h"
#include "Binding.h"
#include "ScriptProxy.h"
#include "SurfaceTable.h"
#include "SurfaceThunks.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <mutex>
#include <string>

namespace tovarin::jolt_binding::detail {

namespace {

// Runs once per realm: it first fills class records that all realms share, then gives each table
// class that has no id yet an id, a prototype and a constructor, and lastly walks the member table
// and the constants. Members are placed on prototypes found through tableClassIds, so every class
// has to be in place before the member loop starts. Decisions that depend only on names, such as
// which check or counter applies, are taken here once and captured in the callables, which leaves
// arity, checks and reference counting for call time. The callables hold a raw pointer or
// reference into the shared state and do not keep it alive, so the state must outlive them.
enum class ReferenceCall : std::uint8_t { None, AddRef, Release };

// The arity rule of the table: bit N of `arities` set when N arguments are accepted; past the
// largest count every call runs.
bool arityAccepted(std::uint32_t arities, std::size_t length, std::size_t arity) {
    // With a length of 3 and arities of 0b101, calls with 0 or 2 arguments pass, 1 is refused, and
    // 3 or more pass here without looking at the bits. Returning early also keeps the shift below
    // length, so a length of at most 32 keeps it defined.
    if (arity >= length)
        return true;
    return (arities >> arity) & 1u;
}

// Class records of the classes the table registers, shared by every realm: the registry keeps
// pointers to them.
struct TableClassInfos {
    // Indexed by table position, with a slot for hand-registered classes too, although those slots
    // are never registered. A fixed array never moves its elements, which the pointers kept by the
    // registry and by the parent links depend on.
    ClassInfo infos[kSurfaceClassCount];
    std::once_flag filled;
};

// A function-local static is built once even when several threads ask first; filling the records
// is guarded separately by the once flag.
TableClassInfos& tableClassInfos() {
    static TableClassInfos records;
    return records;
}

} // namespace

void completeSurface(const std::shared_ptr<GeneratedState>& shared) {
    GeneratedState& state = *shared;
    EmbindRuntime& runtime = state.runtime;
    Realm& realm = runtime.realm();
    TableClassInfos& records = tableClassInfos();
    // The records of classes the hand-written registration made are its own; the rest are
    // filled once, their parents found through the first realm's registry.
    std::call_once(records.filled, [&] {
        for (const std::uint16_t index : kSurfaceRegistrationOrder) {
            const SurfaceClass& c = kSurfaceClasses[index];
            ClassInfo& info = records.infos[index];
            const ClassHooks& hooks = kSurfaceClassHooks[index];
            info.name = c.name;
            if (c.base >= 0) {
                const std::uint32_t baseId = runtime.classIdNamed(kSurfaceClasses[c.base].name);
                // An id of 0 means the base has no registration yet, so the parent is its slot in
                // this same array. The slot's address is already valid even if its contents are
                // not filled in.
                info.parent = baseId != 0 ? &runtime.classInfo(baseId) : &records.infos[c.base];
            }
            info.upcast = hooks.upcast;
            info.destroy = hooks.destroy;
            info.refCount = hooks.refCount;
            info.size = hooks.size;
            info.alignment = hooks.alignment;
            // Script-implemented classes and their glue have no generated hooks.
            if (const ScriptClassRecord* proxy = scriptClassRecord(c.name)) {
                // All five hooks are replaced together, null ones included, while the name and
                // parent set above stay.
                info.upcast = proxy->upcast;
                info.destroy = proxy->destroy;
                info.refCount = proxy->refCount;
                info.size = proxy->size;
                info.alignment = proxy->alignment;
            }
        }
    });

    // Starts every slot at 0, the value that stands for no id; the loop below then stores one for
    // each class it visits.
    state.tableClassIds.assign(kSurfaceClassCount, 0);
    // The order must list a base before its derived classes: creating a derived prototype reads
    // the base's id from tableClassIds, which would still be 0 if the base came later.
    for (const std::uint16_t index : kSurfaceRegistrationOrder) {
        const SurfaceClass& c = kSurfaceClasses[index];
        std::uint32_t id = runtime.classIdNamed(c.name);
        if (id != 0) {
            // The class keeps its existing constructor and prototype. Its id is still recorded,
            // because the member loop adds the missing table members to that prototype.
            state.tableClassIds[index] = id;
            continue;
        }
        const ClassInfo& info = records.infos[index];
        id = runtime.registerClass(info);
        state.tableClassIds[index] = id;
        const ValueHandle prototype =
            c.base >= 0 ? realm.createObject(runtime.prototypeOf(state.tableClassIds[c.base])) : realm.createObject();
        const std::string name(c.name);
        Callable body;
        const ConstructorThunk construct = kSurfaceConstructors[index];
        const ScriptClassRecord* proxy = scriptClassRecord(c.name);
        // This comes before the constructible test, so a script-implemented class can be
        // constructed whatever the table's flag says.
        if (proxy != nullptr && proxy->construct != nullptr) {
            GeneratedState* raw = shared.get();
            body = [raw, index, name, id, proxy](const CallFrame& frame) {
                const SurfaceClass& cls = kSurfaceClasses[index];
                // The effective arity decides whether the call is accepted, while the error
                // reports the raw frame size.
                if (!arityAccepted(cls.constructorArities, static_cast<std::size_t>(cls.constructorLength),
                                   effectiveArity(frame)))
                    invalidArity(name, name, frame.size());
                return NativeValue(proxy->construct(*raw, id, frame));
            };
        } else if (!c.constructible) {
            // A class that cannot be constructed still gets a constructor function, so its name
            // exists on the module and its prototype has something to link to; only calling it
            // throws.
            body = [name](const CallFrame&) -> NativeValue { typeError(name + " is not constructible"); };
        } else if (construct == nullptr) {
            body = [name](const CallFrame&) -> NativeValue {
                typeError(name + " cannot be constructed by this runtime");
            };
        } else {
            GeneratedState* raw = shared.get();
            body = [raw, index, name, construct](const CallFrame& frame) -> NativeValue {
                const SurfaceClass& cls = kSurfaceClasses[index];
                const std::size_t arity = effectiveArity(frame);
                if (!arityAccepted(cls.constructorArities, static_cast<std::size_t>(cls.constructorLength), arity))
                    invalidArity(name, name, frame.size());
                return construct(*raw, frame, arity);
            };
        }
        // Applied after the branches so that every kind of constructor is wrapped, including those
        // that only throw. The telemetry wrapper sits inside the settling one.
        body = settlingAbandonedUpdates(wrapForOperationTelemetry("new " + name, std::move(body)));
        const ValueHandle constructor =
            classConstructor(state, name, static_cast<std::size_t>(c.constructorLength), std::move(body));
        realm.defineDataProperty(constructor, "prototype", NativeValue(prototype), {false, false, false});
        realm.defineDataProperty(prototype, "constructor", NativeValue(constructor), {false, true, true});
        realm.defineDataProperty(state.module, name, NativeValue(constructor), {true, true, true});
        // Has to happen before a derived class comes up in this loop, since that one asks the
        // runtime for this class's prototype by id.
        runtime.setClassObjects(id, constructor, prototype);
    }

    // Placed after the class loop, when every class has its id, and before the member loop, which
    // passes over names already in definedMembers.
    installScriptProxyMembers(shared);
    GeneratedState* raw = shared.get();
    for (int i = 0; i < kSurfaceMemberCount; ++i) {
        const SurfaceMember& m = kSurfaceMembers[i];
        const SurfaceClass& c = kSurfaceClasses[m.classIndex];
        const SurfaceClass& declaring = kSurfaceClasses[m.declaringIndex];
        // The key uses the class that receives the member, not the one that declares it. For a
        // member declared by B and listed under D the key is "D.member", so a definition recorded
        // only as "B.member" does not suppress it.
        if (state.definedMembers.contains(std::string(c.name) + "." + m.name))
            continue;
        const ValueHandle& prototype = runtime.prototypeOf(state.tableClassIds[m.classIndex]);
        const SurfaceThunks& thunks = kSurfaceThunks[i];
        // Names the declaring class, so an inherited member's "not available" error points to
        // where the member comes from.
        const std::string label = std::string(declaring.name) + "." + m.name;
        if (m.kind == SurfaceKind::Method) {
            Callable body;
            const std::string declaringName(declaring.name), memberName(m.name);
            if (thunks.call == nullptr) {
                body = [label, declaringName, memberName, i](const CallFrame& frame) -> NativeValue {
                    const SurfaceMember& member = kSurfaceMembers[i];
                    // Arity is tested first, so a wrong argument count is reported as such even
                    // for a member that could never run.
                    if (!arityAccepted(member.arities, member.length, effectiveArity(frame)))
                        invalidArity(declaringName, memberName, frame.size());
                    typeError(label + " is not available in this runtime");
                };
            } else {
                const MemberThunk call = thunks.call;
                const bool bodyInterface = std::string_view(c.name) == "BodyInterface";
                // The receiving class is looked up first and the declaring class only if that
                // finds nothing, so an entry for a derived class wins over its base's. The check
                // and the risk below follow the same order.
                BatchCounter counter = batchCounterOf(c.name, m.name);
                if (counter == BatchCounter::None)
                    counter = batchCounterOf(declaring.name, m.name);
                auto check = memoryReferenceCheck(state, c.name, m.name, state.tableClassIds[m.classIndex]);
                if (!check)
                    check = memoryReferenceCheck(state, declaring.name, m.name, state.tableClassIds[m.declaringIndex]);
                // Asked only when neither memory lookup gave a check, so a member carries at most
                // one. Unlike the others, this lookup does not fall back to the declaring class.
                if (!check)
                    check = shapeCheck(state, c.name, m.name, state.tableClassIds[m.classIndex]);
                BodyCallRisk risk = bodyCallRisk(c.name, m.name);
                if (risk == BodyCallRisk::None)
                    risk = bodyCallRisk(declaring.name, m.name);
                // Script's own references are counted, so that its Release never gives back one
                // an engine holder owns (see takeScriptReference).
                const ReferenceCall reference = memberName == "AddRef"    ? ReferenceCall::AddRef
                                                : memberName == "Release" ? ReferenceCall::Release
                                                                          : ReferenceCall::None;
                const std::uint32_t classId = state.tableClassIds[m.classIndex];
                body = [raw, declaringName, memberName, i, call, bodyInterface, counter, risk, reference,
                        classId, check = std::move(check)](const CallFrame& frame) -> NativeValue {
                    const SurfaceMember& member = kSurfaceMembers[i];
                    // The two refusals run before the arity test, so a call refused here is never
                    // reported as a wrong argument count.
                    if (bodyInterface)
                        refuseLockingBodyCallInActivation(raw->runtime, frame);
                    if (risk != BodyCallRisk::None)
                        refuseUnsafeBodyCall(*raw, frame, memberName, risk);
                    const std::size_t arity = effectiveArity(frame);
                    if (!arityAccepted(member.arities, member.length, arity))
                        invalidArity(declaringName, memberName, frame.size());
                    if (check)
                        check(frame);
                    // Reached only once the refusals, the arity test and the check have let the
                    // call through, so rejected calls do not advance the counter.
                    advanceBatchCounter(*raw, counter);
                    // Read before the engine call, because a Release may destroy the object and
                    // leave nothing to look up afterwards.
                    const void* counted = reference == ReferenceCall::None
                                              ? nullptr
                                              : raw->runtime.nativePointerOfClass(frame.thisValue(), classId);
                    // When script holds no reference to give back, the call ends here with an
                    // empty value and the engine's count is untouched.
                    if (reference == ReferenceCall::Release && counted != nullptr &&
                        !takeScriptReference(*raw, counted))
                        return NativeValue();
                    NativeValue result = call(*raw, frame, arity, i);
                    // Noted only after the call has returned, so one that throws adds nothing to
                    // script's count. It also precedes the rethrow below, because by then the
                    // engine call has already completed.
                    if (reference == ReferenceCall::AddRef && counted != nullptr)
                        noteScriptReference(*raw, counted);
                    // A script callback that failed inside the engine call let the engine finish first.
                    raw->runtime.rethrowCallbackFailure();
                    return result;
                };
            }
            // get_ and set_ methods count under their bare name.
            const bool field = memberName.starts_with("get_") || memberName.starts_with("set_");
            // An empty string is handed on for get_ and set_ methods; others are labelled with the
            // receiving class, unlike the error label, which uses the declaring one.
            const std::string telemetry = field ? std::string() : std::string(c.name) + "." + m.name;
            defineMethod(realm, prototype, m.name, m.length, std::move(body), telemetry);
            continue;
        }
        Callable getter, setter;
        if (m.kind == SurfaceKind::Callback) {
            const ScriptClassRecord* proxy = scriptClassRecord(c.name);
            const std::uint32_t classId = state.tableClassIds[m.classIndex];
            const std::string_view property = m.name;
            // A callback member without a proxy getter falls through to the generated thunks
            // below. Only get is tested, yet set is called as well, so a record that supplies one
            // must supply both.
            if (proxy != nullptr && proxy->get != nullptr) {
                getter = [&runtime, proxy, classId, property](const CallFrame& frame) {
                    return proxy->get(runtime, frame, classId, property);
                };
                setter = [&runtime, proxy, classId, property](const CallFrame& frame) {
                    proxy->set(runtime, frame, classId, property);
                    return NativeValue();
                };
                defineAccessor(realm, prototype, m.name, std::move(getter), std::move(setter));
                continue;
            }
        }
        {
            const MemberThunk get = thunks.call, set = thunks.set;
            // Accessors pass a fixed arity, 0 for the getter and 1 for the setter, and go straight
            // to the thunk without the refusals, checks and counters that methods get.
            if (get != nullptr)
                getter = [raw, get, i](const CallFrame& frame) { return get(*raw, frame, 0, i); };
            else
                getter = [label](const CallFrame&) -> NativeValue { typeError(label + " is not available in this runtime"); };
            // For a read-only member the setter stays an empty Callable, and defineAccessor
            // receives it that way.
            if (m.kind != SurfaceKind::ReadOnly) {
                if (set != nullptr)
                    setter = [raw, set, i](const CallFrame& frame) { return set(*raw, frame, 1, i); };
                else
                    setter = [label](const CallFrame&) -> NativeValue {
                        typeError(label + " is not available in this runtime");
                    };
            }
        }
        defineAccessor(realm, prototype, m.name, std::move(getter), std::move(setter));
    }

    for (const SurfaceConstant& constant : kSurfaceConstants)
        realm.defineDataProperty(state.module, constant.name, NativeValue(constant.value), {true, true, true});
}

} // namespace tovarin::jolt_binding::detail
