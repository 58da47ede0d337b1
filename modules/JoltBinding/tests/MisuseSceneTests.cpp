// The generated scenes of tests/scenes/misuse-scenes.js, each in a child process with its time and
// memory bounded, against what the npm WASM build answered (record-parity.mjs --misuse). Where the
// package's build answers soundly (a value, or an error that names the fault) this one gives the
// same answer; where it trapped, read memory it does not own or never answered, this one answers
// with an error of the class the package's build raised (or, for a cycle, the stack overflow's
// RangeError), or keeps alive what is still in use; a call on an object of another class or on
// one that ended is a TypeError.

#include "JoltTestRealm.h"
#include "tovarin/testing/SelfChild.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

namespace tovarin::jolt_binding::misuse {
namespace {

constexpr const char* kSceneVariable = "TOVARIN_JOLT_MISUSE_SCENE";
constexpr const char* kMarker = "misuse-scene-result";

// The child: runs the scene named in the environment and prints its JSON after the marker line.
TEST(DISABLED_MisuseSceneChild, Run) {
    const char* name = std::getenv(kSceneVariable);
    ASSERT_NE(name, nullptr);
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("misuse-scenes.js"));
    const std::string result =
        realm.run(std::string("JSON.stringify(misuseScenes[") + nlohmann::json(name).dump() + "](Jolt))");
    std::cout << kMarker << "\n" << result << "\n" << std::flush;
}

const nlohmann::json& recorded() {
    static const nlohmann::json file = nlohmann::json::parse(testing::readSceneFile("misuse-expected.json"));
    return file.at("scenes");
}

struct SceneRun {
    nlohmann::json result;
    tovarin::testing::SelfChildResult child;
};

SceneRun runScene(const std::string& name) {
    SceneRun run;
    run.child = tovarin::testing::runSelfChild("DISABLED_MisuseSceneChild.Run", kSceneVariable, name,
                                               std::chrono::seconds(120));
    const std::string report = tovarin::testing::childReport(run.child.output, kMarker);
    if (!report.empty())
        run.result = nlohmann::json::parse(report);
    return run;
}

bool startsWith(const std::string& name, const char* prefix) {
    return name.rfind(prefix, 0) == 0;
}

const nlohmann::json kRuntimeError = {{"error", "RuntimeError"}};
const nlohmann::json kRangeError = {{"error", "RangeError"}};

// What this build answers where the package's build's answer is not sound, by scene; every other
// scene answers as the package's build did.
nlohmann::json soundAnswer(const std::string& name, const nlohmann::json& package) {
    // Cycles: the package's build overflowed its stack (a RangeError, or a trap once the overflow
    // reached its own memory) or never answered.
    if (startsWith(name, "compoundCycle_") || startsWith(name, "mutableShapeContaining_"))
        return kRangeError;
    // Chains deeper than the nesting bound are refused before the engine recurses.
    if (name == "compoundChain_static_10000" || name == "compoundChain_rotated_10000")
        return kRangeError;
    // Heights or material indices fewer than the grid: the package's build read past them.
    if (name == "heightFieldSamples_16_0" || name == "heightFieldSamples_16_100" ||
        name == "heightFieldSamples_16_255" || name == "heightFieldSamples_4096_16" ||
        name == "heightFieldMaterials_1" || name == "heightFieldMaterials_100" ||
        name == "heightFieldMaterials_224")
        return kRuntimeError;
    // A bits per sample whose low byte is 32 or more: the engine shifts by it before checking it
    // (undefined behaviour, which the package's build runs through), so it is refused first.
    if (name == "heightField_mBitsPerSample_huge" || name == "heightField_mBitsPerSample_negative")
        return kRuntimeError;
    // Value components must be finite here (the binding's rule for every value argument).
    if (name == "heightField_mScale.y_nan" || name == "heightField_mScale.y_infinite" ||
        name == "heightField_mOffset.x_nan" || name == "heightField_mOffset.x_infinite")
        return {{"error", "TypeError"}};
    // A shape released by script beyond its own references: the bodies and compounds that use it
    // keep it, so the world steps on (the package's build freed it and trapped). Once the body
    // that held it last is gone, or script destroyed it, its wrapper is stale: a Release is a
    // TypeError where the package's build wrote to freed memory.
    if (startsWith(name, "release_") && package.is_array()) {
        nlohmann::json answer = package;
        for (auto& step : answer) {
            if (step == kRuntimeError)
                step = {{"value", {true, true}}};
        }
        const nlohmann::json stale = {{"error", "TypeError"}};
        if (name == "release_destroyBodyThenRelease")
            answer[3] = answer[4] = stale;
        if (name == "release_destroyShapeThenRelease")
            answer[1] = stale;
        return answer;
    }
    // Members called on objects of another class or on ended objects, and ended objects passed on:
    // every misuse step is a TypeError here, where the package's build read or wrote whatever lay
    // at the address. The other steps answer as the package's build did, but for an ended object
    // they answer as in the scene whose misuse only read the old object's member: a misuse that
    // wrote (a second destroy) can break the package's build's later answers.
    if ((startsWith(name, "wrongReceiver_") || startsWith(name, "ended_") ||
         startsWith(name, "wrongArgument_")) &&
        package.is_array()) {
        nlohmann::json answer = package;
        const nlohmann::json* unbroken = nullptr;
        if (startsWith(name, "ended_")) {
            const std::string kind = name.substr(6, name.find('_', 6) - 6);
            unbroken = &recorded().at("ended_" + kind + "_ownMember");
        }
        for (std::size_t i = 0; i < answer.size(); ++i) {
            if (answer[i][0] == true)
                answer[i][1] = {{"error", "TypeError"}};
            else if (unbroken != nullptr)
                answer[i][1] = unbroken->at(i).at(1);
        }
        return answer;
    }
    // Memory exhausted: the filling and the repeated call fail with the package's RuntimeError, and
    // once what they made is let go the world makes a body and steps. The package's build never
    // answered where its abort left a lock taken or a step's scratch could not hold the world, and
    // made no body after it had run out making them.
    if (startsWith(name, "exhaust_")) {
        nlohmann::json answer = package.is_array()
                                    ? package
                                    : nlohmann::json::array({kRuntimeError, kRuntimeError, true, nullptr});
        answer[3] = {{"value", true}};
        return answer;
    }
    return package;
}

// The package's build and this one agree on the Jolt version's own texts but for the bits per
// sample it allows ([1, 16] there, [1, 8] here).
nlohmann::json withoutBitsRange(nlohmann::json answer) {
    if (answer.contains("value") && answer["value"].is_array() && answer["value"].size() >= 2 &&
        answer["value"][1].is_string()) {
        std::string text = answer["value"][1].get<std::string>();
        if (const auto at = text.find("Bits per sample must be in the range"); at != std::string::npos)
            answer["value"][1] = text.substr(0, at + 36);
    }
    return answer;
}

// Every generated scene survives within 120 s and 2 GiB and gives the package's answer where that
// answer is sound, an error of the package's class where it is not.
TEST(JoltMisuseSceneTest, EveryGeneratedMisuseGivesTheSoundAnswer) {
    const nlohmann::json& scenes = recorded();
    ASSERT_FALSE(scenes.empty());
    for (const auto& [name, package] : scenes.items()) {
        SCOPED_TRACE(name);
        const SceneRun run = runScene(name);
        ASSERT_TRUE(run.child.exitedCleanly()) << run.child.describe() << "\n" << run.child.output;
        EXPECT_LT(run.child.maxRssKiB, 2L * 1024 * 1024);
        ASSERT_FALSE(run.result.is_null()) << "printed no result:\n" << run.child.output;
        EXPECT_EQ(withoutBitsRange(run.result), withoutBitsRange(soundAnswer(name, package)))
            << "package's build: " << package.dump();
    }
}

// The scenes the generator makes are the ones recorded, so that a new case cannot go unrecorded.
TEST(JoltMisuseSceneTest, TheRecordingHoldsEveryGeneratedScene) {
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("misuse-scenes.js"));
    const nlohmann::json names = nlohmann::json::parse(realm.run("JSON.stringify(misuseSceneNames)"));
    std::set<std::string> made(names.begin(), names.end()), kept;
    for (const auto& [name, value] : recorded().items())
        kept.insert(name);
    EXPECT_EQ(made, kept);
}

} // namespace
} // namespace tovarin::jolt_binding::misuse
