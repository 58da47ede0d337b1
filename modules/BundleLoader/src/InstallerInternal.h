#pragma once

// Installer-internal building blocks shared by the sources of the installer.

#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/bundle_loader/BundleInstallError.h"
#include "tovarin/bundle_loader/GameManifest.h"
#include "tovarin/bundle_loader/InstalledBundle.h"
#include "os/Sha256.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::bundle_loader {

inline constexpr std::string_view GameName = "game.json";
inline constexpr std::string_view ProvenanceName = "provenance.json";
inline constexpr std::string_view AssetsName = "assets";
inline constexpr std::string_view GraphsName = "graphs";

// Whole-file reads of documents are capped before anything is allocated (bytes).
inline constexpr std::uint64_t kMaxDocumentBytes = 16u << 20;  // game.json, provenance.json, schemas
inline constexpr std::uint64_t kMaxSourceMapBytes = 64u << 20; // source maps
inline constexpr std::uint64_t kMaxInspectedBytes = 16u << 20; // initial document, stylesheets, SVG assets

class InstallFailure : public std::exception {
public:
    InstallFailure(BundleInstallErrorCode code, std::filesystem::path path, std::string message)
        : code(code), path(std::move(path)), message(std::move(message)) {}
    ~InstallFailure() override = default;
    [[nodiscard]] const char* what() const noexcept override { return message.c_str(); }

    BundleInstallErrorCode code;
    std::filesystem::path path;
    std::string message;
};

[[noreturn]] void fail(BundleInstallErrorCode code, const std::filesystem::path& path, std::string message);

// The whole regular file (never through a link, never a special file, never a
// file that changes while it is read). A file larger than `maxBytes` fails with
// `tooLargeCode` before anything is allocated.
[[nodiscard]] std::vector<std::byte>
readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes = UINT64_MAX,
                BundleInstallErrorCode tooLargeCode = BundleInstallErrorCode::ioFailure);

// What the kernel records of a file and sets itself on every change of its bytes
// or metadata: device, inode, size and the modification and change times. Only
// the kernel writes the change time; no call sets it to a chosen value.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// Optional company of a whole-file read: the stamps of the open file before and
// after the bytes were read, and a digest fed as the bytes arrive unless the
// stamp before reading equals `skipHashFor`.
struct FileReadWatch {
    const FileStamp* skipHashFor = nullptr;
    bool hashing = true;
    os::Sha256 hash;
    FileStamp before;
    FileStamp after;
};

// The same read of `logicalPath` below `root`, opened one component at a time
// from the root without following any link.
[[nodiscard]] std::vector<std::byte> readRegularFileBelow(const std::filesystem::path& root,
                                                          std::string_view logicalPath,
                                                          std::uint64_t maxBytes,
                                                          BundleInstallErrorCode tooLargeCode,
                                                          FileReadWatch* watch = nullptr);

// InstalledBundle::readContent for readers that keep what a verified read
// vouches for. With `verified` equal to the open file's stamp before and after
// the read, the bytes are not hashed again; any other read is verified in full.
// A read that verified the bytes returns the stamp to keep, unless the file's
// times lie within `settle` of the read's start (a write then in progress could
// still land without moving them); such a file is verified on every read.
struct VerifiedContentRead {
    std::shared_ptr<const std::vector<std::byte>> bytes;
    std::optional<FileStamp> stamp;
    bool hashed = true;
};
[[nodiscard]] os::Expected<VerifiedContentRead, BundleReadError>
readContentVerifiedOnce(const InstalledBundle& bundle, std::string_view logicalPath,
                        const std::optional<FileStamp>& verified, std::chrono::nanoseconds settle);

// Strict JSON of a bundle or schema file; failures are invalidJson at `path`.
[[nodiscard]] nlohmann::json parseJson(const std::vector<std::byte>& bytes,
                                       const std::filesystem::path& path);

// The folded form of a valid logical path; invalidPath at `location` otherwise.
[[nodiscard]] std::string asciiFoldedPath(std::string_view path, const std::filesystem::path& location);

// ---- Manifest reading, graphs and acceptance ----

[[nodiscard]] BundleContentDescriptor parseDescriptor(const nlohmann::json& value);
[[nodiscard]] GameEmscriptenProfile parseEmscriptenProfile(const nlohmann::json& value);
[[nodiscard]] BundleGraphDescriptor parseGraphDescriptor(const nlohmann::json& graph,
                                                         const nlohmann::json& dependencyIdentities,
                                                         const std::filesystem::path& manifestPath);
[[nodiscard]] BundleGraphDescriptor makeLegacyInProcessGraph(const GameManifest& manifest);
void appendGraphContents(const BundleGraphDescriptor& graph, std::vector<BundleContentDescriptor>& list);
void validateGraphMetadata(const BundleGraphDescriptor& graph, BundleGraphKind kind,
                           const GameManifest& manifest, const std::filesystem::path& manifestPath);
void validateDualGraphMetadata(const GameManifest& manifest, const std::filesystem::path& manifestPath);
[[nodiscard]] GameManifest parseGameManifest(const nlohmann::json& document,
                                             const std::filesystem::path& manifestPath);

// The minContract gate: a non-negative integer member of at least `n`.
[[nodiscard]] bool minContractAtLeast(const nlohmann::json& document, std::uint64_t n);
// The member "minContract" as an unsigned integer, or `fallback`.
[[nodiscard]] std::uint64_t minContractOr(const nlohmann::json& document, std::uint64_t fallback);

struct AcceptedGameManifest {
    GameManifest manifest;
    bool profile2 = false;
    bool profile3 = false;
    bool profile4 = false;
    bool graphBundle = false;
};

// ---- Snapshot and identity ----

struct ArtifactFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    // Beyond kind and size: the object the walk saw, so a file swapped in
    // under the same name is noticed.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::filesystem::path root;        // the walked root
    std::vector<std::string> segments; // the logical path's segments
};

struct ArtifactSnapshot {
    std::map<std::string, ArtifactFile, std::less<>> files;
    std::set<std::string, std::less<>> directories;
};

struct FramedFileDigest {
    std::string sha256;
    std::byte prefix[4] = {};
    std::size_t prefixSize = 0;
};

struct ValidatedArtifact {
    std::string identity;
    GameManifest manifest;
    BuiltinModuleSelection builtinModules;
    std::vector<BundleContentDescriptor> contents;
};

[[nodiscard]] ArtifactSnapshot snapshotArtifact(const std::filesystem::path& root);
void requirePlainDirectory(const std::filesystem::path& path);
void createOrRequirePlainDirectory(const std::filesystem::path& path, bool recursive);
void requireUnchanged(const ArtifactFile& file);
[[nodiscard]] const ArtifactFile& requiredFile(const ArtifactSnapshot& snapshot, std::string_view logicalPath,
                                               const std::filesystem::path& location);
[[nodiscard]] bool pathEntryExists(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::byte> readSnapshotFile(const ArtifactFile& file, std::uint64_t maxBytes,
                                                      BundleInstallErrorCode tooLargeCode);
// Copies a snapshot file to a new file at `target`, from the descriptor the
// snapshot's checks were made on.
void copySnapshotFile(const ArtifactFile& file, const std::filesystem::path& target);
[[nodiscard]] FramedFileDigest hashAndFrame(const ArtifactFile& file, os::Sha256& identity);
// The stop token of the install running on this thread, while the scope lives; hashing and
// copying check it between blocks so a long install ends promptly when asked to.
class InstallStopScope {
public:
    explicit InstallStopScope(std::stop_token stop);
    ~InstallStopScope();
    InstallStopScope(const InstallStopScope&) = delete;
    InstallStopScope& operator=(const InstallStopScope&) = delete;

private:
    std::stop_token m_previous;
};
void failIfInstallStopped(const std::filesystem::path& path);
[[nodiscard]] std::string artifactIdentity(const std::vector<std::byte>& manifestBytes,
                                           const std::vector<BundleContentDescriptor>& contents,
                                           const ArtifactSnapshot& snapshot,
                                           const std::filesystem::path& root);

// ---- Provenance and source maps ----

void validateProvenance(const nlohmann::json& provenance, const std::vector<std::byte>& manifestBytes,
                        const ValidatedArtifact& artifact, const std::filesystem::path& root);
void validateGraphProvenance(const nlohmann::json& provenance, const GameManifest& manifest,
                             const std::filesystem::path& root);
void validateSourceMap(const std::vector<std::byte>& bytes, const std::filesystem::path& location);

[[nodiscard]] std::string_view provenanceRoleText(BundleContentRole role) noexcept;
[[nodiscard]] bool isLowerHexDigest(std::string_view text) noexcept;

} // namespace tovarin::bundle_loader
