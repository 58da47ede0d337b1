/*
 * Runs the Python outer launcher against a seed runtime and a published release 2, then checks the
 * order of boots and the final boot state. The entry scripts hand over to the boot probe, which
 * runs the updater and applies a ready update. The launcher's output is one JSON object per line,
 * and the probe's own JSON sits inside it as text under "output", so that part is parsed a second
 * time.
 */
#include "NativeUpdaterFixture.h"

#include <sstream>

namespace tovarin::native_testing {
namespace {

namespace fs = std::filesystem;
using ota_testing::readFile;

std::string identityText(std::uint64_t releaseCounter) {
    return nlohmann::json{{"schemaVersion", 1},
                          {"platform", "linux-x86_64"},
                          {"releaseCounter", releaseCounter},
                          {"version", std::to_string(releaseCounter) + ".0.0"},
                          {"trustsKeyIds", {"native-a", "native-b"}}}
        .dump();
}

// `$0` makes the root the directory the script lies in, so the same text works in the seed and in
// a slot. With `exec` the probe replaces the shell, and its exit status becomes the entry's.
std::string probeEntry() {
    return "#!/bin/sh\nexec '" + std::string(NATIVE_BOOT_PROBE) + "' --root \"$(dirname \"$0\")\"\n";
}

std::vector<nlohmann::json> lines(const std::string& output) {
    std::vector<nlohmann::json> out;
    std::istringstream in(output);
    // A line that is not JSON makes the parse throw, so stray output fails the test.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

class OuterLauncher : public NativeUpdaterFixture {
public:
    // The seed runtime: the probe with release 1's identity.
    fs::path seed() {
        const fs::path dir = dir_->path() / "seed";
        fs::create_directories(dir);
        ota_testing::writeFile(dir / "native-release-identity.json", identityText(1));
        ota_testing::writeFile(dir / "entry-v1", probeEntry());
        fs::permissions(dir / "entry-v1", fs::perms(0755));
        return dir / "entry-v1";
    }
    std::vector<nlohmann::json> launch(const fs::path& seedEntry) {
        const std::string keys = "native-a:" + a_->publicHex() + ",native-b:" + b_->publicHex();
        // The limit of 4 is above the two and three boots expected below, so a launcher that kept
        // restarting would show as extra lines. SSL_CERT_FILE points OpenSSL at the test
        // certificate authority.
        auto result = net_testing::runCommand(
            {"python3", (fs::path(OTA_TEST_PEERS_DIR) / "outer_launcher.py").string(), "--state", root_.string(),
             "--seed", seedEntry.string(), "--boots", "4"},
            {{"TOVARIN_PROBE_CDN", origin_->baseUrl()},
             {"TOVARIN_NATIVE_TRUST_KEYS", keys},
             {"TOVARIN_PROBE_APPLY", "1"},
             {"SSL_CERT_FILE", certs_->caCert.string()}});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return lines(result.output);
    }
    nlohmann::json bootState() { return nlohmann::json::parse(readFile(root_ / "boot-v1.json")); }
};

// The seed stages release 2 and applies it; the launcher boots the slot, which reports healthy and
// becomes the active slot, and finds nothing newer.
TEST_F(OuterLauncher, BootsTheAppliedReleaseWhichBecomesHealthy) {
    // The identity file inside the release says counter 2, so the probe booted from the slot finds
    // the feed's release no newer than itself.
    const PublishedRelease two = origin_->publishRelease(
        2, "2.0.0", {{"entry-v1", probeEntry(), 0755}, {"native-release-identity.json", identityText(2), 0644}}, *a_,
        {"native-a", "native-b"});
    origin_->publishFeed(5, 1, two.entry, {}, {a_, b_});
    const auto boots = launch(seed());
    ASSERT_EQ(boots.size(), 2u);
    EXPECT_EQ(boots[0]["slot"], "seed");
    EXPECT_EQ(nlohmann::json::parse(boots[0]["output"].get<std::string>())["state"], "ready");
    EXPECT_TRUE(boots[0]["restart"]);
    EXPECT_EQ(boots[1]["slot"], two.slot);
    EXPECT_TRUE(boots[1]["trial"]);
    EXPECT_TRUE(boots[1]["healthy"]);
    EXPECT_EQ(nlohmann::json::parse(boots[1]["output"].get<std::string>())["state"], "upToDate");
    EXPECT_EQ(bootState()["active"], two.slot);
    EXPECT_EQ(bootState()["rejected"], nlohmann::json::array());
}

// A release whose entry never reports healthy is rolled back and rejected; the seed then refuses to
// stage it again.
TEST_F(OuterLauncher, RollsBackABootThatNeverBecomesHealthy) {
    // This entry exits without writing any boot record, so the launcher has no healthy milestone
    // to find.
    const PublishedRelease two =
        origin_->publishRelease(2, "2.0.0", {{"entry-v1", "#!/bin/sh\nexit 3\n", 0755}}, *a_, {"native-a", "native-b"});
    origin_->publishFeed(5, 1, two.entry, {}, {a_, b_});
    const auto boots = launch(seed());
    // The three boots are the seed that applies release 2, the slot that fails, and the seed
    // again.
    ASSERT_EQ(boots.size(), 3u);
    EXPECT_EQ(boots[1]["slot"], two.slot);
    EXPECT_FALSE(boots[1]["healthy"]);
    EXPECT_EQ(boots[2]["slot"], "seed");
    const nlohmann::json last = nlohmann::json::parse(boots[2]["output"].get<std::string>());
    EXPECT_EQ(last["state"], "failed");
    // The feed still offers release 2, so the updater ends with this error instead of staging a
    // slot that was rejected.
    EXPECT_EQ(last["error"], static_cast<unsigned>(ota_delivery::NativeUpdateError::Rejected));
    EXPECT_FALSE(boots[2]["restart"]);
    EXPECT_EQ(bootState()["rejected"], nlohmann::json::array({two.slot}));
    // No slot is active after the rollback, which is how the state looks while the seed runs.
    EXPECT_TRUE(bootState()["active"].is_null());
}

} // namespace
} // namespace tovarin::native_testing
