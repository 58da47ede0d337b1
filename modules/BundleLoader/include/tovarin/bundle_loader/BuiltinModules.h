#pragma once

// The host's built-in modules (native providers of packages such as the
// physics and navigation packages) and how a bundle's dependencies select them.
// Registries and selections are immutable after construction; const operations
// from any thread. A registration's factory runs on the owner thread of the
// realm it builds exports for.

#include "os/Expected.h"
#include "tovarin/bundle_loader/DependencyIdentities.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::bundle_loader {

struct BuiltinModuleRegistration {
    std::string name; // the npm package name
    std::string version;
    std::string integrity;
    std::string providerId;          // stable provider id
    std::string guestAbiFingerprint; // 64 lowercase hexadecimal digits
    std::function<js_runtime::ValueHandle(js_runtime::Realm&)> factory;
};

class BuiltinModuleSelection {
public:
    BuiltinModuleSelection() = default;
    explicit BuiltinModuleSelection(std::vector<BuiltinModuleRegistration> entries) : m_entries(std::move(entries)) {}

    [[nodiscard]] bool empty() const noexcept { return m_entries.empty(); }
    [[nodiscard]] std::span<const BuiltinModuleRegistration> entries() const noexcept { return m_entries; }
    // SHA-256 over the identity and every selected registration; std::invalid_argument for an
    // empty identity.
    [[nodiscard]] std::string bootstrapBindingAbiFingerprint(std::string_view identity) const;

private:
    std::vector<BuiltinModuleRegistration> m_entries; // sorted by name
};

enum class BuiltinModuleCompatibilityErrorCode : std::int32_t {
    missingProvider = 0,
    providerMismatch = 1,
    versionMismatch = 2,
    integrityMismatch = 3,
    abiMismatch = 4,
};

struct BuiltinModuleCompatibilityError {
    BuiltinModuleCompatibilityErrorCode code = BuiltinModuleCompatibilityErrorCode::missingProvider;
    std::string package;
    std::string message;
};

class BuiltinModuleRegistry {
public:
    // Validates and sorts; std::invalid_argument for an incomplete or ambiguous set.
    explicit BuiltinModuleRegistry(std::vector<BuiltinModuleRegistration> registrations = {});

    [[nodiscard]] std::span<const BuiltinModuleRegistration> entries() const noexcept { return m_registrations; }
    [[nodiscard]] os::Expected<BuiltinModuleSelection, BuiltinModuleCompatibilityError>
    select(std::span<const BuiltinDependency> dependencies) const;

private:
    std::vector<BuiltinModuleRegistration> m_registrations; // sorted by name
};

[[nodiscard]] std::string unselectedBuiltinProviderMessage(std::string_view providerId);

} // namespace tovarin::bundle_loader
