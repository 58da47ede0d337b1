// SVG layer nodes: an element of an inline SVG whose transform or opacity animates is drawn into a
// raster of its own under its own effect node and transform space. What the layered list shows,
// composed item by item, must be what one raster of the same markup shows; moving or fading the
// layer patches node records and draws nothing again.

#include "SvgGameRealm.h"

#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;

struct LayerRealm : test::SvgGameRealm {
    explicit LayerRealm(bool layers)
        : SvgGameRealm(200, 120, [layers](DomCoreOptions& options) { options.svgLayerNodes = layers; }) {}
    json snapshot() { return json::parse(dom().layoutDebugSnapshotJson()); }
};

constexpr int kWidth = 120;
constexpr int kHeight = 80;

// A backdrop, a group the frames animate and a translucent shape over it.
const char* const kPage =
    "document.body.style.margin = '0';"
    "document.body.innerHTML = '<svg width=\"120\" height=\"80\" style=\"display: block\">"
    "<rect id=\"back\" width=\"120\" height=\"80\" fill=\"rgb(20, 40, 60)\"/>"
    "<g id=\"mover\" transform=\"translate(10 10)\"><rect id=\"block\" width=\"30\" height=\"20\" fill=\"rgb(250, 200, 0)\"/>"
    "<circle cx=\"15\" cy=\"40\" r=\"8\" fill=\"rgb(255, 0, 0)\"/></g>"
    "<rect x=\"60\" y=\"30\" width=\"20\" height=\"20\" fill=\"rgb(0, 200, 80)\" opacity=\"0.5\"/></svg>';";

double composedOpacity(const DisplayList& list, std::uint32_t node) {
    double opacity = 1.0;
    while (node > 0 && node <= list.effectNodes.size()) {
        opacity *= list.effectNodes[node - 1].opacity;
        node = list.effectNodes[node - 1].parent;
    }
    return opacity;
}
// The translation of a transform node, composed up to the root (the layers move by translations).
std::pair<double, double> composedTranslation(const DisplayList& list, std::uint32_t node) {
    double x = 0.0;
    double y = 0.0;
    while (node > 0 && node <= list.transformNodes.size()) {
        x += list.transformNodes[node - 1].local.e;
        y += list.transformNodes[node - 1].local.f;
        node = list.transformNodes[node - 1].parent;
    }
    return {x, y};
}

// The raster items of the list drawn in order over transparent black, straight RGBA out.
std::vector<std::uint8_t> composite(const DisplayList& list, int* rasters = nullptr) {
    std::vector<double> out(std::size_t(kWidth) * kHeight * 4, 0.0); // premultiplied
    int count = 0;
    for (const DisplayItem& item : list.items) {
        if (item.kind != DisplayItemKind::RasterCanvas || !list.canvasFrames) {
            continue;
        }
        const CanvasFrameBinding* frame = list.canvasFrames->find(item.canvasIdentity);
        if (frame == nullptr || !frame->image) {
            continue;
        }
        ++count;
        const auto [tx, ty] = composedTranslation(list, item.transformNode);
        const double alpha = composedOpacity(list, item.effectNode);
        const int dx = int(std::lround(item.bounds.x + tx));
        const int dy = int(std::lround(item.bounds.y + ty));
        const auto& image = *frame->image;
        for (int y = 0; y < int(image.height); ++y) {
            for (int x = 0; x < int(image.width); ++x) {
                const int ox = x + dx;
                const int oy = y + dy;
                if (ox < 0 || oy < 0 || ox >= kWidth || oy >= kHeight) {
                    continue;
                }
                const auto* p = reinterpret_cast<const std::uint8_t*>(
                    &image.pixels[(std::size_t(y) * image.width + x) * 4]);
                const double a = p[3] / 255.0 * alpha;
                double* d = &out[(std::size_t(oy) * kWidth + ox) * 4];
                for (int c = 0; c < 3; ++c) {
                    d[c] = p[c] / 255.0 * a + d[c] * (1.0 - a);
                }
                d[3] = a + d[3] * (1.0 - a);
            }
        }
    }
    if (rasters != nullptr) {
        *rasters = count;
    }
    std::vector<std::uint8_t> straight(out.size());
    for (std::size_t i = 0; i < out.size(); i += 4) {
        const double a = out[i + 3];
        for (int c = 0; c < 3; ++c) {
            straight[i + c] = std::uint8_t(std::lround(a > 0 ? std::min(1.0, out[i + c] / a) * 255.0 : 0.0));
        }
        straight[i + 3] = std::uint8_t(std::lround(a * 255.0));
    }
    return straight;
}

int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
}

// What one raster of the same markup shows, from a realm without layer nodes.
std::vector<std::uint8_t> reference(const std::string& change) {
    LayerRealm flat(false);
    flat.run(kPage);
    flat.run(change);
    int rasters = 0;
    std::vector<std::uint8_t> pixels = composite(flat.dom().buildDisplayList(), &rasters);
    EXPECT_EQ(rasters, 1);
    return pixels;
}

TEST(SvgLayers, AnAnimatedGroupGetsALayerThatMovesAndFadesWithoutBeingDrawnAgain) {
    LayerRealm game(true);
    DomCoreRealmState& dom = game.dom();
    game.run(kPage);
    int rasters = 0;
    (void)composite(dom.buildDisplayList(), &rasters);
    EXPECT_EQ(rasters, 1) << "nothing animates yet: one raster";

    // The first move makes the group a layer: the stream is cut around it.
    const std::string first = "document.getElementById('mover').setAttribute('transform', 'translate(12 10)');";
    game.run(first);
    std::vector<std::uint8_t> ours = composite(dom.buildDisplayList(), &rasters);
    EXPECT_EQ(rasters, 3) << "below, the layer, above";
    EXPECT_LE(largestDifference(ours, reference(first)), 1);
    json counters = game.snapshot();
    EXPECT_EQ(counters["svgRasterLayers"], 1);
    EXPECT_EQ(counters["svgOwnerLayers"], 1);
    EXPECT_EQ(counters["svgTransformSpaceCount"], 1);

    // Moves by translations patch the layer's transform node only.
    for (int frame = 0; frame < 3; ++frame) {
        const std::string move = "document.getElementById('mover').setAttribute('transform', 'translate(" +
                                 std::to_string(20 + 7 * frame) + " " + std::to_string(14 + 3 * frame) + ")');";
        const json before = game.snapshot();
        game.run(move);
        ours = composite(dom.buildDisplayList(), &rasters);
        const json after = game.snapshot();
        SCOPED_TRACE(move);
        EXPECT_EQ(rasters, 3);
        EXPECT_EQ(after["svgRasterStoreCount"], 0) << "no raster drawn again";
        EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>(), before["nodeOnlyPaintCount"].get<int>() + 1);
        EXPECT_EQ(after["transformRecordWrites"].get<int>(), before["transformRecordWrites"].get<int>() + 1);
        EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
        EXPECT_EQ(after["layoutSolveCount"], before["layoutSolveCount"]);
        EXPECT_GT(after["svgOwnerDamageArea"].get<double>(), 0.0);
        EXPECT_LE(largestDifference(ours, reference(move)), 1);
    }

    // A fade is the layer's effect node.
    {
        const std::string fade = "document.getElementById('mover').setAttribute('transform', 'translate(34 20)');"
                                 "document.getElementById('mover').style.opacity = '0.4';";
        const json before = game.snapshot();
        game.run(fade);
        ours = composite(dom.buildDisplayList(), &rasters);
        const json after = game.snapshot();
        EXPECT_EQ(after["svgRasterStoreCount"], 0);
        EXPECT_EQ(after["effectRecordWrites"].get<int>(), before["effectRecordWrites"].get<int>() + 1);
        EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
        // The node's opacity is rounded to 8 bits as the raster would have drawn it.
        EXPECT_LE(largestDifference(ours, reference(fade)), 2);
    }

    // The shapes are hit where the layer shows them now.
    const json hit = json::parse(game.realm->toString(game.realm->evaluate(
        "JSON.stringify([document.elementFromPoint(34 + 5, 20 + 5)?.id ?? null,"
        " document.elementFromPoint(12 + 5, 10 + 5)?.id ?? null])", "hit.js")));
    EXPECT_EQ(hit[0], "block");
    EXPECT_EQ(hit[1], "back") << "the old place shows the backdrop";

    // A change that is not a translation draws the layer again, and it still matches.
    {
        const std::string turn = "document.getElementById('mover').setAttribute('transform', 'translate(40 10) rotate(20)');"
                                 "document.getElementById('mover').style.opacity = '0.4';";
        game.run(turn);
        ours = composite(dom.buildDisplayList(), &rasters);
        EXPECT_GE(game.snapshot()["svgRasterStoreCount"].get<int>(), 1);
        EXPECT_LE(largestDifference(ours, reference(turn)), 2);
    }

    // A removed root gives its layer rasters back.
    game.run("document.querySelector('svg').remove();");
    (void)composite(dom.buildDisplayList(), &rasters);
    EXPECT_EQ(rasters, 0);
    EXPECT_EQ(game.snapshot()["svgRasterLayers"], 0);
}

// Which animated elements get layers: at most eight per root, none that a translucent group holds
// (the group's opacity covers it and its siblings together) and none while a <use> draws copies.
// Whatever is chosen, the list shows what one raster shows.
TEST(SvgLayers, OnlyElementsThatCanDrawAloneGetLayers) {
    struct Case {
        const char* name;
        std::string markup;
        int layers;
    };
    std::string nine;
    for (int i = 0; i < 9; ++i) {
        nine += "<rect class=\\\"m\\\" x=\\\"" + std::to_string(i * 12) + "\\\" y=\\\"4\\\" width=\\\"10\\\" height=\\\"10\\\" fill=\\\"rgb(200, 100, 0)\\\"/>";
    }
    const std::vector<Case> cases = {
        {"nine animated shapes", nine, 8},
        {"inside a translucent group",
         "<g opacity=\\\"0.5\\\"><rect class=\\\"m\\\" width=\\\"20\\\" height=\\\"20\\\" fill=\\\"rgb(0, 0, 255)\\\"/>"
         "<rect x=\\\"10\\\" y=\\\"10\\\" width=\\\"20\\\" height=\\\"20\\\" fill=\\\"rgb(255, 0, 0)\\\"/></g>",
         0},
        {"beside a use",
         "<rect id=\\\"src\\\" class=\\\"m\\\" width=\\\"20\\\" height=\\\"20\\\" fill=\\\"rgb(0, 0, 255)\\\"/>"
         "<use href=\\\"#src\\\" x=\\\"40\\\"/>",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = "document.body.style.margin = '0'; document.body.innerHTML = '<svg width=\"120\" height=\"80\" "
                                 "style=\"display: block\">" + c.markup + "</svg>';";
        const std::string move = "for (const e of document.querySelectorAll('.m')) e.setAttribute('transform', 'translate(1 2)');";
        LayerRealm game(true);
        game.run(page);
        (void)game.dom().buildDisplayList();
        game.run(move);
        const std::vector<std::uint8_t> ours = composite(game.dom().buildDisplayList());
        EXPECT_EQ(game.snapshot()["svgOwnerLayers"], c.layers);
        LayerRealm flat(false);
        flat.run(page);
        flat.run(move);
        EXPECT_LE(largestDifference(ours, composite(flat.dom().buildDisplayList())), 1);
    }
}

// A paint change under a group at opacity 0 draws nothing different, so nothing is drawn again;
// the same change on a shown shape is.
TEST(SvgLayers, APaintChangeUnderAGroupAtOpacityZeroDrawsNothingAgain) {
    const std::string page = "document.body.style.margin = '0'; document.body.innerHTML = '<svg width=\"120\" height=\"80\" "
                             "style=\"display: block\"><g opacity=\"0\"><rect id=\"hidden\" width=\"50\" height=\"50\" "
                             "fill=\"rgb(255, 0, 0)\"/></g><rect id=\"shown\" x=\"60\" width=\"50\" height=\"50\" "
                             "fill=\"rgb(0, 0, 255)\"/></svg>';";
    LayerRealm game(true);
    game.run(page);
    (void)game.dom().buildDisplayList();
    const json before = game.snapshot();
    game.run("document.getElementById('hidden').style.fill = 'rgb(0, 255, 0)';");
    (void)game.dom().buildDisplayList();
    json after = game.snapshot();
    EXPECT_EQ(after["svgRasterStoreCount"], 0);
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
    EXPECT_EQ(after["retainedPaintPatchCount"], before["retainedPaintPatchCount"]) << "the root is not even repainted";
    EXPECT_EQ(after["layoutSolveCount"], before["layoutSolveCount"]);
    const std::string shown = "document.getElementById('shown').style.fill = 'rgb(0, 255, 0)';";
    game.run(shown);
    const std::vector<std::uint8_t> ours = composite(game.dom().buildDisplayList());
    EXPECT_EQ(game.snapshot()["svgRasterStoreCount"], 1);
    LayerRealm flat(false);
    flat.run(page);
    flat.run("document.getElementById('hidden').style.fill = 'rgb(0, 255, 0)';" + shown);
    EXPECT_LE(largestDifference(ours, composite(flat.dom().buildDisplayList())), 1);
}

// Geometry attributes of shapes inside an inline SVG change only what its raster shows: the root
// is repainted without a layout, with or without layer nodes, and shows what a fresh build shows.
TEST(SvgLayers, AGeometryAttributeRepaintsTheRootWithoutALayout) {
    for (const bool layers : {false, true}) {
        SCOPED_TRACE(layers ? "with layer nodes" : "without layer nodes");
        LayerRealm game(layers);
        game.run(kPage);
        (void)game.dom().buildDisplayList();
        const json before = game.snapshot();
        const std::string change = "document.getElementById('block').setAttribute('width', '44');"
                                   "document.querySelector('circle').setAttribute('cy', '30');";
        game.run(change);
        const std::vector<std::uint8_t> ours = composite(game.dom().buildDisplayList());
        const json after = game.snapshot();
        EXPECT_EQ(after["layoutSolveCount"], before["layoutSolveCount"]);
        EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
        EXPECT_EQ(after["retainedPaintPatchCount"].get<int>(), before["retainedPaintPatchCount"].get<int>() + 1);
        EXPECT_LE(largestDifference(ours, reference(change)), 1);
        // The root's own size is layout's.
        game.run("document.querySelector('svg').setAttribute('width', '100');");
        (void)game.dom().buildDisplayList();
        EXPECT_GT(game.snapshot()["layoutSolveCount"].get<int>(), after["layoutSolveCount"].get<int>());
    }
}

// Without the flag nothing of the layer code shows: no statistics, one raster, and the hook the
// native side calls to clear layer damage is absent.
TEST(SvgLayers, WithoutTheFlagARootStaysOneRaster) {
    LayerRealm game(false);
    game.run(kPage);
    (void)game.dom().buildDisplayList();
    game.run("document.getElementById('mover').setAttribute('transform', 'translate(12 10)');");
    int rasters = 0;
    (void)composite(game.dom().buildDisplayList(), &rasters);
    EXPECT_EQ(rasters, 1);
    EXPECT_FALSE(game.snapshot().contains("svgRasterLayers"));
}

} // namespace
} // namespace tovarin::dom_core
