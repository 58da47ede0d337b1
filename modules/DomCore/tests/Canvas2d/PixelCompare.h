#pragma once

// Our pixels against Chromium's, in premultiplied 8-bit units (the largest difference of alpha and
// of each colour channel multiplied by alpha). A pixel whose 3 x 3 neighbourhood is flat in
// Chromium's image is interior and must agree closely; edge pixels differ by anti-aliasing (our
// rasteriser samples four sub-scanlines per row with exact horizontal coverage and flattens curves
// within 0.25 px, Skia samples its own way), so they get a wider bound, and the mean difference
// over the image stays small.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tovarin::dom_core::test {

inline constexpr int kInteriorTolerance = 3;
inline constexpr int kEdgeTolerance = 96;
inline constexpr double kMeanTolerance = 1.5;

inline int premultipliedDifference(const std::uint8_t* a, const std::uint8_t* b) {
    int worst = std::abs(int(a[3]) - int(b[3]));
    for (int c = 0; c < 3; ++c) {
        const double pa = a[c] * (a[3] / 255.0), pb = b[c] * (b[3] / 255.0);
        worst = std::max(worst, int(std::lround(std::fabs(pa - pb))));
    }
    return worst;
}

inline bool flatAt(const std::vector<std::uint8_t>& image, int w, int h, int x, int y) {
    const std::uint8_t* centre = image.data() + (std::size_t(y) * w + x) * 4;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
                continue;
            }
            if (premultipliedDifference(centre, image.data() + (std::size_t(ny) * w + nx) * 4) > 2) {
                return false;
            }
        }
    }
    return true;
}

struct PixelDifference {
    int interior = 0;
    int edge = 0;
    double mean = 0;
};

inline PixelDifference comparePixels(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& chromium,
                                     int w, int h) {
    PixelDifference result;
    double total = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (std::size_t(y) * w + x) * 4;
            const int d = premultipliedDifference(ours.data() + i, chromium.data() + i);
            total += d;
            if (flatAt(chromium, w, h, x, y)) {
                result.interior = std::max(result.interior, d);
            } else {
                result.edge = std::max(result.edge, d);
            }
        }
    }
    result.mean = total / (double(w) * h);
    return result;
}

} // namespace tovarin::dom_core::test
