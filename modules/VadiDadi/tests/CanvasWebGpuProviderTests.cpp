// The canvas WebGPU context provider in a realm with the DOM: one context per canvas, sized by its
// width and height (positive integers only), following resizes, answering nothing once gone.

#include "tovarin/game_host/CanvasWebGpuContextProvider.h"
#include "tovarin/game_host/WebGpuHostModule.h"

#include "rhi/GpuHost.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <gtest/gtest.h>

namespace tovarin::game_host {
namespace {

class WebGpuCanvasRealm : public ::testing::Test {
protected:
    WebGpuCanvasRealm() {
        ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        host = std::make_unique<rhi::GpuHost>(settings);
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime.registerHostModule(std::make_shared<WebGpuHostModule>(*host, nullptr, nullptr));
        js_runtime::RealmOptions options;
        options.name = "game:webgpu-canvas";
        realm = runtime.createRealm(options);
        state = &realm->hostModuleState<WebGpuHostModuleRealmState>(realm->hostModuleStateSlot("webgpu"));
        provider = std::make_unique<CanvasWebGpuContextProvider>(*realm, state->binding());
    }
    ~WebGpuCanvasRealm() override {
        provider.reset();
        realm.reset();
    }
    std::string run(std::string_view source) {
        const std::string text =
            "try {\n" + std::string(source) + "\n} catch (e) { (e && e.name) + ': ' + (e && e.message); }";
        return realm->toString(realm->evaluate(text, "game.js"));
    }
    std::unique_ptr<rhi::GpuHost> host;
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm;
    WebGpuHostModuleRealmState* state = nullptr;
    std::unique_ptr<CanvasWebGpuContextProvider> provider;
};

TEST_F(WebGpuCanvasRealm, EachCanvasGetsOneContextOfItsOwn) {
    EXPECT_EQ(run("var a = document.createElement('canvas'); a.width = 24; a.height = 12;"
                  "var ctx = a.getContext('webgpu');"
                  "[ctx instanceof GPUCanvasContext, ctx === a.getContext('webgpu'), ctx.canvas === a,"
                  " a.getContext('2d'), document.createElement('canvas').getContext('webgpu') === ctx].join()"),
              "true,true,true,,false");
    EXPECT_EQ(run("try { ctx.getCurrentTexture(); } catch (e) { e.name }"), "InvalidStateError");
    EXPECT_NE(provider->canvasIdentity(state->binding().canvasContextToken(realm->global("ctx"))), 0u);
}

TEST_F(WebGpuCanvasRealm, CanvasDimensionsMustBePositiveIntegers) {
    struct Case {
        const char* width;
        const char* answer;
    };
    const Case cases[] = {
        {"0", "RangeError: Canvas dimensions must be positive integers"},
        {"4294967295", "ok"},
        {"7", "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(std::string("var c = document.createElement('canvas'); c.width = ") + c.width +
                      "; c.getContext('webgpu') ? 'ok' : 'null'"),
                  c.answer)
            << c.width;
    }
    // Resizing to 0 later keeps the context (and, in the session, its old extent).
    EXPECT_EQ(run("var r = document.createElement('canvas'); r.width = 7; var rc = r.getContext('webgpu');"
                  "r.width = 0; rc === r.getContext('webgpu')"),
              "true");
}

TEST_F(WebGpuCanvasRealm, AGoneProviderAnswersNothing) {
    EXPECT_EQ(run("var kept = document.createElement('canvas'); kept.getContext('webgpu') ? 'ok' : 'null'"), "ok");
    provider.reset();
    EXPECT_EQ(run("document.createElement('canvas').getContext('webgpu')"), "null");
}

} // namespace
} // namespace tovarin::game_host
