#include "TextTestSupport.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

ContextPtr metricContext() {
    return contextWith({textFixture("MetricTypo.ttf"), textFixture("MetricHhea.ttf"), textFixture("MetricNegGap.ttf"),
                        textFixture("MetricZero.ttf"), textFixture("MetricTall.ttf")});
}

double normalHeight(UiTextContext* c, std::string_view family, double size) {
    UiTextRunStyle s = runStyle(family, size);
    double h = -1;
    EXPECT_EQ(ui_text_normal_line_height(c, &s, &h), 0);
    return h;
}

} // namespace

TEST(NormalLineHeight, FromThePrimaryFontsMetrics) {
    auto c = metricContext();
    struct Case {
        const char* family;
        double size;
        double height;
    } cases[] = {
        {"Metric Typo", 16, 19},    // typographic metrics: 13 + 3 + 3
        {"Metric Hhea", 16, 19},    // hhea: 14 + 5 + 0
        {"Metric NegGap", 16, 16},  // a negative gap counts as 0
        {"Metric Zero", 16, 16},    // zero ascent and descent: the 0.8 / 0.2 fallback
        {"Metric Typo", 0, 0},
        {"No Such Family", 16, 16},
        {"No Such Family", 12.5, 13}, // 10 + 3
    };
    for (const auto& k : cases)
        EXPECT_EQ(normalHeight(c.get(), k.family, k.size), k.height) << k.family << " " << k.size;
}

TEST(NormalLineHeight, CachedPerStyleAndScaledPerSize) {
    auto c = metricContext();
    EXPECT_EQ(normalHeight(c.get(), "Metric Hhea", 16), 19);
    size_t entries = c->engine->normal_line_entries();
    UiTextRunStyle big = runStyle("Metric Hhea", 32);
    big.optical_size = 16; // the optical size is part of the key, the font size is not
    double h32 = 0;
    ASSERT_EQ(ui_text_normal_line_height(c.get(), &big, &h32), 0);
    EXPECT_EQ(h32, 29 + 10); // 28.8 -> 29, 9.6 -> 10
    EXPECT_EQ(c->engine->normal_line_entries(), entries);
    UiTextRunStyle s = runStyle("Metric Hhea", 16);
    s.line_height = 5;
    s.letter_spacing = 7;
    double h = 0;
    ASSERT_EQ(ui_text_normal_line_height(c.get(), &s, &h), 0);
    EXPECT_EQ(h, 19);
}

TEST(NormalLineHeight, RefusesBadArguments) {
    auto c = metricContext();
    UiTextRunStyle s = runStyle("\xFF", 16);
    double h = 7;
    EXPECT_EQ(ui_text_normal_line_height(c.get(), &s, &h), -1);
    s = runStyle("Metric Typo");
    s.family = nullptr;
    EXPECT_EQ(ui_text_normal_line_height(c.get(), &s, &h), -1);
    EXPECT_EQ(ui_text_normal_line_height(nullptr, &s, &h), -1);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(c->engine->normal_line_entries(), 0u);
}

TEST(Measure, EmBoxRoundedToSixtyFourths) {
    auto c = metricContext();
    struct Case {
        const char* family;
        double size, emAscent, emDescent;
    } cases[] = {
        {"Metric Typo", 20, 16, 4},
        {"Metric Typo", 16, 12.796875, 3.203125},
        {"Metric Typo", 0, 0, 0},
        {"No Such Family", 20, 16, 4},
    };
    for (const auto& k : cases) {
        UiTextRunStyle s = runStyle(k.family, k.size);
        UiTextMetrics m{};
        ASSERT_EQ(ui_text_measure(c.get(), "AB", 2, &s, &m), 0);
        EXPECT_EQ(m.em_ascent, k.emAscent) << k.family << " " << k.size;
        EXPECT_EQ(m.em_descent, k.emDescent) << k.family << " " << k.size;
    }
}

TEST(Measure, WidthsAndVerticalMetricsOfRuns) {
    auto c = metricContext();
    UiTextRunStyle s = runStyle("Metric Typo", 16);
    UiTextMetrics m{};
    ASSERT_EQ(ui_text_measure(c.get(), "ABCD", 4, &s, &m), 0);
    EXPECT_FLOAT_EQ(m.width, 32); // 500 units each
    EXPECT_FLOAT_EQ(m.ascent, 12.8f);
    EXPECT_FLOAT_EQ(m.descent, 3.2f);
    EXPECT_EQ(m.line_height, 20); // the style's line height
    // Empty text: no width, but the height and em box of a space.
    UiTextMetrics e{};
    ASSERT_EQ(ui_text_measure(c.get(), nullptr, 0, &s, &e), 0);
    EXPECT_EQ(e.width, 0);
    EXPECT_EQ(e.ascent, 0);
    EXPECT_EQ(e.line_height, 20);
    EXPECT_EQ(e.em_ascent, m.em_ascent);
    // Only spaces: every run dropped, the first kept; the width is the spaces' advance.
    UiTextMetrics sp{};
    ASSERT_EQ(ui_text_measure(c.get(), "   ", 3, &s, &sp), 0);
    EXPECT_FLOAT_EQ(sp.width, 24);
    EXPECT_FLOAT_EQ(sp.ascent, 12.8f);
    // Two lines: the wider one is the width.
    UiTextMetrics two{};
    ASSERT_EQ(ui_text_measure(c.get(), "AB\nABCDEF", 9, &s, &two), 0);
    EXPECT_FLOAT_EQ(two.width, 48);
}

TEST(Measure, NormalLineHeightGrowsWithATallerFallback) {
    auto c = metricContext();
    UiTextRunStyle s = runStyle("Metric Typo, Metric Tall", 16);
    s.line_height_normal = 1;
    s.line_height = 19;
    UiTextMetrics latin{}, greek{};
    ASSERT_EQ(ui_text_measure(c.get(), "AB", 2, &s, &latin), 0);
    EXPECT_EQ(latin.line_height, 19);
    ASSERT_EQ(ui_text_measure(c.get(), "A\xCE\xB1", 3, &s, &greek), 0); // A alpha
    EXPECT_FLOAT_EQ(greek.width, 8 + 11); // 500 and 700 units, in whole pixels
    EXPECT_EQ(greek.line_height, 24 + 8);                                     // 1500 / -500 at 16 px
    EXPECT_FLOAT_EQ(greek.ascent, 24);
    s.line_height_normal = 0;
    ASSERT_EQ(ui_text_measure(c.get(), "A\xCE\xB1", 3, &s, &greek), 0);
    EXPECT_EQ(greek.line_height, 19);
}

TEST(Measure, OpticalScaleRoundsTheLineBox) {
    auto c = metricContext();
    UiTextRunStyle s = runStyle("Metric Tall", 20);
    s.optical_size = 10; // s = 2
    s.line_height_normal = 1;
    s.line_height = 0;
    UiTextMetrics m{};
    ASSERT_EQ(ui_text_measure(c.get(), "\xCE\xB1", 2, &s, &m), 0);
    // ascent 30 and descent 10 px: multiples of 2 already; the line box is 40.
    EXPECT_EQ(m.line_height, 40);
}

TEST(Measure, RefusalsLeaveTheContextUntouched) {
    auto c = metricContext();
    UiTextRunStyle s = runStyle("\xC3", 16);
    UiTextMetrics m{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ui_text_measure(c.get(), "abc", 3, &s, &m), -1);
    s = runStyle("Metric Typo");
    EXPECT_EQ(ui_text_measure(c.get(), nullptr, 3, &s, &m), -1);
    EXPECT_EQ(ui_text_measure(c.get(), "abc", 3, nullptr, &m), -1);
    EXPECT_EQ(ui_text_measure(c.get(), "abc", 3, &s, nullptr), -1);
    EXPECT_EQ(m.width, 1);
    EXPECT_EQ(c->engine->primary_ratio_entries(), 0u);
}

TEST(Measure, RegisteringAFontInvalidatesMeasuredRuns) {
    ContextPtr c(ui_text_context_new_bundled_only());
    UiTextRunStyle s = runStyle("Metric Typo", 16);
    UiTextMetrics before{}, after{};
    ASSERT_EQ(ui_text_measure(c.get(), "ABCD", 4, &s, &before), 0);
    EXPECT_EQ(before.width, 0); // no face at all yet
    uint64_t generation = ui_text_context_generation(c.get());
    std::string path = textFixture("MetricTypo.ttf");
    ASSERT_EQ(ui_text_register_font_file(c.get(), path.data(), path.size()), 1);
    EXPECT_NE(ui_text_context_generation(c.get()), generation);
    ASSERT_EQ(ui_text_measure(c.get(), "ABCD", 4, &s, &after), 0);
    EXPECT_FLOAT_EQ(after.width, 32);
}

// A context changed step by step measures as a context made in that state: what it resolved for a
// family list before a registration or a generic's change is not used after it.
TEST(Measure, FamilyListsResolveAgainAfterEachFontChange) {
    const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    const std::string liberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    using Step = std::function<void(UiTextContext*)>;
    auto registering = [](std::string path) {
        return [path](UiTextContext* c) { ASSERT_GT(ui_text_register_font_file(c, path.data(), path.size()), 0); };
    };
    auto serifIs = [](std::string family) {
        return [family](UiTextContext* c) {
            ASSERT_EQ(ui_text_set_generic_family(c, UI_TEXT_GENERIC_SERIF, family.data(), family.size()), 0);
        };
    };
    const std::vector<Step> steps = {registering(kDejaVu), serifIs("DejaVu Sans"), registering(serif),
                                     serifIs("DejaVu Serif"), registering(liberation)};
    ContextPtr changed(ui_text_context_new_bundled_only());
    for (size_t n = 1; n <= steps.size(); ++n) {
        ContextPtr fresh(ui_text_context_new_bundled_only());
        for (size_t k = 0; k < n; ++k)
            steps[k](fresh.get());
        steps[n - 1](changed.get());
        for (std::string family : {"Nope", "Liberation Sans", "Nope, Liberation Sans", "serif"}) {
            UiTextRunStyle s = runStyle(family, 20);
            UiTextMetrics got{}, want{};
            ASSERT_EQ(ui_text_measure(changed.get(), "Wave 123", 8, &s, &got), 0);
            ASSERT_EQ(ui_text_measure(fresh.get(), "Wave 123", 8, &s, &want), 0);
            EXPECT_EQ(got.width, want.width) << "step " << n << ", " << family;
            EXPECT_EQ(got.ascent, want.ascent) << "step " << n << ", " << family;
        }
    }
}
