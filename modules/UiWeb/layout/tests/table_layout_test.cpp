// Table layout: structure and grid, column widths, row heights, collapsed borders and the solved
// table edges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layout_test_support.h"

namespace tovarin::ui_web::layout_test {
namespace {

// These numbers go straight into slot::tableRole, so they must agree with the values the layout
// reads from that slot. The value 2 is skipped because no test here builds a part with it.
constexpr int kTable = 1, kRowGroup = 3, kHeader = 4, kFooter = 5, kRow = 6, kCell = 7, kCaption = 8,
              kColumn = 9, kColumnGroup = 10;

// Builds tables without spacing or padding unless a test adds them.
struct TableBuilder {
  LayoutTables t;
  ContentModel model;

  // Nodes are added in call order, so the order in which a test calls the builder is the source
  // order the layout sees. A parent of -1 is used for the top node.
  int part(int parent, int role) {
    const int node = t.add(parent);
    t.set(node, slot::tableRole, role);
    return node;
  }
  int table(int parent = -1) { return part(parent, kTable); }
  int row(int parent) { return part(parent, kRow); }
  // A cell holding one measured leaf with the given min-content and max-content widths.
  int cell(int row, double minWidth, double maxWidth, double height = 10, double baseline = NAN) {
    // The leaf is added right after its cell. Tests rely on this: they reach the leaf as t.count()
    // - 1 until another node is added.
    const int node = part(row, kCell);
    t.set(node, slot::verticalAlign, 1);
    const int leaf = t.add(node);
    t.set(leaf, slot::flags, 1);
    // The leaf has no real content; the model answers with these numbers when layout measures it.
    // A baseline of NAN stands for none given, and the baseline tests pass a real one.
    model.leaf(leaf) = {minWidth, maxWidth, height, baseline};
    return node;
  }
  // A cell holding one fixed-size block.
  int sizedCell(int row, double width, double height, int verticalAlign = 1) {
    // The block is the node directly after the cell, so a test that needs the content's own box
    // reads it at cell + 1.
    const int node = part(row, kCell);
    t.set(node, slot::verticalAlign, verticalAlign);
    t.size(t.add(node), width, height);
    return node;
  }
  // The accessors below read the boxes left by the latest run, so each test asserts a result of 0
  // before it looks at any of them. The same builder can be computed again at another width.
  int compute(double width = 800, double height = 600) { return computeWithModel(t, model, width, height); }
  double width(int node) const { return t.box(node).width; }
  double height(int node) const { return t.box(node).height; }
  double x(int node) const { return t.box(node).x; }
  double y(int node) const { return t.box(node).y; }
};

// Both columns have a minimum of 50, and their maximums are 100 and 300. At 600 the 200 beyond the
// maximums is shared 1:3, giving 100 + 50 and 300 + 150. At 250 the table lies halfway between the
// minimum sum 100 and the maximum sum 400, so each column goes halfway from its minimum to its
// maximum: 75 and 175.
TEST(TableColumns, AutoColumnsShareTheSpaceBeyondTheirMaximums) {
  struct Case {
    double tableWidth, first, second;
  };
  for (const Case c : {Case{600, 150, 450}, Case{250, 75, 175}, Case{400, 100, 300}, Case{80, 50, 50}}) {
    TableBuilder b;
    const int table = b.table();
    b.t.length(table, slot::width, c.tableWidth);
    const int row = b.row(table);
    const int a = b.cell(row, 50, 100);
    const int d = b.cell(row, 50, 300);
    ASSERT_EQ(b.compute(), 0);
    EXPECT_FLOAT_EQ(b.width(a), c.first) << c.tableWidth;
    EXPECT_FLOAT_EQ(b.width(d), c.second) << c.tableWidth;
    // The 80 case asks for less than the two minimums together, so the table grows to 100 and both
    // columns stay at 50.
    EXPECT_FLOAT_EQ(b.width(table), std::max(c.tableWidth, 100.0));
  }
}

// With no width set, the table takes its maximum sum of 400 when 800 is available. With 300
// available it takes 300, which is still above its minimum of 100.
TEST(TableColumns, AutoTablesTakeTheirMaximumWhenItFits) {
  TableBuilder b;
  const int table = b.table();
  const int row = b.row(table);
  b.cell(row, 50, 100);
  b.cell(row, 50, 300);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.width(table), 400);
  ASSERT_EQ(b.compute(300), 0);
  EXPECT_FLOAT_EQ(b.width(table), 300);
}

// Two columns ask for 60% each of a 500 table. Auto layout grants the first its 300 and leaves the
// second the remaining 40%, which is 200. Fixed layout scales both by 100/120 to 50%, so each gets
// 250.
TEST(TableColumns, PercentagesPastOneHundredAreCutFromTheRightInAutoLayoutAndScaledInFixed) {
  for (bool fixed : {false, true}) {
    TableBuilder b;
    const int table = b.table();
    b.t.length(table, slot::width, 500);
    b.t.set(table, slot::tableLayoutFixed, fixed ? 1 : 0);
    const int row = b.row(table);
    const int a = b.cell(row, 10, 10);
    // Percentages are stored as fractions, so 0.6 means 60%.
    b.t.length(a, slot::width, 0.6, Unit::Percent);
    const int d = b.cell(row, 10, 10);
    b.t.length(d, slot::width, 0.6, Unit::Percent);
    ASSERT_EQ(b.compute(), 0);
    EXPECT_FLOAT_EQ(b.width(a), fixed ? 250 : 300) << fixed;
    EXPECT_FLOAT_EQ(b.width(d), fixed ? 250 : 200) << fixed;
  }
}

// A cell of one text leaf takes its intrinsic widths from the leaf and its own padding and
// border; they are what the cell's block layout gives when it holds a second, empty child: the
// same columns, cells and table, for fractional insets, unequal sides and a leaf with margins.
TEST(TableColumns, ACellOfOneLeafMeasuresAsItsBlockLayoutWould) {
  struct Case {
    const char *what;
    double paddingLeft, paddingRight, borderLeft, borderRight, leafMarginLeft;
  };
  for (const Case c : {Case{"no insets", 0, 0, 0, 0, 0}, Case{"padding", 4, 4, 0, 0, 0},
                       Case{"fractional and unequal", 1.5, 4.25, 0.75, 2, 0}, Case{"border only", 0, 0, 3, 1, 0},
                       Case{"a leaf with a margin", 2, 2, 1, 1, 6}}) {
    std::vector<double> widths[2];
    // Pass 0 leaves each cell with its single leaf, and pass 1 adds the empty second child.
    // Everything else is built identically, so a difference in the widths can come only from how
    // the cell was measured.
    for (int padded = 0; padded < 2; ++padded) {
      TableBuilder b;
      const int body = b.t.add(-1);
      const int table = b.table(body);
      std::vector<int> cells;
      for (int r = 0; r < 2; ++r) {
        const int row = b.row(table);
        for (int k = 0; k < 3; ++k) {
          // The second row has minimums larger by 1 and maximums smaller by 3. A column therefore
          // takes its minimum from one row and its maximum from the other: column 0 gets 11.5 from
          // the second and 40.25 from the first.
          const int cell = b.cell(row, 10.5 + 7 * k + r, 40.25 + 30 * k - 3 * r, 12);
          b.t.length(cell, slot::paddingLeft, c.paddingLeft);
          b.t.length(cell, slot::paddingRight, c.paddingRight);
          // Sides are stored in the order top, right, bottom, left, so + 3 is the left side and +
          // 1 the right. Style 8 is solid; a style is set because a border whose style is none
          // does not count.
          b.t.set(cell, slot::borderTop + 3, c.borderLeft);
          b.t.set(cell, slot::borderStyleTop + 3, 8);
          b.t.set(cell, slot::borderTop + 1, c.borderRight);
          b.t.set(cell, slot::borderStyleTop + 1, 8);
          // The last node is still the leaf at this point. This must stay ahead of the line that
          // adds the second child, or the margin would land on that child instead.
          b.t.length(b.t.count() - 1, slot::marginLeft, c.leafMarginLeft);
          // The second child: an empty block, which takes the cell's own block layout.
          if (padded == 1) b.t.size(b.t.add(cell), 0, 0);
          cells.push_back(cell);
        }
      }
      ASSERT_EQ(b.compute(), 0) << c.what;
      widths[padded].push_back(b.width(table));
      for (const int cell : cells) widths[padded].push_back(b.width(cell));
      // Narrower than its content: the minimums decide.
      ASSERT_EQ(b.compute(60), 0) << c.what;
      widths[padded].push_back(b.width(table));
      for (const int cell : cells) widths[padded].push_back(b.width(cell));
    }
    ASSERT_EQ(widths[0].size(), widths[1].size());
    // The comparison is exact, without the tolerance of EXPECT_FLOAT_EQ, because the two ways of
    // measuring must agree to the last bit even for fractional insets.
    for (size_t i = 0; i < widths[0].size(); ++i) EXPECT_EQ(widths[0][i], widths[1][i]) << c.what << " at " << i;
  }
}

// The first cell fixes its column at 100, and the other two columns share the remaining 300
// equally. The 900 wide cell in the second row would change everything under auto layout, but here
// it has no effect on any column.
TEST(TableColumns, FixedLayoutReadsTheFirstRowOnly) {
  TableBuilder b;
  const int table = b.table();
  b.t.length(table, slot::width, 400);
  b.t.set(table, slot::tableLayoutFixed, 1);
  const int first = b.row(table);
  const int a = b.cell(first, 5, 5);
  b.t.length(a, slot::width, 100);
  b.t.set(a, slot::boxSizing, 1);
  const int bCell = b.cell(first, 5, 5);
  const int c = b.cell(first, 5, 5);
  const int second = b.row(table);
  b.cell(second, 900, 900);
  b.cell(second, 5, 5);
  b.cell(second, 5, 5);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.width(a), 100);
  EXPECT_FLOAT_EQ(b.width(bCell), 150);
  EXPECT_FLOAT_EQ(b.width(c), 150);
  EXPECT_FLOAT_EQ(b.width(table), 400);
}

// Fixed layout needs a table width to divide. Without one the flag is ignored and the columns take
// their content maximums, 60 and 140, where fixed layout would treat two columns without widths
// alike.
TEST(TableColumns, AnAutoWidthTurnsFixedLayoutOff) {
  TableBuilder b;
  const int table = b.table();
  b.t.set(table, slot::tableLayoutFixed, 1);
  const int row = b.row(table);
  const int a = b.cell(row, 5, 60);
  const int d = b.cell(row, 5, 140);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.width(a), 60);
  EXPECT_FLOAT_EQ(b.width(d), 140);
}

// The single cells need only 50 + 50, but the spanning cell needs 300. The missing 200 is spread
// over the two spanned columns, which are alike, so each grows by 100 to 150.
TEST(TableColumns, SpanningCellsSpreadTheirMinimum) {
  TableBuilder b;
  const int table = b.table();
  b.t.length(table, slot::width, 0, Unit::MinContent);
  const int first = b.row(table);
  const int a = b.cell(first, 50, 100);
  const int d = b.cell(first, 50, 100);
  const int second = b.row(table);
  const int wide = b.cell(second, 300, 300);
  b.t.set(wide, slot::colspan, 2);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.width(a), 150);
  EXPECT_FLOAT_EQ(b.width(d), 150);
  EXPECT_FLOAT_EQ(b.width(wide), 300);
}

// A width on a column element with a span applies to each spanned column in full. Three columns at
// 100 px leave 200 for the fourth; three at 30% of 500 take 150 each and leave 50.
TEST(TableColumns, ColumnElementsSetWidthsPerColumnWithoutDividing) {
  for (const auto &[value, unit, expect] : {std::tuple{100.0, Unit::Px, 100.0}, std::tuple{0.3, Unit::Percent, 150.0}}) {
    TableBuilder b;
    const int table = b.table();
    b.t.length(table, slot::width, 500);
    const int column = b.part(table, kColumn);
    b.t.set(column, slot::columnSpan, 3);
    b.t.length(column, slot::width, value, unit);
    const int row = b.row(table);
    int cells[4];
    for (int &cell : cells) cell = b.cell(row, 5, 5);
    ASSERT_EQ(b.compute(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(b.width(cells[i]), expect) << i;
    EXPECT_FLOAT_EQ(b.width(cells[3]), 500 - 3 * expect);
  }
}

// A 100% column leaves no share for its 30 wide neighbour, so no finite table width could satisfy
// both. The max-content width is therefore cut off at 1000000 instead of becoming infinite.
TEST(TableColumns, AFullPercentageTableIsCappedAtMaxContent) {
  TableBuilder b;
  const int holder = b.t.add(-1);
  b.t.length(holder, slot::width, 0, Unit::MaxContent);
  const int table = b.table(holder);
  const int row = b.row(table);
  const int full = b.cell(row, 30, 30);
  b.t.length(full, slot::width, 1.0, Unit::Percent);
  b.cell(row, 30, 30);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.width(holder), 1000000);
  EXPECT_FLOAT_EQ(b.width(table), 1000000);
  // The holder asks for max-content, so a smaller available width must not change the result.
  ASSERT_EQ(b.compute(640), 0);
  EXPECT_FLOAT_EQ(b.width(holder), 1000000);
}

// The minimums of 80 and 40 add up to 120, which overrides the specified 50.
TEST(TableColumns, ASpecifiedWidthNeverGoesBelowTheMinimum) {
  TableBuilder b;
  const int table = b.table();
  b.t.length(table, slot::width, 50);
  const int row = b.row(table);
  b.cell(row, 80, 80);
  b.cell(row, 40, 40);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.width(table), 120);
}

// The source order is footer, body, header, header. The first header goes to the top and the
// footer to the bottom, while the second header keeps its place after the body like an ordinary
// group.
TEST(TableGrid, HeaderAndFooterGroupsMoveToTheEnds) {
  TableBuilder b;
  const int table = b.table();
  // The helper returns the cell and not the group. Every group has one row 10 high, so the
  // positions 0, 10, 20 and 30 give the order in which the groups were stacked.
  auto group = [&](int role) {
    const int g = b.part(table, role);
    return b.sizedCell(b.row(g), 10, 10);
  };
  const int footer = group(kFooter);
  const int body = group(kRowGroup);
  const int header = group(kHeader);
  const int secondHeader = group(kHeader);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.y(header), 0);
  EXPECT_FLOAT_EQ(b.y(body), 10);
  EXPECT_FLOAT_EQ(b.y(secondHeader), 20);
  EXPECT_FLOAT_EQ(b.y(footer), 30);
}

// A rowspan of 0 runs to the end of the group, and 5 is cut to the three rows that are left, so
// both give the same grid.
TEST(TableGrid, RowSpansEndWithTheirGroupAndRowsSkipCoveredColumns) {
  for (double rowspan : {0.0, 5.0}) {
    TableBuilder b;
    const int table = b.table();
    const int group = b.part(table, kRowGroup);
    int rows[4];
    for (int &row : rows) row = b.row(group);
    b.sizedCell(rows[0], 10, 10);
    b.sizedCell(rows[0], 10, 10);
    const int spanning = b.sizedCell(rows[1], 10, 10);
    b.t.set(spanning, slot::rowspan, rowspan);
    const int tall = b.sizedCell(rows[1], 10, 10);
    b.t.set(tall, slot::rowspan, 3);
    // The two spanning cells still cover columns 0 and 1 in this row and the next. The single cell
    // of each row therefore lands in column 2, at x = 10 + 10.
    const int pushed = b.sizedCell(rows[2], 10, 10);
    const int last = b.sizedCell(rows[3], 10, 15);
    ASSERT_EQ(b.compute(), 0);
    // Both spanning cells reach the end of the group, three rows down.
    EXPECT_FLOAT_EQ(b.height(spanning), 25) << rowspan;
    EXPECT_FLOAT_EQ(b.height(tall), 25) << rowspan;
    EXPECT_FLOAT_EQ(b.x(pushed), 20) << rowspan;
    EXPECT_FLOAT_EQ(b.x(last), 20) << rowspan;
  }
}

TEST(TableGrid, ColumnsComeFromColumnElementsAndCells) {
  TableBuilder b;
  const int table = b.table();
  const int column = b.part(table, kColumn);
  b.t.set(column, slot::columnSpan, 3);
  const int group = b.part(table, kColumnGroup);
  const int c1 = b.part(group, kColumn);
  const int c2 = b.part(group, kColumn);
  const int bare = b.part(table, kColumnGroup);
  // This group has no column children, so its own span decides how many columns it adds. The group
  // above is counted by its two children instead.
  b.t.set(bare, slot::columnSpan, 2);
  b.sizedCell(b.row(table), 20, 10);
  ASSERT_EQ(b.compute(), 0);
  // 3 + 2 + 2 columns; only the first holds content.
  EXPECT_FLOAT_EQ(b.x(c1), 20);
  EXPECT_FLOAT_EQ(b.x(c2), 20);  // relative to its group's box, which starts at column 3
  EXPECT_FLOAT_EQ(b.x(group), 20);
  EXPECT_FLOAT_EQ(b.width(group), 0);
  EXPECT_FLOAT_EQ(b.x(bare), 20);
  // The element covers three grid columns, and its box is their sum: 20 + 0 + 0.
  EXPECT_FLOAT_EQ(b.width(column), 20);
}

// Each side adds a border of 3 and a padding of 4, so both dimensions are 2 * 7 = 14. The border
// spacing of 9 adds nothing because there are no cells to separate.
TEST(TableGrid, AnEmptyTableIsItsBordersAndPadding) {
  TableBuilder b;
  const int table = b.table();
  b.t.border(table, 3);
  b.t.edges4(table, slot::paddingTop, 4);
  b.t.length(table, slot::height, 0);
  b.t.set(table, slot::borderSpacingX, 9);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.height(table), 14);
  EXPECT_FLOAT_EQ(b.width(table), 14);
  EXPECT_EQ(b.t.box(table).gridOffset, 0);
  EXPECT_FLOAT_EQ(b.t.box(table).gridHeight, 14);
  // Side 4 marks the record that carries the table's baseline in its x. A table without rows has
  // no baseline to report.
  for (const auto &edge : b.t.edges) EXPECT_NE(edge.side, 4u);
}

// The top caption takes 15 plus its margin of 5, so the grid starts at 20. The grid is 30 high,
// which puts the bottom caption at 50 and ends the table at 62. The bottom caption comes before
// the row in the source, yet is placed after the grid.
TEST(TableGrid, CaptionsStackAboveAndBelowTheGrid) {
  TableBuilder b;
  const int table = b.table();
  b.t.length(table, slot::width, 200);
  const int top = b.part(table, kCaption);
  b.t.length(top, slot::height, 15);
  b.t.length(top, slot::marginBottom, 5);
  const int bottom = b.part(table, kCaption);
  b.t.set(bottom, slot::captionSideBottom, 1);
  b.t.size(bottom, 50, 12);
  b.t.length(bottom, slot::marginLeft, 0, Unit::Auto);
  b.t.length(bottom, slot::marginRight, 0, Unit::Auto);
  const int cell = b.sizedCell(b.row(table), 10, 30);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.width(top), 200);
  EXPECT_FLOAT_EQ(b.y(cell), 20);
  EXPECT_FLOAT_EQ(b.y(bottom), 50);
  // Auto margins centre the 50 wide caption in the 200 wide table: (200 - 50) / 2.
  EXPECT_FLOAT_EQ(b.x(bottom), 75);
  EXPECT_FLOAT_EQ(b.height(table), 62);
  // The table's box includes its captions, so the offset and height of the grid are reported
  // separately from it.
  EXPECT_FLOAT_EQ(b.t.box(table).gridOffset, 20);
  EXPECT_FLOAT_EQ(b.t.box(table).gridHeight, 30);
}

TEST(TableRows, HeightsFromCellsSpansGroupsAndTheTable) {
  {
    SCOPED_TRACE("tallest cell");
    TableBuilder b;
    const int row = b.row(b.table());
    b.sizedCell(row, 10, 20);
    b.sizedCell(row, 10, 30);
    ASSERT_EQ(b.compute(), 0);
    EXPECT_FLOAT_EQ(b.height(row), 30);
  }
  {
    SCOPED_TRACE("baseline alignment");
    TableBuilder b;
    const int row = b.row(b.table());
    const int a = b.cell(row, 10, 10, 20, 15);
    const int d = b.cell(row, 10, 10, 30, 10);
    b.t.set(a, slot::verticalAlign, 0);
    b.t.set(d, slot::verticalAlign, 0);
    ASSERT_EQ(b.compute(), 0);
    // The row's baseline is the larger of 15 and 10. The first cell has 5 below its baseline and
    // the second has 20, so the row needs 15 + 20 = 35, more than either cell alone.
    EXPECT_FLOAT_EQ(b.height(row), 35);
    EXPECT_FLOAT_EQ(b.y(b.t.count() - 1), 5);  // the second cell's content moves down to the baseline
  }
  {
    SCOPED_TRACE("row span over sized rows");
    TableBuilder b;
    const int table = b.table();
    const int r1 = b.row(table);
    const int r2 = b.row(table);
    const int span = b.sizedCell(r1, 10, 100);
    b.t.set(span, slot::rowspan, 2);
    b.sizedCell(r1, 10, 20);
    b.sizedCell(r2, 10, 30);
    ASSERT_EQ(b.compute(), 0);
    // The rows have 20 + 30 of their own and the spanning cell needs 100. The missing 50 is shared
    // in proportion to those heights, 20 and 30.
    EXPECT_FLOAT_EQ(b.height(r1), 40);
    EXPECT_FLOAT_EQ(b.height(r2), 60);
  }
  {
    SCOPED_TRACE("row span over empty rows");
    TableBuilder b;
    const int table = b.table();
    const int r1 = b.row(table);
    const int r2 = b.row(table);
    const int span = b.sizedCell(r1, 10, 100);
    b.t.set(span, slot::rowspan, 2);
    ASSERT_EQ(b.compute(), 0);
    // Neither row has a height of its own to share by, so the last spanned row takes the whole
    // 100.
    EXPECT_FLOAT_EQ(b.height(r1), 0);
    EXPECT_FLOAT_EQ(b.height(r2), 100);
  }
  {
    SCOPED_TRACE("table height");
    TableBuilder b;
    const int table = b.table();
    b.t.length(table, slot::height, 200);
    const int r1 = b.row(table);
    const int r2 = b.row(table);
    b.sizedCell(r1, 10, 30);
    b.sizedCell(r2, 10, 50);
    ASSERT_EQ(b.compute(), 0);
    // The rows need 30 + 50 and the table asks for 200. The extra 120 is shared 3:5, which adds 45
    // and 75.
    EXPECT_FLOAT_EQ(b.height(r1), 75);
    EXPECT_FLOAT_EQ(b.height(r2), 125);
  }
  {
    SCOPED_TRACE("row group height");
    TableBuilder b;
    const int table = b.table();
    b.t.set(table, slot::borderSpacingY, 10);
    const int group = b.part(table, kRowGroup);
    b.t.length(group, slot::height, 100);
    const int r1 = b.row(group);
    const int r2 = b.row(group);
    b.sizedCell(r1, 10, 20);
    b.sizedCell(r2, 10, 20);
    ASSERT_EQ(b.compute(), 0);
    // The group's 100 includes the one gap of 10 between its rows, so 90 is left for two equal
    // rows.
    EXPECT_FLOAT_EQ(b.height(r1), 45);
    EXPECT_FLOAT_EQ(b.height(r2), 45);
    EXPECT_FLOAT_EQ(b.height(group), 100);
  }
}

// The 40 high cell sets the row. The others are stretched to that height and only their 10 high
// content moves: by (40 - 10) / 2 = 15 for the middle and by 30 for the bottom.
TEST(TableRows, VerticalAlignmentShiftsTheContent) {
  TableBuilder b;
  const int row = b.row(b.table());
  b.sizedCell(row, 10, 40);
  const int middle = b.sizedCell(row, 10, 10, 2);
  const int bottom = b.sizedCell(row, 10, 10, 3);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.y(middle + 1), 15);
  EXPECT_FLOAT_EQ(b.y(bottom + 1), 30);
  EXPECT_FLOAT_EQ(b.height(middle), 40);
}

// An absolute child is out of flow, so its cell has no content that could supply a baseline. The
// table's baseline must be the 22 of the other cell.
TEST(TableRows, ACellWithOnlyAnAbsoluteChildTakesNoPartInTheBaseline) {
  TableBuilder b;
  const int table = b.table();
  const int row = b.row(table);
  const int lone = b.part(row, kCell);
  const int abs = b.t.add(lone);
  b.t.set(abs, slot::position, 2);
  b.t.size(abs, 5, 5);
  const int content = b.cell(row, 10, 10, 30, 22);
  b.t.set(content, slot::verticalAlign, 0);
  ASSERT_EQ(b.compute(), 0);
  for (const auto &edge : b.t.edges) {
    if (edge.side == 4) {
      EXPECT_FLOAT_EQ(edge.x, 22);
    }
  }
}

// A block sizes its table to fit by asking for its width alone: the cells are measured for the
// column widths, and laid out at their widths only when the table is, once each.
TEST(TableRows, ATableSizedToFitLaysEachCellOutOnceAtItsWidth) {
  TableBuilder b;
  const int body = b.t.add(-1);
  const int table = b.table(body);
  std::vector<int> leaves;
  for (int r = 0; r < 3; ++r) {
    const int row = b.row(table);
    for (int c = 0; c < 2; ++c) {
      b.cell(row, 20 + c * 10, 60 + c * 30, 12);
      leaves.push_back(b.t.count() - 1);
    }
  }
  ASSERT_EQ(b.compute(), 0);
  // The column maximums 60 and 90 add up to 150, and three rows of 12 give 36.
  EXPECT_FLOAT_EQ(b.width(table), 150);
  EXPECT_FLOAT_EQ(b.height(table), 36);
  for (const int leaf : leaves) {
    int atWidth = 0;
    // Kinds 1 and 2 are the calls that ask for content widths; these may repeat. Any other call on
    // the leaf is a layout at a given width, and a second one would mean the cell was laid out
    // twice.
    for (const auto &call : b.model.calls) {
      if (call.node == static_cast<uint32_t>(leaf) && call.availableKind != 1 && call.availableKind != 2) ++atWidth;
    }
    EXPECT_EQ(atWidth, 1) << "leaf " << leaf;
  }
}

// The table is positioned and the row is not, so both absolute boxes are placed against the table.
// Its left margin of 100 is part of their x: 100 + 5 for the first, and 100 + 60 - 8 for the one
// held to the right edge.
TEST(TableAbsolute, AbsoluteChildrenOfTablePartsArePlaced) {
  TableBuilder b;
  const int table = b.table();
  b.t.length(table, slot::marginLeft, 100);
  b.t.set(table, slot::position, 1);
  const int abs = b.t.add(table);
  b.t.set(abs, slot::position, 2);
  b.t.size(abs, 30, 20);
  b.t.length(abs, slot::insetLeft, 5);
  b.t.length(abs, slot::insetTop, 7);
  const int row = b.row(table);
  const int rowAbs = b.t.add(row);
  b.t.set(rowAbs, slot::position, 2);
  b.t.size(rowAbs, 8, 8);
  b.t.length(rowAbs, slot::insetRight, 0);
  b.t.length(rowAbs, slot::insetTop, 0);
  b.sizedCell(row, 60, 40);
  ASSERT_EQ(b.compute(), 0);
  EXPECT_FLOAT_EQ(b.x(abs), 105);
  EXPECT_FLOAT_EQ(b.y(abs), 7);
  EXPECT_FLOAT_EQ(b.width(abs), 30);
  EXPECT_FLOAT_EQ(b.x(rowAbs), 100 + 60 - 8);
  EXPECT_FLOAT_EQ(b.width(table), 60);  // the absolute children take no column
}

// Each cell yields one area for its row and then one for its group, so the row's areas are at
// indexes 0 and 2. An area is as wide as its cell, without the border spacing of 2. Side 5 marks
// these records.
TEST(TableEdges, SeparatedBordersReportCellAreasForRowAndGroup) {
  TableBuilder b;
  const int table = b.table();
  b.t.set(table, slot::borderSpacingX, 2);
  b.t.set(table, slot::borderSpacingY, 2);
  const int group = b.part(table, kRowGroup);
  const int row = b.row(group);
  const int a = b.sizedCell(row, 10, 10);
  const int c = b.sizedCell(row, 20, 10);
  ASSERT_EQ(b.compute(), 0);
  std::vector<TableEdge> areas;
  for (const auto &edge : b.t.edges) {
    if (edge.side == 5) areas.push_back(edge);
  }
  ASSERT_EQ(areas.size(), 4u);
  EXPECT_EQ(areas[0].source, static_cast<uint32_t>(row));
  EXPECT_EQ(areas[1].source, static_cast<uint32_t>(group));
  EXPECT_FLOAT_EQ(areas[0].x, b.x(a));
  EXPECT_FLOAT_EQ(areas[0].width, 10);
  EXPECT_FLOAT_EQ(areas[2].x, b.x(c));
  EXPECT_FLOAT_EQ(areas[2].width, 20);
  for (const auto &area : areas) EXPECT_EQ(area.table, static_cast<uint32_t>(table));
}

// Collapsed borders: a 1 x 2 table whose cells carry the given borders.
struct Collapsed {
  TableBuilder b;
  int table, row, left, right;
  // Each border is set on all four sides of its cell. In the style numbers used below, 0 is none,
  // 7 dashed, 8 solid, 9 double and 10 hidden. Nothing is laid out here, so a test must call
  // compute before it reads boxes or segments.
  Collapsed(double leftWidth, int leftStyle, double rightWidth, int rightStyle) {
    table = b.table();
    b.t.set(table, slot::borderCollapse, 1);
    row = b.row(table);
    left = b.sizedCell(row, 50, 20);
    b.t.border(left, leftWidth, leftStyle);
    right = b.sizedCell(row, 50, 20);
    b.t.border(right, rightWidth, rightStyle);
  }
  // A segment is matched by its centre line, since a collapsed border lies half on each side of
  // the grid line. Being taller than wide tells it from a horizontal one, and side 5 records are
  // cell areas, not borders.
  std::vector<TableEdge> verticalSegments(double x) const {
    std::vector<TableEdge> out;
    for (const auto &edge : b.t.edges) {
      if (edge.side != 5 && edge.height > edge.width && std::fabs(edge.x + edge.width / 2 - x) < 1e-3) {
        out.push_back(edge);
      }
    }
    return out;
  }
};

// The 4 wide border beats the 2 wide one, and each cell counts half of the winner, 2, as its own
// border. The right cell's box starts on the centre of the shared border, so its x is where the
// segment is looked up.
TEST(CollapsedBorders, TheWiderBorderWinsAndEachCellGetsHalf) {
  Collapsed c(2, 8, 4, 8);
  ASSERT_EQ(c.b.compute(), 0);
  EXPECT_FLOAT_EQ(c.b.t.box(c.left).border[1], 2);
  EXPECT_FLOAT_EQ(c.b.t.box(c.right).border[3], 2);
  const double shared = c.b.x(c.right);
  const auto segments = c.verticalSegments(shared);
  ASSERT_EQ(segments.size(), 1u);
  // The segment names the winner and the side it came from: side 3 is the left border of the right
  // cell.
  EXPECT_EQ(segments[0].source, static_cast<uint32_t>(c.right));
  EXPECT_EQ(segments[0].side, 3u);
  EXPECT_FLOAT_EQ(segments[0].width, 4);
}

TEST(CollapsedBorders, StylesBreakTiesAndHiddenSuppresses) {
  {
    // With equal widths the style decides, and double ranks above dashed.
    Collapsed c(3, 7, 3, 9);  // dashed against double
    ASSERT_EQ(c.b.compute(), 0);
    const auto segments = c.verticalSegments(c.b.x(c.right));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].source, static_cast<uint32_t>(c.right));
  }
  {
    // Hidden wins even at width 0 against 10 px. It leaves no segment, and neither cell keeps any
    // border on that side.
    Collapsed c(0, 10, 10, 8);  // hidden against solid 10 px
    ASSERT_EQ(c.b.compute(), 0);
    EXPECT_TRUE(c.verticalSegments(c.b.x(c.right)).empty());
    EXPECT_FLOAT_EQ(c.b.t.box(c.left).border[1], 0);
    EXPECT_FLOAT_EQ(c.b.t.box(c.right).border[3], 0);
  }
  {
    Collapsed c(3, 8, 3, 8);  // equal: the left cell wins with its right border
    ASSERT_EQ(c.b.compute(), 0);
    const auto segments = c.verticalSegments(c.b.x(c.right));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].source, static_cast<uint32_t>(c.left));
    EXPECT_EQ(segments[0].side, 1u);
  }
  {
    // The 10 wide border has the style none, so its width is not compared and the 1 px solid
    // border wins.
    Collapsed c(10, 0, 1, 8);  // a none border never takes part
    ASSERT_EQ(c.b.compute(), 0);
    const auto segments = c.verticalSegments(c.b.x(c.right));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FLOAT_EQ(segments[0].width, 1);
  }
}

// The outer border of 6 is split into 3 for the table and 3 for the cell. That gives a cell of 50
// + 3 + 3 = 56 and a table of 56 + 3 + 3 = 62, with nothing added for the padding of 20 or the
// spacing of 30.
TEST(CollapsedBorders, TheTableGetsHalfItsOuterBordersAndIgnoresPaddingAndSpacing) {
  TableBuilder b;
  const int table = b.table();
  b.t.set(table, slot::borderCollapse, 1);
  b.t.border(table, 6);
  b.t.edges4(table, slot::paddingTop, 20);
  b.t.set(table, slot::borderSpacingX, 30);
  const int row = b.row(table);
  const int cell = b.sizedCell(row, 50, 20);
  ASSERT_EQ(b.compute(), 0);
  for (double side : b.t.box(table).border) EXPECT_FLOAT_EQ(side, 3);
  // The cell holds the inner half of the outer borders, the table the outer half.
  for (double side : b.t.box(cell).border) EXPECT_FLOAT_EQ(side, 3);
  EXPECT_FLOAT_EQ(b.width(cell), 56);
  EXPECT_FLOAT_EQ(b.width(table), 62);
  EXPECT_FLOAT_EQ(b.x(cell), 3);
  int outer = 0;
  for (const auto &edge : b.t.edges) {
    if (edge.side == 5 || edge.side == 4) continue;
    EXPECT_EQ(edge.source, static_cast<uint32_t>(table));
    // The smaller dimension of a segment is its thickness, whichever way it runs. It shows the
    // full 6, not the halves held by the boxes.
    EXPECT_FLOAT_EQ(std::min(edge.width, edge.height), 6);
    ++outer;
  }
  EXPECT_EQ(outer, 4);
}

// The borders all have the same width and style, so only the kind of owner can decide. On the top
// line the row meets the table; on the line between the rows both rows meet the lower cell's own
// border.
TEST(CollapsedBorders, RowsBeatTheTableAndCellsBeatRows) {
  TableBuilder b;
  const int table = b.table();
  b.t.set(table, slot::borderCollapse, 1);
  b.t.border(table, 2);
  const int first = b.row(table);
  b.t.border(first, 2);
  const int top = b.sizedCell(first, 20, 10);
  const int second = b.row(table);
  b.t.border(second, 2);
  const int low = b.sizedCell(second, 20, 10);
  b.t.border(low, 2);
  ASSERT_EQ(b.compute(), 0);
  // A cell's y lies on the centre of the border above it, so it serves as the position to search
  // for.
  auto horizontalAt = [&](double y) {
    for (const auto &edge : b.t.edges) {
      if (edge.side != 5 && edge.width > edge.height && std::fabs(edge.y + edge.height / 2 - y) < 1e-3) return edge;
    }
    return TableEdge{};
  };
  EXPECT_EQ(horizontalAt(b.y(top)).source, static_cast<uint32_t>(first));
  EXPECT_EQ(horizontalAt(b.y(low)).source, static_cast<uint32_t>(low));
}

// The line between the two bordered rows would run straight through the cell that spans both of
// them, so it has to be left out there.
TEST(CollapsedBorders, NoSegmentsInsideASpanningCell) {
  TableBuilder b;
  const int table = b.table();
  b.t.set(table, slot::borderCollapse, 1);
  const int r1 = b.row(table);
  const int r2 = b.row(table);
  b.t.border(r1, 1);
  b.t.border(r2, 1);
  const int big = b.sizedCell(r1, 40, 40);
  b.t.set(big, slot::colspan, 2);
  b.t.set(big, slot::rowspan, 2);
  b.sizedCell(r1, 10, 10);
  ASSERT_EQ(b.compute(), 0);
  const Box box = b.t.box(big);
  for (const auto &edge : b.t.edges) {
    if (edge.side == 5) continue;
    const double cx = edge.x + edge.width / 2, cy = edge.y + edge.height / 2;
    // The margin of 1 on each side keeps the cell's own outline, whose segments are centred on the
    // edge of the box, from counting as inside.
    const bool inside = cx > box.x + 1 && cx < box.x + box.width - 1 && cy > box.y + 1 && cy < box.y + box.height - 1;
    EXPECT_FALSE(inside) << cx << "," << cy;
  }
}

}  // namespace
}  // namespace tovarin::ui_web::layout_test
