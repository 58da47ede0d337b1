#pragma once

// The row kernels of the sprite road (AffineSpriteBlit.cpp): what a draw's pixels share, the scalar
// pixel, and the sixteen-lane body. The body is here so that a test can build it for CPUs without
// AVX-512 over portable forms of the few operations that take AVX-512 instructions, and compare it
// with the scalar pixel where the library's own build of it cannot run.

#include "RasterLanes.h"
#include "tovarin/dom_core/PathRaster.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tovarin::dom_core::detail {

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

// n pixels of a row from dst, true when one changed.
using SpriteRowKernel = bool (*)(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst, std::int64_t n);

// The scalar pixel's row: the arithmetic every vector kernel repeats lane for lane.
bool spriteRowScalar(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst, std::int64_t n);

// A draw down the sprite road with `row` for every row's pixels, on any CPU: blitAffineSprite's
// choice of the draw and its rows, for tests of a kernel built for another CPU than the road picks.
bool blitAffineSpriteWithRowForTesting(DecodedImage& raster, const DecodedImage& image,
                                       const PathTransform& t, double sx, double sy, double sw, double sh,
                                       PathSampleFilter filter, double opacity, SpriteRowKernel row,
                                       bool& changed);

// Sixteen lanes go out through references and are compared and selected in the extensions' own
// expressions (a minimum is `a < b ? a : b`, as minLanes): a body built for a target without
// AVX-512 would otherwise change calling conventions.

// min(max(v, 0), 1).
[[gnu::always_inline]] inline void spriteClamp01Wide(F32x16& out, const F32x16& v) {
    const F32x16 low = v > 0.0f ? v : 0.0f;
    out = low < 1.0f ? low : 1.0f;
}

// min(max(v, 0), last).
[[gnu::always_inline]] inline void spriteClampIndexWide(I32x16& out, const I32x16& v, const I32x16& last) {
    const I32x16 low = v > 0 ? v : 0;
    out = low < last ? low : last;
}

[[gnu::always_inline]] inline void spriteChannelWide(F32x16& out, const U32x16& t, int shift) {
    out = __builtin_convertvector(I32x16((t >> shift) & 255u), F32x16);
}

// Clamped well inside the 32-bit range before the truncation (a NaN takes the lower end).
[[gnu::always_inline]] inline void spriteByteWide(U32x16& out, const F32x16& v) {
    const F32x16 low = v > 0.0f ? v : 0.0f;
    const F32x16 c = low < 255.0f ? low : 255.0f;
    out = U32x16(__builtin_convertvector(c + 0.5f, I32x16));
}

// Sixteen 16.16 samples, bits 16-47 of the 32.32 positions of lanes 0-7 and 8-15.
[[gnu::always_inline]] inline void spriteSamplesWide(I32x16& out, const U64x8& low, const U64x8& high) {
    out = __builtin_shufflevector(I32x16(low >> 16), I32x16(high >> 16), 0, 2, 4, 6, 8, 10, 12, 14, 16, 18,
                                  20, 22, 24, 26, 28, 30);
}

// A channel's blend as the scalar pixel's: p k + d t, times 1 / o, as a byte put in at bit `shift`.
[[gnu::always_inline]] inline void spriteMixedWide(U32x16& after, const F32x16& premultiplied,
                                                   const F32x16& k, const U32x16& before, int shift,
                                                   const F32x16& t, const F32x16& r) {
    F32x16 d;
    spriteChannelWide(d, before, shift);
    U32x16 byte;
    spriteByteWide(byte, (premultiplied * k + d * t) * r);
    after |= byte << shift;
}

// Sixteen pixels a step: the scalar pixel's arithmetic on sixteen lanes, taps gathered, as the
// eight-lane kernel does it. Positions add in unsigned lanes: they wrap as the scalar pixel's do.
// `Wide` gives the operations that take AVX-512 instructions (avx512::Ops in the library). Built
// where fused multiply-adds exist, the caller turns contraction off.
template <class Wide>
[[gnu::always_inline]] inline bool spriteRowWide(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst,
                                                 std::int64_t n) {
    I32x16 lane;
    laneNumbers(lane);
    const F32x16 laneF = __builtin_convertvector(lane, F32x16);
    const auto width = std::uint32_t(d.width);
    const I32x16 lastX = I32x16{} + (d.width - 1), lastY = I32x16{} + (d.height - 1);
    // 32.32 positions of lanes 0-7 and 8-15.
    const auto stepU = std::uint64_t(s.dU * 16), stepV = std::uint64_t(s.dV * 16);
    U64x8 eight;
    laneNumbers(eight);
    U64x8 U0 = std::uint64_t(s.U) + eight * std::uint64_t(s.dU);
    U64x8 U1 = U0 + std::uint64_t(8 * s.dU);
    U64x8 V0 = std::uint64_t(s.V) + eight * std::uint64_t(s.dV);
    U64x8 V1 = V0 + std::uint64_t(8 * s.dV);
    const float spanU = 0.5f + s.spanU, spanV = 0.5f + s.spanV;
    constexpr float unit = 1.0f / 255.0f;
    bool changed = false;
    for (std::int64_t i = 0; i < n; i += 16) {
        const int count = int(std::min<std::int64_t>(16, n - i));
        const auto rowBits = std::uint16_t(count == 16 ? 0xffffu : (1u << count) - 1);
        const U32x16 inRow = U32x16(lane < count);
        // Distances stepped from the row's seed as the scalar pixel's (k times the step).
        const F32x16 k = laneF + float(i);
        const F32x16 du = s.du + k * s.stepDu;
        const F32x16 dv = s.dv + k * s.stepDv;
        F32x16 nearU, farU, nearV, farV;
        spriteClamp01Wide(nearU, 0.5f + du);
        spriteClamp01Wide(farU, spanU - du);
        spriteClamp01Wide(nearV, 0.5f + dv);
        spriteClamp01Wide(farV, spanV - dv);
        const F32x16 sumU = nearU + farU - 1.0f, sumV = nearV + farV - 1.0f;
        const F32x16 cu = sumU > 0.0f ? sumU : 0.0f, cv = sumV > 0.0f ? sumV : 0.0f;
        const F32x16 coverage = cu * cv;
        U32x16 live = inRow & U32x16(coverage > 0.0f);
        I32x16 Ui, Vi;
        spriteSamplesWide(Ui, U0, U1);
        spriteSamplesWide(Vi, V0, V1);
        U0 += stepU;
        U1 += stepU;
        V0 += stepV;
        V1 += stepV;
        const auto liveBits = std::uint16_t(Wide::laneBits(live));
        if (liveBits == 0)
            continue;
        F32x16 A, p0, p1, p2;
        if (d.nearest) {
            I32x16 X, Y;
            spriteClampIndexWide(X, I32x16(U32x16(Ui) - 1u) >> 16, lastX);
            spriteClampIndexWide(Y, I32x16(U32x16(Vi) - 1u) >> 16, lastY);
            U32x16 t;
            Wide::gather(t, d.texels, I32x16(U32x16(Y) * width + U32x16(X)), liveBits);
            F32x16 c0, c1, c2;
            spriteChannelWide(c0, t, 0);
            spriteChannelWide(c1, t, 8);
            spriteChannelWide(c2, t, 16);
            A = __builtin_convertvector(I32x16(t >> 24), F32x16) * unit;
            p0 = A * c0;
            p1 = A * c1;
            p2 = A * c2;
        } else {
            const I32x16 X0 = Ui >> 16, Y0 = Vi >> 16;
            I32x16 xa, xb, ya, yb;
            spriteClampIndexWide(xa, X0, lastX);
            spriteClampIndexWide(xb, X0 + 1, lastX);
            spriteClampIndexWide(ya, Y0, lastY);
            spriteClampIndexWide(yb, Y0 + 1, lastY);
            const U32x16 ra = U32x16(ya) * width, rb = U32x16(yb) * width;
            const F32x16 fx = __builtin_convertvector(Ui & 0xffff, F32x16) * (1.0f / 65536.0f);
            const F32x16 fy = __builtin_convertvector(Vi & 0xffff, F32x16) * (1.0f / 65536.0f);
            const F32x16 gx = 1.0f - fx, gy = 1.0f - fy;
            U32x16 t[4];
            Wide::gather(t[0], d.texels, I32x16(ra + U32x16(xa)), liveBits);
            Wide::gather(t[1], d.texels, I32x16(ra + U32x16(xb)), liveBits);
            Wide::gather(t[2], d.texels, I32x16(rb + U32x16(xa)), liveBits);
            Wide::gather(t[3], d.texels, I32x16(rb + U32x16(xb)), liveBits);
            const F32x16 w[4] = {gx * gy, fx * gy, gx * fy, fx * fy};
            A = F32x16{}, p0 = A, p1 = A, p2 = A;
            for (int j = 0; j < 4; ++j) {
                const F32x16 ww = w[j] * (__builtin_convertvector(I32x16(t[j] >> 24), F32x16) * unit);
                F32x16 c0, c1, c2;
                spriteChannelWide(c0, t[j], 0);
                spriteChannelWide(c1, t[j], 8);
                spriteChannelWide(c2, t[j], 16);
                A = A + ww;
                p0 = p0 + ww * c0;
                p1 = p1 + ww * c1;
                p2 = p2 + ww * c2;
            }
        }
        A = A < 1.0f ? A : 1.0f;
        const F32x16 alpha = A * coverage * d.opacity;
        const F32x16 a = alpha < 1.0f ? alpha : 1.0f;
        live &= U32x16(A > 0.0f) & U32x16(a > 0.0f);
        if (!Wide::anyLane(live))
            continue;
        std::byte* const p = dst + i * 4;
        U32x16 before;
        if (count == 16)
            loadLanes(before, p);
        else
            Wide::maskedLoad(before, p, rowBits);
        // Lanes of no alpha divide by one and are not stored.
        const F32x16 safeA = live ? A : 1.0f;
        const F32x16 t = __builtin_convertvector(I32x16(before >> 24), F32x16) * unit * (1.0f - a);
        const F32x16 o = live ? a + t : 1.0f;
        const F32x16 share = a / safeA, r = 1.0f / o;
        U32x16 after;
        spriteByteWide(after, 255.0f * o);
        after <<= 24;
        spriteMixedWide(after, p0, share, before, 0, t, r);
        spriteMixedWide(after, p1, share, before, 8, t, r);
        spriteMixedWide(after, p2, share, before, 16, t, r);
        after = live ? after : before;
        if (!Wide::anyLane(U32x16(after != before)))
            continue;
        changed = true;
        if (count == 16)
            storeLanes(p, after);
        else
            Wide::maskedStore(p, after, rowBits);
    }
    return changed;
}

} // namespace tovarin::dom_core::detail
