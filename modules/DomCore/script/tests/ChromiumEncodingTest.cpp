// The script's node encoding against Chromium: every corpus page's computed values (recorded
// from Chromium) are encoded by the layout modules, laid out by the native layout entry, and the
// boxes compared with the ones Chromium laid out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "LayoutModules.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "ui_web/ui_web.h"

namespace tovarin::dom_core::test {
namespace {

using js_runtime::JsRuntime;
using js_runtime::JsRuntimeOptions;
using js_runtime::Realm;
using js_runtime::RealmOptions;


// Reads the file from the directory that TOVARIN_LAYOUT_EXPECTATIONS names. Text that is not valid
// JSON makes parse throw, so a damaged recording stops the caller instead of passing for an empty
// one.
nlohmann::json expectations(const std::string &name) {
  return nlohmann::json::parse(readText(std::string(TOVARIN_LAYOUT_EXPECTATIONS) + "/" + name));
}

// VIEWPORT and COMPUTED are placeholders that the test replaces as text before the script runs.
// encodeLayoutNode takes the number of tracks written so far and returns the new one, so each call
// needs the count the call before it returned. The track table has room for at least one record,
// but only the trackCount records in use are returned.
constexpr const char *kEncode = R"js(
  viewportState.width = VIEWPORT.w;
  viewportState.height = VIEWPORT.h;
  const rootVisible = COMPUTED.length > 0 && COMPUTED[0].values['overflow-x'] === 'visible' &&
                      COMPUTED[0].values['overflow-y'] === 'visible';
  const nodes = new Float64Array(COMPUTED.length * LAYOUT_NODE_STRIDE);
  let estimate = 0;
  for (const c of COMPUTED) estimate += innerDisplay(c.values.display) === 'grid' ? gridTrackEstimate(c.values) : 0;
  const tracks = new Float64Array(Math.max(1, estimate) * LAYOUT_TRACK_STRIDE);
  let trackCount = 0;
  COMPUTED.forEach((c, index) => {
    const entry = {
      values: c.values,
      localName: c.localName,
      parentIndex: c.parent,
      fixedToViewport: c.fixedToViewport,
      documentElement: c.documentElement,
      viewportOwnsOverflow: c.localName === 'body' && c.parent === 0 && rootVisible,
      parentValues: c.parent >= 0 ? COMPUTED[c.parent].values : null,
      attributes: c.attributes,
    };
    trackCount = encodeLayoutNode(nodes, tracks, index, entry, trackCount);
  });
  return { nodes: Array.from(nodes), tracks: Array.from(tracks.subarray(0, trackCount * LAYOUT_TRACK_STRIDE)), reports };
)js";

class ChromiumEncoding : public ::testing::TestWithParam<std::string> {};

TEST_P(ChromiumEncoding, EncodedPagesLayOutAsChromiumDid) {
  const nlohmann::json corpus = expectations("chromium-corpus.json");
  const nlohmann::json departures = expectations("chromium-departures.json");
  const double snap = departures["layoutUnitTolerance"];
  std::map<int, double> known;
  for (const auto &d : departures["departures"]) {
    if (d["case"] == GetParam()) known[d["box"].get<int>()] = d["tolerance"];
  }
  // Points into corpus, which therefore has to outlive it; null after the loop means that no
  // recorded page has this name.
  const nlohmann::json *found = nullptr;
  for (const auto &c : corpus["cases"]) {
    if (c["name"] == GetParam()) found = &c;
  }
  ASSERT_NE(found, nullptr);
  const nlohmann::json &c = *found;

  std::string body = kEncode;
  auto replace = [&body](const std::string &key, const std::string &value) {
    // Each search starts again at the front of the body, so a value must not contain its own key
    // or the loop would not end. __computed is in lower case and so does not match COMPUTED.
    for (size_t at; (at = body.find(key)) != std::string::npos;) body.replace(at, key.size(), value);
  };
  replace("VIEWPORT", c["viewport"].dump());
  replace("COMPUTED", "__computed");
  // The page's values are joined in after the replacing, so text inside them is left alone.
  // unsupportedCssSink is set before the body runs, so that what the encoder reports ends up in
  // reports.
  const std::string source =
      std::string("(function () {\n'use strict';\nconst reports = [];\n") +
      "unsupportedCssSink = (feature, detail) => { reports.push([feature, detail]); };\n" +
      "const __computed = " + c["computed"].dump() + ";\nreturn JSON.stringify((function () {\n" + body +
      "\n})());\n})()";
  JsRuntime runtime{JsRuntimeOptions{}};
  std::unique_ptr<Realm> realm = runtime.createRealm(RealmOptions{});
  const nlohmann::json encoded = nlohmann::json::parse(
      runAfterLayoutHalf(*realm, "", source, "tovarin://dom-core/layout-encoding-test.js"));
  EXPECT_TRUE(encoded["reports"].empty()) << encoded["reports"].dump();

  std::vector<double> nodes = encoded["nodes"].get<std::vector<double>>();
  std::vector<double> tracks = encoded["tracks"].get<std::vector<double>>();
  // The script writes records with its own stride constants and this side reads them with the
  // native ones, so the two must agree; otherwise the count and the records after the first would
  // be off.
  const uint32_t count = static_cast<uint32_t>(nodes.size() / TAFFY_LAYOUT_NODE_STRIDE);
  std::vector<double> boxes(count * TAFFY_LAYOUT_BOX_STRIDE);
  const uint32_t trackCount = static_cast<uint32_t>(tracks.size() / TAFFY_LAYOUT_TRACK_STRIDE);
  ASSERT_EQ(taffy_c_compute(nodes.data(), count, TAFFY_LAYOUT_NODE_STRIDE, trackCount ? tracks.data() : nullptr,
                            trackCount, nullptr, c["viewport"]["w"], c["viewport"]["h"], nullptr, boxes.data()),
            0);
  for (uint32_t i = 0; i < count; ++i) {
    const auto &want = c["boxes"][i];
    for (int k = 0; k < 4; ++k) {
      const double w = want[k];
      const double have = boxes[i * TAFFY_LAYOUT_BOX_STRIDE + k];
      bool fractional = false;
      for (int j = 0; j < 4; ++j) fractional |= std::fabs(want[j].get<double>() - std::round(want[j].get<double>())) > 1e-6;
      // A box listed as a departure uses its own tolerance. Otherwise one fractional field loosens
      // all four: a box recorded as 0, 0, 33.5, 20 is held to snap in x, y and height too, while
      // 0, 0, 33, 20 must match to 0.01.
      const double tolerance = known.count(i) ? known[i] : fractional ? snap : 0.01;
      EXPECT_NEAR(have, w, tolerance) << GetParam() << " box " << i << " (" << c["ids"][i].get<std::string>()
                                      << ") field " << "xywh"[k];
    }
  }
}

std::vector<std::string> corpusCases() {
  const nlohmann::json corpus = expectations("chromium-corpus.json");
  std::vector<std::string> names;
  // Pages with text need the collection's text leaves, which computed values do not give.
  for (const auto &c : corpus["cases"]) {
    if (c["leaves"].empty()) names.push_back(c["name"]);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Pages, ChromiumEncoding, ::testing::ValuesIn(corpusCases()), [](const auto &info) {
  std::string name = info.param;
  // Test names take letters, digits and underscores, so a page called flex-row would run as
  // flex_row; GetParam still gives the name with its dash, which the lookups in the recordings
  // need.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
}  // namespace tovarin::dom_core::test
