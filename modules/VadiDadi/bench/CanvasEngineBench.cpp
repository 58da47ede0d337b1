// Not a test: bench/canvas-engine-bench.js (pixi.js-legacy's bunnymark with 5,000 sprites on its
// canvas renderer, and PNG toBlob at 1920 × 1080) in an installed game on a real game host, the
// same body bench/canvas-engine-bench.mjs runs in headless Chromium. Prints its figures; run by hand
// under Xvfb (DISPLAY set).

#include "BundleFixture.h"
#include "ProviderHostFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovarin::game_host::test {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CanvasEngineBench : public ProviderHostTest {};

TEST_F(CanvasEngineBench, BunnymarkAndToBlob) {
    const std::filesystem::path pixi = std::filesystem::path(TOVARIN_CANVAS_ENGINES) / "pixi.js-legacy/dist/pixi-legacy.js";
    ASSERT_TRUE(std::filesystem::exists(pixi)) << "run tools/setup.sh for " << pixi;
    const std::string entry = fileText(TOVARIN_CANVAS_ENGINE_BENCH_SCRIPT) + "\n;\n" + fileText(pixi) + "\n;\n" +
                              fileText(std::filesystem::path(TOVARIN_CANVAS_ENGINE_SCENES) / "pixi-bunnymark.js") +
                              "\n;\ncanvasEngineBenchAfterScene();\n";
    startHost(bundleFromFiles(dir_ / "bundle", "canvas-engine-bench", "vor-uzaduzov-urezode/2",
                              {{"main.js", entry, bundle_loader::BundleContentRole::entry, "text/javascript"}}));
    runUntilRunning();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (global("canvasEngineBenchResult").empty() && std::chrono::steady_clock::now() < deadline) {
        advance();
    }
    const std::string result = global("canvasEngineBenchResult");
    ASSERT_FALSE(result.empty()) << "no figures in time";
    std::printf("%s\n", result.c_str());
}

} // namespace
} // namespace tovarin::game_host::test
