#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

#include "os/AtomicFile.h"
#include "os/Sha256.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <system_error>

namespace tovarin::cloud_assets {

namespace {

using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;

constexpr std::uint64_t progressStepBytes = 262144;

struct SnapshotDownloadTracker {
    std::mutex mutex;
    std::uint32_t completedFiles = 0;
    std::uint64_t completedBytes = 0;
    std::vector<std::uint64_t> itemBytes;
    std::uint64_t inFlightBytes = 0;
    std::vector<std::uint8_t> itemCompleted;
    std::uint64_t reportedBytes = 0;
    std::optional<CloudAssetEnsureResult> failure;
};

// Called with the tracker's lock held, so reports never interleave and bytes never go back.
void reportDownloading(CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan,
                       SnapshotDownloadTracker& tracker) {
    auto bytes = std::max(tracker.completedBytes + tracker.inFlightBytes, tracker.reportedBytes);
    tracker.reportedBytes = bytes;
    emitProgress(request, {Phase::Downloading, tracker.completedFiles, plan.fileCount, bytes, plan.totalBytes});
}

CloudAssetEnsureFuture failPreCheck(CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan,
                                    std::string message) {
    auto result = failedResult(C::Internal, std::move(message), false, std::nullopt);
    emitProgress(request, {Phase::Failed, 0, plan.fileCount, 0, plan.totalBytes});
    return readyFuture(std::move(result));
}

CloudAssetEnsureResult downloadFailed() {
    return downloadFailureResult(CloudAssetDownloadError{CloudAssetDownloadErrorCode::Failed, false, std::nullopt});
}

} // namespace

std::optional<CloudAssetCacheErrorCode> writeFileBytes(std::filesystem::path const& path,
                                                       std::vector<std::uint8_t> const& bytes) {
    std::error_code ec;
    auto parent = path.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return C::StorageFailed;
    }
    auto written = os::writeFileAtomically(path, std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!written) return C::StorageFailed;
    return std::nullopt;
}

std::string sha256Hex(std::vector<std::uint8_t> const& bytes) {
    return os::sha256(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

bool equalsAsciiCaseInsensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::optional<CloudAssetEnsureFuture> failIfDownloaderMissing(CloudAssetEnsureRequest const& request,
                                                              CloudAssetSnapshotPlan const& plan) {
    if (request.byteDownloader) return std::nullopt;
    return failPreCheck(request, plan, "Cloud asset byte downloader is unavailable.");
}

std::optional<CloudAssetEnsureFuture> failIfInvalidDownloadUrls(CloudAssetEnsureRequest const& request,
                                                                CloudAssetSnapshotPlan const& plan) {
    for (auto const& file : plan.snapshot.files) {
        if (!isSupportedDownloadUrl(file.downloadUrl))
            return failPreCheck(request, plan, "Cloud asset metadata is invalid.");
    }
    return std::nullopt;
}

std::variant<CloudAssetDownloadState, CloudAssetEnsureFuture> downloadCloudAssetSnapshot(
    CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan) {
    emitProgress(request, {Phase::Downloading, 0, plan.fileCount, 0, plan.totalBytes});
    auto const& records = plan.snapshot.files;
    std::vector<CloudAssetDownloadItem> items;
    items.reserve(records.size());
    for (auto const& record : records) items.push_back({record.downloadUrl, record.sizeBytes});

    SnapshotDownloadTracker tracker;
    tracker.itemBytes.assign(records.size(), 0);
    tracker.itemCompleted.assign(records.size(), 0);

    auto failAfterBatch = [&](CloudAssetEnsureResult result) {
        std::uint32_t files = 0;
        std::uint64_t bytes = 0;
        {
            std::lock_guard lock(tracker.mutex);
            files = tracker.completedFiles;
            bytes = std::max(tracker.completedBytes, tracker.reportedBytes);
        }
        emitProgress(request, {Phase::Failed, files, plan.fileCount, bytes, plan.totalBytes});
        return readyFuture(std::move(result));
    };

    try {
        auto recordAndReturn = [&](C code, char const* message) {
            std::lock_guard lock(tracker.mutex);
            if (!tracker.failure) tracker.failure = failedResult(code, message, false, std::nullopt);
            return code;
        };
        BatchItemCallback onItem = [&](std::uint64_t index,
                                       std::vector<std::uint8_t> bytes) -> std::optional<CloudAssetCacheErrorCode> {
            {
                std::lock_guard lock(tracker.mutex);
                if (tracker.failure) return tracker.failure->errorCode.value_or(C::Internal);
            }
            if (index >= records.size()) return recordAndReturn(C::Internal, "Cloud asset cache could not be updated.");
            auto const& record = records[index];
            if (bytes.size() != record.sizeBytes)
                return recordAndReturn(C::VerificationFailed, "Cloud asset file verification failed.");
            if (!equalsAsciiCaseInsensitive(sha256Hex(bytes), record.sha256))
                return recordAndReturn(C::VerificationFailed, "Cloud asset file verification failed.");
            auto path = cloudAssetSnapshotFilePath(request.cacheRoot, plan.snapshot.assetId, plan.snapshotKey,
                                                   record.logicalPath);
            if (!path) return recordAndReturn(C::Internal, "Cloud asset cache could not be updated.");
            if (auto failed = writeFileBytes(*path, bytes))
                return recordAndReturn(*failed, "Cloud asset file could not be saved.");
            std::lock_guard lock(tracker.mutex);
            tracker.inFlightBytes -= tracker.itemBytes[index];
            tracker.itemBytes[index] = 0;
            tracker.itemCompleted[index] = 1;
            tracker.completedBytes += record.sizeBytes;
            tracker.completedFiles += 1;
            reportDownloading(request, plan, tracker);
            return std::nullopt;
        };
        BatchProgress onProgress = [&](std::uint64_t index, std::uint64_t received, std::uint64_t) {
            if (index >= records.size()) return;
            std::lock_guard lock(tracker.mutex);
            if (tracker.itemCompleted[index]) return;
            auto n = std::min(received, records[index].sizeBytes);
            n = std::max(n, tracker.itemBytes[index]);
            tracker.inFlightBytes += n - tracker.itemBytes[index];
            tracker.itemBytes[index] = n;
            if (tracker.completedBytes + tracker.inFlightBytes >= tracker.reportedBytes + progressStepBytes)
                reportDownloading(request, plan, tracker);
        };

        auto batch = request.byteDownloader->downloadAssetFiles(items, request.cancellationToken, onItem, onProgress);
        if (!batch) {
            std::unique_lock lock(tracker.mutex);
            // A success that skipped an item would activate a manifest naming a file never written.
            bool everyFileWritten = std::all_of(tracker.itemCompleted.begin(), tracker.itemCompleted.end(),
                                                [](std::uint8_t done) { return done != 0; });
            CloudAssetDownloadState state{tracker.completedFiles, tracker.completedBytes};
            lock.unlock();
            if (!everyFileWritten) return failAfterBatch(downloadFailed());
            return state;
        }
        std::optional<CloudAssetEnsureResult> recorded;
        {
            std::lock_guard lock(tracker.mutex);
            recorded = tracker.failure;
        }
        if (batch->itemError) {
            if (recorded && recorded->errorCode && *recorded->errorCode == *batch->itemError)
                return failAfterBatch(std::move(*recorded));
            return failAfterBatch(
                failedResult(*batch->itemError, "Cloud asset cache could not be updated.", false, std::nullopt));
        }
        if (batch->downloadError) return failAfterBatch(downloadFailureResult(*batch->downloadError));
        return failAfterBatch(downloadFailed());
    } catch (...) {
        return failAfterBatch(downloadFailed());
    }
}

} // namespace tovarin::cloud_assets
