// Builds layout tables the way the DOM script writes them, and runs the layout entry on them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ui_web/ui_web.h"

namespace tovarin::ui_web::layout_test {

enum class Unit : int { Px = 0, Percent = 1, Auto = 2, None = 3, MinContent = 4, MaxContent = 5, Fr = 6,
                        FitContent = 7, Stretch = 8, Content = 9 };

namespace slot {
inline constexpr int parent = 0, flags = 1, display = 2, position = 3, insetTop = 4, insetRight = 6,
                     insetBottom = 8, insetLeft = 10, width = 12, height = 14, minWidth = 16, minHeight = 18,
                     maxWidth = 20, maxHeight = 22, marginTop = 24, marginRight = 26, marginBottom = 28,
                     marginLeft = 30, paddingTop = 32, paddingRight = 34, paddingBottom = 36, paddingLeft = 38,
                     borderTop = 40, rowGap = 44, columnGap = 46, boxSizing = 48, overflowX = 49, overflowY = 50,
                     flexDirection = 51, flexWrap = 52, flexGrow = 53, flexShrink = 54, flexBasis = 55,
                     alignItems = 57, alignSelf = 58, alignContent = 59, justifyContent = 60, justifyItems = 61,
                     justifySelf = 62, gridColumns = 63, gridRows = 65, gridAutoFlow = 69, gridColumnStart = 70,
                     gridColumnEnd = 72, gridRowStart = 74, gridRowEnd = 76, gridAutoColumns = 78,
                     gridAutoRows = 80, aspectRatio = 88, tableRole = 89, tableLayoutFixed = 90,
                     borderCollapse = 91, borderSpacingX = 92, borderSpacingY = 93, colspan = 94, rowspan = 95,
                     verticalAlign = 96, captionSideBottom = 97, columnSpan = 98, borderStyleTop = 99;
}  // namespace slot

struct Box {
  double x, y, width, height, contentWidth, contentHeight;
  double padding[4];
  double border[4];
  double gridOffset, gridHeight;
};

struct TableEdge {
  uint32_t table, source, side;
  double x, y, width, height;
};

// Answers measurements with a fixed advance per character and a fixed line height, wrapping at
// the available width, until the text engine measures real text.
struct FixedAdvanceText {
  std::vector<int> characters;  // per node index; 0 for nodes without text
  double advance = 8.0;         // px per character
  double lineHeight = 16.0;     // px
  double ascent = 12.0;         // px, the first baseline
};

class LayoutTables {
 public:
  // Appends a record with CSS initial values (auto sizes and insets, no maximum, flex-shrink 1,
  // spans 1), as the DOM script writes an element without declarations.
  int add(int parent);
  // A measured leaf (text) of `characters` characters under `parent`.
  int addText(int parent, int characters);
  void set(int node, int at, double value) { nodes[node * TAFFY_LAYOUT_NODE_STRIDE + at] = value; }
  double get(int node, int at) const { return nodes[node * TAFFY_LAYOUT_NODE_STRIDE + at]; }
  void length(int node, int at, double value, Unit unit = Unit::Px);
  void size(int node, double width, double height);
  void edges4(int node, int first, double value, Unit unit = Unit::Px);  // top, right, bottom, left pairs
  void border(int node, double width, int style = 8);
  // Appends a track record; returns its index.
  int track(double kind, double value = 0, double minUnit = 0, double maxValue = 0, double maxUnit = 0);
  void template_(int node, int at, int first, int count);

  int compute(double width, double height, bool withEdges = true);
  // As compute, in `session` (the remeasured leaves and previous indices as the entry takes them).
  int computeIn(TaffyLayoutSession *session, const std::vector<uint32_t> *remeasured,
                const std::vector<int64_t> *previous, double width, double height);
  Box box(int node) const;
  int count() const { return static_cast<int>(nodes.size() / TAFFY_LAYOUT_NODE_STRIDE); }

  std::vector<double> nodes;
  std::vector<double> tracks;
  std::vector<double> boxes;
  std::vector<TableEdge> edges;
  FixedAdvanceText text;
  TaffyLayoutStats stats{};
  int measureCalls = 0;
};

void fixedAdvanceMeasure(void *context, uint32_t node, int32_t knownWidthDefined, int32_t knownHeightDefined,
                         int32_t availableKind, double *width, double *height, double *baseline, double knownWidth,
                         double knownHeight, double availableWidth);

}  // namespace tovarin::ui_web::layout_test

namespace tovarin::ui_web::layout_test {

// A measure callback that records every call and answers per node from a small content model:
// min-content and max-content widths, a height and a baseline.
struct ContentModel {
  struct Leaf {
    double minWidth = 0, maxWidth = 0, height = 0, baseline = NAN;
    bool forceWidth = false;  // answer `width` as is (NaN, infinities and negatives included)
    double width = 0;
  };
  struct Call {
    uint32_t node;
    int32_t knownWidthDefined, knownHeightDefined, availableKind;
    double knownWidth, knownHeight, availableWidth;
  };
  std::vector<Leaf> leaves;  // by node index
  std::vector<Call> calls;
  Leaf &leaf(int node) {
    if (leaves.size() <= static_cast<size_t>(node)) leaves.resize(node + 1);
    return leaves[node];
  }
  static void measure(void *context, uint32_t node, int32_t knownWidthDefined, int32_t knownHeightDefined,
                      int32_t availableKind, double *width, double *height, double *baseline, double knownWidth,
                      double knownHeight, double availableWidth);
};

// Runs the entry on `tables` with a content model as the measure callback.
int computeWithModel(LayoutTables &tables, ContentModel &model, double width, double height);

// A node table of count records for the engine's entry points (short: with refs and shared).
inline TaffyNodeTable nodeTable(const double* nodes, uint32_t count) {
    return {TAFFY_NODE_TABLE_DOUBLE, count, TAFFY_LAYOUT_NODE_STRIDE, 0, nodes, nullptr, nullptr};
}
inline TaffyNodeTable nodeTable(const float* nodes, uint32_t count) {
    return {TAFFY_NODE_TABLE_SINGLE, count, TAFFY_LAYOUT_NODE_STRIDE, 0, nodes, nullptr, nullptr};
}
inline TaffyNodeTable nodeTable(const float* nodes, const float* refs, const float* shared,
                                uint32_t sharedCount, uint32_t count) {
    return {TAFFY_NODE_TABLE_SHORT, count, TAFFY_LAYOUT_NODE_STRIDE, sharedCount, nodes, refs, shared};
}

}  // namespace tovarin::ui_web::layout_test
