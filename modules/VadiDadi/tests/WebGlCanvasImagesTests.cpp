// WebGL canvases given the Canvas 2D service's image bundle: the pool descriptor and its session
// numbers, and the options the realm's contexts are created with once a bundle is attached. This
// machine has no Canvas 2D GPU service, so the bundle here holds no back end.

#include "tovarin/canvas_graphite/Canvas2dGpuService.h"
#include "GuardedScript.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/WebGlCanvasImages.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovarin::game_host {
namespace {

TEST(WebGlPools, DescriptorsTakeSessionNumbersFromTheTopBit) {
    const rhi::SharedImagePoolDescriptor first = webGlPoolDescriptor(640, 360);
    const rhi::SharedImagePoolDescriptor second = webGlPoolDescriptor(1, 2);
    EXPECT_EQ(first.sessionId, 9223372036854775808ull);
    EXPECT_EQ(second.sessionId, 9223372036854775809ull);
    EXPECT_EQ(first.image.width, 640u);
    EXPECT_EQ(first.image.height, 360u);
    EXPECT_EQ(second.image.width, 1u);
    EXPECT_EQ(second.image.height, 2u);
    EXPECT_EQ(first.image.format, WGPUTextureFormat_BGRA8Unorm);
    EXPECT_EQ(static_cast<std::uint64_t>(first.image.usage), 0x10u);
    EXPECT_EQ(first.slotCount, 3u);
    EXPECT_FALSE(first.sameDevice);
    EXPECT_FALSE(first.d3d11Guest);
    EXPECT_TRUE(first.vulkanGuest);
}

class WebGlCanvasImages : public ::testing::Test {
protected:
    WebGlCanvasImages() : runtime(js_runtime::JsRuntimeOptions{}) {
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        webgl::GuestGlSessionOptions readBack;
        readBack.presentPixels = true;
        readBack.attributes.antialias = false;
        runtime.registerHostModule(std::make_shared<WebGlHostModule>(std::move(readBack)));
        realm = makeRealm();
        slot = realm->hostModuleStateSlot("webgl");
        state = &realm->hostModuleState<WebGlHostModuleRealmState>(*slot);
        // A bundle without a back end: what the service holds when its images cannot be exported.
        service.bundle = std::make_shared<canvas_graphite::CanvasImageBrokerBundle>(nullptr, rhi::ImageBrokerLimits{});
    }
    ~WebGlCanvasImages() override {
        state->close();
        realm.reset();
    }
    std::unique_ptr<js_runtime::Realm> makeRealm() {
        js_runtime::RealmOptions options;
        options.name = "game:webgl-images";
        options.watchdogTimeout = std::chrono::milliseconds(20'000);
        return runtime.createRealm(std::move(options));
    }
    WebGlPoolFactory recordingPools() {
        return [asked = &asked](std::uint32_t width, std::uint32_t height) -> std::unique_ptr<rhi::SharedImagePool> {
            asked->emplace_back(width, height);
            return nullptr;
        };
    }
    std::string run(std::string_view source) { return test::runGuarded(*realm, source); }

    js_runtime::JsRuntime runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::optional<js_runtime::HostModuleStateSlot> slot;
    WebGlHostModuleRealmState* state = nullptr;
    Canvas2dGpuService service;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
};

// Without a live realm, a service with a bundle or WebGL, the realm keeps its read-back options.
TEST_F(WebGlCanvasImages, NothingIsAttachedWithoutABundle) {
    Canvas2dGpuService bare;
    EXPECT_FALSE(attachWebGlCanvasImages(nullptr, slot, &service, true, nullptr, recordingPools()));
    EXPECT_FALSE(attachWebGlCanvasImages(realm.get(), std::nullopt, &service, true, nullptr, recordingPools()));
    EXPECT_FALSE(attachWebGlCanvasImages(realm.get(), slot, nullptr, true, nullptr, recordingPools()));
    EXPECT_FALSE(attachWebGlCanvasImages(realm.get(), slot, &bare, true, nullptr, recordingPools()));
    EXPECT_FALSE(attachWebGlCanvasImages(realm.get(), slot, &service, false, nullptr, recordingPools()));
    EXPECT_TRUE(state->sessionOptions().presentPixels);
    EXPECT_FALSE(state->sessionOptions().createSharedImagePool);
    EXPECT_EQ(run("var c = document.createElement('canvas'); c.width = 4; c.height = 2;"
                  "var gl = c.getContext('webgl2'); gl.clearColor(0, 1, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
                  "gl.getError()"),
              "0");
    EXPECT_TRUE(asked.empty());
}

// With a bundle, contexts created afterwards ask for a pool of their drawing buffer's size; this
// machine's pool factory gives none, so such a context cannot be made.
TEST_F(WebGlCanvasImages, ABundleGivesLaterContextsPoolsOfTheirSize) {
    EXPECT_EQ(run("var before = document.createElement('canvas'); before.getContext('webgl2') !== null"), "true");
    ASSERT_TRUE(attachWebGlCanvasImages(realm.get(), slot, &service, true, nullptr, recordingPools()));
    const webgl::GuestGlSessionOptions& options = state->sessionOptions();
    EXPECT_FALSE(options.presentPixels);
    EXPECT_EQ(options.commandQueueBytes, 8u * 1024 * 1024);
    EXPECT_TRUE(options.createSharedImagePool);
    EXPECT_EQ(options.imageBroker, nullptr); // the bundle has no back end, so no broker
    EXPECT_EQ(options.consumerImporter, nullptr);
    EXPECT_TRUE(asked.empty());
    run("var c = document.createElement('canvas'); c.width = 24; c.height = 12; var gl = c.getContext('webgl2');");
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{24, 12}}));
    EXPECT_EQ(state->contextCount(), 1u);
}

// Without a Dawn back end naming its producer device there is nothing for GL to import from.
TEST_F(WebGlCanvasImages, NoImporterWithoutAProducerDevice) {
    EXPECT_EQ(wireWebGlSourceImporter(nullptr), nullptr);
    EXPECT_EQ(wireWebGlSourceImporter(&service), nullptr);
}

TEST_F(WebGlCanvasImages, AnotherRealmsImagesAreRefused) {
    std::unique_ptr<js_runtime::Realm> other = makeRealm();
    EXPECT_THROW(state->attachCanvasImages(*other, webgl::GuestGlSessionOptions{}, service.bundle),
                 std::invalid_argument);
    EXPECT_TRUE(state->sessionOptions().presentPixels);
    other->hostModuleState<WebGlHostModuleRealmState>(other->hostModuleStateSlot("webgl")).close();
}

} // namespace
} // namespace tovarin::game_host
