// Per-pixel composition into straight RGBA8; the formulas and rounding here decide every byte the
// rasteriser writes.

#include "RasterInternal.h"

namespace tovarin::dom_core::detail {
namespace {

std::uint8_t byteOf(const std::byte* p, int i) {
    return static_cast<std::uint8_t>(p[i]);
}
void setByte(std::byte* p, int i, std::uint8_t v) {
    p[i] = static_cast<std::byte>(v);
}

bool destinationOut(std::byte* pixel, double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == 0.0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const long long n = std::llround(double(byteOf(pixel, 3)) * (1.0 - a));
    if (n <= 0) {
        std::memset(pixel, 0, 4);
    } else {
        setByte(pixel, 3, static_cast<std::uint8_t>(std::min<long long>(n, 255)));
    }
    return loadPixel(pixel) != before;
}

double separable(PathCompositeOp op, double cb, double cs) {
    switch (op) {
    case PathCompositeOp::Multiply:
        return cb * cs;
    case PathCompositeOp::Screen:
        return cb + cs - cb * cs;
    case PathCompositeOp::Overlay:
        return separable(PathCompositeOp::HardLight, cs, cb);
    case PathCompositeOp::Darken:
        return std::min(cb, cs);
    case PathCompositeOp::Lighten:
        return std::max(cb, cs);
    case PathCompositeOp::ColorDodge:
        if (cb <= 0.0)
            return 0.0;
        if (cs >= 1.0)
            return 1.0;
        return std::min(1.0, cb / (1.0 - cs));
    case PathCompositeOp::ColorBurn:
        if (cb >= 1.0)
            return 1.0;
        if (cs <= 0.0)
            return 0.0;
        return 1.0 - std::min(1.0, (1.0 - cb) / cs);
    case PathCompositeOp::HardLight:
        return cs <= 0.5 ? cb * 2.0 * cs : separable(PathCompositeOp::Screen, cb, 2.0 * cs - 1.0);
    case PathCompositeOp::SoftLight: {
        if (cs <= 0.5)
            return cb - (1.0 - 2.0 * cs) * cb * (1.0 - cb);
        const double d = cb <= 0.25 ? ((16.0 * cb - 12.0) * cb + 4.0) * cb : std::sqrt(cb);
        return cb + (2.0 * cs - 1.0) * (d - cb);
    }
    case PathCompositeOp::Difference:
        return std::abs(cb - cs);
    case PathCompositeOp::Exclusion:
        return cb + cs - 2.0 * cb * cs;
    default:
        return cs;
    }
}

using Rgb = std::array<double, 3>;
double lum(const Rgb& c) {
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
}
Rgb clipColor(Rgb c) {
    const double l = lum(c);
    const double n = std::min({c[0], c[1], c[2]});
    const double x = std::max({c[0], c[1], c[2]});
    for (double& v : c) {
        if (n < 0.0 && l - n > 0.0)
            v = l + (v - l) * l / (l - n);
        if (x > 1.0 && x - l > 0.0)
            v = l + (v - l) * (1.0 - l) / (x - l);
    }
    return c;
}
Rgb setLum(Rgb c, double l) {
    const double d = l - lum(c);
    for (double& v : c)
        v += d;
    return clipColor(c);
}
double sat(const Rgb& c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}
Rgb setSat(Rgb c, double s) {
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return c[a] < c[b]; });
    const double low = c[order[0]], high = c[order[2]];
    Rgb out{0.0, 0.0, 0.0};
    if (high > low) {
        out[order[1]] = (c[order[1]] - low) * s / (high - low);
        out[order[2]] = s;
    }
    return out;
}
Rgb nonSeparable(PathCompositeOp op, const Rgb& cb, const Rgb& cs) {
    switch (op) {
    case PathCompositeOp::Hue:
        return setLum(setSat(cs, sat(cb)), lum(cb));
    case PathCompositeOp::Saturation:
        return setLum(setSat(cb, sat(cs)), lum(cb));
    case PathCompositeOp::Color:
        return setLum(cs, lum(cb));
    default:
        return setLum(cb, lum(cs));
    }
}

} // namespace

std::array<double, 4> compositePremultiplied(PathCompositeOp op, const std::array<double, 4>& s,
                                             const std::array<double, 4>& d) {
    const double as = s[3], ab = d[3];
    auto porterDuff = [&](double fa, double fb) {
        return std::array<double, 4>{fa * s[0] + fb * d[0], fa * s[1] + fb * d[1], fa * s[2] + fb * d[2],
                                     fa * as + fb * ab};
    };
    switch (op) {
    case PathCompositeOp::SourceOver:
        return porterDuff(1.0, 1.0 - as);
    case PathCompositeOp::DestinationOver:
        return porterDuff(1.0 - ab, 1.0);
    case PathCompositeOp::SourceIn:
        return porterDuff(ab, 0.0);
    case PathCompositeOp::DestinationIn:
        return porterDuff(0.0, as);
    case PathCompositeOp::SourceOut:
        return porterDuff(1.0 - ab, 0.0);
    case PathCompositeOp::DestinationOut:
        return porterDuff(0.0, 1.0 - as);
    case PathCompositeOp::SourceAtop:
        return porterDuff(ab, 1.0 - as);
    case PathCompositeOp::DestinationAtop:
        return porterDuff(1.0 - ab, as);
    case PathCompositeOp::Copy:
        return porterDuff(1.0, 0.0);
    case PathCompositeOp::Xor:
        return porterDuff(1.0 - ab, 1.0 - as);
    case PathCompositeOp::Lighter:
        return {std::min(1.0, s[0] + d[0]), std::min(1.0, s[1] + d[1]), std::min(1.0, s[2] + d[2]),
                std::min(1.0, as + ab)};
    default:
        break;
    }
    // The blend modes: the blended colour where both are present, each alone elsewhere.
    const Rgb cs = as > 0.0 ? Rgb{s[0] / as, s[1] / as, s[2] / as} : Rgb{0.0, 0.0, 0.0};
    const Rgb cb = ab > 0.0 ? Rgb{d[0] / ab, d[1] / ab, d[2] / ab} : Rgb{0.0, 0.0, 0.0};
    Rgb mixed;
    if (op >= PathCompositeOp::Hue) {
        mixed = nonSeparable(op, cb, cs);
    } else {
        for (int i = 0; i < 3; ++i)
            mixed[i] = separable(op, cb[i], cs[i]);
    }
    std::array<double, 4> out;
    for (int i = 0; i < 3; ++i)
        out[i] = s[i] * (1.0 - ab) + d[i] * (1.0 - as) + as * ab * mixed[i];
    out[3] = as + ab * (1.0 - as);
    return out;
}

namespace {

// Premultiplied 8-bit values, as browsers keep canvas pixels: low alphas lose colour precision the
// same way theirs do.
double premultipliedByte(std::uint8_t channel, std::uint8_t alpha) {
    return roundByte(channel * double(alpha) / 255.0) / 255.0;
}
std::array<double, 4> premultipliedPixel(const std::byte* p) {
    const std::uint8_t a = byteOf(p, 3);
    return {premultipliedByte(byteOf(p, 0), a), premultipliedByte(byteOf(p, 1), a), premultipliedByte(byteOf(p, 2), a),
            a / 255.0};
}

// Stores a premultiplied colour as straight bytes; fully transparent pixels keep no colour.
bool storePremultiplied(std::byte* p, const std::array<double, 4>& c) {
    const std::uint32_t before = loadPixel(p);
    const std::uint8_t alpha = roundByte(255.0 * std::clamp(c[3], 0.0, 1.0));
    std::uint32_t after = 0;
    if (alpha != 0) {
        after = std::uint32_t(alpha) << 24;
        for (int i = 0; i < 3; ++i) {
            const double premultiplied = std::min<double>(roundByte(255.0 * c[i]), alpha);
            after |= std::uint32_t(roundByte(premultiplied * 255.0 / alpha)) << (8 * i);
        }
    }
    if (after == before)
        return false;
    std::memcpy(p, &after, 4);
    return true;
}

// Any operation at one pixel: the destination moves towards the composited result by the coverage.
bool blendGeneral(std::byte* pixel, const std::array<double, 4>& color, double coverage, PathCompositeOp op) {
    const double alpha = std::clamp(color[3], 0.0, 1.0);
    const double cov = std::clamp(coverage, 0.0, 1.0);
    if (cov == 0.0)
        return false;
    const std::array<double, 4> s{color[0] / 255.0 * alpha, color[1] / 255.0 * alpha, color[2] / 255.0 * alpha,
                                  alpha};
    const std::array<double, 4> d = premultipliedPixel(pixel);
    const std::array<double, 4> r = compositePremultiplied(op, s, d);
    std::array<double, 4> out;
    for (int i = 0; i < 4; ++i)
        out[i] = d[i] + cov * (r[i] - d[i]);
    return storePremultiplied(pixel, out);
}

} // namespace

namespace {

// One layer pixel onto the raster.
bool compositeLayerPixel(std::byte* d, const std::byte* s, PathCompositeOp op, double within) {
    const std::array<double, 4> dp = premultipliedPixel(d);
    const std::array<double, 4> r = compositePremultiplied(op, premultipliedPixel(s), dp);
    std::array<double, 4> out = r;
    if (within < 1.0) {
        for (int k = 0; k < 4; ++k)
            out[k] = dp[k] + within * (r[k] - dp[k]);
    }
    return storePremultiplied(d, out);
}

// compositePathLayer for a bounded operation that also leaves the layer transparent: pairs of
// transparent pixels are passed over a word at a time.
bool compositeAndClearLayer(DecodedImage& raster, DecodedImage& layer, PathCompositeOp op,
                            std::span<const std::uint8_t> clip) {
    auto* source = reinterpret_cast<std::byte*>(layer.pixels.data());
    auto* target = reinterpret_cast<std::byte*>(raster.pixels.data());
    const std::size_t count = std::size_t(raster.width) * raster.height;
    bool changed = false;
    std::size_t i = 0;
    while (i < count) {
        if (i + 1 < count) {
            std::uint64_t pair;
            std::memcpy(&pair, source + i * 4, 8);
            if (pair == 0) {
                i += 2;
                continue;
            }
        }
        std::byte* s = source + i * 4;
        if (loadPixel(s) != 0) {
            const double within = clip.empty() ? 1.0 : clip[i] / 255.0;
            if (byteOf(s, 3) != 0 && within != 0.0)
                changed |= compositeLayerPixel(target + i * 4, s, op, within);
            std::memset(s, 0, 4);
        }
        ++i;
    }
    if (changed)
        ++raster.revision;
    return changed;
}

} // namespace

bool compositePathLayer(DecodedImage& raster, const DecodedImage& layer, PathCompositeOp op,
                        std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireRasterExtent(layer);
    requireClipExtent(raster, clip);
    if (layer.width != raster.width || layer.height != raster.height)
        throw std::invalid_argument("Composite layer extent does not match the raster");
    const bool unbounded = pathCompositeUnbounded(op);
    const auto* source = reinterpret_cast<const std::byte*>(layer.pixels.data());
    auto* target = reinterpret_cast<std::byte*>(raster.pixels.data());
    const std::size_t count = std::size_t(raster.width) * raster.height;
    bool changed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::byte* s = source + i * 4;
        if (!unbounded && byteOf(s, 3) == 0)
            continue;
        const double within = clip.empty() ? 1.0 : clip[i] / 255.0;
        if (within == 0.0)
            continue;
        changed |= compositeLayerPixel(target + i * 4, s, op, within);
    }
    if (changed)
        ++raster.revision;
    return changed;
}

namespace {

// Each thread keeps one transparent layer for canvases of up to 4M pixels, cleared after every
// use, so a run of blended draws neither allocates nor faults in fresh pages for each.
constexpr std::size_t ScratchLayerMaximumBytes = std::size_t(4) << 24;
struct ScratchLayer {
    DecodedImage image;
    bool busy = false;
};
thread_local ScratchLayer scratchLayer;

} // namespace

bool drawPathComposited(DecodedImage& raster, PathCompositeOp op, std::span<const std::uint8_t> clip,
                        const PathLayerDraw& draw) {
    const std::vector<PathFilterStep>* filter = activePathFilter();
    if (pathCompositeDirect(op) && filter == nullptr)
        return draw(raster, op, clip);
    requireRasterExtent(raster);
    ScratchLayer& scratch = scratchLayer;
    const bool reuse = !scratch.busy && raster.pixels.size() <= ScratchLayerMaximumBytes;
    DecodedImage own;
    DecodedImage& layer = reuse ? scratch.image : own;
    if (!reuse || layer.width != raster.width || layer.height != raster.height ||
        layer.pixels.size() != raster.pixels.size()) {
        layer.width = raster.width;
        layer.height = raster.height;
        layer.pixels.assign(raster.pixels.size(), std::byte{0});
    }
    // Whatever happens, the kept layer goes back transparent: a bounded composite clears what it
    // reads, every other way out clears it all.
    struct Release {
        ScratchLayer& scratch;
        bool reuse;
        bool cleared = false;
        ~Release() {
            if (reuse) {
                if (!cleared)
                    std::fill(scratch.image.pixels.begin(), scratch.image.pixels.end(), std::byte{0});
                scratch.busy = false;
            }
        }
    } release{scratch, reuse};
    if (reuse)
        scratch.busy = true;
    if (!draw(layer, PathCompositeOp::SourceOver, {}) && !pathCompositeUnbounded(op))
        return false;
    if (filter != nullptr)
        applyPathFilter(layer, *filter);
    if (reuse && !pathCompositeUnbounded(op)) {
        requireClipExtent(raster, clip);
        const bool changed = compositeAndClearLayer(raster, layer, op, clip);
        release.cleared = true;
        return changed;
    }
    return compositePathLayer(raster, layer, op, clip);
}

void blendSourceOver(std::byte* pixel, double r, double g, double b, double a) {
    sourceOver(pixel, r, g, b, a);
}

bool blendLighter(std::byte* pixel, double r, double g, double b, double a) {
    return lighter(pixel, r, g, b, a);
}

bool blendDestinationOver(std::byte* pixel, double r, double g, double b, double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == 0.0)
        return false;
    const double t = byteOf(pixel, 3) / 255.0;
    const double w = (1.0 - t) * a;
    if (w <= 0.0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const double o = t + w;
    const double s[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        setByte(pixel, i, roundByte((s[i] * w + byteOf(pixel, i) * t) / o));
    setByte(pixel, 3, roundByte(255.0 * o));
    return loadPixel(pixel) != before;
}

bool blendPaint(std::byte* pixel, const std::array<double, 4>& color, double coverage, PathCompositeOp op) {
    const double a = color[3] * coverage;
    switch (op) {
    case PathCompositeOp::SourceOver:
        return sourceOver(pixel, color[0], color[1], color[2], a);
    case PathCompositeOp::DestinationOut:
        return destinationOut(pixel, a);
    case PathCompositeOp::Lighter:
        return blendLighter(pixel, color[0], color[1], color[2], a);
    case PathCompositeOp::DestinationOver:
        return blendDestinationOver(pixel, color[0], color[1], color[2], a);
    default:
        return static_cast<int>(op) < PathCompositeOpCount && blendGeneral(pixel, color, coverage, op);
    }
}

bool blendImageSample(std::byte* pixel, const std::array<std::byte, 4>& sample, unsigned w) {
    return sourceOverImageSample(pixel, sample, w);
}

} // namespace tovarin::dom_core::detail
