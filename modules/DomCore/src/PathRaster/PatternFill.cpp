// Fills with an image pattern: every covered pixel samples the pattern image at its centre mapped
// back into pattern space, wrapped on the repeating axes and transparent beyond the others.

#include "RasterInternal.h"

namespace tovarin::dom_core::detail {
namespace {

// Wraps a texel index into [0, size) on a repeating axis; -1 when it lies beyond a single copy.
std::int64_t texelIndex(std::int64_t i, std::int64_t size, bool repeat) {
    if (repeat) {
        const std::int64_t m = i % size;
        return m < 0 ? m + size : m;
    }
    return i >= 0 && i < size ? i : -1;
}

class PatternSampler {
public:
    explicit PatternSampler(const PathPattern& pattern) : p_(pattern) {
        const PathTransform& m = pattern.inverse;
        // A whole-pixel shift samples texel centres exactly under either filter.
        integral_ = m.a == 1.0 && m.b == 0.0 && m.c == 0.0 && m.d == 1.0 && std::abs(m.e) < 1e9 &&
                    std::abs(m.f) < 1e9 && m.e == std::floor(m.e) && m.f == std::floor(m.f);
    }

    // Walks the texels under one raster row of a whole-pixel shift from column x0 on, one column a
    // step, without a division per pixel; null beyond a single copy.
    class ShiftedRow {
    public:
        // Inert unless the pattern is a whole-pixel shift.
        ShiftedRow(const PathPattern& p, bool integral, std::uint32_t x0, std::uint32_t y) : p_(p) {
            if (!integral)
                return;
            const DecodedImage& image = *p.image;
            const std::int64_t j = texelIndex(std::int64_t(y) + std::int64_t(p.inverse.f), image.height, p.repeatY);
            row_ = j < 0 ? nullptr
                         : reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + std::size_t(j) * image.width * 4;
            width_ = std::int64_t(image.width);
            raw_ = std::int64_t(x0) + std::int64_t(p.inverse.e);
            i_ = texelIndex(raw_, width_, p.repeatX);
        }
        const std::uint8_t* texel() const {
            return row_ == nullptr || i_ < 0 ? nullptr : row_ + std::size_t(i_) * 4;
        }
        void next() {
            if (row_ == nullptr)
                return;
            ++raw_;
            if (p_.repeatX)
                i_ = i_ + 1 == width_ ? 0 : i_ + 1;
            else
                i_ = raw_ >= 0 && raw_ < width_ ? raw_ : -1;
        }

    private:
        const PathPattern& p_;
        const std::uint8_t* row_ = nullptr;
        std::int64_t width_ = 0, raw_ = 0, i_ = -1;
    };
    ShiftedRow shiftedRow(std::uint32_t x0, std::uint32_t y) const { return ShiftedRow(p_, integral_, x0, y); }
    bool integral() const { return integral_; }

    // Straight colour on 0..255 and alpha on 0..1 at the device point.
    std::array<double, 4> sample(double x, double y) const {
        const DecodedImage& image = *p_.image;
        const double u = p_.inverse.a * x + p_.inverse.c * y + p_.inverse.e;
        const double v = p_.inverse.b * x + p_.inverse.d * y + p_.inverse.f;
        const auto w = std::int64_t(image.width), h = std::int64_t(image.height);
        if (p_.filter == PathSampleFilter::Nearest) {
            const std::int64_t i = texelIndex(std::int64_t(std::floor(u)), w, p_.repeatX);
            const std::int64_t j = texelIndex(std::int64_t(std::floor(v)), h, p_.repeatY);
            if (i < 0 || j < 0)
                return {0.0, 0.0, 0.0, 0.0};
            const std::uint8_t* t = reinterpret_cast<const std::uint8_t*>(image.pixels.data()) +
                                    (std::size_t(j) * image.width + std::size_t(i)) * 4;
            return {double(t[0]), double(t[1]), double(t[2]), t[3] / 255.0};
        }
        // Bilinear between the four nearest texel centres, weighted in premultiplied form.
        const double fu = u - 0.5, fv = v - 0.5;
        const double u0 = std::floor(fu), v0 = std::floor(fv);
        const double du = fu - u0, dv = fv - v0;
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 4; ++k) {
            const double weight = (k & 1 ? du : 1.0 - du) * (k & 2 ? dv : 1.0 - dv);
            if (weight == 0.0)
                continue;
            const std::int64_t i = texelIndex(std::int64_t(u0) + (k & 1), w, p_.repeatX);
            const std::int64_t j = texelIndex(std::int64_t(v0) + ((k >> 1) & 1), h, p_.repeatY);
            if (i < 0 || j < 0)
                continue;
            const std::uint8_t* t = reinterpret_cast<const std::uint8_t*>(image.pixels.data()) +
                                    (std::size_t(j) * image.width + std::size_t(i)) * 4;
            const double a = t[3] / 255.0 * weight;
            sum[0] += t[0] * a;
            sum[1] += t[1] * a;
            sum[2] += t[2] * a;
            sum[3] += a;
        }
        if (!(sum[3] > 0.0))
            return {0.0, 0.0, 0.0, 0.0};
        return {sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3], std::min(sum[3], 1.0)};
    }

private:
    const PathPattern& p_;
    bool integral_ = false;
};

bool patternUsable(const PathPattern& pattern) {
    return pattern.image != nullptr && pattern.image->width != 0 && pattern.image->height != 0 &&
           pattern.image->format != image_loader::DecodedPixelFormat::Rgba32Float &&
           pattern.image->pixels.size() == std::size_t(pattern.image->width) * pattern.image->height * 4 &&
           pattern.opacity > 0.0;
}

} // namespace

namespace {

// Paints rows [a, b) of columns [x0, x1) where `coverageAt` is positive.
template <class Coverage>
bool paintPatternRows(DecodedImage& raster, const PathPattern& pattern, PathCompositeOp op,
                      std::span<const std::uint8_t> clip, std::uint32_t a, std::uint32_t b, std::uint32_t x0,
                      std::uint32_t x1, Coverage coverageAt) {
    const PatternSampler sampler(pattern);
    const double opacity = std::min(pattern.opacity, 1.0);
    const bool fast = sampler.integral() && op == PathCompositeOp::SourceOver && opacity == 1.0;
    bool any = false;
    for (std::uint32_t y = a; y < b; ++y) {
        throwIfPathRasterAbandoned();
        PatternSampler::ShiftedRow shifted = sampler.shiftedRow(x0, y);
        for (std::uint32_t x = x0; x < x1; ++x, shifted.next()) {
            double coverage = coverageAt(x, y);
            if (!clip.empty())
                coverage *= clip[std::size_t(y) * raster.width + x] / 255.0;
            if (coverage <= 0.0)
                continue;
            // Fully covered pixels under an opaque texel of a whole-pixel shift take the texel.
            if (fast && coverage >= 1.0) {
                const std::uint8_t* t = shifted.texel();
                if (t == nullptr)
                    continue;
                if (t[3] == 255) {
                    std::byte* p = pixelAt(raster, x, y);
                    if (std::memcmp(p, t, 4) != 0) {
                        std::memcpy(p, t, 4);
                        any = true;
                    }
                    continue;
                }
            }
            std::array<double, 4> colour = sampler.sample(x + 0.5, y + 0.5);
            colour[3] *= opacity;
            if (colour[3] <= 0.0)
                continue;
            any |= blendPaint(pixelAt(raster, x, y), colour, coverage, op);
        }
    }
    return any;
}

} // namespace

bool fillPathPattern(DecodedImage& raster, std::span<const PathPolyline> polylines, PathFillRule rule,
                     const PathPattern& pattern, PathCompositeOp op, std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    if (!patternUsable(pattern))
        return false;
    const EdgeSet edges = collectEdges(polylines);
    const RowBounds bounds = rowBounds(edges, raster.width, raster.height);
    if (!bounds.valid || bounds.minY >= bounds.maxY || bounds.minX >= bounds.maxX)
        return false;
    const std::vector<std::uint8_t> mask = rasterizePathCoverage(raster.width, raster.height, polylines, rule);
    const bool changed =
        runPathRasterRows(bounds.minY, bounds.maxY, bounds.maxX - bounds.minX, [&](std::uint32_t a, std::uint32_t b) {
            return paintPatternRows(raster, pattern, op, clip, a, b, bounds.minX, bounds.maxX,
                                    [&](std::uint32_t x, std::uint32_t y) {
                                        return mask[std::size_t(y) * raster.width + x] / 255.0;
                                    });
        });
    if (changed)
        ++raster.revision;
    return changed;
}

bool blitPathAlphaMaskPattern(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                              std::uint32_t height, std::int64_t x, std::int64_t y, const PathPattern& pattern,
                              PathCompositeOp op, std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    if (mask.size() != std::size_t(width) * height)
        throw std::invalid_argument("Alpha mask does not match its extent");
    if (!patternUsable(pattern))
        return false;
    const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(x + width, raster.width);
    const std::int64_t bottom = std::min<std::int64_t>(y + height, raster.height);
    if (left >= right || top >= bottom)
        return false;
    const bool changed = paintPatternRows(
        raster, pattern, op, clip, std::uint32_t(top), std::uint32_t(bottom), std::uint32_t(left),
        std::uint32_t(right), [&](std::uint32_t px, std::uint32_t py) {
            return mask[std::size_t(std::int64_t(py) - y) * width + std::size_t(std::int64_t(px) - x)] / 255.0;
        });
    if (changed)
        ++raster.revision;
    return changed;
}

} // namespace tovarin::dom_core::detail
