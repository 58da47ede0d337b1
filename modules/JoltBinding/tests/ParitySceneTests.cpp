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

// Numbers agree within `tolerance` (relative above 1), everything else exactly.
void expectClose(const nlohmann::json& got, const nlohmann::json& want, double tolerance, const std::string& path) {
    if (want.is_number() && got.is_number()) {
        const double a = got.get<double>(), b = want.get<double>();
        EXPECT_LE(std::abs(a - b), tolerance * std::max(1.0, std::abs(b))) << path << ": " << a << " vs " << b;
        return;
    }
    if (want.is_object() && got.is_object()) {
        EXPECT_EQ(got.size(), want.size()) << path;
        for (const auto& [key, value] : want.items()) {
            if (!got.contains(key)) {
                ADD_FAILURE() << path << "." << key << " is missing";
                continue;
            }
            expectClose(got[key], value, tolerance, path + "." + key);
        }
        return;
    }
    if (want.is_array() && got.is_array()) {
        ASSERT_EQ(got.size(), want.size()) << path;
        for (std::size_t i = 0; i < want.size(); ++i)
            expectClose(got[i], want[i], tolerance, path + "[" + std::to_string(i) + "]");
        return;
    }
    EXPECT_EQ(got, want) << path;
}

// Each scene against its recording, within its tolerance.
template <std::size_t N> void expectScenes(const std::pair<const char*, double> (&scenes)[N]) {
    for (const auto& [name, tolerance] : scenes) {
        SCOPED_TRACE(name);
        expectClose(runScene(name), expected(name), tolerance, name);
    }
}

// The scenes of the generated families, each within the tolerance its simulation length bears:
// the swinging chain amplifies the engine version gap most; a broken joint is off by metres.
TEST(ParitySceneTest, GeneratedFamiliesAgreeWithTheReference) {
    const std::pair<const char*, double> scenes[] = {
        {"shapeFamily", 1e-3}, {"constraintChain", 5e-2}, {"contactEvents", 0},
        {"bodiesMidSimulation", 1e-2}, {"stateSaveRestore", 1e-4}, {"vectorMath", 1e-5}, {"groupFilters", 1e-3}, {"valueClassForms", 0},
    };
    expectScenes(scenes);
}

// Script collectors, filters, layer interfaces, listeners and state streams called by the engine,
// and a body filter's questions in the order and number the engine asks them, also where a call
// of one query fails.
TEST(ParitySceneTest, ScriptImplementedInterfacesAgreeWithTheReference) {
    const std::pair<const char*, double> scenes[] = {
        {"scriptCollectors", 1e-4},    {"scriptFilters", 1e-3},    {"scriptListeners", 1e-6},
        {"scriptStateRecorder", 1e-4}, {"filterQuestionOrder", 0}, {"filterFailureCalls", 0},
    };
    expectScenes(scenes);
}

// A virtual character on a slope and stairs, a wheeled vehicle and a cloth, each with its script
// callbacks, within what their longer simulations bear; and members that take typed pointers.
TEST(ParitySceneTest, CharactersVehiclesAndClothAgreeWithTheReference) {
    const std::pair<const char*, double> scenes[] = {
        {"virtualCharacter", 1e-2}, {"wheeledVehicle", 5e-2}, {"clothSoftBody", 1e-2}, {"memoryReferences", 1e-6},
        {"arrayAttributes", 0}, {"shapeTriangles", 1e-6},
    };
    expectScenes(scenes);
}

// Members the package names apart where the library overloads one name or an operator, those
// written by hand where the library declares them otherwise (bulk adds through the add state), and
// the reused objects of value results, filled by the members' script part, and the one wrapper of
// an object the engine returns again or script wraps again by its address, the one hit object
// of a script collector, and the one id object of a body.
TEST(ParitySceneTest, LibraryNamedMembersAgreeWithTheReference) {
    const std::pair<const char*, double> scenes[] = {
        {"libraryNamedMembers", 1e-5}, {"bulkBodyAdd", 1e-4},      {"reusedValueResults", 0},
        {"returnedObjectIdentity", 0}, {"addressWrapIdentity", 0}, {"addressWrapAroundChanges", 0},
        {"collectorHitIdentity", 0},   {"bodyIdIdentity", 0}};
    expectScenes(scenes);
}

} // namespace
} // namespace tovarin::jolt_binding
