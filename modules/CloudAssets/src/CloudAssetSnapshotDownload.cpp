/*
 * Downloads the files of a snapshot plan into the cache, checking the size and digest of each
 * before it takes its final name. For each item the byte downloader asks for a writer, feeds it
 * the body piece by piece and has it finish; a kept file then moves its bytes from the in-flight
 * count to the completed one. One tracker behind a mutex joins these callbacks, which may run on
 * several threads, and holds the first failure recorded. The two pre-checks report a missing
 * downloader or an unsupported URL as a failed future, for use before the download.
 */
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/cloud_assets/CloudAssetCacheEnsure.h>

#include "os/AtomicFile.h"
#include "os/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tovarin::cloud_assets {

namespace {

using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;

// Least growth in bytes between two reports while files are in flight; a completed file is
// reported whatever its size.
constexpr std::uint64_t progressStepBytes = 262144;

// Shared state of one batch. The vectors have one entry per record and use the batch's item index.
struct SnapshotDownloadTracker {
    std::mutex mutex;
    std::uint32_t completedFiles = 0;
    std::uint64_t completedBytes = 0;
    // Bytes counted for each item still in flight; inFlightBytes is their sum. An entry returns to
    // 0 when its file is kept.
    std::vector<std::uint64_t> itemBytes;
    std::uint64_t inFlightBytes = 0;
    std::vector<std::uint8_t> itemCompleted;
    // Highest byte figure sent so far, the floor for later reports.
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

// Reports zero files and bytes, since no transfer has started.
CloudAssetEnsureFuture failPreCheck(CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan,
                                    std::string message) {
    auto result = failedResult(C::Internal, std::move(message), false, std::nullopt);
    emitProgress(request, {Phase::Failed, 0, plan.fileCount, 0, plan.totalBytes});
    return readyFuture(std::move(result));
}

CloudAssetEnsureResult downloadFailed() {
    return downloadFailureResult(CloudAssetDownloadError{CloudAssetDownloadErrorCode::Failed, false, std::nullopt});
}

constexpr char const* kVerificationFailed = "Cloud asset file verification failed.";
constexpr char const* kNotSaved = "Cloud asset file could not be saved.";

// Records the first failure's result and answers its code.
using FailureRecorder = std::function<C(C, char const*)>;

// One attempt at a file of the snapshot being built: the body goes, as it arrives, into a temporary
// file beside the file's place ("<name>.tmp-<ticks>-<sequence>") and into the digest; finish()
// checks size and digest, flushes, renames it into place and tells onKept. A file at its place is
// therefore always whole and verified; a temporary one left by a killed process goes with its
// snapshot.
class SnapshotFileWriter final : public CloudAssetItemWriter {
public:
    // Takes over fd and the temporary file: from here on the destructor closes the one and unlinks
    // the other.
    SnapshotFileWriter(std::filesystem::path destination, std::filesystem::path temporary, int fd,
                       CloudAssetFileRecord const& record, FailureRecorder const& refuse, std::function<void()> onKept)
        : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd), record_(record),
          refuse_(refuse), onKept_(std::move(onKept)) {}
    // A copy would close the same descriptor and unlink the same temporary file a second time.
    SnapshotFileWriter(SnapshotFileWriter const&) = delete;
    SnapshotFileWriter& operator=(SnapshotFileWriter const&) = delete;

    ~SnapshotFileWriter() override {
        closeFile();
        if (!kept_) ::unlink(temporary_.c_str());
    }

    std::optional<C> write(std::span<const std::uint8_t> bytes) override {
        // Compared by subtraction because received_ never exceeds the declared size, so this
        // cannot wrap as a sum could. With 10 declared and 8 received, a piece of 3 is refused
        // whole, before any of it reaches the disk.
        if (bytes.size() > record_.sizeBytes - received_) return refuse_(C::VerificationFailed, kVerificationFailed);
        digest_.update(std::as_bytes(bytes));
        auto const* next = bytes.data();
        auto left = bytes.size();
        while (left > 0) {
            // write() may take less than asked: of 10 bytes it may store 4, and the loop goes on
            // with the other 6. An interrupted call stored nothing and is repeated unchanged.
            auto n = ::write(fd_, next, left);
            if (n < 0 && errno == EINTR) continue;
            // Zero counts as a failure too, or the loop could spin without progress.
            if (n <= 0) return refuse_(C::StorageFailed, kNotSaved);
            next += n;
            left -= static_cast<std::size_t>(n);
        }
        received_ += bytes.size();
        return std::nullopt;
    }

    std::optional<C> finish() override {
        // The size is tested first, so a short body is refused without finishing the digest. The
        // hex digest may be in either letter case.
        if (received_ != record_.sizeBytes || !equalsAsciiCaseInsensitive(digest_.finish(), record_.sha256))
            return refuse_(C::VerificationFailed, kVerificationFailed);
        int synced = -1;
        do {
            // Flushed before the rename; otherwise a crash could leave the final name on a file
            // whose data never reached the disk.
            synced = ::fsync(fd_);
        } while (synced != 0 && errno == EINTR);
        // close() can still report a write error, so its result counts before the file gets its
        // final name.
        if (synced != 0 || !closeFile()) return refuse_(C::StorageFailed, kNotSaved);
        if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) return refuse_(C::StorageFailed, kNotSaved);
        // Set before the callback runs: the temporary name is gone after the rename, and the
        // destructor has nothing left to unlink even if onKept_ throws.
        kept_ = true;
        onKept_();
        return std::nullopt;
    }

private:
    // Closing twice is harmless: after finish() the destructor finds -1 and leaves alone a
    // descriptor number that may have been given out again.
    bool closeFile() {
        if (fd_ < 0) return true;
        // After close() fails the descriptor is gone all the same; never retried.
        bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    int fd_;
    // Held by reference, like refuse_, so the plan's records and the recorder must outlive the
    // writer.
    CloudAssetFileRecord const& record_;
    FailureRecorder const& refuse_;
    std::function<void()> onKept_;
    os::Sha256 digest_;
    std::uint64_t received_ = 0;
    bool kept_ = false;
};

std::variant<std::unique_ptr<CloudAssetItemWriter>, C> openSnapshotFile(std::filesystem::path const& destination,
                                                                        CloudAssetFileRecord const& record,
                                                                        FailureRecorder const& refuse,
                                                                        std::function<void()> onKept) {
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec) return refuse(C::StorageFailed, kNotSaved);
    auto temporary = os::detail::temporaryPath(destination);
    int fd = -1;
    do {
        // O_EXCL makes the open fail if the name exists, so two attempts cannot write into one
        // temporary file.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse(C::StorageFailed, kNotSaved);
    return std::make_unique<SnapshotFileWriter>(destination, std::move(temporary), fd, record, refuse,
                                                std::move(onKept));
}

} // namespace

std::string sha256Hex(std::vector<std::uint8_t> const& bytes) {
    return os::sha256(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

bool equalsAsciiCaseInsensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Folds A to Z alone, whatever the locale: 'A' is 0x41 and becomes 0x61, 'a'. Other bytes must
    // be identical.
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// An empty result means go on; a future is the finished failure to hand back.
std::optional<CloudAssetEnsureFuture> failIfDownloaderMissing(CloudAssetEnsureRequest const& request,
                                                              CloudAssetSnapshotPlan const& plan) {
    if (request.byteDownloader) return std::nullopt;
    return failPreCheck(request, plan, "Cloud asset byte downloader is unavailable.");
}

std::optional<CloudAssetEnsureFuture> failIfInvalidDownloadUrls(CloudAssetEnsureRequest const& request,
                                                                CloudAssetSnapshotPlan const& plan) {
    // All URLs are checked up front, so one bad record fails the plan before the first transfer
    // instead of halfway through.
    for (auto const& file : plan.snapshot.files) {
        if (!isSupportedDownloadUrl(file.downloadUrl))
            return failPreCheck(request, plan, "Cloud asset metadata is invalid.");
    }
    return std::nullopt;
}

// Runs the whole batch before returning: either the final counts for activation or an already
// finished failure.
std::variant<CloudAssetDownloadState, CloudAssetEnsureFuture> downloadCloudAssetSnapshot(
    CloudAssetEnsureRequest const& request, CloudAssetSnapshotPlan const& plan) {
    emitProgress(request, {Phase::Downloading, 0, plan.fileCount, 0, plan.totalBytes});
    auto const& records = plan.snapshot.files;
    std::vector<CloudAssetDownloadItem> items;
    items.reserve(records.size());
    // Item i stands for records[i]; the callbacks below get this index back and rely on the equal
    // order.
    for (auto const& record : records) items.push_back({record.downloadUrl, record.sizeBytes});

    SnapshotDownloadTracker tracker;
    tracker.itemBytes.assign(records.size(), 0);
    tracker.itemCompleted.assign(records.size(), 0);

    // Takes the tracker's lock itself, so callers must have released it. The byte figure is at
    // least the last one reported, so a failure does not make progress jump back.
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
        FailureRecorder recordAndReturn = [&](C code, char const* message) {
            std::lock_guard lock(tracker.mutex);
            // The first failure wins; a later one still answers with its own code but leaves the
            // recorded result alone.
            if (!tracker.failure) tracker.failure = failedResult(code, message, false, std::nullopt);
            return code;
        };
        BatchItemWriterFactory openItem = [&](std::uint64_t index)
            -> std::variant<std::unique_ptr<CloudAssetItemWriter>, CloudAssetCacheErrorCode> {
            {
                // Once a failure is recorded no further file is opened. The lock ends with this
                // block because recordAndReturn locks the same mutex and would deadlock.
                std::lock_guard lock(tracker.mutex);
                if (tracker.failure) return tracker.failure->errorCode.value_or(C::Internal);
            }
            if (index >= records.size()) return recordAndReturn(C::Internal, "Cloud asset cache could not be updated.");
            auto const& record = records[index];
            auto path = cloudAssetSnapshotFilePath(request.cacheRoot, plan.snapshot.assetId, plan.snapshotKey,
                                                   record.logicalPath);
            if (!path) return recordAndReturn(C::Internal, "Cloud asset cache could not be updated.");
            // record is a reference into the plan's list, so capturing it stays valid after this
            // factory call returns.
            auto onKept = [&tracker, &request, &plan, &record, index] {
                std::lock_guard lock(tracker.mutex);
                // Swaps the counted bytes for the full size. For a file of 100 with 80 counted, in
                // flight 130 and completed 200 become 50 and 300, so the sum goes from 330 to 350.
                tracker.inFlightBytes -= tracker.itemBytes[index];
                tracker.itemBytes[index] = 0;
                tracker.itemCompleted[index] = 1;
                tracker.completedBytes += record.sizeBytes;
                tracker.completedFiles += 1;
                reportDownloading(request, plan, tracker);
            };
            return openSnapshotFile(*path, record, recordAndReturn, std::move(onKept));
        };
        BatchProgress onProgress = [&](std::uint64_t index, std::uint64_t received, std::uint64_t) {
            if (index >= records.size()) return;
            std::lock_guard lock(tracker.mutex);
            // A late report for a kept file would count its bytes a second time.
            if (tracker.itemCompleted[index]) return;
            // Capped at the declared size and never below what was already counted. If an attempt
            // broke off at 60 of 100 and the retry reports 20, the count stays 60; at 75 it grows
            // by 15.
            auto n = std::min(received, records[index].sizeBytes);
            n = std::max(n, tracker.itemBytes[index]);
            tracker.inFlightBytes += n - tracker.itemBytes[index];
            tracker.itemBytes[index] = n;
            // After a report of 300000 bytes the next one from here comes at 562144 or more.
            if (tracker.completedBytes + tracker.inFlightBytes >= tracker.reportedBytes + progressStepBytes)
                reportDownloading(request, plan, tracker);
        };

        auto batch = request.byteDownloader->streamAssetFiles(items, request.cancellationToken, openItem, onProgress);
        if (!batch) {
            std::unique_lock lock(tracker.mutex);
            // A success that skipped an item would activate a manifest naming a file never written.
            bool everyFileWritten = std::all_of(tracker.itemCompleted.begin(), tracker.itemCompleted.end(),
                                                [](std::uint8_t done) { return done != 0; });
            CloudAssetDownloadState state{tracker.completedFiles, tracker.completedBytes};
            // failAfterBatch locks this mutex again, so it must be free by then.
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
            // The recorded result carries the more exact message, but is used only when its code
            // is the one the batch ended with; otherwise a general message goes with the batch's
            // code.
            if (recorded && recorded->errorCode && *recorded->errorCode == *batch->itemError)
                return failAfterBatch(std::move(*recorded));
            return failAfterBatch(
                failedResult(*batch->itemError, "Cloud asset cache could not be updated.", false, std::nullopt));
        }
        if (batch->downloadError) return failAfterBatch(downloadFailureResult(*batch->downloadError));
        return failAfterBatch(downloadFailed());
    } catch (...) {
        // Whatever the downloader or a callback throws becomes an ordinary failed result, so no
        // exception from the batch reaches the caller.
        return failAfterBatch(downloadFailed());
    }
}

} // namespace tovarin::cloud_assets
