// Members of the package whose library counterpart the generated table cannot call as declared:
// written here, over the classes the table registered.

#include "Binding.h"
#include "ClassIndex.h"
#include "JoltHeaders.h"
#include "ThunkSupport.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <string_view>

namespace tovarin::jolt_binding::detail {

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
    // Not finished: the table made the constructors.
}

} // namespace tovarin::jolt_binding::detail
