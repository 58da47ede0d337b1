// Canvas WebGL contexts in a realm with the DOM: getContext through the provider, the drawing
// buffer following the canvas, and context events with restoration at the end of a frame.

#include "three/ClassicThree.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tovarin::game_host {
namespace {

class WebGlRealm : public ::testing::Test {
protected:
    WebGlRealm() : runtime(js_runtime::JsRuntimeOptions{}) {
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        webgl::GuestGlSessionOptions options;
        options.attributes.antialias = false;
        runtime.registerHostModule(std::make_shared<WebGlHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "game:webgl";
        realmOptions.watchdogTimeout = std::chrono::milliseconds(20'000);
        realm = runtime.createRealm(std::move(realmOptions));
        state = &realm->hostModuleState<WebGlHostModuleRealmState>(realm->hostModuleStateSlot("webgl"));
    }
    ~WebGlRealm() override {
        state->close();
        realm.reset();
    }

    std::string run(std::string_view source) {
        const std::string text =
            "try {\n" + std::string(source) + "\n} catch (e) { (e && e.name) + ': ' + (e && e.message); }";
        return realm->toString(realm->evaluate(text, "game.js"));
    }

    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    WebGlHostModuleRealmState* state = nullptr;
};

TEST_F(WebGlRealm, CanvasGivesOneWebGl2ContextOverItsSize) {
    EXPECT_EQ(run("var canvas = document.createElement('canvas'); canvas.width = 24; canvas.height = 12;"
                  "document.body.appendChild(canvas); var gl = canvas.getContext('webgl2');"
                  "[gl instanceof WebGL2RenderingContext, gl === canvas.getContext('webgl2'), gl.canvas === canvas,"
                  " canvas.getContext('2d'), gl.drawingBufferWidth, gl.drawingBufferHeight].join()"),
              "true,true,true,,24,12");
    EXPECT_EQ(state->contextCount(), 1u);
    EXPECT_EQ(run("gl.clearColor(0, 1, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.getError()"), "0");
    EXPECT_EQ(run("canvas.width = 32; [gl.drawingBufferWidth, gl.drawingBufferHeight, gl.getError()].join()"), "32,12,0");
    state->endFrame(1);
    EXPECT_EQ(run("var other = document.createElement('canvas');"
                  "[other.getContext('webgl').constructor.name, other.getContext('webgl', {alpha: false})"
                  ".getContextAttributes().alpha].join()"),
              "WebGL2RenderingContext,true");
}

TEST_F(WebGlRealm, LostContextsAreRestoredWhenThePageAsks) {
    ASSERT_EQ(run("var canvas = document.createElement('canvas'); var gl = canvas.getContext('webgl2');"
                  "var seen = [];"
                  "canvas.addEventListener('webglcontextlost', (e) => { seen.push(e.type); e.preventDefault(); });"
                  "canvas.addEventListener('webglcontextrestored', (e) => seen.push(e.type));"
                  "var ext = gl.getExtension('WEBGL_lose_context'); ext.loseContext(); gl.isContextLost()"),
              "true");
    state->endFrame(1);
    // The page prevented the lost event's default, so its request restores the context.
    EXPECT_EQ(run("ext.restoreContext(); [seen.join(' '), gl.isContextLost()].join()"), "webglcontextlost,false");
    state->endFrame(2);
    EXPECT_EQ(run("[seen.join(' '), gl.getError()].join()"), "webglcontextlost webglcontextrestored,0");
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// three.js (npm, fetched by tools/setup.sh) draws a lit, textured, shadowed scene 300 times; the
// drawing buffer matches Chromium's (three/record.sh) within rasteriser rounding.
TEST_F(WebGlRealm, ThreeSceneMatchesChromium) {
    const std::filesystem::path three = TOVARIN_THREE_BUILD;
    ASSERT_TRUE(std::filesystem::exists(three / "three.module.js")) << "run tools/setup.sh for " << three;
    const std::filesystem::path here = TOVARIN_VADI_DADI_THREE_DIR;
    (void)realm->evaluate(test::classicThree(readText(three / "three.core.js"), readText(three / "three.module.js")),
                          "three.js");
    (void)realm->evaluate(readText(here / "scene.js"), "three-scene.js");
    const std::string text = run("var canvas = document.createElement('canvas'); canvas.width = 64; canvas.height = 64;"
                                 "var drawn = threeScene(THREE, canvas, 300); JSON.stringify(drawn)");
    ASSERT_EQ(text.rfind("{", 0), 0u) << text.substr(0, 400);
    const nlohmann::json ours = nlohmann::json::parse(text);
    const nlohmann::json theirs = nlohmann::json::parse(readText(here / "chromium-three.json"));
    EXPECT_EQ(ours.at("error"), theirs.at("error"));
    // At most 1% of the pixels beyond 3 levels (edges and shadow texels), and little drift overall.
    const test::ThreeDifference difference = test::compareThree(ours, theirs);
    EXPECT_LE(difference.off, difference.pixels / 100) << difference.off << " pixels differ by more than 3 levels";
    EXPECT_LE(difference.mean, 1.0);
    // In steady state a frame of the scene waits for the GL thread not once.
    const std::uint64_t before = state->binding().waitedCalls();
    EXPECT_EQ(run("drawn.more(30); 'drawn'"), "drawn");
    EXPECT_EQ(state->binding().waitedCalls(), before);
}

} // namespace
} // namespace tovarin::game_host
