// The whole road against nginx over TLS on loopback: files downloaded, verified against sha256sum's
// digests, activated by generation and read back; updates, refusals and the glTF sidecar check.
#include "CacheTestSupport.h"

#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>
#include <tovarin/testing/TestPeers.h>

#include <gtest/gtest.h>


namespace tovarin::cloud_assets {
namespace {

using namespace tovarin::cloud_assets::testing;
using namespace tovarin::net_testing;
using C = CloudAssetCacheErrorCode;
using Phase = CloudAssetRequestPhase;
using R = CloudAssetRequiredResource;
namespace fs = std::filesystem;

// Members are built in declaration order and destroyed in reverse, which the code needs: `certs`
// is built from `dir.path()`, and the server started in `SetUp` receives a pointer to `certs`, so
// it has to go before them. Every test gets its own scratch directory, and with it its own server
// root and cache.
class CloudCacheNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (runCommand({"nginx", "-v"}).exitCode != 0) TOVARIN_SKIP_WITHOUT_PEER() << "nginx is not installed";
        ASSERT_TRUE(certs.ok()) << certs.error();
        // Set before the downloader is built. The variable belongs to the whole process, replaces
        // any earlier value and stays set after the test.
        setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
        fs::create_directories(www());
        nginx = std::make_unique<NginxServer>(dir.path() / "nginx", www(), "", &certs);
        ASSERT_TRUE(nginx->running()) << nginx->error();
        downloader = std::make_unique<NativeCloudAssetByteDownloader>(downloaderOptions());
        // The scene mixes references that need a file in the snapshot with others that do not.
        // `robot.bin`, the escaped `my%20file.bin` and `../textures/skin.png` name served files;
        // the buffer without a uri, the data URI and the https image have no record in `robot()`,
        // and the asset still has to reach Ready. The `byteLength` of 1 differs from the real 700
        // KiB on purpose of no check here: only the record's size counts.
        writeServed(www(), "models/robot.gltf",
                    R"({"asset":{"version":"2.0"},
                        "buffers":[{"uri":"robot.bin","byteLength":1},{"uri":"my%20file.bin"},{"byteLength":4},
                                   {"uri":"data:application/octet-stream;base64,AAAA"}],
                        "images":[{"uri":"../textures/skin.png"},{"uri":"https://elsewhere.test/x.png"}]})");
        writeServed(www(), "models/robot.bin", randomBytes(700 * 1024, 1));
        writeServed(www(), "models/my file.bin", randomBytes(1000, 2));
        writeServed(www(), "textures/skin.png", randomBytes(5000, 3));
    }

    fs::path www() const { return dir.path() / "www"; }
    fs::path cacheRoot() const { return dir.path() / "cache"; }

    // Digests and sizes are taken from the disk at the time of the call. A test that rewrites a
    // served file must call this again to get a matching record, and a record made earlier keeps
    // the old digest.
    CloudAssetFileSnapshot robot(std::string const& assetId = "robot") {
        return {assetId,
                {servedRecord(www(), *nginx, "models/robot.gltf", CloudAssetFileKind::Body),
                 servedRecord(www(), *nginx, "models/robot.bin"), servedRecord(www(), *nginx, "models/my file.bin"),
                 servedRecord(www(), *nginx, "textures/skin.png")}};
    }

    // Each call opens a new cache over the same root, so what one request knows of an earlier one
    // comes from the disk. The answer is in the table before the request starts, and waiting on
    // the result here keeps the local cache alive until the request has ended.
    CloudAssetEnsureResult ensure(CloudAssetFileSnapshot const& snapshot, R resource, ProgressLog* log = nullptr) {
        provider.answers[snapshot.assetId] = snapshot;
        CloudAssetCache cache(cacheRoot(), &provider, downloader.get());
        return cache.ensure(snapshot.assetId, std::move(resource), log ? log->callback() : CloudAssetProgressCallback{},
                            {})
            .get();
    }

    // Every file of the ready manifest, read back from the cache, has the digest sha256sum gives
    // for the served file.
    void expectCachedCopiesMatchServed(std::string const& assetId) {
        auto manifest = readyManifest(cacheRoot(), assetId, R::any());
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(manifest.has_value());
        for (auto const& file : manifest->files) {
            // The path is built from the manifest's own snapshot key, so the check follows
            // whichever generation is active now.
            auto cached = *cloudAssetSnapshotFilePath(cacheRoot(), assetId, manifest->snapshotKey, file.path);
            EXPECT_EQ(sha256sumOf(cached), file.sha256) << file.path;
            EXPECT_EQ(fs::file_size(cached), file.sizeBytes) << file.path;
        }
    }

    ScratchDir dir;
    TestCertificates certs{dir.path()};
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<NativeCloudAssetByteDownloader> downloader;
    TableProvider provider;
};

TEST_F(CloudCacheNginxTest, DownloadedVerifiedActivatedAndReadBack) {
    ProgressLog log;
    auto snapshot = robot();
    auto result = ensure(snapshot, R::file("models/robot.gltf"), &log);
    ASSERT_EQ(result.phase, Phase::Ready) << result.message;
    // `phases()` folds repeated reports of one phase, so the list holds however many progress
    // reports the download makes.
    EXPECT_EQ(log.phases(), (std::vector<Phase>{Phase::FetchingFileList, Phase::Downloading, Phase::Verifying,
                                                Phase::Activating, Phase::Ready}));
    std::uint64_t last = 0;
    for (auto const& r : log.reports) {
        EXPECT_GE(r.completedBytes, last); // never backwards
        last = r.completedBytes;
        EXPECT_EQ(r.assetId, "robot");
    }
    // The scene, its two buffers and the texture.
    EXPECT_EQ(log.reports.back().completedFiles, 4u);
    EXPECT_EQ(log.reports.back().completedBytes, totalBytes(snapshot));
    expectCachedCopiesMatchServed("robot");

    // Python reads the pointer and finds the first generation and the snapshot's own key.
    auto pointerFile = *cloudAssetActiveManifestPath(cacheRoot(), "robot");
    // A reader independent of the project's own parser checks the pointer on disk. It prints the
    // generation, a space, the key and a newline, hence the shape of the expected string.
    auto python = runCommand({"python3", "-c",
                              "import json,sys;d=json.load(open(sys.argv[1]));print(d['generation'],d['snapshotKey'])",
                              pointerFile.string()})
                      .output;
    EXPECT_EQ(python, "1 " + *snapshot.stableKey() + "\n");
    // With neither provider nor downloader, this cache can answer only from what is on disk.
    CloudAssetCache cache(cacheRoot(), nullptr, nullptr);
    EXPECT_TRUE(cache.isAssetDownloaded("robot", std::string("models/robot.gltf")));
    EXPECT_EQ(cache.listReadyAssetIds(), std::vector<std::string>{"robot"});
}

TEST_F(CloudCacheNginxTest, NewGenerationsReplaceTheOldAndTheOldestIsCollected) {
    auto v1 = robot();
    ASSERT_EQ(ensure(v1, R::any()).phase, Phase::Ready);
    auto key1 = *v1.stableKey();

    // Same size, other seed: only the digest tells this file from the first one. It must be
    // written before `robot()` is called again, or v2 would carry the old digest.
    writeServed(www(), "models/robot.bin", randomBytes(700 * 1024, 11));
    writeServed(www(), "models/new.glb", randomBytes(2000, 12));
    auto v2 = robot();
    v2.files.push_back(servedRecord(www(), *nginx, "models/new.glb", CloudAssetFileKind::Body));
    // The cached copy lacks the new file, so the road fetches the update.
    ASSERT_EQ(ensure(v2, R::file("models/new.glb")).phase, Phase::Ready);
    auto key2 = *v2.stableKey();
    ASSERT_NE(key1, key2);
    auto pointer = readCloudAssetActiveManifestPointer(cacheRoot(), "robot");
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->generation, 2u);
    EXPECT_EQ(pointer->snapshotKey, key2);
    expectCachedCopiesMatchServed("robot");
    EXPECT_TRUE(fs::exists(*cloudAssetSnapshotManifestPath(cacheRoot(), "robot", key1))); // previous kept

    // A refused update may leave files of a snapshot that was never activated; no other request
    // fills it (updates of an asset take turns), so the next update collects it.
    writeServed(www(), "models/refused.glb", randomBytes(1000, 14));
    // Copied from v2 and extended by one file, so its key differs from v2's and its leftovers lie
    // under a root of their own.
    auto refused = v2;
    refused.files.push_back(servedRecord(www(), *nginx, "models/refused.glb", CloudAssetFileKind::Body));
    // A well-formed digest that the served bytes do not have, so the transfer succeeds and
    // verification is what fails.
    refused.files.back().sha256 = std::string(64, '0');
    ASSERT_EQ(ensure(refused, R::file("models/refused.glb")).errorCode, C::VerificationFailed);
    // The path is only computed here. Whether the refused update left anything there is not
    // asserted, just that it is gone after the next successful one.
    auto refusedRoot = *cloudAssetSnapshotRootPath(cacheRoot(), "robot", *refused.stableKey());

    writeServed(www(), "models/third.glb", randomBytes(3000, 13));
    auto v3 = v2;
    v3.files.push_back(servedRecord(www(), *nginx, "models/third.glb", CloudAssetFileKind::Body));
    ASSERT_EQ(ensure(v3, R::file("models/third.glb")).phase, Phase::Ready);
    // Three, not four: the refused update used up no generation number.
    EXPECT_EQ(readCloudAssetActiveManifestPointer(cacheRoot(), "robot")->generation, 3u);
    // After the third activation the active snapshot and the one before it remain. With
    // generations 1, 2 and 3, the root of key1 goes and the manifest of key2 stays.
    EXPECT_FALSE(fs::exists(*cloudAssetSnapshotRootPath(cacheRoot(), "robot", key1)));
    EXPECT_TRUE(fs::exists(*cloudAssetSnapshotManifestPath(cacheRoot(), "robot", key2)));
    EXPECT_FALSE(fs::exists(refusedRoot));
    expectCachedCopiesMatchServed("robot");
}

TEST_F(CloudCacheNginxTest, ACorruptedFileIsRefusedAndTheOldGenerationStays) {
    ASSERT_EQ(ensure(robot(), R::any()).phase, Phase::Ready);
    // Kept to show that the pointer is the same after the failure as before it.
    auto before = readCloudAssetActiveManifestPointer(cacheRoot(), "robot");
    writeServed(www(), "models/extra.glb", randomBytes(4000, 21));
    auto v2 = robot();
    // The digest is taken now, from the bytes of seed 21.
    v2.files.push_back(servedRecord(www(), *nginx, "models/extra.glb", CloudAssetFileKind::Body));
    // The bytes change on the server after the digest was taken: same size, other content.
    writeServed(www(), "models/extra.glb", randomBytes(4000, 22));
    ProgressLog log;
    auto result = ensure(v2, R::file("models/extra.glb"), &log);
    EXPECT_EQ(result.phase, Phase::Failed);
    EXPECT_EQ(result.errorCode, C::VerificationFailed);
    EXPECT_EQ(result.message, "Cloud asset file verification failed.");
    EXPECT_EQ(log.reports.back().phase, Phase::Failed);
    auto after = readCloudAssetActiveManifestPointer(cacheRoot(), "robot");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->snapshotKey, before->snapshotKey);
    EXPECT_EQ(after->generation, 1u);
    // The refused file must not appear at its final place under the key of v2, where a later read
    // would look for it.
    auto corrupted = *cloudAssetSnapshotFilePath(cacheRoot(), "robot", *v2.stableKey(), "models/extra.glb");
    EXPECT_FALSE(fs::exists(corrupted));
    expectCachedCopiesMatchServed("robot");
}

TEST_F(CloudCacheNginxTest, GltfSidecarsAreChecked) {
    struct Case {
        std::string name;
        std::string scene;
        C code;
        std::string message;
    };
    // For a missing file the message gives the resolved path (`gone.bin` beside
    // `models/robot.gltf` becomes `models/gone.bin`), but for a uri that climbs above the root,
    // starts with a slash or has a bad escape it gives the uri as written. In the first case two
    // files are missing and the buffer is named, not the image. `Skin.png` fails against
    // `skin.png` because names are compared with case. Text after the JSON value makes the scene
    // invalid, just as a cut-off one is.
    std::vector<Case> cases{
        {"gone", R"({"buffers":[{"uri":"robot.bin"},{"uri":"gone.bin"}],"images":[{"uri":"missing.png"}]})",
         C::NotFound, "Cloud asset glTF sidecar dependency is missing: models/gone.bin"},
        {"case", R"({"images":[{"uri":"../textures/Skin.png"}]})", C::NotFound,
         "Cloud asset glTF sidecar dependency is missing: textures/Skin.png"},
        {"above", R"({"buffers":[{"uri":"../../outside.bin"}]})", C::NotFound,
         "Cloud asset glTF sidecar dependency is missing: ../../outside.bin"},
        {"rooted", R"({"buffers":[{"uri":"/models/robot.bin"}]})", C::NotFound,
         "Cloud asset glTF sidecar dependency is missing: /models/robot.bin"},
        {"bad escape", R"({"buffers":[{"uri":"my%G0file.bin"}]})", C::NotFound,
         "Cloud asset glTF sidecar dependency is missing: my%G0file.bin"},
        {"comment", "{} // scene", C::Internal, "Cloud asset glTF sidecar metadata is invalid."},
        {"truncated", R"({"buffers":[)", C::Internal, "Cloud asset glTF sidecar metadata is invalid."},
    };
    int n = 0;
    for (auto const& c : cases) {
        // A new id for each case, scene0 to scene6, so no case can be served or affected by the
        // state of another.
        auto assetId = "scene" + std::to_string(n++);
        // Written before `robot(assetId)` takes the digest, so the scene itself passes
        // verification and the sidecar check is what refuses it.
        writeServed(www(), "models/robot.gltf", c.scene);
        ProgressLog log;
        auto result = ensure(robot(assetId), R::any(), &log);
        EXPECT_EQ(result.errorCode, c.code) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        // The check comes after verification and before activation, so a refused scene never gets
        // a pointer.
        EXPECT_EQ(log.phases(), (std::vector<Phase>{Phase::FetchingFileList, Phase::Downloading, Phase::Verifying,
                                                    Phase::Failed}))
            << c.name;
        EXPECT_FALSE(readCloudAssetActiveManifestPointer(cacheRoot(), assetId).has_value()) << c.name;
    }
    // Dot segments, doubled separators and an escaped space resolve to files of the snapshot.
    writeServed(www(), "models/robot.gltf",
                R"({"buffers":[{"uri":"./robot.bin"},{"uri":"sub/..//robot.bin"},{"uri":"my%20file.bin"}],
                    "images":[{"uri":"../textures/./skin.png"}]})");
    // `models/sub/..//robot.bin` reduces to `models/robot.bin` although no directory `sub` is
    // served.
    EXPECT_EQ(ensure(robot("resolved"), R::any()).phase, Phase::Ready);
    // An upper-case extension is still a scene; a .glb is not read.
    writeServed(www(), "models/OTHER.GLTF", R"({"buffers":[{"uri":"nothere.bin"}]})");
    writeServed(www(), "models/packed.glb", "not json at all");
    // `models/robot.gltf` still holds the resolvable scene from above, so the refusal has to come
    // from one of the added files.
    auto upper = robot("upper");
    // Recorded as a bundle file, not a body: the scene is checked all the same.
    upper.files.push_back(servedRecord(www(), *nginx, "models/OTHER.GLTF"));
    upper.files.push_back(servedRecord(www(), *nginx, "models/packed.glb"));
    auto refused = ensure(upper, R::any());
    EXPECT_EQ(refused.message, "Cloud asset glTF sidecar dependency is missing: models/nothere.bin");
}

} // namespace
} // namespace tovarin::cloud_assets
