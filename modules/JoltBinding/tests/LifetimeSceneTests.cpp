// The phased scenes of tests/scenes/lifetime-scenes.js against the answers the npm WASM build
// recorded (record-parity.mjs --lifetime): wrapper identity, marks script put on wrappers it let
// go of, compare, and destroy then remake, across full collections of the heap between phases.

#include "JoltTestRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovarin::jolt_binding {
namespace {

class LifetimeSceneTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LifetimeSceneTest, AnswersAsTheReferenceAcrossCollections) {
    static const nlohmann::json recorded =
        nlohmann::json::parse(testing::readSceneFile("lifetime-expected.json"));
    const std::string& name = GetParam();
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("lifetime-scenes.js"));
    realm.run("var kept = {};");
    const int phases = std::stoi(realm.run("String(lifetimeScenes." + name + ".length)"));
    ASSERT_GE(phases, 2);
    std::string answer;
    for (int phase = 0; phase < phases; ++phase) {
        if (phase > 0) {
            // Outside script, as a game's idle moments are: the fullest collections the engine runs.
            realm.realm().collectGarbageWhileIdle();
            realm.realm().collectGarbageWhileIdle();
        }
        answer = realm.run("JSON.stringify(lifetimeScenes." + name + "[" + std::to_string(phase) +
                           "](Jolt, kept))");
    }
    EXPECT_EQ(nlohmann::json::parse(answer), recorded.at("scenes").at(name));
}

INSTANTIATE_TEST_SUITE_P(Scenes, LifetimeSceneTest,
                         ::testing::Values("engineReturnedWrappers", "constructedWrappers",
                                           "destroyedAndRemade", "addressWrappers"),
                         [](const auto& info) { return info.param; });

// The recording lists every scene the test runs, and no other.
TEST(LifetimeSceneList, TheRecordingCoversTheScenes) {
    const nlohmann::json recorded = nlohmann::json::parse(testing::readSceneFile("lifetime-expected.json"));
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("lifetime-scenes.js"));
    const nlohmann::json names = nlohmann::json::parse(realm.run("JSON.stringify(lifetimeSceneNames)"));
    ASSERT_EQ(names.size(), recorded.at("scenes").size());
    for (const auto& n : names)
        EXPECT_TRUE(recorded.at("scenes").contains(n.get<std::string>())) << n;
}

} // namespace
} // namespace tovarin::jolt_binding
