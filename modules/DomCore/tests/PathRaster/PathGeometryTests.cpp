/*
 * Checks a 2D path pipeline stage by stage: a builder records commands, flattening turns them into
 * polylines under a transform, and stroking turns polylines into outline polygons. Expected values
 * are mostly worked out by hand, or come from a second route through the same code, such as short
 * strokes set against one long one. Error cases compare the exact message, so rewording a message
 * breaks tests here. Flattening and stroking use a tolerance of 0.25 except where the tolerance
 * itself is tested. Tests that count outline pieces first flip a process-wide outline mode through
 * a scope guard, which puts it back for the tests that follow.
 */
#include "tovarin/dom_core/PathGeometry.h"
#include "NonFinite.h"
#include "PathRaster/RasterInternal.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>

namespace tovarin::dom_core::detail {
namespace {

constexpr double Pi = 3.141592653589793;
constexpr double TwoPi = 6.283185307179586;
using non_finite::NaN;
using non_finite::Inf;

// Returns an empty string when f does not throw. The message of an invalid_argument comes back
// bare and that of another std::exception gets the prefix "other: ", so comparing with a bare
// message checks the exception type as well.
template <class F> std::string thrownMessage(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return {};
}

// Twice the signed area. The index wraps, so the edge from last point to first counts whatever the
// closed flag says: (0,0), (10,0), (10,10) gives 0 + 100 + 0 = 100 for a triangle of area 50. The
// sign tells the winding, positive when turning from +x towards +y.
double shoelace(const PathPolyline& p) {
    double s = 0.0;
    for (std::size_t i = 0; i < p.points.size(); ++i) {
        const PathPoint a = p.points[i], b = p.points[(i + 1) % p.points.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s;
}

TEST(PathBuilder, CommandsFollowTheBuilderRules) {
    PathBuilder b;
    EXPECT_EQ(thrownMessage([&] { b.lineTo(1, 1); }), "lineTo requires a current point");
    // Closing an empty path is ignored rather than refused, unlike a line without a current point.
    b.closePath();
    EXPECT_TRUE(b.empty());
    b.quadraticTo(3, 3, 3, 0); // empty: moves to the control point first
    ASSERT_EQ(b.commands.size(), 2u);
    EXPECT_EQ(b.commands[0].kind, PathCommandKind::MoveTo);
    EXPECT_EQ(b.commands[0].points[0], (PathPoint{3, 3}));

    PathBuilder q;
    q.moveTo(0, 0);
    q.quadraticTo(3, 3, 3, 0);
    const PathCommand& c = q.commands[1];
    EXPECT_EQ(c.kind, PathCommandKind::CubicTo);
    // A quadratic is stored as the equal cubic, each control two thirds of the way from an end to
    // the quadratic control: (0,0) towards (3,3) gives (2,2), and (3,0) towards (3,3) gives (3,2).
    EXPECT_DOUBLE_EQ(c.points[0].x, 2);
    EXPECT_DOUBLE_EQ(c.points[0].y, 2);
    EXPECT_DOUBLE_EQ(c.points[1].x, 3);
    EXPECT_DOUBLE_EQ(c.points[1].y, 2);
    // The quadratic control is kept beside the cubic, so the curve as it was given can still be
    // read back.
    ASSERT_TRUE(c.quadraticControl.has_value());
    EXPECT_EQ(*c.quadraticControl, (PathPoint{3, 3}));

    PathBuilder cl;
    cl.moveTo(1, 1);
    cl.lineTo(5, 1);
    cl.closePath();
    // A second close adds nothing: the three commands are the move, the line and one close. The
    // current point goes back to the subpath's start, not to the last line's end.
    cl.closePath();
    EXPECT_EQ(cl.commands.size(), 3u);
    EXPECT_EQ(cl.currentPoint(), (PathPoint{1, 1}));
}

TEST(PathBuilder, InvalidArgumentsThrowAndLeaveCommandsUnchanged) {
    struct Case {
        const char* name;
        void (*op)(PathBuilder&);
        const char* message;
    } cases[] = {
        {"moveTo NaN", [](PathBuilder& b) { b.moveTo(NaN, 0); }, "Path coordinates must be finite"},
        {"lineTo inf", [](PathBuilder& b) { b.lineTo(0, Inf); }, "Path coordinates must be finite"},
        {"cubicTo NaN", [](PathBuilder& b) { b.cubicTo(0, 0, 0, 0, NaN, 0); },
         "Path coordinates must be finite"},
        {"quadraticTo inf", [](PathBuilder& b) { b.quadraticTo(Inf, 0, 0, 0); },
         "Path coordinates must be finite"},
        {"arc negative radius", [](PathBuilder& b) { b.arcCenter(0, 0, -1, 0, 1, false); },
         "Arc parameters must be finite with a non-negative radius"},
        {"arc NaN angle", [](PathBuilder& b) { b.arcCenter(0, 0, 1, NaN, 1, false); },
         "Arc parameters must be finite with a non-negative radius"},
        {"arcEndpoint NaN", [](PathBuilder& b) { b.arcEndpoint(1, 1, NaN, false, false, 1, 1); },
         "Arc parameters must be finite"},
        {"sweep inf",
         [](PathBuilder& b) {
             // Calls the sweep helper directly, as its check has a message of its own, distinct
             // from that of the arc calls above.
             b.appendArcSweep({0, 0}, 1, 1, 0, 0, Inf);
         },
         "Arc angles and sweep must be finite"},
    };
    for (const Case& c : cases) {
        PathBuilder b;
        // The current point is set first so that a failure comes from the bad argument and not
        // from an empty path. This one move is also the single command expected afterwards:
        // arguments must be checked before a command is appended.
        b.moveTo(1, 2);
        EXPECT_EQ(thrownMessage([&] { c.op(b); }), c.message) << c.name;
        EXPECT_EQ(b.commands.size(), 1u) << c.name;
    }
}

// The clockwise sweep is positive and is capped at one turn, so 0 to 4π gives 2π. An end behind
// the start wraps by direction: 0 to π/2 anticlockwise goes the long way, π/2 − 2π = −3π/2. From
// 2π to 0 clockwise nothing is left to sweep, and only the move to the start point is recorded.
TEST(PathBuilder, ArcCenterSweeps) {
    struct Case {
        double start, end;
        bool anticlockwise;
        bool hasArc;
        double sweep;
    } cases[] = {
        {0, TwoPi, false, true, TwoPi},   {0, 4 * Pi, false, true, TwoPi},
        {TwoPi, 0, false, false, 0},      {0, Pi / 2, true, true, -3 * Pi / 2},
        {0, Pi / 2, false, true, Pi / 2}, {Pi / 2, 0, true, true, -Pi / 2},
    };
    for (const Case& c : cases) {
        PathBuilder b;
        b.arcCenter(0, 0, 10, c.start, c.end, c.anticlockwise);
        ASSERT_GE(b.commands.size(), 1u);
        EXPECT_EQ(b.commands[0].kind, PathCommandKind::MoveTo);
        EXPECT_NEAR(b.commands[0].points[0].x, 10 * std::cos(c.start), 1e-9);
        if (c.hasArc) {
            ASSERT_EQ(b.commands.size(), 2u) << c.start << " " << c.end;
            EXPECT_EQ(b.commands[1].kind, PathCommandKind::Arc);
            EXPECT_NEAR(b.commands[1].sweepAngle, c.sweep, 1e-12);
        } else {
            EXPECT_EQ(b.commands.size(), 1u);
        }
    }
    PathBuilder z;
    z.moveTo(5, 5);
    // A zero radius puts the arc's start on its centre. With a current point already set, the path
    // is joined to (1,2) by a line, not by a move, and a further command ends there too.
    z.arcCenter(1, 2, 0, 0, 1, false);
    ASSERT_EQ(z.commands.size(), 3u);
    EXPECT_EQ(z.commands[1].kind, PathCommandKind::LineTo);
    EXPECT_EQ(z.commands[2].points[0], (PathPoint{1, 2}));

    // Huge angles are reduced before use; the start point uses the reduced angle.
    PathBuilder h;
    const double big = 1e7;
    h.arcCenter(0, 0, 10, big, big + 1, false);
    // 1e7 is about 1.6 million turns. Over that many, the rounding of TwoPi adds up to roughly
    // 4e-10 radians, which EXPECT_DOUBLE_EQ can see, so the expected cosine must be taken of the
    // reduced angle and not of the huge one.
    const double reduced = std::fmod(big, TwoPi);
    EXPECT_DOUBLE_EQ(h.commands[0].points[0].x, 10 * std::cos(reduced));
    EXPECT_DOUBLE_EQ(h.commands[1].startAngle, reduced);
}

TEST(PathBuilder, ArcEndpointConversion) {
    PathBuilder same;
    same.moveTo(1, 1);
    // An arc that ends where it starts draws nothing and adds no command, even with valid radii.
    same.arcEndpoint(5, 5, 0, false, true, 1, 1);
    EXPECT_EQ(same.commands.size(), 1u);

    PathBuilder line;
    line.moveTo(1, 1);
    // One zero radius is enough to turn the arc into a straight line to its end point.
    line.arcEndpoint(0, 5, 0, false, true, 4, 1);
    EXPECT_EQ(line.commands.back().kind, PathCommandKind::LineTo);

    // Radii too small: enlarged so that the centre lies midway.
    PathBuilder small;
    small.moveTo(0, 0);
    small.arcEndpoint(1, 1, 0, false, true, 10, 0);
    const PathCommand& arc = small.commands.back();
    ASSERT_EQ(arc.kind, PathCommandKind::Arc);
    // The ends are 10 apart, so a circle through both needs a radius of at least 5. The radius of
    // 1 grows to exactly 5 and the centre falls at (5,0). In an arc command, points[0] is the
    // centre, points[1] the radii and points[2] the end.
    EXPECT_NEAR(arc.points[0].x, 5, 1e-9);
    EXPECT_NEAR(arc.points[0].y, 0, 1e-9);
    EXPECT_NEAR(arc.points[1].x, 5, 1e-9);
    EXPECT_NEAR(arc.points[2].x, 10, 1e-9);

    // Negative radii behave as their magnitudes; rotation in degrees.
    PathBuilder neg, pos;
    neg.moveTo(0, 0);
    pos.moveTo(0, 0);
    neg.arcEndpoint(-20, -10, 30, true, false, 10, 5);
    pos.arcEndpoint(20, 10, 30, true, false, 10, 5);
    EXPECT_EQ(neg.commands.back().sweepAngle, pos.commands.back().sweepAngle);
    EXPECT_DOUBLE_EQ(pos.commands.back().rotation, Pi * 30 / 180);
}

TEST(PathFlatten, SubpathsAndClosing) {
    PathBuilder b;
    b.moveTo(0, 0);
    b.moveTo(3, 3);
    // A move with nothing drawn after it yields no polyline, even when another move follows.
    EXPECT_TRUE(b.flatten({}, 0.25).empty());

    PathBuilder t;
    t.moveTo(0, 0);
    t.lineTo(10, 0);
    t.lineTo(10, 10);
    t.closePath();
    // Drawing on after a close starts a new open subpath at the closed one's start, (0,0), not at
    // (10,10). The closed polyline holds three points: its start is not repeated, and the flag
    // alone stands for the last edge.
    t.lineTo(0, 10);
    const auto polys = t.flatten({}, 0.25);
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_TRUE(polys[0].closed);
    EXPECT_EQ(polys[0].points.size(), 3u);
    EXPECT_FALSE(polys[1].closed);
    EXPECT_EQ(polys[1].points.front(), (PathPoint{0, 0}));
    EXPECT_EQ(polys[1].points.back(), (PathPoint{0, 10}));

    PathBuilder mc;
    mc.moveTo(4, 4);
    // A move and a close alone flatten to nothing, yet the subpath's start survives, and the line
    // that follows begins at (4,4).
    mc.closePath();
    EXPECT_TRUE(mc.flatten({}, 0.25).empty());
    mc.lineTo(8, 4);
    const auto after = mc.flatten({}, 0.25);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].points.front(), (PathPoint{4, 4}));
}

TEST(PathFlatten, LinesAloneFlattenAsTheirCommands) {
    // A path of moves, lines and closes kept as points must flatten to what its commands give,
    // bit for bit (signed zeros too), with the same errors.
    struct Case {
        const char* name;
        std::string verbs; // M, L, Z
        double big = 0.0;  // a coordinate of the last point past the budget, when not 0
    };
    const Case cases[] = {
        {"one subpath", "MLLLL"},
        {"closed, then on from its start", "MLLZLL"},
        {"closed twice", "MLLZZL"},
        {"moves alone", "MMML"},
        {"closed at once", "MZL"},
        {"several subpaths", "MLLMLLZMLMLL"},
        {"long subpaths", "ML" + std::string(5'000, 'L') + "ZMLL" + std::string(4'200, 'L')},
        {"one long subpath", "M" + std::string(6'000, 'L')},
        {"far point, one subpath", "MLLL", 10'000'000.5},
        {"far point, several", "MLLMLL", -10'000'000.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PathBuilder builder;
        for (std::size_t i = 0; i < k.verbs.size(); ++i) {
            // Every third x is a negative zero, so a path that loses the sign on one route is
            // caught. The sine gives y values with full mantissas, which show any difference in
            // arithmetic.
            const double x = i % 3 == 0 ? -0.0 : 0.5 * double(i), y = std::sin(double(i)) * 40.0;
            const bool last = i + 1 == k.verbs.size();
            if (k.verbs[i] == 'M')
                builder.moveTo(x, y);
            else if (k.verbs[i] == 'L')
                builder.lineTo(last && k.big != 0.0 ? k.big : x, y);
            else
                builder.closePath();
        }
        PathLines lines;
        // Rebuilds the same path in its points-only form. A mark stores the number of points
        // before it: a move records the index of its own point, which is pushed next, while a
        // close adds no point and so records the index after the last one. "MLLZLL" gives five
        // points, a Move at 0 and a Close at 3.
        for (const PathCommand& c : builder.commands) {
            if (c.kind == PathCommandKind::Close) {
                lines.places.push_back({lines.points.size(), PathLines::Mark::Close});
                continue;
            }
            if (c.kind == PathCommandKind::MoveTo)
                lines.places.push_back({lines.points.size(), PathLines::Mark::Move});
            lines.points.push_back(c.points[0]);
        }
        std::vector<PathPolyline> expected, got;
        // Both routes run under the catcher, so a throw on one side shows up as a differing
        // message instead of ending the test.
        const std::string expectedError = thrownMessage([&] { expected = builder.flatten({}, 0.25); });
        const std::string error = thrownMessage([&] { got = flattenPathLines(lines, 0.25); });
        EXPECT_EQ(error, expectedError);
        EXPECT_EQ(error, ""); // a far point is kept, its edges clipped where they are collected
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].closed, expected[i].closed);
            ASSERT_EQ(got[i].points.size(), expected[i].points.size());
            // Compared as bytes because -0.0 == 0.0 is true, which would hide a lost sign. The
            // sizes are asserted equal first, since the byte count is taken from one side only.
            EXPECT_EQ(std::memcmp(got[i].points.data(), expected[i].points.data(),
                                  got[i].points.size() * sizeof(PathPoint)),
                      0);
        }
    }
    PathLines none;
    // The tolerance is checked before the path is looked at, so a path without points is refused
    // as well.
    EXPECT_EQ(thrownMessage([&] { (void)flattenPathLines(none, 0); }),
              "Path flattening tolerance must be positive and finite");
}

TEST(PathFlatten, CubicsSplitByDistanceToTheClampedChord) {
    std::vector<PathPoint> out;
    // The controls lie on the chord between its ends, so a single point, the curve's end, is
    // added. The start is not written: the caller has it already.
    flattenCubic({0, 0}, {3, 0}, {7, 0}, {10, 0}, 0.25, 0, out);
    EXPECT_EQ(out.size(), 1u);
    out.clear();
    // These controls lie on the chord's line but 5 units beyond its ends. Measured to the endless
    // line their distance would be 0 and the overshoot would be lost; measured to the clamped
    // chord it is 5, well over 0.25, so the curve is split.
    flattenCubic({0, 0}, {-5, 0}, {15, 0}, {10, 0}, 0.25, 0, out);
    EXPECT_GT(out.size(), 1u);
    out.clear();
    // Start and end coincide, so the chord has no direction. The distance is then taken to that
    // one point, about 7.07 here, and the loop is split rather than collapsed.
    flattenCubic({0, 0}, {5, 5}, {5, -5}, {0, 0}, 0.25, 0, out);
    EXPECT_GT(out.size(), 1u);
    // Every flattened point of a curved cubic stays near the curve.
    out.clear();
    // The curve peaks at t = 0.5, where both upper controls weigh 3/8: y = 37.5 + 37.5 = 75.
    // Points on the curve cannot rise above that, apart from rounding.
    flattenCubic({0, 0}, {0, 100}, {100, 100}, {100, 0}, 0.25, 0, out);
    for (PathPoint p : out)
        EXPECT_LE(p.y, 75.0 + 1e-9);
}

TEST(PathFlatten, ArcPieceCountFollowsTheDeviceRadius) {
    struct Case {
        double radius;
        std::size_t pieces;
    } cases[] = {{100, 4}, {1000, 5}, {10000, 8}, {1000000, 16}};
    for (const Case& c : cases) {
        PathBuilder b;
        // The default transform leaves lengths as they are, so the radius given is also the device
        // radius that sets the piece count.
        b.arcCenter(0, 0, c.radius, 0, TwoPi, false);
        const auto fine = b.flatten({}, 0.25);
        ASSERT_EQ(fine.size(), 1u);
        // The pieces end exactly on the circle at multiples of 2π / pieces.
        for (std::size_t k = 1; k <= c.pieces; ++k) {
            // Flattening puts further points inside each piece, so the joints between pieces are
            // searched for among all the points. The match distance grows with the radius, as the
            // error of the curve and of double arithmetic does.
            const double a = double(k) * (TwoPi / double(c.pieces));
            bool found = false;
            for (PathPoint p : fine[0].points)
                found = found || std::hypot(p.x - c.radius * std::cos(a), p.y - c.radius * std::sin(a)) <
                                     1e-6 * c.radius;
            EXPECT_TRUE(found) << c.radius << " piece " << k;
        }
        // The flattening tolerance is an absolute 0.25 at all radii; only the added slack for
        // approximating the circle scales with the radius.
        for (PathPoint p : fine[0].points)
            EXPECT_NEAR(std::hypot(p.x, p.y), c.radius, 0.25 + 1e-6 * c.radius);
    }
}

TEST(PathFlatten, CoordinateBudgetAndTolerance) {
    PathBuilder ok;
    ok.moveTo(10'000'000, 0);
    ok.lineTo(0, 0);
    EXPECT_NO_THROW((void)ok.flatten({}, 0.25));
    // Finite points past the budget are kept (the edges are clipped where they are collected);
    // a transform that carries a point to infinity is refused.
    PathBuilder over;
    over.moveTo(10'000'000.5, 0);
    over.lineTo(0, 1e30);
    const std::vector<PathPolyline> kept = over.flatten({}, 0.25);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].points.back().y, 1e30);
    PathBuilder scaled;
    scaled.moveTo(1, 1);
    scaled.lineTo(2, 2);
    EXPECT_EQ(scaled.flatten({1e7, 0, 0, 1e7, 0, 0}, 0.25)[0].points.back().x, 2e7);
    // 1 × 1e308 is still finite, but 2 × 1e308 passes the largest double and becomes infinite. The
    // second point is therefore the one refused, while 2e7 above was merely far away and was kept.
    EXPECT_EQ(thrownMessage([&] {
                  (void)scaled.flatten({1e308, 0, 0, 1e308, 0, 0}, 0.25);
              }),
              "Path device coordinate exceeds PathCoordinateBudget");
    PathBuilder empty;
    EXPECT_EQ(thrownMessage([&] { (void)empty.flatten({}, 0); }),
              "Path flattening tolerance must be positive and finite");
    EXPECT_EQ(thrownMessage([&] { (void)empty.flatten({}, NaN); }),
              "Path flattening tolerance must be positive and finite");
    PathBuilder arc;
    // A huge circle whose start is near the origin: −29,999,999 + 30,000,000 = 1. Scaled by 1e6
    // the start is only at 1e6, inside the budget, while the radius reaches 3e13, so the refusal
    // names the radius.
    arc.arcCenter(-29'999'999, 0, 3e7, 0, 0.1, false); // starts at (1, 0)
    EXPECT_EQ(arc.flatten({}, 0.25)[0].points.front(), (PathPoint{1, 0}));
    EXPECT_EQ(thrownMessage([&] { (void)arc.flatten({1e6, 0, 0, 1e6, 0, 0}, 0.25); }),
              "Transformed arc radius exceeds the path coordinate budget");
}

TEST(PathTransformMath, ComposeAndMaxScale) {
    const PathTransform outer{2, 0, 0, 3, 5, 7}, inner{0, 1, -1, 0, 1, 1};
    // The second argument is applied first. A turn and an uneven scale do not commute, so swapping
    // the arguments would give another point.
    const PathTransform c = composePathTransforms(outer, inner);
    const PathPoint p{3, 4};
    const PathPoint viaBoth = outer.apply(inner.apply(p));
    EXPECT_DOUBLE_EQ(c.apply(p).x, viaBoth.x);
    EXPECT_DOUBLE_EQ(c.apply(p).y, viaBoth.y);
    // The maximum scale is the most that a vector can be stretched: 3 for axis scales 2 and 3, and
    // √2 for the matrix below, which turns by 45° and lengthens everything alike.
    EXPECT_DOUBLE_EQ(pathTransformMaxScale({2, 0, 0, 3, 0, 0}), 3);
    EXPECT_DOUBLE_EQ(pathTransformMaxScale({0, 0, 0, 0, 0, 0}), 0);
    EXPECT_NEAR(pathTransformMaxScale({1, 1, -1, 1, 0, 0}), std::sqrt(2.0), 1e-12);
    const auto moved =
        transformPathPolylines(std::vector<PathPolyline>{{{{1, 1}, {1, 1}}, true}}, {1, 0, 0, 1, 2, 0});
    ASSERT_EQ(moved[0].points.size(), 2u); // no duplicate removal
    EXPECT_EQ(moved[0].points[0], (PathPoint{3, 1}));
    EXPECT_TRUE(moved[0].closed);
}

// Strokes at the tolerance used throughout. By default a dash pattern over the work budget gives
// an empty result instead of a throw.
std::vector<PathPolyline> stroke(std::vector<PathPolyline> in, PathStrokeStyle s,
                                 bool throwOnBudget = false) {
    return strokePathOutline(in, s, 0.25, throwOnBudget);
}

PathPolyline line(std::initializer_list<PathPoint> pts, bool closed = false) {
    return PathPolyline{pts, closed};
}

// The outline of a polygon for each segment, join and cap, whose pieces these tests count; a stroke's
// runs are otherwise joined contours.
struct PieceOutlines {
    // The mode is global, so the guard must be a named local that lives as long as the strokes
    // being counted. The destructor also runs when an ASSERT leaves the test early. It sets true
    // rather than the earlier value, so guards must not be nested.
    PieceOutlines() { usePathJoinedStrokeOutlines(false); }
    ~PieceOutlines() { usePathJoinedStrokeOutlines(true); }
};

TEST(StrokeOutline, SegmentsCapsAndJoins) {
    const PieceOutlines pieces;
    PathStrokeStyle s;
    s.lineWidth = 2;
    auto butt = stroke({line({{0, 0}, {10, 0}})}, s);
    ASSERT_EQ(butt.size(), 1u);
    // Pieces must all wind the same way, so that overlapping ones add up under a nonzero fill
    // instead of cancelling.
    EXPECT_GT(shoelace(butt[0]), 0);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (PathPoint p : butt[0].points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
        maxY = std::max(maxY, p.y);
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, 10);
    EXPECT_EQ(minY, -1);
    EXPECT_EQ(maxY, 1);

    s.lineCap = PathLineCap::Square;
    auto square = stroke({line({{0, 0}, {10, 0}})}, s);
    // The order is the segment's quad, the start cap, then the end cap. Each square cap reaches
    // half the width, 1, past its end, giving −1 to 11.
    ASSERT_EQ(square.size(), 3u);
    double sMin = 1e9, sMax = -1e9;
    for (const auto& p : square)
        for (PathPoint q : p.points)
            sMin = std::min(sMin, q.x), sMax = std::max(sMax, q.x);
    EXPECT_EQ(sMin, -1);
    EXPECT_EQ(sMax, 11);

    s.lineCap = PathLineCap::Round;
    auto round = stroke({line({{0, 0}, {10, 0}})}, s);
    ASSERT_EQ(round.size(), 3u);
    EXPECT_EQ(round[1].points.size(), 9u);
    for (const auto& p : round)
        EXPECT_GT(shoelace(p), 0);

    PathStrokeStyle corner;
    // Two quads come first, then the join. At a right angle the miter's tip is √2 ≈ 1.414
    // half-widths from the corner, at (11,−1). A limit of 10 lets it through as four points; the
    // limit of 1.4 below is just under the ratio and falls back to a bevel of three.
    corner.lineWidth = 2;
    corner.miterLimit = 10;
    auto miter = stroke({line({{0, 0}, {10, 0}, {10, 10}})}, corner);
    ASSERT_EQ(miter.size(), 3u);
    const PathPolyline& join = miter[2];
    ASSERT_EQ(join.points.size(), 4u);
    double far = 0;
    for (PathPoint p : join.points)
        far = std::max(far, std::hypot(p.x - 10, p.y));
    EXPECT_NEAR(far, std::sqrt(2.0), 1e-12);
    corner.miterLimit = 1.4;
    auto bevel = stroke({line({{0, 0}, {10, 0}, {10, 10}})}, corner);
    ASSERT_EQ(bevel.size(), 3u);
    EXPECT_EQ(bevel[2].points.size(), 3u);
}

TEST(StrokeOutline, DegenerateAndClosedRuns) {
    const PieceOutlines pieces;
    PathStrokeStyle s;
    s.lineWidth = 2;
    EXPECT_EQ(stroke({line({{0, 0}, {10, 0}, {0, 0}})}, s).size(), 2u); // doubles back: no miter join
    s.lineJoin = PathLineJoin::Round;
    EXPECT_EQ(stroke({line({{0, 0}, {10, 0}, {0, 0}})}, s).size(), 3u);
    s.lineJoin = PathLineJoin::Miter;
    // A closed square is 4 quads and 4 joins with no caps. Repeating the start point at the end,
    // as the next case does, must not add an empty segment or a further join.
    EXPECT_EQ(stroke({line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true)}, s).size(), 8u);
    EXPECT_EQ(stroke({line({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true)}, s).size(), 8u);
    EXPECT_EQ(stroke({line({{0, 0}, {10, 0}}, true)}, s).size(), 2u);
    s.lineCap = PathLineCap::Round;
    // Points that all coincide leave no direction to stroke along, so even round caps draw
    // nothing.
    EXPECT_TRUE(stroke({line({{3, 3}, {3, 3}, {3, 3}})}, s).empty());
    s.lineWidth = 0;
    s.dashPattern = {1, 1};
    EXPECT_TRUE(stroke({line({{0, 0}, {10, 0}})}, s).empty());
    // The width is still 0 here, so the dash values are checked even for a stroke that would draw
    // nothing. The offset must be finite again before the negative length below can be reached, as
    // one message would hide the other.
    s.dashOffset = NaN;
    EXPECT_EQ(thrownMessage([&] {
                  (void)stroke({line({{0, 0}, {10, 0}})}, s);
              }),
              "stroke dash offset must be finite");
    s.dashOffset = 0;
    s.dashPattern = {1, -1};
    EXPECT_EQ(thrownMessage([&] {
                  (void)stroke({line({{0, 0}, {10, 0}})}, s);
              }),
              "stroke dash lengths must be finite and non-negative");
}

TEST(StrokeOutline, ALongRunIsItsSegmentsJoinsAndCapsEachOutlinedAlone) {
    const PieceOutlines pieces;
    // A long run is outlined in parts over the raster pool; its pieces must be, in order, each
    // segment's quad, each join and the caps, as short runs outlined on their own give them: sharp
    // turns past the miter limit, gentle ones, and points on a straight line (no join).
    std::vector<PathPoint> pts;
    for (int i = 0; i < 50'000; ++i)
        pts.push_back({i * 0.5, 100 + (i % 3 == 0 ? 0.0 : 40 * std::sin(i * 0.9)) + (i % 13) * 0.03125});
    // Each ninth point moves to the midpoint of its neighbours, giving the straight passages.
    // Neighbours are never ninth points themselves, so no midpoint rests on a moved point.
    for (std::size_t i = 9; i + 1 < pts.size(); i += 9)
        pts[i] = {(pts[i - 1].x + pts[i + 1].x) * 0.5, (pts[i - 1].y + pts[i + 1].y) * 0.5};
    const std::size_t count = pts.size();
    for (const PathLineJoin join : {PathLineJoin::Miter, PathLineJoin::Bevel, PathLineJoin::Round}) {
        for (const bool closed : {false, true}) {
            PathStrokeStyle s;
            s.lineWidth = 3;
            s.lineJoin = join;
            s.lineCap = closed ? PathLineCap::Butt : PathLineCap::Square;
            PathStrokeStyle butt = s;
            butt.lineCap = PathLineCap::Butt;
            // A closed run has one more segment than an open one, from the last point back to the
            // first. It also has a join at each point, where an open run has none at its two ends.
            const std::size_t segments = closed ? count : count - 1;
            std::vector<PathPolyline> expected;
            // Copies n pieces starting at from. A failed ASSERT leaves only this lambda, not the
            // test; the shortfall then shows in the size comparison further down.
            const auto take = [&](std::vector<PathPolyline> pieces, std::size_t from, std::size_t n) {
                ASSERT_GE(pieces.size(), from + n);
                expected.insert(expected.end(), pieces.begin() + std::ptrdiff_t(from),
                                pieces.begin() + std::ptrdiff_t(from + n));
            };
            for (std::size_t i = 0; i < segments; ++i)
                take(stroke({line({pts[i], pts[(i + 1) % count]})}, butt), 0, 1);
            for (std::size_t j = closed ? 0 : 1; j < (closed ? count : count - 1); ++j) {
                // A three-point run gives its two quads and then the join, if there is one, so
                // everything from index 2 on is the join: one piece, or none on a straight
                // passage. Adding count before subtracting 1 keeps the unsigned index from
                // wrapping below zero when j is 0.
                const std::vector<PathPolyline> alone =
                    stroke({line({pts[(j + count - 1) % count], pts[j], pts[(j + 1) % count]})}, butt);
                take(alone, 2, alone.size() - 2);
            }
            if (!closed) {
                // A capped two-point run gives quad, start cap, end cap. The start cap is taken
                // from the first segment at index 1 and the end cap from the last segment at index
                // 2.
                take(stroke({line({pts[0], pts[1]})}, s), 1, 1);
                take(stroke({line({pts[count - 2], pts[count - 1]})}, s), 2, 1);
            }
            const std::vector<PathPolyline> whole = stroke({PathPolyline{pts, closed}}, s);
            ASSERT_EQ(whole.size(), expected.size()) << int(join) << closed;
            for (std::size_t k = 0; k < whole.size(); ++k)
                ASSERT_EQ(whole[k].points, expected[k].points) << int(join) << closed << " piece " << k;
        }
    }
}

TEST(StrokeOutline, DiscVertexCounts) {
    struct Case {
        double radius;
        std::size_t vertices;
    } cases[] = {{1, 9}, {10, 29}, {1000, 281}};
    // The counts agree with 2π / acos(1 − 0.25 / r) rounded up, the fewest chords that stay within
    // 0.25 of the circle: r = 1 gives 8.69, so 9, and r = 10 gives 28.04, so 29. They grow with
    // the square root of the radius.
    for (const Case& c : cases) {
        PathStrokeStyle s;
        s.lineWidth = 2 * c.radius;
        s.lineCap = PathLineCap::Round;
        auto out = stroke({line({{0, 0}, {1, 0}})}, s);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[1].points.size(), c.vertices) << c.radius;
    }
}

// The x extents of the quads of a dashed horizontal stroke, one per segment quadrilateral.
std::vector<std::pair<double, double>> dashExtents(const std::vector<PathPolyline>& out) {
    std::vector<std::pair<double, double>> r;
    for (const auto& p : out) {
        // Skips round caps and other pieces by their point count. A miter join also has four
        // points, so this suits straight lines with butt caps only.
        if (p.points.size() != 4)
            continue;
        double lo = 1e9, hi = -1e9;
        for (PathPoint q : p.points)
            lo = std::min(lo, q.x), hi = std::max(hi, q.x);
        r.emplace_back(lo, hi);
    }
    return r;
}

// A single length serves as both dash and gap: {10} draws 0–10 and 20–30. An offset of 5 starts 5
// into the pattern, leaving 5 of the first dash. An offset of −5 starts 5 before it, so the line
// opens with a gap of 5 and the first dash is 5–15.
TEST(DashedStroke, PiecesOnAnOpenLine) {
    struct Case {
        std::vector<double> pattern;
        double offset;
        double length;
        std::vector<std::pair<double, double>> pieces;
    } cases[] = {
        {{10, 5}, 0, 30, {{0, 10}, {15, 25}}},
        {{10}, 0, 35, {{0, 10}, {20, 30}}},
        {{10, 5}, 5, 30, {{0, 5}, {10, 20}, {25, 30}}},
        {{10, 5}, -5, 30, {{5, 15}, {20, 30}}},
    };
    for (const Case& c : cases) {
        PathStrokeStyle s;
        s.lineWidth = 2;
        s.dashPattern = c.pattern;
        s.dashOffset = c.offset;
        EXPECT_EQ(dashExtents(stroke({line({{0, 0}, {c.length, 0}})}, s)), c.pieces) << c.offset;
    }
}

TEST(DashedStroke, ZeroLengthDashesAreCaps) {
    PathStrokeStyle s;
    s.lineWidth = 2;
    s.dashPattern = {0, 10};
    s.lineCap = PathLineCap::Round;
    // Dashes of no length fall at 0, 10 and 20; none is drawn at 30, where the line ends. Each
    // becomes one whole disc, and the mean of its vertices is its centre. With butt caps, next,
    // there is nothing to draw.
    auto discs = stroke({line({{0, 0}, {30, 0}})}, s);
    ASSERT_EQ(discs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        double cx = 0;
        for (PathPoint p : discs[i].points)
            cx += p.x;
        EXPECT_NEAR(cx / double(discs[i].points.size()), 10.0 * double(i), 1e-9);
    }
    s.lineCap = PathLineCap::Butt;
    EXPECT_TRUE(stroke({line({{0, 0}, {30, 0}})}, s).empty());
    s.dashPattern = {0, 0};
    EXPECT_EQ(stroke({line({{0, 0}, {30, 0}})}, s).size(), 1u); // all zeros: solid
}

TEST(DashedStroke, ClosedLoopsMergeAcrossTheStart) {
    const PieceOutlines pieces;
    const PathPolyline square = line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
    PathStrokeStyle s;
    s.lineWidth = 2;
    s.lineCap = PathLineCap::Square;
    // [50, 10] over a loop of 40: one closed run, 4 quads and 4 joins, no caps.
    s.dashPattern = {50, 10};
    auto whole = stroke({square}, s);
    EXPECT_EQ(whole.size(), 8u);
    // [40, 10]: ends exactly at L, so no merge: an open run capped at both ends, 3 joins.
    s.dashPattern = {40, 10};
    auto open = stroke({square}, s);
    EXPECT_EQ(open.size(), 4u + 3u + 2u);
    // [25, 10]: the dash [35, 60] merges with [0, 25] into one run around the start corner.
    s.dashPattern = {25, 10};
    // Unmerged, the two dashes would give 7 pieces (3 quads, 2 joins, 2 caps) and 3 pieces (1
    // quad, 2 caps), 10 in all. The count of 9 shows that the corner at the start got a join in
    // place of two caps.
    auto merged = stroke({square}, s);
    // One run from distance 35 to 25: points (0,5),(0,0),(10,0),(10,10),(5,10): 4 quads, 3 joins, 2 caps.
    EXPECT_EQ(merged.size(), 4u + 3u + 2u);
}

TEST(DashedStroke, WorkBudget) {
    PathStrokeStyle s;
    s.lineWidth = 1;
    s.dashPattern = {0.001, 0.001};
    const std::vector<PathPolyline> longLine{line({{0, 0}, {10000, 0}})};
    // A period of 0.002 over a length of 10,000 means five million dashes. The flag decides
    // whether that ends as an empty outline or as a runtime_error.
    EXPECT_TRUE(strokePathOutline(longLine, s, 0.25, false).empty());
    try {
        (void)strokePathOutline(longLine, s, 0.25, true);
        FAIL() << "no budget failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "svg-dash-work-budget");
    }
    // Over the budget with a box given, the part inside the box is dashed as the whole line would
    // be: as the box's stretch of the line dashed alone from where the line's dashes fall on it.
    struct Far {
        PathPoint from, to, boxFrom, boxTo; // the line, and its part inside the box [0, 40] x [-5, 5]
        double offset;                      // the distance along the line to that part
    } cases[] = {
        {{0, 0}, {1e9, 0}, {0, 0}, {40, 0}, 0},
        {{1e9, 0}, {0, 0}, {40, 0}, {0, 0}, 1e9 - 40},
        {{-1e9 - 3, 0}, {1e9, 0}, {0, 0}, {40, 0}, 1e9 + 3},
        {{-1e9, -1e9}, {1e9, 1e9}, {0, 0}, {5, 5}, 1e9 * std::sqrt(2.0)},
    };
    for (const Far& k : cases) {
        PathStrokeStyle far;
        far.lineWidth = 1;
        far.dashPattern = {4, 3};
        far.dashOffset = 2;
        far.dashCullLeft = 0, far.dashCullTop = -5, far.dashCullRight = 40, far.dashCullBottom = 5;
        PathStrokeStyle alone = far;
        // The short line starts where the long one enters the box, so its dash phase is moved on
        // by the distance already covered. In the second case the line runs right to left and
        // enters at x = 40, after 1e9 − 40.
        alone.dashOffset = far.dashOffset + k.offset;
        alone.dashCullLeft = -HUGE_VAL;
        // A dash ending on the box's side may leave a sliver there, the cut's rounding.
        const auto solid = [](std::vector<std::pair<double, double>> pieces) {
            std::erase_if(pieces, [](const auto& p) { return p.second - p.first < 1e-4; });
            return pieces;
        };
        const auto got = solid(dashExtents(stroke({line({k.from, k.to})}, far)));
        const auto expected = solid(dashExtents(stroke({line({k.boxFrom, k.boxTo})}, alone)));
        ASSERT_EQ(got.size(), expected.size()) << k.from.x;
        // Two empty results would match each other, so the stroke must also have drawn something
        // inside the box.
        EXPECT_FALSE(got.empty());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Near 1e9 neighbouring doubles are about 1.2e-7 apart, so dash ends reckoned along
            // the long line cannot match exactly; 1e-5 allows for several such roundings.
            EXPECT_NEAR(got[i].first, expected[i].first, 1e-5) << k.from.x << " piece " << i;
            EXPECT_NEAR(got[i].second, expected[i].second, 1e-5) << k.from.x << " piece " << i;
        }
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
