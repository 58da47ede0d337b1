// The sprite road of affine image draws: rotated and scaled sprites drawn source-over, as canvas
// sprite engines send them, the way a browser's CPU raster draws them. Sample positions step along
// each row in fixed point (32.32, sampled at 16.16), an edge pixel's coverage comes from its centre's
// distances to the sprite's four edges, and the sample and blend are single precision, eight pixels
// at a time where the CPU has AVX2 and sixteen where it has AVX-512, each the scalar pixel's
// arithmetic lane for lane. Not bit-exact with the general road: the tests bound the difference.

#include "RasterInternal.h"
#include "PathRasterTestHooks.h"
#include "RasterLanes.h"

#include <atomic>
#include <immintrin.h>

namespace tovarin::dom_core::detail {
namespace {

std::atomic<bool> spriteRoadEnabled{true};
thread_local std::uint64_t spriteDraws = 0;

// What every pixel of one draw shares.
struct SpriteDraw {
    const std::uint8_t* texels;
    std::int32_t width, height;
    bool nearest;
    float opacity;
    // Inverse mapping: u = u0 + ia (x - e) + ic (y - f) and v likewise, in texels of the image.
    double ia, ib, ic, id, e, f, sx, sy;
    // Distances in canvas pixels per texel across each pair of edges, and the sprite's extent in them.
    double perU, perV, spanU, spanV;
};

// One row's seed: positions in 32.32 (bilinear: shifted by half a texel), their steps, and the
// first pixel's distances to the left (u) and top (v) edges with their steps. The steps add up in
// 32.32 and each pixel samples at 16.16: a centre exactly on a texel border (a nearest sample at a
// whole scale) stays on it along the row, as on the general road.
struct SpriteRowSeed {
    std::int64_t U, V, dU, dV;
    float du, dv, stepDu, stepDv, spanU, spanV;
};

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

bool spriteRowScalar(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst, std::int64_t n) {
    bool changed = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto k = std::int32_t(i);
        changed |= spritePixel(d, s, spriteSample(s.U, s.dU, i), spriteSample(s.V, s.dV, i),
                               s.du + float(k) * s.stepDu, s.dv + float(k) * s.stepDv, dst + i * 4);
    }
    return changed;
}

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

// Shifts, minima, maxima and conversions in the raster's lane types: GCC 12's AVX-512 intrinsics for
// them pass an undefined source that its warnings flag. The float minimum and maximum keep minps's
// and maxps's order of operands, so the same result for a NaN.

TOVARIN_SPRITE_AVX512 inline __m512i spriteShiftRight64Wide(__m512i v, int n) {
    return __m512i(U64x8(v) >> n);
}

TOVARIN_SPRITE_AVX512 inline __m512i spriteShiftRightWide(__m512i v, int n) {
    return __m512i(U32x16(v) >> n);
}

TOVARIN_SPRITE_AVX512 inline __m512i spriteShiftRightSignedWide(__m512i v, int n) {
    return __m512i(I32x16(v) >> n);
}

TOVARIN_SPRITE_AVX512 inline __m512i spriteShiftLeftWide(__m512i v, int n) {
    return __m512i(U32x16(v) << n);
}

TOVARIN_SPRITE_AVX512 inline __m512i spriteMinIntWide(__m512i a, __m512i b) {
    const I32x16 x = I32x16(a), y = I32x16(b);
    return __m512i(x < y ? x : y);
}

TOVARIN_SPRITE_AVX512 inline __m512i spriteMaxIntWide(__m512i a, __m512i b) {
    const I32x16 x = I32x16(a), y = I32x16(b);
    return __m512i(x > y ? x : y);
}

// Only for values the callers clamp well inside the 32-bit range.
TOVARIN_SPRITE_AVX512 inline __m512i spriteTruncWide(__m512 v) {
    return __m512i(__builtin_convertvector(F32x16(v), I32x16));
}

TOVARIN_SPRITE_AVX512 inline __m512 spriteMinWide(__m512 a, __m512 b) {
    const F32x16 x = F32x16(a), y = F32x16(b);
    return __m512(x < y ? x : y);
}

TOVARIN_SPRITE_AVX512 inline __m512 spriteMaxWide(__m512 a, __m512 b) {
    const F32x16 x = F32x16(a), y = F32x16(b);
    return __m512(x > y ? x : y);
}

TOVARIN_SPRITE_AVX512 inline __m512 spriteFloatWide(__m512i v) {
    return __m512(__builtin_convertvector(I32x16(v), F32x16));
}

TOVARIN_SPRITE_AVX512 inline __m512 spriteClamp01Wide(__m512 v) {
    return spriteMinWide(spriteMaxWide(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}

TOVARIN_SPRITE_AVX512 inline __m512 spriteChannelWide(__m512i t, int shift) {
    return spriteFloatWide(_mm512_and_si512(spriteShiftRightWide(t, shift), _mm512_set1_epi32(255)));
}

TOVARIN_SPRITE_AVX512 inline __m512i spriteByteWide(__m512 v) {
    const __m512 c = spriteMinWide(spriteMaxWide(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
    return spriteTruncWide(_mm512_add_ps(c, _mm512_set1_ps(0.5f)));
}

// Sixteen 16.16 samples, bits 16-47 of the 32.32 positions of lanes 0-7 and 8-15.
TOVARIN_SPRITE_AVX512 inline __m512i spriteSamplesWide(__m512i low, __m512i high) {
    const __m512i pick = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_permutex2var_epi32(spriteShiftRight64Wide(low, 16), pick, spriteShiftRight64Wide(high, 16));
}

TOVARIN_SPRITE_AVX512 inline __m512i spriteMixedWide(__m512 premultiplied, __m512 k, __m512i before,
                                                     int shift, __m512 t, __m512 r) {
    return spriteByteWide(_mm512_mul_ps(
        _mm512_add_ps(_mm512_mul_ps(premultiplied, k), _mm512_mul_ps(spriteChannelWide(before, shift), t)),
        r));
}

// Sixteen pixels a step: the same arithmetic lane for lane as the eight-lane kernel.
TOVARIN_SPRITE_AVX512 bool spriteRowAvx512(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst,
                                           std::int64_t n) {
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512 laneF = spriteFloatWide(lane);
    const __m512i zero = _mm512_setzero_si512();
    const __m512 zeroF = _mm512_setzero_ps();
    const __m512i lastX = _mm512_set1_epi32(d.width - 1), lastY = _mm512_set1_epi32(d.height - 1);
    const __m512i widthLanes = _mm512_set1_epi32(d.width);
    // 32.32 positions of lanes 0-7 and 8-15.
    const __m512i stepU = _mm512_set1_epi64(s.dU * 16), stepV = _mm512_set1_epi64(s.dV * 16);
    const __m512i eight = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    __m512i U0 = _mm512_add_epi64(_mm512_set1_epi64(s.U), _mm512_mullo_epi64(eight, _mm512_set1_epi64(s.dU)));
    __m512i U1 = _mm512_add_epi64(U0, _mm512_set1_epi64(8 * s.dU));
    __m512i V0 = _mm512_add_epi64(_mm512_set1_epi64(s.V), _mm512_mullo_epi64(eight, _mm512_set1_epi64(s.dV)));
    __m512i V1 = _mm512_add_epi64(V0, _mm512_set1_epi64(8 * s.dV));
    const __m512 half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f),
                 unit = _mm512_set1_ps(1.0f / 255.0f);
    const __m512 spanU = _mm512_set1_ps(0.5f + s.spanU), spanV = _mm512_set1_ps(0.5f + s.spanV);
    const __m512 opacity = _mm512_set1_ps(d.opacity);
    const int* texels = reinterpret_cast<const int*>(d.texels);
    bool changed = false;
    for (std::int64_t i = 0; i < n; i += 16) {
        const int count = int(std::min<std::int64_t>(16, n - i));
        const __mmask16 inRow = count == 16 ? __mmask16(0xffff) : __mmask16((1u << count) - 1);
        const __m512 k = _mm512_add_ps(laneF, _mm512_set1_ps(float(i)));
        const __m512 du = _mm512_add_ps(_mm512_set1_ps(s.du), _mm512_mul_ps(k, _mm512_set1_ps(s.stepDu)));
        const __m512 dv = _mm512_add_ps(_mm512_set1_ps(s.dv), _mm512_mul_ps(k, _mm512_set1_ps(s.stepDv)));
        const __m512 cu =
            spriteMaxWide(_mm512_sub_ps(_mm512_add_ps(spriteClamp01Wide(_mm512_add_ps(half, du)),
                                                      spriteClamp01Wide(_mm512_sub_ps(spanU, du))),
                                        one),
                          zeroF);
        const __m512 cv =
            spriteMaxWide(_mm512_sub_ps(_mm512_add_ps(spriteClamp01Wide(_mm512_add_ps(half, dv)),
                                                      spriteClamp01Wide(_mm512_sub_ps(spanV, dv))),
                                        one),
                          zeroF);
        const __m512 coverage = _mm512_mul_ps(cu, cv);
        __mmask16 live = inRow & _mm512_cmp_ps_mask(coverage, zeroF, _CMP_GT_OQ);
        const __m512i Ui = spriteSamplesWide(U0, U1), Vi = spriteSamplesWide(V0, V1);
        U0 = _mm512_add_epi64(U0, stepU);
        U1 = _mm512_add_epi64(U1, stepU);
        V0 = _mm512_add_epi64(V0, stepV);
        V1 = _mm512_add_epi64(V1, stepV);
        if (live == 0)
            continue;
        __m512 A, p0, p1, p2;
        if (d.nearest) {
            const __m512i one32 = _mm512_set1_epi32(1);
            const __m512i X = spriteMinIntWide(
                spriteMaxIntWide(spriteShiftRightSignedWide(_mm512_sub_epi32(Ui, one32), 16), zero), lastX);
            const __m512i Y = spriteMinIntWide(
                spriteMaxIntWide(spriteShiftRightSignedWide(_mm512_sub_epi32(Vi, one32), 16), zero), lastY);
            const __m512i t = _mm512_mask_i32gather_epi32(
                zero, live, _mm512_add_epi32(_mm512_mullo_epi32(Y, widthLanes), X), texels, 4);
            A = _mm512_mul_ps(spriteFloatWide(spriteShiftRightWide(t, 24)), unit);
            p0 = _mm512_mul_ps(A, spriteChannelWide(t, 0));
            p1 = _mm512_mul_ps(A, spriteChannelWide(t, 8));
            p2 = _mm512_mul_ps(A, spriteChannelWide(t, 16));
        } else {
            const __m512i X0 = spriteShiftRightSignedWide(Ui, 16), Y0 = spriteShiftRightSignedWide(Vi, 16);
            const __m512i one32 = _mm512_set1_epi32(1);
            const __m512i xa = spriteMinIntWide(spriteMaxIntWide(X0, zero), lastX);
            const __m512i xb = spriteMinIntWide(spriteMaxIntWide(_mm512_add_epi32(X0, one32), zero), lastX);
            const __m512i ra =
                _mm512_mullo_epi32(spriteMinIntWide(spriteMaxIntWide(Y0, zero), lastY), widthLanes);
            const __m512i rb = _mm512_mullo_epi32(
                spriteMinIntWide(spriteMaxIntWide(_mm512_add_epi32(Y0, one32), zero), lastY), widthLanes);
            const __m512i mask16 = _mm512_set1_epi32(0xffff);
            const __m512 inv16 = _mm512_set1_ps(1.0f / 65536.0f);
            const __m512 fx = _mm512_mul_ps(spriteFloatWide(_mm512_and_si512(Ui, mask16)), inv16);
            const __m512 fy = _mm512_mul_ps(spriteFloatWide(_mm512_and_si512(Vi, mask16)), inv16);
            const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
            const __m512i t[4] = {
                _mm512_mask_i32gather_epi32(zero, live, _mm512_add_epi32(ra, xa), texels, 4),
                _mm512_mask_i32gather_epi32(zero, live, _mm512_add_epi32(ra, xb), texels, 4),
                _mm512_mask_i32gather_epi32(zero, live, _mm512_add_epi32(rb, xa), texels, 4),
                _mm512_mask_i32gather_epi32(zero, live, _mm512_add_epi32(rb, xb), texels, 4)};
            const __m512 w[4] = {_mm512_mul_ps(gx, gy), _mm512_mul_ps(fx, gy), _mm512_mul_ps(gx, fy),
                                 _mm512_mul_ps(fx, fy)};
            A = _mm512_setzero_ps(), p0 = A, p1 = A, p2 = A;
            for (int j = 0; j < 4; ++j) {
                const __m512 ww =
                    _mm512_mul_ps(w[j], _mm512_mul_ps(spriteFloatWide(spriteShiftRightWide(t[j], 24)), unit));
                A = _mm512_add_ps(A, ww);
                p0 = _mm512_add_ps(p0, _mm512_mul_ps(ww, spriteChannelWide(t[j], 0)));
                p1 = _mm512_add_ps(p1, _mm512_mul_ps(ww, spriteChannelWide(t[j], 8)));
                p2 = _mm512_add_ps(p2, _mm512_mul_ps(ww, spriteChannelWide(t[j], 16)));
            }
        }
        A = spriteMinWide(A, one);
        const __m512 a = spriteMinWide(_mm512_mul_ps(_mm512_mul_ps(A, coverage), opacity), one);
        live &= _mm512_cmp_ps_mask(A, zeroF, _CMP_GT_OQ) & _mm512_cmp_ps_mask(a, zeroF, _CMP_GT_OQ);
        if (live == 0)
            continue;
        std::byte* const p = dst + i * 4;
        const __m512i before = count == 16 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi32(inRow, p);
        // Lanes of no alpha divide by one and are not stored.
        const __m512 safeA = _mm512_mask_blend_ps(live, one, A);
        const __m512 t = _mm512_mul_ps(_mm512_mul_ps(spriteFloatWide(spriteShiftRightWide(before, 24)), unit),
                                       _mm512_sub_ps(one, a));
        const __m512 o = _mm512_mask_blend_ps(live, one, _mm512_add_ps(a, t));
        const __m512 share = _mm512_div_ps(a, safeA), r = _mm512_div_ps(one, o);
        __m512i after = spriteShiftLeftWide(spriteByteWide(_mm512_mul_ps(_mm512_set1_ps(255.0f), o)), 24);
        after = _mm512_or_si512(after, spriteMixedWide(p0, share, before, 0, t, r));
        after = _mm512_or_si512(after, spriteShiftLeftWide(spriteMixedWide(p1, share, before, 8, t, r), 8));
        after = _mm512_or_si512(after, spriteShiftLeftWide(spriteMixedWide(p2, share, before, 16, t, r), 16));
        after = _mm512_mask_blend_epi32(live, before, after);
        if (_mm512_cmpneq_epi32_mask(after, before) == 0)
            continue;
        changed = true;
        if (count == 16)
            _mm512_storeu_si512(p, after);
        else
            _mm512_mask_storeu_epi32(p, inRow, after);
    }
    return changed;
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

bool spriteRowsBaseline(const SpriteRows& r, std::uint32_t first, std::uint32_t last, int simdLevel) {
    if (simdLevel >= 2)
        return spriteRowsBody(r, first, last, [&](const SpriteRowSeed& seed, std::byte* dst, std::int64_t n) {
            return spriteRowAvx2(r.draw, seed, dst, n);
        });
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

} // namespace

bool setPathRasterAffineSpriteRoadEnabledForTesting(bool enabled) {
    return spriteRoadEnabled.exchange(enabled);
}

std::uint64_t pathRasterAffineSpriteDrawsForTesting() {
    return spriteDraws;
}

bool blitAffineSprite(DecodedImage& raster, const DecodedImage& image, const PathTransform& t, double sx,
                      double sy, double sw, double sh, PathSampleFilter filter, double opacity, int simdLevel,
                      bool& changedOut) {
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
    const auto rows = [&](std::uint32_t first, std::uint32_t last) {
        return simdLevel >= 3 ? spriteRowsAvx512(frame, first, last)
                              : spriteRowsBaseline(frame, first, last, simdLevel);
    };
    const auto columns = std::uint32_t(lastColumn - firstColumn);
    changedOut = runPathRasterRows(std::uint32_t(firstRow), std::uint32_t(lastRow), columns, rows);
    if (changedOut && !pathRasterBandActive())
        ++raster.revision;
    return true;
}

} // namespace tovarin::dom_core::detail
