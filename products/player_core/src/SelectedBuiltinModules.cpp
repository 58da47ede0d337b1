#include "tovarin/player_core/SelectedBuiltinModules.h"

#include <vector>

namespace tovarin::player_core {

// FIXME: The physics and navigation bindings do not register their packages yet, so the registry
// is empty and a bundle that declares a built-in dependency is refused at install.
std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> selectedBuiltinModuleRegistry() {
    static const std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> registry =
        std::make_shared<const bundle_loader::BuiltinModuleRegistry>(std::vector<bundle_loader::BuiltinModuleRegistration>{});
    return registry;
}

bundle_loader::BundleGraphKind selectedBundleGraphKind() { return bundle_loader::BundleGraphKind::inProcess; }

} // namespace tovarin::player_core
