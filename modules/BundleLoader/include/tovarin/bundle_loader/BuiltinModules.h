#pragma once

// The host's built-in modules (native providers of packages such as the
// physics and navigation packages) and how a bundle's dependencies select them.
// Immutable after construction; const operations from any thread.

#include "os/Expected.h"
#include "tovarin/bundle_loader/DependencyIdentities.h"

#include <span>
#include <string>
#include <vector>

namespace tovarin::bundle_loader {

struct BuiltinModuleRegistration {
    std::string name; // package name
    std::string version;
    std::string integrity;
    std::string providerId;
    std::string guestAbiFingerprint; // the provider's ABI; empty when it declares none
};

struct BuiltinModuleSelection {
    std::vector<BuiltinModuleRegistration> modules; // one per dependency, in manifest order
};

struct BuiltinModuleCompatibilityError {
    std::string message;
};

class BuiltinModuleRegistry {
public:
    explicit BuiltinModuleRegistry(std::vector<BuiltinModuleRegistration> registrations = {});

    [[nodiscard]] os::Expected<BuiltinModuleSelection, BuiltinModuleCompatibilityError>
    select(std::span<const BuiltinDependency> dependencies) const;

private:
    std::vector<BuiltinModuleRegistration> m_registrations;
};

} // namespace tovarin::bundle_loader
