/*
 * Feeds randomly damaged state files to their readers and checks that whatever is accepted can be
 * written back and read again. Each test builds valid seed texts, then mutates them in a loop with
 * a fixed random seed, so a failing round can be repeated. A reader may refuse a damaged file;
 * that is a normal result and the round moves on. The first test covers the installed index, its
 * rollback floors and the download queue, the second the boot records and their repair.
 */
#include "OtaTestSupport.h"

#include "tovarin/ota_delivery/BootRecords.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"
#include "tovarin/ota_delivery/OtaPendingDownloads.h"

#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ota_testing::writeFile;

// Bounded mutation runs over each state file type: truncations, flipped bytes and spliced JSON
// tokens. Whatever a reader accepts, its writer must write back into a file that reads again; under
// the sanitizer builds any fault in a reader fails the run.
std::string mutate(std::string text, std::mt19937& random) {
    // The tokens can break the structure, change a value's type, or add bad content: an escaped
    // NUL, a byte that is not valid UTF-8, and an integer one above the 64-bit unsigned maximum.
    static const std::string tokens[] = {"{", "}", "[", "]", "\"", ",", ":", "-1", "1.5", "null", "true",
                                         "\"\\u0000\"", "\xff", "18446744073709551616", "\"a|b\""};
    const int edits = 1 + static_cast<int>(random() % 3);
    // An earlier edit can empty the text, and the modulo below would then divide by zero, so the
    // loop stops.
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        switch (random() % 4) {
        // The new byte can equal the old one, so a mutated text is sometimes identical to its
        // seed.
        case 0: text[at] = static_cast<char>(random()); break;
        // Erasing past the end is cut off by std::string, so positions near the end need no
        // special case.
        case 1: text.erase(at, 1 + random() % 6); break;
        case 2: text.insert(at, tokens[random() % std::size(tokens)]); break;
        // Cuts everything from the chosen position on; position 0 leaves an empty file, which
        // readers must also cope with.
        default: text.resize(at); break;
        }
    }
    return text;
}

class StateFileMutations : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ota-mutations-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // The directory has to exist up front because the boot record test takes its lock there
        // before writing any file.
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(StateFileMutations, InstalledIndexAndPendingQueue) {
    // The seed fills the optional parts as well, a previous release, an embedded identity, a
    // removal, an orphaned identity and a channel counter, so that mutations can land in each of
    // them.
    OtaInstalledIndex index;
    OtaInstalledGame game;
    game.gameId = "sky";
    game.artifactIdentity = std::string(64, 'a');
    game.version = "1";
    game.releaseCounter = 3;
    game.contentDigests = {std::string(64, 'b')};
    game.previous = OtaRetainedRelease{std::string(64, 'c'), "0", 2, 1, {std::string(64, 'd')}};
    game.hostEmbeddedIdentity = std::string(64, 'e');
    index.recordInstall(game);
    index.recordRemoval("moss", 4);
    index.recordOrphanedIdentity(std::string(64, 'f'));
    index.recordChannelCounter("a|b", 9);
    const std::string indexSeed = index.serialize();
    OtaPendingDownloads queue;
    queue.record({"sky", 3, {std::string(64, 'b'), std::string(64, 'b')}, true});
    queue.record({"moss", 0, {}, false});
    const std::string queueSeed = queue.serialize();

    const fs::path indexPath = otaInstalledIndexPath(root_);
    const fs::path queuePath = otaPendingDownloadsPath(root_);
    ASSERT_TRUE(index.save(indexPath));
    // The floors text is taken from disk, where saving the index left it, so this read must come
    // after the save and before the loop removes the file.
    const std::string floorsSeed = ota_testing::readFile(otaRollbackFloorsPath(indexPath));
    std::mt19937 random(45);
    int loadedIndexes = 0;
    for (int round = 0; round < 200; ++round) {
        // Without this, the floors left by the previous round would be read along with the mutated
        // index and affect the result.
        fs::remove(otaRollbackFloorsPath(indexPath));
        writeFile(indexPath, mutate(indexSeed, random));
        if (auto loaded = loadOtaInstalledIndex(indexPath); loaded && loaded->has_value()) {
            ++loadedIndexes;
            // Saving overwrites the mutated file, so the load that follows reads the writer's
            // output and not the original damage.
            ASSERT_TRUE((*loaded)->save(indexPath));
            EXPECT_TRUE(loadOtaInstalledIndex(indexPath)) << (*loaded)->sourceText;
        }
        // The floor record beside an intact index, and in place of a missing one.
        writeFile(indexPath, indexSeed);
        writeFile(otaRollbackFloorsPath(indexPath), mutate(floorsSeed, random));
        if (auto loaded = loadOtaInstalledIndex(indexPath); loaded && loaded->has_value()) {
            // The check is for at least 3, since a damaged floors file may carry a higher number
            // but must not pull the index's own value down.
            EXPECT_GE((*loaded)->acceptedReleaseCounter("sky").value_or(0), 3u) << "the index's own floors stand";
        }
        // Now only the mutated floors file is left. Either outcome is acceptable; the call just
        // has to return without a fault.
        fs::remove(indexPath);
        (void)loadOtaInstalledIndex(indexPath);
        writeFile(queuePath, mutate(queueSeed, random));
        if (auto loaded = OtaPendingDownloads::load(queuePath)) {
            ASSERT_TRUE(loaded->save(queuePath));
            EXPECT_TRUE(OtaPendingDownloads::load(queuePath)) << loaded->sourceText;
        }
    }
    // Guards against an empty test: if each mutated index were refused, the write-back checks
    // above would never run.
    EXPECT_GT(loadedIndexes, 0) << "some mutations (in unknown members) still load";
}

TEST_F(StateFileMutations, BootRecords) {
    const std::string attemptSeed = R"({"schemaVersion":1,"slot":"seed","nonce":"abcdefgh","startedAt":5})";
    const std::string stateSeed = json{{"schemaVersion", 1}, {"generation", 4}, {"attemptCount", 1},
                                       {"active", std::string(64, 'a')}, {"rejected", {std::string(8, 'b')}},
                                       {"lastRequestId", "abcdefgh"}, {"recovered", false}}.dump();
    // The candidate, generation and request id repeat the active identity, generation and last
    // request id of the state seed, so undamaged copies refer to each other.
    const std::string pendingSeed = json{{"candidate", std::string(64, 'a')}, {"expectedGeneration", 4},
                                         {"requestId", "abcdefgh"}, {"schemaVersion", 1}}.dump();
    std::mt19937 random(47);
    // Held for all rounds, because repairing the boot state needs the lock as an argument.
    auto lock = StateLock::acquire(root_);
    ASSERT_TRUE(lock);
    for (int round = 0; round < 150; ++round) {
        // Odd rounds put an attempt record in this file and even rounds a state record, 75 of
        // each. The previous copy is mutated separately, so repair also meets pairs in which both
        // files are damaged.
        writeFile(root_ / "boot-v1.json", mutate(round % 2 ? attemptSeed : stateSeed, random));
        writeFile(root_ / "boot-v1.previous.json", mutate(stateSeed, random));
        writeFile(root_ / "pending-v1.json", mutate(pendingSeed, random));
        (void)readBootAttempt(root_);
        (void)readPendingNativeUpdate(root_);
        // Repair may give up on what it finds, but if it reports success the state on disk must be
        // readable.
        if (auto repaired = repairBootState(*lock, root_)) {
            EXPECT_TRUE(readBootState(root_)) << "a repaired state reads back";
        }
    }
}

} // namespace
} // namespace tovarin::ota_delivery
