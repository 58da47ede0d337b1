#pragma once

// One ensure request's road on the calling thread: request check, the cached short cut, the file
// list from the provider, download and verification of every file, the glTF sidecar check and
// activation by generation. Every outcome is a ready shared future; progress goes to a callback.

#include <tovarin/cloud_assets/ByteDownloader.h>
#include <tovarin/cloud_assets/CloudAssetCacheError.h>
#include <tovarin/cloud_assets/CloudAssetCacheManifest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovarin::cloud_assets {

enum class CloudAssetRequestPhase : std::uint32_t {
    Queued = 0,
    FetchingFileList = 1,
    Downloading = 2,
    Verifying = 3,
    Activating = 4,
    Ready = 5,
    Failed = 6,
};

std::string_view cloudAssetRequestPhaseDebugName(CloudAssetRequestPhase phase);

struct CloudAssetProgress {
    std::string assetId;
    std::string requestId;
    CloudAssetRequestPhase phase = CloudAssetRequestPhase::Queued;
    std::uint32_t completedFiles = 0;
    std::uint32_t totalFiles = 0;
    std::uint64_t completedBytes = 0;
    std::uint64_t totalBytes = 0;
    std::string detail;
};

struct CloudAssetEnsureProgress {
    CloudAssetRequestPhase phase = CloudAssetRequestPhase::Queued;
    std::uint32_t completedFiles = 0;
    std::uint32_t totalFiles = 0;
    std::uint64_t completedBytes = 0;
    std::uint64_t totalBytes = 0;
};

struct CloudAssetEnsureResult {
    CloudAssetRequestPhase phase = CloudAssetRequestPhase::Failed;
    std::optional<CloudAssetCacheErrorCode> errorCode;
    std::string message;
    bool retryable = false;
    std::optional<std::int64_t> retryAfter;
};

enum class CloudAssetProviderErrorKind : std::uint32_t {
    SignInRequired = 0,
    PermissionDenied = 1,
    NotFound = 2,
    Unavailable = 3,
    Cancelled = 4,
    InvalidMetadata = 5,
};

struct CloudAssetProviderError {
    CloudAssetProviderErrorKind kind = CloudAssetProviderErrorKind::InvalidMetadata;
    std::string message;
    bool retryable = false;
    std::optional<std::int64_t> retryAfter;
};

class CloudAssetFileProvider {
public:
    virtual ~CloudAssetFileProvider() = default;
    virtual std::variant<CloudAssetFileSnapshot, CloudAssetProviderError>
    fetchFileSnapshot(std::string_view assetId, CloudAssetCancellationToken token) = 0;
};

using CloudAssetProgressCallback = std::function<void(CloudAssetProgress const&)>;

struct CloudAssetEnsureRequest {
    std::filesystem::path cacheRoot;
    CloudAssetFileProvider* fileProvider = nullptr;
    CloudAssetByteDownloader* byteDownloader = nullptr;
    std::string assetId;
    CloudAssetRequiredResource requiredResource;
    std::string requestId;
    CloudAssetProgressCallback onProgress;
    CloudAssetCancellationToken cancellationToken;
};

struct CloudAssetSnapshotPlan {
    CloudAssetFileSnapshot snapshot;
    std::string snapshotKey;
    std::uint32_t fileCount = 0;
    std::uint64_t totalBytes = 0;
};

struct CloudAssetDownloadState {
    std::uint32_t completedFiles = 0;
    std::uint64_t completedBytes = 0;
};

using CloudAssetEnsureFuture = std::shared_future<CloudAssetEnsureResult>;

CloudAssetEnsureFuture ensureCloudAssetCached(CloudAssetEnsureRequest request);

std::optional<CloudAssetEnsureFuture> failIfInvalidRequest(CloudAssetEnsureRequest const& request);
std::optional<CloudAssetEnsureFuture> readyIfCached(CloudAssetEnsureRequest const& request);
std::optional<CloudAssetEnsureFuture> failIfCancelled(CloudAssetEnsureRequest const& request);
std::variant<CloudAssetSnapshotPlan, CloudAssetEnsureFuture> fetchCloudAssetSnapshot(
    CloudAssetEnsureRequest const& request);

std::optional<CloudAssetEnsureFuture> failIfDownloaderMissing(CloudAssetEnsureRequest const& request,
                                                              CloudAssetSnapshotPlan const& plan);
std::optional<CloudAssetEnsureFuture> failIfInvalidDownloadUrls(CloudAssetEnsureRequest const& request,
                                                                CloudAssetSnapshotPlan const& plan);
std::variant<CloudAssetDownloadState, CloudAssetEnsureFuture> downloadCloudAssetSnapshot(
    CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan);
std::optional<CloudAssetEnsureFuture> failIfGltfSidecarsMissing(CloudAssetEnsureRequest const& request,
                                                                CloudAssetSnapshotPlan const& plan,
                                                                CloudAssetDownloadState state);
CloudAssetEnsureFuture activateCloudAssetSnapshot(CloudAssetEnsureRequest const& request,
                                                  CloudAssetSnapshotPlan const& plan, CloudAssetDownloadState state);

bool hasValidAssetId(std::string_view assetId);
bool isSupportedDownloadUrl(std::string_view url);

void emitProgress(CloudAssetEnsureRequest const& request, CloudAssetEnsureProgress progress);
CloudAssetEnsureResult failedResult(CloudAssetCacheErrorCode code, std::string message, bool retryable,
                                    std::optional<std::int64_t> retryAfter);
CloudAssetEnsureResult providerFailureResult(CloudAssetProviderError const& error);
CloudAssetEnsureResult downloadFailureResult(CloudAssetDownloadError const& error);
CloudAssetCacheErrorCode mapManifestWriteErrorCode(CloudAssetCacheManifestError const& error);
CloudAssetEnsureFuture readyFuture(CloudAssetEnsureResult result);
CloudAssetEnsureFuture failWithProgress(CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan,
                                        CloudAssetDownloadState state, CloudAssetEnsureResult result);

std::uint64_t totalBytes(CloudAssetCacheManifest const& manifest);
std::uint64_t totalBytes(CloudAssetFileSnapshot const& snapshot);
std::uint32_t fileCount(std::uint64_t count);

std::string sha256Hex(std::vector<std::uint8_t> const& bytes);
bool equalsAsciiCaseInsensitive(std::string_view a, std::string_view b);

std::uint64_t nextGeneration(std::filesystem::path const& cacheRoot, std::string_view assetId);
std::string currentUtcTimestamp();
CloudAssetActiveManifestPointer activePointerForManifest(CloudAssetCacheManifest const& manifest);

// Holds the asset's update lock: an exclusive flock on "update.lock" in the asset's directory.
// Download, activation and collection of one asset run under it, so two ensures of one asset in
// threads or processes never interleave; the kernel drops it when a holder dies.
class CloudAssetUpdateLock {
public:
    static std::optional<CloudAssetUpdateLock> acquire(std::filesystem::path const& cacheRoot,
                                                       std::string_view assetId);
    CloudAssetUpdateLock(CloudAssetUpdateLock&& other) noexcept;
    CloudAssetUpdateLock& operator=(CloudAssetUpdateLock&&) = delete;
    ~CloudAssetUpdateLock();

private:
    explicit CloudAssetUpdateLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// With the update lock held: removes every snapshot directory of the asset but the kept ones
// (orphans and downloads cut short included) and the temporary files of killed pointer writes.
void collectCloudAssetSnapshots(std::filesystem::path const& cacheRoot, std::string_view assetId,
                                std::string_view activeKey, std::optional<std::string_view> previousKey);

// With the update lock held, before a download: keeps only the active snapshot, so the previous
// one and leftovers of killed updates make room for the new files.
void collectBeforeCloudAssetDownload(std::filesystem::path const& cacheRoot, std::string_view assetId);

} // namespace tovarin::cloud_assets
