// Alpha-mask and text blits: glyph coverage (and colour-glyph layers) painted in a colour or a
// gradient, and the premultiplied text pixels and shadow coverage both back ends share.

#include "RasterInternal.h"
#include "RasterLanes.h"

#include <climits>
#include <cstring>
#include <memory>

namespace tovarin::dom_core::detail {
namespace {

struct Covered {
    std::int64_t x0, x1, y0, y1;
};

// Placements near the ends of the 64-bit range saturate instead of overflowing.
std::int64_t endOf(std::int64_t at, std::uint32_t size) {
    std::int64_t r;
    return __builtin_add_overflow(at, std::int64_t(size), &r) ? INT64_MAX : r;
}

Covered coveredRectangle(const DecodedImage& raster, std::int64_t x, std::int64_t y, std::uint32_t w,
                         std::uint32_t h) {
    return {std::max<std::int64_t>(0, x), std::min<std::int64_t>(raster.width, endOf(x, w)),
            std::max<std::int64_t>(0, y), std::min<std::int64_t>(raster.height, endOf(y, h))};
}

void requireMask(std::span<const std::uint8_t> mask, std::uint32_t w, std::uint32_t h) {
    if (mask.size() != std::size_t(w) * h)
        throw std::invalid_argument("Alpha mask does not match its extent");
}

void requireLayer(std::span<const std::uint8_t> layer, std::uint32_t w, std::uint32_t h, bool allowEmpty) {
    if (layer.empty() && allowEmpty)
        return;
    if (layer.size() != std::size_t(w) * h * 4)
        throw std::invalid_argument("Text color layer has an invalid extent");
}

// One mask value's source-over shares: its alpha, what it leaves of the destination's alpha, and
// each colour channel times its alpha (the products the per-pixel blend forms, found once per call).
struct MaskShares {
    double alpha = 0.0, rest = 0.0;
    double colour[3] = {0.0, 0.0, 0.0};
};

// Blends of one colour over one pixel at one mask value, kept per thread: text drawn again over
// its own earlier copies (a score redrawn every frame) meets the same few pairs at every edge.
struct BlendMemo {
    std::uint32_t colour = 0, before = 0, after = 0;
    std::uint8_t mask = 0; // never 0 in a lookup, so a fresh slot matches nothing
};
constexpr unsigned kBlendMemoBits = 12;
using BlendMemos = std::array<BlendMemo, std::size_t(1) << kBlendMemoBits>;

// The calling thread's memo, found once per blit rather than at every pixel.
[[gnu::noinline]] BlendMemo* threadBlendMemo() {
    return threadOwn<BlendMemos>().data();
}

std::size_t memoSlot(std::uint32_t colour, std::uint32_t before, std::uint8_t mask) {
    const std::uint32_t h = (before * 2654435761u) ^ (std::uint32_t(mask) * 0x9e3779b1u) ^ (colour * 0x85ebca6bu);
    return (h ^ (h >> 15)) >> (32 - kBlendMemoBits);
}

// The alpha an opaque colour's blend leaves over a pixel of its own channels, by the pixel's alpha
// (high byte) and the mask value (low byte): the blit's own-colour arithmetic with the colour's
// alpha 1, the same for every opaque colour.
// Three bytes past the last entry stay 0: a four-byte gather of the last entry reads them.
const std::array<std::uint8_t, 65536 + 3>& opaqueOwnAlphas() {
    static const std::array<std::uint8_t, 65536 + 3> table = [] {
        std::array<std::uint8_t, 65536 + 3> t{};
        const double A = 255 / 255.0;
        const std::array<double, 256>& units = byteUnits();
        for (int m = 0; m < 256; ++m) {
            const double alpha = std::clamp(m / 255.0 * A, 0.0, 1.0), rest = 1.0 - alpha;
            for (int before = 0; before < 256; ++before)
                t[std::size_t(before) << 8 | std::size_t(m)] =
                    roundByte(255.0 * (alpha + units[std::size_t(before)] * rest));
        }
        return t;
    }();
    return table;
}

// One colour's per-mask-value results and shares for the unclipped source-over blit, kept per
// thread: a text draw blits each of its glyphs apart, all in one colour.
struct MaskColourTables {
    std::uint32_t colour = 0;
    bool ready = false;
    std::array<bool, 256> full{};                // the mask value's alpha is 1: the pixel is replaced
    std::array<std::uint32_t, 256> overClear{};   // the pixel over a transparent one (and a full one)
    std::array<std::uint32_t, 256> overOpaqueOwn{}; // over an opaque pixel of the colour's own channels
    std::array<MaskShares, 256> shares{};
    const std::uint8_t* ownAlphas = nullptr; // an opaque colour's alphas over its own channels
};

const MaskColourTables& maskColourTables(PathRasterColor color) {
    MaskColourTables& t = threadOwn<MaskColourTables>();
    if (t.ready && t.colour == color.packed())
        return t;
    const double A = color.a / 255.0;
    const double source[3] = {double(color.r), double(color.g), double(color.b)};
    const std::uint32_t clearBase = color.packed() & 0x00ffffffu;
    const std::array<double, 256>& units = byteUnits();
    for (int m = 0; m < 256; ++m) {
        const double alpha = m / 255.0 * A;
        MaskShares& share = t.shares[std::size_t(m)];
        share.alpha = std::clamp(alpha, 0.0, 1.0);
        share.rest = 1.0 - share.alpha;
        for (int i = 0; i < 3; ++i)
            share.colour[i] = source[i] * share.alpha;
        // The general blend over alpha 0 leaves the colour at any coverage; over its own colour
        // only the alpha changes (see the blit).
        const auto clear = static_cast<std::uint8_t>(std::clamp<long long>(std::llround(alpha * 255.0), 0, 255));
        t.full[std::size_t(m)] = alpha == 1.0;
        t.overClear[std::size_t(m)] = alpha == 1.0 ? clearBase | 0xff000000u : clearBase | std::uint32_t(clear) << 24;
        t.overOpaqueOwn[std::size_t(m)] =
            alpha == 1.0 ? clearBase | 0xff000000u
                         : clearBase | std::uint32_t(roundByte(255.0 * (share.alpha + units[255] * share.rest))) << 24;
    }
    t.ownAlphas = color.a == 255 ? opaqueOwnAlphas().data() : nullptr;
    t.colour = color.packed();
    t.ready = true;
    return t;
}

// Eight pixels of an opaque colour's unclipped source-over blit when each is transparent, of the
// colour's own channels or under no coverage: then the result is the colour's channels with the
// alpha its table gives for the pixel's alpha and the mask value (what the per-pixel road's tables
// give in each of those cases), or the pixel itself. False, touching nothing, when a lane is
// anything else.
__attribute__((target("avx2"))) bool blitOwnColourGroupAvx2(const std::uint8_t* mask, std::byte* pixels,
                                                            std::uint32_t clearBase, bool& changed) {
    U32x8 before;
    loadLanes(before, pixels);
    const U32x8 m = avx2::widenBytes(mask);
    const U32x8 alpha = before >> 24;
    const U32x8 empty = U32x8(m == 0);
    const U32x8 taken = U32x8((before & 0x00ffffffu) == clearBase) | empty | U32x8(alpha == 0);
    if (avx2::laneBits(taken) != 0xff)
        return false;
    // The table's alpha, m + a - m * a / 255 rounded, formed in the lanes rather than gathered
    // from the 64 KB table (the gather was a third of the group's time on repeated strokes). The
    // exact quotient is never a half, so this rounding equals the table's double arithmetic.
    const U32x8 product = m * alpha + 128;
    const U32x8 found = m + alpha - ((product + (product >> 8)) >> 8);
    const U32x8 ink = clearBase | (found << 24);
    const U32x8 after = empty ? before : ink;
    if (avx2::laneBits(U32x8(after == before)) != 0xff) {
        storeLanes(pixels, after);
        changed = true;
    }
    return true;
}

double clampByte(double v) {
    return std::clamp(v, 0.0, 255.0);
}

// Text pixels (a mask value and a colour glyph pixel) blended in one colour over one pixel, kept
// per thread: a label holding an emoji, drawn again over its own earlier copy, meets the same
// quadruples at every pixel, each a dozen divisions to blend afresh.
struct TextBlendMemo {
    std::uint32_t colour = 0, before = 0, layer = 0, after = 0;
    std::uint8_t mask = 0;
    bool used = false;
};
constexpr unsigned kTextBlendMemoBits = 12;
using TextBlendMemos = std::array<TextBlendMemo, std::size_t(1) << kTextBlendMemoBits>;

[[gnu::noinline]] TextBlendMemo* threadTextBlendMemo() {
    return threadOwn<TextBlendMemos>().data();
}

std::size_t textMemoSlot(std::uint32_t colour, std::uint32_t before, std::uint32_t layer, std::uint8_t mask) {
    const std::uint32_t h = (before * 2654435761u) ^ (layer * 0x27d4eb2fu) ^
                            (std::uint32_t(mask) * 0x9e3779b1u) ^ (colour * 0x85ebca6bu);
    return (h ^ (h >> 15)) >> (32 - kTextBlendMemoBits);
}

} // namespace

bool blitPathAlphaMask(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                       std::uint32_t height, std::int64_t x, std::int64_t y, PathRasterColor color,
                       PathCompositeOp op, std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    requireMask(mask, width, height);
    if (color.a == 0 || width == 0 || height == 0 || raster.width == 0 || raster.height == 0)
        return false;
    const double A = color.a / 255.0;
    const Covered c = coveredRectangle(raster, x, y, width, height);
    const double source[3] = {double(color.r), double(color.g), double(color.b)};
    bool changed = false;
    if (clip.empty() && op == PathCompositeOp::SourceOver) {
        // The result depends only on the pixel and the mask value: over a transparent pixel, at
        // full coverage and over the colour's own channels the colour's tables answer; otherwise a
        // run of equal pairs (a flat background) blends once and the thread's memo answers pairs
        // met before. Fresh blends are the general source-over arithmetic with its per-mask
        // products from the tables.
        const MaskColourTables& tables = maskColourTables(color);
        const std::array<double, 256>& units = byteUnits();
        const std::uint32_t clearBase = color.packed() & 0x00ffffffu;
        const std::uint32_t opaqueOwn = clearBase | 0xff000000u;
        const std::uint32_t colour = color.packed();
        BlendMemo* const memos = threadBlendMemo();
        std::uint32_t lastBefore = 0, lastAfter = 0;
        std::uint8_t lastMask = 0;
        const std::size_t n = c.x1 > c.x0 ? std::size_t(c.x1 - c.x0) : 0;
        // An opaque colour over transparent pixels and its own (text over its earlier copies) takes
        // eight pixels a step; a group with any other pixel goes pixel by pixel.
        const bool groups = tables.ownAlphas != nullptr && pathRasterBlitSimdLevel() >= 2;
        for (std::int64_t py = c.y0; py < c.y1 && n > 0; ++py) {
            const std::uint8_t* row = mask.data() + std::size_t(py - y) * width + std::size_t(c.x0 - x);
            std::byte* const line = pixelAt(raster, std::uint32_t(c.x0), std::uint32_t(py));
            std::size_t byPixel = 0; // the group tried last had other pixels: single steps up to here
            // The rows below lie a canvas row apart: fetched two ahead while this one blends.
            for (std::int64_t ahead = py == c.y0 ? 1 : 2; ahead <= 2 && py + ahead < c.y1; ++ahead) {
                const char* next =
                    reinterpret_cast<const char*>(line) + std::size_t(ahead) * raster.width * 4;
                for (std::size_t b = 0; b < n * 4; b += 64)
                    prefetchPixels(next + b);
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (groups && i >= byPixel && i + 8 <= n) {
                    std::uint64_t group;
                    std::memcpy(&group, row + i, 8);
                    if (group == 0 || blitOwnColourGroupAvx2(row + i, line + i * 4, clearBase, changed)) {
                        i += 7;
                        continue;
                    }
                    byPixel = i + 8;
                } else if (groups && i >= byPixel && std::uint64_t(c.x0) + i + 8 <= raster.width) {
                    // A row's last 1-7 pixels (most of a stroked glyph's narrow rows) as one group
                    // reaching past the mask into the canvas row: the lanes past it have no
                    // coverage, so their pixels are written back as they were.
                    const std::size_t left = n - i;
                    std::uint64_t group = 0;
                    if (n >= 8) {
                        std::memcpy(&group, row + n - 8, 8);
                        group >>= 8 * (8 - left);
                    } else {
                        std::memcpy(&group, row + i, left);
                    }
                    if (group == 0 || blitOwnColourGroupAvx2(reinterpret_cast<const std::uint8_t*>(&group),
                                                             line + i * 4, clearBase, changed))
                        break;
                    byPixel = n;
                }
                const std::uint8_t m = row[i];
                if (m == 0) {
                    // Most of a text run's box is empty: its gaps are passed eight values a step.
                    std::uint64_t next;
                    while (i + 9 <= n && (std::memcpy(&next, row + i + 1, 8), next == 0))
                        i += 8;
                    continue;
                }
                std::byte* p = line + i * 4;
                const std::uint32_t before = loadPixel(p);
                std::uint32_t after;
                if ((before >> 24) == 0) {
                    after = tables.overClear[m];
                } else if (before == opaqueOwn) {
                    after = tables.overOpaqueOwn[m];
                } else if (tables.full[m]) {
                    after = tables.overClear[m];
                } else if ((before & 0x00ffffffu) == clearBase) {
                    // Over its own colour (text over its earlier copies, glyph edges that overlap)
                    // the blend keeps the colour, whose quotient is within a few units in the last
                    // place of the whole channel value: only the alpha is formed.
                        const MaskShares& share = tables.shares[m];
                    after = clearBase |
                            std::uint32_t(tables.ownAlphas != nullptr
                                              ? tables.ownAlphas[std::size_t(before >> 24) << 8 | m]
                                              : roundByte(255.0 * (share.alpha + units[before >> 24] * share.rest)))
                                << 24;
                } else if (m == lastMask && before == lastBefore) {
                    after = lastAfter;
                } else {
                    BlendMemo& memo = memos[memoSlot(colour, before, m)];
                    if (memo.mask == m && memo.before == before && memo.colour == colour) {
                        after = memo.after;
                    } else {
                        const MaskShares& share = tables.shares[m];
                        const double t = units[before >> 24] * share.rest;
                        const double o = share.alpha + t;
                        after = std::uint32_t(roundByte(255.0 * o)) << 24;
                        for (int k = 0; k < 3; ++k)
                            after |= std::uint32_t(roundByte(
                                         (share.colour[k] + double((before >> (8 * k)) & 0xff) * t) / o))
                                     << (8 * k);
                        memo = {colour, before, after, m};
                    }
                    lastMask = m;
                    lastBefore = before;
                    lastAfter = after;
                }
                if (after != before) {
                    std::memcpy(p, &after, 4);
                    changed = true;
                }
            }
        }
    } else {
        for (std::int64_t py = c.y0; py < c.y1; ++py) {
            const std::uint8_t* row = mask.data() + std::size_t(py - y) * width;
            for (std::int64_t px = c.x0; px < c.x1; ++px) {
                double cov = row[px - x] / 255.0;
                if (!clip.empty())
                    cov *= clip[std::size_t(py) * raster.width + std::size_t(px)] / 255.0;
                if (cov <= MinimumCoverage)
                    continue;
                std::byte* p = pixelAt(raster, std::uint32_t(px), std::uint32_t(py));
                const double a = A * cov;
                switch (op) {
                case PathCompositeOp::Lighter:
                    changed |= blendLighter(p, source[0], source[1], source[2], a);
                    break;
                case PathCompositeOp::DestinationOver:
                    changed |= blendDestinationOver(p, source[0], source[1], source[2], a);
                    break;
                default:
                    changed |= blendPaint(p, {source[0], source[1], source[2], 1.0}, std::min(a, 1.0), op);
                    break;
                }
            }
        }
    }
    if (changed)
        ++raster.revision;
    return changed;
}

bool blitPathAlphaMaskGradient(DecodedImage& raster, std::span<const std::uint8_t> mask, std::uint32_t width,
                               std::uint32_t height, std::int64_t x, std::int64_t y,
                               const PathGradient& gradient, PathCompositeOp op,
                               std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    requireMask(mask, width, height);
    const GradientSampler sampler(gradient);
    if (!sampler.valid)
        return false;
    const GradientLut lut(sampler);
    const Covered c = coveredRectangle(raster, x, y, width, height);
    bool changed = false;
    for (std::int64_t py = c.y0; py < c.y1; ++py) {
        const std::uint8_t* row = mask.data() + std::size_t(py - y) * width;
        for (std::int64_t px = c.x0; px < c.x1; ++px) {
            double cov = row[px - x] / 255.0;
            if (!clip.empty())
                cov *= clip[std::size_t(py) * raster.width + std::size_t(px)] / 255.0;
            if (cov <= MinimumCoverage)
                continue;
            const std::array<double, 4> paint =
                gradientColorAt(sampler, lut, std::uint32_t(px), std::uint32_t(py));
            changed |= blendPaint(pixelAt(raster, std::uint32_t(px), std::uint32_t(py)), paint, cov, op);
        }
    }
    if (changed)
        ++raster.revision;
    return changed;
}

std::vector<std::uint8_t> composePathTextPixels(std::span<const std::uint8_t> mask,
                                                std::span<const std::uint8_t> layer, std::uint32_t width,
                                                std::uint32_t height, std::int64_t x, std::int64_t y,
                                                PathRasterColor color, const PathGradient* gradient) {
    requireMask(mask, width, height);
    requireLayer(layer, width, height, true);
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4, 0);
    if (out.empty())
        return out;
    std::optional<GradientSampler> sampler;
    std::optional<GradientLut> lut;
    if (gradient) {
        sampler.emplace(*gradient);
        lut.emplace(*sampler);
    }
    const double A = color.a / 255.0;
    for (std::uint32_t i = 0; i < height; ++i) {
        for (std::uint32_t j = 0; j < width; ++j) {
            const std::size_t k = std::size_t(i) * width + j;
            const double m = mask[k];
            std::array<double, 4> paint{double(color.r), double(color.g), double(color.b), A};
            if (gradient && (m != 0.0))
                paint = gradientColorAtPoint(*sampler, *lut, double(x) + j + 0.5, double(y) + i + 0.5);
            std::uint8_t* o = out.data() + k * 4;
            if (layer.empty()) {
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] = std::uint8_t(std::llround(clampByte(m * paint[ch] * paint[3] / 255.0)));
                o[3] = std::uint8_t(std::llround(std::min(255.0, m * paint[3])));
            } else {
                const std::uint8_t* l = layer.data() + k * 4;
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] =
                        std::uint8_t(std::llround(clampByte(l[ch] * A + m * paint[ch] * paint[3] / 255.0)));
                o[3] = std::uint8_t(std::llround(std::min(255.0, l[3] * A + m * paint[3])));
            }
        }
    }
    return out;
}

bool blitPathText(DecodedImage& raster, std::span<const std::uint8_t> mask,
                  std::span<const std::uint8_t> layer, std::uint32_t width, std::uint32_t height,
                  std::int64_t x, std::int64_t y, PathRasterColor color, const PathGradient* gradient,
                  PathCompositeOp op, std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    requireMask(mask, width, height);
    requireLayer(layer, width, height, false);
    if (width == 0 || height == 0 || raster.width == 0 || raster.height == 0)
        return false;
    std::optional<GradientSampler> sampler;
    std::optional<GradientLut> lut;
    if (gradient) {
        sampler.emplace(*gradient);
        lut.emplace(*sampler);
    }
    const double A = color.a / 255.0;
    const Covered c = coveredRectangle(raster, x, y, width, height);
    bool changed = false;
    // OPTIMIZATION: one colour's source-over without a clip depends on the pixel, the mask value
    // and the colour glyph's pixel alone; blends met before are answered by the thread's memo.
    TextBlendMemo* const memos =
        !gradient && clip.empty() && op == PathCompositeOp::SourceOver ? threadTextBlendMemo() : nullptr;
    const std::uint32_t colour = color.packed();
    for (std::int64_t py = c.y0; py < c.y1; ++py) {
        for (std::int64_t px = c.x0; px < c.x1; ++px) {
            const std::size_t k = std::size_t(py - y) * width + std::size_t(px - x);
            const double m = mask[k];
            const std::uint8_t* l = layer.data() + k * 4;
            TextBlendMemo* memo = nullptr;
            if (memos != nullptr) {
                std::uint32_t texel;
                std::memcpy(&texel, l, 4);
                if (mask[k] == 0 && texel == 0)
                    continue;
                std::byte* p = pixelAt(raster, std::uint32_t(px), std::uint32_t(py));
                const std::uint32_t before = loadPixel(p);
                memo = &memos[textMemoSlot(colour, before, texel, mask[k])];
                if (memo->used && memo->mask == mask[k] && memo->before == before && memo->layer == texel &&
                    memo->colour == colour) {
                    if (memo->after != before) {
                        std::memcpy(p, &memo->after, 4);
                        changed = true;
                    }
                    continue;
                }
                *memo = {colour, before, texel, before, mask[k], true};
            }
            double P, rgb[3];
            if (!gradient) {
                P = std::min(255.0, l[3] * A + m * A);
                if (P == 0.0)
                    continue;
                const double s[3] = {double(color.r), double(color.g), double(color.b)};
                for (int ch = 0; ch < 3; ++ch)
                    rgb[ch] = (l[ch] * A * 255.0 + s[ch] * m * A) / P;
            } else {
                const std::array<double, 4> g =
                    m != 0.0 ? gradientColorAt(*sampler, *lut, std::uint32_t(px), std::uint32_t(py))
                             : std::array<double, 4>{0, 0, 0, 0};
                P = std::min(255.0, l[3] * A + m * g[3]);
                if (P == 0.0)
                    continue;
                for (int ch = 0; ch < 3; ++ch)
                    rgb[ch] = (l[ch] * A * 255.0 + m * g[ch] * g[3]) / P;
            }
            double cov = P / 255.0;
            if (!clip.empty())
                cov *= clip[std::size_t(py) * raster.width + std::size_t(px)] / 255.0;
            std::byte* p = pixelAt(raster, std::uint32_t(px), std::uint32_t(py));
            changed |= blendPaint(p, {rgb[0], rgb[1], rgb[2], 1.0}, cov, op);
            if (memo != nullptr)
                memo->after = loadPixel(p);
        }
    }
    if (changed)
        ++raster.revision;
    return changed;
}

std::vector<std::uint8_t> textShadowCoverage(std::span<const std::uint8_t> mask,
                                             std::span<const std::uint8_t> layer, std::uint32_t width,
                                             std::uint32_t height, std::int64_t x, std::int64_t y,
                                             std::uint8_t alpha, const PathGradient* gradient) {
    requireMask(mask, width, height);
    requireLayer(layer, width, height, true);
    std::vector<std::uint8_t> out(std::size_t(width) * height, 0);
    if (out.empty())
        return out;
    std::optional<GradientSampler> sampler;
    std::optional<GradientLut> lut;
    if (gradient) {
        PathGradient opaque = *gradient;
        opaque.opacity = 1.0;
        sampler.emplace(opaque);
        lut.emplace(*sampler);
    }
    const double a = alpha / 255.0;
    for (std::uint32_t i = 0; i < height; ++i) {
        for (std::uint32_t j = 0; j < width; ++j) {
            const std::size_t k = std::size_t(i) * width + j;
            const double m = mask[k];
            const double ca = layer.empty() ? 0.0 : layer[k * 4 + 3];
            double v;
            if (!gradient) {
                v = layer.empty() ? std::min(255.0, m * a) : std::min(255.0, ca * a + m * a);
            } else {
                const double ga = m != 0.0 ? gradientColorAtPoint(*sampler, *lut, double(x) + j + 0.5,
                                                                  double(y) + i + 0.5)[3]
                                           : 0.0;
                v = layer.empty() ? std::min(255.0, ga * m) : std::min(255.0, ga * m + ca);
            }
            out[k] = static_cast<std::uint8_t>(std::llround(v));
        }
    }
    return out;
}

} // namespace tovarin::dom_core::detail
