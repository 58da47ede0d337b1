// Lays out the recorded corpus (node tables encoded from Chromium's computed styles) and
// compares every box with the box Chromium laid out.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "layout_test_support.h"

namespace tovarin::ui_web::layout_test {
namespace {

// Checks the layout engine against recorded browser boxes, one parameterized test per corpus case.
// A test rebuilds the case's node and track tables from JSON, fills a text context that the engine
// reads through a measure callback, and lays the page out once without a session. It then repeats
// the layout in three fresh sessions (double slots, float slots, float slots with shared rows),
// whose results must agree bit for bit. Only the boxes of the first, sessionless layout are
// compared with the recorded ones, under a tolerance chosen per box. Each helper rereads its JSON
// file, so tests share no state.
nlohmann::json readJson(const std::string &name) {
  std::ifstream in(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing expectation file " << name;
  // The check above records a failure without stopping; parse then throws on a stream that could
  // not be opened, so callers never go on with an empty document.
  return nlohmann::json::parse(in);
}

// The tolerance, in px, replaces the default one for all four fields of the box; it is not added
// to it.
struct Departure {
  double tolerance;
  std::string reason;
};

// Cases where the engine knowingly differs from Chromium, keyed "case/box index".
std::map<std::string, Departure> departures() {
  std::map<std::string, Departure> out;
  const nlohmann::json file = readJson("chromium-departures.json");
  for (const auto &entry : file["departures"]) {
    // Box 3 of a case "flex-row" gets the key "flex-row/3", the same string BoxesMatchChromium
    // builds for its lookup. If a key is listed twice, the later entry wins.
    out[entry["case"].get<std::string>() + "/" + std::to_string(entry["box"].get<int>())] = {
        entry["tolerance"].get<double>(), entry["reason"].get<std::string>()};
  }
  return out;
}

// The corpus's text: monospace words, broken greedily at spaces, as Chromium lays out one line of
// a text-only block.
struct CorpusText {
  struct Leaf {
    std::vector<int> words;  // characters per word
    // Both in px; advance is the width of one character and also of the space between two words.
    double advance = 0, lineHeight = 0;
  };
  // Keyed by the node's record index, which is what the callback receives as `node`.
  std::map<uint32_t, Leaf> leaves;
  // Breaks the words into lines for the width on offer and reports the widest line and the summed
  // line heights. A known width or height is handed back unchanged, but a known width still
  // decides where lines break and so the height. The baseline is that of the first line, however
  // many there are.
  static void measure(void *context, uint32_t node, int32_t knownWidthDefined, int32_t knownHeightDefined,
                      int32_t availableKind, double *width, double *height, double *baseline, double knownWidth,
                      double knownHeight, double availableWidth) {
    const auto &text = *static_cast<CorpusText *>(context);
    const auto found = text.leaves.find(node);
    if (found == text.leaves.end()) return;
    const Leaf &leaf = found->second;
    // A known width takes precedence over the available space. Otherwise kind 0 wraps at the given
    // width, kind 1 wraps at 0 so that each word gets its own line, and other kinds never wrap.
    const double wrap = knownWidthDefined ? knownWidth
                        : availableKind == 0 ? availableWidth
                        : availableKind == 1 ? 0.0
                                             : INFINITY;
    int lines = 0;
    // A negative `line` means no line is open, which keeps that state apart from an open line of
    // width 0.
    double widest = 0, line = -1;
    for (int characters : leaf.words) {
      const double word = characters * leaf.advance;
      // With an advance of 8, words of 5 and 3 characters need 40 + 8 + 24 = 72 px: a wrap of 72
      // keeps one line, a wrap of 70 breaks. The 1e-3 keeps rounding from breaking a line that
      // just fits. The first word of a line is never broken off, so one wider than the wrap
      // overflows.
      if (line >= 0 && line + leaf.advance + word > wrap + 1e-3) {
        widest = std::max(widest, line);
        line = -1;
      }
      // Not an else of the break above: the word that caused the break has to open the next line
      // in the same pass.
      if (line < 0) {
        ++lines;
        line = word;
      } else {
        line += leaf.advance + word;
      }
    }
    // The last line is still open after the loop and is counted here. With no words it is still
    // -1, so the clamp gives width 0, and the height is 0 lines.
    widest = std::max(widest, std::max(line, 0.0));
    *width = knownWidthDefined ? knownWidth : widest;
    *height = knownHeightDefined ? knownHeight : lines * leaf.lineHeight;
    *baseline = leaf.lineHeight * 0.8;
  }
};

class ChromiumCorpus : public ::testing::TestWithParam<std::string> {};

TEST(ChromiumCorpusFile, NamesTheBrowserThatRecordedIt) {
  const nlohmann::json corpus = readJson("chromium-corpus.json");
  EXPECT_NE(corpus["chromium"].get<std::string>().find("Chromium"), std::string::npos);
  // A cut-down corpus would otherwise just generate fewer BoxesMatchChromium tests, and the loss
  // would go unnoticed.
  EXPECT_GE(corpus["cases"].size(), 10u);
}

TEST_P(ChromiumCorpus, BoxesMatchChromium) {
  const nlohmann::json corpus = readJson("chromium-corpus.json");
  const auto known = departures();
  const double snapTolerance = readJson("chromium-departures.json")["layoutUnitTolerance"].get<double>();
  const nlohmann::json *found = nullptr;
  for (const auto &c : corpus["cases"]) {
    // Points into `corpus`, which therefore has to stay alive and unchanged for the rest of the
    // test.
    if (c["name"] == GetParam()) found = &c;
  }
  ASSERT_NE(found, nullptr);
  const nlohmann::json &c = *found;
  LayoutTables tables;
  for (const auto &record : c["nodes"]) {
    // Records are joined with nothing between them, so one of the wrong length would shift every
    // record after it.
    ASSERT_EQ(record.size(), TAFFY_LAYOUT_NODE_STRIDE);
    for (double v : record) tables.nodes.push_back(v);
  }
  for (const auto &record : c["tracks"]) {
    for (double v : record) tables.tracks.push_back(v);
  }
  CorpusText text;
  const bool withText = c["hasText"].get<bool>();
  for (const auto &[index, leaf] : c["leaves"].items()) {
    CorpusText::Leaf &entry = text.leaves[static_cast<uint32_t>(std::stoul(index))];
    // The recorded advance is per px of font size: 0.6 at a font size of 20 gives 12 px a
    // character.
    entry.advance = c["textAdvancePerPx"].get<double>() * leaf["fontSize"].get<double>();
    entry.lineHeight = leaf["lineHeight"];
    std::istringstream words(leaf["text"].get<std::string>());
    // Splitting at whitespace collapses runs of it. The size counts bytes, so the text is taken to
    // have one byte per character.
    for (std::string word; words >> word;) entry.words.push_back(static_cast<int>(word.size()));
  }
  const uint32_t trackCount = static_cast<uint32_t>(tables.tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE);
  // The engine writes through a bare pointer, so the boxes need their full size before the call.
  tables.boxes.assign(tables.count() * TAFFY_LAYOUT_BOX_STRIDE, 0.0);
  ASSERT_EQ(taffy_c_compute(tables.nodes.data(), static_cast<uint32_t>(tables.count()), TAFFY_LAYOUT_NODE_STRIDE,
                            trackCount ? tables.tracks.data() : nullptr, trackCount, CorpusText::measure,
                            c["viewport"]["w"].get<double>(), c["viewport"]["h"].get<double>(), &text,
                            tables.boxes.data()),
            0);
  // The DOM host's table holds single-precision slots: a session over it lays every box out as one
  // over the double table does, bit for bit.
  {
    const auto count = static_cast<uint32_t>(tables.count());
    const std::vector<float> single(tables.nodes.begin(), tables.nodes.end());
    // Each buffer starts with a different value, so a slot that a layout leaves unwritten cannot
    // pass the bit comparison below.
    std::vector<double> fromDouble(tables.boxes.size(), -1.0), fromSingle(tables.boxes.size(), -2.0);
    const double width = c["viewport"]["w"].get<double>(), height = c["viewport"]["h"].get<double>();
    // Freed by hand further down, so the checks in between are EXPECTs: a failing ASSERT would
    // return early and leak the sessions.
    TaffyLayoutSession *doubleSession = taffy_c_session_new(), *singleSession = taffy_c_session_new();
    const TaffyNodeTable doubleTable = nodeTable(tables.nodes.data(), count),
                         singleTable = nodeTable(single.data(), count);
    EXPECT_EQ(taffy_c_compute_in_session(doubleSession, &doubleTable,
                                         trackCount ? tables.tracks.data() : nullptr, trackCount,
                                         CorpusText::measure, width, height, &text, fromDouble.data(),
                                         nullptr, nullptr, nullptr, 0, nullptr, 0),
              0);
    EXPECT_EQ(taffy_c_compute_in_session(singleSession, &singleTable,
                                         trackCount ? tables.tracks.data() : nullptr, trackCount,
                                         CorpusText::measure, width, height, &text, fromSingle.data(),
                                         nullptr, nullptr, nullptr, 0, nullptr, 0),
              0);
    // The same table with every record alike to an earlier one but for its parent short: it names
    // a shared copy of the earlier row, and its own row is NaN, which no reader may see.
    constexpr std::size_t stride = TAFFY_LAYOUT_NODE_STRIDE;
    // `refs` holds two floats per record: the one-based number of its shared row, 0 for none, and
    // then its parent.
    std::vector<float> rows = single, refs(2 * std::size_t(count), 0.0f), shared;
    uint32_t shortRows = 0;
    for (uint32_t i = 0; i < count; ++i) {
      for (uint32_t j = 0; j < i; ++j) {
        // Slot 0, the parent, is left out of the comparison. Comparing bits lets equal NaN slots
        // match and tells 0.0 from -0.0. Short records are passed over because the full row they
        // copy comes earlier and has the same slots.
        if (refs[2 * j] != 0.0f ||
            !std::equal(single.begin() + i * stride + 1, single.begin() + (i + 1) * stride, single.begin() + j * stride + 1,
                        [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }))
          continue;
        shared.insert(shared.end(), single.begin() + j * stride, single.begin() + (j + 1) * stride);
        // Taken after the append, so the first shared row is number 1. Each short record appends
        // its own copy: three alike records give two shared rows.
        refs[2 * i] = static_cast<float>(shared.size() / stride);
        refs[2 * i + 1] = single[i * stride];
        // Only `rows` is overwritten; `single` keeps the values that later records are compared
        // with.
        std::fill(rows.begin() + i * stride, rows.begin() + (i + 1) * stride, std::nanf(""));
        ++shortRows;
        break;
      }
    }
    const auto sharedCount = static_cast<uint32_t>(shared.size() / stride);
    std::vector<double> fromShort(tables.boxes.size(), -3.0);
    TaffyLayoutSession *shortSession = taffy_c_session_new();
    // Built once `shared` has stopped growing, since an append could move its storage and leave
    // the pointer dangling.
    const TaffyNodeTable shortTable = nodeTable(rows.data(), refs.data(), shared.data(), sharedCount, count);
    EXPECT_EQ(taffy_c_compute_in_session(shortSession, &shortTable,
                                         trackCount ? tables.tracks.data() : nullptr, trackCount,
                                         CorpusText::measure, width, height, &text, fromShort.data(), nullptr,
                                         nullptr, nullptr, 0, nullptr, 0),
              0);
    // The records kept from either table are the same; a pair naming no shared record is refused.
    TaffyKeptRecords *kept = taffy_c_records_new();
    taffy_c_records_keep(kept, &shortTable, nullptr, 0);
    EXPECT_EQ(taffy_c_records_match(kept, &singleTable, nullptr, 0), 1) << GetParam();
    taffy_c_records_keep(kept, &singleTable, nullptr, 0);
    EXPECT_EQ(taffy_c_records_match(kept, &shortTable, nullptr, 0), 1) << GetParam();
    if (shortRows > 0) {
      std::vector<float> wrong = refs;
      for (std::size_t k = 0; k < wrong.size(); k += 2) {
        // One past the last valid number: with 3 shared rows the pair names row 4.
        if (wrong[k] != 0.0f) wrong[k] = static_cast<float>(sharedCount + 1);
      }
      const TaffyNodeTable wrongTable =
          nodeTable(rows.data(), wrong.data(), shared.data(), sharedCount, count);
      EXPECT_EQ(taffy_c_records_match(kept, &wrongTable, nullptr, 0), 0);
      // A listed comparison reads the listed rows alone: the bad pair only where it is listed.
      const auto shortAt = static_cast<uint32_t>(std::find_if(refs.begin(), refs.end(), [](float v) { return v != 0.0f; }) -
                                                 refs.begin()) / 2;
      // Record 0 has no earlier record to copy, so it is always full and this is 0.
      const uint32_t fullAt = refs[0] == 0.0f ? 0 : count;
      EXPECT_EQ(taffy_c_records_match(kept, &wrongTable, &shortAt, 1), 0);
      EXPECT_EQ(taffy_c_records_match(kept, &wrongTable, &fullAt, 1), 1);
      // Writes to the same `fromShort` that is compared below, so the refused call must also leave
      // the earlier result untouched.
      EXPECT_EQ(taffy_c_compute_in_session(shortSession, &wrongTable,
                                           trackCount ? tables.tracks.data() : nullptr, trackCount,
                                           CorpusText::measure, width, height, &text, fromShort.data(),
                                           nullptr, nullptr, nullptr, 0, nullptr, 0),
                -1);
    }
    taffy_c_records_free(kept);
    taffy_c_session_free(doubleSession);
    taffy_c_session_free(singleSession);
    taffy_c_session_free(shortSession);
    for (std::size_t k = 0; k < fromDouble.size(); ++k) {
      EXPECT_EQ(std::bit_cast<uint64_t>(fromSingle[k]), std::bit_cast<uint64_t>(fromDouble[k]))
          << GetParam() << " box " << k / TAFFY_LAYOUT_BOX_STRIDE << " slot " << k % TAFFY_LAYOUT_BOX_STRIDE;
      EXPECT_EQ(std::bit_cast<uint64_t>(fromShort[k]), std::bit_cast<uint64_t>(fromSingle[k]))
          << GetParam() << " (short rows) box " << k / TAFFY_LAYOUT_BOX_STRIDE << " slot " << k % TAFFY_LAYOUT_BOX_STRIDE;
    }
  }
  const auto &expected = c["boxes"];
  for (int i = 0; i < tables.count(); ++i) {
    if (expected[i].is_null()) continue;  // text leaves: Chromium has no box for them
    const Box got = tables.box(i);
    const double want[4] = {expected[i][0], expected[i][1], expected[i][2], expected[i][3]};
    const double have[4] = {got.x, got.y, got.width, got.height};
    const auto departure = known.find(GetParam() + "/" + std::to_string(i));
    // Whole-pixel boxes must match to 0.01 px; fractional ones within Chromium's 1/64 px snapping.
    const bool fractional = std::any_of(std::begin(want), std::end(want),
                                        [](double v) { return std::fabs(v - std::round(v)) > 1e-6; });
    // One fractional field among the four loosens the tolerance for the whole box.
    const double base = fractional ? snapTolerance : 0.01;
    const double tolerance = departure == known.end() ? base : departure->second.tolerance;
    // Fields 0 and 2 are x and width, 1 and 3 are y and height. Taking the larger value means text
    // never tightens a departure's tolerance.
    for (int k = 0; k < 4; ++k) {
      // With text: 0.5 px across and 1 px down.
      const double allowed = withText ? std::max(tolerance, k == 0 || k == 2 ? 0.5 : 1.0) : tolerance;
      EXPECT_NEAR(have[k], want[k], allowed)
          << GetParam() << " box " << i << " (" << c["paths"][i].get<std::string>() << ") field " << "xywh"[k];
    }
  }
}

// Runs while googletest registers the tests, before the first one starts.
std::vector<std::string> corpusCases() {
  std::vector<std::string> names;
  const nlohmann::json corpus = readJson("chromium-corpus.json");
  for (const auto &c : corpus["cases"]) names.push_back(c["name"]);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Pages, ChromiumCorpus, ::testing::ValuesIn(corpusCases()),
                         [](const auto &info) {
                           std::string name = info.param;
                           // Googletest accepts only letters, digits and underscores in these
                           // names, so "flex-row" becomes "flex_row". GetParam() still returns the
                           // original, which the lookups need. Two cases that differ only in "-"
                           // and "_" would clash.
                           for (char &ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tovarin::ui_web::layout_test
