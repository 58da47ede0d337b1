// Solid path fill with a per-thread coverage cache: geometry seen twice on a thread records its
// coverage runs, later fills replay them without scanning.

#include "RasterInternal.h"

#include <memory>

namespace tovarin::dom_core::detail {
namespace {

constexpr std::uint64_t CoverageCacheBytes = 8'388'608;
constexpr std::uint64_t CoverageCacheEntries = 256;
constexpr std::size_t SightingSets = 1024;
constexpr std::uint64_t SightingBytes = SightingSets * 4 * 8;
constexpr std::size_t MaxCachedEdges = 32'764;
// Edges from which a fill's rows are scanned in bands over the raster pool.
constexpr std::size_t ParallelScanEdges = 8'192;

struct ForegroundState {
    RasterMaskCache<CoverageSpan> cache{CoverageCacheBytes, CoverageCacheEntries};
    std::array<std::array<std::uint64_t, 4>, SightingSets> sightings{};
    std::uint64_t admissionMisses = 0;
};

ForegroundState& foreground() {
    return threadOwn<ForegroundState>();
}

// Returns whether h was already in its set, and makes it the most recent there.
bool sight(std::uint64_t h) {
    auto& set = foreground().sightings[fmix64(h) & (SightingSets - 1)];
    if (h != 0) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (set[i] == h) {
                for (std::size_t j = i; j > 0; --j)
                    set[j] = set[j - 1];
                set[0] = h;
                return true;
            }
        }
    }
    set[3] = set[2];
    set[2] = set[1];
    set[1] = set[0];
    set[0] = h;
    return false;
}

void coverageKey(const DecodedImage& raster, PathFillRule rule, const RowBounds& b, const EdgeSet& edges,
                 std::vector<std::uint64_t>& key) {
    key.clear();
    key.reserve(7 + 4 * edges.edges.size());
    key.insert(key.end(), {raster.width, raster.height, std::uint64_t(rule), b.minX, b.maxX, b.minY, b.maxY});
    for (const Edge& e : edges.edges)
        key.insert(key.end(), {doubleBits(e.x0), doubleBits(e.y0), doubleBits(e.x1), doubleBits(e.y1)});
}

struct RunPainter {
    DecodedImage& raster;
    PathRasterColor color;
    PathCompositeOp op;
    std::span<const std::uint8_t> clip;
    bool opaque;
    std::array<double, 4> paint;
    std::uint32_t rgb; // the colour's channel bytes without its alpha

    // Source-over inline (blendPaint's own arithmetic): a long path's edge pixels each blend apart.
    bool blend(std::byte* p, double coverage) const {
        if (op == PathCompositeOp::SourceOver)
            return sourceOverWholeColor(p, rgb, paint[0], paint[1], paint[2], paint[3] * coverage);
        return blendPaint(p, paint, coverage, op);
    }

    bool paintRun(std::uint32_t y, std::uint32_t begin, std::uint32_t end, double c) {
        bool changed = false;
        std::byte* p = pixelAt(raster, begin, y);
        const std::uint32_t solid = color.packed() | 0xff000000u;
        if (clip.empty() && opaque && c == 1.0) {
            for (std::uint32_t x = begin; x < end; ++x, p += 4) {
                if (loadPixel(p) != solid) {
                    std::memcpy(p, &solid, 4);
                    changed = true;
                }
            }
            return changed;
        }
        const std::uint8_t* clipRow = clip.empty() ? nullptr : clip.data() + std::size_t(y) * raster.width;
        if (!clipRow && end - begin > 1) {
            // OPTIMIZATION: one coverage for the whole run, so equal destination pixels (a flat background)
            // get equal results; each distinct destination is composited once.
            std::uint32_t lastIn = loadPixel(p) ^ 1u, lastOut = 0;
            for (std::uint32_t x = begin; x < end; ++x, p += 4) {
                const std::uint32_t in = loadPixel(p);
                if (in == lastIn) {
                    std::memcpy(p, &lastOut, 4);
                } else {
                    blend(p, c);
                    lastIn = in;
                    lastOut = loadPixel(p);
                }
                changed |= lastOut != in;
            }
            return changed;
        }
        for (std::uint32_t x = begin; x < end; ++x, p += 4) {
            double coverage = c;
            if (clipRow) {
                coverage = (clipRow[x] / 255.0) * c;
                if (coverage <= MinimumCoverage)
                    continue;
            }
            if (opaque && coverage == 1.0) {
                if (loadPixel(p) != solid) {
                    std::memcpy(p, &solid, 4);
                    changed = true;
                }
                continue;
            }
            changed |= blend(p, coverage);
        }
        return changed;
    }
};

} // namespace

RasterMaskCache<CoverageSpan>& foregroundCoverageCache() {
    return foreground().cache;
}

void releaseForegroundFillState() {
    ForegroundState& s = foreground();
    s.cache.release();
    for (auto& set : s.sightings)
        set.fill(0);
    s.admissionMisses = 0;
}

bool fillPath(DecodedImage& raster, PathContours polylines, PathFillRule rule,
              PathRasterColor color, PathCompositeOp op, std::span<const std::uint8_t> clip,
              PathCoverageWork* work) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    ForegroundState& state = foreground();
    if (work)
        *work = PathCoverageWork{false, false, state.cache.bytes, SightingBytes};
    if (color.a == 0)
        return false;

    const EdgeSet edges = collectEdges(polylines, EdgeThinning::ScanRows);
    const RowBounds bounds = rowBounds(edges, raster.width, raster.height);
    if (!bounds.valid)
        return false;
    const std::uint32_t columns = bounds.maxX - bounds.minX;
    const std::uint32_t rows = bounds.maxY - bounds.minY;
    const bool cacheable = std::uint64_t(columns) * rows > 128 && edges.outlineEdges <= MaxCachedEdges;

    RunPainter painter{raster,
                       color,
                       op,
                       clip,
                       op == PathCompositeOp::SourceOver && color.a == 255,
                       {double(color.r), double(color.g), double(color.b), color.a / 255.0},
                       color.packed() & 0x00ffffffu};

    std::vector<std::uint64_t> key;
    bool recording = false;
    bool forced = false;
    const std::uint64_t keyBytes = 56 + 32 * std::uint64_t(edges.edges.size());
    if (cacheable) {
        coverageKey(raster, rule, bounds, edges, key);
        const std::uint64_t h = wordHash(key);
        const bool seen = sight(h);
        if (const std::vector<CoverageSpan>* hit = state.cache.findHashed(key, h)) {
            if (work)
                work->cacheHit = true;
            bool changed = false;
            for (const CoverageSpan& s : *hit)
                changed |= painter.paintRun(s.row, s.begin, s.end, s.coverage);
            if (work)
                work->cacheBytes = state.cache.bytes;
            if (changed)
                ++raster.revision;
            return changed;
        }
        if (seen) {
            const std::uint64_t free = CoverageCacheBytes - state.cache.bytes;
            const std::uint64_t estimate = keyBytes + 72 * std::uint64_t(rows) + 120;
            if (state.cache.entries.size() < CoverageCacheEntries && free >= estimate) {
                recording = true;
            } else if ((++state.admissionMisses & 0xff) == 0) {
                recording = true;
                forced = true;
            }
        }
    }

    ScanScratch& scratch = scanScratch();
    if (!recording && edges.outlineEdges >= ParallelScanEdges && rows >= 64 && !pathRasterBandActive()) {
        // A long path (a polyline of thousands of segments): its rows are scanned in bands over the
        // raster pool, each band reading the one edge list. Each band paints its own rows.
        const bool changed = runPathRasterRows(bounds.minY, bounds.maxY, columns, [&](std::uint32_t first, std::uint32_t last) {
            ScanScratch& own = scanScratch();
            std::vector<double>& coverage = own.coverage;
            coverage.assign(columns, 0.0);
            RowScanner scanner(edges, rule, raster.width, bounds.minX, own);
            bool wrote = false;
            for (std::uint32_t y = first; y < last; ++y) {
                throwIfPathRasterAbandoned();
                scanner.accumulate(y, coverage);
                std::uint32_t x = 0;
                while (x < columns) {
                    const double c = std::min(coverage[x], 1.0);
                    std::uint32_t end = x + 1;
                    while (end < columns && std::min(coverage[end], 1.0) == c)
                        ++end;
                    if (c > MinimumCoverage)
                        wrote |= painter.paintRun(y, bounds.minX + x, bounds.minX + end, c);
                    x = end;
                }
            }
            return wrote;
        });
        if (changed)
            ++raster.revision;
        return changed;
    }
    std::vector<double>& coverage = scratch.coverage;
    coverage.assign(columns, 0.0);
    std::vector<CoverageSpan> recorded;
    RowScanner scanner(edges, rule, raster.width, bounds.minX, scratch);
    bool changed = false;
    for (std::uint32_t y = bounds.minY; y < bounds.maxY; ++y) {
        throwIfPathRasterAbandoned();
        scanner.accumulate(y, coverage);
        std::uint32_t x = 0;
        while (x < columns) {
            const double c = std::min(coverage[x], 1.0);
            std::uint32_t end = x + 1;
            while (end < columns && std::min(coverage[end], 1.0) == c)
                ++end;
            if (c > MinimumCoverage) {
                changed |= painter.paintRun(y, bounds.minX + x, bounds.minX + end, c);
                if (recording) {
                    recorded.push_back(CoverageSpan{y, bounds.minX + x, bounds.minX + end, c});
                    if (recorded.capacity() * sizeof(CoverageSpan) > CoverageCacheBytes) {
                        recording = false;
                        std::vector<CoverageSpan>().swap(recorded);
                    }
                }
            }
            x = end;
        }
    }

    bool stored = false;
    if (recording) {
        const std::uint64_t V = 24 * std::uint64_t(recorded.size());
        const std::uint64_t free = CoverageCacheBytes - state.cache.bytes;
        bool admit =
            forced || (state.cache.entries.size() < CoverageCacheEntries && free >= keyBytes + V + 120);
        if (!admit && (++state.admissionMisses & 0xff) == 0)
            admit = true;
        if (admit)
            stored = state.cache.insert(key, recorded);
    }
    if (work) {
        work->cacheStored = stored;
        work->cacheBytes = state.cache.bytes;
        work->sightingBytes = SightingBytes;
    }
    if (changed)
        ++raster.revision;
    return changed;
}

void releasePathRasterResources() {
    releaseShadowWorkspace();
    shadowMaskCache().release();
    releaseForegroundFillState();
    releaseHeldEdgeStorage();
    releaseHeldPathOutline();
    trimHeldPathCommands(true);
}

} // namespace tovarin::dom_core::detail
