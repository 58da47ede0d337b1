// The navigation scenes of tests/scenes run in the runtime's realm must give what the npm WASM
// build gave (expected.json, recorded by record.mjs): the mesh structure exactly, nearest points
// and paths within 1e-4 m, crowd positions and velocities within 1e-3 m.
#include "RecastTestRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace tovarin::recast_binding::testing {
namespace {

using nlohmann::json;

// Sections not named here get 0.0, so compare demands equal numbers for them. Any name starting
// with "paths" counts as a path section.
double toleranceFor(const std::string& section) {
    if (section == "crowd") return 1e-3;
    if (section.starts_with("paths") || section == "queries") return 1e-4;
    return 0.0;
}

// Walks both trees together and builds the location in where, such as "maze.paths[2].x", for the
// failure message. Only the keys of expected are visited, so an extra key in an actual object goes
// unreported, while an array must match in length.
void compare(const json& expected, const json& actual, const std::string& where, double tolerance, int& failures) {
    // The count is shared by the whole scene, so one early divergence doesn't flood the log with
    // follow-up failures.
    if (failures > 20) return;
    // Numbers are handled before the type check because nlohmann::json gives integers and
    // floating-point values different types: an expected 0 and an actual 1e-17 must meet the
    // tolerance, not fail on type.
    if (expected.is_number() && actual.is_number()) {
        const double a = expected.get<double>(), b = actual.get<double>();
        // The negated <= also reports a NaN difference, which a plain > would let through.
        if (!(std::fabs(a - b) <= tolerance)) {
            ADD_FAILURE() << where << ": expected " << a << ", got " << b;
            ++failures;
        }
        return;
    }
    if (expected.type() != actual.type()) {
        ADD_FAILURE() << where << ": expected " << expected.dump() << ", got " << actual.dump();
        ++failures;
        return;
    }
    if (expected.is_array()) {
        if (expected.size() != actual.size()) {
            ADD_FAILURE() << where << ": expected " << expected.size() << " elements, got " << actual.size();
            ++failures;
            return;
        }
        for (std::size_t i = 0; i < expected.size(); ++i)
            compare(expected[i], actual[i], where + "[" + std::to_string(i) + "]", tolerance, failures);
        return;
    }
    if (expected.is_object()) {
        for (const auto& [key, value] : expected.items()) {
            if (!actual.contains(key)) {
                ADD_FAILURE() << where << ": missing " << key;
                ++failures;
                continue;
            }
            compare(value, actual.at(key), where + "." + key, tolerance, failures);
        }
        return;
    }
    // Only strings, booleans and null get here, and they must be equal.
    if (expected != actual) {
        ADD_FAILURE() << where << ": expected " << expected.dump() << ", got " << actual.dump();
        ++failures;
    }
}

class ParityScene : public ::testing::TestWithParam<const char*> {};

TEST_P(ParityScene, MatchesTheNpmBuild) {
    const json expected = json::parse(readSceneFile("expected.json")).at("scenes").at(GetParam());
    RecastTestRealm realm;
    // The appended 0 makes the script's completion value a plain number, and the newline keeps it
    // out of a comment that might end the scene file.
    realm.run(readSceneFile("scenes.js") + "\n0");
    const json actual = json::parse(realm.run(std::string("JSON.stringify(RecastScenes.run('") + GetParam() + "', Recast))"));
    int failures = 0;
    for (const auto& [section, value] : expected.items()) {
        ASSERT_TRUE(actual.contains(section)) << section;
        // In the crowd scene every section gets 1e-3, whatever its name; in the other scenes the
        // section name decides.
        compare(value, actual.at(section), std::string(GetParam()) + "." + section,
                std::string(GetParam()) == "crowd" ? 1e-3 : toleranceFor(section), failures);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ParityScene, ::testing::Values("floor", "stairs", "maze", "crowd"));

} // namespace
} // namespace tovarin::recast_binding::testing
