// Style writes through the whole pipeline of a real realm (style engine, layout, paint, the wire and
// its decoder): a frame whose only changes are paint properties keeps the boxes, and paint serves
// it from the patch the layout flush hands over, as cheaply as the change allows, with the display
// list a full build makes of the same document.

#include "PaintRealm.h"

#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/dom_core/DisplayListDecoder.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ui_web::css {
extern std::atomic<size_t> nthSiblingSteps;
} // namespace ui_web::css

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::PaintRealm;

json rectJson(const CssRect& r) { return {r.x, r.y, r.width, r.height}; }
json colorJson(const CssColor& c) { return {c.r, c.g, c.b, c.a}; }
json matrixJson(const AffineTransform& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

// Everything of a decoded list that reaches the screen, to compare a retained frame with a build
// from scratch.
json screenOf(const DisplayList& list) {
    json items = json::array();
    for (const DisplayItem& item : list.items) {
        items.push_back({static_cast<int>(item.kind), rectJson(item.bounds), rectJson(item.clip), item.roundedClipNode,
                         item.transformNode, item.effectNode, colorJson(item.primaryColor), colorJson(item.secondaryColor),
                         item.opacity, item.borderWidths, item.blurRadius, item.flags, item.text, item.canvasIdentity,
                         item.zIndex, item.paragraphPaint ? item.paragraphPaint->payload : std::string(),
                         item.radii.horizontal, item.radii.vertical});
    }
    json effects = json::array();
    for (const EffectNode& node : list.effectNodes) {
        json filter = nullptr;
        if (node.filter) {
            filter = json::array({node.filter->transformNode});
            for (const FilterOperation& op : node.filter->operations) {
                filter.push_back({op.kind, op.matrix, op.offsetX, op.offsetY, op.radius, op.color});
            }
        }
        effects.push_back({node.parent, node.opacity, node.flags, node.outputClipNode, filter});
    }
    json transforms = json::array();
    for (const TransformNode& node : list.transformNodes) transforms.push_back({node.parent, matrixJson(node.local)});
    json clips = json::array();
    for (const ClipNode& node : list.clipNodes) clips.push_back({rectJson(node.bounds), node.parent, node.transformNode});
    return {{"items", items}, {"effects", effects}, {"transforms", transforms}, {"clips", clips}};
}

// The pixels of the SVG raster items of a list, in list order.
std::vector<std::vector<std::byte>> svgPixelsOf(const DisplayList& list) {
    std::vector<std::vector<std::byte>> out;
    for (const DisplayItem& item : list.items) {
        if (item.kind != DisplayItemKind::RasterCanvas) continue;
        const CanvasFrameBinding* frame = list.canvasFrames ? list.canvasFrames->find(item.canvasIdentity) : nullptr;
        out.push_back(frame != nullptr && frame->image ? frame->image->pixels : std::vector<std::byte>{});
    }
    return out;
}

std::size_t externallySourcedItems(const DisplayList& list) {
    std::size_t count = 0;
    for (const DisplayItem& item : list.items) {
        count += item.kind == DisplayItemKind::Image || item.kind == DisplayItemKind::RasterCanvas ||
                 item.kind == DisplayItemKind::BackgroundImage;
    }
    return count;
}

const char* const kCounters[] = {"paintListBuildCount",
                                 "nodeOnlyPaintCount",
                                 "retainedPaintPatchCount",
                                 "opacityPatchCount",
                                 "effectRecordWrites",
                                 "transformRecordWrites",
                                 "displayItemRecordWrites",
                                 "layoutSolveCount",
                                 "animationPatchCount",
                                 "relayoutPaintPatchCount",
                                 "paintNodeVisitCount",
                                 "styleRowListChanges",
                                 "styleRowSharedChanges",
                                 "layoutCollectCount",
                                 "layoutBoxesLaidOut",
                                 "layoutBoxesApplied",
                                 "layoutBoxesShifted",
                                 "layoutBoxesResized",
                                 "shiftedSubtreePatchCount",
                                 "recolorPatchCount",
                                 "layoutEntriesEncoded",
                                 "treeRelayoutCount",
                                 "childListSpliceCount",
                                 "paintSubtreesDroppedCount",
                                 "paintRemovalEntriesRead",
                                 "subtreesShiftedCount",
                                 "shiftsRepaintedCount",
                                 "layoutMovesHeld",
                                 "layoutChildReachRemeasured",
                                 "paintSubtreesInsertedCount",
                                 "restyleRelayoutCount",
                                 "layoutLeavesKeyed",
                                 "atomRelayoutRefusedCount",
                                 "restyledCellLayers",
                                 "restyledRowLayers",
                                 "contextChangeInFlowRefusedCount",
                                 "contextChangeDescendantRefusedCount",
                                 "transformSpaceRefusedCount",
                                 "spliceRefusedParentCount",
                                 "spliceRefusedChildCount",
                                 "spliceRefusedNewChildCount",
                                 "spliceRefusedRestyledCount",
                                 "pseudoRowsRefusedCount"};
// Why subtree patches refused (one counter a reason).
const char* const kRefusalCounters[] = {
    "paintPatchRefusedByDecorationBudget", "paintPatchRefusedByDecorationMove",
    "paintPatchRefusedBySelectionHandles", "paintPatchRefusedByPaintOrder",
    "paintPatchRefusedByUnplacedEntries"};

// A page styled, laid out and painted by the real pipeline in a 400 x 300 viewport.
struct StyledPage : PaintRealm {
    // `textControls`: editable controls paint their text, caret and selection.
    StyledPage(const std::string& css, const std::string& body, bool textControls = false)
        : PaintRealm(textControls), textControls(textControls) {
        // A game's image budget: SVG rasters are drawn within it.
        control->decodedImageBudgetBytes = 32u << 20;
        eval("__paint.setViewport(400, 300)");
        // The window's focus as the host hands it over: __windowFocus('blur'), __windowFocus('focus').
        realm->setGlobal("__windowFocus", dom->hook("dispatchFocus"));
        realm->setGlobal("pageCss", realm->evaluate(json(css).dump(), "css.js"));
        realm->setGlobal("pageBody", realm->evaluate(json(body).dump(), "body.js"));
        eval("const style = document.head.appendChild(document.createElement('style'));"
             "style.textContent = 'body { margin: 0 } ' + pageCss; const $ = (id) => document.getElementById(id);");
        reload();
    }
    // The page's elements made anew, laid out and painted in full.
    void reload() {
        eval("document.body.innerHTML = pageBody");
        (void)dom->buildDisplayList();
    }
    // The counters of the layout debug snapshot.
    json counters() { return json::parse(realm->toString(dom->callHook("layoutDebugSnapshot", {}))); }

    struct Frame {
        json delta;                                 // counter movement over the frame
        json screen;                                // what the frame's list shows
        std::vector<std::vector<std::byte>> svg;    // its SVG rasters
        std::size_t external = 0;
        std::string hits;                           // the element hit at each point of a 10 px grid
    };
    // Runs the script and builds the next frame.
    Frame frame(const std::string& script) {
        const nlohmann::json before = counters();
        eval(script);
        const DisplayList& list = dom->buildDisplayList();
        Frame out{json::object(), screenOf(list), svgPixelsOf(list), externallySourcedItems(list), ""};
        const nlohmann::json after = counters();
        for (const char* name : kCounters) out.delta[name] = after[name].get<long long>() - before[name].get<long long>();
        for (const char* name : kRefusalCounters)
            out.delta[name] = after[name].get<long long>() - before[name].get<long long>();
        // Read after the counters: each hit test brings paint up to date first.
        out.hits = eval("(() => { const hits = []; for (let y = 5; y < 300; y += 10) for (let x = 5; x < 400; x += 10) {"
                        " const hit = __paint.rawHitTest(x, y).element; const node = hit === null ? null : hit.node ?? hit;"
                        " hits.push(node === null ? '' : node.id || node.localName); } return hits.join(); })()");
        return out;
    }
    // The same document painted from scratch.
    Frame rebuilt() { return frame("__paint.markPaintDirty()"); }
    const bool textControls;
};

// Where every element of the document is.
constexpr const char* kElementPlaces =
    "[...document.documentElement.querySelectorAll('*')].map((e) => { const r = e.getBoundingClientRect();"
    " return e.id + ':' + [r.x, r.y, r.width, r.height, e.scrollWidth, e.scrollHeight].join(','); }).join(' ')";

// Runs `step` on the kept page and every step so far (`script`, which it joins) on a page built from
// scratch: both frames show the same screen, hits and element places, and the kept frame shows and
// places what a page whose body and steps are all made in its first frame does. Returns the two frames.
std::pair<StyledPage::Frame, StyledPage::Frame> frameBesideScratch(StyledPage& kept, const std::string& css,
                                                                   const std::string& body, std::string& script,
                                                                   const char* step) {
    script += std::string(step) + ";";
    StyledPage::Frame retained = kept.frame(step);
    StyledPage scratch(css, body, kept.textControls);
    // Its lists built anew: a patch the kept page made would otherwise be made alike on both.
    StyledPage::Frame fresh = scratch.frame(script + "__paint.markPaintDirty();");
    EXPECT_EQ(retained.screen, fresh.screen);
    EXPECT_EQ(retained.hits, fresh.hits);
    EXPECT_EQ(kept.eval(kElementPlaces), scratch.eval(kElementPlaces));
    // The page above laid its first frame out before the steps, so it keeps boxes through them as
    // the kept page does: one whose body and steps come in its first frame keeps nothing.
    StyledPage made(css, "", kept.textControls);
    const StyledPage::Frame whole =
        made.frame("document.body.innerHTML = " + json(body).dump() + ";" + script);
    EXPECT_EQ(retained.screen, whole.screen) << "against a page made in one frame";
    // Both pages above keep boxes through the steps, so a move both take alike (boxes left behind
    // below the screen) shows only against this one.
    EXPECT_EQ(kept.eval(kElementPlaces), made.eval(kElementPlaces)) << "against a page made in one frame";
    return {std::move(retained), std::move(fresh)};
}

// Each of `steps` run on the kept page beside a page built from scratch (frameBesideScratch), its
// frame's counters given to `check` with the step: the counters of every step's frame.
template <typename Steps, typename Check>
std::vector<json> keptStepDeltas(StyledPage& kept, const std::string& css, const std::string& body,
                                 const Steps& steps, Check check) {
    std::string script;
    std::vector<json> deltas;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto frames = frameBesideScratch(kept, css, body, script, step.script);
        check(step, frames.first.delta);
        deltas.push_back(frames.first.delta);
    }
    return deltas;
}

// The page loaded again and taken through the same steps, each frame built from scratch, shows and
// hits what the kept frames did.
template <typename Steps>
void expectFramesAsRebuilt(StyledPage& page, const Steps& steps, const std::vector<StyledPage::Frame>& retained) {
    page.reload();
    std::size_t i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        page.eval(step.script);
        const StyledPage::Frame full = page.rebuilt();
        EXPECT_EQ(retained.at(i).screen, full.screen);
        EXPECT_EQ(retained.at(i).hits, full.hits);
        ++i;
    }
}

// The way a frame was painted, from its counter movement.
std::string pathOf(const json& delta) {
    if (delta["paintListBuildCount"] != 0) return "rebuild";
    if (delta["retainedPaintPatchCount"] != 0) return "subtree";
    if (delta["nodeOnlyPaintCount"] != 0) return "node-only";
    return "none";
}

// A form of `count` fieldsets, each a checkbox and its label, a pair of radios, a required field
// (every third one filled) and a note.
std::string formBody(int count) {
    std::string body = "<form id=form>";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        body += "<fieldset id=f" + n + "><input type=checkbox id=b" + n + "><label id=l" + n + " for=b" + n +
                ">option " + n + "</label><input type=radio name=g" + n + " id=ra" + n +
                "><input type=radio name=g" + n + " id=rb" + n + " checked><input id=t" + n + " required" +
                (i % 3 == 0 ? " value=v" + n : std::string()) + "><small id=n" + n +
                ">required</small></fieldset>";
    }
    return body + "</form>";
}

constexpr const char* kFormCss =
    "body { font: 12px 'DejaVu Sans' } fieldset { margin: 2px; padding: 2px; border: 1px solid rgb(200, 200, "
    "200) }"
    " input:checked + label { color: rgb(20, 160, 90) } input:invalid { outline: 2px solid rgb(220, 50, 50) }"
    " small { color: rgb(110, 110, 110) } .tint { color: rgb(200, 0, 0) }"
    " .fill { background-color: rgb(255, 240, 200) } .ring { outline: 1px solid rgb(0, 0, 200) }"
    " .glow { box-shadow: 0 0 3px rgb(0, 0, 0) } .hand { cursor: pointer }"
    " .accent { accent-color: rgb(200, 0, 120) } .line { text-decoration: underline rgb(0, 150, 0) }";
} // namespace

// An opacity animation of an element that already has a group: every frame keeps the boxes, writes
// that one effect record and, of the items, only those whose texels come from outside the list,
// and shows what a build from scratch shows.
TEST(StylePatch, AnOpacityAnimationWritesOneEffectRecordAFrame) {
    std::string body = "<svg width=20 height=20><rect width=20 height=20 fill=blue /></svg>";
    for (int i = 0; i < 60; ++i) body += "<div class=cell>" + std::to_string(i) + "</div>";
    StyledPage page(".cell { width: 30px; height: 20px; float: left; background-color: rgb(10, 20, 30); color: white }"
                    " .cell:nth-child(8) { opacity: 0.5; border: 2px solid rgb(200, 0, 0) }",
                    body);
    for (int frame = 1; frame <= 6; ++frame) {
        SCOPED_TRACE(frame);
        const double opacity = 0.5 - frame * 0.07;
        const StyledPage::Frame retained =
            page.frame("document.querySelector('.cell:nth-child(8)').style.opacity = '" + std::to_string(opacity) + "'");
        EXPECT_EQ(pathOf(retained.delta), "node-only") << retained.delta.dump();
        EXPECT_EQ(retained.delta["effectRecordWrites"], 1);
        EXPECT_EQ(retained.delta["opacityPatchCount"], 1);
        EXPECT_EQ(retained.delta["transformRecordWrites"], 0);
        ASSERT_EQ(retained.external, 1u) << "the SVG's raster";
        EXPECT_EQ(retained.delta["displayItemRecordWrites"], 1) << "only the externally sourced item";
        EXPECT_EQ(retained.delta["layoutSolveCount"], 0);
        EXPECT_EQ(retained.delta["animationPatchCount"], 1);
        ASSERT_EQ(retained.screen["effects"].size(), 1u);
        EXPECT_DOUBLE_EQ(retained.screen["effects"][0][1].get<double>(), opacity);
        const StyledPage::Frame full = page.rebuilt();
        EXPECT_EQ(retained.screen, full.screen);
    }
}

// Each kind of paint-only change, written through `style`, is served by the cheapest path that
// carries it (or refused to a rebuild when the paint lists' shape depends on it), and the list it
// leaves equals a build from scratch.
TEST(StylePatch, EachChangeTakesTheCheapestCorrectPath) {
    const std::string css =
        "div { width: 40px; height: 30px; background-color: rgb(10, 20, 30) }"
        " #half { opacity: 0.5 } #moved { transform: translate(5px, 0px) } #turned { transform: rotate(30deg) } #lit { filter: brightness(0.5) }"
        " #blurred { filter: blur(2px) } #over { position: relative; z-index: 1 }"
        " #scaled { transform: scale(2); transform-origin: 0 0; filter: grayscale(0.2) } #faded { opacity: 0 }"
        " #row { display: flex; width: 300px; height: 100px; align-items: center } #grow { width: 40px; height: 40px }"
        " #shadowed { box-shadow: rgb(0, 0, 0) 2px 2px 0px 0px } #outer, #inner { opacity: 0.5; height: auto }"
        " #both { opacity: 0.6; filter: brightness(0.5) } #spin { transform: rotate(10deg) }"
        " #spin > div { transform: translate(3px, 3px); background-color: rgb(0, 90, 0) } p { margin: 0 }";
    const std::string body =
        "<div id=half></div><div id=moved></div><div id=lit></div><div id=blurred></div><div id=over></div>"
        "<div id=plain>text</div><div id=other></div><div id=scaled></div><div id=faded></div><div id=turned></div>"
        "<div id=row><div id=grow></div></div><div id=shadowed></div><div id=outer><div id=inner></div></div>"
        "<div id=both></div><div id=spin><div></div></div><p id=para>Some <span id=word>word</span> here</p>";
    struct Case {
        const char* name;
        const char* script;
        const char* path;
        int effectWrites;
        int transformWrites;
        int itemWrites;
    };
    const Case cases[] = {
        {"opacity below 1", "$('half').style.opacity = '0.3'", "node-only", 1, 0, 0},
        {"opacity reaching 1", "$('half').style.opacity = '1'", "rebuild", -1, -1, -1},
        {"opacity leaving 1", "$('plain').style.opacity = '0.5'", "rebuild", -1, -1, -1},
        {"opacity of a filtered box leaving 1", "$('lit').style.opacity = '0.5'", "rebuild", -1, -1, -1},
        {"transform", "$('moved').style.transform = 'translate(9px, 4px) rotate(10deg)'", "node-only", 0, 1, 0},
        {"transform origin", "$('turned').style.transformOrigin = '0 0'", "node-only", 0, 1, 0},
        {"filter amount", "$('lit').style.filter = 'brightness(0.8)'", "node-only", -1, 0, 0},
        {"filter in a transformed space", "$('scaled').style.filter = 'grayscale(0.9)'", "node-only", -1, 0, 0},
        {"filter reach", "$('blurred').style.filter = 'blur(3px)'", "rebuild", -1, -1, -1},
        {"filter operation count", "$('lit').style.filter = 'brightness(0.8) contrast(2)'", "rebuild", -1, -1, -1},
        {"z-index", "$('over').style.zIndex = '2'", "rebuild", -1, -1, -1},
        {"visibility", "$('plain').style.visibility = 'hidden'", "rebuild", -1, -1, -1},
        // Recoloured in place: the records stay, their colours are written as the scalars are.
        {"colour", "$('plain').style.backgroundColor = 'rgb(0, 200, 0)'", "subtree", -1, -1, 0},
        {"text colour", "$('plain').style.color = 'rgb(0, 0, 200)'", "subtree", -1, -1, 0},
        {"colour and opacity", "$('half').style.opacity = '0.4'; $('half').style.backgroundColor = 'rgb(9, 9, 9)'",
         "subtree", -1, -1, 1},
        {"colour and transform", "$('moved').style.transform = 'translate(2px, 2px)';"
                                 "$('other').style.backgroundColor = 'rgb(1, 2, 3)'",
         "subtree", -1, -1, -1},
        {"opacity of a group holding a group", "$('outer').style.opacity = '0.8'", "node-only", 1, 0, 0},
        {"opacity of a filtered group", "$('both').style.opacity = '0.3'", "node-only", 1, 0, 0},
        {"transform of a space holding a space", "$('spin').style.transform = 'rotate(20deg)'", "node-only", 0, 1, 0},
        {"colour of an inline", "$('word').style.color = 'rgb(200, 0, 0)'", "subtree", -1, -1, -1},
        {"shadow", "$('other').style.boxShadow = 'rgb(0, 0, 0) 2px 2px 0px 0px'", "subtree", -1, -1, 2},
        {"an outline where there was none", "$('plain').style.outline = '2px solid rgb(200, 0, 0)'", "subtree", -1, -1, -1},
        {"shadow colour", "$('shadowed').style.boxShadow = 'rgb(200, 0, 0) 2px 2px 0px 0px'", "subtree", -1, -1, 2},
        {"height of a flex item", "$('grow').style.height = '60px'", "subtree", -1, -1, 1},
        {"an animation's timing alone", "$('plain').style.animationDuration = '3s'", "node-only", 0, 0, 0},
    };
    StyledPage page(css, body);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.reload();
        const StyledPage::Frame retained = page.frame(c.script);
        EXPECT_EQ(pathOf(retained.delta), c.path) << retained.delta.dump();
        EXPECT_EQ(retained.delta["layoutSolveCount"], 0) << "the boxes are kept";
        if (c.effectWrites >= 0) {
            EXPECT_EQ(retained.delta["effectRecordWrites"], c.effectWrites);
        }
        if (c.transformWrites >= 0) {
            EXPECT_EQ(retained.delta["transformRecordWrites"], c.transformWrites);
        }
        if (c.itemWrites >= 0) {
            EXPECT_EQ(retained.delta["displayItemRecordWrites"], c.itemWrites);
        }
        const StyledPage::Frame full = page.rebuilt();
        EXPECT_EQ(retained.screen, full.screen);
        EXPECT_EQ(retained.hits, full.hits);
    }
}

// Changes that move or resize boxes over the same elements are laid out again, and paint repaints
// only the boxes layout changed, even past the display list's item limit (400 rows of a background
// and a line of text runs: the runs of the later rows lie past the limit) and when a row paints
// more or fewer runs than before (its items take the place of its old ones, phase by phase, and
// the records after them move instead of being written again). Played one after another on the
// kept lists, each frame shows and hits what a build from scratch of the same document does; a
// change that alters what a subtree stacks builds anew.
TEST(StylePatch, ARelayoutRepaintsOnlyTheBoxesItChanged) {
    const std::string css = ".row { height: 18px; font: 14px 'DejaVu Sans'; background-color: rgb(230, 230, 250) }"
                            " .row span { color: rgb(0, 90, 0) }";
    std::string body;
    for (int i = 0; i < 400; ++i) {
        body += "<div class=row id=r" + std::to_string(i) + ">Row " + std::to_string(i) +
                (i % 50 == 0 ? " with <span>a word</span> in it</div>" : " of some words to wrap</div>");
    }
    struct Step {
        const char* name;
        const char* script;
        const char* path;
        int most;   // records written at most (a row's background and runs, and those a longer list
                    // pushes up to the limit; a full write is 4,096), -1 unchecked
    };
    const Step steps[] = {
        {"a narrower row wraps its line", "$('r40').style.width = '60px'", "subtree", 16},
        {"a row whose runs lie past the item limit", "$('r390').style.width = '80px'", "subtree", 1},
        {"padding moves a row's text", "$('r41').style.paddingLeft = '12px'", "subtree", 16},
        {"an inline's padding", "$('r100').firstElementChild.style.paddingLeft = '9px'", "subtree", 16},
        {"a larger font in a fixed height", "$('r42').style.fontSize = '20px'", "subtree", 16},
        {"a wrapped row unwraps beside another change",
         "$('r40').style.width = ''; $('r43').style.marginLeft = '30px'", "subtree", 32},
        // The rows after it move in the kept lists (their records written again, about as many as
        // a build writes).
        {"a taller row moves every row after it", "$('r3').style.height = '30px'", "subtree", -1},
        {"a row after the taller one", "$('r44').style.width = '100px'", "subtree", 16},
        {"a change of stacking", "$('r45').style.position = 'relative'; $('r45').style.left = '4px'",
         "rebuild", -1},
        {"a hidden row", "$('r46').style.display = 'none'", "rebuild", -1},
    };
    StyledPage page(css, body);
    std::vector<StyledPage::Frame> retained;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        retained.push_back(page.frame(step.script));
        const json& delta = retained.back().delta;
        EXPECT_EQ(pathOf(delta), step.path) << delta.dump();
        EXPECT_GT(delta["layoutSolveCount"], 0) << "the boxes are laid out again";
        if (step.most >= 0) {
            EXPECT_LE(delta["displayItemRecordWrites"], step.most) << delta.dump();
        }
        if (std::string(step.path) == "subtree") {
            EXPECT_LE(delta["paintNodeVisitCount"], 4) << "only the changed rows are walked";
        }
    }
    // The same steps, each frame built from scratch.
    expectFramesAsRebuilt(page, steps, retained);
}

// Paint reads each element's box from its state: a full layout leaves no box on the state of an
// element it no longer lays out (removed, or hidden), and the boxes it gives are those the element's
// geometry reports.
TEST(StylePatch, AFullLayoutLeavesNoBoxOnAnElementItNoLongerLaysOut) {
    StyledPage page(".row { height: 18px }", "<div class=row id=a></div><div class=row id=b></div><div class=row id=c></div>");
    page.eval("globalThis.states = ['a', 'b', 'c'].map((id) => __paint.stateOf($(id))); globalThis.removed = $('a');");
    EXPECT_EQ(page.eval("states.map((s) => s.layoutBox.y).join()"), "0,18,36");
    (void)page.frame("removed.remove(); $('c').style.display = 'none'");
    EXPECT_EQ(page.eval("[states[0].layoutBox, states[2].layoutBox, states[1].layoutBox.y, $('b').getBoundingClientRect().y].join()"),
              ",,0,0");
}

// A page of a few boxes laid out, then grown past a thousand boxes in one change: the solve numbers
// the engine's kept boxes from the few entries before (the elements that stayed, wherever they now
// stand; a block whose text stayed takes the longer road), and each element's entry index is set as
// its record is encoded. The grown page shows, hits, places and reads as used values what the same
// page built at once does.
TEST(StylePatch, APageGrownFromAFewBoxesShowsWhatItsBuildAtOnceShows) {
    const std::string css = ".row { height: 6px; background-color: rgb(0, 90, 160) } .row:nth-child(3n) { height: 9px }"
                            " .tall { height: 40px; width: 50%; background-color: rgb(200, 0, 0) } .box { width: 60%; padding: 2px }"
                            " #t { font: 14px 'DejaVu Sans' }";
    // rows(n, before): n new rows, each put before `before` (appended to the body when null).
    const std::string rows = "const rows = (n, before, from = 0) => { for (let i = 0; i < n; i++) {"
                             " const d = document.createElement('div'); d.className = 'row'; d.id = 'r' + (from + i);"
                             " document.body.insertBefore(d, before); } };";
    struct Case {
        const char* name;
        const char* body;
        const char* grow;
    };
    const std::vector<Case> cases = {
        {"an empty body", "", "rows(1500, null)"},
        {"kept boxes among the new", "<div class=tall id=a></div><div class=tall id=b></div>",
         "rows(600, $('a')); rows(500, $('b'), 600); rows(400, null, 1100)"},
        {"a kept box moved and one gone", "<div class=tall id=a></div><div class=tall id=b></div><div class=tall id=c></div>",
         "$('b').remove(); rows(1200, $('a')); document.body.appendChild($('a')); rows(300, $('c'), 1200)"},
        {"kept boxes of their own children",
         "<div class=box id=a><div class=tall></div><div class=tall></div></div><div class=box id=b><div class=tall></div></div>",
         "rows(700, $('a')); rows(800, $('b'), 700)"},
        {"a kept block of text", "<div id=t>Some words of text</div><div class=tall id=a></div>",
         "rows(1000, $('t')); rows(500, null, 1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StyledPage grown(css, c.body);
        grown.eval(rows);
        const StyledPage::Frame frame = grown.frame(c.grow);
        EXPECT_EQ(frame.delta["layoutCollectCount"], 1);
        StyledPage once(css, grown.eval("document.body.innerHTML"));
        const StyledPage::Frame fresh = once.rebuilt();
        EXPECT_EQ(frame.screen, fresh.screen);
        EXPECT_EQ(frame.hits, fresh.hits);
        EXPECT_EQ(grown.eval(kElementPlaces), once.eval(kElementPlaces));
        // Used values read through each element's entry index.
        const std::string used = "[...document.body.querySelectorAll('*')].map((e) => { const s = getComputedStyle(e);"
                                 " return [s.width, s.marginLeft, s.height].join(); }).join(' ')";
        EXPECT_EQ(grown.eval(used), once.eval(used));
    }
}

// Rows of a line of text each, one changed at a time: lines that wrap again change how many items
// the row has, so the patched lists are spliced, and paint brings its indexes of the items
// (serials, externally sourced items, bars) along instead of making them again. Each frame shows,
// hits and places what a page built from scratch in that state does, and the indexes are those a
// full index of the patched list gives.
TEST(StylePatch, SplicedRowsKeepTheIndexesAFullIndexOfTheListGives) {
    struct Step {
        const char* script;
        bool patched; // whether the kept lists are patched
    };
    const struct {
        const char* name;
        int rows;
        std::string css;
        std::size_t external;   // the canvases' items in the written list
        std::vector<Step> steps;
    } pages[] = {
        {"forty rows",
         40,
         "",
         2,
         {{"$('r15').style.width = '300px'", true},                              // wider, the same lines
          {"$('r16').style.width = '40px'", true},                               // narrower: more lines
          {"$('r16').style.width = '90px'", true},                               // fewer lines again
          {"$('r0').style.width = '40px'", true},                                // the first row
          {"$('r39').style.width = '40px'", true},                               // the last row
          {"$('r20').style.width = '50px'", true},                               // a row without text
          {"$('r5').style.width = '40px'; $('r33').style.width = '40px'", true}, // two rows, a canvas between
          {"$('r38').style.width = '40px'", true},                               // a row near the end
          {"$('r0').style.width = ''", true}}},                                  // the first row unwraps
        // More items than a list holds: those past the limit are set aside at each write and put
        // back for the next patch, the canvases' among them.
        {"rows past the item limit",
         2100,
         ".row { background-color: rgb(230, 230, 250) }",
         0,
         {{"$('r16').style.width = '40px'", true},
          {"$('r0').style.width = '40px'", true},
          {"$('r2090').style.width = '40px'", true},
          {"$('r16').style.width = ''", true}}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        const std::string css = ".row { height: 18px; font: 14px 'DejaVu Sans' } canvas { height: 6px }"
                                " #bar { overflow-y: scroll; height: 30px } " + page.css;
        std::string body;
        for (int i = 0; i < page.rows; ++i) {
            const std::string id = std::to_string(i);
            // The canvases' items come after the text of the rows before them.
            const std::string canvas = i == 10 || i == 30 ? " <canvas width=20 height=6></canvas>" : "";
            body += i == 20 ? "<div class=row id=r20></div>" : "<div class=row id=r" + id + ">Row " + id + " of some words" + canvas + "</div>";
            if (i == 35) body += "<div id=bar><div class=row>In a scroller</div><div class=row>Its second row</div></div>";
        }
        // Room below the last row, so that its wrapped lines do not reach past the page.
        body += "<div style='height: 60px'></div>";
        StyledPage kept(css, body);
        std::string script;
        // Drawn canvases are items whose texels come from outside the list.
        std::size_t items = frameBesideScratch(kept, css, body, script,
                                               "for (const c of document.querySelectorAll('canvas')) {"
                                               " const g = c.getContext('2d'); g.fillStyle = 'red'; g.fillRect(0, 0, 20, 6); }")
                                .first.screen["items"].size();
        std::size_t spliced = 0;
        for (const Step& step : page.steps) {
            SCOPED_TRACE(step.script);
            const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
            EXPECT_EQ(retained.external, page.external);
            EXPECT_EQ(pathOf(retained.delta), step.patched ? "subtree" : "rebuild") << retained.delta.dump();
            EXPECT_EQ(kept.counters()["paintIndexes"], "match") << retained.delta.dump();
            spliced += retained.screen["items"].size() != items;
            items = retained.screen["items"].size();
        }
        // Past the limit the written list keeps its length.
        if (page.external > 0) {
            EXPECT_GE(spliced, page.steps.size() - 3) << "most changes splice the kept lists";
        }
    }
}

// A row whose text cannot be written loses its item at every write, after paint indexed where
// each item stands: the subtree repaints of later rows (lines that wrap and unwrap, text that
// moves in place) still find their own items, and each frame shows and hits what a build from
// scratch shows.
TEST(StylePatch, RepaintsAfterAnUnwritableItemWasDroppedReplaceTheirOwnItems) {
    const std::string css = ".row { height: 18px; font: 14px 'DejaVu Sans'; background-color: rgb(230, 230, 250) }"
                            " #odd { letter-spacing: 1e308px }";
    std::string body = "<div class=row id=odd>Letters spaced past any length</div>";
    for (int i = 0; i < 40; ++i) {
        body += "<div class=row id=r" + std::to_string(i) + ">Row " + std::to_string(i) + " of some words to wrap</div>";
    }
    struct Step {
        const char* name;
        const char* script;
        bool bounded; // what it reaches does not grow with the page
    };
    const Step steps[] = {
        {"a row wraps its line", "$('r20').style.width = '60px'"},
        {"padding moves a row's text", "$('r21').style.paddingLeft = '12px'"},
        {"the row unwraps beside another change", "$('r20').style.width = ''; $('r30').style.marginLeft = '30px'"},
        {"a row before the wrapped ones", "$('r2').style.width = '70px'"},
    };
    StyledPage page(css, body);
    std::vector<StyledPage::Frame> retained;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        retained.push_back(page.frame(step.script));
        EXPECT_EQ(pathOf(retained.back().delta), "subtree") << retained.back().delta.dump();
        EXPECT_EQ(page.eval("String(__paint.displayItems().some((item) => item.kind === 'text' &&"
                            " (item.element.node ?? item.element).id === 'odd'))"),
                  "false");
    }
    expectFramesAsRebuilt(page, steps, retained);
}

// Patches past the item limit leave the written list, its string table and its records as a full
// write would: new items and strings past the limit write no record, rows before that lose items
// bring the items after them into the list, and a written string that goes leaves the table. Each
// frame shows, hits and places what a page built from scratch shows.
TEST(StylePatch, PatchesPastTheItemLimitKeepTheWrittenListAsAFullWriteDoes) {
    // The first rows' backgrounds lead the list; text past row 1,330 or so lies past the limit.
    const std::string css = ".row { height: 18px; font: 14px 'DejaVu Sans' } .lit { background-color: rgb(230, 230, 250) }";
    std::string body;
    for (int i = 0; i < 1500; ++i) {
        body += std::string("<div class='row") + (i < 100 ? " lit" : "") + "' id=r" + std::to_string(i) + ">Row " +
                std::to_string(i) + "</div>";
    }
    const struct {
        const char* script;
        int records;  // records written, -1 unchecked
    } steps[] = {
        {"$('r1340').style.textShadow = '0 0 2px red'", 0},                            // new items past the limit
        {"$('r1400').style.width = '30px'", 0},                                         // new strings past the limit
        {"for (let i = 0; i < 60; i++) $('r' + i).classList.remove('lit')", -1},       // the rows after come in
        {"$('r70').style.width = '30px'", -1},                                          // a written string goes
    };
    StyledPage kept(css, body);
    std::string script;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
        EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
        if (step.records >= 0) {
            EXPECT_EQ(retained.delta["displayItemRecordWrites"], step.records) << retained.delta.dump();
        }
    }
    EXPECT_EQ(kept.eval("String(__paint.displayItems().length)"), "4096");
    EXPECT_EQ(kept.eval("String(__paint.displayItems().some((item) => (item.element.node ?? item.element).id === 'r1340'))"),
              "true") << "the shadowed row past the first writes' limit came into the list";
}

// Layout changes of the other kinds of boxes (a scroller's content, flex items, table cells, a
// float the text wraps around, an absolutely positioned box in a relative one, inline blocks on a
// line, an inline's text): played one after another on the kept lists, whichever way paint takes,
// each frame shows and hits what a build from scratch of the same document does.
TEST(StylePatch, ARelayoutOfEachKindOfBoxShowsWhatAFullBuildShows) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans' } div { background-color: rgb(220, 230, 240) }"
        " #scroller { width: 200px; height: 40px; overflow: auto } #scroller div { height: 15px }"
        " #flex { display: flex; width: 300px; height: 20px } #flex div { width: 40px; background-color: rgb(0, 120, 0) }"
        " td { background-color: rgb(240, 200, 200); padding: 1px } #rel { position: relative; height: 30px }"
        " #abs { position: absolute; right: 5px; bottom: 5px; width: 20px; height: 10px; background-color: rgb(0, 0, 200) }"
        " #fl { float: left; width: 40px; height: 30px; background-color: rgb(200, 120, 0) }"
        " .ib { display: inline-block; width: 30px; height: 10px; background-color: rgb(90, 0, 90) }";
    const std::string body =
        "<div id=scroller><div id=s1>one</div><div>two</div></div>"
        "<div id=flex><div id=f1></div><div></div><div></div></div>"
        "<table><tr><td id=c1>a</td><td>bb</td></tr><tr><td>ccc</td><td id=c2>d</td></tr></table>"
        "<div id=rel><div id=abs></div>inside</div>"
        "<div id=wrap><div id=fl></div>Words that wrap around the float beside them and go on below it</div>"
        "<div id=line>Text <span class=ib id=ib></span> and <span id=word>a word</span> on a line</div>";
    const char* const steps[] = {
        "$('s1').style.width = '400px'",
        "$('s1').style.height = '60px'",
        "$('f1').style.width = '80px'",
        "$('c1').style.paddingLeft = '20px'",
        "$('c2').style.width = '90px'",
        "$('rel').style.width = '150px'",
        "$('abs').style.width = '40px'",
        "$('fl').style.width = '90px'",
        "$('wrap').style.width = '200px'",
        "$('ib').style.width = '60px'",
        "$('word').style.letterSpacing = '3px'",
        "$('line').style.paddingLeft = '10px'",
        "$('s1').style.width = ''; $('f1').style.width = ''; $('fl').style.width = ''",
    };
    StyledPage page(css, body);
    std::vector<StyledPage::Frame> retained;
    for (const char* step : steps) retained.push_back(page.frame(step));
    page.reload();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i]);
        SCOPED_TRACE(retained[i].delta.dump());
        page.eval(steps[i]);
        const StyledPage::Frame full = page.rebuilt();
        EXPECT_EQ(retained[i].screen, full.screen);
        EXPECT_EQ(retained[i].hits, full.hits);
    }
}

// Box size changes of plain blocks and list items are laid out again over the entries the last pass collected;
// what such a change cannot reach that way (a box with a generated box, a flex item, a calc()
// percentage, an inline, a change of display) collects anew, as does any change after a pass that
// resolved calc() percentages or set lines beside floats. Played one after another, each frame
// shows, hits and places every element where a page laid out in full after the same change does.
TEST(StylePatch, ABoxSizeRelayoutOverTheKeptEntriesMatchesAFullLayout) {
    const std::string css =
        "body { font: 14px 'DejaVu Sans' } div { background-color: rgb(220, 230, 240); margin: 4px 0 }"
        " p { margin: 6px 0; background-color: rgb(250, 230, 200) } .half { width: 50%; background-color: "
        "rgb(0, 120, 0) }"
        " #e::before { content: 'Mark '; color: rgb(200, 0, 0) } #flex { display: flex }";
    const std::string body = "<div id=a>Several words of text that wrap when their block grows narrow</div>"
                             "<div id=b><p id=bp>A paragraph in a block</p><div class=half id=bh>Half as "
                             "wide as its block</div></div>"
                             "<div id=c>Margins collapse</div><div id=d>between these two</div>"
                             "<div id=e>Marked text</div>"
                             "<div id=flex><div id=f>Flex item text</div><div>second</div></div>"
                             "<div id=g>Computed width</div>"
                             "<div id=h>Text with <span id=s>an inline</span> in it</div>"
                             "<ul id=list><li id=l1>One item<ul><li id=l2>A nested item of some "
                             "words</li></ul></li><li>Two</li></ul>";
    struct Step {
        const char* script;
        bool keepsEntries;
    };
    const std::vector<Step> steps = {
        {"$('a').style.width = '120px'", true},
        {"$('b').style.width = '200px'", true},
        {"$('b').style.paddingLeft = '20px'; $('a').style.width = ''", true},
        {"$('c').style.marginBottom = '30px'", true},
        {"$('b').style.maxWidth = '150px'; $('bp').style.marginTop = '12px'", true},
        {"$('a').style.height = '50px'", true},
        {"$('bh').style.minHeight = '40px'", true},
        {"$('l1').style.width = '150px'", true},
        {"$('l2').style.marginLeft = '20px'; $('l2').style.width = '90px'", true},
        {"$('e').style.width = '100px'", false},
        {"$('f').style.width = '50px'", true},
        {"$('g').style.width = 'calc(50% + 10px)'", false},
        // The last pass resolved a calc() percentage after its solve.
        {"$('a').style.width = '80px'", false},
        {"$('g').style.width = ''", false},
        {"$('s').style.paddingLeft = '10px'", true},
        {"$('a').style.width = '90px'", true},
        {"$('b').style.display = 'flex'", false},
        {"$('bh').style.width = '60px'", true},
        {"$('a').style.height = ''; $('c').style.width = '300px'", true},
    };
    // Where every element of the body is, and how far its content reaches.
    const std::string places =
        "[...document.documentElement.querySelectorAll('*')].map((e) => { const r = e.getBoundingClientRect();"
        " return e.id + ':' + [r.x, r.y, r.width, r.height, e.scrollWidth, e.scrollHeight].join(','); }).join(' ')";
    const auto play = [&](const std::string& pageCss, const std::string& pageBody,
                          const std::vector<Step>& pageSteps) {
        StyledPage kept(pageCss, pageBody);
        StyledPage full(pageCss, pageBody);
        for (const Step& step : pageSteps) {
            SCOPED_TRACE(step.script);
            const StyledPage::Frame retained = kept.frame(step.script);
            EXPECT_EQ(retained.delta["layoutCollectCount"] == 0, step.keepsEntries) << retained.delta.dump();
            EXPECT_GT(retained.delta["layoutSolveCount"], 0);
            // An attribute set and taken off again is a change whose reach layout is not told: the
            // page is collected and laid out in full.
            full.eval(step.script);
            const StyledPage::Frame fresh =
                full.frame("document.body.setAttribute('title', ''); document.body.removeAttribute('title')");
            EXPECT_EQ(fresh.delta["layoutCollectCount"], 1);
            EXPECT_EQ(retained.screen, fresh.screen);
            EXPECT_EQ(retained.hits, fresh.hits);
            EXPECT_EQ(kept.eval(places), full.eval(places));
        }
    };
    play(css, body, steps);
    // Floats among blocks, with lines beside them: the pass is kept however many rounds its lines
    // took, and a float's own box sizes are laid out again over the kept entries too (the lines
    // beside it set again where it moved or grew, the tiles after it moved). A float after text in
    // a paragraph moves through its record: that pass collects anew.
    play("body { font: 14px 'DejaVu Sans' } div { margin: 4px 0 }"
         " #fl { float: left; width: 40px; height: 60px; background-color: rgb(200, 120, 0) }"
         " .tile { float: left; width: 70px; height: 24px; margin: 0 4px 4px 0; background-color: rgb(0, 90, 160);"
         " color: white } #in { float: right; width: 20px; height: 16px; background-color: rgb(90, 0, 0) }",
         "<div id=a>A block above</div><div id=fw><div id=fl></div>Words beside a float that wrap around "
         "it</div>"
         "<div id=after>After the float</div>"
         "<div id=tiles><div class=tile id=t0>Tile 0</div><div class=tile id=t1>Tile 1</div>"
         "<div class=tile id=t2>Tile 2</div><div class=tile id=t3>Tile 3</div><div class=tile id=t4>Tile 4</div>"
         "<div class=tile id=t5>Tile 5</div></div>"
         "<p id=p>A paragraph after the tiles, beside them and then below them, long enough to wrap</p>"
         "<div id=late>Text with <span id=in></span>a float after it</div>",
         {{"$('after').style.width = '120px'", false},
          {"$('a').style.width = '150px'", false},
          {"$('late').remove()", false},
          {"$('a').style.width = '160px'", true},
          {"$('fw').style.width = '150px'", true},
          {"$('fl').style.width = '90px'", true},
          {"$('fl').style.height = '20px'; $('fl').style.marginRight = '12px'", true},
          {"$('t1').style.width = '200px'", true},
          {"$('t3').style.height = '60px'", true},
          {"$('a').style.height = '70px'", true},
          {"$('t1').style.width = ''; $('t3').style.height = ''", true},
          {"$('fw').style.width = ''; $('p').style.marginTop = '40px'", true}});
    // Rows of like floats that follow one another take one stretch beside the paragraph after them:
    // a tile that grows or shrinks in the middle, or rows that leave room for words, set the lines
    // as a page laid out in full does.
    std::string rowTiles;
    for (int i = 0; i < 15; ++i) rowTiles += "<div class=r id=r" + std::to_string(i) + ">" + std::to_string(i) + "</div>";
    play("body { font: 14px 'DejaVu Sans' } #rows { width: 230px } .r { float: left; width: 70px; height: 20px;"
         " margin: 0 4px 4px 0; background-color: rgb(0, 90, 160); color: white } #q { margin: 0 }",
         "<div id=rows>" + rowTiles +
         "<p id=q>Words that find no room beside the rows and wrap below them</p></div><div id=end>End</div>",
         {{"$('r7').style.width = '150px'", true},
          {"$('r7').style.width = ''", true},
          {"$('r4').style.height = '40px'", true},
          {"$('rows').style.width = '300px'", true},
          {"$('r4').style.height = ''; $('r10').style.width = '20px'", true},
          {"$('rows').style.width = ''", true},
          {"$('r10').style.width = ''; $('r13').style.marginBottom = '0px'", true}});
    // Scrollers in a scroller: content that grows and shrinks again changes only the extents of the
    // scrollers above it, a box that grows moves the boxes after it, and a line that wraps past its
    // fixed height overflows into its scroller's extent.
    play("body { font: 14px 'DejaVu Sans' } div { background-color: rgb(220, 230, 240) }"
         " #outer { overflow: auto; width: 300px; height: 120px; padding: 5px }"
         " #inner { overflow: auto; width: 250px; height: 80px; margin: 4px; padding-bottom: 6px }"
         " .item { height: 20px; margin: 2px 0 }",
         "<div id=top class=item>Above the scrollers</div>"
         "<div id=outer><div id=o1 class=item>First</div>"
         "<div id=inner><div id=i1 class=item>Inner one</div><div id=t class=item>Words that wrap past the "
         "height of their row</div><div id=i2 class=item>Inner two</div></div>"
         "<div id=o2 class=item>Last</div></div>"
         "<div id=below class=item>Below the scrollers</div>",
         {{"$('i1').style.height = '200px'", true},
          {"$('i2').style.width = '400px'", true},
          {"$('i1').style.height = ''", true},
          {"$('t').style.width = '60px'", true},
          {"$('inner').style.height = '150px'", true},
          {"$('o1').style.marginTop = '30px'", true},
          {"$('inner').style.width = '500px'", true},
          {"$('inner').style.width = ''; $('i2').style.width = ''; $('t').style.width = ''", true},
          {"$('top').style.height = '60px'; $('o2').style.paddingBottom = '40px'", true},
          {"$('outer').style.width = '200px'", true}});
    // Nested lists whose items have backgrounds, borders and lines of text: a change that moves
    // every item after it (half the page), one inside a scroller that moves its later items, a move
    // and a resize in one frame, and lines that keep their place while their block moves sideways.
    std::string lists = "<ul id=top>";
    for (int a = 0; a < 4; ++a) {
        lists += "<li id=a" + std::to_string(a) + ">Item " + std::to_string(a) + " of the outer list<ul>";
        for (int b = 0; b < 3; ++b) {
            const std::string id = std::to_string(a) + std::to_string(b);
            lists += "<li id=b" + id + ">Nested item " + id + " with a few words<ul><li id=c" + id +
                     ">Deepest item " + id + "</li></ul></li>";
        }
        lists += "</ul></li>";
    }
    lists += "</ul><div id=sc><div id=s0>First in the scroller</div><div id=s1>Second in the scroller, "
             "longer</div><div id=s2>Third</div></div><div id=tail>After everything</div>";
    play("body { font: 13px 'DejaVu Sans' } ul { margin: 2px 0; padding-left: 18px }"
         " li { background-color: rgb(230, 240, 250); border: 1px solid rgb(90, 90, 160); margin: 1px 0 }"
         " #sc { overflow: auto; height: 50px; width: 220px; background-color: rgb(250, 240, 220) }"
         " #sc div { border-bottom: 2px solid rgb(160, 60, 60) }",
         lists,
         {{"$('b00').style.width = '90px'", true},
          {"$('a0').style.paddingTop = '12px'", true},
          {"$('c11').style.marginLeft = '25px'", true},
          {"$('s0').style.width = '80px'", true},
          {"$('b21').style.height = '60px'; $('c30').style.width = '70px'", true},
          {"$('b00').style.width = ''; $('a0').style.paddingTop = ''", true},
          {"$('top').style.marginLeft = '30px'", true},
          {"$('s0').style.width = ''; $('b21').style.height = ''; $('sc').style.height = '90px'", true}});
    // A scroller of hundreds of rows, most in a block that passes its extent on: a row that grows
    // past the edge, shrinks back from it (the edge then held by another row or none), moves past
    // it, and two rows changing at once, one leaving the edge and one growing toward it.
    std::string rows = "<div id=big><div id=wrap>";
    for (int r = 0; r < 300; ++r) rows += "<div class=r id=r" + std::to_string(r) + "></div>";
    rows += "</div><div class=r id=last></div></div>";
    play("#big { overflow: auto; width: 300px; height: 200px; padding-right: 7px }"
         " .r { width: 100px; height: 10px; background-color: rgb(0, 90, 160) }",
         rows,
         {{"$('r50').style.width = '400px'", true},
          {"$('r120').style.width = '450px'", true},
          {"$('r120').style.width = '420px'", true},
          {"$('r120').style.width = ''", true},
          {"$('r50').style.marginLeft = '80px'", true},
          {"$('r50').style.marginLeft = ''; $('r200').style.width = '390px'", true},
          {"$('r200').style.width = '410px'", true},
          {"$('last').style.height = '60px'; $('last').style.width = '500px'", true},
          {"$('last').style.height = ''; $('last').style.width = ''; $('r0').style.height = '40px'", true},
          {"$('r50').style.width = ''; $('r200').style.width = '200px'", true},
          {"$('r0').style.height = ''; $('r200').style.width = ''", true}});
    // Rows that share the largest reach: one of the many at the same width narrowed (the others
    // still give the extent), two at one width past the edge of which one shrinks back while the
    // other holds it, a third growing to the same width, then each leaving it.
    play("#big { overflow: auto; width: 300px; height: 200px; padding-right: 7px }"
         " .r { width: 100px; height: 10px; background-color: rgb(0, 90, 160) }",
         rows,
         {{"$('r40').style.width = '60px'", true},
          {"$('r10').style.width = '400px'; $('r20').style.width = '400px'", true},
          {"$('r10').style.width = ''", true},
          {"$('r30').style.width = '400px'", true},
          {"$('r20').style.width = '380px'", true},
          {"$('r30').style.width = ''", true},
          {"$('r20').style.width = ''; $('r40').style.width = ''", true},
          {"$('last').style.width = '100px'; $('r5').style.width = '80px'", true}});
}

// Each hit as its element and where it stands (its bounds and its subtree's offset), in list order.
constexpr const char* hitPlaces =
    "__paint.hitTestItems().map((h) => (h.element === null ? '' : h.element.node.id || h.element.node.localName) +"
    " ':' + [h.bounds.x + (h.cell ? h.cell.dx : 0), h.bounds.y + (h.cell ? h.cell.dy : 0), h.bounds.width, h.bounds.height].join(',')).join(' ')";

// Nested lists whose widened item wraps its lines and moves every item after it: subtrees that only
// moved by whole pixels keep their items and hits, moved, and the lists, the body and the root above
// them, which paint nothing of their own, are not painted again. Each frame shows, hits and places
// what a page built from scratch in that state does. Decoration lines, a moved box with a transform
// or a scroller, a translucent list around them and a growing list with a background of its own
// are painted as before.
TEST(StylePatch, SubtreesThatOnlyMovedKeepTheirItemsMovedToWhereAFullLayoutPutsThem) {
    std::string lists = "<ul id=top>";
    for (int a = 0; a < 5; ++a) {
        lists += "<li id=a" + std::to_string(a) + ">Outer item " + std::to_string(a) + " with words that wrap<ul>";
        for (int b = 0; b < 3; ++b) {
            const std::string id = std::to_string(a) + std::to_string(b);
            lists += "<li id=b" + id + ">Nested item " + id + " of a few words<ul><li id=c" + id +
                     "><span id=s" + id + ">Deepest</span> item " + id + "</li></ul></li>";
        }
        lists += "</ul></li>";
    }
    lists += "</ul><p id=tail>After the lists</p>";
    const std::string base = "body { font: 13px 'DejaVu Sans'; margin: 8px } ul { margin: 2px 0; padding-left: 18px }"
                             " li { border-left: 2px solid rgb(90, 90, 160); margin: 1px 0 }"
                             " span { color: rgb(160, 30, 30) }";
    struct Step {
        const char* script;
        bool shifts;  // whether the frame moves kept items
    };
    const struct {
        const char* name;
        std::string css;
        std::vector<Step> steps;
    } pages[] = {
        {"whole pixels",
         base + " li { line-height: 16px } #top { width: 330px }",
         {{"$('a1').style.width = '120px'", true},
          {"$('b22').style.width = '90px'; $('a1').style.width = ''", true},
          {"$('s31').style.color = 'rgb(0, 120, 0)'", false},
          // The restyled list is painted again with everything in it.
          {"$('top').style.marginLeft = '7px'", false},
          {"$('a3').style.paddingTop = '9px'", true},
          {"$('c40').style.width = '40px'", true},
          {"$('b22').style.width = ''; $('a3').style.paddingTop = ''; $('top').style.marginLeft = ''", false},
          {"$('b01').style.width = '100px'", true}}},
        // Moves by fractions keep the items where their moved numbers are the layout's to the bit.
        {"fractional lines",
         base + " li { line-height: 16.3px }",
         {{"$('a1').style.width = '120px'", true}, {"$('a1').style.width = ''", true}}},
        {"a fractional offset",
         base + " li { line-height: 16px }",
         {{"$('a1').style.marginBottom = '1.3px'", false}, {"$('a1').style.marginBottom = '2.7px'", true}}},
        // Underlines stand at their lines' places plus amounts of their own: they move with them.
        {"underlined lines",
         base + " li { line-height: 16px } li li li { text-decoration: underline }",
         {{"$('a1').style.width = '120px'", true}}},
        // The moved box is painted again in its space made anew from its box; the lists after it move.
        {"a moved box with a transform",
         base + " li { line-height: 16px } #a3 { transform: translateX(4px) }",
         {{"$('a1').style.width = '120px'", true}, {"$('a1').style.width = ''", true}}},
        {"a moved scroller",
         base + " li { line-height: 16px } #b30 { overflow: auto; height: 30px }",
         {{"$('a1').style.width = '120px'", false}, {"$('a1').style.width = ''", false}}},
        {"a moved list with a background",
         base + " li { line-height: 16px } #a2 > ul { background-color: rgb(250, 240, 200) }",
         {{"$('a1').style.width = '120px'", true}, {"$('a1').style.width = ''", true}}},
        {"lists in a translucent list",
         base + " li { line-height: 16px } #top { opacity: 0.9 }",
         {{"$('a1').style.width = '120px'", false}}},
        {"a growing list with a background",
         base + " li { line-height: 16px } #top { background-color: rgb(250, 240, 200) }",
         {{"$('a1').style.width = '120px'", false}}},
        // A deep item whose lines wrap again, then join again, inside a scroller that grows: the
        // lists after it move within the scroller's clip, which a move of kept items does not carry.
        {"a deep item in a scroller",
         base + " li { line-height: 16px } #top { overflow-y: auto }",
         {{"$('b12').style.width = '60px'", false}, {"$('b12').style.width = ''", false}}},
        // A moved list holds a box placed against the page, which stays where it is, and one offset
        // from its place: the first keeps its list from being moved as kept items (the list is
        // painted again), the lists after it move.
        {"a moved list holding positioned boxes",
         base + " li { line-height: 16px } #s31 { position: absolute; left: 100px; top: 2px }"
                " #c32 { position: relative; top: 3px }",
         {{"$('b12').style.width = '60px'", true}, {"$('b12').style.width = ''", true}}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        StyledPage kept(page.css, lists);
        std::string script;
        for (const Step& step : page.steps) {
            SCOPED_TRACE(step.script);
            const auto [retained, fresh] = frameBesideScratch(kept, page.css, lists, script, step.script);
            EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
            EXPECT_EQ(retained.delta["shiftedSubtreePatchCount"] > 0, step.shifts) << retained.delta.dump();
            if (step.shifts) {
                EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
            }
        }
    }
}

// Long lists whose kept hits outnumber a few of the slices the per-frame scans over every hit go
// in: after an item near the top wraps again, every hit of the moved lists after it (some in each
// slice, and across their edges) stands where a page built from scratch puts it, the widened
// item's own ones too.
TEST(StylePatch, MovedListsWithThousandsOfHitsKeepEachHitWhereAFullPaintPutsIt) {
    std::string lists = "<ul id=top>";
    for (int a = 0; a < 24; ++a) {
        lists += "<li id=a" + std::to_string(a) + ">Outer item " + std::to_string(a) + " with words that wrap<ul>";
        for (int b = 0; b < 60; ++b) lists += "<li id=b" + std::to_string(a) + "_" + std::to_string(b) + ">Nested item of a few words</li>";
        lists += "</ul></li>";
    }
    lists += "</ul>";
    const std::string css = "body { font: 13px 'DejaVu Sans'; margin: 8px } ul { margin: 2px 0; padding-left: 18px }"
                            " li { line-height: 16px; margin: 1px 0 }";
    StyledPage kept(css, lists);
    EXPECT_GT(std::stoi(kept.eval("__paint.hitTestItems().length")), 4 * 1024);
    std::string script;
    for (const char* step : {"$('a1').style.width = '120px'", "$('a1').style.width = ''", "$('a0').style.width = '90px'"}) {
        SCOPED_TRACE(step);
        const auto [retained, fresh] = frameBesideScratch(kept, css, lists, script, step);
        EXPECT_GT(retained.delta["shiftedSubtreePatchCount"], 0) << retained.delta.dump();
        EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
        StyledPage scratch(css, lists);
        (void)scratch.frame(script);
        EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
    }
}

// Every element under each point of a 20 px grid, topmost first.
constexpr const char* stackedHits =
    "(() => { const out = []; for (let y = 3; y < 300; y += 20) for (let x = 3; x < 400; x += 20)"
    " out.push(document.elementsFromPoint(x, y).map((e) => e.id || e.localName).join('/')); return out.join(); })()";

// Rows that paint nothing but their hits (empty blocks alike, the long lists of a large page), some
// pointer-events none, some in a rounded clip: a row's record is its hit too, moved with it when the
// rows after a grown row move. Each frame hits, stacks and places every hit where a full paint of a
// page taken through the same steps does.
TEST(StylePatch, EmptyRowsThatPaintOnlyTheirHitsMoveThemWhereAFullPaintPutsThem) {
    // The rounded clip stands before the rows that move: a subtree holding a clip node is painted
    // again rather than moved.
    std::string body = "<div id=round>";
    for (int i = 0; i < 6; ++i) body += "<div id=q" + std::to_string(i) + "></div>";
    body += "</div><div id=top>";
    for (int i = 0; i < 10; ++i) body += std::string("<div id=r") + std::to_string(i) + (i % 4 == 3 ? " class=ghost" : "") + "></div>";
    body += "</div>";
    const std::string css = "body { margin: 8px } #top > div, #round > div { height: 12px; margin: 2px 0 }"
                            " .ghost { pointer-events: none }"
                            " #round { width: 200px; border-radius: 14px; overflow: hidden; margin-left: 6px }"
                            " #round > div { margin-left: -4px; width: 220px }";
    const struct {
        const char* script;
        bool shifts;  // whether the frame moves kept hits
    } steps[] = {
        {"$('r1').style.height = '30px'", true},
        {"$('r1').style.height = ''", true},
        {"$('r2').style.height = '19px'", true},
        {"$('q2').style.height = '25px'", false},
        {"$('r5').className = 'ghost'", false},
        {"$('r7').remove()", false},
    };
    StyledPage kept(css, body);
    std::string script;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
        if (step.shifts) {
            EXPECT_GT(retained.delta["shiftedSubtreePatchCount"], 0) << retained.delta.dump();
        }
        StyledPage scratch(css, body);
        (void)scratch.frame(script);
        const StyledPage::Frame full = scratch.rebuilt();
        EXPECT_EQ(retained.hits, full.hits);
        EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
        EXPECT_EQ(kept.eval(stackedHits), scratch.eval(stackedHits));
    }
}

// Groups of rows of text, whose items and hits paint notes at their boxes' places (but for the
// rows that hold a span, and the groups around them): a moved group or row keeps them and moves by
// one offset. Moved once, again, and back; a group moved
// whole and then rows inside it moved again; a row of a moved group painted again and then moved.
// Each frame shows, hits, stacks under elementsFromPoint and places its hits where a page built
// from scratch in that state does.
TEST(StylePatch, SubtreesMovedByOffsetsShowAndHitAsAPageBuiltFromScratch) {
    std::string groups = "<div id=top>";
    for (int g = 0; g < 6; ++g) {
        groups += "<div class=group id=g" + std::to_string(g) + ">";
        for (int r = 0; r < 4; ++r) {
            const std::string id = std::to_string(g) + std::to_string(r);
            // A span's fragments are not its box's own places: a move checks the rows that hold one.
            const bool span = r == 2 && g < 5;
            groups += "<div class=row id=r" + id + ">Row " + id + " of " + (span ? "<span id=s" + id + ">a few</span>" : "a few") +
                      " words</div>";
        }
        groups += "</div>";
    }
    groups += "</div><p id=tail>After the groups</p>";
    const std::string css = "body { font: 13px 'DejaVu Sans'; margin: 8px } #top { width: 330px } .row { line-height: 16px }"
                            " .group { margin: 2px 0 }";
    const struct {
        const char* script;
        bool shifts;  // whether the frame moves kept items
    } steps[] = {
        {"$('r01').style.width = '70px'", true},
        // Further down: the moved rows' offsets add up.
        {"$('r01').style.width = '40px'", true},
        // Back where they were painted.
        {"$('r01').style.width = ''", true},
        // Every group after the first moves whole, then rows inside a moved group move again.
        {"$('r02').style.width = '60px'", true},
        {"$('r21').style.width = '60px'", true},
        // A row of a moved group grows: it is painted again where it stands now, the rows after
        // it move on from their offsets.
        {"$('r32').style.paddingTop = '3px'", true},
        // Then it moves with the rest, from the place it was painted at.
        {"$('r31').style.width = '60px'", true},
        // A moved row's own text restyled: the row is painted again.
        {"$('s42').style.color = 'rgb(0, 120, 0)'", false},
    };
    StyledPage kept(css, groups);
    std::string script;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        const auto [retained, fresh] = frameBesideScratch(kept, css, groups, script, step.script);
        EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
        EXPECT_EQ(retained.delta["shiftedSubtreePatchCount"] > 0, step.shifts) << retained.delta.dump();
        EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
        StyledPage scratch(css, groups);
        (void)scratch.frame(script);
        EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
        EXPECT_EQ(kept.eval(stackedHits), scratch.eval(stackedHits));
    }
}

// Sibling rows of one line each, as a long list of rows is: a row that wraps to a second line
// moves every row after it by one offset, a run of subtrees of one box each that keep their items
// and hits moved. Runs broken by a row that changed size, by rows moved by another offset and by
// a repainted row each show, hit and place what a page built from scratch shows, every hit of the
// list where a full paint puts it. The moved rows' boxes are shifted in place, by whole pixels and
// by fractions (rows of a fractional height, which paint does not move but paints again).
TEST(StylePatch, ARunOfMovedRowsBrokenByAResizedRowHitsAndPaintsAsAPageBuiltFromScratch) {
    std::string rows = "<div id=list>";
    for (int r = 0; r < 60; ++r) {
        rows += "<div class=row id=r" + std::to_string(r) + ">Row " + std::to_string(r) + " of some words to wrap</div>";
    }
    rows += "</div>";
    const std::string rowCss = "body { font: 13px 'DejaVu Sans'; margin: 8px } .row { border-left: 3px solid rgb(60, 90, 160);"
                               " margin-left: 2px } #r5, #r33 { background-color: rgb(250, 240, 200) }";
    const struct {
        const char* script;
        bool shifts;     // whether the frame moves kept items
        bool inPlace;    // whether the relayout shifts the moved rows' boxes in place (a colour is no box size)
    } steps[] = {
        // Every row after the third moves down one line.
        {"$('r2').style.width = '70px'", true, true},
        // A row in the moved run grows: the rows before it stay, the rows after it move.
        {"$('r20').style.paddingTop = '5px'", true, true},
        // Two rows change: the rows between them move by one offset, the rows after the second
        // by another.
        {"$('r12').style.width = '70px'; $('r25').style.paddingTop = '3px'", true, true},
        // A moved row is restyled on its own: it is painted again and the run goes on around it.
        {"$('r1').style.width = '60px'; $('r30').style.color = 'rgb(170, 20, 20)'", true, false},
        {"$('r1').style.width = ''; $('r2').style.width = ''; $('r12').style.width = ''; $('r20').style.paddingTop = '';"
         " $('r25').style.paddingTop = ''", true, true},
    };
    const struct {
        const char* css;
        bool wholePixels;  // whether the rows move by whole pixels (paint moves only those)
    } variants[] = {
        {".row { line-height: 16px; padding-left: 4px }", true},
        // The rows' boxes and runs shifted in place by a fraction land where a new layout puts them.
        {".row { line-height: 16.3px; padding-left: 4.5px }", false},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.css);
        const std::string css = rowCss + " " + variant.css;
        StyledPage kept(css, rows);
        std::string script;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.script);
            const auto [retained, fresh] = frameBesideScratch(kept, css, rows, script, step.script);
            // The moved rows' boxes are shifted in place, not made again.
            if (step.inPlace) {
                EXPECT_GT(retained.delta["layoutBoxesShifted"].get<long long>(), 20) << retained.delta.dump();
            }
            if (variant.wholePixels) {
                EXPECT_EQ(retained.delta["shiftedSubtreePatchCount"] > 0, step.shifts) << retained.delta.dump();
                EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
            }
            StyledPage scratch(css, rows);
            (void)scratch.frame(script);
            EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
            // The middle of each row's first line in the viewport hits that row.
            constexpr const char* rowHits =
                "[...document.querySelectorAll('.row')].map((e) => { const r = e.getBoundingClientRect();"
                " const hit = __paint.rawHitTest(r.x + 20, r.y + 8).element; const node = hit === null ? null : hit.node ?? hit;"
                " return node === null ? '' : node.id || node.localName; }).join()";
            EXPECT_EQ(kept.eval(rowHits), scratch.eval(rowHits));
        }
    }
}

// Groups of rows below a row that wraps: each group moves as a subtree whose move the relayout holds
// as one offset, its boxes taking it when next read. Moves inside a held subtree, a held subtree
// resized, and moves that take a subtree back to where it was, several relayouts apart before
// anything reads the boxes, each show, hit and place what a page built from scratch shows. Groups
// that follow one another and move by one offset are held as one run; a row or a group of a run
// restyled as it moves, or changed after, and a run moved back, show what a page built from scratch
// shows too. Rows whose places or lines lie off the binary grid are shifted box by box instead.
TEST(StylePatch, SubtreesHeldMovedAsOneOffsetPlaceAndPaintAsAPageBuiltFromScratch) {
    std::string body = "<div class=row id=top>Top row of some words to wrap</div>";
    for (int g = 0; g < 8; ++g) {
        const std::string n = std::to_string(g);
        body += "<div class=group id=g" + n + ">";
        for (int r = 0; r < 3; ++r) {
            body += "<div class=row id=g" + n + "_" + std::to_string(r) + ">Row " + std::to_string(r) + " of group " + n +
                    " in words</div>";
        }
        body += "</div>";
    }
    const std::string baseCss = "body { font: 13px 'DejaVu Sans'; margin: 8px } .group { border-left: 2px solid rgb(60, 90, 160);"
                                " padding-left: 4px; margin-bottom: 2px } #g3 { background-color: rgb(250, 240, 200) }";
    // A flush between two changes (an unmoved box read) lays out twice before one paint.
    const struct {
        const char* script;
        int runs = -1;  // the runs held where the groups' moves are held (-1: not counted)
    } steps[] = {
        // Every group moves down a line, all eight as one run.
        {"$('top').style.width = '70px'", 1},
        // The groups move again, then a row inside a held group wraps: the groups after it move on.
        {"$('top').style.width = '60px'; $('top').getBoundingClientRect(); $('g2_1').style.width = '60px'"},
        // The groups move up, then a row of a held group grows.
        {"$('top').style.width = '70px'; $('top').getBoundingClientRect(); $('g6_2').style.height = '40px'"},
        // One row of a held group is read between two moves: its box takes the offset, the rest of
        // the group still holds it when the group moves again.
        {"$('top').style.width = '40px'; $('g4_1').getBoundingClientRect(); $('top').style.width = '70px'"},
        // The groups after a row move down and back where they were.
        {"$('g2_1').style.width = ''; $('top').getBoundingClientRect(); $('g2_1').style.width = '60px';"
         " $('top').getBoundingClientRect(); $('g2_1').style.width = ''"},
        {"$('top').style.width = ''; $('g6_2').style.height = ''"},
        // The run moves, then two of its rows are restyled before the paint.
        {"$('top').style.width = '70px'; $('top').getBoundingClientRect(); $('g6_2').style.color = 'rgb(200, 30, 30)';"
         " $('g2_1').style.backgroundColor = 'rgb(220, 250, 220)'"},
        // The run moves, then one row of it changes its size, then its colour.
        {"$('top').style.width = '60px'; $('top').getBoundingClientRect(); $('g3_2').style.width = '50px';"
         " $('top').getBoundingClientRect(); $('g3_2').style.color = 'rgb(30, 120, 30)'"},
        // The run moves down and back before a paint.
        {"$('g3_2').style.width = ''; $('top').getBoundingClientRect(); $('top').style.width = '40px';"
         " $('top').getBoundingClientRect(); $('top').style.width = '60px'"},
        // The groups move while a group's last row, then another's first, moves sideways too: the
        // groups' run ends at that row, part way into its group, and starts again after it.
        {"$('top').style.width = ''; $('g3_2').style.marginLeft = '6px'"},
        {"$('top').style.width = '40px'; $('g3_2').style.marginLeft = ''; $('g5_0').style.marginLeft = '6px'"},
    };
    const struct {
        const char* css;
        bool held;  // whether the relayout holds the groups' moves
    } variants[] = {
        // Places, sizes and lines all on the grid.
        {".row { font-size: 10px; line-height: 16px }", true},
        // Lines whose widths and baselines lie off it.
        {".row { line-height: 16.3px }", false},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.css);
        const std::string css = baseCss + " " + variant.css;
        StyledPage kept(css, body);
        std::string script;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.script);
            const nlohmann::json before = kept.counters();
            const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
            const long long held = kept.counters()["layoutMovesHeld"].get<long long>() - before["layoutMovesHeld"].get<long long>();
            EXPECT_EQ(held > 0, variant.held) << retained.delta.dump();
            if (variant.held && step.runs >= 0) {
                EXPECT_EQ(held, step.runs) << retained.delta.dump();
            }
            EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
            StyledPage scratch(css, body);
            (void)scratch.frame(script);
            EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
        }
    }
}

// Rows of one box each below a row that wraps, all on the grid: the moved rows are held as one run
// that paint moves as a whole, again after each patch (which keeps paint's table of rows up to date). The run moved twice before a
// paint, split by a row inside it that changed size, and with one of its rows read (its box, a hit
// test) between two moves, each show, hit and place what a page built from scratch shows, and every
// read between the moves gives what the page built from scratch gives.
TEST(StylePatch, AHeldRunOfRowsMovedAsOneShowsWhatAPageBuiltFromScratchShows) {
    // The rows are the body's children, as a long list's are: the body only grows.
    std::string body = "<div class=row id=top>Top row of some words to wrap</div>";
    for (int r = 0; r < 30; ++r) body += "<div class=row id=r" + std::to_string(r) + ">Row " + std::to_string(r) + " in words</div>";
    const std::string baseCss = "body { font: 10px 'DejaVu Sans'; margin: 8px } .row { line-height: 16px }";
    // What a row reads between moves, kept for the end.
    constexpr const char* reads =
        "globalThis.reads = []; globalThis.read = (id) => { const r = $(id).getBoundingClientRect();"
        " const hit = document.elementFromPoint(r.x + 6, r.y + 8); reads.push(id, r.x, r.y, r.height, hit === null ? '' : hit.id); }";
    const struct {
        const char* script;
        bool shifts;    // whether paint moves the run's kept items (two relayouts before a paint build anew)
        int runs = -1;  // the runs held over the step's relayouts (-1: not counted)
        bool asOne = false;  // whether rows of text alone move as one shift of their cells
    } steps[] = {
        // Every row moves down a line, all thirty as one run.
        {"$('top').style.width = '70px'", true, 1, true},
        // Moved again and back over the patches' paint.
        {"$('top').style.width = '50px'", true, 1, true},
        {"$('top').style.width = '70px'", true, 1, true},
        // The run moves twice before a paint.
        {"$('top').style.width = '50px'; $('top').getBoundingClientRect(); $('top').style.width = '40px'", false, 2},
        // A row inside the run wraps: the rows before it move back up, the rows after it by another offset.
        {"$('top').style.width = ''; $('r12').style.width = '40px'", true},
        // A row of the run read between two moves, its box and a hit test at it.
        {"$('r12').style.width = ''; $('top').style.width = '70px'; read('r20'); read('r3'); $('top').style.width = '40px';"
         " read('r20')", true},
        // The run moved, one of its rows read, and moved back.
        {"$('top').style.width = '50px'; read('r29'); $('top').style.width = '40px'", true},
        // A row of the run restyled as it moves, painted anew: the rows on each side of it (the
        // layout holds it apart from them) still move as one.
        {"$('r5').style.paddingLeft = '4px'; $('top').style.width = '50px'", true},
        {"$('top').style.width = '70px'", true, 3, true},
        {"$('top').style.width = '40px'", true, 3, true},
    };
    const char* variants[] = {
        // Rows that paint their text alone: every item and hit stands at its box's places.
        "",
        // Rows that paint a border, and two a background.
        ".row { border-left: 2px solid rgb(60, 90, 160) } #r7, #r21 { background-color: rgb(250, 240, 200) }",
    };
    for (const char* variant : variants) {
        SCOPED_TRACE(variant);
        const std::string css = baseCss + " " + variant;
        StyledPage kept(css, body);
        std::string script = std::string(reads) + ";";
        (void)kept.eval(reads);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.script);
            const nlohmann::json before = kept.counters();
            const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
            const long long held = kept.counters()["layoutMovesHeld"].get<long long>() - before["layoutMovesHeld"].get<long long>();
            EXPECT_GT(held, 0) << retained.delta.dump();
            if (step.runs >= 0) {
                EXPECT_EQ(held, step.runs) << retained.delta.dump();
            }
            EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
            EXPECT_EQ(retained.delta["shiftedSubtreePatchCount"] > 0, step.shifts) << retained.delta.dump();
            // A border or background at its box's places is noted so as paint makes it: bordered
            // rows, and rows with backgrounds among them, run as one as rows of text do.
            const long long asOne = kept.counters()["heldRunsShifted"].get<long long>() - before["heldRunsShifted"].get<long long>();
            if (step.asOne) {
                EXPECT_GT(asOne, 0) << retained.delta.dump();
            }
            StyledPage scratch(css, body);
            (void)scratch.frame(script);
            EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
            EXPECT_EQ(kept.eval("JSON.stringify(globalThis.reads)"), scratch.eval("JSON.stringify(globalThis.reads)"));
        }
    }
}

// Nested lists below an outer item that wraps again: the outer items after it, each with the lists
// inside it, move as one held run, and paint moves every cell of their subtrees as one shift, again
// after each patch. Items deep inside the run recoloured, outlined, given a border or a background
// (their outer items then moved root by root) and the run moved, in one frame or the next, each
// show, hit and place what a page built from scratch shows.
TEST(StylePatch, AHeldRunOfNestedListsMovedAsOneShowsWhatAPageBuiltFromScratchShows) {
    std::string body = "<ul id=top>";
    for (int a = 0; a < 6; ++a) {
        const std::string n = std::to_string(a);
        body += "<li id=a" + n + ">Outer item " + n + " with words<ul>";
        for (int b = 0; b < 3; ++b) {
            const std::string id = n + std::to_string(b);
            body += "<li id=b" + id + ">Nested item " + id + "<ul><li id=c" + id + "0>Deep " + id + "</li><li id=c" + id +
                    "1>Deeper " + id + "</li></ul></li>";
        }
        body += "</ul></li>";
    }
    body += "</ul>";
    const std::string css = "body { font: 10px 'DejaVu Sans'; margin: 8px } ul { margin: 2px 0; padding-left: 18px }"
                            " li { line-height: 16px }";
    const struct {
        const char* script;
        bool asOne;  // whether the run moves as one shift of its cells
    } steps[] = {
        {"$('a1').style.width = '60px'", true},
        {"$('a1').style.width = ''", true},
        {"$('a1').style.width = '60px'", true},
        {"$('b22').style.backgroundColor = 'rgb(250, 240, 200)'", false},
        {"$('a1').style.width = ''", false},
        {"$('c311').style.color = 'rgb(200, 30, 30)'", false},
        {"$('a1').style.width = '60px'", false},
        {"$('b32').style.outline = '2px solid rgb(200, 30, 30)'", false},
        {"$('a1').style.width = ''", false},
        {"$('c401').style.borderLeft = '3px solid rgb(200, 30, 30)'", false},
        {"$('a1').style.width = '60px'", false},
        {"$('b52').style.backgroundColor = 'rgb(250, 240, 200)'; $('a1').style.width = '70px'", false},
        {"$('c511').style.color = 'rgb(30, 120, 30)'; $('a1').style.width = '60px'", false},
    };
    StyledPage kept(css, body);
    std::string script;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        const nlohmann::json before = kept.counters();
        const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
        const long long asOne = kept.counters()["heldRunsShifted"].get<long long>() - before["heldRunsShifted"].get<long long>();
        if (step.asOne) {
            EXPECT_GT(asOne, 0) << retained.delta.dump();
        }
        StyledPage scratch(css, body);
        (void)scratch.frame(script);
        EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
    }
}

// A row of a held run restyled in paint alone (no relayout) and the run moved, in the same frame
// or the next, or the other way round: each frame shows, hits and places what a page built from
// scratch shows, the restyled row's new items standing where its moved box puts them.
TEST(StylePatch, ARowOfAHeldRunRestyledInPaintAloneAndMovedShowsWhatAPageBuiltFromScratchShows) {
    std::string body = "<div class=row id=top>Top row of some words to wrap</div>";
    for (int r = 0; r < 30; ++r)
        body += "<div class=row id=r" + std::to_string(r) + ">Row " + std::to_string(r) + " in words</div>";
    const std::string baseCss = "body { font: 10px 'DejaVu Sans'; margin: 8px } .row { line-height: 16px }";
    const struct {
        const char* name;
        std::vector<const char*> steps; // one frame each
    } sequences[] = {
        {"background added, then moved",
         {"$('r5').style.backgroundColor = 'rgb(250, 240, 200)'", "$('top').style.width = '50px'"}},
        {"background added and moved in one frame",
         {"$('r5').style.backgroundColor = 'rgb(250, 240, 200)'; $('top').style.width = '50px'"}},
        // The second row's background made from the first one's.
        {"two backgrounds added, then moved",
         {"$('r5').style.backgroundColor = 'rgb(250, 240, 200)';"
          " $('r6').style.backgroundColor = 'rgb(250, 240, 200)'",
          "$('top').style.width = '50px'"}},
        // A flush between the two: the patches meet before one paint.
        {"background added, read and moved in one frame",
         {"$('r5').style.backgroundColor = 'rgb(250, 240, 200)'; $('top').getBoundingClientRect();"
          " $('top').style.width = '50px'"}},
        {"border added, then moved",
         {"$('r5').style.borderLeft = '3px solid rgb(200, 30, 30)'", "$('top').style.width = '50px'"}},
        {"outline added, then moved",
         {"$('r5').style.outline = '2px solid rgb(200, 30, 30)'", "$('top').style.width = '50px'"}},
        {"colour changed, then moved",
         {"$('r5').style.color = 'rgb(200, 30, 30)'", "$('top').style.width = '50px'"}},
        {"moved, then background added",
         {"$('top').style.width = '50px'", "$('r5').style.backgroundColor = 'rgb(250, 240, 200)'"}},
        {"moved, background added, moved back",
         {"$('top').style.width = '50px'", "$('r5').style.backgroundColor = 'rgb(250, 240, 200)'",
          "$('top').style.width = ''"}},
        {"background added, moved, background removed",
         {"$('r5').style.backgroundColor = 'rgb(250, 240, 200)'", "$('top').style.width = '50px'",
          "$('r5').style.backgroundColor = ''"}},
    };
    const char* variants[] = {
        // Rows that paint their text alone, moved as one run.
        "",
        // Rows that paint a border, and two a background, moved root by root.
        ".row { border-left: 2px solid rgb(60, 90, 160) } #r7, #r21 { background-color: rgb(250, 240, 200) }",
    };
    for (const char* variant : variants) {
        SCOPED_TRACE(variant);
        const std::string css = baseCss + " " + variant;
        for (const auto& sequence : sequences) {
            SCOPED_TRACE(sequence.name);
            StyledPage kept(css, body);
            std::string script;
            // Two moves first: paint holds the rows as a run, their cells offset from where they were
            // painted.
            for (const char* step : {"$('top').style.width = '70px'", "$('top').style.width = '40px'"}) {
                (void)frameBesideScratch(kept, css, body, script, step);
            }
            for (const char* step : sequence.steps) {
                SCOPED_TRACE(step);
                (void)frameBesideScratch(kept, css, body, script, step);
                StyledPage scratch(css, body);
                (void)scratch.frame(script);
                EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
            }
        }
    }
}

// A table laid out again over the engine's kept boxes after each change of a cell, a row or a
// text shows what a page built from scratch in that state shows, cells centred or set at the
// bottom of a taller row included, with collapsed and with separate borders. A change of cells'
// sizes alone keeps the last pass's entries (nothing is collected again); the others collect.
// Cells that move sideways with their columns keep their items, moved by each column's own offset
// where columns move by different ones.
TEST(StylePatch, AChangedTableShowsWhatATableBuiltFromScratchShows) {
    std::string body = "<table id=t><tbody>";
    for (int r = 0; r < 6; ++r) {
        const std::string n = std::to_string(r);
        body += "<tr id=r" + n + "><td id=a" + n + ">" + n + "</td><td id=b" + n + " class=wide>" +
                (r % 2 == 0 ? "words that wrap in a narrow column" : "short") + "</td><td id=c" + n +
                " class=" + (r % 2 == 0 ? "mid" : "low") + ">" + "x" + "</td></tr>";
    }
    body += "</tbody></table><div id=after>After the table</div>";
    // A second table, with a table in a cell.
    body += "<table id=second><tr><td id=s0><table id=inner><tr><td id=i0>in</td><td id=i1>ner</td></tr></table></td>"
            "<td id=s1>second</td></tr></table>";
    // A table of whole-pixel columns whose first row's first cell spans two of them: a cell that
    // widens its column moves the cells of the columns after it sideways by one whole offset.
    body += "<table id=cols><tr><td id=k00 colspan=2>span</td><td id=k02>k</td><td id=k03>k</td></tr>";
    for (int r = 1; r < 4; ++r) {
        const std::string n = std::to_string(r);
        body += "<tr>";
        for (int c = 0; c < 4; ++c) body += "<td id=k" + n + std::to_string(c) + ">" + std::string(1, char('a' + c)) + "</td>";
        body += "</tr>";
    }
    body += "</table>";
    // Lines below the table, which a table of one size leaves in place.
    for (int k = 0; k < 40; ++k) body += "<div class=line>Line " + std::to_string(k) + "</div>";
    // `quiet`: in a table of one size that paints no backgrounds for its parts, the frame repaints
    // the moved and resized parts alone.
    const struct {
        const char* script;
        bool keepsEntries;
        bool quiet;
        bool shifts = false;  // moved cells keep their items, moved with their columns
        bool sameTree = true;  // the engine keeps its tree (a row added or removed makes a new one)
    } steps[] = {
        {"$('a5').textContent = 'a longer text'", true, false},
        {"$('a0').style.width = '90px'", true, true},
        // A row's height and a cell's border: the restyled boxes' boundaries are laid out alone.
        {"$('r2').style.height = '70px'", true, false},
        {"$('b3').style.borderWidth = '4px'", true, false},
        {"$('a0').style.width = '140px'", true, true},
        {"$('b4').textContent = 'more words that wrap in the narrow column'", true, false},
        {"$('c1').style.paddingTop = '10px'", true, true},
        {"$('b2').style.height = '50px'; $('a3').style.paddingLeft = '9px'", true, true},
        {"$('b0').style.width = '20px'", true, true},
        {"$('c4').style.minWidth = '70px'; $('c4').style.paddingBottom = '6px'", true, true},
        {"$('a0').style.width = ''", true, true},
        {"$('b0').style.width = ''; $('c1').style.paddingTop = ''", true, true},
        {"$('c5').style.paddingTop = '30px'", true, true},
        // A cell's background comes and goes: the table paints it, then no longer.
        {"$('c3').style.backgroundColor = 'rgb(0, 200, 0)'", true, false},
        {"$('c3').style.backgroundColor = ''", true, false},
        {"$('c3').style.backgroundColor = 'rgb(0, 200, 0)'; $('a2').style.width = '120px'", true, false},
        {"$('c3').style.backgroundColor = ''; $('a2').style.width = ''", true, false},
        // Another table's cells, and those of a table in one of them, while the first keeps its edges.
        {"$('i0').style.width = '40px'", true, false},
        {"$('i1').style.paddingTop = '12px'", true, false},
        {"$('s1').style.paddingLeft = '20px'", true, false},
        // The whole-pixel table's columns: a cell widens its column and narrows it back, a cell of
        // another column widens, the spanning cell grows past its two columns and shrinks back.
        {"$('k10').style.width = '50px'", true, true, true},
        {"$('k10').style.width = ''", true, true, true},
        {"$('k22').style.width = '45px'", true, true, true},
        {"$('k00').style.width = '90px'", true, true, true},
        {"$('k00').style.width = ''; $('k31').style.width = '41px'", true, true, true},
        // Two columns widen at once: the column between them moves by what the first grew, the last
        // one by what both grew.
        {"$('k10').style.width = '50px'; $('k22').style.width = '60px'", true, true, true},
        // Texts grow shorter (laid out over the kept entries), and rows come and go in the first table and in
        // the whole-pixel one.
        {"$('a5').textContent = '5'; $('b4').textContent = 'short'", true, false},
        // The row's cells come after it is in the tree, with the list that took it in: a splice.
        {"const row = $('t').tBodies[0].appendChild(document.createElement('tr')); row.id = 'r6';"
         " row.innerHTML = '<td id=a6>6</td><td id=b6 class=wide>an added row</td><td id=c6 "
         "class=mid>x</td>'",
         true, false, false},
        {"$('a6').style.width = '100px'", true, true},
        // Rows removed splice their group's list over the kept entries.
        {"$('r6').remove(); $('r1').remove()", true, false, false},
        // A row removed beside a restyled cell of a kept row: that row is collected anew in the splice.
        {"$('k22').parentElement.remove(); $('k10').style.width = '36px'", true, false, false},
        {"$('k10').style.width = '44px'", true, true, true},
    };
    const struct {
        const char* css;
        bool quiet;  // the table paints nothing for its parts and keeps its size
    } variants[] = {
        {"table { border-collapse: collapse } .mid { background-color: rgb(200, 220, 240) }", false},
        {"table { border-spacing: 3px 5px } .mid { background-color: rgb(200, 220, 240) }", false},
        {"#t { border-spacing: 3px 5px; width: 320px; height: 500px }", true},
        // The same table, but a row paints a background over its cells' areas.
        {"#t { border-spacing: 3px 5px; width: 320px; height: 500px } #r3 { background-color: rgb(240, 200, 200) }", false},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.css);
        const std::string css =
            std::string(variant.css) + " body { font: 14px 'DejaVu Sans' } td { padding: 1px 4px;"
            " border: 1px solid rgb(0, 0, 0) } .mid { vertical-align: middle } .low { vertical-align: bottom }"
            " .wide { width: 60px } .line { height: 12px; font-size: 10px }"
            " #cols { border-collapse: separate; border-spacing: 2px } #cols td { width: 30px; border: 0 }";
        StyledPage kept(css, body);
        std::string script;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.script);
            const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
            EXPECT_EQ(retained.delta["layoutCollectCount"] == 0, step.keepsEntries) << retained.delta.dump();
            // The engine lays out again only what the change reaches (a new text is a new tree).
            if (&step != &steps[0] && step.sameTree) {
                EXPECT_LT(retained.delta["layoutBoxesLaidOut"].get<long long>(),
                          fresh.delta["layoutBoxesLaidOut"].get<long long>());
            }
            // Over the kept entries only the boxes that changed or moved are made again; below a
            // table that keeps its size, the lines are kept.
            const long long applied = retained.delta["layoutBoxesApplied"].get<long long>();
            // (A page built from scratch through text changes alone keeps its first entries too.)
            if (step.keepsEntries && fresh.delta["layoutCollectCount"] > 0) {
                EXPECT_LT(applied, fresh.delta["layoutBoxesApplied"].get<long long>());
            }
            if (variant.quiet && step.quiet) {
                if (fresh.delta["layoutCollectCount"] > 0) {
                    EXPECT_LT(applied + 40, fresh.delta["layoutBoxesApplied"].get<long long>());
                }
                EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
            }
            EXPECT_NE(pathOf(retained.delta), "none");
            if (step.shifts) {
                EXPECT_GT(retained.delta["shiftedSubtreePatchCount"], 0) << retained.delta.dump();
            }
        }
    }
}

// A table as wide as its columns that paints nothing for its parts: a cell that widens or narrows
// its column resizes the table, its row group and rows and that column's cells, and moves the
// cells beside them. Parts that paint nothing of their own that reads their size (no background,
// border, outline or shadow, and a cell's lines where they were) are not painted again, nor is the
// table; the frame still shows, hits and places what a page built from scratch does. A centred
// cell, a cell whose lines wrap otherwise, a bordered cell and a table that paints a cell's
// background are painted again.
TEST(StylePatch, AWidenedTableRepaintsOnlyThePartsWhosePaintReadsTheirSize) {
    std::string body = "<table id=t><tbody>";
    for (int r = 0; r < 6; ++r) {
        const std::string n = std::to_string(r);
        body += "<tr id=r" + n + "><td id=a" + n + ">" + n + "</td><td id=b" + n + ">" +
                (r == 1 ? "words that wrap when narrow" : "cell") + "</td><td id=c" + n + ">x" + n + "</td></tr>";
    }
    body += "</tbody></table>";
    // Lines below, which a table of one height leaves in place (and which keep a frame that repaints
    // a few of its boxes under a quarter of the page's).
    for (int k = 0; k < 40; ++k) body += "<div class=line>Line " + std::to_string(k) + "</div>";
    const std::string css =
        "body { font: 14px 'DejaVu Sans'; margin: 8px } #t { border-spacing: 3px 5px } td { padding: 1px 4px;"
        " line-height: 18px } #a4 { text-align: center } #c2 { border: 2px solid rgb(0, 0, 0) }"
        " .line { height: 12px; font-size: 10px }";
    const struct {
        const char* script;
        int mostVisits;  // boxes walked by paint, at most (-1: the whole table is painted again)
    } steps[] = {
        // The cells beside the column move by a fraction of a pixel: they are painted again.
        {"$('a0').style.width = '90px'", 14},
        {"$('b3').style.width = '160px'", 6},
        {"$('a0').style.width = '40px'", 6},
        // Its lines wrap at the narrower width: that cell is painted again.
        {"$('b3').style.width = '60px'", 6},
        {"$('b3').style.width = ''; $('a0').style.width = ''", 14},
        // The table paints a cell's background, then no longer: the whole table both times.
        {"$('c3').style.backgroundColor = 'rgb(0, 200, 0)'", -1},
        {"$('c3').style.backgroundColor = ''; $('a1').style.width = '60px'", -1},
        {"$('a1').style.width = '90px'", 6},
        {"$('c5').style.paddingLeft = '12px'", 6},
    };
    StyledPage kept(css, body);
    std::string script;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
        const long long visits = retained.delta["paintNodeVisitCount"].get<long long>();
        if (step.mostVisits >= 0) {
            EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
            EXPECT_LE(visits, step.mostVisits) << retained.delta.dump();
        } else {
            EXPECT_GE(visits, 26) << retained.delta.dump();
        }
    }
}

// The same kind of table widened and given a cell background in one frame: in one flush, in two
// (a layout read between them, in either order) and a background taken off with the width. Paint
// asks whether the table paints nothing for its parts of the boxes and values it paints, not of
// those the first flush saw, and the frame shows and hits what a page built from scratch does.
TEST(StylePatch, ATableWidenedAndGivenACellBackgroundInOneFrameShowsWhatATableBuiltFromScratchShows) {
    std::string body = "<table id=t><tbody>";
    for (int r = 0; r < 8; ++r) {
        const std::string n = std::to_string(r);
        body += "<tr><td id=a" + n + ">" + n + "</td><td id=b" + n + ">cell</td><td id=c" + n + ">x" + n + "</td></tr>";
    }
    body += "</tbody></table>";
    for (int k = 0; k < 40; ++k) body += "<div class=line>Line " + std::to_string(k) + "</div>";
    const std::string css =
        "body { font: 14px 'DejaVu Sans'; margin: 8px } td { padding: 1px 4px; line-height: 18px }"
        " .line { height: 12px; font-size: 10px }";
    const char* steps[] = {
        "$('a3').style.width = '90px'",
        "$('a3').style.width = '40px'; document.body.offsetWidth; $('c5').style.backgroundColor = 'rgb(0, 200, 0)'",
        "$('c5').style.backgroundColor = ''; document.body.offsetWidth; $('a3').style.width = '70px'",
        "$('a3').style.width = '50px'; $('b2').style.backgroundColor = 'rgb(200, 0, 0)'",
        "$('b2').style.backgroundColor = ''; $('a3').style.width = ''",
        "$('a3').style.width = '80px'; document.body.offsetWidth; $('a6').style.width = '30px';"
        " document.body.offsetWidth; $('c0').style.backgroundColor = 'rgb(0, 0, 200)'",
        "$('c0').style.backgroundColor = ''",
    };
    StyledPage kept(css, body);
    std::string script;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        frameBesideScratch(kept, css, body, script, step);
    }
}

// A table widened while it paints nothing for its parts, then given a row or row-group background
// in a frame that lays nothing out: paint reads the cell areas of the table's box from the relayout
// before (made only when read), which must be where a page built from scratch puts them, the table
// moved down by a taller block above it and widened again with a row background included.
TEST(StylePatch, ARowBackgroundAfterAQuietTableWidenedShowsWhatATableBuiltFromScratchShows) {
    std::string body = "<div id=top>Above</div><table id=t><tbody id=g>";
    for (int r = 0; r < 8; ++r) {
        const std::string n = std::to_string(r);
        body += "<tr id=r" + n + "><td id=a" + n + ">" + n + "</td><td id=b" + n + ">cell</td><td id=c" + n + ">x" + n +
                "</td></tr>";
    }
    body += "</tbody></table>";
    for (int k = 0; k < 40; ++k) body += "<div class=line>Line " + std::to_string(k) + "</div>";
    const std::string css =
        "body { font: 14px 'DejaVu Sans'; margin: 8px } td { padding: 1px 4px; line-height: 18px }"
        " .line { height: 12px; font-size: 10px }";
    const char* steps[] = {
        "$('a3').style.width = '90px'",
        "$('r2').style.backgroundColor = 'rgb(0, 200, 0)'",
        "$('a3').style.width = '40px'",
        "$('r2').style.backgroundColor = ''",
        "$('top').style.height = '30px'",
        "$('a5').style.width = '70px'",
        "$('g').style.backgroundColor = 'rgb(0, 0, 200)'",
        "$('g').style.backgroundColor = ''; $('a5').style.width = ''",
        "$('r6').style.backgroundColor = 'rgb(200, 0, 0)'",
    };
    StyledPage kept(css, body);
    std::string script;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        frameBesideScratch(kept, css, body, script, step);
    }
}

// A table of hundreds of rows, shaped like a long data table: a change inside one cell of a middle
// row that widens, narrows or pads its column reaches every row. Each is laid out again over the
// kept entries (nothing is collected again), and the frame shows, hits and places what a page built
// from scratch does.
TEST(StylePatch, ALongTableWhoseColumnOneCellWidensShowsWhatATableBuiltFromScratchShows) {
    std::string body = "<table id=t><tbody>";
    for (int r = 0; r < 300; ++r) {
        const std::string n = std::to_string(r);
        body += "<tr><td id=a" + n + ">" + n + "</td><td id=b" + n + ">quick brown</td><td id=c" + n +
                ">jumps</td><td id=d" + n + ">lazy dog</td></tr>";
    }
    body += "</tbody></table><div id=after>After the table</div>";
    const std::string css = "body { font: 16px 'DejaVu Sans'; margin: 8px } td { padding: 1px 4px }";
    const char* steps[] = {
        "$('a150').style.width = '80px'",
        "$('a150').style.width = ''",
        "$('b151').style.width = '130px'",
        "$('d0').style.width = '100px'; $('b151').style.width = ''",
        "$('c299').style.paddingLeft = '20px'",
        "$('a150').style.width = '300px'; $('d0').style.width = ''",
    };
    StyledPage kept(css, body);
    std::string script;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        const StyledPage::Frame retained = frameBesideScratch(kept, css, body, script, step).first;
        EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
        EXPECT_NE(pathOf(retained.delta), "none") << retained.delta.dump();
    }
}

// A column that widens or narrows moves the cells after it in every row by one offset, and a cell
// that grows taller moves the rows below down: each row's moved cells are held as one offset (one
// run a row), as are the moved rows with their cells (one run), and paint moves the runs of a table
// that paints nothing for its parts as one shift each. A table that paints a row's background or
// collapses its borders, and cells read between two moves (their boxes, a hit test), show, hit and
// place what a table built from scratch does, and every read between the moves gives what the
// table built from scratch gives.
TEST(StylePatch, ATablesMovedCellsHeldAsOneOffsetARowShowWhatATableBuiltFromScratchShows) {
    constexpr int kRows = 24;
    std::string body = "<table id=t><tbody>";
    for (int r = 0; r < kRows; ++r) {
        const std::string n = std::to_string(r);
        body += "<tr id=r" + n + "><td id=a" + n + ">" + n + "</td><td id=b" + n + ">brown</td><td id=c" + n +
                ">jumps</td><td id=d" + n + ">dog</td></tr>";
    }
    body += "</tbody></table><div id=after>After the table</div>";
    // Narrow enough for the viewport at every step (the cells' lines never wrap), in a font whose
    // advances and lines lie on a fine binary grid.
    const std::string baseCss = "body { font: 20px 'DejaVu Sans'; margin: 8px } td { padding: 1px 4px; line-height: 20px }";
    constexpr const char* reads =
        "globalThis.reads = []; globalThis.read = (id) => { const r = $(id).getBoundingClientRect();"
        " const hit = document.elementFromPoint(r.x + 3, r.y + 3); reads.push(id, r.x, r.y, r.width, hit === null ? '' : hit.id); }";
    const struct {
        const char* script;
        int rowRuns;  // at least this many runs held (each row's moved cells, or the rows below)
        bool asOne;   // whether a quiet table's runs move as one shift of their cells
    } steps[] = {
        // The middle row's first cell widens its column: every row's other three cells move right.
        {"$('a12').style.width = '100px'", kRows, true},
        {"$('a12').style.width = ''", kRows, true},
        // A cell grows taller: the rows below it move down with their cells (the boxes made again or
        // shifted in place take no held move until a full pass).
        {"$('b5').style.height = '60px'", 1, false},
        {"$('b5').style.height = ''; $('a12').style.width = '90px'", 1, false},
        // Cells read between two moves, and the column moved back.
        {"$('a12').style.width = '100px'; read('c3'); read('d20'); $('a12').style.width = '60px'; read('d20')", 1, false},
        {"read('b0'); $('a12').style.width = ''", 1, true},
        // A restyled cell among a row's moved cells: that row's run is painted again, the others
        // move as one; then the column narrows back past the widened column's cells.
        {"$('a12').style.width = '100px'; $('c5').style.width = '1px'; read('c5'); read('a3')", 1, false},
        {"$('c5').style.width = ''; $('a12').style.width = ''; read('a3'); read('a12'); read('c5')", 1, true},
    };
    const struct {
        const char* css;
        bool quiet;        // the table paints nothing for its parts
        bool grid = true;  // every place lies on the grid, where moves are held
    } variants[] = {
        {"", true},
        {"#r7 { background-color: rgb(240, 200, 200) }", false},
        {"table { border-collapse: collapse } td { border: 1px solid rgb(0, 0, 0) }", false},
        // A cell of the widened column paints its background: its hit, background and text follow
        // the column as it widens and narrows.
        {"#a3 { background-color: rgb(200, 230, 250) }", false},
        // Advances of a fifth of a pixel, off the grid: every move is shifted box by box.
        {"body { font-size: 16px } td { line-height: normal }", true, false},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.css);
        const std::string css = baseCss + " " + variant.css;
        StyledPage kept(css, body);
        std::string script = std::string(reads) + ";";
        (void)kept.eval(reads);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.script);
            const nlohmann::json before = kept.counters();
            const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
            const nlohmann::json after = kept.counters();
            EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
            const long long held = after["layoutMovesHeld"].get<long long>() - before["layoutMovesHeld"].get<long long>();
            EXPECT_GE(held, variant.grid ? step.rowRuns : 0) << retained.delta.dump();
            const long long asOne = after["heldRunsShifted"].get<long long>() - before["heldRunsShifted"].get<long long>();
            if (step.asOne && variant.quiet && variant.grid) {
                EXPECT_GE(asOne, step.rowRuns) << retained.delta.dump();
            }
            StyledPage scratch(css, body);
            (void)scratch.frame(script);
            EXPECT_EQ(kept.eval("JSON.stringify(globalThis.reads)"), scratch.eval("JSON.stringify(globalThis.reads)"));
        }
        // What stands above the table grows: the table moves down whole, its parts with it, and paint
        // moves a quiet table's subtree as one, painting none of it; it moves back after a column grew
        // (its cells' hits follow their subtrees' moves).
        const std::string above = "<div id=above>Above</div>" + body;
        StyledPage moved(css, above);
        std::string again;
        const StyledPage::Frame whole = frameBesideScratch(moved, css, above, again, "$('above').style.height = '50px'").first;
        if (variant.quiet && variant.grid) {
            EXPECT_GT(whole.delta["shiftedSubtreePatchCount"], 0) << whole.delta.dump();
            EXPECT_LE(whole.delta["paintNodeVisitCount"], 2) << whole.delta.dump();
        }
        (void)frameBesideScratch(moved, css, above, again, "$('a12').style.width = '100px'");
        (void)frameBesideScratch(moved, css, above, again, "$('above').style.height = ''");
    }
}

// A column that widens or narrows resizes its cells and the rows beside them and nothing else of
// theirs: the relayout resizes those boxes in place (their lines stand) and lists them to paint in one
// change, and paint, where the table paints nothing for its parts, moves those parts' hits alone. A
// centred cell and a cell holding an inline box are made again; a table that paints a row's
// background or collapses its borders is painted again. Each
// frame shows, hits and places (boxes and scroll extents) what a table built from scratch does, and
// a cell read between two resizes gives what the table built from scratch gives.
TEST(StylePatch, AColumnsPartsResizedInPlaceShowWhatATableBuiltFromScratchShows) {
    constexpr int kRows = 12;
    std::string body = "<table id=t><tbody>";
    for (int r = 0; r < kRows; ++r) {
        const std::string n = std::to_string(r);
        const std::string first = r == 3 ? "ab c" : r == 4 ? "<span>i</span> x" : n;
        body += "<tr id=r" + n + "><td id=a" + n + ">" + first + "</td><td id=b" + n + ">brown</td><td id=c" + n +
                ">jumps</td></tr>";
    }
    body += "</tbody></table><div id=after>After the table</div>";
    // In a font whose advances and lines lie on a fine binary grid, where the cells beside the
    // column move as held offsets.
    const std::string baseCss = "body { font: 20px 'DejaVu Sans'; margin: 8px } td { padding: 1px 4px; line-height: 20px }"
                                " #a2 { text-align: center } #b9 { overflow: hidden } #a7, #r7 { margin-right: auto }";
    constexpr const char* reads =
        "globalThis.reads = []; globalThis.read = (id) => { const r = $(id).getBoundingClientRect();"
        " const hit = document.elementFromPoint(r.x + r.width - 2, r.y + 3);"
        " reads.push(id, r.x, r.width, $(id).scrollWidth,"
        " getComputedStyle($(id)).marginRight, hit === null ? '' : hit.id); }";
    const struct {
        const char* script;
        int resized;   // at least this many boxes resized in place
        bool subtree;  // a quiet table's frame is patched (the cells beside move by whole pixels)
    } steps[] = {
        // Every row and the column's other cells are resized (the widened cell itself is laid out
        // again, as are the centred cell and the one holding a span).
        {"$('a6').style.width = '120px'; read('a7'); read('r7')", 2 * kRows - 4, true},
        {"read('a1'); read('r1'); $('a6').style.width = '90.3px'; read('a7'); read('r7')", 2 * kRows - 4, false},
        {"$('a6').style.width = ''", 2 * kRows - 4, false},
        {"$('a6').style.width = '60px'", 2 * kRows - 4, true},
        {"$('a6').style.width = ''; $('b0').style.paddingRight = '30px'", kRows, true},
        {"$('b0').style.paddingRight = ''; read('b9'); read('a0'); read('a7'); read('r7')", kRows, true},
    };
    const struct {
        const char* css;
        bool quiet;  // the table paints nothing for its parts
    } variants[] = {
        {"", true},
        {"#r8 { background-color: rgb(240, 200, 200) }", false},
        {"table { border-collapse: collapse } td { border: 1px solid rgb(0, 0, 0) }", false},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.css);
        const std::string css = baseCss + " " + variant.css;
        StyledPage kept(css, body);
        std::string script = std::string(reads) + ";";
        (void)kept.eval(reads);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.script);
            const StyledPage::Frame retained = frameBesideScratch(kept, css, body, script, step.script).first;
            EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
            EXPECT_GE(retained.delta["layoutBoxesResized"].get<long long>(), step.resized) << retained.delta.dump();
            if (variant.quiet && step.subtree) {
                EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
            }
            StyledPage scratch(css, body);
            (void)scratch.frame(script);
            EXPECT_EQ(kept.eval("JSON.stringify(globalThis.reads)"), scratch.eval("JSON.stringify(globalThis.reads)"));
        }
    }
}

// Each pass starts its paragraphs with the stretches beside floats they had in the last one: a
// change that moves no float settles in one solve, a change that moves, resizes, adds or removes
// a float is set right by the rounds (the last floats removed too), and every frame shows what a
// page built from scratch shows.
TEST(StylePatch, LinesBesideFloatsStartFromTheLastPassAndShowWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 14px 'DejaVu Sans' } div { margin: 4px 0 } .fl { float: left; width: 40px; height: 50px;"
        " margin: 0 6px 6px 0; background-color: rgb(200, 120, 0) } .fr { float: right; width: 30px; height: 30px;"
        " background-color: rgb(0, 120, 200) }";
    const std::string body =
        "<div id=top>Above</div><div id=w><div id=f1 class=fl></div><div id=f2 class=fr></div>"
        "<p id=p>Words beside two floats that wrap around them and run on below the taller one of them</p>"
        "</div><div id=after>After the floats</div>";
    struct Step {
        const char* script;
        bool oneSolve;
    };
    const std::vector<Step> steps = {
        {"$('after').style.width = '120px'", true},
        {"$('top').style.width = '150px'", true},
        {"$('f1').style.height = '90px'", false},
        {"$('w').style.width = '220px'", false},
        {"$('f2').style.width = '70px'", false},
        {"$('p').textContent += ' and more words'", false},
        {"$('after').style.width = ''", true},
        {"$('f2').remove()", false},
        {"$('w').insertBefore(document.createElement('div'), $('p')).className = 'fr'", false},
        {"$('top').style.height = '40px'", true},
        {"$('f1').remove(); $('w').querySelector('.fr').remove()", false},
    };
    StyledPage kept(css, body);
    std::string script;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
        if (step.oneSolve) {
            EXPECT_EQ(retained.delta["layoutSolveCount"], 1) << retained.delta.dump();
        }
    }
}

// A page that gives Object.prototype an enumerable getter that throws: a relayout's frame is
// still made, painted in full, and shows what a build from scratch shows.
TEST(StylePatch, AnEnumerableGetterOnObjectPrototypeLeavesARelayoutPaintedInFull) {
    StyledPage page("div { width: 40px; height: 30px; background-color: rgb(10, 20, 30) }",
                    "<div id=a></div><div id=b></div>");
    page.eval("Object.defineProperty(Object.prototype, 'trap', { enumerable: true, configurable: true,"
              " get() { throw new Error('trap'); } })");
    const StyledPage::Frame retained = page.frame("$('a').style.width = '60px'");
    EXPECT_EQ(pathOf(retained.delta), "rebuild") << retained.delta.dump();
    const StyledPage::Frame full = page.rebuilt();
    EXPECT_EQ(retained.screen, full.screen);
    page.eval("delete Object.prototype.trap");
    EXPECT_EQ(pathOf(page.frame("$('b').style.width = '60px'").delta), "subtree");
}

// A transform animation of an element in a scroller: its space is seen through the scroll offset,
// and node records carry the move once the scroller's bar has faded; while the bar shows, what the
// moving element slides under it decides the bar's colour and the frame is painted again. Either
// way what the frame shows and what is hit where match a build from scratch.
TEST(StylePatch, ATransformAnimationInAScrollerMatchesAFullBuild) {
    struct Case {
        int scrollTop;
        bool barShown;
        const char* path;
    };
    const Case cases[] = {{0, false, "node-only"}, {30, false, "node-only"}, {30, true, "rebuild"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scrollTop) + (c.barShown ? " shown" : " faded"));
        StyledPage page("#scroller { overflow: auto; width: 200px; height: 100px; background-color: rgb(0, 0, 60) }"
                        " #scroller > div { width: 150px; height: 40px; background-color: rgb(90, 90, 90) }"
                        " #scroller > #spun { transform: translate(0px, 0px); background-color: rgb(200, 0, 0) }",
                        "<div id=scroller><div></div><div id=spun></div><div></div><div></div><div></div></div>");
        (void)page.frame("$('scroller').scrollTop = " + std::to_string(c.scrollTop));
        // Time is not left to decide: the bar is held shown, as while the user keeps scrolling, or
        // retired, as when its hold and fade have run out.
        (void)page.frame(c.barShown ? "const bars = __paint.scrollbarShownAt(); bars.forEach((at, owner) => bars.set(owner, Infinity))"
                                    : "__paint.scrollbarShownAt().clear(); __paint.markPaintDirty()");
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            const StyledPage::Frame retained = page.frame("$('spun').style.transform = 'translate(" + std::to_string(k * 7) +
                                                          "px, 0px) rotate(" + std::to_string(k * 5) + "deg)'");
            EXPECT_EQ(pathOf(retained.delta), c.path) << retained.delta.dump();
            EXPECT_EQ(retained.delta["layoutSolveCount"], 0);
            if (std::string(c.path) == "node-only") {
                EXPECT_EQ(retained.delta["displayItemRecordWrites"], 0);
            }
            const StyledPage::Frame full = page.rebuilt();
            EXPECT_EQ(retained.screen, full.screen);
            EXPECT_EQ(retained.hits, full.hits);
        }
    }
}

// A colour change nobody can see waits; when the element's opacity later rises, it is repainted in
// place with that colour, and from then on its opacity frames are node-only again.
TEST(StylePatch, AColourChangeAtOpacityZeroIsPaintedWhenTheElementShows) {
    StyledPage page("div { width: 40px; height: 30px; background-color: rgb(10, 20, 30) } #faded { opacity: 0 }",
                    "<div></div><div id=faded></div><div></div>");
    const StyledPage::Frame waiting = page.frame("$('faded').style.backgroundColor = 'rgb(250, 0, 0)'");
    EXPECT_EQ(pathOf(waiting.delta), "node-only");
    EXPECT_EQ(waiting.delta["displayItemRecordWrites"], 0);
    const StyledPage::Frame shown = page.frame("$('faded').style.opacity = '0.6'");
    EXPECT_EQ(pathOf(shown.delta), "subtree") << shown.delta.dump();
    EXPECT_EQ(shown.delta["displayItemRecordWrites"], 1) << "the shown element's one item";
    const StyledPage::Frame after = page.frame("$('faded').style.opacity = '0.7'");
    EXPECT_EQ(pathOf(after.delta), "node-only");
    EXPECT_EQ(after.delta["displayItemRecordWrites"], 0);
    EXPECT_EQ(after.delta["effectRecordWrites"], 1);
    const StyledPage::Frame full = page.rebuilt();
    EXPECT_EQ(after.screen, full.screen);
    bool red = false;
    for (const json& item : full.screen["items"]) red = red || item[6][0].get<double>() > 0.9;
    EXPECT_TRUE(red) << "the waiting colour is painted";
}

// Layout may be flushed more than once before a frame is painted (a script reads geometry between
// writes): the frame shows every change made since the last paint.
TEST(StylePatch, ChangesOfSeveralFlushesBeforeOnePaintAllReachTheFrame) {
    struct Case {
        const char* name;
        const char* script;
        const char* path;
    };
    const Case cases[] = {
        {"two colours", "$('a').style.backgroundColor = 'rgb(255, 0, 0)'; $('a').getBoundingClientRect();"
                        "$('b').style.backgroundColor = 'rgb(0, 0, 255)'",
         "subtree"},
        {"two opacities", "$('h').style.opacity = '0.2'; $('h').getBoundingClientRect(); $('h').style.opacity = '0.3'",
         "node-only"},
        {"opacity then colour", "$('h').style.opacity = '0.2'; $('h').getBoundingClientRect();"
                                "$('b').style.backgroundColor = 'rgb(0, 0, 255)'",
         "subtree"},
        {"a resize between", "$('a').style.width = '80px'; $('a').getBoundingClientRect();"
                             "$('b').style.backgroundColor = 'rgb(0, 0, 255)'",
         "subtree"},
    };
    StyledPage page("div { width: 40px; height: 30px; background-color: rgb(10, 20, 30) } #h { opacity: 0.5 }",
                    "<div id=a></div><div id=b></div><div id=h></div>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.reload();
        const StyledPage::Frame retained = page.frame(c.script);
        EXPECT_EQ(pathOf(retained.delta), c.path) << retained.delta.dump();
        const StyledPage::Frame full = page.rebuilt();
        EXPECT_EQ(retained.screen, full.screen);
    }
}

// A restyle's rows reach paint as the names their change may have touched (a row the engine sent
// as its changed columns) or share one diff (elements given one row over one previous row). What
// those lists leave out would be left unpainted: played one after another on the kept lists, each
// frame shows and hits what a build from scratch shows, and takes the way its kind of change takes.
// The dark items are all as wide as the first item was: a diff shared by the next row alone, or the
// previous alone, would keep the second item's box.
TEST(StylePatch, RowsReadFromTheirChangeListsOrASharedDiffShowWhatAFullBuildShows) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans' } div { height: 16px } .item { width: 120px; color: rgb(20, 20, 20);"
        " background-color: rgb(230, 230, 230) } .item:nth-child(2n) { width: 100px }"
        " .dark .item { width: 120px; color: rgb(250, 250, 250); background-color: rgb(10, 10, 10) } #parent { color: rgb(0, 0, 0) }"
        " #parent.warm { color: rgb(200, 90, 0) } #stroked { -webkit-text-stroke: 1px }"
        " #host::before { content: '> ' } .lit #host::before { color: rgb(0, 160, 0) }"
        " #boxed { width: 80px; border: 2px solid rgb(0, 0, 0) } .on #boxed { border-top-color: rgb(0, 0, 200) }";
    std::string body = "<div id=list>";
    for (int i = 0; i < 6; ++i) body += "<div class=item>item " + std::to_string(i) + "</div>";
    body += "</div><div id=parent>text <span id=child>inherits</span> <span id=stroked>stroked</span></div>"
            "<div id=host>pseudo</div><div id=boxed>box</div>";
    struct Step {
        const char* name;
        const char* script;
        const char* path;
        bool lists;    // some row's changes come from its list
        bool shared;   // some row's changes come from another row's diff
    };
    const Step steps[] = {
        {"one row over two previous rows for several elements", "$('list').classList.add('dark')", "", false,
         true},
        {"and back to two rows", "$('list').classList.remove('dark')", "", false, true},
        {"inherited values without a declared change (the stroke's colour follows)",
         "$('parent').classList.add('warm')", "subtree", true, false},
        {"a pseudo-element whose element kept its values", "document.body.classList.add('lit')", "", false},
        {"a pseudo-element's inherited colour", "$('host').style.color = 'rgb(0, 0, 220)'", "", true, false},
        {"a longhand and the shorthand read from it", "document.body.classList.add('on')", "subtree", true,
         false},
        {"a change and its reverse before one paint",
         "$('boxed').style.color = 'rgb(1, 2, 3)'; $('boxed').getBoundingClientRect(); "
         "$('boxed').style.color = ''",
         "", true, false},
        {"two columns in two flushes before one paint",
         "$('child').style.color = 'rgb(90, 0, 0)'; $('child').getBoundingClientRect();"
         " $('child').style.backgroundColor = 'rgb(0, 90, 0)'",
         "subtree", true, false},
    };
    StyledPage page(css, body);
    std::vector<StyledPage::Frame> retained;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        retained.push_back(page.frame(step.script));
        const json& delta = retained.back().delta;
        if (*step.path != '\0') {
            EXPECT_EQ(pathOf(delta), step.path) << delta.dump();
        }
        if (step.lists) {
            EXPECT_GT(delta["styleRowListChanges"], 0) << delta.dump();
        }
        if (step.shared) {
            EXPECT_GT(delta["styleRowSharedChanges"], 0) << delta.dump();
        }
    }
    // Each state made afresh: new elements with every step so far applied, laid out and painted
    // in full (a rebuild over kept boxes would repeat a layout the lists wrongly kept).
    std::string script;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        script += std::string(steps[i].script) + ";";
        (void)page.frame("document.body.className = ''; document.body.innerHTML = pageBody;" + script);
        const StyledPage::Frame full = page.rebuilt();
        EXPECT_EQ(retained[i].screen, full.screen);
        EXPECT_EQ(retained[i].hits, full.hits);
    }
}

// A style change of an element inside an inline SVG draws the SVG's raster again: the root is
// repainted in place (no rebuild, no layout) and the new pixels reach the frame.
TEST(StylePatch, AnSvgChildsStyleChangeRedrawsItsRootInPlace) {
    StyledPage page("div { width: 40px; height: 30px; background-color: rgb(10, 20, 30) } svg { display: block }",
                    "<div></div><svg width=40 height=40><rect id=r width=40 height=40 style='fill: rgb(0, 0, 255)' />"
                    "</svg><div></div>");
    const StyledPage::Frame before = page.frame("");
    ASSERT_EQ(before.svg.size(), 1u);
    ASSERT_FALSE(before.svg[0].empty());
    for (const char* script : {"$('r').style.fill = 'rgb(0, 255, 0)'", "$('r').style.opacity = '0.5'",
                               "$('r').style.fill = 'rgb(255, 0, 0)'; $('r').style.opacity = ''"}) {
        SCOPED_TRACE(script);
        const StyledPage::Frame retained = page.frame(script);
        EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
        EXPECT_EQ(retained.delta["layoutSolveCount"], 0);
        ASSERT_EQ(retained.svg.size(), 1u);
        EXPECT_NE(retained.svg[0], before.svg[0]) << "the raster was drawn again";
        const StyledPage::Frame full = page.rebuilt();
        EXPECT_EQ(retained.screen, full.screen);
        EXPECT_EQ(retained.svg, full.svg);
    }
}

// A class on the root recolours every row at once (some rows gain a background they never had);
// a class that also changes a row's height lays the rows out again. Each frame shows what the same
// page built from scratch shows.
TEST(StylePatch, ARootClassTogglingTheColoursOfManyRowsShowsWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px } .row:nth-child(3n) { color: rgb(0, 0, 160) }"
        " .dark body { background: rgb(17, 17, 17); color: rgb(221, 221, 221) } .dark .row { background: rgb(34, 34, 34) }"
        " .dark .row:nth-child(5n) { border-left: 3px solid rgb(200, 0, 0) } .dark #list { outline: 1px solid rgb(0, 200, 0) }"
        " .tall .row { height: 17px } .tall .row:nth-child(2n) { background-color: rgb(0, 80, 0) }";
    std::string body = "<div id=list>";
    for (int i = 0; i < 40; ++i) body += "<div class=row id=r" + std::to_string(i) + ">row " + std::to_string(i) + "</div>";
    body += "</div>";
    const char* steps[] = {
        "document.documentElement.className = 'dark'",
        "document.documentElement.className = ''",
        "document.documentElement.className = 'dark'",
        "document.documentElement.className = 'dark tall'",
        "document.documentElement.className = 'tall'",
        "document.documentElement.className = ''",
    };
    StyledPage kept(css, body);
    std::string script;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        (void)frameBesideScratch(kept, css, body, script, step);
    }
}


// A class on the root that the rules of one kind of change sit under: after each toggle (on, off,
// on) of the kept page, the frame shows, hits and places what a page built from scratch with the
// root in that state does (its rows made after the class was set, so that nothing of the kept path
// runs). A colour-only toggle repaints the kept list; one that no rule reaches lays out and paints
// nothing.
TEST(StylePatch, EachKindOfRootClassToggleShowsWhatAPageBuiltInThatStateShows) {
    const std::string base =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px } .row:nth-child(4n) { color: rgb(0, 90, 0) }"
        " #list { border-left: 2px solid rgb(0, 0, 120) } ";
    std::string body = "<div id=list>";
    for (int i = 0; i < 24; ++i) {
        body += "<div class=row id=r" + std::to_string(i) + ">row " + std::to_string(i) + " <span>of the list</span></div>";
    }
    body += "</div><p id=after>after the list</p>";
    struct Case {
        const char* name;
        const char* css;
        const char* path;  // how the toggles' frames are painted ("" when the frames may rebuild)
    };
    const Case cases[] = {
        {"a size", ".on .row { height: 19px } .on .row:nth-child(3n) { width: 120px }", ""},
        {"a colour only", ".on .row { color: rgb(0, 0, 160); background-color: rgb(230, 230, 0) } .on #list { color: rgb(200, 0, 0) }",
         "subtree"},
        {"colours inherited from the body", ".on body { background: rgb(17, 17, 17); color: rgb(221, 221, 221) }"
                                            " .on .row { background: rgb(34, 34, 34) }", ""},
        {"an inherited font property", ".on #list { font-size: 15px; letter-spacing: 1px } .on span { font-weight: bold }", ""},
        {"display none", ".on .row:nth-child(3n) { display: none } .on #after { display: none }", ""},
        {"nothing that matches", ".on .missing { color: rgb(255, 0, 0); height: 40px } .off .row { display: none }", "none"},
    };
    const char* classes[] = {"on", "", "on"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string css = base + c.css;
        StyledPage kept(css, body);
        for (const char* name : classes) {
            SCOPED_TRACE(name);
            const std::string toggle = "document.documentElement.className = '" + std::string(name) + "'";
            const StyledPage::Frame retained = kept.frame(toggle);
            if (*c.path != '\0') {
                EXPECT_EQ(pathOf(retained.delta), c.path) << retained.delta.dump();
            }
            if (std::string(c.path) == "none") {
                EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
            }
            StyledPage fresh(css, "");
            fresh.eval(toggle);
            const StyledPage::Frame built = fresh.frame("document.body.innerHTML = " + json(body).dump());
            EXPECT_EQ(retained.screen, built.screen);
            EXPECT_EQ(retained.hits, built.hits);
            EXPECT_EQ(kept.eval(kElementPlaces), fresh.eval(kElementPlaces));
        }
    }
}

// A grid of floated tiles with text, rows of mixed heights, a block that clears them and a
// paragraph beside the last row, and a scroller of tiles: a tile that grows or shrinks moves the
// tiles after it into other rows while those before it keep their boxes. The moved tiles keep
// their items, moved, and each frame shows, hits and places every element (scroll extents
// included) where a page built from scratch does.
TEST(StylePatch, AResizedTileInAGridOfFloatsShowsWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 9px 'DejaVu Sans'; margin: 8px } .tile { float: left; width: 40px; height: 14px;"
        " margin: 0 4px 4px 0; background-color: rgb(0, 90, 160); color: white } .tall { height: 22px }"
        " #clear { clear: left; height: 6px; background-color: rgb(200, 120, 0) }"
        " #sc { overflow: auto; width: 200px; height: 40px; padding-bottom: 10% } #sc .tile { width: 50px }";
    std::string body = "<div id=grid>";
    for (int i = 0; i < 40; ++i) {
        body += "<div class='tile" + std::string(i % 7 == 3 ? " tall" : "") + "' id=t" + std::to_string(i) + ">T" +
                std::to_string(i) + "</div>";
    }
    body += "</div><div id=clear></div><div id=more>";
    for (int i = 0; i < 9; ++i) body += "<div class=tile id=m" + std::to_string(i) + ">M" + std::to_string(i) + "</div>";
    body += "<p id=p>A paragraph beside the last row of tiles</p></div><div id=wrap><div id=sc>";
    for (int i = 0; i < 12; ++i) body += "<div class=tile id=s" + std::to_string(i) + ">S" + std::to_string(i) + "</div>";
    body += "</div></div>";
    struct Step {
        const char* script;
        bool shifts;  // whether the frame moves kept items
    };
    const Step steps[] = {
        {"$('t20').style.width = '90px'", true},
        {"$('t12').style.height = '50px'", true},
        {"$('t20').style.width = ''", true},
        {"$('m4').style.width = '120px'", true},
        {"$('t12').style.height = ''; $('t38').style.height = '60px'", true},
        // Tiles moved in the scroller's own space keep their items, moved, as the document's do
        // (its grown extent paints nothing of it).
        {"$('s5').style.width = '100px'", true},
        {"$('s5').style.height = '70px'", true},
        // The scroller's end padding, a percentage of its block's width, grows its extent while
        // its tiles keep their boxes.
        {"$('wrap').style.width = '200px'", false},
        {"$('t1').style.width = '10px'; $('s5').style.width = ''; $('s5').style.height = ''", true},
    };
    const std::string places =
        "[...document.documentElement.querySelectorAll('*')].map((e) => { const r = e.getBoundingClientRect();"
        " return e.id + ':' + [r.x, r.y, r.width, r.height, e.scrollWidth, e.scrollHeight].join(','); }).join(' ')";
    StyledPage kept(css, body);
    std::string script;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        script += std::string(step.script) + ";";
        const StyledPage::Frame retained = kept.frame(step.script);
        StyledPage scratch(css, body);
        const StyledPage::Frame fresh = scratch.frame(script);
        EXPECT_EQ(retained.screen, fresh.screen);
        EXPECT_EQ(retained.hits, fresh.hits);
        EXPECT_EQ(kept.eval(places), scratch.eval(places));
        EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
        EXPECT_EQ(retained.delta["shiftedSubtreePatchCount"] > 0, step.shifts) << retained.delta.dump();
        EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
    }
}

// Two paragraphs beside rows of floated tiles in one formatting context, one between the tiles and
// one after them: a tile that grows or shrinks moves the tiles after it into other rows, and a
// paragraph keeps the stretches of the floats before the first one that changed only where its own
// place and width stayed. A float whose margin alone changed, a paragraph moved beside floats that
// stayed, and changes before, between and after the paragraphs each show, hit and place every
// element (a moved tile's hit and bounding rectangle among them) as a page built from scratch does.
TEST(StylePatch, ParagraphsBesideFloatsMovedBetweenRowsShowWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 9px 'DejaVu Sans'; margin: 8px } #ctx { width: 150px }"
        " .tile { float: left; width: 40px; height: 14px; margin: 0 4px 4px 0; background-color: rgb(0, 90, 160);"
        " color: white } p { margin: 0; background-color: rgb(250, 230, 200) }";
    std::string body = "<div id=ctx>";
    for (int i = 0; i < 24; ++i) {
        if (i == 12) body += "<p id=p1>Words in a paragraph between the tiles, a few of them</p>";
        body += "<div class=tile id=t" + std::to_string(i) + ">T" + std::to_string(i) + "</div>";
    }
    body += "<p id=p2>The paragraph after every tile, beside their last row and below it</p></div>";
    const char* const steps[] = {
        "$('t4').style.width = '90px'",
        "$('t16').style.width = '60px'",
        "$('t23').style.marginBottom = '20px'",
        "$('t14').style.marginRight = '30px'",
        "$('p2').style.marginLeft = '30px'",
        "$('t11').style.height = '30px'",
        "$('t4').style.width = ''; $('t16').style.width = ''",
        "$('t0').style.width = '10px'",
        "$('t2').style.width = '100px'; $('p1').style.marginLeft = '12px'",
    };
    // Where each tile's middle is hit, and what getBoundingClientRect gives it.
    const std::string tiles =
        "[...document.querySelectorAll('.tile')].map((e) => { const r = e.getBoundingClientRect();"
        " const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
        " return e.id + ':' + (hit === null ? '' : hit.id) + ':' + [r.x, r.y, r.width, r.height].join(','); }).join(' ')";
    StyledPage kept(css, body);
    std::string script;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        script += std::string(step) + ";";
        const StyledPage::Frame retained = kept.frame(step);
        StyledPage scratch(css, body);
        const StyledPage::Frame fresh = scratch.frame(script);
        EXPECT_EQ(retained.screen, fresh.screen);
        EXPECT_EQ(retained.hits, fresh.hits);
        EXPECT_EQ(kept.eval(kElementPlaces), scratch.eval(kElementPlaces));
        const std::string hitTiles = kept.eval(tiles);
        EXPECT_EQ(hitTiles, scratch.eval(tiles));
        EXPECT_NE(hitTiles.find("t23:t23:"), std::string::npos) << hitTiles;
        EXPECT_EQ(retained.delta["layoutCollectCount"], 0) << retained.delta.dump();
    }
}

// A paragraph after three full rows of floated tiles, its first word too wide for the room beside
// a full row and its second too wide for the room beside any: a narrower first tile lets the first
// word up beside the first row while the second stays below the tiles, the paragraph's size as it
// was, and no second solve follows; where its size or, in a flex line aligned by baselines, its
// first baseline changed, one does. Each frame shows, hits and places every element as a page
// built from scratch does.
TEST(StylePatch, AParagraphBesideMovedFloatsWhoseSizeStaysShowsWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 9px 'DejaVu Sans'; margin: 8px } #ctx, #inner { width: 150px }"
        " #flex { display: flex; align-items: baseline; margin-top: 10px } #side { font-size: 14px }"
        " .tile { float: left; width: 40px; height: 14px; margin: 0 4px 4px 0; background-color: rgb(0, 90, 160) }"
        " p { margin: 0; background-color: rgb(250, 230, 200) }";
    std::string body = "<div id=ctx>";
    for (int i = 0; i < 9; ++i) body += "<div class=tile id=a" + std::to_string(i) + "></div>";
    const std::string words = "xxxx Paragraphwordsfitting";
    body += "<p id=p1>" + words + "</p></div><div id=flex><div id=inner>";
    for (int i = 0; i < 9; ++i) body += "<div class=tile id=b" + std::to_string(i) + "></div>";
    body += "<p id=p2>" + words + "</p></div><span id=side>Side</span></div>";
    struct Step {
        const char* script;
        int solves;
    };
    const Step steps[] = {
        {"$('a0').style.width = '20px'", 1},
        {"$('b0').style.width = '20px'", 2},
        {"$('a0').style.width = ''", 1},
        {"$('b0').style.width = ''", 2},
        {"$('a1').style.width = '60px'", 2},
        {"$('b4').style.width = '10px'", 2},
        {"$('a1').style.width = ''; $('b4').style.width = ''", 2},
    };
    StyledPage kept(css, body);
    std::string script;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
        EXPECT_EQ(retained.delta["layoutSolveCount"], step.solves) << retained.delta.dump();
    }
}

// Over eight thousand tiny floated tiles, more hit items than the lists are copied in at once: a
// tile near the end whose text joins or splits its lines splices the lists past that many entries,
// and one near the start moves thousands of tiles. Every tile is hit where a page built from
// scratch hits it.
TEST(StylePatch, ASplicePastThousandsOfTilesKeepsEveryHitWhereAPageBuiltFromScratchHasIt) {
    const std::string css = "body { font: 4px 'DejaVu Sans'; margin: 0 } .t { float: left; width: 3px; height: 3px }";
    constexpr int kTiles = 8300;
    std::string body;
    for (int i = 0; i < kTiles; ++i) {
        body += i == kTiles - 40 ? "<div class=t id=w>a b</div>" : "<div class=t id=t" + std::to_string(i) + "></div>";
    }
    const char* const steps[] = {
        "$('w').style.width = '20px'",
        "$('t10').style.width = '6px'",
        "$('w').style.width = ''",
        "$('t10').style.width = ''; $('w').style.width = '9px'",
    };
    const std::string tileHits =
        "(() => { const out = []; for (const e of document.querySelectorAll('.t')) { const r = e.getBoundingClientRect();"
        " const hit = __paint.rawHitTest(r.x + 1.5, r.y + 1.5).element; out.push(e.id + ':' + (hit === null ? '' : hit.id)); }"
        " return out.join(' '); })()";
    StyledPage kept(css, body);
    std::string script;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        script += std::string(step) + ";";
        const StyledPage::Frame retained = kept.frame(step);
        StyledPage scratch(css, body);
        const StyledPage::Frame fresh = scratch.frame(script);
        EXPECT_EQ(retained.screen, fresh.screen);
        EXPECT_EQ(kept.eval(tileHits), scratch.eval(tileHits));
        EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
    }
}

// Rows that gain backgrounds or outlines they never had, repainted one by one, among a negative-level
// child, a float and a positioned box in their stacking context, and inside a group that is a
// stacking context of its own with a negative-level child: each new item goes where a full build
// puts it (after what lies under the rows, before the float and what lies over them), also after
// earlier frames moved items about. Each frame shows, hits and places what a page built from
// scratch does; the frames that only recolour rows keep the list.
TEST(StylePatch, RowsGainingBackgroundsAmongLayersShowWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px } .row:nth-child(4n) { background: rgb(220, 220, 220) }"
        " #under { position: relative; z-index: -1; height: 10px; margin-bottom: -6px; background: rgb(0, 0, 200) }"
        " #float { float: right; width: 30px; height: 40px; background: rgb(200, 200, 0) }"
        " #pos { position: absolute; left: 40px; top: 30px; width: 30px; height: 30px; background: rgb(0, 200, 200) }"
        " #group { opacity: 0.8 } #groupUnder { position: relative; z-index: -1; height: 8px; margin-bottom: -4px;"
        " background: rgb(200, 0, 200) } .dark .row { background: rgb(34, 34, 34); color: rgb(221, 221, 221) }"
        " .dark #r3 { outline: 1px solid rgb(0, 200, 0) }";
    const auto rows = [](const char* prefix, int from, int to) {
        std::string out;
        for (int i = from; i < to; ++i) {
            out += std::string("<div class=row id=") + prefix + std::to_string(i) + ">row " + std::to_string(i) + "</div>";
        }
        return out;
    };
    const std::string body = "<div id=under></div>" + rows("r", 0, 5) + "<div id=float></div>" + rows("r", 5, 10) +
                             "<div id=pos></div><div id=group><div id=groupUnder></div>" + rows("g", 0, 6) + "</div>" +
                             rows("r", 10, 16);
    struct Step {
        const char* script;
        bool kept;  // the frame keeps the list (a subtree repaint)
    };
    const Step steps[] = {
        {"$('r6').style.backgroundColor = 'rgb(90, 0, 0)'", true},
        {"document.documentElement.className = 'dark'", true},
        {"$('g2').style.outline = '2px solid rgb(250, 0, 0)'", true},
        {"document.documentElement.className = ''", true},
        {"document.documentElement.className = 'dark'", true},
        {"$('r6').style.backgroundColor = ''; $('g4').style.backgroundColor = 'rgb(0, 90, 0)'", true},
        {"document.body.style.backgroundColor = 'rgb(0, 40, 0)'", false},
        {"document.documentElement.style.backgroundColor = 'rgb(40, 0, 0)'", false},
        {"document.documentElement.style.backgroundColor = ''; document.body.style.backgroundColor = ''", false},
    };
    StyledPage kept(css, body);
    std::string script;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        const auto frames = frameBesideScratch(kept, css, body, script, step.script);
        if (step.kept) {
            EXPECT_EQ(pathOf(frames.first.delta), "subtree") << frames.first.delta.dump();
        }
    }
}

// Table parts and the blocks in their cells that gain backgrounds they never had, beside rows that
// do too: each frame shows, hits and places what a page built from scratch does.
TEST(StylePatch, TablePartsGainingBackgroundsShowWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px } td { padding: 2px }"
        " .dark .row, .dark td:nth-child(2) { background: rgb(34, 34, 34) } .dark tr:nth-child(2) { background: rgb(0, 60, 0) }"
        " .dark col:first-child { background: rgb(0, 0, 90) } .dark .inner { background: rgb(120, 0, 0) }";
    std::string body = "<div class=row id=r0>row 0</div><table id=t><colgroup><col><col></colgroup>";
    for (int i = 0; i < 3; ++i) {
        body += "<tr><td>cell " + std::to_string(i) + "</td><td><div class=inner id=i" + std::to_string(i) + ">inner</div></td></tr>";
    }
    body += "</table><div class=row id=r1>row 1</div>";
    const char* steps[] = {
        "document.documentElement.className = 'dark'",
        "document.documentElement.className = ''",
        "$('i1').style.backgroundColor = 'rgb(0, 0, 200)'",
        "document.documentElement.className = 'dark'",
    };
    StyledPage kept(css, body);
    std::string script;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        (void)frameBesideScratch(kept, css, body, script, step);
    }
}

// A table of collapsed borders, an input in each cell (the spreadsheet's kind), at two lengths: a
// cell given a background, a text colour or a background in place of another, the cells of a row
// highlighted and back, paint those cells alone into the kept lists, their backgrounds in the
// table's layer run, with as many nodes visited at either length; a cell's border colour, which
// the table's solved edges read, paints the table again. A field that paints its background,
// focused and blurred in a cell, gains and loses its ring in the kept lists. A key's frame (a bar's
// texts written above the table and a cell marked) paints the same. Every frame shows, hits and
// places what a page built from scratch does.
TEST(StylePatch, ARestyledCellOfACollapsedTablePaintsAloneAsAPageBuiltFromScratch) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans' } table { border-collapse: collapse } th, td { border: 1px solid "
        "rgb(208, 208, 208);"
        " padding: 0 } .rowhead { background: rgb(238, 238, 238); padding: 1px 4px }"
        " td input { border: 0; width: 40px; padding: 1px 3px; font: inherit; background: transparent }"
        " td input:focus { outline: 2px solid rgb(26, 115, 232) } .first input { background: rgb(250, 250, "
        "250) } tr.hot td { background: rgb(238, 243, 253) }"
        " td.edited, tr.hot td.edited { background: rgb(255, 248, 214) } td.ink { color: rgb(200, 0, 0) }"
        " td.line { border-right-color: rgb(200, 0, 0) }";
    const auto bodyOf = [](int rows, int lines) {
        // A formula bar above, whose text the sheet's input handler writes.
        std::string body = "<div id=bar><b>A1</b> <span id=value>0</span></div><table><tbody>";
        for (int r = 0; r < rows; ++r) {
            body += "<tr id=r" + std::to_string(r) + "><th class=rowhead>" + std::to_string(r + 1) + "</th>";
            for (int c = 0; c < 4; ++c) {
                const std::string id = std::to_string(r) + "_" + std::to_string(c);
                body += "<td id=c" + id + (c == 0 ? " class=first" : "") + "><input id=i" + id +
                        " value=" + std::to_string(r * 4 + c) + "></td>";
            }
            body += "</tr>";
        }
        body += "</tbody></table>";
        for (int k = 0; k < lines; ++k)
            body += "<div>line " + std::to_string(k) + "</div>";
        return body;
    };
    const struct Step {
        const char* name;
        const char* script;
        bool alone;        // painted into the kept lists without painting the table
        bool cells = true; // a cell's backgrounds made again in the table's layer run
    } steps[] = {
        {"a cell gains a background", "$('c2_1').classList.add('edited')", true},
        {"another cell of the row too", "$('c2_3').classList.add('edited')", true},
        {"a row's cells highlighted", "$('r4').classList.add('hot')", true},
        {"the highlight moves to the next row",
         "$('r4').classList.remove('hot'); $('r5').classList.add('hot')", true},
        {"a highlighted cell's background replaced", "$('c5_2').classList.add('edited')", true},
        {"a cell's text colour", "$('c3_0').classList.add('ink')", true},
        {"a background taken off", "$('c2_1').classList.remove('edited')", true},
        // A layout read between: two flushes' patches before one paint.
        {"two cells marked across two flushes",
         "$('c3_2').classList.add('edited'); void $('c3_2').offsetWidth; $('c3_3').classList.add('edited')",
         true},
        {"a cell's border colour, which an edge reads", "$('c1_1').classList.add('line')", false},
        // A field that paints its background gains its ring as a phase of its own context.
        {"a field focused in a cell", "$('i6_0').focus()", true, false},
        {"its blur", "$('i6_0').blur()", true, false},
        {"the highlight leaves", "$('r5').classList.remove('hot')", true},
        // A key's frame: the bar's texts written and the cell marked, laid out over the kept entries.
        {"the bar's texts and a cell marked",
         "$('value').textContent = '1234'; $('c7_1').classList.add('edited')", true},
        // (Moving every row, the relayout hands paint no patch: the lists are built.)
        {"the bar grown to two lines, moving the table, and a cell marked",
         "$('value').textContent = 'a value long enough to wrap the bar onto a second line of its own';"
         " $('c8_2').classList.add('edited')",
         false},
    };
    // The last page's lines take its list past the item limit: the items past it are put back in
    // place before a cell's are.
    const struct {
        int rows;
        int lines;
    } sizes[] = {{12, 0}, {36, 0}, {12, 4200}};
    std::vector<std::vector<json>> deltas;
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.rows);
        SCOPED_TRACE(size.lines);
        const std::string body = bodyOf(size.rows, size.lines);
        StyledPage kept(css, body);
        deltas.push_back(keptStepDeltas(kept, css, body, steps, [](const Step& step, const json& delta) {
            if (!step.alone)
                return;
            EXPECT_EQ(pathOf(delta), "subtree") << delta.dump();
            EXPECT_EQ(delta["restyledCellLayers"] > 0, step.cells) << delta.dump();
        }));
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        if (!steps[i].alone)
            continue;
        for (std::size_t k = 1; k < deltas.size(); ++k)
            EXPECT_EQ(deltas[0][i]["paintNodeVisitCount"], deltas[k][i]["paintNodeVisitCount"])
                << deltas[k][i].dump();
        EXPECT_LE(deltas[1][i]["paintNodeVisitCount"].get<long long>(), 40) << deltas[1][i].dump();
    }
}

// Each kind of change that only recolours (and a few that look like it but are not), toggled on,
// off and on by a class on the root: a background or a border that appears or goes, colours
// inherited through text and followed by currentColor borders, the canvas taking the body's
// background. The recolours keep the list; every frame shows, hits and places what a page built
// from scratch does.
TEST(StylePatch, ColourOnlyChangesShowWhatAPageBuiltFromScratchShows) {
    const std::string base =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px } .row:nth-child(3n) { color: rgb(0, 0, 160) }"
        " #edged .row { border-left: 3px solid } #painted .row { background-color: rgb(200, 200, 0) }"
        " #framed .row { border-left: 2px solid rgb(0, 120, 0) } ";
    const auto rows = [](const char* id, int count) {
        std::string out = std::string("<div id=") + id + ">";
        for (int i = 0; i < count; ++i) out += "<div class=row>" + std::string(id) + " " + std::to_string(i) + "</div>";
        return out + "</div>";
    };
    const std::string body = rows("plain", 6) + rows("edged", 4) + rows("painted", 4) + rows("framed", 4) +
                             "<p id=para>Some <span id=word>word</span> here</p>";
    struct Case {
        const char* name;
        const char* css;
        bool kept;  // the toggles' frames keep the list (a subtree repaint)
    };
    const Case cases[] = {
        {"a colour inherited through text", ".on body { color: rgb(221, 221, 221) }", true},
        {"a background appearing and going", ".on #plain .row { background: rgb(34, 34, 34) }", true},
        {"a background going and coming back", ".on #painted .row { background: none }", true},
        {"a background changing", ".on #painted .row { background-color: rgb(0, 90, 90) }", true},
        {"a border colour", ".on #framed .row { border-left-color: rgb(200, 0, 0) }", true},
        {"a border turning transparent", ".on #framed .row { border-left-color: transparent }", true},
        {"currentColor borders following the colour", ".on #edged { color: rgb(200, 0, 0) }", true},
        {"the body's background given to the canvas", ".on body { background: rgb(17, 17, 17); color: rgb(221, 221, 221) }"
                                                      " .on #plain .row { background: rgb(34, 34, 34) }", true},
        {"backgrounds appearing among kept ones", ".on .row { background: rgb(34, 34, 34) }", true},
        {"a background image", ".on #plain .row { background-image: linear-gradient(rgb(0, 0, 0), rgb(0, 0, 200)) }", true},
        {"an opacity", ".on #plain .row { opacity: 0.5 }", false},
        {"the colour of an inline", ".on #word { color: rgb(200, 0, 0); background-color: rgb(0, 0, 90) }", true},
        {"a clipping box's background", "#plain { overflow: hidden } .on #plain { background-color: rgb(0, 0, 90) }", true},
    };
    const char* classes[] = {"on", "", "on"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string css = base + c.css;
        StyledPage kept(css, body);
        std::string script;
        for (const char* name : classes) {
            SCOPED_TRACE(name);
            const std::string toggle = "document.documentElement.className = '" + std::string(name) + "'";
            const auto frames = frameBesideScratch(kept, css, body, script, toggle.c_str());
            if (c.kept) {
                EXPECT_EQ(pathOf(frames.first.delta), "subtree") << frames.first.delta.dump();
            }
        }
    }
}

// The canvas takes the background of the root, else of the body: classes on the root that give the
// root or the body a background, or take them away, hand the canvas from one element to another.
// Every frame shows what a page built from scratch shows; those that repaint only subtrees no
// earlier frame spliced keep the list.
TEST(StylePatch, TheCanvasBackgroundFollowsTheElementThatGivesItThroughKeptFrames) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px } .dark body { background: rgb(17, 17, 17);"
        " color: rgb(221, 221, 221) } .dark .row:nth-child(3n) { background: rgb(34, 34, 34) } .lit { background: rgb(0, 0, 90) }";
    std::string body;
    for (int i = 0; i < 12; ++i) body += "<div class=row id=r" + std::to_string(i) + ">row " + std::to_string(i) + "</div>";
    struct Step {
        const char* script;
        bool kept;  // the frame keeps the list
    };
    const Step steps[] = {
        {"document.documentElement.className = 'lit'", true},         // none to the root
        {"document.documentElement.className = 'dark lit'", true},    // the body paints its own
        {"document.documentElement.className = 'dark'", false},       // the root to the body (the root's record spans a splice)
        {"document.documentElement.className = ''", true},            // the body to none
        {"document.documentElement.className = 'dark'", true},        // none to the body
        {"document.documentElement.className = 'lit'", false},        // the body to the root
        {"document.documentElement.className = ''", true},            // the root to none
    };
    StyledPage kept(css, body);
    std::string script;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        const auto frames = frameBesideScratch(kept, css, body, script, step.script);
        if (step.kept) {
            EXPECT_EQ(pathOf(frames.first.delta), "subtree") << frames.first.delta.dump();
        }
    }
}

// A class on the root that changes only the rows' colours and backgrounds keeps their text items
// and recolours them in place, splicing the backgrounds that appear (or go) in as one run: rows
// whose background appears, one whose colour alone changes, one that holds a child, and an empty
// one. Toggled on, off and on, each frame shows, hits and stacks under elementsFromPoint what a
// page built from scratch does, and the serial index still describes the list.
TEST(StylePatch, ARootClassRecoloursTheRowsInPlace) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px }"
        " .dark body { background: rgb(17, 17, 17); color: rgb(221, 221, 221) } .dark .row { background: rgb(34, 34, 34) }"
        " .dark #tinted { background: none; color: rgb(0, 160, 0) } .inner { height: 6px; background: rgb(90, 0, 0) }"
        " .dark .inner { color: rgb(0, 0, 200) }";
    std::string body;
    for (int i = 0; i < 12; ++i) {
        const std::string id = i == 3 ? "tinted" : "r" + std::to_string(i);
        body += "<div class=row id=" + id + ">Row " + std::to_string(i);
        if (i == 5) body += "<div class=inner id=child>child</div>";
        body += "</div>";
    }
    body += "<div class=row id=empty></div>";
    const char* classes[] = {"dark", "", "dark"};
    StyledPage kept(css, body);
    std::string script;
    for (const char* name : classes) {
        SCOPED_TRACE(name);
        const std::string toggle = "document.documentElement.className = '" + std::string(name) + "'";
        const auto frames = frameBesideScratch(kept, css, body, script, toggle.c_str());
        EXPECT_EQ(pathOf(frames.first.delta), "subtree") << frames.first.delta.dump();
        EXPECT_EQ(frames.first.delta["recolorPatchCount"], 1) << frames.first.delta.dump();
        EXPECT_EQ(kept.counters()["paintIndexes"], "match");
        StyledPage scratch(css, body);
        (void)scratch.frame(script);
        EXPECT_EQ(kept.eval(stackedHits), scratch.eval(stackedHits));
    }
}

// A row's text or box changed and painted by a patch that a hit test ran, then the root class
// recolouring the rows, all before one frame: a box the relayout made anew since that paint holds no
// paint state for the recolour to make its background in (the write threw on the item it made), and
// the frame shows what a page built from scratch does, with the changed row's new text.
TEST(StylePatch, RowsChangedAndHitTestedBeforeARecolourShowWhatAPageBuiltFromScratchShows) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { height: 14px }"
        " .dark body { background: rgb(17, 17, 17); color: rgb(221, 221, 221) } .dark .row { background: rgb(34, 34, 34) }";
    std::string body;
    for (int i = 0; i < 12; ++i) body += "<div class=row id=r" + std::to_string(i) + ">Row " + std::to_string(i) + " of words</div>";
    struct Case {
        const char* name;
        const char* before;  // run, then hit tested, before the recolour
    };
    const Case cases[] = {
        {"a row's new text", "$('r4').textContent = 'Row four'"},
        {"a row's text wrapping at a new width", "$('r4').style.width = '30px'"},
        {"a row's text upper case", "$('r4').style.textTransform = 'uppercase'"},
        {"a row's text in another font", "$('r4').style.fontFamily = 'monospace'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"dark", ""}) {
            SCOPED_TRACE(name);
            StyledPage kept(css, body);
            std::string script;
            if (*name == '\0') (void)frameBesideScratch(kept, css, body, script, "document.documentElement.className = 'dark'");
            const std::string step = std::string(c.before) + "; document.elementFromPoint(20, 20);"
                                     " document.documentElement.className = '" + name + "'";
            const auto frames = frameBesideScratch(kept, css, body, script, step.c_str());
            EXPECT_NE(pathOf(frames.first.delta), "none") << frames.first.delta.dump();
        }
    }
}

// Rows that share one style but not one box take new backgrounds at their own bounds and corners
// when a root class recolours them: rows of three heights, square and with corners that follow the
// box's size or not, a background that paints nothing, and a row beside them in a second style.
TEST(StylePatch, RecolouredRowsOfOneStyleTakeTheirOwnBackgrounds) {
    struct Case {
        const char* name;
        const char* rows;  // what `.row` sets
        const char* dark;  // and `.dark .row`
    };
    const Case cases[] = {
        {"square", "", "background: rgb(34, 34, 34)"},
        {"rounded by the box", "border-radius: 20%", "background: rgb(34, 34, 34)"},
        {"rounded by length", "border-radius: 3px", "background: rgb(34, 34, 34)"},
        {"transparent", "", "background: rgba(0, 0, 0, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string css =
            "body { font: 12px 'DejaVu Sans'; margin: 4px; width: 300px } .row { " + std::string(c.rows) + " }"
            " .dark body { color: rgb(221, 221, 221) } .dark .row { " + std::string(c.dark) + " }"
            " .dark .odd { background: rgb(0, 90, 0) }";
        // Text of one, two and three lines: one style, three heights.
        std::string body;
        for (int i = 0; i < 9; ++i) {
            std::string text = "Row " + std::to_string(i);
            for (int w = 0; w < (i % 3) * 12; ++w) text += " words";
            body += "<div class='row" + std::string(i == 4 ? " odd" : "") + "' id=r" + std::to_string(i) + ">" + text + "</div>";
        }
        const char* classes[] = {"dark", "", "dark"};
        StyledPage kept(css, body);
        std::string script;
        for (const char* name : classes) {
            SCOPED_TRACE(name);
            const std::string toggle = "document.documentElement.className = '" + std::string(name) + "'";
            const auto frames = frameBesideScratch(kept, css, body, script, toggle.c_str());
            EXPECT_EQ(frames.first.delta["recolorPatchCount"], 1) << frames.first.delta.dump();
            EXPECT_EQ(kept.counters()["paintIndexes"], "match");
        }
    }
}

// Runs of rows alike broken by a row unlike them: rows that follow one recoloured in full take its
// answers, and a row of the same style that differs in what it holds (a child, a second line, a
// generated box, no text, no size) or a group of rows nested between them is recoloured on its own.
TEST(StylePatch, RowsLikeTheRowBeforeThemRecolourAsAPageBuiltFromScratch) {
    struct Case {
        const char* name;
        const char* breaker;  // what stands among the rows
        bool inPlace;         // the frames recolour the kept items (a generated box repaints the rows)
    };
    const Case cases[] = {
        {"a row with a child", "<div class=row id=parent>Row<div class=row id=inner>inner</div></div>", true},
        {"a row of two lines", "<div class=row id=long>Row of words that wrap onto a second line here</div>", true},
        {"a row with a generated box", "<div class=row id=marked>Row</div>", false},
        {"an empty row", "<div class=row id=empty></div>", true},
        {"a row of no height", "<div class=row id=flat style='height: 0'>Row</div>", true},
        {"rows nested in a group", "<div id=group><div class=row id=g0>Row</div><div class=row id=g1>Row</div>"
                                   "<div class=row id=g2>Row</div></div>", true},
        {"a row of another style", "<div class='row odd' id=odd>Row</div>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string css =
            "body { font: 12px 'DejaVu Sans'; margin: 4px; width: 200px } .row { min-height: 14px }"
            " #marked::before { content: '> ' } .dark body { color: rgb(221, 221, 221) }"
            " .dark .row { background: rgb(34, 34, 34) } .dark .odd { color: rgb(0, 160, 0) }";
        std::string body;
        for (int i = 0; i < 8; ++i) {
            if (i == 4) body += c.breaker;
            body += "<div class=row id=r" + std::to_string(i) + ">Row " + std::to_string(i) + "</div>";
        }
        const char* classes[] = {"dark", "", "dark"};
        StyledPage kept(css, body);
        std::string script;
        for (const char* name : classes) {
            SCOPED_TRACE(name);
            const std::string toggle = "document.documentElement.className = '" + std::string(name) + "'";
            const auto frames = frameBesideScratch(kept, css, body, script, toggle.c_str());
            EXPECT_EQ(frames.first.delta["recolorPatchCount"], c.inPlace ? 1 : 0) << frames.first.delta.dump();
            EXPECT_EQ(kept.counters()["paintIndexes"], "match");
            StyledPage scratch(css, body);
            (void)scratch.frame(script);
            EXPECT_EQ(kept.eval(stackedHits), scratch.eval(stackedHits));
        }
    }
}

// Rows of one style painted by the first walk's short road for like rows, beside rows of the same
// style taking turns between two element names (each painted by the whole step): for each kind of
// text a row may hold, both pages show the same items and hits, before and after their list scrolls.
TEST(StylePatch, LikeRowsOfEachKindOfTextPaintAsRowsPaintedByTheWholeStep) {
    struct Case {
        const char* name;
        const char* rowCss;  // given to both styles of the rows
        const char* extra;   // more rules of the page
    };
    const Case cases[] = {
        {"plain text", "", ""},
        {"a shadow", "text-shadow: 1px 1px 2px rgb(200, 0, 0)", ""},
        {"an underline", "text-decoration: underline dotted", ""},
        {"a stroke", "-webkit-text-stroke: 1px rgb(0, 0, 200)", ""},
        {"a stroke painted first", "-webkit-text-stroke: 2px rgb(0, 0, 200); paint-order: stroke", ""},
        {"no fill", "-webkit-text-fill-color: transparent", ""},
        {"small capitals", "font-variant: small-caps", ""},
        {"a first letter", "", ".row::first-letter { color: rgb(0, 120, 0); padding: 2px }"},
        {"lines shorter than their runs", "line-height: 6px", ""},
        {"no pointer events", "pointer-events: none", ""},
        {"rounded corners", "border-radius: 4px", ""},
        {"floats", "float: left; width: 90px", ""},
        {"flex items", "", "#list { display: flex; flex-wrap: wrap }"},
        {"a scrolled list", "", "#list { height: 50px; overflow: auto }"},
        {"wrapped text", "width: 60px", ""},
        {"a transformed list", "", "#list { transform: translate(3px, 2px) }"},
        {"a translucent list", "", "#list { opacity: 0.5 }"},
        {"a clipped list", "", "#list { overflow: hidden; height: 70px; border-radius: 6px }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string css =
            "body { font: 12px 'DejaVu Sans'; margin: 4px } .row { min-height: 14px; " + std::string(c.rowCss) + " } " + c.extra;
        // A row whose element name is not its model's takes the whole step.
        const auto page = [](bool turns) {
            std::string body = "<div id=list>";
            for (int i = 0; i < 9; ++i) {
                const std::string name = turns && i % 2 == 1 ? "section" : "div";
                body += "<" + name + " class=row id=r" + std::to_string(i) + ">Row " + std::to_string(i) + " of words</" + name + ">";
            }
            return body + "</div>";
        };
        StyledPage like(css, page(false));
        StyledPage whole(css, page(true));
        const char* steps[] = {"void 0", "$('list').scrollTop = 9"};
        for (const char* step : steps) {
            SCOPED_TRACE(step);
            const StyledPage::Frame a = like.frame(step);
            const StyledPage::Frame b = whole.frame(step);
            EXPECT_EQ(a.screen, b.screen);
            EXPECT_EQ(a.hits, b.hits);
            EXPECT_EQ(like.eval(stackedHits), whole.eval(stackedHits));
        }
    }
}

// Rows of one text style (taking turns among three margins) are written from the record of the row
// before them, rows taking turns between two spellings of one colour (so that no fill is like the one
// before it) each in full: through a first frame, the root class recolouring them
// (their backgrounds made from one template), a row above wrapping (painted anew), a scroller's rows
// scrolled and the class taken off, both pages show the same items, hits and places.
TEST(StylePatch, LikeRowsWrittenFromTheRecordBeforeThemShowWhatRowsWrittenInFullShow) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 4px; width: 240px } .row, .twin { min-height: 14px }"
        " .row { color: rgb(0, 0, 0) } .twin { color: #000 } #box { height: 60px; overflow: auto }"
        " .dark .row, .dark .twin { background: rgb(34, 34, 34) } .dark .row { color: rgb(200, 20, 20) }"
        " .dark .twin { color: #c81414 } .dark #other { color: rgb(0, 160, 0) }"
        " .m1 { margin-left: 3px } .m2 { margin-left: 7px }";
    const auto page = [](bool turns) {
        std::string body = "<div class=row id=head>Head of words</div>";
        const auto row = [&](const std::string& id, int i) {
            const char* name = turns && i % 2 == 1 ? "twin" : "row";
            return "<div class='" + std::string(name) + " m" + std::to_string(i % 3) + "' id=" + id + ">Row " +
                   std::to_string(i) + std::string(static_cast<std::size_t>(i % 4), '!') + "</div>";
        };
        for (int i = 0; i < 9; ++i) body += row(i == 5 ? "other" : "r" + std::to_string(i), i);
        body += "<div id=box>";
        for (int i = 0; i < 8; ++i) body += row("s" + std::to_string(i), i);
        return body + "</div>";
    };
    StyledPage like(css, page(false));
    StyledPage full(css, page(true));
    const char* steps[] = {
        "void 0",
        "document.documentElement.className = 'dark'",
        "$('head').textContent = 'Head of a row long enough to wrap onto a second line'",
        "$('box').scrollTop = 17",
        "document.documentElement.className = ''",
    };
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        const StyledPage::Frame a = like.frame(step);
        const StyledPage::Frame b = full.frame(step);
        EXPECT_EQ(a.screen, b.screen);
        EXPECT_EQ(a.hits, b.hits);
        EXPECT_EQ(like.eval(kElementPlaces), full.eval(kElementPlaces));
        EXPECT_EQ(a.screen, like.rebuilt().screen);
    }
}

// Rows of floated tiles of text, the repainted tiles' kept hits read off the full paint's index by
// serial: a tile painted again with as many items (its hits replaced in place, the index kept for
// the next patch), another after it, a tile whose text wraps again (its hits spliced, the index
// dropped) and one after that. Each frame's hits stand where a page built from scratch puts them.
TEST(StylePatch, RepaintedTilesFindTheirKeptHitsAsAFullPaintPlacesThem) {
    std::string tiles = "<div id=tiles>";
    for (int i = 0; i < 40; ++i) tiles += "<div class=tile id=t" + std::to_string(i) + ">Tile " + std::to_string(i) + " of words</div>";
    tiles += "</div><p id=after>A paragraph below the tiles, of words that wrap beside nothing.</p>";
    const std::string css = "body { font: 13px 'DejaVu Sans'; margin: 8px } .tile { float: left; width: 90px; height: 34px;"
                            " margin: 0 4px 4px 0 } p { margin: 0 }";
    StyledPage kept(css, tiles);
    std::string script;
    for (const char* step : {"$('t3').style.color = 'rgb(200, 0, 0)'; $('t3').style.textDecoration = 'underline'",
                             "$('t9').style.textDecoration = 'underline'", "$('t12').style.width = '40px'",
                             "$('t20').style.width = '40px'", "$('t21').style.textDecoration = 'underline'"}) {
        SCOPED_TRACE(step);
        const auto [retained, fresh] = frameBesideScratch(kept, css, tiles, script, step);
        EXPECT_EQ(pathOf(retained.delta), "subtree") << retained.delta.dump();
        StyledPage scratch(css, tiles);
        (void)scratch.frame(script);
        EXPECT_EQ(kept.eval(hitPlaces), scratch.eval(hitPlaces));
    }
}

// The viewport's offset moves the document's scroll space alone: a tick writes one transform record
// and at most the viewport's bars' items and walks no box, on a page of 200 rows as on one of 1,000,
// and each frame shows, hits and places what a page built from scratch at that offset does (a fixed
// header, a transformed box, a rounded clip below the fold, an element scroller). A sticky box's
// shift follows the offset: it moves its own translation space, one more transform record.
TEST(StylePatch, ViewportScrollMovesOnlyTheScrollSpace) {
    const std::string base =
        ".row { height: 20px } #head { position: fixed; top: 0; left: 0; width: 400px; height: 24px;"
        " background: #eee } #turned { transform: rotate(10deg); width: 80px; height: 30px;"
        " background: #c33 } #round { overflow: hidden; border-radius: 12px; width: 120px; height: 60px;"
        " background: #36c } #sc { overflow: auto; height: 40px; width: 150px } #sc div { height: 15px }";
    const auto bodyOf = [](int count) {
        std::string rows;
        for (int i = 0; i < count; ++i)
            rows += "<div class=row id=r" + std::to_string(i) + ">Row " + std::to_string(i) + "</div>";
        return "<div id=head>Header</div>" + rows.substr(0, rows.size() / 2) +
               "<div id=turned>Turned</div><div id=sc><div>one</div><div>two</div><div>three</div>"
               "<div>four</div></div>" +
               rows.substr(rows.size() / 2) + "<div id=round><div>Clipped</div></div>";
    };
    struct Step {
        const char* name;
        const char* script;
        const char* path;
    };
    const Step plain[] = {
        {"one tick", "window.scrollBy(0, 120)", "node-only"},
        {"another tick", "window.scrollBy(0, 120)", "node-only"},
        {"down to the rounded clip", "window.scrollTo(0, 1e6)", "node-only"},
        {"back up past the element scroller",
         "window.scrollTo(0, document.getElementById('sc').offsetTop - 100)", "node-only"},
        {"the element scroller scrolls", "$('sc').scrollTop = 20", ""},
        {"a tick after it", "window.scrollBy(0, 40)", "node-only"},
        {"to the top", "window.scrollTo(0, 0)", "node-only"},
    };
    const std::string sticky = base + " #head { position: sticky; top: 0 }";
    const Step stuck[] = {
        {"a tick with a sticky header", "window.scrollBy(0, 120)", "node-only"},
        {"another", "window.scrollBy(0, 300)", "node-only"},
        {"back to the top", "window.scrollTo(0, 0)", "node-only"},
    };
    // Time is not left to decide: every bar shown stays shown, as while the user keeps scrolling.
    const std::string hold =
        "; __paint.scrollbarShownAt().forEach((at, owner, bars) => bars.set(owner, Infinity))";
    const auto run = [&](const std::string& css, const std::string& body, const auto& steps) {
        StyledPage page(css, body);
        std::string script;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const std::string held = step.script + hold;
            const auto frames = frameBesideScratch(page, css, body, script, held.c_str());
            const json& delta = frames.first.delta;
            if (*step.path != '\0') {
                EXPECT_EQ(pathOf(delta), step.path) << delta.dump();
            }
            if (std::string(step.path) == "node-only") {
                EXPECT_LE(delta["displayItemRecordWrites"], 2)
                    << "only the viewport's bars: " << delta.dump();
                EXPECT_EQ(delta["paintNodeVisitCount"], 0) << delta.dump();
                EXPECT_LE(delta["transformRecordWrites"], css == base ? 1 : 2) << delta.dump();
            }
        }
    };
    for (const int rows : {200, 1000}) {
        SCOPED_TRACE(rows);
        run(base, bodyOf(rows), plain);
    }
    SCOPED_TRACE("sticky");
    run(sticky, bodyOf(200), stuck);
}

// A focused control that holds text paints its text and caret (or selection) snapped to the device
// grid: a tick of whole pixels keeps them on it, so the page scrolls as one without them does (one
// transform record, no box walked), on a page of 200 rows as on one of 1,000, for each kind of
// control that holds text, in the viewport and in an element scroller (a caret's first tick off the
// top rewrites its item: a space of no transform keeps the caret's top unsnapped, any other snaps
// it). A move of half a pixel is painted again. Each frame shows, hits and places what a page built
// from scratch does.
TEST(StylePatch, AScrollTickPastAFocusedControlMovesOnlyTheScrollSpace) {
    const std::string css = ".row { height: 20px } input, textarea { font: 13px 'DejaVu Sans' } #sc { "
                            "overflow: auto; height: 60px;"
                            " width: 200px } #sc div { height: 30px }";
    const auto bodyOf = [](int count) {
        std::string rows;
        for (int i = 0; i < count; ++i)
            rows += "<div class=row>Row " + std::to_string(i) + "</div>";
        return "<input id=text value='some words'><textarea id=area>two\nlines</textarea>"
               "<select id=pick><option>first choice<option selected>second choice</select>"
               "<div id=sc><div>one</div><input id=inner value=inside><div>two</div><div>three</div></div>" +
               rows;
    };
    struct Control {
        const char* name;
        const char* focus;
        const char* scroller; // what a tick scrolls
        bool caret;
    };
    const Control controls[] = {
        {"a text input, its caret", "$('text').focus(); $('text').setSelectionRange(4, 4)", "window", true},
        {"a text input, a selection", "$('text').focus(); $('text').setSelectionRange(2, 8)", "window",
         false},
        {"a textarea, its caret", "$('area').focus(); $('area').setSelectionRange(5, 5)", "window", true},
        {"a select's shown value", "$('pick').focus()", "window", false},
        {"an input in the element scroller", "$('inner').focus(); $('inner').setSelectionRange(3, 3)",
         "$('sc')", true},
    };
    // Time is not left to decide: every bar shown stays shown.
    const std::string hold =
        "; __paint.scrollbarShownAt().forEach((at, owner, bars) => bars.set(owner, Infinity))";
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        const std::string by = std::string(control.scroller) + ".scrollBy(0, ";
        // The tick, how it is painted and the most item records it writes (the bars, the caret).
        const std::tuple<std::string, const char*, int> ticks[] = {
            {by + "12)", "node-only", control.caret ? 3 : 2},
            {by + "13)", "node-only", 2},
            {std::string(control.scroller) + ".scrollTo(0, 0)", "node-only", control.caret ? 3 : 2},
            {by + "12)", "node-only", control.caret ? 3 : 2},
            {by + "0.5)", "rebuild", 0},
            {by + "12)", "node-only", 2},
        };
        for (const int rows : {200, 1000}) {
            SCOPED_TRACE(rows);
            const std::string body = bodyOf(rows);
            StyledPage page(css, body, true);
            std::string script;
            (void)frameBesideScratch(page, css, body, script, control.focus);
            for (const auto& [tick, path, items] : ticks) {
                SCOPED_TRACE(tick);
                const std::string held = tick + hold;
                const json delta = frameBesideScratch(page, css, body, script, held.c_str()).first.delta;
                EXPECT_EQ(pathOf(delta), path) << delta.dump();
                if (std::string(path) != "node-only")
                    continue;
                EXPECT_EQ(delta["paintNodeVisitCount"], 0) << delta.dump();
                EXPECT_LE(delta["displayItemRecordWrites"], items) << delta.dump();
                EXPECT_LE(delta["transformRecordWrites"], 1) << delta.dump();
            }
        }
    }
}

// With editable controls painting their text, caret and selection: a focus change paints the ring
// of the field that gains or loses it (one that painted nothing before too, in a cell of a
// collapsed-border table or in a scroller), a `:focus-within` rule's ancestor restyled with it; a key
// typed, the caret moved, a selection made and the window's focus (the caret shown or hidden) paint
// that field alone into the kept lists, with as many nodes visited on a page past the list's item
// limit (where document paint leaves no room for the fields' text). An ancestor that becomes a
// stacking context moves its subtree to another paint order: the lists are built. Every frame
// shows, hits and places what a page built from scratch does.
TEST(StylePatch, AFocusedFieldAndItsKeysPaintTheFieldAlone) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans' } input { font: inherit }"
        " #plain { border: 1px solid rgb(150, 150, 150); padding: 1px 3px } #plain:focus { outline: 2px "
        "solid "
        "rgb(26, 115, 232) }"
        " #bare { border: 0; padding: 1px 3px; background: transparent } #bare:focus { outline: 1px dashed "
        "rgb(0, "
        "0, 0) }"
        " table { border-collapse: collapse } td { border: 1px solid rgb(208, 208, 208); padding: 0 }"
        " td input { border: 0; width: 40px; padding: 1px 3px; background: transparent }"
        " td input:focus { outline: 2px solid rgb(26, 115, 232) }"
        " #sc { overflow: auto; height: 50px; width: 200px } #sc div { height: 30px }"
        " .group { padding: 2px } .group:focus-within { background: rgb(230, 240, 255) }"
        " .stack { position: relative } .stack:focus-within { z-index: 1 } .lift:focus-within { position: "
        "relative; z-index: 1 }";
    const auto bodyOf = [](int lines) {
        std::string body = "<input id=plain value='some words'> <input id=bare><table>";
        for (int r = 0; r < 2; ++r) {
            body += "<tr>";
            for (int c = 0; c < 3; ++c) {
                const int n = r * 3 + c;
                body += "<td><input id=c" + std::to_string(n) +
                        (n % 2 == 0 ? " value=" + std::to_string(n * 7) : "") + "></td>";
            }
            body += "</tr>";
        }
        body += "</table><div id=sc><div>one</div><input id=inner "
                "value=inside><div>two</div><div>three</div></div>"
                "<div class=group><input id=gi value=grouped></div><div class=stack><input id=si></div>"
                "<div class=lift><input id=li></div>";
        for (int k = 0; k < lines; ++k)
            body += "<div>line " + std::to_string(k) + "</div>";
        return body;
    };
    const struct Step {
        const char* name;
        const char* script;
        bool alone;                    // painted into the kept lists
        const char* refusal = nullptr; // the counter of the refusal that builds the lists
    } steps[] = {
        {"a field focused", "$('plain').focus()", true},
        {"a key typed into it", "__paint.dispatchTextCharacter($('plain'), [120], 1)", true},
        {"its caret moved", "$('plain').setSelectionRange(2, 2)", true},
        {"a selection made", "$('plain').setSelectionRange(1, 6)", true},
        {"the caret again", "$('plain').setSelectionRange(3, 3)", true},
        {"the window loses focus", "__windowFocus('blur')", true},
        {"and gains it", "__windowFocus('focus')", true},
        {"a field that painted nothing focused", "$('bare').focus()", true},
        {"a script's value in it", "$('bare').value = 'typed'", true},
        {"a field of a collapsed-border cell focused", "$('c1').focus()", true},
        {"a key typed into the cell", "__paint.dispatchTextCharacter($('c1'), [55], 2)", true},
        {"another cell focused", "$('c4').focus()", true},
        {"a key typed by a page's script",
         "$('c4').dispatchEvent(new KeyboardEvent('keydown', { key: '3' })); $('c4').value += '3';"
         " $('c4').dispatchEvent(new InputEvent('input', { data: '3', inputType: 'insertText' }))",
         true},
        {"a field in the scroller focused", "$('inner').focus()", true},
        {"a key typed into it", "__paint.dispatchTextCharacter($('inner'), [122], 3)", true},
        {"a focus-within rule restyles its ancestor", "$('gi').focus()", true},
        {"its text selected", "$('gi').select()", true},
        {"an ancestor becomes a stacking context", "$('si').focus()", false, "paintPatchRefusedByPaintOrder"},
        {"and stops being one", "$('si').blur()", false, "paintPatchRefusedByPaintOrder"},
        // Positioned, it is laid out again: the relayout hands paint no patch.
        {"an ancestor positioned above the rest", "$('li').focus()", false},
    };
    // The second page's lines take its list past the item limit.
    std::vector<json> deltas[2];
    for (const int lines : {0, 4200}) {
        SCOPED_TRACE(lines);
        const std::string body = bodyOf(lines);
        StyledPage kept(css, body, true);
        deltas[lines > 0] = keptStepDeltas(kept, css, body, steps, [](const Step& step, const json& delta) {
            EXPECT_EQ(pathOf(delta), step.alone ? "subtree" : "rebuild") << delta.dump();
            if (step.refusal != nullptr) {
                EXPECT_GT(delta[step.refusal], 0) << delta.dump();
            }
        });
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        if (!steps[i].alone)
            continue;
        EXPECT_EQ(deltas[0][i]["paintNodeVisitCount"], deltas[1][i]["paintNodeVisitCount"])
            << deltas[1][i].dump();
        EXPECT_LE(deltas[0][i]["paintNodeVisitCount"].get<long long>(), 8) << deltas[0][i].dump();
    }
}

// Pages whose paragraphs hold atoms (an input in each table cell, inline blocks and padded inlines
// in each paragraph): a change beside them, inside one of them, or to the size of an atom whose
// paragraph alone it moves lays out a number of boxes that does not grow with the page (a wider
// input widens its table's column, which reaches every row), and every step shows, hits and
// places what a page built from scratch through the same steps does.
TEST(StylePatch, AChangeBesideInlineAtomsLaysOutWhatItReaches) {
    const std::string css =
        "table { border-collapse: collapse } td { border: 1px solid rgb(200, 200, 200); padding: 0 }"
        " td input { width: 40px; border: 0; padding: 1px } .edited { background-color: rgb(255, 240, 200) }"
        " p { margin: 0 } .chip { display: inline-block; width: 30px; height: 10px; background-color: rgb(0, "
        "90, 200) }"
        " .pad { padding: 0 6px; border: 1px solid rgb(0, 0, 0) }";
    const auto sheet = +[](int rows) {
        std::string body = "<div id=status>ready</div><table><tbody>";
        for (int r = 0; r < rows; ++r) {
            body += "<tr>";
            for (int c = 0; c < 4; ++c)
                body += "<td><input value=" + std::to_string(r * 4 + c) + "></td>";
            body += "</tr>";
        }
        return body + "</tbody></table>";
    };
    const auto article = +[](int rows) {
        std::string body = "<div id=status>ready</div>";
        for (int r = 0; r < rows; ++r) {
            body += "<p id=p" + std::to_string(r) + ">Line " + std::to_string(r) +
                    " <span class=chip></span> then <span class=pad>padded</span> words after it</p>";
        }
        return body;
    };
    struct Step {
        const char* name;
        const char* script;
        bool bounded; // what it reaches does not grow with the page
    };
    const Step sheetSteps[] = {
        {"a text beside the table", "$('status').firstChild.data = 'edited A7'", true},
        {"a key in a cell, its cell marked",
         "{ const input = document.querySelectorAll('input')[29]; input.value += '7';"
         " input.parentNode.classList.add('edited'); $('status').textContent = input.value; }",
         true},
        {"a wider input", "document.querySelectorAll('input')[13].style.width = '70px'", false},
    };
    const Step articleSteps[] = {
        {"a text beside the paragraphs", "$('status').firstChild.data = 'saved'", true},
        {"the text of a paragraph with atoms", "$('p21').firstChild.data = 'A longer first line '", true},
        {"a wider chip", "$('p33').querySelector('.chip').style.width = '80px'", true},
    };
    const auto run = [&](const std::string& body, const auto& steps) {
        StyledPage page(css, body);
        std::string script;
        std::vector<long long> laidOut;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto frames = frameBesideScratch(page, css, body, script, step.script);
            laidOut.push_back(frames.first.delta["layoutBoxesLaidOut"].get<long long>());
        }
        return laidOut;
    };
    struct Page {
        const char* name;
        std::string (*body)(int);
        std::span<const Step> steps;
    };
    for (const Page& page : {Page{"sheet", sheet, sheetSteps}, Page{"article", article, articleSteps}}) {
        const auto& [name, body, steps] = page;
        SCOPED_TRACE(name);
        const std::vector<long long> small = run(body(40), steps);
        const std::vector<long long> large = run(body(160), steps);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].name);
            if (!steps[i].bounded)
                continue;
            EXPECT_EQ(small[i], large[i]) << "the boxes laid out do not grow with the page";
            EXPECT_LE(large[i], 40) << "of a page of " << (std::string(name) == "sheet" ? 160 * 9 : 160 * 4)
                                    << " elements";
        }
    }
}

// Text fields and atoms of one style, parent style and layout attributes share one layout record;
// the same page with a neutral layout attribute on each of them (`type=text`, a `step` on a span)
// encodes every record in full. Both show, hit and place the same, laid out anew and after a
// change that encodes the fields again over the kept entries: a copy that left out a field's
// baseline or an atom's position would move the lines around them.
TEST(StylePatch, SharedRecordsOfTextFieldsAndAtomsShowWhatTheirOwnRecordsShow) {
    const std::string css =
        "table { border-collapse: collapse } td { border: 1px solid rgb(200, 200, 200); padding: 2px }"
        " input { width: 50px; border: 1px solid rgb(120, 120, 120); padding: 1px 3px }"
        " .big input { font-size: 19px; padding: 3px } tr.alt td { padding: 5px 1px } p { margin: 0 }"
        " .ib { display: inline-block; width: 17px; height: 9px; background-color: rgb(200, 120, 40) }"
        " .tall { height: 23px; vertical-align: middle }";
    const auto page = [](bool ownRecords) {
        const std::string field = ownRecords ? "<input type=text value=" : "<input value=";
        const std::string atom = ownRecords ? "<span step=1 class=" : "<span class=";
        std::string body = "<table id=t><tbody>";
        for (int r = 0; r < 24; ++r) {
            body += r % 3 == 2 ? "<tr class=alt>" : "<tr>";
            body += "<td>" + field + std::to_string(r) + "> note</td>";
            body += "<td><p>lead " + atom + "ib></span> mid " + atom + "'ib tall'></span> end</p></td>";
            body += "<td>" + atom + "ib></span>" + field + "x" + std::to_string(r) + "></td></tr>";
        }
        body += "</tbody></table>";
        for (int r = 0; r < 6; ++r)
            body += "<div>text " + atom + "'ib tall'></span> and " + field + "d></div>";
        return body;
    };
    StyledPage shared(css, page(false));
    StyledPage own(css, page(true));
    for (const char* step : {"", "$('t').classList.add('big')", "$('t').classList.remove('big')"}) {
        SCOPED_TRACE(*step ? step : "laid out anew");
        const std::string script = std::string(step) + ";";
        const StyledPage::Frame a = shared.frame(script);
        const StyledPage::Frame b = own.frame(script);
        EXPECT_EQ(a.screen, b.screen);
        EXPECT_EQ(a.hits, b.hits);
        EXPECT_EQ(shared.eval(kElementPlaces), own.eval(kElementPlaces));
    }
}

// A text changed on a page of a header, a grid of cards, a feed of items and a table (a status line's text
// child replaced, a word in an inline, an item's text edited within its line) collects nothing, and encodes,
// writes back and paints a number of entries, boxes and paint nodes that does not grow with the page; a
// cell's text (its table painted again), a cell that widens its column and an item edited onto a second line
// reach every row or item after them, and still encode only their own entries. Every step shows, hits and
// places what a page built from scratch does.
TEST(StylePatch, ATextChangeEncodesWritesBackAndPaintsWhatItReaches) {
    const std::string css =
        "body { font: 13px 'DejaVu Sans'; margin: 0 } header { display: flex; gap: 8px; padding: 4px }"
        " .item { padding: 4px 6px; border-bottom: 1px solid rgb(220, 220, 220); width: 260px }"
        " .item b { color: rgb(20, 50, 90); margin-right: 4px } td { padding: 1px 4px }"
        " tbody tr:nth-child(even) { background-color: rgb(240, 244, 250) }"
        " .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(90px, 1fr)); gap: 6px }"
        " .card { border-radius: 6px; padding: 4px; box-shadow: 0 1px 2px rgba(0, 0, 0, 0.2) } .card h3 { "
        "margin: 0; font-size: 13px }";
    const auto page = +[](int items) {
        std::string body =
            "<header><h1 style='font-size: 16px; margin: 0'>Feed</h1><input id=search><span id=status>" +
            std::to_string(items) + " items</span></header><main class=grid>";
        for (int i = 0; i < items / 4; ++i)
            body += "<div class=card><h3>card " + std::to_string(i) + "</h3><p>words of card " +
                    std::to_string(i) + "</p></div>";
        body += "</main><div id=feed>";
        for (int i = 0; i < items; ++i) {
            body += "<div class=item id=i" + std::to_string(i) + "><b>@user" + std::to_string(i % 17) +
                    "</b>posted " + std::to_string(i) + " minutes ago</div>";
        }
        body += "</div><table><tbody>";
        for (int r = 0; r < items / 4; ++r)
            body += "<tr><td>" + std::to_string(r) + "</td><td id=c" + std::to_string(r) + ">cell " +
                    std::to_string(r) + "</td></tr>";
        return body + "</tbody></table>";
    };
    struct Step {
        const char* name;
        const char* script;
        bool bounded; // moves no box after it
    };
    const Step steps[] = {
        {"the status line's text child replaced", "$('status').textContent = '7 of 60 items'", true},
        {"a key typed into the search box, the status line's text replaced",
         "{ const search = $('search'); search.focus(); search.value += 'a'; $('status').textContent = '3 of "
         "60 items'; }",
         true},
        {"a word in an inline", "$('i4').firstChild.firstChild.data = '@someone'", true},
        {"an item's text edited within its line", "$('i6').lastChild.data = 'edited 2 minutes ago'", true},
        // The table is painted again: its cell areas are made again with the cell's box.
        {"a cell's text within its column", "$('c3').firstChild.data = 'cell 1'", false},
        {"a cell's text widening its column, which reaches every row",
         "$('c3').firstChild.data = 'a wider cell text'", false},
        {"an item's text edited onto a second line",
         "$('i9').lastChild.data = 'edited: a longer line of text for this item that wraps onto a second "
         "line'",
         false},
        {"the same item edited back to one line", "$('i9').lastChild.data = 'edited once more'", false},
    };
    const auto run = [&](int items) {
        const std::string body = page(items);
        StyledPage kept(css, body);
        return keptStepDeltas(kept, css, body, steps, [](const Step& step, const json& delta) {
            EXPECT_EQ(delta["treeRelayoutCount"], 1) << delta.dump();
            EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
            if (step.bounded) {
                EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
            }
        });
    };
    const std::vector<json> small = run(60);
    const std::vector<json> large = run(240);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        for (const char* name : {"layoutEntriesEncoded", "layoutBoxesApplied", "paintNodeVisitCount"}) {
            SCOPED_TRACE(name);
            if (!steps[i].bounded && std::string(name) != "layoutEntriesEncoded")
                continue;
            EXPECT_EQ(small[i][name], large[i][name]) << "does not grow with the page";
            EXPECT_LE(large[i][name].get<long long>(), 12) << "of a page of about 800 elements";
        }
    }
}

// A leaderboard table (separated borders, cell backgrounds, `:nth-child` stripes, inline-block rank
// badges in its first rows) of 310 and of 370 rows: cells whose texts are rewritten keep their
// rectangles and repaint alone, without their table; 300 rows' rank texts rewritten at once (past
// the notes' limit) take the same kept path as a few, and do beside a row put in after the badges;
// a text that widens its column moves the cells, and texts past
// the relayout's budget collect the page. Every step shows, hits and places what a page built from
// scratch does, and the counters of the steps on the kept path do not grow with the page.
TEST(StylePatch, ManyTextsRewrittenInATableRepaintTheirCellsAlone) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 0 } table { border-collapse: separate; border-spacing: 0 }"
        " td { padding: 2px 6px; border-bottom: 1px solid rgb(30, 36, 66) }"
        " tbody tr:nth-child(odd) td { background-color: rgb(20, 26, 51) }"
        " tbody tr:nth-child(even) td { background-color: rgb(24, 32, 64) }"
        " .rank { width: 40px; text-align: center } .num { width: 80px; text-align: right }"
        " tr.fresh td { background-color: rgb(43, 58, 30) } .badge { display: inline-block; width: 18px }";
    const auto page = +[](int rows) {
        std::string body = "<table><tbody id=rows>";
        for (int r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            // The first three ranks are badges: inline blocks, whose kept atoms stand before the rows
            // put in.
            const std::string rank =
                r < 3 ? "<span class=badge>" + std::to_string(r + 1) + "</span>" : std::to_string(r + 1);
            body += "<tr><td class=rank>" + rank + "</td><td><b>p</b> player " + n +
                    "</td><td class=num id=s" + n + ">" + std::to_string(90000 - r * 7) +
                    "</td><td class=num>" + std::to_string(1 + r % 120) + "</td></tr>";
        }
        return body + "</tbody></table>";
    };
    enum Path { kAlone, kSpliced, kMoves, kCollects };
    struct Step {
        const char* name;
        const char* script;
        Path path;
    };
    const Step steps[] = {
        {"20 scores rewritten",
         "for (let i = 0; i < 20; i++) $('s' + (i * 7 % 40)).textContent = String(80000 + i * 13)", kAlone},
        {"300 ranks rewritten, each cleared and written",
         "{ const rows = $('rows').children; for (let i = 5; i < 305; i++) { const c = rows[i].firstChild;"
         " c.textContent = ''; c.textContent = String(i + 2); } }",
         kAlone},
        {"a row put in at rank 10, the 300 ranks after it rewritten",
         "{ const body = $('rows'); const tr = document.createElement('tr'); tr.className = 'fresh';"
         " tr.innerHTML = '<td class=rank>10</td><td><b>n</b> new</td><td class=num>90001</td><td "
         "class=num>50</td>';"
         " body.insertBefore(tr, body.children[9]); const rows = body.children;"
         " for (let i = 10; i < 310; i++) rows[i].firstChild.textContent = String(i + 1); }",
         kSpliced},
        {"a score that widens its column", "$('s3').textContent = '1234567890123456789'", kMoves},
        {"every cell's text rewritten, past the relayout's budget",
         "for (const c of document.querySelectorAll('td')) c.textContent = 'x'", kCollects},
    };
    const auto run = [&](int rows) {
        SCOPED_TRACE(rows);
        const std::string body = page(rows);
        StyledPage kept(css, body);
        return keptStepDeltas(kept, css, body, steps, [](const Step& step, const json& delta) {
            EXPECT_EQ(delta["layoutCollectCount"], step.path == kCollects ? 1 : 0) << delta.dump();
            if (step.path != kCollects) {
                EXPECT_EQ(delta["treeRelayoutCount"], 1) << delta.dump();
            }
            if (step.path == kSpliced) {
                EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
            }
            if (step.path == kAlone) {
                EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
                EXPECT_GT(delta["retainedPaintPatchCount"], 0) << delta.dump();
            }
        });
    };
    const std::vector<json> small = run(310);
    const std::vector<json> large = run(370);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        if (steps[i].path == kAlone || steps[i].path == kSpliced) {
            EXPECT_EQ(small[i]["layoutEntriesEncoded"], large[i]["layoutEntriesEncoded"])
                << "does not grow with the page";
        }
        if (steps[i].path == kAlone) {
            EXPECT_EQ(small[i]["paintNodeVisitCount"], large[i]["paintNodeVisitCount"])
                << "does not grow with the page";
        }
    }
}

// A child inserted, removed or moved on a page of a header, a grid of cards, a feed of items and a
// table (an item appended, one removed from the middle, one moved up, ten removed, a card removed, a
// paragraph put into a card, a row appended with an attribute set on it before, and one removed)
// splices its parent's list: nothing is
// collected but the new children, and the entries encoded do not grow with the page. Every step
// shows, hits and places what a page built from scratch does.
TEST(StylePatch, AChildInsertedRemovedOrMovedEncodesWhatItAdds) {
    const std::string css =
        "body { font: 13px 'DejaVu Sans'; margin: 0 } header { display: flex; gap: 8px; padding: 4px }"
        " .item { padding: 4px 6px; border-bottom: 1px solid rgb(220, 220, 220); width: 260px }"
        " .item b { color: rgb(20, 50, 90); margin-right: 4px } td { padding: 1px 4px }"
        " .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(90px, 1fr)); gap: 6px }"
        " .card { border-radius: 6px; padding: 4px } .card h3 { margin: 0; font-size: 13px }";
    const auto page = +[](int items) {
        std::string body = "<header><h1 style='font-size: 16px; margin: 0'>Feed</h1><span id=status>" +
                           std::to_string(items) + " items</span></header><main class=grid id=cards>";
        for (int i = 0; i < items / 4; ++i)
            body += "<div class=card id=k" + std::to_string(i) + "><h3>card " + std::to_string(i) +
                    "</h3><p>words of card " + std::to_string(i) + "</p></div>";
        body += "</main><div id=feed>";
        for (int i = 0; i < items; ++i) {
            body += "<div class=item id=i" + std::to_string(i) + "><b>@user" + std::to_string(i % 17) +
                    "</b>posted " + std::to_string(i) + " minutes ago</div>";
        }
        body += "</div><table><tbody id=rows>";
        for (int r = 0; r < items / 4; ++r)
            body += "<tr><td>" + std::to_string(r) + "</td><td>cell " + std::to_string(r) + "</td></tr>";
        return body + "</tbody></table>";
    };
    struct Step {
        const char* name;
        const char* script;
        bool bounded; // moves no box after it
        // The counter of what paint drops from or puts into its kept lists, where it keeps them.
        const char* keeps;
    };
    const Step steps[] = {
        {"an item appended",
         "{ const d = document.createElement('div'); d.className = 'item'; d.innerHTML = "
         "'<b>@new</b>just now';"
         " $('feed').append(d); }",
         false, "paintSubtreesInsertedCount"},
        {"an item removed from the middle", "$('i9').remove()", false, nullptr},
        {"an item moved up", "$('feed').insertBefore($('i20'), $('i3'))", true, "paintSubtreesInsertedCount"},
        {"ten items removed", "for (let i = 30; i < 40; ++i) $('i' + i).remove()", false, nullptr},
        {"a card removed", "$('k5').remove()", false, "paintSubtreesDroppedCount"},
        {"a paragraph put into a card",
         "{ const p = document.createElement('p'); p.textContent = 'more'; $('k2').append(p); }", false,
         nullptr},
        {"a row appended",
         "{ const tr = document.createElement('tr'); tr.innerHTML = '<td>x</td><td><a>new cell</a></td>';"
         " tr.querySelector('a').href = '#new'; $('rows').append(tr); }",
         true, nullptr},
        {"a row removed", "$('rows').rows[4].remove()", false, nullptr},
    };
    const auto run = [&](int items) {
        const std::string body = page(items);
        StyledPage kept(css, body);
        // What writing every box back makes: the page laid out anew.
        const long long before = kept.counters()["layoutBoxesApplied"].get<long long>();
        kept.reload();
        const long long everyBox = kept.counters()["layoutBoxesApplied"].get<long long>() - before;
        return keptStepDeltas(kept, css, body, steps, [everyBox](const Step& step, const json& delta) {
            EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
            if (step.keeps != nullptr) {
                EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
                EXPECT_EQ(delta[step.keeps], 1) << delta.dump();
            }
            EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
            // Only the boxes the solve changed (and those added) are written back.
            EXPECT_LT(delta["layoutBoxesApplied"].get<long long>(), everyBox) << delta.dump();
        });
    };
    const std::vector<json> small = run(60);
    const std::vector<json> large = run(240);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(small[i]["layoutEntriesEncoded"], large[i]["layoutEntriesEncoded"])
            << "does not grow with the page";
        EXPECT_LE(large[i]["layoutEntriesEncoded"].get<long long>(), 6) << "of a page of about 1,100 entries";
        if (!steps[i].bounded)
            continue;
        EXPECT_EQ(small[i]["layoutBoxesApplied"], large[i]["layoutBoxesApplied"])
            << "boxes written back do not grow with the page";
        EXPECT_LE(large[i]["layoutBoxesApplied"].get<long long>(), 20);
    }
}

// Children taken out of a list on a page whose body gives the canvas its background: a card of a grid,
// a card holding a positioned badge and the feed's last item have paint drop what left from its kept
// lists (and paint the canvas again with the body that shrank), at 60 items as at 240; ten cards, ten
// items and a list item with a generated marker taken out may build anew. Every step shows, hits and
// places what a page built from scratch does.
TEST(StylePatch, ChildrenTakenOutAreDroppedFromTheKeptPaint) {
    const std::string css =
        "body { font: 13px 'DejaVu Sans'; margin: 0; background-color: rgb(244, 245, 247) }"
        " .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(90px, 1fr)); gap: 6px }"
        " .card { border-radius: 6px; padding: 4px; background-color: white;"
        " box-shadow: 0 1px 2px rgba(0, 0, 0, 0.2) } .card h3 { margin: 0; font-size: 13px }"
        " .badge { position: relative; top: 2px; color: rgb(20, 80, 160) }"
        " .item { padding: 4px 6px; border-bottom: 1px solid rgb(220, 220, 220) }"
        " li::before { content: '* ' }";
    const auto page = +[](int items) {
        std::string body = "<main class=grid id=cards>";
        for (int i = 0; i < items / 4; ++i)
            body += "<div class=card id=k" + std::to_string(i) + "><h3>card " + std::to_string(i) +
                    "</h3><p>" + (i % 5 == 2 ? "<span class=badge>new</span> " : "") + "words of card " +
                    std::to_string(i) + "</p></div>";
        body += "</main><div id=feed>";
        for (int i = 0; i < items; ++i)
            body += "<div class=item id=i" + std::to_string(i) + "><b>@user" + std::to_string(i % 17) +
                    "</b> posted " + std::to_string(i) + " minutes ago</div>";
        body += "</div><ul id=list>";
        for (int i = 0; i < 8; ++i)
            body += "<li id=l" + std::to_string(i) + ">entry " + std::to_string(i) + "</li>";
        return body + "</ul>";
    };
    struct Step {
        const char* name;
        const char* script;
        bool keepsPaint;
    };
    const Step steps[] = {
        {"a card removed", "$('k1').remove()", true},
        {"a card with a positioned badge removed", "$('k2').remove()", true},
        {"ten cards removed", "for (let i = 4; i < 14; ++i) $('k' + i).remove()", false},
        {"ten items removed", "for (let i = 30; i < 40; ++i) $('i' + i).remove()", false},
        {"the feed's last item removed", "$('feed').lastElementChild.remove()", true},
        {"a list item with a generated marker removed", "$('l3').remove()", false},
    };
    for (const int items : {60, 240}) {
        SCOPED_TRACE(items);
        const std::string body = page(items);
        StyledPage kept(css, body);
        (void)keptStepDeltas(kept, css, body, steps, [](const Step& step, const json& delta) {
            if (!step.keepsPaint)
                return;
            EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
            EXPECT_EQ(delta["paintSubtreesDroppedCount"], 1) << delta.dump();
            EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
        });
    }
}

// Boxes after a removal or a margin change that move by a fraction of a pixel (heights of 23.4 and
// 17.25 px, rem and em sizes off a 13.7 px root, raster scales of 1, 1.25 and 1.5; cards with
// rounded corners and two shadows taken out of a grid) keep their items and hits, moved, and show,
// hit and place what a page built from scratch does: the moved numbers are the ones layout gives,
// so the raster's snap of them is the fresh page's. A card whose gradient paint cannot move is
// painted again alone in the kept lists while the others move.
TEST(StylePatch, BoxesMovedByAFractionOfAPixelKeepTheirItemsWhereAFullPaintPutsThem) {
    const std::string base =
        "body { font: 13px 'DejaVu Sans'; margin: 0 }"
        " .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(90px, 1fr)); gap: 6px }"
        " .card { padding: 4px; background-color: white; border: 1px solid rgb(200, 200, 210);"
        " border-radius: 7px; box-shadow: 0 1px 2px rgba(0, 0, 0, 0.18), 0 6px 16px rgba(0, 0, 0, 0.08) }"
        " .card h3 { margin: 0; font-size: 13px }"
        " .glow { background-image: linear-gradient(rgb(255, 255, 255), rgb(220, 230, 250)) }"
        " .item { border-bottom: 1px solid rgb(220, 220, 220); color: rgb(30, 30, 30) }"
        " .item b { color: rgb(20, 80, 160) }";
    std::string body = "<main class=grid id=cards>";
    for (int i = 0; i < 24; ++i)
        body += "<div class='card" + std::string(i == 3 || i == 9 ? " glow" : "") + "' id=k" +
                std::to_string(i) + "><h3>card " + std::to_string(i) + "</h3><p>words of card " +
                std::to_string(i) + "</p></div>";
    body += "</main><div id=feed>";
    for (int i = 0; i < 30; ++i)
        body += "<div class=item id=i" + std::to_string(i) + "><b>@user" + std::to_string(i % 17) +
                "</b> posted " + std::to_string(i) + "</div>";
    body += "</div><p id=tail>After the feed</p>";
    struct Step {
        const char* name;
        const char* script;
        bool shifts; // whether the frame must move kept items (the last cards may be painted again)
    };
    const std::vector<Step> steps = {
        {"a card removed", "$('k1').remove()", true},
        {"another card removed", "$('k6').remove()", true},
        {"a fractional margin", "$('i6').style.marginBottom = '1.3px'", true},
        {"the margin grown", "$('i6').style.marginBottom = '2.65px'", true},
        {"a card near the end removed", "$('k20').remove()", false},
        // The same items moved again and again: their offsets add up otherwise than their places.
        {"the margin shrunk", "$('i6').style.marginBottom = '0.7px'", false},
        {"a margin above them", "$('i2').style.marginBottom = '3.1px'", false},
        {"the margin in em", "$('i6').style.marginBottom = '0.45em'", false},
        {"a margin in rem", "$('i2').style.marginBottom = '0.33rem'", false},
        {"the first margin gone", "$('i6').style.marginBottom = ''", false},
    };
    // `refuses`: a card with a gradient moves as one subtree (cards of one height), so that some
    // refusal is painted again alone in the run; cards of their text's height change rows' heights.
    const struct {
        const char* name;
        std::string css;
        double scale;
        bool refuses;
    } pages[] = {
        {"heights of 23.4px", base + " .item { height: 23.4px } .card { height: 47.3px }", 1, true},
        {"heights of 17.25px",
         base + " .item { height: 17.25px; line-height: 17.25px } .card h3 { height: 17.25px }", 1, true},
        {"rem and em sizes",
         base + " html { font-size: 13.7px } .item, .card { padding: 0.31rem 0.5em; font-size: 1.05rem }", 1,
         false},
        {"heights of 23.4px at 1.25", base + " .item { height: 23.4px } .card { height: 47.3px }", 1.25,
         true},
        {"rem and em sizes at 1.5",
         base + " html { font-size: 13.7px } .item, .card { padding: 0.31rem 0.5em; font-size: 1.05rem }",
         1.5, false},
        {"whole pixels at 1.5", base + " .item { height: 20px } .card { height: 48px }", 1.5, true},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        StyledPage kept(p.css, body);
        std::vector<Step> run;
        const std::string scale = "__paint.setRasterScale(" + std::to_string(p.scale) + ")";
        run.push_back({"the raster scale", scale.c_str(), false});
        for (const Step& step : steps)
            run.push_back(step);
        std::size_t at = 0;
        long long refused = 0;
        (void)keptStepDeltas(kept, p.css, body, run, [&](const Step& step, const json& delta) {
            if (at++ == 0)
                return;
            EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
            if (step.shifts) {
                EXPECT_GT(delta["subtreesShiftedCount"], 0) << delta.dump();
            }
            refused += delta["shiftsRepaintedCount"].get<long long>();
        });
        if (p.refuses) {
            EXPECT_GT(refused, 0) << "a moved card paint cannot move is painted again alone";
        }
    }
}

// Children put into lists on a page whose body gives the canvas its background: a feed item, a flex row
// of chips put in the middle of a list of rows, a list item with its marker, an item moved up, a card
// appended to a grid (each card its own atom) and rows put into a table in a scroller (their row and
// cell backgrounds in the table's layer run, the scroller's extent grown) have paint paint them alone
// and splice their items and hits into the kept lists, visiting as many boxes at 60 items as at 240.
// Every step shows, hits and places what a page built from scratch does.
TEST(StylePatch, ChildrenPutInArePaintedAloneIntoTheKeptPaint) {
    // Each list in a column of its own, so that what one step moves does not grow with the others.
    const std::string css =
        "body { font: 13px 'DejaVu Sans'; margin: 0; background-color: rgb(244, 245, 247) }"
        " .col { position: absolute; top: 0; width: 96px } #feed { left: 0 } #rows { left: 100px }"
        " #list { left: 200px; margin: 0 } #cards { left: 300px }"
        " .item { padding: 4px 6px; height: 16px; border-bottom: 1px solid rgb(220, 220, 220) }"
        " .item b { color: rgb(20, 50, 90) } .rows > div { display: flex; gap: 4px; height: 20px;"
        " border-bottom: 1px solid rgb(230, 230, 230) } .rows span { background-color: rgb(255, 244, 214) }"
        " li { height: 18px } .grid { display: grid; grid-template-columns: 1fr 1fr; gap: 6px }"
        " .card { padding: 4px; background-color: white; border: 1px solid rgb(210, 210, 220) }"
        " .card h3 { margin: 0; font-size: 13px } .chip { padding: 0 4px; background-color: rgb(220, 235, "
        "255) } #cards { top: 110px }"
        // A table in a scroller: banded rows and tinted cells paint in the table's layer run.
        " #tab { left: 300px; height: 100px; overflow: auto } #tab td { height: 16px; padding: 0 2px;"
        " border-bottom: 1px solid rgb(200, 200, 200) } #tab .band { background-color: rgb(240, 244, 250) }"
        " #tab .tint { background-color: rgb(255, 236, 200) }";
    const auto page = +[](int items) {
        std::string body = "<div class=col id=feed>";
        for (int i = 0; i < items; ++i)
            body += "<div class=item id=i" + std::to_string(i) + "><b>@u" + std::to_string(i % 17) + "</b> " +
                    std::to_string(i) + " ago</div>";
        body += "</div><div class='col rows' id=rows>";
        for (int i = 0; i < items / 4; ++i)
            body += "<div><span>r" + std::to_string(i) + "</span><span>c</span>t</div>";
        body += "</div><ul class=col id=list>";
        for (int i = 0; i < items / 4; ++i)
            body += "<li>entry " + std::to_string(i) + "</li>";
        body += "</ul><main class='col grid' id=cards>";
        // An even count: the card put in starts a row of its own.
        for (int i = 0; i < items / 6; ++i)
            body += "<div class=card id=k" + std::to_string(i) + "><h3>c" + std::to_string(i) + "</h3><p>" +
                    (i % 3 == 1 ? "<span class=chip>new</span> " : "") + "w " + std::to_string(i) +
                    "</p></div>";
        body += "</main><div class=col id=tab><table><tbody id=rows2>";
        for (int i = 0; i < items / 6; ++i)
            body += "<tr" + std::string(i % 2 == 1 ? " class=band" : "") + "><td" +
                    std::string(i % 3 == 0 ? " class=tint" : "") + ">t" + std::to_string(i) +
                    "</td><td>v</td></tr>";
        return body + "</tbody></table></div>";
    };
    struct Step {
        const char* name;
        const char* script;
        int inserted = 1; // subtrees painted alone
    };
    const Step steps[] = {
        {"a feed item appended",
         "{ const d = document.createElement('div'); d.className = 'item'; d.innerHTML = '<b>@new</b> now';"
         " $('feed').append(d); }"},
        {"a row of flex items put in the middle",
         "{ const r = document.createElement('div'); r.innerHTML = '<span>rx</span><span>new</span>t';"
         " const rows = $('rows'); rows.insertBefore(r, rows.children[rows.children.length >> 1]); }"},
        {"a list item with its marker appended",
         "{ const li = document.createElement('li'); li.textContent = 'entry new'; $('list').append(li); }"},
        {"an item moved up", "$('feed').insertBefore($('i20'), $('i3'))"},
        {"a card appended",
         "{ const d = document.createElement('div'); d.className = 'card'; d.innerHTML = '<h3>card new</h3>"
         "<p><span class=chip>hot</span> w</p>'; $('cards').append(d); }"},
        {"a row appended to a table", "{ const r = document.createElement('tr'); r.innerHTML = "
                                      "'<td>t1</td><td>v</td>'; $('rows2').append(r); }"},
        {"a banded row with a tinted cell appended", "{ const r = document.createElement('tr'); r.className "
                                                     "= 'band'; r.innerHTML = '<td class=tint>t2</td>"
                                                     "<td>v</td>'; $('rows2').append(r); }"},
        {"two rows appended, the first banded with a tinted cell",
         "{ const r = document.createElement('tr'); r.className = 'band'; r.innerHTML = '<td>t3</td><td "
         "class=tint>v"
         "</td>'; const s = document.createElement('tr'); s.innerHTML = '<td>t4</td><td>v</td>';"
         " $('rows2').append(r, s); }",
         2},
    };
    std::vector<json> sizes[2];
    for (const int items : {60, 240}) {
        SCOPED_TRACE(items);
        const std::string body = page(items);
        StyledPage kept(css, body);
        sizes[items == 240] = keptStepDeltas(kept, css, body, steps, [](const Step& step, const json& delta) {
            EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
            EXPECT_EQ(delta["paintSubtreesInsertedCount"], step.inserted) << delta.dump();
            EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
        });
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(sizes[0][i]["paintNodeVisitCount"], sizes[1][i]["paintNodeVisitCount"])
            << "paint visits do not grow with the page";
    }
}

// Rows appended and put in the middle of tables (auto and fixed layout, separate and collapsed
// borders), items of a feed, a flex column and a grid: each step splices its list alone, shows, hits
// and places what a page built from scratch does, and at 60 and 240 rows a list lays out, encodes
// and keys as many boxes and leaves. A row whose cell is wider than its column widens it: its auto
// table lays every row out again (the columns changed), and a fixed table does not. Flex columns
// (stretched items, items of their own widths, growing items) and an absolutely placed feed keep
// the items they had as they grow.
TEST(StylePatch, RowsAndItemsPutIntoListsLayOutWhatTheyReach) {
    const std::string css =
        "body { font: 13px 'DejaVu Sans'; margin: 0 } .col { width: 130px; margin-bottom: 4px } td { "
        "padding: 1px 3px; border-bottom: 1px solid rgb(220, 220, 220) }"
        " .fixed { table-layout: fixed; width: 130px } .collapsed { border-collapse: collapse }"
        " .collapsed td { border: 1px solid rgb(120, 120, 160) } .item { padding: 2px 4px }"
        " .item b { margin-right: 4px } #flex { display: flex; flex-direction: column; gap: 2px }"
        " #grid { display: grid; grid-template-columns: 1fr 1fr; gap: 2px }"
        " #start { display: flex; flex-direction: column; align-items: flex-start }"
        " #grow { display: flex; flex-direction: column; min-height: 40px } #grow > div { flex: 1 }"
        " #absfeed { position: absolute; left: 140px; top: 10px; width: 120px }";
    const auto page = +[](int rows) {
        std::string body;
        const char* tables[] = {"<table class=col id=t1><tbody id=b1>",
                                "<table class='col fixed collapsed' id=t2><tbody id=b2>",
                                "<table class='col collapsed' id=t3><tbody id=b3>"};
        for (const char* table : tables) {
            body += table;
            for (int i = 0; i < rows; ++i)
                body +=
                    "<tr><td>r" + std::to_string(i) + "</td><td>v " + std::to_string(i % 9) + "</td></tr>";
            body += "</tbody></table>";
        }
        body += "<div class=col id=feed>";
        for (int i = 0; i < rows; ++i)
            body += "<div class=item><b>@u" + std::to_string(i % 13) + "</b>posted " + std::to_string(i) +
                    "</div>";
        body += "</div><div class=col id=flex>";
        for (int i = 0; i < rows; ++i)
            body += "<div>flex " + std::to_string(i) + "</div>";
        body += "</div><div class=col id=grid>";
        // An even count: an item appended starts a row of its own.
        for (int i = 0; i < rows; ++i)
            body += "<div>cell " + std::to_string(i) + "</div>";
        // Flex columns whose items keep their widths and whose items grow, and an absolutely
        // placed feed.
        for (const char* list : {"start", "grow", "absfeed"}) {
            body += "</div><div class=col id=" + std::string(list) + ">";
            for (int i = 0; i < rows; ++i)
                body += "<div>" + std::string(list) + " " + std::to_string(i) + "</div>";
        }
        return body + "</div>";
    };
    struct Step {
        const char* name;
        const char* script;
        bool widens = false; // its auto table's columns change
    };
    const Step steps[] = {
        {"a row appended to an auto table",
         "$('b1').insertAdjacentHTML('beforeend', '<tr><td>new</td><td>v</td></tr>')"},
        {"a row put into the middle of an auto table",
         "{ const b = $('b1'); b.children[b.children.length >> 1].insertAdjacentHTML('beforebegin',"
         " '<tr><td>mid</td><td>v</td></tr>'); }"},
        {"a row appended to a fixed table of collapsed borders",
         "$('b2').insertAdjacentHTML('beforeend', '<tr><td>new</td><td>v</td></tr>')"},
        {"a row put into the middle of a fixed table of collapsed borders",
         "{ const b = $('b2'); b.children[b.children.length >> 1].insertAdjacentHTML('beforebegin',"
         " '<tr><td>mid</td><td>v</td></tr>'); }"},
        {"a row appended to an auto table of collapsed borders",
         "$('b3').insertAdjacentHTML('beforeend', '<tr><td>new</td><td>v</td></tr>')"},
        {"a row whose cell is wider than its column appended to a fixed table",
         "$('b2').insertAdjacentHTML('beforeend', '<tr><td>widest-word-of-them-all</td><td>v</td></tr>')"},
        {"a row whose cell is wider than its column appended to an auto table",
         "$('b3').insertAdjacentHTML('beforeend', '<tr><td>widest-word-of-them-all</td><td>v</td></tr>')",
         true},
        {"a feed item appended",
         "$('feed').insertAdjacentHTML('beforeend', '<div class=item><b>@new</b>now</div>')"},
        {"a feed item put in the middle",
         "{ const f = $('feed'); f.children[f.children.length >> 1].insertAdjacentHTML('beforebegin',"
         " '<div class=item><b>@mid</b>then</div>'); }"},
        {"a flex item appended", "$('flex').insertAdjacentHTML('beforeend', '<div>flex new</div>')"},
        {"a grid item appended", "$('grid').insertAdjacentHTML('beforeend', '<div>cell new</div>')"},
        {"an item appended to a flex column that keeps its items' widths",
         "$('start').insertAdjacentHTML('beforeend', '<div>start new</div>')"},
        {"a growing item appended to a flex column",
         "$('grow').insertAdjacentHTML('beforeend', '<div>grow new</div>')"},
        {"an item appended to an absolutely placed feed",
         "$('absfeed').insertAdjacentHTML('beforeend', '<div>absfeed new</div>')"},
        {"an item put into the middle of an absolutely placed feed",
         "{ const f = $('absfeed'); f.children[f.children.length >> 1].insertAdjacentHTML('beforebegin',"
         " '<div>absfeed mid</div>'); }"},
    };
    std::vector<json> sizes[2];
    for (const int rows : {60, 240}) {
        SCOPED_TRACE(rows);
        const std::string body = page(rows);
        StyledPage kept(css, body);
        sizes[rows == 240] = keptStepDeltas(kept, css, body, steps, [](const Step&, const json& delta) {
            EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
            EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
        });
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        for (const char* name : {"layoutLeavesKeyed", "layoutEntriesEncoded"})
            EXPECT_EQ(sizes[0][i][name], sizes[1][i][name]) << name << " do not grow with the page";
        if (steps[i].widens)
            EXPECT_GT(sizes[1][i]["layoutBoxesLaidOut"], sizes[0][i]["layoutBoxesLaidOut"])
                << "a widened column lays its table's rows out again";
        else
            EXPECT_EQ(sizes[0][i]["layoutBoxesLaidOut"], sizes[1][i]["layoutBoxesLaidOut"])
                << "the boxes laid out do not grow with the page";
    }
}

// Seeded runs of mixed changes (texts edited and replaced, attributes, elements inserted, removed
// and moved, inline styles, shown and hidden; blocks, list items and rows inserted, removed and
// moved among their siblings; rows with backgrounds appended to the table; components with shadow
// trees put in and their sheets replaced; fonts, letter spacing and paddings of any element, of
// flex items and the inlines they hold, of table cells and of text beside inputs, the last two put
// in by the first such step) over a page of blocks, inlines, a flex row, a list and a table with
// cells spanning its columns: after
// each step the kept page shows, hits and places what a page built from scratch through the same
// steps does, so no entry, record or box is left from before a change. Some steps are laid out over
// the kept entries (some of the list changes by splicing their lists), the others anew.
namespace {

// The mixed-change page's sheet at a font of `size` px, with sizes off the pixel grid too when
// `fractional`.
std::string mixedCss(int size, bool fractional) {
    const auto cssAt = [](int size) {
        return "body { font: " + std::to_string(size) +
               "px 'DejaVu Sans'; margin: 0 } .row { display: flex; gap: 4px } .wide { width: 180px }"
               " .pad { padding: 2px 5px; border: 1px solid rgb(0, 0, 0) } li { margin-left: 8px } td { "
               "padding: "
               "1px 3px }"
               " .big { font-size: 17px } .hot { color: rgb(200, 0, 0); background-color: rgb(255, 240, 230) "
               "}"
               " .fixed { table-layout: fixed; width: 120px } .fixed, .collapsed { border-collapse: collapse "
               "}"
               " .fixed td, .collapsed td { border: 1px solid rgb(0, 0, 0) } .flexlist { display: flex;"
               " flex-direction: column } .gridlist { display: grid; grid-template-columns: 1fr 1fr }"
               " .wrapcols { display: flex; gap: 6px; align-items: flex-start } .wrapcol { flex: 0 0 150px;"
               " display: flex; flex-wrap: wrap; gap: 3px } .wraprow { display: flex; flex-wrap: wrap; gap: "
               "4px;"
               " width: 170px } .wcard { padding: 1px 3px; border: 1px solid rgb(0, 0, 0) } .badged {"
               " position: relative; width: 160px } .sbadge { position: absolute; padding: 0 2px;"
               " background-color: rgb(255, 240, 230) }"
               " .striped tr:nth-child(even) { background-color: rgb(240, 244, 250) }"
               " .striped tr:nth-child(3n) td { color: rgb(0, 90, 0) }"
               // The zebra table kind 30 puts in a scroller: row stripes, and cells of the warm
               // rows with backgrounds of their own.
               " .zscroll { height: 60px; overflow: auto } .zebra { border-spacing: 0 } .zebra td {"
               " padding: 1px 3px; border-bottom: 1px solid rgb(230, 230, 230) }"
               " .zebra tr:nth-child(odd) { background-color: rgb(246, 248, 250) }"
               " .zebra .warm td { background-color: rgb(255, 236, 220) }"
               // The sheet of collapsed borders kind 28 puts in: a field in each cell, the row
               // under the pointer highlighted, an edited cell marked.
               " .sheet { border-collapse: collapse } .sheet td, .sheet th { border: 1px solid rgb(208, 208, "
               "208);"
               " padding: 0 } .sheet th { background: rgb(238, 238, 238) } .sheet input { border: 0; width: "
               "30px;"
               " padding: 1px; font: inherit; background: transparent } .sheet td:first-of-type input {"
               " background: rgb(250, 250, 250) } .sheet input:focus { outline: 2px solid rgb(26, 115, 232) }"
               " .sheet tr.hov td { background: rgb(238, 243, 253) } .sheet td.ed { background: rgb(255, "
               "248, 214) }"
               " .sheet td.ink { color: rgb(200, 0, 0) } .sheet td.line { border-right-color: rgb(200, 0, 0) "
               "}"
               // Kind 32's rings and tints on elements that may paint nothing of their own, and its
               // fields.
               " .ringed { outline: 1px solid rgb(0, 120, 0) } .tinted { background-color: rgb(236, 248, "
               "236) }"
               " .fields input { border: 0; padding: 1px; font: inherit; background: transparent }"
               " .fields input:focus { outline: 2px solid rgb(26, 115, 232) } .fields:focus-within { "
               "background: "
               "rgb(246, 246, 255) }"
               // The scoreboard kind 33 puts in: separated borders, cell backgrounds in stripes.
               " .board { border-collapse: separate; border-spacing: 0 } .board td { border-bottom: 1px solid"
               " rgb(30, 36, 66); background-color: rgb(20, 26, 51) } .board tr:nth-child(even) td {"
               " background-color: rgb(24, 32, 64) } .board .bs { width: 60px; text-align: right }";
    };
    // Sizes off the pixel grid: heights, rem and em sizes, line heights and paddings.
    return cssAt(size) + (fractional ? " html { font-size: 13.7px } div { min-height: 23.4px }"
                                       " li { padding: 0.15rem 0; line-height: 17.25px }"
                                       " td { padding: 0.3em 3px }"
                                     : "");
}

// The mixed-change page's body: blocks with inlines, flex rows, a list and a table.
std::string mixedBody() {
    std::string body;
    for (int i = 0; i < 12; ++i) {
        body += "<div class=" + std::string(i % 3 == 0 ? "wide" : "x") + ">Block " + std::to_string(i) +
                " with <span class=pad>an inline</span> and <b>bold words</b> after it</div>";
        if (i % 4 == 1)
            body += "<div class=row><span>one</span><span>two words</span>loose text</div>";
    }
    body += "<ul>";
    for (int i = 0; i < 8; ++i)
        body += "<li>item " + std::to_string(i) + "</li>";
    // A header cell spanning both columns (and some rows made below): the table keeps its
    // columns' measure across row changes with them.
    body += "</ul><table><thead><tr><th colspan=2>One heading over both columns, wider than the "
            "two</th></tr></thead><tbody>";
    for (int r = 0; r < 6; ++r)
        body += "<tr><td>r" + std::to_string(r) + "</td><td>value " + std::to_string(r * 7) + "</td></tr>";
    body += "</tbody></table><p>A last paragraph of words that wraps across the width of the page when it is "
            "long enough.</p>";
    return body;
}

// One step of the change `kind`, its picks from `seed` over the document as it stands (the same on
// both pages).
std::string mixedStep(int kind, unsigned seed) {
    return "(() => { let s = " + std::to_string(seed) +
           "; const rnd = (n) => { s = (s * 1103515245 + 12345) % 2147483648; return s % n; };"
           " const all = [...document.body.querySelectorAll('*')]; if (all.length === 0) return;"
           " const pick = () => all[rnd(all.length)];"
           " const words = ['alpha', 'beta gamma', 'a much longer run of words that wraps across the "
           "line of the page',"
           " '', 'x', '  spaced   out  '];"
           " const texts = []; const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
           " for (let n = w.nextNode(); n; n = w.nextNode()) texts.push(n);"
           " switch (" +
           std::to_string(kind) +
           ") {"
           " case 0: case 1: if (texts.length > 0) texts[rnd(texts.length)].data = "
           "words[rnd(words.length)]; break;"
           " case 2: pick().textContent = words[rnd(words.length)]; break;"
           " case 3: pick().className = ['wide', 'pad', 'big', 'hot', 'row', ''][rnd(6)]; break;"
           " case 4: { const p = pick(); const e = document.createElement(['span', 'div', 'b'][rnd(3)]);"
           " e.textContent = words[rnd(words.length)]; p.insertBefore(e, "
           "p.childNodes[rnd(p.childNodes.length + 1)] ?? null);"
           " break; }"
           " case 5: pick().remove(); break;"
           " case 6: { const a = pick(); const b = pick(); if (!a.contains(b)) b.insertBefore(a, "
           "b.firstChild); break; }"
           " case 7: { const e = pick(); e.style.width = ['', '90px', '40%'][rnd(3)]; break; }"
           " case 8: { const e = pick(); e.style.display = ['', 'none', 'inline', 'block'][rnd(4)]; "
           "break; }"
           " case 9: if (texts.length > 0) texts[rnd(texts.length)].appendData(' more'); break;"
           // Lists of boxes: the body's blocks, the list's items and the table's rows, a child
           // put in, taken out, moved or appended.
           " case 10: case 11: case 12: case 19: { const lists = [document.body, "
           "...document.querySelectorAll('ul, "
           "tbody')];"
           " const list = lists[rnd(lists.length)]; const kids = [...list.children];"
           " const made = () => { const e = document.createElement(list.localName === 'ul' ? 'li' :"
           " list.localName === 'tbody' ? 'tr' : 'div');"
           " if (e.localName === 'tr') e.innerHTML = rnd(3) === 0 ? '<td colspan=2>' + "
           "words[rnd(words.length)] + "
           "'</td>' : '<td>' + words[rnd(words.length)] + '</td><td>new</td>';"
           " else e.textContent = words[rnd(words.length)]; return e; };"
           " if (" +
           std::to_string(kind) +
           " === 10) list.insertBefore(made(), kids[rnd(kids.length + 1)] ?? null);"
           " else if (" +
           std::to_string(kind) +
           " === 19) list.append(made());"
           " else if (kids.length === 0) break;"
           " else if (" +
           std::to_string(kind) +
           " === 11) kids[rnd(kids.length)].remove();"
           " else list.insertBefore(kids[rnd(kids.length)], kids[rnd(kids.length + 1)] ?? null); break; }"
           // A run of siblings taken out, or one holding inline elements put in, before siblings
           // that hold inline elements: those after it move.
           " case 13: case 14: { const lists = [document.body, ...document.querySelectorAll('ul, "
           "tbody')];"
           " const list = lists[rnd(lists.length)]; const kids = [...list.children];"
           " if (" +
           std::to_string(kind) +
           " === 13) { const at = rnd(kids.length + 1); for (const k of kids.slice(at, at + 1 + rnd(4))) "
           "k.remove();"
           " break; }"
           " const e = document.createElement(list.localName === 'ul' ? 'li' : list.localName === "
           "'tbody' ? 'tr' : "
           "'div');"
           " const w = words[rnd(words.length)];"
           " e.innerHTML = e.localName === 'tr' ? '<td><a href=\\'#\\'>' + w + '</a></td><td><span "
           "class=pad>' + "
           "rnd(90) + '</span></td>'"
           " : e.localName === 'li' ? '<b>' + w + '</b> item' : w + ' with <span class=pad>' + rnd(90) + "
           "'</span> "
           "and <b>bold</b>';"
           " list.insertBefore(e, kids[rnd(kids.length + 1)] ?? null); break; }"
           // Offsets of a fraction of a pixel move the boxes after the changed one.
           " case 15: { const e = pick(); e.style.marginBottom = ['', '1.3px', '0.35em', '2.65px', "
           "'0.2rem'][rnd(5)];"
           " break; }"
           // Components: a host with a shadow tree of its own sheet, a header with a slot and a
           // body, its light title slotted, put among the body's blocks (16) or into any element
           // (18); a component's sheet replaced (17).
           " case 16: case 18: { const h = document.createElement('div'); h.className = 'pad';"
           " const r = h.attachShadow({ mode: 'open' }); const st = "
           "r.appendChild(document.createElement('style'));"
           " st.textContent = ':host { display: block; margin: 2px } header { font-weight: 700 }"
           " ::slotted(span) { color: rgb(0, 0, 200) }';"
           " const hd = r.appendChild(document.createElement('header')); hd.textContent = 'card ';"
           " hd.appendChild(document.createElement('slot'));"
           " r.appendChild(document.createElement('div')).textContent = words[rnd(words.length)];"
           " h.appendChild(document.createElement('span')).textContent = 'title';"
           " const p = " +
           std::to_string(kind) +
           " === 16 ? document.body : pick(); const kids = [...(p === document.body ? p.children : "
           "p.childNodes)];"
           " p.insertBefore(h, "
           "kids[rnd(kids.length + 1)] ?? null);"
           " break; }"
           " case 17: { const hs = all.filter((e) => e.shadowRoot); if (hs.length === 0) break;"
           " hs[rnd(hs.length)].shadowRoot.querySelector('style').textContent = ':host { display: block; "
           "margin: '"
           " + rnd(6) + 'px } header { font-size: ' + (10 + rnd(8)) + 'px } ::slotted(span) { color: "
           "rgb(' + rnd(256) +"
           " ', 0, 0) }'; break; }"
           // Rows whose parts paint backgrounds in the table's layer run, appended.
           " case 20: { const b = document.querySelector('tbody'); if (!b) break; const e = "
           "document.createElement('tr');"
           " e.className = rnd(3) ? 'hot' : ''; e.innerHTML = '<td' + (rnd(2) ? ' class=hot' : '') + "
           "'>x</td><td>' +"
           " ['x', 'y', ''][rnd(3)] + '</td>'; b.append(e); break; }"
           // Fonts and paddings of an element, a flex row or its items: their texts measure anew.
           " case 21: case 22: { const rows = [...document.querySelectorAll('.row, .row > *')];"
           " const e = " +
           std::to_string(kind) +
           " === 21 || rows.length === 0 ? pick() : rows[rnd(rows.length)];"
           " const k = rnd(4); if (k === 0) e.style.fontWeight = ['', '700', '400'][rnd(3)];"
           " else if (k === 1) e.style.fontSize = ['', '0.8em', '19px'][rnd(3)];"
           " else if (k === 2) e.style.letterSpacing = ['', '1.5px'][rnd(2)];"
           " else e.style.padding = ['', '3px 7px'][rnd(2)]; break; }"
           // The same of a table cell, an inline inside a flex item or the text beside inputs;
           // the first puts in flex items holding inline elements and a row of text beside
           // inputs (before it, the page is the other kinds' own).
           " case 23: { if (!document.querySelector('.form')) "
           "document.body.insertAdjacentHTML('beforeend',"
           " '<div class=row><label>a <b>bold</b> label</label><span>an <i>inline</i> "
           "span</span>loose</div>'"
           " + '<div class=\\'row form\\'><input value=v><label>beside <b>bold</b> text</label>"
           "<input type=checkbox>after</div>');"
           " const es = [...document.querySelectorAll('td, th, .row > * > *, .form, .form > *')];"
           " if (es.length === 0) break; const e = es[rnd(es.length)];"
           " const k = rnd(4); if (k === 0) e.style.fontWeight = ['', '700', '400'][rnd(3)];"
           " else if (k === 1) e.style.fontSize = ['', '0.8em', '19px'][rnd(3)];"
           " else if (k === 2) e.style.letterSpacing = ['', '1.5px'][rnd(2)];"
           " else e.style.padding = ['', '3px 7px'][rnd(2)]; break; }"
           // Rows and items put into lists of other layouts, at their ends or among them: the
           // first makes, after the body's blocks, a fixed table and an auto table of collapsed
           // borders, a feed, a flex column and a grid; a row may hold a cell wider than its
           // column.
           " case 24: { if (!document.querySelector('.lists')) document.body.insertAdjacentHTML('beforeend',"
           " '<div class=lists><table class=fixed><tbody><tr><td>f0</td><td>a</td></tr><tr><td>f1</td>"
           "<td>b</td></tr></tbody></table><table class=collapsed><tbody><tr><td>c0</td><td>a</td></tr>"
           "</tbody></table><div class=feed><div><b>@a</b> one</div><div><b>@b</b> two</div></div>"
           "<div class=flexlist><div>x</div><div>y</div></div><div class=gridlist><div>p</div><div>q</div>"
           "</div></div>');"
           " const lists = [...document.querySelectorAll('.lists tbody, .feed, .flexlist, .gridlist')];"
           " if (lists.length === 0) break; const list = lists[rnd(lists.length)]; const kids = "
           "[...list.children];"
           " const e = document.createElement(list.localName === 'tbody' ? 'tr' : 'div');"
           " e.innerHTML = list.localName === 'tbody' ? '<td>' + (rnd(4) === 0 ? "
           "'a-cell-wider-than-its-column'"
           " : words[rnd(words.length)]) + '</td><td>n</td>' : list.className === 'feed' ? '<b>@n</b> ' +"
           " words[rnd(words.length)] : words[rnd(words.length)];"
           " list.insertBefore(e, rnd(2) === 0 ? null : kids[rnd(kids.length + 1)] ?? null); break; }"
           // Paragraphs holding atoms (a check box, a text field, an inline block, a button),
           // put in by its first step: a label's weight, a text beside an atom, the inline block's
           // width, the field's value or size, the check box.
           " case 25: { if (!document.querySelector('.atoms')) for (let k = 0; k < 2; k++)"
           " document.body.insertAdjacentHTML('beforeend', '<p class=atoms><input type=checkbox>"
           "<label>a label</label> <input value=v size=6> <span style=\"display: inline-block; width: 20px\">"
           "in</span> <button>go</button> tail</p>');"
           // Other steps may have taken any part out, or the paragraphs themselves.
           " const ps = [...document.querySelectorAll('.atoms')]; if (ps.length === 0) break;"
           " const p = ps[rnd(ps.length)]; const label = p.querySelector('label');"
           " const field = p.querySelector('input:not([type])'); const box = "
           "p.querySelector('input[type=checkbox]');"
           " const span = p.querySelector('span'); const k = rnd(7);"
           " if (k === 0 && label) label.style.fontWeight = ['', '700'][rnd(2)];"
           " else if (k === 1 && label && label.firstChild) label.firstChild.data = words[rnd(words.length)] "
           "|| 'x';"
           " else if (k === 2 && p.lastChild && p.lastChild.nodeType === 3) p.lastChild.data = [' tail', ' a "
           "longer tail of words'][rnd(2)];"
           " else if (k === 3 && span) span.style.width = ['20px', '45px'][rnd(2)];"
           " else if (k === 4 && field) field.value = ['v', 'typed'][rnd(2)];"
           " else if (k === 5 && field) field.size = 4 + rnd(8);"
           " else if (box) box.checked = !box.checked; break; }"
           // Wrapping rows of cards and absolute badges at their static places, put in by its
           // first step: a card's text, a card moved between wrapping columns, a card appended,
           // and the text before or after a badge.
           " case 26: { if (!document.querySelector('.wrapcols')) "
           "document.body.insertAdjacentHTML('beforeend',"
           " '<div class=wrapcols><div class=wrapcol><div class=wcard>c0 one</div><div class=wcard>c1 "
           "<b>two</b></div><div class=wcard>c2</div></div><div class=wrapcol><div class=wcard>c3 three</div>"
           "<div class=wcard>c4</div></div></div><div class=wraprow><span class=wcard>r0</span><span "
           "class=wcard>r1 words</span></div><div class=badged><div>before it</div><div class=sbadge>7</div>"
           "<div>after it</div></div><p class=badged>a line <span class=sbadge>9</span> of text</p>');"
           " const rows = [...document.querySelectorAll('.wrapcol, .wraprow')];"
           " const cards = [...document.querySelectorAll('.wcard')]; const w = words[rnd(words.length)] || "
           "'n';"
           " const k = rnd(5);"
           " if (k === 0 && cards.length > 0) { const c = cards[rnd(cards.length)]; const t = c.firstChild;"
           " if (t && t.nodeType === 3) t.data = w; else c.textContent = w; }"
           " else if (k === 1 && cards.length > 0 && rows.length > 0) { const c = cards[rnd(cards.length)];"
           " const to = rows[rnd(rows.length)]; if (!c.contains(to)) to.insertBefore(c, "
           "to.children[rnd(to.children.length + 1)] ?? null); }"
           " else if (k === 2 && rows.length > 0) { const e = document.createElement('div'); e.className = "
           "'wcard'; e.textContent = w; rows[rnd(rows.length)].append(e); }"
           " else { const bs = [...document.querySelectorAll('.badged')]; if (bs.length === 0) break;"
           " const b = bs[rnd(bs.length)]; const side = k === 3 ? b.firstChild : b.lastChild;"
           " if (side && side.nodeType === 3) side.data = w; else if (side && side.className !== 'sbadge') "
           "side.textContent = w; } break; }"
           // A row or a fragment of rows put first, among the rows or last into a striped table
           // (made by its first step), whose stripes after an odd count flip.
           " case 27: { if (!document.querySelector('.striped')) { let h = '<table class=striped><tbody>';"
           " for (let k = 0; k < 9; k++) h += '<tr><td>s' + k + '</td><td>v</td></tr>';"
           " document.body.insertAdjacentHTML('beforeend', h + '</tbody></table>'); }"
           " const b = document.querySelector('.striped tbody'); if (!b) break; const kids = [...b.children];"
           " const made = () => { const e = document.createElement('tr'); e.innerHTML = '<td>' + "
           "words[rnd(words.length)] + '</td><td>n</td>'; return e; };"
           " let put = made(); if (rnd(2) === 0) { put = document.createDocumentFragment();"
           " for (let c = 1 + rnd(3); c > 0; c--) put.append(made()); }"
           " const at = rnd(3); b.insertBefore(put, at === 0 ? b.firstChild : at === 1 ? "
           "kids[rnd(kids.length + 1)] ?? null"
           " : null); break; }"
           // A zebra table in a scroller (made by its first step): a row or a fragment of rows put
           // first, among the rows or last, a row taken out, moved, or warmed (its cells take
           // backgrounds): the stripes after it flip.
           " case 30: { if (!document.querySelector('.zebra')) { let h = '<div class=zscroll><table "
           "class=zebra><tbody>';"
           " for (let k = 0; k < 8; k++) h += '<tr' + (k % 3 === 1 ? ' class=warm' : '') + '><td>z' + k +"
           " '</td><td><a href=#z>' + k + '</a></td></tr>';"
           " document.body.insertAdjacentHTML('beforeend', h + '</tbody></table></div>'); }"
           " const b = document.querySelector('.zebra tbody'); if (!b) break; const kids = [...b.children];"
           " const made = () => { const e = document.createElement('tr'); e.innerHTML = '<td>' + "
           "words[rnd(words.length)] + '</td><td><a href=#z>n</a></td>'; return e; };"
           " const k = rnd(6); if (k < 3) { let put = made(); if (rnd(2) === 0) { put = "
           "document.createDocumentFragment();"
           " for (let c = 1 + rnd(3); c > 0; c--) put.append(made()); }"
           " b.insertBefore(put, k === 0 ? b.firstChild : k === 1 ? kids[rnd(kids.length + 1)] ?? null : "
           "null); }"
           " else if (k === 3 && kids.length > 2) kids[rnd(kids.length)].remove();"
           " else if (k === 4 && kids.length > 0) kids[rnd(kids.length)].classList.toggle('warm');"
           " else if (kids.length > 1) b.insertBefore(kids[rnd(kids.length)], kids[rnd(kids.length)]); "
           "break; }"
           // A sheet of collapsed borders, put in by its first step: a cell's background, its text
           // colour or a border colour of its own toggled, the highlighted row moved, a field
           // focused or blurred.
           " case 28: { if (!document.querySelector('.sheet')) { let h = '<table class=sheet><tbody>';"
           " for (let r = 0; r < 4; r++) { h += '<tr><th>' + r + '</th>'; for (let c = 0; c < 3; c++) h += "
           "'<td><input value='"
           " + (r * 3 + c) + '></td>'; h += '</tr>'; } document.body.insertAdjacentHTML('beforeend', h + "
           "'</tbody></table>'); }"
           " const cells = [...document.querySelectorAll('.sheet td')]; const rows = "
           "[...document.querySelectorAll('.sheet tr')];"
           " const fields = [...document.querySelectorAll('.sheet input')]; const k = rnd(6);"
           " if (k < 3 && cells.length > 0) cells[rnd(cells.length)].classList.toggle(['ed', 'ink', "
           "'line'][k]);"
           " else if (k === 3 && rows.length > 0) { for (const r of rows) r.classList.remove('hov');"
           " rows[rnd(rows.length)].classList.add('hov'); }"
           " else if (k === 4 && fields.length > 0) fields[rnd(fields.length)].focus();"
           " else if (document.activeElement) document.activeElement.blur(); break; }"
           // Boxes put in by its first step (one in flow, positioned ones holding a positioned
           // child, an absolute badge): a transform, translate, scale, rotate or origin of one set,
           // changed or removed, or a class giving a transform toggled beside a text change.
           " case 31: { if (!document.querySelector('.tbadges')) document.body.insertAdjacentHTML("
           "'beforeend', '<style>.tbadges { position: relative; height: 60px } .tbox { width: 50px;"
           " background-color: rgb(200, 220, 255) } .tpos { position: relative; width: 70px;"
           " background-color: rgb(230, 230, 230) } .tkid { position: absolute; left: 40px; top: 2px;"
           " width: 10px; height: 10px; background-color: rgb(0, 150, 0) } .tbadge { position: absolute;"
           " left: 2px; top: 0; background-color: rgb(220, 80, 40) } .tbump { transform: scale(1.2) }"
           "</style><div class=tbadges><div class=tbox>plain</div><div class=tpos>held<i class=tkid></i>"
           "</div><div class=tpos><span class=tbadge>3</span></div></div>');"
           // The draw's high bits pick and toss whether a value is set or removed (its low bits
           // repeat in short cycles: a toss by them removed every time).
           " const hi = (n) => { rnd(2); return Math.floor(s / 65536) % n; };"
           " const els = [...document.querySelectorAll('.tbox, .tpos, .tbadge, .tkid')];"
           " const e = els[hi(els.length)]; const k = hi(6);"
           " if (k === 0) e.style.transform = e.style.transform ? '' : 'rotate(' + (5 + rnd(30)) + 'deg)';"
           " else if (k === 1) e.style.translate = hi(2) ? rnd(9) + 'px ' + rnd(5) + 'px' : '';"
           " else if (k === 2) e.style.scale = hi(2) ? '1.' + (1 + rnd(8)) : '';"
           " else if (k === 3) e.style.rotate = hi(2) ? rnd(40) + 'deg' : '';"
           " else if (k === 4) e.style.transformOrigin = ['0 0', '100% 50%', ''][rnd(3)];"
           " else { e.classList.toggle('tbump'); if (e.firstChild && e.firstChild.nodeType === 3)"
           " e.firstChild.data = String(rnd(99)); } break; }"
           // Rows of controls and images put in (at the end or among the others) or taken out of
           // a table, one of collapsed borders or a list of blocks, made by its first step.
           " case 29: { if (!document.querySelector('.controls')) "
           "document.body.insertAdjacentHTML('beforeend',"
           " '<table class=controls><tbody><tr><td><input value=a></td><td><input type=checkbox></td></tr>"
           "</tbody></table><table class=\"controls collapsed\"><tbody><tr><td><input "
           "value=b></td></tr></tbody>"
           "</table><div class=controls><div><select><option>one</option></select></div></div>');"
           " const lists = [...document.querySelectorAll('.controls tbody, div.controls')]; if (lists.length "
           "=== 0) "
           "break;"
           " const list = lists[rnd(lists.length)]; const kids = [...list.children]; const k = rnd(4);"
           " if (k === 3 && kids.length > 0) { kids[rnd(kids.length)].remove(); break; }"
           " const made = () => ['<input value=\"' + words[rnd(words.length)] + '\">', '<input "
           "type=checkbox' +"
           " (rnd(2) ? ' checked' : '') + '>', '<select><option>a</option><option>longer</option></select>',"
           " '<img width=' + (8 + rnd(20)) + ' height=10>'][rnd(4)];"
           " const e = document.createElement(list.localName === 'tbody' ? 'tr' : 'div');"
           " e.innerHTML = list.localName === 'tbody' ? '<td>' + made() + '</td><td>' + made() + '</td>' : "
           "made() + ' ' +"
           " made();"
           " list.insertBefore(e, k === 0 ? null : kids[rnd(kids.length + 1)] ?? null); break; }"
           // A ring or a tint toggled on any element (many paint nothing of their own), a field that
           // paints nothing focused (its row restyled by a focus-within rule) or blurred, a key's
           // value written into it; the fields are put in by its first step.
           " case 32: { if (!document.querySelector('.fields')) document.body.insertAdjacentHTML('beforeend',"
           " '<div class=fields><input value=one> <span>between</span> <input></div><p class=fields>a line"
           " <input value=three> of words</p>');"
           " const fields = [...document.querySelectorAll('.fields input')]; const k = rnd(5);"
           " if (k < 2) pick().classList.toggle(k === 0 ? 'ringed' : 'tinted');"
           " else if (k === 2 && fields.length > 0) fields[rnd(fields.length)].focus();"
           " else if (k === 3 && document.activeElement && document.activeElement.localName === 'input')"
           " document.activeElement.value += words[rnd(words.length)];"
           " else if (document.activeElement) document.activeElement.blur(); break; }"
           // A scoreboard of striped cell backgrounds, put in by its first step: some cells' texts
           // rewritten, every cell's rewritten in rounds (each cleared and written: past the notes'
           // limit), a row put in and the ranks after it rewritten, a text that widens its column.
           " case 33: { if (!document.querySelector('.board')) { let h = '<table class=board><tbody>';"
           " for (let r = 0; r < 8; r++) h += '<tr><td>' + (r + 1) + '</td><td>p' + r + '</td><td class=bs>' "
           "+ (900 - r * 7)"
           " + '</td><td>' + (r % 5) + '</td></tr>'; document.body.insertAdjacentHTML('beforeend', h + "
           "'</tbody></table>'); }"
           " const b = document.querySelector('.board tbody'); if (!b) break; const cells = "
           "[...b.querySelectorAll('td')];"
           " if (cells.length === 0) break; const k = rnd(4);"
           " if (k === 0) { for (let c = 1 + rnd(cells.length); c > 0; c--) "
           "cells[rnd(cells.length)].textContent = "
           "String(100 + rnd(900)); }"
           " else if (k === 1) { for (let round = 0; round < 9; round++) for (const c of cells) { "
           "c.textContent = '';"
           " c.textContent = String(round * 100 + rnd(99)); } }"
           " else if (k === 2) { const rows = [...b.children]; const e = document.createElement('tr');"
           " e.innerHTML = '<td>n</td><td>new</td><td class=bs>999</td><td>1</td>'; const at = "
           "rnd(rows.length + 1);"
           " b.insertBefore(e, rows[at] ?? null); [...b.children].forEach((r, i) => { if (i > at && "
           "r.firstChild) "
           "r.firstChild.textContent = String(i + 1); }); }"
           " else cells[rnd(cells.length)].textContent = words[rnd(words.length)] || 'x'; break; }"
           " } })()";
}

// The kinds of the mixed run's steps, in their order.
constexpr int kMixedKinds[] = {0, 1, 9, 0, 2, 3, 0, 4, 1, 5, 9, 6, 0, 7, 1, 8, 2, 0, 9, 1, 4, 0, 5, 1, 3, 0,
                               6, 9, 1, 8, 10, 11, 0, 12, 10, 9, 12, 11, 1, 10, 3, 11, 0, 12, 10, 11, 12, 4,
                               10, 5, 12, 11, 13, 14, 0, 13, 14, 9, 13, 11, 14, 13, 12, 14, 13, 1, 14, 13, 15,
                               11, 15, 9, 11, 15, 10, 15, 11, 12, 15, 11, 16, 17, 16, 0, 17, 9, 16, 5, 17, 12,
                               16, 2, 17, 18, 0, 18, 17, 9, 18, 3, 18, 17, 1, 18, 10, 18, 12,
                               // Appends, which move nothing after them.
                               19, 9, 19, 5, 19, 12, 19, 0, 19,
                               // Rows whose parts paint backgrounds, appended.
                               20, 20, 9, 20, 20, 20,
                               // Restyles that reshape texts, some beside a tree change.
                               22, 21, 22, 0, 22, 22, 21, 10, 22, 21, 22, 9, 22, 21, 22, 22,
                               // Restyles of table cells, inlines in flex items and text beside inputs.
                               23, 23, 22, 23, 0, 23, 23, 9, 23, 21, 23, 23, 10, 23, 23, 23,
                               // Rows and items put into tables, a feed, a flex column and a grid.
                               24, 24, 9, 24, 11, 24, 24, 10, 24, 0, 24, 24, 12, 24, 24, 5, 24,
                               // Changes in paragraphs holding atoms.
                               25, 25, 25, 0, 25, 25, 9, 25, 25, 21, 25, 25, 25, 1, 25, 25, 25, 25,
                               // Rows put into a striped table, past the atoms.
                               27, 27, 27, 9, 27, 27, 0, 27, 27, 27, 11, 27, 27, 27,
                               // Restyles in a sheet of collapsed borders.
                               28, 28, 28, 28, 0, 28, 28, 28, 23, 28, 28, 28, 3, 28, 28, 28, 28, 9, 28, 28};

// Then, in the ordered run alone (the shuffled orders above keep the draws their seeds were found
// with): wrapping rows of cards and badges at their static places, then rows of controls, beside
// other changes.
constexpr int kMixedWrapKinds[] = {26, 26, 26, 0, 26, 26, 9, 26, 26, 12, 26, 26, 26, 1, 26, 26, 5, 26, 26, 26,
                                   // Rows of controls and images put in, moved and taken out.
                                   29, 29, 29, 9, 29, 29, 12, 29, 0, 29, 29, 25, 29, 12, 29, 29, 29,
                                   // Rows put into, taken out of and moved in a zebra table in a
                                   // scroller, beside other changes.
                                   30, 30, 30, 9, 30, 30, 0, 30, 30, 11, 30, 30, 30, 12, 30, 30, 30,
                                   // Transforms set, changed and removed on boxes in flow,
                                   // positioned ones and a badge.
                                   31, 31, 31, 31, 9, 31, 31, 31, 0, 31, 31, 31, 31, 12, 31,
                                   // Rings, tints and fields' focus on elements that painted nothing.
                                   32, 32, 32, 9, 32, 32, 32, 0, 32, 32, 32, 32, 32, 32,
                                   // Texts of a striped scoreboard rewritten, many at once.
                                   33, 33, 33, 0, 33, 33, 9, 33, 33, 33, 33, 33};

// What a mixed run's steps took by the kept paths.
struct MixedRunCounts {
    long long shiftedOffGrid = 0; // the shifts paint took off the grid
    long long keptRows = 0;       // rows with backgrounds painted alone
    long long restyledCells = 0;  // restyles of cells, inlines in flex items and text beside inputs
                                  // laid out over the kept entries
    long long atomParagraphsRelaid = 0; // changes in paragraphs holding atoms laid out over the kept
                                        // entries
    long long wrapsRelaid = 0;          // changes of wrapping rows and beside static badges laid out over the
                                        // kept entries
    long long sheetCellsAlone = 0;      // restyles in the sheet of collapsed borders painted without
                                        // its table
    long long transformsKept = 0;       // transforms set or removed painted in the kept lists
    long long controlRowsSpliced = 0;   // rows of controls and images put in by a splice
    long long ringsAlone = 0;           // rings, tints and focus changes painted into the kept lists
    long long boardTextsAlone = 0;      // scoreboard texts rewritten over the kept entries, painted
                                        // without a build
};

// The steps of a run that are checked: those before `begin` are taken on the kept page alone, so the
// checked ones start from the page the whole run has made by then. A run is checked in two processes
// (the suite's processes each take every n-th test): checking a step builds two pages from scratch.
struct MixedSpan {
    std::size_t begin = 0;
    std::size_t end = SIZE_MAX;
};
// Where the later half of a run's checks starts: at the restyles in the sheet of collapsed borders
// (the later steps' pages are larger, so the halves take about as long).
constexpr std::size_t firstMixedStepOfKind(int kind) {
    for (std::size_t at = 0; at < std::size(kMixedKinds); ++at) {
        if (kMixedKinds[at] == kind)
            return at;
    }
    return std::size(kMixedKinds);
}
constexpr MixedSpan kMixedEarlier{0, firstMixedStepOfKind(28)};
constexpr MixedSpan kMixedLater{firstMixedStepOfKind(28), SIZE_MAX};

// One seeded run: the page at `size` px (off the pixel grid too when `fractional`), at raster
// `scale`, its steps in `span` checked.
MixedRunCounts mixedTreeChanges(int size, bool fractional, unsigned seed, const char* scale, MixedSpan span) {
    MixedRunCounts counts;
    const std::string css = mixedCss(size, fractional);
    const std::string body = mixedBody();
    SCOPED_TRACE(seed);
    SCOPED_TRACE(scale);
    StyledPage kept(css, body);
    std::string script;
    long long relaid = 0;
    std::map<int, long long> spliced;
    long long keptPaint = 0;
    long long heldAfterSplice = 0;
    long long keptInsertions = 0;
    long long restyleRelaid = 0;
    (void)frameBesideScratch(kept, css, body, script,
                             ("__paint.setRasterScale(" + std::string(scale) + ")").c_str());
    unsigned s = seed;
    std::vector<int> kinds(std::begin(kMixedKinds), std::end(kMixedKinds));
    kinds.insert(kinds.end(), std::begin(kMixedWrapKinds), std::end(kMixedWrapKinds));
    std::size_t lastTransformNodes = 0;
    for (std::size_t at = 0; at < kinds.size() && at < span.end; ++at) {
        const int kind = kinds[at];
        s = s * 2654435761u + 97u;
        const std::string step = mixedStep(kind, s % 100000u);
        if (at < span.begin) {
            script += step + ";";
            lastTransformNodes = kept.frame(step).screen["transforms"].size();
            // As a checked step reads them: the page's state then is the whole run's.
            (void)kept.eval(kElementPlaces);
            (void)kept.eval(kElementPlaces);
            continue;
        }
        SCOPED_TRACE(step);
        const auto frames = frameBesideScratch(kept, css, body, script, step.c_str());
        if (kind == 26 && frames.first.delta["layoutCollectCount"] == 0 &&
            frames.first.delta["treeRelayoutCount"].get<long long>() > 0)
            ++counts.wrapsRelaid;
        if (fractional && frames.first.delta["paintListBuildCount"] == 0)
            counts.shiftedOffGrid += frames.first.delta["subtreesShiftedCount"].get<long long>();
        relaid += frames.first.delta["treeRelayoutCount"].get<long long>();
        restyleRelaid += frames.first.delta["restyleRelayoutCount"].get<long long>();
        if (kind == 23)
            counts.restyledCells += frames.first.delta["restyleRelayoutCount"].get<long long>();
        if (kind == 25 && frames.first.delta["layoutCollectCount"] == 0 &&
            frames.first.delta["treeRelayoutCount"].get<long long>() +
                    frames.first.delta["restyleRelayoutCount"].get<long long>() >
                0)
            ++counts.atomParagraphsRelaid;
        // A splice that encoded entries put children in.
        if (kind == 29 && frames.first.delta["childListSpliceCount"] > 0 &&
            frames.first.delta["layoutEntriesEncoded"] > 0)
            ++counts.controlRowsSpliced;
        spliced[kind] += frames.first.delta["childListSpliceCount"].get<long long>();
        if (frames.first.delta["paintSubtreesDroppedCount"] > 0 &&
            frames.first.delta["paintListBuildCount"] == 0)
            ++keptPaint;
        if (frames.first.delta["paintSubtreesInsertedCount"] > 0 &&
            frames.first.delta["paintListBuildCount"] == 0)
            ++keptInsertions;
        if (kind == 28 && frames.first.delta["restyledCellLayers"] > 0 &&
            frames.first.delta["paintListBuildCount"] == 0)
            ++counts.sheetCellsAlone;
        // A transform set or removed gains or loses a transform node.
        const std::size_t transformNodes = frames.first.screen["transforms"].size();
        if (kind == 31 && frames.first.delta["paintListBuildCount"] == 0 &&
            transformNodes != lastTransformNodes)
            ++counts.transformsKept;
        lastTransformNodes = transformNodes;
        if (kind == 32 && frames.first.delta["retainedPaintPatchCount"] > 0 &&
            frames.first.delta["paintListBuildCount"] == 0)
            ++counts.ringsAlone;
        if (kind == 33 && frames.first.delta["layoutCollectCount"] == 0 &&
            frames.first.delta["treeRelayoutCount"] > 0 && frames.first.delta["paintListBuildCount"] == 0)
            ++counts.boardTextsAlone;
        if (kind == 20 && frames.first.delta["paintSubtreesInsertedCount"] > 0 &&
            frames.first.delta["paintListBuildCount"] == 0)
            ++counts.keptRows;
        if ((kind == 13 || kind == 14) && frames.first.delta["childListSpliceCount"] > 0 &&
            frames.first.delta["layoutMovesHeld"] > 0)
            ++heldAfterSplice;
        // A spliced list writes back what the solve changed, not every box.
        if (frames.first.delta["childListSpliceCount"] > 0) {
            EXPECT_LT(frames.first.delta["layoutBoxesApplied"].get<long long>(),
                      frames.second.delta["layoutBoxesApplied"].get<long long>());
        }
    }
    // Each kind's expectation holds in the half that checks its first steps (the run's block of it).
    const auto checked = [&](int kind) {
        const auto first = std::find(kinds.begin(), kinds.end(), kind);
        const auto at = static_cast<std::size_t>(first - kinds.begin());
        return first != kinds.end() && at >= span.begin && at < span.end;
    };
    EXPECT_GT(relaid, 0) << "some steps are laid out over the kept entries";
    if (checked(22)) {
        EXPECT_GT(restyleRelaid, 0) << "some restyles that reshape texts lay out their boundaries alone";
    }
    if (checked(25)) {
        EXPECT_GT(counts.atomParagraphsRelaid, 0)
            << "some changes in paragraphs holding atoms lay out over the kept entries";
    }
    if (checked(26)) {
        EXPECT_GT(counts.wrapsRelaid, 0)
            << "some changes of wrapping rows and beside static badges lay out over the kept entries";
    }
    if (checked(29)) {
        EXPECT_GT(counts.controlRowsSpliced, 0)
            << "some rows of controls and images put in splice their lists";
    }
    for (const int kind : {10, 11, 12, 24}) {
        if (checked(kind)) {
            EXPECT_GT(spliced[kind], 0)
                << "some insertions, removals and moves splice their lists (kind " << kind << ")";
        }
    }
    EXPECT_GT(keptPaint, 0) << "some removals drop what left from the kept paint lists";
    EXPECT_GT(keptInsertions, 0) << "some insertions and moves are painted alone into the kept paint lists";
    if (checked(28)) {
        EXPECT_GT(counts.sheetCellsAlone, 0)
            << "some restyles in the sheet of collapsed borders paint their cells without the table";
    }
    if (checked(31)) {
        EXPECT_GT(counts.transformsKept, 0) << "some transforms set or removed paint in the kept lists";
    }
    if (checked(32)) {
        EXPECT_GT(counts.ringsAlone, 0) << "some rings, tints and focus changes paint into the kept lists";
    }
    if (checked(33)) {
        EXPECT_GT(counts.boardTextsAlone, 0)
            << "some scoreboard texts rewritten lay out over the kept entries and paint without a build";
    }
    if (size == 15 && !fractional && checked(13)) {
        EXPECT_GT(heldAfterSplice, 0) << "some siblings after a splice move with their inline boxes as one";
    }
    return counts;
}

// One step of a mixed run: its kind and the seed of its picks.
struct MixedStep {
    int kind;
    unsigned seed;
};

// The generator's steps, each seeded as the ordered run seeds it, in an order drawn from `order`
// (a Fisher-Yates shuffle over a 32-bit congruential draw, so every standard library draws the same).
std::vector<MixedStep> shuffledMixedSteps(unsigned order) {
    std::vector<MixedStep> steps;
    unsigned s = order;
    for (const int kind : kMixedKinds) {
        s = s * 2654435761u + 97u;
        steps.push_back({kind, s % 100000u});
    }
    unsigned r = order ^ 0x9e3779b9u;
    for (std::size_t i = steps.size() - 1; i > 0; --i) {
        r = r * 1664525u + 1013904223u;
        std::swap(steps[i], steps[(r >> 8) % (i + 1)]);
    }
    return steps;
}

// Where every element is, each named by its place in document order and its tag.
constexpr const char* kNamedPlaces =
    "[...document.documentElement.querySelectorAll('*')].map((e, i) => { const r = e.getBoundingClientRect();"
    " return i + e.localName + ':' + [r.x, r.y, r.width, r.height].join(','); }).join(' ')";

// The places of a page whose body and first `count` steps all come in its first frame: it keeps
// nothing from before them.
std::string placesMadeAnew(const std::string& css, std::span<const MixedStep> steps,
                           const std::string& body = mixedBody()) {
    StyledPage made(css, "");
    std::string script = "document.body.innerHTML = " + json(body).dump() + ";";
    for (const MixedStep& step : steps)
        script += mixedStep(step.kind, step.seed) + ";";
    (void)made.frame(script);
    return made.eval(kNamedPlaces);
}

// The places of the kept page after each of `steps`, a frame each.
std::vector<std::string> keptPlaces(const std::string& css, std::span<const MixedStep> steps,
                                    const std::string& body = mixedBody()) {
    StyledPage kept(css, body);
    std::vector<std::string> places;
    for (const MixedStep& step : steps) {
        (void)kept.frame(mixedStep(step.kind, step.seed));
        places.push_back(kept.eval(kNamedPlaces));
    }
    return places;
}

// How many of `steps` the kept page takes before its boxes first differ from a page made anew
// (0: they never do). Checked every `stride` steps and after the last, then bisected back.
std::size_t firstMixedFault(const std::string& css, const std::vector<MixedStep>& steps, std::size_t stride,
                            const std::string& body = mixedBody()) {
    const std::vector<std::string> kept = keptPlaces(css, steps, body);
    const std::span<const MixedStep> all(steps);
    std::size_t good = 0;
    for (std::size_t at = std::min(stride, steps.size());; at = std::min(at + stride, steps.size())) {
        if (kept[at - 1] != placesMadeAnew(css, all.first(at), body)) {
            std::size_t bad = at;
            while (bad - good > 1) {
                const std::size_t mid = (good + bad) / 2;
                (kept[mid - 1] != placesMadeAnew(css, all.first(mid), body) ? bad : good) = mid;
            }
            return bad;
        }
        good = at;
        if (at == steps.size())
            return 0;
    }
}

// Whether the kept page's boxes differ from a page made anew after the last of `steps`.
bool mixedStepsMisplace(const std::string& css, const std::vector<MixedStep>& steps,
                        const std::string& body = mixedBody()) {
    return keptPlaces(css, steps, body).back() != placesMadeAnew(css, steps, body);
}

// The shortest list of `steps` found (runs taken out, halves down to single steps) whose last frame
// still places boxes apart from a page made anew.
std::vector<MixedStep> minimisedMixedSteps(const std::string& css, std::vector<MixedStep> steps,
                                           const std::string& body = mixedBody()) {
    // The shortest run of last steps that shows it first (1, 2, 4, ... of them): the fault is the last
    // step's, and the page it meets is often near the first.
    for (std::size_t last = 1; last < steps.size(); last *= 2) {
        std::vector<MixedStep> tail(steps.end() - static_cast<std::ptrdiff_t>(last), steps.end());
        if (mixedStepsMisplace(css, tail, body)) {
            steps = std::move(tail);
            break;
        }
    }
    for (std::size_t run = steps.size() / 2; run >= 1;) {
        bool shortened = false;
        for (std::size_t at = 0; at + run <= steps.size() && steps.size() > 1;) {
            std::vector<MixedStep> fewer(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at));
            fewer.insert(fewer.end(), steps.begin() + static_cast<std::ptrdiff_t>(at + run), steps.end());
            if (!fewer.empty() && mixedStepsMisplace(css, fewer, body)) {
                steps = std::move(fewer);
                shortened = true;
            } else {
                at += run;
            }
        }
        if (!shortened)
            run /= 2;
    }
    return steps;
}

// The elements whose places differ between two place lists.
std::string placesApart(const std::string& kept, const std::string& anew) {
    const auto split = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    };
    const auto a = split(kept);
    const auto b = split(anew);
    std::string out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "-";
        const std::string y = i < b.size() ? b[i] : "-";
        if (x != y)
            out += "  kept " + x + " anew " + y + "\n";
    }
    return out;
}

// A one-step change on a small page of the mixed-change sheet.
struct SpliceCase {
    const char* name;
    const char* body;
    const char* step;
};

// At 12 and 15 px, each case's step shows, hits and places what a page built from scratch does,
// with its lists spliced in one splice (`why` says which).
void spliceBesideScratch(std::span<const SpliceCase> cases, const char* why) {
    for (const int size : {12, 15}) {
        SCOPED_TRACE(size);
        const std::string css = mixedCss(size, false);
        for (const SpliceCase& c : cases) {
            SCOPED_TRACE(c.name);
            StyledPage kept(css, c.body);
            std::string script;
            const auto frames = frameBesideScratch(kept, css, c.body, script, c.step);
            EXPECT_EQ(frames.first.delta["childListSpliceCount"], 1) << why << "\n"
                                                                     << frames.first.delta.dump();
        }
    }
}

} // namespace

// Rows and fragments of rows put first, among the rows and last into a striped table on the
// mixed-change page (no atoms), beside text edits and other lists' changes, seeded: every step shows,
// hits and places what a page built from scratch does, and some of the inserts that restyle the
// rows after them splice the list without a collect, those rows keeping their entries.
TEST(StylePatch, RowsPutIntoAStripedTableKeepTheRestyledRowsAfterThem) {
    constexpr int kinds[] = {27, 27, 9, 27, 11, 27, 0, 27, 27, 12, 27, 27, 10, 27, 27};
    for (const int size : {12, 15}) {
        for (const unsigned seed : {5u, 808u}) {
            SCOPED_TRACE(size);
            SCOPED_TRACE(seed);
            const std::string css = mixedCss(size, false);
            const std::string body = mixedBody();
            StyledPage kept(css, body);
            std::string script;
            long long restyledKept = 0;
            unsigned s = seed;
            for (const int kind : kinds) {
                s = s * 2654435761u + 97u;
                const std::string step = mixedStep(kind, s % 100000u);
                SCOPED_TRACE(step);
                const auto frames = frameBesideScratch(kept, css, body, script, step.c_str());
                const json& delta = frames.first.delta;
                if (kind == 27 && delta["childListSpliceCount"] > 0 && delta["layoutCollectCount"] == 0 &&
                    delta["styleRowSharedChanges"] > 0)
                    ++restyledKept;
            }
            EXPECT_GT(restyledKept, 0) << "some inserts that flip the stripes after them splice the list";
        }
    }
}

// At 12px places fall off the binary grid (a 14.4px line). One seed a test: the runs are the suite's
// longest, and the suite's processes each take every n-th test.
// Some rows with backgrounds appended in each test are painted alone into their table's layer run.
constexpr const char* kRowsKept = "some rows with backgrounds are painted alone into their table's layer run";
// And some restyles of cells, inlines in flex items or text beside inputs are laid out over the
// kept entries (the last seed draws none).
constexpr const char* kCellsRestyled =
    "some restyles of cells, inlines in flex items or text beside inputs lay out their boundaries alone";

// (This seed draws no row append that paint keeps; the next two do.) Each run's earlier steps are
// checked in one test, its later ones in another (MixedSpan).
TEST(StylePatch, MixedTreeChangesLeaveNothingStale) {
    const MixedRunCounts run = mixedTreeChanges(12, false, 11u, "1", kMixedEarlier);
    EXPECT_GT(run.restyledCells, 0) << kCellsRestyled;
}

TEST(StylePatch, MixedTreeChangesUnderAnotherSeedLeaveNothingStale) {
    const MixedRunCounts run = mixedTreeChanges(12, false, 4242u, "1", kMixedEarlier);
    EXPECT_GT(run.restyledCells, 0) << kCellsRestyled;
    EXPECT_GT(run.keptRows, 0) << kRowsKept;
}

// At 15px places stay on the binary grid, where the siblings after a splice are held moved with
// their inline boxes.
TEST(StylePatch, MixedTreeChangesOnTheBinaryGridMoveSiblingsWithTheirInlineBoxes) {
    const MixedRunCounts run = mixedTreeChanges(15, false, 97u, "1", kMixedEarlier);
    EXPECT_GT(run.restyledCells, 0) << kCellsRestyled;
    EXPECT_GT(run.keptRows, 0) << kRowsKept;
}

// Sizes off the pixel grid, at raster scales of 1.25 and 1: boxes moved by fractions keep their
// items, moved.
TEST(StylePatch, MixedTreeChangesOffThePixelGridKeepTheMovedItems) {
    const MixedRunCounts run = mixedTreeChanges(12, true, 11u, "1.25", kMixedEarlier);
    EXPECT_GT(run.restyledCells, 0) << kCellsRestyled;
    EXPECT_GT(run.shiftedOffGrid, 0) << "boxes moved off the pixel grid keep their items, moved";
}

TEST(StylePatch, MixedTreeChangesOffThePixelGridAtScaleOneKeepTheMovedItems) {
    const MixedRunCounts run = mixedTreeChanges(12, true, 909u, "1", kMixedEarlier);
    EXPECT_GT(run.shiftedOffGrid, 0) << "boxes moved off the pixel grid keep their items, moved";
}

TEST(StylePatch, MixedTreeChangesLeaveNothingStaleInTheLaterSteps) {
    (void)mixedTreeChanges(12, false, 11u, "1", kMixedLater);
}

TEST(StylePatch, MixedTreeChangesUnderAnotherSeedLeaveNothingStaleInTheLaterSteps) {
    (void)mixedTreeChanges(12, false, 4242u, "1", kMixedLater);
}

TEST(StylePatch, MixedTreeChangesOnTheBinaryGridMoveSiblingsWithTheirInlineBoxesInTheLaterSteps) {
    (void)mixedTreeChanges(15, false, 97u, "1", kMixedLater);
}

TEST(StylePatch, MixedTreeChangesOffThePixelGridKeepTheMovedItemsInTheLaterSteps) {
    (void)mixedTreeChanges(12, true, 11u, "1.25", kMixedLater);
}

TEST(StylePatch, MixedTreeChangesOffThePixelGridAtScaleOneKeepTheMovedItemsInTheLaterSteps) {
    (void)mixedTreeChanges(12, true, 909u, "1", kMixedLater);
}

// A change inside a wrapping row of cards, or beside an absolute badge at its static place (a list
// spliced before it renumbers its anchor), lays out over the kept entries what it reaches alone: no
// collection of the page, and the same counts
// of records encoded again, solves and splices with 3 cards and paragraphs more and with 30 more
// (the boxes beside a page built from scratch at each step).
TEST(StylePatch, AWrappingRowOrAStaticBadgeRelaysOnlyItsPart) {
    const auto cards = [](int n, const char* tag) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += std::string("<") + tag + " class=wcard>more " + std::to_string(i) + "</" + tag + ">";
        return out;
    };
    const auto paragraphs = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += "<p>paragraph " + std::to_string(i) + "</p>";
        return out;
    };
    const auto row = [&](int n) {
        return "<div class=wraprow><span class=wcard id=a>one</span><span class=wcard>two words</span>" +
               cards(n, "span") + "</div>" + paragraphs(n);
    };
    const auto columns = [&](int n) {
        return "<div class=wrapcols><div class=wrapcol id=c0><div class=wcard id=m>c0 one</div>" +
               cards(n, "div") +
               "</div><div class=wrapcol id=c1><div class=wcard>c2 two</div><div class=wcard>c3</div>" +
               cards(n, "div") + "</div></div>" + paragraphs(n);
    };
    const auto badged = [&](int n) {
        return "<div class=badged><div id=b>before it</div><div class=sbadge id=g>7</div><div id=f>after "
               "it</div>" +
               paragraphs(n) + "</div>" + paragraphs(n);
    };
    const struct {
        const char* name;
        std::function<std::string(int)> body;
        const char* step;
    } cases[] = {
        {"a card's text in a wrapping row", row, "$('a').firstChild.data = 'a card of more words'"},
        {"a card moved between wrapping columns", columns, "$('c1').insertBefore($('m'), $('c1').lastChild)"},
        {"a card appended to a wrapping row", row,
         "{ const e = document.createElement('span'); e.className = 'wcard'; e.textContent = 'new card';"
         " document.querySelector('.wraprow').append(e); }"},
        {"the text before a static badge", badged,
         "$('b').textContent = 'before it, now a text long enough to wrap onto more lines'"},
        {"the text after a static badge", badged,
         "$('f').textContent = 'after it, now a text long enough to wrap onto more lines'"},
        {"a paragraph put before a static badge's block", badged,
         "document.body.prepend(Object.assign(document.createElement('p'), { textContent: 'put before' }))"},
    };
    const char* const counted[] = {"layoutCollectCount", "treeRelayoutCount", "childListSpliceCount",
                                   "layoutEntriesEncoded", "layoutSolveCount"};
    const std::string css = mixedCss(12, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string atFew;
        for (const int more : {3, 30}) {
            SCOPED_TRACE(more);
            const std::string body = c.body(more);
            StyledPage kept(css, body);
            std::string script;
            const json delta = frameBesideScratch(kept, css, body, script, c.step).first.delta;
            EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
            EXPECT_EQ(delta["treeRelayoutCount"], 1) << delta.dump();
            std::string counts;
            for (const char* name : counted)
                counts += std::string(name) + "=" + delta[name].dump() + " ";
            if (more == 3)
                atFew = counts;
            else
                EXPECT_EQ(counts, atFew) << "the counts with 3 more cards and paragraphs and with 30 more";
        }
    }
}

// A transform set, changed or removed (by `transform`, `translate`, `scale`, `rotate` or the origin)
// repaints the element's own subtree in the kept lists, its hits in its new space: a box gaining or
// losing a stacking context so keeps the order where it is positioned and holds nothing that makes a
// context of its own. A box in flow (its items change layer) and a positioned box holding a
// positioned child (which changes contexts with it) build the list, each refusal counted by its
// reason. Each step beside a page built from scratch, with 3 and with 30 more rows after the boxes:
// the steps that keep the lists visit as many nodes at both sizes.
TEST(StylePatch, ATransformSetChangedOrRemovedRepaintsItsSubtreeInPlace) {
    const std::string css =
        "p { margin: 0; height: 14px; font-size: 11px } .box { width: 60px; height: 30px; background: rgb(0, "
        "120, "
        "200) }"
        " .badge { position: absolute; left: 200px; top: 10px; min-width: 20px; height: 20px; background: "
        "rgb(220, "
        "80, 40); color: rgb(255, 255, 255); font-size: 12px; line-height: 20px; text-align: center }"
        " .bump { transform: scale(1.2) } .turn { transform: rotate(10deg) translate(4px, 2px) }"
        " #holder { position: relative; width: 120px; height: 40px; background: rgb(200, 200, 200) }"
        " #holder > i { position: absolute; left: 80px; top: 4px; width: 20px; height: 20px; background: "
        "rgb(0, 160, "
        "0) }"
        " #outer { transform: rotate(-6deg); margin: 10px; position: relative; height: 60px; background: "
        "rgb(230, "
        "240, 230) }"
        " table { border-spacing: 2px } td { background: rgb(240, 220, 120); padding: 2px }";
    struct Step {
        const char* name;
        const char* script;
        // The counter of the refusal that builds the list, "build" for a build no transform
        // refusal counts, or null where it patches.
        const char* refusal;
    };
    const auto rows = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += "<p>row " + std::to_string(i) + "</p>";
        return out;
    };
    const char* const inFlow = "contextChangeInFlowRefusedCount";
    const char* const descendant = "contextChangeDescendantRefusedCount";
    const struct {
        const char* name;
        const char* body;
        std::vector<Step> steps;
        bool textControls = false; // the field paints its text, as a game's does
    } cases[] = {
        {"a plain box",
         "<div class=box id=t>plain</div>",
         {{"set", "$('t').classList.add('turn')", inFlow},
          {"changed", "$('t').style.transform = 'translate(6px, 3px)'", nullptr},
          {"removed", "$('t').classList.remove('turn'); $('t').style.transform = ''", inFlow}}},
        {"a positioned badge",
         "<div class=badge id=t>0</div>",
         {{"set beside its text", "$('t').textContent = '1'; $('t').classList.add('bump')", nullptr},
          {"changed", "$('t').style.transform = 'rotate(20deg)'", nullptr},
          {"translate", "$('t').style.translate = '5px 3px'", nullptr},
          {"scale", "$('t').style.scale = '1.5'", nullptr},
          {"rotate", "$('t').style.rotate = '15deg'", nullptr},
          {"origin", "$('t').style.transformOrigin = '0 0'", nullptr},
          {"removed", "$('t').className = 'badge'; $('t').style.cssText = ''", nullptr},
          {"set by translate alone", "$('t').style.translate = '3px 4px'", nullptr},
          {"removed beside its text", "$('t').style.translate = ''; $('t').textContent = '12'", nullptr}}},
        {"a positioned box holding a positioned child",
         "<div id=holder>held<i id=k></i></div>",
         {{"set", "$('holder').classList.add('turn')", descendant},
          {"changed", "$('holder').style.transform = 'rotate(3deg)'", nullptr},
          {"the child's set", "$('k').style.transform = 'scale(0.5)'", nullptr},
          {"removed", "$('holder').classList.remove('turn'); $('holder').style.transform = ''", descendant}}},
        {"a row in a table",
         "<table><tr id=t><td>one</td><td>two</td></tr><tr><td>three</td><td>four</td></tr></table>",
         {{"set", "$('t').classList.add('turn')", inFlow},
          {"changed", "$('t').style.transform = 'translate(8px, 1px)'", nullptr},
          {"removed", "$('t').classList.remove('turn'); $('t').style.transform = ''", inFlow}}},
        {"a badge inside another transform",
         "<div id=outer><div class=badge id=t>0</div></div>",
         {{"set", "$('t').classList.add('bump')", nullptr},
          {"changed", "$('t').style.transform = 'translate(-4px, 6px) rotate(30deg)'", nullptr},
          {"removed", "$('t').classList.remove('bump'); $('t').style.transform = ''", nullptr},
          {"the outer one changed", "$('outer').style.transform = 'rotate(4deg)'", nullptr}}},
        // The field's painted text is a decoration the list's budget places: a patch keeps it as a
        // build would, one that paints the field makes it again.
        {"a badge beside a text field",
         "<input id=f value='typed text'><div class=badge id=t>0</div>",
         {{"set beside its text", "$('t').textContent = '1'; $('t').classList.add('bump')", nullptr},
          {"removed", "$('t').classList.remove('bump')", nullptr},
          {"the field's text", "$('f').value = 'other text'", nullptr}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<long long> visitsAtFew;
        for (const int more : {3, 30}) {
            SCOPED_TRACE(more);
            const std::string body = std::string(c.body) + rows(more);
            StyledPage kept(css, body, c.textControls);
            std::string script;
            std::size_t at = 0;
            for (const Step& step : c.steps) {
                SCOPED_TRACE(step.name);
                const json delta = frameBesideScratch(kept, css, body, script, step.script).first.delta;
                for (const char* name : {inFlow, descendant, "transformSpaceRefusedCount"})
                    EXPECT_EQ(delta[name],
                              step.refusal != nullptr && std::string(name) == step.refusal ? 1 : 0)
                        << name << " " << delta.dump();
                EXPECT_EQ(delta["paintListBuildCount"], step.refusal != nullptr ? 1 : 0) << delta.dump();
                const long long visits = delta["paintNodeVisitCount"].get<long long>();
                if (more == 3)
                    visitsAtFew.push_back(visits);
                else if (step.refusal == nullptr) {
                    EXPECT_EQ(visits, visitsAtFew.at(at))
                        << "nodes visited with 3 more rows and with 30 more";
                }
                ++at;
            }
        }
    }
}

// Boxes laid out anew or put in under an element's transform space are painted in that space
// by a patch, beside a page built from scratch: a badge whose positioned box took a transform (the
// list built then, or built again after), a paragraph's text in a transformed block in flow, a block
// put into a transformed block (which grows, so the block is painted again with it), first or last,
// and into one of fixed height (painted alone then), an inline put into a paragraph (laid out again
// and painted with it). At fonts of 12 and 15 px.
TEST(StylePatch, BoxesLaidOutAnewUnderATransformPaintInItsSpace) {
    const struct {
        const char* name;
        const char* body;
        std::vector<const char*> steps; // the last one patches the kept lists
    } cases[] = {
        {"a badge's text in a box that took a transform",
         "<div class=held id=h><span class=badge id=b>3</span></div><p>after</p>",
         {"$('h').classList.add('bump')", "$('b').firstChild.appendData(' more')"}},
        {"the same after a build",
         "<div class=held id=h><span class=badge id=b>3</span></div><p>after</p>",
         {"$('h').classList.add('bump')", "__paint.markPaintDirty()",
          "$('b').firstChild.appendData(' more')"}},
        {"a paragraph's text in a transformed block",
         "<div class=bump><p id=t>words</p></div><p>after</p>",
         {"$('t').firstChild.appendData(' more')"}},
        {"a block put into a transformed block",
         "<div class=bump id=k><p>words</p></div><p>after</p>",
         {"const n = document.createElement('p'); n.textContent = 'new words'; $('k').appendChild(n)"}},
        {"a block put first into a transformed block",
         "<div class=bump id=k><p>words</p></div><p>after</p>",
         {"const n = document.createElement('p'); n.textContent = 'new words'; $('k').prepend(n)"}},
        // The block keeps its height: the new block is painted alone, in the block's space.
        {"a block put into a transformed block of fixed height",
         "<div class='bump tall' id=k><p>words</p></div><p>after</p>",
         {"const n = document.createElement('p'); n.textContent = 'new words'; $('k').appendChild(n)"}},
        {"a block put first into a transformed block of fixed height",
         "<div class='bump tall' id=k><p>words</p></div><p>after</p>",
         {"const n = document.createElement('p'); n.textContent = 'new words'; $('k').prepend(n)"}},
        // Layout lays the paragraph out again alone, and paint paints it again.
        {"an inline put first into a transformed paragraph",
         "<div class=bump id=k><span>words</span></div><p>after</p>",
         {"const n = document.createElement('span'); n.textContent = 'new '; $('k').prepend(n)"}},
        {"an inline put into a paragraph",
         "<p id=k>some <b>words</b> here</p><p>after</p>",
         {"const n = document.createElement('i'); n.textContent = 'new'; $('k').insertBefore(n, "
          "$('k').lastChild)"}},
    };
    for (const int size : {12, 15}) {
        SCOPED_TRACE(size);
        const std::string css =
            "body { font-size: " + std::to_string(size) +
            "px } .held { position: relative; width: 70px; background-color: rgb(230, 230, 230) }"
            " .badge { position: absolute; left: 2px; top: 0; background-color: rgb(220, 80, 40) }"
            " .bump { transform: scale(1.2) rotate(4deg) } .tall { height: 90px }";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            StyledPage kept(css, c.body);
            std::string script;
            json delta;
            for (const char* step : c.steps) {
                SCOPED_TRACE(step);
                delta = frameBesideScratch(kept, css, c.body, script, step).first.delta;
            }
            EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
            EXPECT_EQ(delta["retainedPaintPatchCount"], 1) << delta.dump();
        }
    }
}

// A row put into a table refreshes only the spaces above the boxes it changed: the ancestors'
// scroll, sticky and transform spaces and the sticky header over a held run of rows, not a walk of
// every box. Each step beside a page built from scratch, the refresh reading as many boxes and
// spaces with 10 rows as with 40.
TEST(StylePatch, ARowPutInRefreshesTheSpacesAboveTheBoxesItChanged) {
    const std::string css =
        "body { margin: 0; font: 15px 'DejaVu Sans' } .scroller { height: 120px; overflow: auto }"
        " .inner { height: 80px; overflow: auto; margin: 4px 8px } table { border-spacing: 0; width: 200px }"
        " td, th { padding: 0 4px; width: 92px; line-height: 16px; height: 16px }"
        " thead th { position: sticky; top: 0; background: rgb(250, 250, 250) }"
        " tbody tr:nth-child(even) { background: rgb(230, 236, 244) }"
        " .turned { transform: rotate(3deg); margin: 6px }";
    const auto table = [](int rows, bool head) {
        std::string out = head ? "<table><thead><tr><th>Name</th><th>Sum</th></tr></thead><tbody id=b>"
                               : "<table><tbody id=b>";
        for (int i = 0; i < rows; ++i)
            out += "<tr><td>row " + std::to_string(i) + "</td><td>" + std::to_string(i * 7) + "</td></tr>";
        return out + "</tbody></table>";
    };
    const char* const putIn =
        "{ const r = $('b').rows[0].cloneNode(true); r.cells[0].textContent = 'new'; $('b').insertBefore(r, "
        "$('b').rows[3]); }";
    const char* const putInAbove =
        "{ const r = $('b').rows[1].cloneNode(true); r.cells[1].textContent = '99'; $('b').insertBefore(r, "
        "$('b').rows[2]); }";
    const char* const putAtTheEnd = "{ const r = $('b').rows[2].cloneNode(true); r.cells[0].textContent = "
                                    "'last'; $('b').appendChild(r); }";
    const struct {
        const char* name;
        const char* before;
        const char* after;
        const char* scroll; // the scroller moved before the rows change
        bool head;          // a sticky header row
        bool held;          // the rows after a row put in move as one held run
        // A second row put in under the nested scroller builds the list, on the path before the
        // refresh (it builds so with the whole tree walked too).
        bool secondBuilds = false;
    } cases[] = {
        {"a row put in mid-table in a scroller", "<div class=scroller id=s>", "</div>",
         "$('s').scrollTop = 8", false, false},
        {"a held run moved under a sticky header", "<div class=scroller id=s>", "</div>",
         "$('s').scrollTop = 40", true, true},
        {"a transform on an ancestor of the moved rows", "<div class=turned><div class=scroller id=s>",
         "</div></div>", "$('s').scrollTop = 20", true, false},
        {"a row put in under a nested scroller",
         "<div class=scroller id=o><p>above</p><div class=inner id=s>", "</div><p>below</p></div>",
         "$('o').scrollTop = 10; $('s').scrollTop = 24", true, false, true},
    };
    struct Step {
        const char* name;
        const char* script;
        bool inPlace; // the refresh keeps every space and reads those above the change alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Time is not left to decide: the bars scrolling shows are retired, as when their fade ran out.
        const std::string scrolled =
            std::string(c.scroll) + "; __paint.scrollbarShownAt().clear(); __paint.markPaintDirty()";
        const Step steps[] = {{"scrolled", scrolled.c_str(), false},
                              {"a row put in mid-table", putIn, true},
                              {"another put in above it", putInAbove, !c.secondBuilds},
                              {"a row put at the end", putAtTheEnd, true}};
        std::vector<long long> visitsAtFew;
        for (const int rows : {10, 40}) {
            SCOPED_TRACE(rows);
            const std::string body = std::string(c.before) + table(rows, c.head) + c.after;
            StyledPage kept(css, body);
            std::string script;
            std::size_t at = 0;
            for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                const json before = kept.counters();
                const json delta = frameBesideScratch(kept, css, body, script, step.script).first.delta;
                const json after = kept.counters();
                const auto moved = [&](const char* name) {
                    return after[name].get<long long>() - before[name].get<long long>();
                };
                if (step.inPlace) {
                    EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
                }
                if (step.inPlace) {
                    EXPECT_EQ(moved("transformRefreshesInPlace"), 1) << delta.dump();
                }
                if (c.held && step.script != putAtTheEnd && step.inPlace) {
                    EXPECT_GT(moved("heldRunsShifted"), 0) << delta.dump();
                }
                const long long visits = moved("transformRefreshVisits");
                if (rows == 10)
                    visitsAtFew.push_back(visits);
                else if (step.inPlace) {
                    EXPECT_EQ(visits, visitsAtFew.at(at)) << "boxes and spaces read with 10 rows and with 40";
                }
                ++at;
            }
        }
    }
}

// A transform set on or removed from an element in a subtree the patch paints again makes or loses
// its space in place: the new space numbered past the others and put where a build's walk reads it,
// the spaces below a new one numbered anew with it, those below a lost one put under its parent,
// and the boxes of that subtree alone read again, not the page. A leaf (a badge beside its text), a
// box with children, a badge in a scroller, and spaces inside spaces: each step beside a page built
// from scratch, with 3 and with 30 rows, the refresh reading as many boxes and spaces at both.
TEST(StylePatch, ATransformGainedOrLostRefreshesItsSpacesInPlace) {
    const std::string css =
        "p { margin: 0; height: 14px; font-size: 11px } .badge { position: absolute; left: 200px; top: 6px;"
        " min-width: 20px; height: 20px; background: rgb(220, 80, 40); color: rgb(255, 255, 255);"
        " font-size: 12px; line-height: 20px; text-align: center } .bump { transform: scale(1.2) }"
        " .turn { transform: rotate(10deg) translate(4px, 2px) }"
        " .held { position: relative; width: 120px; background: rgb(200, 200, 200) }"
        " .scroller { position: relative; height: 30px; overflow: auto; background: rgb(240, 240, 250) }"
        " .ctx { position: relative; z-index: 1; width: 160px; background: rgb(230, 240, 230) }"
        " .inner { position: relative; width: 80px; height: 20px; background: rgb(0, 160, 0) }";
    struct Step {
        const char* name;
        const char* script;
        // A space is made, lost or numbered anew (else only a matrix moves, which the refresh need
        // not read).
        bool changesSpaces;
    };
    const auto rows = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += "<p>row " + std::to_string(i) + "</p>";
        return out;
    };
    const struct {
        const char* name;
        const char* before; // the rows come between these
        const char* after;
        std::vector<Step> steps;
    } cases[] = {
        {"a leaf",
         "<div class=badge id=t>0</div>",
         "",
         {{"set beside its text", "$('t').textContent = '1'; $('t').classList.add('bump')", true},
          {"changed", "$('t').style.transform = 'rotate(20deg)'", false},
          {"removed", "$('t').classList.remove('bump'); $('t').style.transform = ''", true},
          {"set by translate", "$('t').style.translate = '3px 4px'", true},
          {"removed beside its text", "$('t').style.translate = ''; $('t').textContent = '12'", true}}},
        {"a box with children",
         "<div class=held id=t><p>one</p><p>two</p><span>three</span></div>",
         "",
         {{"set", "$('t').classList.add('turn')", true},
          {"changed", "$('t').style.transform = 'translate(6px, 3px)'", false},
          {"removed", "$('t').classList.remove('turn'); $('t').style.transform = ''", true}}},
        {"a badge in a scroller",
         "<div class=scroller id=s><div class=badge id=t>0</div>",
         "</div>",
         {{"set", "$('t').classList.add('bump')", true},
          {"removed", "$('t').classList.remove('bump')", true}}},
        {"spaces inside spaces",
         "<div class=ctx id=o><div class='inner turn' id=i>in</div><p>held</p></div>",
         "",
         {{"the outer's set", "$('o').classList.add('bump')", true},
          {"the inner's removed", "$('i').classList.remove('turn')", true},
          {"the inner's set again", "$('i').classList.add('turn')", true},
          {"the outer's removed", "$('o').classList.remove('bump')", true}}},
    };
    const char* const walkedFor[] = {"transformRefreshWalkedForSvg", "transformRefreshWalkedForBudget",
                                     "transformRefreshWalkedForDocumentScroll",
                                     "transformRefreshWalkedForSpaceChange",
                                     "transformRefreshWalkedForUnreached"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<long long> visitsAtFew;
        for (const int n : {3, 30}) {
            SCOPED_TRACE(n);
            const std::string body = std::string(c.before) + rows(n) + c.after;
            StyledPage kept(css, body);
            std::string script;
            std::size_t at = 0;
            for (const Step& step : c.steps) {
                SCOPED_TRACE(step.name);
                const json before = kept.counters();
                const json delta = frameBesideScratch(kept, css, body, script, step.script).first.delta;
                const json after = kept.counters();
                const auto moved = [&](const char* name) {
                    return after[name].get<long long>() - before[name].get<long long>();
                };
                EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
                EXPECT_EQ(delta["transformSpaceRefusedCount"], 0) << delta.dump();
                for (const char* name : walkedFor)
                    EXPECT_EQ(moved(name), 0) << name;
                if (step.changesSpaces) {
                    EXPECT_EQ(moved("transformRefreshesInPlace"), 1);
                    EXPECT_GT(moved("transformSpacesChangedInPlace"), 0);
                } else {
                    EXPECT_EQ(moved("transformSpacesChangedInPlace"), 0);
                }
                const long long visits = moved("transformRefreshVisits");
                if (n == 3)
                    visitsAtFew.push_back(visits);
                else
                    EXPECT_EQ(visits, visitsAtFew.at(at)) << "boxes and spaces read with 3 rows and with 30";
                ++at;
            }
        }
    }
}

// A striped table of four rows of a field and a text, alone and in a block beside an absolute
// badge at its static place.
constexpr const char* kStripedFields =
    "<table class=striped><tbody id=t><tr><td><input value=a0></td><td>v0</td></tr><tr><td><input "
    "value=a1></td><td>v1</td></tr><tr><td><input value=a2></td><td>v2</td></tr><tr><td><input "
    "value=a3></td><td>v3</td></tr></tbody></table><p>after</p>";
constexpr const char* kBadgedStripedFields =
    "<div class=badged><table class=striped><tbody id=t><tr><td><input value=a0></td><td>v0</td></tr><tr><td>"
    "<input value=a1></td><td>v1</td></tr><tr><td><input value=a2></td><td>v2</td></tr><tr><td><input "
    "value=a3></td><td>v3</td></tr></tbody></table><div class=sbadge>7</div></div><p>after</p>";

// Rows holding controls, replaced boxes and atoms put in beside rows that hold them too: each new
// row is collected and encoded alone (the controls' content read then), its paragraphs' atoms sized
// in the solve's rounds, and the kept pass holds its atoms for the next change, as a page built from
// scratch places and paints them. At fonts of 12 and 15 px.
TEST(StylePatch, RowsOfControlsPutInAreSplicedIn) {
    constexpr const char* sheet =
        "<p><input value=top> a field above</p><table><tbody><tr><td><input value=a></td><td><input "
        "type=checkbox checked></td></tr><tr><td><select><option>one</option></select></td><td><img width=12 "
        "height=9></td></tr></tbody></table><table class=collapsed style='border-collapse: "
        "collapse'><tbody><tr>"
        "<td style='border: 1px solid'><input value=c></td></tr></tbody></table>";
    const SpliceCase cases[] = {
        {"a row of fields appended", sheet,
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><input value=new></td><td><input "
         "value=\"a longer value\"></td>'; document.querySelector('tbody').append(r); }"},
        {"a row of a check box and a select put first", sheet,
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><input type=checkbox></td><td><select>"
         "<option>longer option</option></select></td>'; const b = document.querySelector('tbody');"
         " b.insertBefore(r, b.firstChild); }"},
        {"a row of an image and text beside a field put among the rows", sheet,
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><img width=30 height=14></td><td>x "
         "<input value=v size=3> y</td>'; const b = document.querySelector('tbody');"
         " b.insertBefore(r, b.children[1]); }"},
        {"a row of fields appended to a table of collapsed borders", sheet,
         "{ const r = document.createElement('tr'); r.innerHTML = '<td style=\"border: 1px solid\"><input "
         "value=d></td>'; document.querySelectorAll('tbody')[1].append(r); }"},
        {"blocks of fields and check boxes put among blocks that hold them",
         "<div><div><input value=a> one</div><div><input type=checkbox> two</div></div>",
         "{ const d = document.createElement('div'); d.innerHTML = '<input value=b> <input type=checkbox "
         "checked> three'; const l = document.querySelector('div'); l.insertBefore(d, l.lastChild); }"},
        // The rows after a row put in or moved are restyled by their place (the stripes, and the
        // fields' placeholders given again as they were), and keep their entries.
        {"a row of fields put first into a striped table of fields", kStripedFields,
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><input value=new></td><td><input "
         "type=checkbox checked></td>'; $('t').prepend(r); }"},
        {"a row of a field and a select put among striped rows beside a static badge", kBadgedStripedFields,
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><input value=new></td><td><select>"
         "<option>one</option></select></td>'; $('t').insertBefore(r, $('t').children[1]); }"},
        {"a row of fields put first into a striped table beside a static badge", kBadgedStripedFields,
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><input value=new></td><td><input "
         "type=checkbox checked></td>'; $('t').prepend(r); }"},
        // The two rows take each other's places and numbers: the table's cell areas name the rows
        // anew (the stripe follows the row that now has it).
        {"a row of fields moved up among striped rows of its height", kStripedFields,
         "$('t').insertBefore($('t').children[2], $('t').children[1])"},
    };
    spliceBesideScratch(cases, "the new row is spliced in, not the page collected");
}

// A block-level child moved into an inline of a paragraph of several lines while its old list is
// spliced: the paragraph collected again beside the splice lays out its lines and boxes anew, as a
// page built from scratch does (its lines were kept from the records before, and the moved list
// item had no box). At fonts of 12 and 15 px.
TEST(StylePatch, ABlockMovedIntoAnInlineOfSeveralLinesIsLaidOutAsAnew) {
    const SpliceCase cases[] = {
        {"a list's last item to an inline's start",
         "<div class=wide>Block 3 with <span class=pad>x</span> and <b>bold "
         "words</b>x</div><ul><li>a</li><li>x</li></ul>",
         "{ const s = document.querySelector('.pad'); s.insertBefore(document.querySelector('ul').lastChild, "
         "s.firstChild); }"},
        {"a list's only item to an inline's end",
         "<div style='width: 100px'>Block 3 with <span>x</span></div><ul><li>x</li></ul>",
         "document.querySelector('span').append(document.querySelector('li'))"},
        {"a middle list item to a span between texts",
         "<ul><li>a</li><li>b</li><li>c</li></ul><div class=x>alpha with  more more<span "
         "class=pad>86</span>alpha "
         "and words enough to wrap the line twice over at this width<b>alpha</b></div>",
         "{ const s = document.querySelector('.pad'); s.insertBefore(document.querySelectorAll('li')[1], "
         "s.firstChild); }"},
    };
    spliceBesideScratch(cases, "the old list is spliced");
}

// A child moved from a later list to the start of an earlier one, both lists spliced: the entries
// between them take new numbers, and a kept sibling the move left behind can keep its own number
// while its parent's changes. Its record is linked to its parent again (it was laid out under the
// entry that now holds its parent's old number: a row of no height, a cell left where it stood).
TEST(StylePatch, AKeptChildWhoseParentTookAnotherNumberIsLaidOutUnderIt) {
    const SpliceCase cases[] = {
        {"a table cell to an earlier row",
         "<table><tbody><tr><td>a</td><td>b</td></tr><tr><td>x</td></tr><tr><td>long words "
         "here</td><td>new</td>"
         "</tr></tbody></table>",
         "{ const r = document.querySelectorAll('tr'); r[1].insertBefore(r[2].firstChild, r[1].firstChild); "
         "}"},
        {"a table cell to the end of the first row",
         "<table><tbody><tr><td>a</td></tr><tr><td>x</td></tr><tr><td>long "
         "words</td><td>kept</td></tr></tbody>"
         "</table>",
         "{ const r = document.querySelectorAll('tr'); r[0].append(r[2].firstChild); }"},
        {"a block to an earlier block",
         "<ul><li>a</li><li>b</li></ul><div><p>x</p></div><div><p>long words</p><p>kept</p></div>",
         "{ const d = document.querySelectorAll('body > div'); d[0].insertBefore(d[1].firstChild, "
         "d[0].firstChild); }"},
        {"a flex item to an earlier row",
         "<div class=row><span>one</span></div><div class=row><span>two words</span><span>kept</span></div>",
         "{ const d = document.querySelectorAll('.row'); d[0].prepend(d[1].firstChild); }"},
    };
    spliceBesideScratch(cases, "both lists are spliced");
}

// Seeds of the search below: the generator's steps in their shuffled orders leave the kept page's
// boxes where a page made anew puts them, at fonts of 12 and 15 px. Order 50 moved the list item of
// the cases of inlines above, order 61 a table cell to an earlier row; the others never found a box
// apart. Two tests: the suite's processes each take every n-th test.
namespace {
void mixedOrdersPlaceBoxesAsAnew(std::initializer_list<unsigned> orders) {
    for (const unsigned order : orders) {
        for (const int size : {12, 15}) {
            SCOPED_TRACE(order);
            SCOPED_TRACE(size);
            EXPECT_EQ(firstMixedFault(mixedCss(size, false), shuffledMixedSteps(order), 8), 0u)
                << "the first step whose boxes are apart";
        }
    }
}
} // namespace

TEST(StylePatch, MixedChangesInShuffledOrdersThatMovedBoxesPlaceThemAsAnew) {
    mixedOrdersPlaceBoxesAsAnew({50u, 61u});
}
TEST(StylePatch, MixedChangesInOtherShuffledOrdersPlaceBoxesAsAnew) {
    mixedOrdersPlaceBoxesAsAnew({7u, 33u});
}

// The search that finds the cases below (run by hand): TOVARIN_MIXED_SEARCH=<first>-<last> runs
// the generator's steps in the orders those seeds draw at fonts of 12 and 15 px, and prints the
// first step whose boxes differ from a page made anew and the shortest list of steps that shows it.
TEST(StylePatch, DISABLED_MixedChangesInShuffledOrdersSearch) {
    const char* range = std::getenv("TOVARIN_MIXED_SEARCH");
    ASSERT_NE(range, nullptr) << "TOVARIN_MIXED_SEARCH=<first>-<last>";
    const unsigned first = static_cast<unsigned>(std::strtoul(range, nullptr, 10));
    const char* dash = std::strchr(range, '-');
    const unsigned last =
        dash == nullptr ? first : static_cast<unsigned>(std::strtoul(dash + 1, nullptr, 10));
    for (unsigned order = first; order <= last; ++order) {
        for (const int size : {12, 15}) {
            const std::string css = mixedCss(size, false);
            const std::vector<MixedStep> steps = shuffledMixedSteps(order);
            const std::size_t at = firstMixedFault(css, steps, 8);
            std::printf("order %u at %d px: %s\n", order, size,
                        at == 0 ? "kept as made anew" : ("apart after step " + std::to_string(at)).c_str());
            if (at == 0)
                continue;
            const std::vector<MixedStep> upTo(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at));
            // TOVARIN_MIXED_SEARCH_WHOLE: the boxes apart after the whole run up to the fault, not minimised.
            const std::vector<MixedStep> fewest =
                std::getenv("TOVARIN_MIXED_SEARCH_WHOLE") != nullptr ? upTo : minimisedMixedSteps(css, upTo);
            std::string list;
            for (const MixedStep& step : fewest)
                list += "{" + std::to_string(step.kind) + ", " + std::to_string(step.seed) + "u}, ";
            std::printf("  fewest steps (%zu): %s\n%s", fewest.size(), list.c_str(),
                        placesApart(keptPlaces(css, fewest).back(), placesMadeAnew(css, fewest)).c_str());
            std::fflush(stdout);
        }
    }
}

// The generator's steps in their order, seeded as the ordered run seeds them from `seed`, over a
// page that holds the rows of flex items with inlines and of text beside inputs from the start (the
// ordered run puts them in at its first restyle of cells): at 15 px seed 97 moved a table row into
// a flex item and changed a cell of it, which left the item taller than a page made anew.
TEST(StylePatch, MixedChangesOverRowsOfInlinesFromTheStartPlaceBoxesAsAnew) {
    const std::string body =
        mixedBody() +
        "<div class=row><label>a <b>bold</b> label</label><span>an <i>inline</i> span</span>loose</div>"
        "<div class='row form'><input value=v><label>beside <b>bold</b> text</label>"
        "<input type=checkbox>after</div>";
    std::vector<MixedStep> steps;
    unsigned s = 97u;
    for (const int kind : kMixedKinds) {
        s = s * 2654435761u + 97u;
        steps.push_back({kind, s % 100000u});
    }
    EXPECT_EQ(firstMixedFault(mixedCss(15, false), steps, 8, body), 0u)
        << "the first step whose boxes are apart";
}

// A table row in a flex item (in a table of its own, made round it), then a cell's text changed:
// the row's other cells are laid out again under the height the change gives the row, as a page
// built from scratch lays them out (their kept layouts made the item 5 px taller at 15 px). At
// fonts of 12 and 15 px.
TEST(StylePatch, ACellChangedInAFlexItemLaysOutItsRowAnew) {
    const std::string body =
        "<div class=row><span>one</span><span id=s>two words</span>loose text</div><p>after</p>"
        "<table><tbody><tr id=r><td id=u>r2</td><td id=v>value 14</td></tr></tbody></table>";
    const struct {
        const char* name;
        const char* body;
        const char* first;
        const char* second;
    } cases[] = {
        {"the row moved in, text added to its last cell", body.c_str(), "$('s').prepend($('r'))",
         "$('v').firstChild.appendData(' more')"},
        {"the row moved in, its first cell's text added to", body.c_str(), "$('s').prepend($('r'))",
         "$('u').firstChild.appendData(' more')"},
        {"the row moved in, its last cell's text replaced", body.c_str(), "$('s').prepend($('r'))",
         "$('v').textContent = 'value 14 more'"},
        {"the row in the item from the first frame", "",
         "document.body.innerHTML = '<div class=row><span>one</span><span id=s>two words</span>loose "
         "text</div>"
         "<p>after</p><table><tbody><tr id=r><td>r2</td><td id=v>value 14</td></tr></tbody></table>';"
         " $('s').prepend($('r'))",
         "$('v').firstChild.appendData(' more')"},
    };
    for (const int size : {12, 15}) {
        SCOPED_TRACE(size);
        const std::string css = mixedCss(size, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            StyledPage kept(css, c.body);
            std::string script;
            (void)frameBesideScratch(kept, css, c.body, script, c.first);
            (void)frameBesideScratch(kept, css, c.body, script, c.second);
        }
    }
}

// Table pages (separate and collapsed borders, a caption, a header and striped rows, links and
// badges in the cells, a table of fixed layout, rows straight under a table): a row appended,
// removed, inserted or ten removed, where no column widens, lays out a number of boxes that does
// not grow with the table, and every step shows, hits and places what a page built from scratch
// through the same steps does. A row that widens a column lays its table out again.
TEST(StylePatch, ARowAddedOrRemovedLaysOutWhatItReaches) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans'; margin: 8px } table { border-spacing: 2px } td, th { padding: 1px "
        "4px }"
        " #t2 { border-collapse: collapse } #t2 td { border: 1px solid rgb(200, 200, 200); height: 16px }"
        " #t3 { table-layout: fixed; width: 300px } tbody tr:nth-child(even) { background-color: rgb(232, "
        "238, 248) }"
        " .badge { padding: 0 4px; border-radius: 6px; background-color: rgb(50, 100, 200); color: white }";
    const auto page = +[](int rows) {
        std::string body;
        for (const char* id : {"t1", "t2", "t3"}) {
            body += std::string("<table id=") + id + "><caption>Rows of " + id +
                    "</caption><thead><tr><th>Number</th><th>A longer "
                    "heading</th><th>Tag</th></tr></thead><tbody>";
            for (int r = 0; r < rows; ++r) {
                const std::string n = std::to_string(r);
                body += "<tr><td>" + n + "</td><td><a href='#r" + n + "'>Row " + n +
                        "</a></td><td><span class=badge>t" + std::to_string(r % 7) + "</span></td></tr>";
            }
            body += "</tbody></table>";
        }
        return body + "<div id=loose></div><p>After the tables</p>";
    };
    const char* rowOf = "(n) => { const tr = document.createElement('tr'); tr.innerHTML = '<td>' + n + "
                        "'</td><td><a href=\\'#\\'>Row ' + n +"
                        " '</a></td><td><span class=badge>t1</span></td>'; return tr; }";
    struct Step {
        const char* name;
        const char* script;
        bool bounded;
    };
    const Step steps[] = {
        {"a row appended", "for (const t of ['t1', 't2', 't3']) $(t).tBodies[0].appendChild(row(7))", true},
        {"the last row removed", "for (const t of ['t1', 't2', 't3']) $(t).tBodies[0].lastChild.remove()",
         true},
        {"a row inserted in the middle",
         "for (const t of ['t1', 't2', 't3']) { const b = $(t).tBodies[0]; b.insertBefore(row(8), "
         "b.rows[b.rows.length >> 1]); }",
         true},
        {"ten rows removed",
         "for (const t of ['t1', 't2', 't3']) { const b = $(t).tBodies[0]; for (let i = 0; i < 10; ++i) "
         "b.rows[5].remove(); }",
         true},
        {"rows straight under a table",
         "{ const t = document.createElement('table'); for (let i = 0; i < 3; ++i) t.appendChild(row(i)); "
         "$('loose').appendChild(t); }",
         true},
        {"a row added to it", "$('loose').firstChild.appendChild(row(4))", true},
        {"a row that widens a column",
         "{ const r = row(9); r.cells[1].textContent = 'a cell of text wider than any other'; "
         "$('t1').tBodies[0].appendChild(r); }",
         false},
    };
    const auto run = [&](const std::string& body) {
        StyledPage kept(css, body);
        std::string script = std::string("var row = ") + rowOf + ";";
        (void)kept.frame(script);
        std::vector<long long> laidOut;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto frames = frameBesideScratch(kept, css, body, script, step.script);
            laidOut.push_back(frames.first.delta["layoutBoxesLaidOut"].get<long long>());
        }
        return laidOut;
    };
    const std::vector<long long> small = run(page(40));
    const std::vector<long long> large = run(page(160));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        if (!steps[i].bounded)
            continue;
        EXPECT_EQ(small[i], large[i]) << "the boxes laid out do not grow with the table";
        EXPECT_LE(large[i], 60) << "of three tables of 160 rows";
    }
}

// Rows whose cells hold inline elements (a link, a padded badge, a date, a code in another font) and
// feed items led by a bold name with a margin, in a table and a feed of 160 and of 480, their places
// on the binary grid: children taken out or put in before them move the siblings after them, whose
// boxes carry their inline boxes and text runs in held moves, so the boxes written back do not grow
// with the page. Every step shows, hits and places (inline elements too) what a page built from
// scratch through the same steps does.
TEST(StylePatch, SiblingsAfterASpliceCarryTheirInlineBoxesInOneHeldMove) {
    const std::string css =
        "body { font: 15px 'DejaVu Sans'; margin: 8px } table { border-collapse: separate; border-spacing: 0 "
        "}"
        " td { padding: 4px 8px; border-bottom: 1px solid rgb(238, 238, 238) } a { color: rgb(11, 87, 208) }"
        " .badge { border-radius: 10px; padding: 1px 8px; font-size: 10px; color: white;"
        " background-color: rgb(26, 115, 232) } .code { font-family: 'DejaVu Sans Mono', monospace }"
        " .item { padding: 8px 12px; border-bottom: 1px solid rgb(230, 230, 230); font-size: 15px }"
        " .item b { color: rgb(29, 53, 87); margin-right: 6px }";
    const auto page = +[](int count) {
        std::string body = "<table><tbody id=rows>";
        for (int r = 0; r < count; ++r) {
            const std::string n = std::to_string(r);
            body += "<tr id=r" + n + "><td>" + std::to_string(10000 + r) + "</td><td><a href='#c" + n +
                    "'>Customer " + std::to_string(r % 97) + "</a></td><td><span class=badge>" +
                    (r % 2 == 0 ? "open" : "paid") + "</span></td><td><time>2026-0" +
                    std::to_string(r % 9 + 1) + "-1" + std::to_string(r % 10) +
                    "</time></td><td><span class=code>INV-" + std::to_string(r * 7919 % 100000) +
                    "</span></td></tr>";
        }
        body += "</tbody></table><div id=feed>";
        for (int i = 0; i < count; ++i) {
            body += "<div class=item id=i" + std::to_string(i) + "><b>@user" + std::to_string(i % 31) +
                    "</b>posted " + std::to_string(i % 60) + " minutes ago: item " + std::to_string(i) +
                    "</div>";
        }
        return body + "</div>";
    };
    struct Step {
        const char* name;
        const char* script;
    };
    const Step steps[] = {
        {"100 rows removed", "for (const r of [...$('rows').rows].slice(20, 120)) r.remove()"},
        {"100 items removed", "for (const e of [...$('feed').children].slice(10, 110)) e.remove()"},
        {"a row removed near the top", "$('rows').rows[2].remove()"},
        {"an item removed near the top", "$('feed').children[3].remove()"},
        {"a row put in near the top", "{ const tr = document.createElement('tr'); tr.innerHTML = "
                                      "'<td>new</td><td><a href=\\'#\\'>Someone</a></td>';"
                                      " $('rows').insertBefore(tr, $('rows').rows[1]); }"},
        {"an item put in near the top", "{ const d = document.createElement('div'); d.className = 'item'; "
                                        "d.innerHTML = '<b>@new</b>just now';"
                                        " $('feed').insertBefore(d, $('feed').children[1]); }"},
    };
    const auto run = [&](int count) {
        const std::string body = page(count);
        StyledPage kept(css, body);
        return keptStepDeltas(kept, css, body, steps, [](const Step&, const json& delta) {
            EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
            EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
            EXPECT_GE(delta["layoutMovesHeld"].get<long long>(), 1) << delta.dump();
        });
    };
    const std::vector<json> small = run(160);
    const std::vector<json> large = run(480);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(small[i]["layoutBoxesApplied"], large[i]["layoutBoxesApplied"])
            << "boxes written back do not grow with the page";
        EXPECT_LE(large[i]["layoutBoxesApplied"].get<long long>(), 20) << "of a page of about 6,000 boxes";
    }
}

// Rows of a data table, each with an underlined link (and in some rows a dotted, dashed, double or
// wavy line over other text), a padded badge and a code, on whole pixels: runs of rows taken out
// move the rows after them, whose decoration lines move with their boxes, so paint keeps its lists
// and visits as many boxes at 120 rows as at 360. Every step shows, hits and places what a page
// built from scratch through the same steps, and one made in one frame, do.
TEST(StylePatch, RowsAfterRowsTakenOutOfATableKeepTheirDecorationLinesAndThePaint) {
    const std::string css =
        "body { font: 15px 'DejaVu Sans'; margin: 8px } table { border-collapse: separate; border-spacing: 0 "
        "}"
        " td { padding: 4px 8px; border-bottom: 1px solid rgb(238, 238, 238) } a { color: rgb(11, 87, 208) }"
        " .badge { border-radius: 10px; padding: 1px 8px; font-size: 10px; color: white;"
        " background-color: rgb(26, 115, 232) } .code { font-family: 'DejaVu Sans Mono', monospace }"
        " .dotted { text-decoration: underline dotted } .dashed { text-decoration: overline dashed }"
        " .double { text-decoration: line-through double } .wavy { text-decoration: underline wavy }";
    const auto page = +[](int rows) {
        const char* lines[] = {"dotted", "dashed", "double", "plain", "plain", "wavy", "plain"};
        std::string body = "<table><tbody id=rows>";
        for (int r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            body += "<tr><td>" + std::to_string(10000 + r) + "</td><td><a href='#c" + n + "'>Customer " +
                    std::to_string(r % 97) + "</a></td><td><span class=badge>" +
                    (r % 2 == 0 ? "open" : "paid") + "</span></td><td><span class=code>INV-" +
                    std::to_string(r * 7919 % 100000) + "</span> <span class=" + lines[r % 7] + ">n" + n +
                    "</span></td></tr>";
        }
        return body + "</tbody></table><p>After the table</p>";
    };
    struct Step {
        const char* name;
        const char* script;
    };
    const Step steps[] = {
        {"40 rows taken out", "for (const r of [...$('rows').rows].slice(3, 43)) r.remove()"},
        {"two rows taken out", "$('rows').rows[1].remove(); $('rows').rows[1].remove()"},
        {"two rows taken out below the screen", "$('rows').rows[30].remove(); $('rows').rows[40].remove()"},
    };
    const auto run = [&](int rows) {
        const std::string body = page(rows);
        StyledPage kept(css, body);
        return keptStepDeltas(kept, css, body, steps, [](const Step&, const json& delta) {
            EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
            EXPECT_EQ(delta["retainedPaintPatchCount"], 1) << delta.dump();
        });
    };
    const std::vector<json> small = run(120);
    const std::vector<json> large = run(360);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(small[i]["paintNodeVisitCount"], large[i]["paintNodeVisitCount"])
            << "paint does not grow with the table";
        EXPECT_LE(large[i]["paintNodeVisitCount"].get<long long>(), 120) << large[i].dump();
    }
}

// A row put in near the top of a table whose even rows' cells are padded more flips every later
// row's padding, so layout takes every later row as new: the patch that would take out and put back
// every later row's paint, one subtree at a time, builds the lists instead (its splices together
// cost many builds), and shows what a page built from scratch shows.
TEST(StylePatch, APatchSplicingMostOfThePageBuildsInstead) {
    const std::string css = "body { font: 12px 'DejaVu Sans'; margin: 0 } td { padding: 1px 4px }"
                            " tbody tr:nth-child(even) td { padding: 2px 4px }";
    for (const int rows : {300, 900}) {
        SCOPED_TRACE(rows);
        std::string body = "<table><tbody id=rows>";
        for (int r = 0; r < rows; ++r)
            body += "<tr><td>row " + std::to_string(r) + "</td><td><b>" + std::to_string(r * 7) +
                    "</b></td></tr>";
        body += "</tbody></table>";
        StyledPage kept(css, body);
        std::string script;
        const auto [retained, fresh] = frameBesideScratch(
            kept, css, body, script,
            "const tr = document.createElement('tr'); tr.innerHTML = '<td>new</td><td><b>1</b></td>';"
            " const list = document.getElementById('rows'); list.insertBefore(tr, list.children[2])");
        EXPECT_EQ(retained.delta["paintListBuildCount"], 1);
        EXPECT_EQ(retained.delta["paintSubtreesDroppedCount"], 0);
    }
}

// A data table under a sticky header (striped rows, underlined links, badges), in a scroller and in
// the document: rows taken out leave the scroller's box as it was and change its extent alone. With
// its bars hidden it paints nothing of its own, with them shown only its bars are written again, so
// paint drops the rows taken out and moves those after them as one held run, their stripes (which
// stand in the table's layer run) with them, and visits as many boxes at 120 rows as at 360. An
// offset the shorter extent clamps is moved as a scroll moves it. Every step shows, hits and places
// what a page built from scratch through the same steps does.
TEST(StylePatch, RowsTakenOutOfATableInAScrollerKeepThePaint) {
    const std::string sheet =
        "body { font: 15px 'DejaVu Sans'; margin: 8px } #s.scroller { height: 240px; overflow: auto; border: "
        "1px "
        "solid "
        "rgb(204, 204, 204) } table { border-collapse: separate; border-spacing: 0 }"
        " thead th { position: sticky; top: 0; background: rgb(250, 250, 250); border-bottom: 2px solid "
        "rgb(204, 204, 204); text-align: left; padding: 6px 8px } td { padding: 4px 8px; border-bottom: 1px "
        "solid rgb(238, 238, 238) } tbody tr:nth-child(even) { background: rgb(246, 248, 250) }"
        " a { color: rgb(11, 87, 208) } .badge { border-radius: 10px; padding: 1px 8px; font-size: 10px;"
        " color: white; background: rgb(24, 128, 56) }";
    const auto page = +[](int rows, bool scrolls) {
        std::string body = std::string(scrolls ? "<div id=s class=scroller>" : "<div id=s>") +
                           "<table><thead><tr><th>Invoice</th><th>Customer</th><th>Status</th>"
                           "</tr></thead><tbody id=rows>";
        for (int r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            body += "<tr><td>" + std::to_string(10000 + r) + "</td><td><a href='#c" + n + "'>Customer " +
                    std::to_string(r % 97) + "</a></td><td><span class=badge>" +
                    (r % 2 == 0 ? "open" : "paid") + "</span></td></tr>";
        }
        return body + "</tbody></table></div><p>After the scroller</p>";
    };
    struct Step {
        const char* name;
        const char* script; // bars shown stay shown and hidden ones hidden: time is not left to decide;
                            // `S` is what scrolls the table
        bool removes;       // takes rows out (the others scroll)
        bool kept = true;   // paint keeps its lists (false: the frame alone is checked)
        bool clamps = false; // the offset the shorter extent clamps
        bool inserts = false; // puts rows in
    };
    const std::vector<Step> steps = {
        {"rows taken out below the screen", "for (const r of [...$('rows').rows].slice(60, 100)) r.remove()",
         true},
        {"rows taken out on the screen", "for (const r of [...$('rows').rows].slice(2, 6)) r.remove()", true},
        {"scrolled down, the bars hidden", "S.scrollTop = 300; __paint.scrollbarShownAt().clear()", false},
        {"rows taken out above the offset",
         "for (const r of [...$('rows').rows].slice(1, 3)) r.remove(); __paint.scrollbarShownAt().clear()",
         true},
        {"rows taken out below the offset, the bars shown",
         "$('rows').rows[14].remove(); $('rows').rows[14].remove();"
         " __paint.scrollbarShownAt().forEach((at, owner, bars) => bars.set(owner, Infinity))",
         true},
        {"scrolled to the end, the bars hidden", "S.scrollTop = 1e6; __paint.scrollbarShownAt().clear()",
         false},
        {"rows taken out at the end: the offset clamps",
         "for (const r of [...$('rows').rows].slice(20, 40)) r.remove(); __paint.scrollbarShownAt().clear()",
         true, true, true},
        {"scrolled to the top", "S.scrollTop = 0; __paint.scrollbarShownAt().clear()", false},
        // Rows put in flip the stripes of every row after an odd count of them: layout keeps those
        // rows' entries with their new backgrounds and lays out the new rows alone. Paint builds
        // its lists for a row put in before kept rows of this table today (the frames alone are
        // checked).
        {"a row put in on the screen",
         "{ const r = $('rows').rows[3]; r.before(r.cloneNode(true)); __paint.scrollbarShownAt().clear() }",
         false, false, false, true},
        {"rows put in below the screen",
         "{ const r = $('rows').rows[30]; r.after(r.cloneNode(true), r.cloneNode(true), r.cloneNode(true));"
         " __paint.scrollbarShownAt().clear() }",
         false, false, false, true},
        {"a row put in first",
         "{ $('rows').prepend($('rows').rows[5].cloneNode(true)); __paint.scrollbarShownAt().clear() }",
         false, false, false, true},
        {"a fragment of two rows put in first",
         "{ const f = document.createDocumentFragment(); f.append($('rows').rows[4].cloneNode(true),"
         " $('rows').rows[7].cloneNode(true)); $('rows').prepend(f); __paint.scrollbarShownAt().clear() }",
         false, false, false, true},
        {"a fragment of three rows put in the middle",
         "{ const f = document.createDocumentFragment(); for (const k of [1, 2, 3]) "
         "f.append($('rows').rows[k].cloneNode(true));"
         " $('rows').rows[Math.floor($('rows').rows.length / 2)].before(f); "
         "__paint.scrollbarShownAt().clear() }",
         false, false, false, true},
        {"a row put in last",
         "{ $('rows').append($('rows').rows[2].cloneNode(true)); __paint.scrollbarShownAt().clear() }", false,
         true, false, true},
        {"a fragment of rows put in last",
         "{ const f = document.createDocumentFragment(); f.append($('rows').rows[2].cloneNode(true),"
         " $('rows').rows[3].cloneNode(true), $('rows').rows[4].cloneNode(true)); $('rows').append(f);"
         " __paint.scrollbarShownAt().clear() }",
         false, true, false, true},
    };
    struct Place {
        const char* name;
        bool scrolls;
        const char* scroller;
        int shifts;      // the shifts of a removal: the held run, and the paragraph after the table
                         // where the document scrolls it
        bool keepsClamp; // whether a clamped offset keeps the lists (the document's builds them today)
        const char* css = "";
        bool counted = true; // false: the frames alone are checked (a collapsed table's edges are
                             // solved across its rows, so it is painted again with them)
    };
    for (const Place place :
         {Place{"in a scroller", true, "$('s')", 1, true},
          Place{"in the document", false, "document.scrollingElement", 2, false},
          Place{"collapsed borders, in a scroller", true, "$('s')", 1, true,
                " table { border-collapse: collapse } td { border: 1px solid rgb(200, 210, 220) }", false}}) {
        SCOPED_TRACE(place.name);
        const auto run = [&](int rows) {
            const std::string body = page(rows, place.scrolls);
            const std::string css = sheet + place.css;
            StyledPage kept(css, body);
            std::vector<Step> named;
            std::vector<std::string> scripts;
            for (const Step& step : steps)
                scripts.push_back("{ const S = " + std::string(place.scroller) + "; " + step.script + " }");
            for (std::size_t i = 0; i < steps.size(); ++i) {
                named.push_back({steps[i].name, scripts[i].c_str(), steps[i].removes,
                                 place.counted && steps[i].kept && (place.keepsClamp || !steps[i].clamps),
                                 steps[i].clamps, steps[i].inserts});
            }
            return keptStepDeltas(kept, css, body, named, [](const Step& step, const json& delta) {
                if (step.inserts) {
                    EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
                    EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
                }
                if (!step.kept)
                    return;
                EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
                if (step.inserts) {
                    EXPECT_GE(delta["paintSubtreesInsertedCount"].get<long long>(), 1) << delta.dump();
                }
                if (!step.removes)
                    return;
                EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
                EXPECT_GE(delta["paintSubtreesDroppedCount"].get<long long>(), 1) << delta.dump();
            });
        };
        const std::vector<json> small = run(120);
        const std::vector<json> large = run(360);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].name);
            // Layout encodes the rows put in alone, the rows after them kept with their stripes.
            if (steps[i].inserts) {
                EXPECT_EQ(small[i]["layoutEntriesEncoded"], large[i]["layoutEntriesEncoded"])
                    << large[i].dump();
                EXPECT_LE(large[i]["layoutEntriesEncoded"].get<long long>(), 25) << large[i].dump();
            }
            if (!place.counted || !steps[i].kept || (steps[i].clamps && !place.keepsClamp))
                continue;
            EXPECT_EQ(small[i]["paintNodeVisitCount"], large[i]["paintNodeVisitCount"])
                << "paint does not grow with the table";
            EXPECT_LE(large[i]["paintNodeVisitCount"].get<long long>(), 60) << large[i].dump();
            // The rows after a removed run move as one held run, their stripes with them.
            EXPECT_EQ(small[i]["subtreesShiftedCount"], large[i]["subtreesShiftedCount"]) << large[i].dump();
            EXPECT_LE(large[i]["subtreesShiftedCount"].get<long long>(), place.shifts) << large[i].dump();
        }
    }
}

// Rows of a striped table, items of a feed and cards of a grid taken out first, in the middle, last
// and as a run, in a scroller and in the document, at two sizes: every frame shows, hits and places
// what a page built from scratch does, no step builds the paint lists, and what paint reads of its
// kept lists to drop the subtrees that left is the same at both sizes (their own items and hits,
// not every entry of the lists), as are the kept children whose reach layout measures again for
// their parent's scroll extent (none but those the change reached).
TEST(StylePatch, ChildrenTakenOutReadTheSameOfTheKeptListsAtBothSizes) {
    struct Kind {
        const char* name;
        const char* css;
        std::string (*body)(int);
        int one; // children taken out by a step that takes one place (two keep a table's stripes)
        int run;
        bool runKept = true; // whether paint keeps its lists for the run
    };
    const Kind kinds[] = {
        {"rows of a striped table in a scroller",
         "#s { height: 240px; overflow: auto; border: 1px solid rgb(204, 204, 204) } table { border-spacing: "
         "0 }"
         " td { padding: 4px 8px; border-bottom: 1px solid rgb(238, 238, 238) }"
         " tbody tr:nth-child(even) { background: rgb(246, 248, 250) } a { color: rgb(11, 87, 208) }",
         +[](int n) {
             std::string body = "<div id=s><table><tbody id=list>";
             for (int i = 0; i < n; ++i) {
                 const std::string k = std::to_string(i);
                 body += "<tr id=r" + k + "><td>" + std::to_string(1000 + i) + "</td><td><a href='#c" + k +
                         "'>Customer " + k + "</a></td></tr>";
             }
             return body + "</tbody></table></div>";
         },
         2, 4},
        {"items of a feed in the document",
         "#list { padding: 0 12px } .item { margin: 0 0 6px; padding: 4px; border-bottom: 1px solid rgb(221, "
         "221, 221) } .item b { color: rgb(40, 40, 120) }",
         +[](int n) {
             std::string body = "<div id=list>";
             for (int i = 0; i < n; ++i) {
                 const std::string k = std::to_string(i);
                 body += "<div class=item id=i" + k + "><b>Author " + k + "</b> wrote item " + k + "</div>";
             }
             return body + "</div><p>After the feed</p>";
         },
         1, 3},
        {"cards of a grid in a scroller",
         "#list { display: grid; grid-template-columns: repeat(4, 1fr); gap: 8px; height: 260px; overflow: "
         "auto } .card { border: 1px solid rgb(200, 200, 210); background: rgb(250, 250, 255); padding: 6px;"
         " height: 40px }",
         +[](int n) {
             std::string body = "<div id=list>";
             for (int i = 0; i < n; ++i) {
                 const std::string k = std::to_string(i);
                 body += "<div class=card id=c" + k + ">Card " + k + "</div>";
             }
             return body + "</div>";
         },
         // A run of cards builds the lists today (the frames alone are checked).
         1, 3, false},
    };
    struct Step {
        const char* name;
        std::string script;
        bool kept = true;
    };
    const auto steps = [](const Kind& kind) {
        const std::string one = std::to_string(kind.one);
        const std::string run = std::to_string(kind.run);
        const std::string take = "{ const c = [...$('list').children]; ";
        return std::vector<Step>{
            {"first", take + "for (const e of c.slice(0, " + one + ")) e.remove() }"},
            {"in the middle",
             take + "const m = c.length >> 1; for (const e of c.slice(m, m + " + one + ")) e.remove() }"},
            {"last", take + "for (const e of c.slice(c.length - " + one + ")) e.remove() }"},
            {"a run",
             take + "const m = c.length >> 2; for (const e of c.slice(m, m + " + run + ")) e.remove() }",
             kind.runKept},
        };
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<Step> list = steps(kind);
        struct Named {
            const char* name;
            const char* script;
            bool kept;
        };
        std::vector<Named> named;
        for (const Step& step : list)
            named.push_back({step.name, step.script.c_str(), step.kept});
        // Lines of whole pixels: the children after a removal move on the device grid.
        const std::string css = std::string("body { font: 15px 'DejaVu Sans'; margin: 8px } ") + kind.css;
        const auto run = [&](int children) {
            const std::string body = kind.body(children);
            StyledPage kept(css, body);
            return keptStepDeltas(kept, css, body, named, [](const Named& step, const json& delta) {
                EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
                if (!step.kept)
                    return;
                EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
                EXPECT_GE(delta["paintSubtreesDroppedCount"].get<long long>(), 1) << delta.dump();
                EXPECT_GE(delta["paintRemovalEntriesRead"].get<long long>(), 1) << delta.dump();
            });
        };
        const std::vector<json> small = run(40);
        const std::vector<json> large = run(120);
        for (std::size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(list[i].name);
            if (!list[i].kept)
                continue;
            EXPECT_EQ(small[i]["paintRemovalEntriesRead"], large[i]["paintRemovalEntriesRead"])
                << "what paint reads to drop the children does not grow with the page";
            EXPECT_EQ(small[i]["layoutChildReachRemeasured"], large[i]["layoutChildReachRemeasured"])
                << "the spliced parent's scroll extent folds its kept children's reach as they carried it";
        }
    }
}

// Rows and fragments of rows put first, in the middle and last into a striped table (the rows'
// backgrounds by `:nth-child`, as a data grid stripes them), in the document and in a scroller, at
// two sizes: every step shows, hits and places what a page built from scratch does, and none builds
// the paint lists. The rows after an insert move as one held run, the rows whose stripe flipped (to a
// background, or to none) make their backgrounds again in the table's layer run, and the rows put in
// are painted alone: paint visits the same nodes at both sizes.
TEST(StylePatch, RowsPutIntoAStripedTablePaintTheRowsTheyReach) {
    const std::string sheet =
        "body { font: 15px 'DejaVu Sans'; margin: 8px } #s.scroller { height: 240px; overflow: auto;"
        " border: 1px solid rgb(204, 204, 204) } table { border-collapse: separate; border-spacing: 0 }"
        " td { padding: 4px 8px; border-bottom: 1px solid rgb(238, 238, 238) }"
        " tbody tr:nth-child(even) { background: rgb(246, 248, 250) } a { color: rgb(11, 87, 208) }"
        " .badge { border-radius: 10px; padding: 1px 8px; font-size: 10px; color: white;"
        " background: rgb(24, 128, 56) }";
    const auto page = +[](int rows, bool scrolls) {
        std::string body =
            std::string(scrolls ? "<div id=s class=scroller>" : "<div id=s>") + "<table><tbody id=rows>";
        for (int r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            body += "<tr><td>" + std::to_string(10000 + r) + "</td><td><a href='#c" + n + "'>Customer " + n +
                    "</a></td><td><span class=badge>" + (r % 2 == 0 ? "open" : "paid") + "</span></td></tr>";
        }
        return body + "</tbody></table></div><p>After the table</p>";
    };
    // `row(k)` is a copy of the k-th row; `flips`: the stripes after the rows put in change.
    struct Step {
        const char* name;
        const char* script;
        bool flips;
    };
    const std::vector<Step> steps = {
        {"a row put in the middle", "$('rows').rows[3].before(row(5))", true},
        {"a row put first", "$('rows').prepend(row(2))", true},
        {"a row put last", "$('rows').append(row(4))", false},
        {"two rows put in the middle", "$('rows').rows[6].after(row(1), row(2))", false},
        {"three rows put in the middle, a fragment",
         "{ const f = document.createDocumentFragment(); f.append(row(1), row(2), row(3));"
         " $('rows').rows[Math.floor($('rows').rows.length / 2)].before(f) }",
         true},
        {"two rows put first, a fragment",
         "{ const f = document.createDocumentFragment(); f.append(row(7), row(8)); $('rows').prepend(f) }",
         false},
        {"a row put in the middle again", "$('rows').rows[1].after(row(3))", true},
        {"three rows put last, a fragment",
         "{ const f = document.createDocumentFragment(); f.append(row(1), row(2), row(3)); "
         "$('rows').append(f) }",
         false},
    };
    for (const bool scrolls : {true, false}) {
        SCOPED_TRACE(scrolls ? "in a scroller" : "in the document");
        const auto run = [&](int rows) {
            const std::string body = page(rows, scrolls);
            StyledPage kept(sheet, body);
            std::vector<std::string> scripts;
            for (const Step& step : steps)
                scripts.push_back("{ const row = (k) => $('rows').rows[k].cloneNode(true); " +
                                  std::string(step.script) + "; __paint.scrollbarShownAt().clear() }");
            std::vector<Step> named;
            for (std::size_t i = 0; i < steps.size(); ++i)
                named.push_back({steps[i].name, scripts[i].c_str(), steps[i].flips});
            return keptStepDeltas(kept, sheet, body, named, [](const Step& step, const json& delta) {
                EXPECT_EQ(delta["childListSpliceCount"], 1) << delta.dump();
                EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
                EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
                EXPECT_GE(delta["paintSubtreesInsertedCount"].get<long long>(), 1) << delta.dump();
                if (step.flips) {
                    EXPECT_GT(delta["restyledRowLayers"].get<long long>(), 0) << delta.dump();
                }
            });
        };
        const std::vector<json> small = run(24);
        const std::vector<json> large = run(72);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].name);
            EXPECT_EQ(small[i]["paintNodeVisitCount"], large[i]["paintNodeVisitCount"])
                << "paint does not grow with the table: " << large[i].dump();
            EXPECT_LE(large[i]["paintNodeVisitCount"].get<long long>(), 60) << large[i].dump();
            // The held run, and the rows earlier steps put in, which move by shifts of their own.
            EXPECT_EQ(small[i]["subtreesShiftedCount"], large[i]["subtreesShiftedCount"]) << large[i].dump();
            EXPECT_LE(large[i]["subtreesShiftedCount"].get<long long>(), 8) << large[i].dump();
        }
    }
}

// An element scroller draws its content in a space whose matrix is its offset, and a sticky box in
// one whose matrix is its shift: a tick on any scroller (nested or not, with sticky cells or a
// sticky row group inside, fixed and positioned boxes in it, a rounded or rotated scroller) writes
// those spaces' records and its bars' items, walks no box, and each frame shows, hits and places
// what a page built from scratch at those offsets does, on a table of 80 rows as on one of 400.
TEST(StylePatch, ElementScrollMovesOnlyItsScrollSpace) {
    const std::string base =
        "body { font: 12px 'DejaVu Sans' } #grid { height: 150px; width: 300px; overflow: auto; border: 1px "
        "solid #999 }"
        " table { border-collapse: separate; border-spacing: 0 } td, th { padding: 1px 4px; height: 14px }"
        " tbody tr:nth-child(even) { background: #e8eef8 } .badge { padding: 0 4px; border-radius: 6px;"
        " background: #36c; color: #fff } #inner { height: 60px; width: 200px; overflow: auto; background: "
        "#fec }"
        " #inner div { height: 16px } .after { height: 400px; background: #cfc }";
    const auto tableOf = [](int rows) {
        std::string out = "<table><thead id=head><tr><th id=h0>#</th><th id=h1>Name</th><th "
                          "id=h2>Tag</th></tr></thead><tbody>";
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            out += "<tr><td>" + n + "</td><td><a href='#r" + n + "' id=a" + n + ">Row " + n +
                   "</a></td><td><span class=badge>t" + std::to_string(i % 7) + "</span></td></tr>";
        }
        return out + "</tbody></table>";
    };
    struct Step {
        const char* name;
        const char* script;
        int transforms; // the most transform records a tick may write: its spaces and the sticky boxes'
    };
    struct Page {
        const char* name;
        std::string css;
        std::string inside; // after the table, in the scroller
        std::vector<Step> steps;
    };
    const std::vector<Step> ticks = {
        {"one tick", "$('grid').scrollBy(0, 120)", 4},
        {"another tick", "$('grid').scrollBy(0, 120)", 4},
        {"to the end", "$('grid').scrollTop = 1e6", 4},
        {"back up", "$('grid').scrollTop = 200", 4},
        {"a tick of the document", "window.scrollBy(0, 90)", 5},
        {"both in one frame", "window.scrollBy(0, -40); $('grid').scrollBy(0, -60)", 5},
        {"to the top", "$('grid').scrollTop = 0", 4},
    };
    const std::string nested = "<div id=inner>" + [] {
        std::string rows;
        for (int i = 0; i < 12; ++i)
            rows += "<div id=n" + std::to_string(i) + ">inner " + std::to_string(i) + "</div>";
        return rows;
    }() + "</div>";
    const std::vector<Page> pages = {
        {"sticky header cells", " th { position: sticky; top: 0; background: #eee }", "", ticks},
        {"a sticky row group", " thead { position: sticky; top: 0; background: #eee }", "", ticks},
        {"no sticky box", "", "", ticks},
        {"a nested scroller",
         " th { position: sticky; top: 0; background: #eee }",
         nested,
         {{"the outer to the inner", "$('grid').scrollTop = $('inner').offsetTop - 20", 4},
          {"the inner", "$('inner').scrollBy(0, 50)", 4},
          {"the inner again", "$('inner').scrollBy(0, 50)", 4},
          {"the outer", "$('grid').scrollBy(0, -30)", 4},
          {"both", "$('grid').scrollBy(0, 20); $('inner').scrollTop = 10", 5},
          {"the document", "window.scrollBy(0, 60)", 5}}},
        {"fixed and positioned boxes inside",
         " #grid { position: relative } #pin { position: absolute; top: 30px; left: 150px; width: 40px; "
         "height: 20px;"
         " background: #c33 } #fix { position: fixed; top: 5px; left: 320px; width: 50px; height: 30px; "
         "background: #3c3 }",
         "<div id=pin>pin</div><div id=fix>fix</div>", ticks},
        {"a rounded scroller",
         " #grid { border-radius: 18px } th { position: sticky; top: 0; background: #eee }", "", ticks},
        {"a rotated scroller",
         " #grid { transform: rotate(4deg) } th { position: sticky; top: 0; background: #eee }", "", ticks},
        // Every first cell sticks to the left: a sideways tick moves each of their spaces.
        {"a sticky first column",
         " table { width: 600px } th { position: sticky; top: 0; background: #eee } td:first-child { "
         "position: sticky;"
         " left: 0; background: #fdd }",
         "",
         {{"sideways", "$('grid').scrollBy(90, 0)", 85},
          {"down", "$('grid').scrollBy(0, 120)", 4},
          {"both ways", "$('grid').scrollBy(-40, 60)", 88},
          {"the document", "window.scrollBy(0, 90)", 1}}},
    };
    // Time is not left to decide: every bar shown stays shown, as while the user keeps scrolling.
    const std::string hold =
        "; __paint.scrollbarShownAt().forEach((at, owner, bars) => bars.set(owner, Infinity))";
    for (const int rows : {80, 400}) {
        for (const Page& page : pages) {
            // The longer table on the first page alone: the bounds are the same for every page.
            if (rows > 80 && &page != &pages.front())
                continue;
            SCOPED_TRACE(std::string(page.name) + ", " + std::to_string(rows) + " rows");
            const std::string css = base + page.css;
            const std::string body = "<div class=after></div><div id=grid>" + tableOf(rows) + page.inside +
                                     "</div><div class=after></div>";
            StyledPage kept(css, body);
            std::string script = "window.scrollTo(0, 300)";
            (void)kept.frame(script);
            script += ";";
            for (const Step& step : page.steps) {
                SCOPED_TRACE(step.name);
                const std::string held = step.script + hold;
                const auto frames = frameBesideScratch(kept, css, body, script, held.c_str());
                const json& delta = frames.first.delta;
                EXPECT_EQ(pathOf(delta), "node-only") << delta.dump();
                EXPECT_EQ(delta["paintNodeVisitCount"], 0) << delta.dump();
                EXPECT_LE(delta["displayItemRecordWrites"], 4) << "only the bars: " << delta.dump();
                EXPECT_LE(delta["transformRecordWrites"], step.transforms) << delta.dump();
            }
        }
    }
}

// Past the spaces kept for them (half the transform-node limit), sticky boxes shift their items'
// numbers as before: a tick then paints the scroller again, every transform keeps its node, and each
// frame shows, hits and places what a page built from scratch shows.
TEST(StylePatch, StickyBoxesPastTheirSpacesPaintAgainOnATick) {
    const std::string css =
        "body { font: 12px 'DejaVu Sans' } #grid { height: 150px; width: 300px; overflow: auto }"
        " table { border-spacing: 0; width: 500px } td { padding: 0 4px; height: 14px }"
        " td:first-child { position: sticky; left: 0; background: #fdd } #turned {"
        " transform: rotate(8deg); width: 60px; height: 20px; background: #36c }";
    std::string body = "<div id=grid><table>";
    // More sticky cells than there are transform nodes.
    for (int i = 0; i < 4200; ++i)
        body += "<tr><td>" + std::to_string(i) + "</td><td>cell</td></tr>";
    body += "</table></div><div id=turned></div>";
    StyledPage kept(css, body);
    EXPECT_EQ(kept.eval("__paint.transformNodes().length < 4096"), "true")
        << "no transform past the node limit";
    std::string script;
    for (const char* step : {"$('grid').scrollBy(60, 200)"}) {
        SCOPED_TRACE(step);
        const auto frames = frameBesideScratch(kept, css, body, script, step);
        EXPECT_NE(pathOf(frames.first.delta), "node-only") << frames.first.delta.dump();
    }
}

// Form pages under rules that only paint: a box toggled (by its property, its label or its
// attribute), a radio checked, a box made indeterminate, and classes that recolour, fill, outline,
// shadow, underline, turn the cursor or the accent colour keep every box and repaint a number of
// boxes that does not grow with the form, and each step shows, hits and places what a page built
// from scratch through the same steps does.
TEST(StylePatch, AControlsOwnLookOrAPaintOnlyRestyleRepaintsOnlyItsBox) {
    struct Step {
        const char* name;
        const char* script;
    };
    const Step steps[] = {
        {"a box checked", "$('b3').checked = true"},
        {"the box unchecked", "$('b3').checked = false"},
        {"a box checked through its label", "$('l5').click()"},
        {"a box made indeterminate", "$('b7').indeterminate = true"},
        {"a label recoloured", "$('l4').className = 'tint'"},
        {"a fieldset filled", "$('f4').className = 'fill'"},
        {"a fieldset's shadow", "$('f6').className = 'glow'"},
        {"a label's cursor", "$('l6').className = 'hand'"},
        {"a box's accent colour", "$('b6').className = 'accent'"},
        {"a note underlined in a colour", "$('n6').className = 'line'"},
    };
    std::vector<std::vector<json>> sizes;
    for (const int count : {20, 80}) {
        SCOPED_TRACE(count);
        const std::string body = formBody(count);
        StyledPage kept(kFormCss, body);
        sizes.push_back(keptStepDeltas(kept, kFormCss, body, steps, [](const Step&, const json& delta) {
            EXPECT_EQ(delta["paintListBuildCount"], 0) << delta.dump();
            EXPECT_EQ(delta["layoutEntriesEncoded"], 0) << delta.dump();
            EXPECT_EQ(delta["layoutSolveCount"], 0) << delta.dump();
            EXPECT_LE(delta["paintNodeVisitCount"], 12) << delta.dump();
        }));
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(sizes[0][i]["paintNodeVisitCount"], sizes[1][i]["paintNodeVisitCount"]);
        EXPECT_EQ(sizes[0][i]["displayItemRecordWrites"], sizes[1][i]["displayItemRecordWrites"]);
    }
}

// Seeded steps over a form page: boxes, radios and indeterminate states changed by property, label
// and attribute, fields made valid and invalid, and classes that paint only, change a label's
// weight or size or hide a box; every step shows, hits and places what a page built from scratch
// through the same steps does.
TEST(StylePatch, SeededFormStepsShowWhatAPageBuiltFromScratchShows) {
    const std::string css = std::string(kFormCss) +
                            " fieldset:has(input:checked) { background-color: rgb(235, 255, 235) }"
                            " .heavy { font-weight: 700 } .big { font-size: 15px } .gone { display: none }"
                            " .hidden { visibility: hidden } input:checked + label { font-weight: 700 }"
                            " input:indeterminate + label { color: rgb(0, 0, 200) }";
    const std::string body = formBody(6);
    const auto stepOf = [](int kind, unsigned seed) {
        return "(() => { let s = " + std::to_string(seed) +
               "; const rnd = (n) => { s = (s * 1103515245 + 12345) % 2147483648; return s % n; };"
               " const i = rnd(6); const all = [...document.body.querySelectorAll('*')];"
               " switch (" +
               std::to_string(kind) +
               ") {"
               " case 0: $('b' + i).checked = !$('b' + i).checked; break;"
               " case 1: $('l' + i).click(); break;"
               " case 2: $(['ra', 'rb'][rnd(2)] + i).checked = true; break;"
               " case 3: $('b' + i).indeterminate = rnd(2) === 0; break;"
               " case 4: $('b' + i).toggleAttribute('checked'); break;"
               " case 5: $('t' + i).value = ['', 'x', 'a longer value'][rnd(3)]; break;"
               " case 6: all[rnd(all.length)].className = ['tint', 'fill', 'ring', 'glow', 'hand', 'accent',"
               " 'line', ''][rnd(8)]; break;"
               " case 7: all[rnd(all.length)].className = ['heavy', 'big', 'gone', 'hidden', ''][rnd(5)];"
               " break;"
               " } })()";
    };
    const int kinds[] = {0, 6, 1, 2, 6, 0, 3, 6, 4, 5, 6, 0, 7, 6, 2, 0, 1, 5, 6, 7, 3, 0, 6, 4, 7, 2, 6, 0};
    for (const unsigned seed : {7u, 3131u}) {
        SCOPED_TRACE(seed);
        StyledPage kept(css, body);
        std::string script;
        unsigned s = seed;
        for (const int kind : kinds) {
            s = s * 2654435761u + 97u;
            const std::string step = stepOf(kind, s % 100000u);
            SCOPED_TRACE(step);
            (void)frameBesideScratch(kept, css, body, script, step.c_str());
        }
    }
}

// Children or text changed where no box is (a <style> in the head put in, rewritten, taken out; the
// content of a block of display: none) keep the entries: the rows of elements with boxes alone are
// painted again; a rule that changes a box's font lays out its boundary alone, one that changes a
// display lays the page out. Each frame shows,
// hits and places every element as a page built with the same steps from scratch does.
TEST(StylePatch, ChangesWhereNoBoxIsKeepTheEntries) {
    const std::string css =
        "body { font: 14px 'DejaVu Sans' } div { margin: 4px 0 } #hidden { display: none }";
    const std::string body =
        "<div id=a>First block</div><div id=b class=hot>Second block with <b>bold</b> text</div>"
        "<div id=hidden><p id=hp>Hidden text</p></div><div id=c>Third</div>";
    struct Step {
        const char* script;
        bool keepsEntries;
    };
    const Step steps[] = {
        {"extra = document.head.appendChild(document.createElement('style'));"
         " extra.textContent = '.hot { color: rgb(200, 30, 30) }'",
         true},
        {"extra.textContent = '.nothing { color: red }'", true},
        {"extra.remove()", true},
        {"$('hp').textContent = 'Other hidden text'", true},
        {"$('hidden').appendChild(document.createElement('div')).textContent = 'more'", true},
        {"document.head.appendChild(extra); extra.textContent = '.hot { font-weight: 700 }'", true},
        {"extra.textContent = '#c { display: none }'", false},
        {"extra.remove()", false},
    };
    StyledPage kept(css, body);
    kept.eval("var extra = null;");
    std::string script = "var extra = null;";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        const auto [retained, fresh] = frameBesideScratch(kept, css, body, script, step.script);
        EXPECT_EQ(retained.delta["layoutCollectCount"] == 0, step.keepsEntries) << retained.delta.dump();
    }
}

} // namespace tovarin::dom_core

namespace tovarin::dom_core {

// A font or padding change inside flex rows (a head rule making a few rows bold, an item's font
// size, a bold label inline in a block) lays out the changed rows' boundaries over the kept
// entries: what layout encodes, writes back and paint visits is the same at 60 and 240 rows, and
// every frame shows, hits and places what a page built from scratch does.
TEST(StylePatch, AFontChangeInFlexItemsLaysOutTheirRowsAlone) {
    const std::string css = "body { font: 14px 'DejaVu Sans'; margin: 0 } .row { display: flex; gap: 8px;"
                            " padding: 2px 6px } .row span { flex: 1 } .row i { padding: 0 4px }"
                            " p label { color: rgb(20, 120, 60) }";
    const auto page = [](int rows) {
        std::string body = "<p id=form>A box <label id=lab>option</label> and more words</p><div id=list>";
        for (int i = 0; i < rows; ++i)
            body += std::string("<div class='row") + (i == 7 || i == 27 || i == 47 ? " hot'" : "'") +
                    " id=r" + std::to_string(i) + "><span>entry " + std::to_string(i) + "</span><b>" +
                    std::to_string(i * 37 % 1000) + "</b><i>new</i></div>";
        return body + "</div>";
    };
    struct Step {
        const char* name;
        const char* script;
        // The row grows: the rows after it are shifted, as many as the page has.
        bool movesLater;
    };
    const Step steps[] = {
        {"a head rule makes the hot rows bold",
         "extra = document.head.appendChild(document.createElement('style'));"
         " extra.textContent = '.hot { color: rgb(200, 30, 30); font-weight: 700 }'",
         false},
        {"the rule taken out", "extra.remove()", false},
        {"an item's font size", "$('r3').firstChild.style.fontSize = '19px'", true},
        {"an item's padding and letter spacing",
         "$('r5').lastChild.style.cssText = 'padding: 0 9px; letter-spacing: 2px'", false},
        {"an inline label made bold", "$('lab').style.fontWeight = '700'", false},
    };
    std::vector<json> sizes[2];
    for (const int rows : {60, 240}) {
        SCOPED_TRACE(rows);
        const std::string body = page(rows);
        StyledPage kept(css, body);
        kept.eval("var extra = null;");
        std::string script = "var extra = null;";
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto frames = frameBesideScratch(kept, css, body, script, step.script);
            const json& delta = frames.first.delta;
            EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
            EXPECT_EQ(delta["restyleRelayoutCount"], 1) << delta.dump();
            sizes[rows == 240].push_back(delta);
        }
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        for (const char* name : {"layoutEntriesEncoded", "layoutBoxesApplied", "paintNodeVisitCount"}) {
            if (steps[i].movesLater && std::string(name) == "layoutBoxesApplied")
                continue;
            EXPECT_EQ(sizes[0][i][name], sizes[1][i][name]) << name << " does not grow with the page";
        }
    }
}

// A striped table's rows reordered in one frame each (reversed through a fragment, shuffled with
// append(...), put back in order), at two sizes: every frame shows, hits and places what a page
// built from scratch does, and the :nth-child matching behind the stripes walks no sibling list
// once per row (a walk each would be quadratic in the rows).
TEST(StylePatch, AStripedTablesRowsReorderedShowWhatAPageBuiltFromScratchShowsInLinearWork) {
    const std::string css =
        "body { font: 10px 'DejaVu Sans' } td { padding: 1px 4px }"
        " tbody tr:nth-child(odd) td { background-color: rgb(20, 26, 51); color: rgb(220, 220, 240) }"
        " tbody tr:nth-child(even) td { background-color: rgb(24, 32, 64); color: rgb(200, 230, 200) }"
        " tbody tr:nth-last-child(3n) td:first-child { color: rgb(255, 200, 0) }";
    const struct {
        const char* name;
        const char* script;
    } steps[] = {
        {"reversed through a fragment",
         "{ const b = $('b'); const f = document.createDocumentFragment();"
         " for (const r of [...b.children].reverse()) f.appendChild(r); b.appendChild(f); }"},
        {"shuffled with append(...rows)",
         "{ const b = $('b'); const rows = [...b.children]; let s = 7;"
         " for (let i = rows.length - 1; i > 0; i--) { s = (s * 1103515245 + 12345) % 2147483648;"
         " const j = s % (i + 1); [rows[i], rows[j]] = [rows[j], rows[i]]; } b.append(...rows); }"},
        {"put back in order through a fragment",
         "{ const b = $('b'); const rows = [...b.children].sort((x, y) => x.id.slice(1) - y.id.slice(1));"
         " const f = document.createDocumentFragment(); for (const r of rows) f.appendChild(r); "
         "b.appendChild(f); }"},
    };
    for (const int rows : {120, 480}) {
        SCOPED_TRACE(rows);
        std::string body = "<table><tbody id=b>";
        for (int r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            body += "<tr id=r" + n + "><td>" + n + "</td><td>player " + n + "</td><td>" +
                    std::to_string(r * 37 % 1000) + "</td></tr>";
        }
        body += "</tbody></table>";
        StyledPage kept(css, body);
        std::string script;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            const size_t before = ui_web::css::nthSiblingSteps.load();
            (void)frameBesideScratch(kept, css, body, script, step.script);
            // The kept page and the two built beside it, each restyling every row.
            EXPECT_LE(ui_web::css::nthSiblingSteps.load() - before, static_cast<size_t>(4 * rows));
        }
    }
}

} // namespace tovarin::dom_core

namespace tovarin::dom_core {

// Paragraphs holding inline controls and boxes (a check box, a text field, an inline block, a
// button), as a form's fieldsets hold them: from the page's first layout on, a label's weight
// toggled by a rule or its own style, a text edited beside an atom, a field's value and the first
// key typed into a field of a table cell (its cell's class set beside status texts) lay out the
// changed paragraphs over the kept entries, the same work at 40 and 160 fieldsets; an atom that
// resizes refuses and lays the page out (the step after it is kept again). Every frame shows,
// hits and places what a page built from scratch does.
TEST(StylePatch, ParagraphsHoldingInlineControlsLayOutTheirChangesAlone) {
    const std::string css =
        "body { font: 14px 'DejaVu Sans'; margin: 0 } fieldset { margin: 2px; padding: 2px 4px;"
        " border: 1px solid rgb(200, 200, 200) } input:checked + label { font-weight: 700 }"
        " .ib { display: inline-block; width: 30px; height: 10px; background: rgb(0, 0, 200) }"
        " fieldset:has(input:checked) { background: rgb(230, 250, 230) }"
        " table { border-collapse: collapse } td { border: 1px solid rgb(208, 208, 208); padding: 0 }"
        " td input { border: 0; width: 64px; padding: 1px 3px; font: inherit; background: transparent }"
        " td input:focus { outline: 2px solid rgb(26, 115, 232) } td.edited { background: rgb(255, 248, 214) "
        "}";
    // A sheet's status bar and a table of fields before the form, a row for each four fieldsets.
    const auto page = [](int sets) {
        std::string body = "<div><b id=cell>A1</b> <span id=status>0</span></div><table>";
        for (int r = 0; r < sets / 4; ++r) {
            body += "<tr>";
            for (int c = 0; c < 4; ++c) {
                const std::string n = std::to_string(r * 4 + c);
                body += "<td><input id=k" + n + (c % 2 == 0 ? " value=" + n : std::string()) + "></td>";
            }
            body += "</tr>";
        }
        body += "</table><form>";
        for (int i = 0; i < sets; ++i) {
            const std::string n = std::to_string(i);
            body += "<fieldset id=f" + n + "><input type=checkbox id=c" + n + "><label id=l" + n +
                    ">option " + n + "</label> <input id=t" + n + " size=8" +
                    (i % 3 == 0 ? " value=v" + n : std::string()) + "> <span class=ib id=b" + n +
                    "></span> <button id=u" + n +
                    ">go</button> <small>note</small>"
                    "</fieldset>";
        }
        return body + "</form>";
    };
    struct Step {
        const char* name;
        const char* script;
        // An atom the change reaches resizes: the relayout refuses and the page is laid out.
        bool resizes;
        // The fieldset grows: the ones after it move, and paint repaints their text fields (they
        // snap to the device grid), as many as the page has.
        bool movesLater = false;
        // A cell of a table with collapsed borders restyled: the table paints its parts by layer,
        // so all of it is painted again.
        bool paintsTable = false;
    };
    const Step steps[] = {
        {"a check box checked makes its label bold", "$('c3').checked = true", false},
        {"a fieldset's margin", "$('f0').style.marginTop = '3px'", false, true},
        {"a label made bold by its own style", "$('l5').style.fontWeight = '700'", false},
        {"the text beside the atoms edited", "$('l7').firstChild.data = 'option 7b'", false},
        {"the text beside the atoms made to wrap", "$('l1').firstChild.data = 'a longer option text'", false,
         true},
        {"a field's value", "$('t2').value = 'typed'", false},
        {"the check box unchecked", "$('c3').checked = false", false},
        {"an inline block resized", "$('b4').style.width = '55px'", true},
        {"a label edited after the resize", "$('l4').firstChild.data = 'four'", false},
        {"a field's size attribute", "$('t6').size = 14", false},
        {"a button's text", "$('u8').textContent = 'press here'", true},
        {"a label bold again", "$('l9').style.fontWeight = '700'", false},
        {"a field in a table cell focused", "$('k6').focus()", false, false, true},
        // An input handler's first run: the status texts written and the cell's class set.
        {"the first key typed into the focused field",
         "$('k6').value += '7'; $('cell').firstChild.data = 'C2'; $('status').firstChild.data = "
         "$('k6').value;"
         " $('k6').parentNode.classList.add('edited')",
         false, false, true},
        {"the second key typed into it",
         "$('k6').value += '3'; $('status').firstChild.data = $('k6').value; "
         "$('k6').parentNode.classList.add('edited')",
         false},
    };
    std::vector<json> sizes[2];
    for (const int sets : {40, 160}) {
        SCOPED_TRACE(sets);
        const std::string body = page(sets);
        StyledPage kept(css, body);
        std::string script;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto frames = frameBesideScratch(kept, css, body, script, step.script);
            const json& delta = frames.first.delta;
            EXPECT_EQ(delta["layoutCollectCount"], step.resizes ? 1 : 0) << delta.dump();
            EXPECT_EQ(delta["atomRelayoutRefusedCount"], step.resizes ? 1 : 0) << delta.dump();
            sizes[sets == 160].push_back(delta);
        }
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        if (steps[i].resizes)
            continue;
        for (const char* name : {"layoutEntriesEncoded", "layoutBoxesApplied", "paintNodeVisitCount"})
            if ((!steps[i].movesLater || std::string(name) == "layoutEntriesEncoded") &&
                (!steps[i].paintsTable || std::string(name) != "paintNodeVisitCount")) {
                EXPECT_EQ(sizes[0][i][name], sizes[1][i][name])
                    << name << " does not grow with the page: " << sizes[0][i].dump() << " "
                    << sizes[1][i].dump();
            }
    }
}

} // namespace tovarin::dom_core

namespace tovarin::dom_core {

// A sheet of fields, a table of collapsed borders and one of separate borders below it, as a
// spreadsheet holds them: a row of fields appended, a row of a check box, a select and an image put among the
// rows, a row taken out and a row appended to the collapsed table are each spliced in (no collect,
// the same entries encoded at 20 and 80 rows); a field of a row put in then relays over the kept
// pass, which holds the new rows' atoms. Every frame shows, hits and places what a page built from
// scratch does.
TEST(StylePatch, RowsOfFieldsPutIntoASheetAreSplicedIn) {
    const std::string css =
        "body { font: 13px 'DejaVu Sans'; margin: 0 } th, td { border: 1px solid rgb(208, 208, 208);"
        " padding: 0 } .collapsed { border-collapse: collapse }"
        " td input { border: 0; width: 64px; padding: 1px 3px; font: inherit; background: transparent }";
    const auto row = [](const std::string& id, const std::string& n) {
        return "<tr id=" + id + "><th>" + n + "</th><td><input value=" + n +
               "></td><td><input></td><td><input value=x" + n + "></td></tr>";
    };
    const auto page = [&](int rows) {
        std::string body = "<table class=collapsed><tbody id=c>";
        for (int r = 0; r < rows; ++r)
            body += row("c" + std::to_string(r), std::to_string(r));
        body += "</tbody></table><table><tbody id=s>";
        for (int r = 0; r < rows; ++r)
            body += row("r" + std::to_string(r), std::to_string(r));
        return body + "</tbody></table>";
    };
    struct Step {
        const char* name;
        const char* script;
        bool splices;
        // The rows after the change move: their boxes are written back, as many as the page has.
        bool movesLater = false;
        // Paint builds its lists anew: it paints no control or replaced box put in alone (see
        // insertablePaint), nor moves the rows of fields after one taken out, and a table of
        // collapsed borders paints its parts by layer.
        bool paintsAnew = false;
    };
    const Step steps[] = {
        {"a row of fields appended",
         "{ const r = document.createElement('tr'); r.id = 'n1'; r.innerHTML = '<th>n</th><td><input id=f1 "
         "value=new></td><td><input></td><td><input value=last></td>'; $('s').append(r); }",
         true, false, true},
        {"a field of the row put in typed into", "$('f1').value = 'typed'", false},
        {"a row of a check box, a select and an image put second",
         "{ const r = document.createElement('tr'); r.innerHTML = '<th>m</th><td><input type=checkbox "
         "checked>"
         "</td><td><select><option>a longer option</option></select></td><td><img width=30 height=12></td>';"
         " $('s').insertBefore(r, $('r1')); }",
         true, true, true},
        {"a row taken out", "$('r2').remove()", true, true, true},
        {"a row of fields appended to the collapsed table",
         "{ const r = document.createElement('tr'); r.innerHTML = '<th>k</th><td><input value=k></td><td>"
         "<input></td><td><input value=kk></td>'; $('c').append(r); }",
         true, true, true},
    };
    std::vector<json> sizes[2];
    for (const int rows : {20, 80}) {
        SCOPED_TRACE(rows);
        const std::string body = page(rows);
        StyledPage kept(css, body);
        std::string script;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto frames = frameBesideScratch(kept, css, body, script, step.script);
            const json& delta = frames.first.delta;
            EXPECT_EQ(delta["layoutCollectCount"], 0) << delta.dump();
            EXPECT_EQ(delta["childListSpliceCount"], step.splices ? 1 : 0) << delta.dump();
            EXPECT_EQ(delta["paintListBuildCount"], step.paintsAnew ? 1 : 0) << delta.dump();
            sizes[rows == 80].push_back(delta);
        }
    }
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        for (const char* name : {"layoutEntriesEncoded", "layoutBoxesApplied", "paintNodeVisitCount"})
            if ((!steps[i].movesLater || std::string(name) == "layoutEntriesEncoded") &&
                (!steps[i].paintsAnew || std::string(name) != "paintNodeVisitCount")) {
                EXPECT_EQ(sizes[0][i][name], sizes[1][i][name])
                    << name << " does not grow with the page: " << sizes[0][i].dump() << " "
                    << sizes[1][i].dump();
            }
    }
}

} // namespace tovarin::dom_core

namespace tovarin::dom_core {

// Splices that must still refuse lay the page out, each counted by its reason: a new child holding
// a float, a parent holding text of its own, an inline put among blocks, an element restyled
// outside the new children, and a kept element given other pseudo-element rows. Every frame shows, hits and
// places what a page built from scratch does.
TEST(StylePatch, ChildListSplicesThatRefuseAreCountedByReason) {
    const std::string css = mixedCss(12, false);
    struct Case {
        const char* name;
        const char* body;
        const char* step;
        const char* counter;
    };
    const Case cases[] = {
        {"a block holding a float put in", "<div id=l><div><input value=a> one</div><div>two</div></div>",
         "{ const d = document.createElement('div'); d.innerHTML = '<span style=\"float: left\">f</span> "
         "<input "
         "value=b>'; $('l').append(d); }",
         "spliceRefusedNewChildCount"},
        {"a block put in beside a text of the parent's own",
         "<div id=l><div><input value=a> one</div>loose text<div>two</div></div>",
         "{ const d = document.createElement('div'); d.innerHTML = '<input value=b>'; $('l').append(d); }",
         "spliceRefusedParentCount"},
        {"an inline put among blocks", "<div id=l><div><input value=a> one</div><div>two</div></div>",
         "{ const s = document.createElement('span'); s.textContent = 'inline'; $('l').insertBefore(s, "
         "$('l').lastChild); $('l').lastChild.remove(); }",
         "spliceRefusedChildCount"},
        {"a row put in beside a paragraph restyled elsewhere",
         "<table><tbody id=t><tr><td><input value=a></td></tr></tbody></table><p id=p>x</p>",
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><input value=b></td>'; "
         "$('t').append(r);"
         " $('p').style.marginTop = '3px'; }",
         "spliceRefusedRestyledCount"},
        // The tree change is no relayout over the kept entries: the page is laid out.
        {"a row put in before a row whose field's placeholder takes its colour by its place",
         "<style>tr:first-child input::placeholder { color: rgb(200, 0, 0) }</style><table><tbody "
         "id=t><tr><td>"
         "<input placeholder=p></td></tr></tbody></table>",
         "{ const r = document.createElement('tr'); r.innerHTML = '<td><input value=b></td>'; "
         "$('t').prepend(r); "
         "}",
         "pseudoRowsRefusedCount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StyledPage kept(css, c.body);
        std::string script;
        const auto frames = frameBesideScratch(kept, css, c.body, script, c.step);
        const json& delta = frames.first.delta;
        EXPECT_EQ(delta["layoutCollectCount"], 1) << delta.dump();
        EXPECT_EQ(delta["childListSpliceCount"], 0) << delta.dump();
        EXPECT_EQ(delta[c.counter], 1) << delta.dump();
    }
}

} // namespace tovarin::dom_core
