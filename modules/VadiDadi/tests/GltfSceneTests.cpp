// three.js loading a glTF with EXT_meshopt_compression buffers and KTX2 textures (ETC1S sRGB colour,
// UASTC linear normal map) through the asset decoders, as an installed game in the player, against
// Chromium drawing the same scene with three's own WASM decoders (AssetDecoders/tests/three).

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

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ProviderHostTest, ThreeLoadsAMeshoptAndKtx2GltfThroughTheAssetDecodersAsInChromium) {
    const std::filesystem::path three = TOVARIN_THREE_PACKAGE;
    ASSERT_TRUE(std::filesystem::exists(three / "build/three.module.js")) << "run tools/setup.sh for " << three;
    const std::filesystem::path here = TOVARIN_ASSET_DECODERS_THREE_DIR;
    std::string entry = classicThree(fileBytes(three / "build/three.core.js"), fileBytes(three / "build/three.module.js"));
    for (const char* addon : {"utils/BufferGeometryUtils.js", "utils/SkeletonUtils.js", "loaders/GLTFLoader.js"}) {
        const std::string classic = classicThreeAddon(fileBytes(three / "examples/jsm" / addon));
        ASSERT_FALSE(classic.empty()) << addon << " has no import or export list of the expected form";
        entry += classic;
    }
    entry += fileBytes(here / "TovarinThreeDecoders.js") + fileBytes(here / "gltf-scene.js") + R"JS(
var gltfResult = 'pending';
var canvas = document.createElement('canvas');
canvas.width = canvas.height = 128;
var decoders = {
  meshopt: TovarinThreeDecoders.meshoptDecoder,
  ktx2: function (renderer) { return TovarinThreeDecoders.ktx2Loader(THREE, renderer); }
};
fetch('scene.glb').then(function (response) { return response.arrayBuffer(); }).then(function (glb) {
  return gltfScene(THREE, threeAddons.GLTFLoader, decoders, canvas, glb, 30);
}).then(function (drawn) { gltfResult = JSON.stringify(drawn); },
        function (e) { gltfResult = 'failed: ' + e + ' ' + (e && e.stack); });
Promise.resolve();
)JS";
    bundle_loader::testing::TestBundle source = bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile3);
    source.setFile("main.js", entry);
    source.addAsset("scene.glb", fileBytes(here / "scene/scene.glb"), "model/gltf-binary", "model");
    source.write(dir_ / "source");
    const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(dir_ / "store"));
    auto installed = installer.install(dir_ / "source", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;

    // The realm's modules as the player composes them, the asset decoders among them.
    extraModules_ = makeProductNativeProviderHostModules({});
    startHost(installed->bundle);
    runUntilRunning();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (global("gltfResult") == "pending" && std::chrono::steady_clock::now() < end) {
        advance();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string result = global("gltfResult");
    ASSERT_EQ(result.rfind("{", 0), 0u) << result.substr(0, 600);
    const nlohmann::json ours = nlohmann::json::parse(result);
    const nlohmann::json theirs = nlohmann::json::parse(fileBytes(here / "chromium-gltf-scene.json"));
    EXPECT_EQ(ours.at("error"), theirs.at("error"));
    // The formats and colour spaces KTX2Loader chose: BC7 for both, sRGB colour, linear normals.
    EXPECT_EQ(ours.at("textures"), theirs.at("textures"));
    EXPECT_EQ(theirs.at("textures").size(), 2u);
    // The project's three.js tolerance: at most 1% of the pixels beyond 3 levels, little drift.
    const ThreeDifference difference = compareThree(ours, theirs);
    EXPECT_LE(difference.off, difference.pixels / 100) << difference.off << " pixels differ by more than 3 levels";
    EXPECT_LE(difference.mean, 1.0);
}

} // namespace
} // namespace tovarin::game_host::test
