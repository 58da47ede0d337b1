// One frame of an inline SVG game board (200 shapes) whose one group moves by a translation, in a
// real realm through style, layout, paint and the native SVG raster (run by hand:
// dom_core_svg_layer_bench). "Layered" is with SVG layer nodes (the group's layer moves by its
// transform node); "OneRaster" without them (the whole board is drawn again every frame);
// "GeometryAttribute" moves a circle by its `cx` (the board is drawn again, layout is not run).
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace tovarin;

constexpr const char* kBoard = R"js(
  document.body.style.margin = '0';
  let markup = '<svg width="640" height="480" style="display: block">';
  for (let i = 0; i < 200; i++) {
    markup += '<circle cx="' + (20 + (i % 20) * 31) + '" cy="' + (20 + Math.floor(i / 20) * 45) + '" r="12" fill="rgb(' +
      (i * 7 % 255) + ', 120, 200)" stroke="black" stroke-width="2"/>';
  }
  markup += '<g id="piece" transform="translate(100 100)"><rect width="40" height="40" rx="6" fill="gold"/></g></svg>';
  document.body.innerHTML = markup;
  globalThis.frame = 0;
  globalThis.step = () => {
    frame++;
    document.getElementById('piece').setAttribute('transform', 'translate(' + (100 + frame % 300) + ' 100)');
  };
  globalThis.stepGeometry = () => {
    frame++;
    document.querySelector('circle').setAttribute('cx', '' + (20 + frame % 300));
  };
)js";

void runBoard(benchmark::State& state, bool layers, const char* step = "step()") {
    auto runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
    runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    dom_core::DomCoreOptions options;
    options.initialViewport.width = 800;
    options.initialViewport.height = 600;
    options.decodedImageBudgetBytes = 64u << 20;
    options.svgLayerNodes = layers;
    runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
    auto realm = runtime->createRealm(js_runtime::RealmOptions{});
    auto& dom = realm->hostModuleState<dom_core::DomCoreRealmState>(
        realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    (void)realm->evaluate(kBoard, "board.js");
    (void)dom.buildDisplayList();
    for (int i = 0; i < 3; ++i) { // the first moves make the layer
        (void)realm->evaluate(step, "step.js");
        (void)dom.buildDisplayList();
    }
    for (auto _ : state) {
        (void)realm->evaluate(step, "step.js");
        benchmark::DoNotOptimize(dom.buildDisplayList().items.size());
    }
    realm.reset();
}

void Layered(benchmark::State& state) { runBoard(state, true); }
void OneRaster(benchmark::State& state) { runBoard(state, false); }
// A shape's geometry attribute: its root's raster is drawn again, without a layout.
void GeometryAttribute(benchmark::State& state) { runBoard(state, false, "stepGeometry()"); }
BENCHMARK(Layered)->Unit(benchmark::kMicrosecond);
BENCHMARK(GeometryAttribute)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneRaster)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
