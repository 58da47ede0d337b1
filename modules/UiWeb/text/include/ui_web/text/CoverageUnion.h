// The union of one glyph's coverage with what a text mask already holds, a + b(1 - a) rounded, as
// the canvas text raster merges overlapping glyphs. One branchless expression covers the clear and
// the full glyph pixel too (each takes its own value), so rows go in blocks of pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ui_web::text {

// One pixel: the glyph's coverage `glyph` over the mask's `held`.
inline std::uint8_t uniteCoverage(unsigned glyph, unsigned held) {
    const unsigned x = held * (255 - glyph) + 127; // at most 65,152: (x + 1 + (x >> 8)) >> 8 is x / 255
    return std::uint8_t(glyph + ((x + 1 + (x >> 8)) >> 8));
}

// Blocks of W pixels and their 16-bit lanes.
template <std::size_t W>
struct CoverageBlock;
template <>
struct CoverageBlock<16> {
    typedef std::uint8_t Bytes __attribute__((vector_size(16)));
    typedef std::uint16_t Lanes __attribute__((vector_size(32)));
};
template <>
struct CoverageBlock<8> {
    typedef std::uint8_t Bytes __attribute__((vector_size(8)));
    typedef std::uint16_t Lanes __attribute__((vector_size(16)));
};
template <>
struct CoverageBlock<4> {
    typedef std::uint8_t Bytes __attribute__((vector_size(4)));
    typedef std::uint16_t Lanes __attribute__((vector_size(8)));
};

// Rows of at least W pixels in blocks of W. The last block, which may overlap the one before it,
// is worked out from the mask as it was and stored last: the pixels both blocks hold get the same
// value from each, so a row of any length takes no pixel-by-pixel tail.
template <std::size_t W>
inline void uniteCoverageBlocks(std::uint8_t* held, const std::uint8_t* glyph, std::size_t n) {
    using Bytes = typename CoverageBlock<W>::Bytes;
    using Lanes = typename CoverageBlock<W>::Lanes;
    auto unite = [](const std::uint8_t* h, const std::uint8_t* g) {
        Bytes gb, hb;
        std::memcpy(&gb, g, W);
        std::memcpy(&hb, h, W);
        const Lanes a = __builtin_convertvector(gb, Lanes), b = __builtin_convertvector(hb, Lanes);
        const Lanes x = b * (255 - a) + 127;
        return __builtin_convertvector(a + ((x + 1 + (x >> 8)) >> 8), Bytes);
    };
    const Bytes last = unite(held + n - W, glyph + n - W);
    for (std::size_t k = 0; k + W <= n; k += W) {
        const Bytes out = unite(held + k, glyph + k);
        std::memcpy(held + k, &out, W);
    }
    std::memcpy(held + n - W, &last, W);
}

// A row of n pixels of glyph coverage united into the mask's row (the two never overlap).
inline void uniteCoverageRow(std::uint8_t* held, const std::uint8_t* glyph, std::size_t n) {
    if (n >= 16)
        uniteCoverageBlocks<16>(held, glyph, n);
    else if (n >= 8)
        uniteCoverageBlocks<8>(held, glyph, n);
    else if (n >= 4)
        uniteCoverageBlocks<4>(held, glyph, n);
    else
        for (std::size_t k = 0; k < n; ++k)
            held[k] = uniteCoverage(glyph[k], held[k]);
}

} // namespace ui_web::text
