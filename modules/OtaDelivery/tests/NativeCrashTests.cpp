/*
 * Kills an update cycle or a slot collection with SIGKILL at a chosen step in a forked child, then
 * checks from the parent that the directory tree still holds together and that a fresh run
 * finishes the work. SetUp publishes release 2 and records the exact files its slot must hold, and
 * expectSoundRoot compares the disk with that record. Hooks and counters set in the child stay in
 * its copy of memory, so the parent judges by the exit status and by what is on disk.
 */
#include "NativeUpdaterFixture.h"

#include "NativeSlotState.h"

#include "os/AtomicFile.h"

#include <csignal>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovarin::native_testing {
namespace {

namespace fs = std::filesystem;
using ota_delivery::NativeRuntimeUpdater;
using ota_delivery::NativeUpdateState;
using ota_testing::readFile;

// Only an absent file gives nullopt; one that exists but is cut short makes the parse throw, so a
// torn document cannot pass as a missing one.
std::optional<nlohmann::json> jsonAt(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return std::nullopt;
    return nlohmann::json::parse(readFile(path));
}

class NativeCrash : public NativeUpdaterFixture {
public:
    void SetUp() override {
        NativeUpdaterFixture::SetUp();
        // A skip or fatal failure in the base SetUp merely returns from it, so this check keeps
        // the lines below from using an origin and keys that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        files_ = {{"lib/libgame.so", std::string(5000, 'L'), 0644},
                  {"lib/libaudio.so", std::string(4000, 'A'), 0644},
                  {"share/data.bin", "data", 0644},
                  {"entry-v1", "#!/bin/sh\necho two\n", 0755}};
        two_ = origin_->publishRelease(2, "2.0.0", files_, *a_, {"native-a", "native-b"});
        for (ReleaseFile file : files_) expected_[file.path] = file;
        // The slot also holds the delivery record, which is not in `files_`, so it is added to the
        // expected content by hand.
        expected_["delivery-v1.json"] = {"delivery-v1.json", deliveryRecord(origin_->baseUrl(), "stable", "linux-x86_64"), 0644};
        origin_->publishFeed(5, 1, two_.entry, {}, {a_, b_});
    }

    // Runs one cycle in a child that dies by SIGKILL at the `nth` arrival at `point`; true when it
    // died there.
    bool cycleKilledAt(const std::string& point, int nth) {
        const pid_t child = ::fork();
        if (child == 0) {
            int seen = 0;
            const auto stopAt = [&](std::string_view reached) {
                // Arrivals at other points are not counted. With nth = 3 the first two arrivals
                // pass and the third kills; SIGKILL cannot be caught, so no destructor or cleanup
                // runs.
                if (reached == point && ++seen == nth) ::raise(SIGKILL);
            };
            ota_delivery::native_state::setCrashPointHook(stopAt);
            // Steps of atomic writes go through the same counter as the named crash points, so a
            // `Kill` can name either kind. Both hooks must be in place before the updater is
            // built.
            os::detail::setAtomicWriteStepHook([&](std::string_view step, const fs::path&) { stopAt(step); });
            StatusLog log;
            {
                NativeRuntimeUpdater updater(options(log));
                (void)log.settled();
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that never reaches the point exits with 0 and gives false, so a misspelt or
        // vanished point fails the test.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    std::uint64_t generation() { return jsonAt(root_ / "boot-v1.json").value()["generation"].get<std::uint64_t>(); }
    std::uint64_t feedCounter() {
        const auto floor = jsonAt(root_ / "runtime-state" / "native-feed.json");
        // Before the first cycle has stored a floor the counter reads as 0, which lets callers
        // compare before and after without a special case.
        if (!floor) return 0;
        return (*floor)["counters"][origin_->baseUrl() + "|stable|linux-x86_64"]["feedCounter"].get<std::uint64_t>();
    }

    // A complete slot holds every file exactly; the pending update names a complete, unrejected
    // slot; a retired copy never sits beside its slot.
    void expectSoundRoot(const std::string& when) {
        SCOPED_TRACE(when);
        std::error_code error;
        // With the error code overload a missing "slots" directory gives an empty loop, as after a
        // kill before anything was promoted.
        for (const auto& slot : fs::directory_iterator(root_ / "slots", error)) {
            // A slot without the marker makes no promise about its content and is skipped.
            if (!fs::exists(slot.path() / "COMPLETE-v1")) continue;
            ASSERT_EQ(slot.path().filename(), two_.slot);
            for (const auto& [path, file] : expected_) {
                const fs::path at = slot.path() / path;
                ASSERT_TRUE(fs::is_regular_file(at)) << at;
                EXPECT_EQ(net_testing::sha256Hex(readFile(at)), net_testing::sha256Hex(file.bytes)) << at;
                // lstat looks at the entry itself, so a symlink could not borrow its target's
                // mode. The mask drops the file type: 0100644 becomes 0644.
                struct stat info {};
                ASSERT_EQ(::lstat(at.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, file.mode) << at;
            }
            EXPECT_FALSE(fs::exists(root_ / "staging" / (slot.path().filename().string() + ".retired")));
        }
        if (const auto pending = jsonAt(root_ / "pending-v1.json")) {
            const std::string candidate = (*pending)["candidate"];
            EXPECT_TRUE(fs::exists(root_ / "slots" / candidate / "COMPLETE-v1")) << candidate;
            const auto rejected = jsonAt(root_ / "boot-v1.json").value()["rejected"];
            EXPECT_EQ(std::find(rejected.begin(), rejected.end(), candidate), rejected.end());
        }
    }

    std::vector<ReleaseFile> files_;
    std::map<std::string, ReleaseFile> expected_;
    PublishedRelease two_;
};

struct Kill {
    // The name is matched against both hook sources, and `nth` counts from 1.
    const char* point;
    int nth;
};

// A cycle killed anywhere in staging, around the promotion rename or before the pending write
// leaves a sound root; the next run reaches `ready`, and no counter went down.
TEST_F(NativeCrash, KilledCyclesLeaveASoundRootAndTheNextRunCompletes) {
    // Each atomic write passes "temporary-written" and then "destination-replaced". So
    // "temporary-written" 4 dies while "COMPLETE-v1" is still a temporary, "destination-replaced"
    // 3 dies with the manifest just in place, and 5 dies with the pending update already visible.
    const std::vector<Kill> kills = {
        // The atomic writes of a cycle, in order: the feed floor, the owner record, "manifest-v1.json",
        // "COMPLETE-v1" and the pending update.
        {"temporary-written", 1},    {"temporary-written", 2}, {"file-staged", 1},
        {"file-staged", 3},          {"destination-replaced", 3}, {"temporary-written", 4},
        {"before-promotion", 1},     {"after-promotion", 1},      {"before-pending", 1},
        {"destination-replaced", 5},
    };
    for (const Kill& kill : kills) {
        const std::string when = std::string(kill.point) + " #" + std::to_string(kill.nth);
        // Clearing these makes each kill meet a full cycle instead of a slot left by the last
        // round. The boot state and the feed floor stay, so a counter that went down would show.
        fs::remove_all(root_ / "slots");
        fs::remove_all(root_ / "staging");
        fs::remove(root_ / "pending-v1.json");
        const std::uint64_t generationBefore = generation();
        const std::uint64_t counterBefore = feedCounter();
        EXPECT_TRUE(cycleKilledAt(kill.point, kill.nth)) << when;
        expectSoundRoot("after the kill at " + when);
        EXPECT_GE(generation(), generationBefore) << when;
        // Equal is allowed, since an early kill can come before the floor is written.
        EXPECT_GE(feedCounter(), counterBefore) << when;

        StatusLog log;
        {
            NativeRuntimeUpdater updater(options(log));
            const auto settled = log.settled();
            ASSERT_TRUE(settled) << when;
            EXPECT_EQ(settled->state, NativeUpdateState::ready) << when << ": " << settled->detail;
        }
        expectSoundRoot("after the restart from " + when);
        EXPECT_EQ(jsonAt(root_ / "pending-v1.json").value()["candidate"], two_.slot) << when;
        EXPECT_GE(feedCounter(), 5u);
    }
}

// A collection killed while it removes an unprotected slot never leaves that slot complete-looking
// with files missing; the next collection finishes the removal.
TEST_F(NativeCrash, KilledCollectionNeverLeavesACompleteLookingSlotWithFilesMissing) {
    // Each round stages the slot afresh, because the second collection of the round before has
    // removed it.
    for (int nth : {1, 2, 4}) {
        SCOPED_TRACE(nth);
        {
            StatusLog log;
            NativeRuntimeUpdater updater(options(log));
            ASSERT_EQ(log.settled().value().state, NativeUpdateState::ready);
        }
        fs::remove(root_ / "pending-v1.json"); // the slot is now protected by nothing
        const pid_t child = ::fork();
        if (child == 0) {
            int seen = 0;
            ota_delivery::native_state::setCrashPointHook([&](std::string_view point) {
                if (point == "entry-removed" && ++seen == nth) ::raise(SIGKILL);
            });
            ota_delivery::collectNativeRuntimeGarbage(root_);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const fs::path slot = root_ / "slots" / two_.slot;
        ASSERT_TRUE(fs::exists(slot));
        // Even the kill after the first removed entry must find the marker gone, so the marker has
        // to be removed before the files it vouches for.
        EXPECT_FALSE(fs::exists(slot / "COMPLETE-v1"));
        expectSoundRoot("after a killed collection");
        ota_delivery::collectNativeRuntimeGarbage(root_);
        EXPECT_FALSE(fs::exists(slot));
    }
}

} // namespace
} // namespace tovarin::native_testing
