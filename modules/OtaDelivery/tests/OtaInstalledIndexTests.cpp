/*
 * Checks the index of installed games and the floors that stop a release or channel from going
 * back to a lower counter. The first tests work on OtaInstalledIndex in memory. The others use a
 * fixture with a state directory of its own, where save() writes the index and a separate floor
 * record, loading joins the two and keeps the higher floor, and recovery rebuilds a damaged index
 * only if the record can prove the floors. Tests that use write() replace the index alone, so no
 * floor record exists unless save() has run.
 */
#include "OtaTestSupport.h"

#include "os/InterprocessLock.h"
#include "tovarin/ota_delivery/OtaInstalledIndex.h"
#include "tovarin/ota_delivery/OtaPendingDownloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <string>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

using nlohmann::json;
using ota_testing::readFile;
using ota_testing::writeFile;

using ota_testing::hex;

// The version follows the counter, so 7 gives "1.7", but the identity and digests are the same for
// each counter. A test that needs two distinct releases must set artifactIdentity itself.
OtaInstalledGame game(std::string id, std::uint64_t counter, std::int64_t lastPlayed = 0) {
    OtaInstalledGame g;
    g.gameId = std::move(id);
    g.artifactIdentity = hex('a');
    g.version = "1." + std::to_string(counter);
    g.releaseCounter = counter;
    g.totalBytes = 100;
    g.installedAt = 1700000000;
    g.lastPlayedAt = lastPlayed;
    g.contentDigests = {hex('b'), hex('c')};
    return g;
}

TEST(InstalledIndexRules, FloorsOnlyRiseAndRemovalsFollowTheirCounters) {
    OtaInstalledIndex index;
    EXPECT_FALSE(index.acceptedReleaseCounter("sky")) << "never installed: no floor, not 0";
    index.recordReleaseFloor("sky", 5);
    // The lower counter is ignored without an error: 5 followed by 3 stays 5.
    index.recordReleaseFloor("sky", 3);
    EXPECT_EQ(index.acceptedReleaseCounter("sky"), std::optional<std::uint64_t>(5));
    index.recordReleaseFloor("moss", 9);
    index.recordInstall(game("moss", 7));
    EXPECT_EQ(index.acceptedReleaseCounter("moss"), std::optional<std::uint64_t>(9)) << "installing lower keeps the floor";
    ASSERT_NE(index.find("moss"), nullptr);

    // A removal takes effect only if its counter reaches the installed one. Here 5 is below 7, so
    // the game stays while the removal is still remembered; 7 against 7 is enough to remove it.
    index.recordRemoval("moss", 5);
    EXPECT_NE(index.find("moss"), nullptr) << "installed above the removal counter";
    EXPECT_EQ(index.removalCounter("moss"), std::optional<std::uint64_t>(5));
    index.recordRemoval("moss", 7);
    EXPECT_EQ(index.find("moss"), nullptr);
    // The later removal replaced the entry for 5, leaving one entry per game.
    EXPECT_EQ(index.removedGames, (std::vector<OtaRemovedGame>{{"moss", 7}}));
    // Installing 10 does two things: it deletes the removal and raises the floor from 9 to 10.
    index.recordInstall(game("moss", 10));
    EXPECT_FALSE(index.removalCounter("moss")) << "an install deletes the removal";
    // Removing an unknown game returns false and must not leave a removal entry behind.
    EXPECT_FALSE(index.remove("absent"));
    EXPECT_TRUE(index.removedGames.empty());
    EXPECT_EQ(index.acceptedReleaseCounter("moss"), std::optional<std::uint64_t>(10));

    index.recordInstall(game("sky", 6, 500));
    // An install keeps the later of the two play times, so 100 does not replace 500.
    // recordLastPlayed below sets the value as given, even a lower one.
    index.recordInstall(game("sky", 7, 100));
    EXPECT_EQ(index.find("sky")->lastPlayedAt, 500) << "a later stored play time stays";
    index.recordLastPlayed("sky", 50);
    EXPECT_EQ(index.find("sky")->lastPlayedAt, 50);

    OtaInstalledGame withPrevious = game("sky", 8);
    withPrevious.artifactIdentity = hex('d');
    // The retained release carries the identity that game() gives by default, hex('a'), while the
    // current one was changed to hex('d'). Without that change the two checks below could not tell
    // them apart.
    withPrevious.previous = OtaRetainedRelease{hex('a'), "1.7", 7, 100, {hex('b')}};
    index.recordInstall(withPrevious);
    EXPECT_FALSE(index.markReleaseBad("sky", hex('a'))) << "the previous release's identity";
    EXPECT_TRUE(index.markReleaseBad("sky", hex('d')));
    EXPECT_TRUE(index.find("sky")->bad);

    index.recordOrphanedIdentity(hex('e'));
    // Recording the same identity twice keeps one entry, and clearing one that was never recorded
    // changes nothing.
    index.recordOrphanedIdentity(hex('e'));
    index.clearOrphanedIdentity(hex('f'));
    EXPECT_EQ(index.orphanedIdentities, std::vector<std::string>{hex('e')});
}

TEST(InstalledIndexRules, LegacyChannelFloorBindsToOneKey) {
    OtaInstalledIndex index;
    // The call without a key stores a counter that belongs to no channel yet. Until it is bound to
    // a key, recording under a key is refused, because the old floor could otherwise be passed by
    // unnoticed.
    index.recordChannelCounter(12);
    EXPECT_TRUE(index.legacyChannelFloorUnbound);
    EXPECT_EQ(index.channelCounter("stable|key"), 0u) << "an unbound legacy floor counts for no key";
    // The copy shows that the refused call throws before it changes any floor.
    const OtaInstalledIndex before = index;
    EXPECT_THROW(index.recordChannelCounter("stable|key", 20), std::logic_error);
    EXPECT_EQ(index.channelFloors, before.channelFloors);
    // A key must contain '|', so neither the empty string nor "stable" can take over the floor,
    // and the counter stays unbound for the valid key that follows.
    EXPECT_FALSE(index.migrateLegacyChannelCounter(""));
    EXPECT_FALSE(index.migrateLegacyChannelCounter("stable"));
    EXPECT_TRUE(index.migrateLegacyChannelCounter("stable|key"));
    EXPECT_EQ(index.channelCounter("stable|key"), 12u);
    index.recordChannelCounter("stable|key", 20);
    EXPECT_EQ(index.channelCounter("stable|key"), 20u);
    // The legacy counter rises along with the keyed one, from 12 to 20.
    EXPECT_EQ(index.legacyChannelCounter, 20u);

    // A counter of 0 protects nothing, so it leaves no unbound floor and the keyed call does not
    // throw. A keyed floor of 0 is still stored as an entry, and "|" alone is enough of a key.
    OtaInstalledIndex zero;
    zero.recordChannelCounter(0);
    zero.recordChannelCounter("|", 0);
    EXPECT_FALSE(zero.legacyChannelFloorUnbound);
    EXPECT_EQ(zero.channelFloors.count("|"), 1u);
}

class InstalledIndexFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("installed-index-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path path() const { return otaInstalledIndexPath(root_); }
    std::filesystem::path floors() const { return otaRollbackFloorsPath(path()); }
    // Writes the text as given and leaves the floor record untouched, so a test can make the two
    // files disagree.
    void write(const std::string& text) { writeFile(path(), text); }

    // A whole file as the writer leaves it, with one game.
    json document() const {
        // Nothing is saved here; tests change the returned JSON and pass it to write().
        OtaInstalledIndex index;
        index.recordInstall(game("sky", 4));
        index.recordChannelCounter("stable-c13|https://cdn", 30);
        return json::parse(index.serialize());
    }

    std::filesystem::path root_;
};

TEST_F(InstalledIndexFile, WhatTheWriterWritesLoadsBackWhole) {
    EXPECT_EQ(otaInstalledIndexPath("/state"), std::filesystem::path("/state/ota/installed.json"));
    OtaInstalledIndex index;
    OtaInstalledGame launcher = game("launcher", 3);
    // Fills the optional members and a negative install time, so that the comparison after loading
    // covers more than the defaults.
    launcher.hostEmbeddedIdentity = hex('9');
    launcher.bad = true;
    launcher.installedAt = -5;
    launcher.previous = OtaRetainedRelease{hex('8'), "0.9", 2, 50, {hex('7')}};
    // Installed in reverse order of id, so that the sorting checked below has something to do.
    index.recordInstall(game("sky-garden", 7));
    index.recordInstall(launcher);
    index.recordReleaseFloor("gone", 11);
    index.recordRemoval("gone", 11);
    index.recordOrphanedIdentity(hex('6'));
    index.recordChannelCounter("stable-c13|https://cdn", 30);
    ASSERT_TRUE(index.save(path())) << "creates the ota directory";
    const std::string text = readFile(path());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"channelFloors\": {\n    \"stable-c13|https://cdn\": 30\n  },"), std::string::npos) << text;
    // The floor was recorded under a key, so the old counter without a key must not appear in the
    // file.
    EXPECT_EQ(text.find("channelCounter\""), std::string::npos);
    const auto loaded = loadOtaInstalledIndex(path());
    // Two layers: the outer one fails when the file cannot be used, the inner one is empty when
    // there is nothing to load.
    ASSERT_TRUE(loaded && loaded->has_value());
    const OtaInstalledIndex& back = **loaded;
    ASSERT_EQ(back.games.size(), 2u);
    EXPECT_EQ(back.games[0].gameId, "launcher") << "sorted by id";
    EXPECT_EQ(back.games[0], launcher);
    EXPECT_EQ(*back.find("sky-garden"), game("sky-garden", 7));
    EXPECT_EQ(back.acceptedReleaseCounter("gone"), std::optional<std::uint64_t>(11));
    EXPECT_EQ(back.removalCounter("gone"), std::optional<std::uint64_t>(11));
    EXPECT_EQ(back.orphanedIdentities, std::vector<std::string>{hex('6')});
    EXPECT_EQ(back.channelCounter("stable-c13|https://cdn"), 30u);
    EXPECT_EQ(back.sourceText, text);
}

TEST_F(InstalledIndexFile, SchemaVersionsAndUnreadableFiles) {
    struct Case {
        std::string text;
        std::optional<OtaIndexLoadErrorCode> code;
        std::string logged;
    };
    const auto withSchema = [&](const char* schema) {
        std::string text = document().dump();
        // dump() without an indent writes no spaces, so the search text matches exactly; it is 17
        // characters long, digit included. The argument is inserted as raw JSON, which lets a case
        // put in a fraction or a quoted string.
        const std::size_t at = text.find("\"schemaVersion\":1");
        return text.replace(at, 17, std::string("\"schemaVersion\":") + schema);
    };
    // A number above 1 counts as newer even as a fraction (1.5). 1.0 equals the supported version
    // but is not written as an integer, so it is invalid, as are 0 and -3. The last row is the
    // control: the unchanged document loads, so the refusals come from the version alone.
    const std::vector<Case> cases = {
        {"", OtaIndexLoadErrorCode::Unusable, "Malformed over-the-air index"},
        {"[]", OtaIndexLoadErrorCode::Unusable, "Malformed over-the-air index"},
        {withSchema("2"), OtaIndexLoadErrorCode::NewerSchema, "written by a newer schema; update the player | path=" + path().string() + " schema=2"},
        {withSchema("1.5"), OtaIndexLoadErrorCode::NewerSchema, "schema=1.5"},
        {withSchema("1.0"), OtaIndexLoadErrorCode::Unusable, "unsupported invalid schema version"},
        {withSchema("0"), OtaIndexLoadErrorCode::Unusable, "unsupported invalid schema version"},
        {withSchema("-3"), OtaIndexLoadErrorCode::Unusable, "unsupported invalid schema version"},
        {withSchema("\"1\""), OtaIndexLoadErrorCode::Unusable, "has no valid schema version"},
        {document().dump(), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        write(c.text);
        ota_testing::LogCapture log;
        const auto loaded = loadOtaInstalledIndex(path());
        if (!c.code) {
            EXPECT_TRUE(loaded && loaded->has_value()) << c.text;
            continue;
        }
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_EQ(loaded.error().code, *c.code) << c.text;
        // A file refused at this level offers no games, not even those that could be parsed,
        // unlike the structural damage tested further down.
        EXPECT_TRUE(loaded.error().readableGames.empty());
        EXPECT_EQ(log.count(c.logged), 1u) << c.text;
    }
    // Larger than any index the writer writes: unreadable (the size is judged before any read).
    write("{}");
    // One byte past the limit. Growing the file this way fills it with zero bytes without building
    // the content in memory.
    std::filesystem::resize_file(path(), kMaxOtaInstalledIndexBytes + 1);
    ota_testing::LogCapture log;
    const auto big = loadOtaInstalledIndex(path());
    ASSERT_FALSE(big);
    EXPECT_EQ(log.count("Unreadable over-the-air index; installs are disabled until explicit repair"), 1u);
    std::filesystem::remove(path());
    // No floor record was ever saved in this test, so a missing index means a fresh state: success
    // without a value, not an error.
    const auto none = loadOtaInstalledIndex(path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

// The file as the writer produces it loads; unknown members and a missing `bad` are not damage.
TEST_F(InstalledIndexFile, ReadsTheFileAsItsWriterDefinesIt) {
    json file = document();
    // Unknown members are placed at both levels, in the file and inside a game, because each has
    // to survive loading and saving.
    file["mirror"] = "kept";
    file["games"][0]["note"] = "kept";
    write(file.dump());
    auto loaded = loadOtaInstalledIndex(path());
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_FALSE((*loaded)->find("sky")->bad);
    (*loaded)->recordInstall(game("zeta", 1));
    // The new game "zeta" sorts after "sky", so games[0] is still the entry that carries the note.
    const json saved = json::parse((*loaded)->serialize());
    EXPECT_EQ(saved["mirror"], "kept");
    EXPECT_EQ(saved["games"][0]["note"], "kept");
    EXPECT_FALSE(saved["games"][0].contains("bad"));

    json falseBad = document();
    falseBad["games"][0]["bad"] = false;
    write(falseBad.dump());
    const auto read = loadOtaInstalledIndex(path());
    ASSERT_TRUE(read && read->has_value());
    EXPECT_FALSE(json::parse((*read)->serialize())["games"][0].contains("bad")) << "false is not written back";
    // Unknown members of a game that is gone go with it.
    (*loaded)->remove("sky");
    // The note leaves with its game, while the unknown member of the file itself stays.
    EXPECT_EQ((*loaded)->serialize().find("\"note\""), std::string::npos);
    EXPECT_NE((*loaded)->serialize().find("\"mirror\""), std::string::npos);
}

TEST_F(InstalledIndexFile, StructuralDamageKeepsTheReadableGames) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::vector<std::string> readable;
    };
    // Adds a sound second game, so that damage inside one record shows which of the two is
    // dropped.
    const auto second = [](json& f) {
        json other = f["games"][0];
        other["gameId"] = "moss";
        f["games"].push_back(other);
    };
    // Damage to a top-level member leaves each game readable, while damage inside a game drops
    // only that game. The lists follow the order of the file. For the repeated game the file holds
    // sky, moss, sky, and sky is reported once. A floor of 5.0 is refused because it is stored as
    // a fraction type, whatever its value.
    const std::vector<Case> cases = {
        {"no floors at all", [](json& f) { f.erase("channelFloors"); }, {"sky"}},
        {"key without |", [](json& f) { f["channelFloors"]["stable"] = 1; }, {"sky"}},
        {"floor 5.0", [](json& f) { f["channelFloors"]["stable|x"] = 5.0; }, {"sky"}},
        {"same game twice", [&](json& f) { second(f); f["games"].push_back(f["games"][0]); }, {"sky", "moss"}},
        {"previous without digests", [&](json& f) {
             second(f);
             f["games"][0]["previous"] = {{"artifactIdentity", hex('1')}, {"version", "0"}, {"releaseCounter", 1}, {"totalBytes", 1}};
         }, {"moss"}},
        {"upper host identity", [&](json& f) { second(f); f["games"][1]["hostEmbeddedIdentity"] = hex('A'); }, {"sky"}},
        {"no releaseFloors", [](json& f) { f.erase("releaseFloors"); }, {"sky"}},
        {"orphan not hex", [](json& f) { f["orphanedIdentities"] = {"x"}; }, {"sky"}},
        {"channelCounter text", [](json& f) { f["channelCounter"] = "1"; }, {"sky"}},
    };
    for (const Case& c : cases) {
        json file = document();
        c.change(file);
        write(file.dump());
        ota_testing::LogCapture log;
        const auto loaded = loadOtaInstalledIndex(path());
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error().code, OtaIndexLoadErrorCode::Unusable);
        std::vector<std::string> ids;
        for (const auto& g : loaded.error().readableGames) ids.push_back(g.gameId);
        EXPECT_EQ(ids, c.readable) << c.what;
        EXPECT_EQ(log.count("Structurally damaged over-the-air index; installs are disabled until explicit repair"), 1u);
    }
}

TEST_F(InstalledIndexFile, LegacyChannelCounters) {
    struct Case {
        // Null stands for a file without the member, as opposed to one with an empty object.
        json channelFloors;
        bool unbound;
        std::uint64_t legacy;
        std::uint64_t keyed; // under "stable|k"
    };
    // The legacy value ends as the higher of 12 and the keyed floor: 20 gives 20, 5 gives 12. A
    // keyed floor of 5 is not raised to 12, and any keyed floor present means that the old counter
    // is no longer unbound.
    const std::vector<Case> cases = {
        {nullptr, true, 12, 0},
        {{{"stable|k", 20}}, false, 20, 20},
        {{{"stable|k", 5}}, false, 12, 5},
    };
    for (const Case& c : cases) {
        json file = document();
        // The document's own floor of 30 has to go first, or it would decide the outcome of each
        // row.
        file.erase("channelFloors");
        file["channelCounter"] = 12;
        if (!c.channelFloors.is_null()) file["channelFloors"] = c.channelFloors;
        write(file.dump());
        auto loaded = loadOtaInstalledIndex(path());
        ASSERT_TRUE(loaded && loaded->has_value()) << c.channelFloors;
        OtaInstalledIndex& index = **loaded;
        EXPECT_EQ(index.legacyChannelFloorUnbound, c.unbound);
        EXPECT_EQ(index.legacyChannelCounter, c.legacy);
        EXPECT_EQ(index.channelCounter("stable|k"), c.keyed);
        // The old member is written back only while no key has taken it over, so loading and
        // saving cannot lose it.
        EXPECT_EQ(json::parse(index.serialize()).contains("channelCounter"), c.unbound);
        if (c.unbound) {
            ASSERT_TRUE(index.migrateLegacyChannelCounter("stable|k"));
            const json saved = json::parse(index.serialize());
            EXPECT_FALSE(saved.contains("channelCounter"));
            EXPECT_EQ(saved["channelFloors"]["stable|k"], 12);
        }
    }
    json floorsFromGames = document();
    // A recorded floor of 1 lies below the installed counter of 4, and loading has to take the
    // higher one.
    floorsFromGames["releaseFloors"] = {{{"gameId", "sky"}, {"releaseCounter", 1}}};
    write(floorsFromGames.dump());
    auto raised = loadOtaInstalledIndex(path());
    ASSERT_TRUE(raised && raised->has_value());
    EXPECT_EQ((*raised)->acceptedReleaseCounter("sky"), std::optional<std::uint64_t>(4)) << "raised to the installed counter";
}

// Deleting either file lowers no floor; damaging the index blocks installs until a repair that the
// floor record can prove.
TEST_F(InstalledIndexFile, TheFloorRecordKeepsFloorsWhenTheIndexGoesOrBreaks) {
    OtaInstalledIndex index;
    index.recordInstall(game("sky", 4));
    index.recordInstall(game("moss", 6));
    index.recordChannelCounter("stable-c13|https://cdn", 30);
    ASSERT_TRUE(index.save(path()));
    ASSERT_TRUE(std::filesystem::exists(floors()));

    // Only the index is deleted. The floors come back from the record, but the list of games is
    // lost, as the record does not hold it.
    std::filesystem::remove(path());
    auto afterDelete = loadOtaInstalledIndex(path());
    ASSERT_TRUE(afterDelete && afterDelete->has_value()) << "the floors stand without the index";
    EXPECT_TRUE((*afterDelete)->games.empty());
    EXPECT_EQ((*afterDelete)->acceptedReleaseCounter("sky"), std::optional<std::uint64_t>(4));
    EXPECT_EQ((*afterDelete)->channelCounter("stable-c13|https://cdn"), 30u);

    ASSERT_TRUE(index.save(path()));
    writeFile(floors(), "damaged");
    auto damagedRecord = loadOtaInstalledIndex(path());
    ASSERT_TRUE(damagedRecord && damagedRecord->has_value()) << "the index's own floors stand";
    EXPECT_EQ((*damagedRecord)->acceptedReleaseCounter("moss"), std::optional<std::uint64_t>(6));
    std::filesystem::remove(path());
    // A damaged record must not be treated like a missing one: a fresh start here would drop the
    // floors to nothing, so loading fails.
    EXPECT_FALSE(loadOtaInstalledIndex(path())) << "neither file proves the floors";
    EXPECT_EQ(recoverCorruptOtaInstalledIndex(path()), OtaIndexRecovery::Unprovable);

    // The record ahead of the index (a crash between the two writes) raises the floors.
    ASSERT_TRUE(index.save(path()));
    OtaInstalledIndex ahead = index;
    ahead.recordReleaseFloor("sky", 9);
    ASSERT_TRUE(ahead.save(path()));
    // Puts the older index back under the newer record: the index says 4 for sky, the record 9,
    // and the higher one wins.
    writeFile(path(), index.serialize());
    auto raised = loadOtaInstalledIndex(path());
    ASSERT_TRUE(raised && raised->has_value());
    EXPECT_EQ((*raised)->acceptedReleaseCounter("sky"), std::optional<std::uint64_t>(9));

    // Repair: the readable games under the recorded floors; the damaged text is kept beside it.
    json damaged = json::parse(index.serialize());
    // The writer sorts by id, so games[0] is moss, not sky, which was installed first. Text in
    // place of the number 6 makes this one record unreadable.
    damaged["games"][0]["releaseCounter"] = "six";
    const std::string damagedText = damaged.dump();
    write(damagedText);
    ASSERT_FALSE(loadOtaInstalledIndex(path()));
    EXPECT_EQ(recoverCorruptOtaInstalledIndex(path()), OtaIndexRecovery::Repaired);
    std::filesystem::path aside = path();
    // += appends without a separator, so the name becomes installed.json.damaged in the same
    // directory.
    aside += ".damaged";
    EXPECT_EQ(readFile(aside), damagedText);
    auto repaired = loadOtaInstalledIndex(path());
    ASSERT_TRUE(repaired && repaired->has_value());
    EXPECT_EQ((*repaired)->find("moss"), nullptr) << "the damaged record is not guessed";
    ASSERT_NE((*repaired)->find("sky"), nullptr);
    // The floor of moss outlives its lost entry, so a later install of it still cannot go below 6.
    EXPECT_EQ((*repaired)->acceptedReleaseCounter("moss"), std::optional<std::uint64_t>(6));
    EXPECT_EQ((*repaired)->acceptedReleaseCounter("sky"), std::optional<std::uint64_t>(9));
    EXPECT_EQ((*repaired)->channelCounter("stable-c13|https://cdn"), 30u);
    // A second recovery finds a sound index and changes nothing.
    EXPECT_EQ(recoverCorruptOtaInstalledIndex(path()), OtaIndexRecovery::Intact);
}

TEST_F(InstalledIndexFile, RecoveryWithoutProofWritesNothing) {
    EXPECT_EQ(recoverCorruptOtaInstalledIndex(path()), OtaIndexRecovery::Absent);
    EXPECT_FALSE(std::filesystem::exists(path()));
    // No save() has run, so there is no floor record to prove anything and the broken text must
    // stay as it is.
    write("{not json");
    EXPECT_EQ(recoverCorruptOtaInstalledIndex(path()), OtaIndexRecovery::Unprovable);
    EXPECT_EQ(readFile(path()), "{not json");
    json newer = document();
    // A newer schema is not damage: repairing it would destroy data that a newer program can still
    // read.
    newer["schemaVersion"] = 2;
    write(newer.dump());
    EXPECT_EQ(recoverCorruptOtaInstalledIndex(path()), OtaIndexRecovery::NewerSchema);
    // A held lock makes recovery unavailable rather than racing the writer (its wait is 30 s, so
    // the holder here is released from another thread well before).
    auto held = os::InterprocessLock::tryAcquire(otaInstalledLockPath(path()));
    ASSERT_TRUE(held && held->has_value());
    std::thread release([&] {
        // Long enough for the recovery to start and find the lock held, yet far below its wait
        // limit. The NewerSchema answer shows that it went on to read the file once the lock was
        // free.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (*held)->close();
    });
    EXPECT_EQ(recoverCorruptOtaInstalledIndex(path()), OtaIndexRecovery::NewerSchema) << "waits for the lock";
    // The thread uses `held` by reference, so it must end before that variable goes out of scope.
    release.join();
}

// A release of 30,000 files installed twice keeps 60,000 digests in the index (and one queued
// download of it 30,000): what the writers write, the readers read.
TEST_F(InstalledIndexFile, AThirtyThousandFileReleaseInstalledTwiceStillLoads) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (int i = 0; i < 30000; ++i) {
        // The prefixes keep the two sets apart, so none of the 60,000 digests can be merged as a
        // duplicate.
        first.push_back(ota_testing::digestOf("first-" + std::to_string(i)));
        second.push_back(ota_testing::digestOf("second-" + std::to_string(i)));
    }
    OtaInstalledIndex index;
    OtaInstalledGame one = game("big-world", 1);
    one.contentDigests = first;
    index.recordInstall(one);
    ASSERT_TRUE(index.save(path()));
    OtaInstalledGame two = game("big-world", 2);
    two.artifactIdentity = hex('d');
    two.contentDigests = second;
    two.previous = OtaRetainedRelease{one.artifactIdentity, one.version, 1, 100, first};
    // The second install goes through a loaded index, so the first save has to be readable before
    // the larger file is written.
    auto reloaded = loadOtaInstalledIndex(path());
    ASSERT_TRUE(reloaded && reloaded->has_value());
    (*reloaded)->recordInstall(two);
    ASSERT_TRUE((*reloaded)->save(path()));
    // 4 MiB is 4,194,304 bytes, about 70 for each of the 60,000 digests. The load that follows
    // then proves that the reader's limit lies above what the writer produces.
    EXPECT_GT(std::filesystem::file_size(path()), 4u * 1024 * 1024) << "past the old 4 MiB cap";
    auto loaded = loadOtaInstalledIndex(path());
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->find("big-world")->contentDigests, second);
    EXPECT_EQ((*loaded)->find("big-world")->previous->contentDigests, first);

    const std::filesystem::path queuePath = otaPendingDownloadsPath(root_);
    OtaPendingDownloads queue;
    queue.record({"big-world", 2, second, false});
    queue.record({"other", 0, {}, false});
    ASSERT_TRUE(queue.save(queuePath));
    auto queued = OtaPendingDownloads::load(queuePath);
    ASSERT_TRUE(queued) << "a 30,000-digest entry loads";
    // Repeats the load, change and save that a further queued install goes through. If the large
    // entry were refused on loading, this save would lose the downloads already queued.
    queued->record({"third", 0, {}, false});
    ASSERT_TRUE(queued->save(queuePath));
    auto again = OtaPendingDownloads::load(queuePath);
    ASSERT_TRUE(again) << "and the next write keeps every queued install";
    EXPECT_EQ(again->downloads.size(), 3u);
    EXPECT_EQ(again->downloads[0].contentDigests, second);
}

} // namespace
} // namespace tovarin::ota_delivery
