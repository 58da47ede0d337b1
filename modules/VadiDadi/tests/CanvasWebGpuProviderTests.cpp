// The canvas WebGPU context provider in a realm with the DOM: one context per canvas, sized by its
// width and height (positive integers only), following resizes, answering nothing once gone.

#include "tovarin/game_host/CanvasWebGpuContextProvider.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/game_host/WebGpuHostModule.h"

#include "rhi/GpuHost.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

namespace tovarin::game_host {
namespace {

class WebGpuCanvasRealm : public ::testing::Test {
protected:
    WebGpuCanvasRealm() {
        ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
        ::setenv("EGL_PLATFORM", "surfaceless", 0); // WebGL canvases as copy sources
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        host = std::make_unique<rhi::GpuHost>(settings);
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions dom;
        dom.decodedImageBudgetBytes = 1 << 20; // room for the bitmaps of the external-image cases
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(dom)));
        runtime.registerHostModule(std::make_shared<WebGpuHostModule>(*host, nullptr, nullptr));
        webgl::GuestGlSessionOptions gl;
        gl.presentPixels = true;
        gl.attributes.antialias = false;
        runtime.registerHostModule(std::make_shared<WebGlHostModule>(std::move(gl)));
        js_runtime::RealmOptions options;
        options.name = "game:webgpu-canvas";
        realm = runtime.createRealm(options);
        state = &realm->hostModuleState<WebGpuHostModuleRealmState>(realm->hostModuleStateSlot("webgpu"));
        provider = std::make_unique<CanvasWebGpuContextProvider>(*realm, state->binding());
    }
    ~WebGpuCanvasRealm() override {
        provider.reset();
        realm->hostModuleState<WebGlHostModuleRealmState>(realm->hostModuleStateSlot("webgl")).close();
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

// copyExternalImageToTexture reads the DOM's own sources: ImageData, a drawn 2D canvas, a WebGL
// canvas (through its snapshot), canvases lost, cleared or never drawn, an image not yet loaded
// and a closed bitmap answer as in Chromium (the corpus and recording beside the WebGPU binding's
// tests).
TEST_F(WebGpuCanvasRealm, ExternalImagesFromTheDomCopyAsInChromium) {
    const std::string oracle = TOVARIN_WEBGPU_ORACLE;
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    realm->evaluate(read(oracle + "/external/cases.js"), "external-cases.js");
    realm->evaluate(read(oracle + "/external/emptied-canvases.js"), "emptied-canvases.js");
    realm->evaluate(
        "globalThis.__done = undefined;"
        "const closedCanvas = document.createElement('canvas'); closedCanvas.width = closedCanvas.height = 2;"
        "closedCanvas.getContext('2d').fillRect(0, 0, 2, 2);"
        "createImageBitmap(closedCanvas)"
        ".then((bitmap) => {"
        "  bitmap.close();"
        "  return webgpuExternalImageCases(navigator.gpu, {"
        "    imageData: (bytes, width, height) => new ImageData(new Uint8ClampedArray(bytes), width, height),"
        "    unresolved: () => new Image(),"
        "    closedBitmap: () => bitmap,"
        "    notASource: () => ({width: 2, height: 2}),"
        "    canvas2d: () => {"
        "      const canvas = document.createElement('canvas'); canvas.width = canvas.height = 2;"
        "      const context = canvas.getContext('2d');"
        "      context.fillStyle = 'rgb(255, 0, 0)'; context.fillRect(0, 0, 1, 1);"
        "      context.fillStyle = 'rgb(0, 128, 255)'; context.fillRect(1, 0, 1, 1);"
        "      context.fillStyle = 'rgba(0, 255, 0, 0.5)'; context.fillRect(0, 1, 2, 1);"
        "      return canvas;"
        "    },"
        "    canvasWebgl: () => {"
        "      const canvas = document.createElement('canvas'); canvas.width = canvas.height = 2;"
        "      const gl = canvas.getContext('webgl', {preserveDrawingBuffer: true});"
        "      gl.clearColor(1, 0, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
        "      gl.enable(gl.SCISSOR_TEST);"
        "      gl.scissor(1, 0, 1, 1); gl.clearColor(0, 0, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
        "      gl.scissor(0, 1, 2, 1); gl.clearColor(0, 1, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
        "      return canvas;"
        "    },"
        "    emptiedCanvases: emptiedCanvases(),"
        "  });"
        "}).then((r) => { globalThis.__done = JSON.stringify(r); }, (e) => { globalThis.__done = 'failed: ' "
        "+ e; });",
        "game.js");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (realm->kind(realm->global("__done")) != js_runtime::ValueKind::String &&
           std::chrono::steady_clock::now() < deadline) {
        state->session().processEvents();
        (void)realm->drainMailbox();
        state->binding().endFrame();
        realm->drainMicrotasks();
    }
    const std::string text = realm->toString(realm->global("__done"));
    ASSERT_EQ(text.rfind('{', 0), 0u) << text;
    nlohmann::json ours = nlohmann::json::parse(text);
    const nlohmann::json chromium = nlohmann::json::parse(read(oracle + "/external/chromium.json"));
    // As in the binding's own test: no non-image value, only 8-bit destinations, COPY_DST suffices.
    const std::map<std::string, std::string> departures = {{"errors/notASource", "NotSupportedError"},
                                                           {"errors/float16Destination", "NotSupportedError"},
                                                           {"errors/r8Destination", "NotSupportedError"},
                                                           {"errors/copyDstOnly", "ok"}};
    for (const auto& [key, answer] : departures) {
        EXPECT_EQ(ours.at(key), answer) << key;
        ours[key] = chromium.at(key);
    }
    for (auto& [key, expected] : chromium.items()) {
        if (key.find("displayP3") != std::string::npos) {
            continue; // compared within a step of 1 by the binding's test
        }
        EXPECT_EQ(ours.at(key), expected) << key;
    }
}

} // namespace
} // namespace tovarin::game_host
