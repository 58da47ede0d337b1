// Replayed SVG scenes against headless Chromium drawing the same SVG documents (recorded by
// record-svg/record.mjs into record-svg/chromium-expectations.json; cases.json holds each scene's
// SVG and its hand-built command stream).

#include "Canvas2d/SvgReplay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#ifndef TOVARIN_SVG_RECORD_DIR
#error "TOVARIN_SVG_RECORD_DIR must name the recording directory"
#endif

namespace tovarin::dom_core::detail {
namespace {

using nlohmann::json;

// Tolerances in premultiplied 8-bit units (the largest difference of alpha and of each colour
// channel multiplied by alpha). Pixels whose 3 × 3 neighbourhood is flat in Chromium's image are
// interior and must agree closely; edge pixels differ by anti-aliasing (the rasteriser samples four
// sub-scanlines per row with exact horizontal coverage and flattens curves within 0.25 px, Skia
// uses its own sampling), so they get a wider bound, and the mean difference over the scene stays
// small. Gradients are compared as interior too: both interpolate straight colours between stops.
constexpr int kInteriorTolerance = 3;
constexpr int kEdgeTolerance = 96;
constexpr double kMeanTolerance = 1.5;

json load(const char* name) {
    std::ifstream in(std::string(TOVARIN_SVG_RECORD_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

std::vector<std::uint8_t> inflated(const std::string& base64, std::size_t size) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> packed;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : base64) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos)
            continue;
        buffer = (buffer << 6) | unsigned(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            packed.push_back(std::uint8_t(buffer >> bits));
        }
    }
    std::vector<std::uint8_t> out(size);
    uLongf length = uLongf(size);
    EXPECT_EQ(uncompress(out.data(), &length, packed.data(), uLong(packed.size())), Z_OK);
    EXPECT_EQ(length, size);
    return out;
}

int premultipliedDifference(const std::uint8_t* a, const std::uint8_t* b) {
    int worst = std::abs(int(a[3]) - int(b[3]));
    for (int c = 0; c < 3; ++c) {
        const double pa = a[c] * (a[3] / 255.0), pb = b[c] * (b[3] / 255.0);
        worst = std::max(worst, int(std::lround(std::fabs(pa - pb))));
    }
    return worst;
}

bool flat(const std::vector<std::uint8_t>& image, int w, int h, int x, int y) {
    const std::uint8_t* centre = image.data() + (std::size_t(y) * w + x) * 4;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                continue;
            if (premultipliedDifference(centre, image.data() + (std::size_t(ny) * w + nx) * 4) > 2)
                return false;
        }
    return true;
}

TEST(SvgReplayReference, ScenesMatchChromium) {
    const json cases = load("cases.json")["cases"];
    const json expected = load("chromium-expectations.json")["cases"];
    ASSERT_FALSE(cases.empty());
    for (const json& scene : cases) {
        const std::string name = scene["name"];
        SCOPED_TRACE(name);
        const int w = scene["width"], h = scene["height"];
        ASSERT_TRUE(expected.contains(name));
        const std::vector<std::uint8_t> chromium =
            inflated(expected[name]["pixels"].get<std::string>(), std::size_t(w) * h * 4);
        const std::vector<double> commands = scene["commands"].get<std::vector<double>>();
        const std::vector<std::uint8_t> ours = renderSvgCommandStreamForTest(commands, w, h, nullptr);

        int worstInterior = 0, worstEdge = 0;
        double total = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = (std::size_t(y) * w + x) * 4;
                const int d = premultipliedDifference(ours.data() + i, chromium.data() + i);
                total += d;
                if (flat(chromium, w, h, x, y))
                    worstInterior = std::max(worstInterior, d);
                else
                    worstEdge = std::max(worstEdge, d);
            }
        const double mean = total / (double(w) * h);
        EXPECT_LE(worstInterior, kInteriorTolerance);
        // A case may widen the edge bounds, saying why in the case.
        const json tolerance = scene.value("tolerance", json::object());
        EXPECT_LE(worstEdge, tolerance.value("edge", kEdgeTolerance));
        EXPECT_LE(mean, tolerance.value("mean", kMeanTolerance));
        if (std::getenv("TOVARIN_SVG_REFERENCE_REPORT"))
            std::printf("%-32s interior %3d edge %3d mean %.3f\n", name.c_str(), worstInterior, worstEdge, mean);
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
