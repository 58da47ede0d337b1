/*
 * Downloads one object over HTTP into a part file, resuming what an earlier run left, and adopts
 * it into the store once size and SHA-256 match. An optional lock file makes other downloaders of
 * the object wait, and they finish early if the store has it by then. Each attempt has a fresh
 * Transfer that the transport's callbacks fill under its mutex, while the calling thread watches
 * for the end, a cancel or too low a rate. The attempt is judged only after the transfer has
 * ended: it succeeds, fails for good, or leads to another try.
 */
#include "tovarin/ota_delivery/OtaFileStream.h"

#include "os/InterprocessLock.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <thread>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
namespace net = net_transport;
using Clock = std::chrono::steady_clock;
using StreamResult = os::Expected<void, OtaFileStreamError>;

// Counts all attempts, the first one included.
constexpr int kAttempts = 3;
constexpr auto kLockPoll = std::chrono::milliseconds(250);
// The step in which retry waits and running transfers look at the cancel callback.
constexpr auto kSlice = std::chrono::milliseconds(100);
// The whole-request deadline of the transport is not what bounds a download (the idle timeout and
// the minimum rate are); it only has to be far out.
constexpr auto kWholeRequest = std::chrono::hours(24 * 7);

os::Unexpected<OtaFileStreamError> failWith(OtaFileStreamError error) { return os::Unexpected(error); }

// The hasher has taken exactly the first `bytes` bytes of the part file, so hashing can go on from
// there.
struct Prefix {
    std::uint64_t bytes = 0;
    os::Sha256 hasher;
};

// Reads the part file back, so that a resumed download can continue its digest. A missing, empty,
// unreadable or too long file gives nothing. One of exactly `size` bytes is returned as well, and
// the caller checks whether it is already complete.
std::optional<Prefix> hashExistingPrefix(const fs::path& path, std::uint64_t size) {
    std::error_code error;
    const std::uintmax_t fileSize = fs::file_size(path, error);
    if (error || fileSize == 0 || fileSize > size) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Prefix prefix;
    std::vector<char> buffer(65536);
    while (prefix.bytes < fileSize) {
        const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), fileSize - prefix.bytes);
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        if (got <= 0) return std::nullopt;
        prefix.hasher.update(std::as_bytes(std::span<const char>(buffer.data(), static_cast<std::size_t>(got))));
        prefix.bytes += static_cast<std::uint64_t>(got);
    }
    return prefix;
}

void callPresent(const OtaFileStreamCallbacks& callbacks, std::uint64_t bytes) {
    if (callbacks.onBytesPresent) callbacks.onBytesPresent(bytes);
}

bool askCancelled(const OtaFileStreamCallbacks& callbacks) { return callbacks.cancelled && callbacks.cancelled(); }

void discard(const fs::path& path) { (void)os::removeFile(path); }

// An exhausted quota counts as a full disk.
bool streamNoSpaceLeft(int error) { return error == ENOSPC || error == EDQUOT; }

// Only these two categories carry errno values; a number from another category could equal ENOSPC
// by chance.
OtaFileStreamError streamWriteFailure(const std::error_code& error) {
    return error.category() == std::generic_category() || error.category() == std::system_category()
               ? (streamNoSpaceLeft(error.value()) ? OtaFileStreamError::OutOfSpace : OtaFileStreamError::WriteFailed)
               : OtaFileStreamError::WriteFailed;
}

// A large object's bytes hashed on a thread of their own (from kOtaStreamHashAsideFrom bytes), so
// that the transport's thread only decrypts and writes them: at most kHashBacklog bytes wait at once,
// copied as they arrive. Each wait is for the hashing thread's progress alone, which reads nothing
// and never blocks.
constexpr std::size_t kHashBacklog = 16u << 20; // bytes
// Continues from a copy of the given hasher, so bytes hashed before it was made stay counted. The
// thread must remain the last member: it starts in the constructor, and run() uses all the others.
class BackgroundHash {
public:
    explicit BackgroundHash(const os::Sha256& from) : m_hasher(from), m_thread([this] { run(); }) {}
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;
    ~BackgroundHash() { (void)finish(); }

    // False when the chunk could not be queued (no memory for its copy): nothing of it was taken.
    bool add(std::span<const std::uint8_t> chunk) {
        std::unique_lock lock(m_mutex);
        // Waits until the backlog is under the limit, not until the chunk fits, so a chunk larger
        // than the limit is still taken instead of waiting forever.
        m_changed.wait(lock, [&] { return m_waiting < kHashBacklog; });
        try {
            m_chunks.emplace_back(chunk.begin(), chunk.end());
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_waiting += chunk.size();
        m_changed.notify_all();
        return true;
    }
    // Every byte added, hashed; the thread ended.
    const os::Sha256& finish() {
        {
            // Set under the mutex, so that run() cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        // Allows a second call: the destructor calls finish() again after settleHash() has done
        // so.
        if (m_thread.joinable())
            m_thread.join();
        return m_hasher;
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            // The end is honoured only when the queue is empty, so chunks added before finish()
            // are still hashed.
            m_changed.wait(lock, [&] { return !m_chunks.empty() || m_ending; });
            if (m_chunks.empty())
                return;
            std::vector<std::uint8_t> chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
            // Hashing runs without the mutex, so add() can queue more meanwhile.
            lock.unlock();
            m_hasher.update(std::as_bytes(std::span<const std::uint8_t>(chunk)));
            lock.lock();
            // Lowered only after the hashing, so the chunk in work still counts towards the
            // backlog.
            m_waiting -= chunk.size();
            m_changed.notify_all();
        }
    }

    os::Sha256 m_hasher; // the thread's alone until it ends
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<std::uint8_t>> m_chunks;
    std::size_t m_waiting = 0;
    bool m_ending = false;
    std::thread m_thread;
};

// One attempt's state, shared with the transport's thread under `mutex`.
struct Transfer {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool headReceived = false;
    bool acceptsRanges = false;
    bool appending = false;
    bool overflow = false;
    bool writeFailed = false;
    bool outOfSpace = false; // the failed write was refused for want of space
    bool rangeNotSatisfiable = false;
    bool rangeMisplaced = false; // a 206 whose bytes start neither where asked nor at 0
    std::uint32_t status = 0;
    // This attempt's bytes alone, without the resumed prefix.
    std::uint64_t bytesWritten = 0;
    std::optional<net::HttpTransportError> transportError;
    std::ofstream output;
    os::Sha256 hasher;
    std::unique_ptr<BackgroundHash> background; // hashing the bytes after `hasher`'s, when made
    bool hashInline = false; // the rest of this attempt's bytes hash on the transport's thread

    // `hasher` over every byte written.
    void settleHash() {
        // Blocks until the queue is worked off. After that `hasher` can be continued or finished
        // directly.
        if (background) {
            hasher = background->finish();
            background.reset();
        }
    }
};

// Other 2xx codes are not taken as an answer with the file; such an attempt counts as failed and
// may be repeated.
bool success2xx(std::uint32_t status) { return status == 200 || status == 206; }

// The first byte a "Content-Range: bytes FIRST-LAST/TOTAL" answer carries; nothing when the value
// is not of that form.
std::optional<std::uint64_t> contentRangeStart(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (!value.starts_with("bytes")) return std::nullopt;
    value.remove_prefix(5);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::uint64_t start = 0;
    std::size_t digits = 0;
    for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
        // Leaves room for one more digit, so the next line cannot overflow.
        if (start > (UINT64_MAX - 9) / 10) return std::nullopt;
        start = start * 10 + static_cast<std::uint64_t>(value[digits] - '0');
    }
    if (digits == 0 || digits >= value.size() || value[digits] != '-') return std::nullopt;
    return start;
}

// Client errors such as 404 end the download at once. Timeouts (408) and rate limits (429) may
// pass, and 416 concerns only the range asked for, so these three leave room for another attempt.
bool refusedStatus(std::uint32_t status) {
    return status >= 400 && status <= 499 && status != 408 && status != 416 && status != 429;
}

// A finished downloader removes the lock file while it still holds it, so that none pile up; a
// waiter that then takes the lock of the removed file must start over on the file now named.
bool lockStillNamed(const os::InterprocessLock& lock, const fs::path& path) {
    // Compares device and inode of the locked file with those of the file now at the path. A path
    // that is gone gives false too.
    struct stat held {};
    struct stat named {};
    return ::fstat(static_cast<int>(lock.descriptor()), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The stream hashed every byte of the part file (read back or as written): the store need not read
// it again, unless the file's size on disk is not what was hashed.
AdoptCheck checkOnAdopt(const OtaFileStreamRequest& request) {
    std::error_code error;
    const std::uintmax_t onDisk = fs::file_size(request.partPath, error);
    return !error && onDisk == request.size ? AdoptCheck::HashedByCaller : AdoptCheck::Read;
}

// The destructor body runs before the members are destroyed, so the file is removed while the lock
// is still held, which lockStillNamed() counts on. Without a lock nothing is removed, since the
// file then belongs to another downloader.
struct HeldObjectLock {
    std::optional<os::InterprocessLock> lock;
    fs::path path;
    ~HeldObjectLock() {
        if (lock) (void)os::removeFile(path);
    }
};

} // namespace

// Blocks until the object is in the store or the download has failed. Refusals, write failures,
// oversized bodies and a wrong digest on a whole body return at once; other failures use up an
// attempt. With an empty lockPath no lock is taken, and keeping others off the part file is up to
// the caller.
StreamResult streamOtaFile(net::HttpTransport& transport, const OtaFileStreamRequest& request, const OtaContentStore& store,
                     const OtaFileStreamCallbacks& callbacks, const OtaFileStreamPacing& pacing) {
    std::error_code error;
    fs::create_directories(request.partPath.parent_path(), error);
    if (error) return failWith(streamWriteFailure(error));

    HeldObjectLock lock{std::nullopt, request.lockPath};
    if (!request.lockPath.empty()) {
        fs::create_directories(request.lockPath.parent_path(), error);
        if (error) return failWith(streamWriteFailure(error));
        const Clock::time_point deadline = Clock::now() + pacing.lockWait;
        while (true) {
            if (askCancelled(callbacks)) return failWith(OtaFileStreamError::Cancelled);
            auto attempt = os::InterprocessLock::tryAcquire(request.lockPath);
            if (!attempt) return failWith(OtaFileStreamError::WriteFailed);
            // The lock is on a file already removed from the path, so it protects nothing; the
            // loop starts over without sleeping.
            if (attempt->has_value() && !lockStillNamed(**attempt, request.lockPath)) continue;
            if (attempt->has_value()) {
                lock.lock = std::move(**attempt);
                // The downloader before may have finished it.
                if (store.contains(request.sha256, request.size)) {
                    callPresent(callbacks, request.size);
                    return {};
                }
                break;
            }
            // Another downloader has it: perhaps it already finished.
            if (store.contains(request.sha256, request.size)) {
                callPresent(callbacks, request.size);
                return {};
            }
            // Tested last, so even a zero lockWait gets one try at the lock and one look in the
            // store.
            if (Clock::now() >= deadline) return failWith(OtaFileStreamError::TransferFailed);
            std::this_thread::sleep_for(kLockPoll);
        }
    }

    auto retryDelay = std::chrono::milliseconds(0);
    // The first attempt may use a part file from an earlier run; after that the server's last
    // answer decides.
    bool resumeAllowed = true;
    // Remembers that a resumed download ended with the wrong length or digest, which decides the
    // error once the attempts run out.
    bool resumedIntegrityFailure = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (askCancelled(callbacks)) return failWith(OtaFileStreamError::Cancelled);
        if (attempt > 0) {
            for (auto waited = std::chrono::milliseconds(0); waited < retryDelay; waited += kSlice) {
                std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kSlice, retryDelay - waited));
                if (askCancelled(callbacks)) return failWith(OtaFileStreamError::Cancelled);
            }
        }
        std::uint64_t resumeOffset = 0;
        // Shared with the delegate's callbacks, so it lives as long as the last of them.
        auto transfer = std::make_shared<Transfer>();
        // Read from disk again on every attempt, because what counts is what the file holds now.
        std::optional<Prefix> prefix = hashExistingPrefix(request.partPath, request.size);
        // All bytes may be there from a run that ended before adopting them; then no request is
        // made.
        if (prefix && prefix->bytes == request.size) {
            if (prefix->hasher.finish() == request.sha256) {
                callPresent(callbacks, request.size);
                return store.adopt(request.sha256, request.partPath, request.flush, checkOnAdopt(request))
                           ? StreamResult{}
                           : failWith(OtaFileStreamError::WriteFailed);
            }
            // Full length but wrong bytes: nothing can be resumed, so the file is discarded below
            // and the download starts from zero.
            prefix.reset();
        }
        if (prefix && resumeAllowed) {
            resumeOffset = prefix->bytes;
            transfer->hasher = prefix->hasher;
        } else {
            discard(request.partPath);
        }
        // Tells the caller what is already on disk, since onBytesReceived reports only this
        // attempt's own bytes.
        callPresent(callbacks, resumeOffset);

        net::HttpRequestOptions options;
        options.method = net::HttpMethod::Get;
        // With 1000 bytes on disk this asks for "bytes=1000-", everything from offset 1000 to the
        // end.
        if (resumeOffset > 0) options.headers.emplace_back("Range", "bytes=" + std::to_string(resumeOffset) + "-");
        options.userAgent = "TOVarinNetTransport/1.0";
        options.maxResponseBodyBytes = std::max<std::uint64_t>(request.size, 1);
        options.resolveTimeout = std::chrono::seconds(30);
        options.connectTimeout = std::chrono::seconds(30);
        options.ioTimeout = pacing.idleTimeout;
        options.totalTimeout = std::chrono::duration_cast<std::chrono::seconds>(kWholeRequest);
        // The transport holds the same floor over a sliding window, in its own read steps.
        options.minimumWindowBytes =
            pacing.minimumBytesPerSecond * static_cast<std::uint64_t>(pacing.rateGrace.count());
        options.rateWindow = pacing.rateGrace;

        net::HttpTransferDelegate delegate;
        const fs::path partPath = request.partPath;
        const std::uint64_t size = request.size;
        delegate.onHead = [transfer, partPath, resumeOffset](const net::HttpResponseHead& head) {
            std::lock_guard guard(transfer->mutex);
            transfer->headReceived = true;
            transfer->status = head.status;
            std::optional<std::uint64_t> rangeStart;
            for (const auto& [name, value] : head.headers) {
                // Names are compared as lowercase text, so the transport has to deliver them that
                // way.
                if (name == "accept-ranges") transfer->acceptsRanges = value.find("bytes") != std::string::npos;
                if (name == "content-range") rangeStart = contentRangeStart(value);
            }
            // A 206 says where its bytes start: where the partial ends, or at 0 when the server
            // chose to send the object whole. Any other start cannot be placed.
            const bool fromStart = head.status == 206 && rangeStart == std::uint64_t{0};
            // With a resume offset of 1000, a 206 starting at 1000 is appended and one starting at
            // 0 replaces the file. A start at 500, or no readable Content-Range, is misplaced.
            // When no range was asked for, only a start at 0 will do.
            if (head.status == 206 && !fromStart && (resumeOffset == 0 || rangeStart != resumeOffset)) {
                transfer->rangeMisplaced = true;
            } else if (success2xx(head.status)) {
                if (resumeOffset > 0 && head.status == 206 && !fromStart) {
                    transfer->output.open(partPath, std::ios::binary | std::ios::app);
                    transfer->appending = true;
                } else {
                    transfer->output.open(partPath, std::ios::binary | std::ios::trunc);
                    transfer->appending = false;
                    // The file was just truncated, so the hash of the old prefix has to go with
                    // it: file and hasher must cover the same bytes.
                    if (resumeOffset > 0) transfer->hasher = os::Sha256();
                }
                transfer->writeFailed = !transfer->output.is_open();
                transfer->outOfSpace = transfer->writeFailed && streamNoSpaceLeft(errno);
            } else if (head.status == 416) {
                transfer->rangeNotSatisfiable = true;
            }
        };
        // Copied, so that the delegate does not refer to the caller's `callbacks`.
        const auto onReceived = callbacks.onBytesReceived;
        delegate.onBody = [transfer, resumeOffset, size, onReceived](std::span<const std::uint8_t> chunk) {
            std::uint64_t written = 0;
            {
                std::lock_guard guard(transfer->mutex);
                // The body of an error page or a misplaced range arrives here too; without an open
                // file it is dropped.
                if (transfer->writeFailed || transfer->overflow || !transfer->output.is_open()) return;
                const std::uint64_t offset = transfer->appending ? resumeOffset : 0;
                // Tested before writing, so the file never grows past the declared size. With size
                // 1000, offset 600 and 300 written, a chunk of 100 still fits and one of 101 is an
                // overflow.
                if (offset + transfer->bytesWritten + chunk.size() > size) {
                    transfer->overflow = true;
                    return;
                }
                errno = 0;
                transfer->output.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
                if (!transfer->output) {
                    transfer->writeFailed = true;
                    transfer->outOfSpace = streamNoSpaceLeft(errno);
                    return;
                }
                // Made at the first chunk of a large object, from a hasher that already covers the
                // resumed prefix.
                if (size >= kOtaStreamHashAsideFrom && !transfer->background && !transfer->hashInline) {
                    try {
                        transfer->background = std::make_unique<BackgroundHash>(transfer->hasher);
                    } catch (const std::exception&) {
                        transfer->hashInline = true; // no thread or memory for it: hashed here
                    }
                }
                // The queue is hashed to its end before this chunk is hashed inline, which keeps
                // the bytes in order.
                if (transfer->background && !transfer->background->add(chunk)) {
                    transfer->settleHash();
                    transfer->hashInline = true;
                }
                if (!transfer->background)
                    transfer->hasher.update(std::as_bytes(chunk));
                transfer->bytesWritten += chunk.size();
                written = transfer->bytesWritten;
            }
            // Called after the mutex is released, so a slow callback does not hold up the waiting
            // thread.
            if (onReceived) onReceived(written);
        };
        delegate.onComplete = [transfer](const net::HttpTransferResult& result) {
            std::lock_guard guard(transfer->mutex);
            transfer->transportError = result.error;
            // A result without a status keeps the one from the head.
            if (result.status != 0) transfer->status = result.status;
            if (transfer->output.is_open() && !transfer->writeFailed) {
                errno = 0;
                // Closing writes out what the stream still buffers, so a full disk may show only
                // here.
                transfer->output.close();
                if (!transfer->output) {
                    transfer->writeFailed = true;
                    transfer->outOfSpace = streamNoSpaceLeft(errno);
                }
            } else if (transfer->output.is_open()) {
                transfer->output.close();
            }
            transfer->done = true;
            transfer->wake.notify_all();
        };

        const Clock::time_point started = Clock::now();
        std::unique_ptr<net::HttpTransferHandle> handle = transport.startTransfer(request.url, options, std::move(delegate));
        bool cancelSeen = false;
        bool tooSlow = false;
        {
            std::unique_lock guard(transfer->mutex);
            while (!transfer->done) {
                if (transfer->wake.wait_for(guard, kSlice, [&] { return transfer->done; })) break;
                // After a cancel the loop still waits for onComplete, because the part file may be
                // written until then.
                if (cancelSeen) continue;
                const bool cancel = askCancelled(callbacks);
                // The average is tested in whole numbers: at a minimum of 1000 bytes per second
                // and 20000 ms elapsed, 15000 bytes give 15000000 against 20000000, which is too
                // slow.
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
                // A transfer that keeps trickling just fast enough to dodge the idle timeout still
                // has to average the minimum rate once past its grace period.
                const bool slow = elapsed >= pacing.rateGrace && pacing.minimumBytesPerSecond > 0 &&
                                  transfer->bytesWritten * 1000 <
                                      pacing.minimumBytesPerSecond * static_cast<std::uint64_t>(elapsed.count());
                if (cancel || slow) {
                    cancelSeen = true;
                    // When both apply, the cancel wins and the download ends; slowness alone only
                    // ends the attempt.
                    tooSlow = !cancel;
                    // cancel() is called without the mutex, since the callbacks need it to finish.
                    guard.unlock();
                    handle->cancel();
                    guard.lock();
                }
            }
        }
        handle.reset();
        {
            // From here on the hasher covers every byte written, which the digest test below
            // needs.
            std::lock_guard guard(transfer->mutex);
            transfer->settleHash();
        }
        if (cancelSeen && !tooSlow) return failWith(OtaFileStreamError::Cancelled);

        // Resuming needs a server that announced byte ranges. If no head arrived, nothing new is
        // known about the server, and the permission stays as it was.
        const bool resumeNext = transfer->acceptsRanges || (resumeAllowed && !transfer->headReceived);
        const std::uint32_t status = transfer->status;
        const bool tooLarge = transfer->transportError &&
                              transfer->transportError->code == net::HttpTransportErrorCode::ResponseTooLarge;
        bool judged = false;
        // Status first: an error page is judged by its status, whatever its length.
        if (refusedStatus(status)) return failWith(OtaFileStreamError::ServerRefused);
        // The prefix does not fit this answer, so the next attempt starts from nothing.
        if (transfer->rangeNotSatisfiable || transfer->rangeMisplaced) {
            if (transfer->rangeMisplaced)
                spdlog::warn("Over-the-air file answer started at a byte that was not asked for | digest={}",
                             request.sha256);
            discard(request.partPath);
            callPresent(callbacks, 0);
            judged = true;
        } else if (transfer->writeFailed) {
            discard(request.partPath);
            return failWith(transfer->outOfSpace ? OtaFileStreamError::OutOfSpace : OtaFileStreamError::WriteFailed);
        } else if (success2xx(status) && (transfer->overflow || tooLarge)) {
            // A body longer than declared cannot be the object, so it is not tried again.
            spdlog::warn("Over-the-air file body exceeded its declared size | digest={} declared={}", request.sha256,
                         request.size);
            discard(request.partPath);
            return failWith(OtaFileStreamError::IntegrityFailed);
        } else if (!transfer->transportError && !tooSlow && success2xx(status)) {
            // Checks length and digest together, so a short body that ended without an error fails
            // here as well.
            const std::uint64_t offset = transfer->appending ? resumeOffset : 0;
            if (offset + transfer->bytesWritten == request.size && transfer->hasher.finish() == request.sha256) {
                return store.adopt(request.sha256, request.partPath, request.flush, checkOnAdopt(request))
                           ? StreamResult{}
                           : failWith(OtaFileStreamError::WriteFailed);
            }
            discard(request.partPath);
            callPresent(callbacks, 0);
            resumedIntegrityFailure = transfer->appending;
            // A whole body with the wrong digest is final. After a resume the fault may lie in the
            // old prefix, so a further attempt fetches the object from the start.
            if (!transfer->appending) return failWith(OtaFileStreamError::IntegrityFailed);
            judged = true;
        }
        if (!judged && !resumeNext) {
            // A transient failure from a server that cannot resume: the prefix is of no use.
            discard(request.partPath);
            callPresent(callbacks, 0);
        }
        // Waits 250 ms before the second attempt and 500 ms before the third.
        retryDelay += std::chrono::milliseconds(250);
        // When resuming is allowed, the part file was left in place unless judged above, and the
        // next attempt continues from its end.
        resumeAllowed = resumeNext;
    }
    if (askCancelled(callbacks)) return failWith(OtaFileStreamError::Cancelled);
    return failWith(resumedIntegrityFailure ? OtaFileStreamError::IntegrityFailed : OtaFileStreamError::TransferFailed);
}

} // namespace tovarin::ota_delivery
