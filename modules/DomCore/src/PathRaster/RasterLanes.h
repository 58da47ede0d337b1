// The lane types of the raster kernels, and the few operations on them that GCC's vector extensions
// cannot say. The kernels are written in these: arithmetic, comparisons (all-ones lanes where true),
// `m ? a : b` selects, __builtin_shufflevector and __builtin_convertvector come from the extensions;
// the rest is below.
//
// A kernel's width is its lane type's: eight 32-bit lanes or four doubles fill an AVX2 register (the
// baseline build splits them into SSE2 halves), sixteen 32-bit lanes an AVX-512 one. The run-time
// choice between the builds is the caller's (pathRasterBlitSimdLevel, or the CPU's AVX2 for the row
// scan); the operations in `avx2` and `avx512` may only be inlined into functions built for that
// target, the others anywhere. None enables fused multiply-adds, so each lane rounds as the scalar
// code does (the AVX-512 kernels, whose target has them, are built with contraction off).
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovarin::dom_core::detail {

// Two doubles: one SSE2 register, the x86-64 baseline.
using F64x2 = double __attribute__((vector_size(16)));
// Four 32-bit lanes: the integer results of converting four doubles.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
// Two 32-bit lanes: a pair stored at once.
using I32x2 = std::int32_t __attribute__((vector_size(8)));

// 256 bits.
using U32x8 = std::uint32_t __attribute__((vector_size(32)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using F32x8 = float __attribute__((vector_size(32)));
using U16x16 = std::uint16_t __attribute__((vector_size(32)));
using F64x4 = double __attribute__((vector_size(32)));
using I64x4 = std::int64_t __attribute__((vector_size(32)));
using U64x4 = std::uint64_t __attribute__((vector_size(32)));
using F64x8 = double __attribute__((vector_size(64))); // eight 32-bit lanes as doubles

// 512 bits.
using U32x16 = std::uint32_t __attribute__((vector_size(64)));
using I32x16 = std::int32_t __attribute__((vector_size(64)));
using F32x16 = float __attribute__((vector_size(64)));
using U16x32 = std::uint16_t __attribute__((vector_size(64)));
using U64x8 = std::uint64_t __attribute__((vector_size(64)));
using F64x16 = double __attribute__((vector_size(128))); // sixteen 32-bit lanes as doubles

// The signed, single- and double-precision and 16-bit lanes beside a width's unsigned 32-bit ones,
// for kernels written once for both widths.
template <class Lanes> struct LaneKinds;
template <> struct LaneKinds<U32x8> {
    using Int = I32x8;
    using Float = F32x8;
    using Double = F64x8;
    using Half = U16x16;
};
template <> struct LaneKinds<U32x16> {
    using Int = I32x16;
    using Float = F32x16;
    using Double = F64x16;
    using Half = U16x32;
};

template <class L> constexpr std::uint32_t laneCount = sizeof(L) / sizeof(L{}[0]);

// Loads and stores of unaligned memory, and each lane's number. These return through references: a
// body of 32-byte lanes built for the baseline would otherwise change its calling convention.
template <class L> [[gnu::always_inline]] inline void loadLanes(L& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}
template <class L> [[gnu::always_inline]] inline void storeLanes(void* p, const L& v) {
    std::memcpy(p, &v, sizeof v);
}
template <class L> [[gnu::always_inline]] inline void laneNumbers(L& lane) {
    for (std::uint32_t k = 0; k < laneCount<L>; ++k)
        lane[k] = k;
}

// Every lane v. A scalar operand of the extensions' arithmetic is spread the same way, but only this
// keeps a -0.0 (v + 0.0 would not).
template <class L, class T> [[gnu::always_inline]] inline L splatLanes(T v) {
    L out;
    for (std::uint32_t k = 0; k < laneCount<L>; ++k)
        out[k] = v;
    return out;
}

// a < b ? a : b and a > b ? a : b lane by lane, which are the x86 minimum and maximum (where either
// is NaN, or both are zeros, the result is b).
template <class L> [[gnu::always_inline]] inline L minLanes(const L& a, const L& b) {
    return a < b ? a : b;
}
template <class L> [[gnu::always_inline]] inline L maxLanes(const L& a, const L& b) {
    return a > b ? a : b;
}

// Whether any lane of a mask is set.
template <class L> [[gnu::always_inline]] inline bool anyLane(const L& m) {
    std::uint64_t q[sizeof(L) / 8];
    std::memcpy(q, &m, sizeof q);
    std::uint64_t any = 0;
    for (const std::uint64_t v : q)
        any |= v;
    return any != 0;
}

// Bit k set where lane k of a mask is.
template <class L> [[gnu::always_inline]] inline std::uint32_t laneBits(const L& m) {
    std::uint32_t bits = 0;
    for (std::uint32_t k = 0; k < laneCount<L>; ++k)
        bits |= std::uint32_t(m[k] != 0) << k;
    return bits;
}

#if defined(__x86_64__)
// Sixteen lanes (only the AVX-512 kernels take them): one test into a mask, where the generic forms
// fold the vector's halves in six dependent steps, several times a group. (The builtin rather than
// its intrinsic, which may only be inlined into AVX-512 functions: these are inlined through the
// width-generic bodies.)
[[gnu::always_inline]] inline bool anyLane(const U32x16& m) {
    return __builtin_ia32_ptestmd512(I32x16(m), I32x16(m), 0xffff) != 0;
}
[[gnu::always_inline]] inline std::uint32_t laneBits(const U32x16& m) {
    return __builtin_ia32_ptestmd512(I32x16(m), I32x16(m), 0xffff);
}

// minLanes and maxLanes of two doubles in the instructions that are those expressions (the compiler
// does not see it and selects bit by bit).
[[gnu::always_inline]] inline F64x2 minLanes(const F64x2& a, const F64x2& b) {
    return F64x2(_mm_min_pd(__m128d(a), __m128d(b)));
}
[[gnu::always_inline]] inline F64x2 maxLanes(const F64x2& a, const F64x2& b) {
    return F64x2(_mm_max_pd(__m128d(a), __m128d(b)));
}

// The operations of AVX2 kernels that take one instruction there and several steps in the
// extensions. Masks are all-ones or zero lanes.
namespace avx2 {
#define TOVARIN_LANES_AVX2 [[gnu::always_inline]] __attribute__((target("avx2"))) inline

// splatLanes, minLanes and maxLanes for 32-byte lanes: the forms above return by value, which the
// baseline's calling convention does not allow for them.
template <class L, class T> TOVARIN_LANES_AVX2 L splatLanes(T v) {
    L out;
    for (std::uint32_t k = 0; k < laneCount<L>; ++k)
        out[k] = v;
    return out;
}
template <class L> TOVARIN_LANES_AVX2 L minLanes(const L& a, const L& b) {
    return a < b ? a : b;
}
template <class L> TOVARIN_LANES_AVX2 L maxLanes(const L& a, const L& b) {
    return a > b ? a : b;
}
TOVARIN_LANES_AVX2 F32x8 minLanes(const F32x8& a, const F32x8& b) {
    return F32x8(_mm256_min_ps(__m256(a), __m256(b)));
}
TOVARIN_LANES_AVX2 F32x8 maxLanes(const F32x8& a, const F32x8& b) {
    return F32x8(_mm256_max_ps(__m256(a), __m256(b)));
}
TOVARIN_LANES_AVX2 F64x4 minLanes(const F64x4& a, const F64x4& b) {
    return F64x4(_mm256_min_pd(__m256d(a), __m256d(b)));
}
TOVARIN_LANES_AVX2 F64x4 maxLanes(const F64x4& a, const F64x4& b) {
    return F64x4(_mm256_max_pd(__m256d(a), __m256d(b)));
}

// Eight bytes at p, each widened to a 32-bit lane.
TOVARIN_LANES_AVX2 U32x8 widenBytes(const void* p) {
    return U32x8(_mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(p))));
}

TOVARIN_LANES_AVX2 std::uint32_t laneBits(const I64x4& m) {
    return std::uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(__m256i(m))));
}
TOVARIN_LANES_AVX2 std::uint32_t laneBits(const U32x8& m) {
    return std::uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(__m256i(m))));
}
TOVARIN_LANES_AVX2 std::uint32_t laneBits(const I32x4& m) {
    return std::uint32_t(_mm_movemask_ps(_mm_castsi128_ps(__m128i(m))));
}
TOVARIN_LANES_AVX2 bool anyLane(const U32x8& m) {
    return !_mm256_testz_si256(__m256i(m), __m256i(m));
}

// The 32-bit words at base + 4 index (Scale 4) or base + index bytes (Scale 1).
template <int Scale> TOVARIN_LANES_AVX2 U32x8 gather(const void* base, const I32x8& index) {
    return U32x8(_mm256_i32gather_epi32(static_cast<const int*>(base), __m256i(index), Scale));
}
// The same where `live` is set, zero elsewhere (unread).
template <int Scale>
TOVARIN_LANES_AVX2 U32x8 gather(const void* base, const I32x8& index, const U32x8& live) {
    return U32x8(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), static_cast<const int*>(base),
                                             __m256i(index), __m256i(live), Scale));
}

// Eight words at p where `live` is set: the others are neither read nor written (zero when loaded).
TOVARIN_LANES_AVX2 U32x8 maskedLoad(const void* p, const U32x8& live) {
    return U32x8(_mm256_maskload_epi32(static_cast<const int*>(p), __m256i(live)));
}
TOVARIN_LANES_AVX2 void maskedStore(void* p, const U32x8& live, const U32x8& v) {
    _mm256_maskstore_epi32(static_cast<int*>(p), __m256i(live), __m256i(v));
}

// Truncation toward zero into 32-bit lanes as the conversion instructions do it (a lane out of range
// becomes INT32_MIN), the exact conversion back, and the floor and ceiling.
TOVARIN_LANES_AVX2 I32x4 truncated(const F64x4& v) {
    return I32x4(_mm256_cvttpd_epi32(__m256d(v)));
}
TOVARIN_LANES_AVX2 I32x8 truncated(const F32x8& v) {
    return I32x8(_mm256_cvttps_epi32(__m256(v)));
}
// (In one instruction, where the generic conversion takes the halves apart.)
TOVARIN_LANES_AVX2 F64x4 toDoubles(const I32x4& v) {
    return F64x4(_mm256_cvtepi32_pd(__m128i(v)));
}
TOVARIN_LANES_AVX2 F64x4 floored(const F64x4& v) {
    return F64x4(_mm256_round_pd(__m256d(v), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
TOVARIN_LANES_AVX2 F64x4 ceiling(const F64x4& v) {
    return F64x4(_mm256_round_pd(__m256d(v), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
}

#undef TOVARIN_LANES_AVX2
} // namespace avx2

// The operations of AVX-512 kernels (sixteen 32-bit lanes) that the extensions cannot say.
namespace avx512 {
#define TOVARIN_LANES_AVX512                                                                                 \
    [[gnu::always_inline]] __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) inline

// The lanes of `mask` read from and written to p; the others are neither read nor written (zero when
// loaded). The builtins rather than their intrinsics, which may only be inlined into AVX-512 functions:
// these are inlined through the width-generic bodies, and only into the AVX-512 kernels. Results go
// through references, as those bodies are also built for the baseline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline void maskedLoad(U32x16& v, const void* p, std::uint16_t mask) {
    v = U32x16(__builtin_ia32_loaddqusi512_mask(static_cast<const int*>(p), I32x16{}, mask));
}
[[gnu::always_inline]] inline void maskedStore(void* p, const U32x16& v, std::uint16_t mask) {
    __builtin_ia32_storedqusi512_mask(static_cast<int*>(p), I32x16(v), mask);
}
// The 32-bit words at base + 4 index where `mask` is set, zero elsewhere (unread).
[[gnu::always_inline]] inline void gather(U32x16& v, const void* base, const I32x16& index,
                                          std::uint16_t mask) {
    v = U32x16(__builtin_ia32_gathersiv16si(I32x16{}, base, index, mask, 4));
}
#pragma GCC diagnostic pop

// The operations above, and the sixteen-lane test into a mask, as the type parameter of a
// sixteen-lane kernel body: the library builds the bodies over this inside AVX-512 functions, and a
// test builds them over portable forms of the same operations for CPUs without AVX-512.
struct Ops {
    [[gnu::always_inline]] static bool anyLane(const U32x16& m) { return detail::anyLane(m); }
    [[gnu::always_inline]] static std::uint32_t laneBits(const U32x16& m) { return detail::laneBits(m); }
    [[gnu::always_inline]] static void gather(U32x16& v, const void* base, const I32x16& index,
                                              std::uint16_t mask) {
        avx512::gather(v, base, index, mask);
    }
    [[gnu::always_inline]] static void maskedLoad(U32x16& v, const void* p, std::uint16_t mask) {
        avx512::maskedLoad(v, p, mask);
    }
    [[gnu::always_inline]] static void maskedStore(void* p, const U32x16& v, std::uint16_t mask) {
        avx512::maskedStore(p, v, mask);
    }
};

// Lane k of the 32 lanes of a then b at index[k] (0-31).
TOVARIN_LANES_AVX512 U32x16 pick(const U32x16& a, const I32x16& index, const U32x16& b) {
    return U32x16(_mm512_permutex2var_epi32(__m512i(a), __m512i(index), __m512i(b)));
}

// The 32-bit words at base + 4 index. (A masked gather into zeros: the plain form's undefined source
// trips the compiler's warning.)
TOVARIN_LANES_AVX512 U32x16 gather(const void* base, const I32x16& index) {
    return U32x16(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, __m512i(index), base, 4));
}

#undef TOVARIN_LANES_AVX512
} // namespace avx512
#endif

} // namespace tovarin::dom_core::detail
