#include "TextTestSupport.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace ui_web::text;

TEST(PresentationClusters, Table) {
    struct Case {
        char const* what;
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
    for (auto const& c : cases) {
        auto got = presentation_clusters(c.text);
        std::vector<std::tuple<size_t, size_t, bool>> flat;
        for (auto const& g : got)
            flat.emplace_back(g.range.first, g.range.second, g.text_presentation);
        EXPECT_EQ(flat, c.clusters) << c.what;
    }
}

TEST(ResolvedRanges, MergeOnlyAdjacentEqualRanges) {
    auto list = std::make_shared<FamilyList const>(FamilyList{ui_web::font_families::namedFamily("A")});
    auto same = std::make_shared<FamilyList const>(FamilyList{ui_web::font_families::namedFamily("A")});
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
    run.clusters = {{0, 1, 5, false}, {1, 2, 0, true}, {2, 3, 0, true}, {3, 4, 5, false}, {4, 6, 5, false}};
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
        bool operator==(Cluster const&) const = default;
    };
    auto clusters = [&](std::string const& text, size_t upTo) {
        auto layout = context->engine->layout(text, style, "DejaVu Sans");
        std::vector<Cluster> out;
        for (auto const& line : layout->lines)
            for (auto const& run : line.runs)
                for (auto const& c : run.clusters)
                    if (c.end <= upTo)
                        out.push_back({c.start, c.end, run.level});
        std::sort(out.begin(), out.end(), [](Cluster const& a, Cluster const& b) { return a.start < b.start; });
        return out;
    };
    for (auto const& text : texts) {
        auto fast = clusters(text, text.size());
        auto icu = clusters(text + "\xC3\xA9", text.size());
        EXPECT_FALSE(fast.empty()) << text;
        EXPECT_TRUE(fast == icu) << text;
    }
}
