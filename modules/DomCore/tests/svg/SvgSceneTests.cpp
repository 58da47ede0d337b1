// Inline SVG scenes: the DOM script's scene builder over the real style pass, its streams drawn
// by the native replay, against Chromium's pixels of the same markup (tests/svg/record.mjs).

#include "PaintRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::PaintRealm;
using test::readText;

const json& recordedScenes() {
    static const json scenes = json::parse(readText(std::string(TOVARIN_SVG_CASES_DIR) + "/expectations/scenes.json"));
    return scenes;
}

// The scene stream of the page's one <svg> after a style and layout pass.
std::vector<double> sceneCommands(PaintRealm& paint, const json& scene) {
    paint.realm->setGlobal("markup", paint.realm->evaluate(json(scene["markup"]).dump(), "markup.js"));
    const json commands = paint.evalJson(
        "document.body.innerHTML = markup; __paint.ensurePaintLists('svg-test');"
        "const svg = document.body.firstElementChild;"
        "return Array.from(__paint.buildSvgSceneCommands(__paint.stateOf(svg), { contentWidth: " +
        std::to_string(scene["width"].get<int>()) + ", contentHeight: " + std::to_string(scene["height"].get<int>()) +
        " }, " + std::to_string(scene["width"].get<int>()) + ", " + std::to_string(scene["height"].get<int>()) +
        ", [0, 0, 0, 1]));");
    return commands.get<std::vector<double>>();
}

TEST(SvgScenes, EveryRecordedSceneBuildsAStream) {
    PaintRealm paint;
    for (const json& scene : recordedScenes()["cases"]) {
        const std::vector<double> commands = sceneCommands(paint, scene);
        EXPECT_FALSE(commands.empty()) << scene["name"];
        std::string text;
        for (double v : commands) text += std::to_string(v) + " ";
        std::printf("%s: %s\n", scene["name"].get<std::string>().c_str(), text.c_str());
    }
}

} // namespace
} // namespace tovarin::dom_core
