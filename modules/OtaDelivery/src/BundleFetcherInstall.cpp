/*
 * Takes a game from a channel offer to a recorded installation, and back off the device on
 * removal. `install` settles the channel entry and the signed manifest, `download` fills the
 * content store, and `publish` builds a staging tree, hands it to the installer and writes the
 * installed index; a stage that fails records the failure and the next one does not run. The index
 * on disk changes under the publication lock, while `mutex` guards the fields in memory and is
 * taken inside that lock when both are needed. Install and removal both merge the freshly loaded
 * index with `authorizationIndex`, save it, and normally update memory once the save has
 * succeeded. Removal on a full disk turns this round: files go first, behind a marker that a later
 * start picks up.
 */
#include "BundleFetcherImpl.h"

#include "os/AtomicFile.h"
#include "os/NativeFile.h"
#include "os/ProcessIdentity.h"
#include "tovarin/ota_delivery/OtaFileStream.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <exception>
#include <spdlog/spdlog.h>

namespace tovarin::ota_delivery {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMaxU64 = UINT64_MAX;
// Upper bound on parallel transfers, the calling thread included, so `download` starts at most
// five threads of its own.
constexpr std::size_t kMaxWorkers = 6;
// `sweepDeadStaging` reads the digits right after this prefix as the writer's process id, so the
// names `publish` creates and the sweep's parsing have to stay in step.
constexpr std::string_view kStagingPrefix = "stage-";

constexpr const char* kNoSpaceToInstall =
    "This device has no space left to install the game. Free some space, then try again.";

// Adds without wrapping: a sum past the maximum stays at the maximum. With `a` = kMaxU64 - 5 and
// `b` = 10 a plain sum would wrap to 4, and a release of absurd size would then pass the free
// space check.
std::uint64_t addSat(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

// Digests in manifest order, with repeats kept: two files of equal content give the same digest
// twice.
std::vector<std::string> contentDigestsOf(const OtaReleaseManifest& manifest) {
    std::vector<std::string> digests;
    digests.reserve(manifest.files.size());
    for (const OtaReleaseFile& file : manifest.files) digests.push_back(file.sha256);
    return digests;
}

// Guards the table of known answers inside `supportsHardLinks`. A static local is constructed once
// on first use, even when several threads arrive together.
std::mutex& hardLinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string errorText(const std::error_code& error) { return error.message(); }

} // namespace

// An exhausted disk quota counts as a full disk. It has no portable std::errc value, so the raw
// number is compared, and just in the system category, where that number is an errno.
bool outOfSpace(const std::error_code& error) {
    return error == std::errc::no_space_on_device ||
           (error.category() == std::system_category() && error.value() == EDQUOT);
}

// Asked after a failed index save, whose result here tells success from failure but not the cause.
// An index of 40,000 bytes needs 2 * 40,000 + 1,048,576 = 1,128,576 bytes free. When the space
// cannot be measured the answer is false, and callers report a general failure instead of a full
// disk.
bool tooFullToRecord(const fs::path& directory, const OtaInstalledIndex& index) {
    std::error_code error;
    const fs::space_info space = fs::space(directory, error);
    if (error) return false;
    const std::uint64_t needed = 2 * static_cast<std::uint64_t>(index.serialize().size()) + 1024 * 1024;
    return space.available < needed;
}

// Finds out by linking two names in a throwaway directory, and remembers definite answers per
// directory. The lock is held through the probe, so a second caller for the same directory waits
// and then finds the answer in the table.
bool supportsHardLinks(const fs::path& directory) {
    std::lock_guard lock(hardLinkMutex());
    static std::map<fs::path, bool> known;
    std::error_code error;
    // Made absolute and normalized so that different spellings of one directory share an entry.
    const fs::path key = os::nativeFilePath(fs::absolute(directory, error).lexically_normal());
    if (auto found = known.find(key); found != known.end()) return found->second;
    auto probe = os::createTemporaryDirectory(key);
    if (!probe) return false;
    // Stays empty while the probe has proved nothing either way. Such a result returns false this
    // time but is not remembered, so a passing trouble, such as a full disk, does not settle the
    // question for the life of the process.
    std::optional<bool> answer;
    bool linked = false;
    if (os::writeTextFileAtomically(*probe / "source", "")) {
        auto link = os::createHardLink(*probe / "source", *probe / "link");
        if (link) {
            // A link call that reports success is believed after both names are seen to reach the
            // same file.
            linked = fs::equivalent(*probe / "source", *probe / "link", error) && !error;
            if (linked) answer = true;
        } else {
            const std::error_code code = link.error().error;
            // These errors say that linking itself is not possible here, so false may be
            // remembered. Other errors leave the answer open.
            if (code == std::errc::cross_device_link || code == std::errc::operation_not_supported ||
                code == std::errc::function_not_supported)
                answer = false;
        }
    }
    (void)os::removeTree(*probe);
    if (answer) known[key] = *answer;
    return linked;
}

// Named by content, not by game, so a later attempt that needs the same object finds the bytes
// already fetched. `reserveSpaceFor` measures this same file to reduce what it asks for.
std::filesystem::path BundleFetcherImpl::partPathFor(std::string_view sha256) const {
    return downloadRoot / (std::string(sha256) + ".part");
}

std::filesystem::path BundleFetcherImpl::partLockPathFor(std::string_view sha256) const {
    return downloadRoot / "locks" / (std::string(sha256) + ".lock");
}

std::filesystem::path BundleFetcherImpl::stagingRoot() const { return options.stateRoot / "ota" / "staging"; }

// A staging tree whose writer died mid-publication is never finished by anyone: remove it.
void BundleFetcherImpl::sweepDeadStaging() {
    std::error_code error;
    // A staging root that does not exist sets `error` and ends the loop before its first pass, as
    // does a failure part way through the walk.
    for (fs::directory_iterator walk(stagingRoot(), error), end; !error && walk != end; walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        if (!name.starts_with(kStagingPrefix)) continue;
        std::uint64_t pid = 0;
        // For `stage-4242-x` the scan starts at index 6, stops at the second dash and yields 4242.
        std::size_t at = kStagingPrefix.size();
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') pid = pid * 10 + static_cast<std::uint64_t>(name[at++] - '0');
        // A tree stays when its name carries no process id, when it belongs to this process, or
        // when a process of that id is running. An id since taken over by another live process
        // therefore keeps the tree until a later sweep.
        if (at == kStagingPrefix.size() || pid == os::ownProcessId() || os::processExists(pid)) continue;
        (void)os::removeTree(walk->path());
    }
}

// ---- download ----

bool BundleFetcherImpl::reserveSpaceFor(const OtaReleaseManifest& manifest,
                                        const std::vector<const OtaReleaseFile*>& missing) {
    // Runs before the first transfer and records its own failure, so the caller just returns on
    // false. The amount asked for covers the bytes still to fetch, the installed files and a
    // margin.
    const std::string& gameId = manifest.gameId;
    std::error_code error;
    fs::create_directories(options.stateRoot, error);
    if (error) {
        if (outOfSpace(error))
            recordFailure(gameId, OtaInstallErrorCode::InsufficientSpace, kNoSpaceToInstall, false);
        else
            recordFailure(gameId, OtaInstallErrorCode::Unknown, "Could not prepare the delivery state directory.",
                          false);
        return false;
    }
    std::uint64_t missingBytes = 0;
    for (const OtaReleaseFile* file : missing) {
        std::uint64_t need = file->bytes;
        std::error_code sizeError;
        const std::uintmax_t partial = fs::file_size(partPathFor(file->sha256), sizeError);
        // Bytes in a partial file already occupy the disk: a file of 10 MB with 4 MB on hand adds
        // 6 MB. A partial longer than the declared size cannot be a prefix of the file, so the
        // full size is counted.
        if (!sizeError && partial <= need) need -= partial;
        missingBytes = addSat(missingBytes, need);
    }
    // Counts the whole release, cached files included, because publication needs room even when
    // nothing is left to download.
    std::uint64_t releaseBytes = 0;
    for (const OtaReleaseFile& file : manifest.files) releaseBytes = addSat(releaseBytes, file.bytes);
    const fs::path storeRoot = options.installerOptions.storeRoot;
    fs::create_directories(storeRoot, error);
    if (error) {
        if (outOfSpace(error))
            recordFailure(gameId, OtaInstallErrorCode::InsufficientSpace, kNoSpaceToInstall, false);
        else
            recordFailure(gameId, OtaInstallErrorCode::Unknown, "Could not prepare the installed bundle directory.",
                          false);
        return false;
    }
    // Without hard links a second name for a stored object has to be a full copy, so the release
    // counts twice: 300 MB of files reserve 600 MB here.
    if (!supportsHardLinks(options.stateRoot)) releaseBytes = addSat(releaseBytes, releaseBytes);
    const std::uint64_t required = addSat(releaseBytes, missingBytes);
    // The margin is 64 MiB or a tenth of the requirement, whichever is larger. The two meet at the
    // threshold, where 671,088,649 / 10 rounds down to 67,108,864, exactly 64 MiB. A requirement
    // of 1,000,000,000 bytes asks for 1,100,000,000.
    const std::uint64_t needed =
        required <= 671'088'649 ? addSat(required, 64ull * 1024 * 1024) : addSat(required, required / 10);
    // The two roots may lie on different file systems, so the full amount is asked of both instead
    // of being split between them.
    for (const fs::path& directory : {options.stateRoot, storeRoot}) {
        std::error_code spaceError;
        const fs::space_info space = fs::space(directory, spaceError);
        // An unmeasurable directory does not block the install. Running out of room is still
        // caught later, by the transfers, the flush or the publication.
        if (spaceError) {
            spdlog::warn("Could not measure free space before an install | path={} error={}", os::filePathUtf8(directory),
                         spaceError.message());
            continue;
        }
        if (space.available < needed) {
            recordFailure(gameId, OtaInstallErrorCode::InsufficientSpace,
                          "This install needs " + std::to_string(needed) + " bytes free and only " +
                              std::to_string(space.available) + " are available.",
                          false);
            return false;
        }
    }
    return true;
}

// The objects were stored without waiting for the disk; the whole release reaches it in one pass
// here, before anything that makes the install visible. Objects found already present are
// flushed too: the install that stored them may have been killed before its own pass.
bool BundleFetcherImpl::flushObjects(const OtaReleaseManifest& manifest) {
    step("downloaded");
    const std::vector<std::string> digests = contentDigestsOf(manifest);
    // One call for the whole release, repeated digests included. A false return has already been
    // recorded as a failure, so `download` passes it straight on.
    auto flushed = contentStore.flush(digests);
    if (flushed)
        return true;
    const std::error_code cause = flushed.error().error;
    spdlog::warn("Could not flush downloaded files | game={} operation={} path={} code={} error={}",
                 manifest.gameId, flushed.error().operation, os::filePathUtf8(flushed.error().path),
                 cause.value(), cause.message());
    if (outOfSpace(cause)) {
        recordFailure(manifest.gameId, OtaInstallErrorCode::InsufficientSpace, kNoSpaceToInstall, false);
    } else {
        recordFailure(manifest.gameId, OtaInstallErrorCode::Unknown,
                      "Could not write a downloaded file to this device.", false);
    }
    return false;
}

// True means that the objects of the manifest are in the store and flushed, which `publish` relies
// on. On false the failure has been recorded; an exception from a worker is thrown on to the
// caller after the threads have ended.
bool BundleFetcherImpl::download(const OtaReleaseManifest& manifest) {
    const std::string& gameId = manifest.gameId;
    {
        std::lock_guard lock(mutex);
        states[gameId].gameId = gameId;
        states[gameId].phase = Downloading;
    }
    std::vector<const OtaReleaseFile*> missing;
    // Digests already dealt with in this pass, so content used at several paths is fetched once.
    // The repeats count as cached to keep the total right: for files A (5 bytes), A (5) and B (3)
    // with an empty store, A and B are fetched, 5 bytes count as cached, and progress ends at 5 +
    // 5 + 3 = 13.
    std::set<std::string> listed;
    std::uint64_t alreadyCached = 0;
    for (const OtaReleaseFile& file : manifest.files) {
        if (listed.contains(file.sha256)) {
            alreadyCached = addSat(alreadyCached, file.bytes);
            continue;
        }
        auto presence = contentStore.containsChecked(file.sha256, file.bytes);
        // The store could not answer, which says nothing about the object, so the failure is
        // marked transient. The damaged case below is not.
        if (!presence) {
            recordFailure(gameId, OtaInstallErrorCode::Unknown,
                          std::string(presence.error().operation) + ": " + errorText(presence.error().error), true);
            return false;
        }
        if (*presence == ObjectPresence::Damaged) {
            recordFailure(gameId, OtaInstallErrorCode::InstallRejected,
                          "A pinned corrupt cached object could not be replaced.", false);
            return false;
        }
        if (*presence == ObjectPresence::Present) {
            alreadyCached = addSat(alreadyCached, file.bytes);
        } else {
            missing.push_back(&file);
        }
        listed.insert(file.sha256);
    }
    {
        // `bytesCached` keeps the share that needed no transfer, while `bytesDone` starts from it
        // and grows as the workers report.
        std::lock_guard lock(mutex);
        states[gameId].bytesDone = alreadyCached;
        states[gameId].bytesCached = alreadyCached;
    }
    // Comes before the shortcut for a fully cached release, because that release still needs room
    // to be installed.
    if (!reserveSpaceFor(manifest, missing)) return false;
    if (missing.empty())
        return flushObjects(manifest);

    // What the workers of one download share. The atomics are read without a lock; the other
    // fields are used under `workersMutex` while threads run. `resumed` and `received` hold, per
    // missing file, the bytes found in its partial and the bytes fetched since. `abortAll` also
    // stops transfers in flight, through the `cancelled` callback, while `stopTaking` lets them
    // finish and just prevents new ones.
    struct Run {
        std::mutex workersMutex;
        std::vector<std::uint64_t> resumed, received;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> abortAll{false}, stopTaking{false};
        std::optional<OtaFileStreamError> failure;
        std::exception_ptr exception;
        bool sampled = false;
        Clock::time_point sampleAt{};
        std::uint64_t sampleReceived = 0;
        double rate = 0;
    } run;
    // Sized before any thread starts and not resized afterwards, so a worker can use the index of
    // its file as its slot.
    run.resumed.assign(missing.size(), 0);
    run.received.assign(missing.size(), 0);
    cloud_assets::CloudAssetCancellationToken token;
    {
        std::lock_guard lock(mutex);
        token = cancelSource.token();
    }
    // Called with the workers mutex held.
    auto publishProgress = [&] {
        // Totals are summed afresh from the slots instead of being kept as a running count, so a
        // transfer that starts over corrects itself. With 5 bytes cached, 2 resumed and 4
        // received, `done` is 11.
        std::uint64_t received = 0, resumed = 0;
        for (std::uint64_t n : run.received) received = addSat(received, n);
        for (std::uint64_t n : run.resumed) resumed = addSat(resumed, n);
        const std::uint64_t done = addSat(addSat(alreadyCached, resumed), received);
        const auto nowTime = Clock::now();
        // The first call has nothing to compare with, and a total that shrank means a transfer
        // went back to its start. Both begin a new sample at rate 0, since subtracting the larger
        // old count would wrap round to a huge number.
        if (!run.sampled || received < run.sampleReceived) {
            run.sampled = true;
            run.sampleAt = nowTime;
            run.rate = 0;
            run.sampleReceived = received;
        } else {
            const double dt = std::chrono::duration<double>(nowTime - run.sampleAt).count();
            // When two calls fall on the same clock tick the old sample is kept, so the bytes are
            // counted in the next interval and nothing is divided by zero.
            if (dt > 0) {
                const double instant = static_cast<double>(received - run.sampleReceived) / dt;
                // Exponential smoothing with a time constant of 1.5 seconds, which weighs by
                // elapsed time and not by number of calls. From rate 0, 3,000,000 bytes in 1.5 s
                // give an instant rate of 2,000,000, a weight of 1 - 1/e, about 0.632, and a new
                // rate near 1,264,000 bytes per second.
                run.rate += (instant - run.rate) * (1 - std::exp(-dt / 1.5));
                run.sampleAt = nowTime;
                run.sampleReceived = received;
            }
        }
        // Taken while `workersMutex` is held. That order must stay the same wherever both are
        // needed, or two threads could wait on each other for good.
        std::lock_guard lock(mutex);
        states[gameId].bytesDone = done;
        rateGameId = gameId;
        rateSampledAt = nowTime;
        bytesPerSecond = run.rate;
        rateValid = true;
    };
    auto worker = [&] {
        try {
            for (;;) {
                if (run.abortAll || run.stopTaking) return;
                // Hands an index to exactly one worker. The counter may run past the end, once per
                // worker that finds no work left.
                const std::size_t i = run.next.fetch_add(1);
                if (i >= missing.size()) return;
                const OtaReleaseFile& file = *missing[i];
                // The digest names the object on the server, the partial and its lock alike.
                // `AdoptFlush::Later` is what leaves the stored object unflushed until
                // `flushObjects` covers the release in one pass.
                OtaFileStreamRequest request{joinUrl(options.cdnBaseUrl, "cas/sha256/" + file.sha256),
                                             file.sha256,
                                             file.bytes,
                                             partPathFor(file.sha256),
                                             partLockPathFor(file.sha256),
                                             AdoptFlush::Later};
                OtaFileStreamCallbacks callbacks;
                // Joins the two reasons to stop: a fatal failure in another worker, and a
                // cancellation from outside this download.
                callbacks.cancelled = [&] { return run.abortAll.load() || token.isCancellationRequested(); };
                callbacks.onBytesPresent = [&, i](std::uint64_t n) {
                    std::lock_guard lock(run.workersMutex);
                    // Reports what the partial holds as a transfer begins or begins again.
                    // `received` goes back to zero with it, or bytes now part of the resumed count
                    // would be counted twice.
                    run.resumed[i] = n;
                    run.received[i] = 0;
                    publishProgress();
                };
                callbacks.onBytesReceived = [&, i](std::uint64_t n) {
                    std::lock_guard lock(run.workersMutex);
                    // Assigned, not added: the callback delivers the running count for this file,
                    // not the size of the latest chunk.
                    run.received[i] = n;
                    publishProgress();
                };
                auto streamed =
                    streamOtaFile(*transport, request, contentStore, callbacks, options.transferPacing);
                // Taken after the stream has returned. The callbacks lock this same non-recursive
                // mutex during the transfer, so holding it across the call would deadlock, besides
                // letting just one file move at a time.
                std::lock_guard lock(run.workersMutex);
                if (streamed) {
                    // Brings the file to exactly its declared size even if the last callback fell
                    // short: 10 bytes with 4 resumed give 6. The comparison keeps the subtraction
                    // from wrapping when more was resumed than the file holds.
                    run.received[i] = file.bytes >= run.resumed[i] ? file.bytes - run.resumed[i] : 0;
                    publishProgress();
                    continue;
                }
                const OtaFileStreamError failure = streamed.error();
                // The first failure is the one reported, except that a cancellation gives way to a
                // later, more telling cause. If one worker fails to write and the others then stop
                // as cancelled, the user still hears of the write.
                if (!run.failure || *run.failure == OtaFileStreamError::Cancelled) run.failure = failure;
                // Cancellation and a disk that cannot be written end the transfers in flight as
                // well. A failed transfer lets running files finish, so a retry finds them stored.
                // A refused file or a wrong digest stops nothing: the remaining files are still
                // fetched, though the install fails at the end.
                if (failure == OtaFileStreamError::Cancelled || failure == OtaFileStreamError::WriteFailed ||
                    failure == OtaFileStreamError::OutOfSpace) {
                    run.abortAll = true;
                } else if (failure == OtaFileStreamError::TransferFailed) {
                    run.stopTaking = true;
                }
            }
        } catch (...) {
            // An exception leaving a thread's function would terminate the process. The first one
            // is kept and thrown again on the calling thread after the joins.
            std::lock_guard lock(run.workersMutex);
            run.abortAll = true;
            if (!run.exception) run.exception = std::current_exception();
        }
    };
    // The calling thread is one of the workers: three missing files mean two new threads, twenty
    // mean five.
    const std::size_t workers = std::min(missing.size(), kMaxWorkers);
    std::vector<std::thread> threads;
    for (std::size_t n = 1; n < workers; ++n) threads.emplace_back(worker);
    worker();
    // The threads use locals of this function by reference, so they must end before it returns or
    // throws. After the joins `run` can be read without its mutex.
    for (std::thread& thread : threads) thread.join();
    if (run.exception) std::rethrow_exception(run.exception);
    if (!run.failure)
        return flushObjects(manifest);
    // A failed transfer is the one outcome marked transient here, since trying again may help. The
    // others need a change first: free space, another release or a new request.
    switch (*run.failure) {
    case OtaFileStreamError::ServerRefused:
        recordFailure(gameId, OtaInstallErrorCode::Network,
                      "The server refused a required game file. Check for a newer release.", false);
        break;
    case OtaFileStreamError::Cancelled:
        recordFailure(gameId, OtaInstallErrorCode::Cancelled, "The download was stopped.", false);
        break;
    case OtaFileStreamError::IntegrityFailed:
        recordFailure(gameId, OtaInstallErrorCode::DigestMismatch,
                      "A downloaded file did not match the digest the manifest declares.", false);
        break;
    case OtaFileStreamError::WriteFailed:
        recordFailure(gameId, OtaInstallErrorCode::Unknown, "Could not write a downloaded file to this device.", false);
        break;
    case OtaFileStreamError::OutOfSpace:
        recordFailure(gameId, OtaInstallErrorCode::InsufficientSpace,
                      "This device ran out of space while saving the downloaded files. Free some space, then try "
                      "again.",
                      false);
        break;
    case OtaFileStreamError::TransferFailed:
        recordFailure(gameId, OtaInstallErrorCode::Network, "Could not download every file this release needs.", true);
        break;
    }
    return false;
}

// ---- install ----

void BundleFetcherImpl::install(const std::string& gameId) {
    // The rollback floor comes from this index, so an index that cannot be read ends the install
    // before anything is fetched.
    const std::optional<OtaIndexLoadErrorCode> loadError = refreshAuthorization();
    if (loadError)
        return recordFailure(gameId, OtaInstallErrorCode::RollbackStateUnavailable, rollbackStateMessage(*loadError), false);
    if (options.cdnBaseUrl.empty() || options.trustedKeys.empty())
        return recordFailure(gameId, OtaInstallErrorCode::NotConfigured, "Over-the-air delivery is not configured.", false);
    {
        std::lock_guard lock(mutex);
        states[gameId].gameId = gameId;
        states[gameId].phase = Preparing;
    }
    OtaInstallReport started;
    started.gameId = gameId;
    started.outcome = 0;
    started.errorCode = OtaInstallErrorCode::Unknown;
    report(started);

    std::optional<OtaChannelManifest> channel;
    const std::int64_t t = now();
    {
        std::lock_guard lock(mutex);
        // Reuses a channel that came from the network less than a minute ago. Fetched at second
        // 1000 it serves seconds 1000 to 1059, and 1060 fetches anew. A clock set back to before
        // 1000 also leads to a fetch, because the age can no longer be told.
        if (currentChannel && !channelFromCache && channelFetchedAt <= t && t <= channelFetchedAt + 59)
            channel = currentChannel;
    }
    if (!channel) {
        auto fetched = fetchChannel();
        if (!fetched)
            return recordFailure(gameId, fetched.error().code, fetched.error().message, fetched.error().retryable);
        channel = std::move(*fetched);
    }
    // Points into `channel`, which must stay unchanged for as long as `entry` is used. If an id
    // were listed twice the last entry would win, since the loop does not stop at a match.
    const OtaChannelGame* entry = nullptr;
    for (const OtaChannelGame& game : channel->games) {
        if (game.gameId == gameId) entry = &game;
    }
    if (entry == nullptr)
        return recordFailure(gameId, OtaInstallErrorCode::NotOffered, "This channel does not offer " + gameId + ".", false);
    // Refuses a game that needs a newer contract before its manifest is fetched. An equal contract
    // passes.
    if (options.contract < entry->minContract)
        return recordFailure(gameId, OtaInstallErrorCode::ManifestRejected,
                             "This player is too old to run " + gameId + ".", false);
    std::optional<std::uint64_t> floor;
    {
        std::lock_guard lock(mutex);
        // Copied under the lock and used for verification below; empty when no counter has been
        // accepted for this game. `publish` compares again, because another process can raise the
        // floor during a long download.
        floor = authorizationIndex.acceptedReleaseCounter(gameId);
        if (isLauncher(gameId)) {
            setLauncherOfferLocked(*entry);
            launcherUpdateState = Offered;
            states[gameId].version = entry->version;
            states[gameId].bytesTotal = entry->totalBytes;
        }
    }
    auto text = fetchText(entry->releaseManifestPath, kMaxSignedDocumentBytes);
    // Kept apart from other fetch failures: the same document would be too large again, so this is
    // not marked retryable.
    if (!text && text.error().tooLarge)
        return recordFailure(gameId, OtaInstallErrorCode::ManifestRejected,
                             "The release manifest is larger than the 64 MiB this player accepts.", false);
    if (!text)
        return recordFailure(gameId, text.error().code, "Could not fetch the release manifest.", text.error().retryable);
    OtaVerificationContext context{options.trustedKeys, options.contract, floor, now(), false};
    auto release = parseOtaReleaseManifest(*text, context);
    if (!release) return recordFailure(gameId, OtaInstallErrorCode::ManifestRejected, release.error().message, false);
    // A manifest that passes verification can still belong to another game or another release, so
    // it is also held against the entry that led here.
    if (release->gameId != gameId || !releaseMatchesOffer(*release, *entry))
        return recordFailure(gameId, OtaInstallErrorCode::ManifestRejected,
                             "The release manifest does not match what the channel offers.", false);
    bool required = false;
    {
        // Clears the progress of an earlier attempt, and takes version and size from the verified
        // manifest from here on.
        std::lock_guard lock(mutex);
        OtaInstallState& state = states[gameId];
        state.version = release->version;
        state.bytesDone = 0;
        state.bytesCached = 0;
        state.bytesTotal = release->totalBytes;
        required = isLauncher(gameId) && launcherOffer && launcherOffer->required;
    }
    // Recorded before the first byte is fetched, so an interrupted download can be found and
    // queued again. `publish` removes the record once the index is saved.
    rememberPending(OtaPendingDownload{gameId, release->releaseCounter, contentDigestsOf(*release), required});
    step("pending");
    spdlog::info("Over-the-air install starting | game={} version={} bytes={} files={}", gameId, release->version,
                 release->totalBytes, release->files.size());
    // The channel counter travels along because `publish` checks it against the stored one and
    // then records it.
    if (download(*release)) publish(*release, channel->channelCounter);
}

// The installer already placed the tree in the store; nothing else would ever name or reclaim it.
void BundleFetcherImpl::recordOrphanAfterFailedPublication(const std::string& identity) {
    // Best effort: if the lock or the index cannot be had, the tree stays unrecorded and the
    // caller still reports its own failure. Callers must have released the publication lock, since
    // it is taken again here.
    auto lock = publicationLock(std::chrono::milliseconds(30'000));
    if (!lock) return;
    auto loaded = loadOtaInstalledIndex(installedIndexPath);
    if (!loaded) return;
    OtaInstalledIndex index = loaded->value_or(OtaInstalledIndex{});
    {
        std::lock_guard guard(mutex);
        mergeAuthorization(index, authorizationIndex);
    }
    // The tree may be in use under another record, for instance when the same artifact was
    // installed before this failed attempt. Listing it as an orphan would offer a tree in use for
    // removal.
    if (identityRooted(index, identity)) return;
    index.recordOrphanedIdentity(identity);
    if (!index.save(installedIndexPath)) {
        spdlog::warn("Could not record an unpublished bundle tree | identity={}", identity);
        return;
    }
    // Memory follows the disk: a failed save has returned above and left `authorizationIndex` as
    // it was.
    std::lock_guard guard(mutex);
    authorizationIndex = std::move(index);
}

void BundleFetcherImpl::publish(const OtaReleaseManifest& manifest, std::uint64_t channelCounter) {
    const std::string& gameId = manifest.gameId;
    bool stopped = false;
    {
        std::lock_guard lock(mutex);
        // The last look at a cancellation. Testing and changing the phase under one lock means
        // that a stop request is either seen here or finds the game already installing.
        stopped = cancelledInstall == gameId || interrupted;
        if (!stopped) states[gameId].phase = Installing;
    }
    if (stopped) return recordFailure(gameId, OtaInstallErrorCode::Cancelled, "The download was stopped.", false);
    std::error_code error;
    const fs::path staging = stagingRoot() / uniqueTemporaryName(kStagingPrefix);
    fs::create_directories(staging, error);
    if (error) {
        spdlog::warn("OTA staging failed | operation={} path={} code={} error={}", "create_directories",
                     os::filePathUtf8(staging), error.value(), error.message());
        if (outOfSpace(error))
            return recordFailure(gameId, OtaInstallErrorCode::InsufficientSpace, kNoSpaceToInstall, false);
        return recordFailure(gameId, OtaInstallErrorCode::InstallationFailed,
                             "Could not create the installation folder. Downloaded files are retained.", false);
    }
    for (const OtaReleaseFile& file : manifest.files) {
        // Normalizing makes a manifest path such as `data/./map.bin` land at `data/map.bin`.
        const fs::path target = staging / fs::path(file.path).lexically_normal();
        // Each object was read against its digest as it arrived or, when already stored, before
        // the download, and the installer reads every staged file against the digest the
        // release's manifest gives it before publishing: a third read here checked nothing more.
        auto placed = contentStore.place(file.sha256, target);
        if (!placed) {
            spdlog::warn("OTA materialization failed | game={} file={} operation={} source={} path={} code={} error={}",
                         gameId, file.path, placed.error().operation, os::filePathUtf8(contentStore.pathFor(file.sha256)),
                         os::filePathUtf8(placed.error().path), placed.error().error.value(),
                         placed.error().error.message());
            (void)os::removeTree(staging);
            // The staging tree is dropped as soon as one file cannot be placed. The downloaded
            // objects remain in the content store, so another attempt need not fetch them again.
            const std::error_code cause = placed.error().error;
            if (cause == std::errc::filename_too_long)
                return recordFailure(gameId, OtaInstallErrorCode::InstallationFailed,
                                     "A file path in this game is too long for this device's file system.", false);
            if (outOfSpace(cause))
                return recordFailure(gameId, OtaInstallErrorCode::InsufficientSpace, kNoSpaceToInstall, false);
            return recordFailure(gameId, OtaInstallErrorCode::InstallationFailed,
                                 "Could not install the downloaded files. Retry installation.", false);
        }
    }
    step("materialized");
    // Bundles of this profile get an `assets` folder even when the manifest lists no file in it;
    // an existing folder is left as it is. If the manifest cannot be peeked this step is skipped,
    // and the installer below gives the verdict.
    if (auto peeked = installer->peekManifest(staging);
        peeked && peeked->capabilityProfile == "vor-uzaduzov-urezode/2") {
        fs::create_directories(staging / "assets", error);
        if (error) {
            spdlog::warn("OTA staging failed | operation=create_directories path={} code={} error={}",
                         os::filePathUtf8(staging / "assets"), error.value(), error.message());
            (void)os::removeTree(staging);
            return recordFailure(gameId, OtaInstallErrorCode::InstallationFailed,
                                 "Could not create the installation folder. Downloaded files are retained.", false);
        }
    }
    // The staging tree is removed whatever the outcome, before the result is examined.
    auto installed = installer->install(staging, bundle_loader::BundleInstallSource::shared);
    (void)os::removeTree(staging);
    if (!installed) {
        const auto code = installed.error().code;
        // Staged content that is not what was signed: a stored file changed since it was read
        // (it is let go, so the next attempt fetches it again), or else the release itself.
        if (code == bundle_loader::BundleInstallErrorCode::identityMismatch ||
            code == bundle_loader::BundleInstallErrorCode::digestMismatch) {
            // Hashing the release again is costly, so it is done after a mismatch and not before
            // each install. If no stored file changed, the list stays empty and the failure is
            // reported below as InstallRejected, because neither mismatch code is an I/O or store
            // failure.
            std::vector<std::string> changed;
            for (const OtaReleaseFile& file : manifest.files)
                if (!contentStore.hashesToName(file.sha256))
                    changed.push_back(file.sha256);
            if (!changed.empty()) {
                spdlog::warn("OTA stored files changed since they were read | game={} files={}", gameId,
                             changed.size());
                (void)contentStore.discard(changed);
                return recordFailure(gameId, OtaInstallErrorCode::InstallationFailed,
                                     "Could not install the downloaded files. Retry installation.", false);
            }
        }
        return recordFailure(gameId,
                             code == bundle_loader::BundleInstallErrorCode::ioFailure ||
                                     code == bundle_loader::BundleInstallErrorCode::storeFailure
                                 ? OtaInstallErrorCode::InstallationFailed
                                 : OtaInstallErrorCode::InstallRejected,
                             installed.error().message, false);
    }
    step("published");
    const std::string identity(installed->bundle->artifactIdentity());
    // From here the tree stands in the installer's store, so a failure must also leave its name
    // for later reclamation. This takes both the publication lock and `mutex`, which is why the
    // paths below release them before calling it.
    auto failAfterInstall = [&](OtaInstallErrorCode code, std::string message) {
        recordOrphanAfterFailedPublication(identity);
        recordFailure(gameId, code, std::move(message), false);
    };
    if (identity != manifest.artifactIdentity) {
        return failAfterInstall(OtaInstallErrorCode::IdentityMismatch,
                                "The installed bundle is not the artifact the manifest names.");
    }
    std::vector<OtaRetainedRelease> dropped;
    {
        // Held from loading the index to dropping old releases, so no other holder of the lock can
        // change the index between the read and the save.
        auto lock = publicationLock(std::chrono::milliseconds(30'000));
        if (!lock) {
            return failAfterInstall(OtaInstallErrorCode::Unknown,
                                    "Could not lock rollback protection state for publication: " + lock.error().message());
        }
        auto loaded = loadOtaInstalledIndex(installedIndexPath);
        if (!loaded) {
            {
                std::lock_guard guard(mutex);
                // The first load error stands; a later one does not replace it.
                if (!authorizationLoadError) authorizationLoadError = loaded.error().code;
            }
            lock->close();
            return failAfterInstall(OtaInstallErrorCode::RollbackStateUnavailable,
                                    rollbackStateMessage(loaded.error().code));
        }
        OtaInstalledIndex index = loaded->value_or(OtaInstalledIndex{});
        // The tree was placed before the lock was taken, so it can have been removed in between,
        // and recording it would name a bundle that is gone. With no tree left to reclaim, the
        // plain failure is used.
        if (!installer->peekManifest(installer->installedPath(identity))) {
            lock->close();
            return recordFailure(gameId, OtaInstallErrorCode::InstallRejected,
                                 "The installed bundle was removed while this install was being published.", false);
        }
        {
            // A unique_lock, because the refusal below has to let go of `mutex` before it calls
            // failAfterInstall.
            std::unique_lock guard(mutex);
            mergeAuthorization(index, authorizationIndex);
            const auto floor = index.acceptedReleaseCounter(gameId);
            // Both counters may stay equal but not go back: with a floor of 7, release 7 is
            // accepted again and release 6 is refused. The comparison runs on the merged index, so
            // floors from the disk and from memory both count.
            if ((floor && *floor > manifest.releaseCounter) || index.channelCounter(channelBinding()) > channelCounter) {
                guard.unlock();
                lock->close();
                return failAfterInstall(OtaInstallErrorCode::ManifestRejected,
                                        "A newer rollback floor was published by another player during this install.");
            }
            OtaInstalledGame record;
            record.gameId = gameId;
            record.artifactIdentity = manifest.artifactIdentity;
            record.version = manifest.version;
            record.releaseCounter = manifest.releaseCounter;
            record.totalBytes = manifest.totalBytes;
            record.installedAt = now();
            record.contentDigests = contentDigestsOf(manifest);
            if (isLauncher(gameId)) record.hostEmbeddedIdentity = options.launcherIdentity->artifactIdentity;
            // One earlier release is retained. With B installed and A behind it, installing C
            // keeps B as previous and puts A on the dropped list; installing B again keeps A and
            // drops nothing.
            if (const OtaInstalledGame* old = index.find(gameId)) {
                if (old->artifactIdentity == record.artifactIdentity) {
                    record.previous = old->previous;
                } else {
                    record.previous = OtaRetainedRelease{old->artifactIdentity, old->version, old->releaseCounter,
                                                         old->totalBytes, old->contentDigests};
                    if (old->previous) dropped.push_back(*old->previous);
                }
                // A bad mark lasts until a newer release arrives: marked at counter 7, it survives
                // reinstalling 7 and is cleared by 8.
                record.bad = old->bad && old->releaseCounter >= record.releaseCounter;
            }
            // Done after the last use of `old`, which points into this index and may not survive
            // the change.
            index.recordInstall(std::move(record));
            index.recordChannelCounter(channelBinding(), channelCounter);
        }
        // Names the trees to be deleted in the same save that stops using them. If the process
        // ends before the deletion below, their names are still on disk for reclamation.
        for (const std::string& orphan : unrootedIdentities(index, dropped)) index.recordOrphanedIdentity(orphan);
        if (!index.save(installedIndexPath)) {
            lock->close();
            return failAfterInstall(tooFullToRecord(installedIndexPath.parent_path(), index)
                                        ? OtaInstallErrorCode::InsufficientSpace
                                        : OtaInstallErrorCode::Unknown,
                                    "The bundle installed but could not be recorded, so it would be forgotten.");
        }
        step("index-saved");
        // The queue's record goes before the game shows as installed: whoever sees it installed
        // (and nothing downloading) must not meet this write still under way.
        forgetPending(gameId);
        {
            // Reached when the save has succeeded, so the game does not show as installed while
            // the disk says otherwise. The index is copied, not moved, because the next step still
            // works on it.
            std::lock_guard guard(mutex);
            authorizationIndex = index;
            OtaInstallState& state = states[gameId];
            state.phase = Installed;
            state.bytesDone = manifest.totalBytes;
            state.message.clear();
            recoveryRetries.erase(gameId);
        }
        // Deletes old releases after the saved index has stopped naming them as retained. In the
        // reverse order an interruption could leave the index pointing at a missing release.
        dropRetainedReleases(index, dropped);
    }
    OtaInstallReport completed;
    completed.gameId = gameId;
    completed.outcome = 1;
    completed.version = manifest.version;
    completed.artifactIdentity = manifest.artifactIdentity;
    completed.totalBytes = manifest.totalBytes;
    completed.errorCode = OtaInstallErrorCode::Unknown;
    report(completed);
    spdlog::info("Over-the-air install complete | game={} version={} identity={}", gameId, manifest.version,
                 manifest.artifactIdentity);
}

// ---- uninstall ----

namespace {

// The marker must reach the disk before anything it stands for is deleted; an empty file and a
// directory flush take no data blocks.
bool writeRemovalMarker(const fs::path& path) {
    // Without O_EXCL a marker left by an earlier try is opened and synced again instead of
    // failing. O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) return false;
    const bool synced = ::fsync(file) == 0;
    ::close(file);
    // Syncing the file does not make its new directory entry durable, so the parent directory is
    // flushed too. Both must succeed before anything may be deleted.
    const int directory = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    const bool flushed = ::fsync(directory) == 0;
    ::close(directory);
    return synced && flushed;
}

// Written by `removalMarkerPath` and taken apart by `requeueInterruptedRemovals`; for the id
// `chess` the file is `uninstall-chess.pending`.
constexpr std::string_view kRemovalMarkerPrefix = "uninstall-";
constexpr std::string_view kRemovalMarkerSuffix = ".pending";

} // namespace

fs::path BundleFetcherImpl::removalMarkerPath(const std::string& gameId) const {
    return installedIndexPath.parent_path() /
           (std::string(kRemovalMarkerPrefix) + gameId + std::string(kRemovalMarkerSuffix));
}

// Removals that a full disk interrupted after their files went; run before anything else.
void BundleFetcherImpl::requeueInterruptedRemovals() {
    std::error_code error;
    std::vector<std::string> ids;
    for (fs::directory_iterator walk(installedIndexPath.parent_path(), error), end; !error && walk != end;
         walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        if (!name.starts_with(kRemovalMarkerPrefix) || !name.ends_with(kRemovalMarkerSuffix)) continue;
        // For `uninstall-chess.pending`, 23 - 10 - 8 = 5 characters remain. The suffix starts with
        // a dot, which the prefix does not contain, so the two cannot overlap in a short name and
        // the length cannot go below zero.
        std::string id = name.substr(kRemovalMarkerPrefix.size(),
                                     name.size() - kRemovalMarkerPrefix.size() - kRemovalMarkerSuffix.size());
        // The id comes from a file name, so it is checked before use. The launcher's own id is not
        // queued for removal.
        if (bundle_loader::isStableBundleId(id) && !isLauncher(id)) ids.push_back(std::move(id));
    }
    std::lock_guard lock(mutex);
    for (std::string& id : ids) {
        // An id already waiting in the queue is not added twice.
        if (std::find(uninstallQueue.begin(), uninstallQueue.end(), id) == uninstallQueue.end())
            uninstallQueue.push_back(std::move(id));
    }
}

bool BundleFetcherImpl::freeSpaceForRemoval(const std::string& gameId, const OtaInstalledIndex& merged,
                                            const std::vector<OtaRetainedRelease>& releases) {
    // Works on an index from which the game is already gone, so trees that just this game used
    // count as unrooted. The caller holds the publication lock throughout.
    const std::vector<std::string> trees = unrootedIdentities(merged, releases);
    // A game being played keeps its files; its removal waits for space like any other.
    for (const std::string& identity : trees) {
        // All leases are checked before the marker is written, so a refusal leaves the disk as it
        // was.
        if (identityLeased(identity)) return false;
    }
    if (!writeRemovalMarker(removalMarkerPath(gameId))) return false;
    step("removal-marked");
    for (const std::string& identity : trees) {
        // A tree that cannot be removed does not stop the others, since any space gained may be
        // enough for the second save.
        auto removed = installer->uninstall(identity);
        if (!removed)
            spdlog::warn("Could not remove a bundle tree to make room | identity={} error={}", identity,
                         removed.error().message);
    }
    // Roots from the index as it will be, the game gone.
    const RootSet roots = rootSetOfIndexUnderLock(merged, {});
    // Covers the installed and the retained release. An object that another installed game also
    // needs is among the roots and stays.
    for (const OtaRetainedRelease& release : releases) {
        for (const std::string& digest : release.contentDigests)
            (void)removeWithRootsUnderLock(digest, roots, RemovalMode::Unrooted);
    }
    step("removal-space-freed");
    // Says that the deletion was carried out behind a marker, not that enough room was gained; the
    // caller learns that by saving again.
    return true;
}

// Takes `mutex` itself, so callers must not hold it. Freed files decide the message before a full
// disk does, because telling the user to uninstall again would be wrong once the files are gone.
void BundleFetcherImpl::failUninstall(const std::string& gameId, bool diskFull, bool filesFreed) {
    std::lock_guard guard(mutex);
    OtaInstallState& state = states[gameId];
    state.gameId = gameId;
    state.phase = Failed;
    state.errorCode = diskFull ? OtaInstallErrorCode::InsufficientSpace : OtaInstallErrorCode::Unknown;
    state.message = filesFreed ? "The game's files were removed, but the device could not record it. The removal "
                                 "finishes when the player next starts."
                    : diskFull ? "This device is too full to record the removal of the game. Free some space, then "
                                 "uninstall it again."
                               : "Could not record the removal of the game, so it stays installed.";
}

void BundleFetcherImpl::runUninstall(const std::string& gameId) {
    auto lock = publicationLock(std::chrono::milliseconds(30'000));
    if (!lock) {
        spdlog::warn("Could not lock rollback protection state to remove a game | game={} error={}", gameId,
                     lock.error().message());
        return failUninstall(gameId, false, false);
    }
    auto loaded = loadOtaInstalledIndex(installedIndexPath);
    if (!loaded) {
        {
            // Removal stops here instead of starting from an empty index, since saving that would
            // wipe the recorded rollback counters.
            std::lock_guard guard(mutex);
            if (!authorizationLoadError) authorizationLoadError = loaded.error().code;
        }
        spdlog::warn("Refused to remove a game while rollback state is unreadable | game={}", gameId);
        return failUninstall(gameId, false, false);
    }
    OtaInstalledIndex merged = loaded->value_or(OtaInstalledIndex{});
    std::vector<OtaRetainedRelease> releases;
    {
        std::lock_guard guard(mutex);
        mergeAuthorization(merged, authorizationIndex);
        const OtaInstalledGame* game = merged.find(gameId);
        // Nothing is recorded for this id, as when an earlier run saved the removal but ended
        // before deleting its marker. The leftover marker is cleared and the work is done.
        if (game == nullptr) {
            (void)os::removeFile(removalMarkerPath(gameId));
            return;
        }
        // Copies the installed and the retained release before `remove`, after which `game` must
        // not be used.
        releases.push_back(OtaRetainedRelease{game->artifactIdentity, game->version, game->releaseCounter,
                                              game->totalBytes, game->contentDigests});
        if (game->previous) releases.push_back(*game->previous);
        merged.remove(gameId);
    }
    // As in `publish`, the trees are named as orphans in the same save, so an interruption before
    // the deletion does not lose them.
    for (const std::string& orphan : unrootedIdentities(merged, releases)) merged.recordOrphanedIdentity(orphan);
    if (!merged.save(installedIndexPath)) {
        // Uninstalling is what frees space: on a full disk the files go first, then the record.
        const bool diskFull = tooFullToRecord(installedIndexPath.parent_path(), merged);
        // Files are deleted early just when lack of room explains the failed save. After any other
        // failure they stay, and the game remains installed.
        const bool freed = diskFull && freeSpaceForRemoval(gameId, merged, releases);
        // The second save is tried only if files were freed.
        if (!freed || !merged.save(installedIndexPath)) {
            if (freed) {
                // Its files are gone: the session lists what is on disk, and the marker records the
                // removal at the next start.
                spdlog::warn("Removed a game's files but could not record it; the next start does | game={}",
                             gameId);
                std::lock_guard guard(mutex);
                authorizationIndex = merged;
            } else {
                spdlog::warn("Could not record the removal of a game, so it stays installed | game={}",
                             gameId);
            }
            return failUninstall(gameId, diskFull, freed);
        }
        spdlog::info("Removed a game's files before recording its removal on a full disk | game={}", gameId);
    }
    {
        // The index is on disk by now, so memory may forget the game and its displayed state.
        std::lock_guard guard(mutex);
        authorizationIndex = merged;
        states.erase(gameId);
    }
    dropRetainedReleases(merged, releases);
    // The argument says that the publication lock is already held here. The marker is deleted
    // last: if the process ends before that, the next start queues the removal again, finds the
    // game absent from the index and merely clears the marker.
    sweepDownloadCache(true);
    (void)os::removeFile(removalMarkerPath(gameId));
    spdlog::info("Removed an over-the-air game | game={} releases={}", gameId, releases.size());
}

} // namespace tovarin::ota_delivery
