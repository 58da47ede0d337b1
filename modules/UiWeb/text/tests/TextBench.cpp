// Run measuring and paragraph layout over the system's DejaVu and Noto files, beside
// browser/bench.mjs, which times the same work in headless Chromium.
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"
#include "ui_web/ui_web.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const char* const kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};
const std::string kFamily =
    "DejaVu Sans, Noto Sans Thai, Noto Sans Arabic, Noto Sans Hebrew, Noto Sans CJK JP";

UiTextContext* context() {
    static UiTextContext* c = [] {
        auto* made = ui_text_context_new_bundled_only();
        for (const auto* f : kFonts)
            ui_text_register_font_file(made, f, std::char_traits<char>::length(f));
        return made;
    }();
    return c;
}

UiTextRunStyle style() {
    UiTextRunStyle s{};
    s.font_size = 16;
    s.font_weight = 400;
    s.line_height = 20;
    s.font_stretch = 100;
    s.optical_size = 16;
    s.family = kFamily.data();
    s.family_len = kFamily.size();
    return s;
}

// 10,000 measurements of one short text: the engine's per-style caches are warm.
void BM_MeasureRepeated(benchmark::State& state) {
    UiTextRunStyle s = style();
    UiTextMetrics m{};
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            ui_text_measure(context(), "Score: 12345", 12, &s, &m);
}
BENCHMARK(BM_MeasureRepeated)->Unit(benchmark::kMillisecond);

// 10,000 measurements of distinct texts.
void BM_MeasureDistinct(benchmark::State& state) {
    UiTextRunStyle s = style();
    UiTextMetrics m{};
    std::vector<std::string> texts;
    for (int i = 0; i < 10000; ++i)
        texts.push_back("Item " + std::to_string(i * 7919) + " of the list");
    for (auto _ : state)
        for (const auto& t : texts)
            ui_text_measure(context(), t.data(), t.size(), &s, &m);
}
BENCHMARK(BM_MeasureDistinct)->Unit(benchmark::kMillisecond);

std::string mixedParagraph() {
    std::string unit = "The quick brown fox jumps over the lazy dog. \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2"
                       "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1"
                       "\xD8\xAD\xD8\xA8\xD8\xA7 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86"
                       "\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88. ";
    std::string text;
    while (text.size() < 10240)
        text += unit;
    return text;
}

// A 10 KB mixed-script paragraph at three widths (each a fresh layout: the widths differ).
void BM_ParagraphThreeWidths(benchmark::State& state) {
    std::string text = mixedParagraph();
    UiTextRunStyle s = style();
    std::vector<UiTextParagraphStyle> styles{{0, 0, 0, s}, {0, text.size(), 1, s}};
    UiTextParagraphMetrics m{};
    for (auto _ : state)
        for (double w : {200.0, 400.0, 800.0})
            ui_text_paragraph_layout(context(), text.data(), text.size(), styles.data(), 2, nullptr, 0, w, 0, 1, 0,
                                     &m, nullptr, 0);
}
BENCHMARK(BM_ParagraphThreeWidths)->Unit(benchmark::kMillisecond);

// One long Latin paragraph (40 KB, 80 KB, 1 MiB) laid out at 800 px: the cost must grow linearly.
void BM_LongParagraph(benchmark::State& state) {
    const std::string unit = "The quick brown fox jumps over the lazy dog. ";
    std::string text;
    while (text.size() < std::size_t(state.range(0)))
        text += unit;
    text.resize(std::size_t(state.range(0)));
    UiTextRunStyle s = style();
    std::vector<UiTextParagraphStyle> styles{{0, 0, 0, s}, {0, text.size(), 1, s}};
    UiTextParagraphMetrics m{};
    // A new width each time, across repetitions too: the context keeps the last laid-out paragraph.
    static double width = 800.0;
    for (auto _ : state) {
        width += 0.001;
        ui_text_paragraph_layout(context(), text.data(), text.size(), styles.data(), 2, nullptr, 0, width, 0, 1, 0, &m,
                                 nullptr, 0);
    }
}
BENCHMARK(BM_LongParagraph)->Arg(40 << 10)->Arg(80 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// 10,000 one-line paragraphs never laid out before, as a page of rows of text gives them: one style
// each, a definite width they fit, asked for their size and fragments at once, as the DOM asks.
void BM_PageRowParagraphs(benchmark::State& state) {
    const std::string family = "\"DejaVu Sans\"";
    UiTextRunStyle s = style();
    s.family = family.data();
    s.family_len = family.size();
    s.line_height_normal = 1;
    s.line_height = 18.625;
    static int serial = 0;
    std::vector<UiTextParagraphFragment> fragments(8);
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i) {
            std::string line = "Row " + std::to_string(serial++) + ": the quick brown fox jumps over the lazy dog";
            UiTextParagraphStyle run{0, line.size(), 7, s, 0, 0, 0};
            UiTextParagraphMetrics m{};
            benchmark::DoNotOptimize(ui_text_paragraph_layout(context(), line.data(), line.size(), &run, 1, nullptr,
                                                              0, 1264, 0, 1, 0, &m, fragments.data(), fragments.size()));
        }
}
BENCHMARK(BM_PageRowParagraphs)->Unit(benchmark::kMillisecond);

// 1,000 canvas layouts of score lines never laid out before (one new word each), with words shaped
// apart through the per-face cache (1) or each run shaped whole (0).
void BM_CanvasScoreLinesNew(benchmark::State& state) {
    static UiTextContext* c = [] {
        auto* made = ui_text_context_new_bundled_only();
        ui_text_register_font_file(made, kFonts[0], std::char_traits<char>::length(kFonts[0]));
        return made;
    }();
    const std::string family = "DejaVu Sans";
    UiTextRunStyle s = style();
    s.font_size = 20;
    s.family = family.data();
    s.family_len = family.size();
    c->engine->set_word_cache(state.range(0) != 0);
    static int serial = 0;
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) {
            std::string line = "Score: " + std::to_string(1000000 + serial++) + " lives 3";
            benchmark::DoNotOptimize(c->engine->layout(line, s, family, {true, 0, 0, true}));
        }
}
BENCHMARK(BM_CanvasScoreLinesNew)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The canvas text call as canvas-bench.js makes it, 1,000 score lines never given before, filled (0),
// stroked (1) or measured (2): layout, measure and raster of new text in the library alone.
void BM_CanvasTextCallsNew(benchmark::State& state) {
    static UiTextContext* c = [] {
        auto* made = ui_text_context_new_bundled_only();
        ui_text_register_font_file(made, kFonts[0], std::char_traits<char>::length(kFonts[0]));
        return made;
    }();
    const std::string family = "\"DejaVu Sans\"";
    UiCanvasTextRequest r{};
    r.style = style();
    r.style.font_size = 20;
    r.style.optical_size = 20;
    r.style.family = family.data();
    r.style.family_len = family.size();
    r.a = r.d = 1;
    r.line_width = 1;
    r.miter_limit = 10;
    r.clip_x0 = r.clip_y0 = 0;
    r.clip_x1 = 1920;
    r.clip_y1 = 1080;
    r.mode = std::uint32_t(state.range(0));
    r.text_colour = 0x112233ff;
    static std::vector<std::uint8_t> bytes(262144);
    static int serial = 0;
    UiCanvasTextRaster out{};
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) {
            std::string line = "Score: " + std::to_string(1000000 + serial++) + " lives 3";
            r.x = (i * 13) % 1700;
            r.y = 30 + (i * 7) % 1000;
            benchmark::DoNotOptimize(
                ui_canvas_text_rasterize(c, line.data(), line.size(), &r, &out, bytes.data(), bytes.size()));
        }
}
BENCHMARK(BM_CanvasTextCallsNew)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
