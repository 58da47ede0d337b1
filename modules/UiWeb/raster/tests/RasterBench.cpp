// Glyphs a second for outline, CBDT and COLR v1 glyphs at 16 and 64 px.
#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/ui_web.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

using namespace ui_web::glyph_raster;

namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& font, std::vector<std::uint16_t> glyphs) {
    ui_web::colr_raster::ColrRasterizer colour;
    PreparedFace face(font.data(), font.size(), 0, {});
    GlyphRasterRequest request;
    request.fontData = font;
    request.size = float(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        request.glyphId = glyphs[i++ % glyphs.size()];
        auto result = rasterizeGlyphPrepared(colour, face, request);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void Outline(benchmark::State& state) {
    static auto font = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    std::vector<std::uint16_t> glyphs;
    for (std::uint16_t g = 36; g < 36 + 52; ++g)
        glyphs.push_back(g);
    run(state, font, glyphs);
}

void Cbdt(benchmark::State& state) {
    static auto font = readFile("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    std::vector<std::uint16_t> glyphs;
    for (std::uint16_t g = 1000; g < 1020; ++g)
        glyphs.push_back(g);
    run(state, font, glyphs);
}

void ColrV1(benchmark::State& state) {
    static auto font = readFile(std::string(UI_RASTER_FIXTURES) + "/colr1.ttf");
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
    std::vector<std::uint8_t> bytes(1 << 20);
    UiTextRaster record{};
    std::uintptr_t generation = 0;
    for (auto _ : state) {
        ui_glyph_raster_set_font_generation(context, ++generation);
        benchmark::DoNotOptimize(ui_glyph_runs_rasterize(context, &run, 1, 0x000000FF, 1.0, 900, 15, 4, 19, 14,
                                                         &record, bytes.data(), bytes.size()));
    }
    ui_glyph_raster_destroy(context);
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

} // namespace

BENCHMARK(RunLine);
BENCHMARK(Outline)->Arg(16)->Arg(64);
BENCHMARK(Cbdt)->Arg(16)->Arg(64);
BENCHMARK(ColrV1)->Arg(16)->Arg(64);
BENCHMARK_MAIN();
