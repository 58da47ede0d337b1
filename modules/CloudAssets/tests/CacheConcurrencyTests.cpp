// Two and three ensures of one asset at once, each bringing its own snapshot, in threads and in
// processes: whatever order they finish in, the asset's pointer names a snapshot whose manifest
// and files are all on disk. Also an update on a full disk, which needs the previous snapshot's
// room.
#include "CacheTestSupport.h"

#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/testing/TestPeers.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

namespace tovarin::cloud_assets {
namespace {

using namespace tovarin::cloud_assets::testing;
using Phase = CloudAssetRequestPhase;
using R = CloudAssetRequiredResource;
namespace fs = std::filesystem;

class MemoryDownloader : public CloudAssetByteDownloader {
public:
    DownloadResult downloadAssetBytes(std::string_view url, CloudAssetCancellationToken,
                                      DownloadProgress const& progress) override {
        auto it = bodies.find(std::string(url));
        if (it == bodies.end()) return CloudAssetDownloadError{CloudAssetDownloadErrorCode::NotFound, false, {}};
        if (progress) progress(it->second.size(), it->second.size());
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::map<std::string, std::string> bodies;
};

// One worker's asset version: the same logical files with bytes of its own.
struct Version {
    std::string required;
    CloudAssetFileSnapshot snapshot{"hero", {}};
    MemoryDownloader downloader;
    TableProvider provider;
};

// `round` names a body file that only this round's versions hold, so an ensure that asks for it
// cannot be answered by the snapshot of an earlier round and has to update.
std::unique_ptr<Version> makeVersion(unsigned seed, std::size_t bytesPerFile, std::string const& round) {
    auto v = std::make_unique<Version>();
    v->required = "models/" + round + ".glb";
    for (std::string path : {v->required, std::string("textures/hero.png")}) {
        auto bytes = randomBytes(bytesPerFile, seed * 7 + static_cast<unsigned>(path.size()));
        CloudAssetFileRecord r;
        r.kind = path.ends_with(".glb") ? CloudAssetFileKind::Body : CloudAssetFileKind::BundleFile;
        r.logicalPath = path;
        if (r.kind == CloudAssetFileKind::Body) r.geometry = CloudAssetGeometry{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
        r.sha256 = net_testing::sha256Hex(bytes);
        r.sizeBytes = bytes.size();
        r.contentType = "application/octet-stream";
        r.downloadUrl = "https://assets.test/" + std::to_string(seed) + "/" + path;
        v->downloader.bodies[r.downloadUrl] = bytes;
        v->snapshot.files.push_back(r);
    }
    v->provider.answers["hero"] = v->snapshot;
    return v;
}

bool ensureVersion(fs::path const& cacheRoot, Version& v) {
    CloudAssetCache cache(cacheRoot, &v.provider, &v.downloader);
    return cache.ensure("hero", R::file(v.required), {}, {}).get().phase == Phase::Ready;
}

// The pointer names a snapshot that one of the versions brought, with its manifest and every file.
void expectActiveSnapshotWhole(fs::path const& cacheRoot, std::vector<std::unique_ptr<Version>> const& versions,
                               int round) {
    auto ready = readyManifest(cacheRoot, "hero", R::any());
    ASSERT_TRUE(ready.has_value()) << "round " << round << ": the pointer names no snapshot on disk";
    bool known = false;
    for (auto const& v : versions) known = known || *v->snapshot.stableKey() == ready->snapshotKey;
    EXPECT_TRUE(known) << "round " << round;
    for (auto const& file : ready->files) {
        auto path = *cloudAssetSnapshotFilePath(cacheRoot, "hero", ready->snapshotKey, file.path);
        ASSERT_TRUE(fs::exists(path)) << "round " << round << ": " << file.path << " is missing";
        EXPECT_EQ(sha256sumOf(path), file.sha256) << "round " << round << ": " << file.path;
    }
    // At most the active and the previous snapshot stay.
    std::size_t snapshots = 0;
    for (auto const& entry : fs::directory_iterator(cacheRoot / "cloud/assets/k_hero/snapshots")) {
        (void)entry;
        ++snapshots;
    }
    EXPECT_LE(snapshots, 2u) << "round " << round;
}

enum class Runner { Threads, Processes };

struct Concurrency {
    Runner runner;
    int workers;
};

class CloudCacheConcurrencyTest : public ::testing::TestWithParam<Concurrency> {};

TEST_P(CloudCacheConcurrencyTest, ThePointerAlwaysNamesAWholeSnapshot) {
    auto const [runner, workers] = GetParam();
    net_testing::ScratchDir dir;
    auto cacheRoot = dir.path() / "cache";
    constexpr int rounds = 15;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<Version>> versions;
        for (int i = 0; i < workers; ++i) versions.push_back(makeVersion(round * 10 + i + 1, 16 * 1024, "round" + std::to_string(round)));
        if (runner == Runner::Threads) {
            std::atomic<int> waiting{workers};
            std::vector<int> ready(workers, 0);
            std::vector<std::thread> threads;
            for (int i = 0; i < workers; ++i) {
                threads.emplace_back([&, i] {
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0) std::this_thread::yield();
                    ready[i] = ensureVersion(cacheRoot, *versions[i]) ? 1 : 0;
                });
            }
            for (auto& t : threads) t.join();
            for (int i = 0; i < workers; ++i) ASSERT_EQ(ready[i], 1) << "round " << round << " worker " << i;
        } else {
            // The children start together once the parent closes the pipe.
            int gate[2];
            ASSERT_EQ(::pipe(gate), 0);
            std::vector<pid_t> children;
            for (int i = 0; i < workers; ++i) {
                pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::close(gate[1]);
                    char byte;
                    while (::read(gate[0], &byte, 1) > 0) {
                    }
                    ::_exit(ensureVersion(cacheRoot, *versions[i]) ? 0 : 1);
                }
                children.push_back(child);
            }
            ::close(gate[0]);
            ::close(gate[1]);
            for (auto child : children) {
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
            }
        }
        expectActiveSnapshotWhole(cacheRoot, versions, round);
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, CloudCacheConcurrencyTest,
                         ::testing::Values(Concurrency{Runner::Threads, 2}, Concurrency{Runner::Threads, 3},
                                           Concurrency{Runner::Processes, 2}, Concurrency{Runner::Processes, 3}),
                         [](auto const& info) {
                             return std::string(info.param.runner == Runner::Threads ? "Threads" : "Processes") +
                                    std::to_string(info.param.workers);
                         });

// A disk with room for two snapshots but not three: the active one and the new one must fit, so
// the previous one has to go before the download.
TEST(CloudCacheFullDisk, AnUpdateFitsBesideTheActiveSnapshot) {
    net_testing::ScratchDir dir;
    auto mountPoint = dir.path() / "small";
    fs::create_directories(mountPoint);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2600k") != 0)
            ::_exit(77);
        // Two files of 512 KiB per version: 1 MiB each.
        int failed = 0;
        for (unsigned seed = 1; seed <= 4 && !failed; ++seed) {
            auto v = makeVersion(seed, 512 * 1024, "version" + std::to_string(seed));
            if (!ensureVersion(mountPoint, *v)) failed = static_cast<int>(seed);
            auto ready = readyManifest(mountPoint, "hero", R::any());
            if (!ready || ready->snapshotKey != *v->snapshot.stableKey()) failed = failed ? failed : 10 + seed;
        }
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) TOVARIN_SKIP_WITHOUT_PEER() << "no private mount namespace for a small tmpfs";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the update of version " << WEXITSTATUS(status) << " failed";
}

} // namespace
} // namespace tovarin::cloud_assets
