/*
 * Assembles the native providers that the product needs and the host modules that go into a realm.
 * A registry is built from a list of registrations and then checked against the required ids, so
 * an incomplete set ends in an exception and is never handed out. Host modules are picked
 * separately, from the selection made for a realm.
 */
#include "tovarin/game_host/NativeProviderRegistry.h"

#include "tovarin/asset_decoders/AssetDecodersHostModule.h"

#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "tovarin/recast_binding/RecastBinding.h"

#include <algorithm>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>

namespace tovarin::game_host {

// Collects every missing id before throwing, so one failure names them all, as in: missing
// providers 'a', 'b'. Only absence is checked here; extra entries and repeated ids pass.
void requireFullNativeProviderSet(const bundle_loader::BuiltinModuleRegistry& registry) {
    std::vector<std::string_view> missing;
    for (const std::string_view id : kNativeProviderIds) {
        bool found = false;
        for (const bundle_loader::BuiltinModuleRegistration& entry : registry.entries()) {
            found = found || entry.providerId == id;
        }
        if (!found) {
            missing.push_back(id);
        }
    }
    if (missing.empty()) {
        return;
    }
    std::string message = "Product native-provider set is incomplete: ";
    message += missing.size() == 1 ? "missing provider " : "missing providers ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i != 0) {
            message += ", ";
        }
        message += '\'';
        message += missing[i];
        message += '\'';
    }
    throw std::runtime_error(message);
}

std::shared_ptr<const bundle_loader::BuiltinModuleRegistry>
makeNativeProviderRegistry(std::vector<bundle_loader::BuiltinModuleRegistration> registrations) {
    auto registry = std::make_shared<const bundle_loader::BuiltinModuleRegistry>(std::move(registrations));
    requireFullNativeProviderSet(*registry);
    // Prints the first two required ids, not the registered entries, so a longer id list needs a
    // change here too.
    spdlog::info("Product native-provider set ready | providers={},{}", kNativeProviderIds[0],
                 kNativeProviderIds[1]);
    return registry;
}

std::shared_ptr<const bundle_loader::BuiltinModuleRegistry> makeProductNativeProviderRegistry() {
    // Physics first, then navigation.
    std::vector<bundle_loader::BuiltinModuleRegistration> registrations;
    registrations.push_back(jolt_binding::joltBuiltinRegistration());
    registrations.push_back(recast_binding::recastBuiltinRegistration());
    return makeNativeProviderRegistry(std::move(registrations));
}

std::vector<std::shared_ptr<const js_runtime::HostModule>>
makeProductNativeProviderHostModules(bundle_loader::BuiltinModuleSelection selection) {
    std::vector<std::shared_ptr<const js_runtime::HostModule>> modules;
    // The physics surface costs a realm tens of milliseconds and its heap: only its importers get it.
    const auto entries = selection.entries();
    if (std::any_of(entries.begin(), entries.end(),
                    [](const bundle_loader::BuiltinModuleRegistration& entry) {
                        return entry.name == jolt_binding::JoltBindingHostModule::ModuleName;
                    })) {
        modules.push_back(std::make_shared<jolt_binding::JoltBindingHostModule>());
    }
    // This module and the next are added whatever the selection holds.
    modules.push_back(std::make_shared<asset_decoders::AssetDecodersHostModule>());
    modules.push_back(std::make_shared<bundle_loader::BuiltinModulesHostModule>(std::move(selection)));
    return modules;
}

} // namespace tovarin::game_host
