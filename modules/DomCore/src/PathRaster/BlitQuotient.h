// Whole-number division on eight or sixteen 32-bit lanes for the blit kernels, shared with the tests that
// prove it exact over every pair the kernels form.
#pragma once

#include "RasterLanes.h"

#include <cstdint>

namespace tovarin::dom_core::detail {

// Just under one: a reciprocal scaled by it gives an estimate below the true quotient even after the
// three single-precision roundings (of the numerator, the reciprocal and their product, each under
// 2^-24), and within 11 * 2^-24 of it, under one for a quotient up to 2^19.
inline constexpr float blitQuotientBias = 1.0f - 0x1p-21f;

// The reciprocal blitQuotientLanes takes for divisors `den` (returned through a reference: a vector
// return value would change the baseline build's calling convention).
template <class Lanes>
[[gnu::always_inline]] inline void blitReciprocalLanes(const Lanes& den,
                                                       typename LaneKinds<Lanes>::Float& reciprocal) {
    using K = LaneKinds<Lanes>;
    reciprocal = blitQuotientBias / __builtin_convertvector(typename K::Int(den), typename K::Float);
}

// floor(num / den) for whole numbers below 2^31 with a quotient up to 2^19: the estimate is the
// quotient or one less, so one product and one comparison settle it.
template <class Lanes>
[[gnu::always_inline]] inline void blitQuotientLanes(const Lanes& num, const Lanes& den,
                                                     const typename LaneKinds<Lanes>::Float& reciprocal,
                                                     Lanes& q) {
    using Int = typename LaneKinds<Lanes>::Int;
    using Float = typename LaneKinds<Lanes>::Float;
    q = Lanes(__builtin_convertvector(__builtin_convertvector(Int(num), Float) * reciprocal, Int));
    // Both below 2^31, so the signed comparison AVX2 has serves.
    q += 1u + Lanes(Int(den) > Int(num - q * den));
}

} // namespace tovarin::dom_core::detail
