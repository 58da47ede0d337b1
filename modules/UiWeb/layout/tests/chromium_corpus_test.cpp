// Lays out the recorded corpus (node tables encoded from Chromium's computed styles) and
// compares every box with the box Chromium laid out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "layout_test_support.h"

namespace tovarin::ui_web::layout_test {
namespace {

nlohmann::json readJson(const std::string &name) {
  std::ifstream in(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing expectation file " << name;
  return nlohmann::json::parse(in);
}

struct Departure {
  double tolerance;
  std::string reason;
};

// Cases where the engine knowingly differs from Chromium, keyed "case/box index".
std::map<std::string, Departure> departures() {
  std::map<std::string, Departure> out;
  const nlohmann::json file = readJson("chromium-departures.json");
  for (const auto &entry : file["departures"]) {
    out[entry["case"].get<std::string>() + "/" + std::to_string(entry["box"].get<int>())] = {
        entry["tolerance"].get<double>(), entry["reason"].get<std::string>()};
  }
  return out;
}

class ChromiumCorpus : public ::testing::TestWithParam<std::string> {};

TEST(ChromiumCorpusFile, NamesTheBrowserThatRecordedIt) {
  const nlohmann::json corpus = readJson("chromium-corpus.json");
  EXPECT_NE(corpus["chromium"].get<std::string>().find("Chromium"), std::string::npos);
  EXPECT_GE(corpus["cases"].size(), 10u);
}

TEST_P(ChromiumCorpus, BoxesMatchChromium) {
  const nlohmann::json corpus = readJson("chromium-corpus.json");
  const auto known = departures();
  const double snapTolerance = readJson("chromium-departures.json")["layoutUnitTolerance"].get<double>();
  const nlohmann::json *found = nullptr;
  for (const auto &c : corpus["cases"]) {
    if (c["name"] == GetParam()) found = &c;
  }
  ASSERT_NE(found, nullptr);
  const nlohmann::json &c = *found;
  LayoutTables tables;
  for (const auto &record : c["nodes"]) {
    ASSERT_EQ(record.size(), TAFFY_LAYOUT_NODE_STRIDE);
    for (double v : record) tables.nodes.push_back(v);
  }
  for (const auto &record : c["tracks"]) {
    for (double v : record) tables.tracks.push_back(v);
  }
  ASSERT_EQ(tables.compute(c["viewport"]["w"].get<double>(), c["viewport"]["h"].get<double>()), 0);
  const auto &expected = c["boxes"];
  for (int i = 0; i < tables.count(); ++i) {
    const Box got = tables.box(i);
    const double want[4] = {expected[i][0], expected[i][1], expected[i][2], expected[i][3]};
    const double have[4] = {got.x, got.y, got.width, got.height};
    const auto departure = known.find(GetParam() + "/" + std::to_string(i));
    // Whole-pixel boxes must match to 0.01 px; fractional ones within Chromium's 1/64 px snapping.
    const bool fractional = std::any_of(std::begin(want), std::end(want),
                                        [](double v) { return std::fabs(v - std::round(v)) > 1e-6; });
    const double base = fractional ? snapTolerance : 0.01;
    const double tolerance = departure == known.end() ? base : departure->second.tolerance;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(have[k], want[k], tolerance)
          << GetParam() << " box " << i << " (" << c["paths"][i].get<std::string>() << ") field " << "xywh"[k];
    }
  }
}

std::vector<std::string> corpusCases() {
  std::vector<std::string> names;
  const nlohmann::json corpus = readJson("chromium-corpus.json");
  for (const auto &c : corpus["cases"]) names.push_back(c["name"]);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Pages, ChromiumCorpus, ::testing::ValuesIn(corpusCases()),
                         [](const auto &info) {
                           std::string name = info.param;
                           for (char &ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tovarin::ui_web::layout_test
