// The text-run raster entry: the run is laid out as one unwrapped line by the text engine, and its
// glyph runs are handed to the glyph run render pass, which sizes and draws the raster and keeps it
// for the caller's second call.
#include "RasterState.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include "ui_web/glyph_raster/GlyphRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

struct RunGlyphs {
    std::vector<UiRasterGlyph> glyphs; // as laid out: what the ink bounds measure
    std::vector<UiRasterGlyph> drawn;  // held-back glyphs replaced: what the render pass draws
    std::vector<int16_t> coordinates;
};

// Past the 16-bit glyph range: the render pass skips it and still advances the pen.
constexpr uint32_t kHeldBackGlyph = 0x10000;

// Each shaping cluster ends where its graphemes' measured advances end (letter spacing after each
// grapheme, nothing for control characters), as the paragraph raster places them: the last glyph
// of the cluster in visual order takes the difference.
void spaceAsMeasured(const ui_web::text::GlyphRun& run, std::vector<UiRasterGlyph>& glyphs) {
    std::vector<uint32_t> clusters;
    for (const auto& g : run.glyphs)
        clusters.push_back(g.cluster);
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    std::vector<double> difference(clusters.size(), 0.0);
    std::vector<size_t> last(clusters.size(), glyphs.size());
    auto slot = [&](size_t at) -> std::optional<size_t> {
        auto it = std::upper_bound(clusters.begin(), clusters.end(), at);
        if (it == clusters.begin())
            return std::nullopt;
        return size_t(std::prev(it) - clusters.begin());
    };
    for (const auto c : run.clusters())
        if (auto k = slot(c.start))
            difference[*k] += c.advance;
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
        auto k = slot(run.glyphs[i].cluster);
        difference[*k] -= run.glyphs[i].advance;
        last[*k] = i;
    }
    for (size_t k = 0; k < clusters.size(); ++k)
        if (last[k] < glyphs.size())
            glyphs[last[k]].advance += float(difference[k]);
}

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

intptr_t ui_text_rasterize_scaled(UiTextContext* context, const char* text, size_t text_length,
                                  const UiTextRunStyle* style, uint32_t text_colour, UiTextRaster* out,
                                  double scale, uint8_t* destination, size_t destination_length) {
    using namespace ui_web;
    profile::Scope scope(0);
    if (!context || !style || !out || !text::valid_style(*style))
        return -1;
    if (!std::isfinite(scale) || !(scale > 0))
        return -1;
    if (std::round(float(float(style->font_size) * scale)) > 4096.0f)
        return -1;
    auto body = text::utf8_view(text, text_length);
    auto family = text::utf8_view(style->family, style->family_len);
    if (!body || !family)
        return -1;

    auto& engine = *context->engine;
    engine.begin_text_call();
    context->fonts->refreshResolutionGeneration();
    auto& caches = engine.runRasters;
    auto key = raster_cache::SingleRasterKey::make(*body, *family, text_colour, *style, scale,
                                                   context->fonts->resolutionGeneration());
    auto copyOut = [&](const UiTextRaster& record, const std::vector<uint8_t>& bytes) {
        *out = record;
        if (destination && destination_length >= bytes.size())
            std::memcpy(destination, bytes.data(), bytes.size());
        return intptr_t(bytes.size());
    };
    if (const auto* hit = caches.rasters.get(key))
        return copyOut(hit->record, hit->bytes);
    if (caches.pending) {
        if (raster_cache::SingleRasterKey::matches(caches.pending->key, key)) {
            intptr_t n = copyOut(caches.pending->record, caches.pending->bytes);
            if (destination && destination_length >= size_t(n))
                caches.pending.reset();
            return n;
        }
        caches.pending.reset();
    }

    UiTextMetrics metrics = engine.measure(*body, *style, *family);
    auto glyphState = text::glyph_state(*context);
    if (!glyphState)
        return -1;
    auto visibility = context->fonts->webVisibility(*body, *family, text::runStyleOf(*style));
    std::shared_ptr<text::TextLayout> layout;
    {
        profile::Scope layoutScope(1);
        layout = engine.layout(*body, *style, *family);
    }
    bool ready = visibility.readyFor(0, body->size()) && layout && text::layout_range_ready(*layout, 0, body->size());
    std::vector<text::ByteRange> hidden =
        layout ? text::hidden_shaped_clusters(*layout, text::coalesce_hidden_ranges(visibility.hidden))
               : std::vector<text::ByteRange>{};

    // One line: every run sits on the line's baseline at 0.
    std::vector<RunGlyphs> glyphs;
    std::vector<UiRasterGlyphRun> runs;
    if (layout && !layout->lines.empty()) {
        const auto& line = layout->lines.front();
        glyphs.resize(line.runs.size());
        runs.reserve(line.runs.size());
        for (size_t i = 0; i < line.runs.size(); ++i) {
            const auto& run = line.runs[i];
            for (const auto& g : run.glyphs) {
                // Text held back while its web face loads keeps its advance but draws nothing.
                auto it = std::upper_bound(hidden.begin(), hidden.end(), size_t(g.cluster),
                                           [](size_t v, const text::ByteRange& r) { return v < r.second; });
                bool held = it != hidden.end() && it->first <= g.cluster;
                // Shaping offsets are up-positive; the render pass takes y down. Held-back glyphs
                // still count toward the ink bounds.
                glyphs[i].glyphs.push_back({g.id, g.xOffset, -g.yOffset, g.advance});
                glyphs[i].drawn.push_back({held ? kHeldBackGlyph : g.id, g.xOffset, -g.yOffset, g.advance});
            }
            spaceAsMeasured(run, glyphs[i].glyphs);
            spaceAsMeasured(run, glyphs[i].drawn);
            if (run.fontData) {
                std::vector<glyph_raster::AxisValue> axes;
                for (const auto& v : run.variations)
                    axes.push_back({v.tag, v.value});
                glyphs[i].coordinates = glyph_raster::normalizedCoordinates(*run.fontData, run.faceIndex, axes);
            }
            UiRasterGlyphRun record{};
            record.font_data = run.fontData ? run.fontData->data() : nullptr;
            record.font_length = run.fontData ? run.fontData->size() : 0;
            record.face_index = run.faceIndex;
            record.font_size = run.size;
            record.coordinates = glyphs[i].coordinates.data();
            record.coordinate_count = glyphs[i].coordinates.size();
            record.embolden = run.syntheticBold ? 1 : 0;
            record.skew_degrees = int32_t(std::lround(run.syntheticSkew));
            record.pen_x = run.offset;
            record.baseline_y = 0;
            record.glyphs = glyphs[i].glyphs.data();
            record.glyph_count = glyphs[i].glyphs.size();
            runs.push_back(record);
        }
    }
    std::vector<UiRasterGlyphRun> drawnRuns = runs;
    for (size_t i = 0; i < drawnRuns.size(); ++i)
        drawnRuns[i].glyphs = glyphs[i].drawn.data();
    // An oblique style slants synthesized runs by its own angle.
    std::optional<float> requestedSkew;
    if (style->font_style == 2)
        requestedSkew = float(style->oblique_angle);
    if (!glyph_raster::validGlyphRunsCall(glyphState, runs.data(), runs.size(), scale,
                                          {metrics.width, metrics.ascent, metrics.descent, metrics.line_height}))
        return -1;
    std::optional<glyph_raster::GlyphRunGeometry> geometry;
    {
        profile::Scope inkScope(2);
        geometry = glyph_raster::measureGlyphRuns(*glyphState, runs.data(), runs.size(), scale, metrics.width,
                                                  metrics.ascent, metrics.descent, metrics.line_height, 0.0,
                                                  requestedSkew);
    }
    // The planes the raster needs, known before anything is drawn, within the ceiling.
    if (!geometry || !glyph_raster::planGlyphRunPlanes(*geometry))
        return -1;
    UiTextRaster record{};
    std::vector<uint8_t> bytes;
    {
        profile::Scope renderScope(3);
        glyph_raster::renderGlyphRuns(*glyphState, drawnRuns.data(), drawnRuns.size(), *geometry, text_colour, scale,
                                      requestedSkew, record, bytes);
    }
    intptr_t n = intptr_t(bytes.size());
    if (!ready)
        record.ready = 0;
    copyOut(record, bytes);
    // Kept for the caller's second call: in the cache when it fits, else in the pending slot.
    if (record.uses_text_colour == 0)
        key.colour.reset();
    if (raster_cache::entryCost(key, bytes.size()) <= raster_cache::kRasterCacheBytes)
        caches.rasters.insert(std::move(key), record, std::move(bytes));
    else if (!destination || destination_length < size_t(n))
        caches.pending = raster_cache::RasterEntry{std::move(key), record, std::move(bytes)};
    return n;
}

intptr_t ui_text_rasterize(UiTextContext* context, const char* text, size_t text_length,
                           const UiTextRunStyle* style, uint32_t text_colour, UiTextRaster* out,
                           uint8_t* destination, size_t destination_length) {
    return ui_text_rasterize_scaled(context, text, text_length, style, text_colour, out, 1.0, destination,
                                    destination_length);
}

} // extern "C"
