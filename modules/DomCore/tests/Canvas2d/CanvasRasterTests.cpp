/*
 * Checks the canvas raster operations (fills, strokes, clears, image draws, block reads and puts,
 * resizing) texel by texel. Small cases spell out the expected texels by hand, while large ones
 * recompute them in doubles from exact coverage and the source-over formula, or from a plain copy
 * rule. Next to the pixels the tests follow the revision counter: a call that writes returns true
 * and raises it by one, a call with nothing to do returns false and leaves it alone. Texels are
 * straight-alpha RGBA bytes, compared as packed words with red in the lowest byte.
 */
#include "Canvas2d/CanvasRaster.h"
#include "RasterTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using testing::makeRaster;
using testing::messageOf;
using testing::pixel;
using testing::rgba;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

CanvasRasterColor colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
}

// The value is a packed word as built by rgba(), so one comparison covers colour and alpha
// together.
struct Texel {
    std::uint32_t x, y, value;
};

// Every texel not listed must keep the background.
void expectTexels(const DecodedImage& r, std::uint32_t background, std::initializer_list<Texel> texels,
                  const std::string& label) {
    for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x) {
            // The list is searched to its end, so the last entry wins if a texel is listed twice.
            std::uint32_t want = background;
            for (const Texel& t : texels)
                if (t.x == x && t.y == y)
                    want = t.value;
            EXPECT_EQ(pixel(r, x, y), want) << label << " at " << x << "," << y;
        }
}

// Straight-alpha source-over in doubles, written from the compositing formula, for comparing the
// table and copy roads with.
std::uint32_t referenceOver(std::uint32_t destination, CanvasRasterColor c, double coverage) {
    // Blue at alpha 128 over opaque white: a = 128/255, t = 127/255 and o = 1, so red and green
    // become 127, blue stays 255 and alpha 255.
    const double a = coverage * c.a / 255.0;
    // Besides saving work this keeps o above zero, since the colour sum below is divided by it.
    // Written as a negation, it also catches NaN.
    if (!(a > 0.0))
        return destination;
    const double d = double(destination >> 24) / 255.0;
    const double t = d * (1.0 - a);
    const double o = a + t;
    const double src[3] = {double(c.r), double(c.g), double(c.b)};
    auto byte = [](double v) { return std::uint32_t(std::clamp<long long>(std::llround(v), 0, 255)); };
    std::uint32_t out = byte(255.0 * o) << 24;
    for (int i = 0; i < 3; ++i)
        out |= byte((src[i] * a + double((destination >> (8 * i)) & 0xff) * t) / o) << (8 * i);
    return out;
}

// Area of the texel's unit square inside the rectangle, as overlap in x times overlap in y. For
// edges 0.5 to 1.5, texels 0 and 1 each overlap by 0.5. Without the clamp to zero, a texel beyond
// the rectangle on both axes would multiply two negative overlaps into a positive area.
double coverageOf(double l, double t, double r, double b, std::uint32_t x, std::uint32_t y) {
    const double w = std::max(0.0, std::min(x + 1.0, r) - std::max(double(x), l));
    const double h = std::max(0.0, std::min(y + 1.0, b) - std::max(double(y), t));
    return w * h;
}

TEST(CanvasRasterFill, TexelsOfSmallFills) {
    const std::uint32_t red = rgba(255, 0, 0, 255);
    struct Case {
        const char* label;
        std::uint32_t width, height, background;
        double x, y, w, h;
        CanvasRasterColor c;
        std::initializer_list<Texel> texels;
    };
    // Partial coverage scales the alpha and leaves the colour alone over an empty background: half
    // a texel gives 127.5, rounded to 128, and a quarter gives 63.75, rounded to 64. The clamped
    // case reaches from −5 to 0.5, so texel 0 is half covered and texel 1 untouched. The negative
    // extent covers 1 to 2.
    const Case cases[] = {
        {"half texel columns", 4, 2, 0, 0.5, 0, 1, 1, colour(255, 0, 0, 255),
         {{0, 0, rgba(255, 0, 0, 128)}, {1, 0, rgba(255, 0, 0, 128)}}},
        {"opaque interior", 4, 4, 0, 1, 1, 2, 2, colour(255, 0, 0, 255),
         {{1, 1, red}, {2, 1, red}, {1, 2, red}, {2, 2, red}}},
        {"quarter corner", 2, 2, 0, 0.5, 0.5, 2, 2, colour(0, 0, 255, 255),
         {{0, 0, rgba(0, 0, 255, 64)}, {1, 0, rgba(0, 0, 255, 128)}, {0, 1, rgba(0, 0, 255, 128)},
          {1, 1, rgba(0, 0, 255, 255)}}},
        {"translucent over white", 1, 1, rgba(255, 255, 255, 255), 0, 0, 1, 1, colour(0, 0, 255, 128),
         {{0, 0, rgba(127, 127, 255, 255)}}},
        {"translucent over nothing", 1, 1, 0, 0, 0, 1, 1, colour(0, 0, 255, 128), {{0, 0, rgba(0, 0, 255, 128)}}},
        {"clamped to the raster", 2, 1, 0, -5, -5, 5.5, 10, colour(9, 8, 7, 255),
         {{0, 0, rgba(9, 8, 7, 128)}}},
        {"negative extent", 3, 1, 0, 2, 0, -1, 1, colour(1, 2, 3, 255), {{1, 0, rgba(1, 2, 3, 255)}}},
    };
    for (const Case& c : cases) {
        DecodedImage r = makeRaster(c.width, c.height, c.background);
        EXPECT_TRUE(fillCanvasRasterRect(r, c.x, c.y, c.w, c.h, c.c)) << c.label;
        EXPECT_EQ(r.revision, 1u) << c.label;
        expectTexels(r, c.background, c.texels, c.label);
    }
}

// A negative extent runs back from the given corner: x 10 with width −4 covers 6 to 10.
TEST(CanvasRasterFill, NegativeSizesDrawTheMirroredRectangle) {
    DecodedImage a = makeRaster(12, 3), b = makeRaster(12, 3);
    EXPECT_TRUE(fillCanvasRasterRect(a, 10, 0, -4, 2, colour(10, 20, 30, 200)));
    EXPECT_TRUE(fillCanvasRasterRect(b, 6, 0, 4, 2, colour(10, 20, 30, 200)));
    EXPECT_EQ(a.pixels, b.pixels);
    // These fractions are exact in binary, so both calls arrive at identical edges and the pixels
    // can be compared for equality.
    DecodedImage c = makeRaster(12, 3), d = makeRaster(12, 3);
    EXPECT_TRUE(fillCanvasRasterRect(c, 3.25, 2.5, 4.5, -2.25, colour(1, 2, 3, 255)));
    EXPECT_TRUE(fillCanvasRasterRect(d, 3.25, 0.25, 4.5, 2.25, colour(1, 2, 3, 255)));
    EXPECT_EQ(c.pixels, d.pixels);
}

// The off-raster cases include one that starts exactly at the bottom edge, y = 4 on a raster of
// height 4, which covers no row.
TEST(CanvasRasterFill, NothingToDrawIsNoWrite) {
    struct Case {
        const char* label;
        double x, y, w, h;
        std::uint8_t alpha;
    } cases[] = {
        {"transparent colour", 0, 0, 4, 4, 0}, {"zero width", 1, 1, 0, 2, 255},
        {"NaN x", NaN, 0, 1, 1, 255},           {"NaN width", 0, 0, NaN, 1, 255},
        {"infinite height", 0, 0, 1, Inf, 255}, {"left of the raster", -10, 0, 5, 2, 255},
        {"below the raster", 0, 4, 2, 2, 255},
    };
    for (const auto& c : cases) {
        // A non-zero background, so that a stray write of zeros would show as well.
        DecodedImage r = makeRaster(4, 4, rgba(1, 2, 3, 4));
        const auto before = r.pixels;
        EXPECT_FALSE(fillCanvasRasterRect(r, c.x, c.y, c.w, c.h, colour(50, 60, 70, c.alpha))) << c.label;
        EXPECT_EQ(r.revision, 0u) << c.label;
        EXPECT_EQ(r.pixels, before) << c.label;
    }
    // An empty image is a valid target with nothing to paint; the call must return false and not
    // throw.
    DecodedImage empty;
    EXPECT_FALSE(fillCanvasRasterRect(empty, 0, 0, 10, 10, colour(1, 1, 1, 255)));
}

// Large fills go through bands, copy rows and lookup tables: every texel must still be the blend of
// its exact coverage over a background with many alpha values.
TEST(CanvasRasterFill, LargeFillsMatchTheExactBlend) {
    const std::uint32_t W = 700, H = 400;
    DecodedImage background = makeRaster(W, H);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* p =
                reinterpret_cast<std::uint8_t*>(background.pixels.data()) + (std::size_t(y) * W + x) * 4;
            p[0] = std::uint8_t(x * 7);
            p[1] = std::uint8_t(y * 3);
            p[2] = std::uint8_t(x + y);
            // The factor 13 is odd and a row is longer than 256 texels, so every row runs through
            // all 256 alpha values.
            p[3] = std::uint8_t((x * 13 + y * 5) % 256);
        }
    // The first two share a rectangle with fractional edges on all four sides, once opaque, where
    // the interior is simply the colour, and once translucent, where it must be blended. The third
    // overhangs the raster on every side with the smallest non-zero alpha; the last covers it
    // exactly at alpha 254, one short of opaque.
    struct Case {
        double x, y, w, h;
        CanvasRasterColor c;
    } cases[] = {
        {10.3, 5.7, 650.2, 380.9, colour(200, 40, 90, 255)},
        {10.3, 5.7, 650.2, 380.9, colour(200, 40, 90, 77)},
        {-3.5, -2.25, 800, 500, colour(0, 255, 128, 1)},
        {0, 0, 700, 400, colour(255, 255, 255, 254)},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, because the expected value is computed from the untouched
        // background.
        DecodedImage r = background;
        EXPECT_TRUE(fillCanvasRasterRect(r, c.x, c.y, c.w, c.h, c.c));
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) {
                const double k = coverageOf(c.x, c.y, c.x + c.w, c.y + c.h, x, y);
                const std::uint32_t want = k > 0 ? referenceOver(pixel(background, x, y), c.c, k)
                                                 : pixel(background, x, y);
                // The counter goes up only on a mismatch. All of them are counted but just the
                // first five are printed, so a broken fill does not flood the log with 280000
                // lines.
                if (pixel(r, x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << "alpha " << int(c.c.a) << " at " << x << "," << y << ": " << std::hex
                                  << pixel(r, x, y) << " want " << want;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// A stroke is the rectangle grown by half the line width minus the rectangle shrunk by the same
// amount.
TEST(CanvasRasterStroke, TexelsOfStrokes) {
    const std::uint32_t g = rgba(0, 255, 0, 255);
    // Growing 2 to 4 by 2 gives 0 to 6. Shrinking it would put the left edge at 4 and the right
    // edge at 2, so there is no hole to leave out.
    DecodedImage wide = makeRaster(8, 8);
    // Line width 4 around a 2 × 2 rectangle: the inner rectangle is not usable, the whole square fills.
    EXPECT_TRUE(strokeCanvasRasterRect(wide, 2, 2, 2, 2, 4, colour(0, 255, 0, 255)));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixel(wide, x, y), (x < 6 && y < 6) ? g : 0u) << x << "," << y;

    // Edges 1 to 5 with half width 1: the outer square spans 0 to 6, the hole 2 to 4.
    DecodedImage ring = makeRaster(8, 8);
    EXPECT_TRUE(strokeCanvasRasterRect(ring, 1, 1, 4, 4, 2, colour(0, 255, 0, 255)));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool inOuter = x < 6 && y < 6;
            const bool inInner = x >= 2 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(pixel(ring, x, y), inOuter && !inInner ? g : 0u) << x << "," << y;
        }

    // Line width 1 on integer edges: half-texel rims, overlapping corners.
    DecodedImage thin = makeRaster(6, 6);
    // Edges 1 to 4 with half width 0.5: outer 0.5 to 4.5, inner 1.5 to 3.5. Texel (1, 1) lies
    // wholly in the outer square and a quarter in the hole, so 0.75 × 255 = 191. The single centre
    // texel (2, 2) is all hole and keeps the background.
    EXPECT_TRUE(strokeCanvasRasterRect(thin, 1, 1, 3, 3, 1, colour(0, 0, 255, 255)));
    // The whole ring counts as one write, not one per side.
    EXPECT_EQ(thin.revision, 1u);
    const std::uint32_t outerCorner = rgba(0, 0, 255, 64);  // 0.25 of the texel
    const std::uint32_t innerCorner = rgba(0, 0, 255, 191); // 1 − 0.25
    const std::uint32_t outerEdge = rgba(0, 0, 255, 128);   // 0.5
    const std::uint32_t innerEdge = rgba(0, 0, 255, 128);   // 1 − 0.5
    expectTexels(thin, 0,
                 {{0, 0, outerCorner}, {4, 0, outerCorner}, {0, 4, outerCorner}, {4, 4, outerCorner},
                  {1, 0, outerEdge},   {2, 0, outerEdge},   {3, 0, outerEdge},   {1, 4, outerEdge},
                  {2, 4, outerEdge},   {3, 4, outerEdge},   {0, 1, outerEdge},   {0, 2, outerEdge},
                  {0, 3, outerEdge},   {4, 1, outerEdge},   {4, 2, outerEdge},   {4, 3, outerEdge},
                  {1, 1, innerCorner}, {3, 1, innerCorner}, {1, 3, innerCorner}, {3, 3, innerCorner},
                  {2, 1, innerEdge},   {1, 2, innerEdge},   {3, 2, innerEdge},   {2, 3, innerEdge}},
                 "line width 1");
}

TEST(CanvasRasterStroke, LargeRingsMatchTheExactBlend) {
    const std::uint32_t W = 640, H = 480;
    DecodedImage r = makeRaster(W, H, rgba(10, 20, 30, 100));
    const DecodedImage before = r;
    const CanvasRasterColor c = colour(250, 100, 0, 180);
    EXPECT_TRUE(strokeCanvasRasterRect(r, 20.25, 30.5, 580.5, 400.75, 9.5, c));
    // Half the line width, 4.75, moves the edges 20.25, 30.5, 600.75 and 431.25 outwards for the
    // outer rectangle and inwards for the hole.
    const double h = 9.5 / 2;
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            // The hole lies inside the outer rectangle, so the ring's coverage is the plain
            // difference. All edges are multiples of a quarter and exact in doubles; a texel
            // wholly in the hole gives exactly 0 and takes the untouched branch.
            const double k = coverageOf(20.25 - h, 30.5 - h, 600.75 + h, 431.25 + h, x, y) -
                             coverageOf(20.25 + h, 30.5 + h, 600.75 - h, 431.25 - h, x, y);
            const std::uint32_t want = k > 0 ? referenceOver(pixel(before, x, y), c, k) : pixel(before, x, y);
            if (pixel(r, x, y) != want && wrong++ < 5)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << pixel(r, x, y) << " want " << want;
        }
    EXPECT_EQ(wrong, 0u);
}

// With both extents zero nothing is drawn, however wide the line. One zero extent is different, as
// the line at the end shows.
TEST(CanvasRasterStroke, NothingToDrawIsNoWrite) {
    struct Case {
        const char* label;
        double x, y, w, h, line;
        std::uint8_t alpha;
    } cases[] = {
        {"zero size", 2, 2, 0, 0, 4, 255},     {"transparent", 1, 1, 2, 2, 1, 0},
        {"NaN line width", 1, 1, 2, 2, NaN, 255}, {"infinite x", Inf, 1, 2, 2, 1, 255},
        {"off the raster", 20, 20, 2, 2, 1, 255},
    };
    for (const auto& c : cases) {
        DecodedImage r = makeRaster(8, 8);
        EXPECT_FALSE(strokeCanvasRasterRect(r, c.x, c.y, c.w, c.h, c.line, colour(1, 2, 3, c.alpha))) << c.label;
        EXPECT_EQ(r.revision, 0u) << c.label;
    }
    // A zero-width rectangle still strokes as a line.
    DecodedImage line = makeRaster(8, 8);
    // Growing x 2 to 2 and y 1 to 5 by 1 gives columns 1 and 2, rows 0 to 5. The checks take the
    // first and last row, and column 3 just past the right edge.
    EXPECT_TRUE(strokeCanvasRasterRect(line, 2, 1, 0, 4, 2, colour(1, 2, 3, 255)));
    EXPECT_EQ(pixel(line, 1, 0), rgba(1, 2, 3, 255));
    EXPECT_EQ(pixel(line, 2, 5), rgba(1, 2, 3, 255));
    EXPECT_EQ(pixel(line, 3, 3), 0u);
}

TEST(CanvasRasterClear, TexelsOfClears) {
    const std::uint32_t red = rgba(255, 0, 0, 255);
    struct Case {
        const char* label;
        std::uint32_t width, height, background;
        // A callable, because the two clears take different arguments: clearCanvasRasterRect a
        // corner and a size, clearCanvasRasterBounds the left, top, right and bottom edges.
        std::function<bool(DecodedImage&)> clear;
        std::initializer_list<Texel> texels;
    };
    // A partial clear scales alpha by the part left uncovered and keeps the colour, until alpha
    // rounds to zero: alpha 1 with 0.6 covered leaves 0.4, which becomes 0, and the colour bytes
    // are zeroed with it. Bounds clears count rows by samples and not by exact area: 0.2 to 1
    // would leave 51 by area, but three of four samples leave 64. From 0.9 to 1 no sample is hit
    // and nothing is written.
    const Case cases[] = {
        {"half covered keeps colour", 2, 1, red, [](DecodedImage& r) { return clearCanvasRasterRect(r, 0.5, 0, 1, 1); },
         {{0, 0, rgba(255, 0, 0, 128)}, {1, 0, rgba(255, 0, 0, 128)}}},
        {"low alpha becomes transparent black", 1, 1, rgba(9, 9, 9, 1),
         [](DecodedImage& r) { return clearCanvasRasterRect(r, 0.4, 0, 1, 1); }, {{0, 0, 0}}},
        {"interior run and rim", 4, 3, red, [](DecodedImage& r) { return clearCanvasRasterRect(r, 0.5, 0, 3, 2); },
         {{0, 0, rgba(255, 0, 0, 128)}, {1, 0, 0}, {2, 0, 0}, {3, 0, rgba(255, 0, 0, 128)},
          {0, 1, rgba(255, 0, 0, 128)}, {1, 1, 0}, {2, 1, 0}, {3, 1, rgba(255, 0, 0, 128)}}},
        {"negative size", 3, 1, red, [](DecodedImage& r) { return clearCanvasRasterRect(r, 3, 1, -2, -1); },
         {{1, 0, 0}, {2, 0, 0}}},
        {"bounds sample three of four heights", 1, 1, red,
         [](DecodedImage& r) { return clearCanvasRasterBounds(r, 0, 0.2, 1, 1); }, {{0, 0, rgba(255, 0, 0, 64)}}},
        {"bounds half column", 2, 2, red, [](DecodedImage& r) { return clearCanvasRasterBounds(r, 0.5, 0, 2, 2); },
         {{0, 0, rgba(255, 0, 0, 128)}, {1, 0, 0}, {0, 1, rgba(255, 0, 0, 128)}, {1, 1, 0}}},
        {"bounds between samples", 1, 1, red, [](DecodedImage& r) { return clearCanvasRasterBounds(r, 0, 0.9, 1, 1); },
         {}},
    };
    for (const Case& c : cases) {
        DecodedImage r = makeRaster(c.width, c.height, c.background);
        const bool wrote = c.clear(r);
        expectTexels(r, c.background, c.texels, c.label);
        EXPECT_EQ(r.revision, wrote ? 1u : 0u) << c.label;
        // An empty texel list doubles as the expectation that the clear reports no write.
        EXPECT_EQ(wrote, c.texels.size() != 0) << c.label;
    }
}

// Both clears cover 1 to 9 of a raster that is already blank. The bounds clear compares and
// reports false, while the rectangle clear counts as a write even though no byte changes.
TEST(CanvasRasterClear, BoundsReportOnlyChangesRectanglesReportTouches) {
    DecodedImage a = makeRaster(10, 10);
    EXPECT_FALSE(clearCanvasRasterBounds(a, 1, 1, 9, 9));
    EXPECT_EQ(a.revision, 0u);
    EXPECT_TRUE(clearCanvasRasterRect(a, 1, 1, 8, 8));
    EXPECT_EQ(a.revision, 1u);
    // One non-zero texel inside an interior run is a change.
    a.pixels[(5 * 10 + 5) * 4 + 1] = static_cast<std::byte>(7);
    // The changed byte is green and the texel's alpha is still 0, so a test of alpha alone would
    // miss it.
    EXPECT_TRUE(clearCanvasRasterBounds(a, 1, 1, 9, 9));
    EXPECT_EQ(a.revision, 2u);
    EXPECT_EQ(pixel(a, 5, 5), 0u);
    // Off the raster or unusable: no write either way.
    for (auto bounds : {std::array<double, 4>{20, 20, 30, 30}, std::array<double, 4>{5, 5, 5, 9},
                        std::array<double, 4>{NaN, 0, 4, 4}}) {
        DecodedImage r = makeRaster(10, 10, rgba(1, 1, 1, 255));
        EXPECT_FALSE(clearCanvasRasterBounds(r, bounds[0], bounds[1], bounds[2], bounds[3]));
        // The same edges turned into a corner and a size; NaN carries over into the width.
        EXPECT_FALSE(clearCanvasRasterRect(r, bounds[0], bounds[1], bounds[2] - bounds[0], bounds[3] - bounds[1]));
        EXPECT_EQ(r.revision, 0u);
    }
}

TEST(CanvasRasterDraw, TexelsOfUnscaledDraws) {
    DecodedImage source = makeRaster(3, 1);
    const std::uint32_t a = rgba(255, 0, 0, 255), b = rgba(0, 255, 0, 255), c = rgba(0, 0, 255, 128);
    // The packed words are copied as they lie in memory, which gives R, G, B, A order on a
    // little-endian machine.
    std::memcpy(source.pixels.data(), &a, 4);
    std::memcpy(source.pixels.data() + 4, &b, 4);
    std::memcpy(source.pixels.data() + 8, &c, 4);

    DecodedImage shifted = makeRaster(4, 1);
    // At −1 the red texel falls off the left edge, and green and blue move to columns 0 and 1.
    EXPECT_TRUE(drawCanvasRasterImage(shifted, source, -0.5, 0)); // rounds to −1
    expectTexels(shifted, 0, {{0, 0, b}, {1, 0, c}}, "rounded left");

    DecodedImage onWhite = makeRaster(4, 2, rgba(255, 255, 255, 255));
    EXPECT_TRUE(drawCanvasRasterImage(onWhite, source, 1.5, 0.49)); // rounds to (2, 0)
    expectTexels(onWhite, rgba(255, 255, 255, 255), {{2, 0, a}, {3, 0, b}}, "clipped right");

    DecodedImage translucent = makeRaster(1, 1, rgba(255, 255, 255, 255));
    // Only the translucent blue texel reaches column 0, so the draw has to blend with the white
    // below: 127 in red and green.
    EXPECT_TRUE(drawCanvasRasterImage(translucent, source, -2, 0));
    EXPECT_EQ(pixel(translucent, 0, 0), rgba(127, 127, 255, 255));

    // Drawing a raster onto itself reads from a copy: no smearing.
    DecodedImage self = source;
    // Column 1 takes red from column 0 and column 2 takes the old green from column 1. Reading
    // from the raster while writing it would carry red on into column 2.
    EXPECT_TRUE(drawCanvasRasterImage(self, self, 1, 0));
    EXPECT_EQ(pixel(self, 0, 0), a);
    EXPECT_EQ(pixel(self, 1, 0), a);
    EXPECT_EQ(pixel(self, 2, 0), referenceOver(c, CanvasRasterColor::fromPacked(b), 1.0));
    EXPECT_EQ(self.revision, 1u);
}

TEST(CanvasRasterDraw, NothingToDrawIsNoWrite) {
    DecodedImage clear = makeRaster(2, 2);
    DecodedImage dest = makeRaster(4, 4, rgba(5, 5, 5, 5));
    EXPECT_FALSE(drawCanvasRasterImage(dest, clear, 0, 0)); // every source texel transparent
    DecodedImage src = makeRaster(2, 2, rgba(1, 2, 3, 255));
    // Offsets that just miss: 4 starts at the right edge, and −2 ends a source of width 2 at
    // column 0. The value −1e300 is finite but fits no integer type, so it has to be ruled out
    // before any conversion.
    for (auto [x, y] : {std::pair{4.0, 0.0}, std::pair{-2.0, 0.0}, std::pair{0.0, -2.5}, std::pair{NaN, 0.0},
                        std::pair{0.0, Inf}, std::pair{-1e300, 0.0}})
        EXPECT_FALSE(drawCanvasRasterImage(dest, src, x, y)) << x << "," << y;
    DecodedImage empty;
    EXPECT_FALSE(drawCanvasRasterImage(dest, empty, 0, 0));
    EXPECT_FALSE(drawCanvasRasterImage(empty, src, 0, 0));
    // One destination serves all the calls above, so this covers every one that drew onto it.
    EXPECT_EQ(dest.revision, 0u);
}

// A put replaces texels and does not blend, so a block texel with alpha 0 overwrites an opaque
// one.
TEST(CanvasRasterImageData, PutCopiesVerbatimAndClipsAtEdges) {
    const std::vector<unsigned char> block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
    DecodedImage r = makeRaster(3, 3, rgba(200, 200, 200, 255));
    EXPECT_TRUE(putCanvasRasterImageData(r, block, 2, 2, -1, -1));
    // Only the block's last texel lands, at (0, 0), alpha 0 included.
    expectTexels(r, rgba(200, 200, 200, 255), {{0, 0, rgba(13, 14, 15, 0)}}, "corner");
    EXPECT_EQ(r.revision, 1u);

    DecodedImage t = makeRaster(3, 3);
    // Puts cut the fraction off towards zero, where image draws round: −0.9 becomes row 0 here and
    // would be row −1 in a draw.
    EXPECT_TRUE(putCanvasRasterImageData(t, block, 2, 2, 1.9, -0.9)); // truncated to (1, 0)
    expectTexels(t, 0, {{1, 0, rgba(1, 2, 3, 4)}, {2, 0, rgba(5, 6, 7, 8)}, {1, 1, rgba(9, 10, 11, 12)},
                        {2, 1, rgba(13, 14, 15, 0)}},
                 "truncated");

    for (auto [x, y] : {std::pair{3.0, 0.0}, std::pair{-2.0, 0.0}, std::pair{0.0, 5.0}, std::pair{NaN, 0.0}}) {
        DecodedImage o = makeRaster(3, 3);
        EXPECT_FALSE(putCanvasRasterImageData(o, block, 2, 2, x, y)) << x;
        EXPECT_EQ(o.revision, 0u);
    }
}

TEST(CanvasRasterImageData, ReadClipsAtEdgesAndRoundTrips) {
    DecodedImage r = makeRaster(4, 3);
    // The 48 bytes run from 1 to 48, all different, so a texel read from the wrong place shows. No
    // alpha byte is zero, which leaves out the blanking of transparent texels tested further down.
    for (std::size_t i = 0; i < r.pixels.size(); ++i)
        r.pixels[i] = static_cast<std::byte>(std::uint8_t(i + 1));
    struct Case {
        double x, y;
        unsigned w, h;
    } cases[] = {{0, 0, 4, 3}, {-1, -1, 3, 3}, {2.7, 1.2, 4, 4}, {-10, 0, 3, 3}, {1, -0.99, 2, 1}, {4, 0, 2, 2}};
    for (const Case& c : cases) {
        // The filler 0xee is 238, neither zero nor a value in the raster, so an output byte left
        // unwritten fails. Texels outside the raster must be written as zero, not skipped.
        std::vector<unsigned char> out(std::size_t(c.w) * c.h * 4, 0xee);
        readCanvasRasterImageData(r, c.x, c.y, c.w, c.h, out);
        // Truncation towards zero: (2.7, 1.2) reads from (2, 1), and −0.99 still reads from row 0.
        const long ox = long(std::trunc(c.x)), oy = long(std::trunc(c.y));
        for (unsigned y = 0; y < c.h; ++y)
            for (unsigned x = 0; x < c.w; ++x) {
                const long sx = ox + long(x), sy = oy + long(y);
                const bool inside = sx >= 0 && sy >= 0 && sx < 4 && sy < 3;
                for (int k = 0; k < 4; ++k) {
                    const unsigned char want =
                        inside ? std::to_integer<std::uint8_t>(r.pixels[(sy * 4 + sx) * 4 + k]) : 0;
                    ASSERT_EQ(out[(y * c.w + x) * 4 + k], want) << c.x << "," << c.y << " at " << x << "," << y;
                }
            }
    }
    // Put what was read somewhere else, read it back.
    std::vector<unsigned char> block(2 * 2 * 4);
    readCanvasRasterImageData(r, 1, 1, 2, 2, block);
    DecodedImage copy = makeRaster(5, 5);
    EXPECT_TRUE(putCanvasRasterImageData(copy, block, 2, 2, 3, 3));
    std::vector<unsigned char> back(block.size());
    readCanvasRasterImageData(copy, 3, 3, 2, 2, back);
    EXPECT_EQ(back, block);
    // Reading leaves the revision alone.
    EXPECT_EQ(r.revision, 0u);
}

// Blocks large enough to be copied in bands over the raster pool, at whole, partial and inner
// placements, texel by texel against the definition: the raster's texel, transparent black under
// zero alpha, and zero beyond the raster.
TEST(CanvasRasterImageData, LargeBlocksReadAndPutEveryTexel) {
    const std::uint32_t W = 700, H = 200;
    DecodedImage r = makeRaster(W, H);
    std::uint64_t seed = 12345;
    for (std::size_t i = 0; i < r.pixels.size(); ++i) {
        // A fixed seed and unsigned wrap-around give the same bytes on every run.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        r.pixels[i] = static_cast<std::byte>(std::uint8_t(seed >> 40));
        // About a fifth of the texels are forced to alpha 0 while their colour bytes stay, so the
        // read has something to blank.
        if (i % 4 == 3 && (seed >> 20) % 5 == 0)
            r.pixels[i] = std::byte{0};
    }
    struct Case {
        // The last case starts at (250, −40) after truncation. Its 600 columns run past the right
        // edge and its 300 rows past both top and bottom.
        double x, y;
        unsigned w, h;
    } cases[] = {{0, 0, W, H}, {-13, 7, W, H}, {100, 20, 500, 150}, {250.9, -40.2, 600, 300}};
    for (const Case& c : cases) {
        std::vector<unsigned char> out(std::size_t(c.w) * c.h * 4, 0xee);
        readCanvasRasterImageData(r, c.x, c.y, c.w, c.h, out);
        const long ox = long(std::trunc(c.x)), oy = long(std::trunc(c.y));
        std::size_t wrong = 0;
        for (unsigned y = 0; y < c.h; ++y)
            for (unsigned x = 0; x < c.w; ++x) {
                const long sx = ox + long(x), sy = oy + long(y);
                const bool inside = sx >= 0 && sy >= 0 && sx < long(W) && sy < long(H);
                // For a negative position this wraps to a huge offset. It is used only behind the
                // inside test, which short-circuits below.
                const std::size_t at = (std::size_t(sy) * W + std::size_t(sx)) * 4;
                const bool clear = !inside || r.pixels[at + 3] == std::byte{0};
                for (int k = 0; k < 4; ++k) {
                    const unsigned char want = clear ? 0 : std::to_integer<std::uint8_t>(r.pixels[at + k]);
                    wrong += out[(std::size_t(y) * c.w + x) * 4 + k] != want;
                }
            }
        EXPECT_EQ(wrong, 0u) << c.x << "," << c.y;

        // The block just read is put back at the same offset onto an opaque background. Its zero
        // texels must overwrite that background wherever the block covers it.
        DecodedImage target = makeRaster(W, H, rgba(9, 8, 7, 255));
        EXPECT_TRUE(putCanvasRasterImageData(target, out, c.w, c.h, c.x, c.y));
        wrong = 0;
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x) {
                // The reverse of the mapping above: from a raster position back to a position in
                // the block.
                const long bx = long(x) - ox, by = long(y) - oy;
                const bool covered = bx >= 0 && by >= 0 && bx < long(c.w) && by < long(c.h);
                for (int k = 0; k < 4; ++k) {
                    const unsigned char want = covered ? out[(std::size_t(by) * c.w + std::size_t(bx)) * 4 + k]
                                                       : std::uint8_t(rgba(9, 8, 7, 255) >> (8 * k));
                    wrong += std::to_integer<std::uint8_t>(target.pixels[(std::size_t(y) * W + x) * 4 + k]) != want;
                }
            }
        EXPECT_EQ(wrong, 0u) << "put " << c.x << "," << c.y;
    }
}

TEST(CanvasRasterErrors, ExtentChecksAndTexts) {
    const std::string store = "Canvas raster backing store does not match its extent";
    const std::string data = "ImageData storage does not match its extent";
    // One byte short of the 16 that 2 × 2 texels need.
    DecodedImage bad = makeRaster(2, 2);
    bad.pixels.pop_back();
    DecodedImage good = makeRaster(2, 2, rgba(1, 1, 1, 255));
    // Sixteen bytes are the right size for one texel of four floats, so the format alone must get
    // this source refused.
    DecodedImage floats = makeRaster(1, 1);
    floats.format = image_loader::DecodedPixelFormat::Rgba32Float;
    floats.srgb = false;
    floats.pixels.resize(16);
    std::vector<unsigned char> four(4), three(3);
    // Several calls would have nothing to draw: alpha 0, a zero-size stroke, bounds off the
    // raster. They must throw all the same, so the storage check has to come before the early
    // returns.
    const std::vector<std::pair<const char*, std::function<void()>>> storeCases = {
        {"fill", [&] { fillCanvasRasterRect(bad, 0, 0, 1, 1, colour(1, 1, 1, 0)); }},
        {"stroke", [&] { strokeCanvasRasterRect(bad, 0, 0, 0, 0, 1, colour(1, 1, 1, 255)); }},
        {"clear", [&] { clearCanvasRasterRect(bad, 0, 0, 1, 1); }},
        {"clear bounds", [&] { clearCanvasRasterBounds(bad, 5, 5, 6, 6); }},
        {"draw destination", [&] { drawCanvasRasterImage(bad, good, 0, 0); }},
        {"draw source", [&] { drawCanvasRasterImage(good, bad, 0, 0); }},
        {"float source", [&] { drawCanvasRasterImage(good, floats, 0, 0); }},
        {"put", [&] { putCanvasRasterImageData(bad, four, 1, 1, 0, 0); }},
        {"read", [&] { readCanvasRasterImageData(bad, 0, 0, 1, 1, four); }},
    };
    for (const auto& [label, call] : storeCases)
        EXPECT_EQ(messageOf<std::runtime_error>(call), store) << label;
    const auto goodBefore = good.pixels;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { putCanvasRasterImageData(good, three, 1, 1, 0, 0); }), data);
    // Four bytes are enough for one texel, but 2 × 1 needs eight.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { putCanvasRasterImageData(good, four, 2, 1, 0, 0); }), data);
    std::vector<unsigned char> out(3, 0xaa);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { readCanvasRasterImageData(good, 0, 0, 1, 1, out); }), data);
    // The length is checked before the first byte is written, so the caller's buffer is intact
    // after the failure.
    EXPECT_EQ(out, std::vector<unsigned char>(3, 0xaa));
    EXPECT_EQ(good.pixels, goodBefore);
    // Covers the draws from unusable sources as well: neither may have touched the destination.
    EXPECT_EQ(good.revision, 0u);
}

TEST(CanvasRasterResize, LimitsAndClearing) {
    const std::string text = "Canvas 2D backing store exceeds the supported extent";
    DecodedImage r = makeRaster(3, 2, rgba(1, 2, 3, 4));
    r.revision = 7;
    // The first two exceed the limit on a single side. The next two keep both sides below 65536,
    // but their areas lie just over 16384 × 16384 = 268435456: 268451840 and 268496895. The
    // product of the last pair would wrap to 1 in 32 bits.
    for (auto [w, h] : {std::pair{65536u, 1u}, std::pair{1u, 65536u}, std::pair{16385u, 16384u},
                        std::pair{65535u, 4097u}, std::pair{0xffffffffu, 0xffffffffu}}) {
        EXPECT_EQ(messageOf<std::length_error>([&] { resizeCanvasRaster(r, w, h); }), text) << w << "x" << h;
        // A refused resize must leave size, pixels and revision as they were, so the checks have
        // to run before the raster is changed.
        EXPECT_EQ(r.width, 3u);
        EXPECT_EQ(r.height, 2u);
        EXPECT_EQ(pixel(r, 2, 1), rgba(1, 2, 3, 4));
        EXPECT_EQ(r.revision, 7u);
    }
    resizeCanvasRaster(r, 3, 2); // the same size still clears
    EXPECT_EQ(r.pixels, std::vector<std::byte>(24, std::byte{0}));
    EXPECT_EQ(r.revision, 8u);
    // A very wide raster is accepted while its area stays small enough.
    resizeCanvasRaster(r, 32767, 512);
    EXPECT_EQ(r.width, 32767u);
    EXPECT_EQ(r.pixels.size(), std::size_t(32767) * 512 * 4);
    EXPECT_EQ(r.revision, 9u);
    resizeCanvasRaster(r, 8192, 4096); // a map canvas beyond the old 4096 x 4096 limit
    EXPECT_EQ(r.pixels.size(), std::size_t(8192) * 4096 * 4);
    // A zero side is allowed: no pixel storage remains, but the other side is kept.
    resizeCanvasRaster(r, 0, 5);
    EXPECT_TRUE(r.pixels.empty());
    EXPECT_EQ(r.height, 5u);
    EXPECT_FALSE(r.format == image_loader::DecodedPixelFormat::Rgba32Float);
    // Storage and extent still agree at zero bytes, so drawing on it returns false and does not
    // throw.
    EXPECT_FALSE(fillCanvasRasterRect(r, 0, 0, 10, 10, colour(1, 1, 1, 255)));
    EXPECT_FALSE(clearCanvasRasterRect(r, 0, 0, 10, 10));
}

} // namespace
} // namespace tovarin::dom_core::detail
