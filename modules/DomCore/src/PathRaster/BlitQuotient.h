// Whole-number division on eight 32-bit lanes for the blit kernels, shared with the tests that prove
// it exact over every pair the kernels form.
#pragma once

#include <cstdint>

namespace tovarin::dom_core::detail {

using BlitLanes = std::uint32_t __attribute__((vector_size(32)));
using BlitIntLanes = std::int32_t __attribute__((vector_size(32)));
using BlitFloatLanes = float __attribute__((vector_size(32)));

// Just under one: a reciprocal scaled by it gives an estimate below the true quotient even after the
// three single-precision roundings (of the numerator, the reciprocal and their product, each under
// 2^-24), and within 11 * 2^-24 of it, under one for a quotient up to 2^19.
inline constexpr float blitQuotientBias = 1.0f - 0x1p-21f;

// The reciprocal blitQuotientLanes takes for divisors `den` (returned through a reference: a vector
// return value would change the baseline build's calling convention).
[[gnu::always_inline]] inline void blitReciprocalLanes(const BlitLanes& den, BlitFloatLanes& reciprocal) {
    reciprocal = blitQuotientBias / __builtin_convertvector(BlitIntLanes(den), BlitFloatLanes);
}

// floor(num / den) for whole numbers below 2^31 with a quotient up to 2^19: the estimate is the
// quotient or one less, so one product and one comparison settle it.
[[gnu::always_inline]] inline void blitQuotientLanes(const BlitLanes& num, const BlitLanes& den,
                                                     const BlitFloatLanes& reciprocal, BlitLanes& q) {
    q = BlitLanes(__builtin_convertvector(
        __builtin_convertvector(BlitIntLanes(num), BlitFloatLanes) * reciprocal, BlitIntLanes));
    // Both below 2^31, so the signed comparison AVX2 has serves.
    q += 1u + BlitLanes(BlitIntLanes(den) > BlitIntLanes(num - q * den));
}

} // namespace tovarin::dom_core::detail
