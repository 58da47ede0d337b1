#include "tovarin/ota_delivery/OtaInstalledIndex.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

class InstalledIndex : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("installed-index-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "ota");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path path() const { return otaInstalledIndexPath(root_); }
    void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }

    std::filesystem::path root_;
};

nlohmann::json record(std::string id) {
    return {{"gameId", std::move(id)}, {"artifactIdentity", "sha256-aa"},
            {"version", "1.2.0"},      {"releaseCounter", 7},
            {"totalBytes", 4096},      {"installedAt", 1700000000000},
            {"lastPlayedAt", 0},       {"bad", false}};
}

std::string index(nlohmann::json games, nlohmann::json schema = 1) {
    return nlohmann::json{{"schemaVersion", std::move(schema)}, {"games", std::move(games)}}.dump();
}

TEST_F(InstalledIndex, LivesUnderOtaInTheStateRootAndListsItsGamesInStoredOrder) {
    EXPECT_EQ(otaInstalledIndexPath("/state"), std::filesystem::path("/state/ota/installed.json"));
    nlohmann::json launcher = record("launcher");
    launcher["hostEmbeddedIdentity"] = "sha256-launcher";
    launcher["bad"] = true;
    launcher["installedAt"] = -5;
    write(index({record("sky-garden"), launcher, record("moss")}));
    const auto loaded = loadOtaInstalledIndex(path());
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    const std::vector<OtaInstalledGame>& games = (*loaded)->games;
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0].gameId, "sky-garden");
    EXPECT_EQ(games[1].gameId, "launcher");
    EXPECT_EQ(games[2].gameId, "moss");
    EXPECT_EQ(games[0],
              (OtaInstalledGame{"sky-garden", "sha256-aa", "1.2.0", 7, 4096, 1700000000000, 0, {}, false}));
    EXPECT_EQ(games[1].hostEmbeddedIdentity, std::optional<std::string>("sha256-launcher"));
    EXPECT_TRUE(games[1].bad);
    EXPECT_EQ(games[1].installedAt, -5);
}

TEST_F(InstalledIndex, AMissingFileIsNoIndexAndAnEmptyListIsAnIndex) {
    const auto none = loadOtaInstalledIndex(path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    write(index(nlohmann::json::array()));
    const auto empty = loadOtaInstalledIndex(path());
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->has_value());
    EXPECT_TRUE((*empty)->games.empty());
}

TEST_F(InstalledIndex, UnusableIndexesFailWithTheirKindAndKeepOnlyReadableRecords) {
    nlohmann::json negativeCounter = record("b");
    negativeCounter["releaseCounter"] = -1;
    nlohmann::json unknownKey = record("c");
    unknownKey["colour"] = "red";
    nlohmann::json badId = record("Not An Id!");
    nlohmann::json noBad = record("d");
    noBad.erase("bad");
    nlohmann::json emptyHost = record("e");
    emptyHost["hostEmbeddedIdentity"] = "";
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t code;
        std::vector<std::string> readable;
    };
    const Case cases[] = {
        {"newer schema", index({record("a")}, 2), 1, {}},
        {"older schema", index({record("a")}, 0), 0, {}},
        {"schema as text", index({record("a")}, "1"), 0, {}},
        {"no schema", nlohmann::json{{"games", nlohmann::json::array()}}.dump(), 0, {}},
        {"truncated", index({record("a")}).substr(0, 40), 0, {}},
        {"trailing text", index({record("a")}) + " {}", 0, {}},
        {"duplicate key", R"({"schemaVersion": 1, "schemaVersion": 1, "games": []})", 0, {}},
        {"not an object", "[1]", 0, {}},
        {"games not a list", index(nlohmann::json::object()), 0, {}},
        {"damaged records",
         index({record("a"), negativeCounter, unknownKey, badId, noBad, emptyHost, record("f"), record("a")}),
         0,
         {"a", "f"}},
        {"unknown top-level key", R"({"schemaVersion": 1, "games": [], "extra": 1})", 0, {}},
    };
    for (const Case& c : cases) {
        write(c.text);
        const auto loaded = loadOtaInstalledIndex(path());
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().code, c.code) << c.name;
        EXPECT_FALSE(loaded.error().message.empty()) << c.name;
        std::vector<std::string> ids;
        for (const OtaInstalledGame& game : loaded.error().games)
            ids.push_back(game.gameId);
        EXPECT_EQ(ids, c.readable) << c.name;
    }
    // A directory in the file's place is a failure, not an absent index.
    std::filesystem::remove(path());
    std::filesystem::create_directory(path());
    const auto directory = loadOtaInstalledIndex(path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().code, 0u);
}

} // namespace
} // namespace tovarin::ota_delivery
