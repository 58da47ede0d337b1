/*
 * Makes a fully downloaded snapshot the active one of its asset and removes snapshots that are no
 * longer kept. Activation writes the manifest, then the pointer that names it, and collects old
 * directories last, so a failure on the way leaves the earlier snapshot in place. The old pointer
 * supplies both the next generation number and the key of the one earlier snapshot to keep. The
 * update lock is a file lock per asset; no other function here acquires it, so keeping out a
 * concurrent update is up to the caller.
 */
#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tovarin::cloud_assets {

namespace {

using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;

// A pointer that cannot be read counts as no history and gives 1; generation 7 gives 8. At the
// largest 64-bit value the number stays put, since adding one would wrap to 0 and look older than
// everything before it.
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
    // gmtime_r fills the caller's struct, where gmtime would share one static buffer between
    // threads.
    gmtime_r(&t, &fields);
    // The format gives 4+1+2+1+2 characters of date, a T, 2+1+2+1+2 of time and a Z, 20 in all;
    // the last byte is for the terminating null.
    char buffer[21] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return std::string(buffer);
}

CloudAssetActiveManifestPointer activePointerForManifest(CloudAssetCacheManifest const& manifest) {
    return {manifest.assetId, manifest.snapshotKey, manifest.generation, manifest.activatedAt};
}

namespace {

// Errors are dropped: a directory that could not be removed stays and is listed again by the next
// collection.
void removeSnapshotDirectory(std::filesystem::path const& path) {
    std::error_code ec;
    // The manifest goes first, so a removal cut short leaves a snapshot no reader trusts.
    std::filesystem::remove(path / "manifest.json", ec);
    std::filesystem::remove_all(path, ec);
}

void removeStalePointerTemporaries(std::filesystem::path const& assetRoot) {
    std::error_code ec;
    std::filesystem::directory_iterator it(assetRoot, ec);
    if (ec) return;
    // Names are gathered first and removed afterwards, because whether a running directory
    // iterator notices removals is unspecified.
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().starts_with("active.json.tmp-")) stale.push_back(it->path());
    }
    for (auto const& path : stale) std::filesystem::remove(path, ec);
}

// keptSegments holds directory names, not snapshot keys, so callers convert keys first. An empty
// list removes everything below "snapshots"; a missing "snapshots" directory ends the work
// quietly.
void collectAllBut(std::filesystem::path const& cacheRoot, std::string_view assetId,
                   std::vector<std::string> const& keptSegments) {
    auto assetRoot = cloudAssetCacheAssetRootPath(cacheRoot, assetId);
    if (!assetRoot) return;
    removeStalePointerTemporaries(*assetRoot);
    std::error_code ec;
    std::filesystem::directory_iterator it(*assetRoot / "snapshots", ec);
    if (ec) return;
    std::vector<std::filesystem::path> doomed;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().string();
        if (std::find(keptSegments.begin(), keptSegments.end(), name) != keptSegments.end()) continue;
        doomed.push_back(it->path());
    }
    for (auto const& path : doomed) removeSnapshotDirectory(path);
}

} // namespace

// Waits without a time limit until the lock is granted; an empty result means a path, directory,
// open or lock failure, not that someone else holds it.
std::optional<CloudAssetUpdateLock> CloudAssetUpdateLock::acquire(std::filesystem::path const& cacheRoot,
                                                                  std::string_view assetId) {
    auto assetRoot = cloudAssetCacheAssetRootPath(cacheRoot, assetId);
    if (!assetRoot) return std::nullopt;
    std::error_code ec;
    // The asset directory may not exist before the first download. An existing one is no error, so
    // ec decides and not the return value.
    std::filesystem::create_directories(*assetRoot, ec);
    if (ec) return std::nullopt;
    auto path = *assetRoot / "update.lock";
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor from programs started meanwhile; an inherited copy would
        // hold the lock after this object is gone.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    // Each acquisition opens its own file description, so threads of one process exclude each
    // other as processes do.
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return CloudAssetUpdateLock(fd);
}

// The source is left at -1, so its destructor does not close the descriptor and drop the lock the
// new object now holds.
CloudAssetUpdateLock::CloudAssetUpdateLock(CloudAssetUpdateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

// Closing the descriptor releases the lock. The lock file itself stays: if it were unlinked, a
// waiter on the old file and a newcomer on a fresh one could both hold a lock.
CloudAssetUpdateLock::~CloudAssetUpdateLock() {
    if (fd_ >= 0) ::close(fd_);
}

void collectCloudAssetSnapshots(std::filesystem::path const& cacheRoot, std::string_view assetId,
                                std::string_view activeKey, std::optional<std::string_view> previousKey) {
    std::vector<std::string> kept;
    auto active = cloudAssetCacheSnapshotPathSegment(activeKey);
    // Without a directory name for the active key the active snapshot could not be spared, so
    // nothing is removed at all.
    if (!active) return;
    kept.push_back(*active);
    if (previousKey) {
        if (auto previous = cloudAssetCacheSnapshotPathSegment(*previousKey)) kept.push_back(*previous);
    }
    collectAllBut(cacheRoot, assetId, kept);
}

// Keeps the active snapshot alone, so the previous one that activation spared goes too, as do
// partly downloaded ones. With no readable pointer nothing is spared.
void collectBeforeCloudAssetDownload(std::filesystem::path const& cacheRoot, std::string_view assetId) {
    std::vector<std::string> kept;
    if (auto pointer = readCloudAssetActiveManifestPointer(cacheRoot, assetId)) {
        auto active = cloudAssetCacheSnapshotPathSegment(pointer->snapshotKey);
        if (!active) return;
        kept.push_back(*active);
    }
    collectAllBut(cacheRoot, assetId, kept);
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
    // Read before the new pointer is written, for afterwards the old key is gone. With generation
    // 4 on key K active, the new manifest gets 5 and K is the earlier snapshot that is kept.
    auto previous = readCloudAssetActiveManifestPointer(request.cacheRoot, request.assetId);
    auto generation = generationAfter(previous);
    auto manifest = makeCloudAssetCacheManifest(plan.snapshot, generation, std::move(activatedAt));
    // Checked before anything is written, so a manifest without the requested resource leaves the
    // cache as it was.
    if (!manifest || !manifest->satisfies(request.requiredResource))
        return fail(C::Internal, "Cloud asset cache manifest could not be created.");
    if (auto missing = failIfGltfSidecarsMissing(request, plan, state)) return *missing;
    report(Phase::Activating);
    // The manifest must be stored before the pointer, or the pointer could name a manifest that
    // does not exist.
    if (auto written = writeCloudAssetCacheManifest(request.cacheRoot, *manifest); !written)
        return fail(mapManifestWriteErrorCode(written.error()), "Cloud asset cache manifest could not be saved.");
    auto pointer = activePointerForManifest(*manifest);
    // This write is the switch to the new snapshot. If it fails, nothing has been collected yet,
    // so the earlier snapshot is still there.
    if (auto written = writeCloudAssetActiveManifestPointer(request.cacheRoot, pointer); !written)
        return fail(mapManifestWriteErrorCode(written.error()), "Cloud asset cache manifest could not be activated.");
    // Keep the new and the previous snapshot; older ones and leftovers of killed updates go.
    std::optional<std::string_view> previousKey;
    // A view into previous, which lives until the function returns.
    if (previous) previousKey = previous->snapshotKey;
    collectCloudAssetSnapshots(request.cacheRoot, request.assetId, manifest->snapshotKey, previousKey);
    report(Phase::Ready);
    return readyFuture({Phase::Ready, std::nullopt, {}, false, std::nullopt});
}

} // namespace tovarin::cloud_assets
