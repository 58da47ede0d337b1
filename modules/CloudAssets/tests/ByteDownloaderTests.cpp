// The byte downloader and its batches against the fault server; the server's own request counts say
// how often an item was tried.

#include "NetPeers.h"

#include <tovarin/cloud_assets/ByteDownloader.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

namespace tovarin::cloud_assets {
namespace {

using namespace tovarin::net_testing;
using Code = CloudAssetDownloadErrorCode;
using Clock = std::chrono::steady_clock;

// Base settings that tests copy and change. Retry delays of 10 to 40 ms keep repeated attempts
// quick, and the body limit of 16 MiB lies well above the largest body fetched whole, 5 MiB.
NativeCloudAssetByteDownloaderOptions testOptions() {
    NativeCloudAssetByteDownloaderOptions o;
    o.maxResponseBodyBytes = 16 << 20;
    o.resolveTimeout = 20;
    o.connectTimeout = 20;
    o.ioTimeout = 20;
    o.totalTimeout = 60;
    o.maxAttempts = 3;
    o.initialBackoffMs = 10;
    o.maxBackoffMs = 40;
    o.maxTransfersPerHost = 8;
    o.maxTransfersTotal = 16;
    return o;
}

// Throws std::bad_variant_access if the result is an error, so callers assert success first.
std::string asText(DownloadResult const& r) {
    auto const& bytes = std::get<std::vector<std::uint8_t>>(r);
    return std::string(bytes.begin(), bytes.end());
}

// GoogleTest builds a new fixture for each test, so each starts with its own server and request
// counts of zero.
class ByteDownloaderTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, which could do nothing without a server.
    void SetUp() override { ASSERT_TRUE(server.running()); }
    // Asks through curl and not through the downloader under test. The path goes without its
    // query: "/bytes" covers requests for "/bytes?n=5" and "/bytes?n=100" alike.
    int count(std::string const& path) {
        return std::stoi(curlFetch(server.url("/count?path=" + path)).output);
    }
    FaultServer server{FaultServer::Tls::Off};
};

TEST_F(ByteDownloaderTest, BodiesMatchCurlWithAFinalProgressReport) {
    NativeCloudAssetByteDownloader downloader(testOptions());
    // An empty body, a small one and 5 MiB; even the empty one must produce a progress report.
    for (int n : {0, 100, 5 << 20}) {
        auto url = server.url("/bytes?n=" + std::to_string(n));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
        auto result = downloader.downloadAssetBytes(url, {}, [&](auto r, auto t) { reports.emplace_back(r, t); });
        ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << n;
        // Digests are compared so that a mismatch prints two short strings and not megabytes of
        // body.
        EXPECT_EQ(sha256Hex(asText(result)), sha256Hex(curlFetch(url).output));
        ASSERT_FALSE(reports.empty());
        // The last report must give the full size both as received and as total, which for the
        // empty body means 0 and 0.
        EXPECT_EQ(reports.back().first, static_cast<std::uint64_t>(n));
        EXPECT_EQ(reports.back().second, static_cast<std::uint64_t>(n));
        for (auto const& [received, total] : reports) {
            EXPECT_LE(received, static_cast<std::uint64_t>(n));
            // Before the end the total may be 0, meaning not known, but never some other wrong
            // figure.
            EXPECT_TRUE(total == static_cast<std::uint64_t>(n) || total == 0);
        }
    }
    // A gzip body has no length in its head: progress totals are 0 until the final report.
    std::vector<std::uint64_t> totals;
    auto gz = downloader.downloadAssetBytes(server.url("/gzip?n=1000"), {}, [&](auto, auto t) { totals.push_back(t); });
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(gz));
    EXPECT_EQ(totals.front(), 0u);
}

TEST_F(ByteDownloaderTest, StatusesAndTransportFailuresClassify) {
    // One answer of the server and the error it must become. The server is given its retry delay
    // in seconds, the error holds milliseconds: retry_after=2 becomes 2000.
    struct Case {
        std::string target;
        Code code;
        bool retryable;
        std::optional<std::int64_t> retryAfter;
    };
    // A delay is kept only for retryable errors: 403 with retry_after=2 has none, while 401 with
    // retry_after=4 has 4000. Redirects are not followed but end as errors. The two large 503
    // answers show that the size of an error body does not change the outcome.
    std::vector<Case> cases{
        {"/status?code=404&n=10", Code::NotFound, false, std::nullopt},
        {"/status?code=410&n=10", Code::NotFound, false, std::nullopt},
        {"/status?code=429&n=10&retry_after=2", Code::Unavailable, true, 2000},
        {"/status?code=503&n=10&retry_after=3", Code::Unavailable, true, 3000},
        {"/status?code=403&n=10&retry_after=2", Code::Forbidden, false, std::nullopt},
        {"/status?code=401&n=10&retry_after=4", Code::Unauthenticated, true, 4000},
        {"/status?code=418&n=10", Code::Unavailable, false, std::nullopt},
        {"/status?code=400&n=10", Code::Unavailable, false, std::nullopt},
        {"/redirect?code=301", Code::Unavailable, false, std::nullopt},
        {"/redirect?code=302&location=0", Code::Unavailable, false, std::nullopt},
        {"/status?code=503&n=65536", Code::Unavailable, true, std::nullopt},
        {"/status?code=503&n=3000000", Code::Unavailable, true, std::nullopt},
        {"/cut?n=100&after=90", Code::Unavailable, true, std::nullopt},
        {"/encoding?name=br", Code::Unavailable, true, std::nullopt},
        {"/gzipjunk?n=100", Code::Unavailable, true, std::nullopt},
    };
    NativeCloudAssetByteDownloader downloader(testOptions());
    for (auto const& c : cases) {
        int progressCalls = 0;
        auto result = downloader.downloadAssetBytes(server.url(c.target), {}, [&](auto, auto) { ++progressCalls; });
        ASSERT_TRUE(std::holds_alternative<CloudAssetDownloadError>(result)) << c.target;
        auto error = std::get<CloudAssetDownloadError>(result);
        EXPECT_EQ(error.code, c.code) << c.target;
        EXPECT_EQ(error.retryable, c.retryable) << c.target;
        EXPECT_EQ(error.retryAfterMs, c.retryAfter) << c.target;
        // The body of an error status is not reported as progress. The other targets are left out,
        // since a cut or undecodable body may report some bytes before it fails.
        if (c.target.rfind("/status", 0) == 0) {
            EXPECT_EQ(progressCalls, 0) << c.target;
        }
    }
    // One byte over the limit, 11 against 10, must already be refused.
    auto small = testOptions();
    small.maxResponseBodyBytes = 10;
    NativeCloudAssetByteDownloader capped(small);
    auto large = capped.downloadAssetBytes(server.url("/bytes?n=11"), {}, {});
    EXPECT_EQ(std::get<CloudAssetDownloadError>(large).code, Code::TooLarge);
}

TEST_F(ByteDownloaderTest, RefusedBeforeAnyRequest) {
    NativeCloudAssetByteDownloader downloader(testOptions());
    // A scheme that is not supported fails without a connection.
    EXPECT_EQ(std::get<CloudAssetDownloadError>(downloader.downloadAssetBytes("ftp://127.0.0.1/x", {}, {})).code,
              Code::Failed);
    CloudAssetCancellationSource source;
    // Cancelled before the call, so the download must not start at all.
    source.cancel();
    auto cancelled = downloader.downloadAssetBytes(server.url("/bytes?n=5"), source.token(), {});
    auto error = std::get<CloudAssetDownloadError>(cancelled);
    EXPECT_EQ(error.code, Code::Cancelled);
    EXPECT_TRUE(error.retryable);
    // Proves that the cancelled call sent nothing: the server never saw the path.
    EXPECT_EQ(count("/bytes"), 0);
}

// A transfer that waits on the server (to connect, for its head, for the next byte of its body)
// ends soon after its token is cancelled, and a progress report that throws ends it and reaches the
// caller; the waits' own limits are 20 s.
TEST_F(ByteDownloaderTest, CancellingTheTokenEndsARunningDownload) {
    SilentListener silent;
    ASSERT_TRUE(silent.ok());
    struct Case {
        std::string url;
        bool progressThrows;
    };
    // The last case repeats the slow body, but there the progress report throws and nobody cancels
    // the token.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(silent.port()) + "/", false},
        {server.url("/silent"), false},
        {server.url("/trickle?n=10&delay_ms=30000"), false},
        {server.url("/trickle?n=10&delay_ms=30000"), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url + (c.progressThrows ? " with a throwing progress report" : ""));
        NativeCloudAssetByteDownloader downloader(testOptions());
        CloudAssetCancellationSource source;
        std::thread canceller;
        // Without a canceller in the throwing case, a quick end can only come from the exception.
        if (!c.progressThrows) {
            canceller = std::thread([&] {
                // Gives the transfer time to reach its wait, so that a running download is
                // cancelled and not one yet to start.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                source.cancel();
            });
        }
        int reports = 0;
        const auto start = Clock::now();
        try {
            auto result = downloader.downloadAssetBytes(c.url, source.token(), [&](std::uint64_t, std::uint64_t) {
                ++reports;
                if (c.progressThrows) throw std::runtime_error("report refused");
            });
            // Reached with a throwing report only if the exception was swallowed on its way to the
            // caller.
            EXPECT_FALSE(c.progressThrows);
            EXPECT_EQ(std::get<CloudAssetDownloadError>(result).code, Code::Cancelled);
        } catch (std::runtime_error const& e) {
            EXPECT_TRUE(c.progressThrows);
            EXPECT_STREQ(e.what(), "report refused");
            // The first throw must end the transfer, with no second report after it.
            EXPECT_EQ(reports, 1);
        }
        // Ten seconds is less than the 20 s limits and the 30 s between two bytes, so a wait that
        // merely ran out would fail here.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        // Destroying a thread that is still joinable ends the process, and the canceller uses the
        // source declared above it.
        if (canceller.joinable()) canceller.join();
    }
}

TEST_F(ByteDownloaderTest, PerHostLimitHoldsASecondDownloadBack) {
    auto options = testOptions();
    options.maxTransfersPerHost = 0; // counts as 1
    // Four in total leaves room, so only the limit per host can hold a download back.
    options.maxTransfersTotal = 4;
    NativeCloudAssetByteDownloader downloader(options);
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        // Thirty bytes at 100 ms each take about three seconds, long enough for the checks below
        // to run while the permit is held.
        downloader.downloadAssetBytes(server.url("/trickle?n=30&delay_ms=100"), {}, {});
        firstDone = true;
    });
    // Wait until the first holds its permit (the server has seen its request).
    auto until = Clock::now() + std::chrono::seconds(20);
    while (count("/trickle") == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Another host key (a name instead of the address) is not held back.
    auto other = downloader.downloadAssetBytes(
        "http://localhost:" + std::to_string(server.port()) + "/bytes?n=5", {}, {});
    EXPECT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(other));
    // The first is still running, so the other host's download did not just wait its turn.
    EXPECT_FALSE(firstDone.load());
    // The same host waits; its token ends the wait.
    CloudAssetCancellationSource source;
    std::atomic<bool> waitingDone{false};
    // Runs on its own thread because the call blocks until a permit is free or the token is
    // cancelled.
    std::thread waiting([&] {
        auto r = downloader.downloadAssetBytes(server.url("/bytes?n=5"), source.token(), {});
        EXPECT_EQ(std::get<CloudAssetDownloadError>(r).code, Code::Cancelled);
        waitingDone = true;
    });
    // May come before or during the wait for the permit; the result must be Cancelled either way.
    source.cancel();
    waiting.join();
    first.join();
    EXPECT_EQ(count("/bytes"), 1); // only the other host's request was sent
}

TEST(HostTransferLimiter, PermitsPerKeyAndTotal) {
    // One permit per key and two in total, so a and b together use up the total.
    HostTransferLimiter limiter(1, 2);
    auto a = limiter.acquire("a", {}, nullptr);
    auto b = limiter.acquire("b", {}, nullptr);
    ASSERT_TRUE(a && b);
    std::atomic<bool> stop{false};
    std::optional<HostTransferLimiter::Permit> c;
    // Key c is free, but the total is used up, so this waits until a permit is given back.
    std::thread waiter([&] { c = limiter.acquire("c", {}, nullptr); });
    a->release(); // frees a total slot for c
    // Would hang if the release did not wake the waiter.
    waiter.join();
    EXPECT_TRUE(c);
    stop = true;
    // b still holds the one permit of its key, so this call could not succeed; the stop flag,
    // already set, makes it return empty instead of waiting.
    EXPECT_FALSE(limiter.acquire("b", {}, &stop));
}

TEST_F(ByteDownloaderTest, BatchDeliversEveryItemOnUpToFourWorkers) {
    NativeCloudAssetByteDownloader downloader(testOptions());
    std::vector<CloudAssetDownloadItem> items;
    // Sizes run from 100000 to 100009, so each body differs and a body delivered under the wrong
    // index shows in its digest.
    for (int i = 0; i < 10; ++i) items.push_back({server.url("/bytes?n=" + std::to_string(100000 + i))});
    // The item callback runs on several worker threads at once, so the map and the set need a
    // lock.
    std::mutex mutex;
    std::map<std::uint64_t, std::string> got;
    std::set<std::thread::id> threads;
    auto error = downloader.downloadAssetFiles(
        items, {},
        [&](std::uint64_t index, std::vector<std::uint8_t> bytes) -> std::optional<CloudAssetCacheErrorCode> {
            std::lock_guard lock(mutex);
            got[index] = sha256Hex(std::string(bytes.begin(), bytes.end()));
            threads.insert(std::this_thread::get_id());
            return std::nullopt;
        },
        {});
    EXPECT_FALSE(error);
    ASSERT_EQ(got.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], sha256Hex(curlFetch(items[i].url).output));
    // Ten items on no more than four threads, none of them the caller's.
    EXPECT_LE(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

    // One item runs on the caller's thread.
    std::thread::id one;
    // A single item needs no worker, so its callback must see the calling thread.
    downloader.downloadAssetFiles({items[0]}, {}, [&](auto, auto) -> std::optional<CloudAssetCacheErrorCode> {
        one = std::this_thread::get_id();
        return std::nullopt;
    }, {});
    EXPECT_EQ(one, std::this_thread::get_id());
}

// A batch item declares its size: no more than that is taken in, whether the body comes with a
// length, chunked without end, or gzip-encoded.
TEST_F(ByteDownloaderTest, BatchItemsAreCutAtTheirDeclaredSize) {
    // A target, the size the item declares for it, and whether the body may reach the callback.
    struct Case {
        std::string target;
        std::uint64_t declared;
        bool delivered;
    };
    // The first case shows that the limit is inclusive: 16 bytes declared and 16 sent are
    // delivered. In the gzip case the 1000 decoded bytes are what exceeds the 16.
    std::vector<Case> cases{
        {"/bytes?n=16", 16, true},
        {"/bytes?n=100", 16, false},
        {"/endless", 16, false},
        {"/endless", 100000, false},
        {"/gzip?n=1000", 16, false},
    };
    for (auto const& c : cases) {
        NativeCloudAssetByteDownloader downloader(testOptions());
        std::mutex mutex;
        std::uint64_t mostReceived = 0;
        bool delivered = false;
        // Two items, so the batch runs on its workers; the second is a plain small file.
        auto error = downloader.downloadAssetFiles(
            {{server.url(c.target), c.declared}, {server.url("/bytes?n=5"), 5}}, {},
            [&](std::uint64_t index, std::vector<std::uint8_t> bytes) -> std::optional<CloudAssetCacheErrorCode> {
                std::lock_guard lock(mutex);
                if (index == 0) delivered = true;
                // The second item counts as 0, so the figure speaks for the first one alone.
                mostReceived = std::max<std::uint64_t>(mostReceived, index == 0 ? bytes.size() : 0);
                return std::nullopt;
            },
            [&](std::uint64_t index, std::uint64_t received, std::uint64_t) {
                std::lock_guard lock(mutex);
                if (index == 0) mostReceived = std::max(mostReceived, received);
            });
        EXPECT_EQ(delivered, c.delivered) << c.target;
        // The second item is fine in each case, so an error appears exactly when the first was not
        // delivered.
        EXPECT_EQ(!error, c.delivered) << c.target;
        if (error) {
            ASSERT_TRUE(error->downloadError) << c.target;
            EXPECT_EQ(error->downloadError->code, Code::TooLarge) << c.target;
        }
        // Covers the progress reports as well as the delivered body: even a refused item must not
        // report more bytes than it declared.
        EXPECT_LE(mostReceived, c.declared) << c.target;
    }
}

TEST_F(ByteDownloaderTest, BatchRefusals) {
    NativeCloudAssetByteDownloader downloader(testOptions());
    // A missing item callback is an error even with no items, and it comes back as an item error,
    // not a download error.
    auto noCallback = downloader.downloadAssetFiles({}, {}, {}, {});
    ASSERT_TRUE(noCallback && noCallback->itemError);
    EXPECT_EQ(static_cast<std::uint32_t>(*noCallback->itemError), 7u);
    auto accept = [](auto, auto) -> std::optional<CloudAssetCacheErrorCode> { return std::nullopt; };
    // With a callback, an empty list is a success with nothing to do.
    EXPECT_FALSE(downloader.downloadAssetFiles({}, {}, accept, {}));
    // The middle URL uses plain http to a host other than the local machine, and it is refused.
    auto invalid = downloader.downloadAssetFiles(
        {{server.url("/bytes?n=1")}, {"http://example.com/"}, {server.url("/bytes?n=2")}}, {}, accept, {});
    ASSERT_TRUE(invalid && invalid->downloadError);
    EXPECT_EQ(invalid->downloadError->code, Code::Failed);
    // The items around the refused one were not fetched either: URLs are checked before the first
    // request.
    EXPECT_EQ(count("/bytes"), 0);
}

TEST_F(ByteDownloaderTest, BatchRetriesOnlyTransientFailures) {
    auto accept = [](auto, auto) -> std::optional<CloudAssetCacheErrorCode> { return std::nullopt; };
    // An answer, the attempts allowed, the resulting code and the number of requests the server
    // must have seen.
    struct Case {
        std::string path;
        std::uint32_t maxAttempts;
        Code code;
        int requests;
    };
    // Transient failures use up their attempts: 503 with three gives three requests. 404 is tried
    // once, and so is 401, although a single download marks it retryable. A maximum of 0 still
    // means one try.
    std::vector<Case> cases{
        {"/status?code=503&n=5&retry_after=0", 3, Code::Unavailable, 3},
        {"/cut?n=100&after=1", 2, Code::Unavailable, 2},
        {"/status?code=404&n=5", 3, Code::NotFound, 1},
        {"/status?code=401&n=5", 3, Code::Unauthenticated, 1},
        {"/status?code=502&n=5", 0, Code::Unavailable, 1},
    };
    for (auto const& c : cases) {
        // Several cases share the path "/status", so each needs a server of its own or the counts
        // would add up.
        FaultServer own(FaultServer::Tls::Off);
        auto options = testOptions();
        options.maxAttempts = c.maxAttempts;
        NativeCloudAssetByteDownloader downloader(options);
        // The server counts by bare path: "/status?code=404&n=5" is asked for as "/status".
        auto path = c.path.substr(0, c.path.find('?'));
        // The second item succeeds, so the error must stem from the first.
        auto error = downloader.downloadAssetFiles({{own.url(c.path)}, {own.url("/bytes?n=5")}}, {}, accept, {});
        ASSERT_TRUE(error && error->downloadError) << c.path;
        EXPECT_EQ(error->downloadError->code, c.code) << c.path;
        EXPECT_EQ(std::stoi(curlFetch(own.url("/count?path=" + path)).output), c.requests) << c.path;
    }
}

TEST_F(ByteDownloaderTest, BatchStopsOnTheItemCallbacksCode) {
    NativeCloudAssetByteDownloader downloader(testOptions());
    std::vector<CloudAssetDownloadItem> items;
    for (int i = 0; i < 6; ++i) items.push_back({server.url("/bytes?n=" + std::to_string(10 + i))});
    auto error = downloader.downloadAssetFiles(
        items, {}, [](std::uint64_t index, auto) -> std::optional<CloudAssetCacheErrorCode> {
            // The number matters only in that the batch must hand back the same code unchanged.
            if (index == 2) return static_cast<CloudAssetCacheErrorCode>(3);
            return std::nullopt;
        },
        {});
    ASSERT_TRUE(error && error->itemError);
    EXPECT_EQ(static_cast<std::uint32_t>(*error->itemError), 3u);
}

// Each attempt at a streamed item gets a writer of its own: a cut answer's writer is dropped and the
// retry starts over in a new one; a writer's refusal ends the item at once with the writer's code,
// untried again and with no piece after the refused one; a whole body is finished once.
TEST_F(ByteDownloaderTest, StreamedItemsGoToAFreshWriterPerAttempt) {
    // Shared by the writers of one case and outliving them, since each writer also records its own
    // destruction here.
    struct Log {
        std::mutex mutex;
        int opened = 0, dropped = 0, finished = 0, writesAfterRefusal = 0;
        std::string kept;
    };
    // Keeps its attempt's body to itself and publishes it in finish(), so bytes of a dropped
    // attempt cannot show up in the kept body.
    class Writer final : public CloudAssetItemWriter {
    public:
        Writer(Log& log, bool refuse) : log_(log), refuse_(refuse) {}
        ~Writer() override {
            std::lock_guard lock(log_.mutex);
            // A writer destroyed without finish() counts as dropped, whether the transfer broke
            // off or the writer refused.
            if (!finished_) ++log_.dropped;
        }
        std::optional<CloudAssetCacheErrorCode> write(std::span<const std::uint8_t> bytes) override {
            std::lock_guard lock(log_.mutex);
            // Counts pieces that still arrive after the refusal; the test expects none.
            if (refused_) ++log_.writesAfterRefusal;
            body_.append(bytes.begin(), bytes.end());
            if (!refuse_) return std::nullopt;
            refused_ = true;
            return static_cast<CloudAssetCacheErrorCode>(3);
        }
        std::optional<CloudAssetCacheErrorCode> finish() override {
            std::lock_guard lock(log_.mutex);
            finished_ = true;
            ++log_.finished;
            log_.kept = body_;
            return std::nullopt;
        }

    private:
        Log& log_;
        bool refuse_;
        bool refused_ = false;
        bool finished_ = false;
        std::string body_;
    };
    // The counts are of writers opened, dropped and finished, and of requests seen by the server.
    struct Case {
        std::string target;
        bool refuse;
        std::uint32_t maxAttempts;
        std::optional<Code> downloadError;
        bool itemError;
        int opened, dropped, finished, requests;
    };
    // The cut body with two attempts opens two writers and drops both. The refusing writer is
    // opened once although three attempts are allowed, because its own code is not a transient
    // failure; the endless body shows that the refusal really stops the transfer.
    std::vector<Case> cases{
        {"/bytes?n=300000", false, 3, std::nullopt, false, 1, 0, 1, 1},
        {"/cut?n=300000&after=100000", false, 2, Code::Unavailable, false, 2, 2, 0, 2},
        {"/endless", true, 3, std::nullopt, true, 1, 1, 0, 1},
    };
    for (auto const& c : cases) {
        FaultServer own(FaultServer::Tls::Off);
        auto options = testOptions();
        options.maxAttempts = c.maxAttempts;
        NativeCloudAssetByteDownloader downloader(options);
        Log log;
        auto error = downloader.streamAssetFiles(
            {{own.url(c.target)}}, {},
            [&](std::uint64_t) -> std::variant<std::unique_ptr<CloudAssetItemWriter>, CloudAssetCacheErrorCode> {
                std::lock_guard lock(log.mutex);
                ++log.opened;
                return std::make_unique<Writer>(log, c.refuse);
            },
            {});
        // No error and an error of the other sort both become an empty value, so one comparison
        // covers all cases.
        EXPECT_EQ(error && error->downloadError ? std::optional(error->downloadError->code) : std::nullopt,
                  c.downloadError)
            << c.target;
        EXPECT_EQ(error && error->itemError == static_cast<CloudAssetCacheErrorCode>(3), c.itemError) << c.target;
        EXPECT_EQ(log.opened, c.opened) << c.target;
        EXPECT_EQ(log.dropped, c.dropped) << c.target;
        EXPECT_EQ(log.finished, c.finished) << c.target;
        EXPECT_EQ(log.writesAfterRefusal, 0) << c.target;
        auto path = c.target.substr(0, c.target.find('?'));
        EXPECT_EQ(std::stoi(curlFetch(own.url("/count?path=" + path)).output), c.requests) << c.target;
        // Only a finished writer has published a body to compare.
        if (c.finished) {
            EXPECT_EQ(sha256Hex(log.kept), sha256Hex(curlFetch(own.url(c.target)).output)) << c.target;
        }
    }
}

TEST_F(ByteDownloaderTest, CancellingDuringARetryDelayEndsTheBatch) {
    auto options = testOptions();
    options.maxAttempts = 5;
    // First and largest delay are both a minute, so the batch is sure to be waiting when the
    // cancellation arrives.
    options.initialBackoffMs = 60000;
    options.maxBackoffMs = 60000;
    NativeCloudAssetByteDownloader downloader(options);
    CloudAssetCancellationSource source;
    std::thread canceller([&] {
        auto until = Clock::now() + std::chrono::seconds(20);
        // Waits until the server has seen the first request, so the cancellation does not stop the
        // batch before it begins. The 20 s limit lets the test end even if no request comes.
        while (count("/status") == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        source.cancel();
    });
    auto accept = [](auto, auto) -> std::optional<CloudAssetCacheErrorCode> { return std::nullopt; };
    auto started = Clock::now();
    auto error = downloader.downloadAssetFiles({{server.url("/status?code=503&n=1")}}, source.token(), accept, {});
    // Joined before the assertions, because a failing ASSERT returns at once and would destroy a
    // thread still joinable.
    canceller.join();
    ASSERT_TRUE(error && error->downloadError);
    EXPECT_EQ(error->downloadError->code, Code::Cancelled);
    EXPECT_TRUE(error->downloadError->retryable);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)); // not the minute's delay
}

// The base class's batch goes item by item through downloadAssetBytes.
class ScriptedDownloader : public CloudAssetByteDownloader {
public:
    // Overrides the single download alone and leaves the batch to the base class. The URL decides
    // the outcome: "fail" is an error, and any other text comes back as its own bytes. Progress is
    // reported before that choice, so the failing item reports too.
    DownloadResult downloadAssetBytes(std::string_view url, CloudAssetCancellationToken, DownloadProgress const& p) override {
        calls.emplace_back(url);
        if (p) p(1, 1);
        if (url == "fail") return CloudAssetDownloadError{Code::Forbidden, false, std::nullopt};
        return std::vector<std::uint8_t>(url.begin(), url.end());
    }
    std::vector<std::string> calls;
};

TEST(DefaultBatch, GoesInOrderAndStopsAtTheFirstFailure) {
    ScriptedDownloader downloader;
    std::vector<std::uint64_t> delivered, progressed;
    auto error = downloader.downloadAssetFiles(
        {{"a"}, {"b"}, {"fail"}, {"c"}}, {},
        [&](std::uint64_t i, auto) -> std::optional<CloudAssetCacheErrorCode> {
            delivered.push_back(i);
            return std::nullopt;
        },
        [&](std::uint64_t i, auto, auto) { progressed.push_back(i); });
    ASSERT_TRUE(error && error->downloadError);
    EXPECT_EQ(error->downloadError->code, Code::Forbidden);
    // The failing item at index 2 is not delivered, yet its progress is passed on with its index.
    EXPECT_EQ(delivered, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(progressed, (std::vector<std::uint64_t>{0, 1, 2}));
    // Three calls, not four: "c" was not tried after the failure.
    EXPECT_EQ(downloader.calls.size(), 3u);
    // Without an item callback the base class answers with the same code as the native downloader
    // in BatchRefusals.
    auto none = downloader.downloadAssetFiles({{"a"}}, {}, {}, {});
    ASSERT_TRUE(none && none->itemError);
    EXPECT_EQ(static_cast<std::uint32_t>(*none->itemError), 7u);
}

} // namespace
} // namespace tovarin::cloud_assets
