// Texture sources in a realm with the DOM: image elements of a PNG and a JPEG, a 2D canvas,
// ImageData and an image bitmap uploaded under the unpack flags, read back against Chromium's
// recording (tests/sources/record.sh).

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace tovarin::game_host {
namespace {

namespace fs = std::filesystem;
// Set by the build. The directory holds the page scripts the tests run, the files the image
// resolver serves and the Chromium recordings.
const fs::path kSources = TOVARIN_VADI_DADI_SOURCES_DIR;
// Also the prefix that the image resolver strips to get a file name, so it has to end in a slash
// and match the URLs the test scripts build.
constexpr std::string_view kOrigin = "https://game.test/";

// Binary mode keeps image bytes unchanged, since the same helper reads scripts, JSON and pictures.
// A file that can't be opened comes back as an empty string, not as an exception.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own runtime and realm with the event, DOM and WebGL modules. The tests run
// script in the realm, then look at the results through the script's return values and at the
// counters through state.
class WebGlSources : public ::testing::Test {
protected:
    // All three modules are registered before the realm is created, and their per-realm state is
    // looked up only afterwards by slot.
    WebGlSources() : runtime(js_runtime::JsRuntimeOptions{}) {
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions options;
        options.documentBaseURI = std::string(kOrigin) + "index.html";
        // 32 MiB, that is 32 * 1024 * 1024.
        options.decodedImageBudgetBytes = 33554432;
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
        webgl::GuestGlSessionOptions session;
        session.attributes.antialias = false;
        runtime.registerHostModule(std::make_shared<WebGlHostModule>(std::move(session)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "game:webgl-sources";
        realmOptions.animationFrames = true;
        realmOptions.watchdogTimeout = std::chrono::milliseconds(20'000);
        realm = runtime.createRealm(std::move(realmOptions));
        dom().installImageSourceResolver([](std::string_view url)
                                             -> os::Expected<bundle_loader::PackagedImageSource,
                                                             bundle_loader::PackagedImageSourceError> {
            // substr throws when the start lies past the end, so the offset is clamped to the
            // URL's length. A 6-character URL against the 18-character origin gives an empty
            // remainder, and the prefix check below then refuses it.
            const fs::path file = kSources / std::string(url.substr(std::min(url.size(), kOrigin.size())));
            if (!url.starts_with(kOrigin) || !fs::is_regular_file(file)) {
                return os::Unexpected(bundle_loader::PackagedImageSourceError{
                    "Packaged image logical path is not listed by the installed game manifest", std::string(url),
                    "packaged-image-not-found", false});
            }
            const std::string text = readFile(file);
            const auto* begin = reinterpret_cast<const std::byte*>(text.data());
            // The bytes are copied into a shared vector, so the returned source doesn't depend on
            // the local string, which dies with this call.
            return bundle_loader::PackagedImageSource{
                std::make_shared<const std::vector<std::byte>>(begin, begin + text.size()), nullptr, std::string(url),
                false};
        });
        (void)realm->evaluate(readFile(TOVARIN_URL_PRELUDE), "url.js");
        // A borrowed pointer into the realm, valid only while the realm exists.
        state = &realm->hostModuleState<WebGlHostModuleRealmState>(realm->hostModuleStateSlot("webgl"));
    }
    // The WebGL state is closed while its realm is still alive, because the pointer is useless
    // after the reset.
    ~WebGlSources() override {
        state->close();
        realm.reset();
    }
    dom_core::DomCoreRealmState& dom() {
        return realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    }

    // Declared before the realm, so it is destroyed after it.
    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    WebGlHostModuleRealmState* state = nullptr;
};

TEST_F(WebGlSources, UploadsMatchChromium) {
    (void)realm->evaluate(readFile(kSources / "uploads.js"), "uploads.js");
    (void)realm->evaluate("globalThis.__result = null;"
                          "sourceUploads((name) => 'https://game.test/' + name, (r) => { __result = JSON.stringify(r); });",
                          "run.js");
    // The script finishes through a callback that replaces null with JSON text. Until then
    // String(__result) is "null", and each round pumps one frame and sleeps a millisecond so the
    // loop doesn't spin.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (realm->toString(realm->evaluate("String(__result)", "poll.js")) == "null") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the uploads never finished";
        (void)realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const nlohmann::json ours = nlohmann::json::parse(realm->toString(realm->evaluate("__result", "result.js")));
    const nlohmann::json theirs = nlohmann::json::parse(readFile(kSources / "chromium-sources.json"));
    ASSERT_FALSE(ours.contains("threw")) << ours.dump();
    // The recording drives the loop, so each case Chromium recorded must be present here with the
    // same GL error.
    for (const auto& [name, recorded] : theirs.items()) {
        ASSERT_TRUE(ours.contains(name)) << name;
        EXPECT_EQ(ours[name].at("error"), recorded.at("error")) << name;
        const auto& a = ours[name].at("pixels");
        const auto& b = recorded.at("pixels");
        // Stops on different lengths, since the loop below indexes both arrays with one counter.
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // One level of difference per byte is allowed: 127 against 128 passes, 126 against 128
            // fails.
            EXPECT_LE(std::abs(a[i].get<int>() - b[i].get<int>()), 1) << name << " byte " << i << "\n ours " << a.dump()
                                                                      << "\n Chromium " << b.dump();
        }
    }
    const webgl::SourceTransportSnapshot counters = state->binding().sourceTransportCounters();
    // Ties the upload count to the number of recorded cases. A new case that uploads no source, or
    // two, breaks this equality.
    EXPECT_EQ(counters.sourceCpuUploads, theirs.size());
}

} // namespace
} // namespace tovarin::game_host

namespace tovarin::game_host {
namespace {

// What resolution makes of sources without pixels: an image that never loaded is refused and
// counted, a canvas without a context uploads its extent of transparent black.
TEST_F(WebGlSources, SourcesWithoutPixels) {
    // The array is filled with 5 before readPixels, so a read that wrote nothing can't pass for
    // transparent black. 300 by 150 is the default size of a canvas element.
    const std::string text = realm->toString(realm->evaluate(
        "var gl = document.createElement('canvas').getContext('webgl2');"
        "var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
        "gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, new Image());"
        "var first = gl.getError();"
        "var blank = document.createElement('canvas');"
        "gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, blank);"
        "var second = gl.getError();"
        "var fb = gl.createFramebuffer(); gl.bindFramebuffer(gl.FRAMEBUFFER, fb);"
        "gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t, 0);"
        "var out = new Uint8Array(300 * 150 * 4).fill(5); gl.readPixels(0, 0, 300, 150, gl.RGBA, gl.UNSIGNED_BYTE, out);"
        "[first, second, gl.getError(), out.every((v) => v === 0)].join(',')",
        "blank.js"));
    // 1281 is INVALID_VALUE, raised by the image that never loaded. The blank canvas then uploads
    // without an error, the read adds none, and each byte read is 0.
    EXPECT_EQ(text, "1281,0,0,true");
    const webgl::SourceTransportSnapshot counters = state->binding().sourceTransportCounters();
    EXPECT_EQ(counters.sourceNoImage, 1u);
    EXPECT_EQ(counters.sourceCpuUploads, 1u);
    // 180000 bytes, from the canvas alone. The refused image raises sourceNoImage but adds nothing
    // to the upload or byte counts.
    EXPECT_EQ(counters.sourceCpuBytes, 300u * 150u * 4u);
}

} // namespace
} // namespace tovarin::game_host

namespace tovarin::game_host {
namespace {

// Numbers within one level, everything else equal.
void expectNear(const nlohmann::json& ours, const nlohmann::json& theirs, const std::string& where) {
    // Both sides are compared as doubles, so an integer on one side and a fraction on the other
    // still match within 1.0.
    if (theirs.is_number() && ours.is_number()) {
        EXPECT_LE(std::abs(ours.get<double>() - theirs.get<double>()), 1.0) << where;
        return;
    }
    // Descends only when kind and size agree. An array of 3 against one of 4 falls through to the
    // exact comparison at the end, which fails and prints both.
    if (theirs.is_structured() && ours.type() == theirs.type() && ours.size() == theirs.size()) {
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            const std::string key = theirs.is_object() ? it.key() : std::to_string(std::distance(theirs.begin(), it));
            // A key absent from our object becomes null, so it fails against a recorded value
            // under its own path instead of throwing. The path grows with each level, for example
            // "/name/3" for the fourth element under name.
            expectNear(theirs.is_object() ? ours.value(it.key(), nlohmann::json()) : ours[std::stoul(key)], *it,
                       where + "/" + key);
        }
        return;
    }
    EXPECT_EQ(ours, theirs) << where;
}

// A WebGL canvas read through texImage2D, drawImage, toDataURL and createImageBitmap, in the task
// that drew it and after a frame, with and without preserveDrawingBuffer, as Chromium reads it
// (tests/sources/record-webgl-canvases.sh).
TEST_F(WebGlSources, WebGlCanvasesReadAsInChromium) {
    (void)realm->evaluate(readFile(kSources / "webgl-canvases.js"), "webgl-canvases.js");
    (void)realm->evaluate("globalThis.__result = null;"
                          "webglCanvasSources((r) => { __result = JSON.stringify(r); });",
                          "run.js");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uint64_t frame = 0;
    while (realm->toString(realm->evaluate("String(__result)", "poll.js")) == "null") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reads never finished";
        (void)realm->pumpFrame();
        // The test plays the host here and ends each frame after pumping it, with numbers rising
        // from 1. The script's reads after a frame depend on this boundary, which the plain upload
        // test doesn't need.
        state->endFrame(++frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const nlohmann::json ours = nlohmann::json::parse(realm->toString(realm->evaluate("__result", "result.js")));
    const nlohmann::json theirs = nlohmann::json::parse(readFile(kSources / "chromium-webgl-canvases.json"));
    ASSERT_FALSE(ours.contains("threw")) << ours.dump();
    expectNear(ours, theirs, "");
}

} // namespace
} // namespace tovarin::game_host
