// Bodies go to disk as they arrive. A 50 MiB asset cached in a child process raises the child's peak
// resident memory by a small part of its size, while a whole-body download of the same file raises
// it by more than the file (so the measure sees what a download holds). A chunked answer that runs
// past the size its file declares is refused there, and nothing of it stays in the cache.
#include "CacheTestSupport.h"

#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/testing/TestPeers.h>
#include <tovarin/testing/Sanitizers.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace tovarin::cloud_assets {
namespace {

using namespace tovarin::cloud_assets::testing;
using namespace tovarin::net_testing;
using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;
using R = CloudAssetRequiredResource;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kHugeBytes = 50 * kMiB;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
std::uint64_t statusKiB(std::string const& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

struct ChildPeak {
    bool worked = false;
    std::uint64_t growthBytes = 0;
};

// Runs `work` twice in a child process: once on a small file, so that the code and the libraries
// a download uses are in memory, then, with the peak resident size reset to the present one, on the
// large file; answers how far the peak rose above that.
ChildPeak peakGrowthInChild(std::function<bool(bool large)> const& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(fds[0]);
        bool warmed = work(false);
        bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
        auto before = statusKiB("VmRSS");
        bool worked = warmed && reset && work(true);
        auto peak = statusKiB("VmHWM");
        auto text = std::to_string(worked ? 1 : 0) + " " + std::to_string(peak > before ? peak - before : 0);
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ChildPeak peak;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return peak;
    peak.worked = text[0] == '1';
    peak.growthBytes = std::stoull(text.substr(2)) * 1024;
    return peak;
}

// Every regular file below `root`, relative to it.
std::vector<std::string> filesBelow(fs::path const& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto const& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).string());
    }
    return out;
}

class CloudCacheStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (runCommand({"nginx", "-v"}).exitCode != 0) TOVARIN_SKIP_WITHOUT_PEER() << "nginx is not installed";
        ASSERT_TRUE(certs.ok()) << certs.error();
        setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
        fs::create_directories(www());
    }

    fs::path www() const { return dir.path() / "www"; }
    fs::path cacheRoot() const { return dir.path() / "cache"; }

    ScratchDir dir;
    TestCertificates certs{dir.path()};
    TableProvider provider;
};

TEST_F(CloudCacheStreamingTest, AFiftyMebibyteAssetIsNeverHeldInMemory) {
    {
        // Written a mebibyte at a time, so that the test itself never holds the file either.
        fs::create_directories(www() / "models");
        std::ofstream out(www() / "models/huge.glb", std::ios::binary);
        for (unsigned i = 0; i < kHugeBytes / kMiB; ++i) out << randomBytes(kMiB, 100 + i);
    }
    writeServed(www(), "models/small.glb", randomBytes(300000, 99));
    NginxServer nginx(dir.path() / "nginx", www(), "", &certs);
    ASSERT_TRUE(nginx.running()) << nginx.error();
    CloudAssetFileSnapshot snapshot{"huge", {servedRecord(www(), nginx, "models/huge.glb", CloudAssetFileKind::Body)}};
    ASSERT_EQ(snapshot.files[0].sizeBytes, kHugeBytes);
    provider.answers["huge"] = snapshot;
    CloudAssetFileSnapshot small{"small", {servedRecord(www(), nginx, "models/small.glb", CloudAssetFileKind::Body)}};
    provider.answers["small"] = small;

    // Made in each child, and kept there for both downloads.
    std::unique_ptr<NativeCloudAssetByteDownloader> downloader;
    auto downloaderInChild = [&]() -> NativeCloudAssetByteDownloader& {
        if (!downloader) downloader = std::make_unique<NativeCloudAssetByteDownloader>(downloaderOptions());
        return *downloader;
    };
    auto cached = peakGrowthInChild([&](bool large) {
        CloudAssetCache cache(cacheRoot(), &provider, &downloaderInChild());
        auto const* id = large ? "huge" : "small";
        return cache.ensure(id, R::file(large ? "models/huge.glb" : "models/small.glb"), {}, {}).get().phase ==
               Phase::Ready;
    });
    auto whole = peakGrowthInChild([&](bool large) {
        auto const& file = large ? snapshot.files[0] : small.files[0];
        auto body = downloaderInChild().downloadAssetBytes(file.downloadUrl, {}, {});
        auto const* bytes = std::get_if<std::vector<std::uint8_t>>(&body);
        return bytes && bytes->size() == file.sizeBytes;
    });
    ASSERT_TRUE(cached.worked);
    ASSERT_TRUE(whole.worked);
    // Less by what the first download left free on the heap.
    EXPECT_GE(whole.growthBytes, kHugeBytes * 9 / 10) << "the measure misses a body held whole";
    // Not under ASan, whose quarantine keeps every freed read buffer for a while.
    if (!tovarin::testing::underAddressSanitizer()) {
        EXPECT_LT(cached.growthBytes, kHugeBytes / 8) << "peak growth of the cached download";
    }

    auto path = *cloudAssetSnapshotFilePath(cacheRoot(), "huge", *snapshot.stableKey(), "models/huge.glb");
    EXPECT_EQ(sha256sumOf(path), snapshot.files[0].sha256);
    EXPECT_TRUE(readyManifest(cacheRoot(), "huge", R::file("models/huge.glb")).has_value());
}

// The fault server's endless answer comes in chunks of 64 KiB without a length: the transfer stops
// at the first chunk that passes the declared size, the temporary file goes, and a file beside it
// that arrived whole stays only as a verified file of a snapshot never activated.
TEST_F(CloudCacheStreamingTest, AChunkedAnswerLongerThanDeclaredIsRefusedAndLeavesNoFile) {
    FaultServer server(FaultServer::Tls::On, &certs);
    ASSERT_TRUE(server.running());
    auto small = curlFetch(server.url("/bytes?n=5000"), certs.caCert);
    ASSERT_EQ(small.exitCode, 0);
    struct Case {
        std::uint64_t declared;
        bool withSmallFile;
    };
    std::vector<Case> cases{{16, false}, {100000, false}, {300000, true}};
    int n = 0;
    for (auto const& c : cases) {
        auto assetId = "endless" + std::to_string(n++);
        auto label = assetId + " declared " + std::to_string(c.declared);
        CloudAssetFileRecord endless;
        endless.kind = CloudAssetFileKind::Body;
        endless.geometry = CloudAssetGeometry{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
        endless.logicalPath = "models/endless.glb";
        endless.sha256 = std::string(64, 'a');
        endless.sizeBytes = c.declared;
        endless.downloadUrl = server.url("/endless");
        CloudAssetFileSnapshot snapshot{assetId, {endless}};
        if (c.withSmallFile) {
            CloudAssetFileRecord beside;
            beside.kind = CloudAssetFileKind::BundleFile;
            beside.logicalPath = "textures/small.png";
            beside.sha256 = net_testing::sha256Hex(small.output);
            beside.sizeBytes = small.output.size();
            beside.downloadUrl = server.url("/bytes?n=5000");
            snapshot.files.push_back(beside);
        }
        provider.answers[assetId] = snapshot;
        NativeCloudAssetByteDownloader downloader(downloaderOptions());
        CloudAssetCache cache(cacheRoot(), &provider, &downloader);
        auto result = cache.ensure(assetId, R::any(), {}, {}).get();
        EXPECT_EQ(result.phase, Phase::Failed) << label;
        // A refusal of the transfer, not a timeout (that would say "unavailable").
        EXPECT_EQ(result.errorCode, C::Internal) << label;
        EXPECT_EQ(result.message, "Cloud asset download failed.") << label;
        EXPECT_FALSE(readCloudAssetActiveManifestPointer(cacheRoot(), assetId).has_value()) << label;

        auto root = *cloudAssetSnapshotRootPath(cacheRoot(), assetId, *snapshot.stableKey());
        for (auto const& file : filesBelow(root)) {
            EXPECT_EQ(file, "files/textures/small.png") << label;
            EXPECT_EQ(sha256sumOf(root / file), net_testing::sha256Hex(small.output)) << label;
        }
    }
}

} // namespace
} // namespace tovarin::cloud_assets
