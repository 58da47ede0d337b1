/*
 * Checks drawing commands before use and measures the variable-sized data they carry. The
 * validators throw std::runtime_error on the first broken rule and return nothing on success. They
 * test array length first, because the later checks read paint values at fixed indices. Decoders
 * from the paint namespace are run with their results discarded, so here they matter only when
 * they throw.
 */
#include "tovarin/canvas_cmd/Op.h"

#include "Canvas2d/CanvasPaintRecords.h"

#include <cmath>
#include <stdexcept>

namespace tovarin::canvas_cmd {

namespace paint = dom_core::detail;

namespace {

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

std::uint64_t valueBytes(std::size_t count) { return 8ULL * count; }

// Adds element counts directly, as coverage and colour are counted one byte per element, unlike
// the eight-byte values above.
std::uint64_t rasterBytes(const dom_core::TextRaster& raster) {
    return raster.coverage.size() + raster.color.size();
}

bool allFinite(std::span<const double> values) {
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// Shared by fills (base 6) and strokes (base 15).
void validatePathPaint(std::span<const double> values, std::size_t base, std::size_t compositeAt,
                       std::size_t alphaAt) {
    // Accepted lengths are base, base + 2, or base + 14 and up: for fills 6, 8 or at least 20, for
    // strokes 15, 17 or at least 29. This also puts the alpha and composite indices in range.
    const std::size_t n = values.size();
    if (!(n == base || n == base + 2 || n >= base + 14)) {
        fail("canvas2d: path paint has invalid arity");
    }
    if (!allFinite(values)) {
        fail("canvas2d: paint must be finite");
    }
    const double alpha = values[alphaAt];
    if (!(alpha >= 0.0 && alpha <= 1.0)) {
        fail("canvas2d: invalid path paint");
    }
    (void)paint::canvasCompositeOp(values[compositeAt]);
    // The arity found here tells the gradient decoder how many leading values belong to the plain
    // paint.
    const std::size_t arity = paint::canvasPaintBaseArity(values, base);
    (void)paint::canvasGradientPaint(values, arity, alpha);
}

// The values a pattern and a filter add to a command.
std::size_t paintExtras(const std::optional<PatternPaint>& pattern, const std::vector<double>& filter) {
    return (pattern ? pattern->block.size() : 0) + filter.size();
}

void validateExtras(const std::optional<PatternPaint>& pattern, const std::vector<double>& filter) {
    if (pattern) {
        validatePattern(*pattern);
    }
    validateFilter(filter);
}

} // namespace

// Any std::runtime_error from the decoder is replaced by one uniform message; other exception
// types pass through.
void validatePattern(const PatternPaint& pattern) {
    paint::PathPattern decoded;
    try {
        (void)paint::decodeCanvasPatternBlock(pattern.block, decoded);
    } catch (const std::runtime_error&) {
        fail("canvas2d: invalid pattern paint");
    }
}

void validateFilter(std::span<const double> filter) {
    try {
        (void)paint::decodeCanvasFilter(filter);
    } catch (const std::runtime_error&) {
        fail("canvas2d: invalid filter");
    }
}

// Counts variable-sized contents, not the fixed fields of the op. A fill with 10 path values, no
// clip, 6 paint values and no extras gives 16 * 8 = 128 bytes.
std::uint64_t payloadBytes(const Op& op) {
    return std::visit(
        [](const auto& k) -> std::uint64_t {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Put>) {
                return k.rgba.size();
            } else if constexpr (std::is_same_v<K, FillPath>) {
                return valueBytes(k.path.size() + k.clip.size() + k.paint.size() + paintExtras(k.pattern, k.filter));
            } else if constexpr (std::is_same_v<K, StrokePath>) {
                return valueBytes(k.path.size() + k.clip.size() + k.paint.size() + k.dash.size() +
                                  paintExtras(k.pattern, k.filter));
            } else if constexpr (std::is_same_v<K, DrawCanvasScaled> || std::is_same_v<K, DrawImageScaled>) {
                return valueBytes(k.clip.size() + k.paint.size() + k.filter.size());
            } else if constexpr (std::is_same_v<K, Text>) {
                // Text pixels may sit in the run, in separate layers or in the packed pool, so all
                // of these are summed.
                std::uint64_t bytes = rasterBytes(k.result.run) + rasterBytes(k.run) + k.result.packed.size();
                for (const auto& layer : k.result.glyphs) {
                    bytes += rasterBytes(layer.raster);
                }
                return bytes + valueBytes(k.clip.size() + k.paint.size() + paintExtras(k.pattern, k.filter));
            } else {
                // Kinds not named above count as zero, so a new kind with its own buffers needs a
                // branch here.
                return 0;
            }
        },
        op.kind);
}

void validateFillPath(const FillPath& op) {
    // Must come first: it proves there are at least 6 values before the colour checks below index
    // them. Composite is at 3 and alpha at 2.
    validatePathPaint(op.paint, 6, 3, 2);
    (void)paint::canvasPathColor(op.paint[1], op.paint[2]);
    (void)paint::canvasPathColor(op.paint[4], op.paint[2]);
    validateExtras(op.pattern, op.filter);
}

void validateStrokePath(const StrokePath& op) {
    // Strokes use another layout, with alpha at 1 and composite at 2.
    validatePathPaint(op.paint, 15, 2, 1);
    (void)paint::canvasPathColor(op.paint[0], op.paint[1]);
    (void)paint::canvasPathColor(op.paint[3], op.paint[1]);
    validateExtras(op.pattern, op.filter);
    // Without a dash pattern the offset must be exactly zero; NaN compares unequal and is refused
    // too.
    if (op.dash.empty()) {
        if (op.dashOffset != 0.0) {
            fail("canvas2d: invalid line dash");
        }
        return;
    }
    if (!std::isfinite(op.dashOffset)) {
        fail("canvas2d: invalid line dash");
    }
    // Zero lengths are accepted, negative and non-finite ones are not.
    for (const double length : op.dash) {
        if (!std::isfinite(length) || length < 0.0) {
            fail("canvas2d: invalid line dash");
        }
    }
}

void validateImagePaint(std::span<const double> values) {
    const std::size_t n = values.size();
    if (n != 6 && n != 7 && n != 11 && n != 12 && n != 17 && n != 20 && n != 21 && n != 24) {
        fail("canvas2d: image paint has invalid arity");
    }
    if (!allFinite(values)) {
        fail("canvas2d: paint must be finite");
    }
    // These two lengths get range checks on individual values, and index 19 must hold exactly 2.
    if (n == 20 || n == 24) {
        const auto oneOf = [](double v, std::initializer_list<double> allowed) {
            for (const double a : allowed) {
                if (v == a) {
                    return true;
                }
            }
            return false;
        };
        const bool ok = oneOf(values[4], {0, 1}) && values[5] >= 0.0 && values[5] <= 1.0 && values[2] >= 0.0 &&
                        values[3] >= 0.0 && oneOf(values[7], {0, 1, 2}) && oneOf(values[18], {0, 1}) &&
                        values[15] >= 0.0 && values[19] == 2.0;
        if (!ok) {
            fail("canvas2d: invalid image paint");
        }
    }
    // With 6 values there is no index 6 to read, so the composite check is skipped.
    if (n != 6) {
        (void)paint::canvasCompositeOp(values[6]);
    }
}

void validateText(const Text& op) {
    const auto& values = op.paint;
    if (values.size() < 19 || values[18] != 2.0) {
        fail("canvas2d: text paint has the wrong arity or version");
    }
    if (!allFinite(values)) {
        fail("canvas2d: text paint must be finite");
    }
    validateExtras(op.pattern, op.filter);
    // Pixels belong in op.run or the result's pool and layers; this second run must stay empty.
    if (!op.result.run.coverage.empty() || !op.result.run.color.empty()) {
        fail("canvas2d: text op carries a raster outside its run");
    }
    const std::uint64_t w = op.run.width;
    const std::uint64_t h = op.run.height;
    // Dividing avoids overflow in the product. If the limit were 100 and w 30, the quotient is 3,
    // so h = 4 is refused. Zero width skips the division.
    if (w > 0 && kTextTexelLimit / w < h) {
        fail("canvas2d: text run exceeds the texel limit");
    }
    const std::uint64_t texels = w * h;
    const std::uint64_t pool = op.result.packed.size();
    if (op.result.glyphs.empty()) {
        bool resolves = false;
        if (pool == 0) {
            resolves = op.run.coverage.size() == texels &&
                       (op.run.color.empty() || op.run.color.size() == 4 * texels);
        } else {
            // An unlayered pool needs one byte per texel, plus four more when colour is present: a
            // 10 by 4 run needs 40, or 200 with colour. The first comparison keeps the subtraction
            // from wrapping.
            resolves = pool >= texels && (!op.result.hasColor || pool - texels >= 4 * texels);
        }
        if (!resolves) {
            fail("canvas2d: text run bytes do not resolve");
        }
        return;
    }
    const std::int64_t x = op.result.originX;
    const std::int64_t y = op.result.originY;
    for (const auto& layer : op.result.glyphs) {
        const std::uint64_t lw = layer.raster.width;
        const std::uint64_t lh = layer.raster.height;
        // A layer is no larger than its run, so its texel count cannot overflow once placed.
        const bool sized = lw <= 0xffffffffULL && lh <= 0xffffffffULL;
        // Two 32-bit sizes multiply safely in 64 bits. A larger size yields the maximum count,
        // which no buffer can match, so the layer is refused below.
        const std::uint64_t layerTexels = sized ? lw * lh : ~0ULL;
        bool resolves = false;
        if (pool == 0) {
            resolves = layer.raster.coverage.size() == layerTexels &&
                       (layer.raster.color.empty() ||
                        (layer.raster.color.size() / 4 == layerTexels && layer.raster.color.size() % 4 == 0));
        } else {
            // Each offset is checked against the pool before being subtracted from it. A colour
            // offset of 0 means the layer has no colour.
            resolves = layer.coverageOffset <= pool && pool - layer.coverageOffset >= layerTexels &&
                       (layer.colorOffset == 0 ||
                        (layer.colorOffset <= pool && layerTexels <= (~0ULL) / 4 &&
                         pool - layer.colorOffset >= 4 * layerTexels));
        }
        if (!resolves) {
            fail("canvas2d: text layer bytes do not resolve");
        }
        const std::int64_t lx = layer.x;
        const std::int64_t ly = layer.y;
        // Signed arithmetic allows negative origins. A run at x = -2 with width 10 ends at 8, so a
        // layer at 5 with width 4 ends at 9 and is refused.
        if (lx < x || ly < y || lx + std::int64_t(lw) > x + std::int64_t(w) ||
            ly + std::int64_t(lh) > y + std::int64_t(h)) {
            fail("canvas2d: text layer lies outside its run");
        }
    }
}

} // namespace tovarin::canvas_cmd
