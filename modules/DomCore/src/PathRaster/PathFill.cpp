// Solid path fill with a per-thread coverage cache: geometry seen twice on a thread records its
// coverage runs, later fills replay them without scanning.

#include "RasterInternal.h"
#include "RasterLanes.h"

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
// The fewest rows a thread takes at once in a long path's scan.
constexpr std::uint32_t LongPathChunk = 16;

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

#if defined(__x86_64__)
// Each of four 32-bit lanes set where its bit is.
alignas(16) constexpr std::int32_t LaneMasks[16][4] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},  {0, 0, -1, 0},  {-1, 0, -1, 0},
    {0, -1, -1, 0}, {-1, -1, -1, 0}, {0, 0, 0, -1},   {-1, 0, 0, -1},  {0, -1, 0, -1}, {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};
#endif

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

    // One scanned row's pixels, columns [begin, end) of the raster (the row's dirty columns: coverage
    // is zero past them), each at min(coverage, 1) as paintRun paints them run by run. `cleared` says
    // whether the cells read were set back to zero on the way.
    bool paintRow(std::uint32_t y, double* coverage, std::uint32_t originX, std::uint32_t begin,
                  std::uint32_t end, bool& cleared) {
        cleared = false;
#if defined(__x86_64__)
        if (clip.empty() && op == PathCompositeOp::SourceOver && pathRasterBlitSimdLevel() >= 2) {
            cleared = true;
            return paintRowAvx2(y, coverage, originX, begin, end);
        }
#endif
        bool changed = false;
        std::uint32_t x = begin;
        while (x < end) {
            const double c = std::min(coverage[x - originX], 1.0);
            std::uint32_t runEnd = x + 1;
            while (runEnd < end && std::min(coverage[runEnd - originX], 1.0) == c)
                ++runEnd;
            if (c > MinimumCoverage)
                changed |= paintRun(y, x, runEnd, c);
            x = runEnd;
        }
        return changed;
    }

#if defined(__x86_64__)
    // Source-over without a clip, four columns at a time: a group of no coverage is passed over, one
    // of four equal coverages starts a run painted as a run, and in the others a pixel of zero alpha
    // under partial coverage takes its alpha byte in lanes (sourceOverWholeColor's arithmetic), the
    // rest the blend one at a time. A long stroke's row is mostly gaps and lone edge pixels. Each cell
    // read is set back to zero, which spares the scan clearing the row again.
    __attribute__((target("avx2"))) bool paintRowAvx2(std::uint32_t y, double* coverage,
                                                      std::uint32_t originX, std::uint32_t begin,
                                                      std::uint32_t end) {
        double* cov = coverage - originX;
        std::byte* const row = pixelAt(raster, 0, y);
        const std::uint32_t solid = color.packed() | 0xff000000u;
        const auto paintPixel = [&](std::uint32_t x, double c) {
            std::byte* p = row + std::size_t(x) * 4;
            if (opaque && c == 1.0) {
                if (loadPixel(p) == solid)
                    return false;
                std::memcpy(p, &solid, 4);
                return true;
            }
            return sourceOverWholeColor(p, rgb, paint[0], paint[1], paint[2], paint[3] * c);
        };
        const F64x4 one = avx2::splatLanes<F64x4>(1.0), zero{};
        const F64x4 least = avx2::splatLanes<F64x4>(MinimumCoverage), half = avx2::splatLanes<F64x4>(0.5);
        const F64x4 alpha = avx2::splatLanes<F64x4>(paint[3]), scale = avx2::splatLanes<F64x4>(255.0);
        bool changed = false;
        std::uint32_t x = begin;
        while (x + 4 <= end) {
            // std::min(coverage, 1.0), NaN kept as it is.
            F64x4 cells;
            loadLanes(cells, cov + x);
            const F64x4 c = avx2::minLanes(one, cells);
            storeLanes(cov + x, zero);
            const std::uint32_t inked = avx2::laneBits(I64x4(c > least));
            if (inked == 0) {
                x += 4;
                continue;
            }
            if (inked == 0xf && c[0] == c[1] && c[0] == c[2] && c[0] == c[3]) {
                const double run = c[0];
                std::uint32_t runEnd = x + 4;
                while (runEnd < end && std::min(cov[runEnd], 1.0) == run)
                    cov[runEnd++] = 0.0;
                changed |= paintRun(y, x, runEnd, run);
                x = runEnd;
                continue;
            }
            std::byte* p = row + std::size_t(x) * 4;
            U32x4 before;
            loadLanes(before, p);
            const F64x4 a = alpha * c;
            const std::uint32_t partial = avx2::laneBits(I64x4((a > zero) & (a < one)));
            const std::uint32_t clear = avx2::laneBits(I32x4((before >> 24) == 0));
            const std::uint32_t lanes = inked & partial & clear;
            if (lanes != 0) {
                // roundByte of 255 a for 0 < a < 1: truncation, and one more from a fraction of a half.
                const F64x4 v = scale * a;
                const F64x4 whole = avx2::toDoubles(avx2::truncated(v));
                const F64x4 rounded = whole + (v - whole >= half ? one : zero);
                const U32x4 after = (U32x4(avx2::truncated(rounded)) << 24) | rgb;
                I32x4 keep;
                loadLanes(keep, LaneMasks[lanes]);
                const U32x4 mixed = keep ? after : before;
                if (avx2::laneBits(I32x4(mixed == before)) != 0xf) {
                    storeLanes(p, mixed);
                    changed = true;
                }
            }
            for (std::uint32_t rest = inked & ~lanes; rest != 0; rest &= rest - 1) {
                const auto k = std::uint32_t(__builtin_ctz(rest));
                changed |= paintPixel(x + k, c[k]);
            }
            x += 4;
        }
        for (; x < end; ++x) {
            const double c = std::min(cov[x], 1.0);
            cov[x] = 0.0;
            if (c > MinimumCoverage)
                changed |= paintPixel(x, c);
        }
        return changed;
    }
#endif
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
        // raster pool, each chunk of rows reading the one edge list and painting its own rows. Chunks
        // are taken as threads come free, shorter towards the end: a wave's crest rows cost several
        // times the others, and fixed bands left the ones holding them to finish alone.
        const bool changed = runPathRasterRowChunks(bounds.minY, bounds.maxY, columns, LongPathChunk,
                                                    [&](std::uint32_t first, std::uint32_t last) {
            ScanScratch& own = scanScratch();
            std::vector<double>& coverage = own.coverage;
            coverage.assign(columns, 0.0);
            RowScanner scanner(edges, rule, raster.width, bounds.minX, own);
            bool wrote = false;
            for (std::uint32_t y = first; y < last; ++y) {
                throwIfPathRasterAbandoned();
                scanner.accumulate(y, coverage);
                bool cleared = false;
                wrote |= painter.paintRow(y, coverage.data(), bounds.minX,
                                          std::max(scanner.dirtyBegin(), bounds.minX),
                                          std::min(scanner.dirtyEnd(), bounds.maxX), cleared);
                if (cleared)
                    scanner.coverageCleared();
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
