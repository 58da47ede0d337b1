// The sprite road of rotated and scaled draws (fixed-point steps, coverage from edge distances,
// single-precision sampling and blending) against the general road's exact pixels, within a stated
// bound; and the draws it must leave to the general road, byte for byte.

#include "PathRaster/RasterInternal.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace tovarin::dom_core::detail {
namespace {

struct SpriteRoadSwitch {
    bool previous;
    explicit SpriteRoadSwitch(bool enabled) : previous(setPathRasterAffineSpriteRoadEnabledForTesting(enabled)) {}
    ~SpriteRoadSwitch() { setPathRasterAffineSpriteRoadEnabledForTesting(previous); }
};

struct SpriteSimdCap {
    int previous;
    explicit SpriteSimdCap(int level) : previous(setPathRasterBlitSimdLevelForTesting(level)) {}
    ~SpriteSimdCap() { setPathRasterBlitSimdLevelForTesting(previous); }
};

// 23 x 19 texels of scattered colours: every texel opaque, or alphas of every kind with clear holes.
DecodedImage spriteTexels(bool opaque) {
    DecodedImage img = makeRaster(23, 19);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint32_t y = 0; y < 19; ++y)
        for (std::uint32_t x = 0; x < 23; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(img.pixels.data()) + (std::size_t(y) * 23 + x) * 4;
            for (int c = 0; c < 3; ++c) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                p[c] = std::uint8_t(state >> 56);
            }
            p[3] = opaque ? 255 : (x + y) % 5 == 0 ? 0 : std::uint8_t(40 + (x * 37 + y * 11) % 216);
        }
    return img;
}

// Clear, opaque and translucent zones, as a cleared or painted canvas has them.
DecodedImage spriteCanvas() {
    DecodedImage r = makeRaster(320, 160);
    for (std::uint32_t y = 0; y < 160; ++y)
        for (std::uint32_t x = 0; x < 320; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(r.pixels.data()) + (std::size_t(y) * 320 + x) * 4;
            p[0] = std::uint8_t(x * 7 + y), p[1] = std::uint8_t(y * 29), p[2] = std::uint8_t(x ^ (y * 3));
            const std::uint32_t zone = (x / 40 + y / 32) % 3;
            p[3] = zone == 0 ? 0 : zone == 1 ? 255 : std::uint8_t(60 + x / 2);
        }
    return r;
}

// True when the whole of pixel (x, y) lies inside the drawn rectangle: its four corners, mapped back
// into the source rectangle, are within it.
bool wholePixelInside(const PathTransform& t, double sw, double sh, std::uint32_t x, std::uint32_t y) {
    const double det = t.a * t.d - t.b * t.c;
    for (const double cx : {double(x), double(x) + 1.0})
        for (const double cy : {double(y), double(y) + 1.0}) {
            const double px = cx - t.e, py = cy - t.f;
            const double u = (t.d * px - t.c * py) / det, v = (-t.b * px + t.a * py) / det;
            if (!(u >= 1e-9 && u <= sw - 1e-9 && v >= 1e-9 && v <= sh - 1e-9))
                return false;
        }
    return true;
}

bool nearTexelBorder(const PathTransform& t, double sx, double sy, std::uint32_t x, std::uint32_t y, double within) {
    const double det = t.a * t.d - t.b * t.c;
    const double px = double(x) + 0.5 - t.e, py = double(y) + 0.5 - t.f;
    const double u = sx + (t.d * px - t.c * py) / det, v = sy + (-t.b * px + t.a * py) / det;
    return std::fabs(u - std::round(u)) < within || std::fabs(v - std::round(v)) < within;
}

// The bound. Coverage from the centre's distance to an edge, clamp(0.5 + d, 0, 1), is exact for an
// edge along an axis; for an edge at 45 degrees a pixel's corner reaches sqrt(2)/2 past its centre
// and the ramp is off by at most (sqrt(2)/2 - 1/2)^2 = 0.043 of the pixel. At a corner the product
// of two such ramps is off by at most the sum of both, so edge pixels' coverage is within 0.09. Over
// any destination, a premultiplied channel moves by at most 255 times the coverage's error, plus a
// unit of each byte's rounding: 25 per premultiplied channel and alpha. Whole pixels inside the
// sprite take full coverage on both roads; their samples differ by the positions' 16.16 rounding
// (under 2^-9 texel along a 256-pixel run) and single against double precision: within 2 of each
// straight channel.
constexpr double coverageBound = 0.09;
constexpr int edgeBound = int(255 * coverageBound) + 2;
constexpr int interiorBound = 2;

TEST(RasterSpriteRoad, RotatedAndScaledSpritesStayWithinTheBoundOfTheGeneralRoad) {
    struct Placement {
        double angle, scaleX, scaleY, x, y;
    };
    const double pi = 3.141592653589793;
    const Placement placements[] = {
        {0.3, 1.0, 1.0, 40.37, 30.81},    {-0.5, 0.75, 0.75, 100.5, 60.25},  {0.49, 0.6, 0.9, 150.1, 20.4},
        {1.1, 2.5, 2.5, 305.6, 140.5},    // past the right and bottom edges
        {-2.5, 1.3, 0.8, -3.3, 50.2},     // past the left edge
        {0.2, -1.0, 1.0, 60.9, 110.1},    {0.7, 1.0, -1.2, 220.3, 4.7},       // flipped; past the top
        {pi / 2, 1.0, 1.0, 30.0, 80.0},   {pi, 0.9, 0.9, 90.5, 150.5},        // edges along the axes
        {0.4, 0.15, 0.15, 20.2, 140.6},   // three pixels across
        {0.25, 15.0, 7.0, -10.0, -40.0},  // rows of more than 256 pixels, cut on three sides
        {-0.05, 0.55, 0.55, 250.25, 90.75}};
    struct Crop {
        double sx, sy, sw, sh;
    };
    const Crop crops[] = {{0, 0, 23, 19}, {2.5, 1, 15.25, 14}};
    const PathSampleFilter filters[] = {PathSampleFilter::Bilinear, PathSampleFilter::Nearest,
                                        PathSampleFilter::AveragedBilinear};
    const DecodedImage sources[] = {spriteTexels(true), spriteTexels(false)};
    const int vectorLevel = pathRasterBlitSimdLevelSupported();
    int roadCases = 0, edgeWorst = 0, interiorWorst = 0;
    std::uint64_t interiorPixels = 0, edgePixels = 0, borderSamples = 0;
    const std::uint64_t roadBefore = pathRasterAffineSpriteDrawsForTesting();
    for (const Placement& p : placements)
        for (const PathSampleFilter filter : filters)
            for (std::size_t source = 0; source < 2; ++source)
                for (const Crop& crop : crops)
                    for (const double opacity : {1.0, 0.5, 0.13}) {
                        const double c = std::cos(p.angle), s = std::sin(p.angle);
                        // Rotation after a scale along the axes, the source's top left at (x, y).
                        const PathTransform t{c * p.scaleX, s * p.scaleX, -s * p.scaleY, c * p.scaleY, p.x, p.y};
                        const DecodedImage& img = sources[source];
                        DecodedImage scalar = spriteCanvas(), general = spriteCanvas();
                        bool a = false, g = false;
                        {
                            const SpriteSimdCap cap(0);
                            a = blitPathRasterAffine(scalar, img, t, crop.sx, crop.sy, crop.sw, crop.sh, filter,
                                                     opacity, {}, PathCompositeOp::SourceOver);
                        }
                        {
                            const SpriteRoadSwitch off(false);
                            g = blitPathRasterAffine(general, img, t, crop.sx, crop.sy, crop.sw, crop.sh, filter,
                                                     opacity, {}, PathCompositeOp::SourceOver);
                        }
                        // Minified past two, the averaged filter reads a halved level: the general road's.
                        const bool ofTheRoad = filter != PathSampleFilter::AveragedBilinear ||
                                               std::min(std::fabs(p.scaleX), std::fabs(p.scaleY)) > 0.5;
                        roadCases += ofTheRoad ? 1 : 0;
                        const std::string name = "angle " + std::to_string(p.angle) + " scale " +
                                                 std::to_string(p.scaleX) + "," + std::to_string(p.scaleY) +
                                                 " filter " + std::to_string(int(filter)) + " source " +
                                                 std::to_string(source) + " crop " + std::to_string(crop.sx) +
                                                 " opacity " + std::to_string(opacity);
                        ASSERT_EQ(a, g) << name;
                        // Each vector kernel is the scalar pixel's arithmetic on eight or sixteen lanes.
                        for (int level = 2; level <= vectorLevel; ++level) {
                            DecodedImage simd = spriteCanvas();
                            const SpriteSimdCap cap(level);
                            const bool b =
                                blitPathRasterAffine(simd, img, t, crop.sx, crop.sy, crop.sw, crop.sh, filter,
                                                     opacity, {}, PathCompositeOp::SourceOver);
                            ASSERT_EQ(b, a) << name << " vector level " << level;
                            ASSERT_TRUE(simd.pixels == scalar.pixels) << name << " vector level " << level;
                        }
                        for (std::uint32_t y = 0; y < 160; ++y)
                            for (std::uint32_t x = 0; x < 320; ++x) {
                                const std::uint32_t f = pixel(scalar, x, y), e = pixel(general, x, y);
                                // A pixel of no alpha shows no colour (a sample weighing 1e-16 writes its
                                // colour there on the general road).
                                if ((f >> 24) == 0 && (e >> 24) == 0)
                                    continue;
                                // A nearest sample whose centre is within 1/4096 of a texel of a texel's
                                // border may take the texel on either side.
                                if (f != e && filter == PathSampleFilter::Nearest &&
                                    nearTexelBorder(t, crop.sx, crop.sy, x, y, 1.0 / 4096)) {
                                    ++borderSamples;
                                    continue;
                                }
                                if (wholePixelInside(t, crop.sw, crop.sh, x, y)) {
                                    ++interiorPixels;
                                    for (int k = 0; k < 4; ++k) {
                                        const int d = std::abs(int((f >> (8 * k)) & 255) - int((e >> (8 * k)) & 255));
                                        interiorWorst = std::max(interiorWorst, d);
                                        ASSERT_LE(d, interiorBound) << name << " interior " << x << "," << y << " " << std::hex << f << " against " << e;
                                    }
                                    continue;
                                }
                                if (f != e)
                                    ++edgePixels;
                                const int fa = int(f >> 24), ea = int(e >> 24);
                                int worst = std::abs(fa - ea);
                                for (int k = 0; k < 3; ++k) {
                                    const double pf = double((f >> (8 * k)) & 255) * fa / 255.0;
                                    const double pe = double((e >> (8 * k)) & 255) * ea / 255.0;
                                    worst = std::max(worst, int(std::ceil(std::fabs(pf - pe) - 1e-9)));
                                }
                                edgeWorst = std::max(edgeWorst, worst);
                                ASSERT_LE(worst, edgeBound) << name << " edge " << x << "," << y << " " << std::hex
                                                            << f << " against " << e;
                            }
                    }
    // Each case of the road's kind took it, once more for each vector kernel the CPU has.
    const std::uint64_t draws = vectorLevel >= 2 ? std::uint64_t(vectorLevel) : 1;
    EXPECT_EQ(pathRasterAffineSpriteDrawsForTesting() - roadBefore, std::uint64_t(roadCases) * draws);
    EXPECT_GT(interiorPixels, 100000u);
    EXPECT_GT(edgePixels, 10000u);
    EXPECT_LT(borderSamples, interiorPixels / 1000);
    std::printf("worst interior difference %d, worst edge difference %d (premultiplied), %llu nearest samples at a border\n",
                interiorWorst, edgeWorst, static_cast<unsigned long long>(borderSamples));
}

// Random sprites, transforms and opacities over canvases that are opaque, clear or mixed, with sprites
// of opaque, translucent and mixed texels (groups whose blend a shortcut of the kernels could know):
// each vector kernel byte for byte the scalar pixel's.
TEST(RasterSpriteRoad, VectorKernelsMatchTheScalarPixelOverRandomDraws) {
    const int vectorLevel = pathRasterBlitSimdLevelSupported();
    if (vectorLevel < 2)
        GTEST_SKIP() << "no vector kernel on this CPU";
    std::uint64_t state = 0x243f6a8885a308d3ull;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(state >> 32);
    };
    const auto unit = [&next] { return double(next()) / 4294967296.0; };
    enum class Canvas { Opaque, Clear, Zones };
    enum class Texels { Opaque, Translucent, Mixed };
    struct Case {
        Canvas canvas;
        Texels texels;
        double opacity; // negative: random per draw
    };
    const Case cases[] = {
        {Canvas::Opaque, Texels::Opaque, 1.0},       {Canvas::Opaque, Texels::Mixed, 1.0},
        {Canvas::Opaque, Texels::Translucent, 1.0},  {Canvas::Opaque, Texels::Mixed, -1.0},
        {Canvas::Clear, Texels::Opaque, 1.0},        {Canvas::Clear, Texels::Mixed, -1.0},
        {Canvas::Zones, Texels::Opaque, 1.0},        {Canvas::Zones, Texels::Mixed, 1.0},
        {Canvas::Zones, Texels::Translucent, -1.0},
    };
    const PathSampleFilter filters[] = {PathSampleFilter::Bilinear, PathSampleFilter::Nearest};
    std::uint64_t changedPixels = 0;
    for (const Case& c : cases) {
        DecodedImage img = makeRaster(32, 32);
        for (std::uint32_t i = 0; i < 32 * 32; ++i) {
            auto* p = reinterpret_cast<std::uint8_t*>(img.pixels.data()) + std::size_t(i) * 4;
            const std::uint32_t v = next();
            p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16);
            const std::uint32_t x = i % 32, y = i / 32;
            const bool inner = std::hypot(double(x) - 15.5, double(y) - 15.5) < 12;
            p[3] = c.texels == Texels::Opaque        ? 255
                   : c.texels == Texels::Translucent ? std::uint8_t(1 + (v >> 24) % 254)
                   : inner                           ? 255
                                                     : std::uint8_t(v >> 24);
        }
        DecodedImage base = c.canvas == Canvas::Zones ? spriteCanvas() : makeRaster(320, 160);
        if (c.canvas != Canvas::Zones)
            for (std::uint32_t i = 0; i < 320 * 160; ++i) {
                auto* p = reinterpret_cast<std::uint8_t*>(base.pixels.data()) + std::size_t(i) * 4;
                p[0] = std::uint8_t(i * 7), p[1] = std::uint8_t(i >> 3), p[2] = std::uint8_t(i * 13);
                p[3] = c.canvas == Canvas::Opaque ? 255 : 0;
            }
        for (int draw = 0; draw < 40; ++draw) {
            const double angle = (unit() - 0.5) * 6.3, scale = 0.4 + 1.6 * unit();
            const double cs = std::cos(angle) * scale, sn = std::sin(angle) * scale;
            const PathTransform t{cs, sn, -sn, cs * (0.7 + 0.6 * unit()), unit() * 300 - 10, unit() * 150 - 10};
            const double opacity = c.opacity < 0 ? 0.05 + 0.95 * unit() : c.opacity;
            const PathSampleFilter filter = filters[next() % 2];
            DecodedImage scalar = base;
            bool a = false;
            {
                const SpriteSimdCap cap(0);
                a = blitPathRasterAffine(scalar, img, t, 0, 0, 32, 32, filter, opacity, {}, PathCompositeOp::SourceOver);
            }
            for (std::size_t i = 0; i < scalar.pixels.size(); i += 4)
                changedPixels += std::memcmp(&scalar.pixels[i], &base.pixels[i], 4) != 0 ? 1 : 0;
            for (int level = 2; level <= vectorLevel; ++level) {
                DecodedImage simd = base;
                const SpriteSimdCap cap(level);
                const bool b =
                    blitPathRasterAffine(simd, img, t, 0, 0, 32, 32, filter, opacity, {}, PathCompositeOp::SourceOver);
                ASSERT_EQ(b, a) << "case " << (&c - cases) << " draw " << draw << " level " << level;
                ASSERT_TRUE(simd.pixels == scalar.pixels) << "case " << (&c - cases) << " draw " << draw << " level " << level;
            }
        }
    }
    EXPECT_GT(changedPixels, 100000u);
}

// Draws the road is not for take the general road: the same pixels with the road on or off.
TEST(RasterSpriteRoad, OtherAffineDrawsKeepTheGeneralRoad) {
    const DecodedImage img = spriteTexels(false);
    std::vector<std::uint8_t> clip(320 * 160);
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = std::uint8_t(i * 7 % 256);
    struct Case {
        const char* name;
        PathTransform t;
        PathSampleFilter filter;
        PathCompositeOp op;
        bool clipped;
    };
    const double c = std::cos(0.4), s = std::sin(0.4);
    const Case cases[] = {
        {"skewed", {c, s, -s + 0.5 * c, c, 100.3, 40.2}, PathSampleFilter::Bilinear, PathCompositeOp::SourceOver, false},
        {"clip mask", {c, s, -s, c, 100.3, 40.2}, PathSampleFilter::Bilinear, PathCompositeOp::SourceOver, true},
        {"lighter", {c, s, -s, c, 100.3, 40.2}, PathSampleFilter::Bilinear, PathCompositeOp::Lighter, false},
        {"under two pixels", {0.08 * c, 0.08 * s, -0.08 * s, 0.08 * c, 50.5, 50.5}, PathSampleFilter::Bilinear,
         PathCompositeOp::SourceOver, false},
        {"bicubic magnified", {2 * c, 2 * s, -2 * s, 2 * c, 160.7, 30.1}, PathSampleFilter::AveragedBicubic,
         PathCompositeOp::SourceOver, false},
        {"mipmapped", {0.3 * c, 0.3 * s, -0.3 * s, 0.3 * c, 60.1, 90.9}, PathSampleFilter::AveragedBilinear,
         PathCompositeOp::SourceOver, false},
    };
    for (const Case& k : cases) {
        DecodedImage on = spriteCanvas(), off = spriteCanvas();
        const std::span<const std::uint8_t> mask = k.clipped ? std::span(clip) : std::span<const std::uint8_t>();
        const std::uint64_t before = pathRasterAffineSpriteDrawsForTesting();
        const bool a = blitPathRasterAffine(on, img, k.t, 0, 0, 23, 19, k.filter, 0.8, mask, k.op);
        EXPECT_EQ(pathRasterAffineSpriteDrawsForTesting(), before) << k.name;
        bool b = false;
        {
            const SpriteRoadSwitch road(false);
            b = blitPathRasterAffine(off, img, k.t, 0, 0, 23, 19, k.filter, 0.8, mask, k.op);
        }
        EXPECT_TRUE(a) << k.name;
        EXPECT_EQ(a, b) << k.name;
        EXPECT_TRUE(on.pixels == off.pixels) << k.name;
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
