// The scenes of tests/scenes/limit-scenes.js, each in a child process with its time and memory
// bounded, against what the npm WASM build answered (record-parity.mjs --limits). The package's
// build and this one agree except where noted: there the package's build read or ran freed or
// foreign memory and this one refuses, or keeps alive what is still in use.

#include "JoltTestRealm.h"
#include "tovarin/testing/SelfChild.h"
#include "tovarin/testing/Sanitizers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace tovarin::jolt_binding {
namespace {

constexpr const char* kSceneVariable = "TOVARIN_JOLT_LIMIT_SCENE";
constexpr const char* kMarker = "limit-scene-result";

// The child: runs the scene named in the environment and prints its JSON after the marker line.
TEST(DISABLED_LimitSceneChild, Run) {
    const char* name = std::getenv(kSceneVariable);
    ASSERT_NE(name, nullptr);
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("limit-scenes.js"));
    const std::string result = realm.run(std::string("JSON.stringify(limitScenes.") + name + "(Jolt))");
    std::cout << kMarker << "\n" << result << "\n" << std::flush;
}

struct SceneRun {
    nlohmann::json result;
    tovarin::testing::SelfChildResult child;
};

SceneRun runScene(const std::string& name) {
    SceneRun run;
    run.child = tovarin::testing::runSelfChild("DISABLED_LimitSceneChild.Run", kSceneVariable, name, std::chrono::seconds(120));
    const std::string report = tovarin::testing::childReport(run.child.output, kMarker);
    if (!report.empty())
        run.result = nlohmann::json::parse(report);
    return run;
}

const nlohmann::json& expected(const std::string& name) {
    static const nlohmann::json recorded = nlohmann::json::parse(testing::readSceneFile("limit-expected.json"));
    return recorded.at("scenes").at(name);
}

// Numbers agree within `tolerance` (relative above 1), everything else exactly.
void expectClose(const nlohmann::json& got, const nlohmann::json& want, double tolerance, const std::string& path) {
    if (want.is_number() && got.is_number()) {
        const double a = got.get<double>(), b = want.get<double>();
        EXPECT_LE(std::abs(a - b), tolerance * std::max(1.0, std::abs(b))) << path << ": " << a << " vs " << b;
        return;
    }
    if (want.is_object() && got.is_object()) {
        EXPECT_EQ(got.size(), want.size()) << path << ": " << got.dump();
        for (const auto& [key, value] : want.items()) {
            if (!got.contains(key)) {
                ADD_FAILURE() << path << "." << key << " is missing in " << got.dump();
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

// A scene survived within its bounds: 120 s (a hang is killed) and 2 GiB resident.
void expectSurvived(const SceneRun& run, const std::string& name) {
    ASSERT_TRUE(run.child.exitedCleanly()) << name << ": " << run.child.describe() << "\n" << run.child.output;
    EXPECT_LT(run.child.maxRssKiB, 2L * 1024 * 1024) << name;
    ASSERT_FALSE(run.result.is_null()) << name << " printed no result:\n" << run.child.output;
}

// Capacities and step counts the package's build takes, and one it refuses with a RuntimeError
// (far more collision steps than one update holds), and ids of bodies destroyed before: the same
// answers here, in a process that survives.
TEST(JoltLimitSceneTest, CapacitiesStepsAndDeadBodiesGiveThePackagesAnswers) {
    const std::pair<const char*, double> scenes[] = {
        {"contactConstraintCapacity", 1e-3}, {"manyCollisionSteps", 1e-3}, {"manyBodies", 1e-4},
        {"destroyBodyTwice", 0},             {"bodyWithoutShape", 0},
    };
    for (const auto& [name, tolerance] : scenes) {
        SCOPED_TRACE(name);
        const SceneRun run = runScene(name);
        expectSurvived(run, name);
        expectClose(run.result, expected(name), tolerance, name);
    }
}

// Where the package's build got lucky or trapped later, this one answers soundly at once:
// - an id of a body never made: the package's build read a free slot of its body table and
//   returned; here the id is refused like a destroyed one, with the RuntimeError;
// - a shape destroyed while a body uses it: the package's build freed it and trapped in the next
//   step; here the body's reference keeps it, so the world steps as it would have;
// - a Float3 over a shape, and a shape cast over body creation settings: the package leaves
//   wrapPointer and castObject unchecked and let script write a shape's header; here the view
//   must agree with the class the registry knows, or it is a TypeError. A shape viewed as its own
//   base class and cast back works as in the package.
TEST(JoltLimitSceneTest, DeadIdsUsedShapesAndMismatchedViewsAreAnsweredSafely) {
    {
        const SceneRun run = runScene("destroyUnknownBody");
        expectSurvived(run, "destroyUnknownBody");
        EXPECT_EQ(expected("destroyUnknownBody"), nlohmann::json({{"value", "undefined"}}));
        EXPECT_EQ(run.result, nlohmann::json({{"error", "RuntimeError"}}));
    }
    {
        const SceneRun run = runScene("destroyUsedShape");
        expectSurvived(run, "destroyUsedShape");
        const nlohmann::json& want = expected("destroyUsedShape");
        EXPECT_EQ(run.result["destroy"], want["destroy"]);
        EXPECT_EQ(want["step"], nlohmann::json({{"error", "RuntimeError"}}));
        // The ball falls for ten steps exactly as its twin, whose shape script kept.
        ASSERT_TRUE(run.result["step"].contains("value")) << run.result.dump();
        const nlohmann::json& heights = run.result["step"]["value"];
        EXPECT_LT(heights[0].get<double>(), 5.0);
        EXPECT_EQ(heights[0], heights[1]);
    }
    {
        const SceneRun run = runScene("mismatchedViews");
        expectSurvived(run, "mismatchedViews");
        const nlohmann::json& want = expected("mismatchedViews");
        EXPECT_EQ(run.result["float3OverShape"], nlohmann::json({{"error", "TypeError"}}));
        EXPECT_EQ(run.result["shapeOverSettings"], nlohmann::json({{"error", "TypeError"}}));
        expectClose(run.result["shapeAsItself"], want["shapeAsItself"], 1e-6, "shapeAsItself");
    }
}

// Misuse the package's build answers with a trap at the next step, or never answers at all
// (recorded as noAnswerWithinSeconds), is refused here at the call, with a RuntimeError, and the
// world steps on:
// - waking a body removed from its world (the engine would put it on its active list); woken in
//   a list of ids, it is put back to sleep before the next step instead;
// - destroying a body a hinge still holds (the hinge would read the freed body, or the next one
//   given its slot);
// - removing and destroying bodies, destroying the world, stepping it again, and calls that take
//   the locks its update holds, from inside its own step (a contact listener).
TEST(JoltLimitSceneTest, MisuseAroundAndInsideStepsIsRefusedAndTheWorldStepsOn) {
    const nlohmann::json runtimeError = {{"error", "RuntimeError"}};
    const nlohmann::json noAnswer = {{"noAnswerWithinSeconds", 20}};
    {
        const SceneRun run = runScene("activateRemovedBody");
        expectSurvived(run, "activateRemovedBody");
        EXPECT_EQ(expected("activateRemovedBody"),
                  nlohmann::json({{"activate", {{"value", "undefined"}}}, {"step", runtimeError}}));
        EXPECT_EQ(run.result, nlohmann::json({{"activate", runtimeError}, {"step", {{"value", 0}}}}));
    }
    {
        // A list of ids is not checked at the call: the body outside its world goes back to sleep
        // before the step.
        const SceneRun run = runScene("activateRemovedBodies");
        expectSurvived(run, "activateRemovedBodies");
        EXPECT_EQ(expected("activateRemovedBodies"),
                  nlohmann::json({{"activate", {{"value", "undefined"}}}, {"step", runtimeError}}));
        EXPECT_EQ(run.result, nlohmann::json({{"activate", {{"value", "undefined"}}}, {"step", {{"value", 0}}}}));
    }
    {
        const SceneRun run = runScene("constraintOfDestroyedBody");
        expectSurvived(run, "constraintOfDestroyedBody");
        EXPECT_EQ(expected("constraintOfDestroyedBody"),
                  nlohmann::json(
                      {{"destroy", {{"value", "undefined"}}}, {"sameSlot", true}, {"step", runtimeError}}));
        // The held body stays, so the new one takes another slot.
        EXPECT_EQ(
            run.result,
            nlohmann::json({{"destroy", runtimeError}, {"sameSlot", false}, {"step", {{"value", true}}}}));
    }
    {
        const SceneRun run = runScene("destroyBodiesInContactListener");
        expectSurvived(run, "destroyBodiesInContactListener");
        EXPECT_EQ(expected("destroyBodiesInContactListener"), noAnswer);
        ASSERT_GE(run.result["calls"].size(), 2u) << run.result.dump();
        for (const auto& call : run.result["calls"])
            EXPECT_EQ(call, runtimeError);
        EXPECT_EQ(run.result["step"], nlohmann::json({{"value", 2}}));
    }
    {
        const SceneRun run = runScene("destroyWorldInContactListener");
        expectSurvived(run, "destroyWorldInContactListener");
        EXPECT_EQ(expected("destroyWorldInContactListener"),
                  nlohmann::json({{"calls", {{{"value", "undefined"}}}}, {"step", runtimeError}}));
        EXPECT_EQ(run.result, nlohmann::json({{"calls", {runtimeError}}, {"step", {{"value", "stepped"}}}}));
    }
    {
        const SceneRun run = runScene("nestedStep");
        expectSurvived(run, "nestedStep");
        EXPECT_EQ(expected("nestedStep"), noAnswer);
        EXPECT_EQ(run.result, nlohmann::json({{"calls", {runtimeError}}, {"step", {{"value", "stepped"}}}}));
    }
    {
        // Counting bodies, making one and optimising the broad phase take locks the update holds.
        const SceneRun run = runScene("worldCallsInContactListener");
        expectSurvived(run, "worldCallsInContactListener");
        EXPECT_EQ(expected("worldCallsInContactListener"), noAnswer);
        EXPECT_EQ(run.result, nlohmann::json({{"calls", {runtimeError, runtimeError, runtimeError}},
                                              {"step", {{"value", 2}}}}));
    }
}

// The child: 3,000 spheres heaped into one metre stepped with 40 collision steps (about 5 s of
// work here; with 12 the update could end within the next entry's deadline, so that nothing was
// stopped while it ran) under a one-second watchdog; then later script entries read a body and
// step once more, each stopped at its own deadline while the update still runs. Prints how each
// ended. The address-sanitized engine is many times slower, so it heaps a third of the spheres
// with eight collision steps, which still outlives the watchdog there.
const int kHeapedSpheres = tovarin::testing::underAddressSanitizer() ? 1000 : 3000;
const int kHeapCollisionSteps = tovarin::testing::underAddressSanitizer() ? 8 : 40;

TEST(DISABLED_JoltDeadlineChild, Run) {
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("limit-scenes.js"));
    realm.run("var heap = limitWorld(Jolt, {mMaxBodies: 4000}), heapShape = new Jolt.SphereShape(0.5, null), probe; 0");
    for (int first = 0; first < kHeapedSpheres; first += 250)
        realm.run("for (var i = " + std::to_string(first) + "; i < " + std::to_string(first + 250) +
                  "; ++i) probe = limitBody(Jolt, heap, heapShape, (i % 10) * 0.1, 1 + Math.floor(i / 100) * 0.1,"
                  " Math.floor(i / 10) % 10 * 0.1, Jolt.EMotionType_Dynamic, 1); 0");
    const auto watchdogEnded = [&](const std::string& source, std::string& result) {
        try {
            result = realm.run(source);
            return false;
        } catch (const js_runtime::JsException& error) {
            if (error.diagnostic().phase != js_runtime::DiagnosticPhase::Watchdog)
                throw;
            return true;
        }
    };
    nlohmann::json report;
    std::string result;
    // The short watchdog starts at the step: the heap's making under a sanitizer can outlast it.
    realm.realm().setWatchdogTimeout(std::chrono::milliseconds(1000));
    const auto start = std::chrono::steady_clock::now();
    report["step"] = watchdogEnded("heap.jolt.Step(1 / 60, " + std::to_string(kHeapCollisionSteps) + ")", result)
                         ? "watchdog"
                         : "returned";
    report["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int stopped = 0;
    while (stopped < 200 &&
           watchdogEnded("var y0 = probe.GetPosition().GetY(); heap.jolt.Step(1 / 60, 1);"
                         "JSON.stringify([isFinite(y0), isFinite(probe.GetPosition().GetY()), heap.system.GetNumBodies()])",
                         result))
        ++stopped;
    report["stoppedWhileStepping"] = stopped;
    report["after"] = nlohmann::json::parse(result);
    std::cout << kMarker << "\n" << report.dump() << "\n" << std::flush;
}

// A step that outlives the script watchdog ends soon after the deadline as a watchdog failure of
// its script, and its update finishes on the world's step thread. Until it has, every script call
// that would touch the world waits, and is stopped at its own deadline; then the world reads
// whole and steps on, and the process ends cleanly.
TEST(JoltLimitSceneTest, AStepPastTheWatchdogDeadlineIsAbandoned) {
    const auto child = tovarin::testing::runSelfChild("DISABLED_JoltDeadlineChild.Run", kSceneVariable, "deadline",
                                                      std::chrono::seconds(120));
    ASSERT_TRUE(child.exitedCleanly()) << child.describe() << "\n" << child.output;
    const nlohmann::json report = nlohmann::json::parse(tovarin::testing::childReport(child.output, kMarker));
    EXPECT_EQ(report["step"], "watchdog");
    EXPECT_LT(report["seconds"].get<double>(), 4.0);
    EXPECT_GE(report["stoppedWhileStepping"].get<int>(), 1);
    EXPECT_LT(report["stoppedWhileStepping"].get<int>(), 200);
    EXPECT_EQ(report["after"], nlohmann::json({true, true, kHeapedSpheres}));
}

} // namespace
} // namespace tovarin::jolt_binding
