#include "TextTestSupport.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

using namespace ui_web::text;

TEST(PresentationClusters, Table) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::tuple<size_t, size_t, bool>> clusters;
    } cases[] = {
        {"empty", "", {}},
        {"ascii", "abc", {{0, 1, true}, {1, 2, true}, {2, 3, true}}},
        {"ascii crlf", "a\r\nb", {{0, 1, true}, {1, 2, true}, {2, 3, true}, {3, 4, true}}},
        {"smiling face is text", "\xE2\x98\xBA", {{0, 3, true}}},
        {"smiling face with FE0F", "\xE2\x98\xBA\xEF\xB8\x8F", {{0, 6, false}}},
        {"grinning face", "\xF0\x9F\x98\x80", {{0, 4, false}}},
        {"grinning face with FE0E", "\xF0\x9F\x98\x80\xEF\xB8\x8E", {{0, 7, true}}},
        {"keycap", "#\xE2\x83\xA3\xC3\xA9", {{0, 4, false}, {4, 6, true}}},
        {"keycap with FE0F", "#\xEF\xB8\x8F\xE2\x83\xA3", {{0, 7, false}}},
        {"lone number sign", "#\xC3\xA9", {{0, 1, true}, {1, 3, true}}},
        {"four regional indicators",
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
         {{0, 8, false}, {8, 16, false}}},
        {"three regional indicators", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9",
         {{0, 8, false}, {8, 12, false}}},
        {"indicator after text", "\xC3\xA9\xF0\x9F\x87\xAB", {{0, 2, true}, {2, 6, false}}},
        {"combining mark", "e\xCC\x81x", {{0, 3, true}, {3, 4, true}}},
        {"zwj sequence", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", {{0, 11, false}}},
    };
    for (const auto& c : cases) {
        auto got = presentation_clusters(c.text);
        std::vector<std::tuple<size_t, size_t, bool>> flat;
        for (const auto& g : got)
            flat.emplace_back(g.range.first, g.range.second, g.text_presentation);
        EXPECT_EQ(flat, c.clusters) << c.what;
    }
}

// The kept classes of every code point (each plane's blocks met first in a jumbled order, so a
// block is made from any of its code points) are ICU's answers, asked here one by one.
TEST(CodePointClasses, EveryCodePointAsIcuAnswersIt) {
    const auto raises = [](UCharDirection d) {
        return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER ||
               d == U_LEFT_TO_RIGHT_EMBEDDING || d == U_LEFT_TO_RIGHT_OVERRIDE ||
               d == U_RIGHT_TO_LEFT_EMBEDDING || d == U_RIGHT_TO_LEFT_OVERRIDE ||
               d == U_POP_DIRECTIONAL_FORMAT || d == U_FIRST_STRONG_ISOLATE || d == U_LEFT_TO_RIGHT_ISOLATE ||
               d == U_RIGHT_TO_LEFT_ISOLATE || d == U_POP_DIRECTIONAL_ISOLATE;
    };
    int wrong = 0;
    for (char32_t step = 0; step < 0x200000; ++step) {
        // 0x9E3B is odd: stepping by it modulo 2^21 meets every code point once.
        const char32_t c = (step * 0x9E3Bu) & 0x1FFFFF;
        if (c > 0x10FFFF)
            continue;
        const auto u = UChar32(c);
        const auto breakClass = u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK);
        const uint8_t asked =
            ((u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) || breakClass == U_GCB_SPACING_MARK)
                 ? kExtendsCluster
                 : 0) |
            (u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION) ? kEmojiPresentation : 0) |
            (breakClass == U_GCB_OTHER ? kGraphemeOther : 0) |
            (raises(u_charDirection(u)) ? kRaisesLevel : 0);
        if (codePointClasses(c) != asked && ++wrong <= 10)
            ADD_FAILURE() << std::hex << "U+" << uint32_t(c) << ": kept " << int(codePointClasses(c))
                          << ", ICU " << int(asked);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ResolvedRanges, MergeOnlyAdjacentEqualRanges) {
    auto list = std::make_shared<const FamilyList>(FamilyList{ui_web::font_families::namedFamily("A")});
    auto same = std::make_shared<const FamilyList>(FamilyList{ui_web::font_families::namedFamily("A")});
    std::vector<ResolvedRange> r;
    push_resolved_range(r, 0, 2, list, {}, std::nullopt);
    push_resolved_range(r, 2, 4, same, {}, std::nullopt);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].end, 4u);
    push_resolved_range(r, 5, 6, list, {}, std::nullopt); // a gap
    push_resolved_range(r, 6, 7, list, {{ui_web::platform_fonts::kTagWght, 700}}, std::nullopt);
    EXPECT_EQ(r.size(), 3u);
    // A generic and a named family spelled like its keyword differ.
    FamilyList generic{ui_web::font_families::genericFamily(ui_web::font_families::CssGeneric::Serif)};
    FamilyList named{ui_web::font_families::namedFamily("serif")};
    EXPECT_FALSE(same_families(generic, named));
}

TEST(ResolvedRanges, EmojiListPutsTheFaceFirst) {
    RangeStacks stacks;
    auto stack = std::make_shared<ResolvedStack>();
    stack->entries.push_back({{}, ui_web::font_families::namedFamily("Body")});
    stacks.stack = stack;
    stacks.emoji_families = {"Noto Color Emoji"};
    auto emoji = stacks.names_for(Presentation::Emoji, ui_web::font_families::namedFamily("Face"));
    ASSERT_EQ(emoji->size(), 3u);
    EXPECT_EQ((*emoji)[0].name(), "Face");
    EXPECT_EQ((*emoji)[1].name(), "Noto Color Emoji");
    EXPECT_EQ((*emoji)[2].name(), "Body");
    auto text = stacks.names_for(Presentation::Text, ui_web::font_families::namedFamily("Face"));
    EXPECT_EQ((*text)[0].name(), "Body");
    EXPECT_EQ((*text)[1].name(), "Face");
}

TEST(HiddenRanges, Coalescing) {
    EXPECT_EQ(coalesce_hidden_ranges({{5, 9}, {0, 3}, {3, 4}, {8, 12}}),
              (std::vector<ByteRange>{{0, 4}, {5, 12}}));
    EXPECT_TRUE(coalesce_hidden_ranges({{2, 2}, {4, 1}}).empty());
}

TEST(HiddenRanges, WidenedToShapingUnitsAndReadiness) {
    TextLayout layout;
    TextLine line;
    GlyphRun run;
    run.start = 0;
    run.end = 6;
    // A ligature over bytes 0..3 (three clusters), then "x" and a missing glyph at 4..6.
    run.clusterRecords = {{0, 1, 5, false}, {1, 2, 0, true}, {2, 3, 0, true}, {3, 4, 5, false}, {4, 6, 5, false}};
    run.glyphs = {{7, 5, 0, 0, 0}, {8, 5, 0, 0, 3}, {0, 5, 0, 0, 4}};
    line.runs.push_back(run);
    layout.lines.push_back(line);
    EXPECT_EQ(hidden_shaped_clusters(layout, {{1, 2}}), (std::vector<ByteRange>{{0, 3}}));
    EXPECT_EQ(hidden_shaped_clusters(layout, {{4, 5}}), (std::vector<ByteRange>{{4, 6}})); // inside a character
    EXPECT_TRUE(hidden_shaped_clusters(layout, {{3, 3}}).empty());
    EXPECT_EQ(hidden_shaped_clusters(layout, {{2, 3}, {3, 4}}), (std::vector<ByteRange>{{0, 4}}));
    EXPECT_TRUE(layout_range_ready(layout, 0, 4));
    EXPECT_FALSE(layout_range_ready(layout, 0, 6));
    EXPECT_TRUE(layout_range_ready(layout, 1, 2)); // a continuation: found, glyphs not checked
    TextLayout empty;
    EXPECT_FALSE(layout_range_ready(empty, 0, 1));
    EXPECT_TRUE(layout_range_ready(empty, 1, 1));
}

// ASCII text is split into graphemes and bidi levels without ICU: the same text followed by a
// non-ASCII letter takes ICU's road, and its ASCII part must be split the same way.
// The builder's break positions in `text` below `upTo`.
std::vector<size_t> breaksBelow(LayoutBuilder& builder, const std::string& text, size_t upTo) {
    builder.reset(text, TextProperties{});
    EXPECT_TRUE(builder.build());
    std::vector<size_t> out;
    for (size_t at : builder.breakPositions())
        if (at < upTo)
            out.push_back(at);
    return out;
}

TEST(LayoutGraphemes, AsciiTextSplitsAsIcuSplitsIt) {
    ContextPtr context = contextWith({kDejaVu});
    UiTextRunStyle style = runStyle("DejaVu Sans", 20);
    std::string printable;
    for (char c = 0x20; c < 0x7f; ++c)
        printable += c;
    const std::string texts[] = {printable, "a\r\nb", "\r\n\r\n", "\r\r\n\n", "a\rb\nc", "\t\v\f\x01\x1f\x7f",
                                 "x\r", "\ry", "12:30 -> 3.5% (x)", "Score: 1000123 lives 3"};
    struct Cluster {
        size_t start, end;
        int level;
        bool operator==(const Cluster&) const = default;
    };
    auto clusters = [&](const std::string& text, size_t upTo) {
        auto layout = context->engine->layout(text, style, "DejaVu Sans");
        std::vector<Cluster> out;
        for (const auto& line : layout->lines)
            for (const auto& run : line.runs)
                for (const auto c : run.clusters())
                    if (c.end <= upTo)
                        out.push_back({c.start, c.end, run.level});
        std::sort(out.begin(), out.end(),
                  [](const Cluster& a, const Cluster& b) { return a.start < b.start; });
        return out;
    };
    // The mandatory breaks of one unwrapped line, found in ASCII without ICU.
    LayoutBuilder builder(context->engine->fonts());
    builder.setAnalyseBreaks(false);
    auto mandatoryBreaks = [&](const std::string& text, size_t upTo) {
        return breaksBelow(builder, text, upTo);
    };
    for (const auto& text : texts) {
        auto fast = clusters(text, text.size());
        auto icu = clusters(text + "\xC3\xA9", text.size());
        EXPECT_FALSE(fast.empty()) << text;
        EXPECT_TRUE(fast == icu) << text;
        EXPECT_EQ(mandatoryBreaks(text, text.size()), mandatoryBreaks(text + "\xC3\xA9", text.size())) << text;
    }
}

// ASCII of letters, digits, spaces and infix marks finds its break opportunities without ICU: the
// same text followed by a non-ASCII letter asks ICU, and must break where it breaks below that
// letter. Texts of other characters take ICU's road either way; random texts of the short alphabet
// reach the pairs of digits, letters and marks that a table would miss.
TEST(LayoutBreaks, PlainAsciiBreaksAsIcuBreaksIt) {
    ContextPtr context = contextWith({kDejaVu});
    LayoutBuilder builder(context->engine->fonts());
    auto breaks = [&](const std::string& text, size_t upTo) { return breaksBelow(builder, text, upTo); };
    std::vector<std::string> texts = {"Row 123: the quick brown fox jumps over the lazy dog",
                                      " leading",
                                      "trailing ",
                                      "  two  spaces  ",
                                      "1,5 2.0 10:30 a.5 5.a a:b x; y,z 3;4",
                                      "...,,,::;; ;. .1 1. a. .a",
                                      "wordwiderthananylinecouldholdwithoutbreakingatall 1",
                                      "12345678901234567890",
                                      "",
                                      " ",
                                      "a-b c/d (e) [f] {g} \"h\" 'i' j! k? l% $m #n @o",
                                      "tab\there\nnew line\r\ncr",
                                      "caf\xC3\xA9 na\xC3\xAFve 1\xC2\xA0"
                                      "000 \xE6\x97\xA5\xE6\x9C\xAC"};
    const std::string alphabet = "aZ09 ,.:;";
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        size_t length = 1 + (seed >> 8) % 12;
        for (size_t k = 0; k < length; ++k) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        texts.push_back(text);
    }
    for (const auto& text : texts)
        EXPECT_EQ(breaks(text, text.size()), breaks(text + "\xC3\xA9", text.size())) << '"' << text << '"';
}

// Words shaped apart and taken from the per-face cache must give what shaping each run whole
// gives: glyphs, advances, offsets, clusters and widths, for fonts that shape across a space (which
// must fall back) and fonts that do not, in both directions, with fallback fonts mid-word, marks and
// ligatures beside spaces, and after the cache has seen the words in other strings.
// Printable ASCII one character a word, then in words of digits and signs and of letters.
const std::string kPrintable = [] {
    std::string text;
    for (char c = 0x21; c < 0x7F; ++c)
        text += std::string(1, c) + " ";
    return text + "0123456789 1,5-2.0 -7 9: 10:30 ~~ |x| x| #$%*+ <=> @\\^`|~ A1 1A AV. Wa1 1To 7Ty";
}();

// A layout's lines as text: every run's range, level and advance, its glyphs and its clusters.
std::string shapedLines(const TextLayout& layout) {
    std::ostringstream out;
    out << layout.fullWidth << (layout.rightToLeft ? " rtl" : "") << ';';
    for (const auto& line : layout.lines) {
        out << '{' << line.start << '-' << line.end << ' ' << line.advance;
        for (const auto& run : line.runs) {
            out << '[' << run.start << '-' << run.end << " L" << int(run.level) << " a" << run.advance << ':';
            for (const auto& g : run.glyphs)
                out << ' ' << g.id << '/' << g.advance << '/' << g.xOffset << '/' << g.yOffset << '@'
                    << g.cluster;
            out << " |";
            for (const auto c : run.clusters())
                out << ' ' << c.start << '-' << c.end << '/' << c.advance << (c.continuation ? "c" : "");
            out << ']';
        }
        out << '}';
    }
    return out.str();
}

TEST(WordShaping, CachedWordsShapeAsWholeRuns) {
    const std::string noto = "/usr/share/fonts/truetype/noto/";
    std::initializer_list<std::string> files = {
        kDejaVu,
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
        noto + "NotoSans-Regular.ttf",
        noto + "NotoSansArabic-Regular.ttf",
        noto + "NotoNastaliqUrdu-Regular.ttf",
        noto + "NotoSansHebrew-Regular.ttf",
        noto + "NotoSansDevanagari-Regular.ttf",
        noto + "NotoSansThai-Regular.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
    ContextPtr cached = contextWith(files);
    ContextPtr whole = contextWith(files);
    whole->engine->set_word_cache(false);
    struct Case {
        std::string families;
        std::string text;
    };
    const Case cases[] = {
        {"DejaVu Sans", "Score: 1000123 lives 3"},
        {"DejaVu Sans", "AV AV. To Ty Wa  yo   LT"},                     // kerning pairs around spaces
        {"DejaVu Sans", "fi fl ffi office  waffle"},                     // ligatures between spaces
        {"DejaVu Sans", "\xD8\xA7 \xD9\x8B \xD9\x8E\xD9\x90 \xD9\x8B"},  // space and harakat ligate
        {"DejaVu Sans", " \xCC\x81x a \xCC\x88 b\xE2\x80\x8B \xCC\x81"}, // marks and ignorables after spaces
        {"DejaVu Sans",
         "\xD8\xA7 \xE2\x80\x8B\xD9\x8B \xD8\xA7  \xE2\x81\xA0\xD9\x8E x \xD9\x8Ex"}, // harakat past an
                                                                                      // ignorable
        {"DejaVu Serif", "AV To Wa fi ffl  Ty."},
        {"Liberation Sans", "AV To Wa Ty. T  Y"}, // kerns with the space
        {"Noto Sans", "AV To Wa Ty. office    V A"},
        {"Noto Sans Arabic",
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 "
         "\xD9\x84\xD8\xA7 \xD9\x84\xD8\xA7"}, // joining at word edges, lam-alef
        {"Noto Nastaliq Urdu",
         "\xDB\x8C\xDB\x81 \xD8\xA7\xDB\x8C\xDA\xA9 \xD9\xB9\xDB\x8C\xD8\xB3\xD9\xB9 \xDB\x81\xDB\x92"},
        {"Noto Sans Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D  123 abc"},
        {"Noto Sans Devanagari",
         "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 "
         "\xE0\xA4\xA6\xE0\xA5\x81\xE0\xA4\xA8\xE0\xA4\xBF\xE0\xA4\xAF\xE0\xA4\xBE \xE0\xA4\xB0\xE0\xA5\x8D"},
        {"Noto Sans Thai", "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 "
                           "\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A"},
        // Fallback mid-word and at word edges: Latin in one face, Arabic and Hebrew in others.
        {"DejaVu Serif, Noto Sans Arabic, Noto Sans Hebrew",
         "ab\xD8\xB9\xD8\xB1\xD8\xA8"
         "cd \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7x y\xD7\xA9\xD7\x9C \xD7\x95\xD7\x9D. AV"},
        {"Noto Sans, Noto Sans Arabic", "x\xD9\x84\xD8\xA7 \xD9\x84\xD8\xA7y  \xD8\xB9\xD8\xB1\xD8\xA8 (3)"},
        {"DejaVu Sans", "tab\tin\t\tword  and\tafter "}, // tabs are not split points
        {"DejaVu Serif", "   "},
        {"DejaVu Serif", " lead and trail  "},
        {"DejaVu Serif",
         std::string(200, 'w') + " " + std::string(70, 'i') + " w"}, // words past the kept length
        // Every printable ASCII character, alone and among others: digits and signs that no lookup
        // names take their advances unshaped, the rest are shaped.
        {"DejaVu Sans", kPrintable},
        {"DejaVu Serif", kPrintable},
        {"Liberation Sans", kPrintable},
        {"Noto Sans", kPrintable},
        {"DejaVu Sans",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 10:30 -5, \xD8\xB9\xD8\xB1 2.5 \xD8\xA8 1,000"}, // digits in
                                                                                            // right-to-left
                                                                                            // text
        // Digits and signs in Cyrillic, Greek and CJK runs: words of them beside the letters.
        {"DejaVu Sans", "\xD0\x9E\xD1\x87\xD0\xBA\xD0\xB8: 1000123 \xD0\xA3\xD1\x80 12 \xE2\x80\x93 1,5% (7) "
                        "\xCE\xBB 3.5 \xCE\xB1=2"},
        {"Noto Sans", "\xD0\x9E\xD1\x87\xD0\xBA\xD0\xB8: 1000123 \xD0\xA3\xD1\x80 12 \xE2\x80\x93 1,5% (7) "
                      "\xCE\xBB 3.5 \xCE\xB1=2"},
        {"Noto Sans CJK JP", "\xE5\xBE\x97\xE5\x88\x86 1000123 \xE6\xAE\x8B\xE3\x82\x8A 12 \xE7\xA7\x92 "
                             "\xE3\x82\xAB\xE3\x82\xBF 45 (6) 7:30 AV fi"},
        // Digits marks attach to: marks on a digit, after one across a space and before one.
        {"DejaVu Sans", "1\xCC\x81 20\xCC\x88 3 \xCC\x81 4 \xCC\x81"
                        "5 12 \xCC\xA3"
                        "0"},
        {"Noto Sans", "1\xCC\x81 20\xCC\x88 3 \xCC\x81 4 \xCC\x81"
                      "5 12 \xCC\xA3"
                      "0"},
        {"DejaVu Serif", "1\xCC\x81 20\xCC\x88 3 \xCC\x81 4 \xCC\x81"
                         "5 12 \xCC\xA3"
                         "0"},
    };
    struct Mode {
        LayoutBuilder::CanvasShaping canvas;
        double letterSpacing;
    };
    // Canvas text kerned across spaces (fontKerning 'normal'); under 'auto' words are shaped apart
    // whatever the face's rules, as Chromium shapes them (the recorded canvas text cases hold that).
    const Mode modes[] = {{{}, 0},
                          {{true, 0, 0, true, true}, 0},
                          {{true, 2, 3.5f, true, true}, 0},
                          {{true, 1, 0, false, true}, 0},
                          {{true, 0, 0, true, true}, 1.5}};
    const auto shaped = shapedLines;
    // The cache sees every word first in other strings: the cases' words in reverse order, with
    // neighbours of other faces and directions.
    for (const auto& mode : modes)
        for (const auto& c : cases) {
            UiTextRunStyle style = runStyle(c.families, 20);
            style.letter_spacing = mode.letterSpacing;
            std::string reversed;
            std::istringstream words(c.text);
            for (std::string word; words >> word;)
                reversed = word + "  " + reversed;
            for (const auto& primer : {reversed, c.text, "\xD7\x90 " + c.text + " \xD8\xA8"})
                (void)cached->engine->layout(primer, style, c.families, mode.canvas);
        }
    for (const auto& mode : modes)
        for (const auto& c : cases) {
            UiTextRunStyle style = runStyle(c.families, 20);
            style.letter_spacing = mode.letterSpacing;
            auto a = cached->engine->layout(c.text, style, c.families, mode.canvas);
            auto b = whole->engine->layout(c.text, style, c.families, mode.canvas);
            ASSERT_TRUE(a && b) << c.text;
            EXPECT_EQ(shaped(*a), shaped(*b)) << c.families << ": " << c.text << " (canvas " << mode.canvas.on
                                              << ", direction " << mode.canvas.direction << ")";
        }
}

// Text beyond ASCII whose bidi levels and graphemes one pass over its characters tells skips ICU:
// seeded strings of Latin, Cyrillic, CJK, emoji, marks, joiners, flags, Hangul, Indic and Thai
// clusters, right-to-left letters, Arabic digits and every bidi control, laid out as page text
// and as canvas text in each direction with spacing, must give ICU's levels, clusters and glyphs.
TEST(LayoutScans, TextBeyondAsciiLaysOutAsIcuSplitsIt) {
    const std::string noto = "/usr/share/fonts/truetype/noto/";
    std::initializer_list<std::string> files = {kDejaVu,
                                                "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                                noto + "NotoColorEmoji.ttf",
                                                noto + "NotoSansArabic-Regular.ttf",
                                                noto + "NotoSansHebrew-Regular.ttf",
                                                noto + "NotoSansDevanagari-Regular.ttf",
                                                noto + "NotoSansThai-Regular.ttf"};
    ContextPtr known = contextWith(files);
    ContextPtr icu = contextWith(files);
    icu->engine->set_known_scans(false);
    const std::string families = "DejaVu Sans, Noto Sans CJK JP, Noto Color Emoji, Noto Sans Arabic, Noto "
                                 "Sans Hebrew, Noto Sans Devanagari, "
                                 "Noto Sans Thai";
    // Characters and short sequences the strings are made of.
    const std::vector<std::string> atoms = {"a",
                                            "Q",
                                            "7",
                                            " ",
                                            ".",
                                            "-",
                                            "(",
                                            "%",
                                            "+",
                                            ",",
                                            "/",
                                            "\t",
                                            "\xC2\xA0",
                                            "\xC3\xA9",
                                            "\xC3\x9F",
                                            "\xE2\x82\xAC",
                                            "\xD0\x94",
                                            "\xD0\xB6",
                                            "\xCE\xBB", // Cyrillic, Greek
                                            "\xE5\xBE\x97",
                                            "\xE5\x88\x86",
                                            "\xE3\x82\x8A",
                                            "\xE3\x82\xAB",
                                            "\xEF\xBC\x91", // CJK, kana, fullwidth
                                            "\xED\x95\x9C",
                                            "\xE1\x84\x80",
                                            "\xE1\x85\xA1", // a Hangul syllable and jamo
                                            "\xE2\xAD\x90",
                                            "\xF0\x9F\x92\x8E",
                                            "\xF0\x9F\xAA\x99",
                                            "\xE2\x9D\xA4", // emoji
                                            "\xEF\xB8\x8F",
                                            "\xE2\x80\x8D",
                                            "\xF0\x9F\x8F\xBD",
                                            "\xE2\x83\xA3", // VS16, ZWJ, a skin tone, keycap
                                            "\xF0\x9F\x87\xAF",
                                            "\xF0\x9F\x87\xB5", // regional indicators
                                            "\xCC\x81",
                                            "\xCC\x88",
                                            "\xCC\xA3", // combining marks
                                            "\xD8\xB9",
                                            "\xD8\xB1",
                                            "\xD9\xA3",
                                            "\xD8\x80",
                                            "\xD7\xA9",
                                            "\xD7\x9C", // Arabic, an Arabic digit, a prepend, Hebrew
                                            "\xE0\xA4\xA8",
                                            "\xE0\xA5\x8D",
                                            "\xE0\xA4\xBF",
                                            "\xE0\xB8\xAA",
                                            "\xE0\xB8\xB1",
                                            "\xE0\xB8\xB3", // Devanagari, Thai
                                            "\xE2\x80\x8E",
                                            "\xE2\x80\x8F",
                                            "\xD8\x9C",
                                            "\xE2\x80\xAA",
                                            "\xE2\x80\xAB",
                                            "\xE2\x80\xAC",
                                            "\xE2\x80\xAD",
                                            "\xE2\x80\xAE",
                                            "\xE2\x81\xA6",
                                            "\xE2\x81\xA7",
                                            "\xE2\x81\xA8",
                                            "\xE2\x81\xA9", // bidi controls
                                            "\xE2\x80\xA8",
                                            "\xC2\x85",
                                            "\xC2\xAD",
                                            "\xE2\x80\x8B",
                                            "\xE2\x80\x8C",
                                            "\xEF\xBF\xBD",
                                            "\xEF\xBB\xBF"};
    // Mostly characters that leave ICU out, so that one that needs it comes at every place.
    const std::vector<std::string> plain = {"a",        "7", " ", "\xD0\x94", "\xE5\xBE\x97", "\xE2\xAD\x90",
                                            "\xC3\xA9", ":"};
    struct Mode {
        LayoutBuilder::CanvasShaping canvas;
        double letterSpacing;
    };
    const Mode modes[] = {{{}, 0},
                          {{true, 0, 0, true, false}, 0},
                          {{true, 1, 0, true, false}, 0},
                          {{true, 2, 0, true, false}, 0},
                          {{true, 0, 3.5f, true, true}, 1.5},
                          {{true, 1, 0, false, false}, -0.5}};
    std::uint32_t seed = 0x5ca7;
    auto next = [&](std::size_t below) {
        seed = seed * 1103515245u + 12345u;
        return std::size_t(seed >> 8) % below;
    };
    std::vector<std::string> texts = {"HP 37/100",
                                      "\xD0\x9E\xD1\x87\xD0\xBA\xD0\xB8: 1000123",
                                      "\xE5\xBE\x97\xE5\x88\x86 1000",
                                      "\xE2\xAD\x90 12 \xF0\x9F\x92\x8E 45",
                                      "Lv 5 \xE5\x8B\x87\xE8\x80\x85 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD",
                                      "\xE6\xAE\x8B\xE3\x82\x8A 12\xE7\xA7\x92"};
    for (int i = 0; i < 1200; ++i) {
        std::string text;
        const std::size_t length = 1 + next(10);
        for (std::size_t k = 0; k < length; ++k)
            text += next(3) == 0 ? atoms[next(atoms.size())] : plain[next(plain.size())];
        texts.push_back(text);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Mode& mode = modes[i % std::size(modes)];
        UiTextRunStyle style = runStyle(families, 18);
        style.letter_spacing = mode.letterSpacing;
        auto a = known->engine->layout(texts[i], style, families, mode.canvas);
        auto b = icu->engine->layout(texts[i], style, families, mode.canvas);
        ASSERT_TRUE(a && b) << texts[i];
        EXPECT_EQ(shapedLines(*a), shapedLines(*b)) << '"' << texts[i] << "\" (canvas " << mode.canvas.on
                                                    << ", direction " << mode.canvas.direction << ")";
    }
}
