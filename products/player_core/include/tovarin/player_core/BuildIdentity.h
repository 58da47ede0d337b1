#pragma once

// What the runtime root's marker files say about this installation: a development run leaves
// ".tovarin-run-state.json", a release installation carries "release-identity.json". The shell reads
// them once during construction to describe itself (distribution, version, build id) and to fill the
// provenance of a manual session trace. Every failure degrades to empty strings or false flags.

#include "tovarin/player_core/ProductRuntimePolicy.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

struct DesktopReportIdentity {
    // "build_id", or "git_head" when that is empty; empty without a document.
    std::string buildId;
    // "dev" for a development run; the release's "version" when not empty; otherwise empty.
    std::string version;
    // The release's "bundle_id"; empty otherwise.
    std::string bundleId;
    bool developmentRun = false;
    bool releaseInstall = false;

    friend bool operator==(const DesktopReportIdentity&, const DesktopReportIdentity&) = default;
};

// Where a manual session trace says it came from.
struct ManualSessionTraceProvenance {
    std::string product;
    std::string runtime;
    std::string runtimeRoot;
    std::string bundleArtifactIdentity;
    std::string hostBuildInfo;
    std::string hostBuildId;
    std::string hostBinarySha256;
    std::string hostGitRevision;

    friend bool operator==(const ManualSessionTraceProvenance&,
                           const ManualSessionTraceProvenance&) = default;
};

// The file's JSON object; empty when it cannot be opened, is not valid JSON (comments not allowed) or
// is not an object. Never throws for bad content.
[[nodiscard]] std::optional<nlohmann::json> readTraceProvenanceJson(const std::filesystem::path& path);

// The run-state document, or the release identity when there is no usable run-state document.
[[nodiscard]] std::optional<nlohmann::json> hostBuildIdentityJson(const std::filesystem::path& runtimeRoot);

// The string under `key`; empty when `json` is not an object or the value is missing or not a string.
[[nodiscard]] std::string optionalJsonString(const nlohmann::json& json, std::string_view key);

[[nodiscard]] DesktopReportIdentity
desktopReportIdentityFromJson(const std::filesystem::path& runtimeRoot,
                              const std::optional<nlohmann::json>& document);
[[nodiscard]] DesktopReportIdentity desktopReportIdentity(const std::filesystem::path& runtimeRoot);

// Assembles the provenance. `runtime` is the display name of the guest realm provider in use;
// `startupBundleDirectory` is the startup bundle named by the player content manifest, empty when the
// manifest did not load. TOVARIN_BUILD_INFO is read from the environment.
[[nodiscard]] ManualSessionTraceProvenance
manualSessionTraceProvenance(const ProductRuntimePolicy& policy, std::string_view runtime,
                             const std::filesystem::path& runtimeRoot,
                             const std::optional<nlohmann::json>& identityDocument,
                             const std::optional<std::filesystem::path>& startupBundleDirectory);

} // namespace tovarin::player_core
