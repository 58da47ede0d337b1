#pragma once

// Host-provided packages a game depends on: built-in dependencies (one host
// provider each) and dependency identities (package groups the bundle's build
// resolved against, which must equal the runtime's compiled-in authority).

#include "os/Expected.h"

#include <string>
#include <string_view>

namespace tovarin::bundle_loader {

struct BuiltinDependency {
    std::string name;
    std::string version;
    std::string integrity;
    std::string providerId;
    std::string guestAbiFingerprint; // empty when not declared
};

struct BundleDependencyPackageIdentity {
    std::string name;
    std::string version;
    std::string integrity;
};

// Success, or the first disagreement with the authority as an English text.
[[nodiscard]] os::Expected<void, std::string> validateCanonicalDependencyIdentities(std::string_view text);

namespace detail {
// The authority: compact strict JSON, members in byte order of their names.
extern const std::string_view CanonicalDependencyIdentitiesJson;
} // namespace detail

} // namespace tovarin::bundle_loader
