// Image elements of a game realm load their pictures from the installed bundle through packaged
// content's image source resolver, as a game host composes the realm.

#include "TestBundles.h"

#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tovarin::dom_core {
namespace {

namespace fs = std::filesystem;
using bundle_loader::testing::BundleForm;
using bundle_loader::testing::TestBundle;

std::string fixture(const std::string& name) {
    std::ifstream in(fs::path(TOVARIN_IMAGE_CASES_DIR) / "fixtures" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PackagedImages, ImageElementsShowTheBundlesPictures) {
    bundle_loader::testing::ScratchDirectory scratch;
    TestBundle source = TestBundle::make(BundleForm::profile3);
    source.addAsset("assets/photo.jpg", fixture("photo-5x4.jpg"), "image/jpeg", "image");
    source.addAsset("assets/red.png", fixture("red-3x2.png"), "image/png", "image");
    source.write(scratch.path() / "source");
    const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(scratch.path() / "store"));
    auto installed = installer.install(scratch.path() / "source", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;
    const auto bundle = installed->bundle;

    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    DomCoreOptions options;
    options.documentBaseURI = bundle->baseUrl() + "index.html";
    options.decodedImageBudgetBytes = 33554432;
    runtime.registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
    runtime.registerHostModule(std::make_shared<web_streams::WebStreamsHostModule>());
    runtime.registerHostModule(std::make_shared<bundle_loader::PackagedFetchHostModule>(
        bundle, bundle_loader::PackagedFetchHostModule::Options{}));
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "packaged-images";
    auto realm = runtime.createRealm(std::move(realmOptions));

    (void)realm->evaluate(R"(
        globalThis.seen = [];
        for (const name of ['assets/photo.jpg', 'assets/red.png', 'assets/logo.png', 'assets/none.png']) {
          const img = document.createElement('img');
          img.onload = img.onerror = (event) => seen.push(`${name} ${event.type} ${img.naturalWidth}x${img.naturalHeight}`);
          img.src = name;
          document.body.appendChild(img);
        }
    )", "game.js");
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (realm->toNumber(realm->evaluate("seen.length", "poll.js")) < 4) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard);
        (void)realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The bundle's logo is eight signature bytes and some text: listed, but no picture.
    EXPECT_EQ(realm->toString(realm->evaluate("seen.sort().join('|')", "result.js")),
              "assets/logo.png error 0x0|assets/none.png error 0x0|assets/photo.jpg load 5x4|assets/red.png load 3x2");
}

} // namespace
} // namespace tovarin::dom_core
