// The union of one glyph's coverage with what a text mask already holds, a + b(1 - a) rounded, as
// the canvas text raster merges overlapping glyphs. One branchless expression covers the clear and
// the full glyph pixel too (each takes its own value), so rows go sixteen pixels at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ui_web::text {

// A row of n pixels of glyph coverage united into the mask's row.
inline void uniteCoverageRow(std::uint8_t* held, const std::uint8_t* glyph, std::size_t n) {
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    using Lanes = std::uint16_t __attribute__((vector_size(32)));
    auto unite = [](Bytes g, Bytes h) {
        const Lanes a = __builtin_convertvector(g, Lanes), b = __builtin_convertvector(h, Lanes);
        const Lanes x = b * (255 - a) + 127; // at most 65,152: (x + 1 + (x >> 8)) >> 8 is x / 255
        return __builtin_convertvector(a + ((x + 1 + (x >> 8)) >> 8), Bytes);
    };
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        Bytes g, h;
        std::memcpy(&g, glyph + k, sizeof g);
        std::memcpy(&h, held + k, sizeof h);
        const Bytes out = unite(g, h);
        std::memcpy(held + k, &out, sizeof out);
    }
    // The rest in one block too: glyph rows are mostly narrower than sixteen pixels.
    if (k < n) {
        Bytes g{}, h{};
        std::memcpy(&g, glyph + k, n - k);
        std::memcpy(&h, held + k, n - k);
        const Bytes out = unite(g, h);
        std::memcpy(held + k, &out, n - k);
    }
}

} // namespace ui_web::text
