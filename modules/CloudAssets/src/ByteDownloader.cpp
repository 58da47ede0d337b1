/*
 * Fetches asset files over HTTP into writers, one URL at a time or as a batch shared by at most
 * four threads. A native batch item takes a permit from the host limiter, opens a fresh writer and
 * lets the transport's callbacks feed it; finish is called only after the transfer has succeeded.
 * Bodies wanted in memory go through the same transfer code with MemoryItemWriter. Batch threads
 * share an index counter, a stop flag and the first failure. A failed batch reports either a
 * download error or a cache code from the item's writer or callback.
 */
#include <tovarin/cloud_assets/ByteDownloader.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdint>
#include <exception>
#include <sys/mman.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace tovarin::cloud_assets {

namespace nt = tovarin::net_transport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kDiscardAllowance = 65536; // bytes of a failing response read before cutting it
// Upper bound of one sleep while waiting for a permit or a retry, and so roughly how late a stop
// is noticed there.
constexpr auto kPermitSlice = std::chrono::milliseconds(10);
constexpr char const* kUserAgent = "TOVarinCloudAssetDownloader/1.0";

CloudAssetDownloadError makeDownloadError(CloudAssetDownloadErrorCode code, bool retryable,
                                          std::optional<std::int64_t> retryAfterMs = std::nullopt) {
    return CloudAssetDownloadError{code, retryable, retryAfterMs};
}

// Marked retryable for the caller's use; the batch loop does not repeat it, because it retries
// only Unavailable.
CloudAssetDownloadError cancelledDownload() { return makeDownloadError(CloudAssetDownloadErrorCode::Cancelled, true); }

// The token is the caller's, the flag belongs to one batch; the flag is null where no other thread
// can fail the work.
bool stopRaised(CloudAssetCancellationToken const& token, std::atomic<bool> const* stopFlag) {
    return token.isCancellationRequested() || (stopFlag && stopFlag->load());
}

// Network faults that may pass become a retryable Unavailable. A refused redirect has the same
// code but is not retryable, so the batch loop gives up on it after one attempt.
CloudAssetDownloadError mapTransportError(nt::HttpTransportErrorCode code) {
    using C = nt::HttpTransportErrorCode;
    switch (code) {
    case C::Cancelled: return makeDownloadError(CloudAssetDownloadErrorCode::Cancelled, true);
    case C::ResolveFailed:
    case C::ConnectionFailed:
    case C::TlsFailed:
    case C::TimedOut:
    case C::ResponseFailed:
    case C::DecodingFailed: return makeDownloadError(CloudAssetDownloadErrorCode::Unavailable, true);
    case C::RedirectRefused: return makeDownloadError(CloudAssetDownloadErrorCode::Unavailable, false);
    case C::ResponseTooLarge: return makeDownloadError(CloudAssetDownloadErrorCode::TooLarge, false);
    default: return makeDownloadError(CloudAssetDownloadErrorCode::Failed, false);
    }
}

// Written by the transfer's callbacks; `stopAsked` is also read by the stop question, which a
// transport may ask from another thread.
struct GetTransferState {
    // Counts only bytes the writer accepted, so it can be held against the length in the head.
    std::uint64_t received = 0;
    std::optional<nt::HttpResponseHead> head;
    std::optional<CloudAssetCacheErrorCode> writerError;
    // An exception from the progress callback waits here until the transport has returned.
    std::exception_ptr progressError;
    std::atomic<bool> stopAsked{false};
    bool discardBody = false;
    std::uint64_t discardedBytes = 0;
};

// A large body is written once from front to back: on huge pages it costs one fault per 2 MiB,
// not one per 4 KiB. Only the aligned inside of the block is advised; the advice is a hint.
void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
    // Blocks under 8 MiB are left alone. For a larger one the start is rounded up and the end
    // down: 9 MiB starting 1 MiB past a 2 MiB boundary gives 8 MiB of advised memory.
    if (bytes < 4 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Makes the pages of a large body ahead of the transfer on a thread of its own: fresh memory is
// zeroed by the kernel on first touch, and for a body of hundreds of megabytes that costs about
// as much as the transfer itself when the transfer's thread does it. Populating leaves the bytes
// as they are, so the writer may overtake it.
class PagePrefault {
public:
    // Pages of [data + from, data + bytes), ahead of a writer that starts at `from`.
    PagePrefault(std::uint8_t* data, std::size_t from, std::size_t bytes) : data_(data), bytes_(bytes), written_(from) {
        // The thread only saves time. If it cannot be started, the writer touches the pages itself
        // and the download goes on.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
        }
    }
    ~PagePrefault() { stop(); }
    PagePrefault(PagePrefault const&) = delete;
    PagePrefault& operator=(PagePrefault const&) = delete;
    // The writer's position: the thread stays no more than its window ahead of it.
    void wrote(std::size_t upTo) { written_.store(upTo, std::memory_order_relaxed); }
    // May be called repeatedly: after the first join the thread is no longer joinable. The memory
    // must stay allocated until this returns.
    void stop() {
        stopped_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    // The stop flag is looked at between steps, so a stop waits for at most one step of this size.
    static constexpr std::size_t kStep = 8u << 20;
    static constexpr std::size_t kWindow = 128u << 20;
    void run() {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        std::uintptr_t at =
            (reinterpret_cast<std::uintptr_t>(data_) + written_.load(std::memory_order_relaxed) + page - 1) & ~(page - 1);
        // Rounding the start up and the end down keeps the advice on whole pages inside the block;
        // the partial pages at the edges are left to the writer.
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data_) + bytes_) & ~(page - 1);
        while (at < end && !stopped_.load(std::memory_order_relaxed)) {
            const std::uintptr_t offset = at - reinterpret_cast<std::uintptr_t>(data_);
            // The distance is checked at the start of a step. With nothing written yet, the step
            // at offset 128 MiB still runs and the one at 136 MiB waits for the writer.
            if (offset > written_.load(std::memory_order_relaxed) + kWindow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const std::size_t n = std::min<std::uintptr_t>(kStep, end - at);
            // A kernel that does not know this advice returns an error; the thread then ends and
            // the writer's own first touches make the pages.
            if (::madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0) return;
            at += n;
        }
    }
    std::uint8_t* data_;
    std::size_t bytes_;
    // Offset from data_, not a count of this thread's work. It only paces the thread and guards no
    // data, so relaxed order is enough.
    std::atomic<std::size_t> written_;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

// A whole body in memory, for downloads that are not streamed and for the vector batch.
class MemoryItemWriter final : public CloudAssetItemWriter {
public:
    MemoryItemWriter() = default;
    MemoryItemWriter(BatchItemCallback const* onItem, std::uint64_t index) : onItem_(onItem), index_(index) {}
    ~MemoryItemWriter() override { prefault_.reset(); }
    void lengthAnnounced(std::uint64_t bytes) override {
        // An earlier thread must be gone before reserve, which may move the body and free the
        // block it works on.
        prefault_.reset();
        body_.reserve(bytes);
        adviseHugePages(body_.data(), body_.capacity());
        // The thread is worth starting only with at least 64 MiB still to fill; it begins behind
        // the bytes already in the body.
        if (body_.capacity() - body_.size() >= kPrefaultFrom) {
            prefault_ = std::make_unique<PagePrefault>(body_.data(), body_.size(), body_.capacity());
        }
    }
    std::optional<CloudAssetCacheErrorCode> write(std::span<const std::uint8_t> bytes) override {
        // Growing past the reserve moves the body: the prefault must not follow the old block.
        if (prefault_ && bytes.size() > body_.capacity() - body_.size()) prefault_.reset();
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        if (prefault_) prefault_->wrote(body_.size());
        return std::nullopt;
    }
    std::optional<CloudAssetCacheErrorCode> finish() override {
        // The thread is joined before the body is handed over, since the receiver may free the
        // memory at once.
        prefault_.reset();
        if (!onItem_) return std::nullopt;
        return (*onItem_)(index_, std::move(body_));
    }
    std::vector<std::uint8_t> take() {
        prefault_.reset();
        return std::move(body_);
    }

private:
    static constexpr std::size_t kPrefaultFrom = 64u << 20;
    // Not owned: the callback must outlive the writer. Null means that the body is fetched with
    // take instead.
    BatchItemCallback const* onItem_ = nullptr;
    std::uint64_t index_ = 0;
    std::vector<std::uint8_t> body_;
    std::unique_ptr<PagePrefault> prefault_;
};

CloudAssetBatchError asBatchError(CloudAssetDownloadError error) { return CloudAssetBatchError{error, std::nullopt}; }

} // namespace

// The wait asked for by the server is kept only where a repeat may help. A 503 with a wait of 2000
// gives a retryable Unavailable carrying 2000; a 400 or an unfollowed 302 gives Unavailable
// without retry. A 401 is marked retryable, but the batch loop does not repeat it, as its code is
// not Unavailable.
CloudAssetDownloadError classifyHttpStatus(std::uint32_t status, std::optional<std::int64_t> retryAfterMs) {
    using E = CloudAssetDownloadErrorCode;
    if (status == 401) return makeDownloadError(E::Unauthenticated, true, retryAfterMs);
    if (status == 403) return makeDownloadError(E::Forbidden, false);
    if (status == 404 || status == 410) return makeDownloadError(E::NotFound, false);
    if (status == 408 || status == 425 || status == 429 || status >= 500)
        return makeDownloadError(E::Unavailable, true, retryAfterMs);
    return makeDownloadError(E::Unavailable, false);
}

std::string transferHostKey(nt::detail::ParsedTransportUrl const& parsed) { return nt::detail::endpointKey(parsed); }

HostTransferLimiter::Permit& HostTransferLimiter::Permit::operator=(Permit&& other) noexcept {
    // Without this test a self-assignment would give back the slot that the permit still stands
    // for.
    if (this != &other) {
        release();
        limiter_ = std::exchange(other.limiter_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

void HostTransferLimiter::Permit::release() {
    // Clearing the pointer first makes a second release do nothing, so one permit lowers the
    // counts once.
    if (auto* limiter = std::exchange(limiter_, nullptr)) limiter->releaseKey(key_);
}

// A limit of zero counts as one; with zero no permit could be granted and acquire would wait until
// stopped.
HostTransferLimiter::HostTransferLimiter(std::uint32_t maxPerHost, std::uint32_t maxTotal)
    : maxPerHost_(maxPerHost == 0 ? 1 : maxPerHost), maxTotal_(maxTotal == 0 ? 1 : maxTotal) {}

// Blocks until both the host and the total have room, then counts the transfer under the lock and
// returns its permit. An empty result means only that a stop was raised. The permit points back to
// the limiter, which must therefore outlive it.
std::optional<HostTransferLimiter::Permit> HostTransferLimiter::acquire(std::string const& hostKey,
                                                                        CloudAssetCancellationToken token,
                                                                        std::atomic<bool> const* stopFlag) {
    std::unique_lock lock(mutex_);
    while (true) {
        // Looked up anew on each round because the map changes while the lock is released. Using
        // find keeps hosts that are merely waited for out of the map.
        auto it = activeByHost_.find(hostKey);
        std::uint32_t n = it == activeByHost_.end() ? 0 : it->second;
        if (activeTotal_ < maxTotal_ && n < maxPerHost_) {
            if (stopRaised(token, stopFlag)) return std::nullopt;
            ++activeByHost_[hostKey];
            ++activeTotal_;
            return Permit(this, hostKey);
        }
        if (stopRaised(token, stopFlag)) return std::nullopt;
        // Neither the token nor the stop flag wakes this condition, so the wait is cut into short
        // slices and both are asked again.
        wakeup_.wait_until(lock, Clock::now() + kPermitSlice);
        if (stopRaised(token, stopFlag)) return std::nullopt;
    }
}

void HostTransferLimiter::releaseKey(std::string const& key) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = activeByHost_.find(key); it != activeByHost_.end()) {
            // The last transfer of a host removes its entry, so the map holds only hosts with
            // transfers under way.
            if (it->second < 2) activeByHost_.erase(it);
            else --it->second;
        }
        if (activeTotal_ > 0) --activeTotal_;
    }
    // Waiters want different hosts. Waking just one could pick a thread whose host is still full
    // while another could have started.
    wakeup_.notify_all();
}

// Runs one GET and feeds a 2xx body to the writer. An empty result means success; otherwise
// exactly one half of the error is set, the download error or the writer's code. The writer is not
// finished here, so the caller has to do that or drop it.
std::optional<CloudAssetBatchError> performTransfer(nt::HttpTransport& transport,
                                                    NativeCloudAssetByteDownloaderOptions const& options,
                                                    std::string_view url, CloudAssetCancellationToken token,
                                                    DownloadProgress const& progress, std::atomic<bool> const* stopFlag,
                                                    std::optional<std::uint64_t> expectedBytes,
                                                    CloudAssetItemWriter& writer) {
    if (stopRaised(token, stopFlag)) return asBatchError(cancelledDownload());
    nt::HttpRequestOptions request;
    request.method = nt::HttpMethod::Get;
    // A body without a length in its head (chunked, gzip) is cut at the declared size, not at the
    // general cap.
    auto bodyLimit = options.maxResponseBodyBytes;
    if (expectedBytes) bodyLimit = std::min(bodyLimit, *expectedBytes);
    request.maxResponseBodyBytes = bodyLimit;
    request.resolveTimeout = std::chrono::seconds(options.resolveTimeout);
    request.connectTimeout = std::chrono::seconds(options.connectTimeout);
    request.ioTimeout = std::chrono::seconds(options.ioTimeout);
    request.totalTimeout = std::chrono::seconds(options.totalTimeout);
    request.minimumWindowBytes = options.minimumWindowBytes;
    request.rateWindow = std::chrono::seconds(options.rateWindow);
    request.userAgent = kUserAgent;

    GetTransferState state;
    nt::HttpTransferDelegate delegate;
    // The transfer runs on this thread: the writer and the progress reports take turns with the
    // socket's reads, and no byte crosses a thread.
    delegate.onHead = [&state, &writer, limit = bodyLimit](nt::HttpResponseHead const& head) {
        state.head = head;
        state.discardBody = head.status < 200 || head.status > 299;
        // Announced only for a body that will be kept, and never above the limit: a head claiming
        // 1 GiB under a 5 MiB limit makes the writer reserve 5 MiB.
        if (!state.discardBody && head.contentLength) writer.lengthAnnounced(std::min(*head.contentLength, limit));
    };
    delegate.onBody = [&](std::span<const std::uint8_t> bytes) {
        // Chunks that still arrive after a stop was asked for are dropped, so a writer that
        // refused is not called again.
        if (state.stopAsked) return;
        if (state.discardBody) {
            state.discardedBytes += bytes.size();
            // A short error body may end by itself. Past 65536 bytes the transfer is cut, and the
            // status from the head still decides the error below.
            if (state.discardedBytes > kDiscardAllowance) state.stopAsked = true;
            return;
        }
        if (auto refused = writer.write(bytes)) {
            state.writerError = refused;
            state.stopAsked = true;
            return;
        }
        state.received += bytes.size();
        if (!progress) return;
        // Zero tells the callback that the total is not known.
        const std::uint64_t total = state.head && state.head->contentLength ? *state.head->contentLength : 0;
        try {
            progress(state.received, total);
        } catch (...) {
            // The exception must not unwind through the transport, so it is kept, the transfer is
            // stopped, and it is rethrown once runTransfer has returned.
            state.progressError = std::current_exception();
            state.stopAsked = true;
        }
    };
    const std::function<bool()> stop = [&] { return state.stopAsked.load() || stopRaised(token, stopFlag); };
    auto result = transport.runTransfer(std::string(url), request, std::move(delegate), stop);
    if (state.progressError) std::rethrow_exception(state.progressError);

    auto received = state.received;
    auto writerError = state.writerError;
    // Only these of the head decide the outcome.
    bool headArrived = state.head.has_value();
    std::uint32_t headStatus = headArrived ? state.head->status : 0;
    std::optional<std::int64_t> retryAfter = headArrived ? state.head->retryAfter : std::nullopt;
    bool lengthDeclared = headArrived && state.head->contentLength.has_value();
    std::uint64_t declaredLength = lengthDeclared ? *state.head->contentLength : 0;
    auto transportError = std::move(result.error);
    auto finalStatus = result.status;

    // The order of these tests matters. A refusal by the writer or an overlong error body stops
    // the transfer from this side, and the transport may then report an error of its own; testing
    // the writer's code and the status first keeps the real cause.
    if (writerError) return CloudAssetBatchError{std::nullopt, *writerError};
    if (stopRaised(token, stopFlag)) return asBatchError(cancelledDownload());
    // Falls back to the transport's final status if no head was delivered; zero means that there
    // was no status at all.
    std::uint32_t status = headArrived ? headStatus : finalStatus;
    if (status != 0 && (status < 200 || status > 299)) return asBatchError(classifyHttpStatus(status, retryAfter));
    if (transportError) return asBatchError(mapTransportError(transportError->code));
    if (status == 0) return asBatchError(makeDownloadError(CloudAssetDownloadErrorCode::Failed, false));
    // A body shorter or longer than its head declared counts as a broken transfer: 900 bytes of a
    // declared 1000 give a retryable Unavailable.
    if (lengthDeclared && declaredLength != received)
        return asBatchError(makeDownloadError(CloudAssetDownloadErrorCode::Unavailable, true));
    // The last report has equal numbers, so a body of 500 bytes without a declared length still
    // ends with 500 of 500 after reports with total 0.
    if (progress) progress(received, received);
    return std::nullopt;
}

DownloadResult performGet(nt::HttpTransport& transport, NativeCloudAssetByteDownloaderOptions const& options,
                          std::string_view url, CloudAssetCancellationToken token, DownloadProgress const& progress,
                          std::atomic<bool> const* stopFlag, std::optional<std::uint64_t> expectedBytes) {
    MemoryItemWriter writer;
    auto failure = performTransfer(transport, options, url, token, progress, stopFlag, expectedBytes, writer);
    if (!failure) return writer.take();
    if (failure->downloadError) return *failure->downloadError;
    // A writer's code has no place in DownloadResult. It does not arise here, because a
    // MemoryItemWriter without a callback refuses nothing.
    return makeDownloadError(CloudAssetDownloadErrorCode::Failed, false);
}

// Works through the items in order on the calling thread and stops at the first failure; items
// already handed to onItem stay delivered.
std::optional<CloudAssetBatchError> CloudAssetByteDownloader::downloadAssetFiles(
    std::vector<CloudAssetDownloadItem> const& items, CloudAssetCancellationToken token, BatchItemCallback const& onItem,
    BatchProgress const& progress) {
    if (!onItem) return CloudAssetBatchError{std::nullopt, CloudAssetCacheErrorCode::GeneralFailure};
    for (std::uint64_t i = 0; i < items.size(); ++i) {
        DownloadProgress itemProgress;
        if (progress) itemProgress = [&progress, i](std::uint64_t r, std::uint64_t t) { progress(i, r, t); };
        auto result = downloadAssetBytes(items[i].url, token, itemProgress);
        if (auto* error = std::get_if<CloudAssetDownloadError>(&result)) return CloudAssetBatchError{*error, std::nullopt};
        if (auto code = onItem(i, std::move(std::get<std::vector<std::uint8_t>>(result))))
            return CloudAssetBatchError{std::nullopt, *code};
    }
    return std::nullopt;
}

// Adapts whole bodies to writers: an item's writer is opened only once its download has succeeded,
// gets the body in one piece and is finished at once.
std::optional<CloudAssetBatchError> CloudAssetByteDownloader::streamAssetFiles(
    std::vector<CloudAssetDownloadItem> const& items, CloudAssetCancellationToken token,
    BatchItemWriterFactory const& openItem, BatchProgress const& progress) {
    if (!openItem) return CloudAssetBatchError{std::nullopt, CloudAssetCacheErrorCode::GeneralFailure};
    BatchItemCallback onItem = [&openItem](std::uint64_t index,
                                           std::vector<std::uint8_t> bytes) -> std::optional<CloudAssetCacheErrorCode> {
        auto opened = openItem(index);
        if (auto const* code = std::get_if<CloudAssetCacheErrorCode>(&opened)) return *code;
        auto& writer = std::get<std::unique_ptr<CloudAssetItemWriter>>(opened);
        if (!writer) return CloudAssetCacheErrorCode::GeneralFailure;
        writer->lengthAnnounced(bytes.size());
        if (auto refused = writer->write(bytes)) return refused;
        return writer->finish();
    };
    return downloadAssetFiles(items, token, onItem, progress);
}

// One limiter serves all calls on this object, so the limits also hold across downloads running at
// the same time.
NativeCloudAssetByteDownloader::NativeCloudAssetByteDownloader(NativeCloudAssetByteDownloaderOptions options)
    : options_(options), transport_(nt::makePlatformHttpTransport()),
      limiter_(options.maxTransfersPerHost, options.maxTransfersTotal) {}

NativeCloudAssetByteDownloader::~NativeCloudAssetByteDownloader() = default;

// Makes a single attempt. The URL is parsed first because the limiter's key comes from it; the
// permit is held during the transfer.
DownloadResult NativeCloudAssetByteDownloader::downloadAssetBytes(std::string_view url,
                                                                  CloudAssetCancellationToken token,
                                                                  DownloadProgress const& progress) {
    if (token.isCancellationRequested()) return cancelledDownload();
    auto parsed = nt::detail::parseTransportUrl(url);
    if (!parsed) return makeDownloadError(CloudAssetDownloadErrorCode::Failed, false);
    auto permit = limiter_.acquire(transferHostKey(*parsed), token, nullptr);
    if (!permit) return cancelledDownload();
    return performGet(*transport_, options_, url, token, progress, nullptr);
}

// Returns the writer of the attempt that succeeded, not yet finished, or the error that ended the
// item. Each attempt opens a new writer, so no bytes of a broken attempt end up in the next one.
// onFailure may be empty; it hears of final download errors other than cancellation, not of writer
// codes.
std::variant<std::unique_ptr<CloudAssetItemWriter>, CloudAssetBatchError> downloadBatchItemWithRetries(
    nt::HttpTransport& transport, std::string_view url, nt::detail::ParsedTransportUrl const& parsed,
    NativeCloudAssetByteDownloaderOptions const& options, HostTransferLimiter& limiter,
    CloudAssetCancellationToken token, DownloadProgress const& progress,
    std::function<void(CloudAssetDownloadError const&)> const& onFailure, std::atomic<bool> const* stopFlag,
    std::optional<std::uint64_t> expectedBytes, BatchItemWriterFactory const& openItem, std::uint64_t index) {
    auto cancelled = [] { return asBatchError(cancelledDownload()); };
    if (stopRaised(token, stopFlag)) return cancelled();
    std::uint32_t attempts = options.maxAttempts == 0 ? 1 : options.maxAttempts;
    auto key = transferHostKey(parsed);
    for (std::uint32_t attempt = 1;; ++attempt) {
        if (stopRaised(token, stopFlag)) return cancelled();
        // The permit comes before the writer, so an item waiting for its host holds no open
        // writer.
        auto permit = limiter.acquire(key, token, stopFlag);
        if (!permit) return cancelled();
        auto opened = openItem(index);
        if (auto const* code = std::get_if<CloudAssetCacheErrorCode>(&opened))
            return CloudAssetBatchError{std::nullopt, *code};
        auto writer = std::move(std::get<std::unique_ptr<CloudAssetItemWriter>>(opened));
        if (!writer) return CloudAssetBatchError{std::nullopt, CloudAssetCacheErrorCode::GeneralFailure};
        auto failure = performTransfer(transport, options, url, token, progress, stopFlag, expectedBytes, *writer);
        if (!failure) return writer;
        // What this attempt took goes before the next one starts.
        writer.reset();
        // A code from the writer is a local failure that another download would not cure, so it is
        // not retried.
        if (!failure->downloadError) return *failure;
        auto error = *failure->downloadError;
        // With three attempts allowed, failures one and two may be repeated and the third is
        // final.
        bool retried = error.code == CloudAssetDownloadErrorCode::Unavailable && error.retryable && attempt < attempts;
        // Reported while the permit is still held. In a batch this raises the stop flag, so a
        // thread waiting for this slot finds the stop instead of starting another transfer.
        if (onFailure && error.code != CloudAssetDownloadErrorCode::Cancelled && !retried) onFailure(error);
        // The slot is given back before the pause, so other transfers can use it during the
        // backoff.
        permit->release();
        if (!retried) return asBatchError(error);
        if (stopRaised(token, stopFlag)) return cancelled();

        std::int64_t cap = std::max<std::int64_t>(options.maxBackoffMs, 0);
        std::int64_t delay;
        if (error.retryAfterMs) {
            // The server's wait replaces the computed one but stays under the cap: 60000 with a
            // cap of 5000 waits 5000 ms.
            delay = std::max<std::int64_t>(std::min(*error.retryAfterMs, cap), 0);
        } else {
            delay = options.initialBackoffMs;
            if (delay > 0) {
                // Doubles once per earlier attempt: from 200 ms, the pause after the third failure
                // is 800 ms, or 500 with a cap of 500.
                for (std::uint32_t i = 1; i < attempt; ++i) {
                    // This is half of INT64_MAX rounded down; doubling anything larger would
                    // overflow the signed value.
                    if (delay > 4611686018427387903LL) {
                        delay = INT64_MAX;
                        break;
                    }
                    delay *= 2;
                }
            }
            delay = std::max<std::int64_t>(std::min(delay, cap), 0);
        }
        auto until = Clock::now() + std::chrono::milliseconds(delay);
        while (true) {
            auto now = Clock::now();
            if (now >= until) break;
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kPermitSlice));
            if (stopRaised(token, stopFlag)) return cancelled();
        }
        if (stopRaised(token, stopFlag)) return cancelled();
    }
}

// Each body reaches onItem from its writer's finish. With several items that happens on worker
// threads, possibly at the same time and out of item order, so the callback must allow it.
std::optional<CloudAssetBatchError> NativeCloudAssetByteDownloader::downloadAssetFiles(
    std::vector<CloudAssetDownloadItem> const& items, CloudAssetCancellationToken token, BatchItemCallback const& onItem,
    BatchProgress const& progress) {
    if (!onItem) return CloudAssetBatchError{std::nullopt, CloudAssetCacheErrorCode::GeneralFailure};
    BatchItemWriterFactory openItem =
        [&onItem](std::uint64_t index) -> std::variant<std::unique_ptr<CloudAssetItemWriter>, CloudAssetCacheErrorCode> {
        return std::make_unique<MemoryItemWriter>(&onItem, index);
    };
    return streamAssetFiles(items, token, openItem, progress);
}

// With more than one item, openItem, the writers and progress are called from several threads at
// once. The call returns only after all of them have ended.
std::optional<CloudAssetBatchError> NativeCloudAssetByteDownloader::streamAssetFiles(
    std::vector<CloudAssetDownloadItem> const& items, CloudAssetCancellationToken token,
    BatchItemWriterFactory const& openItem, BatchProgress const& progress) {
    if (!openItem) return CloudAssetBatchError{std::nullopt, CloudAssetCacheErrorCode::GeneralFailure};
    if (token.isCancellationRequested()) return CloudAssetBatchError{cancelledDownload(), std::nullopt};
    std::vector<nt::detail::ParsedTransportUrl> parsed;
    parsed.reserve(items.size());
    // All URLs are parsed before the first transfer, so one that cannot be parsed fails the batch
    // with nothing downloaded. The results keep the items' indexes.
    for (auto const& item : items) {
        auto p = nt::detail::parseTransportUrl(item.url);
        if (!p) return CloudAssetBatchError{makeDownloadError(CloudAssetDownloadErrorCode::Failed, false), std::nullopt};
        parsed.push_back(std::move(*p));
    }
    if (items.empty()) return std::nullopt;
    auto itemProgress = [&progress](std::uint64_t index) -> DownloadProgress {
        if (!progress) return {};
        return [&progress, index](std::uint64_t r, std::uint64_t t) { progress(index, r, t); };
    };
    // A lone item runs on the calling thread and needs no stop flag. An exception from a callback
    // reaches the caller here, while a worker turns it into Failed.
    if (items.size() == 1) {
        if (token.isCancellationRequested()) return CloudAssetBatchError{cancelledDownload(), std::nullopt};
        auto result = downloadBatchItemWithRetries(*transport_, items[0].url, parsed[0], options_, limiter_, token,
                                                   itemProgress(0), {}, nullptr, items[0].expectedBytes, openItem, 0);
        if (auto* error = std::get_if<CloudAssetBatchError>(&result)) return *error;
        if (auto code = std::get<std::unique_ptr<CloudAssetItemWriter>>(result)->finish())
            return CloudAssetBatchError{std::nullopt, *code};
        return std::nullopt;
    }

    std::atomic<std::uint64_t> nextIndex{0};
    std::atomic<bool> stopFlag{false};
    std::mutex failureMutex;
    std::optional<CloudAssetBatchError> firstFailure;
    auto recordFailure = [&](CloudAssetBatchError error) {
        {
            std::lock_guard lock(failureMutex);
            // Only the first failure is kept; later ones are often mere results of the stop it
            // caused.
            if (!firstFailure) firstFailure = std::move(error);
        }
        stopFlag.store(true);
    };
    auto halted = [&] { return token.isCancellationRequested() || stopFlag.load(); };
    auto worker = [&] {
        while (true) {
            // The atomic step gives each index to one worker only.
            auto index = nextIndex.fetch_add(1);
            if (index >= items.size() || halted()) return;
            try {
                auto result = downloadBatchItemWithRetries(
                    *transport_, items[index].url, parsed[index], options_, limiter_, token, itemProgress(index),
                    [&](CloudAssetDownloadError const& e) { recordFailure(CloudAssetBatchError{e, std::nullopt}); },
                    &stopFlag, items[index].expectedBytes, openItem, index);
                if (auto* writer = std::get_if<std::unique_ptr<CloudAssetItemWriter>>(&result)) {
                    // A body completed after the batch was stopped is not finished; its writer is
                    // destroyed with the result.
                    if (halted()) return;
                    if (auto code = (*writer)->finish()) {
                        if (halted()) return;
                        recordFailure(CloudAssetBatchError{std::nullopt, *code});
                        return;
                    }
                    continue;
                }
                // Final download errors have already been recorded through onFailure, which raised
                // the flag. What gets past this test is chiefly a cache code from openItem or a
                // writer.
                if (halted()) return;
                recordFailure(std::get<CloudAssetBatchError>(result));
                return;
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it becomes
                // the batch's failure instead.
                recordFailure(
                    CloudAssetBatchError{makeDownloadError(CloudAssetDownloadErrorCode::Failed, false), std::nullopt});
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    // At most four threads, and no more than there are items; the limiter may let fewer of them
    // transfer at once.
    auto count = std::min<std::size_t>(items.size(), 4);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(worker);
        } catch (...) {
            // Threads already running use the locals above and must still be joined, so the loop
            // ends here rather than letting the exception out.
            recordFailure(
                CloudAssetBatchError{makeDownloadError(CloudAssetDownloadErrorCode::Failed, false), std::nullopt});
            break;
        }
    }
    for (auto& thread : threads) thread.join();
    // Read without the lock because all workers have been joined. A recorded failure goes before a
    // cancellation that was raised as well.
    if (firstFailure) return firstFailure;
    if (token.isCancellationRequested()) return CloudAssetBatchError{cancelledDownload(), std::nullopt};
    return std::nullopt;
}

} // namespace tovarin::cloud_assets
