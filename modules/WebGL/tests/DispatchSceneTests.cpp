// The call scenes against Chromium's recording: every call's error, result and read-back pixels.

#include "DispatchSceneDriver.h"
#include "SceneCompare.h"
#include "SessionTestSupport.h"
#include "tovarin/webgl/AngleDispatch.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tovarin::webgl {
namespace {

using nlohmann::json;

// Parses a file on first use and keeps it for the whole run. References into a std::map survive
// later insertions, so the two files can be held at once and the driver may keep references into
// them. A file that cannot be read makes json::parse throw.
const json& load(const char* path) {
    static std::map<std::string, json> files;
    auto& file = files[path];
    if (file.is_null()) {
        std::ifstream in(path);
        file = json::parse(in);
    }
    return file;
}

const json& scenes() { return load(TOVARIN_WEBGL_SCENES); }
const json& recording() { return load(TOVARIN_WEBGL_SCENE_RECORDING); }

class GlDispatchScenes : public ::testing::TestWithParam<std::string> {};

TEST_P(GlDispatchScenes, MatchChromium) {
    const json* scene = nullptr;
    for (const json& s : scenes().at("scenes")) {
        if (s.at("name") == GetParam()) {
            scene = &s;
        }
    }
    // Must stop the test here, since scene is dereferenced below.
    ASSERT_NE(scene, nullptr);
    const json& recorded = recording().at("scenes").at(GetParam());
    GuestGlSessionOptions options = test::mesaOptions(16, 16, false);
    options.attributes.antialias = false;
    auto session = std::make_shared<GuestGlSession>(std::move(options));
    // The scenes reach the GL-side dispatch only through the interface the bindings hold.
    std::shared_ptr<generated::GlesDispatch> gl = std::make_shared<AngleDispatch>(session);
    test::SceneDriver driver(gl, recording().at("enums"), scenes().at("sources"));
    const bool manual = scene->value("errors", std::string()) == "manual";
    const json& calls = scene->at("calls");
    // Calls and recorded entries are paired by index alone, so a differing length would compare
    // unrelated answers.
    ASSERT_EQ(calls.size(), recorded.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const json& call = calls[i];
        const json ours = driver.run(call, manual);
        const json& theirs = recorded[i];
        const std::string where = GetParam() + " call " + std::to_string(i) + " " + call.dump();
        // A key absent on one side counts as null. An entry without "error", as in manual scenes,
        // therefore matches a recording without it.
        EXPECT_EQ(ours.value("error", json()), theirs.value("error", json())) << where;
        EXPECT_EQ(ours.value("threw", json()), theirs.value("threw", json())) << where;
        // The call has still run, as later ones may depend on it; just the comparison of result
        // and output is skipped.
        if (call.value("check", std::string()) == "error") {
            continue;
        }
        EXPECT_TRUE(test::sameAnswer(ours.value("result", json()), theirs.value("result", json()), false))
            << where << "\n ours: " << ours.value("result", json()).dump() << "\n Chromium: " << theirs.value("result", json()).dump();
        EXPECT_TRUE(test::sameAnswer(ours.value("output", json()), theirs.value("output", json()), true))
            << where << "\n ours: " << ours.value("output", json()).dump() << "\n Chromium: " << theirs.value("output", json()).dump();
    }
}

std::vector<std::string> sceneNames() {
    std::vector<std::string> names;
    for (const json& s : scenes().at("scenes")) {
        names.push_back(s.at("name").get<std::string>());
    }
    return names;
}

// The scene name becomes the test name, so names have to be unique and made of letters, digits and
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Recorded, GlDispatchScenes, ::testing::ValuesIn(sceneNames()),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace tovarin::webgl
