#pragma once

// The records that make a downloaded snapshot usable: the snapshot's cache manifest and the asset's
// active-manifest pointer, the error of every path, document and manifest operation, and what a
// caller requires of an asset before its cached copy counts as ready.

#include <tovarin/cloud_assets/CloudAssetFileSnapshot.h>

#include "os/Expected.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::cloud_assets {

enum class CloudAssetCacheManifestErrorCode : std::uint32_t {
    InvalidAssetId = 0,
    InvalidSnapshotKey = 1,
    InvalidLogicalPath = 2,
    Reserved = 3, // produced by nothing
    InvalidSnapshot = 4,
    SnapshotRejected = 4,
    IdentityMismatch = 5,
    InvalidManifest = 6,
    InvalidPointer = 7,
    ParseFailed = 8,
    JsonParseFailed = 8,
    IoFailed = 9,
    PointerMissing = 10,
    ManifestMissing = 11,
};

struct CloudAssetCacheManifestError {
    CloudAssetCacheManifestErrorCode code = CloudAssetCacheManifestErrorCode::InvalidManifest;
    std::string message; // lower case, no final period
    std::filesystem::path path; // the file, directory or refused value; empty for content faults
};

template <typename T>
using ManifestResult = os::Expected<T, CloudAssetCacheManifestError>;

CloudAssetCacheManifestError makeCloudAssetManifestError(CloudAssetCacheManifestErrorCode code, std::string message,
                                                         std::filesystem::path path);

inline os::Unexpected<CloudAssetCacheManifestError> manifestFailure(CloudAssetCacheManifestErrorCode code,
                                                                    std::string message,
                                                                    std::filesystem::path path = {}) {
    return os::Unexpected(makeCloudAssetManifestError(code, std::move(message), std::move(path)));
}

enum class CloudAssetRequiredResourceKind : std::uint32_t {
    Any = 0,
    File = 1,
    Animation = 2,
};

struct CloudAssetRequiredResource {
    CloudAssetRequiredResourceKind kind = CloudAssetRequiredResourceKind::Any;
    std::optional<std::string> value;

    static CloudAssetRequiredResource any();
    static CloudAssetRequiredResource file(std::string path);
    static CloudAssetRequiredResource animation(std::string path);
};

// The asset id is not looked at; the pipeline checks it on its own.
bool hasValidRequiredResource(std::string_view assetId, CloudAssetRequiredResource const& resource);
bool snapshotSatisfies(CloudAssetFileSnapshot const& snapshot, CloudAssetRequiredResource const& resource);

struct CloudAssetCacheManifestFileRecord {
    CloudAssetFileKind kind = CloudAssetFileKind::Body;
    std::string path;
    std::string localRelativePath; // "files/" + path
    std::optional<CloudAssetGeometry> geometry;
    std::string sha256;
    std::uint64_t sizeBytes = 0;
    std::string contentType;
    std::optional<std::string> animationID;
};

struct CloudAssetCacheManifest {
    std::string assetId;
    std::string snapshotKey;
    std::uint64_t generation = 0;
    std::string activatedAt;
    std::vector<CloudAssetCacheManifestFileRecord> files;

    bool containsFile(std::string_view logicalPath) const;
    bool containsAnimation(std::string_view animationId) const;
    bool satisfies(CloudAssetRequiredResource const& resource) const;
};

struct CloudAssetActiveManifestPointer {
    std::string assetId;
    std::string snapshotKey;
    std::uint64_t generation = 0;
    std::string activatedAt;
};

ManifestResult<void> validateActivePointer(CloudAssetActiveManifestPointer const& pointer);
ManifestResult<void> validateManifest(CloudAssetCacheManifest const& manifest);

// The file snapshot a manifest describes, without download URLs; what validateManifest checks.
ManifestResult<CloudAssetFileSnapshot> snapshotFromManifest(CloudAssetCacheManifest const& manifest);

// The manifest of one activation of a validated snapshot.
ManifestResult<CloudAssetCacheManifest> makeCloudAssetCacheManifest(CloudAssetFileSnapshot const& snapshot,
                                                                    std::uint64_t generation,
                                                                    std::string activatedAt);

} // namespace tovarin::cloud_assets
