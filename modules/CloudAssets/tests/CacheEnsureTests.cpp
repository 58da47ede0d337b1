// The ensure road's decisions before and around the network, with a downloader that serves bytes
// from memory: request checks, provider failures, the cached short cut, pre-checks, progress and
// a downloader that claims success without delivering every file.
#include "CacheTestSupport.h"

#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tovarin::cloud_assets {
namespace {

using namespace tovarin::cloud_assets::testing;
using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;
using R = CloudAssetRequiredResource;

// Overrides the download of a single file only; the batch call is inherited. The tests set its two
// public members directly.
class MemoryDownloader : public CloudAssetByteDownloader {
public:
    DownloadResult downloadAssetBytes(std::string_view url, CloudAssetCancellationToken token,
                                      DownloadProgress const& progress) override {
        // Checked before the hook below, so a cancellation made by the hook spares the current
        // file and stops the next one.
        if (token.isCancellationRequested())
            return CloudAssetDownloadError{CloudAssetDownloadErrorCode::Cancelled, true, {}};
        // The hook runs once, while the first file is on its way, and is then emptied. That file
        // is still delivered afterwards.
        if (afterFirst) afterFirst();
        afterFirst = {};
        auto it = bodies.find(std::string(url));
        if (it == bodies.end()) return CloudAssetDownloadError{CloudAssetDownloadErrorCode::NotFound, false, {}};
        // One report with the full size, so a file goes from nothing to complete in a single step.
        // ThreadedDownloader covers partial progress.
        if (progress) progress(it->second.size(), it->second.size());
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    // Keyed by the complete download URL. A URL without an entry gives NotFound, which tests use
    // to play a file missing on the server.
    std::map<std::string, std::string> bodies;
    std::function<void()> afterFirst;
};

// Reports success after delivering all but the last item: the fault a batch must not hide.
class SkippingDownloader : public MemoryDownloader {
public:
    std::optional<CloudAssetBatchError> downloadAssetFiles(std::vector<CloudAssetDownloadItem> const& items,
                                                           CloudAssetCancellationToken token,
                                                           BatchItemCallback const& onItem,
                                                           BatchProgress const& progress) override {
        // Subtracting nothing for an empty list keeps the end iterator from moving before the
        // beginning. With the fixture's two files, exactly one is delivered.
        std::vector<CloudAssetDownloadItem> some(items.begin(), items.end() - (items.empty() ? 0 : 1));
        auto error = MemoryDownloader::downloadAssetFiles(some, token, onItem, progress);
        (void)error;
        // The inner result is dropped as well, so the cache can only notice the gap by counting
        // the files it received.
        return std::nullopt;
    }
};

// Every item on its own thread at once, with partial progress first: callbacks race each other.
class ThreadedDownloader : public MemoryDownloader {
public:
    // The cancellation token is ignored: once started, each item runs to its end.
    std::optional<CloudAssetBatchError> downloadAssetFiles(std::vector<CloudAssetDownloadItem> const& items,
                                                           CloudAssetCancellationToken,
                                                           BatchItemCallback const& onItem,
                                                           BatchProgress const& progress) override {
        // Guards only first. The callbacks are called without it on purpose, so any locking they
        // need has to come from the cache.
        std::mutex mutex;
        std::optional<CloudAssetBatchError> first;
        std::vector<std::thread> threads;
        for (std::uint64_t i = 0; i < items.size(); ++i) {
            // i is captured by value because the loop goes on changing it while the threads run.
            // It is the item's position in the list, and by it the callbacks know which file they
            // are told about.
            threads.emplace_back([&, i] {
                // Every URL must have a body here, since at() throws for a missing one and an
                // exception that leaves a thread ends the process.
                auto const& body = bodies.at(items[i].url);
                // Multiplying before dividing makes the last part exact. The 3 bytes of png are
                // reported as 0, 1, 2 and 3, and 307200 bytes as 76800, 153600, 230400 and 307200.
                for (std::uint64_t part = 1; part <= 4; ++part) progress(i, body.size() * part / 4, body.size());
                auto code = onItem(i, std::vector<std::uint8_t>(body.begin(), body.end()));
                // Taken only after onItem has returned, so deliveries really overlap. The first
                // refusal to get here is kept, and the other threads carry on.
                std::lock_guard lock(mutex);
                if (code && !first) first = CloudAssetBatchError{std::nullopt, *code};
            });
        }
        // The threads use the locals and the parameters by reference, so all of them must end
        // before this function returns.
        for (auto& t : threads) t.join();
        return first;
    }
};

// Expected digests come from the test support's hash and not from the cache's own sha256Hex, so a
// mistake in the latter can't cancel itself out.
std::string digestOf(std::string const& bytes) { return net_testing::sha256Hex(bytes); }

class CloudCacheEnsureTest : public ::testing::Test {
protected:
    // The fixture holds 9 bytes of model and 3 bytes of texture, the 12 bytes that the progress
    // checks expect. The provider gets the snapshot as it is now; a test that adds files later has
    // to assign it again.
    void SetUp() override {
        addFile("models/hero.glb", "glb-bytes", CloudAssetFileKind::Body);
        addFile("textures/skin.png", "png");
        provider.answers["hero"] = snapshot;
    }
    void addFile(std::string path, std::string bytes, CloudAssetFileKind kind = CloudAssetFileKind::BundleFile) {
        CloudAssetFileRecord r;
        r.kind = kind;
        r.logicalPath = path;
        // Only a body record gets geometry. The bundle files go without.
        if (kind == CloudAssetFileKind::Body) r.geometry = CloudAssetGeometry{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
        r.sha256 = digestOf(bytes);
        r.sizeBytes = bytes.size();
        r.contentType = "application/octet-stream";
        r.downloadUrl = "https://assets.test/" + path;
        // Both downloaders get the same bytes, so a test can pick either one without further
        // setup.
        downloader.bodies[r.downloadUrl] = bytes;
        skipping.bodies[r.downloadUrl] = bytes;
        snapshot.files.push_back(r);
    }

    net_testing::ScratchDir dir;
    CloudAssetFileSnapshot snapshot{"hero", {}};
    TableProvider provider;
    MemoryDownloader downloader;
    SkippingDownloader skipping;
};

TEST_F(CloudCacheEnsureTest, FullRoadThenTheCachedShortCut) {
    CloudAssetCache cache(dir.path(), &provider, &downloader);
    ProgressLog log;
    // get() waits for the request to finish before the log is examined.
    auto result = cache.ensure("hero", R::any(), log.callback(), {}).get();
    ASSERT_EQ(result.phase, Phase::Ready) << result.message;
    EXPECT_FALSE(result.errorCode.has_value());
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(log.phases(), (std::vector<Phase>{Phase::FetchingFileList, Phase::Downloading, Phase::Verifying,
                                                Phase::Activating, Phase::Ready}));
    auto const& last = log.reports.back();
    // Request numbers start at 1 in each cache object.
    EXPECT_EQ(last.requestId, "cloud_asset_request_1");
    EXPECT_EQ(last.completedFiles, 2u);
    EXPECT_EQ(last.totalBytes, 12u);
    EXPECT_EQ(last.completedBytes, 12u);
    // There was no pointer before, so the first activation is generation 1.
    EXPECT_EQ(readCloudAssetActiveManifestPointer(dir.path(), "hero")->generation, 1u);

    // Served from disk: one Ready report, the provider is not asked, even without one.
    CloudAssetCache offline(dir.path(), nullptr, nullptr);
    ProgressLog again;
    auto cached = offline.ensure("hero", R::file("models/hero.glb"), again.callback(), {}).get();
    EXPECT_EQ(cached.phase, Phase::Ready);
    ASSERT_EQ(again.reports.size(), 1u);
    EXPECT_EQ(again.reports[0].phase, Phase::Ready);
    // The counts describe the stored asset and not the work done: two files and 12 bytes are
    // reported although nothing was downloaded.
    EXPECT_EQ(again.reports[0].completedFiles, 2u);
    EXPECT_EQ(again.reports[0].completedBytes, 12u);
    // The one call is from the first request. The second cache was built without a provider and
    // could not have asked.
    EXPECT_EQ(provider.calls, 1);
    EXPECT_TRUE(offline.isAssetDownloaded("hero", std::nullopt));
    EXPECT_TRUE(offline.isAssetDownloaded("hero", std::string("models/hero.glb")));
    EXPECT_FALSE(offline.isAssetDownloaded("hero", std::string("textures/skin.png"))); // not a body file
    EXPECT_EQ(offline.listReadyAssetIds(), std::vector<std::string>{"hero"});
    // A retry must not disturb an asset that is already stored, and it has to work without a
    // provider.
    offline.retryNow("hero");
    EXPECT_EQ(offline.listReadyAssetIds(), std::vector<std::string>{"hero"});

    // A cancelled token fails before anything else, with no report, even for a ready asset.
    CloudAssetCancellationSource source;
    source.cancel();
    ProgressLog none;
    auto cancelled = offline.ensure("hero", R::any(), none.callback(), source.token()).get();
    EXPECT_EQ(cancelled.errorCode, C::Cancelled);
    EXPECT_EQ(cancelled.message, "Cloud asset request was cancelled.");
    // Other failures end with a Failed report. This one is visible only in the returned result.
    EXPECT_TRUE(none.reports.empty());
}

TEST_F(CloudCacheEnsureTest, FailuresBeforeTheDownload) {
    struct Case {
        char const* name;
        std::string assetId;
        R resource;
        std::function<void(TableProvider&)> provide;
        bool withProvider;
        bool withDownloader;
        C code;
        std::string message;
        std::vector<Phase> phases;
    };
    // Each copy carries a single fault, and the plain http address sits on the second file, so a
    // check of the first file alone would miss it.
    auto otherAsset = snapshot;
    otherAsset.assetId = "villain";
    auto plainHttp = snapshot;
    plainHttp.files[1].downloadUrl = "http://assets.test/x";
    auto invalid = snapshot;
    invalid.files[0].sha256.clear();
    // The phases show how far a request got: a bad request fails before the file list is fetched,
    // all other rows after it. One row has neither a downloader nor a valid URL and pins that the
    // downloader is checked first. Another uses an error kind outside the named ones, where the
    // provider's own text is kept and the code becomes Invalid.
    std::vector<Case> cases{
        {"empty id", "", R::any(), {}, true, true, C::Invalid, "Cloud asset request is invalid.", {Phase::Failed}},
        {"long id", std::string(129, 'a'), R::any(), {}, true, true, C::Invalid, "Cloud asset request is invalid.",
         {Phase::Failed}},
        {"slash id", "a/b", R::any(), {}, true, true, C::Invalid, "Cloud asset request is invalid.", {Phase::Failed}},
        {"bad requirement", "hero", R::file("/abs"), {}, true, true, C::Invalid, "Cloud asset request is invalid.",
         {Phase::Failed}},
        {"no provider", "hero", R::any(), {}, false, true, C::Invalid, "Cloud asset file provider is unavailable.",
         {Phase::FetchingFileList, Phase::Failed}},
        {"provider unavailable", "hero", R::any(),
         [](TableProvider& p) { p.answers["hero"] = CloudAssetProviderError{CloudAssetProviderErrorKind::Unavailable, "", true, 30}; },
         true, true, C::Unavailable, "Cloud asset metadata is unavailable. Check your connection and try again.",
         {Phase::FetchingFileList, Phase::Failed}},
        {"provider text kept", "hero", R::any(),
         [](TableProvider& p) { p.answers["hero"] = CloudAssetProviderError{static_cast<CloudAssetProviderErrorKind>(9), "Server says no.", false, {}}; },
         true, true, C::Invalid, "Server says no.", {Phase::FetchingFileList, Phase::Failed}},
        {"other asset", "hero", R::any(), [&](TableProvider& p) { p.answers["hero"] = otherAsset; }, true, true,
         C::Invalid, "Cloud asset metadata is invalid.", {Phase::FetchingFileList, Phase::Failed}},
        {"invalid snapshot", "hero", R::any(), [&](TableProvider& p) { p.answers["hero"] = invalid; }, true, true,
         C::Invalid, "Cloud asset metadata is invalid.", {Phase::FetchingFileList, Phase::Failed}},
        {"missing resource", "hero", R::animation("anims/walk.anim"), {}, true, true, C::NotFound,
         "This cloud asset resource could not be found.", {Phase::FetchingFileList, Phase::Failed}},
        {"no downloader wins over url", "hero", R::any(), [&](TableProvider& p) { p.answers["hero"] = plainHttp; },
         true, false, C::Internal, "Cloud asset byte downloader is unavailable.",
         {Phase::FetchingFileList, Phase::Failed}},
        {"plain http", "hero", R::any(), [&](TableProvider& p) { p.answers["hero"] = plainHttp; }, true, true,
         C::Internal, "Cloud asset metadata is invalid.", {Phase::FetchingFileList, Phase::Failed}},
    };
    int number = 0;
    for (auto const& c : cases) {
        TableProvider p;
        p.answers["hero"] = snapshot;
        // An empty function means the row keeps the good answer set just above.
        if (c.provide) c.provide(p);
        CloudAssetCache cache(dir.path(), c.withProvider ? &p : nullptr, c.withDownloader ? &downloader : nullptr);
        // Uses up ids so that each row expects a different one. In the third row number is 2, two
        // ids are drawn, and the request must get cloud_asset_request_3. This shows that a refused
        // request takes a number too.
        for (int i = 0; i < number; ++i) cache.nextRequestId();
        ++number;
        ProgressLog log;
        auto result = cache.ensure(c.assetId, c.resource, log.callback(), {}).get();
        EXPECT_EQ(result.phase, Phase::Failed) << c.name;
        EXPECT_EQ(result.errorCode, c.code) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(log.phases(), c.phases) << c.name;
        ASSERT_FALSE(log.reports.empty());
        EXPECT_EQ(log.reports.back().requestId, "cloud_asset_request_" + std::to_string(number)) << c.name;
        // All rows share one directory, so a row that leaves something behind makes the later rows
        // fail as well.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "cloud")) << c.name;
    }
    TableProvider p;
    p.answers["hero"] = CloudAssetProviderError{CloudAssetProviderErrorKind::Unavailable, "", true, 30};
    CloudAssetCache cache(dir.path(), &p, &downloader);
    auto result = cache.ensure("hero", R::any(), {}, {}).get();
    EXPECT_TRUE(result.retryable);
    // The provider's waiting time must reach the caller unchanged. This request also passes no
    // progress callback, which is allowed.
    EXPECT_EQ(result.retryAfter, std::optional<std::int64_t>(30));
}

TEST_F(CloudCacheEnsureTest, ASuccessThatSkippedAFileActivatesNothing) {
    CloudAssetCache cache(dir.path(), &provider, &skipping);
    ProgressLog log;
    auto result = cache.ensure("hero", R::any(), log.callback(), {}).get();
    EXPECT_EQ(result.phase, Phase::Failed);
    // The downloader reported no error, so the failure comes from the cache finding one file
    // delivered out of two.
    EXPECT_EQ(result.errorCode, C::Internal);
    EXPECT_EQ(result.message, "Cloud asset download failed.");
    // Verifying is absent: the missing file is noticed before that phase begins.
    EXPECT_EQ(log.phases(), (std::vector<Phase>{Phase::FetchingFileList, Phase::Downloading, Phase::Failed}));
    EXPECT_EQ(log.reports.back().completedFiles, 1u);
    EXPECT_FALSE(readCloudAssetActiveManifestPointer(dir.path(), "hero").has_value());
}

TEST_F(CloudCacheEnsureTest, DownloadRefusalsKeepTheFirstFailure) {
    struct Case {
        char const* name;
        std::function<void(CloudAssetFileSnapshot&, MemoryDownloader&)> edit;
        C code;
        std::string message;
    };
    // Each edit harms the second file only, so the first is always delivered and written. In the
    // wrong size row the snapshot promises 4 bytes and the body has 3.
    std::vector<Case> cases{
        {"wrong size", [](auto& s, auto&) { s.files[1].sizeBytes += 1; }, C::VerificationFailed,
         "Cloud asset file verification failed."},
        {"wrong digest", [](auto& s, auto&) { s.files[1].sha256 = std::string(64, 'a'); }, C::VerificationFailed,
         "Cloud asset file verification failed."},
        {"missing on server", [](auto&, auto& d) { d.bodies.erase("https://assets.test/textures/skin.png"); },
         C::NotFound, "A cloud asset file could not be found."},
    };
    for (auto const& c : cases) {
        // A new directory for each row, so files written by one row can't serve the next.
        net_testing::ScratchDir root;
        auto s = snapshot;
        // A copy, because one row erases a body that the fixture's downloader still needs for the
        // last part of this test.
        MemoryDownloader d = downloader;
        c.edit(s, d);
        TableProvider p;
        p.answers["hero"] = s;
        CloudAssetCache cache(root.path(), &p, &d);
        ProgressLog log;
        auto result = cache.ensure("hero", R::any(), log.callback(), {}).get();
        EXPECT_EQ(result.errorCode, c.code) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(log.reports.back().phase, Phase::Failed) << c.name;
        EXPECT_EQ(log.reports.back().completedFiles, 1u) << c.name; // the first file was written
        EXPECT_FALSE(readCloudAssetActiveManifestPointer(root.path(), "hero").has_value()) << c.name;
    }
    // An upper-case expected digest is the same digest.
    auto upper = snapshot;
    // The cast to unsigned char is required, since toupper is undefined for negative values other
    // than EOF.
    for (auto& ch : upper.files[1].sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    TableProvider p;
    p.answers["hero"] = upper;
    CloudAssetCache cache(dir.path(), &p, &downloader);
    EXPECT_EQ(cache.ensure("hero", R::any(), {}, {}).get().phase, Phase::Ready);
}

TEST_F(CloudCacheEnsureTest, CancelledDuringTheDownloadKeepsWhatWasWritten) {
    CloudAssetCancellationSource source;
    // Cancels while the first file is being fetched. That file still arrives, and the downloader's
    // token check refuses the second.
    downloader.afterFirst = [&] { source.cancel(); };
    CloudAssetCache cache(dir.path(), &provider, &downloader);
    ProgressLog log;
    auto result = cache.ensure("hero", R::any(), log.callback(), source.token()).get();
    EXPECT_EQ(result.errorCode, C::Cancelled);
    EXPECT_EQ(result.message, "Cloud asset request was cancelled.");
    EXPECT_TRUE(result.retryable);
    EXPECT_EQ(log.reports.back().phase, Phase::Failed);
    EXPECT_EQ(log.reports.back().completedFiles, 1u);
    // The directory is named by the key computed from the snapshot, so the test can find the file
    // although no manifest or pointer leads to it.
    auto written = cloudAssetSnapshotFilePath(dir.path(), "hero", *snapshot.stableKey(), "models/hero.glb");
    EXPECT_TRUE(std::filesystem::exists(*written));
    // Without a pointer the file left behind does not make the asset count as ready.
    EXPECT_FALSE(readCloudAssetActiveManifestPointer(dir.path(), "hero").has_value());
}

TEST_F(CloudCacheEnsureTest, ParallelDeliveriesCountEveryFileOnce) {
    // Sizes run from 307200 to 307207 bytes and each file repeats a different letter. No two share
    // a size or digest, so bytes delivered under the wrong index would fail verification.
    for (int i = 0; i < 8; ++i) addFile("parts/p" + std::to_string(i) + ".bin", std::string(300 * 1024 + i, 'a' + i));
    ThreadedDownloader threaded;
    threaded.bodies = downloader.bodies;
    // The provider still has the two-file snapshot from SetUp, so the extended one must be handed
    // over again.
    provider.answers["hero"] = snapshot;
    CloudAssetCache cache(dir.path(), &provider, &threaded);
    ProgressLog log;
    auto result = cache.ensure("hero", R::any(), log.callback(), {}).get();
    ASSERT_EQ(result.phase, Phase::Ready) << result.message;
    std::uint64_t last = 0;
    std::uint32_t files = 0;
    for (auto const& r : log.reports) {
        // The callbacks race, yet the reports must look orderly: neither count may go back, and
        // the bytes may not exceed the total. Adding a file's partial progress to its full size
        // would break the last rule.
        EXPECT_GE(r.completedBytes, last);
        EXPECT_GE(r.completedFiles, files);
        EXPECT_LE(r.completedBytes, r.totalBytes);
        last = r.completedBytes;
        files = r.completedFiles;
    }
    EXPECT_EQ(log.reports.back().completedFiles, 10u);
    // Eight times 307200, plus 28 for the growing sizes, plus the first 12 bytes makes 2457640.
    EXPECT_EQ(log.reports.back().completedBytes, totalBytes(snapshot));

    // One bad file among parallel deliveries: its refusal is the result, nothing is activated.
    net_testing::ScratchDir other;
    auto bad = snapshot;
    bad.assetId = "villain";
    // Index 5 is parts/p3.bin: the model and the texture come first, then p0. Its neighbours are
    // delivered correctly at the same time.
    bad.files[5].sha256 = std::string(64, '0');
    provider.answers["villain"] = bad;
    CloudAssetCache second(other.path(), &provider, &threaded);
    auto refused = second.ensure("villain", R::any(), {}, {}).get();
    EXPECT_EQ(refused.errorCode, C::VerificationFailed);
    EXPECT_EQ(refused.message, "Cloud asset file verification failed.");
    EXPECT_FALSE(readCloudAssetActiveManifestPointer(other.path(), "villain").has_value());
}

TEST(CloudCacheFacade, ConcurrentRequestsGetDistinctIds) {
    net_testing::ScratchDir dir;
    CloudAssetCache cache(dir.path(), nullptr, nullptr);
    // Takes the first number before the threads start, so theirs run from 2 to 2001.
    EXPECT_EQ(cache.nextRequestId(), "cloud_asset_request_1");
    // Sized in advance, because each thread keeps a reference to its own list and the lists must
    // not move. With one list per thread the test itself needs no lock.
    std::vector<std::vector<std::string>> ids(4);
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&cache, &list] {
            for (int i = 0; i < 500; ++i) list.push_back(cache.nextRequestId());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    // A set drops duplicates, so 2000 entries from four times 500 calls mean that no id was given
    // twice.
    for (auto const& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_TRUE(all.count("cloud_asset_request_2001"));
    EXPECT_FALSE(all.count("cloud_asset_request_1"));
    // Both questions are answered from the disk, so they work without a provider or a downloader
    // and find nothing in an empty directory.
    EXPECT_TRUE(cache.listReadyAssetIds().empty());
    EXPECT_FALSE(cache.isAssetDownloaded("hero", std::nullopt));
}

TEST(CloudCacheEnsureHelpers, UrlRuleCountsAndTexts) {
    // A host is enough: the path may be missing, a query may follow directly, and bytes above
    // ASCII are allowed.
    for (char const* ok : {"https://a", "https://host?x", "https://h/\xC3\xA9"}) EXPECT_TRUE(isSupportedDownloadUrl(ok)) << ok;
    // The scheme must be lower-case https, and the host may not be empty before a slash, question
    // mark or hash. A space or control character anywhere makes the URL unsupported.
    for (char const* bad : {"https://", "http://host/x", "HTTPS://host", "https:///x", "https://?x", "https://#x",
                            "https://h/a b", "https://h/\x01"})
        EXPECT_FALSE(isSupportedDownloadUrl(bad)) << bad;
    // One more than a 32-bit count can hold stays at the maximum. A plain cast would wrap to 0 and
    // report an asset without files.
    EXPECT_EQ(fileCount(4294967296ull), 4294967295u);
    EXPECT_EQ(fileCount(4294967295ull), 4294967295u);
    EXPECT_EQ(fileCount(0), 0u);
    // A code outside the handled ones still needs a readable text, so it gets the general one.
    EXPECT_EQ(downloadFailureResult({static_cast<CloudAssetDownloadErrorCode>(9), false, {}}).message,
              "Cloud asset download failed.");
    EXPECT_EQ(downloadFailureResult({static_cast<CloudAssetDownloadErrorCode>(5), false, {}}).errorCode, C::Invalid);
    EXPECT_TRUE(equalsAsciiCaseInsensitive("ABC", "abc"));
    EXPECT_FALSE(equalsAsciiCaseInsensitive("abc", "abcd"));
    EXPECT_TRUE(equalsAsciiCaseInsensitive("", ""));
    // The second bytes, 0x89 and 0xA9, differ by 0x20, just as ASCII capitals and small letters
    // do. Folding must therefore be limited to A to Z and not applied to any byte.
    EXPECT_FALSE(equalsAsciiCaseInsensitive("\xC3\x89", "\xC3\xA9"));
    EXPECT_EQ(sha256Hex({}), net_testing::sha256Hex(""));
    EXPECT_EQ(cloudAssetRequestPhaseDebugName(static_cast<Phase>(42)), "Unknown");
    auto stamp = currentUtcTimestamp();
    // A form such as 2025-03-07T14:05:09Z has 20 characters, so there is no room for fractions of
    // a second or a numeric offset.
    EXPECT_EQ(stamp.size(), 20u);
    EXPECT_EQ(stamp.back(), 'Z');
    // Python reads the text back as UTC and finds it close to its own clock.
    auto python = net_testing::runCommand(
                      {"python3", "-c",
                       "import sys,datetime,time;t=datetime.datetime.strptime(sys.argv[1],'%Y-%m-%dT%H:%M:%SZ')"
                       ".replace(tzinfo=datetime.timezone.utc).timestamp();print(abs(time.time()-t)<600)",
                       stamp})
                      .output;
    // The script sets the zone to UTC itself, because strptime treats the Z as a plain letter and
    // the time would otherwise be taken as local. Ten minutes of tolerance allow for a slow start
    // but not for a wrong time zone.
    EXPECT_EQ(python, "True\n");
}

TEST(CloudCacheEnsureHelpers, GenerationFollowsThePointer) {
    net_testing::ScratchDir dir;
    EXPECT_EQ(nextGeneration(dir.path(), "hero"), 1u);
    // No manifest with this key exists. The next generation depends on the pointer alone.
    CloudAssetActiveManifestPointer pointer{"hero", "fnv1a64-0000000000000000", 41, "t"};
    ASSERT_TRUE(writeCloudAssetActiveManifestPointer(dir.path(), pointer).has_value());
    EXPECT_EQ(nextGeneration(dir.path(), "hero"), 42u);
    pointer.generation = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(writeCloudAssetActiveManifestPointer(dir.path(), pointer).has_value());
    // At the largest value the number stays where it is. Adding one would wrap to 0, below every
    // earlier generation.
    EXPECT_EQ(nextGeneration(dir.path(), "hero"), pointer.generation);
    // Overwrites the pointer with one whose version is refused. An unreadable pointer counts like
    // a missing one, so numbering starts at 1 again. The directory exists already from the earlier
    // writes, since the stream would not create it.
    std::ofstream(*cloudAssetActiveManifestPath(dir.path(), "hero")) << "{\"version\": 2}";
    EXPECT_EQ(nextGeneration(dir.path(), "hero"), 1u);
}

} // namespace
} // namespace tovarin::cloud_assets
