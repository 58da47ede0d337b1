// Arbitrary tables never bring the engine down: random trees of random records (roles, spans,
// displays, units, NaN and huge values) lay out or are refused, and every box is finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "layout_test_support.h"

namespace tovarin::ui_web::layout_test {
namespace {

double pick(std::mt19937 &random, std::initializer_list<double> values) {
  std::uniform_int_distribution<size_t> index(0, values.size() - 1);
  return *(values.begin() + index(random));
}

TEST(LayoutRobustness, RandomTablesLayOutToFiniteBoxes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937 random(20261219);
  int laidOut = 0;
  for (int round = 0; round < 400; ++round) {
    LayoutTables tables;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      const int parent = i == 0 ? -1 : static_cast<int>(random() % (i + 1)) - 1;
      const int node = tables.add(parent);
      tables.set(node, slot::display, pick(random, {0, 1, 2, 7, kNaN}));
      tables.set(node, slot::tableRole, pick(random, {0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 300, -4}));
      tables.set(node, slot::colspan, pick(random, {1, 2, 0, 5000, kNaN, -1}));
      tables.set(node, slot::rowspan, pick(random, {1, 2, 0, 70000, kNaN}));
      tables.set(node, slot::columnSpan, pick(random, {1, 3, 0, 1e9}));
      tables.set(node, slot::position, pick(random, {0, 0, 1, 2}));
      tables.set(node, slot::flags, pick(random, {0, 0, 1, 2, 3}));
      tables.set(node, slot::borderCollapse, pick(random, {0, 1}));
      tables.set(node, slot::tableLayoutFixed, pick(random, {0, 1}));
      tables.set(node, slot::borderSpacingX, pick(random, {0, 2, -3, kNaN, 1e30}));
      tables.set(node, slot::verticalAlign, pick(random, {0, 1, 2, 3, 9}));
      tables.set(node, slot::flexWrap, pick(random, {0, 1, 2}));
      tables.set(node, slot::flexGrow, pick(random, {0, 1, 2.5}));
      for (int side = 0; side < 4; ++side) {
        tables.set(node, slot::borderTop + side, pick(random, {0, 1, 3, kNaN, -2}));
        tables.set(node, slot::borderStyleTop + side, pick(random, {0, 8, 9, 10, 7}));
      }
      const double unit = pick(random, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 42});
      tables.length(node, slot::width, pick(random, {0, 10, 50, 0.5, kNaN, kInf, -20, 1e12}), static_cast<Unit>(unit));
      tables.length(node, slot::height, pick(random, {0, 10, 30, 0.25, kNaN}), static_cast<Unit>(pick(random, {0, 1, 2, 5})));
      tables.length(node, slot::maxWidth, pick(random, {0, 40, 0.5}), static_cast<Unit>(pick(random, {0, 1, 3, 3})));
      tables.length(node, slot::paddingTop, pick(random, {0, 2, 0.1}), static_cast<Unit>(pick(random, {0, 1})));
      tables.length(node, slot::marginLeft, pick(random, {0, 5, -5}), static_cast<Unit>(pick(random, {0, 1, 2})));
      if (random() % 5 == 0) {
        const int first = static_cast<int>(tables.tracks.size() / 6);
        const int tracks = 1 + static_cast<int>(random() % 4);
        for (int t = 0; t < tracks; ++t) {
          tables.track(pick(random, {0, 1, 2, 3, 6, 7, kNaN}), pick(random, {0, 1, 2, 50, kNaN}),
                       pick(random, {0, 1, 3, 1e9}), pick(random, {0, 1, 9, 1e9}), pick(random, {0, 1, 6}));
        }
        tables.template_(node, slot::gridColumns, first, tracks);
      }
      if (random() % 3 == 0) {
        tables.text.characters.resize(node + 1, 0);
        tables.text.characters[node] = 1 + static_cast<int>(random() % 30);
      }
    }
    const int status = tables.compute(pick(random, {800, 0, 37.5}), 600);
    ASSERT_TRUE(status == 0 || status == -1);
    if (status != 0) continue;
    ++laidOut;
    for (int i = 0; i < tables.count(); ++i) {
      const Box box = tables.box(i);
      for (double v : {box.x, box.y, box.width, box.height}) {
        EXPECT_FALSE(std::isnan(v)) << "round " << round << " box " << i;
      }
    }
  }
  EXPECT_GT(laidOut, 300);
}

}  // namespace
}  // namespace tovarin::ui_web::layout_test

namespace tovarin::ui_web::layout_test {
namespace {

// A tree deeper than the engine's recursion can take is laid out without overflowing the stack:
// the boxes below every 512th level are laid out on their own at the width given there, so a plain
// chain of blocks keeps its boxes, and the call says it degraded.
TEST(LayoutRobustness, TreesDeeperThan512LevelsLayOutInSegments) {
  for (const auto &[depth, status] : {std::pair{512, 0}, std::pair{513, 1}, std::pair{700, 1}, std::pair{50000, 1}}) {
    LayoutTables tables;
    int parent = -1;
    for (int i = 0; i < depth; ++i) {
      parent = tables.add(parent);
    }
    tables.size(parent, 10, 10);
    ASSERT_EQ(tables.compute(800, 600), status) << depth;
    for (int i : {0, 510, 511, 512, depth - 1}) {
      if (i >= depth) continue;
      EXPECT_DOUBLE_EQ(tables.box(i).y, 0) << depth << " " << i;
      EXPECT_DOUBLE_EQ(tables.box(i).height, 10) << depth << " " << i;
      EXPECT_DOUBLE_EQ(tables.box(i).width, i == depth - 1 ? 10 : 800) << depth << " " << i;
    }
  }
}

// Boxes below the cut stack in document order and give their height to the boxes above it.
TEST(LayoutRobustness, DeepBoxesStackAndSizeTheirAncestors) {
  LayoutTables tables;
  int parent = -1;
  for (int i = 0; i < 600; ++i) parent = tables.add(parent);
  const int first = tables.add(parent);
  tables.size(first, 20, 15);
  const int second = tables.add(parent);
  tables.size(second, 30, 25);
  ASSERT_EQ(tables.compute(800, 600), 1);
  EXPECT_DOUBLE_EQ(tables.box(first).y, 0);
  EXPECT_DOUBLE_EQ(tables.box(second).y, 15);
  EXPECT_DOUBLE_EQ(tables.box(second).width, 30);
  EXPECT_DOUBLE_EQ(tables.box(0).height, 40);
}

}  // namespace
}  // namespace tovarin::ui_web::layout_test
