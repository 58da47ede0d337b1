#include "tovarin/player_core/SelectedBuiltinModules.h"

#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "tovarin/recast_binding/RecastBinding.h"

#include <vector>

namespace tovarin::player_core {

// The packages this build serves natively: physics and navigation. A bundle that declares any other
// built-in package is refused at install.
std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> selectedBuiltinModuleRegistry() {
    static const std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> registry =
        std::make_shared<const bundle_loader::BuiltinModuleRegistry>(
            std::vector<bundle_loader::BuiltinModuleRegistration>{jolt_binding::joltBuiltinRegistration(),
                                                                   recast_binding::recastBuiltinRegistration()});
    return registry;
}

bundle_loader::BundleGraphKind selectedBundleGraphKind() { return bundle_loader::BundleGraphKind::inProcess; }

} // namespace tovarin::player_core
