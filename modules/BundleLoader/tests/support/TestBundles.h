#pragma once

// A generator of valid bundles of every manifest form, for the tests and the
// benchmark. A TestBundle is edited as data (manifest JSON and file bytes) and
// written to a directory; its provenance is derived from the manifest at
// write time, with an identity computed independently of the installer.

#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tovarin::bundle_loader::testing {

enum class BundleForm { profile2, profile3, profile4, graph };

inline constexpr BundleForm kAllForms[] = {BundleForm::profile2, BundleForm::profile3, BundleForm::profile4,
                                           BundleForm::graph};

[[nodiscard]] const char* formName(BundleForm form);

class TestBundle {
public:
    [[nodiscard]] static TestBundle make(BundleForm form);

    // A descriptor object for `bytes` at `path`.
    [[nodiscard]] static nlohmann::json descriptor(const std::string& path, const std::string& bytes,
                                                   const std::string& mime, const std::string& role);
    // Adds a file and its descriptor to "assets", keeping the list sorted.
    void addAsset(const std::string& path, const std::string& bytes, const std::string& mime,
                  const std::string& role);
    // Replaces a file's bytes and updates every descriptor of it.
    void setFile(const std::string& path, const std::string& bytes);

    [[nodiscard]] std::string manifestText() const;
    [[nodiscard]] nlohmann::json provenance() const;
    // SHA-256 over the framed stream, built here without the installer.
    [[nodiscard]] std::string identity() const;
    void write(const std::filesystem::path& directory) const;

    BundleForm form;
    nlohmann::json manifest;
    std::map<std::string, std::string> files;    // content files by logical path
    std::optional<std::string> manifestOverride; // exact game.json bytes
    std::optional<nlohmann::json> provenanceOverride;
};

// The registry that satisfies the generated in-process dependencies.
[[nodiscard]] std::shared_ptr<const BuiltinModuleRegistry> testRegistry();
// The player's seven schema files, store root, registry and graph kind.
[[nodiscard]] BundleInstallerOptions testInstallerOptions(const std::filesystem::path& storeRoot,
                                                          BundleGraphKind kind = BundleGraphKind::inProcess);
[[nodiscard]] std::filesystem::path playerSchemaFolder();

// A fresh directory removed with its contents on destruction.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

} // namespace tovarin::bundle_loader::testing
