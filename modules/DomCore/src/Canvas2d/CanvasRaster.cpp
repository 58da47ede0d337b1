// Canvas raster operations: analytic rectangles, unscaled draws and ImageData copies.

#include "Canvas2d/CanvasRaster.h"

#include "PathRaster/RasterInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

// Fills, strokes, clears, blends and copies axis-aligned blocks of four-byte texels in a CPU-side
// DecodedImage. Fills and strokes meet in runCoverageFill, which splits the touched rows into
// bands; a band takes wholly covered runs by row copy or lookup table and edge texels by exact
// area coverage. A stroke is the same fill with an inner rectangle subtracted. Both clears share
// clearCanvasRasterGeometry, while image draws and ImageData copies clip through blockOverlap. The
// drawing and copying entry points check the storage size before any texel pointer is formed,
// because texelAt checks nothing. An operation that writes bumps the raster's revision once, after
// its last row.
constexpr double clampTo(double v, double limit) {
    return v < 0.0 ? 0.0 : (v > limit ? limit : v);
}

// A width that is not at least 0 (negative or NaN) moves the origin and its magnitude is used.
RectGeometry normalisedRect(double x, double y, double width, double height) {
    // The negated test also takes NaN, which then spreads into x and so into both edges, where the
    // callers' finiteness checks reject it. With x = 10 and width = -4 the edges become 6 and 10.
    if (!(width >= 0.0)) {
        x += width;
        width = std::fabs(width);
    }
    if (!(height >= 0.0)) {
        y += height;
        height = std::fabs(height);
    }
    return {x, y, x + width, y + height};
}

// Accepts empty and inverted rectangles, unlike usable(), so a caller still has to compare the
// edges itself.
bool allFinite(const RectGeometry& r) {
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// The caller guarantees that x and y lie inside the raster. The row offset is widened to size_t
// before multiplying, so it cannot wrap in 32 bits.
std::byte* texelAt(DecodedImage& raster, std::uint32_t x, std::uint32_t y) {
    return reinterpret_cast<std::byte*>(raster.pixels.data()) + (std::size_t(y) * raster.width + x) * 4;
}

// Half-open, like the boxes it is used with: end itself is outside.
bool inRange(std::uint32_t v, std::uint32_t first, std::uint32_t end) {
    return v >= first && v < end;
}

// ---- rectangle coverage fill ----

struct BlendEntry {
    std::uint64_t band = 0; // band the entry was built in; stale otherwise
    std::array<std::array<std::uint8_t, 256>, 3> channel;
    std::uint8_t alpha = 0;
};

// One entry per destination alpha, filled on first use. The colour is not part of the key, so band
// must be advanced whenever the colour may have changed. Entries start at band 0 and rows()
// increments before its first lookup, so an unfilled entry never passes for a current one.
struct BlendTables {
    std::uint64_t band = 0;
    std::array<BlendEntry, 256> entries;
};

// Per thread: the opaque row copied into interior runs and the translucent lookup tables.
std::vector<std::uint32_t>& solidRow() {
    thread_local std::vector<std::uint32_t> row;
    return row;
}

// Allocated on the heap once per thread, as the tables take close to 200 KB. Being per thread,
// they need no lock while several bands run at once.
BlendTables& blendTables() {
    thread_local std::unique_ptr<BlendTables> tables = std::make_unique<BlendTables>();
    return *tables;
}

// Precomputes source-over for one destination alpha, turning the blend of a texel into three
// lookups. The colour's alpha must not be 0: with a transparent destination the divisor f would
// then be 0 as well. The fill and stroke entry points return early for such colours.
const BlendEntry& blendEntry(BlendTables& tables, const CanvasRasterColor& c, std::uint8_t destinationAlpha) {
    BlendEntry& entry = tables.entries[destinationAlpha];
    if (entry.band == tables.band)
        return entry;
    const double a = double(c.a) / 255.0;
    const double e = (double(destinationAlpha) / 255.0) * (1.0 - a);
    const double f = a + e;
    const double source[3] = {double(c.r), double(c.g), double(c.b)};
    // Straight-alpha source-over, divided by the resulting alpha f. For a source of 200 at alpha
    // 128 over an opaque 100, a is about 0.502, e about 0.498 and f is 1, giving about 150.2
    // before rounding. Over alpha 0, e is 0 and each v maps to the source channel.
    for (int ch = 0; ch < 3; ++ch)
        for (int v = 0; v < 256; ++v)
            entry.channel[ch][v] = roundByte((source[ch] * a + double(v) * e) / f);
    entry.alpha = roundByte(255.0 * f);
    entry.band = tables.band;
    return entry;
}

// The set-up of one fill, shared read-only by all its bands. The Pixels boxes hold the texels a
// rectangle touches, the Interior boxes those it covers whole. Bounds of a box mean something only
// while its nonEmpty is set.
struct CoverageFill {
    DecodedImage* raster;
    CanvasRasterColor colour;
    RectGeometry outer;
    RectGeometry inner;
    bool hasInner;
    PixelBox outerPixels;
    PixelBox outerInterior;
    PixelBox innerPixels;
    PixelBox innerInterior;

    // Blends the columns [from, to) of a row one by one with their exact coverage. The result
    // tells whether a texel was blended, not whether its value changed.
    bool general(std::uint32_t y, std::uint32_t from, std::uint32_t to) const {
        const std::array<double, 4> paint = {double(colour.r), double(colour.g), double(colour.b),
                                             double(colour.a) / 255.0};
        bool wrote = false;
        const bool skipRow = innerInterior.nonEmpty && inRange(y, innerInterior.firstRow, innerInterior.endRow);
        for (std::uint32_t x = from; x < to; ++x) {
            if (skipRow && inRange(x, innerInterior.firstColumn, innerInterior.endColumn)) {
                // Texels wholly inside the inner rectangle have no coverage left, so the loop
                // jumps over them. It stops one short because ++x still follows: for an interior
                // of 5 to 15, x becomes 14 and continues at 15.
                x = innerInterior.endColumn - 1;
                continue;
            }
            // The ring's share is the outer area less the inner one. Where the outer rectangle
            // covers a texel whole and the inner covers half of it, k is 0.5.
            double k = pixelCoverage(outer, x, y);
            if (hasInner)
                k -= pixelCoverage(inner, x, y);
            if (!(k > 0.0))
                continue;
            blendPaint(texelAt(*raster, x, y), paint, k, PathCompositeOp::SourceOver);
            wrote = true;
        }
        return wrote;
    }

    // For runs of full coverage only, since no coverage is applied here. The opaque path relies on
    // rows() having filled this thread's solidRow to at least the length of the run.
    bool fast(std::uint32_t y, std::uint32_t from, std::uint32_t to, BlendTables& tables) const {
        if (from >= to)
            return false;
        std::byte* p = texelAt(*raster, from, y);
        if (colour.a == 255) {
            std::memcpy(p, solidRow().data(), std::size_t(to - from) * 4);
            return true;
        }
        for (std::uint32_t x = from; x < to; ++x, p += 4) {
            // The entry is chosen by the destination's alpha before p[3] is overwritten below; the
            // same old alpha has to serve all three colour channels.
            const BlendEntry& e = blendEntry(tables, colour, std::uint8_t(p[3]));
            p[0] = std::byte(e.channel[0][std::uint8_t(p[0])]);
            p[1] = std::byte(e.channel[1][std::uint8_t(p[1])]);
            p[2] = std::byte(e.channel[2][std::uint8_t(p[2])]);
            p[3] = std::byte(e.alpha);
        }
        return true;
    }

    // Paints the rows [first, last), which may be just one band of the fill. The per-thread row
    // and tables are prepared here rather than in runCoverageFill, because the band may run on
    // another thread than the caller's.
    bool rows(std::uint32_t first, std::uint32_t last) const {
        BlendTables& tables = blendTables();
        if (colour.a == 255) {
            std::vector<std::uint32_t>& row = solidRow();
            const std::size_t need = outerInterior.nonEmpty ? outerInterior.endColumn - outerInterior.firstColumn : 0;
            if (row.size() < need)
                row.resize(need);
            // Refilled for each band, as an earlier fill on this thread may have left another
            // colour. The vector only grows, so no more than the needed part is written.
            std::fill_n(row.begin(), need, colour.packed());
        } else {
            // Makes all entries of this thread stale at once, without clearing the tables.
            ++tables.band;
        }
        bool wrote = false;
        const std::uint32_t c0 = outerPixels.firstColumn, c1 = outerPixels.endColumn;
        for (std::uint32_t y = first; y < last; ++y) {
            // Fast runs: inside the outer interior and clear of the inner rectangle's texels.
            std::array<std::pair<std::uint32_t, std::uint32_t>, 2> runs{};
            std::size_t runCount = 0;
            if (outerInterior.nonEmpty && inRange(y, outerInterior.firstRow, outerInterior.endRow)) {
                const std::uint32_t a = outerInterior.firstColumn, b = outerInterior.endColumn;
                // The inner rectangle's touched columns are cut out of the run, partly covered
                // ones included. With an outer interior of 2 to 20 and inner texels 5 to 15 the
                // runs are 2 to 5 and 15 to 20; general() takes the middle and skips what is
                // wholly inside.
                if (hasInner && innerPixels.nonEmpty && inRange(y, innerPixels.firstRow, innerPixels.endRow)) {
                    // Clamping keeps both runs within the outer interior. If the inner texels span
                    // all of it, ia equals a and ib equals b, no run is made and the whole row
                    // goes through general().
                    const std::uint32_t ia = std::clamp(innerPixels.firstColumn, a, b);
                    const std::uint32_t ib = std::clamp(innerPixels.endColumn, a, b);
                    if (a < ia)
                        runs[runCount++] = {a, ia};
                    if (ib < b)
                        runs[runCount++] = {ib, b};
                } else {
                    runs[runCount++] = {a, b};
                }
            }
            std::uint32_t x = c0;
            for (std::size_t i = 0; i < runCount; ++i) {
                // The |= operator evaluates its right side even when wrote is already true; a
                // short-circuiting || would leave later parts of the row unpainted.
                wrote |= general(y, x, runs[i].first);
                wrote |= fast(y, runs[i].first, runs[i].second, tables);
                x = runs[i].second;
            }
            // Covers the columns after the last run, or the entire row when there is no run, as in
            // a partly covered top or bottom row.
            wrote |= general(y, x, c1);
        }
        return wrote;
    }
};

// Common end of fills and strokes; a null inner means a solid rectangle. The colour's alpha must
// be above 0 for blendEntry's division. Bands capture fill by reference, so all of them must be
// finished before this returns.
bool runCoverageFill(DecodedImage& raster, CanvasRasterColor colour, const RectGeometry& outer,
                     const RectGeometry* inner) {
    CoverageFill fill{};
    fill.raster = &raster;
    fill.colour = colour;
    fill.outer = outer;
    fill.hasInner = inner != nullptr;
    if (inner)
        fill.inner = *inner;
    fill.outerPixels = pixelBounds(outer, raster.width, raster.height);
    if (!fill.outerPixels.nonEmpty)
        return false;
    fill.outerInterior = interiorBounds(outer, raster.width, raster.height);
    if (inner) {
        fill.innerPixels = pixelBounds(*inner, raster.width, raster.height);
        fill.innerInterior = interiorBounds(*inner, raster.width, raster.height);
    }
    const std::uint32_t columns = fill.outerPixels.endColumn - fill.outerPixels.firstColumn;
    const bool wrote = runPathRasterRows(fill.outerPixels.firstRow, fill.outerPixels.endRow, columns,
                                         [&fill](std::uint32_t first, std::uint32_t last) {
                                             return fill.rows(first, last);
                                         });
    if (wrote)
        ++raster.revision;
    return wrote;
}

// ---- clears ----

// Statically zero: the widest possible row, for learning whether an interior run is already clear.
const std::uint8_t zeroRow[std::size_t(canvasRasterMaximumDimension) * 4] = {};

// Erase with coverage k; returns whether the texel's value changed.
bool eraseTexel(std::byte* p, double k) {
    const std::uint32_t before = loadPixel(p);
    // Only alpha is scaled, as the colours are straight: alpha 200 erased by 0.25 becomes 150.
    // When the result rounds to 0 the colour bytes are zeroed too. A small k may round back to the
    // old alpha, and the texel then counts as unchanged.
    const long long alpha = std::llround(double(std::uint8_t(p[3])) * (1.0 - k));
    if (alpha < 1)
        std::memset(p, 0, 4);
    else
        p[3] = std::byte(std::uint8_t(std::min<long long>(alpha, 255)));
    return loadPixel(p) != before;
}

// Vertical coverage from four sample lines per row, so the result is a multiple of 0.25. For top =
// 2.3 and y = 2 the sample at 2.125 falls outside and the other three inside, giving 0.75 where
// the exact share is 0.7.
double verticalSamples(double top, double bottom, std::uint32_t y) {
    double v = 0.0;
    for (double offset : {0.125, 0.375, 0.625, 0.875}) {
        const double s = double(y) + offset;
        if (s >= top && s < bottom)
            v += 0.25;
    }
    return v;
}

// Erases by coverage, with plain zeroing for wholly covered runs. With boundsForm the vertical
// share is sampled and the result reports a real change of texels; without it the area is exact
// and touching a texel is enough to report a write and bump the revision.
bool clearCanvasRasterGeometry(DecodedImage& raster, const RectGeometry& rect, bool boundsForm) {
    requireCanvasRasterExtent(raster);
    const PixelBox box = pixelBounds(rect, raster.width, raster.height);
    if (!box.nonEmpty)
        return false;
    const double W = raster.width;
    // Clamped in double before the cast, since converting a negative or too large double to an
    // unsigned integer is undefined.
    const auto interiorFirst = std::uint32_t(std::min(W, std::max(0.0, std::ceil(rect.left))));
    const auto interiorEnd = std::uint32_t(std::min(W, std::max(0.0, std::floor(rect.right))));
    const double rowFirst = std::ceil(rect.top), rowEnd = std::floor(rect.bottom);
    bool wrote = false;
    auto erase = [&](std::uint32_t x, std::uint32_t y) {
        std::byte* p = texelAt(raster, x, y);
        if (boundsForm) {
            const double overlap = std::max(0.0, std::min(double(x) + 1.0, rect.right) - std::max(double(x), rect.left));
            const double k = overlap * verticalSamples(rect.top, rect.bottom, y);
            if (k > 0.0 && eraseTexel(p, k))
                wrote = true;
        } else {
            const double k = pixelCoverage(rect, x, y);
            if (k > 0.0) {
                eraseTexel(p, k);
                wrote = true;
            }
        }
    };
    for (std::uint32_t y = box.firstRow; y < box.endRow; ++y) {
        // The column test matters for narrow rectangles: edges 2.2 and 2.9 give a first column of
        // 3 and an end of 2, and the unsigned subtraction below would wrap into a huge memset.
        // Such rows are erased texel by texel.
        const bool interior = double(y) >= rowFirst && double(y) < rowEnd && interiorFirst < interiorEnd;
        if (!interior) {
            for (std::uint32_t x = box.firstColumn; x < box.endColumn; ++x)
                erase(x, y);
            continue;
        }
        for (std::uint32_t x = box.firstColumn; x < interiorFirst; ++x)
            erase(x, y);
        std::byte* run = texelAt(raster, interiorFirst, y);
        const std::size_t bytes = std::size_t(interiorEnd - interiorFirst) * 4;
        // The bounds form compares first, so clearing an already clear run leaves the revision
        // alone. The run must not be longer than zeroRow, which holds for widths
        // resizeCanvasRaster accepts.
        if (!boundsForm || std::memcmp(run, zeroRow, bytes) != 0) {
            std::memset(run, 0, bytes);
            wrote = true;
        }
        for (std::uint32_t x = interiorEnd; x < box.endColumn; ++x)
            erase(x, y);
    }
    if (wrote)
        ++raster.revision;
    return wrote;
}

// ---- texel copies ----

struct Overlap {
    std::uint32_t rasterX = 0, rasterY = 0; // first texel in the raster
    std::uint32_t blockX = 0, blockY = 0;   // the same texel in the block
    std::uint32_t columns = 0, rows = 0;
};

// The intersection of a width × height block at (x, y), coordinates truncated toward zero.
bool blockOverlap(const DecodedImage& raster, double x, double y, unsigned width, unsigned height, Overlap& out) {
    // Non-finite positions have to be out before the integer conversions further down, which are
    // undefined for them.
    if (!std::isfinite(x) || !std::isfinite(y) || width == 0 || height == 0 || raster.width == 0 ||
        raster.height == 0)
        return false;
    x = std::trunc(x);
    y = std::trunc(y);
    if (x >= double(raster.width) || y >= double(raster.height) || x + double(width) <= 0.0 ||
        y + double(height) <= 0.0)
        return false;
    // Now |x| and |y| are below 2^33: exact in 64-bit integers.
    const auto ix = std::int64_t(x), iy = std::int64_t(y);
    // For a block 30 wide at x = -10.7 on a raster 100 wide, ix is -10, x0 is 0 and x1 is 20. The
    // overlap then starts at raster column 0 and block column 10 and is 20 columns wide.
    const std::int64_t x0 = std::max<std::int64_t>(ix, 0), y0 = std::max<std::int64_t>(iy, 0);
    const std::int64_t x1 = std::min<std::int64_t>(ix + width, raster.width);
    const std::int64_t y1 = std::min<std::int64_t>(iy + height, raster.height);
    if (x0 >= x1 || y0 >= y1)
        return false;
    out = {std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x0 - ix), std::uint32_t(y0 - iy),
           std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
    return true;
}

// The copy loops compute offsets from width and height alone, so a buffer of another size has to
// be refused before they start.
void requireImageDataExtent(std::size_t bytes, unsigned width, unsigned height) {
    if (std::uint64_t(bytes) != std::uint64_t(width) * height * 4)
        throw std::runtime_error("ImageData storage does not match its extent");
}

} // namespace

// NaN fails the isfinite tests; empty and inverted rectangles fail the strict comparisons.
bool RectGeometry::usable() const {
    return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom) &&
           left < right && top < bottom;
}

PixelBox pixelBounds(const RectGeometry& rect, std::uint32_t width, std::uint32_t height) {
    PixelBox box;
    if (!rect.usable() || width == 0 || height == 0)
        return box;
    const double left = std::max(rect.left, 0.0), top = std::max(rect.top, 0.0);
    const double right = std::min(rect.right, double(width)), bottom = std::min(rect.bottom, double(height));
    // Rejects rectangles wholly off the raster before the unsigned casts. With a right edge of -3,
    // left is 0 and right is -3, which must not reach the cast.
    if (!(left < right) || !(top < bottom))
        return box;
    box.firstColumn = std::uint32_t(std::floor(left));
    box.firstRow = std::uint32_t(std::floor(top));
    box.endColumn = std::min(std::uint32_t(std::ceil(right)), width);
    box.endRow = std::min(std::uint32_t(std::ceil(bottom)), height);
    box.nonEmpty = box.firstColumn < box.endColumn && box.firstRow < box.endRow;
    return box;
}

// The texels a rectangle covers whole, rounded inwards: edges 2.3 and 5.1 give columns 3 to 5, end
// excluded. For a thin rectangle the first column can exceed the end, so check nonEmpty before
// subtracting.
PixelBox interiorBounds(const RectGeometry& rect, std::uint32_t width, std::uint32_t height) {
    PixelBox box;
    if (!rect.usable())
        return box;
    box.firstColumn = std::uint32_t(std::ceil(clampTo(rect.left, width)));
    box.firstRow = std::uint32_t(std::ceil(clampTo(rect.top, height)));
    box.endColumn = std::uint32_t(std::floor(clampTo(rect.right, width)));
    box.endRow = std::uint32_t(std::floor(clampTo(rect.bottom, height)));
    box.nonEmpty = box.firstColumn < box.endColumn && box.firstRow < box.endRow;
    return box;
}

// Exact overlap area of the rectangle with the unit square of texel (x, y), from 0 to 1. A left
// edge of 2.25 and a top edge of 0.5 cover texel (2, 0) by 0.75 × 0.5 = 0.375.
double pixelCoverage(const RectGeometry& rect, std::uint32_t x, std::uint32_t y) {
    if (!rect.usable())
        return 0.0;
    const double fx = x, fy = y;
    const double w = std::max(0.0, std::min(fx + 1.0, rect.right) - std::max(fx, rect.left));
    const double h = std::max(0.0, std::min(fy + 1.0, rect.bottom) - std::max(fy, rect.top));
    return w * h;
}

// Guards the four-bytes-per-texel arithmetic used throughout: float storage and any size other
// than width × height × 4 throw.
void requireCanvasRasterExtent(const DecodedImage& raster) {
    if ((raster.format == image_loader::DecodedPixelFormat::Rgba32Float) ||
        std::uint64_t(raster.pixels.size()) != std::uint64_t(raster.width) * raster.height * 4)
        throw std::runtime_error("Canvas raster backing store does not match its extent");
}

void resizeCanvasRaster(DecodedImage& raster, unsigned width, unsigned height) {
    // Checked before anything is modified, so a refused size leaves the raster as it was.
    if (width > canvasRasterMaximumDimension || height > canvasRasterMaximumDimension ||
        std::uint64_t(width) * height > canvasRasterMaximumTexels)
        throw std::length_error("Canvas 2D backing store exceeds the supported extent");
    // The zeroed storage is built first and then swapped in: a failed allocation leaves the old
    // pixels intact, and the old buffer is freed instead of being kept as spare capacity.
    std::vector<std::byte>(std::size_t(width) * height * 4, std::byte{0}).swap(raster.pixels);
    raster.width = width;
    raster.height = height;
    raster.format = image_loader::DecodedPixelFormat::Rgba8Unorm;
    // The flags of a freshly decoded 8-bit image: straight colour, alpha not known to be opaque.
    raster.opaque = false;
    raster.premultipliedAlpha = false;
    // Bumped even when the size stays the same, because the contents have been cleared.
    ++raster.revision;
}

bool fillCanvasRasterRect(DecodedImage& raster, double x, double y, double width, double height,
                          CanvasRasterColor colour) {
    requireCanvasRasterExtent(raster);
    const RectGeometry rect = normalisedRect(x, y, width, height);
    // Alpha 0 must stop here, as blendEntry would divide by it. Non-finite or empty rectangles
    // return false without touching the revision.
    if (colour.a == 0 || !allFinite(rect) || !(rect.left < rect.right) || !(rect.top < rect.bottom) ||
        raster.width == 0 || raster.height == 0)
        return false;
    return runCoverageFill(raster, colour, rect, nullptr);
}

bool strokeCanvasRasterRect(DecodedImage& raster, double x, double y, double width, double height,
                            double lineWidth, CanvasRasterColor colour) {
    requireCanvasRasterExtent(raster);
    // Only a rectangle with both sides 0 draws nothing. With width 20, height 0 and a line width
    // of 4, the outer rectangle is 24 by 4 and the inner one unusable, so a solid bar is painted.
    if (width == 0.0 && height == 0.0)
        return false;
    const RectGeometry rect = normalisedRect(x, y, width, height);
    const double h = lineWidth / 2.0;
    // The line is centred on the rectangle's edge. A 20 by 20 rectangle at 10, 10 with a line
    // width of 4 has an outer range of 8 to 32 and an inner one of 12 to 28. A NaN line width
    // reaches these edges and fails the check below.
    const RectGeometry outer{rect.left - h, rect.top - h, rect.right + h, rect.bottom + h};
    const RectGeometry inner{rect.left + h, rect.top + h, rect.right - h, rect.bottom - h};
    if (colour.a == 0 || !allFinite(outer) || !outer.usable() ||
        !pixelBounds(outer, raster.width, raster.height).nonEmpty)
        return false;
    // A line at least as wide as the rectangle fills it whole.
    return runCoverageFill(raster, colour, outer, inner.usable() ? &inner : nullptr);
}

bool clearCanvasRasterRect(DecodedImage& raster, double x, double y, double width, double height) {
    return clearCanvasRasterGeometry(raster, normalisedRect(x, y, width, height), false);
}

bool clearCanvasRasterBounds(DecodedImage& raster, double left, double top, double right, double bottom) {
    return clearCanvasRasterGeometry(raster, RectGeometry{left, top, right, bottom}, true);
}

bool drawCanvasRasterImage(DecodedImage& destination, const DecodedImage& source, double x, double y) {
    requireCanvasRasterExtent(destination);
    requireCanvasRasterExtent(source);
    if (destination.width == 0 || destination.height == 0 || source.width == 0 || source.height == 0)
        return false;
    Overlap overlap;
    // Positions go to whole texels, halves away from zero, so 2.5 becomes 3 and -0.5 becomes -1.
    // No resampling is needed after that.
    if (!blockOverlap(destination, std::round(x), std::round(y), source.width, source.height, overlap))
        return false;
    // Drawing a raster onto itself reads from a copy taken first.
    std::vector<std::byte> copy;
    const std::uint8_t* from = reinterpret_cast<const std::uint8_t*>(source.pixels.data());
    // Without the copy, drawing a raster onto itself one row lower would read rows that have
    // already been overwritten, and concurrent bands would read and write the same rows.
    if (&destination == &source || destination.pixels.data() == source.pixels.data()) {
        copy = source.pixels;
        from = reinterpret_cast<const std::uint8_t*>(copy.data());
    }
    const std::uint32_t sourceWidth = source.width;
    const bool wrote = runPathRasterRows(
        0, overlap.rows, overlap.columns, [&](std::uint32_t first, std::uint32_t last) {
            bool blended = false;
            for (std::uint32_t r = first; r < last; ++r) {
                const std::uint8_t* s =
                    from + (std::size_t(overlap.blockY + r) * sourceWidth + overlap.blockX) * 4;
                std::byte* d = texelAt(destination, overlap.rasterX, overlap.rasterY + r);
                for (std::uint32_t c = 0; c < overlap.columns; ++c, s += 4, d += 4) {
                    // Transparent source texels leave the destination alone. An image that is
                    // transparent over the whole overlap therefore returns false and keeps the
                    // revision.
                    if (s[3] == 0)
                        continue;
                    blended = true;
                    if (s[3] == 255) {
                        std::memcpy(d, s, 4); // source-over at full strength is a copy
                        continue;
                    }
                    blendPaint(d, {double(s[0]), double(s[1]), double(s[2]), double(s[3]) / 255.0}, 1.0,
                               PathCompositeOp::SourceOver);
                }
            }
            return blended;
        });
    if (wrote)
        ++destination.revision;
    return wrote;
}

// Replaces texels without blending, so alpha and the colour under alpha 0 are stored as given. Any
// overlap counts as a write, even if the values were equal; no overlap returns false.
bool putCanvasRasterImageData(DecodedImage& raster, std::span<const unsigned char> data, unsigned width,
                              unsigned height, double x, double y) {
    requireCanvasRasterExtent(raster);
    requireImageDataExtent(data.size(), width, height);
    Overlap overlap;
    if (!blockOverlap(raster, x, y, width, height, overlap))
        return false;
    // Rows are copied in bands over the raster pool: one thread alone does not reach the memory's speed.
    runPathRasterRows(0, overlap.rows, overlap.columns, [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t r = first; r < last; ++r)
            std::memcpy(texelAt(raster, overlap.rasterX, overlap.rasterY + r),
                        data.data() + (std::size_t(overlap.blockY + r) * width + overlap.blockX) * 4,
                        std::size_t(overlap.columns) * 4);
        return true;
    });
    ++raster.revision;
    return true;
}

// Fills out completely: texels of the block outside the raster read as transparent black. The size
// of out must match the block exactly, or it throws before writing.
void readCanvasRasterImageData(const DecodedImage& raster, double x, double y, unsigned width, unsigned height,
                               std::span<unsigned char> out) {
    requireCanvasRasterExtent(raster);
    requireImageDataExtent(out.size(), width, height);
    Overlap overlap;
    if (!blockOverlap(raster, x, y, width, height, overlap)) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    // Only what lies outside the raster is cleared. The rows are read on the calling thread: a
    // realm reads under its own lock, which queued work on the raster pool may be waiting for.
    if (overlap.columns != width || overlap.rows != height)
        std::fill(out.begin(), out.end(), 0);
    for (std::uint32_t r = 0; r < overlap.rows; ++r) {
        unsigned char* row = out.data() + (std::size_t(overlap.blockY + r) * width + overlap.blockX) * 4;
        const std::byte* from =
            raster.pixels.data() + (std::size_t(overlap.rasterY + r) * raster.width + overlap.rasterX) * 4;
        // The raster keeps straight colour under zero alpha; a read gives transparent black, as a
        // premultiplied store would.
        for (std::uint32_t c = 0; c < overlap.columns; ++c) {
            std::uint32_t texel;
            std::memcpy(&texel, from + std::size_t(c) * 4, 4);
            // Alpha is the fourth byte in memory, which a little-endian load puts in the top eight
            // bits.
            if ((texel >> 24) == 0)
                texel = 0;
            std::memcpy(row + std::size_t(c) * 4, &texel, 4);
        }
    }
}

} // namespace tovarin::dom_core::detail
