#pragma once

// avx512::Ops lane by lane, for building the sixteen-lane kernel bodies on CPUs without AVX-512: each
// operation does what its AVX-512 form's comment says (the lane tests compare the two where the CPU
// has AVX-512). Only for tests.

#include "PathRaster/RasterLanes.h"

#include <cstdint>
#include <cstring>

namespace tovarin::dom_core::detail {

struct PortableWideLanes {
    static bool anyLane(const U32x16& m) { return laneBits(m) != 0; }
    static std::uint32_t laneBits(const U32x16& m) {
        std::uint32_t bits = 0;
        for (std::uint32_t k = 0; k < 16; ++k)
            bits |= std::uint32_t(m[k] != 0) << k;
        return bits;
    }
    static void gather(U32x16& v, const void* base, const I32x16& index, std::uint16_t mask) {
        for (std::uint32_t k = 0; k < 16; ++k) {
            std::uint32_t word = 0;
            if ((mask >> k) & 1u)
                std::memcpy(&word, static_cast<const std::byte*>(base) + std::ptrdiff_t(index[k]) * 4, 4);
            v[k] = word;
        }
    }
    static void maskedLoad(U32x16& v, const void* p, std::uint16_t mask) {
        for (std::uint32_t k = 0; k < 16; ++k) {
            std::uint32_t word = 0;
            if ((mask >> k) & 1u)
                std::memcpy(&word, static_cast<const std::byte*>(p) + k * 4, 4);
            v[k] = word;
        }
    }
    static void maskedStore(void* p, const U32x16& v, std::uint16_t mask) {
        for (std::uint32_t k = 0; k < 16; ++k)
            if ((mask >> k) & 1u) {
                const std::uint32_t word = v[k];
                std::memcpy(static_cast<std::byte*>(p) + k * 4, &word, 4);
            }
    }
};

} // namespace tovarin::dom_core::detail
