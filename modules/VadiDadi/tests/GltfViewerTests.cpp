// The Khronos glTF sample viewer (npm, from the setup cache) rendering a glTF with one PNG and one
// JPEG texture as an installed game in the player, against Chromium's render of the same scene
// (tests/gltf/record-viewer.sh).

#include "ProviderHostFixture.h"
#include "TestBundles.h"
#include "tovarin/game_host/NativeProviderRegistry.h"
#include "three/ClassicThree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tovarin::game_host::test {
namespace {

std::string viewerFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

TEST_F(ProviderHostTest, TheGltfSampleViewerRendersPngAndJpegTexturesAsInChromium) {
    const std::filesystem::path viewer = TOVARIN_GLTF_VIEWER_PACKAGE;
    ASSERT_TRUE(std::filesystem::exists(viewer / "dist/gltf-viewer.js")) << "run tools/setup.sh for " << viewer;
    const std::filesystem::path here = TOVARIN_VADI_DADI_GLTF_DIR;
    // The viewer's CommonJS bundle, given an exports object, as the recording page loads it.
    std::string entry = "var viewerExports = {};\n(function (exports) {\n" +
                        viewerFileBytes(viewer / "dist/gltf-viewer.js") + "\n})(viewerExports);\n" +
                        viewerFileBytes(here / "viewer-scene.js") +
                        // As on the recording page: the WASM helper from a data: URL, the file name the
                        // viewer appends landing in its fragment (a bundle's .wasm must be a module a
                        // provider claims).
                        "var libPath = 'data:application/wasm;base64," +
                        base64(viewerFileBytes(viewer / "dist/libs/mikktspace_bg.wasm")) + "#';\n" + R"JS(
var viewerResult = 'pending';
var canvas = document.createElement('canvas');
canvas.width = canvas.height = 64;
// After startup, as a game would: the environment's filtering is long work.
setTimeout(function () {
  fetch('textured.glb').then(function (response) { return response.arrayBuffer(); }).then(function (glb) {
    return gltfViewerScene(viewerExports, canvas, glb, libPath);
  }).then(function (drawn) { viewerResult = JSON.stringify(drawn); },
          function (e) { viewerResult = 'failed: ' + e + ' ' + (e && e.stack); });
}, 0);
Promise.resolve();
)JS";
    bundle_loader::testing::TestBundle source =
        bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile3);
    source.setFile("main.js", entry);
    // The viewer instantiates its MikkTSpace helper itself.
    source.manifest["webAssembly"] = "js-api-v1";
    source.addAsset("textured.glb", viewerFileBytes(here / "textured.glb"), "model/gltf-binary", "model");
    source.write(dir_ / "source");
    const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(dir_ / "store"));
    auto installed = installer.install(dir_ / "source", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;

    extraModules_ = makeProductNativeProviderHostModules({});
    // The viewer builds its scene in one task, seconds long on the CPU driver under sanitizers or
    // load: this test is about what it draws, not the host's per-task limit.
    scriptTimeLimitMs_ = 90000;
    startHost(installed->bundle);
    runUntilRunning();
    // The viewer filters its environment map on the CPU driver, which takes seconds under the
    // sanitizers on a loaded machine: the wait only bounds a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (global("viewerResult") == "pending" && std::chrono::steady_clock::now() < end) {
        advance();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string result = global("viewerResult");
    ASSERT_EQ(result.rfind("{", 0), 0u)
        << result.substr(0, 1200) << (host_->failure() ? " / " + host_->failure()->message : std::string());
    const nlohmann::json ours = nlohmann::json::parse(result);
    const nlohmann::json theirs = nlohmann::json::parse(viewerFileBytes(here / "chromium-viewer.json"));
    EXPECT_EQ(ours.at("error"), theirs.at("error"));
    // The project's WebGL scene tolerance: at most 1% of the pixels beyond 3 levels, little drift.
    const ThreeDifference difference = compareThree(ours, theirs);
    EXPECT_LE(difference.off, difference.pixels / 100) << difference.off << " pixels differ by more than 3 levels";
    EXPECT_LE(difference.mean, 1.0);
}

} // namespace
} // namespace tovarin::game_host::test
