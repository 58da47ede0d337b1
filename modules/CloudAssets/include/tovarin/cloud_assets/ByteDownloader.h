#pragma once

// Documents by URL over the HTTP transport: one GET per download with a byte cap, progress on the
// caller's thread, cancellation through a shared token and a cap on transfers in flight per host.
// A single download comes whole into memory; a batch runs on up to four workers with retries of
// transient failures and hands each body, as it arrives, to a writer the caller opens per item.

#include <tovarin/cloud_assets/CloudAssetCacheError.h>
#include <tovarin/net_transport/HttpTransport.h>
#include <tovarin/net_transport/detail/TransportUrl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovarin::cloud_assets {

class CloudAssetCancellationToken {
public:
    CloudAssetCancellationToken() = default;
    explicit CloudAssetCancellationToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    bool isCancellationRequested() const { return flag_ && flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

class CloudAssetCancellationSource {
public:
    CloudAssetCancellationSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    CloudAssetCancellationToken token() const { return CloudAssetCancellationToken(flag_); }
    void cancel() { flag_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct NativeCloudAssetByteDownloaderOptions {
    std::uint64_t maxResponseBodyBytes = 0;
    std::int64_t resolveTimeout = 0; // seconds
    std::int64_t connectTimeout = 0; // seconds
    std::int64_t ioTimeout = 0; // seconds
    std::int64_t totalTimeout = 0; // seconds
    std::uint32_t maxAttempts = 0; // batch items only; 0 counts as 1
    std::int64_t initialBackoffMs = 0;
    std::int64_t maxBackoffMs = 0;
    std::uint32_t maxTransfersPerHost = 0; // 0 counts as 1
    std::uint32_t maxTransfersTotal = 0; // 0 counts as 1
    // The slowest a response may arrive: fewer bytes than this over any `rateWindow` seconds ends
    // the transfer as a retryable failure. 0: no floor.
    std::uint64_t minimumWindowBytes = 16 * 1024;
    std::int64_t rateWindow = 30; // seconds
};

enum class CloudAssetDownloadErrorCode : std::uint32_t {
    Unauthenticated = 0,
    Forbidden = 1,
    NotFound = 2,
    Unavailable = 3,
    Cancelled = 4,
    Failed = 5,
    // The body is longer than the downloader's cap or the length the caller declared.
    TooLarge = 6,
};

struct CloudAssetDownloadError {
    CloudAssetDownloadErrorCode code = CloudAssetDownloadErrorCode::Failed;
    bool retryable = false;
    std::optional<std::int64_t> retryAfterMs;
};

using DownloadResult = std::variant<std::vector<std::uint8_t>, CloudAssetDownloadError>;
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct CloudAssetDownloadItem {
    std::string url;
    // The size the file is declared to have: a body longer than this is cut off and fails.
    std::optional<std::uint64_t> expectedBytes;
};

// Exactly one of the two is set.
struct CloudAssetBatchError {
    std::optional<CloudAssetDownloadError> downloadError;
    std::optional<CloudAssetCacheErrorCode> itemError;
};

using BatchItemCallback =
    std::function<std::optional<CloudAssetCacheErrorCode>(std::uint64_t index, std::vector<std::uint8_t> bytes)>;
using BatchProgress = std::function<void(std::uint64_t index, std::uint64_t received, std::uint64_t total)>;

// Takes one attempt at a batch item's body, piece by piece in order, on a transfer's thread, and
// keeps it once finish() is called after the last piece. Destroyed without a successful finish(),
// it drops everything it took. A code from write() or finish() ends the item and the batch.
class CloudAssetItemWriter {
public:
    virtual ~CloudAssetItemWriter() = default;
    // The length the answer's head declares, before any piece (identity-coded bodies only).
    virtual void lengthAnnounced(std::uint64_t) {}
    virtual std::optional<CloudAssetCacheErrorCode> write(std::span<const std::uint8_t> bytes) = 0;
    virtual std::optional<CloudAssetCacheErrorCode> finish() = 0;
};

// A fresh writer for each attempt at item `index` (a retry starts over), or the code that ends the
// batch. Called from the batch's workers, possibly at once.
using BatchItemWriterFactory =
    std::function<std::variant<std::unique_ptr<CloudAssetItemWriter>, CloudAssetCacheErrorCode>(std::uint64_t index)>;

class CloudAssetByteDownloader {
public:
    virtual ~CloudAssetByteDownloader() = default;
    virtual DownloadResult downloadAssetBytes(std::string_view url, CloudAssetCancellationToken token,
                                              DownloadProgress const& progress) = 0;
    // One item after another through downloadAssetBytes; the first failure ends the batch.
    virtual std::optional<CloudAssetBatchError> downloadAssetFiles(std::vector<CloudAssetDownloadItem> const& items,
                                                                   CloudAssetCancellationToken token,
                                                                   BatchItemCallback const& onItem,
                                                                   BatchProgress const& progress);
    // Each item's body goes to a writer from openItem. This form takes each item whole through
    // downloadAssetFiles and passes it on at once; a native downloader streams it as it arrives.
    virtual std::optional<CloudAssetBatchError> streamAssetFiles(std::vector<CloudAssetDownloadItem> const& items,
                                                                 CloudAssetCancellationToken token,
                                                                 BatchItemWriterFactory const& openItem,
                                                                 BatchProgress const& progress);
};

// At most maxPerHost permits per host key and maxTotal in all; waiters notice cancellation within 10 ms.
class HostTransferLimiter {
public:
    class Permit {
    public:
        Permit(HostTransferLimiter* limiter, std::string key) : limiter_(limiter), key_(std::move(key)) {}
        Permit(Permit&& other) noexcept : limiter_(std::exchange(other.limiter_, nullptr)), key_(std::move(other.key_)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(Permit const&) = delete;
        Permit& operator=(Permit const&) = delete;
        ~Permit() { release(); }
        void release();

    private:
        HostTransferLimiter* limiter_;
        std::string key_;
    };

    HostTransferLimiter(std::uint32_t maxPerHost, std::uint32_t maxTotal);
    std::optional<Permit> acquire(std::string const& hostKey, CloudAssetCancellationToken token,
                                  std::atomic<bool> const* stopFlag);

private:
    void releaseKey(std::string const& key);

    std::uint32_t maxPerHost_;
    std::uint32_t maxTotal_;
    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::map<std::string, std::uint32_t> activeByHost_;
    std::uint32_t activeTotal_ = 0;
};

class NativeCloudAssetByteDownloader final : public CloudAssetByteDownloader {
public:
    explicit NativeCloudAssetByteDownloader(NativeCloudAssetByteDownloaderOptions options);
    // Waits for nothing of its own: no download may still be running.
    ~NativeCloudAssetByteDownloader() override;

    DownloadResult downloadAssetBytes(std::string_view url, CloudAssetCancellationToken token,
                                      DownloadProgress const& progress) override;
    std::optional<CloudAssetBatchError> downloadAssetFiles(std::vector<CloudAssetDownloadItem> const& items,
                                                           CloudAssetCancellationToken token,
                                                           BatchItemCallback const& onItem,
                                                           BatchProgress const& progress) override;
    // No more than the transport's read buffer of a body is held in memory at a time.
    std::optional<CloudAssetBatchError> streamAssetFiles(std::vector<CloudAssetDownloadItem> const& items,
                                                         CloudAssetCancellationToken token,
                                                         BatchItemWriterFactory const& openItem,
                                                         BatchProgress const& progress) override;

private:
    NativeCloudAssetByteDownloaderOptions options_;
    std::unique_ptr<net_transport::HttpTransport> transport_;
    HostTransferLimiter limiter_;
};

CloudAssetDownloadError classifyHttpStatus(std::uint32_t status, std::optional<std::int64_t> retryAfterMs);
std::string transferHostKey(net_transport::detail::ParsedTransportUrl const& parsed);
DownloadResult performGet(net_transport::HttpTransport& transport, NativeCloudAssetByteDownloaderOptions const& options,
                          std::string_view url, CloudAssetCancellationToken token, DownloadProgress const& progress,
                          std::atomic<bool> const* stopFlag, std::optional<std::uint64_t> expectedBytes = std::nullopt);
// One GET whose body goes to `writer` as it arrives (without finish()); nothing when the whole body
// arrived, else the download's failure or the writer's code.
std::optional<CloudAssetBatchError> performTransfer(net_transport::HttpTransport& transport,
                                                    NativeCloudAssetByteDownloaderOptions const& options,
                                                    std::string_view url, CloudAssetCancellationToken token,
                                                    DownloadProgress const& progress, std::atomic<bool> const* stopFlag,
                                                    std::optional<std::uint64_t> expectedBytes,
                                                    CloudAssetItemWriter& writer);
// Attempts with a fresh writer each until one delivers the whole body (its writer, not yet
// finished, is returned) or the failure is final.
std::variant<std::unique_ptr<CloudAssetItemWriter>, CloudAssetBatchError> downloadBatchItemWithRetries(
    net_transport::HttpTransport& transport, std::string_view url,
    net_transport::detail::ParsedTransportUrl const& parsed, NativeCloudAssetByteDownloaderOptions const& options,
    HostTransferLimiter& limiter, CloudAssetCancellationToken token, DownloadProgress const& progress,
    std::function<void(CloudAssetDownloadError const&)> const& onFailure, std::atomic<bool> const* stopFlag,
    std::optional<std::uint64_t> expectedBytes, BatchItemWriterFactory const& openItem, std::uint64_t index);

} // namespace tovarin::cloud_assets
