// Image blits: axis-aligned scaled draws (a fixed-point source-over road with opaque-run and block
// copies and a cache of filtered samples; a per-pixel road for other operations) and affine draws
// with exact edge coverage and supersampled filters (bilinear source-over interiors four pixels at a
// time).

#include "BlitQuotient.h"
#include "RasterInternal.h"
#include "PathRasterTestHooks.h"

#include <atomic>
#include <climits>

namespace tovarin::dom_core::detail {
namespace {

std::atomic<bool> blitFastPathsEnabled{true};

struct BlitAxisSample {
    std::uint64_t first;
    std::uint64_t second;
    double weight;
    double cover = 1.0; // a column's share of its pixel (set for columns only)
};

std::vector<BlitAxisSample>& columnSamples() {
    thread_local std::vector<BlitAxisSample> columns;
    return columns;
}

// The columns' samples as the vector kernel reads them, set up once per draw.
struct BlitColumnLanes {
    std::vector<std::uint32_t> kx, whole, run;
    std::vector<std::int32_t> first, second; // the taps' columns, for gathers
};

BlitColumnLanes& columnLanes() {
    thread_local BlitColumnLanes lanes;
    return lanes;
}

struct FilteredSample {
    std::array<std::byte, 4> sample;
    std::uint32_t weight;
};

struct FilteredCache {
    std::array<double, 9> key{};
    std::array<std::uint32_t, 6> extent{};
    PathSampleFilter filter = PathSampleFilter::Nearest;
    std::vector<std::byte> source;
    std::vector<FilteredSample> samples;
    bool ready = false;
};

FilteredCache& filteredCache() {
    thread_local FilteredCache cache;
    return cache;
}

std::uint32_t weightFromCoverage(double q) {
    const double w = std::trunc(q * 65536.0 + 0.5);
    return w <= 0.0 ? 1u : static_cast<std::uint32_t>(std::min(w, 65536.0));
}

const std::uint8_t* texel(const DecodedImage& image, std::uint64_t x, std::uint64_t y) {
    return reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + (y * image.width + x) * 4;
}

// One column's (or row's) share of an axis-aligned composite blit's pixels: its coverage, and its
// texel indices and bilinear weights along its axis (the nearest texel in index[0]).
struct CompositeAxisSample {
    double cover;
    std::uint64_t index[2];
    double weight[2];
};

std::vector<CompositeAxisSample>& compositeColumnSamples() {
    thread_local std::vector<CompositeAxisSample> columns;
    return columns;
}

double nearestIndex(double u);

CompositeAxisSample compositeAxisSample(double cover, double u, std::uint32_t size, PathSampleFilter filter) {
    auto clampIndex = [&](double f) {
        return static_cast<std::uint64_t>(std::clamp(f, 0.0, double(size - 1)));
    };
    CompositeAxisSample out{cover, {0, 0}, {0, 0}};
    if (filter == PathSampleFilter::Nearest) {
        out.index[0] = clampIndex(nearestIndex(u));
        return out;
    }
    const double up = u - 0.5;
    const double i = std::floor(up);
    const double f = up - i;
    out.index[0] = clampIndex(i);
    out.index[1] = clampIndex(i + 1);
    out.weight[0] = 1 - f;
    out.weight[1] = f;
    return out;
}

// ---- vector kernels ----
// Eight or sixteen pixels at a time in 32-bit lanes, the same integer arithmetic as the scalar loops
// (the tests compare every pixel). The bodies are written once with the compiler's vector extensions
// and built three times: eight lanes for the x86-64 baseline (SSE2) and for AVX2, sixteen for
// AVX-512, chosen at run time. The first two have no fused multiply-add and the AVX-512 kernels are
// built with contraction off, so the double expressions round exactly as the scalar ones do.

std::atomic<int> blitSimdLimit{3};

int blitSimdSupported() {
    static const int level = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                     __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
                                 ? 3
                             : __builtin_cpu_supports("avx2") ? 2
                                                              : 1;
    return level;
}

int blitSimdLevel() {
    return std::min(blitSimdLimit.load(std::memory_order_relaxed), blitSimdSupported());
}

// The lanes a group of the widest kernel reads past a row's last column.
constexpr std::size_t blitLanePadding = 15;

// A texel's weight by its alpha a at the opacity o16 (in 1/65536ths): max(1, (o16 a + 127) / 255),
// and 0 for a clear texel. Computed where it is needed: a table of them, made again at each change
// of opacity, cost a sprite engine's translucent sprites 255 divisions a draw.
inline std::uint32_t blitAlphaWeight(std::uint32_t o16, std::uint32_t a) {
    return a == 0 ? 0u : std::max(1u, (o16 * a + 127u) / 255u);
}

// blitAlphaWeight on each lane.
template <class L>
[[gnu::always_inline]] inline void blitAlphaWeightLanes(const L& a, std::uint32_t o16, L& w) {
    using Float = typename LaneKinds<L>::Float;
    blitQuotientLanes(L(a * o16 + 127u), L{} + 255u, Float{} + blitQuotientBias / 255.0f, w);
    w |= L(w == 0) & 1u;
    w &= L(a != 0);
}

[[gnu::always_inline]] inline std::array<std::byte, 4> blitLaneSample(std::uint32_t v) {
    return {std::byte(v & 0xff), std::byte((v >> 8) & 0xff), std::byte((v >> 16) & 0xff), std::byte(v >> 24)};
}

// sourceOverImageSample on each lane: samples' colour in S (their alpha is not read), weights w,
// destination D. Lanes over a translucent destination need the exact division and are left to the
// scalar blend (marked in `scalar`, left unchanged in `after`).
template <class L>
[[gnu::always_inline]] inline void blitBlendLanes(const L& S, const L& w, const L& D, L& after, L& scalar) {
    const L dA = D >> 24;
    const auto live = L(w != 0);
    const auto whole = L(w >= 65536);
    const L copy = live & (whole | L(dA == 0));
    const L mix = live & ~copy & L(dA == 255);
    scalar = live & ~copy & ~mix;
    const L wc = (whole & 65536u) | (~whole & w);
    const L copyValue = (S & 0xffffffu) | (((wc * 255u + 32768u) >> 16) << 24);
    // w s + (65536 - w) d is 65536 d + w (s - d): one product a channel, floored by the signed shift.
    using Int = typename LaneKinds<L>::Int;
    const Int wi = Int(w);
    L mixValue = D & 0xff000000u;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        const Int s = Int((S >> shift) & 255u), d = Int((D >> shift) & 255u);
        mixValue |= L(d + ((wi * (s - d) + 32768) >> 16)) << shift;
    }
    after = (copy & copyValue) | (mix & mixValue) | (~(copy | mix) & D);
}

// How a group reads and writes its pixels: all of its width.
struct BlitWholePixels {
    template <class L> [[gnu::always_inline]] void load(L& v, const std::byte* p) const {
        std::memcpy(&v, p, sizeof v);
    }
    template <class L> [[gnu::always_inline]] void store(std::byte* p, const L& v) const {
        std::memcpy(p, &v, sizeof v);
    }
};

// Stores the blended lanes and blends the scalar ones; true when a pixel changed.
template <class L, class Pixels = BlitWholePixels>
[[gnu::always_inline]] inline bool blitFinishLanes(std::byte* dst, const L& S, const L& w, const L& D,
                                                   const Pixels& pixels = {}) {
    L after, scalar;
    blitBlendLanes(S, w, D, after, scalar);
    bool changed = false;
    if (anyLane(L(after != D))) {
        pixels.store(dst, after);
        changed = true;
    }
    for (std::uint32_t bits = laneBits(scalar); bits != 0; bits &= bits - 1) {
        const auto k = std::uint32_t(__builtin_ctz(bits));
        changed |= sourceOverImageSample(dst + k * 4, blitLaneSample(S[k]), w[k]);
    }
    return changed;
}

// A whole-pixel row without a graded clip: texel i lands on pixel i with the weight of its alpha.
template <class L>
[[gnu::always_inline]] inline bool blitAlignedRowBody(const std::uint8_t* src, std::byte* dst, std::size_t n,
                                                      std::uint32_t o16) {
    constexpr std::size_t N = laneCount<L>;
    // At full opacity a group of opaque texels lands as the texels themselves.
    const bool opaqueCopies = o16 == 65536;
    bool changed = false;
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        L S, D;
        loadLanes(S, src + i * 4);
        loadLanes(D, dst + i * 4);
        const L sA = S >> 24;
        if (!anyLane(sA))
            continue;
        if (opaqueCopies && !anyLane(L(sA != 255))) {
            if (anyLane(L(S != D))) {
                std::memcpy(dst + i * 4, &S, sizeof S);
                changed = true;
            }
            continue;
        }
        L w;
        blitAlphaWeightLanes(sA, o16, w);
        changed |= blitFinishLanes(dst + i * 4, S, w, D);
    }
    for (; i < n; ++i) {
        const std::uint8_t* s = src + i * 4;
        const std::uint32_t w = blitAlphaWeight(o16, s[3]);
        if (w != 0)
            changed |= sourceOverImageSample(
                dst + i * 4, {std::byte(s[0]), std::byte(s[1]), std::byte(s[2]), std::byte(s[3])}, w);
    }
    return changed;
}

struct BlitAxisRowLanes {
    const std::uint8_t* row0;
    const std::uint8_t* row1;
    const BlitAxisSample* cols; // column x at cols[x - x0]
    const std::uint32_t* kx;    // its weight in sixteenths
    const std::uint32_t* whole; // all ones where it covers its whole pixel
    const std::uint32_t* run;   // columns from it whose taps are the next texels in turn
    const std::int32_t* first;  // its taps' columns; null where they do not fit a gather's index
    const std::int32_t* second;
    std::uint32_t x0;
    std::byte* dstRow;
    std::uint32_t ky; // the row's weight in sixteenths
    bool bilinear;
    double opacity;
    double rowCover;            // the row's share of its pixels
    std::uint32_t opaqueWeight; // an opaque sample's weight over a whole pixel
    std::uint32_t o16;          // the opacity in 1/65536ths
    std::uint32_t width;        // the image's texels a row
};

template <class L> struct BlitAxisTaps { L t00, t10, t01, t11; };

// The four taps of a group's columns from x, one texel at a time where they are not consecutive.
template <class L>
[[gnu::always_inline]] inline void blitAxisTapsBody(const BlitAxisRowLanes& r, std::uint32_t x,
                                                    BlitAxisTaps<L>& taps) {
    constexpr std::uint32_t N = laneCount<L>;
    const std::size_t i = x - r.x0;
    const BlitAxisSample* cs = r.cols + i;
    const bool contiguous = r.run[i] >= N;
    L &t00 = taps.t00, &t10 = taps.t10, &t01 = taps.t01, &t11 = taps.t11;
    if (!r.bilinear) {
        if (contiguous)
            loadLanes(t00, r.row0 + cs[0].first * 4);
        else
            for (std::uint32_t k = 0; k < N; ++k)
                t00[k] = loadPixel(reinterpret_cast<const std::byte*>(r.row0 + cs[k].first * 4));
        t10 = t01 = t11 = t00;
    } else if (contiguous) {
        loadLanes(t00, r.row0 + cs[0].first * 4);
        loadLanes(t10, r.row0 + cs[0].first * 4 + 4);
        loadLanes(t01, r.row1 + cs[0].first * 4);
        loadLanes(t11, r.row1 + cs[0].first * 4 + 4);
    } else {
        for (std::uint32_t k = 0; k < N; ++k) {
            t00[k] = loadPixel(reinterpret_cast<const std::byte*>(r.row0 + cs[k].first * 4));
            t10[k] = loadPixel(reinterpret_cast<const std::byte*>(r.row0 + cs[k].second * 4));
            t01[k] = loadPixel(reinterpret_cast<const std::byte*>(r.row1 + cs[k].first * 4));
            t11[k] = loadPixel(reinterpret_cast<const std::byte*>(r.row1 + cs[k].second * 4));
        }
    }
}

// The taps' two channels from `shift` and 16 above it filtered by the weights (sixteenths on each
// axis), rounded, in each lane's 16-bit halves: the weights sum to 256, so each half's sum and its
// rounding stay under 65536, and one 16-bit product takes two channels.
template <class L>
[[gnu::always_inline]] inline void blitFilteredPairs(const BlitAxisTaps<L>& taps, const L& W00, const L& W10,
                                                     const L& W01, const L& W11, unsigned shift, L& out) {
    using Half = typename LaneKinds<L>::Half;
    const Half sum = Half((taps.t00 >> shift) & 0x00ff00ffu) * Half(W00 * 0x10001u) +
                     Half((taps.t10 >> shift) & 0x00ff00ffu) * Half(W10 * 0x10001u) +
                     Half((taps.t01 >> shift) & 0x00ff00ffu) * Half(W01 * 0x10001u) +
                     Half((taps.t11 >> shift) & 0x00ff00ffu) * Half(W11 * 0x10001u) + Half(L{} + 0x00800080u);
    out = L(sum >> 8);
}

// A group's columns from x of a row inside its (rectangle) clip, their taps given, blended into the
// pixels at dst; the lanes below `skip` and from `limit` are left alone.
template <class L, class Pixels = BlitWholePixels>
[[gnu::always_inline]] inline void
blitAxisGroupBody(const BlitAxisRowLanes& r, std::uint32_t x, std::uint32_t skip, std::uint32_t limit,
                  const BlitAxisTaps<L>& taps, std::byte* dst, bool& changed, const Pixels& pixels = {}) {
    using K = LaneKinds<L>;
    using Float = typename K::Float;
    const std::size_t i = x - r.x0;
    L whole, kx;
    loadLanes(whole, r.whole + i);
    loadLanes(kx, r.kx + i);
    L lane;
    laneNumbers(lane);
    const auto pending = L(lane >= skip) & L(lane < limit);
    // Lanes over whole pixels take the weights below; those the draw's edges cut take the scalar
    // loop's weight of their share at the end.
    whole &= pending & (r.rowCover == 1.0 ? ~L{} : L{});
    const L partial = pending & ~whole;
    const L &t00 = taps.t00, &t10 = taps.t10, &t01 = taps.t01, &t11 = taps.t11;
    // A sprite's clear corners leave the canvas alone: skip them before loading its pixels.
    if (!anyLane(L(pending & ((t00 | t10 | t01 | t11) >> 24))))
        return;
    L D;
    pixels.load(D, dst);
    const L a00 = t00 >> 24;
    // A tap without weight on either axis is the nearest texel, weighed by its alpha.
    const L nearest = r.bilinear ? L(kx == 0) & (r.ky == 0 ? ~L{} : L{}) : ~L{};
    L S = t00, w{}, A{}, opaque{};
    if (anyLane(nearest))
        blitAlphaWeightLanes(a00, r.o16, w);
    if (anyLane(L(~nearest))) {
        const L a10 = t10 >> 24, a01 = t01 >> 24, a11 = t11 >> 24;
        const L ikx = 16u - kx, iky = L{} + (16u - r.ky), kyv = L{} + r.ky;
        const L W00 = ikx * iky, W10 = kx * iky, W01 = ikx * kyv, W11 = kx * kyv;
        opaque = L((a00 & a10 & a01 & a11) == 255);
        const L V00 = W00 * a00, V10 = W10 * a10, V01 = W01 * a01, V11 = W11 * a11;
        A = V00 + V10 + V01 + V11;
        const L translucent = ~nearest & ~opaque & L(A != 0);
        L redBlue, greenAlpha;
        blitFilteredPairs(taps, W00, W10, W01, W11, 0, redBlue);
        blitFilteredPairs(taps, W00, W10, W01, W11, 8, greenAlpha);
        L filtered = 0xff000000u | redBlue | ((greenAlpha & 255u) << 8);
        L wq = L{} + r.opaqueWeight;
        if (anyLane(translucent)) {
            L N3[3];
            for (int ch = 0; ch < 3; ++ch) {
                const unsigned shift = 8 * ch;
                N3[ch] = V00 * ((t00 >> shift) & 255u) + V10 * ((t10 >> shift) & 255u) +
                         V01 * ((t01 >> shift) & 255u) + V11 * ((t11 >> shift) & 255u);
            }
            // (2N + A) / 2A, and (512A + 255) / 510 at full opacity, as whole-number quotients.
            const L den = 2u * (A + (L(A == 0) & 1u));
            Float reciprocal;
            blitReciprocalLanes(den, reciprocal);
            L colour = (((A + 128u) >> 8) & 255u) << 24;
            for (int ch = 0; ch < 3; ++ch) {
                L q;
                blitQuotientLanes(L(2u * N3[ch] + A), den, reciprocal, q);
                colour |= q << (8 * ch);
            }
            L wt;
            if (r.opacity == 1.0) {
                blitQuotientLanes(L(512u * A + 255u), L{} + 510u, Float{} + blitQuotientBias / 510.0f, wt);
            } else {
                // The weight of alpha A / 256 in doubles, the scalar expression's own roundings.
                using Double = typename K::Double;
                using Int = typename K::Int;
                const Double q = __builtin_convertvector(Int(A), Double) / 256.0 / 255.0 * r.opacity;
                const L t = L(__builtin_convertvector(q * 65536.0 + 0.5, Int));
                const L low = L(Int(t) <= 0), high = L(t > 65536u);
                wt = (low & 1u) | (high & 65536u) | (~(low | high) & t);
            }
            filtered = (translucent & colour) | (~translucent & filtered);
            wq = (translucent & wt) | (~translucent & wq);
        }
        const L clear = ~nearest & ~opaque & ~translucent;
        S = (nearest & S) | (~nearest & filtered);
        w = ((nearest & w) | (~nearest & wq)) & ~clear;
    }
    w &= whole;
    for (std::uint32_t bits = laneBits(partial); bits != 0; bits &= bits - 1) {
        const auto k = std::uint32_t(__builtin_ctz(bits));
        double alpha255;
        if (nearest[k])
            alpha255 = double(a00[k]);
        else if (opaque[k])
            alpha255 = 255.0;
        else
            alpha255 = double(A[k]) / 256.0;
        w[k] = alpha255 == 0.0
                   ? 0u
                   : weightFromCoverage(alpha255 / 255.0 * r.opacity * (r.cols[i + k].cover * r.rowCover));
    }
    changed |= blitFinishLanes(dst, S, w, D, pixels);
}

bool blitAlignedRowBaseline(const std::uint8_t* src, std::byte* dst, std::size_t n, std::uint32_t o16) {
    return blitAlignedRowBody<U32x8>(src, dst, n, o16);
}

__attribute__((target("avx2"))) bool blitAlignedRowAvx2(const std::uint8_t* src, std::byte* dst,
                                                        std::size_t n, std::uint32_t o16) {
    return blitAlignedRowBody<U32x8>(src, dst, n, o16);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off"))) bool
blitAlignedRowAvx512(const std::uint8_t* src, std::byte* dst, std::size_t n, std::uint32_t o16) {
    return blitAlignedRowBody<U32x16>(src, dst, n, o16);
}

// A group of a kernel's width from x, or of the row's last `count` when fewer are left: those are
// blended in a copy of their pixels, so that nothing past the row is read or written (a group
// overlapping the one before would read back the lanes it just stored, a stalled load).
template <class L>
[[gnu::always_inline]] inline void blitAxisGroupAt(const BlitAxisRowLanes& r, std::uint32_t x,
                                                   std::uint32_t count, const BlitAxisTaps<L>& taps,
                                                   bool& changed) {
    constexpr std::uint32_t N = laneCount<L>;
    std::byte* dst = r.dstRow + std::size_t(x) * 4;
    if (count >= N) {
        blitAxisGroupBody(r, x, 0, N, taps, dst, changed);
        return;
    }
    alignas(sizeof(L)) std::byte pixels[sizeof(L)]{};
    std::memcpy(pixels, dst, std::size_t(count) * 4);
    bool any = false;
    blitAxisGroupBody(r, x, 0, count, taps, pixels, any);
    if (any) {
        std::memcpy(dst, pixels, std::size_t(count) * 4);
        changed = true;
    }
}

void blitAxisGroupBaseline(const BlitAxisRowLanes& r, std::uint32_t x, std::uint32_t count, bool& changed) {
    BlitAxisTaps<U32x8> taps;
    blitAxisTapsBody(r, x, taps);
    blitAxisGroupAt(r, x, count, taps, changed);
}

// Columns whose taps are not consecutive (a scaled draw) take their taps in gathers: assembled in
// memory lane by lane, the whole-vector load of them waited on the lanes' stores.
__attribute__((target("avx2"))) void blitAxisGroupAvx2(const BlitAxisRowLanes& r, std::uint32_t x,
                                                       std::uint32_t count, bool& changed) {
    const std::size_t i = x - r.x0;
    BlitAxisTaps<U32x8> taps;
    if (r.first && r.run[i] < 8) {
        I32x8 first;
        loadLanes(first, r.first + i);
        taps.t00 = avx2::gather<4>(r.row0, first);
        if (r.bilinear) {
            I32x8 second;
            loadLanes(second, r.second + i);
            taps.t10 = avx2::gather<4>(r.row0, second);
            taps.t01 = avx2::gather<4>(r.row1, first);
            taps.t11 = avx2::gather<4>(r.row1, second);
        } else {
            taps.t10 = taps.t01 = taps.t11 = taps.t00;
        }
    } else {
        blitAxisTapsBody(r, x, taps);
    }
    blitAxisGroupAt(r, x, count, taps, changed);
}

// A row's last pixels, fewer than sixteen, read and written under a lane mask: nothing past them is
// touched, and no copy is stored in pieces and loaded whole.
struct BlitMaskedPixels {
    std::uint16_t mask;
    [[gnu::always_inline]] void load(U32x16& v, const std::byte* p) const { avx512::maskedLoad(v, p, mask); }
    [[gnu::always_inline]] void store(std::byte* p, const U32x16& v) const {
        avx512::maskedStore(p, v, mask);
    }
};

// How a group of sixteen columns takes its taps, the same for every row of a draw.
struct BlitWideGroupTaps {
    I32x16 first, second; // permute indices from `base`, or the taps' columns for gathers
    std::uint32_t base;
    std::uint16_t low, high;
    int mode; // 0: through the rows' lanes, 1: a permute of two loads of each row, 2: gathers
};

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off"),
               always_inline)) inline void
blitWideGroupTapsFor(const BlitAxisRowLanes& r, std::uint32_t x, BlitWideGroupTaps& g) {
    const std::size_t i = x - r.x0;
    g.mode = 0;
    if (r.first && r.run[i] < 16 && r.bilinear && std::uint32_t(r.second[i + 15] - r.first[i]) < 32) {
        // Taps within 32 texels of the first (a translated row's clamped first column, a draw scaled
        // by up to about two): picked from two loads of each row by a two-table permute, where
        // sixteen-lane gathers cost sixteen loads each. The loads stop at the row's end.
        g.mode = 1;
        g.base = std::uint32_t(r.first[i]);
        const std::uint32_t left = r.width - g.base;
        g.low = left >= 16 ? 0xffff : std::uint16_t((1u << left) - 1);
        g.high = left >= 32 ? 0xffff : left <= 16 ? 0 : std::uint16_t((1u << (left - 16)) - 1);
        loadLanes(g.first, r.first + i);
        loadLanes(g.second, r.second + i);
        g.first -= std::int32_t(g.base);
        g.second -= std::int32_t(g.base);
    } else if (r.first && r.run[i] < 16) {
        g.mode = 2;
        loadLanes(g.first, r.first + i);
        loadLanes(g.second, r.second + i);
    }
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off"),
               always_inline)) inline void
blitWideGroupAt(const BlitAxisRowLanes& r, std::uint32_t x, std::uint32_t count, const BlitWideGroupTaps& g,
                bool& changed) {
    BlitAxisTaps<U32x16> taps;
    if (g.mode == 1) {
        const std::uint32_t* row0 = reinterpret_cast<const std::uint32_t*>(r.row0) + g.base;
        const std::uint32_t* row1 = reinterpret_cast<const std::uint32_t*>(r.row1) + g.base;
        U32x16 a0, b0, a1, b1;
        avx512::maskedLoad(a0, row0, g.low);
        avx512::maskedLoad(b0, row0 + 16, g.high);
        avx512::maskedLoad(a1, row1, g.low);
        avx512::maskedLoad(b1, row1 + 16, g.high);
        taps.t00 = avx512::pick(a0, g.first, b0);
        taps.t10 = avx512::pick(a0, g.second, b0);
        taps.t01 = avx512::pick(a1, g.first, b1);
        taps.t11 = avx512::pick(a1, g.second, b1);
    } else if (g.mode == 2) {
        taps.t00 = avx512::gather(r.row0, g.first);
        if (r.bilinear) {
            taps.t10 = avx512::gather(r.row0, g.second);
            taps.t01 = avx512::gather(r.row1, g.first);
            taps.t11 = avx512::gather(r.row1, g.second);
        } else {
            taps.t10 = taps.t01 = taps.t11 = taps.t00;
        }
    } else {
        blitAxisTapsBody(r, x, taps);
    }
    std::byte* dst = r.dstRow + std::size_t(x) * 4;
    if (count >= 16)
        blitAxisGroupBody(r, x, 0, 16, taps, dst, changed);
    else
        blitAxisGroupBody(r, x, 0, count, taps, dst, changed,
                          BlitMaskedPixels{std::uint16_t((1u << count) - 1)});
}

// The same sixteen columns at a time.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off"))) void
blitAxisGroupAvx512(const BlitAxisRowLanes& r, std::uint32_t x, std::uint32_t count, bool& changed) {
    BlitWideGroupTaps g;
    blitWideGroupTapsFor(r, x, g);
    blitWideGroupAt(r, x, count, g, changed);
}

// What a row of a small sprite's draw changes in the lanes the draw's rows share.
struct BlitAxisRowStep {
    const std::uint8_t* row0;
    const std::uint8_t* row1;
    std::byte* dstRow;
    const std::byte* ahead; // the row eight below, to fetch; null past the raster
    double rowCover;
    std::uint32_t ky;
};

// The sprites this takes are at most this many columns: their groups' taps are kept through the rows.
constexpr std::uint32_t blitSpriteColumns = 64;

// One pixel of a row inside its rectangle clip with integer bilinear taps, as the row's scalar loop
// draws it: a 16-texel sprite at a fractional offset is 17 columns, and a group of sixteen lanes for
// its last one cost about what the first sixteen did.
inline bool blitAxisPixel(const BlitAxisRowLanes& r, std::uint32_t x) {
    const BlitAxisSample& cs = r.cols[x - r.x0];
    const double P = cs.cover * r.rowCover;
    std::array<std::byte, 4> sample;
    double alpha255;
    bool interpolated = false;
    std::uint32_t w = 0;
    bool weighed = false;
    if (r.bilinear && (cs.weight != 0.0 || r.ky != 0)) {
        const std::uint8_t* t00 = r.row0 + cs.first * 4;
        const std::uint8_t* t10 = r.row0 + cs.second * 4;
        const std::uint8_t* t01 = r.row1 + cs.first * 4;
        const std::uint8_t* t11 = r.row1 + cs.second * 4;
        const auto kx = std::uint32_t(cs.weight * 16.0);
        const std::uint32_t ky = r.ky;
        const std::uint32_t W00 = (16 - kx) * (16 - ky), W10 = kx * (16 - ky), W01 = (16 - kx) * ky,
                            W11 = kx * ky;
        const std::uint32_t a00 = t00[3], a10 = t10[3], a01 = t01[3], a11 = t11[3];
        if ((a00 & a10 & a01 & a11) == 255) {
            for (int ch = 0; ch < 3; ++ch)
                sample[ch] = std::byte((W00 * t00[ch] + W10 * t10[ch] + W01 * t01[ch] + W11 * t11[ch] + 128) >> 8);
            sample[3] = std::byte{255};
            alpha255 = 255.0;
            if (P == 1.0) {
                w = r.opaqueWeight;
                weighed = true;
            }
        } else {
            const std::uint32_t V00 = W00 * a00, V10 = W10 * a10, V01 = W01 * a01, V11 = W11 * a11;
            const std::uint32_t A = V00 + V10 + V01 + V11;
            if (A == 0)
                return false;
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint32_t N = V00 * t00[ch] + V10 * t10[ch] + V01 * t01[ch] + V11 * t11[ch];
                sample[ch] = std::byte((2 * N + A) / (2 * A));
            }
            sample[3] = std::byte((A + 128) >> 8);
            alpha255 = double(A) / 256.0;
            if (P == 1.0 && r.opacity == 1.0) {
                w = (512 * A + 255) / 510;
                weighed = true;
            }
        }
        interpolated = true;
    } else {
        const std::uint8_t* t = r.row0 + cs.first * 4;
        if (t[3] == 0)
            return false;
        sample = {std::byte(t[0]), std::byte(t[1]), std::byte(t[2]), std::byte(t[3])};
        alpha255 = t[3];
    }
    if (!weighed)
        w = P != 1.0        ? weightFromCoverage(alpha255 / 255.0 * r.opacity * P)
            : interpolated ? weightFromCoverage(alpha255 / 255.0 * r.opacity)
                           : blitAlphaWeight(r.o16, std::uint8_t(sample[3]));
    return w != 0 && sourceOverImageSample(r.dstRow + std::size_t(x) * 4, sample, w);
}

// A small unclipped sprite's rows [b, e) of columns, in one call: its groups' taps set up once, not
// a row, and its last column, when alone, the scalar pixel.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off"))) bool
blitAxisRowsAvx512(const BlitAxisRowLanes& shared, const BlitAxisRowStep* steps, std::uint32_t rows,
                   std::uint32_t b, std::uint32_t e) {
    BlitAxisRowLanes r = shared;
    BlitWideGroupTaps groups[blitSpriteColumns / 16];
    // A lone last column takes the scalar pixel.
    const bool lone = (e - b) % 16 == 1;
    const std::uint32_t count = (e - b) / 16 + ((e - b) % 16 > 1 ? 1 : 0);
    for (std::uint32_t k = 0; k < count; ++k)
        blitWideGroupTapsFor(r, b + 16 * k, groups[k]);
    bool changed = false;
    for (std::uint32_t j = 0; j < rows; ++j) {
        const BlitAxisRowStep& step = steps[j];
        if (step.ahead)
            for (std::uint32_t x = b; x < e + 16; x += 16)
                prefetchPixels(step.ahead + std::size_t(std::min(x, e - 1)) * 4);
        r.row0 = step.row0;
        r.row1 = step.row1;
        r.dstRow = step.dstRow;
        r.ky = step.ky;
        r.rowCover = step.rowCover;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t x = b + 16 * k;
            blitWideGroupAt(r, x, std::min(e - x, 16u), groups[k], changed);
        }
    }
    // After the rows' groups, their lines still at hand: a call among them made the group loop keep
    // its vectors across it.
    if (lone)
        for (std::uint32_t j = 0; j < rows; ++j) {
            r.row0 = steps[j].row0;
            r.row1 = steps[j].row1;
            r.dstRow = steps[j].dstRow;
            r.ky = steps[j].ky;
            r.rowCover = steps[j].rowCover;
            changed |= blitAxisPixel(r, e - 1);
        }
    return changed;
}

// The texel a nearest sample at `u` takes: a sample exactly between two texels takes the first, as
// Chromium's CPU raster does (a halved image at a half-pixel offset shows its even rows).
double nearestIndex(double u) {
    return std::floor(u - 1.0 / 65536);
}

// Axis-aligned low-quality bilinear weights keep four fractional bits, as Chromium's CPU raster's
// do (its transformed draws filter at full precision).
double lowQualityWeight(double f) {
    return std::floor(f * 16.0) / 16.0;
}

struct AxisAlignedBlit {
    DecodedImage& raster;
    const DecodedImage& image;
    double dx, dy, dw, dh, sx, sy, sw, sh;
    std::uint32_t x0, x1;
    PathSampleFilter filter;
    double opacity;
    std::int64_t o16;
    std::span<const std::uint8_t> clip;
    bool aligned;
    const std::vector<BlitAxisSample>* columns;
    FilteredCache* recording; // stores each pixel's sample when set
    std::uint32_t rangeY0 = 0;
    bool opaqueQuads = true;        // bilinear taps filter in integers
    std::uint32_t opaqueWeight = 0; // the weight of an opaque sample over a whole pixel
    int simd = 0;                   // the vector kernels' level, 0 for none
    const BlitColumnLanes* lanes = nullptr;

    BlitAxisSample rowSample(std::uint32_t y) const {
        const double v = sh == dh ? double(y) + 0.5 - dy + sy : (double(y) + 0.5 - dy) / dh * sh + sy;
        return axisSample(v, image.height);
    }

    BlitAxisSample axisSample(double u, std::uint32_t size) const {
        if (filter != PathSampleFilter::Nearest) {
            const double up = std::clamp(u - 0.5, 0.0, double(size - 1));
            const auto first = static_cast<std::uint64_t>(std::trunc(up));
            return {first, std::min<std::uint64_t>(first + 1, size - 1), lowQualityWeight(up - double(first))};
        }
        const double f = std::clamp(nearestIndex(u), 0.0, double(size - 1));
        const auto i = static_cast<std::uint64_t>(f);
        return {i, i, 0.0};
    }

    // The columns' samples, more than the row's columns (copies of its last, for the taps of a row's
    // last group), and their lanes for the vector kernels.
    [[gnu::always_inline]] void columnsBody(std::vector<BlitAxisSample>& columns,
                                            BlitColumnLanes& lanes) const {
        columns.resize(x1 - x0 + blitLanePadding);
        for (std::uint32_t x = x0; x < x1; ++x) {
            const double u = sw == dw ? double(x) + 0.5 - dx + sx : (double(x) + 0.5 - dx) / dw * sw + sx;
            columns[x - x0] = axisSample(u, image.width);
            columns[x - x0].cover = std::min(double(x) + 1.0, dx + dw) - std::max(double(x), dx);
        }
        std::fill(columns.begin() + (x1 - x0), columns.end(), columns[x1 - x0 - 1]);
        if (simd == 0)
            return;
        const std::size_t n = x1 - x0;
        // A row's last group reads lanes past it, which it leaves alone.
        const std::size_t padded = n + blitLanePadding;
        lanes.kx.resize(padded);
        lanes.whole.resize(padded);
        lanes.run.resize(padded);
        // A gather's indices are signed 32-bit texel numbers scaled by 4.
        const bool gathers = image.width <= (1u << 28);
        lanes.first.resize(gathers ? padded : 0);
        lanes.second.resize(gathers ? padded : 0);
        const bool bilinear = filter != PathSampleFilter::Nearest;
        for (std::size_t i = padded; i-- > 0;) {
            const BlitAxisSample& c = columns[i];
            lanes.kx[i] = std::uint32_t(c.weight * 16.0);
            lanes.whole[i] = c.cover == 1.0 ? ~0u : 0u;
            if (gathers) {
                lanes.first[i] = std::int32_t(c.first);
                lanes.second[i] = std::int32_t(c.second);
            }
            const bool paired = !bilinear || c.second == c.first + 1;
            lanes.run[i] = !paired || i >= n                                  ? 0
                           : i + 1 < n && columns[i + 1].first == c.first + 1 ? lanes.run[i + 1] + 1
                                                                              : 1;
        }
    }

    void columnsBaseline(std::vector<BlitAxisSample>& columns, BlitColumnLanes& lanes) const {
        columnsBody(columns, lanes);
    }

    // The same built for the sixteen-lane kernels' CPU, whose roundings and conversions take one
    // instruction each (a draw's set-up is a fair part of a small sprite's).
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off"))) void
    columnsAvx512(std::vector<BlitAxisSample>& columns, BlitColumnLanes& lanes) const {
        columnsBody(columns, lanes);
    }

    // A sprite's rows are far apart in the raster: each row fetches the one eight below it while it
    // blends, so a miss does not stall every pixel's blend.
    void prefetchRow(std::uint32_t y, std::uint32_t b, std::uint32_t e) const {
        if (y >= raster.height || b >= e)
            return;
        const std::byte* row = pixelAt(raster, 0, y);
        for (std::uint32_t x = b; x < e + 16; x += 16)
            prefetchPixels(row + std::size_t(std::min(x, e - 1)) * 4);
    }

    bool rows(std::uint32_t first, std::uint32_t last) const {
        bool changed = false;
        for (std::uint32_t y = first; y < std::min(last, first + 8); ++y)
            prefetchRow(y, x0, x1);
        if (simd == 3 && lanes && clip.empty() && !recording && opaqueQuads && x1 - x0 <= blitSpriteColumns)
            return spriteRows(first, last);
        for (std::uint32_t y = first; y < last; ++y)
            changed |= row(y);
        return changed;
    }

    // A small unclipped sprite's rows through the sixteen-lane kernel, a batch of rows a call. Built
    // for the kernel's own CPU: the rows' samples round and floor in one instruction each.
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), optimize("fp-contract=off"))) bool
    spriteRows(std::uint32_t first, std::uint32_t last) const {
        const auto* texels = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
        const BlitAxisRowLanes shared{nullptr,
                                      nullptr,
                                      columns->data(),
                                      lanes->kx.data(),
                                      lanes->whole.data(),
                                      lanes->run.data(),
                                      lanes->first.empty() ? nullptr : lanes->first.data(),
                                      lanes->second.empty() ? nullptr : lanes->second.data(),
                                      x0,
                                      nullptr,
                                      0,
                                      filter != PathSampleFilter::Nearest,
                                      opacity,
                                      1.0,
                                      opaqueWeight,
                                      std::uint32_t(o16),
                                      image.width};
        bool changed = false;
        constexpr std::uint32_t batch = 64;
        BlitAxisRowStep steps[batch];
        for (std::uint32_t y = first; y < last; y += batch) {
            const std::uint32_t n = std::min(last - y, batch);
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t row = y + j;
                const BlitAxisSample rs = rowSample(row);
                steps[j] = {texels + std::size_t(rs.first) * image.width * 4,
                            texels + std::size_t(rs.second) * image.width * 4,
                            pixelAt(raster, 0, row),
                            row + 8 < raster.height ? pixelAt(raster, 0, row + 8) : nullptr,
                            std::min(double(row) + 1.0, dy + dh) - std::max(double(row), dy),
                            std::uint32_t(rs.weight * 16.0)};
            }
            changed |= blitAxisRowsAvx512(shared, steps, n, x0, x1);
        }
        return changed;
    }

    bool row(std::uint32_t y) const {
        std::uint32_t b = x0, e = x1;
        bool full = true;
        const std::uint8_t* clipRow = clip.empty() ? nullptr : clip.data() + std::size_t(y) * raster.width;
        if (clipRow) {
            while (b < e && clipRow[b] == 0)
                ++b;
            while (e > b && clipRow[e - 1] == 0)
                --e;
            for (std::uint32_t x = b; x < e && full; ++x)
                full = clipRow[x] == 255;
        }
        if (b >= e)
            return false;
        bool changed = false;
        if (aligned) {
            const auto srcY = std::uint64_t(std::int64_t(y) + std::int64_t(sy) - std::int64_t(dy));
            const std::int64_t shiftX = std::int64_t(sx) - std::int64_t(dx);
            const std::uint8_t* src = texel(image, std::uint64_t(std::int64_t(b) + shiftX), srcY);
            std::byte* dst = pixelAt(raster, b, y);
            const std::size_t n = e - b;
            prefetchRow(y + 8, b, e);
            if (opacity == 1.0 && full) {
                bool copyable = true;
                for (std::size_t i = 0; i < n && copyable; ++i) {
                    if (std::uint8_t(dst[i * 4 + 3]) != 0)
                        copyable = false;
                    else if (src[i * 4 + 3] == 0 && std::memcmp(src + i * 4, dst + i * 4, 4) != 0)
                        copyable = false;
                }
                if (copyable) {
                    const bool differs = std::memcmp(src, dst, n * 4) != 0;
                    if (differs)
                        std::memcpy(dst, src, n * 4);
                    return differs;
                }
            }
            if (full && simd > 0)
                return (simd == 3   ? blitAlignedRowAvx512
                        : simd == 2 ? blitAlignedRowAvx2
                                    : blitAlignedRowBaseline)(src, dst, n, std::uint32_t(o16));
            // Sprites are mostly clear and opaque texels: at full opacity an opaque run lands as the
            // texels themselves (the blend below gives them exactly) and a clear one leaves the row.
            const bool runs = full && o16 == 65536;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* s = src + i * 4;
                std::byte* d = dst + i * 4;
                if (runs && s[3] == 255) {
                    std::size_t j = i + 1;
                    while (j < n && src[j * 4 + 3] == 255)
                        ++j;
                    const std::size_t bytes = (j - i) * 4;
                    if (std::memcmp(d, s, bytes) != 0) {
                        std::memcpy(d, s, bytes);
                        changed = true;
                    }
                    i = j - 1;
                    continue;
                }
                const std::uint32_t w = blitAlphaWeight(std::uint32_t(o16), s[3]);
                const std::array<std::byte, 4> sample{std::byte(s[0]), std::byte(s[1]), std::byte(s[2]),
                                                      std::byte(s[3])};
                if (full) {
                    // The per-pixel road's blend: a destination of partial alpha takes its exact
                    // division (a table of factors was a step off it).
                    if (w != 0)
                        changed |= sourceOverImageSample(d, sample, w);
                } else {
                    const std::uint32_t m = clipRow[b + i];
                    if (m == 0 || w == 0)
                        continue;
                    // The per-pixel road's weight under a graded clip (a product of rounded
                    // weights could land a step off it).
                    changed |= sourceOverImageSample(
                        d, sample, weightFromCoverage(double(s[3]) / 255.0 * opacity * m / 255.0));
                }
            }
            return changed;
        }
        const BlitAxisSample rs = rowSample(y);
        const double rowCover = std::min(double(y) + 1.0, dy + dh) - std::max(double(y), dy);
        const auto ky = std::uint32_t(rs.weight * 16.0);
        FilteredSample* store =
            recording ? recording->samples.data() + std::size_t(y - rangeY0) * (x1 - x0) : nullptr;
        // Locals, not members: the byte stores below may alias anything, and would make every
        // member and pointer be read again for each pixel.
        const auto* texels = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
        const std::uint8_t* row0 = texels + std::size_t(rs.first) * image.width * 4;
        const std::uint8_t* row1 = texels + std::size_t(rs.second) * image.width * 4;
        std::byte* dstRow = pixelAt(raster, 0, y);
        prefetchRow(y + 8, b, e);
        const BlitAxisSample* cols = columns->data();
        const bool bilinear = filter != PathSampleFilter::Nearest, integers = opaqueQuads;
        const double opac = opacity;
        const std::uint32_t opaqueW = opaqueWeight;
        const auto o16Value = std::uint32_t(o16);
        // One pixel of the scalar loop: edge columns and rows, graded clips, and what the vector
        // kernel leaves.
        const auto pixel = [&](std::uint32_t x) {
            const std::uint32_t m = clipRow ? clipRow[x] : 255;
            if (!full && m == 0)
                return;
            const BlitAxisSample& cs = cols[x - x0];
            const double P = cs.cover * rowCover;
            std::array<std::byte, 4> sample;
            double alpha255;
            bool interpolated = false;
            std::uint32_t w = 0;
            bool weighed = false;
            if (bilinear && (cs.weight != 0.0 || rs.weight != 0.0)) {
                const std::uint8_t* t00 = row0 + cs.first * 4;
                const std::uint8_t* t10 = row0 + cs.second * 4;
                const std::uint8_t* t01 = row1 + cs.first * 4;
                const std::uint8_t* t11 = row1 + cs.second * 4;
                if (integers) {
                    // The weights are sixteenths, so every product and sum below is exact in the
                    // doubles of the other branch: its alpha is A / 256, its colour the correctly
                    // rounded N / A, and half-up rounding of that is the integer (2N + A) / 2A (a
                    // quotient within 1 / 2A of a half is never rounded onto it).
                    const auto kx = std::uint32_t(cs.weight * 16.0);
                    const std::uint32_t W00 = (16 - kx) * (16 - ky), W10 = kx * (16 - ky),
                                        W01 = (16 - kx) * ky, W11 = kx * ky;
                    const std::uint32_t a00 = t00[3], a10 = t10[3], a01 = t01[3], a11 = t11[3];
                    if ((a00 & a10 & a01 & a11) == 255) {
                        for (int ch = 0; ch < 3; ++ch)
                            sample[ch] = std::byte(
                                (W00 * t00[ch] + W10 * t10[ch] + W01 * t01[ch] + W11 * t11[ch] + 128) >> 8);
                        sample[3] = std::byte{255};
                        alpha255 = 255.0;
                        if (full && P == 1.0) {
                            w = opaqueW;
                            weighed = true;
                        }
                    } else {
                        const std::uint32_t V00 = W00 * a00, V10 = W10 * a10, V01 = W01 * a01,
                                            V11 = W11 * a11;
                        const std::uint32_t A = V00 + V10 + V01 + V11;
                        if (A == 0)
                            return;
                        for (int ch = 0; ch < 3; ++ch) {
                            const std::uint32_t N =
                                V00 * t00[ch] + V10 * t10[ch] + V01 * t01[ch] + V11 * t11[ch];
                            sample[ch] = std::byte((2 * N + A) / (2 * A));
                        }
                        sample[3] = std::byte((A + 128) >> 8);
                        alpha255 = double(A) / 256.0;
                        if (full && P == 1.0 && opac == 1.0) {
                            // trunc(A / 65280 * 65536 + 0.5): its true value is never within
                            // 1 / 510 of a whole number.
                            w = (512 * A + 255) / 510;
                            weighed = true;
                        }
                    }
                    interpolated = true;
                } else {
                    const double fx = cs.weight, fy = rs.weight;
                    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy,
                                 w11 = fx * fy;
                    alpha255 = w00 * t00[3] + w10 * t10[3] + w01 * t01[3] + w11 * t11[3];
                    if (alpha255 <= 0.0)
                        return;
                    for (int ch = 0; ch < 3; ++ch) {
                        const double v = (w00 * t00[3] * t00[ch] + w10 * t10[3] * t10[ch] +
                                          w01 * t01[3] * t01[ch] + w11 * t11[3] * t11[ch]) /
                                         alpha255;
                        sample[ch] = std::byte(roundByte(v));
                    }
                    sample[3] = std::byte(roundByte(alpha255));
                    interpolated = true;
                }
            } else {
                const std::uint8_t* t = row0 + cs.first * 4;
                if (t[3] == 0)
                    return;
                sample = {std::byte(t[0]), std::byte(t[1]), std::byte(t[2]), std::byte(t[3])};
                alpha255 = t[3];
            }
            if (!weighed) {
                if (P != 1.0) {
                    double q = alpha255 / 255.0 * opac * P;
                    if (!full)
                        q *= m / 255.0;
                    w = weightFromCoverage(q);
                } else if (full) {
                    w = interpolated ? weightFromCoverage(alpha255 / 255.0 * opac)
                                     : blitAlphaWeight(o16Value, std::uint8_t(sample[3]));
                } else {
                    w = weightFromCoverage(alpha255 / 255.0 * opac * m / 255.0);
                }
            }
            if (store)
                store[x - x0] = FilteredSample{sample, w};
            if (w != 0)
                changed |= sourceOverImageSample(dstRow + std::size_t(x) * 4, sample, w);
        };
        std::uint32_t x = b;
        if (lanes && full && !store && integers) {
            const BlitAxisRowLanes laneRow{row0,
                                           row1,
                                           cols,
                                           lanes->kx.data(),
                                           lanes->whole.data(),
                                           lanes->run.data(),
                                           lanes->first.empty() ? nullptr : lanes->first.data(),
                                           lanes->second.empty() ? nullptr : lanes->second.data(),
                                           x0,
                                           dstRow,
                                           ky,
                                           bilinear,
                                           opac,
                                           rowCover,
                                           opaqueW,
                                           std::uint32_t(o16),
                                           image.width};
            // Groups of the kernel's width, the columns past the row's last whole group in one more
            // (the columns' lanes run past the row for it) unless only one is left: the scalar loop
            // costs less than a group on a copy of one pixel.
            const std::uint32_t width = simd == 3 ? 16 : 8;
            for (std::uint32_t g = b; g < e; g += width) {
                if (e - g == 1) {
                    x = g;
                    break;
                }
                const std::uint32_t count = std::min(e - g, width);
                if (simd == 3)
                    blitAxisGroupAvx512(laneRow, g, count, changed);
                else if (simd == 2)
                    blitAxisGroupAvx2(laneRow, g, count, changed);
                else
                    blitAxisGroupBaseline(laneRow, g, count, changed);
                x = std::min(g + width, e);
            }
        }
        for (; x < e; ++x)
            pixel(x);
        return changed;
    }
};

bool sameImage(const DecodedImage& a, const DecodedImage& b) {
    return &a == &b;
}

// One row's pixels of an axis-aligned 'lighter' draw, four at a time (defined with the other AVX2
// kernels below): the first `lanes` (one to four) of `columns` and `dst`; `clip` is the clip's bytes
// at dst, or null.
struct CompositeRowInput {
    const std::uint8_t* texels;
    std::uint64_t width;
    const CompositeAxisSample* row;
    double opacity;
    bool nearest;
};
bool compositeLighterGroupAvx2(const CompositeRowInput& in, const CompositeAxisSample* columns,
                               std::byte* dst, const std::uint8_t* clip, int lanes);

} // namespace

bool blitPathRasterScaled(DecodedImage& raster, const DecodedImage& image, double dx, double dy, double dw,
                          double dh, PathSampleFilter filter, double opacity,
                          std::span<const std::uint8_t> clip, PathCompositeOp op) {
    return blitPathRasterRectangle(raster, image, dx, dy, dw, dh, 0, 0, image.width, image.height, filter,
                                   opacity, clip, op);
}

bool blitPathRasterRectangle(DecodedImage& raster, const DecodedImage& imageIn, double dx, double dy,
                             double dw, double dh, double sx, double sy, double sw, double sh,
                             PathSampleFilter filter, double opacity, std::span<const std::uint8_t> clip,
                             PathCompositeOp op) {
    requireRasterExtent(raster);
    requireRasterExtent(imageIn);
    requireClipExtent(raster, clip);
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dw) || !std::isfinite(dh) || dw <= 0.0 ||
        dh <= 0.0 || imageIn.width == 0 || imageIn.height == 0 || raster.width == 0 || raster.height == 0)
        return false;
    if (!(opacity >= 0.0 && opacity <= 1.0))
        throw std::invalid_argument("Blit opacity must be within [0, 1]");
    if (opacity == 0.0)
        return false;
    // A non-finite source rectangle would make the texel indices undefined: nothing is drawn.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh))
        return false;
    DecodedImage copy;
    const DecodedImage* source = &imageIn;
    if (sameImage(raster, imageIn)) {
        copy = imageIn;
        source = &copy;
    }
    const DecodedImage& image = *source;
    const double left = std::max(dx, 0.0), top = std::max(dy, 0.0);
    const double right = std::min(dx + dw, double(raster.width)),
                 bottom = std::min(dy + dh, double(raster.height));
    if (!(left < right) || !(top < bottom))
        return false;
    const auto x0 = static_cast<std::uint32_t>(std::floor(left));
    const auto y0 = static_cast<std::uint32_t>(std::floor(top));
    const auto x1 = std::min(static_cast<std::uint32_t>(std::ceil(right)), raster.width);
    const auto y1 = std::min(static_cast<std::uint32_t>(std::ceil(bottom)), raster.height);
    bool changed = false;

    if (op != PathCompositeOp::SourceOver) {
        // A band of a batch skips draws outside its rows before their column setup.
        if (!pathRasterRowsInBand(y0, y1))
            return false;
        // What a column's pixels share (its coverage, texel indices and weights) is found once for
        // all rows, as a row's is for all its columns: the same double operations as per pixel.
        const std::array<double, 256>& unit = byteUnits();
        std::vector<CompositeAxisSample>& columns = compositeColumnSamples();
        columns.resize(x1 - x0);
        for (std::uint32_t x = x0; x < x1; ++x)
            columns[x - x0] =
                compositeAxisSample(std::min(double(x) + 1.0, right) - std::max(double(x), left),
                                    sx + (double(x) + 0.5 - dx) / dw * sw, image.width, filter);
        // OPTIMIZATION: additive draws (a game's particles) take four pixels at a time, the same
        // double operations in the same order, none fused, so every byte is the per-pixel road's.
        const bool lanes = op == PathCompositeOp::Lighter &&
                           blitFastPathsEnabled.load(std::memory_order_relaxed) && blitSimdLevel() >= 2;
        changed = runPathRasterRows(y0, y1, x1 - x0, [&](std::uint32_t first, std::uint32_t last) {
            bool any = false;
            for (std::uint32_t y = first; y < last; ++y) {
                const CompositeAxisSample row =
                    compositeAxisSample(std::min(double(y) + 1.0, bottom) - std::max(double(y), top),
                                        (double(y) + 0.5 - dy) / dh * sh + sy, image.height, filter);
                if (row.cover <= 0.0)
                    continue;
                std::uint32_t x = x0;
                if (lanes) {
                    const CompositeRowInput in{reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                                               image.width, &row, opacity,
                                               filter == PathSampleFilter::Nearest};
                    for (; x < x1; x += 4)
                        any |= compositeLighterGroupAvx2(
                            in, &columns[x - x0], pixelAt(raster, x, y),
                            clip.empty() ? nullptr : &clip[std::size_t(y) * raster.width + x],
                            int(std::min<std::uint32_t>(4, x1 - x)));
                }
                for (; x < x1; ++x) {
                    const CompositeAxisSample& column = columns[x - x0];
                    if (column.cover <= 0.0)
                        continue;
                    double c[3] = {0, 0, 0}, alpha = 0.0;
                    if (filter == PathSampleFilter::Nearest) {
                        const std::uint8_t* t = texel(image, column.index[0], row.index[0]);
                        for (int ch = 0; ch < 3; ++ch)
                            c[ch] = t[ch];
                        alpha = unit[t[3]];
                    } else {
                        const double w[4] = {
                            column.weight[0] * row.weight[0], column.weight[1] * row.weight[0],
                            column.weight[0] * row.weight[1], column.weight[1] * row.weight[1]};
                        double sum[3] = {0, 0, 0};
                        for (int k = 0; k < 4; ++k) {
                            const std::uint8_t* t = texel(image, column.index[k & 1], row.index[k >> 1]);
                            const double a = unit[t[3]];
                            alpha += w[k] * a;
                            for (int ch = 0; ch < 3; ++ch)
                                sum[ch] += w[k] * a * t[ch];
                        }
                        if (alpha > 0.0)
                            for (int ch = 0; ch < 3; ++ch)
                                c[ch] = sum[ch] / alpha;
                    }
                    double E = alpha * row.cover * column.cover * opacity;
                    if (!clip.empty())
                        E *= clip[std::size_t(y) * raster.width + x] / 255.0;
                    if (E > 0.0)
                        any |= op == PathCompositeOp::Lighter
                                   ? lighter(pixelAt(raster, x, y), c[0], c[1], c[2], E)
                                   : blendPaint(pixelAt(raster, x, y), {c[0], c[1], c[2], E}, 1.0, op);
                }
            }
            return any;
        });
        if (changed)
            ++raster.revision;
        return changed;
    }

    AxisAlignedBlit blit{raster, image, dx,     dy,      dw, dh,   sx,    sy,      sw,      sh,
                         x0,     x1,    filter, opacity, 0,  clip, false, nullptr, nullptr, y0};
    blit.aligned = blitFastPathsEnabled.load(std::memory_order_relaxed) && dw == sw && dh == sh &&
                   std::floor(dx) == dx && std::floor(dy) == dy && std::floor(sx) == sx &&
                   std::floor(sy) == sy && sx >= 0.0 && sy >= 0.0 && sx + sw <= double(image.width) &&
                   sy + sh <= double(image.height);
    const std::uint64_t rangePixels = std::uint64_t(x1 - x0) * (y1 - y0);
    FilteredCache& cache = filteredCache();
    const bool useCache = !blit.aligned && clip.empty() && rangePixels >= 16'384 && rangePixels <= 262'144 &&
                          image.pixels.size() <= 2'097'152;
    const std::array<double, 9> key{dx, dy, dw, dh, sx, sy, sw, sh, opacity};
    const std::array<std::uint32_t, 6> extent{image.width, image.height, x0, y0, x1, y1};
    if (useCache && cache.ready && cache.key == key && cache.extent == extent && cache.filter == filter &&
        cache.source == image.pixels) {
        changed = runPathRasterRows(y0, y1, x1 - x0, [&](std::uint32_t first, std::uint32_t last) {
            bool any = false;
            for (std::uint32_t y = first; y < last; ++y) {
                const FilteredSample* row = cache.samples.data() + std::size_t(y - y0) * (x1 - x0);
                for (std::uint32_t x = x0; x < x1; ++x)
                    if (row[x - x0].weight != 0)
                        any |= sourceOverImageSample(pixelAt(raster, x, y), row[x - x0].sample,
                                                     row[x - x0].weight);
            }
            return any;
        });
        if (changed)
            ++raster.revision;
        return changed;
    }
    if (useCache) {
        cache.ready = false;
        cache.key = key;
        cache.extent = extent;
        cache.filter = filter;
        cache.source = image.pixels;
        cache.samples.assign(rangePixels, FilteredSample{{}, 0});
        blit.recording = &cache;
    }
    std::vector<BlitAxisSample>& columns = columnSamples();
    BlitColumnLanes& lanes = columnLanes();
    blit.simd = blitFastPathsEnabled.load(std::memory_order_relaxed) ? blitSimdLevel() : 0;
    if (!blit.aligned) {
        if (blit.simd == 3)
            blit.columnsAvx512(columns, lanes);
        else
            blit.columnsBaseline(columns, lanes);
        if (blit.simd > 0)
            blit.lanes = &lanes;
    }
    blit.columns = &columns;
    blit.opaqueQuads = blitFastPathsEnabled.load(std::memory_order_relaxed);
    blit.opaqueWeight = weightFromCoverage(255.0 / 255.0 * opacity);
    blit.o16 = static_cast<std::int64_t>(std::trunc(opacity * 65536.0 + 0.5));
    changed = runPathRasterRows(
        y0, y1, x1 - x0, [&](std::uint32_t first, std::uint32_t last) { return blit.rows(first, last); });
    if (useCache)
        cache.ready = true;
    if (changed)
        ++raster.revision;
    return changed;
}

bool setPathRasterBlitFastPathsEnabledForTesting(bool enabled) {
    return blitFastPathsEnabled.exchange(enabled);
}

int setPathRasterBlitSimdLevelForTesting(int level) {
    return blitSimdLimit.exchange(std::clamp(level, 0, 3));
}

int pathRasterBlitSimdLevelSupported() {
    return blitSimdSupported();
}

int pathRasterBlitSimdLevel() {
    return blitSimdLevel();
}

// ---- affine ----

namespace {

struct ImageCoveragePolygon {
    // Only the first `count` are set: clearing all twelve for every clip was a tenth of its time.
    std::array<PathPoint, 12> points;
    std::uint64_t count = 0;

    ImageCoveragePolygon clipped(bool alongY, double value, bool keepAbove) const {
        if (alongY)
            return keepAbove ? clippedTo<true, true>(value) : clippedTo<true, false>(value);
        return keepAbove ? clippedTo<false, true>(value) : clippedTo<false, false>(value);
    }

    // The axis and the kept side fixed at compile time: the same arithmetic without the branches.
    template <bool alongY, bool keepAbove>
    ImageCoveragePolygon clippedTo(double value) const {
        ImageCoveragePolygon out;
        if (count == 0)
            return out;
        auto coord = [&](const PathPoint& p) { return alongY ? p.y : p.x; };
        auto inside = [&](double dist) { return keepAbove ? dist >= 0.0 : dist <= 0.0; };
        PathPoint prev = points[count - 1];
        double pd = coord(prev) - value;
        for (std::uint64_t i = 0; i < count; ++i) {
            const PathPoint cur = points[i];
            const double cd = coord(cur) - value;
            if (inside(pd) != inside(cd) && out.count < 12) {
                const double m = std::max(std::fabs(pd), std::fabs(cd));
                const double t = (pd / m) / (pd / m - cd / m);
                auto lerp = [&](double a, double b) {
                    if ((a <= 0.0 && b >= 0.0) || (a >= 0.0 && b <= 0.0))
                        return t * b + (1 - t) * a;
                    if (t == 1.0)
                        return b;
                    const double r = a + t * (b - a);
                    return b >= a ? std::min(r, b) : std::max(r, b);
                };
                PathPoint q;
                if constexpr (alongY)
                    q = {lerp(prev.x, cur.x), value};
                else
                    q = {value, lerp(prev.y, cur.y)};
                out.points[out.count++] = q;
            }
            if (inside(cd) && out.count < 12)
                out.points[out.count++] = cur;
            prev = cur;
            pd = cd;
        }
        return out;
    }

    double area() const {
        if (count < 3)
            return 0.0;
        double s = 0.0;
        for (std::uint64_t i = 1; i + 1 < count; ++i) {
            const PathPoint a = points[0], b = points[i], c = points[i + 1];
            s += (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        }
        return std::fabs(s) / 2.0;
    }
};

// The Mitchell-Netravali cubic (B = C = 1/3), Chromium's high-quality magnification filter.
double cubicKernel(double t) {
    if (t < 1.0)
        return (7.0 * t * t * t - 12.0 * t * t + 16.0 / 3.0) / 6.0;
    if (t < 2.0)
        return (-7.0 / 3.0 * t * t * t + 12.0 * t * t - 20.0 * t + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// One halving of a mipmap: each texel the alpha-weighted mean of a 2 x 2 block (an odd last row
// or column is dropped), stored straight.
DecodedImage halvedImage(const DecodedImage& image) {
    DecodedImage out;
    out.width = std::max<std::uint32_t>(1, image.width / 2);
    out.height = std::max<std::uint32_t>(1, image.height / 2);
    out.pixels.assign(std::size_t(out.width) * out.height * 4, std::byte{0});
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint32_t tx = std::min(image.width - 1, 2 * x + (k & 1));
                const std::uint32_t ty = std::min(image.height - 1, 2 * y + (k >> 1));
                const std::uint8_t* t = texel(image, tx, ty);
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += double(t[ch]) * t[3];
                sum[3] += t[3];
            }
            std::uint8_t* o =
                reinterpret_cast<std::uint8_t*>(out.pixels.data()) + (std::size_t(y) * out.width + x) * 4;
            for (int ch = 0; ch < 3; ++ch)
                o[ch] = sum[3] > 0 ? std::uint8_t(std::clamp(std::round(sum[ch] / sum[3]), 0.0, 255.0)) : 0;
            o[3] = std::uint8_t(std::round(sum[3] / 4.0));
        }
    }
    return out;
}

// The general road's bilinear source-over pixel on four interior pixels at once (whole coverage, no
// clip): the same double operations in the same order, none fused, so every pixel is the same.
struct AffineKernelInput {
    const std::uint8_t* texels;
    std::int64_t width, height;
    double levelX, levelY, opacity;
    const double* unit; // i / 255 for each byte i
    bool wholeIndices;  // every texel index fits in 31 bits
};

// roundByte on four lanes.
__attribute__((target("avx2"))) inline I32x4 affineRoundBytes(F64x4 v) {
    const F64x4 one = avx2::splatLanes<F64x4>(1.0), zero{};
    const I32x4 t = avx2::truncated(v);
    const F64x4 frac = v - avx2::toDoubles(t);
    // Each test as 1 or 0 in 32-bit lanes, through a conversion of 1.0 or 0.0.
    const I32x4 r = t + avx2::truncated(frac >= 0.5 ? one : zero);
    const I32x4 positive = avx2::truncated(v > 0.0 ? one : zero);
    const I32x4 top = avx2::truncated(v >= 255.0 ? one : zero);
    return top == 1 ? avx2::splatLanes<I32x4>(255) : (r & (positive == 1));
}

// std::clamp(v, lo, hi) on four lanes, signed zeros and all.
__attribute__((target("avx2"))) inline F64x4 affineClamp(F64x4 v, double lo, double hi) {
    const F64x4 l = avx2::splatLanes<F64x4>(lo), h = avx2::splatLanes<F64x4>(hi);
    v = h < v ? h : v;
    return v < l ? l : v;
}

__attribute__((target("avx2"))) inline I32x4 affineClampLanes(I32x4 v, I32x4 lo, I32x4 hi) {
    return avx2::minLanes(avx2::maxLanes(v, lo), hi);
}

__attribute__((target("avx2"))) inline F64x4 affineChannel(U32x4 texels, int shift) {
    return avx2::toDoubles(I32x4((texels >> shift) & 255u));
}

// Each lane's alpha as a fraction, from the table (loads, not a gather: cheaper for four).
__attribute__((target("avx2"))) inline F64x4 affineUnit(const double* unit, U32x4 pixels) {
    const U32x4 p = pixels >> 24;
    return F64x4{unit[p[0]], unit[p[1]], unit[p[2]], unit[p[3]]};
}

// (s a + d t) / o, rounded to a byte.
__attribute__((target("avx2"))) inline I32x4 affineMixed(F64x4 s, U32x4 before, int shift, F64x4 a, F64x4 t,
                                                         F64x4 o) {
    return affineRoundBytes((s * a + affineChannel(before, shift) * t) / o);
}

// Writes a group's live lanes at dst, each `chosen`'s pixel where its bit of `choose` is set and
// `other`'s elsewhere, when any differs from what `out` held (dst's pixels); whether one did.
inline bool storeChangedLanes(std::byte* dst, std::uint32_t (&out)[4], int live, int choose,
                              const std::uint32_t* chosen, const std::uint32_t* other, int lanes) {
    bool changed = false;
    for (int k = 0; k < lanes; ++k) {
        if (!(live >> k & 1))
            continue;
        const std::uint32_t after = (choose >> k & 1) ? chosen[k] : other[k];
        changed |= after != out[k];
        out[k] = after;
    }
    if (changed && lanes == 4)
        std::memcpy(dst, out, sizeof out);
    else if (changed)
        for (int k = 0; k < lanes; ++k)
            std::memcpy(dst + k * 4, &out[k], 4);
    return changed;
}

// The first `lanes` (one to four) of u, v and dst are pixels; the lanes after them repeat the last
// one's sample and are neither read nor written at dst.
__attribute__((target("avx2"))) bool blitAffineGroupAvx2(const AffineKernelInput& in, const double* u,
                                                         const double* v, std::byte* dst, int lanes) {
    const F64x4 half = avx2::splatLanes<F64x4>(0.5), one = avx2::splatLanes<F64x4>(1.0), zero{};
    F64x4 us, vs;
    loadLanes(us, u);
    loadLanes(vs, v);
    us = us * in.levelX - half;
    vs = vs * in.levelY - half;
    const F64x4 fxs = avx2::floored(us), fys = avx2::floored(vs);
    const F64x4 fx = us - fxs, fy = vs - fys;
    alignas(16) std::uint32_t taps[4][4];
    int live = 0;
    if (in.wholeIndices) {
        // The taps' clamped columns and rows on four lanes at once: floor's integers within ±1e9 are
        // exact in 32 bits, and so is every texel index of a source this small.
        const I32x4 X0 = avx2::truncated(affineClamp(fxs, -1e9, 1e9));
        const I32x4 Y0 = avx2::truncated(affineClamp(fys, -1e9, 1e9));
        const I32x4 none{}, lastX = avx2::splatLanes<I32x4>(std::int32_t(in.width - 1)),
                            lastY = avx2::splatLanes<I32x4>(std::int32_t(in.height - 1));
        const std::int32_t width = std::int32_t(in.width);
        const I32x4 xa = affineClampLanes(X0, none, lastX), xb = affineClampLanes(X0 + 1, none, lastX);
        const I32x4 rowA = affineClampLanes(Y0, none, lastY) * width;
        const I32x4 rowB = affineClampLanes(Y0 + 1, none, lastY) * width;
        const U32x4 index[4] = {U32x4(rowA + xa), U32x4(rowA + xb), U32x4(rowB + xa), U32x4(rowB + xb)};
        for (int k = 0; k < 4; ++k) {
            for (int tap = 0; tap < 4; ++tap)
                taps[tap][k] = loadPixel(reinterpret_cast<const std::byte*>(in.texels + std::size_t(index[tap][k]) * 4));
            // Four clear taps weigh nothing: the sample is clear and draws nothing.
            if ((taps[0][k] | taps[1][k] | taps[2][k] | taps[3][k]) >> 24)
                live |= 1 << k;
        }
    } else {
        const F64x4 cx = affineClamp(fxs, -1e9, 1e9), cy = affineClamp(fys, -1e9, 1e9);
        for (int k = 0; k < 4; ++k) {
            const auto X0 = std::int64_t(cx[k]), Y0 = std::int64_t(cy[k]);
            const std::int64_t xa = std::clamp<std::int64_t>(X0, 0, in.width - 1),
                               xb = std::clamp<std::int64_t>(X0 + 1, 0, in.width - 1);
            const std::int64_t ya = std::clamp<std::int64_t>(Y0, 0, in.height - 1),
                               yb = std::clamp<std::int64_t>(Y0 + 1, 0, in.height - 1);
            const std::uint8_t* top = in.texels + std::size_t(ya * in.width) * 4;
            const std::uint8_t* bottom = in.texels + std::size_t(yb * in.width) * 4;
            taps[0][k] = loadPixel(reinterpret_cast<const std::byte*>(top + xa * 4));
            taps[1][k] = loadPixel(reinterpret_cast<const std::byte*>(top + xb * 4));
            taps[2][k] = loadPixel(reinterpret_cast<const std::byte*>(bottom + xa * 4));
            taps[3][k] = loadPixel(reinterpret_cast<const std::byte*>(bottom + xb * 4));
            if ((taps[0][k] | taps[1][k] | taps[2][k] | taps[3][k]) >> 24)
                live |= 1 << k;
        }
    }
    live &= (1 << lanes) - 1;
    if (!live)
        return false;
    const F64x4 gx = one - fx, gy = one - fy;
    const F64x4 w[4] = {gx * gy, fx * gy, gx * fy, fx * fy};
    F64x4 alpha{}, p0{}, p1{}, p2{};
    for (int k = 0; k < 4; ++k) {
        U32x4 t;
        loadLanes(t, taps[k]);
        const F64x4 ww = w[k] * affineUnit(in.unit, t);
        alpha += ww;
        p0 += ww * affineChannel(t, 0);
        p1 += ww * affineChannel(t, 8);
        p2 += ww * affineChannel(t, 16);
    }
    const F64x4 A = affineClamp(alpha, 0.0, 1.0);
    live &= ~int(avx2::laneBits(I64x4(A == zero)));
    const F64x4 r = affineClamp(p0 / A, 0.0, 255.0);
    const F64x4 g = affineClamp(p1 / A, 0.0, 255.0);
    const F64x4 b = affineClamp(p2 / A, 0.0, 255.0);
    // sourceOver's arithmetic.
    const F64x4 a = affineClamp(A * in.opacity, 0.0, 1.0);
    live &= ~int(avx2::laneBits(I64x4(a == zero)));
    if (!live)
        return false;
    const int whole = int(avx2::laneBits(I64x4(a == one)));
    // A whole group moves as one 16-byte load and store (a copy of a variable length was a library
    // call per group); a short one copies its pixels only.
    alignas(16) std::uint32_t out[4] = {};
    if (lanes == 4)
        std::memcpy(out, dst, sizeof out);
    else
        for (int k = 0; k < lanes; ++k)
            out[k] = loadPixel(dst + k * 4);
    U32x4 before;
    loadLanes(before, out);
    // Each lane takes either the blend or the opaque colour: a group none of whose drawn lanes needs
    // one of them (translucent sprites never take the opaque colour) leaves it out.
    alignas(16) std::uint32_t mix[4], solid[4];
    if ((live & ~whole) != 0) {
        const F64x4 dA = affineUnit(in.unit, before);
        const F64x4 t = dA * (one - a);
        const F64x4 o = a + t;
        U32x4 blended = U32x4(affineRoundBytes(255.0 * o)) << 24;
        blended |= U32x4(affineMixed(r, before, 0, a, t, o));
        blended |= U32x4(affineMixed(g, before, 8, a, t, o)) << 8;
        blended |= U32x4(affineMixed(b, before, 16, a, t, o)) << 16;
        storeLanes(mix, blended);
    }
    if ((live & whole) != 0) {
        const U32x4 opaque = 0xff000000u | U32x4(affineRoundBytes(r)) | (U32x4(affineRoundBytes(g)) << 8) |
                             (U32x4(affineRoundBytes(b)) << 16);
        storeLanes(solid, opaque);
    }
    return storeChangedLanes(dst, out, live, whole, solid, mix, lanes);
}

// roundByte(min(255, v)) on four lanes, as lighter() rounds a channel's sum.
__attribute__((target("avx2"))) inline U32x4 lighterByte(F64x4 v) {
    const F64x4 top = avx2::splatLanes<F64x4>(255.0);
    return U32x4(affineRoundBytes(v < 255.0 ? v : top));
}

// The per-pixel road's 'lighter' pixel (its sample, then lighter()) on four lanes; lanes past
// `lanes` repeat the last column's sample and are neither read nor written at dst.
__attribute__((target("avx2"))) bool compositeLighterGroupAvx2(const CompositeRowInput& in,
                                                               const CompositeAxisSample* columns,
                                                               std::byte* dst, const std::uint8_t* clip,
                                                               int lanes) {
    const CompositeAxisSample& row = *in.row;
    const double* unit = byteUnits().data();
    const F64x4 zero{}, one = avx2::splatLanes<F64x4>(1.0);
    alignas(16) std::uint32_t taps[4][4];
    F64x4 cover, weight0, weight1;
    const auto* rowA = reinterpret_cast<const std::byte*>(in.texels + row.index[0] * in.width * 4);
    const auto* rowB = reinterpret_cast<const std::byte*>(in.texels + row.index[1] * in.width * 4);
    for (int k = 0; k < 4; ++k) {
        const CompositeAxisSample& c = columns[std::min(k, lanes - 1)];
        cover[k] = c.cover;
        weight0[k] = c.weight[0];
        weight1[k] = c.weight[1];
        taps[0][k] = loadPixel(rowA + c.index[0] * 4);
        if (!in.nearest) {
            taps[1][k] = loadPixel(rowA + c.index[1] * 4);
            taps[2][k] = loadPixel(rowB + c.index[0] * 4);
            taps[3][k] = loadPixel(rowB + c.index[1] * 4);
        }
    }
    F64x4 alpha{}, s0, s1, s2;
    if (in.nearest) {
        U32x4 t;
        loadLanes(t, taps[0]);
        s0 = affineChannel(t, 0);
        s1 = affineChannel(t, 8);
        s2 = affineChannel(t, 16);
        alpha = affineUnit(unit, t);
    } else {
        const F64x4 w[4] = {weight0 * row.weight[0], weight1 * row.weight[0], weight0 * row.weight[1],
                            weight1 * row.weight[1]};
        F64x4 p0{}, p1{}, p2{};
        for (int k = 0; k < 4; ++k) {
            U32x4 t;
            loadLanes(t, taps[k]);
            const F64x4 ww = w[k] * affineUnit(unit, t);
            alpha += ww;
            p0 += ww * affineChannel(t, 0);
            p1 += ww * affineChannel(t, 8);
            p2 += ww * affineChannel(t, 16);
        }
        const auto drawn = alpha > 0.0;
        s0 = drawn ? p0 / alpha : zero;
        s1 = drawn ? p1 / alpha : zero;
        s2 = drawn ? p2 / alpha : zero;
    }
    F64x4 E = alpha * row.cover * cover * in.opacity;
    if (clip != nullptr) {
        F64x4 c;
        for (int k = 0; k < 4; ++k)
            c[k] = double(clip[std::min(k, lanes - 1)]);
        E *= c / 255.0;
    }
    int live = int(avx2::laneBits(I64x4(E > 0.0))) & ((1 << lanes) - 1);
    if (!live)
        return false;
    const F64x4 a = affineClamp(E, 0.0, 1.0);
    alignas(16) std::uint32_t out[4] = {};
    if (lanes == 4)
        std::memcpy(out, dst, sizeof out);
    else
        for (int k = 0; k < lanes; ++k)
            out[k] = loadPixel(dst + k * 4);
    U32x4 before;
    loadLanes(before, out);
    const U32x4 dA = before >> 24;
    const int opaque = int(avx2::laneBits(I32x4(dA == 255u)));
    // Over an opaque pixel: each channel's sum with the destination, the alpha kept.
    alignas(16) std::uint32_t added[4], mixed[4];
    if ((live & opaque) != 0) {
        const U32x4 r = (before & 0xff000000u) | lighterByte(affineChannel(before, 0) + s0 * a) |
                        (lighterByte(affineChannel(before, 8) + s1 * a) << 8) |
                        (lighterByte(affineChannel(before, 16) + s2 * a) << 16);
        storeLanes(added, r);
    }
    if ((live & ~opaque) != 0) {
        const F64x4 t = affineUnit(unit, before);
        const F64x4 sum = t + a;
        const F64x4 o = sum < 1.0 ? sum : one;
        const F64x4 top = avx2::splatLanes<F64x4>(255.0);
        const F64x4 v0 = affineChannel(before, 0) * t + s0 * a, v1 = affineChannel(before, 8) * t + s1 * a,
                    v2 = affineChannel(before, 16) * t + s2 * a;
        const U32x4 r = (U32x4(affineRoundBytes(255.0 * o)) << 24) |
                        U32x4(affineRoundBytes((v0 < 255.0 ? v0 : top) / o)) |
                        (U32x4(affineRoundBytes((v1 < 255.0 ? v1 : top) / o)) << 8) |
                        (U32x4(affineRoundBytes((v2 < 255.0 ? v2 : top) / o)) << 16);
        storeLanes(mixed, r);
    }
    return storeChangedLanes(dst, out, live, opaque, added, mixed, lanes);
}

} // namespace

bool blitPathRasterAffine(DecodedImage& raster, const DecodedImage& imageIn, const PathTransform& t,
                          double sx, double sy, double sw, double sh, PathSampleFilter filter, double opacity,
                          std::span<const std::uint8_t> clip, PathCompositeOp op) {
    requireRasterExtent(raster);
    requireRasterExtent(imageIn);
    requireClipExtent(raster, clip);
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh) ||
        !(sx >= 0.0) || !(sy >= 0.0) || !(sx < sx + sw) || !(sy < sy + sh) ||
        !(sx + sw <= double(imageIn.width)) || !(sy + sh <= double(imageIn.height)))
        return false;
    if (!(opacity >= 0.0 && opacity <= 1.0))
        throw std::invalid_argument("Blit opacity must be within [0, 1]");
    const long double det = (long double)t.a * t.d - (long double)t.b * t.c;
    if (det == 0.0L || !std::isfinite(det) || imageIn.width == 0 || imageIn.height == 0 || opacity == 0.0 ||
        sw <= 0.0 || sh <= 0.0)
        return false;
    DecodedImage copy;
    const DecodedImage* source = &imageIn;
    if (sameImage(raster, imageIn)) {
        copy = imageIn;
        source = &copy;
    }
    const DecodedImage& image = *source;
    if (t.b == 0.0 && t.c == 0.0 && t.a > 0.0 && t.d > 0.0 &&
        (filter == PathSampleFilter::Nearest || filter == PathSampleFilter::Bilinear))
        return blitPathRasterRectangle(raster, image, t.e, t.f, t.a * sw, t.d * sh, sx, sy, sw, sh, filter,
                                       opacity, clip, op);
    if (op == PathCompositeOp::SourceOver && clip.empty() && blitFastPathsEnabled.load(std::memory_order_relaxed)) {
        bool changed = false;
        if (blitAffineSprite(raster, image, t, sx, sy, sw, sh, filter, opacity, blitSimdLevel(), changed))
            return changed;
    }
    ImageCoveragePolygon poly;
    const PathPoint corners[4] = {t.apply({0, 0}), t.apply({sw, 0}), t.apply({sw, sh}), t.apply({0, sh})};
    for (const PathPoint& c : corners) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y))
            return false;
        poly.points[poly.count++] = c;
    }
    // A draw inside the canvas (a sprite's usual case) keeps its corners: each clip would return them.
    bool inside = true;
    for (const PathPoint& c : corners)
        inside &= c.x >= 0.0 && c.x <= double(raster.width) && c.y >= 0.0 && c.y <= double(raster.height);
    if (!inside)
        poly = poly.clipped(false, 0.0, true)
                   .clipped(false, double(raster.width), false)
                   .clipped(true, 0.0, true)
                   .clipped(true, double(raster.height), false);
    if (poly.count < 3)
        return false;
    if (pathRasterBandActive()) {
        // A band of a batch skips the per-draw setup of draws outside its rows.
        double top = poly.points[0].y, bottom = top;
        for (std::uint64_t i = 1; i < poly.count; ++i) {
            top = std::min(top, poly.points[i].y);
            bottom = std::max(bottom, poly.points[i].y);
        }
        if (!pathRasterRowsInBand(std::uint32_t(std::floor(top)), std::uint32_t(std::ceil(bottom))))
            return false;
    }

    const long double ia = (long double)t.d / det, ic = -(long double)t.c / det;
    const long double ib = -(long double)t.b / det, id = (long double)t.a / det;
    const double gradU = double(std::hypot((long double)t.d, -(long double)t.c) / std::fabs(det));
    const double gradV = double(std::hypot(-(long double)t.b, (long double)t.a) / std::fabs(det));
    // Medium and high quality minify from the mipmap level of the larger minification (halved
    // floor(log2) times) with bilinear filtering, and high quality magnifies with the cubic, as
    // Chromium's CPU raster does; low quality is bilinear from the image itself.
    const bool mipmapped =
        filter == PathSampleFilter::AveragedBilinear || filter == PathSampleFilter::AveragedBicubic;
    const double minification = std::max(gradU, gradV);
    const bool bicubic = filter == PathSampleFilter::AveragedBicubic && minification <= 1.0;
    DecodedImage level;
    const DecodedImage* sampled = &image;
    if (mipmapped && minification >= 2.0 && std::isfinite(minification)) {
        const int halvings = int(std::min(std::floor(std::log2(minification)), 30.0));
        for (int i = 0; i < halvings && (sampled->width > 1 || sampled->height > 1); ++i) {
            level = halvedImage(*sampled);
            sampled = &level;
        }
    }
    const double levelX = double(sampled->width) / double(image.width);
    const double levelY = double(sampled->height) / double(image.height);
    auto at = [&](std::int64_t x, std::int64_t y) {
        x = std::clamp<std::int64_t>(x, 0, sampled->width - 1);
        y = std::clamp<std::int64_t>(y, 0, sampled->height - 1);
        return texel(*sampled, std::uint64_t(x), std::uint64_t(y));
    };
    double minY = poly.points[0].y, maxY = minY;
    for (std::uint64_t i = 0; i < poly.count; ++i) {
        minY = std::min(minY, poly.points[i].y);
        maxY = std::max(maxY, poly.points[i].y);
    }
    double minX = poly.points[0].x, maxX = minX;
    for (std::uint64_t i = 0; i < poly.count; ++i) {
        minX = std::min(minX, poly.points[i].x);
        maxX = std::max(maxX, poly.points[i].x);
    }
    const bool detPositive = det > 0.0L;
    const auto rowFirst = std::uint32_t(std::floor(minY)), rowLast = std::uint32_t(std::ceil(maxY));
    const std::array<double, 256>& unit = byteUnits();
    // Each column's share of the inverse mapping, the same long double products every row adds to
    // its own share; found once per draw instead of once per pixel.
    const auto columnFirst = std::int64_t(std::floor(minX));
    const auto columnCount = std::max<std::int64_t>(0, std::int64_t(std::ceil(maxX)) - columnFirst);
    // The table's storage is kept between draws (a sprite batch's allocations were a tenth of its
    // setup); a nested draw finds none kept and makes its own.
    struct KeptShares {
        std::vector<std::array<long double, 2>> v;
        KeptShares() : v(std::move(spare())) {}
        ~KeptShares() { spare() = std::move(v); }
        static std::vector<std::array<long double, 2>>& spare() {
            thread_local std::vector<std::array<long double, 2>> kept;
            return kept;
        }
    } kept;
    std::vector<std::array<long double, 2>>& columnShares = kept.v;
    columnShares.resize(static_cast<std::size_t>(columnCount));
    for (std::int64_t i = 0; i < columnCount; ++i) {
        const long double tx = (long double)(columnFirst + i) + 0.5L - t.e;
        columnShares[std::size_t(i)] = {tx * ia, tx * ib};
    }
    const bool affineKernel = op == PathCompositeOp::SourceOver && filter != PathSampleFilter::Nearest &&
                              !bicubic && blitFastPathsEnabled.load(std::memory_order_relaxed) &&
                              blitSimdLevel() >= 2;
    const bool skipIdentityClips = blitFastPathsEnabled.load(std::memory_order_relaxed);
    const AffineKernelInput kernelInput{reinterpret_cast<const std::uint8_t*>(sampled->pixels.data()),
                                        sampled->width,
                                        sampled->height,
                                        levelX,
                                        levelY,
                                        opacity,
                                        unit.data(),
                                        std::uint64_t(sampled->width) * sampled->height <= 0x7fffffffu};
    const auto rows = [&](std::uint32_t firstRow, std::uint32_t lastRow) {
    bool changed = false;
    // A sprite's rows are a canvas row apart: each row fetches the one four below it, so that the
    // blend does not wait on a miss at the start of every row.
    const auto prefetchRow = [&](std::int64_t y) {
        if (y >= std::int64_t(lastRow) || columnCount == 0)
            return;
        const auto first = std::clamp<std::int64_t>(columnFirst, 0, raster.width - 1);
        const auto last = std::clamp<std::int64_t>(columnFirst + columnCount - 1, 0, raster.width - 1);
        for (std::int64_t x = first; x < last + 16; x += 16)
            prefetchPixels(pixelAt(raster, std::uint32_t(std::min(x, last)), std::uint32_t(y)));
    };
    for (std::int64_t y = firstRow; y < std::min<std::int64_t>(lastRow, firstRow + 4); ++y)
        prefetchRow(y);
    for (std::int64_t y = firstRow; y < std::int64_t(lastRow); ++y) {
        prefetchRow(y + 4);
        // As for edge pixels, the sprite's top row needs no clip at its top, its bottom row none at
        // its bottom.
        const bool topInside = skipIdentityClips && minY >= double(y);
        const bool bottomInside = skipIdentityClips && maxY <= double(y + 1);
        const ImageCoveragePolygon rowPoly =
            topInside ? (bottomInside ? poly : poly.clippedTo<true, false>(double(y + 1)))
            : bottomInside ? poly.clippedTo<true, true>(double(y))
                           : poly.clippedTo<true, true>(double(y)).clippedTo<true, false>(double(y + 1));
        if (rowPoly.count < 3)
            continue;
        double rMinX = rowPoly.points[0].x, rMaxX = rMinX, rMinY = rowPoly.points[0].y, rMaxY = rMinY;
        double innerLeft = 0.0, innerRight = double(raster.width);
        for (std::uint64_t i = 0; i < rowPoly.count; ++i) {
            const PathPoint& p = rowPoly.points[i];
            rMinX = std::min(rMinX, p.x);
            rMaxX = std::max(rMaxX, p.x);
            rMinY = std::min(rMinY, p.y);
            rMaxY = std::max(rMaxY, p.y);
            const PathPoint& q = rowPoly.points[(i + 1) % rowPoly.count];
            if (p.y == q.y)
                continue;
            const bool leftEdge = (q.y > p.y) != detPositive;
            if (leftEdge)
                innerLeft = std::max({innerLeft, p.x, q.x});
            else
                innerRight = std::min({innerRight, p.x, q.x});
        }
        const bool spanned = rMinY == double(y) && rMaxY == double(y + 1);
        const std::uint8_t* clipRow = clip.empty() ? nullptr : clip.data() + std::size_t(y) * raster.width;
        const long double ty = (long double)y + 0.5L - t.f;
        // The row's share of the inverse mapping, summed first as the per-pixel expression does.
        const long double rowU = sx + ty * ic, rowV = sy + ty * id;
        // One pixel of the general road; the vector kernel below takes runs of interior pixels.
        const auto pixel = [&](std::int64_t x) {
            // An edge pixel's coverage (two polygon clips) is found only where its clip and its
            // sample leave something to draw; skipped pixels draw nothing either way.
            const bool full = spanned && innerLeft < double(x) && innerRight > double(x + 1);
            if (clipRow && clipRow[x] == 0)
                return;
            long double shareU, shareV;
            if (x >= columnFirst && x - columnFirst < columnCount) {
                const std::array<long double, 2>& share = columnShares[std::size_t(x - columnFirst)];
                shareU = share[0];
                shareV = share[1];
            } else {
                const long double tx = (long double)x + 0.5L - t.e;
                shareU = tx * ia;
                shareV = tx * ib;
            }
            const double u = double(rowU + shareU);
            const double v = double(rowV + shareV);
            if (!std::isfinite(u) || !std::isfinite(v))
                return;
            double P[3] = {0, 0, 0}, alpha = 0.0;
            if (filter == PathSampleFilter::Nearest) {
                const std::uint8_t* tx0 = at(std::int64_t(nearestIndex(u)), std::int64_t(nearestIndex(v)));
                const double a = unit[tx0[3]];
                for (int ch = 0; ch < 3; ++ch)
                    P[ch] = a * tx0[ch];
                alpha = a;
            } else {
                const double us = u * levelX - 0.5;
                const double vs = v * levelY - 0.5;
                const double fxs = std::floor(us), fys = std::floor(vs);
                const double fx = us - fxs, fy = vs - fys;
                const auto X0 = std::int64_t(std::clamp(fxs, -1e9, 1e9));
                const auto Y0 = std::int64_t(std::clamp(fys, -1e9, 1e9));
                if (bicubic) {
                    const double kx[4] = {cubicKernel(std::fabs(fx + 1)), cubicKernel(std::fabs(fx)),
                                          cubicKernel(std::fabs(fx - 1)), cubicKernel(std::fabs(fx - 2))};
                    const double ky[4] = {cubicKernel(std::fabs(fy + 1)), cubicKernel(std::fabs(fy)),
                                          cubicKernel(std::fabs(fy - 1)), cubicKernel(std::fabs(fy - 2))};
                    for (int r = 0; r < 4; ++r)
                        for (int c = 0; c < 4; ++c) {
                            const std::uint8_t* tt = at(X0 - 1 + c, Y0 - 1 + r);
                            const double w = kx[c] * ky[r] * unit[tt[3]];
                            alpha += w;
                            for (int ch = 0; ch < 3; ++ch)
                                P[ch] += w * tt[ch];
                        }
                    // The cubic overshoots: colour stays within the premultiplied alpha.
                    alpha = std::clamp(alpha, 0.0, 1.0);
                    for (int ch = 0; ch < 3; ++ch)
                        P[ch] = std::clamp(P[ch], 0.0, 255.0 * alpha);
                } else {
                    const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                    // Sums in registers, each channel's terms in the same order as a loop over them.
                    double p0 = 0.0, p1 = 0.0, p2 = 0.0;
                    // Away from the left and right edges the second column is the next texel.
                    const bool inner = X0 >= 0 && X0 + 1 < std::int64_t(sampled->width);
                    const std::uint8_t* top = at(X0, Y0);
                    const std::uint8_t* bottom = at(X0, Y0 + 1);
                    const std::uint8_t* taps[4] = {top, inner ? top + 4 : at(X0 + 1, Y0), bottom,
                                                   inner ? bottom + 4 : at(X0 + 1, Y0 + 1)};
                    // Four clear taps weigh nothing: the sample is clear and draws nothing.
                    if ((taps[0][3] | taps[1][3] | taps[2][3] | taps[3][3]) == 0)
                        return;
                    for (int k = 0; k < 4; ++k) {
                        const std::uint8_t* tt = taps[k];
                        const double ww = w[k] * unit[tt[3]];
                        alpha += ww;
                        p0 += ww * tt[0];
                        p1 += ww * tt[1];
                        p2 += ww * tt[2];
                    }
                    P[0] = p0;
                    P[1] = p1;
                    P[2] = p2;
                }
            }
            const double A = std::clamp(alpha, 0.0, 1.0);
            if (A == 0.0)
                return;
            double coverage;
            if (full)
                coverage = 1.0;
            else if (skipIdentityClips && rMinX >= double(x)) {
                // A clip that every point is inside of gives the polygon back as it was: the row's
                // first pixel clips on its right alone, its last on its left alone.
                coverage = std::min(1.0, rMaxX <= double(x + 1)
                                             ? rowPoly.area()
                                             : rowPoly.clippedTo<false, false>(double(x + 1)).area());
            } else if (skipIdentityClips && rMaxX <= double(x + 1))
                coverage = std::min(1.0, rowPoly.clippedTo<false, true>(double(x)).area());
            else
                coverage = std::min(
                    1.0, rowPoly.clippedTo<false, true>(double(x)).clippedTo<false, false>(double(x + 1)).area());
            if (clipRow)
                coverage *= clipRow[x] / 255.0;
            coverage *= opacity;
            if (coverage <= 0.0)
                return;
            const std::array<double, 4> paint{std::clamp(P[0] / A, 0.0, 255.0),
                                              std::clamp(P[1] / A, 0.0, 255.0),
                                              std::clamp(P[2] / A, 0.0, 255.0), A};
            std::byte* const target = pixelAt(raster, std::uint32_t(x), std::uint32_t(y));
            // Source-over, what sprite batches draw with, blends inline: blendPaint's arithmetic.
            if (op == PathCompositeOp::SourceOver)
                changed |= sourceOver(target, paint[0], paint[1], paint[2], paint[3] * coverage);
            else
                changed |= blendPaint(target, paint, coverage, op);
        };
        const std::int64_t xEnd = std::int64_t(std::ceil(rMaxX));
        std::int64_t x = std::int64_t(std::floor(rMinX));
        if (affineKernel && spanned && !clipRow) {
            // Interior pixels (whole coverage, no clip) in groups of four, the last one partly
            // filled; the edges take the general road.
            const auto first = std::max(x, std::int64_t(std::floor(innerLeft)) + 1);
            for (; x < first && x < xEnd; ++x)
                pixel(x);
            std::int64_t last = x;
            while (last < xEnd && innerRight > double(last + 1))
                ++last;
            last = std::min(last, columnFirst + columnCount);
            for (std::int64_t g = x; g < last; g += 4) {
                const int lanes = int(std::min<std::int64_t>(4, last - g));
                alignas(32) double us[4], vs[4];
                bool finite = true;
                for (int k = 0; k < 4; ++k) {
                    const std::array<long double, 2>& share =
                        columnShares[std::size_t(g + std::min(k, lanes - 1) - columnFirst)];
                    us[k] = double(rowU + share[0]);
                    vs[k] = double(rowV + share[1]);
                    finite &= std::isfinite(us[k]) && std::isfinite(vs[k]);
                }
                if (finite)
                    changed |= blitAffineGroupAvx2(kernelInput, us, vs,
                                                   pixelAt(raster, std::uint32_t(g), std::uint32_t(y)), lanes);
                else
                    for (int k = 0; k < lanes; ++k)
                        pixel(g + k);
            }
            x = std::max(x, last);
        }
        for (; x < xEnd; ++x)
            pixel(x);
    }
    return changed;
    };
    // Rows are independent, so large draws split into bands over the pool; sprite-sized draws stay on
    // the calling thread (waking the pool for them cost more than it saved, measured).
    const auto columns = std::uint32_t(std::min(std::ceil(maxX) - std::floor(minX), double(raster.width)));
    const bool changed = runPathRasterRows(rowFirst, rowLast, columns, rows);
    if (changed && !pathRasterBandActive())
        ++raster.revision;
    return changed;
}

} // namespace tovarin::dom_core::detail
