// The fetcher killed with SIGKILL in a child process at named steps and mid-transfer; a fresh
// fetcher on the same delivery directory must find sound state and finish the interrupted work
// fetching only the bytes that are missing.

#include "BundleFetcherTestSupport.h"

#include "tovarin/ota_delivery/OtaInstalledIndex.h"
#include "tovarin/ota_delivery/OtaPendingDownloads.h"
#include "tovarin/testing/TestPeers.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using ota_testing::DeliveryOrigin;
using ota_testing::PublishedRelease;
using ota_testing::readFile;
using ota_testing::secondsNow;
using ota_testing::stateOf;
using ota_testing::waitUntil;

// Both tests publish gameBundle() releases and ask for them under this id, so it has to equal the
// "id" in that bundle's manifest, which publish() uses as the gameId.
constexpr const char* kGame = "demo-profile3";

// A game the fetcher has no state for counts as unfinished. The phase alone is not enough:
// hasActiveDownloads() must also be false, so that no transfer is still adding to the access log
// or the state directory when the checks begin. Phase 5 ends the wait as well, which is why
// callers then compare the phase with 4 and print the message.
bool finished(const BundleFetcher& fetcher, const std::string& gameId) {
    auto state = stateOf(fetcher, gameId);
    return state && (state->phase == 4 || state->phase == 5) && !fetcher.hasActiveDownloads();
}

class CrashedFetcher : public ::testing::Test {
protected:
    // Has to run first in a test, since the other helpers dereference origin_. An empty rate
    // leaves transfers unthrottled.
    void start(const std::string& rate) {
        origin_ = std::make_unique<DeliveryOrigin>(rate);
        if (!origin_->ok()) GTEST_SKIP() << "no origin: " << origin_->problem();
    }

    // The key under which the installed index keeps the channel counter: base URL, a bar, then the
    // channel name. A different URL or channel would read another counter.
    std::string binding() const { return origin_->baseUrl() + "|" + ota_testing::kChannel; }

    // Runs `work` on a fetcher in a child that kills itself at `point`; the child's exit signal.
    int runChild(const std::string& point, const std::function<void(BundleFetcher&)>& work) {
        // The child inherits a copy of origin_, so it uses the same state directory and the same
        // server as the parent. The fetcher is created only after the fork, because fork() carries
        // over just the calling thread and a fetcher made earlier would lack its own threads in
        // the child.
        const pid_t child = fork();
        if (child == 0) {
            BundleFetcherOptions options = origin_->options();
            // SIGKILL cannot be caught, so no destructor, handler or buffered write runs after the
            // named step. The disk keeps exactly what had been written by then.
            options.stepHook = [point](std::string_view name) {
                if (name == point) ::kill(::getpid(), SIGKILL);
            };
            auto fetcher = makeBundleFetcher(std::move(options));
            work(*fetcher);
            // _exit() skips destructors and atexit handlers, so the child's copies of the fixture
            // and of the test framework are not torn down a second time.
            _exit(3); // the step was never reached
        }
        return waitChild(child);
    }

    // Keeps the two ways of ending apart in one number: a child killed by SIGKILL gives 9, one
    // that reached _exit(3) gives 103, and a failed waitpid gives -1.
    static int waitChild(pid_t child) {
        int status = 0;
        if (waitpid(child, &status, 0) != child) return -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 100 + WEXITSTATUS(status);
    }

    // What of each object is on disk: its size when stored, else the length of its partial.
    std::map<std::string, std::uint64_t> presentBytes(const PublishedRelease& release) const {
        // Call it after the child has been reaped and before the next fetcher starts, as either of
        // them could change the sizes. Every object of the release gets an entry, 0 when nothing
        // of it is on disk, so later lookups with at() succeed.
        std::map<std::string, std::uint64_t> present;
        for (const auto& [digest, bytes] : release.objects) {
            // Stored objects are split by the first two digits of their digest: "abcd..." lies at
            // files/ab/cd.... Partials keep the whole digest in their name.
            const fs::path stored = origin_->stateRoot() / "files" / digest.substr(0, 2) / digest.substr(2);
            const fs::path part = origin_->stateRoot() / "download" / (digest + ".part");
            std::error_code error;
            present[digest] = fs::exists(stored) ? bytes.size() : fs::exists(part) ? fs::file_size(part, error) : 0;
        }
        return present;
    }

    // After the restart every object was asked only for its missing bytes, with a Range from what
    // was already present.
    void expectOnlyMissingBytesFetched(const PublishedRelease& release, const std::map<std::string, std::uint64_t>& present,
                                       std::size_t logLinesBefore, const char* what) {
        // Log lines before logLinesBefore belong to the killed run or to earlier cases and are
        // left out. With 400 of 1000 bytes present, the restart must be served 600 bytes in
        // exactly one request with "bytes=400-". A fully stored object must be served 0 bytes, and
        // one with nothing on disk is checked by its byte count alone.
        const auto log = origin_->accessLog();
        for (const auto& [digest, bytes] : release.objects) {
            std::uint64_t served = 0;
            std::vector<std::string> ranges;
            for (std::size_t i = logLinesBefore; i < log.size(); ++i) {
                if (log[i].uri != "/cas/sha256/" + digest) continue;
                served += log[i].bytes;
                ranges.push_back(log[i].range);
            }
            const std::uint64_t have = present.at(digest);
            EXPECT_EQ(served, bytes.size() - have) << what << " " << digest;
            if (have > 0 && have < bytes.size()) {
                EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(have) + "-"}) << what;
            }
        }
    }

    // What every restart must find once its loop has run.
    void expectSoundState(std::uint64_t floorBefore, const char* what) {
        // Reads the state directory directly, so the callers shut the fetcher down first;
        // otherwise files could change during the walk.
        const fs::path root = origin_->stateRoot();
        std::error_code error;
        // With the error_code overload a missing directory yields no iterations instead of an
        // exception, so a state without stored objects passes.
        for (auto it = fs::recursive_directory_iterator(root / "files", error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (!it->is_regular_file()) continue;
            // Joins the two-digit directory and the file name back into the digest that the
            // content must hash to.
            const std::string name = it->path().parent_path().filename().string() + it->path().filename().string();
            EXPECT_EQ(net_testing::sha256Hex(readFile(it->path())), name) << what << ": " << it->path();
            // Stored objects must carry no write bit for owner, group or others.
            EXPECT_EQ(it->status().permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                      fs::perms::none)
                << what;
        }
        auto loaded = loadOtaInstalledIndex(otaInstalledIndexPath(root));
        ASSERT_TRUE(loaded) << what;
        // Two levels are told apart: a load that fails has already ended the check above, while a
        // successful load without an index counts as an empty one.
        const OtaInstalledIndex index = loaded->value_or(OtaInstalledIndex{});
        // A crash may leave the counter where it was or let it advance, but must not take it below
        // the value known before the child ran.
        EXPECT_GE(index.channelCounter(binding()), floorBefore) << what;
        if (fs::exists(root / "downloads.json")) {
            EXPECT_TRUE(OtaPendingDownloads::load(root / "downloads.json")) << what;
        }
        // A bundle tree may exist only if the index names it, as a game's current identity, as its
        // previous one, or as an orphan. Any other tree would be a leftover that nothing in the
        // index refers to.
        std::set<std::string> accounted(index.orphanedIdentities.begin(), index.orphanedIdentities.end());
        for (const OtaInstalledGame& game : index.games) {
            accounted.insert(game.artifactIdentity);
            if (game.previous) accounted.insert(game.previous->artifactIdentity);
        }
        for (auto it = fs::directory_iterator(root / "bundles", error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            // Dot names are not bundle identities. Those containing ".tmp" are still caught by the
            // walk over the whole root below.
            if (name.starts_with(".")) continue;
            EXPECT_TRUE(accounted.contains(name)) << what << ": unaccounted bundle tree " << name;
        }
        EXPECT_TRUE(!fs::exists(root / "ota" / "staging") || fs::is_empty(root / "ota" / "staging")) << what;
        for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            EXPECT_FALSE(name.starts_with(".tmp-") || name.find(".tmp") != std::string::npos) << what << ": " << it->path();
        }
    }

    std::unique_ptr<DeliveryOrigin> origin_;
};

TEST_F(CrashedFetcher, EveryNamedStepLeavesSoundStateAndTheWorkCompletes) {
    start("");
    if (!origin_) return;
    struct Case {
        const char* point;
        bool installBefore; // release 1 installed before the child runs
        enum { Install, Uninstall, Refresh } work;
    };
    // Each row pairs a step with the work that passes through it. Install steps start from an
    // empty state; "dropping" and "channel-cached" need release 1 installed beforehand.
    const Case cases[] = {
        {"pending", false, Case::Install},       {"downloaded", false, Case::Install},
        {"materialized", false, Case::Install},  {"published", false, Case::Install},
        {"index-saved", false, Case::Install},   {"dropping", true, Case::Uninstall},
        {"channel-cached", true, Case::Refresh},
    };
    for (const Case& c : cases) {
        std::error_code error;
        // Each case starts without state, but the origin and its access log live on through the
        // loop, hence the log position taken after each crash.
        fs::remove_all(origin_->stateRoot(), error);
        const PublishedRelease release = origin_->publish(ota_testing::gameBundle(400'000), "1.0.0", 1);
        origin_->publishChannel({release}, 10, secondsNow() + 3600);
        // This fetcher is destroyed at the end of the block, before runChild() forks, so the
        // child's fetcher is the only one on the state directory. Publishing counter 11 afterwards
        // gives the child a newer channel than the 10 already recorded.
        if (c.installBefore) {
            auto fetcher = makeBundleFetcher(origin_->options());
            fetcher->requestInstall(kGame);
            ASSERT_TRUE(waitUntil([&] { return finished(*fetcher, kGame); })) << c.point;
            origin_->publishChannel({release}, 11, secondsNow() + 3600);
        }
        const std::uint64_t floorBefore = c.installBefore ? 10 : 0;
        // The sleep keeps the child alive until the hook fires. If the step does not come within
        // 20 s, the child exits and runChild() returns 103, which fails the signal check.
        const int signal = runChild(c.point, [&](BundleFetcher& fetcher) {
            if (c.work == Case::Install) fetcher.requestInstall(kGame);
            if (c.work == Case::Uninstall) fetcher.requestUninstall(kGame);
            if (c.work == Case::Refresh) fetcher.refreshChannel();
            std::this_thread::sleep_for(std::chrono::seconds(20));
        });
        ASSERT_EQ(signal, SIGKILL) << c.point;
        const auto present = presentBytes(release);
        const std::size_t logLines = origin_->accessLog().size();
        // Nothing is requested from this fetcher: it must take up the interrupted install or
        // uninstall from what the child left on disk.
        auto fetcher = makeBundleFetcher(origin_->options());
        if (c.work == Case::Install) {
            ASSERT_TRUE(waitUntil([&] { return finished(*fetcher, kGame); })) << c.point;
            EXPECT_EQ(stateOf(*fetcher, kGame)->phase, 4) << c.point << ": " << stateOf(*fetcher, kGame)->message;
            expectOnlyMissingBytesFetched(release, present, logLines, c.point);
        } else if (c.work == Case::Uninstall) {
            ASSERT_TRUE(waitUntil([&] {
                return !fs::exists(origin_->stateRoot() / "bundles" / release.identity);
            })) << c.point;
            EXPECT_TRUE(fetcher->installedGameIds().empty()) << c.point;
        } else {
            // Asked right after construction, with no refresh requested, so the source must be the
            // channel the child cached before it died.
            EXPECT_EQ(fetcher->channelSource(), OtaChannelSource::Cached) << c.point;
        }
        fetcher->shutdown();
        expectSoundState(floorBefore, c.point);
        if (c.work == Case::Refresh) {
            auto loaded = loadOtaInstalledIndex(otaInstalledIndexPath(origin_->stateRoot()));
            EXPECT_EQ((*loaded)->channelCounter(binding()), 11u) << "the cached counter is recorded at the next start";
        }
    }
}

// An install cut at half of its largest object resumes with a Range request for the rest.
TEST_F(CrashedFetcher, AKilledDownloadResumesFromItsPartialFile) {
    // The limit applies to each request: at 1 MiB per second the 2,000,000-byte asset takes about
    // two seconds, which leaves time to see the half-written partial and kill the child.
    start("1m");
    if (!origin_) return;
    const PublishedRelease release = origin_->publish(ota_testing::gameBundle(2'000'000), "1.0.0", 1);
    origin_->publishChannel({release}, 10, secondsNow() + 3600);
    std::string big;
    for (const auto& [digest, bytes] : release.objects)
        if (big.empty() || bytes.size() > release.objects.at(big).size()) big = digest;
    const std::uint64_t size = release.objects.at(big).size();
    const fs::path part = origin_->stateRoot() / "download" / (big + ".part");

    // Forks here instead of using runChild(), because the moment of the kill is chosen by the
    // parent from the partial's size, not by a named step.
    const pid_t child = fork();
    if (child == 0) {
        auto fetcher = makeBundleFetcher(origin_->options());
        fetcher->requestInstall(kGame);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        _exit(3);
    }
    ASSERT_TRUE(waitUntil([&] {
        std::error_code error;
        // While the partial does not exist yet, file_size() returns the largest possible value and
        // sets error. Without the error test the wait would end at once.
        return fs::file_size(part, error) >= size / 2 && !error;
    }));
    ::kill(child, SIGKILL);
    // Reaps the child before the disk is measured, so that no write of its own can still follow.
    const int status = [&] {
        int s = 0;
        waitpid(child, &s, 0);
        return s;
    }();
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto present = presentBytes(release);
    const std::uint64_t partial = present.at(big);
    // Both bounds matter: with nothing or everything on disk, expectOnlyMissingBytesFetched()
    // would not check the Range header at all.
    ASSERT_GT(partial, 0u);
    ASSERT_LT(partial, size);
    // nginx logs the cut transfer once it notices the dead peer.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& line : origin_->accessLog())
            if (line.uri == "/cas/sha256/" + big) return true;
        return false;
    }));
    // Taken after the cut transfer has been logged; otherwise its line would be counted as traffic
    // of the restart.
    const std::size_t logLines = origin_->accessLog().size();

    auto fetcher = makeBundleFetcher(origin_->options());
    ASSERT_TRUE(waitUntil([&] { return finished(*fetcher, kGame); }));
    EXPECT_EQ(stateOf(*fetcher, kGame)->phase, 4) << stateOf(*fetcher, kGame)->message;
    fetcher->shutdown();
    expectOnlyMissingBytesFetched(release, present, logLines, "resume");
    // Sums both runs. If the first was sent 1,100,000 bytes of 2,000,000 but kept 1,050,000, the
    // second is sent 950,000, the sum is 2,050,000 and 50,000 is recorded.
    std::uint64_t servedInAll = 0;
    for (const auto& line : origin_->accessLog())
        if (line.uri == "/cas/sha256/" + big) servedInAll += line.bytes;
    // What the first run received beyond what reached its partial file is the only waste.
    EXPECT_GE(servedInAll, size);
    RecordProperty("servedBeyondSize", std::to_string(servedInAll - size));
    expectSoundState(0, "resume");
}

} // namespace
} // namespace tovarin::ota_delivery
