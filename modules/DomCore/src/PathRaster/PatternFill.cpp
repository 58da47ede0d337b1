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
        // As n calls of next().
        void advance(std::uint32_t n) {
            if (row_ == nullptr)
                return;
            raw_ += n;
            if (p_.repeatX)
                i_ = (i_ + std::int64_t(n % std::uint64_t(width_))) % width_;
            else
                i_ = raw_ >= 0 && raw_ < width_ ? raw_ : -1;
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

// One row's texels of a whole-pixel shift repeating across, from column x0 on, when every texel of
// the image row under it is opaque; null otherwise. Fully covered runs copy from it as a block. Rows
// of a short image are kept per image row, so a tall fill builds each of them once.
class OpaqueTexelRows {
public:
    const std::uint32_t* row(const PathPattern& p, std::uint32_t x0, std::uint32_t x1, std::uint32_t y) {
        const DecodedImage& image = *p.image;
        if (!p.repeatX)
            return nullptr;
        const std::int64_t j = texelIndex(std::int64_t(y) + std::int64_t(p.inverse.f), image.height, p.repeatY);
        if (j < 0)
            return nullptr;
        const std::size_t length = x1 - x0;
        const bool kept = std::size_t(image.height) * length <= KeptTexels;
        if (!kept) {
            single_.resize(length);
            return build(p, std::size_t(j), x0, single_.data(), length) ? single_.data() : nullptr;
        }
        if (image_ != &image || x0_ != x0 || x1_ != x1) {
            image_ = &image;
            x0_ = x0;
            x1_ = x1;
            state_.assign(image.height, Unbuilt);
            kept_.resize(std::size_t(image.height) * length);
        }
        std::uint32_t* out = kept_.data() + std::size_t(j) * length;
        if (state_[std::size_t(j)] == Unbuilt)
            state_[std::size_t(j)] = build(p, std::size_t(j), x0, out, length) ? Opaque : Translucent;
        return state_[std::size_t(j)] == Opaque ? out : nullptr;
    }

private:
    static constexpr std::size_t KeptTexels = std::size_t(1) << 18;
    enum : std::uint8_t { Unbuilt, Opaque, Translucent };

    // Fills `out` with image row j's texels from column x0 on; false when the row is not opaque.
    static bool build(const PathPattern& p, std::size_t j, std::uint32_t x0, std::uint32_t* out, std::size_t length) {
        const DecodedImage& image = *p.image;
        const auto* row = reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + j * image.width * 4;
        for (std::uint32_t i = 0; i < image.width; ++i)
            if (row[std::size_t(i) * 4 + 3] != 255)
                return false;
        const auto width = std::int64_t(image.width);
        const std::int64_t i = texelIndex(std::int64_t(x0) + std::int64_t(p.inverse.e), width, true);
        // The first period from texel i, then the row so far doubled until it is long enough.
        std::size_t at = std::min<std::size_t>(std::size_t(width - i), length);
        std::memcpy(out, row + std::size_t(i) * 4, at * 4);
        if (at < length) {
            const std::size_t head = std::min<std::size_t>(std::size_t(i), length - at);
            std::memcpy(out + at, row, head * 4);
            at += head;
        }
        const std::size_t period = std::size_t(width);
        while (at < length) {
            const std::size_t n = std::min(at / period * period, length - at);
            std::memcpy(out + at, out, n * 4);
            at += n;
        }
        return true;
    }

    const DecodedImage* image_ = nullptr;
    std::uint32_t x0_ = 0, x1_ = 0;
    std::vector<std::uint8_t> state_;
    std::vector<std::uint32_t> kept_;
    std::vector<std::uint32_t> single_;
};

// A row's coverage as mask bytes from x0 on.
struct ByteCoverage {
    const std::uint8_t* mask;
    std::uint32_t x0;
    bool full(std::uint32_t x) const { return mask[x - x0] == 255; }
    std::uint8_t byte(std::uint32_t x) const { return mask[x - x0]; }
    // The end of the run of full coverage from x, before x1.
    std::uint32_t fullEnd(std::uint32_t x, std::uint32_t x1) const {
        std::uint32_t end = x + 1;
        std::uint64_t word = 0;
        while (end + 8 <= x1 && (std::memcpy(&word, mask + (end - x0), 8), word == ~std::uint64_t{0}))
            end += 8;
        while (end < x1 && mask[end - x0] == 255)
            ++end;
        return end;
    }
};

// A row of scanned coverage by absolute column: each pixel takes the byte a coverage mask would
// hold for it. Coverage of 1 or more is that byte's 255; a run of it is found without converting.
struct ScannedCoverage {
    const double* coverage;
    bool full(std::uint32_t x) const { return coverage[x] >= 1.0; }
    std::uint8_t byte(std::uint32_t x) const {
        const double c = coverage[x];
        return c > 1.0 ? 255 : roundByte(255.0 * std::max(c, 0.0));
    }
    std::uint32_t fullEnd(std::uint32_t x, std::uint32_t x1) const {
        std::uint32_t end = x + 1;
        while (end + 4 <= x1 && coverage[end] >= 1.0 && coverage[end + 1] >= 1.0 && coverage[end + 2] >= 1.0 &&
               coverage[end + 3] >= 1.0)
            end += 4;
        while (end < x1 && coverage[end] >= 1.0)
            ++end;
        return end;
    }
};

// Every column of the row wholly covered: the inside of a pixel-aligned rectangle.
struct FullCoverage {
    bool full(std::uint32_t) const { return true; }
    std::uint8_t byte(std::uint32_t) const { return 255; }
    std::uint32_t fullEnd(std::uint32_t, std::uint32_t x1) const { return x1; }
};

// The device pixels of a single axis-aligned rectangle with whole-pixel corners, clipped to the
// raster; such a shape covers them wholly and nothing else, so it needs no scanning.
std::optional<RowBounds> alignedRect(PathContours polylines, std::uint32_t width,
                                     std::uint32_t height) {
    if (polylines.size() != 1)
        return std::nullopt;
    std::vector<PathPoint> p(polylines[0].begin(), polylines[0].end());
    if (p.size() == 5 && p[4] == p[0])
        p.pop_back();
    if (p.size() != 4)
        return std::nullopt;
    for (const PathPoint& q : p)
        if (!(std::abs(q.x) < 1e9 && std::abs(q.y) < 1e9) || q.x != std::floor(q.x) || q.y != std::floor(q.y))
            return std::nullopt;
    const bool across = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
    const bool down = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
    if (!across && !down)
        return std::nullopt;
    const auto clampTo = [](double v, std::uint32_t limit) {
        return std::uint32_t(std::clamp(v, 0.0, double(limit)));
    };
    RowBounds out;
    out.minX = clampTo(std::min(p[0].x, p[2].x), width);
    out.maxX = clampTo(std::max(p[0].x, p[2].x), width);
    out.minY = clampTo(std::min(p[0].y, p[2].y), height);
    out.maxY = clampTo(std::max(p[0].y, p[2].y), height);
    out.valid = true;
    return out;
}

// Paints row y over columns [x0, x1) under `cover`'s coverage.
template <class Cover>
bool paintPatternRow(DecodedImage& raster, const PathPattern& pattern, const PatternSampler& sampler,
                     PathCompositeOp op, std::span<const std::uint8_t> clip, std::uint32_t y, std::uint32_t x0,
                     std::uint32_t x1, const Cover& cover, OpaqueTexelRows& opaqueRows) {
    throwIfPathRasterAbandoned();
    const double opacity = std::min(pattern.opacity, 1.0);
    const bool fast = sampler.integral() && op == PathCompositeOp::SourceOver && opacity == 1.0;
    bool any = false;
    // Fully covered runs under an opaque image row take its texels as they stand.
    const std::uint32_t* opaqueRow = fast && clip.empty() ? opaqueRows.row(pattern, x0, x1, y) : nullptr;
    const bool blocks = opaqueRow != nullptr;
    PatternSampler::ShiftedRow shifted = sampler.shiftedRow(x0, y);
    for (std::uint32_t x = x0; x < x1; ++x, shifted.next()) {
        if (blocks && cover.full(x)) {
            const std::uint32_t end = cover.fullEnd(x, x1);
            std::byte* p = pixelAt(raster, x, y);
            const std::uint32_t* from = opaqueRow + (x - x0);
            const std::size_t bytes = std::size_t(end - x) * 4;
            if (std::memcmp(p, from, bytes) != 0) {
                std::memcpy(p, from, bytes);
                any = true;
            }
            shifted.advance(end - 1 - x);
            x = end - 1;
            continue;
        }
        double coverage = cover.byte(x) / 255.0;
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
    return any;
}

} // namespace

bool fillPathPattern(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                     const PathPattern& pattern, PathCompositeOp op, std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    if (!patternUsable(pattern))
        return false;
    const PatternSampler sampler(pattern);
    if (const std::optional<RowBounds> box = alignedRect(polylines, raster.width, raster.height)) {
        if (box->minX >= box->maxX || box->minY >= box->maxY)
            return false;
        const bool changed =
            runPathRasterRows(box->minY, box->maxY, box->maxX - box->minX, [&](std::uint32_t a, std::uint32_t b) {
                OpaqueTexelRows opaqueRows;
                bool any = false;
                for (std::uint32_t y = a; y < b; ++y)
                    any |= paintPatternRow(raster, pattern, sampler, op, clip, y, box->minX, box->maxX,
                                           FullCoverage{}, opaqueRows);
                return any;
            });
        if (changed)
            ++raster.revision;
        return changed;
    }
    const EdgeSet edges = collectEdges(polylines);
    const RowBounds bounds = rowBounds(edges, raster.width, raster.height);
    if (!bounds.valid || bounds.minY >= bounds.maxY || bounds.minX >= bounds.maxX)
        return false;
    // Each band scans its rows' coverage and paints them at once, each pixel under the byte a
    // coverage mask of the whole raster would hold for it.
    const std::uint32_t columns = bounds.maxX - bounds.minX;
    const bool changed = runPathRasterRows(bounds.minY, bounds.maxY, columns, [&](std::uint32_t a, std::uint32_t b) {
        ScanScratch& scratch = scanScratch();
        scratch.coverage.assign(columns, 0.0);
        RowScanner scanner(edges, rule, raster.width, bounds.minX, scratch);
        OpaqueTexelRows opaqueRows;
        bool any = false;
        for (std::uint32_t y = a; y < b; ++y) {
            scanner.accumulate(y, scratch.coverage);
            // Columns outside the scanner's dirty range hold no coverage and are left alone.
            const std::uint32_t s = std::max(scanner.dirtyBegin(), bounds.minX);
            const std::uint32_t e = std::min(scanner.dirtyEnd(), bounds.maxX);
            if (s >= e)
                continue;
            const ScannedCoverage cover{scratch.coverage.data() - bounds.minX};
            any |= paintPatternRow(raster, pattern, sampler, op, clip, y, s, e, cover, opaqueRows);
        }
        return any;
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
    const PatternSampler sampler(pattern);
    OpaqueTexelRows opaqueRows;
    bool changed = false;
    for (std::int64_t py = top; py < bottom; ++py)
        changed |= paintPatternRow(raster, pattern, sampler, op, clip, std::uint32_t(py), std::uint32_t(left),
                                   std::uint32_t(right),
                                   ByteCoverage{mask.data() + std::size_t(py - y) * width + std::size_t(left - x),
                                                std::uint32_t(left)},
                                   opaqueRows);
    if (changed)
        ++raster.revision;
    return changed;
}

} // namespace tovarin::dom_core::detail
