// The sprite road's sixteen-lane kernel body, built here for the baseline and for AVX2 over portable
// forms of its AVX-512 operations, against the scalar pixel byte for byte: the library's own build of
// the body runs only where the CPU has AVX-512, and this checks its arithmetic on any CPU. Draws come
// from a seeded generator of sprites (scales, rotations, flips, sub-pixel offsets, crops, canvases
// that cut them, alphas 0, 1, 254 and 255, colours above and within their alpha, rows of every
// length a group can end on); the kernels the CPU has run on the same draws.

#include "PathRaster/AffineSpriteKernels.h"
#include "PathRaster/PathRasterTestHooks.h"
#include "PathRaster/RasterInternal.h"
#include "PortableWideLanes.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace tovarin::dom_core::detail {
namespace {

// Row lengths the wide body was given: bit r for a length of r modulo 16 (and bits 16-18 for a
// single pixel, a whole group and a full 256-pixel run).
std::atomic<std::uint32_t> wideRowLengths{0};

void noteWideRowLength(std::int64_t n) {
    std::uint32_t bits = 1u << (n % 16);
    bits |= n == 1 ? 1u << 16 : 0u;
    bits |= n == 16 ? 1u << 17 : 0u;
    bits |= n == 256 ? 1u << 18 : 0u;
    wideRowLengths.fetch_or(bits, std::memory_order_relaxed);
}

bool wideRowBaseline(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst, std::int64_t n) {
    noteWideRowLength(n);
    return spriteRowWide<PortableWideLanes>(d, s, dst, n);
}

__attribute__((target("avx2"))) bool wideRowAvx2(const SpriteDraw& d, const SpriteRowSeed& s, std::byte* dst,
                                                 std::int64_t n) {
    return spriteRowWide<PortableWideLanes>(d, s, dst, n);
}

struct WideSpriteCase {
    std::uint32_t canvasWidth, canvasHeight, imageWidth, imageHeight;
    PathTransform t;
    double sx, sy, sw, sh;
    PathSampleFilter filter;
    double opacity;
    std::uint64_t seed; // of the texels and the canvas
};

std::string describe(const WideSpriteCase& c) {
    return "canvas " + std::to_string(c.canvasWidth) + "x" + std::to_string(c.canvasHeight) + " image " +
           std::to_string(c.imageWidth) + "x" + std::to_string(c.imageHeight) + " transform " +
           std::to_string(c.t.a) + "," + std::to_string(c.t.b) + "," + std::to_string(c.t.c) + "," +
           std::to_string(c.t.d) + "," + std::to_string(c.t.e) + "," + std::to_string(c.t.f) + " crop " +
           std::to_string(c.sx) + "," + std::to_string(c.sy) + "," + std::to_string(c.sw) + "," +
           std::to_string(c.sh) + " filter " + std::to_string(int(c.filter)) + " opacity " +
           std::to_string(c.opacity) + " seed " + std::to_string(c.seed);
}

struct WideRandom {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(state >> 32);
    }
    double unit() { return double(next()) / 4294967296.0; }
    template <class T, std::size_t N> T pick(const T (&values)[N]) { return values[next() % N]; }
};

// An alpha at the ends a kernel's rounding turns on, or any; a colour within it (as a premultiplied
// one would be) or above it.
void fillPixels(DecodedImage& img, WideRandom& random) {
    const std::uint8_t ends[] = {0, 1, 254, 255};
    const bool premultipliedLike = random.next() % 2 == 0;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        auto* p = reinterpret_cast<std::uint8_t*>(img.pixels.data()) + i;
        const std::uint32_t v = random.next();
        const auto alpha = std::uint8_t(v % 3 == 0 ? std::uint8_t(v >> 24) : random.pick(ends));
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t u = random.next();
            p[c] = premultipliedLike ? std::uint8_t(u % (std::uint32_t(alpha) + 1)) : std::uint8_t(u);
        }
        p[3] = alpha;
    }
}

WideSpriteCase generateCase(WideRandom& random) {
    const double pi = 3.141592653589793;
    // Canvas widths cut rows to 16n - 1, 16n and 16n + 1 pixels, to one pixel, and past one 256-pixel run.
    const std::uint32_t canvasWidths[] = {1,  2,  3,  15, 16,  17,  31,  32,  33,
                                          47, 49, 63, 65, 100, 255, 256, 257, 300};
    const std::uint32_t imageWidths[] = {1, 2, 3, 15, 16, 17, 31, 33};
    const std::uint32_t imageHeights[] = {1, 2, 5, 16, 17};
    const double angles[] = {0.0, pi / 2, pi, -pi / 2, 0.01, 0.3, -0.7, 1.2, 2.9};
    const double scales[] = {0.05, 0.5, 1.0, 1.5, 3.0, 9.0};
    const double offsets[] = {0.0, 0.5, 0.25, 1.0 / 3.0, 0.999, 1e-7};
    const double opacities[] = {1.0, 254.0 / 255.0, 0.5, 1.0 / 255.0, 0.013};
    const PathSampleFilter filters[] = {
        PathSampleFilter::Nearest,  PathSampleFilter::Bilinear,         PathSampleFilter::Nearest,
        PathSampleFilter::Bilinear, PathSampleFilter::AveragedBilinear, PathSampleFilter::AveragedBicubic};
    WideSpriteCase c{};
    c.seed = random.state;
    c.canvasWidth = random.pick(canvasWidths);
    c.canvasHeight = 1 + random.next() % 20;
    c.imageWidth = random.pick(imageWidths);
    c.imageHeight = random.pick(imageHeights);
    switch (random.next() % 3) {
    case 0: // the whole image
        c.sx = 0, c.sy = 0, c.sw = c.imageWidth, c.sh = c.imageHeight;
        break;
    case 1: // a fractional crop inside it
        c.sx = random.unit() * 0.5 * c.imageWidth, c.sy = random.unit() * 0.5 * c.imageHeight;
        c.sw = std::max(0.25, random.unit() * (c.imageWidth - c.sx)),
        c.sh = std::max(0.25, random.unit() * (c.imageHeight - c.sy));
        break;
    default: // its last column
        c.sx = c.imageWidth - 1, c.sy = 0, c.sw = 1, c.sh = c.imageHeight;
        break;
    }
    const double angle = random.next() % 4 == 0 ? (random.unit() - 0.5) * 2 * pi : random.pick(angles);
    double scaleX = random.pick(scales), scaleY = random.next() % 2 == 0 ? scaleX : random.pick(scales);
    // One draw in three covers the canvas past both sides, so that its rows are the canvas's width.
    const bool covering = random.next() % 3 == 0;
    if (covering) {
        const double reach = 2.0 * std::hypot(c.canvasWidth + 4.0, c.canvasHeight + 4.0);
        scaleX = std::min(reach / c.sw, 60.0), scaleY = std::min(reach / c.sh, 60.0);
    }
    scaleX *= random.next() % 5 == 0 ? -1.0 : 1.0;
    scaleY *= random.next() % 5 == 0 ? -1.0 : 1.0;
    const double cs = std::cos(angle), sn = std::sin(angle);
    c.t = {cs * scaleX, sn * scaleX, -sn * scaleY, cs * scaleY, 0.0, 0.0};
    // The crop's centre somewhere over, beside or past the canvas, at a sub-pixel offset.
    const PathPoint centre = c.t.apply({c.sw / 2, c.sh / 2});
    const double cx = covering ? c.canvasWidth / 2.0 : (random.unit() * 2.0 - 0.5) * c.canvasWidth;
    const double cy = covering ? c.canvasHeight / 2.0 : (random.unit() * 2.0 - 0.5) * c.canvasHeight;
    c.t.e = std::floor(cx - centre.x) + random.pick(offsets);
    c.t.f = std::floor(cy - centre.y) + random.pick(offsets);
    c.filter = random.pick(filters);
    c.opacity = random.next() % 4 == 0 ? 0.01 + 0.99 * random.unit() : random.pick(opacities);
    return c;
}

TEST(RasterSpriteWideKernel, PortableBuildsMatchTheScalarPixelOverGeneratedSprites) {
    const int level = pathRasterBlitSimdLevelSupported();
    WideRandom random{0x6a09e667f3bcc908ull};
    wideRowLengths = 0;
    int roadDraws = 0, changingDraws = 0;
    std::uint64_t changedPixels = 0;
    constexpr int drawCount = 5000;
    for (int i = 0; i < drawCount; ++i) {
        const WideSpriteCase c = generateCase(random);
        WideRandom pixels{c.seed ^ 0x3c6ef372fe94f82bull};
        DecodedImage img = makeRaster(c.imageWidth, c.imageHeight);
        fillPixels(img, pixels);
        DecodedImage base = makeRaster(c.canvasWidth, c.canvasHeight);
        fillPixels(base, pixels);
        const std::string name = describe(c);

        DecodedImage scalar = base;
        bool scalarChanged = false;
        const bool road = blitAffineSpriteWithRowForTesting(
            scalar, img, c.t, c.sx, c.sy, c.sw, c.sh, c.filter, c.opacity, spriteRowScalar, scalarChanged);
        roadDraws += road ? 1 : 0;
        changingDraws += scalarChanged ? 1 : 0;
        for (std::size_t k = 0; k < base.pixels.size(); k += 4)
            changedPixels += std::memcmp(&base.pixels[k], &scalar.pixels[k], 4) != 0 ? 1 : 0;

        struct Kernel {
            const char* name;
            SpriteRowKernel row;
            bool runs;
        };
        const Kernel kernels[] = {{"sixteen lanes, baseline", wideRowBaseline, true},
                                  {"sixteen lanes, AVX2", wideRowAvx2, level >= 2}};
        for (const Kernel& k : kernels) {
            if (!k.runs)
                continue;
            DecodedImage out = base;
            bool changed = false;
            const bool took = blitAffineSpriteWithRowForTesting(out, img, c.t, c.sx, c.sy, c.sw, c.sh,
                                                                c.filter, c.opacity, k.row, changed);
            ASSERT_EQ(took, road) << k.name << ": " << name;
            ASSERT_EQ(changed, scalarChanged) << k.name << ": " << name;
            ASSERT_TRUE(out.pixels == scalar.pixels) << k.name << ": " << name;
        }
        // The library's kernels the CPU has, chosen as a draw chooses them.
        for (int simd = 0; simd <= level; ++simd) {
            DecodedImage out = base;
            bool changed = false;
            const bool took =
                blitAffineSprite(out, img, c.t, c.sx, c.sy, c.sw, c.sh, c.filter, c.opacity, simd, changed);
            ASSERT_EQ(took, road) << "level " << simd << ": " << name;
            ASSERT_EQ(changed, scalarChanged) << "level " << simd << ": " << name;
            ASSERT_TRUE(out.pixels == scalar.pixels) << "level " << simd << ": " << name;
        }
    }
    // The generator's draws mostly take the road and change pixels, and reach every way a row ends.
    EXPECT_GT(roadDraws, drawCount / 3);
    EXPECT_GT(changingDraws, drawCount / 3);
    EXPECT_GT(changedPixels, 200000u);
    EXPECT_EQ(wideRowLengths.load(), (1u << 19) - 1) << std::hex << wideRowLengths.load();
    std::printf("%d of %d draws took the road, %d changed pixels (%llu in all)\n", roadDraws, drawCount,
                changingDraws, static_cast<unsigned long long>(changedPixels));
}

} // namespace
} // namespace tovarin::dom_core::detail
