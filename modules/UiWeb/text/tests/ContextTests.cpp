#include "TextTestSupport.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace ui_web::text;

TEST(TextContext, GenerationStartsAtOneAndNullHandlesAreHarmless) {
    ContextPtr c(ui_text_context_new_bundled_only());
    EXPECT_EQ(ui_text_context_generation(c.get()), 1u);
    EXPECT_EQ(ui_text_context_generation(c.get()), 1u);
    EXPECT_EQ(ui_text_context_generation(nullptr), 0u);
    ui_text_context_free(nullptr);
    ContextPtr system(ui_text_context_new());
    EXPECT_EQ(ui_text_context_generation(system.get()), 1u);
}

TEST(TextContext, RunStyleCheck) {
    struct Case {
        const char* what;
        void (*change)(UiTextRunStyle&);
        bool valid;
    };
    double nan = std::numeric_limits<double>::quiet_NaN();
    (void)nan;
    Case cases[] = {
        {"plain", [](UiTextRunStyle&) {}, true},
        {"oblique angle without oblique", [](UiTextRunStyle& s) { s.oblique_angle = 5; }, false},
        {"oblique angle with oblique", [](UiTextRunStyle& s) { s.font_style = 2; s.oblique_angle = 5; }, true},
        {"negative zero angle", [](UiTextRunStyle& s) { s.oblique_angle = -0.0; }, true},
        {"optical size -0", [](UiTextRunStyle& s) { s.optical_size = -0.0; }, true},
        {"optical size -1", [](UiTextRunStyle& s) { s.optical_size = -1; }, false},
        {"optical size NaN", [](UiTextRunStyle& s) { s.optical_size = std::nan(""); }, false},
        {"weight 0.5", [](UiTextRunStyle& s) { s.font_weight = 0.5; }, false},
        {"weight 1000.5", [](UiTextRunStyle& s) { s.font_weight = 1000.5; }, false},
        {"letter spacing low bound", [](UiTextRunStyle& s) { s.letter_spacing = -1048576; }, true},
        {"font size infinite", [](UiTextRunStyle& s) { s.font_size = INFINITY; }, false},
        {"font style 3", [](UiTextRunStyle& s) { s.font_style = 3; }, false},
        {"line height normal 2", [](UiTextRunStyle& s) { s.line_height_normal = 2; }, false},
        {"stretch 1000.5", [](UiTextRunStyle& s) { s.font_stretch = 1000.5; }, false},
    };
    for (const auto& c : cases) {
        UiTextRunStyle s = runStyle("x");
        c.change(s);
        EXPECT_EQ(valid_style(s), c.valid) << c.what;
    }
}

TEST(TextContext, Utf8View) {
    EXPECT_EQ(utf8_view(nullptr, 0), std::string_view());
    EXPECT_FALSE(utf8_view(nullptr, 1));
    EXPECT_FALSE(utf8_view("\xC3", 1));
    EXPECT_FALSE(utf8_view("\xED\xA0\x80", 3)); // a surrogate
    EXPECT_EQ(utf8_view("\xC3\xA9", 2), std::string_view("\xC3\xA9"));
}

namespace {
int gBegins = 0;
void* begin(uint32_t) {
    ++gBegins;
    return &gBegins;
}
void end(void*) {}
void* otherBegin(uint32_t) {
    return nullptr;
}
} // namespace

TEST(TextContext, ProfilerHooksAreSetOnceAndWrapParagraphLayout) {
    ui_web_set_profiler(nullptr, end); // ignored
    ui_web_set_profiler(begin, end);
    ui_web_set_profiler(otherBegin, end); // changes nothing
    auto c = contextWith({kDejaVu});
    UiTextParagraphStyle style{0, 0, 1, runStyle("DejaVu Sans")};
    UiTextParagraphMetrics m{};
    int before = gBegins;
    EXPECT_EQ(ui_text_paragraph_layout(c.get(), nullptr, 0, &style, 1, nullptr, 0, 100, 0, 1, 0, &m, nullptr, 0), 0);
    EXPECT_EQ(gBegins, before + 1);
}
