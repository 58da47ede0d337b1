// The scenes of tests/scenes/parity-scenes.js against the results the npm WASM build recorded
// (record-parity.mjs), within tolerances that fit the engine version gap.

#include "JoltTestRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace tovarin::jolt_binding {
namespace {

nlohmann::json runScene(const std::string& name) {
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    return nlohmann::json::parse(realm.run("JSON.stringify(parityScenes." + name + "(Jolt))"));
}

const nlohmann::json& expected(const std::string& name) {
    static const nlohmann::json recorded = nlohmann::json::parse(testing::readSceneFile("parity-expected.json"));
    return recorded.at("scenes").at(name);
}

TEST(ParitySceneTest, AFallingSphereFollowsTheReferenceStepByStep) {
    const nlohmann::json got = runScene("fallingSphere");
    const nlohmann::json& want = expected("fallingSphere");
    ASSERT_EQ(got["steps"].size(), want["steps"].size());
    for (std::size_t i = 0; i < want["steps"].size(); ++i) {
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(got["steps"][i]["position"][axis].get<double>(), want["steps"][i]["position"][axis].get<double>(), 1e-5)
                << "step " << i << " axis " << axis;
        EXPECT_NEAR(got["steps"][i]["velocityY"].get<double>(), want["steps"][i]["velocityY"].get<double>(), 1e-5) << "step " << i;
    }
}

TEST(ParitySceneTest, ABoxStackSettlesWhereTheReferenceSettlesAndSleeps) {
    const nlohmann::json got = runScene("boxStack");
    const nlohmann::json& want = expected("boxStack");
    ASSERT_EQ(got["boxes"].size(), want["boxes"].size());
    for (std::size_t i = 0; i < want["boxes"].size(); ++i) {
        double distanceSq = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const double d = got["boxes"][i]["position"][axis].get<double>() - want["boxes"][i]["position"][axis].get<double>();
            distanceSq += d * d;
        }
        EXPECT_LT(std::sqrt(distanceSq), 0.01) << "box " << i << ": " << got["boxes"][i].dump();
        EXPECT_EQ(got["boxes"][i]["active"], want["boxes"][i]["active"]) << "box " << i;
    }
}

TEST(ParitySceneTest, RayCastsHitWhatTheReferenceHits) {
    const nlohmann::json got = runScene("rayCasts");
    const nlohmann::json& want = expected("rayCasts");
    ASSERT_EQ(got["hits"].size(), want["hits"].size());
    for (std::size_t i = 0; i < want["hits"].size(); ++i) {
        if (want["hits"][i].is_null()) {
            EXPECT_TRUE(got["hits"][i].is_null()) << "ray " << i << ": " << got["hits"][i].dump();
            continue;
        }
        ASSERT_FALSE(got["hits"][i].is_null()) << "ray " << i;
        EXPECT_EQ(got["hits"][i]["body"], want["hits"][i]["body"]) << "ray " << i;
        EXPECT_NEAR(got["hits"][i]["fraction"].get<double>(), want["hits"][i]["fraction"].get<double>(), 1e-5) << "ray " << i;
    }
}

TEST(ParitySceneTest, PointQueriesWithAScriptBodyFilterFindWhatTheReferenceFinds) {
    const nlohmann::json got = runScene("pointQueries");
    const nlohmann::json& want = expected("pointQueries");
    EXPECT_EQ(got["hits"], want["hits"]);
    EXPECT_EQ(got["asked"], want["asked"]);         // the engine asked script as often
    EXPECT_EQ(got["ballAsked"], want["ballAsked"]); // and script read the ids it was asked about
}

} // namespace
} // namespace tovarin::jolt_binding
