// A child process updating an asset is killed with SIGKILL at named points of the download and of
// activation; the parent then finds the old generation active, its files intact, no file of the new
// snapshot at its place unless whole, and the update still possible.
#include "CacheTestSupport.h"

#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/testing/TestPeers.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovarin::cloud_assets {
namespace {

using namespace tovarin::cloud_assets::testing;
using namespace tovarin::net_testing;
using Phase = CloudAssetRequestPhase;
using R = CloudAssetRequiredResource;
namespace fs = std::filesystem;

// Each test installs a first snapshot, forks a child that starts an update and kills itself at the
// parameter's point, then inspects in the parent what the child left on disk. SetUp serves three
// versions from a local nginx and makes v1 active; the child attempts v2, and the parent then
// retries v2 or moves on to v3. Parent and child share only the scratch directory, the server and
// the exit status, since fork gives the child its own copy of the fixture. The child must
// therefore be reaped before the cache is examined.
enum class KillPoint { MidTransfer, MidStream, AfterAFile, Activating, ManifestWritten };

// The temporary files below `root` that a download is writing ("<name>.tmp-..."), with their sizes.
std::vector<std::pair<fs::path, std::uintmax_t>> temporaryFilesBelow(fs::path const& root) {
    std::vector<std::pair<fs::path, std::uintmax_t>> out;
    std::error_code ec;
    // A missing root sets ec, so the loop body does not run and the result is empty. Files can
    // vanish or be renamed during the scan; increment then overwrites the ec left by the body, so
    // one such file does not end the walk. A file_size that fails yields the largest uintmax_t,
    // which the size < bigBytes test below rejects.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string().find(".tmp-") != std::string::npos)
            out.emplace_back(it->path(), it->file_size(ec));
    }
    return out;
}

class CloudCacheCrashTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override {
        if (runCommand({"nginx", "-v"}).exitCode != 0) TOVARIN_SKIP_WITHOUT_PEER() << "nginx is not installed";
        ASSERT_TRUE(certs.ok()) << certs.error();
        setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
        writeServed(www(), "models/hero.glb", randomBytes(3000, 1));
        writeServed(www(), "textures/hero.png", randomBytes(500 * 1024, 2));
        nginx = std::make_unique<NginxServer>(dir.path() / "nginx", www(), "", &certs);
        ASSERT_TRUE(nginx->running()) << nginx->error();
        v1 = {"hero",
              {servedRecord(www(), *nginx, "models/hero.glb", CloudAssetFileKind::Body),
               servedRecord(www(), *nginx, "textures/hero.png")}};
        {
            // The block destroys the cache and the downloader before the test forks, because fork
            // copies only the calling thread. It must also run before the texture is overwritten
            // below, or the server would hand out bytes that v1 does not describe.
            NativeCloudAssetByteDownloader downloader(downloaderOptions());
            provider.answers["hero"] = v1;
            CloudAssetCache cache(cacheRoot(), &provider, &downloader);
            ASSERT_EQ(cache.ensure("hero", R::any(), {}, {}).get().phase, Phase::Ready);
        }
        // The update: new bytes for the texture and a large new model.
        writeServed(www(), "textures/hero.png", randomBytes(500 * 1024, 3));
        // 6 << 20 is 6291456 bytes, against 3000 and 512000 for the other two files, so the
        // transfer lasts long enough for a progress report to see it partly written.
        writeServed(www(), "models/big.glb", randomBytes(6 << 20, 4));
        v2 = {"hero",
              {servedRecord(www(), *nginx, "models/hero.glb", CloudAssetFileKind::Body),
               servedRecord(www(), *nginx, "textures/hero.png"),
               servedRecord(www(), *nginx, "models/big.glb", CloudAssetFileKind::Body)}};
        // Another update, unlike the one the child was killed in.
        writeServed(www(), "models/other.glb", randomBytes(4096, 5));
        // Shares only models/hero.glb with v2, so once v3 is active nothing else the killed update
        // fetched is of use to it.
        v3 = {"hero",
              {servedRecord(www(), *nginx, "models/hero.glb", CloudAssetFileKind::Body),
               servedRecord(www(), *nginx, "models/other.glb", CloudAssetFileKind::Body)}};
    }

    fs::path www() const { return dir.path() / "www"; }
    fs::path cacheRoot() const { return dir.path() / "cache"; }

    // Runs in the child: never returns.
    [[noreturn]] void updateAndDie(KillPoint point) {
        NativeCloudAssetByteDownloader downloader(downloaderOptions());
        provider.answers["hero"] = v2;
        // SIGKILL cannot be caught: the whole process ends at once, with no destructor, buffer
        // flush or cleanup of temporary files.
        auto kill = [] { ::raise(SIGKILL); };
        // No progress report falls between these two writes, so this case calls the steps itself,
        // in order: download, manifest, then death before the pointer changes. Exit codes 3 and 4
        // tell the parent which step failed instead.
        if (point == KillPoint::ManifestWritten) {
            // The state between writing the new manifest and switching the pointer.
            CloudAssetEnsureRequest request;
            request.cacheRoot = cacheRoot();
            request.byteDownloader = &downloader;
            request.assetId = "hero";
            CloudAssetSnapshotPlan plan{v2, *v2.stableKey(), fileCount(v2.files.size()), totalBytes(v2)};
            auto downloaded = downloadCloudAssetSnapshot(request, plan);
            if (!std::holds_alternative<CloudAssetDownloadState>(downloaded)) _exit(3);
            auto manifest = makeCloudAssetCacheManifest(v2, nextGeneration(cacheRoot(), "hero"), currentUtcTimestamp());
            if (!manifest || !writeCloudAssetCacheManifest(cacheRoot(), *manifest)) _exit(4);
            kill();
        }
        CloudAssetCache cache(cacheRoot(), &provider, &downloader);
        auto filesRoot = *cloudAssetSnapshotFilesRoot(cacheRoot(), "hero", *v2.stableKey());
        auto bigBytes = fs::file_size(www() / "models/big.glb");
        auto bigIsHalfWritten = [&] {
            // Strictly between 0 and the full size: a file just created or already complete under
            // its temporary name does not count as mid-stream.
            for (auto const& [path, size] : temporaryFilesBelow(filesRoot)) {
                if (path.filename().string().starts_with("big.glb.tmp-") && size > 0 && size < bigBytes) return true;
            }
            return false;
        };
        auto onProgress = [&](CloudAssetProgress const& p) {
            bool downloading = p.phase == Phase::Downloading;
            // v2 has three files, so fewer than 3 completed means that at least one is still
            // outstanding when the process dies.
            if (point == KillPoint::MidTransfer && downloading && p.completedBytes > 0 && p.completedFiles < 3) kill();
            if (point == KillPoint::MidStream && downloading && bigIsHalfWritten()) kill();
            if (point == KillPoint::AfterAFile && downloading && p.completedFiles == 1) kill();
            if (point == KillPoint::Activating && p.phase == Phase::Activating) kill();
        };
        // v1 lacks this file, so the active snapshot cannot answer the request and an update has
        // to start.
        cache.ensure("hero", R::file("models/big.glb"), onProgress, {}).get();
        // _exit also skips destructors and exit handlers, so the child does not tear down the
        // fixture that the parent still uses.
        _exit(2); // the named point was never reached
    }

    ScratchDir dir;
    // Needs dir to be constructed first. Members are destroyed in reverse order, so the server
    // goes before the certificates and the directory.
    TestCertificates certs{dir.path()};
    std::unique_ptr<NginxServer> nginx;
    TableProvider provider;
    CloudAssetFileSnapshot v1, v2, v3;
};

TEST_P(CloudCacheCrashTest, TheOldGenerationSurvivesAndTheUpdateStillWorks) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) updateAndDie(GetParam());
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t reaped = 0;
    // WNOHANG returns 0 while the child still runs, so a hung update ends as a failure after 60
    // seconds instead of blocking the test run.
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reaped == 0) {
        ::kill(child, SIGKILL);
        // Reaps the killed child, so that no process is writing to the scratch directory when the
        // fixture is torn down.
        waitpid(child, &status, 0);
        FAIL() << "the child did not finish";
    }
    // A normal exit means the kill point was missed: 2 if no progress report matched it, 3 or 4 if
    // a step of the ManifestWritten case failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    auto ready = readyManifest(cacheRoot(), "hero", R::any());
    ASSERT_TRUE(ready.has_value());
    // SetUp's ensure produced generation 1. Even after ManifestWritten, where a newer manifest is
    // on disk, the pointer decides which one is active.
    EXPECT_EQ(ready->generation, 1u);
    EXPECT_EQ(ready->snapshotKey, *v1.stableKey());
    for (auto const& file : ready->files) {
        auto cached = *cloudAssetSnapshotFilePath(cacheRoot(), "hero", ready->snapshotKey, file.path);
        EXPECT_EQ(sha256sumOf(cached), file.sha256) << file.path;
    }
    // No file of the new snapshot stands half written at its place; the one killed mid-stream
    // stays under a temporary name.
    auto filesRoot = *cloudAssetSnapshotFilesRoot(cacheRoot(), "hero", *v2.stableKey());
    for (auto const& file : v2.files) {
        auto path = filesRoot / file.logicalPath;
        // Absence is allowed, since the kill point decides how many files were finished; a file
        // that is present must match its full hash.
        if (fs::exists(path)) {
            EXPECT_EQ(sha256sumOf(path), file.sha256) << file.logicalPath;
        }
    }
    // Only this point guarantees that big.glb was partly written at the moment of death.
    if (GetParam() == KillPoint::MidStream) {
        EXPECT_FALSE(fs::exists(filesRoot / "models/big.glb"));
        EXPECT_FALSE(temporaryFilesBelow(filesRoot).empty());
    }

    NativeCloudAssetByteDownloader downloader(downloaderOptions());
    provider.answers["hero"] = v2;
    CloudAssetCache cache(cacheRoot(), &provider, &downloader);
    auto result = cache.ensure("hero", R::file("models/big.glb"), {}, {}).get();
    ASSERT_EQ(result.phase, Phase::Ready) << result.message;
    auto pointer = readCloudAssetActiveManifestPointer(cacheRoot(), "hero");
    // Still 2 after ManifestWritten, although the killed child had already written a manifest: the
    // retry does not skip a number.
    EXPECT_EQ(pointer->generation, 2u);
    EXPECT_EQ(pointer->snapshotKey, *v2.stableKey());
    auto big = *cloudAssetSnapshotFilePath(cacheRoot(), "hero", pointer->snapshotKey, "models/big.glb");
    EXPECT_EQ(sha256sumOf(big), sha256sumOf(www() / "models/big.glb"));
}

// The next update, to a third snapshot, leaves only its own and the one it replaced: nothing of the
// killed update, and no temporary file of a pointer write cut short.
TEST_P(CloudCacheCrashTest, TheNextUpdateLeavesNothingOfTheKilledOne) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) updateAndDie(GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    auto assetRoot = *cloudAssetCacheAssetRootPath(cacheRoot(), "hero");
    // What a pointer write killed between creating and renaming its temporary file leaves.
    std::ofstream(assetRoot / "active.json.tmp-1700000000-0") << "{\"version\":";

    NativeCloudAssetByteDownloader downloader(downloaderOptions());
    provider.answers["hero"] = v3;
    CloudAssetCache cache(cacheRoot(), &provider, &downloader);
    auto result = cache.ensure("hero", R::file("models/other.glb"), {}, {}).get();
    ASSERT_EQ(result.phase, Phase::Ready) << result.message;

    std::set<std::string> snapshots;
    for (auto const& entry : fs::directory_iterator(assetRoot / "snapshots")) snapshots.insert(entry.path().filename());
    // v1 stays because it was active when v3 replaced it; a directory left for v2 would make the
    // sets differ.
    std::set<std::string> expected{*cloudAssetCacheSnapshotPathSegment(*v1.stableKey()),
                                   *cloudAssetCacheSnapshotPathSegment(*v3.stableKey())};
    EXPECT_EQ(snapshots, expected);
    for (auto const& entry : fs::directory_iterator(assetRoot))
        EXPECT_FALSE(entry.path().filename().string().starts_with("active.json.tmp-")) << entry.path();
}

// Two tests over five points give ten cases. A new point needs an entry here, a name below and a
// branch in updateAndDie, without which the child exits with 2.
INSTANTIATE_TEST_SUITE_P(KillPoints, CloudCacheCrashTest,
                         ::testing::Values(KillPoint::MidTransfer, KillPoint::MidStream, KillPoint::AfterAFile,
                                           KillPoint::Activating, KillPoint::ManifestWritten),
                         [](auto const& info) {
                             switch (info.param) {
                             case KillPoint::MidTransfer: return std::string("MidTransfer");
                             case KillPoint::MidStream: return std::string("MidStream");
                             case KillPoint::AfterAFile: return std::string("AfterAFile");
                             case KillPoint::Activating: return std::string("Activating");
                             case KillPoint::ManifestWritten: return std::string("ManifestWritten");
                             }
                             return std::string("Unknown");
                         });

} // namespace
} // namespace tovarin::cloud_assets
