/*
 * Holds the cache folder, file provider and byte downloader, and puts all three into every request
 * that ensure passes to ensureCloudAssetCached. Questions about what is already on disk take the
 * shorter path through readyManifest on the same folder and involve neither the provider nor the
 * downloader, so they cannot start a fetch.
 */
#include <tovarin/cloud_assets/CloudAssetCache.h>
#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>

namespace tovarin::cloud_assets {

// A null fileProvider is accepted here; it turns into a failed result once an ensure misses the
// cache and needs the file list.
CloudAssetCache::CloudAssetCache(std::filesystem::path cacheRoot, CloudAssetFileProvider* fileProvider,
                                 CloudAssetByteDownloader* byteDownloader)
    : cacheRoot_(std::move(cacheRoot)), fileProvider_(fileProvider), byteDownloader_(byteDownloader) {}

std::string CloudAssetCache::nextRequestId() {
    // fetch_add hands back the value before the increment, so overlapping calls still get
    // different ids.
    return "cloud_asset_request_" + std::to_string(nextRequestNumber_.fetch_add(1));
}

CloudAssetEnsureFuture CloudAssetCache::ensure(std::string assetId, CloudAssetRequiredResource requiredResource,
                                               CloudAssetProgressCallback onProgress,
                                               CloudAssetCancellationToken cancellationToken) {
    CloudAssetEnsureRequest request;
    request.requestId = nextRequestId();
    request.cacheRoot = cacheRoot_;
    request.fileProvider = fileProvider_;
    request.byteDownloader = byteDownloader_;
    request.assetId = std::move(assetId);
    request.requiredResource = std::move(requiredResource);
    request.onProgress = std::move(onProgress);
    request.cancellationToken = std::move(cancellationToken);
    return ensureCloudAssetCached(std::move(request));
}

std::optional<CloudAssetCacheManifest> CloudAssetCache::readyManifest(
    std::string_view assetId, CloudAssetRequiredResource const& requiredResource) const {
    return cloud_assets::readyManifest(cacheRoot_, assetId, requiredResource);
}

// With a path, that one file must be ready; without one, the looser any() requirement applies.
bool CloudAssetCache::isAssetDownloaded(std::string_view assetId, std::optional<std::string> const& logicalPath) const {
    auto requirement =
        logicalPath ? CloudAssetRequiredResource::file(*logicalPath) : CloudAssetRequiredResource::any();
    return readyManifest(assetId, requirement).has_value();
}

std::vector<std::string> CloudAssetCache::listReadyAssetIds() const {
    std::vector<std::string> ids;
    for (auto& pointer : listCloudAssetActiveManifestPointers(cacheRoot_)) {
        // The id is moved out after the check has finished reading it through its view.
        if (readyManifest(pointer.assetId, CloudAssetRequiredResource::any())) ids.push_back(std::move(pointer.assetId));
    }
    return ids;
}

void CloudAssetCache::retryNow(std::string_view) {}

} // namespace tovarin::cloud_assets
