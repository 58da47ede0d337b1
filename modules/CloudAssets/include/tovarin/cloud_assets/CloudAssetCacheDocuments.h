#pragma once

// manifest.json and active.json: the JSON file layer, the two documents in both directions, and
// the storage that lists, reads and writes them. Writes validate first and replace files atomically.

#include <tovarin/cloud_assets/CloudAssetCacheManifest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::cloud_assets {

ManifestResult<nlohmann::json> readJsonFile(std::filesystem::path const& path,
                                            CloudAssetCacheManifestErrorCode missingCode);
ManifestResult<void> writeJsonFile(std::filesystem::path const& path, nlohmann::ordered_json const& document);

ManifestResult<std::string> readString(nlohmann::json const& json, char const* key,
                                       CloudAssetCacheManifestErrorCode code, char const* message);
ManifestResult<std::uint64_t> readUint64(nlohmann::json const& json, char const* key,
                                         CloudAssetCacheManifestErrorCode code, char const* message);
ManifestResult<double> readDouble(nlohmann::json const& json, char const* key, CloudAssetCacheManifestErrorCode code,
                                  char const* message);
ManifestResult<void> validateVersion(nlohmann::json const& json, CloudAssetCacheManifestErrorCode code,
                                     char const* missingMessage);
// Download URLs, the cache root and a "verified" flag are never taken from disk.
bool hasForbiddenPersistedField(nlohmann::json const& json);

nlohmann::ordered_json manifestToJson(CloudAssetCacheManifest const& manifest);
ManifestResult<CloudAssetCacheManifest> parseManifestJson(nlohmann::json const& document,
                                                          std::string_view expectedAssetId,
                                                          std::string_view expectedSnapshotKey);
ManifestResult<CloudAssetCacheManifestFileRecord> parseManifestFile(nlohmann::json const& value);
ManifestResult<CloudAssetGeometry> parseGeometry(nlohmann::json const& value);
ManifestResult<CloudAssetVector3> parseVector(nlohmann::json const& value, CloudAssetCacheManifestErrorCode code,
                                              char const* message);

nlohmann::ordered_json pointerToJson(CloudAssetActiveManifestPointer const& pointer);
ManifestResult<CloudAssetActiveManifestPointer> parsePointerJson(nlohmann::json const& document);
ManifestResult<CloudAssetActiveManifestPointer> parsePointerJsonForAssetPath(nlohmann::json const& document,
                                                                             std::string_view expectedAssetId);

std::vector<CloudAssetActiveManifestPointer> listCloudAssetActiveManifestPointers(
    std::filesystem::path const& cacheRoot);
ManifestResult<CloudAssetActiveManifestPointer> readCloudAssetActiveManifestPointer(
    std::filesystem::path const& cacheRoot, std::string_view assetId);
ManifestResult<CloudAssetCacheManifest> readCloudAssetCacheManifest(std::filesystem::path const& cacheRoot,
                                                                    std::string_view assetId,
                                                                    std::string_view snapshotKey);
ManifestResult<void> writeCloudAssetCacheManifest(std::filesystem::path const& cacheRoot,
                                                  CloudAssetCacheManifest const& manifest);
ManifestResult<void> writeCloudAssetActiveManifestPointer(std::filesystem::path const& cacheRoot,
                                                          CloudAssetActiveManifestPointer const& pointer);
// The active snapshot's manifest, when pointer and manifest agree on generation and activation
// time and the manifest holds what is required.
std::optional<CloudAssetCacheManifest> readyManifest(std::filesystem::path const& cacheRoot, std::string_view assetId,
                                                     CloudAssetRequiredResource const& requiredResource);

} // namespace tovarin::cloud_assets
