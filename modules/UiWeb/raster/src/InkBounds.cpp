/*
 * Measures the box that the glyph runs will ink, in device pixels with y down, and adds up the
 * bytes needed to draw them. Each glyph is measured either by painting it, when it has COLR
 * paints, or from its outline bounds, which OutlineBoundsCache keeps between calls for faces
 * without colour tables. Painted images go into the caller's glyph map so that the render pass
 * need not paint them again. Run numbering, sizes, skew and emboldening must stay in step with
 * that pass, or the box and the map no longer fit what is drawn.
 */
#include "ui_web/glyph_raster/GlyphRaster.h"

#include "FreeTypeOutline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_COLOR_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace ui_web::glyph_raster {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Merges keeping the old value where the new one is NaN.
void mergeMin(double& into, double v) {
    // std::min returns its first argument when the comparison fails, so a NaN already held in into
    // stays there too.
    double r = std::min(into, v);
    if (!std::isnan(r) && !std::isnan(v))
        into = r;
}
void mergeMax(double& into, double v) {
    double r = std::max(into, v);
    if (!std::isnan(r) && !std::isnan(v))
        into = r;
}

// On failure the total keeps its old value, and the caller gives up on the whole measurement.
bool charge(std::uint64_t& total, std::uint64_t bytes) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(total, bytes, &sum) || sum > kRasterCeiling)
        return false;
    total = sum;
    return true;
}

template <class T>
void append(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Offers a colour image to the call's glyph map: the first image of a key stays, and once one
// image did not fit the allowance no later one is entered.
void offer(InkGlyphMap& map, std::uint32_t ordinal, std::uint32_t glyph, GlyphImage&& image) {
    // Images here were painted with a placeholder grey, so one that uses the text colour would be
    // wrong when drawn.
    if (image.usesTextColour || map.refused)
        return;
    auto key = std::pair{ordinal, glyph};
    if (map.images.count(key) != 0)
        return;
    if (map.bytes + image.pixels.size() > InkGlyphMap::kBytes) {
        map.refused = true;
        return;
    }
    map.bytes += image.pixels.size();
    map.images.emplace(key, std::move(image));
}

} // namespace

// The pointer leads into the map, so it must be read before the next keep or clear.
const OutlineBounds* OutlineBoundsCache::find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.bounds;
}

// An entry costs 72 bytes plus two per coordinate, so three coordinates make 78. The cost is
// stored with the entry so that replacing it subtracts exactly what was added. When either limit
// is reached the whole cache is emptied.
void OutlineBoundsCache::keep(std::string key, OutlineBounds bounds, std::size_t coordinateCount) {
    const std::uint64_t cost = 2 * std::uint64_t(coordinateCount) + 72;
    if (cost > kBytes)
        return;
    if (auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= std::min(bytes_, it->second.cost);
        entries_.erase(it);
    }
    if (entries_.size() >= kEntries || bytes_ + cost > kBytes)
        clear();
    entries_.emplace(std::move(key), Entry{bounds, cost});
    bytes_ += cost;
}

void OutlineBoundsCache::clear() {
    entries_.clear();
    bytes_ = 0;
}

// Gives nullopt when a run's size is out of range, its face cannot be opened, a colour glyph fails
// or the total passes kRasterCeiling. A boundsCache or glyphMap of null just turns that reuse off.
std::optional<InkBoundsResult> singleRasterInkBounds(colr_raster::ColrRasterizer& colour,
                                                     std::span<const std::span<const InkRun>> lines,
                                                     std::optional<float> requestedSkew, double scale,
                                                     double scaledWidth, OutlineBoundsCache* boundsCache,
                                                     InkGlyphMap* glyphMap) {
    // 1. The box spans the advance; its vertical range is empty until a glyph widens it.
    InkBox box{0, scaledWidth, kInf, -kInf};
    std::uint64_t total = 0;
    std::uint32_t ordinal = 0;
    bool hasColour = false;
    for (const auto& line : lines) {
        for (const InkRun& run : line) {
            // 3.2. Runs are numbered as the render pass numbers them, skipped ones included.
            const std::uint32_t runOrdinal = ordinal++;
            // 3.1. Run size in device pixels.
            double product = double(run.fontSize) * scale;
            // One float step above 4096 still counts as 4096, matching the size the render pass
            // uses.
            if (product > 4096 && product <= 4096.00048828125)
                product = 4096;
            float size = float(product);
            if (!std::isfinite(size) || size > 4096)
                return std::nullopt;
            // The run's number is already taken here, so later runs keep the numbers the render
            // pass gives them.
            if (size <= 0)
                continue;
            PreparedFace prepared(run.fontData.data(), run.fontData.size(), run.faceIndex, run.coordinates);
            FT_Face face = prepared.face();
            if (face == nullptr)
                return std::nullopt;
            // 3.7. Synthesis.
            std::optional<float> skew;
            // The same choice and clamp as runSkew, so the measured slant is the drawn one.
            if (run.skewDegrees != 0)
                skew = std::clamp(requestedSkew.value_or(float(run.skewDegrees)), -89.0f, 89.0f);
            // In pixels: size 12 is thickened by 0.5, or 32 units in 26.6.
            double strength = double(size) / 24.0;
            // 3.8. Plain outline faces key their glyphs' bounds for the cache.
            std::string runKey;
            const bool keyed = boundsCache != nullptr && !prepared.hasColrTable() && !prepared.hasColourBitmaps();
            if (keyed) {
                append(runKey, run.fontData.data());
                append(runKey, run.fontData.size());
                append(runKey, run.faceIndex);
                // The count separates the coordinates from the fields that follow, which keeps
                // keys of different lengths distinct.
                append(runKey, run.coordinates.size());
                for (std::int16_t c : run.coordinates)
                    append(runKey, c);
                append(runKey, size);
                append(runKey, run.embolden);
                append(runKey, skew.has_value());
                append(runKey, skew.value_or(0.0f));
            }
            double penX = run.penX;
            for (const InkRunGlyph& g : run.glyphs) {
                // Positions are not rounded here. The render pass rounds an origin by at most half
                // a pixel, which the two-pixel margins below absorb.
                double px = (penX + g.xOffset) * scale, py = (double(run.baselineY) + g.yOffset) * scale;
                penX += g.advance;
                if (g.glyphId > 65535)
                    continue;
                double left = 0, right = 0, top = 0, bottom = 0;
                bool measured = false;
                // The raster needs a colour plane when a glyph has a colour bitmap at this size.
                if (!hasColour && prepared.hasColourBitmaps() &&
                    chooseBitmapStrike(prepared, std::uint16_t(g.glyphId), std::trunc(size)))
                    hasColour = true;
                // 4.2. Colour paints are measured by drawing them.
                if (prepared.hasColrTable() && colr_raster::colrHasGlyph(face, g.glyphId)) {
                    hasColour = true;
                    GlyphRasterRequest request;
                    request.fontData = run.fontData;
                    request.coordinates = run.coordinates;
                    request.faceIndex = run.faceIndex;
                    // Painting gets what is left of the ceiling after the glyphs measured so far.
                    request.bytesAlreadyUsed = total;
                    request.size = size;
                    // The text colour is not known to this function, and the size of the ink is
                    // all that the box needs.
                    request.textColour = {128, 128, 128, 255};
                    request.skew = skew;
                    request.embolden = run.embolden;
                    request.glyphId = std::uint16_t(g.glyphId);
                    GlyphResult result = rasterizeGlyphPrepared(colour, prepared, request);
                    if (std::holds_alternative<Failed>(result))
                        return std::nullopt;
                    // A glyph without an image stays unmeasured and falls to the outline bounds
                    // below.
                    if (auto* image = std::get_if<GlyphImage>(&result)) {
                        // Two pixels of margin on each side: a 10 by 12 image counts as 14 * 16 =
                        // 224 cells, or 896 bytes. The limit on the next line keeps four times the
                        // cells within 64 bits.
                        std::uint64_t cells = (std::uint64_t(image->width) + 4) * (std::uint64_t(image->height) + 4);
                        if (cells > 4611686018427387903ull || !charge(total, 4 * cells))
                            return std::nullopt;
                        left = px + image->left - 2;
                        right = px + image->left + image->width + 2;
                        // The image's top is measured upwards from the baseline while the box runs
                        // downwards. With py 20, top 10 and height 12 the glyph spans 8 to 24,
                        // margins included.
                        top = py - image->top - 2;
                        bottom = py - image->top + image->height + 2;
                        measured = true;
                        // The pixels are moved away here, so the sizes have to be read first.
                        if (glyphMap != nullptr)
                            offer(*glyphMap, runOrdinal, g.glyphId, std::move(*image));
                    }
                }
                // 4.3. Outline bounds, y up.
                if (!measured) {
                    // Used when the outline cannot be scaled or measured: a square reaching one
                    // font size from the origin on each side.
                    double minX = -size, minY = -size, maxX = size, maxY = size;
                    std::string key;
                    const OutlineBounds* hit = nullptr;
                    if (keyed) {
                        key = runKey;
                        append(key, g.glyphId);
                        hit = boundsCache->find(key);
                    }
                    // A glyph drawn from colour layers costs four bytes a pixel and is never cached.
                    bool layered = false;
                    // Cached glyphs are known to have no layers, so a hit skips this query. The
                    // iterator must start zeroed for FreeType to begin at the first layer.
                    if (hit == nullptr) {
                        FT_UInt layerGlyph = 0, colourIndex = 0;
                        FT_LayerIterator layers{};
                        layered = FT_Get_Color_Glyph_Layer(face, g.glyphId, &layerGlyph, &colourIndex, &layers) != 0;
                    }
                    if (hit != nullptr) {
                        minX = hit->minX, minY = hit->minY, maxX = hit->maxX, maxY = hit->maxY;
                    } else if (FT_Outline* outline = detail::scaledOutline(face, g.glyphId, size)) {
                        // Embolden first, then slant, with the same rounding as
                        // rasterizeGlyphPrepared; another order would give other bounds.
                        if (run.embolden) {
                            FT_Pos s = FT_Pos(std::lround(strength * 64.0));
                            FT_Outline_EmboldenXY(outline, s, s);
                        }
                        if (skew) {
                            double k = std::tan(double(*skew) * M_PI / 180.0);
                            FT_Matrix shear{0x10000, FT_Fixed(std::llround(k * 65536.0)), 0, 0x10000};
                            FT_Outline_Transform(outline, &shear);
                        }
                        FT_BBox bb{};
                        // A blank glyph such as a space has an empty box at its origin and is
                        // still charged for its margins, 4 * 4 = 16 cells.
                        if (outline->n_points == 0) {
                            minX = minY = maxX = maxY = 0;
                        } else if (FT_Outline_Get_BBox(outline, &bb) == 0) {
                            minX = bb.xMin / 64.0, minY = bb.yMin / 64.0, maxX = bb.xMax / 64.0, maxY = bb.yMax / 64.0;
                        }
                    }
                    // 4.3.3. Bounds are f32, cached or not; the fallback box of an unscalable glyph is kept too.
                    const OutlineBounds bounds{float(minX), float(minY), float(maxX), float(maxY)};
                    minX = bounds.minX, minY = bounds.minY, maxX = bounds.maxX, maxY = bounds.maxY;
                    if (keyed && hit == nullptr && !layered)
                        boundsCache->keep(std::move(key), bounds, run.coordinates.size());
                    // A width of 9.3 becomes 10 + 4 = 14.
                    double cw = double(std::ceil(float(maxX - minX)) + 4), ch = double(std::ceil(float(maxY - minY)) + 4);
                    // The negated comparisons also reject NaN, which must not reach the integer
                    // casts below.
                    if (!(cw >= 0) || !(ch >= 0) || !std::isfinite(cw) || !std::isfinite(ch))
                        return std::nullopt;
                    std::uint64_t cells = 0;
                    if (__builtin_mul_overflow(std::uint64_t(cw), std::uint64_t(ch), &cells) ||
                        __builtin_mul_overflow(cells, std::uint64_t(layered ? 4 : 1), &cells) || !charge(total, cells))
                        return std::nullopt;
                    // Flips y: with py 20, maxY 9 and minY -3 the glyph spans 9 to 25.
                    left = px + minX - 2, right = px + maxX + 2, top = py - maxY - 2, bottom = py - minY + 2;
                }
                mergeMin(box.x0, left);
                mergeMin(box.y0, top);
                mergeMax(box.x1, right);
                mergeMax(box.y1, bottom);
            }
        }
    }
    // If no glyph was measured the vertical range is still infinite and inverted, which
    // measureGlyphRuns resolves to the line box.
    return InkBoundsResult{box, total, hasColour};
}

} // namespace ui_web::glyph_raster
