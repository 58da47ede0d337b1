/*
 * Runs one ensure from start to finish: cheap refusals, cache lookup, fetch of the file list, then
 * lock, download and activation. Each fail or ready helper returns an empty optional to mean
 * "carry on" and a finished future to mean "stop here", and ensureCloudAssetCached returns the
 * first future it meets. The fetched list travels as a CloudAssetSnapshotPlan, whose totals feed
 * the progress reports and whose key identifies the snapshot during the second cache check.
 */
#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

namespace tovarin::cloud_assets {

namespace {

using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;

// Progress goes out before the future is built, so a listener hears of the failure before the
// caller holds the result.
CloudAssetEnsureFuture failEarly(CloudAssetEnsureRequest const& request, CloudAssetEnsureProgress progress, C code,
                                 std::string message) {
    emitProgress(request, progress);
    return readyFuture(failedResult(code, std::move(message), false, std::nullopt));
}

} // namespace

// Borrows the id rule from snapshot validation by wrapping the id in an otherwise empty snapshot.
// This depends on validate accepting a snapshot without files.
bool hasValidAssetId(std::string_view assetId) {
    return CloudAssetFileSnapshot{std::string(assetId), {}}.validate().has_value();
}

bool isSupportedDownloadUrl(std::string_view url) {
    if (url.size() <= 8) return false;
    // Read as unsigned so that bytes above 0x7F do not turn negative and fall under the 0x20 test.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    if (url.substr(0, 8) != "https://") return false;
    auto rest = url.substr(8);
    auto end = rest.find_first_of("/?#");
    return end != 0;
}

// Emits no progress, so this outcome shows up in the future alone.
std::optional<CloudAssetEnsureFuture> failIfCancelled(CloudAssetEnsureRequest const& request) {
    if (!request.cancellationToken.isCancellationRequested()) return std::nullopt;
    return readyFuture(failedResult(C::Cancelled, "Cloud asset request was cancelled.", false, std::nullopt));
}

std::optional<CloudAssetEnsureFuture> failIfInvalidRequest(CloudAssetEnsureRequest const& request) {
    if (hasValidAssetId(request.assetId) && hasValidRequiredResource(request.assetId, request.requiredResource))
        return std::nullopt;
    return failEarly(request, {Phase::Failed, 0, 0, 0, 0}, C::Invalid, "Cloud asset request is invalid.");
}

std::optional<CloudAssetEnsureFuture> readyIfCached(CloudAssetEnsureRequest const& request) {
    // A hit ends the request without asking the provider, so a changed remote list goes unnoticed
    // while the cached one satisfies the requirement.
    auto manifest = readyManifest(request.cacheRoot, request.assetId, request.requiredResource);
    if (!manifest) return std::nullopt;
    auto n = fileCount(manifest->files.size());
    auto b = totalBytes(*manifest);
    // Done and total are equal because nothing is left to fetch: 3 files of 500 bytes in all
    // report 3, 3, 500, 500. The counts cover the whole manifest, even if one file was asked for.
    emitProgress(request, {Phase::Ready, n, n, b, b});
    return readyFuture({Phase::Ready, std::nullopt, {}, false, std::nullopt});
}

std::variant<CloudAssetSnapshotPlan, CloudAssetEnsureFuture> fetchCloudAssetSnapshot(
    CloudAssetEnsureRequest const& request) {
    emitProgress(request, {Phase::FetchingFileList, 0, 0, 0, 0});
    if (!request.fileProvider)
        return failEarly(request, {Phase::Failed, 0, 0, 0, 0}, C::Invalid, "Cloud asset file provider is unavailable.");
    auto fetched = request.fileProvider->fetchFileSnapshot(request.assetId, request.cancellationToken);
    if (auto const* error = std::get_if<CloudAssetProviderError>(&fetched)) {
        emitProgress(request, {Phase::Failed, 0, 0, 0, 0});
        return readyFuture(providerFailureResult(*error));
    }
    auto snapshot = std::get<CloudAssetFileSnapshot>(std::move(fetched));
    // Totals and key are taken before the checks so that the failures below can report them, and
    // before the snapshot is moved into the plan.
    auto files = fileCount(snapshot.files.size());
    auto bytes = totalBytes(snapshot);
    auto key = snapshot.stableKey();
    // An answer for a different asset is refused even if it is well formed. Past this test the key
    // is known to be present, which the dereference at the end needs.
    if (snapshot.assetId != request.assetId || !snapshot.validate() || !key)
        return failEarly(request, {Phase::Failed, 0, files, 0, bytes}, C::Invalid, "Cloud asset metadata is invalid.");
    if (!snapshotSatisfies(snapshot, request.requiredResource))
        return failEarly(request, {Phase::Failed, 0, files, 0, bytes}, C::NotFound,
                         "This cloud asset resource could not be found.");
    return CloudAssetSnapshotPlan{std::move(snapshot), std::move(*key), files, bytes};
}

CloudAssetEnsureFuture ensureCloudAssetCached(CloudAssetEnsureRequest request) {
    // The token is looked at here once; later cancellation is the provider's and downloader's.
    if (auto cancelled = failIfCancelled(request)) return *cancelled;
    if (auto invalid = failIfInvalidRequest(request)) return *invalid;
    if (auto cached = readyIfCached(request)) return *cached;
    auto fetched = fetchCloudAssetSnapshot(request);
    if (auto const* failure = std::get_if<CloudAssetEnsureFuture>(&fetched)) return *failure;
    auto const& plan = std::get<CloudAssetSnapshotPlan>(fetched);
    if (auto refused = failIfDownloaderMissing(request, plan)) return *refused;
    if (auto refused = failIfInvalidDownloadUrls(request, plan)) return *refused;
    // Taken after the list is fetched and the URLs are checked, so other updaters do not wait on
    // that work. The lock object lives until the function returns, covering the second check,
    // collection, download and the activation call.
    auto lock = CloudAssetUpdateLock::acquire(request.cacheRoot, request.assetId);
    if (!lock)
        return failWithProgress(request, plan, {},
                                failedResult(C::StorageFailed, "Cloud asset cache could not be updated.", false,
                                             std::nullopt));
    // Another ensure may have activated this very snapshot while this one waited for the lock.
    if (auto ready = readyManifest(request.cacheRoot, request.assetId, request.requiredResource);
        ready && ready->snapshotKey == plan.snapshotKey) {
        emitProgress(request, {Phase::Ready, plan.fileCount, plan.fileCount, plan.totalBytes, plan.totalBytes});
        return readyFuture({Phase::Ready, std::nullopt, {}, false, std::nullopt});
    }
    // Reached also when a ready manifest exists but carries another key than the plan; the fetched
    // snapshot is then still downloaded.
    collectBeforeCloudAssetDownload(request.cacheRoot, request.assetId);
    auto downloaded = downloadCloudAssetSnapshot(request, plan);
    if (auto const* failure = std::get_if<CloudAssetEnsureFuture>(&downloaded)) return *failure;
    return activateCloudAssetSnapshot(request, plan, std::get<CloudAssetDownloadState>(downloaded));
}

} // namespace tovarin::cloud_assets
