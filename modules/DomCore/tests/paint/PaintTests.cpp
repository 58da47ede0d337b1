// The DOM script's paint side in a real realm over the real DOM natives and display-list decoder:
// pages recorded from Chromium (record.mjs) are painted from their recorded boxes and computed
// values through the paint layout seam and compared on stacking order and document.elementFromPoint,
// every frame's wire is decoded by the native decoder, and retained frames write only what changed.

#include "PaintRealm.h"
#include "SvgGameRealm.h"
#include "DomCoreRealmControl.h"

#include "tovarin/dom_core/DisplayListDecoder.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <thread>
#include <sstream>

namespace tovarin::dom_core {
namespace {

using test::PaintRealm;
using test::SyntheticPaint;
using test::readText;
using test::recorded;
using js_runtime::ValueHandle;

using js_runtime::ValueHandle;
using nlohmann::json;

// Where an item's top stands on the screen through translations only (its transform node chain).
double screenTop(const DisplayList& list, const DisplayItem& item) {
    // An item's bounds are in the space of its transform node, so the walk starts from the item's
    // own y and adds the offset of each enclosing space until it reaches the screen.
    double y = item.bounds.y;
    // Node numbers start at 1 and 0 means no space at all, hence the `node - 1` index. With a
    // chain 2 -> 1 -> 0 the loop reads entries 1 and 0 and stops. `at` throws on a number past the
    // table, so a bad parent fails the test instead of reading stray memory.
    for (std::uint32_t node = item.transformNode; node != 0; node = list.transformNodes.at(node - 1).parent) {
        const AffineTransform& m = list.transformNodes.at(node - 1).local;
        // Adding up `f` gives the screen position only while the linear part is the identity; a
        // scale or rotation in the chain would make the sum meaningless. This is an EXPECT because
        // an ASSERT returns without a value and does not compile in a function that returns
        // double.
        EXPECT_TRUE(m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1) << "a translation";
        y += m.f;
    }
    return y;
}

// Names the recorded pages for the tests that loop over them. The JSON object keeps its keys
// sorted, so the pages come in the same order on every run.
std::vector<std::string> pageNames() {
    std::vector<std::string> names;
    for (const auto& [name, page] : recorded()["pages"].items()) names.push_back(name);
    return names;
}

// True when `ancestor` lies strictly above `k`: the walk starts at k's parent, so an element is
// not its own ancestor. The root has a negative parent, which ends the loop, and the recorded
// parents must therefore lead up to such a root.
bool isAncestor(const json& elements, int ancestor, int k) {
    for (int p = elements[k]["parent"].get<int>(); p >= 0; p = elements[p]["parent"].get<int>()) {
        if (p == ancestor) return true;
    }
    return false;
}

// Chromium numbers paint layers in paint order (a layer before the layers inside it). Two layer
// owners that are not nested in the DOM must paint in the order of their layer numbers.
TEST(PaintOrder, StackingMatchesChromiumLayerOrder) {
    // A new realm for each page keeps one page's node states, retained lists and counters from
    // reaching the next page's results.
    for (const std::string& name : pageNames()) {
        PaintRealm paint;
        paint.load(name, true);
        const json& page = recorded()["pages"][name];
        const json& elements = page["elements"];
        const json& layers = page["layerPaintOrder"];
        const json sequence = paint.evalJson("return paintTest.paintSequence();");
        // Maps an element number to its place in the paint sequence. If a number occurs more than
        // once the later place overwrites the earlier one: for a sequence 3, 5, 3 the place of
        // element 3 is 2.
        std::map<int, std::size_t> position;
        for (std::size_t i = 0; i < sequence.size(); ++i) position[sequence[i].get<int>()] = i;
        std::vector<int> owners;
        for (const auto& [key, order] : layers.items()) {
            const int k = std::stoi(key);
            const int parent = elements[k]["parent"].get<int>();
            const std::string parentKey = std::to_string(parent);
            // An element whose layer number equals its parent's shares that parent's layer and is
            // not its owner. The order of the tests matters: `contains` has to come before the
            // lookup, because reading a missing key from a const JSON object is undefined
            // behaviour.
            const bool ownLayer = parent < 0 || !layers.contains(parentKey) || layers[parentKey] != order;
            const json& v = elements[k]["values"];
            // Owners are compared only when one of these values takes them out of plain flow
            // painting. Computed values are strings, so an opacity is compared with "1" as text.
            // An element that owns a layer for some other reason, such as scrolling, is left out.
            const bool stacks = v["position"] != "static" || v["opacity"] != "1" || v["transform"] != "none" ||
                                v["z-index"] != "auto" || v["clip-path"] != "none";
            // `position.count(k)` drops owners that do not occur in the paint sequence. Without it
            // the `position[a]` lookups below would insert a 0 for them and they would pass as
            // painted first.
            if (ownLayer && stacks && position.count(k)) owners.push_back(k);
        }
        int compared = 0;
        for (int a : owners) {
            for (int b : owners) {
                // `a >= b` takes each pair once and skips an element paired with itself. With
                // owners 4, 7 and 9, where 7 lies inside 4, the pairs compared are (4, 9) and (7,
                // 9).
                if (a >= b || isAncestor(elements, a, b) || isAncestor(elements, b, a)) continue;
                ++compared;
                const bool chromiumFirst = layers[std::to_string(a)].get<int>() < layers[std::to_string(b)].get<int>();
                // Compares two booleans, so the check holds in both directions: the element with
                // the lower layer number must come first, and the one with the higher number must
                // not.
                EXPECT_EQ(position[a] < position[b], chromiumFirst)
                    << name << ": elements " << a << " and " << b << " paint in the wrong order";
            }
        }
        // Guards against a page that passes because the filters above left no pair to compare.
        EXPECT_GT(compared, 0) << name;
    }
}

// The elements that establish stacking contexts are the ones Chromium's snapshot names.
TEST(PaintOrder, StackingContextsMatchChromium) {
    for (const std::string& name : pageNames()) {
        PaintRealm paint;
        paint.load(name, true);
        // The hit-test lists are brought up to date before the states are asked. `sealed` must be
        // exactly true, so an undefined answer counts as no stacking context. The result lists
        // element numbers in ascending order, and the comparison with the recorded list depends on
        // that order.
        const json mine = paint.evalJson(R"js(
          __paint.ensurePaintLists('hit-test');
          return paintTest.nodes.map((node, k) => __paint.sealed(__paint.stateOf(node)) === true ? k : -1).filter((k) => k >= 0);)js");
        EXPECT_EQ(mine, recorded()["pages"][name]["stackingContexts"]) << name;
    }
}

// Chromium answers for the 1 px square from a point (expectations/paint-departures.json); a
// difference only that square explains is counted apart.
TEST(HitTest, GridMatchesChromiumElementFromPoint) {
    const json& all = recorded();
    const json departures = json::parse(readText(std::string(TOVARIN_PAINT_CASES_DIR) + "/expectations/paint-departures.json"));
    for (const std::string& name : pageNames()) {
        PaintRealm paint;
        paint.load(name, true);
        const json& expected = all["pages"][name]["hits"];
        const std::string viewport = all["viewport"]["width"].dump() + ", " + all["viewport"]["height"].dump();
        // Both grids below get the same width, height, step and origin, so index i means the same
        // point in `got`, `square` and `expected`.
        const std::string grid = viewport + ", " + all["hitStep"].dump() + ", " + all["hitOrigin"].dump();
        const json got = paint.evalJson("return paintTest.hitGrid(" + grid + ");");
        // For each point this holds a list of elements found within the square, where `got` holds
        // the one answer for the point itself.
        const json square = paint.evalJson("return paintTest.hitSquareGrid(" + grid + ");");
        // The loop indexes three arrays with one counter, so a length mismatch has to end the test
        // here.
        ASSERT_EQ(got.size(), expected.size()) << name;
        const double step = all["hitStep"].get<double>();
        const double origin = all["hitOrigin"].get<double>();
        // The number of grid points in one row, rounded up by the `step - 1`. A width of 400 with
        // origin 5 and step 10 would give (395 + 9) / 10, cut to 40 columns. It serves to turn an
        // index back into coordinates for the message and has no part in the verdict.
        const int columns = static_cast<int>((all["viewport"]["width"].get<double>() - origin + step - 1) / step);
        int wrong = 0;
        int squareOnly = 0;
        std::string sample;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] == expected[i]) continue;
            bool explained = false;
            // A mismatch is explained when Chromium's answer is among the elements the square
            // around this point touches. Such points are counted in `squareOnly` and do not reach
            // `wrong`.
            for (const json& k : square[i]) explained = explained || k == expected[i];
            if (explained) {
                ++squareOnly;
                continue;
            }
            // Every unexplained point is counted, but the first eight alone are spelled out, which
            // keeps the failure message readable when a whole region is off. The points run row by
            // row: `i % columns` gives x and `i / columns` gives y.
            if (++wrong <= 8) {
                sample += " (" + std::to_string(origin + step * static_cast<double>(i % columns)) + "," +
                          std::to_string(origin + step * static_cast<double>(i / columns)) + "): " + got[i].dump() +
                          " not " + expected[i].dump();
            }
        }
        EXPECT_EQ(wrong, 0) << name << " differs at " << wrong << " of " << got.size() << " points:" << sample;
        // The departures file holds a fraction, so the number of points allowed grows with the
        // grid. This bounds the tolerated differences; without it, a fault that shifts many edges
        // by a pixel could hide among them.
        EXPECT_LE(squareOnly, departures["hitSquare"]["fractionOfPointsAtMost"].get<double>() * static_cast<double>(got.size()))
            << name;
    }
}

// Every page's wire decodes natively into the same items, clip, transform and effect nodes.
TEST(DisplayListWire, RecordedPagesRoundTripThroughTheDecoder) {
    for (const std::string& name : pageNames()) {
        PaintRealm paint;
        paint.load(name, true);
        // The native list is built first, so the script lists read next are the ones that frame
        // encoded. In the other order the two sides could describe different paints.
        const DisplayList& list = paint.dom->buildDisplayList();
        // `kinds` lists the script's names in the order of the native enum, so `indexOf` gives the
        // number the decoder should have read. An unknown kind would give -1 and fail. Transform
        // nodes are translated through `transformIds()` because the script's own numbers need not
        // be those on the wire; effect and clip numbers are compared directly.
        const json items = paint.evalJson(R"js(
          const kinds = ['canvas', 'solid', 'border', 'box-shadow', 'radial-gradient', 'conic-gradient', 'text', 'image',
            'raster-canvas', 'background-image', 'linear-gradient', 'backdrop-filter'];
          const ids = __paint.transformIds();
          return __paint.displayItems().map((item) => [kinds.indexOf(item.kind), item.bounds.x, item.bounds.y,
            item.bounds.width, item.bounds.height, item.primaryColor[0], item.primaryColor[3], item.opacity,
            ids[item.transformNode], item.effectNode, item.roundedClipNode, item.zIndex, item.paintOrder, item.text]);)js");
        // Ends the test when the counts differ, since the loop below reads both lists with the
        // same index.
        ASSERT_EQ(list.items.size(), items.size()) << name;
        EXPECT_EQ(list.width, 400);
        EXPECT_EQ(list.height, 300);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const DisplayItem& item = list.items[i];
            const json& e = items[i];
            EXPECT_EQ(static_cast<int>(item.kind), e[0].get<int>()) << name << " item " << i;
            EXPECT_DOUBLE_EQ(item.bounds.x, e[1].get<double>());
            EXPECT_DOUBLE_EQ(item.bounds.y, e[2].get<double>());
            EXPECT_DOUBLE_EQ(item.bounds.width, e[3].get<double>());
            EXPECT_DOUBLE_EQ(item.bounds.height, e[4].get<double>());
            EXPECT_DOUBLE_EQ(item.primaryColor.r, e[5].get<double>());
            EXPECT_DOUBLE_EQ(item.primaryColor.a, e[6].get<double>());
            EXPECT_DOUBLE_EQ(item.opacity, e[7].get<double>());
            EXPECT_EQ(item.transformNode, e[8].get<std::uint32_t>()) << name << " item " << i;
            EXPECT_EQ(item.effectNode, e[9].get<std::uint32_t>());
            EXPECT_EQ(item.roundedClipNode, e[10].get<std::uint32_t>());
            EXPECT_EQ(item.zIndex, e[11].get<std::int32_t>());
            EXPECT_EQ(item.paintOrder, e[12].get<std::uint64_t>());
            // Text is compared for text items alone; the other kinds take no part in this check.
            if (item.kind == DisplayItemKind::Text) {
                EXPECT_EQ(item.text, e[13].get<std::string>());
            }
        }
        const json nodes = paint.evalJson(
            "return [__paint.clipNodes().length, __paint.transformNodes().length, __paint.effectNodes().length,"
            " __paint.effectNodes().map((n) => n.opacity)];");
        EXPECT_EQ(list.clipNodes.size(), nodes[0].get<std::size_t>()) << name;
        EXPECT_EQ(list.transformNodes.size(), nodes[1].get<std::size_t>()) << name;
        // This one is an ASSERT, unlike the two counts before it, because the opacities that
        // follow are read by index from both sides.
        ASSERT_EQ(list.effectNodes.size(), nodes[2].get<std::size_t>()) << name;
        for (std::size_t i = 0; i < list.effectNodes.size(); ++i) {
            EXPECT_DOUBLE_EQ(list.effectNodes[i].opacity, nodes[3][i].get<double>());
        }
    }
}

// Each text item is drawn at the opacity Chromium computes for its element and its ancestors: the
// product of their recorded opacities is its effect nodes' with its own (rows that share their values
// under groups of lowered opacity take their group's node as a row painted alone does).
TEST(DisplayListWire, TextItemsTakeTheOpacityOfTheirRecordedAncestors) {
    int compared = 0;
    int underGroups = 0;
    for (const std::string& name : pageNames()) {
        PaintRealm paint;
        paint.load(name, true);
        const json& elements = recorded()["pages"][name]["elements"];
        // Effect nodes form a parent chain numbered from 1, so an item inside two groups of 0.5
        // with an opacity of 1 comes out at 0.25. The map from state to element number lets an
        // item be traced back to its recorded element; an item whose state belongs to none of them
        // is given -1.
        const json texts = paint.evalJson(R"js(
          __paint.ensurePaintLists('display-list');
          const nodes = __paint.effectNodes();
          const keys = new Map(paintTest.nodes.map((node, k) => [__paint.stateOf(node), k]));
          return __paint.displayItems().filter((item) => item.kind === 'text').map((item) => {
            let opacity = item.opacity;
            for (let n = item.effectNode; n > 0; n = nodes[n - 1].parent) opacity *= nodes[n - 1].opacity;
            return [keys.has(item.element) ? keys.get(item.element) : -1, opacity];
          });)js");
        for (const json& text : texts) {
            const int k = text[0].get<int>();
            // There are no recorded values to compare with for such an item, and -1 would index
            // outside the recorded elements.
            if (k < 0) continue;
            double expected = 1;
            // The product starts at the element's own opacity and runs up through the root, whose
            // negative parent ends it. Recorded opacities are strings, hence the conversion.
            for (int e = k; e >= 0; e = elements[e]["parent"].get<int>()) {
                expected *= std::stod(elements[e]["values"]["opacity"].get<std::string>());
            }
            ++compared;
            // Counts the texts that really sit below full opacity. Without this number the test
            // could pass on pages where both products are simply 1.
            underGroups += expected < 1 ? 1 : 0;
            EXPECT_NEAR(text[1].get<double>(), expected, 1e-6) << name << ": the text of element " << k;
        }
    }
    EXPECT_GT(compared, 0);
    // Asks for more than eight such texts over all the pages together, so the case of rows under
    // lowered groups is known to have been exercised.
    EXPECT_GT(underGroups, 8);
}

// The round-trip test would also pass on empty node tables. This one adds up the tables over all
// pages and asks that each kind occurs somewhere; no single page has to hold them all.
TEST(DisplayListWire, TheRecordedPagesExerciseEveryNodeTable) {
    std::size_t clips = 0, transforms = 0, effects = 0, texts = 0;
    for (const std::string& name : pageNames()) {
        PaintRealm paint;
        paint.load(name, true);
        const DisplayList& list = paint.dom->buildDisplayList();
        clips += list.clipNodes.size();
        transforms += list.transformNodes.size();
        effects += list.effectNodes.size();
        for (const DisplayItem& item : list.items) texts += item.kind == DisplayItemKind::Text ? 1 : 0;
    }
    EXPECT_GT(clips, 0u);
    EXPECT_GT(transforms, 0u);
    EXPECT_GT(effects, 0u);
    EXPECT_GT(texts, 0u);
}

// An opacity frame should cost one record on the wire. The test reads the script's write counters
// before and after each frame and compares the differences, which shows how the frame was made and
// not merely that its result is right.
TEST(RetainedPaint, AnOpacityAnimationWritesOneEffectRecordAFrame) {
    // Elements 0 to 2 belong to the page itself, 2 being the body, and the added boxes start at
    // element 3. The style given here goes to element 3, the first of the 200 boxes.
    SyntheticPaint paint(200, "{ opacity: '0.5' }");
    (void)paint.dom->buildDisplayList();
    // The counters are read after the first build, whose writes are full ones and would swamp the
    // single record looked for below.
    json before = paint.counters();
    ASSERT_EQ(before["effectNodes"], 1);
    for (int frame = 1; frame <= 5; ++frame) {
        // Runs from 0.45 down to 0.25. It stays below 1 because reaching 1 would end the group and
        // force a rebuild. The value crosses into the script with six decimals, which is enough
        // for these steps to come back equal under EXPECT_DOUBLE_EQ.
        const double opacity = 0.5 - frame * 0.05;
        // The patch names the effect node by its number, not the element, and `retainPaint` asks
        // for the last paint to be kept. The element's computed opacity is not touched, so the new
        // value can reach the wire through this change alone.
        paint.eval("__paint.notePaintStylePatch({ effectChanges: [[__paint.ownedEffectNode(__paint.stateOf("
                   "paintTest.nodes[3])), " + std::to_string(opacity) + "]], retainPaint: true })");
        // The patch has to raise the native flag, since a build with the flag down returns without
        // entering the script and would show the old opacity.
        EXPECT_TRUE(paint.dom->displayListDirty());
        const DisplayList& list = paint.dom->buildDisplayList();
        ASSERT_EQ(list.effectNodes.size(), 1u);
        EXPECT_DOUBLE_EQ(list.effectNodes[0].opacity, opacity);
        const json after = paint.counters();
        // One effect record per frame, while item records, scalar slots, clip records and list
        // builds stay where they were. With 200 boxes, a frame that rewrote its items would show
        // here at once.
        EXPECT_EQ(after["effectRecordWrites"].get<int>() - before["effectRecordWrites"].get<int>(), 1) << frame;
        EXPECT_EQ(after["displayItemRecordWrites"], before["displayItemRecordWrites"]) << frame;
        EXPECT_EQ(after["retainedScalarWrites"], before["retainedScalarWrites"]) << frame;
        EXPECT_EQ(after["clipRecordWrites"], before["clipRecordWrites"]) << frame;
        EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]) << frame;
        // Moves the baseline on, so each pass measures its own frame and not the sum since the
        // start.
        before = after;
    }
    // An absolute count, not a difference: the first full build did not count as a node-only
    // paint, so five frames give exactly 5.
    EXPECT_EQ(before["nodeOnlyPaintCount"], 5);
    // A root-level change repaints everything: every item is written again.
    paint.eval("__paint.markPaintDirty()");
    const DisplayList& list = paint.dom->buildDisplayList();
    const json full = paint.counters();
    // After `markPaintDirty` the number of records written equals the number of items in the list,
    // which also shows that the counter does count item writes when they happen.
    EXPECT_EQ(full["displayItemRecordWrites"].get<int>() - before["displayItemRecordWrites"].get<int>(),
              static_cast<int>(list.items.size()));
}

// An opacity animation that reaches 1 ends the element's group and stacking context: that frame
// rebuilds, and so does the frame that takes it below 1 again.
TEST(RetainedPaint, AnOpacityAnimationCrossingOneRebuilds) {
    SyntheticPaint paint(20, "{ opacity: '0.5' }");
    (void)paint.dom->buildDisplayList();
    // Changes the computed value as well as sending the patch, because a frame that rebuilds reads
    // the values while a retained one takes the patch. Once the group has ended there is no owned
    // effect node, so `|| 1` names node 1 to keep the change list well formed.
    const auto frame = [&](const std::string& opacity) {
        paint.eval("{ const s = __paint.stateOf(paintTest.nodes[3]); paintTest.values.get(s).opacity = '" + opacity + "';"
                   " __paint.notePaintStylePatch({ effectChanges: [[__paint.ownedEffectNode(s) || 1, " + opacity +
                   "]], retainPaint: true }); }");
        (void)paint.dom->buildDisplayList();
        return paint.counters();
    };
    const json start = paint.counters();
    const json below = frame("0.9");
    // From 0.5 to 0.9 the group still exists, so the frame is carried by its node alone. This is
    // the contrast for the two crossings that follow.
    EXPECT_EQ(below["paintListBuildCount"], start["paintListBuildCount"]);
    EXPECT_EQ(below["nodeOnlyPaintCount"].get<int>() - start["nodeOnlyPaintCount"].get<int>(), 1);
    const json one = frame("1");
    EXPECT_EQ(one["paintListBuildCount"].get<int>() - below["paintListBuildCount"].get<int>(), 1);
    // At opacity 1 the effect node is gone from the table, not kept with a value of 1, and the
    // element no longer seals a stacking context.
    EXPECT_EQ(paint.eval("__paint.effectNodes().length"), "0");
    EXPECT_EQ(paint.eval("__paint.sealed(__paint.stateOf(paintTest.nodes[3]))"), "false");
    const json again = frame("0.8");
    // Measured from `one`, so the difference belongs to this frame. Going from 1 to 0.8 needs a
    // node that the last build did not make, which a patch of node records cannot add.
    EXPECT_EQ(again["paintListBuildCount"].get<int>() - one["paintListBuildCount"].get<int>(), 1);
    EXPECT_EQ(paint.eval("__paint.effectNodes().map((n) => n.opacity).join()"), "0.8");
}

// A colour change repaints only the changed subtree; every other item keeps its record.
TEST(RetainedPaint, AColourChangeRepaintsItsSubtreeInPlace) {
    SyntheticPaint paint(100, "{}");
    const DisplayList& first = paint.dom->buildDisplayList();
    // The count is copied out before the next build, so the check below does not depend on whether
    // that build reuses the list `first` refers to.
    const std::size_t count = first.items.size();
    const json before = paint.counters();
    // A top-level `const` stays visible to later scripts in the same realm, and declaring it twice
    // is an error. That is why the second change in this test uses `t`, while tests that run such
    // a script repeatedly put it in braces.
    paint.eval("const s = __paint.stateOf(paintTest.nodes[10]); paintTest.values.get(s)['background-color'] = 'rgb(255, 0, 0)';"
               "__paint.notePaintStylePatch({ repaintElements: [s], paintChangedElements: [s], retainPaint: true })");
    const DisplayList& list = paint.dom->buildDisplayList();
    ASSERT_EQ(list.items.size(), count);
    EXPECT_DOUBLE_EQ(list.items[7].primaryColor.r, 1) << "element 10 paints the eighth item";
    // The boxes start at element 3, so element 10 is item 7 and item 8 is its neighbour, element
    // 11. The neighbour still has the page's red of 10 out of 255, so the new colour did not spill
    // over.
    EXPECT_DOUBLE_EQ(list.items[8].primaryColor.r, 10.0 / 255);
    const json after = paint.counters();
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
    EXPECT_EQ(after["retainedPaintPatchCount"].get<int>() - before["retainedPaintPatchCount"].get<int>(), 1);
    // One whole record is written, for the recoloured box.
    EXPECT_EQ(after["displayItemRecordWrites"].get<int>() - before["displayItemRecordWrites"].get<int>(), 1);
    // The other items are not written as records but have five scalar slots refreshed apiece. With
    // one item per box that is 5 * 99 = 495 slot writes.
    EXPECT_EQ(after["retainedScalarWrites"].get<int>() - before["retainedScalarWrites"].get<int>(),
              5 * static_cast<int>(count - 1));
    // A change that alters the stacking of the subtree refuses and rebuilds.
    paint.eval("const t = __paint.stateOf(paintTest.nodes[11]); paintTest.values.get(t).opacity = '0.5';"
               "__paint.notePaintStylePatch({ repaintElements: [t], paintChangedElements: [t], retainPaint: true })");
    (void)paint.dom->buildDisplayList();
    // Compared with the count from before both changes, so the colour change added no build and
    // the opacity change exactly one.
    EXPECT_EQ(paint.counters()["paintListBuildCount"].get<int>(), before["paintListBuildCount"].get<int>() + 1);
}

// Each painted element holds its subtree record in its state: a full paint leaves no record on an
// element it no longer paints (the record's contexts hold the whole of the last paint), and finds
// none of the last paint's on an element it paints again before painting it.
TEST(RetainedPaint, AFullPaintLetsGoOfTheLastPaintsRecords) {
    SyntheticPaint paint(100, "{}");
    (void)paint.dom->buildDisplayList();
    // The states and their first records are kept as globals so that later scripts can compare
    // identity. Element 12 stays in the page throughout, and element 10 is taken out and put back.
    paint.eval("globalThis.kept = __paint.stateOf(paintTest.nodes[12]); globalThis.gone = __paint.stateOf(paintTest.nodes[10]);"
               "globalThis.first = __paint.paintSubtreeOf(kept); globalThis.goneFirst = __paint.paintSubtreeOf(gone);");
    EXPECT_EQ(paint.eval("typeof first === 'object' && typeof goneFirst === 'object'"), "true");
    // Removing the node does not itself say how to repaint; marking paint dirty asks for the full
    // paint whose clean-up is under test.
    paint.eval("paintTest.nodes[10].remove(); __paint.markPaintDirty();");
    (void)paint.dom->buildDisplayList();
    // `join` writes undefined as an empty string, so a lone comma means that both the lookup and
    // the field on the state are empty.
    EXPECT_EQ(paint.eval("[__paint.paintSubtreeOf(gone), gone.paintSubtree].join()"), ",");
    // Element 12 was painted both times. It must have a record, but a new one: finding `first`
    // again would mean the full paint had left the old record in place.
    EXPECT_EQ(paint.eval("__paint.paintSubtreeOf(kept) !== undefined && __paint.paintSubtreeOf(kept) !== first"), "true");
    // Painted again, the element has a record of this paint.
    paint.eval("paintTest.nodes[11].before(paintTest.nodes[10]); __paint.markPaintDirty();");
    (void)paint.dom->buildDisplayList();
    // Comparing with `goneFirst` tells a freshly made record from the old one coming back along
    // with the reinserted node.
    EXPECT_EQ(paint.eval("typeof __paint.paintSubtreeOf(gone) === 'object' && __paint.paintSubtreeOf(gone) !== goneFirst"), "true");
}

// Scrolling an element scroller moves the space its content is drawn in and writes no item; scrolling
// the document rebuilds.
TEST(RetainedPaint, ScrollingAScrollerMovesItsScrollSpaceOnly) {
    SyntheticPaint paint(0, "{}");
    // The scroller is element 3, 100 px high, with ten children of 30 px, elements 4 to 13. The
    // third child, element 6, starts at y 60 and has a transform, so it paints after the in-flow
    // content. The scroll extents go onto the box after loading because the boxes are looked up
    // through the loaded nodes.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      page.elements.push({ k: 3, tag: 'div', parent: 2, box: box(0, 0, 100, 100),
        values: values({ 'overflow-y': 'hidden', 'background-color': 'rgb(0, 0, 0)' }) });
      for (let i = 0; i < 10; i++) {
        page.elements.push({ k: 4 + i, tag: 'div', parent: 3, box: box(0, i * 30, 100, 30),
          values: values({ 'background-color': 'rgb(' + i + ', 0, 0)', transform: i === 2 ? 'translate(5px, 0px)' : 'none' }) });
      }
      page.elements.push({ k: 14, tag: 'div', parent: 2, box: box(200, 0, 50, 50), values: values({ 'background-color': 'rgb(9, 9, 9)' }) });
      paintTest.load(page, { width: 400, height: 300 });
      // Its content reaches past its height and a script scrolled it a little: it scrolls in a space
      // of its own.
      Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])),
        { clientWidth: 100, clientHeight: 100, scrollWidth: 100, scrollHeight: 300, scrollTop: 5 });
      __paint.markPaintDirty();
    )js");
    const DisplayList& first = paint.dom->buildDisplayList();
    const std::size_t count = first.items.size();
    // One item for the scroller, ten for its children and one for the box beside it. Nothing is
    // culled, although most of the children lie below the 100 px view.
    ASSERT_EQ(count, 12u);
    const json before = paint.counters();
    // The scroller is scrolled by 5, so screen y 65 is content y 70, inside the third child at 60
    // to 90. That child is element 6.
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(50, 65).element)"), "6");
    // The new offset is written to the box first and announced afterwards, since the next frame
    // reads the box.
    paint.eval("const s = __paint.stateOf(paintTest.nodes[3]); paintTest.boxes.get(s).scrollTop = 45; __paint.notePaintScroll(s)");
    EXPECT_TRUE(paint.dom->displayListDirty());
    const DisplayList& list = paint.dom->buildDisplayList();
    ASSERT_EQ(list.items.size(), count);
    // Content order: the scroller, its in-flow children, the box beside it; then the transformed child.
    EXPECT_DOUBLE_EQ(screenTop(list, list.items[0]), 0) << "the scroller itself stays";
    // Item 1 is the first in-flow child. Its own y is 0, and the -45 comes entirely from the
    // transform chain that `screenTop` adds up.
    EXPECT_DOUBLE_EQ(screenTop(list, list.items[1]), -45) << "the first child moved up by the scroll";
    // Item 0 is the scroller and items 1 to 9 are the nine children without a transform, which
    // makes item 10 the box beside the scroller.
    EXPECT_DOUBLE_EQ(screenTop(list, list.items[10]), 0) << "outside the scroller nothing moves";
    EXPECT_DOUBLE_EQ(list.items[11].bounds.y, 60) << "the transformed child keeps its item";
    EXPECT_DOUBLE_EQ(screenTop(list, list.items[11]), 60 - 45) << "the transformed child scrolls too";
    const json after = paint.counters();
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
    EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), 1);
    EXPECT_EQ(after["displayItemRecordWrites"].get<int>() - before["displayItemRecordWrites"].get<int>(), 0)
        << "the scroll space's matrix carries the offset";
    // The single transform record is the scroll space. The transformed child's own node is not
    // rewritten, because it is placed relative to its parent space.
    EXPECT_EQ(after["transformRecordWrites"].get<int>() - before["transformRecordWrites"].get<int>(), 1);
    // The same screen point now falls on content y 65 + 45 = 110, inside the fourth child at 90 to
    // 120, which is element 7. Hit testing has to follow the scroll without a rebuild, just as the
    // picture does.
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(50, 65).element)"), "7");
    paint.eval("__paint.notePaintScroll(__paint.stateOf(paintTest.nodes[0]))");
    (void)paint.dom->buildDisplayList();
    // Node 0 stands for the document's own scroll. The count is compared with `before`, so it also
    // confirms that the element scroll ahead of it added no build.
    EXPECT_EQ(paint.counters()["paintListBuildCount"].get<int>(), before["paintListBuildCount"].get<int>() + 1);
}

// A scroll-only frame is repainted in place only over boxes layout keeps: while layout is forced to
// resolve on every flush, or when another paint change is owed, the frame rebuilds.
TEST(RetainedPaint, AScrollFrameRebuildsWhileLayoutIsForcedToResolve) {
    struct Case {
        bool forced;
        bool otherChange;
        bool retained;
    };
    // The first row is the plain scroll frame, and each of the others changes one condition, so a
    // failure points at the condition that went wrong.
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.forced) + " " + std::to_string(c.otherChange));
        SyntheticPaint paint(0, "{}");
        // The content is 120 px high in a 100 px view, so the scroll offset of 20 used below is
        // the furthest the scroller can go and is not cut back.
        paint.eval(R"js(
          const page = syntheticPage(0, {});
          page.elements.push({ k: 3, tag: 'div', parent: 2, box: box(0, 0, 100, 100), values: values({ 'overflow-y': 'hidden' }) });
          for (let i = 0; i < 4; i++) {
            page.elements.push({ k: 4 + i, tag: 'div', parent: 3, box: box(0, i * 30, 100, 30),
              values: values({ 'background-color': 'rgb(' + i + ', 0, 0)' }) });
          }
          paintTest.load(page, { width: 400, height: 300 });
          Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])),
            { clientWidth: 100, clientHeight: 100, scrollWidth: 100, scrollHeight: 120, scrollTop: 5 });
          __paint.markPaintDirty();
        )js");
        (void)paint.dom->buildDisplayList();
        const json before = paint.counters();
        // The extra paint change is marked before the scroll is noted, in the same script and
        // before any build, so one frame has to settle both.
        paint.eval(std::string("paintTest.alwaysResolve = ") + (c.forced ? "true" : "false") + ";" +
                   (c.otherChange ? "__paint.markPaintDirty();" : "") +
                   "{ const s = __paint.stateOf(paintTest.nodes[3]); paintTest.boxes.get(s).scrollTop = 20;"
                   " __paint.notePaintScroll(s); }");
        const DisplayList& list = paint.dom->buildDisplayList();
        const json after = paint.counters();
        // The two counters are complementary here: a frame is either a build or a node-only paint,
        // and a frame counted as both or as neither fails one of the checks.
        EXPECT_EQ(after["paintListBuildCount"].get<int>() - before["paintListBuildCount"].get<int>(), c.retained ? 0 : 1);
        EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(),
                  c.retained ? 1 : 0);
        // The scroller has no background of its own and paints nothing, so the four items are its
        // children and item 0 is the first child.
        ASSERT_EQ(list.items.size(), 4u);
        // Whichever way the frame was made, the picture is the same. The cases differ in cost
        // alone.
        EXPECT_DOUBLE_EQ(screenTop(list, list.items[0]), -20) << "scrolled either way";
    }
}

// A shown bar of a nested scroller is moved in place by each scroll frame, which writes node records
// and that bar alone: the scroller keeps one bar, in the colour of what it covers, and no frame
// rebuilds.
TEST(RetainedPaint, ScrollFramesKeepOneBarPerShownScrollbar) {
    // One scroller, element 3, holding a single neighbour; the 'auto' overflow makes its bar an
    // overlay that the installed source fades in and out.
    SyntheticPaint paint(2, "{ 'overflow-y': 'auto', 'background-color': 'rgb(0, 0, 0)' }");
    // The scrollbar source is asked for an opacity by owner, with null standing for the viewport.
    // It answers 0 for the viewport, so the scroller's bar is the one shown. The extents allow a
    // scroll of 1000 - 200 = 800.
    paint.eval(R"js(
      Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])), { width: 100, height: 200, clientWidth: 100,
        clientHeight: 200, scrollWidth: 100, scrollHeight: 1000, scrollTop: 0 });
      globalThis.fade = 1;
      __paint.installScrollbarSource({ opacityAt: (owner) => (owner === null ? 0 : fade), viewport: () => null });
      __paint.markPaintDirty();
    )js");
    (void)paint.dom->buildDisplayList();
    const json before = paint.counters();
    for (int frame = 1; frame <= 4; ++frame) {
        paint.eval("{ const s = __paint.stateOf(paintTest.nodes[3]); paintTest.boxes.get(s).scrollTop = " +
                   std::to_string(frame * 100) + "; __paint.notePaintScroll(s); }");
        const DisplayList& list = paint.dom->buildDisplayList();
        // A bar is found by identity in the item list. That index is then used on the native list,
        // which holds its items in the same order.
        const json bars = paint.evalJson(
            "return __paint.scrollbarBars().map((item) => [__paint.displayItems().indexOf(item), item.primaryColor[0]]);");
        // Checked in every frame: a bar that was added again instead of moved would make this two
        // after the first scroll.
        ASSERT_EQ(bars.size(), 1u) << frame << ": " << bars.dump();
        ASSERT_GE(bars[0][0].get<int>(), 0) << "the bar's item is in the list";
        EXPECT_EQ(bars[0][1], 1) << "light over the black scroller";
        const DisplayItem& bar = list.items[bars[0][0].get<std::size_t>()];
        EXPECT_DOUBLE_EQ(bar.primaryColor.r, 1);
        // The track is the 200 px height less 2 px at each end, so 196. The thumb is 196 * 196 /
        // 996, about 38.57 px.
        const double thumb = 196.0 * 196.0 / 996.0;
        // Each frame scrolls 100 of the possible 800, so the thumb has gone frame / 8 of its free
        // way. In frame 4 it stands at 2 + 157.43 / 2, about 80.71.
        EXPECT_DOUBLE_EQ(bar.bounds.y, 2 + (196 - thumb) * frame / 8.0) << frame;
        // The scroller's clip geometry is replaced, not added to, by each frame's repaint.
        EXPECT_EQ(paint.eval("__paint.clipGeometryCount()"), "1") << frame;
    }
    const json after = paint.counters();
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
    // The four scrolls count as node-only paints although each also rewrites the bar's item, so
    // that counter does not mean that no item was touched.
    EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), 4);
    EXPECT_EQ(after["displayItemRecordWrites"].get<int>() - before["displayItemRecordWrites"].get<int>(), 4)
        << "the bar's own item each frame";
    // The fade after the scroll rewrites the bar painted last, alone.
    paint.eval("fade = 0.5");
    // A change of the source's answer raises no flag by itself. Without setting it here the build
    // would return the list it already has and the new opacity would not be asked for.
    paint.control->displayListDirty = true;
    const DisplayList& faded = paint.dom->buildDisplayList();
    const std::size_t bar = std::stoul(paint.eval("__paint.displayItems().indexOf(__paint.scrollbarBars()[0])"));
    EXPECT_DOUBLE_EQ(faded.items[bar].opacity, 0.5);
    const json fadedCounters = paint.counters();
    // Five slots are the bar's four colour components and its opacity. A fade leaves the geometry
    // alone, so no whole record is needed.
    EXPECT_EQ(fadedCounters["retainedScalarWrites"].get<int>() - after["retainedScalarWrites"].get<int>(), 5);
    EXPECT_EQ(fadedCounters["displayItemRecordWrites"], after["displayItemRecordWrites"]);
}

// A colour change on an element nobody can see (opacity 0) waits: that frame writes no item. When
// its opacity later rises, the element is repainted in place with the colour it got meanwhile.
TEST(RetainedPaint, AColourChangeAtOpacityZeroWaitsUntilTheElementShows) {
    // At opacity 0 the element still has its effect node and its items; they are merely invisible.
    // That is what lets the later frames patch them without a build.
    SyntheticPaint paint(50, "{ opacity: '0' }");
    (void)paint.dom->buildDisplayList();
    const json before = paint.counters();
    // `colorOnlyElements` tells paint that nothing but colour differs for this element, which is
    // what allows the repaint to be put off. The `s` declared here is used again by the scripts
    // below.
    paint.eval("const s = __paint.stateOf(paintTest.nodes[3]); paintTest.values.get(s)['background-color'] = 'rgb(255, 0, 0)';"
               "__paint.notePaintStylePatch({ repaintElements: [s], paintChangedElements: [s], colorOnlyElements: [s],"
               " allDeltasInMovingSet: false, retainPaint: true })");
    const DisplayList& waiting = paint.dom->buildDisplayList();
    // A stacking context of its own, the element paints after its in-flow siblings.
    const std::size_t at = std::stoul(paint.eval("__paint.displayItems().findIndex((item) => item.element === s)"));
    // The colour is then read at this index, so the position is settled first. It also confirms
    // that 'last item' and 'item of s' mean the same thing here.
    ASSERT_EQ(at, waiting.items.size() - 1);
    EXPECT_DOUBLE_EQ(waiting.items[at].primaryColor.r, 10.0 / 255) << "the old colour stays while unseen";
    const json deferred = paint.counters();
    // No item record was written, and the frame still counts as a node-only paint, so it was
    // completed and not skipped.
    EXPECT_EQ(deferred["displayItemRecordWrites"], before["displayItemRecordWrites"]);
    EXPECT_EQ(deferred["paintListBuildCount"], before["paintListBuildCount"]);
    EXPECT_EQ(deferred["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), 1);
    // The patch speaks of the effect alone. That the element also owes a colour has to be
    // remembered from the earlier frame.
    paint.eval("paintTest.values.get(s).opacity = '0.6';"
               "__paint.notePaintStylePatch({ effectChanges: [[__paint.ownedEffectNode(s), 0.6]], retainPaint: true })");
    const DisplayList& shown = paint.dom->buildDisplayList();
    // Reading the same index is valid because no build came between the two frames, so the order
    // of the items is unchanged.
    EXPECT_DOUBLE_EQ(shown.items[at].primaryColor.r, 1);
    ASSERT_EQ(shown.effectNodes.size(), 1u);
    EXPECT_DOUBLE_EQ(shown.effectNodes[0].opacity, 0.6);
    const json after = paint.counters();
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]) << "no rebuild";
    // The reveal counts as a retained patch and not as a node-only paint, because an item had to
    // be painted again along with the effect change.
    EXPECT_EQ(after["retainedPaintPatchCount"].get<int>() - deferred["retainedPaintPatchCount"].get<int>(), 1);
    EXPECT_EQ(after["displayItemRecordWrites"].get<int>() - deferred["displayItemRecordWrites"].get<int>(), 1)
        << "only the shown element's item";
    // Shown once, the element is no longer waiting: an opacity frame is node-only again.
    paint.eval("__paint.notePaintStylePatch({ effectChanges: [[__paint.ownedEffectNode(s), 0.7]], retainPaint: true })");
    (void)paint.dom->buildDisplayList();
    const json last = paint.counters();
    EXPECT_EQ(last["displayItemRecordWrites"], after["displayItemRecordWrites"]);
    // This opacity step writes its effect record and nothing else, so the debt from the hidden
    // colour change was cleared when it was paid.
    EXPECT_EQ(last["effectRecordWrites"].get<int>() - after["effectRecordWrites"].get<int>(), 1);
}

// The transform counterpart of the opacity test. The patch gives the new matrix directly and the
// element's computed value stays as it was, so both the wire and the hit test have to take the
// move from the patch.
TEST(RetainedPaint, ATransformAnimationRewritesOneTransformRecord) {
    SyntheticPaint paint(50, "{ transform: 'translate(5px, 0px)' }");
    const DisplayList& first = paint.dom->buildDisplayList();
    ASSERT_EQ(first.transformNodes.size(), 1u);
    EXPECT_DOUBLE_EQ(first.transformNodes[0].local.e, 5);
    // Taken after the first build, whose own transform record would otherwise be counted with the
    // move.
    json before = paint.counters();
    paint.eval("__paint.notePaintStylePatch({ transformChanges: [[__paint.stateOf(paintTest.nodes[3]),"
               " { a: 1, b: 0, c: 0, d: 1, e: 12, f: 3 }]], retainPaint: true })");
    const DisplayList& list = paint.dom->buildDisplayList();
    EXPECT_DOUBLE_EQ(list.transformNodes[0].local.e, 12);
    EXPECT_DOUBLE_EQ(list.transformNodes[0].local.f, 3);
    const json after = paint.counters();
    EXPECT_EQ(after["transformRecordWrites"].get<int>() - before["transformRecordWrites"].get<int>(), 1);
    // Items are stored in the space of their transform node, so moving the space leaves their
    // bounds as written.
    EXPECT_EQ(after["displayItemRecordWrites"], before["displayItemRecordWrites"]);
    // The hit test follows the moved space.
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(14, 10).element)"), "3");
    // The box is 18 px wide and now covers x 12 to 30. Point 14 lies inside it, and point 4 lies
    // to its left and falls through to the body, element 2.
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(4, 10).element)"), "2");
}

// A transform encoding that fell back (a composed matrix past the finite range) refuses the node-only
// path only while it stands: once a rebuild encodes every space again, a move is carried by its node.
TEST(RetainedPaint, ANodeOnlyMoveWaitsOnlyWhileTheEncodingFallsBack) {
    SyntheticPaint paint(0, "{}");
    // Elements 3 and 5 are nested and each scales by 1e200. Their composed scale of 1e400 is
    // beyond the largest double, about 1.8e308, and becomes infinite. Element 4 is a sibling with
    // a harmless translation; it is the one the test moves.
    paint.eval(R"js(
      const page = syntheticPage(2, { transform: 'scale(1e200)' });
      page.elements.push({ k: 5, tag: 'div', parent: 3, box: box(0, 0, 10, 10),
        values: values({ transform: 'scale(1e200)', 'background-color': 'rgb(200, 0, 0)' }) });
      page.elements[4].values.transform = 'translate(5px, 0px)';
      paintTest.load(page, { width: 400, height: 300 });
    )js");
    (void)paint.dom->buildDisplayList();
    // The report is the evidence that the page did reach the fallback. Without it the first move
    // below could be refused for some other reason.
    EXPECT_NE(paint.eval("paintTest.reports.join()").find("transform-non-finite"), std::string::npos);
    // Moves element 4 and returns by how many node-only paints the frame raised the counter: 1
    // when its node carried the move and 0 when the frame had to do more. The value and the patch
    // are kept equal so that either path gives the same place.
    const auto move = [&](double e) {
        const json before = paint.counters();
        paint.eval("{ const s = __paint.stateOf(paintTest.nodes[4]);"
                   "paintTest.values.get(s).transform = 'translate(" + std::to_string(e) + "px, 0px)';"
                   "__paint.notePaintStylePatch({ transformChanges: [[s, { a: 1, b: 0, c: 0, d: 1, e: " +
                   std::to_string(e) + ", f: 0 }]], retainPaint: true }); }");
        (void)paint.dom->buildDisplayList();
        return paint.counters()["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>();
    };
    // Element 4's own matrix is finite. It is refused because the fallback concerns the encoding
    // of the page, not the node that moves.
    EXPECT_EQ(move(8), 0) << "the encoding fell back";
    // The inner scale becomes finite: the next rebuild encodes every space.
    paint.eval("paintTest.values.get(__paint.stateOf(paintTest.nodes[5])).transform = 'scale(2)'; __paint.markPaintDirty();");
    (void)paint.dom->buildDisplayList();
    EXPECT_EQ(move(11), 1);
    // Element 4 starts at x 20 and is 18 px wide, so moved by 11 it covers 31 to 49, and the point
    // at 45 hits it.
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(45, 10).element)"), "4");
}

// Node records cannot carry a scroll. A full layout that widens a scrolled field moves its text
// back (its offset clamps) without a paint of its own; the opacity animation of the next frame must
// then repaint rather than patch the effect record alone, or the field would show its old offset.
TEST(RetainedPaint, AScrollSinceTheBuildRefusesTheNodeOnlyPath) {
    SyntheticPaint paint(20, "{ opacity: '0.5' }", true);
    // The field is 50 px wide and holds thirty wide letters. Putting the caret at position 30
    // makes paint scroll the text left to show it, and after the blur the offset stays, which
    // gives the test a scrolled field without a caret.
    paint.eval(R"js(
      const page = syntheticPage(20, { opacity: '0.5' });
      page.elements.push({ k: 23, tag: 'input', parent: 2, box: box(10, 200, 50, 20),
        values: values({ 'font-size': '10px', 'line-height': '12px' }) });
      paintTest.load(page, { width: 400, height: 300 });
      paintTest.nodes[23].value = 'wwwwwwwwwwwwwwwwwwwwwwwwwwwwww';
      paintTest.nodes[23].focus();
      paintTest.nodes[23].setSelectionRange(30, 30);
      paintTest.nodes[23].blur();
    )js");
    (void)paint.dom->buildDisplayList();
    const auto offset = [&] {
        return paint.eval("String(__paint.textControlState(__paint.stateOf(paintTest.nodes[23])).horizontalPaintOffset)");
    };
    // A precondition: if the text fitted, the offset would be 0 from the start and the widening
    // below would change nothing.
    ASSERT_NE(offset(), "0");
    const auto opacityFrame = [&](double opacity) {
        paint.eval("__paint.notePaintStylePatch({ effectChanges: [[__paint.ownedEffectNode(__paint.stateOf("
                   "paintTest.nodes[3])), " + std::to_string(opacity) + "]], retainPaint: true })");
        (void)paint.dom->buildDisplayList();
    };
    // This frame is not measured. The baseline is read after it, so the next frame is compared
    // with a state an opacity patch has already been through.
    opacityFrame(0.45);
    json before = paint.counters();
    opacityFrame(0.4);
    json after = paint.counters();
    EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), 1);
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
    // The layout now gives the field room for all of its text.
    paint.eval("const b = paintTest.boxes.get(__paint.stateOf(paintTest.nodes[23])); b.width = 390; b.contentWidth = 390;"
               "__paint.prepareTextControlGeometry(true)");
    // The widened box was prepared outside any paint, so the control's record says 0 while the
    // painted items still stand at the old offset. The next frame has to notice that gap.
    EXPECT_EQ(offset(), "0");
    before = after;
    opacityFrame(0.35);
    after = paint.counters();
    // The node-only counter must not move although the patch holds an opacity change alone,
    // exactly as in the frame before the widening.
    EXPECT_EQ(after["nodeOnlyPaintCount"], before["nodeOnlyPaintCount"]);
    // Item writes are the proof that the field was painted again and that the frame did not merely
    // decline the fast path.
    EXPECT_GT(after["displayItemRecordWrites"].get<int>(), before["displayItemRecordWrites"].get<int>());
    const json text = paint.evalJson(R"js(
      const state = __paint.stateOf(paintTest.nodes[23]);
      return __paint.displayItems().filter((i) => i.element === state && i.kind === 'text').map((i) => i.bounds.x);)js");
    ASSERT_EQ(text.size(), 1u);
    // The field's box starts at x 10, so text at x 10 means an offset of 0 on the painted item and
    // not merely in the control's record.
    EXPECT_DOUBLE_EQ(text[0].get<double>(), 10.0) << "the text shows from the field's start";
    // Once painted at that offset, the animation is back on node records.
    before = after;
    // One repaint is enough to bring the items and the record back together; otherwise the
    // animation would go on repainting in every frame.
    opacityFrame(0.3);
    after = paint.counters();
    EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), 1);
}

// A moving space that holds a text or range control repaints: control paint snaps to the device
// pixels its transform lands on. A moving space without one stays on its transform record.
TEST(RetainedPaint, AMovingSpaceWithAControlRepaints) {
    // The empty string is the case without a control. It runs through the same script and shows
    // that the refusal comes from the control and not from the transform patch.
    for (const char* control : {"text", "range", ""}) {
        SCOPED_TRACE(control);
        SyntheticPaint paint(10, "{ transform: 'translate(5px, 0px)' }", true);
        // The control is a child of the moving element 3, so it is painted in the space that
        // moves. Its type is spliced into the script as a string, and the empty type adds no
        // element.
        paint.eval(std::string(R"js(
          const page = syntheticPage(10, { transform: 'translate(5px, 0px)' });
          const type = ')js") + control + R"js(';
          if (type !== '') {
            page.elements.push({ k: 13, tag: 'input', parent: 3, attributes: { type, value: 'w' }, box: box(2, 2, 14, 14),
              values: values({ 'font-size': '10px', 'line-height': '12px', display: 'inline-block' }) });
          }
          paintTest.load(page, { width: 400, height: 300 });
        )js");
        (void)paint.dom->buildDisplayList();
        const json before = paint.counters();
        // The layout's values carry the new transform, as the patch does.
        paint.eval("const s = __paint.stateOf(paintTest.nodes[3]);"
                   "paintTest.values.set(s, Object.assign({}, paintTest.values.get(s), { transform: 'translate(12.5px, 3px)' }));"
                   "__paint.notePaintStylePatch({ transformChanges: [[s, { a: 1, b: 0, c: 0, d: 1, e: 12.5, f: 3 }]],"
                   " retainPaint: true })");
        const DisplayList& list = paint.dom->buildDisplayList();
        const json after = paint.counters();
        ASSERT_FALSE(list.transformNodes.empty());
        // Holds in all three cases: the transform record carries the move whether or not the items
        // were painted again.
        EXPECT_DOUBLE_EQ(list.transformNodes[0].local.e, 12.5);
        const bool moved = std::string(control).empty();
        // The new offset of 12.5 ends in half a pixel, so an edge that lay on the device grid at
        // offset 5 no longer does. A control's snapped items would be wrong if the node alone
        // moved them.
        EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), moved ? 1 : 0);
        if (moved) EXPECT_EQ(after["displayItemRecordWrites"], before["displayItemRecordWrites"]);
        else EXPECT_GT(after["displayItemRecordWrites"].get<int>(), before["displayItemRecordWrites"].get<int>());
    }
}

// A frame that moves one element and recolours another repaints only the recoloured one: the
// moved element keeps its items and its transform space carries the move.
TEST(RetainedPaint, AMoveAndAColourChangeInOneFrameRepaintOnlyTheColour) {
    SyntheticPaint paint(50, "{ transform: 'translate(5px, 0px)' }");
    (void)paint.dom->buildDisplayList();
    const json before = paint.counters();
    // The lists divide the work: both elements are named as touched, `paintChangedElements` holds
    // the one whose own paint differs, and `propertyOnlyElements` holds the one its transform
    // matrix can carry. Both computed values are changed too, so the frame agrees with a later
    // rebuild.
    paint.eval(R"js(
      const moved = __paint.stateOf(paintTest.nodes[3]);
      const coloured = __paint.stateOf(paintTest.nodes[10]);
      paintTest.values.get(moved).transform = 'translate(12px, 3px)';
      paintTest.values.get(coloured)['background-color'] = 'rgb(255, 0, 0)';
      __paint.notePaintStylePatch({ repaintElements: [moved, coloured], paintChangedElements: [coloured],
        propertyOnlyElements: [moved], transformChanged: true,
        transformChanges: [[moved, { a: 1, b: 0, c: 0, d: 1, e: 12, f: 3 }]], allDeltasInMovingSet: false, retainPaint: true });
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    ASSERT_EQ(list.transformNodes.size(), 1u);
    EXPECT_DOUBLE_EQ(list.transformNodes[0].local.e, 12);
    EXPECT_DOUBLE_EQ(list.transformNodes[0].local.f, 3);
    // The moved element has a transform and paints after the in-flow boxes, so positions no longer
    // follow element numbers; the item is looked up by its element.
    const std::size_t at = std::stoul(paint.eval("__paint.displayItems().findIndex((item) => item.element === coloured)"));
    EXPECT_DOUBLE_EQ(list.items[at].primaryColor.r, 1);
    const json after = paint.counters();
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
    // The frame counts as one retained patch: the repaint of one element and the move of the other
    // are settled together.
    EXPECT_EQ(after["retainedPaintPatchCount"].get<int>() - before["retainedPaintPatchCount"].get<int>(), 1);
    EXPECT_EQ(after["displayItemRecordWrites"].get<int>() - before["displayItemRecordWrites"].get<int>(), 1)
        << "the recoloured element's item alone";
    // The moved box covers x 12 to 30 and overlaps the next box, which starts at 20. At x 27 the
    // answer is element 3 because its transform makes it paint above the in-flow boxes.
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(27, 10).element)"), "3");
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(10, 10).element)"), "2");
    // A move that changes which elements own a space refuses and rebuilds.
    paint.eval(R"js(
      const other = __paint.stateOf(paintTest.nodes[20]);
      paintTest.values.get(other).transform = 'translate(1px, 0px)';
      __paint.notePaintStylePatch({ repaintElements: [other], propertyOnlyElements: [other], transformChanged: true,
        allDeltasInMovingSet: false, retainPaint: true });
    )js");
    (void)paint.dom->buildDisplayList();
    // Element 20 had no transform before, so it gains a space that the node table does not hold.
    // The difference is taken from before the first patch, so it also shows that the first one
    // built nothing.
    EXPECT_EQ(paint.counters()["paintListBuildCount"].get<int>() - before["paintListBuildCount"].get<int>(), 1);
}

// A moving element that forms an overflow clip keeps its items while the clip still shows part of
// the screen; a move that takes the clip fully out of view repaints (its content is culled), and a
// move back repaints again (the content returns), each without any other item written.
TEST(RetainedPaint, AMovingClipOutOfViewCullsItsContentAndBringsItBack) {
    SyntheticPaint paint(10, "{ transform: 'translate(5px, 0px)', 'overflow-x': 'hidden', 'overflow-y': 'hidden' }");
    // Element 13 is a small child inside the clipping, moving element 3. It is the content that is
    // culled and brought back, and its item count is what the test watches.
    paint.eval(R"js(
      const page = syntheticPage(10, { transform: 'translate(5px, 0px)', 'overflow-x': 'hidden', 'overflow-y': 'hidden' });
      page.elements.push({ k: 13, tag: 'div', parent: 3, box: box(2, 2, 10, 10),
        values: values({ 'background-color': 'rgb(200, 0, 0)' }) });
      paintTest.load(page, { width: 400, height: 300 });
    )js");
    (void)paint.dom->buildDisplayList();
    // Counts the child's items: 1 while it is painted and 0 while it is culled.
    const auto childItems = [&] {
        return std::stoi(paint.eval(
            "__paint.displayItems().filter((i) => i.element === __paint.stateOf(paintTest.nodes[13])).length"));
    };
    // Reads the clip as the element's subtree record holds it, on the screen and cut to the
    // viewport. A move carried by the node alone has to keep this up to date too, as later frames
    // decide from it.
    const auto visibleClip = [&] {
        return paint.evalJson("return __paint.paintSubtreeOf(__paint.stateOf(paintTest.nodes[3])).geometry.visibleClip;");
    };
    ASSERT_EQ(childItems(), 1);
    EXPECT_DOUBLE_EQ(visibleClip()["x"].get<double>(), 5);
    struct Move {
        double e;
        bool nodeOnly;
        int childItems;
        double visibleX, visibleWidth;
    };
    // The clipper is the padding box 0..18 of element 3, moved by e on the 400-wide viewport.
    const Move moves[] = {
        {390, true, 1, 390, 10},   // partly visible: the node record carries it
        {1000, false, 0, 0, 0},    // fully out of view: repainted, the child culled
        {1200, false, 0, 0, 0},    // still out of view: a clipped-out geometry refuses the node-only path
        {20, false, 1, 20, 18},    // back in view: repainted, the child returns
        {30, true, 1, 30, 18},     // an ordinary move
    };
    // The rows run in order in one realm and depend on each other: the row for 1200 starts from a
    // clip already out of view, and the row for 20 brings it back. Reordering them would test
    // other transitions.
    for (const Move& move : moves) {
        SCOPED_TRACE(move.e);
        const json before = paint.counters();
        paint.eval("{ const s = __paint.stateOf(paintTest.nodes[3]);"
                   "paintTest.values.get(s).transform = 'translate(" + std::to_string(move.e) + "px, 0px)';"
                   "__paint.notePaintStylePatch({ transformChanges: [[s, { a: 1, b: 0, c: 0, d: 1, e: " +
                   std::to_string(move.e) + ", f: 0 }]], retainPaint: true }); }");
        const DisplayList& list = paint.dom->buildDisplayList();
        const json after = paint.counters();
        ASSERT_EQ(list.transformNodes.size(), 1u);
        // The transform record carries the new offset even when the content is culled, so the
        // space is right when the content returns.
        EXPECT_DOUBLE_EQ(list.transformNodes[0].local.e, move.e);
        // The row at 390 leaves 400 - 390 = 10 px of the clip on the screen, which is enough to
        // keep the items. At 1000 nothing is left, so a paint is needed to drop the child.
        EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), move.nodeOnly ? 1 : 0);
        if (move.nodeOnly) {
            EXPECT_EQ(after["displayItemRecordWrites"], before["displayItemRecordWrites"]);
        }
        EXPECT_EQ(childItems(), move.childItems);
        const json visible = visibleClip();
        EXPECT_DOUBLE_EQ(visible["width"].get<double>(), move.visibleWidth);
        // An empty clip has no meaningful position, so x is compared only where some width is
        // left.
        if (move.visibleWidth > 0) {
            EXPECT_DOUBLE_EQ(visible["x"].get<double>(), move.visibleX);
        }
    }
}

// A move keeps to the transform records while no shown bar is affected: one far from a bar does,
// one onto a bar or off a bar repaints (the bar's colour depends on what it covers), and so does
// any move while the viewport's bar is shown.
TEST(RetainedPaint, AMoveNearAShownBarRepaintsAndOneFarFromItDoesNot) {
    SyntheticPaint paint(1, "{ 'overflow-y': 'auto', 'background-color': 'rgb(0, 0, 0)' }");
    // The moving box, element 4, is a sibling of the scroller and starts at x 200. Its
    // identity-like translation gives it a transform node from the first build on, so later moves
    // only change that node.
    paint.eval(R"js(
      const page = syntheticPage(1, { 'overflow-y': 'auto', 'background-color': 'rgb(0, 0, 0)' });
      page.elements.push({ k: 4, tag: 'div', parent: 2, box: box(200, 0, 18, 18),
        values: values({ transform: 'translate(0px, 0px)', 'background-color': 'rgb(0, 90, 0)' }) });
      paintTest.load(page, { width: 400, height: 300 });
      Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])), { width: 100, height: 200, clientWidth: 100,
        clientHeight: 200, scrollWidth: 100, scrollHeight: 1000, scrollTop: 0 });
      globalThis.viewportFade = 0;
      __paint.installScrollbarSource({ opacityAt: (owner) => (owner === null ? viewportFade : 1), viewport: () => null });
      __paint.markPaintDirty();
    )js");
    (void)paint.dom->buildDisplayList();
    // One bar at the start, the scroller's. The viewport source answers null and its opacity is 0,
    // so nothing is shown for the viewport.
    ASSERT_EQ(paint.eval("__paint.scrollbarBars().length"), "1");
    struct Move {
        double e;
        double viewportFade;
        bool nodeOnly;
    };
    // The bar lies at x 94..98 of the scroller; the moving box at x 200..218 before its move.
    const Move moves[] = {
        {10, 0, true},     // far from the bar
        {-105, 0, false},  // onto the bar
        {20, 0, false},    // off the bar
        {30, 0, true},     // far again
        {40, 1, false},    // the viewport's bar is shown
    };
    // Each move starts where the last one ended. The move to -105 puts the box at x 95 to 113,
    // over the bar at 94 to 98. The next move is refused because of where the box comes from, not
    // where it goes.
    for (const Move& move : moves) {
        SCOPED_TRACE(move.e);
        const json before = paint.counters();
        // The viewport fade is set in the same script as the patch, so the frame that handles the
        // move is the first to see it.
        paint.eval("{ viewportFade = " + std::to_string(move.viewportFade) + "; const s = __paint.stateOf(paintTest.nodes[4]);"
                   "paintTest.values.get(s).transform = 'translate(" + std::to_string(move.e) + "px, 0px)';"
                   "__paint.notePaintStylePatch({ transformChanges: [[s, { a: 1, b: 0, c: 0, d: 1, e: " +
                   std::to_string(move.e) + ", f: 0 }]], retainPaint: true }); }");
        const DisplayList& list = paint.dom->buildDisplayList();
        const json after = paint.counters();
        ASSERT_FALSE(list.transformNodes.empty());
        // The box ends up in the right place in every row; the rows differ in whether items had to
        // be painted again.
        EXPECT_DOUBLE_EQ(list.transformNodes[0].local.e, move.e);
        EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), move.nodeOnly ? 1 : 0);
        if (move.nodeOnly) EXPECT_EQ(after["displayItemRecordWrites"], before["displayItemRecordWrites"]);
        else EXPECT_GT(after["displayItemRecordWrites"].get<int>(), before["displayItemRecordWrites"].get<int>());
    }
}

// An opacity animation under a shown bar keeps to the effect record, and the bar takes the colour
// of what now shows under it: light over the scroller's black at 0.9, dark once it fades to 0.2.
TEST(RetainedPaint, AnOpacityChangeUnderABarChoosesTheBarColourAgain) {
    SyntheticPaint paint(1, "{ 'overflow-y': 'auto', 'background-color': 'rgb(0, 0, 0)', opacity: '0.9' }");
    // The bar's colour is chosen from what lies under it, so the scroller's opacity matters: the
    // more it fades, the more of the white page behind it shows through.
    paint.eval(R"js(
      Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])), { width: 100, height: 200, clientWidth: 100,
        clientHeight: 200, scrollWidth: 100, scrollHeight: 1000, scrollTop: 0 });
      __paint.installScrollbarSource({ opacityAt: (owner) => (owner === null ? 0 : 1), viewport: () => null });
      __paint.markPaintDirty();
    )js");
    (void)paint.dom->buildDisplayList();
    // Reads the red component of the bar's colour, which is 1 for the light bar and 0 for the dark
    // one.
    const auto barRed = [&] { return paint.eval("String(__paint.scrollbarBars()[0].primaryColor[0])"); };
    ASSERT_EQ(barRed(), "1") << "light over black";
    const struct {
        double opacity;
        const char* red;
    } frames[] = {{0.8, "1"}, {0.2, "0"}, {0.85, "1"}};
    // Black at opacity 0.8 over white leaves a dark backdrop of about 0.2, so the bar is light. At
    // 0.2 the backdrop is about 0.8 and the bar turns dark. The last frame goes back to 0.85 to
    // show that the choice works in both directions.
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.opacity);
        const json before = paint.counters();
        paint.eval("__paint.notePaintStylePatch({ effectChanges: [[__paint.ownedEffectNode(__paint.stateOf("
                   "paintTest.nodes[3])), " + std::to_string(frame.opacity) + "]], retainPaint: true })");
        const DisplayList& list = paint.dom->buildDisplayList();
        const json after = paint.counters();
        EXPECT_EQ(after["nodeOnlyPaintCount"].get<int>() - before["nodeOnlyPaintCount"].get<int>(), 1);
        // The bar's colour changes without a whole item record, so the frame stays on the
        // node-only path even when the bar flips.
        EXPECT_EQ(after["displayItemRecordWrites"], before["displayItemRecordWrites"]);
        EXPECT_EQ(barRed(), frame.red);
        const std::size_t bar = std::stoul(paint.eval("__paint.displayItems().indexOf(__paint.scrollbarBars()[0])"));
        // `barRed` looks at the script's item. This looks at the decoded one, so a colour chosen
        // in the script but not written to the wire would fail here.
        EXPECT_DOUBLE_EQ(list.items[bar].primaryColor.r, std::stod(frame.red)) << "the written bar";
    }
}

// Every kind of record the paint side writes passes the decoder's checks and decodes back.
// A frame that moves and repaints a scroller with a shown bar repaints it in place: the bar is
// painted again with its scroller. A shown bar that no repainted subtree paints again (another
// scroller's, one over moved content inside its scroller, or the viewport's) turns the frame into a
// rebuild, since it would keep the colour of what it covered before the move.
TEST(RetainedPaint, AMovedScrollerRepaintsItsOwnBarInPlace) {
    SyntheticPaint paint(0, "{}");
    // Elements 3 and 4 are scrollers side by side, and element 5 is tall content inside the first.
    // The source looks each owner up in `shown`, so a frame can turn any combination of bars on by
    // changing that array.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      const scroller = (k, x) => ({ k, tag: 'div', parent: 2, box: box(x, 0, 100, 200),
        values: values({ 'overflow-y': 'auto', 'background-color': 'rgb(0, 0, 0)', transform: 'translate(0px, 0px)' }) });
      page.elements.push(scroller(3, 0), scroller(4, 200));
      page.elements.push({ k: 5, tag: 'div', parent: 3, box: box(0, 0, 100, 1000),
        values: values({ transform: 'translate(0px, 0px)' }) });
      paintTest.load(page, { width: 400, height: 300 });
      for (const k of [3, 4]) {
        Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[k])), { clientWidth: 100, clientHeight: 200,
          scrollWidth: 100, scrollHeight: 1000, scrollTop: 0 });
      }
      globalThis.viewportFade = 0;
      globalThis.shown = [];
      __paint.installScrollbarSource({
        opacityAt: (owner) => (owner === null ? viewportFade : shown.includes(paintTest.kOf.get(owner)) ? 1 : 0),
        viewport: () => null });
    )js");
    struct Frame {
        const char* shown;  // scrollers whose bars show
        const char* moved;  // elements moved and repainted
        double viewportFade;
        bool retained;
    };
    const Frame frames[] = {
        {"[3]", "[3]", 0, true},         // the scroller paints its own bar again
        {"[3]", "[5]", 0, false},        // moved content inside the scroller: its bar is not painted again
        {"[3, 4]", "[3]", 0, false},     // another scroller's bar
        {"[3, 4]", "[3, 4]", 0, true},   // both scrollers, both bars
        {"[3]", "[3]", 1, false},        // the viewport's bar is shown
    };
    // The offset grows by 7 with each row, giving 7, 14, 21, 28 and 35, so every frame is a real
    // move and not a patch to the value already in place.
    double e = 0;
    for (const Frame& frame : frames) {
        SCOPED_TRACE(std::string(frame.shown) + " " + frame.moved + " " + std::to_string(frame.viewportFade));
        // A full build with the new `shown` list comes first, so that the bars are already painted
        // when the measured frame begins. Otherwise their first appearance would be counted with
        // the move.
        paint.eval(std::string("shown = ") + frame.shown + "; __paint.markPaintDirty();");
        (void)paint.dom->buildDisplayList();
        e += 7;
        const json before = paint.counters();
        // The values object is replaced by a copy with the new transform, while the viewport's
        // opacity changes in the same script. In the last row the viewport source still returns
        // null, so no bar is drawn for it, but its nonzero opacity is enough to refuse the
        // retained path.
        paint.eval("{ viewportFade = " + std::to_string(frame.viewportFade) + "; const moved = " + frame.moved +
                   ".map((k) => __paint.stateOf(paintTest.nodes[k])); const e = " + std::to_string(e) + ";"
                   "for (const s of moved) paintTest.values.set(s, Object.assign({}, paintTest.values.get(s),"
                   " { transform: 'translate(' + e + 'px, 0px)' }));"
                   "__paint.notePaintStylePatch({ repaintElements: moved, paintChangedElements: moved, transformChanged: true,"
                   " transformChanges: moved.map((s) => [s, { a: 1, b: 0, c: 0, d: 1, e, f: 0 }]),"
                   " allDeltasInMovingSet: false, retainPaint: true }); }");
        const DisplayList& list = paint.dom->buildDisplayList();
        const json after = paint.counters();
        EXPECT_EQ(after["paintListBuildCount"].get<int>() - before["paintListBuildCount"].get<int>(), frame.retained ? 0 : 1);
        // The two counters exclude each other: a row either patches in place or builds.
        EXPECT_EQ(after["retainedPaintPatchCount"].get<int>() - before["retainedPaintPatchCount"].get<int>(),
                  frame.retained ? 1 : 0);
        // The element's transform node is found through its painted item and translated to the
        // number used on the wire. Numbers start at 1, hence the bounds checks below before `node
        // - 1` is used as an index.
        const std::size_t node = std::stoul(paint.eval(
            "__paint.transformIds()[__paint.displayItems().find((i) => i.element === "
            "__paint.stateOf(paintTest.nodes[3])).transformNode]"));
        ASSERT_GE(node, 1u);
        ASSERT_LE(node, list.transformNodes.size());
        // The row is tested by its text: element 3 moves in every row that names a 3, which leaves
        // out the row that moves element 5 alone.
        if (std::string(frame.moved).find('3') != std::string::npos) {
            EXPECT_DOUBLE_EQ(list.transformNodes[node - 1].local.e, e);
        }
        // One bar per shown scroller, every one in the list and light over the black scrollers (a
        // scroller that scrolls in its own space keeps its bar painted while hidden, at opacity 0).
        const json bars =
            paint.evalJson("return __paint.scrollbarBars().filter((item) => item.opacity > 0)"
                           ".map((item) => [__paint.displayItems().indexOf(item), item.primaryColor[0]]);");
        // The length of the text gives the number of shown scrollers: "[3]" has three characters
        // and means one bar, and "[3, 4]" means two.
        ASSERT_EQ(bars.size(), std::string(frame.shown).size() == 3 ? 1u : 2u) << bars.dump();
        for (const json& bar : bars) {
            ASSERT_GE(bar[0].get<int>(), 0);
            EXPECT_EQ(bar[1], 1);
            EXPECT_DOUBLE_EQ(list.items[bar[0].get<std::size_t>()].primaryColor.r, 1);
        }
    }
}

// One page puts a different paint feature on each box, so that a single decode covers many kinds
// of record. The checks then read the decoded structures and not the script's objects.
TEST(DisplayListWire, FiltersMasksBackdropsGradientsShadowsAndTextDecode) {
    SyntheticPaint paint(6, "{ filter: 'blur(2px) drop-shadow(1px 2px 3px rgb(255, 0, 0)) grayscale(50%)' }");
    // The own values are merged into the loaded ones, so boxes keep their background and position.
    // Border widths and text runs live on the layout boxes and are set there, since paint takes
    // them from layout and not from the style.
    paint.eval(R"js(
      const set = (k, own) => Object.assign(paintTest.values.get(__paint.stateOf(paintTest.nodes[k])), own);
      set(4, { 'backdrop-filter': 'blur(6px)', opacity: '0.8' });
      set(5, { 'clip-path': 'polygon(evenodd, 0 0, 100% 0, 50% 100%)', 'box-shadow': 'rgb(0, 0, 0) 2px 3px 4px 1px, rgb(9, 9, 9) 0px 0px 5px 0px inset' });
      set(6, { 'background-image': 'linear-gradient(90deg, rgb(255, 0, 0), rgb(0, 0, 255) 40%), radial-gradient(rgb(0, 255, 0), rgb(0, 0, 0))',
        'border-top-color': 'rgb(255, 0, 0)', 'border-left-color': 'rgb(0, 0, 255)', 'border-radius': '4px',
        'mask-image': 'linear-gradient(rgba(0, 0, 0, 1), rgba(0, 0, 0, 0) 50%), none', 'mask-size': '10px 8px, auto',
        'mask-repeat': 'no-repeat, repeat', 'mask-position-x': '100%', 'mask-position-y': '0%', 'mask-composite': 'add, intersect' });
      set(7, { color: 'rgb(20, 30, 40)', 'text-shadow': 'rgb(0, 0, 0) 1px 1px 2px', 'text-decoration-line': 'underline',
        'font-family': 'serif', 'font-weight': '700', 'font-style': 'italic', 'overflow-x': 'hidden', 'overflow-y': 'hidden',
        'border-top-left-radius': '6px' });
      set(8, { transform: 'rotate(10deg)', opacity: '0.5' });
      const b6 = paintTest.boxes.get(__paint.stateOf(paintTest.nodes[6]));
      b6.borderTopWidth = 2; b6.borderLeftWidth = 3;
      paintTest.boxes.get(__paint.stateOf(paintTest.nodes[7])).textRuns = [{ x: 62, y: 2, width: 14, height: 12, text: 'Hi' }];
      __paint.markPaintDirty();
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    // Reading a missing kind through `operator[]` gives 0, so a kind that was not painted fails
    // its check with a clear count.
    std::map<DisplayItemKind, int> kinds;
    for (const DisplayItem& item : list.items) ++kinds[item.kind];
    EXPECT_EQ(kinds[DisplayItemKind::BackdropFilter], 1);
    // The outer shadow and the inset one make an item each.
    EXPECT_EQ(kinds[DisplayItemKind::BoxShadow], 2);
    EXPECT_EQ(kinds[DisplayItemKind::LinearGradient], 1);
    EXPECT_EQ(kinds[DisplayItemKind::RadialGradient], 1);
    EXPECT_EQ(kinds[DisplayItemKind::Border], 1);
    // The run 'Hi' and its shadow are both text items; a flag tells them apart further down.
    EXPECT_EQ(kinds[DisplayItemKind::Text], 2);
    // Nodes come in element order: the filter on 3, the backdrop with opacity on 4, the polygon
    // clip on 5, the mask on 6 and the plain opacity on 8. It is an ASSERT because the lines below
    // read the table by index.
    ASSERT_EQ(list.effectNodes.size(), 5u);
    const EffectNode& filtered = list.effectNodes[0];
    ASSERT_TRUE(filtered.filter.has_value());
    ASSERT_EQ(filtered.filter->operations.size(), 3u);
    // The operations keep the order in which the filter lists them: the blur is kind 1, the drop
    // shadow kind 2, and grayscale becomes a colour matrix of kind 0.
    EXPECT_EQ(filtered.filter->operations[0].kind, 1);
    EXPECT_DOUBLE_EQ(filtered.filter->operations[0].radius, 2);
    EXPECT_EQ(filtered.filter->operations[1].kind, 2);
    EXPECT_DOUBLE_EQ(filtered.filter->operations[1].offsetY, 2);
    EXPECT_DOUBLE_EQ(filtered.filter->operations[1].color[0], 1);
    EXPECT_EQ(filtered.filter->operations[2].kind, 0);
    // Grayscale at 50% is halfway between the identity and the luminance matrix. The red-to-red
    // entry is 0.5 * 1 + 0.5 * 0.2126 = 0.6063.
    EXPECT_NEAR(filtered.filter->operations[2].matrix[0], 0.5 + 0.5 * 0.2126, 1e-12);
    // The backdrop blur and the element's opacity share one effect node, which is why element 4
    // does not add two.
    EXPECT_EQ(list.effectNodes[1].backdropKind, 1);
    EXPECT_DOUBLE_EQ(list.effectNodes[1].backdropBlur, 6);
    EXPECT_DOUBLE_EQ(list.effectNodes[1].opacity, 0.8);
    ASSERT_TRUE(list.effectNodes[2].mask.has_value());
    EXPECT_TRUE(list.effectNodes[2].mask->evenodd);
    EXPECT_EQ(list.effectNodes[2].mask->polygon.size(), 3u);
    ASSERT_TRUE(list.effectNodes[3].mask.has_value());
    ASSERT_EQ(list.effectNodes[3].mask->layers.size(), 2u);
    // Layers keep the order of the style's lists, so the gradient is layer 0 and the `none` entry
    // still takes a place as layer 1.
    const MaskLayer& gradientLayer = list.effectNodes[3].mask->layers[0];
    EXPECT_EQ(gradientLayer.alphas, (std::array<double, 4>{1, 0, 0, 0}));
    // Two stops are padded to four: the gradient ends at 0.5, and the last alpha of 0 is repeated
    // at position 1.
    EXPECT_EQ(gradientLayer.stops, (std::array<double, 4>{0, 0.5, 1, 1}));
    // Element 6 starts at x 60 and is 18 px wide. A position of 100% puts the 10 px tile against
    // the right edge, at 60 + 18 - 10 = 68.
    EXPECT_EQ(gradientLayer.tile, (CssRect{60 + 18 - 10, 0, 10, 8}));
    EXPECT_EQ(gradientLayer.repeat, 0);
    EXPECT_EQ(list.effectNodes[3].mask->layers[1].composite, 2);
    // The second layer's `repeat` becomes 3, against 0 for the first layer's `no-repeat`.
    EXPECT_EQ(list.effectNodes[3].mask->layers[1].repeat, 3);
    EXPECT_EQ(list.transformNodes.size(), 1u);
    EXPECT_EQ(list.clipNodes.size(), 1u) << "the rounded scroller's clip";
    for (const DisplayItem& item : list.items) {
        // The shadow of the same run is a text item as well, with a colour and place of its own,
        // so the flag is used to leave it out.
        if (item.kind == DisplayItemKind::Text && (item.flags & kDisplayItemFlagTextShadow) == 0) {
            EXPECT_EQ(item.text, "Hi");
            EXPECT_EQ(item.textStyle.fontWeight, 700);
            EXPECT_EQ(item.textStyle.fontStyle, 1);
            EXPECT_EQ(item.textStyle.fontFamily, "serif");
            // The text is cut by the rounded overflow clip of element 7. It is the first and sole
            // clip node, and numbering starts at 1.
            EXPECT_EQ(item.roundedClipNode, 1u);
        }
        if (item.kind == DisplayItemKind::Border) {
            // The top is red and the left blue, so the border cannot be described by one colour
            // and the flag says that each side has its own. The primary colour is the top's and
            // the quaternary the left's.
            EXPECT_EQ(item.flags, kDisplayItemFlagPerSideBorderColors);
            EXPECT_DOUBLE_EQ(item.primaryColor.r, 1);
            EXPECT_DOUBLE_EQ(item.quaternaryColor.b, 1);
        }
    }
}

// Controls painted from their own look: items as [kind, x, y, width, height, radius, r, g, b, flags, border].
TEST(ControlChrome, CheckablesRangesAndOutlines) {
    SyntheticPaint paint(0, "{}");
    // Loads a page with one element built from the four strings and returns that element's items.
    // The script is wrapped in a function so that its `page` does not clash from one call to the
    // next, and values are rounded to three decimals so that they can be compared as text.
    const auto itemsOf = [&](const std::string& tag, const std::string& attributes, const std::string& box,
                             const std::string& own) {
        paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: '" + tag +
                   "', parent: 2, attributes: " + attributes + ", box: box(" + box + "), values: values(" + own +
                   ") }); paintTest.load(page, { width: 400, height: 300 }); })()");
        return paint.evalJson(R"js(
          __paint.ensurePaintLists('display-list');
          const state = __paint.stateOf(paintTest.nodes[3]);
          const r = (v) => Math.round(v * 1000) / 1000;
          return __paint.displayItems().filter((i) => i.element === state).map((i) => [i.kind, r(i.bounds.x), r(i.bounds.y),
            r(i.bounds.width), r(i.bounds.height), r(i.radii[0]), Math.round(i.primaryColor[0] * 255),
            Math.round(i.primaryColor[1] * 255), Math.round(i.primaryColor[2] * 255), i.flags, i.borderWidths[0]]);)js");
    };
    // A checked box is a fill in the accent colour with a white item over it, whose flag of 512
    // marks it as the check mark.
    EXPECT_EQ(itemsOf("input", "{ type: 'checkbox', checked: '' }", "10, 10, 13, 13", "{}").dump(),
              R"([["solid",10,10,13,13,2,0,117,255,0,0],["solid",10,10,13,13,2,255,255,255,512,0]])");
    // Over a yellow accent a white mark would be hard to see, so the mark turns dark: 59 in every
    // channel. Item 1 is the mark, item 0 the fill.
    EXPECT_EQ(itemsOf("input", "{ type: 'checkbox', checked: '' }", "10, 10, 13, 13", "{ 'accent-color': 'rgb(255, 255, 0)' }")[1].dump(),
              R"(["solid",10,10,13,13,2,59,59,59,512,0])");
    // The dot is inset by a fifth of the 16 px size: 3.2 on each side leaves 9.6, with a radius of
    // 4.8. It comes after the white disc and the ring, so it lies on top.
    EXPECT_EQ(itemsOf("input", "{ type: 'radio', checked: '' }", "0, 0, 16, 16", "{}").dump(),
              R"([["solid",0,0,16,16,8,255,255,255,0,0],["border",0,0,16,16,8,0,117,255,0,1],["solid",3.2,3.2,9.6,9.6,4.8,0,117,255,0,0]])");
    // At 1.5 px there is no room for a border with an inside, so the box comes out as one solid
    // item in grey 118.
    EXPECT_EQ(itemsOf("input", "{ type: 'checkbox' }", "0, 0, 1.5, 1.5", "{}").dump(), R"([["solid",0,0,1.5,1.5,0,118,118,118,0,0]])");
    const json range = itemsOf("input", "{ type: 'range', value: '50' }", "10, 10, 116, 16", "{}");
    // The box is 116 px wide and the value is half the range; with a 16 px thumb the free way is
    // 100 and half of it is 50. The last item starts half a pixel inside the thumb's left edge of
    // 60, hence 60.5.
    EXPECT_EQ(range.back()[1], 60.5) << "thumb left at x + 50";
    // The fill runs from the track's start (x + 1) to thumb left + 4, one device pixel wider.
    EXPECT_EQ(range[3][1], 11) << range.dump();
    // From 11 to 60 + 4 = 64 is 53, and the extra device pixel makes 54.
    EXPECT_EQ(range[3][3], 54) << range.dump();
    const json doubled = itemsOf("div", "{}", "10, 10, 20, 20", "{ 'outline-style': 'double', 'outline-width': '3px', 'outline-color': 'rgb(0, 0, 0)' }");
    // A 3 px double outline is two lines of 1 px with 1 px between them. The outer one starts at
    // 10 - 3 = 7 and is 26 px wide, and the inner one starts at 9 and is 22 px wide.
    EXPECT_EQ(doubled.dump(), R"([["border",7,7,26,26,0,0,0,0,0,1],["border",9,9,22,22,0,0,0,0,0,1]])");
    const json single = itemsOf("div", "{}", "10, 10, 20, 20", "{ 'outline-style': 'double', 'outline-width': '2px', 'outline-color': 'rgb(0, 0, 0)' }");
    EXPECT_EQ(single.dump(), R"([["border",8,8,24,24,0,0,0,0,0,2]])");
    // The decoder takes the check-mark, ring and rounded track records.
    paint.eval("__paint.markPaintDirty()");
    (void)itemsOf("input", "{ type: 'range', value: '20' }", "10, 10, 116, 16", "{}");
    // `itemsOf` prepares the lists inside the script. The native flag is raised here so that the
    // build below does encode them and not return an earlier result.
    paint.control->displayListDirty = true;
    EXPECT_GT(paint.dom->buildDisplayList().clipNodes.size(), 0u);
}

// A text control paints its own text: the placeholder at 55% of its alpha, the typed value with a
// one-pixel caret after it, the selection in the focused accent, and bullets for a password.
TEST(TextControlPaint, PlaceholderTypedValueCaretSelectionAndMasking) {
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'input', parent: 2, "
               "attributes: { placeholder: 'hint' }, box: box(10, 10, 200, 20), values: values({ 'font-size': '10px', "
               "'line-height': '12px', color: 'rgb(0, 0, 255)' }) }); paintTest.load(page, { width: 400, height: 300 }); })()");
    // Each call brings the lists up to date and then reads the items of the control alone. Colours
    // are rounded because they reach the script as fractions.
    const auto items = [&] {
        return paint.evalJson(R"js(
          __paint.ensurePaintLists('display-list');
          const state = __paint.stateOf(paintTest.nodes[3]);
          const r = (v) => Math.round(v * 1000) / 1000;
          return __paint.displayItems().filter((i) => i.element === state).map((i) => [i.kind, i.text, r(i.bounds.x),
            r(i.bounds.y), r(i.bounds.width), r(i.bounds.height), i.primaryColor.map((c) => r(c))]);)js");
    };
    json placeholder = items();
    // An unfocused empty field paints its placeholder and no caret.
    ASSERT_EQ(placeholder.size(), 1u) << placeholder.dump();
    EXPECT_EQ(placeholder[0][1], "hint");
    // The box starts at y 10 and is 20 px high, and the line is 12 px high, so it starts at 10 +
    // (20 - 12) / 2 = 14.
    EXPECT_EQ(placeholder[0][3], 14) << "the line is centred in the content box";
    EXPECT_EQ(placeholder[0][6].dump(), "[0,0,1,0.55]");
    // Typing at the focused control goes through the same hook the input port calls.
    paint.eval("paintTest.nodes[3].focus(); __paint.dispatchTextCharacter(paintTest.nodes[3], [97], 1);"
               "__paint.dispatchTextCharacter(paintTest.nodes[3], [98], 2);");
    EXPECT_EQ(paint.eval("paintTest.nodes[3].value"), "ab");
    json typed = items();
    // The typed text and the caret. The placeholder is gone as soon as there is a value.
    ASSERT_EQ(typed.size(), 2u) << typed.dump();
    EXPECT_EQ(typed[0][1], "ab");
    EXPECT_EQ(typed[0][6].dump(), "[0,0,1,1]");
    // The expected place of the caret is worked out from the painted text and not from a constant,
    // so the test does not depend on the widths of a font.
    const double textRight = typed[0][2].get<double>() + typed[0][4].get<double>();
    EXPECT_EQ(typed[1][0], "solid");
    EXPECT_NEAR(typed[1][2].get<double>(), textRight, 1e-3) << "caret after the text";
    EXPECT_EQ(typed[1][4], 1);
    EXPECT_EQ(typed[1][5], 12);
    paint.eval("paintTest.nodes[3].select()");
    json selected = items();
    // With a selection there is no caret, so the two items are the highlight and the text. The
    // highlight comes first and lies under the letters.
    ASSERT_EQ(selected.size(), 2u) << selected.dump();
    EXPECT_EQ(selected[0][0], "solid");
    EXPECT_EQ(selected[0][6].dump(), "[0.976,0.486,0.239,0.35]");
    EXPECT_EQ(selected[1][1], "ab");
    paint.eval("paintTest.nodes[3].blur()");
    EXPECT_EQ(items()[0][6].dump(), "[0.494,0.475,0.455,0.25]") << "an unfocused control keeps its selection";
    paint.eval("paintTest.nodes[3].type = 'password'; paintTest.nodes[3].value = 'a\\u{1F600}b';");
    json masked = items();
    // The value holds three characters in four UTF-16 units, as the emoji takes two. Three bullets
    // show that masking counts characters and not units.
    EXPECT_EQ(masked[0][1], "\u2022\u2022\u2022") << masked.dump();
    // The display list carries the control's items through the decoder.
    paint.control->displayListDirty = true;
    EXPECT_GT(paint.dom->buildDisplayList().items.size(), 0u);
}

// A textarea paints one text item per visible line, scrolled so the caret's line shows, with the
// caret at the start of the last line after a trailing line break.
TEST(TextControlPaint, TextareaLinesScrollToTheCaret) {
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'textarea', parent: 2, "
               "box: box(0, 0, 100, 30), values: values({ 'font-size': '10px', 'line-height': '10px' }) });"
               "paintTest.load(page, { width: 400, height: 300 }); })()");
    // Setting the value puts the caret at the end, behind the last line break, which is on a
    // sixth, empty line.
    paint.eval("const t = paintTest.nodes[3]; t.focus(); t.value = 'one\\ntwo\\nthree\\nfour\\nfive\\n';");
    const json items = paint.evalJson(R"js(
      __paint.ensurePaintLists('display-list');
      const state = __paint.stateOf(paintTest.nodes[3]);
      return __paint.displayItems().filter((i) => i.element === state).map((i) => [i.kind, i.text, i.bounds.x, i.bounds.y,
        i.bounds.height]);)js");
    // Six lines of 10 px in a 30 px view: scrolled by 30, so the lines "four", "five" and the empty last one show.
    EXPECT_EQ(paint.eval("String(__paint.textControlState(__paint.stateOf(paintTest.nodes[3])).verticalOffset)"), "30");
    // Only the painted text is collected. The empty last line has no text to paint, so its place
    // is checked through the caret.
    std::vector<std::string> texts;
    for (const json& item : items)
        if (item[0] == "text")
            texts.push_back(item[1]);
    EXPECT_EQ(texts, (std::vector<std::string>{"four", "five"})) << items.dump();
    ASSERT_EQ(items.back()[0], "solid") << items.dump();
    // The caret stands at the start of its line: the sixth line begins at content y 50, which is
    // 20 after the scroll by 30.
    EXPECT_EQ(items.back()[2], 0);
    EXPECT_EQ(items.back()[3], 20) << "the caret on the empty last line";
}

// An input scrolls its text so the caret stays in the content box: past the right edge the caret
// takes the box's last device pixel; deleting back to an empty value scrolls back to the start.
TEST(TextControlPaint, InputScrollsToKeepTheCaretVisible) {
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'input', parent: 2, "
               "box: box(10, 10, 50, 20), values: values({ 'font-size': '10px', 'line-height': '12px' }) });"
               "paintTest.load(page, { width: 400, height: 300 }); })()");
    // Item 0 is the text and item 1 the caret while the field has a value; the checks below use
    // that order.
    const auto items = [&] {
        return paint.evalJson(R"js(
          __paint.ensurePaintLists('display-list');
          const state = __paint.stateOf(paintTest.nodes[3]);
          return __paint.displayItems().filter((i) => i.element === state).map((i) => [i.kind, i.bounds.x, i.bounds.width]);)js");
    };
    paint.eval("paintTest.nodes[3].focus()");
    // Types the letter w thirty times, more than 50 px can hold. The last argument goes up with
    // each character.
    for (int i = 0; i < 30; ++i)
        paint.eval("__paint.dispatchTextCharacter(paintTest.nodes[3], [119], " + std::to_string(i + 1) + ")");
    json scrolled = items();
    ASSERT_EQ(scrolled.size(), 2u) << scrolled.dump();
    // The box runs from x 10 to 60, so its last pixel starts at 59. A caret at 60 would lie
    // outside and be clipped away.
    EXPECT_DOUBLE_EQ(scrolled[1][1].get<double>(), 59.0) << "the caret on the last device pixel: " << scrolled.dump();
    EXPECT_LT(scrolled[0][1].get<double>(), 10.0) << "the text starts left of the box";
    // The end of the text and the caret coincide, so the text was moved by just as much as the
    // caret needed.
    EXPECT_NEAR(scrolled[0][1].get<double>() + scrolled[0][2].get<double>(), 59.0, 1e-9);
    paint.eval("paintTest.nodes[3].setSelectionRange(0, 0)");
    EXPECT_DOUBLE_EQ(items()[1][1].get<double>(), 10.0) << "the caret at the start scrolls back";
    // The field is scrolled to its end again and painted that way before the value is cleared.
    // Otherwise the offset would already be 0 from the step before and the last check would prove
    // nothing.
    paint.eval("paintTest.nodes[3].setSelectionRange(30, 30); __paint.ensurePaintLists('display-list');"
               "paintTest.nodes[3].value = ''");
    json empty = items();
    // With no text left, the caret is the one item.
    ASSERT_EQ(empty.size(), 1u) << empty.dump();
    EXPECT_DOUBLE_EQ(empty[0][1].get<double>(), 10.0);
    // The stored offset is checked as well as the painted caret, since an old offset would show
    // again with the next text.
    EXPECT_EQ(paint.eval("String(__paint.textControlState(__paint.stateOf(paintTest.nodes[3])).horizontalPaintOffset)"), "0");
}

// When paint moves an input's text to keep the caret in view, the field scrolled: it gets its
// scroll event and then its scrollend, as Chromium fires them for a caret moving past a field's
// edge (expectations/caret-scroll.json, record-caret-scroll.mjs); moves inside the view fire none.
// The events of one task's moves are coalesced into one.
TEST(TextControlPaint, RevealingTheCaretFiresScrollEventsAsChromiumDoes) {
    // What Chromium did is kept per step by name, so each comparison below is with a recorded list
    // of events and not with one written by hand.
    const json recordedSteps =
        json::parse(readText(std::string(TOVARIN_PAINT_CASES_DIR) + "/expectations/caret-scroll.json"))["steps"];
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'input', parent: 2, "
               "box: box(10, 10, 50, 20), values: values({ 'font-size': '10px', 'line-height': '12px' }) });"
               "paintTest.load(page, { width: 400, height: 300 }); })()");
    // Each log entry tells the type, whether the field itself was the target, and whether the
    // event bubbles, so a wrong target or flag fails as plainly as a missing event.
    paint.eval(R"js(
      globalThis.scrollLog = [];
      const field = paintTest.nodes[3];
      for (const type of ['scroll', 'scrollend']) {
        field.addEventListener(type, (e) => scrollLog.push(type + ':' + (e.target === field) + ':' + e.bubbles));
      }
      field.focus();
    )js");
    // Painting comes first because the text moves while it is painted, and the events follow in
    // later frames. Eight frames leave time for the scroll and for the scrollend after it.
    // `splice(0)` empties the log, so each step starts with none.
    const auto settle = [&] {
        paint.eval("__paint.ensurePaintLists('display-list')");
        for (int i = 0; i < 8; ++i) (void)paint.realm->pumpFrame();
        return paint.evalJson("return scrollLog.splice(0);");
    };
    // Counts over the whole test, so the last argument of the dispatch keeps rising when typing
    // goes on after the caret moves.
    int typed = 0;
    const auto type = [&] {
        ++typed;
        paint.eval("__paint.dispatchTextCharacter(paintTest.nodes[3], [119], " + std::to_string(typed) + ")");
        return settle();
    };
    // Three letters still fit, so each one alone must give the recorded result for typing inside
    // the view.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(type(), recordedSteps["typingInside"]) << typed;
    // The letters between fill the field up. Their events are thrown away, but `settle` still runs
    // for each, so the thirtieth letter is measured with an empty log.
    for (int i = 3; i < 29; ++i) (void)type();
    EXPECT_EQ(type(), recordedSteps["typingPastTheEdge"]);
    // Confirms that the text did move, so the events above are those of a real scroll.
    EXPECT_NE(paint.eval("String(__paint.textControlState(__paint.stateOf(paintTest.nodes[3])).horizontalPaintOffset)"), "0");
    paint.eval("paintTest.nodes[3].setSelectionRange(0, 0)");
    EXPECT_EQ(settle(), recordedSteps["caretHome"]);
    paint.eval("paintTest.nodes[3].setSelectionRange(1, 1)");
    EXPECT_EQ(settle(), recordedSteps["caretInside"]);
    // Ten characters typed in one task move the text ten times: one scroll event.
    paint.eval("paintTest.nodes[3].setSelectionRange(29, 29)");
    (void)settle();
    // Each letter is painted, so the text moves ten times, but no frame is pumped until the loop
    // is over. The events are therefore still pending together when `settle` delivers them.
    for (int i = 0; i < 10; ++i) {
        ++typed;
        paint.eval("__paint.dispatchTextCharacter(paintTest.nodes[3], [119], " + std::to_string(typed) + ");"
                   "__paint.ensurePaintLists('display-list')");
    }
    // Ten moves must give the same log as a single letter typed past the edge.
    EXPECT_EQ(settle(), recordedSteps["typingPastTheEdge"]);
}

// A touch selection paints two handles over everything, in the accent colour and unclipped: a bar
// a line high on each end, a 12 px knob above the start and below the end; each records a grab
// region 44 px wide reaching 22 px beyond its knob. A handle whose bar falls outside a rounded clip
// is neither painted nor grabbable.
TEST(TextControlPaint, TouchSelectionHandlesPaintLastWithTheirGrabRegions) {
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'input', parent: 2, "
               "attributes: { value: 'abcdef' }, box: box(10, 10, 200, 20), values: values({ 'font-size': '10px', "
               "'line-height': '12px' }) }); page.elements.push({ k: 4, tag: 'div', parent: 2, box: box(0, 100, 50, 50), "
               "values: values({ 'background-color': 'rgb(0, 0, 0)' }) }); paintTest.load(page, { width: 400, height: 300 }); })()");
    paint.eval("const t = paintTest.nodes[3]; t.focus(); t.setSelectionRange(1, 3);");
    // The list keeps the rounded clip node, the effect node and whether the item's own clip is
    // practically unbounded, which is how the test sees that a handle is not cut by anything
    // around it.
    const auto handles = [&] {
        return paint.evalJson(R"js(
          __paint.ensurePaintLists('display-list');
          const r = (v) => Math.round(v * 1000) / 1000;
          return __paint.displayItems().filter((i) => i.selectionHandle).map((i) => [i.kind, r(i.bounds.x), r(i.bounds.y),
            r(i.bounds.width), r(i.bounds.height), i.radii[0], i.roundedClipNode, i.effectNode, i.clip.width > 1e8,
            i.primaryColor.map((c) => r(c))]);)js");
    };
    EXPECT_EQ(handles().dump(), "[]") << "a selection made without touch shows no handles";
    paint.eval("__paint.touchSelect(t)");
    const json items = handles();
    // Two items per handle: the bar and then the knob, first for the start and then for the end.
    ASSERT_EQ(items.size(), 4u) << items.dump();
    // The selection runs from 1 to 3, so the start handle stands after 'a' and the end handle
    // after 'abc'. The widths come from the control's own measuring, which keeps the test free of
    // font numbers.
    const double x0 = 10 + std::stod(paint.eval("__paint.inputTextWidth(t, 'a')"));
    const double x1 = 10 + std::stod(paint.eval("__paint.inputTextWidth(t, 'abc')"));
    const auto near = [](const json& v, double want) { return std::abs(v.get<double>() - want) < 1e-3; };
    // Line top 14 (centred in the 20 px content box), line height 12.
    EXPECT_TRUE(near(items[0][1], x0 - 1) && items[0][2] == 14 && items[0][3] == 2 && items[0][4] == 12) << items.dump();
    // The start knob ends where the line begins: 14 - 12 = 2. It is 12 px wide with a radius of 6
    // and centred on the bar, hence x0 - 6.
    EXPECT_TRUE(near(items[1][1], x0 - 6) && items[1][2] == 2 && items[1][3] == 12 && items[1][5] == 6) << items.dump();
    EXPECT_TRUE(near(items[2][1], x1 - 1) && items[2][2] == 14) << items.dump();
    // The end knob begins where the line ends, at 14 + 12 = 26.
    EXPECT_TRUE(near(items[3][1], x1 - 6) && items[3][2] == 26) << items.dump();
    // The tail of each entry must read: no rounded clip node, no effect node, an unbounded clip,
    // and the accent colour at full opacity.
    for (const json& item : items)
        EXPECT_EQ(item.dump().substr(item.dump().find(",0,0,true")), ",0,0,true,[0.976,0.486,0.239,1]]") << item.dump();
    const json painted = paint.evalJson("const h = __paint.selectionHandles(); return [h.start.grab, h.end.grab, h.end.knobY, h.end.caretY];");
    // The start knob spans y 2 to 14. Reaching 22 px above it gives a top of -20, and the region
    // ends with the knob at 14, so it is 34 px high.
    EXPECT_TRUE(near(painted[0]["x"], x0 - 22) && painted[0]["y"] == -20 && painted[0]["width"] == 44 && painted[0]["height"] == 34)
        << painted.dump();
    // The region of the end handle goes the other way: it starts with the knob at 26 and ends 22
    // px below it, at 60.
    EXPECT_TRUE(near(painted[1]["x"], x1 - 22) && painted[1]["y"] == 26 && painted[1]["height"] == 34) << painted.dump();
    // The middle of the end knob, halfway between 26 and 38.
    EXPECT_EQ(painted[2], 32);
    // The middle of the text line, 14 + 6, which lies on the text and not on the knob.
    EXPECT_EQ(painted[3], 20);
    // After everything else, the later div included.
    EXPECT_EQ(paint.eval("__paint.displayItems().slice(-4).every((i) => i.selectionHandle)"), "true");

    // A second realm with a clipper rounded by 40 px. The selection starts at x 0, where the line
    // spans y 4 to 16. At those heights the rounded edge begins 8 px or more from the left, so the
    // start bar is outside the clip while the end bar, twelve letters on, is inside.
    SyntheticPaint clipped(0, "{}", true);
    clipped.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'div', parent: 2, "
                 "box: box(0, 0, 100, 100), values: values({ 'overflow-x': 'hidden', 'overflow-y': 'hidden', "
                 "'border-top-left-radius': '40px', 'border-top-right-radius': '40px', 'border-bottom-left-radius': '40px', "
                 "'border-bottom-right-radius': '40px' }) }); page.elements.push({ k: 4, tag: 'input', parent: 3, "
                 "attributes: { value: 'abcdefghijklmnopqrstuvwxyz' }, box: box(0, 0, 200, 20), values: values({ "
                 "'font-size': '10px', 'line-height': '12px' }) }); paintTest.load(page, { width: 400, height: 300 }); })()");
    clipped.eval("const t = paintTest.nodes[4]; t.focus(); t.setSelectionRange(0, 12); __paint.touchSelect(t);"
                 "__paint.ensurePaintLists('display-list');");
    // The start is null, so there is nothing to grab, and the two remaining items are the bar and
    // knob of the end handle.
    EXPECT_EQ(clipped.eval("const h = __paint.selectionHandles(); [h.start === null, h.end !== null, "
                           "__paint.displayItems().filter((i) => i.selectionHandle).length].join()"),
              "true,true,2");
}

// Handles give way to document paint: when ordinary items and handles together pass the list's
// 4096 items the handles are dropped, and with them the grab regions.
TEST(TextControlPaint, HandlesAreDroppedBeforeDocumentPaint) {
    // With 4094 boxes two places are left in a list of 4096, too few for the four handle items,
    // while with 100 there is plenty of room. Handles go as a whole and not in part.
    for (const int ordinary : {100, 4094}) {
        SCOPED_TRACE(ordinary);
        SyntheticPaint paint(ordinary, "{}", true);
        const json result = paint.evalJson("const page = syntheticPage(" + std::to_string(ordinary) + ", {}); const k = " +
                                           std::to_string(ordinary + 3) + ";" + R"js(
          page.elements.push({ k, tag: 'input', parent: 2, attributes: { value: 'abcdef' }, box: box(10, 10, 200, 20),
            values: values({ 'font-size': '10px', 'line-height': '12px' }) });
          paintTest.load(page, { width: 400, height: 300 });
          const t = paintTest.nodes[k];
          t.focus(); t.setSelectionRange(1, 3); __paint.touchSelect(t);
          __paint.ensurePaintLists('display-list');
          const items = __paint.displayItems();
          return [items.length <= 4096, items.filter((i) => i.selectionHandle).length, __paint.selectionHandles() !== null,
            items.filter((i) => i.textControlLane === undefined && !i.selectionHandle && i.kind === 'solid').length];)js");
        EXPECT_EQ(result[0], true) << result.dump();
        EXPECT_EQ(result[1], ordinary == 100 ? 4 : 0) << result.dump();
        // `selectionHandles()` must be null when nothing was drawn, or a touch could grab a handle
        // nobody sees.
        EXPECT_EQ(result[2], ordinary == 100) << result.dump();
        // Counts the solid items that belong to neither the control nor the handles. All the boxes
        // are there in both cases, so it was the handles that gave way.
        EXPECT_EQ(result[3], ordinary) << "document paint keeps its items";
    }
}

// Under a scale(2) transform at raster scale 2 a device pixel is a quarter of a local unit: the
// caret is that wide, and snapping lands on the device grid seen through the transform.
TEST(TextControlPaint, ThePixelGridFollowsTheControlsTransform) {
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'input', parent: 2, "
               "attributes: { value: 'ab' }, box: box(10, 10, 200, 20), values: values({ 'font-size': '10px', "
               "'line-height': '12px', transform: 'scale(2)', 'transform-origin': '0px 0px' }) });"
               "paintTest.load(page, { width: 800, height: 600 }); })()");
    paint.eval("__paint.setRasterScale(2); const t = paintTest.nodes[3]; t.focus(); t.setSelectionRange(1, 1);");
    const json caret = paint.evalJson(R"js(
      __paint.ensurePaintLists('display-list');
      const state = __paint.stateOf(paintTest.nodes[3]);
      const items = __paint.displayItems().filter((i) => i.element === state && i.kind === 'solid');
      return items.map((i) => [i.bounds.width, i.transformNode]);)js");
    ASSERT_EQ(caret.size(), 1u) << caret.dump();
    // One device pixel is 1 / (2 * 2) = 0.25 local units, from the transform's scale and the
    // raster scale together.
    EXPECT_EQ(caret[0][0], 0.25);
    // The item sits in the transform's own space, which is why its width has to be given in local
    // units.
    EXPECT_NE(caret[0][1], 0);
}

// The geometry of a control edited since the last flush is refreshed before paint reads it: the
// queue holds only edited controls, and a full preparation reaches every laid-out one.
TEST(TextControlPaint, EditedControlsRefreshTheirGeometryBeforePaint) {
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); for (const k of [3, 4]) page.elements.push({ k, tag: 'input', "
               "parent: 2, box: box(10, 10 + 30 * (k - 3), 50, 20), values: values({ 'font-size': '10px', 'line-height': '12px' }) });"
               "paintTest.load(page, { width: 400, height: 300 }); })()");
    // Both fields hold text that is too long, with the caret at the start, and are painted once.
    // That leaves both at offset 0 with nothing waiting. `record` gives direct access to a
    // control's state.
    paint.eval("const [a, b] = [paintTest.nodes[3], paintTest.nodes[4]]; const record = (e) => __paint.textControlState(__paint.stateOf(e));"
               "a.value = b.value = 'w'.repeat(30); a.setSelectionRange(0, 0); b.setSelectionRange(0, 0); __paint.ensurePaintLists('display-list');");
    const auto offsets = [&] { return paint.eval("[record(a).horizontalPaintOffset > 0, record(b).horizontalPaintOffset > 0].join()"); };
    EXPECT_EQ(offsets(), "false,false");
    // The script edit queues `a`; `b` changes behind the queue's back.
    paint.eval("a.focus(); a.setSelectionRange(30, 30); const r = record(b); r.selectionStart = r.selectionEnd = 30; "
               "r.selectionRevision++; r.ensureCaretVisible = true;");
    // Without an argument the call works through the queue, so `a` scrolls and `b` stays as it is
    // although its record asks for the caret to be shown.
    paint.eval("__paint.prepareTextControlGeometry()");
    EXPECT_EQ(offsets(), "true,false");
    // With `true` it goes over all laid-out controls and picks up `b` as well.
    paint.eval("__paint.prepareTextControlGeometry(true)");
    EXPECT_EQ(offsets(), "true,true");
}

// While a caret is painted, a colour change elsewhere repaints in place: the caret keeps its grid
// and the list the decoration budget a build gives it, item for item.
TEST(TextControlPaint, APaintedCaretKeepsARetainedRepaintAsABuildMakesIt) {
    SyntheticPaint paint(0, "{}", true);
    paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'input', parent: 2, box: box(10, 10, 80, 20),"
               " values: values({ 'font-size': '10px', 'line-height': '12px' }) }); page.elements.push({ k: 4, tag: 'div', parent: 2,"
               " box: box(10, 50, 40, 40), values: values({ 'background-color': 'rgb(0, 0, 0)' }) });"
               " paintTest.load(page, { width: 400, height: 300 }); })()");
    // Recolours element 4, which is not the control, and returns the counters after the frame. The
    // braces keep `s` local, since the script runs twice.
    const auto colourFrame = [&](const std::string& colour) {
        paint.eval("{ const s = __paint.stateOf(paintTest.nodes[4]); paintTest.values.get(s)['background-color'] = '" + colour + "';"
                   " __paint.notePaintStylePatch({ repaintElements: [s], paintChangedElements: [s], retainPaint: true }); }");
        (void)paint.dom->buildDisplayList();
        return paint.counters();
    };
    (void)paint.dom->buildDisplayList();
    // A baseline without a caret: it shows that the colour change is retained at all before the
    // caret is added to the picture.
    const json idle = paint.counters();
    const json retained = colourFrame("rgb(1, 0, 0)");
    EXPECT_EQ(retained["paintListBuildCount"], idle["paintListBuildCount"]) << "no caret: repainted in place";
    paint.eval("paintTest.nodes[3].value = 'abc'; paintTest.nodes[3].focus(); __paint.markPaintDirty();");
    (void)paint.dom->buildDisplayList();
    // Checked through the script list: a solid item that belongs to the field can be its caret,
    // since the field has no background.
    ASSERT_EQ(paint.eval("__paint.displayItems().some((i) => i.element === __paint.stateOf(paintTest.nodes[3]) && i.kind === 'solid')"),
              "true") << "the caret is painted";
    const json focused = paint.counters();
    const json patched = colourFrame("rgb(2, 0, 0)");
    EXPECT_EQ(patched["paintListBuildCount"], focused["paintListBuildCount"])
        << "repainted in place beside the caret";
    EXPECT_EQ(patched["retainedPaintPatchCount"].get<int>() - focused["retainedPaintPatchCount"].get<int>(),
              1);
    // Writes out the geometry, colour, text and lane of every item in order. Two paints can then
    // be compared as strings without depending on object identity.
    const std::string items =
        "JSON.stringify(__paint.displayItems().map((i) => [i.kind, i.bounds.x, i.bounds.y, i.bounds.width,"
        " i.bounds.height, String(i.primaryColor), i.text ?? '', i.textControlLane ?? '']))";
    const std::string kept = paint.eval(items);
    paint.eval("__paint.markPaintDirty()");
    (void)paint.dom->buildDisplayList();
    // The list left by the patch is compared with one built from nothing. A caret on a different
    // pixel or an item gained or lost would show here.
    EXPECT_EQ(paint.eval(items), kept) << "as a build from scratch";
}

// Tall and many text controls share the display list: a 20,000-line selected textarea stays within
// the lane caps and the list, and with thousands of controls each keeps a line while ordinary
// paint keeps every item.
TEST(TextControlPaint, DecorationsShareTheDisplayListFairly) {
    // The textarea is as tall as its 20,000 lines of 10 px, and the viewport is as tall as the
    // textarea. No line is out of view, so only the limits can keep the list short.
    SyntheticPaint tall(0, "{}", true);
    tall.eval("(() => { const page = syntheticPage(0, {}); page.elements[0].box = box(0, 0, 400, 200000);"
              "page.elements[2].box = box(0, 0, 400, 200000); page.elements.push({ k: 3, tag: 'textarea', parent: 2, "
              "box: box(0, 0, 100, 200000), values: values({ 'font-size': '10px', 'line-height': '10px' }) });"
              "paintTest.load(page, { width: 400, height: 200000 }); })()");
    // Everything is selected, so each line asks for a highlight as well as its text: 40,000 items
    // for a list of 4096. The result holds the total, the highlights and the texts.
    const json lanes = tall.evalJson(R"js(
      const t = paintTest.nodes[3];
      t.value = Array.from({ length: 20000 }, (_, i) => 'l' + i).join('\n');
      t.select();
      __paint.ensurePaintLists('display-list');
      const state = __paint.stateOf(t);
      const items = __paint.displayItems();
      const mine = items.filter((i) => i.element === state);
      return [items.length, mine.filter((i) => i.kind === 'solid').length, mine.filter((i) => i.kind === 'text').length];)js");
    EXPECT_LE(lanes[0].get<int>(), 4096) << lanes.dump();
    // Neither kind may push the other out entirely: some highlight and some text must be left.
    EXPECT_GT(lanes[1].get<int>(), 0) << lanes.dump();
    EXPECT_GT(lanes[2].get<int>(), 0) << lanes.dump();
    EXPECT_LE(lanes[1].get<int>(), 4096);

    SyntheticPaint many(100, "{}", true);
    // Forty textareas of 10 px fill a row and 75 rows of 4 px fill the height, so all 3000 are in
    // view. Each has two lines, and 6000 text items could not fit beside the 100 boxes, so the
    // room has to be shared out.
    const json kept = many.evalJson(R"js(
      const page = syntheticPage(100, {});
      for (let i = 0; i < 3000; i++) {
        page.elements.push({ k: 103 + i, tag: 'textarea', parent: 2, box: box(i % 40 * 10, Math.floor(i / 40) * 4, 10, 4),
          values: values({ 'font-size': '2px', 'line-height': '2px' }) });
      }
      paintTest.load(page, { width: 400, height: 300 });
      for (let i = 0; i < 3000; i++) paintTest.nodes[103 + i].value = 'a\nb';
      __paint.ensurePaintLists('display-list');
      const items = __paint.displayItems();
      const owners = new Set(items.filter((i) => i.kind === 'text').map((i) => i.element));
      return [items.length, items.filter((i) => i.kind === 'solid' && i.textControlLane === undefined).length, owners.size];)js");
    EXPECT_LE(kept[0].get<int>(), 4096) << kept.dump();
    // Solid items without a lane are the ordinary boxes; decorations of the controls have one.
    EXPECT_EQ(kept[1], 100) << "ordinary paint keeps its items";
    // Counts distinct owners and not items, so a few controls painting two lines cannot make up
    // for others painting none.
    EXPECT_EQ(kept[2], 3000) << "every control keeps a line";
}

// Undo history keeps at most 100 entries and 1,048,576 units; a bigger entry discards it all.
TEST(TextControls, HistoryLimits) {
    PaintRealm realm(true);
    // The 101 entries go from v0 to v100, one more than may be kept, so the oldest falls out and
    // the first remaining one starts at v1. An entry whose two snapshots are equal is not
    // recorded. The last entry is one unit larger than the limit by itself.
    const json got = realm.evalJson(R"js(
      const input = document.createElement('input');
      const state = __paint.textControlState(__paint.stateOf(input));
      const snap = (value) => ({ value, selectionStart: 0, selectionEnd: 0, selectionDirection: 'none' });
      for (let i = 0; i < 101; i++) __paint.recordTextControlHistory(state, snap('v' + i), snap('v' + (i + 1)));
      const counts = [state.historyUndo.length, state.historyUndo[0].before.value, state.historyUnits];
      __paint.recordTextControlHistory(state, snap('same'), snap('same'));
      counts.push(state.historyUndo.length);
      const epoch = state.historyEpoch;
      __paint.recordTextControlHistory(state, snap(''), snap('x'.repeat(1048577)));
      counts.push(state.historyUndo.length, state.historyUnits, state.historyEpoch - epoch);
      return counts;)js");
    // Units count the text before and after each entry. For v1 to v100 the lengths add up to 9 * 2
    // + 90 * 3 + 4 = 292, and for v2 to v101 to 16 + 270 + 8 = 294, 586 together. The oversized
    // entry leaves 0 entries and 0 units and raises the epoch by one.
    EXPECT_EQ(got.dump(), "[100,\"v1\",586,100,0,0,1]");
}

// Values paint cannot use degrade and report: no frame of odd values throws or writes a wire the
// decoder refuses.
TEST(PaintLimits, OddValuesNeverFailTheFrame) {
    // The nesting comes from a fixed seed, so each run tests the same tree. A parent is picked as
    // 2 + s % (k - 2), which lies between the body and the element before k, so the tree cannot
    // contain a loop.
    SyntheticPaint paint(0, "{}");
    // 40 boxes nested at random under one another.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      let s = 7;
      for (let k = 3; k < 43; k++) {
        s = (s * 1103515245 + 12345) % 2147483648;
        const parent = k === 3 ? 2 : 2 + s % (k - 2);
        page.elements.push({ k, tag: 'div', parent, box: box(s % 300, (s >> 8) % 250, 10 + s % 120, 10 + (s >> 4) % 90),
          values: values({ 'background-color': 'rgb(10, 20, 30)' }) });
      }
      paintTest.load(page, { width: 400, height: 300 });
    )js");
    // Each property has a list of values that are malformed, overflowing or extreme, mixed with
    // some ordinary ones. `pick` draws from them with its own fixed seed, so a failing frame can
    // be repeated. `oddFrame` gives every added element a new value for each property and a new
    // text run, then asks for a full paint.
    paint.eval(R"js(
      globalThis.oddValues = {
        transform: ['matrix(1, 2)', 'scale(1e308) scale(1e308)', 'rotate(NaNdeg)', 'translate(1e400px)', 'rotateX(90deg)',
          'perspective(-1px)', 'skew(90deg)', 'scale(0)', 'translate(10%, 1em)', 'matrix3d(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,0)'],
        'transform-origin': ['left', 'bottom right', '1e999px 0', 'center top 5px', ''],
        filter: ['blur(-1px)', 'drop-shadow(red)', 'drop-shadow(1px 2px 3px 4px)', 'hue-rotate(1e308deg)', 'brightness(-1)',
          'contrast(1e308)', 'blur(1e308px)', 'url(#x) blur(2px)', 'grayscale(2)'],
        'backdrop-filter': ['blur(-3px)', 'brightness(2)', 'blur(1e308px)', 'none', 'blur(1e308px) blur(1e308px)', 'blur(2px)'],
        'border-top-left-radius': ['-5px', '1e400px', '50% 1e308px', 'calc(10% + 5px)', 'abc'],
        'box-shadow': ['inset', '1px 2px 3px 4px 5px red', 'rgb(0, 0, 0) 1e308px 0px 1e308px 0px', 'red, , blue'],
        'background-image': ['linear-gradient(to left bottom,)', 'url(', 'radial-gradient()', 'conic-gradient(from 1e999deg, red, blue)',
          'repeating-linear-gradient(red 10px, blue 5px)', 'linear-gradient(red, blue)', 'image-set(x)', 'linear-gradient(1turn, red, blue)'],
        'background-color': ['rgb(300, -1, 2)', 'rgba(0, 0, 0, 2)', 'nonsense', 'rgb(1e999, 0, 0)', 'transparent'],
        opacity: ['NaN', '-1', '2', '0', '0.000001'],
        'z-index': ['1e10', '-2147483649', 'NaN', '-1', '5'],
        position: ['absolute', 'relative', 'fixed', 'sticky', 'static'],
        'clip-path': ['polygon(1 2 3)', 'polygon(0 0, 1e308px 0, 0 1e308px)', 'circle(50%)', 'polygon(evenodd, 0 0, 10px 0, 0 10px)', 'none',
          'polygon(0 0, 1e400px 0, 0 10px)'],
        'mask-image': ['linear-gradient(rgba(0,0,0,2), red)', 'url(x)', 'linear-gradient(red, blue), none, none, none, none, none, none, none, none'],
        'mask-size': ['-1px', 'cover', '1e308px 1e308px', '1e400px 1e400px'], 'mask-position-x': ['1e400px', '50%'],
        'outline-style': ['double', 'auto', 'solid'], 'outline-width': ['1e308px', '-2px', 'thick'],
        'overflow-x': ['hidden', 'scroll', 'clip'], 'text-shadow': ['1e308px 0 red', 'red'],
      };
      globalThis.seed = 12345;
      globalThis.pick = (list) => { seed = (seed * 1103515245 + 12345) % 2147483648; return list[seed % list.length]; };
      globalThis.oddFrame = () => {
        for (let k = 3; k < paintTest.nodes.length; k++) {
          const values = paintTest.values.get(__paint.stateOf(paintTest.nodes[k]));
          for (const [name, list] of Object.entries(oddValues)) values[name] = pick(list);
          paintTest.boxes.get(__paint.stateOf(paintTest.nodes[k])).textRuns =
            [{ x: 1, y: 1, width: 10, height: 10, text: pick(['a', '\u{1F600}', 'x'.repeat(100)]) }];
        }
        __paint.markPaintDirty();
      };
    )js");
    for (int frame = 0; frame < 120; ++frame) {
        // Hit tests run before the build, on a page that has just changed, so their path meets the
        // odd values too. The points include NaN, a negative one and one far outside the page.
        paint.eval("oddFrame(); for (let i = 0; i < 20; i++) __paint.rawHitTest(pick([0, 5, 50, 399, 1e9, -3, NaN]), pick([1, 17, 299, 0]))");
        try {
            (void)paint.dom->buildDisplayList();
        } catch (const std::exception& error) {
            // If the build throws, the items and node tables are searched for numbers that are not
            // finite and the first twelve are listed by path. The search skips objects with a
            // `node` field and limits its depth so that it does not wander into the page.
            ADD_FAILURE() << "frame " << frame << ": " << error.what() << "\n" << paint.eval(R"js((() => {
              const bad = [];
              const scan = (what, value, path) => {
                if (typeof value === 'number' && !Number.isFinite(value)) bad.push(what + path);
                else if (Array.isArray(value)) value.forEach((v, i) => scan(what, v, path + '[' + i + ']'));
                else if (value && typeof value === 'object' && !('node' in value) && path.split('.').length < 4)
                  for (const [k, v] of Object.entries(value)) scan(what, v, path + '.' + k);
              };
              __paint.displayItems().forEach((item, i) => scan('item ' + i + ' ' + item.kind, item, ''));
              __paint.clipNodes().forEach((node, i) => scan('clip ' + i, node, ''));
              __paint.effectNodes().forEach((node, i) => scan('effect ' + i, node, ''));
              __paint.transformNodes().forEach((node, i) => scan('transform ' + i, node, ''));
              return bad.slice(0, 12).join('\n');
            })())js");
            // One failing frame says enough; later ones would repeat the message.
            break;
        }
    }
    // Asks that something was reported, which shows that the odd values reached the code that
    // degrades them.
    EXPECT_NE(paint.eval("paintTest.reports.length"), "0");
}

// A shown bar of a scroller: geometry from its scroll extent, colour from what it covers, and a
// fade frame that rewrites only that bar's colour and opacity slots.
TEST(ControlChrome, OverlayScrollbarsOfAScroller) {
    SyntheticPaint paint(1, "{ 'overflow-y': 'auto', 'background-color': 'rgb(0, 0, 0)' }");
    // The scroller is 100 by 200 with 1000 px of content and is scrolled by 400. The viewport's
    // opacity is 0, so the bar examined below is the scroller's.
    paint.eval(R"js(
      Object.assign(paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])), { width: 100, height: 200, clientWidth: 100, clientHeight: 200, scrollWidth: 100, scrollHeight: 1000,
        scrollTop: 400 });
      globalThis.fade = 1;
      __paint.installScrollbarSource({ opacityAt: (owner) => (owner === null ? 0 : fade), viewport: () => null });
      __paint.markPaintDirty();
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    ASSERT_EQ(list.items.size(), 2u);
    // Item 0 is the scroller's black background, and its bar is painted after it.
    const DisplayItem& bar = list.items[1];
    // The 200 px height less 2 px at each end gives a track of 196, and the thumb comes to 196 *
    // 196 / 996, about 38.57 px.
    const double thumb = 196.0 * 196.0 / 996.0;
    EXPECT_DOUBLE_EQ(bar.bounds.x, 100 - 2 - 4);
    EXPECT_DOUBLE_EQ(bar.bounds.width, 4);
    EXPECT_DOUBLE_EQ(bar.bounds.height, thumb);
    // The furthest scroll is 1000 - 200 = 800, so 400 is half of it and the thumb has gone half of
    // its free way.
    EXPECT_DOUBLE_EQ(bar.bounds.y, 2 + (196 - thumb) * 0.5) << "halfway down the track at 400 of 800";
    EXPECT_DOUBLE_EQ(bar.primaryColor.r, 1) << "light over a black background";
    EXPECT_DOUBLE_EQ(bar.primaryColor.a, 0.4);
    // Half the bar's width of 4, which makes the ends round.
    EXPECT_DOUBLE_EQ(bar.radii.horizontal[0], 2);
    const json before = paint.counters();
    paint.eval("fade = 0.5");
    paint.control->displayListDirty = true; // what the fade timer's invalidation does
    // The opacity is in the item's own field; the colour keeps its alpha, and the two combine when
    // the bar is drawn.
    EXPECT_DOUBLE_EQ(paint.dom->buildDisplayList().items[1].opacity, 0.5);
    const json after = paint.counters();
    EXPECT_EQ(after["retainedScalarWrites"].get<int>() - before["retainedScalarWrites"].get<int>(), 5);
    EXPECT_EQ(after["displayItemRecordWrites"], before["displayItemRecordWrites"]);
    // A fade frame must stay this cheap, as it is repeated for as long as the bar is fading.
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
}

// The viewport's bar has no element, so the source gives its scroll position directly. With a
// limit of 600 and y at 600 the page is scrolled to its end.
TEST(ControlChrome, TheViewportsOverlayScrollbarIsDarkOverTheWhiteCanvas) {
    SyntheticPaint paint(2, "{}");
    paint.eval("__paint.installScrollbarSource({ opacityAt: (owner) => (owner === null ? 1 : 0),"
               " viewport: () => ({ limitX: 0, limitY: 600, x: 0, y: 600 }) }); __paint.markPaintDirty()");
    const DisplayList& list = paint.dom->buildDisplayList();
    ASSERT_EQ(list.items.size(), 3u);
    const DisplayItem& bar = list.items.back();
    // The track is 300 - 4 = 296. The content is 300 + 600 = 900 px high, less 4 again, so the
    // thumb is 296 * 296 / 896, about 97.79 px.
    const double thumb = 296.0 * 296.0 / 896.0;
    // The right edge of the 400 px viewport less the 2 px margin and the 4 px width.
    EXPECT_DOUBLE_EQ(bar.bounds.x, 394);
    EXPECT_DOUBLE_EQ(bar.bounds.y, 2 + 296 - thumb) << "at the end of the track";
    EXPECT_DOUBLE_EQ(bar.bounds.height, thumb);
    EXPECT_DOUBLE_EQ(bar.primaryColor.r, 0);
    // No transform and no effect node: the bar is placed on the screen itself, so neither
    // scrolling nor a group's opacity acts on it.
    EXPECT_EQ(bar.transformNode, 0u);
    EXPECT_EQ(bar.effectNode, 0u);
}

// A background clipped to text paints one masked copy per run of the element and its in-flow
// descendants; runs of undisplayed descendants paint nothing.
TEST(DisplayListWire, BackgroundsClippedToTextDecode) {
    SyntheticPaint paint(0, "{}");
    // Element 3 has its own run 'Title' and three inline children: 'Sub', which shows, one with
    // display none and one with visibility hidden. Its gradient is to be seen through the text
    // alone.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      const run = (x, text) => [{ x, y: 10, width: 30, height: 16, text }];
      page.elements.push({ k: 3, tag: 'div', parent: 2, box: Object.assign(box(0, 0, 200, 40), { textRuns: run(0, 'Title') }),
        values: values({ 'background-image': 'linear-gradient(rgb(255, 0, 0), rgb(0, 0, 255))', 'background-clip': 'text',
          'font-weight': '700' }) });
      page.elements.push({ k: 4, tag: 'span', parent: 3, box: Object.assign(box(40, 10, 30, 16), { textRuns: run(40, 'Sub') }),
        values: values({ display: 'inline' }) });
      page.elements.push({ k: 5, tag: 'span', parent: 3, box: { display: true }, values: values({ display: 'none' }) });
      page.elements.push({ k: 6, tag: 'span', parent: 3, box: Object.assign(box(80, 10, 30, 16), { textRuns: run(80, 'Gone') }),
        values: values({ visibility: 'hidden' }) });
      paintTest.load(page, { width: 400, height: 300 });
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    std::vector<const DisplayItem*> masked;
    for (const DisplayItem& item : list.items) {
        if ((item.flags & kDisplayItemFlagBackgroundClipText) != 0) masked.push_back(&item);
    }
    // The copies come in the order of the runs, with the element's own first. It is an ASSERT
    // because both are dereferenced below.
    ASSERT_EQ(masked.size(), 2u);
    EXPECT_EQ(masked[0]->kind, DisplayItemKind::LinearGradient);
    EXPECT_EQ(masked[0]->text, "Title");
    // Each copy carries the style of its run, since the glyphs that form the mask depend on it.
    EXPECT_EQ(masked[0]->textStyle.fontWeight, 700);
    EXPECT_EQ(masked[1]->text, "Sub");
    // The mask is placed at the run's own rectangle, while the item's bounds stay those of the
    // background it is cut from.
    EXPECT_EQ(masked[1]->textMaskBounds, (CssRect{40, 10, 30, 16}));
    EXPECT_DOUBLE_EQ(masked[1]->bounds.width, 200) << "the copy paints the element's background box";
    // Looks for a masked copy of the hidden span's text in the script's list. The native count
    // above would not tell which run was left out.
    EXPECT_EQ(paint.eval("String(__paint.displayItems().some((i) => i.text === 'Gone' && (i.flags & 256)))"), "false");
}

// Text runs: shadows under the run, the stroke before or after the fill by paint-order, the fill
// colour, and decorations.
TEST(PaintValues, TextRunsPaintShadowStrokeFillAndDecorations) {
    SyntheticPaint paint(0, "{}");
    // Loads one block with the run 'Hi' in a 20 px line and returns all items of the page as text.
    // Red identifies the source of an item, since each test colour uses a different red value.
    const auto texts = [&](const std::string& own) {
        paint.eval("(() => { const page = syntheticPage(0, {}); page.elements.push({ k: 3, tag: 'div', parent: 2,"
                   " box: Object.assign(box(0, 0, 100, 20), { textRuns: [{ x: 0, y: 0, width: 40, height: 20, text: 'Hi' }] }),"
                   " values: values(Object.assign({ 'font-size': '16px', 'line-height': '20px' }, " + own + ")) });"
                   " paintTest.load(page, { width: 400, height: 300 }); })()");
        return paint.evalJson(R"js(
          __paint.ensurePaintLists('display-list');
          return __paint.displayItems().map((i) => [i.kind, Math.round(i.primaryColor[0] * 255), i.spreadRadius, i.flags,
            i.bounds.x, Math.round(i.bounds.y * 100) / 100]);)js").dump();
    };
    // Shadows paint in reverse order, so the first one listed ends up on top: red 9 at its offset
    // (1, 1), then red 255 at (2, 3), then the text. The flag of 32 marks the two shadows.
    EXPECT_EQ(texts("{ 'text-shadow': 'rgb(255, 0, 0) 2px 3px 1px, rgb(9, 0, 0) 1px 1px 0px' }"),
              R"([["text",9,0,32,1,1],["text",255,0,32,2,3],["text",0,0,0,0,0]])");
    // The fourth field is half the stroke width, 4 / 2 = 2, as a stroke is centred on the outline.
    // `paint-order` puts it before the fill.
    EXPECT_EQ(texts("{ '-webkit-text-stroke': '4px rgb(7, 0, 0)', 'paint-order': 'stroke fill', '-webkit-text-fill-color': 'rgb(200, 0, 0)' }"),
              R"([["text",7,2,0,0,0],["text",200,0,0,0,0]])");
    // Without `paint-order` the fill comes first and the stroke lies over it, here with half of 2
    // px.
    EXPECT_EQ(texts("{ '-webkit-text-stroke-width': '2px', '-webkit-text-stroke-color': 'rgb(7, 0, 0)' }"),
              R"([["text",0,0,0,0,0],["text",7,1,0,0,0]])");
    EXPECT_EQ(texts("{ '-webkit-text-fill-color': 'rgba(0, 0, 0, 0)' }"), "[]") << "a transparent fill paints nothing";
    // Underline at the baseline plus 0.1 em, on the device grid: the baseline of a 20 px line of 16 px text
    // is 0 + 2 + 12.8, the line at 16.4 goes to 16.
    EXPECT_EQ(texts("{ 'text-decoration-line': 'underline', 'text-decoration-color': 'rgb(3, 0, 0)' }"),
              R"([["text",0,0,0,0,0],["solid",3,0,0,0,16]])");
}

// The text of an inline descendant that its block lays out paints in the inline's own style, with
// the block's decorations as well as its own, and hits the inline; recolouring the inline
// repaints the block's subtree in place.
TEST(PaintValues, TextOfAnInlinePaintsInItsStyleAndHitsIt) {
    SyntheticPaint paint(0, "{}");
    // The run's `paintOwner` is set after loading because it points at a node, and the nodes exist
    // only from then on. `textItems` stays global for the later comparison and reduces each item
    // to its kind, text and colour.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      const block = box(10, 10, 200, 20);
      block.textRuns = [{ x: 10, y: 10, width: 40, height: 19, text: 'Own' }, { x: 50, y: 10, width: 60, height: 19, text: 'Inline' }];
      page.elements.push({ k: 3, tag: 'p', parent: 2, box: block,
        values: values({ color: 'rgb(0, 0, 0)', 'line-height': '20px', 'text-decoration-line': 'line-through' }) });
      page.elements.push({ k: 4, tag: 'span', parent: 3, box: box(50, 10, 60, 19),
        values: values({ display: 'inline', color: 'rgb(255, 0, 0)', 'line-height': '20px', 'text-decoration-line': 'underline',
          'text-decoration-color': 'rgb(0, 0, 255)' }) });
      paintTest.load(page, { width: 400, height: 300 });
      paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])).textRuns[1].paintOwner = paintTest.nodes[4];
      __paint.markPaintDirty();
      globalThis.textItems = () => __paint.displayItems().filter((i) => i.kind === 'text' || i.kind === 'solid')
        .map((i) => [i.kind, i.text, i.primaryColor.slice(0, 3).map((c) => Math.round(c * 255)).join(' ')]);
    )js");
    (void)paint.dom->buildDisplayList();
    const json items = paint.evalJson("return textItems();");
    // Two items for the block's run, its text and line-through, and three for the inline's: the
    // text, its own underline and the block's line-through.
    ASSERT_EQ(items.size(), 5u) << items.dump();
    EXPECT_EQ(items[0], json::parse(R"(["text", "Own", "0 0 0"])"));
    EXPECT_EQ(items[1][0], "solid") << "the block's own line-through";
    EXPECT_EQ(items[2], json::parse(R"(["text", "Inline", "255 0 0"])"));
    EXPECT_EQ(items[3], json::parse(R"(["solid", "", "0 0 255"])")) << "the inline's underline";
    EXPECT_EQ(items[4][0], "solid") << "the block's line-through through the inline's text";
    // The block lays out both runs, but a hit at x 80 falls in the run from 50 to 110 and must
    // answer the span, while x 20 falls in the block's own text.
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(80, 28).element)"), "4");
    EXPECT_EQ(paint.eval("paintTest.elementNumber(__paint.rawHitTest(20, 28).element)"), "3");
    const json before = paint.counters();
    // The patch names the span alone, although its text is painted by the block. Paint has to find
    // the block's subtree from it.
    paint.eval("const span = __paint.stateOf(paintTest.nodes[4]); paintTest.values.get(span).color = 'rgb(0, 128, 0)';"
               "__paint.notePaintStylePatch({ repaintElements: [span], paintChangedElements: [span], retainPaint: true })");
    (void)paint.dom->buildDisplayList();
    // The item is still third in the list, so the repaint put the block's items back in the same
    // place.
    EXPECT_EQ(paint.evalJson("return textItems()[2];"), json::parse(R"(["text", "Inline", "0 128 0"])"));
    const json after = paint.counters();
    EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]);
    EXPECT_EQ(after["retainedPaintPatchCount"].get<int>() - before["retainedPaintPatchCount"].get<int>(), 1);
}

// A canvas shows the canvas surface in its content box, between its background and its border,
// and the native decoder takes it.
TEST(PaintValues, ACanvasPaintsItsSurfaceInItsContentBox) {
    SyntheticPaint paint(0, "{}");
    // The first canvas has a border of 2 and a padding of 3 on every side. The second has no width
    // and must add nothing to the list.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      const b = box(20, 30, 200, 100);
      b.border = [2, 2, 2, 2];
      b.padding = [3, 3, 3, 3];
      page.elements.push({ k: 3, tag: 'canvas', parent: 2, box: b,
        values: values({ display: 'inline', 'background-color': 'rgb(0, 0, 255)', 'border-top-color': 'rgb(0, 0, 0)',
          'border-right-color': 'rgb(0, 0, 0)', 'border-bottom-color': 'rgb(0, 0, 0)', 'border-left-color': 'rgb(0, 0, 0)' }) });
      page.elements.push({ k: 4, tag: 'canvas', parent: 2, box: box(0, 200, 0, 50), values: values({ display: 'inline' }) });
      paintTest.load(page, { width: 400, height: 300 });
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    // Background, surface and border of the first canvas, in that order; the canvas without an
    // area paints none.
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.items[0].kind, DisplayItemKind::Solid);
    EXPECT_EQ(list.items[1].kind, DisplayItemKind::Canvas);
    EXPECT_EQ(list.items[2].kind, DisplayItemKind::Border);
    // The content box starts at 20 + 2 + 3 = 25 across and 30 + 5 = 35 down, and both sides
    // together take 10 px from the width and the height.
    EXPECT_DOUBLE_EQ(list.items[1].bounds.x, 25);
    EXPECT_DOUBLE_EQ(list.items[1].bounds.y, 35);
    EXPECT_DOUBLE_EQ(list.items[1].bounds.width, 190);
    EXPECT_DOUBLE_EQ(list.items[1].bounds.height, 90);
}

// Each recorded <img> (expectations/images.json, from Chromium's screenshot of a four-colour
// picture) paints one image item whose bounds and source fractions put every visible quadrant of
// the picture where Chromium drew it, within its pixel snapping.
TEST(PaintValues, ImagesPaintTheirObjectFitAndPositionAsChromiumDraws) {
    const json recordedImages = json::parse(readText(std::string(TOVARIN_PAINT_CASES_DIR) + "/expectations/images.json"));
    const json& cases = recordedImages["cases"];
    SyntheticPaint paint(0, "{}");
    // The recorded cases are handed to the script as a literal, so the page is built from the same
    // data the checks below read.
    paint.realm->setGlobal("imageCases", paint.realm->evaluate("(" + cases.dump() + ")", "cases.js"));
    // Case i becomes element 3 + i. The image source answers with a picture of 40 by 20 and an
    // identity derived from the element's number, which lets the test see that the right picture
    // reached the right item.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      imageCases.forEach((c, i) => {
        const b = box(c.box.x, c.box.y, c.box.width, c.box.height);
        b.border = c.box.border;
        b.padding = c.box.padding;
        page.elements.push({ k: 3 + i, tag: 'img', parent: 2, box: b, values: values({ display: 'inline', position: 'absolute',
          'object-fit': c.objectFit, 'object-position': c.objectPosition }) });
      });
      paintTest.load(page, { width: 400, height: 400 });
      __paint.setImagePaintSource((state) => {
        const k = paintTest.kOf.get(state);
        return k === undefined || k < 3 ? null : { identity: 100 + k, naturalWidth: 40, naturalHeight: 20 };
      });
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    // The native items do not say which element they came from, so the script's list supplies
    // that. Both lists are reduced to images in paint order, and so they match by index.
    const json items = paint.evalJson(R"js(
      return __paint.displayItems().filter((item) => item.kind === 'image').map((item) => ({
        k: paintTest.kOf.get(item.element), identity: item.sourceIdentity }));
    )js");
    std::vector<const DisplayItem*> images;
    for (const DisplayItem& item : list.items) {
        if (item.kind == DisplayItemKind::Image) images.push_back(&item);
    }
    ASSERT_EQ(images.size(), cases.size());
    ASSERT_EQ(items.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json& c = cases[i];
        SCOPED_TRACE(c["css"].dump());
        EXPECT_EQ(items[i]["k"].get<int>(), static_cast<int>(3 + i));
        // Identity is 100 plus the element's number, and the element is 3 + i.
        EXPECT_EQ(items[i]["identity"].get<int>(), static_cast<int>(103 + i));
        const DisplayItem& item = *images[i];
        const CssRect& b = item.bounds;
        const CssRect& s = item.sourceRect;
        // The drawn rectangle never leaves the content box.
        const json& box = c["box"];
        // Sides are stored as top, right, bottom, left, so index 3 is the left and index 0 the
        // top.
        const double contentX = box["x"].get<double>() + box["border"][3].get<double>() + box["padding"][3].get<double>();
        const double contentY = box["y"].get<double>() + box["border"][0].get<double>() + box["padding"][0].get<double>();
        EXPECT_GE(b.x, contentX - 1e-9);
        EXPECT_GE(b.y, contentY - 1e-9);
        EXPECT_LE(b.x + b.width, contentX + c["css"]["w"].get<double>() + 1e-9);
        EXPECT_LE(b.y + b.height, contentY + c["css"]["h"].get<double>() + 1e-9);
        // The quadrants are numbered row by row: q % 2 is the column and q / 2 the row, so 1 is at
        // the top right and 2 at the bottom left.
        for (int q = 0; q < 4; ++q) {
            // The quadrant's source fractions, through the item's source rectangle onto its bounds.
            const double u0 = std::max((q % 2) * 0.5, s.x);
            // Cuts the quadrant to the part of the picture the item shows. If the item shows the
            // middle half, s.x = 0.25 and s.width = 0.5, the left quadrant is left with 0.25 to
            // 0.5.
            const double u1 = std::min((q % 2) * 0.5 + 0.5, s.x + s.width);
            const double v0 = std::max((q / 2) * 0.5, s.y);
            const double v1 = std::min((q / 2) * 0.5 + 0.5, s.y + s.height);
            const json& seen = c["quadrants"][q];
            // Scales that part to the item's bounds: for 0.25 to 0.5 out of a shown width of 0.5
            // on 40 px it is 20 px. A quadrant that is not shown at all gives a negative number
            // here.
            const double drawnWidth = (u1 - u0) / s.width * b.width;
            const double drawnHeight = (v1 - v0) / s.height * b.height;
            if (seen.is_null()) {
                // Chromium's screenshot shows nothing of this quadrant, so less than a pixel of it
                // may be drawn in one direction at least.
                EXPECT_TRUE(drawnWidth < 1 || drawnHeight < 1) << "quadrant " << q;
                continue;
            }
            // The cut has to be a real rectangle before its position means anything.
            ASSERT_TRUE(u1 > u0 && v1 > v0) << "quadrant " << q;
            const double x = b.x + (u0 - s.x) / s.width * b.width;
            const double y = b.y + (v0 - s.y) / s.height * b.height;
            EXPECT_NEAR(x, seen["x"].get<double>(), 1.0) << "quadrant " << q;
            EXPECT_NEAR(y, seen["y"].get<double>(), 1.0) << "quadrant " << q;
            EXPECT_NEAR(drawnWidth, seen["width"].get<double>(), 1.0) << "quadrant " << q;
            EXPECT_NEAR(drawnHeight, seen["height"].get<double>(), 1.0) << "quadrant " << q;
        }
    }
}

// An image that has not decoded, or whose content box is empty, paints no image item, but its
// box still paints.
TEST(PaintValues, AnImageWithoutPixelsOrAreaPaintsNoImage) {
    SyntheticPaint paint(0, "{}");
    // Three reasons for having no picture: element 3 has no source yet, element 4 has a content
    // box without width, and element 5 has a source whose natural width is 0.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      const withBorder = box(20, 20, 50, 50);
      withBorder.border = [2, 2, 2, 2];
      page.elements.push({ k: 3, tag: 'img', parent: 2, box: withBorder, values: values({ display: 'inline',
        'border-top-color': 'rgb(0, 0, 0)', 'border-right-color': 'rgb(0, 0, 0)', 'border-bottom-color': 'rgb(0, 0, 0)',
        'border-left-color': 'rgb(0, 0, 0)' }) });
      page.elements.push({ k: 4, tag: 'img', parent: 2, box: box(100, 20, 0, 40), values: values({ display: 'inline' }) });
      page.elements.push({ k: 5, tag: 'img', parent: 2, box: box(200, 20, 40, 40), values: values({ display: 'inline' }) });
      paintTest.load(page, { width: 400, height: 300 });
      __paint.setImagePaintSource((state) => {
        const k = paintTest.kOf.get(state);
        if (k === 3) return null;
        return { identity: 7, naturalWidth: k === 5 ? 0 : 10, naturalHeight: 10 };
      });
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    // The remaining item is the border of element 3. The other two have no border or background,
    // so nothing of them shows.
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].kind, DisplayItemKind::Border);
}

// A ::first-letter run (expectations/first-letter.json: Chromium's text rectangles, the letter's
// computed values and, from its screenshot, where the letter box's background and border show)
// paints in the letter's colour, font and decorations, over its own background and border.
TEST(PaintValues, AFirstLetterPaintsInItsOwnStyleAndBox) {
    const json recordedLetters = json::parse(readText(std::string(TOVARIN_PAINT_CASES_DIR) + "/expectations/first-letter.json"));
    const json& paragraphs = recordedLetters["paragraphs"];
    SyntheticPaint paint(0, "{}");
    paint.realm->setGlobal("letterCases", paint.realm->evaluate("(" + paragraphs.dump() + ")", "cases.js"));
    // Each paragraph is split into its first letter and the rest, with the recorded rectangle for
    // each part. The letter's run carries its computed values in `pseudoComputed`, and the other
    // run takes the paragraph's.
    paint.eval(R"js(
      const page = syntheticPage(0, {});
      letterCases.forEach((p, i) => {
        const b = box(p.box.x, p.box.y, p.box.width, p.box.height);
        const first = p.text.slice(0, 1);
        b.textRuns = [Object.assign({ text: first, pseudoComputed: p.letterValues }, p.rects[0]),
          Object.assign({ text: p.text.slice(1) }, p.rects[1])];
        page.elements.push({ k: 3 + i, tag: 'p', parent: 2, box: b, values: values(Object.assign({}, p.values,
          { display: 'block', position: 'absolute' })) });
      });
      paintTest.load(page, { width: 400, height: 400 });
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    const json items = paint.evalJson(R"js(
      return __paint.displayItems().map((item) => ({ k: paintTest.kOf.get(item.element), kind: item.kind,
        bounds: item.bounds, color: item.primaryColor, widths: item.borderWidths, text: item.text,
        fontSize: item.fontSize, fontWeight: item.fontWeight }));
    )js");
    ASSERT_EQ(list.items.size(), items.size());
    // Compares two rectangles within one pixel, after drawing the first one in by `inset` on every
    // side. With an inset equal to the border's width the border box is compared with what is seen
    // inside the border.
    auto near = [](const json& rect, const json& seen, double inset) {
        return std::abs(rect["x"].get<double>() + inset - seen["x"].get<double>()) <= 1 &&
               std::abs(rect["y"].get<double>() + inset - seen["y"].get<double>()) <= 1 &&
               std::abs(rect["width"].get<double>() - 2 * inset - seen["width"].get<double>()) <= 1 &&
               std::abs(rect["height"].get<double>() - 2 * inset - seen["height"].get<double>()) <= 1;
    };
    // Collects the items of one paragraph and kind, copied out in paint order.
    auto of = [&](int k, const std::string& kind) {
        std::vector<json> out;
        for (const json& item : items) {
            if (item["k"] == k && item["kind"] == kind) out.push_back(item);
        }
        return out;
    };
    const json red = {1, 0, 0, 1};
    const json black = {0, 0, 0, 1};
    const json yellow = {1, 1, 0, 1};
    const json blue = {0, 0, 1, 1};
    const json green = {0, 160.0 / 255, 0, 1};

    // The large letter with padding and a border all round.
    auto texts = of(3, "text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]["text"], "H");
    EXPECT_EQ(texts[0]["color"], red);
    EXPECT_EQ(texts[0]["fontSize"], 32);
    EXPECT_EQ(texts[1]["color"], black);
    EXPECT_EQ(texts[1]["fontSize"], 16);
    auto solids = of(3, "solid");
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_EQ(solids[0]["color"], yellow);
    EXPECT_TRUE(near(solids[0]["bounds"], paragraphs[0]["seen"]["border"], 0)) << solids[0].dump();
    // The yellow item covers the border box, and its outer 3 px are hidden under the border. The
    // same item is therefore compared twice: as it is with the seen border, and drawn in by 3 with
    // the seen background.
    EXPECT_TRUE(near(solids[0]["bounds"], paragraphs[0]["seen"]["background"], 3)) << solids[0].dump();
    auto borders = of(3, "border");
    ASSERT_EQ(borders.size(), 1u);
    EXPECT_EQ(borders[0]["color"], blue);
    EXPECT_EQ(borders[0]["widths"], json({3, 3, 3, 3}));
    EXPECT_TRUE(near(borders[0]["bounds"], paragraphs[0]["seen"]["border"], 0)) << borders[0].dump();
    // The letter box paints before the letter.
    int background = -1, letter = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]["k"] == 3 && items[i]["kind"] == "solid") background = static_cast<int>(i);
        if (items[i]["k"] == 3 && items[i]["text"] == "H") letter = static_cast<int>(i);
    }
    // Positions in the list are paint order, so a background after the letter would cover it.
    EXPECT_LT(background, letter);

    // A bold underlined letter: the underline spans the letter only, in its colour.
    texts = of(4, "text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]["color"], green);
    EXPECT_EQ(texts[0]["fontWeight"], 700);
    EXPECT_EQ(texts[1]["color"], black);
    EXPECT_EQ(texts[1]["fontWeight"], 400);
    solids = of(4, "solid");
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_EQ(solids[0]["color"], green);
    // Here the numbers must be equal and not merely close: the underline takes its place and width
    // from the letter's rectangle and is not measured again.
    EXPECT_DOUBLE_EQ(solids[0]["bounds"]["x"].get<double>(), paragraphs[1]["rects"][0]["x"].get<double>());
    EXPECT_DOUBLE_EQ(solids[0]["bounds"]["width"].get<double>(), paragraphs[1]["rects"][0]["width"].get<double>());
    EXPECT_TRUE(of(4, "border").empty());

    // A left border only.
    borders = of(5, "border");
    ASSERT_EQ(borders.size(), 1u);
    // Widths go top, right, bottom, left, so the last one is the left border.
    EXPECT_EQ(borders[0]["widths"], json({0, 0, 0, 5}));
    const json& seen = paragraphs[2]["seen"];
    // The screenshot shows the border and the background as two areas side by side. The item
    // covers both, so the expected width is the sum of the two.
    const json box = {{"x", seen["border"]["x"]}, {"y", seen["border"]["y"]},
                      {"width", seen["border"]["width"].get<double>() + seen["background"]["width"].get<double>()},
                      {"height", seen["border"]["height"]}};
    EXPECT_TRUE(near(borders[0]["bounds"], box, 0)) << borders[0].dump();
}

// Past the compositor's item limit the frame keeps its bottom-most items and still presents.
TEST(PaintLimits, TooManyItemsDegradeAndReportInsteadOfFailingTheFrame) {
    SyntheticPaint paint(5000, "{}");
    const DisplayList& list = paint.dom->buildDisplayList();
    // The page has 5000 boxes, and the list stops at 4096.
    EXPECT_EQ(list.items.size(), 4096u);
    // Paint order counts from 0, so 4095 on the last item shows that the first 4096 were kept and
    // it was the topmost that were dropped.
    EXPECT_EQ(list.items.back().paintOrder, 4095u);
    EXPECT_EQ(paint.eval("paintTest.reports.filter((r) => r.startsWith('display-item-limit')).join()"),
              "display-item-limit:5000");
    // A frame that had to leave items out still counts as done. If the flag stayed up, the same
    // page would be painted again for every frame.
    EXPECT_FALSE(paint.dom->displayListDirty());
    // Hit testing still sees every element.
    EXPECT_EQ(paint.eval("__paint.hitTestItems().length"), "5002");
}

// A synthetic page whose first 4,100 elements are rounded clippers, past the clip-node limit; `k`
// numbers the elements a test adds.
constexpr const char* kPastTheClipNodeLimit = R"js(
  const page = syntheticPage(0, {});
  const round = { 'overflow-x': 'hidden', 'overflow-y': 'hidden', 'border-top-left-radius': '3px',
    'border-top-right-radius': '3px', 'border-bottom-right-radius': '3px', 'border-bottom-left-radius': '3px' };
  let k = 3;
  for (let i = 0; i < 4100; i++) page.elements.push({ k: k++, tag: 'div', parent: 2, box: box(0, 0, 10, 10), values: values(round) });
)js";

// Past the clip-node limit a clip formed in another space still clips: an axis-aligned mapping
// carries the rectangle onto the transformed child's items and hit surface; a rotated child, which
// no rectangle of its own space can clip, is clipped away.
TEST(PaintLimits, ClipsStillApplyPastTheClipNodeLimit) {
    SyntheticPaint paint(0, "{}");
    // Two clippers of 40 by 40, each with a larger child of 80 by 80 in a space of its own: one
    // moved by 5 px, the other turned by 10 degrees. They come after the rounded elements, so no
    // clip node is left for them.
    paint.eval(std::string(kPastTheClipNodeLimit) + R"js(
      const clips = (x) => ({ k: k++, tag: 'div', parent: 2, box: box(x, 200, 40, 40),
        values: values({ 'overflow-x': 'hidden', 'overflow-y': 'hidden' }) });
      const moved = clips(100);
      const turned = clips(250);
      page.elements.push(moved, turned);
      const child = (parent, transform) => ({ k: k++, tag: 'div', parent: parent.k, box: box(parent.box.x, 200, 80, 80),
        values: values({ transform, 'background-color': 'rgb(200, 0, 0)' }) });
      page.elements.push(child(moved, 'translate(5px, 0px)'), child(turned, 'rotate(10deg)'));
      globalThis.children = [k - 2, k - 1];
      paintTest.load(page, { width: 400, height: 300 });
    )js");
    const DisplayList& list = paint.dom->buildDisplayList();
    // 4100 rounded clippers ask for a node and 4096 get one.
    EXPECT_EQ(list.clipNodes.size(), 4096u);
    EXPECT_NE(paint.eval("paintTest.reports.join()").find("clip-node-limit:4096"), std::string::npos);
    const json clips = paint.evalJson(R"js(
      return children.map((k) => __paint.displayItems().filter((item) => item.element === __paint.stateOf(paintTest.nodes[k]))
        .map((item) => [item.clip.x, item.clip.y, item.clip.width, item.clip.height]));)js");
    ASSERT_EQ(clips.size(), 2u);
    ASSERT_EQ(clips[0].size(), 1u);
    // The clip starts at 100 on the screen. The child's space is moved by 5, so in its own
    // coordinates the same edge lies at 100 - 5 = 95.
    EXPECT_EQ(clips[0][0], json::parse("[95, 200, 40, 40]")) << "the clip seen from the translated space";
    ASSERT_EQ(clips[1].size(), 1u);
    // A rectangle without width or height shows nothing. Either one may be 0, so the test accepts
    // both.
    EXPECT_TRUE(clips[1][0][2] == 0 || clips[1][0][3] == 0) << clips[1][0].dump();
    const auto hit = [&](int x, int y) {
        return paint.eval("paintTest.elementNumber(__paint.rawHitTest(" + std::to_string(x) + ", " + std::to_string(y) + ").element)");
    };
    const std::string moved = paint.eval("children[0]");
    // The clip shows x 100 to 140 on the screen. Point 120 is inside it, while 160 is inside the
    // child's box of 105 to 185 and outside the clip.
    EXPECT_EQ(hit(120, 220), moved);
    EXPECT_NE(hit(160, 220), moved) << "outside the clip";
    EXPECT_NE(hit(180, 260), moved);
    const std::string turned = paint.eval("children[1]");
    // The point lies in the turned child's box and in its parent's clip, but the child is clipped
    // away and must not answer, just as it does not show.
    EXPECT_NE(hit(265, 220), turned);
}

// A clip seen from another space past the clip-node limit follows that space's transform: a move
// of the transformed child is not carried by its node record alone (its clip would move with it),
// the child is repainted and its clip mapped again, so it stays cut where its parent clips.
TEST(PaintLimits, AClipSeenFromAMovedSpaceIsMappedAgain) {
    SyntheticPaint paint(0, "{}");
    // The clipper shows x 100 to 140, and its child of 80 px moves behind it in its own space.
    // `child` is kept as a global for the scripts below.
    paint.eval(std::string(kPastTheClipNodeLimit) + R"js(
      const clipper = { k: k++, tag: 'div', parent: 2, box: box(100, 200, 40, 40),
        values: values({ 'overflow-x': 'hidden', 'overflow-y': 'hidden' }) };
      const moving = { k: k++, tag: 'div', parent: clipper.k, box: box(100, 200, 80, 80),
        values: values({ transform: 'translate(5px, 0px)', 'background-color': 'rgb(200, 0, 0)' }) };
      page.elements.push(clipper, moving);
      globalThis.child = moving.k;
      paintTest.load(page, { width: 400, height: 300 });
    )js");
    (void)paint.dom->buildDisplayList();
    // Returns the clips of the child's items in the child's own coordinates, which is why they
    // change when the child moves and the clip does not.
    const auto childClip = [&] {
        return paint.evalJson(R"js(
          const state = __paint.stateOf(paintTest.nodes[child]);
          return __paint.displayItems().filter((item) => item.element === state)
            .map((item) => [item.clip.x, item.clip.y, item.clip.width, item.clip.height]);)js");
    };
    const auto hit = [&](int x, int y) {
        return paint.eval("paintTest.elementNumber(__paint.rawHitTest(" + std::to_string(x) + ", " + std::to_string(y) + ").element)");
    };
    const std::string child = paint.eval("child");
    EXPECT_EQ(childClip(), json::parse("[[95, 200, 40, 40]]"));
    const struct {
        double e;
        const char* clip;
        int inside, outside;  // screen x of a point the clip shows and one it cuts
    } moves[] = {{20, "[[80, 200, 40, 40]]", 130, 150}, {-30, "[[130, 200, 40, 40]]", 105, 60}};
    // Moved by 20, the child's space sees the clip at 100 - 20 = 80; moved by -30, at 130. On the
    // screen the clip stays at 100 to 140, so 130 and 105 are shown, and 150 is cut although the
    // child reaches to 200.
    for (const auto& move : moves) {
        SCOPED_TRACE(move.e);
        const json before = paint.counters();
        // The element is listed as changing by its transform alone, as for an ordinary move. It is
        // paint that has to see that its clip depends on the space.
        paint.eval("{ const s = __paint.stateOf(paintTest.nodes[child]);"
                   "paintTest.values.set(s, Object.assign({}, paintTest.values.get(s), { transform: 'translate(" +
                   std::to_string(move.e) + "px, 0px)' }));"
                   "__paint.notePaintStylePatch({ repaintElements: [s], propertyOnlyElements: [s], transformChanged: true,"
                   " transformChanges: [[s, { a: 1, b: 0, c: 0, d: 1, e: " + std::to_string(move.e) + ", f: 0 }]],"
                   " retainPaint: true }); }");
        const DisplayList& list = paint.dom->buildDisplayList();
        const json after = paint.counters();
        // Neither the node-only count nor the build count may rise. What remains is the retained
        // patch checked below.
        EXPECT_EQ(after["nodeOnlyPaintCount"], before["nodeOnlyPaintCount"]);
        EXPECT_EQ(after["paintListBuildCount"], before["paintListBuildCount"]) << "repainted in place";
        EXPECT_EQ(after["retainedPaintPatchCount"].get<int>() - before["retainedPaintPatchCount"].get<int>(), 1);
        EXPECT_EQ(childClip(), json::parse(move.clip));
        const std::size_t at = std::stoul(paint.eval(
            "__paint.displayItems().findIndex((item) => item.element === __paint.stateOf(paintTest.nodes[child]))"));
        const json clip = json::parse(move.clip)[0];
        // The script's clip was checked above; this is the decoded item, so the mapped clip did
        // reach the wire.
        EXPECT_DOUBLE_EQ(list.items.at(at).clip.x, clip[0].get<double>()) << "the written record";
        EXPECT_DOUBLE_EQ(list.items.at(at).clip.width, clip[2].get<double>());
        EXPECT_EQ(hit(move.inside, 220), child);
        EXPECT_NE(hit(move.outside, 220), child);
    }
}

// A paragraph paint the script writes decodes to the request it holds: multi-byte text and
// families, every field the request carries, inline boxes, the fragment, the scale and the item's
// text; fields a request leaves out take their defaults.
TEST(PaintText, AParagraphPaintDecodesToTheRequestTheScriptHeld) {
    SyntheticPaint paint(3, "{}");
    // `full` sets the fields a request can carry, and `sparse` leaves out those that have
    // defaults. `painted` swaps in a copy of the item with the paragraph attached and sets flag
    // 64, which marks a text item as a paragraph paint. The copy keeps the prototype.
    paint.eval(R"js(
      const runs = [{ x: 0, y: 0, width: 10, height: 10, text: 'a' }, { x: 0, y: 20, width: 10, height: 10, text: 'b' }];
      paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])).textRuns = runs;
      __paint.markPaintDirty();
      __paint.ensurePaintLists('display-list');
      const texts = __paint.displayItems().filter((item) => item.kind === 'text');
      const full = { text: 'h\u00e9 \u4e16|x', width: 120.5, widthKind: 1, wrap: false, preserveSpaces: true, align: 2,
        direction: 2, wordBreak: 1, overflowWrap: 2,
        runs: [{ start: 0, end: 0, id: 4, fontSize: 16, opticalSize: 14, fontWeight: 400, lineHeight: 20, letterSpacing: 0,
                 fontFamily: '"DejaVu Sans", serif', fontStretch: 87.5, fontStyle: 2, obliqueAngle: -10,
                 lineHeightNormal: true, tabSize: 3, tabSizeIsLength: true, wordSpacing: 1.5 },
               { start: 0, end: 9, id: 0, fontSize: 13.5, opticalSize: 13.5, fontWeight: 700, lineHeight: 18.75,
                 letterSpacing: -0.5, fontFamily: 'f\u00e9|1', fontStretch: 100, fontStyle: 0, obliqueAngle: 0,
                 lineHeightNormal: false, tabSize: 8, tabSizeIsLength: false, wordSpacing: 0 }],
        boxes: [{ index: 3, id: 1, width: 16, height: 20, baseline: 15, edge: 0 }, { index: 9, id: 2, width: 4, height: 0,
                  baseline: 0, edge: 2 }] };
      const sparse = { text: 'ab', width: 10, widthKind: 0, wrap: true, align: 0, boxes: [],
        runs: [{ start: 0, end: 2, id: 1, fontSize: 16, fontWeight: 400, lineHeight: 20, letterSpacing: 0, fontFamily: 'serif',
                 fontStyle: 2 }] };
      // Items of their own, as a repaint makes them: the items written last stand as they were.
      const items = __paint.displayItems();
      const painted = (item, paragraphPaint) => {
        const copy = Object.assign(Object.create(Object.getPrototypeOf(item)), item, { paragraphPaint });
        copy.flags |= 64;
        items[items.indexOf(item)] = copy;
      };
      painted(texts[0], { paragraph: full, fragment: 1, text: '\u4e16|', scale: 2 });
      painted(texts[1], { paragraph: sparse, fragment: 0, text: 'ab' });
    )js");
    // The items were changed behind paint's back, so the flag is raised by hand to have them
    // encoded.
    paint.control->displayListDirty = true;
    const DisplayList& list = paint.dom->buildDisplayList();
    std::vector<const DisplayItem*> texts;
    for (const DisplayItem& item : list.items) {
        if (item.kind == DisplayItemKind::Text)
            texts.push_back(&item);
    }
    ASSERT_EQ(texts.size(), 2u);
    // Both are dereferenced below, so a missing paragraph has to end the test here.
    ASSERT_TRUE(texts[0]->paragraphPaint && texts[1]->paragraphPaint);

    // The expected request is written out field by field. Fields not set here rely on the struct's
    // defaults, such as the font size of 16 the script sent for the first run.
    ParagraphRequest full;
    full.text = "h\xC3\xA9 \xE4\xB8\x96|x";
    full.width = 120.5;
    full.widthKind = 1;
    full.preserveSpaces = true;
    full.align = 2;
    full.direction = 2;
    full.wordBreak = 1;
    full.overflowWrap = 2;
    ParagraphRun strut;
    strut.id = 4;
    strut.opticalSize = 14;
    strut.lineHeight = 20;
    strut.fontFamily = "\"DejaVu Sans\", serif";
    strut.fontStretch = 87.5;
    strut.fontStyle = 2;
    strut.obliqueAngle = -10;
    strut.lineHeightNormal = true;
    strut.tabSize = 3;
    // The script's flag becomes a kind: 2 for a tab size that is a length and 1 for one that
    // counts spaces.
    strut.tabSizeKind = 2;
    strut.wordSpacing = 1.5;
    ParagraphRun run;
    // Offsets count UTF-8 bytes: the text has six characters, but the accented e takes two bytes
    // and the Chinese character three, so it ends at 9. The second box stands at the same end, and
    // the first, at 3, stands behind the accented e.
    run.end = 9;
    run.fontSize = 13.5;
    run.opticalSize = 13.5;
    run.fontWeight = 700;
    run.lineHeight = 18.75;
    run.letterSpacing = -0.5;
    run.fontFamily = "f\xC3\xA9|1";
    run.tabSizeKind = 1;
    full.runs = {strut, run};
    full.boxes = {{3, 1, 16, 20, 15, 0}, {9, 2, 4, 0, 0, 2}};
    // Compares whole requests, so a field that shifts its place on the wire fails whichever field
    // it is.
    EXPECT_TRUE(texts[0]->paragraphPaint->request == full);
    EXPECT_EQ(texts[0]->paragraphPaint->fragment, 1u);
    EXPECT_EQ(texts[0]->paragraphPaint->scale, 2.0);
    // The item's text is the part its fragment shows, with the bar character in it. A bar in the
    // text or in a family name must not be taken for a separator.
    EXPECT_EQ(texts[0]->text, "\xE4\xB8\x96|");

    ParagraphRequest sparse;
    sparse.text = "ab";
    sparse.width = 10;
    sparse.wrap = true;
    ParagraphRun italic;
    italic.end = 2;
    italic.id = 1;
    italic.lineHeight = 20;
    italic.fontFamily = "serif";
    italic.fontStyle = 2;
    // The script gave an oblique style without an angle, and the default for that is 14 degrees.
    italic.obliqueAngle = 14;
    italic.tabSizeKind = 1;
    sparse.runs = {italic};
    EXPECT_TRUE(texts[1]->paragraphPaint->request == sparse);
    // A paint without a scale decodes to a scale of 1.
    EXPECT_EQ(texts[1]->paragraphPaint->scale, 1.0);
    EXPECT_EQ(texts[1]->text, "ab");
}

// Paragraph text is limited per frame. The item that would pass the limit loses its paragraph and
// stays in the list as an ordinary text item, so the frame still shows something in its place.
TEST(PaintLimits, AParagraphPayloadPastTheBudgetPaintsAsPlainText) {
    SyntheticPaint paint(3, "{}");
    // Two runs sharing one 33 MiB paragraph: together past the 64 MiB frame budget.
    paint.eval(R"js(
      const big = 'x'.repeat(33 * 1024 * 1024);
      const paragraph = { widthKind: 0, align: 0, text: big, width: 100, wrap: true, boxes: [],
        runs: [{ start: 0, end: big.length, id: 1, fontSize: 16, fontWeight: 400, lineHeight: 20, letterSpacing: 0, fontFamily: 'serif' }] };
      const runs = [{ x: 0, y: 0, width: 10, height: 10, text: 'a' }, { x: 0, y: 20, width: 10, height: 10, text: 'b' }];
      paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])).textRuns = runs;
      __paint.markPaintDirty();
      __paint.ensurePaintLists('display-list');
      const texts = __paint.displayItems().filter((item) => item.kind === 'text');
      texts[0].paragraphPaint = { paragraph, fragment: 0, text: 'a' };
      texts[1].paragraphPaint = { paragraph, fragment: 1, text: 'b' };
      texts[0].flags |= 64; texts[1].flags |= 64;
    )js");
    // Raised by hand, since changing the items directly does not tell the native side.
    paint.control->displayListDirty = true;
    const DisplayList& list = paint.dom->buildDisplayList();
    std::vector<const DisplayItem*> texts;
    for (const DisplayItem& item : list.items) {
        if (item.kind == DisplayItemKind::Text) texts.push_back(&item);
    }
    ASSERT_EQ(texts.size(), 2u);
    // The first paint needs 33 of the 64 MiB and keeps its paragraph.
    EXPECT_TRUE(texts[0]->paragraphPaint != nullptr);
    EXPECT_EQ(texts[0]->flags & kDisplayItemFlagParagraph, kDisplayItemFlagParagraph);
    // The second would bring the total to 66 MiB even though both share one object, so the budget
    // counts what is written for each item. Its paragraph is dropped and its own text stays.
    EXPECT_EQ(texts[1]->paragraphPaint, nullptr);
    EXPECT_EQ(texts[1]->text, "b");
    EXPECT_EQ(paint.eval("paintTest.reports.filter((r) => r.startsWith('paragraph-paint-budget')).join()"),
              "paragraph-paint-budget:67108864");
}

// With the flag down the build hands back the list it has. The counter stays still across the
// second call, and both dirty flags remain down.
TEST(DisplayListBuild, ACleanFrameDoesNotEnterTheScript) {
    SyntheticPaint paint(3, "{}");
    (void)paint.dom->buildDisplayList();
    const json before = paint.counters();
    (void)paint.dom->buildDisplayList();
    EXPECT_EQ(paint.counters()["displayItemRecordWrites"], before["displayItemRecordWrites"]);
    EXPECT_FALSE(paint.dom->displayListDirty());
    EXPECT_FALSE(paint.dom->paintDirty());
}

// New boxes from the layout side repaint without any paint-dirt call; the header names their layout.
TEST(DisplayListBuild, ANewLayoutRevisionRepaints) {
    SyntheticPaint paint(3, "{}");
    // The page starts at layout revision 1, so the 2 found below must come from the change in this
    // test.
    EXPECT_EQ(paint.dom->buildDisplayList().layoutRevision, 1u);
    paint.eval("paintTest.boxes.get(__paint.stateOf(paintTest.nodes[3])).x = 100; paintTest.revision = 2");
    paint.control->displayListDirty = true; // what the layout side's invalidation does
    const DisplayList& list = paint.dom->buildDisplayList();
    // The revision travels in the header of the wire and is taken from the layout the frame was
    // painted from.
    EXPECT_EQ(list.layoutRevision, 2u);
    EXPECT_DOUBLE_EQ(list.items[0].bounds.x, 100);
}

// The native side holds the string table and its revision, and the records refer to both. When
// they disagree the build throws, and everything that would let the next frame build on the failed
// one has to be given up.
TEST(DisplayListBuild, ADecodeFailureLeavesBothFlagsUpAndTheNextFrameRetriesInFull) {
    SyntheticPaint paint(3, "{}");
    (void)paint.dom->buildDisplayList();
    // Another publication behind the script's back makes the table its records index stale.
    const ValueHandle bootstrap =
        detail::buildBootstrap(*paint.realm, DomCoreOptions{}, paint.control, web_events::webEventsInternals(*paint.realm));
    // The second bootstrap object shares the realm's record but not the script's memory of it.
    // Publishing a table through it raises the revision without the paint script knowing.
    paint.realm->setGlobal("probe", bootstrap);
    paint.eval("probe.updateDisplayListStrings([]); __paint.markPaintDirty()");
    // Written as try and catch, not EXPECT_THROW, so that the message can be checked too: another
    // runtime error would not prove the stale table was noticed.
    try {
        (void)paint.dom->buildDisplayList();
        FAIL() << "decoded against a stale string table";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DOM display-list string table is stale");
    }
    EXPECT_TRUE(paint.dom->displayListDirty());
    EXPECT_TRUE(paint.dom->paintDirty());
    // The kept wire is what a retained frame would be compared with. Emptied, it forces the next
    // frame to be decoded as a whole.
    EXPECT_TRUE(paint.control->previousDisplayListWire.empty());
    // New text publishes a new table: the retry decodes in full.
    paint.eval("paintTest.boxes.get(__paint.stateOf(paintTest.nodes[4])).textRuns = [{ x: 20, y: 0, width: 9, height: 9, text: 'ok' }];"
               "__paint.markPaintDirty()");
    const DisplayList& list = paint.dom->buildDisplayList();
    // Three boxes and the new text run.
    EXPECT_EQ(list.items.size(), 4u);
    // The decoded list and the shared record name the same revision again, which is the condition
    // the failed frame broke.
    EXPECT_EQ(list.stringRevision, paint.control->displayListStringRevision);
    EXPECT_FALSE(paint.dom->displayListDirty());
    EXPECT_FALSE(paint.dom->paintDirty());
}

// A realm belongs to the thread that made it. The three calls are tried from another thread, and
// each must refuse with its own message before it touches the realm.
TEST(DisplayListBuild, OtherThreadsAndClosedRealmsAreRefused) {
    SyntheticPaint paint(3, "{}");
    std::string dirty, painted, build;
    std::thread other([&] {
        // The exceptions are caught on the thread that throws them, as one that leaves a
        // std::thread's function ends the program. A call that does not throw leaves its string
        // empty and fails the comparison below.
        try { (void)paint.dom->displayListDirty(); } catch (const std::logic_error& e) { dirty = e.what(); }
        try { (void)paint.dom->paintDirty(); } catch (const std::logic_error& e) { painted = e.what(); }
        try { (void)paint.dom->buildDisplayList(); } catch (const std::logic_error& e) { build = e.what(); }
    });
    // The strings are written by the other thread, so they may be read only after the join.
    other.join();
    EXPECT_EQ(dirty, "DOM display-list state requires the realm owner thread");
    EXPECT_EQ(painted, "DOM paint state requires the realm owner thread");
    EXPECT_EQ(build, "DOM layout operations require the realm owner thread");
    // After closing, the two questions answer false while the build throws: nothing is left to
    // paint, but there is no list to return either.
    paint.dom->close();
    EXPECT_FALSE(paint.dom->displayListDirty());
    EXPECT_FALSE(paint.dom->paintDirty());
    try {
        (void)paint.dom->buildDisplayList();
        FAIL() << "built a closed realm";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "DOM core realm is closed");
    }
}

// The document's own method has to go through paint's hit test. Boxes are 18 px wide at steps of
// 20, so element 3 covers x 0 to 18 and element 4 covers 20 to 38.
TEST(DisplayListBuild, TheScriptsHitTestAnswersElementFromPoint) {
    SyntheticPaint paint(3, "{}");
    EXPECT_EQ(paint.eval("paintTest.elementNumber(document.elementFromPoint(25, 5))"), "4");
    EXPECT_EQ(paint.eval("paintTest.elementNumber(document.elementFromPoint(18, 5))"), "3") << "the right edge is inside";
    EXPECT_EQ(paint.eval("paintTest.elementNumber(document.elementFromPoint(300, 200))"), "2") << "the body";
    EXPECT_EQ(paint.eval("String(document.elementFromPoint(-1, 5))"), "null");
    // Points outside the viewport give null. The viewport is 400 px wide and its right edge no
    // longer belongs to it.
    EXPECT_EQ(paint.eval("String(document.elementFromPoint(400, 5))"), "null");
    // One coordinate is missing, which is an error of the call and not a point outside the page.
    EXPECT_EQ(paint.eval("try { document.elementFromPoint(1) } catch (e) { e.constructor.name }"), "TypeError");
}

// -- value readers
TEST(PaintValues, TransformsGradientsFiltersRadiiAndPolygons) {
    PaintRealm paint;
    // The cases share one realm and one list of reports. A case that looks for a report therefore
    // uses `includes` with the exact text.
    paint.eval("paintTest.reports = []; __paint.setUnsupportedSink((f, d) => paintTest.reports.push(f + ':' + d))");
    // An expression is run as the body of a function and has to return its result, which is
    // compared as JSON text. Cases can reuse names such as `m` and `g` without a clash.
    struct Case {
        const char* expression;
        const char* expected;
    };
    // Some numbers worked out: translate(10px, 20px) rotate(90deg) takes (1, 0) to (0, 1) and then
    // to (10, 21). The filter reaches three times each blur plus the offset, 12 + 15 + 2 = 29
    // across and 12 + 15 + 3 = 30 down. A conic start of 30 degrees becomes 30 - 90 = -60.
    const Case cases[] = {
        {"const m = __paint.layoutTransform({ x: 0, y: 0, width: 10, height: 10 }, 'translate(10px, 20px) rotate(90deg)', '0 0');"
         "return [Math.round(m.a * 1 + m.c * 0 + m.e), Math.round(m.b * 1 + m.d * 0 + m.f)];", "[10,21]"},
        {"const m = __paint.layoutTransform({ x: 0, y: 0, width: 100, height: 100 }, 'rotate(45deg)');"
         "return [+(m.a * 50 + m.c * 50 + m.e).toFixed(9), +(m.b * 50 + m.d * 50 + m.f).toFixed(9)];", "[50,50]"},
        {"const m = __paint.layoutTransform({ x: 0, y: 0, width: 100, height: 100 }, 'rotateY(180deg)', '0 0');"
         "return [Math.round(m.a), Math.round(m.d)];", "[-1,1]"},
        {"__paint.layoutTransform({ x: 0, y: 0, width: 1, height: 1 }, 'perspective(500px)');"
         "return paintTest.reports.includes('transform-perspective:flattened');", "true"},
        {"return __paint.layoutTransform({ x: 0, y: 0, width: 1, height: 1 }, 'frobnicate(2)');", "null"},
        {"const g = __paint.gradientValue('linear-gradient(to right, rgb(255, 0, 0), rgb(0, 0, 255) 50%)', [0,0,0,1],"
         " { width: 100, height: 50 }); return [g.angle, g.stops, g.colors[3]];", "[90,[0,0.5,1,1],[0,0,1,1]]"},
        {"const g = __paint.gradientValue('linear-gradient(to top right, red, blue)', null, { width: 100, height: 100 });"
         "return Math.round(g.angle);", "45"},
        // Every stop is kept; radial positions reach the corners (the painted ellipse reaches the sides)
        // and the conic sweep starts at the top (the painted one along +x).
        {"return __paint.gradientValue('linear-gradient(red, blue, red, blue, red)', null, null).stops;",
         "[0,0.25,0.5,0.75,1]"},
        {"const g = __paint.gradientValue('radial-gradient(circle, red, blue, red, blue, red, blue)', null, null);"
         "return g.stops.map((s) => +(s / Math.SQRT2).toFixed(6));", "[0,0.2,0.4,0.6,0.8,1]"},
        {"return __paint.gradientValue('radial-gradient(closest-side, red, blue)', null, null).stops;", "[0,1,1,1]"},
        {"return __paint.gradientValue('conic-gradient(from 30deg, red, blue)', null, null).angle;", "-60"},
        {"return __paint.filterReach(__paint.cssFilterEffect({ filter: 'blur(4px) drop-shadow(2px 3px 5px black)' }));",
         "[29,30]"},
        {"return [__paint.cssFilterEffect({ filter: 'url(#f)' }), paintTest.reports.includes('svg-filter:url(#f)')];",
         "[null,true]"},
        {"return __paint.cssFilterEffect({ filter: 'grayscale(1)' }).operations[0].matrix.slice(0, 3).map((v) => +v.toFixed(4));",
         "[0.2126,0.7152,0.0722]"},
        {"return __paint.cssMaskEffect({ 'clip-path': 'polygon(0 0, 100% 0)' }, { x: 0, y: 0, width: 10, height: 10 }).hidden;",
         "true"},
        {"return __paint.cssRadii({ 'border-top-left-radius': '50%', 'border-top-right-radius': '50%',"
         " 'border-bottom-right-radius': '50%', 'border-bottom-left-radius': '50%' }, 200, 100);",
         "[100,100,100,100,50,50,50,50]"},
        {"return __paint.cssRadii({ 'border-radius': '10px / 0' }, 50, 50);", "[0,0,0,0]"},
        {"const star = [[50, 0], [79, 90], [2, 35], [98, 35], [21, 90]];"
         "return [__paint.pointInPolygon(50, 45, star, true), __paint.pointInPolygon(50, 45, star, false),"
         " __paint.pointInPolygon(50, 10, star, true)];", "[false,true,true]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paint.evalJson(c.expression).dump(), c.expected) << c.expression;
    }
}

// -- the display-list natives of the bootstrap object
TEST(DisplayListNatives, ReserveGrowsByDoublingAndRefusesPastTheLimits) {
    PaintRealm paint;
    paint.realm->setGlobal("bootstrapBuffer", paint.control->displayListBuffer);
    // Gives the buffer's length in doubles and whether it is the same object as after the last
    // successful call, or the error as text. A refused call does not change `lastBuffer`.
    const auto reserve = [&](const std::string& args) {
        return paint.eval("(() => { try { const b = globalThis.reserveNative(" + args +
                          "); return String(b.byteLength / 8) + ':' + (b === globalThis.lastBuffer) + "
                          "(globalThis.lastBuffer = b, ''); } catch (e) { return e.name + ': ' + e.message } })()");
    };
    // The natives are the ones the script captured; reach them through a fresh bootstrap over the same record.
    const ValueHandle bootstrap =
        detail::buildBootstrap(*paint.realm, DomCoreOptions{}, paint.control, web_events::webEventsInternals(*paint.realm));
    paint.realm->setGlobal("probe", bootstrap);
    paint.eval("globalThis.reserveNative = (...a) => probe.reserveDisplayList(...a); globalThis.lastBuffer = bootstrapBuffer");
    // The starting capacities are 64 of each kind, so this request fits and the same buffer comes
    // back.
    EXPECT_EQ(reserve("64, 64, 64, 64, 64"), "9295:true");
    // One item more doubles the item capacity to 128. Each item takes 84 doubles, so the length
    // grows by 64 * 84 = 5376 to 14671, and the other capacities stay at 64.
    EXPECT_EQ(reserve("65, 0, 0, 0, 0"), "14671:false");
    EXPECT_EQ(paint.control->displayListItems, 128u);
    // The largest number of items allowed, with the length worked out from the same 84 doubles per
    // item.
    EXPECT_EQ(reserve("4096, 0, 0, 0, 0"), std::to_string(9295 + (4096 - 64) * 84) + ":false");
    EXPECT_EQ(reserve("4097, 0, 0, 0, 0"), "RangeError: DOM display list exceeds the compositor item limit");
    // A fraction is refused with the same error as a number that is too large, so both fail the
    // same range check.
    EXPECT_EQ(reserve("1.5, 0, 0, 0, 0"), "RangeError: DOM display list exceeds the compositor item limit");
    EXPECT_EQ(reserve("0, 0, 0, 0, -1"), "RangeError: DOM display list exceeds the filter operation limit");
    EXPECT_EQ(reserve("0, 0, 0, '1', 0"), "TypeError: Display-list capacities must be numeric");
    // A missing capacity is treated as one of the wrong type and does not count as 0.
    EXPECT_EQ(reserve("0, 0, 0, 0"), "TypeError: Display-list capacities must be numeric");
    EXPECT_EQ(paint.control->displayListItems, 4096u) << "a refused call changes nothing";
    EXPECT_EQ(paint.eval("try { probe.invalidateLayout(1); 'ran' } catch (e) { e.name + ': ' + e.message }"),
              "TypeError: Layout invalidation takes no arguments");
}

// Every accepted publication replaces the table as a whole and takes the next revision; records
// name that revision, so it must not move for a table that was refused.
TEST(DisplayListNatives, StringTablePublicationsCountRevisionsAndKeepTheirLimits) {
    PaintRealm paint;
    const ValueHandle bootstrap =
        detail::buildBootstrap(*paint.realm, DomCoreOptions{}, paint.control, web_events::webEventsInternals(*paint.realm));
    paint.realm->setGlobal("probe", bootstrap);
    // Creating the realm may already have published tables, so the revisions below are counted
    // from here and not from 0.
    const std::uint64_t start = paint.control->displayListStringRevision;
    const auto call = [&](const std::string& args) {
        return paint.eval("(() => { try { return String(probe.updateDisplayListStrings(" + args +
                          ")); } catch (e) { return e.name + ': ' + e.message } })()");
    };
    // An empty table is a publication like any other and has a revision of its own.
    EXPECT_EQ(call("[]"), std::to_string(start + 1));
    EXPECT_EQ(call("['a', 'b']"), std::to_string(start + 2));
    EXPECT_EQ(paint.control->displayListStrings, (std::vector<std::string>{"a", "b"}));
    // The limit is 32768 entries, and this table has one more.
    EXPECT_EQ(call("new Array(32769).fill('')"), "RangeError: DOM display-list string table exceeds the entry limit");
    EXPECT_EQ(call("['a', 3]"), "TypeError: DOM display-list string field is missing");
    EXPECT_EQ(call("'a'"), "TypeError: Display-list string table requires one array");
    // The first string alone reaches 64 MiB exactly, and the second goes past it by a byte, so the
    // limit is on the sum of the strings.
    EXPECT_EQ(call("['x'.repeat(64 * 1024 * 1024), 'y']"),
              "RangeError: DOM display-list string table exceeds the 64 MiB byte limit");
    EXPECT_EQ(paint.control->displayListStrings, (std::vector<std::string>{"a", "b"})) << "refusals change nothing";
    // The next number after the two accepted tables: the refused calls in between used up none.
    EXPECT_EQ(call("[]"), std::to_string(start + 3));
}

// A page with no :checked rule repaints its default-look checkboxes and radios whenever their
// checkedness changes after the first frame: by a click, a label, a property, the radio group and a
// form reset. The accent-coloured items (a checked box's fill, a checked radio's ring and dot) name
// the controls the paint shows checked.
TEST(ControlChrome, CheckablesRepaintWhenTheirCheckednessChangesAfterAFrame) {
    // This test needs real controls with a click, a label, a radio group and a form, so it uses a
    // realm with its own layout and not recorded boxes.
    test::SvgGameRealm game(400, 300, [](DomCoreOptions&) {});
    game.run("document.body.innerHTML = '<form id=f><input type=checkbox id=c><input type=radio name=r id=a "
             "checked>"
             "<input type=radio name=r id=b><input type=checkbox id=d checked><label for=c "
             "id=l>c</label></form>';");
    // Builds a frame and works out from the painted colours which controls look checked. It does
    // not ask the controls themselves, so a paint that lags behind the state is noticed.
    const auto checkedShown = [&] {
        const DisplayList& list = game.dom().buildDisplayList();
        // Read after the build, so the rectangles are those of the layout that was just painted.
        const json boxes = json::parse(game.realm->toString(
            game.realm->evaluate("JSON.stringify(['c', 'a', 'b', 'd'].map((id) => { const r = "
                                 "document.getElementById(id).getBoundingClientRect();"
                                 " return [id, r.left, r.right]; }))",
                                 "boxes.js")));
        // A checked radio paints a ring and a dot in the accent colour, and the set counts them
        // once. It is also sorted, which is why the expected names below are in alphabetical
        // order.
        std::set<std::string> shown;
        for (const DisplayItem& item : list.items) {
            const CssColor& c = item.primaryColor;
            // Skips items that are not in the default accent colour, red 0, green 117 and blue
            // 255, with a little room for rounding.
            if (std::abs(c.r) > 1e-3 || std::abs(c.g - 117.0 / 255.0) > 1e-3 || std::abs(c.b - 1.0) > 1e-3) {
                continue;
            }
            // The controls stand side by side on one line, so the horizontal middle of an item is
            // enough to tell whose it is.
            const double middle = item.bounds.x + item.bounds.width / 2;
            for (const json& box : boxes) {
                if (middle >= box[1].get<double>() && middle <= box[2].get<double>()) {
                    shown.insert(box[0].get<std::string>());
                }
            }
        }
        return std::vector<std::string>(shown.begin(), shown.end());
    };
    EXPECT_EQ(checkedShown(), (std::vector<std::string>{"a", "d"}));
    game.run("document.getElementById('l').click()");
    // Clicking the label acts on the checkbox it names, c.
    EXPECT_EQ(checkedShown(), (std::vector<std::string>{"a", "c", "d"}));
    game.run("document.getElementById('b').checked = true");
    // Checking b through its property unchecks a, which shares the group's name, so two controls
    // have to be repainted for one assignment.
    EXPECT_EQ(checkedShown(), (std::vector<std::string>{"b", "c", "d"}));
    game.run("document.getElementById('d').click()");
    EXPECT_EQ(checkedShown(), (std::vector<std::string>{"b", "c"}));
    game.run("document.getElementById('f').reset()");
    // The reset brings back what the markup says: a and d are checked, and b and c are not.
    EXPECT_EQ(checkedShown(), (std::vector<std::string>{"a", "d"}));
    game.run("document.getElementById('c').setAttribute('checked', '')");
    // After a reset, c follows its `checked` attribute again, so setting the attribute checks it
    // and the paint must show that too.
    EXPECT_EQ(checkedShown(), (std::vector<std::string>{"a", "c", "d"}));
}

} // namespace
} // namespace tovarin::dom_core
