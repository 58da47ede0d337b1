// Paragraph fragment rasters: the glyphs of one text fragment of a laid-out paragraph drawn into an
// alpha mask and, when a colour glyph is among them, a premultiplied colour layer. Text whose web
// faces are still loading is left out and the raster marked as not final.
#include "RasterState.h"
#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ui_web::text {
namespace {

using namespace ui_web::glyph_raster;

// Byte limit applied twice: to the running total of collected glyph images, where a glyph that
// would pass it is left out, and to the finished payload, where passing it gives no raster.
constexpr std::uint64_t kPayloadCeiling = 67108864;

// The visible-cluster rule: [s, e) is hidden when some hidden range overlaps it.
bool hiddenCluster(const std::vector<ByteRange>& hidden, size_t s, size_t e) {
    // Finds the first range whose end lies past s, so hidden must be sorted and its ranges must
    // not overlap. With hidden [3,6) and [10,12), the cluster [6,8) lands on [10,12), and since 10
    // < 8 is false it stays visible.
    auto it = std::upper_bound(hidden.begin(), hidden.end(), s,
                               [](size_t v, const ByteRange& r) { return v < r.second; });
    return it != hidden.end() && it->first < e;
}

// One glyph image waiting to be composed. Rows are tightly packed, with one coverage byte per
// pixel, or four bytes when colour is set. left and top are whole pixels in the same space as the
// fragment's x and y, with y growing downwards.
struct CollectedGlyph {
    std::vector<std::uint8_t> pixels;
    std::int64_t left = 0, top = 0;
    std::uint32_t width = 0, height = 0;
    bool colour = false;
};

// Scales value by factor/255, rounded to nearest: over(200, 128) is 25727 / 255 = 100. A factor of
// 255 returns value unchanged and a factor of 0 gives 0.
std::uint8_t over(unsigned value, unsigned factor) { return std::uint8_t((value * factor + 127) / 255); }

// Columns of an image outside [clipLeft, clipRight) dropped; false when nothing is left.
bool clipColumns(CollectedGlyph& g, std::int64_t clipLeft, std::int64_t clipRight) {
    // With left 10, width 8 and a clip of [12, 15), x0 is 12 and x1 is 15, so each row keeps 3
    // pixels starting 2 columns in.
    std::int64_t x0 = std::max(g.left, clipLeft), x1 = std::min(g.left + std::int64_t(g.width), clipRight);
    if (x1 <= x0)
        return false;
    if (x0 == g.left && x1 == g.left + std::int64_t(g.width))
        return true;
    unsigned bpp = g.colour ? 4 : 1;
    auto w = std::uint32_t(x1 - x0);
    std::vector<std::uint8_t> out(std::size_t(w) * g.height * bpp);
    for (std::uint32_t y = 0; y < g.height; ++y)
        std::memcpy(out.data() + std::size_t(y) * w * bpp,
                    g.pixels.data() + (std::size_t(y) * g.width + std::size_t(x0 - g.left)) * bpp, std::size_t(w) * bpp);
    g.pixels = std::move(out);
    g.left = x0;
    g.width = w;
    return true;
}

std::shared_ptr<ParagraphRaster> emptyRaster(bool final) {
    auto r = std::make_shared<ParagraphRaster>();
    // One transparent pixel stands for "nothing to draw", so the payload length is 1 and the
    // result stays distinct from the null pointer that means failure.
    r->header = {1, 1, 0, 0, 0, 0, final ? 1u : 0u, 0};
    r->payload.assign(1, 0);
    return r;
}

} // namespace

// Works in two passes: glyph images are collected first, because the raster's size is known only
// once the bounds of them all are, and then composed in the order collected. Null means the
// fragment can't be rasterized or the result is too large; a fragment with no visible ink gives
// the one-pixel raster instead.
std::shared_ptr<const ParagraphRaster>
TextEngine::paragraph_raster_visible(const ParagraphLayout& layout, size_t index, uint32_t colour,
                                     const std::vector<ByteRange>& hidden, UiGlyphRasterContext& glyphs) {
    uint64_t epoch = fonts_.visibilityEpoch();
    // Only the last raster is kept. A different text colour still matches when no glyph in that
    // raster used the colour, since a plain mask is the same for every colour. hidden is not
    // compared, so a change in it is noticed here only through the epoch.
    if (lastParagraphRaster_ && lastParagraphRaster_->layout == &layout && lastParagraphRaster_->fragment == index &&
        lastParagraphRaster_->visibilityEpoch == epoch &&
        (lastParagraphRaster_->colour == colour || lastParagraphRaster_->raster->header.depends_on_colour == 0))
        return lastParagraphRaster_->raster;
    if (index >= layout.fragments.size() || layout.fragments[index].isBox || !layout.layout)
        return nullptr;
    const auto& f = layout.fragments[index].record;
    size_t start = size_t(f.start), end = size_t(f.end);
    if (f.line >= layout.layout->lines.size() || f.line >= layout.line_baselines.size())
        return nullptr;
    const auto& line = layout.layout->lines[f.line];

    // Final flag, first estimate: missing glyphs, no cluster at all, or hidden text.
    bool final = layout_range_ready(*layout.layout, start, end);
    // An empty range skips the cluster test and keeps the answer of layout_range_ready.
    if (final && start < end) {
        bool any = false;
        for (const auto& run : line.runs)
            for (const auto c : run.clusters())
                any |= c.start < end && c.end > start;
        final = any;
    }
    for (const auto& h : hidden)
        if (h.first < end && h.second > start)
            final = false;

    double baseline = layout.line_baselines[f.line];
    double lineOffset = f.line < layout.line_offsets.size() ? layout.line_offsets[f.line] : 0.0;
    // Fragment edges in whole pixels, used only for units that reach past the fragment's text
    // range.
    std::int64_t clipLeft = std::int64_t(std::llround(f.x)), clipRight = std::int64_t(std::llround(f.x + f.width));
    std::array<std::uint8_t, 4> colourBytes{std::uint8_t(colour >> 24), std::uint8_t(colour >> 16),
                                            std::uint8_t(colour >> 8), std::uint8_t(colour)};
    auto& colr = contextColour(glyphs);
    auto generation = uintptr_t(fonts_.contextGeneration());
    std::vector<CollectedGlyph> images;
    std::uint64_t collected = 0;
    bool dependsOnColour = false, anyColour = false;
    // Reversed extremes, so the first image collected sets all four bounds.
    std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
    std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;

    for (const auto& run : line.runs) {
        if (!(run.start < end && run.end > start))
            continue;
        // The negated comparison keeps the meaning plain for zero and negative sizes; NaN and
        // infinity are already stopped by isfinite.
        if (!std::isfinite(run.size) || !(run.size > 0) || run.size > 4096 || !run.fontData)
            continue;
        std::vector<AxisValue> axes;
        for (const auto& v : run.variations)
            axes.push_back({v.tag, v.value});
        auto coordinates = normalizedCoordinates(*run.fontData, run.faceIndex, axes);
        PreparedFace face(run.fontData->data(), run.fontData->size(), run.faceIndex, coordinates);
        std::optional<float> skew;
        if (run.syntheticSkew != 0) {
            float angle = run.syntheticSkew;
            // Picks the first style span ending after the run's start, which relies on the spans
            // being ordered by end. With ends 5 and 9, a run starting at 5 takes the second span.
            // Without an oblique span the run's own skew value stands.
            auto span = std::upper_bound(layout.style_spans.begin(), layout.style_spans.end(), run.start,
                                         [](size_t v, const StyleSpan& s) { return v < s.end; });
            if (span != layout.style_spans.end() && span->syntheticOblique)
                angle = span->obliqueAngle;
            // Kept short of 90 degrees, where the tangent of a slant grows without bound.
            skew = std::clamp(angle, -89.0f, 89.0f);
        }

        // Shaping units (a grapheme with its continuations) in text order, each at the left edge
        // of its graphemes on the line.
        struct Unit {
            size_t start, end;
            double x;
        };
        std::vector<std::pair<RunCluster, double>> placed;
        // Pen positions must be taken in the run's own cluster order, before the sort below. After
        // sorting by text position, right-to-left clusters would add up their advances from the
        // wrong end.
        double pen = lineOffset + run.offset;
        for (const auto c : run.clusters()) {
            placed.push_back({c, pen});
            pen += c.advance;
        }
        std::stable_sort(placed.begin(), placed.end(),
                         [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
        std::vector<Unit> units;
        for (const auto& [c, x] : placed) {
            // A continuation widens the unit before it and pulls its left edge to the smaller x. A
            // cluster [4,5) at x 20 followed by a continuation [5,6) at x 12 becomes the unit
            // [4,6) at 12. A continuation with nothing before it starts its own unit.
            if (c.continuation && !units.empty()) {
                units.back().end = std::max(units.back().end, c.end);
                units.back().x = std::min(units.back().x, x);
            } else {
                units.push_back({c.start, c.end, x});
            }
        }

        // Glyphs in visual order, each group of one cluster value advancing from its unit's edge.
        size_t group = std::numeric_limits<size_t>::max();
        double local = 0;
        for (const auto& g : run.glyphs) {
            // Glyphs sharing a cluster value must be adjacent, as the local pen restarts whenever
            // the value changes. Two glyphs with advances 9 and 4 are placed at the unit's x and
            // at x + 9, before their own offsets.
            if (g.cluster != group) {
                group = g.cluster;
                local = 0;
            }
            double advance = g.advance;
            // After the step back below, this is the last unit starting at or before the glyph's
            // cluster: for units at 0, 3 and 7, cluster 5 belongs to the one at 3. A glyph before
            // the first unit is not drawn.
            auto unit = std::upper_bound(units.begin(), units.end(), size_t(g.cluster),
                                         [](size_t v, const Unit& u) { return v < u.start; });
            if (unit == units.begin()) {
                local += advance;
                continue;
            }
            --unit;
            double gx = unit->x + local + g.xOffset;
            // Advanced before the skips below, so a glyph left out still leaves its space for
            // later glyphs of the same group.
            local += advance;
            if (!(unit->start < end && unit->end > start) || hiddenCluster(hidden, unit->start, unit->end))
                continue;
            // The request holds a 16-bit id; a larger one would wrap round to a different glyph.
            if (g.id > 65535)
                continue;
            // A unit shared by two fragments, such as a ligature, is drawn for both and cut to
            // each one's columns. Units wholly inside are not cut, so ink overhanging the
            // fragment's edge survives.
            bool clip = unit->start < start || unit->end > end;
            double gy = baseline - g.yOffset;
            // Splits the position into a whole pixel and a fraction from 0 up to 1, also for
            // negative positions: -0.25 becomes pixel -1 and offset 0.75. The vertical fraction is
            // negated because the glyph's y axis points up, which is also why image->top is
            // subtracted below.
            double fx = std::floor(gx), fy = std::floor(gy);
            GlyphRasterRequest request;
            request.fontData = {run.fontData->data(), run.fontData->size()};
            request.coordinates = coordinates;
            request.faceIndex = run.faceIndex;
            request.offsetX = float(gx - fx);
            request.offsetY = -float(gy - fy);
            request.bytesAlreadyUsed = collected;
            request.size = run.size;
            request.textColour = colourBytes;
            request.skew = skew;
            request.embolden = run.syntheticBold;
            request.glyphId = std::uint16_t(g.id);
            colr.setFontGeneration(generation);
            GlyphResult result = rasterizeGlyphPrepared(colr, face, request);
            countRender(glyphs);
            // A failed glyph is left out but the rest is still drawn; only the final flag records
            // the gap.
            if (std::holds_alternative<Failed>(result)) {
                final = false;
                continue;
            }
            auto* image = std::get_if<GlyphImage>(&result);
            // A result with no image or no area, as a blank glyph may give, is skipped without
            // touching the final flag.
            if (!image || image->width == 0 || image->height == 0)
                continue;
            CollectedGlyph out;
            out.width = image->width;
            out.height = image->height;
            out.left = std::int64_t(fx) + image->left;
            out.top = std::int64_t(fy) - image->top;
            std::size_t pixels = std::size_t(image->width) * image->height;
            // Three subpixel coverages are reduced to one by taking the largest, so 10, 80, 40
            // becomes 80. The fourth byte of each pixel is ignored.
            if (image->content == GlyphContent::SubpixelMask) {
                out.pixels.resize(pixels);
                for (std::size_t i = 0; i < pixels; ++i)
                    out.pixels[i] = std::max({image->pixels[i * 4], image->pixels[i * 4 + 1], image->pixels[i * 4 + 2]});
            } else {
                out.colour = image->content == GlyphContent::Colour;
                out.pixels = std::move(image->pixels);
            }
            std::uint64_t bytes = std::uint64_t(pixels) * (out.colour ? 4 : 1);
            if (collected + bytes > kPayloadCeiling)
                continue;
            if (clip && !clipColumns(out, clipLeft, clipRight))
                continue;
            // Counted after clipping, so only the bytes really kept use up the limit.
            collected += std::uint64_t(out.width) * out.height * (out.colour ? 4 : 1);
            dependsOnColour |= image->usesTextColour;
            anyColour |= out.colour;
            left = std::min(left, out.left);
            top = std::min(top, out.top);
            right = std::max(right, out.left + std::int64_t(out.width));
            bottom = std::max(bottom, out.top + std::int64_t(out.height));
            images.push_back(std::move(out));
        }
    }

    std::shared_ptr<ParagraphRaster> raster;
    if (images.empty()) {
        raster = emptyRaster(final);
    } else {
        // Adds a transparent border of one pixel on each side: ink from column 10 to 18 gives a
        // width of 10, with the ink in columns 1 to 8.
        std::int64_t w = right - left + 2, h = bottom - top + 2;
        // Both sides must fit the header's 32-bit fields, which also keeps their product within 64
        // bits.
        if (w >= (std::int64_t(1) << 32) || h >= (std::int64_t(1) << 32))
            return nullptr;
        std::uint64_t plane = std::uint64_t(w) * std::uint64_t(h);
        // plane is tested alone first, so the multiplication by 5 can't overflow.
        if (plane > kPayloadCeiling || plane * (anyColour ? 5 : 1) > kPayloadCeiling)
            return nullptr;
        raster = std::make_shared<ParagraphRaster>();
        // The mask plane comes first, one byte per pixel, followed by the four-byte colour layer
        // if there is one. A 10 by 10 raster with colour takes 500 bytes, its layer starting at
        // byte 100.
        raster->payload.assign(plane * (anyColour ? 5 : 1), 0);
        std::uint8_t* mask = raster->payload.data();
        std::uint8_t* layer = anyColour ? mask + plane : nullptr;
        for (const auto& g : images) {
            std::size_t ox = std::size_t(g.left - left + 1), oy = std::size_t(g.top - top + 1);
            for (std::uint32_t y = 0; y < g.height; ++y)
                for (std::uint32_t x = 0; x < g.width; ++x) {
                    std::size_t at = (oy + y) * std::size_t(w) + ox + x;
                    std::size_t from = std::size_t(y) * g.width + x;
                    // Mask and layer share each pixel: whatever a glyph covers is faded in both
                    // planes. Tinting the mask with the text colour and adding the layer therefore
                    // reproduces the glyphs' stacking order.
                    if (!g.colour) {
                        unsigned a = g.pixels[from];
                        // Can't pass 255, as the old coverage is scaled to at most 255 - a.
                        // Coverage 128 over 100 gives 128 + 50 = 178.
                        mask[at] = std::uint8_t(a + over(mask[at], 255 - a));
                        if (layer)
                            for (int ch = 0; ch < 4; ++ch)
                                layer[at * 4 + ch] = over(layer[at * 4 + ch], 255 - a);
                    } else {
                        const std::uint8_t* c = g.pixels.data() + from * 4;
                        unsigned inv = 255u - c[3];
                        mask[at] = over(mask[at], inv);
                        // The channels are already multiplied by alpha, so they are added as they
                        // are. The clamp stops a channel larger than its alpha from wrapping round
                        // to a dark value.
                        for (int ch = 0; ch < 4; ++ch)
                            layer[at * 4 + ch] = std::uint8_t(std::min(255u, unsigned(c[ch]) + over(layer[at * 4 + ch], inv)));
                    }
                }
        }
        // The offset runs from the fragment's origin to the raster's corner, border included. With
        // left 10 and f.x 9.5 it is 9 - 9.5 = -0.5.
        raster->header = {std::uint32_t(w),
                          std::uint32_t(h),
                          double(left - 1) - f.x,
                          double(top - 1) - f.y,
                          anyColour ? 1u : 0u,
                          dependsOnColour ? 1u : 0u,
                          final ? 1u : 0u,
                          0};
    }
    // Empty rasters are remembered too, while the null returns above leave the previous entry in
    // place.
    lastParagraphRaster_ = LastParagraphRaster{&layout, index, epoch, colour, raster};
    return raster;
}

namespace {

// The layout's shaping units (a cluster with its continuations) as byte ranges.
std::vector<ByteRange> shaped_clusters(const TextLayout& layout) {
    std::vector<ByteRange> out;
    for (const auto& line : layout.lines)
        for (const auto& run : line.runs) {
            // Sorts a copy, because the layout's own cluster order carries the positions.
            std::vector<RunCluster> clusters = run.clusters().toVector();
            std::stable_sort(clusters.begin(), clusters.end(),
                             [](const auto& a, const auto& b) { return a.start < b.start; });
            for (const auto& c : clusters) {
                // out is shared by all runs and lines, so a run whose first cluster is a
                // continuation extends the last range added before it.
                if (c.continuation && !out.empty())
                    out.back().second = std::max(out.back().second, c.end);
                else
                    out.push_back({c.start, c.end});
            }
        }
    // Runs need not follow text order, so the collected ranges are sorted once more as a whole.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

} // namespace ui_web::text

// Returns the payload length in bytes, -1 on failure, or -2 when the index is out of range or
// names a box. A caller may first pass no destination to learn the length, then repeat the same
// call with a buffer; the raster is held between the two calls, so the second need not lay out or
// draw again.
extern "C" int64_t ui_text_paragraph_rasterize(UiTextContext* context, const char* text, size_t text_len,
                                               const UiTextParagraphStyle* styles, size_t style_count,
                                               const UiTextParagraphBox* boxes, size_t box_count,
                                               double width, uint32_t width_kind, uint32_t white_space,
                                               uint32_t align, uint64_t fragment_index, uint32_t text_colour,
                                               UiTextParagraphRaster* header, uint8_t* destination,
                                               size_t destination_capacity) {
    using namespace ui_web::text;
    ui_web::profile::Scope scope(5);
    if (!context || !header)
        return -1;
    auto input = ParagraphInput::make(text, text_len, styles, style_count, boxes, box_count, width, width_kind,
                                      white_space, align);
    if (!input)
        return -1;
    auto& engine = *context->engine;
    std::string key = input->cache_key();
    // Writes the header in either case, then copies the payload if the buffer is large enough or
    // else parks the raster for the next call. It moves key away, so nothing may use key after it
    // and each path calls it once, as its return.
    auto deliver = [&](std::shared_ptr<const ParagraphRaster> raster) -> int64_t {
        *header = raster->header;
        size_t length = raster->payload.size();
        if (destination && destination_capacity >= length)
            std::memcpy(destination, raster->payload.data(), length);
        else
            engine.pendingParagraphRaster = PendingParagraphRaster{std::move(key), size_t(fragment_index),
                                                                   text_colour, std::move(raster)};
        return int64_t(length);
    };
    // Taken out before the comparison, so a call for anything else drops the parked raster. If the
    // buffer is still too small, deliver parks it again.
    auto pending = std::move(engine.pendingParagraphRaster);
    engine.pendingParagraphRaster.reset();
    if (pending && destination && pending->key == key && pending->fragment == fragment_index &&
        pending->colour == text_colour)
        return deliver(std::move(pending->raster));

    auto glyphs = glyph_state(*context);
    if (!glyphs)
        return -1;
    Instant now = context->fonts->now();
    std::shared_ptr<const ParagraphLayout> layout;
    {
        ui_web::profile::Scope layoutScope(6);
        layout = engine.paragraph_layout(*input);
    }
    if (!layout)
        return -1;
    if (fragment_index >= layout->fragments.size() || layout->fragments[size_t(fragment_index)].isBox)
        return -2;
    const auto& fragment = layout->fragments[size_t(fragment_index)].record;

    std::vector<FontStore::ParagraphSpan> spans;
    for (size_t i = 0; i < style_count; ++i) {
        auto family = utf8_view(styles[i].style.family, styles[i].style.family_len);
        // Family names are copied into the span; one that utf8_view gives no value for becomes an
        // empty name.
        spans.push_back({size_t(styles[i].start), size_t(styles[i].end), std::string(family.value_or("")),
                         runStyleOf(styles[i].style)});
    }
    // Worked out for the whole paragraph, and before drawing, since its hidden ranges decide which
    // glyphs are left out. Only the fragment's own range is then recorded.
    auto visibility = context->fonts->paragraphWebVisibility(layout.get(), input->text, spans,
                                                             shaped_clusters(*layout->layout), now);
    context->fonts->recordWebVisibility(*visibility, size_t(fragment.start), size_t(fragment.end));

    auto raster = engine.paragraph_raster_visible(*layout, size_t(fragment_index), text_colour, visibility->hidden,
                                                  *glyphs);
    if (!raster)
        return -1;
    // The raster may also be held as the engine's last one, so the flag is lowered on a copy and
    // the remembered raster keeps its own.
    if (!visibility->readyFor(size_t(fragment.start), size_t(fragment.end)) && raster->header.final_raster) {
        auto copy = std::make_shared<ParagraphRaster>(*raster);
        copy->header.final_raster = 0;
        raster = std::move(copy);
    }
    return deliver(std::move(raster));
}
