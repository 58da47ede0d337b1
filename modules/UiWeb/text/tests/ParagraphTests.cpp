#include "TextTestSupport.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Result {
    int64_t count = -1;
    UiTextParagraphMetrics metrics{};
    std::vector<UiTextParagraphFragment> fragments;
};

struct Request {
    std::string text;
    std::vector<UiTextParagraphStyle> styles;
    std::vector<UiTextParagraphBox> boxes;
    double width = 1000;
    uint32_t widthKind = 0, whiteSpace = 1, align = 0;
};

Result layoutOf(UiTextContext* c, const Request& r) {
    Result out;
    out.count = ui_text_paragraph_layout(c, r.text.data(), r.text.size(), r.styles.data(), r.styles.size(),
                                         r.boxes.data(), r.boxes.size(), r.width, r.widthKind, r.whiteSpace, r.align,
                                         &out.metrics, nullptr, 0);
    if (out.count < 0)
        return out;
    out.fragments.resize(size_t(out.count));
    UiTextParagraphMetrics again{};
    int64_t second = ui_text_paragraph_layout(c, r.text.data(), r.text.size(), r.styles.data(), r.styles.size(),
                                              r.boxes.data(), r.boxes.size(), r.width, r.widthKind, r.whiteSpace,
                                              r.align, &again, out.fragments.data(), out.fragments.size());
    EXPECT_EQ(second, out.count);
    return out;
}

// A request in one family: the strut style 0..0 and one style over the text.
Request simple(std::string text, std::string_view family, double size = 16) {
    Request r;
    r.text = std::move(text);
    r.styles.push_back({0, 0, 100, runStyle(family, size)});
    r.styles.push_back({0, r.text.size(), 1, runStyle(family, size)});
    return r;
}

uint32_t lineCount(const Result& r) {
    uint32_t lines = 0;
    for (const auto& f : r.fragments)
        lines = std::max(lines, f.line + 1);
    return lines;
}

ContextPtr paragraphMetricContext() {
    return contextWith({textFixture("MetricTypo.ttf")});
}

} // namespace

TEST(ParagraphInput, Validation) {
    auto c = paragraphMetricContext();
    struct Case {
        const char* what;
        void (*change)(Request&);
        bool accepted;
    } cases[] = {
        {"plain", [](Request&) {}, true},
        {"no styles", [](Request& r) { r.styles.clear(); }, false},
        {"gap between styles", [](Request& r) { r.styles[1].start = 1; }, false},
        {"last style short", [](Request& r) { r.styles[1].end -= 1; }, false},
        {"boundary inside a character",
         [](Request& r) {
             r.text = "\xC3\xA9";
             r.styles[1].end = 1;
             r.styles.push_back({1, 2, 2, r.styles[1].style});
         },
         false},
        {"widest width", [](Request& r) { r.width = 1048576; }, true},
        {"too wide", [](Request& r) { r.width = 1048576.5; }, false},
        {"negative width", [](Request& r) { r.width = -1; }, false},
        {"NaN width", [](Request& r) { r.width = std::nan(""); }, false},
        {"width kind 3", [](Request& r) { r.widthKind = 3; }, false},
        {"boxes out of order",
         [](Request& r) {
             r.boxes = {{2, 1, 5, 5, 5, 0}, {1, 2, 5, 5, 5, 0}};
         },
         false},
        {"boxes at one offset",
         [](Request& r) {
             r.boxes = {{1, 1, 5, 5, 5, 0}, {1, 2, 5, 5, 5, 0}};
         },
         true},
        {"baseline below the box",
         [](Request& r) {
             r.boxes = {{1, 1, 5, 5, 6, 0}};
         },
         false},
        {"edge 3",
         [](Request& r) {
             r.boxes = {{1, 1, 5, 5, 5, 3}};
         },
         false},
        {"tab size in spaces",
         [](Request& r) {
             r.styles[1].tab_size_kind = 1;
             r.styles[1].tab_size = 0;
         },
         true},
        {"widest tab length",
         [](Request& r) {
             r.styles[1].tab_size_kind = 2;
             r.styles[1].tab_size = 1048576;
         },
         true},
        {"tab size kind 3", [](Request& r) { r.styles[1].tab_size_kind = 3; }, false},
        {"negative tab size",
         [](Request& r) {
             r.styles[1].tab_size_kind = 1;
             r.styles[1].tab_size = -1;
         },
         false},
        {"NaN tab size",
         [](Request& r) {
             r.styles[1].tab_size_kind = 2;
             r.styles[1].tab_size = std::nan("");
         },
         false},
        {"infinite word spacing", [](Request& r) { r.styles[1].word_spacing = INFINITY; }, false},
    };
    for (const auto& k : cases) {
        Request r = simple("abc", "Metric Typo");
        k.change(r);
        UiTextParagraphMetrics m{};
        int64_t n = ui_text_paragraph_layout(c.get(), r.text.data(), r.text.size(), r.styles.data(), r.styles.size(),
                                             r.boxes.data(), r.boxes.size(), r.width, r.widthKind, r.whiteSpace,
                                             r.align, &m, nullptr, 0);
        EXPECT_EQ(n >= 0, k.accepted) << k.what;
    }
    std::string big(1048577, 'a');
    UiTextParagraphStyle s{0, big.size(), 1, runStyle("Metric Typo")};
    UiTextParagraphMetrics m{};
    EXPECT_EQ(ui_text_paragraph_layout(c.get(), big.data(), big.size(), &s, 1, nullptr, 0, 10, 0, 1, 0, &m, nullptr, 0), -1);
}

// The same text under two tab sizes is two layouts: the tab size is part of what a layout is
// cached by, and a tab at a wider stop makes a wider line.
// The shaping key made from the cache key is the one written out, whatever the width, its kind, the
// alignment, the direction, wrapping, boxes and styles.
TEST(ParagraphInput, ShapingKeyFromTheCacheKey) {
    Request r = simple("ab cd", "Metric Typo");
    r.styles.push_back({r.text.size(), r.text.size(), 2, runStyle("DejaVu Sans", 12)});
    UiTextParagraphBox box{3, 4, 10, 8, 6, 0};
    struct Case {
        double width;
        uint32_t kind, whiteSpace, align;
        size_t styles, boxes;
    };
    const Case cases[] = {{100, 0, 1, 0, 2, 0},     {0, 0, 0, 0, 2, 0},      {37.25, 1, 1, 1, 3, 0},
                          {1048576, 2, 2, 2, 2, 1}, {80, 0, 1, 4 | 2, 3, 1}, {80, 0, 1, 8 | 1, 2, 0}};
    for (const auto& k : cases) {
        auto in = ui_web::text::ParagraphInput::make(r.text.data(), r.text.size(), r.styles.data(), k.styles,
                                                     &box, k.boxes, k.width, k.kind, k.whiteSpace, k.align);
        ASSERT_TRUE(in) << k.width;
        EXPECT_EQ(ui_web::text::ParagraphInput::shaping_key_of(in->cache_key()), in->shaping_key())
            << k.width;
    }
}

TEST(Paragraph, TabSizesMissTheCache) {
    auto c = paragraphMetricContext();
    Request r = simple("a\tb", "Metric Typo");
    r.whiteSpace = 0;
    double widths[3] = {};
    for (int i = 0; i < 3; ++i) {
        r.styles[1].tab_size_kind = 1;
        r.styles[1].tab_size = i == 0 ? 4 : i == 1 ? 8 : 4;
        widths[i] = layoutOf(c.get(), r).metrics.max_content;
    }
    EXPECT_LT(widths[0], widths[1]);
    EXPECT_EQ(widths[0], widths[2]);
}

// A forced break (what a <br> becomes) and other control characters draw no glyph: fonts have none
// for them, so what would be drawn is the missing-glyph box.
TEST(Paragraph, ControlCharactersDrawNoGlyph) {
    auto c = contextWith({kDejaVu});
    for (std::string text : {"aa\nbb", "aa\x01" "bb", "\naa"}) {
        SCOPED_TRACE(text);
        Request r = simple(text, "DejaVu Sans");
        auto in = *ui_web::text::ParagraphInput::make(r.text.data(), r.text.size(), r.styles.data(), r.styles.size(),
                                                      nullptr, 0, 1000, 0, 1, 0);
        auto layout = c->engine->paragraph_layout(in);
        ASSERT_TRUE(layout && layout->layout);
        size_t glyphs = 0;
        for (const auto& line : layout->layout->lines)
            for (const auto& run : line.runs)
                for (const auto& g : run.glyphs) {
                    EXPECT_NE(g.id, 0u) << "a missing-glyph box at byte " << g.cluster;
                    ++glyphs;
                }
        EXPECT_EQ(glyphs, size_t(std::count_if(text.begin(), text.end(), [](char c) { return c >= 'a'; })));
    }
}

TEST(Paragraph, EmptyParagraphHasNoFragments) {
    auto c = paragraphMetricContext();
    Request r;
    r.styles.push_back({0, 0, 1, runStyle("Metric Typo")});
    auto got = layoutOf(c.get(), r);
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.metrics.width, 0);
    EXPECT_EQ(got.metrics.min_content, 0);
    EXPECT_EQ(got.metrics.max_content, 0);
}

TEST(Paragraph, TwoCallsShareOneLayoutAndIdsMissTheCache) {
    auto c = paragraphMetricContext();
    Request r = simple("aa bb", "Metric Typo");
    ui_web::text::ParagraphInput in = *ui_web::text::ParagraphInput::make(
        r.text.data(), r.text.size(), r.styles.data(), r.styles.size(), nullptr, 0, 100, 0, 1, 0);
    auto first = c->engine->paragraph_layout(in);
    auto second = c->engine->paragraph_layout(in);
    EXPECT_EQ(first.get(), second.get());
    r.styles[1].id = 7;
    auto in2 = *ui_web::text::ParagraphInput::make(r.text.data(), r.text.size(), r.styles.data(), r.styles.size(),
                                                   nullptr, 0, 100, 0, 1, 0);
    EXPECT_NE(c->engine->paragraph_layout(in2).get(), first.get());
    // A buffer one record short gets the count and the metrics only.
    UiTextParagraphMetrics m{};
    std::vector<UiTextParagraphFragment> frags(1, UiTextParagraphFragment{99, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    int64_t n = ui_text_paragraph_layout(c.get(), "aa\nbb", 5, r.styles.data(), 2, nullptr, 0, 100, 0, 1, 0, &m,
                                         frags.data(), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(frags[0].id, 99u);
    EXPECT_EQ(m.fragment_count, 2u);
}

TEST(Paragraph, WidthsMinAndMaxContent) {
    auto c = paragraphMetricContext();
    // Glyphs advance 8 px: "aaa bb cccc" is 88 px unbroken.
    Request r = simple("aaa bb cccc", "Metric Typo");
    auto wide = layoutOf(c.get(), r);
    EXPECT_FLOAT_EQ(wide.metrics.max_content, 88);
    EXPECT_FLOAT_EQ(wide.metrics.min_content, 32);
    EXPECT_EQ(lineCount(wide), 1u);
    r.width = 88 * (1 - 1.0 / 65536);
    EXPECT_EQ(lineCount(layoutOf(c.get(), r)), 1u); // within the tolerance
    r.width = 87;
    auto narrow = layoutOf(c.get(), r);
    EXPECT_EQ(lineCount(narrow), 2u);
    EXPECT_FLOAT_EQ(narrow.metrics.width, 48); // "aaa bb" without its trailing space
    r.width = 40;
    EXPECT_EQ(lineCount(layoutOf(c.get(), r)), 3u);
    r.widthKind = 1;
    EXPECT_EQ(lineCount(layoutOf(c.get(), r)), 3u);
    r.widthKind = 2;
    EXPECT_EQ(lineCount(layoutOf(c.get(), r)), 1u);
    // No wrapping: min-content is max-content; line feeds still break.
    Request nowrap = simple("aa bb\ncc", "Metric Typo");
    nowrap.whiteSpace = 0;
    nowrap.widthKind = 1;
    auto nw = layoutOf(c.get(), nowrap);
    EXPECT_EQ(nw.metrics.min_content, nw.metrics.max_content);
    EXPECT_EQ(lineCount(nw), 2u);
}

TEST(Paragraph, TrailingSpacesCollapseAndAlignment) {
    auto c = paragraphMetricContext();
    Request r = simple("aaa bbb", "Metric Typo");
    r.width = 40;
    r.align = 2; // end
    auto got = layoutOf(c.get(), r);
    ASSERT_EQ(lineCount(got), 2u);
    // The space ending line 0 has no width and does not shift the aligned line.
    ASSERT_GE(got.fragments.size(), 2u);
    EXPECT_FLOAT_EQ(got.fragments[0].x, 16); // slack 40 - 24
    double spaceWidth = -1;
    for (const auto& f : got.fragments)
        if (f.line == 0)
            spaceWidth = f.width;
    EXPECT_FLOAT_EQ(spaceWidth, 24);
    // Centred and wider than the line: a negative offset.
    Request wide = simple("aaaaaaaa", "Metric Typo");
    wide.width = 32;
    wide.align = 1;
    auto centred = layoutOf(c.get(), wide);
    EXPECT_FLOAT_EQ(centred.fragments[0].x, -16);
}

TEST(Paragraph, StylesSplitFragmentsAndAdjacentRunsJoin) {
    auto c = paragraphMetricContext();
    Request r;
    r.text = "aabb";
    r.styles.push_back({0, 0, 100, runStyle("Metric Typo")});
    r.styles.push_back({0, 2, 1, runStyle("Metric Typo")});
    r.styles.push_back({2, 4, 2, runStyle("Metric Typo")});
    auto got = layoutOf(c.get(), r);
    ASSERT_EQ(got.count, 2);
    EXPECT_EQ(got.fragments[0].id, 1u);
    EXPECT_EQ(got.fragments[1].id, 2u);
    EXPECT_FLOAT_EQ(got.fragments[1].x, 16);
    auto one = layoutOf(c.get(), simple("aabb", "Metric Typo"));
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.fragments[0].end, 4u);
}

TEST(Paragraph, InlineBoxesJoinLinesAndHeights) {
    auto c = paragraphMetricContext();
    // An atomic box of 30 x 40 (baseline 30) after a start edge of 4 at offset 4.
    Request r = simple("aaa bbb", "Metric Typo");
    r.boxes = {{4, 50, 4, 0, 0, 1}, {4, 51, 30, 40, 30, 0}};
    r.width = 70;
    auto got = layoutOf(c.get(), r);
    uint32_t edgeLine = 99, atomLine = 98;
    for (const auto& f : got.fragments) {
        if (f.id == 50)
            edgeLine = f.line;
        if (f.id == 51) {
            atomLine = f.line;
            EXPECT_EQ(f.kind, 1u);
            EXPECT_EQ(f.start, 4u);
            EXPECT_EQ(f.end, 4u);
        }
    }
    EXPECT_EQ(edgeLine, atomLine);
    EXPECT_GE(got.metrics.height, 40);
}

// Atomic boxes around a space break on both sides, the last one after the text's end too.
TEST(Paragraph, BoxesAroundASpaceWrap) {
    auto c = paragraphMetricContext();
    struct Case {
        const char* name;
        std::string text;
        std::vector<UiTextParagraphBox> boxes;
        uint32_t lines;
        double widestPiece;  // the min-content width
    };
    const Case cases[] = {
        {"box, space, box at the end", " ", {{0, 50, 60, 20, 15, 0}, {1, 51, 60, 20, 15, 0}}, 2, 60},
        {"text, space, box at the end", "aaa ", {{4, 51, 80, 20, 15, 0}}, 2, 80},
        {"boxes side by side, space, box", " ", {{0, 50, 30, 20, 15, 0}, {0, 51, 30, 20, 15, 0}, {1, 52, 60, 20, 15, 0}}, 2, 60},
        {"both fit", " ", {{0, 50, 40, 20, 15, 0}, {1, 51, 40, 20, 15, 0}}, 1, 40},
        // As Chromium lays them out: inline-blocks side by side wrap one from the other.
        {"boxes side by side only", "", {{0, 50, 60, 20, 15, 0}, {0, 51, 60, 20, 15, 0}}, 2, 60},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Request r = simple(k.text, "Metric Typo");
        r.boxes = k.boxes;
        r.width = 100;
        auto got = layoutOf(c.get(), r);
        ASSERT_GT(got.count, 0);
        EXPECT_EQ(lineCount(got), k.lines);
        for (const auto& f : got.fragments)
            if (f.id == k.boxes.back().id && k.lines == 2) {
                EXPECT_EQ(f.x, 0) << "the last box starts the second line";
                EXPECT_EQ(f.line, 1u);
            }
        // The break before the last box counts for the min-content width too.
        EXPECT_NEAR(got.metrics.min_content, k.widestPiece, 0.5);
    }
}

// Text right after an atomic box at the paragraph's start may move to the next line, as Chromium
// breaks after an inline-block.
TEST(Paragraph, TextAfterABoxAtTheStartWraps) {
    auto c = paragraphMetricContext();
    Request r = simple("aaaa", "Metric Typo");
    r.boxes = {{0, 51, 99, 20, 15, 0}};
    r.width = 100;
    auto got = layoutOf(c.get(), r);
    ASSERT_GT(got.count, 0);
    EXPECT_EQ(lineCount(got), 2u);
    for (const auto& f : got.fragments) {
        if (f.id == 51) {
            EXPECT_EQ(f.line, 0u);
        }
    }
}

TEST(Paragraph, ScriptsWithoutSpacesWrap) {
    auto c = contextWith({kDejaVu, "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"});
    // Thai words without spaces break through the dictionary.
    Request thai = simple("\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"
                          "\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A\xE0\xB8\x97\xE0\xB8\xB8\xE0\xB8\x81"
                          "\xE0\xB8\x84\xE0\xB8\x99",
                          "DejaVu Sans, Noto Sans Thai");
    auto t = layoutOf(c.get(), thai);
    EXPECT_LT(t.metrics.min_content, t.metrics.max_content * 0.6);
    thai.width = t.metrics.max_content * 0.5;
    EXPECT_GE(lineCount(layoutOf(c.get(), thai)), 2u);
}

TEST(Paragraph, RightToLeftStartAlignmentPutsSlackLeft) {
    auto c = contextWith({kDejaVu});
    Request r = simple("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "DejaVu Sans"); // Hebrew
    r.width = 300;
    auto got = layoutOf(c.get(), r);
    ASSERT_EQ(got.count, 1);
    EXPECT_NEAR(got.fragments[0].x + got.fragments[0].width, 300, 0.01);
}

// The base direction given with the alignment wins over the first strong character: a Hebrew word
// in a left-to-right paragraph starts at the left, Latin text in a right-to-left one ends at the
// right; a direction value past right to left is refused.
TEST(Paragraph, GivenBaseDirectionPlacesTheStart) {
    auto c = contextWith({kDejaVu});
    struct Case {
        const char* text;
        uint32_t align;
        bool atLeft;
    } const cases[] = {
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 0, false},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", UI_TEXT_DIRECTION_LTR, true},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 2 | UI_TEXT_DIRECTION_LTR, false},
        {"abc", 0, true},
        {"abc", UI_TEXT_DIRECTION_RTL, false},
        {"abc", 2 | UI_TEXT_DIRECTION_RTL, true},
    };
    for (const auto& k : cases) {
        Request r = simple(k.text, "DejaVu Sans");
        r.width = 300;
        r.align = k.align;
        auto got = layoutOf(c.get(), r);
        ASSERT_EQ(got.count, 1) << k.text << " " << k.align;
        if (k.atLeft)
            EXPECT_NEAR(got.fragments[0].x, 0, 0.01) << k.text << " " << k.align;
        else
            EXPECT_NEAR(got.fragments[0].x + got.fragments[0].width, 300, 0.01) << k.text << " " << k.align;
    }
    Request refused = simple("abc", "DejaVu Sans");
    refused.align = UI_TEXT_DIRECTION_LTR | UI_TEXT_DIRECTION_RTL;
    EXPECT_EQ(layoutOf(c.get(), refused).count, -1);
}

TEST(Paragraph, MixedDirectionRunsAreReordered) {
    auto c = contextWith({kDejaVu});
    // "abc <hebrew> def" in a left-to-right paragraph: the Hebrew word sits between the Latin ones.
    std::string text = "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D def";
    auto got = layoutOf(c.get(), simple(text, "DejaVu Sans"));
    ASSERT_GE(got.fragments.size(), 1u);
    // Pieces merge when they touch both in position and in text: the Hebrew word, drawn right to
    // left, starts a fragment at its last character and grows backwards to byte 4, then forwards
    // over " def".
    ASSERT_EQ(got.fragments.size(), 2u);
    EXPECT_EQ(got.fragments[0].start, 0u);
    EXPECT_EQ(got.fragments[0].end, 4u);
    EXPECT_EQ(got.fragments[1].start, 4u);
    EXPECT_EQ(got.fragments[1].end, text.size());
    EXPECT_NEAR(got.fragments[1].x, got.fragments[0].width, 0.001);
    // In a right-to-left paragraph "abc def" comes first from the left, then the Hebrew word: every
    // piece touches the one before it in text order, so one fragment covers the line, flush right.
    std::string rtl = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc def";
    Request rr = simple(rtl, "DejaVu Sans");
    rr.width = 300;
    auto r = layoutOf(c.get(), rr);
    ASSERT_EQ(r.fragments.size(), 1u);
    EXPECT_EQ(r.fragments[0].start, 0u);
    EXPECT_EQ(r.fragments[0].end, rtl.size());
    EXPECT_NEAR(r.fragments[0].x + r.fragments[0].width, 300, 0.001);
}

TEST(Paragraph, LigatureAcrossStylesIsSharedByCharacters) {
    auto c = contextWith({kDejaVu});
    // A ligature over two graphemes, and one grapheme (a letter and its combining mark) cut by the
    // style change: the pieces add up to the text laid out in one style.
    for (const std::string text : {"fi", "e\xCC\x81"}) {
        SCOPED_TRACE(text);
        Request r;
        r.text = text;
        r.styles.push_back({0, 0, 100, runStyle("DejaVu Sans")});
        r.styles.push_back({0, 1, 1, runStyle("DejaVu Sans")});
        r.styles.push_back({1, text.size(), 2, runStyle("DejaVu Sans")});
        auto split = layoutOf(c.get(), r);
        auto whole = layoutOf(c.get(), simple(text, "DejaVu Sans"));
        ASSERT_EQ(split.count, 2);
        ASSERT_EQ(whole.count, 1);
        EXPECT_GT(whole.fragments[0].width, 0);
        EXPECT_FLOAT_EQ(split.fragments[0].width + split.fragments[1].width, whole.fragments[0].width);
    }
}

TEST(Paragraph, RandomRequestsKeepTheirInvariants) {
    // Mixed scripts, marks, emoji, controls and boxes at random widths: every fragment lies on
    // the text's character boundaries, lines are in order and a repeated request agrees.
    auto c = contextWith({kDejaVu, "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
                          "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"});
    const char* pieces[] = {"a",
                            " ",
                            "word",
                            "\n",
                            "\t",
                            "\xD7\xA9",
                            "\xD9\x85",
                            "\xE0\xB8\xAA",
                            "\xCC\x81",
                            "\xF0\x9F\x98\x80",
                            "\xE2\x80\x8D",
                            "\xEF\xB8\x8F",
                            "\r",
                            "\xC2\xA0",
                            "."};
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 200; ++round) {
        Request r;
        int count = int(next() % 40);
        for (int i = 0; i < count; ++i)
            r.text += pieces[next() % std::size(pieces)];
        r.styles.push_back({0, 0, 100, runStyle("DejaVu Sans, Noto Sans Thai, Noto Sans Arabic", 10 + next() % 20)});
        // Split the text into up to three styles on character boundaries.
        size_t at = 0;
        for (int s = 0; s < 3 && at < r.text.size(); ++s) {
            size_t end = s == 2 ? r.text.size() : std::min(r.text.size(), at + next() % 12);
            while (end < r.text.size() && (uint8_t(r.text[end]) & 0xC0) == 0x80)
                ++end;
            UiTextRunStyle st = runStyle("DejaVu Sans, Noto Sans Thai", 8 + next() % 30);
            st.letter_spacing = double(next() % 5) - 2;
            st.line_height_normal = next() % 2;
            r.styles.push_back({at, end, uint64_t(s + 1), st});
            at = end;
        }
        if (at < r.text.size())
            r.styles.push_back({at, r.text.size(), 9, runStyle("DejaVu Sans")});
        size_t boxes = next() % 4;
        for (size_t b = 0, index = 0; b < boxes; ++b) {
            index = std::min(r.text.size(), index + next() % 6);
            while (index < r.text.size() && (uint8_t(r.text[index]) & 0xC0) == 0x80)
                ++index;
            r.boxes.push_back({index, 50 + b, double(next() % 30), 20, 10, uint32_t(next() % 3)});
        }
        r.width = double(next() % 200);
        r.widthKind = next() % 3;
        r.whiteSpace = next() % 3;
        r.align = next() % 3;
        auto got = layoutOf(c.get(), r);
        ASSERT_GE(got.count, 0) << round;
        uint32_t lastLine = 0;
        for (const auto& f : got.fragments) {
            EXPECT_LE(f.start, f.end);
            EXPECT_LE(f.end, r.text.size());
            EXPECT_TRUE(f.start == r.text.size() || (uint8_t(r.text[f.start]) & 0xC0) != 0x80);
            EXPECT_GE(f.line, lastLine);
            EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.width)); // negative letter spacing may narrow below 0
            lastLine = f.line;
        }
        EXPECT_GE(got.metrics.max_content + 0.001, got.metrics.min_content) << round;
        EXPECT_TRUE(std::isfinite(got.metrics.height));
    }
}

TEST(Paragraph, LayoutAtAnotherWidthMatchesAFreshOne) {
    // One context lays paragraphs out in turn, keeping the shaped text of the last one; the other
    // lays out an unrelated paragraph before each request, so that each is shaped anew. Requests
    // come the same paragraph at several widths in a row, then paragraphs that differ in one input
    // each in a row: both contexts must agree on the metrics and fragments.
    auto kept = contextWith({kDejaVu, "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"});
    auto fresh = contextWith({kDejaVu, "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"});
    Request other = simple("unrelated", "DejaVu Sans");
    struct Case {
        std::string text;
        bool boxes;
        uint32_t whiteSpace;
    };
    const Case cases[] = {
        {"lorem ipsum dolor sit amet consectetur adipiscing elit", false, 1},
        {"word \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 more words\nafter a line feed", true, 1},
        {"  spaces   kept   here  ", false, 2},
        {"nowrap text that never breaks", true, 0},
    };
    auto requestOf = [](const Case& k) {
        Request r;
        r.text = k.text;
        r.whiteSpace = k.whiteSpace;
        r.styles.push_back({0, 0, 100, runStyle("DejaVu Sans, Noto Sans Arabic", 14)});
        size_t half = r.text.find(' ', r.text.size() / 2);
        r.styles.push_back({0, half, 1, runStyle("DejaVu Sans, Noto Sans Arabic", 14)});
        r.styles.push_back({half, r.text.size(), 2, runStyle("DejaVu Sans, Noto Sans Arabic", 20)});
        if (k.boxes) {
            r.boxes.push_back({5, 50, 18, 12, 9, 0});
            r.boxes.push_back({half, 51, 4, 0, 0, 1});
            r.boxes.push_back({r.text.size(), 52, 4, 0, 0, 2});
        }
        return r;
    };
    // Each case, and the case changed in one input the width does not touch.
    std::vector<Request> requests;
    for (const auto& k : cases) {
        Request r = requestOf(k);
        requests.push_back(r);
        if (!r.boxes.empty()) {
            Request box = r;
            box.boxes[0].width = 40;
            requests.push_back(box);
            requests.push_back(r);
        }
        Request spaces = r;
        spaces.whiteSpace = (r.whiteSpace + 1) % 3;
        requests.push_back(spaces);
        Request larger = r;
        larger.styles[2].style.font_size = 24;
        requests.push_back(larger);
        Request letter = r;
        letter.text[1] = letter.text[1] == 'x' ? 'y' : 'x';
        requests.push_back(letter);
    }
    struct Width {
        double width;
        uint32_t kind, align;
    };
    const Width widths[] = {{120, 0, 0}, {60, 0, 1}, {0, 1, 0}, {0, 2, 2}, {33, 0, 2}};
    auto agree = [&](Request r, Width w) {
        r.width = w.width;
        r.widthKind = w.kind;
        r.align = w.align;
        auto again = layoutOf(kept.get(), r);
        layoutOf(fresh.get(), other);
        auto anew = layoutOf(fresh.get(), r);
        SCOPED_TRACE(r.text + " at " + std::to_string(w.width) + " kind " + std::to_string(w.kind));
        ASSERT_EQ(again.count, anew.count);
        EXPECT_EQ(again.metrics.width, anew.metrics.width);
        EXPECT_EQ(again.metrics.height, anew.metrics.height);
        EXPECT_EQ(again.metrics.min_content, anew.metrics.min_content);
        EXPECT_EQ(again.metrics.max_content, anew.metrics.max_content);
        for (size_t i = 0; i < again.fragments.size(); ++i) {
            const auto &a = again.fragments[i], &b = anew.fragments[i];
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(a.start, b.start);
            EXPECT_EQ(a.end, b.end);
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.height, b.height);
            EXPECT_EQ(a.baseline, b.baseline);
            EXPECT_EQ(a.line, b.line);
            EXPECT_EQ(a.kind, b.kind);
        }
    };
    for (const auto& r : requests)
        for (const auto& w : widths)
            agree(r, w);
    for (const auto& w : widths)
        for (const auto& r : requests)
            agree(r, w);
}

TEST(Paragraph, StrutsOfManyFontsMatchAFreshContext) {
    // A paragraph's strut comes from its first style. One context lays out paragraphs whose struts
    // differ in one font input each, twice over and interleaved, so that later ones may take what
    // earlier ones found; each is checked against a context that has laid out nothing before.
    auto contextOf = [] {
        return contextWith({kDejaVu, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", textFixture("MetricTypo.ttf")});
    };
    struct Case {
        const char* name;
        void (*change)(UiTextRunStyle&);
    };
    const Case cases[] = {
        {"plain", [](UiTextRunStyle&) {}},
        {"larger",
         [](UiTextRunStyle& s) {
             s.font_size = 31;
             s.optical_size = 31;
         }},
        {"taller line", [](UiTextRunStyle& s) { s.line_height = 47; }},
        {"negative leading", [](UiTextRunStyle& s) { s.line_height = 9; }},
        {"normal line height", [](UiTextRunStyle& s) { s.line_height_normal = 1; }},
        {"serif",
         [](UiTextRunStyle& s) {
             s.family = "DejaVu Serif";
             s.family_len = 12;
         }},
        {"own metrics",
         [](UiTextRunStyle& s) {
             s.family = "Metric Typo";
             s.family_len = 11;
         }},
        {"bold", [](UiTextRunStyle& s) { s.font_weight = 700; }},
        {"condensed", [](UiTextRunStyle& s) { s.font_stretch = 87.5; }},
        {"oblique",
         [](UiTextRunStyle& s) {
             s.font_style = 2;
             s.oblique_angle = 14;
         }},
        {"italic", [](UiTextRunStyle& s) { s.font_style = 1; }},
        {"optical size", [](UiTextRunStyle& s) { s.optical_size = 8; }},
        {"letter spacing", [](UiTextRunStyle& s) { s.letter_spacing = 3; }},
        {"fallback list",
         [](UiTextRunStyle& s) {
             s.family = "Nowhere, Metric Typo";
             s.family_len = 20;
         }},
    };
    auto requestOf = [](const Case& k) {
        // The text is small beside every strut, so that the strut decides each line's box.
        Request r;
        r.text = "strut decides these lines";
        r.width = 90;
        UiTextRunStyle strut = runStyle("DejaVu Sans", 20);
        k.change(strut);
        r.styles.push_back({0, 0, 100, strut});
        UiTextRunStyle small = runStyle("DejaVu Sans", 6);
        small.line_height = 2;
        r.styles.push_back({0, r.text.size(), 1, small});
        return r;
    };
    auto kept = contextOf();
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            // Forwards the first time, backwards the second.
            const Case& k = cases[round == 0 ? i : std::size(cases) - 1 - i];
            Request r = requestOf(k);
            auto again = layoutOf(kept.get(), r);
            auto fresh = contextOf();
            auto anew = layoutOf(fresh.get(), r);
            SCOPED_TRACE(std::string(k.name) + " round " + std::to_string(round));
            ASSERT_GT(anew.count, 0);
            ASSERT_EQ(again.count, anew.count);
            EXPECT_EQ(again.metrics.height, anew.metrics.height);
            EXPECT_EQ(again.metrics.width, anew.metrics.width);
            for (size_t f = 0; f < again.fragments.size(); ++f) {
                EXPECT_EQ(again.fragments[f].y, anew.fragments[f].y) << f;
                EXPECT_EQ(again.fragments[f].height, anew.fragments[f].height) << f;
                EXPECT_EQ(again.fragments[f].baseline, anew.fragments[f].baseline) << f;
                EXPECT_EQ(again.fragments[f].line, anew.fragments[f].line) << f;
            }
        }
    }
}

TEST(Paragraph, WordsShapedOnceAgainAndFromTheCacheMatchAFreshContext) {
    // A word is kept in the face's cache from its second shaping on: the same words come in turn
    // new, shaped again and from the cache, and at other places in the paragraph, in one context;
    // each paragraph is checked against a context that has shaped nothing before.
    auto contextOf = [] { return contextWith({kDejaVu, "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"}); };
    struct Case {
        const char* text;
        double letterSpacing;
    };
    const Case cases[] = {
        {"Row 1234: AVA To Wa", 0}, // kerned pairs and digits
        {"office affine ffl", 0},   // ligatures
        {"office affine ffl", 1.5}, // letter spacing turns them off
        {"Yo\tYo \xC2\xAD"
         "Yo soft\xC2\xADhy",
         0},                                                   // a tab and soft hyphens
        {"ab \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 Te", 0}, // Arabic from the fallback face
    };
    auto requestOf = [](const Case& k, bool swapped) {
        std::string text = k.text;
        if (swapped) // the words at other places: each word's glyphs are placed from its own start
            text = "zz " + text.substr(text.find(' ') + 1) + " " + text.substr(0, text.find(' '));
        Request r = simple(text, "DejaVu Sans, Noto Sans Arabic", 15);
        for (auto& s : r.styles)
            s.style.letter_spacing = k.letterSpacing;
        r.width = 400;
        return r;
    };
    auto kept = contextOf();
    for (int round = 0; round < 3; ++round)
        for (bool swapped : {false, true})
            for (const auto& k : cases) {
                Request r = requestOf(k, swapped);
                auto again = layoutOf(kept.get(), r);
                auto fresh = contextOf();
                auto anew = layoutOf(fresh.get(), r);
                SCOPED_TRACE(r.text + " round " + std::to_string(round));
                ASSERT_GT(anew.count, 0);
                ASSERT_EQ(again.count, anew.count);
                EXPECT_EQ(again.metrics.width, anew.metrics.width);
                EXPECT_EQ(again.metrics.min_content, anew.metrics.min_content);
                EXPECT_EQ(again.metrics.max_content, anew.metrics.max_content);
                for (size_t f = 0; f < again.fragments.size(); ++f) {
                    EXPECT_EQ(again.fragments[f].start, anew.fragments[f].start) << f;
                    EXPECT_EQ(again.fragments[f].end, anew.fragments[f].end) << f;
                    EXPECT_EQ(again.fragments[f].x, anew.fragments[f].x) << f;
                    EXPECT_EQ(again.fragments[f].width, anew.fragments[f].width) << f;
                }
            }
}
