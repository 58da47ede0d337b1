/*
 * Records path commands in user space and later turns them into device-space polylines of points
 * within a given tolerance. The builder's methods check their numbers before appending, and arcs
 * are stored as a centre, radii and sweep that become cubics once the transform, and so the device
 * size, is known. Flattening walks the commands in order, growing one current polyline that a
 * move, a close or the end hands over; paths made of lines alone have their own shorter road to
 * the same result. The remaining functions transform finished polylines and outlines, and lend out
 * large command and point buffers between draws under a lock.
 */
#include "tovarin/dom_core/PathGeometry.h"
#include "tovarin/dom_core/PathRaster.h"
#include "RasterInternal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace tovarin::dom_core::detail {
namespace {

constexpr double TwoPi = 6.283185307179586;
constexpr double Pi = 3.141592653589793;
// An arc of this radius is about 480 pieces a turn; its pieces past the coordinate budget flatten as chords.
constexpr double ArcRadiusBudget = 1e12;
// Hostile paths (millions of huge curves) would otherwise flatten into billions of points.
constexpr std::size_t FlattenPointBudget = 4'194'304;

// Command storage held between draws, as for outlines: from 1 MiB (about 10,000 lines), at most
// 32 MiB for good and up to 256 MiB (a million lines') while draws keep using it.
constexpr std::size_t HeldCommandsMinimumBytes = 1u << 20;
constexpr std::size_t HeldCommandsBytes = 32u << 20;
constexpr std::size_t HeldCommandsBurstBytes = 256u << 20;

// A path's commands, or a path of lines' points, held between draws under the same caps.
template <typename T> std::size_t heldBytes(const std::vector<T>& storage) {
    // Measured by capacity, not size: a held buffer has been cleared, so its size would be 0 while
    // its memory remains.
    return storage.capacity() * sizeof(T);
}
// Gives an empty vector, with a held buffer's capacity when the request is large enough and the
// held one can hold it. Otherwise nothing is reserved, so a caller can't count on capacity for
// `count` elements.
template <typename T> std::vector<T> takeHeld(std::size_t count) {
    std::vector<T> storage;
    if (count * sizeof(T) >= HeldCommandsMinimumBytes) {
        auto& held = HeldStorage<std::vector<T>>::instance();
        std::lock_guard lock(held.mutex);
        // A held buffer that is too small stays where it is for a smaller request. The swap leaves
        // an empty vector behind, so a buffer never has two users.
        if (held.storage.capacity() >= count)
            storage.swap(held.storage);
    }
    storage.clear();
    return storage;
}
template <typename T> void holdHeld(std::vector<T>&& storage) noexcept {
    const std::size_t bytes = heldBytes(storage);
    // Outside the range the vector is left with the caller, contents and all, and is freed when
    // the caller's own variable goes.
    if (bytes < HeldCommandsMinimumBytes || bytes > HeldCommandsBurstBytes)
        return;
    // The elements go but the capacity stays, and the capacity is what the holder is given to
    // measure.
    storage.clear();
    if (HeldStorage<std::vector<T>>::instance().keepLarger(std::move(storage), HeldCommandsBytes, heldBytes<T>))
        heldStoragePastCap();
}

bool finite(double v) {
    // A NaN fails this comparison and an infinity exceeds DBL_MAX, so one test refuses both.
    return std::fabs(v) <= DBL_MAX;
}

void requireFinite(std::initializer_list<double> values, const char* message) {
    for (double v : values)
        if (!finite(v))
            throw std::invalid_argument(message);
}

double reduce(double v) {
    // The result keeps the sign of v and lies strictly between minus one turn and one turn;
    // callers that need a positive angle add a turn themselves.
    return std::fmod(v, TwoPi);
}

// tolerance >= hypot(u, v). OPTIMIZATION: decided from the squares when they are apart by far more
// than their rounding, which is almost always; hypot only where they are close or out of range.
bool withinDistance(double u, double v, double tolerance) {
    const double d2 = u * u + v * v, t2 = tolerance * tolerance;
    // A zero or negative tolerance must not reach the squares, where its sign would be lost. For
    // tolerance 0.25 and an offset of (0.1, 0.1), 0.02 is well under 0.0625 and no hypot is
    // needed.
    if (tolerance > 0.0 && t2 > 1e-200 && t2 < 1e200 && d2 < 1e200) {
        if (d2 <= t2 * (1.0 - 1e-9))
            return true;
        if (d2 >= t2 * (1.0 + 1e-9))
            return false;
    }
    return tolerance >= std::hypot(u, v);
}

// A finite device point beyond the coordinate budget is kept: the edges are clipped to the budget
// when they are collected, so that what crosses the canvas is drawn; only a NaN or an infinity is refused.
PathPoint checkedDevicePoint(const PathTransform& t, PathPoint p) {
    PathPoint d = t.apply(p);
    if (!finite(d.x) || !finite(d.y))
        throw std::invalid_argument("Path device coordinate exceeds PathCoordinateBudget");
    return d;
}

} // namespace

// The result applies `inner` first and `outer` second, so the arguments can't be swapped. With an
// inner shift of 10 in x and an outer scale of 2, e becomes 10 * 2 = 20; the other way round it
// would stay 10.
PathTransform composePathTransforms(const PathTransform& outer, const PathTransform& inner) {
    PathTransform r;
    r.a = inner.a * outer.a + inner.b * outer.c;
    r.b = inner.a * outer.b + inner.b * outer.d;
    r.c = inner.c * outer.a + inner.d * outer.c;
    r.d = inner.c * outer.b + inner.d * outer.d;
    r.e = inner.e * outer.a + inner.f * outer.c + outer.e;
    r.f = inner.e * outer.b + inner.f * outer.d + outer.f;
    return r;
}

// The most the transform can stretch any direction: the larger singular value of its linear part,
// found as the root of the larger eigenvalue of the 2x2 matrix times its transpose. The shift
// plays no part. For a = 3, d = 2 and b = c = 0: p = 9, q = 4, r = 0, v = (13 + 5) / 2 = 9 and the
// result is 3.
double pathTransformMaxScale(const PathTransform& t) {
    const double p = t.a * t.a + t.b * t.b;
    const double q = t.c * t.c + t.d * t.d;
    const double r = 2.0 * (t.a * t.c + t.b * t.d);
    const double v = (p + q + std::hypot(p - q, r)) * 0.5;
    return v > 0.0 ? std::sqrt(v) : 0.0;
}

void PathBuilder::moveTo(double x, double y) {
    // Checked before anything is appended, so a refused call leaves the path as it was.
    requireFinite({x, y}, "Path coordinates must be finite");
    PathCommand c;
    c.kind = PathCommandKind::MoveTo;
    c.points[0] = {x, y};
    commands.push_back(c);
}

void PathBuilder::lineTo(double x, double y) {
    requireFinite({x, y}, "Path coordinates must be finite");
    // Unlike the curves below, a line on an empty path is refused rather than started with a move.
    if (commands.empty())
        throw std::invalid_argument("lineTo requires a current point");
    PathCommand c;
    c.kind = PathCommandKind::LineTo;
    c.points[0] = {x, y};
    commands.push_back(c);
}

void PathBuilder::cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    requireFinite({c1x, c1y, c2x, c2y, x, y}, "Path coordinates must be finite");
    // An empty path starts at the first control point, which gives the curve a current point to
    // leave from.
    if (commands.empty())
        moveTo(c1x, c1y);
    PathCommand c;
    c.kind = PathCommandKind::CubicTo;
    c.points[0] = {c1x, c1y};
    c.points[1] = {c2x, c2y};
    c.points[2] = {x, y};
    commands.push_back(c);
}

void PathBuilder::quadraticTo(double cx, double cy, double x, double y) {
    requireFinite({cx, cy, x, y}, "Path coordinates must be finite");
    if (commands.empty())
        moveTo(cx, cy);
    // The quadratic is raised to an equal cubic whose control points lie two thirds of the way
    // from each end to the single control. From (0,0) by (3,3) to (6,0) they are (2,2) and (4,2).
    // The current point has to be read before cubicTo appends, as it is taken from the last
    // command.
    const PathPoint p0 = currentPoint();
    constexpr double k = 0.6666666666666666;
    cubicTo((cx - p0.x) * k + p0.x, (cy - p0.y) * k + p0.y, (cx - x) * k + x, (cy - y) * k + y, x, y);
    // The cubic just appended also remembers the control point it came from; this must follow
    // cubicTo, since it writes to the last command.
    commands.back().quadraticControl = PathPoint{cx, cy};
}

// Appends the arc alone, with no line to its beginning: the caller must have left the current
// point at the start angle's place, because flattening continues from there. Angles are in radians
// and the sign of the sweep gives the direction.
void PathBuilder::appendArcSweep(PathPoint centre, double rx, double ry, double rotation, double startAngle,
                                 double sweepAngle) {
    if (!finite(startAngle) || !finite(sweepAngle))
        throw std::invalid_argument("Arc angles and sweep must be finite");
    // No sweep leaves the path unchanged, so the current point remains the arc's start.
    if (sweepAngle == 0.0)
        return;
    const double end = startAngle + sweepAngle;
    const double cr = std::cos(rotation), sr = std::sin(rotation);
    PathCommand c;
    c.kind = PathCommandKind::Arc;
    c.points[0] = centre;
    c.points[1] = {rx, ry};
    // The end point is stored in the slot where a cubic keeps its own, which lets currentPoint
    // answer for both alike. For a circle of radius 10 about the origin, start 0 and sweep a
    // quarter turn, it is (0, 10).
    c.points[2] = {cr * (rx * std::cos(end)) + centre.x - sr * (ry * std::sin(end)),
                   sr * (rx * std::cos(end)) + centre.y + cr * (ry * std::sin(end))};
    c.rotation = rotation;
    c.startAngle = startAngle;
    c.sweepAngle = sweepAngle;
    commands.push_back(c);
}

void PathBuilder::arcCenter(double cx, double cy, double radius, double startAngle, double endAngle,
                            bool anticlockwise) {
    if (!finite(cx) || !finite(cy) || !finite(startAngle) || !finite(endAngle) || !finite(radius) ||
        radius < 0.0)
        throw std::invalid_argument("Arc parameters must be finite with a non-negative radius");
    // A very large start angle is brought within one turn first, and the same reduced value is
    // used for both the joining line and the arc, so the two meet.
    const double a0 = std::fabs(startAngle) > 1'000'000.0 ? reduce(startAngle) : startAngle;
    const double sx = cx + radius * std::cos(a0), sy = cy + radius * std::sin(a0);
    if (commands.empty())
        moveTo(sx, sy);
    else
        lineTo(sx, sy);
    if (radius == 0.0) {
        // With no radius the start is the centre itself. This second point lets a path begun here
        // reach the two points that flattening needs to keep a subpath.
        lineTo(cx, cy);
        return;
    }
    // Huge angles are each wrapped into one turn before they are subtracted; ordinary ones are
    // subtracted directly.
    const bool huge = std::fabs(startAngle) > 1'000'000.0 || std::fabs(endAngle) > 1'000'000.0;
    auto wrapped = [](double v) {
        double r = reduce(v);
        return r < 0.0 ? r + TwoPi : r;
    };
    double sweep;
    if (!anticlockwise) {
        // A full turn or more is one exact turn. Without this case the remainder of a full turn
        // would be 0 and the circle would vanish.
        if (endAngle - startAngle >= TwoPi)
            sweep = TwoPi;
        else {
            // The sweep is brought into [0, one turn). From 0 to minus a quarter turn, the
            // remainder is negative, a turn is added and the arc runs three quarters forward; the
            // anticlockwise branch gives minus a quarter for the same angles.
            double m = huge ? reduce(wrapped(endAngle) - wrapped(startAngle)) : reduce(endAngle - startAngle);
            if (m < 0.0)
                m += TwoPi;
            sweep = m;
        }
    } else {
        if (startAngle - endAngle >= TwoPi)
            sweep = -TwoPi;
        else {
            double m = huge ? reduce(wrapped(startAngle) - wrapped(endAngle)) : reduce(startAngle - endAngle);
            if (m < 0.0)
                m += TwoPi;
            sweep = -m;
        }
    }
    appendArcSweep({cx, cy}, radius, radius, 0.0, a0, sweep);
}

// Converts an arc given by its end points into the centre form that appendArcSweep stores. The
// work is done in the ellipse's own axes, with the chord's middle as origin, where the start is
// (x1, y1) and the end is its opposite.
void PathBuilder::arcEndpoint(double rx, double ry, double phiDeg, bool largeArc, bool sweep, double x,
                              double y) {
    requireFinite({rx, ry, phiDeg, x, y}, "Arc parameters must be finite");
    if (commands.empty()) {
        moveTo(x, y);
        return;
    }
    const PathPoint p0 = currentPoint();
    // Coinciding ends don't determine a centre: x1 and y1 would both be 0, and the division for q
    // below would be by zero.
    if (x == p0.x && y == p0.y)
        return;
    if (rx == 0.0 || ry == 0.0) {
        lineTo(x, y);
        return;
    }
    const double phi = (Pi * phiDeg) / 180.0;
    const double cphi = std::cos(phi), sphi = std::sin(phi);
    const double dx = (p0.x - x) * 0.5, dy = (p0.y - y) * 0.5;
    const double x1 = cphi * dx + sphi * dy;
    const double y1 = cphi * dy - sphi * dx;
    double Rx = std::fabs(rx), Ry = std::fabs(ry);
    // Above 1 the radii are too small to span the chord, and both grow by the same factor until
    // they just do. For ends (0,0) and (10,0) with both radii 1, lambda is 25, the radii become 5
    // and the centre falls at (5,0).
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1.0) {
        const double s = std::sqrt(lambda);
        Rx *= s;
        Ry *= s;
    }
    const double rx2 = Rx * Rx, ry2 = Ry * Ry;
    double q = (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / (rx2 * y1 * y1 + ry2 * x1 * x1);
    // Rounding can take a just-fitting ellipse slightly below 0, which would make the square root
    // a NaN; the negated test also turns a NaN into 0.
    if (!(q > 0.0))
        q = 0.0;
    // Two ellipses of these radii pass through both ends, their centres on opposite sides of the
    // chord. The sign picks the one on which the requested size and direction agree.
    const double k = largeArc != sweep ? std::sqrt(q) : -std::sqrt(q);
    const double cx1 = k * Rx * y1 / Ry;
    const double cy1 = -k * Ry * x1 / Rx;
    const double cx = cphi * cx1 - sphi * cy1 + (p0.x + x) * 0.5;
    const double cy = sphi * cx1 + cphi * cy1 + (p0.y + y) * 0.5;
    const double ux = (x1 - cx1) / Rx, uy = (y1 - cy1) / Ry;
    const double vx = (-x1 - cx1) / Rx, vy = (-y1 - cy1) / Ry;
    const double ulen = std::hypot(ux, uy);
    // acos answers only from 0 to half a turn, so the sign of uy restores the lower half. The
    // clamp absorbs a ratio that rounding has pushed just past 1.
    double theta1 = std::acos(std::clamp(ux / ulen, -1.0, 1.0));
    if (uy < 0.0)
        theta1 = -theta1;
    const double dotUV = ux * vx + uy * vy;
    double delta =
        std::acos(std::clamp(dotUV / std::sqrt((vx * vx + vy * vy) * (ux * ux + uy * uy)), -1.0, 1.0));
    // The cross product tells which way the shorter turn from start to end goes, while delta so
    // far is only its size. Where that way disagrees with `sweep`, the arc takes the rest of the
    // circle: a quarter turn becomes three quarters, with the sign the flag asks for.
    if (ux * vy - uy * vx < 0.0) {
        if (sweep && delta > 0.0)
            delta = TwoPi - delta;
        else
            delta = -delta;
    } else if (!sweep && delta > 0.0) {
        delta = delta - TwoPi;
    }
    appendArcSweep({cx, cy}, Rx, Ry, phi, theta1, delta);
}

void PathBuilder::closePath() {
    // A close on an empty path or straight after another close adds nothing.
    if (commands.empty() || commands.back().kind == PathCommandKind::Close)
        return;
    PathCommand c;
    c.kind = PathCommandKind::Close;
    commands.push_back(c);
}

// The path must not be empty, as the last command is read without a check.
PathPoint PathBuilder::currentPoint() const {
    const PathCommand& last = commands.back();
    switch (last.kind) {
    case PathCommandKind::MoveTo:
    case PathCommandKind::LineTo:
        return last.points[0];
    case PathCommandKind::CubicTo:
    case PathCommandKind::Arc:
        return last.points[2];
    case PathCommandKind::Close:
        // After a close the pen is back at its subpath's start, which is the nearest earlier move.
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->kind == PathCommandKind::MoveTo)
                return it->points[0];
        return {0.0, 0.0};
    }
    return {0.0, 0.0};
}

// Appends the points after p0, never p0 itself: the caller must already have it as the last point
// of `out`. The points are passed by value, so callers may hand in `out.back()` although the
// vector can reallocate during the call.
void flattenCubic(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double tolerance, int depth,
                  std::vector<PathPoint>& out) {
    // Bounds the recursion for curves that never test as flat, ending the piece at its last point.
    if (depth == 24) {
        out.push_back(p3);
        return;
    }
    const double dx = p3.x - p0.x, dy = p3.y - p0.y;
    const double l2 = dx * dx + dy * dy;
    auto near = [&](PathPoint q) {
        // The ends coincide, as in a loop, and there is no chord direction to project on, so the
        // distance to the shared point decides.
        if (l2 <= 0.0)
            return withinDistance(q.x - p0.x, q.y - p0.y, tolerance);
        double t = ((q.x - p0.x) * dx + (q.y - p0.y) * dy) / l2;
        // Distance is to the chord's segment, not its endless line. With a chord from (0,0) to
        // (10,0), a control at (12,0) has t = 1.2, clamped to 1, and counts as 2 away, so a curve
        // that overshoots its end is still split. A NaN arises when the products overflow.
        t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
        return withinDistance(q.x - (t * dx + p0.x), q.y - (t * dy + p0.y), tolerance);
    };
    // A piece whose control points all lie past one side of the budget's square is its chord: the
    // chord lies in the piece's hull, so no point inside the square changes its winding, and a curve
    // reaching 10^30 does not flatten into millions of points there.
    constexpr double B = PathCoordinateBudget;
    const bool past = (p0.x > B && p1.x > B && p2.x > B && p3.x > B) || (p0.x < -B && p1.x < -B && p2.x < -B && p3.x < -B) ||
                      (p0.y > B && p1.y > B && p2.y > B && p3.y > B) || (p0.y < -B && p1.y < -B && p2.y < -B && p3.y < -B);
    if (past || (near(p1) && near(p2))) {
        out.push_back(p3);
        return;
    }
    auto mid = [](PathPoint a, PathPoint b) { return PathPoint{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; };
    // The curve is halved at its middle by repeated midpoints; m lies on the curve and is shared
    // by both halves. The first half goes first to keep the points in path order.
    const PathPoint ab = mid(p0, p1), bc = mid(p1, p2), cd = mid(p2, p3);
    const PathPoint abc = mid(bc, ab), bcd = mid(bc, cd), m = mid(bcd, abc);
    flattenCubic(p0, ab, abc, m, tolerance, depth + 1, out);
    flattenCubic(m, bcd, cd, p3, tolerance, depth + 1, out);
}

// The polylines a flattening gives, subpath by subpath, under the point budget.
struct Flattening {
    std::vector<PathPolyline> out;
    std::vector<PathPoint> current;
    bool started = false;
    PathPoint subpathStart;
    std::size_t emitted = 0;

    // A long subpath's points move into its polyline (every caller clears `current` next); a short
    // one's are copied, so that `current` keeps its capacity for the next.
    void emit(bool closed) {
        // A subpath of fewer than two points, such as a lone move, gives no polyline.
        if (started && current.size() >= 2) {
            emitted += current.size();
            if (current.size() >= 4096)
                out.push_back(PathPolyline{std::move(current), closed});
            else
                out.push_back(PathPolyline{current, closed});
        }
    }
    void checkBudget() const {
        // Counts the finished polylines and the one in progress together, so it must not run
        // between emit and the clear that follows it, when the same points would count twice.
        if (emitted + current.size() > FlattenPointBudget)
            throw std::invalid_argument("Path flattening exceeds its point budget");
    }
};

// The tolerance is in device units, since points are transformed before curves are split.
std::vector<PathPolyline> PathBuilder::flatten(const PathTransform& transform, double tolerance) const {
    // Written as a negation so that a NaN is refused too.
    if (!(tolerance > 0.0) || !finite(tolerance))
        throw std::invalid_argument("Path flattening tolerance must be positive and finite");
    Flattening f;
    auto& out = f.out;
    auto& current = f.current;
    auto& started = f.started;
    auto& subpathStart = f.subpathStart;
    const auto emit = [&](bool closed) { f.emit(closed); };
    const auto checkBudget = [&] { f.checkBudget(); };
    const double scale = pathTransformMaxScale(transform);
    for (const PathCommand& c : commands) {
        checkBudget();
        switch (c.kind) {
        case PathCommandKind::MoveTo:
            emit(false);
            current.clear();
            subpathStart = checkedDevicePoint(transform, c.points[0]);
            current.push_back(subpathStart);
            started = true;
            break;
        case PathCommandKind::LineTo:
            current.push_back(checkedDevicePoint(transform, c.points[0]));
            break;
        case PathCommandKind::CubicTo: {
            const PathPoint end = checkedDevicePoint(transform, c.points[2]);
            const PathPoint c2 = checkedDevicePoint(transform, c.points[1]);
            const PathPoint c1 = checkedDevicePoint(transform, c.points[0]);
            flattenCubic(current.back(), c1, c2, end, tolerance, 0, current);
            break;
        }
        case PathCommandKind::Arc: {
            const double rx = c.points[1].x, ry = c.points[1].y;
            // The larger radius at the transform's greatest stretch bounds the arc's size in
            // device space.
            const double R = std::max(rx, ry) * scale;
            if (!finite(R) || R > ArcRadiusBudget)
                throw std::invalid_argument("Transformed arc radius exceeds the path coordinate budget");
            // The error of a cubic standing in for an arc grows with the sixth power of its angle,
            // hence the sixth root. At tolerance 0.25, R = 100 gives 1.92, capped to a quarter
            // turn, so a circle is 4 pieces; R = 20000 gives 0.79 and 8 pieces.
            const double step =
                R > 0.0 ? std::min(std::pow(tolerance * 20000.0 / R, 0.16666666666666666), 1.5707963267948966)
                        : 1.5707963267948966;
            const auto n = static_cast<std::uint64_t>(std::ceil(std::fabs(c.sweepAngle) / step));
            if (n == 0)
                break;
            const double s = c.sweepAngle / double(n);
            // The handle length, as a share of the tangent, that makes a cubic follow an arc of
            // angle s. It carries the sign of s, so backward arcs need no separate case.
            const double k = 1.3333333333333333 * std::tan(s * 0.25);
            // Part of the tolerance is set aside for the cubic's own departure from the arc. As s
            // never exceeds the step above, at most half is taken and the rest stays positive for
            // the splitting.
            const double cubicTolerance = tolerance - std::pow(s, 6.0) * R / 40000.0;
            const double cphi = std::cos(c.rotation), sphi = std::sin(c.rotation);
            const PathPoint C = c.points[0];
            // Point and derivative of the rotated ellipse at an angle, both in user space; the
            // transform is applied to the finished control points.
            auto P = [&](double th) {
                return PathPoint{C.x + (cphi * rx * std::cos(th) - sphi * ry * std::sin(th)),
                                 C.y + (sphi * rx * std::cos(th) + cphi * ry * std::sin(th))};
            };
            auto D = [&](double th) {
                return PathPoint{cphi * (-rx * std::sin(th)) - sphi * ry * std::cos(th),
                                 sphi * (-rx * std::sin(th)) + cphi * ry * std::cos(th)};
            };
            double a0 = c.startAngle;
            // Each piece starts at the angle the last one ended at: its point and tangent there are
            // carried over rather than evaluated again.
            PathPoint p0 = P(a0), d0 = D(a0);
            for (std::uint64_t i = 0; i < n; ++i) {
                const double a1 = a0 + s;
                const PathPoint e = P(a1), d1 = D(a1);
                const PathPoint end = checkedDevicePoint(transform, e);
                const PathPoint c2 = checkedDevicePoint(transform, {e.x - k * d1.x, e.y - k * d1.y});
                const PathPoint c1 = checkedDevicePoint(transform, {p0.x + k * d0.x, p0.y + k * d0.y});
                flattenCubic(current.back(), c1, c2, end, cubicTolerance, 0, current);
                // Checked after each piece, as a single arc can yield very many points.
                checkBudget();
                a0 = a1;
                p0 = e;
                d0 = d1;
            }
            break;
        }
        case PathCommandKind::Close:
            emit(true);
            current.clear();
            // Commands that follow a close without a move continue from the subpath's start. If
            // none do, this lone point is dropped by emit.
            current.push_back(subpathStart);
            break;
        }
    }
    // Comes before the last emit, which adds the current points to the count without a clear after
    // it.
    checkBudget();
    emit(false);
    // `out` is a reference into `f`, so without the move the polylines would be copied.
    return std::move(out);
}

// Consumes its input: with a single subpath the points are moved into the result, and the caller
// must not rely on `lines.points` afterwards.
std::vector<PathPolyline> flattenPathLines(PathLines& lines, double tolerance) {
    if (!(tolerance > 0.0) || !finite(tolerance))
        throw std::invalid_argument("Path flattening tolerance must be positive and finite");
    const PathTransform identity;
    std::vector<PathPoint>& points = lines.points;
    std::vector<PathPolyline> out;
    if (lines.places.size() == 1 && lines.places[0].point == 0) {
        // One subpath: its points are the polyline. The budget is checked before each command and
        // at the end, so its points are checked up to the one that passes it.
        // The points are checked in one pass without a branch and refused after it, with the same error.
        const std::size_t n = points.size();
        PathPoint* const p = points.data();
        bool outside = false;
        for (std::size_t i = 0, end = std::min(n, FlattenPointBudget + 1); i < end; ++i) {
            p[i] = identity.apply(p[i]);
            outside |= !finite(p[i].x) | !finite(p[i].y);
        }
        if (outside)
            throw std::invalid_argument("Path device coordinate exceeds PathCoordinateBudget");
        if (n > FlattenPointBudget)
            throw std::invalid_argument("Path flattening exceeds its point budget");
        if (n >= 2)
            out.push_back(PathPolyline{std::move(points), false});
        return out;
    }
    // The loop of PathBuilder::flatten over moves, lines and closes.
    Flattening f;
    auto& current = f.current;
    auto& started = f.started;
    auto& subpathStart = f.subpathStart;
    const auto emit = [&](bool closed) { f.emit(closed); };
    const auto checkBudget = [&] { f.checkBudget(); };
    std::size_t next = 0;
    // Adds every point not yet used, up to `end`, as a line. `next` is shared with the loop below,
    // where a move uses up one point itself.
    const auto lineTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            checkBudget();
            current.push_back(checkedDevicePoint(identity, points[next]));
        }
    };
    // A mark stands before the point of its index, and marks must come in rising order. With a
    // move at 0 and a close at 3, point 0 starts the subpath, points 1 and 2 are lines, and a
    // closed polyline of three points results; a close uses up no point.
    for (const PathLines::Place& place : lines.places) {
        lineTo(place.point);
        checkBudget();
        if (place.mark == PathLines::Mark::Move) {
            emit(false);
            current.clear();
            subpathStart = checkedDevicePoint(identity, points[next++]);
            current.push_back(subpathStart);
            started = true;
        } else {
            emit(true);
            current.clear();
            current.push_back(subpathStart);
        }
    }
    // Points after the last mark still belong to the open subpath.
    lineTo(points.size());
    checkBudget();
    emit(false);
    return std::move(f.out);
}

std::vector<PathPolyline> transformPathPolylines(std::span<const PathPolyline> polylines,
                                                 const PathTransform& transform) {
    // Works on a copy, so the caller's polylines keep their coordinates.
    std::vector<PathPolyline> out(polylines.begin(), polylines.end());
    transformPathPolylinesInPlace(out, transform);
    return out;
}

void transformPathPolylinesInPlace(std::vector<PathPolyline>& polylines, const PathTransform& transform) {
    for (PathPolyline& p : polylines)
        for (PathPoint& q : p.points)
            q = transform.apply(q);
}

void transformPathOutlineInPlace(PathOutline& outline, const PathTransform& transform) {
    // A long stroke's outline is millions of points: moved in parts over the raster pool.
    constexpr std::size_t PartPoints = 262'144;
    PathPoint* const points = outline.points.data();
    const std::size_t n = outline.points.size();
    // Fewer than 524,288 points make one part, and 32 is the ceiling. A million points give 3
    // parts.
    const std::uint32_t parts = std::uint32_t(std::clamp<std::size_t>(n / PartPoints, 1, 32));
    runPathRasterParts(parts, [&](std::uint32_t first, std::uint32_t last) {
        // One part's end is computed by the same formula as the next one's start, so no point is
        // skipped or transformed twice. The product is formed in 64 bits to keep large counts from
        // overflowing.
        for (std::size_t i = std::size_t(std::uint64_t(n) * first / parts); i < std::uint64_t(n) * last / parts; ++i)
            points[i] = transform.apply(points[i]);
    });
}

void transformPathOutlineInPlace(PathOutlineChain& outline, const PathTransform& transform) {
    // In parts of whole links, about as long as each other (a long run's parts are).
    constexpr std::size_t PartPoints = 262'144;
    std::size_t n = 0;
    for (const PathOutline& link : outline.used())
        n += link.points.size();
    const std::size_t links = outline.count;
    // There are never more parts than links, since a link isn't divided: 2,000,000 points in 3
    // links would allow 7 parts but get 3. An empty chain gives one part whose loop does nothing.
    const std::uint32_t parts = std::uint32_t(std::clamp<std::size_t>(std::min(n / PartPoints, links), 1, 32));
    runPathRasterParts(parts, [&](std::uint32_t first, std::uint32_t last) {
        for (std::size_t l = std::size_t(std::uint64_t(links) * first / parts); l < std::uint64_t(links) * last / parts;
             ++l)
            for (PathPoint& p : outline.links[l].points)
                p = transform.apply(p);
    });
}

std::vector<PathCommand> takeHeldPathCommands(std::size_t count) {
    return takeHeld<PathCommand>(count);
}

// Only the storage is of use here: commands in a buffer that is kept are cleared first.
void holdPathCommands(std::vector<PathCommand>&& commands) noexcept {
    holdHeld(std::move(commands));
}

void trimHeldPathCommands(bool all) noexcept {
    // Commands and points have separate holders, each trimmed to its own cap: 0 when `all` is set,
    // otherwise the 32 MiB lasting limit.
    HeldStorage<std::vector<PathCommand>>::instance().trimPast(all ? 0 : HeldCommandsBytes, heldBytes<PathCommand>);
    HeldStorage<std::vector<PathPoint>>::instance().trimPast(all ? 0 : HeldCommandsBytes, heldBytes<PathPoint>);
}

std::vector<PathPoint> takeHeldPathPoints(std::size_t count) {
    return takeHeld<PathPoint>(count);
}

void holdPathPoints(std::vector<PathPoint>&& points) noexcept {
    holdHeld(std::move(points));
}

} // namespace tovarin::dom_core::detail
