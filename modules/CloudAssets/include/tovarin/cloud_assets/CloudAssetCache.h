#pragma once

// The front of the cloud asset cache: ensure an asset (whole road on the calling thread) and ask
// the disk whether an asset is ready. Provider and downloader are borrowed and may be null.

#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::cloud_assets {

class CloudAssetCache {
public:
    CloudAssetCache(std::filesystem::path cacheRoot, CloudAssetFileProvider* fileProvider,
                    CloudAssetByteDownloader* byteDownloader);

    CloudAssetEnsureFuture ensure(std::string assetId, CloudAssetRequiredResource requiredResource,
                                  CloudAssetProgressCallback onProgress, CloudAssetCancellationToken cancellationToken);
    std::optional<CloudAssetCacheManifest> readyManifest(std::string_view assetId,
                                                         CloudAssetRequiredResource const& requiredResource) const;
    bool isAssetDownloaded(std::string_view assetId, std::optional<std::string> const& logicalPath) const;
    std::vector<std::string> listReadyAssetIds() const;
    void retryNow(std::string_view assetId);
    std::string nextRequestId();

private:
    std::filesystem::path cacheRoot_;
    CloudAssetFileProvider* fileProvider_;
    CloudAssetByteDownloader* byteDownloader_;
    std::atomic<std::uint64_t> nextRequestNumber_{1};
};

} // namespace tovarin::cloud_assets
