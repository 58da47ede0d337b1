/*
 * Runs a real BundleFetcher against a local HTTPS origin and compares what it reports with what
 * lies on disk. A test signs and publishes releases and a channel through the origin, starts a
 * fetcher, triggers a refresh, install or uninstall, waits for the work to end, then checks
 * states, messages, the installed index and the bundle and object files. The state directory
 * belongs to the origin and outlives each fetcher, so a second fetcher in the same test stands for
 * a restart of the player. Waiting rests on two counters fed by the fetcher's callbacks, which
 * must be read before the work is requested. Full-disk tests run in a forked child with its own
 * tmpfs, where the exit status tells which check failed.
 */
#include "BundleFetcherTestSupport.h"

#include "tovarin/ota_delivery/OtaBundleLease.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"
#include "tovarin/ota_delivery/OtaPendingDownloads.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/testing/TestPeers.h"

#include "tovarin/ota_delivery/OtaFileStream.h"

#include <gtest/gtest.h>
#include <csignal>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using ota_testing::DeliveryOrigin;
using ota_testing::PublishedRelease;
using ota_testing::gameBundle;
using ota_testing::readFile;
using ota_testing::secondsNow;
using ota_testing::stateOf;
using ota_testing::waitUntil;

// The id that releases built from gameBundle are offered under. The uninstall marker's file name
// is built from it too, so the tests look for "uninstall-demo-profile3.pending".
constexpr const char* kGame = "demo-profile3";

// An exit status set apart from the numbered checks: callers turn it into a skip. A `work`
// function must not return 77 for a failed check, or the failure would show up as a skipped test.
constexpr int kNoSmallFileSystem = 77;

// Runs `work` in a child that has `directory` on a tmpfs of `size` in a mount namespace of its
// own; the child's exit status, kNoSmallFileSystem when it could not mount one.
int inSmallFileSystem(const fs::path& directory, const std::string& size, const std::function<int()>& work) {
    // The mount needs an existing directory to sit on. It is made before the fork, so after the
    // child has gone the parent sees this plain directory again, without what the child wrote to
    // the tmpfs.
    fs::create_directories(directory);
    const pid_t child = fork();
    if (child < 0) return -1;
    // The child must never return into the test runner, so both ways out are _exit, which also
    // skips exit handlers and static destructors inherited from the parent. Assertions made here
    // would not reach the parent; the exit status is the one result it reads, and it keeps only
    // the low 8 bits.
    if (child == 0) {
        // The order matters: first a mount namespace of its own, then every mount in it turned
        // private, then the tmpfs. Without the MS_PRIVATE step a shared root mount would pass the
        // tmpfs on to the parent's namespace. The mount disappears with the last process in the
        // namespace, so nothing has to unmount it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", directory.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            ::_exit(kNoSmallFileSystem);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    // A child ended by a signal maps to 200 plus the signal number, clear of the numbered checks:
    // SIGKILL gives 209 and SIGSEGV 211. A failed fork or wait gives -1, so neither can pass for
    // the 0 of success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Counts the blocks open to an unprivileged writer, in units of f_frsize: 20 blocks of 4,096 bytes
// give 81,920. A failed statvfs reads as 0 as well.
std::uint64_t freeBytes(const fs::path& directory) {
    struct statvfs facts {};
    if (::statvfs(directory.c_str(), &facts) != 0) return 0;
    return static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
}

// Leaves the tmpfs at `directory` without a free byte: shrinks it to what it holds, then writes
// a filler into what is left. False when space remains.
bool fillFileSystem(const fs::path& directory) {
    struct statvfs facts {};
    if (::statvfs(directory.c_str(), &facts) != 0) return false;
    // Works out what is in use so that the remount can set the limit 65,536 bytes above it: with
    // 400 KiB used, the tmpfs shrinks to 464 KiB and the filler has 64 KiB to write instead of
    // most of the 80m. The remount's result is ignored, since without it the loop below merely
    // writes more before the space runs out.
    const std::uint64_t used = static_cast<std::uint64_t>(facts.f_blocks - facts.f_bfree) * facts.f_frsize;
    (void)::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT, ("size=" + std::to_string(used + 65'536)).c_str());
    // The name is relied on elsewhere: tests that need room again delete "filler" from this
    // directory.
    std::ofstream filler(directory / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Each block is flushed at once, because a buffered write would succeed in memory and the full
    // disk would show up late. The loop ends at the first write or flush that fails.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
    return freeBytes(directory) == 0;
}

// Fixture with a fresh origin, and so a fresh state directory, for each test. It offers two ways
// to wait: refresh() for a completed turn and installAndWait() for the end of an install attempt.
// Both work only with fetchers made by start(), which connects the counters. Tests that call
// makeBundleFetcher themselves have to poll the install state instead.
class Fetcher : public ::testing::Test {
protected:
    // The origin is built here and not in a constructor because rate() is virtual: by now the
    // derived fixture is complete, so its override is the one called. When the origin cannot run,
    // the test is skipped with the reason the origin gives.
    void SetUp() override {
        origin_ = std::make_unique<DeliveryOrigin>(rate());
        if (!origin_->ok()) TOVARIN_SKIP_WITHOUT_PEER() << "nginx, openssl or the test CA is not available: " << origin_->problem();
    }
    // Transfer rate handed to the origin. SlowFetcher and TricklingMirror override it to keep a
    // download running long enough to act on.
    virtual std::string rate() const { return ""; }

    // Wraps the caller's report handler instead of replacing it; the lambda copies the old handler
    // into `chained` before the assignment overwrites it. Both handlers capture `this`, so a
    // fetcher made here must not outlive the fixture.
    std::shared_ptr<BundleFetcher> start(BundleFetcherOptions options) {
        // An attempt's report comes after its pending record is gone, where its state reads
        // installed or failed a little earlier.
        options.installReportHandler = [this, chained = options.installReportHandler](const OtaInstallReport& report) {
            // The caller's handler runs before the count goes up, so a test woken by reports_ can
            // rely on that handler having finished. Reports with outcome 0 are passed on but do
            // not count as the end of an attempt.
            if (chained) chained(report);
            if (report.outcome != 0) ++reports_;
        };
        auto fetcher = makeBundleFetcher(std::move(options));
        // Counts completed turns whatever they achieved; refresh() and the uninstall checks wait
        // for this number to grow.
        fetcher->setCompletionHandler([this] { ++turns_; });
        return fetcher;
    }
    std::shared_ptr<BundleFetcher> start() { return start(origin_->options()); }

    // A started fetcher with a 1 MiB art budget, refreshed onto a channel offering one game whose
    // card shows `poster` and `hero`, both announced at 8x6.
    std::shared_ptr<BundleFetcher> startWithPosterAndHero(const std::string& poster, const std::string& hero) {
        // The origin serves art by content: the file name is the SHA-256 of the bytes, the same
        // digest the card's reference carries. The bytes must be in place before the channel is
        // published, since a fetcher may ask for them as soon as it has read the card.
        for (const std::string* art : {&poster, &hero})
            ota_testing::writeFile(origin_->originRoot() / "cas" / "sha256" / net_testing::sha256Hex(*art), *art);
        PublishedRelease release = origin_->publish(gameBundle(1'000), "1.0.0", 1);
        // The announced 8x6 is written without looking at the images, which lets a test pass art
        // of another size and watch it being refused.
        release.card = ota_testing::cardWithCover(
            {{"poster", ota_testing::artReference(poster, 8, 6)}, {"hero", ota_testing::artReference(hero, 8, 6)}});
        origin_->publishChannel({release}, 10, secondsNow() + 3600);
        BundleFetcherOptions options = origin_->options();
        options.cardArtCacheBudgetBytes = 1 << 20;
        auto fetcher = start(options);
        refresh(*fetcher);
        return fetcher;
    }
    // Looks at the first offer only, which suits channels with a single game. Art is matched by
    // digest, and the answer is false when there is no offer, no card, or no entry for these
    // bytes.
    static bool cardArtReady(const BundleFetcher& fetcher, const std::string& bytes) {
        auto offers = fetcher.channelOffers();
        if (offers.empty() || !offers[0].card) return false;
        for (const OtaArtRef& art : offers[0].card->art)
            if (art.sha256 == net_testing::sha256Hex(bytes)) return art.ready;
        return false;
    }

    // One refresh turn, whatever its outcome.
    void refresh(BundleFetcher& fetcher) {
        // Read before the request, so a turn that completes at once is still seen as progress. The
        // test is "greater than" and not "one more", because further turns may end before the poll
        // looks.
        const int before = turns_;
        fetcher.refreshChannel();
        // A failed ASSERT leaves this helper and not the test that called it, so a test goes on to
        // its own checks after a refresh that did not end.
        ASSERT_TRUE(waitUntil([&] { return turns_ > before; }));
    }

    // Takes the report count before asking for the install. With the count taken afterwards, a
    // quick attempt could already have reported, and the wait would look for a second report that
    // never comes.
    std::optional<OtaInstallState> installAndWait(BundleFetcher& fetcher, const std::string& gameId = kGame) {
        const int reportsBefore = reports_;
        fetcher.requestInstall(gameId);
        return installAndWaitForEnd(fetcher, gameId, reportsBefore);
    }
    // Until the attempt after `reportsBefore` reports have been sent has ended.
    std::optional<OtaInstallState> installAndWaitForEnd(BundleFetcher& fetcher, const std::string& gameId = kGame,
                                                        int reportsBefore = 0) {
        // Phase 4 is installed and 5 is failed. The phase alone is not enough: a game that was
        // installed or refused earlier still shows its old 4 or 5 when the next attempt is
        // requested, so the wait also needs a new report and no active download.
        waitUntil([&] {
            auto state = stateOf(fetcher, gameId);
            return state && (state->phase == 4 || state->phase == 5) && !fetcher.hasActiveDownloads() &&
                   reports_ > reportsBefore;
        });
        // The state is read whether or not the wait succeeded. A timeout therefore shows up as an
        // unexpected phase or an empty optional, which callers check.
        return stateOf(fetcher, gameId);
    }

    // Reads the index from disk and not from the fetcher, so it shows what a restart would find.
    // Both layers of the loader's result must hold a value; otherwise the expectation fails and an
    // empty index is returned, so that callers can still use find() without dereferencing nothing.
    OtaInstalledIndex indexOnDisk() {
        auto loaded = loadOtaInstalledIndex(otaInstalledIndexPath(origin_->stateRoot()));
        EXPECT_TRUE(loaded && loaded->has_value());
        return loaded && loaded->has_value() ? **loaded : OtaInstalledIndex{};
    }

    // Bundle trees are named by artifact identity, not by game id, so two releases of one game
    // have separate trees and a test can check each on its own.
    fs::path bundlePath(const std::string& identity) { return origin_->stateRoot() / "bundles" / identity; }
    // The store spreads objects over directories named by the first two characters of the digest:
    // "ab12..." lies at files/ab/12....
    fs::path objectPath(const std::string& digest) {
        return origin_->stateRoot() / "files" / digest.substr(0, 2) / digest.substr(2);
    }

    std::unique_ptr<DeliveryOrigin> origin_;
    // Atomic because the fetcher's callbacks may raise the counters on another thread while the
    // test polls them.
    std::atomic<int> turns_{0};
    std::atomic<int> reports_{0};
};

// Follows one game through its whole life: offered, installed, measured, removed. The sizes the
// fetcher reports are compared with a separate measurement of the same directories, before and
// after the uninstall.
TEST_F(Fetcher, InstallsAnOfferedGameAndUninstallFreesWhatStorageUsageReported) {
    const PublishedRelease release = origin_->publish(gameBundle(300'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    auto fetcher = start();
    // The state directory is new, so there is no cached channel to start from and the source is
    // None until the first refresh.
    EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::None);
    refresh(*fetcher);
    ASSERT_EQ(fetcher->channelSource(), OtaChannelSource::Live);
    auto offers = fetcher->channelOffers();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].gameId, kGame);
    EXPECT_EQ(offers[0].sizeBytes, release.totalBytes);
    EXPECT_TRUE(offers[0].installable);
    EXPECT_FALSE(offers[0].updateAvailable);

    auto state = installAndWait(*fetcher);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->phase, 4) << state->message;
    EXPECT_EQ(state->bytesDone, release.totalBytes);
    EXPECT_EQ(fetcher->installedGameIds(), std::vector<std::string>{kGame});
    const OtaInstalledIndex index = indexOnDisk();
    ASSERT_NE(index.find(kGame), nullptr);
    EXPECT_EQ(index.find(kGame)->artifactIdentity, release.identity);
    EXPECT_TRUE(fs::is_directory(bundlePath(release.identity)));
    for (const auto& [digest, bytes] : release.objects) {
        EXPECT_EQ(readFile(objectPath(digest)), bytes);
        // Stored objects must have no owner write permission, so that ordinary writes cannot
        // change content that is addressed by its digest.
        EXPECT_EQ(fs::status(objectPath(digest)).permissions() & fs::perms::owner_write, fs::perms::none);
    }
    // Accepts either outcome of a finished download: no pending file at all, or one with an empty
    // list. The load is reached only when the file exists.
    EXPECT_FALSE(fs::exists(origin_->stateRoot() / "downloads.json") &&
                 !OtaPendingDownloads::load(origin_->stateRoot() / "downloads.json")->downloads.empty());

    const fs::path root = origin_->stateRoot();
    // The three directories that the reported total covers. The same list is measured again after
    // the uninstall, when the bundle path no longer exists.
    const std::vector<fs::path> measured{bundlePath(release.identity), root / "files", root / "download"};
    const OtaStorageUsage usage = fetcher->storageUsage();
    ASSERT_EQ(usage.games.size(), 1u);
    EXPECT_EQ(usage.games[0].onDiskBytes, ota_testing::duBytes({bundlePath(release.identity)}));
    EXPECT_EQ(usage.totalBytes, ota_testing::duBytes(measured));

    const int turnsBefore = turns_;
    EXPECT_EQ(fetcher->requestUninstall(kGame), 0);
    ASSERT_TRUE(waitUntil([&] { return turns_ > turnsBefore; }));
    EXPECT_TRUE(fetcher->installedGameIds().empty());
    EXPECT_FALSE(fs::exists(bundlePath(release.identity)));
    const std::uint64_t after = ota_testing::duBytes(measured);
    // The drop in the total must equal the figure given for the game beforehand. That holds only
    // if the figure covers everything the uninstall removes from these directories: if the game
    // was reported at 320 KiB, the total has to shrink by exactly 320 KiB.
    EXPECT_EQ(usage.totalBytes - after, usage.games[0].onDiskBytes);
    EXPECT_EQ(fetcher->storageUsage().totalBytes, after);
    EXPECT_EQ(indexOnDisk().find(kGame), nullptr);
    // A second request finds nothing to remove and answers 3, where an accepted request answers 0.
    EXPECT_EQ(fetcher->requestUninstall(kGame), 3);
}

// What stops an install before any game file arrives, or while the files are placed, is named.
TEST_F(Fetcher, AReleaseThatCannotBeInstalledSaysWhy) {
    // One way to spoil a release, with the error code and exact text the user should see. `kind`
    // selects the branch in the loop that alters the manifest or the channel entry.
    struct Case {
        const char* what;
        enum { Oversized, SizeDiffers, LongPath } kind;
        OtaInstallErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        {"manifest over the cap", Case::Oversized, OtaInstallErrorCode::ManifestRejected,
         "The release manifest is larger than the 64 MiB this player accepts."},
        {"offered size differs", Case::SizeDiffers, OtaInstallErrorCode::ManifestRejected,
         "The release manifest does not match what the channel offers."},
        {"path too long for the disk", Case::LongPath, OtaInstallErrorCode::InstallationFailed,
         "A file path in this game is too long for this device's file system."},
    };
    for (const Case& c : cases) {
        std::error_code error;
        // Each case starts without state, so nothing that an earlier case recorded can be the
        // reason for a refusal. The release is published again as well, because the earlier case
        // may have damaged the manifest file.
        fs::remove_all(origin_->stateRoot(), error);
        PublishedRelease release = origin_->publish(gameBundle(1'000), "1.0.0", 1);
        const fs::path manifest = origin_->originRoot() / release.manifestPath;
        if (c.kind == Case::Oversized) {
            // Sparse: the server announces the length, nothing of it is read.
            fs::resize_file(manifest, kMaxSignedDocumentBytes + 1);
        } else if (c.kind == Case::SizeDiffers) {
            // The manifest was already written by publish(), so this changes only what the channel
            // will say: if the manifest states N bytes, the channel offers N + 1.
            release.totalBytes += 1;
        } else {
            const auto& [digest, bytes] = *release.objects.begin();
            nlohmann::json files = nlohmann::json::array();
            // The last path component is 300 characters plus ".bin", 304 in all, beyond the 255
            // bytes that common Linux file systems allow for one name. The object itself is real
            // and downloads normally, so the failure comes when the file is placed.
            files.push_back({{"path", "assets/" + std::string(300, 'n') + ".bin"},
                             {"bytes", bytes.size()},
                             {"sha256", digest},
                             {"mime", ""}});
            const nlohmann::json payload = {{"schemaVersion", 1},        {"kind", "game-release"},
                                            {"expiresAt", secondsNow() + 86'400}, {"gameId", kGame},
                                            {"version", "1.0.0"},        {"releaseCounter", 1},
                                            {"artifactIdentity", release.identity}, {"minContract", 13},
                                            {"files", files},            {"totalBytes", bytes.size()}};
            // The altered manifest is signed again with the origin's own key. With the old
            // signature it would be refused as a document, long before the path mattered.
            ota_testing::writeFile(manifest, origin_->signer().envelope(payload.dump()));
            // Keeps the channel entry in step with the rewritten manifest. Otherwise this case
            // would stop at the size check of the case before it and never reach the long path.
            release.totalBytes = bytes.size();
        }
        origin_->publishChannel({release}, 10, secondsNow() + 3600);
        auto fetcher = start();
        auto state = installAndWait(*fetcher);
        ASSERT_TRUE(state) << c.what;
        EXPECT_EQ(state->phase, 5) << c.what;
        EXPECT_EQ(state->errorCode, c.code) << c.what << ": " << state->message;
        EXPECT_EQ(state->message, c.message) << c.what;
        EXPECT_TRUE(fetcher->installedGameIds().empty()) << c.what;
        // Stops the fetcher's work before the next case deletes the state directory under it.
        fetcher->shutdown();
    }
}

// Uninstalling is what frees space, so it works on a full disk: the game's files go first, then
// the removal is recorded. A game whose files cannot go (another process plays it) stays, and its
// state says why.
TEST_F(Fetcher, UninstallsOnAFullDiskOrSaysWhyNot) {
    const PublishedRelease release = origin_->publish(gameBundle(300'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    const fs::path root = origin_->stateRoot();
    // The marker is a file that says a removal is under way. It must be gone when the request has
    // fully ended, and present when the removal still has to be finished by a later start.
    const fs::path marker = root / "ota" / (std::string("uninstall-") + kGame + ".pending");
    for (const bool played : {false, true}) {
        std::error_code error;
        fs::remove_all(root, error);
        // Everything that touches the state directory happens inside the child, because the tmpfs
        // is visible only there. Each check returns its own number.
        const int status = inSmallFileSystem(root, "80m", [&] {
            auto fetcher = makeBundleFetcher(origin_->options());
            fetcher->requestInstall(kGame);
            if (!waitUntil([&] {
                    auto state = stateOf(*fetcher, kGame);
                    return state && state->phase == 4 && !fetcher->hasActiveDownloads();
                }))
                return 1;
            // The lease marks the bundle as being played. Held here until the lambda returns, it
            // keeps the uninstall from taking the files that would have freed space.
            auto lease = played ? OtaBundleLease::take(root, release.identity) : nullptr;
            if (played && !lease) return 2;
            if (!fillFileSystem(root)) return 3;
            // 0 means that the request was accepted, not that the game is gone; the outcome
            // appears later, in the state or in the installed list.
            if (fetcher->requestUninstall(kGame) != 0) return 4;
            if (played) {
                if (!waitUntil([&] {
                        auto state = stateOf(*fetcher, kGame);
                        return state && state->phase == 5;
                    }))
                    return 10;
                const auto state = stateOf(*fetcher, kGame);
                // The lease is what keeps the files in place, but the reported error is the lack
                // of space: with nothing freed, the removal cannot be recorded. The checks after
                // this one make sure that nothing was half done: the game is still listed, its
                // files are there and no marker stays behind.
                if (state->errorCode != OtaInstallErrorCode::InsufficientSpace) return 11;
                if (state->message != "This device is too full to record the removal of the game. Free some space, "
                                      "then uninstall it again.")
                    return 12;
                if (fetcher->installedGameIds() != std::vector<std::string>{kGame}) return 13;
                if (!fs::exists(bundlePath(release.identity) / "game.json")) return 14;
                return fs::exists(marker) ? 15 : 0;
            }
            // The marker goes last, once the removal is recorded and swept.
            if (!waitUntil([&] { return fetcher->installedGameIds().empty() && !fs::exists(marker); })) return 20;
            if (fs::exists(bundlePath(release.identity))) return 21;
            for (const auto& [digest, bytes] : release.objects)
                if (fs::exists(objectPath(digest))) return 22;
            auto loaded = loadOtaInstalledIndex(otaInstalledIndexPath(root));
            if (!loaded || !loaded->has_value() || (*loaded)->find(kGame) != nullptr) return 23;
            if (!(*loaded)->orphanedIdentities.empty()) return 24;
            // The filler is still in place and nothing was free before the request, so more than
            // 300,000 free bytes can only have come from the game's own files.
            return freeBytes(root) > 300'000 ? 0 : 25;
        });
        if (status == kNoSmallFileSystem) TOVARIN_SKIP_WITHOUT_PEER() << "no private mount namespace for a small tmpfs";
        EXPECT_EQ(status, 0) << (played ? "played: " : "not played: ")
                             << "see the numbered checks of the child";
    }
}

// Killed after the files of a removal on a full disk went, or just before: the next start
// records the removal and nothing is left over.
TEST_F(Fetcher, ARemovalCutShortOnAFullDiskFinishesAtTheNextStart) {
    const PublishedRelease release = origin_->publish(gameBundle(300'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    const fs::path root = origin_->stateRoot();
    const fs::path marker = root / "ota" / (std::string("uninstall-") + kGame + ".pending");
    // The two steps at which the process is killed: once the marker is written, and once the files
    // are gone. From either one the next start has to reach the same end state.
    for (const char* point : {"removal-marked", "removal-space-freed"}) {
        std::error_code error;
        fs::remove_all(root, error);
        const int status = inSmallFileSystem(root, "80m", [&] {
            {
                auto fetcher = makeBundleFetcher(origin_->options());
                fetcher->requestInstall(kGame);
                if (!waitUntil([&] {
                        auto state = stateOf(*fetcher, kGame);
                        return state && state->phase == 4 && !fetcher->hasActiveDownloads();
                    }))
                    return 1;
            }
            if (!fillFileSystem(root)) return 2;
            // A second fork inside the child shares its mount namespace, so both see the same
            // tmpfs. The fetcher that did the install was destroyed at the end of the block above,
            // so it is no longer at work when the process is copied.
            const pid_t child = fork();
            if (child == 0) {
                BundleFetcherOptions options = origin_->options();
                // SIGKILL cannot be handled, so no destructor or cleanup runs and the disk stays
                // exactly as it was at that step.
                options.stepHook = [point](std::string_view name) {
                    if (name == point) ::kill(::getpid(), SIGKILL);
                };
                auto fetcher = makeBundleFetcher(std::move(options));
                fetcher->requestUninstall(kGame);
                // Leaves time for the hook to fire. If the step is never reached, the process
                // exits normally, WIFSIGNALED is false below, and the check returns 3.
                std::this_thread::sleep_for(std::chrono::seconds(20));
                ::_exit(3);
            }
            int killed = 0;
            if (child < 0 || ::waitpid(child, &killed, 0) != child || !WIFSIGNALED(killed)) return 3;
            // The marker has to survive the kill, as it is what tells the next start that a
            // removal was begun.
            if (!fs::exists(marker)) return 4;
            // Room again, as the removal itself would have made.
            fs::remove(root / "filler");
            // No uninstall is requested this time: the new fetcher has to find the marker and
            // finish the removal by itself.
            auto fetcher = makeBundleFetcher(origin_->options());
            if (!waitUntil([&] { return fetcher->installedGameIds().empty() && !fs::exists(marker); })) return 5;
            if (fs::exists(bundlePath(release.identity))) return 6;
            auto loaded = loadOtaInstalledIndex(otaInstalledIndexPath(root));
            if (!loaded || !loaded->has_value() || (*loaded)->find(kGame) != nullptr) return 7;
            return (*loaded)->orphanedIdentities.empty() ? 0 : 8;
        });
        if (status == kNoSmallFileSystem) TOVARIN_SKIP_WITHOUT_PEER() << "no private mount namespace for a small tmpfs";
        EXPECT_EQ(status, 0) << point << ": see the numbered checks of the child";
    }
}

// A full disk that the game's own files cannot relieve (something takes the room they free before
// the removal is recorded): the request still ends, saying so, and the session lists what is on
// disk; the next start records the removal.
TEST_F(Fetcher, AnUninstallWhoseFreedRoomIsTakenStillEndsAndTheListFollowsTheDisk) {
    const PublishedRelease release = origin_->publish(gameBundle(300'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    const fs::path root = origin_->stateRoot();
    const fs::path marker = root / "ota" / (std::string("uninstall-") + kGame + ".pending");
    const int status = inSmallFileSystem(root, "80m", [&] {
        auto options = origin_->options();
        // Runs between the moment the game's files are gone and the moment the removal is
        // recorded. It fills the freed room again at once, so the record still cannot be written.
        options.stepHook = [&](std::string_view name) {
            if (name != "removal-space-freed")
                return;
            std::ofstream taker(root / "taker", std::ios::binary);
            const std::string block(4096, 't');
            while (taker.write(block.data(), static_cast<std::streamsize>(block.size())) && taker.flush()) {
            }
        };
        auto fetcher = makeBundleFetcher(std::move(options));
        fetcher->requestInstall(kGame);
        if (!waitUntil([&] {
                auto state = stateOf(*fetcher, kGame);
                return state && state->phase == 4 && !fetcher->hasActiveDownloads();
            }))
            return 1;
        if (!fillFileSystem(root))
            return 2;
        // Taken before the request, to bound how long the fetcher may keep trying: the failure has
        // to be reported within 15 seconds.
        const auto asked = std::chrono::steady_clock::now();
        if (fetcher->requestUninstall(kGame) != 0)
            return 3;
        if (!waitUntil([&] {
                auto state = stateOf(*fetcher, kGame);
                return state && state->phase == 5;
            }))
            return 4;
        if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(15))
            return 5;
        const auto state = stateOf(*fetcher, kGame);
        if (state->message !=
            "The game's files were removed, but the device could not record it. The removal "
            "finishes when the player next starts.")
            return 6;
        // The index on disk could not be updated, yet the running fetcher must not list a game
        // whose files are gone. The marker checked below carries the unfinished part over to the
        // next start.
        if (!fetcher->installedGameIds().empty())
            return 7;
        if (fs::exists(bundlePath(release.identity)))
            return 8;
        if (!fs::exists(marker))
            return 9;
        // The first fetcher must be gone before room is made. If it were still running, it might
        // record the removal itself, and the test would not show that a new start does so.
        fetcher->shutdown();
        fetcher.reset();
        fs::remove(root / "taker");
        fs::remove(root / "filler");
        auto next = makeBundleFetcher(origin_->options());
        if (!waitUntil([&] { return next->installedGameIds().empty() && !fs::exists(marker); }))
            return 10;
        auto loaded = loadOtaInstalledIndex(otaInstalledIndexPath(root));
        if (!loaded || !loaded->has_value() || (*loaded)->find(kGame) != nullptr)
            return 11;
        return 0;
    });
    if (status == kNoSmallFileSystem)
        TOVARIN_SKIP_WITHOUT_PEER() << "no private mount namespace for a small tmpfs";
    EXPECT_EQ(status, 0) << "see the numbered checks of the child";
}

// A file that fills its file system is a want of space, not a generic write failure: the partial
// is discarded and the object is not adopted.
TEST_F(Fetcher, AnObjectThatFillsTheDiskIsOutOfSpace) {
    const PublishedRelease release = origin_->publish(gameBundle(300'000), "1.0.0", 1);
    std::string digest;
    // Picks the largest object, the one that surely does not fit. The empty check comes first
    // because at() would throw for a digest that is not in the map.
    for (const auto& [name, bytes] : release.objects)
        if (digest.empty() || bytes.size() > release.objects.at(digest).size()) digest = name;
    const fs::path root = origin_->stateRoot();
    // 64k is far less than the 300,000 bytes of the game, so the disk fills in the middle of the
    // transfer. The stream function is called directly here, without a fetcher, so its own error
    // value can be checked.
    const int status = inSmallFileSystem(root, "64k", [&] {
        OtaFileStreamRequest request;
        request.url = origin_->baseUrl() + "cas/sha256/" + digest;
        // Digest and size are the true ones, so a lack of room is the one thing that can stop this
        // transfer.
        request.sha256 = digest;
        request.size = release.objects.at(digest).size();
        request.partPath = root / "download" / (digest + ".part");
        auto transport = net_transport::makePlatformHttpTransport();
        const OtaContentStore store(root / "files", {}, false);
        auto streamed = streamOtaFile(*transport, request, store, {});
        if (streamed) return 1;
        // Passes the actual stream error out through the exit status as 10 plus its value, so a
        // wrong error can be told from the checks 1 to 3.
        if (streamed.error() != OtaFileStreamError::OutOfSpace) return 10 + static_cast<int>(streamed.error());
        if (store.contains(digest, request.size)) return 2;
        return fs::exists(request.partPath) ? 3 : 0;
    });
    if (status == kNoSmallFileSystem) TOVARIN_SKIP_WITHOUT_PEER() << "no private mount namespace for a small tmpfs";
    EXPECT_EQ(status, 0) << "1: adopted; 2: stored; 3: partial kept; 10+n: failed with stream error n";
}

// An install or an update that a full disk stops, at whichever of its writes, is a want of space,
// and the game's record and files stay as they were.
TEST_F(Fetcher, AnInstallOnAFullDiskIsAWantOfSpace) {
    const PublishedRelease first = origin_->publish(gameBundle(300'000), "1.0.0", 1);
    const PublishedRelease second = origin_->publish(gameBundle(400'000), "2.0.0", 2);
    const fs::path root = origin_->stateRoot();
    // The same full disk is tried for a first install and for an update. The update case first
    // installs release 1 while there is still room, then offers release 2.
    for (const bool update : {false, true}) {
        std::error_code error;
        fs::remove_all(root, error);
        origin_->publishChannel({first}, 10, secondsNow() + 3600);
        const int status = inSmallFileSystem(root, "80m", [&] {
            if (update) {
                auto fetcher = start();
                auto state = installAndWait(*fetcher);
                if (!state || state->phase != 4) return 1;
                fetcher->shutdown();
                // Published from inside the child, but into the origin's own directories and not
                // the tmpfs, so the server started by the parent can serve it.
                origin_->publishChannel({second}, 11, secondsNow() + 3600);
            }
            if (!fillFileSystem(root)) return 2;
            auto fetcher = start();
            auto state = installAndWait(*fetcher);
            if (!state) return 3;
            if (state->phase != 5 || state->errorCode != OtaInstallErrorCode::InsufficientSpace ||
                state->message !=
                    "This device has no space left to keep the list of games. Free some space, then try again.") {
                // Only a number leaves the child, so the state found is printed here to explain a
                // 4.
                std::fprintf(stderr, "phase %d, %s: %s\n", state->phase,
                             std::string(otaInstallErrorCodeName(state->errorCode)).c_str(),
                             state->message.c_str());
                return 4;
            }
            const std::vector<std::string> installed = fetcher->installedGameIds();
            // After a failed update the old release is still listed, while a failed first install
            // lists nothing.
            if (installed != (update ? std::vector<std::string>{kGame} : std::vector<std::string>{})) return 5;
            if (update && !fs::exists(bundlePath(first.identity) / "game.json")) return 6;
            return fs::exists(bundlePath(second.identity)) ? 7 : 0;
        });
        if (status == kNoSmallFileSystem) TOVARIN_SKIP_WITHOUT_PEER() << "no private mount namespace for a small tmpfs";
        EXPECT_EQ(status, 0) << (update ? "update: " : "install: ") << "see the numbered checks of the child";
    }
}

TEST_F(Fetcher, ATamperedObjectFailsWithTheDigestErrorAndChangesNothing) {
    const PublishedRelease first = origin_->publish(gameBundle(50'000), "1.0.0", 1);
    origin_->publishChannel({first}, 10, secondsNow() + 3600);
    auto fetcher = start();
    ASSERT_EQ(installAndWait(*fetcher)->phase, 4);

    const PublishedRelease second = origin_->publish(gameBundle(80'000, 'y'), "2.0.0", 2);
    origin_->publishChannel({second}, 11, secondsNow() + 3600);
    std::string tampered;
    // Looks for an object that only the second release has. Objects shared with the first are
    // already in the local store, so damage to the served copy might never be read.
    for (const auto& [digest, bytes] : second.objects) {
        if (!first.objects.contains(digest)) tampered = digest;
    }
    ASSERT_FALSE(tampered.empty());
    const fs::path served = origin_->originRoot() / "cas" / "sha256" / tampered;
    std::string bytes = readFile(served);
    // Flips one bit in the middle and leaves the length and the file name alone, so a size check
    // passes and only the digest can tell.
    bytes[bytes.size() / 2] ^= 0x01;
    ota_testing::writeFile(served, bytes);
    refresh(*fetcher);
    // Read after the refresh, because accepting a channel writes its counter into the index. Taken
    // any earlier, the snapshot would differ from the final index for that reason alone, even
    // though the failed install changed nothing.
    const std::string indexBefore = readFile(otaInstalledIndexPath(origin_->stateRoot()));

    auto state = installAndWait(*fetcher);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, 5);
    EXPECT_EQ(state->errorCode, OtaInstallErrorCode::DigestMismatch);
    EXPECT_EQ(state->message, "A downloaded file did not match the digest the manifest declares.");
    EXPECT_EQ(readFile(otaInstalledIndexPath(origin_->stateRoot())), indexBefore);
    EXPECT_FALSE(fs::exists(objectPath(tampered)));
    EXPECT_FALSE(fs::exists(origin_->stateRoot() / "download" / (tampered + ".part")));
    EXPECT_FALSE(fs::exists(bundlePath(second.identity)));
}

// Each case starts from release 2 installed under channel counter 20.
TEST_F(Fetcher, RefusesExpiredRolledBackAndUntrustedChannels) {
    const PublishedRelease one = origin_->publish(gameBundle(20'000), "1.0.0", 1);
    const PublishedRelease two = origin_->publish(gameBundle(30'000, 'z'), "2.0.0", 2);
    origin_->publishChannel({two}, 20, secondsNow() + 3600);
    auto fetcher = start();
    ASSERT_EQ(installAndWait(*fetcher)->phase, 4);

    // A channel to publish over the accepted one. `expiresIn` is relative to now, so a negative
    // value is already past, and `refreshAccepted` says whether the channel counter should move.
    struct Case {
        const char* what;
        std::vector<PublishedRelease> games;
        std::uint64_t counter;
        std::int64_t expiresIn;
        bool untrusted;
        bool refreshAccepted;
    };
    // The accepted counter starts at 20. Counter 21 has expired, 19 is lower, and 22 is signed by
    // the wrong key, so 20 stands after each of them. Counter 23 is a valid channel and is taken,
    // although it offers an older release. Each of the first three breaks a single rule, so no
    // other can account for the refusal.
    const Case cases[] = {
        {"expired", {two}, 21, -10, false, false},
        {"lower counter", {two}, 19, 3600, false, false},
        {"signed by an untrusted key", {two}, 22, 3600, true, false},
        {"release 1 under a higher counter", {one}, 23, 3600, false, true},
    };
    for (const Case& c : cases) {
        origin_->publishChannel(c.games, c.counter, secondsNow() + c.expiresIn, c.untrusted ? &origin_->untrusted() : nullptr);
        // Counters are kept per origin and channel, under the key "<base URL>|<channel>", so two
        // origins do not share a floor.
        const std::uint64_t before = indexOnDisk().channelCounter(origin_->baseUrl() + "|" + ota_testing::kChannel);
        refresh(*fetcher);
        const std::uint64_t after = indexOnDisk().channelCounter(origin_->baseUrl() + "|" + ota_testing::kChannel);
        EXPECT_EQ(after, c.refreshAccepted ? c.counter : before) << c.what;
        auto offers = fetcher->channelOffers();
        ASSERT_EQ(offers.size(), 1u) << c.what;
        // A refused channel leaves the earlier offer standing, release 2. Only the last case
        // replaces it, with release 1.
        EXPECT_EQ(offers[0].releaseCounter, c.refreshAccepted ? 1u : 2u) << c.what;
    }
    // The channel now offers release 1 below the game's release floor 2.
    auto state = installAndWait(*fetcher);
    // Channel and game have separate floors: the channel passed with counter 23, but release 1 is
    // below the installed release 2, so the install is refused and the record still says 2.
    EXPECT_EQ(state->phase, 5);
    EXPECT_EQ(state->errorCode, OtaInstallErrorCode::ManifestRejected);
    EXPECT_EQ(indexOnDisk().find(kGame)->releaseCounter, 2u);
}

// A channel of many games, each card as large as the reader allows, is taken live and from the cache.
TEST_F(Fetcher, TakesAChannelOfManyFullCardsLiveAndFromItsCache) {
    const PublishedRelease release = origin_->publish(gameBundle(1'000), "1.0.0", 1);
    const std::string poster = ota_testing::encodeWebP(8, 6, 1);
    const std::string hero = ota_testing::encodeWebP(8, 6, 2);
    nlohmann::json card = ota_testing::cardWithCover(
        {{"poster", ota_testing::artReference(poster, 8, 6)}, {"hero", ota_testing::artReference(hero, 8, 6)}});
    // Four-byte characters fill the description up to the card's byte limit of 8,256.
    card["description"] = "x";
    // The card's size without its description: the dump minus the one byte of the "x". Each
    // character added next takes four bytes, as dump() writes UTF-8 unescaped by default. With a
    // base of 300 that gives (8,256 - 300) / 4 = 1,989 characters, or 7,956 bytes, and the card
    // comes to exactly 8,256. The count is also capped at 2,000 characters.
    const std::size_t base = card.dump().size() - 1;
    std::string description;
    for (std::size_t i = 0; i < std::min<std::size_t>((8'256 - base) / 4, 2'000); ++i) description += "\xF0\x9F\x8E\xAE";
    card["description"] = description;
    ASSERT_LE(card.dump().size(), 8'256u);
    std::vector<PublishedRelease> games;
    // All 800 entries point to the same published release and differ only in game id, which makes
    // the channel large without publishing 800 bundles.
    for (int i = 0; i < 800; ++i) {
        PublishedRelease game = release;
        game.gameId = "game-" + std::to_string(i);
        game.card = card;
        games.push_back(std::move(game));
    }
    origin_->publishChannel(games, 10, secondsNow() + 3600);
    // Guards the premise of the test: should the cards shrink, this fails instead of letting a
    // small channel pass for a large one.
    ASSERT_GT(fs::file_size(origin_->originRoot() / "channels" / (std::string(ota_testing::kChannel) + ".json")),
              9'000'000u);
    {
        auto fetcher = start();
        refresh(*fetcher);
        EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::Live);
        EXPECT_EQ(fetcher->channelOffers().size(), 800u);
    }
    // A second fetcher on the same state directory, with no refresh, so the 800 offers can only
    // come from the cache that the first one wrote.
    auto fetcher = start();
    EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::Cached);
    EXPECT_EQ(fetcher->channelOffers().size(), 800u);
}

TEST_F(Fetcher, ACachedChannelIsRefusedOnceExpiredAndAnOlderIndexKeepsItsFloors) {
    const PublishedRelease one = origin_->publish(gameBundle(20'000), "1.0.0", 1);
    const PublishedRelease two = origin_->publish(gameBundle(30'000, 'z'), "2.0.0", 2);
    const std::int64_t t0 = secondsNow();
    // The test sets the time through this value. The clock lambda holds a reference to it, so it
    // is declared ahead of the fetchers that call it, and it is atomic because they may do so from
    // their own threads.
    std::atomic<std::int64_t> clock{t0};
    BundleFetcherOptions options = origin_->options();
    options.clock = [&clock] { return clock.load(); };
    origin_->publishChannel({one}, 5, t0 + 600);
    {
        auto fetcher = start(options);
        ASSERT_EQ(installAndWait(*fetcher)->phase, 4);
    }
    const fs::path indexPath = otaInstalledIndexPath(origin_->stateRoot());
    // A copy of the index as it was at release 1 and channel counter 5. It is put back later, to
    // act as an older index restored over a newer one.
    const std::string olderIndex = readFile(indexPath);
    origin_->publishChannel({two}, 6, t0 + 600);
    {
        auto fetcher = start(options);
        EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::Cached);
        ASSERT_EQ(installAndWait(*fetcher)->phase, 4);
    }
    {
        ota_testing::LogCapture log;
        // The channel expires at t0 + 600 and the clock reads exactly that, so this pins the
        // boundary: a channel is refused from the very second of its expiry, not one second later.
        clock = t0 + 600;
        auto fetcher = start(options);
        EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::None);
        EXPECT_EQ(log.count("Channel cache rejected | reason=expired"), 1u);
    }
    // Release 1 with its own floors copied back over the index of release 2.
    ota_testing::writeFile(indexPath, olderIndex);
    // Time goes back to before the expiry, so that the refusals below can only come from the
    // counters.
    clock = t0;
    origin_->publishChannel({one}, 5, t0 + 600);
    {
        auto fetcher = start(options);
        refresh(*fetcher);
        // 0 stands for no offers. A 1 here would mean that channel counter 5 had been taken, below
        // the 6 accepted earlier, because the restored index knows of nothing higher than 5.
        EXPECT_EQ(fetcher->channelOffers().empty() ? 0u : fetcher->channelOffers()[0].releaseCounter, 0u)
            << "a channel below the accepted counter 6 was taken";
        // Counter 7 passes the channel floor, which leaves the release floor to be tested. Release
        // 1 is still refused although the restored index records release 1, so the floor of 2 must
        // have been kept outside that file.
        origin_->publishChannel({one}, 7, t0 + 600);
        refresh(*fetcher);
        auto state = installAndWait(*fetcher);
        EXPECT_EQ(state->phase, 5);
        EXPECT_EQ(state->errorCode, OtaInstallErrorCode::ManifestRejected);
    }
}

// A first transient failure is retried after a back-off instead of being final.
TEST_F(Fetcher, RetriesATransientNetworkFailureWithBackOff) {
    const PublishedRelease release = origin_->publish(gameBundle(10'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    BundleFetcherOptions options = origin_->options();
    // Nothing listens on this port yet, so the first attempt fails to connect. The same port is
    // used for the server started later.
    const int port = net_testing::freeLoopbackPort();
    options.cdnBaseUrl = "https://127.0.0.1:" + std::to_string(port) + "/";
    auto fetcher = start(options);
    fetcher->requestInstall(kGame);
    ASSERT_TRUE(waitUntil([&] { return turns_ >= 1; }));
    auto waiting = stateOf(*fetcher, kGame);
    ASSERT_TRUE(waiting);
    // Phase 0 is waiting in the queue. A final failure would show 5.
    EXPECT_EQ(waiting->phase, 0) << waiting->message;
    net_testing::NginxServer late(origin_->root() / "late-nginx", origin_->originRoot(), "", &origin_->certs(), port);
    ASSERT_TRUE(late.running()) << late.error();
    // No second request is made: the attempt that ends here is the fetcher's own retry. The
    // default of 0 earlier reports fits, as the failure that was put back in the queue has not
    // ended the install.
    auto state = installAndWaitForEnd(*fetcher);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, 4) << state->message;
    EXPECT_EQ(fetcher->installedGameIds(), std::vector<std::string>{kGame});
}

TEST_F(Fetcher, RecordsABundleTreeLeftByAFailedPublicationAsOrphanedAndReclaimsIt) {
    const auto bundle = gameBundle(10'000);
    // The manifest claims the identity of 64 times 'e', while the files add up to
    // bundle.identity(). Every digest is right, so the mismatch appears only when the finished
    // bundle is compared with its claimed name.
    const PublishedRelease claimed = origin_->publish(bundle, "1.0.0", 1, nullptr, std::string(64, 'e'));
    origin_->publishChannel({claimed}, 10, secondsNow() + 3600);
    {
        auto fetcher = start();
        auto state = installAndWait(*fetcher);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->errorCode, OtaInstallErrorCode::IdentityMismatch);
        EXPECT_EQ(state->message, "The installed bundle is not the artifact the manifest names.");
    }
    const OtaInstalledIndex index = indexOnDisk();
    EXPECT_EQ(index.find(kGame), nullptr);
    // The tree lies under its real identity, not the claimed one, and belongs to no game. Listing
    // it as orphaned is what lets a later start find and delete it.
    EXPECT_EQ(index.orphanedIdentities, std::vector<std::string>{bundle.identity()});
    EXPECT_TRUE(fs::exists(bundlePath(bundle.identity())));
    {
        auto fetcher = start();
        // The tree is deleted before the index entry is dropped, so the two are awaited one after
        // the other.
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(bundlePath(bundle.identity())); }));
        ASSERT_TRUE(waitUntil([&] { return indexOnDisk().orphanedIdentities.empty(); }));
    }
}

// A web game folder published by the publishing tool, served by nginx and trusted through the key
// the tool prints for a development player, installs as the folder's own files.
TEST_F(Fetcher, InstallsAGamePublishedFromAWebFolderWithTheKeyTheToolPrints) {
    const fs::path fixture = fs::path(OTA_TEST_DATA_DIR) / "publish-game";
    // The fixture with card art that libwebp's encoder made.
    const fs::path folder = origin_->root() / "publish-game";
    // Works on a copy, because the test adds art and rewrites the descriptor, and the fixture in
    // the source tree has to stay as it is.
    fs::copy(fixture, folder, fs::copy_options::recursive);
    const std::string poster = ota_testing::encodeWebP(8, 6, 1);
    const std::string hero = ota_testing::encodeWebP(16, 9, 2);
    ota_testing::writeFile(folder / "art" / "poster.webp", poster);
    ota_testing::writeFile(folder / "art" / "hero.webp", hero);
    nlohmann::json descriptor = nlohmann::json::parse(readFile(fixture / "tovarin-game.json"));
    descriptor["card"] = {{"tagline", "Jump."}, {"tags", {"arcade"}}, {"poster", "art/poster.webp"},
                          {"hero", "art/hero.webp"}};
    ota_testing::writeFile(folder / "tovarin-game.json", descriptor.dump());
    // The shell is there only to merge stderr into stdout, so that warnings and the printed key
    // end up in one string. The second "sh" fills $0, which leaves the tool and its arguments in
    // "$@" without any further quoting.
    auto published = net_testing::runCommand({"sh", "-c", "exec python3 \"$@\" 2>&1", "sh", OTA_PUBLISH_TOOL,
                                              folder.string(), "--site", origin_->originRoot().string(), "--key",
                                              (origin_->root() / "publisher" / "dev.pem").string(), "--base-url",
                                              origin_->baseUrl()});
    ASSERT_EQ(published.exitCode, 0) << published.output;
    // What the document cannot carry over, where the fixture has it; its description, which a
    // desktop browser does nothing with, is left out without a word.
    EXPECT_EQ(published.output.find("index.html:6:3: warning"), std::string::npos) << published.output;
    EXPECT_NE(published.output.find("index.html:15:3: warning: <iframe> is not carried over"), std::string::npos)
        << published.output;
    const std::string keyLine = "TOVARIN_GAMES_RELEASE_PUBKEY=";
    const std::size_t at = published.output.find(keyLine);
    ASSERT_NE(at, std::string::npos) << published.output;
    // Takes the 64 characters that follow the name and the equals sign. The tool prints the base
    // URL without its trailing slash, hence the shortened string in the next check.
    const std::string key = published.output.substr(at + keyLine.size(), 64);
    EXPECT_NE(published.output.find("TOVARIN_GAMES_CDN_BASE_URL=" + origin_->baseUrl().substr(0, origin_->baseUrl().size() - 1)),
              std::string::npos)
        << published.output;

    BundleFetcherOptions options = origin_->options();
    // Replaces the origin's keys with the set built from the printed key. The channel was signed
    // by the tool, so the offers below appear only if the printed key fits that signature.
    options.trustedKeys = effectiveReleaseTrustRoot(origin_->root(), key);
    auto fetcher = start(options);
    refresh(*fetcher);
    const auto offers = fetcher->channelOffers();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].gameId, "tiny-quick");
    EXPECT_EQ(offers[0].version, "1.0.0");
    // The card the launcher shows: the game's title and the art at the sizes it was encoded at.
    ASSERT_TRUE(offers[0].card);
    EXPECT_EQ(nlohmann::json::parse(offers[0].card->document)["title"], "Tiny & Quick");
    ASSERT_EQ(offers[0].card->art.size(), 2u);
    for (const OtaArtRef& art : offers[0].card->art) {
        // The two images have different sizes, 8x6 and 16x9, so a mix-up between the roles would
        // show in the digest, the width and the height.
        const bool isPoster = art.role == "poster";
        EXPECT_EQ(art.sha256, net_testing::sha256Hex(isPoster ? poster : hero)) << art.role;
        EXPECT_EQ(art.width, isPoster ? 8u : 16u) << art.role;
        EXPECT_EQ(art.height, isPoster ? 6u : 9u) << art.role;
    }
    auto state = installAndWait(*fetcher, "tiny-quick");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->phase, 4) << state->message;
    const fs::path tree = bundlePath(offers[0].artifactIdentity);
    EXPECT_EQ(readFile(tree / "img" / "logo.png"), readFile(folder / "img" / "logo.png"));
    EXPECT_FALSE(fs::exists(tree / "art" / "poster.webp")) << "card art is the channel's, not the game's";
    EXPECT_EQ(readFile(tree / "levels" / "one.json"), readFile(folder / "levels" / "one.json"));
    EXPECT_EQ(readFile(tree / "style.css"), readFile(folder / "style.css"));
    // Each classic script runs as its own script, in document order: the page's own files, the
    // inline one from a file of its text.
    const nlohmann::json plan =
        nlohmann::json::parse(readFile(tree / "game.json"))["initialDocumentScripts"]["scripts"];
    // Two scripts come from files and one was inline. The order matters, because the inline script
    // stands between the other two and may depend on the first.
    ASSERT_EQ(plan.size(), 3u) << plan.dump();
    EXPECT_EQ(plan[0]["sourceUrl"], "js/setup.js");
    EXPECT_EQ(readFile(tree / "js" / "setup.js"), readFile(folder / "js" / "setup.js"));
    EXPECT_EQ(plan[1]["kind"], "classic-inline");
    EXPECT_EQ(readFile(tree / plan[1]["resources"]["inProcess"].get<std::string>()),
              "window.tinyReady = true;");
    EXPECT_EQ(plan[2]["sourceUrl"], "js/game.js");
    EXPECT_EQ(readFile(tree / "js" / "game.js"), readFile(folder / "js" / "game.js"));

    // A second release of the same folder is an update.
    fs::create_directories(origin_->root() / "v2");
    fs::copy(folder, origin_->root() / "v2" / "publish-game", fs::copy_options::recursive);
    const fs::path second = origin_->root() / "v2" / "publish-game";
    // The descriptor object still holds the card added above, so the second release differs from
    // the first in its version alone. The art files are present because the copy was made from
    // `folder` and not from the fixture.
    descriptor["version"] = "1.1.0";
    ota_testing::writeFile(second / "tovarin-game.json", descriptor.dump());
    auto again = net_testing::runCommand({"python3", OTA_PUBLISH_TOOL, second.string(), "--site",
                                          origin_->originRoot().string(), "--key",
                                          (origin_->root() / "publisher" / "dev.pem").string(), "--base-url",
                                          origin_->baseUrl()});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    refresh(*fetcher);
    ASSERT_EQ(fetcher->channelOffers().size(), 1u);
    EXPECT_TRUE(fetcher->channelOffers()[0].updateAvailable);
    EXPECT_EQ(installAndWait(*fetcher, "tiny-quick")->phase, 4);
    EXPECT_EQ(indexOnDisk().find("tiny-quick")->version, "1.1.0");
}

// A tree another process plays stays through an uninstall here and goes once that process ends.
TEST_F(Fetcher, KeepsATreeAnotherProcessPlaysUntilItEnds) {
    const PublishedRelease release = origin_->publish(gameBundle(10'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    // The other player is forked before this process starts any thread of its own.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t player = fork();
    if (player == 0) {
        // Has the kernel kill the player if the test dies first. Otherwise it would sleep in
        // pause() for ever and keep its lease.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        auto lease = OtaBundleLease::take(origin_->stateRoot(), release.identity);
        const char byte = lease ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        for (;;) pause();
    }
    ASSERT_GT(player, 0);
    // Ends the player on every way out, including a failed ASSERT that returns early. A pid of -1
    // disarms it, which the test sets once it has reaped the player itself, so that a reused pid
    // is not signalled.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{player};
    // This process must give up its copy of the write end. Then, if the player dies before
    // writing, read() returns 0 and the assertion fails, instead of blocking for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, '1');
    auto fetcher = start();
    ASSERT_EQ(installAndWait(*fetcher)->phase, 4);
    ASSERT_TRUE(fs::exists(bundlePath(release.identity)));

    // With room on the disk, a played game can be uninstalled: the record goes at once, and the
    // tree is listed as orphaned until nobody plays it.
    ASSERT_EQ(fetcher->requestUninstall(kGame), 0);
    ASSERT_TRUE(waitUntil([&] { return fetcher->installedGameIds().empty() && indexOnDisk().find(kGame) == nullptr; }));
    // Gives the fetcher another turn in which it could wrongly sweep the tree; the check after it
    // shows that the lease still holds it back.
    refresh(*fetcher);
    EXPECT_TRUE(fs::exists(bundlePath(release.identity) / "game.json")) << "removed while another process plays it";
    EXPECT_EQ(indexOnDisk().orphanedIdentities, std::vector<std::string>{release.identity});

    kill(player, SIGKILL);
    // A killed process keeps its pid as a zombie until it is waited for, so it is reaped here
    // before the fetcher looks again for trees whose player has ended.
    ASSERT_EQ(waitpid(player, nullptr, 0), player);
    reaper.pid = -1;
    refresh(*fetcher);
    // The tree goes first and the index says so after: wait for both.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(bundlePath(release.identity)); }));
    EXPECT_TRUE(waitUntil([&] { return indexOnDisk().orphanedIdentities.empty(); }));
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(otaBundleLeaseRoot(origin_->stateRoot())); }))
        << "the ended player's lease file stayed";
}

TEST_F(Fetcher, SweepsStagingTreesWhoseOwnerIsGone) {
    // Forking and reaping a child yields a pid that did exist and is now gone, a realistic owner
    // for the abandoned trees below.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const fs::path staging = origin_->stateRoot() / "ota" / "staging";
    const fs::path dead = staging / ("stage-" + std::to_string(child) + "-1-1");
    // The parent's pid stands for an owner that is alive and is not this process. The pid is part
    // of the directory name: "stage-1234-1-1" belongs to process 1234.
    const fs::path alive = staging / ("stage-" + std::to_string(getppid()) + "-1-1");
    ota_testing::writeFile(dead / "main.js", "x");
    ota_testing::writeFile(alive / "main.js", "x");
    // A tree an uninstall had moved aside when it was killed, and one a live process moves now.
    const fs::path aside = origin_->stateRoot() / "bundles" / ".staging";
    const fs::path deadRemoval = aside / (std::to_string(child) + "-1-removed-0");
    const fs::path liveRemoval = aside / (std::to_string(getppid()) + "-1-removed-0");
    ota_testing::writeFile(deadRemoval / "main.js", "x");
    ota_testing::writeFile(liveRemoval / "main.js", "x");
    // Must exist before the fetcher starts, or the line logged about the sweep could be missed.
    ota_testing::LogCapture log;
    auto fetcher = start();
    // Checked without waiting: abandoned staging trees are gone by the time start() returns. The
    // trees moved aside by an uninstall are swept later, so those checks first wait for the log
    // line, whose count of 1 also shows that the live owner's tree was left out.
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(waitUntil([&] { return log.count("Reclaimed 1 bundle tree(s) an interrupted run left behind") == 1; }));
    EXPECT_FALSE(fs::exists(deadRemoval));
    EXPECT_TRUE(fs::exists(liveRemoval));
}

// A required launcher release is fetched by itself, an optional one on request; both reach "ready"
// and a launcher that runs the release is up to date.
TEST_F(Fetcher, DeliversTheLauncherRequiredByItselfAndOptionalOnRequest) {
    const auto launcherBundle = bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile4);
    const std::string launcherId = launcherBundle.manifest.at("id").get<std::string>();
    const std::string staged(64, 'a');
    for (const bool required : {true, false}) {
        std::error_code error;
        fs::remove_all(origin_->stateRoot(), error);
        PublishedRelease launcher = origin_->publish(launcherBundle, "2.0.0", 2);
        // The launcher in use has release counter 1. A minimum of 2 puts it below what the channel
        // accepts, so the update is required; a minimum of 0 makes the same release optional.
        launcher.minimumReleaseCounter = required ? 2 : 0;
        const PublishedRelease game = origin_->publish(gameBundle(1'000), "1.0.0", 1);
        origin_->publishChannel({launcher, game}, 10, secondsNow() + 3600);
        BundleFetcherOptions options = origin_->options();
        // Describes the launcher that comes with the player: its game id, the identity of its
        // bundle and release counter 1, lower than the published 2.
        options.launcherIdentity = OtaLauncherIdentity{launcherId, staged, 1};
        {
            auto fetcher = start(options);
            EXPECT_EQ(fetcher->launcherUpdateStatus().phase, 1) << "checking";
            refresh(*fetcher);
            EXPECT_EQ(fetcher->launcherUpdateStatus().policy, required ? 1 : 0);
            if (!required) {
                // An optional release stops at phase 3 until startLauncherUpdate() is called. The
                // required one gets no such call, so reaching phase 5 below shows that it was
                // fetched unasked.
                EXPECT_EQ(fetcher->launcherUpdateStatus().phase, 3) << "offered";
                EXPECT_EQ(fetcher->launcherUpdateStatus().releaseIdentity, launcher.identity);
                EXPECT_TRUE(fetcher->startLauncherUpdate());
            }
            ASSERT_TRUE(waitUntil([&] { return fetcher->launcherUpdateStatus().phase == 5; }))
                << required << ": " << fetcher->launcherUpdateStatus().message;
            // Cancelling after delivery answers 3 for a required release and 4 for an optional
            // one.
            EXPECT_EQ(fetcher->cancelLauncherUpdate(), required ? 3 : 4);
            auto offers = fetcher->channelOffers();
            // The channel lists two releases, but the launcher is kept apart from the games: it is
            // not offered, has no install state, and a request to uninstall it answers 1.
            ASSERT_EQ(offers.size(), 1u);
            EXPECT_EQ(offers[0].gameId, kGame);
            EXPECT_FALSE(stateOf(*fetcher, launcherId));
            const OtaInstalledIndex index = indexOnDisk();
            const OtaInstalledGame* record = index.find(launcherId);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->artifactIdentity, launcher.identity);
            // The record also keeps the identity of the launcher that the player came with, so the
            // delivered release is tied to the one it replaces.
            EXPECT_EQ(record->hostEmbeddedIdentity, std::optional<std::string>(staged));
            EXPECT_EQ(fetcher->requestUninstall(launcherId), 1);
        }
        // The next start runs the delivered release and takes its outcome.
        auto fetcher = start(options);
        // The options still name the older launcher with counter 1. This call says that release 2
        // is what actually runs, so the refresh below finds nothing newer.
        fetcher->noteRunningLauncher(OtaRunningLauncher{launcher.identity, 2, "2.0.0"});
        fetcher->consumeLauncherUpdateOutcome(launcher.identity);
        refresh(*fetcher);
        EXPECT_EQ(fetcher->launcherUpdateStatus().phase, 2) << "up to date";
        EXPECT_EQ(fetcher->launcherUpdateStatus().currentVersion, "2.0.0");
    }
}

// An unreadable installed index blocks every change until a repair succeeds, and is never reset.
TEST_F(Fetcher, AnUnreadableInstalledIndexBlocksChangesUntilRepaired) {
    const PublishedRelease release = origin_->publish(gameBundle(1'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    const fs::path indexPath = otaInstalledIndexPath(origin_->stateRoot());
    // An index text the loader refuses, with the messages expected from an install and from a
    // repair.
    struct Case {
        const char* what;
        std::string text;
        std::string installMessage;
        std::string repairMessage;
    };
    const Case cases[] = {
        {"newer schema", R"({"schemaVersion":2})",
         "Rollback protection state was written by a newer player. Update the player before installing content.",
         "The installed index could not be repaired."},
        {"damaged", "{\"schemaVersion\":1,",
         "Rollback protection state is damaged. Repair it explicitly and restart the player before installing content.",
         "The installed index cannot be repaired: its rollback floors are unprovable and must not be reset."},
    };
    for (const Case& c : cases) {
        std::error_code error;
        fs::remove_all(origin_->stateRoot(), error);
        ota_testing::writeFile(indexPath, c.text);
        auto fetcher = start();
        // 4 means that the index cannot be read, as opposed to the 3 for a game that is not
        // installed: the fetcher cannot know whether it is.
        EXPECT_EQ(fetcher->requestUninstall(kGame), 4) << c.what;
        auto state = installAndWait(*fetcher);
        ASSERT_TRUE(state) << c.what;
        EXPECT_EQ(state->errorCode, OtaInstallErrorCode::RollbackStateUnavailable) << c.what;
        EXPECT_EQ(state->message, c.installMessage) << c.what;
        // A repair returns its error text, or nullopt once the state is usable. The file must be
        // byte for byte the same afterwards, because resetting it would lose the floors that keep
        // old releases out.
        EXPECT_EQ(fetcher->repairDeliveryState(), std::optional<std::string>(c.repairMessage)) << c.what;
        EXPECT_EQ(readFile(indexPath), c.text) << c.what << ": the index was rewritten";
        // Stands in for a user who removes the broken file. The same fetcher then repairs its
        // state and installs without a restart.
        fs::remove(indexPath);
        EXPECT_EQ(fetcher->repairDeliveryState(), std::nullopt) << c.what;
        EXPECT_EQ(fetcher->requestUninstall(kGame), 3) << c.what;
        EXPECT_EQ(installAndWait(*fetcher)->phase, 4) << c.what;
    }
}

// Card art is prefetched into the store and served once its header matches what the card announced;
// a file that does not is refused and stops showing as ready.
TEST_F(Fetcher, PrefetchesCardArtAndServesOnlyArtThatMatchesItsCard) {
    const std::string poster = ota_testing::encodeWebP(8, 6);
    const std::string hero = ota_testing::encodeWebP(5, 5);
    auto fetcher = startWithPosterAndHero(poster, hero);
    const auto artReady = [&](const std::string& bytes) { return cardArtReady(*fetcher, bytes); };
    // Both count as ready at first: the digests match, and the size in the header has not been
    // compared yet. That happens when the art is resolved.
    ASSERT_TRUE(waitUntil([&] { return artReady(poster) && artReady(hero); }));
    EXPECT_EQ(readFile(objectPath(net_testing::sha256Hex(poster))), poster);
    auto resolve = fetcher->cardArtResolver();
    ASSERT_TRUE(resolve);
    auto served = resolve(net_testing::sha256Hex(poster));
    ASSERT_TRUE(served);
    EXPECT_EQ(std::string(served->begin(), served->end()), poster);
    // The refusal has a lasting effect: after it the hero no longer shows as ready, so a launcher
    // stops asking for it.
    EXPECT_FALSE(resolve(net_testing::sha256Hex(hero))) << "5x5 art announced as 8x6";
    EXPECT_FALSE(artReady(hero));
    EXPECT_FALSE(resolve(std::string(64, 'c'))) << "art no card lists";
    // The resolver was handed out earlier and may be called after the fetcher is gone. It must
    // then answer with nothing instead of reaching into a destroyed object.
    fetcher.reset();
    EXPECT_FALSE(resolve(net_testing::sha256Hex(poster))) << "the resolver outlives its fetcher harmlessly";
}

// Animated art is never served, even when its digest, size and frame size match its card.
TEST_F(Fetcher, AnimatedCardArtIsNeverServed) {
    const std::string poster = ota_testing::encodeWebP(8, 6);
    const std::string hero = ota_testing::encodeAnimatedWebP(8, 6, 3);
    // The container's own animation chunk, read without libwebp's parser.
    ASSERT_GT(hero.size(), 30u);
    // A RIFF file starts with "RIFF", four bytes of length, then "WEBP" and the first chunk's
    // name. Joining bytes 0 to 3 with bytes 8 to 15 leaves the length out, and "VP8X" marks the
    // extended format that animation needs.
    ASSERT_EQ(hero.substr(0, 4) + hero.substr(8, 8), "RIFFWEBPVP8X");
    ASSERT_NE(hero.find("ANIM"), std::string::npos);
    ASSERT_NE(hero.find("ANMF"), std::string::npos);
    // The span only points into the string, so the string has to outlive it.
    const auto view = [](const std::string& bytes) { return std::as_bytes(std::span(bytes.data(), bytes.size())); };
    EXPECT_TRUE(image_loader::isAnimatedWebP(view(hero)));
    EXPECT_FALSE(image_loader::isAnimatedWebP(view(poster)));
    const auto inspected = image_loader::inspectImageWebP(view(hero));
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error(), "Animated WebP images are unsupported");

    auto fetcher = startWithPosterAndHero(poster, hero);
    const auto artReady = [&](const std::string& bytes) { return cardArtReady(*fetcher, bytes); };
    ASSERT_TRUE(waitUntil([&] { return artReady(poster) && artReady(hero); }));
    auto resolve = fetcher->cardArtResolver();
    ASSERT_TRUE(resolve);
    EXPECT_TRUE(resolve(net_testing::sha256Hex(poster)));
    // The hero was stored and ready, with the right digest and the right 8x6 frame, so the
    // animation is the one thing left that can refuse it.
    EXPECT_FALSE(resolve(net_testing::sha256Hex(hero))) << "animated art was served";
    EXPECT_FALSE(artReady(hero));
}

// Over the byte budget only art the launcher asked for gets room, by evicting art that is neither a
// poster nor recently requested.
TEST_F(Fetcher, RequestedCardArtEvictsUnrequestedArtOverTheBudget) {
    const std::string poster = ota_testing::encodeWebP(8, 6, 1);
    const std::string hero = ota_testing::encodeWebP(8, 6, 2);
    const std::string logo = ota_testing::encodeWebP(8, 6, 3);
    for (const std::string* art : {&poster, &hero, &logo})
        ota_testing::writeFile(origin_->originRoot() / "cas" / "sha256" / net_testing::sha256Hex(*art), *art);
    PublishedRelease release = origin_->publish(gameBundle(1'000), "1.0.0", 1);
    release.card = ota_testing::cardWithCover({{"poster", ota_testing::artReference(poster, 8, 6)},
                                               {"hero", ota_testing::artReference(hero, 8, 6)},
                                               {"logo", ota_testing::artReference(logo, 8, 6)}});
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    BundleFetcherOptions options = origin_->options();
    // Room for the poster and either one of the others, but not for all three. With sizes of 100,
    // 120 and 110 the budget is 220: poster and hero fill it, and the logo would bring it to 330.
    options.cardArtCacheBudgetBytes = poster.size() + std::max(hero.size(), logo.size());
    auto fetcher = start(options);
    refresh(*fetcher);
    const auto stored = [&](const std::string& art) { return fs::exists(objectPath(net_testing::sha256Hex(art))); };
    ASSERT_TRUE(waitUntil([&] { return stored(poster) && stored(hero); }));
    EXPECT_FALSE(stored(logo)) << "unrequested art never evicts";
    // A request from the launcher changes the priority. In the example above, dropping the hero's
    // 120 leaves 100, and the logo's 110 then fits with a total of 210.
    fetcher->requestCardArt({net_testing::sha256Hex(logo)});
    ASSERT_TRUE(waitUntil([&] { return stored(logo); }));
    EXPECT_FALSE(stored(hero));
    EXPECT_TRUE(stored(poster)) << "posters are never evicted";
    auto served = fetcher->cardArtResolver()(net_testing::sha256Hex(logo));
    ASSERT_TRUE(served);
    EXPECT_EQ(std::string(served->begin(), served->end()), logo);
}

// Limits the origin's rate so that a game of 3,000,000 bytes is still downloading when the test
// cancels it.
class SlowFetcher : public Fetcher {
protected:
    std::string rate() const override { return "1m"; }
};

TEST_F(SlowFetcher, CancelsQueuedAndRunningInstalls) {
    const PublishedRelease big = origin_->publish(gameBundle(3'000'000), "1.0.0", 1);
    auto other = bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile4);
    const PublishedRelease second = origin_->publish(other, "1.0.0", 1);
    origin_->publishChannel({big, second}, 10, secondsNow() + 3600);
    auto fetcher = start();
    // The order decides the roles: the first request runs and the second waits behind it at queue
    // position 1.
    fetcher->requestInstall(kGame);
    fetcher->requestInstall(second.gameId);
    ASSERT_TRUE(waitUntil([&] {
        auto state = stateOf(*fetcher, kGame);
        // bytesCached counts what was already there, so bytesDone must exceed it to show that data
        // is arriving and the install is truly under way.
        return state && state->phase == 2 && state->bytesDone > state->bytesCached;
    }));
    EXPECT_EQ(stateOf(*fetcher, second.gameId)->queuePosition, 1u);
    // cancelInstall answers 0 for a queued install, which has already failed as cancelled when the
    // call returns. For a running one it answers 1 and the state follows later, hence the wait
    // below. Once the install has ended, it answers 4.
    EXPECT_EQ(fetcher->cancelInstall(second.gameId), 0);
    auto dequeued = stateOf(*fetcher, second.gameId);
    EXPECT_EQ(dequeued->phase, 5);
    EXPECT_EQ(dequeued->errorCode, OtaInstallErrorCode::Cancelled);
    EXPECT_EQ(dequeued->message, "The download was stopped before it started.");
    EXPECT_EQ(fetcher->cancelInstall(kGame), 1);
    ASSERT_TRUE(waitUntil([&] { return stateOf(*fetcher, kGame)->phase == 5; }));
    auto cancelled = stateOf(*fetcher, kGame);
    EXPECT_EQ(cancelled->errorCode, OtaInstallErrorCode::Cancelled);
    EXPECT_EQ(cancelled->message, "The download was stopped.");
    EXPECT_EQ(fetcher->cancelInstall(kGame), 4);
    auto pending = OtaPendingDownloads::load(origin_->stateRoot() / "downloads.json");
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->downloads.empty());
    // A cancelled install gives up what it fetched. This differs from a transfer that was dropped
    // for being slow, which keeps its bytes for the next attempt.
    for (const auto& [digest, bytes] : big.objects) EXPECT_FALSE(fs::exists(objectPath(digest))) << digest;
    EXPECT_TRUE(fetcher->installedGameIds().empty());
}

// A mirror that drips its game files: a transfer below the floor is dropped rather than waited on
// for ever, and the install goes back to its queue to be tried again, keeping what arrived; from a
// mirror at speed the install then finishes from where the crawl left off.
class TricklingMirror : public Fetcher {
protected:
    std::string rate() const override { return "2k"; }
};

TEST_F(TricklingMirror, ACrawlingInstallIsRetriedAndResumesAtSpeed) {
    const PublishedRelease release = origin_->publish(gameBundle(400'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    BundleFetcherOptions options = origin_->options();
    // The origin sends far less than this floor of 8,000 bytes a second, so a transfer is dropped
    // once its one second of grace has passed.
    options.transferPacing.minimumBytesPerSecond = 8'000;
    options.transferPacing.rateGrace = std::chrono::seconds(1);
    {
        auto fetcher = start(options);
        fetcher->requestInstall(kGame);
        // Phase 0 is also the state before a download starts. Waiting for phase 2 with some bytes
        // first makes sure that the next wait sees a return to the queue and not the beginning.
        ASSERT_TRUE(waitUntil([&] {
            auto state = stateOf(*fetcher, kGame);
            return state && state->phase == 2 && state->bytesDone > 0;
        }));
        ASSERT_TRUE(waitUntil([&] {
            auto state = stateOf(*fetcher, kGame);
            return state && state->phase == 0;
        })) << "the crawl was waited on";
        EXPECT_TRUE(fetcher->installedGameIds().empty());
    }
    const int port = net_testing::freeLoopbackPort();
    // A second server on another port offers the same files without the rate limit. What the first
    // fetcher left in the state directory is therefore all that links the two attempts.
    net_testing::NginxServer fast(origin_->root() / "fast-nginx", origin_->originRoot(), "",
                                  &origin_->certs(), port);
    ASSERT_TRUE(fast.running()) << fast.error();
    options.cdnBaseUrl = "https://127.0.0.1:" + std::to_string(port) + "/";
    auto resumed = start(options);
    const auto state = installAndWait(*resumed);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, 4) << state->message;
    EXPECT_GT(state->bytesCached, 0u) << "what the crawl brought is kept";
    EXPECT_EQ(resumed->installedGameIds(), std::vector<std::string>{kGame});
}

// A stored game file damaged after its download was checked and before the release is staged
// (one byte changed, its size kept, so neither the flush-and-rename protocol nor a size check can
// see it): the installer reads the staged file against its digest, so the install fails before
// anything is published and the release is not listed; the damaged file is let go, and the next
// install fetches it again and succeeds.
TEST_F(Fetcher, AStoredFileDamagedBeforeStagingIsCaughtBeforePublication) {
    const PublishedRelease release = origin_->publish(gameBundle(300'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    // The largest object is certain to have a byte at offset 100 to damage.
    std::string largest;
    for (const auto& [digest, bytes] : release.objects)
        if (largest.empty() || bytes.size() > release.objects.at(largest).size())
            largest = digest;
    BundleFetcherOptions options = origin_->options();
    // The step comes round again on the second install. The flag lives in the lambda, which is
    // mutable for that reason, and limits the damage to the first attempt, so that the retry can
    // succeed.
    options.stepHook = [&, damaged = false](std::string_view name) mutable {
        if (name != "downloaded" || damaged)
            return;
        damaged = true;
        // Opened for reading and writing together, which does not truncate the file, so its size
        // stays the same.
        std::fstream file(objectPath(largest), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(100);
        const char was = static_cast<char>(file.get());
        // Reading moved the position on to 101, so it is set back to 100. A seek is also required
        // between reading and writing on one stream.
        file.seekp(100);
        file.put(static_cast<char>(was ^ 0x01));
    };
    auto fetcher = start(options);
    refresh(*fetcher);
    const auto failed = installAndWait(*fetcher);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->phase, 5);
    EXPECT_EQ(failed->errorCode, OtaInstallErrorCode::InstallationFailed) << failed->message;
    EXPECT_EQ(failed->message, "Could not install the downloaded files. Retry installation.");
    EXPECT_TRUE(fetcher->installedGameIds().empty());
    EXPECT_FALSE(fs::exists(bundlePath(release.identity)));
    // Names with a leading dot are working directories such as ".staging". Anything else here
    // would be a published bundle.
    for (const auto& entry : fs::directory_iterator(origin_->stateRoot() / "bundles"))
        EXPECT_EQ(entry.path().filename().string().front(), '.') << "published: " << entry.path();
    // The same fetcher tries again. Had the damaged object stayed in the store, it would be reused
    // and the install would fail the same way.
    const auto retried = installAndWait(*fetcher);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->phase, 4) << retried->message;
    EXPECT_EQ(fetcher->installedGameIds(), std::vector<std::string>{kGame});
}

// A channel served a byte a second, its head included: the refresh ends at the rate floor as a
// failure the fetcher tries again, rather than waiting on the mirror, and from a mirror at speed
// the channel is read.
TEST_F(Fetcher, AChannelRefreshFromADrippingMirrorFailsAndIsRetried) {
    const PublishedRelease release = origin_->publish(gameBundle(1'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    const int port = net_testing::freeLoopbackPort();
    // Only the channel path is slowed, so the refresh is the step that has to hit the rate floor.
    net_testing::NginxServer dripping(origin_->root() / "dripping-nginx", origin_->originRoot(),
                                      "    location /channels/ { limit_rate 1; }\n", &origin_->certs(), port);
    ASSERT_TRUE(dripping.running()) << dripping.error();
    BundleFetcherOptions options = origin_->options();
    const std::string fast = options.cdnBaseUrl;
    options.cdnBaseUrl = "https://127.0.0.1:" + std::to_string(port) + "/";
    options.transferPacing.minimumBytesPerSecond = 8'000;
    options.transferPacing.rateGrace = std::chrono::seconds(1);
    {
        auto fetcher = start(options);
        // Waits for a turn to complete, which a failed refresh does as well. Had the fetcher
        // waited on the mirror, no turn would end and this would fail.
        refresh(*fetcher);
        EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::None);
        EXPECT_TRUE(fetcher->channelOffers().empty());
    }
    options.cdnBaseUrl = fast;
    // Uses the same state directory with the normal origin, which shows that the failed refresh
    // left nothing behind that keeps a good channel from being read.
    auto fetcher = start(options);
    refresh(*fetcher);
    EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::Live);
    EXPECT_EQ(fetcher->channelOffers().size(), 1u);
}

} // namespace
} // namespace tovarin::ota_delivery
