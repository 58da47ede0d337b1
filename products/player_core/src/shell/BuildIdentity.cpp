/*
 * Finds out which build is running from small JSON marker files and condenses that into an
 * identity for desktop reports and a provenance record for session traces. The run-state marker is
 * consulted before the release marker, and the parsed document is then handed to the functions
 * that pick fields from it. Missing or unusable data leaves fields empty or at their defaults
 * instead of raising an error.
 */
#include "tovarin/player_core/BuildIdentity.h"

#include "RegularFileText.h"
#include "os/NativeFile.h"
#include "os/Switches.h"
#include "tovarin/app/RuntimeLayout.h"

#include <cstdlib>
#include <system_error>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRunStateMarker = ".tovarin-run-state.json";
constexpr const char* kReleaseIdentityMarker = "release-identity.json";

// Building the path can throw, which the catch turns into false because the function is noexcept.
// A file system error also counts as absent.
bool runStateMarkerExists(const fs::path& runtimeRoot) noexcept {
    try {
        std::error_code error;
        return fs::exists(runtimeRoot / kRunStateMarker, error) && !error;
    } catch (...) {
        return false;
    }
}

} // namespace

std::optional<nlohmann::json> readTraceProvenanceJson(const fs::path& path) {
    // A directory or a FIFO under a marker's name is no document.
    const auto text = readRegularFileText(path);
    if (!text) {
        return std::nullopt;
    }
    // The third argument turns parse exceptions off, so bad JSON comes back as a discarded value.
    // Valid JSON that is not an object, such as [1], is rejected too.
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    return document;
}

// The release marker is a fallback for a run-state marker that is malformed as well as for one
// that is absent.
std::optional<nlohmann::json> hostBuildIdentityJson(const fs::path& runtimeRoot) {
    if (auto runState = readTraceProvenanceJson(runtimeRoot / kRunStateMarker)) {
        return runState;
    }
    return readTraceProvenanceJson(runtimeRoot / kReleaseIdentityMarker);
}

// An absent key and a value of another type both yield an empty string: "version": 3 reads as "".
// Callers therefore test for emptiness alone.
std::string optionalJsonString(const nlohmann::json& json, std::string_view key) {
    if (!json.is_object()) {
        return {};
    }
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

DesktopReportIdentity desktopReportIdentityFromJson(const fs::path& runtimeRoot,
                                                    const std::optional<nlohmann::json>& document) {
    DesktopReportIdentity identity;
    identity.releaseInstall = app::isPackagedRuntimeRoot(runtimeRoot);
    // Depends on the marker's existence, not its content, so a run-state file that fails to parse
    // still marks a development run.
    if (!identity.releaseInstall && runStateMarkerExists(runtimeRoot)) {
        identity.version = "dev";
        identity.developmentRun = true;
    }
    if (document) {
        identity.buildId = optionalJsonString(*document, "build_id");
        // An empty build_id falls back too: {"build_id": "", "git_head": "abc"} gives the build id
        // "abc".
        if (identity.buildId.empty()) {
            identity.buildId = optionalJsonString(*document, "git_head");
        }
        // Only a packaged install takes its bundle id and version from the document; a development
        // run keeps "dev" whatever the document says.
        if (identity.releaseInstall) {
            identity.bundleId = optionalJsonString(*document, "bundle_id");
            if (std::string version = optionalJsonString(*document, "version"); !version.empty()) {
                identity.version = std::move(version);
            }
        }
    }
    return identity;
}

DesktopReportIdentity desktopReportIdentity(const fs::path& runtimeRoot) {
    return desktopReportIdentityFromJson(runtimeRoot, hostBuildIdentityJson(runtimeRoot));
}

ManualSessionTraceProvenance
manualSessionTraceProvenance(const ProductRuntimePolicy& policy, std::string_view runtime,
                             const fs::path& runtimeRoot,
                             const std::optional<nlohmann::json>& identityDocument,
                             const std::optional<fs::path>& startupBundleDirectory) {
    ManualSessionTraceProvenance provenance;
    provenance.product = std::string(policy.productId);
    provenance.runtime = std::string(runtime);
    provenance.runtimeRoot = os::filePathUtf8(runtimeRoot);
    // A null result means the switch is not set, and hostBuildInfo then keeps its default.
    if (const char* buildInfo = ::os::readSwitch("TOVARIN_BUILD_INFO")) {
        provenance.hostBuildInfo = buildInfo;
    }
    if (identityDocument) {
        // No fallback to "git_head" here: the trace names each field for what it is.
        provenance.hostBuildId = optionalJsonString(*identityDocument, "build_id");
        provenance.hostBinarySha256 = optionalJsonString(*identityDocument, "binary_sha256");
        provenance.hostGitRevision = optionalJsonString(*identityDocument, "git_head");
    }
    if (startupBundleDirectory) {
        // The startup bundle carries its own provenance document, separate from the host's, and an
        // unreadable one leaves the artifact identity unset.
        if (const auto bundleProvenance =
                readTraceProvenanceJson(*startupBundleDirectory / "provenance.json")) {
            provenance.bundleArtifactIdentity = optionalJsonString(*bundleProvenance, "artifactIdentity");
        }
    }
    return provenance;
}

} // namespace tovarin::player_core
