// The scenes of tests/scenes/limit-scenes.js, each in a child process with its time and memory
// bounded, beside what the npm WASM build answered (record.mjs --limits). Where the package's build
// traps with a RuntimeError, this one returns the generation's failure result; where it runs for
// ever (a crowd agent of radius 10^9), this one refuses the agent with a RangeError.

#include "RecastTestRealm.h"
#include "tovarin/testing/SelfChild.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace tovarin::recast_binding {
namespace {

constexpr const char* kSceneVariable = "TOVARIN_RECAST_LIMIT_SCENE";
constexpr const char* kMarker = "limit-scene-result";

// The child: runs the scene named in the environment and prints its JSON after the marker line.
TEST(DISABLED_RecastLimitSceneChild, Run) {
    const char* name = std::getenv(kSceneVariable);
    ASSERT_NE(name, nullptr);
    testing::RecastTestRealm realm;
    realm.run(testing::readSceneFile("limit-scenes.js"));
    const std::string result = realm.run(std::string("JSON.stringify(RecastLimitScenes.run('") + name +
                                         "', {core: Recast.core, generators: Recast.generators}))");
    std::cout << kMarker << "\n" << result << "\n" << std::flush;
}

nlohmann::json runScene(const std::string& name) {
    const auto child =
        tovarin::testing::runSelfChild("DISABLED_RecastLimitSceneChild.Run", kSceneVariable, name, std::chrono::seconds(60));
    EXPECT_TRUE(child.exitedCleanly()) << name << ": " << child.describe() << "\n" << child.output;
    EXPECT_LT(child.maxRssKiB, 1024L * 1024) << name;
    const std::string report = tovarin::testing::childReport(child.output, kMarker);
    return report.empty() ? nlohmann::json() : nlohmann::json::parse(report);
}

const nlohmann::json& expected(const std::string& name) {
    static const nlohmann::json recorded = nlohmann::json::parse(testing::readSceneFile("limit-expected.json"));
    return recorded.at("scenes").at(name);
}

TEST(RecastLimitSceneTest, TileCachesTheLibraryCannotBuildGiveTheFailureResult) {
    const nlohmann::json failed = {{"success", false}, {"error", "Failed to initialize tile cache"}};
    const nlohmann::json trapped = {{"threw", "RuntimeError"}};
    // Scene, and whether the package's build trapped on it.
    const std::pair<const char*, bool> scenes[] = {
        {"cellsOfNoSize", true},  {"billionObstacles", true}, {"boundsOfAMillion", true},
        {"boundsOf1e30", true},   {"tilesOfOneCell", true},   {"tilesOfTwoCells", true},
        {"tilesOfThreeCells", false},
    };
    for (const auto& [name, packageTrapped] : scenes) {
        SCOPED_TRACE(name);
        const nlohmann::json got = runScene(name);
        if (packageTrapped) {
            EXPECT_EQ(expected(name), trapped);
            EXPECT_EQ(got, failed);
        } else {
            EXPECT_EQ(got, expected(name));
        }
    }
}

// Not recorded: the package's build never returns. Adding such an agent, growing one to that
// size and a crowd whose placement extents span the world are refused; the crowd stays usable.
TEST(RecastLimitSceneTest, AnAgentFarLargerThanItsCrowdIsRefused) {
    const nlohmann::json got = runScene("hugeAgent");
    const nlohmann::json refused = {{"threw", "RangeError"}};
    EXPECT_EQ(got["add"], refused);
    EXPECT_EQ(got["grow"], refused);
    EXPECT_EQ(got["hugeCrowd"], refused);
    EXPECT_EQ(got["after"], nlohmann::json({{"value", 4}}));
}

// Not recorded: the package's build never returns from the update after an obstacle of infinite
// size (it accepts a NaN position), and this one never returned after an obstacle whose radius
// spans a billion tiles. Here an obstacle whose bounds are not finite, or touch more tiles than a
// tile cache holds, is refused with the invalid-parameter failure status, and the updates after
// it end.
TEST(RecastLimitSceneTest, ObstaclesOfNonFiniteBoundsAreRefusedAndUpdatesEnd) {
    const nlohmann::json got = runScene("nonFiniteObstacles");
    const nlohmann::json refused = {{"success", false}, {"error", nullptr}};
    EXPECT_EQ(got["nanCylinder"], refused);
    EXPECT_EQ(got["infiniteBox"], refused);
    EXPECT_EQ(got["infiniteRadius"], refused);
    EXPECT_EQ(got["hugeRadius"], refused);
    EXPECT_EQ(got["update"], nlohmann::json({{"value", "updated"}}));
}

// A crowd of ten million agents: the package's build gives a crowd whose init failed at its
// memory limit; here the capacity is checked against the realm's heap budget before anything is
// allocated, and the constructor fails as a failed init does (the child stays far below 1 GiB).
TEST(RecastLimitSceneTest, ACrowdBeyondTheRealmsBudgetIsRefusedBeforeAllocating) {
    EXPECT_EQ(expected("millionsOfAgents"), nlohmann::json({{"value", "made"}}));
    EXPECT_EQ(runScene("millionsOfAgents"), nlohmann::json({{"threw", "OperationError"}}));
}

// Long navigation calls, each to be stopped by the script watchdog: a tile cache over a floor of
// 640,000 tiles (18 s of work here), and one of a ten-metre floor in cells of a millimetre.
const std::pair<const char*, const char*> kLongCalls[] = {
    {"floorOf640000Tiles",
     "Recast.generators.generateTileCache([-400, 0, -400, -400, 0, 400, 400, 0, 400, 400, 0, -400],"
     " [0, 1, 2, 0, 2, 3], {cs: 0.1, tileSize: 10, walkableRadius: 0}).success"},
    {"cellsOfAMillimetre", "Recast.generators.generateTileCache([-5, 0, -5, -5, 0, 5, 5, 0, 5, 5, 0, -5],"
                           " [0, 1, 2, 0, 2, 3], {cs: 1e-3}).success"},
};

// The child: the long call named in the environment under a 300 ms watchdog, then an ordinary
// build in the same realm. Prints how the first ended and what the second gave.
TEST(DISABLED_RecastDeadlineChild, Run) {
    const char* name = std::getenv(kSceneVariable);
    ASSERT_NE(name, nullptr);
    const char* source = nullptr;
    for (const auto& [call, text] : kLongCalls) {
        if (std::string_view(call) == name)
            source = text;
    }
    ASSERT_NE(source, nullptr) << name;
    testing::RecastTestRealm realm;
    nlohmann::json report;
    // Only the long call runs under the short watchdog: the realm's making and the ordinary build
    // after it can outlast it under a sanitizer.
    realm.realm().setWatchdogTimeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    try {
        realm.run(source);
        report["first"] = "returned";
    } catch (const js_runtime::JsException& error) {
        report["first"] = error.diagnostic().phase == js_runtime::DiagnosticPhase::Watchdog ? "watchdog" : error.what();
    }
    report["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    realm.realm().setWatchdogTimeout(tovarin::testing::kTestRealmWatchdog);
    report["after"] = realm.run("Fixture.build().success");
    std::cout << kMarker << "\n" << report.dump() << "\n" << std::flush;
}

// A build that outlives the script watchdog stops soon after the deadline, as a watchdog failure
// of the script that started it; the provider builds again afterwards.
TEST(RecastLimitSceneTest, ABuildPastTheWatchdogDeadlineIsAbandoned) {
    for (const auto& [name, source] : kLongCalls) {
        SCOPED_TRACE(name);
        const auto child = tovarin::testing::runSelfChild("DISABLED_RecastDeadlineChild.Run", kSceneVariable,
                                                          name, std::chrono::seconds(60));
        ASSERT_TRUE(child.exitedCleanly()) << child.describe() << "\n" << child.output;
        EXPECT_LT(child.maxRssKiB, 1024L * 1024);
        const nlohmann::json report =
            nlohmann::json::parse(tovarin::testing::childReport(child.output, kMarker));
        EXPECT_EQ(report["first"], "watchdog");
        EXPECT_LT(report["seconds"].get<double>(), 5.0);
        EXPECT_EQ(report["after"], "true");
    }
}

} // namespace
} // namespace tovarin::recast_binding
