// Inline SVG scenes: the DOM script's scene builder over the real style pass, its streams drawn
// by the native replay, against Chromium's pixels of the same markup (tests/svg/record.mjs).

#include "Canvas2d/SvgReplay.h"
#include "PaintRealm.h"
#include "RecordedPixels.h"
#include "SvgGameRealm.h"
#include "TextEngineProviders.h"

#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::PaintRealm;
using test::readText;

const json& recordedScenes() {
    static const json scenes = json::parse(readText(std::string(TOVARIN_SVG_CASES_DIR) + "/expectations/scenes.json"));
    return scenes;
}

// The scene stream of the page's one <svg> after a style and layout pass.
std::vector<double> sceneCommands(PaintRealm& paint, const json& scene) {
    paint.realm->setGlobal("markup", paint.realm->evaluate(json(scene["markup"]).dump(), "markup.js"));
    const json commands = paint.evalJson(
        "document.body.innerHTML = markup; __paint.ensurePaintLists('svg-test');"
        "const svg = document.body.firstElementChild;"
        "return Array.from(__paint.buildSvgSceneCommands(__paint.stateOf(svg), { contentWidth: " +
        std::to_string(scene["width"].get<int>()) + ", contentHeight: " + std::to_string(scene["height"].get<int>()) +
        " }, " + std::to_string(scene["width"].get<int>()) + ", " + std::to_string(scene["height"].get<int>()) +
        ", [0, 0, 0, 1]));");
    return commands.get<std::vector<double>>();
}

using test::base64Decode;

// Pixels agree as test::comparePixels measures, with the bounds of the SVG replay's own comparison.
constexpr int kInteriorTolerance = 3;
constexpr int kEdgeTolerance = 96;
constexpr double kMeanTolerance = 1.5;

// Each recorded scene, built from the page's elements and their computed style (presentation
// attributes, style attributes, inheritance, currentColor, gradients by reference, <use>, nested
// viewports) and replayed natively, draws what Chromium drew, within anti-aliasing.
TEST(SvgScenes, InlineScenesDrawAsChromiumDrew) {
    PaintRealm paint;
    const json& cases = recordedScenes()["cases"];
    ASSERT_GE(cases.size(), 20u);
    for (const json& scene : cases) {
        const std::string name = scene["name"];
        SCOPED_TRACE(name);
        const int w = scene["width"], h = scene["height"];
        const std::vector<double> commands = sceneCommands(paint, scene);
        const std::vector<std::uint8_t> ours =
            detail::renderSvgCommandStreamForTest(commands, std::uint32_t(w), std::uint32_t(h), nullptr);
        const std::vector<std::uint8_t> chromium = base64Decode(scene["rgba"].get<std::string>());
        ASSERT_EQ(chromium.size(), std::size_t(w) * h * 4);
        const test::PixelDifference difference = test::comparePixels(ours, chromium, w, h);
        EXPECT_LE(difference.interior, kInteriorTolerance);
        const json tolerance = scene.value("tolerance", json::object());
        EXPECT_LE(difference.edge, tolerance.value("edge", kEdgeTolerance));
        EXPECT_LE(difference.mean, tolerance.value("mean", kMeanTolerance));
        if (std::getenv("TOVARIN_SVG_REFERENCE_REPORT")) {
            std::printf("%-28s interior %3d edge %3d mean %.3f\n", name.c_str(), difference.interior, difference.edge,
                        difference.mean);
        }
    }
}

// The topmost item of `kind` in a display list, or null.
const DisplayItem* lastItemOfKind(const DisplayList& list, DisplayItemKind kind) {
    const DisplayItem* found = nullptr;
    for (const DisplayItem& item : list.items) {
        if (item.kind == kind) {
            found = &item;
        }
    }
    return found;
}

// The player's realm for a 400 x 300 viewport, with SVG image sources when asked.
struct GameRealm : test::SvgGameRealm {
    explicit GameRealm(bool svgImages)
        : SvgGameRealm(400, 300, [svgImages](DomCoreOptions& options) { options.privateSvgImageSources = svgImages; }) {}
};

// The whole road in a game realm: an inline <svg> in the page is laid out, painted as a raster
// item over its content box, stored natively and presented with the display list as the canvas
// frame of that item, with Chromium's pixels.
TEST(SvgScenes, AnInlineSvgReachesTheDisplayListWithItsPixels) {
    GameRealm game(false);
    auto& realm = game.realm;
    DomCoreRealmState& dom = game.dom();
    const json* scene = nullptr;
    for (const json& c : recordedScenes()["cases"]) {
        if (c["name"] == "linear-gradient-bbox") {
            scene = &c;
        }
    }
    ASSERT_NE(scene, nullptr);
    realm->setGlobal("markup", realm->evaluate(json((*scene)["markup"]).dump(), "markup.js"));
    (void)realm->evaluate("document.body.style.margin = '0';"
                          "document.body.innerHTML = '<div style=\"height: 10px\"></div>' + markup;"
                          "document.querySelector('svg').style.cssText = 'display: block; margin-left: 7px; padding: 2px';",
                          "page.js");
    const DisplayList& list = dom.buildDisplayList();
    const DisplayItem* raster = lastItemOfKind(list, DisplayItemKind::RasterCanvas);
    ASSERT_NE(raster, nullptr);
    const int w = (*scene)["width"], h = (*scene)["height"];
    EXPECT_DOUBLE_EQ(raster->bounds.x, 9);
    EXPECT_DOUBLE_EQ(raster->bounds.y, 12);
    EXPECT_DOUBLE_EQ(raster->bounds.width, w);
    EXPECT_DOUBLE_EQ(raster->bounds.height, h);
    ASSERT_TRUE(list.canvasFrames);
    const CanvasFrameBinding* frame = list.canvasFrames->find(raster->canvasIdentity);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->image);
    ASSERT_EQ(frame->image->width, std::uint32_t(w));
    ASSERT_EQ(frame->image->height, std::uint32_t(h));
    const std::vector<std::uint8_t> chromium = base64Decode((*scene)["rgba"].get<std::string>());
    const test::PixelDifference difference = test::comparePixels(frame->image->pixels, chromium, w, h);
    EXPECT_LE(difference.interior, kInteriorTolerance);
    EXPECT_LE(difference.edge, kEdgeTolerance);
    EXPECT_LE(difference.mean, kMeanTolerance);

    // A changed attribute reaches the next list; a removed svg gives its raster back.
    (void)realm->evaluate("document.querySelector('rect').setAttribute('fill', 'rgb(0, 255, 0)')", "change.js");
    const DisplayList& changed = dom.buildDisplayList();
    const CanvasFrameBinding* redrawn = changed.canvasFrames ? changed.canvasFrames->find(raster->canvasIdentity) : nullptr;
    ASSERT_NE(redrawn, nullptr);
    const std::size_t centre = (std::size_t(h / 2) * w + w / 2) * 4;
    EXPECT_EQ(std::to_integer<int>(redrawn->image->pixels[centre + 1]), 255);
    EXPECT_EQ(std::to_integer<int>(redrawn->image->pixels[centre]), 0);
    (void)realm->evaluate("document.querySelector('svg').remove()", "remove.js");
    const DisplayList& removed = dom.buildDisplayList();
    for (const DisplayItem& item : removed.items) {
        EXPECT_NE(item.kind, DisplayItemKind::RasterCanvas);
    }
}

// One recorded scene as an SVG document in an <img>: loaded, shown at its natural size by the
// image item, with the pixels Chromium drew for it as an image.
void expectImageSceneAsRecorded(js_runtime::Realm* realm, DomCoreRealmState& dom, const json& scene) {
    realm->setGlobal("markup", realm->evaluate(json(scene["markup"]).dump(), "markup.js"));
    (void)realm->evaluate(
        "globalThis.done = false; document.body.style.margin = '0'; document.body.innerHTML = '';"
        "globalThis.img = new Image(); img.onload = img.onerror = () => { done = true; };"
        "img.src = 'data:image/svg+xml,' + encodeURIComponent(markup);"
        "document.body.appendChild(img);",
        "page.js");
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!realm->toBoolean(realm->evaluate("done", "poll.js"))) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard);
        (void)realm->pumpFrame();
    }
    ASSERT_EQ(realm->toString(realm->evaluate("img.naturalWidth + 'x' + img.naturalHeight", "size.js")),
              std::to_string(scene["width"].get<int>()) + "x" + std::to_string(scene["height"].get<int>()));
    const DisplayList& list = dom.buildDisplayList();
    const DisplayItem* image = lastItemOfKind(list, DisplayItemKind::Image);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->image);
    const int w = scene["width"], h = scene["height"];
    ASSERT_EQ(image->image->width, std::uint32_t(w));
    ASSERT_EQ(image->image->height, std::uint32_t(h));
    const std::vector<std::uint8_t> chromium = base64Decode(scene["rgba"].get<std::string>());
    const test::PixelDifference difference = test::comparePixels(image->image->pixels, chromium, w, h);
    const json tolerance = scene.value("tolerance", json::object());
    EXPECT_LE(difference.interior, kInteriorTolerance);
    EXPECT_LE(difference.edge, tolerance.value("edge", kEdgeTolerance));
    EXPECT_LE(difference.mean, tolerance.value("mean", kMeanTolerance));
    // Where the ink lies and how much there is agree beyond the pixel measure (text's glyph masks
    // differ pixel by pixel): the box of the clearly drawn pixels within a pixel, the alpha within 5%.
    const auto ink = [w, h](const auto& pixels) {
        std::array<int, 4> box{w, h, -1, -1};
        double alpha = 0.0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int a = int(std::uint8_t(pixels[(std::size_t(y) * w + x) * 4 + 3]));
                alpha += a;
                if (a > 64) {
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x),
                           std::max(box[3], y)};
                }
            }
        }
        return std::pair{box, alpha};
    };
    const auto [ourBox, ourAlpha] = ink(image->image->pixels);
    const auto [theirBox, theirAlpha] = ink(chromium);
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(std::abs(ourBox[i] - theirBox[i]), 1) << "ink box side " << i;
    }
    EXPECT_NEAR(ourAlpha, theirAlpha, 0.05 * theirAlpha + 255.0);
    if (std::getenv("TOVARIN_SVG_REFERENCE_REPORT")) {
        std::printf("image %-28s interior %3d edge %3d mean %.3f\n", scene["name"].get<std::string>().c_str(),
                    difference.interior, difference.edge, difference.mean);
    }
}

// What only an SVG image draws so: the document's own style sheet matched by selectors over its
// tree, its text with the system's fonts, data: images inside it decoded as any image is (and
// nothing fetched), paint servers that do not resolve painting nothing (or their fallback
// colour), and Gaussian blurs, a huge one clamped as Chromium clamps it.
TEST(SvgScenes, SvgImageDocumentsDrawTheirOwnStyleTextImagesAndFiltersAsChromium) {
    GameRealm game(true);
    // The system's fonts through the text engine, as the compositor gives them to the player's realm.
    std::shared_ptr<UiTextContext> text(ui_text_context_new(), test::TextContextDeleter{});
    game.dom().installTextMeasureProvider(test::engineMeasure(text));
    game.dom().installTextRasterProvider(test::engineTextRaster(text));
    int compared = 0;
    for (const json& scene : recordedScenes()["imageCases"]) {
        SCOPED_TRACE(scene["name"].get<std::string>());
        expectImageSceneAsRecorded(game.realm.get(), game.dom(), scene);
        ++compared;
    }
    EXPECT_GE(compared, 6);
}

// Loads `markup` as an SVG document in an <img> and gives its load outcome ("load" or "error").
std::string loadSvgImage(js_runtime::Realm* realm, const std::string& markup) {
    realm->setGlobal("markup", realm->evaluate(json(markup).dump(), "markup.js"));
    (void)realm->evaluate(
        "globalThis.outcome = ''; document.body.style.margin = '0'; document.body.innerHTML = '';"
        "globalThis.img = new Image(); img.onload = img.onerror = (e) => { outcome = e.type; };"
        "img.src = 'data:image/svg+xml,' + encodeURIComponent(markup);"
        "document.body.appendChild(img);",
        "page.js");
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (realm->toString(realm->evaluate("outcome", "poll.js")).empty()) {
        if (std::chrono::steady_clock::now() > guard) {
            return "timeout";
        }
        (void)realm->pumpFrame();
    }
    return realm->toString(realm->evaluate("outcome", "poll.js"));
}

// Hostile SVG image documents end in their own image's error, or load and draw what they can;
// nothing is fetched for an <image> that is not data:, and the pictures inside a document give
// their share of the image budget back when the element loads something else.
TEST(SvgScenes, HostileSvgImageDocumentsFailAloneOrDrawWhatTheyCan) {
    GameRealm game(true);
    auto* realm = game.realm.get();
    const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">";
    std::string manyImages;
    for (int i = 0; i < 100; ++i) {
        manyImages += "<image width=\"4\" height=\"4\" "
                      "href=\"data:image/"
                      "png;base64,"
                      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGM4ISf3H4QZYAwARzQIDWbIDqkAAA"
                      "AASUVORK5CYII=\"/>";
    }
    std::string hugeSheet = "<style>";
    while (hugeSheet.size() < (1u << 20) + 16) {
        hugeSheet += ".a{fill:red} ";
    }
    hugeSheet += "</style>";
    std::string manyRules = "<style>";
    for (int i = 0; i < 5000; ++i) {
        manyRules += ".r" + std::to_string(i) + " rect{fill:red} ";
    }
    manyRules += "</style>";
    std::string manyElements;
    for (int i = 0; i < 1000; ++i) {
        manyElements += "<g class=\"r1\"/>";
    }
    const struct {
        const char* name;
        std::string body;
        const char* outcome;
    } cases[] = {
        {"broken data picture",
         "<image width=\"8\" height=\"8\" href=\"data:image/png;base64,iVBORw0KGgoAAAA\"/>", "load"},
        {"picture claiming 16384 squared",
         "<image width=\"8\" height=\"8\" "
         "href=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAQAAAAEAACAYAAACpyBCEAAAAAElFTkSuQmCC\"/>",
         "load"},
        {"picture elsewhere, not fetched",
         "<image width=\"8\" height=\"8\" href=\"http://127.0.0.1:1/never.png\"/>", "load"},
        {"picture by a relative URL", "<image width=\"8\" height=\"8\" href=\"x.png\"/>", "load"},
        {"a hundred pictures", manyImages, "load"},
        {"data URL of another kind", "<image width=\"8\" height=\"8\" href=\"data:text/plain,hello\"/>",
         "load"},
        {"style sheet beyond its budget", hugeSheet, "error"},
        {"rules times elements beyond the matcher's budget", manyRules + manyElements, "error"},
        {"style sheet not well formed",
         "<style>rect{fill:}}} @media {{ .a{ fill:red</style><rect width=\"4\" height=\"4\"/>", "load"},
        {"selector the engine refuses",
         "<style>rect::before:hover>>{fill:red} :is(){fill:red}</style><rect width=\"4\" height=\"4\"/>",
         "load"},
        {"blur of 1e308",
         "<filter id=\"f\"><feGaussianBlur stdDeviation=\"1e308\"/></filter><rect width=\"8\" height=\"8\" "
         "filter=\"url(#f)\"/>",
         "load"},
        {"blur negative, NaN and three values",
         "<filter id=\"f\"><feGaussianBlur stdDeviation=\"-3\"/></filter><filter id=\"g\"><feGaussianBlur "
         "stdDeviation=\"NaN\"/></filter><filter id=\"h\"><feGaussianBlur stdDeviation=\"1 2 "
         "3\"/></filter><rect width=\"8\" height=\"8\" filter=\"url(#f)\"/><rect width=\"8\" height=\"8\" "
         "filter=\"url(#g)\"/><rect width=\"8\" height=\"8\" filter=\"url(#h)\"/>",
         "load"},
        {"filter naming itself and nothing",
         "<filter id=\"f\" filter=\"url(#f)\"><feGaussianBlur stdDeviation=\"2\"/></filter><rect width=\"8\" "
         "height=\"8\" filter=\"url(#missing)\"/><g filter=\"url(#f)\"/>",
         "load"},
        {"paint server URLs of every shape",
         "<rect width=\"4\" height=\"4\" fill=\"url()\"/><rect width=\"4\" height=\"4\" "
         "fill=\"url(&quot;#a)b&quot;) red\"/><rect width=\"4\" height=\"4\" fill=\"url(#\"/><rect "
         "width=\"4\" height=\"4\" fill=\"url(data:,x) bogus\"/>",
         "load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadSvgImage(realm, head + c.body + "</svg>"), c.outcome);
    }
    // The realm goes on: a plain picture still loads.
    EXPECT_EQ(loadSvgImage(realm, head + "<rect width=\"4\" height=\"4\"/></svg>"), "load");

    // A picture inside the document is charged while the element shows it, and given back when the
    // same element loads another document.
    const auto loadInto = [&](const std::string& markup) {
        realm->setGlobal("markup", realm->evaluate(json(markup).dump(), "markup.js"));
        (void)realm->evaluate(
            "globalThis.outcome = ''; img.src = 'data:image/svg+xml,' + encodeURIComponent(markup);",
            "reload.js");
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (realm->toString(realm->evaluate("outcome", "poll.js")).empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), guard);
            (void)realm->pumpFrame();
        }
        ASSERT_EQ(realm->toString(realm->evaluate("outcome", "poll.js")), "load");
    };
    const std::uint64_t before = game.dom().resourceSnapshot().svgRasterBytes;
    loadInto(head + manyImages.substr(0, manyImages.find("/>") + 2) + "</svg>");
    const std::uint64_t showing = game.dom().resourceSnapshot().svgRasterBytes;
    EXPECT_GE(showing, before + 4 * 4 * 4); // the 2 x 2 picture with its border of edge pixels
    loadInto(head + "</svg>");
    EXPECT_LE(game.dom().resourceSnapshot().svgRasterBytes + 4 * 4 * 4, showing);
}

// The same scenes as SVG documents in <img> elements: the document is parsed by the script, drawn
// from its own attributes and style attributes at its natural size, and shown by the image item,
// with the pixels Chromium drew for it as an image.
TEST(SvgScenes, SvgImagesDrawAsChromiumDrewThem) {
    GameRealm game(true);
    auto& realm = game.realm;
    DomCoreRealmState& dom = game.dom();
    int compared = 0;
    for (const json& scene : recordedScenes()["cases"]) {
        SCOPED_TRACE(scene["name"].get<std::string>());
        expectImageSceneAsRecorded(realm.get(), dom, scene);
        ++compared;
    }
    EXPECT_GE(compared, 20);

    // Shown larger than its natural size, an SVG image is drawn again at the size it is shown,
    // not stretched from its natural pixels; shown at its natural size again, it uses its own.
    for (const char* size : {"96px", "48px", "96px"}) {
        SCOPED_TRACE(size);
        realm->setGlobal("shown", realm->evaluate(json(size).dump(), "size.js"));
        (void)realm->evaluate("img.style.width = shown;", "resize.js");
        const DisplayList& list = dom.buildDisplayList();
        const DisplayItem* image = lastItemOfKind(list, DisplayItemKind::Image);
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->image);
        const std::uint32_t expected = std::string(size) == "96px" ? 96 : 48;
        EXPECT_EQ(image->image->width, expected);
        EXPECT_DOUBLE_EQ(image->bounds.width, expected);
    }

    // As a CSS background: the SVG draws at its concrete size in the box, at its natural size
    // by default and at twice it for a background-size of 200%.
    const json& first = recordedScenes()["cases"][0];
    const int w = first["width"], h = first["height"];
    realm->setGlobal("markup", realm->evaluate(json(first["markup"]).dump(), "markup.js"));
    (void)realm->evaluate("document.body.innerHTML = '<div id=\"b\"></div>';"
                          "const b = document.getElementById('b');"
                          "b.style.cssText = 'width: 200px; height: 100px; background-repeat: no-repeat;';"
                          "b.style.backgroundImage = 'url(\"data:image/svg+xml,' + encodeURIComponent(markup) + '\")';",
                          "background.js");
    const auto backgroundItem = [&]() -> const DisplayItem* {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const DisplayList& list = dom.buildDisplayList();
            for (const DisplayItem& item : list.items) {
                if (item.kind == DisplayItemKind::BackgroundImage && item.image) {
                    return &item;
                }
            }
            if (std::chrono::steady_clock::now() > guard) {
                return nullptr;
            }
            (void)realm->pumpFrame();
        }
    };
    const DisplayItem* background = backgroundItem();
    ASSERT_NE(background, nullptr);
    ASSERT_EQ(background->image->width, std::uint32_t(w));
    ASSERT_EQ(background->image->height, std::uint32_t(h));
    const test::PixelDifference difference =
        test::comparePixels(background->image->pixels, base64Decode(first["rgba"].get<std::string>()), w, h);
    EXPECT_LE(difference.interior, kInteriorTolerance);
    EXPECT_LE(difference.mean, kMeanTolerance);
    (void)realm->evaluate("b.style.backgroundSize = '" + std::to_string(2 * w) + "px auto';", "size.js");
    background = backgroundItem();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->image->width, std::uint32_t(2 * w));
    EXPECT_EQ(background->image->height, std::uint32_t(2 * h));
}

} // namespace
} // namespace tovarin::dom_core
