// The world classes: settings, the world, the physics system, the body interface, the layer
// tables and filters a world is built from, and the engine's enumeration constants.

#include "Binding.h"
#include "JoltInterface.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <Jolt/Physics/Body/BodyInterface.h>
#include <Jolt/Physics/Collision/BroadPhase/BroadPhaseLayerInterfaceTable.h>
#include <Jolt/Physics/Collision/BroadPhase/ObjectVsBroadPhaseLayerFilterTable.h>
#include <Jolt/Physics/Collision/ObjectLayerPairFilterTable.h>

namespace tovarin::jolt_binding::detail {

namespace {

using namespace JPH;

// The engine's table keeps no count of object layers, which mapping a layer must check.
class CountedLayerTable final : public BroadPhaseLayerInterfaceTable {
public:
    CountedLayerTable(uint objectLayers, uint broadPhaseLayers)
        : BroadPhaseLayerInterfaceTable(objectLayers, broadPhaseLayers), m_objectLayers(objectLayers) {}
    [[nodiscard]] uint GetNumObjectLayers() const noexcept { return m_objectLayers; }

private:
    // Fixed at construction to the same count the base class sized its table with, so any object
    // layer below it is a valid index for MapObjectToBroadPhaseLayer.
    uint m_objectLayers;
};

// The entries that matter here are the name, the base class with its upcast, the destroy function,
// and the size and alignment of the native object. The destroy function and size must name the
// same type that the class's constructor places in the arena.
const ClassInfo kJoltSettings{"JoltSettings", nullptr, nullptr, &destroyArena<JoltSettings>, nullptr,
                              sizeof(JoltSettings), alignof(JoltSettings)};
// A world is not destroyed from inside its own step: the update would go on over freed memory.
void destroyWorld(EmbindRuntime& runtime, std::uint32_t address) {
    // The stepping check has to come before destroyArena and relies on runtimeError leaving the
    // function by throwing. Otherwise control would fall through and free the world in the middle
    // of its update.
    if (static_cast<const JoltInterface*>(runtime.arenaData(address))->stepping())
        runtimeError("Jolt.destroy: a JoltInterface cannot be destroyed while it steps (from a listener or "
                     "callback of its update)");
    destroyArena<JoltInterface>(runtime, address);
}
// Uses destroyWorld instead of the plain destroyArena, so that destroying a world goes through the
// stepping check first.
const ClassInfo kJoltInterface{"JoltInterface", nullptr, nullptr, &destroyWorld, nullptr,
                               sizeof(JoltInterface), alignof(JoltInterface)};
// Only a name, with no destroy function or size: the system is part of a JoltInterface and
// GetPhysicsSystem hands it out as Borrowed, so its lifetime ends with the world's.
const ClassInfo kPhysicsSystem{"PhysicsSystem"};
const ClassInfo kBodyInterface{"BodyInterface"};
const ClassInfo kBroadPhaseLayer{"BroadPhaseLayer", nullptr, nullptr, &destroyArena<BroadPhaseLayer>, nullptr,
                                 sizeof(BroadPhaseLayer), alignof(BroadPhaseLayer)};
const ClassInfo kBroadPhaseLayerInterface{"BroadPhaseLayerInterface"};
// Size, upcast and destroy function all name CountedLayerTable rather than the engine's table,
// because that is the type the constructor places. With the engine type's size, the arena block
// might not hold the extra count.
const ClassInfo kBroadPhaseLayerInterfaceTable{
    "BroadPhaseLayerInterfaceTable", &kBroadPhaseLayerInterface,
    &upcastObject<CountedLayerTable, BroadPhaseLayerInterface>, &destroyArena<CountedLayerTable>,
    nullptr, sizeof(CountedLayerTable), alignof(CountedLayerTable)};
// Constructible as the library's own filters, which let every pair collide.
const ClassInfo kObjectVsBroadPhaseLayerFilter{"ObjectVsBroadPhaseLayerFilter", nullptr, nullptr,
                                               &destroyArena<ObjectVsBroadPhaseLayerFilter>, nullptr,
                                               sizeof(ObjectVsBroadPhaseLayerFilter),
                                               alignof(ObjectVsBroadPhaseLayerFilter)};
// The base class and upcast let a table stand wherever the base filter is asked for, such as the
// mObjectVsBroadPhaseLayerFilter setting. The pointer is converted through the real C++ types
// instead of being reinterpreted.
const ClassInfo kObjectVsBroadPhaseLayerFilterTable{
    "ObjectVsBroadPhaseLayerFilterTable", &kObjectVsBroadPhaseLayerFilter,
    &upcastObject<ObjectVsBroadPhaseLayerFilterTable, ObjectVsBroadPhaseLayerFilter>,
    &destroyArena<ObjectVsBroadPhaseLayerFilterTable>, nullptr, sizeof(ObjectVsBroadPhaseLayerFilterTable),
    alignof(ObjectVsBroadPhaseLayerFilterTable)};
const ClassInfo kObjectLayerPairFilter{"ObjectLayerPairFilter", nullptr, nullptr, &destroyArena<ObjectLayerPairFilter>,
                                       nullptr, sizeof(ObjectLayerPairFilter), alignof(ObjectLayerPairFilter)};
const ClassInfo kObjectLayerPairFilterTable{
    "ObjectLayerPairFilterTable", &kObjectLayerPairFilter, &upcastObject<ObjectLayerPairFilterTable, ObjectLayerPairFilter>,
    &destroyArena<ObjectLayerPairFilterTable>, nullptr, sizeof(ObjectLayerPairFilterTable),
    alignof(ObjectLayerPairFilterTable)};

// Each value is taken from the engine's enumerator, so the script side follows the engine headers
// without a second copy of the numbers. EMotionType::Dynamic, for example, is 2 in the engine and
// becomes the number 2 under EMotionType_Dynamic.
void defineConstants(GeneratedState& state) {
    Realm& realm = state.runtime.realm();
    const std::pair<std::string_view, double> constants[] = {
        {"EMotionType_Static", double(EMotionType::Static)},
        {"EMotionType_Kinematic", double(EMotionType::Kinematic)},
        {"EMotionType_Dynamic", double(EMotionType::Dynamic)},
        {"EActivation_Activate", double(EActivation::Activate)},
        {"EActivation_DontActivate", double(EActivation::DontActivate)},
        {"EBodyType_RigidBody", double(EBodyType::RigidBody)},
        {"EBodyType_SoftBody", double(EBodyType::SoftBody)},
        {"ValidateResult_AcceptAllContactsForThisBodyPair", double(ValidateResult::AcceptAllContactsForThisBodyPair)},
        {"ValidateResult_AcceptContact", double(ValidateResult::AcceptContact)},
        {"ValidateResult_RejectContact", double(ValidateResult::RejectContact)},
        {"ValidateResult_RejectAllContactsForThisBodyPair", double(ValidateResult::RejectAllContactsForThisBodyPair)},
    };
    // The names go straight onto the module object in flat Enum_Value form, so there is no
    // separate object for each enumeration.
    for (const auto& [name, value] : constants)
        realm.defineDataProperty(state.module, name, NativeValue(value), {true, true, true});
}

} // namespace

// The order of the blocks matters: each stores its class ids in the registry, and later blocks
// copy those ids into their lambdas when they are built. Moving the settings above the filters,
// for instance, would capture ids not yet assigned. The lambdas hold plain references to the state
// and runtime, not the shared pointer, so the state must outlive the functions registered here.
void registerWorld(const std::shared_ptr<GeneratedState>& shared, Registry& r) {
    GeneratedState& state = *shared;
    EmbindRuntime& runtime = state.runtime;
    defineConstants(state);

    // Captures nothing, so the handlers below can copy it. They run after registerWorld has
    // returned, and capturing it by reference would leave them with a dangling local.
    const auto u32 = [](const CallFrame& f, std::size_t i) { return uint32Argument(f.argument(i)); };

    // ---- layers ----
    {
        ClassBuilder c(shared, kBroadPhaseLayer);
        r.broadPhaseLayer = c.id();
        // The id is copied into a local because the builder ends with this block, while the
        // lambdas that check their receiver against the id live on.
        const std::uint32_t id = c.id();
        c.constructors({{1, [&runtime, id, u32](const CallFrame& f) {
                             // The argument is converted before constructOwned is called, so a
                             // conversion that throws leaves no half-made object in the arena.
                             const auto value = static_cast<BroadPhaseLayer::Type>(u32(f, 0));
                             return NativeValue(runtime.constructOwned(id, [&](void* p) { new (p) BroadPhaseLayer(value); }));
                         }}});
        c.method("GetValue", 0, [&state, id](const CallFrame& f) {
            return NativeValue(double(receiver<BroadPhaseLayer>(state, f, id, "BroadPhaseLayer").GetValue()));
        });
        c.finish();
    }
    {
        ClassBuilder base(shared, kBroadPhaseLayerInterface);
        r.broadPhaseLayerInterface = base.id();
        const std::uint32_t id = base.id();
        // The engine method is virtual, so calling it through the base reference gives the count
        // of whichever implementation the object really is, including a table.
        base.method("GetNumBroadPhaseLayers", 0, [&state, id](const CallFrame& f) {
            return NativeValue(double(receiver<BroadPhaseLayerInterface>(state, f, id, "BroadPhaseLayerInterface").GetNumBroadPhaseLayers()));
        });
        base.finish();
        ClassBuilder c(shared, kBroadPhaseLayerInterfaceTable);
        r.broadPhaseLayerInterfaceTable = c.id();
        const std::uint32_t table = c.id();
        const std::uint32_t layerId = r.broadPhaseLayer;
        c.constructors({{2, [&runtime, table, u32](const CallFrame& f) {
                             const std::uint32_t objects = u32(f, 0), layers = u32(f, 1);
                             return NativeValue(runtime.constructOwned(
                                 table, [&](void* p) { new (p) CountedLayerTable(objects, layers); }));
                         }}});
        // Both arguments are resolved before either range check, and the table changes only once
        // both checks pass. With 2 object layers and 2 broad phase layers, (1, layer 1) is
        // accepted, while object layer 2 or a broad phase layer of value 2 raises a type error and
        // leaves the mapping as it was.
        c.method("MapObjectToBroadPhaseLayer", 2, [&state, table, layerId, u32](const CallFrame& f) {
            auto& self = receiver<CountedLayerTable>(state, f, table, "BroadPhaseLayerInterfaceTable");
            const std::uint32_t layer = u32(f, 0);
            const auto& bp = referenceArgument<BroadPhaseLayer>(state, f.argument(1), layerId, "inBroadPhaseLayer");
            // The engine indexes its table by the layer unchecked.
            if (layer >= self.GetNumObjectLayers())
                typeError("inObjectLayer is out of range");
            // The stored value later selects a broad phase layer inside the engine, so a bad one
            // is refused here, where the script can still see which call caused it.
            if (bp.GetValue() >= self.GetNumBroadPhaseLayers())
                typeError("inBroadPhaseLayer is out of range");
            // The engine takes the BroadPhaseLayer by value, so the script may destroy its
            // BroadPhaseLayer object once this call returns.
            self.MapObjectToBroadPhaseLayer(layer, bp);
            return NativeValue();
        });
        c.finish();
    }
    {
        ClassBuilder base(shared, kObjectLayerPairFilter);
        r.objectLayerPairFilter = base.id();
        {
            const std::uint32_t id = base.id();
            base.constructors({{0, [&runtime, id](const CallFrame&) {
                                    return NativeValue(runtime.constructOwned(id, [](void* p) { new (p) ObjectLayerPairFilter(); }));
                                }}});
        }
        const std::uint32_t id = base.id();
        // ShouldCollide is virtual: a plain filter answers true for every pair, while a table
        // reached through this method answers from its own enabled pairs.
        base.method("ShouldCollide", 2, [&state, id, u32](const CallFrame& f) {
            auto& self = receiver<ObjectLayerPairFilter>(state, f, id, "ObjectLayerPairFilter");
            return NativeValue(self.ShouldCollide(ObjectLayer(u32(f, 0)), ObjectLayer(u32(f, 1))));
        });
        base.finish();
        ClassBuilder c(shared, kObjectLayerPairFilterTable);
        r.objectLayerPairFilterTable = c.id();
        const std::uint32_t table = c.id();
        // A new table starts with every pair disabled, the opposite of the plain base filter.
        // Nothing collides until EnableCollision is called for the pairs that should.
        c.constructors({{1, [&runtime, table, u32](const CallFrame& f) {
                             const std::uint32_t layers = u32(f, 0);
                             return NativeValue(runtime.constructOwned(
                                 table, [&](void* p) { new (p) ObjectLayerPairFilterTable(layers); }));
                         }}});
        // Builds the handler for both EnableCollision and DisableCollision, so the two share one
        // range check. The flag is captured by value because the returned lambda outlives this
        // call.
        const auto pairCall = [&state, table, u32](bool enable) {
            return [&state, table, u32, enable](const CallFrame& f) {
                auto& self = receiver<ObjectLayerPairFilterTable>(state, f, table, "ObjectLayerPairFilterTable");
                const std::uint32_t a = u32(f, 0), b = u32(f, 1);
                // Both layers are checked because the engine computes a bit position from the
                // pair. With 2 layers, (0, 1) passes and (2, 0) is refused. The engine keeps one
                // bit for each unordered pair, so (0, 1) and (1, 0) change the same setting.
                if (a >= self.GetNumObjectLayers() || b >= self.GetNumObjectLayers())
                    typeError("object layer is out of range");
                enable ? self.EnableCollision(a, b) : self.DisableCollision(a, b);
                return NativeValue();
            };
        };
        c.method("EnableCollision", 2, pairCall(true));
        c.method("DisableCollision", 2, pairCall(false));
        c.method("GetNumObjectLayers", 0, [&state, table](const CallFrame& f) {
            return NativeValue(double(receiver<ObjectLayerPairFilterTable>(state, f, table, "ObjectLayerPairFilterTable").GetNumObjectLayers()));
        });
        c.finish();
    }
    {
        ClassBuilder base(shared, kObjectVsBroadPhaseLayerFilter);
        r.objectVsBroadPhaseLayerFilter = base.id();
        {
            const std::uint32_t id = base.id();
            base.constructors({{0, [&runtime, id](const CallFrame&) {
                                    return NativeValue(runtime.constructOwned(id, [](void* p) { new (p) ObjectVsBroadPhaseLayerFilter(); }));
                                }}});
        }
        base.finish();
        ClassBuilder c(shared, kObjectVsBroadPhaseLayerFilterTable);
        r.objectVsBroadPhaseLayerFilterTable = c.id();
        const std::uint32_t table = c.id();
        // These are the ids of the base classes, so the constructor accepts the tables as well as
        // other objects of those base classes.
        const std::uint32_t layersId = r.broadPhaseLayerInterface, pairsId = r.objectLayerPairFilter;
        // The engine fills this table during construction by asking the pair filter about every
        // pair of object layers and the layer interface where each one is mapped. It keeps no
        // reference to either, so all mapping and EnableCollision calls must come first; later
        // changes do not reach it. Suppose object layers 0 and 1 map to broad phase layers 0 and
        // 1, and pairs 0-1 and 1-1 are enabled: object layer 0 then tests only broad phase layer
        // 1, and object layer 1 tests both.
        c.constructors({{4, [&state, &runtime, table, layersId, pairsId, u32](const CallFrame& f) {
                             auto& layers = referenceArgument<BroadPhaseLayerInterface>(state, f.argument(0), layersId,
                                                                                       "inBroadPhaseLayerInterface");
                             const std::uint32_t numLayers = u32(f, 1);
                             auto& pairs = referenceArgument<ObjectLayerPairFilter>(state, f.argument(2), pairsId,
                                                                                   "inObjectLayerPairFilter");
                             const std::uint32_t numObjects = u32(f, 3);
                             return NativeValue(runtime.constructOwned(table, [&](void* p) {
                                 new (p) ObjectVsBroadPhaseLayerFilterTable(layers, numLayers, pairs, numObjects);
                             }));
                         }}});
        c.finish();
    }

    // ---- settings and the world ----
    {
        ClassBuilder c(shared, kJoltSettings);
        r.joltSettings = c.id();
        const std::uint32_t id = c.id();
        c.constructors({{0, [&runtime, id](const CallFrame&) {
                             return NativeValue(runtime.constructOwned(id, [](void* p) { new (p) JoltSettings(); }));
                         }}});
        // Makes a getter and setter from a pointer to member. This helper captures by reference
        // because it runs only inside this block; the inner lambdas copy the field and id because
        // they are called later.
        const auto number = [&](std::string_view name, std::uint32_t JoltSettings::*field) {
            c.attribute(
                name,
                [&state, id, field](const CallFrame& f) {
                    // A double holds every 32-bit unsigned value exactly, so reading a setting
                    // back loses nothing.
                    return NativeValue(double(receiver<JoltSettings>(state, f, id, "JoltSettings").*field));
                },
                [&state, id, field](const CallFrame& f) {
                    // The right side of an assignment is evaluated first, so the new value is
                    // converted before the receiver is resolved, and a failed conversion leaves
                    // the setting unchanged.
                    receiver<JoltSettings>(state, f, id, "JoltSettings").*field = uint32Argument(f.argument(0));
                    return NativeValue();
                });
        };
        number("mMaxBodies", &JoltSettings::mMaxBodies);
        number("mMaxBodyPairs", &JoltSettings::mMaxBodyPairs);
        number("mMaxContactConstraints", &JoltSettings::mMaxContactConstraints);
        number("mMaxWorkerThreads", &JoltSettings::mMaxWorkerThreads);
        // Like the helper above, but for pointer fields: the pointed-to type is deduced from the
        // field, so one helper serves the interface and both filters.
        const auto object = [&](std::string_view name, auto JoltSettings::*field, std::uint32_t classId) {
            using Pointer = std::remove_reference_t<decltype(std::declval<JoltSettings>().*field)>;
            using Target = std::remove_pointer_t<Pointer>;
            c.attribute(
                name,
                [&state, id, field, classId](const CallFrame& f) {
                    Target* target = receiver<JoltSettings>(state, f, id, "JoltSettings").*field;
                    // The wrapper is Borrowed and asks for the field's base class, since the
                    // settings only point at the object and do not record whether it was built as
                    // a table.
                    return NativeValue(state.runtime.wrapNative(classId, target, Ownership::Borrowed));
                },
                [&state, id, field, classId, name](const CallFrame& f) {
                    auto& self = receiver<JoltSettings>(state, f, id, "JoltSettings");
                    // Stores a bare pointer and takes no ownership here, so the assigned object
                    // must stay alive for as long as the settings may be read.
                    self.*field = objectArgument<Target>(state, f.argument(0), classId);
                    return NativeValue();
                });
        };
        object("mBroadPhaseLayerInterface", &JoltSettings::mBroadPhaseLayerInterface, r.broadPhaseLayerInterface);
        object("mObjectVsBroadPhaseLayerFilter", &JoltSettings::mObjectVsBroadPhaseLayerFilter, r.objectVsBroadPhaseLayerFilter);
        object("mObjectLayerPairFilter", &JoltSettings::mObjectLayerPairFilter, r.objectLayerPairFilter);
        c.finish();
    }
    {
        // The system and body interface are registered this early so that their ids exist when
        // later code copies them, as GetPhysicsSystem does below.
        ClassBuilder system(shared, kPhysicsSystem);
        r.physicsSystem = system.id();
        system.finish(); // members follow once bodies and queries are registered
        ClassBuilder bodies(shared, kBodyInterface);
        r.bodyInterface = bodies.id();
        bodies.finish();
    }
    {
        ClassBuilder c(shared, kJoltInterface);
        r.joltInterface = c.id();
        const std::uint32_t id = c.id(), settingsId = r.joltSettings;
        // The world is built from the settings as they stand at this call, so the layer interface
        // and filters have to be assigned beforehand.
        c.constructors({{1, [&state, &runtime, id, settingsId](const CallFrame& f) {
                             const auto& settings = referenceArgument<JoltSettings>(state, f.argument(0), settingsId, "inSettings");
                             const ValueHandle world =
                                 runtime.constructOwned(id, [&](void* p) { new (p) JoltInterface(settings); });
                             // The failure is held until the native constructor has returned and
                             // is raised here, so it does not unwind through the engine's own
                             // code.
                             runtime.rethrowCallbackFailure(); // a script layer interface that failed
                             return NativeValue(world);
                         }}});
        c.method("Step", 2, [&state, id](const CallFrame& f) {
            auto& self = receiver<JoltInterface>(state, f, id, "JoltInterface");
            const float delta = static_cast<float>(f.argument(0).toNumber());
            const int steps = static_cast<int>(uint32Argument(f.argument(1)));
            // Before the step's count, which reads the world under the locks the running update holds.
            if (self.stepping())
                runtimeError(
                    "JoltInterface.Step cannot be called while the same world steps (from a listener or "
                    "callback of its update)");
            {
                // Both guards end with this inner block, in reverse order: the work scope closes
                // first, then the count. They are therefore finished before a pending script
                // failure is raised below.
                ScopedWorldStep counted(&self.system());
                const ScopedJoltWork work;
                try {
                    // If the step is abandoned, forget must run before the exception leaves the
                    // block, because unwinding destroys the counting guard, which would otherwise
                    // read the world. The same exception is then passed on, and the callback check
                    // after the block is skipped.
                    self.step(delta, steps);
                } catch (const WorldStepAbandoned&) {
                    counted.forget(); // the world is still stepping: its counts are not ours to read
                    throw;
                }
            }
            // A script listener that failed during the step let the engine finish first.
            state.runtime.rethrowCallbackFailure();
            return NativeValue();
        });
        const std::uint32_t systemId = r.physicsSystem;
        c.method("GetPhysicsSystem", 0, [&state, id, systemId](const CallFrame& f) {
            auto& self = receiver<JoltInterface>(state, f, id, "JoltInterface");
            // The system belongs to the JoltInterface, so the wrapper must not be used once that
            // world has been destroyed.
            return NativeValue(state.runtime.wrapNative(systemId, &self.system(), Ownership::Borrowed));
        });
        // Shared by the three accessors below. The reader is captured by value because the
        // temporary lambda passed in is gone by the time a script calls the method.
        const auto getter = [&](std::string_view name, std::uint32_t classId, auto read) {
            c.method(name, 0, [&state, id, classId, read](const CallFrame& f) {
                auto& self = receiver<JoltInterface>(state, f, id, "JoltInterface");
                return NativeValue(state.runtime.wrapNative(classId, read(self), Ownership::Borrowed));
            });
        };
        getter("GetObjectLayerPairFilter", r.objectLayerPairFilter, [](JoltInterface& j) { return j.objectLayerPairFilter(); });
        getter("GetBroadPhaseLayerInterface", r.broadPhaseLayerInterface, [](JoltInterface& j) { return j.broadPhaseLayerInterface(); });
        getter("GetObjectVsBroadPhaseLayerFilter", r.objectVsBroadPhaseLayerFilter,
               [](JoltInterface& j) { return j.objectVsBroadPhaseLayerFilter(); });
        // Ignores the receiver: the figure covers the whole arena the runtime allocates from, not
        // the share of one world.
        c.method("sGetTotalMemory", 0, [&state](const CallFrame&) {
            return NativeValue(double(state.runtime.arena().totalBytes()));
        });
        // Total minus used, so an arena of 64 MB with 24 MB in use reports 40 MB. This is a sum of
        // unused bytes and does not promise that a single block of that size can be allocated.
        c.method("sGetFreeMemory", 0, [&state](const CallFrame&) {
            return NativeValue(double(state.runtime.arena().totalBytes() - state.runtime.arena().bytesInUse()));
        });
        c.finish();
    }
}

} // namespace tovarin::jolt_binding::detail
