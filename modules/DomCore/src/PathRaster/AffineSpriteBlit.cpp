// The sprite road of affine image draws: rotated and scaled sprites drawn source-over, as canvas
// sprite engines send them, the way a browser's CPU raster draws them. Sample positions step along
// each row in fixed point (32.32, sampled at 16.16), an edge pixel's coverage comes from its centre's
// distances to the sprite's four edges, and the sample and blend are single precision, eight pixels
// at a time where the CPU has AVX2 and sixteen where it has AVX-512, each the scalar pixel's
// arithmetic lane for lane. Not bit-exact with the general road: the tests bound the difference.

#include "RasterInternal.h"
#include "AffineSpriteKernels.h"
#include "PathRasterTestHooks.h"
#include "RasterLanes.h"

#include <atomic>

namespace tovarin::dom_core::detail {
namespace {

std::atomic<bool> spriteRoadEnabled{true};
thread_local std::uint64_t spriteDraws = 0;

// Fixed point positions of drawn pixels stay well inside 16 bits of whole texels (the draw's
// limits); the 16.16 samples wrap harmlessly for pixels the coverage leaves out.
[[gnu::always_inline]] inline std::int64_t spriteFixed(double v) {
    // Rounded half away from zero, as llround (without its library call).
    const double scaled = std::clamp(v, -32000.0, 32000.0) * 4294967296.0;
    return std::int64_t(scaled + (scaled >= 0.0 ? 0.5 : -0.5));
}

// Pixel k's 16.16 sample from the row's 32.32 seed and step.
inline std::int32_t spriteSample(std::int64_t seed, std::int64_t step, std::int64_t k) {
    return std::int32_t(std::uint32_t((std::uint64_t(seed) + std::uint64_t(k) * std::uint64_t(step)) >> 16));
}

// A row's steps, the same for every row of a draw.
SpriteRowSeed spriteSteps(const SpriteDraw& d) {
    return {0,
            0,
            spriteFixed(d.ia),
            spriteFixed(d.ib),
            0.0f,
            0.0f,
            float(d.ia * d.perU),
            float(d.ib * d.perV),
            float(d.spanU),
            float(d.spanV)};
}

// Pixel (x, y)'s seed, the draw's steps given.
[[gnu::always_inline]] inline SpriteRowSeed spriteSeed(const SpriteDraw& d, const SpriteRowSeed& steps, std::int64_t x,
                                                      std::int64_t y) {
    const double tx = double(x) + 0.5 - d.e, ty = double(y) + 0.5 - d.f;
    const double u = d.sx + d.ia * tx + d.ic * ty, v = d.sy + d.ib * tx + d.id * ty;
    const double shift = d.nearest ? 0.0 : 0.5;
    SpriteRowSeed seed = steps;
    seed.U = spriteFixed(u - shift);
    seed.V = spriteFixed(v - shift);
    seed.du = float((u - d.sx) * d.perU);
    seed.dv = float((v - d.sy) * d.perV);
    return seed;
}

// One pixel, the scalar form of the vector kernel's arithmetic (the same single-precision
// operations in the same order).
bool spritePixel(const SpriteDraw& d, const SpriteRowSeed& s, std::int32_t U, std::int32_t V, float du, float dv,
                 std::byte* dst) {
    const float cu = std::max(std::clamp(0.5f + du, 0.0f, 1.0f) + std::clamp((0.5f + s.spanU) - du, 0.0f, 1.0f) - 1.0f, 0.0f);
    const float cv = std::max(std::clamp(0.5f + dv, 0.0f, 1.0f) + std::clamp((0.5f + s.spanV) - dv, 0.0f, 1.0f) - 1.0f, 0.0f);
    const float coverage = cu * cv;
    if (!(coverage > 0.0f))
        return false;
    const auto tap = [&](std::int32_t x, std::int32_t y) {
        x = std::clamp(x, 0, d.width - 1);
        y = std::clamp(y, 0, d.height - 1);
        return loadPixel(reinterpret_cast<const std::byte*>(d.texels) + (std::size_t(y) * std::size_t(d.width) + std::size_t(x)) * 4);
    };
    float A, p0, p1, p2;
    if (d.nearest) {
        const std::uint32_t t = tap((U - 1) >> 16, (V - 1) >> 16);
        A = float(t >> 24) * (1.0f / 255.0f);
        p0 = A * float(t & 255);
        p1 = A * float((t >> 8) & 255);
        p2 = A * float((t >> 16) & 255);
    } else {
        const std::int32_t X0 = U >> 16, Y0 = V >> 16;
        const float fx = float(U & 0xffff) * (1.0f / 65536.0f), fy = float(V & 0xffff) * (1.0f / 65536.0f);
        const float gx = 1.0f - fx, gy = 1.0f - fy;
        const std::uint32_t t[4] = {tap(X0, Y0), tap(X0 + 1, Y0), tap(X0, Y0 + 1), tap(X0 + 1, Y0 + 1)};
        const float w[4] = {gx * gy, fx * gy, gx * fy, fx * fy};
        A = 0.0f, p0 = 0.0f, p1 = 0.0f, p2 = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float ww = w[k] * (float(t[k] >> 24) * (1.0f / 255.0f));
            A = A + ww;
            p0 = p0 + ww * float(t[k] & 255);
            p1 = p1 + ww * float((t[k] >> 8) & 255);
            p2 = p2 + ww * float((t[k] >> 16) & 255);
        }
    }
    A = std::min(A, 1.0f);
    const float a = std::min(A * coverage * d.opacity, 1.0f);
    if (!(A > 0.0f) || !(a > 0.0f))
        return false;
    // The straight colour p / A at alpha a over the pixel's: p (a / A) + d t, divided by o.
    const float k = a / A;
    const float premultiplied[3] = {p0, p1, p2};
    const std::uint32_t before = loadPixel(dst);
    const float t = (float(before >> 24) * (1.0f / 255.0f)) * (1.0f - a);
    const float o = a + t;
    const float r = 1.0f / o;
    const auto byte = [](float v) { return std::uint32_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); };
    std::uint32_t after = byte(255.0f * o) << 24;
    for (int i = 0; i < 3; ++i)
        after |= byte((premultiplied[i] * k + float((before >> (8 * i)) & 255) * t) * r) << (8 * i);
    if (after == before)
        return false;
    std::memcpy(dst, &after, 4);
    return true;
}

} // namespace

bool spriteRowScalar(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst, std::int64_t n) {
    bool changed = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto k = std::int32_t(i);
        changed |= spritePixel(d, s, spriteSample(s.U, s.dU, i), spriteSample(s.V, s.dV, i),
                               s.du + float(k) * s.stepDu, s.dv + float(k) * s.stepDv, dst + i * 4);
    }
    return changed;
}

namespace {

__attribute__((target("avx2"))) inline F32x8 spriteClamp01(F32x8 v) {
    return avx2::minLanes(avx2::maxLanes(v, F32x8{}), avx2::splatLanes<F32x8>(1.0f));
}

__attribute__((target("avx2"))) inline F32x8 spriteChannel(U32x8 t, int shift) {
    return __builtin_convertvector(I32x8((t >> shift) & 255u), F32x8);
}

__attribute__((target("avx2"))) inline I32x8 spriteByte(F32x8 v) {
    const F32x8 c = avx2::minLanes(avx2::maxLanes(v, F32x8{}), avx2::splatLanes<F32x8>(255.0f));
    return avx2::truncated(c + 0.5f);
}

// Eight 16.16 samples, bits 16-47 of the 32.32 positions of lanes 0-3 and 4-7.
__attribute__((target("avx2"))) inline I32x8 spriteSamples(U64x4 low, U64x4 high) {
    return __builtin_shufflevector(I32x8(low >> 16), I32x8(high >> 16), 0, 2, 4, 6, 8, 10, 12, 14);
}

// A channel's blend as the scalar pixel's: p k + d t, times 1 / o, as a byte.
__attribute__((target("avx2"))) inline I32x8 spriteMixed(F32x8 premultiplied, F32x8 k, U32x8 before,
                                                         int shift, F32x8 t, F32x8 r) {
    return spriteByte((premultiplied * k + spriteChannel(before, shift) * t) * r);
}

// Eight pixels a step: the scalar pixel's arithmetic on eight lanes, taps gathered. Positions add in
// unsigned lanes: they wrap as the scalar pixel's do.
__attribute__((target("avx2"))) bool spriteRowAvx2(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst,
                                                   std::int64_t n) {
    I32x8 lane;
    laneNumbers(lane);
    const F32x8 laneF = __builtin_convertvector(lane, F32x8);
    const I32x8 none{};
    const I32x8 lastX = avx2::splatLanes<I32x8>(d.width - 1), lastY = avx2::splatLanes<I32x8>(d.height - 1);
    const auto width = std::uint32_t(d.width);
    // 32.32 positions of lanes 0-3 and 4-7.
    const auto stepU = std::uint64_t(s.dU * 8), stepV = std::uint64_t(s.dV * 8);
    U64x4 U0{std::uint64_t(s.U), std::uint64_t(s.U + s.dU), std::uint64_t(s.U + 2 * s.dU),
             std::uint64_t(s.U + 3 * s.dU)};
    U64x4 U1 = U0 + std::uint64_t(4 * s.dU);
    U64x4 V0{std::uint64_t(s.V), std::uint64_t(s.V + s.dV), std::uint64_t(s.V + 2 * s.dV),
             std::uint64_t(s.V + 3 * s.dV)};
    U64x4 V1 = V0 + std::uint64_t(4 * s.dV);
    const F32x8 zero{}, half = avx2::splatLanes<F32x8>(0.5f), one = avx2::splatLanes<F32x8>(1.0f),
                        unit = avx2::splatLanes<F32x8>(1.0f / 255.0f);
    const F32x8 spanU = avx2::splatLanes<F32x8>(0.5f + s.spanU),
                spanV = avx2::splatLanes<F32x8>(0.5f + s.spanV);
    const F32x8 opacity = avx2::splatLanes<F32x8>(d.opacity);
    bool changed = false;
    for (std::int64_t i = 0; i < n; i += 8) {
        const int count = int(std::min<std::int64_t>(8, n - i));
        const U32x8 inRow = U32x8(avx2::splatLanes<I32x8>(count) > lane);
        // Distances stepped from the row's seed as the scalar pixel's (k times the step).
        const F32x8 k = laneF + float(i);
        const F32x8 du = s.du + k * s.stepDu;
        const F32x8 dv = s.dv + k * s.stepDv;
        const F32x8 cu = avx2::maxLanes(spriteClamp01(half + du) + spriteClamp01(spanU - du) - one, zero);
        const F32x8 cv = avx2::maxLanes(spriteClamp01(half + dv) + spriteClamp01(spanV - dv) - one, zero);
        const F32x8 coverage = cu * cv;
        U32x8 live = inRow & U32x8(coverage > zero);
        const I32x8 Ui = spriteSamples(U0, U1), Vi = spriteSamples(V0, V1);
        U0 += stepU;
        U1 += stepU;
        V0 += stepV;
        V1 += stepV;
        if (!avx2::anyLane(live))
            continue;
        F32x8 A, p0, p1, p2;
        if (d.nearest) {
            const I32x8 X = avx2::minLanes(avx2::maxLanes(I32x8(U32x8(Ui) - 1u) >> 16, none), lastX);
            const I32x8 Y = avx2::minLanes(avx2::maxLanes(I32x8(U32x8(Vi) - 1u) >> 16, none), lastY);
            const U32x8 t = avx2::gather<4>(d.texels, I32x8(U32x8(Y) * width + U32x8(X)), live);
            A = __builtin_convertvector(I32x8(t >> 24), F32x8) * unit;
            p0 = A * spriteChannel(t, 0);
            p1 = A * spriteChannel(t, 8);
            p2 = A * spriteChannel(t, 16);
        } else {
            const I32x8 X0 = Ui >> 16, Y0 = Vi >> 16;
            const U32x8 xa = U32x8(avx2::minLanes(avx2::maxLanes(X0, none), lastX));
            const U32x8 xb = U32x8(avx2::minLanes(avx2::maxLanes(X0 + 1, none), lastX));
            const U32x8 ra = U32x8(avx2::minLanes(avx2::maxLanes(Y0, none), lastY)) * width;
            const U32x8 rb = U32x8(avx2::minLanes(avx2::maxLanes(Y0 + 1, none), lastY)) * width;
            const F32x8 inv16 = avx2::splatLanes<F32x8>(1.0f / 65536.0f);
            const F32x8 fx = __builtin_convertvector(Ui & 0xffff, F32x8) * inv16;
            const F32x8 fy = __builtin_convertvector(Vi & 0xffff, F32x8) * inv16;
            const F32x8 gx = one - fx, gy = one - fy;
            const U32x8 t[4] = {avx2::gather<4>(d.texels, I32x8(ra + xa), live),
                                avx2::gather<4>(d.texels, I32x8(ra + xb), live),
                                avx2::gather<4>(d.texels, I32x8(rb + xa), live),
                                avx2::gather<4>(d.texels, I32x8(rb + xb), live)};
            const F32x8 w[4] = {gx * gy, fx * gy, gx * fy, fx * fy};
            A = zero, p0 = A, p1 = A, p2 = A;
            for (int j = 0; j < 4; ++j) {
                const F32x8 ww = w[j] * (__builtin_convertvector(I32x8(t[j] >> 24), F32x8) * unit);
                A = A + ww;
                p0 = p0 + ww * spriteChannel(t[j], 0);
                p1 = p1 + ww * spriteChannel(t[j], 8);
                p2 = p2 + ww * spriteChannel(t[j], 16);
            }
        }
        A = avx2::minLanes(A, one);
        const F32x8 a = avx2::minLanes(A * coverage * opacity, one);
        live &= U32x8(A > zero);
        live &= U32x8(a > zero);
        if (!avx2::anyLane(live))
            continue;
        std::byte* const p = dst + i * 4;
        U32x8 before;
        if (count == 8)
            loadLanes(before, p);
        else
            before = avx2::maskedLoad(p, inRow);
        // Lanes of no alpha divide by one and are not stored.
        const F32x8 safeA = live ? A : one;
        const F32x8 t = __builtin_convertvector(I32x8(before >> 24), F32x8) * unit * (one - a);
        const F32x8 o = live ? a + t : one;
        const F32x8 share = a / safeA, r = one / o;
        U32x8 after = U32x8(spriteByte(255.0f * o)) << 24;
        after |= U32x8(spriteMixed(p0, share, before, 0, t, r));
        after |= U32x8(spriteMixed(p1, share, before, 8, t, r)) << 8;
        after |= U32x8(spriteMixed(p2, share, before, 16, t, r)) << 16;
        after = live ? after : before;
        if (avx2::laneBits(U32x8(after == before)) == 0xff)
            continue;
        changed = true;
        if (count == 8)
            storeLanes(p, after);
        else
            avx2::maskedStore(p, inRow, after);
    }
    return changed;
}

// AVX-512 has fused multiply-adds, which the compiler would otherwise contract the products and sums
// into, rounding them apart from the scalar pixel's.
#define TOVARIN_SPRITE_AVX512                                                                                \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off")))

// Sixteen pixels a step, the body built over the AVX-512 forms of its lane operations.
TOVARIN_SPRITE_AVX512 bool spriteRowAvx512(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst,
                                           std::int64_t n) {
    return spriteRowWide<avx512::Ops>(d, s, dst, n);
}

// What the rows of one draw share.
struct SpriteRows {
    const SpriteDraw& draw;
    DecodedImage& raster;
    double e, f, sx, sy, sw, sh;
    double reachU, reachV;           // how far outside an edge a drawn pixel's centre may lie
    double firstColumn, lastColumn;  // the columns a row may reach, within the raster
    SpriteRowSeed steps;
};

// Rows [first, last) of a draw: each row's band of columns and its seeds, and the kernel `row` on
// them. Built for each kernel's CPU, where the floors and ceilings of the band are one instruction.
template <class Row>
[[gnu::always_inline]] inline bool spriteRowsBody(const SpriteRows& r, std::uint32_t first, std::uint32_t last,
                                                 const Row& row) {
    const SpriteDraw& draw = r.draw;
    bool changed = false;
    for (std::uint32_t y = first; y < last; ++y) {
        const double ty = double(y) + 0.5 - r.f;
        double lo = r.firstColumn, hi = r.lastColumn;
        const auto within = [&](double rowStart, double step, double below, double above) {
            // rowStart + step (x + 0.5 - e) inside (below, above).
            if (step == 0.0) {
                if (!(rowStart > below && rowStart < above))
                    hi = lo;
                return;
            }
            double a = (below - rowStart) / step + r.e - 0.5, b = (above - rowStart) / step + r.e - 0.5;
            if (a > b)
                std::swap(a, b);
            lo = std::max(lo, std::floor(a) - 1.0);
            hi = std::min(hi, std::ceil(b) + 2.0);
        };
        within(r.sx + draw.ic * ty, draw.ia, r.sx - r.reachU, r.sx + r.sw + r.reachU);
        within(r.sy + draw.id * ty, draw.ib, r.sy - r.reachV, r.sy + r.sh + r.reachV);
        if (!(lo < hi))
            continue;
        const auto x0 = std::int64_t(lo), x1 = std::int64_t(hi);
        std::byte* const dst = pixelAt(r.raster, 0, y);
        // Most of a sprite's time is the wait on its canvas pixels, a row of cache lines apart:
        // each row fetches the pixels four rows below it (about where that row's span lies).
        if (y + 4 < last)
            for (std::int64_t x = x0; x < x1 + 16; x += 16)
                prefetchPixels(pixelAt(r.raster, std::uint32_t(std::min(x, x1 - 1)), y + 4));
        // Reseeded every 256 pixels, where a step's rounding has added up to 2^-25 of a texel.
        for (std::int64_t x = x0; x < x1; x += 256) {
            const std::int64_t n = std::min<std::int64_t>(256, x1 - x);
            changed |= row(spriteSeed(draw, r.steps, x, y), dst + x * 4, n);
        }
    }
    return changed;
}

// OPTIMIZATION: the rows' bands and seeds built for AVX2 too (a sprite engine's sprites are a few
// rows of a few pixels, and a band's floors and ceilings were library calls on the x86-64 baseline).
__attribute__((target("avx2"))) bool spriteRowsAvx2(const SpriteRows& r, std::uint32_t first,
                                                    std::uint32_t last) {
    return spriteRowsBody(r, first, last, [&](const SpriteRowSeed& seed, std::byte* dst, std::int64_t n) {
        return spriteRowAvx2(r.draw, seed, dst, n);
    });
}

bool spriteRowsBaseline(const SpriteRows& r, std::uint32_t first, std::uint32_t last, int simdLevel) {
    if (simdLevel >= 2)
        return spriteRowsAvx2(r, first, last);
    return spriteRowsBody(r, first, last, [&](const SpriteRowSeed& seed, std::byte* dst, std::int64_t n) {
        return spriteRowScalar(r.draw, seed, dst, n);
    });
}

TOVARIN_SPRITE_AVX512 bool spriteRowsAvx512(const SpriteRows& r, std::uint32_t first, std::uint32_t last) {
    return spriteRowsBody(r, first, last, [&](const SpriteRowSeed& seed, std::byte* dst, std::int64_t n) {
        return spriteRowAvx512(r.draw, seed, dst, n);
    });
}

#undef TOVARIN_SPRITE_AVX512

// A draw down the road if it is of the road's kind (else false), its rows run by `rowsOf(frame,
// first, last)`.
template <class RowsOf>
bool drawAffineSprite(DecodedImage& raster, const DecodedImage& image, const PathTransform& t, double sx,
                      double sy, double sw, double sh, PathSampleFilter filter, double opacity,
                      const RowsOf& rowsOf, bool& changedOut) {
    if (!spriteRoadEnabled.load(std::memory_order_relaxed))
        return false;
    // Sprites within 16 bits of fixed point, of whole texels, mapped without skew.
    if (image.format == image_loader::DecodedPixelFormat::Rgba32Float ||
        image.pixels.size() != std::size_t(image.width) * image.height * 4 || image.width > 8192 ||
        image.height > 8192 || !(opacity > 0.0 && opacity <= 1.0))
        return false;
    const double det = t.a * t.d - t.b * t.c;
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(t.e) || !std::isfinite(t.f))
        return false;
    const double lengthU = std::hypot(t.a, t.b), lengthV = std::hypot(t.c, t.d);
    if (!(std::fabs(t.a * t.c + t.b * t.d) <= 1e-3 * lengthU * lengthV))
        return false;
    // gradU: texels per canvas pixel across the u edges. Minified past two the averaged filters
    // read a halved level; bicubic magnifies.
    const double gradU = lengthV / std::fabs(det), gradV = lengthU / std::fabs(det);
    const double minification = std::max(gradU, gradV);
    if (filter == PathSampleFilter::AveragedBicubic ? !(minification > 1.0 && minification < 2.0)
        : filter == PathSampleFilter::AveragedBilinear ? !(minification < 2.0)
                                                        : !(minification <= 64.0))
        return false;
    // At least two pixels across (a pixel's coverage meets at most one edge of each pair) and within
    // 2048 pixels each way.
    const double acrossU = sw / gradU, acrossV = sh / gradV;
    if (!(acrossU >= 2.0 && acrossV >= 2.0))
        return false;
    const PathPoint corners[4] = {t.apply({0, 0}), t.apply({sw, 0}), t.apply({sw, sh}), t.apply({0, sh})};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const PathPoint& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    if (!(maxX - minX <= 2048.0 && maxY - minY <= 2048.0))
        return false;
    changedOut = false;
    ++spriteDraws;
    // One pixel of antialiasing past the corners; rows and columns off the canvas are not drawn.
    const double firstRow = std::max(0.0, std::floor(minY) - 1.0), lastRow = std::min(double(raster.height), std::ceil(maxY) + 1.0);
    const double firstColumn = std::max(0.0, std::floor(minX) - 1.0), lastColumn = std::min(double(raster.width), std::ceil(maxX) + 1.0);
    if (!(firstRow < lastRow && firstColumn < lastColumn))
        return true;
    if (pathRasterBandActive() && !pathRasterRowsInBand(std::uint32_t(firstRow), std::uint32_t(lastRow)))
        return true;
    const SpriteDraw draw{reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                          std::int32_t(image.width),
                          std::int32_t(image.height),
                          filter == PathSampleFilter::Nearest,
                          float(opacity),
                          t.d / det,
                          -t.b / det,
                          -t.c / det,
                          t.a / det,
                          t.e,
                          t.f,
                          sx,
                          sy,
                          1.0 / gradU,
                          1.0 / gradV,
                          acrossU,
                          acrossV};
    // The band of columns a row's pixels can reach: centres less than half a pixel outside each
    // edge, widened by a pixel for rounding.
    const SpriteRows frame{draw, raster, t.e, t.f, sx, sy, sw, sh, 0.5 * gradU * 1.001, 0.5 * gradV * 1.001,
                           firstColumn, lastColumn, spriteSteps(draw)};
    const auto rows = [&](std::uint32_t first, std::uint32_t last) { return rowsOf(frame, first, last); };
    const auto columns = std::uint32_t(lastColumn - firstColumn);
    changedOut = runPathRasterRows(std::uint32_t(firstRow), std::uint32_t(lastRow), columns, rows);
    if (changedOut && !pathRasterBandActive())
        ++raster.revision;
    return true;
}

} // namespace

bool setPathRasterAffineSpriteRoadEnabledForTesting(bool enabled) {
    return spriteRoadEnabled.exchange(enabled);
}

std::uint64_t pathRasterAffineSpriteDrawsForTesting() {
    return spriteDraws;
}

bool blitAffineSprite(DecodedImage& raster, const DecodedImage& image, const PathTransform& t, double sx,
                      double sy, double sw, double sh, PathSampleFilter filter, double opacity, int simdLevel,
                      bool& changed) {
    const auto rowsOf = [simdLevel](const SpriteRows& frame, std::uint32_t first, std::uint32_t last) {
        return simdLevel >= 3 ? spriteRowsAvx512(frame, first, last)
                              : spriteRowsBaseline(frame, first, last, simdLevel);
    };
    return drawAffineSprite(raster, image, t, sx, sy, sw, sh, filter, opacity, rowsOf, changed);
}

bool blitAffineSpriteWithRowForTesting(DecodedImage& raster, const DecodedImage& image,
                                       const PathTransform& t, double sx, double sy, double sw, double sh,
                                       PathSampleFilter filter, double opacity, SpriteRowKernel row,
                                       bool& changed) {
    const auto rowsOf = [row](const SpriteRows& frame, std::uint32_t first, std::uint32_t last) {
        return spriteRowsBody(frame, first, last,
                              [&](const SpriteRowSeed& seed, std::byte* dst, std::int64_t n) {
                                  return row(frame.draw, seed, dst, n);
                              });
    };
    return drawAffineSprite(raster, image, t, sx, sy, sw, sh, filter, opacity, rowsOf, changed);
}

} // namespace tovarin::dom_core::detail
