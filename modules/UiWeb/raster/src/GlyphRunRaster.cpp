// The glyph run render pass and its C entry: glyph images composited into a coverage plane and a
// premultiplied colour plane, so that text colour × plane 1 + plane 2 is the run over transparent
// black (a later outline glyph clears plane 2 under it, a later colour glyph clears plane 1).
#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/ui_web.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

// State kept between calls by one caller; nothing here locks, so calls on one context must not
// overlap. The key describes the record and bytes beside it, and an empty key means that no raster
// is retained.
struct UiGlyphRasterContext {
    ui_web::colr_raster::ColrRasterizer colour;
    std::uint64_t renders = 0;
    // Coverage masks of faces without colour sources, by face, size, coordinates, synthesis and
    // glyph; emptied whole when full.
    std::unordered_map<std::string, ui_web::glyph_raster::GlyphImage> outlines;
    // Running total of the costs charged by offerOutline; it must be reset whenever the map is
    // emptied.
    std::uint64_t outlineBytes = 0;
    // Outline bounds for the ink-bounds pass, under the same keys.
    ui_web::glyph_raster::OutlineBoundsCache bounds;
    // The last raster, kept for the caller's second call.
    std::vector<std::uint8_t> key;
    UiTextRaster record{};
    std::vector<std::uint8_t> bytes;
};

namespace {

using namespace ui_web::glyph_raster;

// Appends the object's raw bytes, so a pointer enters a key as an address and not as the data
// behind it. If other font data can appear at the same address,
// ui_glyph_raster_set_font_generation has to be called to drop the old entries.
template <class T>
void append(std::vector<std::uint8_t>& key, const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    key.insert(key.end(), p, p + sizeof(T));
}

template <class T>
void append(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A null pointer is accepted only with a zero count, and embolden must be 0 or 1. Size and
// position must be finite, though a size of zero or less passes and is skipped when drawing.
bool validRun(const UiRasterGlyphRun& run) {
    return (run.font_data != nullptr || run.font_length == 0) && (run.glyphs != nullptr || run.glyph_count == 0) &&
           (run.coordinates != nullptr || run.coordinate_count == 0) && std::isfinite(run.font_size) &&
           std::isfinite(run.pen_x) && std::isfinite(run.baseline_y) && run.embolden <= 1;
}

} // namespace

namespace ui_web::glyph_raster {

colr_raster::ColrRasterizer& contextColour(UiGlyphRasterContext& context) { return context.colour; }

void countRender(UiGlyphRasterContext& context) { ++context.renders; }

std::size_t outlineCacheEntries(const UiGlyphRasterContext& context) { return context.outlines.size(); }

const OutlineBoundsCache& outlineBoundsCache(const UiGlyphRasterContext& context) { return context.bounds; }

// The cost is the pixel bytes, two bytes per coordinate and a flat 120, so a 20 by 30 mask with
// two coordinates costs 600 + 4 + 120 = 724. Storing may erase or clear entries, which invalidates
// pointers obtained from cachedOutline.
void offerOutline(UiGlyphRasterContext& context, std::string key, const GlyphImage& image, std::size_t coordinates) {
    constexpr std::uint64_t kBytes = 4194304;
    std::uint64_t cost = image.pixels.size() + 2 * coordinates + 120;
    // Such a mask would not fit even in an empty cache, and clearing the others for it would be
    // wasted.
    if (cost > kBytes)
        return;
    // A replaced entry is taken out before the limits are tested, so that its bytes are not
    // counted twice. The coordinates are part of the key, so the same count prices the old entry
    // too.
    if (auto it = context.outlines.find(key); it != context.outlines.end()) {
        std::uint64_t old = it->second.pixels.size() + 2 * coordinates + 120;
        context.outlineBytes -= std::min(context.outlineBytes, old);
        context.outlines.erase(it);
    }
    if (context.outlines.size() >= 1024 || context.outlineBytes + cost > kBytes) {
        context.outlines.clear();
        context.outlineBytes = 0;
    }
    context.outlines.emplace(std::move(key), image);
    context.outlineBytes += cost;
}

// The pointer stays good until the entry is erased or the cache is cleared, so copy the image
// before offering another one.
const GlyphImage* cachedOutline(UiGlyphRasterContext& context, const std::string& key) {
    auto it = context.outlines.find(key);
    return it == context.outlines.end() ? nullptr : &it->second;
}

// Clearing the key is what disables reuse, because ui_glyph_runs_rasterize does not match against
// an empty key. The outline and bounds caches are kept.
void forgetLastRaster(UiGlyphRasterContext& context) {
    context.key.clear();
    context.bytes = {};
}

// The context and the run pointer are tested before any run is read. Null runs are fine with a
// count of zero. Metrics need only be finite, while the scale must also be above zero.
bool validGlyphRunsCall(const UiGlyphRasterContext* context, const UiRasterGlyphRun* runs, size_t run_count,
                        double scale, std::initializer_list<double> metrics) {
    if (context == nullptr || (runs == nullptr && run_count != 0))
        return false;
    if (!std::isfinite(scale) || !(scale > 0))
        return false;
    for (double v : metrics)
        if (!std::isfinite(v))
            return false;
    for (size_t i = 0; i < run_count; ++i)
        if (!validRun(runs[i]))
            return false;
    return true;
}

} // namespace ui_web::glyph_raster

// Gives null when the context cannot be allocated; the destroy call accepts that null, as deleting
// null does nothing.
extern "C" UiGlyphRasterContext* ui_glyph_raster_create(void) { return new (std::nothrow) UiGlyphRasterContext(); }

extern "C" void ui_glyph_raster_destroy(UiGlyphRasterContext* context) { delete context; }

// Everything keyed by a font address is dropped together, since the same address may hold another
// font in the new generation. The render count carries on.
extern "C" void ui_glyph_raster_set_font_generation(UiGlyphRasterContext* context, uintptr_t generation) {
    if (context == nullptr)
        return;
    context->colour.setFontGeneration(generation);
    context->key.clear();
    context->bytes.clear();
    context->outlines.clear();
    context->outlineBytes = 0;
    context->bounds.clear();
}

extern "C" uint64_t ui_glyph_raster_render_count(const UiGlyphRasterContext* context) {
    return context ? context->renders : 0;
}

namespace ui_web::glyph_raster {

namespace {

// 4096.00048828125 is the next float after 4096, so a product that overshoots by up to one float
// step is pulled back to the limit. Larger sizes pass through and are refused by
// rasterizeGlyphPrepared. The ink bounds apply the same rule.
float runSize(float fontSize, double scale) {
    double product = double(fontSize) * scale;
    return product > 4096 && product <= 4096.00048828125 ? 4096.0f : float(product);
}

// The skew a run is drawn with: the caller's oblique angle when the run's synthesis slants it.
std::optional<float> runSkew(const UiRasterGlyphRun& r, std::optional<float> requestedSkew) {
    // A requested angle has no effect on a run that is not slanted itself.
    if (r.skew_degrees == 0)
        return std::nullopt;
    // The tangent grows without bound towards 90 degrees, so a request of 120 becomes 89.
    return std::clamp(requestedSkew.value_or(float(r.skew_degrees)), -89.0f, 89.0f);
}

} // namespace

// Scales the line metrics to device pixels, measures the ink and derives the raster's box from
// both. Gives nullopt when measuring fails or the box has more pixels than kRasterCeiling. The
// result also carries colour images painted on the way, for renderGlyphRuns to reuse.
std::optional<GlyphRunGeometry> measureGlyphRuns(UiGlyphRasterContext& context, const UiRasterGlyphRun* runs,
                                                 size_t run_count, double scale, double advance_width, double ascent,
                                                 double descent, double line_height, double first_baseline,
                                                 std::optional<float> requestedSkew) {
    // Sized up front and filled before the spans in line are taken, because growing a vector
    // afterwards would leave those spans dangling.
    std::vector<std::vector<InkRunGlyph>> glyphs(run_count);
    std::vector<InkRun> line(run_count);
    for (size_t i = 0; i < run_count; ++i) {
        const UiRasterGlyphRun& r = runs[i];
        for (size_t k = 0; k < r.glyph_count; ++k)
            glyphs[i].push_back({r.glyphs[k].glyph_id, r.glyphs[k].x_offset, r.glyphs[k].y_offset, r.glyphs[k].advance});
        line[i] = {{r.font_data, r.font_length}, r.face_index, r.font_size,
                   {r.coordinates, r.coordinate_count}, r.embolden != 0, r.skew_degrees, r.pen_x, r.baseline_y,
                   glyphs[i]};
    }
    std::vector<std::span<const InkRun>> lines;
    if (run_count != 0)
        lines.push_back(line);
    double width = advance_width * scale, a = ascent * scale, d = descent * scale, l = line_height * scale;
    GlyphRunGeometry g;
    auto bounds = singleRasterInkBounds(context.colour, lines, requestedSkew, scale, width, &context.bounds,
                                        &g.colourImages);
    if (!bounds)
        return std::nullopt;

    // A line box of height L with the baseline at (A + L − D) / 2, and a pixel of margin.
    double baselineY = (a + l - d) / 2;
    // With ascent 12, descent 4 and line height 20 the baseline is (12 + 20 - 4) / 2 = 14. If the
    // runs were laid out with their first baseline at 12, the shift is 2.
    g.shift = run_count != 0 ? baselineY - first_baseline * scale : baselineY;
    g.left = bounds->box.x0 - 1;
    // For ink from -0.5 to 10.2 the left edge is -1.5 and the width is ceil(10.2 + 1.5 + 1) = 13.
    // The clamp gives at least one column and keeps the later cast in range.
    double w = std::clamp(std::ceil(bounds->box.x1 - g.left + 1), 1.0, 4294967295.0);
    // The line box starts at 0, so the top is at most -1 even when the ink begins lower. Without
    // measured glyphs y0 is infinite and the minimum picks 0.
    g.top = std::min(std::floor(bounds->box.y0 + g.shift), 0.0) - 1;
    if (!std::isfinite(g.top))
        g.top = -1;
    // The raster reaches at least the bottom of the line box, which also replaces the negative
    // infinity left when no glyph was measured.
    double bottom = std::max(std::ceil(bounds->box.y1 + g.shift), l);
    if (std::isnan(bottom))
        bottom = l;
    double h = std::clamp(std::ceil(bottom + 1 - g.top), 1.0, 4294967295.0);
    g.pixels = std::uint64_t(w) * std::uint64_t(h);
    // Counts one byte per pixel, for the coverage plane alone; planGlyphRunPlanes adds the colour
    // plane.
    if (g.pixels > kRasterCeiling)
        return std::nullopt;
    g.hasColour = bounds->hasColour;
    g.width = std::uint32_t(w);
    g.height = std::uint32_t(h);
    // Counted from the raster's top row: a baseline of 14 with a top of -1 is 15.
    g.baseline = baselineY - g.top;
    g.chargedBytes = bounds->chargedBytes;
    return g;
}

// Answers without drawing and stops at the first glyph that has colour. Runs of an unusable size
// and glyph ids beyond 16 bits are passed over rather than treated as errors.
bool layoutHasColour(const UiRasterGlyphRun* runs, size_t run_count, double scale) {
    for (size_t i = 0; i < run_count; ++i) {
        const UiRasterGlyphRun& r = runs[i];
        const float size = runSize(r.font_size, scale);
        if (!(size > 0) || size > 4096 || r.glyph_count == 0)
            continue;
        PreparedFace face(r.font_data, r.font_length, r.face_index, {r.coordinates, r.coordinate_count});
        if (!face.hasColrTable() && !face.hasColourBitmaps())
            continue;
        for (size_t k = 0; k < r.glyph_count; ++k) {
            const std::uint32_t id = r.glyphs[k].glyph_id;
            if (id > 65535)
                continue;
            if (face.hasColrTable() && colr_raster::colrHasGlyph(face.face(), id))
                return true;
            // Strikes are chosen by the truncated size, so 15.9 looks for 15, as in the ink
            // bounds.
            if (face.hasColourBitmaps() && chooseBitmapStrike(face, std::uint16_t(id), float(std::trunc(size))))
                return true;
        }
    }
    return false;
}

// A raster with colour takes five bytes per pixel, one for coverage and four for colour: 100 by 50
// needs 25000 bytes instead of 5000.
bool planGlyphRunPlanes(const GlyphRunGeometry& geometry) {
    return geometry.pixels * (geometry.hasColour ? 5 : 1) <= kRasterCeiling;
}

// The geometry must come from measureGlyphRuns for the same runs, scale and skew, because its
// colour images are found by run number and glyph id. A glyph that fails clears the ready flag and
// the rest are still drawn.
void renderGlyphRuns(UiGlyphRasterContext& context, const UiRasterGlyphRun* runs, size_t run_count,
                     const GlyphRunGeometry& geometry, uint32_t text_colour, double scale,
                     std::optional<float> requestedSkew, UiTextRaster& record, std::vector<std::uint8_t>& bytes) {
    const std::uint64_t pixels = geometry.pixels;
    const std::uint32_t W = geometry.width, H = geometry.height;
    const double left = geometry.left, shift = geometry.shift, top = geometry.top;
    const bool hasColour = geometry.hasColour;
    std::vector<std::uint8_t> mask(pixels, 0), colourPlane(hasColour ? pixels * 4 : 0, 0);
    bool usesText = false, ready = true;
    // The most significant byte comes first, so 0x11223344 becomes 11, 22, 33, 44.
    std::array<std::uint8_t, 4> colourBytes{std::uint8_t(text_colour >> 24), std::uint8_t(text_colour >> 16),
                                            std::uint8_t(text_colour >> 8), std::uint8_t(text_colour)};
    // Starts with the coverage plane; colour images add to it below, which leaves later glyphs a
    // smaller budget.
    std::uint64_t used = pixels;
    for (size_t i = 0; i < run_count; ++i) {
        const UiRasterGlyphRun& r = runs[i];
        const auto ordinal = std::uint32_t(i); // numbered as the ink bounds numbered them
        float size = runSize(r.font_size, scale);
        if (!(size > 0))
            continue;
        PreparedFace face(r.font_data, r.font_length, r.face_index, {r.coordinates, r.coordinate_count});
        std::optional<float> skew = runSkew(r, requestedSkew);
        // What this run already drew or found without an image: each glyph is rasterized once per run.
        std::unordered_map<std::uint32_t, GlyphImage> runImages;
        std::unordered_set<std::uint32_t> runNoImage;
        std::uint64_t runImageBytes = 0;
        constexpr std::uint64_t kRunImageBytes = 4194304;
        double pen = r.pen_x;
        for (size_t k = 0; k < r.glyph_count; ++k) {
            const UiRasterGlyph& g = r.glyphs[k];
            // Whole-pixel origins, both rounded (closer to Chromium than flooring the columns): no
            // subpixel positioning.
            double px = std::round((pen + g.x_offset) * scale - left);
            // With baseline 12, scale 1, shift 2 and top -1 the origin lies on row 15, the
            // baseline recorded in the geometry.
            double py = std::round((double(r.baseline_y) + g.y_offset) * scale + shift - top);
            // Advanced before the range check, so a glyph that is held back still takes up its
            // space.
            pen += g.advance;
            if (g.glyph_id > 65535) {
                ready = false; // held back or out of range: drawn later or never
                continue;
            }
            GlyphRasterRequest request;
            request.fontData = {r.font_data, r.font_length};
            request.coordinates = {r.coordinates, r.coordinate_count};
            request.faceIndex = r.face_index;
            request.bytesAlreadyUsed = used;
            request.size = size;
            request.textColour = colourBytes;
            request.skew = skew;
            request.embolden = r.embolden != 0;
            request.glyphId = std::uint16_t(g.glyph_id);
            // Plain outline faces: the mask may come from the outline cache.
            bool plainFace = !face.hasColrTable() && !face.hasColourBitmaps();
            std::string outlineKey;
            GlyphResult result = NoImage{};
            const GlyphImage* cached = nullptr;
            // The key covers what shapes a mask. Text colour is left out because it does not
            // affect coverage, and position because origins are whole pixels, so one mask serves
            // anywhere.
            if (plainFace) {
                append(outlineKey, r.font_data);
                append(outlineKey, r.font_length);
                append(outlineKey, r.face_index);
                append(outlineKey, size);
                for (size_t c = 0; c < r.coordinate_count; ++c)
                    append(outlineKey, r.coordinates[c]);
                append(outlineKey, r.embolden);
                append(outlineKey, skew.value_or(0.0f));
                // Presence is stored beside the angle, so that no skew and a skew of zero get
                // different keys.
                append(outlineKey, skew.has_value());
                append(outlineKey, request.glyphId);
                cached = cachedOutline(context, outlineKey);
            }
            // Sources are tried from the cheapest: images painted while measuring, then glyphs
            // known to have none, then this run's images, then the outline cache, then a fresh
            // render. Measured images do not depend on the text colour, since those that do are
            // kept out of the map.
            auto measured = geometry.colourImages.images.find({ordinal, g.glyph_id});
            if (measured != geometry.colourImages.images.end()) {
                result = measured->second; // painted once, while measuring
            } else if (runNoImage.count(g.glyph_id) != 0) {
                // Failed glyphs are listed here as well; their first occurrence has already
                // cleared the ready flag.
                continue;
            } else if (auto earlier = runImages.find(g.glyph_id); earlier != runImages.end()) {
                result = earlier->second;
            } else {
                if (cached) {
                    result = *cached;
                } else {
                    result = rasterizeGlyphPrepared(context.colour, face, request);
                    ++context.renders;
                    // Only plain coverage is shared between calls. The key can be moved away
                    // because this glyph no longer needs it.
                    if (auto* made = std::get_if<GlyphImage>(&result);
                        plainFace && made && made->content == GlyphContent::Mask && !made->usesTextColour)
                        offerOutline(context, std::move(outlineKey), *made, r.coordinate_count);
                }
                if (auto* made = std::get_if<GlyphImage>(&result)) {
                    // An image that would pass the allowance is just not remembered; a repeat of
                    // it then goes back to the cache or is rendered again.
                    if (runImageBytes + made->pixels.size() <= kRunImageBytes) {
                        runImageBytes += made->pixels.size();
                        runImages.emplace(g.glyph_id, *made);
                    }
                } else {
                    runNoImage.insert(g.glyph_id);
                }
            }
            if (std::holds_alternative<Failed>(result)) {
                ready = false;
                continue;
            }
            auto* image = std::get_if<GlyphImage>(&result);
            if (image == nullptr)
                continue;
            bool colourGlyph = image->content == GlyphContent::Colour;
            usesText |= image->usesTextColour;
            for (std::uint32_t y = 0; y < image->height; ++y) {
                // The image's top is its height above the origin, so origin row 15 with a top of
                // 10 starts on row 5. Signed 64-bit values let a glyph begin above or left of the
                // planes and be clipped pixel by pixel.
                long long ty = (long long)py - image->top + y;
                if (ty < 0 || ty >= H)
                    continue;
                for (std::uint32_t x = 0; x < image->width; ++x) {
                    long long tx = (long long)px + image->left + x;
                    if (tx < 0 || tx >= W)
                        continue;
                    std::size_t at = std::size_t(ty) * W + std::size_t(tx);
                    if (!hasColour) {
                        // A coverage-only raster keeps the strongest coverage; a stray colour image counts by its alpha.
                        std::size_t p = std::size_t(y) * image->width + x;
                        std::uint8_t cov = colourGlyph ? image->pixels[p * 4 + 3] : image->pixels[p];
                        // The maximum is used so overlapping glyphs do not add up.
                        mask[at] = std::max(mask[at], cov);
                    } else if (colourGlyph) {
                        const std::uint8_t* s = image->pixels.data() + (std::size_t(y) * image->width + x) * 4;
                        unsigned inv = 255u - s[3];
                        std::uint8_t* c = colourPlane.data() + at * 4;
                        // Premultiplied source-over: source 100 with alpha 128 over 200 gives 100
                        // + (200 * 127 + 127) / 255 = 200. The cap keeps the sum within a byte.
                        for (int ch = 0; ch < 4; ++ch)
                            c[ch] = std::uint8_t(std::min(255u, s[ch] + (c[ch] * inv + 127) / 255));
                        // Text already drawn here shows through by the same remainder; at full
                        // alpha its coverage drops to 0.
                        mask[at] = std::uint8_t((mask[at] * inv + 127) / 255);
                    } else {
                        unsigned cov = image->pixels[std::size_t(y) * image->width + x];
                        // Coverage 128 over 128 gives 128 + 64 = 192. No cap is needed, as the
                        // second term cannot exceed 255 - cov.
                        mask[at] = std::uint8_t(cov + (mask[at] * (255u - cov) + 127) / 255);
                        std::uint8_t* c = colourPlane.data() + at * 4;
                        // Colour under the new text fades by the text's coverage, because the text
                        // colour is applied later from the mask.
                        for (int ch = 0; ch < 4; ++ch)
                            c[ch] = std::uint8_t((c[ch] * (255u - cov) + 127) / 255);
                    }
                }
            }
            if (colourGlyph)
                used += std::uint64_t(image->width) * image->height * 4;
        }
    }
    record = UiTextRaster{W, H, geometry.baseline, hasColour ? 1u : 0u, left, usesText ? 1u : 0u, ready ? 1u : 0u};
    bytes = std::move(mask);
    // The coverage plane comes first and the colour plane, if any, follows directly: a 10 by 4
    // raster has 40 bytes, then 160 more.
    bytes.insert(bytes.end(), colourPlane.begin(), colourPlane.end());
}

} // namespace ui_web::glyph_raster

// Meant to be called twice: once without a destination to learn the size and record, then again
// with a buffer, served from the retained raster. Returns the byte count, or -1 for invalid input
// or a raster beyond the ceiling, in which case out is not written.
extern "C" intptr_t ui_glyph_runs_rasterize(UiGlyphRasterContext* context, const UiRasterGlyphRun* runs,
                                            size_t run_count, uint32_t text_colour, double scale,
                                            double advance_width, double ascent, double descent, double line_height,
                                            double first_baseline, UiTextRaster* out, uint8_t* destination,
                                            size_t destination_length) {
    if (!ui_web::glyph_raster::validGlyphRunsCall(context, runs, run_count, scale,
                                                  {advance_width, ascent, descent, line_height, first_baseline}) ||
        out == nullptr)
        return -1;

    // The retained raster of an identical earlier call.
    std::vector<std::uint8_t> key;
    append(key, text_colour);
    for (double v : {scale, advance_width, ascent, descent, line_height, first_baseline})
        append(key, v);
    for (size_t i = 0; i < run_count; ++i) {
        const UiRasterGlyphRun& r = runs[i];
        append(key, r.font_data);
        append(key, r.font_length);
        append(key, r.face_index);
        append(key, r.font_size);
        append(key, r.embolden);
        append(key, r.skew_degrees);
        append(key, r.pen_x);
        append(key, r.baseline_y);
        // The count goes in ahead of the values, so that coordinates cannot be mistaken for the
        // fields after them.
        append(key, r.coordinate_count);
        for (size_t k = 0; k < r.coordinate_count; ++k)
            append(key, r.coordinates[k]);
        append(key, r.glyph_count);
        for (size_t k = 0; k < r.glyph_count; ++k)
            append(key, r.glyphs[k]);
    }
    auto deliver = [&]() -> intptr_t {
        *out = context->record;
        // A missing or short buffer receives nothing, but the needed size is still returned.
        if (destination != nullptr && destination_length >= context->bytes.size())
            std::memcpy(destination, context->bytes.data(), context->bytes.size());
        return intptr_t(context->bytes.size());
    };
    if (!context->key.empty() && key == context->key)
        return deliver();

    auto geometry = ui_web::glyph_raster::measureGlyphRuns(*context, runs, run_count, scale, advance_width, ascent,
                                                           descent, line_height, first_baseline, std::nullopt);
    // Nothing retained has been changed at this point, so the earlier raster and its key still
    // match after a failure.
    if (!geometry || !ui_web::glyph_raster::planGlyphRunPlanes(*geometry))
        return -1;
    ui_web::glyph_raster::renderGlyphRuns(*context, runs, run_count, *geometry, text_colour, scale, std::nullopt,
                                          context->record, context->bytes);
    // Stored last, because a key in place declares that the record and bytes belong to it.
    context->key = std::move(key);
    return deliver();
}
