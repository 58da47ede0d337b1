#pragma once

// One asset's immutable list of files as the file provider describes it, its validation and its
// stable key. Texts are byte strings; nothing here assumes an encoding.

#include "os/Expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::cloud_assets {

struct CloudAssetVector3 {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(CloudAssetVector3 const&) const = default;
};

struct CloudAssetGeometry {
    CloudAssetVector3 min;
    CloudAssetVector3 max;
    CloudAssetVector3 origin;
    CloudAssetVector3 size() const { return {max.x - min.x, max.y - min.y, max.z - min.z}; }
    bool operator==(CloudAssetGeometry const&) const = default;
};

enum class CloudAssetFileKind : std::int32_t {
    Body = 0,
    Animation = 1,
    BundleFile = 2,
};

// "BODY", "ANIMATION", "BUNDLE_FILE", or "UNKNOWN" for any other value.
std::string_view cloudAssetFileKindText(CloudAssetFileKind kind);

struct CloudAssetFileRecord {
    CloudAssetFileKind kind = CloudAssetFileKind::Body;
    std::string logicalPath;
    std::optional<CloudAssetGeometry> geometry;
    std::string sha256;
    std::uint64_t sizeBytes = 0;
    std::string contentType;
    std::string downloadUrl;
    std::optional<std::string> animationId;
    std::optional<std::string> auxiliaryText; // carried along, read by nothing
};

enum class CloudAssetFileSnapshotError : std::int32_t {
    AssetIdEmpty = 0,
    AssetIdInvalid = 1,
    LogicalPathEmpty = 2,
    LogicalPathInvalid = 3,
    LogicalPathDuplicate = 4,
    Sha256Empty = 5,
    SizeBytesZero = 6,
    GeometryMissing = 7,
    AnimationIdMissing = 8,
    AnimationIdInvalid = 9,
    GeometryInvalid = 10,
};

struct CloudAssetFileSnapshotValidationError {
    CloudAssetFileSnapshotError code = CloudAssetFileSnapshotError::AssetIdEmpty;
    std::string detail;
};

struct CloudAssetFileSnapshot {
    std::string assetId;
    std::vector<CloudAssetFileRecord> files;

    os::Expected<void, CloudAssetFileSnapshotValidationError> validate() const;
    os::Expected<std::string, CloudAssetFileSnapshotValidationError> stableKey() const;
};

os::Expected<void, CloudAssetFileSnapshotValidationError>
validateCloudAssetFileSnapshot(CloudAssetFileSnapshot const& snapshot);

// "fnv1a64-" and 16 lowercase hex digits; independent of the asset id, URLs and record order.
os::Expected<std::string, CloudAssetFileSnapshotValidationError>
makeCloudAssetFileSnapshotKey(CloudAssetFileSnapshot const& snapshot);

// The one rule for a file's path inside an asset: relative, '/'-separated, no "." or ".."
// segments, no backslash, '%', '?', '#', control bytes or drive-letter segments.
bool isValidCloudAssetLogicalPath(std::string_view path);

std::string asciiLowercase(std::string_view text);

} // namespace tovarin::cloud_assets
