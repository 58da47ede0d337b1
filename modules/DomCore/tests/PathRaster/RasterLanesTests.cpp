// The raster kernels' lane operations against the scalar expressions the scalar roads use, bit for bit
// on the values where forms of a minimum, a maximum or a conversion part: NaN, signed zeros,
// infinities, halves and the ends of the 32-bit range. Each width the kernels use is checked; the
// AVX2 forms where the CPU has AVX2, and the AVX-512 ones against the portable forms the kernel tests
// build the sixteen-lane bodies over where the CPU has AVX-512.

#include "PathRaster/PathRasterTestHooks.h"
#include "PathRaster/RasterLanes.h"
#include "PortableWideLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using F32x4 = float __attribute__((vector_size(16)));

template <class T> bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Pairs of operands, each value against each: lanes of a vector take consecutive pairs.
template <class T> std::vector<std::array<T, 2>> operandPairs() {
    const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
    const T values[] = {T(0), -T(0), T(1), T(-1), T(0.5), T(-0.5), T(255), inf, -inf, nan, -nan, T(1e-30)};
    std::vector<std::array<T, 2>> pairs;
    for (T a : values)
        for (T b : values)
            pairs.push_back({a, b});
    return pairs;
}

// minLanes(a, b) is std::min(b, a) and maxLanes(a, b) std::max(b, a), lane by lane: where the scalar
// road writes std::min(c, 1.0), the kernel writes minLanes(one, c). `lanes(a, b, lo, hi)` takes and
// gives N lanes through memory (a 32-byte vector passed by value would cross calling conventions).
template <class T, std::uint32_t N, class Fn> void expectScalarMinMax(Fn lanes) {
    const auto pairs = operandPairs<T>();
    for (std::size_t at = 0; at + N <= pairs.size(); at += N) {
        T a[N], b[N], lo[N], hi[N];
        for (std::uint32_t k = 0; k < N; ++k) {
            a[k] = pairs[at + k][0];
            b[k] = pairs[at + k][1];
        }
        lanes(a, b, lo, hi);
        for (std::uint32_t k = 0; k < N; ++k) {
            EXPECT_TRUE(sameBits(lo[k], std::min(b[k], a[k])))
                << "min of " << a[k] << " and " << b[k] << ": " << lo[k];
            EXPECT_TRUE(sameBits(hi[k], std::max(b[k], a[k])))
                << "max of " << a[k] << " and " << b[k] << ": " << hi[k];
        }
    }
}

template <class L, class T> void baselineMinMax(const T* a, const T* b, T* lo, T* hi) {
    L x, y;
    loadLanes(x, a);
    loadLanes(y, b);
    storeLanes(lo, minLanes(x, y));
    storeLanes(hi, maxLanes(x, y));
}

TEST(RasterLanes, BaselineMinimumAndMaximumAreTheScalarOnes) {
    expectScalarMinMax<double, 2>(baselineMinMax<F64x2, double>);
    expectScalarMinMax<float, 4>(baselineMinMax<F32x4, float>);
}

TEST(RasterLanes, SplatKeepsNegativeZero) {
    const F64x2 v = splatLanes<F64x2>(-0.0);
    EXPECT_TRUE(std::signbit(v[0]) && std::signbit(v[1]));
}

TEST(RasterLanes, LaneBitsAndAnyLane) {
    struct Case {
        std::array<std::uint32_t, 8> lanes;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0x00},
        {{~0u, 0, 0, 0, 0, 0, 0, 0}, 0x01},
        {{0, 0, 0, 0, 0, 0, 0, ~0u}, 0x80},
        {{~0u, 0, ~0u, 0, 0, ~0u, 0, ~0u}, 0xa5},
        {{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}, 0xff},
    };
    for (const Case& c : cases) {
        U32x8 m;
        std::memcpy(&m, c.lanes.data(), sizeof m);
        EXPECT_EQ(laneBits(m), c.bits);
        EXPECT_EQ(anyLane(m), c.bits != 0);
    }
}

#if defined(__x86_64__)
bool haveAvx2() {
    return pathRasterBlitSimdLevelSupported() >= 2;
}

template <class L, class T>
__attribute__((target("avx2"))) void avx2MinMax(const T* a, const T* b, T* lo, T* hi) {
    L x, y;
    loadLanes(x, a);
    loadLanes(y, b);
    storeLanes(lo, avx2::minLanes(x, y));
    storeLanes(hi, avx2::maxLanes(x, y));
}

TEST(RasterLanes, Avx2MinimumAndMaximumAreTheScalarOnes) {
    if (!haveAvx2())
        GTEST_SKIP() << "The CPU has no AVX2.";
    expectScalarMinMax<double, 4>(avx2MinMax<F64x4, double>);
    expectScalarMinMax<float, 8>(avx2MinMax<F32x8, float>);
    const std::int32_t a[8] = {INT32_MIN, -1, 0, 1, INT32_MAX, 7, -7, 0},
                       b[8] = {0, 0, 0, 0, 0, -7, 7, INT32_MIN};
    std::int32_t lo[8], hi[8];
    avx2MinMax<I32x8>(a, b, lo, hi);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(lo[k], std::min(b[k], a[k]));
        EXPECT_EQ(hi[k], std::max(b[k], a[k]));
    }
}

__attribute__((target("avx2"))) void avx2Conversions(const double* v, std::int32_t* whole, double* back,
                                                     double* down, double* up) {
    F64x4 x;
    loadLanes(x, v);
    const I32x4 w = avx2::truncated(x);
    storeLanes(whole, w);
    storeLanes(back, avx2::toDoubles(w));
    storeLanes(down, avx2::floored(x));
    storeLanes(up, avx2::ceiling(x));
}

// Truncation is the scalar cast inside the 32-bit range and INT32_MIN outside it (the conversion
// instruction's answer, which the kernels rely on only where the scalar road clamps first).
TEST(RasterLanes, Avx2ConversionsAreTheScalarOnes) {
    if (!haveAvx2())
        GTEST_SKIP() << "The CPU has no AVX2.";
    const double values[] = {0.0,           -0.0,  0.5,  -0.5,         2.5,           -2.5,
                             254.99999999,  1e9,   -1e9, 2147483647.0, -2147483648.0, 2147483648.0,
                             -2147483649.0, 1e300, NAN,  INFINITY,     -INFINITY,     1e-300};
    constexpr std::size_t count = sizeof values / sizeof values[0];
    for (std::size_t at = 0; at < count; at += 4) {
        double v[4];
        for (std::size_t k = 0; k < 4; ++k)
            v[k] = values[(at + k) % count];
        std::int32_t whole[4];
        double back[4], down[4], up[4];
        avx2Conversions(v, whole, back, down, up);
        for (int k = 0; k < 4; ++k) {
            const double x = v[k];
            const bool inRange = x > -2147483649.0 && x < 2147483648.0;
            EXPECT_EQ(whole[k], inRange ? std::int32_t(x) : INT32_MIN) << "truncation of " << x;
            EXPECT_EQ(back[k], double(whole[k]));
            EXPECT_TRUE(sameBits(down[k], std::floor(x)) || (std::isnan(x) && std::isnan(down[k])))
                << "floor of " << x;
            EXPECT_TRUE(sameBits(up[k], std::ceil(x)) || (std::isnan(x) && std::isnan(up[k])))
                << "ceiling of " << x;
        }
    }
}

__attribute__((target("avx2"))) void avx2Loads(const std::uint8_t* bytes, std::uint32_t* wide,
                                               const std::uint32_t* table, const std::int32_t* index,
                                               const std::uint32_t* live, std::uint32_t* gathered) {
    storeLanes(wide, avx2::widenBytes(bytes));
    I32x8 at;
    U32x8 mask;
    loadLanes(at, index);
    loadLanes(mask, live);
    storeLanes(gathered, avx2::gather<4>(table, at, mask));
}

TEST(RasterLanes, Avx2LoadsTakeTheirLanes) {
    if (!haveAvx2())
        GTEST_SKIP() << "The CPU has no AVX2.";
    const std::uint8_t bytes[8] = {0, 1, 127, 128, 200, 254, 255, 9};
    std::uint32_t table[32];
    for (std::uint32_t i = 0; i < 32; ++i)
        table[i] = 0x01000000u * i + i;
    const std::int32_t index[8] = {31, 0, 5, 5, 17, 2, 30, 9};
    const std::uint32_t live[8] = {~0u, ~0u, 0, ~0u, 0, ~0u, ~0u, 0};
    std::uint32_t wide[8], gathered[8];
    avx2Loads(bytes, wide, table, index, live, gathered);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(wide[k], bytes[k]);
        EXPECT_EQ(gathered[k], live[k] ? table[index[k]] : 0u) << "lane " << k;
    }
}

// What the sixteen-lane operations give for one mask: its lanes' bits and whether any is set, a
// gather, a load and a store (into words 1-16 of 18) under it.
struct WideOpsAnswer {
    std::uint32_t bits;
    bool any;
    std::uint32_t gathered[16], loaded[16], stored[18];
};

template <class Ops>
[[gnu::always_inline]] inline void wideOps(const std::uint32_t* table, const std::int32_t* index,
                                           const std::uint32_t* lanes, std::uint16_t mask,
                                           WideOpsAnswer& out) {
    U32x16 m, v;
    loadLanes(m, lanes);
    out.bits = Ops::laneBits(m);
    out.any = Ops::anyLane(m);
    I32x16 at;
    loadLanes(at, index);
    Ops::gather(v, table, at, mask);
    storeLanes(out.gathered, v);
    Ops::maskedLoad(v, table + 3, mask);
    storeLanes(out.loaded, v);
    for (std::uint32_t k = 0; k < 18; ++k)
        out.stored[k] = 0xdeadbeefu;
    loadLanes(v, table + 7);
    Ops::maskedStore(out.stored + 1, v, mask);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void
avx512Ops(const std::uint32_t* table, const std::int32_t* index, const std::uint32_t* lanes,
          std::uint16_t mask, WideOpsAnswer& out) {
    wideOps<avx512::Ops>(table, index, lanes, mask, out);
}

void portableOps(const std::uint32_t* table, const std::int32_t* index, const std::uint32_t* lanes,
                 std::uint16_t mask, WideOpsAnswer& out) {
    wideOps<PortableWideLanes>(table, index, lanes, mask, out);
}

// The portable forms take the lanes their mask names, and the AVX-512 forms are the portable ones
// where the CPU has AVX-512.
TEST(RasterLanes, Avx512OperationsAreThePortableOnes) {
    const bool haveAvx512 = pathRasterBlitSimdLevelSupported() >= 3;
    std::uint32_t table[32];
    for (std::uint32_t i = 0; i < 32; ++i)
        table[i] = 0x01010101u * i ^ 0x80000000u;
    const std::int32_t index[16] = {31, 0, 5, 5, 17, 2, 30, 9, 1, 1, 16, 15, 8, 24, 3, 0};
    const std::uint16_t masks[] = {0x0000, 0x0001, 0x8000, 0xa5a5, 0x0ff0, 0x7fff, 0xffff};
    for (const std::uint16_t mask : masks) {
        // A set lane of any bit pattern, not only all ones.
        const std::uint32_t patterns[] = {~0u, 1u, 0x80000000u, 0x00010000u};
        std::uint32_t lanes[16];
        for (std::uint32_t k = 0; k < 16; ++k)
            lanes[k] = (mask >> k) & 1u ? patterns[k % 4] : 0u;
        WideOpsAnswer portable{};
        portableOps(table, index, lanes, mask, portable);
        EXPECT_EQ(portable.bits, mask);
        EXPECT_EQ(portable.any, mask != 0);
        for (std::uint32_t k = 0; k < 16; ++k) {
            const bool set = (mask >> k) & 1u;
            EXPECT_EQ(portable.gathered[k], set ? table[index[k]] : 0u) << std::hex << mask << " lane " << k;
            EXPECT_EQ(portable.loaded[k], set ? table[3 + k] : 0u) << std::hex << mask << " lane " << k;
            EXPECT_EQ(portable.stored[k + 1], set ? table[7 + k] : 0xdeadbeefu)
                << std::hex << mask << " lane " << k;
        }
        EXPECT_EQ(portable.stored[0], 0xdeadbeefu);
        EXPECT_EQ(portable.stored[17], 0xdeadbeefu);
        if (!haveAvx512)
            continue;
        WideOpsAnswer wide{};
        avx512Ops(table, index, lanes, mask, wide);
        EXPECT_EQ(wide.bits, portable.bits) << std::hex << mask;
        EXPECT_EQ(wide.any, portable.any) << std::hex << mask;
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(wide.gathered[k], portable.gathered[k]) << std::hex << mask << " lane " << k;
            EXPECT_EQ(wide.loaded[k], portable.loaded[k]) << std::hex << mask << " lane " << k;
        }
        for (int k = 0; k < 18; ++k)
            EXPECT_EQ(wide.stored[k], portable.stored[k]) << std::hex << mask << " word " << k;
    }
}
#endif

} // namespace
} // namespace tovarin::dom_core::detail
