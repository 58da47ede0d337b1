/*
 * Kills real writer processes with SIGKILL and checks that what they leave on disk can still be
 * used. Each test forks a child that does the work and dies at a chosen point, then the parent
 * reads the wait status and inspects the same directory. The first test covers atomic writes of
 * the object store, installed index and download queue, letting state build up from one death to
 * the next. The second cuts off downloads from a local server and has the parent resume them. Both
 * finish each case with the same check of the store.
 */
#include "OtaTestSupport.h"

#include "net/NetPeers.h"
#include "os/AtomicFile.h"
#include "tovarin/net_transport/HttpTransport.h"
#include "tovarin/ota_delivery/OtaContentStore.h"
#include "tovarin/ota_delivery/OtaFileStream.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"
#include "tovarin/ota_delivery/OtaPendingDownloads.h"
#include "tovarin/testing/TestPeers.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using ota_testing::readFile;

// The child records and the parent reads the channel counter under this one key; a differing key
// would make the parent compare some other counter.
constexpr const char* kChannelKey = "stable-c13|https://cdn";

// Every object under files/ is named by its SHA-256 and read-only; temporaries are the only other
// files, and once their writer is gone the sweep takes them.
void expectSoundStore(const OtaContentStore& store, const std::string& when) {
    // With an error code the walk is simply empty when the store directory does not exist yet, as
    // after a very early kill; without it the constructor would throw.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(store.root(), error)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".tmp-")) continue;
        // An object's digest is split between its directory and its file name, so files/ab/cdef...
        // stands for abcdef... and both parts must be joined before comparing.
        const std::string digest = entry.path().parent_path().filename().string() + name;
        EXPECT_EQ(ota_testing::digestOf(readFile(entry.path())), digest) << when << ": " << entry.path();
        EXPECT_EQ(fs::status(entry.path()).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none)
            << when << ": " << entry.path();
    }
    (void)store.sweepTemporaries();
    // The sweep may remove temporaries only once nobody is writing them. Callers get here after
    // the child has been reaped, so none may remain.
    for (const auto& entry : fs::recursive_directory_iterator(store.root(), error))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << when << ": " << entry.path();
}

// The counters read after one death, kept for comparison after the next. Zero stands for an index
// that has not been written.
struct Floors {
    std::uint64_t release = 0;
    std::uint64_t channel = 0;
};

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ota-crash-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    // Objects are stored read-only, so owner rights are added to each entry before the tree is
    // deleted. The walk visits a directory before descending into it, so the added rights apply in
    // time.
    void TearDown() override {
        std::error_code error;
        for (auto& entry : fs::recursive_directory_iterator(root_, error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_);
    }
    // Runs `body` in a child; the status waitpid reports.
    template <typename Body>
    int inChild(Body&& body) {
        const pid_t child = ::fork();
        // The child must leave through _exit and never return into the test, or it would run the
        // remaining tests a second time. _exit also skips exit handlers and stream buffers
        // inherited from the parent.
        if (child == 0) {
            body();
            ::_exit(0);
        }
        // This is the raw wait status, to be read with the WIF macros: a kill and an ordinary exit
        // are encoded differently.
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }
    fs::path root_;
};

// The store, index and queue writers run in a child that dies by SIGKILL at the Nth step of an
// atomic write it reaches (temporary created, written, flushed, renamed), for every N. After each
// death the state loads strictly, no floor is lower than before and every object is sound.
TEST_F(CrashSafety, WritersKilledAtEveryNamedStepLeaveLoadableStateAndNoLowerFloor) {
    const fs::path indexPath = otaInstalledIndexPath(root_);
    const fs::path queuePath = otaPendingDownloadsPath(root_);
    const OtaContentStore store(root_ / "files", {}, false);
    Floors seen;
    int completed = 0;
    // State is not reset between runs, so each child starts from whatever the previous one left.
    // With killAt 1 the child dies at its first step; once killAt exceeds the steps in three
    // rounds, the child finishes and exits with 0.
    for (int killAt = 1; killAt <= 56; ++killAt) {
        const int status = inChild([&] {
            int steps = 0;
            // The hook is installed after the fork, so the parent's own calls are never killed.
            // One counter spans the store, index and queue writes, which lets killAt walk through
            // all of them in order.
            os::detail::setAtomicWriteStepHook([&](std::string_view, const fs::path&) {
                if (++steps == killAt) ::raise(SIGKILL);
            });
            for (int round = 0; round < 3; ++round) {
                auto loaded = loadOtaInstalledIndex(indexPath);
                // An assertion failing in the child would not reach the parent's test result, so
                // each failing call gets its own exit code, 3 to 7, which shows up in the status
                // message.
                if (!loaded) ::_exit(3);
                OtaInstalledIndex index = loaded->value_or(OtaInstalledIndex{});
                // One above the accepted counter, so a fresh directory gives 1, 2 and 3. If a
                // child died after storing the object but before the index was committed, the next
                // run computes the same counter, bytes and digest, and storing an object that
                // already exists must succeed.
                const std::uint64_t counter = index.acceptedReleaseCounter("sky").value_or(0) + 1;
                const std::string bytes = "release " + std::to_string(counter);
                const std::string digest = ota_testing::digestOf(bytes);
                // The object is stored before the index and queue that name it, so a death in
                // between leaves an unreferenced object rather than a reference to nothing.
                if (!store.store(digest, std::as_bytes(std::span(bytes)))) ::_exit(4);
                OtaInstalledGame game;
                game.gameId = "sky";
                game.artifactIdentity = std::string(64, 'a');
                game.version = std::to_string(counter);
                game.releaseCounter = counter;
                game.contentDigests = {digest};
                index.recordInstall(game);
                index.recordChannelCounter(kChannelKey, counter);
                if (!index.save(indexPath)) ::_exit(5);
                auto queue = OtaPendingDownloads::load(queuePath);
                if (!queue) ::_exit(6);
                queue->record({"sky", counter, {digest}, false});
                if (!queue->save(queuePath)) ::_exit(7);
            }
        });
        const std::string when = "killed at step " + std::to_string(killAt);
        // Only two endings are accepted: death by SIGKILL, or exit 0 after all rounds. Another
        // signal or one of the codes 3 to 7 fails here.
        ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << when << " status " << status;
        completed += WIFEXITED(status) ? 1 : 0;
        auto index = loadOtaInstalledIndex(indexPath);
        ASSERT_TRUE(index) << when;
        // A loaded result without a value means there is no index file yet, which counts as floors
        // of 0. A damaged index has already failed the assertion above.
        const Floors now{index->has_value() ? (*index)->acceptedReleaseCounter("sky").value_or(0) : 0,
                         index->has_value() ? (*index)->channelCounter(kChannelKey) : 0};
        EXPECT_GE(now.release, seen.release) << when;
        EXPECT_GE(now.channel, seen.channel) << when;
        // Moving the baseline forward each time catches a drop between any two neighbouring runs,
        // not just one below the start.
        seen = now;
        EXPECT_TRUE(OtaPendingDownloads::load(queuePath)) << when;
        expectSoundStore(store, when);
    }
    EXPECT_GT(completed, 0) << "the last runs reach no kill point";
    // A completed run raises the counter once in each of its three rounds, so the floor cannot end
    // below 3.
    EXPECT_GE(seen.release, 3u);
}

// A download killed at a named point of its body (after its first, middle and last chunk written)
// leaves a partial no longer than the object; the next run resumes it into a sound object.
TEST_F(CrashSafety, DownloadsKilledMidBodyLeaveShortPartialsThatResume) {
    const fs::path script = fs::path(OTA_TEST_PEERS_DIR) / "object_server.py";
    net_testing::ChildProcess server({"python3", script.string()}, true);
    // The first line the server prints is its port, used in the URL below, so an empty line means
    // there is nothing to connect to.
    if (!server.running() || server.firstLine().empty()) {
        TOVARIN_SKIP_WITHOUT_PEER() << "the object server did not start";
    }
    constexpr std::size_t kSize = 300000;
    int serial = 0;
    // The thresholds are 1, 150000 and 299999 bytes. The callback kills at the first report that
    // reaches the threshold, so the last one is met only when the body is practically complete.
    for (std::uint64_t killAfter : std::initializer_list<std::uint64_t>{1, kSize / 2, kSize - 1}) {
        const std::string objectPath = "/o/crash-" + std::to_string(++serial);
        std::string bytes(kSize, '\0');
        // The served body must equal this pattern or the digest check fails. It repeats every 251
        // bytes, so resuming at a wrong offset changes the content unless the error is a multiple
        // of 251. All three paths are 10 characters long, giving identical bodies (first bytes 10,
        // 41), which is why each case needs its own directory.
        for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 31 + objectPath.size()) % 251);
        OtaFileStreamRequest request;
        request.url = "http://127.0.0.1:" + server.firstLine() + objectPath + "?n=" + std::to_string(kSize) + "&plan=full";
        request.sha256 = net_testing::sha256Hex(bytes);
        request.size = kSize;
        request.partPath = root_ / std::to_string(serial) / "download" / (request.sha256 + ".part");
        request.lockPath = root_ / std::to_string(serial) / "download" / "locks" / (request.sha256 + ".lock");
        const OtaContentStore store(root_ / std::to_string(serial) / "files", {}, false);
        const int status = inChild([&] {
            // The child builds its own transport and the parent builds another after the child is
            // dead, so no connection is shared across the fork.
            auto transport = net_transport::makePlatformHttpTransport();
            OtaFileStreamCallbacks callbacks;
            callbacks.onBytesReceived = [&](std::uint64_t written) {
                if (written >= killAfter) ::raise(SIGKILL);
            };
            (void)streamOtaFile(*transport, request, store, callbacks);
        });
        const std::string when = "killed after " + std::to_string(killAfter) + " bytes";
        // A child that finished, or failed before enough bytes arrived, exits with 0 and fails
        // here, so the checks below always concern a real interruption.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when;
        ASSERT_TRUE(fs::exists(request.partPath)) << when;
        // Measured before the second run, which continues this same file.
        const std::uintmax_t partial = fs::file_size(request.partPath);
        EXPECT_LE(partial, kSize) << when;
        // Even a partial holding the whole body must not count as a stored object yet.
        EXPECT_FALSE(store.contains(request.sha256)) << when;
        auto transport = net_transport::makePlatformHttpTransport();
        std::vector<std::uint64_t> present;
        OtaFileStreamCallbacks callbacks;
        // The callback may report more than once; the first value is where the resumed run began,
        // and a restart from nothing would not match the partial's size.
        callbacks.onBytesPresent = [&](std::uint64_t n) { present.push_back(n); };
        ASSERT_TRUE(streamOtaFile(*transport, request, store, callbacks)) << when << ": the lock died with its holder";
        ASSERT_FALSE(present.empty());
        EXPECT_EQ(present.front(), partial) << when << ": resumed from what reached the disk";
        EXPECT_EQ(readFile(store.pathFor(request.sha256)), bytes) << when;
        expectSoundStore(store, when);
    }
}

} // namespace
} // namespace tovarin::ota_delivery
