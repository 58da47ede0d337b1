// The layout entry, the table decoding and the arena's dispatch, through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "layout_test_support.h"

namespace tovarin::ui_web::layout_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The function answers for the linked library and the macro for the included header. Both are
// pinned to the same literal, so raising the version in one place fails here until the other
// follows.
TEST(LayoutEntry, ReportsTheContractItWasBuiltWith) {
  EXPECT_EQ(taffy_c_contract_version(), 40u);
  EXPECT_EQ(TAFFY_LAYOUT_CONTRACT_VERSION, 40u);
}

TEST(LayoutEntry, NoNodesLaysOutTheRootAloneAndCallsNothing) {
  ContentModel model;
  std::vector<TableEdge> edges;
  double boxes[1] = {7.0};
  // The sink pushes an empty edge whatever it is given, since the test asks whether it was called
  // at all and not with what.
  const int status = taffy_c_compute_with_tables(
      nullptr, 0, 103, nullptr, 0, ContentModel::measure, 800, 600, &model, boxes,
      [](void *context, uint32_t, uint32_t, uint32_t, double, double, double, double) {
        static_cast<std::vector<TableEdge> *>(context)->push_back({});
      },
      &edges);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(boxes[0], 7.0);
  EXPECT_TRUE(model.calls.empty());
  EXPECT_TRUE(edges.empty());
}

// The stride argument guards against a caller whose record size differs. 102 is one less than the
// 103 that the neighbouring tests pass, and the 5.0 fill shows that the refusal comes before the
// box table is touched.
TEST(LayoutEntry, WrongStrideFailsWithoutWriting) {
  LayoutTables tables;
  tables.size(tables.add(-1), 10, 10);
  std::vector<double> boxes(16, 5.0);
  EXPECT_EQ(taffy_c_compute(tables.nodes.data(), 1, 102, nullptr, 0, nullptr, 800, 600, nullptr, boxes.data()), -1);
  for (double v : boxes) EXPECT_EQ(v, 5.0);
}

TEST(LayoutEntry, RefusesNullTablesAndNonFiniteViewports) {
  LayoutTables tables;
  tables.add(-1);
  std::vector<double> boxes(16, 5.0);
  EXPECT_EQ(taffy_c_compute(nullptr, 1, 103, nullptr, 0, nullptr, 800, 600, nullptr, boxes.data()), -1);
  EXPECT_EQ(taffy_c_compute(tables.nodes.data(), 1, 103, nullptr, 0, nullptr, 800, 600, nullptr, nullptr), -1);
  // A null track table is fine with a count of 0, as in the other calls. It is refused here
  // because the count claims two tracks.
  EXPECT_EQ(taffy_c_compute(tables.nodes.data(), 1, 103, nullptr, 2, nullptr, 800, 600, nullptr, boxes.data()), -1);
  EXPECT_EQ(taffy_c_compute(tables.nodes.data(), 1, 103, nullptr, 0, nullptr, kNaN, 600, nullptr, boxes.data()), -1);
  EXPECT_EQ(taffy_c_compute(tables.nodes.data(), 1, 103, nullptr, 0, nullptr, 800, kInf, nullptr, boxes.data()), -1);
  for (double v : boxes) EXPECT_EQ(v, 5.0);
  EXPECT_EQ(taffy_c_compute(tables.nodes.data(), 1, 103, nullptr, 0, nullptr, 800, 600, nullptr, boxes.data()), 0);
}

// A session's entry and the kept records refuse a node table that does not read as its kind
// says: the computation writes nothing, and a refused table is kept as none, matching nothing.
struct BadTable {
    // Streamed into the failure messages, because the table in the parameter would otherwise print
    // as raw bytes.
    const char* what;
    TaffyNodeTable table;
};

class NodeTableRefused : public ::testing::TestWithParam<BadTable> {};

// One bad table goes through both consumers, with a good table as the control on either side. That
// way a failure comes from the table under test and not from a session or a record set that
// refuses everything.
TEST_P(NodeTableRefused, ByTheSessionAndTheKeptRecords) {
    LayoutTables tables;
    tables.size(tables.add(-1), 10, 10);
    const TaffyNodeTable good = nodeTable(tables.nodes.data(), 1);
    std::vector<double> boxes(TAFFY_LAYOUT_BOX_STRIDE, 5.0);
    // The C free function is the deleter, so the handle is released even when an ASSERT below
    // leaves the test early.
    std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession*)> session(taffy_c_session_new(),
                                                                               taffy_c_session_free);
    const TaffyNodeTable bad = GetParam().table;
    EXPECT_EQ(taffy_c_compute_in_session(session.get(), &bad, nullptr, 0, nullptr, 800, 600, nullptr,
                                         boxes.data(), nullptr, nullptr, nullptr, 0, nullptr, 0),
              -1)
        << GetParam().what;
    for (double v : boxes)
        EXPECT_EQ(v, 5.0) << GetParam().what;
    std::unique_ptr<TaffyKeptRecords, void (*)(TaffyKeptRecords*)> kept(taffy_c_records_new(),
                                                                        taffy_c_records_free);
    // The good table is kept and matched first. Without that 1, the zeros below could come from a
    // record set that never matches anything.
    taffy_c_records_keep(kept.get(), &good, nullptr, 0);
    ASSERT_EQ(taffy_c_records_match(kept.get(), &good, nullptr, 0), 1);
    EXPECT_EQ(taffy_c_records_match(kept.get(), &bad, nullptr, 0), 0) << GetParam().what;
    // Keeping a refused table drops the good one kept before. If the old records survived, the
    // next match would answer 1 and a caller would take stale records for current ones.
    taffy_c_records_keep(kept.get(), &bad, nullptr, 0);
    EXPECT_EQ(taffy_c_records_match(kept.get(), &good, nullptr, 0), 0) << GetParam().what;
    // The good table is still laid out after them.
    EXPECT_EQ(taffy_c_compute_in_session(session.get(), &good, nullptr, 0, nullptr, 800, 600, nullptr,
                                         boxes.data(), nullptr, nullptr, nullptr, 0, nullptr, 0),
              0);
}

// C++ zeroes the cells that are not listed, so the row is -1 followed by zeros over a full stride.
const float kFloatRow[TAFFY_LAYOUT_NODE_STRIDE] = {-1.0f};
const float kFullRef[2] = {0.0f, 0.0f};
// Used with a shared count of 0, where there is no shared record for a ref to name.
const float kMissingShared[2] = {1.0f, -1.0f};

// The initializers run in the order kind, node count, stride, shared count, nodes, refs, shared
// records. Each entry spoils one aspect of a one-node table; the rest of it stays plausible so
// that another check does not refuse it first.
INSTANTIATE_TEST_SUITE_P(
    Tables, NodeTableRefused,
    ::testing::Values(
        BadTable{"an unknown kind", {3, 1, TAFFY_LAYOUT_NODE_STRIDE, 0, kFloatRow, nullptr, nullptr}},
        BadTable{"a wrong stride",
                 {TAFFY_NODE_TABLE_SINGLE, 1, TAFFY_LAYOUT_NODE_STRIDE - 1, 0, kFloatRow, nullptr, nullptr}},
        BadTable{"null nodes of a single table",
                 {TAFFY_NODE_TABLE_SINGLE, 1, TAFFY_LAYOUT_NODE_STRIDE, 0, nullptr, nullptr, nullptr}},
        BadTable{"a short table without refs",
                 {TAFFY_NODE_TABLE_SHORT, 1, TAFFY_LAYOUT_NODE_STRIDE, 0, kFloatRow, nullptr, nullptr}},
        BadTable{"a short table counting shared records it lacks",
                 {TAFFY_NODE_TABLE_SHORT, 1, TAFFY_LAYOUT_NODE_STRIDE, 1, kFloatRow, kFullRef, nullptr}},
        BadTable{
            "a ref naming no shared record",
            {TAFFY_NODE_TABLE_SHORT, 1, TAFFY_LAYOUT_NODE_STRIDE, 0, kFloatRow, kMissingShared, nullptr}}));

// The two interfaces report a null table differently: the computation returns its error status -1,
// while matching has no error status and answers 0, the same as for records that differ.
TEST(LayoutEntry, ASessionRefusesANullTable) {
    std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession*)> session(taffy_c_session_new(),
                                                                               taffy_c_session_free);
    EXPECT_EQ(taffy_c_compute_in_session(session.get(), nullptr, nullptr, 0, nullptr, 800, 600, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0),
              -1);
    std::unique_ptr<TaffyKeptRecords, void (*)(TaffyKeptRecords*)> kept(taffy_c_records_new(),
                                                                        taffy_c_records_free);
    EXPECT_EQ(taffy_c_records_match(kept.get(), nullptr, nullptr, 0), 0);
}

// One cell to spoil: `at` is the index of the cell within the node's record, and `value` is what
// is written there.
struct BadRecord {
  const char *what;
  int at;
  double value;
};

class LayoutEntryRefuses : public ::testing::TestWithParam<BadRecord> {};

// compute() fills the boxes with -1 before the call, so zeros here were written by the entry.
// Records are refused later than a wrong stride or a null table, which leave the caller's boxes as
// they were.
TEST_P(LayoutEntryRefuses, AndLeavesTheBoxTableZero) {
  LayoutTables tables;
  tables.size(tables.add(-1), 100, 100);
  const int second = tables.add(0);
  // Seven tracks give the column range something to overrun: first 5 and count 3 would need tracks
  // 5, 6 and 7, but the last one is 6.
  for (int i = 0; i < 7; ++i) tables.track(0, 10);
  tables.set(second, GetParam().at, GetParam().value);
  // A track range is a cell pair, first index then count. The parameter carries one value, so the
  // count of 3 is added here for the column case.
  if (GetParam().at == slot::gridColumns) tables.set(second, slot::gridColumns + 1, 3);
  EXPECT_EQ(tables.compute(800, 600), -1) << GetParam().what;
  for (double v : tables.boxes) EXPECT_EQ(v, 0.0) << GetParam().what;
  EXPECT_TRUE(tables.edges.empty());
}

// With two nodes the valid parents are 0 and 1, which makes 2 the smallest index that must be
// refused. 1e300 and 1e30 do not fit any 32-bit integer, so they check that the range test holds
// for values that cannot be converted.
INSTANTIATE_TEST_SUITE_P(Records, LayoutEntryRefuses,
                         ::testing::Values(BadRecord{"parent equal to the node count", slot::parent, 2},
                                           BadRecord{"parent far beyond", slot::parent, 1e300},
                                           BadRecord{"columns (5, 3) of 7 tracks", slot::gridColumns, 5},
                                           BadRecord{"auto rows count overflowing", slot::gridAutoRows + 1, 1e30}));

// Any negative parent means the viewport, so -5 acts like -1 and b stacks under a at y 50. Box
// positions are absolute, not relative to the parent.
TEST(LayoutEntry, NegativeParentsAndViewportFixedBoxesAreChildrenOfTheViewport) {
  LayoutTables tables;
  const int a = tables.add(-1);
  tables.size(a, 100, 50);
  const int b = tables.add(-5);
  tables.size(b, 30, 20);
  const int inner = tables.add(a);
  tables.size(inner, 10, 10);
  // This margin stays inside a. If it collapsed through, a would move to 7 and b would be expected
  // at 57 instead of 50.
  tables.length(inner, slot::marginTop, 7);
  // Fixed to the viewport with a parent that is laid out elsewhere.
  const int container = tables.add(-1);
  tables.size(container, 200, 200);
  tables.length(container, slot::marginLeft, 40);
  const int fixed = tables.add(container);
  // Flag value 2 marks the node as fixed to the viewport, which overrides the parent given to
  // add() when the insets are resolved.
  tables.set(fixed, slot::flags, 2);
  tables.size(fixed, 15, 15);
  tables.length(fixed, slot::insetRight, 0);
  tables.length(fixed, slot::insetBottom, 0);
  ASSERT_EQ(tables.compute(800, 600), 0);
  EXPECT_DOUBLE_EQ(tables.box(b).y, 50);
  EXPECT_DOUBLE_EQ(tables.box(inner).y, 7);
  EXPECT_DOUBLE_EQ(tables.box(container).x, 40);
  // The insets are measured from the viewport: 800 - 15 = 785 across and 600 - 15 = 585 down.
  // Measured from the container, whose right edge is at 40 + 200 = 240, x would be 225.
  EXPECT_DOUBLE_EQ(tables.box(fixed).x, 785);
  EXPECT_DOUBLE_EQ(tables.box(fixed).y, 585);
}

TEST(LayoutEntry, BoxRecordsCarryPaddingBordersAndContentExtent) {
  LayoutTables tables;
  const int outer = tables.add(-1);
  tables.size(outer, 100, 40);
  tables.length(outer, slot::paddingLeft, 0.1, Unit::Percent);  // of the viewport width: 80 px
  tables.length(outer, slot::paddingRight, 0.05, Unit::Percent);
  tables.length(outer, slot::paddingTop, 9);
  tables.length(outer, slot::paddingBottom, 0.01, Unit::Percent);  // of the width too: 8 px
  tables.border(outer, 3);
  tables.set(outer, slot::overflowY, 2);
  const int child = tables.add(outer);
  tables.size(child, 300, 10);
  ASSERT_EQ(tables.compute(800, 600), 0);
  const Box box = tables.box(outer);
  EXPECT_DOUBLE_EQ(box.width, 100 + 80 + 40 + 6);  // content-box sizing
  EXPECT_DOUBLE_EQ(box.height, 40 + 9 + 8 + 6);
  // The four sides are stored as top, right, bottom, left, so the 80 px left padding is the last
  // entry and not the second.
  EXPECT_DOUBLE_EQ(box.padding[0], 9);
  EXPECT_DOUBLE_EQ(box.padding[1], 40);
  EXPECT_DOUBLE_EQ(box.padding[2], 8);
  EXPECT_DOUBLE_EQ(box.padding[3], 80);
  for (double b : box.border) EXPECT_DOUBLE_EQ(b, 3);
  // The child starts at 83 and is 300 px wide, so it runs to 383, well past the 226 px border box.
  // The extent has to report that overflow.
  EXPECT_GT(box.contentWidth, box.width);
  // Children start inside border and padding: 3 + 80 = 83 across, 3 + 9 = 12 down.
  EXPECT_DOUBLE_EQ(tables.box(child).x, 83);
  EXPECT_DOUBLE_EQ(tables.box(child).y, 12);
}

// `at` is the value cell of a value and unit pair, and the unit goes into the cell after it. Units
// are given as raw numbers so that combinations which make no sense for a slot can be tried too.
struct SlotReading {
  const char *what;
  int at;
  double value, unit;
  double expectWidth;
};

class SlotReadings : public ::testing::TestWithParam<SlotReading> {};

// A 200 px wide block child of a 400 px parent, with one pair overwritten.
TEST_P(SlotReadings, ReadAsTheContractSays) {
  LayoutTables tables;
  const int parent = tables.add(-1);
  tables.size(parent, 400, 100);
  const int child = tables.add(parent);
  tables.size(child, 200, 10);
  tables.set(child, GetParam().at, GetParam().value);
  tables.set(child, GetParam().at + 1, GetParam().unit);
  ASSERT_EQ(tables.compute(800, 600), 0);
  EXPECT_DOUBLE_EQ(tables.box(child).width, GetParam().expectWidth) << GetParam().what;
}

// The child is 200 px wide unless the pair changes that: 25% of the 400 px parent caps it at 100,
// and a minimum of 260 raises it to 260. A unit that has no meaning for the slot leaves the number
// to be read as px. For a maximum, auto and none differ: (0, auto) clamps to 0 while (0, none)
// does not clamp.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SlotReadings,
    ::testing::Values(SlotReading{"max-width (0, auto) is a zero maximum", slot::maxWidth, 0, 2, 0},
                      SlotReading{"max-width (0, none) is no maximum", slot::maxWidth, 0, 3, 200},
                      SlotReading{"max-width 25%", slot::maxWidth, 0.25, 1, 100},
                      SlotReading{"width in fr reads as px", slot::width, 150, 6, 150},
                      SlotReading{"width none reads as px", slot::width, 120, 3, 120},
                      SlotReading{"width stretch fills the parent", slot::width, 0, 8, 400},
                      SlotReading{"min-width in max-content units reads as px", slot::minWidth, 260, 5, 260},
                      SlotReading{"NaN width reads as a 0 px length", slot::width, kNaN, 0, 0}));

TEST(LayoutEntry, AspectRatioOnlyWhenFiniteAndPositive) {
  for (double ratio : {0.0, -2.0, kNaN, kInf, 2.0}) {
    LayoutTables tables;
    const int box = tables.add(-1);
    tables.length(box, slot::width, 100);
    tables.set(box, slot::aspectRatio, ratio);
    ASSERT_EQ(tables.compute(800, 600), 0);
    EXPECT_DOUBLE_EQ(tables.box(box).height, ratio == 2.0 ? 50 : 0) << ratio;
  }
}

TEST(LayoutEntry, AlignmentCodesOutsideTheTableReadAsNotSet) {
  // Not set in a flex row means stretch: a 60 px row stretches an auto-height item.
  for (double code : {6.0, 7.0, 15.0, -1.0, kNaN, 3.0}) {
    LayoutTables tables;
    const int row = tables.add(-1);
    tables.set(row, slot::display, 1);
    tables.size(row, 300, 60);
    // Code 3 is the control, a valid code that centres: the empty item keeps height 0 and the 20
    // px item sits at (60 - 20) / 2 = 20. The other codes must fall back to stretch, which gives
    // the first item 60 px and leaves the sized one at the top.
    tables.set(row, slot::alignItems, code);
    const int item = tables.add(row);
    tables.length(item, slot::width, 10);
    const int sized = tables.add(row);
    tables.size(sized, 10, 20);
    ASSERT_EQ(tables.compute(800, 600), 0);
    EXPECT_DOUBLE_EQ(tables.box(item).height, code == 3.0 ? 0 : 60) << code;
    EXPECT_DOUBLE_EQ(tables.box(sized).y, code == 3.0 ? 20 : 0) << code;
  }
}

TEST(LayoutEntry, ReservedSlotsHaveNoEffect) {
  LayoutTables plain;
  const int a = plain.add(-1);
  plain.size(a, 50, 50);
  // Copied after the node is complete, so the reserved cells are the sole difference between the
  // two inputs and the whole box tables can be compared exactly.
  LayoutTables noisy = plain;
  for (int at : {67, 68, 82, 83, 84, 85, 86, 87}) noisy.set(a, at, 12345.5);
  ASSERT_EQ(plain.compute(800, 600), 0);
  ASSERT_EQ(noisy.compute(800, 600), 0);
  EXPECT_EQ(plain.boxes, noisy.boxes);
}

// The gap between the two siblings is the larger margin, max(30, 12) = 30, not the sum 42. Margins
// pass through body but stop at html, the child of the viewport, which stays at 0 and contains
// them.
TEST(LayoutEntry, MarginsCollapseInsideTheDocumentButNotThroughIt) {
  LayoutTables tables;
  const int html = tables.add(-1);
  const int body = tables.add(html);
  const int first = tables.add(body);
  tables.length(first, slot::height, 10);
  tables.length(first, slot::marginTop, 20);
  tables.length(first, slot::marginBottom, 30);
  const int second = tables.add(body);
  tables.length(second, slot::height, 10);
  tables.length(second, slot::marginTop, 12);
  tables.length(second, slot::marginBottom, 5);
  ASSERT_EQ(tables.compute(800, 600), 0);
  EXPECT_DOUBLE_EQ(tables.box(html).y, 0);
  EXPECT_DOUBLE_EQ(tables.box(body).y, 20);  // the first child's margin collapses through body
  EXPECT_DOUBLE_EQ(tables.box(second).y, 20 + 10 + 30);
  // The last margin of 5 also counts towards html. Letting it collapse out of the bottom would
  // give 70 instead of 75.
  EXPECT_DOUBLE_EQ(tables.box(html).height, 20 + 10 + 30 + 10 + 5);
}

TEST(LeafMeasure, PerformLayoutPassesNoKnownSizesAndComputeSizeDoes) {
  LayoutTables tables;
  const int row = tables.add(-1);
  tables.set(row, slot::display, 1);
  tables.size(row, 300, 50);
  const int text = tables.add(row);
  tables.set(text, slot::flags, 1);
  tables.length(text, slot::width, 120);
  ContentModel model;
  // The values are min-content width, max-content width, height and baseline.
  model.leaf(text) = {40, 200, 16, 12};
  ASSERT_EQ(computeWithModel(tables, model, 800, 600), 0);
  ASSERT_FALSE(model.calls.empty());
  // Without this flag the loop would also pass if no call ever came with a known width.
  bool sawKnownWidth = false;
  for (const auto &call : model.calls) {
    EXPECT_EQ(call.node, static_cast<uint32_t>(text));
    if (call.knownWidthDefined) {
      sawKnownWidth = true;
      EXPECT_DOUBLE_EQ(call.knownWidth, 120);
    } else {
      // A value whose defined flag is clear must arrive as 0, so that a callback never sees a
      // leftover number. The same goes for the available width when its kind is not 0, the kind
      // for a definite width.
      EXPECT_EQ(call.knownWidth, 0);
    }
    if (call.availableKind != 0) {
      EXPECT_EQ(call.availableWidth, 0);
    }
  }
  EXPECT_TRUE(sawKnownWidth);
  // The final layout asks without known sizes.
  const auto &last = model.calls.back();
  EXPECT_EQ(last.knownWidthDefined, 0);
  EXPECT_EQ(last.knownHeightDefined, 0);
  EXPECT_DOUBLE_EQ(tables.box(text).width, 120);
  EXPECT_DOUBLE_EQ(tables.box(text).height, 50);  // stretched by the row
}

TEST(LeafMeasure, IntrinsicSizesArriveAsKindsWithZeroValues) {
  LayoutTables tables;
  const int grid = tables.add(-1);
  tables.set(grid, slot::display, 2);
  // track() appends first and returns index 0, so the range starts at the first of the two tracks.
  tables.template_(grid, slot::gridColumns, tables.track(4), 1);
  tables.track(5);
  // The second track was appended directly behind the first, so raising the count to 2 is enough
  // to take it in. A range covers neighbouring tracks, so nothing else may be appended between
  // them.
  tables.set(grid, slot::gridColumns + 1, 2);
  const int narrow = tables.add(grid);
  tables.set(narrow, slot::flags, 1);
  const int wide = tables.add(grid);
  tables.set(wide, slot::flags, 1);
  ContentModel model;
  model.leaf(narrow) = {40, 200, 16, 12};
  model.leaf(wide) = {30, 90, 16, 12};
  ASSERT_EQ(computeWithModel(tables, model, 800, 600), 0);
  bool sawMin = false, sawMax = false;
  for (const auto &call : model.calls) {
    // Kind 1 asks for the min-content width and kind 2 for the max-content width. Both must occur,
    // as each track size needs one of them.
    sawMin |= call.availableKind == 1;
    sawMax |= call.availableKind == 2;
    if (call.availableKind != 0) {
      EXPECT_EQ(call.availableWidth, 0);
    }
  }
  EXPECT_TRUE(sawMin);
  EXPECT_TRUE(sawMax);
  EXPECT_DOUBLE_EQ(tables.box(narrow).width, 40);  // min-content track
  EXPECT_DOUBLE_EQ(tables.box(wide).x, 40);
  EXPECT_DOUBLE_EQ(tables.box(wide).width, 90);  // max-content track
}

// There is one measured leaf, so two calls are the same request when the known sizes and the
// available width agree, flags included. The node need not be compared.
TEST(LeafMeasure, RepeatedRequestsAreAnsweredFromTheCache) {
  LayoutTables tables;
  const int text = tables.add(-1);
  tables.set(text, slot::flags, 1);
  ContentModel model;
  model.leaf(text) = {40, 200, 16, 12};
  ASSERT_EQ(computeWithModel(tables, model, 800, 600), 0);
  for (size_t i = 0; i < model.calls.size(); ++i) {
    for (size_t j = i + 1; j < model.calls.size(); ++j) {
      const auto &a = model.calls[i];
      const auto &b = model.calls[j];
      const bool same = a.knownWidthDefined == b.knownWidthDefined && a.knownWidth == b.knownWidth &&
                        a.knownHeightDefined == b.knownHeightDefined && a.knownHeight == b.knownHeight &&
                        a.availableKind == b.availableKind && a.availableWidth == b.availableWidth;
      EXPECT_FALSE(same) << "call " << j << " repeats call " << i;
    }
  }
  // The statistic counts calls that reached the callback; answers from the cache are not in it.
  EXPECT_EQ(tables.stats.measure_calls, model.calls.size());
}

TEST(LeafMeasure, ContainersAndUnmeasuredLeavesAreNeverMeasured) {
  LayoutTables tables;
  const int flexLeaf = tables.add(-1);
  tables.set(flexLeaf, slot::display, 1);
  const int gridLeaf = tables.add(-1);
  tables.set(gridLeaf, slot::display, 2);
  const int measuredContainer = tables.add(-1);
  tables.set(measuredContainer, slot::flags, 1);
  tables.size(tables.add(measuredContainer), 30, 30);
  ContentModel model;
  // The sizes are far larger than the child's, so a measurement that was used by mistake would
  // show as a height of 500 instead of 30.
  model.leaf(measuredContainer) = {500, 500, 500, 1};
  ASSERT_EQ(computeWithModel(tables, model, 800, 600), 0);
  EXPECT_TRUE(model.calls.empty());
  EXPECT_DOUBLE_EQ(tables.box(flexLeaf).height, 0);
  EXPECT_DOUBLE_EQ(tables.box(measuredContainer).height, 30);
}

TEST(LeafMeasure, OnlyFiniteBaselinesCount) {
  // Two baseline-aligned leaves in a flex row: the second (40 px tall) reports the baseline under
  // test; the first (20 px, baseline 15) moves to line up with it.
  struct Case {
    double baseline;
    double firstY;
  };
  // A baseline that is not finite is replaced by the leaf's bottom edge, 40, so the first leaf
  // moves to 40 - 15 = 25. A baseline of 30 gives 30 - 15 = 15. The finite -5 is accepted: it lies
  // above the first leaf's 15, so the first leaf stays at 0 and the second one moves.
  for (const Case c : {Case{kNaN, 25}, Case{kInf, 25}, Case{-kInf, 25}, Case{30, 15}, Case{-5, 0}}) {
    LayoutTables tables;
    const int row = tables.add(-1);
    tables.set(row, slot::display, 1);
    tables.set(row, slot::alignItems, 5);
    tables.length(row, slot::width, 400);
    const int a = tables.add(row);
    tables.set(a, slot::flags, 1);
    const int b = tables.add(row);
    tables.set(b, slot::flags, 1);
    ContentModel model;
    model.leaf(a) = {10, 10, 20, 15};
    model.leaf(b) = {10, 10, 40, c.baseline};
    ASSERT_EQ(computeWithModel(tables, model, 800, 600), 0);
    EXPECT_DOUBLE_EQ(tables.box(a).y, c.firstY) << c.baseline;
  }
}

// A finite width can be refused as well: -30 and 1e300 count as rejected like NaN and the
// infinities. The height reported with them is kept, so the next item sits at 16 and the column is
// 16 + 10 = 26 px high.
TEST(LeafMeasure, PoisonedMeasurementsLayOutAsZeroAndAreCounted) {
  for (double bad : {kNaN, kInf, -kInf, -30.0, 1e300}) {
    LayoutTables tables;
    const int column = tables.add(-1);
    tables.set(column, slot::display, 1);
    tables.set(column, slot::flexDirection, 1);
    tables.length(column, slot::width, 200);
    const int text = tables.add(column);
    tables.set(text, slot::flags, 1);
    const int after = tables.add(column);
    tables.size(after, 10, 10);
    ContentModel model;
    // Makes the model return the bad width even when the request carries a known width, which it
    // would otherwise echo back.
    model.leaf(text).forceWidth = true;
    model.leaf(text).width = bad;
    model.leaf(text).height = 16;
    ASSERT_EQ(computeWithModel(tables, model, 800, 600), 0);
    EXPECT_GT(tables.stats.rejected_measurements, 0u) << bad;
    EXPECT_TRUE(std::isfinite(tables.box(column).width)) << bad;
    EXPECT_DOUBLE_EQ(tables.box(after).y, 16) << bad;
    EXPECT_DOUBLE_EQ(tables.box(column).height, 26) << bad;
  }
}

// The generated row has no node of its own, so it shows up in the anonymous box count and must not
// shift the cells' positions. Spacing goes before, between and after the cells: 4 + 40 + 4 + 40 +
// 4 = 92 px wide and 6 + 20 + 6 = 32 px high.
TEST(TableRepair, CellsDirectlyInATableGetOneAnonymousRow) {
  LayoutTables tables;
  const int table = tables.add(-1);
  tables.set(table, slot::tableRole, 1);
  tables.length(table, slot::marginTop, 30);
  tables.length(table, slot::marginLeft, 11);
  tables.set(table, slot::borderSpacingX, 4);
  tables.set(table, slot::borderSpacingY, 6);
  int cells[2];
  for (int &cell : cells) {
    cell = tables.add(table);
    tables.set(cell, slot::tableRole, 7);
    tables.size(tables.add(cell), 40, 20);
  }
  ASSERT_EQ(tables.compute(800, 600), 0);
  EXPECT_EQ(tables.stats.anonymous_boxes, 1u);
  EXPECT_DOUBLE_EQ(tables.box(cells[0]).x, 11 + 4);
  EXPECT_DOUBLE_EQ(tables.box(cells[0]).y, 30 + 6);
  EXPECT_DOUBLE_EQ(tables.box(cells[1]).x, 11 + 4 + 40 + 4);
  EXPECT_DOUBLE_EQ(tables.box(table).width, 4 + 40 + 4 + 40 + 4);
  EXPECT_DOUBLE_EQ(tables.box(table).height, 6 + 20 + 6);
}

TEST(TableRepair, ACellInABlockIsWrappedInAFitContentTable) {
  LayoutTables tables;
  const int block = tables.add(-1);
  const int cell = tables.add(block);
  tables.set(cell, slot::tableRole, 7);
  tables.size(tables.add(cell), 70, 25);
  const int after = tables.add(block);
  tables.length(after, slot::height, 5);
  ASSERT_EQ(tables.compute(800, 600), 0);
  EXPECT_EQ(tables.stats.anonymous_boxes, 2u);  // table and row
  // The generated table shrinks to the cell's content. Filling the block, as an ordinary block
  // child does, would make it 800 px wide.
  EXPECT_DOUBLE_EQ(tables.box(cell).width, 70);
  // The wrappers take part in the block's flow, so the next child starts below the 25 px cell.
  EXPECT_DOUBLE_EQ(tables.box(after).y, 25);
}

// Hiding covers the whole subtree below the column, at any styled size. Its nodes still get box
// records, with zero size at the column's position, in place of the -1 fill that compute() leaves
// in unwritten cells.
TEST(TableRepair, ColumnChildrenAreHidden) {
  LayoutTables tables;
  const int table = tables.add(-1);
  tables.set(table, slot::tableRole, 1);
  const int column = tables.add(table);
  tables.set(column, slot::tableRole, 9);
  tables.length(column, slot::width, 50);
  const int hidden = tables.add(column);
  tables.size(hidden, 80, 80);
  const int grandchild = tables.add(hidden);
  tables.size(grandchild, 10, 10);
  const int row = tables.add(table);
  tables.set(row, slot::tableRole, 6);
  const int cell = tables.add(row);
  tables.set(cell, slot::tableRole, 7);
  tables.size(tables.add(cell), 20, 20);
  ASSERT_EQ(tables.compute(800, 600), 0);
  // The column itself still counts: its 50 px width wins over the 20 px of content in the cell.
  EXPECT_DOUBLE_EQ(tables.box(column).width, 50);
  for (int node : {hidden, grandchild}) {
    EXPECT_DOUBLE_EQ(tables.box(node).width, 0);
    EXPECT_DOUBLE_EQ(tables.box(node).height, 0);
    EXPECT_DOUBLE_EQ(tables.box(node).x, tables.box(column).x);
    EXPECT_DOUBLE_EQ(tables.box(node).y, tables.box(column).y);
  }
}

TEST(TableRepair, TheFirstBaselineOfRecordedTablesOnlyReachesTheSink) {
  LayoutTables tables;
  const int table = tables.add(-1);
  tables.set(table, slot::tableRole, 1);
  const int cell = tables.add(table);
  tables.set(cell, slot::tableRole, 7);
  tables.set(cell, slot::verticalAlign, 0);
  const int text = tables.add(cell);
  tables.set(text, slot::flags, 1);
  const int block = tables.add(-1);
  const int orphanRow = tables.add(block);  // gets an anonymous table
  tables.set(orphanRow, slot::tableRole, 6);
  const int orphanCell = tables.add(orphanRow);
  tables.set(orphanCell, slot::tableRole, 7);
  tables.size(tables.add(orphanCell), 10, 10);
  ContentModel model;
  model.leaf(text) = {30, 30, 20, 14};
  ASSERT_EQ(computeWithModel(tables, model, 800, 600), 0);
  std::vector<TableEdge> baselines;
  for (const auto &edge : tables.edges) {
    // The sink takes several sorts of record, told apart by `side`. Side 4 is a table's first
    // baseline, carried in `x`, with `y`, `width` and `height` left at 0.
    if (edge.side == 4) baselines.push_back(edge);
  }
  // Two tables are laid out, but the one generated around the orphan row has no node index to
  // report, so a single baseline arrives.
  ASSERT_EQ(baselines.size(), 1u);
  EXPECT_EQ(baselines[0].table, static_cast<uint32_t>(table));
  EXPECT_EQ(baselines[0].source, static_cast<uint32_t>(table));
  // The text's own baseline of 14, unchanged because no spacing, padding or border lies above it
  // in the table.
  EXPECT_DOUBLE_EQ(baselines[0].x, 14);
  EXPECT_EQ(baselines[0].y, 0);
  EXPECT_EQ(baselines[0].width, 0);
  EXPECT_EQ(baselines[0].height, 0);
}

}  // namespace
}  // namespace tovarin::ui_web::layout_test
