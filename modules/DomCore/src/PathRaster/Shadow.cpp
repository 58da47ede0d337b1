// Shadows: the three-box approximation of the canvas Gaussian blur, the per-thread workspace under
// its 64 MiB budget, compositing of blurred windows, and the path shadows with their mask cache.

#include "RasterInternal.h"

#include <climits>

namespace tovarin::dom_core::detail {
namespace {

constexpr std::uint64_t ShadowBudgetBytes = 67'108'864;
constexpr std::uint64_t TrimBytes = 4'194'304;
constexpr double OffsetLimit = 10'000'000.0;

template <class V> void freeVector(V& v) {
    V().swap(v);
}

std::uint64_t capacityBytes(const ShadowWorkspace& w) {
    return 8 * (std::uint64_t(w.mask.capacity()) + w.scratch.capacity() + w.columnSums.capacity() +
                w.rowCoverage.capacity());
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Rounds a bounded double (|v| well below 2^62) to an integer.
std::int64_t toInt(double v) {
    return static_cast<std::int64_t>(v);
}

} // namespace

ShadowBoxes shadowBoxesFor(double blur) {
    const double x = (((std::min(blur, 256.0) * 0.5) * 3.0) * 2.5066282746310002) * 0.25 + 0.5;
    std::int32_t d = static_cast<std::int32_t>(std::floor(x));
    if (d < 1)
        d = 1;
    const std::int32_t k = d / 2;
    const std::int32_t e = (d % 2 == 0) ? k - 1 : k;
    ShadowBoxes r;
    r.d = d;
    r.k = k;
    r.e = e;
    if (d == 1) {
        r.boxes = {ShadowBox{0, 0}, ShadowBox{0, 0}, ShadowBox{0, 0}};
        r.reach = 0;
    } else {
        r.boxes = {ShadowBox{e, k}, ShadowBox{k, e}, ShadowBox{k, k}};
        r.reach = 2 * std::int64_t(k) + e;
    }
    return r;
}

ShadowWorkspace& shadowWorkspace() {
    thread_local ShadowWorkspace workspace;
    return workspace;
}

void releaseShadowWorkspace() {
    ShadowWorkspace& w = shadowWorkspace();
    freeVector(w.mask);
    freeVector(w.scratch);
    freeVector(w.columnSums);
    freeVector(w.rowCoverage);
}

void ShadowWorkspace::trim() {
    if (capacityBytes(shadowWorkspace()) > TrimBytes)
        releaseShadowWorkspace();
}

void releaseExcessShadowCapacity(unsigned w, unsigned h, unsigned long reservedBytes) {
    if (reservedBytes > ShadowBudgetBytes) {
        releaseShadowWorkspace();
        return;
    }
    const std::uint64_t budget = (ShadowBudgetBytes - reservedBytes) / 8;
    const ShadowWorkspace& s = shadowWorkspace();
    const std::uint64_t area = std::uint64_t(w) * h;
    const std::uint64_t need = std::max<std::uint64_t>(s.mask.capacity(), area) +
                               std::max<std::uint64_t>(s.scratch.capacity(), area) +
                               std::max<std::uint64_t>(s.columnSums.capacity(), w) +
                               std::max<std::uint64_t>(s.rowCoverage.capacity(), w);
    if (need > budget)
        releaseShadowWorkspace();
}

bool prepareShadowWorkspace(unsigned w, unsigned h) {
    if (w > 4'194'304u || std::uint64_t(w) * (std::uint64_t(h) + 1) > 4'194'304u)
        return false;
    releaseExcessShadowCapacity(w, h, 0);
    ShadowWorkspace& s = shadowWorkspace();
    const std::size_t area = std::size_t(w) * h;
    auto size = [](std::vector<double>& v, std::size_t n) {
        if (v.capacity() < n)
            freeVector(v);
        v.resize(n);
    };
    size(s.mask, area);
    size(s.scratch, area);
    size(s.columnSums, w);
    size(s.rowCoverage, w);
    return true;
}

bool prepareImageShadowWorkspace(unsigned w, unsigned h, double blur) {
    const ShadowBoxes b = shadowBoxesFor(blur);
    const std::uint64_t p = 2 * (2 * std::uint64_t(b.k) + b.e + 1);
    const std::uint64_t r = 5 * std::uint64_t(w) * h;
    if (r > ShadowBudgetBytes)
        return false;
    const std::uint64_t g = w + p;
    if (16 * g > ShadowBudgetBytes - r)
        return false;
    if ((ShadowBudgetBytes - r - 16 * g) / 16 < g * (std::uint64_t(h) + p))
        return false;
    releaseExcessShadowCapacity(unsigned(g), unsigned(h + p), static_cast<unsigned long>(r));
    return true;
}

void blurCoverageMask(std::vector<double>& mask, unsigned w, unsigned h,
                      const std::array<ShadowBox, 3>& boxes, PathShadowWork* work) {
    ShadowWorkspace& s = shadowWorkspace();
    s.scratch.resize(mask.size());
    s.columnSums.resize(w);
    if (w == 0 || h == 0)
        return;
    for (const ShadowBox& box : boxes) {
        if (box.left == 0 && box.right == 0)
            continue;
        const double n = double(box.left + box.right + 1);
        if (work)
            work->blurWork += 2 * std::uint64_t(mask.size());
        const std::int64_t left = box.left, right = box.right;
        for (unsigned y = 0; y < h; ++y) {
            const double* in = mask.data() + std::size_t(y) * w;
            double* out = s.scratch.data() + std::size_t(y) * w;
            double sum = 0.0;
            for (std::int64_t i = 0; i <= std::min<std::int64_t>(right, w - 1); ++i)
                sum += in[i];
            for (std::int64_t x = 0; x < std::int64_t(w); ++x) {
                out[x] = sum / n;
                if (x - left >= 0)
                    sum -= in[x - left];
                if (x + right + 1 < std::int64_t(w))
                    sum += in[x + right + 1];
            }
        }
        double* sums = s.columnSums.data();
        std::fill(sums, sums + w, 0.0);
        for (std::int64_t r = 0; r <= std::min<std::int64_t>(right, h - 1); ++r) {
            const double* row = s.scratch.data() + std::size_t(r) * w;
            for (unsigned x = 0; x < w; ++x)
                sums[x] += row[x];
        }
        for (std::int64_t y = 0; y < std::int64_t(h); ++y) {
            double* out = mask.data() + std::size_t(y) * w;
            for (unsigned x = 0; x < w; ++x)
                out[x] = sums[x] / n;
            if (y - left >= 0) {
                const double* row = s.scratch.data() + std::size_t(y - left) * w;
                for (unsigned x = 0; x < w; ++x)
                    sums[x] -= row[x];
            }
            if (y + right + 1 < std::int64_t(h)) {
                const double* row = s.scratch.data() + std::size_t(y + right + 1) * w;
                for (unsigned x = 0; x < w; ++x)
                    sums[x] += row[x];
            }
        }
    }
}

bool compositeShadowMask(DecodedImage& raster, const std::vector<double>& mask, unsigned mw, unsigned mh,
                         long ox, long oy, PathRasterColor color, std::span<const std::uint8_t> clip,
                         PathCompositeOp op) {
    const std::int64_t y0 = std::max<std::int64_t>(0, oy);
    const std::int64_t y1 = std::min<std::int64_t>(raster.height, std::int64_t(oy) + mh);
    const std::int64_t x0 = std::max<std::int64_t>(0, ox);
    const std::int64_t x1 = std::min<std::int64_t>(raster.width, std::int64_t(ox) + mw);
    if (y0 >= y1 || x0 >= x1)
        return false;
    const std::array<double, 4> paint{double(color.r), double(color.g), double(color.b), color.a / 255.0};
    bool changed = false;
    std::uint32_t lastIn = 0, lastOut = 0;
    double lastD = -1.0;
    for (std::int64_t y = y0; y < y1; ++y) {
        const double* row = mask.data() + std::size_t(y - oy) * mw;
        for (std::int64_t x = x0; x < x1; ++x) {
            double D = row[x - ox];
            if (!clip.empty())
                D = clip[std::size_t(y) * raster.width + std::size_t(x)] / 255.0 * D;
            if (D <= MinimumCoverage)
                continue;
            std::byte* p = pixelAt(raster, std::uint32_t(x), std::uint32_t(y));
            const std::uint32_t in = loadPixel(p);
            // OPTIMIZATION: the blurred interior repeats one coverage over a flat background.
            if (in == lastIn && D == lastD) {
                std::memcpy(p, &lastOut, 4);
            } else {
                blendPaint(p, paint, D, op);
                lastIn = in;
                lastD = D;
                lastOut = loadPixel(p);
            }
            changed |= lastOut != in;
        }
    }
    if (changed)
        ++raster.revision;
    return changed;
}

RasterMaskCache<double>& shadowMaskCache() {
    thread_local RasterMaskCache<double> cache{16'777'216, 256};
    return cache;
}

namespace {

void checkShadowArguments(const DecodedImage& raster, std::span<const std::uint8_t> clip, double blur,
                          double offsetX, double offsetY) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    if (!(blur >= 0.0))
        throw std::invalid_argument("Shadow blur radius must be nonnegative");
    if (!std::isfinite(offsetX) || !std::isfinite(offsetY))
        throw std::invalid_argument("Shadow offset must be finite");
}

bool fillPathShadowPaint(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                         PathRasterColor color, double blur, const GradientSampler* sampler,
                         std::span<const std::uint8_t> clip, PathCompositeOp op, PathShadowWork* work,
                         double offsetX, double offsetY) {
    checkShadowArguments(raster, clip, blur, offsetX, offsetY);
    if (std::fabs(offsetX) > OffsetLimit || std::fabs(offsetY) > OffsetLimit || color.a == 0 ||
        (sampler && !sampler->valid) || raster.width == 0 || raster.height == 0)
        return false;
    EdgeSet edges = collectEdges(polylines);
    if (!edges.hasBounds)
        return false;
    const ShadowBoxes boxes = shadowBoxesFor(blur);
    const std::int64_t R = boxes.reach;
    // Edge bounds and offsets are within ±10,000,000, so these sums cannot overflow.
    const std::int64_t left = std::max(toInt(std::floor(edges.minX + offsetX)) - R, -R - 1);
    const std::int64_t right =
        std::min(toInt(std::ceil(edges.maxX + offsetX)) + R, std::int64_t(raster.width) + R + 1);
    const std::int64_t top = std::max(toInt(std::floor(edges.minY + offsetY)) - R, -R - 1);
    const std::int64_t bottom =
        std::min(toInt(std::ceil(edges.maxY + offsetY)) + R, std::int64_t(raster.height) + R + 1);
    if (left >= right || top >= bottom)
        return false;
    const std::uint64_t W = std::uint64_t(right - left), H = std::uint64_t(bottom - top);
    RasterMaskCache<double>& cache = shadowMaskCache();
    if (work)
        *work = PathShadowWork{W * H, 0, false, cache.bytes};

    const double shiftX = offsetX - double(left), shiftY = offsetY - double(top);
    for (Edge& e : edges.edges) {
        e.x0 += shiftX;
        e.x1 += shiftX;
        e.y0 += shiftY;
        e.y1 += shiftY;
    }
    edges.minX += shiftX;
    edges.maxX += shiftX;
    edges.minY += shiftY;
    edges.maxY += shiftY;
    orderEdgesForScan(edges);

    std::vector<std::uint64_t> key;
    if (clip.empty()) {
        key.insert(key.end(),
                   {W, H, std::uint64_t(rule), doubleBits(blur), doubleBits(offsetX - std::floor(offsetX)),
                    doubleBits(offsetY - std::floor(offsetY)), std::uint64_t(color.a),
                    std::uint64_t(sampler ? 1 : 0)});
        if (sampler) {
            const GradientSampler& s = *sampler;
            key.insert(key.end(),
                       {std::uint64_t(s.kind), doubleBits(s.x0), doubleBits(s.y0), doubleBits(s.r0),
                        doubleBits(s.dx), doubleBits(s.dy), doubleBits(s.dr), doubleBits(s.inv.a),
                        doubleBits(s.inv.b), doubleBits(s.inv.c), doubleBits(s.inv.d), doubleBits(s.inv.e),
                        doubleBits(s.inv.f), std::uint64_t(left), std::uint64_t(top), doubleBits(offsetX),
                        doubleBits(offsetY), std::uint64_t(s.stops.size())});
            for (const PathGradientStop& stop : s.stops)
                key.insert(key.end(), {doubleBits(stop.offset), stop.color.a});
        }
        for (const Edge& e : edges.edges)
            key.insert(key.end(), {doubleBits(e.x0), doubleBits(e.y0), doubleBits(e.x1), doubleBits(e.y1)});
        if (const std::vector<double>* hit = cache.find(key)) {
            if (work) {
                work->blurWork = boxes.k != 0 ? 6 * W * H : 0;
                work->cacheHit = true;
                work->cacheBytes = cache.bytes;
            }
            return compositeShadowMask(raster, *hit, unsigned(W), unsigned(H), long(left), long(top), color,
                                       clip, op);
        }
    }

    if (W > UINT_MAX || H > UINT_MAX || !prepareShadowWorkspace(unsigned(W), unsigned(H)))
        return false;
    ShadowWorkspace& ws = shadowWorkspace();
    std::fill(ws.mask.begin(), ws.mask.end(), 0.0);
    std::fill(ws.rowCoverage.begin(), ws.rowCoverage.end(), 0.0);
    const RowBounds bounds = rowBounds(edges, unsigned(W), unsigned(H));
    if (bounds.valid) {
        RowScanner scanner(edges, rule, unsigned(W), 0);
        for (std::uint32_t y = bounds.minY; y < bounds.maxY; ++y) {
            throwIfPathRasterAbandoned();
            scanner.accumulate(y, ws.rowCoverage);
            double* plane = ws.mask.data() + std::size_t(y) * W;
            for (std::uint64_t x = 0; x < W; ++x) {
                const double c = ws.rowCoverage[x];
                if (!sampler) {
                    plane[x] = std::min(1.0, c);
                } else if (c != 0.0) {
                    const double a = sampler->sample({double(left) + double(x) + 0.5 - offsetX,
                                                      double(top) + double(y) + 0.5 - offsetY})[3];
                    plane[x] = c > 1.0 ? a : a * c;
                }
            }
        }
    }
    blurCoverageMask(ws.mask, unsigned(W), unsigned(H), boxes.boxes, work);
    if (!key.empty()) {
        cache.insert(key, ws.mask);
        if (work)
            work->cacheBytes = cache.bytes;
    }
    const bool changed = compositeShadowMask(raster, ws.mask, unsigned(W), unsigned(H), long(left), long(top),
                                             color, clip, op);
    ShadowWorkspace::trim();
    return changed;
}

} // namespace

bool fillPathShadow(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                    PathRasterColor shadowColor, double blur, std::span<const std::uint8_t> clip,
                    PathCompositeOp op, PathShadowWork* work, double offsetX, double offsetY) {
    return fillPathShadowPaint(raster, polylines, rule, shadowColor, blur, nullptr, clip, op, work, offsetX,
                               offsetY);
}

bool fillPathGradientShadow(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                            const PathGradient& gradient, PathRasterColor shadowColor, double blur,
                            std::span<const std::uint8_t> clip, PathCompositeOp op, double offsetX,
                            double offsetY) {
    const GradientSampler sampler(gradient);
    return fillPathShadowPaint(raster, polylines, rule, shadowColor, blur, &sampler, clip, op, nullptr,
                               offsetX, offsetY);
}

// ---- alpha-mask shadows ----

std::span<const double> PathAlphaMaskShadowCache::resolve(std::span<const std::uint8_t> mask,
                                                          std::uint32_t mw, std::uint32_t mh, std::int64_t ox,
                                                          std::int64_t oy, std::uint32_t W, std::uint32_t H,
                                                          double blur) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.maskWidth == mw && e.maskHeight == mh && e.windowWidth == W && e.windowHeight == H &&
            e.originX == ox && e.originY == oy && e.blur == blur && e.mask.size() == mask.size() &&
            std::equal(mask.begin(), mask.end(), e.mask.begin())) {
            Entry moved = std::move(e);
            entries.erase(entries.begin() + std::ptrdiff_t(i));
            entries.push_back(std::move(moved));
            return entries.back().blurred;
        }
    }
    ++misses;
    std::vector<double> window(std::size_t(W) * H, 0.0);
    for (std::int64_t i = std::max<std::int64_t>(0, oy); i < std::min<std::int64_t>(mh, oy + H); ++i)
        for (std::int64_t j = std::max<std::int64_t>(0, ox); j < std::min<std::int64_t>(mw, ox + W); ++j)
            window[std::size_t(i - oy) * W + std::size_t(j - ox)] =
                mask[std::size_t(i) * mw + std::size_t(j)] / 255.0;
    blurCoverageMask(window, W, H, shadowBoxesFor(blur).boxes, nullptr);
    const std::uint64_t bytes = mask.size() + 8 * std::uint64_t(window.size());
    while (!entries.empty() && (entries.size() > 31 || storedBytes + bytes > 4'194'304)) {
        storedBytes -= entries.front().mask.size() + 8 * std::uint64_t(entries.front().blurred.size());
        entries.erase(entries.begin());
    }
    entries.push_back(Entry{mw, mh, W, H, ox, oy, blur, std::vector<std::uint8_t>(mask.begin(), mask.end()),
                            std::move(window)});
    storedBytes += bytes;
    return entries.back().blurred;
}

void PathAlphaMaskShadowCache::clear() {
    std::vector<Entry>().swap(entries);
    storedBytes = 0;
    misses = 0;
}

bool blitPathAlphaMaskShadow(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                             std::uint32_t height, std::int64_t x, std::int64_t y, PathRasterColor color,
                             double blur, std::span<const std::uint8_t> clip, PathCompositeOp op,
                             double offsetX, double offsetY, PathAlphaMaskShadowCache* cache) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    if (mask.size() != std::size_t(width) * height)
        throw std::invalid_argument("Alpha mask does not match its extent");
    if (!(blur >= 0.0))
        throw std::invalid_argument("Shadow blur radius must be nonnegative");
    if (!std::isfinite(offsetX) || !std::isfinite(offsetY))
        throw std::invalid_argument("Shadow offset must be finite");
    if (std::fabs(offsetX) > OffsetLimit || std::fabs(offsetY) > OffsetLimit || color.a == 0 || width == 0 ||
        height == 0 || raster.width == 0 || raster.height == 0)
        return false;
    const ShadowBoxes boxes = shadowBoxesFor(blur);
    const std::int64_t R = boxes.reach;
    const std::int64_t left = std::max(saturatingAdd(x, -R), toInt(std::floor(-offsetX)) - R - 1);
    const std::int64_t right = std::min(saturatingAdd(saturatingAdd(x, width), R),
                                        toInt(std::ceil(double(raster.width) - offsetX)) + R + 1);
    const std::int64_t top = std::max(saturatingAdd(y, -R), toInt(std::floor(-offsetY)) - R - 1);
    const std::int64_t bottom = std::min(saturatingAdd(saturatingAdd(y, height), R),
                                         toInt(std::ceil(double(raster.height) - offsetY)) + R + 1);
    if (left >= right || top >= bottom)
        return false;
    const std::uint64_t W64 = std::uint64_t(right - left), H64 = std::uint64_t(bottom - top);
    if (W64 > UINT_MAX || H64 > UINT_MAX || !prepareShadowWorkspace(unsigned(W64), unsigned(H64)))
        return false;
    const unsigned W = unsigned(W64), H = unsigned(H64);
    ShadowWorkspace& ws = shadowWorkspace();
    std::vector<double>& plane = ws.mask;
    std::fill(plane.begin(), plane.end(), 0.0);
    if (cache && mask.size() + 8 * W64 * H64 <= 4'194'304) {
        const std::span<const double> blurred =
            cache->resolve(mask, width, height, left - x, top - y, W, H, blur);
        std::copy(blurred.begin(), blurred.end(), plane.begin());
    } else {
        for (std::int64_t i = std::max<std::int64_t>(0, top - y);
             i < std::min<std::int64_t>(height, bottom - y); ++i)
            for (std::int64_t j = std::max<std::int64_t>(0, left - x);
                 j < std::min<std::int64_t>(width, right - x); ++j)
                plane[std::size_t(y + i - top) * W + std::size_t(x + j - left)] =
                    mask[std::size_t(i) * width + std::size_t(j)] / 255.0;
        blurCoverageMask(plane, W, H, boxes.boxes, nullptr);
    }
    const std::array<double, 4> paint{double(color.r), double(color.g), double(color.b), color.a / 255.0};
    // The window lies within the raster grown by R + 1 and the offsets are bounded, so these fit.
    const std::int64_t py0 = std::max<std::int64_t>(0, toInt(std::floor(double(top) + offsetY)));
    const std::int64_t py1 =
        std::min<std::int64_t>(raster.height, toInt(std::ceil(double(top) + H + offsetY)));
    const std::int64_t px0 = std::max<std::int64_t>(0, toInt(std::floor(double(left) + offsetX)));
    const std::int64_t px1 =
        std::min<std::int64_t>(raster.width, toInt(std::ceil(double(left) + W + offsetX)));
    auto P = [&](std::int64_t i, std::int64_t j) -> double {
        if (i < 0 || j < 0 || i >= std::int64_t(W) || j >= std::int64_t(H))
            return 0.0;
        return plane[std::size_t(j) * W + std::size_t(i)];
    };
    bool changed = false;
    for (std::int64_t py = py0; py < py1; ++py) {
        for (std::int64_t px = px0; px < px1; ++px) {
            const double u = double(px - left) - offsetX, v = double(py - top) - offsetY;
            const double ui = std::floor(u), vi = std::floor(v);
            const double fu = u - ui, fv = v - vi;
            const auto iu = std::int64_t(ui), iv = std::int64_t(vi);
            double value = (1 - fu) * (1 - fv) * P(iu, iv) + fu * (1 - fv) * P(iu + 1, iv) +
                           (1 - fu) * fv * P(iu, iv + 1) + fu * fv * P(iu + 1, iv + 1);
            if (!clip.empty())
                value *= clip[std::size_t(py) * raster.width + std::size_t(px)] / 255.0;
            if (value <= MinimumCoverage)
                continue;
            changed |= blendPaint(pixelAt(raster, std::uint32_t(px), std::uint32_t(py)), paint, value, op);
        }
    }
    if (changed)
        ++raster.revision;
    ShadowWorkspace::trim();
    return changed;
}

bool blitPathAlphaMaskGradientShadow(DecodedImage& raster, std::span<const std::uint8_t> mask,
                                     std::uint32_t width, std::uint32_t height, std::int64_t x,
                                     std::int64_t y, const PathGradient& gradient,
                                     PathRasterColor shadowColor, double blur,
                                     std::span<const std::uint8_t> clip, PathCompositeOp op, double offsetX,
                                     double offsetY) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    if (mask.size() != std::size_t(width) * height)
        throw std::invalid_argument("Alpha mask does not match its extent");
    if (!(blur >= 0.0))
        throw std::invalid_argument("Shadow blur radius must be nonnegative");
    const GradientSampler sampler(gradient);
    if (!sampler.valid)
        return false;
    const GradientLut lut(sampler);
    std::vector<std::uint8_t> modulated(mask.size());
    for (std::uint32_t i = 0; i < height; ++i)
        for (std::uint32_t j = 0; j < width; ++j) {
            const std::size_t k = std::size_t(i) * width + j;
            if (mask[k] == 0)
                continue;
            const double a = gradientColorAtPoint(sampler, lut, double(x) + j + 0.5, double(y) + i + 0.5)[3];
            modulated[k] =
                static_cast<std::uint8_t>(std::clamp<long long>(std::llround(mask[k] * a), 0, 255));
        }
    return blitPathAlphaMaskShadow(raster, modulated, width, height, x, y, shadowColor, blur, clip, op,
                                   offsetX, offsetY, nullptr);
}

// ---- image shadows ----

namespace {

bool imageShadow(DecodedImage& raster, const DecodedImage& image, std::int64_t drawnLeft,
                 std::int64_t drawnTop, std::int64_t drawnRight, std::int64_t drawnBottom,
                 PathRasterColor color, double blur, double offsetX, double offsetY,
                 std::span<const std::uint8_t> clip, PathCompositeOp op,
                 const std::function<void(DecodedImage&, std::int64_t, std::int64_t)>& draw) {
    const ShadowBoxes b = shadowBoxesFor(blur);
    const std::int64_t m = 2 * std::int64_t(b.k) + b.e + 2;
    const std::int64_t left = std::max(toInt(std::floor(-offsetX)) - m, drawnLeft);
    const std::int64_t right = std::min(toInt(std::ceil(double(raster.width) - offsetX)) + m, drawnRight);
    const std::int64_t top = std::max(toInt(std::floor(-offsetY)) - m, drawnTop);
    const std::int64_t bottom = std::min(toInt(std::ceil(double(raster.height) - offsetY)) + m, drawnBottom);
    if (right <= left || bottom <= top)
        return false;
    const std::uint64_t RW = std::uint64_t(right - left), RH = std::uint64_t(bottom - top);
    if (RW > UINT_MAX || RH > UINT_MAX || !prepareImageShadowWorkspace(unsigned(RW), unsigned(RH), blur))
        return false;
    DecodedImage temporary;
    temporary.width = std::uint32_t(RW);
    temporary.height = std::uint32_t(RH);
    temporary.pixels.assign(RW * RH * 4, std::byte{0});
    draw(temporary, left, top);
    std::vector<std::uint8_t> mask(RW * RH);
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = std::to_integer<std::uint8_t>(temporary.pixels[i * 4 + 3]);
    std::vector<std::byte>().swap(temporary.pixels);
    return blitPathAlphaMaskShadow(raster, mask, std::uint32_t(RW), std::uint32_t(RH), left, top, color, blur,
                                   clip, op, offsetX, offsetY, nullptr);
}

// Coordinates of drawn boxes are clamped into a range where the shadow window arithmetic stays exact.
std::int64_t boundedFloor(double v) {
    return toInt(std::clamp(std::floor(v), -4e15, 4e15));
}
std::int64_t boundedCeil(double v) {
    return toInt(std::clamp(std::ceil(v), -4e15, 4e15));
}

} // namespace

bool blitPathRasterScaledShadow(DecodedImage& raster, const DecodedImage& image, double dx, double dy,
                                double dw, double dh, PathSampleFilter filter, PathRasterColor color,
                                double blur, double offsetX, double offsetY,
                                std::span<const std::uint8_t> clip, PathCompositeOp op) {
    if (!(blur >= 0.0))
        throw std::invalid_argument("Shadow blur radius must be nonnegative");
    if (!std::isfinite(offsetX) || !std::isfinite(offsetY))
        throw std::invalid_argument("Shadow offset must be finite");
    if (std::fabs(offsetX) > OffsetLimit || std::fabs(offsetY) > OffsetLimit || color.a == 0 || !(dw > 0.0) ||
        !(dh > 0.0) || image.width == 0 || image.height == 0)
        return false;
    // AD-HOC: a non-finite destination rectangle draws no shadow (the image blit draws nothing either).
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dw) || !std::isfinite(dh))
        return false;
    return imageShadow(
        raster, image, boundedFloor(dx), boundedFloor(dy), boundedCeil(dx + dw), boundedCeil(dy + dh), color,
        blur, offsetX, offsetY, clip, op, [&](DecodedImage& temporary, std::int64_t left, std::int64_t top) {
            blitPathRasterRectangle(temporary, image, dx - double(left), dy - double(top), dw, dh, 0, 0,
                                    image.width, image.height, filter, 1.0, {}, PathCompositeOp::SourceOver);
        });
}

bool blitPathRasterAffineShadow(DecodedImage& raster, const DecodedImage& image, const PathTransform& t,
                                double sx, double sy, double sw, double sh, PathSampleFilter filter,
                                PathRasterColor color, double blur, double offsetX, double offsetY,
                                std::span<const std::uint8_t> clip, PathCompositeOp op) {
    requireRasterExtent(raster);
    requireRasterExtent(image);
    requireClipExtent(raster, clip);
    if (!(blur >= 0.0))
        throw std::invalid_argument("Shadow blur radius must be nonnegative");
    if (!std::isfinite(offsetX) || !std::isfinite(offsetY))
        throw std::invalid_argument("Shadow offset must be finite");
    if (std::fabs(offsetX) > OffsetLimit || std::fabs(offsetY) > OffsetLimit || color.a == 0 || !(sw > 0.0) ||
        !(sh > 0.0) || raster.width == 0 || raster.height == 0)
        return false;
    const PathPoint corners[4] = {t.apply({0, 0}), t.apply({sw, 0}), t.apply({sw, sh}), t.apply({0, sh})};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const PathPoint& c : corners) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y))
            return false;
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    return imageShadow(raster, image, boundedFloor(minX), boundedFloor(minY), boundedCeil(maxX),
                       boundedCeil(maxY), color, blur, offsetX, offsetY, clip, op,
                       [&](DecodedImage& temporary, std::int64_t left, std::int64_t top) {
                           PathTransform shifted = t;
                           shifted.e -= double(left);
                           shifted.f -= double(top);
                           blitPathRasterAffine(temporary, image, shifted, sx, sy, sw, sh, filter, 1.0, {},
                                                PathCompositeOp::SourceOver);
                       });
}

} // namespace tovarin::dom_core::detail
