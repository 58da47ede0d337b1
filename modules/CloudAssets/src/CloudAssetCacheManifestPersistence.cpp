/*
 * Stores and loads the two JSON documents behind a cached asset: an active pointer that names one
 * snapshot, and the manifest of that snapshot. Writes validate the record before building its
 * path, so a refused record leaves the disk untouched. Reads build the path, load the JSON and
 * hand it to the parser, passing on the first error. readyManifest chains both reads, and since
 * the two documents are written by separate calls, it also checks that they agree.
 */
#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>

namespace tovarin::cloud_assets {

namespace {
using Code = CloudAssetCacheManifestErrorCode;
} // namespace

// A candidate that can't be read or parsed is skipped, not reported, so one damaged asset
// directory doesn't hide the pointers of the others. An empty result therefore also covers a cache
// where no pointer was usable.
std::vector<CloudAssetActiveManifestPointer> listCloudAssetActiveManifestPointers(
    std::filesystem::path const& cacheRoot) {
    std::vector<CloudAssetActiveManifestPointer> pointers;
    for (auto const& candidate : cloudAssetActiveManifestCandidatePaths(cacheRoot)) {
        auto document = readJsonFile(candidate, Code::PointerMissing);
        if (!document) continue;
        auto pointer = parsePointerJson(*document);
        if (!pointer) continue;
        auto root = cloudAssetCacheAssetRootPath(cacheRoot, pointer->assetId);
        // A pointer copied into another asset's directory is not that asset's.
        if (!root || root->filename() != candidate.parent_path().filename()) continue;
        pointers.push_back(std::move(*pointer));
    }
    return pointers;
}

ManifestResult<CloudAssetActiveManifestPointer> readCloudAssetActiveManifestPointer(
    std::filesystem::path const& cacheRoot, std::string_view assetId) {
    auto path = cloudAssetActiveManifestPath(cacheRoot, assetId);
    if (!path) return os::Unexpected(std::move(path).error());
    auto document = readJsonFile(*path, Code::PointerMissing);
    if (!document) return os::Unexpected(std::move(document).error());
    return parsePointerJsonForAssetPath(*document, assetId);
}

ManifestResult<CloudAssetCacheManifest> readCloudAssetCacheManifest(std::filesystem::path const& cacheRoot,
                                                                    std::string_view assetId,
                                                                    std::string_view snapshotKey) {
    auto path = cloudAssetSnapshotManifestPath(cacheRoot, assetId, snapshotKey);
    if (!path) return os::Unexpected(std::move(path).error());
    auto document = readJsonFile(*path, Code::ManifestMissing);
    if (!document) return os::Unexpected(std::move(document).error());
    return parseManifestJson(*document, assetId, snapshotKey);
}

ManifestResult<void> writeCloudAssetCacheManifest(std::filesystem::path const& cacheRoot,
                                                  CloudAssetCacheManifest const& manifest) {
    if (auto valid = validateManifest(manifest); !valid) return valid;
    auto path = cloudAssetSnapshotManifestPath(cacheRoot, manifest.assetId, manifest.snapshotKey);
    if (!path) return os::Unexpected(std::move(path).error());
    return writeJsonFile(*path, manifestToJson(manifest));
}

ManifestResult<void> writeCloudAssetActiveManifestPointer(std::filesystem::path const& cacheRoot,
                                                          CloudAssetActiveManifestPointer const& pointer) {
    if (auto valid = validateActivePointer(pointer); !valid) return valid;
    auto path = cloudAssetActiveManifestPath(cacheRoot, pointer.assetId);
    if (!path) return os::Unexpected(std::move(path).error());
    return writeJsonFile(*path, pointerToJson(pointer));
}

// Turns each failure along the way into nullopt, so the caller learns that no usable manifest
// exists but not why.
std::optional<CloudAssetCacheManifest> readyManifest(std::filesystem::path const& cacheRoot, std::string_view assetId,
                                                     CloudAssetRequiredResource const& requiredResource) {
    auto pointer = readCloudAssetActiveManifestPointer(cacheRoot, assetId);
    if (!pointer) return std::nullopt;
    auto manifest = readCloudAssetCacheManifest(cacheRoot, pointer->assetId, pointer->snapshotKey);
    if (!manifest) return std::nullopt;
    // The snapshot key is derived from file records alone, so activating the same files again
    // reuses the same manifest path. Generation and activatedAt tell such activations apart: a
    // pointer at generation 5 beside a manifest still at generation 4 counts as not ready.
    if (manifest->generation != pointer->generation || manifest->activatedAt != pointer->activatedAt)
        return std::nullopt;
    if (!manifest->satisfies(requiredResource)) return std::nullopt;
    return std::move(*manifest);
}

} // namespace tovarin::cloud_assets
