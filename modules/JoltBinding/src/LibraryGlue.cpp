// Members of the package whose library counterpart the generated table cannot call as declared:
// written here, over the classes the table registered.

#include "Binding.h"
#include "ClassIndex.h"
#include "JoltHeaders.h"
#include "MemoryReferenceChecks.h"
#include "SurfaceTable.h"
#include "ThunkSupport.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <Jolt/Physics/Collision/BroadPhase/BroadPhase.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tovarin::jolt_binding::detail {

namespace {

// The runtime class of a table class that has no library type.
std::uint32_t tableClassNamed(const GeneratedState& state, std::string_view name) {
    for (int i = 0; i < kSurfaceClassCount; ++i)
        if (name == kSurfaceClasses[i].name)
            return state.tableClassIds[static_cast<std::size_t>(i)];
    throw std::logic_error("Jolt registration table has no class " + std::string(name));
}

// A memory reference argument as its typed pointer; null for undefined or null.
template <typename T> T* memoryReference(GeneratedState& state, ValueView value, std::uint32_t classId) {
    const ValueKind kind = value.kind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null)
        return nullptr;
    return static_cast<T*>(state.runtime.nativePointer(value, classId));
}

// The handle a prepare gave. The library reads it for any bodies at all: null is refused then,
// where the package's build would crash.
void* addStateArgument(GeneratedState& state, ValueView value, std::uint32_t classId, int count) {
    void* handle = objectArgument<void>(state, value, classId);
    if (handle == nullptr && count > 0)
        typeError("inAddState cannot be null");
    return handle;
}

} // namespace

void registerLibraryGlue(const std::shared_ptr<GeneratedState>& shared) {
    GeneratedState* state = shared.get();
    const auto classId = [&]<typename T>() { return state->tableClassIds[thunks::classIndexOf<T>]; };
    {
        // The library takes the joint's name as a string_view, which the script's string object
        // converts to only through its own string.
        const std::uint32_t skeleton = classId.operator()<JPH::Skeleton>(), text = classId.operator()<JPH::String>();
        ClassBuilder c = ClassBuilder::extend(shared, skeleton);
        c.method("AddJoint", 2, [state, skeleton, text](const CallFrame& f) {
            auto& self = receiver<JPH::Skeleton>(*state, f, skeleton, "Skeleton");
            const JPH::String& name = referenceArgument<JPH::String>(*state, f.argument(0), text, "inName");
            const double parent = numberArgument(f.argument(1));
            const ScopedJoltWork work;
            return NativeValue(double(self.AddJoint(std::string_view(name), static_cast<int>(parent))));
        });
    }
    {
        // The library drives to one pose; the package's form with a previous pose and a time
        // step is newer than it.
        const std::uint32_t ragdoll = classId.operator()<JPH::Ragdoll>(), pose = classId.operator()<JPH::SkeletonPose>();
        ClassBuilder c = ClassBuilder::extend(shared, ragdoll);
        c.method("DriveToPoseUsingMotors",
                 std::vector<Overload>{
                     {1, [state, ragdoll, pose](const CallFrame& f) {
                          auto& self = receiver<JPH::Ragdoll>(*state, f, ragdoll, "Ragdoll");
                          const auto& target = referenceArgument<JPH::SkeletonPose>(*state, f.argument(0), pose, "inPose");
                          const ScopedJoltWork work;
                          self.DriveToPoseUsingMotors(target);
                          return NativeValue();
                      }},
                     {3, [](const CallFrame&) -> NativeValue {
                          typeError("Ragdoll.DriveToPoseUsingMotors with a previous pose and a time step is not "
                                    "available in this runtime");
                      }}});
    }
    {
        // The library's add state is an untyped handle: script holds it as the package's
        // BodyInterface_AddState, a wrapper of that very pointer.
        const std::uint32_t bodies = classId.operator()<JPH::BodyInterface>();
        const std::uint32_t addState = tableClassNamed(*state, "BodyInterface_AddState");
        const std::uint32_t ids = tableClassNamed(*state, "BodyIDMemRef");
        const auto checked = [state, bodies](std::string_view member) {
            return memoryReferenceCheck(*state, "BodyInterface", member, bodies);
        };
        ClassBuilder c = ClassBuilder::extend(shared, bodies);
        c.method("AddBodiesPrepare", 2, [state, bodies, addState, ids, check = checked("AddBodiesPrepare")](const CallFrame& f) {
            auto& self = receiver<JPH::BodyInterface>(*state, f, bodies, "BodyInterface");
            check(f);
            JPH::BodyID* list = memoryReference<JPH::BodyID>(*state, f.argument(0), ids);
            const int count = static_cast<int>(numberArgument(f.argument(1)));
            JPH::BodyInterface::AddState handle;
            {
                const ScopedJoltWork work;
                handle = self.AddBodiesPrepare(list, count);
            }
            return NativeValue(state->runtime.wrapNative(addState, handle, Ownership::Borrowed));
        });
        c.method("AddBodiesFinalize", 4, [state, bodies, addState, ids, check = checked("AddBodiesFinalize")](const CallFrame& f) {
            auto& self = receiver<JPH::BodyInterface>(*state, f, bodies, "BodyInterface");
            check(f);
            JPH::BodyID* list = memoryReference<JPH::BodyID>(*state, f.argument(0), ids);
            const int count = static_cast<int>(numberArgument(f.argument(1)));
            void* handle = addStateArgument(*state, f.argument(2), addState, count);
            const auto activation = static_cast<JPH::EActivation>(uint32Argument(f.argument(3)));
            const ScopedJoltWork work;
            self.AddBodiesFinalize(list, count, handle, activation);
            return NativeValue();
        });
        c.method("AddBodiesAbort", 3, [state, bodies, addState, ids, check = checked("AddBodiesAbort")](const CallFrame& f) {
            auto& self = receiver<JPH::BodyInterface>(*state, f, bodies, "BodyInterface");
            check(f);
            JPH::BodyID* list = memoryReference<JPH::BodyID>(*state, f.argument(0), ids);
            const int count = static_cast<int>(numberArgument(f.argument(1)));
            void* handle = addStateArgument(*state, f.argument(2), addState, count);
            const ScopedJoltWork work;
            self.AddBodiesAbort(list, count, handle);
            return NativeValue();
        });
    }
    {
        // The library keeps the bounds on the broad phase itself, which every query object a
        // script reaches is.
        const std::uint32_t query = classId.operator()<JPH::BroadPhaseQuery>(), box = classId.operator()<JPH::AABox>();
        const std::uint32_t slot = state->runtime.addReturnSlot();
        ClassBuilder c = ClassBuilder::extend(shared, query);
        c.method("GetBounds", 0, [state, query, box, slot](const CallFrame& f) {
            auto& self = receiver<JPH::BroadPhaseQuery>(*state, f, query, "BroadPhaseQuery");
            const auto* broadPhase = dynamic_cast<const JPH::BroadPhase*>(&self);
            if (broadPhase == nullptr)
                typeError("BroadPhaseQuery.GetBounds needs a physics system's broad phase");
            JPH::AABox bounds;
            {
                const ScopedJoltWork work;
                bounds = broadPhase->GetBounds();
            }
            return NativeValue(state->runtime.storeReturnSlot(
                slot, box, [&](void* p) { new (p) JPH::AABox(bounds); },
                [&](void* p) { *static_cast<JPH::AABox*>(p) = bounds; }));
        });
    }
    // Not finished: the table made the constructors.
}

} // namespace tovarin::jolt_binding::detail
