// The raster operations beside headless Chromium's Canvas 2D on the cases of
// record/raster-cases.json (recorded by record/record-raster.mjs into raster-expectations.json).

#include "Canvas2d/CanvasRaster.h"
#include "RasterTestSupport.h"
#include "RecordedPixels.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <zlib.h>

namespace tovarin::dom_core::detail {
namespace {

using testing::makeRaster;

// A missing file is reported by name first, then the parse throws on the empty input, so the
// calling test stops there and does not go on with an empty record.
nlohmann::json loadRecord(const char* name) {
    std::ifstream in(std::string(TOVARIN_CANVAS_RECORD_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    return nlohmann::json::parse(in);
}

// The recorder's shared pattern.
std::vector<unsigned char> pattern(unsigned w, unsigned h) {
    // Four bytes per texel, rows packed without padding, not premultiplied. The widening to size_t
    // comes before the multiplication so that the byte count is not computed in 32 bits.
    std::vector<unsigned char> data(std::size_t(w) * h * 4);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            unsigned char* p = data.data() + (std::size_t(y) * w + x) * 4;
            p[0] = (x * 41 + 17) % 256;
            p[1] = (y * 59 + 3) % 256;
            p[2] = ((x + 2 * y) * 23) % 256;
            // Blocks of 3 × 3 texels cycle through alpha 255, 90 and 0 along the diagonals. Texel
            // (3, 0) has cell 1 and becomes (140, 3, 69, 90); texel (6, 0) has cell 2 and keeps
            // its colour bytes under alpha 0.
            const unsigned cell = (x / 3 + y / 3) % 3;
            p[3] = cell == 0 ? 255 : cell == 1 ? 90 : 0;
        }
    return data;
}

CanvasRasterColor colourOf(const nlohmann::json& c) {
    return {c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(), c[2].get<std::uint8_t>(), c[3].get<std::uint8_t>()};
}

// Replays one recorded case on a fresh raster. The resize has to come first because it gives the
// raster its storage, and the operations run in recorded order since later ones blend over earlier
// ones.
DecodedImage draw(const nlohmann::json& k) {
    const unsigned w = k["width"], h = k["height"];
    DecodedImage r;
    resizeCanvasRaster(r, w, h);
    if (k.value("background", false))
        putCanvasRasterImageData(r, pattern(w, h), w, h, 0, 0);
    for (const auto& op : k["ops"]) {
        const std::string kind = op["kind"];
        if (kind == "fillRect") {
            const auto& q = op["rect"];
            fillCanvasRasterRect(r, q[0], q[1], q[2], q[3], colourOf(op["color"]));
        } else if (kind == "strokeRect") {
            const auto& q = op["rect"];
            strokeCanvasRasterRect(r, q[0], q[1], q[2], q[3], op["lineWidth"], colourOf(op["color"]));
        } else if (kind == "clearRect") {
            const auto& q = op["rect"];
            clearCanvasRasterRect(r, q[0], q[1], q[2], q[3]);
        } else if (kind == "putImageData") {
            const unsigned bw = op["size"][0], bh = op["size"][1];
            putCanvasRasterImageData(r, pattern(bw, bh), bw, bh, op["at"][0], op["at"][1]);
        } else if (kind == "drawImage") {
            // The source is a raster of its own, filled by a put, which replaces texels without
            // blending, so the pattern's alpha arrives unchanged.
            const unsigned bw = op["size"][0], bh = op["size"][1];
            DecodedImage source;
            resizeCanvasRaster(source, bw, bh);
            putCanvasRasterImageData(source, pattern(bw, bh), bw, bh, 0, 0);
            drawCanvasRasterImage(r, source, op["at"][0], op["at"][1]);
        } else {
            ADD_FAILURE() << "unknown op " << kind;
        }
    }
    return r;
}

// Chromium keeps premultiplied 8-bit pixels, so its colour of a translucent texel is only known to
// within the premultiplied rounding: compare premultiplied values, allowing that one unit of rounding
// (and one unit of coverage quantisation on the anti-aliased rims).
int premultipliedDifference(const std::uint8_t* a, const std::uint8_t* b) {
    int worst = std::abs(int(a[3]) - int(b[3]));
    // Adding 127 before the division rounds to nearest. At alpha 90 the colours 200 and 201 both
    // premultiply to 71 and count as equal; at alpha 0 every colour gives 0, so hidden colour
    // bytes do not matter.
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs((a[c] * a[3] + 127) / 255 - (b[c] * b[3] + 127) / 255));
    return worst;
}

TEST(CanvasRasterReference, MatchesChromiumCanvas) {
    const nlohmann::json cases = loadRecord("raster-cases.json")["cases"];
    const nlohmann::json recorded = loadRecord("raster-expectations.json");
    const nlohmann::json departures = loadRecord("raster-departures.json")["cases"];
    ASSERT_TRUE(recorded.contains("browser"));
    for (const auto& k : cases) {
        const std::string name = k["name"];
        SCOPED_TRACE(name);
        ASSERT_TRUE(recorded["cases"].contains(name));
        const DecodedImage ours = draw(k);
        // The size check that follows guards the loop below, which indexes both buffers with the
        // same offset.
        const std::vector<std::uint8_t> theirs = test::inflate(
            test::base64Decode(recorded["cases"][name]["rgbaDeflate"].get<std::string>()), ours.pixels.size());
        ASSERT_EQ(theirs.size(), ours.pixels.size());
        // Stays at its default for a case without a departure, where it must give no texel a
        // fractional coverage; the last expectation of the loop checks that.
        RectGeometry skipped;
        if (departures.contains(name)) {
            const auto& q = departures[name]["partlyCovered"];
            skipped = {q[0], q[1], q[0].get<double>() + q[2].get<double>(), q[1].get<double>() + q[3].get<double>()};
        }
        int worst = 0;
        std::size_t worstAt = 0;
        std::size_t skippedTexels = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); i += 4) {
            const double k = pixelCoverage(skipped, std::uint32_t(i / 4 % ours.width), std::uint32_t(i / 4 / ours.width));
            // Only texels on the rim of the departure rectangle are left out. Those wholly inside
            // or outside it are still compared.
            if (k > 0.0 && k < 1.0) {
                ++skippedTexels;
                continue;
            }
            const int d = premultipliedDifference(
                reinterpret_cast<const std::uint8_t*>(ours.pixels.data()) + i, theirs.data() + i);
            if (d > worst) {
                worst = d;
                worstAt = i / 4;
            }
        }
        EXPECT_LE(worst, 1) << "at " << worstAt % ours.width << "," << worstAt / ours.width;
        // Holds the departures list to the cases: a listed case whose rectangle has no partly
        // covered texel fails, and so does an unlisted case that skipped one.
        EXPECT_EQ(skippedTexels != 0, departures.contains(name));
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
