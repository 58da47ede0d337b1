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

bool sourceOver(std::byte* pixel, double r, double g, double b, double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == 0.0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const double t = double(before >> 24) / 255.0 * (1.0 - a);
    const double o = a + t;
    const double s[3] = {r, g, b};
    std::uint32_t after = std::uint32_t(roundByte(255.0 * o)) << 24;
    for (int i = 0; i < 3; ++i)
        after |= std::uint32_t(roundByte((s[i] * a + double((before >> (8 * i)) & 0xff) * t) / o)) << (8 * i);
    if (after == before)
        return false;
    std::memcpy(pixel, &after, 4);
    return true;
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

} // namespace

void blendSourceOver(std::byte* pixel, double r, double g, double b, double a) {
    sourceOver(pixel, r, g, b, a);
}

bool blendLighter(std::byte* pixel, double r, double g, double b, double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == 0.0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const double t = byteOf(pixel, 3) / 255.0;
    const double o = std::min(1.0, t + a);
    const double s[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        setByte(pixel, i, roundByte(std::min(255.0, byteOf(pixel, i) * t + s[i] * a) / o));
    setByte(pixel, 3, roundByte(255.0 * o));
    return loadPixel(pixel) != before;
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
    }
    return false;
}

bool blendImageSample(std::byte* pixel, const std::array<std::byte, 4>& sample, unsigned w) {
    if (w == 0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const std::uint32_t dA = byteOf(pixel, 3);
    if (w >= 65536 || dA == 0) {
        for (int i = 0; i < 3; ++i)
            pixel[i] = sample[i];
        setByte(pixel, 3, static_cast<std::uint8_t>((std::min(w, 65536u) * 255u + 32768u) >> 16));
    } else if (dA == 255) {
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t s = std::uint8_t(sample[i]), d = byteOf(pixel, i);
            setByte(pixel, i, static_cast<std::uint8_t>((w * s + (65536 - w) * d + 32768) >> 16));
        }
    } else {
        const std::uint64_t D = std::uint64_t(65536 - w) * dA;
        const std::uint64_t F = std::uint64_t(w) * 255 + D;
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t s = std::uint8_t(sample[i]), d = byteOf(pixel, i);
            setByte(pixel, i, static_cast<std::uint8_t>((w * s * 255 + d * D + F / 2) / F));
        }
        setByte(pixel, 3, static_cast<std::uint8_t>((F + 32768) >> 16));
    }
    return loadPixel(pixel) != before;
}

} // namespace tovarin::dom_core::detail
