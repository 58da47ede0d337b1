// The faster roads of image and pattern draws and of the path scan against the general ones, byte
// for byte over tables of cases: transformed image draws in bands over the pool against one thread's
// rows, both kinds of draw against the pixels they gave before the faster roads existed (the pinned
// hashes), the scan's wide lanes against its narrow walk, a colour's source-over into clear pixels
// against the general blend, and the kernels' lane division against the plain one.

#include "PathRaster/BlitQuotient.h"
#include "PathRaster/RasterInternal.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;

// Texels of every kind of alpha: opaque blocks, a translucent ramp, holes of zero alpha.
DecodedImage sourceImage(std::uint32_t w, std::uint32_t h) {
    DecodedImage img = makeRaster(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(img.pixels.data()) + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x * 37 + y * 11);
            p[1] = std::uint8_t(255 - x * 5);
            p[2] = std::uint8_t(y * 23);
            const std::uint32_t zone = (x / 6 + y / 5) % 4;
            p[3] = zone == 0 ? 255 : zone == 1 ? std::uint8_t(x * 9 + y * 3) : zone == 2 ? 0 : 255;
        }
    return img;
}

DecodedImage destination(std::uint32_t w, std::uint32_t h) {
    DecodedImage r = makeRaster(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(r.pixels.data()) + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x * 3);
            p[1] = std::uint8_t(y * 5);
            p[2] = std::uint8_t(x ^ y);
            const std::uint32_t zone = (x / 16 + y / 12) % 3;
            p[3] = zone == 0 ? 0 : zone == 1 ? 255 : std::uint8_t(64 + x);
        }
    return r;
}

std::vector<std::uint8_t> gradientClip(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> clip(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            clip[std::size_t(y) * w + x] = x < 20 ? 0 : x > 200 ? 255 : std::uint8_t((x * 7 + y) % 256);
    return clip;
}

struct ThreadingScope {
    bool previous;
    explicit ThreadingScope(bool enabled) : previous(setPathRasterThreadingEnabledForTesting(enabled)) {}
    ~ThreadingScope() { setPathRasterThreadingEnabledForTesting(previous); }
};

// These tables pin or compare the exact roads: sprites stay off the sprite road, which is bounded
// against the general road in SpriteRoadTests.cpp instead.
struct SpriteRoadScope {
    bool previous;
    explicit SpriteRoadScope(bool enabled) : previous(setPathRasterAffineSpriteRoadEnabledForTesting(enabled)) {}
    ~SpriteRoadScope() { setPathRasterAffineSpriteRoadEnabledForTesting(previous); }
};

std::uint64_t combine(std::uint64_t h, std::uint64_t v) {
    return (h ^ v) * 1099511628211ull;
}

TEST(RasterFastPaths, TransformedImageDrawsKeepTheirPixelsOnEitherRoad) {
    const SpriteRoadScope exact(false);
    const DecodedImage img = sourceImage(37, 29);
    const std::vector<std::uint8_t> clip = gradientClip(320, 240);
    const PathSampleFilter filters[] = {PathSampleFilter::Nearest, PathSampleFilter::Bilinear,
                                        PathSampleFilter::AveragedBilinear, PathSampleFilter::AveragedBicubic};
    const PathCompositeOp ops[] = {PathCompositeOp::SourceOver, PathCompositeOp::Lighter,
                                   PathCompositeOp::DestinationOut, PathCompositeOp::DestinationOver,
                                   PathCompositeOp::Multiply};
    struct Placement {
        double angle, scaleX, scaleY, skew, x, y;
    };
    const Placement placements[] = {{0.3, 4.0, 4.0, 0.0, 160, 30},  {1.1, 6.5, 5.0, 0.2, 150, 40},
                                    {-2.5, 3.2, 7.0, 0.0, 200, 180}, {0.0, -5.0, 5.0, 0.0, 250, 20},
                                    {0.7, 0.4, 0.45, 0.0, 100, 100}, {3.0, 8.0, 8.0, -0.3, 300, 250}};
    std::uint64_t hash = 14695981039346656037ull;
    int drawn = 0;
    for (const Placement& p : placements)
        for (const PathSampleFilter filter : filters)
            for (const PathCompositeOp op : ops)
                for (const double opacity : {1.0, 0.6})
                    for (const bool clipped : {false, true}) {
                        const double c = std::cos(p.angle), s = std::sin(p.angle);
                        const PathTransform t{c * p.scaleX, s * p.scaleX,
                                              -s * p.scaleY + p.skew * c * p.scaleY, c * p.scaleY, p.x, p.y};
                        const std::span<const std::uint8_t> mask = clipped ? std::span(clip) : std::span<const std::uint8_t>();
                        DecodedImage banded = destination(320, 240), single = destination(320, 240);
                        bool a = false, b = false;
                        {
                            const ThreadingScope on(true);
                            a = blitPathRasterAffine(banded, img, t, 1.5, 2, 33, 25, filter, opacity, mask, op);
                        }
                        {
                            const ThreadingScope off(false);
                            b = blitPathRasterAffine(single, img, t, 1.5, 2, 33, 25, filter, opacity, mask, op);
                        }
                        const std::string name = std::to_string(p.angle) + " filter " + std::to_string(int(filter)) +
                                                 " op " + std::to_string(int(op)) + " opacity " +
                                                 std::to_string(opacity) + (clipped ? " clipped" : "");
                        EXPECT_EQ(a, b) << name;
                        EXPECT_TRUE(banded.pixels == single.pixels) << name;
                        EXPECT_EQ(banded.revision, single.revision) << name;
                        drawn += a ? 1 : 0;
                        hash = combine(hash, pathRasterContentHash(banded));
                    }
    EXPECT_GT(drawn, 400);
    EXPECT_EQ(hash, 3295527927113677533ull);
}


// Draws large enough to be split over the pool, against the same draws on one thread.
TEST(RasterFastPaths, LargeTransformedImageDrawsSplitIntoBandsDrawTheSamePixels) {
    if (warmPathRasterWorkers() == 0)
        GTEST_SKIP() << "no workers on this machine";
    const DecodedImage img = sourceImage(37, 29);
    const std::vector<std::uint8_t> clip = gradientClip(640, 480);
    for (const double angle : {0.4, 2.2})
        for (const PathSampleFilter filter : {PathSampleFilter::Nearest, PathSampleFilter::Bilinear,
                                              PathSampleFilter::AveragedBicubic})
            for (const PathCompositeOp op : {PathCompositeOp::SourceOver, PathCompositeOp::Lighter,
                                             PathCompositeOp::Multiply})
                for (const bool clipped : {false, true}) {
                    const double c = std::cos(angle), s = std::sin(angle);
                    const PathTransform t{c * 15, s * 15, -s * 13, c * 13, 330, 200};
                    const std::span<const std::uint8_t> mask = clipped ? std::span(clip) : std::span<const std::uint8_t>();
                    DecodedImage banded = destination(640, 480), single = destination(640, 480);
                    PathRasterRowWork work;
                    PathRasterRowWork* previous = setPathRasterRowWorkForTesting(&work);
                    {
                        const ThreadingScope on(true);
                        blitPathRasterAffine(banded, img, t, 0, 0, 37, 29, filter, 0.8, mask, op);
                    }
                    setPathRasterRowWorkForTesting(previous);
                    {
                        const ThreadingScope off(false);
                        blitPathRasterAffine(single, img, t, 0, 0, 37, 29, filter, 0.8, mask, op);
                    }
                    const std::string name = std::to_string(angle) + " filter " + std::to_string(int(filter)) +
                                             " op " + std::to_string(int(op)) + (clipped ? " clipped" : "");
                    EXPECT_GT(work.tasks, 1u) << name;
                    EXPECT_TRUE(banded.pixels == single.pixels) << name;
                }
}

// Sprite-sized rotated and scaled draws as a canvas game's sprite batch makes them: fractional and
// negative placements, draws over every edge of the canvas, clipped and translucent, each filter and
// several composite operations, against the pixels they gave before edge coverage and clear samples
// were skipped (the pinned hash). Each draw lands on the last one's pixels, as in a frame.
TEST(RasterFastPaths, SpriteSizedTransformedDrawsKeepTheirPixels) {
    const SpriteRoadScope exact(false);
    const DecodedImage img = sourceImage(13, 18);
    const std::vector<std::uint8_t> clip = gradientClip(240, 160);
    const PathSampleFilter filters[] = {PathSampleFilter::Nearest, PathSampleFilter::Bilinear,
                                        PathSampleFilter::AveragedBilinear, PathSampleFilter::AveragedBicubic};
    const PathCompositeOp ops[] = {PathCompositeOp::SourceOver, PathCompositeOp::Lighter,
                                   PathCompositeOp::DestinationOut, PathCompositeOp::SourceAtop,
                                   PathCompositeOp::Xor, PathCompositeOp::Screen};
    struct Placement {
        double angle, scale, x, y;
    };
    const Placement placements[] = {{0.31, 0.5, 17.25, 30.5},   {-0.47, 0.83, 100.7, 80.1}, {0.05, 1.0, -3.4, -6.6},
                                    {0.44, 0.62, 236.9, 158.2}, {-0.2, 0.97, 120.5, -8.75}, {0.49, 0.71, -5.5, 150.3},
                                    {-0.01, 0.55, 60.0, 40.0},  {0.25, 1.0, 239.5, 10.25}};
    std::uint64_t hash = 14695981039346656037ull;
    int drawn = 0;
    for (const PathSampleFilter filter : filters)
        for (const PathCompositeOp op : ops)
            for (const bool clipped : {false, true}) {
                DecodedImage r = destination(240, 160);
                const std::span<const std::uint8_t> mask = clipped ? std::span(clip) : std::span<const std::uint8_t>();
                for (std::size_t i = 0; i < std::size(placements); ++i) {
                    const Placement& p = placements[i];
                    const double c = std::cos(p.angle) * p.scale, s = std::sin(p.angle) * p.scale;
                    // The anchor at the bottom middle, as a sprite batch places it.
                    const PathTransform t{c, s, -s, c, p.x - (c * 6.5 - s * 18), p.y - (s * 6.5 + c * 18)};
                    const double opacity = i % 3 == 0 ? 1.0 : 0.5 + 0.07 * double(i);
                    drawn += blitPathRasterAffine(r, img, t, 0, 0, 13, 18, filter, opacity, mask, op) ? 1 : 0;
                }
                hash = combine(hash, pathRasterContentHash(r));
            }
    EXPECT_GT(drawn, 250);
    EXPECT_EQ(hash, 550832589941488399ull);
}

struct BlitFastPathScope {
    bool previous;
    explicit BlitFastPathScope(bool enabled)
        : previous(setPathRasterBlitFastPathsEnabledForTesting(enabled)) {}
    ~BlitFastPathScope() { setPathRasterBlitFastPathsEnabledForTesting(previous); }
};

// The vector kernels capped at a level (0: the scalar loops of the fast road).
struct BlitSimdScope {
    int previous;
    explicit BlitSimdScope(int level) : previous(setPathRasterBlitSimdLevelForTesting(level)) {}
    ~BlitSimdScope() { setPathRasterBlitSimdLevelForTesting(previous); }
};

// Untransformed and translated draws at whole-pixel and fractional offsets, unscaled and scaled (the
// row copies, blends and integer filtering of a sprite engine's frame) against the per-pixel road in
// doubles, byte for byte: placements over every edge, sources
// cropped and whole, opaque, translucent and clear texels over clear, opaque and translucent
// destinations, each opacity, without a clip, under a rectangle clip and under a graded one, rows
// of fewer than eight columns and rows ending at the canvas's edge among them. A
// whole-opaque sprite runs through the same table, and the table runs at each vector level the CPU
// has (none, SSE2, AVX2).
TEST(RasterFastPaths, WholePixelBlitsMatchThePerPixelRoad) {
    const int levels = pathRasterBlitSimdLevelSupported() + 1;
    const std::uint32_t W = 120, H = 90;
    DecodedImage opaque = sourceImage(24, 20);
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4)
        opaque.pixels[i] = std::byte{255};
    const DecodedImage images[] = {sourceImage(24, 20), opaque};
    std::vector<std::uint8_t> rectClip(std::size_t(W) * H, 0);
    for (std::uint32_t y = 10; y < 70; ++y)
        for (std::uint32_t x = 15; x < 100; ++x)
            rectClip[std::size_t(y) * W + x] = 255;
    const std::vector<std::uint8_t> graded = [&] {
        std::vector<std::uint8_t> c(std::size_t(W) * H);
        for (std::size_t i = 0; i < c.size(); ++i)
            c[i] = std::uint8_t(i % 7 == 0 ? 0 : (i * 37) % 256);
        return c;
    }();
    const std::span<const std::uint8_t> clips[] = {{}, rectClip, graded};
    struct Source {
        double sx, sy, sw, sh;
    };
    // The narrow crop leaves rows of fewer than eight columns, which the vector kernel takes whole;
    // the 16-texel one at a fractional offset rows of 17 columns, the last alone, and the 17-texel
    // one at whole columns and a fractional row the same over whole pixels.
    const Source crops[] = {{0, 0, 24, 20}, {3, 2, 17, 15}, {5, 4, 5, 6}, {4, 3, 16, 12}};
    const double offsets[][2] = {{10, 12}, {-7, -5},  {110, 80},     {-23, 40},    {60, -19},
                                 {0, 0},   {101, 75}, {33.25, 20.5}, {-4.6, 61.9}, {97.3, -3.1},
                                 {41, 30.5}};
    int compared = 0, drawn = 0;
    for (int level = 0; level < levels; ++level)
        for (const DecodedImage& img : images)
            for (const std::span<const std::uint8_t> clip : clips)
                for (const double opacity : {1.0, 0.5, 0.13})
                    for (const PathSampleFilter filter :
                         {PathSampleFilter::Nearest, PathSampleFilter::Bilinear})
                        for (const Source& c : crops)
                            for (const bool transformed : {false, true})
                                for (const double scale : {1.0, 1.7, 0.6}) {
                                    DecodedImage fast = destination(W, H), general = destination(W, H);
                                    for (const auto& o : offsets) {
                                        const auto draw = [&](DecodedImage& r, bool enabled) {
                                            const BlitFastPathScope scope(enabled);
                                            const BlitSimdScope simd(level);
                                            if (transformed)
                                                return blitPathRasterAffine(
                                                    r, img, PathTransform{scale, 0, 0, scale, o[0], o[1]},
                                                    c.sx, c.sy, c.sw, c.sh, filter, opacity, clip,
                                                    PathCompositeOp::SourceOver);
                                            return blitPathRasterRectangle(r, img, o[0], o[1], c.sw * scale,
                                                                           c.sh * scale, c.sx, c.sy, c.sw,
                                                                           c.sh, filter, opacity, clip,
                                                                           PathCompositeOp::SourceOver);
                                        };
                                        const bool a = draw(fast, true), b = draw(general, false);
                                        ASSERT_EQ(a, b)
                                            << "offset " << o[0] << "," << o[1] << " opacity " << opacity;
                                        drawn += a ? 1 : 0;
                                    }
                                    for (std::uint32_t y = 0; y < H; ++y)
                                        for (std::uint32_t x = 0; x < W; ++x)
                                            ASSERT_EQ(pixel(fast, x, y), pixel(general, x, y))
                                                << "at " << x << "," << y << " opacity " << opacity
                                                << " clip "
                                                << (clip.data() == rectClip.data() ? "rect"
                                                    : clip.empty()                 ? "none"
                                                                                   : "graded")
                                                << (transformed ? " transformed" : "") << " crop " << c.sx
                                                << " scale " << scale << " vector level " << level;
                                    ++compared;
                                }
    EXPECT_EQ(compared, levels * 2 * 3 * 3 * 2 * 4 * 2 * 3);
    EXPECT_GT(drawn, compared * 6);
}

// Rotated, skewed, mirrored, scaled and translated source-over draws through the vector kernel
// against the general road, every pixel: sub-pixel offsets, edges cut by the canvas, tiny and huge
// scales, a mirrored determinant, draws along the axes (translated, scaled, flipped on either axis or
// both), the filters that take the kernel (bilinear, and the averaged ones minifying from a mipmap
// level) and those that do not (nearest, the cubic), opacities down to 1 / 255, without a clip and
// under one of clear, whole and graded pixels, source texels of every alpha over a destination of
// every alpha (a 256 × 64 canvas, one destination alpha per column).
TEST(RasterFastPaths, AffineBlitsMatchTheGeneralRoad) {
    if (pathRasterBlitSimdLevelSupported() < 2)
        GTEST_SKIP() << "no AVX2 on this machine";
    const SpriteRoadScope exact(false);
    DecodedImage img = makeRaster(23, 19);
    std::uint64_t state = 0x243f6a8885a308d3ull;
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        img.pixels[i] = std::byte(i % 4 == 3 ? (i / 4 * 11) % 256 : state >> 56);
    }
    // Clear and opaque blocks as sprites have them.
    for (std::uint32_t y = 0; y < 19; ++y)
        for (std::uint32_t x = 0; x < 23; ++x)
            if (x < 4 || (x > 12 && x < 18 && y > 5))
                img.pixels[(std::size_t(y) * 23 + x) * 4 + 3] = std::byte(x < 4 ? 0 : 255);
    const auto canvas = [] {
        DecodedImage r = makeRaster(256, 64);
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 256; ++x) {
                auto* p = reinterpret_cast<std::uint8_t*>(r.pixels.data()) + (std::size_t(y) * 256 + x) * 4;
                p[0] = std::uint8_t(x * 7 + y), p[1] = std::uint8_t(y * 29), p[2] = std::uint8_t(x ^ (y * 3));
                p[3] = std::uint8_t(x);
            }
        return r;
    };
    struct Placement {
        double angle, scaleX, scaleY, skew, x, y;
    };
    const Placement placements[] = {
        {0.3, 1.0, 1.0, 0.0, 40.37, 10.81},   {-0.5, 0.75, 0.75, 0.0, 100.5, 30.25},
        {0.01, 2.6, 2.6, 0.0, 180.1, -20.4},  {1.1, 4.0, 3.0, 0.4, 230.6, 5.5},     // past the right edge
        {-2.5, 0.6, 0.9, 0.0, -3.3, 50.2},    {0.0, -1.5, 1.5, 0.0, 130.0, 12.0},   // mirrored
        {0.2, 0.05, 0.07, 0.0, 60.9, 40.1},   {0.9, 40.0, 33.0, 0.0, 128.3, -300.7}, // tiny, huge
        {3.0, 0.3, 0.3, -0.3, 20.0, 60.0},    {0.0001, 1.0, 1.0, 0.0, 0.5, 0.5},
        {1.5707963267948966, 1.0, 1.0, 0.0, 200.0, 3.0},
        // Translated only and scaled along the axes at sub-pixel offsets, as sprite engines draw
        // (edge rows and columns of fractional coverage), one cut by the canvas's bottom and left.
        {0.0, 1.0, 1.0, 0.0, 70.3, 20.6},     {0.0, 0.7, 1.3, 0.0, 150.45, 33.9},
        {0.0, 1.0, 1.0, 0.0, -5.6, 52.3},     {0.0, 2.5, 0.6, 0.0, 240.7, -3.2},    // past the top right
        // Flipped along the axes at sub-pixel offsets: the general road's edge rows and columns.
        {0.0, -1.0, 1.0, 0.0, 90.3, 7.6},     {0.0, 1.0, -1.0, 0.0, 30.2, 12.3},     // cut at the top
        {0.0, -1.5, -0.8, 0.0, 250.7, 44.1},  {0.0, -1.0, 1.0, 0.0, 8.45, 40.5},     // cut at the left
        {0.0, -2.0, 2.0, 0.0, 160.0, 20.0}};
    const PathSampleFilter filters[] = {PathSampleFilter::Bilinear, PathSampleFilter::AveragedBilinear,
                                        PathSampleFilter::AveragedBicubic, PathSampleFilter::Nearest};
    std::vector<std::uint8_t> zones(256 * 64);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint32_t zone = (x / 9 + y / 5) % 3;
            zones[std::size_t(y) * 256 + x] = zone == 0 ? 0 : zone == 1 ? 255 : std::uint8_t(x * 7 + y * 13);
        }
    const std::span<const std::uint8_t> clips[] = {{}, zones};
    struct Crop {
        double sx, sy, sw, sh;
    };
    const Crop crops[] = {{0, 0, 23, 19}, {2.5, 1, 15.25, 14}};
    int drawn = 0;
    for (const Placement& p : placements)
        for (const PathSampleFilter filter : filters)
            for (const Crop& crop : crops)
                for (const std::span<const std::uint8_t> clip : clips)
                    for (const double opacity : {1.0, 0.999, 0.5, 0.13, 1.0 / 255}) {
                        const double c = std::cos(p.angle), s = std::sin(p.angle);
                        const PathTransform t{c * p.scaleX, s * p.scaleX,
                                              -s * p.scaleY + p.skew * c * p.scaleY, c * p.scaleY, p.x, p.y};
                        DecodedImage fast = canvas(), general = canvas();
                        bool a = false, b = false;
                        {
                            const BlitSimdScope simd(2);
                            a = blitPathRasterAffine(fast, img, t, crop.sx, crop.sy, crop.sw, crop.sh,
                                                     filter, opacity, clip, PathCompositeOp::SourceOver);
                        }
                        {
                            const BlitFastPathScope off(false);
                            b = blitPathRasterAffine(general, img, t, crop.sx, crop.sy, crop.sw, crop.sh,
                                                     filter, opacity, clip, PathCompositeOp::SourceOver);
                        }
                        ASSERT_EQ(a, b);
                        drawn += a ? 1 : 0;
                        for (std::uint32_t y = 0; y < 64; ++y)
                            for (std::uint32_t x = 0; x < 256; ++x)
                                ASSERT_EQ(pixel(fast, x, y), pixel(general, x, y))
                                    << "at " << x << "," << y << " angle " << p.angle << " scale "
                                    << p.scaleX << "," << p.scaleY << " filter " << int(filter) << " crop "
                                    << crop.sx << " opacity " << opacity << (clip.empty() ? "" : " clipped");
                    }
    EXPECT_GT(drawn, 1200);
}

// Bilinear draws at every pair of sixteenth offsets, of texels with scattered alphas (most quads
// mix clear, translucent and opaque taps) over a destination of every kind of alpha: the integer
// filter and weights against the floating-point road, after each draw. A wide strip shrunk to under
// a third spreads a group's taps further than the widest kernel picks them from two loads of a row.
// An opaque image's quads all take the opaque filter, whose rounding the mixed ones rarely reach.
TEST(RasterFastPaths, FractionalBlitsOfTranslucentTexelsMatchThePerPixelRoad) {
    const auto scattered = [](std::uint32_t w, std::uint32_t h, bool opaque = false) {
        DecodedImage img = makeRaster(w, h);
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        for (std::byte& b : img.pixels) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = std::byte(state >> 56);
        }
        for (std::size_t i = 3; i < img.pixels.size(); i += 20)
            img.pixels[i] = std::byte{0};
        for (std::size_t i = 7; i < img.pixels.size(); i += 28)
            img.pixels[i] = std::byte{255};
        if (opaque)
            for (std::size_t i = 3; i < img.pixels.size(); i += 4)
                img.pixels[i] = std::byte{255};
        return img;
    };
    struct Case {
        DecodedImage img;
        std::vector<double> scales;
    };
    const Case cases[] = {
        {scattered(12, 10), {1.0, 1.3}}, {scattered(72, 7), {0.3}}, {scattered(18, 10, true), {1.0, 0.7}}};
    for (const Case& c : cases)
        for (int level = 0; level <= pathRasterBlitSimdLevelSupported(); ++level)
            for (const double opacity : {1.0, 0.61})
                for (const double scale : c.scales) {
                    const DecodedImage& img = c.img;
                    DecodedImage fast = destination(24, 20), general = destination(24, 20);
                    for (int i = 0; i < 16; ++i)
                        for (int j = 0; j < 16; ++j) {
                            const double x = 3 + i / 16.0 + 1 / 64.0, y = 2 + j / 16.0 + 1 / 64.0;
                            const auto draw = [&](DecodedImage& r, bool enabled) {
                                const BlitFastPathScope scope(enabled);
                                const BlitSimdScope simd(level);
                                return blitPathRasterRectangle(r, img, x, y, img.width * scale,
                                                               img.height * scale, 0, 0, img.width,
                                                               img.height, PathSampleFilter::Bilinear,
                                                               opacity, {}, PathCompositeOp::SourceOver);
                            };
                            ASSERT_EQ(draw(fast, true), draw(general, false));
                            ASSERT_EQ(fast.pixels, general.pixels)
                                << "offset " << x << "," << y << " opacity " << opacity << " scale " << scale
                                << " vector level " << level;
                        }
                }
}

// Axis-aligned image draws under the other composite operations (a game's additive particles, its
// erasers and underlays): scaled up and down, at fractional offsets, cut by the canvas edges, cropped,
// nearest and bilinear, translucent, clipped, over clear, opaque and translucent pixels, each drawn
// whole and again in three bands of rows. Pinned to the pixels the per-pixel road gave.
TEST(RasterFastPaths, AxisAlignedCompositeBlitsKeepTheirPixels) {
    const std::uint32_t W = 160, H = 120;
    const DecodedImage img = sourceImage(19, 17);
    const std::vector<std::uint8_t> clip = gradientClip(W, H);
    const PathCompositeOp ops[] = {PathCompositeOp::Lighter, PathCompositeOp::DestinationOver,
                                   PathCompositeOp::DestinationOut, PathCompositeOp::Multiply,
                                   PathCompositeOp::Screen};
    struct Placement {
        double x, y, w, h, sx, sy, sw, sh;
    };
    const Placement placements[] = {{10, 12, 19, 17, 0, 0, 19, 17},
                                    {33.25, 20.5, 22.8, 20.4, 0, 0, 19, 17},
                                    {-6.6, 50.3, 40, 31, 2, 1, 15, 13},
                                    {140.4, 100.7, 30, 30, 0, 0, 19, 17},
                                    {70.1, -3.9, 3.2, 2.9, 0, 0, 19, 17},
                                    {5.5, 70.25, 9.5, 8.5, 4.5, 3, 9.5, 8.5},
                                    {90.75, 40.125, 57, 51, 0.25, 0.5, 18, 16},
                                    {-30, -20, 300, 240, 0, 0, 19, 17}};
    const std::uint32_t bands[][2] = {{0, 37}, {37, 38}, {38, H}};
    std::uint64_t hash = 14695981039346656037ull;
    int drawn = 0;
    for (const PathCompositeOp op : ops)
        for (const PathSampleFilter filter : {PathSampleFilter::Nearest, PathSampleFilter::Bilinear})
            for (const double opacity : {1.0, 0.45})
                for (const bool clipped : {false, true}) {
                    const std::span<const std::uint8_t> mask =
                        clipped ? std::span(clip) : std::span<const std::uint8_t>();
                    DecodedImage whole = destination(W, H), banded = destination(W, H);
                    for (const Placement& p : placements) {
                        const auto draw = [&](DecodedImage& r) {
                            return blitPathRasterRectangle(r, img, p.x, p.y, p.w, p.h, p.sx, p.sy, p.sw, p.sh,
                                                           filter, opacity, mask, op);
                        };
                        drawn += draw(whole) ? 1 : 0;
                        for (const auto& band : bands) {
                            const PathRasterBandScope scope(band[0], band[1]);
                            (void)draw(banded);
                        }
                    }
                    const std::string name = "op " + std::to_string(int(op)) + " filter " +
                                             std::to_string(int(filter)) + " opacity " +
                                             std::to_string(opacity) + (clipped ? " clipped" : "");
                    EXPECT_TRUE(whole.pixels == banded.pixels) << name;
                    hash = combine(hash, pathRasterContentHash(whole));
                }
    EXPECT_GT(drawn, 240);
    EXPECT_EQ(hash, 1193458929245303526ull);
}

// Additive draws four pixels at a time against the per-pixel road, byte for byte after every draw:
// seeded placements (fractional offsets, scaled up and down, cropped, cut by the canvas edges, runs of
// one to six columns), both filters, translucent and clipped, over pixels of every alpha, among them
// sums that reach 255 and halves the rounding splits.
TEST(RasterFastPaths, AdditiveBlitsFourAtATimeMatchThePerPixelRoad) {
    if (pathRasterBlitSimdLevelSupported() < 2)
        GTEST_SKIP() << "no AVX2";
    const std::uint32_t W = 61, H = 47;
    const DecodedImage images[] = {sourceImage(19, 17), sourceImage(16, 16), sourceImage(1, 3)};
    const std::vector<std::uint8_t> clip = gradientClip(W, H);
    std::uint64_t state = 0x2545f4914f6cdd1dull;
    const auto next = [&](double lo, double hi) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * double(state >> 11) / double(1ull << 53);
    };
    int drawn = 0;
    for (const PathSampleFilter filter : {PathSampleFilter::Nearest, PathSampleFilter::Bilinear})
        for (const bool clipped : {false, true}) {
            const std::span<const std::uint8_t> mask =
                clipped ? std::span(clip) : std::span<const std::uint8_t>();
            DecodedImage lanes = destination(W, H), scalar = destination(W, H);
            for (int i = 0; i < 700; ++i) {
                const DecodedImage& img = images[i % 3];
                // A quarter unscaled on whole pixels: texel for pixel, where the sums' halves fall.
                const bool whole = i % 4 == 1;
                const double sw = i % 5 == 0 ? next(1, img.width) : img.width;
                const double sh = i % 5 == 0 ? next(1, img.height) : img.height;
                const double sx = whole ? 0 : next(0, img.width - sw),
                             sy = whole ? 0 : next(0, img.height - sh);
                const double w = whole        ? sw
                                 : i % 7 == 0 ? next(0.3, 6)
                                              : next(2, 40),
                             h = whole ? sh : next(0.5, 30);
                const double x = std::floor(next(-10, W)) + (whole ? 0 : next(0, 1));
                const double y = std::floor(next(-8, H)) + (whole ? 0 : next(0, 1));
                const double opacity = i % 3 == 0 ? 1.0 : i % 3 == 1 ? 0.5 : next(0.02, 1);
                const auto draw = [&](DecodedImage& r, bool fast) {
                    const BlitFastPathScope scope(fast);
                    return blitPathRasterRectangle(r, img, x, y, w, h, sx, sy, sw, sh, filter, opacity, mask,
                                                   PathCompositeOp::Lighter);
                };
                const bool a = draw(lanes, true), b = draw(scalar, false);
                ASSERT_EQ(a, b) << "draw " << i;
                drawn += a ? 1 : 0;
                ASSERT_TRUE(lanes.pixels == scalar.pixels)
                    << "draw " << i << " at " << x << "," << y << " size " << w << "x" << h << " filter "
                    << int(filter) << (clipped ? " clipped" : "");
                // Now and then the pixels start again from every kind of alpha.
                if (i % 100 == 99)
                    lanes = scalar = destination(W, H);
            }
        }
    EXPECT_GT(drawn, 2000);
}

TEST(RasterFastPaths, PatternFillsKeepTheirPixels) {
    DecodedImage tile = sourceImage(7, 5);
    DecodedImage opaqueTile = sourceImage(8, 8);
    for (std::size_t i = 3; i < opaqueTile.pixels.size(); i += 4)
        opaqueTile.pixels[i] = std::byte{255};
    const std::vector<std::uint8_t> clip = gradientClip(128, 96);
    const PathPolyline shapes[] = {rect(0, 0, 128, 96), rect(10, 7, 120, 90), rect(13.25, 9.5, 100.75, 81.4),
                                   PathPolyline{{{40, 10}, {125, 30}, {60, 93}}, true}};
    const PathTransform shifts[] = {{1, 0, 0, 1, 0, 0},   {1, 0, 0, 1, 3, -2},      {1, 0, 0, 1, -1000003, 7},
                                    {1, 0, 0, 1, 0.5, 0}, {0.5, 0.2, -0.2, 0.5, 1, 2}};
    const std::pair<bool, bool> repeats[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    std::uint64_t hash = 14695981039346656037ull;
    for (const DecodedImage* image : {&tile, &opaqueTile})
        for (const PathPolyline& shape : shapes)
            for (const PathTransform& inverse : shifts)
                for (const auto& [repeatX, repeatY] : repeats)
                    for (const PathCompositeOp op : {PathCompositeOp::SourceOver, PathCompositeOp::Lighter})
                        for (const double opacity : {1.0, 0.5})
                            for (const bool clipped : {false, true})
                                for (const PathSampleFilter filter : {PathSampleFilter::Nearest, PathSampleFilter::Bilinear}) {
                                    DecodedImage r = destination(128, 96);
                                    const PathPattern pattern{image, inverse, repeatX, repeatY, filter, opacity};
                                    fillPathPattern(r, std::span(&shape, 1), PathFillRule::NonZero, pattern, op,
                                                    clipped ? std::span(clip) : std::span<const std::uint8_t>());
                                    hash = combine(hash, pathRasterContentHash(r));
                                }
    EXPECT_EQ(hash, 4656477110519078214ull);
}


// A rectangle with whole-pixel corners is painted without scanning its coverage; the same rectangle
// given with a point midway along an edge is scanned. Both roads give the same bytes: rectangles
// inside, across the raster's edges and beyond it, either winding, closed by a repeated first point,
// under every shift, repeat mode, operator, opacity, clip and filter.
TEST(RasterFastPaths, AlignedRectanglePatternFillsMatchTheScannedFill) {
    DecodedImage tile = sourceImage(7, 5);
    DecodedImage opaqueTile = sourceImage(8, 8);
    for (std::size_t i = 3; i < opaqueTile.pixels.size(); i += 4)
        opaqueTile.pixels[i] = std::byte{255};
    const std::vector<std::uint8_t> clip = gradientClip(128, 96);
    struct Box {
        double x0, y0, x1, y1;
    };
    const Box boxes[] = {{0, 0, 128, 96}, {10, 7, 120, 90}, {-20, -5, 40, 30}, {100, 80, 300, 200},
                         {-50, -50, 500, 500}, {90, 10, 30, 70}, {5, 60, 6, 61}};
    const PathTransform shifts[] = {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 3, -2}, {1, 0, 0, 1, -1000003, 7},
                                    {1, 0, 0, 1, 0.5, 0}, {0.5, 0.2, -0.2, 0.5, 1, 2}};
    int compared = 0;
    for (const DecodedImage* image : {&tile, &opaqueTile})
        for (const Box& b : boxes)
            for (const int winding : {0, 1, 2})
                for (const PathTransform& inverse : shifts)
                    for (const auto& [repeatX, repeatY] : {std::pair{true, true}, std::pair{true, false},
                                                           std::pair{false, true}, std::pair{false, false}})
                        for (const PathCompositeOp op : {PathCompositeOp::SourceOver, PathCompositeOp::Lighter})
                            for (const double opacity : {1.0, 0.5})
                                for (const bool clipped : {false, true})
                                    for (const PathSampleFilter filter :
                                         {PathSampleFilter::Nearest, PathSampleFilter::Bilinear}) {
                                        PathPolyline aligned = rect(b.x0, b.y0, b.x1, b.y1);
                                        if (winding == 1)
                                            std::reverse(aligned.points.begin(), aligned.points.end());
                                        if (winding == 2)
                                            aligned.points.push_back(aligned.points.front());
                                        PathPolyline scanned = rect(b.x0, b.y0, b.x1, b.y1);
                                        scanned.points.insert(scanned.points.begin() + 1,
                                                              PathPoint{(b.x0 + b.x1) / 2, b.y0});
                                        const PathPattern pattern{image, inverse, repeatX, repeatY, filter, opacity};
                                        const std::span<const std::uint8_t> within =
                                            clipped ? std::span(clip) : std::span<const std::uint8_t>();
                                        DecodedImage fast = destination(128, 96);
                                        DecodedImage slow = destination(128, 96);
                                        const bool fastWrote = fillPathPattern(fast, std::span(&aligned, 1),
                                                                               PathFillRule::NonZero, pattern, op, within);
                                        const bool slowWrote = fillPathPattern(slow, std::span(&scanned, 1),
                                                                               PathFillRule::NonZero, pattern, op, within);
                                        ASSERT_EQ(fastWrote, slowWrote);
                                        ASSERT_EQ(fast.revision, slow.revision);
                                        ASSERT_TRUE(fast.pixels == slow.pixels)
                                            << b.x0 << "," << b.y0 << "," << b.x1 << "," << b.y1 << " winding "
                                            << winding << " shift " << inverse.e << " repeat " << repeatX << repeatY
                                            << " opacity " << opacity << " clipped " << clipped;
                                        ++compared;
                                    }
    EXPECT_EQ(compared, 2 * 7 * 3 * 5 * 4 * 2 * 2 * 2 * 2);
}

// Fully covered runs under opaque image rows copy prepared texel rows, kept per image row for short
// images and built anew for tall ones; a clip that lets everything through paints texel by texel.
// Both give the same bytes over image widths below, at and above the period, and tall images.
TEST(RasterFastPaths, OpaqueTexelRowsMatchTexelByTexelPainting) {
    const std::uint32_t w = 300, h = 40;
    const std::vector<std::uint8_t> open(std::size_t(w) * h, 255);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 2}, {8, 8}, {299, 3}, {300, 5}, {301, 4},
                                                              {5, 1000}};
    const PathTransform shifts[] = {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 7, -3}, {1, 0, 0, 1, -1000003, 11}};
    const PathPolyline shapes[] = {rect(0, 0, w, h), rect(13, 2, 290, 39),
                                   PathPolyline{{{10, 0}, {290, 15}, {40, 40}}, true}};
    for (const auto& [iw, ih] : sizes) {
        DecodedImage image = sourceImage(iw, ih);
        for (std::size_t i = 3; i < image.pixels.size(); i += 4)
            image.pixels[i] = std::byte{255};
        for (const PathTransform& inverse : shifts)
            for (const PathPolyline& shape : shapes) {
                const PathPattern pattern{&image, inverse, true, true, PathSampleFilter::Nearest, 1.0};
                DecodedImage blocks = destination(w, h);
                DecodedImage texels = destination(w, h);
                fillPathPattern(blocks, std::span(&shape, 1), PathFillRule::NonZero, pattern,
                                PathCompositeOp::SourceOver, {});
                fillPathPattern(texels, std::span(&shape, 1), PathFillRule::NonZero, pattern,
                                PathCompositeOp::SourceOver, open);
                ASSERT_TRUE(blocks.pixels == texels.pixels) << iw << "x" << ih << " shift " << inverse.e;
            }
    }
}

// Pattern fills large enough to be split over the pool and pattern-painted coverage masks (text
// under a pattern), against the pixels they gave before fully covered runs copied opaque texel rows
// as blocks (the pinned hash): opaque and translucent tiles, whole-pixel and fractional shifts,
// coverage with holes and partial edges, clipped and not.
TEST(RasterFastPaths, LargePatternFillsAndPatternMasksKeepTheirPixels) {
    DecodedImage tile = sourceImage(7, 5);
    DecodedImage opaqueTile = sourceImage(8, 8);
    for (std::size_t i = 3; i < opaqueTile.pixels.size(); i += 4)
        opaqueTile.pixels[i] = std::byte{255};
    // Opaque but for one texel, so only some image rows are wholly opaque.
    DecodedImage mostlyOpaque = opaqueTile;
    mostlyOpaque.pixels[(3 * 8 + 5) * 4 + 3] = std::byte{128};
    const std::vector<std::uint8_t> clip = gradientClip(640, 360);
    const PathPolyline shapes[] = {rect(0, 0, 640, 360), rect(3, 2, 600.5, 351.25),
                                   PathPolyline{{{40, 10}, {630, 90}, {90, 350}}, true}};
    const PathTransform shifts[] = {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 5, -3}, {1, 0, 0, 1, -1000003, 7},
                                    {1, 0, 0, 1, 0.25, 0}};
    std::vector<std::uint8_t> mask(std::size_t(97) * 41);
    for (std::uint32_t y = 0; y < 41; ++y)
        for (std::uint32_t x = 0; x < 97; ++x)
            mask[std::size_t(y) * 97 + x] = (x / 9 + y / 7) % 3 == 0 ? 255 : (x + y) % 5 == 0 ? 0 : std::uint8_t(x * 11 + y);
    std::uint64_t hash = 14695981039346656037ull;
    for (const DecodedImage* image : {&tile, &opaqueTile, &mostlyOpaque})
        for (const PathTransform& inverse : shifts)
            for (const auto& [repeatX, repeatY] : {std::pair{true, true}, std::pair{false, true}})
                for (const double opacity : {1.0, 0.5})
                    for (const bool clipped : {false, true}) {
                            const PathCompositeOp op = PathCompositeOp::SourceOver;
                            const PathPattern pattern{image, inverse, repeatX, repeatY, PathSampleFilter::Bilinear,
                                                      opacity};
                            const std::span<const std::uint8_t> within =
                                clipped ? std::span(clip) : std::span<const std::uint8_t>();
                            for (const PathPolyline& shape : shapes) {
                                DecodedImage r = destination(640, 360);
                                fillPathPattern(r, std::span(&shape, 1), PathFillRule::NonZero, pattern, op, within);
                                hash = combine(hash, pathRasterContentHash(r));
                            }
                            for (const auto& [x, y] : {std::pair{10, 20}, std::pair{-30, -9}, std::pair{600, 330}}) {
                                DecodedImage r = destination(640, 360);
                                blitPathAlphaMaskPattern(r, mask, 97, 41, x, y, pattern, op, within);
                                hash = combine(hash, pathRasterContentHash(r));
                            }
                        }
    EXPECT_EQ(hash, 8573602973879229088ull);
}

} // namespace
// The scan's crossings four edges at a time against one or two at a time, over every byte: long
// strokes whose rows are crossed thousands of times (edges ending, entering and swapping order
// between sub-scanlines), fills by either rule, shapes with edges on whole and half rows.
TEST(RasterFastPaths, WideLaneScanMatchesTheNarrowWalk) {
    if (pathRasterBlitSimdLevelSupported() < 2)
        GTEST_SKIP() << "no AVX2 on this machine";
    struct Case {
        const char* name;
        int segments;
        double amplitude, frequency, width;
        PathLineJoin join;
        PathLineCap cap;
        PathFillRule rule;
        bool stroke;
    };
    const Case cases[] = {
        {"dense wave, hairline", 20'000, 90, 0.05, 1, PathLineJoin::Miter, PathLineCap::Butt, PathFillRule::NonZero, true},
        {"sparse wave, wide round", 300, 80, 0.2, 7.5, PathLineJoin::Round, PathLineCap::Round, PathFillRule::NonZero, true},
        {"zigzag, bevel, square", 2'000, 60, 1.7, 2.25, PathLineJoin::Bevel, PathLineCap::Square, PathFillRule::NonZero, true},
        {"star, nonzero fill", 997, 95, 0.0, 0, PathLineJoin::Miter, PathLineCap::Butt, PathFillRule::NonZero, false},
        {"star, even-odd fill", 997, 95, 0.0, 0, PathLineJoin::Miter, PathLineCap::Butt, PathFillRule::EvenOdd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathBuilder b;
        if (c.stroke) {
            b.moveTo(4, 100);
            for (int i = 1; i <= c.segments; ++i)
                b.lineTo(4 + 248.0 * i / c.segments, 100 + c.amplitude * std::sin(i * c.frequency) + (i % 2) * 0.5);
        } else {
            // A star polygon whose edges cross each other many times on every row.
            for (int i = 0; i < c.segments; ++i) {
                const double t = 2.0 * 3.141592653589793 * double((i * 431) % c.segments) / c.segments;
                const double x = 128 + c.amplitude * std::cos(t), y = 100 + c.amplitude * std::sin(t);
                if (i == 0)
                    b.moveTo(x, y);
                else
                    b.lineTo(x, std::round(y * 2) / 2 + (i % 3 == 0 ? 0.0 : 0.3));
            }
            b.closePath();
        }
        std::vector<PathPolyline> shape = b.flatten({}, 0.25);
        if (c.stroke) {
            PathStrokeStyle style;
            style.lineWidth = c.width;
            style.lineJoin = c.join;
            style.lineCap = c.cap;
            shape = strokePathOutline(shape, style, 0.25, false);
        }
        const auto draw = [&](bool wide) {
            usePathScanWideLanes(wide);
            DecodedImage r = makeRaster(256, 200);
            EXPECT_TRUE(fillPath(r, shape, c.rule, {20, 30, 140, 200}, PathCompositeOp::SourceOver, {}));
            return r;
        };
        const DecodedImage wide = draw(true), narrow = draw(false);
        usePathScanWideLanes(true);
        ASSERT_EQ(wide.pixels.size(), narrow.pixels.size());
        std::size_t differing = 0, inked = 0;
        for (std::size_t i = 0; i < wide.pixels.size(); ++i) {
            differing += wide.pixels[i] != narrow.pixels[i];
            inked += i % 4 == 3 && wide.pixels[i] != std::byte{0};
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(inked, 2'000u); // the case draws something
    }
}

// Long paths whose rows are scanned in bands over the pool, each band starting its scan afresh,
// against the same fills scanned on one thread, over every byte: waves with crowded turning
// rows, zig-zags crossing each row thousands of times, long thin slivers, a turned and scaled wave,
// dashes and round joins, each clipped or not and blended two ways.
TEST(RasterFastPaths, LongPathsScannedInBandsMatchOneThreadsScan) {
    if (warmPathRasterWorkers() == 0)
        GTEST_SKIP() << "no workers on this machine";
    struct Case {
        const char* name;
        int segments;
        double amplitude, frequency, width;
        PathLineJoin join;
        std::vector<double> dashes;
        PathTransform transform;
        bool slivers;
    };
    const PathTransform none{};
    const double c = std::cos(0.6), s = std::sin(0.6);
    const Case cases[] = {
        {"hairline wave", 12'000, 130, 0.05, 1, PathLineJoin::Miter, {}, none, false},
        {"zig-zag", 9'000, 135, 2.9, 1, PathLineJoin::Miter, {}, none, false},
        {"turned scaled wave", 12'000, 90, 0.07, 1, PathLineJoin::Bevel, {}, {c * 0.8, s * 0.8, -s * 1.2, c * 1.2, 150, -40}, false},
        {"dashed wave", 12'000, 120, 0.04, 1.5, PathLineJoin::Miter, {3, 2}, none, false},
        {"round wide wave", 3'000, 110, 0.09, 2.5, PathLineJoin::Round, {}, none, false},
        {"thin slivers", 5'000, 0, 0, 0, PathLineJoin::Miter, {}, none, true},
    };
    const std::vector<std::uint8_t> clip = gradientClip(320, 300);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PathPolyline> shape;
        if (k.slivers) {
            // Long diagonal quads a tenth of a pixel wide, each crossing most rows.
            for (int i = 0; i < k.segments; ++i) {
                const double x = 5 + (i * 0.04), y = 3 + (i % 11) * 0.37;
                shape.push_back(PathPolyline{{{x, y}, {x + 100, y + 290}, {x + 100.1, y + 290}, {x + 0.1, y}}, true});
            }
        } else {
            PathBuilder b;
            b.moveTo(6, 150);
            for (int i = 1; i <= k.segments; ++i)
                b.lineTo(6 + 300.0 * i / k.segments, 150 + k.amplitude * std::sin(i * k.frequency));
            std::vector<PathPolyline> line = b.flatten({}, 0.25);
            PathStrokeStyle style;
            style.lineWidth = k.width;
            style.lineJoin = k.join;
            style.dashPattern = k.dashes;
            shape = strokePathOutline(line, style, 0.25, false);
            transformPathPolylinesInPlace(shape, k.transform);
        }
        ASSERT_GE(collectEdges(shape).edges.size(), 8'192u); // a long path's scan
        for (const bool clipped : {false, true})
            for (const PathCompositeOp op : {PathCompositeOp::SourceOver, PathCompositeOp::Lighter}) {
                const std::span<const std::uint8_t> mask = clipped ? std::span(clip) : std::span<const std::uint8_t>();
                // Fresh sightings each time: a fill seen before records or replays its coverage on
                // one thread instead.
                releasePathRasterResources();
                DecodedImage banded = destination(320, 300), single = destination(320, 300);
                PathRasterRowWork work;
                PathRasterRowWork* previous = setPathRasterRowWorkForTesting(&work);
                {
                    const ThreadingScope on(true);
                    EXPECT_TRUE(fillPath(banded, shape, PathFillRule::NonZero, {200, 40, 90, 170}, op, mask));
                }
                setPathRasterRowWorkForTesting(previous);
                releasePathRasterResources();
                {
                    const ThreadingScope off(false);
                    EXPECT_TRUE(fillPath(single, shape, PathFillRule::NonZero, {200, 40, 90, 170}, op, mask));
                }
                const std::string name = std::string(clipped ? "clipped " : "") + std::to_string(int(op));
                EXPECT_GT(work.tasks, 1u) << name; // split in bands
                std::size_t differing = 0;
                for (std::size_t i = 0; i < banded.pixels.size(); ++i)
                    differing += banded.pixels[i] != single.pixels[i];
                EXPECT_EQ(differing, 0u) << name;
                EXPECT_FALSE(banded.pixels == destination(320, 300).pixels) << name; // the case draws something
            }
    }
}

// A long path's rows painted from their coverage four columns at a time against the same rows painted
// run by run (the vector level capped at none), every byte and the changed flag: a hairline wave and
// a wide one with runs of full coverage, opaque and translucent colours, over a clear canvas, over
// pixels of every kind of alpha and over the same draw once more; a wave running off the canvas's
// right side, and many small circles in one path.
TEST(RasterFastPaths, LongPathRowsPaintedInLanesMatchRunByRun) {
    if (pathRasterBlitSimdLevelSupported() < 2)
        GTEST_SKIP() << "no AVX2 on this machine";
    struct Case {
        const char* name;
        int segments;
        double amplitude, frequency, width, right;
        bool circles;
    };
    const Case cases[] = {
        {"hairline wave", 12'000, 130, 0.05, 1, 300, false},
        {"wide wave", 4'000, 110, 0.03, 6.5, 300, false},
        {"wave off the right side", 12'000, 120, 0.05, 1.25, 360, false},
        {"small circles", 3'000, 0, 0, 0, 0, true},
    };
    const PathRasterColor colours[] = {{200, 40, 90, 255}, {20, 130, 250, 97}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PathPolyline> shape;
        PathBuilder b;
        if (k.circles) {
            for (int i = 0; i < k.segments; ++i) {
                const double x = 6 + (i * 37) % 308 + (i % 7) * 0.13, y = 6 + (i * 53) % 288 + (i % 5) * 0.21;
                b.moveTo(x + 3, y);
                b.arcCenter(x, y, 3, 0, 2 * 3.141592653589793, false);
            }
            shape = b.flatten({}, 0.25);
        } else {
            b.moveTo(6, 150);
            for (int i = 1; i <= k.segments; ++i)
                b.lineTo(6 + k.right * i / k.segments, 150 + k.amplitude * std::sin(i * k.frequency));
            PathStrokeStyle style;
            style.lineWidth = k.width;
            shape = strokePathOutline(b.flatten({}, 0.25), style, 0.25, false);
        }
        ASSERT_GE(collectEdges(shape).edges.size(), 8'192u); // a long path's scan
        for (const PathRasterColor& colour : colours)
            for (const bool clear : {true, false}) {
                const auto draw = [&](int level) {
                    const BlitSimdScope simd(level);
                    releasePathRasterResources(); // no recorded coverage replayed
                    DecodedImage r = clear ? makeRaster(320, 300) : destination(320, 300);
                    std::vector<bool> changed;
                    for (int pass = 0; pass < 2; ++pass)
                        changed.push_back(fillPath(r, shape, PathFillRule::NonZero, colour,
                                                   PathCompositeOp::SourceOver, {}));
                    return std::pair(r.pixels, changed);
                };
                const auto lanes = draw(2), runs = draw(0);
                const std::string name = std::string(clear ? "clear " : "") + std::to_string(colour.a);
                std::size_t differing = 0;
                for (std::size_t i = 0; i < lanes.first.size(); ++i)
                    differing += lanes.first[i] != runs.first[i];
                EXPECT_EQ(differing, 0u) << name;
                EXPECT_EQ(lanes.second, runs.second) << name;
                EXPECT_TRUE(runs.second[0]) << name; // the case draws something
            }
    }
}

// Fills whose edge list leaves out the edges lying between two sub-scanlines against the same fills
// over the whole list, every byte: strokes of every width, join, cap and dash, turned and scaled,
// crossing themselves, with repeated points, beyond the coordinate budget, and edges ending exactly
// on sub-scanlines.
TEST(RasterFastPaths, FillsWithoutIdleEdgesKeepTheirPixels) {
    struct Case {
        const char* name;
        std::vector<PathPoint> points;
        bool closed;
        double width;
        PathLineJoin join;
        PathLineCap cap;
        std::vector<double> dashes;
        PathTransform transform;
        PathFillRule rule;
        bool stroke;
    };
    const auto wave = [](int n, double amplitude, double frequency, double jitter) {
        std::vector<PathPoint> p{{6, 150}};
        for (int i = 1; i <= n; ++i)
            p.push_back({6 + 300.0 * i / n, 150 + amplitude * std::sin(i * frequency) + (i % 3) * jitter});
        return p;
    };
    std::vector<PathPoint> star, repeated, steps, huge, flat, saw;
    for (int i = 0; i < 997; ++i) {
        const double t = 2.0 * 3.141592653589793 * double((i * 431) % 997) / 997;
        star.push_back({160 + 120 * std::cos(t), 150 + 120 * std::sin(t)});
    }
    for (int i = 0; i < 3'000; ++i) {
        const PathPoint q{10 + 0.1 * i, 150 + 80 * std::sin(i * 0.3)};
        repeated.push_back(q);
        if (i % 4 == 0)
            repeated.push_back(q); // zero-length segments
        if (i % 7 == 0)
            repeated.push_back({q.x - 0.05, q.y}); // and straight back
    }
    // Nearly flat segments whose ends sit on sub-scanlines and halfway between them.
    for (int i = 0; i < 2'400; ++i)
        steps.push_back({10 + 0.125 * i, 40 + 0.125 * (i % 17) + (i % 2 ? 0.0625 : 0.0) + 2 * (i / 200)});
    // A saw whose teeth run from one sub-scanline to the next (some from between two), over a block.
    for (int i = 0; i < 140; ++i)
        saw.push_back({20.0 + 2 * i + (i % 3) * 0.5, 10.125 + 0.25 * (i % 2) + 0.5 * (i % 5 == 0) + 0.05 * (i % 7 == 0)});
    saw.push_back({300, 200});
    saw.push_back({20, 200});
    // Long edges across the raster, each a tenth of a pixel high or less.
    for (int i = 0; i < 2'000; ++i)
        flat.push_back({i % 2 ? 300.0 - (i % 7) : 20.0 + (i % 5), 10 + 0.1 * i + (i % 3) * 0.03});
    for (int i = 0; i < 800; ++i)
        huge.push_back({i % 2 ? -3e9 + i : 3e9 - i, 20 + 0.33 * i});
    std::vector<Case> cases = {
        {"hairline wave", wave(20'000, 130, 0.05, 0), false, 1, PathLineJoin::Miter, PathLineCap::Butt, {}, {}, PathFillRule::NonZero, true},
        {"wide round wave", wave(3'000, 110, 0.09, 0.2), false, 6.5, PathLineJoin::Round, PathLineCap::Round, {}, {}, PathFillRule::NonZero, true},
        {"bevel square zig-zag", wave(4'000, 120, 2.9, 0), false, 2.25, PathLineJoin::Bevel, PathLineCap::Square, {}, {}, PathFillRule::NonZero, true},
        {"dashed wave, round caps", wave(12'000, 120, 0.04, 0.1), false, 1.5, PathLineJoin::Miter, PathLineCap::Round, {3, 2, 0, 1}, {}, PathFillRule::NonZero, true},
        {"turned scaled wave", wave(12'000, 90, 0.07, 0), false, 0.8, PathLineJoin::Miter, PathLineCap::Butt, {}, {0.8 * std::cos(0.6), 0.8 * std::sin(0.6), -1.2 * std::sin(0.6), 1.2 * std::cos(0.6), 150, -40}, PathFillRule::NonZero, true},
        {"self-crossing star", star, true, 1.25, PathLineJoin::Miter, PathLineCap::Butt, {}, {}, PathFillRule::NonZero, true},
        {"repeated points", repeated, false, 0.75, PathLineJoin::Round, PathLineCap::Square, {}, {}, PathFillRule::NonZero, true},
        {"ends on sub-scanlines", steps, false, 0.25, PathLineJoin::Miter, PathLineCap::Butt, {}, {}, PathFillRule::NonZero, true},
        {"beyond the budget", huge, false, 1, PathLineJoin::Bevel, PathLineCap::Butt, {}, {}, PathFillRule::NonZero, true},
        {"flat zig-zag, even-odd fill", flat, true, 0, PathLineJoin::Miter, PathLineCap::Butt, {}, {}, PathFillRule::EvenOdd, false},
        {"saw on sub-scanlines, nonzero fill", saw, true, 0, PathLineJoin::Miter, PathLineCap::Butt, {}, {}, PathFillRule::NonZero, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PathPolyline> shape{PathPolyline{k.points, k.closed}};
        if (k.stroke) {
            PathStrokeStyle style;
            style.lineWidth = k.width;
            style.lineJoin = k.join;
            style.lineCap = k.cap;
            style.dashPattern = k.dashes;
            shape = strokePathOutline(shape, style, 0.25, false);
            transformPathPolylinesInPlace(shape, k.transform);
        }
        const std::size_t whole = collectEdges(shape).edges.size();
        usePathEdgeThinning(true);
        EXPECT_LT(collectEdges(shape, EdgeThinning::ScanRows).edges.size(), whole); // some are left out
        const auto draw = [&](bool thin) {
            usePathEdgeThinning(thin);
            releasePathRasterResources();
            DecodedImage r = destination(320, 300);
            fillPath(r, shape, k.rule, {200, 40, 90, 170}, PathCompositeOp::SourceOver, {});
            return r;
        };
        const DecodedImage thinned = draw(true), full = draw(false);
        usePathEdgeThinning(true);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < full.pixels.size(); ++i)
            differing += thinned.pixels[i] != full.pixels[i];
        EXPECT_EQ(differing, 0u);
        EXPECT_FALSE(full.pixels == destination(320, 300).pixels); // the case draws something
    }
}

// Long stroke runs outlined in parts over the pool against the outline made in one pass, point for
// point and piece for piece: every join and cap, closed and open, dashed, a run just past one part; as
// joined contours and as a polygon for each segment and join.
TEST(RasterFastPaths, StrokeOutlinesMadeInPartsMatchOnePass) {
  for (const bool joined : {true, false}) {
    SCOPED_TRACE(joined ? "joined" : "pieces");
    usePathJoinedStrokeOutlines(joined);
    struct Case {
        const char* name;
        int segments;
        double width;
        PathLineJoin join;
        PathLineCap cap;
        std::vector<double> dashes;
        bool closed;
    };
    const Case cases[] = {
        {"miter, butt", 10'000, 1, PathLineJoin::Miter, PathLineCap::Butt, {}, false},
        {"round, round", 3'000, 3.5, PathLineJoin::Round, PathLineCap::Round, {}, false},
        {"bevel, square, closed", 5'000, 2, PathLineJoin::Bevel, PathLineCap::Square, {}, true},
        {"just past one part", 2'049, 0.5, PathLineJoin::Miter, PathLineCap::Square, {}, false},
        {"dashed, long dashes", 8'000, 1.5, PathLineJoin::Miter, PathLineCap::Round, {20000, 3}, false},
    };
    PathOutlineChain reused;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PathPoint> points;
        for (int i = 0; i <= k.segments; ++i)
            points.push_back({6 + 300.0 * i / k.segments + (i % 2) * 0.3, 150 + 120 * std::sin(i * 0.05) + (i % 5 == 0)});
        const std::vector<PathPolyline> line{PathPolyline{points, k.closed}};
        PathStrokeStyle style;
        style.lineWidth = k.width;
        style.lineJoin = k.join;
        style.lineCap = k.cap;
        style.dashPattern = k.dashes;
        const auto outline = [&](bool parts) {
            usePathOutlineParts(parts);
            PathOutline out;
            strokePathOutline(line, style, 0.25, false, out);
            return out;
        };
        const PathOutline parted = outline(true), whole = outline(false);
        usePathOutlineParts(true);
        // A chain that held a longer stroke's links before gives the same contours.
        strokePathOutline(line, style, 0.25, false, reused);
        PathOutline fromReused;
        PathContours(reused).forEach(0, PathContours(reused).size(), [&](std::span<const PathPoint> c) {
            fromReused.points.insert(fromReused.points.end(), c.begin(), c.end());
            fromReused.ends.push_back(fromReused.points.size());
        });
        EXPECT_EQ(fromReused.ends, parted.ends);
        EXPECT_TRUE(fromReused.points == parted.points);
        if (!joined) {
            EXPECT_GT(whole.ends.size(), std::size_t(k.segments));
        }
        EXPECT_EQ(parted.ends, whole.ends);
        EXPECT_EQ(parted.points.size(), whole.points.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < std::min(whole.points.size(), parted.points.size()); ++i)
            differing += doubleBits(parted.points[i].x) != doubleBits(whole.points[i].x) ||
                         doubleBits(parted.points[i].y) != doubleBits(whole.points[i].y);
        EXPECT_EQ(differing, 0u);
    }
    usePathJoinedStrokeOutlines(true);
  }
}

TEST(RasterFastPaths, WholeColorSourceOverMatchesTheGeneralBlend) {
    // Destinations of zero alpha (any channels: the road that skips the divisions) and others.
    const std::uint32_t destinations[] = {0x00000000u, 0x00ffffffu, 0x00103a7fu, 0x01000000u,
                                          0x01ffffffu, 0x80ff0000u, 0xff204060u};
    // Alphas on and beside the alpha byte's rounding steps, the fill's smallest coverage of the
    // faintest colour, and those the blend clamps or refuses.
    std::vector<double> alphas = {0.0,  1.0, 1.5, -0.25, std::nan(""), 1.0 / 255 / 1024, 1e-9,
                                  0.999999999999};
    for (int k = 0; k <= 510; ++k) {
        const double step = k / 510.0;
        alphas.insert(alphas.end(), {step, std::nextafter(step, 0.0), std::nextafter(step, 1.0)});
    }
    for (int k = 1; k < 1024; k += 7)
        alphas.push_back(k / 1024.0 * (200 / 255.0));
    for (const std::uint32_t dst : destinations) {
        for (int v = 0; v < 256; ++v) {
            // Every byte value in every channel across the loop.
            const std::uint8_t r = std::uint8_t(v), g = std::uint8_t(255 - v), b = std::uint8_t(v * 97 + 13);
            const std::uint32_t rgb = r | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16);
            for (const double a : alphas) {
                std::uint32_t general = dst, fast = dst;
                const bool changedGeneral = sourceOver(reinterpret_cast<std::byte*>(&general), r, g, b, a);
                const bool changedFast =
                    sourceOverWholeColor(reinterpret_cast<std::byte*>(&fast), rgb, r, g, b, a);
                if (fast != general || changedFast != changedGeneral) {
                    ADD_FAILURE() << std::hex << "destination " << dst << " colour " << rgb << " alpha "
                                  << std::hexfloat << a << ": " << fast << " against " << general;
                    return;
                }
            }
        }
    }
}

namespace {

// Divides pairs in lanes of eight as the blit kernels do and keeps the first that differs from the
// plain division.
class LaneQuotients {
public:
    void add(std::uint32_t num, std::uint32_t den) {
        num_[count_] = num, den_[count_] = den;
        if (++count_ == 8)
            flush();
    }
    std::string firstWrong() {
        flush();
        return wrong_;
    }
    std::size_t pairs() const { return pairs_; }

private:
    void flush() {
        if (count_ == 0)
            return;
        for (std::size_t k = count_; k < 8; ++k)
            num_[k] = num_[0], den_[k] = den_[0];
        F32x8 reciprocal;
        blitReciprocalLanes(den_, reciprocal);
        U32x8 q;
        blitQuotientLanes(num_, den_, reciprocal, q);
        for (std::size_t k = 0; k < count_; ++k)
            if (q[k] != num_[k] / den_[k] && wrong_.empty())
                wrong_ = std::to_string(num_[k]) + " / " + std::to_string(den_[k]) + " gave " + std::to_string(q[k]);
        pairs_ += count_;
        count_ = 0;
    }
    U32x8 num_{}, den_{};
    std::size_t count_ = 0, pairs_ = 0;
    std::string wrong_;
};

// Every numerator and divisor the kernels form. The estimate is a monotone function of the numerator
// (each rounding step is), so for a filtered colour's (2N + A) / 2A, too many pairs to try, checking
// both ends of each quotient's run of N checks every N between; small A are tried whole as well.
TEST(RasterFastPaths, LaneQuotientsMatchThePlainDivisionForEveryPairTheKernelsForm) {
    constexpr std::uint32_t maxA = 256 * 255; // four taps' weights in 1/256ths times their alphas
    struct Case {
        const char* name;
        std::function<void(LaneQuotients&)> pairs;
    };
    const Case cases[] = {
        {"alpha weight (a o16 + 127) / 255",
         [](LaneQuotients& out) {
             for (std::uint32_t a = 0; a <= 255; ++a)
                 for (std::uint32_t o16 = 0; o16 <= 65536; ++o16)
                     out.add(a * o16 + 127, 255);
         }},
        {"full-opacity weight (512 A + 255) / 510",
         [](LaneQuotients& out) {
             for (std::uint32_t a = 0; a <= maxA; ++a)
                 out.add(512 * a + 255, 510);
         }},
        {"colour (2N + A) / 2A, every N for A up to 600",
         [](LaneQuotients& out) {
             for (std::uint32_t a = 1; a <= 600; ++a)
                 for (std::uint32_t n = 0; n <= 255 * a; ++n)
                     out.add(2 * n + a, 2 * a);
         }},
        {"colour (2N + A) / 2A, the ends of each quotient's run",
         [](LaneQuotients& out) {
             for (std::uint32_t a = 1; a <= maxA; ++a) {
                 for (std::uint32_t q = 0; q <= 256; ++q) {
                     // The first N of quotient q: 2N + A >= 2qA.
                     const std::uint32_t first = q == 0 ? 0 : (2 * q * a - a + 1) / 2;
                     for (const std::uint32_t n : {first, first == 0 ? 0 : first - 1})
                         if (n <= 255 * a)
                             out.add(2 * n + a, 2 * a);
                 }
                 out.add(2 * 255 * a + a, 2 * a);
             }
         }},
    };
    for (const Case& c : cases) {
        LaneQuotients lanes;
        c.pairs(lanes);
        EXPECT_EQ(lanes.firstWrong(), "") << c.name << " (" << lanes.pairs() << " pairs)";
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
