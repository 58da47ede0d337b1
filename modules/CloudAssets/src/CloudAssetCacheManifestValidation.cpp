/*
 * Checks pointers and manifests, and converts between a manifest and the file snapshot it
 * describes. Validation rebuilds the snapshot from the manifest's records, recomputes its key and
 * compares that with the stored snapshotKey, so edited records no longer match their identity.
 * Building goes the other way, from snapshot to manifest, and ends by running the same validation
 * on its own output. The two conversions must therefore stay mirror images, field by field.
 */
#include <tovarin/cloud_assets/CloudAssetCacheManifest.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>

namespace tovarin::cloud_assets {

namespace {
using Code = CloudAssetCacheManifestErrorCode;
} // namespace

CloudAssetCacheManifestError makeCloudAssetManifestError(Code code, std::string message, std::filesystem::path path) {
    return CloudAssetCacheManifestError{code, std::move(message), std::move(path)};
}

// The path encoders are called just for their verdict and the segments are dropped. An id or key
// that can't name a cache directory is thus refused here, with the encoder's own error code.
ManifestResult<void> validateActivePointer(CloudAssetActiveManifestPointer const& pointer) {
    if (auto segment = cloudAssetCacheAssetPathSegment(pointer.assetId); !segment)
        return os::Unexpected(segment.error());
    if (auto segment = cloudAssetCacheSnapshotPathSegment(pointer.snapshotKey); !segment)
        return os::Unexpected(segment.error());
    if (pointer.activatedAt.empty())
        return manifestFailure(Code::InvalidPointer, "active manifest pointer is missing activatedAt");
    return {};
}

// Keeps the order of the records. It checks the local paths but not the snapshot as a whole, so
// callers still have to run validate() on the result.
ManifestResult<CloudAssetFileSnapshot> snapshotFromManifest(CloudAssetCacheManifest const& manifest) {
    CloudAssetFileSnapshot snapshot;
    snapshot.assetId = manifest.assetId;
    snapshot.files.reserve(manifest.files.size());
    for (auto const& file : manifest.files) {
        // The stored local path must equal the one derived from the logical path: "models/a.bin"
        // has to be stored with "files/models/a.bin". Without this check a manifest could point a
        // record at some other file, because the snapshot, and so the key, doesn't carry the local
        // path.
        auto derived = deriveCloudAssetLocalRelativePath(file.path);
        if (!derived) return os::Unexpected(std::move(derived).error());
        if (*derived != file.localRelativePath)
            return manifestFailure(Code::InvalidManifest, "manifest localRelativePath does not match the logical path",
                                   std::filesystem::path(file.localRelativePath));
        CloudAssetFileRecord record;
        record.kind = file.kind;
        record.logicalPath = file.path;
        record.geometry = file.geometry;
        record.sha256 = file.sha256;
        record.sizeBytes = file.sizeBytes;
        record.contentType = file.contentType;
        record.animationId = file.animationID;
        snapshot.files.push_back(std::move(record));
    }
    return snapshot;
}

// Cheap field checks come first, then the rebuilt snapshot, then the key. Generation is not
// checked, so zero is accepted.
ManifestResult<void> validateManifest(CloudAssetCacheManifest const& manifest) {
    if (auto segment = cloudAssetCacheAssetPathSegment(manifest.assetId); !segment)
        return os::Unexpected(segment.error());
    if (auto segment = cloudAssetCacheSnapshotPathSegment(manifest.snapshotKey); !segment)
        return os::Unexpected(segment.error());
    if (manifest.activatedAt.empty())
        return manifestFailure(Code::InvalidManifest, "cache manifest is missing activatedAt");
    auto snapshot = snapshotFromManifest(manifest);
    if (!snapshot) return os::Unexpected(std::move(snapshot).error());
    if (auto valid = snapshot->validate(); !valid)
        return manifestFailure(Code::InvalidSnapshot, "cache manifest file snapshot validation failed",
                               std::filesystem::path(valid.error().detail));
    auto key = snapshot->stableKey();
    if (!key)
        return manifestFailure(Code::InvalidSnapshot, "cache manifest snapshot key derivation failed",
                               std::filesystem::path(key.error().detail));
    // Any change to a hashed field, such as sizeBytes going from 10 to 11, should surface here as
    // IdentityMismatch, even when each record is valid taken alone.
    if (*key != manifest.snapshotKey)
        return manifestFailure(Code::IdentityMismatch, "cache manifest snapshotKey does not match file records");
    return {};
}

// The key is computed here and not taken from the caller, which ties it to the records being
// copied. activatedAt is stored as given, without parsing its format.
ManifestResult<CloudAssetCacheManifest> makeCloudAssetCacheManifest(CloudAssetFileSnapshot const& snapshot,
                                                                    std::uint64_t generation,
                                                                    std::string activatedAt) {
    if (auto valid = snapshot.validate(); !valid)
        return manifestFailure(Code::InvalidSnapshot, "cloud asset file snapshot validation failed",
                               std::filesystem::path(valid.error().detail));
    auto key = snapshot.stableKey();
    if (!key)
        return manifestFailure(Code::InvalidSnapshot, "cloud asset file snapshot key derivation failed",
                               std::filesystem::path(key.error().detail));
    CloudAssetCacheManifest manifest;
    manifest.assetId = snapshot.assetId;
    manifest.snapshotKey = std::move(*key);
    manifest.generation = generation;
    manifest.activatedAt = std::move(activatedAt);
    manifest.files.reserve(snapshot.files.size());
    for (auto const& file : snapshot.files) {
        auto local = deriveCloudAssetLocalRelativePath(file.logicalPath);
        if (!local) return os::Unexpected(std::move(local).error());
        CloudAssetCacheManifestFileRecord record;
        record.kind = file.kind;
        record.path = file.logicalPath;
        record.localRelativePath = std::move(*local);
        record.geometry = file.geometry;
        record.sha256 = file.sha256;
        record.sizeBytes = file.sizeBytes;
        record.contentType = file.contentType;
        record.animationID = file.animationId;
        manifest.files.push_back(std::move(record));
    }
    // Also catches what the snapshot checks can't see: an empty activatedAt, or an asset id that
    // is valid but too long once escaped as a path segment.
    if (auto valid = validateManifest(manifest); !valid) return os::Unexpected(valid.error());
    return manifest;
}

} // namespace tovarin::cloud_assets
