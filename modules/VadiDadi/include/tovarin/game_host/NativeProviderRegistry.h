#pragma once

// The product's natively served engine packages: the registry a session selects a bundle's
// built-in modules from, the check that refuses an incomplete set, and the host modules a realm
// needs to serve what a bundle selected.

#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/js_runtime/HostModule.h"

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace tovarin::game_host {

// Every product registry serves these providers, in this order.
inline constexpr std::array<std::string_view, 2> kNativeProviderIds{"jolt-physics", "recast-navigation"};

// Throws std::runtime_error naming every expected provider the registry lacks.
void requireFullNativeProviderSet(const bundle_loader::BuiltinModuleRegistry& registry);

// The registry of `registrations` (the physics registration, then the navigation one), checked to
// be complete; logs the provider set. Throws what the registry or the check throws.
[[nodiscard]] std::shared_ptr<const bundle_loader::BuiltinModuleRegistry>
makeNativeProviderRegistry(std::vector<bundle_loader::BuiltinModuleRegistration> registrations);

// The product's registry: the registrations the physics and navigation bindings supply, checked
// to be complete. Throws the check's std::runtime_error while a binding supplies none.
// FIXME: The navigation binding registers no package yet, so this refuses naming it.
[[nodiscard]] std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> makeProductNativeProviderRegistry();

// The host modules that serve `selection` in a realm: the physics module first, then the asset
// decoders, the built-in modules module last.
[[nodiscard]] std::vector<std::shared_ptr<const js_runtime::HostModule>>
makeProductNativeProviderHostModules(bundle_loader::BuiltinModuleSelection selection);

} // namespace tovarin::game_host
