/*
 * Names request phases and delivers progress reports to the callback of a request. The failure
 * helper reports the Failed phase first and then returns a future that already holds the result,
 * so a listener is told before the caller can look at that future.
 */
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

namespace tovarin::cloud_assets {

std::string_view cloudAssetRequestPhaseDebugName(CloudAssetRequestPhase phase) {
    switch (phase) {
    case CloudAssetRequestPhase::Queued: return "Queued";
    case CloudAssetRequestPhase::FetchingFileList: return "FetchingFileList";
    case CloudAssetRequestPhase::Downloading: return "Downloading";
    case CloudAssetRequestPhase::Verifying: return "Verifying";
    case CloudAssetRequestPhase::Activating: return "Activating";
    case CloudAssetRequestPhase::Ready: return "Ready";
    case CloudAssetRequestPhase::Failed: return "Failed";
    }
    return "Unknown";
}

void emitProgress(CloudAssetEnsureRequest const& request, CloudAssetEnsureProgress progress) {
    // A request without a callback reports nothing, so callers needn't test for one.
    if (!request.onProgress) return;
    CloudAssetProgress report{request.assetId,        request.requestId,       progress.phase,
                              progress.completedFiles, progress.totalFiles,     progress.completedBytes,
                              progress.totalBytes,     std::string()};
    request.onProgress(report);
}

CloudAssetEnsureFuture failWithProgress(CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan,
                                        CloudAssetDownloadState state, CloudAssetEnsureResult result) {
    // Counts reached so far are kept beside the plan's totals, so the last report still shows how
    // far the work got.
    emitProgress(request, {CloudAssetRequestPhase::Failed, state.completedFiles, plan.fileCount, state.completedBytes,
                           plan.totalBytes});
    return readyFuture(std::move(result));
}

} // namespace tovarin::cloud_assets
