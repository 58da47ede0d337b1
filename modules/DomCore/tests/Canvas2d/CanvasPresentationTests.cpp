// A canvas drawn through the realm's raster natives reaches the display list: the host's paint
// query sees the draw, and the next display-list build carries a frame set with the raster.

#include "DomCoreRealmControl.h"
#include "LayoutBridge/CanvasPaintFlush.h"
#include "WireBuilder.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tovarin::dom_core {
namespace {

using js_runtime::ValueHandle;

// A realm with the DOM core, and a second bootstrap over a record of the test's own, which a
// realm state drives like the host does. The script's build hook is replaced by one that writes
// a fixed wire: one raster-canvas item showing canvas `canvasKey`.
struct CanvasRealm {
    CanvasRealm() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.name = "canvas-flush";
        realm = runtime->createRealm(std::move(options));

        control = std::make_shared<detail::RealmControl>();
        control->realm = realm.get();
        control->generation = realm->generation();
        control->displayListStorage =
            std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
        control->displayListBuffer = realm->createExternalArrayBuffer(
            std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
        control->textMeasureStorage = std::make_shared<std::vector<double>>(6, 0.0);
        control->textMeasureBuffer = realm->createExternalArrayBuffer(
            std::make_shared<detail::DisplayListBufferBacking>(control->textMeasureStorage));
        const ValueHandle bootstrap =
            detail::buildBootstrap(*realm, DomCoreOptions{}, control, web_events::webEventsInternals(*realm));
        realm->setGlobal("probe", bootstrap);
        state = std::make_unique<DomCoreRealmState>(control);
    }
    ~CanvasRealm() {
        state.reset();
        realm.reset();
    }

    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "canvas.js")); }

    // Installs a build hook that writes a one-item wire drawing canvas `key` over 40 × 20 pixels.
    void showCanvas(std::uint64_t key) {
        test::WireBuilder builder;
        builder.items.emplace_back();
        builder.items[0][0] = 8; // raster canvas
        builder.items[0][3] = 40;
        builder.items[0][4] = 20;
        builder.items[0][62] = static_cast<double>(key);
        builder.transforms.push_back(test::identityTransform());
        builder.clips.push_back(test::rectClip(0, 0, 0, 100, 100));
        builder.effects.push_back(test::plainEffect(0, 1));
        std::ostringstream source;
        source.precision(17);
        source << "(function () { const wire = [";
        const std::vector<double> wire = builder.build();
        for (std::size_t i = 0; i < wire.size(); ++i) {
            source << (i ? "," : "") << wire[i];
        }
        source << "]; new Float64Array(probe.displayListBuffer).set(wire); builds += 1; })";
        eval("globalThis.builds = 0");
        const ValueHandle hook = realm->evaluate(source.str(), "hook.js");
        std::lock_guard lock(control->mutex);
        control->hooks[17] = hook;
        control->displayListDirty = true;
    }

    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<detail::RealmControl> control;
    std::unique_ptr<DomCoreRealmState> state;
};

std::uint32_t pixelAt(const image_loader::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return (std::uint32_t{image.pixels[at]} << 24) | (std::uint32_t{image.pixels[at + 1]} << 16) |
           (std::uint32_t{image.pixels[at + 2]} << 8) | image.pixels[at + 3];
}

TEST(CanvasPresentationTest, ACanvasFilledThroughItsNativesReachesTheNextDisplayList) {
    CanvasRealm r;
    r.eval("globalThis.canvas = {}; globalThis.id = probe.canvasRegister(canvas);"
           "probe.canvasRasterAcquire(id, canvas, 8, 4);"
           "probe.canvasRasterFill(id, 0, 0, 4, 4, 0xff00ff00);");
    const std::uint64_t key = std::stoull(r.eval("String(id)"));
    r.showCanvas(key);

    const DisplayList& list = r.state->buildDisplayList();
    EXPECT_EQ(r.eval("String(builds)"), "1");
    ASSERT_EQ(list.items.size(), 1U);
    EXPECT_EQ(list.items[0].canvasIdentity, key);
    // The list is the realm's retained one: keep the set it carries now.
    const std::shared_ptr<const CanvasFrameSet> first = list.canvasFrames;
    ASSERT_TRUE(first);
    const CanvasFrameBinding* frame = first->find(key);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, CanvasFrameKind::Cpu);
    EXPECT_EQ(frame->publication, CanvasPublicationKind::Raster);
    ASSERT_TRUE(frame->image);
    ASSERT_EQ(frame->image->width, 8U);
    ASSERT_EQ(frame->image->height, 4U);
    EXPECT_EQ(pixelAt(*frame->image, 0, 0), 0x00ff00ffU);
    EXPECT_EQ(pixelAt(*frame->image, 3, 3), 0x00ff00ffU);
    EXPECT_EQ(pixelAt(*frame->image, 4, 0), 0U);
    EXPECT_EQ(r.control->canvasPresentation.displayedCanvases, std::vector<std::uint64_t>{key});
    const std::uint64_t serial = first->sequence;
    EXPECT_NE(serial, 0U);
    EXPECT_FALSE(r.state->paintDirty());

    // A draw after the build: the host's paint query sees it, and the next build, with the DOM
    // unchanged, carries the new pixels in a newer set without running the script's build.
    r.eval("probe.canvasRasterFill(id, 4, 0, 4, 4, 0x80ff0000);");
    EXPECT_TRUE(r.state->paintDirty());
    const DisplayList& next = r.state->buildDisplayList();
    EXPECT_EQ(r.eval("String(builds)"), "1");
    ASSERT_TRUE(next.canvasFrames);
    EXPECT_GT(next.canvasFrames->sequence, serial);
    const CanvasFrameBinding* redrawn = next.canvasFrames->find(key);
    ASSERT_NE(redrawn, nullptr);
    EXPECT_EQ(pixelAt(*redrawn->image, 0, 0), 0x00ff00ffU);
    EXPECT_EQ(pixelAt(*redrawn->image, 5, 1), 0xff000080U);
    EXPECT_EQ(redrawn->version, frame->version);
    EXPECT_GT(redrawn->sequence, frame->sequence);
    EXPECT_EQ(pixelAt(*frame->image, 5, 1), 0U) << "the set shown before keeps its pixels";
    EXPECT_FALSE(r.state->paintDirty());

    // Nothing drawn: no new set.
    const DisplayList& same = r.state->buildDisplayList();
    EXPECT_EQ(same.canvasFrames->sequence, next.canvasFrames->sequence);

    // Released: the next build's set no longer has the canvas.
    r.eval("probe.canvasRelease(id, canvas);");
    const DisplayList& released = r.state->buildDisplayList();
    ASSERT_TRUE(released.canvasFrames);
    EXPECT_EQ(released.canvasFrames->find(key), nullptr);
}

} // namespace
} // namespace tovarin::dom_core
