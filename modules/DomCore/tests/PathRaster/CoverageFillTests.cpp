#include "PathRaster/RasterInternal.h"
#include "RasterTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string_view>

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;

std::vector<double> rowOf(const std::vector<PathPolyline>& polys, PathFillRule rule, std::uint32_t row,
                          std::uint32_t width) {
    const EdgeSet edges = collectEdges(polys);
    RowScanner scanner(edges, rule, width, 0);
    std::vector<double> cov(width, 0.0);
    for (std::uint32_t r = 0; r <= row; ++r)
        scanner.accumulate(r, cov);
    return cov;
}

TEST(CoverageScanner, ExactCoverageAtPixelEdges) {
    const auto r = rasterizePathCoverage(6, 4, std::vector{rect(1, 1, 4, 3)}, PathFillRule::NonZero);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(r[y * 6 + x], (x >= 1 && x <= 3 && y >= 1 && y <= 2) ? 255 : 0) << x << "," << y;
    const auto eo = rasterizePathCoverage(6, 4, std::vector{rect(1, 1, 4, 3)}, PathFillRule::EvenOdd);
    EXPECT_EQ(eo, r);

    // Half-pixel edges (triangle-free polygon so the rectangle shortcut is not taken).
    const std::vector<PathPolyline> half{
        PathPolyline{{{0.5, 0}, {2.5, 0}, {2.5, 1}, {1.5, 1}, {0.5, 1}}, true}};
    const auto cov = rowOf(half, PathFillRule::NonZero, 0, 4);
    EXPECT_DOUBLE_EQ(cov[0], 0.5);
    EXPECT_DOUBLE_EQ(cov[1], 1.0);
    EXPECT_DOUBLE_EQ(cov[2], 0.5);
    EXPECT_DOUBLE_EQ(cov[3], 0.0);
    const std::vector<PathPolyline> top{PathPolyline{{{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0, 0.5}}, true}};
    EXPECT_DOUBLE_EQ(rowOf(top, PathFillRule::NonZero, 0, 2)[0], 0.5);
}

TEST(CoverageScanner, RectangleShortcutsMatchTheGeneralWalk) {
    // A rectangle is two vertical edges; a fifth point on its left side makes three edges and takes the
    // general walk. Both must give the same coverage bytes.
    const double cases[][4] = {{1.3, 0.6, 7.8, 4.85},   {0, 0, 9, 6},         {2.5, 1.125, 2.5, 5},
                               {-3.2, -1.1, 4.01, 2.2}, {0.1, 0.1, 0.2, 0.2}, {5, 0.3, 8.999, 0.875}};
    for (const auto& c : cases) {
        const double x0 = c[0], y0 = c[1], x1 = c[2], y1 = c[3];
        const std::vector<PathPolyline> fast{rect(x0, y0, x1, y1)};
        const std::vector<PathPolyline> general{
            PathPolyline{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, (y0 + y1) / 2}}, true}};
        for (PathFillRule rule : {PathFillRule::NonZero, PathFillRule::EvenOdd})
            EXPECT_EQ(rasterizePathCoverage(10, 7, fast, rule), rasterizePathCoverage(10, 7, general, rule))
                << x0 << "," << y0 << " " << x1 << "," << y1;
    }
}

TEST(CoverageScanner, WindingRules) {
    // Two overlapping squares wound the same way: nonzero fills the overlap, even-odd leaves a hole.
    const std::vector<PathPolyline> twice{rect(0, 0, 4, 4), rect(2, 0, 6, 4)};
    const auto nz = rasterizePathCoverage(8, 4, twice, PathFillRule::NonZero);
    const auto eo = rasterizePathCoverage(8, 4, twice, PathFillRule::EvenOdd);
    EXPECT_EQ(nz[1 * 8 + 3], 255);
    EXPECT_EQ(eo[1 * 8 + 3], 0);
    EXPECT_EQ(eo[1 * 8 + 1], 255);
    EXPECT_EQ(eo[1 * 8 + 5], 255);
    // A five-pointed star: its centre has winding 2.
    std::vector<PathPoint> star;
    for (int i = 0; i < 5; ++i) {
        const double a = -3.141592653589793 / 2 + i * 4 * 3.141592653589793 / 5;
        star.push_back({20 + 18 * std::cos(a), 20 + 18 * std::sin(a)});
    }
    const std::vector<PathPolyline> s{PathPolyline{star, true}};
    EXPECT_EQ(rasterizePathCoverage(40, 40, s, PathFillRule::NonZero)[20 * 40 + 20], 255);
    EXPECT_EQ(rasterizePathCoverage(40, 40, s, PathFillRule::EvenOdd)[20 * 40 + 20], 0);
}

TEST(CoverageScanner, EdgesAndBounds) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NO_THROW(collectEdges(std::vector{rect(0, 0, 10'000'000, 1)}));
    for (double bad : {NaN, std::numeric_limits<double>::infinity()}) {
        // Even a horizontal segment is tested.
        const std::vector<PathPolyline> p{PathPolyline{{{0, 1}, {bad, 1}}, false}};
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { (void)collectEdges(p); }),
                  "Path device coordinate exceeds PathCoordinateBudget");
    }
    // Finite coordinates beyond the budget are clipped to it: the edges stay within it and the
    // covered part of the raster is what the unclipped outline covers.
    for (double far : {10'000'000.5, 1e300}) {
        const EdgeSet clipped = collectEdges(std::vector{rect(-far, 2, far, 6)});
        EXPECT_GE(clipped.minX, -PathCoordinateBudget);
        EXPECT_LE(clipped.maxX, PathCoordinateBudget);
        EXPECT_EQ(clipped.minY, 2);
        EXPECT_EQ(clipped.maxY, 6);
        const auto cover = rasterizePathCoverage(8, 8, std::vector{rect(-far, 2, far, 6)}, PathFillRule::NonZero);
        EXPECT_EQ(cover[3 * 8 + 4], 255);
        EXPECT_EQ(cover[7 * 8 + 4], 0);
    }
    EXPECT_TRUE(collectEdges(std::vector{PathPolyline{{{1, 1}, {5, 1}}, false}}).edges.empty());
    EXPECT_TRUE(collectEdges(std::vector{PathPolyline{{{1, 1}}, false}}).edges.empty());
    const EdgeSet two = collectEdges(std::vector{PathPolyline{{{1, 1}, {1, 5}}, false}});
    EXPECT_EQ(two.edges.size(), 2u);
    EXPECT_FALSE(rowBounds(collectEdges(std::vector{rect(10, 0, 12, 4)}), 10, 10).valid);
    const RowBounds big = rowBounds(collectEdges(std::vector{rect(-5, -5, 50, 50)}), 10, 8);
    EXPECT_TRUE(big.valid);
    EXPECT_EQ(big.minX, 0u);
    EXPECT_EQ(big.maxX, 10u);
    EXPECT_EQ(big.maxY, 8u);

    const EdgeSet e = collectEdges(std::vector{rect(0, 0, 3, 10)});
    RowScanner scanner(e, PathFillRule::NonZero, 3, 0);
    std::vector<double> row(3, 0.0);
    scanner.accumulate(6, row);
    const std::vector<double> first = row;
    scanner.accumulate(6, row);
    EXPECT_EQ(row, first);
    EXPECT_EQ(messageOf<std::logic_error>([&] { scanner.accumulate(5, row); }),
              "RowScanner rows must be scanned in ascending order");
}

TEST(CoverageScanner, LongOutlinesAreCollectedInTheOrderOfAReorder) {
    // Edges written straight to their places must be the list that ordering them afterwards gives:
    // rows of one bucket each, buckets of many rows (a tall outline), horizontal and clipped sides,
    // outlines of one point.
    std::vector<PathPolyline> wave{PathPolyline{{}, true}};
    for (int i = 0; i <= 400; ++i)
        wave[0].points.push_back({i * 0.25, 40 + 30 * std::sin(i * 0.3) + (i % 7 == 0 ? 0.0 : 0.5)});
    wave.push_back(PathPolyline{{{3, 3}}, false});
    wave.push_back(rect(2, 10, 9, 10.5));
    std::vector<PathPolyline> tall = wave;
    tall.push_back(rect(0, -2e5, 5, 3e5));
    std::vector<PathPolyline> far = wave;
    far.push_back(rect(-1e300, 1, 4, 1e300));
    // Enough contours to be collected in parts over the raster pool, many of them with tops equal
    // to others' far away in the outline.
    std::vector<PathPolyline> many = wave;
    for (int i = 0; i < 40'000; ++i) {
        const double x = (i * 37) % 1000 * 0.5, y = (i * 53) % 700 * 0.25 + 5;
        if (i % 3 == 0)
            many.push_back(rect(x, y, x + 1.5, y + 0.75));
        else
            many.push_back(PathPolyline{{{x, y}, {x + 2, y + 1.25}, {x - 0.5, y + 2}}, true});
    }
    std::vector<PathPolyline> manyTall = many;
    manyTall.push_back(rect(0, -2e5, 5, 3e5));
    std::vector<PathPolyline> manyFar = many;
    manyFar.insert(manyFar.begin() + 20'000, rect(-1e300, 1, 4, 1e300));
    // Few long contours (a long stroke's runs, each one thin band of a wave) are collected in parts by
    // their points, each part ending with a contour.
    std::vector<PathPolyline> longs = wave;
    for (int k = 0; k < 12; ++k) {
        PathPolyline band{{}, true};
        for (int i = 0; i <= 1'000; ++i)
            band.points.push_back({k * 40 + i * 0.04, 100 + 60 * std::sin(i * 0.05 + k) - 0.5});
        for (int i = 1'000; i >= 0; --i)
            band.points.push_back({k * 40 + i * 0.04 + 0.1, 100 + 60 * std::sin(i * 0.05 + k) + 0.5});
        longs.push_back(std::move(band));
    }
    std::vector<PathPolyline> longsFar = longs;
    longsFar.insert(longsFar.begin() + 7, rect(-1e300, 1, 4, 1e300));
    for (const auto& [name, outline] :
         {std::pair{"rows", wave}, {"tall", tall}, {"clipped", far}, {"parts", many}, {"parts tall", manyTall},
          {"parts clipped", manyFar}, {"long contours", longs}, {"long contours clipped", longsFar}}) {
        const EdgeSet direct = collectEdges(outline);
        ASSERT_GT(direct.edges.size(), 64u) << name;
        if (!std::string_view(name).ends_with("clipped")) {
            // Every edge that is not horizontal, each once, whatever the parts.
            std::size_t sloped = 0;
            for (const PathPolyline& p : outline)
                for (std::size_t i = 0; i < p.points.size() && p.points.size() >= 2; ++i)
                    sloped += p.points[i].y != p.points[(i + 1) % p.points.size()].y;
            EXPECT_EQ(direct.edges.size(), sloped) << name;
        }
        // The same contours held in one point array give the same list.
        PathOutline flat;
        for (const PathPolyline& p : outline) {
            flat.points.insert(flat.points.end(), p.points.begin(), p.points.end());
            flat.ends.push_back(flat.points.size());
        }
        // And in a chain of outlines of uneven lengths, empty ones among them, whose ends fall
        // inside and on the collection's parts.
        PathOutlineChain chain;
        chain.add();
        for (std::size_t c = 0; c < outline.size(); ++c) {
            if (c % 997 == 0 || c == 1 || c == 2'048 || c == 2'049) {
                chain.add();
                if (c % 2 == 0)
                    chain.add();
            }
            PathOutline& link = chain.links[chain.count - 1];
            link.points.insert(link.points.end(), outline[c].points.begin(), outline[c].points.end());
            link.ends.push_back(link.points.size());
        }
        chain.add();
        for (const auto& [form, fromFlat] : {std::pair{"flat", collectEdges(flat)}, {"chain", collectEdges(chain)}}) {
            ASSERT_EQ(fromFlat.edges.size(), direct.edges.size()) << name << ", " << form;
            EXPECT_TRUE(fromFlat.minX == direct.minX && fromFlat.maxX == direct.maxX &&
                        fromFlat.minY == direct.minY && fromFlat.maxY == direct.maxY &&
                        fromFlat.maxHeight == direct.maxHeight)
                << name << ", " << form;
            for (std::size_t i = 0; i < direct.edges.size(); ++i)
                ASSERT_TRUE(std::memcmp(&fromFlat.edges[i], &direct.edges[i], sizeof(Edge)) == 0)
                    << name << ", " << form << " at " << i;
        }
        EdgeSet reordered = direct;
        std::sort(reordered.edges.begin(), reordered.edges.end(),
                  [](const Edge& l, const Edge& r) { return l.index < r.index; });
        for (std::size_t i = 0; i < reordered.edges.size(); ++i)
            ASSERT_EQ(reordered.edges[i].index, i) << name;
        orderEdgesForScan(reordered);
        for (std::size_t i = 0; i < direct.edges.size(); ++i) {
            const Edge& a = direct.edges[i];
            const Edge& b = reordered.edges[i];
            ASSERT_TRUE(a.index == b.index && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 &&
                        a.direction == b.direction)
                << name << " at " << i;
        }
    }
}

TEST(CoverageScanner, ThinnedLongOutlinesKeepTheEdgesHoldingSubScanlinesInOrder) {
    // A long list thinned for the scan is the whole list less the edges that hold no sub-scanline
    // (found here by trying every sub-scanline of their rows), in the same order and numbered again;
    // thinned below three edges it keeps them all, which the scan would otherwise take for a rectangle.
    const auto zigzag = [](int points, double lo, double hi) {
        PathPolyline p{{}, true};
        for (int i = 0; i < points; ++i)
            p.points.push_back({i * 0.5, i % 2 ? hi : lo + (i % 5) * 0.01});
        return p;
    };
    PathPolyline twoHold = zigzag(200, 10.65, 10.8);
    twoHold.points[100].y = 10.9; // its two edges cross 10.875
    // Steps of a fifth of a pixel, some across a sub-scanline and some between two.
    std::vector<PathPolyline> bands;
    for (int k = 0; k < 6; ++k) {
        PathPolyline p{{}, true};
        for (int i = 0; i < 3'000; ++i)
            p.points.push_back({i * 0.5, 20.0 + 7.3 * k + 0.2 * (i % 4) + 0.01 * (i % 7)});
        bands.push_back(std::move(p));
    }
    const auto holds = [](const Edge& e) {
        const double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
        for (double row = std::floor(lo); row <= hi; ++row)
            for (double offset : {0.125, 0.375, 0.625, 0.875})
                if (lo <= row + offset && row + offset < hi)
                    return true;
        return false;
    };
    struct Case {
        const char* name;
        std::vector<PathPolyline> outline;
        bool keepsAll;
    } cases[] = {
        {"between two sub-scanlines", {zigzag(200, 10.65, 10.8)}, true},
        {"two holding one", {twoHold}, true},
        {"bands in parts", bands, false},
    };
    for (const Case& c : cases) {
        const EdgeSet whole = collectEdges(c.outline);
        const EdgeSet thinned = collectEdges(c.outline, EdgeThinning::ScanRows);
        ASSERT_GT(whole.edges.size(), 64u) << c.name;
        // The kept edges are numbered again in the outline's order.
        std::vector<Edge> byIndex(whole.edges.begin(), whole.edges.end());
        std::sort(byIndex.begin(), byIndex.end(), [](const Edge& l, const Edge& r) { return l.index < r.index; });
        std::vector<std::uint32_t> renumbered(byIndex.size(), 0);
        std::uint32_t kept = 0;
        for (const Edge& e : byIndex)
            if (c.keepsAll || holds(e))
                renumbered[e.index] = kept++;
        std::vector<Edge> expected;
        for (const Edge& e : whole.edges)
            if (c.keepsAll || holds(e)) {
                expected.push_back(e);
                expected.back().index = renumbered[e.index];
            }
        if (!c.keepsAll) {
            EXPECT_LT(expected.size(), whole.edges.size()) << c.name; // some are left out
        }
        ASSERT_EQ(thinned.edges.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(std::memcmp(&thinned.edges[i], &expected[i], sizeof(Edge)) == 0) << c.name << " at " << i;
    }
}

// Each row's coverage from every crossing of every edge at each sub-scanline, sorted afresh by
// (x, outline index): the order the scanner keeps from one sub-scanline to the next must be this one.
std::vector<double> rowBySortingEveryCrossing(const EdgeSet& edges, PathFillRule rule, std::uint32_t row,
                                              std::uint32_t width) {
    std::vector<double> cov(width, 0.0);
    std::uint32_t dirtyBegin = width, dirtyEnd = 0;
    const double hi = double(width);
    double ps = 0.0, pe = 0.0, w = 0.0;
    for (double offset : {0.125, 0.375, 0.625, 0.875}) {
        const double ys = double(row) + offset;
        std::vector<std::pair<double, const Edge*>> crossings;
        for (const Edge& e : edges.edges)
            if (std::min(e.y0, e.y1) <= ys && ys < std::max(e.y0, e.y1))
                crossings.push_back({(ys - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0) + e.x0, &e});
        std::sort(crossings.begin(), crossings.end(), [](const auto& l, const auto& r) {
            return l.first < r.first || (l.first == r.first && l.second->index < r.second->index);
        });
        std::int64_t winding = 0;
        double start = 0.0;
        const auto inside = [rule](std::int64_t n) { return rule == PathFillRule::EvenOdd ? (n & 1) != 0 : n != 0; };
        for (const auto& [x, e] : crossings) {
            const bool was = inside(winding);
            winding += e->direction;
            if (!was && inside(winding))
                start = x;
            else if (was && !inside(winding)) {
                const double s = std::min(hi, std::max(0.0, start)), f = std::min(hi, std::max(0.0, x));
                if (s >= f)
                    continue;
                if (s == ps && f == pe) {
                    w += 0.25;
                } else {
                    if (w > 0.0)
                        addSpanCoverage(cov, ps, pe, width, 0, dirtyBegin, dirtyEnd, w);
                    ps = s;
                    pe = f;
                    w = 0.25;
                }
            }
        }
    }
    if (w > 0.0)
        addSpanCoverage(cov, ps, pe, width, 0, dirtyBegin, dirtyEnd, w);
    return cov;
}

TEST(CoverageScanner, EdgesStartingTogetherAmongCrossingOnesJoinInScanOrder) {
    // Many small triangles start on one sub-scanline (or between two) among a fan of long edges that
    // all cross at one point (their order turns over whole between two sub-scanlines) and a lattice
    // of edges crossing each other everywhere; some triangles start where fan edges cross. Flat slivers
    // begin and end between two sub-scanlines of one row, their lines running far off from there.
    struct Case {
        const char* name;
        int triangles;
        double top; // of every triangle
        int fan, lattice;
        PathFillRule rule;
        bool flat = false; // slivers a third of a pixel tall and tens wide, which start and end inside a row
    };
    const Case cases[] = {
        {"few, between sub-scanlines", 7, 50.2, 60, 40, PathFillRule::NonZero},
        {"a few dozen, on a sub-scanline", 27, 50.375, 60, 40, PathFillRule::EvenOdd},
        {"hundreds, where the fan turns over", 400, 49.9, 150, 0, PathFillRule::NonZero},
        {"thousands, crowding the columns", 5'000, 50.625, 100, 80, PathFillRule::EvenOdd},
        {"thousands, nonzero", 3'000, 50.0, 0, 120, PathFillRule::NonZero},
        {"flat slivers ending inside the row", 600, 50.3, 60, 40, PathFillRule::NonZero, true},
        {"flat slivers on every row", 2'000, 30.1, 40, 20, PathFillRule::EvenOdd, true},
    };
    constexpr std::uint32_t Width = 320;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PathPolyline> shape;
        for (int i = 0; i < c.fan; ++i) {
            // Through (160, 50) from the top left to the bottom right, in thin quadrilaterals.
            const double x = 10 + 300.0 * i / c.fan;
            shape.push_back(PathPolyline{{{x, 30}, {x + 0.7, 30}, {320.7 - x, 70}, {320 - x, 70}}, true});
        }
        for (int i = 0; i < c.lattice; ++i) {
            const double x = 5 + (i * 83) % 300, dx = ((i * 29) % 61 - 30) * 2.5;
            shape.push_back(PathPolyline{{{x, 20.0 + i % 9}, {x + dx, 80.0 - i % 7}, {x + 40 - dx, 75}}, true});
        }
        for (int i = 0; i < c.triangles; ++i) {
            // Half where a fan edge crosses the triangles' top, the rest spread and doubled up.
            const double fanX = 10 + 300.0 * ((i / 2) % std::max(c.fan, 1)) / std::max(c.fan, 1);
            const double x = i % 2 == 0 ? fanX + (320 - 2 * fanX) * (c.top - 30) / 40 : (i * 7919) % 3100 * 0.1;
            if (c.flat) {
                const double top = c.top + (i % 97) * 0.37;
                shape.push_back(PathPolyline{{{x, top}, {x + 35, top + 0.33}, {x - 20, top + 0.21}}, true});
            } else {
                shape.push_back(PathPolyline{{{x, c.top}, {x + 1.3, c.top + 2.7}, {x - 0.9, c.top + 1.9}}, true});
            }
        }
        const EdgeSet edges = collectEdges(shape);
        // Either road the scan may take (by the edges' height) keeps the same order.
        for (const PathScanRoad road : {PathScanRoad::SubScanlineLists, PathScanRoad::RowLists}) {
            SCOPED_TRACE(road == PathScanRoad::RowLists ? "row lists" : "sub-scanline lists");
            usePathScanRoad(road);
            RowScanner scanner(edges, c.rule, Width, 0);
            usePathScanRoad(PathScanRoad::ByEdgeHeight);
            std::vector<double> row(Width, 0.0);
            std::size_t inked = 0;
            for (std::uint32_t y = 15; y < 85; ++y) {
                scanner.accumulate(y, row);
                const std::vector<double> expected = rowBySortingEveryCrossing(edges, c.rule, y, Width);
                for (std::uint32_t x = 0; x < Width; ++x) {
                    ASSERT_EQ(std::memcmp(&row[x], &expected[x], sizeof(double)), 0)
                        << "row " << y << " column " << x << ": " << row[x] << " against " << expected[x];
                    inked += expected[x] > 0.0;
                }
            }
            EXPECT_GT(inked, 1'000u); // the case covers something
        }
    }
}

TEST(CoverageScanner, ABandHoldsRoomForTheEdgesItsRowsTakeNotThoseAboveIt) {
    // A band's first row passes every edge above it: 40,000 small triangles that end above row 60,
    // and, from one tall triangle, the few that reach it (the tallest edge keeps the first row from
    // skipping the others). Then 40,000 tall thin triangles crossing the band's first row, and rows
    // after it that take none: their room is given back.
    constexpr std::uint32_t Width = 256;
    std::vector<PathPolyline> ended{PathPolyline{{{10, 0}, {200, 100}, {20, 100}}, true}};
    std::vector<PathPolyline> crossing;
    for (int i = 0; i < 40'000; ++i) {
        const double x = (i * 37) % 250, top = (i * 13) % 50;
        ended.push_back(PathPolyline{{{x, top}, {x + 3, top + 1}, {x + 1, top + 2}}, true});
        crossing.push_back(PathPolyline{{{x, 50}, {x + 0.5, 50}, {x + 2, 70}}, true});
    }
    struct Case {
        const char* name;
        const std::vector<PathPolyline>& shape;
        std::uint32_t rows;
    };
    for (const Case& c : {Case{"edges ended above", ended, 1}, Case{"edges ending in the band", crossing, 25}}) {
        SCOPED_TRACE(c.name);
        const EdgeSet edges = collectEdges(c.shape);
        ScanScratch scratch;
        usePathScanRoad(PathScanRoad::RowLists);
        RowScanner scanner(edges, PathFillRule::NonZero, Width, 0, scratch);
        usePathScanRoad(PathScanRoad::ByEdgeHeight);
        std::vector<double> row(Width, 0.0);
        for (std::uint32_t y = 60; y < 60 + c.rows; ++y) {
            scanner.accumulate(y, row);
            const std::vector<double> expected = rowBySortingEveryCrossing(edges, PathFillRule::NonZero, y, Width);
            for (std::uint32_t x = 0; x < Width; ++x)
                ASSERT_EQ(std::memcmp(&row[x], &expected[x], sizeof(double)), 0) << "row " << y << " column " << x;
        }
        EXPECT_LT(scratch.entering.capacity(), 65'536u);
        EXPECT_LT(scratch.enteringByColumn.capacity(), 65'536u);
    }
}

TEST(CoverageScanner, ThinWaveAcrossAWideRowMatchesSortingEveryCrossing) {
    // A 1-pixel stroke of a dense wave across rows of 1,024 pixels, as long canvas strokes are drawn:
    // each row holds hundreds of the stroke's thin sides and takes in some 40 new ones (ordered by
    // their keys below a sixteenth of the row's columns, scattered by column above), crossing each
    // other at the joins; either road and either rule, inside the row or running past both its ends.
    constexpr std::uint32_t Width = 1024;
    for (const double left : {12.0, -30.0}) {
        PathBuilder b;
        b.moveTo(left, 100);
        for (int i = 1; i <= 2'000; ++i)
            b.lineTo(left + (1000.0 - 2 * left + 24) * i / 2'000, 100 + 60 * std::sin(i * 0.05));
        PathStrokeStyle style;
        style.lineWidth = 1;
        const std::vector<PathPolyline> outline = strokePathOutline(b.flatten({}, 0.25), style, 0.25, false);
        const EdgeSet edges = collectEdges(outline, EdgeThinning::ScanRows);
        for (const PathScanRoad road : {PathScanRoad::SubScanlineLists, PathScanRoad::RowLists}) {
            for (const PathFillRule rule : {PathFillRule::NonZero, PathFillRule::EvenOdd}) {
                SCOPED_TRACE(left);
                SCOPED_TRACE(road == PathScanRoad::RowLists ? "row lists" : "sub-scanline lists");
                SCOPED_TRACE(rule == PathFillRule::NonZero ? "nonzero" : "even-odd");
                usePathScanRoad(road);
                RowScanner scanner(edges, rule, Width, 0);
                usePathScanRoad(PathScanRoad::ByEdgeHeight);
                std::vector<double> row(Width, 0.0);
                std::size_t inked = 0;
                for (std::uint32_t y = 36; y < 165; ++y) {
                    scanner.accumulate(y, row);
                    const std::vector<double> expected = rowBySortingEveryCrossing(edges, rule, y, Width);
                    for (std::uint32_t x = 0; x < Width; ++x) {
                        ASSERT_EQ(std::memcmp(&row[x], &expected[x], sizeof(double)), 0)
                            << "row " << y << " column " << x << ": " << row[x] << " against " << expected[x];
                        inked += expected[x] > 0.0;
                    }
                }
                EXPECT_GT(inked, 5'000u); // the wave crosses every row many times
            }
        }
    }
}

TEST(CoverageScanner, IntersectMasks) {
    std::vector<std::uint8_t> a{128, 255, 0, 200};
    intersectPathCoverage(a, std::vector<std::uint8_t>{128, 77, 255, 255});
    EXPECT_EQ(a, (std::vector<std::uint8_t>{64, 77, 0, 200}));
    std::vector<std::uint8_t> b{1, 2};
    EXPECT_EQ(
        messageOf<std::invalid_argument>([&] { intersectPathCoverage(b, std::vector<std::uint8_t>{1}); }),
        "Clip masks being intersected have different extents");
    EXPECT_EQ(b, (std::vector<std::uint8_t>{1, 2}));
}

TEST(RasterMaskCache, ChargesEvictionAndRecency) {
    RasterMaskCache<std::uint8_t> cache(1000, 2);
    const std::vector<std::uint64_t> k1{1}, k2{2}, k3{3};
    const std::vector<std::uint8_t> v(10, 7);
    EXPECT_FALSE(cache.insert(k1, std::vector<std::uint8_t>(900)));
    EXPECT_TRUE(cache.insert(k1, v));
    EXPECT_EQ(cache.bytes, 8u + 10u + 120u);
    EXPECT_TRUE(cache.insert(k2, v));
    ASSERT_NE(cache.find(k1), nullptr); // k1 becomes most recent
    EXPECT_TRUE(cache.insert(k3, v));   // evicts k2
    EXPECT_EQ(cache.find(k2), nullptr);
    EXPECT_NE(cache.find(k1), nullptr);
    EXPECT_NE(cache.find(k3), nullptr);
    cache.release();
    EXPECT_EQ(cache.bytes, 0u);
    EXPECT_EQ(cache.find(k1), nullptr);
}

TEST(BlendModes, Formulas) {
    struct Case {
        const char* name;
        std::uint32_t dst;
        std::array<double, 4> color;
        double coverage;
        PathCompositeOp op;
        std::uint32_t expected;
        bool changed;
    } cases[] = {
        {"opaque source-over",
         rgba(9, 9, 9, 9),
         {10.4, 20.6, 30.5, 1},
         1,
         PathCompositeOp::SourceOver,
         rgba(10, 21, 31, 255),
         true},
        {"onto transparent keeps no stale colour",
         rgba(200, 200, 200, 0),
         {10, 20, 30, 0.5},
         1,
         PathCompositeOp::SourceOver,
         rgba(10, 20, 30, 128),
         true},
        {"destination-out clears",
         rgba(1, 2, 3, 255),
         {0, 0, 0, 1},
         1,
         PathCompositeOp::DestinationOut,
         0,
         true},
        {"destination-out small alpha keeps 1",
         rgba(1, 2, 3, 1),
         {0, 0, 0, 0.1},
         1,
         PathCompositeOp::DestinationOut,
         rgba(1, 2, 3, 1),
         false},
        {"lighter half whites",
         rgba(255, 255, 255, 128),
         {255, 255, 255, 0.5},
         1,
         PathCompositeOp::Lighter,
         rgba(255, 255, 255, 255),
         true},
        {"lighter red over green",
         rgba(0, 255, 0, 255),
         {255, 0, 0, 1},
         1,
         PathCompositeOp::Lighter,
         rgba(255, 255, 0, 255),
         true},
        {"destination-over opaque",
         rgba(1, 2, 3, 255),
         {200, 0, 0, 1},
         1,
         PathCompositeOp::DestinationOver,
         rgba(1, 2, 3, 255),
         false},
        {"destination-over transparent",
         rgba(0, 0, 0, 0),
         {200, 0, 0, 1},
         0.5,
         PathCompositeOp::DestinationOver,
         rgba(200, 0, 0, 128),
         true},
        {"unknown op", rgba(1, 2, 3, 4), {200, 0, 0, 1}, 1, PathCompositeOp(200), rgba(1, 2, 3, 4), false},
        {"zero coverage",
         rgba(1, 2, 3, 4),
         {200, 0, 0, 1},
         0,
         PathCompositeOp::SourceOver,
         rgba(1, 2, 3, 4),
         false},
        {"negative alpha",
         rgba(1, 2, 3, 4),
         {200, 0, 0, -1},
         1,
         PathCompositeOp::Lighter,
         rgba(1, 2, 3, 4),
         false},
    };
    for (const Case& c : cases) {
        DecodedImage r = makeRaster(1, 1, c.dst);
        const bool changed =
            blendPaint(reinterpret_cast<std::byte*>(r.pixels.data()), c.color, c.coverage, c.op);
        EXPECT_EQ(pixel(r, 0, 0), c.expected) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
}

TEST(BlendModes, ImageSample) {
    const std::array<std::byte, 4> s{std::byte(200), std::byte(100), std::byte(50), std::byte(0)};
    struct Case {
        std::uint32_t dst;
        unsigned weight;
        std::uint32_t expected;
    } cases[] = {
        {rgba(1, 2, 3, 77), 65536, rgba(200, 100, 50, 255)},
        {rgba(0, 0, 0, 255), 32768, rgba(100, 50, 25, 255)},
        {rgba(9, 9, 9, 0), 32768, rgba(200, 100, 50, 128)},
        {rgba(9, 9, 9, 9), 0, rgba(9, 9, 9, 9)},
    };
    for (const Case& c : cases) {
        DecodedImage r = makeRaster(1, 1, c.dst);
        blendImageSample(reinterpret_cast<std::byte*>(r.pixels.data()), s, c.weight);
        EXPECT_EQ(pixel(r, 0, 0), c.expected);
    }
    // The middle case equals the exact integer floor of the formula.
    DecodedImage r = makeRaster(1, 1, rgba(10, 20, 30, 100));
    blendImageSample(reinterpret_cast<std::byte*>(r.pixels.data()), s, 20000);
    const std::uint64_t D = (65536 - 20000) * 100ull, F = 20000 * 255ull + D;
    EXPECT_EQ(channel(r, 0, 0, 0), (20000ull * 200 * 255 + 10 * D + F / 2) / F);
    EXPECT_EQ(channel(r, 0, 0, 3), (F + 32768) >> 16);
}

TEST(PathFill, ChecksAndTrivialResults) {
    DecodedImage bad = makeRaster(4, 4);
    bad.pixels.pop_back();
    EXPECT_EQ(messageOf<std::runtime_error>([&] {
                  fillPath(bad, std::vector{rect(0, 0, 1, 1)}, PathFillRule::NonZero, {1, 2, 3, 255},
                           PathCompositeOp::SourceOver, {});
              }),
              "Path raster backing store does not match its extent");
    DecodedImage r = makeRaster(4, 4);
    std::vector<std::uint8_t> clip(3);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] {
                  fillPath(r, std::vector{rect(0, 0, 1, 1)}, PathFillRule::NonZero, {1, 2, 3, 255},
                           PathCompositeOp::SourceOver, clip);
              }),
              "Clip mask extent does not match the raster");
    // Transparent colour: false at once, even beyond the coordinate budget.
    EXPECT_FALSE(fillPath(r, std::vector{rect(0, 0, 1e300, 1)}, PathFillRule::NonZero, {1, 2, 3, 0},
                          PathCompositeOp::SourceOver, {}));
    EXPECT_TRUE(fillPath(r, std::vector{rect(0, 0, 4, 4)}, PathFillRule::NonZero, {1, 2, 3, 255},
                         PathCompositeOp::SourceOver, {}));
    EXPECT_EQ(r.revision, 1u);
    EXPECT_FALSE(fillPath(r, std::vector{rect(0, 0, 4, 4)}, PathFillRule::NonZero, {1, 2, 3, 255},
                          PathCompositeOp::SourceOver, {}));
    EXPECT_EQ(r.revision, 1u);
    std::vector<std::uint8_t> none(16, 0);
    EXPECT_FALSE(fillPath(r, std::vector{rect(0, 0, 4, 4)}, PathFillRule::NonZero, {9, 9, 9, 255},
                          PathCompositeOp::SourceOver, none));
    std::vector<std::uint8_t> half(16, 128);
    DecodedImage h = makeRaster(4, 4);
    fillPath(h, std::vector{rect(0, 0, 4, 4)}, PathFillRule::NonZero, {255, 255, 255, 255},
             PathCompositeOp::SourceOver, half);
    EXPECT_EQ(channel(h, 1, 1, 3), 128);
    DecodedImage out = makeRaster(4, 4, rgba(5, 6, 7, 255));
    fillPath(out, std::vector{rect(0, 0, 4, 4)}, PathFillRule::NonZero, {9, 9, 9, 255},
             PathCompositeOp::DestinationOut, {});
    EXPECT_EQ(pixel(out, 2, 2), 0u);
}

TEST(PathFill, CoverageCacheRecordsOnSecondSightingAndReplaysExactly) {
    releasePathRasterResources();
    const std::vector<PathPolyline> shape{PathPolyline{{{2.3, 1.7}, {40.2, 5.1}, {20.5, 30.9}}, true}};
    std::vector<DecodedImage> rasters(3, makeRaster(48, 40, rgba(10, 20, 30, 200)));
    PathCoverageWork work[3];
    for (int i = 0; i < 3; ++i)
        fillPath(rasters[i], shape, PathFillRule::NonZero, {200, 100, 50, 180}, PathCompositeOp::SourceOver,
                 {}, &work[i]);
    EXPECT_FALSE(work[0].cacheHit);
    EXPECT_FALSE(work[0].cacheStored);
    EXPECT_FALSE(work[1].cacheHit);
    EXPECT_TRUE(work[1].cacheStored);
    EXPECT_TRUE(work[2].cacheHit);
    EXPECT_EQ(work[2].sightingBytes, 32768u);
    EXPECT_GT(work[2].cacheBytes, 0u);
    EXPECT_EQ(rasters[0].pixels, rasters[1].pixels);
    EXPECT_EQ(rasters[0].pixels, rasters[2].pixels);

    // The replay honours another colour, operation and clip.
    std::vector<std::uint8_t> clip(48 * 40);
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = std::uint8_t(i * 7);
    DecodedImage scanned = makeRaster(48, 40, rgba(90, 80, 70, 255));
    DecodedImage replayed = scanned;
    releasePathRasterResources();
    PathCoverageWork w;
    fillPath(scanned, shape, PathFillRule::NonZero, {1, 250, 3, 99}, PathCompositeOp::Lighter, clip, &w);
    EXPECT_FALSE(w.cacheHit);
    for (int i = 0; i < 2; ++i) {
        DecodedImage scratch = makeRaster(48, 40);
        fillPath(scratch, shape, PathFillRule::NonZero, {1, 1, 1, 255}, PathCompositeOp::SourceOver, {});
    }
    fillPath(replayed, shape, PathFillRule::NonZero, {1, 250, 3, 99}, PathCompositeOp::Lighter, clip, &w);
    EXPECT_TRUE(w.cacheHit);
    EXPECT_EQ(scanned.pixels, replayed.pixels);

    // A shifted shape or another raster size is a different key; small shapes never cache.
    PathCoverageWork moved;
    DecodedImage m = makeRaster(48, 40);
    const std::vector<PathPolyline> shifted{PathPolyline{{{2.4, 1.7}, {40.2, 5.1}, {20.5, 30.9}}, true}};
    fillPath(m, shifted, PathFillRule::NonZero, {1, 1, 1, 255}, PathCompositeOp::SourceOver, {}, &moved);
    EXPECT_FALSE(moved.cacheHit);
    for (int i = 0; i < 3; ++i) {
        PathCoverageWork tiny;
        DecodedImage t = makeRaster(48, 40);
        fillPath(t, std::vector{rect(0, 0, 8, 16)}, PathFillRule::NonZero, {1, 1, 1, 255},
                 PathCompositeOp::SourceOver, {}, &tiny);
        EXPECT_FALSE(tiny.cacheHit);
        EXPECT_FALSE(tiny.cacheStored);
    }
}

TEST(PathFill, SightingsAgeOutWithinTheirSet) {
    // Find five geometries whose coverage keys land in the same sightings set.
    auto shape = [](int i) {
        const double dx = i * 0.0001;
        return std::vector<PathPolyline>{PathPolyline{{{2 + dx, 2}, {30 + dx, 4}, {12 + dx, 28}}, true}};
    };
    auto setOf = [](const std::vector<PathPolyline>& polys) {
        const EdgeSet edges = collectEdges(polys);
        const RowBounds b = rowBounds(edges, 32, 32);
        std::vector<std::uint64_t> key{32, 32, 0, b.minX, b.maxX, b.minY, b.maxY};
        for (const Edge& e : edges.edges)
            key.insert(key.end(), {doubleBits(e.x0), doubleBits(e.y0), doubleBits(e.x1), doubleBits(e.y1)});
        return fmix64(wordHash(key)) & 1023;
    };
    const std::uint64_t target = setOf(shape(0));
    std::vector<std::vector<PathPolyline>> same{shape(0)};
    for (int i = 1; same.size() < 5 && i < 200'000; ++i)
        if (setOf(shape(i)) == target)
            same.push_back(shape(i));
    ASSERT_EQ(same.size(), 5u);
    auto fill = [](const std::vector<PathPolyline>& polys) {
        DecodedImage r = makeRaster(32, 32);
        PathCoverageWork w;
        fillPath(r, polys, PathFillRule::NonZero, {1, 2, 3, 255}, PathCompositeOp::SourceOver, {}, &w);
        return w;
    };
    releasePathRasterResources();
    fill(same[0]);
    for (int i = 1; i <= 3; ++i)
        fill(same[i]);
    EXPECT_TRUE(fill(same[0]).cacheStored); // still among the set's four
    releasePathRasterResources();
    fill(same[0]);
    for (int i = 1; i <= 4; ++i)
        fill(same[i]);
    const PathCoverageWork again = fill(same[0]); // pushed out: unseen again
    EXPECT_FALSE(again.cacheStored);
    EXPECT_FALSE(again.cacheHit);
    EXPECT_TRUE(fill(same[0]).cacheStored);
}

TEST(PathFill, ReleaseForgetsSightings) {
    releasePathRasterResources();
    const std::vector<PathPolyline> shape{rect(1, 1, 30, 30)};
    PathCoverageWork w;
    DecodedImage r = makeRaster(32, 32);
    fillPath(r, shape, PathFillRule::NonZero, {1, 1, 1, 255}, PathCompositeOp::SourceOver, {}, &w);
    fillPath(r, shape, PathFillRule::NonZero, {1, 1, 1, 255}, PathCompositeOp::SourceOver, {}, &w);
    EXPECT_TRUE(w.cacheStored);
    releasePathRasterResources();
    fillPath(r, shape, PathFillRule::NonZero, {1, 1, 1, 255}, PathCompositeOp::SourceOver, {}, &w);
    EXPECT_FALSE(w.cacheHit);
    EXPECT_FALSE(w.cacheStored);
    EXPECT_EQ(w.cacheBytes, 0u);
    fillPath(r, shape, PathFillRule::NonZero, {1, 1, 1, 255}, PathCompositeOp::SourceOver, {}, &w);
    EXPECT_TRUE(w.cacheStored);
}

TEST(PathFill, RunAtTheCoverageThresholdIsNotDrawn) {
    // A sliver 1/1024 wide on one sub-scanline gives coverage 1/4096 < threshold; 1/256 on all four is
    // exactly 1/1024 per pixel... use a full-height sliver of width exactly 1/1024.
    DecodedImage r = makeRaster(4, 1);
    const std::vector<PathPolyline> sliver{
        PathPolyline{{{1, 0}, {1 + 0.0009765625, 0}, {1 + 0.0009765625, 1}, {1, 1}, {1, 0.5}}, true}};
    EXPECT_FALSE(
        fillPath(r, sliver, PathFillRule::NonZero, {255, 0, 0, 255}, PathCompositeOp::SourceOver, {}));
    const std::vector<PathPolyline> wider{
        PathPolyline{{{1, 0}, {1.002, 0}, {1.002, 1}, {1, 1}, {1, 0.5}}, true}};
    EXPECT_TRUE(fillPath(r, wider, PathFillRule::NonZero, {255, 0, 0, 255}, PathCompositeOp::SourceOver, {}));
}

} // namespace
} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core::detail {
namespace {

using namespace testing;

// A 3 x 2 image of distinct opaque texels.
DecodedImage patternImage() {
    DecodedImage image;
    image.width = 3;
    image.height = 2;
    for (std::uint8_t i = 0; i < 6; ++i) {
        const std::uint8_t texel[4] = {std::uint8_t(40 * i), std::uint8_t(255 - 30 * i), std::uint8_t(17 * i), 255};
        image.pixels.insert(image.pixels.end(), reinterpret_cast<const std::byte*>(texel),
                            reinterpret_cast<const std::byte*>(texel) + 4);
    }
    return image;
}

// Glyph coverage painted with a pattern lands exactly where a fill of the same outline does, and
// an axis that does not repeat leaves the raster alone beyond the image's one copy.
TEST(PatternFill, MaskBlitsMatchPathFillsAndOnlyRepeatingAxesRepeat) {
    const DecodedImage image = patternImage();
    // Opacity 1 also takes the whole-texel path for fully covered pixels.
    for (const auto& [repeatY, opacity] : {std::pair{true, 0.8}, std::pair{false, 0.8}, std::pair{true, 1.0},
                                           std::pair{false, 1.0}}) {
        PathPattern pattern;
        pattern.image = &image;
        pattern.inverse = PathTransform{1, 0, 0, 1, -1, -1}; // the image's origin at (1, 1)
        pattern.repeatX = true;
        pattern.repeatY = repeatY;
        pattern.filter = PathSampleFilter::Nearest;
        pattern.opacity = opacity;
        const std::vector<PathPolyline> rect{PathPolyline{{{2, 1}, {10.5, 1}, {10.5, 8}, {2, 8}}, true}};
        DecodedImage filled = makeRaster(12, 10, rgba(0, 0, 0, 0));
        DecodedImage blitted = filled;
        ASSERT_TRUE(fillPathPattern(filled, rect, PathFillRule::NonZero, pattern, PathCompositeOp::SourceOver, {}));
        // The same coverage as a mask whose window starts at (1, 1).
        const std::vector<std::uint8_t> whole = rasterizePathCoverage(12, 10, rect, PathFillRule::NonZero);
        std::vector<std::uint8_t> mask;
        for (std::uint32_t y = 1; y < 10; ++y)
            for (std::uint32_t x = 1; x < 12; ++x)
                mask.push_back(whole[std::size_t(y) * 12 + x]);
        ASSERT_TRUE(blitPathAlphaMaskPattern(blitted, mask, 11, 9, 1, 1, pattern, PathCompositeOp::SourceOver, {}));
        EXPECT_EQ(blitted.pixels, filled.pixels) << repeatY;
        // Texel (1, 0) of the image at raster (2, 1) and again three columns on; row 3 is row 0
        // again only when y repeats.
        const std::uint8_t* t = reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + 4;
        EXPECT_EQ(pixel(filled, 2, 1), rgba(t[0], t[1], t[2], opacity == 1.0 ? 255 : 204));
        EXPECT_EQ(pixel(filled, 5, 1), pixel(filled, 2, 1));
        if (repeatY)
            EXPECT_EQ(pixel(filled, 2, 3), pixel(filled, 2, 1));
        else
            EXPECT_EQ(pixel(filled, 2, 3), rgba(0, 0, 0, 0));
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
