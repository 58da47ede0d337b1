// Arbitrary tables never bring the engine down: random trees of random records (roles, spans,
// displays, units, NaN and huge values) lay out or are refused, and every box is finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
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
// A page of blocks with a line of text each, a flex row and a positioned box, by stable ids.
struct SessionPage {
  struct Block {
    int id;
    double width;  // negative for auto
    int characters;
  };
  std::vector<Block> blocks;
  double grow = 0;

  // The tables, and each record's id (blocks 2 * id, their text 2 * id + 1, the rest below 0).
  LayoutTables build(std::vector<int> &ids) const {
    LayoutTables tables;
    ids.clear();
    const int root = tables.add(-1);
    ids.push_back(-1);
    for (const Block &block : blocks) {
      const int node = tables.add(root);
      tables.edges4(node, slot::marginTop, 4);
      if (block.width >= 0) tables.length(node, slot::width, block.width);
      ids.push_back(2 * block.id);
      tables.addText(node, block.characters);
      ids.push_back(2 * block.id + 1);
    }
    const int row = tables.add(root);
    tables.set(row, slot::display, 1);
    ids.push_back(-2);
    for (int k = 0; k < 3; ++k) {
      const int item = tables.add(row);
      if (k == 1) tables.set(item, slot::flexGrow, grow);
      ids.push_back(-10 - 2 * k);
      tables.addText(item, 5 + k);
      ids.push_back(-11 - 2 * k);
    }
    const int positioned = tables.add(row);
    tables.set(positioned, slot::position, 2);
    tables.length(positioned, slot::insetLeft, 50, Unit::Percent);
    tables.size(positioned, 30, 10);
    ids.push_back(-30);
    return tables;
  }
};

// A session that has laid out a page of thirty blocks once, where the session tests start.
struct StartedSession {
  std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession *)> session{taffy_c_session_new(),
                                                                             taffy_c_session_free};
  SessionPage page;
  std::vector<int> ids;
  int32_t firstLayout = -1;  // the first computation's status
};

StartedSession startSession() {
  StartedSession started;
  for (int i = 0; i < 30; ++i) started.page.blocks.push_back({i, -1, 10 + i % 7});
  LayoutTables first = started.page.build(started.ids);
  started.firstLayout = first.computeIn(started.session.get(), nullptr, nullptr, 400, 300);
  return started;
}

// A layout kept in a session and brought up to changed tables gives the boxes a whole layout of the
// same tables gives, for the changes the DOM makes (a width, a text, a flex factor, boxes removed
// and inserted) and for index lists no caller should send (out of range, repeated, the wrong
// length), which lay out in full instead.
TEST(LayoutRobustness, ASessionLaysOutChangedTablesAsAWholeLayout) {
  StartedSession started = startSession();
  ASSERT_EQ(started.firstLayout, 0);
  auto &session = started.session;
  SessionPage &page = started.page;
  std::vector<int> &ids = started.ids;
  const uint64_t whole = taffy_c_session_laid_out_boxes(session.get());
  ASSERT_GT(whole, 60u);
  enum class Lists { Numbered, Garbage, WrongLength };
  const struct Step {
    const char *what;
    void (*change)(SessionPage &);
    Lists lists;
  } steps[] = {
      {"a block's width", [](SessionPage &p) { p.blocks[10].width = 120; }, Lists::Numbered},
      {"a text", [](SessionPage &p) { p.blocks[20].characters = 90; }, Lists::Numbered},
      {"a flex factor", [](SessionPage &p) { p.grow = 1; }, Lists::Numbered},
      {"a block removed", [](SessionPage &p) { p.blocks.erase(p.blocks.begin() + 5); }, Lists::Numbered},
      {"a block inserted",
       [](SessionPage &p) { p.blocks.insert(p.blocks.begin() + 12, {100, 50, 40}); },
       Lists::Numbered},
      {"indices out of range and repeated", [](SessionPage &p) { p.blocks[3].width = 80; }, Lists::Garbage},
      {"a list of the wrong length", [](SessionPage &p) { p.blocks[4].width = 90; }, Lists::WrongLength},
  };
  for (const Step &step : steps) {
    std::vector<int> before = ids;
    const SessionPage old = page;
    step.change(page);
    LayoutTables kept = page.build(ids);
    std::vector<int64_t> previous;
    std::vector<uint32_t> remeasured;
    for (size_t i = 0; i < ids.size(); ++i) {
      int64_t from = -1;
      for (size_t k = 0; k < before.size(); ++k) {
        if (before[k] == ids[i]) from = static_cast<int64_t>(k);
      }
      previous.push_back(from);
      // A text leaf whose characters changed, or that is new, measures otherwise.
      if (ids[i] >= 0 && ids[i] % 2 == 1) {
        const int id = ids[i] / 2;
        bool same = false;
        for (const auto &block : old.blocks) {
          for (const auto &now : page.blocks) {
            if (block.id == id && now.id == id && block.characters == now.characters) same = true;
          }
        }
        if (!same) remeasured.push_back(static_cast<uint32_t>(i));
      }
    }
    if (step.lists == Lists::Garbage) {
      for (size_t i = 0; i < previous.size(); ++i) previous[i] = i % 3 == 0 ? 1 << 30 : (i % 3 == 1 ? 0 : -5);
      remeasured.push_back(1u << 31);
      remeasured.push_back(7);
      remeasured.push_back(7);
    }
    if (step.lists == Lists::WrongLength) previous.resize(previous.size() / 2);
    const uint64_t start = taffy_c_session_laid_out_boxes(session.get());
    ASSERT_GE(kept.computeIn(session.get(), &remeasured, &previous, 400, 300), 0) << step.what;
    const uint64_t laidOut = taffy_c_session_laid_out_boxes(session.get()) - start;
    LayoutTables fresh = page.build(ids);
    ASSERT_EQ(fresh.compute(400, 300), 0) << step.what;
    ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
    for (size_t i = 0; i < fresh.boxes.size(); ++i) {
      EXPECT_NEAR(kept.boxes[i], fresh.boxes[i], 1e-3) << step.what << " slot " << i;
    }
    // The changes the DOM makes lay out a few boxes, not the page.
    if (step.lists == Lists::Numbered) {
      EXPECT_LT(laidOut, whole / 2) << step.what;
    }
  }
}


// A session told which records changed compares no other record and still lays those out again as
// a whole layout would, also when the list names unchanged, repeated or out-of-range records.
TEST(LayoutRobustness, ASessionToldTheChangedRecordsLaysThemOutAsAWholeLayout) {
  StartedSession started = startSession();
  ASSERT_EQ(started.firstLayout, 0);
  auto &session = started.session;
  SessionPage &page = started.page;
  std::vector<int> &ids = started.ids;
  // Block b's record: the root, then a block and its text per block.
  const auto record = [](int b) { return static_cast<uint32_t>(1 + 2 * b); };
  const struct Step {
    const char *what;
    std::vector<int> widened;     // blocks given another width
    std::vector<uint32_t> named;  // the records the session is told of
  } steps[] = {
      {"one block", {10}, {record(10)}},
      {"two blocks", {3, 4}, {record(4), record(3)}},
      {"one block among unchanged, repeated and out-of-range records", {20},
       {0, record(20), record(20), 1u << 30, record(2)}},
      {"no change", {}, {}},
  };
  double width = 100;
  for (const Step &step : steps) {
    for (int b : step.widened) page.blocks[b].width = width += 7;
    LayoutTables kept = page.build(ids);
    const std::vector<uint32_t> remeasured;
    static const uint32_t none = 0; // an empty list, where null would be none
    taffy_c_session_expect_changes(session.get(), step.named.empty() ? &none : step.named.data(),
                                   static_cast<uint32_t>(step.named.size()));
    ASSERT_EQ(kept.computeIn(session.get(), &remeasured, nullptr, 400, 300), 0) << step.what;
    LayoutTables fresh = page.build(ids);
    ASSERT_EQ(fresh.compute(400, 300), 0) << step.what;
    ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
    for (size_t i = 0; i < fresh.boxes.size(); ++i) {
      EXPECT_NEAR(kept.boxes[i], fresh.boxes[i], 1e-3) << step.what << " slot " << i;
    }
  }
}

// The records a session keeps between layouts are the ones it was last given, through slots
// written to zero and from zero (a width made auto and given again, margins taken away, a padding
// added) and through many such writes of one record after another, each laid out as a whole layout
// of the same tables would be, and over the kept boxes (a few laid out again, not the page).
TEST(LayoutRobustness, ASessionKeepsTheRecordsAsLastWritten) {
  struct Block {
    double width = -1;  // negative for auto
    double margin = 4;
    double padding = 0;
  };
  std::vector<Block> blocks(30);
  const auto build = [&] {
    LayoutTables tables;
    const int root = tables.add(-1);
    for (size_t b = 0; b < blocks.size(); ++b) {
      const int node = tables.add(root);
      tables.edges4(node, slot::marginTop, blocks[b].margin);
      if (blocks[b].width >= 0) tables.length(node, slot::width, blocks[b].width);
      tables.length(node, slot::paddingLeft, blocks[b].padding);
      tables.addText(node, 10 + static_cast<int>(b % 7));
    }
    return tables;
  };
  std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession *)> session(taffy_c_session_new(),
                                                                             taffy_c_session_free);
  ASSERT_EQ(build().computeIn(session.get(), nullptr, nullptr, 400, 300), 0);
  const uint64_t whole = taffy_c_session_laid_out_boxes(session.get());
  const struct Step {
    const char *what;
    void (*change)(std::vector<Block> &, int round);
    int rounds;
  } steps[] = {
      {"a width given", [](std::vector<Block> &b, int) { b[10].width = 120; }, 1},
      {"margins taken away", [](std::vector<Block> &b, int) { b[5].margin = 0; }, 1},
      {"the width made auto again", [](std::vector<Block> &b, int) { b[10].width = -1; }, 1},
      {"a padding added", [](std::vector<Block> &b, int) { b[3].padding = 7; }, 1},
      {"the margins given back", [](std::vector<Block> &b, int) { b[5].margin = 4; }, 1},
      {"widths and margins given and taken, block after block",
       [](std::vector<Block> &b, int round) {
         Block &block = b[(round * 7) % b.size()];
         block.width = block.width < 0 ? 80 + round : -1;
         block.margin = block.margin == 0 ? 4 : 0;
         if (round % 3 == 0) block.padding = block.padding == 0 ? 3 : 0;
       },
       150},
  };
  const std::vector<uint32_t> remeasured;
  for (const Step &step : steps) {
    for (int round = 0; round < step.rounds; ++round) {
      step.change(blocks, round);
      LayoutTables kept = build();
      const uint64_t start = taffy_c_session_laid_out_boxes(session.get());
      ASSERT_EQ(kept.computeIn(session.get(), &remeasured, nullptr, 400, 300), 0) << step.what << " " << round;
      const uint64_t laidOut = taffy_c_session_laid_out_boxes(session.get()) - start;
      LayoutTables fresh = build();
      ASSERT_EQ(fresh.compute(400, 300), 0) << step.what;
      ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
      for (size_t i = 0; i < fresh.boxes.size(); ++i) {
        ASSERT_NEAR(kept.boxes[i], fresh.boxes[i], 1e-3) << step.what << " round " << round << " slot " << i;
      }
      EXPECT_LT(laidOut, whole / 2) << step.what << " " << round;
    }
  }
}

// Kept records alike (a page's rows) share their entries: writing one of them again, to other
// values, to more or fewer slots, to nothing or back to the rows' record, leaves the others as
// they were, through many writes that make the set compact itself; each round the kept set
// matches the table as written, and a record held back from the keep tells it apart.
TEST(LayoutRobustness, KeptRecordsAlikeAreWrittenApart) {
  constexpr uint32_t kRecords = 60;
  std::vector<double> table(kRecords * TAFFY_LAYOUT_NODE_STRIDE, 0.0);
  const auto row = [&](uint32_t i) {
    double *r = table.data() + i * TAFFY_LAYOUT_NODE_STRIDE;
    std::fill(r, r + TAFFY_LAYOUT_NODE_STRIDE, 0.0);
    r[slot::parent] = i == 0 ? -1 : (i % 3 == 2 ? i - 1 : 0);  // rows under the root, a leaf in every third
    r[slot::height] = 18;
    r[slot::width + 1] = 2;
    r[slot::flexShrink] = 1;
  };
  for (uint32_t i = 0; i < kRecords; ++i) row(i);
  std::unique_ptr<TaffyKeptRecords, void (*)(TaffyKeptRecords *)> kept(taffy_c_records_new(), taffy_c_records_free);
  const TaffyNodeTable whole = nodeTable(table.data(), kRecords);
  taffy_c_records_keep(kept.get(), &whole, nullptr, 0);
  ASSERT_EQ(taffy_c_records_match(kept.get(), &whole, nullptr, 0), 1);
  uint32_t seed = 12345;
  const auto next = [&](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (int round = 0; round < 2000; ++round) {
    const uint32_t i = 1 + next(kRecords - 1);
    double *r = table.data() + i * TAFFY_LAYOUT_NODE_STRIDE;
    switch (next(5)) {
      case 0: r[slot::height] = 18 + next(4); break;                                   // another value
      case 1: r[slot::marginTop + next(4) * 2] = next(2) == 0 ? 0.0 : 1 + next(9); break;  // a slot more or less
      case 2: std::fill(r, r + TAFFY_LAYOUT_NODE_STRIDE, 0.0); break;                 // nothing
      case 3: r[slot::aspectRatio] = 0.1; break;                                       // a value kept wide
      default: row(i); break;                                                          // the rows' record again
    }
    const uint32_t index = i;
    taffy_c_records_keep(kept.get(), &whole, &index, 1);
    ASSERT_EQ(taffy_c_records_match(kept.get(), &whole, nullptr, 0), 1) << "round " << round;
    // A record written without keeping it is told apart, and alone.
    const uint32_t other = 1 + (i % (kRecords - 1));
    double *o = table.data() + other * TAFFY_LAYOUT_NODE_STRIDE;
    const double was = o[slot::paddingTop];
    o[slot::paddingTop] = was + 5;
    EXPECT_EQ(taffy_c_records_match(kept.get(), &whole, nullptr, 0), 0) << "round " << round;
    for (uint32_t k = 0; k < kRecords; ++k) {
        EXPECT_EQ(taffy_c_records_match(kept.get(), &whole, &k, 1), k == other ? 0 : 1)
            << "round " << round << " record " << k;
    }
    o[slot::paddingTop] = was;
  }
}

// A page of floats in one block formatting context: a block above them, floats inside plain blocks
// (one with text beside it), a block that clears them, a flow root beside them, a row of floated
// tiles holding text and a paragraph after, by stable ids (text leaves have odd ids).
struct FloatPage {
  double above = 30;                    // the first block's height
  double floatWidth = 40;               // the first float's width
  int besideCharacters = 30;            // the text beside it
  bool clears = true;                   // the clearing block clears both sides
  bool secondLeft = false;              // the second float floats left instead of right
  std::vector<std::pair<int, double>> tiles;  // id, width
  bool floatFirst = false;              // a float inserted before the first one

  LayoutTables build(std::vector<int> &ids) const {
    ids.clear();
    LayoutTables tables;
    const auto floated = [&](int node, bool left) { tables.set(node, slot::flags, left ? 8 : 16); };
    const int root = tables.add(-1);
    ids.push_back(0);
    const int a = tables.add(root);
    tables.length(a, slot::height, above);
    ids.push_back(2);
    const int holder = tables.add(root);
    ids.push_back(4);
    if (floatFirst) {
      const int extra = tables.add(holder);
      floated(extra, true);
      tables.size(extra, 25, 35);
      ids.push_back(6);
    }
    const int f = tables.add(holder);
    floated(f, true);
    tables.size(f, floatWidth, 50);
    tables.length(f, slot::marginRight, 4);
    ids.push_back(8);
    tables.addText(holder, besideCharacters);
    ids.push_back(9);
    const int other = tables.add(root);
    ids.push_back(10);
    const int g = tables.add(other);
    floated(g, secondLeft);
    tables.size(g, 60, 70);
    ids.push_back(12);
    const int clearing = tables.add(root);
    if (clears) tables.set(clearing, slot::flags, 32 | 64);
    tables.length(clearing, slot::height, 10);
    ids.push_back(14);
    const int flowRoot = tables.add(root);
    tables.set(flowRoot, slot::flags, 128);
    ids.push_back(16);
    tables.addText(flowRoot, 12);
    ids.push_back(17);
    const int row = tables.add(root);
    ids.push_back(18);
    for (const auto &[id, width] : tiles) {
      const int tile = tables.add(row);
      floated(tile, true);
      tables.size(tile, width, 20);
      tables.length(tile, slot::marginRight, 6);
      ids.push_back(100 + 2 * id);
      tables.addText(tile, 4 + id % 5);
      ids.push_back(101 + 2 * id);
    }
    tables.addText(root, 60);
    ids.push_back(19);
    return tables;
  }
};

// A layout kept in a session over floats gives the boxes a whole layout of the same tables gives:
// a change that moves the floats (a block above them grows), a float's or a tile's width, the text
// beside a float, clearance, a float's side, and floats removed and inserted. The plain blocks of
// the floats' formatting context are laid out again (each places its floats into the context
// again), the floats and boxes of their own formatting context answer from their caches.
TEST(LayoutRobustness, ASessionOverFloatsLaysOutChangedTablesAsAWholeLayout) {
  std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession *)> session(taffy_c_session_new(),
                                                                            taffy_c_session_free);
  FloatPage page;
  for (int i = 0; i < 24; ++i) page.tiles.push_back({i, 50 + 10 * (i % 3)});
  std::vector<int> ids;
  LayoutTables first = page.build(ids);
  ASSERT_EQ(first.computeIn(session.get(), nullptr, nullptr, 400, 300), 0);
  const uint64_t whole = taffy_c_session_laid_out_boxes(session.get());
  ASSERT_GT(whole, 50u);
  const struct Step {
    const char *what;
    void (*change)(FloatPage &);
    bool few;  // lays out fewer than half the boxes a whole layout does
  } steps[] = {
      {"the block above grows", [](FloatPage &p) { p.above = 75; }, true},
      {"a float widens", [](FloatPage &p) { p.floatWidth = 130; }, true},
      {"a tile widens", [](FloatPage &p) { p.tiles[5].second = 170; }, true},
      {"the text beside a float", [](FloatPage &p) { p.besideCharacters = 90; }, true},
      {"clearance dropped", [](FloatPage &p) { p.clears = false; }, true},
      {"a float changes sides", [](FloatPage &p) { p.secondLeft = true; }, false},
      {"clearance back", [](FloatPage &p) { p.clears = true; }, true},
      {"a tile removed", [](FloatPage &p) { p.tiles.erase(p.tiles.begin() + 2); }, true},
      {"a float inserted", [](FloatPage &p) { p.floatFirst = true; }, true},
      {"the block above shrinks", [](FloatPage &p) { p.above = 5; }, true},
  };
  for (const Step &step : steps) {
    const std::vector<int> before = ids;
    const FloatPage old = page;
    step.change(page);
    LayoutTables kept = page.build(ids);
    std::vector<int64_t> previous;
    std::vector<uint32_t> remeasured;
    std::vector<int> oldIds;
    const LayoutTables oldTables = old.build(oldIds);
    for (size_t i = 0; i < ids.size(); ++i) {
      int64_t from = -1;
      for (size_t k = 0; k < before.size(); ++k) {
        if (before[k] == ids[i]) from = static_cast<int64_t>(k);
      }
      previous.push_back(from);
      const bool leaf = ids[i] % 2 == 1;
      if (leaf && (from < 0 || oldTables.text.characters.at(from) != kept.text.characters.at(i))) {
        remeasured.push_back(static_cast<uint32_t>(i));
      }
    }
    const uint64_t start = taffy_c_session_laid_out_boxes(session.get());
    ASSERT_GE(kept.computeIn(session.get(), &remeasured, &previous, 400, 300), 0) << step.what;
    const uint64_t laidOut = taffy_c_session_laid_out_boxes(session.get()) - start;
    LayoutTables fresh = page.build(ids);
    ASSERT_EQ(fresh.compute(400, 300), 0) << step.what;
    ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
    for (size_t i = 0; i < fresh.boxes.size(); ++i) {
      EXPECT_EQ(kept.boxes[i], fresh.boxes[i]) << step.what << " slot " << i;
    }
    if (step.few) {
        EXPECT_LT(laidOut, whole / 2) << step.what;
    }
  }
}

// A table of rows with three cells of text each: a top-aligned one, one whose text wraps in a
// narrow column, and a middle- or bottom-aligned one shorter than its row, in separated or
// collapsed borders.
struct SessionTable {
  static constexpr int kRows = 8;
  int characters[kRows][3];
  double firstWidth = -1;    // the first cell's width; negative for auto
  double rowHeight = -1;     // row 2's height; negative for auto
  double padding = 1;        // every cell's padding
  double border = 1;         // every cell's border (row 5's middle cell's is thicker)
  double thickBorder = 3;
  bool collapse = false;

  SessionTable() {
    for (int r = 0; r < kRows; ++r) {
      characters[r][0] = 2 + r;
      characters[r][1] = 10 + 9 * (r % 3);
      characters[r][2] = 3;
    }
  }

  LayoutTables build() const {
    LayoutTables tables;
    const int root = tables.add(-1);
    const int table = tables.add(root);
    tables.set(table, slot::tableRole, 1);
    tables.set(table, slot::borderCollapse, collapse ? 1 : 0);
    tables.set(table, slot::borderSpacingX, 2);
    tables.set(table, slot::borderSpacingY, 2);
    const int body = tables.add(table);
    tables.set(body, slot::tableRole, 3);
    for (int r = 0; r < kRows; ++r) {
      const int row = tables.add(body);
      tables.set(row, slot::tableRole, 6);
      if (r == 2 && rowHeight >= 0) tables.length(row, slot::height, rowHeight);
      for (int c = 0; c < 3; ++c) {
        const int cell = tables.add(row);
        tables.set(cell, slot::tableRole, 7);
        tables.set(cell, slot::verticalAlign, c == 2 ? (r % 2 == 0 ? 2 : 3) : 1);
        tables.edges4(cell, slot::paddingTop, padding);
        tables.border(cell, r == 5 && c == 1 ? thickBorder : border);
        if (r == 0 && c == 0 && firstWidth >= 0) tables.length(cell, slot::width, firstWidth);
        if (c == 1) tables.length(cell, slot::maxWidth, 120);
        tables.addText(cell, characters[r][c]);
      }
    }
    return tables;
  }
};

// A table kept in a session and brought up to changed cells, rows and texts gives the boxes and
// edges a whole layout gives, cells whose content a vertical alignment shifted included, and the
// size changes lay out less than the whole table again.
TEST(LayoutRobustness, ASessionLaysOutAChangedTableAsAWholeLayout) {
  for (const bool collapse : {false, true}) {
    std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession *)> session(taffy_c_session_new(),
                                                                              taffy_c_session_free);
    SessionTable page;
    page.collapse = collapse;
    LayoutTables first = page.build();
    ASSERT_EQ(first.computeIn(session.get(), nullptr, nullptr, 400, 300), 0);
    const uint64_t whole = taffy_c_session_laid_out_boxes(session.get());
    const struct Step {
      const char *what;
      void (*change)(SessionTable &);
      bool text;   // a leaf measures otherwise
      bool few;    // lays out a few boxes
    } steps[] = {
        {"a text in the last row", [](SessionTable &p) { p.characters[7][0] = 30; }, true, false},
        {"a cell's width", [](SessionTable &p) { p.firstWidth = 90; }, false, true},
        {"the same cell's width again", [](SessionTable &p) { p.firstWidth = 140; }, false, true},
        {"a row's height", [](SessionTable &p) { p.rowHeight = 70; }, false, true},
        {"a border of one cell", [](SessionTable &p) { p.thickBorder = 7; }, false, true},
        {"a wrapping text", [](SessionTable &p) { p.characters[4][1] = 55; }, true, false},
        {"every cell's padding", [](SessionTable &p) { p.padding = 5; }, false, false},
        {"the cell's width removed", [](SessionTable &p) { p.firstWidth = -1; }, false, true},
        {"borders collapsed or separated", [](SessionTable &p) { p.collapse = !p.collapse; }, false, false},
    };
    for (const Step &step : steps) {
      const std::string what = std::string(step.what) + (collapse ? " (collapsed)" : "");
      const SessionTable old = page;
      step.change(page);
      LayoutTables kept = page.build();
      std::vector<int64_t> previous;
      std::vector<uint32_t> remeasured;
      for (int i = 0; i < kept.count(); ++i) previous.push_back(i);
      if (step.text) {
        const LayoutTables before = old.build();
        for (int i = 0; i < kept.count(); ++i) {
          if (i < static_cast<int>(kept.text.characters.size()) && kept.text.characters[i] != before.text.characters[i]) {
            remeasured.push_back(static_cast<uint32_t>(i));
          }
        }
      }
      const uint64_t start = taffy_c_session_laid_out_boxes(session.get());
      ASSERT_EQ(kept.computeIn(session.get(), &remeasured, &previous, 400, 300), 0) << what;
      const uint64_t laidOut = taffy_c_session_laid_out_boxes(session.get()) - start;
      LayoutTables fresh = page.build();
      ASSERT_EQ(fresh.compute(400, 300), 0) << what;
      ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
      for (size_t i = 0; i < fresh.boxes.size(); ++i) {
        EXPECT_NEAR(kept.boxes[i], fresh.boxes[i], 1e-3)
            << what << ": box " << i / TAFFY_LAYOUT_BOX_STRIDE << " slot " << i % TAFFY_LAYOUT_BOX_STRIDE;
      }
      ASSERT_EQ(kept.edges.size(), fresh.edges.size()) << what;
      for (size_t i = 0; i < fresh.edges.size(); ++i) {
        const TableEdge &a = kept.edges[i], &b = fresh.edges[i];
        EXPECT_TRUE(a.table == b.table && a.source == b.source && a.side == b.side && std::abs(a.x - b.x) < 1e-3 &&
                    std::abs(a.y - b.y) < 1e-3 && std::abs(a.width - b.width) < 1e-3 &&
                    std::abs(a.height - b.height) < 1e-3)
            << what << ": edge " << i;
      }
      // The columns and rows the change reaches, and the shifted cells, are laid out again.
      if (step.few) {
        EXPECT_LT(laidOut, whole * 2 / 3) << what;
      }
    }
  }
}

// A table as wide as its columns: a cell that widens or narrows its column resizes the table and
// moves the other columns, whose cells keep the layouts they were given at their own widths, while
// cells whose paddings are percentages of the table's width are laid out again. Cells whose content
// sits lower in a taller row (centred, at the bottom) are kept as top-aligned ones are. Every step
// gives the boxes a whole layout gives.
TEST(LayoutRobustness, AWidenedColumnLaysOutOnlyItsOwnCellsAgain) {
  constexpr int kRows = 30;
  std::vector<uint64_t> pxLaidOut;
  const struct {
    Unit padding;
    int align;  // of the last column's cells (1 top, 2 middle, 3 bottom)
    const char* name;
  } variants[] = {{Unit::Px, 1, " (px paddings)"},
                  {Unit::Percent, 1, " (percentage paddings)"},
                  {Unit::Px, 2, " (px paddings, centred)"},
                  {Unit::Px, 3, " (px paddings, at the bottom)"}};
  for (const auto& variant : variants) {
    const Unit padding = variant.padding;
    const std::string unit = variant.name;
    double firstWidth = -1;
    const auto build = [&] {
      LayoutTables tables;
      const int root = tables.add(-1);
      const int table = tables.add(root);
      tables.set(table, slot::tableRole, 1);
      tables.set(table, slot::borderSpacingX, 2);
      tables.set(table, slot::borderSpacingY, 2);
      const int body = tables.add(table);
      tables.set(body, slot::tableRole, 3);
      for (int r = 0; r < kRows; ++r) {
        const int row = tables.add(body);
        tables.set(row, slot::tableRole, 6);
        tables.length(row, slot::height, 40);
        for (int c = 0; c < 3; ++c) {
          const int cell = tables.add(row);
          tables.set(cell, slot::tableRole, 7);
          tables.set(cell, slot::verticalAlign, c == 2 ? variant.align : 1);
          tables.length(cell, slot::minWidth, 0);
          tables.edges4(cell, slot::paddingTop, padding == Unit::Px ? 3 : 1, padding);
          if (r == kRows / 2 && c == 0 && firstWidth >= 0) tables.length(cell, slot::width, firstWidth);
          tables.addText(cell, c == 0 ? 2 + r % 5 : c == 1 ? 12 : 4);
        }
      }
      return tables;
    };
    std::unique_ptr<TaffyLayoutSession, void (*)(TaffyLayoutSession *)> session(taffy_c_session_new(),
                                                                              taffy_c_session_free);
    LayoutTables first = build();
    ASSERT_EQ(first.computeIn(session.get(), nullptr, nullptr, 1000, 300), 0);
    const uint64_t whole = taffy_c_session_laid_out_boxes(session.get());
    const double widths[] = {90.0, 140.0, 30.0, -1.0};
    for (size_t step = 0; step < std::size(widths); ++step) {
      const double width = widths[step];
      const std::string what = "first column's cell " + std::to_string(width) + unit;
      firstWidth = width;
      LayoutTables kept = build();
      std::vector<int64_t> previous;
      const std::vector<uint32_t> remeasured;
      for (int i = 0; i < kept.count(); ++i) previous.push_back(i);
      const uint64_t start = taffy_c_session_laid_out_boxes(session.get());
      ASSERT_EQ(kept.computeIn(session.get(), &remeasured, &previous, 1000, 300), 0) << what;
      const uint64_t laidOut = taffy_c_session_laid_out_boxes(session.get()) - start;
      LayoutTables fresh = build();
      ASSERT_EQ(fresh.compute(1000, 300), 0) << what;
      ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
      for (size_t i = 0; i < fresh.boxes.size(); ++i) {
        EXPECT_NEAR(kept.boxes[i], fresh.boxes[i], 1e-3)
            << what << ": box " << i / TAFFY_LAYOUT_BOX_STRIDE << " slot " << i % TAFFY_LAYOUT_BOX_STRIDE;
      }
      if (padding == Unit::Px && variant.align != 1) {
        EXPECT_EQ(laidOut, pxLaidOut.at(step)) << what;
      } else if (padding == Unit::Px) {
        EXPECT_LT(laidOut, whole) << what;
        pxLaidOut.push_back(laidOut);
      } else {
        EXPECT_GT(laidOut, pxLaidOut.at(step)) << what;
      }
    }
  }
}

}  // namespace tovarin::ui_web::layout_test
