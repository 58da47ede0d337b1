// Glyphs a second for outline, CBDT and COLR v1 glyphs at 16 and 64 px.
#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/ui_web.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

using namespace ui_web::glyph_raster;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The timed loop shared by the single-glyph benchmarks. The face is prepared once before the loop,
// so the timing covers rasterising alone, and the benchmark argument is the size in pixels. The
// face is built on a pointer into font, which must therefore outlive the loop.
void run(benchmark::State& state, const std::vector<std::uint8_t>& font, std::vector<std::uint16_t> glyphs) {
    ui_web::colr_raster::ColrRasterizer colour;
    PreparedFace face(font.data(), font.size(), 0, {});
    GlyphRasterRequest request;
    request.fontData = font;
    request.size = float(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        // Walks the list in a circle, so with 52 glyphs the 53rd iteration draws the first again.
        // The list must not be empty, since its size is the divisor.
        request.glyphId = glyphs[i++ % glyphs.size()];
        auto result = rasterizeGlyphPrepared(colour, face, request);
        benchmark::DoNotOptimize(result);
    }
    // One glyph per iteration, so the reported item rate is glyphs per second.
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void Outline(benchmark::State& state) {
    // Static, because the library may call the function several times while settling on an
    // iteration count; the file is read just once.
    static auto font = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    std::vector<std::uint16_t> glyphs;
    for (std::uint16_t g = 36; g < 36 + 52; ++g)
        glyphs.push_back(g);
    run(state, font, glyphs);
}

void Cbdt(benchmark::State& state) {
    static auto font = readFile("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    std::vector<std::uint16_t> glyphs;
    // Twenty consecutive glyph ids, 1000 to 1019.
    for (std::uint16_t g = 1000; g < 1020; ++g)
        glyphs.push_back(g);
    run(state, font, glyphs);
}

void ColrV1(benchmark::State& state) {
    static auto font = readFile(std::string(UI_RASTER_FIXTURES) + "/colr1.ttf");
    // The ids are looked up by name in the JSON beside the font, so they follow that file and not
    // a list kept here. The parser throws if the file cannot be read.
    auto ids = nlohmann::json::parse(std::ifstream(std::string(UI_RASTER_FIXTURES) + "/glyph-ids.json"))["colr1"];
    std::vector<std::uint16_t> glyphs = {ids["solid"], ids["layers"], ids["linear_pad"], ids["radial_pad"],
                                         ids["comp_multiply"]};
    run(state, font, glyphs);
}

// A 100-glyph line of DejaVu Sans at 16 px, drawn fresh every time (the retained raster is dropped).
void RunLine(benchmark::State& state) {
    static auto font = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    std::vector<UiRasterGlyph> glyphs;
    for (int i = 0; i < 100; ++i)
        glyphs.push_back({std::uint32_t(36 + i % 52), 0, 0, 9});
    UiRasterGlyphRun run{font.data(), font.size(), 0, 16, nullptr, 0, 0, 0, 0, 14, glyphs.data(), glyphs.size()};
    UiGlyphRasterContext* context = ui_glyph_raster_create();
    // Allocated once outside the loop, so that the allocation is not timed.
    std::vector<std::uint8_t> bytes(1 << 20);
    UiTextRaster record{};
    std::uintptr_t generation = 0;
    for (auto _ : state) {
        // A new font generation makes the raster kept from the previous iteration stale, which
        // forces a real drawing each time.
        ui_glyph_raster_set_font_generation(context, ++generation);
        benchmark::DoNotOptimize(ui_glyph_runs_rasterize(context, &run, 1, 0x000000FF, 1.0, 900, 15, 4, 19, 14,
                                                         &record, bytes.data(), bytes.size()));
    }
    ui_glyph_raster_destroy(context);
    // An item here is a whole line of 100 glyphs, so this rate is not comparable with the
    // single-glyph benchmarks until multiplied by 100.
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// Owns a text context for the length of a benchmark. The handle is created by the member
// initialiser, before the constructor body registers the font with it.
struct Context {
    UiTextContext* handle = ui_text_context_new_bundled_only();
    Context() {
        std::string path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        ui_text_register_font_file(handle, path.data(), path.size());
    }
    ~Context() { ui_text_context_free(handle); }
};

// The style points into family and does not own it, so the string must outlive the style; a
// temporary would leave the pointer dangling.
UiTextRunStyle style16(const std::string& family) {
    UiTextRunStyle s{};
    s.font_size = 16;
    s.font_weight = 400;
    s.line_height_normal = 1;
    s.font_stretch = 100;
    s.optical_size = 16;
    s.family = family.data();
    s.family_len = family.size();
    return s;
}

// Every fragment of a 20-line wrapped paragraph of DejaVu Sans at 16 px, both calls of the size
// protocol per fragment; each fragment is drawn afresh (only the last raster is kept).
void Paragraph20Lines(benchmark::State& state) {
    Context c;
    std::string family = "DejaVu Sans";
    std::string text;
    for (int i = 0; i < 17; ++i)
        text += "Line of words that wraps at the width ";
    UiTextParagraphStyle span{0, text.size(), 1, style16(family)};
    UiTextParagraphMetrics metrics{};
    // Laid out once, untimed and without an output array, only to learn the number of fragments. A
    // negative result would make the inner loop run zero times.
    std::int64_t n = ui_text_paragraph_layout(c.handle, text.data(), text.size(), &span, 1, nullptr, 0, 290, 0, 1, 0,
                                              &metrics, nullptr, 0);
    std::vector<std::uint8_t> bytes(1 << 20);
    for (auto _ : state) {
        for (std::int64_t i = 0; i < n; ++i) {
            UiTextParagraphRaster header{};
            // The first call draws and gives the size; the second, with the same arguments,
            // fetches the bytes. Moving on to the next index displaces the kept raster.
            std::int64_t size = ui_text_paragraph_rasterize(c.handle, text.data(), text.size(), &span, 1, nullptr, 0,
                                                            290, 0, 1, 0, std::uint64_t(i), 0x000000FF, &header,
                                                            nullptr, 0);
            benchmark::DoNotOptimize(ui_text_paragraph_rasterize(c.handle, text.data(), text.size(), &span, 1,
                                                                 nullptr, 0, 290, 0, 1, 0, std::uint64_t(i),
                                                                 0x000000FF, &header, bytes.data(),
                                                                 std::size_t(size)));
        }
    }
    // Items are whole paragraphs, so this counter is needed to work out the time per fragment.
    state.counters["fragments"] = double(n);
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// fillText of a 100-character line of DejaVu Sans at 16 px: drawn afresh (caches emptied) or
// answered from the answer cache, both calls of the size protocol.
void CanvasFillText(benchmark::State& state) {
    Context c;
    std::string family = "DejaVu Sans";
    std::string text;
    while (text.size() < 100)
        text += "The quick brown fox jumps. ";
    // The phrase is 27 characters long; four copies make 108, cut here to 100. It is plain ASCII,
    // so the cut cannot split a character.
    text.resize(100);
    UiCanvasTextRequest r{};
    r.style = style16(family);
    r.a = r.d = 1;
    r.x = 4;
    r.y = 20;
    r.line_width = 1;
    r.miter_limit = 10;
    r.clip_x1 = r.clip_y1 = 4096;
    r.text_colour = 0x000000FF;
    r.output_layout = 1;
    std::vector<std::uint8_t> bytes(1 << 20);
    bool fresh = state.range(0) == 0;
    for (auto _ : state) {
        // Emptied before the size call only, so the second call of the pair can still use the
        // answer of the first.
        if (fresh)
            ui_canvas_text_clear_caches(c.handle);
        UiCanvasTextRaster out{};
        std::size_t size = ui_canvas_text_rasterize(c.handle, text.data(), text.size(), &r, &out, nullptr, 0);
        benchmark::DoNotOptimize(
            ui_canvas_text_rasterize(c.handle, text.data(), text.size(), &r, &out, bytes.data(), size));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

} // namespace

BENCHMARK(Paragraph20Lines);
// Argument 0 clears the caches in each iteration and 1 leaves them filled.
BENCHMARK(CanvasFillText)->Arg(0)->Arg(1);
BENCHMARK(RunLine);
// Here and in the next two the argument is the pixel size that run reads.
BENCHMARK(Outline)->Arg(16)->Arg(64);
BENCHMARK(Cbdt)->Arg(16)->Arg(64);
BENCHMARK(ColrV1)->Arg(16)->Arg(64);
BENCHMARK_MAIN();
