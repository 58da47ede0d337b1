/*
 * Builds the flat tables of doubles that the layout's C interface reads, runs the layout and keeps
 * the results for the tests to inspect. Nodes and tracks are appended as fixed-stride records and
 * named by record index; a compute call then sizes the box table to the nodes, clears the edges
 * and passes the callbacks their context. Text is measured either by a fixed-advance rule or by a
 * content model that also logs each request. Boxes can be read after a compute call and describe
 * the nodes as they were then.
 */
#include "layout_test_support.h"

#include <algorithm>
#include <cmath>

namespace tovarin::ui_web::layout_test {

namespace {

// The context must be the edge vector handed over next to this callback. The cast is unchecked, so
// the two arguments have to change together.
void collectEdge(void *context, uint32_t table, uint32_t source, uint32_t side, double x, double y, double width,
                 double height) {
  static_cast<std::vector<TableEdge> *>(context)->push_back({table, source, side, x, y, width, height});
}

// Lives on the stack of the compute call that passes it, so the callback may use it during that
// call and not keep it.
struct MeasureContext {
  LayoutTables *tables;
};

}  // namespace

// The index is taken before the table grows, which makes it the new record's own. The record
// starts as zeros, and the lines below overwrite the cells where zero would mean something other
// than the default.
int LayoutTables::add(int parent) {
  const int index = count();
  nodes.resize(nodes.size() + TAFFY_LAYOUT_NODE_STRIDE, 0.0);
  set(index, slot::parent, parent);
  // A zero pair would be a definite 0 px, which would collapse each box and pin it to its
  // container's edges.
  for (int at : {slot::insetTop, slot::insetRight, slot::insetBottom, slot::insetLeft, slot::width, slot::height,
                 slot::minWidth, slot::minHeight, slot::flexBasis}) {
    length(index, at, 0, Unit::Auto);
  }
  // Maximums need None and not Auto, because (0, auto) reads as a maximum of zero.
  length(index, slot::maxWidth, 0, Unit::None);
  length(index, slot::maxHeight, 0, Unit::None);
  set(index, slot::flexShrink, 1);
  set(index, 67, -1);
  set(index, 68, -1);
  set(index, slot::colspan, 1);
  set(index, slot::rowspan, 1);
  set(index, slot::columnSpan, 1);
  return index;
}

// Flag 1 makes the leaf a measured one. The character counts are indexed by node, so the list is
// padded with zeros up to this node, and a count of 0 stands for a node without text.
int LayoutTables::addText(int parent, int characters) {
  const int index = add(parent);
  set(index, slot::flags, 1);
  if (text.characters.size() <= static_cast<size_t>(index)) text.characters.resize(index + 1, 0);
  text.characters[index] = characters;
  return index;
}

void LayoutTables::length(int node, int at, double value, Unit unit) {
  set(node, at, value);
  set(node, at + 1, static_cast<double>(unit));
}

void LayoutTables::size(int node, double width, double height) {
  length(node, slot::width, width);
  length(node, slot::height, height);
}

// Each edge is a value and unit pair, so the four sides lie at first, first + 2, first + 4 and
// first + 6. Border cells have no unit and lie side by side.
void LayoutTables::edges4(int node, int first, double value, Unit unit) {
  for (int i = 0; i < 4; ++i) length(node, first + 2 * i, value, unit);
}

void LayoutTables::border(int node, double width, int style) {
  for (int i = 0; i < 4; ++i) {
    set(node, slot::borderTop + i, width);
    set(node, slot::borderStyleTop + i, style);
  }
}

// The six values must add up to one track stride, since the index is the size divided by it. The
// result is a record number, not a cell offset: the second track gets 1.
int LayoutTables::track(double kind, double value, double minUnit, double maxValue, double maxUnit) {
  const int index = static_cast<int>(tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE);
  tracks.insert(tracks.end(), {kind, value, minUnit, maxValue, maxUnit, 0.0});
  return index;
}

void LayoutTables::template_(int node, int at, int first, int count) {
  set(node, at, first);
  set(node, at + 1, count);
}

// The boxes are filled with -1 so that a cell the layout skipped can be told from one it set to 0.
// Results of an earlier run are dropped first.
int LayoutTables::compute(double width, double height, bool withEdges) {
  boxes.assign(nodes.size() / TAFFY_LAYOUT_NODE_STRIDE * TAFFY_LAYOUT_BOX_STRIDE, -1.0);
  edges.clear();
  measureCalls = 0;
  MeasureContext context{this};
  const uint32_t trackCount = static_cast<uint32_t>(tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE);
  return taffy_c_compute_with_stats(nodes.data(), static_cast<uint32_t>(count()), TAFFY_LAYOUT_NODE_STRIDE,
                                    trackCount ? tracks.data() : nullptr, trackCount, fixedAdvanceMeasure, width,
                                    height, &context, boxes.data(), withEdges ? collectEdge : nullptr, &edges,
                                    &stats);
}

// Runs in a session that can outlive the call, so `measureCalls` is not reset here and adds up
// over successive runs until compute() clears it.
int LayoutTables::computeIn(TaffyLayoutSession *session, const std::vector<uint32_t> *remeasured,
                            const std::vector<int64_t> *previous, double width, double height) {
  boxes.assign(nodes.size() / TAFFY_LAYOUT_NODE_STRIDE * TAFFY_LAYOUT_BOX_STRIDE, -1.0);
  edges.clear();
  MeasureContext context{this};
  const uint32_t trackCount = static_cast<uint32_t>(tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE);
  // An empty vector may return a null data pointer, which would read as no list given. These give
  // an empty list a non-null address with a count of 0.
  static const uint32_t noLeaf = 0;
  static const int64_t noRecord = 0;
  const TaffyNodeTable table = nodeTable(nodes.data(), static_cast<uint32_t>(count()));
  return taffy_c_compute_in_session(
      session, &table, trackCount ? tracks.data() : nullptr, trackCount, fixedAdvanceMeasure, width, height,
      &context, boxes.data(), collectEdge, &edges,
      remeasured ? (remeasured->empty() ? &noLeaf : remeasured->data()) : nullptr,
      remeasured ? static_cast<uint32_t>(remeasured->size()) : 0,
      previous ? (previous->empty() ? &noRecord : previous->data()) : nullptr,
      previous ? static_cast<uint32_t>(previous->size()) : 0);
}

// Reads the record in place without a range check, so the node must have existed when the last
// compute call sized the table.
Box LayoutTables::box(int node) const {
  const double *b = boxes.data() + node * TAFFY_LAYOUT_BOX_STRIDE;
  return Box{b[0], b[1], b[2], b[3], b[4], b[5], {b[6], b[7], b[8], b[9]}, {b[10], b[11], b[12], b[13]}, b[14],
             b[15]};
}

void fixedAdvanceMeasure(void *context, uint32_t node, int32_t knownWidthDefined, int32_t knownHeightDefined,
                         int32_t availableKind, double *width, double *height, double *baseline, double knownWidth,
                         double knownHeight, double availableWidth) {
  auto &tables = *static_cast<MeasureContext *>(context)->tables;
  ++tables.measureCalls;
  const FixedAdvanceText &text = tables.text;
  const int characters = node < text.characters.size() ? text.characters[node] : 0;
  // Leaves the outputs as the caller set them, for a node without text as well as for one beyond
  // the end of the list.
  if (characters == 0) return;
  // Words of one character each, so min-content is one advance.
  double wrap = knownWidthDefined ? knownWidth
                : availableKind == 0 ? availableWidth
                : availableKind == 1 ? 0.0
                                     : INFINITY;
  // An unbounded wrap keeps every character on one line (an infinite count does not fit an int).
  const double fit = std::floor(wrap / text.advance + 1e-9);
  // At least one character goes on a line, even at a wrap width of 0, which also keeps the
  // division below from dividing by zero. The small term added before rounding down keeps a width
  // of exactly n advances from giving n - 1.
  const int perLine = fit >= characters ? characters : std::max(1, static_cast<int>(fit));
  // Rounds up: 10 characters at 4 per line give (10 + 3) / 4 = 3 lines.
  const int lines = (characters + perLine - 1) / perLine;
  const int widest = std::min(characters, perLine);
  *width = knownWidthDefined ? knownWidth : widest * text.advance;
  *height = knownHeightDefined ? knownHeight : lines * text.lineHeight;
  *baseline = text.ascent;
}

}  // namespace tovarin::ui_web::layout_test

namespace tovarin::ui_web::layout_test {

namespace {
void collectModelEdge(void *context, uint32_t table, uint32_t source, uint32_t side, double x, double y,
                      double width, double height) {
  static_cast<std::vector<TableEdge> *>(context)->push_back({table, source, side, x, y, width, height});
}
}  // namespace

void ContentModel::measure(void *context, uint32_t node, int32_t knownWidthDefined, int32_t knownHeightDefined,
                           int32_t availableKind, double *width, double *height, double *baseline,
                           double knownWidth, double knownHeight, double availableWidth) {
  auto &model = *static_cast<ContentModel *>(context);
  // Logged before the leaf is looked up, so a request for a node the model does not know is
  // recorded too.
  model.calls.push_back(
      {node, knownWidthDefined, knownHeightDefined, availableKind, knownWidth, knownHeight, availableWidth});
  if (node >= model.leaves.size()) return;
  const Leaf &leaf = model.leaves[node];
  // The forced width comes before the known one, so that a test can return a bad value to each
  // request. Otherwise a definite available width is clamped to the leaf's range: with 40 and 200,
  // 120 stays 120 and 30 becomes 40.
  if (leaf.forceWidth) {
    *width = leaf.width;
  } else if (knownWidthDefined) {
    *width = knownWidth;
  } else if (availableKind == 1) {
    *width = leaf.minWidth;
  } else if (availableKind == 2) {
    *width = leaf.maxWidth;
  } else {
    *width = std::max(leaf.minWidth, std::min(leaf.maxWidth, availableWidth));
  }
  *height = knownHeightDefined ? knownHeight : leaf.height;
  *baseline = leaf.baseline;
}

// Clears the model's log but not its leaves, so the log covers this run alone and the same model
// can be used again.
int computeWithModel(LayoutTables &tables, ContentModel &model, double width, double height) {
  tables.boxes.assign(tables.nodes.size() / TAFFY_LAYOUT_NODE_STRIDE * TAFFY_LAYOUT_BOX_STRIDE, -1.0);
  tables.edges.clear();
  model.calls.clear();
  const uint32_t trackCount = static_cast<uint32_t>(tables.tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE);
  return taffy_c_compute_with_stats(tables.nodes.data(), static_cast<uint32_t>(tables.count()),
                                    TAFFY_LAYOUT_NODE_STRIDE, trackCount ? tables.tracks.data() : nullptr,
                                    trackCount, ContentModel::measure, width, height, &model, tables.boxes.data(),
                                    collectModelEdge, &tables.edges, &tables.stats);
}

}  // namespace tovarin::ui_web::layout_test
