// The layout half of the DOM script bundled on its own and run in a realm: the
// track writer, length pairs, box tree helpers and the buffer contract check.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "LayoutModules.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

namespace tovarin::dom_core::test {
namespace {

using js_runtime::JsRuntime;
using js_runtime::JsRuntimeOptions;
using js_runtime::Realm;
using js_runtime::RealmOptions;


// GoogleTest builds a new fixture for each test, so tests never share a realm. Several run() calls
// within one test do share it, and there the fresh evaluation of the half is what resets its
// state.
class LayoutScript : public ::testing::Test {
 protected:
     // Runs `body` over the layout half evaluated afresh and returns what it returns, as JSON.
     std::string run(const std::string& body) {
         // The outer function holds `reports` and points the half's sink at it, so a body can
         // return what was reported; the inner one lets a body use plain return statements. The
         // result passes through JSON.stringify, which writes NaN as null, so a body that must
         // show NaN wraps it in String(). The newline after the body keeps a trailing line comment
         // from swallowing the closing brackets.
         const std::string source =
             "(function () {\n'use strict';\nconst reports = [];\n"
             "unsupportedCssSink = (feature, detail) => { reports.push([feature, detail]); };\n"
             "return JSON.stringify((function () {\n" +
             body + "\n})());\n})()";
         return runAfterLayoutHalf(*realm_, "", source, "tovarin://dom-core/layout-test.js");
     }

  // Declared before the realm so that it is destroyed after it: members are torn down in reverse
  // order.
  JsRuntime runtime_{JsRuntimeOptions{}};
  std::unique_ptr<Realm> realm_ = runtime_.createRealm(RealmOptions{});
};

// Track records written for one template value: [first, count, [records...], reports].
constexpr const char *kWriteTemplate = R"js(
  const nodes = new Float64Array(LAYOUT_NODE_STRIDE);
  const tracks = new Float64Array(64 * LAYOUT_TRACK_STRIDE);
  const count = writeTemplate(nodes, tracks, 0, LAYOUT_SLOT.gridColumnsStart, VALUE, 0, 16);
  const records = [];
  for (let i = 0; i < count; i++) records.push(Array.from(tracks.subarray(i * 6, i * 6 + 5)));
  return [nodes[63], nodes[64], records, reports, templateRecordEstimate(VALUE) >= count];
)js";

// Puts the value, a JavaScript expression with its own quotes, in both places the body names it:
// the call that writes and the estimate checked against it. The search starts from the beginning
// each time, so a value containing the word VALUE would never let the loop end.
std::string writeTemplateBody(const std::string &value) {
  std::string body = kWriteTemplate;
  for (size_t at; (at = body.find("VALUE")) != std::string::npos;) body.replace(at, 5, value);
  return body;
}

// The writer's return value serves as the record count because writing starts at record 0. A
// repetition takes one header record plus its tracks once, not multiplied out, and the last
// element checks that the estimate is no smaller than the count.
TEST_F(LayoutScript, TrackRecordsForTemplateValues) {
  struct Case {
    const char *value;
    const char *expected;
  };
  // A record starts with its kind: 0 px, 1 percentage as a fraction, 2 fr, 3 auto, 5 max-content,
  // 6 minmax, 7 repeat. repeat(3, 10px 20px) gives [7,0,3,2,0]: mode 0, three times, two tracks
  // following; auto-fill and auto-fit are modes 1 and 2 with count 0. A minmax holds value and
  // unit for each side, in a separate unit numbering where fr is 6: minmax(min-content, 2fr) gives
  // [6,0,4,2,6]. fit-content is a minmax from auto (2) to a limit with unit 7 for px or 8 for a
  // percentage. Line names leave no record.
  const Case cases[] = {
      {"'repeat(3, 10px 20px)'", "[0,3,[[7,0,3,2,0],[0,10,0,0,0],[0,20,0,0,0]],[],true]"},
      {"'[a] 100px [b c] 1fr [d]'", "[0,2,[[0,100,0,0,0],[2,1,0,0,0]],[],true]"},
      {"'[a]100px auto'", "[0,2,[[0,100,0,0,0],[3,0,0,0,0]],[],true]"},
      {"'minmax(1fr, 100px) minmax(auto, 50%) minmax(min-content, 2fr)'",
       "[0,3,[[6,1,6,100,0],[6,0,2,0.5,1],[6,0,4,2,6]],[],true]"},
      {"'fit-content(120px) 2em 25% max-content'", "[0,4,[[6,0,2,120,7],[0,32,0,0,0],[1,0.25,0,0,0],[5,0,0,0,0]],[],true]"},
      {"'fit-content(10%) fit-content(3em) fit-content(a)'", "[0,3,[[6,0,2,0.1,8],[6,0,2,48,7],[6,0,2,0,7]],[],true]"},
      {"'repeat(auto-fill, minmax(100px, 1fr))'", "[0,2,[[7,1,0,1,0],[6,100,0,1,6]],[],true]"},
      {"'repeat(auto-fit, [x] 40px)'", "[0,2,[[7,2,0,1,0],[0,40,0,0,0]],[],true]"},
      {"'none'", "[0,0,[],[],true]"},
  };
  // Each case evaluates the half again, so reports from one value can't show up in the next.
  for (const Case &c : cases) EXPECT_EQ(run(writeTemplateBody(c.value)), c.expected) << c.value;
}

// One bad repetition drops the valid tracks beside it too: the leading 10px in the first value
// leaves no record. The values cover a zero, negative and auto count, a nested repeat, a missing
// track list and a list with only a line name.
TEST_F(LayoutScript, AnInvalidRepetitionVoidsTheWholeTemplate) {
  for (const char *value : {"'10px repeat(0, 10px)'", "'repeat(-1, 10px)'", "'repeat(auto, 10px)'",
                            "'repeat(2, repeat(2, 10px))'", "'repeat(2)'", "'repeat(2, [a])'"}) {
    const std::string got = run(writeTemplateBody(value));
    // The ten characters pin first 0, count 0, no records and the start of at least one report;
    // the report's detail is left open, and its feature name is looked for below.
    EXPECT_EQ(got.substr(0, 10), "[0,0,[],[[") << value;
    EXPECT_NE(got.find("grid-template-repeat"), std::string::npos) << value;
  }
}

TEST_F(LayoutScript, AutoTracksRefuseRepetitions) {
  // The writer takes the index of the first free record and returns the next one: starting at 3,
  // two tracks return 5 and store start 3 and count 2 in the node. The refused value starts at
  // that 5 and returns it unchanged, with start and count 0 and one report, so a later writer
  // could go on from the same place.
  EXPECT_EQ(run(R"js(
    const nodes = new Float64Array(LAYOUT_NODE_STRIDE);
    const tracks = new Float64Array(16 * LAYOUT_TRACK_STRIDE);
    const plain = writeAutoTracks(nodes, tracks, 0, LAYOUT_SLOT.gridAutoRowsStart, '10px 1fr', 3, 16);
    const refused = writeAutoTracks(nodes, tracks, 0, LAYOUT_SLOT.gridAutoColumnsStart, 'repeat(2, 10px)', plain, 16);
    return [plain, nodes[80], nodes[81], refused, nodes[78], nodes[79], reports];
  )js"),
            "[5,3,2,5,0,0,[[\"grid-auto-track-repeat\",\"repeat(2, 10px)\"]]]");
}

// A length is stored as a value and a unit code: 0 px, 1 percentage as a fraction, 2 auto, 3 none,
// 4 min-content, 8 fill-available, 9 content.
TEST_F(LayoutScript, LengthPairsFollowThePairRules) {
  struct Case {
    const char *call;
    const char *expected;
  };
  // After the text come the font size, whether auto is allowed, the unit that replaces auto for a
  // missing value, the base for percentages in math, and the property name. With auto not allowed,
  // 'auto' on padding-top becomes 0 px. A plain 50% stays a fraction for later, while calc(50% +
  // 10px) is resolved at once against 1000, giving 510 px. Keywords the property can't take and
  // unknown text fall back to auto here.
  const Case cases[] = {
      {"'0px', 16, true, null, 0, 'width'", "[0,0]"},
      {"undefined, 16, true, null, 0, 'width'", "[0,2]"},
      {"undefined, 16, true, layoutLengthUnits.none, 0, 'max-width'", "[0,3]"},
      {"'none', 16, false, layoutLengthUnits.none, 0, 'max-width'", "[0,3]"},
      {"'auto', 16, false, null, 0, 'padding-top'", "[0,0]"},
      {"'normal', 16, true, null, 0, 'margin-top'", "[0,2]"},
      {"'50%', 16, true, null, 0, 'width'", "[0.5,1]"},
      {"'2em', 10, true, null, 0, 'width'", "[20,0]"},
      {"'calc(50% + 10px)', 16, true, layoutLengthUnits.none, 1000, 'max-width'", "[510,0]"},
      {"'min-content', 16, true, null, 0, 'width'", "[0,4]"},
      {"'-webkit-fill-available', 16, true, null, 0, 'height'", "[0,8]"},
      {"'content', 16, true, null, 0, 'flex-basis'", "[0,9]"},
      {"'max-content', 16, true, null, 0, 'min-width'", "[0,2]"},
      {"'bogus', 16, true, null, 0, 'width'", "[0,2]"},
  };
  for (const Case &c : cases) {
    // The view is two slots long and written from offset 0, so the case text supplies only the
    // arguments after those two.
    const std::string body = "const view = new Float64Array(2);\nwriteLength(view, 0, " + std::string(c.call) +
                             ");\nreturn [view[0], view[1]];";
    EXPECT_EQ(run(body), c.expected) << c.call;
  }
  // Three failing calls leave two reports: the repeated 'width: bogus' is reported once. An
  // intrinsic keyword that is known but not supported for the property goes under a feature name
  // of its own, apart from unreadable text.
  const std::string reports = run(R"js(
    const view = new Float64Array(2);
    writeLength(view, 0, 'max-content', 16, true, null, 0, 'min-width');
    writeLength(view, 0, 'bogus', 16, true, null, 0, 'width');
    writeLength(view, 0, 'bogus', 16, true, null, 0, 'width');
    return reports;
  )js");
  EXPECT_EQ(reports, "[[\"width-intrinsic-keyword\",\"min-width: max-content\"],[\"css-length\",\"width: bogus\"]]");
}

TEST_F(LayoutScript, CssLengthsResolveUnitsAndMathFunctions) {
  // The second argument is the percentage base and the third the font size. 2rem gives 32 although
  // the font size passed is 10, so rem doesn't follow it. The clamp's 50% of 400 is 200, held to
  // 100; the min compares 40, 30 and 5vh of a 500 high viewport, 25. A space before the unit or an
  // unclosed calc gives NaN, and finiteLength turns such a result into its fallback, 7.
  EXPECT_EQ(run(R"js(
    viewportState.width = 1000; viewportState.height = 500;
    return [cssLength('10px', 0, 16), cssLength('1in', 0, 16), cssLength('2rem', 0, 10), cssLength('10vw', 0, 16),
            cssLength('calc(100% - 2 * 10px)', 300, 16), cssLength('clamp(10px, 50%, 100px)', 400, 16),
            cssLength('min(1em, 30px, 5vh)', 0, 40), cssLength('max(1px, 2px)', 0, 16),
            String(cssLength('10 px', 0, 16)), String(cssLength('calc(10px', 0, 16)), finiteLength('x', 0, 7, 16)];
  )js"),
            "[10,96,32,100,280,100,25,2,\"NaN\",\"NaN\",7]");
}

// The px lengths read by their characters are those the pattern matches, over generated texts of
// signs, digits, points, the unit's letters in either case, other units and spaces.
TEST_F(LayoutScript, PxLengthTextsAreThoseThePatternMatches) {
    // The seed is fixed, so a failing text comes up again on every run. The generator drops its
    // low 8 bits, which repeat quickly in this kind of sequence. Requiring over 1000 matches keeps
    // the comparison from passing on texts that nearly all fail both ways, and only the first five
    // differing texts are returned. The calls at the end pin edge forms whether or not the
    // generator reaches them: a point needs a digit on at least one side, and a trailing space is
    // refused.
    EXPECT_EQ(run(R"js(
    let seed = 0x1b873593;
    const random = (n) => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 8) % n; };
    // A sign, a number's parts and a unit, now and then with any part put anywhere.
    const heads = ['', '', '+', '-', ' '];
    const body = ['0', '7', '12', '.', 'e'];
    const tails = ['px', 'px', 'PX', 'p', 'x', 'em', '%', '', ' px', 'px ', '\u0663px'];
    const all = [...heads, ...body, ...tails];
    const differ = [];
    let matched = 0;
    for (let c = 0; c < 20000; c++) {
      let text = heads[random(heads.length)];
      for (let n = 1 + random(3); n > 0; n--) text += body[random(body.length)];
      text += tails[random(tails.length)];
      if (random(8) === 0) {
        const at = random(text.length + 1);
        text = text.slice(0, at) + all[random(all.length)] + text.slice(at);
      }
      const expected = CSS_PX_LENGTH.test(text);
      if (expected) matched++;
      if (isPxLengthText(text) !== expected) differ.push(text);
    }
    return [differ.slice(0, 5), matched > 1000, isPxLengthText('5.px'), isPxLengthText('.5px'), isPxLengthText('-0px'),
            isPxLengthText('.px'), isPxLengthText('5px ')];
  )js"),
              "[[],true,true,true,true,false,false]");
}

TEST_F(LayoutScript, BoxTreeHelpersAnswerFromComputedValues) {
  // When one axis is hidden, auto or scroll, visible on the other becomes auto and clip becomes
  // hidden; visible beside clip stays, and the shorthand takes the x value. display: contents
  // turns into block on the document's child and into none on an img or an SVG rect, but stays on
  // g, a nested svg and ordinary elements. The first offset case lies on the rect's far corner: 30
  // - 10 and 25 - 5 give 20, 20.
  EXPECT_EQ(run(R"js(
    const pair = (x, y) => { const v = { 'overflow-x': x, 'overflow-y': y }; applyOverflowAxisPairing(v); return [v['overflow-x'], v['overflow-y'], v.overflow]; };
    const contents = (element) => { const v = { display: 'contents' }; adjustContentsDisplay(element, v); return v.display; };
    return [
      pair('visible', 'hidden'), pair('visible', 'clip'), pair('clip', 'auto'), pair('scroll', 'visible'),
      contents({ isDocumentChild: true, localName: 'div' }),
      contents({ localName: 'img', namespaceURI: 'http://www.w3.org/1999/xhtml' }),
      contents({ localName: 'g', namespaceURI: 'http://www.w3.org/2000/svg' }),
      contents({ localName: 'rect', namespaceURI: 'http://www.w3.org/2000/svg' }),
      contents({ localName: 'svg', namespaceURI: 'http://www.w3.org/2000/svg', parentLocalName: 'g', parentNamespaceURI: 'http://www.w3.org/2000/svg' }),
      contents({ localName: 'section', namespaceURI: 'http://www.w3.org/1999/xhtml' }),
      ['clip', 'hidden', 'auto', 'scroll', 'visible', 'overlay'].map(layoutOverflowMode),
      innerDisplay('inline-flex'), innerDisplay('inline-grid'), innerDisplay('table'),
      generatesBox({ display: 'contents' }), generatesBox(null), generatesBox({ display: 'inline' }),
      layoutOffsetInRect({ x: 30, y: 25 }, { x: 10, y: 5, width: 20, height: 20 }),
      layoutOffsetInRect({ x: 15, y: 6 }, { x: 10, y: 5, width: 20, height: 20 }),
    ];
  )js"),
            "[[\"auto\",\"hidden\",\"auto\"],[\"visible\",\"clip\",\"visible\"],[\"hidden\",\"auto\",\"hidden\"],"
            "[\"scroll\",\"auto\",\"scroll\"],\"block\",\"none\",\"contents\",\"none\",\"contents\",\"contents\","
            "[1,2,3,3,0,0],\"flex\",\"grid\",\"block\",false,false,true,{\"x\":20,\"y\":20},{\"x\":5,\"y\":1}]");
}

TEST_F(LayoutScript, BuffersGrowGeometricallyAndMustMatchTheContract) {
    // Four requests reach the host three times. The first is raised to the minimum of 64 nodes and
    // 32 tracks, which also covers the second. 65 nodes double both tables, even though 3 tracks
    // fit. For 500 nodes doubling isn't enough, so 531 are asked for, and tracks double again to
    // 128. The lengths follow from that: 531 * 103 node slots and 128 * 6 track slots.
    EXPECT_EQ(run(R"js(
    const asked = [];
    native = { layoutBuffers(nodes, tracks) {
      asked.push([nodes, tracks]);
      return { nodes: new ArrayBuffer(nodes * 103 * 4), tracks: new ArrayBuffer(tracks * 48), boxes: new ArrayBuffer(nodes * 128),
               measure: new ArrayBuffer(24), nodeStride: 103, nodeSlotBytes: 4, trackStride: 6, boxStride: 16, contractVersion: 40 };
    } };
    ensureLayoutBuffers(10, 0);
    ensureLayoutBuffers(64, 32);
    ensureLayoutBuffers(65, 3);
    ensureLayoutBuffers(500, 40);
    return [asked, layoutNodesView.length, layoutMemoTracks.length];
  )js"),
              "[[[64,32],[128,64],[531,128]],54693,768]");
    // The message lists every stride with both values, including those that agree, so one failure
    // shows the whole difference. The node view is still null afterwards, which shows that the
    // check comes before any view over the host's buffers is kept.
    EXPECT_EQ(run(R"js(
    native = { layoutBuffers() {
      return { nodes: new ArrayBuffer(8), tracks: new ArrayBuffer(8), boxes: new ArrayBuffer(8), measure: new ArrayBuffer(24),
               nodeStride: 102, nodeSlotBytes: 8, trackStride: 6, boxStride: 16, contractVersion: 39 };
    } };
    try { ensureLayoutBuffers(1, 1); return 'no error'; } catch (e) { return [e.message, layoutNodesView]; }
  )js"),
              "[\"layout record strides disagree with the host (node 102 vs 103, node slot bytes 8 vs 4, "
              "track 6 vs 6, "
              "box 16 vs 16, "
              "contract 39 vs 40); the prelude and the layout engine came from different builds\",null]");
}

// The memo matches only after it has been stored; retaining the inputs alone isn't enough. After
// that, one change at a time to the viewport, generation, leaf keys, texts, unkeyed rest, pending
// signature or a node slot must break the match, and putting the slot back must restore it.
TEST_F(LayoutScript, TheMemoMatchesOnlyUnchangedInputs) {
  // Slot 90 holds NaN on purpose: compared with ===, an unchanged table would never match itself.
  // The 206 node slots are two records of 103. Of the three lazy signatures only two are made,
  // since the last request already fails on its node slot; `made` is read after that call because
  // arguments are evaluated left to right. Growing to 1000 nodes swaps in new zeroed buffers, so
  // the last request no longer matches.
  EXPECT_EQ(run(R"js(
    // The host keeps the memo's node records (its comparison is DomCoreNatives' test): here a copy.
    let kept = null;
    native = { layoutBuffers(nodes, tracks) {
      return { nodes: new ArrayBuffer(nodes * 103 * 4), tracks: new ArrayBuffer(tracks * 48), boxes: new ArrayBuffer(nodes * 128),
               measure: new ArrayBuffer(24), nodeStride: 103, nodeSlotBytes: 4, trackStride: 6, boxStride: 16, contractVersion: 40 };
    },
    layoutKeepNodes(count) { kept = Array.from(layoutNodesView.subarray(0, count * 103)); },
    layoutNodesMatchKept(count) {
      return kept !== null && kept.length === count * 103 && kept.every((value, i) => sameSlot(value, layoutNodesView[i]));
    } };
    ensureLayoutBuffers(2, 0);
    const request = (over) => Object.assign({ nodeSlots: 206, trackSlots: 0, viewportWidth: 800, viewportHeight: 600,
                                              generation: 1, leafSignature: { keys: ['key'], texts: ['text'], rest: [] }, pendingSignature: [] }, over);
    layoutNodesView[5] = 500;
    layoutNodesView[90] = NaN;
    retainLayoutInputs(request());
    const beforeStore = sameLayoutInputs(request());
    storeLayoutMemo(request());
    const results = [beforeStore, sameLayoutInputs(request())];
    results.push(sameLayoutInputs(request({ viewportWidth: 801 })));
    results.push(sameLayoutInputs(request({ generation: 2 })));
    results.push(sameLayoutInputs(request({ leafSignature: { keys: ['other'], texts: ['text'], rest: [] } })));
    // The same key (the leaf's fields) over another text.
    results.push(sameLayoutInputs(request({ leafSignature: { keys: ['key'], texts: ['other'], rest: [] } })));
    // The same keyed leaves, and a leaf without a key that reads something else.
    results.push(sameLayoutInputs(request({ leafSignature: { keys: ['key'], texts: ['text'], rest: [1, 'a'] } })));
    results.push(sameLayoutInputs(request({ pendingSignature: [3, NaN] })));
    layoutNodesView[5] = 501;
    results.push(sameLayoutInputs(request()));
    layoutNodesView[5] = 500;
    results.push(sameLayoutInputs(request()));
    // A leaf signature given as the function that makes it: made only once the tables match.
    let made = 0;
    const lazily = (signature) => () => { made++; return signature; };
    results.push(sameLayoutInputs(request({ leafSignature: lazily({ keys: ['key'], texts: ['text'], rest: [] }) })));
    results.push(sameLayoutInputs(request({ leafSignature: lazily({ keys: ['other'], texts: ['text'], rest: [] }) })));
    layoutNodesView[5] = 501;
    results.push(sameLayoutInputs(request({ leafSignature: lazily({ keys: ['key'], texts: ['text'], rest: [] }) })), made);
    layoutNodesView[5] = 500;
    ensureLayoutBuffers(1000, 0);
    results.push(sameLayoutInputs(request()));
    return results;
  )js"),
            "[false,true,false,false,false,false,false,false,false,true,true,false,false,2,false]");
}

// The prototypes are patched after the half has been evaluated, so the test passes only if the
// half doesn't look these methods up on the prototypes when called. The value needs both trimming
// and lower-casing to be read.
TEST_F(LayoutScript, AGuestPatchingPrototypesChangesNothing) {
  // Records are six slots apart: slot 0 is the repeat with its count 2 in slot 2, slots 6 and 7
  // are the 1fr, and slot 13 is the 10 of the last track. The finally block restores the
  // prototypes before the surrounding code turns the result into JSON.
  EXPECT_EQ(run(R"js(
    const saved = [String.prototype.trim, String.prototype.toLowerCase, Array.prototype.push, RegExp.prototype.exec];
    String.prototype.trim = function () { return 'x'; };
    String.prototype.toLowerCase = function () { return 'x'; };
    Array.prototype.push = function () { throw new Error('patched'); };
    RegExp.prototype.exec = function () { return null; };
    try {
      const nodes = new Float64Array(LAYOUT_NODE_STRIDE);
      const tracks = new Float64Array(8 * LAYOUT_TRACK_STRIDE);
      const count = writeTemplate(nodes, tracks, 0, 63, ' Repeat(2, 1FR) 10px ', 0, 16);
      return [count, tracks[0], tracks[2], tracks[6], tracks[7], tracks[13]];
    } finally {
      [String.prototype.trim, String.prototype.toLowerCase, Array.prototype.push, RegExp.prototype.exec] = saved;
    }
  )js"),
            "[3,7,2,2,1,10]");
}

// The text of generated content: quoted strings with escapes and attr(); the values that make no
// box, and the unsupported ones (reported).
TEST_F(LayoutScript, GeneratedContentTextTakesStringsAndAttributes) {
  struct Case {
    const char *content;
    const char *expected;
  };
  // Null means no box, while an empty quoted string is a box with empty text. Backslashes are
  // doubled for JavaScript, so the parser sees \41\20 b: an A, then a space whose escape swallows
  // the blank after it, then b. An escape of zero gives U+FFFD. A missing attribute adds nothing,
  // and attribute names are matched in lower case. One unsupported part voids the whole value: "a"
  // before a url() isn't kept. The raw strings need the x delimiter because some texts contain a
  // bracket followed by a quote.
  const Case cases[] = {
      {R"x('"a" "b"')x", R"x(["ab",[]])x"},
      {R"x('"\\41\\20 b"')x", R"x(["A b",[]])x"},
      {R"x('"x\\"y"')x", R"x(["x\"y",[]])x"},
      {R"x("'Q: ' attr(data-n) ' / ' attr(data-missing)")x", R"x(["Q: 7 / ",[]])x"},
      {R"x("attr( DATA-N )")x", R"x(["7",[]])x"},
      {R"x("''")x", R"x(["",[]])x"},
      {R"x('none')x", R"x([null,[]])x"},
      {R"x('normal')x", R"x([null,[]])x"},
      {R"x('')x", R"x([null,[]])x"},
      {R"x('"\\0"')x", "[\"\xEF\xBF\xBD\",[]]"},
      {R"x('counter(item)')x", R"x([null,[["content","counter(item)"]]])x"},
      {R"x('"open')x", R"x([null,[["content","\"open"]]])x"},
      {R"x('"a" url(x.png)')x", R"x([null,[["content","\"a\" url(x.png)"]]])x"},
  };
  for (const Case &c : cases) {
    // The callback stands for the element's attributes: data-n is 7 and every other name is
    // absent, given as null.
    const std::string body = std::string("const text = generatedContentText(") + c.content +
                             ", (name) => name === 'data-n' ? '7' : null);\nreturn [text, reports];";
    EXPECT_EQ(run(body), c.expected) << c.content;
  }
}

TEST_F(LayoutScript, DebugSnapshotPathsAndEntries) {
  // The root isn't listed, and a display: none element is left out with its subtree, which leaves
  // eight entries. An id takes the place of the index; otherwise nth counts from 0 among siblings
  // of the same name and is dropped when there is just one, as for p. Shadow children follow
  // /#shadow/. Text is trimmed and cut, 60 characters to 40, and the style has its full 37 keys
  // though only three values are given.
  EXPECT_EQ(run(R"js(
    const el = (localName, children = [], extra = {}) => ({ localName, children, id: '', textContent: '', ...extra });
    const long = 'x'.repeat(60);
    const card = el('x-card', [], { shadowRoot: { children: [el('span', [], { textContent: ' inner ' })] } });
    const hiddenChild = el('p');
    const body = el('body', [el('div'), el('div', [el('b')]), el('div', [], { id: 'main' }), el('p', [], { textContent: long }),
                             card, el('section', [hiddenChild], { hidden: true })]);
    const root = el('html', [body]);
    const valuesOf = (e) => (e.hidden ? { display: 'none' } : { display: 'block', 'font-size': '16px', color: 'red' });
    const snapshot = JSON.parse(layoutDebugSnapshot(root, valuesOf, { layoutFlushCount: 3 }));
    return [snapshot.count, snapshot.elements.map((e) => e.path), snapshot.elements[5].text.length,
            snapshot.elements[7].text, snapshot.layoutFlushCount, snapshot.elements[0].style.color,
            Object.keys(snapshot.elements[0].style).length, Object.keys(snapshot).slice(0, 3)];
  )js"),
            "[8,[\"body\",\"body>div:nth(0)\",\"body>div:nth(1)\",\"body>div:nth(1)>b\",\"body>div#main\",\"body>p\","
            "\"body>x-card\",\"body>x-card/#shadow/span\"],40,\"inner\",3,\"red\",37,"
            "[\"textInput\",\"viewport\",\"unicodeBoundaryBuildSteps\"]]");
}

// innerText recorded from Chromium for small trees, against the script's rendered text.
TEST_F(LayoutScript, RenderedTextMatchesChromium) {
  const std::string recorded =
      readText(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/chromium-rendered-text.json");
  // The recorded JSON is spliced in as a JavaScript expression, which the semicolon opening the
  // raw string ends. The records hold only children, so a map supplies the parents the script asks
  // for. A negative index means the tree's top node is read, otherwise that child of it;
  // differences come back as pairs of recorded and rendered text.
  const std::string got = run("const recorded = " + recorded + R"js(;
    const mismatches = [];
    let count = 0;
    for (const page of recorded.cases) {
      for (const c of page.cases) {
        const parents = new Map();
        const link = (node, parent) => { parents.set(node, parent); (node.children || []).forEach((child) => link(child, node)); };
        link(c.tree, null);
        const dom = {
          isText: (n) => n.text !== undefined,
          data: (n) => n.text,
          localName: (n) => n.name,
          children: (n) => n.children || [],
          parent: (n) => parents.get(n),
          valuesOf: (n) => n.style,
          textContent: (n) => (n.text !== undefined ? n.text : (n.children || []).map(dom.textContent).join('')),
        };
        count++;
        const text = renderedTextOf(c.index < 0 ? c.tree : c.tree.children[c.index], dom);
        if (text !== c.innerText) mismatches.push([c.innerText, text]);
      }
    }
    return [count, mismatches];
  )js");
  // The count keeps a recording with no cases from passing, and has to change along with the
  // number of recorded cases.
  EXPECT_EQ(got, "[24,[]]");
}

}  // namespace
}  // namespace tovarin::dom_core::test
