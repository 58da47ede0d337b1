// The stroke of a text mask: a soft dilation minus a soft erosion of the coverage by a disc, so the
// band is centred on the glyph edges. Full-weight runs of the disc go through sliding-window
// extrema (two monotonic queues per kernel row); only the anti-aliased rim is applied per tap.
#include "Text/TextRasterizer.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

namespace tovarin::dom_compositor::detail {
namespace {

constexpr std::uint64_t kStrokePixelBudget = 16777216;
constexpr std::uint64_t kStrokeWorkBudget = 512000000;

struct KernelRow {
    int dy = 0;
    int fullHalfWidth = -1; // -1: no full-weight run
    std::vector<std::pair<int, double>> edges;
};

std::vector<KernelRow> strokeKernel(double r) {
    const double reach = r + 1.0;
    const int R = static_cast<int>(std::ceil(reach));
    auto weight = [&](int dx, int dy) {
        return std::clamp(reach - std::hypot(double(dx), double(dy)), 0.0, 1.0);
    };
    std::vector<KernelRow> rows;
    for (int dy = -R; dy <= R; ++dy) {
        if (!(std::abs(dy) < reach)) {
            continue;
        }
        KernelRow row;
        row.dy = dy;
        if (std::abs(dy) <= r) {
            int n = static_cast<int>(std::floor(std::sqrt(std::max(r * r - double(dy) * dy, 0.0))));
            while (n > 0 && weight(n, dy) < 1.0) {
                --n;
            }
            while (n + 1 <= R && weight(n + 1, dy) >= 1.0) {
                ++n;
            }
            row.fullHalfWidth = weight(0, dy) >= 1.0 ? n : -1;
        }
        for (int dx = row.fullHalfWidth + 1; dx <= R; ++dx) {
            const double w = weight(dx, dy);
            if (!(w > 0.0)) {
                break;
            }
            row.edges.emplace_back(dx, w);
            if (dx != 0) {
                row.edges.emplace_back(-dx, w);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Window extrema of `values` over [c - n, c + n] for every centre c in [first, first + count).
void slidingExtrema(const double* values, int first, int count, int n, std::vector<double>& maxima,
                    std::vector<double>& minima) {
    std::deque<int> high;
    std::deque<int> low;
    int next = first - n;
    for (int i = 0; i < count; ++i) {
        const int centre = first + i;
        for (; next <= centre + n; ++next) {
            while (!high.empty() && values[high.back()] <= values[next]) {
                high.pop_back();
            }
            high.push_back(next);
            while (!low.empty() && values[low.back()] >= values[next]) {
                low.pop_back();
            }
            low.push_back(next);
        }
        while (high.front() < centre - n) {
            high.pop_front();
        }
        while (low.front() < centre - n) {
            low.pop_front();
        }
        maxima[i] = values[high.front()];
        minima[i] = values[low.front()];
    }
}

} // namespace

void strokeTextMask(RasterizedText& raster, double radius) {
    if (!std::isfinite(radius) || !(radius > 0.0) || radius > 4096.0) {
        throw std::invalid_argument("Text stroke radius is outside the raster budget");
    }
    const int R = static_cast<int>(std::ceil(radius + 1.0));
    const std::uint64_t outWidth = std::uint64_t(raster.width) + 2 * std::uint64_t(R);
    const std::uint64_t outHeight = std::uint64_t(raster.height) + 2 * std::uint64_t(R);
    if (outWidth * outHeight > kStrokePixelBudget) {
        throw std::length_error("Text stroke exceeds the raster budget");
    }
    const std::vector<KernelRow> kernel = strokeKernel(radius);
    std::uint64_t perPixel = 0;
    for (const KernelRow& row : kernel) {
        perPixel += row.edges.size() + (row.fullHalfWidth >= 0 ? 2 : 0);
    }
    if (outWidth * outHeight * perPixel > kStrokeWorkBudget) {
        throw std::length_error("Text stroke exceeds the raster work budget");
    }

    // Source values on a grid padded by 2R, so every tap of every output pixel lands inside it.
    const int width = static_cast<int>(raster.width);
    const int height = static_cast<int>(raster.height);
    const int pad = 2 * R;
    const int paddedWidth = width + 2 * pad;
    const int paddedHeight = height + 2 * pad;
    std::vector<double> source(std::size_t(paddedWidth) * paddedHeight, 0.0);
    const bool colour = raster.color.size() == std::size_t(width) * height * 4 && !raster.color.empty();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = std::size_t(y) * width + x;
            double s = raster.coverage[at] / 255.0 + (colour ? raster.color[at * 4 + 3] / 255.0 : 0.0);
            source[std::size_t(y + pad) * paddedWidth + (x + pad)] = std::min(s, 1.0);
        }
    }

    const int W = static_cast<int>(outWidth);
    const int H = static_cast<int>(outHeight);
    std::vector<std::uint8_t> out(std::size_t(W) * H, 0);
    std::vector<double> dilation(W);
    std::vector<double> erosion(W);
    std::vector<double> maxima(W);
    std::vector<double> minima(W);
    for (int oy = 0; oy < H; ++oy) {
        std::fill(dilation.begin(), dilation.end(), 0.0);
        std::fill(erosion.begin(), erosion.end(), 1.0);
        for (const KernelRow& row : kernel) {
            // Output (ox, oy) reads source (ox - R + dx, oy - R + dy): padded (ox + R + dx, oy + R + dy).
            const double* line = source.data() + std::size_t(oy + R + row.dy) * paddedWidth;
            if (row.fullHalfWidth >= 0) {
                slidingExtrema(line, R, W, row.fullHalfWidth, maxima, minima);
                for (int ox = 0; ox < W; ++ox) {
                    dilation[ox] = std::max(dilation[ox], maxima[ox]);
                    erosion[ox] = std::min(erosion[ox], minima[ox]);
                }
            }
            for (const auto& [dx, w] : row.edges) {
                const double* tap = line + R + dx;
                for (int ox = 0; ox < W; ++ox) {
                    dilation[ox] = std::max(dilation[ox], tap[ox] + w - 1.0);
                    erosion[ox] = std::min(erosion[ox], tap[ox] + 1.0 - w);
                }
            }
        }
        std::uint8_t* target = out.data() + std::size_t(oy) * W;
        for (int ox = 0; ox < W; ++ox) {
            target[ox] = static_cast<std::uint8_t>(
                std::round(std::clamp(dilation[ox] - erosion[ox], 0.0, 1.0) * 255.0));
        }
    }
    raster.coverage = std::move(out);
    raster.color.clear();
    raster.width = static_cast<std::uint32_t>(W);
    raster.height = static_cast<std::uint32_t>(H);
    raster.left -= R;
    raster.top -= R;
}

} // namespace tovarin::dom_compositor::detail
