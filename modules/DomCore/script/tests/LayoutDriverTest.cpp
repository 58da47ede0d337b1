// The layout natives and the script's solve together: the layout modules run in a realm whose
// bootstrap object carries layoutBuffers and computeLayout over the native layout entry.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tovarin/dom_core/LayoutNatives.h"
#include "LayoutModules.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

namespace tovarin::dom_core::test {
namespace {

using js_runtime::JsRuntime;
using js_runtime::JsRuntimeOptions;
using js_runtime::Realm;
using js_runtime::RealmOptions;
using js_runtime::ValueHandle;


// Gives each test its own runtime, realm, tables and bootstrap object, since gtest builds a new
// fixture per test. Calls to run() within one test share that realm, so a test that loops over
// pages or widths runs them one after another in the same globals.
class LayoutDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    bootstrap_ = realm_->createObject();
    // The natives go onto the object before any script sees it. The same object is then published
    // under two names: __bootstrap, which run() hands to the test body as native, and
    // __layoutBootstrap, which the layout modules are given.
    installLayoutNatives(*realm_, bootstrap_, buffers_);
    realm_->setGlobal("__bootstrap", js_runtime::NativeValue(bootstrap_));
    realm_->setGlobal("__layoutBootstrap", js_runtime::NativeValue(bootstrap_));
  }

  // Wraps the body in a function whose return value comes back as JSON text, so a body has to end
  // in a return of something JSON can hold; undefined and NaN inside an array arrive as null. The
  // code is strict, so assigning to a name such as viewportState works only because the layout
  // modules have already declared it.
  std::string run(const std::string &body) {
      const std::string source = "(function () {\n'use strict';\nconst native = globalThis.__bootstrap;\n"
                                 "return JSON.stringify((function () {\n" +
                                 body + "\n})());\n})()";
      // The setup text points the modules at the plain bootstrap object again. Tests that need a
      // changed one, such as a proxy with an extra native, call runAfterLayoutHalf themselves with
      // their own setup.
      return runAfterLayoutHalf(*realm_, "globalThis.__layoutBootstrap = globalThis.__bootstrap;", source,
                                "tovarin://dom-core/layout-driver-test.js");
  }

  // The order of these members matters: realm_ is created from runtime_, so runtime_ must be
  // declared first. Destruction runs the other way, which releases the bootstrap handle and the
  // buffers before the realm, and the realm before the runtime.
  JsRuntime runtime_{JsRuntimeOptions{}};
  std::unique_ptr<Realm> realm_ = runtime_.createRealm(RealmOptions{});
  // Owns the tables that layoutBuffers and computeLayout work on. A test can end their life early
  // by resetting this pointer, which works only as long as the installed natives do not keep the
  // tables alive themselves.
  std::shared_ptr<LayoutTableBuffers> buffers_ = std::make_shared<LayoutTableBuffers>();
  ValueHandle bootstrap_;
};

// A block of `width` px holding one text leaf; returns the leaf's box and the cache size.
constexpr const char *kTextLeaf = R"js(
  viewportState.width = 800; viewportState.height = 600;
  ensureLayoutBuffers(2, 0);
  resetLayoutMeasurement();
  const values = { display: 'block', position: 'static', width: 'WIDTH', 'font-size': '16px', 'margin-top': '0px',
                   'margin-right': '0px', 'margin-bottom': '0px', 'margin-left': '0px' };
  encodeLayoutNode(layoutNodesView, layoutTracksView, 0, { values, parentIndex: -1, documentElement: true, parentValues: null }, 0);
  clearLayoutRecord(layoutNodesView, 1, LAYOUT_NODE_STRIDE);
  const at = LAYOUT_NODE_STRIDE;
  layoutNodesView[at] = 0;
  layoutNodesView[at + 1] = 1;
  for (const slot of [4, 6, 8, 10, 12, 14, 16, 18, 55]) layoutNodesView[at + slot + 1] = layoutLengthUnits.auto;
  layoutNodesView[at + 21] = layoutLengthUnits.none;
  layoutNodesView[at + 23] = layoutLengthUnits.none;
  layoutNodesView[at + LAYOUT_SLOT.flexShrink] = 1;
  layoutTextLeaves[1] = { text: 'aaaa bbbb cccc', fontStyle: { fontSize: 16, lineHeight: 20 } };
  computeTaffyLayout(2, 0);
  const box = Array.from(layoutBoxesView.subarray(16, 20));
  computeTaffyLayout(2, 0);
  return [box, Array.from(layoutBoxesView.subarray(16, 20)), layoutSolveCount];
)js";

// At 100px the first two words (72 px) fit but the third would make 112 px, so there are two lines
// of 20 px and a height of 40. max-content keeps all 14 characters on one line of 112 px.
// min-content shrinks to the longest word, 4 characters or 32 px, and so takes three lines, 60 px
// high.
TEST_F(LayoutDriver, TextLeavesAreMeasuredThroughTheScript) {
  struct Case {
    const char *width;
    const char *expected;
  };
  // 8 px a character: "aaaa bbbb" is 72 px, the whole text 112 px.
  for (const Case c : {Case{"100px", "[[0,0,100,40],[0,0,100,40],2]"}, Case{"200px", "[[0,0,200,20],[0,0,200,20],2]"},
                       Case{"max-content", "[[0,0,112,20],[0,0,112,20],2]"},
                       Case{"min-content", "[[0,0,32,60],[0,0,32,60],2]"}}) {
    std::string body = kTextLeaf;
    // Only the first WIDTH is replaced, and 5 is the length of that word; the placeholder appears
    // once in the script and its capitals keep it apart from the width property.
    body.replace(body.find("WIDTH"), 5, c.width);
    // The box is read after each of two solves and the count must be 2: computeTaffyLayout solves
    // every time, unlike solveLayoutTables, which may skip. All four widths expect 2 although they
    // share a realm, so the modules' counter has to start over with each run.
    EXPECT_EQ(run(body), c.expected) << c.width;
  }
}

// What a measure callback throws must come out of computeLayout as a script exception. The message
// of a thrown Error survives but its class does not: the RangeError arrives as a plain Error.
// Throwing 42, which has no message, and passing 42 in place of a function both give the general
// message.
TEST_F(LayoutDriver, MeasureFailuresBecomeScriptErrors) {
  // Array elements are evaluated from left to right, so calls is read after the first attempt and
  // its value of 1 shows that the callback was not asked again once it had thrown. The last
  // attempt returns undefined, which the native accepts without an error.
  EXPECT_EQ(run(R"js(
    ensureLayoutBuffers(1, 0);
    clearLayoutRecord(layoutNodesView, 0, LAYOUT_NODE_STRIDE);
    layoutNodesView[0] = -1;
    layoutNodesView[1] = 1;
    const attempt = (measure) => {
      try { native.computeLayout(1, 0, 800, 600, measure); return 'no error'; }
      catch (e) { return [e.constructor.name, e.message]; }
    };
    let calls = 0;
    return [
      attempt(() => { calls++; throw new RangeError('text went away'); }),
      calls,
      attempt(() => { throw 42; }),
      attempt(42),
      attempt(() => {}),
    ];
  )js"),
            "[[\"Error\",\"text went away\"],1,[\"Error\",\"layout measure callback failed\"],"
            "[\"Error\",\"layout measure callback failed\"],\"no error\"]");
}

// The attempts build on each other and must stay in this order. The first four run before the
// script has asked for tables, so the type errors among them show that arguments are checked
// before capacities, and the fourth, whose arguments are valid, is the first to reach the capacity
// check.
TEST_F(LayoutDriver, ArgumentsAndBuffersAreChecked) {
  // The string '1' is refused, not converted. After ensureLayoutBuffers(3, 2) a count of 65 nodes,
  // or of 64 nodes with 33 tracks, must still be too large, so a change to how the tables round up
  // their size may need new numbers here. A parent index of 5 in a table of one node gets past
  // these checks and fails in the engine. The last attempt restores the root's -1 and solves zero
  // nodes, which succeeds and prints as null.
  EXPECT_EQ(run(R"js(
    const attempt = (f) => { try { f(); return 'no error'; } catch (e) { return [e.constructor.name, e.message]; } };
    const m = () => {};
    return [
      attempt(() => native.computeLayout(1, 0, 800, 600)),
      attempt(() => native.computeLayout(1, 0, NaN, 600, m)),
      attempt(() => native.computeLayout('1', 0, 800, 600, m)),
      attempt(() => native.computeLayout(1, 0, 800, 600, m)),
      attempt(() => native.layoutBuffers(1)),
      attempt(() => native.layoutBuffers('1', 2)),
      attempt(() => native.layoutBuffers(1e12, 1)),
      attempt(() => { ensureLayoutBuffers(3, 2); return native.computeLayout(65, 0, 800, 600, m); }),
      attempt(() => native.computeLayout(64, 33, 800, 600, m)),
      (() => { layoutNodesView[0] = 5; return attempt(() => native.computeLayout(1, 0, 800, 600, m)); })(),
      (() => { layoutNodesView[0] = -1; return native.computeLayout(0, 0, 800, 600, m); })(),
    ];
  )js"),
            "[[\"TypeError\",\"computeLayout requires five arguments\"],"
            "[\"TypeError\",\"computeLayout numeric arguments must be finite\"],"
            "[\"TypeError\",\"computeLayout numeric arguments must be finite\"],"
            "[\"Error\",\"Layout buffers are smaller than the requested counts\"],"
            "[\"TypeError\",\"Layout buffer capacities must be numbers\"],"
            "[\"TypeError\",\"Layout buffer capacities must be numbers\"],"
            "[\"RangeError\",\"Layout buffer capacities are too large\"],"
            "[\"Error\",\"Layout buffers are smaller than the requested counts\"],"
            "[\"Error\",\"Layout buffers are smaller than the requested counts\"],"
            "[\"Error\",\"Taffy layout computation failed\"],null]");
}

TEST_F(LayoutDriver, TheNativesRefuseAClosedRealm) {
  // Dropping the tables before the script runs is what the natives see as a closed realm. The
  // functions themselves are still on the bootstrap object, so they have to notice this at the
  // time of the call.
  buffers_.reset();
  // The computeLayout call asks for zero nodes, which succeeds while the tables exist, so the
  // error shows that the closed realm is checked even when there is nothing to solve.
  EXPECT_EQ(run(R"js(
    const attempt = (f) => { try { f(); return 'no error'; } catch (e) { return e.message; } };
    return [attempt(() => native.layoutBuffers(1, 1)), attempt(() => native.computeLayout(0, 0, 1, 1, () => {}))];
  )js"),
            "[\"DOM core realm is closed\",\"DOM core realm is closed\"]");
}

// The same tables are solved twice: once directly through the native, to see the raw numbers it
// returns, and once through computeTaffyLayout, to see what the script makes of them.
// ensureLayoutBuffers must come before the encoding, because encodeLayoutNode writes into the
// views it sets up.
TEST_F(LayoutDriver, SolvedTableEdgesArriveAsNumbers) {
  const std::string got = run(R"js(
    viewportState.width = 800; viewportState.height = 600;
    ensureLayoutBuffers(3, 0);
    const px = (v) => v + 'px';
    const base = { position: 'static', 'border-collapse': 'collapse', 'font-size': '16px', 'margin-top': '0px',
                   'margin-right': '0px', 'margin-bottom': '0px', 'margin-left': '0px' };
    const entries = [
      { values: Object.assign({}, base, { display: 'table', 'border-top-width': '4px', 'border-top-style': 'solid' }), parentIndex: -1, localName: 'table' },
      { values: Object.assign({}, base, { display: 'table-cell', 'vertical-align': 'top' }), parentIndex: 0, localName: 'td' },
      { values: Object.assign({}, base, { display: 'block', width: px(30), height: px(10) }), parentIndex: 1, localName: 'div' },
    ];
    entries.forEach((e, i) => encodeLayoutNode(layoutNodesView, layoutTracksView, i, Object.assign({ parentValues: null, attributes: {} }, e), 0));
    const raw = native.computeLayout(3, 0, 800, 600, layoutMeasureTrampoline);
    computeTaffyLayout(3, 0);
    return [Array.from(new Float64Array(raw)), solvedTableEdges.length / SOLVED_EDGE_STRIDE, solvedTableOrigins[0]];
  )js");
  // Whole numbers are written by JSON.stringify without a decimal point and parsed back as
  // integers, which is why the dump can be compared with plain text. A negative zero would also
  // print as 0 and go unnoticed here.
  const nlohmann::json result = nlohmann::json::parse(got);
  // The first baseline: the table's 2 px half border, the cell's 2 px half border and 10 px of
  // content; then the 4 px top border segment centred on the grid's top line. The cell areas
  // belong to the anonymous row and are not reported.
  EXPECT_EQ(result[0].dump(), "[0,0,4,14,0,0,0,-1,0,0,0,0,0,30,4,-1]");
  // The sixteen raw numbers above are two records, one for the baseline and one for the border
  // segment, and both must be in solvedTableEdges after the script's own solve.
  EXPECT_EQ(result[1].get<int>(), 2);
  // The origins are looked up by node index; the table is node 0 and sits at the top left of the
  // viewport.
  EXPECT_EQ(result[2], nlohmann::json::parse(R"({"x":0,"y":0})"));
}

// A chain of blocks deeper than the engine's recursion lays out (each as tall as the innermost
// box, as a browser gives them) and is reported once, however often it is solved.
TEST_F(LayoutDriver, TreesDeeperThanTheEngineTakesLayOutAndAreReportedOnce) {
  // Each node names the one before it as its parent, and node 0 gets -1 and so becomes the root.
  // Only the innermost block has a size, 30 by 12; the others fill the 800 px width and take their
  // 12 px height from below. Box 600 is read as well as both ends, so that levels lost in the
  // middle would show. The sink is set before the first solve, and the two solves must leave one
  // report.
  EXPECT_EQ(run(R"js(
    const reports = [];
    unsupportedCssSink = (feature, detail) => { reports.push(feature); };
    viewportState.width = 800; viewportState.height = 600;
    const depth = 1200;
    ensureLayoutBuffers(depth, 0);
    const values = { display: 'block', position: 'static', 'font-size': '16px', 'margin-top': '0px',
                     'margin-right': '0px', 'margin-bottom': '0px', 'margin-left': '0px' };
    for (let i = 0; i < depth; i++) {
      const own = i === depth - 1 ? Object.assign({}, values, { width: '30px', height: '12px' }) : values;
      encodeLayoutNode(layoutNodesView, layoutTracksView, i,
                       { values: own, parentIndex: i - 1, documentElement: i === 0, parentValues: null, attributes: {} }, 0);
    }
    computeTaffyLayout(depth, 0);
    computeTaffyLayout(depth, 0);
    const box = (i) => Array.from(layoutBoxesView.subarray(i * LAYOUT_OUT_STRIDE, i * LAYOUT_OUT_STRIDE + 4));
    return [box(0), box(600), box(depth - 1), Array.from(solvedTableEdges), reports];
  )js"),
            "[[0,0,800,12],[0,0,800,12],[0,0,30,12],[],[\"layout-depth\"]]");
}

// Boxes applied to elements: content and client boxes, table parts, solved edges moved with the
// table, and right-aligned runs of a simple text leaf.
TEST_F(LayoutDriver, BoxesApplyToElements) {
  // The div is 5 + 60 = 65 px wide and 3 + 2 * 20 = 43 px high, since its 96 px of text breaks
  // into two lines. Right alignment puts "ab cd" (40 px) at 5 + 60 - 40 = 25 and "efghij" (48 px)
  // at 17. The margin of 1em is 16 px, so the table starts at 43 + 16 = 59, and its edges are
  // expected at that y, not at 0. The 2 px border is centred on the line between the cells, half a
  // border past td1's 20 px, and so covers x 20 to 22.
  EXPECT_EQ(run(R"js(
    viewportState.width = 800; viewportState.height = 600;
    const defaults = { display: 'block', position: 'static', 'font-size': '16px', 'box-sizing': 'content-box',
      'border-collapse': 'separate', 'border-spacing': '0px', 'vertical-align': 'baseline' };
    for (const side of ['top', 'right', 'bottom', 'left']) {
      defaults['margin-' + side] = '0px'; defaults['padding-' + side] = '0px';
      defaults['border-' + side + '-width'] = '0px'; defaults['border-' + side + '-style'] = 'none';
    }
    const element = (name) => ({ name });
    const html = element('html'), div = element('div'), table = element('table'), tr = element('tr');
    const td1 = element('td1'), td2 = element('td2');
    const entries = [
      { element: html, values: { ...defaults }, parentIndex: -1, documentElement: true },
      { element: div, values: { ...defaults, width: '60px', 'padding-left': '5px', 'border-top-width': '3px',
                                'border-top-style': 'solid', 'margin-bottom': '1em' }, parentIndex: 0, textLeafIndices: [2] },
      { isTextLeaf: true, parentIndex: 1 },
      { element: table, values: { ...defaults, display: 'table', 'border-collapse': 'collapse' }, parentIndex: 0 },
      { element: tr, values: { ...defaults, display: 'table-row', 'border-collapse': 'collapse' }, parentIndex: 3 },
      { element: td1, values: { ...defaults, display: 'table-cell', width: '20px', height: '10px', 'border-collapse': 'collapse',
                                'border-right-width': '2px', 'border-right-style': 'solid' }, parentIndex: 4, localName: 'td' },
      { element: td2, values: { ...defaults, display: 'table-cell', width: '30px', height: '10px', 'border-collapse': 'collapse' },
        parentIndex: 4, localName: 'td' },
    ];
    ensureLayoutBuffers(entries.length, 0);
    resetLayoutMeasurement();
    entries.forEach((e, i) => {
      if (e.isTextLeaf) {
        clearLayoutRecord(layoutNodesView, i, LAYOUT_NODE_STRIDE);
        const at = i * LAYOUT_NODE_STRIDE;
        layoutNodesView[at] = e.parentIndex;
        layoutNodesView[at + 1] = 1;
        for (const slot of [4, 6, 8, 10, 12, 14, 16, 18, 55]) layoutNodesView[at + slot + 1] = layoutLengthUnits.auto;
        layoutNodesView[at + 21] = layoutLengthUnits.none;
        layoutNodesView[at + 23] = layoutLengthUnits.none;
        layoutTextLeaves[i] = { text: 'ab cd efghij', textAlign: 'right', fontStyle: { fontSize: 16, lineHeight: 20 } };
      } else {
        encodeLayoutNode(layoutNodesView, layoutTracksView, i, { parentValues: null, attributes: {}, ...e }, 0);
      }
    });
    computeTaffyLayout(entries.length, 0);
    applyLayoutBoxes(entries);
    const d = layoutBoxOf(div), t = layoutBoxOf(table);
    const pick = (box, keys) => keys.map((k) => box[k]);
    return [
      pick(d, ['x', 'y', 'width', 'height', 'contentX', 'contentY', 'contentWidth', 'clientWidth', 'marginBottom', 'borderWidth']),
      d.textRuns.map((r) => [r.text, r.x, r.y, r.width]),
      [t.y, t.collapsedTable, t.tableLayers.map((e) => e.name), layoutBoxOf(td1).tableLayer],
      t.tableEdges.map((e) => [e.element.name, e.side, e.rect.x, e.rect.y, e.rect.width, e.rect.height]),
      t.tableFirstBaseline,
    ];
  )js"),
            "[[0,0,65,43,5,3,60,65,16,3],[[\"ab cd\",25,3,40],[\"efghij\",17,23,48]],"
            "[59,true,[\"tr\",\"td1\",\"td2\"],7],[[\"td1\",\"right\",20,59,2,10]],10]");
}

// A cell area belongs to its row and to the row's group: each gets it, row first, in the order of
// the cells and then of the uncovered slots, its numbers read to six decimals as the engine's
// single precision gives them (10.3 px, not 10.300000190734863); a second table's areas are its own.
TEST_F(LayoutDriver, CellAreasReachTheRowAndItsGroup) {
  // tr1 sits in tbody, so each of its two cells is listed twice, for the row and then for the
  // group. tr2 hangs directly from the table and has no group, so its areas are listed once. It
  // also has one cell for two columns: the empty slot still gives an area, at x 10.3 with the 20
  // px width that b set. The second table starts at y 20, below two rows of 10 px, and must not
  // appear in the first list.
  EXPECT_EQ(run(R"js(
    viewportState.width = 800; viewportState.height = 600;
    const defaults = { display: 'block', position: 'static', 'font-size': '16px', 'box-sizing': 'content-box',
      'border-collapse': 'separate', 'border-spacing': '0px', 'vertical-align': 'baseline' };
    for (const side of ['top', 'right', 'bottom', 'left']) {
      defaults['margin-' + side] = '0px'; defaults['padding-' + side] = '0px';
      defaults['border-' + side + '-width'] = '0px'; defaults['border-' + side + '-style'] = 'none';
    }
    const cell = (name, parentIndex, width) => ({ element: { name }, localName: 'td', parentIndex,
      values: { ...defaults, display: 'table-cell', width, height: '10px' } });
    const part = (name, display, parentIndex) => ({ element: { name }, parentIndex, values: { ...defaults, display } });
    const entries = [
      { element: { name: 'html' }, values: { ...defaults }, parentIndex: -1, documentElement: true },
      part('table', 'table', 0),
      part('tbody', 'table-row-group', 1),
      part('tr1', 'table-row', 2),
      cell('a', 3, '10.3px'),
      cell('b', 3, '20px'),
      part('tr2', 'table-row', 1),
      cell('c', 6, '10.3px'),
      part('table2', 'table', 0),
      part('tr3', 'table-row', 8),
      cell('d', 9, '5px'),
    ];
    ensureLayoutBuffers(entries.length, 0);
    resetLayoutMeasurement();
    entries.forEach((e, i) => encodeLayoutNode(layoutNodesView, layoutTracksView, i, { parentValues: null, attributes: {}, ...e }, 0));
    computeTaffyLayout(entries.length, 0);
    applyLayoutBoxes(entries);
    const areas = (i) => tableCellAreasOf(layoutBoxOf(entries[i].element))
      .map((a) => [a.element.name, a.rect.x, a.rect.y, a.rect.width, a.rect.height]);
    return [areas(1), areas(8)];
  )js"),
            "[[[\"tr1\",0,0,10.3,10],[\"tbody\",0,0,10.3,10],[\"tr1\",10.3,0,20,10],[\"tbody\",10.3,0,20,10],"
            "[\"tr2\",0,10,10.3,10],[\"tr2\",10.3,10,20,10]],[[\"tr3\",0,20,5,10]]]");
}

// Unchanged tables hit the memo and skip the native solve (a colour change lays nothing out);
// a changed slot, a viewport resize, a text change or a moved measurement generation solve again.
// A text leaf's record is whole whatever its slot held before (an element's record, a centred
// label's leaf): each slot equals the same leaf's written into a fresh table, but for its parent.
TEST_F(LayoutDriver, TextLeafRecordsHoldNothingOfTheSlotBefore) {
  // Slot 0 is written three times, by an element, a label's leaf and a plain leaf, and copied
  // after each. Asking for four times the capacity then brings a larger table whose slot 3 has not
  // been written, for the clean record. slot() copies the numbers out, so the earlier snapshots
  // survive the change of view. More than 10 differences prove that the element really had filled
  // the slot. The label differs in slot 54 alone, which is the flexShrink slot: 0 for the label, 1
  // for a plain leaf.
  EXPECT_EQ(run(R"js(
    viewportState.width = 800; viewportState.height = 600;
    ensureLayoutBuffers(4, 0);
    const values = { display: 'flex', position: 'relative', width: '50%', height: '3em', 'font-size': '16px',
                     'margin-top': '1px', 'margin-right': '2px', 'margin-bottom': '3px', 'margin-left': '4px',
                     'padding-top': '5px', 'flex-grow': '2', 'flex-shrink': '0', 'z-index': '3' };
    encodeLayoutNode(layoutNodesView, layoutTracksView, 0, { values, parentIndex: -1, documentElement: true, parentValues: null }, 0);
    const slot = (i) => Array.from(layoutNodesView.subarray(i * LAYOUT_NODE_STRIDE, (i + 1) * LAYOUT_NODE_STRIDE));
    const overElement = slot(0);
    encodeTextLeaf(layoutNodesView, 0, { parentIndex: 5, parentCentersLabel: true, leaf: { text: 'a' } });
    const label = slot(0);
    encodeTextLeaf(layoutNodesView, 0, { parentIndex: 5, leaf: { text: 'b' } });
    const overLabel = slot(0);
    const fresh = () => {
      ensureLayoutBuffers(4 * layoutIoCapacity, 0);
      encodeTextLeaf(layoutNodesView, 3, { parentIndex: 5, leaf: { text: 'c' } });
      return slot(3);
    };
    const clean = fresh();
    const differing = (a, b) => a.flatMap((v, k) => (Object.is(v, b[k]) ? [] : [k]));
    return [differing(overElement, clean).length > 10, differing(label, clean), differing(overLabel, clean),
            clean[LAYOUT_SLOT.parent], clean[LAYOUT_SLOT.flexShrink], label[LAYOUT_SLOT.flexShrink]];
  )js"),
            "[true,[54],[],5,1,0]");
}

// solveLayoutTables returns true when it ran the native solve and false when the memo answered.
// Each pass clears and rewrites the records first, so a hit has to come from equal contents and
// not from the tables being left untouched.
TEST_F(LayoutDriver, UnchangedTablesSkipTheSolve) {
  // The passes in turn: first solve, repeat, new width, repeat, new text, new viewport width,
  // repeat, new generation, forced solve. That makes six solves and three hits. "ab ce" is as long
  // as "ab cd" and leaves the records the same, so the leaf's text itself has to be part of the
  // comparison. With alwaysResolveLayout set even an unchanged table is solved. Box value 19 is
  // the leaf's height, 16 numbers for node 0 plus the fourth of node 1: one line of 20 px.
  EXPECT_EQ(run(R"js(
    viewportState.width = 800; viewportState.height = 600;
    let generation = 1;
    native.textMeasureGeneration = () => generation;
    ensureLayoutBuffers(2, 0);
    resetLayoutMeasurement();
    const encode = (width, text) => {
      const values = { display: 'block', position: 'static', width, 'font-size': '16px', 'margin-top': '0px',
                       'margin-right': '0px', 'margin-bottom': '0px', 'margin-left': '0px' };
      encodeLayoutNode(layoutNodesView, layoutTracksView, 0, { values, parentIndex: -1, documentElement: true, parentValues: null }, 0);
      clearLayoutRecord(layoutNodesView, 1, LAYOUT_NODE_STRIDE);
      const at = LAYOUT_NODE_STRIDE;
      layoutNodesView[at] = 0;
      layoutNodesView[at + 1] = 1;
      for (const slot of [4, 6, 8, 10, 12, 14, 16, 18, 55]) layoutNodesView[at + slot + 1] = layoutLengthUnits.auto;
      layoutNodesView[at + 21] = layoutLengthUnits.none;
      layoutNodesView[at + 23] = layoutLengthUnits.none;
      layoutTextLeaves[1] = { text, fontStyle: { fontSize: 16, lineHeight: 20 } };
    };
    const pass = (width, text) => { encode(width, text); return solveLayoutTables(2, 0, []); };
    const solved = [pass('100px', 'ab cd'), pass('100px', 'ab cd'), pass('120px', 'ab cd'), pass('120px', 'ab cd'),
                    pass('120px', 'ab ce')];
    viewportState.width = 640;
    solved.push(pass('120px', 'ab ce'), pass('120px', 'ab ce'));
    generation = 2;
    solved.push(pass('120px', 'ab ce'));
    native.alwaysResolveLayout = true;
    solved.push(pass('120px', 'ab ce'));
    return [solved, layoutSolveCount, memoizedLayoutCount, layoutBoxesView[19]];
  )js"),
            "[[true,false,true,false,true,true,false,true,true],6,3,20]");
}

// The script's own collection over the recorded documents: the entries come out in the order of
// the recorded tables, and the collected, encoded and solved boxes match Chromium's.
TEST_F(LayoutDriver, CollectedDocumentsLayOutAsChromiumDid) {
  const nlohmann::json corpus =
      nlohmann::json::parse(readText(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/chromium-corpus.json"));
  const nlohmann::json departures =
      nlohmann::json::parse(readText(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/chromium-departures.json"));
  // The pages run one after another in the same realm, so the script resets the measurement state
  // for each. A page that fails an ASSERT ends the whole test, and the pages after it are not
  // compared.
  for (const auto &c : corpus["cases"]) {
    // The page is pasted in as a literal, and the dom object is the adapter through which
    // collectLayoutEntries reads it. A node with no recorded entry offers only its display value.
    // The recorded text advance replaces real font measurement, so text widths do not depend on
    // installed fonts. Text leaves have no computed record: they are encoded by encodeTextLeaf and
    // return before the lookup, leaving the track count as it was.
    const std::string body = "const page = " + nlohmann::json{{"dom", c["dom"]}, {"computed", c["computed"]},
                                                              {"viewport", c["viewport"]},
                                                              {"advance", c["textAdvancePerPx"]}}.dump() + R"js(;
      viewportState.width = page.viewport.w; viewportState.height = page.viewport.h;
      fixedTextAdvance = page.advance;
      const parents = new Map();
      const link = (node, parent) => { parents.set(node, parent); (node.children || []).forEach((n) => link(n, node)); };
      link(page.dom, null);
      const dom = {
        isText: (n) => n.text !== undefined,
        data: (n) => n.text,
        localName: (n) => n.name,
        children: (n) => n.children || [],
        valuesOf: (n) => (n.entry >= 0 ? page.computed[n.entry].values : { display: n.display }),
      };
      const { entries, trackEstimate } = collectLayoutEntries(page.dom, dom);
      const order = entries.every((e, i) => e.isTextLeaf ? page.computed[i] === null : e.element.entry === i);
      ensureLayoutBuffers(entries.length, trackEstimate);
      resetLayoutMeasurement();
      const rootVisible = entries[0].values['overflow-x'] === 'visible' && entries[0].values['overflow-y'] === 'visible';
      let tracks = 0;
      entries.forEach((e, i) => {
        if (e.isTextLeaf) { encodeTextLeaf(layoutNodesView, i, e); return; }
        const record = page.computed[e.element.entry];
        e.viewportOwnsOverflow = e.localName === 'body' && e.parentIndex === 0 && rootVisible;
        e.parentValues = e.parentIndex >= 0 ? entries[e.parentIndex].values : null;
        e.attributes = record.attributes;
        tracks = encodeLayoutNode(layoutNodesView, layoutTracksView, i, e, tracks);
      });
      computeTaffyLayout(entries.length, tracks);
      const boxes = [];
      for (let i = 0; i < entries.length; i++) boxes.push(Array.from(layoutBoxesView.subarray(i * 16, i * 16 + 4)));
      return [entries.length, order, boxes];
    )js";
    const nlohmann::json got = nlohmann::json::parse(run(body));
    // The count has to match before anything is indexed, because the boxes are compared by
    // position. The order flag then checks that text leaves fall where the recording has null and
    // that every element sits at its own recorded index.
    ASSERT_EQ(got[0], c["nodes"].size()) << c["name"];
    EXPECT_TRUE(got[1].get<bool>()) << c["name"];
    const bool withText = c["hasText"].get<bool>();
    for (size_t i = 0; i < c["boxes"].size(); ++i) {
      // A null marks an entry without a recorded box; there is nothing to compare it with.
      if (c["boxes"][i].is_null()) continue;
      double tolerance = 0.01;
      for (int k = 0; k < 4; ++k) {
        const double v = c["boxes"][i][k];
        // One fractional number is enough to loosen the whole box, because the fields are compared
        // only after this loop has finished.
        if (std::fabs(v - std::round(v)) > 1e-6) tolerance = departures["layoutUnitTolerance"];
      }
      for (const auto &d : departures["departures"]) {
        // Runs after the fractional check so that a listed departure replaces the general
        // tolerance, whether it is wider or narrower.
        if (d["case"] == c["name"] && d["box"] == i) tolerance = d["tolerance"];
      }
      for (int k = 0; k < 4; ++k) {
        // Pages with text get at least 0.5 px for x and width and 1 px for y and height. With a
        // tolerance of 0.01 a text page's width may be 0.5 off and its height 1.0, while a
        // departure of 2 stays 2 for all four.
        const double allowed = withText ? std::max(tolerance, k == 0 || k == 2 ? 0.5 : 1.0) : tolerance;
        EXPECT_NEAR(got[2][i][k].get<double>(), c["boxes"][i][k].get<double>(), allowed)
            << c["name"] << " box " << i << " (" << c["paths"][i].get<std::string>() << ") field " << "xywh"[k];
      }
    }
  }
}

// A block whose one child is a text node takes a shorter road to its paragraph: what it collects
// must be what the walk's paragraph state makes of the same text beside a child that adds
// nothing (a display: none inline), for texts that take the short road and for those that don't.
TEST_F(LayoutDriver, OneTextChildCollectsAsTheParagraphWalkDoes) {
    // With a run measure the collection gathers paragraphs; the collection itself measures nothing.
    // The text engine's shared styles are not in the layout half: the test gives them.
    const std::string setup = "globalThis.__layoutBootstrap = new Proxy(globalThis.__bootstrap, "
                              "{ get: (t, k) => (k === 'measureText' ? () => 0 : t[k]) });\n"
                              "globalThis.__layoutHost = { sharedTextStyleFor(values) { return { fontSize: "
                              "16, family: values['font-family'] }; } };\n";
    // The proxy has to be in place before the layout modules are evaluated, so this test passes
    // its own setup and does not use run(). It adds measureText and lets every other native
    // through. Each text is collected twice, alone and beside the hidden span, and the two results
    // are compared as JSON. Objects are replaced by something comparable first: the text node by a
    // word, and the values record by whether it is the very one of the block.
    const std::string source =
        std::string("(function () {\n'use strict';\nconst native = globalThis.__layoutBootstrap;\n"
                    "return JSON.stringify((function () {\n") +
        R"js(
    const cases = [
      ['Row 1: the quick brown fox', 'normal', 'none'],
      ['  leading and trailing   ', 'normal', 'none'],
      ['tabs\tand\nline  feeds \r\n', 'nowrap', 'none'],
      ['   ', 'normal', 'none'],
      ['', 'normal', 'none'],
      ['kept   spaces  ', 'pre', 'none'],
      ['lines \n kept ', 'pre-line', 'none'],
      ['break  spaces ', 'break-spaces', 'none'],
    ];
    const style = (display, whiteSpace, transform) => ({ display, position: 'static', float: 'none',
      'white-space': whiteSpace, 'text-transform': transform, 'font-size': '16px', 'line-height': 'normal',
      'font-family': 'sans-serif', 'text-align': 'start', direction: 'ltr', 'overflow-wrap': 'normal',
      'word-break': 'normal' });
    const dom = {
      isText: (n) => n.text !== undefined,
      data: (n) => n.text,
      localName: (n) => n.name,
      children: (n) => n.children || [],
      valuesOf: (n) => n.values,
    };
    const collect = (text, whiteSpace, transform, extra) => {
      const values = style('block', whiteSpace, transform);
      const node = { text };
      const children = [node];
      if (extra) children.push({ name: 'span', values: style('none', whiteSpace, transform) });
      const root = { name: 'div', values, children };
      const { entries } = collectLayoutEntries(root, dom);
      return JSON.stringify(entries.map((e) => e.isTextLeaf
        ? { parentIndex: e.parentIndex, leaf: Object.assign({}, e.leaf, {
            textNodes: e.leaf.textNodes.map((v) => (v === node ? 'node' : v)),
            runs: e.leaf.runs.map((r) => ({ start: r.start, end: r.end, element: r.element, smallCaps: r.smallCaps,
                                            sameValues: r.values === values, style: r.style })) }) }
        : { textLeafIndex: e.textLeafIndex, textLeafIndices: e.textLeafIndices, inlineElements: e.inlineElements === undefined }));
    };
    return cases.map(([text, whiteSpace, transform]) => {
      const short = collect(text, whiteSpace, transform, false);
      const walked = collect(text, whiteSpace, transform, true);
      return { text, whiteSpace, same: short === walked, paragraph: short.includes('"paragraph":true') || text.trim() === '',
               short, walked };
    });
  )js" + "\n})());\n})()";
    // All cases come back in one array, each with both serialised forms, so a failure can show the
    // two side by side.
    const std::string got =
        runAfterLayoutHalf(*realm_, setup, source, "tovarin://dom-core/layout-driver-test.js");
    for (const auto& c : nlohmann::json::parse(got)) {
        // Equal text means equal parents, runs, styles and leaf indices, including the order in
        // which the fields were set, since JSON.stringify keeps that order.
        EXPECT_TRUE(c["same"].get<bool>()) << c["text"] << " " << c["whiteSpace"] << "\n"
                                           << c["short"] << "\n"
                                           << c["walked"];
        // Equality alone would also hold if neither way had made a paragraph, so this asks for the
        // paragraph flag itself. Texts of white space only are let off, because the script sets
        // this value to true for them.
        EXPECT_TRUE(c["paragraph"].get<bool>()) << c["text"] << ": " << c["short"];
    }
}

// Sibling rows taking turns among values records, some walked (a second, hidden child) and some
// made straight: each leaf holds its own row's values, whatever the row before it had.
TEST_F(LayoutDriver, AlternatingRowValuesReachEachRowsLeaf) {
    // The text engine's shared styles are not in the layout half: the test gives them.
    const std::string setup = "globalThis.__layoutBootstrap = new Proxy(globalThis.__bootstrap, "
                              "{ get: (t, k) => (k === 'measureText' ? () => 0 : t[k]) });\n"
                              "globalThis.__layoutHost = { sharedTextStyleFor(values) { return { fontSize: "
                              "16, family: values['font-family'] }; } };\n";
    // The index (i * 7) % 5 % 4 gives 0, 2, 0, 1, 3 and then repeats, so neighbouring rows within
    // a round never share a record, though the last two rounds' ends meet kind 3 with kind 0.
    // Every third row has the hidden span and is walked. Since 5 and 3 have no common factor, 15
    // rows already show each kind in both ways. A leaf is wrong if any of its fields, or the
    // values object of any run, is not its own row's.
    const std::string source =
        std::string("(function () {\n'use strict';\nconst native = globalThis.__layoutBootstrap;\n"
                    "return JSON.stringify((function () {\n") +
        R"js(
    const style = (display, whiteSpace, align, direction, transform) => ({ display, position: 'static', float: 'none',
      'white-space': whiteSpace, 'text-transform': transform, 'font-size': '16px', 'line-height': 'normal',
      'font-family': 'sans-serif', 'text-align': align, direction, 'overflow-wrap': 'normal', 'word-break': 'normal' });
    const kinds = [style('block', 'normal', 'start', 'ltr', 'none'), style('block', 'nowrap', 'center', 'rtl', 'none'),
                   style('block', 'pre', 'right', 'ltr', 'none'), style('block', 'pre-line', 'left', 'ltr', 'none')];
    const hidden = style('none', 'normal', 'start', 'ltr', 'none');
    const dom = {
      isText: (n) => n.text !== undefined,
      data: (n) => n.text,
      localName: (n) => n.name,
      children: (n) => n.children || [],
      valuesOf: (n) => n.values,
    };
    const rows = [];
    for (let i = 0; i < 24; i++) {
      const values = kinds[(i * 7) % 5 % kinds.length];
      const children = [{ text: `row ${i} text` }];
      if (i % 3 === 2) children.push({ name: 'span', values: hidden });
      rows.push({ name: 'div', values, children });
    }
    const root = { name: 'div', values: kinds[0], children: rows };
    const { entries } = collectLayoutEntries(root, dom);
    const wrong = [];
    for (const e of entries) {
      if (!e.isTextLeaf) continue;
      const values = entries[e.parentIndex].values;
      const leaf = e.leaf;
      const whiteSpace = values['white-space'];
      if (leaf.whiteSpace !== whiteSpace || leaf.textAlign !== values['text-align'] || leaf.direction !== values.direction ||
          leaf.wrap !== (whiteSpace !== 'nowrap' && whiteSpace !== 'pre') || leaf.preserveSpaces !== (whiteSpace === 'pre') ||
          leaf.runs.some((r) => r.values !== values) || leaf.fontStyle.family !== values['font-family']) {
        wrong.push(leaf.text);
      }
    }
    return { leaves: entries.filter((e) => e.isTextLeaf).length, wrong };
  )js" + "\n})());\n})()";
    const auto got = nlohmann::json::parse(
        runAfterLayoutHalf(*realm_, setup, source, "tovarin://dom-core/layout-driver-test.js"));
    // Every row must give one leaf. Without this count an empty collection would also leave the
    // list of wrong leaves empty and the test would pass.
    EXPECT_EQ(got["leaves"].get<int>(), 24);
    EXPECT_TRUE(got["wrong"].empty()) << got["wrong"].dump();
}

// Every corpus page through the whole script path: encode, buffers, native solve, box table.
TEST_F(LayoutDriver, CorpusPagesSolveThroughTheScript) {
  // Unlike the test over collected documents, this one builds its entries straight from the
  // recorded values, and goes on past the solve to applyLayoutBoxes and resolveScrollExtents, so
  // it also covers the scroll sizes.
  const nlohmann::json corpus =
      nlohmann::json::parse(readText(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/chromium-corpus.json"));
  const nlohmann::json departures =
      nlohmann::json::parse(readText(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/chromium-departures.json"));
  for (const auto &c : corpus["cases"]) {
    if (!c["leaves"].empty()) continue;  // text leaves come from the collection, not from computed values
    // Each page also as every other box a scroll container with end padding (no corpus page has
    // one whose children reach past its padding), for the walk's and the relayout's reaches alone.
    for (const bool scrolled : {false, true}) {
      // In the scrolled form the first two boxes and the odd ones stay as recorded; box 2 becomes
      // hidden and box 4 auto in x, and both scroll in y. This happens before the track estimate
      // and the encoding, so a child's parentValues are the changed ones too. applyLayoutBoxes
      // must run before resolveScrollExtents, and the reaches are worked out again only after
      // both.
      const std::string body = "const computed = " + c["computed"].dump() + ";\nviewportState.width = " +
                               c["viewport"]["w"].dump() + "; viewportState.height = " + c["viewport"]["h"].dump() +
                               ";\nconst scrolled = " + (scrolled ? "true" : "false") + R"js(;
        if (scrolled) {
          computed.forEach((e, i) => {
            if (i < 2 || i % 2 === 1) return;
            e.values = Object.assign({}, e.values, { 'overflow-x': i % 4 === 0 ? 'auto' : 'hidden', 'overflow-y': 'scroll',
                                                     'padding-right': '6px', 'padding-bottom': '10px' });
          });
        }
        let estimate = 0;
        for (const e of computed) if (innerDisplay(e.values.display) === 'grid') estimate += gridTrackEstimate(e.values);
        ensureLayoutBuffers(computed.length, estimate);
        resetLayoutMeasurement();
        const rootVisible = computed[0].values['overflow-x'] === 'visible' && computed[0].values['overflow-y'] === 'visible';
        let tracks = 0;
        computed.forEach((e, i) => {
          tracks = encodeLayoutNode(layoutNodesView, layoutTracksView, i, {
            values: e.values, localName: e.localName, parentIndex: e.parent, fixedToViewport: e.fixedToViewport,
            documentElement: e.documentElement, attributes: e.attributes,
            viewportOwnsOverflow: e.localName === 'body' && e.parent === 0 && rootVisible,
            parentValues: e.parent >= 0 ? computed[e.parent].values : null }, tracks);
        });
        computeTaffyLayout(computed.length, tracks);
        const entries = computed.map((e, i) => ({ element: { index: i }, values: e.values, parentIndex: e.parent,
          outOfFlow: e.values.position === 'absolute' || e.values.position === 'fixed', fixedToViewport: e.fixedToViewport,
          viewportOwnsOverflow: e.documentElement || (e.localName === 'body' && e.parent === 0 && rootVisible) }));
        applyLayoutBoxes(entries);
        resolveScrollExtents(entries);
        // A relayout starts from the reaches and children's largest the walk kept, and works them
        // out again box by box: both ways must give the same.
        const applied = appliedLayoutBoxes;
        const differ = [];
        if (applied !== null) {
          const n = entries.length;
          const w = new Float64Array(n);
          const h = new Float64Array(n);
          for (let i = 0; i < n; i++) noteScrollExtentReach(entries, i, w, h, applied.boxes);
          appliedLayoutLinks(applied);
          const kids = newKidsReach(n);
          for (let i = 0; i < n; i++) foldKidsReach(kids, i, applied.children[i], w, h);
          for (let i = 0; i < n; i++) {
            if (!Object.is(w[i], applied.reachW[i]) || !Object.is(h[i], applied.reachH[i])) differ.push('reach ' + i);
            for (const k of ['w', 'wCount', 'h', 'hCount']) {
              if (!Object.is(kids[k][i], applied.kids[k][i])) differ.push(k + ' ' + i);
            }
          }
        }
        const boxes = [];
        for (let i = 0; i < computed.length; i++) {
          const box = layoutBoxOf(entries[i].element);
          boxes.push(Array.from(layoutBoxesView.subarray(i * 16, i * 16 + 4)).concat([box.scrollWidth, box.scrollHeight]));
        }
        return { boxes, differ, kept: applied !== null };
      )js";
      const nlohmann::json got = nlohmann::json::parse(run(body));
      // appliedLayoutBoxes must have been kept. If it were null, the comparison in the script
      // would be skipped and the empty list of differences checked next would mean nothing.
      EXPECT_TRUE(got["kept"].get<bool>()) << c["name"];
      // The reaches and the children's largest values with their counts are compared with
      // Object.is, with no tolerance: a relayout continues from the kept numbers, so they must be
      // exactly what working them out box by box gives.
      EXPECT_TRUE(got["differ"].empty()) << c["name"] << (scrolled ? " scrolled" : "") << ": " << got["differ"].dump();
      // The changed pages have no recording to be compared with; for them the agreement of the two
      // ways is the whole test.
      if (scrolled) continue;
      const nlohmann::json &boxes = got["boxes"];
      ASSERT_EQ(boxes.size(), c["boxes"].size()) << c["name"];
      for (size_t i = 0; i < boxes.size(); ++i) {
        // Starts again at 0.01 for each box, so a fractional or departing box does not loosen the
        // ones after it.
        double tolerance = 0.01;
        for (int k = 0; k < 4; ++k) {
          const double v = c["boxes"][i][k];
          if (std::fabs(v - std::round(v)) > 1e-6) tolerance = departures["layoutUnitTolerance"];
        }
        for (const auto &d : departures["departures"]) {
          // A box index is unique only within its page, so both the page's name and the index must
          // match.
          if (d["case"] == c["name"] && d["box"] == i) tolerance = d["tolerance"];
        }
        for (int k = 0; k < 4; ++k) {
          EXPECT_NEAR(boxes[i][k].get<double>(), c["boxes"][i][k].get<double>(), tolerance)
              << c["name"] << " box " << i << " field " << "xywh"[k];
        }
        // Scroll sizes: Chromium reports them in whole pixels; the document's are the viewport's.
        bool scrollDeparts = false;
        for (const auto &d : departures["scrollDepartures"]) {
          scrollDeparts |= d["case"] == c["name"] && d["box"] == i;
        }
        // The first two boxes are left out of the scroll comparison, as are those recorded as
        // scroll departures; their position and size have still been checked above.
        if (i >= 2 && !scrollDeparts) {
          for (int k = 4; k < 6; ++k) {
            // Values 4 and 5 are scrollWidth and scrollHeight, which the script appends to the
            // four box numbers. Whole-pixel recording makes 1 px the allowance: a content width of
            // 120.4 px recorded as 120 is 0.4 off and passes.
            EXPECT_NEAR(boxes[i][k].get<double>(), c["boxes"][i][k].get<double>(), 1.0)
                << c["name"] << " box " << i << " (" << c["paths"][i].get<std::string>() << ") scroll " << "wh"[k - 4];
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovarin::dom_core::test
