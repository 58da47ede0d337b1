// Canvas WebGL contexts in a realm with the DOM: getContext through the provider, the drawing
// buffer following the canvas, and context events with restoration at the end of a frame.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tovarin::game_host
