// Coverage of a canvas strokeText piece from its stroke drawn at four times the horizontal
// resolution: a three-phase low-pass over twelve subsamples, then a contrast table chosen by the
// text colour's luminance.
#include "ui_web/glyph_raster/StrokeCoverage.h"

#include <algorithm>
#include <cmath>

namespace ui_web::glyph_raster {

namespace {

// Repeats the bits of a 3-bit value to fill eight: 7 becomes 255, 3 becomes 109 and 0 stays 0.
std::uint32_t widen(std::uint32_t q) { return (q << 5) | (q << 2) | (q >> 1); }

} // namespace

std::array<std::uint8_t, 256> strokeContrastTable(std::uint32_t textColour) {
    std::uint32_t r = widen(textColour >> 30 & 3), g = widen(textColour >> 22 & 3), b = widen(textColour >> 14 & 3);
    // The weights add up to 256, so the shift by 13 averages and drops five more bits: a grey of
    // 109 gives 3.
    std::uint32_t k = (54 * r + 183 * g + 19 * b) >> 13;
    double f = widen(k) / 255.0, gg = 1 - f;
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        double t = i / 255.0;
        // Blends luminance f over its opposite gg in squared values, then solves for the plain
        // blend weight giving the same result. The divisor is never zero, as twice a whole
        // widen(k) cannot be 255. With f = 0, coverage 128 becomes 75.
        double v = (std::sqrt(t * f * f + (1 - t) * gg * gg) - gg) / (f - gg) * 255.0;
        table[std::size_t(i)] = std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
    }
    return table;
}

std::array<std::uint8_t, 256> neutralStrokeContrastTable() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = std::uint8_t(i);
    return table;
}

void canvasStrokeCoverage(std::span<const std::uint8_t> pixmap, std::uint32_t w, std::uint32_t h,
                          std::uint32_t textColour, std::span<std::uint8_t> output) {
    canvasStrokeCoverage(pixmap, w, h, strokeContrastTable(textColour), output);
}

void canvasStrokeCoverage(std::span<const std::uint8_t> pixmap, std::uint32_t w, std::uint32_t h,
                          const std::array<std::uint8_t, 256>& table, std::span<std::uint8_t> output) {
    if (w == 0 || h == 0)
        return;
    // The last pixel's twelve samples start at 4(w - 1) and end at 4w + 7, hence eight more than
    // 4w. Buffers too small for this leave output untouched.
    std::size_t rowPixels = 4 * std::size_t(w) + 8;
    if (pixmap.size() < rowPixels * h * 4 || output.size() < std::size_t(w) * h)
        return;
    static constexpr int kA[12] = {0, 0, 1, 5, 16, 36, 57, 64, 51, 28, 11, 3};
    static constexpr int kB[12] = {0, 2, 8, 22, 43, 61, 61, 43, 22, 8, 2, 0};
    static constexpr int kC[12] = {3, 11, 28, 51, 64, 57, 36, 16, 5, 1, 0, 0};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = pixmap.data() + std::size_t(y) * rowPixels * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            int a = 0, b = 0, c = 0;
            for (int i = 0; i < 12; ++i) {
                int s = row[(4 * std::size_t(x) + std::size_t(i)) * 4 + 3];
                a += kA[i] * s;
                b += kB[i] * s;
                c += kC[i] * s;
            }
            // Each kernel's weights add up to 272, so full coverage gives 255 * 272 >> 8 = 270 and
            // must be capped.
            int sum = std::min(a >> 8, 255) + std::min(b >> 8, 255) + std::min(c >> 8, 255);
            // Divides by three without a division: 765 gives 255, where a factor of 21845 would
            // give 254. The index therefore stays within the table.
            output[std::size_t(y) * w + x] = table[std::size_t((sum * 21846) >> 16)];
        }
    }
}

} // namespace ui_web::glyph_raster
