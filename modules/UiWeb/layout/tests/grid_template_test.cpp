// Grid track lists read from track records: sizes, repetitions, the track budget and implicit
// tracks, observed through where the grid places its items.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "layout_test_support.h"

namespace tovarin::ui_web::layout_test {
namespace {

// A grid container of the given width whose columns are the records appended by `columns`, with
// `items` auto-placed children of height 10; returns the children's x positions and widths.
template <typename Columns>
std::vector<std::pair<double, double>> placeColumns(double width, int items, Columns columns) {
  LayoutTables tables;
  const int grid = tables.add(-1);
  tables.set(grid, slot::display, 2);
  tables.length(grid, slot::width, width);
  const int first = static_cast<int>(tables.tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE);
  columns(tables);
  const int count = static_cast<int>(tables.tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE) - first;
  tables.template_(grid, slot::gridColumns, first, count);
  std::vector<int> children;
  for (int i = 0; i < items; ++i) {
    children.push_back(tables.add(grid));
    tables.length(children.back(), slot::height, 10);
  }
  EXPECT_EQ(tables.compute(2000, 600), 0);
  std::vector<std::pair<double, double>> out;
  for (int child : children) out.emplace_back(tables.box(child).x, tables.box(child).width);
  return out;
}

using Placement = std::vector<std::pair<double, double>>;

TEST(GridTemplate, FixedRepetitionRepeatsItsMembers) {
  const Placement got = placeColumns(500, 6, [](LayoutTables &t) {
    t.track(7, 0, 3, 2);  // repeat(3, 10px 20px)
    t.track(0, 10);
    t.track(0, 20);
  });
  const Placement want = {{0, 10}, {10, 20}, {30, 10}, {40, 20}, {60, 10}, {70, 20}};
  EXPECT_EQ(got, want);
}

TEST(GridTemplate, TrackKindsAndMinmaxBounds) {
  const Placement got = placeColumns(600, 5, [](LayoutTables &t) {
    t.track(0, 50);                // 50px
    t.track(1, 0.1);               // 10%
    t.track(6, 30, 6, 100, 0);     // minmax(1fr, 100px): the fr minimum reads as 30 px
    t.track(2, 1);                 // 1fr
    t.track(std::nan(""), 25);     // NaN kind: a 25 px track
  });
  // 50 + 60 + 100 + 25 = 235 fixed; 1fr takes the remaining 365.
  const Placement want = {{0, 50}, {50, 60}, {110, 100}, {210, 365}, {575, 25}};
  EXPECT_EQ(got, want);
}

TEST(GridTemplate, UnknownKindsReadAsAuto) {
  // Two auto tracks share the free space equally.
  for (double kind : {-1.0, 9.0, 42.0}) {
    const Placement got = placeColumns(300, 2, [kind](LayoutTables &t) {
      t.track(kind, 80);
      t.track(3);
    });
    EXPECT_EQ(got, (Placement{{0, 150}, {150, 150}})) << kind;
  }
}

TEST(GridTemplate, AutoRepetitionMembersAreAtLeastOnePixel) {
  // repeat(auto-fill, 0px) in a 5 px grid: 5 one-pixel columns.
  const Placement zero = placeColumns(5, 6, [](LayoutTables &t) {
    t.track(7, 1, 0, 1);
    t.track(0, 0);
  });
  EXPECT_EQ(zero[4], (std::pair<double, double>{4, 1}));
  EXPECT_EQ(zero[5].first, 0);  // the sixth item goes to the next row
  // repeat(auto-fill, minmax(0px, 1fr)): a 1 px minimum, so 40 columns in 40 px.
  const Placement fr = placeColumns(40, 41, [](LayoutTables &t) {
    t.track(7, 1, 0, 1);
    t.track(6, 0, 0, 1, 6);
  });
  EXPECT_EQ(fr[39], (std::pair<double, double>{39, 1}));
  EXPECT_EQ(fr[40].first, 0);
  // repeat(auto-fill, minmax(50px, 0%)): a 1 px maximum; 50 px columns, 3 in 160 px.
  const Placement pct = placeColumns(160, 4, [](LayoutTables &t) {
    t.track(7, 1, 0, 1);
    t.track(6, 50, 0, 0, 1);
  });
  EXPECT_EQ(pct[2], (std::pair<double, double>{100, 50}));
  EXPECT_EQ(pct[3].first, 0);
}

TEST(GridTemplate, AutoFitCollapsesEmptyRepetitions) {
  const Placement fit = placeColumns(300, 2, [](LayoutTables &t) {
    t.track(7, 2, 0, 1);
    t.track(6, 50, 0, 1, 6);  // minmax(50px, 1fr)
  });
  EXPECT_EQ(fit, (Placement{{0, 150}, {150, 150}}));
}

TEST(GridTemplate, HeaderWithMoreMembersThanRecordsUsesWhatRemains) {
  const Placement got = placeColumns(500, 3, [](LayoutTables &t) {
    t.track(7, 0, 2, 9);  // claims 9 members, 1 follows
    t.track(0, 30);
  });
  EXPECT_EQ(got, (Placement{{0, 30}, {30, 30}, {0, 30}}));
}

TEST(GridTemplate, RepetitionCountsNaNAsOnceAndRepeatsNothingEmpty) {
  const Placement nanCount = placeColumns(500, 2, [](LayoutTables &t) {
    t.track(7, 0, std::nan(""), 1);
    t.track(0, 30);
  });
  EXPECT_EQ(nanCount, (Placement{{0, 30}, {0, 30}}));
  const Placement empty = placeColumns(500, 2, [](LayoutTables &t) {
    t.track(7, 0, 3, 0);  // no members: dropped
    t.track(0, 40);
  });
  EXPECT_EQ(empty, (Placement{{0, 40}, {0, 40}}));
}

TEST(GridTemplate, TheTemplateStopsAtTenThousandTracks) {
  // 9998 single tracks, then repeat(5, 1px 1px) cut to one repetition, then one more track that
  // the budget drops: 10000 columns. An item at line -2 sits in the last one.
  LayoutTables tables;
  const int grid = tables.add(-1);
  tables.set(grid, slot::display, 2);
  for (int i = 0; i < 9998; ++i) tables.track(0, 1);
  tables.track(7, 0, 5, 2);
  tables.track(0, 1);
  tables.track(0, 1);
  tables.track(0, 1);
  tables.template_(grid, slot::gridColumns, 0, static_cast<int>(tables.tracks.size() / 6));
  const int last = tables.add(grid);
  tables.set(last, slot::gridColumnStart, 1);
  tables.set(last, slot::gridColumnStart + 1, -2);
  tables.length(last, slot::height, 10);
  ASSERT_EQ(tables.compute(20000, 100), 0);
  EXPECT_DOUBLE_EQ(tables.box(last).x, 9999);
  EXPECT_DOUBLE_EQ(tables.box(grid).width, 20000);
}

// A grid container's laid-out tracks reach the edge sink in order, columns (side 6) then rows
// (side 7), implicit ones too, each with where the explicit grid starts and how many tracks it has;
// a block container sends none.
TEST(GridTemplate, TheSinkReceivesEveryLaidOutTrack) {
  LayoutTables tables;
  const int grid = tables.add(-1);
  tables.set(grid, slot::display, 2);
  tables.length(grid, slot::width, 300);
  tables.length(grid, slot::columnGap, 10);
  tables.track(0, 40);
  tables.track(0, 60);
  tables.track(0, 20);
  tables.template_(grid, slot::gridColumns, 0, 2);
  tables.template_(grid, slot::gridRows, 2, 1);
  const int before = tables.add(grid);  // grid-column: -4, one track before the explicit grid
  tables.set(before, slot::gridColumnStart, 1);
  tables.set(before, slot::gridColumnStart + 1, -4);
  tables.length(before, slot::height, 10);
  const int after = tables.add(grid);  // grid-column: 3, one track after it
  tables.set(after, slot::gridColumnStart, 1);
  tables.set(after, slot::gridColumnStart + 1, 3);
  tables.length(after, slot::height, 10);
  const int block = tables.add(grid);
  tables.set(block, slot::display, 0);
  tables.length(block, slot::height, 10);
  ASSERT_EQ(tables.compute(800, 600), 0);
  std::vector<TableEdge> columns, rows;
  for (const TableEdge &edge : tables.edges) {
    if (edge.side == 6 || edge.side == 7) {
      EXPECT_EQ(edge.table, static_cast<uint32_t>(grid));
      EXPECT_EQ(edge.source, static_cast<uint32_t>(grid));
      (edge.side == 6 ? columns : rows).push_back(edge);
    }
  }
  ASSERT_EQ(columns.size(), 4u);
  for (const TableEdge &column : columns) {
    EXPECT_EQ(column.y, 1);
    EXPECT_EQ(column.height, 2);
  }
  EXPECT_EQ(columns[1].width, 40);
  EXPECT_EQ(columns[2].width, 60);
  for (std::size_t i = 1; i < columns.size(); ++i) {
    EXPECT_DOUBLE_EQ(columns[i].x, columns[i - 1].x + columns[i - 1].width + 10);
  }
  EXPECT_DOUBLE_EQ(columns[3].x + columns[3].width - columns[0].x, 300);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].width, 20);
  EXPECT_EQ(rows[0].y, 0);
  EXPECT_EQ(rows[0].height, 1);
}

TEST(GridTemplate, ImplicitTracksComeOnePerRecord) {
  LayoutTables tables;
  const int grid = tables.add(-1);
  tables.set(grid, slot::display, 2);
  tables.length(grid, slot::width, 100);
  tables.template_(grid, slot::gridAutoRows, tables.track(0, 15), 2);
  tables.track(7, 0, 2, 1);  // a repeat header among auto tracks reads as auto
  tables.set(grid, slot::gridAutoRows + 1, 2);
  std::vector<int> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(tables.add(grid));
  tables.size(rows[1], 10, 25);
  ASSERT_EQ(tables.compute(800, 600), 0);
  EXPECT_DOUBLE_EQ(tables.box(rows[0]).height, 15);
  EXPECT_DOUBLE_EQ(tables.box(rows[1]).y, 15);
  EXPECT_DOUBLE_EQ(tables.box(rows[2]).y, 40);  // the auto row took its 25 px content
  EXPECT_DOUBLE_EQ(tables.box(rows[3]).y, 55);
}

TEST(GridPlacement, LinesAndSpansAsEncoded) {
  LayoutTables tables;
  const int grid = tables.add(-1);
  tables.set(grid, slot::display, 2);
  tables.template_(grid, slot::gridColumns, tables.track(0, 10), 4);
  tables.track(0, 20);
  tables.track(0, 30);
  tables.track(0, 40);
  const int spanning = tables.add(grid);
  tables.set(spanning, slot::gridColumnStart, 1);
  tables.set(spanning, slot::gridColumnStart + 1, 2);
  tables.set(spanning, slot::gridColumnEnd, 2);
  tables.set(spanning, slot::gridColumnEnd + 1, 2);
  const int zeroSpan = tables.add(grid);
  tables.set(zeroSpan, slot::gridColumnStart, 2);
  tables.set(zeroSpan, slot::gridColumnStart + 1, 0);
  ASSERT_EQ(tables.compute(800, 600), 0);
  EXPECT_DOUBLE_EQ(tables.box(spanning).x, 10);
  EXPECT_DOUBLE_EQ(tables.box(spanning).width, 50);
  EXPECT_DOUBLE_EQ(tables.box(zeroSpan).width, 40);  // a span of 0 places as span 1
}

}  // namespace
}  // namespace tovarin::ui_web::layout_test
