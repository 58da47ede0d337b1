// The text-run raster entry: the run is laid out as one unwrapped line by the text engine, and its
// glyph runs are handed to the glyph run render pass, which sizes and draws the raster and keeps it
// for the caller's second call.
#include "RasterState.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <cmath>
#include <vector>

namespace {

struct RunGlyphs {
    std::vector<UiRasterGlyph> glyphs;
};

} // namespace

namespace ui_web::text {

UiGlyphRasterContext* glyph_state(UiTextContext& context) {
    std::uint64_t generation = context.fonts->contextGeneration();
    if (!context.glyphs) {
        context.glyphs = ui_glyph_raster_create();
        if (!context.glyphs)
            return nullptr;
    }
    if (context.glyphGeneration != generation) {
        ui_glyph_raster_set_font_generation(context.glyphs, uintptr_t(generation));
        context.glyphGeneration = generation;
    }
    return context.glyphs;
}

} // namespace ui_web::text

extern "C" {

uint64_t ui_text_raster_render_count(UiTextContext* context) {
    return context ? ui_glyph_raster_render_count(context->glyphs) : 0;
}

intptr_t ui_text_rasterize_scaled(UiTextContext* context, char const* text, size_t text_length,
                                  UiTextRunStyle const* style, uint32_t text_colour, UiTextRaster* out,
                                  double scale, uint8_t* destination, size_t destination_length) {
    if (!context || !style || !out || !ui_web::text::valid_style(*style))
        return -1;
    if (!std::isfinite(scale) || !(scale > 0))
        return -1;
    if (std::round(float(float(style->font_size) * scale)) > 4096.0f)
        return -1;
    auto body = ui_web::text::utf8_view(text, text_length);
    auto family = ui_web::text::utf8_view(style->family, style->family_len);
    if (!body || !family)
        return -1;

    auto& engine = *context->engine;
    UiTextMetrics metrics = engine.measure(*body, *style, *family);
    engine.begin_text_call();
    if (!ui_web::text::glyph_state(*context))
        return -1;
    auto layout = engine.layout(*body, *style, *family);

    // One line: every run sits on the line's baseline at 0.
    std::vector<RunGlyphs> glyphs;
    std::vector<UiRasterGlyphRun> runs;
    if (layout && !layout->lines.empty()) {
        auto const& line = layout->lines.front();
        glyphs.resize(line.runs.size());
        runs.reserve(line.runs.size());
        for (size_t i = 0; i < line.runs.size(); ++i) {
            auto const& run = line.runs[i];
            for (auto const& g : run.glyphs)
                glyphs[i].glyphs.push_back({g.id, g.xOffset, g.yOffset, g.advance});
            UiRasterGlyphRun record{};
            record.font_data = run.fontData ? run.fontData->data() : nullptr;
            record.font_length = run.fontData ? run.fontData->size() : 0;
            record.face_index = run.faceIndex;
            record.font_size = run.size;
            record.embolden = run.syntheticBold ? 1 : 0;
            record.skew_degrees = int32_t(std::lround(run.syntheticSkew));
            record.pen_x = run.offset;
            record.baseline_y = 0;
            record.glyphs = glyphs[i].glyphs.data();
            record.glyph_count = glyphs[i].glyphs.size();
            runs.push_back(record);
        }
    }
    return ui_glyph_runs_rasterize(context->glyphs, runs.data(), runs.size(), text_colour, scale,
                                   metrics.width, metrics.ascent, metrics.descent, metrics.line_height, 0.0,
                                   out, destination, destination_length);
}

intptr_t ui_text_rasterize(UiTextContext* context, char const* text, size_t text_length,
                           UiTextRunStyle const* style, uint32_t text_colour, UiTextRaster* out,
                           uint8_t* destination, size_t destination_length) {
    return ui_text_rasterize_scaled(context, text, text_length, style, text_colour, out, 1.0, destination,
                                    destination_length);
}

} // extern "C"
