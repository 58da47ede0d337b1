// Over-the-air delivery in the real player executable under a private X server, against loopback
// nginx over HTTPS with a CA and signing keys made for this run. A test launcher shows the signed
// channel's offers with their sizes, installs what it does not hold, takes an offered launcher
// release and launches the game it holds; the game logs once it has played its frames. Channels
// signed by an unknown key, expired, older or offering a rollback change nothing; a delivered
// launcher that uninstalls frees what the player reported for the game.

#include "BundleFetcherTestSupport.h"
#include "PlayerProcess.h"
#include "PrivateXvfb.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tovarin::player_core::test {
namespace {

namespace fs = std::filesystem;
using ota_testing::AccessLine;
using ota_testing::DeliveryOrigin;
using ota_testing::PublishedRelease;

constexpr const char* kGame = "demo-profile3";

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A game that draws 30 frames on a canvas and then logs its version and one pixel it drew.
bundle_loader::testing::TestBundle deliveredGame(const std::string& version, std::size_t dataBytes, char fill) {
    auto bundle = ota_testing::gameBundle(dataBytes, fill);
    bundle.setFile("main.js", R"JS(const version = ')JS" + version + R"JS(';
const canvas = document.createElement('canvas');
canvas.width = 16;
canvas.height = 16;
document.body.appendChild(canvas);
const context = canvas.getContext('2d');
let frames = 0;
const frame = () => {
  frames += 1;
  context.fillStyle = 'rgb(' + frames * 4 + ', 80, 160)';
  context.fillRect(0, 0, 16, 16);
  if (frames < 30) {
    requestAnimationFrame(frame);
    return;
  }
  console.log('ota-game: played ' + version + ' pixel ' + Array.from(context.getImageData(4, 4, 1, 1).data).join(','));
};
requestAnimationFrame(frame);
Promise.resolve();
)JS");
    return bundle;
}

class OtaPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tovarin::test::startPrivateXvfb("1280x720x24")) << "no Xvfb";
        // Content objects at 1 MB/s, so that an install can be cut half-way.
        origin_ = std::make_unique<DeliveryOrigin>("1m");
        ASSERT_TRUE(origin_->ok()) << origin_->problem();
        root_ = origin_->root() / "runtime";
        fs::create_directories(root_);
        std::error_code linked;
        fs::create_hard_link(TOVARIN_PLAYER_PATH, root_ / "tovarin-player", linked);
        if (linked) fs::copy_file(TOVARIN_PLAYER_PATH, root_ / "tovarin-player");
        for (const char* folder : {"resources", "console"}) {
            fs::copy(fs::path(PLAYER_BUILD_DIR) / folder, root_ / folder, fs::copy_options::recursive);
        }
        stageLauncher("staged", root_);
        // Delivery declared beside the runtime, trusting this run's release key.
        const nlohmann::json identity = {
            {"schema_version", 1},
            {"cdn_base_url", origin_->baseUrl()},
            {"release_channel", "stable"},
            {"release_trust_keys",
             {{{"key_id", origin_->signer().keyId()}, {"public_key", origin_->signer().publicHex()}},
              {{"key_id", ""}, {"public_key", ""}}}}};
        writeText(root_ / "product-identity.json", identity.dump());
    }

    // Stages the test launcher, marked as `kind`, as the startup content of `output`.
    void stageLauncher(const std::string& kind, const fs::path& output) {
        const fs::path content = origin_->root() / ("content-" + kind);
        fs::create_directories(content / "library");
        fs::copy(OTA_LAUNCHER_DIR, content / "launcher", fs::copy_options::recursive);
        // Staged content holds at least one library game.
        fs::copy(fs::path(PLAYER_CONTENT_SOURCE) / "library" / "comet-run", content / "library" / "comet-run",
                 fs::copy_options::recursive);
        std::string script = fileText(content / "launcher" / "main.js");
        const std::string marker = "const kind = 'staged';";
        ASSERT_NE(script.find(marker), std::string::npos);
        script.replace(script.find(marker), marker.size(), "const kind = '" + kind + "';");
        writeText(content / "launcher" / "main.js", script);
        const net_testing::CommandResult staged = net_testing::runCommand(
            {"python3", fs::path(PLAYER_CONTENT_SOURCE) / "stage-player-content.py", "--content", content, "--output",
             output});
        ASSERT_EQ(staged.exitCode, 0) << staged.output;
    }

    // The launcher marked `kind`, published as launcher release `counter`.
    PublishedRelease publishLauncher(const std::string& kind, const std::string& version, std::uint64_t counter) {
        const fs::path output = origin_->root() / ("launcher-" + kind);
        stageLauncher(kind, output);
        const nlohmann::json manifest = nlohmann::json::parse(fileText(output / ".tovarin-player-content-v2.json"));
        const fs::path tree = output / manifest.at("startup").get<std::string>();
        const nlohmann::json provenance = nlohmann::json::parse(fileText(tree / "provenance.json"));
        return origin_->publishTree(tree, "tovarin-launcher", provenance.at("artifactIdentity").get<std::string>(),
                                    version, counter);
    }

    fs::path logOf(int start) const { return root_ / ("player-" + std::to_string(start) + ".log"); }

    std::unique_ptr<PlayerProcess> start(int start, const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> environment{"HOME=" + root_.string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
                                             "TOVARIN_INSTANCE_LOG_PATH=" + logOf(start).string(),
                                             "TOVARIN_TELEMETRY_DISABLED=1", "TOVARIN_GPU_PIPELINE_CACHE=0",
                                             // No bus to autolaunch: libdbus would fork a helper from a
                                             // threaded process, which hangs under the address sanitizer.
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-session-bus").string(),
                                             "SSL_CERT_FILE=" + origin_->certs().caCert.string()};
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        return std::make_unique<PlayerProcess>(root_ / "tovarin-player", environment,
                                               root_ / ("output-" + std::to_string(start) + ".txt"));
    }

    // Waits for a log line holding `text`; the first start builds every pipeline on the software
    // rasteriser, which on a loaded machine has taken over a minute.
    bool waitForLine(PlayerProcess& player, int start, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fileText(logOf(start)).find(text) != std::string::npos) return true;
            if (!player.running()) return fileText(logOf(start)).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The player's delivery state root: the one folder under its state home holding "download".
    fs::path stateRoot() const {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root_ / "state", error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (error) break;
            if (it->is_directory() && it->path().filename() == "game_host") return it->path();
        }
        return {};
    }

    fs::path objectPath(const std::string& digest) const {
        return stateRoot() / "files" / digest.substr(0, 2) / digest.substr(2);
    }

    std::vector<AccessLine> requestsFor(const std::string& digest) const {
        std::vector<AccessLine> lines;
        for (const AccessLine& line : origin_->accessLog())
            if (line.uri == "/cas/sha256/" + digest) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<DeliveryOrigin> origin_;
    fs::path root_;
};

TEST_F(OtaPlayer, InstallsResumesPlaysUpdatesAndUninstallsAGameAndRefusesBadChannels) {
    const PublishedRelease one = origin_->publish(deliveredGame("1.0.0", 2'000'000, 'x'), "1.0.0", 1);
    origin_->publishChannel({one}, 10, ota_testing::secondsNow() + 3600);
    std::string big;
    for (const auto& [digest, bytes] : one.objects)
        if (big.empty() || bytes.size() > one.objects.at(big).size()) big = digest;
    const std::uint64_t bigSize = one.objects.at(big).size();
    // The launcher's and game's lines and the player's warnings.
    const auto dump = [&](int start) {
        std::istringstream lines(fileText(logOf(start)));
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.find("ota") != std::string::npos || line.find("warn") != std::string::npos ||
                line.find("error") != std::string::npos)
                kept += line.substr(line.find("message: ") == std::string::npos ? 0 : line.find("message: ") + 9, 300) + "\n";
        return kept;
    };

    // 1. The offer with its download size; the install is cut at half of its largest object.
    std::uint64_t partial = 0;
    {
        auto player = start(1);
        const std::string offer = "ota: channel live " + std::string(kGame) + "@1.0.0 size=" +
                                  std::to_string(one.totalBytes) + " download=all";
        ASSERT_TRUE(waitForLine(*player, 1, offer)) << dump(1);
        ASSERT_TRUE(waitForLine(*player, 1, "ota: install " + std::string(kGame) + "@1.0.0 accepted")) << dump(1);
        ASSERT_TRUE(ota_testing::waitUntil([&] {
            std::error_code error;
            const fs::path part = stateRoot() / "download" / (big + ".part");
            return !stateRoot().empty() && fs::file_size(part, error) >= bigSize / 2 && !error;
        })) << dump(1);
        player->kill();
        partial = fs::file_size(stateRoot() / "download" / (big + ".part"));
        ASSERT_GT(partial, 0u);
        ASSERT_LT(partial, bigSize);
        EXPECT_EQ(fileText(logOf(1)).find("ota-game: played"), std::string::npos);
        // nginx logs the cut transfer once it notices the dead peer.
        ASSERT_TRUE(ota_testing::waitUntil([&] { return !requestsFor(big).empty(); }));
    }

    // 2. The next start resumes from the partial file; the game is listed, launched and played.
    {
        auto player = start(2);
        ASSERT_TRUE(waitForLine(*player, 2, "ota-game: played 1.0.0 pixel 120,80,160,255")) << dump(2);
        const std::string log = fileText(logOf(2));
        EXPECT_NE(log.find("ota: installed comet-run " + std::string(kGame)), std::string::npos) << log;
        EXPECT_NE(log.find("ota: launch " + std::string(kGame) + " accepted"), std::string::npos) << log;
        EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    }
    const std::vector<AccessLine> bigRequests = requestsFor(big);
    ASSERT_EQ(bigRequests.size(), 2u);
    EXPECT_EQ(bigRequests[0].range, "");
    EXPECT_EQ(bigRequests[1].range, "bytes=" + std::to_string(partial) + "-");
    EXPECT_EQ(bigRequests[1].status, 206);
    EXPECT_EQ(bigRequests[1].bytes, bigSize - partial);
    // The only waste is what nginx had sent the killed player beyond its partial file: none when
    // the machine is idle, but what sat unread in the loopback socket buffers grows with load (six
    // 64 KiB reads have been seen), so it is recorded, and only a second fetch of the kept half is
    // refused.
    EXPECT_GE(bigRequests[0].bytes, partial);
    EXPECT_LT(bigRequests[0].bytes - partial, partial);
    RecordProperty("servedBeyondSize", std::to_string(bigRequests[0].bytes + bigRequests[1].bytes - bigSize));
    for (const auto& [digest, bytes] : one.objects) {
        if (digest == big) continue;
        EXPECT_EQ(requestsFor(digest).size(), 1u) << digest;
    }

    // 3. Release 2 with one byte of a new object tampered, beside a launcher release.
    const PublishedRelease two = origin_->publish(deliveredGame("2.0.0", 300'000, 'y'), "2.0.0", 2);
    const PublishedRelease launcher = publishLauncher("delivered", "2.0.0", 2);
    origin_->publishChannel({two, launcher}, 11, ota_testing::secondsNow() + 3600);
    std::uint64_t downloadBytes = 0;
    std::string tampered;
    for (const auto& [digest, bytes] : two.objects) {
        if (one.objects.contains(digest)) continue;
        downloadBytes += bytes.size();
        if (tampered.empty() || bytes.size() > two.objects.at(tampered).size()) tampered = digest;
    }
    const fs::path served = origin_->originRoot() / "cas" / "sha256" / tampered;
    const std::string original = fileText(served);
    std::string damaged = original;
    damaged[damaged.size() / 2] ^= 0x01;
    writeText(served, damaged);
    const fs::path indexPath = ota_delivery::otaInstalledIndexPath(stateRoot());
    const std::string indexBefore = fileText(indexPath);
    ASSERT_FALSE(indexBefore.empty());
    {
        auto player = start(3);
        const std::string offer = "ota: channel live " + std::string(kGame) + "@2.0.0 size=" +
                                  std::to_string(two.totalBytes) + " download=" + std::to_string(downloadBytes) +
                                  " update";
        ASSERT_TRUE(waitForLine(*player, 3, offer)) << dump(3);
        ASSERT_TRUE(waitForLine(*player, 3, "ota: state " + std::string(kGame) + " failed DIGEST_MISMATCH")) << dump(3);
        ASSERT_TRUE(waitForLine(*player, 3, "ota: launcher-update ready")) << dump(3);
        ASSERT_TRUE(waitForLine(*player, 3, "ota-game: played 1.0.0")) << dump(3);
        EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    }
    EXPECT_FALSE(fs::exists(objectPath(tampered)));
    EXPECT_FALSE(fs::exists(stateRoot() / "download" / (tampered + ".part")));
    EXPECT_FALSE(fs::exists(stateRoot() / "store" / "bundles" / two.identity));
    {
        const auto index = ota_delivery::loadOtaInstalledIndex(indexPath);
        ASSERT_TRUE(index && index->has_value());
        const ota_delivery::OtaInstalledGame* game = (*index)->find(kGame);
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(game->artifactIdentity, one.identity) << "the failed install changed the game's record";
        const ota_delivery::OtaInstalledGame* record = (*index)->find("tovarin-launcher");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->artifactIdentity, launcher.identity);
    }

    // 4. Repaired on the origin: the delivered launcher runs, installs release 2 and plays it.
    writeText(served, original);
    {
        auto player = start(4);
        ASSERT_TRUE(waitForLine(*player, 4, "ota: launcher delivered")) << dump(4);
        ASSERT_TRUE(waitForLine(*player, 4, "ota-game: played 2.0.0 pixel 120,80,160,255")) << dump(4);
        const std::string log = fileText(logOf(4));
        EXPECT_EQ(log.find("ota: launcher staged"), std::string::npos) << log;
        EXPECT_NE(log.find("ota: launcher-update up-to-date current=2.0.0"), std::string::npos) << log;
        EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    }
    const auto index = ota_delivery::loadOtaInstalledIndex(indexPath);
    ASSERT_TRUE(index && index->has_value());
    ASSERT_NE((*index)->find(kGame), nullptr);
    EXPECT_EQ((*index)->find(kGame)->artifactIdentity, two.identity);
    const std::string objectBytes = fileText(objectPath(tampered));
    EXPECT_EQ(objectBytes, original);

    // 5. Channels the player must not take: the launcher keeps the cached channel 11 and the index
    // keeps release 2. A rollback to release 1 under a higher counter is taken as a channel, but
    // never installed: release 2 plays on.
    const std::string indexAfter = fileText(indexPath);
    struct Refused {
        const char* what;
        std::vector<PublishedRelease> games;
        std::uint64_t counter;
        std::int64_t expiresIn;
        bool untrusted;
        const char* failure; // the refused live fetch, or nothing when the channel is taken
    };
    const Refused refused[] = {
        // The other key has the trusted key's id.
        {"untrusted key", {two}, 12, 3600, true,
         "Channel refresh failed | code=MANIFEST_REJECTED error=The Ed25519 signature does not match this message and key."},
        {"lower counter", {two}, 10, 3600, false,
         "Channel refresh failed | code=MANIFEST_REJECTED error=Manifest counter 10 is older than the accepted 11."},
        {"expired", {two}, 12, -60, false, "Channel refresh failed | code=MANIFEST_REJECTED error=Manifest has expired"},
        {"rollback", {one}, 12, 3600, false, nullptr},
    };
    int run = 5;
    for (const Refused& c : refused) {
        origin_->publishChannel(c.games, c.counter, ota_testing::secondsNow() + c.expiresIn,
                                c.untrusted ? &origin_->untrusted() : nullptr);
        auto player = start(run);
        if (c.failure) {
            ASSERT_TRUE(waitForLine(*player, run, c.failure)) << c.what << "\n" << dump(run);
            const std::string log = fileText(logOf(run));
            EXPECT_NE(log.find("ota: channel cached " + std::string(kGame) + "@2.0.0"), std::string::npos)
                << c.what << "\n" << dump(run);
            EXPECT_EQ(log.find("ota: channel live"), std::string::npos) << c.what << "\n" << dump(run);
        } else {
            ASSERT_TRUE(waitForLine(*player, run, "ota-game: played 2.0.0")) << c.what << "\n" << dump(run);
            EXPECT_EQ(fileText(logOf(run)).find("ota: install "), std::string::npos) << c.what << "\n" << dump(run);
        }
        EXPECT_TRUE(player->stop(std::chrono::seconds(30))) << c.what;
        if (c.failure) {
            EXPECT_EQ(fileText(indexPath), indexAfter) << c.what;
        } else {
            const auto kept = ota_delivery::loadOtaInstalledIndex(indexPath);
            ASSERT_TRUE(kept && kept->has_value());
            ASSERT_NE((*kept)->find(kGame), nullptr);
            EXPECT_EQ((*kept)->find(kGame)->artifactIdentity, two.identity) << c.what;
            EXPECT_EQ((*kept)->acceptedReleaseCounter(kGame), std::optional<std::uint64_t>(2)) << c.what;
        }
        ++run;
    }

    // 6. A launcher release that uninstalls: the space the player reported for the game (its
    // current and retained releases, which du measures on their bundles) is what uninstalling frees.
    const PublishedRelease uninstaller = publishLauncher("uninstall", "3.0.0", 3);
    origin_->publishChannel({two, uninstaller}, 13, ota_testing::secondsNow() + 3600);
    {
        auto player = start(run);
        ASSERT_TRUE(waitForLine(*player, run, "ota: launcher-update ready")) << dump(run);
        ASSERT_TRUE(waitForLine(*player, run, "ota-game: played 2.0.0")) << dump(run);
        EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
    }
    // The player's installer keeps its bundle trees under its own store root.
    const fs::path bundles = stateRoot() / "store" / "bundles";
    const std::vector<fs::path> releases{bundles / one.identity, bundles / two.identity};
    for (const fs::path& release : releases) ASSERT_TRUE(fs::is_directory(release)) << release;
    const std::string expected = std::to_string(ota_testing::duBytes(releases));
    const std::vector<fs::path> measured{bundles, stateRoot() / "files", stateRoot() / "download"};
    const std::uint64_t before = ota_testing::duBytes(measured);
    ++run;
    {
        auto player = start(run);
        ASSERT_TRUE(waitForLine(*player, run, "ota: launcher uninstall")) << dump(run);
        ASSERT_TRUE(waitForLine(*player, run, "ota: uninstall " + std::string(kGame) + " accepted")) << dump(run);
        ASSERT_TRUE(waitForLine(*player, run, "ota: installed comet-run |")) << dump(run);
        EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
        const std::string log = fileText(logOf(run));
        EXPECT_NE(log.find("ota: storage " + std::string(kGame) + "=" + expected + " "), std::string::npos)
            << expected << "\n" << dump(run);
    }
    for (const fs::path& release : releases) EXPECT_FALSE(fs::exists(release)) << release;
    EXPECT_EQ(std::to_string(before - ota_testing::duBytes(measured)), expected);
    const auto after = ota_delivery::loadOtaInstalledIndex(indexPath);
    ASSERT_TRUE(after && after->has_value());
    EXPECT_EQ((*after)->find(kGame), nullptr);
}

// A web game folder made into a release by the publishing tool, served by nginx, and a player
// without a product identity that trusts the key the tool printed for it: installed and played.
TEST_F(OtaPlayer, PlaysAGamePublishedFromAWebFolderWithTheKeyTheToolPrints) {
    fs::remove(root_ / "product-identity.json");
    const fs::path folder = origin_->root() / "web-game";
    // The physics package as npm ships it, with the integrity the set-up checked it against.
    const fs::path typings = fs::path(TOVARIN_DEPS_DIR) / "jolt-physics-npm" / "dist" / "types.d.ts";
    ASSERT_TRUE(fs::exists(typings)) << typings;
    fs::create_directories(folder / "node_modules" / "jolt-physics" / "dist");
    fs::copy_file(typings, folder / "node_modules" / "jolt-physics" / "dist" / "types.d.ts");
    const std::string setup = fileText(fs::path(TOVARIN_SOURCE_DIR) / "tools" / "setup.sh");
    const std::string integrityKey = "JOLT_NPM_INTEGRITY=";
    ASSERT_NE(setup.find(integrityKey), std::string::npos);
    const std::size_t integrityAt = setup.find(integrityKey) + integrityKey.size();
    const std::string integrity = setup.substr(integrityAt, setup.find('\n', integrityAt) - integrityAt);
    // The example game of the bundle documentation, as a developer would publish it, here also
    // declaring the physics package.
    fs::copy(fs::path(TOVARIN_SOURCE_DIR) / "docs" / "example-game", folder, fs::copy_options::recursive);
    nlohmann::json descriptor = nlohmann::json::parse(fileText(folder / "tovarin-game.json"));
    descriptor["packages"] = nlohmann::json::array({{{"name", "jolt-physics"}, {"version", "1.1.0"},
                                                     {"integrity", integrity},
                                                     {"typings", "node_modules/jolt-physics/dist/types.d.ts"}}});
    writeText(folder / "tovarin-game.json", descriptor.dump());
    const net_testing::CommandResult published = net_testing::runCommand(
        {"python3", TOVARIN_PUBLISH_TOOL, folder.string(), "--site", origin_->originRoot().string(), "--key", (origin_->root() / "dev.pem").string(),
         "--base-url", origin_->baseUrl()});
    ASSERT_EQ(published.exitCode, 0) << published.output;
    std::vector<std::string> environment;
    std::istringstream lines(published.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("TOVARIN_GAMES_")) environment.push_back(line);
    ASSERT_EQ(environment.size(), 2u) << published.output;

    auto player = start(1, environment);
    ASSERT_TRUE(waitForLine(*player, 1, "ota-game: published pixel 40,80,160,255")) << fileText(logOf(1));
    EXPECT_NE(fileText(logOf(1)).find("ota: launch web-game accepted"), std::string::npos);
    EXPECT_TRUE(player->stop(std::chrono::seconds(30)));
}

} // namespace
} // namespace tovarin::player_core::test
