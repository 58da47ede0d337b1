// Image elements of a game realm load their pictures from the installed bundle through packaged
// content's image source resolver, as a game host composes the realm.

#include "DomCoreRealmControl.h"
#include "TestBundles.h"

#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <array>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

namespace fs = std::filesystem;
using bundle_loader::testing::BundleForm;
using bundle_loader::testing::TestBundle;

// Binary mode keeps the image bytes unchanged where text streams translate line endings. A file
// that can't be opened gives an empty string instead of an error here, so a misspelt fixture name
// shows up only later, as an asset with no bytes.
std::string fixture(const std::string& name) {
    std::ifstream in(fs::path(TOVARIN_IMAGE_CASES_DIR) / "fixtures" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Unlike a fixture, a missing or empty file is not passed on silently: the parser throws on empty
// or malformed text, which ends the calling test as a failure.
nlohmann::json json(const std::string& path) {
    std::ifstream in(fs::path(TOVARIN_IMAGE_CASES_DIR) / path, std::ios::binary);
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The JSON holds scripts as arrays of lines. Ending each with a newline keeps a // comment from
// swallowing the following line; an element that isn't a string makes get throw.
std::string joinedLines(const nlohmann::json& lines) {
    std::string out;
    for (const auto& line : lines) out += line.get<std::string>() + "\n";
    return out;
}

// The modules a game realm over an installed bundle has for its images: events, the DOM at the
// bundle's page, streams and packaged fetch (which resolves image sources).
void registerPackagedGameModules(js_runtime::JsRuntime& runtime,
                                 const std::shared_ptr<const bundle_loader::InstalledBundle>& bundle) {
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    DomCoreOptions options;
    // Relative image sources resolve against this page, so "assets/red.png" becomes baseUrl() +
    // "assets/red.png". That same string is the cache key the first test looks up, so the two must
    // stay in step.
    options.documentBaseURI = bundle->baseUrl() + "index.html";
    // 32 MiB (32 * 1024 * 1024).
    options.decodedImageBudgetBytes = 33554432;
    runtime.registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
    runtime.registerHostModule(std::make_shared<web_streams::WebStreamsHostModule>());
    runtime.registerHostModule(std::make_shared<bundle_loader::PackagedFetchHostModule>(
        bundle, bundle_loader::PackagedFetchHostModule::Options{}));
}

// A bundle holding the named fixtures (logical path, fixture, MIME type), installed under `scratch`.
std::shared_ptr<const bundle_loader::InstalledBundle>
installFixtures(const bundle_loader::testing::ScratchDirectory& scratch,
                const std::vector<std::array<std::string, 3>>& assets) {
    // The base bundle already has contents of its own, and the fixtures are added to them. The
    // first test relies on this for assets/logo.png, which it doesn't add itself.
    TestBundle source = TestBundle::make(BundleForm::profile3);
    for (const auto& [path, name, type] : assets) source.addAsset(path, fixture(name), type, "image");
    source.write(scratch.path() / "source");
    // Source and store are separate directories under the caller's scratch directory. Callers
    // declare that directory before the bundle pointer, so it is destroyed after their pointer and
    // after the realms that use the bundle.
    const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(scratch.path() / "store"));
    auto installed = installer.install(scratch.path() / "source", bundle_loader::BundleInstallSource::copy);
    if (!installed) {
        // ASSERT macros return void and can't be used in a function with a result. The failure is
        // recorded here, and the null pointer lets the caller's ASSERT_NE stop the test.
        ADD_FAILURE() << installed.error().message;
        return nullptr;
    }
    return installed->bundle;
}

// Runs an async body with the recording's harness in a packaged game realm over `bundle`, pumping
// until it has finished; its log.
nlohmann::json runPackagedCase(const std::shared_ptr<const bundle_loader::InstalledBundle>& bundle,
                               const std::string& script) {
    // A new runtime and realm for each call keeps globals and the harness's __log from carrying
    // over between cases.
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    registerPackagedGameModules(runtime, bundle);
    js_runtime::RealmOptions realmOptions;
    realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
    realmOptions.name = "image-bitmaps";
    // The harness is evaluated first because the case body calls its log function. The body is
    // wrapped in an async function so that it can use await; an exception becomes a "threw" log
    // entry, and __finished is set after that as well, so a throwing script ends the loop below
    // and its error appears in the compared log.
    auto realm = runtime.createRealm(std::move(realmOptions));
    (void)realm->evaluate(joinedLines(json("cases.json")["harness"]), "harness.js");
    (void)realm->evaluate("globalThis.__finished = false; (async () => {\n" + script +
                              "\n})().catch((e) => log('threw', e.name, e.message)).then(() => { __finished = true; });",
                          "case.js");
    // A promise that never settles would leave __finished false, so the wait is bounded by
    // wall-clock time.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!realm->toBoolean(realm->evaluate("__finished", "poll.js"))) {
        if (std::chrono::steady_clock::now() > guard) {
            ADD_FAILURE() << "the case did not finish";
            // This is a JSON null. ADD_FAILURE isn't fatal, so the caller carries on and its
            // comparison with the expected log fails too.
            return {};
        }
        (void)realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The log crosses from script to C++ as JSON text, so it can be compared structurally with the
    // recorded expectations.
    return nlohmann::json::parse(realm->toString(realm->evaluate("JSON.stringify(__log)", "log.js")));
}

TEST(PackagedImages, ImageElementsShowTheBundlesPictures) {
    bundle_loader::testing::ScratchDirectory scratch;
    const auto bundle = installFixtures(scratch, {{"assets/photo.jpg", "photo-5x4.jpg", "image/jpeg"},
                                                  {"assets/red.png", "red-3x2.png", "image/png"}});
    ASSERT_NE(bundle, nullptr);

    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    registerPackagedGameModules(runtime, bundle);
    js_runtime::RealmOptions realmOptions;
    realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
    realmOptions.name = "packaged-images";
    // In the script below, load and error share one handler, so either outcome adds one entry,
    // such as "assets/red.png load 3x2". The handlers are attached before src is set.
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
    // Four sources give four entries, whether they load or fail. Completion order isn't fixed,
    // which is why the result is sorted before it is compared.
    while (realm->toNumber(realm->evaluate("seen.length", "poll.js")) < 4) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard);
        (void)realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The bundle's logo is eight signature bytes and some text: listed, but no picture.
    EXPECT_EQ(realm->toString(realm->evaluate("seen.sort().join('|')", "result.js")),
              "assets/logo.png error 0x0|assets/none.png error 0x0|assets/photo.jpg load 5x4|assets/red.png load 3x2");
    // The cache entries carry the types the manifest lists.
    const auto& dom =
        realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    detail::RealmControl& control = dom.control();
    // The mutex is held while the cache is read and until the test ends. The lock is declared
    // after the realm, so it is released before the realm that owns the control is destroyed.
    std::lock_guard lock(control.mutex);
    // The explicit reference return type matters: a lambda with a deduced type would return a copy
    // of the cache entry. An absent key makes at throw, which fails the test.
    const auto entry = [&](const std::string& name) -> const detail::DecodedImageCacheEntry& {
        return control.images.cache.at(bundle->baseUrl() + name);
    };
    EXPECT_EQ(entry("assets/red.png").mimeType, "image/png");
    EXPECT_FALSE(entry("assets/red.png").svg);
    EXPECT_EQ(entry("assets/photo.jpg").mimeType, "image/jpeg");
}

// A logged "label WxH r,g,b,a,..." line against Chromium's: the label and size equal, opaque
// texels within ±2 (rounding of the smoothing), and translucent ones with equal alpha and colours
// within the premultiplied store's step (255 / alpha), which Chromium loses and the bitmap keeps.
// Lines without texels, and the premultiplied ones, are equal.
::testing::AssertionResult texelLineAgrees(const std::string& runtime, const std::string& chromium) {
    // Splits at the last space: "a 1x1 255,0,0,255" gives the head "a 1x1" and the values 255, 0,
    // 0, 255. If there is no space, or an item isn't all digits, as in "a 1x1", the whole line is
    // the head and the values are empty. The return statements must all give the same pair type
    // for the lambda to compile.
    const auto split = [](const std::string& line) {
        const std::size_t space = line.rfind(' ');
        std::vector<int> values;
        if (space == std::string::npos) return std::pair{line, values};
        std::stringstream numbers(line.substr(space + 1));
        std::string item;
        while (std::getline(numbers, item, ',')) {
            if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return std::pair{line, std::vector<int>{}};
            values.push_back(std::stoi(item));
        }
        return std::pair{line.substr(0, space), values};
    };
    const auto [runtimeHead, runtimeTexels] = split(runtime);
    const auto [chromiumHead, chromiumTexels] = split(chromium);
    const bool exact = chromiumTexels.empty() || chromium.starts_with("premultiply ");
    // A differing head or texel count also comes here; the lines then can't be equal, so the
    // result is a failure showing both. Past this point the two value lists have equal length,
    // which keeps the indexing below in range.
    if (exact || runtimeHead != chromiumHead || runtimeTexels.size() != chromiumTexels.size()) {
        return runtime == chromium ? ::testing::AssertionSuccess()
                                   : ::testing::AssertionFailure() << runtime << "\n  Chromium: " << chromium;
    }
    for (std::size_t i = 0; i + 3 < chromiumTexels.size(); i += 4) {
        const int alpha = chromiumTexels[i + 3];
        // Integer division sets the allowance: alpha 51 gives 5, so a colour of 128 agrees with
        // 125, while alpha 128 gives 1. Alpha 0 is picked out before the division, which it would
        // make undefined, and requires equal colours.
        const int step = alpha == 255 ? 2 : alpha == 0 ? 0 : 255 / alpha;
        bool agrees = runtimeTexels[i + 3] == alpha;
        for (std::size_t c = 0; c < 3 && agrees; ++c) agrees = std::abs(runtimeTexels[i + c] - chromiumTexels[i + c]) <= step;
        if (!agrees) return ::testing::AssertionFailure() << "texel " << i / 4 << " of " << runtime << "\n  Chromium: " << chromium;
    }
    return ::testing::AssertionSuccess();
}

// The image-bitmap cases of the Chromium recording need Blob, which packaged content brings: they
// run in a game realm whose bundle holds the recording's fixtures.
TEST(PackagedImages, ImageBitmapsBehaveAsChromiumRecorded) {
    const nlohmann::json cases = json("cases.json");
    const nlohmann::json expected = json("expectations/images.json");
    bundle_loader::testing::ScratchDirectory scratch;
    // These paths lie at the bundle's root, so a script's "red-3x2.png" resolves directly beside
    // index.html.
    const auto bundle = installFixtures(scratch, {{"red-3x2.png", "red-3x2.png", "image/png"},
                                                  {"photo-5x4.jpg", "photo-5x4.jpg", "image/jpeg"},
                                                  {"broken.png", "broken.png", "image/png"}});
    ASSERT_NE(bundle, nullptr);
    int ran = 0;
    for (const auto& testCase : cases["cases"]) {
        const std::string name = testCase["name"];
        if (!name.starts_with("bitmap-")) continue;
        SCOPED_TRACE(name);
        ++ran;
        const nlohmann::json log = runPackagedCase(bundle, joinedLines(testCase["script"]));
        if (HasFatalFailure()) return;
        // Only this case gets the texel tolerance; the others must match the recording exactly.
        // Each bitmap case needs an entry of the same name in the expectations, since indexing a
        // const json object requires the key to exist.
        if (name != "bitmap-image-data-and-resize") {
            EXPECT_EQ(log, expected["cases"][name]) << log.dump(1);
            continue;
        }
        const nlohmann::json& want = expected["cases"][name];
        // Fatal, because the loop below indexes both logs by the recording's length.
        ASSERT_EQ(log.size(), want.size()) << log.dump(1);
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(texelLineAgrees(log[i].get<std::string>(), want[i].get<std::string>()));
        }
    }
    // Guards against a renamed prefix or a shortened case list, with which the loop would pass
    // while checking less. Adding a bitmap case means raising this count.
    EXPECT_EQ(ran, 6);
}

// The options are taken, and a value outside them is refused through the promise.
TEST(PackagedImages, ImageBitmapOptionsAreTakenOrRefused) {
    bundle_loader::testing::ScratchDirectory scratch;
    const auto bundle = installFixtures(scratch, {{"red-3x2.png", "red-3x2.png", "image/png"}});
    ASSERT_NE(bundle, nullptr);
    // pngBlob, greenPng and log come from the harness. Awaiting each outcome keeps the log in call
    // order. A refusal must arrive as a rejected promise: a synchronous throw would skip the
    // remaining calls and be logged as "threw".
    const std::string script = (
        "const png = pngBlob(greenPng);\n"
        "const outcome = (label, promise) => promise.then((b) => log(label, 'resolved', b.width, b.height),\n"
        "  (e) => log(label, e.name, e.message));\n"
        "await outcome('flip', createImageBitmap(png, { imageOrientation: 'flipY' }));\n"
        "await outcome('defaults', createImageBitmap(png, { premultiplyAlpha: 'default', colorSpaceConversion: 'none', imageOrientation: 'from-image' }));\n"
        "await outcome('null', createImageBitmap(png, null));\n"
        "await outcome('resize', createImageBitmap(png, { resizeWidth: 4 }));\n"
        "await outcome('premultiply', createImageBitmap(png, { premultiplyAlpha: 'premultiply' }));\n"
        "await outcome('number', createImageBitmap(png, 5));\n"
        "await outcome('crop', createImageBitmap(png, 0, 0, 1, 1));\n"
        "log('length', createImageBitmap.length);");
    const nlohmann::json log = runPackagedCase(bundle, script);
    // The source is 2x2. With only resizeWidth 4 given, the height follows the aspect ratio: 2 * 4
    // / 2 = 4. Null counts as no options, whereas the number 5 is refused.
    EXPECT_EQ(log, nlohmann::json::array({
                       "flip resolved 2 2",
                       "defaults resolved 2 2",
                       "null resolved 2 2",
                       "resize resolved 4 4",
                       "premultiply resolved 2 2",
                       "number TypeError createImageBitmap options must be an object",
                       "crop resolved 1 1",
                       "length 1",
                   }));
}

} // namespace
} // namespace tovarin::dom_core
