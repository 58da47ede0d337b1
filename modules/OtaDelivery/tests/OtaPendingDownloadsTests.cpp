/*
 * Checks the on-disk queue of pending downloads through load, record, remove and save, using real
 * files in a per-test directory. One test feeds load a table of texts and expects either success
 * or a specific error code, with cases on both sides of each size limit. The other edits a queue
 * in memory, saves it and compares the exact bytes, the parsed JSON and a second load. The small
 * builders make valid entries, so a case normally breaks one thing only.
 */
#include "OtaTestSupport.h"

#include "tovarin/ota_delivery/OtaPendingDownloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

using nlohmann::json;
using ota_testing::readFile;
using ota_testing::writeFile;

using ota_testing::hex;

// The process id and test name keep parallel runs apart, and SetUp clears leftovers in case a
// process id is reused. The directory itself is not created here, so whichever test writes first
// has to make it.
class PendingQueue : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("pending-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path path() const { return otaPendingDownloadsPath(root_ / "state"); }
    std::filesystem::path root_;
};

// Repeats one digest as often as asked, so a large count tests the length of the list and not the
// number of distinct digests. It leaves out "required", which the reader must treat as false.
json entry(std::string id, std::size_t digests = 1) {
    json list = json::array();
    for (std::size_t i = 0; i < digests; ++i) list.push_back(hex('a'));
    return {{"gameId", std::move(id)}, {"releaseCounter", 3}, {"contentDigests", list}};
}

// Taking the schema as JSON lets a case pass a number of another type or a string: 1.0 is dumped
// as "1.0" and "1" keeps its quotes, and load must refuse both although they resemble 1.
std::string file(json pending, json schema = 1) { return json{{"schemaVersion", schema}, {"pending", pending}}.dump(); }

TEST_F(PendingQueue, LoadRefusesEveryBrokenFileAndTellsANewerOneApart) {
    EXPECT_EQ(otaPendingDownloadsLockPath("/d"), std::filesystem::path("/d/downloads.lock"));
    struct Case {
        const char* what;
        std::string text;
        // No code means the text must load.
        std::optional<OtaPendingDownloadsErrorCode> code;
    };
    json sixtyFour = json::array();
    // Ids g0 to g63 are distinct, so the 64-entry case cannot fail as a repeated game, and one
    // more entry crosses the limit.
    for (int i = 0; i < 64; ++i) sixtyFour.push_back(entry("g" + std::to_string(i)));
    json sixtyFive = sixtyFour;
    sixtyFive.push_back(entry("late"));
    json upper = entry("a");
    upper["contentDigests"][0] = hex('A');
    json nullRequired = entry("a");
    nullRequired["required"] = nullptr;
    json textRequired = entry("a");
    textRequired["required"] = "true";
    const auto U = OtaPendingDownloadsErrorCode::Unusable;
    // Limits come in pairs: 64 entries load and 65 do not, 65,536 digests load and 65,537 do not.
    // The accepted digest case also shows that repeats within one entry are allowed, whereas a
    // repeated game id is not.
    const std::vector<Case> cases = {
        {"empty", "", U},
        {"array", "[]", U},
        {"schema 2", file(json::array(), 2), OtaPendingDownloadsErrorCode::NewerSchema},
        {"schema 0", file(json::array(), 0), U},
        {"schema 1.0", file(json::array(), 1.0), U},
        {"schema text", file(json::array(), "1"), U},
        {"no schema", json{{"pending", json::array()}}.dump(), U},
        {"64 entries", file(sixtyFour), std::nullopt},
        {"65 entries", file(sixtyFive), U},
        {"65,536 digests", file({entry("a", 65536)}), std::nullopt},
        {"65,537 digests", file({entry("a", 65537)}), U},
        {"upper digest", file({upper}), U},
        {"same game twice", file({entry("a"), entry("a")}), U},
        {"required null", file({nullRequired}), U},
        {"required text", file({textRequired}), U},
        {"bad id", file({entry("Bad Id")}), U},
    };
    for (const Case& c : cases) {
        writeFile(path(), c.text);
        const auto loaded = OtaPendingDownloads::load(path());
        if (!c.code) {
            EXPECT_TRUE(loaded) << c.what;
            continue;
        }
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error(), *c.code) << c.what;
    }
    // The old file must go first, because a symlink cannot be created over an existing name. An
    // existence check that follows links would call this path absent, and an absent file loads as
    // an empty queue, so load has to tell the two apart.
    std::filesystem::remove(path());
    std::filesystem::create_symlink(root_ / "missing", path());
    EXPECT_FALSE(OtaPendingDownloads::load(path())) << "a link to nothing is a file that cannot be read";
}

TEST_F(PendingQueue, RecordRemoveAndSaveKeepUnknownMembersAndByteOrder) {
    const auto none = OtaPendingDownloads::load(path());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->downloads.empty());
    ASSERT_TRUE(none->save(path())) << "creates the state directory";
    // Comparing whole bytes pins the two-space indent, the sorted member names and the final
    // newline.
    EXPECT_EQ(readFile(path()), "{\n  \"pending\": [],\n  \"schemaVersion\": 1\n}\n");

    // Unknown members sit at both levels, "mirror" inside an entry and "extra" beside the list,
    // because each must survive the rewrite.
    json first = entry("zeta");
    first["mirror"] = "kept";
    json source = {{"schemaVersion", 1}, {"pending", {first, entry("gone")}}, {"extra", {1, 2}}};
    writeFile(path(), source.dump());
    auto queue = OtaPendingDownloads::load(path());
    ASSERT_TRUE(queue);
    EXPECT_FALSE(queue->downloads[0].required);
    EXPECT_TRUE(queue->remove("gone"));
    EXPECT_FALSE(queue->remove("never"));
    queue->record({"alpha", 2, {hex('b'), hex('a')}, true});
    // At this point the queue is zeta, alpha. Recording zeta again overwrites slot 0 instead of
    // appending, so the combined digests read c, then b and a, in queue order and unsorted.
    queue->record({"zeta", 9, {hex('c')}, false});
    EXPECT_EQ(queue->downloads[0].gameId, "zeta") << "a replaced entry keeps its place";
    EXPECT_EQ(queue->downloads[0].releaseCounter, 9u);
    EXPECT_EQ(queue->contentDigests(), (std::vector<std::string>{hex('c'), hex('b'), hex('a')}));
    // Two entries are already queued, so only 62 of these 70 fit under the limit of 64. The saved
    // file below still begins with alpha and ends with zeta, so the older entries are not pushed
    // out.
    for (int i = 0; i < 70; ++i) queue->record({"g" + std::to_string(i), 0, {}, false});
    EXPECT_EQ(queue->downloads.size(), 64u);
    ASSERT_TRUE(queue->save(path()));
    const json saved = json::parse(readFile(path()));
    EXPECT_EQ(saved["extra"], json({1, 2}));
    EXPECT_EQ(saved["pending"][0]["gameId"], "alpha") << "written in byte order of game id";
    EXPECT_EQ(saved["pending"].back()["gameId"], "zeta");
    // The entry was replaced through record, which knows nothing of "mirror", so the member has to
    // be carried over from the loaded text.
    EXPECT_EQ(saved["pending"].back()["mirror"], "kept");
    // Keeping unknown members must not bring back an entry that was removed.
    for (const json& element : saved["pending"]) EXPECT_NE(element["gameId"], "gone");
    const std::string text = readFile(path());
    // Only alpha holds digest b, and the comma shows another digest follows it: digests keep their
    // recorded order even though entries are sorted. Searching the text checks the indentation
    // too.
    EXPECT_NE(text.find("\"contentDigests\": [\n        \"" + hex('b') + "\",\n"), std::string::npos);
    auto back = OtaPendingDownloads::load(path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->downloads.size(), 64u);
}

} // namespace
} // namespace tovarin::ota_delivery
