/*
 * Fetches the WebP card art listed in a channel manifest into the content store and hands out its
 * bytes once checked. scheduleChannelArtLocked rebuilds the reference tables and fills a priority
 * queue; prefetchArt runs one job, getting space from reserveArt, streaming into a staging store
 * and adopting the result. resolveCardArt reads art back, validates it, caches it in memory and
 * requeues what is missing or damaged. In-process state is guarded by mutex, which the methods
 * ending in Locked expect to be held already; adoptions and removals in the store run under
 * publicationLock.
 */
#include "BundleFetcherImpl.h"

#include "os/AtomicFile.h"
#include "os/NativeFile.h"
#include "os/ProcessIdentity.h"
#include "os/Sha256.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/ota_delivery/OtaFileStream.h"

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace tovarin::ota_delivery {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxArtJobs = 256;
// Upper limit on the configured cache budget: reserveArt takes the smaller of the two, so a larger
// option has no effect beyond 256 MiB.
constexpr std::uint64_t kArtBudgetCeiling = 268'435'456;
constexpr std::uint64_t kArtSpaceMargin = 67'108'864;
constexpr std::uint64_t kMaxArtBytes = 2'097'152;
constexpr std::uint64_t kMaxArtPixels = 16'777'216;
constexpr std::uint64_t kArtMemoryBytes = 33'554'432;
// For this many seconds after a card request, art cannot be evicted to make room for other art.
constexpr std::int64_t kRequestedArtSeconds = 60;

// Shared by reservation and pin files, so a sequence number is not reused between them within one
// process.
std::atomic<std::uint64_t> artLeaseSequence{0};

// Identifies the process behind a lease file. The start time is stored beside the pid because an
// operating system can reuse pids; 0 means the start time could not be read.
nlohmann::json ownerRecord() {
    const std::uint64_t pid = os::ownProcessId();
    return {{"pid", pid}, {"processStart", os::processStartTime(pid).value_or(0)}};
}

std::string leaseName(std::string_view digest, std::uint64_t sequence) {
    return std::string(digest) + "." + std::to_string(os::ownProcessId()) + "." + std::to_string(sequence);
}

} // namespace

std::uint64_t nextArtLease() { return ++artLeaseSequence; }

// Keeps at most one queued job per key. A duplicate can only raise the priority of the queued job,
// whose attempt count stays as it was, and a priority 3 duplicate also ends any backoff by making
// the job due now.
void BundleFetcherImpl::enqueueArtJobLocked(ArtJob job, bool bypassCurrent) {
    for (ArtJob& queued : artQueue) {
        if (queued.key != job.key) continue;
        queued.priority = std::max(queued.priority, job.priority);
        if (job.priority == 3) queued.notBefore = Clock::now();
        return;
    }
    // Without bypassCurrent, a key whose job is running is not queued again. A running job that
    // requeues itself has to pass true, or its retry would be lost here.
    if (!bypassCurrent && job.key == currentArtKey) return;
    // A full queue gives up its first lowest-priority job, but only to a strictly higher one. With
    // 256 jobs at priority 1, a priority 2 job replaces the first of them, while another priority
    // 1 job is dropped.
    if (artQueue.size() >= kMaxArtJobs) {
        auto lowest = artQueue.begin();
        for (auto it = artQueue.begin(); it != artQueue.end(); ++it)
            if (it->priority < lowest->priority) lowest = it;
        if (lowest->priority >= job.priority) return;
        artQueue.erase(lowest);
    }
    artQueue.push_back(std::move(job));
}

// Replaces the art state with that of a new manifest. Raising artGeneration makes a resolveCardArt
// call already under way discard its result. artChannelCounters is not cleared, so art from
// earlier channels stays known to reserveArt as an eviction candidate.
void BundleFetcherImpl::scheduleChannelArtLocked(const OtaChannelManifest& manifest) {
    ++artGeneration;
    artRefs.clear();
    artQueue.clear();
    parkedArtJobs.clear();
    artMemoryCache.clear();
    artMemoryOrder.clear();
    artMemoryBytes = 0;
    readyArt.clear();
    posterArt.clear();
    const std::int64_t t = now();
    std::erase_if(artRequestTimes, [&](const auto& entry) { return t - entry.second > kRequestedArtSeconds; });
    for (const OtaChannelGame& game : manifest.games) {
        if (!game.card) continue;
        for (const OtaArtRef& art : game.card->art) {
            if (art.mime != "image/webp") continue;
            // The first reference wins when several games share a digest; their jobs merge in the
            // queue at the highest priority.
            artRefs.try_emplace(art.sha256, art);
            artChannelCounters[art.sha256] = manifest.channelCounter;
            if (art.role == "poster") posterArt.insert(art.sha256);
            if (!badArt.contains(art.sha256) && contentStore.holds(art.sha256, art.bytes)) readyArt.insert(art.sha256);
            // Screenshots are registered but not queued, so they are downloaded only after a
            // request for them.
            if (art.role == "screenshot") continue;
            enqueueArtJobLocked(ArtJob{art.sha256, art.role == "poster" ? 2 : 1, 0, {}}, false);
        }
    }
    // Has to follow the loop, since artRefs was emptied above and an earlier pass would forget
    // every bad digest, including those still referenced.
    std::erase_if(badArt, [&](const std::string& digest) { return !artRefs.contains(digest); });
}

// Queues art at priority 3, the only level at which reserveArt may evict other art. Digests
// outside the current manifest are ignored, and parked ones get a new request time but no new job.
void BundleFetcherImpl::requestCardArt(const std::vector<std::string>& digests) {
    {
        std::lock_guard lock(mutex);
        for (const std::string& digest : digests) {
            if (!artRefs.contains(digest)) continue;
            artRequestTimes[digest] = now();
            // Queued even while its own job runs: that run may be turned away at its old priority.
            if (!parkedArtJobs.contains(digest)) enqueueArtJobLocked(ArtJob{digest, 3, 0, {}}, true);
        }
    }
    workCondition.notify_one();
}

bool BundleFetcherImpl::artJobDueLocked(SteadyTime nowTime) const {
    return !artPaused &&
           std::any_of(artQueue.begin(), artQueue.end(), [&](const ArtJob& job) { return job.notBefore <= nowTime; });
}

// Stops new art jobs from becoming due and cancels a running art transfer. prefetchArt requeues
// the cancelled job without counting an attempt, and it waits there until resumeArtTransfers.
void BundleFetcherImpl::pauseArtTransfers() {
    std::lock_guard lock(mutex);
    if (stopping) return;
    artPaused = true;
    if (artTransferActive) cancelSource.cancel();
}

void BundleFetcherImpl::resumeArtTransfers() {
    {
        std::lock_guard lock(mutex);
        if (stopping || !artPaused) return;
        artPaused = false;
    }
    workCondition.notify_one();
}

// Deletes reservation files this process has finished with. The list is swapped out so that mutex
// is not held during file work, and paths that could not be deleted go back for the next call.
// Both callers hold publicationLock.
void BundleFetcherImpl::releaseOwnedArtReservations() {
    std::vector<fs::path> owned;
    {
        std::lock_guard lock(mutex);
        owned.swap(ownedArtReservations);
    }
    std::vector<fs::path> kept;
    for (const fs::path& path : owned)
        if (!os::removeFile(path)) kept.push_back(path);
    std::lock_guard lock(mutex);
    ownedArtReservations.insert(ownedArtReservations.begin(), kept.begin(), kept.end());
}

// Makes room for one download within the disk budget and records the claim in a reservation file,
// whose path is returned. Any failure gives nullopt, which prefetchArt treats as a reason to wait.
// Evictions already made are not undone.
std::optional<std::filesystem::path> BundleFetcherImpl::reserveArt(const OtaArtRef& reference, int priority) {
    auto lock = publicationLock(std::chrono::milliseconds(30'000));
    if (!lock) return std::nullopt;
    // Finished reservations go first, so that they are gone before the root set and its
    // reservedBytes are read.
    releaseOwnedArtReservations();
    std::map<std::string, std::int64_t> requested;
    std::map<std::string, std::uint64_t> counters;
    std::set<std::string> posters;
    {
        // Copies are taken so that mutex is free during the disk work below.
        std::lock_guard guard(mutex);
        requested = artRequestTimes;
        counters = artChannelCounters;
        posters = posterArt;
    }
    auto loaded = loadOtaInstalledIndex(installedIndexPath);
    if (!loaded) return std::nullopt;
    std::set<std::string> installed;
    // Objects of installed games, including the previous version kept for each, neither count
    // against the budget nor become eviction candidates. A missing index counts as empty, but an
    // unreadable one ends the attempt.
    for (const OtaInstalledGame& game : loaded->value_or(OtaInstalledIndex{}).games) {
        installed.insert(game.contentDigests.begin(), game.contentDigests.end());
        if (game.previous) installed.insert(game.previous->contentDigests.begin(), game.previous->contentDigests.end());
    }
    std::map<std::string, std::uint64_t> loose;
    std::uint64_t looseTotal = 0;
    for (const StoredObject& object : contentStore.objects()) {
        if (installed.contains(object.digest)) continue;
        loose[object.digest] = object.size;
        // The sum stops at UINT64_MAX instead of wrapping to a small total that would appear to
        // fit.
        looseTotal = looseTotal > UINT64_MAX - object.size ? UINT64_MAX : looseTotal + object.size;
    }
    auto roots = rootSetUnderLock(channelBinding());
    if (!roots) return std::nullopt;
    const std::uint64_t budget = std::min<std::uint64_t>(options.cardArtCacheBudgetBytes, kArtBudgetCeiling);
    // Checking the size first keeps the unsigned subtractions here and in the loop from wrapping.
    // With a budget of 100, art of 30 and 50 reserved, loose objects may take up 20.
    if (reference.bytes > budget || budget - reference.bytes < roots->reservedBytes) return std::nullopt;
    const std::int64_t t = now();
    while (looseTotal > budget - reference.bytes - roots->reservedBytes) {
        // Background prefetch, at priority 1 or 2, never pushes out stored art; it only uses free
        // budget.
        if (priority <= 2) return std::nullopt;
        std::optional<std::string> candidate;
        std::uint64_t lowest = UINT64_MAX;
        for (const auto& [digest, counter] : counters) {
            auto asked = requested.find(digest);
            if (digest == reference.sha256 || posters.contains(digest) || !loose.contains(digest) ||
                (asked != requested.end() && t - asked->second <= kRequestedArtSeconds) || roots->pins.contains(digest) ||
                roots->roots.contains(digest))
                continue;
            // Picks the art with the lowest channel counter, which is the art last listed by the
            // oldest channel. Equal counters go to the first digest in map order.
            if (!candidate || counter < lowest) {
                candidate = digest;
                lowest = counter;
            }
        }
        if (!candidate) return std::nullopt;
        if (removeWithRootsUnderLock(*candidate, *roots, RemovalMode::Evict)) {
            looseTotal -= std::min(looseTotal, loose[*candidate]);
            loose.erase(*candidate);
            std::lock_guard guard(mutex);
            readyArt.erase(*candidate);
            artChannelCounters.erase(*candidate);
        }
        // Dropped even when the removal failed, so each pass shortens the candidate list and the
        // loop must end.
        counters.erase(*candidate);
    }
    std::error_code error;
    const fs::space_info space = fs::space(options.stateRoot, error);
    if (error || space.available < reference.bytes + kArtSpaceMargin) return std::nullopt;
    const fs::path directory = contentStore.root() / "reservations";
    fs::create_directories(directory, error);
    if (error) return std::nullopt;
    const std::uint64_t sequence = nextArtLease();
    nlohmann::json record = ownerRecord();
    record["bytes"] = reference.bytes;
    record["createdAtSeconds"] = t;
    record["digest"] = reference.sha256;
    record["seq"] = sequence;
    const fs::path path = directory / leaseName(reference.sha256, sequence);
    if (!os::writeTextFileAtomically(path, record.dump())) return std::nullopt;
    return path;
}

// Runs one queued job to an end: art ready, job requeued, job parked, or job dropped because the
// manifest no longer lists it. It must be called without mutex held, as it locks it repeatedly.
void BundleFetcherImpl::prefetchArt(ArtJob job) {
    OtaArtRef reference;
    {
        std::lock_guard lock(mutex);
        auto found = artRefs.find(job.key);
        if (found == artRefs.end()) return;
        if (artPaused) return enqueueArtJobLocked(job, true);
        reference = found->second;
    }
    auto requeue = [&](std::chrono::milliseconds delay) {
        job.notBefore = Clock::now() + delay;
        std::lock_guard lock(mutex);
        if (artRefs.contains(job.key)) enqueueArtJobLocked(job, true);
    };
    auto presence = contentStore.containsChecked(job.key, reference.bytes);
    if (!presence || *presence == ObjectPresence::Damaged) return requeue(std::chrono::milliseconds(250));
    if (*presence == ObjectPresence::Present) {
        bool bad = false;
        {
            std::lock_guard lock(mutex);
            bad = badArt.contains(job.key);
            if (!bad) readyArt.insert(job.key);
        }
        // A stored object marked bad is checked again by resolveCardArt, which either clears the
        // mark or deals with the object. This is how a removal that failed earlier gets retried.
        if (bad) (void)resolveCardArt(job.key);
        return;
    }
    auto reservation = reserveArt(reference, job.priority);
    if (!reservation) {
        // Runs starting with attempts 0 and 1 are queued again after 30 seconds; one starting with
        // 2 reaches 3 and is parked. Failed downloads raise the same counter.
        ++job.attempts;
        job.notBefore = Clock::now() + std::chrono::seconds(30);
        std::lock_guard lock(mutex);
        if (!artRefs.contains(job.key)) return;
        if (job.attempts <= 2) {
            enqueueArtJobLocked(job, true);
        } else {
            parkedArtJobs[job.key] = job;
        }
        return;
    }
    // The download lands in a uniquely named staging store, so the shared store gets the object
    // only through adoptChecked under the publication lock.
    const OtaContentStore staging(downloadRoot / "art-stage" / uniqueTemporaryName("art-"), {}, false);
    OtaFileStreamRequest request{joinUrl(options.cdnBaseUrl, "cas/sha256/" + job.key), job.key, reference.bytes,
                                 partPathFor(job.key), partLockPathFor(job.key)};
    OtaFileStreamCallbacks callbacks;
    callbacks.cancelled = [this] {
        std::lock_guard lock(mutex);
        return cancelSource.token().isCancellationRequested();
    };
    auto streamed = streamOtaFile(*transport, request, staging, callbacks);
    bool adopted = false;
    {
        // The lock is sought even after a failed download, because the reservation also has to be
        // released under it. If it cannot be had, the path stays in ownedArtReservations and the
        // next reserveArt call deletes it.
        auto lock = publicationLock(std::chrono::milliseconds(30'000));
        if (lock && streamed) {
            auto adoption = contentStore.adoptChecked(job.key, staging.pathFor(job.key), [this](std::string_view digest) {
                auto roots = rootSetUnderLock({});
                return roots && removeWithRootsUnderLock(digest, *roots, RemovalMode::Damaged);
            });
            adopted = adoption && (*adoption == AdoptOutcome::Adopted || *adoption == AdoptOutcome::AlreadyPresent);
        }
        {
            std::lock_guard guard(mutex);
            ownedArtReservations.push_back(*reservation);
        }
        if (lock) releaseOwnedArtReservations();
    }
    // Works from the file upwards, because fs::remove deletes a directory only when it is empty.
    // Failures are ignored.
    std::error_code error;
    const fs::path staged = staging.pathFor(job.key);
    (void)os::removeFile(staged);
    fs::remove(staged.parent_path(), error);
    fs::remove(staging.root(), error);
    if (adopted) {
        std::lock_guard lock(mutex);
        readyArt.insert(job.key);
        badArt.erase(job.key);
        return;
    }
    if (!streamed && streamed.error() == OtaFileStreamError::Cancelled) return requeue(std::chrono::milliseconds(0));
    // Failed runs with attempts 0, 1 and 2 wait 2, 8 and 30 seconds; the next failure parks the
    // job and deletes its part file. This check also keeps the index into kDelays within its three
    // entries.
    if (job.attempts > 2) {
        {
            std::lock_guard lock(mutex);
            parkedArtJobs[job.key] = job;
        }
        // With a zero wait, a part file locked by another holder is left alone.
        auto partLock = os::InterprocessLock::acquire(partLockPathFor(job.key), std::chrono::milliseconds(0));
        if (partLock) (void)os::removeFile(partPathFor(job.key));
        return;
    }
    static constexpr std::chrono::seconds kDelays[] = {std::chrono::seconds(2), std::chrono::seconds(8),
                                                       std::chrono::seconds(30)};
    const auto delay = kDelays[job.attempts];
    ++job.attempts;
    requeue(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
}

// Returns validated bytes for one digest, or nullopt when they are unavailable now. Apart from
// unknown digests, stale generations and pin file errors, a miss also queues another fetch or
// leaves the job parked.
std::optional<std::vector<std::uint8_t>> BundleFetcherImpl::resolveCardArt(std::string_view key) {
    const std::string digest(key);
    OtaArtRef reference;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex);
        auto found = artRefs.find(digest);
        if (found == artRefs.end()) return std::nullopt;
        reference = found->second;
        generation = artGeneration;
        if (auto cached = artMemoryCache.find(digest); cached != artMemoryCache.end()) {
            // Moves the entry to the front as most recently used; splice keeps the iterator stored
            // in the cache valid.
            artMemoryOrder.splice(artMemoryOrder.begin(), artMemoryOrder, cached->second.second);
            return *cached->second.first;
        }
    }
    auto retryLater = [&](std::chrono::milliseconds delay) {
        {
            std::lock_guard lock(mutex);
            if (!parkedArtJobs.contains(digest)) enqueueArtJobLocked(ArtJob{digest, 3, 0, Clock::now() + delay}, true);
        }
        workCondition.notify_one();
    };
    fs::path pin;
    {
        auto lock = os::InterprocessLock::acquire(otaInstalledLockPath(installedIndexPath), std::chrono::milliseconds(250));
        if (!lock) {
            {
                std::lock_guard guard(mutex);
                if (artGeneration != generation) return std::nullopt;
                readyArt.erase(digest);
                if (!parkedArtJobs.contains(digest))
                    enqueueArtJobLocked(ArtJob{digest, 3, 0, Clock::now() + std::chrono::milliseconds(250)}, false);
            }
            workCondition.notify_one();
            return std::nullopt;
        }
        std::error_code error;
        fs::create_directories(contentStore.root() / "pins", error);
        if (error) return std::nullopt;
        // The pin is written under the lock and before the presence check. It lets the file be
        // read after the lock is released, since reserveArt skips pinned digests when evicting.
        pin = contentStore.root() / "pins" / leaseName(digest, nextArtLease());
        if (!os::writeTextFileAtomically(pin, ownerRecord().dump())) return std::nullopt;
        if (!contentStore.holds(digest, reference.bytes)) {
            (void)os::removeFile(pin);
            lock->close();
            {
                std::lock_guard guard(mutex);
                if (artGeneration == generation) readyArt.erase(digest);
            }
            requestCardArt({digest});
            return std::nullopt;
        }
    }
    std::vector<std::uint8_t> bytes;
    bool read = false;
    {
        std::ifstream in(contentStore.pathFor(digest), std::ios::binary);
        if (in && reference.bytes <= kMaxArtBytes) {
            bytes.resize(reference.bytes);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Requires exactly the expected length: a short file fails the count, and a longer one
            // fails the end-of-file test.
            read = in.gcount() == static_cast<std::streamsize>(bytes.size()) && in.peek() == std::char_traits<char>::eof();
        }
    }
    (void)os::removeFile(pin);
    {
        std::lock_guard lock(mutex);
        if (artGeneration != generation) return std::nullopt;
    }
    const auto view = std::as_bytes(std::span(bytes));
    const bool hashed = read && os::sha256(view) == digest;
    bool valid = hashed && bytes.size() == reference.bytes && bytes.size() <= kMaxArtBytes && !image_loader::isAnimatedWebP(view);
    if (valid) {
        auto header = image_loader::inspectImageWebP(view);
        // Widening before the multiplication prevents overflow. An image of 4096 by 4096 is
        // exactly at the pixel limit and passes.
        valid = header && header->width == reference.width && header->height == reference.height &&
                static_cast<std::uint64_t>(header->width) * header->height <= kMaxArtPixels;
    }
    if (!valid) {
        {
            std::lock_guard lock(mutex);
            if (artGeneration != generation) return std::nullopt;
            badArt.insert(digest);
            readyArt.erase(digest);
            // The bytes match their digest, so the content itself is unacceptable and downloading
            // it again would give the same result. The job is parked instead, with its attempts
            // used up.
            if (hashed) {
                parkedArtJobs[digest] = ArtJob{digest, 3, 3, {}};
                return std::nullopt;
            }
        }
        // Here the stored copy could not be read in full or does not match its digest. Once
        // removed it is fetched again; if removal fails, a retry in 250 ms leads back here through
        // prefetchArt.
        bool removed = false;
        if (auto lock = publicationLock(std::chrono::milliseconds(30'000))) {
            if (auto roots = rootSetUnderLock({})) removed = removeWithRootsUnderLock(digest, *roots, RemovalMode::Damaged);
        }
        if (removed) {
            {
                std::lock_guard lock(mutex);
                if (artRefs.contains(digest)) {
                    artRequestTimes[digest] = now();
                    enqueueArtJobLocked(ArtJob{digest, 3, 0, {}}, true);
                }
            }
            workCondition.notify_one();
        } else {
            retryLater(std::chrono::milliseconds(250));
        }
        return std::nullopt;
    }
    std::lock_guard lock(mutex);
    auto current = artRefs.find(digest);
    // Checked under the same lock as the cache insertion, so bytes validated against an older
    // manifest cannot enter a cache that has since been cleared.
    if (artGeneration != generation || current == artRefs.end() || current->second.bytes != reference.bytes ||
        current->second.mime != reference.mime || current->second.width != reference.width ||
        current->second.height != reference.height)
        return std::nullopt;
    // Another call may have cached this digest during the read; adding it twice would leave a
    // stray entry in the order list and count its size twice.
    if (auto cached = artMemoryCache.find(digest); cached != artMemoryCache.end()) {
        artMemoryOrder.splice(artMemoryOrder.begin(), artMemoryOrder, cached->second.second);
    } else {
        artMemoryOrder.push_front(digest);
        artMemoryCache.emplace(digest, std::make_pair(std::make_shared<const std::vector<std::uint8_t>>(bytes),
                                                      artMemoryOrder.begin()));
        artMemoryBytes += bytes.size();
        // Evicts from the least recently used end. The new entry is at the front and at most 2
        // MiB, so the 32 MiB limit is met before the loop reaches it.
        while (artMemoryBytes > kArtMemoryBytes && !artMemoryOrder.empty()) {
            auto last = artMemoryCache.find(artMemoryOrder.back());
            artMemoryBytes -= last->second.first->size();
            artMemoryCache.erase(last);
            artMemoryOrder.pop_back();
        }
    }
    readyArt.insert(digest);
    badArt.erase(digest);
    return bytes;
}

} // namespace tovarin::ota_delivery
