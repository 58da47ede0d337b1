// Glyph images against headless Chromium's canvas fillText of the same fixture fonts
// (expected/chromium-glyphs.json, recorded by record/record.mjs).
#include "Fixtures.h"

#include "ui_web/glyph_raster/GlyphRaster.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ui_web::glyph_raster;

namespace {

// Gathers six bits per character and emits a byte once eight are held. Characters outside the
// alphabet, padding and line breaks among them, are skipped, and leftover bits are dropped: "QUI="
// gives 0x41 0x42.
std::vector<std::uint8_t> base64(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        int v = ch >= 'A' && ch <= 'Z' ? ch - 'A' : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26
              : ch >= '0' && ch <= '9' ? ch - '0' + 52 : ch == '+' ? 62 : ch == '/' ? 63 : -1;
        if (v < 0)
            continue;
        acc = acc << 6 | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // acc is never cleared: the cast cuts off bytes already emitted, and the oldest bits
            // fall off the top of the unsigned value.
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

// Premultiplied RGBA of a canvas of the given size.
using Canvas = std::vector<int>;

} // namespace

// Places the recorded pixels and our raster on equal canvases around the same origin, both
// premultiplied, then compares them channel by channel.
TEST(BrowserComparison, GlyphsMatchChromiumCanvasText) {
    std::ifstream in(std::string(UI_RASTER_SOURCE_DIR) + "/tests/expected/chromium-glyphs.json");
    auto expected = nlohmann::json::parse(in);
    // Keeps a recording with few or no cases from passing because the loop had little to compare.
    ASSERT_GT(expected["cases"].size(), 20u);
    const std::array<std::uint8_t, 4> fill{10, 20, 30, 255};
    for (const auto& c : expected["cases"]) {
        std::string name = c["name"], file = c["font"];
        SCOPED_TRACE(name);
        auto font = ui_raster_test::fixture(file);
        std::string table = file == "colr1.ttf" ? "colr1" : file == "colr0.ttf" ? "colr0" : "";
        // Colour fonts look their glyph up by case name; in the other fixtures "box" is glyph 1
        // and any other name glyph 2.
        std::uint16_t glyph = table.empty() ? (name == "box" ? 1 : 2) : ui_raster_test::glyphId(table, name);
        const int size = 112, ox = c["originX"], oy = c["originY"];
        Canvas chrome(size * size * 4, 0), ours(size * size * 4, 0);
        auto rgba = base64(c["rgba"].get<std::string>());
        int left = c["left"], top = c["top"], w = c["width"], h = c["height"];
        // The loop below reads through raw pointers, so a size mismatch has to end the test here.
        ASSERT_EQ(rgba.size(), std::size_t(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = rgba.data() + (y * w + x) * 4;
                int* q = chrome.data() + ((top + y) * size + left + x) * 4;
                // The recording holds straight alpha. Premultiplying keeps the colour of nearly
                // transparent pixels from counting as a large difference: 200 at alpha 128 becomes
                // 100.
                for (int k = 0; k < 3; ++k)
                    q[k] = (p[k] * p[3] + 127) / 255;
                q[3] = p[3];
            }

        ui_web::colr_raster::ColrRasterizer colour;
        PreparedFace face(font.data(), font.size(), 0, {});
        GlyphRasterRequest request;
        request.fontData = font;
        request.size = c["size"].get<float>();
        request.glyphId = glyph;
        request.textColour = fill;
        // std::get throws if the result holds anything but an image, which fails the test.
        auto image = std::get<GlyphImage>(rasterizeGlyphPrepared(colour, face, request));
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                // image.top counts upwards from the baseline while canvas rows count down, so it
                // is subtracted: with oy 80 and top 40 the first row is 40.
                int cx = ox + image.left + int(x), cy = oy - image.top + int(y);
                if (cx < 0 || cy < 0 || cx >= size || cy >= size)
                    continue;
                int* q = ours.data() + (cy * size + cx) * 4;
                if (image.content == GlyphContent::Colour) {
                    const std::uint8_t* p = image.pixels.data() + (y * image.width + x) * 4;
                    for (int k = 0; k < 4; ++k)
                        q[k] = p[k];
                } else {
                    int a = image.pixels[y * image.width + x];
                    // A coverage image has one byte per pixel. The fill is opaque, so coverage
                    // serves as alpha and scales the colour: 30 at coverage 128 becomes 15.
                    for (int k = 0; k < 3; ++k)
                        q[k] = (fill[std::size_t(k)] * a + 127) / 255;
                    q[3] = a;
                }
            }
        // Chromium snaps the glyph's vertical placement where these rasters keep the outline's
        // fractional edge, so one edge row may differ (about 2% of a glyph's pixels at 64 px); past
        // that at most 3% of the inked pixels may differ by more than 24 levels, and the mean
        // difference stays small.
        int inked = 0, off = 0;
        double total = 0;
        for (int i = 0; i < size * size; ++i) {
            int diff = 0;
            for (int k = 0; k < 4; ++k)
                diff = std::max(diff, std::abs(chrome[std::size_t(i * 4 + k)] - ours[std::size_t(i * 4 + k)]));
            // Ink on either canvas counts, so a glyph missing from one side still enters the
            // comparison.
            bool ink = chrome[std::size_t(i * 4 + 3)] != 0 || ours[std::size_t(i * 4 + 3)] != 0;
            inked += ink;
            off += diff > 24;
            total += diff;
        }
        // Two blank canvases would agree perfectly, and the mean below would divide by zero.
        ASSERT_GT(inked, 0);
        if (std::getenv("UI_RASTER_COMPARE_VERBOSE"))
            std::printf("%-16s inked %5d off %4d mean %.2f\n", name.c_str(), inked, off, total / inked);
        // Whole-number division rounds the allowance down: 1000 inked pixels allow 30, fewer than
        // 34 allow none.
        EXPECT_LE(off, inked * 3 / 100) << "pixels differing by more than 24 levels";
        EXPECT_LE(total / inked, 3.0) << "mean difference over inked pixels";
    }
}
