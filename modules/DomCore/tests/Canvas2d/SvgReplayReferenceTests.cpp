// Replayed SVG scenes against headless Chromium drawing the same SVG documents (recorded by
// record-svg/record.mjs into record-svg/chromium-expectations.json; cases.json holds each scene's
// SVG and its hand-built command stream).

#include "Canvas2d/SvgReplay.h"
#include "RecordedPixels.h"
#include "SvgRecordedScenes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <zlib.h>

namespace tovarin::dom_core::detail {
namespace {

using nlohmann::json;

using test::comparePixels;

constexpr int kInteriorTolerance = test::kSvgInteriorTolerance;
constexpr int kEdgeTolerance = test::kSvgEdgeTolerance;
constexpr double kMeanTolerance = test::kSvgMeanTolerance;

json load(const char* name) { return test::loadSvgRecording(name); }

// Each scene is replayed from its command stream and measured against Chromium's pixels of the
// same name. A missing recording stops the whole test through the ASSERT, while a scene out of
// tolerance only records a failure and lets the later scenes run.
TEST(SvgReplayReference, ScenesMatchChromium) {
    const json cases = load("cases.json")["cases"];
    // Expectations are an object keyed by scene name, unlike the array in cases. The contains
    // check must come before expected[name], because operator[] on a const json has no defined
    // result for a missing key.
    const json expected = load("chromium-expectations.json")["cases"];
    ASSERT_FALSE(cases.empty());
    for (const json& scene : cases) {
        const std::string name = scene["name"];
        SCOPED_TRACE(name);
        const int w = scene["width"], h = scene["height"];
        ASSERT_TRUE(expected.contains(name));
        const std::vector<std::uint8_t> chromium =
            test::inflate(test::base64Decode(expected[name]["pixels"].get<std::string>()), std::size_t(w) * h * 4);
        const std::vector<double> commands = scene["commands"].get<std::vector<double>>();
        // With no text provider passed, a scene that paints a text record would throw instead of
        // drawing, so these scenes have to do without text.
        const std::vector<std::uint8_t> ours = renderSvgCommandStreamForTest(commands, w, h, nullptr);

        const test::PixelDifference difference = comparePixels(ours, chromium, w, h);
        const int worstInterior = difference.interior, worstEdge = difference.edge;
        const double mean = difference.mean;
        EXPECT_LE(worstInterior, kInteriorTolerance);
        // A case may widen the edge bounds, saying why in the case.
        const json tolerance = scene.value("tolerance", json::object());
        EXPECT_LE(worstEdge, tolerance.value("edge", kEdgeTolerance));
        EXPECT_LE(mean, tolerance.value("mean", kMeanTolerance));
        // Only the variable's presence counts, so an empty value also turns the report on. It
        // prints for passing scenes too.
        if (std::getenv("TOVARIN_SVG_REFERENCE_REPORT"))
            std::printf("%-32s interior %3d edge %3d mean %.3f\n", name.c_str(), worstInterior, worstEdge, mean);
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
