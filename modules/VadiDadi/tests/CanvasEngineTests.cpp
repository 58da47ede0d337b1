// Canvas engines from npm (Phaser 3, pixi.js-legacy, Excalibur) run as installed games with their
// canvas renderers, under the frozen clock and seeded randomness of tests/canvas-engines/clock.js;
// the canvas read back after frames 1, 60 and 300 matches what Chromium drew for the same script
// (tests/canvas-engines/record.mjs records it), within the canvas tolerance and the departures
// departures.json names with their reasons.

#include "BundleFixture.h"
#include "ProviderHostFixture.h"
#include "RecordedPixels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovarin::game_host::test {
namespace {

namespace recorded = dom_core::test;
using bundle_loader::BundleContentRole;
using nlohmann::json;

const std::filesystem::path kHere = TOVARIN_CANVAS_ENGINE_SCENES;
const std::filesystem::path kEngines = TOVARIN_CANVAS_ENGINES;

// As the canvas recordings: premultiplied 8-bit units, interior pixels within 3, edges within 64,
// the mean over the frame within 1.5.
constexpr int kInteriorTolerance = 3;
constexpr int kEdgeTolerance = 64;
constexpr double kMeanTolerance = 1.5;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json jsonFile(const std::filesystem::path& path) {
    return json::parse(fileText(path));
}

class CanvasEngineTest : public ProviderHostTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CanvasEngineTest, FramesMatchChromium) {
    const std::string name = GetParam();
    const json scene = jsonFile(kHere / "scenes.json").at("scenes").at(name);
    const std::filesystem::path engine = kEngines / scene.at("engine").get<std::string>();
    ASSERT_TRUE(std::filesystem::exists(engine)) << "run tools/setup.sh for " << engine;
    // One classic script, as record.mjs gives Chromium.
    const std::string entry = fileText(kHere / "clock.js") + "\n;\n" + fileText(engine) + "\n;\n" +
                              fileText(kHere / scene.at("script").get<std::string>());
    startHost(bundleFromFiles(dir_ / "bundle", "canvas-engine", "vor-uzaduzov-urezode/2",
                              {{"main.js", entry, BundleContentRole::entry, "text/javascript"}}));
    runUntilRunning();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (evaluated("String(canvasFrames.done)") != "true" && std::chrono::steady_clock::now() < deadline) {
        advance();
    }
    ASSERT_EQ(evaluated("String(canvasFrames.done)"), "true") << "frames drawn: " << evaluated("Object.keys(canvasFrames.frames)");
    ASSERT_EQ(evaluated("canvasFrames.error"), "");

    const json theirs = jsonFile(kHere / "chromium-frames.json").at("scenes").at(name);
    const json departures = jsonFile(kHere / "departures.json").at("scenes").value(name, json::object());
    const int w = theirs.at("width");
    const int h = theirs.at("height");
    ASSERT_EQ(evaluated("String(canvasFrames.width) + 'x' + canvasFrames.height"),
              std::to_string(w) + "x" + std::to_string(h));
    int compared = 0;
    for (const auto& [frame, pixels] : theirs.at("frames").items()) {
        const std::vector<std::uint8_t> expected =
            recorded::inflate(recorded::base64Decode(pixels.get<std::string>()), std::size_t(w) * h * 4);
        ASSERT_EQ(expected.size(), std::size_t(w) * h * 4) << name << " frame " << frame << ": the recording";
        const std::vector<std::uint8_t> ours =
            recorded::base64Decode(evaluated("canvasFrames.frames[" + frame + "] || ''"));
        ASSERT_EQ(ours.size(), expected.size()) << name << " frame " << frame;
        const recorded::PixelDifference d = recorded::comparePixels(ours, expected, w, h, kInteriorTolerance);
        const json departure = departures.value(frame, json::object());
        EXPECT_LE(d.interior, departure.value("interiorTolerance", kInteriorTolerance)) << name << " frame " << frame;
        EXPECT_LE(d.edge, departure.value("edgeTolerance", kEdgeTolerance)) << name << " frame " << frame;
        EXPECT_LE(d.mean, departure.value("meanTolerance", kMeanTolerance)) << name << " frame " << frame;
        std::printf("%-16s frame %3s interior %3d edge %3d mean %.3f\n", name.c_str(), frame.c_str(), d.interior,
                    d.edge, d.mean);
        ++compared;
    }
    EXPECT_EQ(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(Engines, CanvasEngineTest,
                         ::testing::Values("phaser", "pixi-bunnymark", "excalibur", "phaser-crowd"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace tovarin::game_host::test
