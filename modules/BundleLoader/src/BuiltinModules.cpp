#include "tovarin/bundle_loader/BuiltinModules.h"

namespace tovarin::bundle_loader {

BuiltinModuleRegistry::BuiltinModuleRegistry(std::vector<BuiltinModuleRegistration> registrations)
    : m_registrations(std::move(registrations)) {}

os::Expected<BuiltinModuleSelection, BuiltinModuleCompatibilityError>
BuiltinModuleRegistry::select(std::span<const BuiltinDependency> dependencies) const {
    const auto refuse = [](std::string message) {
        return os::Unexpected(BuiltinModuleCompatibilityError{std::move(message)});
    };
    BuiltinModuleSelection selection;
    for (const auto& dependency : dependencies) {
        const BuiltinModuleRegistration* provider = nullptr;
        for (const auto& registration : m_registrations) {
            if (registration.name == dependency.name) {
                provider = &registration;
                break;
            }
        }
        if (provider == nullptr)
            return refuse("Host has no built-in provider for " + dependency.name);
        if (provider->providerId != dependency.providerId) {
            return refuse("Host provider '" + provider->providerId + "' does not implement '" +
                          dependency.providerId + "' for " + dependency.name);
        }
        if (provider->version != dependency.version) {
            return refuse("Built-in version mismatch for " + dependency.name + " (host " + provider->version +
                          ", bundle " + dependency.version + ")");
        }
        if (provider->integrity != dependency.integrity)
            return refuse("Built-in integrity mismatch for " + dependency.name);
        if (!dependency.guestAbiFingerprint.empty() &&
            dependency.guestAbiFingerprint != provider->guestAbiFingerprint) {
            return refuse("Bundle was built against provider ABI " + dependency.guestAbiFingerprint +
                          " but the host provides " +
                          (provider->guestAbiFingerprint.empty() ? std::string("none")
                                                                 : provider->guestAbiFingerprint) +
                          " for " + dependency.name);
        }
        selection.modules.push_back(*provider);
    }
    return selection;
}

} // namespace tovarin::bundle_loader
