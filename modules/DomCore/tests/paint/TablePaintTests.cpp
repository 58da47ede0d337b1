// Table paint over the recorded table pages (pages.mjs): which part paints which background where,
// in which order, the collapsed edges a collapsing table is given, and what paint reports. The
// rectangles expected are the boxes Chromium recorded for the cells, columns and tables.

#include "PaintRealm.h"

#include "tovarin/dom_core/DisplayListDecoder.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::PaintRealm;
using test::recorded;

// Every display item as { k, kind, x, y, width, height, color, radius }, in paint order.
constexpr const char* kItems = R"js(
  __paint.ensurePaintLists('display-list');
  return __paint.displayItems().map((item) => ({ k: paintTest.kOf.has(item.element) ? paintTest.kOf.get(item.element) : -1,
    kind: item.kind, x: item.bounds.x, y: item.bounds.y, width: item.bounds.width, height: item.bounds.height,
    color: item.primaryColor.map((c) => Math.round(c * 255)), radius: item.radii[0],
    clip: [item.clip.x, item.clip.y, item.clip.width, item.clip.height] }));)js";

json boxOf(const std::string& page, int k) { return recorded()["pages"][page]["elements"][k]["box"]; }

json rectOf(const json& box) { return json::array({box["x"], box["y"], box["width"], box["height"]}); }

// The rectangles of one element's items of one kind, in paint order, and where the first and last are.
struct Painted {
    std::vector<json> rects;
    int first = -1;
    int last = -1;
};
Painted painted(const json& items, int k, const std::string& kind) {
    Painted out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]["k"] != k || items[i]["kind"] != kind) continue;
        out.rects.push_back(json::array({items[i]["x"], items[i]["y"], items[i]["width"], items[i]["height"]}));
        if (out.first < 0) out.first = static_cast<int>(i);
        out.last = static_cast<int>(i);
    }
    return out;
}

// Row groups, then rows, then cells; rows and groups once under each of their cells (never in the
// spacing, and still under a hidden empty cell), the cells whole; the table over its grid below
// the caption; rows and groups draw no border, a hidden empty cell neither border nor background.
TEST(TablePaint, LayersPaintUnderTheirCellsInLayerOrder) {
    const std::string page = "table-separated";
    PaintRealm paint;
    paint.load(page);
    const json items = paint.evalJson(kItems);
    const Painted thead = painted(items, 7, "solid");
    const Painted tbody = painted(items, 12, "solid");
    const Painted row = painted(items, 13, "solid");
    ASSERT_FALSE(thead.rects.empty());
    ASSERT_FALSE(row.rects.empty());
    EXPECT_EQ(thead.rects, (std::vector<json>{rectOf(boxOf(page, 9)), rectOf(boxOf(page, 10)), rectOf(boxOf(page, 11))}));
    EXPECT_EQ(tbody.rects, (std::vector<json>{rectOf(boxOf(page, 14)), rectOf(boxOf(page, 15)), rectOf(boxOf(page, 16)),
                               rectOf(boxOf(page, 18)), rectOf(boxOf(page, 19))}));
    EXPECT_EQ(row.rects, (std::vector<json>{rectOf(boxOf(page, 14)), rectOf(boxOf(page, 15)), rectOf(boxOf(page, 16))}));
    for (int k : {8, 17}) EXPECT_TRUE(painted(items, k, "solid").rects.empty()) << k << " has no background";
    // Each area's colour covers the area alone, under the table's clip (the viewport's): a move of
    // the row moves its bounds, and no clip of the area is left behind.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]["k"] != 13) continue;
        EXPECT_EQ(items[i]["clip"], json::array({0, 0, 400, 300}));
    }
    const Painted cellC = painted(items, 11, "solid");
    const Painted cellE = painted(items, 15, "solid");
    const Painted cellG = painted(items, 18, "solid");
    ASSERT_EQ(cellC.rects.size(), 1u);
    ASSERT_EQ(cellG.rects.size(), 1u);
    EXPECT_EQ(cellE.rects, (std::vector<json>{rectOf(boxOf(page, 15))}));
    EXPECT_LT(std::max(thead.last, tbody.last), row.first);
    EXPECT_LT(row.last, std::min({cellC.first, cellE.first, cellG.first}));
    EXPECT_GT(items[cellG.first]["radius"].get<double>(), 0) << "a cell keeps its corner radii";
    // The hidden empty cell.
    EXPECT_TRUE(painted(items, 19, "solid").rects.empty());
    EXPECT_TRUE(painted(items, 19, "border").rects.empty());
    for (int k : {7, 8, 12, 13, 17}) EXPECT_TRUE(painted(items, k, "border").rects.empty()) << k;
    EXPECT_EQ(painted(items, 14, "border").rects, (std::vector<json>{rectOf(boxOf(page, 14))}));
    // The table's background and border cover the grid, not the caption above it.
    const json table = boxOf(page, 5);
    const json caption = boxOf(page, 6);
    const json grid = json::array({table["x"], table["y"].get<double>() + caption["height"].get<double>(), table["width"],
                                   table["height"].get<double>() - caption["height"].get<double>()});
    EXPECT_EQ(painted(items, 5, "solid").rects, (std::vector<json>{grid}));
    EXPECT_EQ(painted(items, 5, "border").rects, (std::vector<json>{grid}));
    EXPECT_EQ(painted(items, 6, "solid").rects, (std::vector<json>{rectOf(caption)}));
    EXPECT_TRUE(paint.evalJson("return paintTest.reports;").empty());
    // The positioned cell paints its background itself, in its own context: over the text of
    // the cell beside it.
    const Painted own = painted(items, 23, "solid");
    EXPECT_EQ(own.rects, (std::vector<json>{rectOf(boxOf(page, 23))}));
    const Painted besideText = painted(items, 22, "text");
    ASSERT_FALSE(besideText.rects.empty());
    EXPECT_GT(own.first, besideText.last);
}

// Column groups, then columns, paint under the cells of their own extent only, before the rows;
// a bottom caption leaves the table's box at the top of the grid; a lone cell paints itself.
TEST(TablePaint, ColumnsPaintUnderTheirCellsBeforeTheRows) {
    const std::string page = "table-columns";
    PaintRealm paint;
    paint.load(page);
    const json items = paint.evalJson(kItems);
    const Painted group = painted(items, 6, "solid");
    const Painted second = painted(items, 8, "solid");
    const Painted third = painted(items, 10, "solid");
    const Painted row = painted(items, 16, "solid");
    const Painted cell = painted(items, 18, "solid");
    EXPECT_EQ(group.rects, (std::vector<json>{rectOf(boxOf(page, 13)), rectOf(boxOf(page, 14)), rectOf(boxOf(page, 17)),
                               rectOf(boxOf(page, 18))}));
    EXPECT_EQ(second.rects, (std::vector<json>{rectOf(boxOf(page, 14)), rectOf(boxOf(page, 18))}));
    EXPECT_EQ(third.rects, (std::vector<json>{rectOf(boxOf(page, 15)), rectOf(boxOf(page, 19))}));
    for (int k : {7, 9}) EXPECT_TRUE(painted(items, k, "solid").rects.empty()) << k;
    ASSERT_FALSE(row.rects.empty());
    ASSERT_FALSE(cell.rects.empty());
    EXPECT_LT(group.last, second.first);
    EXPECT_LT(std::max(second.last, third.last), row.first);
    EXPECT_LT(row.last, cell.first);
    // A cell that no table lists paints its own background and border.
    EXPECT_EQ(painted(items, 23, "solid").rects, (std::vector<json>{rectOf(boxOf(page, 23))}));
    EXPECT_EQ(painted(items, 23, "border").rects, (std::vector<json>{rectOf(boxOf(page, 23))}));
    const json table = boxOf(page, 5);
    const json caption = boxOf(page, 20);
    EXPECT_EQ(painted(items, 5, "solid").rects,
              (std::vector<json>{json::array({table["x"], table["y"], table["width"],
                                              table["height"].get<double>() - caption["height"].get<double>()})}));
}

// A collapsing table paints the segments layout solved, each once, in its winner's colour of
// that side, over every background and under the cells' text; no part paints a border itself.
TEST(TablePaint, CollapsedEdgesPaintOnceInTheirWinnersColour) {
    PaintRealm paint;
    paint.load("table-collapsed");
    paint.eval(R"js(
      const state = (k) => __paint.stateOf(paintTest.nodes[k]);
      paintTest.boxes.get(state(5)).tableEdges = [
        { element: paintTest.nodes[5], side: 'top', rect: { x: 20, y: 17, width: 190, height: 6 } },
        { element: paintTest.nodes[9], side: 'left', rect: { x: 108, y: 23, width: 4, height: 46.5 } },
        { element: paintTest.nodes[11], side: 'bottom', rect: { x: 20, y: 123, width: 90, height: 3 } },
        { element: paintTest.nodes[8], side: 'right', rect: { x: 109, y: 23, width: 2, height: 0 } },
      ];
      paintTest.revision++;
      __paint.markPaintDirty();)js");
    const json items = paint.evalJson(kItems);
    const Painted edges = painted(items, 5, "solid");
    // The table's own background comes first, then the three edges with an area.
    ASSERT_EQ(edges.rects.size(), 4u);
    EXPECT_EQ(edges.rects[1], json::array({20, 17, 190, 6}));
    EXPECT_EQ(edges.rects[2], json::array({108, 23, 4, 46.5}));
    EXPECT_EQ(edges.rects[3], json::array({20, 123, 90, 3}));
    std::vector<json> colors;
    int firstEdge = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]["k"] == 5 && items[i]["kind"] == "solid" && items[i]["y"] != recorded()["pages"]["table-collapsed"]["elements"][5]["box"]["y"]) {
            colors.push_back(items[i]["color"]);
            if (firstEdge < 0) firstEdge = static_cast<int>(i);
        }
    }
    EXPECT_EQ(colors, (std::vector<json>{json::array({51, 51, 51, 255}), json::array({0, 170, 0, 255}),
                                         json::array({0, 0, 204, 255})}));
    for (int k : {7, 11}) {
        const Painted background = painted(items, k, "solid");
        ASSERT_FALSE(background.rects.empty()) << k;
        EXPECT_LT(background.last, firstEdge) << k;
    }
    EXPECT_GT(painted(items, 8, "text").first, firstEdge);
    for (int k : {5, 8, 9, 11, 12}) EXPECT_TRUE(painted(items, k, "border").rects.empty()) << k;
    // The separated table beside it still paints nothing of its hidden rows, only the visible ones.
    EXPECT_TRUE(painted(items, 15, "solid").rects.empty());
    EXPECT_EQ(painted(items, 18, "solid").rects,
              (std::vector<json>{rectOf(boxOf("table-collapsed", 19)), rectOf(boxOf("table-collapsed", 20))}));
    // The edges reach the wire.
    const DisplayList& list = paint.dom->buildDisplayList();
    int wired = 0;
    for (const auto& item : list.items) {
        if (item.kind == DisplayItemKind::Solid && item.bounds.x == 108 && item.bounds.width == 4) ++wired;
    }
    EXPECT_EQ(wired, 1);
}

// What tables do that paint leaves out is reported, once per feature and value; a column group
// paints nothing of its own and none of its children.
TEST(TablePaint, PartsReportWhatPaintLeavesOut) {
    PaintRealm paint;
    paint.load("table-separated");
    paint.eval(R"js(
      const values = (k) => paintTest.values.get(__paint.stateOf(paintTest.nodes[k]));
      values(5).direction = 'rtl';
      values(17)['visibility'] = 'collapse';
      values(20)['visibility'] = 'collapse';
      paintTest.revision++;
      __paint.markPaintDirty();)js");
    const json items = paint.evalJson(kItems);
    const json reports = paint.evalJson("return paintTest.reports;");
    EXPECT_EQ(reports, json::array({"table-rtl-columns:rtl", "table-visibility-collapse:table-row",
                                    "table-visibility-collapse:table"}));
    PaintRealm columns;
    columns.load("table-columns");
    // As layout reports it: a body turned column group holds no rows.
    columns.eval(R"js(
      paintTest.values.get(__paint.stateOf(paintTest.nodes[11])).display = 'table-column-group';
      Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[5])), { tableLayers: [], tableCellAreas: [] });
      paintTest.revision++;
      __paint.markPaintDirty();)js");
    const json without = columns.evalJson(kItems);
    for (int k = 11; k <= 19; ++k) {
        EXPECT_TRUE(painted(without, k, "solid").rects.empty()) << k;
        EXPECT_TRUE(painted(without, k, "text").rects.empty()) << k;
    }
    EXPECT_EQ(columns.evalJson("return paintTest.hitGrid(400, 300, 7, 1.5).filter((k) => k >= 11 && k <= 19).length;"), 0);
}

// A change of a row's background repaints from its table, which paints it.
TEST(TablePaint, ARowsNewBackgroundRepaintsFromItsTable) {
    PaintRealm paint;
    paint.load("table-separated");
    (void)paint.dom->buildDisplayList();
    const json before = paint.evalJson("return __paint.paintDebugSnapshot();");
    paint.eval("const s = __paint.stateOf(paintTest.nodes[13]); paintTest.values.get(s)['background-color'] = 'rgb(1, 2, 3)';"
               "__paint.notePaintStylePatch({ repaintElements: [s], paintChangedElements: [s], retainPaint: true })");
    const DisplayList& list = paint.dom->buildDisplayList();
    int repainted = 0;
    for (const auto& item : list.items) {
        if (item.kind == DisplayItemKind::Solid && item.primaryColor.r * 255 > 0.5 && item.primaryColor.r * 255 < 1.5 &&
            item.primaryColor.b * 255 > 2.5 && item.primaryColor.b * 255 < 3.5) {
            ++repainted;
        }
    }
    EXPECT_EQ(repainted, 3) << "one item under each cell of the row";
    const json after = paint.evalJson("return __paint.paintDebugSnapshot();");
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]) << "retained, not rebuilt";
}

// A document laid out by the table layout itself: the row paints under each of its cells only,
// the collapsing table's edges arrive in their winners' colours, no part draws a border box, and
// points in the spacing or over a cell that lets them through hit the table.
TEST(TablePaint, ATableLaidOutByTheTableLayoutPaintsAndHits) {
    DomCoreOptions options;
    options.initialViewport.width = 400;
    options.initialViewport.height = 300;
    js_runtime::JsRuntime runtime(js_runtime::JsRuntimeOptions{});
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "table-paint";
    realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
    const auto realm = runtime.createRealm(std::move(realmOptions));
    const auto eval = [&](std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); };
    auto& dom = realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    const json cells = json::parse(eval(R"js(
      document.body.style.margin = '0';
      document.body.innerHTML =
        '<table id="s" style="border-spacing:10px;background:rgb(250,250,250)"><tr style="background:rgb(0,0,255)">' +
        '<td style="width:50px;height:30px"></td><td style="width:60px;pointer-events:none">x</td></tr></table>' +
        '<table id="c" style="border-collapse:collapse;border:6px solid rgb(0,200,0)"><tr>' +
        '<td style="width:40px;height:20px;border:2px solid rgb(200,0,0)"></td>' +
        '<td style="width:40px;border:4px solid rgb(255,0,255)"></td></tr></table>';
      JSON.stringify([...document.querySelectorAll('#s td')].map((td) => {
        const r = td.getBoundingClientRect();
        return [r.x, r.y, r.width, r.height];
      }));)js"));
    ASSERT_EQ(cells.size(), 2u);
    const DisplayList& list = dom.buildDisplayList();
    std::vector<json> rowAreas;
    std::map<std::string, int> edges;
    for (const auto& item : list.items) {
        if (item.kind == DisplayItemKind::Border) ADD_FAILURE() << "a border box at " << item.bounds.x << "," << item.bounds.y;
        if (item.kind != DisplayItemKind::Solid) continue;
        const auto& c = item.primaryColor;
        if (c.r == 0 && c.g == 0 && c.b == 1) {
            rowAreas.push_back(json::array({item.bounds.x, item.bounds.y, item.bounds.width, item.bounds.height}));
        }
        const std::string rgb = std::to_string(static_cast<int>(c.r * 255 + 0.5)) + "," +
                                std::to_string(static_cast<int>(c.g * 255 + 0.5)) + "," +
                                std::to_string(static_cast<int>(c.b * 255 + 0.5));
        if (rgb == "0,200,0" || rgb == "200,0,0" || rgb == "255,0,255") ++edges[rgb];
    }
    EXPECT_EQ(rowAreas, (std::vector<json>{cells[0], cells[1]}));
    // The table's 6 px border wins the six outer segments over both cells, the 4 px cell the one
    // between them; the 2 px cell wins none.
    EXPECT_EQ(edges, (std::map<std::string, int>{{"0,200,0", 6}, {"255,0,255", 1}}));
    const auto hit = [&](double x, double y) {
        return eval("(() => { const e = document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) +
                    "); return e === null ? 'none' : e.id || e.localName; })()");
    };
    const double gapX = cells[0][0].get<double>() + cells[0][2].get<double>() + 5;
    const double midY = cells[0][1].get<double>() + cells[0][3].get<double>() / 2;
    EXPECT_EQ(hit(gapX, midY), "s");
    EXPECT_EQ(hit(cells[0][0].get<double>() + 5, midY), "td");
    EXPECT_EQ(hit(cells[1][0].get<double>() + 5, midY), "s");
}

} // namespace
} // namespace tovarin::dom_core
