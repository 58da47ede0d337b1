// Hostile geometry and arguments: refused with the documented errors or clipped to the raster, without
// overflow (these tests are meant to run under ASan and UBSan too).

#include "RasterTestSupport.h"
#include "NonFinite.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <malloc.h>
#include <thread>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;

using non_finite::NaN;
using non_finite::Inf;
const double Max = std::numeric_limits<double>::max();

TEST(HostilePaths, NonFiniteAndHugeCoordinatesAreRefusedBeforeDrawing) {
    // Finite outlines beyond the budget are clipped to it: they cover the raster as an outline
    // whose far point lies just within the budget on the same side does.
    for (double far : {Max, 1e11, -10'000'000.5}) {
        const auto polysAt = [](double x) { return std::vector<PathPolyline>{PathPolyline{{{0, 0}, {8, 8}, {x, 4}}, true}}; };
        DecodedImage clipped = makeRaster(16, 16, rgba(1, 2, 3, 255));
        DecodedImage within = makeRaster(16, 16, rgba(1, 2, 3, 255));
        EXPECT_TRUE(fillPath(clipped, polysAt(far), PathFillRule::NonZero, {9, 9, 9, 255}, PathCompositeOp::SourceOver, {}));
        EXPECT_TRUE(fillPath(within, polysAt(far > 0 ? 9'999'999 : -9'999'999), PathFillRule::NonZero, {9, 9, 9, 255},
                             PathCompositeOp::SourceOver, {}));
        EXPECT_EQ(clipped.pixels, within.pixels) << far;
    }
    for (double bad : {NaN, Inf, -Inf}) {
        DecodedImage r = makeRaster(16, 16, rgba(1, 2, 3, 255));
        const DecodedImage before = r;
        const std::vector<PathPolyline> polys{PathPolyline{{{0, 0}, {8, 8}, {bad, 4}}, true}};
        EXPECT_THROW(
            fillPath(r, polys, PathFillRule::NonZero, {9, 9, 9, 255}, PathCompositeOp::SourceOver, {}),
            std::invalid_argument);
        PathGradient g;
        g.x1 = 10;
        g.stops = {{0, {1, 1, 1, 255}}};
        EXPECT_THROW(fillPathGradient(r, polys, PathFillRule::NonZero, g, PathCompositeOp::SourceOver, {}),
                     std::invalid_argument);
        EXPECT_THROW(fillPathShadow(r, polys, PathFillRule::NonZero, {0, 0, 0, 255}, 4, {},
                                    PathCompositeOp::SourceOver, nullptr, 1, 1),
                     std::invalid_argument);
        EXPECT_THROW((void)rasterizePathCoverage(16, 16, polys, PathFillRule::EvenOdd),
                     std::invalid_argument);
        EXPECT_EQ(r.pixels, before.pixels);
        EXPECT_EQ(r.revision, 0u);
    }
    // Refused too where a long outline is checked in parts over the raster pool.
    std::vector<PathPolyline> many;
    for (int i = 0; i < 40'000; ++i)
        many.push_back(PathPolyline{{{double(i % 16), 0}, {8, 8}, {double(i % 16), 12}}, true});
    many[20'001].points[1].x = NaN;
    DecodedImage r = makeRaster(16, 16, rgba(1, 2, 3, 255));
    const DecodedImage before = r;
    EXPECT_THROW(fillPath(r, many, PathFillRule::NonZero, {9, 9, 9, 255}, PathCompositeOp::SourceOver, {}),
                 std::invalid_argument);
    EXPECT_EQ(r.pixels, before.pixels);
    PathBuilder b;
    b.moveTo(0, 0);
    b.cubicTo(1e300, 1e300, -1e300, 1e300, 5, 5);
    // Its pieces past the budget are taken as chords, so it flattens into few points.
    const std::vector<PathPolyline> flat = b.flatten({}, 0.25);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_LT(flat[0].points.size(), 4'096u);
    EXPECT_EQ(flat[0].points.back(), (PathPoint{5, 5}));
    PathBuilder arc;
    arc.moveTo(0, 0);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { arc.arcEndpoint(1e-300, 1e-300, 0, true, true, 9, 9); }),
              "Arc angles and sweep must be finite");
    PathBuilder overflow;
    overflow.moveTo(0, 0);
    // The enlarged radii overflow; flattening refuses the arc.
    EXPECT_THROW(
        {
            overflow.arcEndpoint(Max, Max, 0, true, true, -Max, Max);
            (void)overflow.flatten({}, 0.25);
        },
        std::invalid_argument);
}

TEST(HostilePaths, StrokesThroughPointsBeyondSinglePrecision) {
    // The canvas never hands these over (its script leaves such calls out), but the outline and its
    // fill take them as any finite geometry: drawn clipped or refused with the documented error,
    // without overflow, in every cap and join, dashed or not, the far point anywhere in the run.
    const std::vector<std::vector<PathPoint>> runs{{{2, 4}, {12, 4}, {1e39, 10}, {12, 14}, {20, 14}},
                                                   {{1e39, 4}, {12, 4}, {12, 14}},
                                                   {{2, 4}, {12, 4}, {12, 14}, {-1e39, -1e39}},
                                                   {{2, 4}, {Max, Max}, {-Max, 4}, {12, 14}}};
    for (const auto& run : runs) {
        for (const bool closed : {false, true}) {
            for (const auto& [cap, join] : {std::pair{PathLineCap::Butt, PathLineJoin::Miter},
                                            std::pair{PathLineCap::Round, PathLineJoin::Round},
                                            std::pair{PathLineCap::Square, PathLineJoin::Bevel}}) {
                for (const bool dashed : {false, true}) {
                    PathStrokeStyle style;
                    style.lineWidth = 3;
                    style.lineCap = cap;
                    style.lineJoin = join;
                    if (dashed) style.dashPattern = {4, 2};
                    const std::vector<PathPolyline> line{PathPolyline{run, closed}};
                    DecodedImage r = makeRaster(24, 24);
                    const DecodedImage before = r;
                    try {
                        const auto outline = strokePathOutline(line, style, 0.25, false);
                        (void)fillPath(r, outline, PathFillRule::NonZero, {0, 0, 200, 255},
                                       PathCompositeOp::SourceOver, {});
                    } catch (const std::invalid_argument&) {
                        // Refused with the documented error, before anything is written.
                        EXPECT_EQ(r.pixels, before.pixels);
                        EXPECT_EQ(r.revision, 0u);
                    }
                }
            }
        }
    }
}

TEST(HostilePaths, GeometryAtTheBudgetIsClippedToTheRaster) {
    DecodedImage r = makeRaster(32, 32);
    const double B = PathCoordinateBudget;
    const std::vector<PathPolyline> huge{PathPolyline{{{-B, -B}, {B, -B}, {B, B}, {-B, B}}, true},
                                         PathPolyline{{{-B, 16.5}, {B, 16.25}, {0, B}}, true}};
    EXPECT_TRUE(fillPath(r, huge, PathFillRule::EvenOdd, {200, 0, 0, 255}, PathCompositeOp::SourceOver, {}));
    EXPECT_EQ(pixel(r, 5, 5), rgba(200, 0, 0, 255));
    EXPECT_EQ(pixel(r, 5, 30), 0u);
    PathGradient g;
    g.kind = PathGradientKind::Radial;
    g.x0 = g.y0 = 16;
    g.r1 = 9e6;
    g.x1 = g.y1 = 16;
    g.stops = {{0, {0, 0, 0, 255}}, {1, {0, 0, 0, 0}}};
    EXPECT_TRUE(fillPathGradient(r, huge, PathFillRule::NonZero, g, PathCompositeOp::SourceOver, {}));
    DecodedImage s = makeRaster(32, 32);
    EXPECT_TRUE(fillPathShadow(s, huge, PathFillRule::NonZero, {0, 0, 0, 255}, 200, {},
                               PathCompositeOp::SourceOver, nullptr, 9'999'999, -9'999'999));
    PathStrokeStyle wide;
    wide.lineWidth = 4e6;
    wide.lineJoin = PathLineJoin::Round;
    const std::vector<PathPolyline> line{PathPolyline{{{0, 0}, {30, 30}, {0, 30}}, false}};
    const auto outline = strokePathOutline(line, wide, 0.25, false);
    EXPECT_FALSE(outline.empty());
    DecodedImage w = makeRaster(32, 32);
    EXPECT_TRUE(fillPath(w, outline, PathFillRule::NonZero, {0, 0, 0, 255}, PathCompositeOp::SourceOver, {}));
}

TEST(HostilePaths, MillionsOfSegments) {
    // A zigzag of 1,000,000 segments across a small raster fills without trouble.
    PathPolyline zig;
    zig.points.reserve(1'000'001);
    for (int i = 0; i <= 1'000'000; ++i)
        zig.points.push_back({(i % 2) ? 60.0 : 4.0, 2.0 + i * (60.0 / 1'000'000)});
    DecodedImage r = makeRaster(64, 64);
    EXPECT_TRUE(fillPath(r, std::vector{zig}, PathFillRule::EvenOdd, {0, 0, 0, 255},
                         PathCompositeOp::SourceOver, {}));
    // Millions of huge curves would flatten into billions of points: refused by the point budget.
    PathBuilder curves;
    curves.moveTo(0, 0);
    for (int i = 0; i < 4000; ++i)
        curves.cubicTo(9e6, -9e6, -9e6, 9e6, (i % 2) ? 9e6 : -9e6, 0);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { (void)curves.flatten({}, 0.25); }),
              "Path flattening exceeds its point budget");
    // The budget counts each point once, whether the last subpath is open or closed.
    for (const bool close : {false, true}) {
        PathBuilder lines;
        lines.moveTo(0, 0);
        for (int i = 1; i < 3'000'000; ++i)
            lines.lineTo(i % 64, i % 3);
        if (close)
            lines.closePath();
        EXPECT_EQ(lines.flatten({}, 0.25).at(0).points.size(), 3'000'000u) << close;
        PathBuilder over = lines;
        for (int i = 0; i < 1'200'000; ++i)
            over.lineTo(i % 64, 1);
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { (void)over.flatten({}, 0.25); }),
                  "Path flattening exceeds its point budget")
            << close;
    }
    // Wide round joins on a long polyline would need tens of billions of points: refused or dropped.
    PathPolyline many;
    for (int i = 0; i < 200'000; ++i)
        many.points.push_back({double(i % 2), double(i)});
    PathStrokeStyle round;
    round.lineWidth = 1e6;
    round.lineJoin = PathLineJoin::Round;
    EXPECT_TRUE(strokePathOutline(std::vector{many}, round, 0.25, false).empty());
    EXPECT_EQ(
        messageOf<std::runtime_error>([&] { (void)strokePathOutline(std::vector{many}, round, 0.25, true); }),
        "svg-stroke-work-budget");
}

// Bytes the process has allocated and not freed, over every allocator arena (what it keeps of
// freed memory would make resident sizes noise here).
std::uint64_t allocatedBytes() {
    const struct mallinfo2 m = mallinfo2();
    return std::uint64_t(m.uordblks) + std::uint64_t(m.hblkhd);
}

// Whether allocatedBytes() sees what this process allocates (a sanitizer's allocator does not).
bool mallocCountsAllocations() {
    const std::uint64_t start = allocatedBytes();
    const std::vector<std::uint8_t> probe(8u << 20, 1);
    return allocatedBytes() >= start + (8u << 20);
}

// `quads` small quadrilaterals scattered over a 1024 x 768 raster: four edges each.
PathOutline scatteredQuads(std::size_t quads) {
    PathOutline outline;
    for (std::size_t i = 0; i < quads; ++i) {
        const double x = double((i * 37) % 1000) + 0.25, y = double((i * 53) % 740) * 0.5 + 0.125;
        outline.points.insert(outline.points.end(), {{x, y}, {x + 3, y + 0.5}, {x + 2.5, y + 3}, {x - 0.5, y + 2}});
        outline.ends.push_back(outline.points.size());
    }
    return outline;
}

TEST(HostilePaths, StorageHeldBetweenLongFillsStaysBounded) {
    // A long outline's edge list is kept for the next long fill: up to 64 MiB of it for good, a
    // larger one only until the fills stop (the idle trim): after it the process holds no more than
    // after the smaller fill, and a release lets it all go.
    constexpr std::uint64_t MiB = 1u << 20;
    if (!mallocCountsAllocations())
        GTEST_SKIP() << "this allocator (a sanitizer's) keeps its own accounts";
    releasePathRasterResources();
    DecodedImage r = makeRaster(1024, 768);
    const auto fillQuads = [&](std::size_t quads) {
        const PathOutline outline = scatteredQuads(quads);
        EXPECT_TRUE(fillPath(r, outline, PathFillRule::NonZero, {9, 9, 9, 255}, PathCompositeOp::SourceOver, {}));
    };
    const std::uint64_t before = allocatedBytes();
    fillQuads(300'000); // 1.2 million edges, 46 MiB
    const std::uint64_t afterHeld = allocatedBytes();
    const auto largerStarted = std::chrono::steady_clock::now();
    fillQuads(600'000); // 2.4 million edges, 92 MiB
    const std::uint64_t afterLarger = allocatedBytes();
    // Before the idle period has passed since the fill began, its storage cannot have been trimmed;
    // a machine that stalled longer than that shows nothing either way.
    const bool beforeIdle = std::chrono::steady_clock::now() - largerStarted < HeldStorageIdle;
    // The raster threads' scan scratch stays too, a few MiB.
    EXPECT_GT(afterHeld, before + 40 * MiB); // the smaller list's storage, kept
    if (beforeIdle) {
        EXPECT_GT(afterLarger, afterHeld + 30 * MiB); // the larger one's, while fills go on
    }
    trimHeldStorage();
    EXPECT_LT(allocatedBytes(), afterHeld + 16 * MiB); // past the cap: let go
    fillQuads(300'000);
    trimHeldStorage();
    EXPECT_GT(allocatedBytes(), before + 40 * MiB); // within it: kept
    releasePathRasterResources();
    EXPECT_LT(allocatedBytes(), afterLarger - 40 * MiB);
}

TEST(HostilePaths, HeldPathCommandsStayBounded) {
    // A long path's command storage given back is kept past 32 MiB only until the trim, and what
    // is kept serves the next path that fits in it.
    constexpr std::uint64_t MiB = 1u << 20;
    if (!mallocCountsAllocations())
        GTEST_SKIP() << "this allocator (a sanitizer's) keeps its own accounts";
    releasePathRasterResources();
    const std::uint64_t before = allocatedBytes();
    const auto give = [](std::size_t commands) {
        std::vector<PathCommand> storage;
        storage.reserve(commands);
        holdPathCommands(std::move(storage));
    };
    const std::size_t large = 96 * MiB / sizeof(PathCommand), small = 16 * MiB / sizeof(PathCommand);
    give(large);
    EXPECT_GT(allocatedBytes(), before + 90 * MiB);
    EXPECT_GE(takeHeldPathCommands(large).capacity(), large); // taken, so no longer held
    EXPECT_LT(allocatedBytes(), before + 8 * MiB);
    give(large);
    trimHeldStorage();
    EXPECT_LT(allocatedBytes(), before + 8 * MiB);
    give(small);
    trimHeldStorage();
    EXPECT_GT(allocatedBytes(), before + 14 * MiB);
    EXPECT_EQ(takeHeldPathCommands(2 * small).capacity(), 0u); // too small for it: stays held
    releasePathRasterResources();
    EXPECT_LT(allocatedBytes(), before + 8 * MiB);
}

TEST(HostilePaths, StorageHeldPastItsCapGoesWhenDrawsStop) {
    // Nothing trims by hand here: the larger list's storage goes once no draw has held any for
    // the idle period. Waiting for that event, not for a time the machine must keep to.
    constexpr std::uint64_t MiB = 1u << 20;
    if (!mallocCountsAllocations())
        GTEST_SKIP() << "this allocator (a sanitizer's) keeps its own accounts";
    releasePathRasterResources();
    DecodedImage r = makeRaster(1024, 768);
    const PathOutline outline = scatteredQuads(600'000); // 2.4 million edges, 92 MiB
    const std::uint64_t before = allocatedBytes();
    const auto fillStarted = std::chrono::steady_clock::now();
    EXPECT_TRUE(fillPath(r, outline, PathFillRule::NonZero, {9, 9, 9, 255}, PathCompositeOp::SourceOver, {}));
    const std::uint64_t afterFill = allocatedBytes();
    const auto drawnAt = std::chrono::steady_clock::now();
    if (drawnAt - fillStarted < HeldStorageIdle) { // else the trim may rightly have come already
        EXPECT_GT(afterFill, before + 80 * MiB);
    }
    while (allocatedBytes() > before + 16 * MiB && std::chrono::steady_clock::now() - drawnAt < 60 * HeldStorageIdle)
        std::this_thread::sleep_for(HeldStorageIdle / 10);
    EXPECT_LT(allocatedBytes(), before + 16 * MiB);
    releasePathRasterResources();
}

TEST(HostileArguments, BlitsAndMasks) {
    DecodedImage r = makeRaster(16, 16);
    const DecodedImage img = makeRaster(8, 8, rgba(255, 255, 255, 255));
    for (double v : {NaN, Inf, -Inf, 1e300}) {
        EXPECT_NO_THROW(blitPathRasterRectangle(r, img, v, 0, 8, 8, 0, 0, 8, 8, PathSampleFilter::Bilinear, 1,
                                                {}, PathCompositeOp::SourceOver));
        EXPECT_NO_THROW(blitPathRasterRectangle(r, img, 0, 0, 8, 8, v, 0, 8, 8, PathSampleFilter::Bilinear, 1,
                                                {}, PathCompositeOp::SourceOver));
        EXPECT_NO_THROW(blitPathRasterRectangle(r, img, 0, 0, 8, 8, 0, 0, v, 8, PathSampleFilter::Nearest, 1,
                                                {}, PathCompositeOp::Lighter));
        EXPECT_FALSE(blitPathRasterAffine(r, img, {v, 0, 0, 1, 0, 0}, 0, 0, 8, 8,
                                          PathSampleFilter::AveragedBicubic, 1, {},
                                          PathCompositeOp::SourceOver) &&
                     !std::isfinite(v));
        EXPECT_NO_THROW(blitPathRasterAffine(r, img, {1, 0, 0, 1, v, 0}, 0, 0, 8, 8,
                                             PathSampleFilter::AveragedBicubic, 1, {},
                                             PathCompositeOp::SourceOver));
    }
    // A source rectangle outside the image is never read out of bounds.
    EXPECT_NO_THROW(blitPathRasterRectangle(r, img, 0, 0, 8, 8, 100, 100, 8, 8, PathSampleFilter::Nearest, 1,
                                            {}, PathCompositeOp::SourceOver));
    EXPECT_NO_THROW(blitPathRasterRectangle(r, img, 0, 0, 8, 8, -50, -3, 8, 8, PathSampleFilter::Bilinear, 1,
                                            {}, PathCompositeOp::DestinationOver));
    // Masks far outside the raster, at extreme placements.
    const std::vector<std::uint8_t> mask(16, 255);
    for (std::int64_t at : {std::numeric_limits<std::int64_t>::min(), std::int64_t(-20), std::int64_t(15),
                            std::numeric_limits<std::int64_t>::max() - 2}) {
        EXPECT_NO_THROW(
            blitPathAlphaMask(r, mask, 4, 4, at, at, {1, 2, 3, 255}, PathCompositeOp::SourceOver, {}));
        EXPECT_NO_THROW(blitPathAlphaMaskShadow(r, mask, 4, 4, at, 0, {0, 0, 0, 255}, 300, {},
                                                PathCompositeOp::SourceOver, 9e6, -9e6));
        EXPECT_NO_THROW(blitPathText(r, mask, std::vector<std::uint8_t>(64, 9), 4, 4, at, at, {1, 2, 3, 255},
                                     nullptr, PathCompositeOp::SourceOver, {}));
    }
    // Image shadows of enormous drawn boxes are limited by the shadow budget.
    EXPECT_NO_THROW(blitPathRasterScaledShadow(r, img, -1e15, -1e15, 2e15, 2e15, PathSampleFilter::Nearest,
                                               {0, 0, 0, 255}, 4, 0, 0, {}, PathCompositeOp::SourceOver));
    EXPECT_NO_THROW(blitPathRasterScaledShadow(r, img, -1e308, 1e308, 1e308, 1.7e308,
                                               PathSampleFilter::Bilinear, {0, 0, 0, 255}, 4, 3, 3, {},
                                               PathCompositeOp::SourceOver));
    EXPECT_NO_THROW(blitPathRasterAffineShadow(r, img, {1e12, 0, 0, 1e12, -5e12, -5e12}, 0, 0, 8, 8,
                                               PathSampleFilter::Nearest, {0, 0, 0, 255}, 4, 0, 0, {},
                                               PathCompositeOp::SourceOver));
    // Bad raster storage is refused everywhere.
    DecodedImage broken = makeRaster(4, 4);
    broken.pixels.resize(10);
    EXPECT_THROW(blitPathRasterScaled(broken, img, 0, 0, 4, 4, PathSampleFilter::Nearest, 1, {},
                                      PathCompositeOp::SourceOver),
                 std::runtime_error);
    EXPECT_THROW(blitPathAlphaMask(broken, mask, 4, 4, 0, 0, {1, 1, 1, 255}, PathCompositeOp::SourceOver, {}),
                 std::runtime_error);
}

} // namespace
} // namespace tovarin::dom_core::detail
