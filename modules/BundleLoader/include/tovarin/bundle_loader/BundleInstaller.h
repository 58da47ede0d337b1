#pragma once

// The only gateway to the content-addressed bundle store:
//   <storeRoot>/bundles/<identity>   one installed bundle (64 lowercase hex digits)
//   <storeRoot>/bundles/.staging     installs in progress
// An installer is immutable after construction and keeps no state between
// calls; each thread uses an installer of its own built from the same options.
// Installers (threads or processes) meet only through the file system: private
// staging directories and one atomic rename per publication.

#include "os/Expected.h"
#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/bundle_loader/BundleInstallError.h"
#include "tovarin/bundle_loader/GameManifest.h"
#include "tovarin/bundle_loader/InstalledBundle.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

namespace tovarin::bundle_loader {

struct BundleInstallerOptions {
    std::filesystem::path storeRoot;
    std::filesystem::path gameSchemaPath;
    std::filesystem::path gameV4SchemaPath;
    std::filesystem::path gameProfile4SchemaPath;
    std::filesystem::path gameV5SchemaPath;
    std::filesystem::path provenanceSchemaPath;
    std::filesystem::path provenanceV2SchemaPath;
    std::filesystem::path provenanceV3SchemaPath;
    std::shared_ptr<const BuiltinModuleRegistry> builtinModules;
    BundleGraphKind graphKind = BundleGraphKind::inProcess;
    // An invalid entry already under the source's identity (a removal cut short) is moved aside and
    // the verified source published in its place, instead of refusing the install. For callers
    // whose sources are their own (the player's staged content).
    bool replaceInvalidDestination = false;
};

// The seven schema files of the player's resources/vor-uzaduzov-urezode/schemas folder.
[[nodiscard]] BundleInstallerOptions playerSchemaOptions(const std::filesystem::path& schemaFolder);

enum class BundleInstallSource : std::int32_t {
    copy = 0,
    // Read-only source files, hard-linked into the store where possible.
    shared = 1,
};

enum class BundleInstallDisposition : std::int32_t {
    published = 0,
    alreadyInstalled = 1,
};

struct BundleInstallResult {
    std::shared_ptr<const InstalledBundle> bundle;
    BundleInstallDisposition disposition = BundleInstallDisposition::published;
};

class BundleInstaller {
public:
    // Throws std::invalid_argument when a required path is empty or a schema
    // cannot be read, parsed or compiled.
    explicit BundleInstaller(BundleInstallerOptions options);
    ~BundleInstaller();
    BundleInstaller(BundleInstaller&&) noexcept;
    BundleInstaller& operator=(BundleInstaller&&) noexcept;
    BundleInstaller(const BundleInstaller&) = delete;
    BundleInstaller& operator=(const BundleInstaller&) = delete;

    [[nodiscard]] os::Expected<BundleInstallResult, BundleInstallError>
    install(const std::filesystem::path& directory, BundleInstallSource source) const;
    // The same, ending with an ioFailure "Bundle installation was cancelled" soon after a stop is
    // requested (checked between the blocks of hashing and copying).
    [[nodiscard]] os::Expected<BundleInstallResult, BundleInstallError>
    install(const std::filesystem::path& directory, BundleInstallSource source, std::stop_token stop) const;
    [[nodiscard]] os::Expected<std::shared_ptr<const InstalledBundle>, BundleInstallError>
    load(std::string_view identity) const;
    [[nodiscard]] os::Expected<GameManifest, BundleInstallError>
    peekManifest(const std::filesystem::path& directory) const;
    [[nodiscard]] os::Expected<bool, BundleInstallError> uninstall(std::string_view identity) const;
    [[nodiscard]] std::filesystem::path installedPath(std::string_view identity) const;
    // Removes what the installs and uninstalls of ended processes left in the staging area; the
    // number of trees removed.
    std::size_t removeAbandonedStaging() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tovarin::bundle_loader
