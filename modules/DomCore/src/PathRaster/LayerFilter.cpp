// CSS filter functions over a drawing layer: Gaussian blurs and drop shadows in premultiplied
// form, the colour functions on straight colour, in the order the list gives them.

#include "RasterInternal.h"

#include <numbers>

namespace tovarin::dom_core::detail {
namespace {

// Borrowed, not owned: the scope below stores the caller's pointer, so the step list must outlive
// the scope. Being thread_local, a filter set on one thread is not seen by drawing on another.
thread_local const std::vector<PathFilterStep>* activeFilter = nullptr;

using Plane = std::vector<float>; // premultiplied RGBA, 4 floats a pixel

// Upper limit for the standard deviation of a Blur step. It also bounds the work: at 531 the box
// in blurPlane is 998 pixels wide and each line is padded by 2997 pixels at both ends.
constexpr double kWidestFilterBlur = 531.0;

// Premultiplying makes the blurs weight colour by coverage, so the hidden colour of a transparent
// pixel cannot bleed into its neighbours. The loop reads four bytes at a time, so the byte count
// must be a multiple of 4.
Plane premultipliedPlane(const DecodedImage& layer) {
    Plane out(layer.pixels.size());
    for (std::size_t i = 0; i < layer.pixels.size(); i += 4) {
        const float a = std::to_integer<std::uint8_t>(layer.pixels[i + 3]) / 255.0f;
        out[i] = std::to_integer<std::uint8_t>(layer.pixels[i]) / 255.0f * a;
        out[i + 1] = std::to_integer<std::uint8_t>(layer.pixels[i + 1]) / 255.0f * a;
        out[i + 2] = std::to_integer<std::uint8_t>(layer.pixels[i + 2]) / 255.0f * a;
        out[i + 3] = a;
    }
    return out;
}

// Inverse of premultipliedPlane, and the only place where the result returns to 8 bits. The plane
// must have as many entries as the layer has bytes.
void storePlane(DecodedImage& layer, const Plane& plane) {
    for (std::size_t i = 0; i < plane.size(); i += 4) {
        const double a = std::clamp<double>(plane[i + 3], 0.0, 1.0);
        const std::uint8_t alpha = roundByte(a * 255.0);
        // Testing the rounded alpha also guards the division, since a zero a always gives alpha 0.
        // The clamp catches colour that float rounding has left slightly above its alpha.
        for (int k = 0; k < 3; ++k)
            layer.pixels[i + k] = static_cast<std::byte>(
                alpha == 0 ? 0 : roundByte(std::clamp<double>(plane[i + k] / a, 0.0, 1.0) * 255.0));
        layer.pixels[i + 3] = static_cast<std::byte>(alpha);
    }
}

// One pass of a box of `size` pixels over a line, its window from `offset` before each pixel,
// over the stretch [from, to) that holds every non-zero pixel; returns the stretch the output
// holds. The line is long enough for what the passes spread.
std::pair<std::size_t, std::size_t> boxPass(const std::vector<float>& line, std::vector<float>& out, std::size_t from,
                                            std::size_t to, int size, int offset) {
    // Output pixel i reads the window [i - offset, i - offset + size).
    const std::size_t outFrom = from - std::size_t(size - offset - 1);
    // The stretch grows by size - 1 in total: with size 5 and offset 2, [10, 20) becomes [8, 22).
    // The caller's padding must keep outFrom from wrapping below zero.
    const std::size_t outTo = to + std::size_t(offset);
    const float scale = 1.0f / float(size);
    // Kept in double because the same running sum is added to and subtracted from along the whole
    // line; in float the rounding error would build up visibly.
    double sum[4] = {0, 0, 0, 0};
    for (std::size_t i = outFrom; i < outTo; ++i) {
        // The window slides one pixel per step, so the cost does not depend on its size. At i ==
        // outFrom the entering pixel is exactly from, which is why the sum can start at zero.
        const std::size_t entering = i + std::size_t(size - offset - 1);
        // Pixels outside [from, to) may hold leftovers of an earlier pass or line and count as
        // zero. The test on leaving must use the same bounds, so that only what was added is taken
        // out again.
        if (entering >= from && entering < to) {
            for (int c = 0; c < 4; ++c)
                sum[c] += line[entering * 4 + std::size_t(c)];
        }
        for (int c = 0; c < 4; ++c)
            out[i * 4 + std::size_t(c)] = float(sum[c]) * scale;
        // Avoids unsigned wrap-around near the start of the line. The leaving pixel is subtracted
        // after the output is written, because it still belongs to the window of i.
        if (i >= std::size_t(offset)) {
            const std::size_t leaving = i - std::size_t(offset);
            if (leaving >= from && leaving < to) {
                for (int c = 0; c < 4; ++c)
                    sum[c] -= line[leaving * 4 + std::size_t(c)];
            }
        }
    }
    return {outFrom, outTo};
}

// The three box passes along rows or columns. Each line is blurred on its own, padded by what
// the passes spread, so what spreads past the layer's edge comes back as it would on an endless
// plane; only the layer's own pixels are kept.
void boxBlurLines(Plane& plane, std::uint32_t width, std::uint32_t height, bool rows, int d) {
    const std::uint32_t lines = rows ? height : width, length = rows ? width : height;
    const std::size_t stride = rows ? 4 : std::size_t(width) * 4;
    // More than the passes need: for even d they spread 3d/2 - 1 pixels to each side, so d = 4
    // spreads 5 while pad is 15.
    const std::size_t pad = 3 * std::size_t(d + 1);
    // Both buffers are reused for every line and must be equally long, as each pass swaps them.
    std::vector<float> a((length + 2 * pad) * 4), b(a.size());
    for (std::uint32_t line = 0; line < lines; ++line) {
        const std::size_t base = rows ? std::size_t(line) * width * 4 : std::size_t(line) * 4;
        // Each pass reads only the stretch the last one wrote, so nothing else needs clearing.
        for (std::uint32_t i = 0; i < length; ++i)
            std::copy_n(&plane[base + std::size_t(i) * stride], 4, &a[(pad + i) * 4]);
        std::pair<std::size_t, std::size_t> span{pad, pad + length};
        // After the swap a always holds the newest result and span says where it is valid, so
        // passes can be chained freely.
        const auto pass = [&](int size, int offset) {
            span = boxPass(a, b, span.first, span.second, size, offset);
            a.swap(b);
        };
        // An odd box is centred on its pixel, so three equal passes do not shift the image.
        if (d % 2 == 1) {
            for (int k = 0; k < 3; ++k)
                pass(d, d / 2);
        } else {
            // An even box cannot be centred. The first pass leans half a pixel one way, the second
            // the other way, and the odd d + 1 box is centred, so the shifts cancel. Changing one
            // offset alone would move the picture.
            pass(d, d / 2);
            pass(d, d / 2 - 1);
            pass(d + 1, d / 2);
        }
        for (std::uint32_t i = 0; i < length; ++i)
            std::copy_n(&a[(pad + i) * 4], 4, &plane[base + std::size_t(i) * stride]);
    }
}

// A Gaussian blur of standard deviation sigma as three box blurs, the approximation SVG's
// feGaussianBlur describes and browsers draw.
void blurPlane(Plane& plane, std::uint32_t width, std::uint32_t height, double sigma) {
    // Written as a negation so that NaN returns here as well as zero and negative values.
    if (!(sigma > 0.0))
        return;
    // Box size, about 1.88 times sigma, rounded: sigma 2 gives 4.26 and so d = 4, sigma 0.5 gives
    // 1.44 and so d = 1.
    const int d = int(std::floor(sigma * 3.0 * std::sqrt(2.0 * std::numbers::pi) / 4.0 + 0.5));
    // A box of 0 or 1 pixels would blur nothing, so sigmas below about 0.8 fall through to the
    // true Gaussian kernel, which is then at most 7 taps wide.
    if (d >= 2) {
        boxBlurLines(plane, width, height, true, d);
        boxBlurLines(plane, width, height, false, d);
        return;
    }
    const int radius = std::max(1, int(std::ceil(sigma * 3.0)));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    double sum = 0.0;
    for (int k = -radius; k <= radius; ++k) {
        const double w = std::exp(-(k * k) / (2.0 * sigma * sigma));
        kernel[std::size_t(k + radius)] = float(w);
        sum += w;
    }
    // Dividing by the sum makes the weights add up to 1, so an even area keeps its value although
    // the tails are cut off at the radius.
    for (float& w : kernel)
        w = float(w / sum);
    // The horizontal result needs its own buffer, since pixels further along the row still read
    // the unblurred plane.
    Plane scratch(plane.size(), 0.0f);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const std::int64_t sx = std::int64_t(x) + k;
                // Pixels beyond the edge count as transparent and their weight is not shared out,
                // so content touching the edge fades there, as in the box passes.
                if (sx < 0 || sx >= std::int64_t(width))
                    continue;
                const float w = kernel[std::size_t(k + radius)];
                const float* p = &plane[(std::size_t(y) * width + std::size_t(sx)) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * w;
            }
            float* o = &scratch[(std::size_t(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c)
                o[c] = acc[c];
        }
    }
    // The vertical pass reads only scratch, so it can write straight back into plane.
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const std::int64_t sy = std::int64_t(y) + k;
                if (sy < 0 || sy >= std::int64_t(height))
                    continue;
                const float w = kernel[std::size_t(k + radius)];
                const float* p = &scratch[(std::size_t(sy) * width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * w;
            }
            float* o = &plane[(std::size_t(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c)
                o[c] = acc[c];
        }
    }
}

// The 3 x 3 colour matrices of the colour functions (rows for red, green, blue).
using Matrix3 = std::array<double, 9>;
// Coefficients act on straight colour and can give results outside 0 to 1, which colourStep
// clamps. Except for sepia each row sums to 1, so greys stay as they are.
Matrix3 colourMatrix(PathFilterKind kind, double v) {
    switch (kind) {
    case PathFilterKind::Grayscale: {
        // Here a is the share of the original colour that remains: v = 0 gives the identity, v =
        // 0.25 gives a = 0.75, and anything above 1 acts as the full effect.
        const double a = 1.0 - std::min(v, 1.0);
        return {0.2126 + 0.7874 * a, 0.7152 - 0.7152 * a, 0.0722 - 0.0722 * a,
                0.2126 - 0.2126 * a, 0.7152 + 0.2848 * a, 0.0722 - 0.0722 * a,
                0.2126 - 0.2126 * a, 0.7152 - 0.7152 * a, 0.0722 + 0.9278 * a};
    }
    case PathFilterKind::Sepia: {
        const double a = 1.0 - std::min(v, 1.0);
        return {0.393 + 0.607 * a, 0.769 - 0.769 * a, 0.189 - 0.189 * a,
                0.349 - 0.349 * a, 0.686 + 0.314 * a, 0.168 - 0.168 * a,
                0.272 - 0.272 * a, 0.534 - 0.534 * a, 0.131 + 0.869 * a};
    }
    // Not capped at 1, as larger values oversaturate: v = 2 makes the first row 1.787, -0.715,
    // -0.072. v = 1 is the identity and v = 0 gives grey.
    case PathFilterKind::Saturate:
        return {0.213 + 0.787 * v, 0.715 - 0.715 * v, 0.072 - 0.072 * v,
                0.213 - 0.213 * v, 0.715 + 0.285 * v, 0.072 - 0.072 * v,
                0.213 - 0.213 * v, 0.715 - 0.715 * v, 0.072 + 0.928 * v};
    default: { // hue-rotate, v in degrees
        const double r = v * std::numbers::pi / 180.0;
        const double c = std::cos(r), s = std::sin(r);
        return {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928,
                0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283,
                0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072};
    }
    }
}

// Works on each pixel alone, so it needs no width or height. The matrix is built once, before the
// loop, and stays unused for the kinds that treat channels separately.
void colourStep(Plane& plane, const PathFilterStep& step) {
    const double v = step.values[0];
    const bool matrix = step.kind == PathFilterKind::Grayscale || step.kind == PathFilterKind::Sepia ||
                        step.kind == PathFilterKind::Saturate || step.kind == PathFilterKind::HueRotate;
    const Matrix3 m = matrix ? colourMatrix(step.kind, v) : Matrix3{};
    for (std::size_t i = 0; i < plane.size(); i += 4) {
        const double a = plane[i + 3];
        // Scaling all four premultiplied values lowers alpha and leaves the straight colour
        // unchanged, so no division is needed.
        if (step.kind == PathFilterKind::Opacity) {
            for (int k = 0; k < 4; ++k)
                plane[i + k] = float(plane[i + k] * std::min(v, 1.0));
            continue;
        }
        // Nothing to recolour at zero alpha, and dividing by it would give NaN.
        if (!(a > 0.0))
            continue;
        double c[3] = {plane[i] / a, plane[i + 1] / a, plane[i + 2] / a};
        double out[3];
        for (int k = 0; k < 3; ++k) {
            switch (step.kind) {
            case PathFilterKind::Brightness:
                out[k] = c[k] * v;
                break;
            // Stretches around mid-grey: with v = 2, 0.6 becomes 0.7 and 0.5 stays.
            case PathFilterKind::Contrast:
                out[k] = (c[k] - 0.5) * v + 0.5;
                break;
            // Blends the colour with its inverse: 0.2 at amount 0.75 gives 0.05 + 0.6 = 0.65, and
            // amount 0.5 turns every colour into 0.5.
            case PathFilterKind::Invert: {
                const double amount = std::min(v, 1.0);
                out[k] = c[k] * (1.0 - amount) + (1.0 - c[k]) * amount;
                break;
            }
            default:
                out[k] = m[k * 3] * c[0] + m[k * 3 + 1] * c[1] + m[k * 3 + 2] * c[2];
                break;
            }
        }
        // Written back only after all three outputs exist, since the matrices mix channels.
        // Clamping before multiplying by a keeps colour no greater than alpha, as the next step
        // expects.
        for (int k = 0; k < 3; ++k)
            plane[i + k] = float(std::clamp(out[k], 0.0, 1.0) * a);
    }
}

// The layer's alpha in the shadow colour, offset and blurred (standard deviation half the blur
// length), under the layer.
void dropShadowStep(Plane& plane, std::uint32_t width, std::uint32_t height, const PathFilterStep& step) {
    // The colour travels as a number in 0xAARRGGBB order; a double holds any 32-bit integer
    // exactly. For example 0x80FF0000 is red with alpha 128.
    const auto argb = std::uint32_t(step.values[3]);
    const PathRasterColor colour{std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb),
                                 std::uint8_t(argb >> 24)};
    const double ca = colour.a / 255.0;
    // Offsets snap to whole pixels, halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    const long long ox = std::llround(step.values[0]), oy = std::llround(step.values[1]);
    Plane shadow(plane.size(), 0.0f);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Signed arithmetic, because a positive offset makes the source row negative near the top.
        // Rows without a source stay transparent.
        const long long sy = (long long)y - oy;
        if (sy < 0 || sy >= (long long)height)
            continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const long long sx = (long long)x - ox;
            if (sx < 0 || sx >= (long long)width)
                continue;
            // Only alpha is taken, from the plane as the earlier steps left it, so a shadow after
            // an opacity step is fainter too.
            const float a = plane[(std::size_t(sy) * width + std::size_t(sx)) * 4 + 3];
            float* o = &shadow[(std::size_t(y) * width + x) * 4];
            o[0] = float(colour.r / 255.0 * ca * a);
            o[1] = float(colour.g / 255.0 * ca * a);
            o[2] = float(colour.b / 255.0 * ca * a);
            o[3] = float(ca * a);
        }
    }
    blurPlane(shadow, width, height, step.values[2] / 2.0);
    // Source-over with the shadow below: alpha 0.6 over shadow alpha 0.5 gives 0.6 + 0.5 * 0.4 =
    // 0.8. keep is computed first because the inner loop changes the alpha it comes from.
    for (std::size_t i = 0; i < plane.size(); i += 4) {
        const float keep = 1.0f - plane[i + 3];
        for (int k = 0; k < 4; ++k)
            plane[i + k] += shadow[i + k] * keep;
    }
}

} // namespace

// Scopes nest: each remembers the filter it replaces and its destructor puts that back, so they
// must end in reverse order of creation. Passing null switches filtering off for the inner scope.
PathFilterScope::PathFilterScope(const std::vector<PathFilterStep>* steps) : previous_(activeFilter) {
    activeFilter = steps;
}
PathFilterScope::~PathFilterScope() {
    activeFilter = previous_;
}
// An empty list is reported as null, so callers have a single test for having nothing to apply.
const std::vector<PathFilterStep>* activePathFilter() {
    return activeFilter != nullptr && !activeFilter->empty() ? activeFilter : nullptr;
}

void applyPathFilter(DecodedImage& layer, std::span<const PathFilterStep> steps) {
    requireRasterExtent(layer);
    if (steps.empty() || layer.pixels.empty())
        return;
    // The steps share one float plane and each works on the result of the one before, so their
    // order matters and no 8-bit rounding happens between them.
    Plane plane = premultipliedPlane(layer);
    for (const PathFilterStep& step : steps) {
        switch (step.kind) {
        case PathFilterKind::Blur:
            // Chromium draws every wider blur as this one (measured: 531 px and beyond draw alike).
            blurPlane(plane, layer.width, layer.height, std::min(step.values[0], kWidestFilterBlur));
            break;
        case PathFilterKind::DropShadow:
            dropShadowStep(plane, layer.width, layer.height, step);
            break;
        default:
            colourStep(plane, step);
            break;
        }
    }
    storePlane(layer, plane);
}

} // namespace tovarin::dom_core::detail
