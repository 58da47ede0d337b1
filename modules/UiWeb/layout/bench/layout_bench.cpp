// Full layout of a flex/grid dashboard of about 2,000 boxes and of a 50 x 20 collapsed table, and
// a relayout after a width change, on node tables recorded from Chromium (bench/pages.json, which
// also holds Chromium's forced-reflow times for the same pages); and a table of 10,000 rows of four
// cells of text in one row group (the page-size benchmark's table), laid out whole and again in a
// session after one cell's width changed, and after a row removed from its middle and put back, the
// records after it numbered anew (with the boxes the engine laid out again).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "layout_test_support.h"

using tovarin::ui_web::layout_test::LayoutTables;
using tovarin::ui_web::layout_test::slot::width;
namespace slot = tovarin::ui_web::layout_test::slot;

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

// The table, and the index of its first cell.
// With `spanningHeader`, a first row of two cells spanning two columns each (5 records).
LayoutTables longTable(int rows, int& firstCell, int without = -1, bool spanningHeader = false) {
    LayoutTables tables;
    const int root = tables.add(-1);
    const int table = tables.add(root);
    tables.set(table, slot::tableRole, 1);
    tables.set(table, slot::borderSpacingX, 2);
    tables.set(table, slot::borderSpacingY, 2);
    const int body = tables.add(table);
    tables.set(body, slot::tableRole, 3);
    firstCell = -1;
    if (spanningHeader) {
        const int row = tables.add(body);
        tables.set(row, slot::tableRole, 6);
        for (int c = 0; c < 2; ++c) {
            const int cell = tables.add(row);
            tables.set(cell, slot::tableRole, 7);
            tables.set(cell, slot::colspan, 2);
            tables.length(cell, slot::minWidth, 0);
            tables.edges4(cell, slot::paddingTop, 1);
            tables.addText(cell, 24);
        }
    }
    for (int r = 0; r < rows; ++r) {
        if (r == without)
            continue;
        const int row = tables.add(body);
        tables.set(row, slot::tableRole, 6);
        const int characters[] = {1 + static_cast<int>(std::to_string(r).size()), 19, 10, 12};
        for (int c = 0; c < 4; ++c) {
            const int cell = tables.add(row);
            if (firstCell < 0)
                firstCell = cell;
            tables.set(cell, slot::tableRole, 7);
            // As the page's cells are encoded.
            tables.length(cell, slot::minWidth, 0);
            tables.edges4(cell, slot::paddingTop, 1);
            tables.addText(cell, characters[c]);
        }
    }
    return tables;
}

void longTableLayout(benchmark::State &state) {
  int cell = -1;
  LayoutTables tables = longTable(10000, cell);
  for (auto _ : state) {
    if (tables.compute(1280, 720, false) != 0) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(tables.boxes.data());
  }
  state.counters["boxes"] = tables.count();
}

void longTableRelayoutAfterCellWidth(benchmark::State &state) {
  int cell = -1;
  LayoutTables tables = longTable(10000, cell);
  std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession *)> session(taffy_c_session_new(),
                                                                            taffy_c_session_free);
  const std::vector<uint32_t> remeasured;
  std::vector<int64_t> previous;
  for (int i = 0; i < tables.count(); ++i) previous.push_back(i);
  if (tables.computeIn(session.get(), nullptr, nullptr, 1280, 720) != 0) state.SkipWithError("layout failed");
  const uint64_t whole = taffy_c_session_laid_out_boxes(session.get());
  bool wide = false;
  for (auto _ : state) {
    tables.length(cell, width, wide ? 300 : 200);
    wide = !wide;
    if (tables.computeIn(session.get(), &remeasured, &previous, 1280, 720) != 0) state.SkipWithError("layout failed");
    benchmark::DoNotOptimize(tables.boxes.data());
  }
  state.counters["laidOut"] = benchmark::Counter(static_cast<double>(taffy_c_session_laid_out_boxes(session.get()) - whole),
                                                 benchmark::Counter::kAvgIterations);
}

// A row removed from the middle of a 10,000-row table and put back, in turn; with
// `spanningHeader` the table's first row has cells spanning columns.
void longTableRowRemovedAndPutBack(benchmark::State& state, bool spanningHeader) {
    int cell = -1;
    constexpr int kRows = 10000, kRemoved = 5000, kRecordsPerRow = 9;
    const LayoutTables whole = longTable(kRows, cell, -1, spanningHeader);
    const LayoutTables without = longTable(kRows, cell, kRemoved, spanningHeader);
    LayoutTables tables[2] = {whole, without};
    // Each record's index in the other table: the removed row's records are new when it comes back.
    const int first = 3 + (spanningHeader ? 5 : 0) + kRemoved * kRecordsPerRow;
    std::vector<int64_t> previous[2];
    for (int i = 0; i < whole.count(); ++i) {
        previous[0].push_back(i < first ? i : i < first + kRecordsPerRow ? -1 : i - kRecordsPerRow);
    }
    for (int i = 0; i < without.count(); ++i)
        previous[1].push_back(i < first ? i : i + kRecordsPerRow);
    std::vector<uint32_t> remeasured[2];
    for (int i = first; i < first + kRecordsPerRow; ++i) {
        if (i < static_cast<int>(whole.text.characters.size()) && whole.text.characters[i] > 0)
            remeasured[0].push_back(i);
    }
    std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession*)> session(taffy_c_session_new(),
                                                                               taffy_c_session_free);
    if (tables[0].computeIn(session.get(), nullptr, nullptr, 1280, 720) != 0)
        state.SkipWithError("layout failed");
    const uint64_t start = taffy_c_session_laid_out_boxes(session.get());
    const uint64_t reads = taffy_c_session_column_cells_read(session.get());
    int next = 1;
    for (auto _ : state) {
        if (tables[next].computeIn(session.get(), &remeasured[next], &previous[next], 1280, 720) != 0) {
            state.SkipWithError("layout failed");
        }
        benchmark::DoNotOptimize(tables[next].boxes.data());
        next = 1 - next;
    }
    state.counters["laidOut"] =
        benchmark::Counter(static_cast<double>(taffy_c_session_laid_out_boxes(session.get()) - start),
                           benchmark::Counter::kAvgIterations);
    state.counters["columnCellsRead"] =
        benchmark::Counter(static_cast<double>(taffy_c_session_column_cells_read(session.get()) - reads),
                           benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(fullLayout, dashboard, "dashboard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fullLayout, table, "table")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(relayoutAfterWidthChange, dashboard, "dashboard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(relayoutAfterWidthChange, table, "table")->Unit(benchmark::kMillisecond);
BENCHMARK(longTableLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(longTableRelayoutAfterCellWidth)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(longTableRowRemovedAndPutBack, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(longTableRowRemovedAndPutBack, spanningHeader, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
