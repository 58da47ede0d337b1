// The lane types of the raster kernels: GCC vector extensions over eight 32-bit lanes (the AVX2
// build) or sixteen (the AVX-512 build), and the wider kinds beside each. Kernels that still need an
// instruction the extensions cannot say convert to and from the intrinsic types in place.
#pragma once

#include <cstdint>

namespace tovarin::dom_core::detail {

using BlitLanes = std::uint32_t __attribute__((vector_size(32)));
using BlitIntLanes = std::int32_t __attribute__((vector_size(32)));
using BlitFloatLanes = float __attribute__((vector_size(32)));
// Sixteen lanes, for the AVX-512 build of the kernels.
using BlitWideLanes = std::uint32_t __attribute__((vector_size(64)));
using BlitWideIntLanes = std::int32_t __attribute__((vector_size(64)));
using BlitWideFloatLanes = float __attribute__((vector_size(64)));
// Eight 64-bit lanes in the AVX-512 register width.
using BlitWideLongLanes = std::uint64_t __attribute__((vector_size(64)));

// The signed, single- and double-precision and 16-bit lanes beside each width's unsigned ones.
template <class Lanes> struct BlitLaneKinds;
template <> struct BlitLaneKinds<BlitLanes> {
    using Int = BlitIntLanes;
    using Float = BlitFloatLanes;
    using Double = double __attribute__((vector_size(64)));
    using Half = std::uint16_t __attribute__((vector_size(32)));
};
template <> struct BlitLaneKinds<BlitWideLanes> {
    using Int = BlitWideIntLanes;
    using Float = BlitWideFloatLanes;
    using Double = double __attribute__((vector_size(128)));
    using Half = std::uint16_t __attribute__((vector_size(64)));
};

} // namespace tovarin::dom_core::detail
