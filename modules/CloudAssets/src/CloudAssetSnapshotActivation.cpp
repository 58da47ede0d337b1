#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>

namespace tovarin::cloud_assets {

namespace {

using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;

std::uint64_t generationAfter(ManifestResult<CloudAssetActiveManifestPointer> const& pointer) {
    if (!pointer) return 1;
    auto current = pointer->generation;
    return current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;
}

} // namespace

std::uint64_t nextGeneration(std::filesystem::path const& cacheRoot, std::string_view assetId) {
    return generationAfter(readCloudAssetActiveManifestPointer(cacheRoot, assetId));
}

std::string currentUtcTimestamp() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&t, &fields);
    char buffer[21] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return std::string(buffer);
}

CloudAssetActiveManifestPointer activePointerForManifest(CloudAssetCacheManifest const& manifest) {
    return {manifest.assetId, manifest.snapshotKey, manifest.generation, manifest.activatedAt};
}

void collectCloudAssetSnapshots(std::filesystem::path const& cacheRoot, std::string_view assetId,
                                std::string_view activeKey, std::optional<std::string_view> previousKey) {
    auto activeRoot = cloudAssetSnapshotRootPath(cacheRoot, assetId, activeKey);
    if (!activeRoot) return;
    std::optional<std::filesystem::path> previousRoot;
    if (previousKey) {
        auto root = cloudAssetSnapshotRootPath(cacheRoot, assetId, *previousKey);
        if (root) previousRoot = *root;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(activeRoot->parent_path(), ec);
    if (ec) return;
    std::vector<std::filesystem::path> doomed;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto path = it->path();
        if (path.filename() == activeRoot->filename()) continue;
        if (previousRoot && path.filename() == previousRoot->filename()) continue;
        std::error_code statusError;
        // Only snapshots that were activated once: one without a manifest may still be downloading.
        if (!it->is_directory(statusError) || it->is_symlink(statusError)) continue;
        if (!std::filesystem::exists(path / "manifest.json", statusError)) continue;
        doomed.push_back(path);
    }
    for (auto const& path : doomed) {
        std::error_code removeError;
        // The manifest goes first, so a removal cut short leaves a snapshot no reader trusts.
        std::filesystem::remove(path / "manifest.json", removeError);
        std::filesystem::remove_all(path, removeError);
    }
}

CloudAssetEnsureFuture activateCloudAssetSnapshot(CloudAssetEnsureRequest const& request,
                                                  CloudAssetSnapshotPlan const& plan, CloudAssetDownloadState state) {
    auto report = [&](Phase phase) {
        emitProgress(request, {phase, state.completedFiles, plan.fileCount, state.completedBytes, plan.totalBytes});
    };
    auto fail = [&](C code, char const* message) {
        return failWithProgress(request, plan, state, failedResult(code, message, false, std::nullopt));
    };
    report(Phase::Verifying);
    auto activatedAt = currentUtcTimestamp();
    auto previous = readCloudAssetActiveManifestPointer(request.cacheRoot, request.assetId);
    auto generation = generationAfter(previous);
    auto manifest = makeCloudAssetCacheManifest(plan.snapshot, generation, std::move(activatedAt));
    if (!manifest || !manifest->satisfies(request.requiredResource))
        return fail(C::Internal, "Cloud asset cache manifest could not be created.");
    if (auto missing = failIfGltfSidecarsMissing(request, plan, state)) return *missing;
    report(Phase::Activating);
    if (auto written = writeCloudAssetCacheManifest(request.cacheRoot, *manifest); !written)
        return fail(mapManifestWriteErrorCode(written.error()), "Cloud asset cache manifest could not be saved.");
    auto pointer = activePointerForManifest(*manifest);
    if (auto written = writeCloudAssetActiveManifestPointer(request.cacheRoot, pointer); !written)
        return fail(mapManifestWriteErrorCode(written.error()), "Cloud asset cache manifest could not be activated.");
    // Keep the new and the previous snapshot; older ones would otherwise pile up with every update.
    std::optional<std::string_view> previousKey;
    if (previous) previousKey = previous->snapshotKey;
    collectCloudAssetSnapshots(request.cacheRoot, request.assetId, manifest->snapshotKey, previousKey);
    report(Phase::Ready);
    return readyFuture({Phase::Ready, std::nullopt, {}, false, std::nullopt});
}

} // namespace tovarin::cloud_assets
