// Paint frames of a 2,000-element game menu through the DOM script and the native decoder (run
// by hand: dom_core_paint_bench). "Animated" is one element's opacity animation (the retained
// property-only path); "FullRepaint" is the whole-document repaint a class toggle on the root asks
// for. Style and layout are not part of either: the boxes and values come through the paint seam.
// tests/paint/menu-chromium.mjs measures the same page's frames in headless Chromium.
#include "PaintRealm.h"

#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
