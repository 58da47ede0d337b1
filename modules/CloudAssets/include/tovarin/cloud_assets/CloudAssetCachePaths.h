#pragma once

// Where everything of the cache lies below its root:
//   cloud/assets/<asset segment>/active.json
//   cloud/assets/<asset segment>/snapshots/<key segment>/manifest.json
//   cloud/assets/<asset segment>/snapshots/<key segment>/files/<logical path>
// Asset ids and snapshot keys appear only as one-to-one escaped segments ("k_" + value with every
// byte outside [A-Za-z0-9._-] written as %XX). Nothing here touches the disk except the listing.

#include <tovarin/cloud_assets/CloudAssetCacheManifest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::cloud_assets {

ManifestResult<std::string> cloudAssetCacheAssetPathSegment(std::string_view assetId);
ManifestResult<std::string> cloudAssetCacheSnapshotPathSegment(std::string_view snapshotKey);

ManifestResult<std::filesystem::path> cloudAssetCacheAssetRootPath(std::filesystem::path const& cacheRoot,
                                                                   std::string_view assetId);
ManifestResult<std::filesystem::path> cloudAssetActiveManifestPath(std::filesystem::path const& cacheRoot,
                                                                   std::string_view assetId);
ManifestResult<std::filesystem::path> cloudAssetSnapshotRootPath(std::filesystem::path const& cacheRoot,
                                                                 std::string_view assetId,
                                                                 std::string_view snapshotKey);
ManifestResult<std::filesystem::path> cloudAssetSnapshotFilesRoot(std::filesystem::path const& cacheRoot,
                                                                  std::string_view assetId,
                                                                  std::string_view snapshotKey);
ManifestResult<std::filesystem::path> cloudAssetSnapshotManifestPath(std::filesystem::path const& cacheRoot,
                                                                     std::string_view assetId,
                                                                     std::string_view snapshotKey);
ManifestResult<std::filesystem::path> cloudAssetSnapshotFilePath(std::filesystem::path const& cacheRoot,
                                                                 std::string_view assetId,
                                                                 std::string_view snapshotKey,
                                                                 std::string_view logicalPath);
ManifestResult<std::string> deriveCloudAssetLocalRelativePath(std::string_view logicalPath);

// "active.json" inside every directory of cloud/assets, in listing order; empty when unlistable.
std::vector<std::filesystem::path> cloudAssetActiveManifestCandidatePaths(std::filesystem::path const& cacheRoot);

} // namespace tovarin::cloud_assets
