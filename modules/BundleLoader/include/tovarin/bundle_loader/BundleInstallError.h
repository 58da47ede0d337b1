#pragma once

// The one error vocabulary of the bundle installer. Code 0 marks a failure as
// transient (worth trying again later); every other code is final.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovarin::bundle_loader {

enum class BundleInstallErrorCode : std::int32_t {
    ioFailure = 0,
    invalidJson = 1,
    manifestSchema = 2,
    provenanceSchema = 3,
    invalidPath = 4,
    duplicatePath = 5,
    pathCollision = 6,
    missingFile = 7,
    unlistedFile = 8,
    notRegularFile = 9,
    builtinDependency = 10,
    sizeMismatch = 11,
    digestMismatch = 12,
    invalidManifest = 13,
    invalidSourceMap = 14,
    invalidWasm = 15,
    provenanceMismatch = 16,
    identityMismatch = 17,
    invalidDestination = 18,
    storeFailure = 19,
};

struct BundleInstallError {
    BundleInstallErrorCode code = BundleInstallErrorCode::ioFailure;
    std::filesystem::path path;
    std::string message;
};

// True only for code 0: the failure may pass when the operation is repeated.
[[nodiscard]] constexpr bool isTransient(BundleInstallErrorCode code) noexcept {
    return code == BundleInstallErrorCode::ioFailure;
}

// The enumerator's name ("ioFailure", ...), for logs and test output.
[[nodiscard]] std::string_view bundleInstallErrorCodeName(BundleInstallErrorCode code) noexcept;

} // namespace tovarin::bundle_loader
