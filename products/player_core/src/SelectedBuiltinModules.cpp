#include "tovarin/player_core/SelectedBuiltinModules.h"

#include "tovarin/jolt_binding/JoltBindingHostModule.h"

#include <vector>

namespace tovarin::player_core {

// The packages this build serves natively: physics. A bundle that declares any other built-in
// package (navigation is not served yet) is refused at install.
std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> selectedBuiltinModuleRegistry() {
    static const std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> registry =
        std::make_shared<const bundle_loader::BuiltinModuleRegistry>(
            std::vector<bundle_loader::BuiltinModuleRegistration>{jolt_binding::joltBuiltinRegistration()});
    return registry;
}

bundle_loader::BundleGraphKind selectedBundleGraphKind() { return bundle_loader::BundleGraphKind::inProcess; }

} // namespace tovarin::player_core
