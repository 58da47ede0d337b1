// Paint frames of a 2,000-element game menu through the DOM script and the native decoder (run
// by hand: dom_core_paint_bench). "AnimatedStyleWrite" is one element's opacity animation written
// through `style` on a real page: style pass, the flush's style patch and the retained property-only
// paint. "RootClassToggle" is the full restyle and repaint a class toggle on the root asks for on
// that page. "Animated" and "FullRepaint" are the paint side alone over the same menu given through
// the paint seam: the animation's patch handed over directly, and the whole-document repaint.
// tests/paint/menu-chromium.mjs measures the same page's frames in headless Chromium.
#include "PaintRealm.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using tovarin::dom_core::test::PaintRealm;

// 400 menu rows of five elements: row (rounded, bordered), icon (gradient), label and price
// (text), badge (positioned, z-index 1, shadow); row 0's icon is the animated element.
constexpr const char* kMenuPage = R"js(
  function menuPage() {
    const v = (own) => Object.assign({ display: 'block', position: 'static', 'z-index': 'auto', opacity: '1',
      transform: 'none', 'overflow-x': 'visible', 'overflow-y': 'visible', visibility: 'visible', 'pointer-events': 'auto',
      color: 'rgb(230, 230, 240)', 'background-color': 'rgba(0, 0, 0, 0)', 'background-image': 'none', 'box-shadow': 'none',
      filter: 'none', 'clip-path': 'none', 'mask-image': 'none', 'outline-style': 'none', 'font-size': '16px',
      'font-family': 'sans-serif' }, own);
    const box = (x, y, width, height, border = 0, textRuns = []) => ({ x, y, width, height,
      border: [border, border, border, border], padding: [0, 0, 0, 0], display: false, textRuns });
    const elements = [
      { k: 0, tag: 'html', parent: -1, box: box(0, 0, 1280, 720), values: v({ 'background-color': 'rgb(10, 10, 20)' }) },
      { k: 1, tag: 'head', parent: 0, box: { display: true }, values: v({ display: 'none' }) },
      { k: 2, tag: 'body', parent: 0, box: box(0, 0, 1280, 720), values: v({}) },
    ];
    for (let row = 0; row < 400; row++) {
      const x = (row % 4) * 320 + 8;
      const y = Math.floor(row / 4) * 36;
      const at = elements.length;
      elements.push({ k: at, tag: 'div', parent: 2, box: box(x, y, 304, 32, 1),
        values: v({ 'background-color': 'rgb(40, 40, 60)', 'border-top-left-radius': '6px', 'border-top-right-radius': '6px',
          'border-bottom-right-radius': '6px', 'border-bottom-left-radius': '6px', 'border-top-color': 'rgb(90, 90, 120)',
          'border-right-color': 'rgb(90, 90, 120)', 'border-bottom-color': 'rgb(90, 90, 120)', 'border-left-color': 'rgb(90, 90, 120)' }) });
      elements.push({ k: at + 1, tag: 'div', parent: at, box: box(x + 4, y + 4, 24, 24),
        values: v({ 'background-image': 'linear-gradient(rgb(255, 200, 0), rgb(255, 80, 0))', opacity: row === 0 ? '0.5' : '1' }) });
      elements.push({ k: at + 2, tag: 'span', parent: at, box: box(x + 36, y + 6, 180, 20, 0,
        [{ x: x + 36, y: y + 6, width: 120, height: 20, text: 'Menu entry ' + row }]), values: v({}) });
      elements.push({ k: at + 3, tag: 'span', parent: at, box: box(x + 230, y + 6, 40, 20, 0,
        [{ x: x + 230, y: y + 6, width: 40, height: 20, text: String(row * 10) }]), values: v({ color: 'rgb(255, 220, 120)' }) });
      elements.push({ k: at + 4, tag: 'div', parent: at, box: box(x + 280, y + 8, 16, 16),
        values: v({ position: 'absolute', 'z-index': '1', 'background-color': 'rgb(200, 40, 40)',
          'box-shadow': 'rgba(0, 0, 0, 0.5) 0px 2px 4px 0px' }) });
    }
    return { elements };
  }
)js";

PaintRealm& menu() {
    static PaintRealm* paint = [] {
        auto* realm = new PaintRealm();
        (void)realm->realm->evaluate(kMenuPage, "menu.js");
        realm->eval("paintTest.load(menuPage(), { width: 1280, height: 720 }); globalThis.frame = 0;");
        (void)realm->dom->buildDisplayList();
        realm->eval("globalThis.animated = __paint.ownedEffectNode(__paint.stateOf(paintTest.nodes[4]))");
        return realm;
    }();
    return *paint;
}

// The same menu as a real page: markup and a style sheet, styled and laid out by the realm (each
// label one word, so that its text is one item as in the menu above).
constexpr const char* kMenuMarkup = R"js(
  function menuMarkup() {
    const style = document.head.appendChild(document.createElement('style'));
    style.textContent = 'html { background-color: rgb(10, 10, 20) } body { margin: 0; position: relative;' +
      ' width: 1280px; height: 720px; color: rgb(230, 230, 240); font: 16px sans-serif }' +
      ' .row { position: absolute; width: 302px; height: 30px; background-color: rgb(40, 40, 60);' +
      ' border: 1px solid rgb(90, 90, 120); border-radius: 6px }' +
      ' .alt .row { background-color: rgb(60, 40, 40) }' +
      ' .icon { position: absolute; left: 3px; top: 3px; width: 24px; height: 24px;' +
      ' background-image: linear-gradient(rgb(255, 200, 0), rgb(255, 80, 0)) }' +
      ' .label { position: absolute; left: 35px; top: 5px; width: 180px; height: 20px }' +
      ' .price { position: absolute; left: 229px; top: 5px; width: 40px; height: 20px; color: rgb(255, 220, 120) }' +
      ' .badge { position: absolute; left: 279px; top: 7px; width: 16px; height: 16px; z-index: 1;' +
      ' background-color: rgb(200, 40, 40); box-shadow: rgba(0, 0, 0, 0.5) 0px 2px 4px 0px }' +
      ' #animated { opacity: 0.5 }';
    let html = '';
    for (let row = 0; row < 400; row++) {
      html += '<div class=row style="left: ' + ((row % 4) * 320 + 8) + 'px; top: ' + (Math.floor(row / 4) * 36) + 'px">' +
        '<div class=icon' + (row === 0 ? ' id=animated' : '') + '></div><span class=label>Entry' + row +
        '</span><span class=price>' + (row * 10) + '</span><div class=badge></div></div>';
    }
    document.body.innerHTML = html;
  }
)js";

PaintRealm& styledMenu() {
    static PaintRealm* paint = [] {
        auto* realm = new PaintRealm();
        (void)realm->realm->evaluate(kMenuMarkup, "menu-markup.js");
        realm->eval("__paint.setViewport(1280, 720); menuMarkup(); globalThis.frame = 0;"
                    "globalThis.animated = document.getElementById('animated');");
        (void)realm->dom->buildDisplayList();
        return realm;
    }();
    return *paint;
}

nlohmann::json layoutCounters(PaintRealm& paint) {
    return nlohmann::json::parse(paint.realm->toString(paint.dom->callHook("layoutDebugSnapshot", {})));
}

void AnimatedStyleWrite(benchmark::State& state) {
    PaintRealm& paint = styledMenu();
    const std::string write = "animated.style.opacity = String(0.25 + 0.5 * ((++frame % 60) / 60))";
    const auto before = layoutCounters(paint);
    for (auto _ : state) {
        paint.eval(write);
        benchmark::DoNotOptimize(paint.dom->buildDisplayList().items.size());
    }
    const auto after = layoutCounters(paint);
    const auto perFrame = [&](const char* name) {
        return (after[name].get<double>() - before[name].get<double>()) / static_cast<double>(state.iterations());
    };
    state.counters["items"] = static_cast<double>(paint.dom->buildDisplayList().items.size());
    state.counters["effectWritesPerFrame"] = perFrame("effectRecordWrites");
    state.counters["itemWritesPerFrame"] = perFrame("displayItemRecordWrites");
    state.counters["nodeOnlyPerFrame"] = perFrame("nodeOnlyPaintCount");
    state.counters["rebuilds"] = after["paintListBuildCount"].get<double>() - before["paintListBuildCount"].get<double>();
    state.counters["layoutSolves"] = after["layoutSolveCount"].get<double>() - before["layoutSolveCount"].get<double>();
}
BENCHMARK(AnimatedStyleWrite)->Unit(benchmark::kMicrosecond);

void RootClassToggle(benchmark::State& state) {
    PaintRealm& paint = styledMenu();
    const auto before = layoutCounters(paint);
    for (auto _ : state) {
        paint.eval("document.documentElement.classList.toggle('alt')");
        benchmark::DoNotOptimize(paint.dom->buildDisplayList().items.size());
    }
    const auto after = layoutCounters(paint);
    state.counters["rebuilds"] = after["paintListBuildCount"].get<double>() - before["paintListBuildCount"].get<double>();
    state.counters["subtreeRepaints"] =
        after["retainedPaintPatchCount"].get<double>() - before["retainedPaintPatchCount"].get<double>();
    state.counters["layoutSolves"] = after["layoutSolveCount"].get<double>() - before["layoutSolveCount"].get<double>();
}
BENCHMARK(RootClassToggle)->Unit(benchmark::kMicrosecond);

// The paint side alone: the animation's patch handed to paint directly, without style or layout.
void Animated(benchmark::State& state) {
    PaintRealm& paint = menu();
    const std::string patch = "__paint.notePaintStylePatch({ effectChanges: [[animated, 0.25 + 0.5 * ((++frame % 60) / 60)]],"
                              " retainPaint: true })";
    const auto before = paint.evalJson("return __paint.paintDebugSnapshot();");
    for (auto _ : state) {
        paint.eval(patch);
        benchmark::DoNotOptimize(paint.dom->buildDisplayList().items.size());
    }
    const auto after = paint.evalJson("return __paint.paintDebugSnapshot();");
    state.counters["items"] = static_cast<double>(paint.dom->buildDisplayList().items.size());
    state.counters["effectWritesPerFrame"] =
        (after["effectRecordWrites"].get<double>() - before["effectRecordWrites"].get<double>()) / state.iterations();
    state.counters["rebuilds"] = after["paintListBuildCount"].get<double>() - before["paintListBuildCount"].get<double>();
}
BENCHMARK(Animated)->Unit(benchmark::kMicrosecond);

void FullRepaint(benchmark::State& state) {
    PaintRealm& paint = menu();
    for (auto _ : state) {
        paint.eval("__paint.markPaintDirty()");
        benchmark::DoNotOptimize(paint.dom->buildDisplayList().items.size());
    }
    state.counters["items"] = static_cast<double>(paint.dom->buildDisplayList().items.size());
}
BENCHMARK(FullRepaint)->Unit(benchmark::kMicrosecond);

// Where a full repaint's time goes: the script's paint walk alone, then its wire writing.
void FullRepaintScriptOnly(benchmark::State& state) {
    PaintRealm& paint = menu();
    for (auto _ : state) {
        paint.eval("__paint.markPaintDirty(); __paint.ensurePaintLists('display-list')");
    }
}
BENCHMARK(FullRepaintScriptOnly)->Unit(benchmark::kMicrosecond);

} // namespace

#include "ScriptBenchMain.h"
