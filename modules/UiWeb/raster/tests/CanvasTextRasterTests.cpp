// Canvas text rasters: request checks, the answer cache, placement and glyph pieces, and fill and
// stroke against headless Chromium's canvas (expected/chromium-text-raster.json, from
// record/record-text.mjs).
#include "TextRasterSupport.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"
#include "ui_web/web_fonts/FaceDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <tuple>

using namespace ui_text_raster_test;

namespace {

constexpr size_t kRefused = size_t(-1);

UiCanvasTextRequest request(const std::string& family, double size) {
    // The record points at the family bytes: keep one copy of each for the test's lifetime.
    static std::set<std::string> families;
    UiCanvasTextRequest r{};
    r.style = runStyle(*families.insert(family).first, size);
    r.a = r.d = 1;
    r.line_width = 1;
    r.miter_limit = 10;
    r.clip_x0 = -10000;
    r.clip_y0 = -10000;
    r.clip_x1 = 10000;
    r.clip_y1 = 10000;
    r.text_colour = 0x000000ff;
    r.output_layout = 1;
    return r;
}

struct Answer {
    size_t bytes = kRefused;
    UiCanvasTextRaster record{};
    std::vector<std::uint8_t> packed;
};

Answer draw(UiTextContext* c, const std::string& text, const UiCanvasTextRequest& r) {
    Answer a;
    a.bytes = ui_canvas_text_rasterize(c, text.data(), text.size(), &r, &a.record, nullptr, 0);
    if (a.bytes != kRefused && a.bytes > 0) {
        a.packed.assign(a.bytes, 0);
        EXPECT_EQ(ui_canvas_text_rasterize(c, text.data(), text.size(), &r, &a.record, a.packed.data(), a.bytes),
                  a.bytes);
    }
    return a;
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Coverage of the pieces composited onto a w × h alpha canvas (source over).
std::vector<int> composite(const Answer& a, int w, int h) {
    std::vector<int> alpha(std::size_t(w) * h, 0);
    size_t at = 0;
    for (std::uint32_t i = 0; i < a.record.piece_count; ++i) {
        int x = int(u32(a.packed, at)), y = int(u32(a.packed, at + 4));
        std::uint32_t pw = u32(a.packed, at + 8), ph = u32(a.packed, at + 12), kind = u32(a.packed, at + 16);
        at += 20;
        for (std::uint32_t j = 0; j < ph; ++j)
            for (std::uint32_t k = 0; k < pw; ++k) {
                int cx = x + int(k), cy = y + int(j);
                int m = kind == 0 ? a.packed[at + j * pw + k] : a.packed[at + pw * ph + (j * pw + k) * 4 + 3];
                if (cx >= 0 && cy >= 0 && cx < w && cy < h) {
                    int& q = alpha[std::size_t(cy) * w + cx];
                    q = m + (q * (255 - m) + 127) / 255;
                }
            }
        at += std::size_t(pw) * ph * (kind == 1 ? 5 : 1);
    }
    return alpha;
}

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
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

} // namespace

TEST(CanvasTextRaster, RefusesBadRequests) {
    auto c = contextWith({kDejaVuSans});
    const std::string family = "DejaVu Sans";
    UiCanvasTextRaster out{};
    auto refused = [&](UiCanvasTextRequest r, const std::string& text = "a") {
        return ui_canvas_text_rasterize(c.get(), text.data(), text.size(), &r, &out, nullptr, 0) == kRefused;
    };
    auto base = request(family, 16);
    EXPECT_FALSE(refused(base));
    const double dashes[] = {1, -0.0};
    const double bad[] = {1, -1};
    const double nan[] = {std::nan("")};
    struct Case {
        const char* name;
        void (*change)(UiCanvasTextRequest&);
        bool refused;
    };
    static const double* dashesPtr;
    static const double* badPtr;
    static const double* nanPtr;
    dashesPtr = dashes;
    badPtr = bad;
    nanPtr = nan;
    const Case cases[] = {
        {"size 65536", [](UiCanvasTextRequest& r) { r.style.font_size = 65536; r.style.optical_size = 65536; }, false},
        {"size 65536.5", [](UiCanvasTextRequest& r) { r.style.font_size = 65536.5; }, true},
        {"kerning 3", [](UiCanvasTextRequest& r) { r.font_kerning = 3; }, true},
        {"mode 2 (measure)", [](UiCanvasTextRequest& r) { r.mode = 2; }, false},
        {"mode 3", [](UiCanvasTextRequest& r) { r.mode = 3; }, true},
        {"align 3", [](UiCanvasTextRequest& r) { r.text_align = 3; }, true},
        {"baseline 5 (ideographic)", [](UiCanvasTextRequest& r) { r.text_baseline = 5; }, false},
        {"baseline 6", [](UiCanvasTextRequest& r) { r.text_baseline = 6; }, true},
        {"direction 3", [](UiCanvasTextRequest& r) { r.direction = 3; }, true},
        {"word spacing NaN", [](UiCanvasTextRequest& r) { r.word_spacing = std::nan(""); }, true},
        {"join 3", [](UiCanvasTextRequest& r) { r.line_join = 3; }, true},
        {"cap 3", [](UiCanvasTextRequest& r) { r.line_cap = 3; }, true},
        {"layout 2", [](UiCanvasTextRequest& r) { r.output_layout = 2; }, true},
        {"max width 0", [](UiCanvasTextRequest& r) { r.max_width = 0; }, false},
        {"max width -0.5", [](UiCanvasTextRequest& r) { r.max_width = -0.5; }, true},
        {"line width 0", [](UiCanvasTextRequest& r) { r.line_width = 0; }, true},
        {"null dashes", [](UiCanvasTextRequest& r) { r.dash_count = 2; }, true},
        {"dash -0", [](UiCanvasTextRequest& r) { r.dashes = dashesPtr; r.dash_count = 2; }, false},
        {"dash -1", [](UiCanvasTextRequest& r) { r.dashes = badPtr; r.dash_count = 2; }, true},
        {"dash NaN", [](UiCanvasTextRequest& r) { r.dashes = nanPtr; r.dash_count = 1; }, true},
        {"transform NaN", [](UiCanvasTextRequest& r) { r.e = std::nan(""); }, true},
        {"dash offset inf", [](UiCanvasTextRequest& r) { r.dash_offset = INFINITY; }, true},
    };
    for (const Case& k : cases) {
        auto r = base;
        k.change(r);
        EXPECT_EQ(refused(r), k.refused) << k.name;
    }
    EXPECT_TRUE(refused(base, "\xff"));
    EXPECT_EQ(ui_canvas_text_rasterize(c.get(), nullptr, 0, &base, &out, nullptr, 0), 0u);
    EXPECT_EQ(ui_canvas_text_rasterize(nullptr, "a", 1, &base, &out, nullptr, 0), kRefused);
    EXPECT_EQ(ui_canvas_text_rasterize(c.get(), "a", 1, &base, nullptr, nullptr, 0), kRefused);
}

TEST(CanvasTextRaster, NothingToDrawGivesMetricsOnly) {
    auto c = contextWith({kDejaVuSans});
    auto r = request("DejaVu Sans", 16);
    for (const char* text : {"", " \t ", "x"}) {
        auto k = r;
        if (std::string(text) == "x")
            k.a = k.d = 0; // singular transform
        Answer a = draw(c.get(), text, k);
        ASSERT_EQ(a.bytes, 0u) << text;
        EXPECT_EQ(a.record.piece_count, 0u);
        EXPECT_EQ(a.record.raster_width, 0u);
    }
    Answer words = draw(c.get(), "x", r);
    EXPECT_GT(words.record.width, 0);
    EXPECT_GT(words.record.em_ascent, 0);
}

// Text that only joiners and other default-ignorable code points make up needs no glyph run;
// visible text for which the fonts made none fails.
TEST(CanvasTextRaster, VisibleTextWithoutAGlyphRunFails) {
    auto none = contextWith({});
    auto dejaVu = contextWith({kDejaVuSans});
    auto r = request("DejaVu Sans", 16);
    struct Case {
        const char* text;
        bool drawnWithoutFonts;
    } cases[] = {{"\u200B", true},        {"\u200D\u2060\u00AD", true}, {"\uFE0F \u200C", true},
                 {" \u200B ", true},      {"x", false},                 {"\u200Bx", false},
                 {"\u00A0\u200B", true}, {"\u3000", true},            {"\u0301", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Answer bare = draw(none.get(), c.text, r);
        if (c.drawnWithoutFonts) {
            ASSERT_EQ(bare.bytes, 0u);
            EXPECT_EQ(bare.record.piece_count, 0u);
            EXPECT_EQ(bare.record.raster_width, 0u);
        } else {
            EXPECT_EQ(bare.bytes, kRefused);
        }
        // With a face every case is answered.
        EXPECT_NE(draw(dejaVu.get(), c.text, r).bytes, kRefused);
    }
}

TEST(CanvasTextRaster, SecondIdenticalCallRasterisesNothing) {
    auto c = contextWith({kDejaVuSans});
    auto r = request("DejaVu Sans", 20);
    r.x = 10;
    r.y = 30;
    Answer first = draw(c.get(), "Hello", r);
    ASSERT_GT(first.bytes, 0u);
    std::uint64_t drawn = ui_text_raster_render_count(c.get());
    Answer again = draw(c.get(), "Hello", r);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    EXPECT_EQ(again.packed, first.packed);
    // Only the colour changed, to one as dark: a new answer from the same glyph coverage, nothing
    // drawn again. A light colour corrects its masks another way, so its glyphs are drawn anew.
    r.text_colour = 0x0000ffff;
    EXPECT_EQ(draw(c.get(), "Hello", r).packed, first.packed);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    auto light = r;
    light.text_colour = 0xffffffff;
    EXPECT_NE(draw(c.get(), "Hello", light).packed, first.packed);
    EXPECT_GT(ui_text_raster_render_count(c.get()), drawn);
    drawn = ui_text_raster_render_count(c.get());
    // Other text of the same glyphs draws none either; a new glyph draws one.
    draw(c.get(), "Hell", r);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    draw(c.get(), "Help", r);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn + 1);
    // A destination one byte short: the record is filled, nothing written.
    std::vector<std::uint8_t> shorter(first.bytes - 1, 7);
    UiCanvasTextRaster out{};
    EXPECT_EQ(ui_canvas_text_rasterize(c.get(), "Hello", 5, &r, &out, shorter.data(), shorter.size()), first.bytes);
    EXPECT_EQ(shorter[0], 7);
    EXPECT_EQ(out.piece_count, first.record.piece_count);
    ui_canvas_text_clear_caches(c.get());
    drawn = ui_text_raster_render_count(c.get());
    draw(c.get(), "Hello", r);
    EXPECT_GT(ui_text_raster_render_count(c.get()), drawn);
}

// The same text moved by whole device pixels (here under a scale, both layouts) is the cached
// raster moved: nothing is drawn again, and the pieces are a fresh context's within a level.
TEST(CanvasTextRaster, WholePixelMovesReuseTheRaster) {
    for (std::uint32_t layout : {0u, 1u}) {
        auto c = contextWith({kDejaVuSans});
        auto r = request("DejaVu Sans", 20);
        r.output_layout = layout;
        r.a = r.d = 1.5;
        r.x = 10.25;
        r.y = 30;
        Answer first = draw(c.get(), "Moving", r);
        ASSERT_GT(first.record.piece_count, 0u);
        const std::uint64_t drawn = ui_text_raster_render_count(c.get());
        r.x += 18; // 27 device pixels
        r.y -= 4;  // -6
        Answer moved = draw(c.get(), "Moving", r);
        EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
        EXPECT_EQ(moved.record.left, first.record.left + 27);
        EXPECT_EQ(moved.record.top, first.record.top - 6);
        auto fresh = contextWith({kDejaVuSans});
        Answer expected = draw(fresh.get(), "Moving", r);
        ASSERT_EQ(moved.bytes, expected.bytes);
        EXPECT_EQ(moved.record.left, expected.record.left);
        EXPECT_EQ(moved.record.top, expected.record.top);
        int worst = 0;
        for (std::size_t i = 0; i < moved.packed.size(); ++i)
            worst = std::max(worst, std::abs(int(moved.packed[i]) - int(expected.packed[i])));
        EXPECT_LE(worst, 1);
        // A move by a fraction of a pixel is another raster.
        r.x += 0.5;
        draw(c.get(), "Moving", r);
        EXPECT_GT(ui_text_raster_render_count(c.get()), drawn);
    }
}

// Changing text of glyphs drawn before, spaces among them, loads no outline again.
TEST(CanvasTextRaster, ChangedTextOfKnownGlyphsDrawsNothingAgain) {
    auto c = contextWith({kDejaVuSans});
    auto r = request("DejaVu Sans", 20);
    r.x = 10;
    r.y = 30;
    draw(c.get(), "lives 3 lives 3", r);
    const std::uint64_t drawn = ui_text_raster_render_count(c.get());
    Answer changed = draw(c.get(), "lives 3", r);
    ASSERT_GT(changed.record.piece_count, 0u);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
}

// A game's frame of a few hundred changing labels, drawn again the next frames: later rounds
// draw no glyph again and answer as the first did, for fills, strokes and measures in both
// layouts; after the caches are emptied the same requests give the same bytes afresh.
TEST(CanvasTextRaster, HundredsOfLabelsDrawnAgainAnswerAsAtFirst) {
    auto c = contextWith({kDejaVuSans});
    auto same = [](const UiCanvasTextRaster& a, const UiCanvasTextRaster& b) {
        return a.width == b.width && a.ascent == b.ascent && a.descent == b.descent && a.line_height == b.line_height &&
               a.em_ascent == b.em_ascent && a.em_descent == b.em_descent && a.left == b.left && a.top == b.top &&
               a.raster_width == b.raster_width && a.raster_height == b.raster_height &&
               a.has_colour == b.has_colour && a.piece_count == b.piece_count && a.clipped == b.clipped &&
               a.ink_left == b.ink_left && a.ink_top == b.ink_top && a.ink_right == b.ink_right &&
               a.ink_bottom == b.ink_bottom;
    };
    struct Kind {
        std::uint32_t mode, layout;
    };
    for (const Kind kind : {Kind{0, 0}, Kind{0, 1}, Kind{1, 1}, Kind{2, 1}}) {
        std::vector<std::string> texts;
        std::vector<UiCanvasTextRequest> requests;
        for (int i = 0; i < 300; ++i) {
            texts.push_back("Score: " + std::to_string(100000 + i * 37) + " lives 3");
            auto r = request("DejaVu Sans", 20);
            r.mode = kind.mode;
            r.output_layout = kind.layout;
            r.x = double((i * 13) % 1700) + 0.25 * (i % 4);
            r.y = 30 + (i * 7) % 1000;
            requests.push_back(r);
        }
        std::vector<Answer> first;
        for (std::size_t i = 0; i < texts.size(); ++i)
            first.push_back(draw(c.get(), texts[i], requests[i]));
        const std::uint64_t drawn = ui_text_raster_render_count(c.get());
        // The second round keeps what it makes again; the third draws from what was kept.
        for (int round = 0; round < 2; ++round)
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const Answer again = draw(c.get(), texts[i], requests[i]);
                ASSERT_EQ(again.bytes, first[i].bytes) << texts[i];
                EXPECT_TRUE(same(again.record, first[i].record)) << texts[i];
                EXPECT_TRUE(again.packed == first[i].packed) << texts[i];
            }
        EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn) << "mode " << kind.mode;
        ui_canvas_text_clear_caches(c.get());
        for (std::size_t i = 0; i < texts.size(); i += 7) {
            const Answer fresh = draw(c.get(), texts[i], requests[i]);
            EXPECT_TRUE(same(fresh.record, first[i].record)) << texts[i];
            EXPECT_TRUE(fresh.packed == first[i].packed) << texts[i];
        }
    }
}

// One context drawing a mixed sequence (families, sizes, transforms, fill and stroke, both output
// layouts, changing text) gives what a fresh context gives for each request alone: nothing it
// keeps between calls (faces, layouts, glyphs, answers) leaks into a later call.
TEST(CanvasTextRaster, AWarmContextDrawsWhatAFreshOneDraws) {
    const std::vector<std::string> fonts{kDejaVuSans, kDejaVuSerif, kLiberationSans};
    struct Step {
        const char* family;
        double size;
        double a, b, c, d;
        std::uint32_t mode;
        std::uint32_t layout;
        const char* text;
    };
    const std::vector<Step> steps{
        {"DejaVu Sans", 20, 1, 0, 0, 1, 0, 0, "Score: 100037 lives 3"},
        {"DejaVu Sans", 20, 1, 0, 0, 1, 0, 0, "Score: 100074 lives 3"},
        {"DejaVu Serif", 20, 1, 0, 0, 1, 0, 0, "Score: 100074 lives 3"},
        {"Liberation Sans", 24, 1, 0, 0, 1, 0, 1, "Score: 100111 lives 2"},
        {"DejaVu Sans", 20, 2, 0, 0, 2, 0, 0, "Score: 100111 lives 2"},
        {"DejaVu Sans", 20, 0.8, 0.6, -0.6, 0.8, 0, 0, "Rotated 42"},
        {"DejaVu Serif", 31, 1, 0, 0.3, 1, 0, 1, "Skewed"},
        {"DejaVu Sans", 20, 1, 0, 0, 1, 1, 0, "Stroked 7"},
        {"Liberation Sans", 12, 1, 0, 0, 1, 0, 0, "small 0123456789"},
        {"DejaVu Sans", 20, 1, 0, 0, 1, 0, 0, "Score: 100037 lives 3"},
    };
    auto warm = contextWith(fonts);
    for (std::size_t round = 0; round < 2; ++round) {
        for (const Step& step : steps) {
            auto r = request(step.family, step.size);
            r.a = step.a;
            r.b = step.b;
            r.c = step.c;
            r.d = step.d;
            r.x = 40.25;
            r.y = 60;
            r.mode = step.mode;
            r.line_width = 2;
            r.output_layout = step.layout;
            const Answer got = draw(warm.get(), step.text, r);
            auto fresh = contextWith(fonts);
            const Answer want = draw(fresh.get(), step.text, r);
            ASSERT_NE(want.bytes, kRefused) << step.text;
            EXPECT_EQ(got.bytes, want.bytes) << step.family << " " << step.text << " round " << round;
            EXPECT_EQ(got.record.left, want.record.left) << step.text;
            EXPECT_EQ(got.record.top, want.record.top) << step.text;
            EXPECT_TRUE(got.packed == want.packed) << step.family << " " << step.text << " round " << round;
        }
    }
    // A font registered later changes what a family resolves to: the warm context follows.
    auto r = request("DejaVu Sans", 20);
    r.y = 30;
    auto late = contextWith({kDejaVuSerif});
    const Answer before = draw(late.get(), "Fallback", r);
    ui_text_register_font_file(late.get(), kDejaVuSans, std::strlen(kDejaVuSans));
    const Answer after = draw(late.get(), "Fallback", r);
    auto both = contextWith({kDejaVuSerif, kDejaVuSans});
    const Answer want = draw(both.get(), "Fallback", r);
    EXPECT_TRUE(after.packed == want.packed);
    EXPECT_FALSE(before.packed == want.packed) << "the family had no face of its own before";
}

// Glyphs kept from earlier texts land at other whole pixels of later ones (the same letter further
// along a line, a digit of a changing score): over transforms, placements, fills, strokes and
// measures in both layouts, some cut by a clip, a warm context's answers equal fresh contexts'
// byte for byte.
TEST(CanvasTextRaster, GlyphsKeptFromOtherPlacesDrawAsFreshOnes) {
    const std::vector<std::string> fonts{kDejaVuSans, kDejaVuSerif, kLiberationSans};
    auto warm = contextWith(fonts);
    struct Linear {
        double a, b, c, d;
    };
    const std::vector<Linear> transforms{{1, 0, 0, 1},      {2, 0, 0, 2},   {0.8, 0.6, -0.6, 0.8},
                                         {1, 0, 0.3, 1},    {0.7, 0, 0, 1.3}, {1.5, 0, 0, 1.5}};
    double dashes[2] = {3, 1.5};
    int n = 0, compared = 0;
    for (const Linear& t : transforms)
        for (double x : {40.25, 13.6, 1000.3})
            for (double y : {60.0, 60.4})
                for (std::uint32_t mode : {0u, 1u, 2u})
                    for (std::uint32_t layout : {0u, 1u})
                        for (const char* text :
                             {"Score: 100037 lives 3", "Hello, World!", "Wj fi ffl 0123456789", "a  b\tc"}) {
                            if ((n++ % 3) != 0 && mode == 1)
                                continue;
                            auto r = request("DejaVu Sans", 9);
                            r.a = t.a;
                            r.b = t.b;
                            r.c = t.c;
                            r.d = t.d;
                            r.x = x;
                            r.y = y;
                            r.mode = mode;
                            r.output_layout = layout;
                            r.line_width = n % 2 ? 1 : 2.5;
                            r.line_join = n % 3;
                            r.line_cap = (n / 3) % 3;
                            if (mode == 1 && n % 5 == 0) {
                                r.dashes = dashes;
                                r.dash_count = 2;
                                r.dash_offset = 0.5;
                            }
                            r.text_colour = n % 4 == 0 ? 0x336699ffu : n % 4 == 1 ? 0xffffff80u : 0x000000ffu;
                            if (n % 7 == 0)
                                r.clip_x0 = x * t.a + 10;
                            const Answer got = draw(warm.get(), text, r);
                            if (n % 10 != 3)
                                continue;
                            auto fresh = contextWith(fonts);
                            const Answer want = draw(fresh.get(), text, r);
                            ASSERT_NE(want.bytes, kRefused) << text;
                            EXPECT_TRUE(got.packed == want.packed && got.bytes == want.bytes)
                                << text << " at " << x << ", " << y << " transform " << t.a << " " << t.b << " "
                                << t.c << " " << t.d << " mode " << mode << " layout " << layout;
                            EXPECT_EQ(std::memcmp(&got.record, &want.record, sizeof got.record), 0) << text;
                            ++compared;
                        }
    EXPECT_GT(compared, 50);
}

// Flattened and stroked outlines are kept apart from where a glyph lands: a warm context fills or
// strokes a label, then the same label changed in one input its outline depends on (or in none), at
// a seeded placement whose phases the glyph cache has not met; every answer is a fresh context's,
// byte for byte.
TEST(CanvasTextRaster, OutlinesKeptFromOtherPlacesDrawAsFreshOnes) {
    const std::vector<std::string> fonts{kDejaVuSans, kDejaVuSerif, kLiberationSans, kNotoSans};
    const std::vector<const char*> families{"DejaVu Sans", "DejaVu Serif", "Liberation Sans", "Noto Sans"};
    const std::vector<const char*> texts{"Score: 100037 lives 3", "Очки: 4521 – Boss", "Wj fi ffl (0)",
                                         "a\u0301e\u0308 \u00c5 x", "MW// VAV"};
    auto warm = contextWith(fonts);
    std::uint64_t seed = 0x2545f4914f6cdd1dull;
    const auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const auto unit = [&] { return double(next() % 1000003) / 1000003.0; };
    const auto place = [&](UiCanvasTextRequest& r) {
        r.x = 20 + 300 * unit();
        r.y = 40 + 200 * unit();
    };
    double dashes[2] = {2.5, 1};
    int compared = 0, differ = 0;
    for (int round = 0; round < 96; ++round) {
        auto base = request(families[next() % families.size()], 9 + double(next() % 30));
        base.mode = next() % 3 == 0 ? 0 : 1;
        base.output_layout = std::uint32_t(next() % 2);
        base.line_width = std::array<double, 5>{0.5, 1, 1.75, 3, 6}[next() % 5];
        base.line_join = std::uint32_t(next() % 3);
        base.line_cap = std::uint32_t(next() % 3);
        base.miter_limit = std::array<double, 3>{10, 1.5, 4}[next() % 3];
        base.text_align = std::uint32_t(next() % 3);
        base.text_baseline = std::uint32_t(next() % 6);
        base.text_colour = next() % 2 ? 0x000000ffu : 0x33669980u;
        if (next() % 4 == 0)
            base.style.font_weight = 700;
        if (next() % 5 == 0)
            base.style.font_style = 1;
        if (next() % 2 == 0) {
            const double angle = 6.283185307179586 * unit(), scale = 0.6 + 1.6 * unit();
            base.a = scale * std::cos(angle);
            base.b = scale * std::sin(angle);
            base.c = -scale * std::sin(angle);
            base.d = scale * std::cos(angle);
        } else if (next() % 2 == 0) {
            base.a = base.d = 0.5 + 2 * unit();
        }
        const std::string text = texts[next() % texts.size()];
        place(base);
        ASSERT_NE(draw(warm.get(), text, base).bytes, kRefused) << round;
        auto r = base;
        switch (next() % 11) {
        case 0:
            r.line_width *= 1.5;
            break;
        case 1:
            r.line_join = (r.line_join + 1) % 3;
            break;
        case 2:
            r.line_cap = (r.line_cap + 1) % 3;
            break;
        case 3:
            r.miter_limit = r.miter_limit == 10 ? 1.2 : 10;
            break;
        case 4:
            r.style.font_size += 1;
            break;
        case 5:
            r.a *= 1.25;
            r.d *= 1.25;
            break;
        case 6:
            r.c += 0.3;
            break;
        case 7:
            r.style.font_weight = r.style.font_weight == 700 ? 400 : 700;
            break;
        case 8:
            r.mode = 1 - r.mode;
            break;
        case 9:
            r.dashes = dashes;
            r.dash_count = 2;
            break;
        default:
            break; // the same outlines elsewhere
        }
        place(r);
        const Answer got = draw(warm.get(), text, r);
        auto fresh = contextWith(fonts);
        const Answer want = draw(fresh.get(), text, r);
        ASSERT_NE(want.bytes, kRefused) << text;
        const bool same = got.bytes == want.bytes && got.packed == want.packed &&
                          std::memcmp(&got.record, &want.record, sizeof got.record) == 0;
        EXPECT_TRUE(same) << "round " << round << ": " << text << " at " << r.x << ", " << r.y
                          << " transform " << r.a << " " << r.b << " " << r.c << " " << r.d << " width "
                          << r.line_width << " join " << r.line_join << " cap " << r.line_cap << " miter "
                          << r.miter_limit << " mode " << r.mode;
        differ += !same;
        ++compared;
    }
    EXPECT_EQ(compared, 96);
    EXPECT_EQ(differ, 0);
}

// Measured ink boxes are kept by glyph: one context measures the same text at sizes, in faces, with
// synthetic emboldening and slants that each differ from the step before in one way, and every ink
// box and metric is a fresh context's. Long runs (their glyphs looked up once per run) are among them.
TEST(CanvasTextRaster, InkKeptFromOtherMeasuresMeasuresAsFresh) {
    const std::vector<std::string> fonts{kDejaVuSans, kDejaVuSerif};
    struct Step {
        const char* family;
        double size;
        double weight;
        std::uint32_t style; // 0 normal, 1 italic, 2 oblique
        double oblique;
    };
    const std::vector<Step> steps{
        {"DejaVu Sans", 20, 400, 0, 0},  {"DejaVu Sans", 31, 400, 0, 0},  {"DejaVu Sans", 31.5, 400, 0, 0},
        {"DejaVu Serif", 31.5, 400, 0, 0}, {"DejaVu Serif", 31.5, 700, 0, 0}, {"DejaVu Serif", 31.5, 700, 1, 0},
        {"DejaVu Serif", 31.5, 700, 2, 30}, {"DejaVu Serif", 31.5, 700, 2, -20}, {"DejaVu Serif", 31.5, 400, 2, -20},
        {"DejaVu Sans", 20, 400, 0, 0},
    };
    const std::string longText(40, 'W');
    auto warm = contextWith(fonts);
    for (const char* text : {"Score: 1000037 lives 3", "Wj fi ffl 0123456789", longText.c_str()})
        for (const Step& step : steps) {
            auto r = request(step.family, step.size);
            r.style.font_weight = step.weight;
            r.style.font_style = step.style;
            r.style.oblique_angle = step.oblique;
            r.x = 40.25;
            r.y = 60;
            r.mode = 2;
            const Answer got = draw(warm.get(), text, r);
            auto fresh = contextWith(fonts);
            const Answer want = draw(fresh.get(), text, r);
            ASSERT_NE(want.bytes, kRefused) << text;
            EXPECT_LT(want.record.ink_left, want.record.ink_right) << text;
            EXPECT_EQ(std::memcmp(&got.record, &want.record, sizeof got.record), 0)
                << text << " in " << step.family << " " << step.size << "px weight " << step.weight << " style "
                << step.style << " " << step.oblique << ": ink " << got.record.ink_left << " "
                << got.record.ink_top << " " << got.record.ink_right << " " << got.record.ink_bottom
                << " against " << want.record.ink_left << " " << want.record.ink_top << " "
                << want.record.ink_right << " " << want.record.ink_bottom;
        }
}

// The glyph cache fills up and is emptied in the middle of a call whose later glyphs it had kept
// (a new label's letters, then digits drawn before at those places): every call answers as a
// context with empty caches does, filled and stroked.
TEST(CanvasTextRaster, GlyphsKeptWhileTheCacheEmptiesMidCallDrawAsFreshOnes) {
    const std::vector<std::string> fonts{kDejaVuSans};
    auto warm = contextWith(fonts);
    auto cold = contextWith(fonts);
    const std::string digits = "0123456789";
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Each size adds 62 entries: the cache's 16,384 are passed more than twice.
    for (int k = 0; k < 600; ++k) {
        auto r = request("DejaVu Sans", 12 + k * 0.03125);
        r.mode = k % 4 == 3 ? 1 : 0;
        r.line_width = 1.5;
        r.x = 700.25;
        r.y = 60;
        const Answer first = draw(warm.get(), digits, r);
        ASSERT_NE(first.bytes, kRefused);
        auto m = request("DejaVu Sans", r.style.font_size);
        m.mode = 2;
        const Answer measured = draw(warm.get(), letters, m);
        // The digits land where they were drawn; the letters before them are new.
        r.x = 700.25 - measured.record.width;
        const Answer got = draw(warm.get(), letters + digits, r);
        ui_canvas_text_clear_caches(cold.get());
        const Answer want = draw(cold.get(), letters + digits, r);
        ASSERT_NE(want.bytes, kRefused);
        EXPECT_TRUE(got.packed == want.packed) << "size " << r.style.font_size << " mode " << r.mode;
    }
}

// Labels of mixed scripts share their clusters' fallback decisions across calls, kept up to a
// bound: over 1,600 distinct clusters (Latin, Greek, Cyrillic, arrows, mathematical and box
// symbols, and symbols of emoji presentation), in two passes, so the kept decisions are emptied
// and made again, and then under a stack without the first's fallback family, sampled labels
// measure and draw as in a fresh context.
TEST(CanvasTextRaster, FallbackDecisionsKeptPastTheirBoundAnswerAsFresh) {
    const std::vector<std::string> fonts{kNotoSans, kDejaVuSans, kEmojiFont};
    // The second pass's stack lacks the first's fallback: the kept decisions are the first's.
    const std::string families[] = {"Noto Sans, DejaVu Sans", "Noto Sans"};
    std::vector<char32_t> points;
    for (auto [from, to] : std::vector<std::pair<char32_t, char32_t>>{{0x0100, 0x024F},
                                                                      {0x0370, 0x03FF},
                                                                      {0x0400, 0x04FF},
                                                                      {0x2190, 0x21FF},
                                                                      {0x2200, 0x22FF},
                                                                      {0x2500, 0x25FF},
                                                                      {0x2600, 0x26FF}})
        for (char32_t c = from; c <= to; ++c)
            points.push_back(c);
    ASSERT_GT(points.size(), std::size_t(1600));
    auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
        }
        out += char(0x80 | (c & 0x3F));
        return out;
    };
    std::vector<std::string> labels;
    for (std::size_t at = 0; at + 4 <= points.size(); at += 4)
        labels.push_back(utf8(points[at]) + utf8(points[at + 1]) + " " + std::to_string(1000 + at) + " " +
                         utf8(points[at + 2]) + utf8(points[at + 3]));
    auto warm = contextWith(fonts);
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < labels.size(); ++i) {
            for (std::uint32_t mode : {2u, 0u}) {
                auto r = request(families[pass], 18);
                r.x = 30.25;
                r.y = 40;
                r.mode = mode;
                const Answer got = draw(warm.get(), labels[i], r);
                if (i % 23 != 0)
                    continue;
                auto fresh = contextWith(fonts);
                const Answer want = draw(fresh.get(), labels[i], r);
                ASSERT_NE(want.bytes, kRefused) << labels[i];
                EXPECT_EQ(std::memcmp(&got.record, &want.record, sizeof got.record), 0)
                    << labels[i] << " mode " << mode << " pass " << pass;
                EXPECT_TRUE(got.packed == want.packed) << labels[i] << " mode " << mode << " pass " << pass;
            }
        }
}

// What decides a cluster's fallback changing between labels: a font registered, an @font-face
// declared and loaded, the canvas font's family list and the direction. Labels drawn, outlined
// and measured before the change (their decisions kept) and after it answer as in a context set up
// after the change; each change moves some label's answer, so a kept decision would show.
TEST(CanvasTextRaster, KeptFallbackDecisionsFollowWhatDecidesThem) {
    struct Setup {
        std::vector<std::string> fonts;
        bool webFace = false; // "Game", DejaVu Sans's bytes, declared and loaded
        std::string family;
        std::uint32_t direction = 0;
    };
    struct Row {
        const char* name;
        Setup before, after;
    };
    const std::string noto = kNotoSans, dejaVu = kDejaVuSans, emoji = kEmojiFont;
    const Row rows[] = {
        {"a font registered", {{noto}, false, "Noto Sans"}, {{noto, emoji}, false, "Noto Sans"}},
        {"an @font-face loaded", {{noto}, false, "Game, Noto Sans"}, {{noto}, true, "Game, Noto Sans"}},
        {"the family list changed",
         {{noto, dejaVu}, false, "Noto Sans, DejaVu Sans"},
         {{noto, dejaVu}, false, "Noto Sans"}},
        {"the direction changed",
         {{noto, dejaVu}, false, "DejaVu Sans, Noto Sans", 1},
         {{noto, dejaVu}, false, "DejaVu Sans, Noto Sans", 2}},
    };
    std::vector<std::string> labels{"HP \u2318 12 \u2500\u2502", "\u0416\u0438\u0437\u043d\u044c \u2318 7",
                                    "\u05e9\u05dc\u05d5\u05dd \u2318 \u05e2\u05d5\u05dc\u05dd 3",
                                    "\u2192 \u25b2 Lv 9", "\u2b50 5 \U0001f48e 12"};
    // A cluster too long to be kept: decided for its call alone.
    std::string marks = "\u0416";
    for (int i = 0; i < 40; ++i)
        marks += "\u0301";
    labels.push_back("Lv " + marks + " \u2318 4");
    auto loadWebFace = [&](UiTextContext* c) {
        std::ifstream in(dejaVu, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        const std::string declared =
            "[{\"id\":\"w\",\"scope\":-1,\"baseUrl\":\"\",\"family\":\"Game\",\"sources\":[],"
            "\"weight\":[400,400],\"stretch\":[100,100],\"style\":0,\"oblique\":[0,0],"
            "\"unicode\":[[0,1114111]],\"display\":\"swap\"}]";
        ASSERT_TRUE(c->fonts->reconcileWebFaces(*ui_web::web_fonts::readFaceSnapshot(declared)));
        ASSERT_TRUE(c->fonts->prepareWebFace("w", bytes));
        ASSERT_TRUE(c->fonts->commitWebFace("w"));
    };
    auto make = [&](const Setup& s) {
        auto c = contextWith(s.fonts);
        if (s.webFace)
            loadWebFace(c.get());
        else
            c->fonts->reconcileWebFaces(*ui_web::web_fonts::readFaceSnapshot(
                s.family.rfind("Game", 0) == 0
                    ? "[{\"id\":\"w\",\"scope\":-1,\"baseUrl\":\"\",\"family\":\"Game\",\"sources\":[],"
                      "\"weight\":[400,400],\"stretch\":[100,100],\"style\":0,\"oblique\":[0,0],"
                      "\"unicode\":[[0,1114111]],\"display\":\"swap\"}]"
                    : "[]"));
        return c;
    };
    auto requestOf = [](const Setup& s, std::uint32_t mode) {
        auto r = request(s.family, 18);
        r.x = 20.5;
        r.y = 30;
        r.mode = mode;
        r.direction = s.direction;
        return r;
    };
    auto same = [](const Answer& a, const Answer& b) {
        return a.bytes == b.bytes && std::memcmp(&a.record, &b.record, sizeof a.record) == 0 &&
               a.packed == b.packed;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto warm = make(row.before);
        std::vector<Answer> first;
        for (const auto& label : labels)
            for (std::uint32_t mode : {0u, 1u, 2u})
                first.push_back(draw(warm.get(), label, requestOf(row.before, mode)));
        for (const auto& f : row.after.fonts)
            if (std::find(row.before.fonts.begin(), row.before.fonts.end(), f) == row.before.fonts.end())
                ui_text_register_font_file(warm.get(), f.data(), f.size());
        if (row.after.webFace && !row.before.webFace)
            loadWebFace(warm.get());
        auto fresh = make(row.after);
        bool moved = false;
        std::size_t at = 0;
        for (const auto& label : labels)
            for (std::uint32_t mode : {0u, 1u, 2u}) {
                const Answer got = draw(warm.get(), label, requestOf(row.after, mode));
                const Answer want = draw(fresh.get(), label, requestOf(row.after, mode));
                ASSERT_NE(want.bytes, kRefused) << label;
                EXPECT_TRUE(same(got, want)) << label << " mode " << mode;
                moved |= !same(first[at++], want);
            }
        EXPECT_TRUE(moved) << "the change moves no answer";
    }
}

// Dashes that leave a piece of no length in the stroker's 1/64 units (here on the glyphs' own
// vertices) once read outside FreeType's stroker and crashed: every case draws.
TEST(CanvasTextRaster, DashedStrokesWithPiecesOfNoLengthDraw) {
    auto c = contextWith({kDejaVuSans});
    double dashes[2] = {3, 1.5};
    for (double scale : {1.0, 2.0})
        for (std::uint32_t cap : {0u, 1u, 2u})
            for (double width : {1.0, 2.5}) {
                auto r = request("DejaVu Sans", 20);
                r.a = r.d = scale;
                r.x = 40.25;
                r.y = 60;
                r.mode = 1;
                r.line_cap = cap;
                r.line_width = width;
                r.dashes = dashes;
                r.dash_count = 2;
                r.dash_offset = 0.5;
                const Answer a = draw(c.get(), "Wj fi ffl 0123456789", r);
                ASSERT_NE(a.bytes, kRefused) << scale << " " << cap << " " << width;
                EXPECT_GT(a.record.piece_count, 10u) << scale << " " << cap << " " << width;
            }
}

TEST(CanvasTextRaster, PlacementAlignmentClipAndCondensing) {
    auto c = contextWith({kDejaVuSans});
    auto r = request("DejaVu Sans", 40);
    r.x = 100;
    r.y = 60;
    Answer left = draw(c.get(), "Hi", r);
    ASSERT_GT(left.record.piece_count, 0u);
    // The H starts near x and sits on the baseline.
    EXPECT_NEAR(left.record.left, 100 + 4, 4);
    EXPECT_NEAR(left.record.top + double(left.record.raster_height), 60, 1);
    r.text_align = 1;
    Answer centre = draw(c.get(), "Hi", r);
    EXPECT_NEAR(centre.record.left, left.record.left - left.record.width / 2, 1);
    r.text_align = 0;
    r.text_baseline = 1;
    Answer top = draw(c.get(), "Hi", r);
    EXPECT_NEAR(top.record.top, left.record.top + left.record.em_ascent, 1);
    r.text_baseline = 0;
    r.max_width = left.record.width / 2;
    Answer condensed = draw(c.get(), "Hi", r);
    EXPECT_EQ(condensed.record.width, left.record.width);
    EXPECT_NEAR(condensed.record.raster_width, left.record.raster_width / 2.0, 3);
    r.max_width = 0;
    r.clip_x1 = 110;
    Answer cut = draw(c.get(), "Hi", r);
    EXPECT_EQ(cut.record.clipped, 1u);
    EXPECT_LE(cut.record.left + int(cut.record.raster_width), 110);
    r.clip_x0 = 500;
    r.clip_x1 = 600;
    Answer outside = draw(c.get(), "Hi", r);
    EXPECT_EQ(outside.record.piece_count, 0u);
    EXPECT_EQ(outside.record.clipped, 1u);
}

TEST(CanvasTextRaster, ColourEmojiIsAColourPieceWhenFilled) {
    auto c = contextWith({kDejaVuSans, kEmojiFont});
    auto r = request("Noto Color Emoji", 40);
    r.y = 50;
    Answer a = draw(c.get(), "\xf0\x9f\x98\x80", r);
    ASSERT_NE(a.bytes, kRefused);
    ASSERT_EQ(a.record.piece_count, 1u);
    EXPECT_EQ(a.record.has_colour, 1u);
    EXPECT_EQ(u32(a.packed, 16), 1u);
}

// Colour glyphs' images are kept between calls: one context draws labels with emoji whose steps
// each differ from the one before in one input the image depends on (size, weight, slant, colour,
// transform, phase, layout) and every answer is a fresh context's, byte for byte.
TEST(CanvasTextRaster, ColourGlyphsKeptFromOtherCallsDrawAsFreshOnes) {
    const std::vector<std::string> fonts{kDejaVuSans, kEmojiFont};
    struct Step {
        double size;
        double weight;
        std::uint32_t fontStyle;
        std::uint32_t colour;
        double a, b, c, d;
        double x;
        std::uint32_t layout;
        const char* text;
    };
    const char* label = "Gold 42 \xf0\x9f\xaa\x99 \xe2\xad\x90";
    const std::vector<Step> steps{
        {18, 400, 0, 0x000000ffu, 1, 0, 0, 1, 40, 1, label},
        {18, 400, 0, 0x000000ffu, 1, 0, 0, 1, 40.25, 1, "Gold 43 \xf0\x9f\xaa\x99 \xe2\xad\x90"},
        {30, 400, 0, 0x000000ffu, 1, 0, 0, 1, 40.25, 1, label},
        {30, 700, 0, 0x000000ffu, 1, 0, 0, 1, 40.25, 1, label},
        {30, 700, 2, 0x000000ffu, 1, 0, 0, 1, 40.25, 1, label},
        {30, 700, 2, 0x3366ccffu, 1, 0, 0, 1, 40.25, 1, label},
        {30, 700, 2, 0x3366ccffu, 1.5, 0, 0, 1.5, 40.25, 1, label},
        {30, 700, 2, 0x3366ccffu, 0.8, 0.6, -0.6, 0.8, 40.25, 1, label},
        {30, 700, 2, 0x3366ccffu, 0.8, 0.6, -0.6, 0.8, 40.25, 0, label},
        {18, 400, 0, 0x000000ffu, 1, 0, 0, 1, 40.5, 0, "\xe2\xad\x90 \xf0\x9f\x92\x8e x3"},
        {18, 400, 0, 0x000000ffu, 1, 0, 0, 1, 40, 1, label},
    };
    auto warm = contextWith(fonts);
    for (std::size_t round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            auto r = request("DejaVu Sans, Noto Color Emoji", step.size);
            r.style.font_weight = step.weight;
            r.style.font_style = step.fontStyle;
            r.text_colour = step.colour;
            r.a = step.a;
            r.b = step.b;
            r.c = step.c;
            r.d = step.d;
            r.x = step.x;
            r.y = 60;
            r.output_layout = step.layout;
            const Answer got = draw(warm.get(), step.text, r);
            auto fresh = contextWith(fonts);
            const Answer want = draw(fresh.get(), step.text, r);
            ASSERT_NE(want.bytes, kRefused) << "step " << i;
            EXPECT_EQ(want.record.has_colour, 1u) << "step " << i;
            EXPECT_TRUE(got.packed == want.packed && got.bytes == want.bytes)
                << "step " << i << " round " << round;
            EXPECT_EQ(std::memcmp(&got.record, &want.record, sizeof got.record), 0) << "step " << i;
        }
}

// Colour glyphs' samples are kept by their exact placement: seeded labels with emoji beside a
// changing number, drawn by one context at placements that differ from earlier ones in a whole
// pixel, a fraction, the last bit of a coordinate or of the transform, the size, colour, layout
// and clip, answer as fresh contexts do, byte for byte.
TEST(CanvasTextRaster, ColourSamplesKeptFromOtherPlacesDrawAsFreshOnes) {
    const std::vector<std::string> fonts{kDejaVuSans, kEmojiFont};
    const std::vector<std::string> emoji{"\xe2\xad\x90", "\xf0\x9f\x92\x8e", "\xf0\x9f\xaa\x99",
                                         "\xf0\x9f\x98\x80"};
    auto warm = contextWith(fonts);
    std::uint64_t seed = 0x5eed;
    auto next = [&seed](std::uint64_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % below;
    };
    const double nudged = std::nextafter(40.25, 100.0);
    const double xs[] = {40, 41, 40.25, nudged, 40.5, 1040.75};
    const double ys[] = {60, 61, 60.5, std::nextafter(60.0, 0.0)};
    struct Linear {
        double a, b, c, d;
    };
    const Linear transforms[] = {{1, 0, 0, 1},
                                 {1.5, 0, 0, 1.5},
                                 {std::nextafter(1.5, 2.0), 0, 0, 1.5},
                                 {0.8, 0.6, -0.6, 0.8},
                                 {1, 0, 0.25, 1}};
    int compared = 0;
    for (int i = 0; i < 240; ++i) {
        // After the number another emoji or U+FFFD (what a lone surrogate in a script's string becomes).
        const std::size_t after = next(emoji.size() + 1);
        const std::string text = emoji[next(emoji.size())] + " " + std::to_string(next(1000)) + " " +
                                 (after < emoji.size() ? emoji[after] : "\xef\xbf\xbd") +
                                 (next(2) ? " x" : "");
        const Linear& t = transforms[next(std::size(transforms))];
        auto r = request("DejaVu Sans, Noto Color Emoji", next(3) == 0 ? 24 : 18);
        r.a = t.a;
        r.b = t.b;
        r.c = t.c;
        r.d = t.d;
        r.x = xs[next(std::size(xs))];
        r.y = ys[next(std::size(ys))];
        r.text_colour = next(4) == 0 ? 0x3366ccffu : 0x000000ffu;
        r.output_layout = std::uint32_t(next(2));
        if (next(6) == 0)
            r.clip_x0 = r.x * t.a + 9;
        const Answer got = draw(warm.get(), text, r);
        if (i % 6 != 5)
            continue;
        auto fresh = contextWith(fonts);
        const Answer want = draw(fresh.get(), text, r);
        ASSERT_NE(want.bytes, kRefused) << text;
        EXPECT_EQ(want.record.has_colour, 1u) << text;
        EXPECT_TRUE(got.packed == want.packed && got.bytes == want.bytes)
            << text << " at " << r.x << ", " << r.y << " transform " << t.a << " " << t.b << " " << t.c << " "
            << t.d << " layout " << r.output_layout;
        EXPECT_EQ(std::memcmp(&got.record, &want.record, sizeof got.record), 0) << text;
        ++compared;
    }
    EXPECT_EQ(compared, 40);
}

TEST(CanvasTextRaster, FillAndStrokeMatchChromium) {
    const auto expected = expectations();
    std::vector<std::string> files;
    for (const auto& f : expected["fonts"])
        files.push_back(f.get<std::string>());
    auto c = contextWith(files);
    const auto& canvas = expected["canvas"];
    const int w = canvas["width"], h = canvas["height"];
    for (const auto& k : canvas["cases"]) {
        std::string name = k["name"];
        SCOPED_TRACE(name);
        std::string family = k["family"], text = k["text"], op = k["op"], align = k["align"], baseline = k["baseline"];
        auto r = request(family, k["size"].get<double>());
        r.x = canvas["x"].get<double>();
        r.y = canvas["y"].get<double>();
        r.clip_x0 = r.clip_y0 = 0;
        r.clip_x1 = w;
        r.clip_y1 = h;
        r.mode = op == "stroke" ? 1 : 0;
        r.text_align = align == "center" ? 1 : (align == "right" || align == "end") ? 2 : 0;
        r.text_baseline = baseline == "top" ? 1 : baseline == "middle" ? 2 : baseline == "bottom" ? 3 : 0;
        if (k.contains("lineWidth"))
            r.line_width = k["lineWidth"].get<double>();
        if (k.contains("maxWidth"))
            r.max_width = k["maxWidth"].get<double>();
        std::vector<double> dashes;
        if (k.contains("dash"))
            for (const auto& d : k["dash"])
                dashes.push_back(d.get<double>());
        r.dashes = dashes.data();
        r.dash_count = dashes.size();
        r.dash_offset = k.value("dashOffset", 0.0);
        if (k.contains("colour"))
            r.text_colour =
                std::uint32_t(std::stoul(k["colour"].get<std::string>().substr(1), nullptr, 16)) << 8 | 0xff;
        Answer a = draw(c.get(), text, r);
        ASSERT_NE(a.bytes, kRefused);
        auto ours = composite(a, w, h);
        auto chrome = base64(k["alpha"].get<std::string>());
        ASSERT_EQ(chrome.size(), std::size_t(w) * h);
        // Chromium hints and positions canvas glyphs its own way: a pixel differs only when no
        // pixel within one pixel of it is within 96 levels; at most 4% of inked pixels (10% for
        // strokes, whose thin lines move more) may.
        int inked = 0, off = 0;
        long difference = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int o = ours[std::size_t(y) * w + x], b = chrome[std::size_t(y) * w + x];
                if (o == 0 && b == 0)
                    continue;
                ++inked;
                difference += std::abs(o - b);
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        int cx = x + dx, cy = y + dy;
                        if (cx >= 0 && cy >= 0 && cx < w && cy < h)
                            near = std::abs(o - chrome[std::size_t(cy) * w + cx]) <= 96;
                    }
                off += near ? 0 : 1;
            }
        if (std::getenv("UI_RASTER_COMPARE_VERBOSE"))
            std::printf("%-24s inked %5d off %4d mean %.2f\n", name.c_str(), inked, off,
                        double(difference) / std::max(inked, 1));
        EXPECT_GT(inked, 100);
        EXPECT_LE(off, inked * (r.mode == 1 ? 10 : 4) / 100);
        // Fills hold each pixel's exact covered area with their ends on quarter rows, corrected for
        // the paint's luminance, as Chromium's glyph masks are, hinted also when condensed (FreeType's
        // own coverage, uncorrected, gave 5.9-7.8; an estimated coverage 8.0-8.5, an unhinted
        // condensed run 24).
        if (r.mode == 0) {
            EXPECT_LE(double(difference) / std::max(inked, 1), 3.6);
        }
        // Strokes of hinted outlines on quarter pixels, their sides kept as curves, filled as glyphs
        // are (from exact positions, through chords with every end on a quarter row, they were
        // 6.9-17 off undashed; unhinted ones at four times the width through a low-pass filter
        // gave 43-46).
        if (r.mode == 1) {
            EXPECT_LE(double(difference) / std::max(inked, 1), 12.0);
        }
        // Dashes are laid by the outline's distances as Chromium measures them, each closed
        // contour's first dash carried on from its last (by the outline's exact length, and with a
        // cap where each contour starts, they were 5.5-28 off).
        if (r.mode == 1 && !dashes.empty()) {
            EXPECT_LE(double(difference) / std::max(inked, 1), 7.0);
        }
    }
}

// Text the clip cuts into (a line running off the canvas, glyphs past it skipped) is drawn again
// from the answer kept for that clip, and elsewhere as a fresh context draws it.
TEST(CanvasTextRaster, TextCutByTheClipIsKeptForThatClip) {
    auto c = contextWith({kDejaVuSans});
    const std::string text = "Scrolling news ticker running well past the edge of the canvas";
    auto r = request("DejaVu Sans", 20);
    r.clip_x0 = r.clip_y0 = 0;
    r.clip_x1 = 120;
    r.clip_y1 = 40;
    r.y = 30;
    for (double x : {-35.0, 10.25, 60.5}) {
        SCOPED_TRACE(x);
        r.x = x;
        const Answer first = draw(c.get(), text, r);
        ASSERT_NE(first.bytes, kRefused);
        EXPECT_EQ(first.record.clipped, 1u);
        const std::uint64_t drawn = ui_text_raster_render_count(c.get());
        const Answer again = draw(c.get(), text, r);
        EXPECT_EQ(again.packed, first.packed);
        EXPECT_EQ(again.record.left, first.record.left);
        EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
        auto fresh = contextWith({kDejaVuSans});
        EXPECT_EQ(draw(fresh.get(), text, r).packed, first.packed);
    }
}

// A stroke under an upright scale is hinted at its device size, with its width and dashes in
// device pixels: the same as the font, line width and dashes scaled by hand, piece for piece.
TEST(CanvasTextRaster, ScaledStrokesDrawAsStrokesOfTheScaledFont) {
    auto c = contextWith({kDejaVuSans});
    const struct {
        double scale, size, lineWidth;
        std::vector<double> dashes;
    } cases[] = {{2, 20, 1, {}}, {3, 12, 1.5, {}}, {2, 20, 1, {3, 2}}, {0.5, 40, 4, {4, 2}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.scale);
        auto scaled = request("DejaVu Sans", k.size);
        scaled.mode = 1;
        scaled.a = scaled.d = k.scale;
        scaled.x = 5;
        scaled.y = 15;
        scaled.line_width = k.lineWidth;
        scaled.dashes = k.dashes.data();
        scaled.dash_count = k.dashes.size();
        std::vector<double> byHand;
        for (double d : k.dashes)
            byHand.push_back(d * k.scale);
        auto plain = request("DejaVu Sans", k.size * k.scale);
        plain.mode = 1;
        plain.x = 5 * k.scale;
        plain.y = 15 * k.scale;
        plain.line_width = k.lineWidth * k.scale;
        plain.dashes = byHand.data();
        plain.dash_count = byHand.size();
        const Answer a = draw(c.get(), "Hag", scaled), b = draw(c.get(), "Hag", plain);
        ASSERT_NE(a.bytes, kRefused);
        ASSERT_GT(a.record.piece_count, 0u);
        EXPECT_EQ(a.packed, b.packed);
        EXPECT_EQ(a.record.left, b.record.left);
        EXPECT_EQ(a.record.top, b.record.top);
    }
}

// A line condensed by maxWidth into a few glyphs a pixel, its thousands of pieces merged as they
// come when the composite is asked for: the composite is the pieces' own, united in order, whether
// the glyphs are drawn afresh, come from the glyph cache, or come from it but for one drawn afresh
// in the middle of the line (a digit the cache has not seen at that width).
TEST(CanvasTextRaster, ACondensedLineComposesAsItsPiecesDoFreshOrCached) {
    auto c = contextWith({kDejaVuSans});
    const int w = 400, h = 160;
    std::string body;
    for (int i = 0; i < 600; ++i)
        body += "lorem ipsum dolor ";
    auto plane = [&](const Answer& a) {
        std::vector<int> alpha(std::size_t(w) * h, 0);
        for (std::uint32_t j = 0; j < a.record.raster_height; ++j)
            for (std::uint32_t k = 0; k < a.record.raster_width; ++k) {
                const int x = a.record.left + int(k), y = a.record.top + int(j);
                if (x >= 0 && y >= 0 && x < w && y < h)
                    alpha[std::size_t(y) * w + x] = a.packed[std::size_t(j) * a.record.raster_width + k];
            }
        return alpha;
    };
    auto r = request("DejaVu Sans", 16);
    r.x = 10;
    r.y = 100;
    r.max_width = 300;
    const std::string half = body.substr(0, body.size() / 2), rest = body.substr(body.size() / 2);
    const struct {
        const char* name;
        bool fresh;
        std::string text;
    } cases[] = {{"fresh 1", true, "1" + body},
                 {"fresh 2", true, "2" + body},
                 {"cached 1", false, "1" + body},
                 {"cached 2", false, "2" + body},
                 {"new width", false, "1" + half + "2" + rest},
                 {"a new digit", false, "1" + half + "7" + rest}};
    for (const auto& [name, fresh, text] : cases) {
        SCOPED_TRACE(name);
        if (fresh)
            ui_canvas_text_clear_caches(c.get());
        r.output_layout = 0;
        const Answer composed = draw(c.get(), text, r);
        r.output_layout = 1;
        const Answer pieces = draw(c.get(), text, r);
        ASSERT_NE(composed.bytes, kRefused);
        ASSERT_NE(pieces.bytes, kRefused);
        ASSERT_GT(pieces.record.piece_count, 8192u);
        EXPECT_LT(composed.record.piece_count, 4096u);
        const auto want = composite(pieces, w, h);
        EXPECT_GT(std::count_if(want.begin(), want.end(), [](int v) { return v != 0; }), 2000);
        EXPECT_EQ(plane(composed), want);
    }
}

// A long line is laid out only as far as a prefix past the clip, the rest shaped for its advance
// and the box its glyphs stand in: over texts (bytes only the tail holds, long words, runs of spaces,
// a prefix of no letter), fonts, kerning, alignments, condensing, turns, mirrors, strokes and
// baselines, every answer equals the whole layout's byte for byte, and most are drawn from a prefix.
TEST(CanvasTextRaster, ALongLineDrawnFromItsPrefixDrawsAsTheWholeLine) {
    const std::vector<std::string> fonts{kDejaVuSans, kLiberationSans, kNotoSans};
    auto prefixed = contextWith(fonts);
    auto whole = contextWith(fonts);
    whole->engine->set_canvas_prefix(false);
    auto repeat = [](const std::string& piece, std::size_t units) {
        std::string out;
        while (out.size() < units)
            out += piece;
        return out.substr(0, units);
    };
    const std::string lorem = "7" + repeat("lorem ipsum dolor ", 72000);
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"lorem", lorem},
        {"punctuation and digits", repeat("The quick, brown fox: 42 jumps; over (the) lazy-dog's \"hat\" 99% ", 90000)},
        {"runs of spaces", repeat("alpha  beta   gamma    ", 80000) + "     "},
        {"a byte only the tail holds", lorem + "Zebra"},
        {"a long word in the tail", lorem + std::string(300, 'x') + " " + lorem},
        {"no letter in the prefix", repeat("0123 4567 ", 8000) + lorem},
    };
    struct Request {
        const char* name;
        void (*set)(UiCanvasTextRequest&, double width);
    };
    const Request requests[] = {
        {"fill from the left", [](UiCanvasTextRequest& r, double) { r.x = 10; }},
        {"stroke from the left", [](UiCanvasTextRequest& r, double) { r.x = 10; r.mode = 1; r.line_width = 2; }},
        {"wide stroke", [](UiCanvasTextRequest& r, double) { r.x = 10; r.mode = 1; r.line_width = 14; }},
        {"right-aligned", [](UiCanvasTextRequest& r, double) { r.x = 290; r.text_align = 2; }},
        {"centred", [](UiCanvasTextRequest& r, double) { r.x = 150; r.text_align = 1; }},
        {"its middle in the clip", [](UiCanvasTextRequest& r, double w) { r.x = 150 - w / 2; }},
        {"its end in the clip", [](UiCanvasTextRequest& r, double w) { r.x = 200 - w; r.mode = 1; }},
        {"condensed past drawing", [](UiCanvasTextRequest& r, double) { r.x = 10; r.max_width = 280; }},
        {"condensed and drawn", [](UiCanvasTextRequest& r, double w) { r.x = 10; r.max_width = w / 600; }},
        {"condensed right-aligned",
         [](UiCanvasTextRequest& r, double) { r.x = 290; r.text_align = 2; r.max_width = 250; }},
        {"not condensed", [](UiCanvasTextRequest& r, double w) { r.x = 10; r.max_width = 2 * w; }},
        {"turned", [](UiCanvasTextRequest& r, double) { r.x = 10; r.a = r.d = 0.8; r.b = 0.6; r.c = -0.6; }},
        {"turned back into the clip",
         [](UiCanvasTextRequest& r, double w) { r.a = r.d = 0.8; r.b = 0.6; r.c = -0.6; r.x = -w + 100; }},
        {"mirrored", [](UiCanvasTextRequest& r, double) { r.x = -290; r.a = -1; r.mode = 1; }},
        {"scaled", [](UiCanvasTextRequest& r, double) { r.x = 4; r.a = 2.5; r.d = 2.5; }},
        {"ideographic baseline", [](UiCanvasTextRequest& r, double) { r.x = 10; r.text_baseline = 5; }},
        {"kerning across spaces", [](UiCanvasTextRequest& r, double) { r.x = 10; r.font_kerning = 2; }},
        {"no kerning", [](UiCanvasTextRequest& r, double) { r.x = 10; r.font_kerning = 1; }},
        {"tiny", [](UiCanvasTextRequest& r, double) { r.x = 10; r.style.font_size = r.style.optical_size = 0.3; }},
        {"below the clip", [](UiCanvasTextRequest& r, double) { r.x = 10; r.y = 400; }},
        {"composite asked for", [](UiCanvasTextRequest& r, double) { r.x = 10; r.output_layout = 0; }},
    };
    const std::uint64_t before = prefixed->engine->canvas_prefix_lines;
    std::size_t calls = 0;
    for (const char* family : {"DejaVu Sans", "Liberation Sans", "Noto Sans"}) {
        for (const auto& [textName, text] : texts) {
            auto measure = request(family, 16);
            measure.mode = 2;
            const Answer measured = draw(whole.get(), text, measure);
            ASSERT_NE(measured.bytes, kRefused);
            for (const Request& req : requests) {
                SCOPED_TRACE(std::string(family) + ", " + textName + ", " + req.name);
                auto r = request(family, 16);
                r.y = 40;
                r.clip_x0 = 0;
                r.clip_y0 = 0;
                r.clip_x1 = 300;
                r.clip_y1 = 80;
                req.set(r, measured.record.width);
                // Both sides cold: a condensed line's pieces merge by what its fresh outlines hold, and
                // a text seen before is laid out whole, to be kept.
                ui_canvas_text_clear_caches(whole.get());
                const Answer want = draw(whole.get(), text, r);
                ui_canvas_text_clear_caches(prefixed.get());
                const Answer got = draw(prefixed.get(), text, r);
                ++calls;
                ASSERT_EQ(got.bytes, want.bytes);
                const UiCanvasTextRaster &g = got.record, &w = want.record;
                EXPECT_EQ(g.width, w.width);
                EXPECT_EQ(g.ascent, w.ascent);
                EXPECT_EQ(g.descent, w.descent);
                EXPECT_EQ(g.line_height, w.line_height);
                EXPECT_EQ(g.em_ascent, w.em_ascent);
                EXPECT_EQ(g.em_descent, w.em_descent);
                EXPECT_EQ(g.left, w.left);
                EXPECT_EQ(g.top, w.top);
                EXPECT_EQ(g.raster_width, w.raster_width);
                EXPECT_EQ(g.raster_height, w.raster_height);
                EXPECT_EQ(g.has_colour, w.has_colour);
                EXPECT_EQ(g.piece_count, w.piece_count);
                EXPECT_EQ(g.clipped, w.clipped);
                EXPECT_TRUE(got.packed == want.packed);
            }
        }
    }
    EXPECT_EQ(whole->engine->canvas_prefix_lines, 0u);
    // The lines drawn from their start or condensed past drawing, of the texts whose tail the prefix
    // holds: about a third of the calls.
    EXPECT_GT(prefixed->engine->canvas_prefix_lines - before, calls / 4);
}

TEST(CanvasTextRaster, CompositeBlockClearsCoverageUnderColourGlyphs) {
    auto c = contextWith({kDejaVuSans, kEmojiFont});
    auto r = request("DejaVu Sans, Noto Color Emoji", 40);
    r.y = 50;
    r.output_layout = 0;
    Answer a = draw(c.get(), "H\xf0\x9f\x98\x80", r);
    ASSERT_NE(a.bytes, kRefused);
    ASSERT_EQ(a.record.has_colour, 1u);
    ASSERT_EQ(a.record.piece_count, 2u);
    std::size_t plane = std::size_t(a.record.raster_width) * a.record.raster_height;
    ASSERT_GT(a.bytes, plane * 5);
    int opaque = 0, letter = 0;
    for (std::size_t i = 0; i < plane; ++i) {
        if (a.packed[plane + i * 4 + 3] == 255) {
            ++opaque;
            EXPECT_EQ(a.packed[i], 0);
        }
        letter += a.packed[i] == 255;
    }
    EXPECT_GT(opaque, 100);
    EXPECT_GT(letter, 50);
    // The pieces follow the block, the letter first.
    EXPECT_EQ(u32(a.packed, plane * 5 + 16), 0u);
}

// Labels beyond ASCII whose bidi levels and graphemes are told without ICU draw, outline and
// measure byte for byte as where ICU is asked: seeded labels of Latin, Cyrillic, CJK, emoji and
// marks beside Arabic, Hebrew, joiners, flags and bidi controls, over fallback faces, at seeded
// sizes, spacing, directions, alignments, baselines, transforms, widths, joins and caps.
TEST(CanvasTextRaster, LabelsBeyondAsciiDrawAsIcuSplitsThem) {
    const std::vector<std::string> fonts{kDejaVuSans,
                                         kNotoSans,
                                         kEmojiFont,
                                         "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                         "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                                         "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf"};
    auto known = contextWith(fonts);
    auto icu = contextWith(fonts);
    icu->engine->set_known_scans(false);
    const std::vector<std::string> families{
        "DejaVu Sans, Noto Sans CJK JP, Noto Color Emoji, Noto Sans Arabic",
        "Noto Sans, Noto Sans Hebrew, Noto Sans CJK JP, Noto Color Emoji"};
    const std::vector<std::string> plain{"a",      "7",      " ",      ":",      "\u00e9",     "\u0416",
                                         "\u0447", "\u5f97", "\u308a", "\u2b50", "\U0001f48e", "\u2013"};
    const std::vector<std::string> others{
        "\u0301",       "\u200d", "\ufe0f",       "\U0001f3fd", "\U0001f1ef\U0001f1f5",
        "\u0639\u0631", "\u0663", "\u05e9\u05dc", "\u200f",     "\u202e",
        "\u2067",       "\u2069", "\ud55c",       "\u00ad"};
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    const auto next = [&](std::uint64_t below) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % below;
    };
    for (int round = 0; round < 240; ++round) {
        std::string text;
        for (std::uint64_t k = 0, n = 1 + next(9); k < n; ++k)
            text += next(4) == 0 ? others[next(others.size())] : plain[next(plain.size())];
        auto r = request(families[next(families.size())], 10 + double(next(24)));
        r.mode = std::uint32_t(next(3));
        r.output_layout = std::uint32_t(next(2));
        r.direction = std::uint32_t(next(3));
        r.text_align = std::uint32_t(next(3));
        r.text_baseline = std::uint32_t(next(6));
        r.line_width = std::array<double, 4>{0.5, 1, 2.5, 5}[next(4)];
        r.line_join = std::uint32_t(next(3));
        r.line_cap = std::uint32_t(next(3));
        r.style.letter_spacing = std::array<double, 3>{0, 1.5, -0.75}[next(3)];
        r.word_spacing = next(4) == 0 ? 3 : 0;
        if (next(2) == 0) {
            const double angle = 0.001 * double(next(6284)), scale = 0.6 + 0.001 * double(next(1600));
            r.a = scale * std::cos(angle);
            r.b = scale * std::sin(angle);
            r.c = -scale * std::sin(angle);
            r.d = scale * std::cos(angle);
        }
        r.x = 30 + double(next(3000)) / 10;
        r.y = 40 + double(next(2000)) / 10;
        const Answer a = draw(known.get(), text, r), b = draw(icu.get(), text, r);
        const std::string what = "round " + std::to_string(round) + " \"" + text + "\"";
        ASSERT_EQ(a.bytes, b.bytes) << what;
        EXPECT_EQ(a.record.width, b.record.width) << what;
        EXPECT_EQ(std::tie(a.record.left, a.record.top, a.record.raster_width, a.record.raster_height,
                           a.record.piece_count, a.record.has_colour),
                  std::tie(b.record.left, b.record.top, b.record.raster_width, b.record.raster_height,
                           b.record.piece_count, b.record.has_colour))
            << what;
        EXPECT_EQ(std::tie(a.record.ink_left, a.record.ink_top, a.record.ink_right, a.record.ink_bottom),
                  std::tie(b.record.ink_left, b.record.ink_top, b.record.ink_right, b.record.ink_bottom))
            << what;
        EXPECT_TRUE(a.packed == b.packed) << what;
    }
}
