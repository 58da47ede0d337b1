// Paragraph fragment rasters: the two-call protocol and its refusals, the raster kept between calls,
// and wrapped, mixed-font and bidi paragraphs against headless Chromium's DOM text
// (expected/chromium-paragraphs.png with expected/chromium-text-raster.json, from
// record/record-text.mjs).
#include "TextRasterSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace ui_text_raster_test;

namespace {

// An 8-bit grey image stored as packed rows, one byte per pixel. at() answers 255, the white
// background, for any coordinate outside the image, so a search around a pixel may step over the
// border without a check of its own. A default Grey is 0 by 0, which is how readPng reports
// failure.
struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    int at(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 255 : pixels[std::size_t(y) * width + x];
    }
};

// Uses libpng's simplified calls in their required order: begin reads the header, the format is
// chosen, finish decodes. Either failure gives an empty image, so a caller notices by comparing
// the width.
Grey readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Grey out;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return out;
    // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it. One
    // grey byte per pixel is what at() expects, whatever the file itself stores.
    image.format = PNG_FORMAT_GRAY;
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, matching the y * width + x index in at(). On
    // failure a fresh Grey is returned, because out already carries the size from the header.
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0)
        return {};
    return out;
}

// Two refusals are told apart: -2 when the paragraph is sound but the index does not name a text
// fragment, and -1 when the call itself cannot be served for want of a header or context, or
// because the text is not valid UTF-8.
TEST(ParagraphRaster, RefusalsAndStaleFragments) {
    auto c = contextWith({kDejaVuSans});
    Paragraph p({{"two words", "DejaVu Sans", 16}});
    UiTextParagraphRaster header{};
    ASSERT_EQ(p.layout(c.get()), 1u);
    // The layout has one fragment, so index 1 is just past the end.
    EXPECT_EQ(p.raster(c.get(), 1, 0x000000ff, &header, nullptr, 0), -2);
    EXPECT_EQ(p.raster(c.get(), 1, 0x000000ff, nullptr, nullptr, 0), -1);
    EXPECT_EQ(p.raster(nullptr, 0, 0x000000ff, &header, nullptr, 0), -1);
    // The byte 0xff cannot occur anywhere in valid UTF-8.
    Paragraph bad({{"\xff", "DejaVu Sans", 16}});
    EXPECT_EQ(bad.raster(c.get(), 0, 0x000000ff, &header, nullptr, 0), -1);
    // An inline box is not a text fragment.
    Paragraph boxed({{"ab", "DejaVu Sans", 16}});
    // The box counts as a fragment of its own beside the text, hence three. Index 1 therefore
    // exists, yet it is refused with the same -2 as an index past the end.
    boxed.boxes.push_back({1, 9, 20, 10, 8, 0});
    ASSERT_EQ(boxed.layout(c.get()), 3u);
    EXPECT_EQ(boxed.raster(c.get(), 1, 0x000000ff, &header, nullptr, 0), -2);
}

// The first call has no buffer: it draws and returns the byte count. Later calls for the same
// fragment must copy that raster, which shows as a render count that stays put.
TEST(ParagraphRaster, SecondCallCopiesTheKeptRasterWithoutDrawing) {
    auto c = contextWith({kDejaVuSans});
    Paragraph p({{"Kept between calls", "DejaVu Sans", 16}});
    UiTextParagraphRaster first{}, second{};
    std::int64_t n = p.raster(c.get(), 0, 0x000000ff, &first, nullptr, 0);
    ASSERT_GT(n, 1);
    // Without a colour layer a raster is one mask byte per pixel, so its size is width times
    // height.
    EXPECT_EQ(std::uint64_t(n), std::uint64_t(first.width) * first.height);
    EXPECT_EQ(first.has_colour_layer, 0u);
    EXPECT_EQ(first.final_raster, 1u);
    std::uint64_t drawn = ui_text_raster_render_count(c.get());
    EXPECT_GT(drawn, 0u);
    std::vector<std::uint8_t> bytes(std::size_t(n), 0);
    EXPECT_EQ(p.raster(c.get(), 0, 0x000000ff, &second, bytes.data(), bytes.size()), n);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    // Comparing the structs whole covers each header field at once; both start zeroed.
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    // The buffer began as zeros, so some other value in it proves that ink was copied.
    EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), n);
    // Another colour: a mask does not depend on it, so the last raster serves again.
    std::vector<std::uint8_t> red(bytes.size(), 0);
    // This also shows that the copy above did not use up the kept raster, since it can be copied
    // once more.
    EXPECT_EQ(p.raster(c.get(), 0, 0xff0000ff, &second, red.data(), red.size()), n);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    EXPECT_EQ(red, bytes);
    // A buffer too small keeps the raster pending and copies nothing.
    std::vector<std::uint8_t> small(1, 7);
    // The full size is still returned, so a caller can see that one byte was not enough. The 7 is
    // a marker that must survive.
    EXPECT_EQ(p.raster(c.get(), 0, 0x000000ff, &second, small.data(), small.size()), n);
    EXPECT_EQ(small[0], 7);
}

TEST(ParagraphRaster, EmptyFragmentsAndOversizedRunsGiveOneBlankPixel) {
    auto c = contextWith({kDejaVuSans});
    struct Case {
        const char* text;
        double size;
    };
    // Text without ink and text too large to draw end in the same answer, a single zero byte.
    for (Case k : {Case{"   ", 16}, Case{"big", 5000}}) {
        SCOPED_TRACE(k.text);
        Paragraph p({{k.text, "DejaVu Sans", k.size}});
        p.whiteSpace = 2;
        ASSERT_GE(p.layout(c.get()), 1u);
        UiTextParagraphRaster h{};
        // Filled with 9, so that finding 0 afterwards shows the call wrote the byte.
        std::vector<std::uint8_t> byte(1, 9);
        ASSERT_EQ(p.raster(c.get(), 0, 0x000000ff, &h, byte.data(), 1), 1);
        EXPECT_EQ(h.width, 1u);
        EXPECT_EQ(h.height, 1u);
        EXPECT_EQ(byte[0], 0);
        // Blank but final: asking again later would bring nothing new, unlike the blank raster of
        // a face that is still loading.
        EXPECT_EQ(h.final_raster, 1u);
    }
}

// A raster with a colour layer holds the mask plane first and then four bytes per pixel with alpha
// last. A 10 by 10 raster thus has 100 + 400 bytes, and the alpha of pixel k is at 100 + 4k + 3.
TEST(ParagraphRaster, ColourEmojiClearsTheMaskUnderIt) {
    auto c = contextWith({kDejaVuSans, kEmojiFont});
    Paragraph p({{"\xe2\x96\x88\xf0\x9f\x98\x80", "DejaVu Sans, Noto Color Emoji", 32}});
    ASSERT_GE(p.layout(c.get()), 1u);
    // How the text splits into fragments is not assumed: the first one with a colour layer is
    // checked and ends the test.
    for (std::size_t i = 0; i < p.fragments.size(); ++i) {
        auto r = p.collect(c.get(), i, 0x000000ff);
        if (r.header.has_colour_layer == 0)
            continue;
        std::size_t plane = std::size_t(r.header.width) * r.header.height;
        ASSERT_EQ(r.bytes.size(), plane * 5);
        int opaque = 0;
        for (std::size_t k = 0; k < plane; ++k)
            if (r.bytes[plane + k * 4 + 3] == 255) {
                ++opaque;
                EXPECT_EQ(r.bytes[k], 0) << "mask under an opaque emoji pixel";
            }
        // Without this the loop would also pass when no pixel was opaque and nothing had been
        // compared.
        EXPECT_GT(opaque, 100);
        return;
    }
    // Reached when no fragment came back with a colour layer, which skips the test rather than
    // failing it.
    GTEST_SKIP() << "no colour glyph drawn";
}

TEST(ParagraphRaster, TextOfALoadingWebFaceIsHiddenAndNotFinal) {
    auto c = contextWith({kDejaVuSans});
    // Declares one face for the family Game over the whole Unicode range, 0 to 1114111. With
    // display "block", text waits unseen for the face instead of showing the fallback at once.
    std::string snapshot = "[{\"id\":\"a\",\"scope\":-1,\"baseUrl\":\"app://g/\",\"family\":\"Game\",\"sources\":"
                           "[{\"url\":\"a.woff2\",\"tech\":0}],\"weight\":[400,400],\"stretch\":[100,100],"
                           "\"style\":0,\"oblique\":[0,0],\"unicode\":[[0,1114111]],\"display\":\"block\"}]";
    ASSERT_EQ(ui_web_font_update(c.get(), UI_WEB_FONT_SNAPSHOT, snapshot.data(), snapshot.size(), nullptr, 0), 1);
    Paragraph p({{"Waiting", "Game, DejaVu Sans", 20}});
    ASSERT_EQ(p.layout(c.get()), 1u);
    auto r = p.collect(c.get(), 0, 0x000000ff);
    ASSERT_EQ(r.bytes.size(), 1u);
    EXPECT_EQ(r.header.width, 1u);
    EXPECT_EQ(r.bytes[0], 0);
    // The header alone separates this from an empty fragment: the pixel is the same, but a
    // final_raster of 0 says that the result can still change.
    EXPECT_EQ(r.header.final_raster, 0u);
    // Once the face fails, the fallback draws and the raster is final.
    ASSERT_EQ(ui_web_font_update(c.get(), UI_WEB_FONT_FAIL, "a", 1, nullptr, 0), 1);
    ASSERT_EQ(p.layout(c.get()), 1u);
    auto drawn = p.collect(c.get(), 0, 0x000000ff);
    EXPECT_GT(drawn.header.width, 10u);
    EXPECT_EQ(drawn.header.final_raster, 1u);
}

// The fragments' masks placed where the paragraph puts them, on one canvas (source over).
std::vector<int> placeFragments(UiTextContext* c, const Paragraph& p, int width, int height) {
    std::vector<int> canvas(std::size_t(width) * height, 0);
    for (std::size_t i = 0; i < p.fragments.size(); ++i) {
        Collected raster = p.collect(c, i, 0x000000ff);
        // EXPECT rather than ASSERT, because gtest's fatal assertions can be used only in
        // functions that return void.
        EXPECT_FALSE(raster.bytes.empty());
        // The position is rounded once per fragment, so the mask moves by whole pixels and its
        // values are not resampled.
        const auto x0 = long(std::lround(p.fragments[i].x + raster.header.origin_x));
        const auto y0 = long(std::lround(p.fragments[i].y + raster.header.origin_y));
        for (std::uint32_t y = 0; y < raster.header.height; ++y)
            for (std::uint32_t x = 0; x < raster.header.width; ++x) {
                long cx = x0 + long(x), cy = y0 + long(y);
                if (cx < 0 || cy < 0 || cx >= width || cy >= height)
                    continue;
                int& at = canvas[std::size_t(cy) * width + std::size_t(cx)];
                int a = raster.bytes[std::size_t(y) * raster.header.width + x];
                // Source over with rounding. Coverage 128 over 128 gives 128 + (128 * 127 + 127) /
                // 255 = 192, and the sum cannot pass 255.
                at = a + (at * (255 - a) + 127) / 255;
            }
    }
    return canvas;
}

// "fi" of DejaVu Sans is one ligature glyph; a style boundary between its letters splits the
// cluster between two fragments, each of which draws the ligature clipped at the shared edge.
TEST(ParagraphRaster, ALigatureAcrossTwoFragmentsIsDrawnInBothClippedAtTheirEdge) {
    auto c = contextWith({kDejaVuSans});
    Paragraph whole({{"fish", "DejaVu Sans", 40}});
    Paragraph split({{"f", "DejaVu Sans", 40}, {"ish", "DejaVu Sans", 40}});
    Paragraph alone({{"f", "DejaVu Sans", 40}});
    ASSERT_EQ(whole.layout(c.get()), 1u);
    ASSERT_EQ(split.layout(c.get()), 2u);
    ASSERT_EQ(alone.layout(c.get()), 1u);
    const UiTextParagraphFragment& left = split.fragments[0];
    const UiTextParagraphFragment& right = split.fragments[1];
    EXPECT_EQ(left.end, 1u);
    EXPECT_EQ(right.start, 1u);
    // The f of the split paragraph is half the ligature's advance, not the advance of an f alone.
    EXPECT_NE(left.width, alone.fragments[0].width);
    // The two parts meet without a gap or overlap and together take the width of the unsplit word.
    EXPECT_DOUBLE_EQ(left.x + left.width, right.x);
    EXPECT_DOUBLE_EQ(right.x + right.width, whole.fragments[0].width);

    // Masks are cut and placed on whole pixels, so the shared edge is compared after rounding.
    const double edge = std::round(left.x + left.width);
    Collected first = split.collect(c.get(), 0, 0x000000ff), second = split.collect(c.get(), 1, 0x000000ff);
    ASSERT_FALSE(first.bytes.empty());
    ASSERT_FALSE(second.bytes.empty());
    // Gives the inked columns in paragraph coordinates, with the right side exclusive. A fragment
    // at 10 with origin -1 and ink in columns 0 to 4 yields 9 and 14. A blank raster yields 1e9
    // and -1e9, which fails the checks below.
    const auto inkColumns = [](const Collected& r, double fragmentX) {
        double lo = 1e9, hi = -1e9;
        for (std::uint32_t y = 0; y < r.header.height; ++y)
            for (std::uint32_t x = 0; x < r.header.width; ++x)
                if (r.bytes[std::size_t(y) * r.header.width + x] != 0) {
                    lo = std::min(lo, fragmentX + r.header.origin_x + x);
                    hi = std::max(hi, fragmentX + r.header.origin_x + x + 1);
                }
        return std::pair{lo, hi};
    };
    const auto [firstLeft, firstRight] = inkColumns(first, left.x);
    const auto [secondLeft, secondRight] = inkColumns(second, right.x);
    EXPECT_LT(firstLeft, edge);
    EXPECT_LE(firstRight, edge) << "the left fragment's ligature is cut at its right edge";
    EXPECT_GE(secondLeft, edge) << "the right fragment draws the rest of the ligature from the same edge";
    EXPECT_GT(secondRight, edge);
    // Together they draw what the unsplit paragraph draws.
    EXPECT_EQ(placeFragments(c.get(), split, 200, 80), placeFragments(c.get(), whole, 200, 80));
}

// The reference image stacks the paragraphs in bands of paragraphHeight rows, in the order of the
// JSON list, so paragraph k is compared with the rows from k * band on.
TEST(ParagraphRaster, ParagraphsMatchChromium) {
    const auto expected = expectations();
    const auto page = expected["page"];
    Grey chrome = readPng(std::string(UI_RASTER_SOURCE_DIR) + "/tests/expected/" + page["image"].get<std::string>());
    // Also catches an unreadable image, whose width is 0.
    ASSERT_EQ(chrome.width, page["width"].get<int>());
    std::vector<std::string> files;
    for (const auto& f : expected["fonts"])
        files.push_back(f.get<std::string>());
    auto c = contextWith(files);
    int left = page["left"], band = page["paragraphHeight"];
    int index = 0;
    for (const auto& para : expected["paragraphs"]) {
        std::string name = para["name"];
        SCOPED_TRACE(name);
        std::vector<Span> spans;
        for (const auto& s : para["spans"])
            spans.push_back({s["text"].get<std::string>(), s["family"].get<std::string>(), s["size"].get<double>()});
        Paragraph p(spans);
        p.width = para["width"].get<double>();
        std::string align = para["align"];
        p.align = align == "center" ? 1 : align == "end" ? 2 : 0;
        ASSERT_GT(p.layout(c.get()), 0u);
        Grey ours{chrome.width, band, std::vector<std::uint8_t>(std::size_t(chrome.width) * band, 255)};
        for (std::size_t i = 0; i < p.fragments.size(); ++i) {
            if (p.fragments[i].kind != 0)
                continue;
            auto r = p.collect(c.get(), i, 0x000000ff);
            ASSERT_EQ(r.header.has_colour_layer, 0u);
            double ox = left + p.fragments[i].x + r.header.origin_x, oy = p.fragments[i].y + r.header.origin_y;
            for (std::uint32_t y = 0; y < r.header.height; ++y)
                for (std::uint32_t x = 0; x < r.header.width; ++x) {
                    int cx = int(std::lround(ox)) + int(x), cy = int(std::lround(oy)) + int(y);
                    if (cx < 0 || cy < 0 || cx >= ours.width || cy >= band)
                        continue;
                    auto& q = ours.pixels[std::size_t(cy) * ours.width + cx];
                    int a = r.bytes[std::size_t(y) * r.header.width + x];
                    // Black text over white: full coverage takes 255 to 0, and coverage 128 takes
                    // it to 255 - 128 = 127.
                    q = std::uint8_t(q - (q * a + 127) / 255);
                }
        }
        // Chromium positions DOM glyphs at subpixel offsets and hints them its own way: a pixel
        // counts as differing only when no pixel within one pixel of it is within 96 levels, and
        // at most 4% of the inked pixels may differ so.
        int inked = 0, off = 0;
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < ours.width; ++x) {
                int a = ours.at(x, y), b = chrome.at(x, index * band + y);
                // Pixels white in both are left out, or the empty background would dilute the
                // share of differing pixels.
                if (a == 255 && b == 255)
                    continue;
                ++inked;
                bool near = false;
                // Rows outside the band are rejected so that a neighbouring paragraph cannot
                // supply the match; columns outside the image read as white. A value of 200
                // against 90 is 110 apart, but a neighbour of 120 makes it near.
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx)
                        near = std::abs(a - chrome.at(x + dx, index * band + y + dy)) <= 96 &&
                               y + dy >= 0 && y + dy < band;
                off += near ? 0 : 1;
            }
        if (std::getenv("UI_RASTER_COMPARE_VERBOSE"))
            std::printf("%-10s inked %5d off %4d\n", name.c_str(), inked, off);
        // Two blank images would pass the ratio below with 0 of 0, so a minimum of ink is required
        // first.
        EXPECT_GT(inked, 200);
        EXPECT_LE(off, inked * 4 / 100);
        ++index;
    }
}

} // namespace
