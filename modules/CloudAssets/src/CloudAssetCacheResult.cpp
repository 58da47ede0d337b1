/*
 * Builds the final results of a request and the small conversions they need. Provider and download
 * errors are translated into cache error codes with a message, and both go through failedResult,
 * which sets the Failed phase. Retry hints pass through unchanged. A finished result can then be
 * wrapped in a future that is ready at once.
 */
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

namespace tovarin::cloud_assets {

CloudAssetEnsureResult failedResult(CloudAssetCacheErrorCode code, std::string message, bool retryable,
                                    std::optional<std::int64_t> retryAfter) {
    return {CloudAssetRequestPhase::Failed, code, std::move(message), retryable, retryAfter};
}

CloudAssetEnsureResult providerFailureResult(CloudAssetProviderError const& error) {
    using C = CloudAssetCacheErrorCode;
    C code = C::Invalid;
    char const* text = "Cloud asset metadata could not be loaded.";
    // The cases are the numeric values of the kind, so reordering its enumerators would silently
    // change the mapping. An unlisted value keeps the defaults set above: Invalid and the generic
    // text.
    switch (static_cast<std::uint32_t>(error.kind)) {
    case 0: code = C::SignInRequired; text = "Sign in to access this cloud asset."; break;
    case 1: code = C::PermissionDenied; text = "You do not have permission to access this cloud asset."; break;
    case 2: code = C::NotFound; text = "This cloud asset could not be found."; break;
    case 3: code = C::Unavailable; text = "Cloud asset metadata is unavailable. Check your connection and try again."; break;
    case 4: code = C::Cancelled; text = "Cloud asset request was cancelled."; break;
    case 5: code = C::Invalid; text = "Cloud asset metadata is invalid."; break;
    default: break;
    }
    // The provider's own message wins, and the text chosen above fills in when that message is
    // empty.
    return failedResult(code, error.message.empty() ? std::string(text) : error.message, error.retryable,
                        error.retryAfter);
}

// Unlike the provider mapping, this one always uses its fixed texts, and an unlisted code becomes
// Internal. Code 0 gives AuthenticationRequired here but SignInRequired there, although the
// wording is the same.
CloudAssetEnsureResult downloadFailureResult(CloudAssetDownloadError const& error) {
    using C = CloudAssetCacheErrorCode;
    C code = C::Internal;
    char const* text = "Cloud asset download failed.";
    switch (static_cast<std::uint32_t>(error.code)) {
    case 0: code = C::AuthenticationRequired; text = "Sign in to access this cloud asset."; break;
    case 1: code = C::PermissionDenied; text = "You do not have permission to access this cloud asset."; break;
    case 2: code = C::NotFound; text = "A cloud asset file could not be found."; break;
    case 3: code = C::Unavailable; text = "Cloud asset download is unavailable. Check your connection and try again."; break;
    case 4: code = C::Cancelled; text = "Cloud asset request was cancelled."; break;
    default: break;
    }
    return failedResult(code, text, error.retryable, error.retryAfterMs);
}

// IoFailed is the one code blamed on storage; a manifest refused by validation is reported as
// Internal.
CloudAssetCacheErrorCode mapManifestWriteErrorCode(CloudAssetCacheManifestError const& error) {
    return error.code == CloudAssetCacheManifestErrorCode::IoFailed ? CloudAssetCacheErrorCode::StorageFailed
                                                                    : CloudAssetCacheErrorCode::Internal;
}

// The value is set before the future is handed out, so get() returns without waiting, and the
// shared future lets several holders read it.
CloudAssetEnsureFuture readyFuture(CloudAssetEnsureResult result) {
    std::promise<CloudAssetEnsureResult> promise;
    promise.set_value(std::move(result));
    return promise.get_future().share();
}

std::uint64_t totalBytes(CloudAssetCacheManifest const& manifest) {
    std::uint64_t sum = 0;
    for (auto const& file : manifest.files) sum += file.sizeBytes;
    return sum;
}

std::uint64_t totalBytes(CloudAssetFileSnapshot const& snapshot) {
    std::uint64_t sum = 0;
    for (auto const& file : snapshot.files) sum += file.sizeBytes;
    return sum;
}

std::uint32_t fileCount(std::uint64_t count) {
    // Clamps instead of truncating: 4294967296 gives 4294967295, where a bare cast would give 0.
    return count > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
}

} // namespace tovarin::cloud_assets
