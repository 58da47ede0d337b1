// Full layout of a flex/grid dashboard of about 2,000 boxes and of a 50 x 20 collapsed table, and
// a relayout after a width change, on node tables recorded from Chromium (bench/pages.json, which
// also holds Chromium's forced-reflow times for the same pages).
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "layout_test_support.h"

using tovarin::ui_web::layout_test::LayoutTables;
using tovarin::ui_web::layout_test::slot::width;

namespace {

struct Page {
  LayoutTables tables;
  double viewportWidth = 0, viewportHeight = 0;
  int app = -1;
  double chromiumMedianMs = 0;
};

Page load(const std::string &name) {
  std::ifstream in(TOVARIN_LAYOUT_BENCH_PAGES);
  const nlohmann::json pages = nlohmann::json::parse(in);
  Page page;
  for (const auto &c : pages["cases"]) {
    if (c["name"] != name) continue;
    for (const auto &record : c["nodes"]) {
      for (double v : record) page.tables.nodes.push_back(v);
    }
    for (const auto &record : c["tracks"]) {
      for (double v : record) page.tables.tracks.push_back(v);
    }
    page.viewportWidth = c["viewport"]["w"];
    page.viewportHeight = c["viewport"]["h"];
    for (size_t i = 0; i < c["ids"].size(); ++i) {
      if (c["ids"][i] == "app") page.app = static_cast<int>(i);
    }
    page.chromiumMedianMs = c["chromiumReflowMs"]["median"];
  }
  return page;
}

void fullLayout(benchmark::State &state, const char *name) {
  Page page = load(name);
  for (auto _ : state) {
    if (page.tables.compute(page.viewportWidth, page.viewportHeight, false) != 0) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(page.tables.boxes.data());
  }
  state.counters["boxes"] = page.tables.count();
  state.counters["chromium_reflow_ms"] = page.chromiumMedianMs;
}

void relayoutAfterWidthChange(benchmark::State &state, const char *name) {
  Page page = load(name);
  bool wide = false;
  for (auto _ : state) {
    page.tables.length(page.app, width, wide ? 1200 : 1100);
    wide = !wide;
    if (page.tables.compute(page.viewportWidth, page.viewportHeight, false) != 0) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(page.tables.boxes.data());
  }
  state.counters["chromium_reflow_ms"] = page.chromiumMedianMs;
}

BENCHMARK_CAPTURE(fullLayout, dashboard, "dashboard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fullLayout, table, "table")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(relayoutAfterWidthChange, dashboard, "dashboard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(relayoutAfterWidthChange, table, "table")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
